// The sparse matrix of compressed vectors: life cycle, storage and growth,
// copies, kernels on single vectors, products and text output.
#include "cpub/spmat.h"

#include <cmath>
#include <cstring>

#include "cpub/ivector.h"
#include "cpub/rvecsparse.h"
#include "cpub/rvector.h"
#include "cpub/sysenv.h"
#include "cpub/sysfile.h"
#include "math/mathenv.h"
#include "math/matrixio.h"
#include "misc/sort.h"

namespace {

inline int32_t veclen(const spmat *a, int32_t i) { return (int32_t)(a->end[i] - a->beg[i]); }

// Copies n elements from position src to position dst in ascending order
// (safe when dst <= src or the runs do not overlap).
void copydown(spmat *a, int64_t dst, int64_t src, int64_t n) {
  if (dst == src) return;
  for (int64_t k = 0; k < n; k++) {
    a->sub[dst + k] = a->sub[src + k];
    a->val[dst + k] = a->val[src + k];
  }
}

// The same in descending order (safe when dst >= src).
void copyup(spmat *a, int64_t dst, int64_t src, int64_t n) {
  if (dst == src) return;
  for (int64_t k = n - 1; k >= 0; k--) {
    a->sub[dst + k] = a->sub[src + k];
    a->val[dst + k] = a->val[src + k];
  }
}

void freeelements(spmat *a) {
  if (a->ownsnz) {
    SYSENV_FREE(a->sys, a->sub);
    a->math->freedbl(a->math, __FILE__, __LINE__, &a->val);
  }
  a->sub = nullptr;
  a->val = nullptr;
  a->ownsnz = 0;
  a->nzalloc = 0;
  a->maxsze = 0;
  a->ffree = 0;
}

}  // namespace

spmat *spmat_alloc(sysenv *sys, mathenv *math, int32_t maxnvec, int32_t maxvlen) {
  SYSENV_ASSERT(sys, math != nullptr);
  spmat *a = SYSENV_CALLOC(sys, spmat, 1);
  if (!a) return nullptr;
  a->sys = sys;
  a->math = math;
  a->maxnvec = maxnvec;
  a->maxvlen = maxvlen;
  if (maxnvec > 0) {
    a->beg = SYSENV_ALLOC(sys, int64_t, maxnvec);
    a->end = SYSENV_ALLOC(sys, int64_t, maxnvec);
    if (!a->beg || !a->end) spmat_free(&a);
  }
  return a;
}

int32_t spmat_allocnz(spmat *a, int64_t n) {
  freeelements(a);
  a->base = 0;
  a->ownsnz = 1;
  if (n > 0) {
    a->sub = SYSENV_ALLOC(a->sys, int32_t, n);
    a->val = a->math->allocdbl(a->math, __FILE__, __LINE__, n);
    if (!a->sub || !a->val) {
      freeelements(a);
      spmat_clearvecs(a);
      return 0;
    }
  }
  a->nzalloc = n > 0 ? n : 0;
  a->maxsze = a->nzalloc;
  spmat_clearvecs(a);
  return 1;
}

void spmat_free(spmat **pa) {
  spmat *a = *pa;
  if (!a) return;
  if (!a->borrowed) {
    SYSENV_FREE(a->sys, a->beg);
    SYSENV_FREE(a->sys, a->end);
  }
  freeelements(a);
  sysenv *sys = a->sys;
  SYSENV_FREE(sys, a);
  *pa = nullptr;
}

spmat *spmat_wrap(sysenv *sys, mathenv *math, int32_t maxnvec, int32_t maxvlen, int32_t nvec, int32_t vlen,
                  int64_t base, int64_t capacity, int64_t *beg, int64_t *end, int32_t *sub, double *val) {
  SYSENV_ASSERT(sys, capacity >= base);
  spmat *a = SYSENV_CALLOC(sys, spmat, 1);
  if (!a) return nullptr;
  a->sys = sys;
  a->math = math;
  a->maxnvec = maxnvec;
  a->maxvlen = maxvlen;
  a->borrowed = 1;
  a->beg = beg;
  a->end = end;
  spmat_attach(a, nvec, vlen, 0, base, capacity, nullptr, nullptr, sub, val);
  return a;
}

void spmat_attach(spmat *a, int32_t nvec, int32_t vlen, int64_t indexbase, int64_t base, int64_t capacity,
                  const int64_t *srcbeg, const int64_t *srcend, int32_t *sub, double *val) {
  if (nvec > a->maxnvec || vlen > a->maxvlen) sysenv_fatalerror(a->sys, __FILE__, __LINE__, "nvec=%d", nvec);
  freeelements(a);
  a->nvec = nvec;
  a->vlen = vlen;
  a->base = base;
  a->nzalloc = capacity;
  a->maxsze = capacity;
  a->sub = sub;
  a->val = val;
  if (srcbeg) {
    SYSENV_ASSERT(a->sys, srcend != nullptr);
    for (int32_t i = 0; i < nvec; i++) {
      a->beg[i] = srcbeg[i] - indexbase;
      a->end[i] = srcend[i] - indexbase;
    }
  }
  a->ffree = nvec > 0 ? ivector_maxlong(nvec, a->end) : 0;
}

spmat *spmat_clone(const spmat *a, int64_t capacity) {
  spmat *c = spmat_alloc(a->sys, a->math, a->maxnvec, a->maxvlen);
  if (!c) return nullptr;
  c->nvec = a->nvec;  // allocnz empties these vectors
  c->vlen = a->vlen;
  if (!spmat_allocnz(c, capacity)) {
    spmat_free(&c);
    return nullptr;
  }
  // The vectors follow one another in order, an empty one at 0 as cleared;
  // the elements of vectors that lie one after the other in a are copied
  // in one piece.
  int64_t q = 0;
  for (int32_t i = 0; i < a->nvec; i++) {
    const int64_t n = a->end[i] - a->beg[i];
    if (n <= 0) continue;
    c->beg[i] = q;
    c->end[i] = q + n;
    q += n;
  }
  SYSENV_ASSERT(a->sys, q <= c->maxsze);
  c->ffree = q;
  for (int32_t i = 0; i < a->nvec;) {
    if (a->end[i] <= a->beg[i]) {
      i++;
      continue;
    }
    const int64_t from = a->beg[i], to = c->beg[i];
    int64_t end = a->end[i];
    for (i++; i < a->nvec; i++) {
      if (a->end[i] <= a->beg[i]) continue;
      if (a->beg[i] != end) break;
      end = a->end[i];
    }
    memcpy(c->sub + to, a->sub + from, sizeof(*c->sub) * (size_t)(end - from));
    memcpy(c->val + to, a->val + from, sizeof(*c->val) * (size_t)(end - from));
  }
  return c;
}

