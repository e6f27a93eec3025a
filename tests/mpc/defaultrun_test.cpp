// The program as a user runs it: the real binary with the shipped parameter
// set in an empty directory, checked against the mathematics of example 1.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/fpmpcconfig.h"
#include "config/parametertable.h"
#include "model/fokkerplanck1d.h"
#include "model/fokkerplanck1d_fixtures.h"
#include "ode/expleuler.h"
#include "support/scratchdir.h"

namespace {

namespace fs = std::filesystem;
using fpmpctest::lines;
using fpmpctest::readFile;
using fpmpctest::ScratchDir;

using Table = std::vector<std::vector<double>>;

// Parses one line of numbers separated by single tabs; any other layout
// (empty field, leading or trailing tab, a token that is not a number) fails
// the test.
std::vector<double> parseLine(const std::string& line, const std::string& where) {
  std::vector<double> row;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = line.find('\t', start);
    const std::string token = line.substr(start, end - start);
    char* stop = nullptr;
    const double value = std::strtod(token.c_str(), &stop);
    EXPECT_TRUE(!token.empty() && *stop == '\0') << where << ": \"" << token << "\"";
    row.push_back(value);
    if (end == std::string::npos) {
      return row;
    }
    start = end + 1;
  }
}

// A result file of numbers, one row per line; the last line ends with a
// line feed.
Table readTable(const std::string& name) {
  const std::string text = readFile(name);
  EXPECT_TRUE(!text.empty() && text.back() == '\n') << name;
  Table table;
  for (const std::string& line : lines(text)) {
    table.push_back(parseLine(line, name + " line " + std::to_string(table.size() + 1)));
  }
  return table;
}

// The value line of totalcosts.txt.
std::vector<double> readTotals() {
  const std::vector<std::string> text = lines(readFile("totalcosts.txt"));
  EXPECT_EQ(text.size(), 2u);
  return text.size() < 2 ? std::vector<double>() : parseLine(text[1], "totalcosts.txt line 2");
}

// The values are printed with 6 significant digits.
void expectPrinted(double printed, double exact, const std::string& what) {
  EXPECT_NEAR(printed, exact, 5.000001e-6 * std::fabs(exact) + 1e-300) << what;
}

// Interior grid points of example 1: a running sum from xLeft + h.
std::vector<double> gridPoints(int n, double xLeft, double h) {
  std::vector<double> points;
  double x = xLeft + h;
  for (int i = 0; i < n; ++i) {
    points.push_back(x);
    x += h;
  }
  return points;
}

// Normal density with standard deviation 0.2 and mean m.
double normalDensity(double x, double m) {
  return std::exp(-((x - m) * (x - m)) / 0.08) * 1.9947114020071635;
}

// What the checks below need to know of the run.
struct DefaultRun {
  int status = -1;
  const FPMPCConfig config = ParameterTable::exampleSet(1);
  const int n = config.getStateDim();
  const int steps = config.getMpcSteps();
  const double ts = config.getMpcStepsize();
  const double h = config.getLengthX() / static_cast<double>(n + 1);

  void endsCleanlyWithItsTwelveFiles() const;
  void printsOneTimedLinePerStep() const;
  void endsWithTheSummaryOfThePrintedLines() const;
  void filesHaveTheirShape() const;
  void trajectoryStartsWithTheInitialDensity() const;
  void desiredLinesAreTheMovingTarget() const;
  void costsAreConsistent() const;
  void densityKeepsItsMass() const;
  void controlBeatsDoingNothing() const;
};

void DefaultRun::endsCleanlyWithItsTwelveFiles() const {
  EXPECT_EQ(status, 0);
  EXPECT_EQ(readFile("../stderr.txt"), "");
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(".")) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names,
            (std::set<std::string>{"config-detailed.txt", "config.txt", "xCoords.txt",
                                   "trajectory.txt", "control.txt", "adjTrajectory.txt",
                                   "desiredTrajectory.txt", "statecosts.txt", "controlcosts.txt",
                                   "stagecosts.txt", "totalcosts.txt", "runstats.csv"}));
}

void DefaultRun::printsOneTimedLinePerStep() const {
  std::vector<std::string> stepLines;
  for (const std::string& line : lines(readFile("../stdout.txt"))) {
    if (line.rfind("Step ", 0) == 0) {
      stepLines.push_back(line);
    }
  }
  ASSERT_EQ(stepLines.size(), static_cast<std::size_t>(steps));
  for (int j = 0; j < steps; ++j) {
    const std::string prefix = "Step " + std::to_string(j + 1) + " - Time: ";
    ASSERT_EQ(stepLines[j].rfind(prefix, 0), 0u) << stepLines[j];
    EXPECT_GE(std::stod(stepLines[j].substr(prefix.size())), 0.0);
  }
}

