/*
 * Voxelises the scene into one 3D RGBA8 image made of cascades stacked along z. Each one is
 * VoxelSize³ voxels around a centre placed in front of the camera, covering a wider region at each
 * step. The controller sizes its renderer to VoxelSize × VoxelSize, makes the 3D texture and runs
 * one iteration per cascade. BeginSetup hands the material the cascade's scene scale and z offset
 * and clears the voxels on the first iteration. EndRenderPassRendering adds an image barrier. In
 * each draw, TVoxelizeMaterial's geometry stage projects a triangle along its dominant axis, and
 * its fragment stage lights the fragment and stores the colour into its voxel with imageStore.
 */
#include "engine/rendering/controller_passes_voxelize.h"

#include <algorithm>
#include <cmath>

#include "engine/context/context.h"
#include "engine/context/context_glsl.h"
#include "engine/context/context_shader.h"
#include "engine/context/context_texturing.h"
#include "framework/context_shader.h"
#include "framework/control3d.h"
#include "framework/filer.h"
#include "framework/log.h"
#include "framework/messages.h"

namespace {

// Names as strings made once: the variables are set on every draw.
const std::string ShaderDataName = "VoxelizeShaderData";
const std::string ModelViewProjectionMatrixName = "ModelViewProjectionMatrix";
const std::string SceneScaleName = "SceneScale";
const std::string VoxelCenterName = "VoxelCenter";
const std::string Texture3DName = "Texture3D";

// Cascade i covers world positions within ±scale of the voxel centre, because positions are
// divided by the scale and the shaders keep the range -1..1. Example: iteration 2 has scale 8 and
// spans 16 world units.
constexpr float CascadeScales[VoxelCascadeCount] = {2, 4, 8, 16, 32, 48, 64, 128};
constexpr int MinVoxelSize = TQuillonRenderPassVoxelize::MinVoxelSize;
constexpr int MaxVoxelSize = TQuillonRenderPassVoxelize::MaxVoxelSize;
constexpr float DefaultFocalLength = 10.0f;

int CascadeIndex(int AIteration) {
    // Out-of-range iterations reuse an end cascade: -1 gives 0, and any iteration past the last
    // gives the last, so its scale and offset repeat.
    return std::clamp(AIteration, 0, VoxelCascadeCount - 1);
}

// The voxel size of a detail level; any level outside 1..7 gives 64.
int VoxelSizeOfDetail(int ADetail) {
    static constexpr int sizes[] = {32, 64, 128, 192, 256, 384, 512};
    // Example: detail 3 gives 128, while 0 or 8 give 64.
    return ADetail >= 1 && ADetail <= 7 ? sizes[ADetail - 1] : 64;
}

}  // namespace

float VoxelCascadeSceneScale(int AIteration) {
    return CascadeScales[CascadeIndex(AIteration)];
}

TPoint3D VoxelCascadeTextureOffset(int AIteration, int AVoxelSize) {
    // The cascade's first z slice in the stacked image. Example: iteration 3 with size 128 starts
    // at slice 384.
    return {0, 0, float(CascadeIndex(AIteration) * AVoxelSize)};
}

// --- material ----------------------------------------------------------------------------------------------------

TVoxelizeMaterial::TVoxelizeMaterial(TQuillonRenderPassMaterialSource* ASource) : TQuillonRenderPassMaterial(ASource) {
    // The identity makes the shader names unique per material, so two materials never share a
    // registered program.
    FIdentity = NextIdentity();
}

void TVoxelizeMaterial::SetFocalLength(float AValue) {
    if (std::isnan(AValue)) return;
    // NaN keeps the old value. Infinities are clamped: +inf gives 50, -inf gives 1.
    FFocalLength = std::clamp(AValue, 1.0f, 50.0f);
}

TPoint3D TVoxelizeMaterial::ComputeVoxelCenter(const TPoint3D& APosition, const TPoint3D& ADirection,
                                               float AFocalLength) {
    const float length =
        std::sqrt(ADirection.X * ADirection.X + ADirection.Y * ADirection.Y + ADirection.Z * ADirection.Z);
    if (!(length > 0)) return APosition;
    const float distance = std::min(
        std::sqrt(APosition.X * APosition.X + APosition.Y * APosition.Y + APosition.Z * APosition.Z), AFocalLength);
    const float step = distance / length;
    return {APosition.X + ADirection.X * step, APosition.Y + ADirection.Y * step, APosition.Z + ADirection.Z * step};
}

