/*
 * Copies the rectangle and grid geometry out of the grid, which may then go away, while the
 * process is held by pointer and must outlive the object.
 */
#include "sde/planesde.h"

#include <stdexcept>
#include <string>

#include "model/planegrid.h"

PlaneSde::PlaneSde(const PlaneProcess& process, const PlaneGrid& grid, int controlDim)
    : process(&process),
      xLeft(grid.x().left()),
      xRight(grid.x().left() + grid.x().length()),
      yBottom(grid.y().left()),
      yTop(grid.y().left() + grid.y().length()),
      nx(grid.nx()),
      ny(grid.ny()),
      controlDim(controlDim),
      x0(grid.x().point(0)),
      y0(grid.y().point(0)),
      inverseHx(1.0 / grid.x().spacing()),
      inverseHy(1.0 / grid.y().spacing()) {
  // controlAt tells a uniform control from a field by this number alone; a 3 x 2 grid admits 2 or
  // 12.
  if (controlDim != 2 && controlDim != 2 * grid.size()) {
    throw std::invalid_argument(
        "the stochastic process of the plane takes a control of "
        "dimension 2 or " +
        std::to_string(2 * grid.size()) + ", not " + std::to_string(controlDim));
  }
}
