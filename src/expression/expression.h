#pragma once

#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A formula a user writes in a configuration file, in named variables (x
// and t for a process on a line, x, y and t in the plane), compiled once and
// then evaluated at any values of the variables.
//
// The language is muparser's: numbers, + - * / ^ (power), unary minus,
// comparisons < <= > >= == != with && and ||, the conditional c ? a : b, the
// functions sin cos tan asin acos atan atan2 sinh cosh tanh asinh acosh
// atanh exp ln log (natural) log2 log10 sqrt abs sign rint min max sum avg,
// and the constants _pi and _e. Added here for densities, with pi = _pi:
//
//   normal(x, m, s)     exp(-((x - m) / s)^2 / 2) / (s sqrt(2 pi)),
//   lognormal(x, m, s)  exp(-((ln x - m) / s)^2 / 2) / (x s sqrt(2 pi)) for
//                       x > 0, and 0 for x <= 0,
//
// the densities of N(m, s^2) and of exp(N(m, s^2)) (NaN for s <= 0, which
// the checks of the values catch), and the user's constants by name.
//
// Rejected when compiled, with the place in the text: what does not parse,
// a name that is neither a variable, a constant nor a function (with the
// nearest known name), an assignment (muparser's x = ...), and a text that
// gives more than one value (a, b).
//
// Every operation is carried out as written, in the order written (no
// folding of constants across operations), so that a formula gives the bits
// of the same formula in C++.
//
// Evaluation keeps state (the parser's stack), so one Expression serves one
// thread at a time; a copy is compiled anew and serves another.
class Expression {
 public:
  using Constants = std::map<std::string, double, std::less<>>;

  // Throws ExpressionError.
  Expression(std::string_view text, std::vector<std::string> variables,
             const Constants& constants = {});
  Expression(const Expression& other);
  Expression& operator=(const Expression& other);
  Expression(Expression&&) noexcept;
  Expression& operator=(Expression&&) noexcept;
  ~Expression();

  // The value at the values of the variables, in the order of their names.
  template <class... Values>
  double operator()(Values... values) const {
    double* slot = slots;
    ((*slot++ = static_cast<double>(values)), ...);
    return evaluate();
  }

  const std::string& text() const;
  std::span<const std::string> variables() const;
  // Whether the text uses the variable.
  bool uses(std::string_view variable) const;
  // Whether it uses none of its variables.
  bool isConstant() const;

  // The names of the functions and of the constants every expression knows.
  static std::vector<std::string> knownNames();

 private:
  struct Compiled;

  double evaluate() const;

  std::unique_ptr<Compiled> compiled;
  // The values of the variables, inside `compiled`.
  double* slots = nullptr;
};

// What is wrong with the text of an Expression: a message that names the
// place as "character N" (counted from 1), and that place (0 when the text
// as a whole is wrong).
class ExpressionError : public std::runtime_error {
 public:
  ExpressionError(const std::string& message, int character)
      : std::runtime_error(message), characterNumber(character) {}
  int character() const { return characterNumber; }

 private:
  int characterNumber;
};
