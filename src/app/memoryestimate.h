#pragma once

#include <filesystem>
#include <string>

class FPMPCConfig;

// The memory a run of a parameter set takes, estimated before anything is
// allocated, and the memory of the machine. In doubles (an int counts as a
// half), with n = stateDim, m = controlDim, N = horizon, S = ceil(mpcStepsize
// / dt) integrator steps per sampling interval, H = N m entries of a control
// sequence and B = ceil(H / 4):
//   the horizon problem, which the optimizers share:
//     (S N + 1) n            the state after every integrator step of a horizon
//     4 (N + 1) n + 5 n      the states and adjoints at the sampling instants,
//                            their saved copies, work vectors
//     2 H + N + 2 m          the last control and gradient, stage costs, bounds
//     H more for compareGradients, H + m for exactGradient
//   projected gradient (optMethod 1, and the pre-optimizer): 5 H
//   BFGS (optMethod 2): its matrix, the upper triangle in 4 x 4 tiles,
//     8 B (B + 1) + 12 B (about H^2 / 2); 14.5 H work vectors; the solver of
//     its Newton systems of order 2 H: 10 H (CG), 16 H (preconditioned CG)
//   L-BFGS-B (optMethod 3), M = lbfgsMemory: the workspace of setulb,
//     2 M H + 5 H + 11 M^2 + 8 M, and 12 H of its own
//   the model: 25 n + 3 m + 100 (the grid, coefficients, bands, eight desired
//     densities, work vectors)
//   the integrator: explicit Euler n + m; implicit Euler 3 n + m and
//     Crank-Nicolson 10 n + m (the model's step matrix, sources, work
//     vectors; 5 n more when the matrix changes with time), both with the
//     step system I + s M, 5 n (11 n with its transpose and the solution for
//     an iterative solver), and its solver: 5 n (CG), 8 n (preconditioned
//     CG), 7.5 n (banded LU)
//   the closed loop: 2 mpcSteps + 4 n + H, m mpcSteps for a control history
//     read, 2 n on a plant
//   the particle ensemble (particleMode 1 or 2): 9/8 per path (a position and
//     a flag byte), 2 n + 2 K + 1 for the density estimate with its kernel of
//     half width K = min(n, ceil(4 particleKernelWidth / h)) on the grid
//     spacing h; a validation also keeps the run's states and controls,
//     (mpcSteps + 1) n + mpcSteps m, and a histogram of n
//   the buffers of the files and the parameter set: 10 240 (80 KiB)
// Every product is formed in floating point, so no dimension overflows.
class MemoryEstimate {
 public:
  static double bytes(const FPMPCConfig& config);

  // The memory a run may take, and what sets it as a message says it ("of
  // this machine"): the least of the machine's physical memory, the
  // address-space limit of the process (RLIMIT_AS, `ulimit -v`) and the
  // memory limit of its control group, where those are set; bytes is 0 when
  // none is known. The estimate leaves out the program itself (its code and
  // libraries, some tens of MiB of address space), so a run that fits the
  // estimate under a tight limit may still fail its allocation, before it
  // writes anything.
  struct Limit {
    double bytes;
    const char* what;
  };
  static Limit limit();

  // The physical memory of the machine, from the system; 0 when unknown.
  static double physicalBytes();
  // The least memory limit of the control group that `procSelfCgroup` (the
  // text of /proc/self/cgroup) names and of the groups above it, under the
  // mount point `root` (/sys/fs/cgroup): memory.max of the unified
  // hierarchy (cgroup v2), memory.limit_in_bytes of the memory hierarchy
  // (v1); 0 when no group sets one.
  static double cgroupBytes(const std::string& procSelfCgroup, const std::filesystem::path& root);
};
