// Matrix decomposition, Euler angles and box transformation.
//
// Euler routines take a rotation order 0..5. Order 0 feeds the angles (X, Y, Z) as (yaw, pitch, roll) into the
// yaw-pitch-roll matrix; orders 1..5 permute the angles before that (and back after the inverse), in the order
// XYZ, XZY, YXZ, YZX, ZXY, ZYX. Any other order raises "unknown or spheric rotation is not supported".
#pragma once

#include "framework/types.h"

// Every one of the 16 entries within 1E-4 of zero.
bool IsZeroMatrix(const TMatrix3D& AMatrix);

// Row 4: (m41, m42, m43).
TPoint3D MatrixTranslation(const TMatrix3D& AMatrix);
// Lengths of rows 1..3 taken as four-component vectors.
TPoint3D MatrixScale(const TMatrix3D& AMatrix);
// Rotation left after dividing the scale out of rows 1..3. A zero scale axis leaves its row zero, which still gives
// a finite unit quaternion, though not a meaningful one.
TQuaternion3D MatrixRotation(const TMatrix3D& AMatrix);

// Angles in degrees, each wrapped into [0, 360) first.
TMatrix EulerToRotationMatrix(const TPoint3D& AAngles, int ARotationOrder);
// Angles in degrees, each in [-180, 180]. Not the inverse of EulerToRotationMatrix: (30, 0, 0) comes back as
// (0, 0, -30), because yaw turns about Z while the Z angle is returned in the third component.
TPoint3D RotationMatrixToEuler(const TMatrix& AMatrix, int ARotationOrder);

// Box of the eight transformed corners (translation included), normalised.
TBoundingBox TransformBoundingBox(const TBoundingBox& ABox, const TMatrix3D& AMatrix);
