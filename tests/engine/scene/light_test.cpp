/*
 * Tests TQuillonLight: its defaults and the ranges its setters keep, the gizmo it draws at design
 * time, and the record it hands the shader. Further tests cover loading from a light definition,
 * where its own definition lives, and its registration with the viewport that contains it. The
 * last fixture links the demonstration's vertex and fragment programs and draws one pixel lit by a
 * spot light. That checks the cone the record describes against real GL output.
 */
#include "engine/scene/light.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include "engine/material/material_default.h"
#include "engine/material/material_test_helpers.h"
#include "engine/scene/mesh.h"
#include "support/draw_recording_context.h"
#include "support/fake_viewport.h"
#include "support/gl_test.h"

namespace {

TQuillonLight* MakeLight(TComponent* AOwner) {
    return CreateComponent<TQuillonLight>(AOwner);
}

}  // namespace

// Defaults come first, then a table of setter and getter pairs, each checking what value the light
// keeps for one input.
TEST(QuillonLight, DefaultsAndClamps) {
    std::unique_ptr<TQuillonLight> light(MakeLight(nullptr));
    EXPECT_EQ(light->GetAmbient(), (TAlphaColorF{0, 0, 0, 1}));
    EXPECT_EQ(light->GetSpecular(), (TAlphaColorF{1, 1, 1, 1}));
    EXPECT_EQ(light->GetIntensity(), 1);
    EXPECT_EQ(light->GetConstantAttenuation(), 1);
    EXPECT_EQ(light->GetLinearAttenuation(), 0);
    EXPECT_EQ(light->GetQuadraticAttenuation(), 0);
    EXPECT_FLOAT_EQ(light->GetScatteringIntensity(), 0.1f);
    EXPECT_FLOAT_EQ(light->GetScatteringExposure(), 0.0034f);
    EXPECT_FLOAT_EQ(light->GetScatteringDecay(), 1.0f);
    EXPECT_FLOAT_EQ(light->GetScatteringDensity(), 0.84f);
    ASSERT_NE(light->GetDef(), nullptr);

    struct Case {
        const char* Name;
        std::function<void(TQuillonLight&, float)> Set;
        std::function<float(const TQuillonLight&)> Get;
        float Value, Expected;
    };
    const auto intensity = [](TQuillonLight& L, float V) { L.SetIntensity(V); };
    const auto readIntensity = [](const TQuillonLight& L) { return L.GetIntensity(); };
    // Binds a scattering index into a setter and a getter, so one table row covers one of the
    // scattering values.
    const auto scattering = [](int I) {
        return std::pair{[I](TQuillonLight& L, float V) { L.SetScattering(I, V); },
                         [I](const TQuillonLight& L) { return L.GetScattering(I); }};
    };
    // Rows run in order on one light. Intensity is kept within 0..10 and NaN becomes 0. The
    // scattering limits tried are 10, 1 and 2 from above and 0 from below, index 7 is ignored and
    // reads 0, and the quadratic attenuation keeps 250 as given.
    const Case cases[] = {
        {"intensity above", intensity, readIntensity, 25, 10},
        {"intensity below", intensity, readIntensity, -1, 0},
        {"intensity NaN", intensity, readIntensity, NAN, 0},
        {"scattering intensity", scattering(0).first, scattering(0).second, 11, 10},
        {"exposure", scattering(1).first, scattering(1).second, 3, 1},
        {"decay", scattering(2).first, scattering(2).second, 5, 2},
        {"density", scattering(3).first, scattering(3).second, -2, 0},
        {"other index ignored", scattering(7).first, scattering(7).second, 5, 0},
        {"attenuation unchanged", [](TQuillonLight& L, float V) { L.SetQuadraticAttenuation(V); },
         [](const TQuillonLight& L) { return L.GetQuadraticAttenuation(); }, 250, 250},
    };
    for (const Case& c : cases) {
        c.Set(*light, c.Value);
        EXPECT_EQ(c.Get(*light), c.Expected) << c.Name;
    }
}

