/*
 * Implements the common part of 3D contexts. It holds a replaceable default context class that
 * factories use, and counts scenes both per context and for the whole program. It tracks render
 * states as a set in which each on/off pair excludes its partner, with a push/pop stack of those
 * sets. The simple line and cube helpers feed DrawPrimitives through a temporary colour material.
 * Projection and screen matrices are rebuilt lazily whenever size, angle or render-to matrix marks
 * them stale, and Pick inverts them to turn a pixel into a ray.
 */
#include "framework/context3d.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "framework/bitmap.h"
#include "framework/context_shader.h"
#include "framework/exceptions.h"
#include "framework/material.h"

namespace {

// Used whenever no class is registered; its two factories throw EContext3DException.
TContext3DClass GBaseContextClass;
const TContext3DClass* GDefaultContextClass = &GBaseContextClass;
// Counts the contexts whose outermost scene is open, across every context.
int GGlobalBeginSceneCount = 0;

// The on/off partner each state replaces when recorded.
TContextState Partner(TContextState AState) {
    using enum TContextState;
    // States without a partner, such as the face states, come back unchanged, so excluding the
    // partner and then including the state leaves the set as before.
    switch (AState) {
        case cs2DScene:
            return cs3DScene;
        case cs3DScene:
            return cs2DScene;
        case csZTestOn:
            return csZTestOff;
        case csZTestOff:
            return csZTestOn;
        case csZWriteOn:
            return csZWriteOff;
        case csZWriteOff:
            return csZWriteOn;
        case csAlphaBlendOn:
            return csAlphaBlendOff;
        case csAlphaBlendOff:
            return csAlphaBlendOn;
        case csStencilOn:
            return csStencilOff;
        case csStencilOff:
            return csStencilOn;
        case csColorWriteOn:
            return csColorWriteOff;
        case csColorWriteOff:
            return csColorWriteOn;
        case csScissorOn:
            return csScissorOff;
        case csScissorOff:
            return csScissorOn;
        default:
            return AState;
    }
}

}  // namespace

TContext3DClass::~TContext3DClass() = default;

std::unique_ptr<TContext3D> TContext3DClass::CreateFromTexture(TTexture*, TMultisample, bool) const {
    throw EContext3DException("no 3D context class registered");
}

std::unique_ptr<TContext3D> TContext3DClass::CreateFromWindow(void*, int, int, TMultisample, bool) const {
    throw EContext3DException("no 3D context class registered");
}

const TContext3DClass& TContextManager::DefaultContextClass() {
    return *GDefaultContextClass;
}

// Returns the class that was registered before, or null when the base was in effect; passing null
// puts the base back.
const TContext3DClass* TContextManager::SetDefaultContextClass(const TContext3DClass* AClass) {
    const TContext3DClass* previous = GDefaultContextClass == &GBaseContextClass ? nullptr : GDefaultContextClass;
    GDefaultContextClass = AClass != nullptr ? AClass : &GBaseContextClass;
    return previous;
}

std::recursive_mutex& GlobalCanvasLock() {
    // A function-local static is built on first use; being recursive, it may be locked again by a
    // thread that already holds it.
    static std::recursive_mutex lock;
    return lock;
}

TContext3D::TContext3D() = default;

// Clamped at zero so that this can never push the shared count below zero.
TContext3D::~TContext3D() {
    // A context destroyed inside an open scene no longer counts towards the process-wide scenes.
    if (FBeginSceneCount > 0) GGlobalBeginSceneCount = std::max(0, GGlobalBeginSceneCount - 1);
}

void TContext3D::CreateFromTexture(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil) {
    FTexture = ATexture;
    // A null texture gives a 0 by 0 context.
    FWidth = ATexture != nullptr ? ATexture->GetWidth() : 0;
    FHeight = ATexture != nullptr ? ATexture->GetHeight() : 0;
    FScale = 1;
    FMultisample = AMultisample;
    FDepthStencil = ADepthStencil;
    InitContext();
}

void TContext3D::CreateFromWindow(void* AParent, int AWidth, int AHeight, TMultisample AMultisample,
                                  bool ADepthStencil) {
    FParent = AParent;
    FTexture = nullptr;
    // Negative window sizes become 0.
    FWidth = std::max(0, AWidth);
    FHeight = std::max(0, AHeight);
    FScale = 1;
    FMultisample = AMultisample;
    FDepthStencil = ADepthStencil;
    InitContext();
}

void TContext3D::InitContext() {
    FCurrentMatrix = TMatrix3D::Identity;
    FCurrentCameraMatrix = TMatrix3D::Identity;
    FCurrentCameraInvMatrix = TMatrix3D::Identity;
    FCurrentAngleOfView = 45;
    FRenderToMatrix = TMatrix3D::Identity;
    FRecalcScreenMatrix = true;
    FRecalcProjectionMatrix = true;
    // States are cleared only in the record; the backend hears of no state here.
    FCurrentStates = {};
    FStatesStack.clear();
}

