/*
 * Computes once from the grid the interval ends and interpolation constants that the path steps
 * read.
 */
#include "sde/controlledsde.h"

#include <stdexcept>
#include <string>

#include "model/uniformgrid.h"

ControlledSde::ControlledSde(const Process& process, const UniformGrid& grid, int controlDim)
    : process(&process),
      xLeft(grid.left()),
      xRight(grid.left() + grid.length()),
      stateDim(grid.size()),
      controlDim(controlDim),
      x0(grid.point(0)),
      inverseH(1.0 / grid.spacing()),
      lastIndex(static_cast<double>(grid.size() - 1)) {
  // For a dimension other than 1 controlAt indexes u up to stateDim - 1, so a shorter control
  // would be read past its end.
  if (controlDim != 1 && controlDim != stateDim) {
    throw std::invalid_argument("the stochastic process takes a control of dimension 1 or " +
                                std::to_string(stateDim) + ", not " + std::to_string(controlDim));
  }
}
