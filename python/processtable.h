#pragma once

#include <pybind11/pybind11.h>

#include "config/configfile.h"

// A Python dict of the entries of a process, the table [process] of a TOML
// file (drift, controlDrift, diffusion, initialDensity, desiredDensity, and
// the dict constants), read by the reader of parameter files: written as
// that table with one entry a line (constants["mu"] as constants.mu), so that
// every message of the reader and of the later checks names the entry as
// Python does, process["drift"] or process["constants"]["mu"], where a file
// has its name and line.
//
// A value is text, a bool, an int of 64 bits, a float (read back exactly),
// or a dict, list or tuple of them; one of another type, an entry of the
// cost (controlRef) or a parameter is a problem of the dict itself, named
// the same way. Problems begin with "fpmpc: ", as the reader's do.
class ProcessTable {
 public:
  static ConfigFile::Contents read(const pybind11::dict& process);
};
