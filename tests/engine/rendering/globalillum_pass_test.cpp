// The global-illumination pass on the headless GL context: its output for hand-made position, normal and voxel
// textures, its program's block against the driver, its screen projection run on the GPU against the host's, and its
// settings.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/context/context.h"
#include "engine/context/context_glsl.h"
#include "engine/context/context_rendering.h"
#include "engine/context/context_texturing.h"
#include "engine/context/opengl_registration.h"
#include "engine/rendering/controller_passes_customblur.h"
#include "engine/rendering/controller_passes_globalillumination.h"
#include "engine/rendering/controller_passes_voxelize.h"
#include "engine/rendering/renderer.h"
#include "support/block_offsets.h"
#include "support/gl_test.h"
#include "support/pass_scene.h"

namespace {

// Width and height of GI's output and of both hand-made input textures. The tests read row kSize /
// 2 and columns on either side of x = 16, where the normals change from a surface to nothing.
constexpr int kSize = 32;
// Edge of one voxel cascade. Fill stacks eight such cascades along depth, so the texture is 32 x
// 32 x 256 texels.
constexpr int kVoxels = 32;

// A voxelize controller whose voxel texture the test fills by hand, so that the traces read known voxels.
class THandFilledVoxels : public TQuillonRenderPassVoxelize {
public:
    using TQuillonRenderPassVoxelize::TQuillonRenderPassVoxelize;

    // S x S x 8S RGBA8 voxels: those of the cascades in ACascades (a bit each) AValue (bytes), the others 0.
    void Fill(uint8_t AValue, unsigned ACascades = 0xFF) {
        // Each call builds a fresh texture, so a test can refill the voxels with other cascades
        // between runs, as TracesEndWhereTheWidestCascadeEnds does for each case.
        FVoxels = TQuillonTextureBitmap::Create();
        FVoxels->BeginSetup();
        FVoxels->SetKind(TQuillonTextureKind::ImageTexture3D);
        FVoxels->Set3DSize(kVoxels, kVoxels, 8 * kVoxels);
        FVoxels->SetDataType(TQuillonTextureDataType::dtUnsignedByte);
        FVoxels->SetComponents(TPixelFormatEx::RGBA8);
        FVoxels->SetFormat(TPixelFormatEx::RGBA);
        FVoxels->SetWrapS(TQuillonTextureWrap::ClampToBorder);
        FVoxels->SetWrapT(TQuillonTextureWrap::ClampToBorder);
        FVoxels->SetWrapR(TQuillonTextureWrap::ClampToBorder);
        FVoxels->EndSetup();
        // Bytes in one cascade: 32 * 32 * 32 * 4 = 131072. Cascade i takes bytes [i * 131072, (i +
        // 1) * 131072), which are depth slices 32i to 32i + 31. For example, ACascades = 1 << 6
        // fills only the bytes from 786432 to 917503.
        const size_t cascade = size_t(kVoxels) * kVoxels * kVoxels * 4;
        std::vector<uint8_t> texels(cascade * 8, 0);
        for (size_t i = 0; i < 8; ++i)
            if ((ACascades >> i) & 1u) std::fill_n(texels.begin() + std::ptrdiff_t(cascade * i), cascade, AValue);
        // The whole stack goes up in one call, and its size is given in bytes.
        FVoxels->UpdateBuffer(texels.data(), int64_t(texels.size()));
        // Sampled, not bound as an image.
        FVoxels->GetQuillonTexture()->SetImageAccessable(true);
    }
};

// An owner that is no viewport, an executing renderer, a GI controller of kSize x kSize, and its two inputs: every
// pixel at the origin; the left half a surface facing up (-Y), the right half empty (no normal).
class GlobalIllumPassTest : public GLTest {
protected:
    // GI is given its size before its pass instance is made from the executing renderer's shared
    // context. The two input textures are handed over afterwards. GI keeps their pointers, as the
    // settings test checks through GetPosition and GetNormals.
    void SetUp() override {
        GLTest::SetUp();
        RegisterAllOpenGLClasses();
        Owner = std::make_unique<TComponent>(nullptr);
        Executing = std::make_unique<TForwardRenderer>("R", Owner.get());
        Executing->Resize({kSize, kSize}, 1);
        Executing->Apply();
        Pass.reset();
        GI = TQuillonRenderPassController::Create<TQuillonRenderPassGlobalIllum>(Owner.get(), "GI");
        GI->SetViewportSizeAndScaleWithoutResize(nullptr, {kSize, kSize}, 1);
        GI->ResizePassRenderer({kSize, kSize}, 1);
        Pass = GI->CreateRenderPassInstance(Executing->GetSharedContext());
        // Every position is (0, 0, 0, 1). Normals are (0, -1, 0, 0) for x < 16 and all zero for x
        // >= 16, so only the left half counts as a surface.
        Positions = FloatTexture([](int, float* ATexel) { ATexel[3] = 1; });
        Normals = FloatTexture([](int AX, float* ATexel) {
            if (AX < kSize / 2) ATexel[1] = -1;
        });
        GI->SetPosition(Positions.get());
        GI->SetNormals(Normals.get());
    }
    // Objects go in the reverse order of SetUp, with the pass instance first. The program cache is
    // cleared before the classes are unregistered. GI is a plain pointer and is not freed here.
    void TearDown() override {
        Pass.reset();
        Positions.reset();
        Normals.reset();
        Executing.reset();
        Owner.reset();
        TQuillonContext::ClearProgramCache();
        UnregisterAllOpenGLClasses();
    }

