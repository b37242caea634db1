/*
 * Implements the control base's two-sided registry: a holder's FControls maps names to controls,
 * and each registered control keeps (holder, name) back-links in FRegistrations. AddControl and
 * both RemoveControl overloads change the two sides together, and UnlinkRegistries clears both
 * when a control goes away. The deep searches walk these registries recursively, and DoDuplicate
 * rebuilds them on copies. Local matrix rebuilding, translucent render states and collision-free
 * naming sit beside the registry.
 */
#include "engine/scene/control.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include "engine/context/context.h"
#include "engine/scene/duplicator.h"
#include "framework/filer.h"
#include "framework/log.h"
#include "framework/proxy_object.h"
#include "lib/utils/matrices.h"

namespace {

// True when any component's magnitude is above AEpsilon; used to skip a scale of about one and a
// position of about zero.
bool AnyAbove(const TPoint3D& AValue, float AEpsilon) {
    return std::fabs(AValue.X) > AEpsilon || std::fabs(AValue.Y) > AEpsilon || std::fabs(AValue.Z) > AEpsilon;
}

// A fresh random GUID as 32 lower-case hexadecimal digits.
std::string NewGuidHex() {
    // One generator per thread, seeded once. Two 64-bit draws each print as 16 zero-padded hex
    // digits, so the text fills 32 characters plus the terminator.
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    char text[33];
    std::snprintf(text, sizeof(text), "%016llx%016llx", static_cast<unsigned long long>(generator()),
                  static_cast<unsigned long long>(generator()));
    return text;
}

}  // namespace

TQuillonControl::TQuillonControl(TComponent* AOwner)
    : TControl3D(AOwner), FControls(std::make_unique<TControlRegistry>()) {
    SetOpaque(true);
}

TQuillonControl::~TQuillonControl() {
    // Controls destroyed without `delete` never reached BeforeDestruction as a TQuillonControl.
    UnlinkRegistries();
}

void TQuillonControl::BeforeDestruction() {
    // Before the framework detaches the children and the parent: no registry keeps an entry that outlives its
    // control, whichever of the two goes first.
    UnlinkRegistries();
    TControl3D::BeforeDestruction();
}

// Runs in BeforeDestruction and again in the destructor; the first run empties both lists, so the
// second does nothing. An entry in another registry is erased only while it still points at this
// control.
void TQuillonControl::UnlinkRegistries() {
    for (const auto& [holder, name] : FRegistrations) {
        auto it = holder->FControls->find(name);
        if (it != holder->FControls->end() && it->second == this) holder->FControls->erase(it);
    }
    FRegistrations.clear();
    for (const auto& [name, control] : *FControls)
        std::erase_if(control->FRegistrations, [&](const auto& AEntry) { return AEntry.first == this; });
    FControls->clear();
}

std::string TQuillonControl::QualifiedClassName() const {
    return std::string(UnitName()) + "." + ClassName();
}

void TQuillonControl::SetName(const std::string& AName) {
    // A name goes straight through when it is empty, when there is no owner, or when no other
    // owned component uses it.
    const TComponent* other = GetOwner() != nullptr ? GetOwner()->FindComponent(AName) : nullptr;
    if (AName.empty() || other == nullptr || other == this) {
        TControl3D::SetName(AName);
        return;
    }
    // For class name "TQuillonControl" the candidates look like "QuillonControl_" plus 32 hex
    // digits. If all eleven candidates are taken, the name stays as it was.
    std::string prefix = ClassName();
    if (!prefix.empty() && prefix[0] == 'T') prefix.erase(0, 1);
    for (int attempt = 0; attempt < 11; ++attempt) {
        const std::string candidate = prefix + "_" + NewGuidHex();
        if (GetOwner()->FindComponent(candidate) == nullptr) {
            TControl3D::SetName(candidate);
            return;
        }
    }
}

void TQuillonControl::SetQualifiedName(const std::string& AName) {
    // The name is stored before registering, so it is kept even when the parent's AddControl
    // raises because the name is already in that registry. This includes the case where this same
    // control holds it.
    FQualifiedName = AName;
    if (auto* parent = dynamic_cast<TQuillonControl*>(GetParent())) parent->AddControl(AName, this);
}

