/*
 * Builds the demonstration's form in code: a viewport holding a spinning pivot that carries the
 * camera and its light, a textured ground plane, and a bottom panel of fog controls with a plot.
 * Every control's change handler ends in ApplyFogControls, which writes all fog values from the
 * controls into the viewport and hands the viewport's settings to the plot. LoadFogControls goes
 * the other way once the form is created. A timer turns the pivot, so the camera orbits the plane.
 */
#include "app/form2.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "app/floor_texture.h"
#include "engine/scene/model_loader.h"
#include "framework/bitmap.h"
#include "framework/exceptions.h"
#include "lib/formats/assimp/assimp_loader.h"

namespace {

constexpr TAlphaColor White = 0xFFFFFFFF;
constexpr TAlphaColor Black = 0xFF000000;

// Width and depth of the ground plane.
constexpr float PlaneSize = 100;

// Fog panel controls sit right of the labels, 128 units in.
constexpr float PanelIndent = 128;

}  // namespace

// The order follows the combo box items Linear, Exponential and Exponential-2; any other index,
// including -1 for no selection, gives linear.
uint8_t FogModeOfIndex(int AItemIndex) {
    switch (AItemIndex) {
        case 1:
            return FOG_MODE_EXP;
        case 2:
            return FOG_MODE_EXP2;
        default:
            return FOG_MODE_LINEAR;
    }
}

int IndexOfFogMode(uint8_t AMode) {
    switch (AMode) {
        case FOG_MODE_EXP:
            return 1;
        case FOG_MODE_EXP2:
            return 2;
        default:
            return 0;
    }
}

TForm2::TForm2(TComponent* AOwner) : TForm(AOwner) {
    // BuildFogPanel dereferences QuillonViewport1 and QuillonCamera1, so BuildScene must run
    // before it; reversing the two would use null pointers.
    BeginLoading();
    SetName("Form2");
    SetCaption("Form2");
    SetClientSize(640, 480);
    BuildScene();
    BuildFogPanel();
    Timer1 = new TTimer(this);
    Timer1->SetName("Timer1");
    // At 33 ms the timer ticks about 30 times a second, and each tick turns the pivot by 1, so the
    // camera circles about once every 12 seconds.
    Timer1->SetInterval(33);
    Timer1->SetEnabled(true);
    Timer1->SetOnTimer([this](TObject* Sender) { Timer1Timer(Sender); });
    // OnCreate is only assigned here; FormCreate runs later, from AfterConstruction.
    OnCreate = [this](TObject* Sender) { FormCreate(Sender); };
    EndLoading();
}

void TForm2::AfterConstruction() {
    // Runs after the constructor has returned, so the create handler sees the whole tree with
    // every pointer set.
    TForm::AfterConstruction();
    DoCreate();
}

