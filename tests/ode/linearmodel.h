#pragma once

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "les/lessolver.h"
#include "model/model.h"

// A small linear test model x' = A(u) x + c with A(u) = A0 + u[0] A1 (dense,
// order n <= 3 so that every entry fits the five-band layout), the cost
// J = 1/2 |x(end) - z|^2 on the final state, adjointRhs = x - z, and the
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
      : Model(n, 1, false, trackState, -10.0, 10.0),
        A0(n * n, 0.0),
        A1(n * n, 0.0),
        c(n, 0.0),
        z(n, 0.0),
        lambda(lambda) {}

  double entry(int i, int j, const double* u) const {
    return A0[i * stateDim + j] + u[0] * A1[i * stateDim + j];
  }

  void targetFct(double, double* out) override {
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
  double controlCosts(const double* u) override { return 0.5 * lambda * u[0] * u[0]; }
  double stageCosts(double t, double dt, const double* x, const double* u) override {
    return stateCosts(t, dt, x) + controlCosts(u);
  }
  bool objFctGradInit(const double* u, double* grad) override {
    calls.push_back({"objFctGradInit", 0.0, false, nullptr, {}});
    grad[0] = lambda * u[0];
    return !_trackStateOverTime;
  }
  void objFctGradV2(double t, const double* x, const double* p, const double*,
                    double* out) override {
    calls.push_back({"objFctGradV2", t, false, x, std::vector<double>(p, p + stateDim)});
    double s = 0.0;
    for (int i = 0; i < stateDim; ++i) {
      for (int j = 0; j < stateDim; ++j) {
        s += p[i] * A1[i * stateDim + j] * x[j];
      }
    }
    out[0] = s;
  }
  void objectiveFctGradient(double, const double*, const double*, const double*, double*, int,
                            double) override {}
  double dotProductU(const double* u, const double* v, int n, double) override {
    double s = 0.0;
    for (int i = 0; i < n; ++i) {
      s += u[i] * v[i];
    }
    return s;
  }
  double normU(const double* u, int n, double dt) override { return dotProductU(u, u, n, dt); }
  void stateEquation(double t, const double* x, double* out, const double* u,
                     bool firstStep) override {
    calls.push_back({"stateEquation", t, firstStep, x, std::vector<double>(x, x + stateDim)});
    for (int i = 0; i < stateDim; ++i) {
      double s = 0.0;
      for (int j = 0; j < stateDim; ++j) {
        s += entry(i, j, u) * x[j];
      }
      out[i] = s + c[i];
    }
  }
  void stateRhs(double t, const double*, double* out, bool firstStep) override {
    calls.push_back({"stateRhs", t, firstStep, nullptr, {}});
    if (firstStep && out != nullptr) {
      for (int i = 0; i < stateDim; ++i) {
        out[i] = c[i];
      }
    }
  }
  void adjointEquation(double t, const double* p, double* out, const double* u, const double* x,
                       bool firstStep) override {
    calls.push_back({"adjointEquation", t, firstStep, x, std::vector<double>(p, p + stateDim)});
    for (int j = 0; j < stateDim; ++j) {
      double s = 0.0;
      for (int i = 0; i < stateDim; ++i) {
        s += entry(i, j, u) * p[i];
      }
      out[j] = s;
    }
    if (_trackStateOverTime) {
      std::vector<double> source(stateDim);
      adjointRhs(t, x, source.data());
      for (int j = 0; j < stateDim; ++j) {
        out[j] += source[j];
      }
    }
  }
  void adjointRhs(double t, const double* x, double* out) override {
    calls.push_back({"adjointRhs", t, false, x, {}});
    for (int i = 0; i < stateDim; ++i) {
      out[i] = x[i] - z[i];
    }
  }
  int getMatrixADimColumns(bool) override { return 5; }
  // Band of -A(u), or of -A(u)^T for the adjoint; out-of-range positions
  // hold NaN, which no solver may read.
  void getMatrixA(double* A, double t, const double* u, bool adjoint, bool firstStep) override {
    calls.push_back({adjoint ? "getMatrixA(adjoint)" : "getMatrixA", t, firstStep, nullptr, {}});
    for (int i = 0; i < stateDim; ++i) {
      for (int k = 0; k < 5; ++k) {
        const int j = i + k - 2;
        A[5 * i + k] = (j < 0 || j >= stateDim) ? std::numeric_limits<double>::quiet_NaN()
                       : adjoint                ? -entry(j, i, u)
                                                : -entry(i, j, u);
      }
    }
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
  std::vector<Call> calls;
};

// Exact solver of small banded systems for the tests: the band is expanded
// into a dense matrix and solved by Gaussian elimination with partial
// pivoting. Records the band arrays it was given.
class GaussBandSolver : public LesSolver {
 public:
  LinearSolveSummary calc(const double* A, const double* b, double* x, int n, int nCols) override {
    received.emplace_back(A, A + n * nCols);
    const int half = nCols / 2;
    std::vector<double> m(n * (n + 1), 0.0);
    for (int i = 0; i < n; ++i) {
      for (int c = 0; c < nCols; ++c) {
        const int j = i - half + c;
        if (j >= 0 && j < n) {
          m[i * (n + 1) + j] = A[i * nCols + c];
        }
      }
      m[i * (n + 1) + n] = b[i];
    }
    for (int col = 0; col < n; ++col) {
      int pivot = col;
      for (int r = col + 1; r < n; ++r) {
        if (std::abs(m[r * (n + 1) + col]) > std::abs(m[pivot * (n + 1) + col])) {
          pivot = r;
        }
      }
      for (int k = 0; k <= n; ++k) {
        std::swap(m[col * (n + 1) + k], m[pivot * (n + 1) + k]);
      }
      for (int r = col + 1; r < n; ++r) {
        const double factor = m[r * (n + 1) + col] / m[col * (n + 1) + col];
        for (int k = col; k <= n; ++k) {
          m[r * (n + 1) + k] -= factor * m[col * (n + 1) + k];
        }
      }
    }
    for (int i = n - 1; i >= 0; --i) {
      double s = m[i * (n + 1) + n];
      for (int k = i + 1; k < n; ++k) {
        s -= m[i * (n + 1) + k] * x[k];
      }
      x[i] = s / m[i * (n + 1) + i];
    }
    return {};
  }
  LinearSolveSummary solve(const LinearOperator&, const double*, double*) override { return {}; }

  std::vector<std::vector<double>> received;
};

// A model of order 3 with a non-symmetric A0 and A1 and a constant source.
inline void fillModel(LinearModel& model) {
  model.A0 = {-1.0, 0.5, 0.0, 0.25, -2.0, 0.5, 0.0, 0.75, -1.5};
  model.A1 = {0.0, 1.0, 0.0, -0.5, 0.0, 0.25, 0.0, -1.0, 0.0};
  model.z = {0.1, 0.2, 0.3};
}
