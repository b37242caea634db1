/*
 * Fills in the fog and blend records declared in context_types.h: fog from the caller's switch,
 * mode, density and range, and two fixed blend settings.
 */
#include "engine/context/context_types.h"

TQuillonFogSettings TQuillonFogSettings::Create(bool AEnabled, uint8_t AMode, float ADensity, float AStart,
                                                float AEnd) {
    TQuillonFogSettings Result;
    Result.Enabled = AEnabled;
    Result.Mode = AMode;
    Result.Density = ADensity;
    Result.FogStart = AStart;
    Result.FogEnd = AEnd;
    // The colour is always opaque black, whatever the arguments; the sky and height fog fields
    // keep their defaults, all off.
    Result.Color = TAlphaColorF{0.0f, 0.0f, 0.0f, 1.0f};
    return Result;
}

TBlendSetting TBlendSetting::DefaultBlending() {
    TBlendSetting Result;
    Result.Enabled = true;
    Result.ColorSource = TBlendFactor::bfOne;
    Result.ColorDest = TBlendFactor::bfOneMinusSrcAlpha;
    Result.AlphaSource = TBlendFactor::bfOne;
    Result.AlphaDest = TBlendFactor::bfOneMinusSrcAlpha;
    return Result;
}

TBlendSetting TBlendSetting::ResetSetting(bool AEnabled) {
    TBlendSetting Result;
    Result.Enabled = AEnabled;
    Result.ColorSource = TBlendFactor::bfOne;
    // ResetSetting differs from DefaultBlending only here (one-minus-source-colour) and in taking
    // Enabled from the caller.
    Result.ColorDest = TBlendFactor::bfOneMinusSrcColor;
    Result.AlphaSource = TBlendFactor::bfOne;
    Result.AlphaDest = TBlendFactor::bfOneMinusSrcAlpha;
    return Result;
}
