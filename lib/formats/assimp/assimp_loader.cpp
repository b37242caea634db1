#include "lib/formats/assimp/assimp_loader.h"

#include <assimp/BaseImporter.h>
#include <assimp/config.h>
#include <assimp/importerdesc.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <assimp/DefaultLogger.hpp>
#include <assimp/Importer.hpp>
#include <assimp/LogStream.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <utility>

#include "framework/log.h"
#include "lib/formats/assimp/assimp_io.h"
#include "lib/formats/assimp/assimp_material.h"
#include "lib/formats/model_def.h"
#include "lib/formats/q3d/json.h"
#include "lib/formats/vertex_format.h"

namespace {

std::atomic<int64_t> ModelCounter{0};

// Validation and clean-up of invalid data guard against damaged files; polygons become triangles. Identical vertices
// are joined by our vertex cache instead of the library (its joining step doubles the import time).
constexpr unsigned PostProcessFlags =
    aiProcess_ValidateDataStructure | aiProcess_FindInvalidData | aiProcess_Triangulate;

// The model this thread is loading, for the library's warnings.
thread_local const std::string* CurrentModel = nullptr;

// The library's warnings (faces dropped, data it repaired) as lines of our log, naming the model.
class TLibraryWarnings : public Assimp::LogStream {
public:
    void write(const char* AMessage) override {
        std::string text = AMessage != nullptr ? AMessage : "";
        // "Warn,  T0: text\n"
        if (const size_t at = text.find(": "); at != std::string::npos && at < 16) text.erase(0, at + 2);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        DebugLog("<WARNING> model \"" + (CurrentModel != nullptr ? *CurrentModel : std::string()) + "\": " + text);
    }
};

// Installs the forwarding once, unless the program set up a logger of the library's own.
void ForwardLibraryWarnings() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (!Assimp::DefaultLogger::isNullLogger()) return;
        Assimp::DefaultLogger::create(nullptr, Assimp::Logger::NORMAL, 0);
        Assimp::DefaultLogger::get()->attachStream(new TLibraryWarnings, Assimp::Logger::Warn);
    });
}

