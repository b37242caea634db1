/*
 * Draws the deferred composition: a full-screen rectangle whose fragment shader merges opaque and
 * weighted translucent colour, then adds emissive light and global illumination. The material
 * registers its shader pair on first apply. On every apply it fills the std140 block with the
 * enabled lights and the GI flag, binds six G-buffer inputs plus the GI texture to units 0 to 6,
 * and pushes the block. The controller routes its texture and setting setters into that material
 * and tracks the GI pass by free notification. It clears and prepares the bound buffer before
 * drawing into the composite renderer's composition buffer.
 */
#include "engine/rendering/controller_passes_deferred_composite.h"

#include "engine/context/context.h"
#include "engine/context/context_glsl.h"
#include "engine/context/context_shader.h"
#include "engine/rendering/controller_passes_globalillumblur.h"
#include "framework/context_shader.h"
#include "framework/control3d.h"
#include "framework/exceptions.h"
#include "lib/utils/math.h"

namespace {

// Names as strings made once: the variables are set on every frame.
const std::string TextureNames[] = {"AlbedoTexture",     "TranslucentAlbedoTexture", "AlphaTexture",
                                    "PositionTexture",   "NormalsTexture",           "EmissiveTexture",
                                    "GlobalIllumination"};
const std::string ModelViewProjMatrixName = "ModelViewProjMatrix";
// Must match the uniform block name in FragmentProgram, and it is also the key that tells whether
// the current program already has the block registered.
const std::string ShaderDataName = "CompositeShaderData";

}  // namespace

// --- material ----------------------------------------------------------------------------------------------------

TDeferredCompositeMaterial::TDeferredCompositeMaterial(TQuillonRenderPassMaterialSource* ASource)
    : TQuillonRenderPassMaterial(ASource) {
    // FIdentity goes into both registered shader names in DoApply
    // ("deferred.composite-%d.fvs/.fps"), so the names depend on this material's identity.
    FIdentity = NextIdentity();
}

// Transforms each vertex by the model-view-projection matrix and hands its first texture
// coordinate to the fragment stage as TEX0.xy.
std::string TDeferredCompositeMaterial::VertexProgram() {
    return GlslLines(
        {"#version 430", "", "", "in vec3 a_Position;", "in vec2 a_TexCoord0;", "uniform mat4 _ModelViewProjMatrix;",
         "out vec4 TEX0;", "void main(){", "  vec4 fvPosition = vec4(a_Position.x, a_Position.y, a_Position.z, 1.0);",
         "  gl_Position = _ModelViewProjMatrix * fvPosition;", "  TEX0 = vec4(a_TexCoord0.xy, 0.0, 1.0);", "}"});
}

