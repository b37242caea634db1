/*
 * Builds and feeds the shader of the global-illumination pass. The material source makes one
 * TGlobalIllumMaterial. Its DoApply registers the two programs once, then on each application
 * fills FShaderData with the enabled lights, matrices, canvas size and voxel data and pushes it as
 * the std140 block. The controller forwards its position, normals and strength properties to that
 * material. Until the source holds a valid material, the getters answer the block's defaults and
 * the setters do nothing. The voxel pass is held through a free notification and reached by the
 * material through its owner pass. BeginSetup binds the half-float output and sets 2D, no-depth,
 * no-blend states for the screen rectangle.
 */
#include "engine/rendering/controller_passes_globalillumination.h"

#include <cmath>

#include "engine/context/context.h"
#include "engine/context/context_glsl.h"
#include "engine/context/context_texturing.h"
#include "engine/rendering/controller_passes_voxelize.h"
#include "framework/context_shader.h"
#include "framework/control3d.h"
#include "framework/filer.h"
#include "framework/messages.h"

namespace {

// Names as strings made once: the variables are set on every frame.
const std::string ModelViewProjMatrixName = "ModelViewProjMatrix";
// DoApply passes these four names on every call, so keeping them as constants avoids building the
// strings each frame.
const std::string PositionTextureName = "PositionTexture";
const std::string NormalsTextureName = "NormalsTexture";
const std::string VoxelGeometryName = "VoxelGeometry";
const std::string ShaderDataName = "GlobalIllumShaderData";

// A texture-kind variable on unit AUnit. DoApply puts position, normals and voxels on units 1, 2
// and 3, matching the three samplers the fragment program declares.
TContextShaderVariable TextureVariable(const char* AName, int AUnit) {
    return TContextShaderVariable::Create(AName, TContextShaderVariableKind::Texture, AUnit, 0);
}

}  // namespace

// --- material ----------------------------------------------------------------------------------------------------

TGlobalIllumMaterial::TGlobalIllumMaterial(TQuillonRenderPassMaterialSource* ASource)
    : TQuillonRenderPassMaterial(ASource) {
    // Each instance gets its own number, which goes into the shader names
    // "global.illum-%d.fvs/.fps", so two materials never register their programs under the same
    // name.
    FIdentity = NextIdentity();
}

// Setting the same texture again returns early, so Changed is only signalled for a real change.
void TGlobalIllumMaterial::SetPositionTexture(TTexture* AValue) {
    if (FPositionTexture == AValue) return;
    FPositionTexture = AValue;
    Changed();
}

// Same early return as SetPositionTexture: only a different texture calls Changed.
void TGlobalIllumMaterial::SetNormalsTexture(TTexture* AValue) {
    if (FNormalsTexture == AValue) return;
    FNormalsTexture = AValue;
    Changed();
}

// Draws the pass's rectangle through the model-view-projection matrix and hands its first texture
// coordinate to the fragment stage as TEX0, which the fragment program uses as the screen position
// to sample.
std::string TGlobalIllumMaterial::VertexProgram() {
    return GlslLines(
        {"#version 430", "", "", "in vec3 a_Position;", "in vec2 a_TexCoord0;", "uniform mat4 _ModelViewProjMatrix;",
         "out vec4 TEX0;", "void main(){", "  vec4 fvPosition = vec4(a_Position.x, a_Position.y, a_Position.z, 1.0);",
         "  gl_Position = _ModelViewProjMatrix * fvPosition;", "  TEX0 = vec4(a_TexCoord0.xy, 0.0, 1.0);", "}"});
}

