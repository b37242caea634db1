/*
 * Holds named packages, each owning model definitions keyed by path. The manager can find a
 * package by name, or the package that owns a given definition, by comparing pointers. Model
 * controls use FindPackageOf to tell whether a definition belongs to a package. Package names are
 * unique within a manager, and paths are unique within a package.
 */
#include "engine/scene/assets_manager.h"

#include <utility>

#include "framework/exceptions.h"
#include "lib/formats/model_def.h"

TQuillonAssetsPackage::TQuillonAssetsPackage(std::string AName) : FName(std::move(AName)) {}

TQuillonAssetsPackage::~TQuillonAssetsPackage() = default;

TModelDef* TQuillonAssetsPackage::AddModel(const std::string& APath, std::unique_ptr<TModelDef> ADef) {
    TModelDef* result = ADef.get();
    // Assigning into an existing key destroys the definition held there. A pointer obtained
    // earlier for that path then dangles.
    FModels[APath] = std::move(ADef);
    return result;
}

TModelDef* TQuillonAssetsPackage::FindModel(const std::string& APath) const {
    const auto it = FModels.find(APath);
    return it == FModels.end() ? nullptr : it->second.get();
}

bool TQuillonAssetsPackage::OwnsModel(const TModelDef* ADef) const {
    if (ADef == nullptr) return false;
    // Linear scan comparing identity, not content. A copy of a definition held elsewhere is not
    // found.
    for (const auto& [path, def] : FModels)
        if (def.get() == ADef) return true;
    return false;
}

TQuillonAssetsManager::TQuillonAssetsManager(TComponent* AOwner) : TComponent(AOwner) {}

TQuillonAssetsManager::~TQuillonAssetsManager() = default;

TQuillonAssetsPackage* TQuillonAssetsManager::AddPackage(const std::string& AName) {
    // Names are matched exactly, so names differing only in case are distinct packages.
    if (FindPackage(AName) != nullptr) throw Exception("package " + AName + " already exists");
    FPackages.push_back(std::make_unique<TQuillonAssetsPackage>(AName));
    return FPackages.back().get();
}

TQuillonAssetsPackage* TQuillonAssetsManager::FindPackage(const std::string& AName) const {
    for (const auto& package : FPackages)
        if (package->GetName() == AName) return package.get();
    return nullptr;
}

TQuillonAssetsPackage* TQuillonAssetsManager::FindPackageOf(const TModelDef* ADef) const {
    for (const auto& package : FPackages)
        if (package->OwnsModel(ADef)) return package.get();
    return nullptr;
}