// Resolves weighted blended translucency: accumulated rgb is divided by its weight, then mixed
// over the opaque colour by the alpha texture. Example: accum (0.6,0.3,0) with weight 2 gives
// (0.3,0.15,0); with alpha 0.5 over opaque (1,1,1) the result is (0.65,0.575,0.5). A weight at or
// below 1e-8 returns the opaque colour alone. Saturation x, y and z act on opaque, translucent and
// final colour. Each is skipped at or below 0.001, so 0 means off rather than full grey.
std::string TDeferredCompositeMaterial::FragmentProgram() {
    // The light struct comes before the block because the block's _Lights array uses that type.
    return GlslLines({"#version 430", "", ""}) + GlslLightStruct() +
           GlslLines({"#define MAX_LIGHTS 8",
                      "layout (binding=0, std140) uniform CompositeShaderData{",
                      "  vec3 _VoxelCenter;",
                      "  int _GlobalIllum;",
                      "  vec3 _Saturation;",
                      "  int _EmissiveBlur;",
                      "  int _VoxelSize;",
                      "  float _ShadowLimit;",
                      "  float _Reflection;",
                      "  int _NumberOfLights;",
                      "  Light _Lights[MAX_LIGHTS];",
                      "};",
                      "uniform sampler2D _AlbedoTexture;",
                      "uniform sampler2D _TranslucentAlbedoTexture;",
                      "uniform sampler2D _AlphaTexture;",
                      "uniform sampler2D _PositionTexture;",
                      "uniform sampler2D _NormalsTexture;",
                      "uniform sampler2D _EmissiveTexture;",
                      "uniform sampler2D _GlobalIllumination;",
                      "in vec4 TEX0;",
                      "layout (location = 0) out vec4 o_FragColor;"}) +
           GlslTextureFunctions() +
           GlslLines({"const vec3 W = vec3(0.2125, 0.7154, 0.0721);",
                      "vec3 saturate(vec3 p_BaseColor, vec3 p_Weight, float p_Saturation){",
                      "  vec3 l_Intensity = vec3(dot(p_BaseColor.rgb, p_Weight));",
                      "  return mix(l_Intensity, p_BaseColor.rgb, p_Saturation);",
                      "}",
                      "vec3 mergeRenderingChannels(vec2 p_TexCoord){",
                      "  vec4 l_Accum = tex2D(_TranslucentAlbedoTexture, p_TexCoord);",
                      "  float l_Weight = l_Accum.a;",
                      "  vec3 l_ColorNT = tex2D(_AlbedoTexture, p_TexCoord).rgb;",
                      "  if(_Saturation.x > 0.001) l_ColorNT = saturate(l_ColorNT, W, _Saturation.x);",
                      "  if (l_Weight <= 0.00000001) return l_ColorNT;",
                      "  float l_Alpha = tex2D(_AlphaTexture, p_TexCoord).r;",
                      "  l_Accum.rgb = l_Accum.rgb / l_Weight;",
                      "  if(_Saturation.y > 0.001) l_Accum.rgb = saturate(l_Accum.rgb, W, _Saturation.y);",
                      "  vec3 l_Color = l_ColorNT * (1.0 - l_Alpha) + l_Accum.rgb * l_Alpha;",
                      "  if(_Saturation.z > 0.001) l_Color = saturate(l_Color, W, _Saturation.z);",
                      "  return l_Color;",
                      "}",
                      "void main(){",
                      "  vec3 l_MergedColor = mergeRenderingChannels(TEX0.xy);",
                      "  if(_EmissiveBlur > 0) l_MergedColor += tex2D(_EmissiveTexture, TEX0.xy).rgb;",
                      "  if(_GlobalIllum > 0){",
                      "    vec4 l_GIClr = tex2D(_GlobalIllumination, TEX0.xy);",
                      "    l_MergedColor += l_GIClr.rgb * _Reflection;",
                      "    l_MergedColor *= clamp((1.0f - l_GIClr.a), _ShadowLimit, 1.0f);",
                      "  }",
                      "  o_FragColor = vec4(l_MergedColor, 1.0);",
                      "  return;",
                      "}"});
}

