/*
 * Collects the formulas, named constants and initial density values that state a process, checks
 * them and writes them back as text. Settings enter one at a time through set(), which turns away
 * a malformed value at once but only stores a formula's text. Formulas are compiled on demand with
 * the constants held at that moment, so constants and formulas may arrive in either order, and
 * problems() belongs after the last set(). The table behind keys() ties the parts together: it
 * gives the accepted formula names, the variables each may use and the order of output. Beside
 * each formula, each constant and the value list an origin is kept for messages and reports.
 */
#include "config/processentries.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <iomanip>
#include <system_error>

#include "common/messagetext.h"

namespace {

// The variables of a formula in space and time; a key listing x alone gets no t when it is
// compiled.
const std::vector<std::string> kXT = {"x", "t"};

// The five formulas of a process, in the order of the reports.
constexpr std::array<const char*, 5> kProcessKeys = {"drift", "controlDrift", "diffusion",
                                                     "initialDensity", "desiredDensity"};

const std::string kDashes(102, '-');

// The empty test must come first, since s[0] is read next. The casts matter because the character
// functions are undefined for negative char values.
bool isName(std::string_view s) {
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0])) != 0) {
    return false;
  }
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
  });
}

// Reads a whole text as one finite number, blanks around it allowed. "1.5x" gives nothing because
// parsing stops before the end, and "inf", which from_chars accepts, falls to the isfinite test.
std::optional<double> number(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())) != 0) {
    s.remove_prefix(1);
  }
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())) != 0) {
    s.remove_suffix(1);
  }
  // from_chars takes no leading plus, so one is dropped here: "+2" reads as 2. "+-2" keeps its
  // plus and is therefore rejected.
  if (s.size() > 1 && s.front() == '+' && s[1] != '-') {
    s.remove_prefix(1);
  }
  double value = 0.0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (s.empty() || error != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// Text is parsed, an integer is widened to double, and a bool matches no branch and so yields
// nothing.
std::optional<double> numberOf(const SettingValue& value) {
  if (const auto* s = std::get_if<std::string>(&value)) {
    return number(*s);
  }
  if (const auto* d = std::get_if<double>(&value)) {
    return std::isfinite(*d) ? std::optional<double>(*d) : std::nullopt;
  }
  if (const auto* i = std::get_if<std::int64_t>(&value)) {
    return static_cast<double>(*i);
  }
  return std::nullopt;
}

// A formula's text: line breaks and tabs of a multi-line string become
// blanks, so that the text stays one line of config.txt and every
// character keeps its place.
std::optional<std::string> formulaText(const SettingValue& value) {
  if (const auto* s = std::get_if<std::string>(&value)) {
    std::string text = *s;
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
    return text;
  }
  if (std::holds_alternative<bool>(value)) {
    return std::nullopt;
  }
  if (const std::optional<double> d = numberOf(value)) {
    return exactNumberText(*d);
  }
  return std::nullopt;
}

}  // namespace

// The table is static, so the pointers find() returns into it stay valid for the whole run.
std::span<const ProcessEntries::Key> ProcessEntries::keys() {
  static const Key table[] = {
      {"drift", "process", kXT, "f(x, t), the drift without control: b = f + g u"},
      {"controlDrift", "process", kXT, "g(x, t) = db/du, the drift per unit of control"},
      {"diffusion", "process", kXT, "D(x, t) = sigma^2 >= 0, the squared noise intensity"},
      {"initialDensity", "process", {"x"}, "the density at the start, >= 0 with positive mass"},
      {"desiredDensity", "process", kXT, "the density to steer to at time t"},
      {"controlRef", "cost", kXT,
       "the control reference r of the control cost lambda/2 ||u - r||^2, taken at the start "
       "of each interval; in t alone for controlDim = 1 (default 0)"},
  };
  return table;
}

const ProcessEntries::Key* ProcessEntries::find(std::string_view name) {
  for (const Key& key : keys()) {
    if (name == key.name) {
      return &key;
    }
  }
  return nullptr;
}

// A bare constants prefix is refused, as no name follows it. Whether what follows is a legal
// constant name is left to set().
bool ProcessEntries::accepts(std::string_view name) {
  return find(name) != nullptr || name == initialValuesName ||
         (name.substr(0, constantsPrefix.size()) == constantsPrefix &&
          name.size() > constantsPrefix.size());
}

