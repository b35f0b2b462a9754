// ZtComplex: the single-precision complex value of the electrical pickup
// model (both builds).
//
// Every part is stored as a float; the products and sums inside one
// operation are formed in double and rounded once, at the points each
// operation names. Division by 0 + 0i gives IEEE infinities and NaN.

#ifndef ZT_COMPLEX_H
#define ZT_COMPLEX_H

class ZtComplex {
public:
    ZtComplex() : re(0.0f), im(0.0f) {}
    ZtComplex(float real, float imag) : re(real), im(imag) {}

    void Set(float real, float imag)
    {
        re = real;
        im = imag;
    }

    // re := cos(angle) × magnitude, im := sin(angle) × magnitude.
    void SetPolar(float magnitude, float angle);

    ZtComplex& operator+=(const ZtComplex& z);

    // Three real multiplications: e := re·z.re and f := im·z.im (each
    // rounded to float), re := e - f, im := (z.re + z.im)(re + im) - e - f.
    ZtComplex& operator*=(const ZtComplex& z);

    // s := 1 / |z|² (rounded to float), then
    // re := s·(z.im·im + z.re·re), im := s·(z.re·im - z.im·re).
    ZtComplex& operator/=(const ZtComplex& z);

    // The value divided by the square of its magnitude: s := 1 / |this|²
    // (rounded to float), re := re·s, im := im·s. Not the reciprocal.
    void ScaleByInverseNormSquared();

    float re;
    float im;
};

#endif  // ZT_COMPLEX_H
