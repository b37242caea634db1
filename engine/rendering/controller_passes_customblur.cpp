/*
 * A blur post pass: the material writes GLSL text for one vertex program and five pixel programs
 * (radial, fast horizontal and vertical, Gaussian horizontal and vertical), registers all six on
 * its first apply, then picks one per apply and sets its variables from the input texture's size.
 * The material source creates that material and refreshes its input texture from the input pass
 * when passes change or the context resets. The controller forwards blur properties to the
 * material, sets the iteration count from the blur type, and in BeginSetup stores the iteration on
 * the source and picks what the iteration reads and draws into. DoApply then reads that iteration
 * to choose a horizontal or vertical program.
 */
#include "engine/rendering/controller_passes_customblur.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>

#include "engine/context/context.h"
#include "engine/context/context_glsl.h"
#include "engine/context/context_texturing.h"
#include "framework/context_shader.h"
#include "framework/control3d.h"
#include "framework/exceptions.h"
#include "framework/filer.h"
#include "framework/messages.h"

namespace {

// Names as strings made once: the variables are set on every frame.
const std::string ModelViewProjMatrixName = "ModelViewProjMatrix";
// Names as RegisterShaders registers the variables; the programs declare the matching uniforms
// with a leading underscore (_Input, _Radius, _Exposure, _Width).
const std::string InputName = "Input";
const std::string RadiusName = "Radius";
const std::string ExposureName = "Exposure";
const std::string WidthName = "Width";

// The fast kernel: offsets in steps and weights, in drawing order. Not symmetric: +1 carries the outermost weight
// and +2 .. +10 repeat those of 0 .. -8; the nineteen add up to 1.
struct TFastTap {
    // A step along the blur axis; FastProgram divides it by _Width, so it is a fraction of the
    // texture coordinate range.
    int Offset;
    // Kept as text so it goes into the program exactly as written, with no float formatting.
    const char* Weight;
};
// Nineteen entries, so a fast program samples its input nineteen times per pixel.
constexpr TFastTap FastTaps[] = {
    {-8, "3.88725400E-002"}, {-7, "4.31734808E-002"}, {-6, "4.73619401E-002"}, {-5, "5.13192490E-002"},
    {-4, "5.49249202E-002"}, {-3, "5.80626540E-002"}, {-2, "6.06265292E-002"}, {-1, "6.25268966E-002"},
    {0, "6.36955872E-002"},  {1, "3.88725400E-002"},  {2, "6.36955872E-002"},  {3, "6.25268966E-002"},
    {4, "6.06265292E-002"},  {5, "5.80626540E-002"},  {6, "5.49249202E-002"},  {7, "5.13192490E-002"},
    {8, "4.73619401E-002"},  {9, "4.31734808E-002"},  {10, "3.88725400E-002"},
};

// A whole number in the kernel's notation: "-8.00000000E+000", "1.00000000E+001".
std::string KernelNumber(int AValue) {
    // Divides by ten until one digit is left before the point. For example, -8 gives mantissa 8
    // and exponent 0; 10 gives mantissa 1 and exponent 1; 0 skips the loop and gives
    // "0.00000000E+000".
    int exponent = 0;
    double mantissa = std::abs(double(AValue));
    while (mantissa >= 10) {
        mantissa /= 10;
        ++exponent;
    }
    char text[32];
    // The sign is written by hand because the mantissa was taken from the absolute value.
    std::snprintf(text, sizeof text, "%s%.8fE+%03d", AValue < 0 ? "-" : "", mantissa, exponent);
    return text;
}

// The common head of every pixel program: the input sampler, then the radial variant's _Radius and
// _Exposure or the kernel variants' _Width, then TEX0 and v_Position from the vertex program and
// one colour output, followed by GlslTextureFunctions.
std::string PixelHeader(bool ARadial) {
    std::string text = GlslLines({"#version 430", "", "", "uniform sampler2D _Input;"});
    text += ARadial ? GlslLines({"uniform vec2 _Radius;", "uniform float _Exposure;"})
                    : GlslLines({"uniform float _Width;"});
    text += GlslLines({"", "in vec4 v_Position;", "in vec4 TEX0;", "layout (location = 0) out vec4 o_FragColor;"});
    return text + GlslTextureFunctions();
}

// Only RadialProgram includes these. Its toneMap multiplies by the exposure, clamps through
// toneMapACES_Narkowicz and raises the result to 1/2.2.
std::string ColorFunctions() {
    return GlslLines({"const float GAMMA = 2.2;",
                      "const float INV_GAMMA = 1.0 / GAMMA;",
                      "",
                      "const mat3 ACESInputMat = mat3(",
                      "  0.59719, 0.07600, 0.02840,",
                      "  0.35458, 0.90834, 0.13383,",
                      "  0.04823, 0.01566, 0.83777);",
                      "",
                      "const mat3 ACESOutputMat = mat3(",
                      "  1.60475, -0.10208, -0.00327,",
                      "  -0.53108, 1.10813, -0.07276,",
                      "  -0.07367, -0.00605, 1.07602);",
                      "",
                      "vec3 linearTosRGB(vec3 color){",
                      "  return pow(color, vec3(INV_GAMMA));",
                      "}",
                      "",
                      "vec3 sRGBToLinear(vec3 srgbIn){",
                      "  return vec3(pow(srgbIn.xyz, vec3(GAMMA)));",
                      "}",
                      "",
                      "vec4 sRGBToLinear(vec4 srgbIn){",
                      "  return vec4(sRGBToLinear(srgbIn.xyz), srgbIn.w);",
                      "}",
                      "",
                      "float sFloatToLinear(float srgbIn){",
                      "  return pow(srgbIn, GAMMA);",
                      "}",
                      "",
                      "vec3 toneMapACES_Narkowicz(vec3 color){",
                      "  const float A = 2.51;",
                      "  const float B = 0.03;",
                      "  const float C = 2.43;",
                      "  const float D = 0.59;",
                      "  const float E = 0.14;",
                      "  return clamp((color * (A * color + B)) / (color * (C * color + D) + E), 0.0, 1.0);",
                      "}",
                      "",
                      "vec3 RRTAndODTFit(vec3 color){",
                      "  vec3 a = color * (color + 0.0245786) - 0.000090537;",
                      "  vec3 b = color * (0.983729 * color + 0.4329510) + 0.238081;",
                      "  return a / b;",
                      "}",
                      "",
                      "vec3 toneMapACES_Hill(vec3 color){",
                      "  color = ACESInputMat * color;",
                      "  color = RRTAndODTFit(color);",
                      "  color = ACESOutputMat * color;",
                      "  color = clamp(color, 0.0, 1.0);",
                      "  return color;",
                      "}",
                      "",
                      "vec3 toneMap(vec3 color, in float exposure){",
                      "    color *= exposure;",
                      "    color = toneMapACES_Narkowicz(color);",
                      "    return linearTosRGB(color);",
                      "}",
                      ""});
}

// One or two floats travel as a one-element TVector3D span: X for a Float variable, X and Y for
// Float2 (Radius). The other components are zero.
void SetFloat(TQuillonContext& AContext, const std::string& AName, float AX, float AY = 0) {
    const TVector3D value{AX, AY, 0, 0};
    AContext.SetShaderVariable(AName, std::span<const TVector3D>(&value, 1));
}

}  // namespace