void TForm2::BuildScene() {
    QuillonViewport1 = CreateComponent<TQuillonViewport>(this);
    TQuillonViewport& v = *QuillonViewport1;
    v.SetName("QuillonViewport1");
    v.SetAlign(TAlignLayout::Client);
    v.SetSize(640, 480);
    v.SetRendererType(TRendererType::ForwardRenderer);
    v.SetManualRendering(false);
    v.SetUseFixedFrameRate(true);
    v.SetFixedFrameRate(60);
    v.SetFrustumCulling(true);
    v.SetHighRes(true);
    v.SetVSync(false);
    v.SetNearPlane(0.1f);
    v.SetFarPlane(10000.0f);
    // Fog starts off, with start 5 and end 200; LoadFogControls copies these values into the
    // panel.
    v.SetFog(false);
    v.SetFogDensity(0.001f);
    v.SetFogStart(5.0f);
    v.SetFogEnd(200.0f);
    v.SetFogColor(Black);
    v.SetTranslucentSaturation(1.5f);
    v.SetEmissiveBlur(0);
    v.SetGlobalIllumDetail(0);
    v.SetGlobalIllumSoftness(1.0f);
    v.SetShadowStrength(0.4f);
    v.SetFXAA(1);
    v.SetDiagnosticsActive(false);
    v.SetColor(Black);
    v.SetMultisample(TMultisample::TwoSamples);
    v.SetUsingDesignCamera(false);

    Dummy1 = new TDummy(this);
    Dummy1->SetName("Dummy1");
    // The pivot sits in the viewport, and the timer spins it about Y, carrying every child with
    // it.
    Dummy1->SetParent(QuillonViewport1);
    Dummy1->SetWidth(1);
    Dummy1->SetHeight(1);
    Dummy1->SetDepth(1);

    // With the downward Y axis the camera sits 5 units above the plane and 15 back, looking at the pivot.
    QuillonCamera1 = new TQuillonCamera(this);
    QuillonCamera1->SetName("QuillonCamera1");
    // Parented to the pivot, so its position is in the pivot's spinning frame and the camera
    // orbits as the pivot turns.
    QuillonCamera1->SetParent(Dummy1);
    QuillonCamera1->SetPosition(TPoint3D{0, -5, -15});
    QuillonCamera1->SetAngleOfView(45);
    QuillonCamera1->SetFOV(45);
    QuillonCamera1->SetTarget(Dummy1);
    QuillonCamera1->SetWidth(1);
    QuillonCamera1->SetHeight(1);
    QuillonCamera1->SetDepth(1);
    v.SetCamera(QuillonCamera1);

    // The point light rides on the camera.
    QuillonLight1 = new TQuillonLight(this);
    QuillonLight1->SetName("QuillonLight1");
    // A child of the camera placed at its origin, so the light stays at the eye as it orbits.
    QuillonLight1->SetParent(QuillonCamera1);
    QuillonLight1->SetLightType(ltPoint);
    QuillonLight1->SetColor(White);
    QuillonLight1->SetIntensity(1.0f);
    QuillonLight1->SetConstantAttenuation(1.0f);
    QuillonLight1->SetSpotCutOff(180);
    QuillonLight1->SetScatteringIntensity(0.1f);
    QuillonLight1->SetScatteringExposure(0.0034f);
    QuillonLight1->SetScatteringDecay(1.0f);
    QuillonLight1->SetScatteringDensity(0.84f);
    QuillonLight1->SetWidth(1);
    QuillonLight1->SetHeight(1);
    QuillonLight1->SetDepth(1);
    QuillonLight1->SetPosition(TPoint3D{0, 0, 0});

    // The ground: 100 x 100, laid flat by a quarter turn about X.
    QuillonPlane1 = new TQuillonPlane(this);
    QuillonPlane1->SetName("QuillonPlane1");
    QuillonPlane1->SetParent(QuillonViewport1);
    QuillonPlane1->SetWidth(PlaneSize);
    QuillonPlane1->SetHeight(PlaneSize);
    QuillonPlane1->SetDepth(1);
    QuillonPlane1->GetRotationAngle().SetX(270);
    QuillonPlane1->SetHitTest(false);
    QuillonPlane1->SetOpaque(true);
    QuillonPlane1->SetFrustumCullingCheck(true);
    QuillonPlane1->SetWrapMode(TMeshWrapMode::Original);
    // BuildMaterial parents the material to QuillonPlane1, so it can only run once the plane
    // exists. The material source is assigned to the plane only after it is filled.
    BuildMaterial();
    QuillonPlane1->SetMaterialSource(QuillonLambertMaterialSource1);
}

