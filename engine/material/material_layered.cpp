/*
 * Renders a layered material's first pass and keeps the list of layers behind it. A fixed GLSL
 * program writes zeros to four of its five outputs and writes the clip-space position with window
 * depth to the fifth. Each item pairs a display name with a material source it does not own. The
 * source owns the item collection and creates the material, which reads the layers back through
 * its source pointer. Removal notifications flow from the source to every item, and the source's
 * destructor detaches its material, so a material that outlives it reports no layers.
 */
#include "engine/material/material_layered.h"

#include "engine/context/context.h"
#include "engine/material/material_stored.h"
#include "framework/context_shader.h"

namespace {

// The vertex program multiplies the position by the matrix one row at a time with dot, and sends
// the result both to gl_Position and to the pixel program.
constexpr const char* kVertexBody =
    "uniform vec4 _MVPMatrix[4];\r\n"
    "in vec3 a_Position;\r\n"
    "out vec4 v_WorldProjViewVertPos;\r\n"
    "void main(){\r\n"
    "  vec4 fvPosition = vec4(a_Position.x, a_Position.y, a_Position.z, 1.0);\r\n"
    "  vec4 fvObjectPosition;\r\n"
    "  fvObjectPosition.x = dot(_MVPMatrix[0], fvPosition);\r\n"
    "  fvObjectPosition.y = dot(_MVPMatrix[1], fvPosition);\r\n"
    "  fvObjectPosition.z = dot(_MVPMatrix[2], fvPosition);\r\n"
    "  fvObjectPosition.w = dot(_MVPMatrix[3], fvPosition);\r\n"
    "  gl_Position = fvObjectPosition;\r\n"
    "  v_WorldProjViewVertPos = fvObjectPosition;\r\n"
    "}\r\n";

// Outputs sit at locations 0 to 4. Only o_Position carries data: the undivided clip-space xyz,
// with gl_FragCoord.z, the window depth, in w.
constexpr const char* kPixelBody =
    "in vec4 v_WorldProjViewVertPos;\r\n"
    "layout (location = 0) out vec4 o_Albedo;\r\n"
    "layout (location = 1) out float o_Alpha;\r\n"
    "layout (location = 2) out vec4 o_Position;\r\n"
    "layout (location = 3) out vec3 o_Normals;\r\n"
    "layout (location = 4) out vec3 o_Emissive;\r\n"
    "void main(){\r\n"
    "  o_Albedo = vec4(0.0);\r\n"
    "  o_Alpha = 0.0;\r\n"
    "  o_Position = vec4(v_WorldProjViewVertPos.xyz, gl_FragCoord.z);\r\n"
    "  o_Normals = vec3(0.0);\r\n"
    "  o_Emissive = vec3(0.0);\r\n"
    "}\r\n";

// DoInitialize prepends this to both bodies; version 430 admits the layout locations the pixel
// body uses.
const std::string kHeader = "#version 430\r\n\r\n\r\n";

}  // namespace

// ---- TQuillonLayeredMaterialItem ---------------------------------------------------------------------------------

void TQuillonLayeredMaterialItem::Assign(const TCollectionItem& ASource) {
    const auto* source = dynamic_cast<const TQuillonLayeredMaterialItem*>(&ASource);
    if (source == nullptr) {
        TCollectionItem::Assign(ASource);
        return;
    }
    FName = source->FName;
    // Goes through SetMaterial, not a plain copy, so the copied link is also watched for removal.
    SetMaterial(source->FMaterial);
}

void TQuillonLayeredMaterialItem::SetMaterial(TMaterialSource* AValue) {
    FMaterial = AValue;
    // Asks the owning source to be told when the linked component goes; the source's Notification
    // then clears this item's link. An item with no owning source keeps its link unwatched.
    auto* collection = dynamic_cast<TQuillonLayeredMaterialCollection*>(GetCollection());
    if (AValue != nullptr && collection != nullptr && collection->GetOwner() != nullptr)
        collection->GetOwner()->FreeNotification(AValue);
}

void TQuillonLayeredMaterialItem::Notification(TComponent* AComponent, TOperation AOperation) {
    if (AOperation == opRemove && AComponent == FMaterial) FMaterial = nullptr;
}

// ---- TQuillonLayeredMaterial -------------------------------------------------------------------------------------

TQuillonLayeredMaterial::TQuillonLayeredMaterial(TQuillonLayeredMaterialSource* ASource) : FSource(ASource) {
    // The object's address, as a decimal number, keeps each instance's shader names apart: a
    // material at address 4096 registers "Layered-4096.fvs" and "Layered-4096.fps".
    const std::string identity = std::to_string(reinterpret_cast<uintptr_t>(this));
    FVertexShaderName = "Layered-" + identity + ".fvs";
    FPixelShaderName = "Layered-" + identity + ".fps";
}

