// What a renderer's own passes leave behind when they are rebuilt: resizing the viewport recreates the composite and
// FXAA controllers, whose materials must give back their shaders and programs, and whose textures must go.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include "engine/rendering/controller_passes_fxaa.h"
#include "framework/context_shader.h"
#include "support/pass_scene.h"

namespace {

TEST_F(PassSceneTest, ResizesLeaveNoShadersProgramsOrTexturesBehind) {
    AddBox({0, 0, 0}, {2, 2, 2}, 0xFFFF0000);
    viewport->SetAlign(TAlignLayout::None);
    // Two FXAA iterations use the second texture of the alternation as well.
    viewport->SetFXAA(2);
    Frame();
    Frame();
    const int shaders = TShaderManager::ShaderCount();
    const int programs = TQuillonContext::ProgramCacheCount();
    auto* composite = dynamic_cast<TCompositeRenderer*>(viewport->GetMainPassRenderer());
    ASSERT_NE(composite, nullptr);
    ASSERT_NE(composite->GetFXAACtrl(), nullptr);
    ASSERT_NE(composite->GetFXAACtrl()->GetPingTexture(), nullptr);
    const GLuint ping = composite->GetFXAACtrl()->GetPingTexture()->GetHandle();
    ASSERT_TRUE(glIsTexture(ping));

    for (int i = 0; i < 50; ++i) {
        viewport->SetSize(float(kWidth + (i % 2) * 8), float(kHeight));
        Frame();
    }
    EXPECT_EQ(TShaderManager::ShaderCount(), shaders);
    EXPECT_EQ(TQuillonContext::ProgramCacheCount(), programs);
    EXPECT_FALSE(glIsTexture(ping)) << "the replaced controller's second texture is deleted";
    EXPECT_EQ(Pixel(kWidth / 2, kHeight / 2), 0xFFFF0000u) << "the picture survives the resizes";
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
