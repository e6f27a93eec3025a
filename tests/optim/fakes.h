#pragma once

// Small stand-ins for the model and the integrator, for tests of the
// optimizers that need to know every number exactly.

#include <cmath>
#include <cstddef>
#include <vector>

#include "model/model.h"
#include "ode/odesolver.h"

// x_i' = (u_c(i) - a_i) x_i with a_i = 1 + 0.1 i and c(i) = i mod controlDim:
// with controlDim 1 one value scales every component, with controlDim =
// stateDim component i has its own control. The state cost is the
// trapezoidal L2 distance ((0.5 alpha) h) trap((y - z)^2) to the desired
// state z(t)_i = 0.5 + 0.1 t, the control cost and the inner product on
// controls are the trapezoidal ones of the grid with spacing h, and the
// gradient density is the pairing x_i p_i of state and adjoint (the
// derivative of the right-hand side with respect to u_c(i) is x_i), so the
// adjoint gradient is the gradient of the continuous problem.
class ScalingModel : public Model {
 public:
  ScalingModel(int stateDim, int controlDim, double alpha, double lambda, double h,
               double controlLb, double controlUb, bool trackStateOverTime = false)
      : Model({stateDim, controlDim, controlLb, controlUb, trackStateOverTime}),
        alpha(alpha),
        lambda(lambda),
        h(h) {}

  double rate(int i) const { return 1.0 + 0.1 * i; }
  double weight(int i) const { return (i == 0 || i == stateDim - 1) ? 0.5 : 1.0; }
  int component(int i) const { return i % controlDim; }
  double target(double t) const { return 0.5 + 0.1 * t; }

  void desiredState(double t, double* out) override {
    for (int i = 0; i < stateDim; ++i) out[i] = target(t);
  }
  double stateCosts(double t, double dt, const double* x) override {
    const double* y = x + stateDim;
    double s = 0.0;
    for (int i = 0; i < stateDim; ++i) {
      const double r = y[i] - target(t + dt);
      s += weight(i) * r * r;
    }
    return ((0.5 * alpha) * h) * s;
  }
  double controlCosts(double, const double* u) override {
    if (controlDim == 1) return (0.5 * lambda) * u[0] * u[0];
    double s = 0.0;
    for (int j = 0; j < controlDim; ++j)
      s += (controlDim == stateDim ? weight(j) : 1.0) * u[j] * u[j];
    return controlDim == stateDim ? ((0.5 * lambda) * s) * h : (0.5 * lambda) * s;
  }
  double stageCosts(double t, double dt, const double* x, const double* u) override {
    const double s = stateCosts(t, dt, x);
    return s + controlCosts(t, u);
  }
  bool controlCostGradient(double, const double* u, double* grad) override {
    for (int j = 0; j < controlDim; ++j) grad[j] = lambda * u[j];
    return !_trackStateOverTime;
  }
  void gradientDensity(double, const double* x, const double* p, const double*,
                       double* out) override {
    if (controlDim == stateDim && controlDim > 1) {
      for (int i = 0; i < stateDim; ++i) out[i] = x[i] * p[i];
      return;
    }
    for (int j = 0; j < controlDim; ++j) out[j] = 0.0;
    for (int i = 0; i < stateDim; ++i) out[component(i)] += h * weight(i) * x[i] * p[i];
  }
  double dotProductU(const double* u, const double* v, int n, double dt) override {
    if (controlDim == 1) {
      if (n == 1) return u[0] * v[0];
      double s = 0.0;
      for (int k = 0; k < n; ++k) s += ((k == 0 || k == n - 1) ? 0.5 : 1.0) * u[k] * v[k];
      return dt * s;
    }
    double s = 0.0;
    for (int k = 0; k < n * controlDim; ++k) {
      s += (controlDim == stateDim ? weight(k % controlDim) : 1.0) * u[k] * v[k];
    }
    const double scale = controlDim == stateDim ? h : 1.0;
    return n == 1 ? scale * s : (dt * scale) * s;
  }
  double normU(const double* u, int n, double dt) override {
    return std::sqrt(dotProductU(u, u, n, dt));
  }
  void applyStateOperator(double, const double* x, double* out, const double* u, bool) override {
    for (int i = 0; i < stateDim; ++i) out[i] = (u[component(i)] - rate(i)) * x[i];
  }
  void stateSource(double, const double*, double* out, bool) override {
    if (out != nullptr) {
      for (int i = 0; i < stateDim; ++i) out[i] = 0.0;
    }
  }
  void applyAdjointOperator(double t, const double* p, double* out, const double* u,
                            const double* x, bool) override {
    for (int i = 0; i < stateDim; ++i) out[i] = (u[component(i)] - rate(i)) * p[i];
    if (_trackStateOverTime) {
      for (int i = 0; i < stateDim; ++i) out[i] += alpha * (x[i] - target(t));
    }
  }
  void adjointSource(double t, const double* x, double* out) override {
    for (int i = 0; i < stateDim; ++i) out[i] = (x[i] - target(t)) * alpha;
  }
  int stepMatrixBandColumns() override { return 5; }
  void stepMatrix(double* A, double, const double* u, bool) override {
    for (int i = 0; i < 5 * stateDim; ++i) A[i] = 0.0;
    for (int i = 0; i < stateDim; ++i) A[5 * i + 2] = -(u[component(i)] - rate(i));
  }

