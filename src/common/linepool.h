#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

// A fixed set of worker threads (std::jthread) that share the chunks of one
// loop at a time with the calling thread: forChunks(count, chunk, work)
// calls work(begin, end) for the chunks [0, chunk), [chunk, 2 chunk), ... of
// [0, count) and returns when every chunk is done. Which thread takes which
// chunk varies from call to call; a caller whose chunks write disjoint
// parts and reduce nothing across chunks gets the same bits for any number
// of threads. Nothing is allocated per call.
//
// A loop is published as a generation; a thread takes a chunk by advancing
// a ticket that holds the generation, the number of chunks and the next
// chunk's index, and only while that index is a chunk of the loop, so a
// thread that wakes late finds the loop over and takes nothing: the caller
// waits for the chunks, not for every thread. Threads wait for the next loop
// briefly spinning, then yielding, then asleep on a condition variable.
// work must not throw.
class LinePool {
 public:
  // threads: the threads that work, the caller included; 0 takes one per
  // processor core. Throws RunError naming the thread that cannot start.
  explicit LinePool(int threads = 1);
  ~LinePool();

  LinePool(const LinePool&) = delete;
  LinePool& operator=(const LinePool&) = delete;

  int threads() const { return static_cast<int>(workers.size()) + 1; }

  template <class Work>
  void forChunks(long long count, long long chunk, const Work& work) {
    const long long chunks = (count + chunk - 1) / chunk;
    if (workers.empty() || chunks <= 1) {
      for (long long begin = 0; begin < count; begin += chunk) {
        work(begin, begin + chunk < count ? begin + chunk : count);
      }
      return;
    }
    run(
        count, chunk,
        [](const void* context, long long begin, long long end) {
          (*static_cast<const Work*>(context))(begin, end);
        },
        &work);
  }

  // The threads a setting asks for: the setting, or the processor cores for 0.
  static int threadsFor(int requested);

 private:
  using Job = void (*)(const void* context, long long begin, long long end);

  void run(long long count, long long chunk, Job job, const void* context);
  // Takes and does chunks of the loop of generation `loop` while there are.
  void takeChunks(std::uint32_t loop);
  // Serves the loops after generation `seen` until the pool stops.
  void workerLoop(std::uint32_t seen);
  // Makes `loop` the current generation and wakes the sleeping threads.
  void publish(std::uint32_t loop);

  // The current loop, valid while its chunks are being done.
  Job job = nullptr;
  const void* context = nullptr;
  long long count = 0;
  long long chunk = 1;
  long long chunks = 0;
  // The generation, the number of chunks and the next chunk's index.
  std::atomic<std::uint64_t> ticket{0};
  std::atomic<std::uint32_t> generation{0};
  std::atomic<long long> doneChunks{0};
  std::atomic<bool> stopping{false};
  // Where threads sleep between loops, and the caller until its chunks are
  // done.
  std::mutex sleep;
  std::condition_variable published;
  std::condition_variable finished;
  std::vector<std::jthread> workers;
};
