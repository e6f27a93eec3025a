/*
 * Builds the text fragments of one-line messages: input is cut first and escaped after, and
 * numbers are printed in full precision.
 */
#include "common/messagetext.h"

#include <array>
#include <charconv>

namespace {

bool isContinuationByte(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

std::string shortenedForMessage(std::string_view text, std::size_t maxLength) {
  std::size_t length = text.size();
  if (length > maxLength) {
    length = maxLength;
    // text[length] is the first byte dropped. While it continues a character, the cut moves back:
    // "aé" (3 bytes) cut at 2 is shown as "a...".
    while (length > 0 && isContinuationByte(static_cast<unsigned char>(text[length]))) {
      --length;
    }
  }
  static constexpr char hexDigits[] = "0123456789abcdef";
  std::string shown;
  for (std::size_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      shown += "\\x";
      shown += hexDigits[c >> 4];
      shown += hexDigits[c & 0xF];
    } else {
      shown += static_cast<char>(c);
    }
  }
  if (length < text.size()) {
    shown += "...";
  }
  return shown;
}

std::string quotedForMessage(std::string_view text, std::size_t maxLength) {
  return '"' + shortenedForMessage(text, maxLength) + '"';
}

std::string exactNumberText(double value) {
  // The shortest form of a double takes at most 24 characters, so to_chars has room for any value.
  std::array<char, 32> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return std::string(buffer.data(), result.ptr);
}
