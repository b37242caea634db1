// The generated programs on the real driver: every define set the material sources produce compiles and links, the
// uniform block's layout matches the host record, and fog and Lambert lighting give the expected pixels.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>

#include "engine/material/material_default.h"
#include "material_test_helpers.h"
#include "support/gl_test.h"

namespace {

using TK = TQuillonTextureKind;

// The shader handle is returned even when compilation fails, after the driver's log has been
// appended to ALog. The caller still attaches that handle, so the link step then fails and returns
// 0, and one program's compile errors and link errors end up together in ALog.
GLuint CompileStage(GLenum AStage, const std::string& ASource, std::string& ALog) {
    const GLuint LShader = glCreateShader(AStage);
    // LText points into LBytes, so LBytes must stay alive until glShaderSource has taken its own
    // copy of the text.
    const std::string LBytes = QuillonGLSLToASCII(ASource);
    const char* LText = LBytes.c_str();
    glShaderSource(LShader, 1, &LText, nullptr);
    glCompileShader(LShader);
    GLint LOk = 0;
    glGetShaderiv(LShader, GL_COMPILE_STATUS, &LOk);
    if (!LOk) {
        // The zeroed buffer keeps the string terminated, and a log longer than the buffer is cut
        // to 4095 characters.
        char LBuffer[4096] = {};
        glGetShaderInfoLog(LShader, sizeof LBuffer, nullptr, LBuffer);
        ALog += LBuffer;
    }
    return LShader;
}

// Compiles and links both texts; 0 and the driver's log when either step fails.
GLuint LinkProgram(const TTestPrograms& APrograms, std::string& ALog) {
    // Both stages are compiled before either result is checked, so ALog gathers the vertex errors
    // and the fragment errors of one program in a single log.
    const GLuint LVertex = CompileStage(GL_VERTEX_SHADER, APrograms.Vertex->ToString(), ALog);
    const GLuint LFragment = CompileStage(GL_FRAGMENT_SHADER, APrograms.Fragment->ToString(), ALog);
    const GLuint LProgram = glCreateProgram();
    glAttachShader(LProgram, LVertex);
    glAttachShader(LProgram, LFragment);
    glLinkProgram(LProgram);
    // Deleting attached shaders only flags them, and GL frees them together with the program. No
    // shader handle is left over, whether the link succeeds or fails.
    glDeleteShader(LVertex);
    glDeleteShader(LFragment);
    GLint LOk = 0;
    glGetProgramiv(LProgram, GL_LINK_STATUS, &LOk);
    if (!LOk) {
        char LBuffer[4096] = {};
        glGetProgramInfoLog(LProgram, sizeof LBuffer, nullptr, LBuffer);
        ALog += LBuffer;
        // glCreateProgram never hands out the name 0, so 0 can mark failure, and the callers'
        // glDeleteProgram(0) is silently ignored.
        glDeleteProgram(LProgram);
        return 0;
    }
    return LProgram;
}

// ---------------------------------------------------------------------------------------------------------------
// Every define set of the material sources.

TTestDefineSet With(TTestDefineSet ASet, const std::string& ASuffix, std::vector<std::string> ABoth,
                    std::vector<std::string> AFragmentOnly = {}, std::vector<TTestTexture> AFragmentTextures = {}) {
    // ASet arrives by value, so the base set is left untouched. The lists are appended without
    // removing duplicates, and the suffixes build the name: the demonstration set plus "+Blinn",
    // "+NormalMap", "+POM" and "+PBR" gives the name the layout test asserts for index 14.
    ASet.Name += ASuffix;
    ASet.Both.insert(ASet.Both.end(), ABoth.begin(), ABoth.end());
    ASet.FragmentOnly.insert(ASet.FragmentOnly.end(), AFragmentOnly.begin(), AFragmentOnly.end());
    ASet.FragmentTextures.insert(ASet.FragmentTextures.end(), AFragmentTextures.begin(), AFragmentTextures.end());
    return ASet;
}

// std::erase drops every "LIGHTING" entry from the defines shared by both stages, and a set
// without that entry only gains the "/unlit" suffix. Fragment-only defines are not touched.
TTestDefineSet Unlit(TTestDefineSet ASet) {
    ASet.Name += "/unlit";
    std::erase(ASet.Both, "LIGHTING");
    return ASet;
}

// The order of the list is relied on elsewhere. Each base below is pushed lit and then unlit, so
// index 0 is the demonstration set, index 1 is its unlit twin, and index 14 is lit PBR (the eighth
// base, 2 x 7). The layout and fog tests pick sets by these indices, so inserting a set earlier in
// the list shifts what they test.
std::vector<TTestDefineSet> MaterialDefineSets() {
    const TTestDefineSet kLambert = DemoDefineSet();
    const TTestDefineSet kPhong = With(kLambert, "+Phong", {"PHONG", "USE_SPECULAR"});
    const TTestDefineSet kBlinn = With(kLambert, "+Blinn", {"BLINNPHONG", "USE_SPECULAR"});
    TTestDefineSet kNormalMap =
        With(kBlinn, "+NormalMap", {"DISPLACEMENT", "NORMALMAP", "BUMP"}, {}, {{"NormalMapTexture"}});
    // The displacement map is sampled in the vertex stage, so its sampler goes in the vertex list
    // rather than the fragment one.
    kNormalMap.VertexTextures.push_back({"DisplacementMapTexture"});
    const TTestDefineSet kBumpMap = With(kNormalMap, "+BumpMap", {"SPECULARMAP"}, {}, {{"SpecularMapTexture"}});
    // This set is built from scratch rather than from kLambert, so it carries only these defines
    // and none of the demonstration set's textures or fragment defines.
    const TTestDefineSet kVertexColor = {
        "VertexColor", {"CLIPPINGPLANE", "BLINNPHONG", "LIGHTING", "USE_SPECULAR", "USE_VERTEXCOLOR"}, {}, {}, {}};
    const TTestDefineSet kPOM = With(kNormalMap, "+POM", {"POM", "POM_DISCARD"}, {}, {{"POMTexture"}});
    TTestDefineSet kPBR = With(kPOM, "+PBR", {"PBR"},
                               {"PBR_TEX", "PBR_TEX_ALBEDO", "PBR_TEX_METALLIC", "PBR_TEX_ROUGHNESS", "PBR_TEX_AO"},
                               {{"MetalnessTexture"},
                                {"RoughnessTexture"},
                                {"AmbientOcclusionTexture"},
                                {"EmissiveTexture"},
                                {"SpecularMapTexture"}});
    // PBR inherits BLINNPHONG through kPOM, kNormalMap and kBlinn. Removing it leaves PBR as the
    // only shading-model define, while USE_SPECULAR stays.
    std::erase(kPBR.Both, "BLINNPHONG");

    std::vector<TTestDefineSet> LSets;
    // This loop gives sixteen sets, each of the eight bases lit and then unlit.
    for (const TTestDefineSet& S : {kLambert, kPhong, kBlinn, kNormalMap, kBumpMap, kVertexColor, kPOM, kPBR}) {
        LSets.push_back(S);
        LSets.push_back(Unlit(S));
    }
    LSets.push_back(With(kPBR, "+emissive+specular-map", {}, {"PBR_TEX_EMISSIVE", "SpecularMapTexture"}));
    // "-textures" keeps every sampler of kPBR declared but drops the metallic and
    // ambient-occlusion texture defines. The samplers stay in the text while those two features
    // are switched off.
    LSets.push_back(With(kPBR, "-textures", {}, {}));
    std::erase(LSets.back().FragmentOnly, "PBR_TEX_METALLIC");
    std::erase(LSets.back().FragmentOnly, "PBR_TEX_AO");
    // Each tone-mapping define is tried on both Lambert and PBR, giving two sets per entry.
    for (const char* LToneMap : QuillonToneMappingDefines) {
        LSets.push_back(With(kLambert, std::string("+") + LToneMap, {}, {LToneMap}));
        LSets.push_back(With(kPBR, std::string("+") + LToneMap, {}, {LToneMap}));
    }
    // Eight samplers, ShadowMapTexture0 to ShadowMapTexture7, are declared for both shadow methods
    // on Lambert and PBR, which makes four sets.
    std::vector<TTestTexture> LShadowMaps;
    for (int I = 0; I < 8; ++I) LShadowMaps.push_back({"ShadowMapTexture" + std::to_string(I)});
    for (const char* LMethod : {"SHADOWMAPPING", "VARIANCESHADOWMAPPING"}) {
        LSets.push_back(With(kLambert, std::string("+SHADOW+") + LMethod, {"SHADOW", LMethod}, {}, LShadowMaps));
        LSets.push_back(With(kPBR, std::string("+SHADOW+") + LMethod, {"SHADOW", LMethod}, {}, LShadowMaps));
    }
    // The environment map is declared as a cube map. The refraction map below names Texture2D
    // explicitly, while the other samplers use the default kind of TTestTexture.
    for (const TTestDefineSet& S : {kLambert, kPBR, Unlit(kLambert)})
        LSets.push_back(With(S, "+ENVIRONMENT", {"ENVIRONMENT"}, {}, {{"EnvironmentTexture", TK::CubeMap}}));
    LSets.push_back(With(kLambert, "+REFLECTION", {"REFLECTION"}, {}, {{"ReflectionTexture"}}));
    LSets.push_back(With(kLambert, "+REFRACTION", {"REFRACTION"}, {}, {{"RefractionTexture", TK::Texture2D}}));
    LSets.push_back(With(kLambert, "+DEPTH", {"DEPTH"}, {}, {{"DepthTexture"}}));
    LSets.push_back(With(kLambert, "+DEFERRED", {"DEFERRED"}));
    LSets.push_back(With(Unlit(kLambert), "+DEFERRED", {"DEFERRED"}));
    LSets.push_back(With(kLambert, "+alpha-cutoff+color-clip", {}, {"USE_ALPHACUTOFF", "USE_COLORCLIP"}));
    LSets.push_back(With(kLambert, "+texcoords1-3", {"USE_TEXCOORD1", "USE_TEXCOORD2", "USE_TEXCOORD3"}));
    return LSets;
}

class MaterialGLTest : public GLTest {};

// Each program is deleted right after its check, failures included; for a failure LinkProgram has
// already returned 0.
TEST_F(MaterialGLTest, EveryMaterialDefineSetCompilesAndLinks) {
    const std::vector<TTestDefineSet> LSets = MaterialDefineSets();
    for (const TTestDefineSet& S : LSets) {
        std::string LLog;
        const GLuint LProgram = LinkProgram(MakePrograms(S), LLog);
        EXPECT_NE(LProgram, 0u) << S.Name << "\n" << LLog;
        glDeleteProgram(LProgram);
    }
    // The list fixes 32 sets: 16 from the lit and unlit loop, 2 PBR variants, 4 shadow, 3
    // environment and 7 single additions. Tone mapping adds two sets per define, so this bound
    // holds only while QuillonToneMappingDefines has at least nine entries.
    EXPECT_GE(LSets.size(), 50u);

    // The check can fail: a program that samples a texture nobody declared does not compile.
    TTestDefineSet LMissingSampler = DemoDefineSet();
    LMissingSampler.FragmentTextures.clear();
    std::string LLog;
    EXPECT_EQ(LinkProgram(MakePrograms(LMissingSampler), LLog), 0u);
    // Finding the sampler's name in the log shows that the link failed because the declaration is
    // missing, not because of some other error in the text.
    EXPECT_NE(LLog.find("_Texture0"), std::string::npos) << LLog;
}

// ---------------------------------------------------------------------------------------------------------------
// The uniform block against the host record.

struct TOffsetCase {
    // The member's name as the program declares it, passed unchanged to glGetUniformIndices.
    const char* Name;
    // The byte offset that the host record gives the same member, found with offsetof.
    size_t Offset;
};

TEST_F(MaterialGLTest, UniformBlockLayoutMatchesTheHostRecord) {
    using SD = TQuillonShaderData;
    const size_t kMat = offsetof(SD, Material);
    const size_t kPass = offsetof(SD, PassData);
    // kLight5 and kTex3 step through arrays by the host's sizeof, so they agree with GL only while
    // the host stride equals the std140 array stride. The two entries written with literal numbers
    // fix those strides independently of the host: 32 bytes per texture with Tiling at 16, and 144
    // bytes per light with Enabled at 140.
    const size_t kLight5 = offsetof(SD, Lights) + 5 * sizeof(TQuillonShaderLight);
    const size_t kTex3 = kMat + offsetof(TQuillonShaderMaterialData, Texture) + 3 * sizeof(TQuillonShaderTextureData);
    const TOffsetCase kCases[] = {
        {"_ModelViewProjectionMatrix", offsetof(SD, ModelViewProjectionMatrix)},
        {"_ViewMatrix", offsetof(SD, ViewMatrix)},
        {"_ProjectionMatrix", offsetof(SD, ProjectionMatrix)},
        {"_TimeInfo", offsetof(SD, TimeInfo)},
        {"_EyePos", offsetof(SD, EyePos)},
        {"_ViewDir", offsetof(SD, ViewDir)},
        {"_ShadingModel", offsetof(SD, ShadingModel)},
        {"_Material[0]._Emissive", kMat + offsetof(TQuillonShaderMaterialData, Emissive)},
        {"_Material[0]._Ambient", kMat + offsetof(TQuillonShaderMaterialData, Ambient)},
        {"_Material[0]._Diffuse", kMat + offsetof(TQuillonShaderMaterialData, Diffuse)},
        {"_Material[0]._Specular", kMat + offsetof(TQuillonShaderMaterialData, Specular)},
        {"_Material[0]._Clipping", kMat + offsetof(TQuillonShaderMaterialData, Clipping)},
        {"_Material[0]._AlphaCutoff", kMat + offsetof(TQuillonShaderMaterialData, AlphaCutoff)},
        {"_Material[0]._ToneMapExp", kMat + offsetof(TQuillonShaderMaterialData, ToneMapExp)},
        {"_Material[0]._Displacement", kMat + offsetof(TQuillonShaderMaterialData, Displacement)},
        {"_Material[0]._Features", kMat + offsetof(TQuillonShaderMaterialData, Features)},
        {"_Material[0]._Shininess", kMat + offsetof(TQuillonShaderMaterialData, Shininess)},
        {"_Material[0]._Textures", kMat + offsetof(TQuillonShaderMaterialData, Textures)},
        {"_Material[0]._PoolTexturesOffset", kMat + offsetof(TQuillonShaderMaterialData, PoolTexturesOffset)},
        {"_Material[0]._PoolTextures", kMat + offsetof(TQuillonShaderMaterialData, PoolTextures)},
        {"_Material[0]._Texture[0]._Feature", kMat + offsetof(TQuillonShaderMaterialData, Texture)},
        {"_Material[0]._Texture[3]._Tiling", kTex3 + offsetof(TQuillonShaderTextureData, Tiling)},
        {"_Material[0]._Texture[15]._Tiling", kMat + offsetof(TQuillonShaderMaterialData, Texture) + 15 * 32 + 16},
        {"_Lights[0]._LightType", offsetof(SD, Lights)},
        {"_Lights[5]._LightType", kLight5 + offsetof(TQuillonShaderLight, LightType)},
        {"_Lights[5]._Position", kLight5 + offsetof(TQuillonShaderLight, Position)},
        {"_Lights[5]._Direction", kLight5 + offsetof(TQuillonShaderLight, Direction)},
        {"_Lights[5]._Ambient", kLight5 + offsetof(TQuillonShaderLight, Ambient)},
        {"_Lights[5]._Diffuse", kLight5 + offsetof(TQuillonShaderLight, Diffuse)},
        {"_Lights[5]._Specular", kLight5 + offsetof(TQuillonShaderLight, Specular)},
        {"_Lights[5]._Scattering", kLight5 + offsetof(TQuillonShaderLight, Scattering)},
        {"_Lights[5]._SpotCutOff", kLight5 + offsetof(TQuillonShaderLight, SpotCutoff)},
        {"_Lights[5]._SpotCosCutoff", kLight5 + offsetof(TQuillonShaderLight, SpotCosCutoff)},
        {"_Lights[5]._SpotExponent", kLight5 + offsetof(TQuillonShaderLight, SpotExponent)},
        {"_Lights[5]._ConstantAttenuation", kLight5 + offsetof(TQuillonShaderLight, ConstantAttenuation)},
        {"_Lights[5]._LinearAttenuation", kLight5 + offsetof(TQuillonShaderLight, LinearAttenuation)},
        {"_Lights[5]._QuadraticAttenuation", kLight5 + offsetof(TQuillonShaderLight, QuadraticAttenuation)},
        {"_Lights[5]._Intensity", kLight5 + offsetof(TQuillonShaderLight, Intensity)},
        {"_Lights[5]._Enabled", kLight5 + offsetof(TQuillonShaderLight, Enabled)},
        {"_Lights[31]._Enabled", offsetof(SD, Lights) + 31 * 144 + 140},
        {"_LightsCount", offsetof(SD, LightsCount)},
        {"_Options", offsetof(SD, Options)},
        {"_ShadingIntensity", offsetof(SD, ShadingIntensity)},
        {"_Brightness", offsetof(SD, Brightness)},
        {"_FogMode", offsetof(SD, FogMode)},
        {"_FogDensity", offsetof(SD, FogDensity)},
        {"_FogStart", offsetof(SD, FogStart)},
        {"_FogEnd", offsetof(SD, FogEnd)},
        {"_FogColor", offsetof(SD, FogColor)},
        {"_FrustumMin", offsetof(SD, FrustumMin)},
        {"_FrustumMax", offsetof(SD, FrustumMax)},
        {"_SceneMin", offsetof(SD, SceneMin)},
        {"_SceneMax", offsetof(SD, SceneMax)},
        {"_BoundaryMin", offsetof(SD, BoundaryMin)},
        {"_BoundaryMax", offsetof(SD, BoundaryMax)},
        {"_ViewSize", offsetof(SD, ViewSize)},
        {"_ClippingPlane", offsetof(SD, ClippingPlane)},
        {"_PassData[0]._ShadowMapMatrix[0]", kPass + offsetof(TQuillonShaderPassData, ShadowMapMatrix)},
        {"_PassData[0]._ReflectTextureMatrix", kPass + offsetof(TQuillonShaderPassData, ReflectTextureMatrix)},
        {"_PassData[0]._RefractTextureMatrix", kPass + offsetof(TQuillonShaderPassData, RefractTextureMatrix)},
        {"_PassData[0]._ReflectionPower", kPass + offsetof(TQuillonShaderPassData, ReflectionPower)},
        {"_PassData[0]._RefractionPower", kPass + offsetof(TQuillonShaderPassData, RefractionPower)},
        {"_PassData[0]._TranslucentDistance", kPass + offsetof(TQuillonShaderPassData, TranslucentDistance)},
        {"_PassData[0]._NormalIntensity", kPass + offsetof(TQuillonShaderPassData, NormalIntensity)},
        {"_PassData[0]._ParallaxLevels", kPass + offsetof(TQuillonShaderPassData, ParallaxLevels)},
        {"_PassData[0]._PBRMetallic", kPass + offsetof(TQuillonShaderPassData, PBRMetallic)},
        {"_PassData[0]._PBRRoughness", kPass + offsetof(TQuillonShaderPassData, PBRRoughness)},
        {"_PassData[0]._PBRAO", kPass + offsetof(TQuillonShaderPassData, PBRAO)},
    };
    // The demonstration's program and the one with the most members in use.
    const TTestDefineSet kPBR = MaterialDefineSets()[14];
    // If the list's order changes, the test stops here instead of checking the wrong program.
    ASSERT_EQ(kPBR.Name, "Lambert+Blinn+NormalMap+POM+PBR");
    for (const TTestDefineSet& S : {DemoDefineSet(), kPBR}) {
        std::string LLog;
        const GLuint LProgram = LinkProgram(MakePrograms(S), LLog);
        ASSERT_NE(LProgram, 0u) << S.Name << "\n" << LLog;
        const GLuint LBlock = glGetUniformBlockIndex(LProgram, "ShaderData");
        ASSERT_NE(LBlock, GL_INVALID_INDEX);
        GLint LSize = 0, LBinding = -1;
        // Both the block's total size and its binding point are read. The pixel tests upload
        // sizeof(TQuillonShaderData) bytes to binding 0 without ever setting the block's binding,
        // so they depend on both values checked here.
        glGetActiveUniformBlockiv(LProgram, LBlock, GL_UNIFORM_BLOCK_DATA_SIZE, &LSize);
        glGetActiveUniformBlockiv(LProgram, LBlock, GL_UNIFORM_BLOCK_BINDING, &LBinding);
        EXPECT_EQ(LSize, static_cast<GLint>(sizeof(TQuillonShaderData))) << S.Name;
        EXPECT_EQ(LBinding, 0) << S.Name;
        for (const TOffsetCase& C : kCases) {
            GLuint LIndex = GL_INVALID_INDEX;
            // A listed member that the program does not report ends the test here with its name.
            // The offset is compared only once the index is known.
            glGetUniformIndices(LProgram, 1, &C.Name, &LIndex);
            ASSERT_NE(LIndex, GL_INVALID_INDEX) << C.Name;
            GLint LOffset = -1;
            // GL_UNIFORM_OFFSET counts bytes from the start of the member's block, the same origin
            // offsetof uses on the host record.
            glGetActiveUniformsiv(LProgram, 1, &LIndex, GL_UNIFORM_OFFSET, &LOffset);
            EXPECT_EQ(LOffset, static_cast<GLint>(C.Offset)) << S.Name << ": " << C.Name;
        }
        glDeleteProgram(LProgram);
    }
}

// Fog that meets the sky: each of its defines, and all together, over programs of every kind of output.
TEST_F(MaterialGLTest, EveryFogDefineCombinationCompilesAndLinks) {
    const char* const kFog[] = {QuillonFogSkyDefine, QuillonFogSunDefine, QuillonFogHeightDefine,
                                QuillonFogMaxOpacityDefine};
    const std::vector<TTestDefineSet> kSets = MaterialDefineSets();
    // The bases are Lambert, its unlit twin and lit PBR, then every set whose name ends in
    // "+DEFERRED" (two) or "+ENVIRONMENT" (three), eight bases in all.
    std::vector<TTestDefineSet> LBases = {kSets[0], kSets[1], kSets[14]};
    for (const TTestDefineSet& S : kSets)
        if (S.Name.ends_with("+DEFERRED") || S.Name.ends_with("+ENVIRONMENT")) LBases.push_back(S);
    for (const TTestDefineSet& LBase : LBases) {
        // The values 1 to 15 cover every non-empty subset of the four defines. 0 is left out
        // because the first test already links the bases alone. Eight bases give 120 programs.
        for (int LBits = 1; LBits < 16; ++LBits) {
            TTestDefineSet S = LBase;
            for (int I = 0; I < 4; ++I)
                if ((LBits & (1 << I)) != 0) S.FragmentOnly.push_back(kFog[I]);
            std::string LLog;
            const GLuint LProgram = LinkProgram(MakePrograms(S), LLog);
            EXPECT_NE(LProgram, 0u) << S.Name << " fog bits " << LBits << "\n" << LLog;
            glDeleteProgram(LProgram);
        }
    }
}

TEST_F(MaterialGLTest, FogBlockLayoutMatchesTheHostRecord) {
    using FD = TQuillonFogShaderData;
    const TOffsetCase kCases[] = {
        {"_FogSunColor", offsetof(FD, SunColor)},           {"_FogSunDirection", offsetof(FD, SunDirection)},
        {"_FogHeightLevel", offsetof(FD, HeightLevel)},     {"_FogHeightDensity", offsetof(FD, HeightDensity)},
        {"_FogHeightFalloff", offsetof(FD, HeightFalloff)}, {"_FogMinFactor", offsetof(FD, MinFactor)},
        {"_FogSunExponent", offsetof(FD, SunExponent)},     {"_FogSkyMap", offsetof(FD, SkyMap)},
    };
    // This is the demonstration set with all four fog defines, so every member listed above is
    // looked up in one program.
    TTestDefineSet S = DemoDefineSet();
    S.FragmentOnly.insert(S.FragmentOnly.end(), {QuillonFogSkyDefine, QuillonFogSunDefine, QuillonFogHeightDefine,
                                                 QuillonFogMaxOpacityDefine});
    std::string LLog;
    const GLuint LProgram = LinkProgram(MakePrograms(S), LLog);
    ASSERT_NE(LProgram, 0u) << LLog;
    // The fog members live in their own block, "FogData", separate from "ShaderData".
    const GLuint LBlock = glGetUniformBlockIndex(LProgram, "FogData");
    ASSERT_NE(LBlock, GL_INVALID_INDEX);
    GLint LSize = 0;
    glGetActiveUniformBlockiv(LProgram, LBlock, GL_UNIFORM_BLOCK_DATA_SIZE, &LSize);
    // std140 may round the block up; the host record must cover it.
    EXPECT_LE(LSize, static_cast<GLint>(sizeof(FD)));
    for (const TOffsetCase& C : kCases) {
        GLuint LIndex = GL_INVALID_INDEX;
        glGetUniformIndices(LProgram, 1, &C.Name, &LIndex);
        ASSERT_NE(LIndex, GL_INVALID_INDEX) << C.Name;
        GLint LOffset = -1;
        glGetActiveUniformsiv(LProgram, 1, &LIndex, GL_UNIFORM_OFFSET, &LOffset);
        EXPECT_EQ(LOffset, static_cast<GLint>(C.Offset)) << C.Name;
    }
    glDeleteProgram(LProgram);
}

// ---------------------------------------------------------------------------------------------------------------
// Pixels: one fragment at the world origin, drawn with the demonstration's programs into a float target.

class DemoProgramPixels : public GLTest {
protected:
    // Each test gets its own program, a 1 x 1 float target, a one-texel base texture, a
    // full-screen quad and a uniform buffer. Draw then renders the single pixel and reads it back.
    void SetUp() override {
        GLTest::SetUp();
        std::string LLog;
        FProgram = LinkProgram(MakePrograms(DemoDefineSet()), LLog);
        ASSERT_NE(FProgram, 0u) << LLog;

        glGenTextures(1, &FTarget);
        glBindTexture(GL_TEXTURE_2D, FTarget);
        // A 32-bit float target keeps values outside 0..1 without rounding them, so the negative
        // clear colour and fractions such as exp(-1) can be compared to within 1e-4.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, 1, 1, 0, GL_RGBA, GL_FLOAT, nullptr);
        glGenFramebuffers(1, &FFrameBuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, FFrameBuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, FTarget, 0);
        const GLenum LBuffers[] = {GL_COLOR_ATTACHMENT0};
        glDrawBuffers(1, LBuffers);
        ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));

