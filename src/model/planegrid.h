#pragma once

#include "model/uniformgrid.h"

// The uniform grid of the rectangle (xLeft, xLeft + lengthX) x (yBottom,
// yBottom + lengthY): the interior points (x_i, y_j) of two UniformGrids,
// nx = x().size() by ny = y().size(), point (i, j) at index i + nx j (row
// major, x fastest). The density is zero on the boundary, which is not
// stored.
class PlaneGrid {
 public:
  struct Settings {
    UniformGrid::Settings x;
    UniformGrid::Settings y;
  };

  explicit PlaneGrid(const Settings& settings) : xGrid(settings.x), yGrid(settings.y) {}

  const UniformGrid& x() const { return xGrid; }
  const UniformGrid& y() const { return yGrid; }
  int nx() const { return xGrid.size(); }
  int ny() const { return yGrid.size(); }
  int size() const { return xGrid.size() * yGrid.size(); }
  // hx hy: the weight of one point in the integrals over the rectangle.
  double cellArea() const { return xGrid.spacing() * yGrid.spacing(); }
  int index(int i, int j) const { return i + xGrid.size() * j; }

 private:
  UniformGrid xGrid;
  UniformGrid yGrid;
};
