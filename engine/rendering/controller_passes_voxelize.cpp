#include "engine/rendering/controller_passes_voxelize.h"

#include "engine/context/context_texturing.h"

// Scaffold: the bodies follow.

float VoxelCascadeSceneScale(int) {
    return 2;
}
TPoint3D VoxelCascadeTextureOffset(int, int) {
    return {0, 0, 0};
}

TVoxelizeMaterial::TVoxelizeMaterial(TQuillonRenderPassMaterialSource* ASource) : TQuillonRenderPassMaterial(ASource) {
    FIdentity = NextIdentity();
}
void TVoxelizeMaterial::SetFocalLength(float AValue) {
    FFocalLength = AValue;
}
TPoint3D TVoxelizeMaterial::ComputeVoxelCenter(const TPoint3D&, const TPoint3D&, float) {
    return {0, 0, 0};
}
std::string TVoxelizeMaterial::VertexProgram() {
    return {};
}
std::string TVoxelizeMaterial::GeometryProgram() {
    return {};
}
std::string TVoxelizeMaterial::FragmentProgram() {
    return {};
}
void TVoxelizeMaterial::DoApply(TContext3D&) {}

std::unique_ptr<TMaterial> TVoxelizeMaterialSource::CreateMaterial() {
    FHasMaterial = true;
    return std::make_unique<TVoxelizeMaterial>(this);
}

TQuillonRenderPassVoxelize::TQuillonRenderPassVoxelize(TComponent* AOwner, const std::string& AId)
    : TQuillonRenderPassController(AOwner, AId) {}
TQuillonRenderPassVoxelize::~TQuillonRenderPassVoxelize() {
    FShader.reset();
}
bool TQuillonRenderPassVoxelize::IsPrimitivesKindSupported(TQuillonPrimitivesKind AKind) const {
    return AKind == TQuillonPrimitivesKind::Triangles;
}
TTexture* TQuillonRenderPassVoxelize::GetOutputTexture() const {
    return FVoxels ? FVoxels->GetTexture() : nullptr;
}
void TQuillonRenderPassVoxelize::SetVoxelSize(int AValue) {
    FVoxelSize = AValue;
}
float TQuillonRenderPassVoxelize::GetFocalLength() const {
    return 10;
}
void TQuillonRenderPassVoxelize::SetFocalLength(float) {}
TPoint3D TQuillonRenderPassVoxelize::GetVoxelCenter() const {
    return {0, 0, 0};
}
int TQuillonRenderPassVoxelize::GetVoxelSizeFromDetail(int, int&) {
    return 32;
}
int TQuillonRenderPassVoxelize::GetVoxelSizeFromDetail(TContext3D*, int&) {
    return 32;
}
TMatrix3D TQuillonRenderPassVoxelize::GetProjectionMatrix(TContext3D* AContext) {
    return TQuillonRenderPassController::GetProjectionMatrix(AContext);
}
void TQuillonRenderPassVoxelize::SetupMatrices(TContext3D*) {}
void TQuillonRenderPassVoxelize::EndRenderPassRendering() {
    TQuillonRenderPassController::EndRenderPassRendering();
}
void TQuillonRenderPassVoxelize::DefineProperties(TFiler& AFiler) {
    TQuillonRenderPassController::DefineProperties(AFiler);
}
void TQuillonRenderPassVoxelize::SetDefaults() {
    TQuillonRenderPassController::SetDefaults();
}
void TQuillonRenderPassVoxelize::CreatePassRenderer() {
    TQuillonRenderPassController::CreatePassRenderer();
}
void TQuillonRenderPassVoxelize::DoCreateCompositeTexture(TObject* ASender, TSize ASize, float AScale,
                                                          std::unique_ptr<TQuillonTextureBitmap>& ATexture) {
    TQuillonRenderPassController::DoCreateCompositeTexture(ASender, ASize, AScale, ATexture);
}
std::unique_ptr<TQuillonRenderPassMaterialSource> TQuillonRenderPassVoxelize::CreateShader() {
    return std::make_unique<TVoxelizeMaterialSource>(this);
}
void TQuillonRenderPassVoxelize::BeginSetup(TContext3D* AContext, int ACount, TRenderPass* APass) {
    TQuillonRenderPassController::BeginSetup(AContext, ACount, APass);
}
void TQuillonRenderPassVoxelize::RenderPassUpdated() {}
TVoxelizeMaterial* TQuillonRenderPassVoxelize::Material() const {
    return FShader ? dynamic_cast<TVoxelizeMaterial*>(FShader->ValidMaterial()) : nullptr;
}
