#pragma once

#include <cstdint>
#include <span>
#include <vector>

class Process;

// The coefficients f, g and D of a process at the points of a grid, as the
// discretisations read them: taken once when they do not depend on time;
// otherwise at the time of every load, the tables of up to `timesKept`
// times kept by the bits of the time, so that the steps of every gradient
// evaluation of a closed-loop step share one evaluation per time step.
// When the store is full it starts afresh (the loop has moved on to later
// times). Nothing is allocated after construction.
class CoefficientTables {
 public:
  CoefficientTables(const Process& process, std::span<const double> points, int timesKept);

  // Makes f(), g() and D() those of time t.
  void load(double t);

  std::span<const double> f() const { return current(0); }
  std::span<const double> g() const { return current(1); }
  std::span<const double> D() const { return current(2); }

 private:
  std::span<const double> current(int which) const {
    return {values.data() + (3 * static_cast<std::size_t>(entry) + which) * n, n};
  }
  // The hash slot of the time's bits, or -1 when it is not kept.
  int find(std::uint64_t bits) const;
  void fill(int e, double t);

  const Process& process;
  std::span<const double> points;
  std::size_t n;
  bool timeDependent;
  int capacity;
  int used = 0;
  int entry = 0;
  // Open addressing: slot s holds the bits of a time and its entry + 1
  // (0 for an empty slot).
  std::vector<std::uint64_t> slotBits;
  std::vector<int> slotEntry;
  std::vector<double> values;
};
