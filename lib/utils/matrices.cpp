/*
 * Splits a matrix into translation, per-row scale and rotation, converts Euler angles in degrees
 * to and from rotation matrices, and moves bounding boxes through a matrix. Both Euler routines go
 * through OrderOf, which checks the rotation order and returns a permutation of angle indices.
 * EulerToRotationMatrix reads its inputs through that permutation, and RotationMatrixToEuler
 * writes its outputs back through the same one. MatrixRotation relies on MatrixScale, dividing
 * each row's length out before it builds the quaternion.
 */
#include "lib/utils/matrices.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "framework/exceptions.h"
#include "lib/utils/math.h"

namespace {

constexpr float kDegToRad = std::numbers::pi_v<float> / 180.0f;
// Double, because RotationMatrixToEuler works in double and narrows to float only after converting
// to degrees.
constexpr double kRadToDeg = 180.0 / std::numbers::pi;

// Which input angle feeds yaw, pitch and roll for each rotation order.
constexpr std::array<std::array<int, 3>, 6> kOrders = {
    {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}}};

const std::array<int, 3>& OrderOf(int ARotationOrder) {
    // The range check comes before indexing, so kOrders is never read outside its six entries.
    // Order 3 gives {1, 2, 0}: yaw takes the Y angle, pitch takes Z and roll takes X.
    if (ARotationOrder < 0 || ARotationOrder > 5) throw Exception("unknown or spheric rotation is not supported");
    return kOrders[static_cast<size_t>(ARotationOrder)];
}

// W counts as well, so a nonzero fourth column adds to the scale reported for that row.
float RowLength(const TVector3D& R) {
    return std::sqrt(R.X * R.X + R.Y * R.Y + R.Z * R.Z + R.W * R.W);
}

}  // namespace

bool IsZeroMatrix(const TMatrix3D& AMatrix) {
    // A NaN entry fails the test, because fabs(NaN) <= 1E-4 is false.
    return std::all_of(AMatrix.V, AMatrix.V + 16, [](float E) { return std::fabs(E) <= 1E-4f; });
}

TPoint3D MatrixTranslation(const TMatrix3D& AMatrix) {
    return {AMatrix.m41, AMatrix.m42, AMatrix.m43};
}

TPoint3D MatrixScale(const TMatrix3D& AMatrix) {
    return {RowLength(AMatrix.M[0]), RowLength(AMatrix.M[1]), RowLength(AMatrix.M[2])};
}

TQuaternion3D MatrixRotation(const TMatrix3D& AMatrix) {
    // Inverse(CreateScaling(scale)) x M divides row i by scale i; doing that directly keeps a zero axis finite.
    const TPoint3D Scale = MatrixScale(AMatrix);
    TMatrix3D R = AMatrix;
    for (int I = 0; I < 3; ++I) {
        // Multiplies by the reciprocal: row (0, 2, 0, 0) with scale 2 becomes (0, 1, 0, 0). A
        // length of 0 means all four entries are 0, so skipping that row leaves it zero.
        if (Scale[I] != 0.0f) R.M[I] = R.M[I] * (1.0f / Scale[I]);
    }
    return TQuaternion3D::Create(R);
}

TMatrix EulerToRotationMatrix(const TPoint3D& AAngles, int ARotationOrder) {
    const std::array<int, 3>& Order = OrderOf(ARotationOrder);
    float Rad[3];
    // With order 2 ({1, 0, 2}) and angles (10, 20, -30), yaw is 20°, pitch is 10° and roll is 330°
    // (-30 wrapped), all converted to radians.
    for (int I = 0; I < 3; ++I) Rad[I] = WrapToRange(AAngles[Order[static_cast<size_t>(I)]], 0.0f, 360.0f) * kDegToRad;
    return TMatrix3D::CreateRotationYawPitchRoll(Rad[0], Rad[1], Rad[2]).ToMatrix();
}

TPoint3D RotationMatrixToEuler(const TMatrix& T, int ARotationOrder) {
    const std::array<int, 3>& Order = OrderOf(ARotationOrder);
    // m13 comes from a float, and a float converted to double is either exactly ±1 or at least
    // about 6E-8 away from it. The two gimbal branches therefore run only for an exact ±1.
    constexpr double Eps = 1E-40;
    constexpr double HalfPi = std::numbers::pi / 2.0;
    const double m11 = T.m11, m12 = T.m12, m13 = T.m13, m21 = T.m21, m23 = T.m23, m31 = T.m31, m33 = T.m33;
    double X, Y, Z;
    // Pitch is at +90° here, so X and Z turn about the same axis; X is fixed at 0 and the whole
    // turn goes into Z.
    if (std::fabs(-1.0 - m13) < Eps) {
        X = 0;
        Y = HalfPi;
        Z = std::atan2(m21, m31);
    } else if (std::fabs(1.0 - m13) < Eps) {
        X = 0;
        Y = -HalfPi;
        Z = std::atan2(-m21, -m31);
    } else {
        // Rounding can push m13 a hair past +-1; asin would then give NaN angles.
        const double Theta1 = -std::asin(std::clamp(m13, -1.0, 1.0));
        // Both angles have the same sine. Each gives a full solution, and the one with the smaller
        // sum of squared radians is kept.
        const double Theta2 = std::numbers::pi - Theta1;
        auto Solve = [&](double Theta, double& AX, double& AY, double& AZ) {
            const double C = std::cos(Theta);
            AX = Theta;
            // Dividing by C keeps the signs when the cosine is negative, as it is for Theta2, so
            // atan2 picks the right quadrant.
            AY = std::atan2(m23 / C, m33 / C);
            AZ = std::atan2(m12 / C, m11 / C);
            return AX * AX + AY * AY + AZ * AZ;
        };
        double X2, Y2, Z2;
        const double Sum1 = Solve(Theta1, X, Y, Z);
        const double Sum2 = Solve(Theta2, X2, Y2, Z2);
        // On a tie the second solution wins.
        if (Sum2 <= Sum1) {
            X = X2;
            Y = Y2;
            Z = Z2;
        }
    }
    const float Angles[3] = {NormalizeAngle(static_cast<float>(X * kRadToDeg)),
                             NormalizeAngle(static_cast<float>(Y * kRadToDeg)),
                             NormalizeAngle(static_cast<float>(Z * kRadToDeg))};
    TPoint3D Result;
    for (int I = 0; I < 3; ++I) Result[Order[static_cast<size_t>(I)]] = Angles[I];
    return Result;
}

TBoundingBox TransformBoundingBox(const TBoundingBox& ABox, const TMatrix3D& AMatrix) {
    // All eight corners are needed, because a rotation can make any corner an extreme of the
    // result.
    const TPoint3D Corners[8] = {
        TPoint3D{ABox.Left, ABox.Top, ABox.Near} * AMatrix,     TPoint3D{ABox.Left, ABox.Top, ABox.Far} * AMatrix,
        TPoint3D{ABox.Left, ABox.Bottom, ABox.Near} * AMatrix,  TPoint3D{ABox.Left, ABox.Bottom, ABox.Far} * AMatrix,
        TPoint3D{ABox.Right, ABox.Top, ABox.Near} * AMatrix,    TPoint3D{ABox.Right, ABox.Top, ABox.Far} * AMatrix,
        TPoint3D{ABox.Right, ABox.Bottom, ABox.Near} * AMatrix, TPoint3D{ABox.Right, ABox.Bottom, ABox.Far} * AMatrix};
    return TBoundingBox::Create(Corners).Normalize();
}
