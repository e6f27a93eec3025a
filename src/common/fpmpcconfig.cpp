/*
 * Builds parameter sets and writes them, with the grid coordinates, as text. Both constructors
 * load defaults from ParameterTable first and then lay their arguments over them. The reports
 * share one source of differences, ConfigBuilder::beyondValueList, and the files are placed
 * through outputPath.
 */
#include "common/fpmpcconfig.h"

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/configbuilder.h"
#include "common/outputfile.h"
#include "common/parametertable.h"

FPMPCConfig::FPMPCConfig(int exampleNo, int horizon) {
  // Checked before the defaults are applied: 0 or 4 throws and no object comes into being.
  if (exampleNo < 1 || exampleNo > 3) {
    throw std::invalid_argument("Invalid example number. Expected 1, 2 or 3, got " +
                                std::to_string(exampleNo) + ".");
  }
  ParameterTable::applyDefaults(*this, exampleNo);
  // The horizon passed in is kept: the common value would otherwise reset it
  // to one interval.
  this->horizon = horizon;
}

FPMPCConfig::FPMPCConfig(int exampleNo, double xLeft, double lengthX, double mu, double sigma,
                         double lambda, double alpha, int stateDim, int controlDim,
                         double controlLb, double controlUb, double dt, int odeMethod,
                         double mpcStepsize, int mpcSteps, int horizon) {
  // Example 1 is the base whatever exampleNo is passed, so settings without an argument here keep
  // its values. The assignments must follow this call, or the defaults could replace them.
  ParameterTable::applyDefaults(*this, 1);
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

std::string FPMPCConfig::outputPath(const std::string& name) const {
  // Joined as a filesystem path, so an absolute name replaces the folder instead of being appended
  // to it.
  return (outputFolder / name).string();
}

std::string FPMPCConfig::getInitialControlFile() const {
  return initialControlFile.empty() ? outputPath("control.txt") : initialControlFile.string();
}

void FPMPCConfig::printConfig(std::ostream& os) const {
  ParameterTable::writeReport(os, *this, ConfigBuilder::beyondValueList(*this));
}

void FPMPCConfig::writeConfig() const {
  // Computed once, so both files are written from the same list.
  const std::vector<const Parameter*> differences = ConfigBuilder::beyondValueList(*this);
  {
    OutputFile detailed(outputPath(detailedReportFileName));
    ParameterTable::writeReport(detailed.stream(), *this, differences);
    detailed.close();
  }
  OutputFile file(outputPath(valueListFileName));
  ParameterTable::writeValueList(file.stream(), *this, differences);
  file.close();
}

void FPMPCConfig::writeCoords() const {
  OutputFile file(outputPath(coordsFileName));
  std::ostream& os = file.stream();
  // stateDim counts interior points, which gives stateDim + 1 intervals: length 1 with 3 points
  // makes h 0.25, and from xLeft 0 the file holds 0, 0.25, 0.5, 0.75 and 1.
  const double h = lengthX / static_cast<double>(stateDim + 1);
  os << xLeft << std::endl;
  for (int i = 1; i <= stateDim; ++i) {
    // Each point comes from its index, not from the previous point, so rounding errors do not add
    // up along the grid.
    os << static_cast<double>(i) * h + xLeft << std::endl;
  }
  os << static_cast<double>(stateDim + 1) * h + xLeft << std::endl;
  file.close();
}
