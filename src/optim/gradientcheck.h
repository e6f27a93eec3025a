#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <vector>

class HorizonProblem;

// The Taylor test of the gradient of a horizon problem. For the cost J, the
// gradient g at u and a direction d, the remainder
//
//   r(eps) = |J(u + eps d) - J(u) - eps <g, d>|
//
// of the first-order expansion is O(eps^2) when g is the derivative of J,
// but only O(eps) when g is off by a fixed error e (then
// r ~ eps |<e, d>| once eps is small). Over eps = 1e-1, 1e-2, ..., 1e-6 the
// order between two rows is log10(r(eps) / r(eps / 10)); the observed order
// is that of the two finest rows whose remainders lie above the rounding
// level of the cost (1e-12 |J|), and the gradient passes when it is at least
// 1.8. When even the coarsest remainders lie below that level the expansion
// holds to rounding and the gradient passes too.
//
// <g, d> is the derivative pairing of ControlSpace, the one in which the
// problem's gradients represent the derivative. d has entries uniform in
// [-1, 1] from a generator seeded by `seed` (the same direction on every
// machine), scaled to normU(d) = 1.
//
// The test point is not the given control u itself but u + offset e, with e
// a second direction from the same generator (normU(e) = 1) and offset =
// 0.1. The cost is only piecewise smooth: the Lax-Friedrichs speed
// a = max_i |b_i| has a kink wherever two grid points attain the maximum,
// as both ends of example 1's symmetric grid do at u = 0. At such a point no
// gradient can pass the test (along some directions the remainder is of
// order 1 for every eps), whereas the offset moves the point off the tie by
// far more than the fine steps eps d, so that the finest rows see a smooth
// cost. A fixed gradient error is not hidden by the offset.
class GradientCheck {
 public:
  static constexpr std::array<double, 6> epsilons{1e-1, 1e-2, 1e-3, 1e-4, 1e-5, 1e-6};
  static constexpr double requiredOrder = 1.8;
  static constexpr double roundingLevel = 1e-12;
  static constexpr double offset = 1e-1;

  struct Row {
    double epsilon;
    double remainder;
    // log10 of the previous row's remainder over this one's (not a number in
    // the first row).
    double order;
  };
  struct Result {
    double cost;   // J(u)
    double slope;  // <g, d>
    std::vector<Row> rows;
    // The order of the two finest rows above the rounding level; not a
    // number when fewer than two rows are above it.
    double observedOrder;
    bool consistent;
  };

  explicit GradientCheck(HorizonProblem& problem, std::uint64_t seed = 1);

  // The test near u (at u + offset e) for the started problem; u is not
  // changed.
  Result run(const double* u);

  // The table, the observed order and the verdict, one line each.
  static void print(const Result& result, std::ostream& os);

 private:
  HorizonProblem& problem;
  std::uint64_t seed;
  // Fills v with entries uniform in [-1, 1] from the generator, scaled to
  // normU(v) = 1.
  template <class Generator>
  void unitDirection(Generator& generator, std::vector<double>& v) const;

  std::vector<double> direction;
  std::vector<double> point;
  std::vector<double> gradient;
  std::vector<double> trial;
};