// --- material ----------------------------------------------------------------------------------------------------

TBlurMaterial::TBlurMaterial(TQuillonRenderPassMaterialSource* ASource) : TQuillonRenderPassMaterial(ASource) {
    // A new identity per material gives it its own shader names, so two blur materials never share
    // programs.
    FIdentity = NextIdentity();
}

void TBlurMaterial::SetBlurAmount(float AValue) {
    // NaN becomes 0 and other values are clamped, so -2 becomes 0 and infinity becomes
    // MaxBlurAmount.
    FBlurAmount = std::isnan(AValue) ? 0.0f : std::clamp(AValue, 0.0f, MaxBlurAmount);
}

void TBlurMaterial::SetInputTexture(TTexture* AValue) {
    // Re-setting the same texture, as UpdateInput can, does not fire Changed.
    if (FInputTexture == AValue) return;
    FInputTexture = AValue;
    Changed();
}

// Passes the position and first texture coordinate through unchanged and places the vertex with
// _ModelViewProjMatrix, which DoApply sets from the pass.
std::string TBlurMaterial::VertexProgram() {
    return GlslLines({"#version 430", "", "", "in vec3 a_Position;", "in vec2 a_TexCoord0;",
                      "uniform mat4 _ModelViewProjMatrix;", "out vec4 v_Position;", "out vec4 TEX0;", "void main(){",
                      "  vec4 fvPosition = vec4(a_Position.x, a_Position.y, a_Position.z, 1.0);",
                      "  v_Position = fvPosition;", "  TEX0.xy = a_TexCoord0;",
                      "  gl_Position = _ModelViewProjMatrix * fvPosition;", "}"});
}

