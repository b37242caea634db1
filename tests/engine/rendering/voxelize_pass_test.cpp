// The voxelize pass: its sizes and cascades, and the voxels it writes on a real viewport (read back from the 3D
// texture), the device's size limit, and the lifetime of the voxel texture.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "engine/context/context_glsl.h"
#include "engine/rendering/controller_passes_voxelize.h"
#include "engine/scene/light.h"
#include "framework/log.h"
#include "support/block_offsets.h"
#include "support/pass_scene.h"

namespace {

// --- sizes, without a context --------------------------------------------------------------------------------

TEST(VoxelizeSizes, DetailGivesTheLargestSizeTheDeviceHoldsAndLowersTheDetail) {
    // The device's largest 3D texture size, the detail asked for, the voxel size expected, and the
    // detail after lowering.
    struct TCase {
        int Max3D, Detail, Size, LoweredDetail;
    };
    // Eight cascades are stacked in depth, so a size fits when 8 x size <= Max3D: 2048 holds 256,
    // so detail 6 or 7 falls to 256 and detail 5, while 512 holds only 64, detail 2. Where not
    // even 32 fits (128 / 8 = 16), the size stays 32 and the detail falls to 0. Detail -1 gives 32
    // and stays -1.
    const TCase cases[] = {
        {2048, 1, 32, 1},
        {2048, 2, 64, 2},
        {2048, 3, 128, 3},
        {2048, 4, 192, 4},
        {2048, 5, 256, 5},
        {2048, 6, 256, 5},
        {2048, 7, 256, 5},
        {4096, 6, 384, 6},
        {4096, 7, 512, 7},
        {512, 3, 64, 2},
        {512, 7, 64, 2},
        {256, 3, 32, 1},
        {256, 1, 32, 1},
        {128, 2, 32, 0},
        {2048, 0, 32, 0},
        // Any other detail gives 64, itself lowered when 64 does not fit.
        {2048, 8, 64, 8},
        {2048, 100, 64, 100},
        {256, 8, 32, 1},
        {2048, -1, 32, -1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Max3D) + " / detail " + std::to_string(c.Detail));
        int detail = c.Detail;
        // The detail is passed by reference and lowered in place.
        EXPECT_EQ(TQuillonRenderPassVoxelize::GetVoxelSizeFromDetail(c.Max3D, detail), c.Size);
        EXPECT_EQ(detail, c.LoweredDetail);
    }
}

TEST(VoxelizeSizes, CascadesDoubleTheirCubesAndStackTheirSlices) {
    // Half-widths of the cascade cubes by index; index 8, past the eight cascades, repeats 128.
    const float scales[] = {2, 4, 8, 16, 32, 48, 64, 128, 128};
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(VoxelCascadeSceneScale(i), scales[i]);
        // Cascade i begins at slice i x size in depth, so with size 32 cascade 3 begins at z = 96;
        // index 8 is held at 7's offset.
        EXPECT_EQ(VoxelCascadeTextureOffset(i, 32), (TPoint3D{0, 0, float(std::min(i, 7) * 32)}));
    }
}

// The pass is owned by a plain dummy and has no viewport.
struct VoxelizeControllerTest : ::testing::Test {
    void SetUp() override {
        Application();
        owner = std::make_unique<TDummy>(nullptr);
        pass = TQuillonRenderPassController::Create<TQuillonRenderPassVoxelize>(owner.get(), "Voxels");
    }
    std::unique_ptr<TDummy> owner;
    TQuillonRenderPassVoxelize* pass = nullptr;
};

// A pass made on its own: size 128, focal length 10, 8 iterations, drawn from the render list into
// its frame buffer before the scene, triangles only.
TEST_F(VoxelizeControllerTest, DefaultsMakeAnEightCascadeListPassBeforeTheScene) {
    EXPECT_EQ(pass->GetVoxelSize(), 128);
    EXPECT_FLOAT_EQ(pass->GetFocalLength(), 10);
    EXPECT_EQ(pass->GetIterations(), 8);
    EXPECT_EQ(pass->Get_Type(), TRenderPassType::Pre);
    EXPECT_EQ(pass->GetMethod(), TRenderPassMethod::RenderListToFBO);
    EXPECT_EQ(pass->GetRenderProc(), TRenderPassRenderingProc::ListRendering);
    EXPECT_FALSE(pass->IsInternalRenderPass());
    EXPECT_EQ(pass->GetTexture3D(), nullptr) << "no viewport, no voxels";
    for (auto [kind, supported] : {std::pair{TQuillonPrimitivesKind::Triangles, true},
                                   {TQuillonPrimitivesKind::Lines, false},
                                   {TQuillonPrimitivesKind::Points, false}})
        EXPECT_EQ(pass->IsPrimitivesKindSupported(kind), supported) << int(kind);
}

