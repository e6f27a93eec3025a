/*
 * Forms the stored interior points by repeated addition but the written ones by multiplication, so
 * the two can differ by rounding.
 */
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

std::vector<double> UniformGrid::coordinatesWithEnds() const {
  const int n = size();
  // The long long literal widens the sum, so it cannot overflow int.
  std::vector<double> points = allocateArray<double>(n + 2LL);
  points[0] = xLeft;
  // With xLeft 0, lengthX 1 and 4 points, h is 0.2 and i = 5 gives the right end, 1.
  for (int i = 1; i <= n + 1; ++i) {
    points[static_cast<std::size_t>(i)] = static_cast<double>(i) * h + xLeft;
  }
  return points;
}

void UniformGrid::writeCoordinates(std::ostream& os) const {
  for (const double x : coordinatesWithEnds()) {
    os << x << std::endl;
  }
}