std::string Lower(std::string AText) {
    std::transform(AText.begin(), AText.end(), AText.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return AText;
}

[[noreturn]] void Fail(const std::string& APath, const std::string& AWhy) {
    throw EQuillonLoaderException("failed to load model \"" + APath + "\" - " + AWhy);
}

// The engine's matrix for a node transform of the file: rows for columns (the library multiplies column vectors,
// we row vectors), conjugated by the half turn about X that takes Y-up to Y-down, so that a vertex transformed in
// the engine lands where the file puts it, turned.
TMatrix3D EngineMatrix(const aiMatrix4x4& M) {
    const float columns[4][4] = {
        {M.a1, M.a2, M.a3, M.a4}, {M.b1, M.b2, M.b3, M.b4}, {M.c1, M.c2, M.c3, M.c4}, {M.d1, M.d2, M.d3, M.d4}};
    static constexpr float Sign[4] = {1, -1, -1, 1};
    float e[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) e[i][j] = columns[j][i] * Sign[i] * Sign[j] + 0.0f;  // no negative zeros
    return TMatrix3D(e[0][0], e[0][1], e[0][2], e[0][3], e[1][0], e[1][1], e[1][2], e[1][3], e[2][0], e[2][1], e[2][2],
                     e[2][3], e[3][0], e[3][1], e[3][2], e[3][3]);
}

// What the scene would make us build, every use of a mesh by a node counted.
struct TSceneCounts {
    uint64_t Nodes = 0;
    uint64_t Depth = 0;
    uint64_t Vertices = 0;
    uint64_t Triangles = 0;
    uint64_t Indices = 0;
};

struct TMeshCounts {
    uint64_t Triangles = 0;
    uint64_t Indices = 0;
    uint64_t Skipped = 0;  // points and lines
    uint64_t Uses = 0;
};

std::string CapText(uint64_t ACount, const char* AWhat, uint64_t ACap, uint64_t ABytes) {
    return std::to_string(ACount) + " " + AWhat + " exceed the cap of " + std::to_string(ACap) + " for " +
           std::to_string(ABytes) + " bytes of input";
}

// One load: the scene the library made and the definition tree built from it.
class TSceneBuilder {
public:
    TSceneBuilder(const aiScene& AScene, const std::string& APath, std::filesystem::path ATextureDirectory,
                  const TQuillonLoadOptions& AOptions, const TAssimpLoadLimits& ALimits, uint64_t ABytes)
        : FScene(AScene),
          FPath(APath),
          FOptions(AOptions),
          FLimits(ALimits),
          FBytes(ABytes),
          FTextures(AScene, std::move(ATextureDirectory), APath, AOptions.TextureLimits) {}

    // Refuses the scene when a count passes its cap: nothing has been built yet.
    void CheckCaps();
    std::unique_ptr<TModelDef> Build();

private:
    void CheckEmbeddedTextures();
    // The mesh's geometry in a definition of its own (vertices de-duplicated), made once and copied for each use.
    TMeshDef* GeometryOf(unsigned AMesh);
    void AddNode(TTransformDef& AParent, const aiNode& ANode);
    std::string UniqueId(std::string AWish);

    const aiScene& FScene;
    const std::string& FPath;
    const TQuillonLoadOptions& FOptions;
    const TAssimpLoadLimits& FLimits;
    uint64_t FBytes;
    TAssimpTextureLoader FTextures;
    std::vector<TMeshCounts> FMeshCounts;
    std::vector<std::unique_ptr<TMeshDef>> FGeometry;
    std::vector<TMaterialDef*> FMaterials;
    std::set<std::string> FIds;
    TModelDef* FModel = nullptr;
};

void TSceneBuilder::CheckCaps() {
    FMeshCounts.resize(FScene.mNumMeshes);
    for (unsigned m = 0; m < FScene.mNumMeshes; ++m) {
        const aiMesh* mesh = FScene.mMeshes[m];
        TMeshCounts& counts = FMeshCounts[m];
        for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
            const unsigned n = mesh->mFaces[f].mNumIndices;
            counts.Indices += n;
            if (n == 3)
                ++counts.Triangles;
            else
                ++counts.Skipped;
        }
    }

    TSceneCounts total;
    if (FScene.mRootNode != nullptr) {
        // Walked with a stack of our own: the depth is what is being checked.
        std::vector<std::pair<const aiNode*, uint64_t>> stack{{FScene.mRootNode, 1}};
        const uint64_t nodeCap = FLimits.Cap(FLimits.FloorNodes, FLimits.NodesPerByte, FBytes);
        while (!stack.empty()) {
            const auto [node, depth] = stack.back();
            stack.pop_back();
            total.Depth = std::max(total.Depth, depth);
            if (depth > FLimits.MaxDepth)
                Fail(FPath, "a node depth of " + std::to_string(depth) + " exceeds the cap of " +
                                std::to_string(FLimits.MaxDepth));
            if (++total.Nodes > nodeCap)
                Fail(FPath, "more nodes than the cap of " + std::to_string(nodeCap) + " for " + std::to_string(FBytes) +
                                " bytes of input");
            for (unsigned i = 0; i < node->mNumMeshes; ++i) {
                const unsigned m = node->mMeshes[i];
                if (m >= FScene.mNumMeshes)
                    Fail(FPath, "a node names mesh " + std::to_string(m) + " of " + std::to_string(FScene.mNumMeshes));
                const aiMesh* mesh = FScene.mMeshes[m];
                ++FMeshCounts[m].Uses;
                total.Vertices += mesh->mNumVertices;
                total.Triangles += FMeshCounts[m].Triangles;
                total.Indices += FMeshCounts[m].Indices;
            }
            for (unsigned c = 0; c < node->mNumChildren; ++c)
                if (node->mChildren[c] != nullptr) stack.emplace_back(node->mChildren[c], depth + 1);
        }
    }
    const uint64_t vertexCap = FLimits.Cap(FLimits.FloorVertices, FLimits.VerticesPerByte, FBytes);
    if (total.Vertices > vertexCap) Fail(FPath, CapText(total.Vertices, "vertices", vertexCap, FBytes));
    const uint64_t triangleCap = FLimits.Cap(FLimits.FloorTriangles, FLimits.TrianglesPerByte, FBytes);
    if (total.Triangles > triangleCap) Fail(FPath, CapText(total.Triangles, "triangles", triangleCap, FBytes));
    const uint64_t indexCap = FLimits.Cap(FLimits.FloorIndices, FLimits.IndicesPerByte, FBytes);
    if (total.Indices > indexCap) Fail(FPath, CapText(total.Indices, "indices", indexCap, FBytes));
    CheckEmbeddedTextures();
}

