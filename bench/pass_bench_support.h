// What the pass benchmarks share: the demonstration's form at 640 x 480, headless with read-back, twice — one bare,
// one carrying the pass under test — and a hand-written GL version of that pass. Each iteration times a frame of
// both forms and one run of the hand-written pass, back to back; "ratio_to_hand_written" is
// (frame with the pass - frame without) / hand-written pass, the pass's own cost over the least GL that does its work.
#pragma once

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "app/form2.h"
#include "bench/bench_support.h"
#include "bench/engine_attributes.h"
#include "engine/context/context.h"
#include "engine/context/opengl_registration.h"
#include "engine/viewport/viewport.h"
#include "framework/application.h"
#include "framework/gl/gl_context.h"

// The demonstration's form, its frames driven one at a time.
struct TPassBenchDemo {
    TForm2* Form = nullptr;

    TPassBenchDemo() {
        Application();
        Form = CreateComponent<TForm2>(nullptr);
        Viewport().SetUseFixedFrameRate(false);
        Viewport().ForceUpdateEffects();
    }
    ~TPassBenchDemo() { delete Form; }
    TPassBenchDemo(const TPassBenchDemo&) = delete;
    TPassBenchDemo& operator=(const TPassBenchDemo&) = delete;

    TQuillonViewport& Viewport() const { return *Form->QuillonViewport1; }
    void Frame() { Viewport().FixedFrameTick(nullptr); }
    TQuillonContext& Context() const { return *dynamic_cast<TQuillonContext*>(Viewport().GetContext()); }
};

// AWith carries the pass, AWithout does not; AHandWritten runs the hand-written pass once (the GPU is waited for
// here). Both forms run a few frames first, so that programs are linked and targets exist.
inline void MeasurePassFrames(benchmark::State& AState, TPassBenchDemo& AWith, TPassBenchDemo& AWithout,
                              const std::function<void()>& AHandWritten) {
    for (int i = 0; i < 3; ++i) {
        AWith.Frame();
        AWithout.Frame();
    }
    AHandWritten();
    EndRawLoop();
    TGLSharedContext::ForeignStateChanged();
    double with = 0, without = 0, hand = 0;
    for (auto _ : AState) {
        with += SecondsOf([&] { AWith.Frame(); });
        without += SecondsOf([&] { AWithout.Frame(); });
        hand += SecondsOf([&] {
            AHandWritten();
            EndRawLoop();
        });
        // The hand-written pass changed GL state behind the engine's record of it.
        TGLSharedContext::ForeignStateChanged();
    }
    const double n = double(AState.iterations());
    AState.counters["with_ms"] = with / n * 1000;
    AState.counters["without_ms"] = without / n * 1000;
    AState.counters["hand_written_ms"] = hand / n * 1000;
    AState.counters["ratio_to_hand_written"] = hand > 0 ? (with - without) / hand : 0;
}

// Runs AMeasure with the headless context current and the GL classes registered, and tidies up after.
inline void RunPassBenchmark(benchmark::State& AState, const std::function<void(benchmark::State&)>& AMeasure) {
    TGLSharedContext::InitHeadless().MakeCurrent();
    RegisterAllOpenGLClasses();
    AMeasure(AState);
    TQuillonContext::ClearProgramCache();
    UnregisterAllOpenGLClasses();
}
