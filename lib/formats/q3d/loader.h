// The base of all model readers and the registry that picks one by file extension, with the options a load takes
// and the per-thread record of which reader is at work.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/exceptions.h"
#include "framework/stream.h"
#include "lib/formats/vertex_format.h"

class TAnimationDef;
class TBitmap;
class TMeshDef;
class TModelDef;
class TQuillonBitmapCache;

// Selection faults of the registry and the readers' own refusals.
class EQuillonLoaderException : public Exception {
public:
    using Exception::Exception;
};

enum class TQuillonFileOpenFormat : uint8_t { fofLocal, fofDownload };

struct TQuillonFileInfo {
    std::string PathOrUID;
    bool StrictFilename = false;
    std::string Ext;  // with its leading point; empty: the path's
    TQuillonFileOpenFormat OpenFormat = TQuillonFileOpenFormat::fofLocal;
};

enum TAnimationCachingFlag : uint8_t { AllAttributes = 1u << 0, Compressed = 1u << 1, VertexPosition = 1u << 2 };
using TAnimationCachingFlags = uint8_t;

struct TQuillonTextureLimits {
    int Width = 0;  // 0: no limit
    int Height = 0;
};

struct TQuillonLoadOptions {
    TQuillonFileInfo FileInfo;
    bool ImportLights = true;
    bool ImportCameras = true;
    bool ImportAnimations = true;
    std::vector<std::string> AdditionalAnimations;
    TAnimationCachingFlags Caching = 0;
    std::function<void(const std::string& AStatus)> OnStatus;
    std::string ExtractDirectory;
    TQuillonBitmapCache* BitmapCache = nullptr;  // not owned
    TQuillonTextureLimits TextureLimits;

    // Options for a file path.
    static TQuillonLoadOptions ForPath(const std::string& APath);
};

class TQuillonLoader;

// Which reader works on this thread, with a copy of its options.
struct TQuillonLoaderThreadInfo {
    TQuillonLoader* Loader = nullptr;
    TQuillonLoadOptions Options;
};

class TQuillonLoader {
public:
    TQuillonLoader();
    virtual ~TQuillonLoader();
    TQuillonLoader(const TQuillonLoader&) = delete;
    TQuillonLoader& operator=(const TQuillonLoader&) = delete;

    // Reads a model definition from the stream's position on.
    virtual std::unique_ptr<TModelDef> LoadModelDefFromStream(TStream& AStream,
                                                              const TQuillonLoadOptions& AOptions) = 0;
    // Opens the file at the options' path read-only and reads it; a download gets an empty stream (the reader
    // fetches the content itself).
    virtual std::unique_ptr<TModelDef> LoadModelDefFromFile(const TQuillonLoadOptions& AOptions);
    // This base reads no animations: it raises EQuillonLoaderException.
    virtual std::unique_ptr<TAnimationDef> LoadAnimationDefFromStream(TModelDef* AModel, TStream& AStream,
                                                                      const std::string& AFileName);
    // Opens the file read-only and reads it with LoadAnimationDefFromStream.
    virtual std::unique_ptr<TAnimationDef> LoadAnimationDefFromFile(TModelDef* AModel, const std::string& AFileName);

    bool GetLoadFromStreamAllowed() const { return FLoadFromStreamAllowed; }

    // --- registry: lower-case extension with its point -> the one reader for it ---
    // Registers AReader (kept for the process) under AExtension; a reader registered before under it is replaced.
    static void RegisterLoader(const std::string& AExtension, std::shared_ptr<TQuillonLoader> AReader);
    static void UnregisterLoader(const std::string& AExtension);
    // Matched without case; null when no reader is registered.
    static TQuillonLoader* GetLoaderByExtension(const std::string& AExtension);
    static std::vector<std::string> GetRegisteredExtensions();

