// The base of every engine object in the 3D control tree: a registry of named descendants, the definition the
// object was built from, the frustum-culling switch and bounding boxes. The renderer draws every control from its
// own flat list, so a control never draws its children.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/control3d.h"
#include "framework/exceptions.h"

class TCustomDef;
class TQuillonControl;

// Raised by operations a class declares but does not implement.
class EAbstractError : public Exception {
public:
    EAbstractError() : Exception("Abstract Error") {}
};

// Source control -> its copy, as a duplicator keeps it.
using TDuplicationMap = std::map<const TComponent*, TComponent*>;
// Result of FindControlsByDeepSearch: control -> found through its referenced name.
using TControlSearchResult = std::map<TComponent*, bool>;
// Keeps a component when the test answers true ("is of this class or derived from it").
using TComponentClassTest = std::function<bool(const TComponent*)>;

template <typename T>
TComponentClassTest IsClass() {
    return [](const TComponent* AComponent) { return dynamic_cast<const T*>(AComponent) != nullptr; };
}

class TQuillonControl : public TControl3D {
public:
    // Registered name -> control, ordered by name.
    using TControlRegistry = std::map<std::string, TQuillonControl*>;

    explicit TQuillonControl(TComponent* AOwner);
    ~TQuillonControl() override;
    void BeforeDestruction() override;

    virtual const char* ClassName() const { return "TQuillonControl"; }
    virtual const char* UnitName() const { return "Quillon.Control"; }
    // Unit name, a point and the class name.
    std::string QualifiedClassName() const;

    // A name the owner already uses is replaced by "<class name without T>_<32 hex digits>".
    void SetName(const std::string& AName) override;

    const std::string& GetQualifiedName() const { return FQualifiedName; }
    // Stores the name and registers the control under it in a parent control's registry. An entry under an earlier
    // name stays there (both lead to this control until it is destroyed).
    void SetQualifiedName(const std::string& AName);

    TCustomDef* GetDef() const { return FDef; }
    bool GetFrustumCullingCheck() const { return FFrustumCullingCheck; }
    virtual void SetFrustumCullingCheck(bool AValue);

    virtual void ParentNotify(TFmxObject* AParent);
    // Rebuilds the registry of a copy from the source's registry through the duplicator's map.
    virtual void DoDuplicate(const TQuillonControl* ASource, const TDuplicationMap& AMap);
    virtual void LoadFromDefinition(TCustomDef* ADef);
    virtual void StoreToDefinition(TCustomDef* ADef);

    // --- registry ---
    const TControlRegistry& GetControls() const { return *FControls; }
    // The first name (in registry order) under which AControl is registered; empty when none.
    virtual std::string GetControlName(const TQuillonControl* AControl) const;
    // Raises "control "%s" already exists in %s" when the name is taken.
    virtual void AddControl(const std::string& AName, TQuillonControl* AControl);
    virtual void RemoveControl(const std::string& AName);
    // Removes every name under which AControl is registered.
    virtual void RemoveControl(const TQuillonControl* AControl);
    // The registry entry moves to ANewOwner's registry; ANewOwner becomes the control's owner and parent.
    virtual void MoveControlTo(TQuillonControl* AControl, TQuillonControl* ANewOwner);
    virtual TComponent* FindControlByDeepSearch(const std::string& AName) const;
    virtual TComponent* FindControlByDefDeepSearch(const TCustomDef* ADef) const;
    // Raises "result list not assigned" for a null result.
    virtual void FindControlsByDeepSearch(const std::string& AName, TControlSearchResult* AResult) const;
    // The name a search by reference compares against (meshes answer their referenced name).
    virtual std::string GetReferencedName() const { return {}; }

    // --- boxes ---
    // Local space: (-Width/2, -Height/2, -Depth/2) to (Width/2, Height/2, Depth/2).
    virtual TBoundingBox GetBoundingBox();
    // GetBoundingBox under the absolute matrix.
    virtual TBoundingBox GetAbsoluteBoundingBox();

    // As a proxy: a proxy object owned by AOwner that draws this control. Otherwise a copy of this control and its
    // children owned by AOwner, sharing their material sources (see TQuillonDuplicator).
    TComponent* Duplicate(TComponent* AOwner, bool AAsProxy);

    // Frees every owned component that none of the tests keeps.
    void DestroyComponentsButIgnoreClass(const std::vector<TComponentClassTest>& AKeep);

protected:
    // Local matrix from scale, quaternion and position (no rotation centre); nothing while destroying.
    void RebuildLocalMatrix();
    void Render(TContext3D& AContext) override;
    // Children are drawn by the renderer from its own list.
    void RenderChildren(TContext3D&) override {}
    void Resize3D() override;
    void ParentChanged() override;
    // QualifiedName, and the control's own defaults: HitTest false, Opaque always stored.
    void DefineProperties(TFiler& AFiler) override;

    std::string FQualifiedName;
    std::unique_ptr<TControlRegistry> FControls;
    TCustomDef* FDef = nullptr;  // not owned here (the mesh decides when it frees it)
    bool FFrustumCullingCheck = true;

private:
    // Drops every registry entry naming this control and every back-link of the controls in this registry.
    void UnlinkRegistries();

    // (registry holder, name) of every registry entry that names this control.
    std::vector<std::pair<TQuillonControl*, std::string>> FRegistrations;
};
