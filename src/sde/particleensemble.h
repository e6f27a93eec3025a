#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/progresssink.h"
#include "model/process.h"
#include "sde/controlledsde.h"

// N sample paths of a ControlledSde, started from its initial law and
// advanced interval by interval by the Euler-Maruyama method
//
//   X_{k+1} = X_k + b(X_k, t_k, u(X_k)) h + sigma(X_k, t_k) sqrt(h) Z_k,
//
// with a control u that is constant on each interval. An interval of length
// T takes K = ceil(T / dt) steps (up to a relative rounding of 1e-12 in
// T / dt) of the same length h = T / K <= dt, so the paths end exactly at
// the end of the interval. A path is absorbed after the first step that ends
// outside the open interval of the process; it keeps its last position and
// takes no further steps.
//
// Random numbers. Every standard normal is a function of the seed, the
// number p of the path and the number k of the step alone (steps counted
// from the last reset): the counter-based generator Philox4x64-10, keyed by
// (seed, 0), turns the counter (p, floor(k / 4), 0, j), j = 0, 1, ..., into
// a stream of 64-bit words, four per call (Random123's MicroURNG), and the
// ziggurat method (Boost.Random's normal_distribution) takes the
// normals of steps 4 floor(k / 4) .. 4 floor(k / 4) + 3 from that stream in
// order (it reads one word for most normals, more for the few in the tails
// and wedges). The counter (p, 0, 1, j) gives the normal of the initial
// position. A path therefore does not depend on the thread that advances
// it, and a seed reproduces the ensemble bit for bit whatever the number of
// threads, as long as the intervals are the same.
//
// Threads. The paths are divided into blocks of blockPaths consecutive paths
// that the threads take one after another; each path is advanced by exactly
// one thread. A process whose evaluation keeps state (formulas) gives each
// thread a copy of its own (Process::threadCopy), made when the ensemble is.
// Moments are reduced on the calling thread in path order. While an interval
// is advanced, the calling thread reports to the progress sink how many
// paths have reached its end, after each block it advanced itself.
class ParticleEnsemble {
 public:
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

  // Throws std::invalid_argument naming the first bad setting. Call reset
  // before the first advance.
  ParticleEnsemble(const ControlledSde& sde, const Settings& settings,
                   ProgressSink& progress = ProgressSink::none());

  ParticleEnsemble(ParticleEnsemble&&) = default;
  ParticleEnsemble& operator=(ParticleEnsemble&&) = default;

  // Every path at a fresh sample of the initial law (a sample outside the
  // interval is absorbed at once), the step count back at 0.
  void reset();
  // Advances the surviving paths over the interval [t, t + T] with the
  // ControlVector u (controlDim values).
  void advance(double t, std::span<const double> u, double T);

  // Number of steps that an interval of length T takes.
  long long stepCount(double T) const;

  const ControlledSde& getSde() const { return sde; }
  long long size() const { return static_cast<long long>(positions.size()); }
  long long survivors() const;
  // Steps taken since the last reset.
  long long getStepsTaken() const { return stepsTaken; }
  int getThreads() const { return threads; }
  std::span<const double> getPositions() const { return positions; }
  // 1 for a path that has been absorbed, 0 for a surviving one.
  std::span<const std::uint8_t> getAbsorbed() const { return absorbed; }

  // Sample moments of the surviving positions.
  struct Moments {
    long long survivors = 0;
    double mean = 0.0;
    // Unbiased sample variance (divisor survivors - 1).
    double variance = 0.0;
    // Fourth central sample moment (divisor survivors).
    double fourthMoment = 0.0;
    // Standard errors of the mean and of the variance.
    double meanStandardError() const;
    double varianceStandardError() const;
  };
  Moments moments() const;

 private:
  using Normals = std::array<double, 4>;
  // The four normals of the stream (path, block, purpose, j).
  Normals normals(long long path, long long block, std::uint64_t purpose) const;
  // Calls work(worker, begin, end) for every block of paths, spread over
  // the threads (worker numbers the thread, from 0 to threads - 1); after
  // each block of the calling thread, finished(paths) with the paths of
  // every block finished so far.
  template <class Work, class Finished>
  void forEachBlock(const Work& work, const Finished& finished) const;
  // The process the worker evaluates.
  const Process& processOf(int worker) const {
    return copies.empty() ? sde.getProcess() : *copies[static_cast<std::size_t>(worker)];
  }
  template <class P>
  void advancePaths(const P& process, std::span<const double> u, long long begin, long long end,
                    double t, long long steps, double h, double sqrtH);

  ControlledSde sde;
  std::uint64_t seed;
  double dt;
  int threads;
  long long stepsTaken = 0;
  ProgressSink* progress;
  std::vector<double> positions;
  std::vector<std::uint8_t> absorbed;
  // One copy of the process per thread, or none when they share it.
  std::vector<std::unique_ptr<Process>> copies;
};
