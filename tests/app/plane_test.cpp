// Runs of the plane: the closed loop of an Ornstein-Uhlenbeck problem
// against its exact closed loop from the moment equations, the same files
// for any number of sweeping threads, and runstats.csv's mass, absorbed mass
// and smallest value with the summary's warning of negative values against
// trajectory.txt, and the settings the plane refuses.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/program.h"
#include "app/quietsink.h"
#include "config/configbuilder.h"
#include "model/planeornsteinuhlenbeck.h"
#include "mpc/mpc.h"
#include "mpc/runsummary.h"
#include "ode/adiintegrator.h"
#include "optim/horizonproblem.h"
#include "optim/lbfgsb.h"
#include "support/binaryrun.h"
#include "support/ouclosedloop.h"
#include "support/planefixtures.h"
#include "support/runstatsrows.h"
#include "support/scratchdir.h"

namespace {

namespace fs = std::filesystem;
using fpmpctest::ScratchDir;

// The benchmark's process from N((0.5, 0.3), 0.35^2 I), a start the grid
// resolves, to N((1.5, 1), P_inf) under gamma = 0.1 (planeModel's), Ts =
// 0.1, horizon 2, ten steps, on [-1, 3] x [-1.2, 2.3] with the spacing h;
// Peaceman-Rachford at dt = 0.005. The summary's state and control costs.
struct LoopCosts {
  double state;
  double control;
};

LoopCosts closedLoopCosts(double h, bool chargeStart) {
  PlaneOrnsteinUhlenbeck::Settings settings;
  settings.initialMean = {0.5, 0.3};
  settings.initialSd = 0.35;
  auto process = std::make_shared<PlaneOrnsteinUhlenbeck>(settings);
  const int nx = static_cast<int>(std::lround(4.0 / h)) - 1;
  const int ny = static_cast<int>(std::lround(3.5 / h)) - 1;
  auto grid = fpmpctest::planeGrid(nx, ny, -1.0, 4.0, -1.2, 3.5);
  PlaneCost::Settings cost;
  cost.chargeStart = chargeStart;
  auto model = fpmpctest::planeModel(process, grid, 2, 2, cost);
  AdiIntegrator adi(model.get(), {.dt = 0.005, .scheme = AdiIntegrator::Scheme::PeacemanRachford});
  HorizonProblem problem(*model, adi, {.horizon = 2, .mpcStepsize = 0.1, .exactGradient = true});
  LBFGSB optimizer(problem, {.optimizerTol = 1e-7, .maxSteps = 200});
  ScratchDir scratch;
  MPC::Settings loop;
  loop.horizon = 2;
  loop.mpcSteps = 10;
  loop.mpcStepsize = 0.1;
  loop.stateDim = grid->size();
  loop.controlDim = 2;
  loop.preOptimize = false;
  loop.gridSpacing = grid->cellArea();
  loop.boundaryZeros = false;
  loop.outputFolder = scratch.path();
  MPC controller(&optimizer, nullptr, loop, ProgressSink::none());
  std::vector<double> x(static_cast<std::size_t>(grid->size()));
  model->initialState(x.data());
  std::vector<double> u = {2.0, 0.25, 2.0, 0.25};
  controller.calc(0.0, x.data(), u.data());
  const RunSummary& summary = controller.getSummary();
  return {summary.getStateCostSum(), summary.getControlCostSum()};
}

// The grid's error is a numerical diffusion of order h^2 (beta^2 h^2 / 12
// against D / 2, beta the drift); on this problem the state cost's error
// falls by 4 from h = 1/30 to 1/60 with either charge, to about 0.1% (end)
// and 0.2% (start). With the start charge the first control alone steers
// the priced state and the error is twice as large: within 0.5% at h = 1/30
// with the end charge (-0.36%) and at 1/40 with the start charge (about
// -0.4%).
struct ClosedLoopCase {
  const char* name;
  bool chargeStart;
  double h;
};

void PrintTo(const ClosedLoopCase& c, std::ostream* os) { *os << c.name; }

class PlaneClosedLoop : public testing::TestWithParam<ClosedLoopCase> {};

TEST_P(PlaneClosedLoop, OrnsteinUhlenbeckCostsMatchTheExactClosedLoop) {
  const ClosedLoopCase& c = GetParam();
  PlaneOrnsteinUhlenbeck::Settings settings;
  settings.initialMean = {0.5, 0.3};
  settings.initialSd = 0.35;
  const PlaneOrnsteinUhlenbeck process(settings);
  const fpmpctest::OuClosedLoop exact{settings.theta,
                                      process.sigmaSquared(),
                                      settings.initialMean,
                                      {0.1225, 0.0, 0.0, 0.1225},
                                      settings.desiredMean,
                                      process.equilibriumCovariance(),
                                      {2.0, 0.25},
                                      0.1,
                                      0.1,
                                      2,
                                      c.chargeStart};
  const fpmpctest::OuClosedLoop::Totals totals = exact.run(10);
  const LoopCosts costs = closedLoopCosts(c.h, c.chargeStart);
  EXPECT_NEAR(costs.state, totals.state, 0.005 * totals.state);
  EXPECT_NEAR(costs.control, totals.control, 0.01 * totals.control);
}

INSTANTIATE_TEST_SUITE_P(Costs, PlaneClosedLoop,
                         testing::Values(ClosedLoopCase{"ChargedAtTheEnd", false, 1.0 / 30},
                                         ClosedLoopCase{"ChargedAtTheStart", true, 1.0 / 40}),
                         [](const testing::TestParamInfo<ClosedLoopCase>& info) {
                           return std::string(info.param.name);
                         });

// The files of a run of the plane, runstats.csv without its time columns.
std::string runFiles(const fs::path& folder) {
  std::ostringstream all;
  for (const char* name :
       {"trajectory.txt", "control.txt", "adjTrajectory.txt", "desiredTrajectory.txt",
        "statecosts.txt", "totalcosts.txt", "xCoords.txt", "yCoords.txt", "grid.txt"}) {
    all << name << '\n' << fpmpctest::readFile(folder / name);
  }
  // The columns whose name ends in Seconds are left out.
  std::istringstream stats(fpmpctest::readFile(folder / "runstats.csv"));
  std::vector<bool> timed;
  for (std::string line; std::getline(stats, line);) {
    std::istringstream fields(line);
    std::size_t column = 0;
    for (std::string field; std::getline(fields, field, ','); ++column) {
      if (timed.size() <= column) {
        timed.push_back(field.ends_with("Seconds"));
      }
      if (!timed[column]) {
        all << field << ',';
      }
    }
    all << '\n';
  }
  return all.str();
}

struct ThreadCase {
  const char* name;
  // 2, or 0 for one vector per point.
  int controlDim;
  int odeMethod;
};

void PrintTo(const ThreadCase& c, std::ostream* os) { *os << c.name; }

class PlaneThreads : public testing::TestWithParam<ThreadCase> {};

TEST_P(PlaneThreads, FilesAreTheSameForOneTwoAndAllThreads) {
  const ThreadCase& c = GetParam();
  ScratchDir scratch;
  std::vector<std::string> files;
  for (int threads : {1, 2, 0}) {
    ConfigBuilder builder;
    const std::string controls = c.controlDim == 2 ? "2" : std::to_string(2 * 23 * 17);
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"dimension", "2"},
             {"stateDim", "23"},
             {"stateDimY", "17"},
             {"xLeft", "-3"},
             {"lengthX", "6"},
             {"yBottom", "-2.5"},
             {"lengthY", "5"},
             {"mpcStepsize", "0.1"},
             {"dt", "0.025"},
             {"mpcSteps", "2"},
             {"horizon", "2"},
             {"optimizerMaxSteps", "5"},
             {"controlDim", controls},
             {"odeMethod", std::to_string(c.odeMethod)},
             {"sweepThreads", std::to_string(threads)}}) {
      builder.set({name, SettingValue(value), "test"});
    }
    ASSERT_TRUE(builder.problems().empty()) << builder.problems().front();
    FPMPCConfig config = builder.build();
    const fs::path folder = scratch.path() / std::to_string(threads);
    fs::create_directories(folder);
    config.setOutputFolder(folder);
    QuietSink quiet;
    testing::internal::CaptureStdout();
    const int status = Program::run(config, quiet);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(status, 0);
    files.push_back(runFiles(folder));
  }
  EXPECT_EQ(files[0], files[1]);
  EXPECT_EQ(files[0], files[2]);
}

