// The result folder under faults, each run as the real binary in a scratch
// folder, with its exit status, its one line on standard error and what the
// folder holds before and after (names, kinds, sizes, checksums). Nothing is
// lost: a fault leaves the earlier run's files as they were, or the new
// run's finished steps, the same ones in every file and each line complete;
// never a mixture of two runs, never a torn line.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cctype>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "app/memoryestimate.h"
#include "config/configbuilder.h"
#include "support/binaryrun.h"
#include "support/scratchdir.h"

namespace {

namespace fs = std::filesystem;
using fpmpctest::BackgroundRun;
using fpmpctest::BinaryRun;
using fpmpctest::filesIn;
using fpmpctest::lines;
using fpmpctest::readFile;
using fpmpctest::runFolderFiles;
using fpmpctest::with;
using fpmpctest::writeFile;

// What a folder holds, one line per entry: name, kind, size and FNV-1a
// checksum of a regular file, the target of a link.
std::string describe(const fs::path& folder) {
  std::ostringstream os;
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  for (const std::string& name : names) {
    const fs::path p = folder / name;
    const fs::file_status status = fs::symlink_status(p);
    os << name << ' ';
    if (fs::is_symlink(status)) {
      os << "link to " << fs::read_symlink(p).string();
    } else if (fs::is_fifo(status)) {
      os << "fifo";
    } else if (fs::is_directory(status)) {
      os << "folder";
    } else {
      std::uint64_t hash = 14695981039346656037ULL;
      const std::string text = readFile(p);
      for (const char c : text) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
      }
      os << text.size() << " bytes " << std::hex << hash << std::dec;
    }
    os << '\n';
  }
  return os.str();
}

// The first n lines of a text, line feeds included.
std::string firstLines(const std::string& text, std::size_t n) {
  std::size_t end = 0;
  for (std::size_t i = 0; i < n; ++i) {
    end = text.find('\n', end);
    if (end == std::string::npos) {
      return text;
    }
    ++end;
  }
  return text.substr(0, end);
}

// The rows of runstats.csv without the columns of times.
std::vector<std::string> statsWithoutTimes(const std::string& text) {
  std::vector<std::string> rows;
  std::vector<bool> timed;
  for (const std::string& line : lines(text)) {
    std::istringstream fields(line);
    std::string row;
    std::size_t column = 0;
    for (std::string field; std::getline(fields, field, ','); ++column) {
      if (rows.empty()) {
        timed.push_back(field.ends_with("Seconds"));
      }
      if (column >= timed.size() || !timed[column]) {
        row += field + ",";
      }
    }
    rows.push_back(row);
  }
  return rows;
}

// The number n of "after n finished steps" in a line.
std::optional<std::size_t> finishedStepsIn(const std::string& line) {
  const std::size_t at = line.find("after ");
  const std::size_t word = line.find(" finished step", at);
  if (at == std::string::npos || word == std::string::npos) {
    return std::nullopt;
  }
  return std::stoul(line.substr(at + 6, word - at - 6));
}

// `folder` holds the first `steps` steps of the run in `reference` (the same
// arguments), each file of the run complete up to its last line, and the
// totals when the run is complete, none otherwise.
void expectFinishedSteps(const fs::path& folder, const fs::path& reference, std::size_t steps,
                         bool complete) {
  ASSERT_EQ(filesIn(folder), runFolderFiles()) << describe(folder);
  for (const char* report : {"config-detailed.txt", "config.txt", "xCoords.txt"}) {
    EXPECT_EQ(readFile(folder / report), readFile(reference / report)) << report;
  }
  EXPECT_EQ(readFile(folder / "trajectory.txt"),
            firstLines(readFile(reference / "trajectory.txt"), steps + 1));
  for (const char* name : {"control.txt", "adjTrajectory.txt", "desiredTrajectory.txt",
                           "statecosts.txt", "controlcosts.txt", "stagecosts.txt"}) {
    EXPECT_EQ(readFile(folder / name), firstLines(readFile(reference / name), steps)) << name;
  }
  const std::string stats = readFile(folder / "runstats.csv");
  EXPECT_TRUE(stats.ends_with('\n'));
  std::vector<std::string> expected = statsWithoutTimes(readFile(reference / "runstats.csv"));
  expected.resize(std::min(expected.size(), steps + 1));
  EXPECT_EQ(statsWithoutTimes(stats), expected);
  EXPECT_EQ(readFile(folder / "totalcosts.txt"),
            complete ? readFile(reference / "totalcosts.txt") : "");
}

