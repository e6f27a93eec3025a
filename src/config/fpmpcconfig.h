#pragma once

#include <filesystem>
#include <string>

#include "config/processentries.h"

// The parameter set of a run: the model's physical and discretisation
// parameters, the cost weights, the control bounds, the receding-horizon
// settings and the codes that choose the integrator, the linear solvers and
// the optimizer, and where the run writes its files. A plain value class that
// only the program's assembly reads: it builds every component's own
// settings from it (ComponentSettings). What each parameter means, its range
// and its defaults are rows of ParameterTable, whose exampleSet gives the set
// of an example; ConfigReport writes the reports. The formulas of a process
// stated by the user, and the control reference, are its ProcessEntries.
class FPMPCConfig {
 public:
  // Every field zero; ParameterTable::exampleSet gives a usable set.
  FPMPCConfig() = default;

  void setHorizon(int value) { horizon = value; }
  void setLambda(double value) { lambda = value; }
  // The folder of every file the run writes; empty for the working directory.
  void setOutputFolder(const std::filesystem::path& folder) { outputFolder = folder; }
  // The control history read when uInitFromFile is set; empty for
  // "control.txt" in the output folder.
  void setInitialControlFile(const std::filesystem::path& file) { initialControlFile = file; }

  const std::filesystem::path& getOutputFolder() const { return outputFolder; }
  // The path of a file of the run: `name` in the output folder.
  std::string outputPath(const std::string& name) const;
  // The control history to read: the file set, or control.txt in the output
  // folder.
  std::string getInitialControlFile() const;

  // The formulas given, the initial density given as values.
  const ProcessEntries& getProcess() const { return process; }

  int getExampleNo() const { return exampleNo; }
  double getXLeft() const { return xLeft; }
  double getLengthX() const { return lengthX; }
  double getMu() const { return mu; }
  double getSigma() const { return sigma; }
  double getLambda() const { return lambda; }
  double getAlpha() const { return alpha; }
  int getStateDim() const { return stateDim; }
  // The discretisation in space: 1 the upwind-biased scheme, 2 the
  // Chang-Cooper scheme.
  int getScheme() const { return scheme; }
  int getControlDim() const { return controlDim; }
  double getControlLb() const { return controlLb; }
  double getControlUb() const { return controlUb; }
  // Every component of the first step's initial guess (without a control
  // history).
  double getInitialControl() const { return initialControl; }
  int getCostFuncNo() const { return costFuncNo; }
  double getXAdLb() const { return xAdLb; }
  double getXAdRb() const { return xAdRb; }
  // Whether a stage cost charges the state at the start of its interval
  // (stageCostAt = start) instead of the end.
  bool getStageCostAtStart() const { return stageCostAt == 1; }
  double getDt() const { return dt; }
  int getOdeMethod() const { return odeMethod; }
  double getMpcStepsize() const { return mpcStepsize; }
  int getMpcSteps() const { return mpcSteps; }
  int getHorizon() const { return horizon; }
  int getMpcStepsToImplement() const { return mpcStepsToImplement; }
  bool getComputeGradientNumerically() const { return computeGradientNumerically; }
  bool getUseLinesearch() const { return useLinesearch; }
  // The rule of the line search (with useLinesearch): 1 Borzi-paper, 2
  // Armijo, 3 Borzi.
  int getLineSearchRule() const { return lineSearchRule; }
  bool getCompareGradients() const { return compareGradients; }
  bool getTrackStateOverTime() const { return _trackStateOverTime; }
  bool getTrackControlOverTime() const { return _trackControlOverTime; }
  int getIterativeLESMaxSteps() const { return iterativeLESMaxSteps; }
  double getIterativeLESTol() const { return iterativeLESTol; }
  double getOptimizerTol() const { return optimizerTol; }
  int getOptimizerMaxSteps() const { return optimizerMaxSteps; }
  double getOptimizerHu() const { return optimizerHu; }
  int getLesOdeSolver() const { return lesOdeSolver; }
  int getLesOptSolver() const { return lesOptSolver; }
  int getOptMethod() const { return optMethod; }
  bool getUInitFromFile() const { return uInitFromFile; }
  bool getUseDxpInGradient() const { return useDxpInGradient; }
  // The projected-gradient pre-optimizer before the main optimizer; unless
  // set, on for the projected gradient and BFGS methods, off for L-BFGS-B.
  bool getPreOptimize() const { return preOptimize; }
  double getPreOptimizerMaxSteps() const { return preOptimizerMaxSteps; }
  // The gradient of the horizon problem: the exact derivative of the
  // discrete cost instead of the discretised adjoint equation.
  bool getExactGradient() const { return exactGradient; }
  // L-BFGS-B (optMethod 3): the number of correction pairs it keeps, and the
  // relative decrease of the cost in one iteration below which it stops.
  int getLbfgsMemory() const { return lbfgsMemory; }
  double getLbfgsRelTol() const { return lbfgsRelTol; }
  int getParticleMode() const { return particleMode; }
  int getParticles() const { return particles; }
  int getParticleSeed() const { return particleSeed; }
  double getParticleDt() const { return particleDt; }
  // The step of the sample paths: particleDt, or dt when that is 0.
  double getParticleStep() const { return particleDt > 0.0 ? particleDt : dt; }
  double getParticleKernelWidth() const { return particleKernelWidth; }
  int getParticleThreads() const { return particleThreads; }
  // The plane (dimension 2): the process of planeProcess on (xLeft, xLeft +
  // lengthX) x (yBottom, yBottom + lengthY) with stateDim by stateDimY
  // interior points, swept by sweepThreads threads.
  int getDimension() const { return dimension; }
  int getPlaneProcess() const { return planeProcess; }
  double getYBottom() const { return yBottom; }
  double getLengthY() const { return lengthY; }
  int getStateDimY() const { return stateDimY; }
  int getSweepThreads() const { return sweepThreads; }
  // The state and control files as .npy arrays (stateFormat = npy) instead
  // of text.
  bool getStateFilesAreArrays() const { return stateFormat == 1; }
  // The values of a StateVector: stateDim, times stateDimY in the plane.
  long long getStatePoints() const {
    return dimension == 2 ? static_cast<long long>(stateDim) * stateDimY : stateDim;
  }