std::vector<std::string> ProcessEntries::names() {
  std::vector<std::string> all;
  for (const Key& key : keys()) {
    all.emplace_back(key.name);
  }
  all.emplace_back("constants");
  all.emplace_back(initialValuesName);
  return all;
}

// Returns nothing on success, otherwise the text of the error, in which case the entries stay as
// they were. The name must have passed accepts(): whatever is neither a formula key nor the
// initial values is taken as a constant, and its prefix is cut off unchecked.
std::optional<std::string> ProcessEntries::set(std::string_view name, const SettingValue& value,
                                               const std::string& origin) {
  if (const Key* key = find(name)) {
    const std::optional<std::string> text = formulaText(value);
    if (!text) {
      return std::string(key->name) + " must be a formula in " +
             (key->variables.size() == 1 ? "x" : "x and t") + " (a string) or a number";
    }
    // A later setting of the same key replaces text and origin together. The syntax is not
    // examined here, because a constant the formula uses may still follow.
    formulas[key->name] = {*text, origin};
    return std::nullopt;
  }
  if (name == initialValuesName) {
    const auto* text = std::get_if<std::string>(&value);
    // The values gather in a local list, so a bad one in the middle leaves the earlier list
    // untouched.
    std::vector<double> values;
    std::string_view rest = text != nullptr ? std::string_view(*text) : std::string_view();
    // A value that is not a string skips the loop and ends in the error for an empty list.
    while (text != nullptr) {
      const std::size_t start = rest.find_first_not_of(" \t\r\n");
      if (start == std::string_view::npos) {
        break;
      }
      rest.remove_prefix(start);
      // The last value has no blank after it, so the search gives npos and min cuts it to the end.
      // For "0.1 0.25" the first pass takes 3 characters, and the second, after its leading blank
      // is removed, takes all 4 that remain.
      const std::size_t end = std::min(rest.find_first_of(" \t\r\n"), rest.size());
      const std::optional<double> v = number(rest.substr(0, end));
      if (!v) {
        return std::string(initialValuesName) + ": value " + std::to_string(values.size() + 1) +
               " is not a finite number: " +
               quotedForMessage(rest.substr(0, end), quotedTokenLength);
      }
      values.push_back(*v);
      rest.remove_prefix(end);
    }
    if (values.empty()) {
      return std::string(initialValuesName) + " must be numbers separated by blanks";
    }
    initialDensityValues = std::move(values);
    initialValuesOrigin = origin;
    return std::nullopt;
  }
  const std::string constant(name.substr(constantsPrefix.size()));
  const std::vector<std::string> known = Expression::knownNames();
  if (!isName(constant) || constant == "x" || constant == "y" || constant == "t" ||
      std::find(known.begin(), known.end(), constant) != known.end()) {
    return "constant " + quotedForMessage(constant, quotedTokenLength) +
           ": a constant's name is a letter or _ followed by letters, digits and _, and not x, "
           "y, t or the name of a function or built-in constant";
  }
  const std::optional<double> v = numberOf(value);
  if (!v || std::holds_alternative<bool>(value)) {
    return "constant " + constant + " must be a finite number";
  }
  constantValues[constant] = *v;
  constantOrigins[constant] = origin;
  return std::nullopt;
}

// One of the five formulas is enough, which lets problems() notice a process stated in part. A
// control reference, constants or initial values alone do not count.
bool ProcessEntries::statesProcess() const {
  return std::any_of(kProcessKeys.begin(), kProcessKeys.end(),
                     [&](const char* key) { return formulas.count(key) != 0; });
}

bool ProcessEntries::empty() const {
  return formulas.empty() && constantValues.empty() && initialDensityValues.empty();
}

// Null when the key has no formula, which the writers use to skip it.
const std::string* ProcessEntries::formula(std::string_view key) const {
  const auto found = formulas.find(key);
  return found == formulas.end() ? nullptr : &found->second.text;
}

// Except for the initial values, the key must have a formula, because the lookup is dereferenced
// unchecked; described() and compiled() need the same.
const std::string& ProcessEntries::originOf(std::string_view key) const {
  if (key == initialValuesName) {
    return initialValuesOrigin;
  }
  return formulas.find(key)->second.origin;
}

std::string ProcessEntries::described(std::string_view key) const {
  const std::string& origin = originOf(key);
  return (origin.empty() ? "" : origin + ": ") + std::string(key) + " = " +
         quotedForMessage(*formula(key), quotedFormulaLength);
}

