/*
 * Tests the shader side of the context layer: mapping declared variable names to GLSL names,
 * compiling stages, linking programs, the variable table, error routing, and uniform blocks.
 * ShaderProgramTest installs a TestPlatform as the platform class and registers the OpenGL shader
 * and buffer classes for each test. Its TearDown deletes every compiled shader, checks that no GL
 * error was left, and undoes the registrations in reverse order. Compile wraps one GLSL source in
 * a TContextShader, and BuildShader turns that source into a GL shader name.
 * TShaderProgram::Create then links a vertex and a pixel shader into a program that owns its
 * variable table and uniform-buffer list.
 */
#include "engine/context/context_shader.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/context/context.h"
#include "engine/context/context_buffers_opengl.h"
#include "engine/context/context_gles_linux.h"
#include "engine/context/context_shader_opengl.h"
#include "framework/context_shader.h"
#include "framework/exceptions.h"
#include "framework/log.h"
#include "support/hook_recorder.h"
#include "support/registered_gl_test.h"

namespace {

using Kind = TContextShaderVariableKind;
using Stage = TContextShaderKindEx;

// Wraps TContextShaderVariable::Create so that the declaration lists below stay on one line each.
TContextShaderVariable Var(const char* AName, Kind AKind, int AIndex, int ASize) {
    return TContextShaderVariable::Create(AName, AKind, AIndex, ASize);
}

// The OpenGL platform, with uniform-block limits a test may replace.
struct TestPlatform : TOpenGLContextPlatform {
    // An empty optional falls through to the real platform value, so a test changes only the
    // limits it sets.
    std::optional<int> VertexBlocks, FragmentBlocks, BlockSize;
    int PlatformMaxVertexShaderUniformBlocks() const override {
        return VertexBlocks ? *VertexBlocks : TOpenGLContextPlatform::PlatformMaxVertexShaderUniformBlocks();
    }
    int PlatformMaxFragmentShaderUniformBlocks() const override {
        return FragmentBlocks ? *FragmentBlocks : TOpenGLContextPlatform::PlatformMaxFragmentShaderUniformBlocks();
    }
    int PlatformMaxUniformBlockSize() const override {
        return BlockSize ? *BlockSize : TOpenGLContextPlatform::PlatformMaxUniformBlockSize();
    }
};

// Tests in this fixture need a live GL context; GLTest supplies it and this fixture adds the
// engine's shader registration.
class ShaderProgramTest : public GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        // Platform is a member, so the installed platform lives exactly as long as the fixture.
        TQuillonContext::SetPlatformClass(&Platform);
        RegisterShaderOpenGLClasses();
        RegisterBufferOpenGLClasses();
        // Called with its result ignored, before the test body runs, so that TearDown's call
        // judges only what the test itself left.
        TQuillonContext::HasAnyErrors();
    }
    void TearDown() override {
        // A shader whose compile failed can still hold a name, so every nonzero handle is deleted.
        for (const auto& shader : Shaders)
            if (shader->GetHandle() != 0) glDeleteShader(static_cast<GLuint>(shader->GetHandle()));
        glUseProgram(0);
        EXPECT_FALSE(TQuillonContext::HasAnyErrors()) << "a GL error was left behind";
        // Restores the raise mask that the error tests change, so later tests see mask 1 again.
        TQuillonContext::ShaderCompileRaiseMask = 1;
        UnregisterBufferOpenGLClasses();
        UnregisterShaderOpenGLClasses();
        // Registrations are undone in the reverse order of SetUp, and the platform is removed
        // last.
        TQuillonContext::SetPlatformClass(nullptr);
    }

    // A shader of the given stage with one GLSL source, compiled (mode 0: failures are only reported).
    TContextShader* Compile(Stage AStage, const std::string& ACode, std::vector<TContextShaderVariable> AVars = {}) {
        // Shaders owns every shader built here, so the returned raw pointers stay valid until
        // TearDown deletes them.
        Shaders.push_back(std::make_unique<TContextShader>(
            "test", ToShaderKind(AStage),
            std::vector{TContextShaderSource::Create(TContextShaderArch::GLSL, ACode, std::move(AVars))}));
        TContextShader* shader = Shaders.back().get();
        // BuildShader takes the source bytes stored in the shader object, not the caller's string.
        const std::vector<uint8_t>& code = shader->GetSources().front().Code;
        shader->SetHandle(TShaderProgram::BuildShader(GLShaderStage(AStage), code, 0));
        return shader;
    }

    // Fields the tests reach directly: the adjustable platform, the compiled shaders, the hook's
    // records and the captured log.
    TestPlatform Platform;
    std::vector<std::unique_ptr<TContextShader>> Shaders;
    THookRecorder Hook;
    std::vector<THookRecord>& Hooked = Hook.Records;
    TLogCapture Log;
};

