/*
 * Evaluates what a parameter set states about its process at the points and sampling instants of a
 * run, and turns unusable values into messages. ProcessCheck::problems picks the checker for the
 * dimension; its constructor lays out the grid and the times, and its run() builds the process
 * through ModelAssembly and passes it to one check after another. The checks share the list
 * `found`, which run() returns; an empty list means that no problem was found. A check stops at
 * its first bad value, so a formula that fails everywhere gives one message and not one per point.
 */
#include "app/processcheck.h"

#include <cmath>
#include <exception>
#include <memory>
#include <sstream>
#include <vector>

#include "app/componentsettings.h"
#include "app/modelassembly.h"
#include "config/fpmpcconfig.h"
#include "model/changcooperscheme.h"
#include "model/planegrid.h"
#include "model/planeprocess.h"
#include "model/process.h"
#include "model/uniformgrid.h"

namespace {

// The place of a failure as a message gives it: at(0.5, 0.1, true) is "x = 0.5, t = 0.1". The time
// is left out for values that do not depend on it.
std::string at(double x, double t, bool withTime) {
  std::ostringstream os;
  os << "x = " << x;
  if (withTime) {
    os << ", t = " << t;
  }
  return os.str();
}

// Where a formula was set and what it is, as a message about it begins.
std::string about(const ProcessEntries& entries, const char* key) {
  return "fpmpc: " + entries.described(key);
}

class Checker {
 public:
  explicit Checker(const FPMPCConfig& config)
      : config(config),
        entries(config.getProcess()),
        grid(ComponentSettings::grid(config)),
        gridPoints(grid.points().begin(), grid.points().end()),
        coefficientPoints(config.getScheme() == 2 ? ChangCooperScheme::coefficientPoints(grid)
                                                  : gridPoints),
        times(ProcessCheck::instants(config)) {}

  std::vector<std::string> run() {
    std::shared_ptr<const Process> process;
    try {
      // A formula that does not compile throws here. Without a process there is nothing to
      // evaluate, so this message is the only one.
      process = ModelAssembly::process(config);
    } catch (const std::exception& e) {
      found.push_back(std::string("fpmpc: ") + e.what());
      return found;
    }
    if (entries.statesProcess()) {
      coefficients(*process);
      desired(*process);
    }
    initial(*process);
    // Asked outside the test above, because a set may give a control reference for an example
    // process as well.
    if (entries.formula("controlRef") != nullptr) {
      reference();
    }
    return found;
  }

 private:
  // The first of the points xs whose value (at time t) fails `good`, as a
  // problem of the formula `key`: what it is there, and why that is wrong.
  template <class Good>
  bool check(const char* key, const std::vector<double>& xs, const std::vector<double>& values,
             double t, bool withTime, Good good, const std::string& what,
             const std::string& why = "") {
    // xs and values must have the same length and order, since the index of a bad value is used to
    // look up its point.
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (!good(values[i])) {
        std::ostringstream value;
        value << values[i];
        // Only the Chang-Cooper coefficient points outnumber the grid points, by the two ends of
        // the interval. With 3 grid points xs has 5 entries, and i = 0 or i = 4 is an end. When xs
        // is the grid itself the sizes agree and the note is left out.
        const bool end = xs.size() > gridPoints.size() && (i == 0 || i + 1 == xs.size());
        found.push_back(about(entries, key) + " " + what + " at " + at(xs[i], t, withTime) +
                        (end ? ", an end of the interval, where the Chang-Cooper scheme "
                               "(scheme 2) takes it too"
                             : "") +
                        " (" + value.str() + ")" + why);
        return false;
      }
    }
    return true;
  }

  static bool finite(double v) { return std::isfinite(v); }