TEST_F(VoxelizeControllerTest, SizeAndFocalLengthAreKeptInRange) {
    // Sizes fall to a multiple of 32 between 32 and 512: 95 gives 64, 100 gives 96, 31 and below
    // give 32, and above 512 gives 512.
    const std::pair<int, int> sizes[] = {{100, 96}, {600, 512}, {31, 32},   {-5, 32}, {0, 32},
                                         {64, 64},  {512, 512}, {513, 512}, {95, 64}};
    for (auto [written, stored] : sizes) {
        pass->SetVoxelSize(written);
        EXPECT_EQ(pass->GetVoxelSize(), stored) << written;
        // The projection follows the size: an orthographic box S wide.
        EXPECT_EQ(pass->GetProjectionMatrix(nullptr),
                  TMatrix3D::CreateOrthoRH(float(stored), float(stored), 0.1f, 1000.0f))
            << written;
    }
    // Focal lengths are held between 1 and 50, and NaN gives 1.
    const std::pair<float, float> focal[] = {{0, 1}, {80, 50}, {25, 25}, {-3, 1}, {NAN, 1}, {50, 50}};
    for (auto [written, stored] : focal) {
        pass->SetFocalLength(written);
        EXPECT_FLOAT_EQ(pass->GetFocalLength(), stored) << written;
    }
}

// The centre lies along the normalised direction at the smaller of the focal length and the eye's
// distance from the origin.
TEST(VoxelizeCenter, CenterLiesAheadOfTheEyeButNeverPastTheOriginsDistance) {
    struct TCase {
        TPoint3D Eye, Direction;
        float Focal;
        TPoint3D Center;
    };
    // For example, eye (3, 0, -4) lies 5 from the origin, so with focal 50 the centre is 5 along
    // x: (8, 0, -4). A zero direction leaves the eye itself.
    const TCase cases[] = {
        {{0, 0, 0}, {0, 0, 1}, 10, {0, 0, 0}},   {{0, 0, -10}, {0, 0, 1}, 10, {0, 0, 0}},
        {{0, 0, -10}, {0, 0, 1}, 4, {0, 0, -6}}, {{0, 0, -10}, {0, 0, 1}, 50, {0, 0, 0}},
        {{3, 0, -4}, {1, 0, 0}, 50, {8, 0, -4}}, {{0, 0, -10}, {0, 0, 2}, 4, {0, 0, -6}},
        {{1, 2, 3}, {0, 0, 0}, 10, {1, 2, 3}},
    };
    for (const TCase& c : cases) {
        const TPoint3D center = TVoxelizeMaterial::ComputeVoxelCenter(c.Eye, c.Direction, c.Focal);
        EXPECT_NEAR(center.X, c.Center.X, 1e-5f);
        EXPECT_NEAR(center.Y, c.Center.Y, 1e-5f);
        EXPECT_NEAR(center.Z, c.Center.Z, 1e-5f);
    }
}

// --- program texts -------------------------------------------------------------------------------------------

void ExpectInOrder(const std::string& AText, const std::vector<std::string>& AParts) {
    // Each part is searched from just after the previous match, so parts must appear in the order
    // given.
    size_t at = 0;
    for (const std::string& part : AParts) {
        const size_t found = AText.find(part, at);
        // ASSERT leaves only this helper, so the parts after a missing one go unchecked while the
        // test goes on.
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << part;
        at = found + part.size();
    }
}

