#include "common/linepool.h"

#include <string>
#include <system_error>

#include "common/runerror.h"

namespace {

// Spins before a thread sleeps on an atomic: loops of a time step follow
// each other within microseconds.
constexpr int kSpins = 4000;

}  // namespace

int LinePool::threadsFor(int requested) {
  if (requested > 0) {
    return requested;
  }
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? static_cast<int>(cores) : 1;
}

LinePool::LinePool(int threads) {
  const int helpers = threadsFor(threads) - 1;
  workers.reserve(static_cast<std::size_t>(helpers));
  for (int i = 0; i < helpers; ++i) {
    try {
      workers.emplace_back([this](const std::stop_token& stop) { workerLoop(stop); });
    } catch (const std::system_error& e) {
      stopping.store(true);
      generation.fetch_add(1);
      generation.notify_all();
      throw RunError("fpmpc: cannot start thread " + std::to_string(i + 2) + " of " +
                     std::to_string(helpers + 1) + " of the line sweeps: " + e.code().message());
    }
  }
}

LinePool::~LinePool() {
  stopping.store(true);
  generation.fetch_add(1, std::memory_order_release);
  generation.notify_all();
  // The jthreads join as the vector goes.
}

void LinePool::takeChunks() {
  const long long chunks = (count + chunk - 1) / chunk;
  for (long long c = nextChunk.fetch_add(1, std::memory_order_relaxed); c < chunks;
       c = nextChunk.fetch_add(1, std::memory_order_relaxed)) {
    const long long begin = c * chunk;
    job(context, begin, begin + chunk < count ? begin + chunk : count);
  }
}

void LinePool::workerLoop(const std::stop_token& stop) {
  std::uint64_t seen = 0;
  for (;;) {
    std::uint64_t now = generation.load(std::memory_order_acquire);
    for (int spin = 0; now == seen && spin < kSpins; ++spin) {
      std::this_thread::yield();
      now = generation.load(std::memory_order_acquire);
    }
    if (now == seen) {
      generation.wait(seen, std::memory_order_acquire);
      now = generation.load(std::memory_order_acquire);
    }
    seen = now;
    if (stopping.load() || stop.stop_requested()) {
      return;
    }
    takeChunks();
    if (busyWorkers.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      busyWorkers.notify_one();
    }
  }
}

void LinePool::run(long long count, long long chunk, Job job, const void* context) {
  this->job = job;
  this->context = context;
  this->count = count;
  this->chunk = chunk;
  nextChunk.store(0, std::memory_order_relaxed);
  busyWorkers.store(static_cast<int>(workers.size()), std::memory_order_relaxed);
  generation.fetch_add(1, std::memory_order_release);
  generation.notify_all();
  takeChunks();
  // Every worker has finished its part of this loop before the next one is
  // published.
  int busy = busyWorkers.load(std::memory_order_acquire);
  for (int spin = 0; busy != 0 && spin < kSpins; ++spin) {
    std::this_thread::yield();
    busy = busyWorkers.load(std::memory_order_acquire);
  }
  while (busy != 0) {
    busyWorkers.wait(busy, std::memory_order_acquire);
    busy = busyWorkers.load(std::memory_order_acquire);
  }
}