  void coefficients(const Process& process) {
    const std::vector<double>& xs = coefficientPoints;
    const std::size_t n = xs.size();
    std::vector<double> f(n), g(n), D(n);
    const bool timeDependent = process.coefficientsDependOnTime();
    for (const double t : times) {
      process.coefficientTables(t, xs, f, g, D);
      // The chain ends at the first failure. Finiteness comes before the sign because a NaN also
      // fails v >= 0 and would otherwise be reported as negative.
      const bool ok = check("drift", xs, f, t, timeDependent, finite, "is not finite") &&
                      check("controlDrift", xs, g, t, timeDependent, finite, "is not finite") &&
                      check("diffusion", xs, D, t, timeDependent, finite, "is not finite") &&
                      check(
                          "diffusion", xs, D, t, timeDependent, [](double v) { return v >= 0.0; },
                          "is negative", ": a diffusion D = sigma^2 is >= 0");
      // Coefficients that do not change with time are settled by the first instant; repeating them
      // would only cost evaluations.
      if (!ok || !timeDependent) {
        return;
      }
    }
  }

  // The desired density is evaluated at every instant, whatever coefficientsDependOnTime() says,
  // as that speaks of the coefficients alone; its messages therefore always carry the time.
  void desired(const Process& process) {
    std::vector<double> z(static_cast<std::size_t>(grid.size()));
    for (const double t : times) {
      process.desiredDensityTable(t, grid.points(), z);
      if (!check("desiredDensity", gridPoints, z, t, true, finite, "is not finite")) {
        return;
      }
    }
  }

  void initial(const Process& process) {
    const bool fromValues = !entries.initialValues().empty();
    // An example that starts from its own density has no entry of the set to check here.
    if (!fromValues && !entries.statesProcess()) {
      return;
    }
    std::vector<double> x0(static_cast<std::size_t>(grid.size()));
    process.initialDensityTable(grid.points(), x0);
    if (fromValues) {
      const std::string origin =
          "fpmpc: " + entries.originOf(ProcessEntries::initialValuesName) + ": ";
      // The values are tested as the set gives them, not through the table made from them, so the
      // message points at the input itself.
      for (const double v : entries.initialValues()) {
        if (!std::isfinite(v)) {
          found.push_back(origin + "an initial density value is not finite");
          return;
        }
      }
      // Written as a negated > so that a NaN mass is refused too; mass <= 0 would let it pass.
      if (!(mass(x0) > 0.0)) {
        found.push_back(origin + "the initial density has no positive mass on the grid");
      }
      return;
    }
    // The mass is looked at only once all values are finite and nonnegative, so a bad density
    // gives one message. From there the sum is 0 only if the density is 0 at every grid point,
    // which is what the last message asks about.
    if (check("initialDensity", gridPoints, x0, 0.0, false, finite, "is not finite") &&
        check(
            "initialDensity", gridPoints, x0, 0.0, false, [](double v) { return v >= 0.0; },
            "is negative", ": a density is >= 0") &&
        !(mass(x0) > 0.0)) {
      found.push_back(about(entries, "initialDensity") +
                      " has no mass on the grid: h sum rho_0(x_i) = 0 (is it 0 on the whole "
                      "interval?)");
    }
  }

  void reference() {
    const Expression r = entries.compiled("controlRef");
    // With controlDim = 1 a single control value holds for all x, so a reference that varies in x
    // has no one value to compare with. The check returns before evaluating it.
    if (config.getControlDim() == 1 && r.uses("x")) {
      found.push_back(about(entries, "controlRef") +
                      " uses x, but the control is one value on the whole interval (controlDim = "
                      "1): write it in t alone");
      return;
    }
    std::vector<double> values(static_cast<std::size_t>(grid.size()));
    for (const double t : times) {
      for (int i = 0; i < grid.size(); ++i) {
        values[static_cast<std::size_t>(i)] = r(grid.point(i), t);
      }
      if (!check("controlRef", gridPoints, values, t, true, finite, "is not finite")) {
        return;
      }
    }
  }

