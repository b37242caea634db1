/*
 * Applies fast approximate anti-aliasing to a texture drawn onto a rectangle. TFXAAMaterial builds
 * the GLSL programs, registers them once and, on every apply, sets the pass's
 * model-view-projection matrix and an input texture. TFXAAMaterialSource creates that material and
 * hands it the input pass's output again after each context reset. The controller keeps one
 * iteration by default. Its BeginSetup picks the material's input and the pass target for each
 * iteration, and on the first iteration clears that target. EndSetup resets the depth states
 * before the base controller finishes the iteration.
 */
#include "engine/rendering/controller_passes_fxaa.h"

#include "engine/context/context.h"
#include "engine/context/context_glsl.h"
#include "engine/context/context_texturing.h"
#include "framework/context_shader.h"
#include "framework/control3d.h"
#include "framework/exceptions.h"
#include "framework/messages.h"

namespace {

// Names as strings made once: the variables are set on every frame.
const std::string ModelViewProjMatrixName = "ModelViewProjMatrix";
// These must match the variable names registered in DoApply, or SetShaderVariable addresses no
// uniform.
const std::string InputName = "Input";

}  // namespace

// --- material ----------------------------------------------------------------------------------------------------

TFXAAMaterial::TFXAAMaterial(TQuillonRenderPassMaterialSource* ASource) : TQuillonRenderPassMaterial(ASource) {
    // The identity goes into the shader names ("FXAA-%d.fvs"), so each material instance registers
    // its own pair of shaders.
    FIdentity = NextIdentity();
}

// Passes the texture coordinate through in TEX0 and places the vertex with _ModelViewProjMatrix;
// the position is also handed on unchanged as v_Position.
std::string TFXAAMaterial::VertexProgram() {
    return GlslLines({"#version 430", "", "", "in vec3 a_Position;", "in vec2 a_TexCoord0;",
                      "uniform mat4 _ModelViewProjMatrix;", "out vec4 v_Position;", "out vec4 TEX0;", "void main(){",
                      "  vec4 fvPosition = vec4(a_Position.x, a_Position.y, a_Position.z, 1.0);",
                      "  v_Position = fvPosition;", "  TEX0.xy = a_TexCoord0;",
                      "  gl_Position = _ModelViewProjMatrix * fvPosition;", "}"});
}

// Samples the four diagonal neighbours one texel away and takes the luma of each. From the luma
// differences it derives a blur direction, clamped to 8 texels per axis. rgbA averages two taps
// along that direction; rgbB also mixes in two outer taps. rgbB is returned unless its luma leaves
// the neighbourhood's min..max range. Example: four neighbour lumas of 1.0 give dirReduce = max(4
// × 0.25/8, 1/128) = 0.125.
std::string TFXAAMaterial::FragmentProgram() {
    return GlslLines({"#version 430", "", "", "uniform sampler2D _Input;in vec4 v_Position;", "in vec4 TEX0;",
                      "layout (location = 0) out vec4 o_FragColor;"}) +
           GlslTextureFunctions() +
           GlslLines(
               {"vec4 fxaa(sampler2D tex, vec2 uv){",
                "  ivec2 resolution = textureSize(tex, 0);",
                "  float FXAA_REDUCE_MIN = (1.0/ 128.0);",
                "  float FXAA_REDUCE_MUL = (1.0 / 8.0);",
                "  float FXAA_SPAN_MAX =  8.0;",
                "  float val = 1.0;",
                "  vec2 inverseVP = vec2(1.0 / float(resolution.x), 1.0 / float(resolution.y));",
                "  vec3 rgbNW = tex2D(tex, uv + vec2(-val, -val) * inverseVP).rgb;",
                "  vec3 rgbNE = tex2D(tex, uv + vec2(val, -val) * inverseVP).rgb;",
                "  vec3 rgbSW = tex2D(tex, uv + vec2(-val, val) * inverseVP).rgb;",
                "  vec3 rgbSE = tex2D(tex, uv + vec2(val, val) * inverseVP).rgb;",
                "  vec4 texColor = tex2D(tex, uv);",
                "  vec3 rgbM  = texColor.rgb;",
                "  vec3 luma = vec3(0.299, 0.587, 0.114);",
                "  float lumaNW = dot(rgbNW, luma);",
                "  float lumaNE = dot(rgbNE, luma);",
                "  float lumaSW = dot(rgbSW, luma);",
                "  float lumaSE = dot(rgbSE, luma);",
                "  float lumaM  = dot(rgbM,  luma);",
                "  float lumaMin = min(lumaM, min(min(lumaNW, lumaNE), min(lumaSW, lumaSE)));",
                "  float lumaMax = max(lumaM, max(max(lumaNW, lumaNE), max(lumaSW, lumaSE)));",
                "  vec2 dir;",
                "  dir.x = -((lumaNW + lumaNE) - (lumaSW + lumaSE));",
                "  dir.y =  ((lumaNW + lumaSW) - (lumaNE + lumaSE));",
                "  float dirReduce = max((lumaNW + lumaNE + lumaSW + lumaSE) * (0.25 * FXAA_REDUCE_MUL), "
                "FXAA_REDUCE_MIN);",
                "  float rcpDirMin = 1.0 / (min(abs(dir.x), abs(dir.y)) + dirReduce);",
                "  dir = min(vec2(FXAA_SPAN_MAX, FXAA_SPAN_MAX), max(vec2(-FXAA_SPAN_MAX, -FXAA_SPAN_MAX), dir * "
                "rcpDirMin)) * inverseVP;",
                "  vec4 rgbA = (1.0/2.0) * (tex2D(tex, uv + dir * (1.0/3.0 - 0.5)) + tex2D(tex, uv + dir * (2.0/3.0 "
                "- 0.5)));",
                "  vec4 rgbB = rgbA * (1.0/2.0) + (1.0/4.0) * (tex2D(tex, uv + dir * (0.0/3.0 - 0.5)) + tex2D(tex, uv "
                "+ dir * (3.0/3.0 - 0.5)));",
                "  float lumaB = dot(rgbB.rgb, luma);",
                "  if((lumaB < lumaMin) || (lumaB > lumaMax)) return rgbA;",
                "  return rgbB;",
                "}",
                "void main(){    o_FragColor = fxaa(_Input, TEX0.xy);    return;}"});
}

