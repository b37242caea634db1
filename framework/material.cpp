#include "framework/material.h"

#include <algorithm>

#include "framework/context3d.h"
#include "framework/control3d.h"

// ---- TMaterial ---------------------------------------------------------------------------------------------------

void TMaterial::Initialize() {
    if (FInitialized) return;
    FInitialized = true;
    DoInitialize();
}

void TMaterial::Apply(TContext3D& AContext) {
    DoApply(AContext);
    FModified = false;
}

void TMaterial::DoChange() {
    FModified = true;
    if (OnChange) OnChange(this);
}

// ---- TCustomMaterial ---------------------------------------------------------------------------------------------

void TCustomMaterial::DoApply(TContext3D& AContext) {
    AContext.SetShaders(FVertexShader, FPixelShader);
}

// ---- TMaterialSource ---------------------------------------------------------------------------------------------

TMaterialSource::TMaterialSource(TComponent* AOwner) : TFmxObject(AOwner) {}

TMaterialSource::~TMaterialSource() {
    // The material may still fire its change event while it goes; nobody is listening any more.
    if (FMaterial) FMaterial->OnChange = nullptr;
}

TMaterial* TMaterialSource::ValidMaterial() {
    if (!FMaterial) {
        FMaterial = CreateMaterial();
        if (FMaterial) {
            FMaterial->OnChange = [this](TObject*) { MaterialChanged(); };
            FMaterial->Initialize();
        }
    }
    return FMaterial.get();
}

void TMaterialSource::FreeMaterial() {
    if (FMaterial) FMaterial->OnChange = nullptr;
    FMaterial.reset();
}

void TMaterialSource::AddChangeNotifier(TControl3D* AControl) {
    if (AControl == nullptr || std::find(FNotifiers.begin(), FNotifiers.end(), AControl) != FNotifiers.end()) return;
    FNotifiers.push_back(AControl);
    FreeNotification(AControl);
}

void TMaterialSource::RemoveChangeNotifier(TControl3D* AControl) {
    auto it = std::find(FNotifiers.begin(), FNotifiers.end(), AControl);
    if (it == FNotifiers.end()) return;
    FNotifiers.erase(it);
    RemoveFreeNotification(AControl);
}

void TMaterialSource::Notification(TComponent* AComponent, TOperation AOperation) {
    if (AOperation == opRemove)
        FNotifiers.erase(std::remove(FNotifiers.begin(), FNotifiers.end(), AComponent), FNotifiers.end());
    TFmxObject::Notification(AComponent, AOperation);
}

void TMaterialSource::MaterialChanged() {
    // A repaint may register or drop notifiers; walk a copy.
    const std::vector<TControl3D*> notifiers = FNotifiers;
    for (TControl3D* control : notifiers) control->Repaint();
}