std::string TVoxelizeMaterial::VertexProgram() {
    // v_WorldPositionGeom is the world position relative to the centre and divided by the scale,
    // so the cascade's region maps to -1..1. The normal uses the inverse transpose so that scaled
    // models keep perpendicular normals. The gl_Position written here is replaced by the geometry
    // stage.
    return GlslLines({"#version 430", "", "", "in vec3 a_Position;", "in vec3 a_Normal;", "in mat4 a_ModelMatrix;",
                      "uniform mat4 _ModelViewProjectionMatrix;", "uniform float _SceneScale;",
                      "uniform vec3 _VoxelCenter;", "out vec3 v_WorldPositionGeom;", "out vec3 v_NormalGeom;",
                      "void main(){", "  vec4 l_Position = vec4(a_Position, 1.0);",
                      "  v_WorldPositionGeom = (((a_ModelMatrix * l_Position).xyz - _VoxelCenter.xyz) / _SceneScale);",
                      "  v_NormalGeom = mat3(transpose(inverse(a_ModelMatrix))) * a_Normal;",
                      "  gl_Position = _ModelViewProjectionMatrix * l_Position;", "}"});
}

std::string TVoxelizeMaterial::GeometryProgram() {
    // Each triangle is swizzled onto the axis plane where its area is largest, so steep triangles
    // still cover pixels. Example: a triangle lying in the XZ plane has its normal along y; xzy
    // puts its x and z on screen and y into depth. Ties fall to the last branch. With w = 1,
    // positions in -1..1 are directly the S × S viewport, one pixel per voxel column.
    return GlslLines({"#version 430",
                      "",
                      "",
                      "layout(triangles) in;",
                      "layout(triangle_strip, max_vertices = 3) out;",
                      "in vec3 v_WorldPositionGeom[];",
                      "in vec3 v_NormalGeom[];",
                      "out vec3 v_WorldPositionFrag;",
                      "out vec3 v_NormalFrag;",
                      "void main(){",
                      "  vec3 l_Edge1 = v_WorldPositionGeom[1] - v_WorldPositionGeom[0];",
                      "  vec3 l_Edge2 = v_WorldPositionGeom[2] - v_WorldPositionGeom[0];",
                      "  vec3 l_Normal = abs(cross(l_Edge1, l_Edge2));",
                      "  for(int i = 0; i < 3; ++i){",
                      "    v_WorldPositionFrag = v_WorldPositionGeom[i];",
                      "    v_NormalFrag = v_NormalGeom[i];",
                      "    if(l_Normal.x > l_Normal.y && l_Normal.x > l_Normal.z){",
                      "      gl_Position = vec4(v_WorldPositionFrag.zyx, 1.0);",
                      "    } else if(l_Normal.y > l_Normal.x && l_Normal.y > l_Normal.z){",
                      "      gl_Position = vec4(v_WorldPositionFrag.xzy, 1.0);",
                      "    } else {",
                      "      gl_Position = vec4(v_WorldPositionFrag.xyz, 1.0);",
                      "    }",
                      "    EmitVertex();",
                      "  }",
                      "  EndPrimitive();",
                      "}"});
}