// Pi here holds 2π, so d steps round the full circle in l_Directions steps and i walks eight rings
// out to _Radius. The sum, centre sample included, is divided by 8 × 32 − 15 = 241 before toneMap
// applies _Exposure.
std::string TBlurMaterial::RadialProgram() {
    return PixelHeader(true) + ColorFunctions() +
           GlslLines({"void main(){", "    float Pi = 6.28318530718;", "    float l_Directions = 32.0;",
                      "    float l_Quality = 8.0;", "    vec2 l_Radius = _Radius;", "    vec2 l_UV = TEX0.xy;",
                      "    vec4 l_Color = tex2D(_Input, l_UV);",
                      "    for(float d = 0.0; d < Pi; d += Pi / l_Directions){",
                      "        for(float i = 1.0 / l_Quality; i <= 1.0; i += 1.0 / l_Quality){",
                      "            l_Color += tex2D(_Input, l_UV + vec2(cos(d), sin(d)) * l_Radius * i);", "        }",
                      "    }", "    l_Color /= l_Quality * l_Directions - 15.0;",
                      "    l_Color.rgb = toneMap(l_Color.rgb, _Exposure);", "    o_FragColor = l_Color;", "}"});
}

// The whole body is built on one line, one block per tap. For example, tap -8 on the horizontal
// program gives "_newCoord.x = TEX0.x + -8.00000000E+000/_Width;". The coordinate is clamped into
// 0..1 and sampled, then the sample is weighted by the tap's text.
std::string TBlurMaterial::FastProgram(TPassBlurMode AMode) {
    const char* axis = AMode == TPassBlurMode::Vertical ? "y" : "x";
    std::string line = "vec4 _TMP1;vec2 _TMP2;vec2 _TMP6;void main(){    vec4 _Color;    vec2 _newCoord;";
    // The first tap assigns _Color, so it never adds to an unset value.
    bool first = true;
    for (const TFastTap& tap : FastTaps) {
        line += "    _newCoord = TEX0.xy;    _newCoord.";
        line += axis;
        line += " = TEX0.";
        line += axis;
        line += " + " + KernelNumber(tap.Offset) + "/_Width;";
        // These two lines clamp the coordinate to 0..1 on both axes, so taps past an edge repeat
        // the edge texel.
        line += "    _TMP2 = min(vec2( 1.00000000E+000, 1.00000000E+000), _newCoord);";
        line += "    _TMP6 = max(vec2( 0.00000000E+000, 0.00000000E+000), _TMP2);";
        line += "    _TMP1 = tex2D(_Input, _TMP6);";
        line += first ? "    _Color = _TMP1*" : "    _Color = _Color + _TMP1*";
        line += tap.Weight;
        line += ";";
        first = false;
    }
    line += "    o_FragColor = _Color;    return;}";
    // GlslLines gets a single line: the body has no line breaks of its own.
    return PixelHeader(false) + GlslLines({line});
}