  double alpha;
  double lambda;
  double h;
};

// Explicit Euler over one control interval, step by step as the program's
// integrator, and a log of the start time of every forward call, so that a
// test can see which intervals were integrated.
class RecordingEuler : public OdeSolver {
 public:
  RecordingEuler(Model* model, double dt) : OdeSolver(model, dt) {}

  void calc(double t0, double T, double* x, const double* u, double* traj) override {
    forwardStarts.push_back(t0);
    std::vector<double> f(static_cast<std::size_t>(stateDim));
    double t = t0;
    const double tStop = (T + t0) - 1e-13;
    for (int k = 0; tStop > t; ++k) {
      model->applyStateOperator(t, x, f.data(), u, k == 0);
      for (int i = 0; i < stateDim; ++i) x[i] = x[i] + dt * f[i];
      t = t + dt;
      if (traj != nullptr) {
        for (int i = 0; i < stateDim; ++i) traj[k * stateDim + i] = x[i];
      }
    }
  }
  void calcAdjointAndGradient(double tEnd, double T, double* p, const double* u, const double* traj,
                              double* grad) override {
    ++backwardCalls;
    std::vector<double> g(static_cast<std::size_t>(stateDim));
    std::vector<double> gi(static_cast<std::size_t>(controlDim));
    const bool finalOnly = model->controlCostGradient(tEnd - T, u, grad);
    const int N = static_cast<int>(std::ceil(T / dt));
    double t = tEnd;
    const double tStop = (tEnd - T) + 1e-13;
    if (finalOnly) {
      for (int k = 0; t > tStop; ++k) {
        model->applyAdjointOperator(t, p, g.data(), u, nullptr, k == 0);
        model->gradientDensity(t, traj + (N - 1 - k) * stateDim, p, u, gi.data());
        for (int i = 0; i < stateDim; ++i) p[i] = p[i] + dt * g[i];
        for (int j = 0; j < controlDim; ++j) grad[j] = grad[j] + dt * gi[j];
        t = t - dt;
      }
    } else {
      for (int k = 0; t > tStop; ++k) {
        model->applyAdjointOperator(t, p, g.data(), u, traj + (N - 1 - k) * stateDim, k == 0);
        for (int i = 0; i < stateDim; ++i) p[i] = p[i] + dt * g[i];
        t = t - dt;
      }
      model->gradientDensity(tEnd - T, traj, p, u, grad);
    }
  }

  std::vector<double> forwardStarts;
  int backwardCalls = 0;
};