    // Calls ATexel once per texel with its x and a pointer to four zeroed floats. No y is passed,
    // so all rows are alike. The row pitch is 32 * 4 * 4 = 512 bytes.
    template <typename F>
    static std::unique_ptr<TQuillonTexture> FloatTexture(F ATexel) {
        auto texture = TQuillonTexture::Create();
        texture->SetSize(kSize, kSize);
        texture->SetComponents(TPixelFormatEx::RGBA32F);
        texture->SetFormat(TPixelFormatEx::RGBA);
        texture->SetDataType(TQuillonTextureDataType::dtFloat);
        std::vector<float> texels(size_t(kSize) * kSize * 4, 0.0f);
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) ATexel(x, &texels[(size_t(y) * kSize + size_t(x)) * 4]);
        texture->UpdateTexture(texels.data(), kSize * 4 * int(sizeof(float)));
        return texture;
    }

    // Executes the pass once, in a fresh TRenderContext, through the executing renderer's engine
    // context. It expects no GL error and returns GI's output as floats. The tests index texel (y
    // = 16, x) as (16 * 32 + x) * 4, which is 2056 for x = 2.
    std::vector<float> Run() {
        TRenderContext frame;
        Executing->GetEngineContext()->ExecuteRenderPass(Pass.get(), &frame);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        return PassSceneTest::ReadTexture(GI->GetOutputTexture());
    }

    // A point light straight above the origin, at distance 10.
    void AddLightAbove() {
        // The light's Y of -10 puts it on the side that the left half's normal (0, -1, 0) faces.
        TQuillonShaderLight light;
        light.LightType = 1;
        light.Position = {0, -10, 0, 1};
        light.Diffuse = {1, 1, 1, 1};
        light.ConstantAttenuation = 1;
        light.Intensity = 1;
        light.Enabled = 1;
        // The light goes to GI's own renderer context. The first test clears that same context
        // before each case.
        GI->GetRenderer()->GetEngineContext()->AddLight(light);
    }

    std::unique_ptr<TComponent> Owner;
    std::unique_ptr<TForwardRenderer> Executing;
    // Not owned by the fixture, unlike the members around it.
    TQuillonRenderPassGlobalIllum* GI = nullptr;
    std::unique_ptr<TRenderPass> Pass;
    std::unique_ptr<TQuillonTexture> Positions, Normals;
};

}  // namespace

