#include "model/bandstepkernel.h"

namespace {

enum class Form { Product, Step, StepWithGradient };

template <Form form>
FPMPC_ALWAYS_INLINE void rows(const double* __restrict w0, const double* __restrict w1,
                              const double* __restrict w2, const double* __restrict w3,
                              const double* __restrict w4, const double* __restrict y,
                              double* __restrict out, double dt, const double* __restrict beta,
                              const double* __restrict x, double* __restrict grad, double h2,
                              int first, int last) {
  for (int j = first; j < last; ++j) {
    const double s =
        w0[j] * y[j - 2] + w1[j] * y[j - 1] + w2[j] * y[j] + w3[j] * y[j + 1] + w4[j] * y[j + 2];
    if constexpr (form == Form::Product) {
      out[j] = s;
    } else {
      out[j] = y[j] + dt * s;
    }
    if constexpr (form == Form::StepWithGradient) {
      grad[j] =
          BandStepKernel::gradientUpdate(grad[j], dt, beta[j], x[j], (y[j + 1] - y[j - 1]) / h2);
    }
  }
}

template <Form form>
FPMPC_ALWAYS_INLINE void body(const BandStepKernel::Rows& r, const BandStepKernel::Gradient* g,
                              int first, int last) {
  if constexpr (form == Form::StepWithGradient) {
    rows<form>(r.w[0], r.w[1], r.w[2], r.w[3], r.w[4], r.y, r.out, r.dt, g->beta, g->x, g->grad,
               g->h2, first, last);
  } else {
    rows<form>(r.w[0], r.w[1], r.w[2], r.w[3], r.w[4], r.y, r.out, r.dt, nullptr, nullptr, nullptr,
               0.0, first, last);
  }
}

void productBaseline(const BandStepKernel::Rows& r, int first, int last) {
  body<Form::Product>(r, nullptr, first, last);
}
FPMPC_TARGET_AVX2 void productAvx2(const BandStepKernel::Rows& r, int first, int last) {
  body<Form::Product>(r, nullptr, first, last);
}
void stepBaseline(const BandStepKernel::Rows& r, int first, int last) {
  body<Form::Step>(r, nullptr, first, last);
}
FPMPC_TARGET_AVX2 void stepAvx2(const BandStepKernel::Rows& r, int first, int last) {
  body<Form::Step>(r, nullptr, first, last);
}
void gradientBaseline(const BandStepKernel::Rows& r, const BandStepKernel::Gradient& g, int first,
                      int last) {
  body<Form::StepWithGradient>(r, &g, first, last);
}
FPMPC_TARGET_AVX2 void gradientAvx2(const BandStepKernel::Rows& r,
                                    const BandStepKernel::Gradient& g, int first, int last) {
  body<Form::StepWithGradient>(r, &g, first, last);
}

}  // namespace

BandStepKernel::BandStepKernel(VectorPath path)
    : vectorPath(vectorPathSupported(path) ? path : VectorPath::Baseline),
      productRows(vectorPath == VectorPath::Avx2 ? productAvx2 : productBaseline),
      stepRows(vectorPath == VectorPath::Avx2 ? stepAvx2 : stepBaseline),
      gradientRows(vectorPath == VectorPath::Avx2 ? gradientAvx2 : gradientBaseline) {}
