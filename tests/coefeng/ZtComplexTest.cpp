// ZtComplex: the worked examples, where each operation rounds to float, and
// division by zero (host only).

#include <gtest/gtest.h>

#include <cmath>

#include "HCEConstants.h"
#include "ZtComplex.h"

namespace {

void ExpectComplex(const ZtComplex& z, float re, float im)
{
    EXPECT_EQ(z.re, re);
    EXPECT_EQ(z.im, im);
}

TEST(ZtComplexTest, ConstructionAndAssignment)
{
    ExpectComplex(ZtComplex(), 0.0f, 0.0f);
    ExpectComplex(ZtComplex(1.5f, -2.0f), 1.5f, -2.0f);

    ZtComplex z;
    z.Set(3.0f, 4.0f);
    ExpectComplex(z, 3.0f, 4.0f);
    ZtComplex copy;
    copy = z;
    ExpectComplex(copy, 3.0f, 4.0f);

    z += ZtComplex(0.5f, -6.0f);
    ExpectComplex(z, 3.5f, -2.0f);
}

TEST(ZtComplexTest, WorkedExamples)
{
    ZtComplex product(1.0f, 2.0f);
    product *= ZtComplex(3.0f, 4.0f);
    ExpectComplex(product, -5.0f, 10.0f);

    ZtComplex quotient(-5.0f, 10.0f);
    quotient /= ZtComplex(3.0f, 4.0f);
    ExpectComplex(quotient, 1.0f, 2.0f);

    // The value over its squared magnitude, not the reciprocal 0.12 - 0.16i.
    ZtComplex scaled(3.0f, 4.0f);
    scaled.ScaleByInverseNormSquared();
    ExpectComplex(scaled, 0.12f, 0.16f);

    ZtComplex polar;
    polar.SetPolar(2.0f, 0.0f);
    ExpectComplex(polar, 2.0f, 0.0f);
}

TEST(ZtComplexTest, SetPolarPlacesMagnitudeAndAngle)
{
    struct Case {
        float magnitude;
        float angle;
    };
    const Case cases[] = {{1.0f, 0.5f}, {2.0f, 3.1415927f / 2}, {0.25f, -2.0f}, {7.0f, 3.0f}};
    for (const Case& c : cases) {
        ZtComplex z;
        z.SetPolar(c.magnitude, c.angle);
        EXPECT_NEAR(std::hypot(z.re, z.im), c.magnitude, 1e-6 * c.magnitude) << c.angle;
        EXPECT_NEAR(std::atan2(z.im, z.re), c.angle, 1e-6) << c.angle;
    }
}

// Inputs found by search where rounding the documented intermediates (e and
// f of the product, s of the quotient and of the scaling) to float changes
// the result; the expected values follow those rounding points exactly.
TEST(ZtComplexTest, RoundsIntermediatesWhereDocumented)
{
    ZtComplex product(-0x1.0e838ep+3f, 0x1.dd93a4p+1f);
    product *= ZtComplex(0x1.e409cap-1f, 0x1.34571ep-1f);
    ExpectComplex(product, -0x1.47a48cp+3f, -0x1.904bf4p+0f);  // unrounded e, f: im -1.56365871

    ZtComplex quotient(0x1.5f0cfap+1f, -0x1.be6e8ap+2f);
    quotient /= ZtComplex(0x1.086d82p+2f, 0x1.7524d6p+0f);
    ExpectComplex(quotient, 0x1.f0c7e2p-5f, -0x1.b5ae14p+0f);  // unrounded s: ...e4p-5, ...16p+0

    ZtComplex scaled(0x1.daad1ap-4f, -0x1.d37de6p+0f);
    scaled.ScaleByInverseNormSquared();
    ExpectComplex(scaled, 0x1.1b8a2cp-5f, -0x1.173f8ep-1f);  // unrounded s: ...2ap-5, ...8cp-1
}

TEST(ZtComplexTest, ProductAndQuotientAreInverse)
{
    const ZtComplex values[] = {{0.3f, -1.7f}, {-2.5f, 0.125f}, {1e-3f, 4e3f}, {-7.0f, -9.0f}};
    for (const ZtComplex& a : values) {
        for (const ZtComplex& b : values) {
            ZtComplex z = a;
            z *= b;
            z /= b;
            const double scale = std::hypot(a.re, a.im);
            EXPECT_NEAR(z.re, a.re, 1e-6 * scale);
            EXPECT_NEAR(z.im, a.im, 1e-6 * scale);
        }
    }
}

TEST(ZtComplexTest, DivisionByZeroFollowsIeeeRules)
{
    ZtComplex quotient(1.0f, -1.0f);
    quotient /= ZtComplex(0.0f, 0.0f);
    // s = +inf; the parts are inf × 0 sums, hence NaN.
    EXPECT_TRUE(std::isnan(quotient.re));
    EXPECT_TRUE(std::isnan(quotient.im));

    ZtComplex zero;
    zero.ScaleByInverseNormSquared();
    EXPECT_TRUE(std::isnan(zero.re));
    EXPECT_TRUE(std::isnan(zero.im));
}

TEST(ZtComplexTest, OverflowBecomesInfinity)
{
    ZtComplex big(3e38f, 0.0f);
    big *= ZtComplex(10.0f, 0.0f);
    EXPECT_TRUE(std::isinf(big.re));
    EXPECT_GT(big.re, 0.0f);
}

TEST(HCEConstantsTest, PowersOfTenOfThePickupModel)
{
    EXPECT_DOUBLE_EQ(gHCETenPowMinus2, 0.01);
    EXPECT_DOUBLE_EQ(gHCETenPowMinus3, 0.001);
}

}  // namespace