// Reflection comes from voxels along the normal, shadow from voxels towards a light; neither without voxels (nothing
// to trace), without a surface (a pixel where nothing was drawn), or through empty voxels. With no lights and
// ReflectionStrength 0 every pixel is (0, 0, 0, 0).
TEST_F(GlobalIllumPassTest, TracesOnlyThroughVoxelsFromSurfaces) {
    // None gives GI no voxelize controller at all. Empty fills every cascade with byte 0, and
    // Opaque fills every cascade with 255.
    enum TVoxels { None, Empty, Opaque };
    const struct {
        const char* Name;
        TVoxels Voxels;
        float Reflection;
        bool Light;
        bool Colour, Shadow;  // expected on the surface half
    } cases[] = {
        {"nothing asked, no voxels", None, 0, false, false, false},
        {"nothing asked, opaque voxels", Opaque, 0, false, false, false},
        {"no voxel pass", None, 1, true, false, false},
        {"empty voxels", Empty, 1, true, false, false},
        {"reflection only", Opaque, 1, false, true, false},
        {"shadow only", Opaque, 0, true, false, true},
        {"both", Opaque, 1, true, true, true},
    };
    // Each case makes its own voxel controller. At 187 GI is detached from it before the
    // unique_ptr frees it at the end of the iteration, so the next case starts with no voxels.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::unique_ptr<THandFilledVoxels> voxels;
        if (c.Voxels != None) {
            voxels.reset(TQuillonRenderPassController::Create<THandFilledVoxels>(Owner.get(), "V"));
            voxels->SetVoxelSize(kVoxels);
            voxels->Fill(c.Voxels == Opaque ? 255 : 0);
        }
        GI->SetVoxelGeometry(voxels.get());
        GI->SetReflectionStrength(c.Reflection);
        TQuillonContext* context = GI->GetRenderer()->GetEngineContext();
        context->ClearLights();
        if (c.Light) AddLightAbove();

        const std::vector<float> out = Run();
        ASSERT_EQ(out.size(), size_t(kSize) * kSize * 4);
        // Columns 2 and 14 lie on the surface half, and 18 and 30 on the empty half, each two
        // pixels from an edge or from the split at 16.
        for (const int x : {2, kSize / 2 - 2, kSize / 2 + 2, kSize - 2}) {
            const float* texel = &out[(size_t(kSize / 2) * kSize + size_t(x)) * 4];
            SCOPED_TRACE(testing::Message()
                         << "x " << x << ": " << texel[0] << ", " << texel[1] << ", " << texel[2] << ", " << texel[3]);
            const bool surface = x < kSize / 2;
            // Reflection is read from red and shadow from alpha. For example, "shadow only"
            // expects alpha > 0.01 but red exactly 0 at x = 2 and 14, and both exactly 0 at x = 18
            // and 30.
            EXPECT_EQ(texel[0] > 0.01f, surface && c.Colour);
            EXPECT_EQ(texel[0], texel[2]) << "white voxels reflect grey";
            EXPECT_EQ(texel[3] > 0.01f, surface && c.Shadow);
            if (!(surface && c.Colour)) {
                EXPECT_EQ(texel[0], 0.0f);
            }
            if (!(surface && c.Shadow)) {
                EXPECT_EQ(texel[3], 0.0f);
            }
        }
        GI->SetVoxelGeometry(nullptr);
    }
}