    // --- reader chosen by extension ---
    // The extension a load goes by, lower-cased with its point: the options' Ext, else the file name's own (a dot
    // in a folder name is no extension; none gives "").
    static std::string GetLoadExtension(const TQuillonLoadOptions& AOptions);
    // The reader for the load's extension gets a copy of the options with Ext set. Without one:
    // EQuillonLoaderException "model format not supported: <path>" for files, and the longer text naming the
    // extension for streams.
    static std::unique_ptr<TModelDef> LoadUndefinedModelDefFromFile(const TQuillonLoadOptions& AOptions);
    static std::unique_ptr<TModelDef> LoadUndefinedModelDefFromFile(const std::string& APath);
    static std::unique_ptr<TModelDef> LoadUndefinedModelDefFromStream(TStream& AStream,
                                                                      const TQuillonLoadOptions& AOptions);
    static std::unique_ptr<TAnimationDef> LoadUndefinedAnimationDefFromFile(TModelDef* AModel,
                                                                            const std::string& AFileName);
    static std::unique_ptr<TAnimationDef> LoadUndefinedAnimationDefFromStream(TModelDef* AModel, TStream& AStream,
                                                                              const std::string& AFileName);

    // --- geometry a reader collected in a vertex cache ---
    // The cache's own lists, by its index kind (points or triangles); triangles over its shared-index vertices when
    // it holds those and no records.
    static void LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache);
    // All vertices and triangles into ADef, or, with mesh splitting on and more than floor(M / 3) triangles,
    // into child meshes "<id>_<k>" of floor(M / 3) triangles each that hold just the vertices they use. Then
    // AutoCalculateVertexData for every mesh filled (a reader need not call it again). Nothing without definition,
    // cache or vertices; an index past the vertices raises EQuillonLoaderException and adds nothing.
    static void LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache, std::vector<TVertexData>& AVertices,
                                std::vector<TTriangleIndex>& AIndices);
    // Points: every vertex, and the point indices as they are (never split).
    static void LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache, std::vector<TVertexData>& AVertices,
                                std::vector<uint32_t>& APointIndices);
    // What the source lacked, for ADef's own vertices: smooth normals unless the cache's FNormalsAvailable; a
    // spherical TexCoord0, in a channel added for it, unless FTexCoordsAvailable or the vertices carry
    // coordinates; then tangents and binormals unless FTangentsAvailable, so that they come from those
    // coordinates.
    static void AutoCalculateVertexData(TMeshDef* ADef, TVertexCache* ACache);

    // Reader-wide mesh splitting: off, and a maximum of 0 vertices, until set. A maximum below 3 splits nothing.
    static void SetMeshSplitting(bool AEnabled, int AMaxVertices);
    static bool GetMeshSplitting();
    static int GetMeshSplittingMax();

    // --- texture limits ---
    // Fits the bitmap into the limits keeping its aspect: the side over its limit by the larger ratio gets the
    // limit, the other side size x limit / that side's size, rounded down, at least 1. A limit of 0 leaves its
    // side free. True when the bitmap was resized.
    static bool LimitTextureSize(TBitmap& ABitmap, const TQuillonTextureLimits& ALimits);
    // Loads the image, limits it and, when it changed, replaces the file by way of a temporary file beside it, so
    // that a failed write keeps the old file. True when the file was rewritten. A type that must change but has
    // no encoder (only PNG, JPEG and registered stream savers have one) raises EInvalidImage.
    static bool LimitTextureSize(const std::string& AFileName, const TQuillonTextureLimits& ALimits);
    // The file form for each "*.jpg", "*.jpeg" and "*.png" of the directory (any case).
    static void LimitTextureSizes(const std::string& ADirectory, const TQuillonTextureLimits& ALimits);

    // --- per-thread loading state ---
    static void SetCurrentThreadLoader(TQuillonLoader* AReader, const TQuillonLoadOptions& AOptions);
    static void UnsetCurrentThreadLoader();
    // This thread's record; its Loader is null while no reader works on it.
    static const TQuillonLoaderThreadInfo& GetCurrentLoaderThreadInfo();

protected:
    bool FLoadFromStreamAllowed = true;
};

// Marks a reader as this thread's current one for a scope, also when the scope ends by an exception; the record
// of an enclosing load comes back afterwards.
class TQuillonLoaderThreadScope {
public:
    TQuillonLoaderThreadScope(TQuillonLoader* AReader, const TQuillonLoadOptions& AOptions);
    ~TQuillonLoaderThreadScope();
    TQuillonLoaderThreadScope(const TQuillonLoaderThreadScope&) = delete;
    TQuillonLoaderThreadScope& operator=(const TQuillonLoaderThreadScope&) = delete;

private:
    TQuillonLoaderThreadInfo FPrevious;
};
