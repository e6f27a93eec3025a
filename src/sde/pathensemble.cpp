/*
 * Advances many independent sample paths in parallel, with random numbers addressed by path and
 * step instead of drawn from a shared sequence. Both reset and advance hand their work to
 * forEachBlock, whose threads claim blocks of paths from an atomic counter and write only the
 * entries of their own block. Within a block, advancePaths moves small groups of paths through all
 * steps of the interval on local copies. The step counter links successive intervals: it selects
 * the normals and is raised only after every block is done.
 */
#include "sde/pathensemble.h"

#include <Random123/philox.h>

#include <Random123/MicroURNG.hpp>
#include <algorithm>
#include <atomic>
#include <boost/random/normal_distribution.hpp>
#include <cmath>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "common/allocation.h"
#include "common/runerror.h"
#include "model/planeprocessdispatch.h"
#include "model/processdispatch.h"
#include "sde/controlledsde.h"
#include "sde/planesde.h"

namespace {

// Purposes of the third counter word.
constexpr std::uint64_t kIncrements = 0;
constexpr std::uint64_t kInitialPosition = 1;

int threadsFor(int requested) {
  if (requested > 0) {
    return requested;
  }
  // hardware_concurrency may return 0 when the number is unknown; one thread is used then.
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? static_cast<int>(cores) : 1;
}

// f(process) with a built-in process as its own final class.
template <class F>
void withConcrete(const Process& process, F&& f) {
  withConcreteProcess(process, std::forward<F>(f));
}
template <class F>
void withConcrete(const PlaneProcess& process, F&& f) {
  withConcretePlaneProcess(process, std::forward<F>(f));
}

}  // namespace

template <class Sde>
PathEnsemble<Sde>::PathEnsemble(const Sde& sde, const Settings& settings, ProgressSink& progress)
    : sde(sde),
      seed(settings.seed),
      dt(settings.dt),
      threads(threadsFor(settings.threads)),
      progress(&progress) {
  const long long paths = settings.paths;
  // The setting itself is checked, because threadsFor has already turned a negative request into a
  // positive count in the member.
  const int requestedThreads = settings.threads;
  if (paths < 1) {
    throw std::invalid_argument("the number of paths must be at least 1, got " +
                                std::to_string(paths));
  }
  if (!(dt > 0.0) || !std::isfinite(dt)) {
    throw std::invalid_argument("the step of the paths must be positive and finite, got " +
                                std::to_string(dt));
  }
  if (requestedThreads < 0) {
    throw std::invalid_argument("the number of threads must be 0 (one per core) or more, got " +
                                std::to_string(requestedThreads));
  }
  positions = allocateArray<double>(dimension * paths, 0.0);
  absorbed = allocateArray<std::uint8_t>(paths, 0);
  // A null copy means that the process can be shared, and copies stays empty. Otherwise it ends up
  // with exactly one entry per thread, as processOf indexes it by worker number.
  if (std::unique_ptr<ProcessType> first = sde.getProcess().threadCopy()) {
    copies.push_back(std::move(first));
    for (int k = 1; k < threads; ++k) {
      copies.push_back(sde.getProcess().threadCopy());
    }
  }
}

template <class Sde>
typename PathEnsemble<Sde>::Normals PathEnsemble<Sde>::normals(long long path, long long block,
                                                               std::uint64_t purpose) const {
  const r123::Philox4x64::ctr_type counter = {
      {static_cast<std::uint64_t>(path), static_cast<std::uint64_t>(block), purpose, 0}};
  const r123::Philox4x64::key_type key = {{seed, 0}};
  // The words of the counter, one Philox call per four of them.
  r123::MicroURNG<r123::Philox4x64> words(counter, key);
  // Generator and distribution are new in every call, so no state passes from one call to the next
  // and the result depends on the arguments and the seed alone.
  boost::random::normal_distribution<double> ziggurat;
  Normals z;
  for (double& value : z) {
    value = ziggurat(words);
  }
  return z;
}

template <class Sde>
template <class Work, class Finished>
void PathEnsemble<Sde>::forEachBlock(const Work& work, const Finished& finished) const {
  const long long n = size();
  // Rounded up, so the last block may be short: 200000 paths make 196 blocks, the last with 320
  // paths.
  const long long blocks = (n + blockPaths - 1) / blockPaths;
  std::atomic<long long> next{0};
  std::atomic<long long> donePaths{0};
  auto worker = [&](int number, const auto& afterBlock) {
    // fetch_add gives each block number to one thread only. A thread stops at the first number
    // past the end, so faster threads simply take more blocks.
    for (long long b = next.fetch_add(1); b < blocks; b = next.fetch_add(1)) {
      const long long begin = b * blockPaths;
      const long long end = std::min(n, (b + 1) * blockPaths);
      work(number, begin, end);
      afterBlock(donePaths.fetch_add(end - begin) + (end - begin));
    }
  };
  // The calling thread is worker 0 and takes blocks too, so one helper fewer is started. There are
  // never more workers than blocks.
  const long long helpers = std::min<long long>(threads, blocks) - 1;
  // Declared after the counters and the worker lambda that the helpers use by reference, so that
  // on any exit the threads are joined before those are destroyed.
  std::vector<std::jthread> pool;
  pool.reserve(static_cast<std::size_t>(std::max(0LL, helpers)));
  for (long long i = 0; i < helpers; ++i) {
    try {
      pool.emplace_back([&worker, number = static_cast<int>(i) + 1] {
        worker(number, [](long long /*paths*/) {});
      });
    } catch (const std::system_error& e) {
      // The threads already started finish the blocks before the vector's
      // destructor has joined them.
      throw RunError("fpmpc: cannot start thread " + std::to_string(i + 2) + " of " +
                     std::to_string(helpers + 1) + " of the sample paths: " + e.code().message() +
                     " (particleThreads = " + std::to_string(threads) + ")");
    }
  }
  // The last count passed on by the calling thread; it stays below n when a helper completes the
  // final block.
  long long reported = 0;
  worker(0, [&](long long paths) {
    reported = paths;
    finished(paths);
  });
  // The helpers may have taken the last blocks, or all of them: once they are
  // joined every path has reached the end, which the caller reports then.
  pool.clear();
  if (reported < n) {
    finished(n);
  }
}

