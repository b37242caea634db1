/*
 * Defines the tree of model definitions and the mesh definitions in it. Transforms own their
 * children and find their model and absolute matrix through their owners. Meshes hold their own
 * vertex and index buffers or, while linked, buffers borrowed from another definition. Edits build
 * new buffers apart, then unlink, swap them in and mark the cached bounding box stale;
 * UpdateMeshBuffer or SetIsStatic then get a GPU buffer object built on the UI thread. Queued GPU
 * steps reach the mesh only through a shared guard whose pointer the destructor clears under its
 * lock, so a step that runs after the mesh is gone does nothing. The rest computes geometry (face,
 * smooth and welded normals, tangents, texture coordinates, combined bounding boxes, ray hits and
 * baked transformations), optionally over child meshes.
 */
#include "lib/formats/mesh_def.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <unordered_map>
#include <utility>

#include "framework/application.h"
#include "framework/exceptions.h"
#include "lib/formats/model_def.h"
#include "lib/utils/matrices.h"
#include "lib/utils/vectors.h"

namespace {

// Runs AProc now on the UI thread, else posts it there.
void RunOnUIThread(TThreadProcedure AProc, const void* AOwner) {
    // On the UI thread the procedure runs before this returns. Elsewhere it is queued under
    // AOwner, so RemoveQueuedEvents with that owner can drop it.
    if (Application().IsMainThread()) {
        AProc();
        return;
    }
    Application().Queue(std::move(AProc), AOwner);
}

// GPU objects are released on the UI thread, where the GL context is current. The step is not tagged with an
// owner: it must run even when the definition that held the object is gone.
void ReleaseBufferObject(std::unique_ptr<TMeshBufferObject> AObject) {
    if (!AObject) return;
    if (Application().IsMainThread()) return;  // AObject is freed here
    // Off the UI thread, the object moves into a shared pointer held by the queued step and is
    // destroyed when the step resets it there.
    std::shared_ptr<TMeshBufferObject> Shared(std::move(AObject));
    Application().Queue([Shared]() mutable { Shared.reset(); });
}

std::vector<TPoint3D> ReadElement(const TVertexBuffer& ABuffer, TVertexFormat AElement) {
    // Reads one three-float element of every vertex, stepping by the vertex size. An element the
    // format lacks gives an empty list.
    std::vector<TPoint3D> Result;
    const int Offset = ABuffer.GetElementOffset(AElement);
    if (Offset < 0) return Result;
    Result.resize(static_cast<size_t>(ABuffer.GetLength()));
    const size_t Stride = static_cast<size_t>(ABuffer.GetVertexSize());
    const uint8_t* Source = ABuffer.GetBuffer() + Offset;
    // memcpy reads each value whatever the alignment of the interleaved record.
    for (size_t I = 0; I < Result.size(); ++I) std::memcpy(&Result[I], Source + I * Stride, sizeof(TPoint3D));
    return Result;
}

void WriteElement(TVertexBuffer& ABuffer, TVertexFormat AElement, const std::vector<TPoint3D>& AValues) {
    // The inverse of ReadElement. A list shorter than the buffer writes only the first vertices,
    // and values beyond the buffer's length are ignored.
    const int Offset = ABuffer.GetElementOffset(AElement);
    if (Offset < 0) return;
    const size_t Stride = static_cast<size_t>(ABuffer.GetVertexSize());
    uint8_t* Target = ABuffer.GetBuffer() + Offset;
    const size_t Count = std::min(AValues.size(), static_cast<size_t>(ABuffer.GetLength()));
    for (size_t I = 0; I < Count; ++I) std::memcpy(Target + I * Stride, &AValues[I], sizeof(TPoint3D));
}

std::vector<uint32_t> IndicesOf(const TIndexBuffer* AIndices) {
    // No buffer gives no indices.
    return AIndices ? AIndices->ToVector() : std::vector<uint32_t>{};
}

// The indices of a buffer read in place, widened to 32 bits: the long passes over a mesh need no copy of them.
class TIndexView {
public:
    // With no buffer the view is empty, so FWide is never used for a read.
    explicit TIndexView(const TIndexBuffer* AIndices)
        : FData(AIndices ? AIndices->GetBuffer() : nullptr),
          FSize(AIndices ? static_cast<size_t>(AIndices->GetLength()) : 0),
          FWide(!AIndices || AIndices->GetFormat() == TIndexFormat::UInt32) {}
    size_t size() const { return FSize; }
    uint32_t operator[](size_t I) const {
        // Each index is copied out with memcpy, so the buffer needs no alignment, and 16-bit
        // indices widen to 32 bits.
        if (FWide) {
            uint32_t V;
            std::memcpy(&V, FData + I * 4, sizeof(V));
            return V;
        }
        uint16_t V;
        std::memcpy(&V, FData + I * 2, sizeof(V));
        return V;
    }
    // The largest index (0 for none), in a pass the compiler can vectorise.
    uint32_t Largest() const {
        uint32_t Result = 0;
        if (FWide) {
            for (size_t I = 0; I < FSize; ++I) {
                uint32_t V;
                std::memcpy(&V, FData + I * 4, sizeof(V));
                Result = std::max(Result, V);
            }
        } else {
            for (size_t I = 0; I < FSize; ++I) {
                uint16_t V;
                std::memcpy(&V, FData + I * 2, sizeof(V));
                Result = std::max<uint32_t>(Result, V);
            }
        }
        return Result;
    }

private:
    const uint8_t* FData;
    size_t FSize;
    bool FWide;
};

// Calls AVisit(triangle number, i0, i1, i2) for every whole triangle naming existing vertices only.
template <typename TIndices, typename F>
void ForEachTriangle(const TIndices& AIndices, size_t AVertexCount, F&& AVisit) {
    // Steps three indices at a time and stops before a trailing pair or single index: 8 indices
    // give triangles 0 and 1, and the last two indices are ignored.
    for (size_t T = 0; T + 2 < AIndices.size(); T += 3) {
        const uint32_t I0 = AIndices[T], I1 = AIndices[T + 1], I2 = AIndices[T + 2];
        // A triangle naming a vertex past the count is skipped, but later triangles keep their
        // numbers, so face normals stay indexed by triangle. If triangle 1 is skipped, the next is
        // still visited as 2.
        if (I0 < AVertexCount && I1 < AVertexCount && I2 < AVertexCount) AVisit(T / 3, I0, I1, I2);
    }
}

// The position of vertex AIndex, read in place.
TPoint3D PositionAt(const uint8_t* ABase, size_t AStride, size_t AIndex) {
    TPoint3D P;
    std::memcpy(&P, ABase + AIndex * AStride, sizeof(P));
    return P;
}

std::unique_ptr<TIndexBuffer> CopyIndices(const TIndexBuffer& ASource) {
    // Creates an empty buffer in the source's format, then fills it with Assign.
    auto Result = std::make_unique<TIndexBuffer>(0, ASource.GetFormat());
    Result->Assign(ASource);
    return Result;
}

std::unique_ptr<TVertexBuffer> CopyVertices(const TVertexBuffer& ASource) {
    auto Result = std::make_unique<TVertexBuffer>(ASource.GetFormat(), 0);
    Result->Assign(ASource);
    return Result;
}

void CheckSpanRange(size_t ASize, int AFirst, int ACount) {
    // Written so nothing overflows: ACount is compared with what is left after AFirst. With 10
    // items, AFirst 8 and ACount 3 it throws, since 3 > 2; AFirst 10 with ACount 0 passes.
    if (AFirst < 0 || ACount < 0 || static_cast<size_t>(AFirst) > ASize ||
        static_cast<size_t>(ACount) > ASize - static_cast<size_t>(AFirst))
        throw EArgumentOutOfRangeException("Argument out of range");
}

// Every vertex's normal: the normalised sum of the face normals of every triangle corner lying within AEpsilon of
// the vertex. Corners are bucketed in a grid of cells AEpsilon wide, so only the 27 cells around a vertex are
// searched; when the coordinates do not fit the grid every corner is tested. A vertex adds up its corners cell by
// cell in (x, y, z) order, and within a cell in the order the sort leaves them, whatever way they are found.
std::vector<TPoint3D> WeldedNormals(const std::vector<TPoint3D>& APositions, const std::vector<uint32_t>& AIndices,
                                    const std::vector<TPoint3D>& AFaceNormals, float AEpsilon) {
    using TCell = std::array<int64_t, 3>;
    struct TCorner {
        TPoint3D Position;
        TPoint3D Normal;
    };
    std::vector<TCorner> Corners;
    std::vector<TCell> Cells;  // of each corner
    Corners.reserve(AIndices.size());
    const size_t VertexCount = APositions.size();
    // A zero, negative or NaN epsilon takes the exact-position path below.
    const double Eps = AEpsilon > 0 ? AEpsilon : 0.0;
    bool Gridded = Eps > 0;
    if (Gridded) Cells.reserve(AIndices.size());
    // With AEpsilon 0.5, the coordinate 1.3 falls in cell floor(2.6) = 2 and -0.2 in cell -1. A
    // cell beyond ±1e15, or one from an infinite or NaN coordinate, switches the grid off; after
    // that, every cell returned is 0.
    auto CellOf = [&](float AValue) -> int64_t {
        const double C = std::floor(static_cast<double>(AValue) / Eps);
        if (!(std::fabs(C) < 1e15)) Gridded = false;
        return Gridded ? static_cast<int64_t>(C) : 0;
    };
    ForEachTriangle(AIndices, VertexCount, [&](size_t T, uint32_t I0, uint32_t I1, uint32_t I2) {
        for (uint32_t I : {I0, I1, I2}) {
            const TPoint3D& P = APositions[I];
            // A corner carries its triangle's face normal, so a vertex used by k triangles gives k
            // corners.
            Corners.push_back({P, AFaceNormals[T]});
            if (Eps > 0) Cells.push_back({CellOf(P.X), CellOf(P.Y), CellOf(P.Z)});
        }
    });
    std::vector<TPoint3D> Result(VertexCount);
    // A match lies within AEpsilon, so it is in the same or an adjacent cell of width AEpsilon on
    // each axis; that is why 27 cells suffice.
    auto Near = [&](const TPoint3D& A, const TPoint3D& B) { return A.Distance(B) <= AEpsilon; };
    if (Eps <= 0) {
        // Exact positions: bucket by the coordinates themselves.
        struct THash {
            // Hashes the bit patterns of the three coordinates; the map still compares positions
            // with ==.
            size_t operator()(const TPoint3D& P) const {
                uint32_t B[3];
                std::memcpy(B, &P, sizeof(B));
                return (size_t{B[0]} * 73856093u) ^ (size_t{B[1]} * 19349663u) ^ (size_t{B[2]} * 83492791u);
            }
        };
        std::unordered_map<TPoint3D, TPoint3D, THash> Sums;
        // Every corner at exactly the same position adds its normal, so two vertices at one
        // position get the same normal.
        for (const TCorner& C : Corners) Sums[C.Position] += C.Normal;
        for (size_t V = 0; V < VertexCount; ++V) {
            auto It = Sums.find(APositions[V]);
            if (It != Sums.end()) Result[V] = It->second.Normalize();
        }
        return Result;
    }
    if (!Gridded) {
        // The fallback when coordinates do not fit the grid tests every corner against every
        // vertex: corners times vertices distance tests.
        for (size_t V = 0; V < VertexCount; ++V) {
            TPoint3D Sum;
            for (const TCorner& C : Corners)
                if (Near(C.Position, APositions[V])) Sum += C.Normal;
            Result[V] = Sum.Normalize();
        }
        return Result;
    }

    // Corners sorted by cell, then moved into that order, and the runs of equal cells. The sort sees cells only, so
    // it leaves equal cells in the same order whatever record it moves: when the cells in use fit, one integer
    // packing the three offsets in the same order stands for the cell.
    std::vector<uint32_t> ByCell(Corners.size());
    std::vector<uint8_t> StartsRun(Corners.size());  // of ByCell: differs from the cell before
    TCell Low{}, High{};
    // Finds the smallest and largest cell on each axis over all corners, to size the packed key.
    for (size_t C = 0; C < Cells.size(); ++C)
        for (size_t A = 0; A < 3; ++A) {
            Low[A] = C == 0 ? Cells[C][A] : std::min(Low[A], Cells[C][A]);
            High[A] = C == 0 ? Cells[C][A] : std::max(High[A], Cells[C][A]);
        }
    int Bits[3];
    // A span of cells from 0 to 5 needs 3 bits; a single cell needs 0 bits.
    for (size_t A = 0; A < 3; ++A) Bits[A] = std::bit_width(static_cast<uint64_t>(High[A] - Low[A]));
    if (Bits[0] + Bits[1] + Bits[2] <= 64) {
        struct TPacked {
            uint64_t Key;
            uint32_t Corner;
        };
        std::vector<TPacked> Keys(Corners.size());
        for (size_t C = 0; C < Corners.size(); ++C) {
            const TCell& Cell = Cells[C];
            // Example: offsets X 5, Y 0 and Z 2, with 3, 0 and 2 bits, pack to 5 << 2 | 2 = 22.
            // Packed keys order the same way the (x, y, z) cells do.
            const uint64_t X = static_cast<uint64_t>(Cell[0] - Low[0]), Y = static_cast<uint64_t>(Cell[1] - Low[1]),
                           Z = static_cast<uint64_t>(Cell[2] - Low[2]);
            // Shifts stay below 64: a field 64 bits wide leaves the others empty.
            const uint64_t Packed = (Bits[0] ? X << (Bits[1] + Bits[2]) : 0) | (Bits[1] ? Y << Bits[2] : 0) | Z;
            Keys[C] = {Packed, static_cast<uint32_t>(C)};
        }
        std::sort(Keys.begin(), Keys.end(), [](const TPacked& A, const TPacked& B) { return A.Key < B.Key; });
        for (size_t C = 0; C < Keys.size(); ++C) {
            ByCell[C] = Keys[C].Corner;
            StartsRun[C] = C == 0 || Keys[C].Key != Keys[C - 1].Key;
        }
    } else {
        // Cells too wide to pack are sorted as arrays, which compare x, then y, then z.
        struct TSortKey {
            TCell Cell;
            uint32_t Corner;
        };
        std::vector<TSortKey> Keys(Corners.size());
        for (size_t C = 0; C < Corners.size(); ++C) Keys[C] = {Cells[C], static_cast<uint32_t>(C)};
        std::sort(Keys.begin(), Keys.end(), [](const TSortKey& A, const TSortKey& B) { return A.Cell < B.Cell; });
        for (size_t C = 0; C < Keys.size(); ++C) {
            ByCell[C] = Keys[C].Corner;
            StartsRun[C] = C == 0 || Keys[C].Cell != Keys[C - 1].Cell;
        }
    }
    std::vector<TCorner> Sorted(Corners.size());
    // Corners are copied into cell order, so each cell's corners are contiguous for the scan
    // below.
    for (size_t C = 0; C < ByCell.size(); ++C) Sorted[C] = Corners[ByCell[C]];
    struct TRun {
        TCell Cell;
        size_t First;
    };
    std::vector<TRun> Runs;
    // Each run records its cell and its first position in Sorted.
    for (size_t C = 0; C < ByCell.size(); ++C)
        if (StartsRun[C]) Runs.push_back({Cells[ByCell[C]], C});
    Runs.push_back({TCell{}, ByCell.size()});  // end of the last run
    // RunCount leaves out the end marker; run R ends where run R + 1 starts.
    const size_t RunCount = Runs.size() - 1;

    // Vertices visited in cell order: the first cell of each of the 9 (x, y) columns around a vertex then only
    // moves forward, so each column keeps a cursor into the runs instead of searching.
    std::vector<TCell> Base(VertexCount);
    for (size_t V = 0; V < VertexCount; ++V) {
        const TPoint3D& P = APositions[V];
        // Each vertex's own cell, computed in the same way as the corners' cells.
        Base[V] = {CellOf(P.X), CellOf(P.Y), CellOf(P.Z)};
    }
    std::vector<uint32_t> Order(VertexCount);
    for (size_t V = 0; V < VertexCount; ++V) Order[V] = static_cast<uint32_t>(V);
    std::sort(Order.begin(), Order.end(), [&](uint32_t A, uint32_t B) { return Base[A] < Base[B]; });
    // One cursor per (dx, dy) pair in -1 to 1, all starting at the first run.
    std::array<size_t, 9> Cursor{};
    for (const uint32_t V : Order) {
        const TPoint3D& P = APositions[V];
        const TCell& B = Base[V];
        TPoint3D Sum;
        for (int Column = 0; Column < 9; ++Column) {
            // Column c takes dx = c / 3 - 1 and dy = c % 3 - 1, so column 0 is (-1, -1), column 4
            // is the vertex's own column and column 8 is (1, 1). Each column spans cells z - 1 to
            // z + 1.
            const TCell First{B[0] + Column / 3 - 1, B[1] + Column % 3 - 1, B[2] - 1};
            const TCell Last{First[0], First[1], B[2] + 1};
            // The cursor skips runs before the column's first cell and is kept for the next
            // vertex, whose first cell in that column is no earlier. The scan then goes on while
            // cells stay at or below the last, which covers the column's three cells.
            size_t& R = Cursor[static_cast<size_t>(Column)];
            while (R < RunCount && Runs[R].Cell < First) ++R;
            for (size_t Run = R; Run < RunCount && Runs[Run].Cell <= Last; ++Run)
                for (size_t C = Runs[Run].First; C < Runs[Run + 1].First; ++C)
                    if (Near(Sorted[C].Position, P)) Sum += Sorted[C].Normal;
        }
        // A vertex with no corner near it sums nothing before Normalize.
        Result[V] = Sum.Normalize();
    }
    return Result;
}

}  // namespace

