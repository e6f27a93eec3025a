#pragma once

#include <cstdint>
#include <vector>

#include "common/allocation.h"

// `count` bands of `length` doubles, zero at the start, each beginning on a
// 64-byte cache line, so that a vector loop's loads of a band from a
// multiple of the vector width are aligned: band k starts stride() doubles
// (length rounded up to whole cache lines) after band k - 1.
class AlignedBands {
 public:
  AlignedBands(int count, long long length)
      : bandStride((length + lineDoubles - 1) / lineDoubles * lineDoubles),
        store(allocateArray<double>(count * bandStride + lineDoubles, 0.0)) {
    const auto address = reinterpret_cast<std::uintptr_t>(store.data());
    const std::uintptr_t misalignment = address % lineBytes;
    origin = store.data() + (misalignment == 0 ? 0 : (lineBytes - misalignment) / sizeof(double));
  }

  AlignedBands(const AlignedBands&) = delete;
  AlignedBands& operator=(const AlignedBands&) = delete;

  double* band(int k) const { return origin + k * bandStride; }
  long long stride() const { return bandStride; }

 private:
  static constexpr long long lineDoubles = 8;
  static constexpr std::uintptr_t lineBytes = lineDoubles * sizeof(double);

  long long bandStride;
  std::vector<double> store;
  double* origin = nullptr;
};
