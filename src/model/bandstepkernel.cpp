#include "model/bandstepkernel.h"

#include <algorithm>
#include <type_traits>

#include "common/simd.h"

namespace {

enum class Form { Product, Step, StepWithGradient, StepWithControlDerivative, ControlDerivative };

constexpr bool formsRowSum(Form form) { return form != Form::ControlDerivative; }
constexpr bool addsControlDerivative(Form form) {
  return form == Form::StepWithControlDerivative || form == Form::ControlDerivative;
}

using ControlDerivative = BandStepKernel::ControlDerivative;

// The arrays of one pass (beta null for db/du = 1; dJdu null for a scalar
// control, whose drift terms go to the partial sums of d).
struct Operands {
  const double* w[5];
  const double* y;
  double* out;
  double dt;
  const double* beta;
  const double* x;
  double* grad;
  double h2;
  double* dJdu;
  double factor;
  ControlDerivative* d;
};

// The scalars of a pass as values or vectors of them, formed once before a
// loop (the compilers do not hoist the forming of a vector out of one).
template <class T>
struct Factors {
  FPMPC_ALWAYS_INLINE explicit Factors(const Operands& a)
      : dt(broadcast<T>(a.dt)), h2(broadcast<T>(a.h2)), factor(broadcast<T>(a.factor)) {}
  T dt;
  T h2;
  T factor;
};

// The partial sums of a scalar row: all its terms go to sum k.
struct SlotSums {
  ControlDerivative& d;
  int k;
  FPMPC_ALWAYS_INLINE void addDrift(int /*j*/, double v) { d.driftSums[k] += v; }
  FPMPC_ALWAYS_INLINE void addSpeed(int /*j*/, double v) { d.speedSums[k] += v; }
};

template <class V>
struct VectorSums {
  FPMPC_ALWAYS_INLINE explicit VectorSums(ControlDerivative* d)
      : d(d), drift(d->driftSums.data()), speed(d->speedSums.data()) {}
  FPMPC_ALWAYS_INLINE void addDrift(int j, const V& v) { drift.add(j, v); }
  FPMPC_ALWAYS_INLINE void addSpeed(int j, const V& v) { speed.add(j, v); }
  FPMPC_ALWAYS_INLINE void finish() const {
    drift.storeTo(d->driftSums.data());
    speed.storeTo(d->speedSums.data());
  }
  ControlDerivative* d;
  LaneSums<V> drift;
  LaneSums<V> speed;
};

// The forms without partial sums.
struct NoSums {
  explicit NoSums(ControlDerivative* /*d*/) {}
  void finish() const {}
};

// The control derivative's terms of row j (or rows j .. j + lanes - 1).
template <class T, bool unitBeta, bool distributed, class Sums>
FPMPC_ALWAYS_INLINE void controlDerivativeTerms(const Operands& a, const Factors<T>& k, int j,
                                                const T (&y)[5], Sums& sums) {
  const T x = load<T>(a.x + j);
  T bx = x;
  if constexpr (!unitBeta) {
    bx = load<T>(a.beta + j) * x;
  }
  const T central = (y[0] - 8.0 * y[1]) + (8.0 * y[3] - y[4]);
  const T drift = bx * central;
  if constexpr (distributed) {
    store(a.dJdu + j, load<T>(a.dJdu + j) + k.factor * drift);
  } else {
    sums.addDrift(j, drift);
  }
  const T fourth = ((4.0 * y[1] - y[0]) - 6.0 * y[2]) + (4.0 * y[3] - y[4]);
  sums.addSpeed(j, x * fourth);
}

// Row j (or rows j .. j + lanes - 1) from the five windows y[k] = y_{j+k-2}.
template <class T, Form form, bool unitBeta, bool distributed, class Sums>
FPMPC_ALWAYS_INLINE void rowsAt(const Operands& a, const Factors<T>& k, int j, const T (&y)[5],
                                Sums& sums) {
  const T dt = k.dt;
  if constexpr (formsRowSum(form)) {
    const T s = load<T>(a.w[0] + j) * y[0] + load<T>(a.w[1] + j) * y[1] +
                load<T>(a.w[2] + j) * y[2] + load<T>(a.w[3] + j) * y[3] +
                load<T>(a.w[4] + j) * y[4];
    if constexpr (form == Form::Product) {
      store(a.out + j, s);
    } else {
      store(a.out + j, y[2] + dt * s);
    }
  }
  if constexpr (form == Form::StepWithGradient) {
    const T dydx = (y[3] - y[1]) / k.h2;
    T bx = load<T>(a.x + j);
    if constexpr (!unitBeta) {
      bx = load<T>(a.beta + j) * bx;
    }
    store(a.grad + j, load<T>(a.grad + j) + dt * (bx * dydx));
  }
  if constexpr (addsControlDerivative(form)) {
    controlDerivativeTerms<T, unitBeta, distributed>(a, k, j, y, sums);
  }
}

template <Form form, bool unitBeta, bool distributed>
FPMPC_ALWAYS_INLINE void scalarRow(const Operands& a, int j) {
  const double* y = a.y + j;
  const double window[5] = {y[-2], y[-1], y[0], y[1], y[2]};
  const Factors<double> k(a);
  if constexpr (addsControlDerivative(form)) {
    SlotSums sums{*a.d, j & 3};
    rowsAt<double, form, unitBeta, distributed>(a, k, j, window, sums);
  } else {
    NoSums sums(nullptr);
    rowsAt<double, form, unitBeta, distributed>(a, k, j, window, sums);
  }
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
// model's bands are aligned, and a vector's lanes fall on the partial sums
// in order), vectors, scalar rows to the end. With 128-bit vectors the five
// windows are five loads. With 256-bit vectors, where misaligned loads cost
// the most, a vector of rows loads y at j and at j + 2 and keeps the window
// at j - 2 from the previous vector; the windows at j - 1 and j + 1 are
// shuffled from these.
template <class V, Form form, bool unitBeta, bool distributed>
FPMPC_ALWAYS_INLINE void body(const Operands& a, int first, int last) {
  constexpr int L = lanes<V>;
  const int start = std::min(last, std::max(L, (first + L - 1) / L * L));
  int j = first;
  for (; j < start; ++j) {
    scalarRow<form, unitBeta, distributed>(a, j);
  }
  if (j + L <= last) {
    const Factors<V> k(a);
    std::conditional_t<addsControlDerivative(form), VectorSums<V>, NoSums> sums(a.d);
    if constexpr (L == 4) {
      V left = loadVector<V>(a.y + j - 2);
      for (; j + L <= last; j += L) {
        const V centre = loadVector<V>(a.y + j);
        const V right = loadVector<V>(a.y + j + 2);
        const V window[5] = {left, between(left, centre), centre, between(centre, right), right};
        rowsAt<V, form, unitBeta, distributed>(a, k, j, window, sums);
        left = right;
      }
    } else {
      for (; j + L <= last; j += L) {
        const double* y = a.y + j;
        const V window[5] = {loadVector<V>(y - 2), loadVector<V>(y - 1), loadVector<V>(y),
                             loadVector<V>(y + 1), loadVector<V>(y + 2)};
        rowsAt<V, form, unitBeta, distributed>(a, k, j, window, sums);
      }
    }
    sums.finish();
  }
  for (; j < last; ++j) {
    scalarRow<form, unitBeta, distributed>(a, j);
  }
}

// Job::run<unitBeta, distributed>(a, args...) for the flags of the operands.
template <class Job, class... Args>
FPMPC_ALWAYS_INLINE void withControlFlags(const Operands& a, Args&&... args) {
  if (a.beta == nullptr) {
    if (a.dJdu != nullptr) {
      Job::template run<true, true>(a, args...);
    } else {
      Job::template run<true, false>(a, args...);
    }
  } else if (a.dJdu != nullptr) {
    Job::template run<false, true>(a, args...);
  } else {
    Job::template run<false, false>(a, args...);
  }
}

template <class V, Form form>
struct RowsJob {
  template <bool unitBeta, bool distributed>
  FPMPC_ALWAYS_INLINE static void run(const Operands& a, int first, int last) {
    body<V, form, unitBeta, distributed>(a, first, last);
  }
};

struct BoundaryRowJob {
  template <bool unitBeta, bool distributed>
  static void run(const Operands& a, int j, const double (&y)[5], SlotSums& sums) {
    controlDerivativeTerms<double, unitBeta, distributed>(a, Factors<double>(a), j, y, sums);
  }
};

template <class V, Form form>
FPMPC_ALWAYS_INLINE void dispatch(const Operands& a, int first, int last) {
  if constexpr (form == Form::Product || form == Form::Step) {
    body<V, form, false, false>(a, first, last);
  } else if constexpr (form == Form::StepWithGradient) {
    if (a.beta == nullptr) {
      body<V, form, true, false>(a, first, last);
    } else {
      body<V, form, false, false>(a, first, last);
    }
  } else {
    withControlFlags<RowsJob<V, form>>(a, first, last);
  }
}

Operands operands(const BandStepKernel::Rows& r) {
  return {{r.w[0], r.w[1], r.w[2], r.w[3], r.w[4]},
          r.y,
          r.out,
          r.dt,
          nullptr,
          nullptr,
          nullptr,
          0.0,
          nullptr,
          0.0,
          nullptr};
}

Operands operands(const BandStepKernel::Rows& r, const BandStepKernel::Gradient& g) {
  Operands a = operands(r);
  a.beta = g.beta;
  a.x = g.x;
  a.grad = g.grad;
  a.h2 = g.h2;
  return a;
}

Operands operands(const BandStepKernel::Rows& r, ControlDerivative& d) {
  Operands a = operands(r);
  a.beta = d.beta;
  a.x = d.x;
  a.dJdu = d.dJdu;
  a.factor = d.factor;
  a.d = &d;
  return a;
}

Operands operands(const double* y, ControlDerivative& d) {
  return operands(BandStepKernel::Rows{{}, y, nullptr, 0.0}, d);
}

void productBaseline(const BandStepKernel::Rows& r, int first, int last) {
  dispatch<Vec2, Form::Product>(operands(r), first, last);
}
FPMPC_TARGET_AVX2 void productAvx2(const BandStepKernel::Rows& r, int first, int last) {
  dispatch<Vec4, Form::Product>(operands(r), first, last);
}
void stepBaseline(const BandStepKernel::Rows& r, int first, int last) {
  dispatch<Vec2, Form::Step>(operands(r), first, last);
}
FPMPC_TARGET_AVX2 void stepAvx2(const BandStepKernel::Rows& r, int first, int last) {
  dispatch<Vec4, Form::Step>(operands(r), first, last);
}
void gradientBaseline(const BandStepKernel::Rows& r, const BandStepKernel::Gradient& g, int first,
                      int last) {
  dispatch<Vec2, Form::StepWithGradient>(operands(r, g), first, last);
}
FPMPC_TARGET_AVX2 void gradientAvx2(const BandStepKernel::Rows& r,
                                    const BandStepKernel::Gradient& g, int first, int last) {
  dispatch<Vec4, Form::StepWithGradient>(operands(r, g), first, last);
}
void exactStepBaseline(const BandStepKernel::Rows& r, ControlDerivative& d, int first, int last) {
  dispatch<Vec2, Form::StepWithControlDerivative>(operands(r, d), first, last);
}
FPMPC_TARGET_AVX2 void exactStepAvx2(const BandStepKernel::Rows& r, ControlDerivative& d, int first,
                                     int last) {
  dispatch<Vec4, Form::StepWithControlDerivative>(operands(r, d), first, last);
}
void controlDerivativeBaseline(const double* y, ControlDerivative& d, int first, int last) {
  dispatch<Vec2, Form::ControlDerivative>(operands(y, d), first, last);
}
FPMPC_TARGET_AVX2 void controlDerivativeAvx2(const double* y, ControlDerivative& d, int first,
                                             int last) {
  dispatch<Vec4, Form::ControlDerivative>(operands(y, d), first, last);
}

}  // namespace

BandStepKernel::BandStepKernel(VectorPath path)
    : vectorPath(vectorPathSupported(path) ? path : VectorPath::Baseline),
      productRows(vectorPath == VectorPath::Avx2 ? productAvx2 : productBaseline),
      stepRows(vectorPath == VectorPath::Avx2 ? stepAvx2 : stepBaseline),
      gradientRows(vectorPath == VectorPath::Avx2 ? gradientAvx2 : gradientBaseline),
      exactStepRows(vectorPath == VectorPath::Avx2 ? exactStepAvx2 : exactStepBaseline),
      controlDerivativeRows(vectorPath == VectorPath::Avx2 ? controlDerivativeAvx2
                                                           : controlDerivativeBaseline) {}

void BandStepKernel::controlDerivativeRow(ControlDerivative& d, int j, const double (&window)[5],
                                          int k) {
  SlotSums sums{d, k};
  withControlFlags<BoundaryRowJob>(operands(nullptr, d), j, window, sums);
}
