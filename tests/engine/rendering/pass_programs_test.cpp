// The pass programs word for word: each registered text equals its golden file (see golden/README.md).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/context/context_glsl.h"
#include "engine/rendering/controller_passes_customblur.h"
#include "engine/rendering/controller_passes_customdepth.h"
#include "engine/rendering/controller_passes_deferred_composite.h"
#include "engine/rendering/controller_passes_fxaa.h"
#include "engine/rendering/controller_passes_globalillumination.h"
#include "engine/rendering/controller_passes_voxelize.h"
#include "support/golden_text.h"

namespace {

// Pairs a golden file name with a function that returns one registered program text; only
// captureless lambdas convert to this plain function pointer, which is how the per-direction blur
// programs fit the table.
struct TProgramCase {
    // Name of the golden file inside engine/rendering/golden; it also labels failures through
    // SCOPED_TRACE.
    const char* File;
    // Called once per case; it takes no arguments, so any variant (such as a blur direction) must
    // be fixed inside a lambda.
    std::string (*Text)();
};

// Every program checked against golden text; adding an entry needs a golden file of the same name,
// and a program missing from this table is never compared word for word.
const TProgramCase kPrograms[] = {
    {"fxaa.fvs", &TFXAAMaterial::VertexProgram},
    {"fxaa.fps", &TFXAAMaterial::FragmentProgram},
    {"deferred_composite.fvs", &TDeferredCompositeMaterial::VertexProgram},
    {"deferred_composite.fps", &TDeferredCompositeMaterial::FragmentProgram},
    {"blur.fvs", &TBlurMaterial::VertexProgram},
    {"blur_radial.fps", &TBlurMaterial::RadialProgram},
    {"blur_fast_h.fps", [] { return TBlurMaterial::FastProgram(TPassBlurMode::Horizontal); }},
    {"blur_fast_v.fps", [] { return TBlurMaterial::FastProgram(TPassBlurMode::Vertical); }},
    {"blur_gauss_h.fps", [] { return TBlurMaterial::GaussProgram(TPassBlurMode::Horizontal); }},
    {"blur_gauss_v.fps", [] { return TBlurMaterial::GaussProgram(TPassBlurMode::Vertical); }},
    {"customdepth.fvs", &TCustomDepthMaterial::VertexProgram},
    {"customdepth_mvz.fvs", &TCustomDepthMaterial::VertexProgramMVZ},
    {"customdepth_mvpz.fvs", &TCustomDepthMaterial::VertexProgramMVPZ},
    {"customdepth.fps", &TCustomDepthMaterial::PixelProgram},
    {"customdepth_z.fps", &TCustomDepthMaterial::PixelProgramZ},
    {"global_illum.fvs", &TGlobalIllumMaterial::VertexProgram},
    {"global_illum.fps", &TGlobalIllumMaterial::FragmentProgram},
    {"voxelize.fvs", &TVoxelizeMaterial::VertexProgram},
    {"voxelize.fgs", &TVoxelizeMaterial::GeometryProgram},
    {"voxelize.fps", &TVoxelizeMaterial::FragmentProgram},
};

// Each text appears in AText after the one before it.
void ExpectInOrder(const std::string& AText, const std::vector<std::string>& AParts) {
    // Offset just past the previous match, so each part must be found at or after it; parts can
    // neither overlap nor come back in a different order.
    size_t at = 0;
    // Worked example: in "abcabc", parts {"bc", "a"} match at 1 (at becomes 3) and then at 3;
    // parts {"c", "a"} match at 2 (at becomes 3) and then at 3, while parts {"c", "b"} match at 2
    // and then at 4.
    for (const std::string& part : AParts) {
        const size_t found = AText.find(part, at);
        // An ASSERT inside a void helper returns only from the helper; the rest of this part list
        // goes unchecked, but the calling test keeps running.
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << part;
        // Moves past the whole match, so an empty part would match in place without advancing.
        at = found + part.size();
    }
}

// Walks the whole table; a failing case does not hide later ones unless the size assertion below
// fires.
TEST(PassPrograms, EveryProgramEqualsItsGoldenText) {
    for (const TProgramCase& program : kPrograms) {
        // Each failure in this iteration carries the golden file name, since the loop reuses one
        // test body.
        SCOPED_TRACE(program.File);
        // The text is produced once and reused for the golden comparison and the line-ending
        // checks.
        const std::string text = program.Text();
        // Hands the golden helper the text, the directory relative to the test data, and the file
        // name from the table.
        ExpectGoldenText(text, "engine/rendering/golden", program.File);
        // Registered texts end every line with CR LF, the last one included.
        ASSERT_GE(text.size(), 2u);
        // The final two characters must be CR LF, so a program ending without a line break, or
        // with a bare LF, fails.
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
        // The first LF must sit right after the first CR. For "a\nb\r\n", find('\n') gives 1 and
        // find("\r\n") + 1 gives 4, so it fails. Only the first line break is checked this way.
        EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1);
    }
}