// Cone tracing works in cascades. getLevelOfDetail picks a level from the distance to
// _VoxelCenter; level L covers the cube ±SCALINGS[L], and the 3D texture stacks the 8 levels along
// z, each 1/8 deep. For example, a point at x = 10 is past 8, so it gets level 3 with scale 16.
// scaleAndBias gives 0.5·(10/16+1) = 0.8125, and the read lands in z slice [3/8, 4/8). The steps
// grow with the level's factor, for example 2/128 = 0.015625 at level 0 with _VoxelSize 128.
std::string TGlobalIllumMaterial::FragmentProgram() {
    // Colour is the reflection cone traced along the surface normal times _Reflection, plus the
    // scattering of each light. Alpha is the summed shadow-cone occlusion times 0.4, clamped to
    // 0..1. For example, two lights each 50% occluded with _ShadowStrength 0.4 give 0.2 + 0.2 =
    // 0.4, so alpha is 0.16. Scattering runs even when the cones are off, and it marches 100
    // screen samples along the light's screen direction.
    return GlslLines({"#version 430", "", ""}) + GlslLightStruct() +
           GlslLines({"#define MAX_LIGHTS 8", "layout (binding=0, std140) uniform GlobalIllumShaderData{",
                      "  mat4 _ViewMatrix;", "  mat4 _ProjMatrix;", "  vec4 _CanvasSize;", "  vec3 _VoxelCenter;",
                      "  int _GlobalIllum;", "  int _VoxelSize;", "  float _ShadowStrength;", "  float _Reflection;",
                      "  int _NumberOfLights;", "  Light _Lights[MAX_LIGHTS];", "};",
                      "uniform sampler2D _PositionTexture;", "uniform sampler2D _NormalsTexture;",
                      "uniform sampler3D _VoxelGeometry;", "in vec4 TEX0;",
                      "layout (location = 0) out vec4 o_FragColor;"}) +
           GlslTextureFunctions() + GlslLightFunctions() +
           GlslLines({
               "const int VOXEL_LEVEL_HARDCAP = 7;",
               "const vec3 VOXEL_SIZE = vec3(1.0f, 1.0f, (1.0f / 8.0f));",
               "const float SCALINGS[8] = float[8](2.0f, 4.0f, 8.0f, 16.0f, 32.0f, 48.0f, 64.0f, 128.0f);",
               "",
               "bool isInsideOfVoxel(const vec3 p){",
               "  return abs(p.x) < 1.0f && abs(p.y) < 1.0f && abs(p.z) < 1.0f;",
               "}",
               "",
               "vec3 scaleAndBias(const vec3 p_Location, const int p_Level){",
               "  return 0.5f * (p_Location / SCALINGS[p_Level] + vec3(1.0f));",
               "}",
               "",
               "int getLevelOfDetail(const vec3 p_Position){",
               "  float l_Dist = length(p_Position);",
               "  if(l_Dist > 64.0f) return 7;",
               "  if(l_Dist > 48.0f) return 6;",
               "  if(l_Dist > 32.0f) return 5;",
               "  if(l_Dist > 16.0f) return 4;",
               "  if(l_Dist > 8.0f) return 3;",
               "  if(l_Dist > 4.0f) return 2;",
               "  if(l_Dist > 2.0f) return 1;",
               "  return 0;",
               "}",
               "",
               "float getVoxel(const int p_Level, const vec3 p_Location){",
               "  return tex3D(_VoxelGeometry, p_Location * VOXEL_SIZE + vec3(0.0f, 0.0f, VOXEL_SIZE.z * "
               "float(p_Level))).a;",
               "}",
               "",
               "vec4 getVoxelDiffuse(const int p_Level, const vec3 p_Location){",
               "  return tex3D(_VoxelGeometry, p_Location * VOXEL_SIZE + vec3(0.0f, 0.0f, VOXEL_SIZE.z * "
               "float(p_Level)));",
               "}",
               "",
               "float traceShadowCone(vec3 p_Origin, vec3 p_Dir, float p_MaxDist){",
               "  p_Dir = normalize(p_Dir);",
               "  float l_Occlusion = 0.0f;",
               "  float l_CurrentDist = 0.1f;",
               "  float l_AppertureAngle = 0.75f;",
               "  float c_ShadowStr = 8.0f;",
               "  float l_MaxDist = min(SCALINGS[VOXEL_LEVEL_HARDCAP], p_MaxDist);",
               "  vec3 l_Origin = p_Origin - _VoxelCenter;",
               "  float l_Diameter = tan(l_AppertureAngle * 0.5f);",
               "  float l_Factors[8];",
               "  for(int i = 0; i < 8; i++) l_Factors[i] = max(0.015f, SCALINGS[i] / float(max(_VoxelSize, 1)));",
               "  while(l_CurrentDist < l_MaxDist && l_Occlusion < 0.95f){",
               "    vec3 l_Pos = l_Origin + p_Dir * l_CurrentDist;",
               "    int l_Level = getLevelOfDetail(l_Pos);",
               "    vec3 l_Coord = scaleAndBias(l_Pos, l_Level);",
               // The cascade's cube, -1..1: tested on the biased coordinates, a point past the widest cascade's
               // far side would pass and read the slices of the cascade below.
               "    if(!isInsideOfVoxel(l_Pos / SCALINGS[l_Level])) break;",
               "    float l_Read = getVoxel(l_Level, l_Coord) * smoothstep(0.0f, l_MaxDist, sqrt(l_CurrentDist) * "
               "c_ShadowStr);",
               "    l_Occlusion += (1.0f - l_Occlusion) * l_Read;",
               "    l_CurrentDist += max(l_Factors[l_Level], l_Factors[l_Level] * l_CurrentDist * l_Diameter);",
               "  }",
               "  return l_Occlusion * _ShadowStrength;",
               "}",
               "",
               "vec3 traceReflectionCone(vec3 p_Origin, vec3 p_Dir){",
               "  vec4 l_Color = vec4(0.0f);",
               "  float l_CurrentDist = 0.1f;",
               "  float l_MaxDist = SCALINGS[VOXEL_LEVEL_HARDCAP];",
               "  float l_AppertureAngle = 0.65f;",
               "  float c_ShadowStr = 4.0f;",
               "  vec3 l_Origin = p_Origin - _VoxelCenter;",
               "  float l_Diameter = tan(l_AppertureAngle * 0.5f);",
               "  float l_Factors[8];",
               "  for(int i = 0; i < 8; i++) l_Factors[i] = max(0.025f, SCALINGS[i] / float(max(_VoxelSize, 1)));",
               "  while(l_CurrentDist < l_MaxDist && l_Color.a < 1.0f){",
               "    vec3 l_Pos = l_Origin + p_Dir * l_CurrentDist;",
               "    int l_Level = getLevelOfDetail(l_Pos);",
               "    vec3 l_Coord = scaleAndBias(l_Pos, l_Level);",
               "    if(!isInsideOfVoxel(l_Pos / SCALINGS[l_Level])) break;",
               "    float l_Weight = smoothstep(0.0f, l_MaxDist, sqrt(l_CurrentDist) * c_ShadowStr);",
               "    vec4 l_Voxel = getVoxelDiffuse(l_Level, l_Coord) * l_Weight;",
               "    l_Color.rgb += l_Voxel.rgb;",
               "    l_Color.a += l_Voxel.a;",
               "    l_CurrentDist += max(l_Factors[l_Level], l_Factors[l_Level] * 0.5f * l_CurrentDist * l_Diameter);",
               "  }",
               "  return clamp(l_Color.rgb, 0.0f, 1.0f);",
               "}",
               "",
               "vec3 desaturate(vec3 p_Color, float p_Factor){",
               "  vec3 l_Lum = vec3(0.299, 0.587, 0.114);",
               "  vec3 l_Gray = vec3(dot(l_Lum, p_Color));",
               "  return mix(p_Color, l_Gray, p_Factor);",
               "}",
               "",
               "vec2 computeScreenPos(vec3 worldPos){",
               "  vec4 l_ScreenPos = (_ProjMatrix * _ViewMatrix) * vec4(worldPos, 1.0f);",
               "  l_ScreenPos /= l_ScreenPos.w;",
               "  l_ScreenPos.xy = l_ScreenPos.xy * 0.5f + 0.5f;",
               "  return clamp(l_ScreenPos.xy, 0.0f, 1.0f);",
               "}",
               "",
               "vec2 computeLightScreenDir(Light p_Light, vec3 p_FragDir){",
               "  if(p_Light._LightType == 1){",
               "    vec2 l_LightPositionOnScreen = computeScreenPos(p_Light._Position.xyz);",
               "    return TEX0.xy - l_LightPositionOnScreen.xy;",
               "  }",
               "  vec4 l_LightDir = vec4(-p_FragDir, 0.0f);",
               "  return ((_ProjMatrix * _ViewMatrix) * l_LightDir).xy;",
               "}",
               "",
               "vec3 lightScattering(Light light, vec3 p_Dir, float p_Dist, float p_Attenuation){",
               "  int NUM_SAMPLES = 100;",
               "  float l_Intensity = light._Scattering.x;",
               "  if(l_Intensity < 0.0001f) return vec3(0.0f);",
               "  float l_Exposure = light._Scattering.y;",
               "  float l_Decay = light._Scattering.z;",
               "  float l_Density = light._Scattering.w;",
               "  float l_Weight   = 5.56f;",
               "  vec2 l_DeltaTextCoord = computeLightScreenDir(light, p_Dir) * (1.0f / float(NUM_SAMPLES) * "
               "l_Density);",
               "  vec2 l_TextC = TEX0.xy;",
               "  float l_IlluminationDecay = 1.0f;",
               "  vec3 l_OutColor = vec3(0.0f);",
               "  for(int i = 0; i < NUM_SAMPLES; i++){",
               "    l_TextC -= l_DeltaTextCoord;",
               "    vec3 l_Sample = abs(tex2D(_NormalsTexture, l_TextC).rgb);",
               "    l_Sample *= l_IlluminationDecay * l_Weight;",
               "    l_OutColor += l_Sample;",
               "    l_IlluminationDecay *= l_Decay;",
               "  }",
               "  l_OutColor = vec3(1.0) - (desaturate(l_OutColor, 1.0) * l_Exposure);",
               // Occluders dim the scattered light down to nothing, never below: it adds no negative light.
               "  l_OutColor = max(l_OutColor, vec3(0.0));",
               "  l_OutColor *= light._Diffuse.rgb * light._Intensity * p_Attenuation;",
               "  return l_OutColor * l_Intensity;",
               "}",
               "",
               "void main(){",
               "  vec4 l_Color = vec4(0.0f);",
               "  vec3 l_Position = tex2D(_PositionTexture, TEX0.xy).xyz;",
               "  vec3 l_Normal = tex2D(_NormalsTexture, TEX0.xy).xyz;",
               // Cones need voxels to trace and a surface to start from: a pixel where nothing was drawn has no
               // normal.
               "  bool l_Trace = _GlobalIllum > 0 && dot(l_Normal, l_Normal) > 0.000001f;",
               "  if(l_Trace && _Reflection > 0.0001){",
               "    l_Color.rgb += traceReflectionCone(l_Position, l_Normal) * _Reflection;",
               "  }",
               "  float l_ShadowBlend = 0.0f;",
               "  vec3 l_Scattering = vec3(0.0f);",
               "  for(int i = 0; i < min(_NumberOfLights, MAX_LIGHTS); i++){",
               "    vec3 l_LightDir;",
               "    float l_Dist = GetLightDir(_Lights[i], l_Position, l_LightDir);",
               "    float l_Attenuation = getAttenuation(_Lights[i], l_LightDir, l_Dist);",
               "    if(l_Trace) l_ShadowBlend += traceShadowCone(l_Position, l_LightDir, l_Dist);",
               "    l_Scattering += lightScattering(_Lights[i], l_LightDir, l_Dist, l_Attenuation);",
               "  }",
               "  l_Color.rgb += l_Scattering;",
               "  o_FragColor.rgb = l_Color.rgb;",
               "  o_FragColor.a = clamp(l_ShadowBlend * 0.4f, 0.0, 1.0);",
               "}",
           });
}

