#pragma once

#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "common/linepool.h"
#include "model/fokkerplanck2d.h"
#include "model/planegrid.h"
#include "model/planeprocess.h"

namespace fpmpctest {

// A plane process with coefficients given as functions, for the tests: by
// default a rotating drift towards the origin, a diffusion that varies in
// space, a gain with coupling between the components and a Gaussian bump.
class FunctionPlaneProcess final : public PlaneProcess {
 public:
  using Field = std::function<double(int k, double x, double y)>;
  using Gain = std::function<double(int k, int l, double x, double y)>;

  Field drift = [](int k, double x, double y) { return k == 0 ? -x + 0.5 * y : -0.5 * x - y; };
  Gain gain = [](int k, int l, double x, double) { return k == l ? 1.0 : 0.2 * (1.0 + 0.1 * x); };
  Field diffusionOf = [](int k, double x, double y) {
    return k == 0 ? 0.1 + 0.02 * x * x : 0.08 + 0.01 * y;
  };
  std::function<double(double, double)> initial = [](double x, double y) {
    return std::exp(-2.0 * ((x - 0.3) * (x - 0.3) + (y + 0.2) * (y + 0.2)));
  };
  std::function<double(double, double)> desired = [](double x, double y) {
    return std::exp(-3.0 * ((x + 0.4) * (x + 0.4) + (y - 0.5) * (y - 0.5)));
  };

  // With it the drift grows in time by the factor 1 + t / 2.
  bool timeDependent = false;

  double uncontrolledDrift(int k, double x, double y, double t) const override {
    return timeDependent ? (1.0 + 0.5 * t) * drift(k, x, y) : drift(k, x, y);
  }
  bool coefficientsDependOnTime() const override { return timeDependent; }
  double controlGain(int k, int l, double x, double y, double) const override {
    return gain(k, l, x, y);
  }
  double diffusion(int k, double x, double y, double) const override {
    return diffusionOf(k, x, y);
  }
  double initialDensity(double x, double y) const override { return initial(x, y); }
  void initialSample(double z1, double z2, double& x, double& y) const override {
    x = z1;
    y = z2;
  }
  double desiredDensity(double x, double y, double) const override { return desired(x, y); }
  double controlReference(int l, double x, double) const override {
    return l == 0 ? 0.1 * x : -0.2;
  }
};

// The grid of [x0, x0 + lx] x [y0, y0 + ly] with nx by ny interior points.
inline std::shared_ptr<const PlaneGrid> planeGrid(int nx, int ny, double x0 = -2.0, double lx = 4.0,
                                                  double y0 = -1.5, double ly = 3.0) {
  return std::make_shared<const PlaneGrid>(PlaneGrid::Settings{
      {.xLeft = x0, .lengthX = lx, .points = nx}, {.xLeft = y0, .lengthX = ly, .points = ny}});
}

// The plane model of `process` on `grid` with `threads` sweeping threads,
// alpha = 1, gamma = 0.1 and the control of controlDim values in [-10, 10];
// the cost's start charge and references as `cost` says (its alpha, gamma
// and controlDim are these).
inline std::unique_ptr<FokkerPlanck2D> planeModel(std::shared_ptr<const PlaneProcess> process,
                                                  std::shared_ptr<const PlaneGrid> grid,
                                                  int controlDim, int threads = 1,
                                                  PlaneCost::Settings cost = {}) {
  cost.alpha = 1.0;
  cost.gamma = 0.1;
  cost.controlDim = controlDim;
  return std::make_unique<FokkerPlanck2D>(
      std::move(process), std::move(grid), std::make_shared<LinePool>(threads), cost,
      FokkerPlanck2D::Settings{.controlDim = controlDim, .controlLb = -10.0, .controlUb = 10.0});
}

// n values uniform in [lo, hi) from a generator seeded by seed.
inline std::vector<double> uniformValues(std::size_t n, double lo, double hi, unsigned seed) {
  std::mt19937_64 generator(seed);
  std::uniform_real_distribution<double> value(lo, hi);
  std::vector<double> v(n);
  for (double& e : v) {
    e = value(generator);
  }
  return v;
}

inline double dot(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    s += a[i] * b[i];
  }
  return s;
}

}  // namespace fpmpctest
