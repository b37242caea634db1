/*
 * Turns the importer library's materials into engine material definitions and loads the images
 * they reference. BuildMaterialDef reads colours, opacity, alpha mode and metallic-roughness
 * factors, then attaches one texture per channel through a TAssimpTextureLoader shared by the
 * scene's materials. The loader caches each texture path string: embedded images are decoded from
 * the scene, others are looked up beside the model, and each image gets a ".png" asset name that
 * is unique within that loader. ReadEmbeddedImageSize gives an embedded image's size without
 * decoding it.
 */
#include "lib/formats/assimp/assimp_material.h"

#include <assimp/GltfMaterial.h>
#include <assimp/material.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>
#include <system_error>

#include "framework/bitmap.h"
#include "framework/log.h"
#include "lib/formats/material_def.h"
#include "lib/formats/model_def.h"
#include "lib/formats/texture_asset.h"

namespace {

// Most significant byte first, e.g. 00 00 01 00 gives 256; the caller must have checked that four
// bytes are there.
uint32_t BigEndian32(const uint8_t* AData) {
    return (uint32_t(AData[0]) << 24) | (uint32_t(AData[1]) << 16) | (uint32_t(AData[2]) << 8) | AData[3];
}

// E.g. 01 E0 gives 480; two bytes must be readable.
uint32_t BigEndian16(const uint8_t* AData) {
    return (uint32_t(AData[0]) << 8) | AData[1];
}

// After the 8-byte signature come the first chunk's length (8..11) and type (12..15), then the
// IHDR width (16..19) and height (20..23), so 24 bytes cover everything read.
bool ReadPNGSize(std::span<const uint8_t> ABytes, uint32_t& AWidth, uint32_t& AHeight) {
    static constexpr uint8_t Signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (ABytes.size() < 24 || std::memcmp(ABytes.data(), Signature, 8) != 0) return false;
    if (std::memcmp(ABytes.data() + 12, "IHDR", 4) != 0) return false;
    AWidth = BigEndian32(ABytes.data() + 16);
    AHeight = BigEndian32(ABytes.data() + 20);
    return true;
}

// The size in the first start-of-frame segment, walking the segments from the start of the image.
bool ReadJPEGSize(std::span<const uint8_t> ABytes, uint32_t& AWidth, uint32_t& AHeight) {
    // Must open with the start-of-image marker FF D8.
    if (ABytes.size() < 4 || ABytes[0] != 0xFF || ABytes[1] != 0xD8) return false;
    size_t at = 2;
    // Four bytes are needed to read a marker and its length.
    while (at + 4 <= ABytes.size()) {
        if (ABytes[at] != 0xFF) return false;
        const uint8_t marker = ABytes[at + 1];
        // A padding FF before the real marker byte; advancing one byte makes the next FF the
        // segment start.
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        // Start-of-image, TEM and restart markers carry no length field, so only the two marker
        // bytes are skipped.
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
            at += 2;
            continue;
        }
        // An end marker or a scan start before any frame header means there is no size to find.
        if (marker == 0xD9 || marker == 0xDA) return false;  // end, or scan data before any frame
        // The length counts its own two bytes but not the marker, e.g. length 16 at offset 2 puts
        // the next segment at 20.
        const size_t length = BigEndian16(ABytes.data() + at + 2);
        // A length below 2 cannot even cover its own field.
        if (length < 2) return false;
        // Start-of-frame markers are C0 to CF except C4, C8 and CC, which are other segment types.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            // Frame header: length (2 bytes), precision (1), then height and width, so nine bytes
            // from the marker are needed.
            if (at + 9 > ABytes.size()) return false;
            AHeight = BigEndian16(ABytes.data() + at + 5);
            AWidth = BigEndian16(ABytes.data() + at + 7);
            return true;
        }
        at += 2 + length;
    }
    return false;
}

// The error_code overload makes a missing or unreadable path give false instead of throwing.
bool IsFile(const std::filesystem::path& APath) {
    std::error_code error;
    return std::filesystem::is_regular_file(APath, error);
}