spmat *spmat_dup(const spmat *a, int64_t extra) { return spmat_clone(a, spmat_getnumnz(a) + extra); }

spmat *spmat_extract(const spmat *a, int32_t newnvec, int32_t newvlen, const int32_t *vecmap, const int32_t *submap,
                     int64_t extra) {
  // Kept elements first, so the copy gets exactly that much room plus extra.
  int64_t kept = 0;
  for (int32_t j = 0; j < a->nvec; j++) {
    if (vecmap[j] >= newnvec) continue;
    for (int64_t p = a->beg[j]; p < a->end[j]; p++)
      if (submap[a->sub[p]] < newvlen) kept++;
  }
  spmat *c = spmat_alloc(a->sys, a->math, newnvec, newvlen);
  if (!c) return nullptr;
  if (!spmat_allocnz(c, kept + extra)) {
    spmat_free(&c);
    return nullptr;
  }
  c->nvec = newnvec;
  c->vlen = newvlen;
  // Begin offsets stay 64-bit: a copy may hold more than 2^31 - 1 elements.
  int64_t q = 0;
  int32_t k = 0;
  for (int32_t j = 0; j < a->nvec; j++) {
    if (vecmap[j] >= newnvec) continue;
    SYSENV_ASSERT(a->sys, k < newnvec);
    c->beg[k] = q;
    for (int64_t p = a->beg[j]; p < a->end[j]; p++) {
      int32_t s = submap[a->sub[p]];
      if (s < newvlen) {
        c->sub[q] = s;
        c->val[q] = a->val[p];
        q++;
      }
    }
    c->end[k] = q;
    k++;
  }
  c->ffree = q;
  return c;
}

void spmat_loadcolumns(spmat *a, const int64_t *cumends, const int32_t *sub, const double *val) {
  if (a->nvec <= 0) {
    a->ffree = 0;
    return;
  }
  a->beg[0] = 0;
  for (int32_t i = 0; i < a->nvec; i++) {
    if (i > 0) a->beg[i] = cumends[i - 1];
    a->end[i] = cumends[i];
  }
  a->ffree = cumends[a->nvec - 1];
  ivector_copyint(a->ffree, sub, a->sub);
  a->math->dcopy64(a->ffree, val, 1, a->val, 1);
}

void spmat_clearvecs(spmat *a) {
  a->ffree = 0;
  for (int32_t i = 0; i < a->nvec; i++) a->beg[i] = a->end[i] = 0;
}

void spmat_setnvec(spmat *a, int32_t n) {
  if (n > a->maxnvec) sysenv_fatalerror(a->sys, __FILE__, __LINE__, "nvec=%d  maxnvec=%d", n, a->maxnvec);
  for (int32_t i = a->nvec; i < n; i++) a->beg[i] = a->end[i] = 0;
  a->nvec = n;
}

void spmat_setvlen(spmat *a, int32_t n) {
  if (n > a->maxvlen) sysenv_fatalerror(a->sys, __FILE__, __LINE__, "%s", "");
  a->vlen = n;
}

int32_t spmat_setcapacity(spmat *a, int64_t n) {
  if (n < a->ffree || n > a->nzalloc) return 0;
  a->maxsze = n;
  return 1;
}

int32_t spmat_getnvec(const spmat *a) { return a->nvec; }
int32_t spmat_getvlen(const spmat *a) { return a->vlen; }
int32_t spmat_getmaxnvec(const spmat *a) { return a->maxnvec; }
int32_t spmat_getmaxvlen(const spmat *a) { return a->maxvlen; }
int64_t spmat_getbase(const spmat *a) { return a->base; }
int64_t spmat_getalloc(const spmat *a) { return a->nzalloc; }
int64_t spmat_getcapacity(const spmat *a) { return a->maxsze; }
int64_t spmat_getfree(const spmat *a) { return a->maxsze - a->ffree; }

int64_t spmat_getfreearea(spmat *a, int64_t *count, int32_t **sub, double **val) {
  *count = a->maxsze - a->ffree;
  *sub = a->sub + a->ffree;
  *val = a->val + a->ffree;
  return *count;
}

int64_t spmat_getnumnz(const spmat *a) {
  int64_t nz = 0;
  for (int32_t i = 0; i < a->nvec; i++) nz += a->end[i] - a->beg[i];
  return nz;
}

void spmat_getveclen(const spmat *a, int32_t i, int32_t *len) { *len = veclen(a, i); }

int32_t spmat_reservevec(spmat *a, int32_t i, int64_t n) {
  int64_t b = a->beg[i], e = a->end[i];
  if (b + n <= e) {
    a->end[i] = b + n;
    return 1;
  }
  // No slack per vector: a longer vector always moves behind the used space.
  if (a->ffree + n > a->maxsze) return 0;
  int64_t dst = a->ffree;
  copydown(a, dst, b, e - b);
  a->beg[i] = dst;
  a->end[i] = dst + n;
  a->ffree = dst + n;
  return 1;
}

int32_t spmat_truncvec(spmat *a, int32_t i, int64_t n) {
  if (a->beg[i] + n > a->end[i]) return 0;
  a->end[i] = a->beg[i] + n;
  return 1;
}

void spmat_swapvecs(spmat *a, int32_t i, int32_t j) {
  ivector_swapi64(i, j, a->beg);
  ivector_swapi64(i, j, a->end);
}

void spmat_compact(spmat *a, int32_t *iwork, int64_t *lwork) {
  int32_t n = a->nvec;
  int64_t *keys = lwork;
  for (int32_t i = 0; i < n; i++) {
    keys[i] = a->beg[i];
    iwork[i] = i;
  }
  if (n >= 2) sort_int64key(a->sys, n, keys, iwork, lwork + n);
  // Visiting the vectors by position, every copy goes downwards over space
  // already vacated.
  int64_t p = 0;
  for (int32_t k = 0; k < n; k++) {
    int32_t i = iwork[k];
    int64_t len = a->end[i] - a->beg[i];
    if (len > 0) copydown(a, p, a->beg[i], len);
    a->beg[i] = p;
    a->end[i] = p + len;
    p += len;
  }
  a->ffree = p;
}