// Order matters here: set the shaders, find the linked program, attach the block, fill every
// field, then push the block.
void TGlobalIllumMaterial::DoApply(TContext3D& AContext) {
    // The programs are registered only while a handle is missing, so later calls reuse them. The
    // vertex stage declares the 4×4 matrix and the pixel stage declares three samplers.
    if (FVertexShader == nullptr || FPixelShader == nullptr) {
        FVertexShader = RegisterShader(
            FormatMessage("global.illum-%d.fvs", FIdentity), TContextShaderKind::VertexShader, VertexProgram(),
            {TContextShaderVariable::Create("ModelViewProjMatrix", TContextShaderVariableKind::Matrix, 0, 4)});
        FPixelShader = RegisterShader(FormatMessage("global.illum-%d.fps", FIdentity), TContextShaderKind::PixelShader,
                                      FragmentProgram(),
                                      {TextureVariable("PositionTexture", 1), TextureVariable("NormalsTexture", 2),
                                       TextureVariable("VoxelGeometry", 3)});
    }
    // A context that is not the engine's only gets the two shaders. No uniform, texture or block
    // is set on that path.
    auto* engine = dynamic_cast<TQuillonContext*>(&AContext);
    if (engine == nullptr) {
        AContext.SetShaders(FVertexShader, FPixelShader);
        return;
    }
    // The engine's own call compiles stages that have no handle yet.
    engine->SetShaders(FVertexShader, nullptr, nullptr, nullptr, FPixelShader);
    // Read right after SetShaders, so this is the program just made current for these shaders.
    TShaderProgram* program = TQuillonContext::GetCurrentProgram();
    // Once per program: a program linked anew (a cleared cache, a new context) needs the block again.
    if (program != nullptr && program->IndexOfUniformBuffer(ShaderDataName) < 0) {
        program->RegisterUniformBuffer(ShaderDataName, &FShaderData, sizeof(FShaderData));
        FShaderDataRegistered = true;
    }

    // With no source or no owner pass, the light count and the matrix stay as they were on the
    // previous call.
    TQuillonRenderPassController* pass = FSource != nullptr ? FSource->GetOwnerPass() : nullptr;
    if (pass != nullptr) {
        // The enabled lights are written into the fixed 8-slot array, and the returned count goes
        // to the block. The shader also stops at min(_NumberOfLights, 8).
        FShaderData.NumberOfLights = CopyEnabledLights(*engine, FShaderData.Lights);
        engine->SetShaderVariable(ModelViewProjMatrixName, pass->GetCurrentModelViewProjectionMatrix(), true);
    }

    // The canvas is the context's pixel size, for example 1920×1080 gives {1920, 1080, 0, 0}.
    FShaderData.CanvasSize = {float(AContext.GetWidth()), float(AContext.GetHeight()), 0, 0};
    engine->SetShaderVariable(PositionTextureName, FPositionTexture);
    engine->SetShaderVariable(NormalsTextureName, FNormalsTexture);

    // Only an owner of type TQuillonRenderPassGlobalIllum supplies a voxel pass. Any other owner
    // takes the else branch below.
    auto* gi = dynamic_cast<TQuillonRenderPassGlobalIllum*>(pass);
    TQuillonRenderPassVoxelize* voxels = gi != nullptr ? gi->GetVoxelGeometry() : nullptr;
    TQuillonTextureBitmap* voxelTexture = voxels != nullptr ? voxels->GetTexture3D() : nullptr;
    // Without a voxel texture there is nothing to trace: sampling whatever the unit holds would give shadows and
    // reflections of another texture.
    if (voxelTexture != nullptr && voxelTexture->GetTexture() != nullptr) {
        FShaderData.GlobalIllum = 1;
        engine->SetShaderVariable(VoxelGeometryName, voxelTexture->GetTexture());
        // The shader subtracts VoxelCenter from every cone origin. VoxelSize divides each level's
        // step factor, with a minimum of 1.
        FShaderData.VoxelCenter = voxels->GetVoxelCenter();
        FShaderData.VoxelSize = voxels->GetVoxelSize();
        FShaderData.ViewMatrix = voxels->GetViewMatrix(&AContext);
    } else {
        // With GlobalIllum at 0 the shader skips both cones. The view matrix still comes from the
        // camera because light scattering projects through _ProjMatrix·_ViewMatrix.
        FShaderData.ViewMatrix = engine->GetCurrentCameraMatrix();
        FShaderData.VoxelCenter = {0, 0, 0};
        FShaderData.GlobalIllum = 0;
    }
    // The projection is taken from the context as BeginSetup left it, at the viewer camera's angle
    // of view.
    FShaderData.ProjMatrix = engine->GetCurrentProjectionMatrix();
    // The push comes last so the uploaded block holds every value written during this call.
    if (program != nullptr) program->PushUniformBuffers();
}

