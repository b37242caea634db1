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
    // Opens the file at the options' path (local files only) and reads it.
    virtual std::unique_ptr<TModelDef> LoadModelDefFromFile(const TQuillonLoadOptions& AOptions);

    bool GetLoadFromStreamAllowed() const { return FLoadFromStreamAllowed; }

    // --- registry: lower-case extension with its point -> the one reader for it ---
    // Registers AReader (kept for the process) under AExtension; a reader registered before under it is replaced.
    static void RegisterLoader(const std::string& AExtension, std::shared_ptr<TQuillonLoader> AReader);
    static void UnregisterLoader(const std::string& AExtension);
    // Matched without case; null when no reader is registered.
    static TQuillonLoader* GetLoaderByExtension(const std::string& AExtension);
    static std::vector<std::string> GetRegisteredExtensions();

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