  // The grid's own integral, spacing times the sum of the values: {0, 2, 2} with spacing 0.25
  // gives 1.
  double mass(const std::vector<double>& x0) const {
    double sum = 0.0;
    for (const double v : x0) {
      sum += v;
    }
    return grid.spacing() * sum;
  }

  // Both are references, so the parameter set has to outlive the checker.
  const FPMPCConfig& config;
  const ProcessEntries& entries;
  // Members are initialised in the order of declaration: grid must stay above gridPoints and
  // coefficientPoints, which are made from it, and gridPoints above coefficientPoints, which may
  // copy it.
  UniformGrid grid;
  std::vector<double> gridPoints;
  // Where the set's scheme takes the coefficients.
  std::vector<double> coefficientPoints;
  std::vector<double> times;
  std::vector<std::string> found;
};

// The same checks in the plane, at its nx ny points.
class PlaneChecker {
 public:
  explicit PlaneChecker(const FPMPCConfig& config)
      : config(config),
        entries(config.getProcess()),
        grid(ComponentSettings::planeGrid(config)),
        times(ProcessCheck::instants(config)) {}

  std::vector<std::string> run() {
    std::shared_ptr<const PlaneProcess> process;
    try {
      process = ModelAssembly::planeProcess(config);
    } catch (const std::exception& e) {
      found.push_back(std::string("fpmpc: ") + e.what());
      return found;
    }
    // The built-in plane processes skip all three checks; only formulas of the set are examined.
    if (entries.statesProcess()) {
      coefficients(*process);
      desired(*process);
      initial(*process);
    }
    // Each reference is checked on its own, so a problem in the first does not hide one in the
    // second.
    for (const char* key : {"controlRef1", "controlRef2"}) {
      if (entries.formula(key) != nullptr) {
        reference(key);
      }
    }
    return found;
  }

 private:
  // The first point (i, j) at time t where value(x, y, t) fails `good`, as a
  // problem of the formula `key`.
  template <class Value, class Good>
  bool check(const char* key, double t, bool withTime, Value value, Good good,
             const std::string& what, const std::string& why = "") {
    // The first bad point is the one with the lowest j, and within that row the lowest i. Values
    // are computed one at a time, so nothing is evaluated past the point that fails.
    for (int j = 0; j < grid.ny(); ++j) {
      for (int i = 0; i < grid.nx(); ++i) {
        const double x = grid.x().point(i);
        const double y = grid.y().point(j);
        const double v = value(x, y, t);
        if (!good(v)) {
          std::ostringstream place;
          place << " at x = " << x << ", y = " << y;
          if (withTime) {
            place << ", t = " << t;
          }
          place << " (" << v << ")";
          found.push_back(about(entries, key) + " " + what + place.str() + why);
          return false;
        }
      }
    }
    return true;
  }

  static bool finite(double v) { return std::isfinite(v); }
  static bool nonnegative(double v) { return v >= 0.0; }

  void coefficients(const PlaneProcess& process) {
    const bool timeDependent = process.coefficientsDependOnTime();
    for (const double t : times) {
      bool ok = true;
      // k is the direction and l the control, both from 0, while the keys count from 1: k = 0, l =
      // 1 is controlDrift12. The `&& ok` in both loops ends the search at the first failure, so at
      // most one coefficient is reported.
      for (int k = 0; k < 2 && ok; ++k) {
        const std::string drift = "drift" + std::to_string(k + 1);
        const std::string diffusion = "diffusion" + std::to_string(k + 1);
        const auto f = [&](double x, double y, double s) {
          return process.uncontrolledDrift(k, x, y, s);
        };
        const auto D = [&](double x, double y, double s) { return process.diffusion(k, x, y, s); };
        ok = check(drift.c_str(), t, timeDependent, f, finite, "is not finite") &&
             check(diffusion.c_str(), t, timeDependent, D, finite, "is not finite") &&
             check(diffusion.c_str(), t, timeDependent, D, nonnegative, "is negative",
                   ": a diffusion D = sigma^2 is >= 0");
        for (int l = 0; l < 2 && ok; ++l) {
          const std::string gain = "controlDrift" + std::to_string(k + 1) + std::to_string(l + 1);
          // A gain the set does not state has no entry that a message could name, so it is passed
          // over.
          if (entries.formula(gain) != nullptr) {
            ok = check(
                gain.c_str(), t, timeDependent,
                [&](double x, double y, double s) { return process.controlGain(k, l, x, y, s); },
                finite, "is not finite");
          }
        }
      }
      // As on the line, one instant is enough for coefficients that do not depend on time.
      if (!ok || !timeDependent) {
        return;
      }
    }
  }