        // The base colour comes from Texture0: one texel.
        glGenTextures(1, &FTexture);
        glBindTexture(GL_TEXTURE_2D, FTexture);
        // Without these filters the default minification filter expects mipmaps, and a one-level
        // texture would be incomplete.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        SetTexel(255, 255, 255, 255);

        // The four corners of clip space at z = 0, in triangle-strip order: two triangles that
        // cover the whole viewport.
        const float kQuad[] = {-1, -1, 0, 1, -1, 0, -1, 1, 0, 1, 1, 0};
        glGenVertexArrays(1, &FVertexArray);
        glBindVertexArray(FVertexArray);
        glGenBuffers(1, &FVertexBuffer);
        glBindBuffer(GL_ARRAY_BUFFER, FVertexBuffer);
        glBufferData(GL_ARRAY_BUFFER, sizeof kQuad, kQuad, GL_STATIC_DRAW);
        // Only the position comes from a buffer. The normal, tangent, colour and model matrix are
        // constant values set in Draw.
        const GLint LPosition = glGetAttribLocation(FProgram, "a_Position");
        ASSERT_GE(LPosition, 0);
        glEnableVertexAttribArray(LPosition);
        glVertexAttribPointer(LPosition, 3, GL_FLOAT, GL_FALSE, 0, nullptr);