TEST(QuillonLight, ShowsItsGizmoOnlyAtDesignTimeIntoAValidContext) {
    constexpr TAlphaColor kGizmo = 0xFFFFCC00;
    std::unique_ptr<TQuillonLight> light(MakeLight(nullptr));
    light->SetPosition({3, 0, 0});
    struct Case {
        const char* Name;
        bool Designing, Valid;
        TLightType Type;
        size_t Draws;  // the box, and the direction line of a light that shines one way
    };
    const Case cases[] = {
        {"run time", false, true, ltDirectional, 0},
        {"invalid context", true, false, ltDirectional, 0},
        {"directional", true, true, ltDirectional, 2},
        {"spot", true, true, ltSpot, 2},
        {"point", true, true, ltPoint, 1},
    };
    // Each case reuses the light but records into a fresh context. Drawing happens only when
    // designing into a valid context, and every draw uses kGizmo.
    for (const Case& c : cases) {
        light->SetDesigning(c.Designing);
        light->SetLightType(c.Type);
        TDrawRecordingContext context;
        context.IsValid = c.Valid;
        light->RenderInternal(context);
        EXPECT_EQ(context.Draws.size(), c.Draws) << c.Name;
        EXPECT_EQ(context.DrawsIn(kGizmo).size(), c.Draws) << c.Name;
        if (c.Draws == 0) continue;
        // The box sits around the light.
        const TRecordedDraw& box = context.Draws[0];
        ASSERT_EQ(box.Points.size(), 8u);
        EXPECT_EQ(box.Centre(), (TPoint3D{3, 0, 0})) << c.Name;
    }
}

// The record carries the absolute position, (1,0,0) + (0,2,3) = (1,2,3) with w 1, and codes a spot
// light as 2.
TEST(QuillonLight, ShaderRecordCarriesTheWholeLight) {
    TDummy parent(nullptr);
    parent.SetPosition({1, 0, 0});
    TQuillonLight* light = MakeLight(nullptr);
    light->SetParent(&parent);
    light->SetPosition({0, 2, 3});
    light->SetLightType(ltSpot);
    light->SetColor(0xFF336699);
    light->SetAmbient({0.1f, 0.2f, 0.3f, 1});
    light->SetIntensity(2);
    light->SetLinearAttenuation(0.5f);
    light->SetScatteringDecay(1.5f);

    TQuillonShaderLight record = light->GetLightDescriptionEx();
    EXPECT_EQ(record.LightType, 2);
    EXPECT_EQ(record.Position, (TVector3D{1, 2, 3, 1}));
    EXPECT_EQ(record.Direction, (TVector3D{0, 0, 1, 1}));  // w stays 1 for a spot light too
    EXPECT_EQ(record.Diffuse, TAlphaColorF::Create(0xFF336699));
    EXPECT_EQ(record.Ambient, (TAlphaColorF{0.1f, 0.2f, 0.3f, 1}));
    // The default cut-off of 60 degrees gives the cosine 0.5, and the exponent, not set here,
    // defaults to 4.
    EXPECT_FLOAT_EQ(record.SpotCutoff, 60);
    EXPECT_FLOAT_EQ(record.SpotCosCutoff, 0.5f);
    EXPECT_FLOAT_EQ(record.SpotExponent, 4);
    EXPECT_EQ(record.Intensity, 2);
    EXPECT_EQ(record.ConstantAttenuation, 1);
    EXPECT_EQ(record.LinearAttenuation, 0.5f);
    // The decay is the third scattering component, Z.
    EXPECT_FLOAT_EQ(record.Scattering.Z, 1.5f);
    EXPECT_EQ(record.Enabled, 1);

    // Disabling shows in the next record as Enabled 0.
    light->SetEnabled(false);
    EXPECT_EQ(light->GetLightDescriptionEx().Enabled, 0);
}

