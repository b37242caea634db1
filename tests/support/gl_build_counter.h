// Counts shader compiles and program links while alive, by wrapping the loader's GL entry points. Used to show
// that a change reaches the picture through uniforms only, without building anything.
#pragma once

#include <epoxy/gl.h>

class TGLBuildCounter {
public:
    // The entry points must already be resolved (something was compiled and linked before): the loader's first-call
    // stub would otherwise overwrite the wrapper with the real function.
    TGLBuildCounter() {
        Active = this;
        FCompile = epoxy_glCompileShader;
        FLink = epoxy_glLinkProgram;
        epoxy_glCompileShader = [](GLuint AShader) {
            ++Active->Compiles;
            Active->FCompile(AShader);
        };
        epoxy_glLinkProgram = [](GLuint AProgram) {
            ++Active->Links;
            Active->FLink(AProgram);
        };
    }
    ~TGLBuildCounter() {
        epoxy_glCompileShader = FCompile;
        epoxy_glLinkProgram = FLink;
        Active = nullptr;
    }
    TGLBuildCounter(const TGLBuildCounter&) = delete;
    TGLBuildCounter& operator=(const TGLBuildCounter&) = delete;

    int Compiles = 0;
    int Links = 0;

private:
    inline static TGLBuildCounter* Active = nullptr;
    decltype(epoxy_glCompileShader) FCompile = nullptr;
    decltype(epoxy_glLinkProgram) FLink = nullptr;
};