void spmat_compactrewrite(spmat *a, void *handle, spmat_rewritefn fn, int32_t *iwork, int64_t *lwork) {
  int32_t n = a->nvec;
  for (int32_t i = 1; i < n; i++) SYSENV_ASSERT(a->sys, a->end[i - 1] <= a->end[i]);
  // Park the vectors against the top of the capacity, last vector first, so
  // that each can then be rewritten with room behind it.
  int64_t top = a->maxsze;
  for (int32_t i = n - 1; i >= 0; i--) {
    int64_t len = a->end[i] - a->beg[i];
    copyup(a, top - len, a->beg[i], len);
    a->beg[i] = top - len;
    a->end[i] = top;
    top -= len;
  }
  int64_t p = 0;
  for (int32_t i = 0; i < n; i++) {
    if (p > a->beg[i])
      sysenv_fatalerror(a->sys, __FILE__, __LINE__, "f: %lld pos: %lld", (long long)p, (long long)a->beg[i]);
    int32_t len = veclen(a, i);
    copydown(a, p, a->beg[i], len);
    a->beg[i] = p;
    fn(handle, i, &len, a->sub + p, a->val + p);
    a->end[i] = p + len;
    p = a->end[i];
  }
  a->ffree = p;
}

double spmat_dotvec(const spmat *a, int32_t i, const double *x) {
  int64_t b = a->beg[i];
  return rvector_sparsedot(veclen(a, i), a->val + b, a->sub + b, x);
}

void spmat_axpyvec(const spmat *a, int32_t i, double *y, double alpha) {
  int64_t b = a->beg[i];
  rvector_scatteraxpy(veclen(a, i), a->val + b, a->sub + b, y, alpha);
}

void spmat_scalevec(spmat *a, int32_t i, double alpha) { rvector_scale(veclen(a, i), a->val + a->beg[i], alpha); }

void spmat_scattervec(const spmat *a, int32_t i, double *y) {
  int64_t b = a->beg[i];
  rvector_scatter(veclen(a, i), a->val + b, a->sub + b, y);
}

double spmat_vecmaxabs(const spmat *a, int32_t i) { return rvector_maxabs(veclen(a, i), a->val + a->beg[i]); }
double spmat_vecsumabs(const spmat *a, int32_t i) { return rvector_sumabs(veclen(a, i), a->val + a->beg[i]); }
double spmat_vecsumsq(const spmat *a, int32_t i) { return rvector_sumsq(veclen(a, i), a->val + a->beg[i]); }

double spmat_maxabs(const spmat *a) {
  double m = 0.0;
  for (int32_t i = 0; i < a->nvec; i++) {
    double v = spmat_vecmaxabs(a, i);
    if (v > m) m = v;
  }
  return m;
}

void spmat_mulvec(int32_t trans, const spmat *a, const spmat *at, const double *x, double *y, double alpha,
                  double beta) {
  // Without a transpose the product runs over A's vectors; M x prefers the
  // dot-product form over At unless A has more vectors than their length.
  if (trans || !at || a->nvec > a->vlen)
    rvector_spmv(a->sys, trans ? 1 : 0, a->nvec, a->vlen, a->beg, a->end, alpha, beta, a->sub, a->val, x, y);
  else
    rvector_spmv(a->sys, 1, at->nvec, at->vlen, at->beg, at->end, alpha, beta, at->sub, at->val, x, y);
}

void spmat_mulvecs(int32_t trans, int32_t count, const double *alphas, const spmat *a, const spmat *at,
                   const double *const *x, const double *betas, double *const *y) {
  if (!trans && at)
    rvector_spmvmulti(a->sys, 1, count, alphas, at->nvec, at->vlen, at->beg, at->end, at->sub, at->val, x, betas, y);
  else
    rvector_spmvmulti(a->sys, trans ? 1 : 0, count, alphas, a->nvec, a->vlen, a->beg, a->end, a->sub, a->val, x,
                      betas, y);
}

void spmat_countentries(int32_t bysub, const spmat *a, int32_t *counts) {
  if (bysub) {
    ivector_zeroi32(a->vlen, counts);
    for (int32_t i = 0; i < a->nvec; i++) ivector_incati32(veclen(a, i), counts, a->sub + a->beg[i]);
  } else {
    for (int32_t i = 0; i < a->nvec; i++) counts[i] = veclen(a, i);
  }
}

void spmat_copyindices(const spmat *a, int32_t *dst, const int32_t *map) {
  for (int32_t i = 0; i < a->nvec; i++)
    for (int64_t p = a->beg[i]; p < a->end[i]; p++) dst[p] = map ? map[a->sub[p]] : a->sub[p];
}

void spmat_printvec(const char *name, const spmat *a, int32_t i) {
  sysenv_printf(a->sys, "%s[%d] nz: %lld:", name, i, (long long)(a->end[i] - a->beg[i]));
  for (int64_t p = a->beg[i]; p < a->end[i]; p++) sysenv_printf(a->sys, " %e[%d]", a->val[p], a->sub[p]);
  sysenv_printf(a->sys, "\n");
}

void spmat_printvecdot(const char *name, const spmat *a, int32_t i, const double *x) {
  sysenv_printf(a->sys, "%s[%d]'x:\n", name, i);
  for (int64_t p = a->beg[i]; p < a->end[i]; p++)
    sysenv_printf(a->sys, " %e[%d]*%e\n", a->val[p], a->sub[p], x[a->sub[p]]);
}

void spmat_print(const char *name, const spmat *a) {
  if (!a) return;
  sysenv_printf(a->sys, "SPMAT - %s  numvec=%-6d  veclen=%-6d\n", name, a->nvec, a->vlen);
  for (int32_t i = 0; i < a->nvec; i++) {
    sysenv_printf(a->sys, "%d:", i);
    for (int64_t p = a->beg[i]; p < a->end[i]; p++) sysenv_printf(a->sys, " %e[%d]", a->val[p], a->sub[p]);
    sysenv_printf(a->sys, "\n");
  }
  // A debugging print returns to its caller: it must not end the process.
  sysenv_printf(a->sys, "done print\n");
}

int32_t spmat_writetriplets(const spmat *a, const char *filename) {
  sysfile *f = nullptr;
  int32_t status = 0;
  sysfile_open(a->sys, filename, 1, 0, 1, 0, SYSFILE_NONE, 0, &f, &status);
  char line[1024];
  for (int32_t i = 0; i < a->nvec && status == 0; i++)
    for (int64_t p = a->beg[i]; p < a->end[i] && status == 0; p++) {
      sysenv_snprintf(a->sys, line, sizeof line, "%d %d %24.16e\n", i, a->sub[p], a->val[p]);
      status = sysfile_writestring(f, line);
    }
  // The last buffered bytes reach the file only at close, so its status counts too.
  int32_t closed = f ? sysfile_close(&f) : 0;
  return status ? status : closed;
}

