/*
 * Compiles the five formulas once and answers point and table queries from them. The constructor
 * also records which coefficients are constant or use t, and tabulates the initial density to
 * build the law that initialSample draws from. After construction these facts stay fixed, so
 * copies take them over instead of working them out again.
 */
#include "model/expressionprocess.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "common/messagetext.h"
#include "model/griddensity.h"

namespace {

const std::vector<std::string> kXT = {"x", "t"};

// The formula `text` of the entry `name`, its errors prefixed by it.
Expression compiled(const char* name, const std::string& text, std::vector<std::string> variables,
                    const Expression::Constants& constants) {
  try {
    return Expression(text, std::move(variables), constants);
  } catch (const ExpressionError& e) {
    // Only the text grows by the entry's name and the quoted formula; the character position is
    // passed on as it was reported.
    throw ExpressionError(
        std::string(name) + " = " + quotedForMessage(text, quotedFormulaLength) + " " + e.what(),
        e.character());
  }
}

// The values of a formula at the points, once when it uses no variable.
template <class Formula>
void tabulate(const Expression& e, std::span<const double> xs, std::span<double> out, Formula at) {
  // The argument of a constant formula does not matter, so 0.0 serves for x. This branch fills all
  // of out, the loop below just the first xs.size() values, so out must be at least that long.
  if (e.isConstant()) {
    std::fill(out.begin(), out.end(), at(0.0));
    return;
  }
  for (std::size_t i = 0; i < xs.size(); ++i) {
    out[i] = at(xs[i]);
  }
}

}  // namespace

// Members are initialised in the order the class declares them, so the formulas must stay declared
// before the flags and values computed from them. gValue and DValue are taken at x = 0, t = 0 even
// for a varying formula, but are read only when the matching flag is set.
ExpressionProcess::ExpressionProcess(const Formulas& formulas, const Settings& settings)
    : f(compiled("drift", formulas.drift, kXT, formulas.constants)),
      g(compiled("controlDrift", formulas.controlDrift, kXT, formulas.constants)),
      D(compiled("diffusion", formulas.diffusion, kXT, formulas.constants)),
      rho0(compiled("initialDensity", formulas.initialDensity, {"x"}, formulas.constants)),
      rhoDesired(compiled("desiredDensity", formulas.desiredDensity, kXT, formulas.constants)),
      gConstant(g.isConstant()),
      gValue(g(0.0, 0.0)),
      DConstant(D.isConstant()),
      DValue(D(0.0, 0.0)),
      timeDependent(f.uses("t") || g.uses("t") || D.uses("t")) {
  // At least one cell avoids a division by zero below. The default 8192 cells on [0, 1] give 8193
  // nodes spaced 1/8192 apart.
  const int cells = std::max(settings.samplingCells, 1);
  std::vector<double> values(static_cast<std::size_t>(cells) + 1);
  const double h = (settings.xRight - settings.xLeft) / cells;
  // The density is 0 at both ends, as the model has it.
  for (int k = 1; k < cells; ++k) {
    values[static_cast<std::size_t>(k)] = rho0(settings.xLeft + k * h);
  }
  // A NaN fails this test as well. Without a positive inner value, as when there is just one cell,
  // initialLaw stays null and initialSample returns NaN.
  if (std::any_of(values.begin(), values.end(), [](double v) { return v > 0.0; })) {
    initialLaw = std::make_shared<const GridDensity>(settings.xLeft, settings.xRight, values);
  }
}

// Copies the pointer to the law, not its table, so a thread's copy does not evaluate the initial
// density at the nodes again.
ExpressionProcess::ExpressionProcess(const ExpressionProcess& other)
    : Process(),
      f(other.f),
      g(other.g),
      D(other.D),
      rho0(other.rho0),
      rhoDesired(other.rhoDesired),
      gConstant(other.gConstant),
      gValue(other.gValue),
      DConstant(other.DConstant),
      DValue(other.DValue),
      timeDependent(other.timeDependent),
      initialLaw(other.initialLaw) {}

double ExpressionProcess::initialSample(double z) const {
  return initialLaw ? initialLaw->sample(z) : std::nan("");
}

void ExpressionProcess::coefficientTables(double t, std::span<const double> xs,
                                          std::span<double> fOut, std::span<double> gOut,
                                          std::span<double> DOut) const {
  tabulate(f, xs, fOut, [&](double x) { return f(x, t); });
  tabulate(g, xs, gOut, [&](double x) { return g(x, t); });
  tabulate(D, xs, DOut, [&](double x) { return D(x, t); });
}

void ExpressionProcess::initialDensityTable(std::span<const double> xs,
                                            std::span<double> out) const {
  tabulate(rho0, xs, out, [&](double x) { return rho0(x); });
}

void ExpressionProcess::desiredDensityTable(double t, std::span<const double> xs,
                                            std::span<double> out) const {
  tabulate(rhoDesired, xs, out, [&](double x) { return rhoDesired(x, t); });
}

std::unique_ptr<Process> ExpressionProcess::threadCopy() const {
  return std::make_unique<ExpressionProcess>(*this);
}