void TForm2::BuildMaterial() {
    QuillonLambertMaterialSource1 = CreateComponent<TQuillonLambertMaterialSource>(this);
    TQuillonLambertMaterialSource& m = *QuillonLambertMaterialSource1;
    m.SetName("QuillonLambertMaterialSource1");
    m.SetParent(QuillonPlane1);
    m.SetShadingModel(TQuillonShadingModel::smLambert);
    m.SetShadingIntensity(1.0f);
    m.SetBrightness(1.0f);
    m.SetMeasureTime(false);
    m.SetColor(White);
    m.SetEmissive(Black);
    m.SetAmbient(0xFF808080);
    m.SetSpecular(0xFFBFBFBF);
    m.SetShininess(32.0f);
    m.SetClippingColor(0x00000000);
    m.SetNormalIntensity(1.0f);
    m.SetInverseNormalMapping(false);
    m.SetParallaxLevels(16);
    m.SetMetallicBias(0.25f);
    m.SetRoughnessBias(0.75f);
    m.SetAOBias(1.0f);
    m.SetNearLimit(0.1f);
    m.SetFarLimit(10000.0f);
    m.SetShadows(false);
    m.SetReflections(false);
    m.SetRefractions(false);
    m.SetEnvironment(false);
    m.SetShadowMethod(TQuillonShadowMethod::ShadowMapping);
    // Each shader is given as lines of source: a signature, an empty body line and the closing
    // brace.
    m.SetVertexShader({"void VertexShader(inout TLocals DATA){", "", "}"});
    m.SetSurfaceShader({"void SurfaceShader(inout TLocals DATA){", "", "}"});
    m.SetUseLighting(true);
    m.SetUseTexturing(true);
    m.SetUseTexture0(true);
    m.SetUseSpecular(false);
    m.SetUseVertexColor(false);
    m.SetUseColorClipping(false);

    m.GetBitmaps()->SetDeclareAsArray(false);

    // The floor's planks, carried inside the program.
    TQuillonBitmapPoolEntry* floor = m.FindBitmapEntryByName("Texture0");
    // A missing entry raises an error instead of leaving the floor untextured without notice.
    if (floor == nullptr) throw EInvalidOperation("The Lambert material has no Texture0 entry");
    floor->SetTiling(TPointF{1, 1});
    floor->SetIsDynamic(false);
    floor->SetIgnoreInArray(true);
    floor->SetShaderKind(TContextShaderKind::PixelShader);
    floor->SetPixelFormat(TQuillonTextureKind::Texture2D, TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA,
                          TQuillonTextureDataType::dtUnsignedByte, false);
    floor->SetWrapS(TQuillonTextureWrap::Clamp);
    floor->SetWrapT(TQuillonTextureWrap::Clamp);
    floor->SetWrapR(TQuillonTextureWrap::Clamp);
    floor->SetMinFilter(TTextureFilter::Linear);
    floor->SetMagFilter(TTextureFilter::Linear);
    floor->SetBorderColor(0x00000000);
    TBitmap planks;
    // The planks are decoded from the PNG bytes built into the program, so no file is read at run
    // time.
    planks.LoadFromStream(FloorTexturePNG());
    floor->SetBitmap(&planks);
}