int32_t spmat_writematlab(const spmat *a, int32_t rows, sysfile *file, const char *name) {
  int64_t nnz = spmat_getnumnz(a);
  int32_t *I = nullptr, *J = nullptr;
  double *V = nullptr;
  if (nnz > 0) {
    I = SYSENV_ALLOC(a->sys, int32_t, nnz);
    J = SYSENV_ALLOC(a->sys, int32_t, nnz);
    V = SYSENV_ALLOC(a->sys, double, nnz);
    if (!I || !J || !V) {
      SYSENV_FREE(a->sys, I);
      SYSENV_FREE(a->sys, J);
      SYSENV_FREE(a->sys, V);
      return 0;
    }
  }
  int64_t k = 0;
  for (int32_t i = 0; i < a->nvec; i++)
    for (int64_t p = a->beg[i]; p < a->end[i]; p++, k++) {
      I[k] = (rows ? i : a->sub[p]) + 1;
      J[k] = (rows ? a->sub[p] : i) + 1;
      V[k] = a->val[p];
    }
  SYSENV_ASSERT(a->sys, k == nnz);
  if (rows)
    matrixio_writematlab(file, name, nnz, I, J, V, "%.16e", a->nvec, a->vlen);
  else
    matrixio_writematlab(file, name, nnz, I, J, V, "%.16e", a->vlen, a->nvec);
  SYSENV_FREE(a->sys, I);
  SYSENV_FREE(a->sys, J);
  SYSENV_FREE(a->sys, V);
  return 1;
}

void spmat_check(const char *file, int32_t line, const spmat *a) {
  if (a->ffree > a->maxsze)
    sysenv_fatalerror(a->sys, file, line, "a->ffree>a->maxsze %lld %lld", (long long)a->ffree,
                      (long long)a->maxsze);
  for (int32_t i = 0; i < a->nvec; i++) {
    sysenv_assert(a->sys, file, line, a->beg[i] >= 0);
    sysenv_assert(a->sys, file, line, a->end[i] >= 0);
    sysenv_assert(a->sys, file, line, a->end[i] >= a->beg[i]);
    for (int64_t p = a->beg[i]; p < a->end[i]; p++) {
      int32_t s = a->sub[p];
      if (s < 0) sysenv_fatalerror(a->sys, file, line, "%d: i: %d sub: %d", 1, i, s);
      if (s >= a->vlen) sysenv_fatalerror(a->sys, file, line, "%d: i: %d sub: %d vlen: %d", 2, i, s, a->vlen);
    }
  }
}

// ---------------------------------------------------------------------------
// Transposition and restructuring
//
// Every rebuild below is one counting sort: the elements a vector will
// receive are counted in its end offset, the runs are laid out by prefix
// sums, and the elements are appended at the moving end offsets.

namespace {

void zeroends(spmat *t, int32_t nv) { ivector_zeroi64(nv, t->end); }

// Lays out the runs of vectors 0 .. nv - 1, whose counts are in end[], from
// position `from` in index order or in the given storage order; every vector
// starts empty. Returns the end of the laid-out space.
int64_t layoutruns(spmat *t, int32_t nv, int64_t from, const int32_t *storage) {
  int64_t p = from;
  for (int32_t k = 0; k < nv; k++) {
    int32_t s = storage ? storage[k] : k;
    int64_t c = t->end[s];
    t->beg[s] = t->end[s] = p;
    p += c;
  }
  return p;
}

// Appends to the runs of t through its arrays held in locals: a fill loop's
// stores into the run ends could otherwise alias the source's vector bounds,
// which every entry would then read anew.
struct appender {
  int64_t *end;
  int32_t *sub;
  double *val;
  explicit appender(spmat *t) : end(t->end), sub(t->sub), val(t->val) {}
  void operator()(int32_t r, int32_t s, double v) const {
    const int64_t q = end[r]++;
    sub[q] = s;
    val[q] = v;
  }
};

inline void append(spmat *t, int32_t r, int32_t s, double v) { appender{t}(r, s, v); }

inline bool ispair(const spmat *a, const spmat *at) { return a->nvec == at->vlen && a->vlen == at->nvec; }

[[noreturn]] void fatalempty(sysenv *sys, int32_t line) { sysenv_fatalerror(sys, __FILE__, line, "%s", ""); }

// Elements of old vector j that a reduction to (newnvec, newvlen) removes.
int64_t removedcount(const spmat *a, int32_t j, int32_t newnvec, int32_t newvlen, const int32_t *vecmap,
                     const int32_t *submap) {
  if (vecmap[j] >= newnvec) return a->end[j] - a->beg[j];
  int64_t c = 0;
  for (int64_t p = a->beg[j]; p < a->end[j]; p++) c += submap[a->sub[p]] >= newvlen;
  return c;
}

int32_t transposeinto(const spmat *a, const int32_t *order, int32_t renumber, int32_t reuse, const int32_t *storage,
                      spmat **pat) {
  int32_t n = a->nvec, m = a->vlen;
  if (a->maxnvec < n || a->maxvlen < m) fatalempty(a->sys, __LINE__);
  spmat *t = *pat;
  if (!t) {
    t = spmat_alloc(a->sys, a->math, a->maxvlen, a->maxnvec);
    if (!t) return 0;
    if (!spmat_allocnz(t, a->maxsze)) {
      spmat_free(&t);
      return 0;
    }
    reuse = 0;
  }
  if (reuse) {
    if (t->nvec != m) sysenv_fatalerror(a->sys, __FILE__, __LINE__, "spmat_getnvec(a)!=spmat_getvlen(at)");
    if (t->vlen != n) sysenv_fatalerror(a->sys, __FILE__, __LINE__, "spmat_getvlen(a)!=spmat_getnvec(at)");
    // Keep the layout: every vector is refilled from the start of its run.
    t->ffree = m > 0 ? ivector_maxlong(m, t->end) : 0;
    for (int32_t s = 0; s < m; s++) t->end[s] = t->beg[s];
  } else {
    t->nvec = m;
    t->vlen = n;
  }
  SYSENV_ASSERT(a->sys, t->maxnvec >= t->nvec);
  SYSENV_ASSERT(a->sys, t->maxvlen >= t->vlen);
  if (!reuse) {
    zeroends(t, m);
    int64_t *tend = t->end;
    const int32_t *asub = a->sub;
    for (int32_t j = 0; j < n; j++) {
      const int64_t e = a->end[j];
      for (int64_t p = a->beg[j]; p < e; p++) tend[asub[p]]++;
    }
    t->ffree = layoutruns(t, m, t->base, storage);
    SYSENV_ASSERT(a->sys, t->maxsze >= t->ffree);
  }
  const appender put(t);
  const int32_t *asub = a->sub;
  const double *aval = a->val;
  for (int32_t i = 0; i < n; i++) {
    const int32_t j = order ? order[i] : i;
    const int32_t s = renumber ? i : j;
    const int64_t e = a->end[j];
    for (int64_t p = a->beg[j]; p < e; p++) put(asub[p], s, aval[p]);
  }
  *pat = t;
  return 1;
}

}  // namespace