// The program texts are checked for pieces in order, not for exact equality.
TEST(VoxelizePrograms, ProgramsCarryTheirLinesInOrder) {
    ExpectInOrder(
        TVoxelizeMaterial::VertexProgram(),
        {"#version 430\r\n\r\n\r\n", "in vec3 a_Position;", "in vec3 a_Normal;", "in mat4 a_ModelMatrix;",
         "uniform mat4 _ModelViewProjectionMatrix;", "uniform float _SceneScale;", "uniform vec3 _VoxelCenter;",
         "out vec3 v_WorldPositionGeom;", "out vec3 v_NormalGeom;", "l_Position = vec4(a_Position, 1.0);",
         "  v_WorldPositionGeom = (((a_ModelMatrix * l_Position).xyz - _VoxelCenter.xyz) / _SceneScale);",
         "  v_NormalGeom = mat3(transpose(inverse(a_ModelMatrix))) * a_Normal;",
         "  gl_Position = _ModelViewProjectionMatrix * l_Position;"});
    // The geometry program chooses the dominant axis of the triangle's normal and swizzles the
    // position so that axis faces the projection.
    ExpectInOrder(TVoxelizeMaterial::GeometryProgram(),
                  {"#version 430\r\n\r\n\r\n", "layout(triangles) in;", "layout(triangle_strip, max_vertices = 3) out;",
                   "abs(cross(", "vec4(v_WorldPositionFrag.zyx, 1.0)", "vec4(v_WorldPositionFrag.xzy, 1.0)",
                   "vec4(v_WorldPositionFrag.xyz, 1.0)", "EmitVertex();", "EndPrimitive();"});
    // The light struct and light functions come from the shared GLSL pieces, so any change there
    // is checked here too.
    ExpectInOrder(TVoxelizeMaterial::FragmentProgram(),
                  {"#version 430\r\n\r\n\r\n",
                   "#define MAX_LIGHTS 8",
                   "#define DIST_FACTOR 1.1f",
                   "#define CONSTANT 1.0f",
                   "#define LINEAR 0.0f",
                   "#define QUADRATIC 1.0f",
                   GlslLightStruct(),
                   "struct TVoxelMaterial {",
                   "  vec4 _DiffuseColor;",
                   "  vec4 _SpecularColor;",
                   "  float _DiffuseReflectivity;",
                   "  float _SpecularReflectivity;",
                   "  float _Emissivity;",
                   "  float _Transparency;",
                   "layout (binding=0, std140) uniform VoxelizeShaderData{",
                   "  TVoxelMaterial _Material;",
                   "  vec3 _TextureOffset;",
                   "  int _NumberOfLights;",
                   "  Light _Lights[MAX_LIGHTS];",
                   "layout (rgba8) writeonly restrict uniform image3D _Texture3D;",
                   "in vec3 v_WorldPositionFrag;",
                   "in vec3 v_NormalFrag;",
                   GlslLightFunctions(),
                   "vec3 calculateLight(const int i){",
                   "max(dot(normalize(v_NormalFrag.xyz), l_LightDir.xyz), 0.0f)",
                   "l_Light._Diffuse.rgb",
                   "min(_NumberOfLights, MAX_LIGHTS)",
                   "  vec3 l_Spec = _Material._SpecularReflectivity * _Material._SpecularColor.rgb;",
                   "  vec3 l_Diff = _Material._DiffuseReflectivity * _Material._DiffuseColor.rgb;",
                   "  l_Result = (l_Diff + l_Spec) * l_Result + clamp(_Material._Emissivity, 0.0f, 1.0f) * "
                   "_Material._DiffuseColor.rgb;",
                   "  ivec3 l_VoxSize = imageSize(_Texture3D);",
                   "  l_VoxSize.z = l_VoxSize.x;",
                   "  l_PosFsNormalized = 0.5f * (l_PosFsNormalized + vec3(1.0f));",
                   "  ivec3 l_Location = ivec3(l_PosFsNormalized * vec3(l_VoxSize)) + ivec3(_TextureOffset);",
                   "  imageStore(_Texture3D, l_Location, vec4(l_Result, 1.0));"});
    // Lights are in world space: the fragment lights the world position rebuilt from the cascade, not the
    // cascade-normalised one.
    ExpectInOrder(TVoxelizeMaterial::FragmentProgram(),
                  {"uniform float _SceneScale;", "uniform vec3 _VoxelCenter;", "vec3 calculateLight(",
                   "v_WorldPositionFrag * _SceneScale + _VoxelCenter", "GetLightDir(l_Light, l_WorldPosition,"});
}

// The three programs link, and the block's layout is the host record's.
struct VoxelizeBlockTest : PassSceneTest {};

TEST_F(VoxelizeBlockTest, BlockOffsetsAreTheHostRecords) {
    // Compiles one stage; a failure prints the program text and still returns the shader, so
    // linking reports it too.
    auto compile = [](GLenum AStage, const std::string& AText) {
        const GLuint shader = glCreateShader(AStage);
        const char* text = AText.c_str();
        glShaderSource(shader, 1, &text, nullptr);
        glCompileShader(shader);
        GLint compiled = 0;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
        EXPECT_EQ(compiled, GL_TRUE) << AText;
        return shader;
    };
    const GLuint program = glCreateProgram();
    const GLuint stages[] = {compile(GL_VERTEX_SHADER, TVoxelizeMaterial::VertexProgram()),
                             compile(GL_GEOMETRY_SHADER, TVoxelizeMaterial::GeometryProgram()),
                             compile(GL_FRAGMENT_SHADER, TVoxelizeMaterial::FragmentProgram())};
    for (GLuint stage : stages) glAttachShader(program, stage);
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    ASSERT_EQ(linked, GL_TRUE);
    GLint size = 0;
    glGetActiveUniformBlockiv(program, glGetUniformBlockIndex(program, "VoxelizeShaderData"),
                              GL_UNIFORM_BLOCK_DATA_SIZE, &size);
    // The block's size must equal the host record it is filled from.
    EXPECT_EQ(size, int(sizeof(TVoxelizeShaderData)));
    // Each member's offset in the linked block is compared with the host record's offset; light 1
    // adds one light's size, light 7 is the last of MAX_LIGHTS.
    const std::pair<const char*, size_t> members[] = {
        {"_Material._DiffuseColor", offsetof(TVoxelizeShaderData, Material) + offsetof(TVoxelMaterial, DiffuseColor)},
        {"_Material._SpecularColor", offsetof(TVoxelMaterial, SpecularColor)},
        {"_Material._DiffuseReflectivity", offsetof(TVoxelMaterial, DiffuseReflectivity)},
        {"_Material._SpecularReflectivity", offsetof(TVoxelMaterial, SpecularReflectivity)},
        {"_Material._Emissivity", offsetof(TVoxelMaterial, Emissivity)},
        {"_Material._Transparency", offsetof(TVoxelMaterial, Transparency)},
        {"_TextureOffset", offsetof(TVoxelizeShaderData, TextureOffset)},
        {"_NumberOfLights", offsetof(TVoxelizeShaderData, NumberOfLights)},
        {"_Lights[0]._LightType", offsetof(TVoxelizeShaderData, Lights)},
        {"_Lights[1]._Diffuse",
         offsetof(TVoxelizeShaderData, Lights) + sizeof(TQuillonShaderLight) + offsetof(TQuillonShaderLight, Diffuse)},
        {"_Lights[7]._Enabled", offsetof(TVoxelizeShaderData, Lights) + 7 * sizeof(TQuillonShaderLight) +
                                    offsetof(TQuillonShaderLight, Enabled)},
    };
    ExpectBlockOffsets(program, members);
    // The program is deleted before the shaders attached to it.
    glDeleteProgram(program);
    for (GLuint stage : stages) glDeleteShader(stage);
}

