/*
 * Declares one static function for each Settings struct, so that a component can be configured
 * without knowing about FPMPCConfig. The caller picks the functions that fit the chosen dimension,
 * scheme and optimizer, and passes the returned values on. Since the structs are returned by value
 * and nested in the component classes, the headers of those classes have to be included here.
 */
#pragma once

#include "les/iterativelessolver.h"
#include "model/changcooperscheme.h"
#include "model/costfunctional.h"
#include "model/fokkerplanck1d.h"
#include "model/fokkerplanck2d.h"
#include "model/planecost.h"
#include "model/planegrid.h"
#include "model/uniformgrid.h"
#include "model/upwindscheme.h"
#include "mpc/controlhistoryreader.h"
#include "mpc/mpc.h"
#include "ode/adiintegrator.h"
#include "ode/cranknicolson.h"
#include "ode/expleuler.h"
#include "ode/impleuler.h"
#include "optim/bfgs.h"
#include "optim/horizonproblem.h"
#include "optim/lbfgsb.h"
#include "optim/projectedgradient.h"
#include "sde/densityestimator.h"
#include "sde/particleensemble.h"
#include "sde/planedensityestimator.h"

// A forward declaration is enough because the configuration is only passed by reference; the
// source file includes the full definition.
class FPMPCConfig;

// The settings of every numerical component, read from the parameter set:
// the only place where the parameters' names meet the components.
class ComponentSettings {
 public:
  static UniformGrid::Settings grid(const FPMPCConfig& config);
  static UpwindScheme::Settings upwindScheme(const FPMPCConfig& config);
  static ChangCooperScheme::Settings changCooperScheme(const FPMPCConfig& config);
  // A control reference formula, if present, is compiled anew on each call and owned by the
  // returned settings through a shared pointer.
  static CostFunctional::Settings cost(const FPMPCConfig& config);
  static FokkerPlanck1D::Settings model(const FPMPCConfig& config);
  // Dimension 2: the rectangle's grid, the cost, the model and its integrator.
  static PlaneGrid::Settings planeGrid(const FPMPCConfig& config);
  static PlaneCost::Settings planeCost(const FPMPCConfig& config);
  static FokkerPlanck2D::Settings planeModel(const FPMPCConfig& config);
  static AdiIntegrator::Settings adiIntegrator(const FPMPCConfig& config);
  // The three one-dimensional integrators and adiIntegrator() take the same dt, so switching the
  // method leaves the time step unchanged.
  static ExplEuler::Settings explEuler(const FPMPCConfig& config);
  static ImplEuler::Settings implEuler(const FPMPCConfig& config);
  static CrankNicolson::Settings crankNicolson(const FPMPCConfig& config);
  static IterativeLesSolver::Settings iterativeSolver(const FPMPCConfig& config);
  static HorizonProblem::Settings horizonProblem(const FPMPCConfig& config);
  static ProjectedGradient::Settings projectedGradient(const FPMPCConfig& config);
  // The projected gradient as the pre-optimizer: its own iteration limit.
  static ProjectedGradient::Settings preOptimizer(const FPMPCConfig& config);
  static BFGS::Settings bfgs(const FPMPCConfig& config);
  static LBFGSB::Settings lbfgsb(const FPMPCConfig& config);
  // Covers both dimensions: for dimension 2 the grid spacing, boundary handling and array shapes
  // differ from the line's.
  static MPC::Settings mpc(const FPMPCConfig& config);
  static ControlHistoryReader::Settings controlHistory(const FPMPCConfig& config);
  static ParticleEnsemble::Settings particleEnsemble(const FPMPCConfig& config);
  static DensityEstimator::Settings densityEstimator(const FPMPCConfig& config);
  static PlaneDensityEstimator::Settings planeDensityEstimator(const FPMPCConfig& config);
};
