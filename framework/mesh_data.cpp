/*
 * Stores interleaved vertex data and index data in byte vectors and derives mesh-wide results from
 * them. A vertex format is a set of elements laid out in VertexLayoutOrder. Each element present
 * takes its fixed size, and its offset is the sum of the sizes of the present elements before it.
 * TVertexBuffer works out offsets and declarations once, and every typed accessor goes through
 * ElementPos, which checks the index and the element before touching bytes. TMeshData owns one
 * vertex buffer, can use another shared buffer instead, and caches the bounding box until Assign
 * or ShareVertexBuffer marks it stale.
 */
#include "framework/mesh_data.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "framework/exceptions.h"

namespace {

// Vertex counts are int; the byte size must stay addressable on every platform we build for.
constexpr size_t kMaxBufferBytes = size_t{1} << 31;

// Rejects negative lengths and any length whose byte size exceeds 2^31. With 12-byte vertices, 200
// million (2.4e9 bytes) throws and 100 million (1.2e9) passes. Both factors are widened to size_t
// before they are multiplied.
void CheckLength(int ALength, int AElementSize) {
    if (ALength < 0 || static_cast<size_t>(ALength) * static_cast<size_t>(AElementSize) > kMaxBufferBytes) {
        throw EArgumentOutOfRangeException("Buffer length " + std::to_string(ALength) + " out of range");
    }
}

[[noreturn]] void RangeError() {
    throw EArgumentOutOfRangeException("Argument out of range");
}

// Channels 0..3 map to consecutive enum values after AFirst, e.g. TexCoord0 + 2 gives TexCoord2;
// any other channel throws. This relies on each group's four members being declared in a row.
TVertexFormat ChannelElement(TVertexFormat AFirst, int AChannel) {
    if (AChannel < 0 || AChannel > 3) RangeError();
    return static_cast<TVertexFormat>(static_cast<int>(AFirst) + AChannel);
}

TVertexFormat TexCoordElement(int AChannel) {
    return ChannelElement(TVertexFormat::TexCoord0, AChannel);
}
TVertexFormat ColorElement(int AChannel) {
    return ChannelElement(TVertexFormat::Color0, AChannel);
}
TVertexFormat ColorFElement(int AChannel) {
    return ChannelElement(TVertexFormat::ColorF0, AChannel);
}

}  // namespace

// Bytes per element: 12 for the position and the three direction vectors, 4 for a packed colour,
// 16 for a float colour and 8 for a texture coordinate.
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
    // Reached only for a value outside the listed enumerators, which then adds nothing to a vertex
    // size.
    return 0;
}

// Gives -1 when the element is absent. If VertexLayoutOrder lists Vertex, then Normal, then
// TexCoord0, and the format holds just those three, Normal sits at 12 and TexCoord0 at 24.
int VertexElementOffset(TVertexFormats AFormat, TVertexFormat AElement) {
    if (!AFormat.Contains(AElement)) return -1;
    int Offset = 0;
    for (TVertexFormat E : VertexLayoutOrder) {
        if (E == AElement) return Offset;
        if (AFormat.Contains(E)) Offset += VertexElementSize(E);
    }
    return -1;
}

// For Vertex, Normal and TexCoord0 this is 12 + 12 + 8 = 32 bytes per vertex.
int VertexSizeOf(TVertexFormats AFormat) {
    int Size = 0;
    for (TVertexFormat E : VertexLayoutOrder) {
        if (AFormat.Contains(E)) Size += VertexElementSize(E);
    }
    return Size;
}

// ---- TVertexBuffer ----

TVertexBuffer::TVertexBuffer(TVertexFormats AFormat, int ALength)
    : FFormat(AFormat), FVertexSize(VertexSizeOf(AFormat)) {
    // Offsets are cached for every enumerator, -1 for absent ones, so later lookups need no walk
    // of the layout.
    for (int I = 0; I < VertexFormatCount; ++I)
        FOffsets[I] = VertexElementOffset(AFormat, static_cast<TVertexFormat>(I));
    // One declaration per present element, in layout order, each with its offset and size.
    for (TVertexFormat E : VertexLayoutOrder)
        if (FFormat.Contains(E)) FDeclarations[FDeclarationCount++] = {E, GetElementOffset(E), VertexElementSize(E)};
    // Runs last because the length check needs the vertex size worked out above.
    SetLength(ALength);
}

