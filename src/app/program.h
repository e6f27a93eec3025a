#pragma once

#include <memory>
#include <vector>

class FPMPCConfig;
class FokkerPlanck1D;
class HorizonProblem;
class LesSolver;
class OdeSolver;
class ProgressSink;
class RunSummary;
class StepObserver;

// The program: assembles the components the parameter set chooses, runs the
// closed loop once and releases everything.
class Program {
 public:
  // Reads the control history when the set asks for one, builds the model,
  // the linear solvers, the integrator, the optimizers and the controller,
  // each with its settings from the set and the progress sink, fills the
  // initial state and control guess and allocates the arrays of the closed
  // loop; only then opens every file of the run, truncates them all together
  // and writes the configuration reports; runs the closed loop from time 0
  // and tears the components down. Everything a component throws is caught
  // here, its text written as one line on standard error. Returns the exit
  // status: 0 after a completed run whose output files were all written; 1
  // when a component the run needs could not be built (invalid code), a
  // setting or the control history is unusable, memory ran out or a file of
  // the run cannot be opened (all before anything is written), or when a
  // write failed or a step stopped the run (the files then hold the finished
  // steps before it); 2, before anything is read or written, when
  // FPMPC_VECTOR_PATH names a vector path that cannot be used. When summary
  // is given it receives the totals of the closed loop (started() is false
  // when the loop did not begin).
  static int run(const FPMPCConfig& config, ProgressSink& progress, RunSummary* summary = nullptr);

  // The Taylor test of the horizon problem's gradient (GradientCheck) at the
  // first step's initial guess, from the initial state at time 0, with the
  // integrator and gradient the set chooses: prints the table and the
  // observed order and writes no file; the linear solvers report to the
  // progress sink. Returns 0 when the gradient is consistent with the cost,
  // 1 when it is not (with one line on standard error) or the check could
  // not be made.
  static int checkGradient(const FPMPCConfig& config, ProgressSink& progress);

  // How a caller that keeps the results itself runs the closed loop.
  struct Options {
    // Off: no file is opened or written (no reports, no result files, no
    // gradient comparison, no validation file).
    bool writeFiles = true;
    // Receives every step's results (not owned; null: none).
    StepObserver* observer = nullptr;
  };
  // The closed loop as run assembles and runs it, with the options; what a
  // component throws is passed on, not reported: RunError, AllocationError,
  // std::invalid_argument for a vector path of FPMPC_VECTOR_PATH that cannot
  // be used, and RunError when a result file failed at its closing (its
  // line is on standard error). The summary receives the totals as in run.
  static void runOrThrow(const FPMPCConfig& config, ProgressSink& progress, const Options& options,
                         RunSummary* summary);

  // The horizon problem of the set (its integrator, gradient route and
  // settings, without the gradient comparison) with what it rests on, and
  // the initial state and first initial guess of a run of the set (from
  // the control history when the set asks for one). Not started.
  struct Horizon {
    Horizon();
    Horizon(Horizon&&) noexcept;
    Horizon& operator=(Horizon&&) noexcept;
    ~Horizon();

    std::unique_ptr<FokkerPlanck1D> model;
    std::unique_ptr<LesSolver> odeLesSolver;
    std::unique_ptr<OdeSolver> odeSolver;
    std::unique_ptr<HorizonProblem> problem;
    std::vector<double> state;
    std::vector<double> control;
  };
  static Horizon horizonProblem(const FPMPCConfig& config, ProgressSink& progress);
};
