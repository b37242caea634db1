#include "framework/mesh_data.h"

#include <cstring>
#include <string>

#include "framework/exceptions.h"

namespace {

// Memory order of the elements; the float colours come last although their ordinals come earlier.
constexpr TVertexFormat kLayoutOrder[VertexFormatCount] = {
    TVertexFormat::Vertex,    TVertexFormat::Normal,    TVertexFormat::Color0,    TVertexFormat::Color1,
    TVertexFormat::Color2,    TVertexFormat::Color3,    TVertexFormat::TexCoord0, TVertexFormat::TexCoord1,
    TVertexFormat::TexCoord2, TVertexFormat::TexCoord3, TVertexFormat::BiNormal,  TVertexFormat::Tangent,
    TVertexFormat::ColorF0,   TVertexFormat::ColorF1,   TVertexFormat::ColorF2,   TVertexFormat::ColorF3};

// Vertex counts are int; the byte size must stay addressable on every platform we build for.
constexpr size_t kMaxBufferBytes = size_t{1} << 31;

void CheckLength(int ALength, int AElementSize) {
    if (ALength < 0 || static_cast<size_t>(ALength) * static_cast<size_t>(AElementSize) > kMaxBufferBytes) {
        throw EArgumentOutOfRangeException("Buffer length " + std::to_string(ALength) + " out of range");
    }
}

[[noreturn]] void RangeError() {
    throw EArgumentOutOfRangeException("Argument out of range");
}

}  // namespace

int VertexElementSize(TVertexFormat AElement) {
    switch (AElement) {
        case TVertexFormat::Vertex:
        case TVertexFormat::Normal:
        case TVertexFormat::BiNormal:
        case TVertexFormat::Tangent:
            return 12;
        case TVertexFormat::Color0:
        case TVertexFormat::Color1:
        case TVertexFormat::Color2:
        case TVertexFormat::Color3:
            return 4;
        case TVertexFormat::ColorF0:
        case TVertexFormat::ColorF1:
        case TVertexFormat::ColorF2:
        case TVertexFormat::ColorF3:
            return 16;
        case TVertexFormat::TexCoord0:
        case TVertexFormat::TexCoord1:
        case TVertexFormat::TexCoord2:
        case TVertexFormat::TexCoord3:
            return 8;
    }
    return 0;
}

int VertexElementOffset(TVertexFormats AFormat, TVertexFormat AElement) {
    if (!AFormat.Contains(AElement)) return -1;
    int Offset = 0;
    for (TVertexFormat E : kLayoutOrder) {
        if (E == AElement) return Offset;
        if (AFormat.Contains(E)) Offset += VertexElementSize(E);
    }
    return -1;
}

int VertexSizeOf(TVertexFormats AFormat) {
    int Size = 0;
    for (TVertexFormat E : kLayoutOrder) {
        if (AFormat.Contains(E)) Size += VertexElementSize(E);
    }
    return Size;
}

// ---- TVertexBuffer ----

TVertexBuffer::TVertexBuffer(TVertexFormats AFormat, int ALength)
    : FFormat(AFormat), FVertexSize(VertexSizeOf(AFormat)) {
    for (int I = 0; I < VertexFormatCount; ++I)
        FOffsets[I] = VertexElementOffset(AFormat, static_cast<TVertexFormat>(I));
    SetLength(ALength);
}

void TVertexBuffer::SetLength(int ALength) {
    CheckLength(ALength, FVertexSize);
    FBuffer.resize(static_cast<size_t>(ALength) * static_cast<size_t>(FVertexSize));
    FLength = ALength;
}

void TVertexBuffer::Assign(const TVertexBuffer& ASource) {
    if (&ASource == this) return;
    FFormat = ASource.FFormat;
    FLength = ASource.FLength;
    FVertexSize = ASource.FVertexSize;
    std::memcpy(FOffsets, ASource.FOffsets, sizeof(FOffsets));
    FBuffer = ASource.FBuffer;
}

size_t TVertexBuffer::ElementPos(int AIndex, TVertexFormat AElement) const {
    if (AIndex < 0 || AIndex >= FLength) RangeError();
    const int Offset = GetElementOffset(AElement);
    if (Offset < 0) throw EArgumentException("Vertex format lacks the requested element");
    return static_cast<size_t>(AIndex) * static_cast<size_t>(FVertexSize) + static_cast<size_t>(Offset);
}

TPoint3D TVertexBuffer::GetVertices(int AIndex) const {
    TPoint3D P;
    std::memcpy(&P, FBuffer.data() + ElementPos(AIndex, TVertexFormat::Vertex), sizeof(P));
    return P;
}

void TVertexBuffer::SetVertices(int AIndex, const TPoint3D& AValue) {
    std::memcpy(FBuffer.data() + ElementPos(AIndex, TVertexFormat::Vertex), &AValue, sizeof(AValue));
}

// ---- TIndexBuffer ----

TIndexBuffer::TIndexBuffer(int ALength, TIndexFormat AFormat) : FFormat(AFormat) {
    SetLength(ALength);
}

void TIndexBuffer::SetLength(int ALength) {
    CheckLength(ALength, GetIndexSize());
    FBuffer.resize(static_cast<size_t>(ALength) * static_cast<size_t>(GetIndexSize()));
    FLength = ALength;
}

void TIndexBuffer::Assign(const TIndexBuffer& ASource) {
    if (&ASource == this) return;
    FFormat = ASource.FFormat;
    FLength = ASource.FLength;
    FBuffer = ASource.FBuffer;
}

void TIndexBuffer::CheckIndex(int AIndex) const {
    if (AIndex < 0 || AIndex >= FLength) RangeError();
}

uint32_t TIndexBuffer::GetIndices(int AIndex) const {
    CheckIndex(AIndex);
    if (FFormat == TIndexFormat::UInt16) {
        uint16_t V;
        std::memcpy(&V, FBuffer.data() + static_cast<size_t>(AIndex) * 2, sizeof(V));
        return V;
    }
    uint32_t V;
    std::memcpy(&V, FBuffer.data() + static_cast<size_t>(AIndex) * 4, sizeof(V));
    return V;
}

void TIndexBuffer::SetIndices(int AIndex, uint32_t AValue) {
    CheckIndex(AIndex);
    if (FFormat == TIndexFormat::UInt16) {
        if (AValue > 0xFFFF) throw EArgumentOutOfRangeException("Index value does not fit a 16-bit index buffer");
        const uint16_t V = static_cast<uint16_t>(AValue);
        std::memcpy(FBuffer.data() + static_cast<size_t>(AIndex) * 2, &V, sizeof(V));
        return;
    }
    std::memcpy(FBuffer.data() + static_cast<size_t>(AIndex) * 4, &AValue, sizeof(AValue));
}
