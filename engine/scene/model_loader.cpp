/*
 * Turns a format reader's model definition into a scene model by one of three routes: a given
 * reader, a reader chosen by the options' extension, or a definition the caller already has. The
 * file routes go through ReadFile, which either lets the reader open the path itself or gives it a
 * stream according to the open format. The stream routes call the reader's stream method directly.
 * TakeInto then hands the definition to the package and loads the model from the package's copy,
 * or gives it to the model when there is no package. The routes that take a package ask
 * LoadFromPackage first, so a path the package already holds is not read again. The methods that
 * create a model wrap the ones that fill an existing model in NewModel.
 */
#include "engine/scene/model_loader.h"

#include <utility>

#include "engine/scene/assets_manager.h"
#include "engine/scene/model.h"
#include "lib/formats/model_def.h"

namespace {

// The reader of the options' extension, with a copy of the options naming it.
TQuillonLoader& ChooseReader(TQuillonLoadOptions& AOptions) {
    const std::string extension = TQuillonLoader::GetLoadExtension(AOptions);
    TQuillonLoader* reader = TQuillonLoader::GetLoaderByExtension(extension);
    // Thrown before anything is opened or read; the message names the path, not the extension.
    if (reader == nullptr) throw EQuillonLoaderException("model format not supported: " + AOptions.FileInfo.PathOrUID);
    // Written into the caller's copy of the options, which is passed to the reader next, so the
    // reader sees the extension it was chosen by.
    AOptions.FileInfo.Ext = extension;
    return *reader;
}

std::unique_ptr<TModelDef> ReadFile(TQuillonLoader& AReader, const TQuillonLoadOptions& AOptions) {
    // A reader that cannot read from a stream opens the path itself, so the open format is not
    // looked at for it.
    if (!AReader.GetLoadFromStreamAllowed()) return AReader.LoadModelDefFromFile(AOptions);
    switch (AOptions.FileInfo.OpenFormat) {
        case TQuillonFileOpenFormat::fofLocal: {
            // The stream is closed when this case ends, after the reader has returned.
            TFileStream stream(AOptions.FileInfo.PathOrUID, TFileMode::fmOpenRead);
            return AReader.LoadModelDefFromStream(stream, AOptions);
        }
        case TQuillonFileOpenFormat::fofDownload: {
            // The reader fetches the content itself.
            TMemoryStream stream;
            return AReader.LoadModelDefFromStream(stream, AOptions);
        }
    }
    // Reached only for an open format value that neither case above handles.
    throw EQuillonLoaderException("TQuillonLoader.LoadModelFromFile : open format not supported");
}

// Hands a definition read for AModel to it, or to the package first when there is one.
void TakeInto(TQuillonModel* AModel, std::unique_ptr<TModelDef> ADef, TQuillonAssetsPackage* APackage,
              const std::string& APath) {
    // A reader that returns no definition leaves the model as it was, and no exception is raised.
    if (ADef == nullptr) return;
    if (APackage != nullptr) {
        // The package takes ownership through the moved pointer and returns the pointer it stores;
        // the model is loaded from that, so the package keeps the definition.
        TModelDef* def = APackage->AddModel(APath, std::move(ADef));
        TQuillonModelLoader::LoadExistingModelFromPackage(AModel, APackage, def);
        return;
    }
    // From here on the model's, also when loading fails (it frees the definition then).
    AModel->LoadFromDefinition(ADef.release());
}

// The package's definition of the path, loaded into AModel; false when the package holds none.
bool LoadFromPackage(TQuillonModel* AModel, TQuillonAssetsPackage* APackage, const std::string& APath) {
    // A null package counts as one that holds nothing, so the caller goes on to read the file.
    TModelDef* def = APackage != nullptr ? APackage->FindModel(APath) : nullptr;
    if (def == nullptr) return false;
    TQuillonModelLoader::LoadExistingModelFromPackage(AModel, APackage, def);
    return true;
}

// A new model of AOwner filled by AFill; it goes again when filling fails.
template <typename F>
TQuillonModel* NewModel(TComponent* AOwner, F&& AFill) {
    auto* model = CreateComponent<TQuillonModel>(AOwner);
    try {
        AFill(model);
    } catch (...) {
        // The half-made model is freed and the same exception is rethrown, so a creating method
        // either returns a filled model or throws.
        delete model;
        throw;
    }
    return model;
}

TQuillonLoadOptions ShorthandOptions(const std::string& APath, TAnimationCachingFlags ACaching) {
    // ForPath supplies the other settings, and only the caching flags are taken from the shorthand
    // overloads' arguments.
    TQuillonLoadOptions options = TQuillonLoadOptions::ForPath(APath);
    options.Caching = ACaching;
    return options;
}

}  // namespace

