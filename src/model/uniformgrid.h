#pragma once

#include <ostream>
#include <span>
#include <vector>

// The uniform grid of the interval (xLeft, xLeft + lengthX): n interior
// points of spacing h = lengthX / (n + 1). The points are formed once as the
// running sum x_0 = xLeft + h, x_{i+1} = x_i + h, the values every table on
// the grid is taken at; the density is zero at both ends, which are not
// stored.
class UniformGrid {
 public:
  struct Settings {
    double xLeft = 0.0;
    double lengthX = 1.0;
    // Interior points.
    int points = 4;
  };

  explicit UniformGrid(const Settings& settings);

  int size() const { return static_cast<int>(coordinates.size()); }
  double spacing() const { return h; }
  double left() const { return xLeft; }
  double length() const { return lengthX; }
  // Interior point i, 0 <= i < size().
  double point(int i) const { return coordinates[static_cast<std::size_t>(i)]; }
  std::span<const double> points() const { return coordinates; }

  // The points of the coordinates file: xLeft, then xLeft + i h for
  // i = 1 .. n + 1 (the interior points and the right end formed as
  // products, not as the running sum).
  std::vector<double> coordinatesWithEnds() const;
  // The coordinates file: those points, one value per line with the
  // stream's formatting.
  void writeCoordinates(std::ostream& os) const;

 private:
  double xLeft;
  double lengthX;
  double h;
  std::vector<double> coordinates;
};
