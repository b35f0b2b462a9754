// ZtComplex: single-precision complex arithmetic with double intermediates
// (both builds).

#include "ZtComplex.h"

#include <cmath>

#include "ZtFloatMath.h"

void ZtComplex::SetPolar(float magnitude, float angle)
{
    // The angle is widened to double so each part's product with the magnitude is formed in double
    // and rounded once.
    re = ZtNarrowToFloat(std::cos(static_cast<double>(angle)) * magnitude);
    im = ZtNarrowToFloat(std::sin(static_cast<double>(angle)) * magnitude);
}

ZtComplex& ZtComplex::operator+=(const ZtComplex& z)
{
    re = ZtNarrowToFloat(static_cast<double>(re) + z.re);
    im = ZtNarrowToFloat(static_cast<double>(im) + z.im);
    return *this;
}

ZtComplex& ZtComplex::operator*=(const ZtComplex& z)
{
    // e and f are rounded before use, so the imaginary part subtracts the same products the real
    // part used. For (1+2i)(3+4i): e=3, f=8, re=-5, and im=7·3-3-8=10.
    const float e = ZtNarrowToFloat(static_cast<double>(re) * z.re);
    const float f = ZtNarrowToFloat(static_cast<double>(im) * z.im);
    const double sumZ = static_cast<double>(z.re) + z.im;
    const double sumThis = static_cast<double>(re) + im;
    re = ZtNarrowToFloat(static_cast<double>(e) - f);
    im = ZtNarrowToFloat(sumZ * sumThis - e - f);
    return *this;
}

ZtComplex& ZtComplex::operator/=(const ZtComplex& z)
{
    const double norm = static_cast<double>(z.re) * z.re + static_cast<double>(z.im) * z.im;
    const float s = ZtNarrowToFloat(ZtQuotient(1.0, norm));
    // Both old parts are kept because re is overwritten before im is computed, and im still needs
    // the original re.
    const double oldRe = re;
    const double oldIm = im;
    re = ZtNarrowToFloat(s * (z.im * oldIm + z.re * oldRe));
    im = ZtNarrowToFloat(s * (z.re * oldIm - z.im * oldRe));
    return *this;
}

void ZtComplex::ScaleByInverseNormSquared()
{
    const double norm = static_cast<double>(re) * re + static_cast<double>(im) * im;
    // For 3+4i the norm is 25 and s is 0.04, giving 0.12+0.16i.
    const float s = ZtNarrowToFloat(ZtQuotient(1.0, norm));
    re = ZtNarrowToFloat(static_cast<double>(re) * s);
    im = ZtNarrowToFloat(static_cast<double>(im) * s);
}
