// The OpenGL extension registry: the driver's extension string of the context current on this thread.
#pragma once

#include <memory>

#include "engine/context/context_extension.h"

class TOpenGLExtensions : public TExtensions {
public:
    void LoadExtensions() override;
};

class TOpenGLExtensionsClass : public TExtensionsClass {
public:
    const char* ClassName() const override { return "TOpenGLExtensions"; }
    std::unique_ptr<TExtensions> Create() const override;
};

// The class object RegisterContextOpenGLClasses installs.
const TOpenGLExtensionsClass& OpenGLExtensionsClass();
