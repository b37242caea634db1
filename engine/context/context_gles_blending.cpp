// Blending of the OpenGL engine context: for all draw buffers at once and per draw buffer, through the state cache.
#include <epoxy/gl.h>

#include <algorithm>

#include "engine/context/context_gles.h"
#include "engine/context/context_gles_state.h"
#include "engine/context/context_messages.h"
#include "framework/log.h"

TBlendSetting TQuillonContextOpenGLES::GetDefaultBlending() {
    static const TBlendSetting Default = TBlendSetting::DefaultBlending();
    return Default;
}

bool TQuillonContextOpenGLES::SupportsIndexedBlending() {
    return PlatformClass().PlatformSupportsIndexedBlending();
}

void TQuillonContextOpenGLES::SetGlobalBlending(const TBlendSetting& ASetting) {
    DisableBlendingBuffers();
    FBlendingBuffers[0] = ASetting;
    if (!IsContextAvailable()) return;
    TGLESStateCache& cache = GLESStateCache();
    cache.SetEnabled(TGLESStateCache::TCap::Blend, ASetting.Enabled);
    const GLenum func = BlendEquationToGL(ASetting.Func), alphaFunc = BlendEquationToGL(ASetting.AlphaFunc);
    const GLenum colorSource = BlendFactorToGL(ASetting.ColorSource), colorDest = BlendFactorToGL(ASetting.ColorDest);
    const GLenum alphaSource = BlendFactorToGL(ASetting.AlphaSource), alphaDest = BlendFactorToGL(ASetting.AlphaDest);
    cache.SetBlendEquation(func, alphaFunc);
    cache.SetBlendFunc(colorSource, colorDest, alphaSource, alphaDest);
    int code = 0;
    if (HasAnyErrors(code))
        DebugLogF(context_messages::GlobalBlendingFailed, func, alphaFunc, colorSource, colorDest, alphaSource,
                  alphaDest, code);
}

void TQuillonContextOpenGLES::SetBlendingByIndex(int AIndex, const TBlendSetting& ASetting) {
    if (AIndex < 0 || AIndex >= BlendBufferCount || AIndex >= BlendSettingCount) return;
    FBlendingBuffers[AIndex] = ASetting;
    if (!IsContextAvailable()) return;
    TGLESStateCache& cache = GLESStateCache();
    const GLenum func = BlendEquationToGL(ASetting.Func), alphaFunc = BlendEquationToGL(ASetting.AlphaFunc);
    const GLenum colorSource = BlendFactorToGL(ASetting.ColorSource), colorDest = BlendFactorToGL(ASetting.ColorDest);
    const GLenum alphaSource = BlendFactorToGL(ASetting.AlphaSource), alphaDest = BlendFactorToGL(ASetting.AlphaDest);
    if (SupportsIndexedBlending()) {
        cache.SetBlendEnabled(AIndex, ASetting.Enabled);
        if (ASetting.Enabled) {
            cache.SetBlendEquation(AIndex, func, alphaFunc);
            cache.SetBlendFunc(AIndex, colorSource, colorDest, alphaSource, alphaDest);
        }
    } else if (AIndex == 0) {
        // One blend state for all buffers: entry 0 stands for it.
        cache.SetEnabled(TGLESStateCache::TCap::Blend, ASetting.Enabled);
        if (ASetting.Enabled) {
            cache.SetBlendEquation(func, alphaFunc);
            cache.SetBlendFunc(colorSource, colorDest, alphaSource, alphaDest);
        }
    }
}

void TQuillonContextOpenGLES::EnableBlendingBuffers() {
    // Switching blending on keeps what each draw buffer was given, so that settings made before still hold; only a
    // buffer given nothing (a cleared entry) blends with the reset setting.
    const int count = std::min(BlendBufferCount, BlendSettingCount);
    for (int i = 0; i < count; ++i) {
        TBlendSetting& entry = FBlendingBuffers[size_t(i)];
        if (entry == TBlendSetting{})
            entry = TBlendSetting::ResetSetting(true);
        else
            entry.Enabled = true;
    }
    if (!IsContextAvailable()) return;
    // One switch for every buffer; each buffer's equation and factors then go through the cache, which skips what
    // GL holds already.
    GLESStateCache().SetEnabled(TGLESStateCache::TCap::Blend, true);
    for (int i = 0; i < count; ++i) SetBlendingByIndex(i, FBlendingBuffers[size_t(i)]);
}

void TQuillonContextOpenGLES::DisableBlendingBuffers() {
    FBlendingBuffers = {};
    const TBlendSetting reset = TBlendSetting::ResetSetting(false);
    for (int i = 0; i < std::min(BlendBufferCount, BlendSettingCount); ++i) SetBlendingByIndex(i, reset);
    if (IsContextAvailable()) GLESStateCache().SetEnabled(TGLESStateCache::TCap::Blend, false);
}
