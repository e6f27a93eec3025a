/*
 * Checks what ConfigFile::read makes of a value list or a TOML text: settings when the text is
 * good, one-line problems that name file and line when it is not. The helper apply feeds the
 * settings to a ConfigBuilder and joins the problems of reader and builder, so a test sees both
 * stages at once. The helper valueList goes the other way, from a set to text, which lets the
 * round trips compare a set with itself after writing and reading. Two parameterized suites hold
 * the faulty inputs, each with the single problem line it must give.
 */
#include "config/configfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "config/configbuilder.h"
#include "config/fpmpcconfig.h"
#include "config/parameter.h"
#include "config/parametertable.h"

namespace {

// The set the settings of a file make on the set of an example, or the
// problems they meet.
struct Applied {
  FPMPCConfig config;
  // The reader's problems come first, then the builder's; empty when the file was accepted as a
  // whole.
  std::vector<std::string> problems;
};

// Settings go to the builder in file order. The example supplies the values that the file leaves
// out, so a caller can vary it to see whether a value really came from the text.
Applied apply(const ConfigFile::Contents& contents, int example = 1) {
  ConfigBuilder builder(example);
  for (const Setting& setting : contents.settings) {
    builder.set(setting);
  }
  // A set is built even when some settings were refused, so config means something only after
  // problems has been checked.
  Applied applied{builder.build(), contents.problems};
  for (const std::string& problem : builder.problems()) {
    applied.problems.push_back(problem);
  }
  return applied;
}

// Gives the header and 32 values, then one NAME=VALUE line for each row that beyondValueList
// picks. Without those rows the text would lose digits and unlisted parameters, and the round
// trips would fail.
std::string valueList(const FPMPCConfig& config) {
  std::ostringstream os;
  ParameterTable::writeValueList(os, config, ConfigBuilder::beyondValueList(config));
  return os.str();
}

// Walks the parameter table instead of a fixed list of getters, so a row added to the table is
// compared too. Formulas and constants of a process are compared separately through getProcess. A
// failure prints exact texts, because two values can differ beyond the sixth digit and look alike
// when rounded.
void expectSameSet(const FPMPCConfig& a, const FPMPCConfig& b) {
  for (const Parameter& row : ParameterTable::rows()) {
    EXPECT_TRUE(row.sameValue(a, b))
        << row.name << ": " << row.exactText(a) << " vs " << row.exactText(b);
  }
}

// A set with values that 6 digits do not keep, parameters the 32 values do
// not include, and a scalar control.
FPMPCConfig unusualSet() {
  // The unlisted parameters below get values other than their defaults (costFuncNo 1, xAdRb 0.5,
  // preOptimize true, preOptimizerMaxSteps 20); at the default they would get no line of their
  // own, and the line counts of the tests would change.
  ConfigBuilder builder(3);
  for (const auto& [name, value] :
       std::vector<std::pair<const char*, const char*>>{{"lambda", "0.00123456789"},
                                                        {"dt", "0.000123456789"},
                                                        {"xLeft", "0.1"},
                                                        {"stateDim", "49"},
                                                        {"controlDim", "1"},
                                                        {"costFuncNo", "2"},
                                                        {"xAdRb", "0.7500000000000001"},
                                                        {"preOptimize", "false"},
                                                        {"preOptimizerMaxSteps", "7.5"}}) {
    // The third field is the origin that a problem message would quote.
    builder.set({name, std::string(value), "test"});
  }
  // A refused setting would leave the example's value in place and make the round trips pass
  // without testing the unusual value.
  EXPECT_TRUE(builder.problems().empty());
  return builder.build();
}

// Written and read back, a value list gives the set it was written from,
// whatever the example the reader starts from.
TEST(ValueListTest, ReadsBackTheSetItWasWrittenFrom) {
  const FPMPCConfig written = unusualSet();
  const std::string text = valueList(written);
  // Examples 1 and 2 differ from the written set's example 3 in mu and in the control bounds, so a
  // value that the reader failed to take from the text would show up as a difference.
  for (int example = 1; example <= 3; ++example) {
    const Applied read = apply(ConfigFile::read(text, "config.txt"), example);
    // The message after << is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(read.problems.empty()) << read.problems.front();
    expectSameSet(read.config, written);
  }
  // 33 lines and one line per exact value: lambda, dt, costFuncNo, xAdRb,
  // preOptimize, preOptimizerMaxSteps (xLeft = 0.1 survives 6 digits).
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 33 + 6);
  // The newlines on both sides make the match a whole line; the rounded 0.00123457 on the listed
  // line cannot satisfy it.
  EXPECT_NE(text.find("\nlambda=0.00123456789\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nxAdRb=0.7500000000000001\n"), std::string::npos) << text;
}

