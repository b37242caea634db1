/*
 * Tests the TForm2 demo form: its start-up panel controls and the viewport fog they match, the
 * pixel layout of the bottom panel, the two-way mapping between fog mode codes and combo-box
 * indices, and how each control change pushes fog settings to the viewport. Form2Fixture extends
 * Form2Test with one helper that checks all six viewport fog values together, since the tests
 * below expect every control change to rewrite all six. The timer test drives the orbit by calling
 * the handler directly instead of waiting for real time.
 */
#include "app/form2.h"

#include <gtest/gtest.h>

#include "framework/application.h"
#include "support/form2_fixture.h"

namespace {

struct Form2Fixture : Form2Test {
    // The six fog values the viewport holds.
    void ExpectViewportFog(bool AEnabled, uint8_t AMode, float AStart, float AEnd, float ADensity,
                           TAlphaColor AColor) const {
        const TQuillonViewport& v = *form->QuillonViewport1;
        EXPECT_EQ(v.GetFog(), AEnabled);
        EXPECT_EQ(v.GetFogMode(), AMode);
        EXPECT_FLOAT_EQ(v.GetFogStart(), AStart);
        EXPECT_FLOAT_EQ(v.GetFogEnd(), AEnd);
        EXPECT_FLOAT_EQ(v.GetFogDensity(), ADensity);
        EXPECT_EQ(v.GetFogColor(), AColor);
    }
};

}  // namespace

TEST_F(Form2Fixture, StartUpPanelAndViewportAgree) {
    EXPECT_EQ(form->GetCaption(), "Form2");
    EXPECT_EQ(form->GetClientWidth(), 640);
    EXPECT_EQ(form->GetClientHeight(), 480);

    EXPECT_FALSE(form->CheckBox1->GetIsChecked());
    EXPECT_EQ(form->ComboBox1->GetSelectedText(), "Linear");
    EXPECT_FLOAT_EQ(form->TrackBar1->GetValue(), 5);
    EXPECT_FLOAT_EQ(form->TrackBar2->GetValue(), 200);
    EXPECT_FLOAT_EQ(form->TrackBar3->GetValue(), 0.001f);
    EXPECT_EQ(form->ColorBox1->GetColor(), 0xFF000000u);
    // At start-up the viewport holds exactly what the panel shows: fog off, linear, start 5, end
    // 200, density 0.001, opaque black.
    ExpectViewportFog(false, FOG_MODE_LINEAR, 5, 200, 0.001f, 0xFF000000);

    EXPECT_EQ(form->QuillonViewport1->GetCurrentCamera(), form->QuillonCamera1);
    EXPECT_EQ(form->QuillonViewport1->GetLightCount(), 1);
    EXPECT_TRUE(form->QuillonViewport1->GetFrameTimer()->GetActive()) << "set while the form loads";

    // The floor: the Lambert source on the plane, its one texture the embedded planks.
    EXPECT_EQ(form->QuillonPlane1->GetMaterialSource(), form->QuillonLambertMaterialSource1);
    TQuillonBitmapPoolEntry* floor = form->QuillonLambertMaterialSource1->FindBitmapEntryByName("Texture0");
    ASSERT_NE(floor, nullptr);
    EXPECT_EQ(floor->GetBitmap()->GetWidth(), 512);
    EXPECT_EQ(floor->GetBitmap()->GetHeight(), 512);
    EXPECT_EQ(floor->GetWrapS(), TQuillonTextureWrap::Clamp);
}

TEST_F(Form2Fixture, PanelLayout) {
    // Bottom-aligned panel, 200 high, margins 8 left, right and bottom.
    const TRectF panel = form->GroupBox1->GetBoundsRect();
    EXPECT_EQ(panel.Left, 8);
    EXPECT_EQ(panel.Right, 632);
    EXPECT_EQ(panel.Bottom, 472);
    EXPECT_EQ(panel.Top, 272);
    // Top-aligned controls start 128 in and stack in order.
    EXPECT_EQ(form->CheckBox1->GetBoundsRect().Left, 128);
    EXPECT_EQ(form->CheckBox1->GetBoundsRect().Top, 32);
    EXPECT_LT(form->CheckBox1->GetBoundsRect().Bottom, form->ComboBox1->GetBoundsRect().Top);
    EXPECT_LT(form->ComboBox1->GetBoundsRect().Bottom, form->TrackBar1->GetBoundsRect().Top);
    // 624 - 64 = 560, leaving 8 pixels before the colour box at 568.
    EXPECT_EQ(form->TrackBar3->GetBoundsRect().Right, 624 - 64);
    EXPECT_EQ(form->ColorBox1->GetBoundsRect().Left, 568);
    EXPECT_EQ(form->Label2->GetBoundsRect().Top, 124);
}

