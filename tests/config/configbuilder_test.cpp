#include "config/configbuilder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/fpmpcconfig.h"
#include "config/parameter.h"
#include "config/parametertable.h"

namespace {

Setting text(const char* name, const char* value) {
  return {name, std::string(value), std::string("--set ") + name + "=" + value};
}

std::vector<std::string> names(const std::vector<const Parameter*>& rows) {
  std::vector<std::string> result;
  for (const Parameter* row : rows) {
    result.emplace_back(row->name);
  }
  return result;
}

// Settings apply in order; the last one of a name wins.
TEST(ConfigBuilderTest, LaterSettingsOverrideEarlierOnes) {
  ConfigBuilder builder(3);
  builder.set(text("lambda", "0.5"));
  builder.set(text("horizon", "2"));
  builder.set(text("lambda", "0.25"));
  const FPMPCConfig config = builder.build();
  EXPECT_EQ(config.getExampleNo(), 3);
  EXPECT_EQ(config.getMu(), 0.5);  // example 3's own value
  EXPECT_EQ(config.getLambda(), 0.25);
  EXPECT_EQ(config.getHorizon(), 2);
  EXPECT_TRUE(builder.problems().empty());
}

// controlDim follows stateDim unless a source sets it.
TEST(ConfigBuilderTest, ControlDimensionFollowsStateDimensionUnlessSet) {
  ConfigBuilder follows;
  follows.set(text("stateDim", "49"));
  EXPECT_EQ(follows.build().getControlDim(), 49);

  ConfigBuilder scalar;
  scalar.set(text("controlDim", "1"));
  scalar.set(text("stateDim", "49"));
  EXPECT_EQ(scalar.build().getControlDim(), 1);
  EXPECT_TRUE(scalar.problems().empty());
}

// The pre-optimizer follows the main method unless a source sets it: on for
// the projected gradient method and BFGS, off for L-BFGS-B.
TEST(ConfigBuilderTest, PreOptimizerFollowsTheMethodUnlessSet) {
  for (const char* method : {"1", "2", "3"}) {
    ConfigBuilder follows;
    follows.set(text("optMethod", method));
    EXPECT_EQ(follows.build().getPreOptimize(), std::string(method) != "3") << method;
    EXPECT_TRUE(follows.problems().empty());
  }
  ConfigBuilder asked;
  asked.set(text("preOptimize", "1"));
  asked.set(text("optMethod", "3"));
  EXPECT_TRUE(asked.build().getPreOptimize());
  ConfigBuilder refused;
  refused.set(text("preOptimize", "0"));
  EXPECT_FALSE(refused.build().getPreOptimize());

  const FPMPCConfig defaults = ParameterTable::exampleSet(1);
  EXPECT_TRUE(defaults.getPreOptimize());
  EXPECT_FALSE(defaults.getExactGradient());
  EXPECT_EQ(defaults.getLbfgsMemory(), 20);
  EXPECT_EQ(defaults.getLbfgsRelTol(), 1e-10);
}

// Crank-Nicolson takes the banded LU and the exact gradient unless a source
// sets them; a conjugate-gradient solver is refused for it, and the other
// integrators keep conjugate gradients and the adjoint route.
TEST(ConfigBuilderTest, CrankNicolsonTakesTheBandedLUAndTheExactGradientUnlessSet) {
  for (const char* method : {"1", "2", "3"}) {
    ConfigBuilder follows;
    follows.set(text("odeMethod", method));
    const bool crankNicolson = std::string(method) == "3";
    EXPECT_EQ(follows.build().getLesOdeSolver(), crankNicolson ? 3 : 1) << method;
    EXPECT_EQ(follows.build().getExactGradient(), crankNicolson) << method;
    EXPECT_TRUE(follows.problems().empty()) << method;
  }
  ConfigBuilder adjointRoute;
  adjointRoute.set(text("odeMethod", "3"));
  adjointRoute.set(text("exactGradient", "0"));
  EXPECT_FALSE(adjointRoute.build().getExactGradient());
  EXPECT_TRUE(adjointRoute.problems().empty());
  for (const char* solver : {"1", "2"}) {
    ConfigBuilder refused;
    refused.set(text("odeMethod", "3"));
    refused.set(text("lesOdeSolver", solver));
    const std::vector<std::string> problems = refused.problems();
    ASSERT_EQ(problems.size(), 1u) << solver;
    EXPECT_NE(problems[0].find("lesOdeSolver must be 3 (banded LU) for Crank-Nicolson"),
              std::string::npos)
        << problems[0];
  }
}

// Every problem is one line naming where the value came from; a value that
// is never used because a later setting replaces it is still reported when
// it cannot be read.
TEST(ConfigBuilderTest, ProblemsNameTheirOrigin) {
  ConfigBuilder builder;
  builder.set(text("lamda", "0.1"));
  builder.set(text("dt", "fast"));
  builder.set(text("horizon", "0"));
  builder.set(text("controlDim", "7"));
  const std::vector<std::string> problems = builder.problems();
  ASSERT_EQ(problems.size(), 3u);
  EXPECT_EQ(problems[0],
            "fpmpc: --set lamda=0.1: unknown parameter \"lamda\"; did you mean \"lambda\"?");
  EXPECT_EQ(problems[1], "fpmpc: --set dt=fast: dt must be a finite number > 0, got \"fast\"");
  // The range check comes first; controlDim = 7 is reported once horizon is
  // in range.
  EXPECT_EQ(problems[2], "fpmpc: --set horizon=0: horizon must be an integer >= 1, got 0");
}

// A value list gives 6 significant digits of its 32 values and nothing of
// the other parameters: what it cannot give exactly must be written besides.
TEST(ConfigBuilderTest, ValuesBeyondTheValueList) {
  EXPECT_TRUE(ConfigBuilder::beyondValueList(ParameterTable::exampleSet(1)).empty());
  EXPECT_TRUE(ConfigBuilder::beyondValueList(ParameterTable::exampleSet(2)).empty());

  ConfigBuilder builder(3);
  builder.set(text("lambda", "0.00123456789"));  // 6 digits: 0.00123457
  builder.set(text("dt", "0.0002"));             // exact in 6 digits
  builder.set(text("xAdRb", "1"));               // not listed, not its default
  builder.set(text("xAdLb", "0"));               // not listed, its default
  builder.set(text("preOptimize", "false"));
  EXPECT_EQ(names(ConfigBuilder::beyondValueList(builder.build())),
            (std::vector<std::string>{"lambda", "xAdRb", "preOptimize"}));
}

}  // namespace
