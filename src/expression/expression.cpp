/*
 * Turns a formula text into a muparser parser that reads its variables from a small array.
 * Construction does the checking: it looks for an assignment, defines the names, evaluates once
 * and turns muparser's errors into ExpressionError with places counted from 1. Each later call
 * writes its arguments through slots into that array and evaluates again. Parser and array share
 * one heap object, so a move keeps the addresses valid, while a copy has to compile the text
 * again.
 */
#include "expression/expression.h"

#include <muParser.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <utility>

#include "common/messagetext.h"
#include "common/nearestname.h"

namespace {

constexpr double kPi = 3.141592653589793;
// sqrt(2 pi).
constexpr double kSqrtTwoPi = 2.5066282746310002;
// The most variables an expression has (x, y, t).
constexpr std::size_t kMaxVariables = 3;

double normalDensity(double x, double m, double s) {
  // Written as a negation so that a NaN s is caught too; s <= 0 would let it through.
  if (!(s > 0.0)) {
    return std::nan("");
  }
  const double z = (x - m) / s;
  return std::exp(-(z * z) / 2) / (s * kSqrtTwoPi);
}

double logNormalDensity(double x, double m, double s) {
  if (!(s > 0.0)) {
    return std::nan("");
  }
  // Returns before the logarithm and the division by x: at x = 0 the formula below would be 0 / 0,
  // a NaN.
  if (!(x > 0.0)) {
    return 0.0;
  }
  const double z = (std::log(x) - m) / s;
  return std::exp(-(z * z) / 2) / ((x * s) * kSqrtTwoPi);
}

// The functions and constants the expressions add to muparser's.
const std::array<const char*, 2> kAddedFunctions = {"normal", "lognormal"};
const std::array<const char*, 1> kAddedConstants = {"pi"};

// The cast matters where char is signed: std::isalnum is undefined for negative values, such as
// bytes of non-ASCII text.
bool nameCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The first '=' that is not part of ==, !=, <= or >=: muparser's
// assignment to a variable, which a formula has no use for.
std::size_t assignmentAt(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '=') {
      continue;
    }
    const bool comparisonBefore =
        i > 0 && std::string_view("=!<>").find(text[i - 1]) != std::string_view::npos;
    const bool equalityAfter = i + 1 < text.size() && text[i + 1] == '=';
    // In "x == 1" the first '=' has one after it and the second has one before it, so neither
    // counts; in "x = 1" index 2 is returned.
    if (!comparisonBefore && !equalityAfter) {
      return i;
    }
  }
  return std::string_view::npos;
}

// muparser's message without its own "at position N" (counted from 0).
std::string withoutPosition(std::string message) {
  // The longest wording comes first, since cutting at " at position" alone would leave a dangling
  // "found".
  for (const char* marker : {" found at position", " at expression position", " at position"}) {
    const std::size_t at = message.find(marker);
    if (at != std::string::npos) {
      message.erase(at);
    }
  }
  while (!message.empty() && (message.back() == '.' || message.back() == '!')) {
    message.pop_back();
  }
  return message;
}

}  // namespace

// The parser holds the addresses of the elements of values, so a compiled object must stay where
// it was built. The text, variables and constants are kept for copies to compile from.
struct Expression::Compiled {
  std::string text;
  std::vector<std::string> variables;
  Constants constants;
  std::array<double, kMaxVariables> values{};
  mu::Parser parser;
  bool constant = false;
  std::vector<bool> used;

  Compiled(std::string text, std::vector<std::string> variables, Constants constants)
      : text(std::move(text)), variables(std::move(variables)), constants(std::move(constants)) {
    // The members need this-> because the parameters of the same names have been moved from. The
    // check must precede compile(), which binds one element of values to each variable.
    if (this->variables.size() > kMaxVariables) {
      throw std::invalid_argument("an expression has at most 3 variables");
    }
    compile();
  }

  [[noreturn]] void fail(const std::string& what, int character) const {
    throw ExpressionError(what, character);
  }

  // The place of a position counted from 0; muparser counts one or two past
  // the end for a text that ends too early.
  int character(int position) const {
    // For the text "x+" a position of 3 is cut to 2 and gives character 3, one past the last.
    return std::min(position, static_cast<int>(text.size())) + 1;
  }
  std::string at(int position) const {
    return position >= static_cast<int>(text.size())
               ? std::string(" at the end")
               : " at character " + std::to_string(character(position));
  }

  // The names the text may use, for the nearest one to an unknown name.
  std::vector<std::string> candidates() const {
    std::vector<std::string> names = variables;
    for (const auto& [name, value] : constants) {
      names.push_back(name);
    }
    for (std::string& name : Expression::knownNames()) {
      names.push_back(std::move(name));
    }
    return names;
  }

  void define() {
    for (std::size_t k = 0; k < variables.size(); ++k) {
      // The parser reads values[k] through this pointer at each evaluation, so the order of
      // variables is the order in which a call must pass its arguments.
      parser.DefineVar(variables[k], &values[k]);
    }
    parser.DefineConst("pi", kPi);
    for (const auto& [name, value] : constants) {
      parser.DefineConst(name, value);
    }
    parser.DefineFun("normal", normalDensity);
    parser.DefineFun("lognormal", logNormalDensity);
  }

