// The state cache on its own: a name that GL hands out again after a deletion must not be taken for the binding the
// cache remembers.
#include "engine/context/context_gles_state.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/gl_test.h"

namespace {

class GLESStateCacheTest : public GLTest {};

GLuint Bound(GLenum ABinding) {
    GLint name = 0;
    glGetIntegerv(ABinding, &name);
    return static_cast<GLuint>(name);
}

GLuint MakeBuffer() {
    GLuint name = 0;
    glGenBuffers(1, &name);
    return name;
}

}  // namespace

TEST_F(GLESStateCacheTest, ANameReusedAfterDeletionIsBoundAgain) {
    struct TCase {
        const char* Name;
        std::function<GLuint()> Bound;
        std::function<GLuint()> Make;
        std::function<void(GLuint)> Bind;
        std::function<void(GLuint)> Delete;
    };
    TGLESStateCache& cache = GLESStateCache();
    const TCase cases[] = {
        {"texture", [] { return Bound(GL_TEXTURE_BINDING_2D); },
         [] {
             GLuint name = 0;
             glGenTextures(1, &name);
             return name;
         },
         [&](GLuint AName) { cache.BindTexture(3, GL_TEXTURE_2D, AName); },
         [](GLuint AName) { UncachedDeleteTextures(1, &AName); }},
        {"array buffer", [] { return Bound(GL_ARRAY_BUFFER_BINDING); }, MakeBuffer,
         [&](GLuint AName) { cache.BindBuffer(GL_ARRAY_BUFFER, AName); },
         [](GLuint AName) { UncachedDeleteBuffers(1, &AName); }},
        {"uniform block binding point",
         [] {
             GLint name = 0;
             glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, 2, &name);
             return static_cast<GLuint>(name);
         },
         MakeBuffer, [&](GLuint AName) { cache.BindUniformBufferBase(2, AName); },
         [](GLuint AName) { UncachedDeleteBuffers(1, &AName); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const GLuint first = c.Make();
        c.Bind(first);
        c.Delete(first);  // GL falls back to 0 for the binding
        const GLuint second = c.Make();
        c.Bind(second);
        EXPECT_EQ(c.Bound(), second);
        c.Bind(0);
        c.Delete(second);
    }
    glActiveTexture(GL_TEXTURE0);
    TGLSharedContext::ForeignStateChanged();
}
