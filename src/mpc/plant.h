#pragma once

#include <span>

// The process that a closed loop controls, when it is not the model itself:
// it takes the control of each sampling interval and reports the state it
// reached, which becomes the state of the next optimisation.
class Plant {
 public:
  virtual ~Plant() = default;

  // x: in the model's initial state at t0, out the plant's own initial
  // state.
  virtual void start(double t0, std::span<double> x) = 0;
  // Applies the ControlVector u on [t, t + Ts]. x: in the state the model
  // predicts at t + Ts, out the state the plant reached there.
  virtual void apply(double t, double Ts, std::span<const double> u, std::span<double> x) = 0;
};