// Covers every vertex of the viewport with one triangle, without attributes.
constexpr const char* kScreenVS = R"(#version 430
void main() {
  gl_Position = vec4(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0, 0.0, 1.0);
}
)";

// "undefined_symbol" is on the second line, and the compile-error test looks for that line in the
// listing.
constexpr const char* kBrokenCode = "#version 430\nvoid main() { undefined_symbol; }\n// end\n";

}  // namespace

// Each dotted component gets a leading underscore and array subscripts are kept: "Lights[0].Color"
// becomes "_Lights[0]._Color", and the empty name becomes "_".
TEST(ContextShaderRecords, DeclaredNamesMapToTheirGLSLNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"Fog.Color", "_Fog._Color"},
        {"Lights[0].Color", "_Lights[0]._Color"},
        {"Texture0", "_Texture0"},
        {"Material[1].Texture.Scale", "_Material[1]._Texture._Scale"},
        {"", "_"},
    };
    for (const auto& [declared, glsl] : cases) EXPECT_EQ(ShaderVariableGLName(declared), glsl) << declared;
}

// Runs without a fixture, so no program class is registered once the first line has run.
TEST(ShaderProgramClassSlot, UnregisteredOperationsRaiseAndRegistrationIsUndone) {
    UnregisterShaderOpenGLClasses();
    TContextShader vs("vs", TContextShaderKind::VertexShader, {});
    try {
        // Both shader slots get the same object; the call has to fail before any GL work is done.
        TShaderProgram::Create(nullptr, &vs, &vs);
        FAIL() << "no program class is registered";
    } catch (const EContext3DException& e) {
        EXPECT_STREQ(e.what(), "TShaderProgram.Create failed - no shader program class registered");
    }
    EXPECT_THROW(TShaderProgram::ActivateDefault(), EContext3DException);
    EXPECT_THROW(TShaderProgram::BuildShader(0, {}, 0), EContext3DException);

    // Registering replaces the program class and unregistering puts the base TShaderProgram back,
    // which the next two ClassName checks show.
    RegisterShaderOpenGLClasses();
    EXPECT_STREQ(TShaderProgram::ProgramClass().ClassName(), "TOpenGLShaderProgram");
    UnregisterShaderOpenGLClasses();
    EXPECT_STREQ(TShaderProgram::ProgramClass().ClassName(), "TShaderProgram");
}

