// Dense block LDL^T factorization.
//
// Blocked path. The m columns are cut into nb full block columns of 56 and a
// final block column of f columns (1 <= f <= 57; the last column of a square
// matrix has nothing below its diagonal, so it joins the final block). While
// the factorization runs, a block column of width c starting at column j is
// held row-wise in the place its columns had: first the strict lower triangle
// of its diagonal block row by row, then the rows j+c .. n-1 with c values
// each. When a is not 16-byte aligned the full block columns are written one
// double further on (the first double of the final block column's place is
// free by then), so that every block column and every row of 56 values starts
// on a 16-byte boundary. The final block column is worked in the record's
// final-block buffer. For block k:
//   1. its diagonal block is factored column by column (values divided by the
//      pivot, every pivot offered to the pivot function);
//   2. the inverse pivots go to the inverse-pivot buffer;
//   3. the rows below are solved against the block in row chunks, in
//      parallel: the panel buffer then holds W = L21*D and the block column L21;
//   4. every later block column is updated by one task, in parallel: its
//      diagonal block through densekern_update56, its rows below through the
//      kernel table's product; the last task updates the final block column.
// Then the final block column is factored and every block column converted
// back to the column-packed layout.
//
// Each value is computed by one job from data no concurrent job writes, so no
// lock is taken and the result does not depend on the order the pool runs the
// jobs in.
#include "math/denseldl.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "cpub/rvector.h"
#include "cpub/sysenv.h"
#include "cpub/threading.h"
#include "math/densekern.h"
#include "math/mathenv.h"

