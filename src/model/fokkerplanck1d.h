#pragma once

#include <memory>
#include <vector>

#include "model/costfunctional.h"
#include "model/model.h"
#include "model/process.h"
#include "model/spacediscretisation.h"
#include "model/uniformgrid.h"

// The Fokker-Planck model of a controlled Process on a UniformGrid: the
// Model the integrators and optimizers see, assembled from
//   the process (drift, diffusion, initial and desired density),
//   a SpaceDiscretisation of its Fokker-Planck equation, x' = A(u) x with
//   no source term (the density is zero at both ends), and
//   the CostFunctional (state and control cost, inner products on controls).
//
// The discretisation's coefficient tables depend on the control and, for a
// process whose coefficients change with time, on time. They are refreshed
// from the control argument when a caller marks the first step of an
// integration call, and at every step when they depend on time; every
// operation on A(u) shares them.
//
// The adjoint of the tracking cost: applyAdjointOperator adds the cost's
// adjointSource when the state is tracked over time. The exact route's
// pieces are the discretisation's control derivative and the cost's
// stateCostDerivative.
class FokkerPlanck1D : public Model {
 public:
  struct Settings {
    // 1 or the number of grid points.
    int controlDim = 1;
    double controlLb = -10.0;
    double controlUb = 10.0;
    bool trackStateOverTime = false;
  };

  // The model of `process` on `grid`, discretised by `scheme` (which must
  // have been made for the same process and grid) with the cost of
  // `costSettings`. Throws std::invalid_argument when the control dimension
  // is neither 1 nor the number of grid points, or differs from the cost's.
  FokkerPlanck1D(std::shared_ptr<const Process> process, std::shared_ptr<const UniformGrid> grid,
                 std::unique_ptr<SpaceDiscretisation> scheme,
                 const CostFunctional::Settings& costSettings, const Settings& settings);
  ~FokkerPlanck1D() override = default;

  const Process& process() const { return *processPart; }
  const UniformGrid& grid() const { return *gridPart; }
  SpaceDiscretisation& scheme() { return *schemePart; }
  CostFunctional& cost() { return costPart; }

  // Initial density of the process at the grid points.
  void initialState(double* x0) const;
  // The desired density; the densities of the last eight times asked for are
  // kept and copied when asked for again.
  void desiredState(double t, double* out) override;

  void applyStateOperator(double t, const double* x, double* out, const double* u,
                          bool firstStep) override;
  // The band product and the step update in one loop.
  void stateEulerStep(double t, double dt, const double* x, double* xNext, const double* u,
                      bool firstStep) override;
  void stateSource(double t, const double* u, double* out, bool firstStep) override;
  int stepMatrixBandColumns() override { return schemePart->stepMatrixBandColumns(); }
  void stepMatrix(double* A, double t, const double* u, bool firstStep) override;
  bool stepMatrixConstantInTime() const override { return !timeDependent; }
  // The discretisation's outflow at the ends for the tables of the last
  // step: the rate of loss of the mass h sum_i x_i.
  double boundaryOutflow(const double* x) const override { return schemePart->boundaryOutflow(x); }

  double stateCosts(double t, double dt, const double* x) override;
  double controlCosts(double t, const double* u) override;
  double stageCosts(double t, double dt, const double* x, const double* u) override;
  bool stageCostAtStart() const override { return costPart.chargesStart(); }
  double dotProductU(const double* u, const double* v, int N, double dt) override;
  double normU(const double* u, int N, double dt) override;

  void applyAdjointOperator(double t, const double* p, double* out, const double* u,
                            const double* x, bool firstStep) override;
  // The band product and the step update in one loop when the state is not
  // tracked over time (no adjoint source).
  void adjointEulerStep(double t, double dt, const double* p, double* pNext, const double* u,
                        const double* x, bool firstStep) override;
  // With the state not tracked, the step and the gradient density in the
  // discretisation's pass.
  void adjointEulerStepWithGradient(double t, double dt, const double* p, double* pNext,
                                    const double* u, const double* x, double* grad, double* gi,
                                    bool firstStep) override;
  void adjointSource(double t, const double* x, double* out) override;
  void stateCostsDerivative(double t, double dt, const double* x, double* out) override;
  void transposedEulerStep(double t, double dt, const double* p, double* pPrev, const double* u,
                           bool firstStep) override;
  void addControlDerivative(double t, double scale, const double* x, const double* p,
                            const double* u, double* dJdu, bool firstStep) override;
  void transposedEulerStepWithControlDerivative(double t, double dt, const double* p, double* pPrev,
                                                const double* u, const double* x, double* dJdu,
                                                bool firstStep) override;
  bool controlCostGradient(double t, const double* u, double* grad) override;
  void gradientDensity(double t, const double* x, const double* p, const double* u,
                       double* out) override;

 private:
  // Refreshes the discretisation's tables for the step from t.
  void prepare(double t, const double* u, bool firstStep) {
    if (firstStep || timeDependent) {
      schemePart->refresh(t, u);
    }
  }

  std::shared_ptr<const Process> processPart;
  std::shared_ptr<const UniformGrid> gridPart;
  std::unique_ptr<SpaceDiscretisation> schemePart;
  CostFunctional costPart;
  bool timeDependent;
  // The adjoint source of a tracked state.
  std::vector<double> sourceWork;
};