int32_t spmat_transpose(const spmat *a, const int32_t *order, int32_t renumber, int32_t reuse, spmat **pat) {
  return transposeinto(a, order, renumber, reuse, nullptr, pat);
}

int32_t spmat_transposeordered(const spmat *a, const int32_t *order, int32_t renumber, const int32_t *storage,
                               spmat **pat) {
  return transposeinto(a, order, renumber, 0, storage, pat);
}

void spmat_transposekept(const spmat *a, int32_t newnvec, int32_t newvlen, const int32_t *vecmap,
                         const int32_t *submap, spmat *at) {
  spmat_setnvec(at, newvlen);
  spmat_setvlen(at, newnvec);
  zeroends(at, newvlen);
  // The arrays in locals, as in the appender.
  const appender put(at);
  int64_t *tend = at->end;
  const int32_t *asub = a->sub;
  const double *aval = a->val;
  for (int32_t j = 0; j < a->nvec; j++) {
    if (vecmap[j] >= newnvec) continue;
    const int64_t e = a->end[j];
    for (int64_t p = a->beg[j]; p < e; p++) {
      const int32_t s = submap[asub[p]];
      if (s < newvlen) tend[s]++;
    }
  }
  at->ffree = layoutruns(at, newvlen, at->base, nullptr);
  for (int32_t j = 0; j < a->nvec; j++) {
    const int32_t v = vecmap[j];
    if (v >= newnvec) continue;
    const int64_t e = a->end[j];
    for (int64_t p = a->beg[j]; p < e; p++) {
      const int32_t s = submap[asub[p]];
      if (s < newvlen) put(s, v, aval[p]);
    }
  }
}

namespace {

// Walks the subscripts j of A in ascending order and calls visit(k, j) once
// for every vector k of A + B' that holds j. A's vectors must be sorted: they
// sit in lists keyed by their current subscript and move on as j passes it.
// Work: heads (vlen(A)), then next links, positions, marks and the touched
// list (nvec(A) each).
template <class Visit>
void addtranssweep(const spmat *a, const spmat *b, int32_t *work, Visit visit) {
  int32_t n = a->nvec, m = a->vlen;
  int32_t *head = work, *next = head + m, *pos = next + n, *mark = pos + n, *touched = mark + n;
  ivector_filli32(m, -1, head);
  for (int32_t k = 0; k < n; k++) {
    pos[k] = 0;
    mark[k] = 0;
    if (a->end[k] > a->beg[k]) {
      int32_t s = a->sub[a->beg[k]];
      next[k] = head[s];
      head[s] = k;
    }
  }
  for (int32_t j = 0; j < m; j++) {
    int32_t nt = 0;
    for (int64_t p = b->beg[j]; p < b->end[j]; p++) {
      int32_t k = b->sub[p];
      if (!mark[k]) {
        mark[k] = 1;
        touched[nt++] = k;
      }
    }
    int32_t k = head[j];
    head[j] = -1;
    while (k >= 0) {
      int32_t nk = next[k];
      if (!mark[k]) {
        mark[k] = 1;
        touched[nt++] = k;
      }
      int32_t len = (int32_t)(a->end[k] - a->beg[k]);
      const int32_t *sk = a->sub + a->beg[k];
      while (pos[k] < len && sk[pos[k]] == j) pos[k]++;  // repeated subscripts count once
      if (pos[k] < len) {
        int32_t s = sk[pos[k]];
        next[k] = head[s];
        head[s] = k;
      }
      k = nk;
    }
    for (int32_t t = 0; t < nt; t++) {
      mark[touched[t]] = 0;
      visit(touched[t], j);
    }
  }
}

}  // namespace

void spmat_addtranspattern(spmat *a, const spmat *at, spmat *b, spmat **ps) {
  *ps = nullptr;
  // Sort B (and A) by two transpositions, the second in place.
  spmat *tmp = nullptr;
  if (!spmat_transpose(b, nullptr, 0, 0, &tmp)) return;
  spmat_transpose(tmp, nullptr, 0, 1, &b);
  spmat_free(&tmp);
  if (at) {
    if (!spmat_transpose(at, nullptr, 0, 1, &a)) sysenv_fatalerror(a->sys, __FILE__, __LINE__, "2. transpose");
  } else {
    if (!spmat_transpose(a, nullptr, 0, 0, &tmp)) return;
    if (!spmat_transpose(tmp, nullptr, 0, 1, &a)) sysenv_fatalerror(a->sys, __FILE__, __LINE__, "2. transpose");
    spmat_free(&tmp);
  }
  int32_t n = a->nvec, m = a->vlen;
  spmat *s = spmat_alloc(a->sys, a->math, n, m);
  if (!s) return;
  s->nvec = n;
  s->vlen = m;
  // Sweep work plus one count per vector of S.
  int64_t wsize = 5 * (int64_t)n + m;
  int32_t *work = wsize > 0 ? SYSENV_ALLOC(a->sys, int32_t, wsize) : nullptr;
  if (wsize > 0 && !work) {
    spmat_free(&s);
    return;
  }
  int32_t *counts = work + 4 * (int64_t)n + m;
  ivector_zeroi32(n, counts);
  addtranssweep(a, b, work, [&](int32_t k, int32_t) { counts[k]++; });
  int64_t total = ivector_sumi32toi64(n, counts);
  if (!spmat_allocnz(s, total)) {
    SYSENV_FREE(a->sys, work);
    spmat_free(&s);
    return;
  }
  for (int32_t k = 0; k < n; k++) s->end[k] = counts[k];
  s->ffree = layoutruns(s, n, 0, nullptr);
  addtranssweep(a, b, work, [&](int32_t k, int32_t j) { s->sub[s->end[k]++] = j; });
  SYSENV_FREE(a->sys, work);
  *ps = s;
}

