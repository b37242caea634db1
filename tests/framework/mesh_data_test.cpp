/*
 * Tests vertex formats, vertex and index buffers, and mesh data. The format set alone fixes each
 * element's offset and the vertex stride. The tests cover buffer growth and bounds checks, the
 * byte layout of packed and float colours, and the bounding box and normals of a mesh whose
 * indices name vertices that do not exist. Layout expectations are plain byte counts derived from
 * element sizes.
 */
#include "framework/mesh_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "framework/exceptions.h"

namespace {

using VF = TVertexFormat;

TEST(VertexFormatTest, LayoutOffsetsAndStrides) {
    const TVertexFormats Standard{VF::Vertex, VF::Normal, VF::ColorF0, VF::TexCoord0, VF::BiNormal, VF::Tangent};
    EXPECT_EQ(Standard.GetBits(), 50243);
    // The 72 bytes are three floats each for position, normal, binormal and tangent (48), two for
    // the texture coordinate (8) and four for the float colour (16).
    EXPECT_EQ(VertexSizeOf(Standard), 72);
    struct Case {
        VF Element;
        int Offset;
    };
    // The float colour sits last although its ordinal comes before the texture coordinates.
    const Case Cases[] = {{VF::Vertex, 0},   {VF::Normal, 12},  {VF::TexCoord0, 24}, {VF::BiNormal, 32},
                          {VF::Tangent, 44}, {VF::ColorF0, 56}, {VF::Color0, -1},    {VF::TexCoord1, -1}};
    // An offset of -1 marks an element the format does not contain.
    for (const Case& C : Cases) EXPECT_EQ(VertexElementOffset(Standard, C.Element), C.Offset) << int(C.Element);

    const TVertexFormats Initial = TVertexFormats::FromBits(50179);
    EXPECT_FALSE(Initial.Contains(VF::ColorF0));
    // Without the float colour the vertex ends at 56, the offset the float colour would take if it
    // were present.
    EXPECT_EQ(VertexSizeOf(Initial), 56);
    // A packed colour takes 4 bytes, so position (12) plus Color1 (4) puts the texture coordinate
    // at 16.
    EXPECT_EQ(VertexElementOffset(TVertexFormats{VF::Vertex, VF::Color1, VF::TexCoord0}, VF::TexCoord0), 16);
}

TEST(VertexBufferTest, PositionsSurviveGrowthAndAreBoundsChecked) {
    // Two vertices of position plus normal take 24 bytes each, so the buffer holds 48 bytes.
    TVertexBuffer Buffer(TVertexFormats{VF::Vertex, VF::Normal}, 2);
    EXPECT_EQ(Buffer.GetVertexSize(), 24);
    EXPECT_EQ(Buffer.GetSize(), 48u);
    Buffer.SetVertices(0, {1, 2, 3});
    Buffer.SetVertices(1, {4, 5, 6});
    // Growing to three vertices and shrinking back to one keeps the positions already written.
    Buffer.SetLength(3);
    EXPECT_EQ(Buffer.GetVertices(1), (TPoint3D{4, 5, 6}));
    Buffer.SetLength(1);
    EXPECT_EQ(Buffer.GetVertices(0), (TPoint3D{1, 2, 3}));
    // After shrinking to one vertex, index 1 is out of range, as are negative indices and far-off
    // ones.
    for (int Bad : {-1, 1, 1000}) {
        EXPECT_THROW(Buffer.GetVertices(Bad), EArgumentOutOfRangeException) << Bad;
        EXPECT_THROW(Buffer.SetVertices(Bad, {}), EArgumentOutOfRangeException) << Bad;
    }
    // The failed SetLength leaves the length unchanged.
    EXPECT_THROW(Buffer.SetLength(-5), EArgumentOutOfRangeException);
    EXPECT_EQ(Buffer.GetLength(), 1);

    TVertexBuffer NoPositions(TVertexFormats{VF::Normal}, 1);
    // A format without positions has no vertices to read, so this raises an argument error rather
    // than a range error.
    EXPECT_THROW(NoPositions.GetVertices(0), EArgumentException);
    // After Assign the positions are readable, so the copy carries over the format as well as the
    // data.
    NoPositions.Assign(Buffer);
    EXPECT_EQ(NoPositions.GetVertices(0), (TPoint3D{1, 2, 3}));
}

TEST(IndexBufferTest, SixteenAndThirtyTwoBitIndices) {
    TIndexBuffer Wide(2);
    // The default format is 32-bit, so two indices take 8 bytes and 70000 fits.
    EXPECT_EQ(Wide.GetFormat(), TIndexFormat::UInt32);
    Wide.SetIndices(1, 70000);
    EXPECT_EQ(Wide.GetIndices(1), 70000u);
    EXPECT_EQ(Wide.GetSize(), 8u);

    // 16-bit indices take 2 bytes each, so three take 6 bytes, and 65535 is the largest value that
    // fits.
    TIndexBuffer Narrow(3, TIndexFormat::UInt16);
    EXPECT_EQ(Narrow.GetSize(), 6u);
    Narrow.SetIndices(2, 65535);
    EXPECT_EQ(Narrow.GetIndices(2), 65535u);
    // Truncating to 16 bits would silently point at another vertex.
    EXPECT_THROW(Narrow.SetIndices(0, 65536), EArgumentOutOfRangeException);
    // The refused write left the index at zero.
    EXPECT_EQ(Narrow.GetIndices(0), 0u);
    EXPECT_THROW(Narrow.GetIndices(3), EArgumentOutOfRangeException);
    EXPECT_THROW(Narrow.SetIndices(-1, 0), EArgumentOutOfRangeException);
    // Growing the buffer keeps the indices already written.
    Narrow.SetLength(4);
    EXPECT_EQ(Narrow.GetIndices(2), 65535u);
}

TEST(VertexBufferTest, PackedColoursLieAsBGRAAndFloatColoursTakePrecedence) {
    TVertexBuffer Packed(TVertexFormats{VF::Vertex, VF::Color0, VF::Color2}, 2);
    // The colour 0x80112233 lies in memory as bytes 33, 22, 11, 80: blue, green, red, then alpha.
    Packed.SetColor2(1, 0x80112233);
    const uint8_t* P = Packed.GetBuffer() + Packed.GetVertexSize() + Packed.GetElementOffset(VF::Color2);
    EXPECT_EQ((std::vector<uint8_t>(P, P + 4)), (std::vector<uint8_t>{0x33, 0x22, 0x11, 0x80}));
    EXPECT_EQ(Packed.GetColor2(1), 0x80112233u);
    // This format has no Color1, so writing it is an argument error.
    EXPECT_THROW(Packed.SetColor1(0, 0), EArgumentException);
    EXPECT_THROW(Packed.SetColor(4, 0, 0), EArgumentOutOfRangeException);

    // With both kinds present the float colour is written, at the very end of the vertex.
    TVertexBuffer Both(TVertexFormats{VF::Vertex, VF::Color0, VF::ColorF0, VF::Tangent}, 1);
    Both.SetColor0(0, TAlphaColors::Red);
    // Position 12 + packed colour 4 + tangent 12 = 28, so the float colour follows every other
    // element.
    EXPECT_EQ(Both.GetElementOffset(VF::ColorF0), 28);
    float F[4];
    std::memcpy(F, Both.GetBuffer() + 28, sizeof(F));
    // The packed colour given is stored as four floats in RGBA order, so red is 1, 0, 0, 1.
    EXPECT_EQ((std::vector<float>(F, F + 4)), (std::vector<float>{1, 0, 0, 1}));
    EXPECT_EQ(Both.GetColor0(0), TAlphaColors::Red);
}

TEST(MeshDataTest, BoxAndNormalsSkipTrianglesNamingMissingVertices) {
    TMeshData Data;
    // A fresh mesh uses the 56-byte format and starts with the empty box.
    EXPECT_EQ(Data.GetVertexBuffer().GetVertexSize(), 56);
    EXPECT_EQ(Data.GetBoundingBox(), TBoundingBox::Empty);
    TVertexBuffer& V = Data.GetVertexBuffer();
    V.SetLength(3);
    V.SetVertices(0, {0, 0, 0});
    V.SetVertices(1, {1, 0, 0});
    V.SetVertices(2, {0, 1, 0});
    TIndexBuffer& I = Data.GetIndexBuffer();
    I.SetLength(6);
    // Indices 0–2 form one real triangle. Indices 3–5 all name vertex 7, which does not exist, so
    // that triangle must be skipped.
    for (int K = 0; K < 6; ++K) I.SetIndices(K, K < 3 ? K : 7);
    Data.BoundingBoxNeedsUpdate();
    // After BoundingBoxNeedsUpdate, the box spans the three positions: x and y from 0 to 1, and z
    // at 0.
    EXPECT_EQ(Data.GetBoundingBox(), (TBoundingBox{0, 0, 0, 1, 1, 0}));
    Data.CalcFaceNormals();
    // The triangle (0,0,0), (1,0,0), (0,1,0) gets the normal (0,0,-1). Smoothing then leaves
    // vertex 0 with the same normal, because the bad triangle adds nothing.
    EXPECT_EQ(V.GetNormals(2), (TPoint3D{0, 0, -1}));
    Data.CalcSmoothNormals();
    EXPECT_EQ(V.GetNormals(0), (TPoint3D{0, 0, -1}));
}

}  // namespace
