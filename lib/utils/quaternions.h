// Conversions between Euler angles (degrees) and quaternions; see matrices.h for the rotation orders.
#pragma once

#include "framework/types.h"

TQuaternion3D EulerToQuaternion(const TPoint3D& AAngles, int ARotationOrder);
TPoint3D QuaternionToEuler(const TQuaternion3D& AQuaternion, int ARotationOrder);
// The same four floats as (x, y, z, w).
TPoint3D QuaternionToEuler(const TVector3D& AQuaternion, int ARotationOrder);
