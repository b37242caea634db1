/*
 * Converts between Euler angles and quaternions through rotation matrices, so the rotation orders,
 * degree ranges and errors are those of EulerToRotationMatrix and RotationMatrixToEuler.
 */
#include "lib/utils/quaternions.h"

#include "lib/utils/matrices.h"

TQuaternion3D EulerToQuaternion(const TPoint3D& AAngles, int ARotationOrder) {
    return TQuaternion3D::Create(TMatrix3D::Create(EulerToRotationMatrix(AAngles, ARotationOrder)));
}

TPoint3D QuaternionToEuler(const TQuaternion3D& AQuaternion, int ARotationOrder) {
    return RotationMatrixToEuler(AQuaternion.ToMatrix3D().ToMatrix(), ARotationOrder);
}

TPoint3D QuaternionToEuler(const TVector3D& AQuaternion, int ARotationOrder) {
    return QuaternionToEuler(TQuaternion3D::Create(AQuaternion), ARotationOrder);
}
