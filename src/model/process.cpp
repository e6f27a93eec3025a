/*
 * Fills the default tables with one virtual call per value, in the order of xs, so a process that
 * defines only the pointwise functions also serves callers that want tables.
 */
#include "model/process.h"

#include <cstddef>

void Process::coefficientTables(double t, std::span<const double> xs, std::span<double> f,
                                std::span<double> g, std::span<double> D) const {
  // The output lengths are not checked: each span needs at least xs.size() elements.
  for (std::size_t i = 0; i < xs.size(); ++i) {
    f[i] = uncontrolledDrift(xs[i], t);
    g[i] = controlDrift(xs[i], t);
    D[i] = diffusion(xs[i], t);
  }
}

void Process::initialDensityTable(std::span<const double> xs, std::span<double> out) const {
  for (std::size_t i = 0; i < xs.size(); ++i) {
    out[i] = initialDensity(xs[i]);
  }
}

void Process::desiredDensityTable(double t, std::span<const double> xs,
                                  std::span<double> out) const {
  for (std::size_t i = 0; i < xs.size(); ++i) {
    out[i] = desiredDensity(xs[i], t);
  }
}