// The table has one entry per declared variable and none for names that appear only in the GLSL
// text. Index, size and texture unit come from the linked program rather than from the
// declaration.
TEST_F(ShaderProgramTest, VariableTableFollowsTheLinkedProgram) {
    TContextShader* vs = Compile(
        Stage::VertexShader, R"(#version 430
in vec3 a_Position;
in vec3 a_Normal;
in vec2 a_TexCoord0;
in mat4 a_ModelMatrix;
uniform mat4 _MVP;
uniform mat4 _Bones[16];
uniform sampler2D _HeightMap;
out vec2 v_TexCoord;
void main() {
  float h = texture(_HeightMap, a_TexCoord0).r;
  gl_Position = _MVP * _Bones[int(a_Normal.x)] * a_ModelMatrix * vec4(a_Position + vec3(0.0, h, 0.0), 1.0);
  v_TexCoord = a_TexCoord0;
}
)",
        {Var("MVP", Kind::Matrix, 0, 4), Var("Bones", Kind::Matrix, 1, 1), Var("HeightMap", Kind::Texture, 0, 0)});
    TContextShader* ps = Compile(Stage::PixelShader, R"(#version 430
struct TFog { vec4 _Color; float _Density; };
uniform TFog _Fog;
uniform sampler2D _Albedo;
uniform sampler2D _Unused;
uniform sampler2D _Normals;
in vec2 v_TexCoord;
out vec4 FragColor;
void main() {
  FragColor = texture(_Albedo, v_TexCoord) + texture(_Normals, v_TexCoord) + _Fog._Color * _Fog._Density;
}
)",
                                 {Var("Fog.Color", Kind::Vector, 0, 1), Var("Fog.Density", Kind::Float, 1, 1),
                                  Var("Albedo", Kind::Texture, 0, 0), Var("Unused", Kind::Texture, 1, 0),
                                  Var("Normals", Kind::Texture, 2, 0), Var("Missing", Kind::Float, 3, 1)});
    // Declared names appear once across both stages, so the link succeeds.
    const std::unique_ptr<TShaderProgram> program = TShaderProgram::Create(nullptr, vs, ps);
    ASSERT_TRUE(program->Available());
    const GLuint prog = static_cast<GLuint>(program->GetProg());
    // The program keeps the stage handles it was built from; no geometry stage was given, so GS is
    // 0.
    EXPECT_EQ(program->GetVS(), vs->GetHandle());
    EXPECT_EQ(program->GetPS(), ps->GetHandle());
    EXPECT_EQ(program->GetGS(), 0u);

    struct Expected {
        const char* Name;
        const char* GLName;  // null: the linker dropped it
        uint8_t Stage;
        int Size;
        int TextureUnit;
    };
    // Bones was declared with size 1, but the expected size is the 16 of the GLSL array, so the
    // size comes from the program.
    const Expected expected[] = {
        {"MVP", "_MVP", 0, 1, -1},             // one mat4, whatever the declaration said
        {"Bones", "_Bones[0]", 0, 16, -1},     // found only as "_Bones[0]"
        {"HeightMap", "_HeightMap", 0, 0, 1},  // units count from 1 ...
        {"Fog.Color", "_Fog._Color", 1, 1, -1},
        {"Fog.Density", "_Fog._Density", 1, 1, -1},
        {"Albedo", "_Albedo", 1, 0, 2},  // ... on into the pixel stage
        {"Unused", nullptr, 1, 0, -1},   // optimised away: no location, no unit
        {"Normals", "_Normals", 1, 0, 3},
        {"Missing", nullptr, 1, 1, -1},
    };
    EXPECT_EQ(program->GetVariables().size(), std::size(expected));
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.Name);
        const TContextShaderVariable* variable = program->FindVariable(e.Name);
        ASSERT_NE(variable, nullptr);
        EXPECT_EQ(variable->Name, e.Name);
        // A variable the linker kept must match GL's own location for its GLSL name; one it
        // dropped, or one never written in GLSL such as "Missing", keeps -1.
        EXPECT_EQ(variable->Index, e.GLName ? glGetUniformLocation(prog, e.GLName) : -1);
        if (e.GLName) {
            EXPECT_GE(variable->Index, 0);
        }
        EXPECT_EQ(variable->ShaderKind, e.Stage);
        EXPECT_EQ(variable->Size, e.Size);
        EXPECT_EQ(variable->TextureUnit, e.TextureUnit);
    }

    // The expected locations are not the consecutive ones a declaration order would give, so any
    // change to how the program places attributes shows up here.
    const std::pair<const char*, GLint> attributes[] = {
        {"a_Position", 0}, {"a_Normal", 1}, {"a_TexCoord0", 6}, {"a_ModelMatrix", 12}};
    for (const auto& [name, location] : attributes) EXPECT_EQ(glGetAttribLocation(prog, name), location) << name;
}

