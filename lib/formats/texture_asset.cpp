/*
 * Gives a named texture asset an image, either as a copy of a caller's bitmap or, through
 * LoadImage, from a bitmap cache or an image file beside the model being read. A second class
 * keeps a name-to-PNG-bytes cache that those lookups draw on. LoadImage tries the model's cache
 * first, then the loading thread's cache, then the file system, and reports every failure only
 * through the debug log. Assets round-trip through JSON by type and name alone. The cache stores
 * encoded bytes and decodes them again on each read.
 */
#include "lib/formats/texture_asset.h"

#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include "framework/log.h"
#include "lib/formats/model_def.h"
#include "lib/formats/q3d/loader.h"

namespace {

// A name that stays inside the directory it is looked up in: no separators, not "." or "..".
bool IsPlainFileName(const std::string& AName) {
    // The length-3 string keeps the NUL in the set, so a name holding '\0' is refused too. For
    // example, "tex.png" passes, while "sub/tex.png" and ".." do not.
    return !AName.empty() && AName != "." && AName != ".." &&
           AName.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

bool IsFile(const std::filesystem::path& APath) {
    // The error_code overload turns a missing or unreadable path into false instead of an
    // exception.
    std::error_code error;
    return std::filesystem::is_regular_file(APath, error);
}

// The directory of the file being read: the loading thread's path, else the model's file name.
std::filesystem::path ModelDirectory(const TModelDef* AModel) {
    std::string file;
    const TQuillonLoaderThreadInfo& info = TQuillonLoader::GetCurrentLoaderThreadInfo();
    // The loading thread's path is used only while a loader runs on this thread, and it wins over
    // the model's own file name.
    if (info.Loader != nullptr) file = info.Options.FileInfo.PathOrUID;
    if (file.empty() && AModel != nullptr) file = AModel->FFileName;
    if (file.empty()) return {};
    std::filesystem::path directory = std::filesystem::path(file).parent_path();
    // A bare file name such as "model.q3d" has an empty parent, so "." stands for the current
    // directory. An empty result is kept to mean that no file is known at all.
    return directory.empty() ? std::filesystem::path(".") : directory;
}

}  // namespace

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
    // The copy is built before FBitmap is replaced, so a failing CopyFromBitmap leaves the old
    // image in place.
    auto copy = std::make_unique<TBitmap>();
    copy->CopyFromBitmap(*AImage);
    FBitmap = std::move(copy);
}

void TQuillonTextureAsset::LoadImage(const TModelDef* AModel, const std::string& ATextureId) {
    const TQuillonBitmapCache* cache = AModel != nullptr ? AModel->GetBitmapCache() : nullptr;
    if (cache == nullptr) {
        const TQuillonLoaderThreadInfo& info = TQuillonLoader::GetCurrentLoaderThreadInfo();
        if (info.Loader != nullptr) cache = info.Options.BitmapCache;
    }
    // This label starts every warning below, so each message names both the texture and the asset.
    const std::string what = "texture \"" + ATextureId + "\" (asset \"" + FName + "\")";
    // The cache is keyed by the asset's name, not by the texture id. A failed decode returns
    // without trying the file system.
    if (cache != nullptr && cache->Contains(FName)) {
        auto image = std::make_unique<TBitmap>();
        try {
            cache->LoadImage(FName, *image);
        } catch (const std::exception& AError) {
            DebugLog("<WARNING> " + what + ": cached image not read - " + AError.what());
            return;
        }
        FBitmap = std::move(image);
        return;
    }
    const std::filesystem::path directory = ModelDirectory(AModel);
    if (!directory.empty() && !FName.empty()) {
        if (!IsPlainFileName(FName)) {
            DebugLog("<WARNING> " + what + ": the image name is not a file name beside the model, not read");
            return;
        }
        std::filesystem::path file = directory / FName;
        // If "wood" is not a file, the code tries "wood.png" instead. A missing "wood.png" gets no
        // second try.
        if (!IsFile(file) && !FName.ends_with(".png")) file = directory / (FName + ".png");
        if (IsFile(file)) {
            auto image = std::make_unique<TBitmap>();
            try {
                // The image is decoded into a fresh bitmap and kept only on success, so a bad file
                // leaves any earlier image untouched.
                image->LoadFromFile(file.string());
            } catch (const std::exception& AError) {
                DebugLog("<WARNING> " + what + ": image file \"" + file.string() + "\" not read - " + AError.what());
                return;
            }
            FBitmap = std::move(image);
            return;
        }
    }
    // This is reached when there is no known directory, the name is empty, or neither file name
    // exists.
    DebugLog("<WARNING> " + what + ": no image found");
}

TJSONValue TQuillonTextureAsset::ToJSON() const {
    TJSONValue object = TJSONValue::Object();
    object.Add("Type", TJSONValue::String(QualifiedClassName));
    object.Add("Name", TJSONValue::String(FName));
    return object;
}

// Both the qualified and the short class name are accepted. A missing or non-string "Name" leaves
// the name empty.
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
    std::vector<uint8_t> bytes;
    AImage.SaveToStream(bytes);
    // An existing entry of that name is overwritten.
    FImages[AName] = std::move(bytes);
}

void TQuillonBitmapCache::AddPNG(const std::string& AName, std::vector<uint8_t> ABytes) {
    FImages[AName] = std::move(ABytes);
}

const std::vector<uint8_t>* TQuillonBitmapCache::FindPNG(const std::string& AName) const {
    const auto it = FImages.find(AName);
    // The pointer refers to the map's own storage. It stays valid until that name is removed or
    // the cache is cleared.
    return it == FImages.end() ? nullptr : &it->second;
}

bool TQuillonBitmapCache::LoadImage(const std::string& AName, TBitmap& AImage) const {
    const std::vector<uint8_t>* bytes = FindPNG(AName);
    if (bytes == nullptr) return false;
    // No decoded copy is kept, so each call decodes the bytes again.
    AImage.LoadFromStream(*bytes);
    return true;
}

bool TQuillonBitmapCache::Remove(const std::string& AName) {
    return FImages.erase(AName) > 0;
}

std::vector<std::string> TQuillonBitmapCache::GetNames() const {
    std::vector<std::string> names;
    // std::map iterates in key order, which gives the sorted names.
    for (const auto& [name, image] : FImages) names.push_back(name);
    return names;
}