TQuillonLayeredMaterial::~TQuillonLayeredMaterial() {
    TShaderManager::UnregisterShader(FVertexShaderName);
    TShaderManager::UnregisterShader(FPixelShaderName);
}

void TQuillonLayeredMaterial::DoInitialize() {
    // The vertex program declares the one variable DoApply sets by name; the pixel program
    // declares none.
    FVertexShader = TShaderManager::RegisterShaderFromData(
        FVertexShaderName, TContextShaderKind::VertexShader,
        {TContextShaderSource::Create(
            TContextShaderArch::GLSL, kHeader + kVertexBody,
            {TContextShaderVariable::Create("MVPMatrix", TContextShaderVariableKind::Matrix, 0, 4)})});
    FPixelShader = TShaderManager::RegisterShaderFromData(
        FPixelShaderName, TContextShaderKind::PixelShader,
        {TContextShaderSource::Create(TContextShaderArch::GLSL, kHeader + kPixelBody)});
}

void TQuillonLayeredMaterial::DoApply(TContext3D& AContext) {
    auto* context = dynamic_cast<TQuillonContext*>(&AContext);
    // Any other context falls back to the base material's apply and does not learn of the layers.
    if (context == nullptr) {
        TCustomMaterial::DoApply(AContext);
        return;
    }
    context->SetShaders(FVertexShader, nullptr, nullptr, nullptr, FPixelShader);
    // The program reads the matrix as four row vectors.
    context->SetShaderVariable("MVPMatrix", context->GetCurrentModelViewProjectionMatrix());
    context->SetCurrentLayeredMaterial(this);
}

int TQuillonLayeredMaterial::GetMaterialsCount() const {
    return FSource != nullptr && FSource->GetMaterials() != nullptr ? FSource->GetMaterials()->Count() : 0;
}

TQuillonLayeredMaterialItem* TQuillonLayeredMaterial::GetMaterialItem(TContext3D&, int AIndex) const {
    // A count of zero puts every index out of range, so the dereference of FSource below is
    // reached only while attached.
    if (AIndex < 0 || AIndex >= GetMaterialsCount()) return nullptr;
    return FSource->GetMaterials()->GetItem(AIndex);
}

TMaterial* TQuillonLayeredMaterial::GetLayerMaterial(TContext3D& AContext, int AIndex) {
    TQuillonLayeredMaterialItem* item = GetMaterialItem(AContext, AIndex);
    // A bad index gives null, and so does a layer whose link was never set or was cleared on
    // removal.
    return item != nullptr ? TMaterialSource::ValidMaterial(item->GetMaterial()) : nullptr;
}

// ---- TQuillonLayeredMaterialSource -------------------------------------------------------------------------------

TQuillonLayeredMaterialSource::TQuillonLayeredMaterialSource(TComponent* AOwner)
    : TMaterialSource(AOwner), FMaterials(std::make_unique<TQuillonLayeredMaterialCollection>(this)) {
    RegisterMaterialClasses();
}

TQuillonLayeredMaterialSource::~TQuillonLayeredMaterialSource() {
    // The material can outlive this source; detaching it makes its count zero instead of reading a
    // destroyed collection.
    if (auto* material = dynamic_cast<TQuillonLayeredMaterial*>(GetMaterial())) material->DetachSource();
}

std::unique_ptr<TMaterial> TQuillonLayeredMaterialSource::CreateMaterial() {
    return std::make_unique<TQuillonLayeredMaterial>(this);
}

void TQuillonLayeredMaterialSource::SetMaterials(const TQuillonLayeredMaterialCollection* AValue) {
    if (AValue != nullptr) FMaterials->Assign(*AValue);
}

TQuillonLayeredMaterialItem* TQuillonLayeredMaterialSource::AddLayer(const std::string& AName,
                                                                     TMaterialSource* AMaterial) {
    TQuillonLayeredMaterialItem* item = FMaterials->Add();
    item->SetDisplayName(AName);
    item->SetMaterial(AMaterial);
    return item;
}

void TQuillonLayeredMaterialSource::Notification(TComponent* AComponent, TOperation AOperation) {
    // Only removals fan out to the items, each clearing its link if that was the removed
    // component, before the base class handles the notification.
    if (AOperation == opRemove)
        for (int i = 0; i < FMaterials->Count(); ++i) FMaterials->GetItem(i)->Notification(AComponent, AOperation);
    TMaterialSource::Notification(AComponent, AOperation);
}
