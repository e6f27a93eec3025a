#pragma once

// A controlled diffusion on an interval,
//
//   dX = b(X, t, u) dt + sigma(X, t) dW,   b(x, t, u) = f(x, t) + g(x, t) u,
//
// with a drift that is affine in the control u (g = db/du), the diffusion
// coefficient D = sigma^2, the density of X at the start and the density the
// control should steer it to. Its density rho solves the Fokker-Planck
// equation
//
//   d rho/dt = 1/2 d^2/dx^2 (D rho) - d/dx (b rho).
//
// The discretisations take the coefficients at the grid points into tables
// when they refresh (once per integration call unless the coefficients
// depend on time), never per point of an inner loop; the particle ensemble
// takes them at every path's position.
class Process {
 public:
  Process() = default;
  virtual ~Process() = default;

  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // f(x, t), the drift without control.
  virtual double uncontrolledDrift(double x, double t) const = 0;
  // g(x, t) = db/du.
  virtual double controlDrift(double x, double t) const = 0;
  // b(x, t, u) = f(x, t) + g(x, t) u; a process may override it to keep its
  // own order of operations.
  virtual double drift(double x, double t, double u) const {
    return uncontrolledDrift(x, t) + controlDrift(x, t) * u;
  }
  // D(x, t) = sigma(x, t)^2.
  virtual double diffusion(double x, double t) const = 0;

  // The density at the start.
  virtual double initialDensity(double x) const = 0;
  // A sample of that density from the standard normal z.
  virtual double initialSample(double z) const = 0;
  // The desired density at time t.
  virtual double desiredDensity(double x, double t) const = 0;

  // Whether f, g or D change with time (the discretisations then refresh
  // their tables at every step).
  virtual bool coefficientsDependOnTime() const { return false; }
};
