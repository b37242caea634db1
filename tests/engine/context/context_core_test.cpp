// The API-neutral part of the engine context on the real driver: a small test context fills the API steps with the
// few GL calls these behaviours need (viewport, uniforms, shader builds) and records the rest.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "engine/context/context.h"
#include "engine/context/context_rendering.h"
#include "engine/context/context_shader.h"
#include "engine/context/context_texturing.h"
#include "engine/context/opengl_registration.h"
#include "framework/context_shader.h"
#include "framework/exceptions.h"
#include "framework/log.h"
#include "support/registered_gl_test.h"

namespace {

// A concrete context for the tests: viewport, uniform uploads, shader builds and framebuffer
// creation go to the real GL driver, state changes are recorded into public vectors for
// inspection, and the remaining API hooks do nothing.
class TTestContext : public TQuillonContext {
public:
    // Builds the context around the given texture with no multisampling.
    // AFailedBeginReleasesTheLock calls CreateFromTexture itself with false as the last argument
    // instead of true.
    static std::unique_ptr<TTestContext> Make(TTexture* ATexture) {
        auto context = std::make_unique<TTestContext>();
        context->CreateFromTexture(ATexture, TMultisample::None, true);
        return context;
    }

    // Reports itself valid unconditionally.
    bool Valid() const override { return true; }
    // Maps an index to its GL texture unit enum; for example, index 3 gives GL_TEXTURE0 + 3.
    uint32_t GetTextureByTextureIndex(int AIndex) const override { return GL_TEXTURE0 + uint32_t(AIndex); }

    // Saves the live GL viewport. The scene bracket test checks that a viewport of 1,2,3,4, set
    // before the first begin, is back after the last end.
    void StorePreviousContextSize() override { FOldViewport = GetContextSize(); }
    // Goes straight to glViewport. The using declaration keeps the base-class overloads of
    // SetContextSize visible, because overriding one overload hides the others.
    void SetContextSize(int AX, int AY, int AWidth, int AHeight) override { glViewport(AX, AY, AWidth, AHeight); }
    using TQuillonContext::SetContextSize;
    // Reads the viewport back from GL on every call instead of caching it, so the expectations see
    // the driver's actual state. GL_VIEWPORT writes four integers (x, y, width, height) through
    // data().
    TQuillonContextSize GetContextSize() override {
        TQuillonContextSize size{};
        glGetIntegerv(GL_VIEWPORT, size.data());
        return size;
    }

