#include "model/bandstepkernel.h"

#include <algorithm>

#include "common/simd.h"

namespace {

enum class Form { Product, Step, StepWithGradient };

// The arrays of one pass (beta null for db/du = 1).
struct Operands {
  const double* w[5];
  const double* y;
  double* out;
  double dt;
  const double* beta;
  const double* x;
  double* grad;
  double h2;
};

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

// Row j (or rows j .. j + lanes - 1) from the five windows y[k] = y_{j+k-2}.
template <class T, Form form, bool unitBeta>
FPMPC_ALWAYS_INLINE void rowsAt(const Operands& a, int j, const T (&y)[5]) {
  const T s = load<T>(a.w[0] + j) * y[0] + load<T>(a.w[1] + j) * y[1] + load<T>(a.w[2] + j) * y[2] +
              load<T>(a.w[3] + j) * y[3] + load<T>(a.w[4] + j) * y[4];
  const T dt = broadcast<T>(a.dt);
  if constexpr (form == Form::Product) {
    store(a.out + j, s);
  } else {
    store(a.out + j, y[2] + dt * s);
  }
  if constexpr (form == Form::StepWithGradient) {
    const T dydx = (y[3] - y[1]) / broadcast<T>(a.h2);
    T bx = load<T>(a.x + j);
    if constexpr (!unitBeta) {
      bx = load<T>(a.beta + j) * bx;
    }
    store(a.grad + j, load<T>(a.grad + j) + dt * (bx * dydx));
  }
}

template <Form form, bool unitBeta>
FPMPC_ALWAYS_INLINE void scalarRow(const Operands& a, int j) {
  const double* y = a.y + j;
  const double window[5] = {y[-2], y[-1], y[0], y[1], y[2]};
  rowsAt<double, form, unitBeta>(a, j, window);
}

// (a_1, b_0, a_3, b_2): between two windows that lie two values apart, the
// window one value from either.
template <class V>
FPMPC_ALWAYS_INLINE V between(const V& a, const V& b) {
  if constexpr (lanes<V> == 2) {
    return __builtin_shufflevector(a, b, 1, 2);
  } else {
    return __builtin_shufflevector(a, b, 1, 4, 3, 6);
  }
}

// Scalar rows up to the first multiple of the vector width (where the
// model's bands are aligned), vectors, scalar rows to the end. With 128-bit
// vectors the five windows are five loads. With 256-bit vectors, where
// misaligned loads cost the most, a vector of rows loads y at j and at j + 2
// and keeps the window at j - 2 from the previous vector; the windows at
// j - 1 and j + 1 are shuffled from these.
template <class V, Form form, bool unitBeta>
FPMPC_ALWAYS_INLINE void body(const Operands& a, int first, int last) {
  constexpr int L = lanes<V>;
  const int start = std::min(last, std::max(L, (first + L - 1) / L * L));
  int j = first;
  for (; j < start; ++j) {
    scalarRow<form, unitBeta>(a, j);
  }
  if constexpr (L == 4) {
    if (j + L <= last) {
      V left = loadVector<V>(a.y + j - 2);
      for (; j + L <= last; j += L) {
        const V centre = loadVector<V>(a.y + j);
        const V right = loadVector<V>(a.y + j + 2);
        const V window[5] = {left, between(left, centre), centre, between(centre, right), right};
        rowsAt<V, form, unitBeta>(a, j, window);
        left = right;
      }
    }
  } else {
    for (; j + L <= last; j += L) {
      const double* y = a.y + j;
      const V window[5] = {loadVector<V>(y - 2), loadVector<V>(y - 1), loadVector<V>(y),
                           loadVector<V>(y + 1), loadVector<V>(y + 2)};
      rowsAt<V, form, unitBeta>(a, j, window);
    }
  }
  for (; j < last; ++j) {
    scalarRow<form, unitBeta>(a, j);
  }
}

Operands operands(const BandStepKernel::Rows& r, const BandStepKernel::Gradient* g) {
  Operands a{
      {r.w[0], r.w[1], r.w[2], r.w[3], r.w[4]}, r.y, r.out, r.dt, nullptr, nullptr, nullptr, 0.0};
  if (g != nullptr) {
    a.beta = g->beta;
    a.x = g->x;
    a.grad = g->grad;
    a.h2 = g->h2;
  }
  return a;
}

template <class V, Form form>
FPMPC_ALWAYS_INLINE void dispatch(const BandStepKernel::Rows& r, const BandStepKernel::Gradient* g,
                                  int first, int last) {
  const Operands a = operands(r, g);
  if (form == Form::StepWithGradient && a.beta == nullptr) {
    body<V, form, true>(a, first, last);
  } else {
    body<V, form, false>(a, first, last);
  }
}

void productBaseline(const BandStepKernel::Rows& r, int first, int last) {
  dispatch<Vec2, Form::Product>(r, nullptr, first, last);
}
FPMPC_TARGET_AVX2 void productAvx2(const BandStepKernel::Rows& r, int first, int last) {
  dispatch<Vec4, Form::Product>(r, nullptr, first, last);
}
void stepBaseline(const BandStepKernel::Rows& r, int first, int last) {
  dispatch<Vec2, Form::Step>(r, nullptr, first, last);
}
FPMPC_TARGET_AVX2 void stepAvx2(const BandStepKernel::Rows& r, int first, int last) {
  dispatch<Vec4, Form::Step>(r, nullptr, first, last);
}
void gradientBaseline(const BandStepKernel::Rows& r, const BandStepKernel::Gradient& g, int first,
                      int last) {
  dispatch<Vec2, Form::StepWithGradient>(r, &g, first, last);
}
FPMPC_TARGET_AVX2 void gradientAvx2(const BandStepKernel::Rows& r,
                                    const BandStepKernel::Gradient& g, int first, int last) {
  dispatch<Vec4, Form::StepWithGradient>(r, &g, first, last);
}

}  // namespace

BandStepKernel::BandStepKernel(VectorPath path)
    : vectorPath(vectorPathSupported(path) ? path : VectorPath::Baseline),
      productRows(vectorPath == VectorPath::Avx2 ? productAvx2 : productBaseline),
      stepRows(vectorPath == VectorPath::Avx2 ? stepAvx2 : stepBaseline),
      gradientRows(vectorPath == VectorPath::Avx2 ? gradientAvx2 : gradientBaseline) {}