        glGenBuffers(1, &FUniforms);
        // Camera and model at identity: world position = clip position, the one pixel sits at the origin.
        FData.ViewMatrix = TMatrix3D::Identity;
        FData.ProjectionMatrix = TMatrix3D::Identity;
        FData.FogMode = FOG_MODE_LINEAR;  // fog off
        FData.Material.Emissive = {0, 0, 0, 1};
    }

    void TearDown() override {
        // This makes the default framebuffer current again before the objects are deleted.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &FFrameBuffer);
        glDeleteTextures(1, &FTarget);
        glDeleteTextures(1, &FTexture);
        glDeleteBuffers(1, &FVertexBuffer);
        glDeleteBuffers(1, &FUniforms);
        glDeleteVertexArrays(1, &FVertexArray);
        glDeleteProgram(FProgram);
    }

    // Each call re-specifies the texel image, and the nearest filters set in SetUp stay on the
    // texture object.
    void SetTexel(uint8_t R, uint8_t G, uint8_t B, uint8_t A) {
        const uint8_t LTexel[4] = {R, G, B, A};
        glBindTexture(GL_TEXTURE_2D, FTexture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, LTexel);
    }

    TAlphaColorF Draw(const TPoint3D& ANormal = {0, 0, -1}) {
        glUseProgram(FProgram);
        glBindVertexArray(FVertexArray);
        // glGetAttribLocation gives -1 for an attribute the program lacks or does not use, and
        // such constants are skipped. Values set with glVertexAttrib4f apply to every vertex
        // because these attribute arrays are not enabled.
        auto Constant = [this](const char* AName, float X, float Y, float Z, float W) {
            const GLint LLocation = glGetAttribLocation(FProgram, AName);
            if (LLocation >= 0) glVertexAttrib4f(LLocation, X, Y, Z, W);
        };
        Constant("a_Normal", ANormal.X, ANormal.Y, ANormal.Z, 1);
        Constant("a_Tangent", 1, 0, 0, 1);
        Constant("a_Color", 1, 1, 1, 1);
        // A mat4 attribute takes four consecutive locations, one per column, and the loop writes
        // the columns of the identity matrix.
        const GLint LModel = glGetAttribLocation(FProgram, "a_ModelMatrix");
        for (int I = 0; I < 4; ++I)
            glVertexAttrib4f(LModel + I, I == 0 ? 1.f : 0.f, I == 1 ? 1.f : 0.f, I == 2 ? 1.f : 0.f,
                             I == 3 ? 1.f : 0.f);

        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, FTexture);
        glUniform1i(glGetUniformLocation(FProgram, "_Texture0"), 0);
        // The whole record is uploaded on every draw, so any FData change made before the call
        // reaches the shader. Binding point 0 is the block binding that the layout test checks.
        glBindBuffer(GL_UNIFORM_BUFFER, FUniforms);
        glBufferData(GL_UNIFORM_BUFFER, sizeof FData, &FData, GL_DYNAMIC_DRAW);
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, FUniforms);

        glBindFramebuffer(GL_FRAMEBUFFER, FFrameBuffer);
        // The one pixel has its centre at clip (0, 0). With identity matrices its fragment sits at
        // the world origin, the point the fog and light tests measure from.
        glViewport(0, 0, 1, 1);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_BLEND);
        // The clear colour is negative in every channel, so a pixel the draw did not write reads
        // as -1 and fails any expected colour.
        glClearColor(-1, -1, -1, -1);
        glClear(GL_COLOR_BUFFER_BIT);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        TAlphaColorF LPixel;
        // Four floats are written straight into LPixel, so TAlphaColorF must hold R, G, B and A as
        // consecutive floats in that order.
        glReadPixels(0, 0, 1, 1, GL_RGBA, GL_FLOAT, &LPixel);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        return LPixel;
    }

    // Compares channel by channel, within 1e-4 by default, and tags each failure with the case
    // name.
    static void ExpectColor(const TAlphaColorF& AActual, const TAlphaColorF& AExpected, const std::string& ACase,
                            float ATolerance = 1e-4f) {
        EXPECT_NEAR(AActual.R, AExpected.R, ATolerance) << ACase;
        EXPECT_NEAR(AActual.G, AExpected.G, ATolerance) << ACase;
        EXPECT_NEAR(AActual.B, AExpected.B, ATolerance) << ACase;
        EXPECT_NEAR(AActual.A, AExpected.A, ATolerance) << ACase;
    }

    GLuint FProgram = 0, FTarget = 0, FFrameBuffer = 0, FTexture = 0, FVertexArray = 0, FVertexBuffer = 0,
           FUniforms = 0;
    TQuillonShaderData FData;
};

