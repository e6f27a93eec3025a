#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "model/model.h"
#include "support/gaussbandsolver.h"

// A small linear test model x' = A(u) x + c with A(u) = A0 + u[0] A1 (dense,
// of order n <= 3 so that every entry fits the five-band layout, or a band
// matrix that fits bandColumns), the cost
// J = 1/2 |x(end) - z|^2 on the final state, adjointSource = x - z, and the
// exact gradient density p^T A1 x. Every call the integrators make is
// recorded with its arguments.
class LinearModel : public Model {
 public:
  struct Call {
    std::string name;
    double t;
    bool firstStep;
    const double* x;        // state pointer passed, if any
    std::vector<double> p;  // copy of the state or adjoint argument
  };

  LinearModel(int n, bool trackState, double lambda)
      : Model({n, 1, -10.0, 10.0, trackState}),
        A0(n * n, 0.0),
        A1(n * n, 0.0),
        c(n, 0.0),
        z(n, 0.0),
        lambda(lambda) {}

  double entry(int i, int j, const double* u) const {
    return A0[i * stateDim + j] + u[0] * A1[i * stateDim + j];
  }

  void desiredState(double, double* out) override {
    for (int i = 0; i < stateDim; ++i) {
      out[i] = z[i];
    }
  }
  double stateCosts(double, double, const double* x) override {
    double s = 0.0;
    for (int i = 0; i < stateDim; ++i) {
      s += 0.5 * (x[stateDim + i] - z[i]) * (x[stateDim + i] - z[i]);
    }
    return s;
  }
  double controlCosts(double, const double* u) override { return 0.5 * lambda * u[0] * u[0]; }
  double stageCosts(double t, double dt, const double* x, const double* u) override {
    return stateCosts(t, dt, x) + controlCosts(t, u);
  }
  bool controlCostGradient(double t, const double* u, double* grad) override {
    calls.push_back({"controlCostGradient", t, false, nullptr, {}});
    grad[0] = lambda * u[0];
    return !_trackStateOverTime;
  }
  void gradientDensity(double t, const double* x, const double* p, const double*,
                       double* out) override {
    calls.push_back({"gradientDensity", t, false, x, std::vector<double>(p, p + stateDim)});
    double s = 0.0;
    for (int i = 0; i < stateDim; ++i) {
      for (int j = 0; j < stateDim; ++j) {
        s += p[i] * A1[i * stateDim + j] * x[j];
      }
    }
    out[0] = s;
  }
  double dotProductU(const double* u, const double* v, int n, double) override {
    double s = 0.0;
    for (int i = 0; i < n; ++i) {
      s += u[i] * v[i];
    }
    return s;
  }
  double normU(const double* u, int n, double dt) override { return dotProductU(u, u, n, dt); }
  void applyStateOperator(double t, const double* x, double* out, const double* u,
                          bool firstStep) override {
    calls.push_back({"applyStateOperator", t, firstStep, x, std::vector<double>(x, x + stateDim)});
    for (int i = 0; i < stateDim; ++i) {
      double s = 0.0;
      for (int j = 0; j < stateDim; ++j) {
        s += entry(i, j, u) * x[j];
      }
      out[i] = s + c[i];
    }
  }
  void stateSource(double t, const double*, double* out, bool firstStep) override {
    calls.push_back({"stateSource", t, firstStep, nullptr, {}});
    if (firstStep && out != nullptr) {
      for (int i = 0; i < stateDim; ++i) {
        out[i] = c[i];
      }
    }
  }
  void applyAdjointOperator(double t, const double* p, double* out, const double* u,
                            const double* x, bool firstStep) override {
    calls.push_back(
        {"applyAdjointOperator", t, firstStep, x, std::vector<double>(p, p + stateDim)});
    for (int j = 0; j < stateDim; ++j) {
      double s = 0.0;
      for (int i = 0; i < stateDim; ++i) {
        s += entry(i, j, u) * p[i];
      }
      out[j] = s;
    }
    if (_trackStateOverTime) {
      std::vector<double> source(stateDim);
      adjointSource(t, x, source.data());
      for (int j = 0; j < stateDim; ++j) {
        out[j] += source[j];
      }
    }
  }
  void adjointSource(double t, const double* x, double* out) override {
    calls.push_back({"adjointSource", t, false, x, {}});
    for (int i = 0; i < stateDim; ++i) {
      out[i] = x[i] - z[i];
    }
  }
  int stepMatrixBandColumns() override { return bandColumns; }
  // Band of -A(u); out-of-range positions hold NaN, which no solver may
  // read. With 3 band columns A(u) must be tridiagonal.
  void stepMatrix(double* A, double t, const double* u, bool firstStep) override {
    calls.push_back({"stepMatrix", t, firstStep, nullptr, {}});
    const int half = bandColumns / 2;
    for (int i = 0; i < stateDim; ++i) {
      for (int k = 0; k < bandColumns; ++k) {
        const int j = i + k - half;
        A[bandColumns * i + k] =
            (j < 0 || j >= stateDim) ? std::numeric_limits<double>::quiet_NaN() : -entry(i, j, u);
      }
    }
  }
  bool stepMatrixConstantInTime() const override { return constantInTime; }
  // d/du [p^T (A(u) x + c)] = p^T A1 x.
  void addControlDerivative(double t, double scale, const double* x, const double* p, const double*,
                            double* dJdu, bool firstStep) override {
    calls.push_back(
        {"addControlDerivative", t, firstStep, x, std::vector<double>(p, p + stateDim)});
    double s = 0.0;
    for (int i = 0; i < stateDim; ++i) {
      for (int j = 0; j < stateDim; ++j) {
        s += p[i] * A1[i * stateDim + j] * x[j];
      }
    }
    dJdu[0] += scale * s;
  }

  std::vector<const Call*> callsNamed(const std::string& name) const {
    std::vector<const Call*> out;
    for (const Call& call : calls) {
      if (call.name == name) {
        out.push_back(&call);
      }
    }
    return out;
  }

  std::vector<double> A0;
  std::vector<double> A1;
  std::vector<double> c;
  std::vector<double> z;
  double lambda;
  // The step matrix's band columns (5 or 3) and whether the integrators may
  // take it as constant during a call.
  int bandColumns = 5;
  bool constantInTime = false;
  std::vector<Call> calls;
};

// A model of any order whose A0 and A1 are non-symmetric band matrices of
// `half` sub- and super-diagonals (it fits bandColumns = 2 half + 1), with
// a constant source.
inline void fillBandModel(LinearModel& model, int n, int half) {
  model.bandColumns = 2 * half + 1;
  for (int i = 0; i < n; ++i) {
    for (int j = std::max(0, i - half); j <= std::min(n - 1, i + half); ++j) {
      const double d = j - i;
      model.A0[i * n + j] = i == j ? -2.0 - 0.1 * i : 0.6 + 0.2 * d - 0.03 * i;
      model.A1[i * n + j] = i == j ? 0.0 : 0.5 * d + 0.1 * std::sin(i + 2.0 * j);
    }
    model.c[i] = 0.05 * std::cos(1.0 + i);
    model.z[i] = 0.1 + 0.02 * i;
  }
}

// A model of order 3 with a non-symmetric A0 and A1 and a constant source.
inline void fillModel(LinearModel& model) {
  model.A0 = {-1.0, 0.5, 0.0, 0.25, -2.0, 0.5, 0.0, 0.75, -1.5};
  model.A1 = {0.0, 1.0, 0.0, -0.5, 0.0, 0.25, 0.0, -1.0, 0.0};
  model.z = {0.1, 0.2, 0.3};
}
