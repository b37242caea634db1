// Standard controls: retained values with change events; the host's canvas draws them.
#pragma once

#include <string>
#include <vector>

#include "framework/control.h"

// Hue, saturation and lightness, each in 0..1 (hue 0 and 1 are both red).
struct THSL {
    float H = 0;
    float S = 0;
    float L = 0;
};
// The alpha byte is ignored.
THSL RGBtoHSL(TAlphaColor AColor);
// An opaque colour; inputs are clamped to 0..1 (hue wraps).
TAlphaColor HSLtoRGB(float AHue, float ASat, float ALum);

struct TTextSettings {
    TAlphaColor FontColor = 0xFF000000;
    float FontSize = 12;
};

// Base of the standard controls: Paint hands the control to the canvas's PaintStyledControl.
class TStyledControl : public TControl {
public:
    explicit TStyledControl(TComponent* AOwner);
    void Paint(TCanvas& ACanvas) override;
};

// A styled control that shows a text.
class TTextControl : public TStyledControl {
public:
    explicit TTextControl(TComponent* AOwner);
    const std::string& GetText() const { return FText; }
    void SetText(const std::string& AValue);
    const TTextSettings& GetTextSettings() const { return FTextSettings; }
    void SetTextSettings(const TTextSettings& AValue);
    TAlphaColor GetFontColor() const { return FTextSettings.FontColor; }
    void SetFontColor(TAlphaColor AValue);

private:
    std::string FText;
    TTextSettings FTextSettings;
};

class TLabel : public TTextControl {
public:
    explicit TLabel(TComponent* AOwner);
};

class TGroupBox : public TTextControl {
public:
    explicit TGroupBox(TComponent* AOwner);
};

// Change events of every standard control fire only on a real change and never while the control is loading.
class TCheckBox : public TTextControl {
public:
    explicit TCheckBox(TComponent* AOwner);
    bool GetIsChecked() const { return FIsChecked; }
    void SetIsChecked(bool AValue);
    TNotifyEvent OnChange;

private:
    bool FIsChecked = false;
};

class TComboBox : public TStyledControl {
public:
    explicit TComboBox(TComponent* AOwner);
    const std::vector<std::string>& GetItems() const { return FItems; }
    // Replacing the items keeps the index when it is still valid, else it becomes -1.
    void SetItems(const std::vector<std::string>& AItems);
    void AddItem(const std::string& AItem);
    int GetCount() const { return static_cast<int>(FItems.size()); }
    // -1 means no selection; any index outside the items becomes -1 (while loading: when loading ends).
    int GetItemIndex() const { return FItemIndex; }
    void SetItemIndex(int AValue);
    // The selected item's text, empty without a selection.
    std::string GetSelectedText() const;
    TNotifyEvent OnChange;

protected:
    void Loaded() override;

private:
    void ChangeIndex(int AValue);

    std::vector<std::string> FItems;
    int FItemIndex = -1;
};

enum class TOrientation { Horizontal, Vertical };

// A slider over Min..Max. Value is kept inside the range (a value that is not a number becomes Min); while loading
// it is stored as given and clamped when loading ends, so stored properties may come in any order.
class TTrackBar : public TStyledControl {
public:
    explicit TTrackBar(TComponent* AOwner);
    float GetMin() const { return FMin; }
    float GetMax() const { return FMax; }
    float GetValue() const { return FValue; }
    // Raising Min above Max raises Max too; lowering Max below Min lowers Min.
    void SetMin(float AValue);
    void SetMax(float AValue);
    void SetValue(float AValue);
    // Step of the slider's ticks and keys; 0 = continuous. Values set in code are not snapped.
    float GetFrequency() const { return FFrequency; }
    void SetFrequency(float AValue);  // negative values become 0
    TOrientation GetOrientation() const { return FOrientation; }
    void SetOrientation(TOrientation AValue);
    TNotifyEvent OnChange;

protected:
    void Loaded() override;

private:
    void ChangeValue(float AValue);

    float FMin = 0;
    float FMax = 10;
    float FValue = 0;
    float FFrequency = 0;
    TOrientation FOrientation = TOrientation::Horizontal;
};

// The colour swatch.
class TColorBox : public TStyledControl {
public:
    explicit TColorBox(TComponent* AOwner);
    TAlphaColor GetColor() const { return FColor; }
    void SetColor(TAlphaColor AValue);

private:
    TAlphaColor FColor = 0xFF000000;
};

// The saturation/lightness square of one hue. Each change sets the linked box's colour to HSL(Hue, Sat, Lum) with the
// alpha byte round(Alpha * 255), then raises OnChange. All values are clamped to 0..1.
class TColorQuad : public TStyledControl {
public:
    explicit TColorQuad(TComponent* AOwner);
    ~TColorQuad() override;
    float GetHue() const { return FHue; }
    float GetSat() const { return FSat; }
    float GetLum() const { return FLum; }
    float GetAlpha() const { return FAlpha; }
    void SetHue(float AValue);
    void SetSat(float AValue);
    void SetLum(float AValue);
    void SetAlpha(float AValue);
    // All four at once: one box update and at most one OnChange.
    void SetHSLA(float AHue, float ASat, float ALum, float AAlpha);
    // The colour the quad stands for (what the box receives).
    TAlphaColor GetColor() const;
    TColorBox* GetColorBox() const { return FColorBox; }
    // Not owned; cleared when the box is destroyed. Linking pushes the colour into the box (not while loading).
    void SetColorBox(TColorBox* AValue);
    TNotifyEvent OnChange;

protected:
    void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
    void Changed();

    float FHue = 0;
    float FSat = 0.5f;
    float FLum = 0.5f;
    float FAlpha = 1;
    TColorBox* FColorBox = nullptr;
};

// The hue strip. Setting Color takes its hue and hands the whole colour (hue, saturation, lightness and alpha) to the
// linked quad; moving along the strip (SetHue) changes only the quad's hue.
class TColorPicker : public TStyledControl {
public:
    explicit TColorPicker(TComponent* AOwner);
    ~TColorPicker() override;
    TAlphaColor GetColor() const { return FColor; }
    void SetColor(TAlphaColor AValue);
    float GetHue() const { return FHue; }
    void SetHue(float AValue);  // clamped to 0..1; the colour becomes the pure opaque hue
    TColorQuad* GetColorQuad() const { return FColorQuad; }
    // Not owned; cleared when the quad is destroyed.
    void SetColorQuad(TColorQuad* AValue);

protected:
    void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
    TAlphaColor FColor = 0xFFFF0000;
    float FHue = 0;
    TColorQuad* FColorQuad = nullptr;
};
