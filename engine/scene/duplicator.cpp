/*
 * Duplicates a tree of scene controls by writing each source into a memory stream in the stored
 * form and reading it straight back under the new owner, so each copy has the same class and
 * stored properties. Duplicate registers the scene classes so the reader can create them by name.
 * It then may copy the material sources the meshes use, then copies the tree. Each Copy records
 * its written-to-read pairs in FMap and FCopies. A second pass empties the copied controls'
 * registries and lets DoDuplicate rebuild them with the full map; on any exception the components
 * made so far are deleted and both maps cleared.
 */
#include "engine/scene/duplicator.h"

#include <algorithm>
#include <mutex>

#include "engine/scene/armature.h"
#include "engine/scene/assets_manager.h"
#include "engine/scene/camera.h"
#include "engine/scene/light.h"
#include "engine/scene/mesh.h"
#include "engine/scene/model.h"
#include "engine/scene/plane.h"
#include "engine/scene/segment.h"
#include "engine/scene/skybox.h"
#include "framework/filer.h"
#include "framework/proxy_object.h"

// Each class goes in under its class name so the reader can create it from the stored form;
// call_once makes repeated or concurrent calls register only once.
void RegisterSceneClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterComponentClass<TDummy>("TDummy");
        RegisterComponentClass<TCamera>("TCamera");
        RegisterComponentClass<TLight>("TLight");
        RegisterComponentClass<TProxyObject>("TProxyObject");
        RegisterComponentClass<TQuillonControl>("TQuillonControl");
        RegisterComponentClass<TQuillonTransform>("TQuillonTransform");
        RegisterComponentClass<TQuillonMesh>("TQuillonMesh");
        RegisterComponentClass<TQuillonVertexGroup>("TQuillonVertexGroup");
        RegisterComponentClass<TQuillonPlane>("TQuillonPlane");
        RegisterComponentClass<TQuillonCube>("TQuillonCube");
        RegisterComponentClass<TQuillonSkyBox>("TQuillonSkyBox");
        RegisterComponentClass<TQuillonCamera>("TQuillonCamera");
        RegisterComponentClass<TQuillonLight>("TQuillonLight");
        RegisterComponentClass<TQuillonModel>("TQuillonModel");
        RegisterComponentClass<TQuillonSegment>("TQuillonSegment");
        RegisterComponentClass<TQuillonArmature>("TQuillonArmature");
        RegisterComponentClass<TQuillonAssetsManager>("TQuillonAssetsManager");
    });
}

namespace {

// Depth-first walk that gathers each distinct material source used by a mesh in the tree, in the
// order first met; a source shared by several meshes is listed once and so copied once.
void CollectMaterials(TFmxObject& AObject, std::vector<TMaterialSource*>& AResult) {
    if (auto* mesh = dynamic_cast<TQuillonMesh*>(&AObject)) {
        TMaterialSource* source = mesh->GetMaterialSource();
        if (source != nullptr && std::find(AResult.begin(), AResult.end(), source) == AResult.end())
            AResult.push_back(source);
    }
    for (TFmxObject* child : AObject.GetChildren()) CollectMaterials(*child, AResult);
}

}  // namespace

// Copies one component and everything the writer writes beneath it. The writer's written list and
// the reader's read list run in the same order, and that position is what pairs each source with
// its copy, here and in the reference lookup.
TComponent* TQuillonDuplicator::Copy(TComponent& ASource, TComponent* AOwner, TFmxObject* AParent) {
    TMemoryStream stream;
    TWriter writer(stream);
    writer.WriteRootComponent(ASource);
    // Rewound so the reader starts at the root just written.
    stream.SetPosition(0);

    TReader reader(stream);
    // A reference leads to the copy of what the source linked to, when that was copied (in this tree or before),
    // else to the same component.
    reader.OnFindComponent = [&](const std::string& AName) -> TComponent* {
        // A name the writer did not record as a reference resolves to nothing.
        const auto link = writer.GetReferences().find(AName);
        if (link == writer.GetReferences().end()) return nullptr;
        const std::vector<TComponent*>& written = writer.GetWritten();
        // A target written in this same call is found by its position in the written list, and the
        // component at that position in the read list is answered.
        const auto inTree = std::find(written.begin(), written.end(), link->second);
        if (inTree != written.end()) return reader.GetRead()[static_cast<size_t>(inTree - written.begin())];
        // Else a target copied by an earlier Copy of this Duplicate, such as a material source, is
        // found in FMap; otherwise the link keeps pointing at the original component.
        const auto copy = FMap.find(link->second);
        return copy != FMap.end() ? copy->second : const_cast<TComponent*>(link->second);
    };
    // Scene controls always take the stored name; any other component takes it only when its owner
    // has no component of that name yet, and otherwise stays unnamed.
    reader.OnSetName = [](TComponent& AComponent, const std::string& AName) {
        const TComponent* owner = AComponent.GetOwner();
        if (dynamic_cast<TQuillonControl*>(&AComponent) != nullptr || owner == nullptr ||
            owner->FindComponent(AName) == nullptr)
            AComponent.SetName(AName);
    };
    TComponent* root = reader.ReadRootComponent(AOwner, AParent);
    // Bounded by both sizes so the pairing stays in range if the reader made more or fewer
    // components than were written.
    for (size_t i = 0; i < writer.GetWritten().size() && i < reader.GetRead().size(); ++i) {
        // FMap serves later references and each control's DoDuplicate; FCopies keeps the tree
        // order for the finishing passes below.
        FMap[writer.GetWritten()[i]] = reader.GetRead()[i];
        FCopies.emplace_back(writer.GetWritten()[i], reader.GetRead()[i]);
    }
    return root;
}

TComponent* TQuillonDuplicator::Duplicate(TControl3D& ASource, TComponent* AOwner) {
    RegisterSceneClasses();
    // State from an earlier call is dropped, so GetMap describes only the latest Duplicate.
    FMap.clear();
    FCopies.clear();
    std::vector<TComponent*> made;
    try {
        // Materials go first so that the meshes' references to their material sources find the
        // copies in FMap when the tree is read.
        if ((FFlags & dfIgnoreMaterials) == 0) {
            std::vector<TMaterialSource*> materials;
            CollectMaterials(ASource, materials);
            for (TMaterialSource* material : materials) made.push_back(Copy(*material, AOwner, nullptr));
        }
        TComponent* root = Copy(ASource, AOwner, nullptr);
        made.push_back(root);
        // The registries are rebuilt from the sources' (reading the qualified names filled them only in part).
        for (const auto& [source, copy] : FCopies) {
            if (auto* control = dynamic_cast<TQuillonControl*>(copy)) {
                std::vector<std::string> names;
                for (const auto& entry : control->GetControls()) names.push_back(entry.first);
                for (const std::string& name : names) control->RemoveControl(name);
            }
        }
        // Second pass runs only once every registry is empty and FMap is complete, so each
        // DoDuplicate rebuilds from its source with links to any copy in the tree.
        for (const auto& [source, copy] : FCopies) {
            auto* control = dynamic_cast<TQuillonControl*>(copy);
            auto* original = dynamic_cast<const TQuillonControl*>(source);
            if (control != nullptr && original != nullptr) control->DoDuplicate(original, FMap);
        }
        return root;
    } catch (...) {
        // Deleted newest first: the tree root before the material copies it may refer to.
        for (auto it = made.rbegin(); it != made.rend(); ++it) delete *it;
        FMap.clear();
        FCopies.clear();
        throw;
    }
}