    // Holds every name passed to the three uniform hooks, in call order, including names the
    // current program does not declare.
    std::vector<std::string> Uploads;
    // Holds states passed to DoSetContextState, but only those that arrive outside a
    // SetContextStates batch.
    std::vector<TContextState> SingleStates;
    // Holds one entry per batch passed to DoSetContextStates.
    std::vector<TContextStates> StateSets;

protected:
    // Makes no buffers when there is no texture. Otherwise it creates a default framebuffer with
    // the texture on colour attachment 0, plus a second framebuffer with nothing attached.
    void DoCreateBuffer() override {
        if (FTexture == nullptr) return;
        FDefaultFrameBuf = TFrameBufferObject::Create(this);
        FDefaultFrameBuf->AttachTexture(this, FTexture, TRenderTarget::Color_0);
        FTranslucentBuf = TFrameBufferObject::Create(this);
    }
    // Builds only the GLSL source. A vertex shader kind compiles as GL_VERTEX_SHADER and every
    // other kind as GL_FRAGMENT_SHADER. The resulting handle is stored on the shader, which the
    // program cache test expects to be non-zero.
    void DoInitializeShader(TContextShader* AShader) override {
        const TContextShaderSource* source = AShader->GetSourceByArch(TContextShaderArch::GLSL);
        const uint32_t stage =
            ShaderKindEx(*AShader) == TContextShaderKindEx::VertexShader ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER;
        AShader->SetHandle(DoBuildShader(stage, source->Code));
    }
    // Records the name first and uploads only when the current program declares it. A Float
    // variable takes X of the first vector. Every other kind is sent as a vec4 array whose count
    // is the span length, read from the X of the first element.
    void DoSetShaderVariable(const std::string& AName, std::span<const TVector3D> AData) override {
        Uploads.push_back(AName);
        const TContextShaderVariable* variable = Variable(AName);
        if (variable == nullptr) return;
        if (variable->Kind == TContextShaderVariableKind::Float)
            glUniform1f(variable->Index, AData[0].X);
        else
            glUniform4fv(variable->Index, GLsizei(AData.size()), &AData[0].X);
    }
    // Uploads one matrix without transposing it, and only when the current program declares the
    // name.
    void DoSetShaderVariableMat4(const std::string& AName, const TMatrix3D& AMatrix) override {
        Uploads.push_back(AName);
        if (const TContextShaderVariable* variable = Variable(AName))
            glUniformMatrix4fv(variable->Index, 1, GL_FALSE, AMatrix.V);
    }
    // Uploads only the first value of the span, with glUniform1i.
    void DoSetShaderVariableInt(const std::string& AName, std::span<const int32_t> AValues) override {
        Uploads.push_back(AName);
        if (const TContextShaderVariable* variable = Variable(AName)) glUniform1i(variable->Index, AValues[0]);
    }
    // FMultipleSetContextState is non-zero while a batch is applied. Single states seen then are
    // dropped, which the SetContextStates test relies on.
    void DoSetContextState(TContextState AState) override {
        if (FMultipleSetContextState == 0) SingleStates.push_back(AState);
    }
    void DoSetContextStates(TContextStates AStates) override { StateSets.push_back(AStates); }
    // This and the following empty overrides only satisfy the abstract interface; calls that reach
    // them have no GL effect.
    void DoClearEx(TClearTargets, TAlphaColor, float, uint32_t) override {}
    void DoClearBufferFloat(int, const float*) override {}
    void DoSetTwoSidedRendering(TStencilOpEx, TStencilOpEx, TStencilOpEx, TStencilOpEx, TStencilOpEx, TStencilOpEx,
                                uint32_t, uint32_t) override {}
    void DoSetPolygonOffsetFill(TPolygonOffsetFill, float, float) override {}
    void DoSetSmoothMode(TSmoothTargets) override {}
    void DoSetPointSprites(bool) override {}
    void DoSetPointSpriteTextureMode() override {}
    void SetMemoryBarrierBits(TMemoryBarrierFlags) override {}
    void SetMemoryBarrierBit(TMemoryBarrierFlag) override {}
    void FetchMemoryBarrierBit() override {}
    // Turns a flag into one bit by its ordinal; for example, ordinal 3 gives 1u << 3 = 8.
    uint32_t MemoryBarrierFlagToBits(TMemoryBarrierFlag AFlag) const override { return 1u << unsigned(AFlag); }
    void SetFlatShading() override {}
    void SetSmoothShading() override {}
    void DrawScreenRectangle(const TAlphaColorF&) override {}
    using TQuillonContext::DrawScreenRectangle;
    void BeginOrtho(float, float, float, float, float, float) override {}
    using TQuillonContext::BeginOrtho;
    void EndOrtho() override {}
    // The blend table test expects this value in slot 0 of a new context.
    TBlendSetting GetDefaultBlending() override { return TBlendSetting::DefaultBlending(); }
    void SetGlobalBlending(const TBlendSetting&) override {}
    // Writes to the base table only for indices in [0, BlendBufferCount); any other index is
    // ignored without error.
    void SetBlendingByIndex(int AIndex, const TBlendSetting& ASetting) override {
        if (AIndex >= 0 && AIndex < BlendBufferCount) FBlendingBuffers[size_t(AIndex)] = ASetting;
    }
    void EnableBlendingBuffers() override {}
    void DisableBlendingBuffers() override {}

private:
    // Looks up the name in the program that is current for the whole process, since
    // GetCurrentProgram is static. Returns null when no program is current or the name is not
    // declared.
    static const TContextShaderVariable* Variable(const std::string& AName) {
        TShaderProgram* program = GetCurrentProgram();
        return program != nullptr ? program->FindVariable(AName) : nullptr;
    }
};

// Each test gets log capture, registered GL classes, a 32x16 render-target texture and a test
// context built on that texture.
class ContextCore : public GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        Log = std::make_unique<TLogCapture>();
        RegisterAllOpenGLClasses();
        Texture = TQuillonTexture::Create();
        // The 32x16 size is what the scene bracket test expects as the viewport inside a scene.
        Texture->SetSize(32, 16);
        Texture->SetStyle({TTextureStyle::RenderTarget});
        Texture->InitializeTexture();
        Context = TTestContext::Make(Texture.get());
        // The result is discarded.
        TQuillonContext::HasAnyErrors();
    }
    // The context goes before the texture it was built from. The program cache is static and
    // shared between contexts, so it is cleared here; otherwise programs would outlive the test
    // that made them.
    void TearDown() override {
        Context.reset();
        Texture.reset();
        TQuillonContext::ClearProgramCache();
        UnregisterAllOpenGLClasses();
        Log.reset();
    }

    // Wraps one GLSL source in a shader named "test". AVariables lists the uniforms the engine may
    // set, which Variable() later finds by name.
    std::unique_ptr<TContextShader> Shader(TContextShaderKind AKind, const char* ACode,
                                           std::vector<TContextShaderVariable> AVariables = {}) {
        return std::make_unique<TContextShader>(
            "test", AKind,
            std::vector{TContextShaderSource::Create(TContextShaderArch::GLSL, ACode, std::move(AVariables))});
    }

    std::unique_ptr<TLogCapture> Log;
    std::unique_ptr<TQuillonTexture> Texture;
    std::unique_ptr<TTestContext> Context;
};

// Minimal GLSL 4.30 shaders that compile and link. kPixel declares no uniforms, so every upload
// against it is recorded but not sent.
constexpr const char* kVertex = "#version 430\nvoid main() { gl_Position = vec4(0.0); }\n";
constexpr const char* kPixel = "#version 430\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n";

// ---------------------------------------------------------------------------------------------------------------
// Lights

