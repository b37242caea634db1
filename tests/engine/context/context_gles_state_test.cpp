// The state cache on its own: what makes it forget the GL values it remembers.
#include "engine/context/context_gles_state.h"

#include <gtest/gtest.h>

#include <epoxy/egl.h>

#include <functional>
#include <memory>

#include "framework/form.h"
#include "framework/platform/headless_host.h"
#include "support/fresh_process.h"
#include "support/gl_call_count.h"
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

bool DepthMask() {
    GLboolean mask = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
    return mask == GL_TRUE;
}

}  // namespace

// The cache skips the bind of the name it remembers. GL may hand a deleted name out again for a new object, so a
// deletion outside the cache must make it forget: binding the same name again has to reach GL. The calls are
// counted, as a driver that never hands a name out twice would otherwise hide a cache that did not forget.
TEST_F(GLESStateCacheTest, ABindOfADeletedNameReachesGLAgain) {
    TGLESStateCache& cache = GLESStateCache();
    TGLCallCount<epoxy_glBindTexture> textureBinds;
    TGLCallCount<epoxy_glBindBuffer> bufferBinds;
    TGLCallCount<epoxy_glBindBufferBase> baseBinds;
    TGLCallCount<epoxy_glVertexAttribPointer> pointers;
    struct TCase {
        const char* Name;
        std::function<int()> Binds;
        std::function<GLuint()> Bound;
        std::function<GLuint()> Make;
        std::function<void(GLuint)> Bind;
        std::function<void(GLuint)> Delete;
    };
    const TCase cases[] = {
        {"texture", [&] { return textureBinds.Calls(); }, [] { return Bound(GL_TEXTURE_BINDING_2D); },
         [] {
             GLuint name = 0;
             glGenTextures(1, &name);
             return name;
         },
         [&](GLuint AName) { cache.BindTexture(3, GL_TEXTURE_2D, AName); },
         [](GLuint AName) { UncachedDeleteTextures(1, &AName); }},
        {"array buffer", [&] { return bufferBinds.Calls(); }, [] { return Bound(GL_ARRAY_BUFFER_BINDING); }, MakeBuffer,
         [&](GLuint AName) { cache.BindBuffer(GL_ARRAY_BUFFER, AName); },
         [](GLuint AName) { UncachedDeleteBuffers(1, &AName); }},
        // A pointer names the buffer bound when it was given.
        {"vertex attribute pointer", [&] { return pointers.Calls(); },
         [] {
             GLint name = 0;
             glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &name);
             return static_cast<GLuint>(name);
         },
         MakeBuffer,
         [&](GLuint AName) {
             cache.SetAttributePointer(0, {AName, 3, GL_FLOAT, GL_FALSE, 12, nullptr});
         },
         [](GLuint AName) { UncachedDeleteBuffers(1, &AName); }},
        {"uniform block binding point", [&] { return baseBinds.Calls(); },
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
        const GLuint name = c.Make();
        c.Bind(name);
        const int before = c.Binds();
        c.Bind(name);
        EXPECT_EQ(c.Binds(), before) << "bound already: nothing reaches GL";
        c.Delete(name);  // GL falls back to 0 for the binding
        // The compatibility profile makes a new object for a name bound after its deletion, as a reused name is.
        c.Bind(name);
        EXPECT_EQ(c.Binds(), before + 1);
        EXPECT_EQ(c.Bound(), name);
        c.Bind(0);
        c.Delete(name);
    }
    glActiveTexture(GL_TEXTURE0);
    TGLSharedContext::ForeignStateChanged();
}

// Every point where GL may have changed behind the cache makes it forget, each on its own: nothing else between the
// cache's last look at the state generation and the point announces a change. Afterwards the value the cache held
// must reach GL again. A context freed or installed leaves no GL state to compare, only the forgetting.
TEST(GLESStateCacheForgets, WhereverGLMayHaveChangedBehindIt) {
    RunInFreshProcess([] {
        TGLSharedContext::InitHeadless().MakeCurrent();
        TGLESStateCache& cache = GLESStateCache();
        std::unique_ptr<TForm> form;
        std::unique_ptr<THeadlessHost> host;
        struct TCase {
            const char* Name;
            std::function<void()> Before;
            std::function<void()> Point;
        };
        const TCase cases[] = {
            {"UI drawing",
             [&] {
                 form = std::make_unique<TForm>(nullptr);
                 host = std::make_unique<THeadlessHost>(16, 16);
                 host->Attach(*form);
                 host->PaintFrame();  // the UI's first frame makes its own GL objects
                 cache.SetDepthMask(false);
             },
             [&] { host->PaintFrame(); }},  // the UI drawing writes depth
            {"the context made current anew",
             [&] {
                 cache.SetDepthMask(false);
                 glDepthMask(GL_TRUE);
                 eglMakeCurrent(eglGetCurrentDisplay(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
             },
             [] { TGLSharedContext::Get()->MakeCurrent(); }},
            {"a context installed", [] { TGLSharedContext::Free(); },
             [] { TGLSharedContext::InitHeadless().MakeCurrent(); }},
            {"the context freed", [&] { cache.SetDepthMask(false); }, [] { TGLSharedContext::Free(); }},
        };
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.Name);
            c.Before();
            const uint64_t writes = cache.Writes();
            c.Point();
            EXPECT_GT(cache.Writes(), writes) << "the cache forgot";
            TGLSharedContext::InitHeadless().MakeCurrent();
            cache.SetDepthMask(false);
            EXPECT_FALSE(DepthMask());
            host.reset();
            form.reset();
        }
    });
}