TAlphaColorF ColorF(const aiColor4D& AColor) {
    return {AColor.r, AColor.g, AColor.b, AColor.a};
}

// The first texture path of one of ATypes, in that order; empty when there is none.
std::string TexturePath(const aiMaterial& AMaterial, std::initializer_list<aiTextureType> ATypes) {
    for (const aiTextureType type : ATypes) {
        aiString path;
        if (AMaterial.GetTextureCount(type) > 0 && AMaterial.GetTexture(type, 0, &path) == aiReturn_SUCCESS &&
            path.length > 0)
            return std::string(path.C_Str(), path.length);
    }
    return {};
}

}  // namespace

// A non-zero mHeight means raw texels of mWidth by mHeight; zero means mWidth bytes of a
// compressed file, whose size is read only from a PNG or JPEG header, other formats giving false.
bool ReadEmbeddedImageSize(const aiTexture& ATexture, uint32_t& AWidth, uint32_t& AHeight) {
    if (ATexture.mHeight != 0) {
        AWidth = ATexture.mWidth;
        AHeight = ATexture.mHeight;
        return true;
    }
    if (ATexture.pcData == nullptr) return false;
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(ATexture.pcData), ATexture.mWidth);
    return ReadPNGSize(bytes, AWidth, AHeight) || ReadJPEGSize(bytes, AWidth, AHeight);
}

TAssimpTextureLoader::TAssimpTextureLoader(const aiScene& AScene, std::filesystem::path ADirectory,
                                           std::string AModelPath, TQuillonTextureLimits ALimits)
    : FScene(AScene), FDirectory(std::move(ADirectory)), FModelPath(std::move(AModelPath)), FLimits(ALimits) {
    // The stem names embedded textures; a model path without one (as for a load from memory) falls
    // back to "model".
    FModelStem = std::filesystem::path(FModelPath).stem().string();
    if (FModelStem.empty()) FModelStem = "model";
}

// Unsafe characters become '_', leading dots are dropped and an empty result becomes "texture"; a
// taken name gets _2, _3 and so on, e.g. "wood tex" then "wood tex" again give "wood_tex.png" and
// "wood_tex_2.png".
std::string TAssimpTextureLoader::UniqueAssetName(const std::string& AWish) {
    std::string stem;
    for (const unsigned char c : AWish) stem += (std::isalnum(c) || c == '-' || c == '_' || c == '.') ? char(c) : '_';
    while (!stem.empty() && stem.front() == '.') stem.erase(stem.begin());
    if (stem.empty()) stem = "texture";
    std::string name = stem + ".png";
    for (int n = 2; !FAssetNames.insert(name).second; ++n) name = stem + "_" + std::to_string(n) + ".png";
    return name;
}

std::unique_ptr<TBitmap> TAssimpTextureLoader::ReadEmbedded(const aiTexture& ATexture) {
    auto image = std::make_unique<TBitmap>();
    if (ATexture.mHeight != 0) {
        // Raw texels, stored as our pixels are: B, G, R, A.
        if (ATexture.pcData == nullptr || ATexture.mWidth > uint32_t(TBitmap::MaxSize) ||
            ATexture.mHeight > uint32_t(TBitmap::MaxSize))
            throw EInvalidImage("the image is larger than " + std::to_string(TBitmap::MaxSize) + " pixels a side");
        // The size was checked against TBitmap::MaxSize just above, so the casts to int cannot
        // overflow.
        image->SetSize(static_cast<int>(ATexture.mWidth), static_cast<int>(ATexture.mHeight));
        TBitmapData data;
        // pcData holds 4-byte texels, so pcData + y * mWidth steps whole rows while the copy
        // length is in bytes.
        if (image->Map(TMapAccess::Write, data)) {
            for (int y = 0; y < data.Height; ++y)
                std::memcpy(data.GetScanline(y), ATexture.pcData + size_t(y) * ATexture.mWidth,
                            size_t(ATexture.mWidth) * 4);
            image->Unmap(data);
        }
        return image;
    }
    // PNG and JPEG by their signature, other types by the hint the file gives ("png", "jpg", "dds" ...).
    const std::string hint(ATexture.achFormatHint, strnlen(ATexture.achFormatHint, sizeof ATexture.achFormatHint));
    image->LoadFromStream(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(ATexture.pcData), ATexture.mWidth),
                          hint.empty() ? std::string(ATexture.mFilename.C_Str()) : hint);
    return image;
}

