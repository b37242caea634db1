// Component-wise closeness checks for the math value types.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "framework/types.h"

// Lets gtest and the messages below print a point as (X, Y, Z); the vector printer adds W as a
// fourth component.
inline std::ostream& operator<<(std::ostream& S, const TPoint3D& P) {
    return S << "(" << P.X << ", " << P.Y << ", " << P.Z << ")";
}
inline std::ostream& operator<<(std::ostream& S, const TVector3D& V) {
    return S << "(" << V.X << ", " << V.Y << ", " << V.Z << ", " << V.W << ")";
}

// Compares components 0 to ACount - 1 through T's operator[] and reports only the first one that
// is off. The check is negated rather than written as greater-than so that a NaN difference fails
// as well, since every comparison with NaN is false.
template <typename T>
::testing::AssertionResult ComponentsNear(const T& AActual, const T& AExpected, int ACount, float ATolerance) {
    for (int I = 0; I < ACount; ++I) {
        if (!(std::fabs(AActual[I] - AExpected[I]) <= ATolerance)) {
            std::ostringstream S;
            S << AActual << " is not within " << ATolerance << " of " << AExpected << " (component " << I << ")";
            return ::testing::AssertionFailure() << S.str();
        }
    }
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult PointNear(const TPoint3D& A, const TPoint3D& E, float Tol = 1E-5f) {
    return ComponentsNear(A, E, 3, Tol);
}
inline ::testing::AssertionResult VectorNear(const TVector3D& A, const TVector3D& E, float Tol = 1E-5f) {
    return ComponentsNear(A, E, 4, Tol);
}
inline ::testing::AssertionResult MatrixNear(const TMatrix3D& A, const TMatrix3D& E, float Tol = 1E-5f) {
    for (int I = 0; I < 16; ++I) {
        if (!(std::fabs(A.V[I] - E.V[I]) <= Tol)) {
            return ::testing::AssertionFailure()
                   << "entry m" << (I / 4 + 1) << (I % 4 + 1) << " is " << A.V[I] << ", expected " << E.V[I];
        }
    }
    return ::testing::AssertionSuccess();
}