// --- material source -----------------------------------------------------------------------------------------------

std::unique_ptr<TMaterial> TGlobalIllumMaterialSource::CreateMaterial() {
    // The material keeps this source as its FSource, through which DoApply reaches the owner pass.
    FHasMaterial = true;
    return std::make_unique<TGlobalIllumMaterial>(this);
}

// --- controller ----------------------------------------------------------------------------------------------------

TQuillonRenderPassGlobalIllum::TQuillonRenderPassGlobalIllum(TComponent* AOwner, const std::string& AId)
    : TQuillonRenderPassController(AOwner, AId) {}

TQuillonRenderPassGlobalIllum::~TQuillonRenderPassGlobalIllum() {
    // The material goes before the renderer whose context compiled its programs.
    FShader.reset();
}

// A null FShader, no valid material, or a material of another type gives null here. Every accessor
// below then falls back to a default or does nothing.
TGlobalIllumMaterial* TQuillonRenderPassGlobalIllum::Material() const {
    return FShader ? dynamic_cast<TGlobalIllumMaterial*>(FShader->ValidMaterial()) : nullptr;
}

// Null when there is no material, otherwise the texture last set through SetPosition.
TTexture* TQuillonRenderPassGlobalIllum::GetPosition() const {
    TGlobalIllumMaterial* material = Material();
    return material != nullptr ? material->GetPositionTexture() : nullptr;
}