// Far from the voxel centre the widest cascade ends: a trace from beyond its far side in depth reads nothing, not
// the slices of the cascade below it.
TEST_F(GlobalIllumPassTest, TracesEndWhereTheWidestCascadeEnds) {
    std::unique_ptr<THandFilledVoxels> voxels(
        TQuillonRenderPassController::Create<THandFilledVoxels>(Owner.get(), "V"));
    voxels->SetVoxelSize(kVoxels);
    GI->SetVoxelGeometry(voxels.get());
    GI->SetReflectionStrength(1);
    AddLightAbove();
    // Depth is the z written into every position. Cascades is the mask of opaque cascades: only
    // cascade 7, the last of the stack, or only cascade 6. At z = -100 the trace reads cascade 7
    // and finds reflection and shadow. At z = ±200 nothing may show, even though cascade 6 is
    // opaque.
    const struct {
        const char* Name;
        float Depth;
        unsigned Cascades;
        bool Traced;
    } cases[] = {
        {"inside the widest cascade", -100, 1u << 7, true},
        {"past its far side, the cascade below opaque", -200, 1u << 6, false},
        {"past its near side, the cascade below opaque", 200, 1u << 6, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        voxels->Fill(255, c.Cascades);
        // The positions are rebuilt with the case's depth and given to GI again before the run.
        Positions = FloatTexture([&](int, float* ATexel) {
            ATexel[2] = c.Depth;
            ATexel[3] = 1;
        });
        GI->SetPosition(Positions.get());
        const std::vector<float> out = Run();
        // Texel (16, 2), on the surface half.
        const float* texel = &out[(size_t(kSize / 2) * kSize + 2) * 4];
        EXPECT_EQ(texel[0] > 0.01f, c.Traced) << texel[0];
        EXPECT_EQ(texel[3] > 0.01f, c.Traced) << texel[3];
    }
}

// Strengths beyond 1 reach the output unclipped: the output holds half floats.
TEST_F(GlobalIllumPassTest, ReflectionStrengthScalesTheReflectionBeyondOne) {
    std::unique_ptr<THandFilledVoxels> voxels(
        TQuillonRenderPassController::Create<THandFilledVoxels>(Owner.get(), "V"));
    voxels->SetVoxelSize(kVoxels);
    voxels->Fill(255);
    GI->SetVoxelGeometry(voxels.get());
    GI->SetReflectionStrength(1);
    // There is no light here, so red comes from reflection alone. It is read at strength 1 and
    // then at 20. The check allows 1% of the second value, so one = 0.1 needs twenty in 2.0 ±
    // 0.02. The RGBA16F output checked in the settings test keeps values above 1.
    const float one = Run()[(size_t(kSize / 2) * kSize + 2) * 4];
    GI->SetReflectionStrength(20);
    const float twenty = Run()[(size_t(kSize / 2) * kSize + 2) * 4];
    ASSERT_GT(one, 0.06f);
    EXPECT_NEAR(twenty, 20 * one, 0.01f * twenty);
}

// SetVoxelGeometry keeps only a voxelize controller. A blur, GI itself and nullptr all leave it
// holding nullptr. Each case replaces the previous one, so "a blur" also drops the voxels stored
// just before.
TEST_F(GlobalIllumPassTest, VoxelGeometryTakesOnlyAVoxelizeControllerAndLetsGoWhenItIsFreed) {
    auto* blur = TQuillonRenderPassController::Create<TQuillonRenderPassBlur>(Owner.get(), "B");
    auto* voxels = TQuillonRenderPassController::Create<TQuillonRenderPassVoxelize>(Owner.get(), "V");
    const struct {
        const char* Name;
        TQuillonRenderPassController* Given;
        TQuillonRenderPassVoxelize* Stored;
    } cases[] = {
        {"voxelize", voxels, voxels},
        {"a blur replaces it by none", blur, nullptr},
        {"itself", GI, nullptr},
        {"none", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        GI->SetVoxelGeometry(c.Given);
        EXPECT_EQ(GI->GetVoxelGeometry(), c.Stored);
    }
    GI->SetVoxelGeometry(voxels);
    // Freeing the stored voxel controller clears GI's reference. The run below then gives red 0 at
    // (16, 2) even at reflection strength 1.
    delete voxels;
    EXPECT_EQ(GI->GetVoxelGeometry(), nullptr);
    // The pass still runs, now without voxels.
    GI->SetReflectionStrength(1);
    const std::vector<float> out = Run();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[(size_t(kSize / 2) * kSize + 2) * 4], 0.0f);
    delete blur;
}

// The defaults are shadow 0.4 and reflection 0. The loop shows that the setters keep negative
// values and values above 1 as given.
TEST_F(GlobalIllumPassTest, SettingsAreStoredWithoutClampingAndTheDefaultsAreThoseOfAPostRectangle) {
    EXPECT_TRUE(GI->IsInternalRenderPass());
    EXPECT_EQ(GI->Get_Type(), TRenderPassType::Post);
    EXPECT_EQ(GI->GetMethod(), TRenderPassMethod::RectToFBO);
    EXPECT_FALSE(GI->GetBlendings()[0].Enabled);
    const TRendererFlags flags{TRendererFlag::IgnoreRenderTargets, TRendererFlag::IgnoreCompositeCtrl,
                               TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
    EXPECT_EQ(GI->GetRendererFlags(), flags);
    EXPECT_FLOAT_EQ(GI->GetShadowStrength(), 0.4f);
    EXPECT_FLOAT_EQ(GI->GetReflectionStrength(), 0.0f);
    for (const float value : {-3.0f, 0.0f, 0.7f, 25.0f}) {
        GI->SetShadowStrength(value);
        GI->SetReflectionStrength(value);
        EXPECT_EQ(GI->GetShadowStrength(), value);
        EXPECT_EQ(GI->GetReflectionStrength(), value);
    }
    EXPECT_EQ(GI->GetPosition(), Positions.get());
    EXPECT_EQ(GI->GetNormals(), Normals.get());
    // One material however often it is asked for.
    EXPECT_EQ(GI->GetShader()->ValidMaterial(), GI->GetShader()->ValidMaterial());
    // The output has to be a TQuillonTexture for its components to be read, and they must be
    // RGBA16F.
    auto* texture = dynamic_cast<TQuillonTexture*>(GI->GetOutputTexture());
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetComponents(), TPixelFormatEx::RGBA16F);
}

// --- the program against the driver --------------------------------------------------------------------------------

namespace {

// A failed compile records up to 2048 characters of the info log as a non-fatal failure and still
// returns the shader. Link then reports its own failure for the same text.
GLuint Compile(GLenum AKind, const std::string& AText) {
    const GLuint shader = glCreateShader(AKind);
    const char* text = AText.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        char log[2048] = {};
        glGetShaderInfoLog(shader, sizeof(log), nullptr, log);
        ADD_FAILURE() << log;
    }
    return shader;
}

// The shaders are deleted once linked. A shader that is still attached is only flagged by GL and
// lives on until the program goes. The caller deletes the program.
GLuint Link(std::initializer_list<GLuint> AShaders) {
    const GLuint program = glCreateProgram();
    for (GLuint shader : AShaders) glAttachShader(program, shader);
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    EXPECT_EQ(linked, GL_TRUE);
    for (GLuint shader : AShaders) glDeleteShader(shader);
    return program;
}

// The text of AText from the line starting with AFirst up to and including the next line that is exactly AEnd.
std::string Extract(const std::string& AText, const std::string& AFirst, const std::string& AEnd) {
    // AFirst may match anywhere in AText, not only at the start of a line. If AFirst is missing,
    // or no AEnd line follows it, the result is empty.
    const size_t begin = AText.find(AFirst);
    if (begin == std::string::npos) return {};
    // The program text must use "\r\n" line ends, and AEnd is found only as a whole line between
    // two of them.
    const size_t end = AText.find("\r\n" + AEnd + "\r\n", begin);
    if (end == std::string::npos) return {};
    // The length runs from begin past the "\r\n" before AEnd, AEnd itself and the "\r\n" after it.
    // With AEnd "}" found at offset e, that is e + 4 - begin characters, ending with "}\r\n".
    return AText.substr(begin, end + 2 + AEnd.size() + 2 - begin);
}

}  // namespace

