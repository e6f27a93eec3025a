#include "common/fpmpcconfig.h"

#include <array>
#include <ostream>
#include <stdexcept>
#include <string>

#include "common/outputfile.h"

namespace {

// "[" + 9-character tag + "] " + name in 26 columns + " - " + description in
// `descriptionWidth` columns.
std::string label(const char* type, const char* range, const char* name, const char* description,
                  std::size_t descriptionWidth = 54) {
  auto padRight = [](std::string s, std::size_t width) {
    if (s.size() < width) {
      s.append(width - s.size(), ' ');
    }
    return s;
  };
  std::string tag(type);
  const std::string rangeText(range);
  const std::size_t gap = tag.size() + rangeText.size() < 9 ? 9 - tag.size() - rangeText.size() : 0;
  tag.append(gap, ' ');
  tag += rangeText;
  return "[" + tag + "] " + padRight(name, 26) + " - " + padRight(description, descriptionWidth);
}

const std::string dashes(102, '-');

}  // namespace

FPMPCConfig::FPMPCConfig(int exampleNo, int horizon) : exampleNo(exampleNo), horizon(horizon) {
  switch (exampleNo) {
    case 1:
      xLeft = -5.0;
      lengthX = 10.0;
      mu = 1.0;
      sigma = 0.8;
      lambda = 0.001;
      alpha = 1.0;
      stateDim = 399;
      controlLb = -10.0;
      controlUb = 10.0;
      dt = 0.0008;
      mpcStepsize = 0.5;
      break;
    case 2:
      xLeft = 0.0;
      lengthX = 25.0;
      mu = 1.0;
      sigma = 0.1;
      lambda = 0.1;
      alpha = 1.0;
      stateDim = 399;
      controlLb = -1.0;
      controlUb = 0.5;
      dt = 0.00024752;
      mpcStepsize = 0.25;
      break;
    case 3:
      xLeft = 0.0;
      lengthX = 25.0;
      mu = 0.5;
      sigma = 0.1;
      lambda = 0.001;
      alpha = 1.0;
      stateDim = 399;
      controlLb = -4.0;
      controlUb = 3.0;
      dt = 0.00024752;
      mpcStepsize = 0.25;
      break;
    default:
      throw std::invalid_argument("Invalid example number. Expected 1, 2 or 3, got " +
                                  std::to_string(exampleNo) + ".");
  }
  applyCommonValues();
  // The horizon passed in is kept: the common values would otherwise reset it
  // to one interval.
  this->horizon = horizon;
}

FPMPCConfig::FPMPCConfig(int exampleNo, double xLeft, double lengthX, double mu, double sigma,
                         double lambda, double alpha, int stateDim, int controlDim,
                         double controlLb, double controlUb, double dt, int odeMethod,
                         double mpcStepsize, int mpcSteps, int horizon)
    : stateDim(stateDim) {
  applyCommonValues();
  this->exampleNo = exampleNo;
  this->xLeft = xLeft;
  this->lengthX = lengthX;
  this->mu = mu;
  this->sigma = sigma;
  this->lambda = lambda;
  this->alpha = alpha;
  this->stateDim = stateDim;
  this->controlDim = controlDim;
  this->controlLb = controlLb;
  this->controlUb = controlUb;
  this->dt = dt;
  this->odeMethod = odeMethod;
  this->mpcStepsize = mpcStepsize;
  this->mpcSteps = mpcSteps;
  this->horizon = horizon;
}

void FPMPCConfig::applyCommonValues() {
  controlDim = stateDim;
  uInitFromFile = false;
  iterativeLESTol = 1e-12;
  iterativeLESMaxSteps = 1000;
  optimizerTol = 1e-05;
  optimizerMaxSteps = 4000;
  optimizerHu = 1e-06;
  odeMethod = 1;
  optMethod = 2;
  lesOdeSolver = 1;
  lesOptSolver = 1;
  costFuncNo = 1;
  useDxpInGradient = stateDim > 1;
  xAdLb = 0.0;
  xAdRb = 0.5;
  mpcSteps = 10;
  mpcStepsToImplement = 1;
  compareGradients = false;
  useLinesearch = false;
  computeGradientNumerically = false;
  preOptimizerMaxSteps = 20.0;
  preOptimize.reset();
  exactGradient = false;
  lbfgsMemory = 20;
  lbfgsRelTol = 1e-10;
  horizon = 1;
  _trackStateOverTime = false;
  _trackControlOverTime = false;
}