void TSceneBuilder::CheckEmbeddedTextures() {
    const uint64_t pixelCap = FLimits.Cap(FLimits.FloorTexturePixels, FLimits.TexturePixelsPerByte, FBytes);
    uint64_t pixels = 0;
    for (unsigned t = 0; t < FScene.mNumTextures; ++t) {
        const aiTexture* texture = FScene.mTextures[t];
        uint32_t width = 0, height = 0;
        if (texture == nullptr || !ReadEmbeddedImageSize(*texture, width, height)) continue;  // the codec decides
        const std::string which = "embedded texture " + std::to_string(t) + " of " + std::to_string(width) + " x " +
                                  std::to_string(height) + " pixels";
        if (width > uint32_t(TBitmap::MaxSize) || height > uint32_t(TBitmap::MaxSize))
            Fail(FPath, which + " exceeds the cap of " + std::to_string(TBitmap::MaxSize) + " pixels a side");
        pixels += uint64_t(width) * height;
        if (pixels > pixelCap)
            Fail(FPath, which + " brings the embedded images to " + std::to_string(pixels) +
                            " pixels, beyond the cap of " + std::to_string(pixelCap) + " for " +
                            std::to_string(FBytes) + " bytes of input");
    }
}

std::string TSceneBuilder::UniqueId(std::string AWish) {
    if (AWish.empty()) AWish = "Node";
    std::string id = AWish;
    for (int n = 2; !FIds.insert(id).second; ++n) id = AWish + "_" + std::to_string(n);
    return id;
}

// Texture coordinates and colours are read in place as floats.
static_assert(sizeof(aiVector3D) == 3 * sizeof(float) && sizeof(aiColor4D) == 4 * sizeof(float));

// A cache that gives every mesh it fills the material of the file's mesh.
class TMaterialVertexCache : public TVertexCache {
public:
    explicit TMaterialVertexCache(TMaterialDef* AMaterial) : FMaterial(AMaterial) {}
    TMaterialDef* DoOnCreateDefaultMaterial(TMeshDef*) override { return FMaterial; }

private:
    TMaterialDef* FMaterial;
};

// A copy of AGeometry's buffers, material and sub-meshes, under AId.
std::unique_ptr<TMeshDef> CopyGeometry(const TMeshDef& AGeometry, const std::string& AId) {
    auto copy = std::make_unique<TMeshDef>();
    copy->SetId(AId);
    if (AGeometry.GetVertexSource() != nullptr) copy->SetVertices(AGeometry.GetVertexSource());
    if (AGeometry.GetIndexSource() != nullptr) copy->SetIndices(AGeometry.GetIndexSource());
    copy->SetFaceOrientation(AGeometry.GetFaceOrientation());
    if (AGeometry.GetMaterial() != nullptr) copy->SetMaterial(AGeometry.GetMaterial()->GetMaterial());
    for (int i = 0; i < AGeometry.GetChildCount(); ++i)
        if (const auto* part = dynamic_cast<const TMeshDef*>(AGeometry.GetChild(i)))
            copy->AddChild(CopyGeometry(*part, AId + "_" + std::to_string(i)));
    return copy;
}

bool HasGeometry(const TMeshDef& ADef) {
    return (ADef.GetVertexSource() != nullptr && ADef.GetVertexSource()->GetLength() > 0) || ADef.GetChildCount() > 0;
}