void TVertexBuffer::SetLength(int ALength) {
    // Throws before resizing, so a bad length leaves the buffer as it was. Growing keeps existing
    // vertices and zero-fills the new bytes.
    CheckLength(ALength, FVertexSize);
    FBuffer.resize(static_cast<size_t>(ALength) * static_cast<size_t>(FVertexSize));
    FLength = ALength;
}

void TVertexBuffer::Assign(const TVertexBuffer& ASource) {
    if (&ASource == this) return;
    std::vector<uint8_t> Bytes = ASource.FBuffer;  // first, so a failed copy leaves this buffer as it was
    FBuffer.swap(Bytes);
    FFormat = ASource.FFormat;
    FLength = ASource.FLength;
    FVertexSize = ASource.FVertexSize;
    // The offsets are a plain array and are copied whole.
    std::memcpy(FOffsets, ASource.FOffsets, sizeof(FOffsets));
    FDeclarations = ASource.FDeclarations;
    FDeclarationCount = ASource.FDeclarationCount;
}

size_t TVertexBuffer::ElementPos(int AIndex, TVertexFormat AElement) const {
    // Every typed accessor passes through here. Example: with 32-byte vertices and TexCoord0 at
    // offset 24, index 3 gives byte 3 * 32 + 24 = 120.
    if (AIndex < 0 || AIndex >= FLength) RangeError();
    const int Offset = GetElementOffset(AElement);
    if (Offset < 0) throw EArgumentException("Vertex format lacks the requested element");
    return static_cast<size_t>(AIndex) * static_cast<size_t>(FVertexSize) + static_cast<size_t>(Offset);
}

TPoint3D TVertexBuffer::GetVertices(int AIndex) const {
    TPoint3D P;
    // memcpy reads the bytes without going through a misaligned or differently typed pointer.
    std::memcpy(&P, FBuffer.data() + ElementPos(AIndex, TVertexFormat::Vertex), sizeof(P));
    return P;
}

void TVertexBuffer::SetVertices(int AIndex, const TPoint3D& AValue) {
    std::memcpy(FBuffer.data() + ElementPos(AIndex, TVertexFormat::Vertex), &AValue, sizeof(AValue));
}

TPoint3D* TVertexBuffer::GetVerticesPtr(int AIndex) {
    // Strides are multiples of 4 and the storage is allocated for any scalar, so floats sit aligned.
    return reinterpret_cast<TPoint3D*>(FBuffer.data() + ElementPos(AIndex, TVertexFormat::Vertex));
}

TPoint3D TVertexBuffer::GetPoint(int AIndex, TVertexFormat AElement) const {
    TPoint3D P;
    std::memcpy(&P, FBuffer.data() + ElementPos(AIndex, AElement), sizeof(P));
    return P;
}

void TVertexBuffer::SetPoint(int AIndex, TVertexFormat AElement, const TPoint3D& AValue) {
    std::memcpy(FBuffer.data() + ElementPos(AIndex, AElement), &AValue, sizeof(AValue));
}

TPointF TVertexBuffer::GetTexCoord(int AChannel, int AIndex) const {
    TPointF P;
    std::memcpy(&P, FBuffer.data() + ElementPos(AIndex, TexCoordElement(AChannel)), sizeof(P));
    return P;
}

void TVertexBuffer::SetTexCoord(int AChannel, int AIndex, const TPointF& AValue) {
    std::memcpy(FBuffer.data() + ElementPos(AIndex, TexCoordElement(AChannel)), &AValue, sizeof(AValue));
}

TAlphaColor TVertexBuffer::GetColor(int AChannel, int AIndex) const {
    // When a float colour exists for the same channel it takes precedence, and its value is
    // converted to packed form.
    if (FFormat.Contains(ColorFElement(AChannel))) return GetColorF(AChannel, AIndex).ToAlphaColor();
    const uint8_t* P = FBuffer.data() + ElementPos(AIndex, ColorElement(AChannel));
    // Rebuilt byte by byte, mirroring SetColor, so the result does not depend on host byte order.
    return static_cast<TAlphaColor>(P[0]) | static_cast<TAlphaColor>(P[1]) << 8 | static_cast<TAlphaColor>(P[2]) << 16 |
           static_cast<TAlphaColor>(P[3]) << 24;
}