namespace {

constexpr int32_t B = DENSEKERN_TILE;
constexpr int64_t TRI = (int64_t)B * (B - 1) / 2;  // values of a full block's triangle

// Start of column j in the column-packed trapezoid of n rows.
inline int64_t colstart(int32_t n, int32_t j) { return (int64_t)j * (n - 1) - (int64_t)j * (j - 1) / 2; }
// Start of row t of a row-packed strict triangle.
inline int64_t trirow(int32_t t) { return (int64_t)t * (t - 1) / 2; }

// The c columns of a trapezoid of `rows` rows (local numbering from the block's
// first column) from column-packed src into the block layout at dst.
void toblock(const double *src, double *dst, int32_t rows, int32_t c) {
  const int64_t tri = (int64_t)c * (c - 1) / 2;
  for (int32_t u = 0; u < c; ++u) {
    const double *col = src + colstart(rows, u);
    for (int32_t t = u + 1; t < c; ++t) dst[trirow(t) + u] = *col++;
    double *p = dst + tri + u;
    for (int32_t t = c; t < rows; ++t, p += c) *p = *col++;
  }
}

// The inverse of toblock.
void topacked(const double *src, double *dst, int32_t rows, int32_t c) {
  const int64_t tri = (int64_t)c * (c - 1) / 2;
  for (int32_t u = 0; u < c; ++u) {
    double *col = dst + colstart(rows, u);
    for (int32_t t = u + 1; t < c; ++t) *col++ = src[trirow(t) + u];
    const double *p = src + tri + u;
    for (int32_t t = c; t < rows; ++t, p += c) *col++ = *p;
  }
}

// Column-by-column factorization of a diagonal block of width c held as its
// row-packed triangle T, with its diagonal d; col0 is the pivot function's
// index of its first column. Returns 0 when the pivot function stops.
int32_t factorblock(double *T, double *d, int32_t c, denseldl_pivotfunc pivot, void *data, int32_t col0) {
  for (int32_t x = 0; x < c; ++x) {
    if (pivot && !pivot(&d[x], col0 + x, data)) return 0;
    if (x == c - 1) break;
    const double p = d[x];
    for (int32_t t = x + 1; t < c; ++t) T[trirow(t) + x] /= p;
    for (int32_t t = x + 1; t < c; ++t) {
      double *row = T + trirow(t);
      const double l = row[x], s = l * p;
      d[t] -= p * l * l;
      for (int32_t u = x + 1; u < t; ++u) row[u] -= s * T[trirow(u) + x];
    }
  }
  return 1;
}

// Rows [r0, r1) of the panel solved against the triangle and scaled.
struct PanelRec {
  const double *tri;  // L11 row-packed
  int32_t width;
  double *panel;      // W rows
  const double *z;    // inverse pivots
  int32_t rows;       // R
  double *below;      // the block column's rows below its diagonal block
  int32_t h;          // rows per chunk
  int32_t chunks;
};

void panelchunk(const PanelRec *r, int32_t i) {
  const int32_t w = r->width;
  int32_t r0 = i * r->h, r1 = i == r->chunks - 1 ? r->rows : r0 + r->h;
  if (r1 <= r0) return;
  double *W = r->panel + (int64_t)r0 * w, *A = r->below + (int64_t)r0 * w;
  memcpy(W, A, sizeof(double) * (size_t)((int64_t)(r1 - r0) * w));
  densekern_trsolve(r->tri, W, w, r1 - r0);
  for (int64_t x = 0; x < (int64_t)(r1 - r0) * w; x += w)
    for (int32_t c = 0; c < w; ++c) A[x + c] = W[x + c] * r->z[c];
}

void paneljob(int32_t, int32_t first, int32_t end, void *data) {
  for (int32_t i = first; i < end; ++i) panelchunk(static_cast<const PanelRec *>(data), i);
}

// The trailing update after block k (first column j).
struct UpdateRec {
  sysenv *sys;
  const mathenv *T;
  const double *L;  // panel rows of L (the rows below block k's diagonal block)
  const double *W;  // the same rows of W = L*D
  double *d;
  double *abase;    // a, shifted when it is not 16-byte aligned
  double *final;    // the final block column
  int32_t f, pf;    // its width and first column
  int32_t n, m, nb, k;
};

void updatetask(const UpdateRec *r, int32_t t) {
  const mathenv *T = r->T;
  const int32_t j = r->k * B, n = r->n;
  int32_t st;
  T->statusinit(T, 0, &st);
  if (t < r->nb - r->k - 1) {
    const int32_t jK = (r->k + 1 + t) * B;
    const int64_t p = (int64_t)(jK - j - B) * B;
    double *blk = r->abase + colstart(n, jK);
    densekern_update56(blk, r->L + p, r->W + p, r->d + jK);
    const int32_t N = n - jK - B;
    if (N > 0) {
      T->dgemm(T, MATHENV_COLMAJOR, MATHENV_TRANS, MATHENV_NOTRANS, B, N, B, -1.0, r->W + p, B,
               r->L + (int64_t)(jK - j) * B, B, 1.0, blk + TRI, B, &st);
      sysenv_assert(r->sys, __FILE__, __LINE__, T->statusget(T, &st) == 0);
    }
    return;
  }
  const int32_t f = r->f, pf = r->pf;
  const int64_t p = (int64_t)(pf - j - B) * B;
  const double *L = r->L + p, *W = r->W + p;
  for (int32_t x = 0; x < f; ++x) {
    const double *lx = L + (int64_t)x * B;
    r->d[pf + x] -= densekern_dot(lx, W + (int64_t)x * B, B);
    double *row = r->final + trirow(x);
    for (int32_t y = 0; y < x; ++y) row[y] -= densekern_dot(lx, W + (int64_t)y * B, B);
  }
  if (r->m < n) {
    T->dgemm(T, MATHENV_COLMAJOR, MATHENV_TRANS, MATHENV_NOTRANS, f, n - r->m, B, -1.0, W, B,
             r->L + (int64_t)(r->m - j - B) * B, B, 1.0, r->final + (int64_t)f * (f - 1) / 2, f, &st);
    sysenv_assert(r->sys, __FILE__, __LINE__, T->statusget(T, &st) == 0);
  }
}

void updatejob(int32_t, int32_t first, int32_t end, void *data) {
  for (int32_t i = first; i < end; ++i) updatetask(static_cast<const UpdateRec *>(data), i);
}

// Column by column on the column-packed layout (right-looking).
int32_t plainfactor(int32_t n, int32_t m, double *d, double *a, denseldl_pivotfunc pivot, void *data,
                    int32_t offset) {
  for (int32_t j = 0; j < m; ++j) {
    if (pivot && !pivot(&d[j], offset + j, data)) return 0;
    double *cj = a + colstart(n, j);
    const double s = 1.0 / d[j];
    for (int32_t i = 0; i < n - 1 - j; ++i) cj[i] *= s;
    for (int32_t k = j + 1; k < m; ++k) {
      const double l = cj[k - j - 1], t = d[j] * l;
      d[k] -= l * t;
      double *ck = a + colstart(n, k);
      const double *src = cj + (k - j);
      for (int32_t i = 0; i < n - 1 - k; ++i) ck[i] -= src[i] * t;
    }
  }
  return 1;
}

// Runs count jobs on the pool (dynamic schedule, chunks of one) or in order on
// the calling thread.
void runjobs(threading *pool, int32_t nthreads, threading_jobfn fn, void *rec, int32_t count) {
  if (nthreads >= 2 && count >= 2) {
    threading_setschedule(pool, THREADING_DYNAMIC, 1);
    threading_run(pool, fn, rec, 0, count);
  } else {
    fn(0, 0, count, rec);
  }
}

}  // namespace

