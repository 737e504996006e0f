// Block-layout helpers, product drivers, the forest postorder and the timing
// and check routines of the dense kernels.
#include "math/densemath.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "cpub/rvector.h"
#include "cpub/sysenv.h"
#include "math/densekern.h"

namespace {

// Converts tiled matrix blocks to column layouts, multiplies tiled operands block by block, lists
// a tree in postorder, and times or checks the kernels behind this. The converters share one loop
// that empties a block column into a temporary block and writes it back further left. The product
// drivers walk block rows of B and tiles along k, choosing a kernel by tile shape; rows inside a
// tile are padded to an even length, so operand pointers advance by padded sizes. The checks build
// such tiles from dense random matrices and compare the drivers with plain sums.
inline int64_t even(int32_t k) { return (int64_t)k + (k & 1); }
inline int32_t imin(int32_t a, int32_t b) { return a < b ? a : b; }

// A temporary block of b*b*ceil(n/b) doubles at a 16-byte boundary.
double *tempblock(sysenv *sys, int32_t n, int32_t b, void **raw) {
  // The size fits the largest block column, the first: at most b wide and n <= b*e rows high. For
  // n = 100, b = 56 that is e = 2 and 6272 doubles. The caller works in the returned pointer but
  // must free *raw.
  void *base = nullptr;
  int64_t e = ((int64_t)n + b - 1) / b;
  sysenv_allocaligned(sys, __FILE__, __LINE__, (uint64_t)((int64_t)b * b * e), sizeof(double), 2, raw, &base);
  return static_cast<double *>(base);
}

// Converts the block columns of P in place, one at a time through a
// temporary block, each copied back right behind the previous one: into the
// column-packed trapezoid with its diagonal in D, or (D NULL) into column order.
int32_t convertblocks(sysenv *sys, double *P, double *D, int32_t n, int32_t m, int32_t b) {
  if (m <= 0 || n <= 0 || b <= 0) return 0;
  void *raw = nullptr;
  double *tmp = tempblock(sys, n, b, &raw);
  if (!raw) return 1;
  int64_t e = ((int64_t)n + b - 1) / b, src = 0, dst = 0;
  // Packing in place works because a packed block column is never longer than its source slot: g
  // <= b and h <= b*(e - i). So dst never passes src, and a write cannot reach a block column
  // still to be read.
  for (int32_t i = 0; (int64_t)i * b < m; ++i) {
    int32_t g = imin(b, m - i * b), h = n - i * b;
    int64_t len;
    if (D) {
      densemath_tiletoldl(P + src, tmp, D + (int64_t)i * b, h, g);
      // Columns of h-1, h-2, .. h-g values. For n = m = 100, b = 56 the first block column gives
      // 56*99 - 56*55/2 = 4004 values and the second, with g = h = 44, gives 946: together 4950 =
      // 100*99/2.
      len = (int64_t)g * (h - 1) - (int64_t)g * (g - 1) / 2;
    } else {
      densemath_tiletorows(tmp, P + src, g, h);
      len = (int64_t)g * h;
    }
    memmove(P + dst, tmp, (size_t)len * sizeof(double));
    dst += len;
    // The source advances by its full slot, which is sized in whole tiles even when the last rows
    // or columns are short; dst advances by the packed length alone.
    src += (int64_t)b * b * (e - i);
  }
  sysenv_free(sys, __FILE__, __LINE__, raw);
  return 0;
}

}  // namespace

// Rows of the block are g apart, so a narrow last block column is read with its own width. Needs h
// >= g and an out that does not overlap block. For h = 3, g = 2, D takes entries 0 and 3 and out
// takes 2, 4, 5; entry 1, above the diagonal, is dropped.
void densemath_tiletoldl(const double *block, double *out, double *D, int32_t h, int32_t g) {
  for (int32_t c = 0; c < g; ++c) D[c] = block[(int64_t)c * g + c];
  for (int32_t c = 0; c < g; ++c)
    for (int32_t t = c + 1; t < h; ++t) *out++ = block[(int64_t)t * g + c];
}

