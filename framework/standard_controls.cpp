/*
 * Implements the standard controls and the HSL conversions behind the colour controls. Each setter
 * checks or clamps its value, repaints, and fires OnChange only on a real change outside loading.
 * While loading, item indexes and slider values are stored as given and corrected quietly in
 * Loaded. The colour controls form a chain: the picker pushes the hue, or a whole colour, into its
 * quad, and each quad change pushes the resulting colour into its box, with links cleared by free
 * notification.
 */
#include "framework/standard_controls.h"

#include <algorithm>
#include <cmath>

#include "framework/canvas.h"

namespace {

float ClampUnit(float AValue) {
    // The negated comparison also sends NaN to 0.
    if (!(AValue >= 0)) return 0;  // also NaN
    return AValue > 1 ? 1 : AValue;
}

uint32_t ToByte(float AValue) {
    // 0.5 gives 127.5, which rounds to 128; the result always fits in one byte.
    return static_cast<uint32_t>(std::lround(ClampUnit(AValue) * 255.0f));
}

float HueToChannel(float P, float Q, float T) {
    // Hues arrive as h ± 1/3 with h in 0..1, so a single wrap brings T back into 0..1.
    if (T < 0) T += 1;
    if (T > 1) T -= 1;
    if (T < 1.0f / 6) return P + (Q - P) * 6 * T;
    if (T < 0.5f) return Q;
    if (T < 2.0f / 3) return P + (Q - P) * (2.0f / 3 - T) * 6;
    return P;
}

}  // namespace

THSL RGBtoHSL(TAlphaColor AColor) {
    const float r = ((AColor >> 16) & 0xFF) / 255.0f;
    const float g = ((AColor >> 8) & 0xFF) / 255.0f;
    const float b = (AColor & 0xFF) / 255.0f;
    const float high = std::max({r, g, b});
    const float low = std::min({r, g, b});
    THSL result;
    result.L = (high + low) / 2;
    // Greys return hue and saturation 0 with only the lightness set.
    if (high == low) return result;
    const float d = high - low;
    result.S = result.L > 0.5f ? d / (2 - high - low) : d / (high + low);
    // Adding 6 keeps the hue non-negative: magenta (r = b = 1, g = 0) gives -1 + 6 = 5, then 5/6 ≈
    // 0.833.
    if (high == r)
        result.H = (g - b) / d + (g < b ? 6 : 0);
    else if (high == g)
        result.H = (b - r) / d + 2;
    else
        result.H = (r - g) / d + 4;
    result.H /= 6;
    return result;
}

TAlphaColor HSLtoRGB(float AHue, float ASat, float ALum) {
    // The hue wraps rather than clamps: 1.25 becomes 0.25 and -0.25 becomes 0.75; a non-finite hue
    // becomes 0.
    float h = std::isfinite(AHue) ? AHue - std::floor(AHue) : 0;
    const float s = ClampUnit(ASat);
    const float l = ClampUnit(ALum);
    float r = l, g = l, b = l;
    if (s > 0) {
        // With h = 0, s = 1, l = 0.5: q = 1 and p = 0, giving r = 1 and g = b = 0, that is
        // 0xFFFF0000.
        const float q = l < 0.5f ? l * (1 + s) : l + s - l * s;
        const float p = 2 * l - q;
        r = HueToChannel(p, q, h + 1.0f / 3);
        g = HueToChannel(p, q, h);
        b = HueToChannel(p, q, h - 1.0f / 3);
    }
    return 0xFF000000u | (ToByte(r) << 16) | (ToByte(g) << 8) | ToByte(b);
}

// --- TStyledControl, text controls ---

TStyledControl::TStyledControl(TComponent* AOwner) : TControl(AOwner) {}

void TStyledControl::Paint(TCanvas& ACanvas) {
    ACanvas.PaintStyledControl(*this);
}

TTextControl::TTextControl(TComponent* AOwner) : TStyledControl(AOwner) {}

void TTextControl::SetText(const std::string& AValue) {
    if (AValue == FText) return;
    FText = AValue;
    Repaint();
}

void TTextControl::SetTextSettings(const TTextSettings& AValue) {
    FTextSettings = AValue;
    // Zero, negative, NaN and infinite sizes fall back to 12.
    if (!(FTextSettings.FontSize > 0) || !std::isfinite(FTextSettings.FontSize)) FTextSettings.FontSize = 12;
    Repaint();
}

void TTextControl::SetFontColor(TAlphaColor AValue) {
    if (AValue == FTextSettings.FontColor) return;
    FTextSettings.FontColor = AValue;
    Repaint();
}

