/*
 * Computes how much fog covers a surface at a given distance and plots that share across distances
 * for one set of fog settings. SetFog and SetMaxDistance store their values and repaint. Paint
 * samples FogAmount at evenly spaced distances, draws the curve inside PlotArea, puts a caption
 * band above it and places axis labels below.
 */
#include "app/fog_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "framework/canvas.h"

namespace {

constexpr TAlphaColor Backdrop = 0xA0000000;
constexpr TAlphaColor Frame = 0xFF808080;
constexpr TAlphaColor Curve = 0xFFFFFFFF;
constexpr TAlphaColor Caption = 0xFFC0C0C0;
constexpr float CaptionHeight = 12;

}  // namespace

float FogAmount(const TQuillonFogSettings& AFog, float ADistance) {
    if (!AFog.Enabled) return 0;
    float visible;
    if (AFog.Mode == FOG_MODE_EXP) {
        // Example: density 0.01 at distance 100 leaves exp(-1) ≈ 0.37 visible, so the fog share is
        // 0.63.
        visible = std::exp(-(ADistance * AFog.Density));
    } else if (AFog.Mode == FOG_MODE_EXP2) {
        const float f = ADistance * AFog.Density;
        visible = std::exp(-(f * f));
    } else {
        // An empty or inverted range fogs everything past its start, as a range of 0.01 does.
        const float end = std::max(AFog.FogEnd, AFog.FogStart + 0.01f);
        // With start 5, end 200 and distance 100, visible = 100 / 195 ≈ 0.51. With start 50 and
        // end 10, end becomes 50.01, so anything past 50.01 is fully fogged.
        visible = (end - ADistance) / (end - AFog.FogStart);
    }
    return 1 - std::clamp(visible, 0.0f, 1.0f);
}

TFogPlot::TFogPlot(TComponent* AOwner) : TControl(AOwner) {
    SetHitTest(false);
}

void TFogPlot::SetFog(const TQuillonFogSettings& AValue) {
    FFog = AValue;
    Repaint();
}

void TFogPlot::SetMaxDistance(float AValue) {
    // The comparison is false for NaN, so NaN also becomes 1. The "%.0f" format rounds, so 85.86
    // is labelled 86.
    FMaxDistance = AValue > 0 ? AValue : 1;
    std::snprintf(FMaxDistanceText, sizeof(FMaxDistanceText), "%.0f", FMaxDistance);
    Repaint();
}

TRectF TFogPlot::PlotArea() const {
    return TRectF{0, CaptionHeight, GetWidth(), GetHeight() - CaptionHeight};
}

TFogPlot::TCurve TFogPlot::CurvePoints() const {
    const TRectF area = PlotArea();
    TCurve points;
    for (int i = 0; i <= SampleCount; ++i) {
        const float t = static_cast<float>(i) / SampleCount;
        const float fog = FogAmount(FFog, t * FMaxDistance);
        points[size_t(i)] = TPointF{area.Left + t * area.Width(), area.Bottom - fog * area.Height()};
    }
    return points;
}

void TFogPlot::Paint(TCanvas& ACanvas) {
    const TRectF area = PlotArea();
    ACanvas.FillRect(GetLocalRect(), 1, Backdrop);
    ACanvas.FillText(TRectF{2, 0, GetWidth(), CaptionHeight}, "fog", Caption, TTextAlign::Leading);
    ACanvas.DrawRect(area, 1, Frame);
    const TCurve points = CurvePoints();
    // With fog off FogAmount is 0 throughout, so the dimmer line runs along the bottom of the plot
    // area.
    ACanvas.DrawPolyline(points, FFog.Enabled ? 1.0f : 0.4f, Curve, 1.5f);
    const TRectF axis{2, area.Bottom, GetWidth() - 2, GetHeight()};
    ACanvas.FillText(axis, "0", Caption, TTextAlign::Leading);
    ACanvas.FillText(axis, FMaxDistanceText, Caption, TTextAlign::Trailing);
}
