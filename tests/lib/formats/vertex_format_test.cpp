/*
 * Tests the vertex layer under the mesh readers: how a set of vertex elements lays out in a buffer
 * and binds to shader attributes, the CRC-32 hash of a vertex's packed key, the small inline
 * array, and TVertexCache. The cache holds source lists (positions, normals, tangents, texture and
 * colour channels). It turns corner ids that index them into vertices, merging equal ones through
 * its hashes, and records for each source position the vertices made from it. Several tests check
 * that a bad corner or index leaves vertices, maps and results untouched. Others check that
 * switching or clearing output lists never hands out a stale index.
 */
#include "lib/formats/vertex_format.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "framework/exceptions.h"
#include "lib/formats/mesh_def.h"
#include "support/allocation_probe.h"

namespace {

using VF = TVertexFormat;

// ---- Layout ----

struct LayoutCase {
    const char* Name;
    TVertexFormats Format;
    // Stride is bytes per vertex.
    int Stride;
    // Each declaration gives an element, its byte offset and its size, in layout order.
    std::vector<TVertexDeclaration> Declarations;
};

TEST(VertexLayoutTest, OffsetsAndStridesOfFormatSets) {
    // Layout order is set by element kind, not by how the set is written: float colours come after
    // tangents in each case here. Every element: four three-float elements at 12 bytes (48), four
    // packed colours at 4 (16), four texture coordinates at 8 (32) and four float colours at 16
    // (64) make 160.
    const LayoutCase Cases[] = {
        {"standard",
         StandardVertexFormat,
         72,
         {{VF::Vertex, 0, 12},
          {VF::Normal, 12, 12},
          {VF::TexCoord0, 24, 8},
          {VF::BiNormal, 32, 12},
          {VF::Tangent, 44, 12},
          {VF::ColorF0, 56, 16}}},
        {"packed colour",
         {VF::Vertex, VF::Normal, VF::Color0, VF::TexCoord0},
         36,
         {{VF::Vertex, 0, 12}, {VF::Normal, 12, 12}, {VF::Color0, 24, 4}, {VF::TexCoord0, 28, 8}}},
        {"both colour kinds: the float one goes last",
         {VF::Vertex, VF::Color0, VF::ColorF0, VF::Tangent},
         44,
         {{VF::Vertex, 0, 12}, {VF::Color0, 12, 4}, {VF::Tangent, 16, 12}, {VF::ColorF0, 28, 16}}},
        {"framework initial",
         TMeshData::DefaultFormat,
         56,
         {{VF::Vertex, 0, 12},
          {VF::Normal, 12, 12},
          {VF::TexCoord0, 24, 8},
          {VF::BiNormal, 32, 12},
          {VF::Tangent, 44, 12}}},
        {"every element",
         TVertexFormats::FromBits(0xFFFF),
         12 * 4 + 4 * 4 + 16 * 4 + 8 * 4,
         {{VF::Vertex, 0, 12},
          {VF::Normal, 12, 12},
          {VF::Color0, 24, 4},
          {VF::Color1, 28, 4},
          {VF::Color2, 32, 4},
          {VF::Color3, 36, 4},
          {VF::TexCoord0, 40, 8},
          {VF::TexCoord1, 48, 8},
          {VF::TexCoord2, 56, 8},
          {VF::TexCoord3, 64, 8},
          {VF::BiNormal, 72, 12},
          {VF::Tangent, 84, 12},
          {VF::ColorF0, 96, 16},
          {VF::ColorF1, 112, 16},
          {VF::ColorF2, 128, 16},
          {VF::ColorF3, 144, 16}}},
    };
    for (const LayoutCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        // Two vertices make GetSize twice the stride, 144 bytes for the standard set.
        const TVertexBuffer Buffer(C.Format, 2);
        EXPECT_EQ(Buffer.GetVertexSize(), C.Stride);
        EXPECT_EQ(Buffer.GetSize(), 2u * static_cast<size_t>(C.Stride));
        EXPECT_EQ(Buffer.GetVertexDeclarations(), C.Declarations);
    }
    // The standard set's bit value is pinned, and the size helper agrees with the
    // StandardVertexSize constant.
    EXPECT_EQ(StandardVertexFormat.GetBits(), 50243);
    EXPECT_EQ(VertexSizeOf(StandardVertexFormat), StandardVertexSize);
}

TEST(VertexLayoutTest, AttributeLocationsAndNames) {
    struct Case {
        VF Element;
        int Location;
        std::string Name;
        bool Bytes;
    };
    const Case Cases[] = {{VF::Vertex, 0, "a_Position", false},     {VF::Normal, 1, "a_Normal", false},
                          {VF::Color0, 2, "a_Color", true},         {VF::ColorF0, 2, "a_Color", false},
                          {VF::Color3, 5, "a_Color3", true},        {VF::ColorF3, 5, "a_Color3", false},
                          {VF::TexCoord0, 6, "a_TexCoord0", false}, {VF::TexCoord3, 9, "a_TexCoord3", false},
                          {VF::BiNormal, 10, "a_Binormal", false},  {VF::Tangent, 11, "a_Tangent", false}};
    // A packed colour and the float colour of the same channel share location and name, and differ
    // only in NormalizedBytes. Channel 0 is a_Color without a digit. The locations shown stay
    // below 12, where the model matrix sits.
    for (const Case& C : Cases) {
        const TVertexAttributeBinding B = GetVertexAttributeBinding(C.Element);
        EXPECT_EQ(B.Location, C.Location) << C.Name;
        EXPECT_EQ(B.Name, C.Name);
        EXPECT_EQ(B.NormalizedBytes, C.Bytes) << C.Name;
    }
    EXPECT_EQ(ModelMatrixAttributeLocation, 12);
}

// ---- Hashing ----

TEST(VertexHashTest, CrcOfKnownKeys) {
    // Reference values: zlib's CRC-32 of the packed 104-byte keys, computed independently.
    EXPECT_EQ(VertexDataHash(TVertexData{}), 0xd71f022fu);

    // One texture and one colour channel give a key of 48 bytes of points, 8 of texture and 16 of
    // colour. The smoothing group and flags follow at 72 and 76, then zeros to 104.
    TVertexData V;
    V.Position = {1, 2, 3};
    V.Normal = {0, 0, -1};
    V.Binormal = {0, 1, 0};
    V.Tangent = {1, 0, 0};
    V.TexCoords.push_back({0.5f, 0.25f});
    V.Colors.push_back({1, 0, 0, 1});
    V.SmoothGroup = 7;
    EXPECT_EQ(VertexDataHash(V), 0xce84fc86u);

    // Only the first two channels of each kind take part.
    TVertexData More = V;
    More.TexCoords.push_back({0, 0});
    // Two texture channels fill that kind's room in the key, so a third adds nothing to the hash.
    const uint32_t Two = VertexDataHash(More);
    More.TexCoords.push_back({9, 9});
    EXPECT_EQ(VertexDataHash(More), Two);
}

TEST(VertexHashTest, EqualsZlibOnRandomKeysOfEveryChannelCount) {
    // The key's zero fill is skipped rather than hashed, so every fill length is tried against zlib itself.
    std::mt19937 Random(5);
    std::uniform_real_distribution<float> Value(-100, 100);
    for (int TexCount = 0; TexCount <= 3; ++TexCount)
        for (int ColorCount = 0; ColorCount <= 3; ++ColorCount)
            for (int Round = 0; Round < 8; ++Round) {
                TVertexData V;
                V.Position = {Value(Random), Value(Random), Value(Random)};
                V.Normal = {Value(Random), Value(Random), Value(Random)};
                V.Binormal = {Value(Random), Value(Random), Value(Random)};
                V.Tangent = {Value(Random), Value(Random), Value(Random)};
                for (int I = 0; I < TexCount; ++I) V.TexCoords.push_back({Value(Random), Value(Random)});
                for (int I = 0; I < ColorCount; ++I)
                    V.Colors.push_back({Value(Random), Value(Random), Value(Random), Value(Random)});
                V.SmoothGroup = static_cast<int32_t>(Random());
                // Flags takes only three bits here.
                V.Flags = Random() & 7;

                // 104 = 48 bytes for four points, up to 16 for two texture channels, up to 32 for
                // two colours, 4 for the smoothing group and 4 for flags. With no channels, the
                // smoothing group lands at 48, the flags at 52 and zeros fill the rest.
                unsigned char Key[104] = {};
                size_t At = 0;
                for (const TPoint3D* P : {&V.Position, &V.Normal, &V.Binormal, &V.Tangent}) {
                    std::memcpy(Key + At, P, 12);
                    At += 12;
                }
                for (int I = 0; I < std::min(TexCount, 2); ++I, At += 8) std::memcpy(Key + At, &V.TexCoords[I], 8);
                for (int I = 0; I < std::min(ColorCount, 2); ++I, At += 16) std::memcpy(Key + At, &V.Colors[I], 16);
                std::memcpy(Key + At, &V.SmoothGroup, 4);
                std::memcpy(Key + At + 4, &V.Flags, 4);
                // zlib's crc32 from 0 over all 104 bytes, trailing zeros included, is the
                // reference.
                EXPECT_EQ(VertexDataHash(V), static_cast<uint32_t>(crc32(0L, Key, sizeof(Key))))
                    << TexCount << " texture and " << ColorCount << " colour channels, round " << Round;
            }
}

TEST(SmallArrayTest, SpillsPastInlineCapacityAndBack) {
    // Inline capacity is 2: five pushes spill past it, and resizing to 2 keeps the first two
    // values. Growing the copy to 3 fills the new slot with 0, after which the two differ.
    TSmallArray<int, 2> A;
    for (int I = 0; I < 5; ++I) A.push_back(I * 10);
    ASSERT_EQ(A.size(), 5);
    EXPECT_EQ(A[4], 40);
    A.resize(2);
    EXPECT_EQ(A[0], 0);
    EXPECT_EQ(A[1], 10);
    TSmallArray<int, 2> B = A;
    EXPECT_TRUE(A == B);
    B.resize(3);
    EXPECT_EQ(B[2], 0);
    EXPECT_FALSE(A == B);
}

// ---- Cache ----

class VertexCacheTest : public ::testing::Test {
protected:
    // Four positions of a unit square, one normal, two texture coordinates.
    void SetUp() override {
        // Twelve floats give four positions, the corners of a unit square: 0 (0,0,0), 1 (1,0,0), 2
        // (1,1,0), 3 (0,1,0).
        const float Positions[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
        Cache.SetPositionSource(Positions);
        Cache.AddNormalSource(0, 0, -1);
        // Texture channel 0 gets (0,0) at index 0 and (1,1) at index 1. false leaves Y as given,
        // while true would flip it, as the source test shows.
        Cache.AddTextureSource(0, 0.0f, 0.0f, false);
        Cache.AddTextureSource(0, 1.0f, 1.0f, false);
    }

    // Every corner shares normal 0 and one texture channel. Position modulo 2 picks the
    // coordinate, so positions 0 and 2 use (0,0) and positions 1 and 3 use (1,1).
    static TVertexID Corner(int APosition, int ASmoothGroup = 0) {
        TVertexID Id;
        Id.Position = APosition;
        Id.Normal = 0;
        Id.Textures.Count = 1;
        Id.Textures.Indices[0] = APosition % 2;
        Id.SmoothGroup = ASmoothGroup;
        return Id;
    }

    // One cache per test, kept across all its calls, so its hashes and index map carry over;
    // Vertices and Triangles are the output lists each call appends to.
    TVertexCache Cache;
    std::vector<TVertexData> Vertices;
    std::vector<TTriangleIndex> Triangles;
};

TEST_F(VertexCacheTest, IdenticalCornersMergeAndSmoothingGroupsStayApart) {
    // AddTriangle returns its first argument plus three, one per corner emitted: 0 gives 3, and 3
    // gives 6.
    EXPECT_EQ(Cache.AddTriangle(0, {Corner(0), Corner(1), Corner(2)}, Vertices, Triangles, TVertexOrder::CCW), 3);
    EXPECT_EQ(Cache.AddTriangle(3, {Corner(0), Corner(2), Corner(3)}, Vertices, Triangles, TVertexOrder::CCW), 6);
    EXPECT_EQ(Vertices.size(), 4u);  // corners 0 and 2 are shared
    ASSERT_EQ(Triangles.size(), 2u);
    // Corners 0, 2 and 3 are vertices 0, 2 and 3, and under CCW the last two swap, giving {0, 3,
    // 2}.
    EXPECT_EQ(Triangles[1], (TTriangleIndex{0, 3, 2}));

    // The same positions in another smoothing group are other vertices.
    Cache.AddTriangle(6, {Corner(0, 1), Corner(1, 1), Corner(2, 1)}, Vertices, Triangles, TVertexOrder::CCW);
    // Positions 0, 1 and 2 in group 1 become new vertices 4, 5 and 6.
    EXPECT_EQ(Vertices.size(), 7u);
    EXPECT_EQ(Vertices[6].SmoothGroup, 1);

    // Every output vertex made from position 0, once each.
    const std::vector<uint32_t>& FromZero = Cache.GetIndexMap().at(0);
    // Position 0 made vertex 0 in group 0 and vertex 4 in group 1; vertex 0 was used twice but
    // appears once.
    EXPECT_EQ(FromZero, (std::vector<uint32_t>{0, 4}));
}

TEST_F(VertexCacheTest, IndexMapFollowsCornersAddedAfterItWasRead) {
    Cache.AddTriangle(0, {Corner(0), Corner(1), Corner(2)}, Vertices, Triangles, TVertexOrder::CCW);
    EXPECT_EQ(Cache.GetIndexMap().at(0), (std::vector<uint32_t>{0}));
    // After one triangle only positions 0, 1 and 2 are in the map.
    EXPECT_EQ(Cache.GetIndexMap().count(3), 0u);

    // Corner 0 in group 2 is new vertex 3, corner 3 is new vertex 4, and corner 0 in group 0
    // reuses vertex 0.
    Cache.AddTriangle(3, {Corner(0, 2), Corner(3), Corner(0)}, Vertices, Triangles, TVertexOrder::CCW);
    const TVertexIndexMap& Map = Cache.GetIndexMap();
    EXPECT_EQ(Map.size(), 4u);
    EXPECT_EQ(Map.at(0), (std::vector<uint32_t>{0, 3}));  // in the order the vertices were made
    EXPECT_EQ(Map.at(3), (std::vector<uint32_t>{4}));

    // After ClearMaps and emptying Vertices, corner 3 becomes vertex 0 of the new list, not the
    // old vertex 4.
    Cache.ClearMaps();
    EXPECT_TRUE(Cache.GetIndexMap().empty());
    Vertices.clear();
    Cache.AddTriangle(0, {Corner(3), Corner(2), Corner(1)}, Vertices, Triangles, TVertexOrder::CCW);
    EXPECT_EQ(Cache.GetIndexMap().size(), 3u);
    EXPECT_EQ(Cache.GetIndexMap().at(3), (std::vector<uint32_t>{0}));
}

TEST_F(VertexCacheTest, QuadSplitsIntoAFanInBothOrders) {
    const TPolygonID Quad = {Corner(0, 0), Corner(1, 0), Corner(2, 0), Corner(3, 0)};
    // Corner k becomes vertex k, as each corner is new.
    EXPECT_EQ(Cache.AddPolygon(10, Quad, Vertices, Triangles, TVertexOrder::CW), 16);
    EXPECT_EQ(Triangles, (std::vector<TTriangleIndex>{{1, 2, 0}, {2, 3, 0}}));

    Triangles.clear();
    // The same corners again reuse the four vertices; CCW keeps the first corner and swaps the
    // other two.
    EXPECT_EQ(Cache.AddPolygon(0, Quad, Vertices, Triangles, TVertexOrder::CCW), 6);
    EXPECT_EQ(Triangles, (std::vector<TTriangleIndex>{{0, 2, 1}, {0, 3, 2}}));
    EXPECT_EQ(Vertices.size(), 4u);

    Triangles.clear();
    // Two corners make no triangle, so the count comes back unchanged.
    EXPECT_EQ(Cache.AddPolygon(0, {Corner(0), Corner(1)}, Vertices, Triangles, TVertexOrder::CW), 0);
    EXPECT_EQ(
        Cache.AddTriangle(0, {Corner(0), Corner(1), Corner(2)}, Vertices, Triangles, static_cast<TVertexOrder>(7)), 0);
    EXPECT_TRUE(Triangles.empty());
}

TEST_F(VertexCacheTest, MissingSourcesSetFlagsAndDefaults) {
    TVertexID Id;
    Id.Position = 2;
    Id.Colors.Count = 2;
    Id.Colors.Indices[0] = 5;  // no colour list: opaque black
    const TVertexData V = Cache.GetVertex(Id);
    EXPECT_EQ(V.Position, (TPoint3D{1, 1, 0}));
    EXPECT_EQ(V.Normal, TPoint3D::Zero);
    // The id names no normal, tangent or texture, so each of the three Calc flags is set.
    EXPECT_EQ(V.Flags, CalcNormals | CalcTangents | CalcTexCoords);
    ASSERT_EQ(V.Colors.size(), 2);
    EXPECT_EQ(V.Colors[0], (TAlphaColorF{0, 0, 0, 1}));
    EXPECT_EQ(V.TexCoords.size(), 0);

    const TVertexData W = Cache.GetVertex(Corner(1));
    // A corner with a normal and a texture still lacks a tangent, so only CalcTangents is set;
    // position 1 picks coordinate (1,1).
    EXPECT_EQ(W.Flags, TVertexDataFlags{CalcTangents});
    EXPECT_EQ(W.TexCoords[0], (TPointF{1, 1}));
}

TEST_F(VertexCacheTest, CountsFromDataAreClampedToExistingSlots) {
    struct Case {
        int8_t Textures, Colors;
        int ExpectTextures, ExpectColors;
    };
    // Counts are int8 values from files. 127 clamps to the slot count and negatives to 0, while 3
    // and 2 stay even though texture channels 1 and 2 have no source.
    for (const Case& C : {Case{127, 127, MaxTextureSources, MaxColorSources}, Case{-5, -1, 0, 0}, Case{3, 2, 3, 2}}) {
        TVertexID Id = Corner(0);
        Id.Textures.Count = C.Textures;
        Id.Colors.Count = C.Colors;
        const TVertexData V = Cache.GetVertex(Id);
        EXPECT_EQ(V.TexCoords.size(), C.ExpectTextures) << int(C.Textures);
        EXPECT_EQ(V.Colors.size(), C.ExpectColors) << int(C.Colors);
    }
}

TEST_F(VertexCacheTest, BadCornersRaiseAndAddNothing) {
    try {
        Cache.GetVertex(Corner(5));
        FAIL() << "no error";
    } catch (const EArgumentOutOfRangeException& E) {
        // The message gives the index and then the number of positions: 5 against 4.
        EXPECT_STREQ(E.what(), "invalid index for vertex position coordinate: 5 < 4");
    }
    TVertexID Negative = Corner(0);
    Negative.Position = -1;
    EXPECT_THROW(Cache.GetVertex(Negative), EArgumentOutOfRangeException);

    // The tangent list has one entry, so tangent index 3 is past its end.
    Cache.AddTangentSource(1, 0, 0);
    TVertexID BadTangent = Corner(1);
    BadTangent.Tangent = 3;
    EXPECT_THROW(Cache.GetVertex(BadTangent), EArgumentOutOfRangeException);

    // The third corner is bad: the first two must not have been added either.
    EXPECT_THROW(Cache.AddTriangle(0, {Corner(0), Corner(1), BadTangent}, Vertices, Triangles, TVertexOrder::CW),
                 EArgumentOutOfRangeException);
    // The fourth corner, position 9, is bad, so the first three corners must not be added either.
    EXPECT_THROW(
        Cache.AddPolygon(0, {Corner(0), Corner(1), Corner(2), Corner(9)}, Vertices, Triangles, TVertexOrder::CW),
        EArgumentOutOfRangeException);
    EXPECT_TRUE(Vertices.empty());
    EXPECT_TRUE(Triangles.empty());
    // The index map also stays empty, so no corner was recorded before the check.
    EXPECT_TRUE(Cache.GetIndexMap().empty());
}

TEST_F(VertexCacheTest, HashesNeverPointPastTheListInUse) {
    Cache.AddTriangle(0, {Corner(0), Corner(1), Corner(2)}, Vertices, Triangles, TVertexOrder::CW);
    ASSERT_EQ(Vertices.size(), 3u);

    // A fresh list for the next sub-mesh, without clearing the maps first.
    std::vector<TVertexData> Other;
    std::vector<TTriangleIndex> OtherTriangles;
    // Corners 2 and 0 were vertices of the first list, yet in Other they must get new vertices
    // rather than indices into Vertices.
    Cache.AddTriangle(0, {Corner(2), Corner(3), Corner(0)}, Other, OtherTriangles, TVertexOrder::CW);
    ASSERT_EQ(Other.size(), 3u);
    for (uint32_t I : OtherTriangles[0]) EXPECT_LT(I, Other.size());

    // The first list emptied by its owner and filled again.
    Vertices.clear();
    Triangles.clear();
    // Corner 3 twice merges into one vertex, giving two in all. CW puts the first corner last, so
    // Triangles[0][2] is position 3, (0,1,0).
    Cache.AddTriangle(0, {Corner(3), Corner(3), Corner(1)}, Vertices, Triangles, TVertexOrder::CW);
    EXPECT_EQ(Vertices.size(), 2u);
    for (uint32_t I : Triangles[0]) EXPECT_LT(I, Vertices.size());
    EXPECT_EQ(Vertices[Triangles[0][2]].Position, (TPoint3D{0, 1, 0}));
}

TEST_F(VertexCacheTest, RepeatedCornersAllocateNothing) {
    Vertices.reserve(16);
    // Reserving the output lists keeps their growth from allocating: 4 vertices and 2 + 40
    // triangles fit in 16 and 64.
    Triangles.reserve(64);
    Cache.AddPolygon(0, {Corner(0), Corner(1), Corner(2), Corner(3)}, Vertices, Triangles, TVertexOrder::CW);
    const TPolygonID Reversed = {Corner(3), Corner(2), Corner(1), Corner(0)};
    const size_t before = ThreadAllocationCount();
    // Twenty reversed quads only find existing vertices, so any allocation would have to come from
    // the lookup itself.
    for (int I = 0; I < 20; ++I) Cache.AddPolygon(0, Reversed, Vertices, Triangles, TVertexOrder::CCW);
    EXPECT_EQ(ThreadAllocationCount() - before, 0u);
    EXPECT_EQ(Vertices.size(), 4u);
}

// Six positions of which the last two repeat the first two, under indices of their own; each corner's sources
// share its one index, as a reader of indexed files hands them over.
void FillSharedSources(TVertexCache& ACache) {
    const float Positions[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0};
    // Every normal is (0,0,-1). The UV list's 12 floats give six coordinates, entries 4 and 5
    // repeating 0 and 1.
    const float Normals[] = {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1};
    const float UV[] = {0, 0, 1, 0, 1, 1, 0, 1, 0, 0, 1, 0};
    ACache.SetPositionSource(Positions);
    ACache.SetNormalSource(Normals);
    ACache.SetTextureSource(0, UV, false);
}

TVertexID SharedCorner(int AIndex, int ASmoothGroup = 0) {
    TVertexID Id;
    // Position, normal and texture coordinate all use AIndex.
    Id.Position = Id.Normal = AIndex;
    Id.Textures.Count = 1;
    Id.Textures.Indices[0] = AIndex;
    Id.SmoothGroup = ASmoothGroup;
    return Id;
}

TEST(VertexCacheRunTest, RunsOfCornersGiveWhatCornersOneByOneGive) {
    struct Case {
        const char* Name;
        std::vector<TVertexID> Corners;
    };
    std::vector<TVertexID> Long;  // past the read-ahead, repeats near and far, two smoothing groups
    // I * 7 % 6 equals I % 6, cycling 0 to 5. I / 25 puts the first 25 corners in group 0 and the
    // last 15 in group 1.
    for (int I = 0; I < 40; ++I) Long.push_back(SharedCorner(I * 7 % 6, I / 25));
    const Case Cases[] = {
        {"repeats within a few corners",
         {SharedCorner(0), SharedCorner(0), SharedCorner(1), SharedCorner(0), SharedCorner(1), SharedCorner(2)}},
        {"equal data under other indices",
         {SharedCorner(0), SharedCorner(1), SharedCorner(4), SharedCorner(5), SharedCorner(2), SharedCorner(4),
          SharedCorner(3)}},
        {"long", Long},
        {"none", {}},
    };
    for (const Case& C : Cases) {
        TVertexCache OneByOne, Runs;
        FillSharedSources(OneByOne);
        FillSharedSources(Runs);
        std::vector<TVertexData> Expected, Got;
        std::vector<uint32_t> ExpectedIndices, GotIndices(C.Corners.size());
        // The reference adds each corner alone through AddVertex.
        for (const TVertexID& Id : C.Corners) ExpectedIndices.push_back(OneByOne.AddVertex(Id, Expected));
        // In two runs, the second continuing the first's list.
        const size_t Split = C.Corners.size() / 3;
        // Split is a third of the corners: 13 of 40, 2 of 6 or 7, and 0 of none, where both runs
        // are empty.
        Runs.AddVertices(std::span(C.Corners).first(Split), Got, GotIndices);
        // The second run appends to the same Got and writes its results from Split on.
        Runs.AddVertices(std::span(C.Corners).subspan(Split), Got, std::span(GotIndices).subspan(Split));

        EXPECT_EQ(GotIndices, ExpectedIndices) << C.Name;
        ASSERT_EQ(Got.size(), Expected.size()) << C.Name;
        for (size_t I = 0; I < Got.size(); ++I) {
            EXPECT_EQ(Got[I].Position, Expected[I].Position) << C.Name << " " << I;
            EXPECT_EQ(Got[I].SmoothGroup, Expected[I].SmoothGroup) << C.Name << " " << I;
            EXPECT_TRUE(SameVertexData(Got[I], Expected[I])) << C.Name << " " << I;
        }
        // The index maps must match as well, not only the vertices.
        EXPECT_EQ(Runs.GetIndexMap(), OneByOne.GetIndexMap()) << C.Name;
    }
}

TEST(VertexCacheRunTest, ABadCornerRaisesBeforeAnythingIsAdded) {
    TVertexCache Cache;
    FillSharedSources(Cache);
    std::vector<TVertexData> Vertices;
    const std::vector<TVertexID> Corners = {SharedCorner(0), SharedCorner(1), SharedCorner(6)};
    std::vector<uint32_t> Result(Corners.size(), 99);
    try {
        Cache.AddVertices(Corners, Vertices, Result);
        FAIL() << "no error";
    } catch (const EArgumentOutOfRangeException& E) {
        // Position 6 is one past the six positions, and the error comes before the first two
        // corners are added.
        EXPECT_STREQ(E.what(), "invalid index for vertex position coordinate: 6 < 6");
    }
    EXPECT_TRUE(Vertices.empty());
    EXPECT_TRUE(Cache.GetIndexMap().empty());
    // Result keeps its 99s, so nothing was written even for the good corners.
    EXPECT_EQ(Result, (std::vector<uint32_t>{99, 99, 99}));

    // A result too short for the corners is refused as well.
    EXPECT_THROW(Cache.AddVertices(std::span(Corners).first(2), Vertices, std::span(Result).first(1)),
                 EArgumentOutOfRangeException);
    EXPECT_TRUE(Vertices.empty());
}

// ---- Shared-index vertices ----

// The corner of ALayout at one index, as a reader of records would hand it over.
TVertexID LayoutCorner(const TSharedIndexLayout& ALayout, int AIndex) {
    TVertexID Id;
    Id.Position = AIndex;
    // -1 marks a source the layout does not use.
    Id.Normal = ALayout.Normals ? AIndex : -1;
    Id.Binormal = ALayout.Binormals ? AIndex : -1;
    Id.Tangent = ALayout.Tangents ? AIndex : -1;
    Id.Textures.Count = static_cast<int8_t>(ALayout.TexCoords);
    Id.Colors.Count = static_cast<int8_t>(ALayout.Colors);
    for (int I = 0; I < ALayout.TexCoords; ++I) Id.Textures.Indices[static_cast<size_t>(I)] = AIndex;
    for (int I = 0; I < ALayout.Colors; ++I) Id.Colors.Indices[static_cast<size_t>(I)] = AIndex;
    Id.SmoothGroup = ALayout.SmoothGroup;
    return Id;
}

// The shared sources plus binormals, tangents (the last two repeating the first two as well) and a colour channel
// shorter than the positions, whose missing entries read as opaque black.
void FillEverySource(TVertexCache& ACache) {
    FillSharedSources(ACache);
    // Six direction entries, the last two repeating the first two. The 16 colour floats are four
    // RGBA entries, so positions 4 and 5 have none.
    const float Directions[] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 0, 1, 0, 0, 0, 1, 0};
    ACache.SetBiNormalSource(Directions);
    ACache.SetTangentSource(Directions);
    const float Colors[] = {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 0, 0, 0, 1};
    ACache.SetColorSource(0, Colors);
}

TEST(VertexCacheSharedTest, SharedIndicesGiveWhatRecordsGive) {
    struct Case {
        const char* Name;
        TSharedIndexLayout Layout;
        bool ShortNormals;  // positions 4 and 5 without a normal: their vertices differ in the flags
    };
    const Case Cases[] = {
        {"normals and coordinates", {.Normals = true, .TexCoords = 1}, false},
        {"no normals", {.TexCoords = 1}, false},
        {"no coordinates", {.Normals = true}, false},
        {"every source, a missing channel, a smoothing group",
         {.Normals = true, .Binormals = true, .Tangents = true, .TexCoords = 2, .Colors = 1, .SmoothGroup = 3},
         false},
        {"normals for some positions only", {.Normals = true, .TexCoords = 1}, true},
    };
    // Repeats of an index, and equal data under other indices, within and across the two runs.
    const std::vector<uint32_t> Indices = {0, 1, 2, 0, 4, 5, 3, 1, 5, 2, 4};
    for (const Case& C : Cases) {
        TVertexCache Records, Shared;
        for (TVertexCache* Cache : {&Records, &Shared}) {
            FillEverySource(*Cache);
            // Four normals replace the six, so positions 4 and 5 lose theirs.
            if (C.ShortNormals) Cache->SetNormalSource(std::vector<TPoint3D>(4, TPoint3D{0, 0, -1}));
        }
        std::vector<TVertexData> Expected;
        std::vector<uint32_t> ExpectedIndices;
        // The reference turns each index into a full corner and adds it as a record.
        for (uint32_t I : Indices)
            ExpectedIndices.push_back(Records.AddVertex(LayoutCorner(C.Layout, int(I)), Expected));
        std::vector<uint32_t> Got(Indices.size());
        const size_t Split = 5;
        // Split at 5, the runs are {0,1,2,0,4} and {5,3,1,5,2,4}, so repeats fall within and
        // across the runs.
        Shared.AddSharedVertices(C.Layout, std::span(Indices).first(Split), Got);
        Shared.AddSharedVertices(C.Layout, std::span(Indices).subspan(Split), std::span(Got).subspan(Split));

        EXPECT_EQ(Got, ExpectedIndices) << C.Name;
        ASSERT_EQ(Shared.GetSharedVertices().size(), Expected.size()) << C.Name;
        EXPECT_EQ(Shared.GetIndexMap(), Records.GetIndexMap()) << C.Name;
        for (size_t V = 0; V < Expected.size(); ++V) {
            // GetSharedVertex builds the full vertex data of a shared index, compared by content,
            // position and flags.
            const TVertexData Vertex = Shared.GetSharedVertex(uint32_t(V));
            EXPECT_TRUE(SameVertexData(Vertex, Expected[V])) << C.Name << " " << V;
            EXPECT_EQ(Vertex.Position, Expected[V].Position) << C.Name << " " << V;
            EXPECT_EQ(Vertex.Flags, Expected[V].Flags) << C.Name << " " << V;
        }

        // Written into a buffer byte for byte as a definition writes the records.
        TMeshDef Def;
        Def.AddVertices(Expected, 0, int(Expected.size()));
        const TVertexBuffer& Want = *Def.GetVertexSource();
        // The definition writes the records in its own format. The same format and length, with an
        // identity list of indices, must give identical bytes.
        TVertexBuffer Buffer(Want.GetFormat(), Want.GetLength());
        std::vector<uint32_t> All(Expected.size());
        for (size_t V = 0; V < All.size(); ++V) All[V] = uint32_t(V);
        Shared.WriteSharedVertices(Buffer, All);
        ASSERT_EQ(Buffer.GetSize(), Want.GetSize()) << C.Name;
        EXPECT_EQ(std::memcmp(Buffer.GetBuffer(), Want.GetBuffer(), Want.GetSize()), 0) << C.Name;
    }
}

TEST(VertexCacheSharedTest, BadInputRaisesAndAddsNothing) {
    const TSharedIndexLayout Layout{.Normals = true, .Tangents = true, .TexCoords = 1};
    TVertexCache Cache;
    FillSharedSources(Cache);
    Cache.AddTangentSource(1, 0, 0);  // a tangent list shorter than the positions
    std::vector<uint32_t> Result(3, 99);
    const auto Refused = [&](std::vector<uint32_t> AIndices, const char* AMessage) {
        try {
            Cache.AddSharedVertices(Layout, AIndices, Result);
            ADD_FAILURE() << "no error for " << AMessage;
        } catch (const EArgumentOutOfRangeException& E) {
            EXPECT_STREQ(E.what(), AMessage);
        }
    };
    // 6 against 6 positions is one past the end.
    Refused({0, 0, 6}, "invalid index for vertex position coordinate: 6 < 6");
    // 3000000000 is above the int32 range, yet the message reports it as given, not as a negative
    // number.
    Refused({0, 3000000000u}, "invalid index for vertex position coordinate: 3000000000 < 6");
    // Index 1 is within the positions but past the single tangent, and that check gives the
    // generic message.
    Refused({0, 1}, "Argument out of range");  // past the tangents
    EXPECT_TRUE(Cache.GetSharedVertices().empty());
    EXPECT_TRUE(Cache.GetIndexMap().empty());
    // After three refusals nothing is stored and Result is untouched.
    EXPECT_EQ(Result, (std::vector<uint32_t>{99, 99, 99}));
    // Two indices with room for one result are refused.
    EXPECT_THROW(Cache.AddSharedVertices(Layout, std::vector<uint32_t>{0, 0}, std::span(Result).first(1)),
                 EArgumentOutOfRangeException);

    // One layout per list of shared vertices.
    Cache.AddSharedVertices(Layout, std::vector<uint32_t>{0}, Result);
    TSharedIndexLayout Other = Layout;
    Other.SmoothGroup = 1;
    // Only the smoothing group differs from the layout the list was started with, and that alone
    // is refused.
    EXPECT_THROW(Cache.AddSharedVertices(Other, std::vector<uint32_t>{0}, Result), EArgumentException);
    Cache.AddSharedVertices(Layout, std::vector<uint32_t>{0}, Result);
    // Index 0 twice under the same layout is still one shared vertex.
    EXPECT_EQ(Cache.GetSharedVertices(), (std::vector<uint32_t>{0}));

    // With one shared vertex, index 1 is out of range for reading and for writing.
    EXPECT_THROW(Cache.GetSharedVertex(1), EArgumentOutOfRangeException);
    TVertexBuffer Buffer(StandardVertexFormat, 1);
    EXPECT_THROW(Cache.WriteSharedVertices(Buffer, std::vector<uint32_t>{1}), EArgumentOutOfRangeException);
    // Two indices, 0 repeated, against a buffer of one vertex are refused too.
    EXPECT_THROW(Cache.WriteSharedVertices(Buffer, std::vector<uint32_t>{0, 0}), EArgumentOutOfRangeException);
    TVertexBuffer NoPosition({TVertexFormat::Normal}, 1);
    // A buffer without a position element is refused with EArgumentException, not an out-of-range
    // error.
    EXPECT_THROW(Cache.WriteSharedVertices(NoPosition, std::vector<uint32_t>{0}), EArgumentException);

    // Without their sources the shared vertices go too.
    Cache.ClearBuffers();
    EXPECT_TRUE(Cache.GetSharedVertices().empty());
    // Index 0 now names no shared vertex.
    EXPECT_THROW(Cache.WriteSharedVertices(Buffer, std::vector<uint32_t>{0}), EArgumentOutOfRangeException);
}

TEST(VertexCacheSharedTest, SwitchingListsNeverHandsOutAnIndexOfTheOther) {
    const TSharedIndexLayout Layout{.Normals = true, .TexCoords = 1};
    TVertexCache Cache;
    FillSharedSources(Cache);
    std::vector<TVertexData> Records;
    // Positions 0, 1 and 2 go into the records list as vertices 0 to 2.
    for (int I : {0, 1, 2}) Cache.AddVertex(LayoutCorner(Layout, I), Records);
    // Position 2's record is vertex 2 of the records, but no shared vertex yet.
    std::vector<uint32_t> Result(2);
    Cache.AddSharedVertices(Layout, std::vector<uint32_t>{2, 5}, Result);
    // The shared list numbers its own vertices from 0.
    EXPECT_EQ(Result, (std::vector<uint32_t>{0, 1}));
    // And the other way round: the records list carries on where it was.
    EXPECT_EQ(Cache.AddVertex(LayoutCorner(Layout, 3), Records), 3u);
    // Position 3 repeated reuses records vertex 3.
    EXPECT_EQ(Cache.AddVertex(LayoutCorner(Layout, 3), Records), 3u);
    EXPECT_EQ(Records.size(), 4u);
}

TEST(VertexCacheSourceTest, TextureSourceStrideAndConversion) {
    TVertexCache Cache;
    const float Floats[] = {0.1f, 0.2f, 9, 0.3f, 0.4f, 9, 0.5f};  // stride 3, a trailing partial entry
    // Stride 3 reads two floats from every three: (0.1,0.2) and (0.3,0.4). The trailing 0.5 is no
    // full entry and is dropped.
    Cache.SetTextureSource(1, Floats, true, 3);
    const std::vector<TPointF>& Channel = *Cache.GetTextureSourceArray(1);
    ASSERT_EQ(Channel.size(), 2u);
    EXPECT_FLOAT_EQ(Channel[1].X, 0.3f);
    // true flips Y, so 0.4 becomes 0.6.
    EXPECT_FLOAT_EQ(Channel[1].Y, 1.0f - 0.4f);

    for (int Stride : {0, 1, -2})
        EXPECT_THROW(Cache.SetTextureSource(0, Floats, false, Stride), EArgumentOutOfRangeException) << Stride;
    // Channel 32 is refused when set, and the getters return null for 32 and -1 instead of
    // throwing.
    EXPECT_THROW(Cache.SetTextureSource(32, Floats, false, 2), EArgumentOutOfRangeException);
    EXPECT_EQ(Cache.GetTextureSourceArray(32), nullptr);
    EXPECT_EQ(Cache.GetColorSourceArray(-1), nullptr);
    EXPECT_EQ(Cache.GetTextureSourceArray(1)->size(), 2u);  // the refused calls changed nothing

    const float Three[] = {1, 0, 0};
    // Three floats are less than one RGBA entry, so the channel stays empty.
    Cache.SetColorSource(0, Three);
    EXPECT_TRUE(Cache.GetColorSourceArray(0)->empty());
}

TEST(VertexCacheSourceTest, NormalsUnderAMatrixIgnoreTranslation) {
    TVertexCache Cache;
    const float Normals[] = {0, 0, 1, 1, 1, 0};
    // Scale x by 2 and move far away: the first normal must not lean towards the translation, and the second,
    // perpendicular to the surface x = y, must stay perpendicular to it after the surface is stretched.
    const TMatrix3D M = TMatrix3D::CreateScaling({2, 1, 1}) * TMatrix3D::CreateTranslation({100, 50, 0});
    Cache.SetNormalSource(Normals, M);
    const std::vector<TPoint3D>& N = Cache.GetNormalSource();
    ASSERT_EQ(N.size(), 2u);
    EXPECT_NEAR(N[0].Z, 1.0f, 1e-6f);
    // Scaling x by 2 halves a normal's x: (1,1,0) becomes (0.5,1,0), normalised, and the
    // translation plays no part.
    const TPoint3D Expected = TPoint3D{0.5f, 1, 0}.Normalize();
    EXPECT_NEAR(N[1].X, Expected.X, 1e-6f);
    EXPECT_NEAR(N[1].Y, Expected.Y, 1e-6f);
}

TEST(VertexCacheSourceTest, PointsNumberTheVerticesTheyAdd) {
    TVertexCache Cache;
    // Four positions with x from 0 to 3; the single colour belongs to position 0.
    for (int I = 0; I < 4; ++I) Cache.AddPositionSource(float(I), 0, 0);
    Cache.AddColorSource(0, {1, 1, 1, 1});
    std::vector<TVertexData> Vertices(5);  // already holds vertices
    std::vector<uint32_t> Points;
    // Starting at position 1 adds positions 1 to 3 as vertices 5 to 7 after the five already
    // there, and returns the last index, 7.
    EXPECT_EQ(Cache.AddPoints(1, Vertices, Points), 7);
    EXPECT_EQ(Points, (std::vector<uint32_t>{5, 6, 7}));
    EXPECT_EQ(Vertices[5].Position, (TPoint3D{1, 0, 0}));
    EXPECT_TRUE(Vertices[5].Colors.empty());  // only position 0 has a colour
    // A start past the four positions returns -1.
    EXPECT_EQ(Cache.AddPoints(9, Vertices, Points), -1);
}

TEST(MeshDataExchangeTest, ReplacesFormatAndBuffers) {
    TMeshData Data;
    EXPECT_EQ(Data.GetVertexBuffer().GetFormat(), TMeshData::DefaultFormat);
    TVertexBuffer Vertices(StandardVertexFormat, 3);
    Vertices.SetVertices(2, {4, 5, 6});
    TIndexBuffer Indices(3);
    Indices.SetIndices(2, 2);
    DirtyHackApplyMeshDataBuffers(Data, &Vertices, &Indices);
    // After the exchange the data uses the standard format, 72 bytes per vertex.
    EXPECT_EQ(Data.GetVertexBuffer().GetVertexSize(), 72);
    EXPECT_EQ(Data.GetVertexBuffer().GetVertices(2), (TPoint3D{4, 5, 6}));
    EXPECT_EQ(Data.GetIndexBuffer().GetIndices(2), 2u);
    // Vertices 0 and 1 are zero, so the box runs from the origin to (4,5,6).
    EXPECT_EQ(Data.GetBoundingBox(), (TBoundingBox{0, 0, 0, 4, 5, 6}));

    // An empty index buffer leaves the indices alone.
    const TIndexBuffer Empty(0);
    DirtyHackApplyMeshDataBuffers(Data, nullptr, &Empty);
    EXPECT_EQ(Data.GetIndexBuffer().GetLength(), 3);
}

}  // namespace