TEST(ValueListTest, ExampleSetIsThirtyThreeLines) {
  const std::string text = valueList(ParameterTable::exampleSet(2));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 33);
  // Reading starts from example 1, so the values in which example 2 differs, such as lambda 0.1
  // against 0.001, have to come from the 33 lines.
  expectSameSet(apply(ConfigFile::read(text, "config.txt")).config, ParameterTable::exampleSet(2));
}

// Problems of a value list name the file and the line.
struct ValueListCase {
  const char* label;
  int line;          // 0: append `edit` as a new last line; otherwise replace this line
  const char* edit;  // null: remove every line from `line` on
  const char* problem;
};

// GoogleTest finds this overload by the argument's type, so it has to stay in the same namespace
// as the struct; without it a failing case is printed as raw bytes.
void PrintTo(const ValueListCase& c, std::ostream* os) { *os << c.label; }

class ValueListProblemTest : public testing::TestWithParam<ValueListCase> {};

// Edits one line of a good value list and expects exactly one problem. The unedited list has 39
// lines: the header, 32 values and 6 exact values.
TEST_P(ValueListProblemTest, NamesFileAndLine) {
  const ValueListCase& c = GetParam();
  std::istringstream in(valueList(unusualSet()));
  std::string text;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (c.line == number && c.edit == nullptr) {
      break;
    }
    text += (c.line == number ? std::string(c.edit) : line) + "\n";
  }
  if (c.line == 0) {
    text += std::string(c.edit) + "\n";
  }
  const Applied read = apply(ConfigFile::read(text, "old/config.txt"));
  // Fatal on purpose of the next line, which indexes the first problem; it also rules out
  // follow-up problems caused by the same edit.
  ASSERT_EQ(read.problems.size(), 1u);
  EXPECT_EQ(read.problems[0], c.problem);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ValueListProblemTest,
    testing::Values(
        ValueListCase{"OtherHeader", 1, "#Parameters: exampleNo, xLeft",
                      "fpmpc: \"old/config.txt\" line 1: not the header of a config.txt of this "
                      "program"},
        ValueListCase{"TooShort", 21, nullptr,
                      "fpmpc: \"old/config.txt\" line 20: holds 19 of the 32 values of a "
                      "config.txt"},
        ValueListCase{"BadValue", 7, "49x",
                      "fpmpc: \"old/config.txt\" line 7: stateDim must be an integer >= 4, got "
                      "\"49x\""},
        ValueListCase{"ExtraWithoutEquals", 0, "lambda 0.1",
                      "fpmpc: \"old/config.txt\" line 40: expected NAME=VALUE after the 32 "
                      "values"},
        ValueListCase{"ExtraUnknown", 0, "lamda=0.1",
                      "fpmpc: \"old/config.txt\" line 40: unknown parameter \"lamda\"; did you "
                      "mean \"lambda\"?"},
        ValueListCase{"ExtraTwice", 0, "xAdRb=1",
                      "fpmpc: \"old/config.txt\" line 40: xAdRb is set twice (first on line "
                      "36)"},
        ValueListCase{"EditedListedValue", 11, "0.002",
                      "fpmpc: \"old/config.txt\" line 34: lambda=0.00123456789 does not round to "
                      "line 11 (0.002); change both lines or remove this one"}),
    [](const testing::TestParamInfo<ValueListCase>& info) {
      // GoogleTest builds the test name from the label, so labels must be unique within the suite
      // and hold only letters, digits and underscores.
      return std::string(info.param.label);
    });

