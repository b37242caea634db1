// The common-format reader: the definition tree, geometry and materials it builds from files the tests write.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "assimp_fixture.h"
#include "lib/formats/model_def.h"
#include "lib/formats/texture_asset.h"
#include "support/box_scene_files.h"

namespace {

using namespace box_scene;

// Every mesh definition below ADef with geometry, by id.
void CollectParts(const TTransformDef& ADef, std::map<std::string, const TMeshDef*>& AParts) {
    for (int i = 0; i < ADef.GetChildCount(); ++i) {
        const auto* mesh = dynamic_cast<const TMeshDef*>(ADef.GetChild(i));
        if (mesh == nullptr) continue;
        if (mesh->GetVertexSource() != nullptr && mesh->GetVertexSource()->GetLength() > 0) AParts[mesh->GetId()] = mesh;
        CollectParts(*mesh, AParts);
    }
}

void Dump(const TTransformDef& ADef, int ALevel) {
    for (int i = 0; i < ADef.GetChildCount(); ++i) {
        const auto* mesh = dynamic_cast<const TMeshDef*>(ADef.GetChild(i));
        std::string line(ALevel * 2, ' ');
        line += ADef.GetChild(i)->GetId();
        if (mesh && mesh->GetVertexSource()) line += " v" + std::to_string(mesh->GetVertexSource()->GetLength());
        if (mesh && mesh->GetIndexSource()) line += " i" + std::to_string(mesh->GetIndexSource()->GetLength());
        if (mesh && mesh->GetMaterial()) line += " m:" + mesh->GetMaterial()->GetReferenceId();
        const TMatrix3D& m = ADef.GetChild(i)->GetTransform();
        line += " t(" + std::to_string(m.m41) + "," + std::to_string(m.m42) + "," + std::to_string(m.m43) + ")";
        printf("%s\n", line.c_str());
        Dump(*ADef.GetChild(i), ALevel + 1);
    }
}

class AssimpReader : public AssimpFiles {};

TEST_F(AssimpReader, DumpsTrees) {
    for (const auto& path : {WriteGLTF(Dir), WriteGLB(Dir), WriteOBJ(Dir)}) {
        TQuillonLoader* reader = TQuillonLoader::GetLoaderByExtension(path.extension().string());
        ASSERT_NE(reader, nullptr);
        auto model = reader->LoadModelDefFromFile(TQuillonLoadOptions::ForPath(path.string()));
        printf("== %s\n", path.c_str());
        Dump(*model, 0);
        for (const auto& material : model->GetMaterials())
            printf("material %s kind %d diffuse %f %f %f textures %zu\n", material->GetId().c_str(), int(material->FKind),
                   material->FDiffuse.R, material->FDiffuse.G, material->FDiffuse.B, material->FTextures.size());
    }
}

}  // namespace