// ---- TCustomDef ----

TCustomDef::~TCustomDef() = default;

// The qualified name is the prefix used in files plus the class name.
std::string TCustomDef::QualifiedClassName() const {
    return std::string("Quillon.DefTypes.") + ClassName();
}

TJSONValue TCustomDef::ToJSON() const {
    // Every definition's object starts with its qualified "Type" and then its "Id".
    TJSONValue object = TJSONValue::Object();
    object.Add("Type", TJSONValue::String(QualifiedClassName()));
    object.Add("Id", TJSONValue::String(FId));
    return object;
}

void TCustomDef::FromJSON(TModelDef*, const TJSONValue& AObject) {
    // Only a string "Id" replaces the id; otherwise the id is kept.
    if (const TJSONValue* id = AObject.Find("Id"); id != nullptr && id->IsString()) FId = id->AsString();
}

bool TCustomDef::LateResolveFromJSON(TModelDef*, const TJSONValue&) {
    // There is nothing to resolve by default, so the base always counts as resolved.
    return true;
}

int64_t TCustomDef::GetSize() const {
    // An estimate of the memory held: the object plus the id's reserved capacity.
    return static_cast<int64_t>(sizeof(TCustomDef) + FId.capacity());
}

// ---- TTransformDef ----

TTransformDef::TTransformDef(TCustomDef* AOwner) {
    // Assigning the owner also caches the owner's id.
    AssignOwner(AOwner);
}

