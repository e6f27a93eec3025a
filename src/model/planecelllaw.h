#pragma once

#include <span>
#include <vector>

// A density on the rectangle [x0, x1] x [y0, y1] that is constant on each of
// the mx by my cells of a uniform grid, and its sampling by inversion: the
// row of cells by the cumulative masses of the rows (the marginal law of
// y), the cell in that row by the cumulative masses of its cells, the point
// in the cell by the rest of each uniform, linearly. With uniforms u1, u2 in
// (0, 1) the sample's y is the u1 quantile of the marginal law of y, its x
// the u2 quantile of the law of x in the row, both exact for a density that
// is constant per cell.
class PlaneCellLaw {
 public:
  struct Rectangle {
    double x0, x1, y0, y1;
  };

  // values: mx my values >= 0, cell (i, j) at i + mx j. Throws
  // std::invalid_argument when a value is negative or not finite, or the
  // mass is not positive.
  PlaneCellLaw(const Rectangle& rectangle, int mx, int my, std::span<const double> values);

  // The point of the uniforms u1 (for y) and u2 (for x).
  void sample(double u1, double u2, double& x, double& y) const;

 private:
  Rectangle r;
  int mx;
  int my;
  // Per row the cumulative masses of its cells (mx each), and the
  // cumulative masses of the rows.
  std::vector<double> cellCumulative;
  std::vector<double> rowCumulative;
};
