#pragma once

#include <array>
#include <vector>

#include "common/vectorpath.h"
#include "model/bandstepkernel.h"
#include "model/densitycache.h"
#include "model/model.h"

class FPMPCConfig;

// The one-dimensional Fokker-Planck equation
//
//   d rho/dt = 1/2 d^2/dx^2 (D(x) rho) - d/dx (b(x, u) rho),  rho = 0 at both ends,
//
// on the interval (xLeft, xLeft + lengthX), discretised on stateDim uniformly
// spaced interior points x_i = xLeft + (i + 1) dx. Diffusion uses the central
// second difference of D rho, drift a third-order upwind-biased scheme on the
// global Lax-Friedrichs splitting b rho = (b + a) rho / 2 + (b - a) rho / 2
// with the single speed a = max_i |b_i|. The result is x' = A(u) x with a
// pentadiagonal A(u).
//
// Examples (exampleNo) 1, 2 and 3, an Ornstein-Uhlenbeck process and two
// geometric Brownian motions, take D and b from ExampleCoefficients
// (model/examplecoefficients.h).
//
// Drift, diffusion and a depend on the control only. They are cached and
// refreshed from the control argument when a caller marks the first step of
// an integration call; stateEquation, adjointEquation and getMatrixA share the
// cache.
//
// The exact derivative of the discrete cost. Grid point i enters rows
// i-2 .. i+2 of A(u) y with y_i times
//   (b_i - a) / 12h,  cD_i / h^2 - (2 b_i - a) / 3h,  -2 cD_i / h^2 - a / 2h,
//   cD_i / h^2 + (2 b_i + a) / 3h,  -(b_i + a) / 12h,
// so, with p extended by zeros beyond both ends,
//   d(p^T A y) / d b_i = y_i (p_{i-2} - 8 p_{i-1} + 8 p_{i+1} - p_{i+2}) / 12h,
//   d(p^T A y) / d a   = sum_i y_i (-p_{i-2} + 4 p_{i-1} - 6 p_i + 4 p_{i+1} - p_{i+2}) / 12h.
// b_i depends on u_i (or on the one scalar control) with db_i/du = beta_i,
// and a = |b_k| on the point k where the maximum is attained, with
// da/du = sign(b_k) beta_k there (the first such point; the cost is not
// differentiable where several points attain it). The state cost's
// derivative carries the trapezoid weights and h:
//   d stateCosts / d y_i = alpha h w_i (y_i - z_i)   (costFuncNo 1),
//                          alpha h w_i chi_i y_i     (costFuncNo 2).
class FokkerPlanck1D : public Model {
 public:
  // Reads the model's parameters from the parameter set.
  explicit FokkerPlanck1D(FPMPCConfig* config);
  FokkerPlanck1D(int exampleNo, double xLeft, double lengthX, double mu, double sigma,
                 double lambda, double alpha, double controlLb, double controlUb, int stateDim,
                 bool trackControlOverTime, bool trackStateOverTime, bool useDxpInGradient,
                 int costFuncNo, double xAdLb, double xAdRb, int controlDim);
  ~FokkerPlanck1D() override = default;

  // Grid, zeroed coefficient cache and work arrays. Throws
  // std::invalid_argument when stateDim is below 4.
  void initialize();

  // Initial density of the example.
  void getInitialState(double* x0);
  // The desired density; the densities of the last eight times asked for are
  // kept and copied when asked for again.
  void targetFct(double t, double* out) override;

  // Drift, diffusion and maxAbsDrift for the control u (t is not used), and
  // from them the band entries of A(u).
  void nonlinearities(double t, const double* u);
  // Derivative of the drift with respect to the control at every grid point.
  void calcDbdu(double t, const double* u, double* out);

  void stateEquation(double t, const double* x, double* out, const double* u,
                     bool firstStep) override;
  // The band product and the step update in one loop.
  void stateEulerStep(double t, double dt, const double* x, double* xNext, const double* u,
                      bool firstStep) override;
  void stateRhs(double t, const double* u, double* out, bool firstStep) override;
  int getMatrixADimColumns(bool adjoint) override;
  void getMatrixA(double* A, double t, const double* u, bool adjoint, bool firstStep) override;
  bool matrixIsTimeIndependent() const override { return timeIndependentCoefficients; }
  // Writes a BandedMatrix to "matrixA.txt", one row per line.
  void printMatrixA(const double* A);

