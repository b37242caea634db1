// The GL tests' drawing surface: a square render-target texture and the engine context of the OpenGL classes drawing
// into it (RegisterAllOpenGLClasses must have run).
#pragma once

#include <memory>

#include "engine/context/context_gles.h"
#include "engine/context/context_texturing.h"

inline std::unique_ptr<TQuillonTexture> MakeRenderTarget(int ASize) {
    auto texture = TQuillonTexture::Create();
    texture->SetSize(ASize, ASize);
    texture->SetStyle({TTextureStyle::RenderTarget});
    texture->InitializeTexture();
    return texture;
}

// Null when the context made for ATexture is not the OpenGL class.
inline std::unique_ptr<TQuillonContextOpenGLES> MakeTextureContext(TTexture* ATexture) {
    std::unique_ptr<TContext3D> made = TContextManager::CreateFromTexture(ATexture, TMultisample::None, true);
    auto* context = dynamic_cast<TQuillonContextOpenGLES*>(made.get());
    if (context == nullptr) return nullptr;
    made.release();
    return std::unique_ptr<TQuillonContextOpenGLES>(context);
}
