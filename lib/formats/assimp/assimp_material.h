// Materials of an imported scene as material definitions of the model, with their texture images: files beside the
// model or images embedded in it, decoded through the bitmap codecs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "lib/formats/q3d/loader.h"

struct aiScene;
struct aiMaterial;
struct aiTexture;
class TBitmap;
class TModelDef;
class TMaterialDef;

// The size an embedded image's header claims, read without decoding it; false when the header is not one we know.
bool ReadEmbeddedImageSize(const aiTexture& ATexture, uint32_t& AWidth, uint32_t& AHeight);

// Texture images of one load, each read once however many materials use it.
class TAssimpTextureLoader {
public:
    // ADirectory: where texture files are looked up (empty: none is read). AModelPath names the model in log lines.
    TAssimpTextureLoader(const aiScene& AScene, std::filesystem::path ADirectory, std::string AModelPath,
                         TQuillonTextureLimits ALimits);

    // The image of a material's texture path and the asset name it goes under; null (after a log line) when there
    // is none.
    const TBitmap* Find(const std::string& ATexturePath, std::string& AAssetName);

private:
    struct TEntry {
        std::unique_ptr<TBitmap> Image;  // null: not found or not readable
        std::string AssetName;
    };
    std::unique_ptr<TBitmap> ReadEmbedded(const aiTexture& ATexture);
    std::unique_ptr<TBitmap> ReadFile(const std::string& ATexturePath, std::filesystem::path& AFile);
    // A plain file name ending in ".png" from AWish, unique within this load.
    std::string UniqueAssetName(const std::string& AWish);

    const aiScene& FScene;
    std::filesystem::path FDirectory;
    std::string FModelPath;
    std::string FModelStem;
    TQuillonTextureLimits FLimits;
    std::map<std::string, TEntry> FEntries;
    std::set<std::string> FAssetNames;
};

// A material definition of AModel made from AMaterial (the scene's material number AIndex), its textures taken from
// ATextures.
TMaterialDef* BuildMaterialDef(TModelDef& AModel, const aiMaterial& AMaterial, unsigned AIndex,
                               TAssimpTextureLoader& ATextures);
