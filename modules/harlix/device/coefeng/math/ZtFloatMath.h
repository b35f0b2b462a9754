// IEEE single- and double-precision helpers of the coefficient engine (both
// builds).
//
// Precision rule of the whole engine: parameters and coefficients are
// floats, and every expression is evaluated in double and rounded to float
// once, where its result is stored (a parameter, a coefficient, a float
// handed to a setter or returned as one). No float operation rounds between
// two steps of an expression. Values are rounded earlier only at the points
// the design names, each marked where it is done: the two logarithms and
// their weighted sum in the geometric blend, each quotient of the pickup
// position normalisation, each difference of the built-in sweep match.
// The build keeps a*b+c unfused (-ffp-contract=off) and the i686 build uses
// SSE2 arithmetic, so float and double round the same on every build.
//
// C++ leaves two corners of that arithmetic undefined which IEEE 754
// defines: a division by zero, and narrowing a finite double that lies
// beyond the float range. These helpers give the IEEE results without
// relying on either.

#ifndef ZT_FLOATMATH_H
#define ZT_FLOATMATH_H

#include <cfloat>
#include <cmath>
#include <limits>

// a / b with IEEE results for a zero divisor: ±infinity for a non-zero
// dividend (sign of a times sign of b), NaN for 0 / 0 and NaN / 0.
inline double ZtQuotient(double a, double b)
{
    if (b != 0.0 || std::isnan(b)) {
        return a / b;
    }
    if (a == 0.0 || std::isnan(a)) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    const bool negative = std::signbit(a) != std::signbit(b);
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
}

// Rounds to the nearest float as IEEE narrowing does: values from the
// half-way point above FLT_MAX on become infinity, NaN stays NaN. The one
// rounding of an expression under the rule above.
inline float ZtNarrowToFloat(double x)
{
    if (std::isnan(x)) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    const double magnitude = std::fabs(x);
    if (magnitude <= static_cast<double>(FLT_MAX)) {
        return static_cast<float>(x);
    }
    // Half-way between FLT_MAX and 2^128: below it rounds down to FLT_MAX,
    // from it on (ties go to the even 2^128) to infinity.
    const double halfway = std::ldexp(2.0 - std::ldexp(1.0, -24), 127);
    const float big = magnitude < halfway ? FLT_MAX : std::numeric_limits<float>::infinity();
    return std::signbit(x) ? -big : big;
}

// Rounds to float for a value that must reach the image as a number: NaN
// gives 0 and values beyond the float range saturate at ±FLT_MAX.
inline float ZtFiniteFloat(double x)
{
    if (std::isnan(x)) {
        return 0.0f;
    }
    if (x > static_cast<double>(FLT_MAX)) {
        return FLT_MAX;
    }
    if (x < -static_cast<double>(FLT_MAX)) {
        return -FLT_MAX;
    }
    return static_cast<float>(x);
}

#endif  // ZT_FLOATMATH_H
