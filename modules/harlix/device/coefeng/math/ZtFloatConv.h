// Float-to-integer conversions of the coefficient engine (user mode, inside
// the editor's JVM). Every real-to-integer conversion in the engine goes
// through these helpers so that no value, however large or invalid, reaches
// a C++ cast whose result is undefined.
#ifndef ZT_FLOATCONV_H
#define ZT_FLOATCONV_H

#include <cmath>
#include <cstdint>

namespace ztconv {

// Truncates toward zero. NaN gives 0; values beyond the int32 range
// (infinities included) saturate at INT32_MIN / INT32_MAX.
inline int32_t TruncToInt32(double x)
{
    if (std::isnan(x))
        return 0;
    if (x >= 2147483647.0)
        return INT32_MAX;
    if (x <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(x);  // in range: truncates toward zero
}

inline int32_t TruncToInt32(float x)
{
    return TruncToInt32(static_cast<double>(x));
}

// Truncates toward zero into 0..UINT32_MAX. NaN and negative values give 0;
// values beyond the range saturate at UINT32_MAX.
inline uint32_t TruncToUInt32(double x)
{
    if (std::isnan(x) || x <= 0.0)
        return 0;
    if (x >= 4294967295.0)
        return UINT32_MAX;
    return static_cast<uint32_t>(x);
}

inline uint32_t TruncToUInt32(float x)
{
    return TruncToUInt32(static_cast<double>(x));
}

}  // namespace ztconv

#endif