// Compiles the material's real vertex and fragment programs. It compares the driver's block size
// with sizeof(TGlobalIllumShaderData), and each listed member's driver offset with the host
// field's offset.
TEST_F(GlobalIllumPassTest, BlockOffsetsAgreeWithTheDriver) {
    const GLuint program = Link({Compile(GL_VERTEX_SHADER, TGlobalIllumMaterial::VertexProgram()),
                                 Compile(GL_FRAGMENT_SHADER, TGlobalIllumMaterial::FragmentProgram())});
    GLint size = 0;
    glGetActiveUniformBlockiv(program, glGetUniformBlockIndex(program, "GlobalIllumShaderData"),
                              GL_UNIFORM_BLOCK_DATA_SIZE, &size);
    EXPECT_EQ(size, GLint(sizeof(TGlobalIllumShaderData)));
// Pairs each GLSL member name with the offset of the host field it must match. Lights[7] checks
// that the array stride holds up to the eighth light.
#define QUILLON_MEMBER(NAME, FIELD) \
    { NAME, offsetof(TGlobalIllumShaderData, FIELD) }
    const std::pair<const char*, size_t> members[] = {
        QUILLON_MEMBER("_ViewMatrix", ViewMatrix),
        QUILLON_MEMBER("_ProjMatrix", ProjMatrix),
        QUILLON_MEMBER("_CanvasSize", CanvasSize),
        QUILLON_MEMBER("_VoxelCenter", VoxelCenter),
        QUILLON_MEMBER("_GlobalIllum", GlobalIllum),
        QUILLON_MEMBER("_VoxelSize", VoxelSize),
        QUILLON_MEMBER("_ShadowStrength", ShadowStrength),
        QUILLON_MEMBER("_Reflection", Reflection),
        QUILLON_MEMBER("_NumberOfLights", NumberOfLights),
        QUILLON_MEMBER("_Lights[0]._LightType", Lights[0].LightType),
        QUILLON_MEMBER("_Lights[0]._Scattering", Lights[0].Scattering),
        QUILLON_MEMBER("_Lights[0]._Intensity", Lights[0].Intensity),
        QUILLON_MEMBER("_Lights[7]._Position", Lights[7].Position),
    };
#undef QUILLON_MEMBER
    ExpectBlockOffsets(program, members);
    glDeleteProgram(program);
}

