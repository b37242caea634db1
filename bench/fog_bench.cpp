// The demonstration's frame (640 x 480, headless with read-back, linear fog on) with one sky-fog setting on against
// the same frame with it off, two forms measured back to back in one run: "ratio_to_off" is the setting's whole
// cost on a frame. The floor must look different with the setting, or the figures compare the same work.
#include <benchmark/benchmark.h>

#include <functional>

#include "bench/pass_bench_support.h"
#include "engine/scene/light.h"

namespace {

struct TFogOption {
    const char* Name;
    std::function<void(TQuillonViewport&)> Set;
};

const TFogOption kOptions[] = {
    {"height",
     [](TQuillonViewport& V) {
         V.SetFogHeight(true);
         V.SetFogHeightDensity(0.2f);
         V.SetFogHeightFalloff(0.5f);
     }},
    {"sun",
     [](TQuillonViewport& V) {
         V.SetFogSunColor({1.0f, 0.8f, 0.3f, 1.0f});
     }},
    {"max-opacity", [](TQuillonViewport& V) { V.SetFogMaxOpacity(0.2f); }},
    {"all",
     [](TQuillonViewport& V) {
         V.SetFogHeight(true);
         V.SetFogHeightDensity(0.2f);
         V.SetFogHeightFalloff(0.5f);
         V.SetFogSunColor({1.0f, 0.8f, 0.3f, 1.0f});
         V.SetFogMaxOpacity(0.2f);
         V.SetFogFromSky(true);
     }},
};

// The picture's bytes summed: enough to tell two floors apart.
uint64_t PictureSum(TQuillonViewport& AViewport) {
    TBitmap& bitmap = *AViewport.GetBitmap();
    TBitmapData data;
    bitmap.Map(TMapAccess::Read, data);
    uint64_t sum = 0;
    for (int y = 0; y < bitmap.GetHeight(); y += 2)
        for (int x = 0; x < bitmap.GetWidth(); x += 2) sum += data.GetPixel(x, y) & 0xFFFFFFu;
    bitmap.Unmap(data);
    return sum;
}

void MeasureFogOption(benchmark::State& AState) {
    const TFogOption& option = kOptions[AState.range(0)];
    AState.SetLabel(option.Name);
    TPassBenchDemo with, without;
    for (TPassBenchDemo* demo : {&with, &without}) {
        demo->Form->Timer1->SetEnabled(false);  // both floors hold still
        // A low sun ahead of the camera (shining back towards it) for the in-scattering, in both forms so that only the
        // fog differs.
        auto* sun = new TQuillonLight(demo->Form);
        sun->SetParent(&demo->Viewport());
        sun->SetLightType(ltDirectional);
        sun->SetColor(0xFF404040);
        sun->SetRotationAngle(DirectionToRotationAngle(TPoint3D{0.0f, 0.2f, -1.0f}.Normalize()));
        demo->Viewport().SetFog(true);
        demo->Viewport().SetFogStart(5);
        demo->Viewport().SetFogEnd(200);
        demo->Viewport().SetFogColorF({0.75f, 0.8f, 0.9f, 1.0f});
    }
    option.Set(with.Viewport());
    for (int i = 0; i < 3; ++i) {
        with.Frame();
        without.Frame();
    }
    if (PictureSum(with.Viewport()) == PictureSum(without.Viewport())) {
        AState.SkipWithError("the setting changes nothing in the picture");
        return;
    }
    double on = 0, off = 0;
    for (auto _ : AState) {
        on += SecondsOf([&] { with.Frame(); });
        off += SecondsOf([&] { without.Frame(); });
    }
    const double n = double(AState.iterations());
    AState.counters["on_ms"] = on / n * 1000;
    AState.counters["off_ms"] = off / n * 1000;
    AState.counters["ratio_to_off"] = off > 0 ? on / off : 0;
}

void BM_FogOptionFrame(benchmark::State& AState) {
    RunPassBenchmark(AState, MeasureFogOption);
}
BENCHMARK(BM_FogOptionFrame)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