INSTANTIATE_TEST_SUITE_P(Runs, PlaneThreads,
                         testing::Values(ThreadCase{"ConstantControlImplicitEuler", 2, 2},
                                         ThreadCase{"DistributedControlPeacemanRachford", 0, 3}),
                         [](const testing::TestParamInfo<ThreadCase>& info) {
                           return std::string(info.param.name);
                         });

struct StatsCase {
  const char* name;
  int odeMethod;
  // Whether the states go negative.
  bool negative;
};

void PrintTo(const StatsCase& c, std::ostream* os) { *os << c.name; }

class PlaneRunStats : public testing::TestWithParam<StatsCase> {};

// The benchmark on [-2.6, 0.6] x [-2.1, 2.2], whose right side lies in the
// way of the density, on 31 by 42 points (hx = hy = 0.1), four steps of one
// time step dt = Ts = 0.1 each. In every row of runstats.csv the mass and
// the absorbed mass add up to the mass of the state before (hx hy times the
// sum of its line of trajectory.txt; to the six digits printed), and
// minDensity is the line's smallest value. Implicit Euler's states stay
// non-negative at any step (products of inverse M-matrices); at this step
// Peaceman-Rachford's explicit half-steps are far beyond h / (c+ + c-) and
// its states go negative: the summary warns with their count, the lowest
// value and its step, and the integrator of the plane that keeps them
// non-negative.
TEST_P(PlaneRunStats, AbsorbedMassAndNegativeValuesAgreeWithTheTrajectory) {
  const StatsCase& c = GetParam();
  ScratchDir scratch;
  std::vector<std::string> arguments = {
      "--config", (fs::path(FPMPC_SOURCE_DIR) / "examples" / "plane-ou.toml").string(), "-o",
      "run"};
  for (const std::string& setting :
       std::vector<std::string>{"stateDim=31", "stateDimY=42", "lengthX=3.2", "dt=0.1",
                                "mpcSteps=4", "odeMethod=" + std::to_string(c.odeMethod)}) {
    arguments.insert(arguments.end(), {"--set", setting});
  }
  const fpmpctest::BinaryRun result = fpmpctest::runBinary(arguments, scratch.path());
  ASSERT_EQ(result.status, 0) << result.err;
  const fs::path folder = scratch.path() / "run";
  const auto rows = fpmpctest::readStats(folder / "runstats.csv");
  const std::vector<std::string> trajectory = fpmpctest::readLines(folder / "trajectory.txt");
  ASSERT_EQ(rows.size(), 4u);
  ASSERT_EQ(trajectory.size(), 5u);
  const auto valuesOf = [&](std::size_t line) {
    std::vector<double> values;
    for (const std::string& field : fpmpctest::split(trajectory.at(line), '\t')) {
      values.push_back(std::stod(field));
    }
    EXPECT_EQ(values.size(), 31u * 42u) << "line " << line;
    return values;
  };
  const auto massOf = [&](std::size_t line) {
    const std::vector<double> values = valuesOf(line);
    double sum = 0.0;
    for (const double v : values) {
      sum += v;
    }
    return 0.01 * sum;
  };
  long negatives = 0;
  double absorbed = 0.0;
  std::string lowest;
  std::size_t lowestStep = 0;
  for (std::size_t j = 0; j < rows.size(); ++j) {
    SCOPED_TRACE("step " + std::to_string(j + 1));
    const auto& row = rows[j];
    const double mass = std::stod(row.at("mass"));
    const double lost = std::stod(row.at("absorbedMass"));
    EXPECT_NEAR(mass, massOf(j + 1), 1e-5);
    EXPECT_NEAR(mass + lost, massOf(j), 1e-5);
    EXPECT_GE(lost, 0.0);
    absorbed += lost;
    const std::vector<double> state = valuesOf(j + 1);
    const double smallest = *std::min_element(state.begin(), state.end());
    negatives += std::count_if(state.begin(), state.end(), [](double v) { return v < 0; });
    EXPECT_EQ(std::stod(row.at("minDensity")), smallest);
    if (lowest.empty() || smallest < std::stod(lowest)) {
      lowest = row.at("minDensity");
      lowestStep = j + 1;
    }
  }
  EXPECT_GT(absorbed, 0.01);
  const std::vector<std::string> out = fpmpctest::lines(result.out);
  const auto warning = std::find_if(out.begin(), out.end(), [](const std::string& line) {
    return line.starts_with("Warning: the density went negative");
  });
  if (!c.negative) {
    EXPECT_EQ(negatives, 0);
    EXPECT_EQ(warning, out.end()) << *warning;
    return;
  }
  ASSERT_GT(negatives, 0);
  ASSERT_NE(warning, out.end()) << result.out;
  EXPECT_EQ(*warning, "Warning: the density went negative: " + std::to_string(negatives) +
                          " values below 0 in the states of the 4 steps, the lowest " + lowest +
                          " (step " + std::to_string(lowestStep) +
                          "); odeMethod = 2 (alternating-direction implicit Euler) keeps a "
                          "density of the plane non-negative for any dt");
}

