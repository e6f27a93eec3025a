/*
 * Gives a computation that runs without the GIL regular chances to stop, by turning a signal
 * handler that raises into a C++ exception. Progress callbacks lead to checkSignals, within a step
 * through a time limit that keeps frequent calls cheap.
 */
#include "interruptiblesink.h"

#include <pybind11/pybind11.h>

namespace py = pybind11;

void InterruptibleSink::checkSignals() {
  const py::gil_scoped_acquire gil;
  // A nonzero return means the Python error is already set; error_already_set picks it up, so the
  // lock must still be held here.
  if (PyErr_CheckSignals() != 0) {
    throw py::error_already_set();
  }
}

void InterruptibleSink::checkSoon() {
  const auto now = std::chrono::steady_clock::now();
  if (now - lastCheck >= std::chrono::milliseconds(20)) {
    lastCheck = now;
    checkSignals();
  }
}

void InterruptibleSink::optimizerIteration(OptimizerMethod /*method*/, int /*iteration*/,
                                           double /*residual*/) {
  checkSoon();
}

void InterruptibleSink::linearSolverLimit(double /*squaredResidual*/) { checkSoon(); }

void InterruptibleSink::closedLoopStepStarted(int /*step*/, int /*plannedSteps*/) {
  // Restarts the 20 ms wait, as the check follows at once.
  lastCheck = std::chrono::steady_clock::now();
  checkSignals();
}

void InterruptibleSink::ensembleAdvanced(int /*done*/, int /*total*/) { checkSoon(); }
