#include "lib/formats/q3d/loader.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <mutex>

#include "lib/formats/model_def.h"
#include "lib/formats/q3d/q3d_loader.h"

namespace {

std::string Lower(std::string AText) {
    std::transform(AText.begin(), AText.end(), AText.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return AText;
}

struct TRegistry {
    std::mutex Lock;
    std::map<std::string, std::shared_ptr<TQuillonLoader>> Readers;
};

// Created on first use with the engine's own reader in it: a call from here keeps that reader in every program
// that links the registry, however the linker treats unused objects.
TRegistry& Registry() {
    static TRegistry* registry = [] {
        auto* r = new TRegistry();
        r->Readers[".q3d"] = std::make_shared<TQuillonLoaderQ3D>();
        return r;
    }();
    return *registry;
}

thread_local TQuillonLoaderThreadInfo CurrentThreadInfo;

}  // namespace

TQuillonLoadOptions TQuillonLoadOptions::ForPath(const std::string& APath) {
    TQuillonLoadOptions options;
    options.FileInfo.PathOrUID = APath;
    options.FileInfo.Ext = std::filesystem::path(APath).extension().string();
    return options;
}

TQuillonLoader::TQuillonLoader() = default;

TQuillonLoader::~TQuillonLoader() = default;

std::unique_ptr<TModelDef> TQuillonLoader::LoadModelDefFromFile(const TQuillonLoadOptions& AOptions) {
    if (AOptions.FileInfo.OpenFormat != TQuillonFileOpenFormat::fofLocal)
        throw EQuillonLoaderException("TQuillonLoader.LoadModelDefFromFile : open format not supported");
    TFileStream stream(AOptions.FileInfo.PathOrUID, TFileMode::fmOpenRead);
    return LoadModelDefFromStream(stream, AOptions);
}

void TQuillonLoader::RegisterLoader(const std::string& AExtension, std::shared_ptr<TQuillonLoader> AReader) {
    TRegistry& registry = Registry();
    std::lock_guard lock(registry.Lock);
    registry.Readers[Lower(AExtension)] = std::move(AReader);
}

void TQuillonLoader::UnregisterLoader(const std::string& AExtension) {
    TRegistry& registry = Registry();
    std::lock_guard lock(registry.Lock);
    registry.Readers.erase(Lower(AExtension));
}

TQuillonLoader* TQuillonLoader::GetLoaderByExtension(const std::string& AExtension) {
    TRegistry& registry = Registry();
    std::lock_guard lock(registry.Lock);
    const auto it = registry.Readers.find(Lower(AExtension));
    return it == registry.Readers.end() ? nullptr : it->second.get();
}

std::vector<std::string> TQuillonLoader::GetRegisteredExtensions() {
    TRegistry& registry = Registry();
    std::lock_guard lock(registry.Lock);
    std::vector<std::string> extensions;
    for (const auto& [extension, reader] : registry.Readers) extensions.push_back(extension);
    return extensions;
}

void TQuillonLoader::SetCurrentThreadLoader(TQuillonLoader* AReader, const TQuillonLoadOptions& AOptions) {
    CurrentThreadInfo.Loader = AReader;
    CurrentThreadInfo.Options = AOptions;
}

void TQuillonLoader::UnsetCurrentThreadLoader() {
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
    CurrentThreadInfo = std::move(FPrevious);
}