TLabel::TLabel(TComponent* AOwner) : TTextControl(AOwner) {
    SetSize(120, 17);
    SetHitTest(false);
}

TGroupBox::TGroupBox(TComponent* AOwner) : TTextControl(AOwner) {
    SetSize(120, 100);
}

TCheckBox::TCheckBox(TComponent* AOwner) : TTextControl(AOwner) {
    SetSize(120, 19);
}

void TCheckBox::SetIsChecked(bool AValue) {
    if (AValue == FIsChecked) return;
    FIsChecked = AValue;
    Repaint();
    if (!IsLoading() && OnChange) OnChange(this);
}

// --- TComboBox ---

TComboBox::TComboBox(TComponent* AOwner) : TStyledControl(AOwner) {
    SetSize(100, 22);
}

void TComboBox::SetItems(const std::vector<std::string>& AItems) {
    FItems = AItems;
    Repaint();
    // An index still in range is kept even though it may now point at a different text.
    if (!IsLoading() && FItemIndex >= GetCount()) ChangeIndex(-1);
}

void TComboBox::AddItem(const std::string& AItem) {
    FItems.push_back(AItem);
    // Appending never moves or invalidates the selection, so no index check is needed.
    Repaint();
}

void TComboBox::SetItemIndex(int AValue) {
    // Stored properties may set the index before the items: it is checked when loading ends.
    if (IsLoading()) {
        FItemIndex = AValue;
        return;
    }
    ChangeIndex(AValue);
}

void TComboBox::ChangeIndex(int AValue) {
    // -5 or an index past the last item both become -1, and selecting the current index again
    // fires nothing.
    if (AValue < 0 || AValue >= GetCount()) AValue = -1;
    if (AValue == FItemIndex) return;
    FItemIndex = AValue;
    Repaint();
    if (!IsLoading() && OnChange) OnChange(this);
}

std::string TComboBox::GetSelectedText() const {
    return FItemIndex >= 0 && FItemIndex < GetCount() ? FItems[static_cast<size_t>(FItemIndex)] : std::string();
}

void TComboBox::Loaded() {
    TStyledControl::Loaded();
    // Corrected quietly: the value read from storage is not a user change, so OnChange stays
    // silent.
    if (FItemIndex < -1 || FItemIndex >= GetCount()) FItemIndex = -1;
}

// --- TTrackBar ---

TTrackBar::TTrackBar(TComponent* AOwner) : TStyledControl(AOwner) {
    SetSize(100, 20);
}

void TTrackBar::SetMin(float AValue) {
    if (std::isnan(AValue) || AValue == FMin) return;
    FMin = AValue;
    // SetMin(20) with Max 10 raises Max to 20; the value is then clamped again, which may raise
    // OnChange.
    if (FMax < FMin) FMax = FMin;
    Repaint();
    if (!IsLoading()) ChangeValue(FValue);
}

void TTrackBar::SetMax(float AValue) {
    if (std::isnan(AValue) || AValue == FMax) return;
    FMax = AValue;
    if (FMin > FMax) FMin = FMax;
    Repaint();
    if (!IsLoading()) ChangeValue(FValue);
}

void TTrackBar::SetValue(float AValue) {
    if (IsLoading()) {
        FValue = AValue;
        return;
    }
    ChangeValue(AValue);
}

void TTrackBar::ChangeValue(float AValue) {
    // With Min 0 and Max 10, 12 becomes 10 and NaN becomes 0.
    if (!(AValue >= FMin))  // also NaN
        AValue = FMin;
    else if (AValue > FMax)
        AValue = FMax;
    if (AValue == FValue) return;
    FValue = AValue;
    Repaint();
    if (!IsLoading() && OnChange) OnChange(this);
}

void TTrackBar::SetFrequency(float AValue) {
    // NaN and infinity become 0 as well.
    FFrequency = AValue > 0 && std::isfinite(AValue) ? AValue : 0;
    Repaint();
}

void TTrackBar::SetOrientation(TOrientation AValue) {
    if (AValue == FOrientation) return;
    FOrientation = AValue;
    Repaint();
}

void TTrackBar::Loaded() {
    TStyledControl::Loaded();
    // Clamped quietly: the stored value is not a change.
    if (!(FValue >= FMin))
        FValue = FMin;
    else if (FValue > FMax)
        FValue = FMax;
}

// --- Colour controls ---

