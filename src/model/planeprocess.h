#pragma once

#include <memory>

// A controlled diffusion in the plane,
//
//   dX = (f(X, t) + G(X, t) u) dt + Sigma(X, t) dW,   X = (X_1, X_2),
//
// with the drift f, the 2 x 2 control gain G = db/du and a diagonal noise
// Sigma = diag(s_1, s_2), D_k = s_k^2; the density at the start, the density
// the control should steer it to and the reference control u_ref that the
// control cost measures the control against. Its density rho solves
//
//   d rho/dt = 1/2 d^2/dx^2 (D_1 rho) + 1/2 d^2/dy^2 (D_2 rho)
//              - d/dx (b_1 rho) - d/dy (b_2 rho),   b = f + G u.
//
// (A full Sigma Sigma^T would add the mixed derivative d^2/dxdy of its
// off-diagonal entry, which the line sweeps of the discretisation do not
// carry.) Components are numbered k = 0 (x) and 1 (y). The discretisation
// takes the coefficients at the cell faces into tables when it refreshes,
// never inside its sweeps.
class PlaneProcess {
 public:
  PlaneProcess() = default;
  virtual ~PlaneProcess() = default;

  PlaneProcess(const PlaneProcess&) = delete;
  PlaneProcess& operator=(const PlaneProcess&) = delete;

  // f_k(x, y, t).
  virtual double uncontrolledDrift(int k, double x, double y, double t) const = 0;
  // G_kl(x, y, t) = d b_k / d u_l.
  virtual double controlGain(int k, int l, double x, double y, double t) const = 0;
  // D_k(x, y, t) = s_k(x, y, t)^2.
  virtual double diffusion(int k, double x, double y, double t) const = 0;

  // The density at the start, and a sample of it from two standard normals.
  virtual double initialDensity(double x, double y) const = 0;
  virtual void initialSample(double z1, double z2, double& x, double& y) const = 0;
  // The desired density at time t.
  virtual double desiredDensity(double x, double y, double t) const = 0;
  // Component l of the reference control at (x, y).
  virtual double controlReference(int l, double x, double y) const = 0;

  // Whether f, G or D change with time (the discretisation then refreshes
  // its tables at every step).
  virtual bool coefficientsDependOnTime() const { return false; }

  // Whether several threads may evaluate the process at once; one that
  // cannot gives each thread a copy of its own (threadCopy).
  virtual bool sharedByThreads() const { return true; }
  virtual std::unique_ptr<PlaneProcess> threadCopy() const { return nullptr; }
};