// Without a material the value is dropped and not kept for later.
void TQuillonRenderPassGlobalIllum::SetPosition(TTexture* AValue) {
    if (TGlobalIllumMaterial* material = Material()) material->SetPositionTexture(AValue);
}

TTexture* TQuillonRenderPassGlobalIllum::GetNormals() const {
    TGlobalIllumMaterial* material = Material();
    return material != nullptr ? material->GetNormalsTexture() : nullptr;
}

void TQuillonRenderPassGlobalIllum::SetNormals(TTexture* AValue) {
    if (TGlobalIllumMaterial* material = Material()) material->SetNormalsTexture(AValue);
}

// A non-voxelize value casts to null and clears the reference. The same pass given twice returns
// early. The notification moves from the old pass to the new one, so Notification can clear the
// pointer when that pass is freed.
void TQuillonRenderPassGlobalIllum::SetVoxelGeometry(TQuillonRenderPassController* AValue) {
    auto* voxels = dynamic_cast<TQuillonRenderPassVoxelize*>(AValue);
    if (voxels == FVoxelGeometryPass) return;
    if (FVoxelGeometryPass != nullptr) FVoxelGeometryPass->RemoveFreeNotification(this);
    FVoxelGeometryPass = voxels;
    if (FVoxelGeometryPass != nullptr) FVoxelGeometryPass->FreeNotification(this);
}

