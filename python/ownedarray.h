#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <utility>
#include <vector>

// A numpy array that owns its values without a copy: the vector moves to
// the heap, into a capsule that the array holds as its base and that frees
// it with the last reference. The shape's product must be the vector's
// size; the layout is C order.
template <class T>
pybind11::array_t<T> ownedArray(std::vector<T> values, std::vector<pybind11::ssize_t> shape) {
  auto* owner = new std::vector<T>(std::move(values));
  const pybind11::capsule base(owner, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  return pybind11::array_t<T>(std::move(shape), owner->data(), base);
}
