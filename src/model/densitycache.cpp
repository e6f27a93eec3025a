/*
 * Keeps the blocks of n values in one array, found by a linear search over the bits of their
 * times; a clock raised on each hit and insertion orders them by last use.
 */
#include "model/densitycache.h"

#include <bit>
#include <cstddef>

#include "common/allocation.h"

DensityCache::DensityCache(int n, int capacity)
    : n(n),
      timeBits(allocateArray<unsigned long long>(capacity)),
      lastUse(allocateArray<unsigned long long>(capacity)),
      filled(static_cast<std::size_t>(capacity), false),
      values(allocateArray<double>(static_cast<long long>(n) * capacity)) {}

const double* DensityCache::find(double t) {
  const auto bits = std::bit_cast<unsigned long long>(t);
  for (std::size_t e = 0; e < timeBits.size(); ++e) {
    if (filled[e] && timeBits[e] == bits) {
      lastUse[e] = ++clock;
      return values.data() + static_cast<std::ptrdiff_t>(e) * n;
    }
  }
  return nullptr;
}

// Does not search for t, so call find first or one time may fill two entries; needs a capacity of
// at least 1. With lastUse {3, 1, 2}, entry 1 is replaced and stamped 4.
double* DensityCache::insert(double t) {
  std::size_t oldest = 0;
  for (std::size_t e = 1; e < timeBits.size(); ++e) {
    if (lastUse[e] < lastUse[oldest]) {
      oldest = e;
    }
  }
  timeBits[oldest] = std::bit_cast<unsigned long long>(t);
  lastUse[oldest] = ++clock;
  filled[oldest] = true;
  return values.data() + static_cast<std::ptrdiff_t>(oldest) * n;
}