  void desired(const PlaneProcess& process) {
    for (const double t : times) {
      if (!check(
              "desiredDensity", t, true,
              [&](double x, double y, double s) { return process.desiredDensity(x, y, s); }, finite,
              "is not finite")) {
        return;
      }
    }
  }

  void initial(const PlaneProcess& process) {
    // check() calls its value with a time as well; the initial density has none, so the third
    // argument is dropped.
    const auto rho0 = [&](double x, double y, double) { return process.initialDensity(x, y); };
    if (!check("initialDensity", 0.0, false, rho0, finite, "is not finite") ||
        !check("initialDensity", 0.0, false, rho0, nonnegative, "is negative",
               ": a density is >= 0")) {
      return;
    }
    double sum = 0.0;
    for (int j = 0; j < grid.ny(); ++j) {
      for (int i = 0; i < grid.nx(); ++i) {
        sum += process.initialDensity(grid.x().point(i), grid.y().point(j));
      }
    }
    // Reached only with finite, nonnegative values. The negated comparison also refuses a sum that
    // is not a number.
    if (!(grid.cellArea() * sum > 0.0)) {
      found.push_back(about(entries, "initialDensity") +
                      " has no mass on the grid: hx hy sum rho_0(x_i, y_j) = 0 (is it 0 on the "
                      "whole rectangle?)");
    }
  }

  void reference(const char* key) {
    // The 2 asks for the formula in the plane's variables; it is called below with x, y and the
    // time.
    const Expression r = entries.compiled(key, 2);
    // With controlDim = 2 the two controls are the same at every point, so a reference may depend
    // on t alone.
    if (config.getControlDim() == 2 && (r.uses("x") || r.uses("y"))) {
      found.push_back(about(entries, key) +
                      " uses x or y, but the control is one vector on the whole rectangle "
                      "(controlDim = 2): write it in t alone");
      return;
    }
    for (const double t : times) {
      if (!check(
              key, t, true, [&](double x, double y, double s) { return r(x, y, s); }, finite,
              "is not finite")) {
        return;
      }
    }
  }

  const FPMPCConfig& config;
  const ProcessEntries& entries;
  PlaneGrid grid;
  std::vector<double> times;
  std::vector<std::string> found;
};

}  // namespace

std::vector<double> ProcessCheck::instants(const FPMPCConfig& config) {
  std::vector<double> times;
  // The last step of the closed loop still looks a whole horizon ahead, so the times run past the
  // end of the run. With mpcSteps = 10, horizon = 5 and a step of 0.5 there are 16 instants, from
  // 0 to 7.5.
  const int last = config.getMpcSteps() + config.getHorizon();
  for (int j = 0; j <= last; ++j) {
    // Multiplied and not summed up, so rounding errors do not build up along the list.
    times.push_back(j * config.getMpcStepsize());
  }
  return times;
}

std::vector<std::string> ProcessCheck::problems(const FPMPCConfig& config) {
  // A set that states nothing about its process is passed without building one.
  if (config.getProcess().empty()) {
    return {};
  }
  if (config.getDimension() == 2) {
    return PlaneChecker(config).run();
  }
  return Checker(config).run();
}
