// The sky's pictures read back as floats: what the programs write, not what an 8-bit picture rounds it to.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/rendering/renderer.h"
#include "engine/scene/skybox.h"
#include "support/pass_scene.h"

namespace {

// The procedural pixel program over a grid of view directions (every direction of the sphere, at the eye) into a
// float target, with the block as the sky uploads it; stars and clouds on.
class TSkyProbe {
public:
    // The injected direction code divides gl_FragCoord by 24.0, so it must change with this size.
    static constexpr int kSize = 24;

    TSkyProbe() {
        // One triangle covers the viewport. gl_VertexID 0, 1 and 2 give corners (-1,-1), (3,-1)
        // and (-1,3), and clipping leaves the whole square.
        const std::string vs = "#version 430\r\n" + TQuillonSkyBoxMaterial::BlockText() + R"(
out vec3 v_TexCoord0;
out vec4 v_Position;
out vec4 v_EyeVertPos;
out vec3 v_Normal;
void main(){
  vec2 c = vec2(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID >> 1) * 4 - 1));
  v_Position = vec4(c, 0.0, 1.0);
  v_TexCoord0 = vec3(c * 0.5 + 0.5, 1.0);
  v_Normal = vec3(0.0, 0.0, 1.0);
  gl_Position = v_Position;
}
)";
        // Directions over the sphere: longitude along x, latitude along y, at 250 units from the eye.
        std::string fs = TQuillonSkyBoxMaterial::ProceduralPixelProgram();
        const std::string main = "void main(){";
        // Inserted just after the last "void main(){", the direction is set before the program
        // reads v_EyeVertPos. A pixel centre x of 0.5 maps to longitude 0.5 / 24 x 2π − π;
        // latitude runs −π/2..π/2.
        fs.insert(fs.rfind(main) + main.size(),
                  "\r\n  vec2 l_Angles = (gl_FragCoord.xy / 24.0) * vec2(6.2831853, 3.1415926) - vec2(3.1415926, "
                  "1.5707963);\r\n  v_EyeVertPos = vec4(_EyePos.xyz + 250.0 * vec3(cos(l_Angles.y) * "
                  "sin(l_Angles.x), sin(l_Angles.y), cos(l_Angles.y) * cos(l_Angles.x)), 1.0);");
        // The colour before its gamma, where the formulas' overflows show (the gamma step clamps negatives to 0,
        // which would turn a NaN black).
        const std::string gamma = "  return pow(max(color, vec3(0.0)), vec3(1.0 / (1.2 + (1.2 * sunfade))));";
        // A changed gamma line fails the test instead of silently probing the clamped output.
        EXPECT_NE(fs.find(gamma), std::string::npos);
        if (fs.find(gamma) != std::string::npos) fs.replace(fs.find(gamma), gamma.size(), "  return color;");
        // The varying becomes a writable global for the probe.
        fs.replace(fs.find("in vec4 v_EyeVertPos;"), 21, "vec4 v_EyeVertPos;");
        Program = glCreateProgram();
        // Each stage is compiled and attached, then deleted. GL keeps an attached shader until the
        // program is deleted.
        for (const auto& [kind, text] : {std::pair{GL_VERTEX_SHADER, vs}, std::pair{GL_FRAGMENT_SHADER, fs}}) {
            const GLuint shader = glCreateShader(kind);
            const char* source = text.c_str();
            glShaderSource(shader, 1, &source, nullptr);
            glCompileShader(shader);
            GLint ok = 0;
            glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
            EXPECT_EQ(ok, GL_TRUE) << kind;
            glAttachShader(Program, shader);
            glDeleteShader(shader);
        }
        glLinkProgram(Program);
        GLint linked = 0;
        glGetProgramiv(Program, GL_LINK_STATUS, &linked);
        EXPECT_EQ(linked, GL_TRUE);
        glGenTextures(1, &Target);
        glBindTexture(GL_TEXTURE_2D, Target);
        // Immutable RGBA32F storage keeps NaN and infinity intact for readback, where an 8-bit
        // format would not.
        glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA32F, kSize, kSize);
        glGenFramebuffers(1, &Framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, Framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, Target, 0);
        glGenBuffers(1, &Block);
        // The empty vertex array exists because a core-profile draw needs one bound even with no
        // attributes.
        glGenVertexArrays(1, &VertexArray);
    }
    ~TSkyProbe() {
        // The framebuffer is unbound before it is deleted.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &Framebuffer);
        glDeleteTextures(1, &Target);
        glDeleteBuffers(1, &Block);
        glDeleteVertexArrays(1, &VertexArray);
        glDeleteProgram(Program);
    }

    // The first non-finite channel's description, or "".
    std::string NonFinite(const TSkyBoxShaderData& ARecord) {
        // The upload nudges apply first. Then the per-frame fields the block needs are set,
        // leaving the settings as uploaded.
        TSkyBoxShaderData d = SkyBoxUploadValues(ARecord);
        d.EyePos = {3, -2, 5, 1};
        d.Resolution = {640, 480, 0, 0};
        d.TimeInfo = {1.5f, 0, 0, 0};
        d.Settings = {1, 1, 0, 0};
        d.FogMode = 0;
        glBindBuffer(GL_UNIFORM_BUFFER, Block);
        // The whole record goes into the uniform buffer at binding 0, with the layout BlockText
        // declares.
        glBufferData(GL_UNIFORM_BUFFER, sizeof(d), &d, GL_DYNAMIC_DRAW);
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, Block);
        glBindFramebuffer(GL_FRAMEBUFFER, Framebuffer);
        const GLenum buffer = GL_COLOR_ATTACHMENT0;
        glDrawBuffers(1, &buffer);
        glViewport(0, 0, kSize, kSize);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_BLEND);
        glDisable(GL_CULL_FACE);
        glUseProgram(Program);
        glBindVertexArray(VertexArray);
        // Three vertices draw the covering triangle, so every texel runs the pixel program once.
        glDrawArrays(GL_TRIANGLES, 0, 3);
        std::vector<float> texels(kSize * kSize * 4);
        // The whole level is read as floats, bounded by the vector's byte size.
        glGetTextureImage(Target, 0, GL_RGBA, GL_FLOAT, GLsizei(texels.size() * sizeof(float)), texels.data());
        glUseProgram(0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        // i / 4 is the texel and i % 4 the channel. For example, i 101 is texel 25 (row 1, column
        // 1), channel 1.
        for (size_t i = 0; i < texels.size(); ++i)
            if (!std::isfinite(texels[i]))
                return "texel " + std::to_string(i / 4) + " channel " + std::to_string(i % 4) + " is " +
                       std::to_string(texels[i]);
        return "";
    }

