#pragma once

#include <memory>
#include <span>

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
// takes them at every path's position. The tables come from the *Table
// functions, which go point by point unless a process fills them its own
// way (one whose formulas are costly to call one point at a time).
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

  // f, g and D at the points xs at time t (xs.size() values each).
  virtual void coefficientTables(double t, std::span<const double> xs, std::span<double> f,
                                 std::span<double> g, std::span<double> D) const;
  // The initial density at the points xs.
  virtual void initialDensityTable(std::span<const double> xs, std::span<double> out) const;
  // The desired density at time t at the points xs.
  virtual void desiredDensityTable(double t, std::span<const double> xs,
                                   std::span<double> out) const;

  // What one of several threads evaluates the process with: null when they
  // may all share this one (the default), otherwise a copy of its own for
  // each, for a process whose evaluation keeps state.
  virtual std::unique_ptr<Process> threadCopy() const { return nullptr; }
};
