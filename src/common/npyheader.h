#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

// The header of a NumPy array file (.npy, format version 1.0) of
// little-endian float64 values in C order (the last index fastest), whose
// first dimension counts records appended one after the other:
//
//   "\x93NUMPY" 0x01 0x00   the magic string and the version 1.0
//   HEADER_LEN              little-endian uint16: the bytes that follow
//   {'descr': '<f8', 'fortran_order': False, 'shape': (K, d1, ..., dn), }
//   spaces, then '\n'       up to a total length divisible by 64
//
// and then K d1 ... dn values of 8 bytes, nothing else. A shape of one
// dimension is written "(K,)". The length of the header is fixed by the
// most records the file will hold: the header of any fewer records is padded
// with more spaces to the same length, so that it can be rewritten in place
// as records are added.
class NpyHeader {
 public:
  // recordShape: the dimensions d1 .. dn of one record (none for a record
  // of one value); maxRecords: the most records K.
  NpyHeader(std::span<const long long> recordShape, long long maxRecords);

  // The bytes of the header, the same for every record count up to maxRecords.
  std::size_t length() const { return headerLength; }
  // The values of one record, d1 ... dn.
  long long recordValues() const { return values; }
  // The header of a file of `records` records, length() bytes.
  std::string text(long long records) const;

 private:
  std::string dictionary(long long records) const;

  std::vector<long long> shape;
  long long values = 1;
  std::size_t headerLength = 0;
};