// The lines the depth programs are known by, typed out, appear in this order after the version line.
TEST(PassPrograms, DepthProgramsCarryTheirLinesInOrder) {
    // The position expression shared by all three depth vertex programs, typed once so each case
    // lists it in the same place.
    const std::string position = "vec4(a_Position.x, a_Position.y, a_Position.z, 1.0)";
    // Local case type: a trace name, the program text built when the array is initialised, and the
    // substrings expected in order.
    const struct {
        const char* Name;
        std::string Text;
        std::vector<std::string> Lines;
    } cases[] = {
        {"default vertex",
         TCustomDepthMaterial::VertexProgram(),
         {"in vec3 a_Position;", "uniform mat4 _ModelViewProjMatrix;", position,
          "  gl_Position = _ModelViewProjMatrix * fvPosition;"}},
        {"model-view z vertex",
         TCustomDepthMaterial::VertexProgramMVZ(),
         {"in vec3 a_Position;", "uniform mat4 _ModelViewProjMatrix;", "uniform mat4 _ModelMatrix;",
          "uniform mat4 _ViewMatrix;", "out vec4 v_Position;", position,
          "  v_Position = (_ViewMatrix * _ModelMatrix) * fvPosition;",
          "  gl_Position = _ModelViewProjMatrix * fvPosition;"}},
        {"clip z vertex",
         TCustomDepthMaterial::VertexProgramMVPZ(),
         {"in vec3 a_Position;", "uniform mat4 _ModelViewProjMatrix;", "out vec4 v_Position;", position,
          "  v_Position = _ModelViewProjMatrix * fvPosition;", "  gl_Position = v_Position;"}},
        {"window depth pixel",
         TCustomDepthMaterial::PixelProgram(),
         {"layout (location = 0) out float o_FragColor;", "  o_FragColor = gl_FragCoord.z;"}},
        {"z pixel",
         TCustomDepthMaterial::PixelProgramZ(),
         {"layout (location = 0) out float o_FragColor;", "in vec4 v_Position;", "  o_FragColor = v_Position.z;"}},
    };
    // Each case is checked independently; a missing line in one case does not stop the others.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // rfind starting at 0 can only match at index 0, so this is a prefix test: 0 if the text
        // begins with the version line, npos otherwise.
        EXPECT_EQ(c.Text.rfind("#version 430\r\n", 0), 0u);
        // These lines carry no CR LF, so only their content and order are checked; line endings
        // are left to the golden comparison.
        ExpectInOrder(c.Text, c.Lines);
    }
}