// Use, ActivateDefault and destruction are checked against GL's own state, not against the
// engine's records.
TEST_F(ShaderProgramTest, UseSwitchesProgramsAndDestructionDeletesIt) {
    TContextShader* vs = Compile(Stage::VertexShader, kScreenVS);
    TContextShader* ps = Compile(Stage::PixelShader, "#version 430\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n");
    std::unique_ptr<TShaderProgram> program = TShaderProgram::Create(nullptr, vs, ps);
    const GLuint prog = static_cast<GLuint>(program->GetProg());

    program->Use();
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(static_cast<GLuint>(current), prog);
    TShaderProgram::ActivateDefault();
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0);

    // Resetting the unique_ptr runs the destructor, which must delete the GL program.
    program.reset();
    EXPECT_EQ(glIsProgram(prog), GL_FALSE);
    // The shaders belong to their shader objects, not to the program.
    EXPECT_EQ(glIsShader(static_cast<GLuint>(vs->GetHandle())), GL_TRUE);
}

// A link error check that read a stale pending error would fail here, although the link itself is
// fine.
TEST_F(ShaderProgramTest, AnErrorLeftByOtherCodeDoesNotFailTheLink) {
    TContextShader* vs = Compile(Stage::VertexShader, kScreenVS);
    TContextShader* ps = Compile(Stage::PixelShader, "#version 430\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n");
    // The enum is not a valid capability, so the error is queued before Create runs.
    glEnable(0xFFFF);  // GL_INVALID_ENUM, pending
    EXPECT_NO_THROW(TShaderProgram::Create(nullptr, vs, ps));
}

// One broken source is compiled for each of the five stages under mode 0, so each failure is
// reported but never raised. The last part switches to mode 1 and shows that raising depends on
// the mask.
TEST_F(ShaderProgramTest, CompileErrorsAreReportedPerStageAndRaisedOnlyUnderTheMask) {
    const std::pair<Stage, const char*> stages[] = {
        {Stage::VertexShader, "Cannot create Vertex-Shader for 'TOpenGLShaderProgram':\r\n"},
        {Stage::GeometryShader, "Cannot create Geometry-Shader for 'TOpenGLShaderProgram':\r\n"},
        {Stage::TessEvalShader, "Cannot create Tessellation-Evaluation-Shader for 'TOpenGLShaderProgram':\r\n"},
        {Stage::TessCtrlShader, "Cannot create Tessellation-Control-Shader for 'TOpenGLShaderProgram':\r\n"},
        {Stage::PixelShader, "Cannot create Fragment-Shader for 'TOpenGLShaderProgram':\r\n"},
    };
    for (const auto& [stage, prefix] : stages) {
        SCOPED_TRACE(prefix);
        Hooked.clear();
        Log.Clear();
        const TContextShader* shader = Compile(stage, kBrokenCode);
        // Only the report tells about the failure; the caller still gets a shader name.
        EXPECT_NE(shader->GetHandle(), 0u) << "the name is returned even for a failed stage";
        ASSERT_EQ(Hooked.size(), 1u);
        EXPECT_EQ(Hooked[0].Category, TContextErrorCategory::ShaderCompile);
        // rfind with position 0 matches only at the start, so this is a starts-with check on the
        // stage-specific prefix.
        EXPECT_EQ(Hooked[0].Message.rfind(prefix, 0), 0u);
        // The listing names the offending source line.
        EXPECT_NE(Hooked[0].Message.find("\tvoid main() { undefined_symbol; }"), std::string::npos)
            << Hooked[0].Message;
        EXPECT_TRUE(Log.Contains(std::string("[Shader Compile Exception]: ") + prefix));
    }

    // BuildShader takes raw bytes, so the C string is copied without its terminator.
    const std::vector<uint8_t> code(kBrokenCode, kBrokenCode + std::char_traits<char>::length(kBrokenCode));
    EXPECT_THROW(TShaderProgram::BuildShader(GL_FRAGMENT_SHADER, code, 1), EContext3DException);
    // Mode 1 raises under mask 1 but not under mask 0, and the handle is still returned.
    TQuillonContext::ShaderCompileRaiseMask = 0;
    const uintptr_t handle = TShaderProgram::BuildShader(GL_FRAGMENT_SHADER, code, 1);
    EXPECT_NE(handle, 0u);
    glDeleteShader(static_cast<GLuint>(handle));
}

