#pragma once

#include <span>
#include <vector>

#include "common/vectorpath.h"

// A symmetric matrix of order n that stores only its upper triangle, in 4 x 4
// tiles: with B = ceil(n / 4) block rows and columns, tile (a, b), a <= b,
// holds the entries H(4a + m, 4b + k), m, k = 0..3, at 16 (b (b + 1) / 2 + a)
// + 4m + k, tile by tile down each block column. The entries beyond order n
// of the last block are kept at zero.
//
// The product reads every stored entry once and uses it twice, for row r
// (term H(r, c) v_c) and for row c (term H(r, c) v_r): block column b first
// completes rows 4b .. 4b+3 up to their diagonal block (the tiles above it
// and the diagonal tile, their rows against v), then adds to the rows of the
// blocks above it their terms from block column b (the tiles' columns
// against v). Every row r therefore takes its terms H(r, c) v_c in
// increasing c, added to 0.0, exactly as the plain row-by-row product of the
// full matrix; the terms of the zero padding come last and, as exact zeros
// added to a sum that started from +0.0, change nothing. So the product has
// the bits of the dense row product, on either vector path.
class SymmetricMatrix {
 public:
  explicit SymmetricMatrix(int n, VectorPath path = defaultVectorPath());

  int order() const { return n; }
  VectorPath path() const { return vectorPath; }

  // Entry (r, c) = entry (c, r).
  double operator()(int r, int c) const { return tiles[offset(r, c)]; }
  // Sets entry (r, c) and entry (c, r).
  void set(int r, int c, double value);
  void setIdentity();

  // q = H v: q_r is the sum of H(r, c) v_c added to 0.0 in increasing c.
  // v and q hold n values each and must not overlap.
  void product(std::span<const double> v, std::span<double> q) const;

  // The BFGS update H(r, c) = (y_r y_c / sy + H(r, c)) - hs_r hs_c / sHs of
  // every entry, evaluated in this order; the expression is symmetric in r
  // and c (the products commute exactly), so the matrix stays symmetric.
  // y and hs hold n values.
  void bfgsUpdate(std::span<const double> y, double sy, std::span<const double> hs, double sHs);

 private:
  long long offset(int r, int c) const;
  // Copies n values into a work vector of 4 B values whose padding is zero.
  static const double* padded(std::span<const double> v, std::vector<double>& work);
  void clearPadding();

  using ProductFn = void (*)(const double* tiles, int blocks, const double* v, double* q);
  using UpdateFn = void (*)(double* tiles, int blocks, const double* y, double sy, const double* hs,
                            double sHs);

  int n;
  int blocks;
  VectorPath vectorPath;
  ProductFn productFn;
  UpdateFn updateFn;
  std::vector<double> tiles;
  // Padded copies of the operands and the padded result of a product.
  mutable std::vector<double> workIn;
  mutable std::vector<double> workIn2;
  mutable std::vector<double> workOut;
};