TEST(QuillonLight, LoadingGoesThroughTheSetters) {
    struct Case {
        TPoint3D Direction;
    };
    // Each direction, whether the default (0,0,1), its opposite, both Y directions, X or an
    // oblique one, must come back as the normalised absolute direction.
    for (const TPoint3D direction : {TPoint3D{0, 0, 1}, TPoint3D{1, 0, 0}, TPoint3D{0, -1, 0}, TPoint3D{0, 1, 0},
                                     TPoint3D{-1, 2, -3}, TPoint3D{0, 0, -1}}) {
        TLightDef def;
        def.SetId("Lamp");
        // Loaded values pass through the setters: type 1 is a point light, intensity 20 is capped
        // at 10 and the scattering exposure 7 at 1. The Id becomes the name and the transform's
        // translation becomes the position.
        def.FLightType = 1;
        def.FIntensity = 20;
        def.FScattering = {1, 7, 1, 1};
        def.FDiffuse = {1, 0, 0, 1};
        def.SetTransform(TMatrix3D::CreateTranslation({4, 5, 6}));
        def.FDirection = direction;
        std::unique_ptr<TQuillonLight> light(MakeLight(nullptr));
        light->LoadFromDefinition(&def);
        EXPECT_EQ(light->GetDef(), &def);
        EXPECT_EQ(light->GetName(), "Lamp");
        EXPECT_EQ(light->GetLightType(), ltPoint);
        EXPECT_EQ(light->GetColor(), 0xFFFF0000);
        EXPECT_EQ(light->GetIntensity(), 10);
        EXPECT_EQ(light->GetScatteringExposure(), 1);
        EXPECT_EQ(light->GetAbsolutePosition(), (TPoint3D{4, 5, 6}));
        const TPoint3D axis = light->GetAbsoluteDirection(), expected = direction.Normalize();
        EXPECT_NEAR(axis.X, expected.X, 1E-5) << direction.X << " " << direction.Y << " " << direction.Z;
        EXPECT_NEAR(axis.Y, expected.Y, 1E-5) << direction.X << " " << direction.Y << " " << direction.Z;
        EXPECT_NEAR(axis.Z, expected.Z, 1E-5) << direction.X << " " << direction.Y << " " << direction.Z;
    }
}

// Loading a spot definition keeps its cut-off and exponent as given.
TEST(QuillonLight, ASpotLightKeepsTheConeOfItsDefinition) {
    TLightDef def;
    def.FLightType = 2;
    def.FSpotCutOff = 30;
    def.FSpotExponent = 4;
    std::unique_ptr<TQuillonLight> light(MakeLight(nullptr));
    light->LoadFromDefinition(&def);
    EXPECT_EQ(light->GetLightType(), ltSpot);
    EXPECT_EQ(light->GetSpotCutOff(), 30);
    EXPECT_EQ(light->GetSpotExponent(), 4);
}

// Made with the mesh as owner, the light puts its definition under the mesh's definition.
TEST(QuillonLight, DefinitionsBelongToTheOwnerMeshsDefinition) {
    TQuillonMesh mesh(nullptr);
    auto* meshDef = new TMeshDef();
    mesh.LoadFromDefinition(meshDef);
    TQuillonLight* light = MakeLight(&mesh);
    EXPECT_EQ(light->GetDef()->GetOwner(), meshDef);
    EXPECT_EQ(meshDef->GetChildCount(), 1);
    delete light;  // leaves the definition with the mesh's
    EXPECT_EQ(meshDef->GetChildCount(), 1);
}

// Parenting registers the light in the viewport's light list; reparenting moves it to the new
// list, and deleting removes it.
TEST(QuillonLight, RegistersWithTheViewportItLivesIn) {
    TFakeViewport first(nullptr), second(nullptr);
    TQuillonLight* light = MakeLight(nullptr);
    light->SetParent(&first);
    EXPECT_EQ(first.Lights, std::vector<TLight*>{light});
    light->SetParent(&second);
    EXPECT_TRUE(first.Lights.empty());
    EXPECT_EQ(second.Lights, std::vector<TLight*>{light});
    delete light;
    EXPECT_TRUE(second.Lights.empty());
}

