// The demonstration's main form: a textured ground plane seen by an orbiting camera, and a panel of fog controls
// whose every change is written into the viewport at once.
#pragma once

#include "app/fog_plot.h"
#include "engine/material/material_lambert.h"
#include "engine/scene/camera.h"
#include "engine/scene/light.h"
#include "engine/scene/model.h"
#include "engine/scene/plane.h"
#include "engine/viewport/viewport.h"
#include "framework/control3d.h"
#include "framework/form.h"
#include "framework/standard_controls.h"
#include "framework/timer.h"

// The ranges of the fog panel's sliders.
struct TSliderRange {
    float Min;
    float Max;
};
inline constexpr TSliderRange FogStartRange{1, 100};
inline constexpr TSliderRange FogEndRange{10, 500};
inline constexpr TSliderRange FogDensityRange{0, 0.5f};

class TForm2 : public TForm {
public:
    // Builds the component tree and assigns its properties, in tree order, inside one loading bracket.
    explicit TForm2(TComponent* AOwner);

    // Runs the create handler once the tree is built (CreateComponent<TForm2> calls it).
    void AfterConstruction() override;

    // The components, owned by the form.
    TQuillonViewport* QuillonViewport1 = nullptr;
    TDummy* Dummy1 = nullptr;
    TQuillonCamera* QuillonCamera1 = nullptr;
    TQuillonLight* QuillonLight1 = nullptr;
    TQuillonPlane* QuillonPlane1 = nullptr;
    TQuillonLambertMaterialSource* QuillonLambertMaterialSource1 = nullptr;
    TGroupBox* GroupBox1 = nullptr;
    TCheckBox* CheckBox1 = nullptr;
    TComboBox* ComboBox1 = nullptr;
    TTrackBar* TrackBar1 = nullptr;
    TTrackBar* TrackBar2 = nullptr;
    TTrackBar* TrackBar3 = nullptr;
    TLabel* Label1 = nullptr;
    TLabel* Label2 = nullptr;
    TLabel* Label3 = nullptr;
    TColorPicker* ColorPicker1 = nullptr;
    TColorQuad* ColorQuad1 = nullptr;
    TColorBox* ColorBox1 = nullptr;
    TTimer* Timer1 = nullptr;
    // Not of the original form: the fog against distance, left of the controls and above the labels.
    TFogPlot* FogPlot1 = nullptr;
    // Not of the original form: a model file shown on the floor's centre; null without one.
    TQuillonModel* Model1 = nullptr;

    void FormCreate(TObject* Sender);
    void CheckBox1Change(TObject* Sender);
    void ComboBox1Change(TObject* Sender);
    void TrackBar1Change(TObject* Sender);
    void TrackBar2Change(TObject* Sender);
    void TrackBar3Change(TObject* Sender);
    void ColorQuad1Change(TObject* Sender);
    void Timer1Timer(TObject* Sender);

    // Loads the model file into Model1 and stands it on the floor's centre, scaled so that its largest side is ASize.
    // Raises with the reader's message when the file cannot be read, and for a model without geometry.
    void ShowModel(const std::string& AFileName, float ASize);

private:
    void BuildScene();
    void BuildMaterial();
    void BuildFogPanel();
    // Controls from the viewport.
    void LoadFogControls();
    // Viewport from the controls: all six fog values in one update bracket.
    void ApplyFogControls();
    void UpdateFogPlot();
    // Distance from the eye to the farthest point of the ground plane, the right end of the fog plot.
    float FarEndOfPlane() const;
};

// Fog mode code of a combo box index, and back. Unknown codes and "no selection" mean linear.
uint8_t FogModeOfIndex(int AItemIndex);
int IndexOfFogMode(uint8_t AMode);