// After the last step's line: the totals, whose counts are those of the
// lines the optimizers printed (one residual line per BFGS iteration, one
// convergence line per BFGS call, the pre-optimizer's 20 iterations with 21
// gradients at every step), the total cost of totalcosts.txt, and the folder.
void DefaultRun::endsWithTheSummaryOfThePrintedLines() const {
  const std::vector<std::string> out = lines(readFile("../stdout.txt"));
  const auto last = std::find_if(out.rbegin(), out.rend(), [](const std::string& line) {
    return line.rfind("Step ", 0) == 0;
  });
  ASSERT_NE(last, out.rend());
  const std::vector<std::string> summary(last.base(), out.end());
  ASSERT_EQ(summary.size(), 5u);
  int iterations = 0;
  int converged = 0;
  for (const std::string& line : out) {
    iterations += line.find(", resnewton: ") != std::string::npos ? 1 : 0;
    converged += line == "BFGS::calc: gradient = 0. Aborting." ? 1 : 0;
  }
  EXPECT_EQ(converged, steps);
  const std::string totals = lines(readFile("totalcosts.txt")).at(1);
  const std::string s = totals.substr(0, totals.find('\t'));
  EXPECT_EQ(summary[0].rfind("Summary: 10 of 10 steps, total cost " + s + " (state ", 0), 0u)
      << summary[0];
  EXPECT_EQ(summary[1],
            "Pre-optimizer: 200 iterations, 210 gradient evaluations, 0 CG iterations; "
            "10 of 10 iteration limit");
  EXPECT_EQ(summary[2].rfind("Optimizer: " + std::to_string(iterations) + " iterations, ", 0), 0u)
      << summary[2];
  EXPECT_NE(summary[2].find(" CG iterations; 10 of 10 converged"), std::string::npos);
  EXPECT_EQ(summary[3].rfind("Time of the closed loop: ", 0), 0u);
  EXPECT_EQ(summary[4], "Files: " + fs::current_path().string());
}

void DefaultRun::filesHaveTheirShape() const {
  struct Shape {
    const char* name;
    std::size_t lines;
    std::size_t values;
  };
  const std::size_t s = steps;
  const std::size_t state = n + 2;
  for (const Shape& shape :
       {Shape{"trajectory.txt", s + 1, state}, Shape{"adjTrajectory.txt", s, state},
        Shape{"desiredTrajectory.txt", s, state},
        Shape{"control.txt", s, static_cast<std::size_t>(n)}, Shape{"statecosts.txt", s, 1},
        Shape{"controlcosts.txt", s, 1}, Shape{"stagecosts.txt", s, 1}}) {
    const Table table = readTable(shape.name);
    ASSERT_EQ(table.size(), shape.lines) << shape.name;
    const bool stateFile = shape.values == state;
    for (const std::vector<double>& row : table) {
      ASSERT_EQ(row.size(), shape.values) << shape.name;
      if (stateFile) {
        EXPECT_EQ(row.front(), 0.0) << shape.name;
        EXPECT_EQ(row.back(), 0.0) << shape.name;
      }
    }
  }
  const std::vector<std::string> totals = lines(readFile("totalcosts.txt"));
  ASSERT_EQ(totals.size(), 2u);
  EXPECT_EQ(totals[0],
            "#stageCosts | stateCosts | controlCosts | controlCosts/stageCosts | "
            "stageCostsWeighted | stateCostsWeighted");
  EXPECT_EQ(totals[0].size(), 107u);
  EXPECT_EQ(readTotals().size(), 6u);
}

// Boundary zeros, then the normal density N(0, 0.2^2) at the grid points.
void DefaultRun::trajectoryStartsWithTheInitialDensity() const {
  const std::vector<double> first = readTable("trajectory.txt").at(0);
  ASSERT_EQ(first.size(), static_cast<std::size_t>(n + 2));
  EXPECT_EQ(first.front(), 0.0);
  EXPECT_EQ(first.back(), 0.0);
  const std::vector<double> x = gridPoints(n, config.getXLeft(), h);
  for (int i = 0; i < n; ++i) {
    expectPrinted(first[i + 1], normalDensity(x[i], 0.0), "point " + std::to_string(i));
  }
}

// Step j records the target at the end of its interval, t = (j + 1) Ts: the
// normal density whose mean is 2 sin(pi t / 5).
void DefaultRun::desiredLinesAreTheMovingTarget() const {
  const Table desired = readTable("desiredTrajectory.txt");
  ASSERT_EQ(desired.size(), static_cast<std::size_t>(steps));
  const std::vector<double> x = gridPoints(n, config.getXLeft(), h);
  for (int j = 0; j < steps; ++j) {
    const double t = (j + 1) * ts;
    const double s = std::sin((t * 3.141592653589793) / 5);
    EXPECT_EQ(desired[j].front(), 0.0);
    EXPECT_EQ(desired[j].back(), 0.0);
    for (int i = 0; i < n; ++i) {
      expectPrinted(desired[j][i + 1], normalDensity(x[i], s + s),
                    "step " + std::to_string(j) + " point " + std::to_string(i));
    }
  }
}

