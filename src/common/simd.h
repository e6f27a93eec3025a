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

// A double or a vector of doubles, T, loaded, stored or formed from one
// value: the scalar rows and the vector rows of a loop written once.
template <class T>
FPMPC_ALWAYS_INLINE T load(const double* p) {
  if constexpr (sizeof(T) == sizeof(double)) {
    return *p;
  } else {
    return loadVector<T>(p);
  }
}

template <class T>
FPMPC_ALWAYS_INLINE void store(double* p, const T& value) {
  if constexpr (sizeof(T) == sizeof(double)) {
    *p = value;
  } else {
    storeVector(p, value);
  }
}

template <class T>
FPMPC_ALWAYS_INLINE T broadcast(double s) {
  if constexpr (sizeof(T) == sizeof(double)) {
    return s;
  } else {
    return splat<T>(s);
  }
}

// Four partial sums in registers while a vector loop runs: one vector of the
// four, or two vectors of two, where the rows j and j + 1 (j even) add to
// sums j mod 4 and j mod 4 + 1. Taken from four doubles and handed back.
template <class V>
class LaneSums {
  static constexpr int L = lanes<V>;

 public:
  FPMPC_ALWAYS_INLINE explicit LaneSums(const double* s) {
    for (int k = 0; k < 4 / L; ++k) {
      part[k] = loadVector<V>(s + k * L);
    }
  }
  FPMPC_ALWAYS_INLINE void add(int j, const V& v) {
    if constexpr (L == 4) {
      part[0] += v;
    } else if ((j & 2) != 0) {
      part[1] += v;
    } else {
      part[0] += v;
    }
  }
  FPMPC_ALWAYS_INLINE void storeTo(double* s) const {
    for (int k = 0; k < 4 / L; ++k) {
      storeVector(s + k * L, part[k]);
    }
  }

 private:
  V part[4 / L];
};