void TQuillonControl::DefineProperties(TFiler& AFiler) {
    TControl3D::DefineProperties(AFiler);
    // The last argument is the default value; std::nullopt gives Opaque no default, so it is
    // always written.
    AFiler.DefineString(
        "QualifiedName", FQualifiedName, [this](const std::string& AValue) { SetQualifiedName(AValue); },
        std::string());
    AFiler.DefineBoolean(
        "HitTest", FHitTest, [this](bool AValue) { SetHitTest(AValue); }, false);
    AFiler.DefineBoolean(
        "Opaque", FOpaque, [this](bool AValue) { SetOpaque(AValue); }, std::nullopt);
}

void TQuillonControl::SetFrustumCullingCheck(bool AValue) {
    FFrustumCullingCheck = AValue;
}

// Empty hook; Resize3D and ParentChanged call it with the current parent.
void TQuillonControl::ParentNotify(TFmxObject*) {}

void TQuillonControl::DoDuplicate(const TQuillonControl* ASource, const TDuplicationMap& AMap) {
    if (ASource == nullptr) return;
    // Each registered source control is looked up in the duplicator's map. An entry whose control
    // was not copied, or whose copy is not a TQuillonControl, is logged and skipped. Every other
    // copy is registered here under the source's name.
    for (const auto& [name, control] : *ASource->FControls) {
        const auto it = AMap.find(control);
        auto* copy = it != AMap.end() ? dynamic_cast<TQuillonControl*>(it->second) : nullptr;
        if (copy == nullptr) {
            DebugLogF("<WARNING> TQuillonControl.DoDuplicate - cannot find duplicated control %s", name.c_str());
            continue;
        }
        AddControl(name, copy);
    }
}

void TQuillonControl::LoadFromDefinition(TCustomDef*) {
    throw EAbstractError();
}

void TQuillonControl::StoreToDefinition(TCustomDef*) {
    throw EAbstractError();
}

// --- registry ---

std::string TQuillonControl::GetControlName(const TQuillonControl* AControl) const {
    if (AControl == nullptr) return {};
    // Picks the smallest name among the back-links held by this registry; for names "b" and "a" it
    // answers "a". std::map keeps keys sorted, so this is also the first in registry order.
    const std::string* first = nullptr;
    for (const auto& [holder, name] : AControl->FRegistrations)
        if (holder == this && (first == nullptr || name < *first)) first = &name;
    return first != nullptr ? *first : std::string();
}

void TQuillonControl::AddControl(const std::string& AName, TQuillonControl* AControl) {
    // The name is checked before the pointer, so a null control under a taken name raises the
    // "already exists" error.
    if (FControls->contains(AName)) throw Exception("control \"" + AName + "\" already exists in " + FQualifiedName);
    if (AControl == nullptr) throw EArgumentException("control not assigned");
    FControls->emplace(AName, AControl);
    AControl->FRegistrations.emplace_back(this, AName);
}

void TQuillonControl::RemoveControl(const std::string& AName) {
    const auto it = FControls->find(AName);
    if (it == FControls->end()) return;
    TQuillonControl* control = it->second;
    FControls->erase(it);
    // Only the back-link for this holder and this name goes; any other names the control has here
    // stay.
    std::erase_if(control->FRegistrations,
                  [&](const auto& AEntry) { return AEntry.first == this && AEntry.second == AName; });
}

void TQuillonControl::RemoveControl(const TQuillonControl* AControl) {
    if (AControl == nullptr) return;
    // The names are copied first because each RemoveControl(name) erases from
    // AControl->FRegistrations, the list being read.
    std::vector<std::string> names;
    for (const auto& [holder, name] : AControl->FRegistrations)
        if (holder == this) names.push_back(name);
    for (const std::string& name : names) RemoveControl(name);
}

void TQuillonControl::MoveControlTo(TQuillonControl* AControl, TQuillonControl* ANewOwner) {
    if (AControl == nullptr || ANewOwner == nullptr) return;
    // Only the first name moves. A control registered here under several names keeps the others
    // here. An unregistered control still changes owner and parent.
    const std::string name = GetControlName(AControl);
    if (!name.empty()) {
        RemoveControl(name);
        ANewOwner->AddControl(name, AControl);
    }
    ANewOwner->InsertComponent(AControl);
    AControl->SetParent(ANewOwner);
}

TComponent* TQuillonControl::FindControlByDeepSearch(const std::string& AName) const {
    if (AName.empty()) return nullptr;
    // This level's registry is checked before any descendant; after that, the search goes
    // depth-first in name order and returns the first hit.
    if (const auto it = FControls->find(AName); it != FControls->end()) return it->second;
    for (const auto& [name, control] : *FControls)
        if (TComponent* found = control->FindControlByDeepSearch(AName)) return found;
    return nullptr;
}