TEST(FogModeMapping, CodesAndIndices) {
    // Codes 2, 4 and 8 map to indices 0, 1 and 2; every other code, including 0, 1, 6 and 255,
    // falls back to index 0. Indices outside 0 to 2, such as -1 and 3, give code 2, the same code
    // as index 0.
    const std::pair<uint8_t, int> codeToIndex[] = {{2, 0}, {4, 1}, {8, 2}, {0, 0}, {1, 0}, {6, 0}, {255, 0}};
    for (auto [code, index] : codeToIndex) EXPECT_EQ(IndexOfFogMode(code), index) << int(code);
    const std::pair<int, uint8_t> indexToCode[] = {{0, 2}, {1, 4}, {2, 8}, {-1, 2}, {3, 2}};
    for (auto [index, code] : indexToCode) EXPECT_EQ(FogModeOfIndex(index), code) << index;
}

TEST_F(Form2Fixture, ComboSelectionSetsTheFogMode) {
    form->ComboBox1->SetItemIndex(1);
    EXPECT_EQ(form->QuillonViewport1->GetFogMode(), FOG_MODE_EXP);
    form->ComboBox1->SetItemIndex(2);
    EXPECT_EQ(form->QuillonViewport1->GetFogMode(), FOG_MODE_EXP2);
    form->ComboBox1->SetItemIndex(-1);
    EXPECT_EQ(form->QuillonViewport1->GetFogMode(), FOG_MODE_LINEAR) << "no selection means linear";
}

TEST_F(Form2Fixture, HalfTransparentRedKeepsItsAlpha) {
    // Hue 0, saturation 1 and lightness 0.5 is pure red, and alpha 128/255 gives 0x80 in the top
    // byte.
    form->ColorQuad1->SetHSLA(0, 1, 0.5f, 128 / 255.0f);
    ASSERT_EQ(form->ColorBox1->GetColor(), 0x80FF0000u);
    const TAlphaColorF color = form->QuillonViewport1->GetFogColorF();
    EXPECT_FLOAT_EQ(color.R, 1);
    EXPECT_FLOAT_EQ(color.G, 0);
    EXPECT_FLOAT_EQ(color.B, 0);
    // 128 / 255 is about 0.50196, so the alpha passes through unchanged.
    EXPECT_NEAR(color.A, 0.50196f, 1e-5);
}

TEST_F(Form2Fixture, EveryChangeWritesAllSixValuesInOneBracket) {
    TQuillonViewport& v = *form->QuillonViewport1;
    // Values the panel does not show are overwritten by the next change of any control.
    v.SetFogStart(77);
    v.SetFogEnd(78);
    v.SetFogDensity(0.3f);
    v.SetFogMode(FOG_MODE_EXP2);
    v.SetFogColor(0xFF00FF00);
    form->CheckBox1->SetIsChecked(true);
    ExpectViewportFog(true, FOG_MODE_LINEAR, 5, 200, 0.001f, 0xFF000000);
    // The six writes happen inside one update bracket, which must be closed again once the change
    // is done.
    EXPECT_FALSE(v.IsUpdating()) << "the bracket is closed";

    form->CheckBox1->SetIsChecked(false);
    ExpectViewportFog(false, FOG_MODE_LINEAR, 5, 200, 0.001f, 0xFF000000);

    // Each track bar writes its own value, while mode and colour stay at the panel's linear and
    // black.
    form->TrackBar1->SetValue(40);
    form->TrackBar2->SetValue(300);
    form->TrackBar3->SetValue(0.25f);
    ExpectViewportFog(false, FOG_MODE_LINEAR, 40, 300, 0.25f, 0xFF000000);
}

TEST_F(Form2Fixture, TimerTurnsThePivotOneDegreeAtATime) {
    const float before = form->Dummy1->GetRotationAngle().GetY();
    // Calling the handler twice turns the pivot's Y rotation by 2 degrees, one per tick.
    form->Timer1Timer(form->Timer1);
    form->Timer1Timer(form->Timer1);
    EXPECT_FLOAT_EQ(form->Dummy1->GetRotationAngle().GetY(), before + 2);
    EXPECT_EQ(form->Timer1->GetInterval(), 33);
    EXPECT_TRUE(form->Timer1->GetEnabled());
}
