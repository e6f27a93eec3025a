#pragma once

#include <cstddef>
#include <new>
#include <stdexcept>
#include <vector>

// The program-wide convention for a failed allocation: whatever the standard
// library throws is replaced by one exception type whose text is
// "failed allocating memory". Nothing inside the program catches it; the
// entry point reports it and ends the run.
class AllocationError : public std::runtime_error {
 public:
  AllocationError() : std::runtime_error("failed allocating memory") {}
};

// Allocates a zero-initialised buffer of n elements under the convention
// above. A negative count is a programming error and is reported the same way.
template <class T = double>
std::vector<T> allocateArray(long long n, const T& value = T()) {
  if (n < 0) {
    throw AllocationError();
  }
  try {
    return std::vector<T>(static_cast<std::size_t>(n), value);
  } catch (const std::bad_alloc&) {
    throw AllocationError();
  } catch (const std::length_error&) {
    throw AllocationError();
  }
}

// Resizes an existing buffer under the same convention.
template <class T>
void resizeArray(std::vector<T>& v, long long n, const T& value = T()) {
  if (n < 0) {
    throw AllocationError();
  }
  try {
    v.assign(static_cast<std::size_t>(n), value);
  } catch (const std::bad_alloc&) {
    throw AllocationError();
  } catch (const std::length_error&) {
    throw AllocationError();
  }
}