// Emission adds clamp(Emissivity) × diffuse colour on top of the lit result. The image's depth is
// S times the cascade count, so z is reset to x to index within one cascade. Example: a normalised
// position (0, 0, 0) with S = 128 gives voxel (64, 64, 64) plus the cascade's z offset.
std::string TVoxelizeMaterial::FragmentProgram() {
    // The fragment gets the cascade-normalised position; lights are in world space, so the world position is
    // rebuilt from the cascade's scale and centre (uniforms shared with the vertex stage) before lighting. A
    // fragment on the cascade's far face (1.0 along the stacked axis) stays in the cascade's last slice instead of
    // landing in the next cascade's first.
    return GlslLines({"#version 430", "", "", "#define MAX_LIGHTS 8", "#define DIST_FACTOR 1.1f",
                      "#define CONSTANT 1.0f", "#define LINEAR 0.0f", "#define QUADRATIC 1.0f"}) +
           GlslLightStruct() +
           GlslLines({"struct TVoxelMaterial {", "  vec4 _DiffuseColor;", "  vec4 _SpecularColor;",
                      "  float _DiffuseReflectivity;", "  float _SpecularReflectivity;", "  float _Emissivity;",
                      "  float _Transparency;", "};", "layout (binding=0, std140) uniform VoxelizeShaderData{",
                      "  TVoxelMaterial _Material;", "  vec3 _TextureOffset;", "  int _NumberOfLights;",
                      "  Light _Lights[MAX_LIGHTS];", "};",
                      "layout (rgba8) writeonly restrict uniform image3D _Texture3D;", "uniform float _SceneScale;",
                      "uniform vec3 _VoxelCenter;", "in vec3 v_WorldPositionFrag;", "in vec3 v_NormalFrag;"}) +
           GlslLightFunctions() +
           GlslLines({"vec3 calculateLight(const int i){",
                      "  Light l_Light = _Lights[i];",
                      "  vec3 l_WorldPosition = v_WorldPositionFrag * _SceneScale + _VoxelCenter;",
                      "  vec3 l_LightDir;",
                      "  float l_Distance = GetLightDir(l_Light, l_WorldPosition, l_LightDir);",
                      "  float l_Attenuation = getAttenuation(l_Light, l_LightDir, l_Distance);",
                      "  float l_Diffuse = max(dot(normalize(v_NormalFrag.xyz), l_LightDir.xyz), 0.0f);",
                      "  return l_Diffuse * l_Attenuation * l_Light._Diffuse.rgb;",
                      "}",
                      "void main(){",
                      "  vec3 l_Result = vec3(0.0f);",
                      "  int l_Count = min(_NumberOfLights, MAX_LIGHTS);",
                      "  for(int i = 0; i < l_Count; ++i) l_Result += calculateLight(i);",
                      "  vec3 l_Spec = _Material._SpecularReflectivity * _Material._SpecularColor.rgb;",
                      "  vec3 l_Diff = _Material._DiffuseReflectivity * _Material._DiffuseColor.rgb;",
                      "  l_Result = (l_Diff + l_Spec) * l_Result + clamp(_Material._Emissivity, 0.0f, 1.0f) * "
                      "_Material._DiffuseColor.rgb;",
                      "  ivec3 l_VoxSize = imageSize(_Texture3D);",
                      "  l_VoxSize.z = l_VoxSize.x;",
                      "  vec3 l_PosFsNormalized = v_WorldPositionFrag;",
                      "  l_PosFsNormalized = 0.5f * (l_PosFsNormalized + vec3(1.0f));",
                      "  l_PosFsNormalized = clamp(l_PosFsNormalized, vec3(0.0f), vec3(0.99999f));",
                      "  ivec3 l_Location = ivec3(l_PosFsNormalized * vec3(l_VoxSize)) + ivec3(_TextureOffset);",
                      "  imageStore(_Texture3D, l_Location, vec4(l_Result, 1.0));",
                      "}"});
}