void FPMPCConfig::printConfig(std::ostream& os) const {
  os << "Current parameters: " << std::endl;
  os << dashes << std::endl;
  os << label("int", "1-3", "exampleNo", "Example number:") << exampleNo << std::endl;
  os << label("double", "", "xLeft", "Left side of interval:") << xLeft << std::endl;
  os << label("double", ">0", "lengthX", "Interval length:") << lengthX << std::endl;
  os << label("double", ">0", "mu", "mu/gamma:") << mu << std::endl;
  os << label("double", ">0", "sigma", "sigma:") << sigma << std::endl;
  os << label("int", ">0", "stateDim", "State dimension:") << stateDim << std::endl;
  os << dashes << std::endl;
  os << label("int", ">0", "controlDim", "Control dimension:") << controlDim << std::endl;
  os << label("double", "", "controlLb", "Lower bound of control:") << controlLb << std::endl;
  os << label("double", "", "controlUb", "Upper bound of control:") << controlUb << std::endl;
  os << dashes << std::endl;
  os << label("double", ">0", "lambda", "Regularization parameter:") << lambda << std::endl;
  os << label("double", ">0", "alpha", "alpha parameter in the cost functional:") << alpha
     << std::endl;
  os << label("bool", "", "_trackStateOverTime", "Track state over time?:") << _trackStateOverTime
     << std::endl;
  os << label("bool", "", "_trackControlOverTime", "Track control over time?:")
     << _trackControlOverTime << std::endl;
  os << dashes << std::endl;
  os << label("int", ">0", "horizon", "MPC horizon:") << horizon << std::endl;
  os << label("int", ">0", "mpcSteps", "MPC steps:") << mpcSteps << std::endl;
  os << label("double", ">0", "mpcStepsize", "MPC sampling rate:") << mpcStepsize << std::endl;
  os << label("int", ">0", "mpcStepsToImplement", "MPC steps to implement:") << mpcStepsToImplement
     << std::endl;
  os << dashes << std::endl;
  os << label("bool", "", "compareGradients", "Compare adj.-based gradient to num.:")
     << compareGradients << std::endl;
  os << label("bool", "", "computeGradientNumerically", "Compute gradient numerically:")
     << computeGradientNumerically << std::endl;
  os << label("double", ">0", "optimizerHu", "Stepsize to compute grad. num.:") << optimizerHu
     << std::endl;
  os << label("bool", "", "useDxpInGradient",
              "Use integration by parts in adjoint-based gradient?:")
     << useDxpInGradient << std::endl;
  os << label("int", "1-2", "optMethod", "Optimization method no.:") << optMethod << std::endl;
  os << label("bool", "", "useLinesearch", "Use linesearch?:") << useLinesearch << std::endl;
  os << label("int", "1-2", "lesOptSolver", "Linear system solver in optimization method:")
     << lesOptSolver << std::endl;
  os << label("int", ">0", "optimizerMaxSteps", "Maximum number of optimizing iterations:")
     << optimizerMaxSteps << std::endl;
  os << label("double", ">0", "optimizerTol", "Optimization error tolerance:") << optimizerTol
     << std::endl;
  os << label("bool", "", "uInitFromFile", "Read initial control guess from a file?:")
     << uInitFromFile << std::endl;
  os << dashes << std::endl;
  os << label("int", "1-2", "odeMethod", "ODE solver no.:") << odeMethod << std::endl;
  os << label("double", ">0", "dt", "Ode solver step size:", 55) << dt << std::endl;
  os << label("int", "1-2", "lesOdeSolver", "Linear system solver in ODE solver:") << lesOdeSolver
     << std::endl;
  os << dashes << std::endl;
  os << label("int", ">0", "iterativeLESMaxSteps",
              "Max. number of iterations in linear system solver:")
     << iterativeLESMaxSteps << std::endl;
  os << label("double", ">0", "iterativeLESTol", "Error tolerance in linear system solver:")
     << iterativeLESTol << std::endl;
  os << dashes << std::endl;
  os << std::endl;
}

void FPMPCConfig::writeConfig() const {
  {
    OutputFile detailed("config-detailed.txt");
    printConfig(detailed.stream());
  }
  OutputFile file("config.txt");
  std::ostream& os = file.stream();
  os << "#Parameters: exampleNo, xLeft, lengthX, mu, sigma, stateDim, || "
        "controlDim, controlLb, controlUb, || "
        "lambda, alpha, trackStateOverTime, trackControlOverTime, || "
        "horizon, mpcSteps, mpcStepsize, mpcStepsToImplement, || "
        "compareGradients, computeGradientNumerically, optimizerHu, useDxpInGradient, "
        "optMethod, useLinesearch, lesOptSolver, optimizerMaxSteps, optimizerTol, "
        "uInitFromFile, || "
        "odeMethod, dt, lesOdeSolver, || "
        "iterativeLESMaxSteps, iterativeLESTol"
     << std::endl;
  os << exampleNo << std::endl;
  os << xLeft << std::endl;
  os << lengthX << std::endl;
  os << mu << std::endl;
  os << sigma << std::endl;
  os << stateDim << std::endl;
  os << controlDim << std::endl;
  os << controlLb << std::endl;
  os << controlUb << std::endl;
  os << lambda << std::endl;
  os << alpha << std::endl;
  os << _trackStateOverTime << std::endl;
  os << _trackControlOverTime << std::endl;
  os << horizon << std::endl;
  os << mpcSteps << std::endl;
  os << mpcStepsize << std::endl;
  os << mpcStepsToImplement << std::endl;
  os << compareGradients << std::endl;
  os << computeGradientNumerically << std::endl;
  os << optimizerHu << std::endl;
  os << useDxpInGradient << std::endl;
  os << optMethod << std::endl;
  os << useLinesearch << std::endl;
  os << lesOptSolver << std::endl;
  os << optimizerMaxSteps << std::endl;
  os << optimizerTol << std::endl;
  os << uInitFromFile << std::endl;
  os << odeMethod << std::endl;
  os << dt << std::endl;
  os << lesOdeSolver << std::endl;
  os << iterativeLESMaxSteps << std::endl;
  os << iterativeLESTol << std::endl;
}

void FPMPCConfig::writeCoords() const {
  OutputFile file("xCoords.txt");
  std::ostream& os = file.stream();
  const double h = lengthX / static_cast<double>(stateDim + 1);
  os << xLeft << std::endl;
  for (int i = 1; i <= stateDim; ++i) {
    os << static_cast<double>(i) * h + xLeft << std::endl;
  }
  os << static_cast<double>(stateDim + 1) * h + xLeft << std::endl;
}