// Changed fires only on a real change, so setting the same texture each iteration costs nothing.
void TFXAAMaterial::SetInputTexture(TTexture* AValue) {
    if (FInputTexture == AValue) return;
    FInputTexture = AValue;
    Changed();
}

void TFXAAMaterial::DoApply(TContext3D& AContext) {
    // The shaders are registered lazily on the first apply; if either handle is missing, both are
    // registered again.
    if (FVertexShader == nullptr || FPixelShader == nullptr) {
        FVertexShader = RegisterShader(
            FormatMessage("FXAA-%d.fvs", FIdentity), TContextShaderKind::VertexShader, VertexProgram(),
            {TContextShaderVariable::Create("ModelViewProjMatrix", TContextShaderVariableKind::Matrix, 0, 4)});
        FPixelShader =
            RegisterShader(FormatMessage("FXAA-%d.fps", FIdentity), TContextShaderKind::PixelShader, FragmentProgram(),
                           {TContextShaderVariable::Create("Input", TContextShaderVariableKind::Texture, 0, 0)});
    }
    // A plain context gets only the shaders: no matrix and no input texture are set on it.
    auto* engine = dynamic_cast<TQuillonContext*>(&AContext);
    if (engine == nullptr) {
        AContext.SetShaders(FVertexShader, FPixelShader);
        return;
    }
    // The engine's own call compiles stages that have no handle yet.
    engine->SetShaders(FVertexShader, nullptr, nullptr, nullptr, FPixelShader);
    // The owning controller supplies the matrix for the current rectangle draw.
    TQuillonRenderPassController* pass = FSource->GetOwnerPass();
    engine->SetShaderVariable(ModelViewProjMatrixName, pass->GetCurrentModelViewProjectionMatrix(), true);
    TTexture* input = FInputTexture;
    // The input is found in this order: an explicitly set texture, then the input pass's output,
    // then whatever texture the context has bound.
    if (input == nullptr && FSource->GetInputPass() != nullptr) input = FSource->GetInputPass()->GetOutputTexture();
    if (input == nullptr) input = engine->GetCurrentTexture();
    if (input == nullptr) {
        // While designing, a missing input leaves the sampler unset instead of raising an error.
        if (pass->IsDesigning()) return;
        throw Exception("fxaa pass - input texture empty");
    }
    engine->SetShaderVariable(InputName, input);
}

// --- material source -----------------------------------------------------------------------------------------------

TFXAAMaterialSource::TFXAAMaterialSource(TQuillonRenderPassController* AOwnerPass)
    : TQuillonRenderPassMaterialSource(AOwnerPass) {
    // After a context reset, UpdateInput reads the input pass's output into the material again.
    // The lambda captures this, so the destructor must unsubscribe.
    FContextResetOvrId = TMessageManager::DefaultManager().SubscribeToMessage<TContextResetMessage>(
        [this](TObject*, const TMessageBase&) { UpdateInput(); });
}

TFXAAMaterialSource::~TFXAAMaterialSource() {
    TMessageManager::DefaultManager().Unsubscribe<TContextResetMessage>(FContextResetOvrId);
}