int32_t denseldl_create(sysenv *sys, const mathenv *T, denseldl **work, int32_t capacity) {
  *work = nullptr;
  denseldl *r = SYSENV_CALLOC(sys, denseldl, 1);
  if (!r) return 1;
  const int64_t w = capacity > 0 ? capacity : 0;
  r->sys = sys;
  r->T = T;
  r->blocksize = B;
  r->capacity = (int32_t)w;
  *work = r;
  void *raw = nullptr, *base = nullptr;
  sysenv_allocaligned(sys, __FILE__, __LINE__, (uint64_t)(113 * w + 57), sizeof(double), 2, &raw, &base);
  if (!raw) return 1;
  r->block = raw;
  r->base = static_cast<double *>(base);
  r->panel = r->base;
  r->panellen = B * w;
  r->final = r->panel + r->panellen;
  r->finallen = (B + 1) * w;
  r->invpiv = r->final + r->finallen;
  r->invpivlen = B + 1;
  return 0;
}

void denseldl_destroy(denseldl **work) {
  denseldl *r = *work;
  if (!r) return;
  sysenv *sys = r->sys;
  sysenv_free(sys, __FILE__, __LINE__, r->block);
  sysenv_free(sys, __FILE__, __LINE__, r);
  *work = nullptr;
}

int32_t denseldl_factor(denseldl *work, threading *pool, int32_t n, int32_t m, double *d, double *a, int32_t nthreads,
                        denseldl_pivotfunc pivot, void *pivotdata, int32_t, int32_t offset) {
  if (m <= 0) return 1;
  if (m <= 2 || (n <= B && m <= B)) return plainfactor(n, m, d, a, pivot, pivotdata, offset);
  sysenv *sys = work->sys;
  sysenv_assert(sys, __FILE__, __LINE__, work->blocksize % 4 == 0);

  const int32_t q = m == n ? m - 1 : m;
  int32_t nb = q / B, r = q % B;
  if (r == 0) {
    nb--;
    r = B;
  }
  const int32_t pf = nb * B, f = m - pf;
  double *abase = a + ((reinterpret_cast<uintptr_t>(a) % 16) ? 1 : 0);
  double *panel = work->panel, *fin = work->final, *z = work->invpiv;

  // To the block layout: the final block column first, then the full ones
  // from the last, so that a shifted block column only overwrites a place
  // already converted.
  toblock(a + colstart(n, pf), fin, n - pf, f);
  for (int32_t k = nb - 1; k >= 0; --k) {
    const int32_t j = k * B;
    const int64_t len = colstart(n, j + B) - colstart(n, j);
    memcpy(panel, a + colstart(n, j), sizeof(double) * (size_t)len);
    toblock(panel, abase + colstart(n, j), n - j, B);
  }

  for (int32_t k = 0; k < nb; ++k) {
    const int32_t j = k * B;
    double *blk = abase + colstart(n, j), *below = blk + TRI;
    if (!factorblock(blk, d + j, B, pivot, pivotdata, offset + j)) return 0;
    for (int32_t c = 0; c < B; ++c) z[c] = 1.0 / d[j + c];

    PanelRec pr;
    pr.tri = blk;
    pr.width = B;
    pr.panel = panel;
    pr.z = z;
    pr.rows = n - j - B;
    pr.below = below;
    pr.h = pr.rows / (3 * nthreads);
    if (pr.h < 40) pr.h = 40;
    pr.chunks = pr.rows / pr.h + 1;
    runjobs(pool, nthreads, paneljob, &pr, pr.chunks);

    UpdateRec ur;
    ur.sys = sys;
    ur.T = work->T;
    ur.L = below;
    ur.W = panel;
    ur.d = d;
    ur.abase = abase;
    ur.final = fin;
    ur.f = f;
    ur.pf = pf;
    ur.n = n;
    ur.m = m;
    ur.nb = nb;
    ur.k = k;
    runjobs(pool, nthreads, updatejob, &ur, nb - k);
  }

  // The final block column on the calling thread.
  if (!factorblock(fin, d + pf, f, pivot, pivotdata, offset + pf)) return 0;
  for (int32_t c = 0; c < f; ++c) z[c] = 1.0 / d[pf + c];
  if (m < n) {
    double *rows = fin + (int64_t)f * (f - 1) / 2;
    densekern_trsolve(fin, rows, f, n - m);
    for (int64_t x = 0; x < (int64_t)(n - m) * f; x += f)
      for (int32_t c = 0; c < f; ++c) rows[x + c] *= z[c];
  }

  // Back to the column-packed layout, from the first block column on.
  for (int32_t k = 0; k < nb; ++k) {
    const int32_t j = k * B;
    const int64_t len = colstart(n, j + B) - colstart(n, j);
    memcpy(panel, abase + colstart(n, j), sizeof(double) * (size_t)len);
    topacked(panel, a + colstart(n, j), n - j, B);
  }
  topacked(fin, a + colstart(n, pf), n - pf, f);
  return 1;
}

