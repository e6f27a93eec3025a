/*
 * Replaces the start of a wrapped process, keeping the node values beside the interpolating
 * density so that the grid's own points get them back unchanged.
 */
#include "model/restartedprocess.h"

#include <algorithm>
#include <utility>

RestartedProcess::RestartedProcess(std::shared_ptr<const Process> process, double xLeft,
                                   double xRight, std::span<const double> values)
    : inner(std::move(process)),
      start(std::make_shared<const GridDensity>(xLeft, xRight, values)),
      values(values.begin(), values.end()) {}

void RestartedProcess::initialDensityTable(std::span<const double> xs,
                                           std::span<double> out) const {
  // values includes both ends: 5 values match 3 points, and values[1] to values[3] are copied.
  // Only the count is compared.
  if (xs.size() + 2 == values.size()) {
    std::copy(values.begin() + 1, values.end() - 1, out.begin());
    return;
  }
  Process::initialDensityTable(xs, out);
}

std::unique_ptr<Process> RestartedProcess::threadCopy() const {
  std::unique_ptr<Process> own = inner->threadCopy();
  // Null from the inner process means threads may share it, and so this wrapper too.
  if (own == nullptr) {
    return nullptr;
  }
  // std::make_unique cannot reach the private constructor.
  return std::unique_ptr<Process>(new RestartedProcess(std::move(own), start, values));
}