// Flat keys, the tables of the groups and dotted keys say the same; the
// group [particles] shares its name with the parameter particles.
TEST(TomlTest, FlatTablesAndDottedKeysAgree) {
  // The three spellings also mix value forms: a boolean may be true or 1, a floating-point
  // parameter may be given as the integer 1, and trackStateOverTime may carry a leading underscore
  // or not.
  const Applied flat = apply(ConfigFile::read(
      "lambda = 0.00123456789\nstateDim = 49\nuseLinesearch = true\nmpcStepsize = 1\n"
      "_trackStateOverTime = 1\nparticles = 20000\nparticleSeed = 3\n",
      "flat.toml"));
  const Applied tables = apply(ConfigFile::read(
      "# comment\n[model]\nstateDim = 49\n[cost]\nlambda = 0.00123456789\n"
      "trackStateOverTime = true\n[optimizer]\nuseLinesearch = 1\n[mpc]\nmpcStepsize = 1.0\n"
      "[particles]\nparticles = 20000\nparticleSeed = 3\n",
      "tables.toml"));
  const Applied dotted = apply(ConfigFile::read(
      "cost.lambda = 0.00123456789\nmodel.stateDim = 49\noptimizer.useLinesearch = true\n"
      "mpc.mpcStepsize = 1\ncost._trackStateOverTime = true\nparticles.particles = 20000\n"
      "particles.particleSeed = 3\n",
      "dotted.toml"));
  for (const Applied* read : {&flat, &tables, &dotted}) {
    EXPECT_TRUE(read->problems.empty()) << read->problems.front();
  }
  EXPECT_EQ(flat.config.getLambda(), 0.00123456789);
  EXPECT_EQ(flat.config.getStateDim(), 49);
  // No file sets controlDim, so it follows the stateDim of 49 instead of keeping the 399 of
  // example 1.
  EXPECT_EQ(flat.config.getControlDim(), 49);
  EXPECT_TRUE(flat.config.getUseLinesearch());
  EXPECT_TRUE(flat.config.getTrackStateOverTime());
  EXPECT_EQ(flat.config.getMpcStepsize(), 1.0);
  EXPECT_EQ(flat.config.getParticles(), 20000);
  EXPECT_EQ(flat.config.getParticleSeed(), 3);
  expectSameSet(tables.config, flat.config);
  expectSameSet(dotted.config, flat.config);
}

