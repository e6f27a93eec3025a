#pragma once

#include <span>
#include <vector>

class Model;

// The control sequences of one horizon: N intervals of length Ts with m =
// controlDim values each, n = N m entries; entry e = i m + j belongs to
// interval i and control component j.
//
// Inner product and norm are the model's quadrature-weighted ones over the N
// intervals, <a, b> = dotProductU(a, b, N, Ts), a diagonal weighting
// sum_e W_e a_e b_e (trapezoid weights times h and/or Ts).
//
// Gradients are represented interval by interval in the inner product of a
// single interval: g represents the derivative dJ(u) when
//   dJ(u)[d] = sum_i dotProductU(g_i, d_i, 1, Ts) = sum_e V_e g_e d_e
// (for a distributed control g is the gradient density, for a scalar one
// the plain derivative). For one interval V = W.
//
// The box is lb_j <= u_e <= ub_j with the bounds of the entry's component.
class ControlSpace {
 public:
  ControlSpace(Model& model, int horizon, double mpcStepsize);

  int size() const { return static_cast<int>(lower.size()) * horizonLength; }
  int horizon() const { return horizonLength; }
  int controlDim() const { return static_cast<int>(lower.size()); }

  double dot(const double* a, const double* b) const;
  double norm(const double* a) const;
  // dJ(u)[d] for the gradient g of u: sum_i dotProductU(g_i, d_i, 1, Ts).
  double derivativePairing(const double* g, const double* d) const;

  // W_e and V_e of every entry (n values each): the model's closed form
  // when it has one (Model::diagonalWeights), otherwise found by applying
  // the inner products to unit vectors (n products of n terms).
  void innerProductWeights(std::span<double> out) const;
  void derivativeWeights(std::span<double> out) const;

  double lowerBound(int j) const { return lower[j]; }
  double upperBound(int j) const { return upper[j]; }
  // The projection of a value of component j onto its bounds: the upper
  // bound first, then the lower bound, so that a value that is not a number
  // becomes lb_j.
  double project(double v, int j) const {
    const double m = upper[j] < v ? upper[j] : v;
    return m > lower[j] ? m : lower[j];
  }
  // out = sigma d + u entry by entry, projected onto the box when `projected`
  // is set.
  void trialPoint(bool projected, double sigma, const double* d, const double* u,
                  double* out) const;
  // Entries at their lower and upper bounds: within 1e-8 (1 + |bound|).
  int countAtLower(const double* u) const { return countNear(u, lower); }
  int countAtUpper(const double* u) const { return countNear(u, upper); }

 private:
  int countNear(const double* u, const std::vector<double>& bounds) const;

  Model* model;
  int horizonLength;
  double mpcStepsize;
  std::vector<double> lower;
  std::vector<double> upper;
};