void TDeferredCompositeMaterial::DoApply(TContext3D& AContext) {
    // Both shaders are registered again if either is missing, so the pair always comes from the
    // same identity.
    if (FVertexShader == nullptr || FPixelShader == nullptr) {
        FVertexShader = RegisterShader(
            FormatMessage("deferred.composite-%d.fvs", FIdentity), TContextShaderKind::VertexShader, VertexProgram(),
            {TContextShaderVariable::Create("ModelViewProjMatrix", TContextShaderVariableKind::Matrix, 0, 4)});
        std::vector<TContextShaderVariable> textures;
        // Texture variable i is bound to unit i, so GlobalIllumination lands on unit 6, the last
        // unit DoApply and DoReset switch to nearest sampling.
        for (int i = 0; i < 7; ++i)
            textures.push_back(
                TContextShaderVariable::Create(TextureNames[i], TContextShaderVariableKind::Texture, i, 0));
        FPixelShader = RegisterShader(FormatMessage("deferred.composite-%d.fps", FIdentity),
                                      TContextShaderKind::PixelShader, FragmentProgram(), std::move(textures));
    }
    // Any other context gets the shaders only: no uniform block, matrix or textures are set for
    // it.
    auto* engine = dynamic_cast<TQuillonContext*>(&AContext);
    if (engine == nullptr) {
        AContext.SetShaders(FVertexShader, FPixelShader);
        return;
    }
    // The engine's own call compiles stages that have no handle yet.
    engine->SetShaders(FVertexShader, nullptr, nullptr, nullptr, FPixelShader);
    // The block is registered once per program: the index check keeps a second apply with the same
    // program from adding it again.
    TShaderProgram* program = TQuillonContext::GetCurrentProgram();
    if (program != nullptr && program->IndexOfUniformBuffer(ShaderDataName) < 0)
        program->RegisterUniformBuffer(ShaderDataName, &FShaderData, sizeof(FShaderData));

    // The shader loops over _NumberOfLights entries of _Lights, so the count comes from the same
    // call that fills the array.
    FShaderData._NumberOfLights = CopyEnabledLights(*engine, FShaderData._Lights);

    engine->SetShaderVariable(ModelViewProjMatrixName, FSource->GetOwnerPass()->GetCurrentModelViewProjectionMatrix(),
                              true);
    // Same order as the first six TextureNames, so inputs[i] goes to unit i.
    TTexture* inputs[] = {FAlbedoTexture,   FTranslucentAlbedoTexture, FAlphaTexture,
                          FPositionTexture, FNormalsTexture,           FEmissiveTexture};
    for (int i = 0; i < 6; ++i) engine->SetShaderVariable(TextureNames[i], inputs[i]);
    // _GlobalIllum switches the shader's GI branch; without a GI pass the flag and voxel centre
    // are reset, and unit 6 gets no new texture.
    if (FGlobalIllumPass != nullptr) {
        FShaderData._GlobalIllum = 1;
        // The blur's final output is its ping-pong result; the GI pass's own output otherwise.
        auto* blur = dynamic_cast<TQuillonRenderPassGlobalIllumBlur*>(FGlobalIllumPass);
        engine->SetShaderVariable(
            TextureNames[6], blur != nullptr ? blur->GetFinalOutputTexture() : FGlobalIllumPass->GetOutputTexture());
    } else {
        FShaderData._VoxelCenter = {0, 0, 0};
        FShaderData._GlobalIllum = 0;
    }
    // The composition reads its inputs pixel for pixel: nearest reads give the same picture at a fraction of the
    // cost of filtered ones.
    engine->SetNearestSampling(0, 6, true);
    // Pushed last, after the light count, the GI flag and the voxel centre of this apply have been
    // written.
    if (program != nullptr) program->PushUniformBuffers();
}

// Undoes DoApply's nearest sampling on the same units 0 to 6.
void TDeferredCompositeMaterial::DoReset(TContext3D& AContext) {
    if (auto* engine = dynamic_cast<TQuillonContext*>(&AContext)) engine->SetNearestSampling(0, 6, false);
}

std::unique_ptr<TMaterial> TDeferredCompositeMaterialSource::CreateMaterial() {
    // Records that the source has made its material.
    FHasMaterial = true;
    return std::make_unique<TDeferredCompositeMaterial>(this);
}

// --- controller ----------------------------------------------------------------------------------------------------

TQuillonRenderPassDeferredComposite::TQuillonRenderPassDeferredComposite(TComponent* AOwner, const std::string& AId)
    : TQuillonRenderPassController(AOwner, AId) {}

TQuillonRenderPassDeferredComposite::~TQuillonRenderPassDeferredComposite() {
    FShader.reset();
}

// The shader writes alpha 1 for every pixel, so blending on target 0 is switched off and the
// result replaces what is there.
void TQuillonRenderPassDeferredComposite::SetDefaults() {
    TQuillonRenderPassController::SetDefaults();
    FType = TRenderPassType::Post;
    FMethod = TRenderPassMethod::RectToFBO;
    FBlendings[0].Enabled = false;
}

