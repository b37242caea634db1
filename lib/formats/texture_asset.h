// A named texture image, standing in for the asset system a model's textures refer to, and a cache of named images
// that a model's textures take their pictures from while it is read.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/bitmap.h"
#include "lib/formats/q3d/json.h"

class TQuillonTextureAsset : public TObject {
public:
    // The name model files store under "Type".
    static constexpr const char* QualifiedClassName = "Quillon.Assets.TQuillonTextureAsset";
    static constexpr const char* ClassName = "TQuillonTextureAsset";

    explicit TQuillonTextureAsset(std::string AName = {});
    // A copy of AImage (none when null) under AName.
    TQuillonTextureAsset(std::string AName, const TBitmap* AImage);
    ~TQuillonTextureAsset() override;

    const std::string& GetName() const { return FName; }
    void SetName(const std::string& AName) { FName = AName; }
    // The asset's own image, not copied; null while it has none.
    TBitmap* GetAssetBitmapInstance() const { return FBitmap.get(); }
    bool HasImage() const { return FBitmap != nullptr && !FBitmap->IsEmpty(); }
    // Takes a copy of AImage; null drops the image.
    void SetImage(const TBitmap* AImage);

    // {"Type": QualifiedClassName, "Name": name}.
    TJSONValue ToJSON() const;
    // A new asset from such an object, without image. Raises "failed to load asset - type not set" without a
    // string "Type", and "TextureDef contains a not compatible asset: %s" for another type (qualified or not).
    static std::unique_ptr<TQuillonTextureAsset> FromJSON(const TJSONValue& AObject);

private:
    std::string FName;
    std::unique_ptr<TBitmap> FBitmap;
};

// Named images, each kept as its own copy.
class TQuillonBitmapCache : public TObject {
public:
    TQuillonBitmapCache();
    ~TQuillonBitmapCache() override;

    // Stores a copy of AImage under AName, replacing an image of that name.
    void Add(const std::string& AName, const TBitmap& AImage);
    // The image of that name; null when there is none.
    const TBitmap* Find(const std::string& AName) const;
    bool Remove(const std::string& AName);
    void Clear() { FImages.clear(); }
    int GetCount() const { return static_cast<int>(FImages.size()); }
    std::vector<std::string> GetNames() const;

private:
    std::map<std::string, std::unique_ptr<TBitmap>> FImages;
};
