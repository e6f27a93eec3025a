#pragma once

#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/vectorpath.h"
#include "model/additivelycontrolledgbm.h"
#include "model/changcooperscheme.h"
#include "model/fokkerplanck1d.h"
#include "model/growthcontrolledgbm.h"
#include "model/ornsteinuhlenbeckprocess.h"
#include "model/uniformgrid.h"
#include "model/upwindscheme.h"

// The values of a FokkerPlanck1D model of one of the three examples' processes
// on the upwind-biased scheme (scheme 1) or the Chang-Cooper scheme (2), with
// a builder for the cases the tests need.
struct ModelParams {
  int exampleNo = 1;
  double xLeft = -5.0;
  double lengthX = 10.0;
  double mu = 1.0;
  double sigma = 0.8;
  double lambda = 0.001;
  double alpha = 1.0;
  double controlLb = -10.0;
  double controlUb = 10.0;
  int stateDim = 399;
  bool trackStateOverTime = false;
  bool useDxpInGradient = true;
  int costFuncNo = 1;
  double xAdLb = 0.0;
  double xAdRb = 0.5;
  int controlDim = 399;
  VectorPath vectorPath = defaultVectorPath();
  int schemeNo = 1;
  // The state charged at the start of each interval, and the control
  // reference's formula (none: empty).
  bool chargeStart = false;
  std::string controlRef = "";
  // A process of its own instead of the example's.
  std::shared_ptr<const Process> own = nullptr;

  std::shared_ptr<const Process> process() const {
    if (own) {
      return own;
    }
    switch (exampleNo) {
      case 2:
        return std::make_shared<GrowthControlledGbm>(mu, sigma);
      case 3:
        return std::make_shared<AdditivelyControlledGbm>(mu, sigma);
      default:
        return std::make_shared<OrnsteinUhlenbeckProcess>(mu, sigma);
    }
  }
  UniformGrid::Settings grid() const { return {xLeft, lengthX, stateDim}; }
  UpwindScheme::Settings scheme() const { return {controlDim, useDxpInGradient, vectorPath, 1}; }
  ChangCooperScheme::Settings changCooper() const { return {controlDim, vectorPath}; }
  std::unique_ptr<SpaceDiscretisation> discretisation(const Process& p,
                                                      const UniformGrid& g) const {
    if (schemeNo == 2) {
      return std::make_unique<ChangCooperScheme>(p, g, changCooper());
    }
    return std::make_unique<UpwindScheme>(p, g, scheme());
  }
  CostFunctional::Settings cost() const {
    return {costFuncNo,
            alpha,
            lambda,
            xAdLb,
            xAdRb,
            controlDim,
            chargeStart,
            controlRef.empty() ? nullptr
                               : std::make_shared<const Expression>(
                                     controlRef, std::vector<std::string>{"x", "t"})};
  }
  FokkerPlanck1D::Settings settings() const {
    return {controlDim, controlLb, controlUb, trackStateOverTime};
  }

  std::unique_ptr<FokkerPlanck1D> build() const {
    std::shared_ptr<const Process> p = process();
    auto g = std::make_shared<const UniformGrid>(grid());
    std::unique_ptr<SpaceDiscretisation> s = discretisation(*p, *g);
    return std::make_unique<FokkerPlanck1D>(std::move(p), std::move(g), std::move(s), cost(),
                                            settings());
  }
};

// The upwind scheme of a model built from ModelParams.
inline UpwindScheme& upwindScheme(FokkerPlanck1D& model) {
  return dynamic_cast<UpwindScheme&>(model.scheme());
}

// The interval, drift and diffusion parameters and control bounds of an
// example on a grid of n points with m control components.
inline ModelParams exampleParams(int exampleNo, int n, int m) {
  ModelParams p;
  p.exampleNo = exampleNo;
  p.stateDim = n;
  p.controlDim = m;
  if (exampleNo == 2 || exampleNo == 3) {
    p.xLeft = 0.0;
    p.lengthX = 25.0;
    p.mu = exampleNo == 2 ? 1.0 : 0.5;
    p.sigma = 0.1;
    p.controlLb = exampleNo == 2 ? -1.0 : -4.0;
    p.controlUb = exampleNo == 2 ? 0.5 : 3.0;
  }
  return p;
}

// Four grid points 1, 2, 3, 4 (h = 1) for hand-worked cases; example 1 with
// mu = sigma = 1.
inline ModelParams unitGridParams(int m = 4) {
  ModelParams p;
  p.xLeft = 0.0;
  p.lengthX = 5.0;
  p.mu = 1.0;
  p.sigma = 1.0;
  p.stateDim = 4;
  p.controlDim = m;
  return p;
}

inline std::vector<double> randomVector(std::mt19937& rng, int n, double lo, double hi) {
  std::uniform_real_distribution<double> dist(lo, hi);
  std::vector<double> v(static_cast<std::size_t>(n));
  for (double& x : v) {
    x = dist(rng);
  }
  return v;
}

// A BandedMatrix row i, position k times y_{i+k-2}, summed over the columns
// inside the grid.
inline double bandRowTimes(const std::vector<double>& A, const std::vector<double>& y, int i) {
  const int n = static_cast<int>(y.size());
  double s = 0.0;
  for (int k = 0; k < 5; ++k) {
    const int col = i + k - 2;
    if (col >= 0 && col < n) {
      s += A[5 * i + k] * y[col];
    }
  }
  return s;
}