void TContext3D::SetSize(int AWidth, int AHeight) {
    AWidth = std::max(0, AWidth);
    AHeight = std::max(0, AHeight);
    // An unchanged size returns before the buffers are freed and created again.
    if (AWidth == FWidth && AHeight == FHeight) return;
    // The buffer is freed before the size changes and created after Resize, so it is always made
    // for the new size.
    FreeBuffer();
    FWidth = AWidth;
    FHeight = AHeight;
    FRecalcScreenMatrix = true;
    FRecalcProjectionMatrix = true;
    Resize();
    CreateBuffer();
}

bool TContext3D::BeginScene() {
    bool result = true;
    // Only the outermost BeginScene reaches DoBeginScene; when it fails the count stays the same
    // and the caller must not call EndScene.
    if (FBeginSceneCount == 0) result = DoBeginScene();
    if (result) ++FBeginSceneCount;
    return result;
}

void TContext3D::EndScene() {
    // DoEndScene runs while the count is still 1, that is, for the last open scene; further
    // EndScene calls are ignored.
    if (FBeginSceneCount == 1) DoEndScene();
    if (FBeginSceneCount > 0) --FBeginSceneCount;
}

int TContext3D::GlobalBeginSceneCount() {
    return GGlobalBeginSceneCount;
}

bool TContext3D::DoBeginScene() {
    ++GGlobalBeginSceneCount;
    return true;
}

void TContext3D::DoEndScene() {
    if (GGlobalBeginSceneCount > 0) --GGlobalBeginSceneCount;
}

void TContext3D::SetContextState(TContextState AState) {
    using enum TContextState;
    // The three face states exclude each other, while any other state only removes its partner, so
    // setting csZTestOn removes csZTestOff.
    if (AState == csFrontFace || AState == csBackFace || AState == csAllFace) {
        FCurrentStates.Exclude(csFrontFace);
        FCurrentStates.Exclude(csBackFace);
        FCurrentStates.Exclude(csAllFace);
    } else {
        FCurrentStates.Exclude(Partner(AState));
    }
    FCurrentStates.Include(AState);
    // The backend is told even when the state was already recorded.
    DoSetContextState(AState);
}

void TContext3D::PushContextStates() {
    FStatesStack.push_back(FCurrentStates);
}

void TContext3D::PopContextStates() {
    // Popping an empty stack does nothing.
    if (FStatesStack.empty()) return;
    const TContextStates states = FStatesStack.back();
    FStatesStack.pop_back();
    // Each saved state is replayed in enum order through SetContextState so the backend receives
    // it; the final assignment then makes the record exactly the saved set.
    for (int i = 0; i < ContextStateCount; ++i) {
        const auto state = static_cast<TContextState>(i);
        if (states.Contains(state)) SetContextState(state);
    }
    FCurrentStates = states;
}

void TContext3D::DrawPrimitives(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                std::span<const TVertexDeclaration> ADeclaration, int AVertexSize, int AVertexCount,
                                int AIndexSize, int AIndexCount, float AOpacity) {
    // The destructor puts the opacity back to 1 even when DoDrawPrimitives throws.
    struct TOpacityScope {
        float& Opacity;
        ~TOpacityScope() { Opacity = 1.0f; }
    } scope{FCurrentOpacity};
    FCurrentOpacity = AOpacity;
    DoDrawPrimitives(AKind, AVertices, AIndices, ADeclaration, AVertexSize, AVertexCount, AIndexSize, AIndexCount);
}

namespace {

void DrawBuffers(TContext3D& AContext, TPrimitivesKind AKind, const TVertexBuffer& AVertices,
                 const TIndexBuffer& AIndices, float AOpacity) {
    AContext.DrawPrimitives(AKind, AVertices.GetBuffer(), AIndices.GetBuffer(), AVertices.GetDeclarations(),
                            AVertices.GetVertexSize(), AVertices.GetLength(), AIndices.GetIndexSize(),
                            AIndices.GetLength(), AOpacity);
}

}  // namespace

void TContext3D::DrawTriangles(const TVertexBuffer& AVertices, const TIndexBuffer& AIndices, float AOpacity) {
    DrawBuffers(*this, TPrimitivesKind::Triangles, AVertices, AIndices, AOpacity);
}

void TContext3D::DrawLines(const TVertexBuffer& AVertices, const TIndexBuffer& AIndices, float AOpacity) {
    DrawBuffers(*this, TPrimitivesKind::Lines, AVertices, AIndices, AOpacity);
}

void TContext3D::DrawPoints(const TVertexBuffer& AVertices, const TIndexBuffer& AIndices, float AOpacity) {
    DrawBuffers(*this, TPrimitivesKind::Points, AVertices, AIndices, AOpacity);
}