TTransformDef::~TTransformDef() = default;

int64_t TTransformDef::GetSize() const {
    // Adds the bytes this class adds beyond TCustomDef, the owner id's capacity and, for each
    // property, its key length and the value's size.
    int64_t Size = TCustomDef::GetSize() + static_cast<int64_t>(sizeof(TTransformDef) - sizeof(TCustomDef)) +
                   static_cast<int64_t>(FOwnerId.capacity());
    for (const auto& [Key, Value] : FProperties) Size += static_cast<int64_t>(Key.size() + sizeof(Value));
    return Size;
}

void TTransformDef::AssignOwner(TCustomDef* AOwner) {
    FOwner = AOwner;
    // The owner's id is copied at assignment, so a later change to that id is not seen here.
    FOwnerId = AOwner ? AOwner->GetId() : std::string();
}

std::string TTransformDef::GetQualifiedComponentName() const {
    std::string Name = FId;
    // Every character outside ASCII letters, digits and underscore becomes '_'.
    for (char& C : Name) {
        const bool Word = (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '_';
        if (!Word) C = '_';
    }
    // An empty name, or one starting with a digit, gets a leading underscore, and copies get a
    // suffix: id "3 mesh" with FCopyCount 2 gives "_3_mesh_Copy2".
    if (Name.empty() || (Name[0] >= '0' && Name[0] <= '9')) Name.insert(Name.begin(), '_');
    if (FCopyCount > 0) Name += "_Copy" + std::to_string(FCopyCount);
    return Name;
}

TModelDef* TTransformDef::GetModel() const {
    // Climbs through transform owners until it reaches a model. An owner of any other kind, or no
    // owner, gives nullptr.
    if (auto* Model = dynamic_cast<TModelDef*>(FOwner)) return Model;
    if (auto* Transform = dynamic_cast<TTransformDef*>(FOwner)) return Transform->GetModel();
    return nullptr;
}

int TTransformDef::AddChild(std::unique_ptr<TTransformDef> AChild) {
    // A null child is not added, and the result is -1.
    if (!AChild) return -1;
    // Set before the duplicate test, so even re-adding an owned child marks the list as present.
    FHasChildList = true;
    for (const auto& C : FChildren) {
        if (C.get() == AChild.get()) {
            (void)AChild.release();  // already ours: the list keeps the one owner
            return -1;
        }
    }
    // The child takes this as its owner before it is stored. The result is its index.
    AChild->AssignOwner(this);
    FChildren.push_back(std::move(AChild));
    return static_cast<int>(FChildren.size()) - 1;
}

std::unique_ptr<TTransformDef> TTransformDef::ExtractChild(TTransformDef* AChild) {
    // Searches direct children only. A child that is not found gives nullptr, and nothing changes.
    auto It = std::find_if(FChildren.begin(), FChildren.end(), [&](const auto& C) { return C.get() == AChild; });
    if (It == FChildren.end()) return nullptr;
    std::unique_ptr<TTransformDef> Result = std::move(*It);
    FChildren.erase(It);
    // The caller now owns the child, which no longer has an owner.
    Result->AssignOwner(nullptr);
    return Result;
}

bool TTransformDef::RemoveChild(TTransformDef* AChild) {
    // Called qualified, so a subclass's ExtractChild is not run here. The extracted child is
    // destroyed when the result goes out of scope.
    return TTransformDef::ExtractChild(AChild) != nullptr;
}

void TTransformDef::ClearChildren() {
    // Destroys every child.
    FChildren.clear();
}

TTransformDef* TTransformDef::FindChildById(const std::string& AId, bool ARaise) const {
    for (const auto& C : FChildren) {
        // Searches pre-order: each child is tested, by its id with or without a leading "#", then
        // its own subtree, before the next child. "#Wheel" finds the child with id "Wheel".
        if (C->FId == AId || "#" + C->FId == AId) return C.get();
        if (TTransformDef* Found = C->FindChildById(AId, false)) return Found;
    }
    // Only the outermost call raises, since nested calls pass false.
    if (ARaise) throw EArgumentException("transform with id \"" + AId + "\" not found");
    return nullptr;
}

TMatrix3D TTransformDef::GetAbsoluteTransformation() const {
    // Points are multiplied as rows, so the child's matrix comes first and each owner's matrix
    // after it. A transform whose owner is not a transform returns its own matrix.
    if (auto* Owner = dynamic_cast<const TTransformDef*>(FOwner))
        return FTransform * Owner->GetAbsoluteTransformation();
    return FTransform;
}

void TTransformDef::Traverse(bool ADeep, const TTraverseCallback& ACallback) {
    for (size_t I = 0; I < FChildren.size(); ++I) {
        TTransformDef* Child = FChildren[I].get();
        // A false result ends the loop only at the level that got it; the levels above go on with
        // their next child.
        if (!ACallback(this, static_cast<int>(I), Child)) break;
        if (ADeep) Child->Traverse(true, ACallback);
    }
}

// ---- TCustomMeshDef ----

TCustomMeshDef::TCustomMeshDef(TCustomDef* AOwner)
    : TTransformDef(AOwner), FUploadGuard(std::make_shared<TUploadGuard>()) {
    // The guard points back at this mesh until the destructor clears it.
    FUploadGuard->Def = this;
    // Creates empty buffers in the current formats, so a new mesh always has sources.
    CreateVertexSource(FVertexFormat);
    CreateIndexSource(FIndexFormat);
}

TCustomMeshDef::~TCustomMeshDef() {
    {
        // Cleared under the lock, so a queued step either finishes before the destructor goes on
        // or finds nullptr.
        std::lock_guard<std::mutex> Guard(FUploadGuard->Lock);
        FUploadGuard->Def = nullptr;
    }
    // Then drops the steps queued with this mesh as owner. The release queued below has no owner
    // and still runs.
    Application().RemoveQueuedEvents(this);
    // Unlinking first means a borrowed buffer object is never passed on to be released.
    UnlinkMeshBuffer();
    ReleaseBufferObject(std::move(FBufferObject));
}

int64_t TCustomMeshDef::GetSize() const {
    // Adds the buffer object, both buffers with their data, the material reference and the face
    // normals.
    int64_t Size = TTransformDef::GetSize() + static_cast<int64_t>(sizeof(TCustomMeshDef) - sizeof(TTransformDef));
    if (FBufferObject) Size += static_cast<int64_t>(sizeof(TMeshBufferObject));
    if (FVertexSource) Size += static_cast<int64_t>(sizeof(TVertexBuffer) + FVertexSource->GetSize());
    if (FIndexSource) Size += static_cast<int64_t>(sizeof(TIndexBuffer) + FIndexSource->GetSize());
    if (FMaterial) Size += FMaterial->GetSize();
    Size += static_cast<int64_t>(FFaceNormals.size() * sizeof(TPoint3D));
    return Size;
}

void TCustomMeshDef::SetMaterialReference(std::unique_ptr<TMaterialRefDef> AReference) {
    FMaterial = std::move(AReference);
}

void TCustomMeshDef::SetMaterial(TMaterialDef* AMaterial) {
    // A null material clears the reference; otherwise a new reference to the material replaces the
    // old one.
    FMaterial = AMaterial ? std::make_unique<TMaterialRefDef>(AMaterial) : nullptr;
}

bool TCustomMeshDef::HasGeometry() const {
    // The mesh has geometry only when both buffers exist and neither is empty.
    return FVertexSource && FIndexSource && FVertexSource->GetSize() > 0 && FIndexSource->GetSize() > 0;
}

std::vector<uint32_t> TCustomMeshDef::ReadIndices() const {
    return IndicesOf(FIndexSource);
}

void TCustomMeshDef::CheckIndices() const {
    // With no index buffer there is nothing to check.
    if (!FIndexSource) return;
    const uint32_t Count = FVertexSource ? static_cast<uint32_t>(FVertexSource->GetLength()) : 0;
    const TIndexView Indices(FIndexSource);
    // One pass finds the largest index; only when it is out of range is the first bad position
    // searched for. With 4 vertices and indices 0, 1, 4, it throws naming index 4 at position 2.
    if (Indices.size() == 0 || Indices.Largest() < Count) return;
    for (size_t I = 0; I < Indices.size(); ++I) {
        if (Indices[I] >= Count) {
            throw EArgumentOutOfRangeException("mesh index " + std::to_string(Indices[I]) + " at position " +
                                               std::to_string(I) + " exceeds the vertex count " +
                                               std::to_string(Count));
        }
    }
}

int TCustomMeshDef::ValidTriangleCount() const {
    int Count = 0;
    // Counts what ForEachTriangle visits: whole triangles naming existing vertices only. 7 indices
    // give at most 2.
    ForEachTriangle(TIndexView(FIndexSource), FVertexSource ? static_cast<size_t>(FVertexSource->GetLength()) : 0,
                    [&](size_t, uint32_t, uint32_t, uint32_t) { ++Count; });
    return Count;
}

void TCustomMeshDef::PushBuffers(TMeshBufferObject& AObject) {
    CheckIndices();  // the buffers may have changed since the step was queued
    AObject.PushData(TMeshBufferComponent::All, FVertexSource);
    AObject.PushData(TMeshBufferComponent::Indices, FIndexSource->GetBuffer(), FIndexSource->GetSize());
}

void TCustomMeshDef::CreateStaticBuffer(TQuillonPrimitivesKind AKind) {
    // Checked again on the UI thread, since the mesh may have become non-static or lost its
    // geometry since the step was queued.
    if (!FIsStatic || !HasGeometry()) return;
    auto Object = std::make_unique<TMeshBufferObject>();
    Object->SetKind(AKind);
    Object->SetStaticBuffer(Object.get());
    PushBuffers(*Object);
    // The new object is in place before the old one is handed to ReleaseBufferObject.
    ReleaseBufferObject(std::exchange(FBufferObject, std::move(Object)));
}

void TCustomMeshDef::QueueCreateBuffer(TQuillonPrimitivesKind AKind) {
    // The step holds the guard, not the mesh, so it can run after the mesh is gone; under the lock
    // it finds either the mesh or nullptr.
    std::shared_ptr<TUploadGuard> Guard = FUploadGuard;
    RunOnUIThread(
        [Guard, AKind] {
            std::lock_guard<std::mutex> Lock(Guard->Lock);
            if (Guard->Def) Guard->Def->CreateStaticBuffer(AKind);
        },
        this);
}

void TCustomMeshDef::SetIsStatic(bool AValue) {
    // Turning off unlinks any borrowed buffers, releases the object and marks the mesh non-static.
    if (!AValue) {
        UnlinkMeshBuffer();
        ReleaseBufferObject(std::move(FBufferObject));
        FIsStatic = false;
        return;
    }
    // Already static with an object, so there is nothing to do.
    if (FIsStatic && FBufferObject) return;
    // The previous object's primitive kind carries over to the new one; Triangles when there was
    // no object.
    const TQuillonPrimitivesKind Kind = FBufferObject ? FBufferObject->GetKind() : TQuillonPrimitivesKind::Triangles;
    ReleaseBufferObject(std::move(FBufferObject));
    FIsStatic = false;
    // Without geometry the mesh stays non-static.
    if (!HasGeometry()) return;
    // Checked here, before queueing, so a bad index throws to the caller; the old object is
    // already gone and the mesh stays non-static.
    CheckIndices();
    FIsStatic = true;
    // The object is built later on the UI thread, or at once when already on it.
    QueueCreateBuffer(Kind);
}

void TCustomMeshDef::UpdateMeshBuffer() {
    if (FBuffersLinked) return;  // the object belongs to the definition we borrow from
    // Rebuilds the object: the old one is released and, for a static mesh with geometry, a new one
    // is queued. A non-static mesh just loses its object.
    const TQuillonPrimitivesKind Kind = FBufferObject ? FBufferObject->GetKind() : TQuillonPrimitivesKind::Triangles;
    ReleaseBufferObject(std::move(FBufferObject));
    if (FIsStatic && HasGeometry()) {
        CheckIndices();
        QueueCreateBuffer(Kind);
    }
}

void TCustomMeshDef::RefreshMeshBuffer(bool AAsynchronous) {
    // Only a static mesh with its own object and geometry is refreshed; linked meshes are skipped.
    if (!FIsStatic || !FBufferObject || !HasGeometry() || FBuffersLinked) return;
    CheckIndices();
    std::shared_ptr<TUploadGuard> Guard = FUploadGuard;
    // The step checks the mesh, its object and its geometry again under the lock, because it may
    // run later.
    auto Step = [Guard] {
        std::lock_guard<std::mutex> Lock(Guard->Lock);
        TCustomMeshDef* Def = Guard->Def;
        if (Def && Def->FBufferObject && Def->HasGeometry()) Def->PushBuffers(*Def->FBufferObject);
    };
    // When asynchronous, the step is queued, or run at once on the UI thread; otherwise it is
    // passed to Synchronize.
    if (AAsynchronous)
        RunOnUIThread(Step, this);
    else
        Application().Synchronize(Step);
}

void TCustomMeshDef::LinkMeshBuffer(TMeshBufferObject* AObject, TVertexBuffer* AVertices, TIndexBuffer* AIndices) {
    // Any previous link is undone, and the mesh's own object released, before borrowing.
    UnlinkMeshBuffer();
    ReleaseBufferObject(std::move(FBufferObject));
    // A null buffer leaves that source as it was, which after unlinking is the mesh's own buffer.
    if (AVertices) FVertexSource = AVertices;
    if (AIndices) FIndexSource = AIndices;
    // A fresh object shares the other one's GPU buffers through AssignBufferObject. With a null
    // AObject it shares nothing.
    FBufferObject = std::make_unique<TMeshBufferObject>();
    if (AObject) FBufferObject->AssignBufferObject(*AObject);
    // A linked mesh counts as static; UnlinkMeshBuffer clears that again.
    FIsStatic = true;
    FBuffersLinked = true;
    FBoundingBoxUpdateNeeded = true;
}

void TCustomMeshDef::UnlinkMeshBuffer() {
    if (!FBuffersLinked) return;
    if (FBufferObject) FBufferObject->ClearAssignedBufferObject();
    FBufferObject.reset();  // shares only: nothing of the GPU is freed here
    // The sources point back at the mesh's own buffers, which linking left untouched.
    FVertexSource = FOwnVertexSource.get();
    FIndexSource = FOwnIndexSource.get();
    FBuffersLinked = false;
    // An unlinked mesh is non-static until SetIsStatic(true) builds an object of its own.
    FIsStatic = false;
    FBoundingBoxUpdateNeeded = true;
}

void TCustomMeshDef::BoundingBoxChanged() {
    FBoundingBoxUpdateNeeded = true;
    // Recomputed at once rather than on next use.
    GetBoundingBox();
}

TBoundingBox TCustomMeshDef::GetBoundingBox() {
    // The box is cached and recomputed only after something has marked it stale.
    if (!FBoundingBoxUpdateNeeded) return FBoundingBox;
    FBoundingBoxUpdateNeeded = false;
    FBoundingBox = TBoundingBox::Empty;
    // With no vertices, or no position element, the box stays TBoundingBox::Empty.
    if (!FVertexSource || FVertexSource->GetSize() == 0) return FBoundingBox;
    const int Offset = FVertexSource->GetElementOffset(TVertexFormat::Vertex);
    const size_t Count = static_cast<size_t>(FVertexSource->GetLength());
    if (Offset < 0 || Count == 0) return FBoundingBox;
    const uint8_t* Base = FVertexSource->GetBuffer() + Offset;
    const size_t Stride = static_cast<size_t>(FVertexSource->GetVertexSize());
    // Positions are taken through FTransform, so the box is in the definition's transformed space.
    // It starts at the first vertex and grows over the rest.
    TPoint3D Lo = PositionAt(Base, Stride, 0) * FTransform, Hi = Lo;
    for (size_t I = 1; I < Count; ++I) {
        const TPoint3D P = PositionAt(Base, Stride, I) * FTransform;
        Lo = MinPoint(Lo, P);
        Hi = MaxPoint(Hi, P);
    }
    FBoundingBox = TBoundingBox::Create(Lo, Hi).Normalize();
    return FBoundingBox;
}

void TCustomMeshDef::CreateVertexSource(TVertexFormats AFormat) {
    FVertexFormat = AFormat;
    FOwnVertexSource = std::make_unique<TVertexBuffer>(AFormat, 0);
    // While linked, the borrowed buffer stays the source; the new own buffer takes over on
    // unlinking.
    if (!FBuffersLinked) FVertexSource = FOwnVertexSource.get();
    FBoundingBoxUpdateNeeded = true;
}

void TCustomMeshDef::CreateIndexSource(TIndexFormat AFormat) {
    FIndexFormat = AFormat;
    FOwnIndexSource = std::make_unique<TIndexBuffer>(0, AFormat);
    if (!FBuffersLinked) FIndexSource = FOwnIndexSource.get();
}

void TCustomMeshDef::SetVertices(const TVertexBuffer* AVertices) {
    UnlinkMeshBuffer();
    // The buffer is copied, so the caller keeps its own. Null gives an empty buffer in the current
    // format.
    FOwnVertexSource = AVertices ? CopyVertices(*AVertices) : std::make_unique<TVertexBuffer>(FVertexFormat, 0);
    FVertexSource = FOwnVertexSource.get();
    FBoundingBoxUpdateNeeded = true;
}

void TCustomMeshDef::SetIndices(const TIndexBuffer* AIndices) {
    UnlinkMeshBuffer();
    FOwnIndexSource = AIndices ? CopyIndices(*AIndices) : std::make_unique<TIndexBuffer>(0, FIndexFormat);
    FIndexSource = FOwnIndexSource.get();
}

void TCustomMeshDef::SetVertexFormatByVertexData(const TVertexData& AVertex) {
    // Position, normal, binormal and tangent are always included, plus one texture coordinate and
    // one float colour per entry, up to four of each. Two coordinates and one colour add
    // TexCoord0, TexCoord1 and ColorF0.
    TVertexFormats Format{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::BiNormal,
                          TVertexFormat::Tangent};
    for (int I = 0; I < std::min(AVertex.TexCoords.size(), 4); ++I)
        Format.Include(static_cast<TVertexFormat>(static_cast<int>(TVertexFormat::TexCoord0) + I));
    for (int I = 0; I < std::min(AVertex.Colors.size(), 4); ++I)
        Format.Include(static_cast<TVertexFormat>(static_cast<int>(TVertexFormat::ColorF0) + I));
    // Only the format is recorded; no buffer changes here.
    FVertexFormat = Format;
}

namespace {

// Where the elements a vertex record fills lie in a vertex of ABuffer (-1: absent), looked up once per buffer.
struct TRecordOffsets {
    // Offsets are looked up once per buffer, so WriteVertex does not search the format for each
    // vertex.
    explicit TRecordOffsets(const TVertexBuffer& ABuffer)
        : Position(ABuffer.GetElementOffset(TVertexFormat::Vertex)),
          Normal(ABuffer.GetElementOffset(TVertexFormat::Normal)),
          Binormal(ABuffer.GetElementOffset(TVertexFormat::BiNormal)),
          Tangent(ABuffer.GetElementOffset(TVertexFormat::Tangent)),
          Stride(static_cast<size_t>(ABuffer.GetVertexSize())) {
        for (int C = 0; C < 4; ++C)
            TexCoords[C] =
                ABuffer.GetElementOffset(static_cast<TVertexFormat>(static_cast<int>(TVertexFormat::TexCoord0) + C));
    }
    int Position, Normal, Binormal, Tangent;
    int TexCoords[4];
    size_t Stride;
};

void WriteVertex(TVertexBuffer& ABuffer, const TRecordOffsets& AOffsets, int AIndex, const TVertexData& AVertex) {
    // AIndex must lie within the buffer's length.
    if (AIndex < 0 || AIndex >= ABuffer.GetLength()) throw EArgumentOutOfRangeException("Argument out of range");
    uint8_t* Target = ABuffer.GetBuffer() + static_cast<size_t>(AIndex) * AOffsets.Stride;
    const auto Put = [Target](int AOffset, const auto& AValue) {
        // Elements the format lacks have offset -1 and are not written.
        if (AOffset >= 0) std::memcpy(Target + AOffset, &AValue, sizeof(AValue));
    };
    // Position is the one element a format must have.
    if (AOffsets.Position < 0) throw EArgumentException("Vertex format lacks the requested element");
    Put(AOffsets.Position, AVertex.Position);
    Put(AOffsets.Normal, AVertex.Normal);
    Put(AOffsets.Binormal, AVertex.Binormal);
    Put(AOffsets.Tangent, AVertex.Tangent);
    // Up to four texture coordinates are written; extra ones in the record are ignored.
    for (int C = 0; C < std::min(AVertex.TexCoords.size(), 4); ++C) Put(AOffsets.TexCoords[C], AVertex.TexCoords[C]);
    const TVertexFormats F = ABuffer.GetFormat();
    for (int C = 0; C < std::min(AVertex.Colors.size(), 4); ++C) {
        const bool Packed = F.Contains(static_cast<TVertexFormat>(static_cast<int>(TVertexFormat::Color0) + C));
        const bool Floats = F.Contains(static_cast<TVertexFormat>(static_cast<int>(TVertexFormat::ColorF0) + C));
        // A colour goes through SetColor whether its slot is packed or float, always converted by
        // ToAlphaColor.
        if (Packed || Floats) ABuffer.SetColor(C, AIndex, AVertex.Colors[C].ToAlphaColor());
    }
}

}  // namespace

void TCustomMeshDef::AddVertices(std::span<const TVertexData> AVertices, int AFirst, int ACount) {
    CheckSpanRange(AVertices.size(), AFirst, ACount);
    // The format comes from the first vertex of the range. With ACount 0 the format is kept and
    // the buffer is empty.
    if (ACount > 0) SetVertexFormatByVertexData(AVertices[static_cast<size_t>(AFirst)]);
    auto Buffer = std::make_unique<TVertexBuffer>(FVertexFormat, ACount);
    const TRecordOffsets Offsets(*Buffer);
    // The buffer is filled before anything is replaced, so a throw in WriteVertex leaves the mesh
    // as it was.
    for (int I = 0; I < ACount; ++I) WriteVertex(*Buffer, Offsets, I, AVertices[static_cast<size_t>(AFirst + I)]);
    UnlinkMeshBuffer();
    FOwnVertexSource = std::move(Buffer);
    FVertexSource = FOwnVertexSource.get();
    FBoundingBoxUpdateNeeded = true;
}

void TCustomMeshDef::AdoptVertices(std::unique_ptr<TVertexBuffer> AVertices) {
    // Ownership passes to the mesh. Null gives an empty buffer, and the format follows the buffer
    // taken.
    if (!AVertices) AVertices = std::make_unique<TVertexBuffer>(FVertexFormat, 0);
    FVertexFormat = AVertices->GetFormat();
    UnlinkMeshBuffer();
    FOwnVertexSource = std::move(AVertices);
    FVertexSource = FOwnVertexSource.get();
    FBoundingBoxUpdateNeeded = true;
}

void TCustomMeshDef::AppendVertices(std::span<const TVertexData> AVertices, int AFirst, int ACount) {
    CheckSpanRange(AVertices.size(), AFirst, ACount);
    // An empty mesh takes the AddVertices path, which derives the format from the new vertices.
    if (!FVertexSource || FVertexSource->GetLength() == 0) {
        AddVertices(AVertices, AFirst, ACount);
        return;
    }
    // Appends to a copy in the existing format, which the new vertices must fit.
    auto Buffer = CopyVertices(*FVertexSource);
    const int Start = Buffer->GetLength();
    Buffer->SetLength(Start + ACount);
    const TRecordOffsets Offsets(*Buffer);
    for (int I = 0; I < ACount; ++I)
        WriteVertex(*Buffer, Offsets, Start + I, AVertices[static_cast<size_t>(AFirst + I)]);
    UnlinkMeshBuffer();
    FOwnVertexSource = std::move(Buffer);
    FVertexSource = FOwnVertexSource.get();
    FBoundingBoxUpdateNeeded = true;
}

void TCustomMeshDef::AddIndices(std::span<const uint32_t> AIndices, int AFirst, int ACount, int) {
    CheckSpanRange(AIndices.size(), AFirst, ACount);
    auto Buffer = std::make_unique<TIndexBuffer>(ACount, FIndexFormat);
    // 32-bit indices are copied in one block; 16-bit ones go one by one through SetIndices.
    if (ACount > 0 && FIndexFormat == TIndexFormat::UInt32)
        std::memcpy(Buffer->GetBuffer(), AIndices.data() + AFirst, static_cast<size_t>(ACount) * sizeof(uint32_t));
    else
        for (int I = 0; I < ACount; ++I) Buffer->SetIndices(I, AIndices[static_cast<size_t>(AFirst + I)]);
    UnlinkMeshBuffer();
    FOwnIndexSource = std::move(Buffer);
    FIndexSource = FOwnIndexSource.get();
}

void TCustomMeshDef::AddIndices(std::span<const TTriangleIndex> ATriangles, int AFirst, int ACount, int AOffset) {
    CheckSpanRange(ATriangles.size(), AFirst, ACount);
    // Every index has AOffset subtracted: triangle (10, 11, 12) with AOffset 10 gives 0, 1, 2.
    auto Buffer = std::make_unique<TIndexBuffer>(3 * ACount, FIndexFormat);
    if (FIndexFormat == TIndexFormat::UInt32) {
        // Written in place: the 16-bit buffer's range check is all SetIndices adds.
        uint8_t* Target = Buffer->GetBuffer();
        for (int T = 0; T < ACount; ++T)
            for (int C = 0; C < 3; ++C) {
                const uint32_t V = ATriangles[static_cast<size_t>(AFirst + T)][static_cast<size_t>(C)] -
                                   static_cast<uint32_t>(AOffset);
                std::memcpy(Target + (3 * static_cast<size_t>(T) + static_cast<size_t>(C)) * 4, &V, sizeof(V));
            }
    } else {
        for (int T = 0; T < ACount; ++T)
            for (int C = 0; C < 3; ++C)
                Buffer->SetIndices(3 * T + C, ATriangles[static_cast<size_t>(AFirst + T)][static_cast<size_t>(C)] -
                                                  static_cast<uint32_t>(AOffset));
    }
    UnlinkMeshBuffer();
    FOwnIndexSource = std::move(Buffer);
    FIndexSource = FOwnIndexSource.get();
}

void TCustomMeshDef::AppendIndices(std::span<const uint32_t> AIndices, int AFirst, int ACount, int) {
    CheckSpanRange(AIndices.size(), AFirst, ACount);
    // Without an index buffer, the appended indices start a new one in the mesh's index format.
    auto Buffer = FIndexSource ? CopyIndices(*FIndexSource) : std::make_unique<TIndexBuffer>(0, FIndexFormat);
    const int Start = Buffer->GetLength();
    // The buffer is grown first, then written from the old length on.
    Buffer->SetLength(Start + ACount);
    for (int I = 0; I < ACount; ++I) Buffer->SetIndices(Start + I, AIndices[static_cast<size_t>(AFirst + I)]);
    UnlinkMeshBuffer();
    FOwnIndexSource = std::move(Buffer);
    FIndexSource = FOwnIndexSource.get();
}

void TCustomMeshDef::AppendIndices(std::span<const TTriangleIndex> ATriangles, int AFirst, int ACount, int AOffset) {
    CheckSpanRange(ATriangles.size(), AFirst, ACount);
    auto Buffer = FIndexSource ? CopyIndices(*FIndexSource) : std::make_unique<TIndexBuffer>(0, FIndexFormat);
    const int Start = Buffer->GetLength();
    Buffer->SetLength(Start + 3 * ACount);
    for (int T = 0; T < ACount; ++T)
        for (int C = 0; C < 3; ++C)
            Buffer->SetIndices(Start + 3 * T + C, ATriangles[static_cast<size_t>(AFirst + T)][static_cast<size_t>(C)] -
                                                      static_cast<uint32_t>(AOffset));
    UnlinkMeshBuffer();
    FOwnIndexSource = std::move(Buffer);
    FIndexSource = FOwnIndexSource.get();
}

std::vector<TPoint3D> TCustomMeshDef::GetVertexPositions() const {
    return FVertexSource ? ReadElement(*FVertexSource, TVertexFormat::Vertex) : std::vector<TPoint3D>{};
}

void TCustomMeshDef::AddVertexIndexMap(const TVertexIndexMap& AMap, uint32_t AOffset) {
    // Replaces any map held, then fills it as AppendVertexIndexMap does.
    FVertexIndexMap = std::make_unique<TVertexIndexMap>();
    AppendVertexIndexMap(AMap, AOffset);
}

void TCustomMeshDef::AppendVertexIndexMap(const TVertexIndexMap& AMap, uint32_t AOffset) {
    if (!FVertexIndexMap) FVertexIndexMap = std::make_unique<TVertexIndexMap>();
    for (const auto& [Position, Vertices] : AMap) {
        std::vector<uint32_t>& Target = (*FVertexIndexMap)[Position];
        // Vertex numbers are shifted by AOffset and added after those already listed for the
        // position: {0, 2} with AOffset 100 adds 100 and 102.
        for (uint32_t V : Vertices) Target.push_back(V + AOffset);
    }
}

void TCustomMeshDef::ApplyTransformation(const TMatrix3D& AMatrix) {
    // AMatrix comes after the current matrix, so it acts last on each point.
    FTransform = FTransform * AMatrix;
    FBoundingBoxUpdateNeeded = true;
}

// ---- TMeshDef ----

TMeshDef::TMeshDef(TCustomDef* AOwner) : TCustomMeshDef(AOwner) {}

TMeshDef::~TMeshDef() {
    // Frees this mesh's BVH and those of its mesh children.
    ReleaseBVH();
}

template <typename F>
void TMeshDef::ForEachChildMesh(F&& AVisit) {
    // Visits only direct children that are meshes; a mesh under a non-mesh child is not reached.
    for (const auto& C : FChildren)
        if (auto* Mesh = dynamic_cast<TMeshDef*>(C.get())) AVisit(*Mesh);
}

int64_t TMeshDef::GetSize() const {
    int64_t Size = TCustomMeshDef::GetSize() + static_cast<int64_t>(sizeof(TMeshDef) - sizeof(TCustomMeshDef));
    // Children's sizes are added whole, so each size covers its subtree.
    if (FHasChildList) Size += static_cast<int64_t>(sizeof(FChildren));
    for (const auto& C : FChildren) Size += C->GetSize();
    return Size;
}

void TMeshDef::UpdateRenderByVertexGroups() {
    // True when any direct child is a vertex group; every child change below keeps it current.
    FRenderByVertexGroups = std::any_of(FChildren.begin(), FChildren.end(),
                                        [](const auto& C) { return dynamic_cast<TVertexGroupDef*>(C.get()); });
}

int TMeshDef::AddChild(std::unique_ptr<TTransformDef> AChild) {
    const int Result = TCustomMeshDef::AddChild(std::move(AChild));
    UpdateRenderByVertexGroups();
    return Result;
}

bool TMeshDef::RemoveChild(TTransformDef* AChild) {
    const bool Result = TCustomMeshDef::RemoveChild(AChild);
    UpdateRenderByVertexGroups();
    return Result;
}

std::unique_ptr<TTransformDef> TMeshDef::ExtractChild(TTransformDef* AChild) {
    auto Result = TCustomMeshDef::ExtractChild(AChild);
    UpdateRenderByVertexGroups();
    return Result;
}

void TMeshDef::ClearChildren() {
    TCustomMeshDef::ClearChildren();
    // No children means no vertex groups.
    FRenderByVertexGroups = false;
}

TMeshDef* TMeshDef::FindMeshById(const std::string& AId) const {
    // Searches mesh children depth first, not this mesh itself.
    for (const auto& C : FChildren) {
        if (auto* Mesh = dynamic_cast<TMeshDef*>(C.get())) {
            if (Mesh->FId == AId) return Mesh;
            if (TMeshDef* Found = Mesh->FindMeshById(AId)) return Found;
        }
    }
    return nullptr;
}

void TMeshDef::SetIsStatic(bool AValue) {
    TCustomMeshDef::SetIsStatic(AValue);
    // Children switch only after this mesh has.
    ForEachChildMesh([&](TMeshDef& M) { M.SetIsStatic(AValue); });
}

void TMeshDef::ApplyToMeshData(TMeshData& AData) {
    if (!FVertexSource) return;
    // DirtyHackApplyMeshDataBuffers puts this mesh's buffers into AData.
    DirtyHackApplyMeshDataBuffers(AData, FVertexSource, FIndexSource);
    TVertexBuffer& Vertices = AData.GetVertexBuffer();
    if (Vertices.GetLength() == 0) return;
    const TVertexFormats F = Vertices.GetFormat();
    // Only the first vertex is tested. When its normal is near zero, face normals are computed for
    // the whole data, and the same goes for tangents and binormals when its tangent is near zero.
    if (F.Contains(TVertexFormat::Normal) && IsNearZeroVector(Vertices.GetNormals(0), 1E-7f)) AData.CalcFaceNormals();
    if (F.Contains(TVertexFormat::Tangent) && IsNearZeroVector(Vertices.GetTangents(0), 1E-7f))
        CalcTangentBinormals(AData);
}

void TMeshDef::ApplyFromMeshData(const TMeshData& AData) {
    // Both buffers are copied from the data, then the box is recomputed.
    SetVertices(&AData.GetVertexBuffer());
    SetIndices(&AData.GetIndexBuffer());
    BoundingBoxChanged();
}

void TMeshDef::ApplyToMeshDef(TMeshDef& ATarget, TCopyVertexOptions AOptions) {
    // Copying onto itself does nothing.
    if (&ATarget == this) return;
    ATarget.ReleaseBVH();
    // The target's map is cleared only when this mesh has a map too.
    if (FVertexIndexMap && ATarget.FVertexIndexMap) ATarget.FVertexIndexMap->clear();
    ATarget.SetVertices(FVertexSource);
    ATarget.SetIndices(FIndexSource);
    TVertexBuffer& V = *ATarget.FVertexSource;
    // The swaps run in the order YZ, YX, XZ. With YZ and XZ set, (1, 2, 3) becomes (1, 3, 2), then
    // (2, 3, 1).
    if (V.GetFormat().Contains(TVertexFormat::Vertex) && AOptions != 0) {
        for (int I = 0; I < V.GetLength(); ++I) {
            TPoint3D P = V.GetVertices(I);
            if (AOptions & ExchangeYZ) std::swap(P.Y, P.Z);
            if (AOptions & ExchangeYX) std::swap(P.Y, P.X);
            if (AOptions & ExchangeXZ) std::swap(P.X, P.Z);
            V.SetVertices(I, P);
        }
    }
    ATarget.BoundingBoxChanged();
    // The target rebuilds its GPU object if it is static.
    ATarget.UpdateMeshBuffer();
}

void TMeshDef::CalcTextureCoordinates(TVertexBuffer& AVertices, const TBoundingBox& ABox, int AFirst, int ACount) {
    const TVertexFormats F = AVertices.GetFormat();
    // Needs positions and a first texture coordinate; otherwise nothing is written.
    if (!F.Contains(TVertexFormat::Vertex) || !F.Contains(TVertexFormat::TexCoord0)) return;
    const TPoint3D Centre = ABox.CenterPoint();
    // The range is clipped to the buffer: a negative start begins at 0, and the end stops at the
    // length.
    const int Last = std::min(AVertices.GetLength(), AFirst + std::max(ACount, 0));
    for (int I = std::max(AFirst, 0); I < Last; ++I) {
        // Each vertex's unit direction from the box centre maps to asin(x) / pi + 0.5 and asin(y)
        // / pi + 0.5, each in 0 to 1. A vertex straight along +X from the centre gets (1, 0.5).
        const TPoint3D D = (AVertices.GetVertices(I) - Centre).Normalize();
        AVertices.SetTexCoord0(
            I, {std::asin(D.X) / std::numbers::pi_v<float> + 0.5f, std::asin(D.Y) / std::numbers::pi_v<float> + 0.5f});
    }
}

void TMeshDef::CalcTextureCoordinates(int AFirst, int ACount) {
    // The box used is the one from GetBoundingBox, which is taken through FTransform.
    if (FVertexSource) CalcTextureCoordinates(*FVertexSource, GetBoundingBox(), AFirst, ACount);
}

void TMeshDef::CalcTextureCoordinates() {
    if (FVertexSource) CalcTextureCoordinates(0, FVertexSource->GetLength());
}

void TMeshDef::CalcFaceNormals(bool APropagate, bool ASubMeshes) {
    // Children are computed first when asked.
    if (ASubMeshes) ForEachChildMesh([&](TMeshDef& M) { M.CalcFaceNormals(APropagate, true); });
    if (!FIndexSource || !FVertexSource) return;
    const std::vector<uint32_t> Indices = ReadIndices();
    const std::vector<TPoint3D> Positions = ReadElement(*FVertexSource, TVertexFormat::Vertex);
    // One slot per whole triple of indices; triangles that ForEachTriangle skips keep a zero
    // normal.
    FFaceNormals.assign(Indices.size() / 3, TPoint3D::Zero);
    std::vector<TPoint3D> Normals;
    // Propagation needs a normal element. Each corner then takes its face's normal, so a vertex
    // shared by several triangles ends with the last triangle's normal.
    const bool Propagate = APropagate && FVertexSource->GetFormat().Contains(TVertexFormat::Normal);
    if (Propagate) Normals = ReadElement(*FVertexSource, TVertexFormat::Normal);
    ForEachTriangle(Indices, Positions.size(), [&](size_t T, uint32_t I0, uint32_t I1, uint32_t I2) {
        const TPoint3D N = TriangleFaceNormal(Positions[I0], Positions[I1], Positions[I2]);
        FFaceNormals[T] = N;
        if (Propagate) Normals[I0] = Normals[I1] = Normals[I2] = N;
    });
    if (Propagate) WriteElement(*FVertexSource, TVertexFormat::Normal, Normals);
}

void TMeshDef::CalcSmoothNormals(TMeshDefCalculateNormalMethod AMethod, float AWeldEpsilon, bool ASubMeshes) {
    if (ASubMeshes) ForEachChildMesh([&](TMeshDef& M) { M.CalcSmoothNormals(AMethod, AWeldEpsilon, true); });
    if (!FIndexSource || !FVertexSource) return;
    // Face normals are refreshed first. Child meshes are not computed twice, since ASubMeshes is
    // false in that call.
    CalcFaceNormals(false, false);
    // Without a normal element, only the face normals change.
    if (!FVertexSource->GetFormat().Contains(TVertexFormat::Normal)) return;
    const std::vector<uint32_t> Indices = ReadIndices();
    const std::vector<TPoint3D> Positions = ReadElement(*FVertexSource, TVertexFormat::Vertex);
    std::vector<TPoint3D> Normals(Positions.size());

    switch (AMethod) {
        case TMeshDefCalculateNormalMethod::cnmDefault:
            // Welded: every corner near the vertex's position counts, whatever vertex it belongs
            // to.
            Normals = WeldedNormals(Positions, Indices, FFaceNormals, AWeldEpsilon);
            break;
        case TMeshDefCalculateNormalMethod::cnmFastest:
            // Fastest: a vertex sums the face normals of the triangles naming it, and vertices at
            // one position are not joined.
            ForEachTriangle(Indices, Positions.size(), [&](size_t T, uint32_t I0, uint32_t I1, uint32_t I2) {
                Normals[I0] += FFaceNormals[T];
                Normals[I1] += FFaceNormals[T];
                Normals[I2] += FFaceNormals[T];
            });
            for (TPoint3D& N : Normals) N = N.Normalize();
            break;
        case TMeshDefCalculateNormalMethod::cnmSlowest: {
            // Keys hold 32-bit integers; an epsilon finer than 1E-9 cannot be told apart within them.
            const float Scale = AWeldEpsilon > 0 ? std::min(1.0f / AWeldEpsilon, 1E9f) : 10000.0f;
            struct TEntry {
                TMeshDefVertexSmoothNormalInfo Key;
                TPoint3D Normal;
            };
            std::vector<TEntry> Entries;
            Entries.reserve(Indices.size());
            // Normals are rounded at steps of 1 / epsilon: epsilon 0.001 gives a scale of 1000, so
            // a component of 0.7071 keys as 707. Without an epsilon the scale is 10000.
            auto Round = [&](float AValue) { return static_cast<int32_t>(std::nearbyint(AValue * Scale)); };
            ForEachTriangle(Indices, Positions.size(), [&](size_t T, uint32_t I0, uint32_t I1, uint32_t I2) {
                const TPoint3D& N = FFaceNormals[T];
                for (uint32_t I : {I0, I1, I2})
                    Entries.push_back({{static_cast<int32_t>(I), Round(N.X), Round(N.Y), Round(N.Z)}, N});
            });
            // Sorting brings together the entries of one vertex that have the same rounded normal.
            std::sort(Entries.begin(), Entries.end(), [](const TEntry& A, const TEntry& B) { return A.Key < B.Key; });
            for (size_t First = 0; First < Entries.size();) {
                size_t Last = First;
                TPoint3D Sum;
                while (Last < Entries.size() && Entries[Last].Key == Entries[First].Key) Sum += Entries[Last++].Normal;
                // Each distinct rounded normal of a vertex adds once, normalised, so several
                // coplanar triangles around it weigh as much as one.
                Normals[static_cast<size_t>(Entries[First].Key.VertexId)] += Sum.Normalize();
                First = Last;
            }
            for (TPoint3D& N : Normals) N = N.Normalize();
            break;
        }
    }
    // Normals is indexed by vertex and is as long as the buffer, so every vertex is written.
    WriteElement(*FVertexSource, TVertexFormat::Normal, Normals);
}

void TMeshDef::CalcTangentBinormals(TVertexBuffer* AVertices, const TIndexBuffer* AIndices) {
    if (!AVertices || !AIndices) return;
    const TVertexFormats F = AVertices->GetFormat();
    // All four elements are needed; texture coordinates are optional.
    if (!F.Contains(TVertexFormat::Normal) || !F.Contains(TVertexFormat::BiNormal) ||
        !F.Contains(TVertexFormat::Tangent) || !F.Contains(TVertexFormat::Vertex))
        return;
    // One pass over the triangles, reading and writing the interleaved vertices in place: a vertex keeps the
    // vectors of the last triangle that uses it, and one no triangle uses keeps its own. Walking from the last
    // triangle, each vertex is written once, and a triangle whose vertices all have theirs is passed over unread.
    uint8_t* Base = AVertices->GetBuffer();
    const size_t Stride = static_cast<size_t>(AVertices->GetVertexSize());
    const size_t Position = static_cast<size_t>(AVertices->GetElementOffset(TVertexFormat::Vertex));
    const int UVOffset = AVertices->GetElementOffset(TVertexFormat::TexCoord0);
    const size_t Tangent = static_cast<size_t>(AVertices->GetElementOffset(TVertexFormat::Tangent));
    const size_t Binormal = static_cast<size_t>(AVertices->GetElementOffset(TVertexFormat::BiNormal));
    const auto UV = [&](uint32_t I) {
        TPointF P;  // no coordinates: det = 0, zero tangents
        if (UVOffset >= 0) std::memcpy(&P, Base + I * Stride + static_cast<size_t>(UVOffset), sizeof(P));
        return P;
    };
    const TIndexView Indices(AIndices);
    const size_t VertexCount = static_cast<size_t>(AVertices->GetLength());
    std::vector<bool> Written(VertexCount);
    // Walks backwards from the last whole triangle.
    for (size_t T = Indices.size() / 3; T-- > 0;) {
        const uint32_t I0 = Indices[3 * T], I1 = Indices[3 * T + 1], I2 = Indices[3 * T + 2];
        if (I0 >= VertexCount || I1 >= VertexCount || I2 >= VertexCount) continue;
        if (Written[I0] && Written[I1] && Written[I2]) continue;
        const TPoint3D P0 = PositionAt(Base + Position, Stride, I0);
        const TPoint3D E1 = PositionAt(Base + Position, Stride, I1) - P0,
                       E2 = PositionAt(Base + Position, Stride, I2) - P0;
        const TPointF UV0 = UV(I0);
        const TPointF D1 = UV(I1) - UV0, D2 = UV(I2) - UV0;
        // With D1 = (1, 0) and D2 = (0, 1), Det is 1, so Tan = E1 and Bin = E2.
        const float Det = D1.X * D2.Y - D1.Y * D2.X;
        // A degenerate UV triangle gives zero vectors instead of a division by zero.
        const float R = Det != 0.0f ? 1.0f / Det : 0.0f;
        const TPoint3D Tan = (E1 * D2.Y - E2 * D1.Y) * R;
        const TPoint3D Bin = (E2 * D1.X - E1 * D2.X) * R;
        for (uint32_t I : {I0, I1, I2}) {
            if (Written[I]) continue;
            Written[I] = true;
            std::memcpy(Base + I * Stride + Tangent, &Tan, sizeof(Tan));
            std::memcpy(Base + I * Stride + Binormal, &Bin, sizeof(Bin));
        }
    }
}

void TMeshDef::CalcTangentBinormals(bool ASubMeshes) {
    if (ASubMeshes) ForEachChildMesh([&](TMeshDef& M) { M.CalcTangentBinormals(true); });
    // This mesh's own buffers are done after the children.
    CalcTangentBinormals(FVertexSource, FIndexSource);
}

void TMeshDef::CalcTangentBinormals(TMeshData& AData) {
    // The data's buffers are changed in place.
    CalcTangentBinormals(&AData.GetVertexBuffer(), &AData.GetIndexBuffer());
}

TBoundingBox TMeshDef::GetCombinedBoundingBox() {
    TBoundingBox Box = GetBoundingBox();
    ForEachChildMesh([&](TMeshDef& M) {
        const TBoundingBox Child = M.GetCombinedBoundingBox();
        // A nearly empty box is replaced by the child's box instead of being merged with it.
        Box = Box.IsEmpty(1E-4f) ? Child : Box.Union(Child);
    });
    return Box;
}

void TMeshDef::AcquireBVH() {
    // Children first. A mesh that already has a tree keeps it.
    ForEachChildMesh([](TMeshDef& M) { M.AcquireBVH(); });
    if (FBVH) return;
    const std::vector<TPoint3D> Positions = GetVertexPositions();
    const std::vector<uint32_t> Indices = ReadIndices();
    // Built from the raw positions with the identity matrix, so hits are in the mesh's own space.
    FBVH = std::make_unique<TBVHGeometry>(Positions, Indices, TMatrix3D::Identity);
    BuildBVH(*FBVH);
}

void TMeshDef::UpdateBVH() {
    // Only this mesh's tree is rebuilt; children that have one keep it, because AcquireBVH returns
    // early for them.
    if (FBVH) FreeBVH(*FBVH);
    FBVH.reset();
    AcquireBVH();
}

void TMeshDef::ReleaseBVH() {
    // Children first, then this mesh.
    ForEachChildMesh([](TMeshDef& M) { M.ReleaseBVH(); });
    if (FBVH) FreeBVH(*FBVH);
    FBVH.reset();
}

bool TMeshDef::RayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, const TMatrix3D& AMeshMatrix,
                                const TMatrix3D& AAbsoluteMatrix, TPoint3D& AIntersection, TPoint3D& ANormal) const {
    // The outputs are zeroed first, so they hold zero whenever false is returned.
    AIntersection = TPoint3D::Zero;
    ANormal = TPoint3D::Zero;
    // The ray is taken into the mesh's space through the inverse: the origin as a point (w 1), the
    // direction as a vector (w 0), and the direction is then normalised.
    const TMatrix3D Inv = AMeshMatrix.Inverse();
    const TPoint3D Start = (TVector3D::Create(ARayPos, 1.0f) * Inv).ToPoint3D();
    const TPoint3D Dir = (TVector3D::Create(ARayDir, 0.0f) * Inv).ToPoint3D().Normalize();
    if (!FVertexSource || !FIndexSource || FVertexSource->GetSize() == 0 || FIndexSource->GetSize() == 0) return false;

    // A hit goes back out through the mesh matrix and then the absolute one; the normal goes
    // through DirectionMatrix of their product.
    const TMatrix3D Out = AMeshMatrix * AAbsoluteMatrix;
    auto Convert = [&](const TRaycastResult& AHit) {
        AIntersection = AHit.Point * Out;
        ANormal = TransformDirection(AHit.Normal, DirectionMatrix(Out));
    };
    TRaycastData Ray;
    // Rays reach 1000 units.
    Ray.Set(Start, Dir, 1000.0f);
    if (FBVH) {
        TRaycastResult Hit;
        if (!FBVH->Raycast(Ray, Hit)) return false;
        Convert(Hit);
        return true;
    }

    // The box of the raw positions: the ray is in the same space as they are.
    const std::vector<TPoint3D> Positions = GetVertexPositions();
    if (Positions.empty()) return false;
    TPoint3D Lo = Positions[0], Hi = Lo;
    for (const TPoint3D& P : Positions) Lo = MinPoint(Lo, P), Hi = MaxPoint(Hi, P);
    // A ray that misses the box of all positions skips the triangle tests.
    if (!(TAABB::Create(Lo, Hi).Raycast(Ray) >= 0)) return false;
    TRaycastResult Best;
    // Starts beyond the ray's length, so any hit is closer.
    Best.T = 100000.0f;
    bool Found = false;
    ForEachTriangle(ReadIndices(), Positions.size(), [&](size_t, uint32_t I0, uint32_t I1, uint32_t I2) {
        TRaycastResult Hit;
        // The corners are passed in the reverse of the index order.
        const TTriangle Triangle = TTriangle::Create(Positions[I2], Positions[I1], Positions[I0]);
        if (Triangle.Raycast(Ray, &Hit) && Hit.T < Best.T) {
            Best = Hit;
            Found = true;
        }
    });
    if (Found) Convert(Best);
    return Found;
}