TMeshDef* TSceneBuilder::GeometryOf(unsigned AMesh) {
    if (FGeometry[AMesh] != nullptr) return FGeometry[AMesh].get();
    const aiMesh& mesh = *FScene.mMeshes[AMesh];
    auto def = std::make_unique<TMeshDef>();
    TMaterialVertexCache cache(mesh.mMaterialIndex < FMaterials.size() ? FMaterials[mesh.mMaterialIndex] : nullptr);
    // Sources in bulk, turned by the half turn about X (Y and Z negated).
    const size_t count = mesh.mNumVertices;
    const auto turned = [count](const aiVector3D* AItems) {
        std::vector<TPoint3D> points(count);
        for (size_t v = 0; v < count; ++v) points[v] = {AItems[v].x, -AItems[v].y, -AItems[v].z};
        return points;
    };
    cache.SetPositionSource(turned(mesh.mVertices));
    const bool normals = mesh.HasNormals();
    if (normals) cache.SetNormalSource(turned(mesh.mNormals));
    // Up to the channels a vertex buffer holds; the file's V runs up, ours down.
    int textures = 0;
    while (textures < 4 && mesh.HasTextureCoords(static_cast<unsigned>(textures))) {
        const auto* uvw = reinterpret_cast<const float*>(mesh.mTextureCoords[textures]);
        cache.SetTextureSource(textures, std::span<const float>(uvw, count * 3), true, 3);
        ++textures;
    }
    int colors = 0;
    while (colors < MaxColorSources && mesh.HasVertexColors(static_cast<unsigned>(colors))) {
        const auto* rgba = reinterpret_cast<const float*>(mesh.mColors[colors]);
        cache.SetColorSource(colors, std::span<const float>(rgba, count * 4));
        ++colors;
    }
    cache.FNormalsAvailable = normals;
    cache.FTexCoordsAvailable = textures > 0;

    // Every source of a corner shares the file's one index, so each index resolves to the same vertex every time:
    // the cache sees each index once, in the order the faces first use them, and keeps the index rather than a copy
    // of the vertex. Triangles hold the file's indices until every index is resolved.
    std::vector<TTriangleIndex>& triangles = cache.GetIndices();
    triangles.reserve(FMeshCounts[AMesh].Triangles);
    constexpr uint32_t unseen = UINT32_MAX;  // the cache hands out no vertex past INT32_MAX
    std::vector<uint32_t> resolved(count, unseen);
    std::vector<uint32_t> order;
    order.reserve(std::min<uint64_t>(count, FMeshCounts[AMesh].Indices));
    for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
        const aiFace& face = mesh.mFaces[f];
        if (face.mNumIndices != 3) continue;
        const unsigned i0 = face.mIndices[0], i1 = face.mIndices[1], i2 = face.mIndices[2];
        for (const unsigned index : {i0, i1, i2}) {
            // An index past the vertices goes to the cache too, which refuses it naming the index.
            if (index < count && resolved[index] != unseen) continue;
            if (index < count) resolved[index] = 0;
            order.push_back(index);
        }
        // The file's front faces wind counter-clockwise, ours clockwise.
        triangles.push_back({i0, i2, i1});
    }
    // An indexed mesh has mostly joined its vertices already: room for all of them. A mesh of a vertex per corner
    // mostly repeats them, and the cache's table grows with what it keeps.
    if (order.size() < FMeshCounts[AMesh].Indices) cache.ReserveVertices(order.size());
    TSharedIndexLayout layout;
    layout.Normals = normals;
    layout.TexCoords = textures;
    layout.Colors = colors;
    std::vector<uint32_t> vertices(order.size());
    cache.AddSharedVertices(layout, order, vertices);  // raises for an index past the vertices
    for (size_t k = 0; k < order.size(); ++k) resolved[order[k]] = vertices[k];
    for (TTriangleIndex& triangle : triangles)
        for (uint32_t& index : triangle) index = resolved[index];
    if (FMeshCounts[AMesh].Skipped > 0)
        DebugLog("<WARNING> model \"" + FPath + "\": mesh \"" + mesh.mName.C_Str() +
                 "\": " + std::to_string(FMeshCounts[AMesh].Skipped) + " points and lines skipped");

    // Buffers (split into sub-meshes when the reader-wide switch says so), what the file lacked computed, and the
    // material reference on every mesh made.
    def->SetId(UniqueId(mesh.mName.length > 0 ? mesh.mName.C_Str() : "Mesh" + std::to_string(AMesh)));
    if (!triangles.empty()) TQuillonLoader::LoadDefFromData(def.get(), &cache);
    FGeometry[AMesh] = std::move(def);
    return FGeometry[AMesh].get();
}

