/*
 * Defines the geometry of control sequences stored step by step, entry j of step i at i * m + j.
 * Inner products and norms are delegated to the model, while the box bounds are read once at
 * construction and reused for every step. The weight methods express those products as one factor
 * per entry, and the line searches get their candidates from trialPoint.
 */
#include "optim/controlspace.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "common/allocation.h"
#include "model/model.h"

ControlSpace::ControlSpace(Model& model, int horizon, double mpcStepsize)
    : model(&model), horizonLength(horizon), mpcStepsize(mpcStepsize) {
  const int m = model.getControlDimension();
  lower = allocateArray<double>(m);
  upper = allocateArray<double>(m);
  model.getControlBounds(lower.data(), upper.data());
}

double ControlSpace::dot(const double* a, const double* b) const {
  return model->dotProductU(a, b, horizonLength, mpcStepsize);
}

double ControlSpace::norm(const double* a) const {
  return model->normU(a, horizonLength, mpcStepsize);
}

double ControlSpace::derivativePairing(const double* g, const double* d) const {
  const int m = controlDim();
  double sum = 0.0;
  for (int i = 0; i < horizonLength; ++i) {
    // Each step is passed as a horizon of length 1, so every step gets the weighting the model
    // gives a single step.
    sum += model->dotProductU(g + i * m, d + i * m, 1, mpcStepsize);
  }
  return sum;
}

void ControlSpace::innerProductWeights(std::span<double> out) const {
  if (model->diagonalWeights(horizonLength, mpcStepsize, out.data())) {
    return;
  }
  std::vector<double> unit = allocateArray<double>(size());
  for (int e = 0; e < size(); ++e) {
    // Only one entry is 1 at a time, so the product of the vector with itself is that entry's
    // diagonal weight; resetting it afterwards keeps the next probe separate.
    unit[e] = 1.0;
    out[e] = dot(unit.data(), unit.data());
    unit[e] = 0.0;
  }
}

void ControlSpace::derivativeWeights(std::span<double> out) const {
  const int m = controlDim();
  if (model->diagonalWeights(1, mpcStepsize, out.data())) {
    // The model filled the first m weights; with m = 2 and horizon 3 they are copied to offsets 2
    // and 4.
    for (int i = 1; i < horizonLength; ++i) {
      std::copy_n(out.begin(), m, out.begin() + static_cast<std::ptrdiff_t>(i) * m);
    }
    return;
  }
  std::vector<double> unit = allocateArray<double>(m);
  for (int j = 0; j < m; ++j) {
    unit[j] = 1.0;
    const double weight = model->dotProductU(unit.data(), unit.data(), 1, mpcStepsize);
    unit[j] = 0.0;
    for (int i = 0; i < horizonLength; ++i) {
      out[i * m + j] = weight;
    }
  }
}

void ControlSpace::trialPoint(bool projected, double sigma, const double* d, const double* u,
                              double* out) const {
  const int m = controlDim();
  if (projected) {
    for (int i = 0; i < horizonLength; ++i) {
      for (int j = 0; j < m; ++j) {
        const int e = i * m + j;
        out[e] = project(sigma * d[e] + u[e], j);
      }
    }
  } else {
    for (int e = 0; e < size(); ++e) {
      out[e] = sigma * d[e] + u[e];
    }
  }
}

int ControlSpace::countNear(const double* u, const std::vector<double>& bounds) const {
  const int m = controlDim();
  int count = 0;
  for (int e = 0; e < size(); ++e) {
    const double bound = bounds[e % m];
    // The tolerance is absolute near zero and relative for large bounds: 1e-8 for a bound of 0,
    // 4e-8 for a bound of 3.
    count += std::fabs(u[e] - bound) <= 1e-8 * (1.0 + std::fabs(bound)) ? 1 : 0;
  }
  return count;
}
