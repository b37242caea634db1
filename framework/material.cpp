/*
 * Implements the material life cycle and the component that owns a material. A material is
 * initialised once, applied before a draw (which clears its modified flag) and marked changed
 * through DoChange, which fires OnChange. TMaterialSource creates its material lazily through
 * CreateMaterial and wires OnChange to repaint every registered TControl3D. It uses component free
 * notifications so that a freed control drops out of its list. TColorMaterial registers one GLSL
 * vertex and pixel shader pair and feeds them the MVP matrix and an opacity-scaled colour on each
 * apply.
 */
#include "framework/material.h"

#include <algorithm>

#include "framework/context3d.h"
#include "framework/context_shader.h"
#include "framework/control3d.h"

// ---- TMaterial ---------------------------------------------------------------------------------------------------

void TMaterial::Initialize() {
    // The flag is set before the hook runs, so a hook that re-enters Initialize does not run
    // twice.
    if (FInitialized) return;
    FInitialized = true;
    DoInitialize();
}

void TMaterial::Apply(TContext3D& AContext) {
    DoApply(AContext);
    // Cleared after the hook, so changes the hook makes itself do not leave the material marked
    // modified.
    FModified = false;
}

void TMaterial::DoChange() {
    FModified = true;
    // The flag is set even when nobody listens.
    if (OnChange) OnChange(this);
}

// ---- TCustomMaterial ---------------------------------------------------------------------------------------------

void TCustomMaterial::DoApply(TContext3D& AContext) {
    AContext.SetShaders(FVertexShader, FPixelShader);
}

// ---- TColorMaterial ----------------------------------------------------------------------------------------------

void TColorMaterial::DoInitialize() {
    // Shared by every colour material through the registry; the matrix arrives as four row vectors.
    FVertexShader = TShaderManager::RegisterShaderFromData(
        "Color.fvs", TContextShaderKind::VertexShader,
        {TContextShaderSource::Create(
            TContextShaderArch::GLSL,
            "#version 430\r\n"
            "layout(location = 0) in vec3 a_Position;\r\n"
            "uniform vec4 _MVPMatrix[4];\r\n"
            "void main() {\r\n"
            "  vec4 p = vec4(a_Position, 1.0);\r\n"
            "  gl_Position = vec4(dot(_MVPMatrix[0], p), dot(_MVPMatrix[1], p), "
            "dot(_MVPMatrix[2], p), dot(_MVPMatrix[3], p));\r\n"
            "}\r\n",
            {TContextShaderVariable::Create("MVPMatrix", TContextShaderVariableKind::Matrix, 0, 4)})});
    FPixelShader = TShaderManager::RegisterShaderFromData(
        "Color.fps", TContextShaderKind::PixelShader,
        {TContextShaderSource::Create(
            TContextShaderArch::GLSL,
            "#version 430\r\n"
            "uniform vec4 _Color;\r\n"
            "layout(location = 0) out vec4 o_Color;\r\n"
            "void main() { o_Color = _Color; }\r\n",
            {TContextShaderVariable::Create("Color", TContextShaderVariableKind::Vector, 0, 1)})});
}

void TColorMaterial::DoApply(TContext3D& AContext) {
    // Compiled on first use in a context.
    AContext.InitializeShader(FVertexShader);
    AContext.InitializeShader(FPixelShader);
    TCustomMaterial::DoApply(AContext);
    AContext.SetShaderVariable("MVPMatrix", AContext.GetCurrentModelViewProjectionMatrix());
    TAlphaColorF color = TAlphaColorF::Create(FColor);
    // Opacity scales only alpha: an alpha of 1.0 with opacity 0.5 gives 0.5, and R, G and B stay
    // as they are.
    color.A *= FOpacity;
    const TVector3D value{color.R, color.G, color.B, color.A};
    AContext.SetShaderVariable("Color", std::span<const TVector3D>(&value, 1));
}

// ---- TMaterialSource ---------------------------------------------------------------------------------------------

TMaterialSource::TMaterialSource(TComponent* AOwner) : TFmxObject(AOwner) {}

TMaterialSource::~TMaterialSource() {
    // The material may still fire its change event while it goes; nobody is listening any more.
    if (FMaterial) FMaterial->OnChange = nullptr;
}

TMaterial* TMaterialSource::ValidMaterial() {
    if (!FMaterial) {
        // A null from the factory leaves FMaterial empty, so every later call asks the factory
        // again.
        FMaterial = CreateMaterial();
        if (FMaterial) {
            // OnChange is wired before Initialize, so changes raised during initialisation already
            // repaint the notifiers.
            FMaterial->OnChange = [this](TObject*) { MaterialChanged(); };
            FMaterial->Initialize();
        }
    }
    return FMaterial.get();
}

void TMaterialSource::FreeMaterial() {
    // Detached first, so destroying the material cannot call back into this source.
    if (FMaterial) FMaterial->OnChange = nullptr;
    FMaterial.reset();
}

void TMaterialSource::AddChangeNotifier(TControl3D* AControl) {
    // Null and already-registered controls are ignored, so each control is repainted at most once
    // per change.
    if (AControl == nullptr || std::find(FNotifiers.begin(), FNotifiers.end(), AControl) != FNotifiers.end()) return;
    FNotifiers.push_back(AControl);
    // Asks to be told when AControl is freed; Notification then drops it from the list.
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
    // Each control is only asked to repaint here; the material itself is not touched.
    for (TControl3D* control : notifiers) control->Repaint();
}
