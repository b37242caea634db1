// Interleaved vertex buffers and index buffers: the byte layout is exactly what the GPU receives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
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
    constexpr bool operator==(const TVertexFormats&) const = default;

private:
    static constexpr uint16_t Bit(TVertexFormat E) { return static_cast<uint16_t>(1u << static_cast<unsigned>(E)); }
    uint16_t FBits = 0;
};

// Size in bytes of one element.
int VertexElementSize(TVertexFormat AElement);
// Byte offset of AElement inside a vertex of AFormat, or -1 when the format lacks it. Elements are laid out in
// the fixed order Vertex, Normal, Color0-3, TexCoord0-3, BiNormal, Tangent, ColorF0-3, without padding.
int VertexElementOffset(TVertexFormats AFormat, TVertexFormat AElement);
// Sum of the sizes of the present elements.
int VertexSizeOf(TVertexFormats AFormat);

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

    // Keeps the first min(old, new) vertices; added vertices are zero.
    void SetLength(int ALength);
    void Assign(const TVertexBuffer& ASource);

    TPoint3D GetVertices(int AIndex) const;
    void SetVertices(int AIndex, const TPoint3D& AValue);

private:
    size_t ElementPos(int AIndex, TVertexFormat AElement) const;

    TVertexFormats FFormat;
    int FLength = 0;
    int FVertexSize = 0;
    int FOffsets[VertexFormatCount];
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

private:
    void CheckIndex(int AIndex) const;

    TIndexFormat FFormat;
    int FLength = 0;
    std::vector<uint8_t> FBuffer;
};
