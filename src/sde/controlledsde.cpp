#include "sde/controlledsde.h"

#include <stdexcept>
#include <string>

#include "model/fokkerplanck1d.h"

ControlledSde::ControlledSde(const FokkerPlanck1D& model)
    : exampleNo(model.getExampleNo()),
      mu(model.getMu()),
      sigma(model.getSigma()),
      xLeft(model.getXLeft()),
      xRight(model.getXLeft() + model.getLengthX()),
      stateDim(model.getStateDimension()),
      controlDim(model.getControlDimension()),
      x0(model.getGridPoint(0)),
      inverseH(1.0 / model.getDx()),
      lastIndex(static_cast<double>(model.getStateDimension() - 1)) {
  if (exampleNo < 1 || exampleNo > 3) {
    throw std::invalid_argument("the stochastic process of example " + std::to_string(exampleNo) +
                                " is not known; examples 1, 2 and 3 are");
  }
  if (controlDim != 1 && controlDim != stateDim) {
    throw std::invalid_argument("the stochastic process takes a control of dimension 1 or " +
                                std::to_string(stateDim) + ", not " + std::to_string(controlDim));
  }
}
