// Interleaved vertex buffers and index buffers: the byte layout is exactly what the GPU receives.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

#include "framework/types.h"

// Vertex elements by ordinal; the set below uses bit n for element n.
enum class TVertexFormat : uint8_t {
    Vertex = 0,
    Normal = 1,
    Color0 = 2,
    Color1 = 3,
    Color2 = 4,
    Color3 = 5,
    ColorF0 = 6,
    ColorF1 = 7,
    ColorF2 = 8,
    ColorF3 = 9,
    TexCoord0 = 10,
    TexCoord1 = 11,
    TexCoord2 = 12,
    TexCoord3 = 13,
    BiNormal = 14,
    Tangent = 15,
};

inline constexpr int VertexFormatCount = 16;

class TVertexFormats {
public:
    constexpr TVertexFormats() = default;
    constexpr TVertexFormats(std::initializer_list<TVertexFormat> AElements) {
        for (TVertexFormat E : AElements) FBits |= Bit(E);
    }
    static constexpr TVertexFormats FromBits(uint16_t ABits) {
        TVertexFormats R;
        R.FBits = ABits;
        return R;
    }

    constexpr bool Contains(TVertexFormat E) const { return (FBits & Bit(E)) != 0; }
    constexpr void Include(TVertexFormat E) { FBits |= Bit(E); }
    constexpr void Exclude(TVertexFormat E) { FBits &= static_cast<uint16_t>(~Bit(E)); }
    constexpr uint16_t GetBits() const { return FBits; }
    constexpr bool IsEmpty() const { return FBits == 0; }
    constexpr bool operator==(const TVertexFormats&) const = default;

private:
    static constexpr uint16_t Bit(TVertexFormat E) { return static_cast<uint16_t>(1u << static_cast<unsigned>(E)); }
    uint16_t FBits = 0;
};

// Memory order of the elements; the float colours come last although their ordinals come earlier.
inline constexpr TVertexFormat VertexLayoutOrder[VertexFormatCount] = {
    TVertexFormat::Vertex,    TVertexFormat::Normal,    TVertexFormat::Color0,    TVertexFormat::Color1,
    TVertexFormat::Color2,    TVertexFormat::Color3,    TVertexFormat::TexCoord0, TVertexFormat::TexCoord1,
    TVertexFormat::TexCoord2, TVertexFormat::TexCoord3, TVertexFormat::BiNormal,  TVertexFormat::Tangent,
    TVertexFormat::ColorF0,   TVertexFormat::ColorF1,   TVertexFormat::ColorF2,   TVertexFormat::ColorF3};

// Size in bytes of one element.
int VertexElementSize(TVertexFormat AElement);
// Byte offset of AElement inside a vertex of AFormat, or -1 when the format lacks it. Elements are laid out in
// the fixed order Vertex, Normal, Color0-3, TexCoord0-3, BiNormal, Tangent, ColorF0-3, without padding.
int VertexElementOffset(TVertexFormats AFormat, TVertexFormat AElement);
// Sum of the sizes of the present elements.
int VertexSizeOf(TVertexFormats AFormat);

// One present element of a vertex layout.
struct TVertexDeclaration {
    TVertexFormat Element;
    int Offset;
    int Size;
    bool operator==(const TVertexDeclaration&) const = default;
};

class TVertexBuffer {
public:
    TVertexBuffer(TVertexFormats AFormat, int ALength);

    TVertexFormats GetFormat() const { return FFormat; }
    int GetLength() const { return FLength; }
    int GetVertexSize() const { return FVertexSize; }
    size_t GetSize() const { return FBuffer.size(); }
    const uint8_t* GetBuffer() const { return FBuffer.data(); }
    uint8_t* GetBuffer() { return FBuffer.data(); }
    // -1 when the element is absent.
    int GetElementOffset(TVertexFormat AElement) const { return FOffsets[static_cast<int>(AElement)]; }
    // The present elements in memory order.
    std::vector<TVertexDeclaration> GetVertexDeclarations() const;
    // The same, kept with the format: a draw reads it without building a list.
    std::span<const TVertexDeclaration> GetDeclarations() const { return {FDeclarations.data(), FDeclarationCount}; }

