// Blending per draw buffer: what each buffer is given reaches GL, and switching blending on takes nothing away.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "engine/context/context_gles.h"
#include "engine/context/context_gles_state.h"
#include "support/gles_context_fixture.h"

// Only buffer 1 gets a setting; buffer 0 staying off with GL's default equation shows the indexed
// calls touch one buffer.
TEST_F(GLESContext, PerBufferBlendingSetsOnlyItsBuffer) {
    if (!TQuillonContextOpenGLES::SupportsIndexedBlending()) GTEST_SKIP() << "the driver blends all buffers alike";
    ASSERT_GE(TQuillonContext::BlendBufferCount, 2);
    // Start with every buffer off so state left by earlier tests does not count.
    Context->DisableBlendingBuffers();
    TBlendSetting additive;
    additive.Enabled = true;
    // The equations and most factors differ from GL's defaults, so each read-back shows a real
    // write.
    additive.Func = TBlendEquationFunc::befReverseSubtract;
    additive.AlphaFunc = TBlendEquationFunc::befMax;
    additive.ColorSource = TBlendFactor::bfSrcAlpha;
    additive.ColorDest = TBlendFactor::bfOne;
    additive.AlphaSource = TBlendFactor::bfOne;
    additive.AlphaDest = TBlendFactor::bfZero;
    Context->SetBlendingByIndex(1, additive);

    EXPECT_EQ(glIsEnabledi(GL_BLEND, 0), GL_FALSE);
    EXPECT_EQ(glIsEnabledi(GL_BLEND, 1), GL_TRUE);
    GLint value = 0;
    glGetIntegeri_v(GL_BLEND_EQUATION_RGB, 1, &value);
    EXPECT_EQ(value, GL_FUNC_REVERSE_SUBTRACT);
    glGetIntegeri_v(GL_BLEND_EQUATION_ALPHA, 1, &value);
    EXPECT_EQ(value, GL_MAX);
    glGetIntegeri_v(GL_BLEND_SRC_RGB, 1, &value);
    EXPECT_EQ(value, GL_SRC_ALPHA);
    glGetIntegeri_v(GL_BLEND_DST_ALPHA, 1, &value);
    EXPECT_EQ(value, GL_ZERO);
    glGetIntegeri_v(GL_BLEND_EQUATION_RGB, 0, &value);
    EXPECT_EQ(value, GL_FUNC_ADD) << "buffer 0 is untouched";
    // The context's own record agrees with GL.
    EXPECT_EQ(Context->GetBlendingByIndex(1), additive);

    // An index at the driver's limit changes nothing.
    const int limit = TQuillonContext::BlendBufferCount;
    // BlendBufferCount is one past the last valid index; the call is ignored and reading that
    // index yields the reset setting with blending off.
    Context->SetBlendingByIndex(limit, additive);
    EXPECT_EQ(Context->GetBlendingByIndex(limit), TBlendSetting::ResetSetting(false));
    // The context keeps BlendSettingCount entries, so the entry can be read only when the limit
    // lies inside that array.
    if (limit < BlendSettingCount) {
        EXPECT_FALSE(Context->GetBlendings()[static_cast<size_t>(limit)].Enabled);
    }

    // Disabling reaches GL, switching buffer 1 off.
    Context->DisableBlendingBuffers();
    EXPECT_EQ(glIsEnabledi(GL_BLEND, 1), GL_FALSE);
}

