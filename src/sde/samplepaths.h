#pragma once

#include <cstdint>
#include <span>

#include "sde/lawmoments.h"

// Sample paths of a controlled diffusion, in one or two dimensions, started
// from its initial law and advanced interval by interval under a control
// that is constant on each: what the closed loop's particle plant and the
// validation of a run need of them (PathEnsemble holds them).
class SamplePaths {
 public:
  // The paths are taken by the threads in blocks of this many.
  static constexpr long long blockPaths = 1024;

  struct Settings {
    // At least 1.
    long long paths = 200000;
    std::uint64_t seed = 1;
    // The longest step, > 0 and finite.
    double dt = 0.0008;
    // 0 takes one thread per processor core.
    int threads = 0;
  };

  SamplePaths() = default;
  virtual ~SamplePaths() = default;
  SamplePaths(SamplePaths&&) = default;
  SamplePaths& operator=(SamplePaths&&) = default;

  // Every path at a fresh sample of the initial law (a sample outside the
  // domain is absorbed at once), the step count back at 0.
  virtual void reset() = 0;
  // Advances the surviving paths over the interval [t, t + T] with the
  // ControlVector u (getControlDim() values).
  virtual void advance(double t, std::span<const double> u, double T) = 0;

  // 1 on an interval, 2 in the plane.
  virtual int getDimension() const = 0;
  virtual long long size() const = 0;
  virtual long long survivors() const = 0;
  virtual int getControlDim() const = 0;
  // The positions, dimension values per path (x, then y); 1 for a path that
  // has been absorbed, 0 for a surviving one.
  virtual std::span<const double> getPositions() const = 0;
  virtual std::span<const std::uint8_t> getAbsorbed() const = 0;
  // The sample moments of the surviving positions with their standard
  // errors.
  virtual LawMoments sampleMoments() const = 0;
};
