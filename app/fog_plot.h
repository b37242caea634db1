// A small plot of the fog against distance for the panel's current settings, so that the effect of start, end and
// density is visible before it is looked for in the picture.
#pragma once

#include <array>

#include "engine/context/context_types.h"
#include "framework/control.h"

// Share of the fog colour in a surface seen at ADistance: 0 for no fog, 1 for fog only. The same formulas as the
// fragment program's fog, with its guard against a linear range that is empty or inverted.
float FogAmount(const TQuillonFogSettings& AFog, float ADistance);

class TFogPlot : public TControl {
public:
    explicit TFogPlot(TComponent* AOwner);

    const TQuillonFogSettings& GetFog() const { return FFog; }
    void SetFog(const TQuillonFogSettings& AValue);
    // Distance at the right edge of the plot; values of 0 or less (and NaN) are refused as 1.
    float GetMaxDistance() const { return FMaxDistance; }
    void SetMaxDistance(float AValue);

    // The curve in local coordinates: fog 0 at the bottom of the plot area, 1 at its top.
    static constexpr int SampleCount = 64;
    using TCurve = std::array<TPointF, SampleCount + 1>;
    TCurve CurvePoints() const;
    TRectF PlotArea() const;

    void Paint(TCanvas& ACanvas) override;

private:
    TQuillonFogSettings FFog;
    float FMaxDistance = 100;
    // The axis label of FMaxDistance, formatted when it changes rather than every paint.
    char FMaxDistanceText[16] = "100";
};