// Without a material this answers the block's initializer value, 0.4, which is the same default
// the filer uses.
float TQuillonRenderPassGlobalIllum::GetShadowStrength() const {
    TGlobalIllumMaterial* material = Material();
    return material != nullptr ? material->GetShaderData().ShadowStrength : TGlobalIllumShaderData{}.ShadowStrength;
}

void TQuillonRenderPassGlobalIllum::SetShadowStrength(float AValue) {
    // Written straight into the block, so DoApply pushes it on its next call.
    if (TGlobalIllumMaterial* material = Material()) material->ShaderData().ShadowStrength = AValue;
}

// Defaults to 0. The shader only traces reflections when this is above 0.0001.
float TQuillonRenderPassGlobalIllum::GetReflectionStrength() const {
    TGlobalIllumMaterial* material = Material();
    return material != nullptr ? material->GetShaderData().Reflection : TGlobalIllumShaderData{}.Reflection;
}

void TQuillonRenderPassGlobalIllum::SetReflectionStrength(float AValue) {
    if (TGlobalIllumMaterial* material = Material()) material->ShaderData().Reflection = AValue;
}

// The base defaults are applied first and the rectangle-pass defaults then override them.
void TQuillonRenderPassGlobalIllum::SetDefaults() {
    TQuillonRenderPassController::SetDefaults();
    // Post, one rectangle into the output, blending off, no G-buffer and no internal passes of its own.
    SetRectPassDefaults();
}