// KERNEL_SIZE / 2 is 17 in integer division, so GaussianBlur sums taps −17..17 with sigma 7 and
// divides by the total weight. texelSize is 1/_Width on both axes, and dir keeps only one of them.
// Because DoApply sets Width to a dimension divided by BlurAmount, one step covers BlurAmount
// texels. main calls GaussianBlur only.
std::string TBlurMaterial::GaussProgram(TPassBlurMode AMode) {
    return PixelHeader(false) +
           GlslLines({"#define PI 3.14159265",
                      "  #define KERNEL_SIZE 35",
                      "",
                      "float gauss(float x, float sigma){",
                      "  return 1.0 / (2.0 * PI * sigma * sigma) * exp(-(x * x) / (2.0 * sigma * sigma));",
                      "}",
                      "",
                      "float gauss(float x, float y, float sigma){",
                      "  return 1.0 / (2.0 * PI * sigma * sigma) * exp(-(x * x + y * y) / (2.0 * sigma * sigma));",
                      "}",
                      "",
                      "struct pixel_info{",
                      "    vec2 uv;",
                      "    vec2 texelSize;",
                      "};",
                      "",
                      "vec4 GaussianBlur(sampler2D tex, pixel_info pinfo, float sigma, vec2 dir){",
                      "  vec4 l_Sum = vec4(0.0);",
                      "  float l_Weight = 0.0;",
                      "  for(int kernelStep = -KERNEL_SIZE / 2; kernelStep <= KERNEL_SIZE / 2; ++kernelStep){",
                      "    vec2 l_UV = pinfo.uv + float(kernelStep) * pinfo.texelSize * dir;",
                      "    float l_W = gauss(kernelStep, sigma) + gauss(kernelStep+1, sigma);",
                      "    l_Sum += tex2D(tex, l_UV) * l_W;",
                      "    l_Weight += l_W;",
                      "  }",
                      "  return l_Sum / l_Weight;",
                      "}",
                      "",
                      "vec4 GaussianBlurLinearSampling(sampler2D tex, pixel_info pinfo, float sigma, vec2 dir){",
                      "  vec4 l_Sum = vec4(0.0);",
                      "  float l_Weight = 0.0;",
                      "  for(int kernelStep = -KERNEL_SIZE / 2; kernelStep <= KERNEL_SIZE / 2; kernelStep += 2){",
                      "    vec2 l_UV = pinfo.uv + (float(kernelStep) + 0.5) * pinfo.texelSize * dir;",
                      "    float l_W = gauss(kernelStep, sigma) + gauss(kernelStep+1, sigma);",
                      "    l_Sum += tex2D(tex, l_UV) * l_W;",
                      "    l_Weight += l_W;",
                      "  }",
                      "  return l_Sum / l_Weight;",
                      "}",
                      "",
                      "void main(){",
                      "    pixel_info l_PInfo;",
                      "    l_PInfo.uv  = TEX0.xy;",
                      "    l_PInfo.texelSize = 1.0 / vec2(_Width);",
                      "    float l_Sigma = 7.0;",
                      AMode == TPassBlurMode::Vertical
                          ? "    o_FragColor = GaussianBlur(_Input, l_PInfo, l_Sigma, vec2(0.0, 1.0));"
                          : "    o_FragColor = GaussianBlur(_Input, l_PInfo, l_Sigma, vec2(1.0, 0.0));",
                      "}"});
}

