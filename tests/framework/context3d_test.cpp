/*
 * Tests TContext3D's scene nesting, resizing, state stack, draw dispatch and matrices, plus the
 * context manager, through TRecordingContext. The recording subclass turns each Do hook into an
 * entry in Steps or Applied, so a test sees which calls reach the hooks and with what arguments.
 * RefuseBegin makes DoBeginScene fail, to check how BeginScene reports failure. TContextManager is
 * tested with a local class installed in its default slot, which the test clears again before the
 * local goes away.
 */
#include "framework/context3d.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/exceptions.h"

namespace {

// Records the steps the framework reaches.
class TRecordingContext : public TContext3D {
public:
    static std::unique_ptr<TRecordingContext> Make(int AWidth, int AHeight) {
        auto context = std::unique_ptr<TRecordingContext>(new TRecordingContext);
        // Creation runs after construction, so the overrides are already in place. The tests show
        // that creation leaves Steps empty.
        context->CreateFromWindow(nullptr, AWidth, AHeight, TMultisample::None, true);
        return context;
    }

    std::vector<std::string> Steps;
    std::vector<TContextState> Applied;
    bool RefuseBegin = false;

protected:
    void DoFreeBuffer() override { Steps.push_back("free"); }
    void DoResize() override { Steps.push_back("resize " + std::to_string(FWidth) + "x" + std::to_string(FHeight)); }
    void DoCreateBuffer() override { Steps.push_back("create"); }
    bool DoBeginScene() override {
        Steps.push_back("begin");
        // When RefuseBegin is set, the base hook is not called at all and BeginScene sees false.
        return !RefuseBegin && TContext3D::DoBeginScene();
    }
    void DoEndScene() override {
        Steps.push_back("end");
        TContext3D::DoEndScene();
    }
    // Records states in the order the framework applies them.
    void DoSetContextState(TContextState AState) override { Applied.push_back(AState); }
    void DoDrawPrimitivesBatch(TPrimitivesKind AKind, const void*, const void*,
                               std::span<const TVertexDeclaration> ADeclaration, int AVertexSize, int AVertexCount,
                               int AIndexSize, int AIndexCount) override {
        Steps.push_back("draw " + std::to_string(int(AKind)) + " " + std::to_string(ADeclaration.size()) + " " +
                        std::to_string(AVertexSize) + " " + std::to_string(AVertexCount) + " " +
                        std::to_string(AIndexSize) + " " + std::to_string(AIndexCount));
    }
};

TEST(Context3D, OnlyTheOutermostSceneReachesTheSteps) {
    auto context = TRecordingContext::Make(4, 4);
    const int global = TContext3D::GlobalBeginSceneCount();
    // The second BeginScene only nests: DoBeginScene runs once, and the global count rises by one
    // for this context.
    ASSERT_TRUE(context->BeginScene());
    ASSERT_TRUE(context->BeginScene());
    EXPECT_EQ(TContext3D::GlobalBeginSceneCount(), global + 1);
    context->EndScene();
    context->EndScene();
    context->EndScene();  // unmatched: nothing
    EXPECT_EQ(context->Steps, (std::vector<std::string>{"begin", "end"}));
    EXPECT_EQ(context->GetBeginSceneCount(), 0);
    EXPECT_EQ(TContext3D::GlobalBeginSceneCount(), global);

    context->RefuseBegin = true;
    EXPECT_FALSE(context->BeginScene());
    // A refused begin leaves the nesting count at 0, so no EndScene is owed.
    EXPECT_EQ(context->GetBeginSceneCount(), 0);
}

TEST(Context3D, SetSizeRebuildsBuffersOnlyOnAChange) {
    auto context = TRecordingContext::Make(4, 4);
    // The same size causes no buffer work.
    context->SetSize(4, 4);
    EXPECT_TRUE(context->Steps.empty());
    context->SetSize(8, -2);
    // The negative height is stored as 0. A change rebuilds in the order free, resize, create,
    // with the new size already set at resize.
    EXPECT_EQ(context->Steps, (std::vector<std::string>{"free", "resize 8x0", "create"}));
    EXPECT_EQ(context->GetWidth(), 8);
    EXPECT_EQ(context->GetHeight(), 0);
}

TEST(Context3D, AStateReplacesItsPartnerAndPopReappliesTheSavedSet) {
    using enum TContextState;
    auto context = TRecordingContext::Make(4, 4);
    // ZTestOn and ZTestOff replace each other, as do FrontFace and AllFace, so the set holds one
    // state from each pair.
    context->SetContextState(csZTestOn);
    context->SetContextState(csFrontFace);
    // Saves {ZTestOn, FrontFace} before they are replaced.
    context->PushContextStates();
    context->SetContextState(csZTestOff);
    context->SetContextState(csAllFace);
    EXPECT_EQ(context->GetCurrentStates(), (TContextStates{csZTestOff, csAllFace}));

    context->Applied.clear();
    // Pop restores the saved set and reapplies each state through DoSetContextState, in the listed
    // order.
    context->PopContextStates();
    EXPECT_EQ(context->GetCurrentStates(), (TContextStates{csZTestOn, csFrontFace}));
    EXPECT_EQ(context->Applied, (std::vector<TContextState>{csZTestOn, csFrontFace}));
    context->PopContextStates();  // empty stack: nothing
    EXPECT_EQ(context->ContextStatesDepth(), 0);
}

TEST(Context3D, DrawTrianglesHandsTheBuffersLayoutToTheBatch) {
    auto context = TRecordingContext::Make(4, 4);
    TVertexBuffer vertices({TVertexFormat::Vertex, TVertexFormat::TexCoord0}, 3);
    TIndexBuffer indices(3, TIndexFormat::UInt16);
    context->DrawTriangles(vertices, indices);
    // The expected steps are: the triangles kind as an int, two declaration entries, 20 bytes per
    // vertex and 3 vertices. Then come 2-byte indices for UInt16 and 3 indices.
    EXPECT_EQ(context->Steps, (std::vector<std::string>{"draw 2 2 20 3 2 3"}));
}

TEST(Context3D, CameraMatrixKeepsItsInverseAndModelViewProjectionMultipliesInOrder) {
    auto context = TRecordingContext::Make(200, 100);
    const TMatrix3D camera = TMatrix3D::CreateTranslation({1, 2, 3});
    context->SetCameraMatrix(camera);
    // The inverse of a translation by (1, 2, 3) is a translation by (-1, -2, -3).
    EXPECT_EQ(context->GetCurrentCameraInvMatrix(), TMatrix3D::CreateTranslation({-1, -2, -3}));
    const TMatrix3D model = TMatrix3D::CreateScaling({2, 2, 2});
    context->SetMatrix(model);
    // The product runs model, then camera, then projection, from left to right.
    EXPECT_EQ(context->GetCurrentModelViewProjectionMatrix(), model * camera * context->GetCurrentProjectionMatrix());

    // The pick ray through the centre runs along the view axis (-Z) from the camera.
    context->SetCameraMatrix(TMatrix3D::Identity);
    TVector3D position, direction;
    // (100, 50) is the centre of the 200 x 100 context, so with an identity camera the ray points
    // straight down -Z.
    context->Pick(100, 50, TProjection::Camera, position, direction);
    EXPECT_NEAR(direction.X, 0, 1e-5);
    EXPECT_NEAR(direction.Y, 0, 1e-5);
    EXPECT_NEAR(direction.Z, -1, 1e-5);
    // A W of 0 marks the result as a direction, not a point.
    EXPECT_EQ(direction.W, 0);
}

TEST(ContextManager, TheSlotHoldsTheDefaultClassAndTheBaseRaises) {
    struct TClass : TContext3DClass {
        std::unique_ptr<TContext3D> CreateFromTexture(TTexture*, TMultisample, bool) const override {
            return TRecordingContext::Make(2, 2);
        }
    } installed;
    // With no class installed, the base default raises on creation.
    EXPECT_THROW(TContextManager::CreateFromTexture(nullptr, TMultisample::None, false), EContext3DException);
    // Setting the slot returns the previous class, which is null here.
    EXPECT_EQ(TContextManager::SetDefaultContextClass(&installed), nullptr);
    EXPECT_EQ(&TContextManager::DefaultContextClass(), &installed);
    EXPECT_EQ(TContextManager::CreateFromTexture(nullptr, TMultisample::None, false)->GetWidth(), 2);
    // The slot holds a pointer to the local installed, so it is cleared before the test ends;
    // after that, creation raises again.
    EXPECT_EQ(TContextManager::SetDefaultContextClass(nullptr), &installed);
    EXPECT_THROW(TContextManager::CreateFromWindow(nullptr, 1, 1, TMultisample::None, false), EContext3DException);
}

}  // namespace