int32_t densemath_tilestoldl(sysenv *sys, double *P, double *D, int32_t n, int32_t m, int32_t b) {
  // D must not be NULL here, since NULL makes convertblocks choose the column-order form.
  return convertblocks(sys, P, D, n, m, b);
}

// For g = 2, h = 3, out receives the entries 0, 2, 4, 1, 3, 5 of in. The two must not overlap.
void densemath_tiletorows(double *out, const double *in, int32_t g, int32_t h) {
  for (int32_t c = 0; c < g; ++c)
    for (int32_t t = 0; t < h; ++t) out[(int64_t)c * h + t] = in[(int64_t)t * g + c];
}

int32_t densemath_tilestorows(sysenv *sys, double *P, int32_t n, int32_t m, int32_t b) {
  return convertblocks(sys, P, nullptr, n, m, b);
}

// The middle result pads the plain product by 1, not by a, and is not x*z: a = 1, b = 5, c = 7
// gives x = 6, y = 36, z = 8.
void densemath_evensizes(int32_t *x, int32_t *y, int32_t *z, int32_t a, int32_t b, int32_t c) {
  if (x) *x = (b & 1) ? b + a : b;
  if (y) *y = (c & 1) ? b * c + 1 : b * c;
  if (z) *z = (c & 1) ? c + a : c;
}

void densemath_blockdiagsub(double *Y, const double *A, const double *B, int32_t n, int32_t m, int32_t b) {
  if (n <= 0 || m <= 0 || b <= 0) return;
  // Rounds down, so columns beyond the last whole tile would stay untouched.
  int32_t tiles = m / b;
  for (int32_t p = 0; (int64_t)p * b < n; ++p) {
    int32_t h = imin(b, n - p * b);
    // Block rows before p are full, b rows of m values. Inside the block row the tiles are h*b
    // long: with b = 56, m = 112, n = 100, tile (1, 1) starts at 56*112 + 44*56 = 8736.
    int64_t row = (int64_t)p * b * m;
    for (int32_t j = 0; j < tiles; ++j) {
      int64_t at = row + (int64_t)j * h * b;
      // The tile of B depends on j alone; every block row reuses it.
      const double *Bj = B + (int64_t)j * b * b;
      if (b != DENSEKERN_TILE)
        densekern_subabt(Y + at, A + at, Bj, b, b, h);
      else if (h == b)
        densekern_subabt56full(Y + at, A + at, Bj);
      else
        densekern_subabt56(Y + at, A + at, Bj, h);
    }
  }
}

namespace {

// The blocked product: every block row of B gives a block of columns of Y,
// summed over the tiles along k.
void blockmul(double *Y, const double *B, const double *A, int32_t r, int32_t n, int32_t k, int32_t b, int32_t ldc,
              bool set) {
  // An empty size returns before any write, so Y keeps its contents even in the set form.
  if (r <= 0 || n <= 0 || k <= 0 || b <= 0) return;
  const bool full56 = b == DENSEKERN_TILE && r == b;
  // Bt is never reset: it runs through B block row by block row. At starts again at the head of A
  // for each block row, as every one of them needs the whole of A.
  const double *Bt = B;
  for (int32_t p = 0; (int64_t)p * b < n; ++p) {
    int32_t h = imin(b, n - p * b);
    double *y = Y + (int64_t)p * b;
    const double *At = A;
    for (int32_t t = 0; (int64_t)t * b < k; ++t) {
      int32_t g = imin(b, k - t * b);
      // In the set form the first tile along k overwrites Y and later tiles add to it, so Y needs
      // no clearing beforehand.
      bool mov = set && t == 0;
      // The fixed-size kernels need 56 rows on both sides; the k variants take a short last tile.
      // With r = 56, n = 100, k = 60 the first block row uses the full kernel, then the k variant
      // with g = 4; the second, with h = 44, uses the general kernel twice.
      if (full56 && h == b && g == b)
        mov ? densekern_movabt56(y, Bt, At, ldc) : densekern_accabt56(y, Bt, At, ldc);
      else if (full56 && h == b)
        mov ? densekern_movabt56k(y, Bt, At, g, ldc) : densekern_accabt56k(y, Bt, At, g, ldc);
      else
        mov ? densekern_movabt(y, Bt, At, r, g, h, ldc) : densekern_accabt(y, Bt, At, r, g, h, ldc);
      // The steps must match the padded storage: a tile with g = 3 occupies 4 values per row.
      At += (int64_t)r * even(g);
      Bt += (int64_t)h * even(g);
    }
  }
}

}  // namespace