// Each call parses the text afresh with the current constants and throws ExpressionError when it
// does not compile.
Expression ProcessEntries::compiled(std::string_view key) const {
  return Expression(*formula(key), find(key)->variables, constantValues);
}

std::vector<std::string> ProcessEntries::problems() const {
  std::vector<std::string> found;
  if (statesProcess()) {
    std::string missing;
    for (const char* key : kProcessKeys) {
      // A list of initial values stands in for the initialDensity formula, so that formula is not
      // reported missing when the list is there.
      const bool replaced =
          std::string_view(key) == "initialDensity" && !initialDensityValues.empty();
      if (formulas.count(key) == 0 && !replaced) {
        missing += std::string(missing.empty() ? "" : ", ") + key;
      }
    }
    if (!missing.empty()) {
      // One message covers all missing formulas, and a comma in the list selects the plural. With
      // only drift, controlDrift and diffusion set, it reads "initialDensity, desiredDensity are
      // missing".
      found.push_back(
          "fpmpc: the process is stated by formulas, but " + missing +
          (missing.find(',') == std::string::npos ? " is" : " are") +
          " missing: a process needs drift, controlDrift, diffusion, initialDensity and "
          "desiredDensity (in the [process] table, or --set NAME=FORMULA)");
    }
  }
  for (const auto& [key, entry] : formulas) {
    try {
      // Compiled only for the exception it may throw; the result is dropped. Every stored formula
      // is tried, even when others are missing, so one call reports all the faulty ones.
      compiled(key);
    } catch (const ExpressionError& e) {
      found.push_back("fpmpc: " + described(key) + " " + e.what());
    }
  }
  return found;
}

// Writes NAME=VALUE lines under the names that accepts() takes, with the initial values separated
// by blanks as set() splits them. A formula fits on one line because its line breaks became blanks
// when it was stored.
void ProcessEntries::writeValueLines(std::ostream& os) const {
  for (const auto& [name, value] : constantValues) {
    os << constantsPrefix << name << '=' << exactNumberText(value) << std::endl;
  }
  for (const Key& key : keys()) {
    if (const std::string* text = formula(key.name)) {
      os << key.name << '=' << *text << std::endl;
    }
  }
  if (!initialDensityValues.empty()) {
    os << initialValuesName << '=';
    const char* separator = "";
    for (const double v : initialDensityValues) {
      os << separator << exactNumberText(v);
      separator = " ";
    }
    os << std::endl;
  }
}

void ProcessEntries::writeReport(std::ostream& os) const {
  if (empty()) {
    return;
  }
  os << (statesProcess() ? "Process stated by formulas in x and t (b = drift + controlDrift u):"
                         : "Formulas:")
     << std::endl;
  if (!constantValues.empty()) {
    os << "  constants:";
    const char* separator = " ";
    for (const auto& [name, value] : constantValues) {
      os << separator << name << " = " << exactNumberText(value);
      separator = ", ";
    }
    os << std::endl;
  }
  for (const Key& key : keys()) {
    if (const std::string* text = formula(key.name)) {
      // The width of 15 exceeds the longest key, 14 letters, so the equals signs line up.
      os << "  " << std::left << std::setw(15) << key.name << " = " << *text << std::endl;
    }
  }
  if (!initialDensityValues.empty()) {
    // Only the count and the origin are shown, as the list may be long; writeValueLines() gives
    // the values themselves.
    os << "  initial density: " << initialDensityValues.size()
       << " values at the grid's points, both ends included ("
       << (initialValuesOrigin.empty() ? std::string(initialValuesName) : initialValuesOrigin)
       << ")" << std::endl;
  }
  os << kDashes << std::endl << std::endl;
}

// Origins are left out, so two sets with the same content from different sources are equal.
bool ProcessEntries::operator==(const ProcessEntries& other) const {
  const auto sameFormulas = [&] {
    // The sizes must agree first, because std::equal gets no end for the second range and would
    // run past a shorter one.
    if (formulas.size() != other.formulas.size()) {
      return false;
    }
    return std::equal(formulas.begin(), formulas.end(), other.formulas.begin(),
                      [](const auto& a, const auto& b) {
                        return a.first == b.first && a.second.text == b.second.text;
                      });
  };
  return sameFormulas() && constantValues == other.constantValues &&
         initialDensityValues == other.initialDensityValues;
}
