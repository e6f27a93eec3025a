#pragma once

#include <array>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "mpc/runstatsfile.h"
#include "mpc/runsummary.h"

class Model;
class Optimizer;
class Plant;
class ProgressSink;
class StepObserver;
struct StepRecord;

// The receding-horizon controller. At every sampling instant it lets the
// optimizer (after the optional pre-optimizer) solve the horizon problem that
// starts at the current state, applies the first sampling interval of the
// optimised control sequence (the optimizer leaves the predicted state at the
// end of that interval in x), records the step in the result files, and
// shifts the sequence by one interval to serve as the next initial guess.
//
// Result files, one line per step, values separated by one tab:
//   trajectory.txt         0, the state, 0 (first line: the initial state)
//   adjTrajectory.txt      0, the adjoint state at the start of the step, 0
//   desiredTrajectory.txt  0, the desired state at the end of the step, 0
//                          (without the zeros when boundaryZeros is off)
//   control.txt            the control applied during the step
//   statecosts.txt, controlcosts.txt, stagecosts.txt   the step's costs
//   runstats.csv           the optimizers' summaries, the costs, the mass
//                          and the smallest value of the state, the mass the
//                          step absorbed at the ends (RunStatsFile), and a
//                          last row for a step that stopped the run
// and totalcosts.txt with the sums over all steps, all in the output folder
// of the settings. The run's totals are kept step by step in a RunSummary;
// the start and the end of every step, and the echo of a control history
// used as the initial guess, go to the progress sink.
//
// With the arrays of the settings the state files and control.txt are .npy
// files instead (trajectory.npy, ...: NpyHeader), float64 arrays of one
// record per line of the text file, the exact values (the text prints six
// significant digits), in the order of the text line; their header states
// the records of the finished steps after every step.
//
// With a Plant the loop runs on that process instead: the plant starts from
// its own initial state, takes the control of every step and reports the
// state it reached, which replaces the model's prediction as the state of
// the next step. trajectory.txt then records the plant's states and
// statecosts.txt (with stagecosts.txt and the totals) their state costs
// under the model's cost functional; predictedTrajectory.txt holds beside
// them the model's initial state and its prediction at the end of every
// step.
class MPC {
 public:
  struct Settings {
    int horizon = 1;
    int mpcSteps = 10;
    double mpcStepsize = 0.5;
    int mpcStepsToImplement = 1;
    int stateDim = 0;
    int controlDim = 0;
    // The initial guess of the first step from the control history given
    // by setControlHistory.
    bool uInitFromFile = false;
    // Run the pre-optimizer (when there is one) before the main optimizer.
    bool preOptimize = true;
    // The weight of a point in the mass of runstats.csv: the grid spacing,
    // the cell area in the plane.
    double gridSpacing = 1.0;
    // State lines carry the zero boundary value at both ends (the interval);
    // the plane's lines hold the interior values alone.
    bool boundaryZeros = true;
    // What the summary's warning of a negative density recommends.
    std::string positivityAdvice = RunSummary::intervalPositivityAdvice;
    // The shape of one state and of one control as the records of .npy
    // files (the plane: (ny, nx), and (2, ny, nx) or (2)); empty: text
    // files.
    std::vector<long long> arrayStateShape;
    std::vector<long long> arrayControlShape;
    // The folder of the result files; empty for the working directory.
    std::filesystem::path outputFolder;
    // Off: no file is opened or written (the results go to an observer).
    bool writeFiles = true;
  };

  // Does not own the optimizers or the sink; preOptimizer may be null.
  MPC(Optimizer* optimizer, Optimizer* preOptimizer, const Settings& settings,
      ProgressSink& progress);
  ~MPC() = default;

  MPC(const MPC&) = delete;
  MPC& operator=(const MPC&) = delete;

  // The control history of an earlier run (controlDim * mpcSteps values, as
  // ControlHistoryReader reads them) for a run with uInitFromFile set.
  void setControlHistory(std::vector<double> values);

  // Runs the closed loop from time t0. x: the initial StateVector; on return
  // the state after the last step. u: the initial ControlSequence
  // (horizon * controlDim values), replaced by the first horizon lines of
  // the control history when uInitFromFile is set, after the history has
  // been echoed to standard output; on return the last optimised sequence
  // after its shift.
  //
  // Calls prepare() unless it was called since the last calc. Throws
  // RunError at a step whose results are unusable (a density, adjoint,
  // control or cost that is no longer finite, or a density whose absolute
  // mass has grown beyond ten times its initial one): nothing of that step
  // is written but its row of runstats.csv. A result file that cannot be
  // opened or written throws RunError too (OutputFile); the files then hold
  // the steps finished before, each the same ones.
  void calc(double t0, double* x, double* u);

  // Everything of calc that can fail before its first write: throws
  // RunError when mpcStepsToImplement is not 1, or when uInitFromFile is set
  // and no control history of controlDim * mpcSteps values has been given,
  // or the horizon exceeds mpcSteps, and AllocationError when the arrays of
  // the run cannot be had. Call it after setPlant and setKeepHistory.
  void prepare();