namespace {

// The corners of a box, bit 0 choosing the X side, bit 1 the Y side and bit 2 the Z side.
std::array<TPoint3D, 8> BoxCorners(const TPoint3D& ACenter, const TPoint3D& ASize) {
    // Corner i takes the + side of an axis where its bit is set: corner 5 (binary 101) is at +X,
    // -Y and +Z.
    std::array<TPoint3D, 8> corners;
    for (int i = 0; i < 8; ++i)
        corners[static_cast<size_t>(i)] = {ACenter.X + ((i & 1) ? 0.5f : -0.5f) * ASize.X,
                                           ACenter.Y + ((i & 2) ? 0.5f : -0.5f) * ASize.Y,
                                           ACenter.Z + ((i & 4) ? 0.5f : -0.5f) * ASize.Z};
    return corners;
}

void DrawInColor(TContext3D& AContext, TPrimitivesKind AKind, std::span<const TPoint3D> APoints,
                 std::span<const uint32_t> AIndices, float AOpacity, TAlphaColor AColor) {
    // Returns before any material is applied, so an empty draw leaves no state behind.
    if (APoints.empty() || AIndices.empty()) return;
    TColorMaterial material(AColor);
    material.SetOpacity(AOpacity);
    material.Initialize();
    material.Apply(AContext);
    // Resets the material at scope exit, on exceptions too.
    struct TReset {
        TContext3D& Context;
        TColorMaterial& Material;
        ~TReset() { Material.Reset(Context); }
    } reset{AContext, material};
    // A single position element at offset 0, with vertices packed at a stride of sizeof(TPoint3D).
    static const TVertexDeclaration kLayout[] = {{TVertexFormat::Vertex, 0, static_cast<int>(sizeof(TPoint3D))}};
    AContext.DrawPrimitives(AKind, APoints.data(), AIndices.data(), kLayout, sizeof(TPoint3D),
                            static_cast<int>(APoints.size()), sizeof(uint32_t), static_cast<int>(AIndices.size()),
                            AOpacity);
}

}  // namespace

void TContext3D::DrawLines(std::span<const TPoint3D> APoints, float AOpacity, TAlphaColor AColor) {
    // Points are joined in separate pairs, not as a strip, and an odd last point is dropped: five
    // points give indices 0 to 3, that is, the segments 0–1 and 2–3.
    std::vector<uint32_t> indices(APoints.size() & ~size_t{1});
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<uint32_t>(i);
    DrawInColor(*this, TPrimitivesKind::Lines, APoints, indices, AOpacity, AColor);
}

void TContext3D::DrawLine(const TPoint3D& AStart, const TPoint3D& AEnd, float AOpacity, TAlphaColor AColor) {
    const TPoint3D points[] = {AStart, AEnd};
    DrawLines(points, AOpacity, AColor);
}

void TContext3D::DrawCube(const TPoint3D& ACenter, const TPoint3D& ASize, float AOpacity, TAlphaColor AColor) {
    // Twelve edges as index pairs: four whose corners differ in the X bit, then four in the Y bit,
    // then four in the Z bit.
    static const uint32_t kEdges[] = {0, 1, 2, 3, 4, 5, 6, 7, 0, 2, 1, 3, 4, 6, 5, 7, 0, 4, 1, 5, 2, 6, 3, 7};
    const std::array<TPoint3D, 8> corners = BoxCorners(ACenter, ASize);
    DrawInColor(*this, TPrimitivesKind::Lines, corners, kEdges, AOpacity, AColor);
}

void TContext3D::FillCube(const TPoint3D& ACenter, const TPoint3D& ASize, float AOpacity, TAlphaColor AColor) {
    // Two triangles for each of the six faces, in the order Z low, Z high, Y low, Y high, X low
    // and X high, by the corner bits.
    static const uint32_t kFaces[] = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                      2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    const std::array<TPoint3D, 8> corners = BoxCorners(ACenter, ASize);
    DrawInColor(*this, TPrimitivesKind::Triangles, corners, kFaces, AOpacity, AColor);
}

void TContext3D::DoDrawPrimitives(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                  std::span<const TVertexDeclaration> ADeclaration, int AVertexSize, int AVertexCount,
                                  int AIndexSize, int AIndexCount) {
    DoDrawPrimitivesBatch(AKind, AVertices, AIndices, ADeclaration, AVertexSize, AVertexCount, AIndexSize, AIndexCount);
}

std::unique_ptr<TTexture> TContext3D::DoBitmapToTexture(TBitmap* ABitmap) {
    if (ABitmap == nullptr) return nullptr;
    // A null bitmap gives null; any other is converted by the default texture class.
    return DefaultContextTextureClass().DoBitmapToTexture(*ABitmap);
}

