// Material behaviours: components that plug into a default material, add nodes to its program trees, contribute a
// uniform block of their own and run code on every draw. The engine defines the protocol and the bookkeeping only.
#pragma once

#include <cstdint>
#include <string>

#include "framework/collection.h"
#include "framework/context_shader.h"
#include "framework/fmx_object.h"

class TContext3D;
class TQuillonDefaultMaterial;
class TQuillonMaterialBehaviourItem;
class TQuillonNodeBuilder;
class TShaderProgram;
class TBehaviourDef;
class TCustomDef;

class TQuillonMaterialBehaviour : public TFmxObject {
public:
    explicit TQuillonMaterialBehaviour(TComponent* AOwner);
    ~TQuillonMaterialBehaviour() override;

    virtual uintptr_t GetReferenceID() const { return reinterpret_cast<uintptr_t>(this); }
    // The block the behaviour adds to the program: its name, memory allocated with operator new[] (the item takes it
    // over) and size. False: no block.
    virtual bool DoOnRegisterUniformBuffer(std::string& AName, void*& AUBO, int& AUBOSize) = 0;
    virtual void DoOnInitializeUniformBuffer(TQuillonDefaultMaterial* AMaterial, bool& AInitialized);
    virtual void DoOnCreateShader(TQuillonNodeBuilder* ABuilder, TContextShaderKind AKind) = 0;
    virtual void DoOnUpdateShader(TQuillonNodeBuilder* ABuilder, TContextShaderKind AKind) = 0;
    virtual void DoOnRemoveShader(TQuillonNodeBuilder* ABuilder, TContextShaderKind AKind) = 0;
    virtual void Apply(TQuillonDefaultMaterial* AMaterial, TContext3D& AContext,
                       TQuillonMaterialBehaviourItem* AItem) = 0;

    const std::string& GetUniqueID() const { return FUniqueID; }
    bool GetInitialized() const { return FInitialized; }
    // The model's behaviour definition it was loaded from (not owned); null for one made otherwise.
    TBehaviourDef* GetDef() const { return FDef; }

    // A behaviour definition: the behaviour keeps it and takes its id as unique identifier; anything else changes
    // nothing.
    virtual void LoadFromDefinition(TCustomDef* ADef);
    // The definition's id becomes the unique identifier.
    virtual void StoreToDefinition(TCustomDef* ADef);

    // Sender: the material.
    TNotifyEvent OnAttached;
    TNotifyEvent OnDetached;

protected:
    TBehaviourDef* FDef = nullptr;  // not owned
    std::string FUniqueID;
    bool FInitialized = false;

private:
    friend class TQuillonMaterialBehaviourItem;
};

class TQuillonMaterialBehaviourItem : public TCollectionItem {
public:
    ~TQuillonMaterialBehaviourItem() override;

    // Copies name and behaviour of another item directly (no hooks).
    void Assign(const TCollectionItem& ASource) override;
    std::string GetDisplayName() const override { return FName; }
    void SetDisplayName(const std::string& AValue) override { FName = AValue; }

    TQuillonMaterialBehaviour* GetBehaviour() const { return FBehaviour; }
    // Runs the old behaviour's removal hooks and the new one's creation hooks, then recomposes the material. The
    // behaviour the item already holds changes nothing.
    void SetBehaviour(TQuillonMaterialBehaviour* AValue);

    void* GetUBO() const { return FUBO; }
    int GetUBOSize() const { return FUBOSize; }
    const std::string& GetUBOName() const { return FUBOName; }
    // Takes AUBO over; the previous block is freed unless it is the same memory.
    void SetUBO(void* AUBO, int AUBOSize);

    void OnRegisterUniformBuffer(TQuillonDefaultMaterial* AMaterial, TContext3D& AContext, TShaderProgram* AProgram);
    void OnUpdateShader(TQuillonNodeBuilder* ABuilder, TContextShaderKind AKind);
    void Apply(TQuillonDefaultMaterial* AMaterial, TContext3D& AContext);
    virtual void Notification(TComponent* AComponent, TOperation AOperation);

private:
    TQuillonDefaultMaterial* Material() const;
    // Takes the item's block out of the material's program before the memory goes.
    void UnregisterBlock();

    std::string FName;
    TQuillonMaterialBehaviour* FBehaviour = nullptr;
    void* FUBO = nullptr;
    int FUBOSize = 0;
    std::string FUBOName;
};

class TQuillonMaterialBehaviourCollection : public TCollectionOf<TQuillonMaterialBehaviourItem> {
public:
    explicit TQuillonMaterialBehaviourCollection(TQuillonDefaultMaterial* AMaterial) : FMaterial(AMaterial) {}

    TQuillonDefaultMaterial* GetMaterial() const { return FMaterial; }
    void Notification(TComponent* AComponent, TOperation AOperation);
    int IndexOfBehaviour(const TQuillonMaterialBehaviour* ABehaviour) const;

protected:
    // An item leaving the collection gives its block up while it can still reach the material's program.
    void Notify(TCollectionItem* AItem, bool AAdded) override;

private:
    TQuillonDefaultMaterial* FMaterial;
};
