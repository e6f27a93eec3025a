/*
 * Evaluates w / (e^w - 1) and its derivative by series near zero and in closed form elsewhere;
 * pair() gets both signs of w from a single evaluation at the absolute value.
 */
#include "model/bernoulliweight.h"

#include <cmath>

double BernoulliWeight::value(double w) {
  if (std::fabs(w) < valueSeriesLimit) {
    const double w2 = w * w;
    // Horner form of 1/12 - w^2/720 + w^4/30240 - w^6/1209600 in w^2.
    const double even = 1.0 / 12 + w2 * (-1.0 / 720 + w2 * (1.0 / 30240 - w2 / 1209600));
    return 1.0 - 0.5 * w + w2 * even;
  }
  return w / std::expm1(w);
}

double BernoulliWeight::derivative(double w) { return derivativeFrom(w, value(w)); }

double BernoulliWeight::derivativeFrom(double w, double b) {
  if (std::fabs(w) < derivativeSeriesLimit) {
    const double w2 = w * w;
    // Horner form of 1/6 - w^2/180 + w^4/5040 - w^6/151200 in w^2.
    const double odd = 1.0 / 6 + w2 * (-1.0 / 180 + w2 * (1.0 / 5040 - w2 / 151200));
    return -0.5 + w * odd;
  }
  return (b / w) * ((1.0 - w) - b);
}

BernoulliWeight::Pair BernoulliWeight::pair(double w) {
  const double a = std::fabs(w);
  const double b = value(a);
  const double d = derivativeFrom(a, b);
  const double mirroredB = b + a;
  const double mirroredD = -1.0 - d;
  // The values above belong to |w|, so a negative w swaps them: for w = -2, b + 2 is B(-2) and
  // comes first.
  if (w >= 0) {
    return {b, mirroredB, d, mirroredD};
  }
  return {mirroredB, b, mirroredD, d};
}