// Gives null when no directory is known; AFile is set only when a file was found.
std::unique_ptr<TBitmap> TAssimpTextureLoader::ReadFile(const std::string& ATexturePath, std::filesystem::path& AFile) {
    if (FDirectory.empty()) return nullptr;
    std::string name = ATexturePath;
    std::replace(name.begin(), name.end(), '\\', '/');
    if (name.rfind("file://", 0) == 0) name.erase(0, 7);
    // Absolute and normalised so that lexically_relative below compares like with like.
    const std::filesystem::path directory = std::filesystem::absolute(FDirectory).lexically_normal();
    std::filesystem::path path(name);
    // A path inside the model's folder as given; else (an absolute path of the machine that wrote the file, or one
    // leading out of the folder) the bare file name beside the model.
    std::filesystem::path file;
    if (path.is_relative()) {
        const std::filesystem::path joined = (directory / path).lexically_normal();
        const std::filesystem::path inside = joined.lexically_relative(directory);
        // E.g. "../tex/a.png" normalises outside the folder, its relative form starts with "..",
        // and it is rejected here, leaving only the bare-name lookup "a.png" beside the model.
        if (!inside.empty() && *inside.begin() != ".." && IsFile(joined)) file = joined;
    }
    if (file.empty() && path.has_filename() && IsFile(directory / path.filename())) file = directory / path.filename();
    if (file.empty()) return nullptr;
    AFile = file;
    auto image = std::make_unique<TBitmap>();
    // A decoding failure here throws; Find catches it.
    image->LoadFromFile(file.string());
    return image;
}

// The entry is created before loading, so a failed path keeps an empty entry: later calls return
// null with an empty asset name and log nothing more, and each path is read at most once.
const TBitmap* TAssimpTextureLoader::Find(const std::string& ATexturePath, std::string& AAssetName) {
    if (const auto it = FEntries.find(ATexturePath); it != FEntries.end()) {
        AAssetName = it->second.AssetName;
        return it->second.Image.get();
    }
    TEntry& entry = FEntries[ATexturePath];
    const std::string what = "model \"" + FModelPath + "\": texture \"" + ATexturePath + "\"";
    try {
        const auto [embedded, index] = FScene.GetEmbeddedTextureAndIndex(ATexturePath.c_str());
        if (embedded != nullptr) {
            entry.Image = ReadEmbedded(*embedded);
            // Embedded images are named after the model stem and their scene index, e.g.
            // "duck_0.png".
            entry.AssetName = UniqueAssetName(FModelStem + "_" + std::to_string(index));
        } else {
            std::filesystem::path file;
            entry.Image = ReadFile(ATexturePath, file);
            if (entry.Image == nullptr) {
                DebugLog("<WARNING> " + what + " not found");
                return nullptr;
            }
            entry.AssetName = UniqueAssetName(file.stem().string());
        }
    } catch (const std::exception& AError) {
        // Drops any partly read image so the cached failure stays null.
        entry.Image.reset();
        DebugLog("<WARNING> " + what + " not read - " + AError.what());
        return nullptr;
    }
    // Runs once per path, since later calls return the cached, already limited image.
    TQuillonLoader::LimitTextureSize(*entry.Image, FLimits);
    AAssetName = entry.AssetName;
    return entry.Image.get();
}

