/*
 * Turns one table row, a Parameter, into actions on the field of FPMPCConfig it points to: reading
 * a setting, checking it, filling in a default and printing it. The member pointer sits in a
 * variant, so methods visit it and act by field type, while rows with choices are handled by word
 * before that. A setting passes through assign(), which converts it strictly by type and leaves
 * the range alone. check() then compares the stored number with the allowed interval. Both return
 * a message built from allowedText() on failure and nothing on success.
 */
#include "config/parameter.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <sstream>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "common/messagetext.h"
#include "config/fpmpcconfig.h"

namespace {

// The using declaration puts the call operators of all the lambdas into one overload set, so that
// std::visit can pick one by argument type.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Text that is already wider is returned whole, so a long name shifts its line instead of being
// cut.
std::string padRight(std::string s, std::size_t width) {
  if (s.size() < width) {
    s.append(width - s.size(), ' ');
  }
  return s;
}

// Shortest text that reads back as the same double.
std::string shortest(double value) {
  // The longest such text has 24 characters, as in -2.2250738585072014e-308, so the conversion
  // cannot run out of room and its error code is not tested. No terminating zero is written, hence
  // the end pointer.
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string_view trimmed(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && space(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

// A number must be the whole text; a leading plus sign is allowed.
template <class T>
std::optional<T> parseWhole(std::string_view s) {
  s = trimmed(s);
  // std::from_chars refuses a plus sign, so one is dropped here. "+-3" keeps its plus and
  // therefore fails, as does "++3" after losing one.
  if (s.size() > 1 && s.front() == '+' && s[1] != '-') {
    s.remove_prefix(1);
  }
  T value{};
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The end test refuses "12abc", where reading stops at the a; the error code covers values out
  // of the type's range.
  if (s.empty() || error != std::errc() || end != s.data() + s.size()) {
    return std::nullopt;
  }
  return value;
}

// Case matters and no other spelling counts: "True", "yes" and "01" all give nothing.
std::optional<bool> parseBool(std::string_view s) {
  s = trimmed(s);
  if (s == "1" || s == "true") {
    return true;
  }
  if (s == "0" || s == "false") {
    return false;
  }
  return std::nullopt;
}

// How a rejected value is shown in a message.
std::string shown(const SettingValue& value) {
  return std::visit(
      Overloaded{[](const std::string& s) { return quotedForMessage(s, quotedTokenLength); },
                 [](std::int64_t i) { return std::to_string(i); },
                 [](double d) { return shortest(d) + " (a floating-point value)"; },
                 [](bool b) { return std::string(b ? "true" : "false"); }},
      value);
}

constexpr double kLargestExactInteger = 9007199254740992.0;  // 2^53

// A value as the type of a field, or nothing when it is not one: an int is
// an integer of its range; a double a finite number (an integer only where
// it converts exactly); a bool 0, 1, true or false.
template <class T>
std::optional<T> valueAs(const SettingValue& value);

// An integer's text: decimal digits, or a number with an exponent whose value
// is whole (1e6, 2.5e3; not 1.5e0).
std::optional<long long> parseInteger(std::string_view s) {
  // Plain digits are tried first, so a long integer never goes through a double and keeps all its
  // digits.
  if (const std::optional<long long> digits = parseWhole<long long>(s)) {
    return digits;
  }
  // A decimal point alone does not make an integer: "3.0" is refused here, while "3.0e0" goes on
  // and gives 3.
  if (s.find_first_of("eE") == std::string_view::npos) {
    return std::nullopt;
  }
  const std::optional<double> d = parseWhole<double>(s);
  // The magnitude test also keeps the cast below within the range of long long.
  if (!d || !std::isfinite(*d) || std::trunc(*d) != *d || std::fabs(*d) > kLargestExactInteger) {
    return std::nullopt;
  }
  return static_cast<long long>(*d);
}

template <>
std::optional<int> valueAs<int>(const SettingValue& value) {
  // Stays empty for a double or a bool, so a typed 3.0 or true is refused for an int field.
  std::optional<long long> v;
  if (const auto* s = std::get_if<std::string>(&value)) {
    v = parseInteger(*s);
  } else if (const auto* i = std::get_if<std::int64_t>(&value)) {
    v = *i;
  }
  // Compared in the wider type before narrowing: 2147483648 is refused rather than wrapped.
  if (!v || *v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max()) {
    return std::nullopt;
  }
  return static_cast<int>(*v);
}

template <>
std::optional<double> valueAs<double>(const SettingValue& value) {
  std::optional<double> v;
  if (const auto* s = std::get_if<std::string>(&value)) {
    v = parseWhole<double>(*s);
  } else if (const auto* d = std::get_if<double>(&value)) {
    v = *d;
  } else if (const auto* i = std::get_if<std::int64_t>(&value);
             i != nullptr && std::fabs(static_cast<double>(*i)) <= kLargestExactInteger) {
    v = static_cast<double>(*i);
  }
  // std::from_chars accepts the words inf and nan, so a text can get this far without being
  // finite.
  if (!v || !std::isfinite(*v)) {
    return std::nullopt;
  }
  return v;
}

template <>
std::optional<bool> valueAs<bool>(const SettingValue& value) {
  if (const auto* s = std::get_if<std::string>(&value)) {
    return parseBool(*s);
  }
  if (const auto* b = std::get_if<bool>(&value)) {
    return *b;
  }
  // An integer 2 falls through to the refusal, and so does a double 1.0.
  if (const auto* i = std::get_if<std::int64_t>(&value); i != nullptr && (*i == 0 || *i == 1)) {
    return *i == 1;
  }
  return std::nullopt;
}

}  // namespace

std::string Parameter::choiceName(double value) const {
  const auto k = static_cast<std::size_t>(value);
  // A number without a word is printed as digits, so check() can still report it: 7 with two
  // choices gives "7".
  return value >= 0 && k < choices.size() ? choices[k]
                                          : std::to_string(static_cast<long long>(value));
}

bool ValueRange::contains(double value) const {
  // An absent end is an infinite closed one, so infinity itself passes here; check() tests for
  // finiteness separately.
  const bool aboveLower = lowerOpen ? value > lower : value >= lower;
  const bool belowUpper = upperOpen ? value < upper : value <= upper;
  return aboveLower && belowUpper;
}

const char* Parameter::typeName() const {
  // Asked first because a choice is stored in an int field and would otherwise be called "int".
  if (!choices.empty()) {
    return "choice";
  }
  return std::visit(Overloaded{[](int FPMPCConfig::*) { return "int"; },
                               [](double FPMPCConfig::*) { return "double"; },
                               [](bool FPMPCConfig::*) { return "bool"; }},
                    field);
}

std::string Parameter::listName() const {
  const std::string n(name);
  return n.rfind('_', 0) == 0 ? n.substr(1) : n;
}

// "[" + 9-character tag (type left, range right) + "] " + name in 26 columns
// + " - " + description in `descriptionWidth` columns.
std::string Parameter::label() const {
  std::string tag(typeName());
  const std::string range(tagRange);
  // The sizes are unsigned, so the comparison must come before the subtraction. "double" and ">0"
  // leave a gap of 1, "int" and "1-3" a gap of 3.
  const std::size_t gap = tag.size() + range.size() < 9 ? 9 - tag.size() - range.size() : 0;
  tag.append(gap, ' ');
  tag += range;
  return "[" + tag + "] " + padRight(name, 26) + " - " +
         padRight(description, static_cast<std::size_t>(descriptionWidth));
}

std::string Parameter::text(const FPMPCConfig& config) const {
  if (!choices.empty()) {
    return choiceName(numericValue(config));
  }
  std::ostringstream os;
  std::visit([&](auto member) { os << config.*member; }, field);
  return os.str();
}

std::string Parameter::exactText(const FPMPCConfig& config) const {
  return std::visit(Overloaded{[&](double FPMPCConfig::*m) { return shortest(config.*m); },
                               [&](auto) { return text(config); }},
                    field);
}

std::string Parameter::defaultText(int exampleNo) const {
  // The example number must be 1 to 3; it is not tested before it becomes the index.
  const double value = defaults.perExample[static_cast<std::size_t>(exampleNo - 1)];
  if (!choices.empty()) {
    return choiceName(value);
  }
  return std::visit(Overloaded{[&](double FPMPCConfig::*) { return shortest(value); },
                               [&](auto) { return std::to_string(static_cast<long long>(value)); }},
                    field);
}

bool Parameter::sameValue(const FPMPCConfig& a, const FPMPCConfig& b) const {
  return std::visit(Overloaded{[&](double FPMPCConfig::*m) {
                                 // Bit for bit: 0 and -0 are written differently.
                                 return a.*m == b.*m && std::signbit(a.*m) == std::signbit(b.*m);
                               },
                               [&](auto m) { return a.*m == b.*m; }},
                    field);
}

double Parameter::numericValue(const FPMPCConfig& config) const {
  return std::visit([&](auto m) { return static_cast<double>(config.*m); }, field);
}

void Parameter::applyDefault(FPMPCConfig& config, int exampleNo, bool derivedToo) const {
  // Lets a caller set the plain defaults first and run the rules afterwards, when the values they
  // read are in place.
  if (defaults.derived != nullptr && !derivedToo) {
    return;
  }
  const double value = defaults.derived != nullptr
                           ? defaults.derived(config)
                           : defaults.perExample[static_cast<std::size_t>(exampleNo - 1)];
  std::visit(Overloaded{[&](int FPMPCConfig::*m) { config.*m = static_cast<int>(value); },
                        [&](double FPMPCConfig::*m) { config.*m = value; },
                        [&](bool FPMPCConfig::*m) { config.*m = value != 0.0; }},
             field);
}

std::optional<std::string> Parameter::assign(FPMPCConfig& config, const SettingValue& value) const {
  if (!choices.empty()) {
    // Only a word is accepted for a choice; the number behind it is refused, whether typed as 0 or
    // written as "0".
    const auto* word = std::get_if<std::string>(&value);
    for (std::size_t k = 0; word != nullptr && k < choices.size(); ++k) {
      if (trimmed(*word) == choices[k]) {
        // The position of the word is the stored value. std::get throws if a row with choices
        // points to a field that is not an int.
        config.*std::get<int FPMPCConfig::*>(field) = static_cast<int>(k);
        return std::nullopt;
      }
    }
    return std::string(name) + " must be " + allowedText() + ", got " + shown(value);
  }
  // Only type and form are judged here: -1 for a field that must be positive is stored, and
  // check() reports it later.
  const bool stored = std::visit(
      [&](auto member) {
        using Type = std::remove_reference_t<decltype(config.*member)>;
        const std::optional<Type> read = valueAs<Type>(value);
        if (read) {
          config.*member = *read;
        }
        return read.has_value();
      },
      field);
  if (stored) {
    return std::nullopt;
  }
  return std::string(name) + " must be " + allowedText() + ", got " + shown(value);
}

std::optional<std::string> Parameter::check(const FPMPCConfig& config) const {
  const double value = numericValue(config);
  if (std::isfinite(value) && allowed.contains(value)) {
    return std::nullopt;
  }
  return std::string(name) + " must be " + allowedText() + ", got " + exactText(config);
}

std::string Parameter::allowedText() const {
  if (!choices.empty()) {
    std::string text;
    for (std::size_t k = 0; k < choices.size(); ++k) {
      // The last word is joined by "or", the ones between by commas: "a, b or c" for three, "end
      // or start" for two.
      text += (k == 0 ? "" : k + 1 == choices.size() ? " or " : ", ") + std::string(choices[k]);
    }
    return text;
  }
  if (std::holds_alternative<bool FPMPCConfig::*>(field)) {
    return "0, 1, true or false";
  }
  const bool integer = std::holds_alternative<int FPMPCConfig::*>(field);
  const bool hasLower = std::isfinite(allowed.lower);
  const bool hasUpper = std::isfinite(allowed.upper);
  // An interval of one point, such as between(1, 1), reads "1" instead of "an integer from 1 to
  // 1".
  if (integer && hasLower && hasUpper && allowed.lower == allowed.upper) {
    return shortest(allowed.lower);
  }
  std::string text = integer ? "an integer" : "a finite number";
  if (hasLower && hasUpper && !allowed.lowerOpen && !allowed.upperOpen) {
    return text + " from " + shortest(allowed.lower) + " to " + shortest(allowed.upper);
  }
  // Reached with an open or absent end: above(0) gives "a finite number > 0", and two ends are
  // joined as in "> 0 and < 1".
  if (hasLower) {
    text += (allowed.lowerOpen ? " > " : " >= ") + shortest(allowed.lower);
  }
  if (hasUpper) {
    text += (hasLower ? " and" : "") + std::string(allowed.upperOpen ? " < " : " <= ") +
            shortest(allowed.upper);
  }
  return text;
}