void TSceneBuilder::AddNode(TTransformDef& AParent, const aiNode& ANode) {
    auto* node = AParent.AddNewChild<TMeshDef>();
    node->SetId(UniqueId(ANode.mName.C_Str()));
    node->SetTransform(EngineMatrix(ANode.mTransformation));
    for (unsigned i = 0; i < ANode.mNumMeshes; ++i) {
        const unsigned m = ANode.mMeshes[i];
        const aiMesh& mesh = *FScene.mMeshes[m];
        TMeshDef* geometry = GeometryOf(m);
        const std::string name = mesh.mName.length > 0 ? mesh.mName.C_Str() : "Mesh" + std::to_string(m);
        const std::string id = UniqueId(node->GetId() + "_" + name);
        if (--FMeshCounts[m].Uses == 0) {
            // The last use takes the geometry itself.
            std::unique_ptr<TMeshDef> part = std::move(FGeometry[m]);
            part->SetId(id);
            if (HasGeometry(*part)) node->AddChild(std::move(part));
        } else if (HasGeometry(*geometry)) {
            node->AddChild(CopyGeometry(*geometry, id));
        }
    }
    for (unsigned c = 0; c < ANode.mNumChildren; ++c)
        if (ANode.mChildren[c] != nullptr) AddNode(*node, *ANode.mChildren[c]);
}

std::unique_ptr<TModelDef> TSceneBuilder::Build() {
    auto model = std::make_unique<TModelDef>();
    FModel = model.get();
    model->SetBitmapCache(FOptions.BitmapCache);
    model->FFileName = FPath;
    model->SetId("ImportedModel" + std::to_string(++ModelCounter));
    FIds.insert(model->GetId());
    for (unsigned m = 0; m < FScene.mNumMaterials; ++m)
        FMaterials.push_back(
            FScene.mMaterials[m] != nullptr ? BuildMaterialDef(*model, *FScene.mMaterials[m], m, FTextures) : nullptr);
    FGeometry.resize(FScene.mNumMeshes);
    if (FScene.mRootNode != nullptr) AddNode(*model, *FScene.mRootNode);
    return model;
}

// Whether an importer of the file's extension takes the file. When none does, the library would try every importer
// on the file's first bytes, and some of those misread damaged input beyond its end: such a file is refused here.
bool ExtensionImporterTakes(const Assimp::Importer& AImporter, const std::string& AMainName, Assimp::IOSystem* AIO) {
    std::string ext = Lower(std::filesystem::path(AMainName).extension().string());
    if (!ext.empty()) ext.erase(0, 1);
    for (size_t i = 0; i < AImporter.GetImporterCount(); ++i) {
        const aiImporterDesc* info = AImporter.GetImporterInfo(i);
        Assimp::BaseImporter* importer = AImporter.GetImporter(i);
        if (info == nullptr || importer == nullptr || info->mFileExtensions == nullptr) continue;
        std::stringstream extensions(Lower(info->mFileExtensions));
        for (std::string item; extensions >> item;)
            if (item == ext && importer->CanRead(AMainName, AIO, false)) return true;
    }
    return false;
}