 protected:
  // The table reaches the fields through member pointers.
  friend class ParameterTable;
  // The builder sets the formulas.
  friend class ConfigBuilder;

  int exampleNo = 0;
  double xLeft = 0.0;
  double lengthX = 0.0;
  double mu = 0.0;
  double sigma = 0.0;
  double lambda = 0.0;
  double alpha = 0.0;
  int stateDim = 0;
  int scheme = 0;
  int controlDim = 0;
  double controlLb = 0.0;
  double controlUb = 0.0;
  double initialControl = 0.0;
  int costFuncNo = 0;
  double xAdLb = 0.0;
  double xAdRb = 0.0;
  int stageCostAt = 0;
  double dt = 0.0;
  int odeMethod = 0;
  double mpcStepsize = 0.0;
  int mpcSteps = 0;
  int horizon = 0;
  int mpcStepsToImplement = 0;
  bool computeGradientNumerically = false;
  bool useLinesearch = false;
  int lineSearchRule = 0;
  bool compareGradients = false;
  bool _trackStateOverTime = false;
  bool _trackControlOverTime = false;
  int iterativeLESMaxSteps = 0;
  double iterativeLESTol = 0.0;
  double optimizerTol = 0.0;
  int optimizerMaxSteps = 0;
  double optimizerHu = 0.0;
  int lesOdeSolver = 0;
  int lesOptSolver = 0;
  int optMethod = 0;
  bool uInitFromFile = false;
  bool useDxpInGradient = false;
  bool preOptimize = false;
  double preOptimizerMaxSteps = 0.0;
  bool exactGradient = false;
  int lbfgsMemory = 0;
  double lbfgsRelTol = 0.0;
  int particleMode = 0;
  int particles = 0;
  int particleSeed = 0;
  double particleDt = 0.0;
  double particleKernelWidth = 0.0;
  int particleThreads = 0;
  int dimension = 0;
  int planeProcess = 0;
  double yBottom = 0.0;
  double lengthY = 0.0;
  int stateDimY = 0;
  int sweepThreads = 0;
  int stateFormat = 0;

  ProcessEntries process;
  std::filesystem::path outputFolder;
  std::filesystem::path initialControlFile;
};
