#pragma once

#include <memory>
#include <vector>

#include "model/changcooperplane.h"
#include "model/model.h"
#include "model/planecost.h"
#include "model/planegrid.h"
#include "model/planeprocess.h"

class LinePool;

// The Fokker-Planck model of a PlaneProcess on a PlaneGrid: the Model the
// horizon problem and the optimizers see, assembled from the process, the
// Chang-Cooper discretisation in both directions (ChangCooperPlane, whose
// line matrices the alternating-direction integrator AdiIntegrator factors and
// solves) and the PlaneCost. A StateVector holds the nx ny interior values,
// x fastest; a ControlVector u_0 and u_1, constant (2 values) or per point.
//
// The Model's products with A(u) = A_x(u) + A_y(u) and A(u)^T serve
// explicit steps and checks; the plane has no banded step matrix (its
// implicit steps go by lines), and its gradient is the exact one: the
// adjoint route's gradient density is not provided (std::logic_error).
class FokkerPlanck2D : public Model {
 public:
  struct Settings {
    // 2 or 2 nx ny.
    int controlDim = 2;
    double controlLb = -10.0;
    double controlUb = 10.0;
  };

  // Throws std::invalid_argument when the control dimension is neither 2
  // nor 2 nx ny, or differs from the cost's.
  FokkerPlanck2D(std::shared_ptr<const PlaneProcess> process, std::shared_ptr<const PlaneGrid> grid,
                 std::shared_ptr<LinePool> pool, const PlaneCost::Settings& costSettings,
                 const Settings& settings);
  ~FokkerPlanck2D() override = default;

  const PlaneProcess& process() const { return *processPart; }
  const PlaneGrid& grid() const { return *gridPart; }
  ChangCooperPlane& scheme() { return schemePart; }
  PlaneCost& cost() { return costPart; }
  LinePool& pool() { return *poolPart; }
  bool coefficientsDependOnTime() const { return timeDependent; }

  void initialState(double* x0) const;
  void desiredState(double t, double* out) override;

  void applyStateOperator(double t, const double* x, double* out, const double* u,
                          bool firstStep) override;
  void stateSource(double t, const double* u, double* out, bool firstStep) override;
  void applyAdjointOperator(double t, const double* p, double* out, const double* u,
                            const double* x, bool firstStep) override;
  void adjointSource(double t, const double* x, double* out) override;
  int stepMatrixBandColumns() override;
  void stepMatrix(double* A, double t, const double* u, bool firstStep) override;

  double stateCosts(double t, double dt, const double* x) override;
  double controlCosts(double t, const double* u) override;
  double stageCosts(double t, double dt, const double* x, const double* u) override;
  bool stageCostAtStart() const override { return costPart.chargesStart(); }
  bool controlCostGradient(double t, const double* u, double* grad) override;
  void gradientDensity(double t, const double* x, const double* p, const double* u,
                       double* out) override;
  double dotProductU(const double* u, const double* v, int N, double dt) override;
  double normU(const double* u, int N, double dt) override;
  bool diagonalWeights(int N, double dt, double* out) const override;
  void stateCostsDerivative(double t, double dt, const double* x, double* out) override;

 private:
  // The fluxes of u (and the coefficients at t when they change with time).
  void prepare(double t, const double* u, bool firstStep);

  std::shared_ptr<const PlaneProcess> processPart;
  std::shared_ptr<const PlaneGrid> gridPart;
  std::shared_ptr<LinePool> poolPart;
  ChangCooperPlane schemePart;
  PlaneCost costPart;
  bool timeDependent;
  std::vector<double> sourceWork;
};
