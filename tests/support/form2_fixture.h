// The demonstration's form on the test program's headless GL context, with the engine's OpenGL classes registered:
// its scene objects create GL buffers while the form is built.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "app/demo_run.h"
#include "app/form2.h"
#include "framework/application.h"
#include "support/gl_test.h"

class Form2Test : public GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        Application();
        Classes = std::make_unique<TOpenGLClasses>();
        form = CreateComponent<TForm2>(nullptr);
    }
    void TearDown() override {
        delete form;
        Classes.reset();
    }

    std::unique_ptr<TOpenGLClasses> Classes;
    TForm2* form = nullptr;
};