// The id is the material's name, or "Material<index>" when unnamed, or "Material<index>_<name>"
// when the name is taken, e.g. a second "Metal" at index 3 becomes "Material3_Metal". The
// definition is handed to AModel, which returns the stored pointer.
TMaterialDef* BuildMaterialDef(TModelDef& AModel, const aiMaterial& AMaterial, unsigned AIndex,
                               TAssimpTextureLoader& ATextures) {
    auto owned = std::make_unique<TMaterialDef>(&AModel);
    TMaterialDef& def = *owned;
    aiString name;
    std::string id = AMaterial.Get(AI_MATKEY_NAME, name) == aiReturn_SUCCESS && name.length > 0
                         ? std::string(name.C_Str(), name.length)
                         : std::string();
    if (id.empty() || AModel.GetMaterial(id) != nullptr)
        id = "Material" + std::to_string(AIndex) + (id.empty() ? "" : "_" + id);
    def.SetId(id);

    aiColor4D color;
    float value = 0;
    int flag = 0;
    aiString text;

    // Colours: the base colour of metallic-roughness materials, else the diffuse one.
    if (AMaterial.Get(AI_MATKEY_BASE_COLOR, color) == aiReturn_SUCCESS ||
        AMaterial.Get(AI_MATKEY_COLOR_DIFFUSE, color) == aiReturn_SUCCESS)
        def.FDiffuse = ColorF(color);
    if (AMaterial.Get(AI_MATKEY_COLOR_EMISSIVE, color) == aiReturn_SUCCESS)
        def.FEmissive = {color.r, color.g, color.b, 1};
    float shininess = 0;
    // shininess stays 0 when absent; specular lighting is turned on only with positive shininess
    // and a specular colour with some non-zero component.
    AMaterial.Get(AI_MATKEY_SHININESS, shininess);
    if (AMaterial.Get(AI_MATKEY_COLOR_SPECULAR, color) == aiReturn_SUCCESS) {
        def.FSpecular = {color.r, color.g, color.b, 1};
        def.FUseSpecular = shininess > 0 && (color.r > 0 || color.g > 0 || color.b > 0);
    }
    // Without a positive shininess the definition keeps its default FSpecPow.
    if (shininess > 0) def.FSpecPow = shininess;

    // Opacity: the material's own, or the alpha of a blended base colour.
    float opacity = 1;
    if (AMaterial.Get(AI_MATKEY_OPACITY, value) == aiReturn_SUCCESS) opacity = value;
    std::string alphaMode;
    if (AMaterial.Get(AI_MATKEY_GLTF_ALPHAMODE, text) == aiReturn_SUCCESS) alphaMode = text.C_Str();
    // E.g. opacity 1 and a base colour alpha of 0.4 give 0.4; without a colour the default diffuse
    // alpha is used.
    if (alphaMode == "BLEND") opacity = std::min(opacity, def.FDiffuse.A);
    if (alphaMode == "MASK") {
        def.FUseAlphaCutoff = true;
        def.FAlphaCutoff = 0.5f;
        // The cutoff is 0.5 unless the file gives one.
        if (AMaterial.Get(AI_MATKEY_GLTF_ALPHACUTOFF, value) == aiReturn_SUCCESS) def.FAlphaCutoff = value;
    }
    opacity = std::clamp(opacity, 0.0f, 1.0f);
    // Clamped first, so e.g. 1.3 becomes 1 and leaves opacity off.
    def.FUseOpacity = opacity < 1;
    def.FOpacity = opacity;
    if (AMaterial.Get(AI_MATKEY_TWOSIDED, flag) == aiReturn_SUCCESS) def.FDoubleSided = flag != 0;

    // Metallic-roughness materials.
    bool pbr = false;
    if (AMaterial.Get(AI_MATKEY_METALLIC_FACTOR, value) == aiReturn_SUCCESS) {
        def.FMetallic = value;
        pbr = true;
    }
    if (AMaterial.Get(AI_MATKEY_ROUGHNESS_FACTOR, value) == aiReturn_SUCCESS) {
        def.FRoughness = value;
        pbr = true;
    }
    // Either factor or a PBR shading model is enough to treat the material as metallic-roughness.
    if (AMaterial.Get(AI_MATKEY_SHADING_MODEL, flag) == aiReturn_SUCCESS && flag == aiShadingMode_PBR_BRDF) pbr = true;

    // Textures.
    struct TChannel {
        TColorChannelDef Channel;
        std::initializer_list<aiTextureType> Types;
    };
    const TChannel channels[] = {
        {TColorChannelDef::Diffuse, {aiTextureType_BASE_COLOR, aiTextureType_DIFFUSE}},
        {TColorChannelDef::Normal, {aiTextureType_NORMALS}},
        {TColorChannelDef::Specular, {aiTextureType_SPECULAR}},
        {TColorChannelDef::Emissive, {aiTextureType_EMISSION_COLOR, aiTextureType_EMISSIVE}},
        {TColorChannelDef::Opacity, {aiTextureType_OPACITY}},
        {TColorChannelDef::Metalness, {aiTextureType_METALNESS}},
        {TColorChannelDef::Roughness, {aiTextureType_DIFFUSE_ROUGHNESS}},
        {TColorChannelDef::AO, {aiTextureType_AMBIENT_OCCLUSION, aiTextureType_LIGHTMAP}},
    };
    for (const TChannel& channel : channels) {
        // The occlusion list includes light maps, which are taken as occlusion only for PBR
        // materials.
        if (channel.Channel == TColorChannelDef::AO && !pbr) continue;  // a light map is no occlusion map elsewhere
        const std::string path = TexturePath(AMaterial, channel.Types);
        if (path.empty()) continue;
        std::string assetName;
        // Materials sharing a texture path share one cached image and asset name.
        const TBitmap* image = ATextures.Find(path, assetName);
        if (image == nullptr) continue;
        TTextureDef* texture = def.AddTexture(channel.Channel, new TQuillonTextureAsset(assetName, image), true);
        texture->SetId(assetName);
        // Wrap is kept when the mapping key is absent; the key is read for the first texture type
        // in the channel's list.
        int mode = aiTextureMapMode_Wrap;
        AMaterial.Get(AI_MATKEY_MAPPINGMODE_U(channel.Types.begin()[0], 0), mode);
        const auto wrap = [](int AMode) {
            switch (AMode) {
                case aiTextureMapMode_Clamp:
                    return TQuillonTextureWrap::ClampToEdge;
                case aiTextureMapMode_Mirror:
                    return TQuillonTextureWrap::MirroredRepeat;
                case aiTextureMapMode_Decal:
                    // Decal mapping becomes clamp-to-border.
                    return TQuillonTextureWrap::ClampToBorder;
                default:
                    return TQuillonTextureWrap::Repeated;
            }
        };
        texture->FSampler->FWrapS = wrap(mode);
        mode = aiTextureMapMode_Wrap;
        AMaterial.Get(AI_MATKEY_MAPPINGMODE_V(channel.Types.begin()[0], 0), mode);
        texture->FSampler->FWrapT = wrap(mode);
    }

    const bool diffuseTexture = def.GetTexture(TColorChannelDef::Diffuse) != nullptr;
    // Texturing is on for any attached texture, texture unit 0 only when a diffuse one was found.
    def.FUseTexturing = !def.FTextures.empty();
    def.FUseTexture0 = diffuseTexture;
    // Precedence: PBR, then a normal texture (Phong), then specular (Phong or Blinn-Phong), else
    // Lambert; e.g. a non-PBR material with a normal texture gets mkNormalMap even if its shading
    // model is Blinn.
    if (pbr) {
        def.FKind = TMaterialDefKind::mkPBR;
        def.FShadingModel = TQuillonShadingModel::smPBR;
    } else if (def.GetTexture(TColorChannelDef::Normal) != nullptr) {
        def.FKind = TMaterialDefKind::mkNormalMap;
        def.FShadingModel = TQuillonShadingModel::smPhong;
    } else if (def.FUseSpecular) {
        const bool blinn =
            AMaterial.Get(AI_MATKEY_SHADING_MODEL, flag) == aiReturn_SUCCESS && flag == aiShadingMode_Blinn;
        def.FKind = blinn ? TMaterialDefKind::mkBlinnPhong : TMaterialDefKind::mkPhong;
        def.FShadingModel = blinn ? TQuillonShadingModel::smBlinnPhong : TQuillonShadingModel::smPhong;
    } else {
        def.FKind = TMaterialDefKind::mkLambert;
        def.FShadingModel = TQuillonShadingModel::smLambert;
    }
    return AModel.AddMaterial(std::move(owned));
}