// --- voxels on a real viewport ---------------------------------------------------------------------------------

// The unit box drawn by hand as triangles, lines or points: what a control of any kind hands the context.
class TPrimitiveBox : public TControl3D {
public:
    using TControl3D::TControl3D;
    // Public so a test can switch the kind between frames.
    TQuillonPrimitivesKind Kind = TQuillonPrimitivesKind::Triangles;

protected:
    void Render(TContext3D& AContext) override {
        // Static, so one mesh definition serves every box in every test.
        static std::unique_ptr<TMeshDef> def(PassSceneTest::UnitBoxDef());
        AContext.SetMatrix(GetAbsoluteMatrix());
        const TVertexBuffer& vertices = *def->GetVertexSource();
        const TIndexBuffer& indices = *def->GetIndexSource();
        if (Kind == TQuillonPrimitivesKind::Triangles)
            AContext.DrawTriangles(vertices, indices);
        else if (Kind == TQuillonPrimitivesKind::Lines)
            AContext.DrawLines(vertices, indices);
        else
            AContext.DrawPoints(vertices, indices);
    }
};

// What one cascade holds: the filled voxels' count and bounds (slice-local), the brightest red.
struct TCascade {
    // Slices are local to the cascade, 0 to size - 1.
    int Count = 0;
    // Min starts above any index and Max below it, so the first filled voxel sets both; with Count
    // 0 the bounds mean nothing.
    std::array<int, 3> Min{1 << 20, 1 << 20, 1 << 20};
    std::array<int, 3> Max{-1, -1, -1};
    int MaxRed = 0;
    // The red byte of every filled voxel, in read order.
    std::vector<int> Reds;
};

struct VoxelizePassTest : PassSceneTest {
    // The smallest voxel size a pass accepts.
    static constexpr int S = 32;

    TQuillonRenderPassVoxelize* AddVoxelizePass(int ASize = S) {
        auto* pass = TQuillonRenderPassController::Create<TQuillonRenderPassVoxelize>(form.get(), "Voxels");
        pass->SetVoxelSize(ASize);
        pass->SetViewport(viewport);
        return pass;
    }

    // RGBA bytes, x fastest, then y, then the slice.
    static std::vector<uint8_t> ReadVoxels(const TQuillonRenderPassVoxelize& APass) {
        std::vector<uint8_t> bytes;
        TQuillonTextureBitmap* voxels = APass.GetTexture3D();
        if (voxels == nullptr || voxels->PeekTexture() == nullptr) return bytes;
        const int size = APass.GetVoxelSize();
        // Eight cascades of size slices, 4 bytes each: for 32 that is 32 x 32 x 32 x 8 x 4 =
        // 1,048,576 bytes.
        bytes.resize(size_t(size) * size * size * 8 * 4);
        // The wait makes the image stores of the frame finished before the read.
        glFinish();
        glGetTextureImage(voxels->PeekTexture()->GetHandle(), 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(bytes.size()),
                          bytes.data());
        return bytes;
    }