// Builds all six program texts and registers them under names carrying FIdentity; per the header
// the context compiles them lazily. The five pixel shaders share the Input descriptor, and the
// four kernel ones share Width.
void TBlurMaterial::RegisterShaders() {
    const auto texture = TContextShaderVariable::Create("Input", TContextShaderVariableKind::Texture, 0, 0);
    const auto width = TContextShaderVariable::Create("Width", TContextShaderVariableKind::Float, 0, 0);
    FVertexShader = RegisterShader(
        FormatMessage("CustomBlur-%d.fvs", FIdentity), TContextShaderKind::VertexShader, VertexProgram(),
        {TContextShaderVariable::Create("ModelViewProjMatrix", TContextShaderVariableKind::Matrix, 0, 4)});
    FPixelShader = RegisterShader(
        FormatMessage("CustomRadialBlurH-%d.fps", FIdentity), TContextShaderKind::PixelShader, RadialProgram(),
        {texture, TContextShaderVariable::Create("Radius", TContextShaderVariableKind::Float2, 0, 0),
         TContextShaderVariable::Create("Exposure", TContextShaderVariableKind::Float, 0, 0)});
    FFastBlurH = RegisterShader(FormatMessage("CustomFastBlurH-%d.fps", FIdentity), TContextShaderKind::PixelShader,
                                FastProgram(TPassBlurMode::Horizontal), {texture, width});
    FFastBlurV = RegisterShader(FormatMessage("CustomFastBlurV-%d.fps", FIdentity), TContextShaderKind::PixelShader,
                                FastProgram(TPassBlurMode::Vertical), {texture, width});
    FGaussBlurH = RegisterShader(FormatMessage("CustomGaussBlurH-%d.fps", FIdentity), TContextShaderKind::PixelShader,
                                 GaussProgram(TPassBlurMode::Horizontal), {texture, width});
    FGaussBlurV = RegisterShader(FormatMessage("CustomGaussBlurV-%d.fps", FIdentity), TContextShaderKind::PixelShader,
                                 GaussProgram(TPassBlurMode::Vertical), {texture, width});
}

// First match wins: the iteration input BeginSetup set for a later alternating iteration, then a
// texture set directly, then the input pass's output, then the previous renderer's output. Null
// only when all of these are null.
TTexture* TBlurMaterial::ResolveInputTexture(TContext3D& AContext) {
    if (FIterationInput != nullptr) return FIterationInput;
    if (FInputTexture != nullptr) return FInputTexture;
    if (FSource != nullptr && FSource->GetInputPass() != nullptr) return FSource->GetInputPass()->GetOutputTexture();
    return GetPreviousRenderTexture(AContext);
}

void TBlurMaterial::DoApply(TContext3D& AContext) {
    // A null vertex shader means nothing is registered yet; registration happens once per
    // material.
    if (FVertexShader == nullptr) RegisterShaders();
    // Without a source, or when the owner is not a blur pass, there is no alternation and no
    // matrix is set.
    auto* pass = FSource != nullptr ? dynamic_cast<TQuillonRenderPassBlur*>(FSource->GetOwnerPass()) : nullptr;
    TContextShader* pixel = FPixelShader;
    if (FBlurType != TPassBlurType::RadialBlur) {
        bool vertical = FBlurMode == TPassBlurMode::Vertical;
        // With alternation the iteration's parity decides the direction: iterations 0, 2… are
        // horizontal and 1, 3… vertical, so two iterations give one of each.
        if (pass != nullptr && pass->GetPingPongMode())
            vertical = static_cast<TBlurMaterialSource*>(FSource)->GetIteration() % 2 != 0;
        if (FBlurType == TPassBlurType::FastBlur)
            pixel = vertical ? FFastBlurV : FFastBlurH;
        else
            pixel = vertical ? FGaussBlurV : FGaussBlurH;
    }
    auto* engine = dynamic_cast<TQuillonContext*>(&AContext);
    // Any other context only gets the two shaders; no variables are set.
    if (engine == nullptr) {
        AContext.SetShaders(FVertexShader, pixel);
        return;
    }
    // The engine's own call compiles stages that have no handle yet.
    engine->SetShaders(FVertexShader, nullptr, nullptr, nullptr, pixel);
    if (pass != nullptr)
        engine->SetShaderVariable(ModelViewProjMatrixName, pass->GetCurrentModelViewProjectionMatrix(), true);

    TTexture* texture = ResolveInputTexture(AContext);
    // While designing, a missing input skips the rest of the apply; at run time it raises.
    if (texture == nullptr) {
        if (pass != nullptr && pass->IsDesigning()) return;
        throw Exception("blur pass - input texture empty");
    }
    engine->SetShaderVariable(InputName, texture);
    SetFloat(*engine, ExposureName, FExposure);
    // Without a positive amount and a sized texture, the radial case falls back to the context's
    // size and the kernel cases to Width 32.
    const bool sized = FBlurAmount > 0 && texture->GetWidth() > 0 && texture->GetHeight() > 0;
    if (FBlurType == TPassBlurType::RadialBlur) {
        // The radius is 4 x BlurAmount texels each way.
        const float r = FBlurAmount * 4.0f;
        const float w = float(sized ? texture->GetWidth() : std::max(1, AContext.GetWidth()));
        const float h = float(sized ? texture->GetHeight() : std::max(1, AContext.GetHeight()));
        SetFloat(*engine, RadiusName, r / w, r / h);
    } else {
        // Taps lie BlurAmount texels apart.
        float width = 32.0f;
        // Example: an 800-wide input with BlurAmount 3 gives Width ≈ 266.7, so one Offset step is
        // 3 texels. The dimension follows BlurMode, not the iteration's parity.
        if (sized)
            width =
                float(FBlurMode == TPassBlurMode::Vertical ? texture->GetHeight() : texture->GetWidth()) / FBlurAmount;
        SetFloat(*engine, WidthName, width);
    }
}

