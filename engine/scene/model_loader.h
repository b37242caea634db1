// The loader operations that make or fill a model control. The readers (lib/formats) know nothing of the scene;
// these take a reader's definition into a model.
#pragma once

#include <memory>
#include <string>

#include "lib/formats/q3d/loader.h"

class TComponent;
class TModelDef;
class TQuillonAssetsPackage;
class TQuillonModel;

class TQuillonModelLoader {
public:
    // --- with a given reader ---
    // Opens the file of the options' path read-only (fofLocal) or hands the reader an empty stream (fofDownload;
    // it fetches the content); a reader that takes no stream opens the file itself. Any other open format raises
    // "TQuillonLoader.LoadModelFromFile : open format not supported".
    static TQuillonModel* LoadModelFromFile(TQuillonLoader& AReader, TComponent* AOwner,
                                            const TQuillonLoadOptions& AOptions);
    static void LoadExistingModelFromFile(TQuillonLoader& AReader, TQuillonModel* AModel,
                                          const TQuillonLoadOptions& AOptions);
    static void LoadExistingModelFromFile(TQuillonLoader& AReader, TQuillonModel* AModel,
                                          TQuillonAssetsPackage* APackage, const std::string& AFileName,
                                          TAnimationCachingFlags ACaching);
    static TQuillonModel* LoadModelFromStream(TQuillonLoader& AReader, TComponent* AOwner, TStream& AStream,
                                              const TQuillonLoadOptions& AOptions);
    static void LoadExistingModelFromStream(TQuillonLoader& AReader, TQuillonModel* AModel, TStream& AStream,
                                            const TQuillonLoadOptions& AOptions);

    // --- the reader chosen by extension ("undefined") ---
    // A package holding a definition under the path serves it (the reader is not asked); a definition read for a
    // package is handed to it. No reader raises EQuillonLoaderException "model format not supported: %s" (path).
    static TQuillonModel* LoadUndefinedModelFromFile(TComponent* AOwner, const TQuillonLoadOptions& AOptions,
                                                     TQuillonAssetsPackage* APackage = nullptr);
    static TQuillonModel* LoadUndefinedModelFromFile(TComponent* AOwner, TQuillonAssetsPackage* APackage,
                                                     const std::string& APath, TAnimationCachingFlags ACaching);
    // An Ext of ".q3d" in the options is dropped first, so that the path decides.
    static void LoadUndefinedExistingModelFromFile(TQuillonModel* AModel, const TQuillonLoadOptions& AOptions,
                                                   TQuillonAssetsPackage* APackage = nullptr);
    static void LoadUndefinedExistingModelFromFile(TQuillonModel* AModel, TQuillonAssetsPackage* APackage,
                                                   const std::string& APath, TAnimationCachingFlags ACaching);
    static TQuillonModel* LoadUndefinedModelFromStream(TComponent* AOwner, TStream& AStream,
                                                       const TQuillonLoadOptions& AOptions,
                                                       TQuillonAssetsPackage* APackage = nullptr);
    static void LoadUndefinedExistingModelFromStream(TQuillonModel* AModel, TStream& AStream,
                                                     const TQuillonLoadOptions& AOptions,
                                                     TQuillonAssetsPackage* APackage = nullptr);

    // --- from a definition ---
    // Nothing (null) for a null definition. The model takes the definition over unless it is stand-alone
    // (FIsStandalone: its caller keeps it) or a package's. Animation caching is not done by this engine yet.
    static TQuillonModel* LoadModelFromDef(TComponent* AOwner, TModelDef* ADef, TAnimationCachingFlags ACaching = 0);
    static TQuillonModel* LoadModelFromDef(TComponent* AOwner, TModelDef* ADef, const TQuillonLoadOptions& AOptions);
    static void LoadExistingModelFromDef(TQuillonModel* AModel, TModelDef* ADef, TAnimationCachingFlags ACaching = 0);
    static void LoadExistingModelFromDef(TQuillonModel* AModel, TModelDef* ADef, const TQuillonLoadOptions& AOptions);
    // A definition that APackage holds (and keeps: the model never frees it).
    static void LoadExistingModelFromPackage(TQuillonModel* AModel, TQuillonAssetsPackage* APackage, TModelDef* ADef);
};