    // Filled voxels (alpha above 0) per cascade.
    static std::array<TCascade, 8> Cascades(const std::vector<uint8_t>& AVoxels, int ASize) {
        std::array<TCascade, 8> cascades;
        for (int z = 0; z < ASize * 8; ++z)
            for (int y = 0; y < ASize; ++y)
                for (int x = 0; x < ASize; ++x) {
                    // Texel index ((z x size + y) x size + x) x 4, matching ReadVoxels's layout.
                    const uint8_t* texel = &AVoxels[((size_t(z) * ASize + y) * ASize + x) * 4];
                    if (texel[3] == 0) continue;
                    // For size 32, z = 40 belongs to cascade 1, slice 8.
                    TCascade& cascade = cascades[size_t(z / ASize)];
                    const int at[3] = {x, y, z % ASize};
                    ++cascade.Count;
                    for (int k = 0; k < 3; ++k) {
                        cascade.Min[size_t(k)] = std::min(cascade.Min[size_t(k)], at[k]);
                        cascade.Max[size_t(k)] = std::max(cascade.Max[size_t(k)], at[k]);
                    }
                    cascade.MaxRed = std::max(cascade.MaxRed, int(texel[0]));
                    cascade.Reds.push_back(texel[0]);
                }
        return cascades;
    }

    // The brightest red of the voxels of cascade ACascade whose world position (voxel centre) lies in the box.
    static int BrightestIn(const std::vector<uint8_t>& AVoxels, int ASize, int ACascade, const TPoint3D& ACenter,
                           const TPoint3D& ALow, const TPoint3D& AHigh) {
        // The cube half-width of the cascade, which scales a voxel's normalised position back into
        // the world.
        const float scale = VoxelCascadeSceneScale(ACascade);
        // Stays -1 when no filled voxel lies in the box.
        int brightest = -1;
        for (int z = 0; z < ASize; ++z)
            for (int y = 0; y < ASize; ++y)
                for (int x = 0; x < ASize; ++x) {
                    const uint8_t* texel = &AVoxels[((size_t(z + ACascade * ASize) * ASize + y) * ASize + x) * 4];
                    if (texel[3] == 0) continue;
                    auto world = [&](int AIndex, float ACentre) {
                        // For index 0, size 32 and scale 2: (0.5 / 32 x 2 - 1) x 2 = -1.9375 from
                        // the centre.
                        return ((float(AIndex) + 0.5f) / float(ASize) * 2 - 1) * scale + ACentre;
                    };
                    const TPoint3D p{world(x, ACenter.X), world(y, ACenter.Y), world(z, ACenter.Z)};
                    if (p.X < ALow.X || p.Y < ALow.Y || p.Z < ALow.Z || p.X > AHigh.X || p.Y > AHigh.Y || p.Z > AHigh.Z)
                        continue;
                    brightest = std::max(brightest, int(texel[0]));
                }
        return brightest;
    }

    // The voxel index along one axis of a world coordinate in a cascade.
    static int VoxelIndex(float AWorld, float ACentre, int ACascade, int ASize) {
        // The inverse of BrightestIn's world mapping: world 3, centre 0, cascade 1 (half-width 4)
        // gives (0.75 + 1) x 0.5 x 32 = 28.
        const float normalised = (AWorld - ACentre) / VoxelCascadeSceneScale(ACascade);
        return int(std::floor((normalised + 1) * 0.5f * float(ASize)));
    }
};