TColorBox::TColorBox(TComponent* AOwner) : TStyledControl(AOwner) {
    SetSize(50, 50);
}

void TColorBox::SetColor(TAlphaColor AValue) {
    if (AValue == FColor) return;
    FColor = AValue;
    Repaint();
}

TColorQuad::TColorQuad(TComponent* AOwner) : TStyledControl(AOwner) {
    SetSize(100, 100);
}

TColorQuad::~TColorQuad() = default;

void TColorQuad::SetHue(float AValue) {
    SetHSLA(AValue, FSat, FLum, FAlpha);
}
void TColorQuad::SetSat(float AValue) {
    SetHSLA(FHue, AValue, FLum, FAlpha);
}
void TColorQuad::SetLum(float AValue) {
    SetHSLA(FHue, FSat, AValue, FAlpha);
}
void TColorQuad::SetAlpha(float AValue) {
    SetHSLA(FHue, FSat, FLum, AValue);
}

void TColorQuad::SetHSLA(float AHue, float ASat, float ALum, float AAlpha) {
    // Unlike HSLtoRGB, the hue is clamped, not wrapped: 1.2 becomes 1. The comparison comes after
    // clamping, so a value that clamps to the current one causes no update.
    AHue = ClampUnit(AHue);
    ASat = ClampUnit(ASat);
    ALum = ClampUnit(ALum);
    AAlpha = ClampUnit(AAlpha);
    if (AHue == FHue && ASat == FSat && ALum == FLum && AAlpha == FAlpha) return;
    FHue = AHue;
    FSat = ASat;
    FLum = ALum;
    FAlpha = AAlpha;
    Changed();
}

TAlphaColor TColorQuad::GetColor() const {
    // The opaque alpha byte from HSLtoRGB is replaced by the quad's own: Alpha 0.5 gives the byte
    // 128.
    return (HSLtoRGB(FHue, FSat, FLum) & 0x00FFFFFFu) | (ToByte(FAlpha) << 24);
}

void TColorQuad::Changed() {
    Repaint();
    // Repaints even while loading, but neither the box nor OnChange is touched until loading has
    // ended.
    if (IsLoading()) return;
    if (FColorBox != nullptr) FColorBox->SetColor(GetColor());
    if (OnChange) OnChange(this);
}

void TColorQuad::SetColorBox(TColorBox* AValue) {
    if (AValue == FColorBox) return;
    if (FColorBox != nullptr) FColorBox->RemoveFreeNotification(this);
    FColorBox = AValue;
    if (FColorBox == nullptr) return;
    FColorBox->FreeNotification(this);
    if (!IsLoading()) FColorBox->SetColor(GetColor());
}

void TColorQuad::Notification(TComponent* AComponent, TOperation AOperation) {
    if (AOperation == opRemove && AComponent == FColorBox) FColorBox = nullptr;
    TStyledControl::Notification(AComponent, AOperation);
}

TColorPicker::TColorPicker(TComponent* AOwner) : TStyledControl(AOwner) {
    SetSize(40, 100);
}

TColorPicker::~TColorPicker() = default;

void TColorPicker::SetColor(TAlphaColor AValue) {
    // No early return on an equal colour: the quad may have moved away from it since.
    const THSL hsl = RGBtoHSL(AValue);
    FColor = AValue;
    FHue = hsl.H;
    Repaint();
    // The alpha byte is scaled to 0..1: 0x80 gives about 0.502.
    if (FColorQuad != nullptr) FColorQuad->SetHSLA(hsl.H, hsl.S, hsl.L, (AValue >> 24) / 255.0f);
}

void TColorPicker::SetHue(float AValue) {
    AValue = ClampUnit(AValue);
    FHue = AValue;
    // The strip's own colour becomes the fully saturated mid-lightness hue; the quad keeps its
    // saturation, lightness and alpha.
    FColor = HSLtoRGB(AValue, 1, 0.5f);
    Repaint();
    if (FColorQuad != nullptr) FColorQuad->SetHue(AValue);
}

void TColorPicker::SetColorQuad(TColorQuad* AValue) {
    if (AValue == FColorQuad) return;
    if (FColorQuad != nullptr) FColorQuad->RemoveFreeNotification(this);
    FColorQuad = AValue;
    if (FColorQuad != nullptr) FColorQuad->FreeNotification(this);
}

void TColorPicker::Notification(TComponent* AComponent, TOperation AOperation) {
    if (AOperation == opRemove && AComponent == FColorQuad) FColorQuad = nullptr;
    TStyledControl::Notification(AComponent, AOperation);
}
