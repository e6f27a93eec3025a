/*
 * Compiles formula texts into the coefficients and densities of a process and prepares random
 * starting points. The constructor compiles the formulas first, then notes whether a coefficient
 * uses t, and last tabulates the initial density at cell centres to build a PlaneCellLaw.
 * Evaluation goes straight to the compiled expressions, while initialSample turns two normals into
 * uniforms and lets the law invert them. Copies for other threads hold their own expressions but
 * share that law, which is const.
 */
#include "model/planeexpressionprocess.h"

#include <cmath>
#include <exception>
#include <numbers>
#include <vector>

#include "common/messagetext.h"
#include "model/planecelllaw.h"

namespace {

// The order matters: evaluations pass their arguments as x, y, t.
const std::vector<std::string> kXYT = {"x", "y", "t"};

// The formula `text` of the entry `name`, its errors prefixed by it.
Expression compiled(const std::string& name, const std::string& text,
                    std::vector<std::string> variables, const Expression::Constants& constants) {
  try {
    return Expression(text, std::move(variables), constants);
  } catch (const ExpressionError& e) {
    // The new error keeps the original character position, which therefore does not count the
    // prefix added to the message.
    throw ExpressionError(
        name + " = " + quotedForMessage(text, quotedFormulaLength) + " " + e.what(), e.character());
  }
}

Expression coefficient(const char* name, const std::string& text, const char* otherwise,
                       const Expression::Constants& constants) {
  return compiled(name, text.empty() ? otherwise : text, kXYT, constants);
}

// The uniform Phi(z) of a standard normal z.
double uniformOf(double z) { return 0.5 * std::erfc(-z / std::numbers::sqrt2); }

}  // namespace

// The members are initialised in declaration order, so `constant` and `value` read the finished
// member e, not the moved-from parameter. The value at the origin is computed for every formula,
// but at() uses it only for a constant one.
PlaneExpressionProcess::Coefficient::Coefficient(Expression expression)
    : e(std::move(expression)), constant(e.isConstant()), value(e(0.0, 0.0, 0.0)) {}

PlaneExpressionProcess::PlaneExpressionProcess(const Formulas& formulas, const Settings& settings)
    : f{Coefficient(coefficient("drift1", formulas.drift[0], "", formulas.constants)),
        Coefficient(coefficient("drift2", formulas.drift[1], "", formulas.constants))},
      G{Coefficient(
            coefficient("controlDrift11", formulas.controlDrift[0], "1", formulas.constants)),
        Coefficient(
            coefficient("controlDrift12", formulas.controlDrift[1], "0", formulas.constants)),
        Coefficient(
            coefficient("controlDrift21", formulas.controlDrift[2], "0", formulas.constants)),
        Coefficient(
            coefficient("controlDrift22", formulas.controlDrift[3], "1", formulas.constants))},
      D{Coefficient(coefficient("diffusion1", formulas.diffusion[0], "", formulas.constants)),
        Coefficient(coefficient("diffusion2", formulas.diffusion[1], "", formulas.constants))},
      rho0(compiled("initialDensity", formulas.initialDensity, {"x", "y"}, formulas.constants)),
      rhoDesired(compiled("desiredDensity", formulas.desiredDensity, kXYT, formulas.constants)),
      timeDependent(false) {
  // Only f, G and D count. A desired density that uses t leaves the flag false, since it is not a
  // coefficient of the dynamics.
  for (const auto* group : {&f[0], &f[1], &G[0], &G[1], &G[2], &G[3], &D[0], &D[1]}) {
    timeDependent = timeDependent || group->e.uses("t");
  }
  // At least one cell, so that a setting of zero or less neither divides by zero nor gives an
  // unusable table size.
  const int cells = std::max(settings.samplingCells, 1);
  const double hx = (settings.xRight - settings.xLeft) / cells;
  const double hy = (settings.yTop - settings.yBottom) / cells;
  std::vector<double> values(static_cast<std::size_t>(cells) * static_cast<std::size_t>(cells));
  for (int j = 0; j < cells; ++j) {
    for (int i = 0; i < cells; ++i) {
      // The index i + cells * j is the layout PlaneCellLaw expects, and the half step gives the
      // centre: on [0, 1] with 4 cells, i = 1 is at 0.375.
      values[static_cast<std::size_t>(i) + static_cast<std::size_t>(cells) * j] =
          rho0(settings.xLeft + (i + 0.5) * hx, settings.yBottom + (j + 0.5) * hy);
    }
  }
  try {
    // If the law rejects the values, initialLaw stays null and initialSample returns NaN;
    // exceptions of other types still leave the constructor.
    initialLaw = std::make_shared<const PlaneCellLaw>(
        PlaneCellLaw::Rectangle{settings.xLeft, settings.xRight, settings.yBottom, settings.yTop},
        cells, cells, values);
  } catch (const std::invalid_argument&) {
    // No law: the checks of the initial density name the fault before a
    // run samples it.
  }
}

// Written out because the base class deletes its copy constructor: the base is default-constructed
// and the members are copied, without tabulating the initial density again.
PlaneExpressionProcess::PlaneExpressionProcess(const PlaneExpressionProcess& other)
    : PlaneProcess(),
      f(other.f),
      G(other.G),
      D(other.D),
      rho0(other.rho0),
      rhoDesired(other.rhoDesired),
      timeDependent(other.timeDependent),
      initialLaw(other.initialLaw) {}

void PlaneExpressionProcess::initialSample(double z1, double z2, double& x, double& y) const {
  if (!initialLaw) {
    x = y = std::nan("");
    return;
  }
  // z1 decides y and z2 decides x, following the argument order of sample. For example, z1 = 0
  // becomes the uniform 0.5 and gives the median of y.
  initialLaw->sample(uniformOf(z1), uniformOf(z2), x, y);
}

std::unique_ptr<PlaneProcess> PlaneExpressionProcess::threadCopy() const {
  return std::make_unique<PlaneExpressionProcess>(*this);
}