// --- material source -----------------------------------------------------------------------------------------------

TBlurMaterialSource::TBlurMaterialSource(TQuillonRenderPassController* AOwnerPass)
    : TQuillonRenderPassMaterialSource(AOwnerPass) {
    // On a context reset the input texture is fetched again from the input pass. The id is kept so
    // the destructor can drop this lambda, which captures this.
    FContextResetOvrId = TMessageManager::DefaultManager().SubscribeToMessage<TContextResetMessage>(
        [this](TObject*, const TMessageBase&) { UpdateInput(); });
}

TBlurMaterialSource::~TBlurMaterialSource() {
    TMessageManager::DefaultManager().Unsubscribe<TContextResetMessage>(FContextResetOvrId);
}

TPassBlurType TBlurMaterialSource::GetBlurType() const {
    // Answers RadialBlur without a material, the same default DefineProperties stores.
    auto* material = static_cast<const TBlurMaterial*>(GetMaterial());
    return material != nullptr ? material->GetBlurType() : TPassBlurType::RadialBlur;
}

void TBlurMaterialSource::SetBlurType(TPassBlurType AValue) {
    BlurMaterial()->SetBlurType(AValue);
}

float TBlurMaterialSource::GetExposure() const {
    auto* material = static_cast<const TBlurMaterial*>(GetMaterial());
    // Answers 1 without a material, matching the stored default.
    return material != nullptr ? material->GetExposure() : 1.0f;
}

void TBlurMaterialSource::SetExposure(float AValue) {
    BlurMaterial()->SetExposure(AValue);
}

std::unique_ptr<TMaterial> TBlurMaterialSource::CreateMaterial() {
    // Records that the source has produced its material.
    FHasMaterial = true;
    return std::make_unique<TBlurMaterial>(this);
}

void TBlurMaterialSource::UpdateInput() {
    // Without an input pass nothing changes, so a texture set directly stays in place.
    if (FInputPass == nullptr) return;
    BlurMaterial()->SetInputTexture(FInputPass->GetOutputTexture());
}

void TBlurMaterialSource::Notification(TComponent* AComponent, TOperation AOperation) {
    // The input texture is cleared only if it is still the departing pass's output; a texture set
    // some other way stays.
    if (AOperation == opRemove && AComponent != nullptr && AComponent == FInputPass)
        if (auto* material = static_cast<TBlurMaterial*>(GetMaterial());
            material != nullptr && material->GetInputTexture() == FInputPass->GetOutputTexture())
            material->SetInputTexture(nullptr);
    TQuillonRenderPassMaterialSource::Notification(AComponent, AOperation);
}

// --- controller ----------------------------------------------------------------------------------------------------

