/*
 * Runs one closed loop on behalf of Python and returns what a recorder gathered as the run's
 * observer. The output folder, if one is given, is made and entered in the configuration before
 * the recorder and the run see it. The run itself holds no GIL, and a C++ failure in it leaves as
 * a Python exception whose "result" attribute carries what was recorded so far.
 */
#include "closedlooprun.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "app/program.h"
#include "app/runfolderlock.h"
#include "common/allocation.h"
#include "interruptiblesink.h"
#include "mpc/runsummary.h"
#include "parameterset.h"
#include "runrecorder.h"

namespace py = pybind11;

namespace {

// The output folder made when it is missing, as an absolute path.
std::filesystem::path madeFolder(const py::object& outputDir) {
  // os.fspath takes strings and path objects and raises TypeError for other types, None included,
  // so the caller tests for None first.
  const std::filesystem::path folder =
      std::filesystem::absolute(
          py::str(py::module_::import("os").attr("fspath")(outputDir)).cast<std::string>())
          .lexically_normal();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (!error && !std::filesystem::is_directory(folder, error)) {
    error = std::make_error_code(std::errc::not_a_directory);
  }
  if (error) {
    throw py::value_error("fpmpc: cannot create the output folder \"" + folder.string() +
                          "\": " + error.message());
  }
  return folder;
}

// The exception `type` with `text`, carrying the result, raised.
[[noreturn]] void raiseWithResult(PyObject* type, const std::string& text,
                                  const RunResult& result) {
  // Calling the type makes the instance now, since the attribute needs an object to sit on before
  // the error is raised.
  const py::object error = py::reinterpret_borrow<py::object>(type)(text);
  error.attr("result") = py::cast(result);
  PyErr_SetObject(type, error.ptr());
  throw py::error_already_set();
}

}  // namespace

RunResult ClosedLoopRun::run(const ParameterSet& parameters, const py::object& outputDir,
                             const py::object& progress) {
  FPMPCConfig config = parameters.intervalConfig("fpmpc.run");
  const bool writeFiles = !outputDir.is_none();
  py::object folderName = py::none();
  if (writeFiles) {
    const std::filesystem::path folder = madeFolder(outputDir);
    config.setOutputFolder(folder);
    folderName = py::str(folder.string());
  }
  RunRecorder recorder(config, progress);
  InterruptibleSink sink;
  RunSummary summary;
  try {
    // Declared inside the try block so that unwinding takes the GIL back before a handler touches
    // Python objects; the folder lock, declared later, is released before that.
    const py::gil_scoped_release released;
    std::optional<RunFolderLock> lock;
    if (writeFiles) {
      lock.emplace(config.getOutputFolder());
    }
    Program::runOrThrow(config, sink, {.writeFiles = writeFiles, .observer = &recorder}, &summary);
  } catch (py::error_already_set& e) {
    // This handler must precede the one for std::exception, a base of error_already_set; the bare
    // rethrow keeps the Python exception's own type.
    e.value().attr("result") = py::cast(recorder.result(summary, folderName));
    throw;
  } catch (const AllocationError& e) {
    raiseWithResult(PyExc_MemoryError, e.what(), recorder.result(summary, folderName));
  } catch (const std::exception& e) {
    const py::object runError = py::module_::import("fpmpc").attr("RunError");
    raiseWithResult(runError.ptr(), e.what(), recorder.result(summary, folderName));
  }
  return recorder.result(summary, folderName);
}
