/*
 * Checks the standard controls and the colour helpers: track bar clamping and range repair, combo
 * box selection, check box events, the HSL conversions, and the chain from a colour picker through
 * a colour quad to a colour box. Each control fires OnChange only when a setter really changes its
 * stored value outside loading. Between the owner form's BeginLoading and EndLoading, values are
 * stored as given and fire nothing. When loading ends, out-of-range values are put right, still
 * without events. The chain links a picker to a quad and the quad to a box, so a colour set on the
 * picker flows down to the swatch.
 */
#include "framework/standard_controls.h"

#include <gtest/gtest.h>

#include <cmath>

#include "framework/form.h"

namespace {

TEST(TrackBar, ValueIsClampedAndChangesFireOnce) {
    TForm form(nullptr);
    auto* bar = new TTrackBar(&form);
    int changes = 0;
    // Counts only events whose sender is the bar itself.
    bar->OnChange = [&](TObject* sender) { changes += sender == bar; };
    bar->SetMin(1);
    bar->SetMax(100);
    changes = 0;  // raising Min moved the value from 0 to 1
    struct TCase {
        float Set;
        float Expected;
        int Events;
    };
    // The cases run in order on the same bar, so each one starts from the previous value. For
    // example, 500 after 250 is clamped to the same 100 and fires nothing, and NaN after -3 (value
    // 1) falls back to Min, which is again 1.
    const TCase cases[] = {
        {50, 50, 1},     {50, 50, 0},            // same value: no event
        {250, 100, 1},   {500, 100, 0},          // clamped to the same maximum: no event
        {-3, 1, 1},      {std::nanf(""), 1, 0},  // not a number: Min
        {1.5f, 1.5f, 1},
    };
    for (const TCase& c : cases) {
        changes = 0;
        bar->SetValue(c.Set);
        EXPECT_EQ(bar->GetValue(), c.Expected) << c.Set;
        EXPECT_EQ(changes, c.Events) << c.Set;
    }
}

// Range changes repair each other. With the value at 200, SetMax(100) clamps it with one event.
// SetMin(300) above Max pulls Max and the value up to 300, and SetMax(10) below Min pulls Min down
// to 10. A negative frequency is stored as 0.
TEST(TrackBar, RangeChangesKeepMinNotAboveMaxAndReclampTheValue) {
    TTrackBar bar(nullptr);
    int changes = 0;
    bar.OnChange = [&](TObject*) { ++changes; };
    bar.SetMax(500);
    bar.SetValue(200);
    changes = 0;
    bar.SetMax(100);
    EXPECT_EQ(bar.GetValue(), 100);
    EXPECT_EQ(changes, 1);
    bar.SetMin(300);
    EXPECT_EQ(bar.GetMin(), 300);
    EXPECT_EQ(bar.GetMax(), 300);
    EXPECT_EQ(bar.GetValue(), 300);
    bar.SetMax(10);
    EXPECT_EQ(bar.GetMin(), 10);
    bar.SetFrequency(-1);
    EXPECT_EQ(bar.GetFrequency(), 0);
}

// While loading, a value set before its range is kept exactly (0.001 inside 0..0.5). A value
// beyond a range that arrives later (200 against Max 100) is clamped to 100 only when loading
// ends, and that fires nothing.
TEST(TrackBar, LoadingStoresAsGivenAndNeverFires) {
    // The density slider of the fog panel: 0 .. 0.5, value 0.001, assigned in an awkward order.
    TForm form(nullptr);
    auto* bar = new TTrackBar(&form);
    int changes = 0;
    bar->OnChange = [&](TObject*) { ++changes; };
    form.BeginLoading();
    bar->SetValue(0.001f);
    bar->SetMax(0.5f);
    bar->SetMin(0);
    auto* late = new TTrackBar(&form);  // value beyond the range it gets later
    // Both bars share one handler, so any event from either would show up in the same counter.
    late->OnChange = bar->OnChange;
    late->SetValue(200);
    late->SetMax(100);
    form.EndLoading();
    EXPECT_FLOAT_EQ(bar->GetValue(), 0.001f);
    EXPECT_EQ(late->GetValue(), 100);
    EXPECT_EQ(changes, 0);
    bar->SetValue(0.25f);
    EXPECT_EQ(changes, 1);
}

// The handler records the index after each change. SetItemIndex(2) gives 2. Then 3 is out of range
// and clears the selection to -1, -7 finds it already -1 and stays silent, then 0 is selected.
// Shrinking the items to one entry keeps index 0 silently, and the final -1 is recorded. Emptying
// the items drops a selection and fires with -1.
TEST(ComboBox, IndexMinusOneMeansNoSelection) {
    TComboBox combo(nullptr);
    std::vector<int> seen;
    combo.OnChange = [&](TObject*) { seen.push_back(combo.GetItemIndex()); };
    EXPECT_EQ(combo.GetItemIndex(), -1);
    EXPECT_EQ(combo.GetSelectedText(), "");
    combo.SetItems({"Linear", "Exponential", "Exponential-2"});
    combo.SetItemIndex(2);
    EXPECT_EQ(combo.GetSelectedText(), "Exponential-2");
    combo.SetItemIndex(2);   // same: no event
    combo.SetItemIndex(3);   // out of range: no selection
    combo.SetItemIndex(-7);  // already none: no event
    combo.SetItemIndex(0);
    combo.SetItems({"Only"});  // index 0 still valid
    combo.SetItemIndex(-1);
    EXPECT_EQ(seen, (std::vector<int>{2, -1, 0, -1}));
    combo.SetItemIndex(0);
    seen.clear();
    combo.SetItems({});
    EXPECT_EQ(combo.GetItemIndex(), -1);
    EXPECT_EQ(seen, (std::vector<int>{-1}));
}

// During loading an index may arrive before its items. At EndLoading, index 1 is kept because two
// items exist by then. Index 4 on a combo with no items becomes -1, and neither case fires.
TEST(ComboBox, LoadingAcceptsTheIndexBeforeTheItems) {
    TForm form(nullptr);
    auto* combo = new TComboBox(&form);
    auto* broken = new TComboBox(&form);
    int changes = 0;
    combo->OnChange = broken->OnChange = [&](TObject*) { ++changes; };
    form.BeginLoading();
    combo->SetItemIndex(1);
    combo->SetItems({"Linear", "Exponential"});
    broken->SetItemIndex(4);
    form.EndLoading();
    EXPECT_EQ(combo->GetItemIndex(), 1);
    EXPECT_EQ(broken->GetItemIndex(), -1);
    EXPECT_EQ(changes, 0);
}

TEST(CheckBox, FiresOnRealChangesOutsideLoading) {
    TForm form(nullptr);
    auto* check = new TCheckBox(&form);
    int changes = 0;
    check->OnChange = [&](TObject*) { ++changes; };
    // Setting the state a new check box already has fires nothing.
    check->SetIsChecked(false);
    EXPECT_EQ(changes, 0);
    check->SetIsChecked(true);
    EXPECT_EQ(changes, 1);
    form.BeginLoading();
    check->SetIsChecked(false);
    form.EndLoading();
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(check->GetIsChecked());
    // The font colour is stored in the box's text settings.
    check->SetFontColor(TAlphaColors::White);
    EXPECT_EQ(check->GetTextSettings().FontColor, TAlphaColors::White);
}

// Hue, saturation and lightness all run from 0 to 1, with the hue as a fraction of a full turn
// (green 1/3, blue 2/3). Greys have saturation 0 and hue 0. In the last row, lightness is the mean
// of the largest and smallest channel: (128/255 + 0) / 2.
TEST(HSL, PrimariesAndGreysConvertBothWays) {
    struct TCase {
        TAlphaColor Color;
        float H, S, L;
    };
    const TCase cases[] = {
        {0xFFFF0000, 0, 1, 0.5f},
        {0xFF00FF00, 1.0f / 3, 1, 0.5f},
        {0xFF0000FF, 2.0f / 3, 1, 0.5f},
        {0xFFFFFF00, 1.0f / 6, 1, 0.5f},
        {0xFF00FFFF, 0.5f, 1, 0.5f},
        {0xFFFF00FF, 5.0f / 6, 1, 0.5f},
        {0xFFFFFFFF, 0, 0, 1},
        {0xFF000000, 0, 0, 0},
        {0xFF808080, 0, 0, 128.0f / 255},
        {0xFF800000, 0, 1, 128.0f / 255 / 2},
    };
    for (const TCase& c : cases) {
        const THSL hsl = RGBtoHSL(c.Color);
        EXPECT_NEAR(hsl.H, c.H, 1e-6) << std::hex << c.Color;
        EXPECT_NEAR(hsl.S, c.S, 1e-6) << std::hex << c.Color;
        EXPECT_NEAR(hsl.L, c.L, 1e-6) << std::hex << c.Color;
        // Converts the table's HSL rather than the computed one, so each direction is checked
        // against the table on its own.
        EXPECT_EQ(HSLtoRGB(c.H, c.S, c.L), c.Color) << std::hex << c.Color;
    }
}

// Eight levels per channel give 512 colours, including the edges 0, 1, 254, 255 and the midpoint
// pair 127/128. ASSERT stops at the first colour that fails to round-trip.
TEST(HSL, EveryColourOfAGridRoundTrips) {
    const int levels[] = {0, 1, 37, 127, 128, 200, 254, 255};
    for (int r : levels)
        for (int g : levels)
            for (int b : levels) {
                // Opaque alpha, with the channels packed as ARGB.
                const TAlphaColor color = 0xFF000000u | (r << 16) | (g << 8) | b;
                const THSL hsl = RGBtoHSL(color);
                ASSERT_EQ(HSLtoRGB(hsl.H, hsl.S, hsl.L), color) << std::hex << color;
            }
    // Out-of-range input is clamped, hue wraps.
    EXPECT_EQ(HSLtoRGB(1.0f, 1, 0.5f), 0xFFFF0000u);
    // A hue of -2/3 wraps to 1/3 (green), and saturation 5 clamps to 1.
    EXPECT_EQ(HSLtoRGB(-2.0f / 3, 5, 0.5f), 0xFF00FF00u);
    // Lightness 2 clamps to 1, which is white whatever the hue and saturation.
    EXPECT_EQ(HSLtoRGB(std::nanf(""), std::nanf(""), 2), 0xFFFFFFFFu);
}

// The fog panel's colour chain: hue strip -> shade square -> swatch.
class ColourChain : public ::testing::Test {
protected:
    // Members are initialised in declaration order, so the form exists before the controls that
    // take it as owner.
    TForm form{nullptr};
    TColorPicker* picker = new TColorPicker(&form);
    TColorQuad* quad = new TColorQuad(&form);
    TColorBox* box = new TColorBox(&form);
    int quadChanges = 0;