void spmat_addtransvalues(const spmat *a, const void *unused, const spmat *b, spmat *s, int64_t iworksize,
                          int32_t *iwork, int64_t dworksize, double *dwork) {
  int32_t n = a->nvec, m = a->vlen;
  sysenv_checkspace(a->sys, __FILE__, __LINE__, (uint64_t)n + 2 * (uint64_t)m, iworksize > 0 ? (uint64_t)iworksize : 0);
  sysenv_checkspace(a->sys, __FILE__, __LINE__, (uint64_t)m, dworksize > 0 ? (uint64_t)dworksize : 0);
  // B's vectors wait in lists keyed by their current subscript (a vector of A).
  int32_t *head = iwork, *next = head + n, *pos = next + m;
  rvector_zero(m, dwork);
  ivector_filli32(n, -1, head);
  for (int32_t j = 0; j < m; j++) {
    pos[j] = 0;
    if (b->end[j] > b->beg[j]) {
      int32_t k = b->sub[b->beg[j]];
      next[j] = head[k];
      head[k] = j;
    }
  }
  for (int32_t i = 0; i < n; i++) {
    int32_t j = head[i];
    head[i] = -1;
    while (j >= 0) {
      int32_t nj = next[j];
      int32_t len = (int32_t)(b->end[j] - b->beg[j]);
      const int32_t *sj = b->sub + b->beg[j];
      const double *vj = b->val + b->beg[j];
      while (pos[j] < len && sj[pos[j]] == i) dwork[j] += vj[pos[j]++];
      if (pos[j] < len) {
        int32_t k = sj[pos[j]];
        next[j] = head[k];
        head[k] = j;
      }
      j = nj;
    }
    spmat_axpyvec(a, i, dwork, 1.0);
    spmat_gatherclearvec(s, i, dwork);
  }
}

void spmat_gatherclearvec(spmat *s, int32_t i, double *work) {
  int64_t b = s->beg[i];
  rvector_gatherzero(veclen(s, i), work, s->val + b, s->sub + b);
}

void spmat_sortvecs(spmat *a, const spmat *at, int64_t markcount, int32_t *marks) {
  SYSENV_ASSERT(a->sys, ispair(a, at));
  SYSENV_ASSERT(a->sys, markcount >= a->nvec);
  bool any = false;
  for (int32_t i = 0; i < a->nvec; i++) {
    marks[i] = 0;
    for (int64_t p = a->beg[i] + 1; p < a->end[i]; p++)
      if (a->sub[p] <= a->sub[p - 1]) {
        marks[i] = 1;
        any = true;
        break;
      }
  }
  if (any) spmat_refillvecs(a, marks, at);
}

void spmat_refillvecs(spmat *a, const int32_t *marks, const spmat *at) {
  SYSENV_ASSERT(a->sys, ispair(a, at));
  for (int32_t i = 0; i < a->nvec; i++)
    if (marks[i]) a->end[i] = a->beg[i];
  for (int32_t j = 0; j < at->nvec; j++)
    for (int64_t p = at->beg[j]; p < at->end[j]; p++) {
      int32_t r = at->sub[p];
      if (marks[r]) append(a, r, j, at->val[p]);
    }
}

int32_t spmat_shrink(spmat *a, spmat *at, int32_t newnvec, int32_t newvlen, const int32_t *vecmap,
                     const int32_t *submap, spmat_shrinkrec **prec) {
  *prec = nullptr;
  if (!ispair(a, at)) fatalempty(a->sys, __LINE__);
  if (newnvec > a->nvec) fatalempty(a->sys, __LINE__);
  if (newvlen > a->vlen) fatalempty(a->sys, __LINE__);
  int32_t n = a->nvec;
  spmat_shrinkrec *rec = SYSENV_CALLOC(a->sys, spmat_shrinkrec, 1);
  if (!rec) return 0;
  if (n > 0) {
    rec->parked = SYSENV_CALLOC(a->sys, int64_t, n);
    if (!rec->parked) {
      SYSENV_FREE(a->sys, rec);
      return 0;
    }
  }
  rec->maxsze = a->maxsze;
  rec->nvec = n;
  rec->vlen = a->vlen;
  // Count the removed elements per old vector and lay out the kept vectors
  // packed from base in their old order (a new index never exceeds the old
  // one, so no offset is overwritten before it is read).
  int64_t total = 0, kept = 0;
  for (int32_t j = 0; j < n; j++) {
    int64_t len = a->end[j] - a->beg[j];
    int64_t r = removedcount(a, j, newnvec, newvlen, vecmap, submap);
    rec->parked[j] = r;
    total += r;
    if (vecmap[j] < newnvec) {
      int32_t k = vecmap[j];
      a->beg[k] = a->end[k] = a->base + kept;
      kept += len - r;
    }
  }
  // The removed elements are parked at the top of the capacity, which
  // shrinks below them.
  int64_t q = rec->maxsze - total;
  for (int32_t j = 0; j < n; j++) {
    int64_t c = rec->parked[j];
    rec->parked[j] = q;
    q += c;
  }
  rec->nremoved = total;
  a->maxsze = rec->maxsze - total;
  for (int32_t s = 0; s < at->nvec; s++)
    for (int64_t p = at->beg[s]; p < at->end[s]; p++) {
      int32_t j = at->sub[p];
      if (vecmap[j] < newnvec && submap[s] < newvlen) {
        append(a, vecmap[j], submap[s], at->val[p]);
      } else {
        int64_t w = rec->parked[j]++;
        a->sub[w] = s;
        a->val[w] = at->val[p];
      }
    }
  a->nvec = newnvec;
  a->vlen = newvlen;
  a->ffree = newnvec > 0 ? a->end[newnvec - 1] : 0;
  spmat_transpose(a, nullptr, 0, 0, &at);
  *prec = rec;
  return 1;
}

int32_t spmat_unshrink(spmat *a, spmat *at, const int32_t *vecinv, const int32_t *subinv, spmat_shrinkrec **prec) {
  spmat_shrinkrec *rec = *prec;
  if (!rec) return 1;
  if (!ispair(a, at)) fatalempty(a->sys, __LINE__);
  if (rec->vlen > at->maxnvec) fatalempty(a->sys, __LINE__);
  // At becomes the transpose of the old matrix: the current elements under
  // their old numbers, then the parked ones (old vector j's run ends at
  // parked[j] and starts where j - 1's ended).
  int64_t first = rec->maxsze - rec->nremoved;
  zeroends(at, rec->vlen);
  for (int32_t k = 0; k < a->nvec; k++)
    for (int64_t p = a->beg[k]; p < a->end[k]; p++) at->end[subinv[a->sub[p]]]++;
  for (int32_t j = 0; j < rec->nvec; j++)
    for (int64_t p = j > 0 ? rec->parked[j - 1] : first; p < rec->parked[j]; p++) at->end[a->sub[p]]++;
  int64_t total = layoutruns(at, rec->vlen, 0, nullptr);
  SYSENV_ASSERT(a->sys, at->maxsze >= total);
  for (int32_t k = 0; k < a->nvec; k++)
    for (int64_t p = a->beg[k]; p < a->end[k]; p++) append(at, subinv[a->sub[p]], vecinv[k], a->val[p]);
  for (int32_t j = 0; j < rec->nvec; j++)
    for (int64_t p = j > 0 ? rec->parked[j - 1] : first; p < rec->parked[j]; p++) append(at, a->sub[p], j, a->val[p]);
  at->nvec = rec->vlen;
  at->vlen = rec->nvec;
  at->ffree = total;
  a->nvec = rec->nvec;
  a->vlen = rec->vlen;
  a->maxsze = rec->maxsze;
  spmat_transpose(at, nullptr, 0, 0, &a);
  SYSENV_FREE(a->sys, rec->parked);
  SYSENV_FREE(a->sys, rec);
  *prec = nullptr;
  return 1;
}

