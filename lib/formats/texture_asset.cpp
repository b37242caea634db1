#include "lib/formats/texture_asset.h"

#include <utility>

TQuillonTextureAsset::TQuillonTextureAsset(std::string AName) : FName(std::move(AName)) {}

TQuillonTextureAsset::TQuillonTextureAsset(std::string AName, const TBitmap* AImage) : FName(std::move(AName)) {
    SetImage(AImage);
}

TQuillonTextureAsset::~TQuillonTextureAsset() = default;

void TQuillonTextureAsset::SetImage(const TBitmap* AImage) {
    if (AImage == nullptr) {
        FBitmap.reset();
        return;
    }
    auto copy = std::make_unique<TBitmap>();
    copy->CopyFromBitmap(*AImage);
    FBitmap = std::move(copy);
}

TJSONValue TQuillonTextureAsset::ToJSON() const {
    TJSONValue object = TJSONValue::Object();
    object.Add("Type", TJSONValue::String(QualifiedClassName));
    object.Add("Name", TJSONValue::String(FName));
    return object;
}

std::unique_ptr<TQuillonTextureAsset> TQuillonTextureAsset::FromJSON(const TJSONValue& AObject) {
    const TJSONValue* type = AObject.Find("Type");
    if (type == nullptr || !type->IsString() || type->AsString().empty())
        throw Exception("failed to load asset - type not set");
    if (type->AsString() != QualifiedClassName && type->AsString() != ClassName)
        throw Exception("TextureDef contains a not compatible asset: " + type->AsString());
    auto asset = std::make_unique<TQuillonTextureAsset>();
    if (const TJSONValue* name = AObject.Find("Name"); name != nullptr && name->IsString())
        asset->SetName(name->AsString());
    return asset;
}

TQuillonBitmapCache::TQuillonBitmapCache() = default;

TQuillonBitmapCache::~TQuillonBitmapCache() = default;

void TQuillonBitmapCache::Add(const std::string& AName, const TBitmap& AImage) {
    auto copy = std::make_unique<TBitmap>();
    copy->CopyFromBitmap(AImage);
    FImages[AName] = std::move(copy);
}

const TBitmap* TQuillonBitmapCache::Find(const std::string& AName) const {
    const auto it = FImages.find(AName);
    return it == FImages.end() ? nullptr : it->second.get();
}

bool TQuillonBitmapCache::Remove(const std::string& AName) {
    return FImages.erase(AName) > 0;
}

std::vector<std::string> TQuillonBitmapCache::GetNames() const {
    std::vector<std::string> names;
    for (const auto& [name, image] : FImages) names.push_back(name);
    return names;
}