// Block 0 with its own purpose word keeps these normals apart from those of the steps. As the step
// count also returns to 0, a second reset followed by the same intervals repeats the same paths.
template <class Sde>
void PathEnsemble<Sde>::reset() {
  forEachBlock(
      [this](int worker, long long begin, long long end) {
        const ProcessType& process = processOf(worker);
        for (long long p = begin; p < end; ++p) {
          const Normals z = normals(p, 0, kInitialPosition);
          double* x = positions.data() + dimension * p;
          sde.initialPoint(process, z.data(), x);
          absorbed[p] = sde.contains(x) ? 0 : 1;
        }
      },
      [](long long /*paths*/) {});
  stepsTaken = 0;
}

template <class Sde>
long long PathEnsemble<Sde>::stepCount(double T) const {
  if (!(T > 0.0)) {
    return 0;
  }
  // The factor absorbs rounding in the quotient: 100.00000000000001 gives 100 steps, where a plain
  // ceil would give 101 slightly shorter ones.
  return static_cast<long long>(std::ceil((T / dt) * (1.0 - 1e-12)));
}

// Runs on several threads at once for disjoint ranges [begin, end). It reads stepsTaken but leaves
// it unchanged, so every block starts from the same step number.
template <class Sde>
template <class P>
void PathEnsemble<Sde>::advancePaths(const P& process, std::span<const double> u, long long begin,
                                     long long end, double t, long long steps, double h,
                                     double sqrtH) {
  // The paths of a group advance side by side, step by step, so that the
  // processor overlaps their independent chains of operations.
  constexpr int kGroup = 8;
  constexpr int d = dimension;
  // The steps whose normals one call of the generator gives.
  constexpr long long stepsPerCall = 4 / d;
  const long long first = stepsTaken;
  const long long last = first + steps;
  for (long long g = begin; g < end; g += kGroup) {
    // The last group of a block may have fewer than kGroup paths; the unused lanes are never
    // touched.
    const int lanes = static_cast<int>(std::min<long long>(kGroup, end - g));
    std::array<double, kGroup * d> x{};
    std::array<bool, kGroup> alive{};
    std::array<Normals, kGroup> z{};
    int living = 0;
    for (int j = 0; j < lanes; ++j) {
      std::copy_n(positions.begin() + d * (g + j), d, x.begin() + d * j);
      alive[j] = absorbed[g + j] == 0;
      living += alive[j] ? 1 : 0;
    }
    double tk = t;
    // k counts from the last reset, not from the start of the interval, so consecutive intervals
    // continue the random stream. The loop ends early once the whole group is absorbed.
    for (long long k = first; living > 0 && k < last; ++k) {
      const long long lane = k % stepsPerCall;
      // An interval may begin in the middle of a set of normals, which is then drawn again. With d
      // = 1 and first = 6, the lane is 2 and the set is number 1, so step 6 uses z[2], just as it
      // would in an uninterrupted run.
      if (lane == 0 || k == first) {
        for (int j = 0; j < lanes; ++j) {
          if (alive[j]) {
            z[j] = normals(g + j, k / stepsPerCall, kIncrements);
          }
        }
      }
      for (int j = 0; j < lanes; ++j) {
        if (alive[j]) {
          double* xj = x.data() + d * j;
          sde.step(process, u, xj, tk, h, sqrtH, z[j].data() + d * lane);
          // The position is not moved back, so an absorbed path is stored at the point outside the
          // domain where its step ended.
          if (!sde.contains(xj)) {
            alive[j] = false;
            --living;
          }
        }
      }
      tk = tk + h;
    }
    for (int j = 0; j < lanes; ++j) {
      std::copy_n(x.begin() + d * j, d, positions.begin() + d * (g + j));
      absorbed[g + j] = alive[j] ? 0 : 1;
    }
  }
}

// An interval that is not positive takes no steps and leaves paths and step count alone. The
// vector u is shared by all threads and must stay valid until the call returns.
template <class Sde>
void PathEnsemble<Sde>::advance(double t, std::span<const double> u, double T) {
  const long long steps = stepCount(T);
  if (steps == 0) {
    return;
  }
  const double h = T / static_cast<double>(steps);
  const double sqrtH = std::sqrt(h);
  forEachBlock(
      [&](int worker, long long begin, long long end) {
        // The concrete type is resolved once per block, outside the loops over paths and steps.
        withConcrete(processOf(worker), [&](const auto& process) {
          advancePaths(process, u, begin, end, t, steps, h, sqrtH);
        });
      },
      [&](long long paths) { progress->pathsAdvanced(paths, size()); });
  // Raised only after forEachBlock has joined its helpers, because advancePaths reads it on every
  // thread.
  stepsTaken += steps;
}

template <class Sde>
long long PathEnsemble<Sde>::survivors() const {
  // Relies on absorbed holding nothing but 0 and 1.
  return size() - std::count(absorbed.begin(), absorbed.end(), std::uint8_t{1});
}

// The member templates are defined in this source file, so each Sde in use needs an instantiation
// here.
template class PathEnsemble<ControlledSde>;
template class PathEnsemble<PlaneSde>;