// --- a spot light through the demonstration's fragment program ----------------------------------------------------

namespace {

// The source goes through QuillonGLSLToASCII before compiling. The compile status goes unchecked;
// the link status is checked in SetUp.
GLuint Compile(GLenum AStage, const std::string& ASource) {
    const GLuint shader = glCreateShader(AStage);
    const std::string bytes = QuillonGLSLToASCII(ASource);
    const char* text = bytes.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    return shader;
}

// One fragment at the world origin facing -z, lit only by the light handed in; answers its colour.
class SpotLightPixel : public GLTest {
protected:
    // The program comes from the demonstration define set. The target is a single RGBA32F pixel,
    // so colours read back as unclamped floats.
    void SetUp() override {
        GLTest::SetUp();
        const TTestPrograms programs = MakePrograms(DemoDefineSet());
        FProgram = glCreateProgram();
        const GLuint vertex = Compile(GL_VERTEX_SHADER, programs.Vertex->ToString());
        const GLuint fragment = Compile(GL_FRAGMENT_SHADER, programs.Fragment->ToString());
        glAttachShader(FProgram, vertex);
        glAttachShader(FProgram, fragment);
        glLinkProgram(FProgram);
        glDeleteShader(vertex);
        glDeleteShader(fragment);
        GLint linked = 0;
        glGetProgramiv(FProgram, GL_LINK_STATUS, &linked);
        ASSERT_TRUE(linked);

        glGenTextures(1, &FTarget);
        glBindTexture(GL_TEXTURE_2D, FTarget);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, 1, 1, 0, GL_RGBA, GL_FLOAT, nullptr);
        glGenFramebuffers(1, &FFrameBuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, FFrameBuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, FTarget, 0);
        const GLenum buffers[] = {GL_COLOR_ATTACHMENT0};
        glDrawBuffers(1, buffers);
        glGenTextures(1, &FTexture);  // the base colour: one white texel
        glBindTexture(GL_TEXTURE_2D, FTexture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        const uint8_t white[4] = {255, 255, 255, 255};
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
        // Four corners cover clip space as a triangle strip, so the single pixel of the 1 x 1
        // viewport is drawn; with identity matrices the fragment lies at the world origin.
        const float quad[] = {-1, -1, 0, 1, -1, 0, -1, 1, 0, 1, 1, 0};
        glGenVertexArrays(1, &FVertexArray);
        glBindVertexArray(FVertexArray);
        glGenBuffers(1, &FVertexBuffer);
        glBindBuffer(GL_ARRAY_BUFFER, FVertexBuffer);
        glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
        const GLint position = glGetAttribLocation(FProgram, "a_Position");
        glEnableVertexAttribArray(static_cast<GLuint>(position));
        glVertexAttribPointer(static_cast<GLuint>(position), 3, GL_FLOAT, GL_FALSE, 0, nullptr);
        glGenBuffers(1, &FUniforms);
        FData.ViewMatrix = TMatrix3D::Identity;
        FData.ProjectionMatrix = TMatrix3D::Identity;
        FData.FogMode = FOG_MODE_LINEAR;  // fog off
        // Emission is black, so it adds nothing to the pixel.
        FData.Material.Emissive = {0, 0, 0, 1};
    }
    void TearDown() override {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glBindVertexArray(0);
        glDeleteFramebuffers(1, &FFrameBuffer);
        glDeleteTextures(1, &FTarget);
        glDeleteTextures(1, &FTexture);
        glDeleteBuffers(1, &FVertexBuffer);
        glDeleteBuffers(1, &FUniforms);
        glDeleteVertexArrays(1, &FVertexArray);
        glDeleteProgram(FProgram);
    }

