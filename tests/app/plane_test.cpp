// Runs of the plane: the closed loop of an Ornstein-Uhlenbeck problem
// against its exact closed loop from the moment equations, and the same
// files for any number of sweeping threads.

#include <gtest/gtest.h>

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
#include "support/ouclosedloop.h"
#include "support/planefixtures.h"
#include "support/scratchdir.h"

namespace {

namespace fs = std::filesystem;
using fpmpctest::ScratchDir;

TEST(PlaneClosedLoop, OrnsteinUhlenbeckCostsMatchTheExactClosedLoop) {
  // The benchmark's process from N((0.5, 0.3), 0.35^2 I), a start the grid
  // of h = 1/30 resolves, to N((1.5, 1), P_inf) under lambda = 0.25, Ts =
  // 0.1, horizon 2, ten steps; Peaceman-Rachford at dt = 0.005.
  PlaneOrnsteinUhlenbeck::Settings settings;
  settings.initialMean = {0.5, 0.3};
  settings.initialSd = 0.35;
  auto process = std::make_shared<PlaneOrnsteinUhlenbeck>(settings);
  auto grid = fpmpctest::planeGrid(119, 104, -1.0, 4.0, -1.2, 3.5);
  auto model = fpmpctest::planeModel(process, grid, 2, 2);
  // planeModel's gamma is 0.1.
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

  const fpmpctest::OuClosedLoop exact{settings.theta,
                                      process->sigmaSquared(),
                                      settings.initialMean,
                                      {0.1225, 0.0, 0.0, 0.1225},
                                      settings.desiredMean,
                                      process->equilibriumCovariance(),
                                      {2.0, 0.25},
                                      0.1,
                                      0.1,
                                      2};
  const fpmpctest::OuClosedLoop::Totals totals = exact.run(10);
  const RunSummary& summary = controller.getSummary();
  // The grid's error is of order h^2 (2 beta^2 h^2 / (12 D) of the
  // diffusion, beta the drift): 0.5% of the state cost.
  EXPECT_NEAR(summary.getStateCostSum(), totals.state, 0.005 * totals.state);
  EXPECT_NEAR(summary.getControlCostSum(), totals.control, 0.01 * totals.control);
}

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

}  // namespace