void TForm2::BuildFogPanel() {
    GroupBox1 = new TGroupBox(this);
    GroupBox1->SetName("GroupBox1");
    GroupBox1->SetParent(QuillonViewport1);
    GroupBox1->SetAlign(TAlignLayout::Bottom);
    GroupBox1->SetHeight(200);
    GroupBox1->SetMargins(TBounds{8, 0, 8, 8});
    GroupBox1->SetText("Fog-Settings");
    GroupBox1->SetFontColor(White);

    // Top-aligned controls stack in creation order, and ATop is the gap above each. The left
    // margin of 128 equals the labels' left of 16 plus their width of 112, so the controls start
    // where the labels end.
    auto place = [this](TStyledControl* AControl, const char* AName, float ATop, float ARight) {
        AControl->SetName(AName);
        AControl->SetParent(GroupBox1);
        AControl->SetAlign(TAlignLayout::Top);
        AControl->SetMargins(TBounds{PanelIndent, ATop, ARight, 0});
    };

    CheckBox1 = new TCheckBox(this);
    // Its right margin is 8; the other controls keep 64 on the right, clear of the colour column
    // at x 568.
    place(CheckBox1, "CheckBox1", 32, 8);
    CheckBox1->SetText("Fog enabled");
    CheckBox1->SetFontColor(White);
    CheckBox1->OnChange = [this](TObject* Sender) { CheckBox1Change(Sender); };

    ComboBox1 = new TComboBox(this);
    place(ComboBox1, "ComboBox1", 8, 64);
    ComboBox1->SetItems({"Linear", "Exponential", "Exponential-2"});
    // Item 0 is selected before OnChange is set, so this setting cannot run ApplyFogControls.
    ComboBox1->SetItemIndex(0);
    ComboBox1->SetHeight(32);
    ComboBox1->OnChange = [this](TObject* Sender) { ComboBox1Change(Sender); };

    auto slider = [&](TTrackBar*& ATrackBar, const char* AName, float ATop, TSliderRange ARange, float AValue) {
        ATrackBar = new TTrackBar(this);
        place(ATrackBar, AName, ATop, 64);
        ATrackBar->SetMin(ARange.Min);
        ATrackBar->SetMax(ARange.Max);
        // The handler is assigned only after the slider returns, so this initial value cannot
        // reach ApplyFogControls, which reads controls not yet built.
        ATrackBar->SetValue(AValue);
        ATrackBar->SetOrientation(TOrientation::Horizontal);
    };
    // The initial values 1, 10 and 0.001 lie inside their ranges; LoadFogControls replaces them
    // once the form is created.
    slider(TrackBar1, "TrackBar1", 16, FogStartRange, 1);
    TrackBar1->OnChange = [this](TObject* Sender) { TrackBar1Change(Sender); };
    slider(TrackBar2, "TrackBar2", 8, FogEndRange, 10);
    TrackBar2->OnChange = [this](TObject* Sender) { TrackBar2Change(Sender); };
    slider(TrackBar3, "TrackBar3", 8, FogDensityRange, 0.001f);
    TrackBar3->OnChange = [this](TObject* Sender) { TrackBar3Change(Sender); };

    auto label = [this](TLabel*& ALabel, const char* AName, float AY, const char* AText) {
        ALabel = new TLabel(this);
        ALabel->SetName(AName);
        ALabel->SetParent(GroupBox1);
        ALabel->SetBounds(16, AY, 112, 17);
        ALabel->SetText(AText);
        ALabel->SetFontColor(White);
    };
    label(Label1, "Label1", 100, "Fog Start");
    label(Label2, "Label2", 124, "Fog End");
    label(Label3, "Label3", 148, "Density");

    // The colour chain: hue strip -> shade square -> swatch; the swatch's colour is what the fog receives.
    ColorBox1 = new TColorBox(this);
    ColorBox1->SetName("ColorBox1");
    ColorBox1->SetParent(GroupBox1);
    ColorBox1->SetBounds(568, 32, 49, 17);
    ColorBox1->SetAnchors(akTop | akRight);
    ColorBox1->SetColor(Black);

    ColorPicker1 = new TColorPicker(this);
    ColorPicker1->SetName("ColorPicker1");
    ColorPicker1->SetParent(GroupBox1);
    ColorPicker1->SetBounds(568, 56, 49, 81);
    ColorPicker1->SetAnchors(akTop | akRight);

    ColorQuad1 = new TColorQuad(this);
    ColorQuad1->SetName("ColorQuad1");
    ColorQuad1->SetParent(GroupBox1);
    ColorQuad1->SetBounds(568, 144, 50, 33);
    ColorQuad1->SetAnchors(akTop | akRight);
    ColorQuad1->SetAlpha(1);
    // Only the quad has a change handler here, so a colour change reaches ApplyFogControls through
    // ColorQuad1Change.
    ColorQuad1->SetColorBox(ColorBox1);
    ColorQuad1->OnChange = [this](TObject* Sender) { ColorQuad1Change(Sender); };
    ColorPicker1->SetColorQuad(ColorQuad1);

    FogPlot1 = new TFogPlot(this);
    FogPlot1->SetName("FogPlot1");
    FogPlot1->SetParent(GroupBox1);
    // At 16, 22 with a size of 104 by 74, the plot spans x 16 to 120 and y 22 to 96: left of the
    // 128 indent and above the first label at y 100.
    FogPlot1->SetBounds(16, 22, 104, 74);
    // Needs QuillonCamera1's position, which BuildScene has already set.
    FogPlot1->SetMaxDistance(FarEndOfPlane());
}

void TForm2::FormCreate(TObject*) {
    LoadFogControls();
}

// Each handler ignores its sender and rewrites all fog values, so the handlers differ only in
// which control they belong to.
void TForm2::CheckBox1Change(TObject*) {
    ApplyFogControls();
}
void TForm2::ComboBox1Change(TObject*) {
    ApplyFogControls();
}
void TForm2::TrackBar1Change(TObject*) {
    ApplyFogControls();
}
void TForm2::TrackBar2Change(TObject*) {
    ApplyFogControls();
}
void TForm2::TrackBar3Change(TObject*) {
    ApplyFogControls();
}
void TForm2::ColorQuad1Change(TObject*) {
    ApplyFogControls();
}