struct TFogCase {
    const char* Name;
    int Mode;  // the uniform's bit set
    // The eye's distance from the fragment: the eye is placed at (0, 0, -Distance).
    float Distance;
    float Remaining;  // fraction of the surface colour that stays
};

// With start 5, end 200 and density 0.001: linear at 102.5 gives (200 - 102.5) / (200 - 5) = 0.5,
// exponential at 1000 gives exp(-0.001 x 1000) = exp(-1), and squared exponential at 500 gives
// exp(-(0.5)^2) = exp(-0.25). The cases also require that FOG_ENABLED alone means squared
// exponential and that the linear bit wins over the exponential one.
TEST_F(DemoProgramPixels, FogBlendsTowardsTheFogColourByDistance) {
    const TAlphaColorF kSurface{0.2f, 0.6f, 1.0f, 1.0f};
    // The fog's alpha of 0 checks that alpha is mixed too: with F = 0.5 the expected alpha is 0.5.
    const TAlphaColorF kFog{1.0f, 0.0f, 0.5f, 0.0f};
    const TFogCase kCases[] = {
        {"linear at start", FOG_ENABLED | FOG_MODE_LINEAR, 5.0f, 1.0f},
        {"linear nearer than start", FOG_ENABLED | FOG_MODE_LINEAR, 2.0f, 1.0f},
        {"linear half way", FOG_ENABLED | FOG_MODE_LINEAR, 102.5f, 0.5f},
        {"linear at end", FOG_ENABLED | FOG_MODE_LINEAR, 200.0f, 0.0f},
        {"linear beyond end", FOG_ENABLED | FOG_MODE_LINEAR, 350.0f, 0.0f},
        {"exponential", FOG_ENABLED | FOG_MODE_EXP, 1000.0f, std::exp(-1.0f)},
        {"squared exponential", FOG_ENABLED | FOG_MODE_EXP2, 1000.0f, std::exp(-1.0f)},
        {"squared exponential half distance", FOG_ENABLED | FOG_MODE_EXP2, 500.0f, std::exp(-0.25f)},
        {"on without mode bit: squared exponential", FOG_ENABLED, 500.0f, std::exp(-0.25f)},
        {"linear and exponential bits: linear", FOG_ENABLED | FOG_MODE_LINEAR | FOG_MODE_EXP, 102.5f, 0.5f},
        {"off, linear", FOG_MODE_LINEAR, 350.0f, 1.0f},
        {"off entirely", 0, 1000.0f, 1.0f},
    };
    // No light: the lit program writes only the emissive colour, which here is the surface colour.
    FData.Material.Emissive = kSurface;
    FData.FogColor = kFog;
    FData.FogStart = 5.0f;
    FData.FogEnd = 200.0f;
    FData.FogDensity = 0.001f;
    for (const TFogCase& C : kCases) {
        FData.FogMode = C.Mode;
        FData.EyePos = {0, 0, -C.Distance, 1};
        // Each channel, alpha included, is expected to be surface x F + fog x (1 - F).
        const float F = C.Remaining;
        ExpectColor(Draw(),
                    {kSurface.R * F + kFog.R * (1 - F), kSurface.G * F + kFog.G * (1 - F),
                     kSurface.B * F + kFog.B * (1 - F), kSurface.A * F + kFog.A * (1 - F)},
                    C.Name);
    }
}