// Each case must raise a context error, report it through the hook, log it, and leave no program
// name alive.
TEST_F(ShaderProgramTest, CreationFailuresRaiseContextErrorsAndLeaveNoProgram) {
    const char* goodPS = "#version 430\nuniform vec4 _Shared;\nout vec4 c;\nvoid main() { c = _Shared; }\n";
    const char* sharedVS = "#version 430\nuniform vec4 _Shared;\nvoid main() { gl_Position = _Shared; }\n";
    struct Case {
        const char* What;
        const char* VS;
        const char* PS;  // null: no pixel shader given
        const char* Message;
    };
    // The first message is only a prefix, since the check is a starts-with match and the rest of
    // that text is not fixed here. In the last case both stages declare "Shared", and that
    // duplicate is what fails.
    const Case cases[] = {
        {"a stage that did not compile", kBrokenCode, goodPS, "cannot create shader program: TOpenGLShaderProgram - "},
        {"no pixel shader", kScreenVS, nullptr,
         "cannot create shader program: TOpenGLShaderProgram - a compiled vertex and pixel shader are required"},
        {"a name declared by two stages", sharedVS, goodPS,
         "cannot create shader program: TOpenGLShaderProgram - shader variable \"Shared\" is declared twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // Both stages declare "Shared" in every case, so only the third case has it in both GLSL
        // texts, and that is the case the duplicate check refuses.
        TContextShader* vs = Compile(Stage::VertexShader, c.VS, {Var("Shared", Kind::Vector, 0, 1)});
        TContextShader* ps = c.PS ? Compile(Stage::PixelShader, c.PS, {Var("Shared", Kind::Vector, 0, 1)}) : nullptr;
        Hooked.clear();
        // Creating and deleting a program finds the name the next allocation would get.
        const GLuint next = glCreateProgram();  // names are handed out in order: the next one shows a leak
        glDeleteProgram(next);
        try {
            TShaderProgram::Create(nullptr, vs, ps);
            ADD_FAILURE() << "no exception";
        } catch (const EContext3DException& e) {
            // Matched as a prefix, so a case can leave its tail out.
            EXPECT_EQ(std::string(e.what()).rfind(c.Message, 0), 0u) << e.what();
        }
        ASSERT_FALSE(Hooked.empty());
        EXPECT_EQ(Hooked.back().Category, TContextErrorCategory::Context);
        EXPECT_TRUE(Log.Contains(std::string("[Context Exception]: ") + c.Message));
        // Four names from the probed one on must not be programs, so a program left behind by the
        // failed Create would be caught.
        for (GLuint name = next; name < next + 4; ++name) EXPECT_EQ(glIsProgram(name), GL_FALSE) << name;
    }
}

// Two blocks read by one draw into a 1 × 1 target; the binding points in the GLSL text are swapped on purpose, the
// push links each block where the program's list puts it.
class UniformBlockTest : public ShaderProgramTest {
protected:
    // Both stages and the program are built once per test; each test then registers its own
    // buffers.
    void SetUp() override {
        ShaderProgramTest::SetUp();
        TContextShader* vs = Compile(Stage::VertexShader, kScreenVS);
        TContextShader* ps = Compile(Stage::PixelShader, R"(#version 430
layout(std140, binding = 1) uniform First { vec4 A; };
layout(std140, binding = 0) uniform Second { vec4 B; };
out vec4 FragColor;
void main() { FragColor = vec4(A.rg, B.ba); }
)");
        // The program is created before the render target, and TearDown releases it first, before
        // the framebuffer and the texture.
        Program = TShaderProgram::Create(nullptr, vs, ps);
        glGenTextures(1, &Texture);
        glBindTexture(GL_TEXTURE_2D, Texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenFramebuffers(1, &Target);
        glBindFramebuffer(GL_FRAMEBUFFER, Target);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, Texture, 0);
        // With a 1 × 1 viewport the screen triangle covers exactly the one pixel that Draw reads.
        glViewport(0, 0, 1, 1);
    }
    void TearDown() override {
        Program.reset();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &Target);
        glDeleteTextures(1, &Texture);
        ShaderProgramTest::TearDown();
    }

    // Draws with the registered buffers pushed, reads the single RGBA8 pixel and switches back to
    // the default program.
    std::array<uint8_t, 4> Draw() {
        Program->Use();
        // Pushing after Use binds each registered block to its binding point and uploads the
        // caller's data.
        Program->PushUniformBuffers();
        glDrawArrays(GL_TRIANGLES, 0, 3);
        std::array<uint8_t, 4> pixel{};
        glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
        TShaderProgram::ActivateDefault();
        return pixel;
    }
    // Asks GL which binding point the named block of the linked program uses now.
    GLint BlockBinding(const char* AName) {
        const GLuint prog = static_cast<GLuint>(Program->GetProg());
        GLint binding = -1;
        glGetActiveUniformBlockiv(prog, glGetUniformBlockIndex(prog, AName), GL_UNIFORM_BLOCK_BINDING, &binding);
        return binding;
    }

    std::unique_ptr<TShaderProgram> Program;
    GLuint Texture = 0, Target = 0;
};

