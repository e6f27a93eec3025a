// The Bernoulli weight against its closed form, its series, its identities
// and its limits.

#include "model/bernoulliweight.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// B(w) = w / (e^w - 1) in long double, for the points where the closed form
// has no cancellation to speak of.
long double closedForm(long double w) { return w / std::expm1(w); }

TEST(BernoulliWeight, AgreesWithTheClosedFormAndTheSeries) {
  // Series side: the series to w^8 against the closed form in long double,
  // whose cancellation near 0 costs log10(1/|w|) of its 19 digits.
  for (const double w : {-9.9e-3, -1e-3, -1e-6, 1e-9, 1e-4, 5e-3, 9.9e-3}) {
    const long double expected = closedForm(w);
    EXPECT_NEAR(BernoulliWeight::value(w), static_cast<double>(expected), 4e-16) << w;
  }
  EXPECT_EQ(BernoulliWeight::value(0.0), 1.0);
  // Closed-form side, up to the overflow of e^w: two roundings.
  for (const double w : {-700.0, -30.0, -1.0, -0.02, 0.02, 0.5, 3.0, 40.0, 700.0}) {
    const long double expected = closedForm(w);
    EXPECT_NEAR(BernoulliWeight::value(w), static_cast<double>(expected),
                4.5e-16 * static_cast<double>(expected))
        << w;
  }
}

TEST(BernoulliWeight, DifferenceOfTheTwoFaceWeightsIsThePecletNumber) {
  // B(-w) - B(w) = w exactly; in floating point to the rounding of the
  // larger weight.
  for (const double w : {-50.0, -3.0, -0.05, -1e-3, 0.0, 2e-7, 0.01, 0.7, 12.0, 300.0}) {
    const double larger = std::fmax(BernoulliWeight::value(w), BernoulliWeight::value(-w));
    EXPECT_NEAR(BernoulliWeight::value(-w) - BernoulliWeight::value(w), w, 4e-16 * larger) << w;
  }
}

TEST(BernoulliWeight, LimitsAreCentralDifferencingAndUpwinding) {
  // w -> 0: both weights 1 (central differencing of the drift).
  EXPECT_EQ(BernoulliWeight::value(1e-300), 1.0);
  // |w| -> infinity: the downwind weight vanishes, the upwind one is |w|.
  EXPECT_EQ(BernoulliWeight::value(1000.0), 0.0);
  EXPECT_EQ(BernoulliWeight::value(-1000.0), 1000.0);
  EXPECT_DOUBLE_EQ(BernoulliWeight::value(-40.0), 40.0);
  // Positive everywhere, decreasing.
  double previous = std::numeric_limits<double>::infinity();
  for (double w = -20.0; w <= 20.0; w += 0.37) {
    const double b = BernoulliWeight::value(w);
    EXPECT_GT(b, 0.0) << w;
    EXPECT_LT(b, previous) << w;
    previous = b;
  }
}

TEST(BernoulliWeight, DerivativeAgreesWithCentralDifferences) {
  // Fourth-order central differences of the value, step 1e-3 (w = 0 and
  // both sides of the series limits included).
  for (const double w :
       {-25.0, -2.0, -0.1, -0.099, -1e-3, 0.0, 0.01, 0.099, 0.1, 0.101, 1.5, 30.0}) {
    const double s = 1e-3;
    const auto B = BernoulliWeight::value;
    const double fd = (B(w - 2 * s) - 8 * B(w - s) + 8 * B(w + s) - B(w + 2 * s)) / (12 * s);
    EXPECT_NEAR(BernoulliWeight::derivative(w), fd, 1e-11) << w;
  }
  EXPECT_EQ(BernoulliWeight::derivative(0.0), -0.5);
  // Upwinding: B(w) = -w + B(-w) has slope -1 for large negative w, 0 for
  // large positive w.
  EXPECT_DOUBLE_EQ(BernoulliWeight::derivative(-60.0), -1.0);
  EXPECT_NEAR(BernoulliWeight::derivative(60.0), 0.0, 1e-24);
}

// Both weights of a face and their derivatives, from one evaluation at |w|
// and the identities B(-a) = B(a) + a, B'(-a) = -1 - B'(a): the same values
// as the single evaluations, to their rounding, on both sides of 0 and of
// the series limits, and the upwind limits for large |w|.
TEST(BernoulliWeight, PairGivesBothWeightsAndTheirDerivatives) {
  for (const double w : {-80.0, -3.0, -0.5, -0.05, -1e-3, 0.0, 2e-7, 0.009, 0.2, 4.0, 650.0}) {
    const BernoulliWeight::Pair p = BernoulliWeight::pair(w);
    const double b = BernoulliWeight::value(w), mirrored = BernoulliWeight::value(-w);
    EXPECT_NEAR(p.value, b, 4.5e-16 * b) << w;
    EXPECT_NEAR(p.mirroredValue, mirrored, 4.5e-16 * mirrored) << w;
    EXPECT_NEAR(p.derivative, BernoulliWeight::derivative(w), 1e-15) << w;
    EXPECT_NEAR(p.mirroredDerivative, BernoulliWeight::derivative(-w), 1e-15) << w;
  }
  const BernoulliWeight::Pair upwind = BernoulliWeight::pair(-1000.0);
  EXPECT_EQ(upwind.value, 1000.0);
  EXPECT_EQ(upwind.mirroredValue, 0.0);
  EXPECT_EQ(upwind.derivative, -1.0);
  EXPECT_EQ(upwind.mirroredDerivative, 0.0);
}

}  // namespace