    // Puts the given light in slot 0 of the shader data, uploads the whole block to binding 0,
    // draws the quad and answers the pixel.
    TAlphaColorF Draw(const TQuillonShaderLight& ALight) {
        FData.Lights[0] = ALight;
        FData.LightsCount = 1;
        glUseProgram(FProgram);
        glBindVertexArray(FVertexArray);
        // No attribute arrays are enabled for these, so one constant value serves every vertex; an
        // attribute the compiler dropped has location -1 and is skipped.
        const auto constant = [this](const char* AName, float X, float Y, float Z, float W) {
            const GLint location = glGetAttribLocation(FProgram, AName);
            if (location >= 0) glVertexAttrib4f(static_cast<GLuint>(location), X, Y, Z, W);
        };
        constant("a_Normal", 0, 0, -1, 1);
        constant("a_Tangent", 1, 0, 0, 1);
        constant("a_Color", 1, 1, 1, 1);
        const GLint model = glGetAttribLocation(FProgram, "a_ModelMatrix");
        // The model matrix attribute spans four consecutive locations, and giving location i the
        // unit vector i makes it the identity.
        for (int i = 0; i < 4; ++i) glVertexAttrib4f(static_cast<GLuint>(model + i), i == 0, i == 1, i == 2, i == 3);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, FTexture);
        glUniform1i(glGetUniformLocation(FProgram, "_Texture0"), 0);
        glBindBuffer(GL_UNIFORM_BUFFER, FUniforms);
        glBufferData(GL_UNIFORM_BUFFER, sizeof FData, &FData, GL_DYNAMIC_DRAW);
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, FUniforms);
        glBindFramebuffer(GL_FRAMEBUFFER, FFrameBuffer);
        glViewport(0, 0, 1, 1);
        // Whatever an earlier test of the process left behind: no depth test, blending or face culling.
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_BLEND);
        glDisable(GL_CULL_FACE);
        // The float target keeps the clear value of -1, so a 0 read back was written by the
        // fragment program, not left by the clear.
        glClearColor(-1, -1, -1, -1);
        glClear(GL_COLOR_BUFFER_BIT);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        TAlphaColorF pixel;
        // Reads four floats straight into TAlphaColorF, which needs R, G, B and A to be floats
        // laid out in that order.
        glReadPixels(0, 0, 1, 1, GL_RGBA, GL_FLOAT, &pixel);
        return pixel;
    }

    GLuint FProgram = 0, FTarget = 0, FFrameBuffer = 0, FTexture = 0, FVertexArray = 0, FVertexBuffer = 0,
           FUniforms = 0;
    TQuillonShaderData FData;
};

}  // namespace

// With cut-off 30 and exponent 1, the angles 0, 15 and 28 are lit, each dimmer than the last,
// while 32 and 60 fall outside the cone and must read exactly 0.
TEST_F(SpotLightPixel, LightsItsAxisAndNothingBeyondItsCutOff) {
    // The spot sits 10 in front of the fragment; turning it about Y moves the fragment off its axis by that angle.
    std::unique_ptr<TQuillonLight> light(MakeLight(nullptr));
    light->SetLightType(ltSpot);
    light->SetSpotCutOff(30);
    light->SetSpotExponent(1);
    light->SetPosition({0, 0, -10});
    struct Case {
        float Angle;
        bool Lit;
    };
    // Starting at 2 lets the first lit case pass the dimming check at any brightness below 2.
    float previous = 2;
    for (const Case c : {Case{0, true}, Case{15, true}, Case{28, true}, Case{32, false}, Case{60, false}}) {
        light->SetRotationAngle({0, c.Angle, 0});
        const TAlphaColorF pixel = Draw(light->GetLightDescriptionEx());
        if (c.Lit) {
            EXPECT_GT(pixel.R, 0.1f) << c.Angle;
            EXPECT_LT(pixel.R, previous) << c.Angle;  // brightest on the axis, fading towards the rim
            previous = pixel.R;
        } else {
            EXPECT_EQ(pixel.R, 0) << c.Angle;
        }
    }
}