TEST(ShaderLightRecord, DescriptionConvertsBothWays) {
    // A spot light with a distinct value in each field, so each conversion step can be checked.
    TLightDescription light;
    light.Enabled = true;
    light.Color = 0xFF336699;
    light.LightType = TLightType::Spot;
    light.SpotCutOff = 60;
    light.SpotExponent = 4;
    light.Position = {1, 2, 3};
    light.Direction = {0, 0, -1};

    // Spot maps to type 2, and position and direction gain a fourth component of 1. The 60-degree
    // cutoff becomes its cosine, 0.5. Ambient, specular, scattering, attenuation and intensity
    // come out as fixed defaults.
    const TQuillonShaderLight record = TQuillonContext::LightToShaderLight(light);
    EXPECT_EQ(record.LightType, 2);
    EXPECT_EQ(record.Position, (TVector3D{1, 2, 3, 1}));
    EXPECT_EQ(record.Direction, (TVector3D{0, 0, -1, 1}));
    EXPECT_EQ(record.Diffuse, TAlphaColorF::Create(0xFF336699));
    EXPECT_EQ(record.Ambient, (TAlphaColorF{0, 0, 0, 1}));
    EXPECT_EQ(record.Specular, (TAlphaColorF{1, 1, 1, 1}));
    EXPECT_EQ(record.Scattering, (TVector3D{0.1f, 0.0034f, 1.0f, 0.84f}));
    EXPECT_NEAR(record.SpotCosCutoff, 0.5f, 1e-6);
    EXPECT_EQ(record.ConstantAttenuation, 1);
    EXPECT_EQ(record.Intensity, 1);
    EXPECT_EQ(record.Enabled, 1);

    // Converting back keeps colour, position and cutoff, and takes the Enabled flag and the type
    // from the record: 0x101 has low byte 1, which gives Point.
    TQuillonShaderLight other = record;
    other.LightType = 0x101;  // only the low byte names the type
    other.Enabled = 0;
    const TLightDescription back = TQuillonContext::ShaderLightToLight(other);
    EXPECT_EQ(back.LightType, TLightType::Point);
    EXPECT_FALSE(back.Enabled);
    EXPECT_EQ(back.Color, 0xFF336699u);
    EXPECT_EQ(back.Position, light.Position);
    EXPECT_EQ(back.SpotCutOff, 60);
}

TEST(ShaderLightRecord, FieldTableMatchesTheRecordLayout) {
    // The record is 144 bytes. The last field, Enabled, sits at offset 140, so it fills the final
    // 4 bytes (140 + 4 = 144).
    const TShaderStructType& type = ShaderLightStructType();
    EXPECT_EQ(type.Size, 144u);
    // Every field lies inside the record, in increasing offsets, with the std140 positions of the vec4 members.
    size_t previous = 0;
    // Offsets must never decrease, and each field must end within the record.
    for (const TShaderStructField& field : type.Fields) {
        EXPECT_GE(field.Offset, previous) << field.Name;
        EXPECT_LE(field.Offset + field.Size, 144u) << field.Name;
        previous = field.Offset;
    }
    EXPECT_EQ(type.Fields.front().Name, "LightType");
    EXPECT_EQ(type.Fields.back().Name, "Enabled");
    EXPECT_EQ(type.Fields.back().Offset, 140u);
}

TEST_F(ContextCore, AddAndRemoveLightKeepBothListsInStep) {
    // Lights are added as a description, a full shader record, then another description. The
    // returned indices are the positions 0, 1 and 2.
    TLightDescription a;
    a.Color = 0xFFFF0000;
    TQuillonShaderLight b = TQuillonContext::LightToShaderLight(a);
    b.Diffuse = {0, 1, 0, 1};
    b.Intensity = 7;  // a full shader record keeps what the description cannot carry
    TLightDescription c;
    c.Color = 0xFF0000FF;

    EXPECT_EQ(Context->AddLight(a), 0);
    EXPECT_EQ(Context->AddLight(b), 1);
    EXPECT_EQ(Context->AddLight(c), 2);
    // Removing the middle light must shift the third light to index 1 in both lists.
    Context->RemoveLight(1);

    ASSERT_EQ(Context->GetLights().size(), 2u);
    ASSERT_EQ(Context->GetShaderLights().size(), 2u);
    // Pairs each shader record with its description by index, through the diffuse colour.
    for (size_t i = 0; i < 2; ++i)
        EXPECT_EQ(Context->GetShaderLights()[i].Diffuse.ToAlphaColor(), Context->GetLights()[i].Color) << i;
    EXPECT_EQ(Context->GetLights()[1].Color, 0xFF0000FFu);

    // -1 and 2 (equal to the size) are out of range. They throw, and the lists stay at two
    // entries.
    for (int bad : {-1, 2}) EXPECT_THROW(Context->RemoveLight(bad), EArgumentOutOfRangeException) << bad;
    EXPECT_EQ(Context->GetLights().size(), 2u);
    Context->ClearLights();
    EXPECT_TRUE(Context->GetLights().empty());
    EXPECT_TRUE(Context->GetShaderLights().empty());
}

// ---------------------------------------------------------------------------------------------------------------
// Programs and shader variables

