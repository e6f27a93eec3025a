/*
 * Fixes the header length once, from the longest dictionary expected, then produces headers of
 * that length for any smaller record count. The constructor measures with the same dictionary()
 * that text() writes, so the two agree.
 */
#include "common/npyheader.h"

#include <bit>
#include <stdexcept>
#include <string>

static_assert(std::endian::native == std::endian::little,
              "the .npy files are written as '<f8', the values as they are in memory");

namespace {

// The magic string, the version 1.0 and the two bytes of HEADER_LEN.
constexpr std::size_t kPreambleLength = 10;
constexpr std::size_t kAlignment = 64;

}  // namespace

NpyHeader::NpyHeader(std::span<const long long> recordShape, long long maxRecords)
    : shape(recordShape.begin(), recordShape.end()) {
  for (const long long d : shape) {
    values *= d;
  }
  // The 1 is the final newline. For 100 records of one value: 10 + 59 + 1 = 70, rounded up to 128.
  const std::size_t used = kPreambleLength + dictionary(maxRecords).size() + 1;
  headerLength = (used + kAlignment - 1) / kAlignment * kAlignment;
  if (headerLength - kPreambleLength > 0xffff) {
    throw std::length_error("the shape of a .npy file does not fit into a version 1.0 header");
  }
}

std::string NpyHeader::dictionary(long long records) const {
  std::string text =
      "{'descr': '<f8', 'fortran_order': False, 'shape': (" + std::to_string(records);
  for (const long long d : shape) {
    text += ", " + std::to_string(d);
  }
  // Python needs the comma to read a single number in parentheses as a tuple.
  text += shape.empty() ? ",), }" : "), }";
  return text;
}

std::string NpyHeader::text(long long records) const {
  const std::size_t dictionaryLength = headerLength - kPreambleLength;
  std::string header = "\x93NUMPY\x01";
  // Appended alone, because a zero inside the literal would end it.
  header += '\0';
  header += static_cast<char>(dictionaryLength & 0xff);
  header += static_cast<char>(dictionaryLength >> 8);
  header += dictionary(records);
  // Pads only while records has no more digits than maxRecords; a longer dictionary would be cut
  // here.
  header.resize(headerLength - 1, ' ');
  header += '\n';
  return header;
}
