#pragma once

#include <array>

// The first and second moments of a law in d = 1 or 2 dimensions, in a fixed
// order: the d means, then the second central moments (the variance; in the
// plane the variances of x and of y and their covariance). Moments estimated
// from a sample carry their standard errors; those of a density on a grid
// carry zeros.
struct LawMoments {
  static constexpr int capacity = 5;
  int means = 0;
  int spreads = 0;
  std::array<double, capacity> value{};
  std::array<double, capacity> standardError{};
};