TQuillonRenderPassBlur::TQuillonRenderPassBlur(TComponent* AOwner, const std::string& AId)
    : TQuillonRenderPassController(AOwner, AId) {}

TQuillonRenderPassBlur::~TQuillonRenderPassBlur() {
    // The material goes before the textures it names.
    FShader.reset();
}

// FIterations is written directly rather than through SetIterations, which would consult the blur
// type. Alternation starts on.
void TQuillonRenderPassBlur::SetDefaults() {
    TQuillonRenderPassController::SetDefaults();
    SetRectPassDefaults();
    FIterations = 1;
    FPingPongMode = true;
}

void TQuillonRenderPassBlur::CreatePassRenderer() {
    // The default flags are replaced, not added to, before the base creates the renderer, so the
    // renderer is built with all four flags.
    FRendererFlags = {TRendererFlag::IgnoreRenderTargets, TRendererFlag::IgnoreCompositeCtrl,
                      TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
    TQuillonRenderPassController::CreatePassRenderer();
}

std::unique_ptr<TQuillonRenderPassMaterialSource> TQuillonRenderPassBlur::CreateShader() {
    return std::make_unique<TBlurMaterialSource>(this);
}

// Every forwarding getter and setter goes through this. Without a shader the setters do nothing
// and the getters answer their defaults.
TBlurMaterial* TQuillonRenderPassBlur::Material() const {
    return FShader ? static_cast<TBlurMaterial*>(FShader->ValidMaterial()) : nullptr;
}

TPassBlurType TQuillonRenderPassBlur::GetBlurType() const {
    return Material() != nullptr ? Material()->GetBlurType() : TPassBlurType::RadialBlur;
}

void TQuillonRenderPassBlur::SetBlurType(TPassBlurType AValue) {
    if (TBlurMaterial* material = Material()) material->SetBlurType(AValue);
    // Radial blur draws once; the kernel blurs draw twice, which with alternation is one
    // horizontal and one vertical iteration.
    SetIterations(AValue == TPassBlurType::RadialBlur ? 1 : 2);
}

TPassBlurMode TQuillonRenderPassBlur::GetBlurMode() const {
    return Material() != nullptr ? Material()->GetBlurMode() : TPassBlurMode::Horizontal;
}

void TQuillonRenderPassBlur::SetBlurMode(TPassBlurMode AValue) {
    if (TBlurMaterial* material = Material()) material->SetBlurMode(AValue);
}

float TQuillonRenderPassBlur::GetBlurAmount() const {
    return Material() != nullptr ? Material()->GetBlurAmount() : 0.0f;
}

void TQuillonRenderPassBlur::SetBlurAmount(float AValue) {
    if (TBlurMaterial* material = Material()) material->SetBlurAmount(AValue);
}

float TQuillonRenderPassBlur::GetExposure() const {
    return Material() != nullptr ? Material()->GetExposure() : 1.0f;
}

void TQuillonRenderPassBlur::SetExposure(float AValue) {
    if (TBlurMaterial* material = Material()) material->SetExposure(AValue);
}

void TQuillonRenderPassBlur::SetIterations(int AValue) {
    // Radial blur always gets one iteration: SetIterations(4) gives 1 for radial and 4 (H, V, H,
    // V) for a kernel blur.
    TQuillonRenderPassController::SetIterations(GetBlurType() == TPassBlurType::RadialBlur ? 1 : AValue);
}

TTexture* TQuillonRenderPassBlur::GetFinalOutputTexture() const {
    // The renderer's output when there is a renderer, else the pass's own output texture.
    return FRenderer != nullptr ? FRenderer->GetOutputTexture() : GetOutputTexture();
}

void TQuillonRenderPassBlur::BeginSetup(TContext3D* AContext, int ACount, TRenderPass* APass) {
    TQuillonRenderPassController::BeginSetup(AContext, ACount, APass);
    TQuillonContext* context = RendererContext();
    TBlurMaterial* material = Material();
    // With no renderer context or material, only the base set-up has run.
    if (context == nullptr || material == nullptr) return;
    context->SetMemoryBarrierBits(AllMemoryBarriers);
    // The rectangle brings its own matrix: the scene's camera is of no use here.
    context->SetContextStates({TContextState::csZTestOff, TContextState::csZWriteOff, TContextState::csColorWriteOn,
                               TContextState::csFrontFace});
    if (FViewport != nullptr)
        if (TCamera* camera = FViewport->GetCurrentCamera()) {
            context->SetCameraMatrix(camera->GetCameraMatrix());
            context->SetCameraAngleOfView(camera->GetAngleOfView());
        }
    // DoApply reads this iteration to choose the direction, so it must be set before the material
    // is applied.
    static_cast<TBlurMaterialSource*>(FShader.get())->SetIteration(ACount);
    BeforeIteration(ACount);

    // The first iteration reads the input, each further one (alternating) what the previous drew; without
    // alternation every iteration reads the input. No iteration draws into what it reads, the last into the output.
    const int iterations = std::max(1, FIterations);
    // Example with 2 iterations: iteration 0 reads the input and draws into the ping texture,
    // since one iteration follows; iteration 1 reads the ping texture and draws into the output.
    // With 3 iterations the targets are output, ping, output.
    material->SetIterationInput(FPingPongMode && ACount > 0 ? PingPongSource(ACount, iterations) : nullptr);
    AttachPassTarget(PingPongTarget(ACount, iterations));
    if (TFrameBufferObject* buffer = context->GetCurrentlyBoundBuffer()) {
        // With the rectangle defaults and blending off, nothing is cleared; with blending on, the
        // colour is cleared to transparent black first.
        if (const TRenderTargets targets = TargetsToClear(); !targets.IsEmpty())
            buffer->Clear(targets, TAlphaColorF{0, 0, 0, 0}, 1.0f, 0, true);
        // A colour clear would have made the target the only draw buffer.
        if (OverwritesTarget()) buffer->Prepare(TRenderTargets{TRenderTarget::Color_0});
    }
}

void TQuillonRenderPassBlur::EndSetup(TContext3D* AContext, int ACount, TRenderPass* APass) {
    // Depth test and depth write are set off again before the base EndSetup runs.
    if (TQuillonContext* context = RendererContext())
        context->SetContextStates({TContextState::csZTestOff, TContextState::csZWriteOff, TContextState::csFrontFace});
    TQuillonRenderPassController::EndSetup(AContext, ACount, APass);
}

void TQuillonRenderPassBlur::DefineProperties(TFiler& AFiler) {
    // The base stores the common pass properties first; the blur properties follow.
    TQuillonRenderPassController::DefineProperties(AFiler);
    AFiler.DefineInteger(
        "BlurType", int32_t(GetBlurType()),
        [this](int32_t AValue) {
            // Values outside 0..GaussianBlur are ignored. SetBlurType also resets Iterations to 1
            // or 2.
            if (AValue >= 0 && AValue <= int32_t(TPassBlurType::GaussianBlur)) SetBlurType(TPassBlurType(AValue));
        },
        int32_t(TPassBlurType::RadialBlur));
    AFiler.DefineInteger(
        "BlurMode", int32_t(GetBlurMode()),
        [this](int32_t AValue) {
            // Values outside 0..Vertical are ignored.
            if (AValue >= 0 && AValue <= int32_t(TPassBlurMode::Vertical)) SetBlurMode(TPassBlurMode(AValue));
        },
        int32_t(TPassBlurMode::Horizontal));
    AFiler.DefineSingle(
        "BlurAmount", GetBlurAmount(), [this](float AValue) { SetBlurAmount(AValue); }, 3.0f);
    AFiler.DefineSingle(
        "Exposure", GetExposure(),
        [this](float AValue) {
            // Infinite or NaN exposures leave the current exposure unchanged.
            if (std::isfinite(AValue)) SetExposure(AValue);
        },
        1.0f);
    AFiler.DefineBoolean(
        "PingPongMode", FPingPongMode, [this](bool AValue) { SetPingPongMode(AValue); }, true);
}
