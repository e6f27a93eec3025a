#include "model/model.h"

#include <algorithm>

#include "driver/allocation.h"

Model::Model(int stateDim, int controlDim, bool trackControlOverTime, bool trackStateOverTime,
             double controlLb, double controlUb)
    : stateDim(stateDim),
      controlDim(controlDim),
      controlLbArray(allocateArray<double>(controlDim, controlLb)),
      controlUbArray(allocateArray<double>(controlDim, controlUb)),
      _trackStateOverTime(trackStateOverTime),
      _trackControlOverTime(trackControlOverTime) {}

void Model::getControlBounds(double* lower, double* upper) const {
  std::copy(controlLbArray.begin(), controlLbArray.end(), lower);
  std::copy(controlUbArray.begin(), controlUbArray.end(), upper);
}