// The JSON document of a glTF file: the whole text, or the first chunk of a binary one; empty when there is none.
// A binary file's chunks must lie within its bytes: the library allocates what a chunk header claims before it
// reads.
std::string_view GLTFDocument(std::span<const uint8_t> ABytes, const std::string& AExt, const std::string& APath) {
    const auto word = [&ABytes](size_t AAt) {
        return uint32_t(ABytes[AAt]) | uint32_t(ABytes[AAt + 1]) << 8 | uint32_t(ABytes[AAt + 2]) << 16 |
               uint32_t(ABytes[AAt + 3]) << 24;
    };
    const bool binary = ABytes.size() >= 4 && std::memcmp(ABytes.data(), "glTF", 4) == 0;
    if (binary) {
        if (ABytes.size() < 20 || word(16) != 0x4E4F534A) return {};  // "JSON"; the library refuses it itself
        for (size_t at = 12; at + 8 <= ABytes.size();) {
            const uint64_t length = word(at);
            if (length > ABytes.size() - at - 8)
                Fail(APath, "a chunk of " + std::to_string(length) + " bytes at byte " + std::to_string(at) +
                                " runs past the end of the file's " + std::to_string(ABytes.size()) + " bytes");
            at += 8 + ((length + 3) & ~uint64_t(3));
        }
        return {reinterpret_cast<const char*>(ABytes.data()) + 20, word(12)};
    }
    if (AExt != ".gltf") return {};
    return {reinterpret_cast<const char*>(ABytes.data()), ABytes.size()};
}

// Faults of glTF files that the library's reader does not survive, refused first: chunks past the end (above), and
// a media type without its "/" (of an image, or of a data URI), which makes it follow a null pointer.
void CheckGLTFMediaTypes(std::span<const uint8_t> ABytes, const std::string& AExt, const std::string& APath) {
    const std::string_view text = GLTFDocument(ABytes, AExt, APath);
    if (text.empty()) return;
    TJSONValue document;
    try {
        document = ParseJSONText(text);
    } catch (const EJSONError& AError) {
        // The library reads what is not JSON (bytes that are no UTF-8, say) and then what it should refuse.
        Fail(APath, std::string("the glTF document is no valid JSON - ") + AError.what());
    }
    const std::function<void(const TJSONValue&)> check = [&](const TJSONValue& AValue) {
        if (AValue.IsArray()) {
            for (const TJSONValue& item : AValue.Items()) check(item);
        } else if (AValue.IsObject()) {
            for (const TJSONPair& pair : AValue.Pairs()) {
                if (!pair.Value.IsString()) {
                    check(pair.Value);
                    continue;
                }
                // An image's type, or that of a data URI ("data:<type>;base64,...").
                const std::string& text = pair.Value.AsString();
                std::string type;
                if (pair.Key == "mimeType")
                    type = text;
                else if (const size_t end = text.find_first_of(";,"); pair.Key == "uri" && text.rfind("data:", 0) == 0)
                    type = text.substr(5, end == std::string::npos ? std::string::npos : end - 5);
                else
                    continue;
                if (type.find('/') == std::string::npos)
                    Fail(APath, "the media type \"" + type + "\" is not of the form type/subtype");
            }
        }
    };
    check(document);
}

// The name the library sees for the model: the path (absolute, so that references resolve beside it) with the
// options' extension when the path does not end in it.
std::string MainName(const TQuillonLoadOptions& AOptions) {
    std::string name = AOptions.FileInfo.PathOrUID;
    const std::string ext = AOptions.FileInfo.Ext;
    if (name.empty()) name = "model";
    if (!ext.empty() && Lower(std::filesystem::path(name).extension().string()) != Lower(ext)) name += ext;
    return name;
}

}  // namespace

uint64_t TAssimpLoadLimits::Cap(uint64_t AFloor, uint64_t APerByte, uint64_t ABytes) const {
    const uint64_t relative = APerByte != 0 && ABytes > std::numeric_limits<uint64_t>::max() / APerByte
                                  ? std::numeric_limits<uint64_t>::max()
                                  : APerByte * ABytes;
    return std::max(AFloor, relative);
}

std::unique_ptr<TModelDef> TQuillonLoaderAssimp::LoadModelDefFromStream(TStream& AStream,
                                                                        const TQuillonLoadOptions& AOptions) {
    // Read into one allocation of the size the stream gives (a stream that misstates it only costs growth), a piece
    // at a time.
    constexpr size_t Piece = 1 << 16;
    constexpr int64_t MaxReserve = int64_t(1) << 31;
    std::vector<uint8_t> bytes;
    const int64_t position = AStream.GetPosition(), size = AStream.GetSize();
    if (position >= 0 && size > position) bytes.reserve(size_t(std::min(size - position, MaxReserve)) + Piece);
    for (;;) {
        const size_t at = bytes.size();
        bytes.resize(at + Piece);
        const int64_t got = AStream.Read(bytes.data() + at, int64_t(Piece));
        bytes.resize(at + size_t(std::clamp<int64_t>(got, 0, int64_t(Piece))));
        if (got <= 0) break;
    }
    return LoadModelDefFromMemory(bytes, AOptions, true);
}