namespace {

// A draw buffer's blend state as GL numbers: switch, colour and alpha equation, then the four factors.
using TGLBlend = std::array<uint32_t, 7>;

// Converts a setting with the context's own mapping, in TGLBlend's order, so expected and
// read-back values use one encoding.
TGLBlend GLBlendOf(const TBlendSetting& ASetting) {
    using C = TQuillonContextOpenGLES;
    return {ASetting.Enabled ? 1u : 0u,
            C::BlendEquationToGL(ASetting.Func),
            C::BlendEquationToGL(ASetting.AlphaFunc),
            C::BlendFactorToGL(ASetting.ColorSource),
            C::BlendFactorToGL(ASetting.ColorDest),
            C::BlendFactorToGL(ASetting.AlphaSource),
            C::BlendFactorToGL(ASetting.AlphaDest)};
}

// What GL holds for one draw buffer, read back.
TGLBlend GLBlendOfBuffer(int ABuffer) {
    // GL takes the buffer index unsigned.
    const GLuint buffer = static_cast<GLuint>(ABuffer);
    const auto get = [&](GLenum AName) {
        GLint value = 0;
        glGetIntegeri_v(AName, buffer, &value);
        return static_cast<uint32_t>(value);
    };
    // Folds glIsEnabledi to 1 or 0 to match GLBlendOf's switch.
    return {glIsEnabledi(GL_BLEND, buffer) == GL_TRUE ? 1u : 0u,
            get(GL_BLEND_EQUATION_RGB),
            get(GL_BLEND_EQUATION_ALPHA),
            get(GL_BLEND_SRC_RGB),
            get(GL_BLEND_DST_RGB),
            get(GL_BLEND_SRC_ALPHA),
            get(GL_BLEND_DST_ALPHA)};
}

}  // namespace

TEST_F(GLESContext, EnablingBlendingKeepsWhatEachBufferWasGiven) {
    if (!TQuillonContextOpenGLES::SupportsIndexedBlending()) GTEST_SKIP() << "the driver blends all buffers alike";
    ASSERT_GE(TQuillonContext::BlendBufferCount, 3);
    // Alpha equation and factors are fixed; only the switch, colour equation and colour factors
    // vary.
    const auto make = [](bool AEnabled, TBlendEquationFunc AFunc, TBlendFactor ASource, TBlendFactor ADest) {
        return TBlendSetting{AEnabled,
                             AFunc,
                             TBlendEquationFunc::befAdd,
                             ASource,
                             ADest,
                             TBlendFactor::bfOne,
                             TBlendFactor::bfOneMinusSrcAlpha};
    };
    // Buffer 0 blends already, buffer 1 was given factors while off, buffer 2 was given nothing.
    TBlendSettings given{};
    given[0] = make(true, TBlendEquationFunc::befAdd, TBlendFactor::bfOne, TBlendFactor::bfOne);
    given[1] = make(false, TBlendEquationFunc::befReverseSubtract, TBlendFactor::bfSrcAlpha, TBlendFactor::bfDstColor);
    // Enabling must switch buffer 1 on while keeping its reverse-subtract factors.
    TBlendSetting enabledOne = given[1];
    enabledOne.Enabled = true;
    // Buffer 2 was given nothing, so after enabling it is expected to hold ResetSetting(true).
    const TBlendSetting expected[] = {given[0], enabledOne, TBlendSetting::ResetSetting(true)};

    // Both orders of the two calls end alike: enabling switches buffers on and takes no settings away.
    const bool settingsFirst[] = {true, false};
    for (bool first : settingsFirst) {
        SCOPED_TRACE(first ? "settings, then enabling" : "enabling, then settings, then enabling again");
        Context->DisableBlendingBuffers();
        // In the second order SetBlendings arrives while buffers are already on, and the settings
        // still must not be lost.
        if (!first) Context->EnableBlendingBuffers();
        Context->SetBlendings(given);
        Context->EnableBlendingBuffers();
        for (int i = 0; i < 3; ++i) {
            // Both the context's record and GL's state are checked, since either could drift from
            // the other.
            EXPECT_EQ(Context->GetBlendingByIndex(i), expected[i]) << "the context's entry of buffer " << i;
            EXPECT_EQ(GLBlendOfBuffer(i), GLBlendOf(expected[i])) << "what GL holds for buffer " << i;
        }
        // Enabling again finds everything in place: not one GL call.
        const uint64_t writes = GLESStateCache().Writes();
        Context->EnableBlendingBuffers();
        EXPECT_EQ(GLESStateCache().Writes(), writes);
    }
    // Leaves every buffer off for later tests.
    Context->DisableBlendingBuffers();
}
