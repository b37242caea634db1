// Models in the common interchange formats (glTF/GLB, OBJ, FBX, DAE, PLY, STL, 3DS ...) read with the importer
// library and turned into a model definition tree: a mesh definition per node with the node's transform, a child per
// mesh of the node, material definitions with their textures. The files' Y-up space becomes the engine's Y-down one by
// a half turn about X (no mirroring).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lib/formats/q3d/loader.h"

// Upper bounds of what a load may build, relative to the bytes of the model and every file it references, with a
// floor so that small files are not held to a few items. A count past its cap refuses the file before anything is
// built from it.
struct TAssimpLoadLimits {
    uint64_t FloorVertices = uint64_t(1) << 20;
    uint64_t VerticesPerByte = 4;  // vertices and triangles count once for every node that uses their mesh
    uint64_t FloorTriangles = uint64_t(1) << 20;
    uint64_t TrianglesPerByte = 4;
    uint64_t FloorIndices = uint64_t(3) << 20;
    uint64_t IndicesPerByte = 12;
    uint64_t FloorNodes = 4096;
    uint64_t NodesPerByte = 1;
    uint64_t MaxDepth = 256;  // node nesting, whatever the size: the tree is walked and freed recursively
    uint64_t FloorTexturePixels = uint64_t(1) << 24;  // embedded images together
    uint64_t TexturePixelsPerByte = 256;

    uint64_t Cap(uint64_t AFloor, uint64_t APerByte, uint64_t ABytes) const;
};

class TQuillonLoaderAssimp : public TQuillonLoader {
public:
    // Reads the rest of the stream as the model; files it references are looked up beside the options' path.
    std::unique_ptr<TModelDef> LoadModelDefFromStream(TStream& AStream, const TQuillonLoadOptions& AOptions) override;
    // Opens the options' path read-only.
    std::unique_ptr<TModelDef> LoadModelDefFromFile(const TQuillonLoadOptions& AOptions) override;
    // The model in ABytes, of the options' extension. With AOpenOtherFiles false no file is opened at all (a model
    // whose parts lie in other files then fails to load).
    std::unique_ptr<TModelDef> LoadModelDefFromMemory(std::span<const uint8_t> ABytes,
                                                      const TQuillonLoadOptions& AOptions, bool AOpenOtherFiles = true);

    const TAssimpLoadLimits& GetLimits() const { return FLimits; }
    void SetLimits(const TAssimpLoadLimits& ALimits) { FLimits = ALimits; }

    // Every extension the library reads, lower-case with its point.
    static std::vector<std::string> GetSupportedExtensions();
    // The library's post-processing steps every load asks for (what a comparison with the library alone must use).
    static unsigned GetPostProcessSteps();

private:
    TAssimpLoadLimits FLimits;
};

// Registers one shared reader under every extension the library reads, except the engine's own ".q3d". Programs call
// it at start (a static initialiser could be dropped by a static link); calling it again does nothing.
void RegisterAssimpModelLoader();