// ---------------------------------------------------------------------------
// Developer timing.
// ---------------------------------------------------------------------------

namespace {
struct TestPivotRec {
  double *e;  // reference values
};
inline double maxreal(double x, double y) { return x > y ? x : y; }
}  // namespace

int32_t denseldl_testpivot(double *pivot, int32_t j, void *data) {
  const double p = *pivot, r = static_cast<TestPivotRec *>(data)->e[j], c = p + r;
  if (1e-12 * r >= (c < 0 ? -c : c)) {
    *pivot = maxreal(1e-10, 1e-6 * r);
    return 1;
  }
  if (c <= -1e-4) {
    *pivot = 1e30;
    return 0;
  }
  if (c <= 1e-10 || -p >= 0.999999999999 * r) {
    *pivot = maxreal(1e-10, 1e-6 * r);
    return 1;
  }
  *pivot = c;
  return 1;
}

void denseldl_time(threading *pool, sysenv *sys, const mathenv *T, int32_t threads, int32_t n, int32_t m) {
  const int64_t s = (int64_t)n * (n - 1) / 2 - (int64_t)(n - m) * (n - m - 1) / 2;
  double *d = SYSENV_CALLOC(sys, double, m), *e = SYSENV_CALLOC(sys, double, m), *a = SYSENV_CALLOC(sys, double, s);
  double *dsave = SYSENV_CALLOC(sys, double, m), *esave = SYSENV_CALLOC(sys, double, m);
  double *asave = SYSENV_CALLOC(sys, double, s), *v = SYSENV_CALLOC(sys, double, n);
  denseldl *work = nullptr;
  if (d && e && a && dsave && esave && asave && v) {
    printf("n=%d,m=%d,threads=%d\n", n, m, threads);
    double t0, dt;
    sysenv_walltime(sys, &t0);
    rvector_copy((int32_t)s, asave, a);
    sysenv_timediff(sys, &dt, nullptr, &t0);
    printf("Time Usage for one copy= %e\n\n", sysenv_timetodouble(&dt));
    memset(d, 0, sizeof(double) * (size_t)m);
    memset(a, 0, sizeof(double) * (size_t)s);
    for (int32_t i = 0; i < n; ++i) v[i] = (double)rand() / 2147483647.0 + 0.5;
    for (int32_t j = 0; j < m; ++j) {
      for (int32_t i = j + 1; i < n; ++i) a[colstart(n, j) + (i - j - 1)] += v[i] * v[j];
      d[j] += v[j] * v[j];
    }
    SYSENV_FREE(sys, v);
    memcpy(e, d, sizeof(double) * (size_t)m);
    memcpy(dsave, d, sizeof(double) * (size_t)m);
    memcpy(esave, e, sizeof(double) * (size_t)m);
    memcpy(asave, a, sizeof(double) * (size_t)s);
    if (denseldl_create(sys, T, &work, n) == 0) {
      const double nn = n, mm = m;
      const double F = 0.5 * nn * (nn + 1) + 2 * (0.5 * nn * mm * (mm + 1) - mm * (mm + 1) * (2 * mm + 1) / 6) -
                       0.5 * (nn - mm) * (nn - mm + 1);
      TestPivotRec rec{e};
      double flops = 0.0;
      sysenv_walltime(sys, &t0);
      do {
        memcpy(d, dsave, sizeof(double) * (size_t)m);
        memcpy(e, esave, sizeof(double) * (size_t)m);
        memcpy(a, asave, sizeof(double) * (size_t)s);
        denseldl_factor(work, pool, n, m, d, a, threads, denseldl_testpivot, &rec, 0, 0);
        flops += F;
      } while (flops < 1e10 && F > 0.0);
      sysenv_timediff(sys, &dt, nullptr, &t0);
      double sec = sysenv_timetodouble(&dt);
      printf("!Time Usage = %e, flop count = %e, MFLOPS = %e\n", sec, flops, sec > 0 ? flops / sec / 1e6 : 0.0);
    }
  }
  denseldl_destroy(&work);
  for (double *p : {d, e, a, dsave, esave, asave, v}) sysenv_free(sys, __FILE__, __LINE__, p);
}

void denseldl_timeall(threading *pool, sysenv *sys, const mathenv *T, int32_t threads) {
  for (int32_t n = 1; n <= 49; ++n)
    for (int32_t m = 1; m <= n; ++m) denseldl_time(pool, sys, T, threads, n, m);
}
