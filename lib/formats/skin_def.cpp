/*
 * Turns a skin's joint weights into per-vertex influences for one mesh definition. First, each
 * joint's (index, weight) pairs are checked and expanded into pulls on concrete vertices, using
 * the mesh's vertex index map where it has an entry. Next, the pulls are sorted by vertex and then
 * by joint, so that the pulls of one joint on one vertex sit next to each other and can be merged.
 * Finally, each vertex keeps its strongest MaxInfluences joints, normalized to sum 1. Vertices
 * that no pull reaches keep Count 0.
 */
#include "lib/formats/skin_def.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "framework/exceptions.h"

namespace {

// A joint's pull on one vertex before the vertex's pulls are merged and ranked.
struct TPull {
    uint32_t Vertex;
    int32_t Joint;
    // Kept as double so that merged sums and the normalization do not lose float precision.
    double Weight;
};

[[noreturn]] void Fail(size_t AJoint, const std::string& AWhat) {
    throw EArgumentException("failed to generate vertex joints - joint " + std::to_string(AJoint) + " " + AWhat);
}

std::string WeightText(float AWeight) {
    if (std::isnan(AWeight)) return "NaN";
    std::ostringstream text;
    text << AWeight;
    return text.str();
}

}  // namespace

std::unique_ptr<TVertexJointsList> TSkinDef::GenerateVertexJoints(const TMeshDef& AMesh,
                                                                  const TMatrix3D& ABindShapeMatrix) const {
    const TVertexBuffer* vertices = AMesh.GetVertexSource();
    // Without a vertex source the count is 0, so any index with a nonzero weight fails the range
    // check in add.
    const uint32_t vertexCount = vertices != nullptr ? static_cast<uint32_t>(vertices->GetLength()) : 0;
    const TVertexIndexMap* map = AMesh.GetVertexIndexMap();

    std::vector<TPull> pulls;
    for (size_t j = 0; j < FLinkedJoints.size(); ++j) {
        const TJointRefDef* joint = FLinkedJoints[j].get();
        // A null slot is skipped, but j still advances, so joint numbers stay positions in
        // FLinkedJoints.
        if (joint == nullptr) continue;
        if (joint->FIndices.size() != joint->FWeights.size())
            Fail(j, "has " + std::to_string(joint->FIndices.size()) + " indices but " +
                        std::to_string(joint->FWeights.size()) + " weights");
        for (size_t k = 0; k < joint->FIndices.size(); ++k) {
            const int32_t source = joint->FIndices[k];
            const float weight = joint->FWeights[k];
            if (!std::isfinite(weight) || weight < 0)
                Fail(j, "has an invalid weight " + WeightText(weight) + " for vertex " + std::to_string(source));
            // Negative indices raise even when their weight is zero. The upper bound is checked
            // only in add, so an out-of-range index with weight 0 passes.
            if (source < 0) Fail(j, "names vertex " + std::to_string(source) + " of " + std::to_string(vertexCount));
            if (weight == 0) continue;
            const auto add = [&](uint32_t AVertex) {
                if (AVertex >= vertexCount)
                    Fail(j, "names vertex " + std::to_string(AVertex) + " of " + std::to_string(vertexCount));
                pulls.push_back({AVertex, static_cast<int32_t>(j), weight});
            };
            // A map entry expands one source index into every vertex made from it, and each of
            // those vertices gets the full weight. Without an entry, the index names the vertex
            // directly.
            const auto found =
                map != nullptr ? map->find(static_cast<uint32_t>(source)) : TVertexIndexMap::const_iterator{};
            if (map != nullptr && found != map->end())
                for (uint32_t vertex : found->second) add(vertex);
            else
                add(static_cast<uint32_t>(source));
        }
    }

    // Per vertex: merge the pulls of one joint, keep the strongest four (the lower joint first on a tie) and scale
    // them to sum 1.
    std::sort(pulls.begin(), pulls.end(), [](const TPull& A, const TPull& B) {
        // Joint order within a vertex puts equal joints side by side, which lets the merge loop
        // compare only with merged.back().
        return A.Vertex != B.Vertex ? A.Vertex < B.Vertex : A.Joint < B.Joint;
    });
    auto result = std::make_unique<TVertexJointsList>();
    result->BindShapeMatrix = ABindShapeMatrix;
    result->Vertices.resize(vertexCount);
    std::vector<TPull> merged;
    for (size_t first = 0; first < pulls.size();) {
        const uint32_t vertex = pulls[first].Vertex;
        merged.clear();
        for (; first < pulls.size() && pulls[first].Vertex == vertex; ++first) {
            if (!merged.empty() && merged.back().Joint == pulls[first].Joint)
                merged.back().Weight += pulls[first].Weight;
            else
                merged.push_back(pulls[first]);
        }
        // Being stable keeps the ascending joint order on equal weights. For example, merged
        // joints 0:.1, 1:.4, 2:.1, 3:.6, 4:.05 rank as 3, 1, 0, 2 and drop joint 4.
        std::stable_sort(merged.begin(), merged.end(),
                         [](const TPull& A, const TPull& B) { return A.Weight > B.Weight; });
        const size_t kept = std::min<size_t>(merged.size(), TVertexJoints::MaxInfluences);
        double sum = 0;
        // The sum is positive, because zero weights were skipped and negative ones raised. In the
        // example above it is 1.2, which gives the weights .5, .333, .083 and .083.
        for (size_t i = 0; i < kept; ++i) sum += merged[i].Weight;
        TVertexJoints& entry = result->Vertices[vertex];
        entry.Count = static_cast<int>(kept);
        for (size_t i = 0; i < kept; ++i)
            entry.Influences[i] = {merged[i].Joint, static_cast<float>(merged[i].Weight / sum)};
    }
    return result;
}
