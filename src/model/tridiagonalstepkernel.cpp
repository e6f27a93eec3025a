#include "model/tridiagonalstepkernel.h"

#include <algorithm>

#include "common/simd.h"

namespace {

enum class Form { Product, Step, StepWithControlDerivative, ControlDerivative };

constexpr bool formsRow(Form form) { return form != Form::ControlDerivative; }
constexpr bool addsControlDerivative(Form form) {
  return form == Form::StepWithControlDerivative || form == Form::ControlDerivative;
}

using ControlDerivative = TridiagonalStepKernel::ControlDerivative;

// The arrays of one pass, the control derivative's copied out of it (so
// that the loops keep them in registers beside their stores), and the
// derivative's partial sums (d null for the forms without the derivative).
struct Operands {
  const double* left;
  const double* diag;
  const double* right;
  const double* y;
  double* out;
  double dt;
  const double* rightWeight;
  const double* leftWeight;
  const double* halfControlDrift;
  const double* x;
  double* dJdu;
  double factor;
  ControlDerivative* d;
};

// The scalars of a pass as values or vectors of them, formed once before a
// loop.
template <class T>
struct Factors {
  FPMPC_ALWAYS_INLINE explicit Factors(const Operands& a)
      : dt(broadcast<T>(a.dt)), one(broadcast<T>(1.0)), factor(broadcast<T>(a.factor)) {}
  T dt;
  T one;
  T factor;
};

// The partial sum of a scalar row: its term goes to sum k.
struct SlotSums {
  ControlDerivative& d;
  int k;
  FPMPC_ALWAYS_INLINE void add(int /*j*/, double v) { d.sums[k] += v; }
};

// G at the right faces of the rows j .. j + lanes - 1 from the values of x
// and y at those rows and one row to the right (TridiagonalStepKernel::faceTerm).
template <class T>
FPMPC_ALWAYS_INLINE T rightFaces(const Operands& a, int j, const T& x, const T& xRight, const T& y,
                                 const T& yRight) {
  return (load<T>(a.rightWeight + j) * xRight + load<T>(a.leftWeight + j) * x) * (y - yRight);
}

// (a_{L-1}, b_0, .., b_{L-2}): the values one row to the left of those in
// b, the first of them the last one of a.
template <class V>
FPMPC_ALWAYS_INLINE V shiftIn(const V& a, const V& b) {
  if constexpr (lanes<V> == 2) {
    return __builtin_shufflevector(a, b, 1, 2);
  } else {
    return __builtin_shufflevector(a, b, 3, 4, 5, 6);
  }
}

// The product or the step of row j (or rows j .. j + lanes - 1) from the
// values of y one row to the left, at the row and one to the right.
template <class T, Form form>
FPMPC_ALWAYS_INLINE void rowValues(const Operands& a, const Factors<T>& k, int j, const T& yLeft,
                                   const T& y, const T& yRight) {
  const T left = load<T>(a.left + j);
  const T diag = load<T>(a.diag + j);
  const T right = load<T>(a.right + j);
  if constexpr (form == Form::Product) {
    store(a.out + j, (left * yLeft - diag * y) + right * yRight);
  } else {
    store(a.out + j, (k.one - k.dt * diag) * y + k.dt * (left * yLeft + right * yRight));
  }
}

// The control derivative's term of row j (or rows j .. j + lanes - 1) from
// the face terms on its left and right.
template <class T, bool distributed, class Sums>
FPMPC_ALWAYS_INLINE void derivativeTerms(const Operands& a, const Factors<T>& k, int j,
                                         const T& leftFaces, const T& rightFaces, Sums& sums) {
  const T term = load<T>(a.halfControlDrift + j) * (leftFaces + rightFaces);
  if constexpr (distributed) {
    store(a.dJdu + j, load<T>(a.dJdu + j) + k.factor * term);
  } else {
    sums.add(j, term);
  }
}

template <Form form, bool distributed>
FPMPC_ALWAYS_INLINE void scalarRow(const Operands& a, int j) {
  const Factors<double> k(a);
  const double* y = a.y;
  if constexpr (formsRow(form)) {
    rowValues<double, form>(a, k, j, y[j - 1], y[j], y[j + 1]);
  }
  if constexpr (addsControlDerivative(form)) {
    const double* x = a.x;
    SlotSums sums{*a.d, j & 3};
    derivativeTerms<double, distributed>(
        a, k, j, rightFaces<double>(a, j - 1, x[j - 1], x[j], y[j - 1], y[j]),
        rightFaces<double>(a, j, x[j], x[j + 1], y[j], y[j + 1]), sums);
  }
}

// Scalar rows up to the first multiple of the vector width (where the
// scheme's bands are aligned, and a vector's lanes fall on the partial sums
// in order), vectors, scalar rows to the end. A vector of rows loads y (and
// x) at its rows and one row to the right and keeps the values one row to
// the left from the vector before it; it computes the terms of its right
// faces and shifts those of its left faces in from the vector before it
// (computed for the first vector).
template <class V, Form form, bool distributed>
FPMPC_ALWAYS_INLINE void body(const Operands& a, int first, int last) {
  constexpr int L = lanes<V>;
  const int start = std::min(last, std::max(L, (first + L - 1) / L * L));
  int j = first;
  for (; j < start; ++j) {
    scalarRow<form, distributed>(a, j);
  }
  if (j + L <= last) {
    const Factors<V> k(a);
    const double* y = a.y;
    V yBefore = loadVector<V>(y + j - L);
    if constexpr (addsControlDerivative(form)) {
      const double* x = a.x;
      LaneSums<V> sums(a.d->sums.data());
      V previous = rightFaces<V>(a, j - L, loadVector<V>(x + j - L), loadVector<V>(x + j - L + 1),
                                 yBefore, loadVector<V>(y + j - L + 1));
      for (; j + L <= last; j += L) {
        const V yCentre = loadVector<V>(y + j);
        const V yRight = loadVector<V>(y + j + 1);
        if constexpr (formsRow(form)) {
          rowValues<V, form>(a, k, j, shiftIn(yBefore, yCentre), yCentre, yRight);
        }
        const V right =
            rightFaces<V>(a, j, loadVector<V>(x + j), loadVector<V>(x + j + 1), yCentre, yRight);
        derivativeTerms<V, distributed>(a, k, j, shiftIn(previous, right), right, sums);
        previous = right;
        yBefore = yCentre;
      }
      sums.storeTo(a.d->sums.data());
    } else {
      for (; j + L <= last; j += L) {
        const V yCentre = loadVector<V>(y + j);
        rowValues<V, form>(a, k, j, shiftIn(yBefore, yCentre), yCentre, loadVector<V>(y + j + 1));
        yBefore = yCentre;
      }
    }
  }
  for (; j < last; ++j) {
    scalarRow<form, distributed>(a, j);
  }
}

template <class V, Form form>
FPMPC_ALWAYS_INLINE void dispatch(const Operands& a, int first, int last) {
  if constexpr (addsControlDerivative(form)) {
    if (a.dJdu != nullptr) {
      body<V, form, true>(a, first, last);
    } else {
      body<V, form, false>(a, first, last);
    }
  } else {
    body<V, form, false>(a, first, last);
  }
}

Operands operands(const TridiagonalStepKernel::Rows& r) {
  return {r.left,  r.diag,  r.right, r.y,     r.out, r.dt,   nullptr,
          nullptr, nullptr, nullptr, nullptr, 0.0,   nullptr};
}

Operands operands(const TridiagonalStepKernel::Rows& r, ControlDerivative& d) {
  Operands a = operands(r);
  a.rightWeight = d.rightWeight;
  a.leftWeight = d.leftWeight;
  a.halfControlDrift = d.halfControlDrift;
  a.x = d.x;
  a.dJdu = d.dJdu;
  a.factor = d.factor;
  a.d = &d;
  return a;
}

Operands operands(const double* y, ControlDerivative& d) {
  return operands(TridiagonalStepKernel::Rows{nullptr, nullptr, nullptr, y, nullptr, 0.0}, d);
}

using Rows = TridiagonalStepKernel::Rows;

void productBaseline(const Rows& r, int first, int last) {
  dispatch<Vec2, Form::Product>(operands(r), first, last);
}
FPMPC_TARGET_AVX2 void productAvx2(const Rows& r, int first, int last) {
  dispatch<Vec4, Form::Product>(operands(r), first, last);
}
void stepBaseline(const Rows& r, int first, int last) {
  dispatch<Vec2, Form::Step>(operands(r), first, last);
}
FPMPC_TARGET_AVX2 void stepAvx2(const Rows& r, int first, int last) {
  dispatch<Vec4, Form::Step>(operands(r), first, last);
}
void exactStepBaseline(const Rows& r, ControlDerivative& d, int first, int last) {
  dispatch<Vec2, Form::StepWithControlDerivative>(operands(r, d), first, last);
}
FPMPC_TARGET_AVX2 void exactStepAvx2(const Rows& r, ControlDerivative& d, int first, int last) {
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

TridiagonalStepKernel::TridiagonalStepKernel(VectorPath path)
    : vectorPath(vectorPathSupported(path) ? path : VectorPath::Baseline),
      productRows(vectorPath == VectorPath::Avx2 ? productAvx2 : productBaseline),
      stepRows(vectorPath == VectorPath::Avx2 ? stepAvx2 : stepBaseline),
      exactStepRows(vectorPath == VectorPath::Avx2 ? exactStepAvx2 : exactStepBaseline),
      controlDerivativeRows(vectorPath == VectorPath::Avx2 ? controlDerivativeAvx2
                                                           : controlDerivativeBaseline) {}