int32_t spmat_compress(sysenv *sys, spmat *a, spmat *at, int32_t newnvec, int32_t newvlen, const int32_t *vecmap,
                       const int32_t *submap, int64_t *count, int32_t **vecs, int32_t **subs, double **vals) {
  *count = 0;
  *vecs = *subs = nullptr;
  *vals = nullptr;
  int64_t c = 0;
  for (int32_t j = 0; j < a->nvec; j++) c += removedcount(a, j, newnvec, newvlen, vecmap, submap);
  int32_t *lv = nullptr, *ls = nullptr;
  double *lx = nullptr;
  if (c > 0) {
    // Every entry is written below: the same test picks the c removed ones.
    lv = SYSENV_ALLOC(sys, int32_t, c);
    ls = SYSENV_ALLOC(sys, int32_t, c);
    lx = SYSENV_ALLOC(sys, double, c);
    if (!lv || !ls || !lx) {
      SYSENV_FREE(sys, lv);
      SYSENV_FREE(sys, ls);
      SYSENV_FREE(sys, lx);
      return 0;
    }
  }
  int64_t k = 0;
  for (int32_t i = 0; i < a->nvec; i++) {
    bool all = vecmap[i] >= newnvec;
    for (int64_t p = a->beg[i]; p < a->end[i]; p++)
      if (all || submap[a->sub[p]] >= newvlen) {
        lv[k] = i;
        ls[k] = a->sub[p];
        lx[k++] = a->val[p];
      }
  }
  *count = c;
  *vecs = lv;
  *subs = ls;
  *vals = lx;
  spmat_transposekept(a, newnvec, newvlen, vecmap, submap, at);
  spmat_transpose(at, nullptr, 0, 0, &a);
  return 1;
}

int32_t spmat_uncompress(spmat *a, spmat *at, int32_t oldnvec, int32_t oldvlen, const int32_t *vecinv,
                         const int32_t *subinv, int64_t count, const int32_t *vecs, const int32_t *subs,
                         const double *vals) {
  SYSENV_ASSERT(a->sys, at != nullptr);
  spmat_setnvec(at, oldvlen);
  spmat_setvlen(at, oldnvec);
  zeroends(at, oldvlen);
  // The arrays in locals, as in the appender.
  int64_t *tend = at->end;
  const int32_t *asub = a->sub;
  const double *aval = a->val;
  for (int32_t k = 0; k < a->nvec; k++) {
    const int64_t e = a->end[k];
    for (int64_t p = a->beg[k]; p < e; p++) tend[subinv[asub[p]]]++;
  }
  for (int64_t t = 0; t < count; t++) tend[subs[t]]++;
  at->ffree = layoutruns(at, oldvlen, at->base, nullptr);
  SYSENV_ASSERT(a->sys, at->maxsze >= at->ffree);
  const appender put(at);
  for (int32_t k = 0; k < a->nvec; k++) {
    const int32_t v = vecinv[k];
    const int64_t e = a->end[k];
    for (int64_t p = a->beg[k]; p < e; p++) put(subinv[asub[p]], v, aval[p]);
  }
  for (int64_t t = 0; t < count; t++) put(subs[t], vecs[t], vals[t]);
  a->nvec = oldnvec;
  a->vlen = oldvlen;
  return spmat_transpose(at, nullptr, 0, 0, &a);
}

void spmat_permutevecs(spmat *a, const int32_t *perm, int32_t permlen, int64_t *lwork) {
  SYSENV_ASSERT(a->sys, permlen >= a->nvec);
  int32_t n = a->nvec;
  for (int32_t i = 0; i < n; i++) lwork[perm[i]] = a->beg[i];
  ivector_copyi64(n, lwork, a->beg);
  for (int32_t i = 0; i < n; i++) lwork[perm[i]] = a->end[i];
  ivector_copyi64(n, lwork, a->end);
}

void spmat_distribute(const void *, const void *, int32_t nkeys, int32_t n, const int32_t *items, const int32_t *keys,
                      int32_t *counts, int32_t *starts, int32_t *out) {
  ivector_zeroi32(nkeys, counts);
  ivector_incati32(n, counts, keys);
  ivector_prefixsumi32(nkeys, counts, starts);
  ivector_zeroi32(nkeys, counts);
  for (int32_t k = 0; k < n; k++) out[starts[keys[k]] + counts[keys[k]]++] = items[k];
}

// ---------------------------------------------------------------------------
// Grouping by pattern and parallel vectors
//
// Pattern classes come from bucketing by subscripts, one counted position at
// a time: the vectors of an open group are pushed on the bucket of their next
// counted subscript, and every bucket a group touched becomes a new open
// group. Buckets live in the head work (vector v stored as n - v, 0 empty);
// only touched entries are reset, so the head work is never cleared in full.