private:
    GLuint Program = 0, Target = 0, Framebuffer = 0, Block = 0, VertexArray = 0;
};

}  // namespace

using SkyBoxPicturesTest = PassSceneTest;

// Every configurable field at each end of its range, and the values known to break the formulas, give finite
// pixels over the whole sphere of directions.
TEST_F(SkyBoxPicturesTest, EveryFieldAtEachEndOfItsRangeGivesFinitePixels) {
    TSkyProbe probe;
    // ASSERT stops the test here: if the initial record already fails, every later check would
    // report that same failure.
    ASSERT_EQ(probe.NonFinite(TSkyBoxShaderData::Initial()), "");
#define QUILLON_FIELD(NAME) \
    { #NAME, &TSkyBoxShaderData::NAME }
    // Pointers to members let one loop set any scalar field by name; these names are also the
    // SkyBoxRange keys.
    const std::pair<const char*, float TSkyBoxShaderData::*> fields[] = {QUILLON_FIELD(CrescentMoon),
                                                                         QUILLON_FIELD(MoonSurface),
                                                                         QUILLON_FIELD(DepolarizationFactor),
                                                                         QUILLON_FIELD(Luminance),
                                                                         QUILLON_FIELD(MieCoefficient),
                                                                         QUILLON_FIELD(MieDirectionalG),
                                                                         QUILLON_FIELD(MieV),
                                                                         QUILLON_FIELD(MieZenithLength),
                                                                         QUILLON_FIELD(NumMolecules),
                                                                         QUILLON_FIELD(Rayleigh),
                                                                         QUILLON_FIELD(RayleighZenithLength),
                                                                         QUILLON_FIELD(RefractiveIndex),
                                                                         QUILLON_FIELD(SunAngularDiameterDegrees),
                                                                         QUILLON_FIELD(SunIntensityFactor),
                                                                         QUILLON_FIELD(SunIntensityFalloffSteepness),
                                                                         QUILLON_FIELD(TonemapWeighting),
                                                                         QUILLON_FIELD(Turbidity),
                                                                         QUILLON_FIELD(Inclination),
                                                                         QUILLON_FIELD(Azimuth),
                                                                         QUILLON_FIELD(StarDensity),
                                                                         QUILLON_FIELD(StarProbe),
                                                                         QUILLON_FIELD(StarSize),
                                                                         QUILLON_FIELD(StarSpark),
                                                                         QUILLON_FIELD(StarBrightness),
                                                                         QUILLON_FIELD(CloudFrequency),
                                                                         QUILLON_FIELD(CloudAmplitude)};
#undef QUILLON_FIELD
    for (const auto& [name, field] : fields) {
        const TSkyBoxFieldRange& range = SkyBoxRange(name);
        // Both range ends are taken straight from the table, e.g. float max for unbounded fields.
        for (float value : {range.Min, range.Max}) {
            TSkyBoxShaderData d = TSkyBoxShaderData::Initial();
            d.*field = value;
            EXPECT_EQ(probe.NonFinite(d), "") << name << " = " << value;
        }
    }
    // Values known to break the formulas, some below the ranges' ends and some vector fields the
    // loop above cannot reach.
    struct TCase {
        const char* Name;
        void (*Change)(TSkyBoxShaderData&);
    } cases[] = {
        {"Primaries at 1e-9",
         [](TSkyBoxShaderData& D) {
             D.Primaries = {1e-9f, 1e-9f, 1e-9f};
         }},
        {"Primaries at 1",
         [](TSkyBoxShaderData& D) {
             D.Primaries = {1, 1, 1};
         }},
        {"MieKCoefficient 0",
         [](TSkyBoxShaderData& D) {
             D.MieKCoefficient = {0, 0, 0, 0};
         }},
        {"CloudIterations 16", [](TSkyBoxShaderData& D) { D.CloudIterations = 16; }},
        {"DepolarizationFactor 6/7", [](TSkyBoxShaderData& D) { D.DepolarizationFactor = 6.0f / 7.0f; }},
        {"RefractiveIndex 1, MieCoefficient 0",
         [](TSkyBoxShaderData& D) {
             D.RefractiveIndex = 1;
             D.MieCoefficient = 0;
         }},
        {"Luminance 0, TonemapWeighting 0",
         [](TSkyBoxShaderData& D) {
             D.Luminance = 0;
             D.TonemapWeighting = 0;
         }},
        {"Rayleigh 0.3", [](TSkyBoxShaderData& D) { D.Rayleigh = 0.3f; }},
        {"a crescent moon", [](TSkyBoxShaderData& D) { D.CrescentMoon = -1; }},
    };
    for (const TCase& c : cases) {
        TSkyBoxShaderData d = TSkyBoxShaderData::Initial();
        // Each case starts again from Initial, so its changes alone are tested.
        c.Change(d);
        EXPECT_EQ(probe.NonFinite(d), "") << c.Name;
    }
}

// Normals are directions: a sky moved away from the origin writes the same normals.
TEST_F(SkyBoxPicturesTest, AMovedSkyWritesTheSameNormals) {
    // A blank-mode sky under the viewport; only its normals are checked here.
    auto* sky = new TQuillonSkyBox(form.get());
    sky->SetParent(viewport);
    sky->SetMode(TQuillonSkyBoxMode::Blank);
    auto normal = [&] {
        auto* renderer = dynamic_cast<TCompositeRenderer*>(viewport->GetMainPassRenderer());
        EXPECT_NE(renderer, nullptr);
        // The normals target is written only when something samples it.
        if (renderer != nullptr) renderer->SetSampledTargets(TRenderTargets{TRenderTarget::Color_3});
        // Each call renders a fresh frame, so the second read sees the moved sky.
        Frame();
        TTexture* normals = renderer != nullptr ? renderer->GetNormalsTexture() : nullptr;
        const std::vector<float> texels = ReadTexture(normals);
        EXPECT_FALSE(texels.empty());
        if (texels.empty()) return TPoint3D{};
        // The centre texel of the normals target.
        const float* t = Texel(texels, normals, kWidth / 2, kHeight / 2);
        return TPoint3D{t[0], t[1], t[2]};
    };
    const TPoint3D still = normal();
    // The absolute components sum to 1 only for a unit vector along one axis, e.g. (0, 0, -1).
    EXPECT_NEAR(std::fabs(still.X) + std::fabs(still.Y) + std::fabs(still.Z), 1, 1e-3) << "a unit normal";
    // Only translation changes; each normal component must match within 1e-3.
    sky->SetPosition({40, -30, 60});
    const TPoint3D moved = normal();
    EXPECT_NEAR(moved.X, still.X, 1e-3);
    EXPECT_NEAR(moved.Y, still.Y, 1e-3);
    EXPECT_NEAR(moved.Z, still.Z, 1e-3);
}