    // Keeps the first min(old, new) vertices; added vertices are zero.
    void SetLength(int ALength);
    // Copies format, length and bytes.
    void Assign(const TVertexBuffer& ASource);

    // Element accessors by vertex index. An index outside 0..Length-1 raises EArgumentOutOfRangeException; an
    // element the format lacks raises EArgumentException.
    TPoint3D GetVertices(int AIndex) const;
    void SetVertices(int AIndex, const TPoint3D& AValue);
    // Points into the buffer; valid until the next SetLength or Assign.
    TPoint3D* GetVerticesPtr(int AIndex);
    TPoint3D GetNormals(int AIndex) const { return GetPoint(AIndex, TVertexFormat::Normal); }
    void SetNormals(int AIndex, const TPoint3D& AValue) { SetPoint(AIndex, TVertexFormat::Normal, AValue); }
    TPoint3D GetBiNormals(int AIndex) const { return GetPoint(AIndex, TVertexFormat::BiNormal); }
    void SetBiNormals(int AIndex, const TPoint3D& AValue) { SetPoint(AIndex, TVertexFormat::BiNormal, AValue); }
    TPoint3D GetTangents(int AIndex) const { return GetPoint(AIndex, TVertexFormat::Tangent); }
    void SetTangents(int AIndex, const TPoint3D& AValue) { SetPoint(AIndex, TVertexFormat::Tangent, AValue); }

    // AChannel 0..3.
    TPointF GetTexCoord(int AChannel, int AIndex) const;
    void SetTexCoord(int AChannel, int AIndex, const TPointF& AValue);
    TPointF GetTexCoord0(int AIndex) const { return GetTexCoord(0, AIndex); }
    void SetTexCoord0(int AIndex, const TPointF& AValue) { SetTexCoord(0, AIndex, AValue); }
    TPointF GetTexCoord1(int AIndex) const { return GetTexCoord(1, AIndex); }
    void SetTexCoord1(int AIndex, const TPointF& AValue) { SetTexCoord(1, AIndex, AValue); }
    TPointF GetTexCoord2(int AIndex) const { return GetTexCoord(2, AIndex); }
    void SetTexCoord2(int AIndex, const TPointF& AValue) { SetTexCoord(2, AIndex, AValue); }
    TPointF GetTexCoord3(int AIndex) const { return GetTexCoord(3, AIndex); }
    void SetTexCoord3(int AIndex, const TPointF& AValue) { SetTexCoord(3, AIndex, AValue); }

    // Colour channel 0..3. When the format holds the float colour of the channel it is used (bytes / 255, order
    // R, G, B, A); otherwise the packed colour, stored in memory as the bytes B, G, R, A.
    TAlphaColor GetColor(int AChannel, int AIndex) const;
    void SetColor(int AChannel, int AIndex, TAlphaColor AValue);
    TAlphaColor GetColor0(int AIndex) const { return GetColor(0, AIndex); }
    void SetColor0(int AIndex, TAlphaColor AValue) { SetColor(0, AIndex, AValue); }
    TAlphaColor GetColor1(int AIndex) const { return GetColor(1, AIndex); }
    void SetColor1(int AIndex, TAlphaColor AValue) { SetColor(1, AIndex, AValue); }
    TAlphaColor GetColor2(int AIndex) const { return GetColor(2, AIndex); }
    void SetColor2(int AIndex, TAlphaColor AValue) { SetColor(2, AIndex, AValue); }
    TAlphaColor GetColor3(int AIndex) const { return GetColor(3, AIndex); }
    void SetColor3(int AIndex, TAlphaColor AValue) { SetColor(3, AIndex, AValue); }
    // The float colour element of the channel, unquantised.
    TAlphaColorF GetColorF(int AChannel, int AIndex) const;
    void SetColorF(int AChannel, int AIndex, const TAlphaColorF& AValue);

private:
    size_t ElementPos(int AIndex, TVertexFormat AElement) const;
    TPoint3D GetPoint(int AIndex, TVertexFormat AElement) const;
    void SetPoint(int AIndex, TVertexFormat AElement, const TPoint3D& AValue);