void TVoxelizeMaterial::DoApply(TContext3D& AContext) {
    // If any stage handle is missing, all three are registered again under this material's names.
    if (FVertexShader == nullptr || FGeometryShader == nullptr || FPixelShader == nullptr) {
        FVertexShader = RegisterShader(
            FormatMessage("Voxelize-%d.fvs", FIdentity), TContextShaderKind::VertexShader, VertexProgram(),
            {TContextShaderVariable::Create(ModelViewProjectionMatrixName, TContextShaderVariableKind::Matrix, 0, 4),
             TContextShaderVariable::Create(SceneScaleName, TContextShaderVariableKind::Float, 0, 1),
             TContextShaderVariable::Create(VoxelCenterName, TContextShaderVariableKind::Float3, 0, 1)});
        FGeometryShader = RegisterShader(FormatMessage("Voxelize-%d.fgs", FIdentity),
                                         ToShaderKind(TContextShaderKindEx::GeometryShader), GeometryProgram(), {});
        FPixelShader =
            RegisterShader(FormatMessage("Voxelize-%d.fps", FIdentity), TContextShaderKind::PixelShader,
                           FragmentProgram(), {TContextShaderVariable::Create(Texture3DName, ImageVariableKind, 0, 0)});
    }
    auto* engine = dynamic_cast<TQuillonContext*>(&AContext);
    // Without the engine context only the vertex and pixel stages are set; no buffer, uniforms or
    // image are bound.
    if (engine == nullptr) {
        AContext.SetShaders(FVertexShader, FPixelShader);
        return;
    }
    // The engine's own call compiles stages that have no handle yet; there is no tessellation stage.
    engine->SetShaders(FVertexShader, FGeometryShader, FTessEvalShader, nullptr, FPixelShader);
    TShaderProgram* program = TQuillonContext::GetCurrentProgram();
    // The uniform buffer is registered once per program, with the params' address and size. This
    // method fills the params below and pushes the buffers last.
    if (program != nullptr && program->IndexOfUniformBuffer(ShaderDataName) < 0) {
        program->RegisterUniformBuffer(ShaderDataName, &FVoxelizeParams, sizeof(FVoxelizeParams));
        FParamsInitialized = true;
    }

    // Every fragment lands in its voxel: nothing may be hidden, blended or back-face culled.
    engine->SetContextStates({TContextState::csZTestOff, TContextState::csAlphaBlendOff, TContextState::csColorWriteOff,
                              TContextState::csAllFace});
    // The model matrix reaches the program as the per-instance attribute of a single instance.
    if (engine->GetInstanceCount() == 0) engine->SetInstances(1, &engine->GetCurrentMatrix());
    engine->SetShaderVariable(ModelViewProjectionMatrixName, engine->GetCurrentModelViewProjectionMatrix(), true);

    const TQuillonFrustum& frustum = engine->GetFrustum();
    // Recomputed from the frustum on every draw, so the cascades follow the camera.
    FVoxelCenter = ComputeVoxelCenter(frustum.FPos, frustum.FDir, FFocalLength);
    const TVector3D center{FVoxelCenter.X, FVoxelCenter.Y, FVoxelCenter.Z, 1.0f};
    engine->SetShaderVariable(VoxelCenterName, std::span<const TVector3D>(&center, 1));
    // The uniform is a float; only X of the vector is used.
    const TVector3D scale{FSceneScale, 0, 0, 0};
    engine->SetShaderVariable(SceneScaleName, std::span<const TVector3D>(&scale, 1));

    // The shader also caps the light count at MAX_LIGHTS.
    FVoxelizeParams.NumberOfLights = CopyEnabledLights(*engine, FVoxelizeParams.Lights);

    auto* pass = FSource != nullptr ? dynamic_cast<TQuillonRenderPassVoxelize*>(FSource->GetOwnerPass()) : nullptr;
    TQuillonTextureBitmap* voxels = pass != nullptr ? pass->GetTexture3D() : nullptr;
    // The image is marked not accessible while the pass writes it; EndRenderPassRendering marks it
    // accessible again after the barrier. Without voxels, no image is bound.
    if (TQuillonTexture* texture = voxels != nullptr ? voxels->GetQuillonTexture() : nullptr) {
        texture->SetImageAccessable(false);
        engine->SetShaderVariable(Texture3DName, texture);
    }
    if (program != nullptr) program->PushUniformBuffers();
}

std::unique_ptr<TMaterial> TVoxelizeMaterialSource::CreateMaterial() {
    // Records that a material was created from this source.
    FHasMaterial = true;
    return std::make_unique<TVoxelizeMaterial>(this);
}

// --- controller ----------------------------------------------------------------------------------------------------

TQuillonRenderPassVoxelize::TQuillonRenderPassVoxelize(TComponent* AOwner, const std::string& AId)
    : TQuillonRenderPassController(AOwner, AId) {}

TQuillonRenderPassVoxelize::~TQuillonRenderPassVoxelize() {
    // The material goes before the renderer whose context compiled its programs, the voxels with the controller.
    FShader.reset();
    FVoxels.reset();
}

void TQuillonRenderPassVoxelize::SetDefaults() {
    TQuillonRenderPassController::SetDefaults();
    FVoxelSize = 128;
    // One iteration per cascade; BeginSetup's ACount picks the cascade.
    FIterations = VoxelCascadeCount;
    FType = TRenderPassType::Pre;
    FMethod = TRenderPassMethod::RenderListToFBO;
    FRenderProc = TRenderPassRenderingProc::ListRendering;
    InvalidateMatrices();
}

