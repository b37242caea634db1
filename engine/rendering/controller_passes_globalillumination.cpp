#include "engine/rendering/controller_passes_globalillumination.h"

#include "engine/rendering/controller_passes_voxelize.h"

// Scaffold: the bodies follow.

TGlobalIllumMaterial::TGlobalIllumMaterial(TQuillonRenderPassMaterialSource* ASource)
    : TQuillonRenderPassMaterial(ASource) {
    FIdentity = NextIdentity();
}
void TGlobalIllumMaterial::SetPositionTexture(TTexture* AValue) {
    FPositionTexture = AValue;
}
void TGlobalIllumMaterial::SetNormalsTexture(TTexture* AValue) {
    FNormalsTexture = AValue;
}
std::string TGlobalIllumMaterial::VertexProgram() {
    return {};
}
std::string TGlobalIllumMaterial::FragmentProgram() {
    return {};
}
void TGlobalIllumMaterial::DoApply(TContext3D&) {}

std::unique_ptr<TMaterial> TGlobalIllumMaterialSource::CreateMaterial() {
    FHasMaterial = true;
    return std::make_unique<TGlobalIllumMaterial>(this);
}

TQuillonRenderPassGlobalIllum::TQuillonRenderPassGlobalIllum(TComponent* AOwner, const std::string& AId)
    : TQuillonRenderPassController(AOwner, AId) {}
TQuillonRenderPassGlobalIllum::~TQuillonRenderPassGlobalIllum() {
    FShader.reset();
}
TTexture* TQuillonRenderPassGlobalIllum::GetPosition() const {
    return nullptr;
}
void TQuillonRenderPassGlobalIllum::SetPosition(TTexture*) {}
TTexture* TQuillonRenderPassGlobalIllum::GetNormals() const {
    return nullptr;
}
void TQuillonRenderPassGlobalIllum::SetNormals(TTexture*) {}
void TQuillonRenderPassGlobalIllum::SetVoxelGeometry(TQuillonRenderPassController* AValue) {
    FVoxelGeometryPass = dynamic_cast<TQuillonRenderPassVoxelize*>(AValue);
}
float TQuillonRenderPassGlobalIllum::GetShadowStrength() const {
    return 0.4f;
}
void TQuillonRenderPassGlobalIllum::SetShadowStrength(float) {}
float TQuillonRenderPassGlobalIllum::GetReflectionStrength() const {
    return 0;
}
void TQuillonRenderPassGlobalIllum::SetReflectionStrength(float) {}
void TQuillonRenderPassGlobalIllum::SetDefaults() {
    TQuillonRenderPassController::SetDefaults();
}
void TQuillonRenderPassGlobalIllum::CreatePassRenderer() {
    TQuillonRenderPassController::CreatePassRenderer();
}
std::unique_ptr<TQuillonRenderPassMaterialSource> TQuillonRenderPassGlobalIllum::CreateShader() {
    return std::make_unique<TGlobalIllumMaterialSource>(this);
}
void TQuillonRenderPassGlobalIllum::BeginSetup(TContext3D* AContext, int ACount, TRenderPass* APass) {
    TQuillonRenderPassController::BeginSetup(AContext, ACount, APass);
}
void TQuillonRenderPassGlobalIllum::Notification(TComponent* AComponent, TOperation AOperation) {
    TQuillonRenderPassController::Notification(AComponent, AOperation);
}
TGlobalIllumMaterial* TQuillonRenderPassGlobalIllum::Material() const {
    return FShader ? dynamic_cast<TGlobalIllumMaterial*>(FShader->ValidMaterial()) : nullptr;
}