// The [process] table and the cost's formula, read from TOML and written
// into a value list, read back from it as the same entries; the written
// lines hold the constants' exact values and the formulas as written.
TEST(ProcessTableTest, TomlAndValueListGiveTheSameFormulas) {
  // The constants and formulas cover the accepted forms: an inline table, a quoted string, a bare
  // number and a string that spans two lines.
  const Applied toml = apply(ConfigFile::read(
      "[process]\nconstants = { theta = 0.1234567890123, s = 2 }\ndrift = \"theta*(1 - x)\"\n"
      "controlDrift = 1\ndiffusion = \"\"\"s^2 *\n  (1 + t)\"\"\"\n"
      "initialDensity = \"normal(x, 0, 1)\"\ndesiredDensity = \"normal(x, t, 1)\"\n"
      "[cost]\ncontrolRef = 0.25\nstageCostAt = \"start\"\n",
      "run.toml"));
  // Fatal, because the checks below dereference formulas that a refused file would not have set.
  ASSERT_TRUE(toml.problems.empty()) << toml.problems.front();
  const ProcessEntries& entries = toml.config.getProcess();
  EXPECT_TRUE(entries.statesProcess());
  EXPECT_EQ(*entries.formula("controlDrift"), "1");
  // The line break inside the formula becomes one space, which with the two spaces of indentation
  // makes three. A formula kept with its break could not be written as a single NAME=VALUE line.
  EXPECT_EQ(*entries.formula("diffusion"), "s^2 *   (1 + t)");
  EXPECT_EQ(entries.constants().at("theta"), 0.1234567890123);
  EXPECT_TRUE(toml.config.getStageCostAtStart());
  std::ostringstream lines;
  entries.writeValueLines(lines);
  EXPECT_NE(lines.str().find("constants.theta=0.1234567890123\n"), std::string::npos);
  EXPECT_NE(lines.str().find("controlRef=0.25\n"), std::string::npos);
  // The process lines are added after the 32 values, where the reader accepts NAME=VALUE lines;
  // constants carry the prefix "constants." there.
  const Applied list = apply(ConfigFile::read(valueList(toml.config) + lines.str(), "config.txt"));
  ASSERT_TRUE(list.problems.empty()) << list.problems.front();
  // Needed besides expectSameSet, which looks at table rows only.
  EXPECT_TRUE(list.config.getProcess() == entries);
  expectSameSet(list.config, toml.config);
}

struct TomlCase {
  const char* label;
  const char* text;
  const char* problem;  // the whole line, or its beginning when it ends in "..."
};

void PrintTo(const TomlCase& c, std::ostream* os) { *os << c.label; }

class TomlProblemTest : public testing::TestWithParam<TomlCase> {};

