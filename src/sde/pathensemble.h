#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/progresssink.h"
#include "sde/samplepaths.h"

// N sample paths of a controlled diffusion in d = Sde::dimension dimensions
// (ControlledSde on an interval, PlaneSde on a rectangle), started from its
// initial law and advanced interval by interval by the Euler-Maruyama method
//
//   X_{k+1} = X_k + b(X_k, t_k, u(X_k)) h + Sigma(X_k, t_k) sqrt(h) Z_k,
//
// with a control u that is constant on each interval and Z_k a vector of d
// standard normals. An interval of length T takes K = ceil(T / dt) steps (up
// to a relative rounding of 1e-12 in T / dt) of the same length h = T / K <=
// dt, so the paths end exactly at the end of the interval. A path is
// absorbed after the first step that ends outside the open domain of the
// process; it keeps its last position and takes no further steps.
//
// Random numbers. Every standard normal is a function of the seed, the
// number p of the path and the number k of the step alone (steps counted
// from the last reset): the counter-based generator Philox4x64-10, keyed by
// (seed, 0), turns the counter (p, floor(k / s), 0, j), j = 0, 1, ..., into
// a stream of 64-bit words, four per call (Random123's MicroURNG), and the
// ziggurat method (Boost.Random's normal_distribution) takes four normals
// from that stream in order (it reads one word for most normals, more for
// the few in the tails and wedges): those of the s = 4 / d steps
// s floor(k / s) .. s floor(k / s) + s - 1, d per step, component by
// component. The counter (p, 0, 1, j) gives the normals of the initial
// position. A path therefore does not depend on the thread that advances
// it, and a seed reproduces the ensemble bit for bit whatever the number of
// threads, as long as the intervals are the same.
//
// Threads. The paths are divided into blocks of blockPaths consecutive paths
// that the threads take one after another; each path is advanced by exactly
// one thread. A process whose evaluation keeps state (formulas) gives each
// thread a copy of its own (threadCopy), made when the ensemble is. While an
// interval is advanced, the calling thread reports to the progress sink how
// many paths have reached its end, after each block it advanced itself and,
// when the other threads finished the last blocks, once they are joined.
// Nothing is allocated while the paths advance.
//
// The Sde gives: dimension (1 or 2); ProcessType, the class of its process
// (Process or PlaneProcess; a built-in one is seen as its own final class,
// so that its formulas inline); getProcess() and getControlDim();
// initialPoint(process, z, x), the d coordinates x of a sample of the
// initial law from the d normals z; contains(x), whether x lies in the open
// domain; and step(process, u, x, t, h, sqrtH, z), one Euler-Maruyama step
// of x in place with the d normals z.
template <class Sde>
class PathEnsemble : public SamplePaths {
 public:
  static constexpr int dimension = Sde::dimension;

  // Throws std::invalid_argument naming the first bad setting. Call reset
  // before the first advance.
  PathEnsemble(const Sde& sde, const Settings& settings,
               ProgressSink& progress = ProgressSink::none());

  PathEnsemble(PathEnsemble&&) = default;
  PathEnsemble& operator=(PathEnsemble&&) = default;

  void reset() override;
  void advance(double t, std::span<const double> u, double T) override;

  // Number of steps that an interval of length T takes.
  long long stepCount(double T) const;

  const Sde& getSde() const { return sde; }
  int getDimension() const override { return dimension; }
  long long size() const override { return static_cast<long long>(absorbed.size()); }
  long long survivors() const override;
  int getControlDim() const override { return sde.getControlDim(); }
  // Steps taken since the last reset.
  long long getStepsTaken() const { return stepsTaken; }
  int getThreads() const { return threads; }
  std::span<const double> getPositions() const override { return positions; }
  std::span<const std::uint8_t> getAbsorbed() const override { return absorbed; }

 private:
  using Normals = std::array<double, 4>;
  using ProcessType = typename Sde::ProcessType;
  // The four normals of the stream (path, block, purpose, j).
  Normals normals(long long path, long long block, std::uint64_t purpose) const;
  // Calls work(worker, begin, end) for every block of paths, spread over
  // the threads (worker numbers the thread, from 0 to threads - 1); after
  // each block of the calling thread, finished(paths) with the paths of
  // every block finished so far.
  template <class Work, class Finished>
  void forEachBlock(const Work& work, const Finished& finished) const;
  // The process the worker evaluates.
  const ProcessType& processOf(int worker) const {
    return copies.empty() ? sde.getProcess() : *copies[static_cast<std::size_t>(worker)];
  }
  template <class P>
  void advancePaths(const P& process, std::span<const double> u, long long begin, long long end,
                    double t, long long steps, double h, double sqrtH);

  Sde sde;
  std::uint64_t seed;
  double dt;
  int threads;
  long long stepsTaken = 0;
  ProgressSink* progress;
  std::vector<double> positions;
  std::vector<std::uint8_t> absorbed;
  // One copy of the process per thread, or none when they share it.
  std::vector<std::unique_ptr<ProcessType>> copies;
};
