/*
 * Measures a grid state: {1, -2, 3} with h = 0.5 gives mass 1, minimum -2 and one negative value.
 */
#include "mpc/steprecord.h"

#include <algorithm>

void StepRecord::measureState(std::span<const double> x, double h) {
  double sum = 0.0;
  for (const double value : x) {
    sum += value;
  }
  mass = h * sum;
  minDensity = x.empty() ? 0.0 : *std::min_element(x.begin(), x.end());
  negativeValues =
      static_cast<int>(std::count_if(x.begin(), x.end(), [](double value) { return value < 0; }));
}