TEST_P(TomlProblemTest, NamesFileAndLine) {
  const TomlCase& c = GetParam();
  const Applied read = apply(ConfigFile::read(c.text, "run.toml"));
  ASSERT_EQ(read.problems.size(), 1u);
  const std::string expected = c.problem;
  // Only a beginning is compared when the expected text ends in three dots, as in the Syntax,
  // RepeatedKey and Overflow cases. The size test keeps the subtraction from wrapping around for
  // shorter texts.
  if (expected.size() > 3 && expected.substr(expected.size() - 3) == "...") {
    EXPECT_EQ(read.problems[0].substr(0, expected.size() - 3),
              expected.substr(0, expected.size() - 3));
  } else {
    EXPECT_EQ(read.problems[0], expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TomlProblemTest,
    testing::Values(
        TomlCase{"Syntax", "horizon = 2\nlambda = \n", "fpmpc: \"run.toml\" line 2: ..."},
        TomlCase{"RepeatedKey", "lambda = 1\nlambda = 2\n", "fpmpc: \"run.toml\" line 2: ..."},
        TomlCase{"SetFlatAndInTable", "lambda = 1\n[cost]\nlambda = 2\n",
                 "fpmpc: \"run.toml\" line 3: lambda is set twice (first on line 1)"},
        TomlCase{"String", "\nstateDim = \"49\"\n",
                 "fpmpc: \"run.toml\" line 2: stateDim must be an integer >= 4, got a string"},
        TomlCase{"FloatForInteger", "stateDim = 49.0\n",
                 "fpmpc: \"run.toml\" line 1: stateDim must be an integer >= 4, got 49 (a "
                 "floating-point value)"},
        TomlCase{"Array", "horizon = [1, 2]\n",
                 "fpmpc: \"run.toml\" line 1: horizon must be an integer >= 1, got an array"},
        TomlCase{"NotANumber", "lambda = nan\n",
                 "fpmpc: \"run.toml\" line 1: lambda must be a finite number >= 0, got nan (a "
                 "floating-point value)"},
        TomlCase{"Overflow", "lambda = 1e999\n", "fpmpc: \"run.toml\" line 1: ..."},
        TomlCase{"UnknownName", "[cost]\nlamda = 1\n",
                 "fpmpc: \"run.toml\" line 2: unknown parameter \"lamda\"; did you mean "
                 "\"lambda\"?"},
        TomlCase{"UnknownTable", "[modl]\nstateDim = 49\n",
                 "fpmpc: \"run.toml\" line 1: unknown table [modl]; did you mean [model]?"},
        TomlCase{"WrongTable", "[model]\ndt = 0.001\n",
                 "fpmpc: \"run.toml\" line 2: dt belongs in table [ode], not [model]"},
        TomlCase{"ArrayOfTables", "[[model]]\nstateDim = 49\n",
                 "fpmpc: \"run.toml\" line 1: model must be a table of parameters, got an "
                 "array"},
        TomlCase{"OutOfRange", "[mpc]\nhorizon = 0\n",
                 "fpmpc: \"run.toml\" line 2: horizon must be an integer >= 1, got 0"},
        TomlCase{"FormulaInAnotherTable", "[process]\ncontrolRef = 1\n",
                 "fpmpc: \"run.toml\" line 2: controlRef belongs in table [cost], not "
                 "[process]"},
        TomlCase{"UnknownEntryOfTheProcess", "[process]\ndirft = \"-x\"\n",
                 "fpmpc: \"run.toml\" line 2: unknown entry \"dirft\" of [process]; did you "
                 "mean \"drift\"?"},
        TomlCase{"BooleanFormula", "[process]\ndrift = true\n",
                 "fpmpc: \"run.toml\" line 2: drift must be a formula (a string) or a number, "
                 "got a boolean"},
        TomlCase{"ConstantAsText", "[process]\nconstants = { theta = \"1\" }\n",
                 "fpmpc: \"run.toml\" line 2: constant theta must be a number, got a string"},
        TomlCase{"ProcessNotATable", "process = 1\n",
                 "fpmpc: \"run.toml\" line 1: process must be a table, got an integer"},
        TomlCase{"FormulaSetTwice", "controlRef = 1\n[cost]\ncontrolRef = \"t\"\n",
                 "fpmpc: \"run.toml\" line 3: controlRef is set twice (first on line 1)"},
        TomlCase{"ChoiceMisspelt", "[cost]\nstageCostAt = \"begin\"\n",
                 "fpmpc: \"run.toml\" line 2: stageCostAt must be end or start, got "
                 "\"begin\""}),
    [](const testing::TestParamInfo<TomlCase>& info) { return std::string(info.param.label); });

// What a message quotes of the file is cut and escaped: every problem is one
// short line, whatever the file holds.
TEST(ConfigFileMessagesTest, QuoteTheFileInOneShortLine) {
  const std::string longName(5000, 'q');
  std::string list = valueList(ParameterTable::exampleSet(1));
  // Replaces the first 399, the stateDim line, with 5000 nines and a letter. The offset of 1 steps
  // over the newline that belongs to the line before.
  list.replace(list.find("\n399\n") + 1, 3, std::string(5000, '9') + "x");
  // The long text appears in turn as a key, a table name, a number, a listed value and an exact
  // value, since each is quoted by a different kind of message.
  for (const std::string& text :
       {longName + " = 1\n", "[" + longName + "]\nstateDim = 49\n", std::string("lambda = t\n"),
        "lambda = 1e" + std::string(5000, '1') + "\n", list,
        list + "lambda=0." + std::string(5000, '2') + "\n"}) {
    const Applied read = apply(ConfigFile::read(text, "run.toml"));
    ASSERT_FALSE(read.problems.empty()) << text.substr(0, 100);
    for (const std::string& problem : read.problems) {
      EXPECT_EQ(problem.find('\n'), std::string::npos) << problem;
      // The quoted pieces are about 5000 characters long, so a message that copied one uncut would
      // far exceed 300.
      EXPECT_LT(problem.size(), 300u) << problem.substr(0, 300);
    }
  }
}

}  // namespace
