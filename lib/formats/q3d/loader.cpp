/*
 * Keeps a process-wide table of model readers, keyed by lower-cased extension, and routes loads to
 * them. GetLoadExtension normalises the options' extension and GetLoaderByExtension looks it up
 * under the registry's mutex. The LoadUndefined methods then hand the chosen reader a copy of the
 * options with that extension filled in. A local file is opened read-only as a stream unless the
 * reader opts out of streams and reads the file itself. A thread-local record names the reader and
 * options of the load running on each thread, and TQuillonLoaderThreadScope saves and restores
 * that record around a load.
 */
#include "lib/formats/q3d/loader.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <mutex>

#include "lib/formats/animation_def.h"
#include "lib/formats/model_def.h"
#include "lib/formats/q3d/q3d_loader.h"

namespace {

// The unsigned char parameter keeps std::tolower defined for bytes above 127.
std::string Lower(std::string AText) {
    std::transform(AText.begin(), AText.end(), AText.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return AText;
}

// The mutex guards every access to Readers. The map holds shared ownership, so a registered reader
// lives as long as its entry.
struct TRegistry {
    std::mutex Lock;
    // An ordered map, so GetRegisteredExtensions lists extensions sorted.
    std::map<std::string, std::shared_ptr<TQuillonLoader>> Readers;
};

// Created on first use with the engine's own reader in it: a call from here keeps that reader in every program
// that links the registry, however the linker treats unused objects.
TRegistry& Registry() {
    // Allocated once and never deleted, so lookups made from other static destructors still find
    // it; the initialisation of a function-local static is thread-safe.
    static TRegistry* registry = [] {
        auto* r = new TRegistry();
        // Present before any RegisterLoader call; registering ".q3d" again replaces it.
        r->Readers[".q3d"] = std::make_shared<TQuillonLoaderQ3D>();
        return r;
    }();
    return *registry;
}

// Each thread has its own record, starting with a null Loader.
thread_local TQuillonLoaderThreadInfo CurrentThreadInfo;

}  // namespace

TQuillonLoadOptions TQuillonLoadOptions::ForPath(const std::string& APath) {
    TQuillonLoadOptions options;
    options.FileInfo.PathOrUID = APath;
    // extension() keeps the leading point: "models/ship.Q3D" gives ".Q3D", and GetLoadExtension
    // folds the case later.
    options.FileInfo.Ext = std::filesystem::path(APath).extension().string();
    return options;
}

TQuillonLoader::TQuillonLoader() = default;

TQuillonLoader::~TQuillonLoader() = default;

std::unique_ptr<TModelDef> TQuillonLoader::LoadModelDefFromFile(const TQuillonLoadOptions& AOptions) {
    switch (AOptions.FileInfo.OpenFormat) {
        case TQuillonFileOpenFormat::fofLocal: {
            // Read-only: a model file without write permission loads as well.
            TFileStream stream(AOptions.FileInfo.PathOrUID, TFileMode::fmOpenRead);
            return LoadModelDefFromStream(stream, AOptions);
        }
        case TQuillonFileOpenFormat::fofDownload: {
            TMemoryStream stream;
            return LoadModelDefFromStream(stream, AOptions);
        }
    }
    // Reached only for an OpenFormat value outside the enum's two members.
    throw EQuillonLoaderException("TQuillonLoader.LoadModelDefFromFile : open format not supported");
}

std::unique_ptr<TAnimationDef> TQuillonLoader::LoadAnimationDefFromStream(TModelDef*, TStream&,
                                                                          const std::string& AFileName) {
    throw EQuillonLoaderException("animation format not supported: " + AFileName);
}

std::unique_ptr<TAnimationDef> TQuillonLoader::LoadAnimationDefFromFile(TModelDef* AModel,
                                                                        const std::string& AFileName) {
    TFileStream stream(AFileName, TFileMode::fmOpenRead);
    return LoadAnimationDefFromStream(AModel, stream, AFileName);
}

std::string TQuillonLoader::GetLoadExtension(const TQuillonLoadOptions& AOptions) {
    std::string extension = AOptions.FileInfo.Ext;
    // A non-empty Ext wins over the path. With Ext "" and path "a/b.OBJ", the result is ".OBJ",
    // then ".obj".
    if (extension.empty()) extension = std::filesystem::path(AOptions.FileInfo.PathOrUID).extension().string();
    // std::filesystem returns "." for a name ending in a dot, such as "ship.", and this counts as
    // no extension.
    if (extension == ".") return "";
    // An Ext given without its point, such as "Q3D", becomes ".Q3D" and then ".q3d".
    if (!extension.empty() && extension.front() != '.') extension.insert(extension.begin(), '.');
    return Lower(extension);
}

namespace {

TQuillonLoadOptions WithExtension(const TQuillonLoadOptions& AOptions, const std::string& AExtension) {
    TQuillonLoadOptions options = AOptions;
    options.FileInfo.Ext = AExtension;
    return options;
}

std::string StreamFormatMessage(const std::string& APath, const std::string& AExtension) {
    return "model format not supported: " + APath + " - check if unit is included \"Quillon" + AExtension + ".Loader";
}

std::string ExtensionOfName(const std::string& AFileName) {
    // Runs a bare file name through the same normalisation as a load's options.
    return TQuillonLoader::GetLoadExtension(TQuillonLoadOptions::ForPath(AFileName));
}

}  // namespace

std::unique_ptr<TModelDef> TQuillonLoader::LoadUndefinedModelDefFromFile(const TQuillonLoadOptions& AOptions) {
    const std::string extension = GetLoadExtension(AOptions);
    TQuillonLoader* reader = GetLoaderByExtension(extension);
    if (!reader) throw EQuillonLoaderException("model format not supported: " + AOptions.FileInfo.PathOrUID);
    // The reader receives the normalised extension, so its options carry the same key that chose
    // it.
    const TQuillonLoadOptions options = WithExtension(AOptions, extension);
    switch (options.FileInfo.OpenFormat) {
        case TQuillonFileOpenFormat::fofLocal:
            // A reader that opens files itself is asked for the file, the others get it read-only as a stream.
            if (!reader->GetLoadFromStreamAllowed()) return reader->LoadModelDefFromFile(options);
            {
                TFileStream stream(options.FileInfo.PathOrUID, TFileMode::fmOpenRead);
                return reader->LoadModelDefFromStream(stream, options);
            }
        case TQuillonFileOpenFormat::fofDownload: {
            // Nothing is written into the stream here, so the reader starts from an empty one.
            TMemoryStream stream;
            return reader->LoadModelDefFromStream(stream, options);
        }
    }
    throw EQuillonLoaderException("TQuillonLoader.LoadUndefinedModelDefFromFile : open format not supported");
}

std::unique_ptr<TModelDef> TQuillonLoader::LoadUndefinedModelDefFromFile(const std::string& APath) {
    return LoadUndefinedModelDefFromFile(TQuillonLoadOptions::ForPath(APath));
}

std::unique_ptr<TModelDef> TQuillonLoader::LoadUndefinedModelDefFromStream(TStream& AStream,
                                                                           const TQuillonLoadOptions& AOptions) {
    const std::string extension = GetLoadExtension(AOptions);
    TQuillonLoader* reader = GetLoaderByExtension(extension);
    if (!reader) throw EQuillonLoaderException(StreamFormatMessage(AOptions.FileInfo.PathOrUID, extension));
    return reader->LoadModelDefFromStream(AStream, WithExtension(AOptions, extension));
}

std::unique_ptr<TAnimationDef> TQuillonLoader::LoadUndefinedAnimationDefFromFile(TModelDef* AModel,
                                                                                 const std::string& AFileName) {
    TQuillonLoader* reader = GetLoaderByExtension(ExtensionOfName(AFileName));
    if (!reader) throw EQuillonLoaderException("model format not supported: " + AFileName);
    return reader->LoadAnimationDefFromFile(AModel, AFileName);
}

std::unique_ptr<TAnimationDef> TQuillonLoader::LoadUndefinedAnimationDefFromStream(TModelDef* AModel, TStream& AStream,
                                                                                   const std::string& AFileName) {
    const std::string extension = ExtensionOfName(AFileName);
    TQuillonLoader* reader = GetLoaderByExtension(extension);
    if (!reader) throw EQuillonLoaderException(StreamFormatMessage(AFileName, extension));
    return reader->LoadAnimationDefFromStream(AModel, AStream, AFileName);
}

// Only the case is folded and no point is added. GetLoadExtension always yields a leading point or
// "", so a key such as "q3d" is never chosen by the LoadUndefined methods.
void TQuillonLoader::RegisterLoader(const std::string& AExtension, std::shared_ptr<TQuillonLoader> AReader) {
    TRegistry& registry = Registry();
    std::lock_guard lock(registry.Lock);
    // A replaced reader loses the registry's reference; a pointer handed out earlier for it stays
    // valid only while something else owns that reader.
    registry.Readers[Lower(AExtension)] = std::move(AReader);
}

void TQuillonLoader::UnregisterLoader(const std::string& AExtension) {
    TRegistry& registry = Registry();
    std::lock_guard lock(registry.Lock);
    // Erasing an extension that is not registered changes nothing.
    registry.Readers.erase(Lower(AExtension));
}

TQuillonLoader* TQuillonLoader::GetLoaderByExtension(const std::string& AExtension) {
    TRegistry& registry = Registry();
    std::lock_guard lock(registry.Lock);
    const auto it = registry.Readers.find(Lower(AExtension));
    // The raw pointer outlives the lock; the registry keeps the ownership.
    return it == registry.Readers.end() ? nullptr : it->second.get();
}

std::vector<std::string> TQuillonLoader::GetRegisteredExtensions() {
    TRegistry& registry = Registry();
    std::lock_guard lock(registry.Lock);
    std::vector<std::string> extensions;
    // Keys come back lower-cased, in sorted map order.
    for (const auto& [extension, reader] : registry.Readers) extensions.push_back(extension);
    return extensions;
}

void TQuillonLoader::SetCurrentThreadLoader(TQuillonLoader* AReader, const TQuillonLoadOptions& AOptions) {
    // The options are copied, so the record does not depend on the caller's object.
    CurrentThreadInfo.Loader = AReader;
    CurrentThreadInfo.Options = AOptions;
}

void TQuillonLoader::UnsetCurrentThreadLoader() {
    // Only the Loader is cleared; the last Options stay in the record.
    CurrentThreadInfo.Loader = nullptr;
}

const TQuillonLoaderThreadInfo& TQuillonLoader::GetCurrentLoaderThreadInfo() {
    return CurrentThreadInfo;
}

TQuillonLoaderThreadScope::TQuillonLoaderThreadScope(TQuillonLoader* AReader, const TQuillonLoadOptions& AOptions)
    : FPrevious(CurrentThreadInfo) {
    TQuillonLoader::SetCurrentThreadLoader(AReader, AOptions);
}

TQuillonLoaderThreadScope::~TQuillonLoaderThreadScope() {
    // Runs during exception unwinding as well, restoring the outer load's reader and options.
    CurrentThreadInfo = std::move(FPrevious);
}
