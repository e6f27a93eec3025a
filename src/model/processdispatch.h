#pragma once

#include <type_traits>

#include "model/additivelycontrolledgbm.h"
#include "model/growthcontrolledgbm.h"
#include "model/ornsteinuhlenbeckprocess.h"
#include "model/process.h"

// Calls f(p) with the process as its own final class when it is one of the
// built-in processes, so that the loops inside f see its formulas inline,
// and with the Process interface otherwise. The type is looked up once per
// call, not per point of the loops.
template <class F>
void withConcreteProcess(const Process& process, F&& f) {
  if (const auto* ou = dynamic_cast<const OrnsteinUhlenbeckProcess*>(&process)) {
    f(*ou);
  } else if (const auto* growth = dynamic_cast<const GrowthControlledGbm*>(&process)) {
    f(*growth);
  } else if (const auto* additive = dynamic_cast<const AdditivelyControlledGbm*>(&process)) {
    f(*additive);
  } else {
    f(process);
  }
}

// Whether withConcreteProcess hands over a process other than the built-in
// ones (its Process interface), whose coefficients the discretisations take
// from its tables (CoefficientTables).
template <class P>
constexpr bool isTabulated = std::is_same_v<std::decay_t<P>, Process>;
