/*
 * Tests how a skin turns per-joint lists of vertex indices and weights into per-vertex influence
 * lists for a mesh. MakeMesh gives a mesh of N blank vertices, with an optional map from source
 * vertices to the vertices made from them. MakeSkin adds one linked joint per input in order, so
 * an input's position is its joint number. GenerateVertexJoints then builds the list against a
 * bind-shape matrix. One table checks ordering, normalising and merging of weights; the other
 * checks the exact message for each kind of bad joint data.
 */
#include "lib/formats/skin_def.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

struct TJointInput {
    // Indices and Weights pair by position; lists of unequal length are refused.
    std::vector<int32_t> Indices;
    std::vector<float> Weights;
};

// A mesh definition of AVertexCount vertices, optionally with a source-vertex map.
std::unique_ptr<TMeshDef> MakeMesh(int AVertexCount, const TVertexIndexMap& AMap = {}) {
    auto mesh = std::make_unique<TMeshDef>();
    TVertexBuffer vertices(StandardVertexFormat, AVertexCount);
    mesh->SetVertices(&vertices);
    // The map is attached only when given: without it, joint indices name mesh vertices directly,
    // and with it they name source vertices.
    if (!AMap.empty()) mesh->AddVertexIndexMap(AMap, 0);
    return mesh;
}

std::unique_ptr<TSkinDef> MakeSkin(const std::vector<TJointInput>& AJoints) {
    auto skin = std::make_unique<TSkinDef>();
    for (const TJointInput& input : AJoints) {
        TJointRefDef* joint = skin->AddLinkedJoint();
        joint->FIndices = input.Indices;
        joint->FWeights = input.Weights;
    }
    return skin;
}

using TInfluences = std::vector<TVertexJoint>;

}  // namespace

TEST(SkinDef, EachVertexGetsItsStrongestJointsNormalised) {
    struct Case {
        const char* Name;
        std::vector<TJointInput> Joints;
        TVertexIndexMap Map;
        std::vector<TInfluences> Expected;  // per vertex of three
    };
    const Case cases[] = {
        {"one joint, one vertex", {{{0}, {1}}}, {}, {{{0, 1}}, {}, {}}},
        {"weights scaled to sum 1, strongest first",
         {{{0}, {0.2f}}, {{0}, {0.6f}}},
         {},
         {{{1, 0.75f}, {0, 0.25f}}, {}, {}}},
        {"the strongest four of five",
         {{{2}, {0.1f}}, {{2}, {0.5f}}, {{2}, {0.2f}}, {{2}, {0.4f}}, {{2}, {0.3f}}},
         {},
         {{}, {}, {{1, 0.5f / 1.4f}, {3, 0.4f / 1.4f}, {4, 0.3f / 1.4f}, {2, 0.2f / 1.4f}}}},
        {"one joint's pulls on a vertex add up; the lower joint first on a tie",
         {{{1}, {0.5f}}, {{1, 1}, {0.25f, 0.25f}}},
         {},
         {{}, {{0, 0.5f}, {1, 0.5f}}, {}}},
        {"a zero weight is no influence", {{{0, 1}, {0, 2}}}, {}, {{}, {{0, 1}}, {}}},
        {"a source vertex reaches every vertex made from it", {{{0}, {3}}}, {{0, {1, 2}}}, {{}, {{0, 1}}, {{0, 1}}}},
    };
    // Worked cases: 0.2 and 0.6 sum to 0.8 and become 0.75 and 0.25. Of five weights on vertex 2
    // the smallest, 0.1, is dropped and the rest are divided by 1.4. Joint 1's two pulls of 0.25
    // add to 0.5 and tie with joint 0.
    for (const Case& c : cases) {
        const auto mesh = MakeMesh(3, c.Map);
        TMatrix3D bindShape = TMatrix3D::CreateTranslation({1, 2, 3});
        const auto list = MakeSkin(c.Joints)->GenerateVertexJoints(*mesh, bindShape);
        ASSERT_NE(list, nullptr) << c.Name;
        // The bind-shape matrix is passed through to the list unchanged.
        EXPECT_EQ(list->BindShapeMatrix, bindShape) << c.Name;
        ASSERT_EQ(list->Vertices.size(), 3u) << c.Name;
        for (size_t v = 0; v < 3; ++v) {
            const TVertexJoints& actual = list->Vertices[v];
            const TInfluences& expected = c.Expected[v];
            // Count is checked first, so only the expected number of influences is read.
            ASSERT_EQ(actual.Count, static_cast<int>(expected.size())) << c.Name << ", vertex " << v;
            for (size_t i = 0; i < expected.size(); ++i) {
                EXPECT_EQ(actual.Influences[i].Joint, expected[i].Joint) << c.Name << ", vertex " << v;
                EXPECT_NEAR(actual.Influences[i].Weight, expected[i].Weight, 1E-6) << c.Name << ", vertex " << v;
            }
        }
    }
}

TEST(SkinDef, BadJointDataIsRefusedWithItsReason) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::vector<TJointInput> Joints;
        TVertexIndexMap Map;
        std::string Message;
    };
    const std::string prefix = "failed to generate vertex joints - ";
    const Case cases[] = {
        {{{{0}, {1}}, {{0, 1}, {1}}}, {}, "joint 1 has 2 indices but 1 weights"},
        {{{{3}, {1}}}, {}, "joint 0 names vertex 3 of 3"},
        {{{{-1}, {1}}}, {}, "joint 0 names vertex -1 of 3"},
        {{{{0}, {1}}}, {{0, {7}}}, "joint 0 names vertex 7 of 3"},
        {{{{0}, {nan}}}, {}, "joint 0 has an invalid weight NaN for vertex 0"},
        {{{{1}, {-0.5f}}}, {}, "joint 0 has an invalid weight -0.5 for vertex 1"},
        {{{{1}, {inf}}}, {}, "joint 0 has an invalid weight inf for vertex 1"},
    };
    for (const Case& c : cases) {
        const auto mesh = MakeMesh(3, c.Map);
        try {
            MakeSkin(c.Joints)->GenerateVertexJoints(*mesh, TMatrix3D::Identity);
            ADD_FAILURE() << "no error for: " << c.Message;
        } catch (const std::exception& e) {
            // The whole message is compared, so joint number, vertex and weight must format
            // exactly. Vertex 3 of 3 is one past the last, and a mapped target of 7 is checked
            // against the mesh's count too.
            EXPECT_EQ(e.what(), prefix + c.Message);
        }
    }
}