TEST_F(VoxelizePassTest, TheVoxelTextureIsEightCascadesDeepAndReplacedWithItsSize) {
    // A renderer's own pass, with no viewport, gets its voxels with its size.
    auto* embedded = TQuillonRenderPassController::Create<TQuillonRenderPassEmbeddedVoxelize>(form.get(), "Embedded");
    EXPECT_TRUE(embedded->IsInternalRenderPass());
    embedded->SetVoxelSize(64);
    ASSERT_NE(embedded->GetTexture3D(), nullptr);
    // Eight cascades deep: 8 x 64 slices.
    EXPECT_EQ(embedded->GetTexture3D()->GetQuillonTexture()->GetDepth(), 8 * 64);
    EXPECT_EQ(embedded->GetRenderer()->GetOutputTexture()->GetWidth(), 64);
    TQuillonRenderPassVoxelize* pass = AddVoxelizePass();
    ASSERT_NE(pass->GetTexture3D(), nullptr);
    const TTexture* texture = pass->GetOutputTexture();
    ASSERT_NE(texture, nullptr);
    // The pass's output texture is the 3D texture itself.
    EXPECT_EQ(texture, pass->GetTexture3D()->PeekTexture());
    const GLuint first = texture->GetHandle();
    ASSERT_TRUE(glIsTexture(first));
    GLint width = 0, height = 0, depth = 0, format = 0;
    glGetTextureLevelParameteriv(first, 0, GL_TEXTURE_WIDTH, &width);
    glGetTextureLevelParameteriv(first, 0, GL_TEXTURE_HEIGHT, &height);
    glGetTextureLevelParameteriv(first, 0, GL_TEXTURE_DEPTH, &depth);
    glGetTextureLevelParameteriv(first, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    EXPECT_EQ(width, S);
    EXPECT_EQ(height, S);
    // The depth holds the eight cascades, stacked.
    EXPECT_EQ(depth, 8 * S);
    EXPECT_EQ(format, GL_RGBA8);
    Frame();

    pass->SetVoxelSize(64);
    Frame();
    ASSERT_NE(pass->GetTexture3D(), nullptr);
    const GLuint second = pass->GetOutputTexture()->GetHandle();
    glGetTextureLevelParameteriv(second, 0, GL_TEXTURE_DEPTH, &depth);
    EXPECT_EQ(depth, 8 * 64);
    // GL may give the freed name to the new texture.
    if (second != first) {
        EXPECT_FALSE(glIsTexture(first)) << "a new size replaces the voxels";
    }
    EXPECT_EQ(pass->GetRenderer()->GetOutputTexture()->GetWidth(), 64) << "the pass draws S x S";

    // Deleting the pass must release its texture name along with it.
    delete pass;
    EXPECT_FALSE(glIsTexture(second)) << "the voxels go with the pass";
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(VoxelizePassTest, ATriangleFillsTheCascadesWhoseCubeHoldsItAndNoOtherVoxel) {
    // Everything is voxelised, also what the camera does not see.
    viewport->SetFrustumCulling(false);
    struct TCase {
        const char* What;
        TPoint3D Centre, Size;
        // The cascades whose cube holds the box, and among them those fine enough for its faces to cover a
        // voxel's centre (a voxel is 2 x half-width / S wide): the others may hold a voxel or none.
        int First, Resolved;
    };
    // Cascade half-widths are 2, 4, 8, 16, 32: the small box (x 2.5 to 3.5) first fits cascade 1
    // and the large one (x 17 to 27) cascade 4.
    const TCase cases[] = {
        // Between 2.5 and 3.5 along x: outside the first cascade (half-width 2), inside all others.
        {"small box", {3, 0, 0}, {1, 1, 1}, 1, 4},
        // Between 17 and 27 along x: only in the cascades of half-width 32 and more.
        {"large box", {22, 0, 0}, {10, 10, 10}, 4, 8},
    };
    // Red, yet the voxels below hold the voxel material's emissive share, not the box's colour.
    TQuillonMesh* box = AddBox({0, 0, 0}, {1, 1, 1}, 0xFFFF0000);
    TQuillonRenderPassVoxelize* pass = AddVoxelizePass();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        box->SetPosition(c.Centre);
        box->SetWidth(c.Size.X);
        box->SetHeight(c.Size.Y);
        box->SetDepth(c.Size.Z);
        Frame();
        ASSERT_EQ(pass->GetVoxelCenter(), (TPoint3D{0, 0, 0})) << "camera 10 before the origin, focal length 10";
        const std::vector<uint8_t> voxels = ReadVoxels(*pass);
        ASSERT_FALSE(voxels.empty());
        const std::array<TCascade, 8> cascades = Cascades(voxels, S);
        const float low[3] = {c.Centre.X - c.Size.X / 2, c.Centre.Y - c.Size.Y / 2, c.Centre.Z - c.Size.Z / 2};
        const float high[3] = {c.Centre.X + c.Size.X / 2, c.Centre.Y + c.Size.Y / 2, c.Centre.Z + c.Size.Z / 2};
        for (int i = 0; i < 8; ++i) {
            SCOPED_TRACE(i);
            const TCascade& cascade = cascades[size_t(i)];
            // Cascades whose cube misses the box must hold nothing.
            if (i < c.First) {
                EXPECT_EQ(cascade.Count, 0);
                continue;
            }
            // Only resolved cascades must hold a voxel; coarser ones may miss every voxel centre.
            if (i < c.Resolved) {
                EXPECT_GT(cascade.Count, 0);
            }
            for (int k = 0; k < 3 && cascade.Count > 0; ++k) {
                // Within the box's voxels, a voxel's rounding either way.
                EXPECT_GE(cascade.Min[size_t(k)], VoxelIndex(low[k], 0, i, S) - 1) << k;
                EXPECT_LE(cascade.Max[size_t(k)], VoxelIndex(high[k], 0, i, S) + 1) << k;
            }
            // No light: every voxel holds the emissive share of the white voxel material, 0.1 of 255, opaque.
            for (int red : cascade.Reds) ASSERT_TRUE(red == 25 || red == 26) << red;
        }
    }
    // Each frame starts from cleared voxels: the small box again leaves nothing of the large one behind.
    box->SetPosition({0, 0, 0});
    box->SetWidth(1);
    box->SetHeight(1);
    box->SetDepth(1);
    Frame();
    const std::array<TCascade, 8> moved = Cascades(ReadVoxels(*pass), S);
    EXPECT_GT(moved[0].Count, 0);
    // In cascade 4 (half-width 32), 0.5 gives index 16, so at most 17; the large box reached index
    // 24 and up.
    EXPECT_LE(moved[4].Max[0], VoxelIndex(0.5f, 0, 4, S) + 1);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(VoxelizePassTest, AFaceOnACascadesFarSideStaysInThatCascade) {
    // The box's near face lies exactly on the first cascade's far side (z = 2): its voxels are that cascade's
    // last slice, not the next cascade's first.
    AddBox({0, 0, 2.25f}, {1, 1, 0.5f}, 0xFFFF0000);
    TQuillonRenderPassVoxelize* pass = AddVoxelizePass();
    Frame();
    const std::array<TCascade, 8> cascades = Cascades(ReadVoxels(*pass), S);
    ASSERT_GT(cascades[0].Count, 0);
    // Index 32 would be the next cascade's slice 0; it must be held at 31.
    EXPECT_EQ(cascades[0].Min[2], S - 1);
    ASSERT_GT(cascades[1].Count, 0);
    // In cascade 1, z = 2 gives index 24, so the box starts at 23 or later.
    EXPECT_GE(cascades[1].Min[2], VoxelIndex(2, 0, 1, S) - 1) << "nothing spilled into the second cascade's front";
}

TEST_F(VoxelizePassTest, TheSceneIsDrawnAsWithoutThePassAfterIt) {
    // The pass draws with colour writes, depth test and culling off: none of that may reach the main picture.
    AddBox({0, 0, 0}, {3, 3, 3}, 0xFFFF0000);
    Frame();
    // The centre shows the box; the corner shows what lies beyond it.
    const TAlphaColor centre = Pixel(kWidth / 2, kHeight / 2), corner = Pixel(2, 2);
    ASSERT_EQ(centre, TAlphaColor(0xFFFF0000));
    AddVoxelizePass();
    // Two frames, so state left by the pass in one frame cannot reach the next.
    for (int i = 0; i < 2; ++i) {
        Frame();
        EXPECT_EQ(Pixel(kWidth / 2, kHeight / 2), centre);
        EXPECT_EQ(Pixel(2, 2), corner);
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(VoxelizePassTest, PointsAndLinesAreNeverVoxelised) {
    // The box is made and parented by hand; its kind is switched between frames.
    auto* box = new TPrimitiveBox(form.get());
    box->SetParent(viewport);
    TQuillonRenderPassVoxelize* pass = AddVoxelizePass();
    for (auto [kind, filled] : {std::pair{TQuillonPrimitivesKind::Triangles, true},
                                {TQuillonPrimitivesKind::Lines, false},
                                {TQuillonPrimitivesKind::Points, false}}) {
        SCOPED_TRACE(int(kind));
        box->Kind = kind;
        Frame();
        const std::vector<uint8_t> voxels = ReadVoxels(*pass);
        ASSERT_FALSE(voxels.empty());
        int count = 0;
        for (const TCascade& cascade : Cascades(voxels, S)) count += cascade.Count;
        // Only triangles may leave filled voxels.
        EXPECT_EQ(count > 0, filled) << count;
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(VoxelizePassTest, TheCentreFollowsTheCameraUpToTheFocalLength) {
    AddBox({0, 0, 0}, {1, 1, 1}, 0xFFFF0000);
    TQuillonRenderPassVoxelize* pass = AddVoxelizePass();
    struct TCase {
        TPoint3D Camera, Target;
        float Focal;
        TPoint3D Center;
    };
    const TCase cases[] = {
        {{0, 0, -10}, {0, 0, 0}, 10, {0, 0, 0}},
        {{0, 0, -10}, {0, 0, 0}, 4, {0, 0, -6}},
        {{0, 0, -3}, {0, 0, 0}, 50, {0, 0, 0}},
        {{-6, 0, -8}, {0, 0, 0}, 5, {-3, 0, -4}},
        // A camera at the origin keeps the centre there, whatever it looks at.
        {{0, 0, 0}, {0, 0, 5}, 10, {0, 0, 0}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Camera.X) + " " + std::to_string(c.Camera.Z) + " f " + std::to_string(c.Focal));
        target->SetPosition(c.Target);
        camera->SetPosition(c.Camera);
        pass->SetFocalLength(c.Focal);
        Frame();
        const TPoint3D center = pass->GetVoxelCenter();
        EXPECT_NEAR(center.X, c.Center.X, 1e-3f);
        EXPECT_NEAR(center.Y, c.Center.Y, 1e-3f);
        EXPECT_NEAR(center.Z, c.Center.Z, 1e-3f);
    }
    // The voxels lie around that centre: the box at the origin, 3 behind a centre at (0, 0, -3), lands deep in
    // the second cascade (half-width 4), and not in the first (half-width 2).
    target->SetPosition({0, 0, 0});
    camera->SetPosition({0, 0, -10});
    // Focal 7 puts the centre at (0, 0, -3); the box at z -0.5 to 0.5 then lies 2.5 to 3.5 from
    // it, past cascade 0's half-width 2.
    pass->SetFocalLength(7);
    Frame();
    const std::array<TCascade, 8> cascades = Cascades(ReadVoxels(*pass), S);
    EXPECT_EQ(cascades[0].Count, 0);
    ASSERT_GT(cascades[1].Count, 0);
    // In cascade 1 (half-width 4), z -0.5 and 0.5 around -3 give indices 26 and 30.
    EXPECT_GE(cascades[1].Min[2], VoxelIndex(-0.5f, -3, 1, S) - 1);
    EXPECT_LE(cascades[1].Max[2], VoxelIndex(0.5f, -3, 1, S) + 1);
}

TEST_F(VoxelizePassTest, APointLightLightsTheVoxelsOfANearBoxMoreThanThoseOfAFarOne) {
    // The light hangs 1.5 above the near box; the far box is 6 away. Both lie in the third cascade (half-width 8)
    // around the origin, where a fragment lit by its cascade-normalised position would see them alike.
    camera->SetPosition({0, 0, -20});
    AddBox({6, 0, 0}, {2, 2, 2}, 0xFFFF0000);
    AddBox({0, 0, 0}, {2, 2, 2}, 0xFFFF0000);
    auto* light = CreateComponent<TQuillonLight>(form.get());
    light->SetParent(viewport);
    light->SetLightType(TLightType::Point);
    light->SetPosition({6, -2.5f, 0});
    light->SetQuadraticAttenuation(0.5f);
    TQuillonRenderPassVoxelize* pass = AddVoxelizePass();
    // The camera is 20 from the origin, less than 50, so the centre falls on the origin.
    pass->SetFocalLength(50);
    Frame();
    ASSERT_EQ(pass->GetVoxelCenter(), (TPoint3D{0, 0, 0}));
    const std::vector<uint8_t> voxels = ReadVoxels(*pass);
    ASSERT_FALSE(voxels.empty());
    // The voxels of each box's top face, away from its edges (which the side faces share).
    const int near = BrightestIn(voxels, S, 2, {0, 0, 0}, {5.5f, -1.5f, -0.5f}, {6.5f, -0.5f, 0.5f});
    const int far = BrightestIn(voxels, S, 2, {0, 0, 0}, {-0.5f, -1.5f, -0.5f}, {0.5f, -0.5f, 0.5f});
    // 25 is the emissive minimum, so a lower value would mean the face was missed.
    ASSERT_GE(far, 25) << "the far box's top was voxelised";
    // Near: 1.25 x 1 / (1 + 0.5 x 1.5^2) + 0.1 of 255, about 176; far: little more than the emissive 26.
    EXPECT_GT(near, 120) << far;
    EXPECT_LT(far, 50) << near;
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(VoxelizePassTest, ASizeTheDeviceCannotHoldIsReportedOnceAndSkipped) {
    const int limit = TQuillonContext::MaxTexture3DSize();
    // Only devices below 8 x 512 can fail to hold the largest size.
    if (limit >= 8 * 512) GTEST_SKIP() << "this device holds every voxel size";
    // On this driver the renderer's detail 7 drops to what fits.
    int detail = 7;
    // The overload reads the limit from the context.
    const int fitting = TQuillonRenderPassVoxelize::GetVoxelSizeFromDetail(Context(), detail);
    EXPECT_LE(8 * fitting, limit);
    // Same result as the table's row 2048, detail 7.
    if (limit == 2048) {
        EXPECT_EQ(fitting, 256);
        EXPECT_EQ(detail, 5);
    }

    AddBox({0, 0, 0}, {1, 1, 1}, 0xFFFF0000);
    TLogCapture log;
    // 8 x 512 slices exceed the limit checked above.
    TQuillonRenderPassVoxelize* pass = AddVoxelizePass(512);
    int runs = 0;
    // Counts setup runs; a skipped pass must have none.
    pass->OnBeginSetup = [&](TObject*, TContext3D*, int, TRenderPass*) { ++runs; };
    for (int i = 0; i < 4; ++i) Frame();
    EXPECT_EQ(pass->GetVoxelSize(), 512) << "the stored size stays";
    EXPECT_EQ(pass->GetTexture3D(), nullptr);
    EXPECT_EQ(pass->GetOutputTexture(), nullptr);
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    std::vector<std::string> errors;
    for (const std::string& line : log.Lines())
        if (line.rfind("<ERROR> ", 0) == 0) errors.push_back(line);
    // Four frames, one error: the message is not repeated every frame.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("512"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find(std::to_string(limit)), std::string::npos) << errors[0];
    EXPECT_FALSE(log.Contains("Output-Texture")) << "the missing voxels were reported already";

    // A size that fits brings the voxels back.
    pass->SetVoxelSize(S);
    Frame();
    ASSERT_NE(pass->GetTexture3D(), nullptr);
    // One frame with a size that fits runs the setup 8 times.
    EXPECT_EQ(runs, 8);
    int count = 0;
    for (const TCascade& cascade : Cascades(ReadVoxels(*pass), S)) count += cascade.Count;
    EXPECT_GT(count, 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