// The settings of the runs: an earlier run in the folder, a short run, a
// run long enough to be stopped while it goes, one that is only ever
// stopped, a fine grid whose state lines outgrow the reports.
const std::vector<std::string> kEarlier = {"--set", "stateDim=19",  "--set",  "mpcSteps=3",
                                           "--set", "lambda=0.002", "--quiet"};
const std::vector<std::string> kShort = {"--set", "stateDim=19", "--set", "mpcSteps=2", "--quiet"};
const std::vector<std::string> kLong = {"--set", "stateDim=99", "--set", "mpcSteps=100"};
const std::vector<std::string> kEndless = {"--set", "stateDim=99", "--set", "mpcSteps=100000"};
const std::vector<std::string> kFine = {"--set", "mpcSteps=6", "--quiet"};

// What a fault must leave in the folder "out".
enum class Left {
  EarlierRun,     // the earlier run's files, untouched
  FinishedSteps,  // the new run's files with the steps the line names
  EmptyFiles,     // the new run's files, every one empty
  CompleteRun,    // the new run's complete files
  NoFolder,       // nothing: the folder was removed during the run
  CompleteMoved   // nothing, and the complete run in the folder "moved"
};

class RunFolderTest : public testing::Test {
 public:
  RunFolderTest() { fs::create_directory(cwd()); }
  fs::path cwd() const { return scratch.path() / "cwd"; }
  fs::path path(const std::string& relative) const { return cwd() / relative; }
  BinaryRun run(const std::vector<std::string>& arguments, const fpmpctest::Launch& launch = {}) {
    return fpmpctest::runBinary(arguments, cwd(), launch);
  }
  // The files of an earlier run in "out", and what they are.
  void earlierRun() {
    ASSERT_EQ(run(with(kEarlier, {"-o", "out"})).status, 0);
    before = describe(path("out"));
  }
  // The complete run of `arguments` in "reference".
  void reference(const std::vector<std::string>& arguments) {
    ASSERT_EQ(run(with(arguments, {"-o", "reference", "--quiet"})).status, 0);
  }
  // The largest file of the reference run after `steps` steps.
  std::uintmax_t largestFileAfter(std::size_t steps) const {
    std::uintmax_t largest = 0;
    for (const std::string& name : runFolderFiles()) {
      const std::string text = readFile(path("reference") / name);
      std::size_t n = name == "trajectory.txt" ? steps + 1
                      : name == "runstats.csv" ? steps + 1
                                               : steps;
      if (name.starts_with("config") || name == "xCoords.txt") {
        n = std::string::npos;
      }
      if (name != "totalcosts.txt") {
        largest = std::max<std::uintmax_t>(largest, firstLines(text, n).size());
      }
    }
    return largest;
  }

  fpmpctest::ScratchDir scratch;
  std::string before;
};