struct TLightCase {
    const char* Name;
    TPoint3D LightPosition;
    float NdotL;
};

// The normal is (0, 0, -1) at the origin. A light at (3, 0, -4) has direction (0.6, 0, -0.8), so
// N.L = 0.8. A light at (30, 0, -40) has the same direction ten times further away, and with
// constant attenuation 1 alone it gives the same colour. A light behind gives N.L = -1, which is
// expected as 0.
TEST_F(DemoProgramPixels, LambertPointLightWithoutFalloffIsDiffuseTimesNdotLTimesBase) {
    // The base colour is (128, 255, 64) / 255, and alpha is 1 in every expected colour.
    SetTexel(128, 255, 64, 255);
    const TAlphaColorF kBase{128 / 255.f, 1.0f, 64 / 255.f, 1.0f};
    const TAlphaColorF kLight{1.0f, 0.5f, 0.25f, 1.0f};
    const TLightCase kCases[] = {
        {"facing", {0, 0, -10}, 1.0f},
        {"oblique", {3, 0, -4}, 0.8f},
        {"oblique and ten times further", {30, 0, -40}, 0.8f},  // attenuation (1, 0, 0): no falloff
        {"grazing from behind", {0, 0, 10}, 0.0f},
    };
    // L refers into FData, so the position set in the loop reaches the next upload.
    TQuillonShaderLight& L = FData.Lights[0];
    L.LightType = 1;
    L.Diffuse = kLight;
    L.Ambient = {0, 0, 0, 1};
    L.ConstantAttenuation = 1;
    L.Intensity = 1;
    L.Enabled = 1;
    // Only the first light is counted.
    FData.LightsCount = 1;
    for (const TLightCase& C : kCases) {
        L.Position = TVector3D::Create(C.LightPosition, 1);
        ExpectColor(Draw(),
                    {kLight.R * C.NdotL * kBase.R, kLight.G * C.NdotL * kBase.G, kLight.B * C.NdotL * kBase.B, 1},
                    C.Name);
    }
}

TEST_F(DemoProgramPixels, WithoutLightsOnlyTheEmissiveColourRemains) {
    FData.Material.Emissive = {0.5f, 0.25f, 1.0f, 0.5f};  // rgb x a
    FData.Material.Ambient = {1, 1, 1, 1};
    FData.LightsCount = 0;
    // The expected colour is 0.5 x 0.5, 0.25 x 0.5, 1 x 0.5 and alpha 1. The full ambient colour
    // adds nothing because no light is counted.
    ExpectColor(Draw(), {0.25f, 0.125f, 0.5f, 1.0f}, "no light");
}

}  // namespace
