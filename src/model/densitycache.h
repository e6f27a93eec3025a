#pragma once

#include <vector>

// The last few densities of a function of time, kept by the exact time
// (its bits) they were formed for, so that a density asked for again is
// copied instead of formed anew. The least recently used entry makes room
// for a new one.
class DensityCache {
 public:
  // capacity entries of n values each (none by default).
  explicit DensityCache(int n = 0, int capacity = 0);

  // The values stored for time t, or null.
  const double* find(double t);
  // The entry for time t, taken from the least recently used one; the
  // caller fills its n values.
  double* insert(double t);

 private:
  int n;
  std::vector<unsigned long long> timeBits;
  std::vector<unsigned long long> lastUse;
  std::vector<bool> filled;
  std::vector<double> values;
  unsigned long long clock = 0;
};
