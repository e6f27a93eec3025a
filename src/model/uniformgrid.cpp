#include "model/uniformgrid.h"

#include "common/allocation.h"

UniformGrid::UniformGrid(const Settings& settings)
    : xLeft(settings.xLeft),
      lengthX(settings.lengthX),
      h(settings.lengthX / static_cast<double>(settings.points + 1)),
      coordinates(allocateArray<double>(settings.points, 0.0)) {
  double x = xLeft + h;
  for (double& point : coordinates) {
    point = x;
    x += h;
  }
}

void UniformGrid::writeCoordinates(std::ostream& os) const {
  const int n = size();
  os << xLeft << std::endl;
  for (int i = 1; i <= n + 1; ++i) {
    os << static_cast<double>(i) * h + xLeft << std::endl;
  }
}