void TForm2::Timer1Timer(TObject*) {
    TPosition3D& angle = Dummy1->GetRotationAngle();
    angle.SetY(angle.GetY() + 1);
}

void TForm2::ShowModel(const std::string& AFileName, float ASize) {
    RegisterAssimpModelLoader();
    // Held in a unique_ptr until the form owns it, so the model is deleted if a check below
    // throws.
    std::unique_ptr<TQuillonModel> model(
        TQuillonModelLoader::LoadUndefinedModelFromFile(nullptr, TQuillonLoadOptions::ForPath(AFileName)));
    // Children's boxes placed by their own matrices, in the model's space; Y points down, so the floor is at the
    // box's Bottom.
    const TBoundingBox box = model->GetBoundingBox();
    const float side = std::max({box.Width(), box.Height(), box.Depth()});
    // Rejects zero, negative, infinite and NaN sides; NaN fails the first test.
    if (!(side > 0) || !std::isfinite(side)) throw Exception("the model has no geometry to show");
    // Example: a box 2 by 4 by 1 with ASize 10 gives a side of 4 and a scale of 2.5.
    const float scale = ASize / side;
    const TPoint3D centre = box.CenterPoint();
    model->SetName("Model1");
    model->SetScale({scale, scale, scale});
    // Moves the scaled centre to the origin in X and Z and the box's Bottom to 0, so the model
    // stands on the plane's centre.
    model->SetPosition({-centre.X * scale, -box.Bottom * scale, -centre.Z * scale});
    model->SetHitTest(false);
    InsertComponent(model.get());
    // Released only after InsertComponent, so ownership has passed to the form before the
    // unique_ptr lets go.
    Model1 = model.release();
    Model1->SetParent(QuillonViewport1);
}

void TForm2::LoadFogControls() {
    TQuillonViewport& v = *QuillonViewport1;
    CheckBox1->SetIsChecked(v.GetFog());
    ComboBox1->SetItemIndex(IndexOfFogMode(v.GetFogMode()));
    TrackBar1->SetValue(v.GetFogStart());
    TrackBar2->SetValue(v.GetFogEnd());
    TrackBar3->SetValue(v.GetFogDensity());
    ColorPicker1->SetColor(v.GetFogColor());
    // The panel starts at these distances whatever the viewport held.
    TrackBar1->SetValue(5);
    TrackBar2->SetValue(200);
    // The plot is refreshed from the viewport, not from the sliders just set.
    UpdateFogPlot();
}

void TForm2::ApplyFogControls() {
    TQuillonViewport& v = *QuillonViewport1;
    // The local TEndUpdate closes the bracket in its destructor, so EndUpdate runs even if a
    // setter throws.
    v.BeginUpdate();
    struct TEndUpdate {
        TQuillonViewport& Viewport;
        ~TEndUpdate() { Viewport.EndUpdate(); }
    } endUpdate{v};
    v.SetFog(CheckBox1->GetIsChecked());
    v.SetFogStart(TrackBar1->GetValue());
    v.SetFogEnd(TrackBar2->GetValue());
    v.SetFogDensity(TrackBar3->GetValue());
    v.SetFogMode(FogModeOfIndex(ComboBox1->GetItemIndex()));
    // Each byte of the swatch divided by 255, alpha included.
    v.SetFogColorF(TAlphaColorF::Create(ColorBox1->GetColor()));
    // Called before the bracket closes, with the settings read back from the viewport.
    UpdateFogPlot();
}

void TForm2::UpdateFogPlot() {
    FogPlot1->SetFog(QuillonViewport1->GetFogSettings());
}

float TForm2::FarEndOfPlane() const {
    // The eye circles the pivot; the farthest point of the plane is a corner on the far side of the circle.
    const TPoint3D eye = QuillonCamera1->GetPosition().GetPoint();
    const float halfDiagonal = std::hypot(PlaneSize / 2, PlaneSize / 2);
    // With the eye at (0, -5, -15): 15 + 70.71 = 85.71 horizontally, and hypot(85.71, 5) ≈ 85.86.
    return std::hypot(std::hypot(eye.X, eye.Z) + halfDiagonal, eye.Y);
}