TEST(PassPrograms, TheBlurProgramsHoldTheirDocumentedLinesInOrder) {
    // These parts include CR LF, so line breaks are pinned too; the first part requires exactly
    // two blank lines after the version line.
    ExpectInOrder(TBlurMaterial::VertexProgram(),
                  {"#version 430\r\n\r\n\r\n", "in vec3 a_Position;\r\n", "in vec2 a_TexCoord0;\r\n",
                   "uniform mat4 _ModelViewProjMatrix;\r\n", "out vec4 v_Position;\r\n", "out vec4 TEX0;\r\n",
                   "  TEX0.xy = a_TexCoord0;\r\n", "  gl_Position = _ModelViewProjMatrix * fvPosition;\r\n"});

    // Pins the radial program's sampling constants, loop headers and averaging expression
    // literally; changing any of them means updating this list and the golden file together.
    ExpectInOrder(TBlurMaterial::RadialProgram(),
                  {"#version 430\r\n\r\n\r\n",
                   "uniform sampler2D _Input;\r\n",
                   "uniform vec2 _Radius;\r\n",
                   "uniform float _Exposure;\r\n\r\n",
                   "in vec4 v_Position;\r\n",
                   "in vec4 TEX0;\r\n",
                   "layout (location = 0) out vec4 o_FragColor;\r\n",
                   "vec4 tex2D(in sampler2D p_Texture, in vec2 p_TexCoord)",
                   "const float GAMMA = 2.2;\r\n",
                   "const float INV_GAMMA = 1.0 / GAMMA;\r\n",
                   "vec3 toneMap(vec3 color, in float exposure)",
                   "    color *= exposure;\r\n",
                   "    color = toneMapACES_Narkowicz(color);\r\n",
                   "    return linearTosRGB(color);\r\n",
                   "void main(){\r\n",
                   "    float Pi = 6.28318530718;\r\n",
                   "    float l_Directions = 32.0;\r\n",
                   "    float l_Quality = 8.0;\r\n",
                   "    vec2 l_Radius = _Radius;\r\n",
                   "    vec2 l_UV = TEX0.xy;\r\n",
                   "    vec4 l_Color = tex2D(_Input, l_UV);\r\n",
                   "    for(float d = 0.0; d < Pi; d += Pi / l_Directions){\r\n",
                   "        for(float i = 1.0 / l_Quality; i <= 1.0; i += 1.0 / l_Quality){\r\n",
                   "            l_Color += tex2D(_Input, l_UV + vec2(cos(d), sin(d)) * l_Radius * i);\r\n",
                   "        }\r\n",
                   "    }\r\n",
                   "    l_Color /= l_Quality * l_Directions - 15.0;\r\n",
                   "    l_Color.rgb = toneMap(l_Color.rgb, _Exposure);\r\n",
                   "    o_FragColor = l_Color;\r\n",
                   "}\r\n"});

    // The fast kernel, tap by tap: its offsets and weights in the kernel's number format.
    const char* offsets[] = {"-8.00000000E+000", "-7.00000000E+000", "-6.00000000E+000", "-5.00000000E+000",
                             "-4.00000000E+000", "-3.00000000E+000", "-2.00000000E+000", "-1.00000000E+000",
                             "0.00000000E+000",  "1.00000000E+000",  "2.00000000E+000",  "3.00000000E+000",
                             "4.00000000E+000",  "5.00000000E+000",  "6.00000000E+000",  "7.00000000E+000",
                             "8.00000000E+000",  "9.00000000E+000",  "1.00000000E+001"};
    // Index k pairs weights[k] with offsets[k]; both arrays hold 19 entries, matching the tap loop
    // below.
    const char* weights[] = {"3.88725400E-002", "4.31734808E-002", "4.73619401E-002", "5.13192490E-002",
                             "5.49249202E-002", "5.80626540E-002", "6.06265292E-002", "6.25268966E-002",
                             "6.36955872E-002", "3.88725400E-002", "6.36955872E-002", "6.25268966E-002",
                             "6.06265292E-002", "5.80626540E-002", "5.49249202E-002", "5.13192490E-002",
                             "4.73619401E-002", "4.31734808E-002", "3.88725400E-002"};
    // One pass per axis; the letter both selects the blur mode and is spliced into the expected
    // swizzles.
    for (const char* axis : {"x", "y"}) {
        SCOPED_TRACE(axis);
        // Only "x" maps to Horizontal; every other letter maps to Vertical.
        const std::string text =
            TBlurMaterial::FastProgram(std::string(axis) == "x" ? TPassBlurMode::Horizontal : TPassBlurMode::Vertical);
        // The last part is one run of text with no line breaks, so the declarations and the start
        // of main must follow each other on a single line of the program.
        std::vector<std::string> lines = {"#version 430\r\n\r\n\r\n",
                                          "uniform sampler2D _Input;\r\n",
                                          "uniform float _Width;\r\n\r\n",
                                          "in vec4 v_Position;\r\n",
                                          "vec4 texCube(in samplerCube p_Texture, in vec3 p_TexCoord)",
                                          "vec4 _TMP1;vec2 _TMP2;vec2 _TMP6;void main(){    vec4 _Color;    vec2 "
                                          "_newCoord;"};
        // Each of the 19 taps adds six parts. For axis x and k = 0 these are: "_newCoord.x =
        // TEX0.x + -8.00000000E+000/_Width;", a min against 1 then a max against 0 that clamps to
        // [0,1], a sample, and "_Color = _TMP1*3.88725400E-002;".
        for (int k = 0; k < 19; ++k) {
            lines.push_back("_newCoord = TEX0.xy;");
            // The offset is divided by _Width in the program text, so the table holds offsets in
            // texels.
            lines.push_back(std::string("_newCoord.") + axis + " = TEX0." + axis + " + " + offsets[k] + "/_Width;");
            lines.push_back("_TMP2 = min(vec2( 1.00000000E+000, 1.00000000E+000), _newCoord);");
            lines.push_back("_TMP6 = max(vec2( 0.00000000E+000, 0.00000000E+000), _TMP2);");
            lines.push_back("_TMP1 = tex2D(_Input, _TMP6);");
            // Only the first tap assigns _Color; every later tap accumulates, so a reordered
            // kernel fails here.
            lines.push_back(std::string(k == 0 ? "_Color = _TMP1*" : "_Color = _Color + _TMP1*") + weights[k] + ";");
        }
        // The body closes on the same line as the last tap and ends with the program's only
        // checked CR LF after the preamble.
        lines.push_back("o_FragColor = _Color;    return;}\r\n");
        ExpectInOrder(text, lines);
    }

    // Both directions share every part except the final output line, which picks vec2(1.0, 0.0) or
    // vec2(0.0, 1.0).
    for (const bool vertical : {false, true}) {
        SCOPED_TRACE(vertical);
        // Pins the kernel size of 35, the sigma of 7.0 and the texel size derived from _Width; the
        // linear-sampling helper name must appear before main.
        ExpectInOrder(
            TBlurMaterial::GaussProgram(vertical ? TPassBlurMode::Vertical : TPassBlurMode::Horizontal),
            {"uniform sampler2D _Input;\r\n", "uniform float _Width;\r\n\r\n", "#define PI 3.14159265\r\n",
             "  #define KERNEL_SIZE 35\r\n", "float gauss(float x, float sigma)",
             "float gauss(float x, float y, float sigma)", "struct pixel_info", "    vec2 uv;\r\n",
             "    vec2 texelSize;\r\n", "vec4 GaussianBlur(sampler2D tex, pixel_info pinfo, float sigma, vec2 dir)",
             "gauss(kernelStep, sigma) + gauss(kernelStep+1, sigma)", "GaussianBlurLinearSampling", "void main(){\r\n",
             "    pixel_info l_PInfo;\r\n", "    l_PInfo.uv  = TEX0.xy;\r\n",
             "    l_PInfo.texelSize = 1.0 / vec2(_Width);\r\n", "    float l_Sigma = 7.0;\r\n",
             vertical ? "    o_FragColor = GaussianBlur(_Input, l_PInfo, l_Sigma, vec2(0.0, 1.0));\r\n"
                      : "    o_FragColor = GaussianBlur(_Input, l_PInfo, l_Sigma, vec2(1.0, 0.0));\r\n",
             "}\r\n"});
    }
}