TEST_F(ContextCore, ProgramCacheReusesTheProgramOfAShaderPair) {
    // Neither shader has been built yet.
    auto vs = Shader(TContextShaderKind::VertexShader, kVertex);
    auto ps = Shader(TContextShaderKind::PixelShader, kPixel);
    EXPECT_EQ(Context->GetOrCreateProgram(vs.get(), nullptr, nullptr, nullptr, ps.get()), nullptr)
        << "shaders without handles make no program";

    // SetShaders builds both shaders through DoInitializeShader, links them, and makes the program
    // current.
    Context->SetShaders(vs.get(), nullptr, nullptr, nullptr, ps.get());
    TShaderProgram* first = TQuillonContext::GetCurrentProgram();
    ASSERT_NE(first, nullptr);
    EXPECT_NE(vs->GetHandle(), 0u);

    // A second context shares the cache.
    auto other = TTestContext::Make(Texture.get());
    // The cache is keyed by the shader pair and shared across contexts, so the second context gets
    // the same program and the count stays at 1.
    EXPECT_EQ(other->GetOrCreateProgram(vs.get(), nullptr, nullptr, nullptr, ps.get()), first);
    EXPECT_EQ(TQuillonContext::ProgramCacheCount(), 1);

    // A missing pixel shader changes nothing.
    Context->SetShaders(vs.get(), nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(TQuillonContext::GetCurrentProgram(), first);

    // Removal goes by the vertex and pixel pair. It empties the cache and also clears the current
    // program.
    TQuillonContext::RemoveProgram(vs.get(), ps.get());
    EXPECT_EQ(TQuillonContext::ProgramCacheCount(), 0);
    EXPECT_EQ(TQuillonContext::GetCurrentProgram(), nullptr) << "a removed program is no longer current";
}

TEST_F(ContextCore, ArrayOfStructReadsBackFromALinkedProgram) {
    // C++ layout of the record. The type table below locates each field by offsetof, and the
    // engine reads the values from the records array through those offsets. Flag is a one-byte
    // bool but is uploaded as an integer uniform.
    struct TRecord {
        int32_t Kind;
        bool Flag;
        float Value;
        TVector3D Position;
        TAlphaColorF Color;
    };
    const TShaderStructType type{"TRecord",
                                 sizeof(TRecord),
                                 {{"Kind", TShaderFieldType::Integer, offsetof(TRecord, Kind), 4, nullptr, 0},
                                  {"Flag", TShaderFieldType::Boolean, offsetof(TRecord, Flag), 1, nullptr, 0},
                                  {"Value", TShaderFieldType::Float, offsetof(TRecord, Value), 4, nullptr, 0},
                                  {"Position", TShaderFieldType::Vector3D, offsetof(TRecord, Position), 16},
                                  {"Color", TShaderFieldType::AlphaColorF, offsetof(TRecord, Color), 16}}};
    // main reads every uniform, so the linker keeps them all active. GL may drop unused uniforms,
    // and glGetUniformLocation would then return -1 for the readback.
    const char* pixel =
        "#version 430\n"
        "struct R { int _Kind; int _Flag; float _Value; vec4 _Position; vec4 _Color; };\n"
        "uniform R _base[2];\n"
        "out vec4 c;\n"
        "void main() { c = _base[0]._Position + _base[1]._Color + vec4(_base[0]._Kind + _base[1]._Flag) * "
        "_base[1]._Value; }\n";
    // Declared names carry no underscore, for example "base[1].Color". Kind and Flag go through
    // DoSetShaderVariableInt, Value through the Float path, and Position and Color through the
    // vec4 path.
    std::vector<TContextShaderVariable> variables;
    for (int i = 0; i < 2; ++i) {
        const std::string prefix = "base[" + std::to_string(i) + "].";
        variables.push_back(TContextShaderVariable::Create(prefix + "Kind", TContextShaderVariableKind::Integer, 0, 1));
        variables.push_back(TContextShaderVariable::Create(prefix + "Flag", TContextShaderVariableKind::Integer, 0, 1));
        variables.push_back(TContextShaderVariable::Create(prefix + "Value", TContextShaderVariableKind::Float, 0, 1));
        variables.push_back(
            TContextShaderVariable::Create(prefix + "Position", TContextShaderVariableKind::Vector, 0, 1));
        variables.push_back(TContextShaderVariable::Create(prefix + "Color", TContextShaderVariableKind::Vector, 0, 1));
    }
    auto vs = Shader(TContextShaderKind::VertexShader, kVertex);
    auto ps = Shader(TContextShaderKind::PixelShader, pixel, variables);
    Context->SetShaders(vs.get(), nullptr, nullptr, nullptr, ps.get());
    ASSERT_NE(TQuillonContext::GetCurrentProgram(), nullptr);
    // The raw GL program name, used to read the uniforms back directly.
    const GLuint program = GLuint(TQuillonContext::GetCurrentProgram()->GetProg());

    const TRecord records[2] = {{7, false, 0.5f, {1, 2, 3, 4}, {0, 0, 0, 0}},
                                {-3, true, 2.5f, {0, 0, 0, 0}, {0.25f, 0.5f, 0.75f, 1}}};
    // Two records with five fields each give 10 uploads, ordered record by record and then field
    // by field: the first is base[0].Kind and the last is base[1].Color.
    Context->SetShaderVariableArrayOfStruct("base", &type, 2, records);
    ASSERT_EQ(Context->Uploads.size(), 10u);
    EXPECT_EQ(Context->Uploads[0], "base[0].Kind");
    EXPECT_EQ(Context->Uploads[9], "base[1].Color");

    // The program names each declared variable in GLSL with a leading underscore on every part.
    auto readInt = [&](const char* AName) {
        // Each lookup goes by the underscored GLSL name, since those are the names the linked
        // program holds.
        GLint value = 0;
        glGetUniformiv(program, glGetUniformLocation(program, AName), &value);
        return value;
    };
    auto readVec = [&](const char* AName) {
        // glGetUniformfv writes four floats starting at X.
        TVector3D value;
        glGetUniformfv(program, glGetUniformLocation(program, AName), &value.X);
        return value;
    };
    EXPECT_EQ(readInt("_base[0]._Kind"), 7);
    EXPECT_EQ(readInt("_base[1]._Kind"), -3);
    // A bool false arrives as 0 and true as 1.
    EXPECT_EQ(readInt("_base[0]._Flag"), 0);
    EXPECT_EQ(readInt("_base[1]._Flag"), 1);
    GLfloat value = 0;
    glGetUniformfv(program, glGetUniformLocation(program, "_base[1]._Value"), &value);
    // An exact comparison works here because 2.5 is representable as a float.
    EXPECT_EQ(value, 2.5f);
    EXPECT_EQ(readVec("_base[0]._Position"), (TVector3D{1, 2, 3, 4}));
    EXPECT_EQ(readVec("_base[1]._Color"), (TVector3D{0.25f, 0.5f, 0.75f, 1}));
}

TEST_F(ContextCore, ArrayOfStructRejectsTypesItCannotUpload) {
    // A linked program is made current first, so the errors checked below come from the type
    // description and not from a missing program.
    auto vs = Shader(TContextShaderKind::VertexShader, kVertex);
    auto ps = Shader(TContextShaderKind::PixelShader, kPixel);
    Context->SetShaders(vs.get(), nullptr, nullptr, nullptr, ps.get());
    ASSERT_NE(TQuillonContext::GetCurrentProgram(), nullptr);

    struct TWithQuaternion {
        float A;
        TQuaternion3D Q;
    } data[1]{};
    // A non-null type that has no fields.
    const TShaderStructType empty{"TEmpty", 4, {}};
    // A field marked Unsupported is reported under its element-qualified name, base[0].field.
    const TShaderStructType quaternion{"TWithQuaternion",
                                       sizeof(TWithQuaternion),
                                       {{"A", TShaderFieldType::Float, 0, 4},
                                        {"field", TShaderFieldType::Unsupported, offsetof(TWithQuaternion, Q), 16}}};
    struct Case {
        const TShaderStructType* Type;
        const char* Message;
    };
    // Each case must throw EContext3DException with exactly this message. Reaching ADD_FAILURE
    // means nothing was thrown.
    for (const Case& c :
         {Case{nullptr, "TQuillonContext.DoSetShaderVariableArrayOfStruct - structure type not found by RTTI!"},
          Case{&empty, "TQuillonContext.DoSetShaderVariableArrayOfStruct - structure fields missing"},
          Case{&quaternion, "structure field \"base[0].field\" - type not supported in shader language!"}}) {
        try {
            Context->SetShaderVariableArrayOfStruct("base", c.Type, 1, data);
            ADD_FAILURE() << "no error for " << c.Message;
        } catch (const EContext3DException& e) {
            EXPECT_STREQ(e.what(), c.Message);
        }
    }

    // A count of 0 uploads nothing and raises nothing, whatever the type.
    Context->Uploads.clear();
    // A count of 0 returns before the type is examined, so even a null type passes.
    EXPECT_NO_THROW(Context->SetShaderVariableArrayOfStruct("base", nullptr, 0, data));
    EXPECT_TRUE(Context->Uploads.empty());
}

TEST_F(ContextCore, ParseTextureIndexReadsOnlyTextureAndDigits) {
    // Only lower-case "texture" followed by nothing but digits yields a number. A bare prefix,
    // trailing letters, wrong case, a different prefix, or a digit run too large for an int all
    // give 0.
    struct Case {
        const char* Name;
        int Index;
    };
    for (const Case& c : {Case{"texture3", 3}, Case{"texture12", 12}, Case{"texture", 0}, Case{"texture2a", 0},
                          Case{"Texture3", 0}, Case{"normal1", 0}, Case{"texture99999999999999", 0}})
        EXPECT_EQ(TQuillonContext::ParseTextureIndex(c.Name), c.Index) << c.Name;
}

// ---------------------------------------------------------------------------------------------------------------
// Scene bracket

bool CanvasLockFreeForOtherThreads() {
    // The check runs on a separate thread because the test thread may be the holder. The question
    // is whether other threads would be blocked, and .get() waits for that answer.
    return std::async(std::launch::async,
                      [] {
                          if (!GlobalCanvasLock().try_lock()) return false;
                          GlobalCanvasLock().unlock();
                          return true;
                      })
        .get();
}

TEST_F(ContextCore, SceneBracketRendersIntoTheDefaultBufferAtTextureSize) {
    // An odd viewport is set so the test can see that the end of the scene restores it.
    glViewport(1, 2, 3, 4);
    // Begin sets the viewport to the texture size, binds the default framebuffer, makes the
    // texture current and takes the canvas lock.
    ASSERT_TRUE(Context->BeginSceneRendering());
    EXPECT_EQ(Context->GetContextSize(), (TQuillonContextSize{0, 0, 32, 16}));
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(GLuint(bound), Context->GetDefaultFrameBuf()->GetHandle());
    EXPECT_EQ(Context->GetCurrentlyBoundBuffer(), Context->GetDefaultFrameBuf());
    EXPECT_EQ(Context->GetCurrentTexture(), Texture.get());
    EXPECT_FALSE(CanvasLockFreeForOtherThreads());

    // Nested brackets only count.
    ASSERT_TRUE(Context->BeginSceneRendering());
    EXPECT_EQ(Context->GetBeginSceneCount(), 2);
    Context->EndSceneRendering();
    EXPECT_EQ(Context->GetCurrentlyBoundBuffer(), Context->GetDefaultFrameBuf());

    // The final end restores the saved viewport, empties the FBO stack, rebinds framebuffer 0 and
    // releases the lock.
    Context->EndSceneRendering();
    EXPECT_EQ(Context->GetBeginSceneCount(), 0);
    EXPECT_EQ(Context->GetContextSize(), (TQuillonContextSize{1, 2, 3, 4}));
    EXPECT_EQ(Context->FBOStackCount(), 0);
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
    EXPECT_TRUE(CanvasLockFreeForOtherThreads());
}

TEST_F(ContextCore, AnUnmatchedEndReleasesNothingItDoesNotHold) {
    // An end with no begin leaves both counts at 0 rather than going negative.
    Context->EndSceneRendering();
    EXPECT_EQ(Context->GetCanvasLockCount(), 0);
    EXPECT_EQ(Context->GetBeginSceneCount(), 0);

    // Another context's open scene keeps its lock through this context's stray end.
    auto other = TTestContext::Make(Texture.get());
    ASSERT_TRUE(other->BeginSceneRendering());
    Context->EndSceneRendering();
    EXPECT_FALSE(CanvasLockFreeForOtherThreads());
    other->EndSceneRendering();
    EXPECT_TRUE(CanvasLockFreeForOtherThreads());
}

TEST_F(ContextCore, AFailedBeginReleasesTheLock) {
    // A context whose CanBeginScene refuses, so BeginSceneRendering must undo what it had already
    // taken.
    struct TRefusing : TTestContext {
        bool CanBeginScene() override { return false; }
    } refusing;
    refusing.CreateFromTexture(Texture.get(), TMultisample::None, false);
    EXPECT_FALSE(refusing.BeginSceneRendering());
    EXPECT_EQ(refusing.GetCanvasLockCount(), 0);
    EXPECT_EQ(refusing.GetBeginSceneCount(), 0);
    EXPECT_TRUE(CanvasLockFreeForOtherThreads());
}

// ---------------------------------------------------------------------------------------------------------------
// States, planes, blending

TEST_F(ContextCore, SetContextStatesRecordsEachStateButAppliesTheSetOnce) {
    using enum TContextState;
    // Outside a batch, a single state is recorded once.
    Context->SetContextState(csZTestOn);
    ASSERT_EQ(Context->SingleStates.size(), 1u);
    Context->SingleStates.clear();

    // The four states arrive as one set. Single-state calls made during the batch are filtered
    // out, and the batch counter returns to 0 afterwards.
    Context->SetContextStates({csZTestOff, csZWriteOff, csAlphaBlendOn, csBackFace});
    EXPECT_TRUE(Context->SingleStates.empty()) << "single changes are held back during a batch";
    ASSERT_EQ(Context->StateSets.size(), 1u);
    EXPECT_EQ(Context->StateSets[0], (TContextStates{csZTestOff, csZWriteOff, csAlphaBlendOn, csBackFace}));
    // csZTestOff from the batch has replaced the csZTestOn set earlier.
    const TContextStates current = Context->GetCurrentStates();
    EXPECT_TRUE(current.Contains(csZTestOff));
    EXPECT_FALSE(current.Contains(csZTestOn)) << "the recorded state replaces its partner";
    EXPECT_EQ(Context->GetMultipleSetContextState(), 0);
}

TEST_F(ContextCore, ClipPlaneIndicesAreClamped) {
    // Indices are clamped to [0, 7]: -3 goes to slot 0 and 12 goes to slot 7. Each plane carries
    // its index in the last component, so every case stores a distinct plane. Deactivation resets
    // the slot to a default TClipPlaneF.
    struct Case {
        int Index;
        int Slot;
    };
    for (const Case& c : {Case{-3, 0}, Case{0, 0}, Case{5, 5}, Case{7, 7}, Case{12, 7}}) {
        const TPlaneF plane{1, 0, 0, float(c.Index)};
        Context->ActivateClipPlane(c.Index, plane);
        EXPECT_TRUE(Context->IsClippingPlaneActive(c.Slot)) << c.Index;
        EXPECT_EQ(Context->GetClippingPlane(c.Slot)->Plane, plane) << c.Index;
        Context->DeactivateClipPlane(c.Index);
        EXPECT_EQ(*Context->GetClippingPlane(c.Slot), TClipPlaneF{}) << c.Index;
    }
}

TEST_F(ContextCore, BlendTableStartsWithTheDefaultBlendingAndAnswersResetOutOfRange) {
    // BlendBufferCount is static and shared, so it is set to 8 for this test and restored by hand
    // at the end.
    const int saved = TQuillonContext::BlendBufferCount;
    TQuillonContext::BlendBufferCount = 8;
    // A new context has the default blending in slot 0 and value-initialised settings in every
    // other slot.
    const TBlendSettings first = Context->GetBlendings();
    EXPECT_EQ(first[0], TBlendSetting::DefaultBlending());
    for (size_t i = 1; i < first.size(); ++i) EXPECT_EQ(first[i], TBlendSetting{}) << i;

    // Every slot is set to ResetSetting(true). Index 7 is the last valid one when the count is 8.
    // Indices 8, 31, -1 and 40 answer ResetSetting(false) instead of reading the table.
    TBlendSettings settings{};
    for (auto& s : settings) s = TBlendSetting::ResetSetting(true);
    Context->SetBlendings(settings);
    EXPECT_EQ(Context->GetBlendingByIndex(7), TBlendSetting::ResetSetting(true));
    for (int index : {8, 31, -1, 40})
        EXPECT_EQ(Context->GetBlendingByIndex(index), TBlendSetting::ResetSetting(false)) << index;
    TQuillonContext::BlendBufferCount = saved;
}

TEST_F(ContextCore, FrustumKeepsTheBoxAroundIt) {
    // The boundary stored with the frustum must equal the frustum's own bounding box and must be
    // non-empty.
    const TQuillonFrustum frustum = TQuillonFrustum::Create(45, 2, 1, 10, {0, 0, 0}, {0, 0, -1}, {0, -1, 0}, {1, 0, 0});
    Context->SetFrustum(frustum);
    EXPECT_EQ(Context->GetFrustumBoundary(), frustum.ToBoundingBox());
    EXPECT_FALSE(Context->GetFrustumBoundary().IsEmpty());
}

// ---------------------------------------------------------------------------------------------------------------
// Render passes

struct TFakeController : IRenderPassController {
    bool Enabled = true;
    int Iterations = 1;
    bool Skip = false;
    int Frames = 0;
    int Begins = 0, Ends = 0;
    TRenderPassRenderingProc Proc = TRenderPassRenderingProc::DefaultRendering;

    bool GetEnabled() const override { return Enabled; }
    bool IsPrimitivesKindSupported(TQuillonPrimitivesKind) const override { return true; }
    int GetIterations() const override { return Iterations; }
    TMaterial* GetPassMaterial() const override { return nullptr; }
    TRenderPassRenderingProc GetRenderProc() const override { return Proc; }
    TRenderPassMethod GetMethod() const override { return TRenderPassMethod::RenderListToFBO; }
    TTexture* GetOutputTexture() const override { return nullptr; }
    void RenderToContext(TContext3D&, TTexture*, const TPointF&, const TRectF&) override {}
    void IncFrameCount() override { ++Frames; }
    // Skip stays set until ResetSkippedRendering clears it, so a skipped run is followed by a
    // rendering run.
    bool GetRenderingSkipped() const override { return Skip; }
    void ResetSkippedRendering() override { Skip = false; }
    void BeginRenderPassRendering() override { ++Begins; }
    void EndRenderPassRendering() override { ++Ends; }
    // Always succeeds with 8x4.
    bool ComputeRenderingSize(TContext3D*, int& AWidth, int& AHeight) override {
        AWidth = 8;
        AHeight = 4;
        return true;
    }
};

class RenderPasses : public ContextCore {
protected:
    // The pass is owned by the context's pass list after Add, while the controller is held only by
    // pointer and must outlive it. The handlers log "begin/end id iteration". The begin handler
    // also checks that the pass is current and that the viewport has the controller's size.
    TRenderPass* AddPass(const std::string& AId, TFakeController& AController, TRenderPassType AType) {
        auto pass = std::make_unique<TRenderPass>(Context.get(), &AController);
        pass->SetType(AType);
        pass->OnBeginRendering = [this](TContext3D*, int ACount, TRenderPass* APass) {
            Steps.push_back("begin " + APass->GetId() + " " + std::to_string(ACount));
            EXPECT_EQ(Context->GetCurrentRenderPass(), APass);
            EXPECT_EQ(Context->GetContextSize(), (TQuillonContextSize{0, 0, 8, 4}));
        };
        pass->OnEndRendering = [this](TContext3D*, int ACount, TRenderPass* APass) {
            Steps.push_back("end " + APass->GetId() + " " + std::to_string(ACount));
        };
        return Context->GetPasses()->Add(AId, std::move(pass));
    }

    std::vector<std::string> Steps;
    // The first argument is null. The default proc logs "default" and the list proc logs "list",
    // so Steps shows which proc each iteration used.
    TRenderContext Frame{nullptr, [this](TRenderContext*) { Steps.push_back("default"); },
                         [this](TRenderContext*) { Steps.push_back("list"); }};
};

TEST_F(RenderPasses, IterationsRunInsideOneSceneAndZeroRunsOnce) {
    // Zero iterations still renders once, as iteration 0. Three iterations render 0 to 2 inside a
    // single controller begin and end. Each run restores the 5x6 viewport, so two runs give 2
    // begins and 2 ends.
    TFakeController controller;
    TRenderPass* pass = AddPass("p", controller, TRenderPassType::Pre);
    glViewport(0, 0, 5, 6);

    struct Case {
        int Iterations;
        TRenderPassRenderingProc Proc;
        std::vector<std::string> Log;
    };
    for (const Case& c :
         {Case{0, TRenderPassRenderingProc::DefaultRendering, {"begin p 0", "default", "end p 0"}},
          Case{3,
               TRenderPassRenderingProc::ListRendering,
               {"begin p 0", "list", "end p 0", "begin p 1", "list", "end p 1", "begin p 2", "list", "end p 2"}}}) {
        Steps.clear();
        controller.Iterations = c.Iterations;
        controller.Proc = c.Proc;
        Context->ExecuteRenderPass(pass, &Frame);
        EXPECT_EQ(Steps, c.Log) << c.Iterations;
        EXPECT_EQ(Context->GetCurrentRenderPass(), nullptr);
        EXPECT_EQ(Context->GetContextSize(), (TQuillonContextSize{0, 0, 5, 6})) << "viewport restored";
    }
    EXPECT_EQ(controller.Begins, 2);
    EXPECT_EQ(controller.Ends, 2);
}

TEST_F(RenderPasses, SkippedAndDisabledPassesDoNotRender) {
    // "off" is disabled, which keeps it out of the pre-processing list.
    TFakeController pre, post, off;
    AddPass("pre", pre, TRenderPassType::Pre);
    AddPass("post", post, TRenderPassType::Post);
    AddPass("off", off, TRenderPassType::Pre);
    off.Enabled = false;

    ASSERT_EQ(Context->GetPasses()->GetPreProcessingPasses().size(), 1u);
    // A skipped run draws nothing and calls no end, but still counts a frame and clears the skip.
    // The next PreProcessing call therefore renders. A null frame makes PreProcessing return
    // false.
    pre.Skip = true;
    EXPECT_TRUE(Context->PreProcessing(&Frame));
    EXPECT_TRUE(Steps.empty());
    EXPECT_EQ(pre.Frames, 1) << "a skipped run is still counted";
    EXPECT_EQ(pre.Ends, 0) << "no end for a scene that never began";

    EXPECT_TRUE(Context->PreProcessing(&Frame));
    EXPECT_EQ(Steps, (std::vector<std::string>{"begin pre 0", "default", "end pre 0"}));
    Steps.clear();
    EXPECT_TRUE(Context->PostProcessing(&Frame));
    EXPECT_EQ(Steps, (std::vector<std::string>{"begin post 0", "default", "end post 0"}));
    EXPECT_EQ(off.Frames, 0);
    EXPECT_FALSE(Context->PreProcessing(nullptr));
}

TEST_F(RenderPasses, RemovingAPassDropsEveryLinkToIt) {
    // Adding the same pass twice keeps one entry. After BeginRenderPass, removing the pass from
    // the list must also clear the intermediate list, the current pass and the render pass stack.
    TFakeController controller;
    TRenderPass* pass = AddPass("i", controller, TRenderPassType::Intermediate);
    Context->AddIntermediatePass(pass);
    Context->AddIntermediatePass(pass);
    EXPECT_EQ(Context->GetIntermediatePasses().size(), 1u);
    Context->BeginRenderPass(pass);

    Context->GetPasses()->Remove("i");
    EXPECT_TRUE(Context->GetIntermediatePasses().empty());
    EXPECT_EQ(Context->GetCurrentRenderPass(), nullptr);
    EXPECT_EQ(Context->RenderPassStackCount(), 0);
    EXPECT_EQ(Context->GetPasses()->Count(), 0);
}

TEST_F(RenderPasses, APassFailingInsideItsSceneStillEndsIt) {
    TFakeController controller;
    TRenderPass* pass = AddPass("p", controller, TRenderPassType::Pre);
    // The exception propagates out of ExecuteRenderPass, but the pass is still ended: one
    // controller end, an empty stack, and the pass out of its scene.
    Frame.DefaultRenderingProc = [](TRenderContext*) { throw Exception("draw failed"); };
    EXPECT_THROW(Context->ExecuteRenderPass(pass, &Frame), Exception);
    EXPECT_EQ(controller.Ends, 1);
    EXPECT_EQ(Context->RenderPassStackCount(), 0);
    EXPECT_FALSE(pass->InScene());
}

}  // namespace