// The flags are set before the base call, so they are already in place when the base creates the
// renderer.
void TQuillonRenderPassGlobalIllum::CreatePassRenderer() {
    FRendererFlags = {TRendererFlag::IgnoreRenderTargets, TRendererFlag::IgnoreCompositeCtrl,
                      TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
    TQuillonRenderPassController::CreatePassRenderer();
}

void TQuillonRenderPassGlobalIllum::DoCreateCompositeTexture(TObject*, TSize ASize, float AScale,
                                                             std::unique_ptr<TQuillonTextureBitmap>& ATexture) {
    // All format and filter settings go between BeginSetup and EndSetup. The scale is applied
    // after EndSetup.
    std::unique_ptr<TQuillonTextureBitmap> bitmap = TQuillonTextureBitmap::Create(ASize.Width, ASize.Height);
    bitmap->BeginSetup();
    bitmap->SetStyle({TTextureStyle::RenderTarget});
    bitmap->SetDataType(TQuillonTextureDataType::dtHalfFloat);
    bitmap->SetComponents(TPixelFormatEx::RGBA16F);
    bitmap->SetFormat(TPixelFormatEx::RGBA);
    // Linear filtering and edge clamping mean that samples taken at the border repeat the edge
    // pixels and do not wrap to the other side.
    bitmap->SetMinFilter(TTextureFilter::Linear);
    bitmap->SetMagFilter(TTextureFilter::Linear);
    bitmap->SetWrapS(TQuillonTextureWrap::ClampToEdge);
    bitmap->SetWrapT(TQuillonTextureWrap::ClampToEdge);
    bitmap->EndSetup();
    bitmap->SetBitmapScale(AScale);
    ATexture = std::move(bitmap);
}

std::unique_ptr<TQuillonRenderPassMaterialSource> TQuillonRenderPassGlobalIllum::CreateShader() {
    return std::make_unique<TGlobalIllumMaterialSource>(this);
}

// Runs before the rectangle is drawn. With no renderer context nothing below is set.
void TQuillonRenderPassGlobalIllum::BeginSetup(TContext3D* AContext, int ACount, TRenderPass* APass) {
    TQuillonRenderPassController::BeginSetup(AContext, ACount, APass);
    TQuillonContext* context = RendererContext();
    if (context == nullptr) return;
    context->SetContextStates({TContextState::cs2DScene, TContextState::csZTestOff, TContextState::csZWriteOff,
                               TContextState::csAlphaBlendOff, TContextState::csStencilOff, TContextState::csScissorOff,
                               TContextState::csFrontFace});
    // The rectangle renders into this pass's own output texture.
    AttachPassTarget(GetOutputTexture());
    if (TFrameBufferObject* buffer = context->GetCurrentlyBoundBuffer()) {
        // The rectangle covers every pixel with blending off: only what it does not overwrite needs clearing.
        if (const TRenderTargets targets = TargetsToClear(); !targets.IsEmpty())
            buffer->Clear(targets, TAlphaColorF{0, 0, 0, 1}, 1.0f, 0, false);
        // Only colour attachment 0 is prepared, which matches the fragment program's single output
        // at location 0.
        buffer->Prepare(TRenderTargets{TRenderTarget::Color_0});
    }
    // The rectangle is drawn with an identity camera. The viewer camera's angle of view is kept so
    // that the projection DoApply reads matches the picture the position targets were drawn with.
    context->SetCameraMatrix(TMatrix3D::Identity);
    if (FViewport != nullptr)
        if (TCamera* camera = FViewport->GetCurrentCamera()) context->SetCameraAngleOfView(camera->GetAngleOfView());
}

void TQuillonRenderPassGlobalIllum::Notification(TComponent* AComponent, TOperation AOperation) {
    // The pointer is cleared before the base handles the removal, so nothing later reads a freed
    // voxel pass.
    if (AOperation == opRemove && AComponent == FVoxelGeometryPass) FVoxelGeometryPass = nullptr;
    TQuillonRenderPassController::Notification(AComponent, AOperation);
}

void TQuillonRenderPassGlobalIllum::DefineProperties(TFiler& AFiler) {
    TQuillonRenderPassController::DefineProperties(AFiler);
    // A component that is not a voxelize controller loads as no reference, through
    // SetVoxelGeometry.
    AFiler.DefineReference("VoxelGeometry", FVoxelGeometryPass, [this](TComponent* AValue) {
        SetVoxelGeometry(dynamic_cast<TQuillonRenderPassController*>(AValue));
    });
    AFiler.DefineSingle(
        "ShadowStrength", GetShadowStrength(),
        [this](float AValue) {
            // A non-finite value in the stream is ignored and the current strength is kept.
            if (std::isfinite(AValue)) SetShadowStrength(AValue);
        },
        0.4f);
    AFiler.DefineSingle(
        "ReflectionStrength", GetReflectionStrength(),
        [this](float AValue) {
            // Same as the shadow strength: NaN or infinity keeps the current value, and the value
            // is stored when the default is 0.
            if (std::isfinite(AValue)) SetReflectionStrength(AValue);
        },
        0.0f);
}
