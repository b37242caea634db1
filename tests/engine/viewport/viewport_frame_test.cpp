// Whole frames of the viewport through the headless GL context: renderers, settings, the rendering list, picking
// and the copies of the finished picture.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/context/context.h"
#include "engine/context/opengl_registration.h"
#include "engine/rendering/controller_passes_fxaa.h"
#include "engine/scene/control.h"
#include "engine/viewport/viewport.h"
#include "framework/application.h"
#include "framework/bitmap.h"
#include "framework/canvas.h"
#include "framework/form.h"
#include "framework/log.h"
#include "framework/platform/gl_context.h"

namespace {

// A small form with one viewport filling it, rendering on request (no frame timer).
struct FrameFixture : ::testing::Test {
    static void SetUpTestSuite() { TGLSharedContext::InitHeadless().MakeCurrent(); }
    void SetUp() override {
        RegisterAllOpenGLClasses();
        Application();
        form = std::make_unique<TForm>(nullptr);
        form->SetClientSize(32, 24);
        viewport = new TQuillonViewport(form.get());
        viewport->SetUseFixedFrameRate(false);
        form->SetCanvas(&canvas);
    }
    void TearDown() override {
        form.reset();
        UnregisterAllOpenGLClasses();
    }

    void Frame() { viewport->RenderManual(); }
    TAlphaColor Pixel(int AX, int AY) const { return PixelOf(*viewport->GetBitmap(), AX, AY); }
    static TAlphaColor PixelOf(TBitmap& ABitmap, int AX, int AY) {
        TBitmapData data;
        EXPECT_TRUE(ABitmap.Map(TMapAccess::Read, data));
        const TAlphaColor pixel = data.GetPixel(AX, AY);
        ABitmap.Unmap(data);
        return pixel;
    }
    TQuillonContext* Context() const { return dynamic_cast<TQuillonContext*>(viewport->GetContext()); }
    TCompositeRenderer* Composite() const { return dynamic_cast<TCompositeRenderer*>(viewport->GetMainPassRenderer()); }

    TRecordingCanvas canvas;
    std::unique_ptr<TForm> form;
    TQuillonViewport* viewport = nullptr;
};

}  // namespace

TEST_F(FrameFixture, AnEmptySceneReadsBackTheBackground) {
    struct Case {
        TRendererType Type;
        int FXAA;
        TAlphaColor Background;
        TAlphaColor Expected;
    };
    // The composition writes opaque pixels; the legacy renderer keeps the background's alpha.
    const Case cases[] = {
        {TRendererType::ForwardRenderer, 0, 0x80336699, 0xFF336699},
        {TRendererType::ForwardRenderer, 1, 0x80336699, 0xFF336699},
        {TRendererType::LegacyRenderer, 1, 0x80336699, 0x80336699},
        {TRendererType::ForwardRenderer, 3, 0xFF102030, 0xFF102030},
    };
    for (const Case& c : cases) {
        viewport->SetRendererType(c.Type);
        viewport->SetFXAA(c.FXAA);
        viewport->SetColor(c.Background);
        viewport->ForceUpdateEffects();
        const int64_t before = viewport->GetRenderedFrames();
        Frame();
        EXPECT_EQ(viewport->GetRenderedFrames(), before + 1);
        ASSERT_NE(viewport->GetBitmap(), nullptr);
        for (auto [x, y] : {std::pair{0, 0}, {31, 23}, {16, 12}})
            EXPECT_EQ(Pixel(x, y), c.Expected)
                << "renderer " << int(c.Type) << " FXAA " << c.FXAA << " at " << x << "," << y;
    }
}