    TVertexFormats FFormat;
    int FLength = 0;
    int FVertexSize = 0;
    int FOffsets[VertexFormatCount];
    std::array<TVertexDeclaration, VertexFormatCount> FDeclarations{};
    size_t FDeclarationCount = 0;
    std::vector<uint8_t> FBuffer;
};

enum class TIndexFormat : uint8_t { UInt16, UInt32 };

class TIndexBuffer {
public:
    explicit TIndexBuffer(int ALength, TIndexFormat AFormat = TIndexFormat::UInt32);

    TIndexFormat GetFormat() const { return FFormat; }
    int GetLength() const { return FLength; }
    int GetIndexSize() const { return FFormat == TIndexFormat::UInt16 ? 2 : 4; }
    size_t GetSize() const { return FBuffer.size(); }
    const uint8_t* GetBuffer() const { return FBuffer.data(); }
    uint8_t* GetBuffer() { return FBuffer.data(); }

    // Keeps the first min(old, new) indices; added indices are zero.
    void SetLength(int ALength);
    void Assign(const TIndexBuffer& ASource);

    uint32_t GetIndices(int AIndex) const;
    // A value that does not fit a 16-bit buffer is refused rather than truncated.
    void SetIndices(int AIndex, uint32_t AValue);
    // Every index widened to 32 bits.
    std::vector<uint32_t> ToVector() const;

private:
    void CheckIndex(int AIndex) const;

    TIndexFormat FFormat;
    int FLength = 0;
    std::vector<uint8_t> FBuffer;
};

// One vertex buffer and one index buffer drawn as a triangle list, with a cached box of the positions.
// Triangles naming a vertex past the buffer are skipped by every computation here.
class TMeshData {
public:
    // The framework's initial format: Vertex, Normal, TexCoord0, BiNormal, Tangent (stride 56).
    static constexpr TVertexFormats DefaultFormat = TVertexFormats::FromBits(50179);

    TMeshData();

    TVertexBuffer& GetVertexBuffer() { return *FVertexBuffer; }
    const TVertexBuffer& GetVertexBuffer() const { return *FVertexBuffer; }
    TIndexBuffer& GetIndexBuffer() { return *FIndexBuffer; }
    const TIndexBuffer& GetIndexBuffer() const { return *FIndexBuffer; }

    // Copies the source's buffers into this mesh data's own ones (a shared vertex buffer is let go of first).
    void Assign(const TMeshData& ASource);
    // Uses ABuffer, another mesh data's vertex buffer, in place of its own until called with null. The own buffer
    // is kept meanwhile and is the only one this mesh data frees; the shared one must outlive the link.
    void ShareVertexBuffer(TVertexBuffer* ABuffer);
    bool SharesVertexBuffer() const { return FVertexBuffer != FOwnVertexBuffer.get(); }
    void BoundingBoxNeedsUpdate() { FBoundingBoxNeedUpdate = true; }
    // Box of all positions, recomputed when flagged; the all-zero box without vertices.
    TBoundingBox GetBoundingBox();
    // Every vertex of a triangle gets the triangle's normal normalise((P1 - P0) x (P1 - P2)); a vertex shared by
    // several triangles keeps the last one's.
    void CalcFaceNormals();
    // Every vertex gets the normalised sum of the face normals of the triangles using it.
    void CalcSmoothNormals();

private:
    std::unique_ptr<TVertexBuffer> FOwnVertexBuffer;
    TVertexBuffer* FVertexBuffer;  // the own buffer or a shared one
    std::unique_ptr<TIndexBuffer> FIndexBuffer;
    TBoundingBox FBoundingBox;
    bool FBoundingBoxNeedUpdate = true;
};

// Face normal of the triangle (P0, P1, P2) by the engine's rule: normalise((P1 - P0) x (P1 - P2)). A degenerate
// triangle gives the zero vector.
inline TPoint3D TriangleFaceNormal(const TPoint3D& P0, const TPoint3D& P1, const TPoint3D& P2) {
    return (P1 - P0).CrossProduct(P1 - P2).Normalize();
}