void TMeshDef::AddPolygon(std::span<const TPoint3D> APoints) {
    AddPolygon(APoints, std::span<const TPointF>{}, std::span<const TPoint3D>{});
}

void TMeshDef::AddPolygon(std::span<const TPoint3D> APoints, std::span<const TPointF> ATexCoords) {
    AddPolygon(APoints, ATexCoords, std::span<const TPoint3D>{});
}

void TMeshDef::AddPolygon(std::span<const TPoint3D> APoints, std::span<const TPoint3D> ANormals) {
    AddPolygon(APoints, std::span<const TPointF>{}, ANormals);
}

void TMeshDef::AddPolygon(std::span<const TPoint3D> APoints, std::span<const TPointF> ATexCoords,
                          std::span<const TPoint3D> ANormals) {
    // n points make a fan of n - 2 triangles from the first point; a pentagon gives (0, 1, 2), (0,
    // 2, 3) and (0, 3, 4).
    if (APoints.size() < 3) throw EArgumentException("invalid polygon length - at least 3 vertices needed");
    if (!ATexCoords.empty() && ATexCoords.size() != APoints.size())
        throw EArgumentException(
            "invalid polygon texture coordinates length - number of texture coordinates not equal to number of "
            "vertices");
    if (!ANormals.empty() && ANormals.size() != APoints.size())
        throw EArgumentException("invalid polygon normals length - number of normals not equal to number of vertices");
    if (!FVertexSource) CreateVertexSource(FVertexFormat);
    if (!FIndexSource) CreateIndexSource(FIndexFormat);

    const size_t Triangles = APoints.size() - 2;
    const int64_t First = FVertexSource->GetLength();
    // Each triangle gets three new, unshared vertices, so a pentagon adds 9 vertices and 9
    // indices.
    const int64_t NewVertices = First + static_cast<int64_t>(3 * Triangles);
    const int64_t NewIndices = FIndexSource->GetLength() + static_cast<int64_t>(3 * Triangles);
    // 16-bit indices allow up to 65536 vertices, numbered 0 to 65535.
    const int64_t MaxIndex = FIndexSource->GetFormat() == TIndexFormat::UInt16 ? 65536 : INT32_MAX;
    if (NewVertices > MaxIndex || NewIndices > INT32_MAX)
        throw EArgumentOutOfRangeException("polygon does not fit the mesh's index format");

    // Built on copies, so a failure leaves the definition as it was.
    auto Vertices = CopyVertices(*FVertexSource);
    auto Indices = CopyIndices(*FIndexSource);
    const int IndexStart = Indices->GetLength();
    Vertices->SetLength(static_cast<int>(NewVertices));
    Indices->SetLength(static_cast<int>(NewIndices));
    const TVertexFormats F = Vertices->GetFormat();
    int V = static_cast<int>(First);
    for (size_t T = 1; T + 1 < APoints.size(); ++T) {
        const size_t Corner[3] = {0, T, T + 1};
        // The face normal of the fan triangle, used where no normals are given.
        const TPoint3D FaceNormal = GetNormalVectorFromPoints(APoints[0], APoints[T], APoints[T + 1]);
        for (size_t C : Corner) {
            Vertices->SetVertices(V, APoints[C]);
            if (F.Contains(TVertexFormat::Normal)) Vertices->SetNormals(V, ANormals.empty() ? FaceNormal : ANormals[C]);
            if (!ATexCoords.empty() && F.Contains(TVertexFormat::TexCoord0)) Vertices->SetTexCoord0(V, ATexCoords[C]);
            // Each new index is the number of the vertex just written, continuing after the
            // existing indices.
            Indices->SetIndices(IndexStart + (V - static_cast<int>(First)), static_cast<uint32_t>(V));
            ++V;
        }
    }
    UnlinkMeshBuffer();
    FOwnVertexSource = std::move(Vertices);
    FOwnIndexSource = std::move(Indices);
    FVertexSource = FOwnVertexSource.get();
    FIndexSource = FOwnIndexSource.get();
    FBoundingBoxUpdateNeeded = true;
    // Without texture coordinates, only the new vertices get computed ones, from the updated box.
    if (ATexCoords.empty()) CalcTextureCoordinates(static_cast<int>(First), static_cast<int>(3 * Triangles));
}

