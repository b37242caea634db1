/*
 * Checks the 2D control layer: alignment with margins and padding, anchors, update brackets, bound
 * checks, paint order into a recording canvas, repaint regions, canvas scene nesting, form close
 * events and hit testing. FogPanelLayout builds a form holding a client-aligned view with a
 * bottom-aligned group box, and its tests add children and compare their bounds rectangles, given
 * as left, top, right, bottom. Results are read straight after each setter, so layout runs within
 * the setters except while an update bracket is open.
 */
#include "framework/control.h"

#include <gtest/gtest.h>

#include <cmath>

#include "framework/canvas.h"
#include "framework/form.h"
#include "framework/standard_controls.h"

namespace {

// The demo's layout: a client-aligned view in a 640 x 480 form with the fog panel at its bottom.
class FogPanelLayout : public ::testing::Test {
protected:
    // The form is deleted in TearDown, and every other control is owned by it.
    TForm* form = new TForm(nullptr);
    TControl* view = new TControl(form);
    TGroupBox* panel = new TGroupBox(form);

    void SetUp() override {
        form->SetClientSize(640, 480);
        view->SetParent(form);
        view->SetAlign(TAlignLayout::Client);
        panel->SetParent(view);
        panel->SetAlign(TAlignLayout::Bottom);
        panel->SetHeight(200);
        panel->SetMargins({8, 0, 8, 8});
    }
    void TearDown() override { delete form; }