void TQuillonRenderPassDeferredComposite::CreatePassRenderer() {
    // The pass draws in the forward renderer that made it; that renderer assigns itself.
    FOwnsRenderer = false;
}

std::unique_ptr<TQuillonRenderPassMaterialSource> TQuillonRenderPassDeferredComposite::CreateShader() {
    return std::make_unique<TDeferredCompositeMaterialSource>(this);
}

// Every property accessor goes through here, so FShader must already exist. The static_cast relies
// on CreateShader making a TDeferredCompositeMaterialSource, whose CreateMaterial makes a
// TDeferredCompositeMaterial.
TDeferredCompositeMaterial& TQuillonRenderPassDeferredComposite::Material() const {
    return *static_cast<TDeferredCompositeMaterial*>(FShader->ValidMaterial());
}

void TQuillonRenderPassDeferredComposite::SetTexture(TTexture*& ASlot, TTexture* AValue) {
    // Assigning the texture already held does nothing; any other value marks the material changed.
    if (ASlot == AValue) return;
    ASlot = AValue;
    Material().Changed();
}

void TQuillonRenderPassDeferredComposite::SetEmissiveBlur(int AValue) {
    // Kept within 0..15, e.g. 20 becomes 15 and -3 becomes 0; only values above 0 make the shader
    // add the emissive texture.
    Material().FShaderData._EmissiveBlur = ClampValue(AValue, 0, 15);
}

// The controller moves its free notification to the new GI pass so Notification can clear the
// pointer when that pass is destroyed. The material's copy is kept equal to the controller's.
void TQuillonRenderPassDeferredComposite::SetGlobalIllumPass(TQuillonRenderPassController* AValue) {
    if (FGlobalIllumPass == AValue) return;
    if (FGlobalIllumPass != nullptr) FGlobalIllumPass->RemoveFreeNotification(this);
    FGlobalIllumPass = AValue;
    if (FGlobalIllumPass != nullptr) FGlobalIllumPass->FreeNotification(this);
    Material().FGlobalIllumPass = AValue;
}

void TQuillonRenderPassDeferredComposite::Notification(TComponent* AComponent, TOperation AOperation) {
    TQuillonRenderPassController::Notification(AComponent, AOperation);
    if (AOperation == opRemove && AComponent == FGlobalIllumPass) {
        FGlobalIllumPass = nullptr;
        // Material() dereferences FShader, so the material's copy is cleared only while the shader
        // source exists.
        if (FShader) Material().FGlobalIllumPass = nullptr;
    }
}

void TQuillonRenderPassDeferredComposite::BeginSetup(TContext3D* AContext, int ACount, TRenderPass* APass) {
    TQuillonRenderPassController::BeginSetup(AContext, ACount, APass);
    TQuillonContext* context = RendererContext();
    if (context == nullptr) return;
    // Targets are cleared to opaque black with depth 1 and stencil 0; afterwards only Color_0 is
    // prepared as the draw target.
    if (TFrameBufferObject* buffer = context->GetCurrentlyBoundBuffer()) {
        if (const TRenderTargets targets = TargetsToClear(); !targets.IsEmpty())
            buffer->Clear(targets, TAlphaColorF{0, 0, 0, 1}, 1.0f, 0, false);
        buffer->Prepare(TRenderTargets{TRenderTarget::Color_0});
    }
    // The rectangle is drawn with an identity camera; only the angle of view follows the
    // viewport's current camera.
    context->SetCameraMatrix(TMatrix3D::Identity);
    if (FViewport != nullptr)
        if (TCamera* camera = FViewport->GetCurrentCamera()) context->SetCameraAngleOfView(camera->GetAngleOfView());
}

TFrameBufferObject* TQuillonRenderPassDeferredComposite::PassFrameBuffer() const {
    // Null when the pass is drawn by anything but a TCompositeRenderer.
    auto* renderer = dynamic_cast<TCompositeRenderer*>(FRenderer);
    return renderer != nullptr ? renderer->GetCompositionBuf() : nullptr;
}