void densemath_blockmulset(double *Y, const double *B, const double *A, int32_t r, int32_t n, int32_t k, int32_t b) {
  blockmul(Y, B, A, r, n, k, b, (int32_t)even(n), true);
}

void densemath_blockmuladd(double *Y, const double *B, const double *A, int32_t r, int32_t n, int32_t k, int32_t b,
                           int32_t ldc) {
  blockmul(Y, B, A, r, n, k, b, ldc, false);
}

// There is no bounds check: both lists must have room for every vertex added, and count carries on
// from one root to the next.
void densemath_postorderadd(int32_t v, densemath_postorderrec *rec) {
  rec->vertices[rec->count] = v;
  rec->stamps[rec->count] = rec->stamp;
  rec->count++;
}

// A vertex stays on the stack until its child list is empty and is then output, so children
// precede it. Root 2 with the list 0, 1 gives 0, 1, 2.
void densemath_postorder(int32_t root, densemath_postorderrec *rec) {
  int32_t top = 0;
  rec->stack[0] = root;
  while (top >= 0) {
    int32_t v = rec->stack[top];
    densemath_child *c = rec->children[v];
    if (c) {
      // Unlinking the child before descending lets the walk resume at the next sibling when it
      // returns to v.
      rec->children[v] = c->next;
      rec->stack[++top] = c->vertex;
    } else {
      densemath_postorderadd(v, rec);
      --top;
    }
  }
  // Raised after the walk, so the vertices of one tree share a stamp and the next root gets a new
  // one.
  rec->stamp++;
}

// ---------------------------------------------------------------------------
// Timing and checks.
// ---------------------------------------------------------------------------

void densemath_timetrsolve(sysenv *sys, int32_t n, int32_t m) {
  int64_t tri = (int64_t)n * (n + 1) / 2, blk = (int64_t)n * m;
  double *L = SYSENV_CALLOC(sys, double, tri > 0 ? tri : 1);
  double *W = SYSENV_CALLOC(sys, double, blk > 0 ? blk : 1);
  if (L && W) {
    rvector_random((int32_t)tri, L);
    rvector_random((int32_t)blk, W);
    double flops = 0.0, t0, dt;
    sysenv_walltime(sys, &t0);
    while (flops < 2e9) {
      // Two operations per triangle entry and right-hand side: n = 100, m = 56 counts 565600 per
      // solve, so 3537 solves pass the limit.
      flops += (double)m * 2.0 * (double)tri;
      densekern_trsolve(L, W, n, m);
      // Without this exit an empty problem would add no flops and the loop would never end.
      if (tri == 0 || m <= 0) break;
    }
    sysenv_timediff(sys, &dt, nullptr, &t0);
    double s = sysenv_timetodouble(&dt);
    printf("n=%d,m=%d\ntril time %e, %e MFLOPS \n", n, m, s, s > 0.0 ? flops / s / 1e6 : 0.0);
  }
  sysenv_free(sys, __FILE__, __LINE__, L);
  sysenv_free(sys, __FILE__, __LINE__, W);
}

