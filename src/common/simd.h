#pragma once

#include <cstring>

#include "common/vectorpath.h"

// Vectors of doubles for the loops that exist once per vector path: Vec2 is
// the baseline's 128-bit register, Vec4 AVX2's 256-bit register (two 128-bit
// registers where the baseline compiles it). Arithmetic on them acts on each
// element alone with the rounding of the scalar operation, so a loop written
// on them gives the bits of its scalar form on either path. Only the kernel
// sources include this header.
//
// The vectors never cross a function boundary that is not inlined, so the
// compilers' note on the calling convention of 32-byte vectors does not
// apply.
#pragma GCC diagnostic ignored "-Wpsabi"

using Vec2 = double __attribute__((vector_size(16)));
using Vec4 = double __attribute__((vector_size(32)));

// Number of doubles in a vector.
template <class V>
inline constexpr int lanes = static_cast<int>(sizeof(V) / sizeof(double));

template <class V>
FPMPC_ALWAYS_INLINE V splat(double s) {
  if constexpr (lanes<V> == 2) {
    return V{s, s};
  } else {
    return V{s, s, s, s};
  }
}

// Loads and stores at any alignment.
template <class V>
FPMPC_ALWAYS_INLINE V loadVector(const double* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class V>
FPMPC_ALWAYS_INLINE void storeVector(double* p, const V& v) {
  std::memcpy(p, &v, sizeof v);
}
