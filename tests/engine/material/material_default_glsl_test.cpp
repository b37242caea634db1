// Program texts: constants and declarations, the demonstration's programs and the fog code byte for byte, and the
// define-driven pieces of both programs.
#include "engine/material/material_default_glsl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "material_test_helpers.h"
#include "support/error_text.h"

namespace {

using ST = TQuillonShaderNodeVariableType;

// Compares with the golden file; QUILLON_UPDATE_GOLDEN=1 rewrites it instead (review the diff before keeping it).
void ExpectGolden(const std::string& AText, const char* AFile) {
    // GoldenDir and ReadFileBytes come from material_test_helpers.h; the golden name is joined
    // onto that directory with the filesystem path operator.
    const auto LPath = GoldenDir() / AFile;
    // Only the presence of the variable is tested, so any value, "0" included, selects rewriting
    // instead of comparing.
    if (std::getenv("QUILLON_UPDATE_GOLDEN")) {
        // Binary mode keeps the CRLF line ends byte for byte. The temporary stream closes at the
        // end of the statement, and the return skips the comparison.
        std::ofstream(LPath, std::ios::binary) << AText;
        return;
    }
    // An ASSERT inside a helper leaves only this function, so a missing file fails the test while
    // the calling test keeps running.
    ASSERT_TRUE(std::filesystem::exists(LPath)) << LPath;
    // Exact byte comparison, so a changed line end or trailing space fails too; AFile names the
    // golden that differs.
    EXPECT_EQ(AText, ReadFileBytes(LPath)) << AFile;
}

// One expected serialization: Text is the exact string QuillonGLSLConstant must return for Value.
struct TConstantCase {
    TQuillonValue Value;
    const char* Text;
};

// Integers and booleans are written bare, scalar floats always carry a decimal point, and vector,
// color and matrix components use a fixed two decimals. A TPoint gives ivec2, while float points
// and colors give vec.
TEST(GLSLConstants, EveryKindHasItsText) {
    TMatrix3D LM = TMatrix3D::Identity;
    // Only m42 moves off the identity, which shows the element order: -2.50 comes 14th in the mat4
    // text, i.e. index 13 = 3 * 4 + 1, so elements are written row by row from m11 to m44.
    LM.m42 = -2.5f;
    const TConstantCase kCases[] = {
        {TQuillonValue(0), "0"},
        {TQuillonValue(-17), "-17"},
        {TQuillonValue(int64_t{1} << 40), "1099511627776"},
        {TQuillonValue(true), "true"},
        {TQuillonValue(false), "false"},
        {TQuillonValue(1.0), "1.0"},
        {TQuillonValue(0.25), "0.25"},
        {TQuillonValue(0.0), "0.0"},
        {TQuillonValue(-3.0), "-3.0"},
        // The shortest form of these uses an exponent: ".0" goes before it, where GLSL needs the decimal point.
        {TQuillonValue(1e20), "1.0e+20"},
        {TQuillonValue(1e-7), "1.0e-07"},
        {TQuillonValue(2.5e-9), "2.5e-09"},
        {TQuillonValue(TPoint{3, -4}), "ivec2(3, -4)"},
        {TQuillonValue(TPointF{1, 0.5f}), "vec2(1.00, 0.50)"},
        {TQuillonValue(TPoint3D{0, 0, 0}), "vec3(0.00, 0.00, 0.00)"},
        {TQuillonValue(TVector3D{1, 2, 3, 4}), "vec4(1.00, 2.00, 3.00, 4.00)"},
        {TQuillonValue(TAlphaColorF{0.25f, 0.5f, 0.75f, 1}), "vec4(0.25, 0.50, 0.75, 1.00)"},
        {TQuillonValue(TMatrix::Identity), "mat3(1.00, 0.00, 0.00, 0.00, 1.00, 0.00, 0.00, 0.00, 1.00)"},
        {TQuillonValue(LM),
         "mat4(1.00, 0.00, 0.00, 0.00, 0.00, 1.00, 0.00, 0.00, 0.00, 0.00, 1.00, 0.00, 0.00, "
         "-2.50, 0.00, 1.00)"},
    };
    // Each case is checked on its own, so one mismatch does not hide the rest.
    for (const TConstantCase& C : kCases) EXPECT_EQ(QuillonGLSLConstant(C.Value), C.Text);
}

// Non-finite floats are refused whether they come alone or as a vector component, and an Empty
// value is refused with its type name and index.
TEST(GLSLConstants, NonFiniteAndEmptyValuesAreRefused) {
    const double kNaN = std::numeric_limits<double>::quiet_NaN();
    const double kInf = std::numeric_limits<double>::infinity();
    // ErrorOf runs the lambda and yields the text of the error it raised, which is compared whole
    // here.
    EXPECT_EQ(ErrorOf([&] { QuillonGLSLConstant(TQuillonValue(kNaN)); }),
              "failed to serialize constant value: float constant is not finite (nan)");
    // Negative infinity is reported as "(inf)", with no sign.
    EXPECT_EQ(ErrorOf([&] { QuillonGLSLConstant(TQuillonValue(-kInf)); }),
              "failed to serialize constant value: float constant is not finite (inf)");
    EXPECT_EQ(ErrorOf([&] {
                  // A single NaN component fails the whole vector with the same message a scalar
                  // NaN gives.
                  QuillonGLSLConstant(TQuillonValue(TPoint3D{0, float(kNaN), 0}));
              }),
              "failed to serialize constant value: float constant is not finite (nan)");
    // A default-constructed value is the Empty kind, reported with index 0.
    EXPECT_EQ(ErrorOf([&] { QuillonGLSLConstant(TQuillonValue()); }),
              "failed to serialize constant value: invalid constant value type \"Empty\" [0]");
}

// The two flags of QuillonGLSLWriteDeclaration choose whether the type and the initial value are
// written around the name.
TEST(GLSLDeclarations, TypeArrayStructAndValueParts) {
    TQuillonGLSLVertexShader B(nullptr);
    TQuillonDeclarationNode D(&B);
    auto Text = [](const TQuillonVariableNode* N, bool AType, bool AValue) {
        std::string S;
        QuillonGLSLWriteDeclaration(S, *N, AType, AValue);
        return S;
    };
    // A custom type writes its type name ("Light") in place of a kind, and the array flag adds the
    // size in brackets.
    auto* LArray = D.AddDeclaration("_Lights", ST::stCustom, "Light", true, 32, {});
    auto* LStruct = D.AddDeclaration("s", ST::stStruct);
    auto* LValued = D.AddDeclaration("f", ST::stFloat, "", false, 0, TQuillonValue(2.0));
    EXPECT_EQ(Text(LArray, true, true), "Light _Lights[32]");
    // A struct with no members writes empty braces and no value.
    EXPECT_EQ(Text(LStruct, true, true), "struct s{}");
    EXPECT_EQ(Text(LValued, true, true), "float f = 2.0");
    // With both flags off, only the name is written, even though a value is set.
    EXPECT_EQ(Text(LValued, false, false), "f");
    // The conditional value is stored now but ignored until DEFERRED is defined on the builder, so
    // the plain value still appears on the next line.
    LValued->SetConditionalValue("DEFERRED", TQuillonValue(3.0));
    EXPECT_EQ(Text(LValued, true, true), "float f = 2.0");
    B.AddDefine("DEFERRED");
    EXPECT_EQ(Text(LValued, true, true), "float f = 3.0");  // the conditional value wins

    // An out-of-range type fails only when the type text is requested; writing the name alone
    // still succeeds.
    auto* LBad = D.AddDeclaration("b", static_cast<ST>(40));
    EXPECT_EQ(ErrorOf([&] { Text(LBad, true, false); }), "failed to serialize variable type - invalid variable type");
    EXPECT_EQ(Text(LBad, false, false), "b");
}

TEST(GLSLNodes, LayoutLocationsAndSamplerKinds) {
    TQuillonGLSLFragmentShader B(nullptr);
    TQuillonGLSLLayoutLocation L(&B, TQuillonGLSLLayoutKind::LayoutOutput, 3,
                                 TQuillonGLSLVariable::Build(&B, "o_Normals", ST::stVec3));
    // A layout location ends with two CRLFs, leaving a blank line after the declaration.
    EXPECT_EQ(L.ToString(), "layout (location = 3) out vec3 o_Normals;\r\n\r\n");
    // Without the layout flag only the kind picks the qualifier, so the same variable becomes a
    // plain "in" declaration.
    L.FIsLayout = false;
    L.FKind = TQuillonGLSLLayoutKind::LayoutInput;
    EXPECT_EQ(L.ToString(), "in vec3 o_Normals;\r\n\r\n");
    L.FKind = static_cast<TQuillonGLSLLayoutKind>(7);
    EXPECT_EQ(ErrorOf([&] { L.ToString(); }), "invalid kind of layout location");
    // The kind is still the invalid 7 here, yet the error names the missing variable, so the
    // variable is checked before the kind.
    L.FVariable.reset();
    EXPECT_EQ(ErrorOf([&] { L.ToString(); }), "layout location, missing variable declaration");

    struct TSamplerCase {
        TQuillonTextureKind Kind;
        bool Unsigned;
        const char* Text;
    };
    // Samplers end with CRLF and image kinds do not. Only the image kind adds an rgba8 layout, and
    // the unsigned flag puts a "u" before the sampler or image name.
    const TSamplerCase kSamplers[] = {
        {TQuillonTextureKind::Texture2D, false, "uniform sampler2D _T;\r\n"},
        {TQuillonTextureKind::Texture3D, false, "uniform sampler3D _T;\r\n"},
        {TQuillonTextureKind::Texture3D, true, "uniform usampler3D _T;\r\n"},
        {TQuillonTextureKind::CubeMap, false, "uniform samplerCube _T;\r\n"},
        {TQuillonTextureKind::ImageTexture3D, false, "layout(rgba8) uniform image3D _T;"},
        {TQuillonTextureKind::ImageTexture3D, true, "layout(rgba8) uniform uimage3D _T;"},
        {TQuillonTextureKind::Array2D, false, "uniform sampler2DArray _T;\r\n"},
    };
    for (const TSamplerCase& C : kSamplers) {
        // The id "T" is written as "_T", so the node adds an underscore before the given name.
        TQuillonGLSLTextureUniformNode N(&B, "T", C.Kind);
        N.FIsUnsigned = C.Unsigned;
        EXPECT_EQ(N.ToString(), C.Text);
    }
}

// The builder's own ShaderData block takes binding 0 while the builder is constructed, so the next
// block gets 1. The 42 is kept only as its reference id.
TEST(GLSLBuilders, UniformBlockTakesTheBuildersNextBinding) {
    TQuillonGLSLVertexShader B(nullptr);
    EXPECT_EQ(B.GetGlobals()->FindNode<TQuillonGLSLUBO>("ShaderData", true)->GetBinding(), 0);
    TQuillonGLSLUBO LSecond(&B, 42);
    EXPECT_EQ(LSecond.GetBinding(), 1);
    EXPECT_EQ(LSecond.GetReferenceID(), 42u);
}

// Each stage defines the platform name, its own stage name and the shared varying and in/out
// defines; only the fragment stage adds USE_EMISSIVE.
TEST(GLSLBuilders, PlatformAndStageDefines) {
    TQuillonGLSLVertexShader V(nullptr);
    TQuillonGLSLFragmentShader F(nullptr);
    for (const char* D : {TQuillonGLSLNodeBuilder::PlatformDefine, "VERTEXSHADER", "VARYING_STRUCTS", "INOUTVARS"})
        EXPECT_TRUE(V.Defined(D)) << D;
    for (const char* D :
         {TQuillonGLSLNodeBuilder::PlatformDefine, "FRAGMENTSHADER", "VARYING_STRUCTS", "INOUTVARS", "USE_EMISSIVE"})
        EXPECT_TRUE(F.Defined(D)) << D;
    EXPECT_FALSE(V.Defined("FRAGMENTSHADER"));
    // The empty string is not a define, so an empty platform name never turns into a define.
    EXPECT_FALSE(V.Defined(""));  // no platform report: no empty define
}

TEST(GoldenTexts, DemonstrationPrograms) {
    // Both programs are built from the same demonstration define set; the test helpers supply it
    // and MakePrograms.
    TTestPrograms P = MakePrograms(DemoDefineSet());
    ExpectGolden(P.Vertex->ToString(), "demo_vertex.glsl");
    ExpectGolden(P.Fragment->ToString(), "demo_fragment.glsl");
}

TEST(GoldenTexts, FogFunctionAndFogStatement) {
    TTestPrograms P = MakePrograms(DemoDefineSet());
    auto* LFunctions = P.Fragment->GetGlobals()->GetFunctions();
    // An empty id with a false flag returns the first node of that class among the direct
    // children.
    ExpectGolden(LFunctions->FindNode<TQuillonGLSLFogFuncNode>("", false)->ToString(), "compute_fog.glsl");
    ExpectGolden(P.Fragment->GetSurfaceShader()->FindNode<TQuillonGLSLFogApplyNode>("", false)->ToString(),
                 "fog_statement.glsl");
}

TEST(GLSLPrograms, TextIsASCIIWithCRLFAndHeadedByTheVersion) {
    TTestPrograms P = MakePrograms(DemoDefineSet());
    for (const std::string& S : {P.Vertex->ToString(), P.Fragment->ToString()}) {
        // rfind at position 0 succeeds only on a prefix, so the version line must open the text.
        EXPECT_EQ(S.rfind("#version 430\r\n", 0), 0u);
        for (size_t I = 0; I < S.size(); ++I) {
            // ASSERT stops at the first bad byte rather than failing once per character.
            ASSERT_LT(static_cast<unsigned char>(S[I]), 128u);
            if (S[I] == '\n') {
                // Every LF must follow a CR and every CR must precede an LF, so no bare line end
                // of either kind slips through.
                ASSERT_TRUE(I > 0 && S[I - 1] == '\r') << "bare LF at " << I;
            }
            if (S[I] == '\r') {
                ASSERT_TRUE(I + 1 < S.size() && S[I + 1] == '\n') << "bare CR at " << I;
            }
        }
    }
    // Each byte above 127 becomes one '?', so the two high bytes here give two question marks.
    EXPECT_EQ(QuillonGLSLToASCII("a\xC3\xA9z"), "a??z");
}

TEST(GLSLPrograms, VertexProgramWithOnlyItsOwnDefinesAndClipping) {
    TQuillonGLSLVertexShader V(nullptr);
    V.AddDefine("CLIPPINGPLANE");
    const std::string S = V.ToString();
    // These pieces belong to defines that are not set here, such as the extra texture coordinates,
    // displacement and reflection projection, so none may appear.
    for (const char* LAbsent : {"vec2 TexCoord1;", "LOCALS.TexCoord2", "v_TexCoord3", "LOCALS.Displace", "v_Displace",
                                "v_ReflProjTextureCoords", "gl_PointSize", "vec4 tex2D("})
        EXPECT_EQ(S.find(LAbsent), std::string::npos) << LAbsent;
    // With CLIPPINGPLANE set, the clip distance is the dot product of the homogeneous transformed
    // position with the plane.
    EXPECT_NE(S.find("  vars.v_ClipDistance = dot(vec4(LOCALS.TransfVertexPos.xyz, 1.0), LOCALS.ClippingPlane);\r\n"),
              std::string::npos);
    EXPECT_NE(S.find("  mat4 l_TIMMat = transpose(inverse(a_ModelMatrix));\r\n"), std::string::npos);

    // Defines are tested when text is written, so the same builder produces new text after a
    // define is added.
    V.AddDefine("USE_TEXCOORD2");
    const std::string T = V.ToString();
    for (const char* LPresent : {"  vec2 TexCoord2;\r\n", "  vec2 v_TexCoord2;\r\n",
                                 "  LOCALS.TexCoord2 = a_TexCoord2;\r\n", "  vars.v_TexCoord2 = LOCALS.TexCoord2;\r\n"})
        EXPECT_NE(T.find(LPresent), std::string::npos) << LPresent;
}

TEST(GLSLPrograms, FragmentLocalsTakeTheirDeferredValues) {
    TQuillonGLSLFragmentShader F(nullptr);
    F.AddDefine("LIGHTING");
    // Under LIGHTING alone the Ambient local starts at zero. Adding DEFERRED switches it to its
    // conditional value of ones, drops the lights loop and adds the specular output at location 7.
    EXPECT_NE(F.ToString().find("  LOCALS.Ambient = vec3(0.00, 0.00, 0.00);\r\n"), std::string::npos);
    F.AddDefine("DEFERRED");
    const std::string S = F.ToString();
    EXPECT_NE(S.find("  LOCALS.Ambient = vec3(1.00, 1.00, 1.00);\r\n"), std::string::npos);
    EXPECT_EQ(S.find("  for(int i = 0; i < _LightsCount; i++){\r\n"), std::string::npos);
    EXPECT_NE(S.find("layout (location = 7) out vec3 o_Specular;\r\n"), std::string::npos);
}

TEST(GLSLPrograms, ToneMappingIsChosenByTheFirstDefineInTableOrder) {
    TQuillonGLSLFragmentShader F(nullptr);
    F.AddDefine("LIGHTING");
    // Without a tone-map define no toneMap call is written.
    EXPECT_EQ(F.ToString().find("toneMap("), std::string::npos);
    F.AddDefine("TONEMAP_FILMIC");
    // FILMIC is added first, yet REINHARD wins, because the choice follows the order of the table,
    // not the order of the defines.
    F.AddDefine("TONEMAP_REINHARD");
    const std::string S = F.ToString();
    EXPECT_NE(S.find("float l_Exposure = 1.5 * exposure;"), std::string::npos);  // Reinhard comes first
    // This filmic-only expression is absent, so exactly one tone-map body was written.
    EXPECT_EQ(S.find("6.2 * color"), std::string::npos);
    EXPECT_NE(S.find("  LOCALS.SumColor = toneMap(LOCALS.SumColor, _Material[0]._ToneMapExp);\r\n"), std::string::npos);
}

TEST(GLSLPrograms, LightsLoopNeedsTheUniformBlockInTheTree) {
    TQuillonGLSLFragmentShader F(nullptr);
    // Clearing the uniforms removes the block the lights loop refers to, so building the loop
    // fails with the reference error.
    F.GetGlobals()->GetUniforms()->Clear();
    EXPECT_EQ(ErrorOf([&] { TQuillonGLSLLightsLoopNode L(&F); }),
              "failed to create reference to different node - owner node not assigned");
}

TEST(GLSLPrograms, UserSnippetsAreCalledFromMain) {
    TTestPrograms P = MakePrograms(DemoDefineSet());
    auto* LSurface = P.Fragment->GetGlobals()->GetFunctions()->FindNode<TQuillonSurfaceShaderFuncNode>("", false);
    // The snippet uses LF only; the program text below must contain it with CRLF.
    LSurface->SetText("void SurfaceShader(inout TLocals DATA){\n  DATA.BaseColor.r = 0.5;\n}");
    const std::string S = P.Fragment->ToString();
    const size_t LDefinition = S.find("  DATA.BaseColor.r = 0.5;\r\n");
    const size_t LCall = S.find("  SurfaceShader(LOCALS);\r\n");
    ASSERT_NE(LDefinition, std::string::npos);
    ASSERT_NE(LCall, std::string::npos);
    // The snippet's definition sits among the globals, before main, where it is called with
    // LOCALS.
    EXPECT_LT(LDefinition, LCall);
    EXPECT_NE(P.Vertex->ToString().find("  VertexShader(LOCALS);\r\n"), std::string::npos);
}

}  // namespace