void densemath_timeupdate(sysenv *sys, int32_t a) {
  int64_t aa = (int64_t)a * a;
  double *L = SYSENV_CALLOC(sys, double, aa), *W = SYSENV_CALLOC(sys, double, aa);
  double *T = SYSENV_CALLOC(sys, double, aa), *d = SYSENV_CALLOC(sys, double, a);
  // The kernel takes no size argument, so any other a times and prints nothing.
  if (L && W && T && d && a == DENSEKERN_TILE) {
    rvector_random((int32_t)aa, L);
    rvector_random((int32_t)aa, W);
    rvector_random((int32_t)aa, T);
    rvector_random(a, d);
    double flops = 0.0, t0, dt;
    sysenv_walltime(sys, &t0);
    while (flops < 2e10) {
      flops += (double)(a * (a * (a + 1) / 2) * 2);
      densekern_update56(T, L, W, d);
    }
    sysenv_timediff(sys, &dt, nullptr, &t0);
    double s = sysenv_timetodouble(&dt);
    printf("Time %e, %e MFLOPS \n", s, s > 0.0 ? flops / s / 1e6 : 0.0);
  }
  sysenv_free(sys, __FILE__, __LINE__, L);
  sysenv_free(sys, __FILE__, __LINE__, W);
  sysenv_free(sys, __FILE__, __LINE__, T);
  sysenv_free(sys, __FILE__, __LINE__, d);
}

double densemath_checkwith(sysenv *sys, int32_t i, int32_t j, int32_t k, int32_t b, densemath_mulsetfn set,
                           densemath_muladdfn add) {
  // The arguments i and j are the row and column counts of the product Y.
  const int32_t r = i, n = j;
  if (r <= 0 || n <= 0 || k <= 0 || b <= 0) return 0.0;
  // Tiles along k of A and of every block row of B, rows even-padded.
  int64_t alen = 0, blen = 0;
  for (int32_t t = 0; (int64_t)t * b < k; ++t) alen += (int64_t)r * even(imin(b, k - t * b));
  for (int32_t t = 0; (int64_t)t * b < k; ++t) blen += (int64_t)n * even(imin(b, k - t * b));
  // The add form gets three columns beyond n as guards. Buffers sized for n + 3 also hold the set
  // form's n or n + 1.
  const int32_t ldset = (int32_t)even(n), ldadd = n + 3;
  double *A = SYSENV_CALLOC(sys, double, alen), *B = SYSENV_CALLOC(sys, double, blen);
  double *Ad = SYSENV_CALLOC(sys, double, (int64_t)r * k), *Bd = SYSENV_CALLOC(sys, double, (int64_t)n * k);
  double *Y = SYSENV_CALLOC(sys, double, (int64_t)r * ldadd), *Y0 = SYSENV_CALLOC(sys, double, (int64_t)r * ldadd);
  double err = INFINITY;
  if (A && B && Ad && Bd && Y && Y0) {
    rvector_random((int32_t)((int64_t)r * k), Ad);
    rvector_random((int32_t)((int64_t)n * k), Bd);
    rvector_random((int32_t)((int64_t)r * ldadd), Y0);
    // Dense r x k and n x k into their tiles.
    int64_t at = 0;
    for (int32_t t = 0; (int64_t)t * b < k; ++t) {
      int32_t g = imin(b, k - t * b);
      for (int32_t x = 0; x < r; ++x)
        for (int32_t c = 0; c < g; ++c) A[at + x * even(g) + c] = Ad[(int64_t)x * k + t * b + c];
      at += (int64_t)r * even(g);
    }
    int64_t bt = 0;
    for (int32_t p = 0; (int64_t)p * b < n; ++p) {
      int32_t h = imin(b, n - p * b);
      for (int32_t t = 0; (int64_t)t * b < k; ++t) {
        int32_t g = imin(b, k - t * b);
        for (int32_t x = 0; x < h; ++x)
          for (int32_t c = 0; c < g; ++c) B[bt + x * even(g) + c] = Bd[((int64_t)p * b + x) * k + t * b + c];
        bt += (int64_t)h * even(g);
      }
    }
    // Starting from random values exposes a set driver that adds to old contents.
    memcpy(Y, Y0, sizeof(double) * (size_t)((int64_t)r * ldadd));
    set(Y, B, A, r, n, k, b);
    err = 0.0;
    for (int32_t x = 0; x < r; ++x)
      for (int32_t y = 0; y < n; ++y) {
        double s = 0.0;
        for (int32_t p = 0; p < k; ++p) s += Ad[(int64_t)x * k + p] * Bd[(int64_t)y * k + p];
        double e = std::fabs(Y[(int64_t)x * ldset + y] - s);
        // A NaN fails e > err, so it is tested for separately; once stored it stays, because no
        // later comparison with it is true.
        err = (e > err || std::isnan(e)) ? e : err;
      }
    memcpy(Y, Y0, sizeof(double) * (size_t)((int64_t)r * ldadd));
    add(Y, B, A, r, n, k, b, ldadd);
    for (int32_t x = 0; x < r; ++x)
      for (int32_t y = 0; y < ldadd; ++y) {
        // Columns from n on are expected unchanged, so a write past the result's width counts as
        // an error.
        double s = Y0[(int64_t)x * ldadd + y];
        if (y < n)
          for (int32_t p = 0; p < k; ++p) s += Ad[(int64_t)x * k + p] * Bd[(int64_t)y * k + p];
        double e = std::fabs(Y[(int64_t)x * ldadd + y] - s);
        err = (e > err || std::isnan(e)) ? e : err;
      }
  }
  sysenv_free(sys, __FILE__, __LINE__, A);
  sysenv_free(sys, __FILE__, __LINE__, B);
  sysenv_free(sys, __FILE__, __LINE__, Ad);
  sysenv_free(sys, __FILE__, __LINE__, Bd);
  sysenv_free(sys, __FILE__, __LINE__, Y);
  sysenv_free(sys, __FILE__, __LINE__, Y0);
  return err;
}

