#include "engine/context/context_types.h"

TQuillonFogSettings TQuillonFogSettings::Create(bool AEnabled, uint8_t AMode, float ADensity, float AStart,
                                                float AEnd) {
    TQuillonFogSettings Result;
    Result.Enabled = AEnabled;
    Result.Mode = AMode;
    Result.Density = ADensity;
    Result.FogStart = AStart;
    Result.FogEnd = AEnd;
    Result.Color = TAlphaColorF{0.0f, 0.0f, 0.0f, 1.0f};
    return Result;
}