INSTANTIATE_TEST_SUITE_P(Integrators, PlaneRunStats,
                         testing::Values(StatsCase{"ImplicitEulerStaysNonNegative", 2, false},
                                         StatsCase{"PeacemanRachfordGoesNegative", 3, true}),
                         [](const testing::TestParamInfo<StatsCase>& info) {
                           return std::string(info.param.name);
                         });

struct RefusalCase {
  const char* name;
  const char* setting;
  // The one line on standard error.
  const char* message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class PlaneSettingRefused : public testing::TestWithParam<RefusalCase> {};

// What the plane does not have: exit 2, one line naming the setting and why,
// and no file written.
TEST_P(PlaneSettingRefused, OneLineAndNoFile) {
  const RefusalCase& c = GetParam();
  ScratchDir scratch;
  fs::create_directory(scratch.path() / "run");
  const fpmpctest::BinaryRun result = fpmpctest::runBinary(
      {"--config", (fs::path(FPMPC_SOURCE_DIR) / "examples" / "plane-ou.toml").string(), "--set",
       c.setting},
      scratch.path() / "run");
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, std::string("fpmpc: --set ") + c.setting + ": " + c.message + "\n");
  EXPECT_TRUE(fpmpctest::filesIn(scratch.path() / "run").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Settings, PlaneSettingRefused,
    testing::Values(
        RefusalCase{"UpwindScheme", "scheme=1",
                    "scheme must be 2 (Chang-Cooper) in dimension 2: the plane's fluxes are always "
                    "Chang-Cooper's, got 1"},
        RefusalCase{"ExplicitEuler", "odeMethod=1",
                    "odeMethod must be 2 or 3 (alternating directions: implicit Euler or "
                    "Peaceman-Rachford) in dimension 2, got 1"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

}  // namespace
