#include "common/linepool.h"

#include <string>
#include <system_error>

#include "common/runerror.h"

namespace {

// How long a thread waits for the next loop before it sleeps: spins with
// the processor's pause hint, then yields of its processor. The loops of a
// time step follow each other within microseconds.
constexpr int kSpins = 256;
constexpr int kYields = 2000;

// The ticket: the loop's generation (24 bits), its number of chunks and the
// next chunk's index (20 bits each).
constexpr int kFieldBits = 20;
constexpr int kGenerationShift = 2 * kFieldBits;
constexpr std::uint64_t kFieldMask = (1ULL << kFieldBits) - 1;
constexpr std::uint64_t kGenerationMask = (1ULL << 24) - 1;

void spinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Spins, then yields, while `value` is `old`; returns the value it found.
template <class T>
T spinWhile(const std::atomic<T>& value, T old) {
  T now = value.load(std::memory_order_acquire);
  for (int i = 0; now == old && i < kSpins; ++i) {
    spinPause();
    now = value.load(std::memory_order_acquire);
  }
  for (int i = 0; now == old && i < kYields; ++i) {
    std::this_thread::yield();
    now = value.load(std::memory_order_acquire);
  }
  return now;
}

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
      // The generation before the first loop: a thread that starts late
      // still sees every loop after it, and the end.
      workers.emplace_back([this] { workerLoop(0); });
    } catch (const std::system_error& e) {
      stopping.store(true);
      publish(generation.load() + 1);
      throw RunError("fpmpc: cannot start thread " + std::to_string(i + 2) + " of " +
                     std::to_string(helpers + 1) + " of the line sweeps: " + e.code().message());
    }
  }
}

LinePool::~LinePool() {
  stopping.store(true);
  publish(generation.load() + 1);
  // The jthreads join as the vector goes.
}

void LinePool::takeChunks(std::uint32_t loop) {
  std::uint64_t t = ticket.load(std::memory_order_acquire);
  for (;;) {
    const std::uint64_t index = t & kFieldMask;
    if ((t >> kGenerationShift) != (loop & kGenerationMask) ||
        index >= ((t >> kFieldBits) & kFieldMask)) {
      return;
    }
    // A successful exchange holds the loop open: it cannot end before this
    // chunk is done, so its fields stay as they are.
    if (!ticket.compare_exchange_weak(t, t + 1, std::memory_order_acq_rel,
                                      std::memory_order_acquire)) {
      continue;
    }
    const long long begin = static_cast<long long>(index) * chunk;
    job(context, begin, begin + chunk < count ? begin + chunk : count);
    if (doneChunks.fetch_add(1, std::memory_order_acq_rel) + 1 == chunks) {
      const std::lock_guard<std::mutex> lock(sleep);
      finished.notify_one();
    }
    t = ticket.load(std::memory_order_acquire);
  }
}

void LinePool::workerLoop(std::uint32_t seen) {
  for (;;) {
    std::uint32_t now = spinWhile(generation, seen);
    if (now == seen) {
      std::unique_lock<std::mutex> lock(sleep);
      published.wait(lock, [&] {
        return generation.load(std::memory_order_acquire) != seen || stopping.load();
      });
      now = generation.load(std::memory_order_acquire);
    }
    seen = now;
    if (stopping.load()) {
      return;
    }
    takeChunks(seen);
  }
}

// The mutex orders the store with a sleeper's test: a thread that found the
// old generation under the lock is waiting before the notification.
void LinePool::publish(std::uint32_t loop) {
  generation.store(loop, std::memory_order_release);
  const std::lock_guard<std::mutex> lock(sleep);
  published.notify_all();
}

void LinePool::run(long long count, long long chunk, Job job, const void* context) {
  this->job = job;
  this->context = context;
  this->count = count;
  // At most 2^20 chunks fit the ticket: longer loops take longer chunks.
  const long long fewest =
      (count + static_cast<long long>(kFieldMask) - 1) / static_cast<long long>(kFieldMask);
  this->chunk = chunk > fewest ? chunk : fewest;
  chunks = (count + this->chunk - 1) / this->chunk;
  doneChunks.store(0, std::memory_order_relaxed);
  const std::uint32_t loop = generation.load(std::memory_order_relaxed) + 1;
  ticket.store(((loop & kGenerationMask) << kGenerationShift) |
                   (static_cast<std::uint64_t>(chunks) << kFieldBits),
               std::memory_order_release);
  publish(loop);
  takeChunks(loop);
  long long done = doneChunks.load(std::memory_order_acquire);
  while (done != chunks) {
    done = spinWhile(doneChunks, done);
    if (done != chunks) {
      std::unique_lock<std::mutex> lock(sleep);
      finished.wait(lock, [&] { return doneChunks.load(std::memory_order_acquire) == chunks; });
      done = chunks;
    }
  }
}