    // Links the chain, then counts only events whose sender is the quad.
    void SetUp() override {
        picker->SetColorQuad(quad);
        quad->SetColorBox(box);
        quad->OnChange = [this](TObject* sender) { quadChanges += sender == quad; };
    }
};

TEST_F(ColourChain, PickerColourReachesTheSwatchThroughTheQuad) {
    // Alpha byte 0x80 reaches the quad as 128/255.
    picker->SetColor(0x80FF0000);  // half-transparent red
    EXPECT_EQ(quadChanges, 1) << "the picker hands over all four values at once";
    EXPECT_FLOAT_EQ(quad->GetHue(), 0);
    EXPECT_FLOAT_EQ(quad->GetSat(), 1);
    EXPECT_FLOAT_EQ(quad->GetLum(), 0.5f);
    EXPECT_FLOAT_EQ(quad->GetAlpha(), 128.0f / 255);
    EXPECT_EQ(box->GetColor(), 0x80FF0000u);

    picker->SetColor(TAlphaColors::Black);
    EXPECT_EQ(box->GetColor(), TAlphaColors::Black);
    EXPECT_EQ(quadChanges, 2);
    // The same colour again: the quad does not change, so no event.
    picker->SetColor(TAlphaColors::Black);
    EXPECT_EQ(quadChanges, 2);
}

// After SetHue, the picker's own colour is the pure hue (full green), while the quad keeps the
// earlier saturation and lightness.
TEST_F(ColourChain, MovingAlongTheStripChangesOnlyTheHue) {
    picker->SetColor(0xFF804040);
    const float sat = quad->GetSat(), lum = quad->GetLum();
    picker->SetHue(1.0f / 3);
    EXPECT_FLOAT_EQ(quad->GetHue(), 1.0f / 3);
    EXPECT_FLOAT_EQ(quad->GetSat(), sat);
    EXPECT_FLOAT_EQ(quad->GetLum(), lum);
    EXPECT_EQ(box->GetColor(), HSLtoRGB(1.0f / 3, sat, lum));
    EXPECT_EQ(picker->GetColor(), 0xFF00FF00u);
    // The quad's own values clamp.
    quad->SetLum(7);
    EXPECT_EQ(quad->GetLum(), 1);
    EXPECT_EQ(box->GetColor(), TAlphaColors::White);
}

// Deleting either linked control clears the pointer held by the control before it, so later
// colours stop at the last surviving link.
TEST_F(ColourChain, FreeingALinkedControlClearsTheLink) {
    delete box;
    EXPECT_EQ(quad->GetColorBox(), nullptr);
    picker->SetColor(TAlphaColors::Blue);
    EXPECT_FLOAT_EQ(quad->GetHue(), 2.0f / 3);
    delete quad;
    EXPECT_EQ(picker->GetColorQuad(), nullptr);
    picker->SetColor(TAlphaColors::Red);
    EXPECT_EQ(picker->GetColor(), TAlphaColors::Red);
}

TEST_F(ColourChain, NothingMovesOrFiresWhileLoading) {
    const TAlphaColor before = box->GetColor();
    form.BeginLoading();
    picker->SetColor(TAlphaColors::Red);
    form.EndLoading();
    EXPECT_EQ(quadChanges, 0);
    EXPECT_EQ(box->GetColor(), before);
    // After loading the chain works again.
    quad->SetAlpha(0.5f);
    EXPECT_EQ(box->GetColor(), 0x80FF0000u);
    EXPECT_EQ(quadChanges, 1);
}

}  // namespace