void TContext3D::InitializeShader(TContextShader* AShader) {
    // A shader that already has a handle is left as it is, so calling this again does not
    // initialise it twice.
    if (AShader != nullptr && AShader->GetHandle() == 0) DoInitializeShader(AShader);
}

void TContext3D::FinalizeShader(TContextShader* AShader) {
    if (AShader != nullptr) DoFinalizeShader(AShader);
}

void TContext3D::SetShaderVariable(const std::string& AName, TAlphaColor AColor) {
    const TAlphaColorF c = TAlphaColorF::Create(AColor);
    // The colour becomes one four-component vector with the float channels in R, G, B, A order.
    const TVector3D v{c.R, c.G, c.B, c.A};
    DoSetShaderVariable(AName, std::span<const TVector3D>(&v, 1));
}

void TContext3D::SetCameraMatrix(const TMatrix3D& AMatrix) {
    FCurrentCameraMatrix = AMatrix;
    // The inverse is kept so that it need not be worked out again at each use.
    FCurrentCameraInvMatrix = AMatrix.Inverse();
}

void TContext3D::SetCameraAngleOfView(float AAngle) {
    // The angle is in degrees and is converted when the projection is rebuilt.
    FCurrentAngleOfView = AAngle;
    FRecalcProjectionMatrix = true;
}

void TContext3D::SetRenderToMatrix(const TMatrix3D& AMatrix) {
    FRenderToMatrix = AMatrix;
    FRecalcScreenMatrix = true;
    FRecalcProjectionMatrix = true;
}

TMatrix3D TContext3D::GetCurrentProjectionMatrix() {
    if (FRecalcProjectionMatrix) {
        // An 800 by 600 context gives an aspect of 1.333, and a zero height gives 1; the default
        // angle of 45 degrees becomes π/4 radians, with the near and far planes at 1 and 1000.
        const float aspect = FHeight == 0 ? 1.0f : float(FWidth) / float(FHeight);
        FProjectionMatrix = TMatrix3D::CreatePerspectiveFovRH(FCurrentAngleOfView * std::numbers::pi_v<float> / 180,
                                                              aspect, 1.0f, 1000.0f);
        FInvProjectionMatrix = FProjectionMatrix.Inverse();
        FRecalcProjectionMatrix = false;
    }
    return FProjectionMatrix;
}

TMatrix3D TContext3D::GetCurrentScreenMatrix() {
    if (FRecalcScreenMatrix) {
        // The screen matrix is just the render-to matrix, with its inverse stored for later use.
        FScreenMatrix = FRenderToMatrix;
        FInvScreenMatrix = FScreenMatrix.Inverse();
        FRecalcScreenMatrix = false;
    }
    return FScreenMatrix;
}

TMatrix3D TContext3D::GetCurrentModelViewProjectionMatrix() {
    // Vectors multiply on the left (see Pick), so a point passes through the model matrix first,
    // then the camera, then the projection.
    return FCurrentMatrix * FCurrentCameraMatrix * GetCurrentProjectionMatrix();
}

void TContext3D::Pick(float AX, float AY, TProjection AProjection, TVector3D& ARayPos, TVector3D& ARayDir) {
    // Normalised device coordinates of the pixel (y grows downwards on screen, upwards in clip space).
    const float w = FWidth > 0 ? float(FWidth) : 1.0f;
    // A zero size counts as 1 to avoid dividing by zero; with a width of 800, AX = 400 gives nx =
    // 0, and AY = 0 gives ny = 1, the top edge.
    const float h = FHeight > 0 ? float(FHeight) : 1.0f;
    const float nx = 2.0f * AX / w - 1.0f;
    const float ny = 1.0f - 2.0f * AY / h;
    const TMatrix3D toClip = AProjection == TProjection::Camera ? FCurrentCameraMatrix * GetCurrentProjectionMatrix()
                                                                : GetCurrentScreenMatrix();
    const TMatrix3D toWorld = toClip.Inverse();
    auto unproject = [&](float z) {
        const TVector3D p = TVector3D{nx, ny, z, 1.0f} * toWorld;
        // Divides by W to leave homogeneous space, and takes the raw coordinates when W is zero.
        return p.W != 0 ? TPoint3D{p.X / p.W, p.Y / p.W, p.Z / p.W} : p.ToPoint3D();
    };
    // Clip-space z of -1 and 1 are the near and far planes, so the ray starts on the near plane.
    const TPoint3D nearPoint = unproject(-1.0f);
    const TPoint3D farPoint = unproject(1.0f);
    ARayPos = TVector3D::Create(nearPoint, 1.0f);
    // W is 1 for the position and 0 for the direction, so a transform moves the position but only
    // rotates the direction.
    ARayDir = TVector3D::Create((farPoint - nearPoint).Normalize(), 0.0f);
}
