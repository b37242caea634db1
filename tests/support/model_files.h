// Model files the scene tests write and read: a private directory that goes with the test, and small definitions
// to put into it.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "lib/formats/model_def.h"
#include "lib/formats/q3d/q3d_exporter.h"
#include "lib/formats/vertex_format.h"

// A fresh directory under the system's temporary one, removed with everything in it.
class TTempDir {
public:
    TTempDir() {
        static std::atomic<int> counter{0};
        FPath = std::filesystem::temp_directory_path() /
                ("quillon-model-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
        std::filesystem::remove_all(FPath);
        std::filesystem::create_directories(FPath);
    }
    ~TTempDir() {
        std::error_code error;
        std::filesystem::remove_all(FPath, error);
    }
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    const std::filesystem::path& Path() const { return FPath; }
    std::string File(const std::string& AName) const { return (FPath / AName).string(); }

private:
    std::filesystem::path FPath;
};

// A square of side 2 in the XY plane facing -z, with texture coordinates (0, 0) at its top left.
inline void FillSquare(TMeshDef& AMesh) {
    TVertexBuffer vertices(StandardVertexFormat, 4);
    const TPoint3D corners[] = {{-1, 1, 0}, {1, 1, 0}, {1, -1, 0}, {-1, -1, 0}};
    const TPointF uv[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 4; ++i) {
        vertices.SetVertices(i, corners[i]);
        vertices.SetNormals(i, {0, 0, -1});
        vertices.SetTangents(i, {1, 0, 0});
        vertices.SetTexCoord0(i, uv[i]);
    }
    TIndexBuffer indices(6);
    const uint32_t order[] = {0, 1, 2, 0, 2, 3};
    for (int i = 0; i < 6; ++i) indices.SetIndices(i, order[i]);
    AMesh.SetVertices(&vertices);
    AMesh.SetIndices(&indices);
}

// A child mesh of AParent holding a square, placed by ATransform.
inline TMeshDef* AddSquare(TTransformDef& AParent, const std::string& AId, const TMatrix3D& ATransform) {
    auto* mesh = AParent.AddNewChild<TMeshDef>(&AParent);
    mesh->SetId(AId);
    mesh->SetTransform(ATransform);
    FillSquare(*mesh);
    return mesh;
}

// A model "Model" with one square child of that id.
inline std::unique_ptr<TModelDef> OneSquareModel(const std::string& AChildId) {
    auto model = std::make_unique<TModelDef>();
    model->SetId("Model");
    AddSquare(*model, AChildId, TMatrix3D::Identity);
    return model;
}

inline void WriteModelFile(const TModelDef& AModel, const std::string& AFileName,
                           TQuillonQ3DFormat AFormat = TQuillonQ3DFormat::BSONFormat) {
    TQuillonQ3DExporter::SaveModelDefToFile(AModel, AFileName, AFormat,
                                            AFormat == TQuillonQ3DFormat::BSONFormat ? Zipped : None);
}