// The lines the global-illumination programs are known by, typed out, in their order. Two lines differ from the
// vector-on-the-left products they are known by: the host's row-vector matrices arrive transposed, so the product
// must put the matrices on the left.
TEST(PassPrograms, TheGlobalIllumProgramsHoldTheirKnownLinesInOrder) {
    // The vertex program writes clip position before the texture coordinate, and that order is
    // required here.
    ExpectInOrder(
        TGlobalIllumMaterial::VertexProgram(),
        {"#version 430\r\n\r\n\r\n", "in vec3 a_Position;\r\n", "in vec2 a_TexCoord0;\r\n",
         "uniform mat4 _ModelViewProjMatrix;\r\n", "out vec4 TEX0;\r\n",
         "  gl_Position = _ModelViewProjMatrix * fvPosition;\r\n", "  TEX0 = vec4(a_TexCoord0.xy, 0.0, 1.0);\r\n"});

    // Built once and reused for the ordered list and the presence and absence checks below.
    const std::string fragment = TGlobalIllumMaterial::FragmentProgram();
    // The same strings feed the ordered list and, reversed, the absence checks at the end.
    const std::string mendedScreenPos = "(_ProjMatrix * _ViewMatrix) * vec4(worldPos, 1.0f)";
    const std::string mendedLightDir = "(_ProjMatrix * _ViewMatrix) * l_LightDir";
    // "l_CurrentDist = 0.1f" appears twice in this list. Because each search resumes after the
    // previous match, the second occurrence must come after "traceReflectionCone(", so each cone
    // function needs its own start distance.
    ExpectInOrder(fragment, {"#version 430\r\n\r\n\r\n",
                             "struct Light{\r\n",
                             "#define MAX_LIGHTS 8\r\n",
                             "layout (binding=0, std140) uniform GlobalIllumShaderData{\r\n",
                             "  mat4 _ViewMatrix;\r\n",
                             "  mat4 _ProjMatrix;\r\n",
                             "  vec4 _CanvasSize;\r\n",
                             "  vec3 _VoxelCenter;\r\n",
                             "  int _GlobalIllum;\r\n",
                             "  int _VoxelSize;\r\n",
                             "  float _ShadowStrength;\r\n",
                             "  float _Reflection;\r\n",
                             "  int _NumberOfLights;\r\n",
                             "  Light _Lights[MAX_LIGHTS];\r\n",
                             "uniform sampler2D _PositionTexture;\r\n",
                             "uniform sampler2D _NormalsTexture;\r\n",
                             "uniform sampler3D _VoxelGeometry;\r\n",
                             "in vec4 TEX0;\r\n",
                             "layout (location = 0) out vec4 o_FragColor;\r\n",
                             "vec4 tex2D(in sampler2D p_Texture, in vec2 p_TexCoord)",
                             "float GetLightDir(in Light p_Light, in vec3 p_Position, out vec3 p_LightDir)",
                             "float getAttenuation(in Light p_Light",
                             "const int VOXEL_LEVEL_HARDCAP = 7;\r\n",
                             "const vec3 VOXEL_SIZE = vec3(1.0f, 1.0f, (1.0f / 8.0f));\r\n",
                             "const float SCALINGS[8] = float[8](2.0f, 4.0f, 8.0f, 16.0f, 32.0f, 48.0f, 64.0f, "
                             "128.0f);\r\n",
                             "isInsideOfVoxel(",
                             "scaleAndBias(",
                             "getLevelOfDetail(",
                             "getVoxel(",
                             "getVoxelDiffuse(",
                             "traceShadowCone(",
                             "l_CurrentDist = 0.1f",
                             "l_AppertureAngle = 0.75f",
                             "c_ShadowStr = 8.0f",
                             "traceReflectionCone(",
                             "l_CurrentDist = 0.1f",
                             "l_AppertureAngle = 0.65f",
                             "c_ShadowStr = 4.0f",
                             "desaturate(",
                             "computeScreenPos(",
                             mendedScreenPos,
                             "computeLightScreenDir(",
                             "TEX0.xy - l_LightPositionOnScreen.xy",
                             mendedLightDir,
                             "lightScattering(",
                             "  int NUM_SAMPLES = 100;\r\n",
                             "light._Scattering.x",
                             "  float l_Weight   = 5.56f;\r\n",
                             "abs(tex2D(_NormalsTexture, l_TextC).rgb)",
                             "  l_OutColor = vec3(1.0) - (desaturate(l_OutColor, 1.0) * l_Exposure);\r\n",
                             "void main(){\r\n",
                             "_Reflection > 0.0001",
                             "  o_FragColor.a = clamp(l_ShadowBlend * 0.4f, 0.0, 1.0);\r\n",
                             "}\r\n"});
    // The two products as first written, with the vector on the left, are gone.
    EXPECT_EQ(fragment.find("vec4(worldPos, 1.0f) * (_ProjMatrix * _ViewMatrix)"), std::string::npos);
    // npos means the vector-on-the-left form appears nowhere in the program, not just outside the
    // ordered region.
    EXPECT_EQ(fragment.find("l_LightDir * (_ProjMatrix * _ViewMatrix)"), std::string::npos);
    // The Light structure and the light functions are the shared texts, word for word.
    EXPECT_NE(fragment.find(GlslLightStruct()), std::string::npos);
    // Only requires each shared text to appear somewhere, contiguously and unchanged; neither its
    // position nor how often it appears is checked.
    EXPECT_NE(fragment.find(GlslLightFunctions()), std::string::npos);
}

}  // namespace