struct FaultCase {
  const char* name;
  // Why the case cannot run here, or nothing.
  std::function<std::optional<std::string>()> unavailable;
  // Prepares the scratch folder, runs the program and returns its end.
  std::function<BinaryRun(RunFolderTest&)> fault;
  int status;
  std::vector<std::string> named;  // texts of the one line on standard error
  Left left;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FaultTest : public RunFolderTest, public testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, LeavesTheEarlierRunOrTheFinishedSteps) {
  const FaultCase& c = GetParam();
  if (c.unavailable) {
    if (const std::optional<std::string> reason = c.unavailable()) {
      GTEST_SKIP() << *reason;
    }
  }
  const BinaryRun end = c.fault(*this);
  if (HasFatalFailure()) {
    return;
  }
  EXPECT_EQ(end.status, c.status) << end.err;
  const std::vector<std::string> err = lines(end.err);
  ASSERT_EQ(err.size(), 1u) << end.err;
  EXPECT_TRUE(err[0].starts_with("fpmpc: ") || err[0] == "failed allocating memory") << err[0];
  for (const std::string& text : c.named) {
    EXPECT_NE(err[0].find(text), std::string::npos) << "\"" << text << "\" in: " << err[0];
  }
  const fs::path out = path("out");
  switch (c.left) {
    case Left::EarlierRun:
      EXPECT_EQ(describe(out), before);
      break;
    case Left::FinishedSteps: {
      const std::optional<std::size_t> steps = finishedStepsIn(err[0]);
      ASSERT_TRUE(steps) << err[0];
      expectFinishedSteps(out, path("reference"), *steps, false);
      break;
    }
    case Left::EmptyFiles:
      ASSERT_EQ(filesIn(out), runFolderFiles());
      for (const std::string& name : runFolderFiles()) {
        EXPECT_EQ(fs::file_size(out / name), 0u) << name;
      }
      break;
    case Left::CompleteRun:
      expectFinishedSteps(out, path("reference"), 1000, true);
      break;
    case Left::NoFolder:
      EXPECT_FALSE(fs::exists(out));
      break;
    case Left::CompleteMoved:
      EXPECT_FALSE(fs::exists(out));
      expectFinishedSteps(path("moved"), path("reference"), 1000, true);
      break;
  }
}

std::optional<std::string> withoutAddressSpaceLimits() {
  if (fpmpctest::kAddressSpaceLimits) {
    return std::nullopt;
  }
  return "an address-space limit does not go with AddressSanitizer";
}

// A run stopped by `signal` once it has finished two steps, beside the same
// run as the reference, stopped once it has finished at least as many.
BinaryRun interrupted(RunFolderTest& f, int signal) {
  f.earlierRun();
  BackgroundRun reference(with(kEndless, {"-o", "reference"}), f.cwd());
  BackgroundRun run(with(kEndless, {"-o", "out"}), f.cwd());
  EXPECT_TRUE(run.waitForOutput("Step 2 - Time: "));
  run.signal(signal);
  const BinaryRun end = run.wait();
  const std::optional<std::size_t> steps = finishedStepsIn(end.err);
  if (steps && *steps > 0) {
    EXPECT_TRUE(reference.waitForOutput("Step " + std::to_string(*steps) + " - Time: "));
  }
  return end;
}

// A run frozen (SIGSTOP) after its first step while `meanwhile` acts on its
// folder (given the run's process id), then let go to its end.
BinaryRun frozenAfterStepOne(RunFolderTest& f, const std::function<void(pid_t)>& meanwhile) {
  f.reference(kLong);
  BackgroundRun run(with(kLong, {"-o", "out"}), f.cwd());
  EXPECT_TRUE(run.waitForOutput("Step 1 - Time: "));
  run.signal(SIGSTOP);
  meanwhile(run.pid());
  run.signal(SIGCONT);
  return run.wait();
}

// A run whose files may not grow beyond the largest file of the reference
// after `steps` steps; the next step outgrows it.
BinaryRun sizeLimitedAfter(RunFolderTest& f, std::size_t steps) {
  f.reference(kFine);
  const std::uintmax_t limit = f.largestFileAfter(steps);
  EXPECT_LT(limit, f.largestFileAfter(steps + 1));
  return f.run(with(kFine, {"-o", "out"}), {"prlimit --fsize=" + std::to_string(limit), ""});
}