// Registration order sets each block's binding: First gets 0 and Second gets 1, against the
// layout(binding) values in the GLSL text.
TEST_F(UniformBlockTest, BlocksAreRegisteredOnceAndReadByADraw) {
    std::array<float, 4> first{0.2f, 0.4f, 0.0f, 0.0f};
    std::array<float, 4> second{0.0f, 0.0f, 0.6f, 0.8f};
    // The struct keeps the caller's pointer, and the data is read on every push.
    TUniformBufferStruct* a = Program->RegisterUniformBuffer("First", first.data(), sizeof first);
    TUniformBufferStruct* b = Program->RegisterUniformBuffer("Second", second.data(), sizeof second);
    ASSERT_NE(a, nullptr);
    // A repeated name returns the existing entry and keeps the first size, 16 bytes, not the 8
    // passed here.
    EXPECT_EQ(Program->RegisterUniformBuffer("First", second.data(), 8), a) << "a second registration is the first";
    EXPECT_EQ(a->Size, 16);
    EXPECT_EQ(Program->GetUniformBufferCount(), 2);
    EXPECT_EQ(Program->IndexOfUniformBuffer("Second"), 1);
    // Name lookup is case-sensitive.
    EXPECT_EQ(Program->IndexOfUniformBuffer("second"), -1);
    EXPECT_EQ(Program->GetUniformBufferByName("Second"), b);
    EXPECT_EQ(Program->GetUniformBufferByName("Third"), nullptr);
    // Registration marks the list as modified; the next push clears the flag.
    EXPECT_TRUE(Program->GetUniformBuffersModified());

    // Red and green come from First, blue and alpha from Second: 0.2, 0.4, 0.6 and 0.8 times 255
    // give 51, 102, 153 and 204.
    EXPECT_EQ(Draw(), (std::array<uint8_t, 4>{51, 102, 153, 204}));
    EXPECT_FALSE(Program->GetUniformBuffersModified());
    // The push has moved each block to its list index: First from 1 to 0, and Second from 0 to 1.
    EXPECT_EQ(BlockBinding("First"), 0);
    EXPECT_EQ(BlockBinding("Second"), 1);

    // The caller's data is read again on every push.
    second = {0.0f, 0.0f, 0.2f, 1.0f};
    // Second now gives blue 0.2 and alpha 1.0, so 51 and 255, while red and green from First stay
    // the same.
    EXPECT_EQ(Draw(), (std::array<uint8_t, 4>{51, 102, 51, 255}));

    // An index or name that is out of range or unknown is ignored and leaves both entries in
    // place.
    Program->UnregisterUniformBufferByIdx(7);
    Program->UnregisterUniformBufferByName("Third");
    EXPECT_EQ(Program->GetUniformBufferCount(), 2);

    // The remaining block moves to binding point 0 and the program follows it there.
    Program->UnregisterUniformBufferByName("First");
    // Removing an entry marks the list as modified again and renumbers the rest from 0.
    EXPECT_TRUE(Program->GetUniformBuffersModified());
    ASSERT_EQ(Program->GetUniformBufferCount(), 1);
    EXPECT_EQ(b->Binding, 0);
    const std::array<uint8_t, 4> pixel = Draw();
    EXPECT_EQ(BlockBinding("Second"), 0);
    // Only the channels fed by Second are checked, since First no longer has a registered buffer.
    EXPECT_EQ(pixel[2], 51);
    EXPECT_EQ(pixel[3], 255);

    // After clearing, the count is 0 and every name lookup gives -1.
    Program->ClearUniformBuffers();
    EXPECT_EQ(Program->GetUniformBufferCount(), 0);
    EXPECT_EQ(Program->IndexOfUniformBuffer("Second"), -1);
}

