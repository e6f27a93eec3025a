#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "common/vectorpath.h"

// Parameterised cases print a path by its name ("baseline", "avx2"), not as
// the enum's bytes. (Beside the enum, so that the printer finds it.)
inline void PrintTo(VectorPath path, std::ostream* os) { *os << vectorPathName(path); }

namespace fpmpctest {

// Every entry of actual has the bits of the same entry of expected (so +0.0
// and -0.0 differ, and equal NaNs compare equal).
inline void expectSameBits(std::span<const double> expected, std::span<const double> actual) {
  ASSERT_EQ(expected.size(), actual.size());
  int differing = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (std::bit_cast<std::uint64_t>(expected[i]) != std::bit_cast<std::uint64_t>(actual[i])) {
      if (++differing <= 5) {
        ADD_FAILURE() << "entry " << i << ": " << expected[i] << " vs " << actual[i];
      }
    }
  }
  EXPECT_EQ(differing, 0);
}

// Values drawn uniformly from [lo, hi), with a few exact and negative zeros
// mixed in: kernels must keep the sign of a zero as the scalar expression
// does.
inline std::vector<double> randomValues(std::mt19937_64& gen, std::size_t n, double lo, double hi) {
  std::uniform_real_distribution<double> dist(lo, hi);
  std::vector<double> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    v[i] = i % 11 == 3 ? -0.0 : i % 13 == 5 ? 0.0 : dist(gen);
  }
  return v;
}

// Both vector paths, for kernels that must give the same bits on either.
inline const VectorPath kVectorPaths[] = {VectorPath::Baseline, VectorPath::Avx2};

inline std::string vectorPathLabel(VectorPath path) { return vectorPathName(path); }

}  // namespace fpmpctest

// Skips the rest of a test when the processor cannot run the path.
#define FPMPC_REQUIRE_VECTOR_PATH(path)                                             \
  if (!vectorPathSupported(path)) {                                                 \
    GTEST_SKIP() << "this processor has no " << vectorPathName(path) << " vectors"; \
  }
