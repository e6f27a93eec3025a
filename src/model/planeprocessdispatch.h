#pragma once

#include "model/planeornsteinuhlenbeck.h"
#include "model/planeprocess.h"
#include "model/predatorpreyprocess.h"

// Calls f(p) with the process as its own final class when it is one of the
// built-in processes of the plane, so that the loops inside f see its
// formulas inline, and with the PlaneProcess interface otherwise. The type
// is looked up once per call, not per point of the loops.
template <class F>
void withConcretePlaneProcess(const PlaneProcess& process, F&& f) {
  if (const auto* ou = dynamic_cast<const PlaneOrnsteinUhlenbeck*>(&process)) {
    f(*ou);
  } else if (const auto* predatorPrey = dynamic_cast<const PredatorPreyProcess*>(&process)) {
    f(*predatorPrey);
  } else {
    f(process);
  }
}