  // Runs the following calls on plant, whose states model prices (neither
  // owned; a null plant: the model itself).
  void setPlant(Plant* value, Model* model) {
    plant = value;
    costModel = model;
  }
  // Reports the results of every step of the following calls to observer
  // (not owned; null: none).
  void setObserver(StepObserver* value) { observer = value; }
  // Keeps the applied controls and the recorded states of the following
  // calls, for a later check of the run.
  void setKeepHistory(bool value) { keepHistory = value; }
  // mpcSteps ControlVectors, the control applied at step j at offset
  // j controlDim, and mpcSteps + 1 StateVectors, the states of the lines of
  // trajectory.txt; empty unless the history is kept.
  std::span<const double> getAppliedControls() const { return appliedControls; }
  std::span<const double> getRecordedStates() const { return recordedStates; }
  // The totals of the last calc, up to its last finished step (also when
  // calc stopped early).
  const RunSummary& getSummary() const { return summary; }
  // Adds a line to the summary of the last calc (RunSummary::addNote).
  void addSummaryNote(std::string line) { summary.addNote(std::move(line)); }

  static constexpr const char* trajectoryFileName = "trajectory.txt";
  static constexpr const char* controlFileName = "control.txt";
  static constexpr const char* stageCostsFileName = "stagecosts.txt";
  static constexpr const char* stateCostsFileName = "statecosts.txt";
  static constexpr const char* controlCostsFileName = "controlcosts.txt";
  static constexpr const char* adjTrajectoryFileName = "adjTrajectory.txt";
  static constexpr const char* desiredTrajectoryFileName = "desiredTrajectory.txt";
  static constexpr const char* totalCostsFileName = "totalcosts.txt";
  // Only on a plant: the model's states beside the plant's.
  static constexpr const char* predictedTrajectoryFileName = "predictedTrajectory.txt";
  // Every file the loop writes, in the order it opens them.
  static constexpr std::array<const char*, 9> resultFileNames = {
      trajectoryFileName,        controlFileName,        stageCostsFileName,
      stateCostsFileName,        controlCostsFileName,   adjTrajectoryFileName,
      desiredTrajectoryFileName, RunStatsFile::fileName, totalCostsFileName};
  // The files that are .npy files with arrays: the same names, ending in
  // .npy instead of .txt.
  static constexpr std::array<const char*, 5> arrayFileNames = {
      trajectoryFileName, controlFileName, adjTrajectoryFileName, desiredTrajectoryFileName,
      predictedTrajectoryFileName};
  // The name of a file of the loop as the run writes it: with arrays, the
  // .npy name of each of arrayFileNames.
  static std::string fileName(const char* name, bool arrays);
  // The names of arrayFileNames in the format the run does not write: what
  // an earlier run in the other format may have left.
  static std::vector<std::string> otherFormatFileNames(bool arrays);
  static constexpr const char* totalCostsHeader =
      "#stageCosts | stateCosts | controlCosts | controlCosts/stageCosts | stageCostsWeighted | "
      "stateCostsWeighted";

 private:
  // The result files of one run, open from its start to its end.
  class RunFiles;

  void checkSettings() const;
  std::string outputPath(const char* name) const {
    return (outputFolder / fileName(name, !arrayStateShape.empty())).string();
  }
  // The parts of calc in their order.
  void allocateRunArrays();
  void echoControlHistory() const;
  void startRun(double t0, double* x, double* u, RunFiles& files);
  void runStep(int j, double t, double* x, double* u, RunFiles& files);
  StepRecord optimize(int j, double t, double* x, double* u);
  [[noreturn]] void stopRun(StepRecord& record, double c0, const std::string& problem,
                            RunFiles& files);
  void applyToPlant(int j, double t, double* x, const double* u, RunFiles& files);
  void notifyPrediction(std::span<const double> x) const;
  void keepStep(int j, const double* x, const double* u);
  void shiftControl(double* u) const;
  void recordStep(StepRecord& record, int j, const double* x, RunFiles& files);

  int horizon;
  int mpcSteps;
  double mpcStepsize;
  int mpcStepsToImplement;
  int stateDim;
  int controlDim;
  Optimizer* optimizer;
  Optimizer* preOptimizer;
  ProgressSink& progress;
  bool uInitFromFile;
  bool preOptimize;
  double gridSpacing;
  bool boundaryZeros;
  std::string positivityAdvice;
  std::vector<long long> arrayStateShape;
  std::vector<long long> arrayControlShape;
  std::vector<double> controlHistory;
  std::filesystem::path outputFolder;
  bool writeFiles;
  StepObserver* observer = nullptr;
  Plant* plant = nullptr;
  Model* costModel = nullptr;
  bool keepHistory = false;
  bool prepared = false;
  std::vector<double> appliedControls;
  std::vector<double> recordedStates;
  RunSummary summary;

  // The arrays the optimizer calls of one run write into, and the sum of
  // |x_i| over its initial state.
  std::vector<double> stateCostHistory;
  std::vector<double> controlCostHistory;
  std::vector<double> adjointState;
  std::vector<double> desiredStates;
  std::vector<double> preOptState;
  // The control of the step, before the shift, for the observer.
  std::vector<double> appliedControl;
  // On a plant: the pair of states whose second one stateCosts prices.
  std::vector<double> plantStates;
  double initialMass = 0.0;
};