std::unique_ptr<TModelDef> TQuillonLoaderAssimp::LoadModelDefFromFile(const TQuillonLoadOptions& AOptions) {
    if (AOptions.FileInfo.OpenFormat != TQuillonFileOpenFormat::fofLocal)
        throw EQuillonLoaderException("TQuillonLoader.LoadModelDefFromFile : open format not supported");
    TFileStream stream(AOptions.FileInfo.PathOrUID, TFileMode::fmOpenRead);
    return LoadModelDefFromStream(stream, AOptions);
}

std::unique_ptr<TModelDef> TQuillonLoaderAssimp::LoadModelDefFromMemory(std::span<const uint8_t> ABytes,
                                                                        const TQuillonLoadOptions& AOptions,
                                                                        bool AOpenOtherFiles) {
    TQuillonLoaderThreadScope current(this, AOptions);
    const std::string path = AOptions.FileInfo.PathOrUID;
    std::filesystem::path directory;
    if (AOpenOtherFiles && !path.empty()) {
        directory = std::filesystem::absolute(std::filesystem::path(path)).parent_path();
        if (directory.empty()) directory = std::filesystem::current_path();
    }
    std::string mainName = MainName(AOptions);
    if (!directory.empty()) mainName = (directory / std::filesystem::path(mainName).filename()).string();

    ForwardLibraryWarnings();
    CurrentModel = &path;
    struct TForget {
        ~TForget() { CurrentModel = nullptr; }
    } forget;
    Assimp::Importer importer;
    auto* io = new TAssimpIOSystem(mainName, ABytes, directory);
    importer.SetIOHandler(io);  // the importer owns it
    importer.SetPropertyBool(AI_CONFIG_IMPORT_NO_SKELETON_MESHES, true);
    CheckGLTFMediaTypes(ABytes, Lower(std::filesystem::path(mainName).extension().string()), path);
    if (!ExtensionImporterTakes(importer, mainName, io))
        Fail(path, "not a file of the kind its extension \"" + std::filesystem::path(mainName).extension().string() +
                       "\" names");
    const aiScene* scene = importer.ReadFile(mainName, PostProcessFlags);
    if (scene == nullptr) {
        std::string why = importer.GetErrorString();
        for (const std::string& refused : io->GetRefused())
            why += " (file \"" + refused + "\" not opened: missing or outside the model's folder)";
        Fail(path, why);
    }
    if ((scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE) != 0) Fail(path, "the file holds an incomplete scene");
    for (const std::string& refused : io->GetRefused())
        DebugLog("<WARNING> model \"" + path + "\": file \"" + refused +
                 "\" not opened: missing or outside the model's folder");

    TSceneBuilder builder(*scene, path, directory, AOptions, FLimits, io->GetBytesRead());
    builder.CheckCaps();
    return builder.Build();
}

unsigned TQuillonLoaderAssimp::GetPostProcessSteps() {
    return PostProcessFlags;
}

std::vector<std::string> TQuillonLoaderAssimp::GetSupportedExtensions() {
    Assimp::Importer importer;
    std::string list;
    importer.GetExtensionList(list);
    std::vector<std::string> extensions;
    std::stringstream items(list);
    for (std::string item; std::getline(items, item, ';');) {
        if (item.rfind("*.", 0) == 0) item.erase(0, 1);
        if (item.size() > 1 && item[0] == '.') extensions.push_back(Lower(item));
    }
    return extensions;
}

void RegisterAssimpModelLoader() {
    static std::once_flag once;
    std::call_once(once, [] {
        const auto reader = std::make_shared<TQuillonLoaderAssimp>();
        for (const std::string& extension : TQuillonLoaderAssimp::GetSupportedExtensions())
            if (extension != ".q3d") TQuillonLoader::RegisterLoader(extension, reader);
    });
}