// --- with a given reader ---

TQuillonModel* TQuillonModelLoader::LoadModelFromFile(TQuillonLoader& AReader, TComponent* AOwner,
                                                      const TQuillonLoadOptions& AOptions) {
    return NewModel(AOwner, [&](TQuillonModel* AModel) { LoadExistingModelFromFile(AReader, AModel, AOptions); });
}

void TQuillonModelLoader::LoadExistingModelFromFile(TQuillonLoader& AReader, TQuillonModel* AModel,
                                                    const TQuillonLoadOptions& AOptions) {
    if (AModel == nullptr) return;
    TakeInto(AModel, ReadFile(AReader, AOptions), nullptr, AOptions.FileInfo.PathOrUID);
}

void TQuillonModelLoader::LoadExistingModelFromFile(TQuillonLoader& AReader, TQuillonModel* AModel,
                                                    TQuillonAssetsPackage* APackage, const std::string& AFileName,
                                                    TAnimationCachingFlags ACaching) {
    // The package is checked before any reading, so a path it holds never reaches the reader.
    if (AModel == nullptr || LoadFromPackage(AModel, APackage, AFileName)) return;
    const TQuillonLoadOptions options = ShorthandOptions(AFileName, ACaching);
    TakeInto(AModel, ReadFile(AReader, options), APackage, AFileName);
}

TQuillonModel* TQuillonModelLoader::LoadModelFromStream(TQuillonLoader& AReader, TComponent* AOwner, TStream& AStream,
                                                        const TQuillonLoadOptions& AOptions) {
    return NewModel(AOwner,
                    [&](TQuillonModel* AModel) { LoadExistingModelFromStream(AReader, AModel, AStream, AOptions); });
}

void TQuillonModelLoader::LoadExistingModelFromStream(TQuillonLoader& AReader, TQuillonModel* AModel, TStream& AStream,
                                                      const TQuillonLoadOptions& AOptions) {
    if (AModel == nullptr) return;
    TakeInto(AModel, AReader.LoadModelDefFromStream(AStream, AOptions), nullptr, AOptions.FileInfo.PathOrUID);
}

// --- the reader chosen by extension ---

TQuillonModel* TQuillonModelLoader::LoadUndefinedModelFromFile(TComponent* AOwner, const TQuillonLoadOptions& AOptions,
                                                               TQuillonAssetsPackage* APackage) {
    return NewModel(AOwner, [&](TQuillonModel* AModel) {
        // The package is looked up before a reader is chosen, so a held definition loads even when
        // no reader handles its extension.
        if (LoadFromPackage(AModel, APackage, AOptions.FileInfo.PathOrUID)) return;
        // This is a copy, because ChooseReader writes the extension into it.
        TQuillonLoadOptions options = AOptions;
        TQuillonLoader& reader = ChooseReader(options);
        // The package key is the caller's unchanged path, which is the same key the lookup above
        // used, so a later load of that path finds it.
        TakeInto(AModel, ReadFile(reader, options), APackage, AOptions.FileInfo.PathOrUID);
    });
}

TQuillonModel* TQuillonModelLoader::LoadUndefinedModelFromFile(TComponent* AOwner, TQuillonAssetsPackage* APackage,
                                                               const std::string& APath,
                                                               TAnimationCachingFlags ACaching) {
    return LoadUndefinedModelFromFile(AOwner, ShorthandOptions(APath, ACaching), APackage);
}