void TVertexBuffer::SetColor(int AChannel, int AIndex, TAlphaColor AValue) {
    if (FFormat.Contains(ColorFElement(AChannel))) {
        SetColorF(AChannel, AIndex, TAlphaColorF::Create(AValue));
        return;
    }
    // 0xAARRGGBB lies in memory as B, G, R, A whatever the host's byte order.
    uint8_t* P = FBuffer.data() + ElementPos(AIndex, ColorElement(AChannel));
    P[0] = static_cast<uint8_t>(AValue);
    P[1] = static_cast<uint8_t>(AValue >> 8);
    P[2] = static_cast<uint8_t>(AValue >> 16);
    P[3] = static_cast<uint8_t>(AValue >> 24);
}

TAlphaColorF TVertexBuffer::GetColorF(int AChannel, int AIndex) const {
    TAlphaColorF C;
    std::memcpy(&C, FBuffer.data() + ElementPos(AIndex, ColorFElement(AChannel)), sizeof(C));
    return C;
}

void TVertexBuffer::SetColorF(int AChannel, int AIndex, const TAlphaColorF& AValue) {
    std::memcpy(FBuffer.data() + ElementPos(AIndex, ColorFElement(AChannel)), &AValue, sizeof(AValue));
}

std::vector<TVertexDeclaration> TVertexBuffer::GetVertexDeclarations() const {
    // The copy holds exactly the declarations present in the format.
    const std::span<const TVertexDeclaration> declarations = GetDeclarations();
    return {declarations.begin(), declarations.end()};
}

// ---- TIndexBuffer ----

TIndexBuffer::TIndexBuffer(int ALength, TIndexFormat AFormat) : FFormat(AFormat) {
    SetLength(ALength);
}

void TIndexBuffer::SetLength(int ALength) {
    // The same checks as the vertex buffer, with the index size as the element size.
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
        // A 16-bit buffer refuses values it cannot hold instead of truncating them: 70000 throws,
        // while 65535 is stored.
        if (AValue > 0xFFFF) throw EArgumentOutOfRangeException("Index value does not fit a 16-bit index buffer");
        const uint16_t V = static_cast<uint16_t>(AValue);
        std::memcpy(FBuffer.data() + static_cast<size_t>(AIndex) * 2, &V, sizeof(V));
        return;
    }
    std::memcpy(FBuffer.data() + static_cast<size_t>(AIndex) * 4, &AValue, sizeof(AValue));
}

std::vector<uint32_t> TIndexBuffer::ToVector() const {
    std::vector<uint32_t> Result(static_cast<size_t>(FLength));
    if (FFormat == TIndexFormat::UInt32) {
        // 32-bit indices already match the result's layout and copy in one block; an empty buffer
        // skips memcpy.
        if (FLength > 0) std::memcpy(Result.data(), FBuffer.data(), FBuffer.size());
        return Result;
    }
    // 16-bit indices are widened one at a time.
    for (size_t I = 0; I < Result.size(); ++I) {
        uint16_t V;
        std::memcpy(&V, FBuffer.data() + I * 2, sizeof(V));
        Result[I] = V;
    }
    return Result;
}

// ---- TMeshData ----

namespace {

// Calls AVisit(i0, i1, i2) for every whole triangle whose corners all name existing vertices.
template <typename F>
void ForEachValidTriangle(const TIndexBuffer& AIndices, int AVertexCount, F&& AVisit) {
    // Indices are compared as unsigned against the vertex count. With 4 vertices, triangle (0, 1,
    // 4) is skipped; with 8 indices, two triangles are visited and the last two indices are
    // ignored.
    const uint32_t Count = static_cast<uint32_t>(AVertexCount);
    for (int T = 0; T + 2 < AIndices.GetLength(); T += 3) {
        const uint32_t I0 = AIndices.GetIndices(T), I1 = AIndices.GetIndices(T + 1), I2 = AIndices.GetIndices(T + 2);
        if (I0 < Count && I1 < Count && I2 < Count)
            AVisit(static_cast<int>(I0), static_cast<int>(I1), static_cast<int>(I2));
    }
}

}  // namespace

// Starts with an empty vertex buffer in DefaultFormat and an empty 32-bit index buffer.
// FVertexBuffer points at the owned buffer until another one is shared.
TMeshData::TMeshData()
    : FOwnVertexBuffer(std::make_unique<TVertexBuffer>(DefaultFormat, 0)),
      FVertexBuffer(FOwnVertexBuffer.get()),
      FIndexBuffer(std::make_unique<TIndexBuffer>(0, TIndexFormat::UInt32)) {}

