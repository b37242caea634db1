// Models of about a million triangles in the common formats (a 708 x 708 grid: 502,681 positions, 1,002,528
// triangles, as OBJ text and as glTF with its buffer file), loaded through the engine — the definition, a model
// control built from it and its buffers uploaded to the GPU — against the importer library's own import of the same
// file with the same post-processing flags, alternately in the same run. "ratio_to_library" divides the engine's
// time by the library's.
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <assimp/Importer.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/context/opengl_registration.h"
#include "engine/material/material_stored.h"
#include "engine/scene/mesh.h"
#include "lib/formats/assimp/assimp_loader.h"
#include "lib/formats/model_def.h"

namespace {

// 709 vertices a side give 708 quads a side with two triangles each, and the largest one-based OBJ
// index, 709 × 709 = 502,681, fits easily in an int.
constexpr int GridSide = 709;  // vertices a side

// The generated files, removed when the program ends.
std::filesystem::path Folder() {
    // This function-local static is built on the first call, and its destructor removes the folder
    // at program exit. The process id in the name keeps two runs at once from sharing files.
    static const struct TFolder {
        std::filesystem::path Path =
            std::filesystem::temp_directory_path() / ("quillon-bench-models-" + std::to_string(getpid()));
        TFolder() { std::filesystem::create_directories(Path); }
        ~TFolder() {
            // The error_code overload keeps a failed removal from throwing out of a destructor
            // during exit, which would terminate the program.
            std::error_code error;
            std::filesystem::remove_all(Path, error);
        }
    } folder;
    return folder.Path;
}

// The height depends only on x and y, so both files describe the same surface, with heights from 0
// to 0.06. For example, x = 3 and y = 4 give 12 % 7 = 5, which is 0.05.
float Height(int AX, int AY) {
    return float((AX * AY) % 7) * 0.01f;
}

std::filesystem::path WriteOBJ() {
    const std::filesystem::path path = Folder() / "grid.obj";
    // Later calls in the same process reuse the file instead of writing it again.
    if (std::filesystem::exists(path)) return path;
    std::ofstream out(path);
    char line[160];
    for (int y = 0; y < GridSide; ++y)
        for (int x = 0; x < GridSide; ++x) {
            // The grid lies in the x-z plane at 0.01 spacing, up to 7.08, with the height as y.
            std::snprintf(line, sizeof line, "v %.4f %.4f %.4f\n", x * 0.01f, Height(x, y), y * 0.01f);
            out << line;
        }
    for (int y = 0; y < GridSide; ++y)
        for (int x = 0; x < GridSide; ++x) {
            std::snprintf(line, sizeof line, "vt %.5f %.5f\n", float(x) / (GridSide - 1), float(y) / (GridSide - 1));
            out << line;
        }
    // Every face corner ends in /1 because all faces share this one normal.
    out << "vn 0 1 0\n";
    for (int y = 0; y + 1 < GridSide; ++y)
        for (int x = 0; x + 1 < GridSide; ++x) {
            // OBJ indices start at 1, hence the + 1. With x = y = 0 this gives a = 1, b = 2, c =
            // 711 and d = 710. Positions and texture coordinates were written in the same order,
            // so one number serves both.
            const int a = y * GridSide + x + 1, b = a + 1, c = a + GridSide + 1, d = a + GridSide;
            std::snprintf(line, sizeof line, "f %d/%d/1 %d/%d/1 %d/%d/1\nf %d/%d/1 %d/%d/1 %d/%d/1\n", a, a, c, c, b, b,
                          a, a, d, d, c, c);
            out << line;
        }
    return path;
}

std::filesystem::path WriteGLTF() {
    const std::filesystem::path path = Folder() / "grid.gltf";
    if (std::filesystem::exists(path)) return path;
    // glTF gives each vertex one index for all its attributes, so the normal is repeated for every
    // vertex instead of being written once.
    std::vector<float> positions, normals, uvs;
    std::vector<uint32_t> indices;
    for (int y = 0; y < GridSide; ++y)
        for (int x = 0; x < GridSide; ++x) {
            positions.insert(positions.end(), {x * 0.01f, Height(x, y), y * 0.01f});
            normals.insert(normals.end(), {0, 1, 0});
            uvs.insert(uvs.end(), {float(x) / (GridSide - 1), float(y) / (GridSide - 1)});
        }
    for (int y = 0; y + 1 < GridSide; ++y)
        for (int x = 0; x + 1 < GridSide; ++x) {
            // The indices are zero-based here but form the same triangles a, c, b and a, d, c as
            // the OBJ faces.
            const uint32_t a = uint32_t(y * GridSide + x), b = a + 1, c = a + GridSide + 1, d = a + GridSide;
            indices.insert(indices.end(), {a, c, b, a, d, c});
        }
    std::ofstream bin(Folder() / "grid.bin", std::ios::binary);
    const auto put = [&bin](const auto& AValues) {
        // Every array holds 4-byte elements (float or uint32_t), so size × 4 is the byte count,
        // which the caller uses as a bufferView length.
        bin.write(reinterpret_cast<const char*>(AValues.data()), std::streamsize(AValues.size() * 4));
        return AValues.size() * 4;
    };
    // Declarators initialize in order, so positions sit at offset 0, normals at p, coordinates at
    // p + n and indices at p + n + t. For this grid p = n = 6,032,172, t = 4,021,448 and i =
    // 12,030,336 bytes.
    const size_t p = put(positions), n = put(normals), t = put(uvs), i = put(indices);
    const std::string count = std::to_string(GridSide * GridSide);
    // The POSITION bounds follow from the generator: 708 × 0.01 = 7.08 for x and z, and the
    // largest Height, 0.06, for y.
    std::ofstream(path)
        << R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
        << R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"NORMAL":1,"TEXCOORD_0":2},"indices":3}]}],)"
        << R"("buffers":[{"uri":"grid.bin","byteLength":)" << p + n + t + i << "}],"
        << R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":)" << p << "},"
        << R"({"buffer":0,"byteOffset":)" << p << R"(,"byteLength":)" << n << "},"
        << R"({"buffer":0,"byteOffset":)" << p + n << R"(,"byteLength":)" << t << "},"
        << R"({"buffer":0,"byteOffset":)" << p + n + t << R"(,"byteLength":)" << i << "}],"
        << R"("accessors":[{"bufferView":0,"componentType":5126,"count":)" << count
        << R"(,"type":"VEC3","min":[0,0,0],"max":[7.08,0.06,7.08]},)"
        << R"({"bufferView":1,"componentType":5126,"count":)" << count << R"(,"type":"VEC3"},)"
        << R"({"bufferView":2,"componentType":5126,"count":)" << count << R"(,"type":"VEC2"},)"
        << R"({"bufferView":3,"componentType":5125,"count":)" << indices.size() << R"(,"type":"SCALAR"}]})";
    return path;
}

