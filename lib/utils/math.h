// Value wrapping, angle normalisation, clamping and near-zero tests.
#pragma once

// v wrapped into [AMin, AMax); the result is never AMax, even where single precision would round to it.
// An empty range (AMin == AMax) gives AMin; a reversed one follows the same formula without the correction.
float WrapToRange(float AValue, float AMin, float AMax);

// Degrees into [-180, 180]; 180 and -180 stay as they are.
float NormalizeAngle(float AAngle);

// AMin when not AMin <= AValue (NaN included), AMax when above it, else AValue.
float ClampValue(float AValue, float AMin, float AMax);
int ClampValue(int AValue, int AMin, int AMax);

// |AValue| < AEpsilon, or AValue == 0 exactly when AEpsilon is 0.
bool IsNearZero(float AEpsilon, float AValue);
