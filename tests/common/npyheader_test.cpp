#include "common/npyheader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The bytes of a version 1.0 header of `length` bytes around `dictionary`:
// the magic string, the version, HEADER_LEN = length - 10 as a
// little-endian uint16, the dictionary, spaces and a line feed.
std::string expectedHeader(const std::string& dictionary, std::size_t length) {
  std::string bytes = "\x93NUMPY\x01";
  bytes += '\0';
  bytes += static_cast<char>((length - 10) & 0xff);
  bytes += static_cast<char>((length - 10) >> 8);
  bytes += dictionary;
  bytes += std::string(length - 1 - bytes.size(), ' ');
  return bytes + "\n";
}

struct HeaderCase {
  const char* name;
  std::vector<long long> recordShape;
  long long maxRecords;
  long long records;
  const char* dictionary;
  // 10 + the dictionary + the line feed of maxRecords, rounded up to 64.
  std::size_t length;
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class NpyHeaderTest : public testing::TestWithParam<HeaderCase> {};

TEST_P(NpyHeaderTest, IsTheVersionOneHeaderOfTheShapePaddedToTheLengthOfTheMost) {
  const HeaderCase& c = GetParam();
  const NpyHeader header(c.recordShape, c.maxRecords);
  EXPECT_EQ(header.length(), c.length);
  EXPECT_EQ(header.text(c.records), expectedHeader(c.dictionary, c.length));
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, NpyHeaderTest,
    testing::Values(
        // The dictionary of 64 characters: 10 + 64 + 1 = 75, two blocks of 64.
        HeaderCase{"StatesOf23By17Points",
                   {17, 23},
                   4,
                   4,
                   "{'descr': '<f8', 'fortran_order': False, 'shape': (4, 17, 23), }",
                   128},
        // Before the first record: the same length, the shape starting at 0.
        HeaderCase{"NoRecordYet",
                   {17, 23},
                   4,
                   0,
                   "{'descr': '<f8', 'fortran_order': False, 'shape': (0, 17, 23), }",
                   128},
        // A constant control of the plane: records of two values.
        HeaderCase{"TwoValuesPerRecord",
                   {2},
                   100000,
                   7,
                   "{'descr': '<f8', 'fortran_order': False, 'shape': (7, 2), }",
                   128},
        // A shape of one dimension is a tuple of one: "(3,)".
        HeaderCase{"OneValuePerRecord",
                   {},
                   3,
                   3,
                   "{'descr': '<f8', 'fortran_order': False, 'shape': (3,), }",
                   128},
        // 51 + "1" + 22 x ", 1" + "), }" = 122 characters: 133 bytes, three
        // blocks.
        HeaderCase{"ThreeBlocksForManyDimensions", std::vector<long long>(22, 1), 1, 1,
                   "{'descr': '<f8', 'fortran_order': False, 'shape': (1, 1, 1, 1, 1, 1, 1, 1, "
                   "1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1), }",
                   192}),
    [](const testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

TEST(NpyHeaderValues, AreTheProductOfTheRecordShape) {
  EXPECT_EQ(NpyHeader(std::vector<long long>{2, 17, 23}, 1).recordValues(), 782);
  EXPECT_EQ(NpyHeader(std::vector<long long>{}, 1).recordValues(), 1);
}

}  // namespace