// The control a model loads into: its meshes find it as their model.
class TBenchModel : public TQuillonMesh {
public:
    using TQuillonMesh::TQuillonMesh;
    bool IsModel() const override { return true; }
};

void BM_CommonFormatLoad(benchmark::State& AState, std::filesystem::path (*AWrite)()) {
    // The context, the class registrations and the file writing all happen here, before anything
    // is timed.
    TGLSharedContext::InitHeadless().MakeCurrent();
    RegisterAllOpenGLClasses();
    RegisterMaterialClasses();
    RegisterAssimpModelLoader();
    const std::string path = AWrite().string();
    const auto engine = [&] {
        const std::unique_ptr<TModelDef> model =
            TQuillonLoader::GetLoaderByExtension(std::filesystem::path(path).extension().string())
                ->LoadModelDefFromFile(TQuillonLoadOptions::ForPath(path));
        // The owner on the stack holds the control. DestroyComponents frees it before the lambda
        // returns, so each run starts empty.
        TComponent owner(nullptr);
        auto* control = new TBenchModel(&owner);
        control->LoadFromDefinition(model.get());
        model->SetIsStatic(true);  // buffer objects made at once on this (the GL) thread
        // The fence wait puts the GPU's share of the upload inside the measured time.
        WaitForGPU();
        owner.DestroyComponents();
    };
    const auto library = [&] {
        // The importer is destroyed when the lambda ends, so the library's time includes freeing
        // its scene.
        Assimp::Importer importer;
        benchmark::DoNotOptimize(importer.ReadFile(
            path, aiProcess_ValidateDataStructure | aiProcess_FindInvalidData | aiProcess_Triangulate));
    };
    RunAgainst(AState, "ratio_to_library", engine, library);
}

}  // namespace

// This runs three timed iterations after one warm-up. Manual time makes the reported figure the
// engine's seconds.
BENCHMARK_CAPTURE(BM_CommonFormatLoad, OBJ, WriteOBJ)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CommonFormatLoad, GLTF, WriteGLTF)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
