#pragma once

#include <span>
#include <vector>

// A density given by its values v_0 .. v_M at the nodes a + k h of a
// uniform grid of the interval [a, b], linear between the nodes and 0
// outside the interval (negative and non-finite values count as 0):
//
//   rho(a + (k + s) h) = (1 - s) v_k + s v_{k+1},   0 <= s <= 1,
//
// with the mass of cell k, h (v_k + v_{k+1}) / 2. A sample from a standard
// normal z inverts its distribution function at Phi(z): the cell whose
// cumulative mass reaches Phi(z) times the whole mass, and in it the root s
// of the quadratic h (v_k s + (v_{k+1} - v_k) s^2 / 2) = the mass left,
// taken in the form that does not cancel.
class GridDensity {
 public:
  // values: M + 1 >= 2 values at the nodes of [a, b]. Throws
  // std::invalid_argument when there are fewer than 2 or the mass is not
  // positive and finite.
  GridDensity(double a, double b, std::span<const double> values);

  double value(double x) const;
  double sample(double z) const;
  double mass() const { return cumulative.back(); }

 private:
  double a;
  double h;
  std::vector<double> nodes;
  // The mass left of node k.
  std::vector<double> cumulative;
};
