// Models of about a million triangles (a 708 x 708 grid with normals and texture coordinates: 501,264 vertices,
// 999,698 triangles) as OBJ text and as glTF with a binary buffer, loaded through the engine against the import
// library alone:
//  - the engine: the file read by the common-format reader into a model definition (vertices de-duplicated in the
//    vertex cache), a model control built from it, every mesh's geometry on the GPU and the GPU finished;
//  - the baseline: the library's import of the same file with the same post-processing steps, nothing else.
// The reported time is the engine's; "ratio_to_import" divides it by the library's.
#include <assimp/scene.h>
#include <benchmark/benchmark.h>
#include <assimp/Importer.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/context/opengl_registration.h"
#include "engine/scene/model.h"
#include "engine/scene/model_loader.h"
#include "framework/application.h"
#include "framework/gl/gl_context.h"
#include "lib/formats/assimp/assimp_loader.h"

namespace {

namespace fs = std::filesystem;

constexpr int GridSide = 708;

struct TGridVertex {
    float Position[3];
    float Normal[3];
    float UV[2];
};

TGridVertex GridVertex(int X, int Y) {
    TGridVertex v{};
    v.Position[0] = X * 0.1f;
    v.Position[1] = std::sin(X * 0.05f) * std::cos(Y * 0.07f);
    v.Position[2] = Y * 0.1f;
    v.Normal[1] = 1;
    v.UV[0] = float(X) / GridSide;
    v.UV[1] = float(Y) / GridSide;
    return v;
}

template <typename F>
void ForEachTriangle(F&& AVisit) {
    for (int y = 0; y + 1 < GridSide; ++y)
        for (int x = 0; x + 1 < GridSide; ++x) {
            const uint32_t a = uint32_t(y * GridSide + x), b = a + 1, c = a + GridSide, d = c + 1;
            AVisit(a, d, b);
            AVisit(a, c, d);
        }
}

void WriteObj(const fs::path& APath) {
    std::FILE* file = std::fopen(APath.c_str(), "w");
    for (int y = 0; y < GridSide; ++y)
        for (int x = 0; x < GridSide; ++x) {
            const TGridVertex v = GridVertex(x, y);
            std::fprintf(file, "v %.5f %.5f %.5f\nvt %.6f %.6f\nvn 0 1 0\n", v.Position[0], v.Position[1],
                         v.Position[2], v.UV[0], v.UV[1]);
        }
    ForEachTriangle([&](uint32_t A, uint32_t B, uint32_t C) {
        std::fprintf(file, "f %u/%u/%u %u/%u/%u %u/%u/%u\n", A + 1, A + 1, A + 1, B + 1, B + 1, B + 1, C + 1, C + 1,
                     C + 1);
    });
    std::fclose(file);
}

void WriteGltf(const fs::path& APath) {
    std::vector<TGridVertex> vertices;
    vertices.reserve(size_t(GridSide) * GridSide);
    for (int y = 0; y < GridSide; ++y)
        for (int x = 0; x < GridSide; ++x) vertices.push_back(GridVertex(x, y));
    std::vector<uint32_t> indices;
    ForEachTriangle([&](uint32_t A, uint32_t B, uint32_t C) { indices.insert(indices.end(), {A, B, C}); });

    const size_t vertexBytes = vertices.size() * sizeof(TGridVertex);
    const size_t indexBytes = indices.size() * sizeof(uint32_t);
    fs::path bin = APath;
    bin.replace_extension(".bin");
    {
        std::ofstream out(bin, std::ios::binary);
        out.write(reinterpret_cast<const char*>(vertices.data()), std::streamsize(vertexBytes));
        out.write(reinterpret_cast<const char*>(indices.data()), std::streamsize(indexBytes));
    }
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    for (const TGridVertex& v : vertices)
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], v.Position[k]);
            hi[k] = std::max(hi[k], v.Position[k]);
        }
    char json[4096];
    std::snprintf(json, sizeof json,
                  R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"name":"Grid","mesh":0}],)"
                  R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"NORMAL":1,"TEXCOORD_0":2},"indices":3}]}],)"
                  R"("buffers":[{"uri":"%s","byteLength":%zu}],)"
                  R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":%zu,"byteStride":32,"target":34962},)"
                  R"({"buffer":0,"byteOffset":%zu,"byteLength":%zu,"target":34963}],)"
                  R"("accessors":[{"bufferView":0,"byteOffset":0,"componentType":5126,"count":%zu,"type":"VEC3",)"
                  R"("min":[%g,%g,%g],"max":[%g,%g,%g]},)"
                  R"({"bufferView":0,"byteOffset":12,"componentType":5126,"count":%zu,"type":"VEC3"},)"
                  R"({"bufferView":0,"byteOffset":24,"componentType":5126,"count":%zu,"type":"VEC2"},)"
                  R"({"bufferView":1,"byteOffset":0,"componentType":5125,"count":%zu,"type":"SCALAR"}]})",
                  bin.filename().c_str(), vertexBytes + indexBytes, vertexBytes, vertexBytes, indexBytes,
                  vertices.size(), lo[0], lo[1], lo[2], hi[0], hi[1], hi[2], vertices.size(), vertices.size(),
                  indices.size());
    std::ofstream(APath) << json;
}

// The two files, written once into a folder of their own that goes with the process.
struct TGridFiles {
    fs::path Dir = fs::temp_directory_path() / ("quillon-model-import-bench-" + std::to_string(::getpid()));
    fs::path Obj = Dir / "grid.obj";
    fs::path Gltf = Dir / "grid.gltf";

    TGridFiles() {
        fs::create_directories(Dir);
        WriteObj(Obj);
        WriteGltf(Gltf);
    }
    ~TGridFiles() { fs::remove_all(Dir); }
};

const TGridFiles& Files() {
    static const TGridFiles files;
    return files;
}

// The model control from the file, its definitions made static (each one's geometry goes into a GPU buffer on the UI
// thread's queue), the queue served and the GPU finished; then the model goes.
void LoadAndUpload(const fs::path& AFile) {
    std::unique_ptr<TQuillonModel> model(
        TQuillonModelLoader::LoadUndefinedModelFromFile(nullptr, TQuillonLoadOptions::ForPath(AFile.string())));
    model->SetIsStatic(true);
    Application().CheckSynchronize();
    WaitForGPU();
}

void ImportAgainstLibrary(benchmark::State& AState, const fs::path& AFile) {
    TGLSharedContext::InitHeadless().MakeCurrent();
    RegisterAllOpenGLClasses();
    RegisterAssimpModelLoader();
    RunAgainst(
        AState, "ratio_to_import", [&] { LoadAndUpload(AFile); },
        [&] {
            Assimp::Importer importer;
            const aiScene* scene = importer.ReadFile(AFile.string(), TQuillonLoaderAssimp::GetPostProcessSteps());
            if (scene == nullptr || scene->mNumMeshes == 0) AState.SkipWithError(importer.GetErrorString());
        });
    UnregisterAllOpenGLClasses();
}

void BM_ModelImportObj(benchmark::State& AState) {
    ImportAgainstLibrary(AState, Files().Obj);
}
BENCHMARK(BM_ModelImportObj)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_ModelImportGltf(benchmark::State& AState) {
    ImportAgainstLibrary(AState, Files().Gltf);
}
BENCHMARK(BM_ModelImportGltf)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