double densemath_checkone(sysenv *sys, int32_t i, int32_t j, int32_t k, int32_t b) {
  return densemath_checkwith(sys, i, j, k, b, densemath_blockmulset, densemath_blockmuladd);
}

namespace {
// The running maximum first: max(x, y) is x when x > y, else y.
inline double maxreal(double x, double y) { return x > y ? x : y; }
}  // namespace

void densemath_checkall(sysenv *sys) {
  double e = 0.0;
  for (int32_t i = 1; i <= 56; ++i)
    for (int32_t j = 1; j <= 56; ++j)
      for (int32_t k = 1; k <= 56; ++k) e = maxreal(e, densemath_checkone(sys, i, j, k, 56));
  // Lengths up to 167 = 56 + 56 + 55 reach three tiles along k, and n = 100 adds a second block
  // row of 44.
  for (int32_t k = 1; k <= 167; ++k) {
    e = maxreal(e, densemath_checkone(sys, 56, 56, k, 56));
    e = maxreal(e, densemath_checkone(sys, 56, 100, k, 56));
  }
  static const int32_t shapes[][2] = {{1, 56}, {25, 25}, {1, 1}, {12, 12}, {12, 100}};
  for (int32_t k = 1; k <= 167; ++k)
    for (const auto &s : shapes) e = maxreal(e, densemath_checkone(sys, s[0], s[1], k, 56));
  sysenv_printf(sys, "max err = %e\n", e);
}

void densemath_checksmall(sysenv *sys) {
  // Small row and column counts over inner lengths 1 .. 299.
  double e = 0.0;
  // The counts cycle with periods 7 and 11, so all 77 pairs occur within the first 77 lengths.
  for (int32_t k = 1; k <= 299; ++k) e = maxreal(e, densemath_checkone(sys, 1 + (k - 1) % 7, 1 + (k - 1) % 11, k, 56));
  sysenv_printf(sys, "max err = %e\n", e);
}