void TQuillonModelLoader::LoadUndefinedExistingModelFromFile(TQuillonModel* AModel, const TQuillonLoadOptions& AOptions,
                                                             TQuillonAssetsPackage* APackage) {
    if (AModel == nullptr || LoadFromPackage(AModel, APackage, AOptions.FileInfo.PathOrUID)) return;
    TQuillonLoadOptions options = AOptions;
    // Options made for embedded data name ".q3d": for a file, its own name decides.
    if (TQuillonLoader::GetLoadExtension(options) == ".q3d") options.FileInfo.Ext.clear();
    TQuillonLoader& reader = ChooseReader(options);
    TakeInto(AModel, ReadFile(reader, options), APackage, AOptions.FileInfo.PathOrUID);
}

void TQuillonModelLoader::LoadUndefinedExistingModelFromFile(TQuillonModel* AModel, TQuillonAssetsPackage* APackage,
                                                             const std::string& APath,
                                                             TAnimationCachingFlags ACaching) {
    LoadUndefinedExistingModelFromFile(AModel, ShorthandOptions(APath, ACaching), APackage);
}

TQuillonModel* TQuillonModelLoader::LoadUndefinedModelFromStream(TComponent* AOwner, TStream& AStream,
                                                                 const TQuillonLoadOptions& AOptions,
                                                                 TQuillonAssetsPackage* APackage) {
    return NewModel(AOwner, [&](TQuillonModel* AModel) {
        LoadUndefinedExistingModelFromStream(AModel, AStream, AOptions, APackage);
    });
}

void TQuillonModelLoader::LoadUndefinedExistingModelFromStream(TQuillonModel* AModel, TStream& AStream,
                                                               const TQuillonLoadOptions& AOptions,
                                                               TQuillonAssetsPackage* APackage) {
    if (AModel == nullptr || LoadFromPackage(AModel, APackage, AOptions.FileInfo.PathOrUID)) return;
    TQuillonLoadOptions options = AOptions;
    // Only the options pick the reader here; the open format is not consulted, and the given
    // stream is read as it is.
    TQuillonLoader& reader = ChooseReader(options);
    TakeInto(AModel, reader.LoadModelDefFromStream(AStream, options), APackage, AOptions.FileInfo.PathOrUID);
}

// --- from a definition ---

TQuillonModel* TQuillonModelLoader::LoadModelFromDef(TComponent* AOwner, TModelDef* ADef,
                                                     TAnimationCachingFlags ACaching) {
    // Returns before any model is created, so a null definition costs no component.
    if (ADef == nullptr) return nullptr;
    return NewModel(AOwner, [&](TQuillonModel* AModel) { LoadExistingModelFromDef(AModel, ADef, ACaching); });
}

TQuillonModel* TQuillonModelLoader::LoadModelFromDef(TComponent* AOwner, TModelDef* ADef,
                                                     const TQuillonLoadOptions& AOptions) {
    return LoadModelFromDef(AOwner, ADef, AOptions.Caching);
}

void TQuillonModelLoader::LoadExistingModelFromDef(TQuillonModel* AModel, TModelDef* ADef, TAnimationCachingFlags) {
    if (AModel == nullptr || ADef == nullptr) return;
    // The model takes the definition over unless the definition is stand-alone, in which case the
    // caller keeps it.
    AModel->LoadFromDefinition(ADef);
}

void TQuillonModelLoader::LoadExistingModelFromDef(TQuillonModel* AModel, TModelDef* ADef,
                                                   const TQuillonLoadOptions& AOptions) {
    LoadExistingModelFromDef(AModel, ADef, AOptions.Caching);
}

void TQuillonModelLoader::LoadExistingModelFromPackage(TQuillonModel* AModel, TQuillonAssetsPackage* APackage,
                                                       TModelDef* ADef) {
    if (AModel == nullptr || ADef == nullptr) return;
    // Passing the package tells the model that the package keeps this definition, so the model
    // does not free it.
    AModel->LoadDefinition(ADef, APackage);
}