namespace {

struct grouping {
  const spmat *a;
  const int32_t *mask;
  int32_t n;
  int32_t *list;
  int32_t *link;
  int32_t *pos;    // per vector: index of its next element to look at
  int32_t *head;
};

inline bool counts(const grouping &g, int32_t s) { return !g.mask || g.mask[s] != 0; }

// The subscript of v's next counted element, or -1; the position moves past it.
int32_t nextcounted(grouping &g, int32_t v) {
  const spmat *a = g.a;
  int32_t len = veclen(a, v);
  const int32_t *sv = a->sub + a->beg[v];
  while (g.pos[v] < len) {
    int32_t s = sv[g.pos[v]++];
    if (counts(g, s)) return s;
  }
  return -1;
}

// Pushes v on the bucket of s; a bucket that was empty is listed as touched.
void pushbucket(grouping &g, int32_t v, int32_t s, int32_t *touched, int32_t *ntouched) {
  if (g.head[s] == 0) {
    touched[(*ntouched)++] = s;
    g.link[v] = g.n;
  } else {
    g.link[v] = g.n - g.head[s];
  }
  g.head[s] = g.n - v;
}

// Turns the touched subscripts at list[from ..] into open groups in place
// and resets their head entries.
void opengroups(grouping &g, int32_t from, int32_t ntouched) {
  for (int32_t t = from; t < from + ntouched; t++) {
    int32_t s = g.list[t];
    g.list[t] = g.n - g.head[s];
    g.head[s] = 0;
  }
}

// The pattern phase: on return list[0 .. result - 1] holds the class heads in
// the order the classes were finished.
int32_t patternclasses(grouping &g, int32_t count) {
  int32_t n = g.n;
  int32_t *list = g.list, *link = g.link;
  for (int32_t k = 0; k < count; k++) link[list[k]] = n;
  for (int32_t k = 0; k < count; k++) g.pos[list[k]] = 0;
  // Candidates by their first counted element; the touched subscripts take
  // the front of list, behind the candidates already read.
  int32_t nothing = n, ntouched = 0;
  for (int32_t k = 0; k < count; k++) {
    int32_t v = list[k];
    int32_t s = nextcounted(g, v);
    if (s < 0) {
      link[v] = nothing;
      nothing = v;
    } else {
      pushbucket(g, v, s, list, &ntouched);
    }
  }
  opengroups(g, 0, ntouched);
  int32_t top = ntouched;  // open groups: list[0 .. top - 1]
  int32_t fin = n;         // finished classes: list[fin .. n - 1], first finished last
  if (nothing != n) list[--fin] = nothing;
  while (top > 0) {
    int32_t grp = list[--top];
    if (link[grp] == n) {
      list[--fin] = grp;
      continue;
    }
    int32_t done = n;
    ntouched = 0;
    for (int32_t v = grp; v != n;) {
      int32_t next = link[v];
      int32_t s = nextcounted(g, v);
      if (s < 0) {
        link[v] = done;
        done = v;
      } else {
        pushbucket(g, v, s, list + top, &ntouched);
      }
      v = next;
    }
    if (done != n) list[--fin] = done;
    SYSENV_ASSERT(g.a->sys, top + ntouched <= fin);
    opengroups(g, top, ntouched);
    top += ntouched;
  }
  // Finished classes to the front, in the order they were finished.
  int32_t nclass = n - fin;
  for (int32_t lo = fin, hi = n - 1; lo < hi; lo++, hi--) ivector_swapi32(lo, hi, list);
  for (int32_t k = 0; k < nclass; k++) list[k] = list[fin + k];
  return nclass;
}

}  // namespace

void spmat_findsamepattern(const spmat *a, const int32_t *mask, int32_t *count, int32_t *list, int32_t *link,
                           int64_t iworksize, int32_t *iwork, int64_t headsize, int32_t *headwork) {
  int32_t n = a->nvec;
  sysenv_checkspace(a->sys, __FILE__, __LINE__, 2 * (uint64_t)n, iworksize > 0 ? (uint64_t)iworksize : 0);
  sysenv_checkspace(a->sys, __FILE__, __LINE__, (uint64_t)a->vlen, headsize > 0 ? (uint64_t)headsize : 0);
  if (*count <= 0) {
    *count = 0;
    return;
  }
  grouping g{a, mask, n, list, link, iwork, headwork};
  *count = patternclasses(g, *count);
}

void spmat_findparallel(const spmat *a, const int32_t *mask, int32_t *count, int32_t *list, int32_t *link,
                        int64_t iworksize, double tol, int32_t *iwork, int64_t headsize, int32_t *headwork,
                        int64_t rworksize, double *rwork) {
  int32_t n = a->nvec;
  sysenv_checkspace(a->sys, __FILE__, __LINE__, 3 * (uint64_t)n, iworksize > 0 ? (uint64_t)iworksize : 0);
  sysenv_checkspace(a->sys, __FILE__, __LINE__, (uint64_t)a->vlen, headsize > 0 ? (uint64_t)headsize : 0);
  sysenv_checkspace(a->sys, __FILE__, __LINE__, 2 * (uint64_t)n, rworksize > 0 ? (uint64_t)rworksize : 0);
  SYSENV_ASSERT(a->sys, iworksize >= n);
  if (*count <= 0) {
    *count = 0;
    return;
  }
  grouping g{a, mask, n, list, link, iwork, headwork};
  int32_t nclass = patternclasses(g, *count);
  int32_t *pos = iwork, *members = iwork + n;
  double *scale = rwork, *keys = rwork + n;

  // Single classes to the front; every member of the others gets the
  // reciprocal of its counted element of largest magnitude (the first one of
  // equal magnitudes, sign included) and its position at its first counted
  // element.
  int32_t f = 0;
  for (int32_t c = 0; c < nclass; c++) {
    if (link[list[c]] != n) continue;
    ivector_swapi32(c, f, list);
    f++;
  }
  auto skip = [&](int32_t v) {  // position to the next counted element or the end
    int32_t len = veclen(a, v);
    const int32_t *sv = a->sub + a->beg[v];
    while (pos[v] < len && !counts(g, sv[pos[v]])) pos[v]++;
  };
  for (int32_t c = f; c < nclass; c++)
    for (int32_t v = list[c]; v != n; v = link[v]) {
      pos[v] = 0;
      skip(v);
      int32_t len = veclen(a, v);
      if (pos[v] == len) continue;
      const int32_t *sv = a->sub + a->beg[v];
      const double *xv = a->val + a->beg[v];
      double w = xv[pos[v]];
      for (int32_t p = pos[v] + 1; p < len; p++)
        if (counts(g, sv[p]) && std::fabs(xv[p]) > std::fabs(w)) w = xv[p];
      scale[v] = 1.0 / w;
    }

  // Refinement: list[f .. top - 1] is a stack of classes still to split by
  // the scaled value at their members' current position.
  int32_t top = nclass;
  int64_t room = iworksize - 2 * (int64_t)n;
  while (f < top) {
    int32_t u = list[top - 1];
    if (link[u] == n || pos[u] == veclen(a, u)) {
      ivector_swapi32(top - 1, f, list);
      f++;
      continue;
    }
    top--;
    int32_t k = 0;
    for (int32_t v = u; v != n; v = link[v]) {
      SYSENV_ASSERT(a->sys, k < room);
      int32_t len = veclen(a, v);
      keys[k] = pos[v] < len ? scale[v] * a->val[a->beg[v] + pos[v]] : 1.0;
      members[k++] = v;
      if (pos[v] < len) {
        pos[v]++;
        skip(v);
      }
    }
    sort_realkey(a->sys, k, keys, members, 2 * (int64_t)n, iworksize, iwork);
    // A class takes the following members whose key lies within tol of its
    // first member's key; its chain runs head, last taken, ..., second.
    for (int32_t i = 0; i < k;) {
      int32_t j = i + 1;
      while (j < k && std::fabs(keys[j] - keys[i]) <= tol) j++;
      int32_t h = members[i];
      link[h] = n;
      for (int32_t t = i + 1; t < j; t++) {
        link[members[t]] = link[h];
        link[h] = members[t];
      }
      list[top++] = h;
      i = j;
    }
  }
  *count = top;
}