  double stateCosts(double t, double dt, const double* x) override;
  double controlCosts(const double* u) override;
  double stageCosts(double t, double dt, const double* x, const double* u) override;
  double dotProductU(const double* u, const double* v, int N, double dt) override;
  double normU(const double* u, int N, double dt) override;

  void adjointEquation(double t, const double* p, double* out, const double* u, const double* x,
                       bool firstStep) override;
  // The band product and the step update in one loop when the state is not
  // tracked over time (no adjoint source).
  void adjointEulerStep(double t, double dt, const double* p, double* pNext, const double* u,
                        const double* x, bool firstStep) override;
  // With a distributed control of a known example and the state not
  // tracked, the gradient density is added to grad as it is formed, without
  // the work array.
  void adjointEulerStepWithGradient(double t, double dt, const double* p, double* pNext,
                                    const double* u, const double* x, double* grad, double* gi,
                                    bool firstStep) override;
  void adjointRhs(double t, const double* x, double* out) override;
  void stateCostsDerivative(double t, double dt, const double* x, double* out) override;
  void transposedEulerStep(double t, double dt, const double* p, double* pPrev, const double* u,
                           bool firstStep) override;
  void addControlDerivative(double t, double scale, const double* x, const double* p,
                            const double* u, double* dJdu, bool firstStep) override;
  // The step and the derivative's terms of the rows between the two at each
  // end in one pass.
  void transposedEulerStepWithControlDerivative(double t, double dt, const double* p, double* pPrev,
                                                const double* u, const double* x, double* dJdu,
                                                bool firstStep) override;
  bool objFctGradInit(const double* u, double* grad) override;
  void objFctGradV2(double t, const double* x, const double* p, const double* u,
                    double* out) override;
  // Central first difference of g with zero boundary values.
  void calcDx(const double* g, double* out, double unused);
  void calcDxdbduf(double t, const double* x, const double* u, double* out);
  void objectiveFctGradient(double t, const double* x, const double* p, const double* u,
                            double* grad, int N, double dt) override;

  int getExampleNo() const { return exampleNo; }
  double getXLeft() const { return xLeft; }
  double getLengthX() const { return lengthX; }
  double getMu() const { return mu; }
  double getSigma() const { return sigma; }
  double getLambda() const { return lambda; }
  double getAlpha() const { return alpha; }
  int getCostFuncNo() const { return costFuncNo; }
  bool getUseDxpInGradient() const { return useDxpInGradient; }
  double getDx() const { return dx; }
  // Coordinate of interior grid point i (0 <= i < stateDim).
  double getGridPoint(int i) const { return gridPoints[i]; }
  // The cached coefficients of the last refresh.
  const double* getDrift() const { return drift.data(); }
  const double* getDiffusion() const { return diffusion.data(); }
  double getMaxAbsDrift() const { return maxAbsDrift; }
  bool getTimeIndependentCoefficients() const { return timeIndependentCoefficients; }
  // The vector path of the band loops (the detected one unless set; a path
  // the processor lacks falls back to the baseline). Both give the same bits.
  void setVectorPath(VectorPath path) { kernel = BandStepKernel(path); }