// Each case sets the platform's limits, registers as many blocks as should fit, and then expects
// the next registration to be refused with the given message.
TEST_F(UniformBlockTest, RegistrationChecksThePlatformLimits) {
    const char* unreadable =
        "failed to register uniform buffer - uniform block limits could not be read from the platform";
    struct Case {
        const char* What;
        std::optional<int> VertexBlocks, FragmentBlocks, BlockSize;
        int64_t Size;
        int Accepted;  // registrations that succeed before the error
        const char* Message;
    };
    // A limit of 0 or below counts as unreadable: the cases use 0, -1 and 0, and each fails on the
    // first registration. In "block too large" the size limit is 16 and the request is 32 bytes.
    const Case cases[] = {
        {"vertex limit unreadable", 0, {}, {}, 16, 0, unreadable},
        {"fragment limit unreadable", {}, -1, {}, 16, 0, unreadable},
        {"size limit unreadable", {}, {}, 0, 16, 0, unreadable},
        {"one vertex block",
         1,
         {},
         {},
         16,
         1,
         "failed to register uniform buffer - maximum number of vertex uniform blocks exceeded"},
        {"one fragment block",
         {},
         1,
         {},
         16,
         1,
         "failed to register uniform buffer - maximum number of fragment uniform blocks exceeded"},
        {"block too large",
         {},
         {},
         16,
         32,
         0,
         "failed to register uniform buffer - maximum uniform block size exceeded"},
        {"negative size", {}, {}, {}, -1, 0, "failed to register uniform buffer - invalid size -1"},
    };
    const std::array<float, 8> data{};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Platform.VertexBlocks = c.VertexBlocks;
        Platform.FragmentBlocks = c.FragmentBlocks;
        Platform.BlockSize = c.BlockSize;
        // Accepted is at most 1, so names[c.Accepted] always lies within the two entries.
        const char* names[] = {"First", "Second"};
        for (int i = 0; i < c.Accepted; ++i)
            EXPECT_NE(Program->RegisterUniformBuffer(names[i], data.data(), 16), nullptr);
        try {
            Program->RegisterUniformBuffer(names[c.Accepted], data.data(), c.Size);
            ADD_FAILURE() << "no exception";
        } catch (const EContext3DException& e) {
            EXPECT_STREQ(e.what(), c.Message);
        }
        // The refused registration must not be added, so the count equals the number accepted;
        // ClearUniformBuffers then resets the program for the next case.
        EXPECT_EQ(Program->GetUniformBufferCount(), c.Accepted) << "a refused block leaves nothing behind";
        Program->ClearUniformBuffers();
    }
}