TPoint3D TMeshDef::GetNormalVectorFromPoints(const TPoint3D& A, const TPoint3D& B, const TPoint3D& C) {
    return TriangleFaceNormal(A, B, C);
}

void TMeshDef::ApplyTransformationMatrixToVertices(const TMatrix3D& AMatrix, bool AModifyVertices) {
    // A zero matrix is taken as identity, so baking into a fresh mesh does not collapse it.
    if (IsZeroMatrix(FTransform)) FTransform = TMatrix3D::Identity;
    const TMatrix3D C = FTransform * AMatrix;
    // When not baking, the product simply becomes the mesh's matrix.
    if (!AModifyVertices) {
        FTransform = C;
        FBoundingBoxUpdateNeeded = true;
        return;
    }
    // Children bake the product, so they receive this mesh's matrix as well.
    ForEachChildMesh([&](TMeshDef& M) { M.ApplyTransformationMatrixToVertices(C, true); });
    if (FVertexSource && FVertexSource->GetLength() > 0) {
        TVertexBuffer& V = *FVertexSource;
        std::vector<TPoint3D> Positions = ReadElement(V, TVertexFormat::Vertex);
        for (TPoint3D& P : Positions) P = P * C;
        WriteElement(V, TVertexFormat::Vertex, Positions);
        // Normals take the inverse transpose; tangents and binormals lie in the surface and follow the linear
        // part. None of them takes the translation.
        TMatrix3D Linear = C;
        Linear.m41 = Linear.m42 = Linear.m43 = 0;
        const TMatrix3D NormalMatrix = DirectionMatrix(C);
        for (TVertexFormat E : {TVertexFormat::Normal, TVertexFormat::Tangent, TVertexFormat::BiNormal}) {
            const TMatrix3D& M = E == TVertexFormat::Normal ? NormalMatrix : Linear;
            std::vector<TPoint3D> Directions = ReadElement(V, E);
            for (TPoint3D& P : Directions) P = TransformDirection(P, M);
            WriteElement(V, E, Directions);
        }
    }
    // After baking, the mesh's own matrix is identity, and any BVH is rebuilt from the moved
    // positions.
    FTransform = TMatrix3D::Identity;
    FBoundingBoxUpdateNeeded = true;
    if (FBVH) UpdateBVH();
}

void TMeshDef::MoveVerticesToPivot() {
    const TPoint3D Centre = GetCombinedBoundingBox().CenterPoint();
    // Translating by minus the centre puts the combined box's centre at the origin: centre (2, 0,
    // -1) gives a translation of (-2, 0, 1).
    ApplyTransformationMatrixToVertices(TMatrix3D::CreateTranslation(-Centre), true);
}
