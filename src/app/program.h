#pragma once

class FPMPCConfig;

// The program: assembles the components the parameter set chooses, runs the
// closed loop once and releases everything.
class Program {
 public:
  // Reads the control history when the set asks for one, checks that every
  // file of the run can be written, then writes the configuration reports,
  // builds the model, the linear solvers, the integrator, the optimizers and
  // the controller, fills the initial state and control guess, runs the
  // closed loop from time 0 and tears the components down. Returns the exit
  // status: 0 after a completed run whose output files were all written; 1
  // when a component the run needs could not be built (invalid code), a
  // setting or the control history is unusable or a file of the run cannot
  // be written (both before anything is written), memory ran out, or an
  // output file failed.
  static int run(FPMPCConfig& config);
};