void TMeshData::Assign(const TMeshData& ASource) {
    if (&ASource == this) return;
    // A copy never writes through into the buffer of the mesh data it shares with.
    ShareVertexBuffer(nullptr);
    // After the line above this is the owned buffer. The source's buffer, whether shared or owned,
    // is copied by value.
    FVertexBuffer->Assign(*ASource.FVertexBuffer);
    FIndexBuffer->Assign(*ASource.FIndexBuffer);
    FBoundingBoxNeedUpdate = true;
}

void TMeshData::ShareVertexBuffer(TVertexBuffer* ABuffer) {
    // nullptr means going back to the owned buffer. A shared buffer is never freed here, so it
    // must outlive its use by this mesh.
    TVertexBuffer* buffer = ABuffer != nullptr ? ABuffer : FOwnVertexBuffer.get();
    // Sharing the buffer already in use keeps the cached box.
    if (buffer == FVertexBuffer) return;
    FVertexBuffer = buffer;
    FBoundingBoxNeedUpdate = true;
}

TBoundingBox TMeshData::GetBoundingBox() {
    if (FBoundingBoxNeedUpdate) {
        FBoundingBoxNeedUpdate = false;
        // A buffer with no vertices or no position element yields the empty box.
        FBoundingBox = TBoundingBox::Empty;
        const TVertexBuffer& V = *FVertexBuffer;
        if (V.GetLength() > 0 && V.GetFormat().Contains(TVertexFormat::Vertex)) {
            // Read in place: the per-vertex accessor's checks cost more than the comparisons.
            const uint8_t* Base = V.GetBuffer() + V.GetElementOffset(TVertexFormat::Vertex);
            const size_t Stride = static_cast<size_t>(V.GetVertexSize());
            const auto At = [&](int I) {
                TPoint3D P;
                std::memcpy(&P, Base + static_cast<size_t>(I) * Stride, sizeof(P));
                return P;
            };
            // Seeded from the first vertex, so a single vertex gives a box of zero size at that
            // point.
            TPoint3D Lo = At(0), Hi = Lo;
            for (int I = 1; I < V.GetLength(); ++I) {
                const TPoint3D P = At(I);
                Lo = {std::min(Lo.X, P.X), std::min(Lo.Y, P.Y), std::min(Lo.Z, P.Z)};
                Hi = {std::max(Hi.X, P.X), std::max(Hi.Y, P.Y), std::max(Hi.Z, P.Z)};
            }
            FBoundingBox = TBoundingBox::Create(Lo, Hi);
        }
    }
    return FBoundingBox;
}

void TMeshData::CalcFaceNormals() {
    TVertexBuffer& V = *FVertexBuffer;
    // Without both positions and normals there is nothing to compute from or nowhere to write, so
    // the call does nothing.
    if (!V.GetFormat().Contains(TVertexFormat::Vertex) || !V.GetFormat().Contains(TVertexFormat::Normal)) return;
    ForEachValidTriangle(*FIndexBuffer, V.GetLength(), [&](int I0, int I1, int I2) {
        const TPoint3D N = TriangleFaceNormal(V.GetVertices(I0), V.GetVertices(I1), V.GetVertices(I2));
        // A vertex shared by several triangles ends with the normal of the last triangle visited,
        // so faceted shading needs each face to have its own vertices.
        V.SetNormals(I0, N);
        V.SetNormals(I1, N);
        V.SetNormals(I2, N);
    });
}

void TMeshData::CalcSmoothNormals() {
    TVertexBuffer& V = *FVertexBuffer;
    if (!V.GetFormat().Contains(TVertexFormat::Vertex) || !V.GetFormat().Contains(TVertexFormat::Normal)) return;
    // One zero-initialised sum per vertex.
    std::vector<TPoint3D> Sum(static_cast<size_t>(V.GetLength()));
    ForEachValidTriangle(*FIndexBuffer, V.GetLength(), [&](int I0, int I1, int I2) {
        const TPoint3D N = TriangleFaceNormal(V.GetVertices(I0), V.GetVertices(I1), V.GetVertices(I2));
        Sum[static_cast<size_t>(I0)] += N;
        Sum[static_cast<size_t>(I1)] += N;
        Sum[static_cast<size_t>(I2)] += N;
    });
    // Every vertex is written, including those no triangle touches. Example: face normals (0,0,1)
    // and (1,0,0) sum to (1,0,1), which normalises to about (0.707, 0, 0.707).
    for (int I = 0; I < V.GetLength(); ++I) V.SetNormals(I, Sum[static_cast<size_t>(I)].Normalize());
}