  [[noreturn]] void report(const mu::Parser::exception_type& e) const {
    const int position = e.GetPos();
    const std::string token = e.GetToken();
    // Only a token that starts like a name, with a letter or underscore, gets the suggestion;
    // others go on to the general messages.
    if (e.GetCode() == mu::ecUNASSIGNABLE_TOKEN && !token.empty() && nameCharacter(token[0]) &&
        std::isdigit(static_cast<unsigned char>(token[0])) == 0) {
      std::size_t length = 0;
      // Keeps the leading name characters only, so a token "foo+1" is reported as "foo".
      while (length < token.size() && nameCharacter(token[length])) {
        ++length;
      }
      const std::string name = token.substr(0, length);
      fail("unknown name " + quotedForMessage(name, quotedNameLength) + at(position) +
               "; did you mean \"" + nearestName(name, candidates()) + "\"?",
           character(position));
    }
    if (e.GetCode() == mu::ecEMPTY_EXPRESSION) {
      fail("is empty", 0);
    }
    const std::string what = shortenedForMessage(withoutPosition(e.GetMsg()), quotedTokenLength);
    // A negative position means muparser gave no place; at() would turn -1 into "character 0".
    if (position < 0) {
      fail("does not parse: " + what, 0);
    }
    fail("does not parse" + at(position) + ": " + what, character(position));
  }

  void compile() {
    // Checked before muparser sees the text, because it would accept an assignment to a defined
    // variable. The index counts from 0, hence the + 1 for the reported character.
    if (const std::size_t i = assignmentAt(text); i != std::string_view::npos) {
      fail("assigns with \"=\"" + at(static_cast<int>(i)) + "; compare with \"==\"",
           static_cast<int>(i) + 1);
    }
    // The definitions are inside the try as well, since muparser throws the same exception type
    // for a name it rejects.
    try {
      define();
      // Evaluated in the order written: the optimiser would fold constants
      // across operations (2*x/4 into x*0.5), which rounds differently.
      parser.EnableOptimizer(false);
      parser.SetExpr(text);
      // The first evaluation compiles the text and finds what does not parse.
      parser.Eval();
      // The count is known only after an evaluation: "1, 2" gives 2. The ExpressionError thrown
      // here is not the type caught below, so it leaves unchanged.
      if (parser.GetNumResults() != 1) {
        fail("gives " + std::to_string(parser.GetNumResults()) +
                 " values separated by commas; one expected",
             0);
      }
      const mu::varmap_type usedVariables = parser.GetUsedVar();
      used.clear();
      // Filled in the order of variables, because uses() looks up both lists with one index.
      for (const std::string& v : variables) {
        used.push_back(usedVariables.count(v) != 0);
      }
      // User constants do not count as variables, so a formula made of them alone is constant.
      constant = usedVariables.empty();
    } catch (const mu::Parser::exception_type& e) {
      report(e);
    }
  }
};

// slots is initialised from compiled, which relies on compiled being declared first in the class.
Expression::Expression(std::string_view text, std::vector<std::string> variables,
                       const Constants& constants)
    : compiled(std::make_unique<Compiled>(std::string(text), std::move(variables), constants)),
      slots(compiled->values.data()) {}

// slots must point into the new object's own array, or calls on the copy would change the
// variables of the original. The original must not have been moved from, as its compiled is then
// null.
Expression::Expression(const Expression& other)
    : compiled(std::make_unique<Compiled>(other.compiled->text, other.compiled->variables,
                                          other.compiled->constants)),
      slots(compiled->values.data()) {}

Expression& Expression::operator=(const Expression& other) {
  if (this != &other) {
    // Compiles into a temporary first, so that an exception leaves this object as it was.
    Expression copy(other);
    *this = std::move(copy);
  }
  return *this;
}

// The moves and the destructor are defaulted here, where Compiled is a complete type, as
// unique_ptr needs to delete it. A moved-from object may only be assigned to or destroyed.
Expression::Expression(Expression&&) noexcept = default;
Expression& Expression::operator=(Expression&&) noexcept = default;
Expression::~Expression() = default;

double Expression::evaluate() const { return compiled->parser.Eval(); }

const std::string& Expression::text() const { return compiled->text; }

std::span<const std::string> Expression::variables() const { return compiled->variables; }

bool Expression::uses(std::string_view variable) const {
  for (std::size_t k = 0; k < compiled->variables.size(); ++k) {
    if (compiled->variables[k] == variable) {
      return compiled->used[k];
    }
  }
  // A name that is not among the variables counts as unused rather than as an error.
  return false;
}

bool Expression::isConstant() const { return compiled->constant; }

std::vector<std::string> Expression::knownNames() {
  std::vector<std::string> names;
  // A fresh parser lists just muparser's built-in names; those that define() adds come from the
  // two arrays, which must be kept in step with it.
  const mu::Parser parser;
  for (const auto& [name, callback] : parser.GetFunDef()) {
    names.push_back(name);
  }
  for (const auto& [name, value] : parser.GetConst()) {
    names.push_back(name);
  }
  for (const char* name : kAddedFunctions) {
    names.emplace_back(name);
  }
  for (const char* name : kAddedConstants) {
    names.emplace_back(name);
  }
  return names;
}
