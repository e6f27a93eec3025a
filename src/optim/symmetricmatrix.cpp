#include "optim/symmetricmatrix.h"

#include <algorithm>
#include <utility>

#include "common/allocation.h"
#include "common/simd.h"

namespace {

// The four values of one block row of a tile (or of a vector), in one Vec4
// or two Vec2.
template <class V>
struct Block {
  static constexpr int parts = sizeof(Vec4) / sizeof(V);
  V part[parts];
};

template <class V>
FPMPC_ALWAYS_INLINE Block<V> load(const double* p) {
  Block<V> b;
  for (int i = 0; i < Block<V>::parts; ++i) {
    b.part[i] = loadVector<V>(p + i * lanes<V>);
  }
  return b;
}

template <class V>
FPMPC_ALWAYS_INLINE void store(double* p, const Block<V>& b) {
  for (int i = 0; i < Block<V>::parts; ++i) {
    storeVector(p + i * lanes<V>, b.part[i]);
  }
}

// acc = acc + x * s, element by element.
template <class V>
FPMPC_ALWAYS_INLINE void addProduct(Block<V>& acc, const Block<V>& x, const V& s) {
  for (int p = 0; p < Block<V>::parts; ++p) {
    acc.part[p] = acc.part[p] + x.part[p] * s;
  }
}

constexpr long long tileSize = 16;

// First tile of block column b.
FPMPC_ALWAYS_INLINE long long columnStart(int b) {
  return tileSize * (static_cast<long long>(b) * (b + 1) / 2);
}

// The four columns of a tile from its four rows.
FPMPC_ALWAYS_INLINE void transpose(const Block<Vec4> (&row)[4], Block<Vec4> (&column)[4]) {
  const Vec4 t0 = __builtin_shufflevector(row[0].part[0], row[1].part[0], 0, 4, 2, 6);
  const Vec4 t1 = __builtin_shufflevector(row[0].part[0], row[1].part[0], 1, 5, 3, 7);
  const Vec4 t2 = __builtin_shufflevector(row[2].part[0], row[3].part[0], 0, 4, 2, 6);
  const Vec4 t3 = __builtin_shufflevector(row[2].part[0], row[3].part[0], 1, 5, 3, 7);
  column[0].part[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
  column[1].part[0] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
  column[2].part[0] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
  column[3].part[0] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

// The same by 2 x 2 sub-tiles: part p of column k holds rows 2p, 2p + 1.
FPMPC_ALWAYS_INLINE void transpose(const Block<Vec2> (&row)[4], Block<Vec2> (&column)[4]) {
  for (int p = 0; p < 2; ++p) {
    for (int c = 0; c < 2; ++c) {
      const Vec2 upper = row[2 * p].part[c];
      const Vec2 lower = row[2 * p + 1].part[c];
      column[2 * c].part[p] = __builtin_shufflevector(upper, lower, 0, 2);
      column[2 * c + 1].part[p] = __builtin_shufflevector(upper, lower, 1, 3);
    }
  }
}

// Tile (a, b) above the diagonal, rows of the matrix 4a .. 4a+3 and columns
// 4b .. 4b+3. Its rows against v_{4a+m} give rows 4b+k (lanes k) their
// terms 4a .. 4a+3; its columns against v_{4b+k} give rows 4a+m (lanes m)
// their terms 4b .. 4b+3; each in increasing term order.
template <class V>
FPMPC_ALWAYS_INLINE void offDiagonalTile(const double* tile, const V (&va)[4], const V (&vb)[4],
                                         Block<V>& rowsOfB, Block<V>& rowsOfA) {
  Block<V> row[4];
  for (int m = 0; m < 4; ++m) {
    row[m] = load<V>(tile + 4 * m);
  }
  for (int m = 0; m < 4; ++m) {
    addProduct(rowsOfB, row[m], va[m]);
  }
  Block<V> column[4];
  transpose(row, column);
  for (int k = 0; k < 4; ++k) {
    addProduct(rowsOfA, column[k], vb[k]);
  }
}

template <class V>
FPMPC_ALWAYS_INLINE void splatBlock(const double* v, int block, V (&out)[4]) {
  for (int m = 0; m < 4; ++m) {
    out[m] = splat<V>(v[4 * block + m]);
  }
}

// Block columns b0 .. b0 + W - 1 of the product: the tiles above them row
// block by row block, then the triangle of tiles among them.
template <class V, int W>
FPMPC_ALWAYS_INLINE void productPass(const double* tiles, const double* v, double* q, int b0) {
  Block<V> acc[W];
  V vb[W][4];
  const double* column[W];
  for (int i = 0; i < W; ++i) {
    for (V& part : acc[i].part) {
      part = splat<V>(0.0);
    }
    splatBlock(v, b0 + i, vb[i]);
    column[i] = tiles + columnStart(b0 + i);
  }
  for (int a = 0; a < b0; ++a) {
    V va[4];
    splatBlock(v, a, va);
    Block<V> qa = load<V>(q + 4 * a);
    for (int i = 0; i < W; ++i) {
      offDiagonalTile(column[i] + tileSize * a, va, vb[i], acc[i], qa);
    }
    store(q + 4 * a, qa);
  }
  for (int i = 0; i < W; ++i) {
    // The diagonal tile is stored whole: its rows against v_{4b+m}.
    const double* diagonal = column[i] + tileSize * (b0 + i);
    for (int m = 0; m < 4; ++m) {
      addProduct(acc[i], load<V>(diagonal + 4 * m), vb[i][m]);
    }
    for (int j = i + 1; j < W; ++j) {
      offDiagonalTile(column[j] + tileSize * (b0 + i), vb[i], vb[j], acc[j], acc[i]);
    }
  }
  for (int i = 0; i < W; ++i) {
    store(q + 4 * (b0 + i), acc[i]);
  }
}

// W block columns per pass: more independent sums in flight where the
// registers allow it.
template <class V, int W>
FPMPC_ALWAYS_INLINE void productBody(const double* tiles, int blocks, const double* v, double* q) {
  int b = 0;
  for (; b + W <= blocks; b += W) {
    productPass<V, W>(tiles, v, q, b);
  }
  for (; b < blocks; ++b) {
    productPass<V, 1>(tiles, v, q, b);
  }
}

template <class V>
FPMPC_ALWAYS_INLINE void updateBody(double* tiles, int blocks, const double* y, double sy,
                                    const double* hs, double sHs) {
  const V syv = splat<V>(sy);
  const V sHsv = splat<V>(sHs);
  double* tile = tiles;
  for (int b = 0; b < blocks; ++b) {
    const Block<V> yc = load<V>(y + 4 * b);
    const Block<V> hsc = load<V>(hs + 4 * b);
    for (int a = 0; a <= b; ++a, tile += tileSize) {
      for (int m = 0; m < 4; ++m) {
        const V yr = splat<V>(y[4 * a + m]);
        const V hsr = splat<V>(hs[4 * a + m]);
        Block<V> h = load<V>(tile + 4 * m);
        for (int p = 0; p < Block<V>::parts; ++p) {
          h.part[p] = (yr * yc.part[p] / syv + h.part[p]) - hsr * hsc.part[p] / sHsv;
        }
        store(tile + 4 * m, h);
      }
    }
  }
}

void productBaseline(const double* tiles, int blocks, const double* v, double* q) {
  productBody<Vec2, 1>(tiles, blocks, v, q);
}

FPMPC_TARGET_AVX2 void productAvx2(const double* tiles, int blocks, const double* v, double* q) {
  productBody<Vec4, 2>(tiles, blocks, v, q);
}

void updateBaseline(double* tiles, int blocks, const double* y, double sy, const double* hs,
                    double sHs) {
  updateBody<Vec2>(tiles, blocks, y, sy, hs, sHs);
}

FPMPC_TARGET_AVX2 void updateAvx2(double* tiles, int blocks, const double* y, double sy,
                                  const double* hs, double sHs) {
  updateBody<Vec4>(tiles, blocks, y, sy, hs, sHs);
}

}  // namespace

SymmetricMatrix::SymmetricMatrix(int n, VectorPath path)
    : n(n),
      blocks((n + 3) / 4),
      vectorPath(vectorPathSupported(path) ? path : VectorPath::Baseline),
      productFn(vectorPath == VectorPath::Avx2 ? productAvx2 : productBaseline),
      updateFn(vectorPath == VectorPath::Avx2 ? updateAvx2 : updateBaseline),
      tiles(allocateArray<double>(columnStart(blocks))),
      workIn(allocateArray<double>(4LL * blocks)),
      workIn2(allocateArray<double>(4LL * blocks)),
      workOut(allocateArray<double>(4LL * blocks)) {}

long long SymmetricMatrix::offset(int r, int c) const {
  // Off the diagonal only the tile above it is stored; diagonal tiles are
  // stored whole.
  if (r / 4 != c / 4 && r > c) {
    std::swap(r, c);
  }
  return columnStart(c / 4) + tileSize * (r / 4) + 4 * (r % 4) + c % 4;
}

void SymmetricMatrix::setIdentity() {
  std::fill(tiles.begin(), tiles.end(), 0.0);
  for (int i = 0; i < n; ++i) {
    tiles[offset(i, i)] = 1.0;
  }
}

void SymmetricMatrix::set(int r, int c, double value) {
  tiles[offset(r, c)] = value;
  tiles[offset(c, r)] = value;
}

const double* SymmetricMatrix::padded(std::span<const double> v, std::vector<double>& work) {
  std::copy(v.begin(), v.end(), work.begin());
  return work.data();
}

void SymmetricMatrix::product(std::span<const double> v, std::span<double> q) const {
  productFn(tiles.data(), blocks, padded(v.first(n), workIn), workOut.data());
  std::copy_n(workOut.begin(), n, q.begin());
}

void SymmetricMatrix::bfgsUpdate(std::span<const double> y, double sy, std::span<const double> hs,
                                 double sHs) {
  updateFn(tiles.data(), blocks, padded(y.first(n), workIn), sy, padded(hs.first(n), workIn2), sHs);
  clearPadding();
}

void SymmetricMatrix::clearPadding() {
  for (int c = n; c < 4 * blocks; ++c) {
    for (int r = 0; r < 4 * blocks; ++r) {
      set(r, c, 0.0);
    }
  }
}