// A small file system of its own for "out", unmounted at the end.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const fs::path& folder) : folder(folder) {
    fs::create_directories(folder);
    mounted = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=96k") == 0;
  }
  ~SmallFileSystem() {
    if (mounted) {
      ::umount2(folder.c_str(), MNT_DETACH);
    }
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  bool isMounted() const { return mounted; }

 private:
  fs::path folder;
  bool mounted = false;
};

std::optional<std::string> withoutTmpfs() {
  fpmpctest::ScratchDir probe;
  const SmallFileSystem fileSystem(probe.path() / "probe");
  if (fileSystem.isMounted()) {
    return std::nullopt;
  }
  return "no permission to mount a tmpfs here (not root, or no CAP_SYS_ADMIN in this container)";
}

// The memory estimate of a parameter set.
double estimatedBytes(const std::vector<Setting>& settings) {
  ConfigBuilder builder(1);
  for (const Setting& setting : settings) {
    builder.set(setting);
  }
  return MemoryEstimate::bytes(builder.build());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultTest,
    testing::Values(
        // The first run, frozen while it holds the folder: the second stops
        // at once and names it; the first then ends as if alone.
        FaultCase{
            "SecondRunIntoABusyFolder",
            nullptr,
            [](RunFolderTest& f) {
              BinaryRun second;
              const BinaryRun first = frozenAfterStepOne(f, [&](pid_t holder) {
                second = f.run(with(kShort, {"-o", "out", "--set", "lambda=0.5"}));
                EXPECT_NE(second.err.find("(process " + std::to_string(holder) + ")"),
                          std::string::npos)
                    << second.err;
              });
              EXPECT_EQ(first.status, 0) << first.err;
              return second;
            },
            1,
            {"the output folder \"out\" is in use by another run (process ", "nothing was written"},
            Left::CompleteRun},
        FaultCase{"FileSizeLimitAtTheReports",
                  nullptr,
                  [](RunFolderTest& f) {
                    f.earlierRun();
                    return f.run(with(kFine, {"-o", "out"}), {"prlimit --fsize=1000", ""});
                  },
                  1,
                  {"error writing \"out/config-detailed.txt\": File too large"},
                  Left::EmptyFiles},
        FaultCase{"FileSizeLimitAtStepOne",
                  nullptr,
                  [](RunFolderTest& f) {
                    f.earlierRun();
                    return sizeLimitedAfter(f, 0);
                  },
                  1,
                  {"error writing \"out/", "File too large; the run stops after 0 finished steps"},
                  Left::FinishedSteps},
        FaultCase{"FileSizeLimitAtStepFive",
                  nullptr,
                  [](RunFolderTest& f) {
                    f.earlierRun();
                    return sizeLimitedAfter(f, 4);
                  },
                  1,
                  {"error writing \"out/", "File too large; the run stops after 4 finished steps"},
                  Left::FinishedSteps},
        // A full disk: the step at which it fills depends on the file
        // system's blocks; the line names it.
        FaultCase{"FullFileSystem",
                  withoutTmpfs,
                  [](RunFolderTest& f) {
                    const std::vector<std::string> run = {"--set", "mpcSteps=10", "--quiet"};
                    f.reference(run);
                    BinaryRun end;
                    {
                      const SmallFileSystem small(f.path("out"));
                      end = f.run(with(run, {"-o", "out"}));
                      fs::copy(f.path("out"), f.path("copy"));
                    }
                    fs::remove(f.path("out"));
                    fs::rename(f.path("copy"), f.path("out"));
                    return end;
                  },
                  1,
                  {"error writing \"out/", "No space left on device; the run stops after "},
                  Left::FinishedSteps},
        FaultCase{"AllocationFailureIntoAnEarlierRun",
                  withoutAddressSpaceLimits,
                  [](RunFolderTest& f) {
                    f.earlierRun();
                    const double bytes = estimatedBytes({{"stateDim", std::string("1599"), ""},
                                                         {"dt", std::string("0.00004"), ""},
                                                         {"mpcSteps", std::string("1"), ""}});
                    // Room for the estimate, not for the program beside it.
                    const long long limit = static_cast<long long>(bytes) + (4LL << 20);
                    return f.run({"--set", "stateDim=1599", "--set", "dt=0.00004", "--set",
                                  "mpcSteps=1", "-o", "out"},
                                 {"prlimit --as=" + std::to_string(limit), ""});
                  },
                  1,
                  {"failed allocating memory"},
                  Left::EarlierRun},
        FaultCase{
            "SigintAtAStep",
            nullptr,
            [](RunFolderTest& f) { return interrupted(f, SIGINT); },
            130,
            {"fpmpc: interrupted by SIGINT in closed-loop step ", " of 100000; the run stops "},
            Left::FinishedSteps},
        FaultCase{"SigtermAtAStep",
                  nullptr,
                  [](RunFolderTest& f) { return interrupted(f, SIGTERM); },
                  143,
                  {"fpmpc: interrupted by SIGTERM in closed-loop step ",
                   "(totalcosts.txt stays "
                   "empty)"},
                  Left::FinishedSteps},
        FaultCase{"FolderRemovedDuringTheRun",
                  nullptr,
                  [](RunFolderTest& f) {
                    return frozenAfterStepOne(f, [&](pid_t) { fs::remove_all(f.path("out")); });
                  },
                  1,
                  {"\"out/trajectory.txt\" was removed during the run"},
                  Left::NoFolder},
        FaultCase{"FolderRenamedDuringTheRun",
                  nullptr,
                  [](RunFolderTest& f) {
                    return frozenAfterStepOne(
                        f, [&](pid_t) { fs::rename(f.path("out"), f.path("moved")); });
                  },
                  1,
                  {"\"out/trajectory.txt\" no longer names the file the run wrote"},
                  Left::CompleteMoved}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// A run of the plane with its states in .npy files, interrupted by SIGINT
// once it has finished two steps: every array file holds the finished steps
// whole, with the version 1.0 header that states them (128 bytes: 10, the
// dictionary of shape (k, 17, 23), spaces and the line feed), and is the
// file of a complete run of those steps.
TEST_F(RunFolderTest, InterruptedRunOfThePlaneLeavesArraysOfTheFinishedSteps) {
  const std::vector<std::string> plane = {
      "--set", "dimension=2", "--set", "stateDim=23",         "--set", "stateDimY=17",
      "--set", "xLeft=-3",    "--set", "lengthX=6",           "--set", "yBottom=-2.5",
      "--set", "lengthY=5",   "--set", "mpcStepsize=0.1",     "--set", "dt=0.025",
      "--set", "horizon=2",   "--set", "optimizerMaxSteps=5", "--set", "stateFormat=npy",
      "--set", "controlDim=2"};
  earlierRun();
  BackgroundRun endless(with(plane, {"--set", "mpcSteps=100000", "-o", "out"}), cwd());
  ASSERT_TRUE(endless.waitForOutput("Step 2 - Time: "));
  endless.signal(SIGINT);
  const BinaryRun end = endless.wait();
  EXPECT_EQ(end.status, 130) << end.err;
  const std::optional<std::size_t> steps = finishedStepsIn(end.err);
  ASSERT_TRUE(steps && *steps >= 2) << end.err;
  const std::string k = std::to_string(*steps);
  ASSERT_EQ(run(with(plane, {"--set", "mpcSteps=" + k, "-o", "reference", "--quiet"})).status, 0);
  struct ArrayFile {
    const char* name;
    std::size_t records;
    std::string shape;
    std::size_t recordValues;
  };
  for (const ArrayFile& a :
       {ArrayFile{"trajectory.npy", *steps + 1, std::to_string(*steps + 1) + ", 17, 23", 391},
        ArrayFile{"adjTrajectory.npy", *steps, k + ", 17, 23", 391},
        ArrayFile{"desiredTrajectory.npy", *steps, k + ", 17, 23", 391},
        ArrayFile{"control.npy", *steps, k + ", 2", 2}}) {
    const std::string bytes = readFile(path("out") / a.name);
    const std::string dictionary =
        "{'descr': '<f8', 'fortran_order': False, 'shape': (" + a.shape + "), }";
    ASSERT_EQ(bytes.size(), 128 + 8 * a.records * a.recordValues) << a.name;
    EXPECT_EQ(bytes.substr(0, 10), std::string("\x93NUMPY\x01\x00\x76\x00", 10)) << a.name;
    EXPECT_EQ(bytes.substr(10, 118), dictionary + std::string(117 - dictionary.size(), ' ') + "\n")
        << a.name;
    EXPECT_EQ(bytes, readFile(path("reference") / a.name)) << a.name;
  }
  // The text files of the earlier run in the folder are gone with it.
  for (const char* name :
       {"trajectory.txt", "adjTrajectory.txt", "desiredTrajectory.txt", "control.txt"}) {
    EXPECT_FALSE(fs::exists(path("out") / name)) << name;
  }
  EXPECT_EQ(readFile(path("out") / "totalcosts.txt"), "");
}

// An entry named like a file of the run that is not a regular file: a link
// to a file outside the folder, a FIFO, a folder. The run stops before it
// writes anything, with one line naming the entry; the entry, the link's
// target and the earlier run's files stay as they were.
enum class Kind { SymbolicLink, Fifo, Folder };

const char* kindName(Kind kind) {
  return kind == Kind::SymbolicLink ? "SymbolicLink" : kind == Kind::Fifo ? "Fifo" : "Folder";
}

void PrintTo(Kind kind, std::ostream* os) { *os << kindName(kind); }

class EntryTest : public RunFolderTest,
                  public testing::WithParamInterface<std::tuple<Kind, std::string>> {};

TEST_P(EntryTest, StopsTheRunBeforeAnythingIsWritten) {
  const auto& [kind, name] = GetParam();
  earlierRun();
  writeFile(path("victim"), "not the run's\n");
  const fs::path entry = path("out") / name;
  fs::remove(entry);
  switch (kind) {
    case Kind::SymbolicLink:
      fs::create_symlink("../victim", entry);
      break;
    case Kind::Fifo:
      ASSERT_EQ(mkfifo(entry.c_str(), 0600), 0);
      break;
    case Kind::Folder:
      fs::create_directory(entry);
      break;
  }
  before = describe(path("out"));
  const BinaryRun end = run(with(kShort, {"-o", "out"}));
  EXPECT_EQ(end.status, 1);
  const std::vector<std::string> err = lines(end.err);
  ASSERT_EQ(err.size(), 1u) << end.err;
  const bool lock = name == ".fpmpc.lock";
  for (const std::string& text :
       {"\"out/" + name + "\"",
        std::string(kind == Kind::Folder && !lock ? "Is a directory" : "not a regular file"),
        std::string(lock ? "(nothing was written)"
                         : "(checked before the run; nothing was written)")}) {
    EXPECT_NE(err[0].find(text), std::string::npos) << "\"" << text << "\" in: " << err[0];
  }
  EXPECT_EQ(end.out, "");
  EXPECT_EQ(describe(path("out")), before);
  EXPECT_EQ(readFile(path("victim")), "not the run's\n");
}

std::vector<std::string> entryNames() {
  const std::set<std::string> files = runFolderFiles();
  std::vector<std::string> names(files.begin(), files.end());
  names.push_back(".fpmpc.lock");
  return names;
}

INSTANTIATE_TEST_SUITE_P(
    Entries, EntryTest,
    testing::Combine(testing::Values(Kind::SymbolicLink, Kind::Fifo, Kind::Folder),
                     testing::ValuesIn(entryNames())),
    [](const testing::TestParamInfo<std::tuple<Kind, std::string>>& info) {
      std::string label = std::string(kindName(std::get<0>(info.param))) + "Named";
      bool upper = true;
      for (const char c : std::get<1>(info.param)) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
          upper = true;
        } else {
          label += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
          upper = false;
        }
      }
      return label;
    });

}  // namespace
