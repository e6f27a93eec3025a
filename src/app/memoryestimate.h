#pragma once

class FPMPCConfig;

// The memory a run of a parameter set takes, estimated before anything is
// allocated, and the memory of the machine. In doubles, with n = stateDim,
// m = controlDim, N = horizon, S = ceil(mpcStepsize / dt) integrator steps
// per sampling interval and H = N m entries of a control sequence:
//   each optimizer (the main one and the pre-optimizer):
//     (S N + 1) n           the state after every integrator step of a horizon
//     5 (N + 1) n + 8 n     the state and adjoint trajectories, work vectors
//     8 H                   control sequences of the gradient evaluation
//   BFGS in addition:       H^2 + 14 H (the dense approximate Hessian)
//   model and integrator:   32 n + 2 m
//   closed loop:            2 mpcSteps + 4 n, and m mpcSteps for a history read
//   particle ensemble (particleMode 1 or 2): 9/8 per path (a position and a
//   flag byte), 6 n + 1 for the density estimate and its kernel, and the
//   run's history (mpcSteps + 1) n + mpcSteps m for a validation or the
//   plant's 2 n
// Every product is formed in floating point, so no dimension overflows.
class MemoryEstimate {
 public:
  static double bytes(const FPMPCConfig& config);
  // The physical memory of the machine, from the system; 0 when unknown.
  static double physicalBytes();
};