std::unique_ptr<TQuillonRenderPassMaterialSource> TQuillonRenderPassVoxelize::CreateShader() {
    return std::make_unique<TVoxelizeMaterialSource>(this);
}

TVoxelizeMaterial* TQuillonRenderPassVoxelize::Material() const {
    return FShader ? dynamic_cast<TVoxelizeMaterial*>(FShader->ValidMaterial()) : nullptr;
}

bool TQuillonRenderPassVoxelize::IsPrimitivesKindSupported(TQuillonPrimitivesKind AKind) const {
    return AKind == TQuillonPrimitivesKind::Triangles;
}

void TQuillonRenderPassVoxelize::CreatePassRenderer() {
    // The pass draws one S x S picture per cascade, whatever the viewport's size.
    FViewportSize = {FVoxelSize, FVoxelSize};
    FOverwriteViewportSize = true;
    FRendererFlags = {TRendererFlag::IgnoreRenderTargets, TRendererFlag::IgnoreCompositeCtrl,
                      TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
    TQuillonRenderPassController::CreatePassRenderer();
    if (FRenderer != nullptr) FRenderer->SetRenderTargets({TRenderTarget::Color_0});
}

void TQuillonRenderPassVoxelize::UpdateOnResize() {
    // The pass keeps its S x S size; only a new scale reaches the renderer.
    InvalidateMatrices();
    if (FViewport == nullptr) return;
    FViewportSize = {FVoxelSize, FVoxelSize};
    // The viewport's size is ignored, only its scale is taken. Then the renderer is reset.
    FViewportScale = FViewport->GetViewportScale();
    ResetPassRenderer();
}

void TQuillonRenderPassVoxelize::DoCreateCompositeTexture(TObject*, TSize, float AScale,
                                                          std::unique_ptr<TQuillonTextureBitmap>&) {
    // The renderer keeps its own 2D output: only the voxels are made here.
    CreateVoxels(AScale);
}

void TQuillonRenderPassVoxelize::CreateVoxels(float AScale) {
    // The old voxels go first, so a refused size leaves none, and GetRenderingSkipped then reports
    // true.
    FVoxels.reset();
    const int size = FVoxelSize;
    const int limit = TQuillonContext::MaxTexture3DSize();
    // int64 keeps size × cascade count from overflowing. FOversizeReported holds the refused size,
    // so a different refused size is logged again.
    if (int64_t(size) * VoxelCascadeCount > limit) {
        // Nothing is made (no attempt at the memory), and the runs are skipped: reported once for this size.
        if (FOversizeReported != size) {
            FOversizeReported = size;
            DebugLogF("<ERROR> %s: voxel size %d needs a 3D texture of %d slices; the device holds at most %d",
                      ClassName(), size, size * VoxelCascadeCount, limit);
        }
        return;
    }
    std::unique_ptr<TQuillonTextureBitmap> bitmap = TQuillonTextureBitmap::Create();
    bitmap->BeginSetup();
    bitmap->SetKind(TQuillonTextureKind::ImageTexture3D);
    bitmap->SetStyle({});
    // Depth is size × cascade count, for example 128 × 128 × (128·count).
    bitmap->Set3DSize(size, size, size * VoxelCascadeCount);
    bitmap->SetBitmapScale(AScale);
    bitmap->SetDataType(TQuillonTextureDataType::dtUnsignedByte);
    bitmap->SetComponents(TPixelFormatEx::RGBA8);
    bitmap->SetFormat(TPixelFormatEx::RGBA);
    bitmap->SetMinFilter(TTextureFilter::Linear);
    bitmap->SetMagFilter(TTextureFilter::Linear);
    // Cones that leave the volume read nothing.
    bitmap->SetWrapS(TQuillonTextureWrap::ClampToBorder);
    bitmap->SetWrapT(TQuillonTextureWrap::ClampToBorder);
    bitmap->SetWrapR(TQuillonTextureWrap::ClampToBorder);
    bitmap->EndSetup();
    if (TQuillonTexture* texture = bitmap->GetQuillonTexture()) {
        texture->SetTextureScale(AScale);
        // The GPU texture is made now if it has no handle yet, so it exists before the first clear
        // or bind.
        if (texture->GetHandle() == 0) texture->InitializeTexture();
    }
    FVoxels = std::move(bitmap);
}

TTexture* TQuillonRenderPassVoxelize::GetOutputTexture() const {
    // The output is the 3D voxel texture, not the renderer's 2D picture.
    if (FVoxels) return FVoxels->GetTexture();
    // A size the device cannot hold was reported once already.
    if (FViewport != nullptr && FOversizeReported != FVoxelSize)
        DebugLogF("<WARNING> %s - Output-Texture not assigned, maybe because Viewport not linked", ClassName());
    return nullptr;
}

bool TQuillonRenderPassVoxelize::GetRenderingSkipped() const {
    return TQuillonRenderPassController::GetRenderingSkipped() || !FVoxels;
}

void TQuillonRenderPassVoxelize::SetVoxelSize(int AValue) {
    // Integer division rounds down to a multiple of MinVoxelSize. Zero and negative values become
    // MinVoxelSize, and large ones stop at MaxVoxelSize. An unchanged result does nothing.
    const int size = std::clamp(AValue / MinVoxelSize * MinVoxelSize, MinVoxelSize, MaxVoxelSize);
    if (size == FVoxelSize) return;
    FVoxelSize = size;
    InvalidateMatrices();
    FViewportSize = {size, size};
    // Only an owned renderer is resized. Its pixels are size × scale, for example 128 at scale 1.5
    // gives 192 × 192.
    if (FRenderer == nullptr || !FOwnsRenderer) return;
    float scale = FViewportScale > 0 ? FViewportScale : FRenderer->GetScale();
    if (!(scale > 0)) scale = 1;
    const TContext3D* before = FRenderer->GetSharedContext();
    FRenderer->Resize({int(std::lround(size * scale)), int(std::lround(size * scale))}, scale);
    // Same context: the voxels are remade at once. New context: the registered pass is rebuilt in
    // it instead.
    if (FRenderer->GetSharedContext() == before) {
        CreateVoxels(scale);
    } else if (FViewport != nullptr && !IsInternalRenderPass()) {
        // The new context replaces the one the registered pass renders in (a renderer's own pass is registered
        // nowhere: its renderer makes the pass object again).
        RemoveContextPasses(FId);
        UpdateRenderPass();
    }
    ApplyPassRenderer();
}

float TQuillonRenderPassVoxelize::GetFocalLength() const {
    TVoxelizeMaterial* material = Material();
    // With no material yet, the default is reported; SetFocalLength reaches only an existing
    // material.
    return material != nullptr ? material->GetFocalLength() : DefaultFocalLength;
}

void TQuillonRenderPassVoxelize::SetFocalLength(float AValue) {
    if (TVoxelizeMaterial* material = Material()) material->SetFocalLength(AValue);
}

TPoint3D TQuillonRenderPassVoxelize::GetVoxelCenter() const {
    TVoxelizeMaterial* material = Material();
    return material != nullptr ? material->GetVoxelCenter() : TPoint3D{0, 0, 0};
}

int TQuillonRenderPassVoxelize::GetVoxelSizeFromDetail(int AMaxTexture3DSize, int& ADetail) {
    // Tries the given detail, then lower ones, until size × cascade count fits. ADetail is left at
    // the level used. Example: detail 7 (512) is refused, then 6 (384) fits, so ADetail becomes 6.
    // A detail above 7 tries 64. If nothing fits, the result is 32 with ADetail 0. A detail of 0
    // or less returns 32 unchanged.
    int size = VoxelSizeOfDetail(1);
    while (ADetail > 0) {
        size = VoxelSizeOfDetail(ADetail);
        if (int64_t(size) * VoxelCascadeCount <= AMaxTexture3DSize) break;
        --ADetail;
    }
    return size;
}

int TQuillonRenderPassVoxelize::GetVoxelSizeFromDetail(TContext3D*, int& ADetail) {
    return GetVoxelSizeFromDetail(TQuillonContext::MaxTexture3DSize(), ADetail);
}

TMatrix3D TQuillonRenderPassVoxelize::GetProjectionMatrix(TContext3D*) {
    // An orthographic S × S projection, cached until FRecalcProjMatrix is set again.
    if (!FRecalcProjMatrix) return FProjMatrix;
    FProjMatrix = TMatrix3D::CreateOrthoRH(float(FVoxelSize), float(FVoxelSize), 0.1f, 1000.0f);
    FRecalcProjMatrix = false;
    return FProjMatrix;
}

void TQuillonRenderPassVoxelize::SetupMatrices(TContext3D* AContext) {
    TQuillonContext* context = RendererContext();
    if (context == nullptr) return;
    const TMatrix3D projection = GetProjectionMatrix(AContext);
    const TMatrix3D view = GetViewMatrix(AContext);
    context->SetCameraMatrix(view);
    if (TCamera* camera = FViewport != nullptr ? FViewport->GetCurrentCamera() : nullptr)
        context->SetCameraAngleOfView(camera->GetAngleOfView());
    // The texture matrix is view × projection of this iteration.
    FTextureMatrix = view * projection;
}

void TQuillonRenderPassVoxelize::BeginSetup(TContext3D* AContext, int ACount, TRenderPass* APass) {
    TQuillonRenderPassController::BeginSetup(AContext, ACount, APass);
    if (RendererContext() == nullptr) return;
    if (TVoxelizeMaterial* material = Material()) {
        // The cascade's scale and z offset are set before the draws of iteration ACount.
        material->SetSceneScale(VoxelCascadeSceneScale(ACount));
        material->SetTextureOffset(VoxelCascadeTextureOffset(ACount, FVoxelSize));
    }
    SetupMatrices(AContext);
    // Each frame starts from empty voxels; the driver clears them in place.
    if (ACount == 0 && FVoxels)
        if (TQuillonTexture* texture = FVoxels->GetQuillonTexture()) texture->Clear();
}

void TQuillonRenderPassVoxelize::EndRenderPassRendering() {
    TQuillonRenderPassController::EndRenderPassRendering();
    if (TQuillonContext* context = RendererContext()) {
        // Colour writes return after DoApply turned them off for every draw.
        context->SetContextState(TContextState::csColorWriteOn);
        // The image stores must have landed before anything samples the voxels.
        context->SetMemoryBarrierBit(TMemoryBarrierFlag::ShaderImageAccessBarrierBit);
        if (TQuillonTexture* texture = FVoxels ? FVoxels->GetQuillonTexture() : nullptr)
            texture->SetImageAccessable(true);
    }
    // A designer voxelises only every 30th frame.
    if (IsDesigning() && FFrameCount % 30 != 0) SkipRendering();
}

void TQuillonRenderPassVoxelize::SetEmptyApplyMaterial(TRenderPass* APass) {
    // The pass's material-apply callback is replaced with one that does nothing.
    if (APass != nullptr) APass->OnApplyMaterial = [](TMaterial*, TMaterial*) {};
}

void TQuillonRenderPassVoxelize::RenderPassUpdated() {
    if (FViewport == nullptr) return;
    auto* context = dynamic_cast<TQuillonContext*>(FViewport->GetContext());
    // Applied to the pass already registered in the viewport context under this id.
    if (context != nullptr && context->GetPasses() != nullptr) SetEmptyApplyMaterial(context->GetPasses()->Find(FId));
}

std::unique_ptr<TRenderPass> TQuillonRenderPassVoxelize::CreateRenderPassInstance(TContext3D* AContext) {
    std::unique_ptr<TRenderPass> pass = TQuillonRenderPassController::CreateRenderPassInstance(AContext);
    // New pass instances get the same empty callback.
    SetEmptyApplyMaterial(pass.get());
    return pass;
}

void TQuillonRenderPassVoxelize::DefineProperties(TFiler& AFiler) {
    TQuillonRenderPassController::DefineProperties(AFiler);
    // VoxelSize loads through SetVoxelSize, so a stored value is rounded and clamped. FocalLength
    // is read from the material, or the default when there is none.
    AFiler.DefineInteger(
        "VoxelSize", FVoxelSize, [this](int32_t AValue) { SetVoxelSize(AValue); }, 128);
    AFiler.DefineSingle(
        "FocalLength", GetFocalLength(), [this](float AValue) { SetFocalLength(AValue); }, DefaultFocalLength);
}