// The program's computeScreenPos, run on the GPU over a block filled by the host record, lands every point where the
// host's row-vector projection puts it. The product written with the vector on the left (the matrices arrive
// transposed) puts them elsewhere: the same check fails for it.
TEST_F(GlobalIllumPassTest, ScreenPositionsAgreeWithTheHostProjection) {
    // The block and computeScreenPos are taken verbatim from the fragment program. The function
    // must contain the matrix-on-the-left product. The unmended copy swaps in the
    // vector-on-the-left product, so that the same measure can be shown to fail.
    const std::string fragment = TGlobalIllumMaterial::FragmentProgram();
    const std::string block = Extract(fragment, "layout (binding=0, std140) uniform GlobalIllumShaderData{", "};");
    const std::string function = Extract(fragment, "vec2 computeScreenPos(vec3 worldPos){", "}");
    ASSERT_FALSE(block.empty());
    ASSERT_FALSE(function.empty());
    const std::string mended = "(_ProjMatrix * _ViewMatrix) * vec4(worldPos, 1.0f)";
    ASSERT_NE(function.find(mended), std::string::npos);
    std::string unmended = function;
    unmended.replace(unmended.find(mended), mended.size(), "vec4(worldPos, 1.0f) * (_ProjMatrix * _ViewMatrix)");

    // The host record that is uploaded as the block below. Its layout is the one
    // BlockOffsetsAgreeWithTheDriver compares with the driver.
    TGlobalIllumShaderData data;
    data.ViewMatrix = TMatrix3D::CreateLookAtRH({3, -4, -10}, {0.5f, 0, 1}, {0, -1, 0});
    data.ProjMatrix = TMatrix3D::CreatePerspectiveFovRH(0.8f, 1.25f, 0.5f, 100.0f);
    const TPoint3D points[] = {{0, 0, 0}, {1, -1, 2}, {-2, 1.5f, -1}, {2.5f, 0.5f, 3}, {0.5f, -2, 0.5f}};
    constexpr int count = int(std::size(points));

    // Multiplies the row vector by View * Proj, divides by W and maps [-1, 1] to [0, 1] with a
    // clamp. For example, X / W = -0.4 gives 0.3.
    auto host = [&](const TPoint3D& p) {
        const TVector3D clip = TVector3D::Create(p) * (data.ViewMatrix * data.ProjMatrix);
        EXPECT_GT(clip.W, 0.0f) << "in front of the camera";
        return std::pair{std::clamp(clip.X / clip.W * 0.5f + 0.5f, 0.0f, 1.0f),
                         std::clamp(clip.Y / clip.W * 0.5f + 0.5f, 0.0f, 1.0f)};
    };
    // The points lie inside the picture, so that the clamp hides no difference.
    for (const TPoint3D& p : points) {
        // Each point must land within 0.05 to 0.95 on both axes, so that the clamp cannot hide a
        // difference.
        const auto [x, y] = host(p);
        EXPECT_GT(x, 0.05f);
        EXPECT_LT(x, 0.95f);
        EXPECT_GT(y, 0.05f);
        EXPECT_LT(y, 0.95f);
    }

    // Builds a compute program: the light struct, MAX_LIGHTS 8, the extracted block, a std430
    // buffer with count Points followed by count Results, the given function, and a main that
    // projects the point of each invocation.
    auto runOnGpu = [&](const std::string& AFunction) {
        const std::string text =
            "#version 430\r\n" + GlslLightStruct() + "#define MAX_LIGHTS 8\r\n" + block +
            "layout (std430, binding = 1) buffer Data{\r\n  vec4 Points[" + std::to_string(count) +
            "];\r\n  vec4 Results[" + std::to_string(count) + "];\r\n};\r\n" + AFunction +
            "layout (local_size_x = 1) in;\r\nvoid main(){\r\n  uint i = gl_GlobalInvocationID.x;\r\n"
            "  Results[i] = vec4(computeScreenPos(Points[i].xyz), 0.0, 0.0);\r\n}\r\n";
        const GLuint program = Link({Compile(GL_COMPUTE_SHADER, text)});
        GLuint buffers[2] = {};
        glCreateBuffers(2, buffers);
        // The host record goes up byte for byte to uniform binding 0, which the extracted block
        // declares.
        glNamedBufferData(buffers[0], sizeof(data), &data, GL_STATIC_DRAW);
        // Holds four floats per point, then four per result. With 5 points the results start at
        // float 20, matching Results' std430 offset of 5 * 16 bytes.
        std::vector<float> io(size_t(count) * 8, 0.0f);
        for (int i = 0; i < count; ++i) {
            io[size_t(i) * 4] = points[i].X;
            io[size_t(i) * 4 + 1] = points[i].Y;
            io[size_t(i) * 4 + 2] = points[i].Z;
            io[size_t(i) * 4 + 3] = 1;
        }
        glNamedBufferData(buffers[1], GLsizeiptr(io.size() * sizeof(float)), io.data(), GL_DYNAMIC_READ);
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, buffers[0]);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, buffers[1]);
        glUseProgram(program);
        // One invocation per point, since the local size is 1.
        glDispatchCompute(GLuint(count), 1, 1);
        // The update barrier orders the shader's buffer writes before the read-back through
        // glGetNamedBufferSubData.
        glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
        glGetNamedBufferSubData(buffers[1], 0, GLsizeiptr(io.size() * sizeof(float)), io.data());
        glUseProgram(0);
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, 0);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, 0);
        glDeleteBuffers(2, buffers);
        glDeleteProgram(program);
        // The program and buffer bindings were changed by direct GL calls, so the shared context
        // is told through ForeignStateChanged before the error check.
        TGLSharedContext::ForeignStateChanged();
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        // Largest distance from the host's answer over the points.
        float worst = 0;
        for (int i = 0; i < count; ++i) {
            const auto [x, y] = host(points[i]);
            const float* result = &io[size_t(count + i) * 4];
            // worst is the largest error in either coordinate. It must stay below 0.01 for the
            // extracted function and exceed 0.05 for the swapped product.
            worst = std::max({worst, std::abs(result[0] - x), std::abs(result[1] - y)});
        }
        return worst;
    };
    EXPECT_LT(runOnGpu(function), 0.01f);
    EXPECT_GT(runOnGpu(unmended), 0.05f) << "the vector-on-the-left product should miss";
}
