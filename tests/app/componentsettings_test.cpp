/*
 * Checks that ComponentSettings gives each component the parameters meant for it, and that
 * ModelAssembly turns a parameter set into the model those parameters describe. distinctSet builds
 * the set. The first test reads the settings derived from it field by field, while
 * expectModelOfItsValues builds a second model through ModelParams and compares what both compute
 * from the same inputs. Further tests look at the concrete scheme class behind the scheme number
 * and at the exception for an unknown example. The expected literals repeat those of distinctSet,
 * so a change there must be carried into the assertions and the ModelParams block.
 */
#include "app/componentsettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/modelassembly.h"
#include "config/configbuilder.h"
#include "config/fpmpcconfig.h"
#include "model/fokkerplanck1d.h"
#include "model/fokkerplanck1d_fixtures.h"

namespace {

// Example 2's set with every value that feeds a component's settings made
// different from its default and from the other values.
FPMPCConfig distinctSet(int scheme = 1) {
  ConfigBuilder builder(2);
  builder.set({"scheme", std::int64_t{scheme}, "test"});
  // Integers are spelled as std::int64_t, the other values as double or bool. preOptimizerMaxSteps
  // is a fraction so that its conversion to a step count shows. With lengthX 20 and stateDim 39
  // the grid spacing is 20 / 40 = 0.5, which a double holds exactly.
  const std::vector<Setting> settings = {{"xLeft", 0.5, "test"},
                                         {"lengthX", 20.0, "test"},
                                         {"mu", 0.7, "test"},
                                         {"sigma", 0.3, "test"},
                                         {"lambda", 0.25, "test"},
                                         {"alpha", 1.5, "test"},
                                         {"stateDim", std::int64_t{39}, "test"},
                                         {"controlDim", std::int64_t{1}, "test"},
                                         {"controlLb", -0.75, "test"},
                                         {"controlUb", 0.25, "test"},
                                         {"costFuncNo", std::int64_t{2}, "test"},
                                         {"xAdLb", 2.2, "test"},
                                         {"xAdRb", 2.7, "test"},
                                         {"useDxpInGradient", false, "test"},
                                         {"_trackStateOverTime", true, "test"},
                                         {"horizon", std::int64_t{3}, "test"},
                                         {"mpcSteps", std::int64_t{7}, "test"},
                                         {"mpcStepsize", 0.125, "test"},
                                         {"dt", 0.001, "test"},
                                         {"optimizerHu", 1e-5, "test"},
                                         {"optimizerTol", 2e-6, "test"},
                                         {"optimizerMaxSteps", std::int64_t{33}, "test"},
                                         {"preOptimizerMaxSteps", 5.9, "test"},
                                         {"useLinesearch", true, "test"},
                                         {"lineSearchRule", std::int64_t{3}, "test"},
                                         {"lbfgsMemory", std::int64_t{7}, "test"},
                                         {"lbfgsRelTol", 3e-9, "test"},
                                         {"iterativeLESMaxSteps", std::int64_t{77}, "test"},
                                         {"iterativeLESTol", 4e-13, "test"},
                                         {"computeGradientNumerically", true, "test"},
                                         {"compareGradients", true, "test"},
                                         {"exactGradient", true, "test"},
                                         {"uInitFromFile", true, "test"},
                                         {"preOptimize", false, "test"},
                                         {"particles", std::int64_t{1234}, "test"},
                                         {"particleSeed", std::int64_t{9}, "test"},
                                         {"particleDt", 0.01, "test"},
                                         {"particleKernelWidth", 0.05, "test"},
                                         {"particleThreads", std::int64_t{3}, "test"}};
  for (const Setting& s : settings) {
    builder.set(s);
  }
  // Comparing with an empty list makes a failure print the builder's messages, for instance after
  // a parameter was renamed. EXPECT rather than ASSERT, since a fatal assertion cannot be used in
  // a function that returns a value.
  EXPECT_EQ(builder.problems(), std::vector<std::string>{});
  FPMPCConfig config = builder.build();
  // The folder is set on the finished config, not through the builder. It comes back in the path
  // of the comparison file and in the MPC settings.
  config.setOutputFolder("out");
  return config;
}

// Doubles are compared without a tolerance because the settings should carry the set's values over
// unchanged. A new field needs a value in distinctSet that differs from its default, or its check
// passes without the parameter being read.
TEST(ComponentSettingsTest, EveryComponentReadsItsOwnParameters) {
  const FPMPCConfig c = distinctSet();
  const UniformGrid::Settings grid = ComponentSettings::grid(c);
  EXPECT_EQ(grid.xLeft, 0.5);
  EXPECT_EQ(grid.lengthX, 20.0);
  EXPECT_EQ(grid.points, 39);
  const UpwindScheme::Settings scheme = ComponentSettings::upwindScheme(c);
  EXPECT_EQ(scheme.controlDim, 1);
  EXPECT_FALSE(scheme.integrateByParts);
  EXPECT_EQ(ComponentSettings::changCooperScheme(c).controlDim, 1);
  const CostFunctional::Settings cost = ComponentSettings::cost(c);
  EXPECT_EQ(cost.costFuncNo, 2);
  EXPECT_EQ(cost.alpha, 1.5);
  EXPECT_EQ(cost.lambda, 0.25);
  EXPECT_EQ(cost.xAdLb, 2.2);
  EXPECT_EQ(cost.xAdRb, 2.7);
  EXPECT_EQ(cost.controlDim, 1);
  const FokkerPlanck1D::Settings model = ComponentSettings::model(c);
  EXPECT_EQ(model.controlDim, 1);
  EXPECT_EQ(model.controlLb, -0.75);
  EXPECT_EQ(model.controlUb, 0.25);
  EXPECT_TRUE(model.trackStateOverTime);
  EXPECT_EQ(ComponentSettings::explEuler(c).dt, 0.001);
  EXPECT_EQ(ComponentSettings::implEuler(c).dt, 0.001);
  EXPECT_EQ(ComponentSettings::iterativeSolver(c).maxSteps, 77);
  EXPECT_EQ(ComponentSettings::iterativeSolver(c).tol, 4e-13);

  const HorizonProblem::Settings problem = ComponentSettings::horizonProblem(c);
  EXPECT_EQ(problem.comparisonFile, "out/compareGradients.txt");
  EXPECT_EQ(problem.horizon, 3);
  EXPECT_EQ(problem.mpcStepsize, 0.125);
  EXPECT_EQ(problem.optimizerHu, 1e-5);
  EXPECT_TRUE(problem.computeGradientNumerically);
  EXPECT_TRUE(problem.compareGradients);
  EXPECT_TRUE(problem.exactGradient);

  // Both optimizers use the same settings type and share the tolerance and the line search, so one
  // loop checks both. Their step limits differ and are checked after it.
  for (const ProjectedGradient::Settings& pg :
       {ComponentSettings::projectedGradient(c), ComponentSettings::preOptimizer(c)}) {
    EXPECT_EQ(pg.optimizerTol, 2e-6);
    EXPECT_TRUE(pg.useLineSearch);
    // The set holds the rule as the integer 3; the settings hold it as an enumerator.
    EXPECT_EQ(pg.lineSearchRule, LineSearchRule::Borzi);
  }
  EXPECT_EQ(ComponentSettings::projectedGradient(c).maxSteps, 33);
  // Rounding 5.9 would give 6, so this value tells the two conversions apart.
  EXPECT_EQ(ComponentSettings::preOptimizer(c).maxSteps, 5);  // truncated
  // BFGS and L-BFGS-B take the same optimizerTol and optimizerMaxSteps as the projected gradient;
  // the memory and relTol of L-BFGS-B come from parameters of their own.
  const BFGS::Settings bfgs = ComponentSettings::bfgs(c);
  EXPECT_EQ(bfgs.optimizerTol, 2e-6);
  EXPECT_EQ(bfgs.maxSteps, 33);
  EXPECT_TRUE(bfgs.useLineSearch);
  EXPECT_EQ(bfgs.lineSearchRule, LineSearchRule::Borzi);
  const LBFGSB::Settings lbfgsb = ComponentSettings::lbfgsb(c);
  EXPECT_EQ(lbfgsb.optimizerTol, 2e-6);
  EXPECT_EQ(lbfgsb.maxSteps, 33);
  EXPECT_EQ(lbfgsb.memory, 7);
  EXPECT_EQ(lbfgsb.relTol, 3e-9);

  const MPC::Settings mpc = ComponentSettings::mpc(c);
  EXPECT_EQ(mpc.horizon, 3);
  EXPECT_EQ(mpc.mpcSteps, 7);
  EXPECT_EQ(mpc.mpcStepsize, 0.125);
  // distinctSet gives no value for this field, so 1 is what the settings hold when nothing sets
  // it.
  EXPECT_EQ(mpc.mpcStepsToImplement, 1);
  EXPECT_EQ(mpc.stateDim, 39);
  EXPECT_EQ(mpc.controlDim, 1);
  EXPECT_TRUE(mpc.uInitFromFile);
  EXPECT_FALSE(mpc.preOptimize);
  // The 39 points are interior ones and leave 39 + 1 = 40 intervals on the length 20. Dividing by
  // the number of points would give about 0.513.
  EXPECT_EQ(mpc.gridSpacing, 20.0 / 40.0);
  EXPECT_EQ(mpc.outputFolder, "out");
  const ControlHistoryReader::Settings history = ComponentSettings::controlHistory(c);
  EXPECT_EQ(history.controlDim, 1);
  EXPECT_EQ(history.mpcSteps, 7);
  EXPECT_EQ(history.horizon, 3);
  EXPECT_EQ(history.controlLb, -0.75);
  EXPECT_EQ(history.controlUb, 0.25);
  const ParticleEnsemble::Settings particles = ComponentSettings::particleEnsemble(c);
  EXPECT_EQ(particles.paths, 1234);
  EXPECT_EQ(particles.seed, 9u);
  // This is particleDt, not the dt = 0.001 that the Euler integrators read.
  EXPECT_EQ(particles.dt, 0.01);
  EXPECT_EQ(particles.threads, 3);
  EXPECT_EQ(ComponentSettings::densityEstimator(c).kernelWidth, 0.05);
}

// The results of the model the program builds from distinctSet(scheme)
// and of the model built from the same values part by part.
void expectModelOfItsValues(int scheme) {
  const FPMPCConfig config = distinctSet(scheme);
  const std::unique_ptr<FokkerPlanck1D> fromSet = ModelAssembly::model(config);
  // These values mirror distinctSet one for one, with exampleNo matching the example its builder
  // starts from. If only one side is changed, the comparison below fails although the assembly is
  // right.
  ModelParams params;
  params.schemeNo = scheme;
  params.exampleNo = 2;
  params.xLeft = 0.5;
  params.lengthX = 20.0;
  params.mu = 0.7;
  params.sigma = 0.3;
  params.lambda = 0.25;
  params.alpha = 1.5;
  params.controlLb = -0.75;
  params.controlUb = 0.25;
  params.stateDim = 39;
  params.trackStateOverTime = true;
  params.useDxpInGradient = false;
  params.costFuncNo = 2;
  params.xAdLb = 2.2;
  params.xAdRb = 2.7;
  params.controlDim = 1;
  const std::unique_ptr<FokkerPlanck1D> fromValues = params.build();

  const int n = 39;
  // x holds the initial state twice, at 0 to 38 and again at 39 to 77, so a method that reads on
  // past the first state still finds defined values.
  std::vector<double> x(2 * n), p(n);
  fromValues->initialState(x.data());
  fromValues->initialState(x.data() + n);
  // An adjoint that varies from point to point and changes sign after i = 31, since 3.1 < pi <
  // 3.2. A constant one would make every difference of neighbouring values vanish and hide the
  // terms built on them.
  for (int i = 0; i < n; ++i) p[i] = std::sin(0.1 * i);
  // Nonzero, so that terms multiplied by the control count, and inside the bounds -0.75 and 0.25.
  // With controlDim 1 the address of a single double serves as the control array, and likewise
  // r.grad as the gradient.
  const double u = 0.1;
  struct Results {
    std::vector<double> state, adjoint;
    double grad = 0.0, cost = 0.0, lower = 0.0, upper = 0.0;
  };
  auto evaluate = [&](FokkerPlanck1D& m) {
    // The braces size the two vectors to n zeros before their data pointers are passed on; the
    // scalars keep their initializers of 0.0.
    Results r{std::vector<double>(n), std::vector<double>(n)};
    m.applyStateOperator(0.0, x.data(), r.state.data(), &u, true);
    m.applyAdjointOperator(0.0, p.data(), r.adjoint.data(), &u, x.data(), true);
    m.gradientDensity(0.0, x.data(), p.data(), &u, &r.grad);
    r.cost = m.stageCosts(0.0, 0.5, x.data(), &u);
    m.getControlBounds(&r.lower, &r.upper);
    return r;
  };
  const Results a = evaluate(*fromSet);
  const Results b = evaluate(*fromValues);
  // Exact equality is meant: both models should run the same arithmetic on the same numbers, so
  // even a difference in the last bit points to a parameter that was not carried over.
  EXPECT_EQ(a.state, b.state);
  EXPECT_EQ(a.adjoint, b.adjoint);
  EXPECT_EQ(a.grad, b.grad);
  EXPECT_EQ(a.cost, b.cost);
  // The bounds, the tracking flag and the spacing are checked on the assembled model against the
  // literals themselves.
  EXPECT_EQ(a.lower, -0.75);
  EXPECT_EQ(a.upper, 0.25);
  EXPECT_TRUE(fromSet->getTrackStateOverTime());
  EXPECT_EQ(fromSet->grid().spacing(), 0.5);
}

// The model the program builds from the set gives the results of the model
// built from the same values part by part, on either scheme: every value it
// copies enters one of these results.
TEST(ComponentSettingsTest, ModelOfTheSetIsTheModelOfItsValues) {
  for (const int scheme : {1, 2}) {
    // The assertions sit in a helper shared by both passes, so a failure would not tell the scheme
    // without this trace.
    SCOPED_TRACE("scheme " + std::to_string(scheme));
    expectModelOfItsValues(scheme);
  }
}

TEST(ComponentSettingsTest, SchemeOfTheSetIsTheSchemeItNames) {
  const std::unique_ptr<FokkerPlanck1D> upwind = ModelAssembly::model(distinctSet(1));
  const std::unique_ptr<FokkerPlanck1D> changCooper = ModelAssembly::model(distinctSet(2));
  // Casting the address gives a null pointer for another class, which the test reports as a
  // failure; casting the reference would throw instead. Both models stay alive in the locals while
  // their schemes are looked at.
  EXPECT_NE(dynamic_cast<UpwindScheme*>(&upwind->scheme()), nullptr);
  EXPECT_NE(dynamic_cast<ChangCooperScheme*>(&changCooper->scheme()), nullptr);
  // The band width follows from the scheme: five columns for upwind, three for Chang-Cooper.
  EXPECT_EQ(upwind->stepMatrixBandColumns(), 5);
  EXPECT_EQ(changCooper->stepMatrixBandColumns(), 3);
}

TEST(ComponentSettingsTest, NoProcessForAnUnknownExample) {
  ConfigBuilder builder(1);
  // Set over the example the builder started from, so the number 4 reaches process, which must
  // throw instead of returning a null pointer.
  builder.set({"exampleNo", std::int64_t{4}, "test"});
  EXPECT_THROW(ModelAssembly::process(builder.build()), std::invalid_argument);
}

}  // namespace