 private:
  bool refreshCoefficients(bool firstStep) const {
    return firstStep || !timeIndependentCoefficients;
  }
  // Band k of the column-wise store: entry i is A(u)[i+k-2][i].
  double* columnBand(int k) const { return bandOrigin + k * bandStride(); }
  // Band k of the row-wise store: entry j is A(u)[j][j+k-2].
  double* rowBand(int k) const { return bandOrigin + (5 + k) * bandStride(); }
  // n entries rounded up to whole cache lines.
  long long bandStride() const { return (stateDim + 7LL) / 8 * 8; }
  using BandTerms = std::array<const double*, 5>;
  // Row j of A(u) y: term k multiplies y_{j+k-2} by A[j][j+k-2], entry j of
  // row band k.
  BandTerms stateTerms() const {
    return {rowBand(0), rowBand(1), rowBand(2), rowBand(3), rowBand(4)};
  }
  // Row j of A(u)^T p: term k multiplies p_{j+k-2} by A[j+k-2][j], entry j
  // of column band k.
  BandTerms adjointTerms() const {
    return {columnBand(0), columnBand(1), columnBand(2), columnBand(3), columnBand(4)};
  }
  // The row sums s_j = sum_k w[k][j] y[j+k-2], added in the order k = 0..4
  // with the terms outside the grid dropped: the two rows at each end are
  // handed to sink(j, s_j), the rows between them to interior(first, last),
  // which forms them with the band kernel.
  template <class Sink, class Interior>
  void applyBands(const BandTerms& w, const double* y, Sink sink, Interior interior) const;
  // out = the band product; out = y + dt * the band product, its rows
  // between the two at each end formed by interior(rows, first, last) with
  // a step kernel (the plain step unless given).
  void bandProduct(const BandTerms& w, const double* y, double* out) const;
  void bandStep(const BandTerms& w, double dt, const double* y, double* out) const;
  template <class Interior>
  void bandStep(const BandTerms& w, double dt, const double* y, double* out,
                Interior interior) const;
  // dJdu += scale * d/du (p^T A(u) x) as the class comment states it: the
  // rows at the grid's ends here, those between them by
  // interior(d, first, last) with a control derivative kernel, then the
  // sums over the points and the speed's term.
  template <class Interior>
  void controlDerivativePass(double t, double scale, const double* x, const double* p,
                             const double* u, double* dJdu, bool firstStep, Interior interior);
  bool knownExample() const { return exampleNo == 1 || exampleNo == 2 || exampleNo == 3; }
  // The cached db/du; for an unknown example calcDbdu reports it on every call.
  const double* driftDerivative(double t, const double* u);
  // The desired density at time t, formed into out.
  void formTarget(double t, double* out) const;
  // The desired density at time t: for a known example from the cache or
  // formed into it, otherwise reported and left in the work array.
  const double* desiredDensity(double t);
  static void reportControlDimension();
  static void reportExampleNumber();

  int exampleNo;
  double xLeft;
  double lengthX;
  double mu;
  double sigma;
  double lambda;
  double alpha;
  double diffusionFactor = 0.5;
  int costFuncNo;
  double xAdLb;
  double xAdRb;
  std::vector<double> drift;
  std::vector<double> diffusion;
  std::vector<double> adjointSource;
  double maxAbsDrift = 0.0;
  // The first point where |b| attains maxAbsDrift.
  int speedPoint = 0;
  double dx = 0.0;
  bool timeIndependentCoefficients = false;
  bool useDxpInGradient;

  // Grid coordinates, formed once as the running sum xLeft + dx, + dx, ...
  std::vector<double> gridPoints;
  // The five bands of A(u) twice, so that the band loops of both operators
  // read all five at the row's own index: by column (band k, entry i is
  // A(u)[i+k-2][i], the coefficient that grid point i contributes to row
  // i+k-2), read by A(u)^T p, and by row (band k, entry j is A(u)[j][j+k-2]),
  // read by A(u) y. Every band starts on a cache line at bandOrigin inside
  // bandStore, so that the vector loops' loads of all five are aligned.
  std::vector<double> bandStore;
  double* bandOrigin = nullptr;
  // db/du at every grid point; it depends on neither time nor control.
  std::vector<double> dbdu;
  // db/du = 1 at every point (examples 1 and 3): the gradient density's
  // product with it is exact and left out.
  bool unitDriftDerivative = false;
  // The band loops for the chosen vector path.
  BandStepKernel kernel;
  // The desired densities of the last times asked for.
  DensityCache targetCache;
  // Work arrays of the cost, adjoint source and gradient operations.
  std::vector<double> targetWork;
  std::vector<double> gradWork1;
  std::vector<double> gradWork2;
};