    // Sets the height before aligning to Top, so the stack keeps that height, while the width
    // comes from the panel less the margins.
    TControl* AddTop(float AHeight, const TBounds& AMargins) {
        auto* control = new TControl(form);
        control->SetHeight(AHeight);
        control->SetParent(panel);
        control->SetMargins(AMargins);
        control->SetAlign(TAlignLayout::Top);
        return control;
    }
};

TEST_F(FogPanelLayout, BottomAlignedPanelWithMargins) {
    EXPECT_EQ(view->GetBoundsRect(), (TRectF{0, 0, 640, 480}));
    // Margins are left, top, right, bottom: left 8, right 640 - 8 = 632, bottom 480 - 8 = 472 and
    // top 472 - 200 = 272.
    EXPECT_EQ(panel->GetBoundsRect(), (TRectF{8, 272, 632, 472}));
    EXPECT_EQ(panel->GetAbsoluteRect(), (TRectF{8, 272, 632, 472}));
}

TEST_F(FogPanelLayout, TopAlignedChildrenStackWithMargins) {
    TControl* check = AddTop(19, {128, 32, 8, 0});
    TControl* combo = AddTop(32, {128, 8, 64, 0});
    TControl* start = AddTop(20, {128, 16, 64, 0});
    TControl* end = AddTop(20, {128, 8, 64, 0});
    // The panel is 624 wide, so check spans 128 to 624 - 8 = 616; each next top is the previous
    // bottom plus its own top margin, e.g. combo at 51 + 8 = 59 and start at 91 + 16 = 107.
    EXPECT_EQ(check->GetBoundsRect(), (TRectF{128, 32, 616, 51}));
    EXPECT_EQ(combo->GetBoundsRect(), (TRectF{128, 59, 560, 91}));
    EXPECT_EQ(start->GetBoundsRect(), (TRectF{128, 107, 560, 127}));
    EXPECT_EQ(end->GetBoundsRect(), (TRectF{128, 135, 560, 155}));
    // The absolute rect adds the panel's origin (8, 272): 128 + 8 = 136 and 135 + 272 = 407.
    EXPECT_EQ(end->GetAbsoluteRect(), (TRectF{136, 407, 568, 427}));

    // A hidden control gives up its room; the others close up.
    check->SetVisible(false);
    // With check hidden, combo moves up to its own top margin of 8.
    EXPECT_EQ(combo->GetBoundsRect().Top, 8);
    // Reordering the children reorders the stack.
    panel->InsertObject(0, end);
    // Moved to index 0, end takes the first slot from 8 to 28, and combo follows at 28 + 8 = 36.
    EXPECT_EQ(end->GetBoundsRect().Top, 8);
    EXPECT_EQ(combo->GetBoundsRect().Top, 36);
}

TEST_F(FogPanelLayout, ResizingTheFormRealignsTheTree) {
    form->SetClientSize(800, 600);
    // 600 - 8 - 200 = 392 and 800 - 8 = 792; the panel keeps its height and margins.
    EXPECT_EQ(panel->GetBoundsRect(), (TRectF{8, 392, 792, 592}));
}

TEST_F(FogPanelLayout, AnchoredControlsFollowAParentResize) {
    struct TCase {
        TAnchors Anchors;
        TRectF Expected;  // after the panel grows by 160 x 40
    };
    // The swatch starts at 568, 32 with size 49 x 17, and the panel grows from 624 to 784 wide and
    // from 200 to 240 tall: right anchoring shifts it by 160, bottom anchoring by 40, and with
    // neither side it moves by half the growth, 80, to 648.
    const TCase cases[] = {
        {akLeft | akTop, {568, 32, 617, 49}},
        {akTop | akRight, {728, 32, 777, 49}},           // keeps its distance to the right edge
        {akLeft | akTop | akRight, {568, 32, 777, 49}},  // stretches
        {akTop, {648, 32, 697, 49}},                     // neither side: keeps its relative place
        {akRight | akBottom, {728, 72, 777, 89}},
        {akLeft | akTop | akBottom, {568, 32, 617, 89}},
    };
    for (const TCase& c : cases) {
        // Each case resets the form and panel sizes, so every swatch starts from the same layout.
        form->SetClientSize(640, 480);
        auto* swatch = new TColorBox(form);
        swatch->SetParent(panel);
        swatch->SetBounds(568, 32, 49, 17);
        swatch->SetAnchors(c.Anchors);
        panel->SetHeight(240);
        form->SetClientSize(800, 480);
        EXPECT_EQ(swatch->GetBoundsRect(), c.Expected) << "anchors " << c.Anchors;
        panel->SetHeight(200);
        // Deleting the swatch keeps the cases from piling controls into the panel.
        delete swatch;
    }
}

TEST_F(FogPanelLayout, UpdateBracketDefersLayoutToTheLastEnd) {
    TControl* check = AddTop(19, {0, 0, 0, 0});
    panel->BeginUpdate();
    panel->BeginUpdate();
    EXPECT_TRUE(panel->IsUpdating());
    EXPECT_EQ(panel->GetUpdateCount(), 2);
    panel->SetPadding({10, 10, 10, 10});
    // While the count is above zero, the new padding does not move the child.
    EXPECT_EQ(check->GetBoundsRect(), (TRectF{0, 0, 624, 19}));
    panel->EndUpdate();
    EXPECT_EQ(check->GetBoundsRect(), (TRectF{0, 0, 624, 19}));
    panel->EndUpdate();
    EXPECT_FALSE(panel->IsUpdating());
    // Only the last EndUpdate applies the padding of 10: the right edge becomes 624 - 10 = 614 and
    // the bottom 10 + 19 = 29.
    EXPECT_EQ(check->GetBoundsRect(), (TRectF{10, 10, 614, 29}));
    // An unmatched EndUpdate changes nothing.
    panel->EndUpdate();
    // The count stays at 0 rather than going below it.
    EXPECT_EQ(panel->GetUpdateCount(), 0);
}

TEST_F(FogPanelLayout, OtherAlignmentsShareWhatIsLeft) {
    auto* left = new TControl(form);
    left->SetWidth(100);
    left->SetParent(panel);
    left->SetAlign(TAlignLayout::Left);
    auto* right = new TControl(form);
    right->SetWidth(50);
    right->SetParent(panel);
    right->SetAlign(TAlignLayout::Right);
    auto* top = AddTop(30, {});
    auto* client = new TControl(form);
    client->SetParent(panel);
    client->SetMargins({1, 2, 3, 4});
    client->SetAlign(TAlignLayout::Client);
    auto* centre = new TControl(form);
    centre->SetSize(20, 10);
    centre->SetParent(panel);
    centre->SetAlign(TAlignLayout::Center);
    // Top goes before Left and Right, whatever the child order.
    EXPECT_EQ(top->GetBoundsRect(), (TRectF{0, 0, 624, 30}));
    EXPECT_EQ(left->GetBoundsRect(), (TRectF{0, 30, 100, 200}));
    EXPECT_EQ(right->GetBoundsRect(), (TRectF{574, 30, 624, 200}));
    EXPECT_EQ(client->GetBoundsRect(), (TRectF{101, 32, 571, 196}));
    EXPECT_EQ(centre->GetBoundsRect(), (TRectF{327, 110, 347, 120}));
}

TEST(ControlBounds, RejectsNonFiniteBoundsAndClampsNegativeSizes) {
    TControl control(nullptr);
    control.SetSize(-5, 10);
    // A negative width clamps to 0.
    EXPECT_EQ(control.GetWidth(), 0);
    // Non-finite values throw EArgumentException and leave the stored size as it was.
    EXPECT_THROW(control.SetWidth(std::nanf("")), EArgumentException);
    EXPECT_THROW(control.SetPosition({1.0f / 0.0f, 0}), EArgumentException);
    EXPECT_EQ(control.GetHeight(), 10);
    control.SetOpacity(3);
    // Opacity is clamped into 0 to 1, and NaN reads back as 0.
    EXPECT_EQ(control.GetOpacity(), 1);
    control.SetOpacity(std::nanf(""));
    EXPECT_EQ(control.GetOpacity(), 0);
}

// A control that paints its local rectangle.
class TBlock : public TControl {
public:
    TBlock(TComponent* AOwner, TAlphaColor AColor) : TControl(AOwner), Color(AColor) {}
    TAlphaColor Color;
    // Fills its local rect with the opacity multiplied down from its parents; the recorded rect
    // comes out in form coordinates.
    void Paint(TCanvas& ACanvas) override { ACanvas.FillRect(GetLocalRect(), GetAbsoluteOpacity(), Color); }
};

TEST(FormPainting, PaintsVisibleControlsInTreeOrderAtTheirAbsolutePlace) {
    TForm form(nullptr);
    form.SetFill(0xFF102030);
    auto* outer = new TBlock(&form, 1);
    outer->SetParent(&form);
    outer->SetBounds(10, 20, 100, 50);
    outer->SetOpacity(0.5f);
    auto* inner = new TBlock(&form, 2);
    inner->SetParent(outer);
    inner->SetBounds(5, 5, 10, 10);
    inner->SetOpacity(0.5f);
    auto* hidden = new TBlock(&form, 3);
    hidden->SetParent(&form);
    hidden->SetVisible(false);
    auto* underHidden = new TBlock(&form, 4);
    underHidden->SetParent(hidden);
    auto* sibling = new TBlock(&form, 5);
    sibling->SetParent(&form);
    sibling->SetBounds(0, 0, 1, 1);
    auto* label = new TLabel(&form);
    label->SetParent(outer);
    label->SetPosition({1, 2});

    TRecordingCanvas canvas;
    form.PaintTo(canvas);
    using K = TCanvasCommand::TKind;
    // Five commands: the clear, outer, inner, the label and sibling; hidden and the control under
    // it are skipped with their whole subtree.
    ASSERT_EQ(canvas.Commands.size(), 5u);
    EXPECT_EQ(canvas.Commands[0].Kind, K::Clear);
    EXPECT_EQ(canvas.Commands[0].Color, 0xFF102030u);
    EXPECT_EQ(canvas.Commands[1].Color, 1u);
    // Outer's absolute rect: 10 + 100 = 110 and 20 + 50 = 70.
    EXPECT_EQ(canvas.Commands[1].Rect, (TRectF{10, 20, 110, 70}));
    EXPECT_FLOAT_EQ(canvas.Commands[1].Opacity, 0.5f);
    EXPECT_EQ(canvas.Commands[2].Color, 2u);
    EXPECT_EQ(canvas.Commands[2].Rect, (TRectF{15, 25, 25, 35}));
    // Opacity multiplies down the tree: 0.5 * 0.5 = 0.25.
    EXPECT_FLOAT_EQ(canvas.Commands[2].Opacity, 0.25f);
    EXPECT_EQ(canvas.Commands[3].Kind, K::PaintStyled);
    EXPECT_EQ(canvas.Commands[3].Control, label);
    // The label at (1, 2) inside outer at (10, 20) starts at (11, 22), and it is painted after its
    // earlier sibling inner, before outer's sibling.
    EXPECT_EQ(canvas.Commands[3].Rect, (TRectF{11, 22, 131, 39}));
    EXPECT_EQ(canvas.Commands[4].Color, 5u);
    EXPECT_FALSE(form.NeedsRepaint());
}

TEST(FormPainting, RepaintRequestsCoverOldAndNewPlaces) {
    TForm form(nullptr);
    auto* block = new TBlock(&form, 1);
    block->SetParent(&form);
    block->SetBounds(10, 10, 20, 20);
    TRecordingCanvas canvas;
    form.PaintTo(canvas);
    EXPECT_FALSE(form.NeedsRepaint());
    block->SetPosition({100, 50});
    EXPECT_TRUE(form.NeedsRepaint());
    // Moving the block from (10, 10, 30, 30) to (100, 50, 120, 70) marks the union of the old and
    // new places.
    EXPECT_EQ(form.GetRepaintRect(), (TRectF{10, 10, 120, 70}));
    form.ClearRepaint();
    block->InvalidateRect({1, 1, 2, 2});
    // InvalidateRect takes local coordinates, shifted by the block's position (100, 50).
    EXPECT_EQ(form.GetRepaintRect(), (TRectF{101, 51, 102, 52}));
    EXPECT_EQ(block->GetCanvas(), nullptr);
    form.SetCanvas(&canvas);
    EXPECT_EQ(block->GetCanvas(), &canvas);
}

TEST(FormPainting, CanvasScenesNest) {
    TRecordingCanvas canvas;
    // Scenes nest by count: only the outermost begin and end are recorded, and an extra EndScene
    // is ignored.
    EXPECT_TRUE(canvas.BeginScene());
    EXPECT_TRUE(canvas.BeginScene());
    EXPECT_EQ(canvas.GetSceneCount(), 2);
    canvas.EndScene();
    EXPECT_TRUE(canvas.IsInScene());
    canvas.EndScene();
    canvas.EndScene();
    EXPECT_FALSE(canvas.IsInScene());
    EXPECT_EQ(canvas.SceneBegins, 1);
    EXPECT_EQ(canvas.SceneEnds, 1);
    canvas.FailBeginScene = true;
    // When beginning fails, BeginScene returns false and no scene stays open.
    EXPECT_FALSE(canvas.BeginScene());
    EXPECT_FALSE(canvas.IsInScene());
}

TEST(FormLifecycle, CreateAndCloseEvents) {
    TForm form(nullptr);
    int created = 0;
    form.OnCreate = [&](TObject* sender) { created += sender == &form; };
    form.DoCreate();
    EXPECT_EQ(created, 1);
    // Setting the action to caNone in OnClose keeps the form from closing.
    form.OnClose = [](TObject*, TCloseAction& action) { action = TCloseAction::caNone; };
    form.Close();
    EXPECT_FALSE(form.IsClosed());
    form.OnClose = nullptr;
    form.Close();
    EXPECT_TRUE(form.IsClosed());
}

TEST(ControlHitTest, TopmostHitTestableControlWins) {
    TForm form(nullptr);
    auto* back = new TControl(&form);
    back->SetParent(&form);
    back->SetBounds(0, 0, 100, 100);
    auto* front = new TControl(&form);
    front->SetParent(back);
    front->SetBounds(10, 10, 20, 20);
    auto* label = new TLabel(&form);  // labels do not take hits
    label->SetParent(back);
    label->SetBounds(10, 10, 20, 20);
    // The deepest visible control that takes hits wins; the label covering front is passed over.
    EXPECT_EQ(form.ObjectAtPoint({15, 15}), front);
    EXPECT_EQ(form.ObjectAtPoint({50, 50}), back);
    front->SetVisible(false);
    EXPECT_EQ(form.ObjectAtPoint({15, 15}), back);
    // A point over no child returns the form itself.
    EXPECT_EQ(form.ObjectAtPoint({500, 400}), &form);
}

}  // namespace