TComponent* TQuillonControl::FindControlByDefDeepSearch(const TCustomDef* ADef) const {
    if (ADef == nullptr) return nullptr;
    // Unlike the name search, this control's own definition is tested first, then each registered
    // control in turn.
    if (ADef == FDef) return const_cast<TQuillonControl*>(this);
    for (const auto& [name, control] : *FControls)
        if (TComponent* found = control->FindControlByDefDeepSearch(ADef)) return found;
    return nullptr;
}

void TQuillonControl::FindControlsByDeepSearch(const std::string& AName, TControlSearchResult* AResult) const {
    if (AName.empty()) return;
    if (AResult == nullptr) throw Exception("result list not assigned");
    for (const auto& [name, control] : *FControls) {
        bool add = false, byReference = false;
        // A registered name match wins; otherwise a referenced-name match is flagged true.
        // Recursion continues into every registered control, matched or not. A control reached
        // twice, for example one registered as "a" both here and in a registered child, raises
        // EListError.
        if (name == AName)
            add = true;
        else if (control->GetReferencedName() == AName)
            add = byReference = true;
        if (add && !AResult->emplace(control, byReference).second) throw EListError("Duplicates not allowed");
        control->FindControlsByDeepSearch(AName, AResult);
    }
}

// --- boxes ---

TBoundingBox TQuillonControl::GetBoundingBox() {
    // Centred on the origin: Width 2, Height 4, Depth 6 gives (-1, -2, -3) to (1, 2, 3).
    return {-FWidth / 2, -FHeight / 2, -FDepth / 2, FWidth / 2, FHeight / 2, FDepth / 2};
}

TBoundingBox TQuillonControl::GetAbsoluteBoundingBox() {
    return TransformBoundingBox(GetBoundingBox(), GetAbsoluteMatrix());
}

TComponent* TQuillonControl::Duplicate(TComponent* AOwner, bool AAsProxy) {
    if (AAsProxy) {
        auto* proxy = CreateComponent<TProxyObject>(AOwner);
        proxy->SetSourceObject(this);
        return proxy;
    }
    // dfIgnoreMaterials is what leaves the copies sharing their material sources.
    TQuillonDuplicator duplicator(dfIgnoreMaterials);
    return duplicator.Duplicate(*this, AOwner);
}

void TQuillonControl::DestroyComponentsButIgnoreClass(const std::vector<TComponentClassTest>& AKeep) {
    int index = 0;
    // The index moves only past kept components; after a delete it stays put, so the loop relies
    // on deletion taking the component out of the owner's list. An empty AKeep frees every owned
    // component.
    while (index < GetComponentCount()) {
        TComponent* component = GetComponent(index);
        const bool keep = std::any_of(AKeep.begin(), AKeep.end(), [&](const auto& ATest) { return ATest(component); });
        if (keep)
            ++index;
        else
            delete component;
    }
}

// --- matrix and drawing ---

void TQuillonControl::RebuildLocalMatrix() {
    if (IsDestroying()) return;
    TMatrix3D matrix = TMatrix3D::Identity;
    const TPoint3D scale = FScale.GetPoint();
    // Scale is applied only when some axis differs from 1 by more than 1E-4. Factors then multiply
    // as scale, rotation, translation.
    if (AnyAbove(scale - TPoint3D{1, 1, 1}, 1E-4f)) matrix = TMatrix3D::CreateScaling(scale);
    matrix = matrix * FQuaternion.ToMatrix3D();
    const TPoint3D position = FPosition.GetPoint();
    // A position such as (0.0005, 0, 0) stays under 0.001 on every axis, so it adds no
    // translation.
    if (AnyAbove(position, 0.001f)) matrix = matrix * TMatrix3D::CreateTranslation(position);
    FLocalMatrix = matrix;
    // The absolute matrix and the repaint follow every rebuild, so children see the new local
    // matrix.
    RecalcAbsolute();
    Repaint();
}

void TQuillonControl::Render(TContext3D& AContext) {
    // Translucent objects test against depth without writing it and show both faces.
    if (!FOpaque && FZWrite) {
        if (auto* context = dynamic_cast<TQuillonContext*>(&AContext))
            context->SetContextStates({TContextState::csZTestOn, TContextState::csZWriteOff, TContextState::csAllFace});
    }
    TControl3D::Render(AContext);
}

void TQuillonControl::Resize3D() {
    ParentNotify(GetParent());
}

void TQuillonControl::ParentChanged() {
    TControl3D::ParentChanged();
    ParentNotify(GetParent());
}
