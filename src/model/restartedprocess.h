#pragma once

#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "model/griddensity.h"
#include "model/process.h"

// A process started from a density given at the nodes of a grid (a line of
// an earlier run's trajectory.txt: both ends and the interior points)
// instead of its own initial density: the density between the nodes is
// linear (GridDensity), and so is the initial law of the sample paths.
// Everything else is the process's.
class RestartedProcess final : public Process {
 public:
  // values: at the nodes xLeft + k h, k = 0 .. n + 1, of the grid.
  RestartedProcess(std::shared_ptr<const Process> process, double xLeft, double xRight,
                   std::span<const double> values);

  double uncontrolledDrift(double x, double t) const override {
    return inner->uncontrolledDrift(x, t);
  }
  double controlDrift(double x, double t) const override { return inner->controlDrift(x, t); }
  double drift(double x, double t, double u) const override { return inner->drift(x, t, u); }
  double diffusion(double x, double t) const override { return inner->diffusion(x, t); }
  double initialDensity(double x) const override { return start->value(x); }
  double initialSample(double z) const override { return start->sample(z); }
  double desiredDensity(double x, double t) const override { return inner->desiredDensity(x, t); }
  bool coefficientsDependOnTime() const override { return inner->coefficientsDependOnTime(); }

  // The values themselves on the interior points of their grid.
  void initialDensityTable(std::span<const double> xs, std::span<double> out) const override;
  void coefficientTables(double t, std::span<const double> xs, std::span<double> f,
                         std::span<double> g, std::span<double> D) const override {
    inner->coefficientTables(t, xs, f, g, D);
  }
  void desiredDensityTable(double t, std::span<const double> xs,
                           std::span<double> out) const override {
    inner->desiredDensityTable(t, xs, out);
  }
  std::unique_ptr<Process> threadCopy() const override;

 private:
  RestartedProcess(std::shared_ptr<const Process> inner, std::shared_ptr<const GridDensity> start,
                   std::vector<double> values)
      : inner(std::move(inner)), start(std::move(start)), values(std::move(values)) {}

  std::shared_ptr<const Process> inner;
  std::shared_ptr<const GridDensity> start;
  std::vector<double> values;
};
