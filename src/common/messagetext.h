#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Text taken from a user's input (a token of a file, an argument, a file
// name) as it is echoed inside a one-line message: control bytes written as
// \xNN, so that the message stays one line and the terminal is not driven by
// what the input holds, and cut to maxLength bytes of the input (never inside
// a UTF-8 sequence), the cut marked by "...".
std::string shortenedForMessage(std::string_view text, std::size_t maxLength);
// The same between double quotes.
std::string quotedForMessage(std::string_view text, std::size_t maxLength);

// The cut for a token (a value, a name): longer than any valid one.
inline constexpr std::size_t quotedTokenLength = 40;
// The cut for a formula quoted beside a message about it (which names the
// place), and for a name or a parser's own text inside such a message: a
// line with all of them stays short even when every byte is escaped.
inline constexpr std::size_t quotedFormulaLength = 30;
inline constexpr std::size_t quotedNameLength = 24;
// The cut for a file name: longer than any path the system opens.
inline constexpr std::size_t quotedPathLength = 4096;

// The shortest decimal text that reads back as the same double, for values a
// message names (bounds, limits): 10 stays "10", 0.6666666 is not rounded.
std::string exactNumberText(double value);
