// Named packages of model definitions, as far as a model control needs them: a package owns the definitions it
// holds (by path), and every model loaded from one of them leaves it alone.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/component.h"

class TModelDef;

class TQuillonAssetsPackage : public TObject {
public:
    explicit TQuillonAssetsPackage(std::string AName);
    ~TQuillonAssetsPackage() override;

    const std::string& GetName() const { return FName; }

    // Takes ownership; a definition under that path is replaced (and freed).
    TModelDef* AddModel(const std::string& APath, std::unique_ptr<TModelDef> ADef);
    // Null when the package holds no definition under that path.
    TModelDef* FindModel(const std::string& APath) const;
    bool OwnsModel(const TModelDef* ADef) const;
    int GetModelCount() const { return static_cast<int>(FModels.size()); }

private:
    std::string FName;
    std::map<std::string, std::unique_ptr<TModelDef>> FModels;
};

// A component holding packages by name. Models name it and one of its packages.
class TQuillonAssetsManager : public TComponent {
public:
    explicit TQuillonAssetsManager(TComponent* AOwner);
    ~TQuillonAssetsManager() override;

    // A new empty package; raises "package %s already exists" for a name in use.
    TQuillonAssetsPackage* AddPackage(const std::string& AName);
    // Null when there is no such package.
    TQuillonAssetsPackage* FindPackage(const std::string& AName) const;
    // The package that holds ADef; null when none does.
    TQuillonAssetsPackage* FindPackageOf(const TModelDef* ADef) const;

private:
    std::vector<std::unique_ptr<TQuillonAssetsPackage>> FPackages;
};
