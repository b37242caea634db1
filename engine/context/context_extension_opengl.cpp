#include "engine/context/context_extension_opengl.h"

#include <epoxy/gl.h>

#include "framework/gl/gl_context.h"

void TOpenGLExtensions::LoadExtensions() {
    // Without a current context every GL call would go nowhere; the registry stays unloaded and is asked again.
    const TGLSharedContext* context = TGLSharedContext::Get();
    if (context == nullptr || !context->IsCurrent()) return;
    // A failing query answers null. The error queue is left alone: an error pending from unrelated code is not
    // this query's failure, and draining it would hide it from the check it belongs to.
    const auto* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    if (extensions == nullptr) return;
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    Fill(extensions, renderer != nullptr ? renderer : "");
}

std::unique_ptr<TExtensions> TOpenGLExtensionsClass::Create() const {
    auto registry = std::make_unique<TOpenGLExtensions>();
    registry->LoadExtensions();
    return registry;
}

const TOpenGLExtensionsClass& OpenGLExtensionsClass() {
    static const TOpenGLExtensionsClass instance;
    return instance;
}
