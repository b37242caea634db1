// The factory of material sources for a model's material definitions: a mesh's material reference finds the source
// another mesh of its model made for the same definition, or a new source of the class the definition's kind calls
// for is made and filled.
#pragma once

class TComponent;
class TMaterialDef;
class TMaterialRefDef;
class TMaterialSource;
class TModelDef;

class TQuillonMaterial {
public:
    // Null without a model or a reference. A resolved reference first looks for a source already made for its
    // definition (tag object), from AOwner's model when AOwner is a mesh of one, else from AOwner, through the
    // owned components; an unresolved one takes the model's material of the reference's id (none: null).
    static TMaterialSource* CreateMaterial(TComponent* AOwner, TModelDef* AModel, TMaterialRefDef* ADef);
    // A new source (null for a null definition) owned by AOwner and placed under it, keeping the definition as tag
    // object and marked not stored: it is made again from the definition whenever the model is loaded. A damaged
    // definition raises EDefinitionError and nothing is made.
    static TMaterialSource* CreateMaterial(TComponent* AOwner, TMaterialDef* ADef);
};

// Installs the factory as the meshes' material step (done by RegisterMaterialClasses; idempotent).
void InstallMeshMaterialFactory();
