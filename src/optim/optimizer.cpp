#include "optim/optimizer.h"

#include "driver/allocation.h"
#include "model/model.h"

Optimizer::Optimizer(Model* model, OdeSolver* odeSolver, int horizon, double mpcStepsize,
                     double optimizerTol, int maxSteps, double optimizerHu)
    : model(model),
      odeSolver(odeSolver),
      horizon(horizon),
      mpcStepsize(mpcStepsize),
      optimizerTol(optimizerTol),
      controlDim(model->getControlDimension()),
      stateDim(model->getStateDimension()),
      horizonControlDim(horizon * controlDim),
      maxSteps(maxSteps),
      optimizerHu(optimizerHu),
      _trackStateOverTime(model->getTrackStateOverTime()) {
  controlLbArray = allocateArray<double>(controlDim);
  controlUbArray = allocateArray<double>(controlDim);
  model->getControlBounds(controlLbArray.data(), controlUbArray.data());
}
