// A named texture image, standing in for the asset system a model's textures refer to, and a cache of named images
// that a model's textures take their pictures from while it is read.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/bitmap.h"
#include "lib/formats/q3d/json.h"

class TModelDef;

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

    // Takes the image of the asset's name: from AModel's bitmap cache, or the loading thread's when the model has
    // none; else from the PNG file of that name (or that name + ".png") in the directory of the file being loaded
    // or of the model's file. A name that could leave that directory is refused. Without an image, the image
    // stays empty and one warning naming ATextureId and the asset goes to the debug log; nothing raises.
    void LoadImage(const TModelDef* AModel, const std::string& ATextureId);

    // {"Type": QualifiedClassName, "Name": name}.
    TJSONValue ToJSON() const;
    // A new asset from such an object, without image. Raises "failed to load asset - type not set" without a
    // string "Type", and "TextureDef contains a not compatible asset: %s" for another type (qualified or not).
    static std::unique_ptr<TQuillonTextureAsset> FromJSON(const TJSONValue& AObject);

private:
    std::string FName;
    std::unique_ptr<TBitmap> FBitmap;
};

// Named images, each kept as PNG bytes: what a model stores with its form, and what its textures are read from.
class TQuillonBitmapCache : public TObject {
public:
    TQuillonBitmapCache();
    ~TQuillonBitmapCache() override;

    // Stores AImage as PNG under AName, replacing an image of that name.
    void Add(const std::string& AName, const TBitmap& AImage);
    // Stores the bytes as they are (they are checked when read).
    void AddPNG(const std::string& AName, std::vector<uint8_t> ABytes);
    // The PNG bytes of that name; null when there is none.
    const std::vector<uint8_t>* FindPNG(const std::string& AName) const;
    // Decodes the image of that name into AImage; false when there is none. Bytes that are no image raise the
    // bitmap's decoding error.
    bool LoadImage(const std::string& AName, TBitmap& AImage) const;
    bool Contains(const std::string& AName) const { return FImages.contains(AName); }
    bool Remove(const std::string& AName);
    void Clear() { FImages.clear(); }
    int GetCount() const { return static_cast<int>(FImages.size()); }
    // In name order.
    std::vector<std::string> GetNames() const;

private:
    std::map<std::string, std::vector<uint8_t>> FImages;
};