// Stage cost = state cost + control cost per step, and the totals are the
// sums over the steps, their quotient and the sums times Ts, all up to the
// rounding of the printed values.
void DefaultRun::costsAreConsistent() const {
  const Table state = readTable("statecosts.txt");
  const Table control = readTable("controlcosts.txt");
  const Table stage = readTable("stagecosts.txt");
  ASSERT_EQ(state.size(), static_cast<std::size_t>(steps));
  ASSERT_EQ(control.size(), state.size());
  ASSERT_EQ(stage.size(), state.size());
  double sx = 0.0;
  double su = 0.0;
  for (int j = 0; j < steps; ++j) {
    const double sum = state[j][0] + control[j][0];
    EXPECT_NEAR(stage[j][0], sum, 1e-5 * std::fabs(sum)) << "step " << j;
    EXPECT_GT(state[j][0], 0.0);
    EXPECT_GT(control[j][0], 0.0);
    sx += state[j][0];
    su += control[j][0];
  }
  const std::vector<double> totals = readTotals();
  ASSERT_EQ(totals.size(), 6u);
  const double tol = 1e-5;
  EXPECT_NEAR(totals[0], sx + su, tol * (sx + su));
  EXPECT_NEAR(totals[1], sx, tol * sx);
  EXPECT_NEAR(totals[2], su, tol * su);
  EXPECT_NEAR(totals[3], su / (sx + su), tol * su / (sx + su));
  EXPECT_NEAR(totals[4], (sx + su) * ts, tol * (sx + su) * ts);
  EXPECT_NEAR(totals[5], sx * ts, tol * sx * ts);
}

// The Fokker-Planck equation moves probability without creating or losing
// any: every recorded density has mass h * sum(x) close to 1.
void DefaultRun::densityKeepsItsMass() const {
  const Table trajectory = readTable("trajectory.txt");
  for (std::size_t j = 0; j < trajectory.size(); ++j) {
    double mass = 0.0;
    for (const double v : trajectory[j]) {
      mass += v;
    }
    EXPECT_NEAR(h * mass, 1.0, 1e-4) << "line " << j + 1;
  }
}

// Without control the density stays centred at 0 while the target swings out
// to 2 and back: the controlled run must track it at least ten times better. The state cost
// of the uncontrolled run is summed step by step as the loop sums it.
void DefaultRun::controlBeatsDoingNothing() const {
  const auto modelOwned = exampleParams(1, 399, 399).build();
  FokkerPlanck1D& model = *modelOwned;
  ExplEuler integrator(&model, {0.0008});
  std::vector<double> pair(2 * n);
  std::vector<double> x(n);
  const std::vector<double> zero(n, 0.0);
  model.initialState(x.data());
  double stateCostSum = 0.0;
  double t = 0.0;
  for (int j = 0; j < steps; ++j) {
    std::copy(x.begin(), x.end(), pair.begin());
    integrator.calc(t, ts, x.data(), zero.data(), nullptr);
    std::copy(x.begin(), x.end(), pair.begin() + n);
    stateCostSum += model.stateCosts(t, ts, pair.data());
    t = t + ts;
  }
  const std::vector<double> totals = readTotals();
  ASSERT_EQ(totals.size(), 6u);
  const double controlledStateCosts = totals[1];
  EXPECT_GT(stateCostSum, 0.0);
  EXPECT_LT(controlledStateCosts, 0.1 * stateCostSum)
      << "controlled " << controlledStateCosts << ", uncontrolled " << stateCostSum;
}

// One run of the binary serves every check: it is run once, in an empty
// directory, with standard output and standard error captured beside it.
TEST(SlowDefaultRun, WritesTheClosedLoopOfExample1) {
  ScratchDir scratch;
  fs::create_directory("run");
  const std::string command =
      "cd run && '" + std::string(FPMPC_BINARY) + "' > ../stdout.txt 2> ../stderr.txt";
  const int raw = std::system(command.c_str());
  DefaultRun run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  fs::current_path("run");

  {
    SCOPED_TRACE("EndsCleanlyWithItsTwelveFiles");
    run.endsCleanlyWithItsTwelveFiles();
  }
  {
    SCOPED_TRACE("PrintsOneTimedLinePerStep");
    run.printsOneTimedLinePerStep();
  }
  {
    SCOPED_TRACE("EndsWithTheSummaryOfThePrintedLines");
    run.endsWithTheSummaryOfThePrintedLines();
  }
  {
    SCOPED_TRACE("FilesHaveTheirShape");
    run.filesHaveTheirShape();
  }
  {
    SCOPED_TRACE("TrajectoryStartsWithTheInitialDensity");
    run.trajectoryStartsWithTheInitialDensity();
  }
  {
    SCOPED_TRACE("DesiredLinesAreTheMovingTarget");
    run.desiredLinesAreTheMovingTarget();
  }
  {
    SCOPED_TRACE("CostsAreConsistent");
    run.costsAreConsistent();
  }
  {
    SCOPED_TRACE("DensityKeepsItsMass");
    run.densityKeepsItsMass();
  }
  {
    SCOPED_TRACE("ControlBeatsDoingNothing");
    run.controlBeatsDoingNothing();
  }
}

}  // namespace