std::unique_ptr<TMaterial> TFXAAMaterialSource::CreateMaterial() {
    // The flag records that a material has been made for this source.
    FHasMaterial = true;
    return std::make_unique<TFXAAMaterial>(this);
}

void TFXAAMaterialSource::UpdateInput() {
    // Nothing happens without an input pass, or when ValidMaterial is not an FXAA material.
    if (FInputPass == nullptr) return;
    if (auto* material = dynamic_cast<TFXAAMaterial*>(ValidMaterial()))
        material->SetInputTexture(FInputPass->GetOutputTexture());
}

// --- controller ----------------------------------------------------------------------------------------------------

TQuillonRenderPassFXAA::TQuillonRenderPassFXAA(TComponent* AOwner, const std::string& AId)
    : TQuillonRenderPassController(AOwner, AId) {}

TQuillonRenderPassFXAA::~TQuillonRenderPassFXAA() {
    // The material goes before the textures it names.
    FShader.reset();
}

// The pass draws a screen rectangle and runs one iteration unless reconfigured.
void TQuillonRenderPassFXAA::SetDefaults() {
    TQuillonRenderPassController::SetDefaults();
    SetRectPassDefaults();
    FIterations = 1;
}

std::unique_ptr<TQuillonRenderPassMaterialSource> TQuillonRenderPassFXAA::CreateShader() {
    return std::make_unique<TFXAAMaterialSource>(this);
}

// The static_cast holds because CreateShader makes a TFXAAMaterialSource, whose CreateMaterial
// makes only TFXAAMaterial.
TFXAAMaterial* TQuillonRenderPassFXAA::Material() const {
    return FShader ? static_cast<TFXAAMaterial*>(FShader->ValidMaterial()) : nullptr;
}

void TQuillonRenderPassFXAA::SetCompositeInputTexture(TTexture* ATexture) {
    // Clearing the remembered input makes the next first iteration adopt ATexture as the new base.
    FBaseTexture = nullptr;
    if (TFXAAMaterial* material = Material()) material->SetInputTexture(ATexture);
}

TTexture* TQuillonRenderPassFXAA::GetFinalOutputTexture() const {
    // With a renderer, its output is the result; otherwise the controller's own output texture is.
    return FRenderer != nullptr ? FRenderer->GetOutputTexture() : GetOutputTexture();
}

void TQuillonRenderPassFXAA::BeginSetup(TContext3D* AContext, int ACount, TRenderPass* APass) {
    TQuillonRenderPassController::BeginSetup(AContext, ACount, APass);
    TQuillonContext* context = RendererContext();
    TFXAAMaterial* material = Material();
    if (context == nullptr || material == nullptr) return;
    // The rectangle brings its own matrix: the scene's camera is of no use here.
    context->SetContextStates({TContextState::csZTestOff, TContextState::csZWriteOff, TContextState::csColorWriteOn,
                               TContextState::csFrontFace});

    // At least one iteration is passed to the ping-pong helpers, even when FIterations is zero or
    // negative.
    const int iterations = std::max(1, FIterations);
    // Later iterations overwrite the material's input, so the first one restores the remembered
    // base texture. If none is remembered, it stores the current input as the base. Example with 3
    // iterations: iteration 0 reads the base, and iterations 1 and 2 read PingPongSource(1, 3) and
    // PingPongSource(2, 3).
    if (ACount == 0) {
        if (FBaseTexture != nullptr)
            material->SetInputTexture(FBaseTexture);
        else
            FBaseTexture = material->GetInputTexture();
    } else {
        material->SetInputTexture(PingPongSource(ACount, iterations));
    }
    AttachPassTarget(PingPongTarget(ACount, iterations));
    // The target is cleared only before the first iteration, so later iterations keep the
    // ping-pong results.
    if (ACount == 0)
        if (TFrameBufferObject* buffer = context->GetCurrentlyBoundBuffer()) {
            // Colour is cleared to transparent black, depth to 1 and stencil to 0, and only the
            // targets TargetsToClear names are touched.
            if (const TRenderTargets targets = TargetsToClear(); !targets.IsEmpty())
                buffer->Clear(targets, TAlphaColorF{0, 0, 0, 0}, 1.0f, 0, true);
            // A colour clear would have made the target the only draw buffer.
            if (OverwritesTarget()) buffer->Prepare(TRenderTargets{TRenderTarget::Color_0});
        }
}

// The depth test and depth writes stay off after the rectangle draw, before the base controller
// ends the iteration.
void TQuillonRenderPassFXAA::EndSetup(TContext3D* AContext, int ACount, TRenderPass* APass) {
    if (TQuillonContext* context = RendererContext())
        context->SetContextStates({TContextState::csZTestOff, TContextState::csZWriteOff, TContextState::csFrontFace});
    TQuillonRenderPassController::EndSetup(AContext, ACount, APass);
}
