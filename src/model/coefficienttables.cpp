/*
 * Evaluates f, g and D of a process at fixed points and keeps the results in a small hash table
 * keyed by time. The constructor fills entry 0 for time 0. After that, load selects a kept entry
 * or fills the next one, and the accessors view the selected entry.
 */
#include "model/coefficienttables.h"

#include <algorithm>
#include <bit>

#include "common/allocation.h"
#include "model/process.h"

CoefficientTables::CoefficientTables(const Process& process, std::span<const double> points,
                                     int timesKept)
    : process(process),
      points(points),
      n(points.size()),
      timeDependent(process.coefficientsDependOnTime()),
      capacity(timeDependent ? std::max(timesKept, 1) : 1) {
  const auto slots = static_cast<long long>(std::bit_ceil(2 * static_cast<unsigned>(capacity)));
  slotBits = allocateArray<std::uint64_t>(slots, 0);
  slotEntry = allocateArray<int>(slots, 0);
  values = allocateArray<double>(3LL * capacity * static_cast<long long>(n), 0.0);
  fill(0, 0.0);
  used = 1;
}

// Returns the slot holding the bits or, when they are not kept, the empty slot where they belong.
// At most half the slots are in use (a capacity of 3 gives 8), so the search ends.
int CoefficientTables::find(std::uint64_t bits) const {
  const std::size_t mask = slotBits.size() - 1;
  std::size_t s = (bits ^ (bits >> 29)) * 0x9E3779B97F4A7C15ULL >> 20 & mask;
  while (slotEntry[s] != 0 && slotBits[s] != bits) {
    s = (s + 1) & mask;
  }
  return static_cast<int>(s);
}

void CoefficientTables::fill(int e, double t) {
  const auto table = [&](int which) {
    return std::span<double>(values.data() + (3 * static_cast<std::size_t>(e) + which) * n, n);
  };
  process.coefficientTables(t, points, table(0), table(1), table(2));
  entry = e;
  if (timeDependent) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(t);
    const int s = find(bits);
    slotBits[s] = bits;
    slotEntry[s] = e + 1;
  }
}

void CoefficientTables::load(double t) {
  if (!timeDependent) {
    return;
  }
  const int s = find(std::bit_cast<std::uint64_t>(t));
  if (slotEntry[s] != 0) {
    entry = slotEntry[s] - 1;
    return;
  }
  if (used == capacity) {
    // Entries are refilled from 0 on, so spans obtained before may see their values overwritten.
    std::fill(slotEntry.begin(), slotEntry.end(), 0);
    used = 0;
  }
  fill(used, t);
  ++used;
}
