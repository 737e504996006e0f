// Sparse LDL^T object: construction, settings, the pivot rule, dumps, the
// symbolic analysis, the numeric factorization entry and the solves.
#include "math/sparseldl.h"

#include <cmath>
#include <cstring>

#include "cpub/ivector.h"
#include "cpub/sysenv.h"
#include "cpub/sysfile.h"
#include "cpub/threading.h"
#include "cpub/util.h"
#include "math/bufstack.h"
#include "math/mathenv.h"
#include "math/nfac.h"
#include "math/parreorder.h"
#include "math/sympat.h"
#include "order/minlocf.h"
#include "order/symord.h"

namespace {

// Allocates one element more than asked and treats a negative n as 0, so an empty request still
// yields a pointer and NULL means failure alone. The status checks below rely on that when n or a
// row total is 0.
template <typename X>
X *take(sysenv *sys, int64_t n) {
  return static_cast<X *>(sysenv_alloc(sys, __FILE__, __LINE__, (uint64_t)(n > 0 ? n : 0) + 1, sizeof(X)));
}

// Raises an event; a non-zero answer becomes the status unless one is set.
void raise(sparseldl *o, int32_t code, int32_t *status, double extra) {
  if (!o->event) return;
  // The handler starts from 0 each time and cannot see a status set earlier. An earlier failure
  // therefore survives whatever it answers, while without a failure its answer can cancel the
  // running phase.
  int32_t word = 0;
  o->event(o->eventdata, code, &word, extra);
  if (word != 0 && *status == 0) *status = word;
}

// diag and L come from the math environment's allocator and must go back through it; the index
// arrays belong to sysenv. The factor struct itself stays, so a caller that drops it frees it
// separately.
void freefactorarrays(sparseldl *o, ldlfactor *f) {
  sysenv *sys = o->sys;
  if (f->diag) o->T->freedbl(o->T, __FILE__, __LINE__, &f->diag);
  if (f->L) o->T->freedbl(o->T, __FILE__, __LINE__, &f->L);
  SYSENV_FREE(sys, f->supercount);
  SYSENV_FREE(sys, f->superptr);
  SYSENV_FREE(sys, f->superrowoff);
  SYSENV_FREE(sys, f->supervaloff);
  SYSENV_FREE(sys, f->colsuper);
  SYSENV_FREE(sys, f->rows);
  f->nsuper = 0;
  f->lsize = 0;
}

// Per-column counts and row-list offsets from the supernodes.
void columnsfromsupers(sparseldl *o, const ldlfactor *f, const int64_t *superrowoff) {
  // A supernode stores one row list, that of its first column, which starts with the supernode's
  // own later columns. Column k within it drops the first k entries. With count 5 and three
  // columns, the columns have 5, 4 and 3 rows, at offsets 0, 1 and 2 of the list. This holds only
  // for sorted lists.
  for (int32_t s = 0; s < f->nsuper; s++) {
    int32_t c = f->supercount[s];
    for (int32_t j = f->superptr[s]; j < f->superptr[s + 1]; j++) {
      int32_t k = j - f->superptr[s];
      o->colcount[j] = c - k;
      o->colrowoff[j] = superrowoff[s] + k;
    }
  }
}

// Writes the running sum of the supernode counts: counts 5, 2, 4 give offsets 0, 5, 7. off needs
// nsuper entries; the total is not stored.
void rowoffsets(const ldlfactor *f, int64_t *off) {
  int64_t at = 0;
  for (int32_t s = 0; s < f->nsuper; s++) {
    off[s] = at;
    at += f->supercount[s];
  }
}

}  // namespace

// Construction and settings.

sparseldl *sparseldl_create(sysenv *sys, const mathenv *T, threading *pool, int32_t parallel, int32_t n,
                            int32_t *status) {
  // A status already set makes this a no-op returning NULL. Once the object itself exists, later
  // failures return it partly built with status set, so the caller must still pass it to
  // sparseldl_destroy.
  if (*status != 0) return nullptr;
  int32_t threads = parallel && pool ? threading_getnumthreads(pool) : 1;
  SYSENV_ASSERT(sys, threads > 0);
  SYSENV_ASSERT(sys, n >= 0);
  sparseldl *o = SYSENV_CALLOC(sys, sparseldl, 1);
  if (!o) {
    *status = 1;
    return nullptr;
  }
  o->sys = sys;
  o->T = T;
  o->pool = pool;
  o->nthreads = threads;
  o->n = n;
  // These are the tolerances that sparseldl_pivot reads as c, d and b; its fourth input,
  // dparam[2], is left at the zero of the fresh object.
  o->dparam[0] = 1e-10;
  o->dparam[1] = 1e-12;
  o->dparam[4] = 1e-4;
  o->iparam[0] = 512;
  o->release = sparseldl_release;
  for (auto &b : o->counter) bigint_zero(&b);
  o->factor = SYSENV_CALLOC(sys, ldlfactor, 1);
  if (!o->factor) {
    *status = 1;
    return o;
  }
  // Callers can go through this table and thereby swap single operations; sparseldl_dumpl fetches
  // the factor this way. The internal solves call their helpers directly and do not see a replaced
  // entry.
  sparseldl_ops &op = o->ops;
  op.symbolic = sparseldl_symbolic;
  op.analyze = sparseldl_analyze;
  op.getdiag = sparseldl_getdiag;
  op.getfactor = sparseldl_getfactor;
  op.reach = sparseldl_reach;
  op.reachpath = sparseldl_reachpath;
  op.factor = sparseldl_factor;
  op.solvel = sparseldl_solvel;
  op.solved = sparseldl_solved;
  op.solvelt = sparseldl_solvelt;
  op.solvelmulti = sparseldl_solvelmulti;
  op.solvelsub = sparseldl_solvelsub;
  op.solvelsubmulti = sparseldl_solvelsubmulti;
  op.dumpperm = sparseldl_dumpperm;
  op.dumpl = sparseldl_dumpl;
  // The stack must exist before nfac_create, which receives it; sparseldl_release therefore
  // destroys the numeric object first and the stack after it.
  o->stack = bufstack_create(sys, status);
  if (*status != 0) return o;
  // The numeric phase has thread slots for at most NFAC_MAXTHREADS threads;
  // a larger pool runs it on its first workers.
  int32_t nt = threads < NFAC_MAXTHREADS ? threads : NFAC_MAXTHREADS;
  // The codes are translated: 1 stays 1, 2 becomes 3, and an unknown non-zero code is fatal.
  // sparseldl_analyze maps the answer of nfac_setstructure in the same way.
  int32_t st = nfac_create(sys, &o->numeric, n, nt, o->stack, pool, T);
  if (st == 1) *status = 1;
  else if (st == 2) *status = 3;
  else if (st != 0) sysenv_fatalerror(sys, __FILE__, __LINE__, "nfac_create: %d\n", st);
  if (*status != 0) return o;
  // The object is handed over as the callback's data, so sparseldl_pivot reads the tolerances at
  // the time of the call and later sparseldl_setdparam changes take effect.
  nfac_setpivotfunc(o->numeric, sparseldl_pivot, o);
  o->colcount = take<int32_t>(sys, n);
  o->colrowoff = take<int64_t>(sys, n);
  o->colvaloff = take<int64_t>(sys, n);
  if (!o->colcount || !o->colrowoff || !o->colvaloff) *status = 1;
  return o;
}

void sparseldl_release(sparseldl *o) {
  sysenv *sys = o->sys;
  SYSENV_FREE(sys, o->name);
  SYSENV_FREE(sys, o->perm);
  SYSENV_FREE(sys, o->invperm);
  // The factor can be missing when construction stopped early, and freefactorarrays dereferences
  // it.
  if (o->factor) {
    freefactorarrays(o, o->factor);
    SYSENV_FREE(sys, o->factor);
  }
  SYSENV_FREE(sys, o->colcount);
  SYSENV_FREE(sys, o->colrowoff);
  SYSENV_FREE(sys, o->colvaloff);
  nfac_destroy(&o->numeric);
  bufstack_destroy(&o->stack);
}

void sparseldl_destroy(sparseldl **po) {
  sparseldl *o = *po;
  if (!o) return;
  // The environment pointer is needed after the release hook has run and while the object's own
  // memory is being freed.
  sysenv *sys = o->sys;
  // The release hook frees every array once and clears its pointer.
  o->release(o);
  SYSENV_FREE(sys, *po);
}

// A NULL fn switches events off, because raise returns before touching the status.
void sparseldl_seteventfunc(sparseldl *o, void *data, sparseldl_eventfunc fn) {
  o->eventdata = data;
  o->event = fn;
}

int32_t sparseldl_setname(sparseldl *o, const char *name) {
  // The old name goes first, so NULL clears it, and a failed copy leaves the object without a name
  // and returns 1.
  SYSENV_FREE(o->sys, o->name);
  if (!name) return 0;
  o->name = sysenv_strdup(o->sys, __FILE__, __LINE__, name);
  return o->name ? 0 : 1;
}

// The mode matters only in sparseldl_order, where it decides whether the not-accepted event is
// raised.
int32_t sparseldl_setordermode(sparseldl *o, int32_t mode) {
  o->ordermode = mode;
  return 0;
}
// None of these accessors checks k; the caller must keep it within the array.
void sparseldl_setdparam(sparseldl *o, int32_t k, double value) { o->dparam[k] = value; }
double sparseldl_getdparam(const sparseldl *o, int32_t k) { return o->dparam[k]; }
void sparseldl_setiparam(sparseldl *o, int32_t k, int64_t value) { o->iparam[k] = value; }
int64_t sparseldl_getiparam(const sparseldl *o, int32_t k) { return o->iparam[k]; }

// Stores a copy of perm and its inverse. perm[k] is the original index placed at position k and
// must be a permutation of 0 .. n-1: {2, 0, 1} gives the inverse {1, 2, 0}. Failure leaves both
// arrays NULL, so no half-set pair remains.
int32_t sparseldl_setperm(sparseldl *o, const int32_t *perm) {
  sysenv *sys = o->sys;
  int32_t n = o->n;
  SYSENV_FREE(sys, o->perm);
  SYSENV_FREE(sys, o->invperm);
  o->perm = take<int32_t>(sys, n);
  o->invperm = take<int32_t>(sys, n);
  if (!o->perm || !o->invperm) {
    SYSENV_FREE(sys, o->perm);
    SYSENV_FREE(sys, o->invperm);
    return n > 0 ? 1 : 0;
  }
  for (int32_t k = 0; k < n; k++) {
    o->perm[k] = perm[k];
    o->invperm[perm[k]] = k;
  }
  return 0;
}

int32_t *sparseldl_getperm(sparseldl *o) { return o->perm; }
int32_t *sparseldl_getinvperm(sparseldl *o) { return o->invperm; }
bigint *sparseldl_getcounter(sparseldl *o, int32_t k) { return &o->counter[k]; }
int32_t sparseldl_getistat(const sparseldl *o, int32_t k) { return o->istat[k]; }
int64_t sparseldl_getlstat(const sparseldl *o, int32_t k) { return o->lstat[k]; }
double *sparseldl_gettimer(sparseldl *o, int32_t k) { return &o->timer[k]; }

// On entry *p is the amount to add to the saved diagonal e. With the defaults and e = 4: *p = -1
// gives 3, kept as it is; -4 gives 0, replaced by 1e-5; -5 gives -1, for which 0 is returned and
// *p stays unchanged; -4.00001 gives about -1e-5, replaced by 4e-6.
int32_t sparseldl_pivot(double *p, int32_t j, void *data) {
  const sparseldl *o = static_cast<const sparseldl *>(data);
  const double a = o->dparam[2], b = o->dparam[4], c = o->dparam[0], d = o->dparam[1];
  const double e = nfac_getsaveddiag(o->numeric, j), v = *p, h = a + e + v;
  // Values near zero are caught before the sign test, so a tiny negative pivot is replaced instead
  // of refused. The bound is relative to e but never below c, which covers a zero or very small
  // diagonal.
  if (util_maxreal(d * e, c) >= std::fabs(h)) {
    *p = std::sqrt(util_maxreal(c, d * e));
    return 1;
  }
  // Both sides leave out a, so this is the test h <= -b. A negative pivot between -b and the
  // near-zero band goes on to the replacement below.
  if (e + v <= -(b + a)) return 0;
  // The second condition looks at the sum before the shift a: when v cancels all but a fraction d
  // of e, the pivot is replaced even if a lifted h above the first bound.
  if (e + v <= c - a || -v >= (1 - d) * e) {
    *p = util_maxreal(c, std::sqrt(d) * e);
    return 1;
  }
  *p = h;
  return 1;
}

// Dumps.

namespace {

// Announces the dump and opens its plain text file; NULL when that fails.
sysfile *opendump(sparseldl *o, const char *message, const char *name) {
  sysenv_printf(o->sys, message, name);
  sysfile *file = nullptr;
  int32_t st = 0;
  sysfile_open(o->sys, name, 1, 0, 1, 0, 0, 0, &file, &st);
  if (st != 0 && file) sysfile_close(&file);
  return file;
}

}  // namespace

// Writes one zero-based index per line. A file that cannot be opened is no error, and a missing
// permutation leaves the file empty.
int32_t sparseldl_dumpperm(sparseldl *o, const char *name) {
  sysfile *file = opendump(o, "*** Dump perm to %s\n", name);
  if (!file) return 0;
  if (o->perm)
    for (int32_t k = 0; k < o->n; k++) sysfile_printf(file, "%-d\n", o->perm[k]);
  sysfile_close(&file);
  return 0;
}

// Writes L and D as a full symmetric matrix in one-based triples: each diagonal entry once, each
// entry below it twice, mirrored. Sixteen decimals in exponent form are enough to read every
// double back exactly. It needs an analyzed object, and values only make sense after the numeric
// factorization.
int32_t sparseldl_dumpl(sparseldl *o, const char *name) {
  sysfile *file = opendump(o, "Dumping L as A to %s\n", name);
  if (!file) return 0;
  double *D = nullptr, *L = nullptr;
  int32_t ns = 0, *cs = nullptr, *cnt = nullptr, *ptr = nullptr, *rows = nullptr;
  int64_t *roff = nullptr, *voff = nullptr;
  o->ops.getdiag(o, &D);
  o->ops.getfactor(o, &ns, &cs, &cnt, &ptr, &roff, &voff, &rows, &L);
  // Going by supernode visits the columns in ascending order, since the supernodes are consecutive
  // column ranges.
  for (int32_t s = 0; s < ns; s++)
    for (int32_t j = ptr[s]; j < ptr[s + 1]; j++) {
      sysfile_printf(file, "%d %d %-24.16e\n", j + 1, j + 1, D[j]);
      const int32_t *r = rows + sparseldl_colrowbeg(o, j);
      const double *v = L + sparseldl_colvalbeg(o, j);
      for (int32_t e = 0, c = sparseldl_colcount(o, j); e < c; e++) {
        sysfile_printf(file, "%d %d %-24.16e\n", j + 1, r[e] + 1, v[e]);
        sysfile_printf(file, "%d %d %-24.16e\n", r[e] + 1, j + 1, v[e]);
      }
    }
  sysfile_close(&file);
  return 0;
}

// Symbolic analysis.

int32_t sparseldl_symbfact(sysenv *sys, int32_t n, const int32_t *lengths, const int64_t *starts, const int32_t *rows,
                           int32_t *nsuper, int32_t *superptr, int32_t *supercount, int32_t *rowlists,
                           int64_t *rowtotal, int64_t *nnzl, bigint *flops) {
  *nsuper = 0;
  // superptr, supercount and rowlists may each be NULL, so a first call can measure and a second,
  // with arrays of the right size, can fill. superptr needs one entry more than there are
  // supernodes, at most n + 1.
  if (superptr) superptr[0] = 0;
  *rowtotal = 0;
  *nnzl = 0;
  bigint_zero(flops);
  if (n == 0) return 0;
  int64_t nnz = 0;
  for (int32_t j = 0; j < n; j++) nnz += lengths[j];
  // The row lists are copied because scan shrinks them in place while the caller's pattern is
  // constant. mark must start at zero; the main loop clears what it sets after each column.
  int32_t *len = take<int32_t>(sys, n), *link = take<int32_t>(sys, n), *mark = SYSENV_CALLOC(sys, int32_t, n);
  int32_t *list = take<int32_t>(sys, n), *copy = take<int32_t>(sys, nnz);
  int64_t *st = take<int64_t>(sys, n);
  int32_t status = 0;
  if (!len || !link || !mark || !list || !copy || !st) {
    status = 1;
  } else {
    int64_t at = 0;
    for (int32_t j = 0; j < n; j++) {
      st[j] = at;
      len[j] = lengths[j];
      for (int32_t p = 0; p < lengths[j]; p++) copy[at++] = rows[starts[j] + p];
      // link[j] heads a chain of earlier columns whose rows still matter to column j, with n as
      // the end mark. A column sits in one chain at a time, so a single array serves for all of
      // them.
      link[j] = n;
    }
    // prev starts at n + 1, which k + 1 cannot reach because a column has at most n - 1 rows below
    // it. The first column thus opens a supernode.
    int32_t prev = n + 1, end = 0;  // end: the current supernode's end pointer
    // Keeps, in place, the rows of column h above f not yet marked.
    auto scan = [&](int32_t h, int32_t f, int32_t &k) {
      int32_t *r = copy + st[h];
      int32_t kept = 0;
      for (int32_t p = 0; p < len[h]; p++) {
        int32_t x = r[p];
        // A row found twice stays only in the list that showed it first. The chain's lists become
        // disjoint and together hold the column's structure, so fill is represented without extra
        // storage.
        if (x > f && !mark[x]) {
          mark[x] = 1;
          list[k++] = x;
          r[kept++] = x;
        }
      }
      len[h] = kept;
      return kept;
    };
    // Take n = 3 with rows {1, 2} in column 0 and none elsewhere. Column 0 finds k = 2 and joins
    // the chain of 1. Column 1 keeps row 2 from it, so k = 1, a fill entry. Column 2 finds k = 0.
    // Both later columns extend the first supernode: one supernode, count 2, nnzl 3, rowtotal 2.
    for (int32_t f = 0; f < n; f++) {
      int32_t k = 0, head = n, tail = n;
      int32_t incoming = link[f];
      for (int32_t h = link[f]; h != n;) {
        // The successor is read first because keeping h in the new chain overwrites link[h].
        int32_t nx = link[h];
        if (scan(h, f, k) > 0) {
          // Columns with nothing left drop out here. The first one kept becomes the tail, whose
          // link is n, which lets the whole chain be spliced later in constant time.
          link[h] = head;
          if (head == n) tail = h;
          head = h;
        }
        h = nx;
      }
      scan(f, f, k);
      link[f] = head;
      if (tail == n) tail = f;
      SYSENV_ASSERT(sys, link[tail] == n);
      bigint_addmulint32(flops, k, k + 1);
      // A chain head of f - 1 means the previous column's smallest row is f, as the latest column
      // is put in front. Its remaining rows are then contained in column f, so equal sizes mean
      // equal structures and f can share the supernode's row list.
      if (prev == k + 1 && incoming == f - 1) {
        end++;
        if (superptr) superptr[*nsuper] = end;
      } else {
        // Only a supernode's first column records its count and rows, in the order found;
        // sparseldl_permsymbolic sorts them afterwards.
        if (supercount) supercount[*nsuper] = k;
        if (rowlists)
          for (int32_t p = 0; p < k; p++) rowlists[*rowtotal + p] = list[p];
        *rowtotal += k;
        end++;
        (*nsuper)++;
        if (superptr) superptr[*nsuper] = end;
      }
      if (k > 0) {
        *nnzl += k;
        // The smallest row is the next column this structure reaches, its parent in the
        // elimination tree. The chain from f to tail is put in front of the parent's chain. A
        // column with k = 0 is a root and passes nothing on.
        int32_t p = n;
        for (int32_t q = 0; q < k; q++) {
          mark[list[q]] = 0;
          if (list[q] < p) p = list[q];
        }
        link[tail] = link[p];
        link[p] = f;
      }
      prev = k;
    }
  }
  SYSENV_FREE(sys, len);
  SYSENV_FREE(sys, link);
  SYSENV_FREE(sys, mark);
  SYSENV_FREE(sys, list);
  SYSENV_FREE(sys, copy);
  SYSENV_FREE(sys, st);
  return status;
}

int32_t sparseldl_symbolic(sparseldl *o, const int32_t *lengths, const int64_t *starts, const int32_t *rows,
                           int32_t *nsuper, int32_t *supercount, int32_t *superptr, int64_t *nnzl, bigint *flops) {
  int32_t ns = 0;
  int64_t total = 0;
  int32_t st = sparseldl_symbfact(o->sys, o->n, lengths, starts, rows, &ns, superptr, supercount, nullptr, &total,
                                  nnzl, flops);
  if (nsuper) *nsuper = ns;
  return st;
}

// Permutes the pattern by map, analyzes it and installs new index arrays in f. lengths, starts and
// rows are overwritten with the permuted pattern, so a second call must pass a map relative to the
// first result, not to the original numbering.
int32_t sparseldl_permsymbolic(sysenv *sys, sparseldl *o, ldlfactor *f, int32_t *lengths, int64_t *starts,
                               int32_t *rows, int32_t n, const int32_t *map, int64_t *nnzl, int64_t *rowtotal) {
  int64_t nnz = 0;
  for (int32_t j = 0; j < n; j++) nnz += lengths[j];
  {
    int32_t *wl = take<int32_t>(sys, n), *wr = take<int32_t>(sys, nnz);
    int64_t *ws = take<int64_t>(sys, n);
    if (!wl || !wr || !ws) {
      SYSENV_FREE(sys, wl);
      SYSENV_FREE(sys, wr);
      SYSENV_FREE(sys, ws);
      return 1;
    }
    sympat_permute(n, lengths, starts, rows, map, 1, wl, ws, wr);
    sympat_permute(n, wl, ws, wr, nullptr, 0, lengths, starts, rows);
    SYSENV_FREE(sys, wl);
    SYSENV_FREE(sys, wr);
    SYSENV_FREE(sys, ws);
  }
  int32_t ns = 0;
  bigint flops;
  // This pass only measures: ns and rowtotal size the arrays that the second pass fills.
  if (sparseldl_symbfact(sys, n, lengths, starts, rows, &ns, nullptr, nullptr, nullptr, rowtotal, nnzl, &flops))
    return 1;
  int32_t *cnt = take<int32_t>(sys, ns), *cs = take<int32_t>(sys, n), *ptr = take<int32_t>(sys, (int64_t)ns + 1);
  int64_t *roff = take<int64_t>(sys, ns), *voff = take<int64_t>(sys, ns);
  int32_t *rl = take<int32_t>(sys, *rowtotal);
  if (!cnt || !cs || !ptr || !roff || !voff || !rl) {
    SYSENV_FREE(sys, cnt);
    SYSENV_FREE(sys, cs);
    SYSENV_FREE(sys, ptr);
    SYSENV_FREE(sys, roff);
    SYSENV_FREE(sys, voff);
    SYSENV_FREE(sys, rl);
    return 1;
  }
  // The old arrays are released only after every allocation has succeeded, so running out of
  // memory above leaves f as it was. From here f owns the new ones, and a failing second pass
  // leaks nothing.
  SYSENV_FREE(sys, f->supercount);
  SYSENV_FREE(sys, f->colsuper);
  SYSENV_FREE(sys, f->superptr);
  SYSENV_FREE(sys, f->superrowoff);
  SYSENV_FREE(sys, f->supervaloff);
  SYSENV_FREE(sys, f->rows);
  f->supercount = cnt;
  f->colsuper = cs;
  f->superptr = ptr;
  f->superrowoff = roff;
  f->supervaloff = voff;
  f->rows = rl;
  f->nsuper = ns;
  if (sparseldl_symbfact(sys, n, lengths, starts, rows, &ns, ptr, cnt, rl, rowtotal, nnzl, &flops)) return 1;
  if (ns > 0) {
    o->lstat[3] = *nnzl;
    bigint_copy(&o->counter[3], &flops);
    int64_t ra = 0, va = 0;
    for (int32_t s = 0; s < ns; s++) {
      int64_t w = ptr[s + 1] - ptr[s], c = cnt[s];
      // Sorting puts the supernode's own later columns at the front of the list, which the offset
      // arithmetic of columnsfromsupers and the dense branch of forward depend on.
      ivector_qsorti32(cnt[s], rl + ra);
      roff[s] = ra;
      voff[s] = va;
      ra += c;
      // The columns are packed without the diagonal, each one shorter than the one before: w = 3
      // and c = 5 take 3 * 5 - 3 = 12 values, which is 5 + 4 + 3.
      va += w * c - w * (w - 1) / 2;
      for (int32_t j = ptr[s]; j < ptr[s + 1]; j++) cs[j] = s;
    }
  }
  sysenv_scanmemory(sys, __FILE__, __LINE__, 0);
  return 0;
}

// Runs the symbolic phase twice: first in the stored order to get the structure that
// parreorder_order partitions, then in the order it returns. It needs a permutation from
// sparseldl_order or sparseldl_setperm, changes that permutation, and leaves the caller's pattern
// permuted.
int32_t sparseldl_analyze(sparseldl *o, int32_t *lengths, int64_t *starts, int32_t *rows) {
  sysenv *sys = o->sys;
  const mathenv *T = o->T;
  ldlfactor *f = o->factor;
  int32_t n = o->n;
  SYSENV_ASSERT(sys, n == 0 || o->invperm != nullptr);
  // A later analysis replaces the factor of an earlier one.
  if (f->diag) T->freedbl(T, __FILE__, __LINE__, &f->diag);
  if (f->L) T->freedbl(T, __FILE__, __LINE__, &f->L);
  f->lsize = 0;
  int64_t nnzl = 0, rowtotal = 0;
  int32_t status = sparseldl_permsymbolic(sys, o, f, lengths, starts, rows, n, o->invperm, &nnzl, &rowtotal);
  if (status) return status;
  int32_t *order = nullptr, *inv = nullptr, *partcol = nullptr;
  if (n > 0) {
    order = take<int32_t>(sys, n);
    inv = take<int32_t>(sys, n);
    partcol = take<int32_t>(sys, n);
    if (!order || !inv || !partcol) status = 1;
  }
  if (status == 0 && n > 0) {
    columnsfromsupers(o, f, f->superrowoff);
    int32_t nparts = 0;
    parreorder_order(sys, n, o->colcount, f->rows, o->colrowoff, nfac_getpartition(o->numeric), &nparts,
                     o->nthreads, order, partcol, &status);
    if (status == 0) {
      nfac_setnumparts(o->numeric, nparts);
      // The pattern is already in the first permuted numbering, so the second pass gets the
      // inverse of order alone and not of the combined permutation.
      for (int32_t k = 0; k < n; k++) inv[order[k]] = k;
      status = sparseldl_permsymbolic(sys, o, f, lengths, starts, rows, n, inv, &nnzl, &rowtotal);
    }
    if (status == 0) {
      // The stored permutation takes the new order on top: perm[i] = old perm[order[i]].
      for (int32_t k = 0; k < n; k++) inv[k] = o->perm[order[k]];
      for (int32_t k = 0; k < n; k++) {
        o->perm[k] = inv[k];
        o->invperm[inv[k]] = k;
      }
      // The column arrays still describe the first pass and must be refreshed before the
      // supernodes are rebuilt from them.
      columnsfromsupers(o, f, f->superrowoff);
      parreorder_rebuildsupernodes(sys, partcol, n, o->colcount, o->colrowoff, &f->nsuper, &f->supercount, &f->rows,
                                   &f->superptr, &status);
    }
    if (status == 0) {
      // Rebuilding can change the number of supernodes, so arrays with one entry per supernode are
      // allocated anew. colsuper has one entry per column and is merely refilled.
      SYSENV_FREE(sys, f->superrowoff);
      SYSENV_FREE(sys, f->supervaloff);
      f->superrowoff = take<int64_t>(sys, f->nsuper);
      f->supervaloff = take<int64_t>(sys, f->nsuper);
      if (!f->superrowoff || !f->supervaloff) status = 1;
    }
    if (status == 0) {
      int64_t va = 0;
      for (int32_t s = 0; s < f->nsuper; s++) {
        int64_t w = f->superptr[s + 1] - f->superptr[s], c = f->supercount[s];
        f->supervaloff[s] = va;
        va += w * c - w * (w - 1) / 2;
        for (int32_t j = f->superptr[s]; j < f->superptr[s + 1]; j++) f->colsuper[j] = s;
      }
      f->lsize = va;
      // Counts and row lists may have changed, so the row offsets come first and the per-column
      // values, which are derived from them, after.
      rowoffsets(f, f->superrowoff);
      columnsfromsupers(o, f, f->superrowoff);
      int64_t at = 0;
      for (int32_t j = 0; j < n; j++) {
        // Supernodes cover the columns without gaps, so this running sum equals what
        // sparseldl_colvalbeg computes for the same column.
        o->colvaloff[j] = at;
        at += o->colcount[j];
      }
    }
  } else if (status == 0) {
    nfac_setnumparts(o->numeric, 0);
    nfac_getpartition(o->numeric)[0] = 0;
  }
  if (status == 0) {
    nfac_plan(o->numeric, o->colcount, f->superptr, n, f->nsuper);
    bufstack_alloc(o->stack, &status);
  }
  SYSENV_FREE(sys, order);
  SYSENV_FREE(sys, inv);
  SYSENV_FREE(sys, partcol);
  if (status) return status;
  if (n > 0) {
    f->diag = T->allocdbl(T, __FILE__, __LINE__, n);
    // A diagonal matrix has lsize 0; asking for at least one double keeps NULL reserved for
    // failure.
    f->L = T->allocdbl(T, __FILE__, __LINE__, f->lsize > 0 ? f->lsize : 1);
    if (!f->diag || !f->L) return 1;
  }
  int32_t st = nfac_setstructure(o->numeric, sys, f->diag, o->colcount, f->rows, f->L, f->superptr, f->nsuper, n,
                                 o->colvaloff, o->colrowoff);
  if (st == 0) return 0;
  if (st == 1) return 1;
  if (st == 2) return 3;
  sysenv_fatalerror(sys, __FILE__, __LINE__, "nfac_setstructure: %d\n", st);
  return st;
}

// Computes a fill-reducing order and its statistics without touching the pattern. The object must
// not have a permutation yet. On failure after that check both arrays are freed; the timer and the
// end event run on every path.
int32_t sparseldl_order(sparseldl *o, const int32_t *lengths, const int64_t *starts, const int32_t *rows) {
  sysenv *sys = o->sys;
  int32_t n = o->n, status = 0;
  double t0 = 0;
  sysenv_walltime(sys, &t0);
  raise(o, SPARSELDL_EV_ORDERBEGIN, &status, t0);
  bigint b[4];
  for (auto &x : b) bigint_zero(&x);
  int64_t nnzl = 0;
  if (status == 0) {
    SYSENV_ASSERT(sys, o->perm == nullptr && o->invperm == nullptr);
    o->perm = take<int32_t>(sys, n);
    o->invperm = take<int32_t>(sys, n);
    if (!o->perm || !o->invperm) status = 1;
  }
  if (status == 0) {
    int64_t nnz = 0;
    for (int32_t j = 0; j < n; j++) nnz += lengths[j];
    // Each stored entry stands for an edge seen from both ends, hence room for 2 * nnz and a
    // degree increment at both i and the row.
    symord *g = symord_create(sys, n, 2 * nnz);
    int32_t *degree = take<int32_t>(sys, n);
    int32_t *work = take<int32_t>(sys, 18 * (int64_t)n + 1);
    if (!g || !degree || !work) {
      status = 1;
    } else {
      ivector_filli32(n, 0, degree);
      for (int32_t i = 0; i < n; i++)
        for (int32_t p = 0; p < lengths[i]; p++) {
          degree[i]++;
          degree[rows[starts[i] + p]]++;
        }
      symord_init(g, n, degree);
      int64_t at = 0;
      for (int32_t i = 0; i < n; i++) {
        symord_addadj(g, i, lengths[i], rows + at);
        at += lengths[i];
      }
      int32_t ev = 0;
      raise(o, SPARSELDL_EV_ORDERRUN, &ev, 0);
      if (ev != 0) {
        status = ev;
      } else {
        double t1 = 0;
        sysenv_walltime(sys, &t1);
        minlocf_order(g, o->perm, 0, 18 * (int64_t)n + 1, work);
        sysenv_timeaccum(sys, &o->timer[2], nullptr, &t1);
        // Position k holds original index perm[k]; the inverse is needed right away as the map for
        // counting fill.
        for (int32_t k = 0; k < n; k++) o->invperm[o->perm[k]] = k;
        int32_t *pl = take<int32_t>(sys, n), *pr = take<int32_t>(sys, nnz), *ul = take<int32_t>(sys, n);
        int32_t *ur = take<int32_t>(sys, nnz);
        int64_t *ps = take<int64_t>(sys, n), *us = take<int64_t>(sys, n);
        if (!pl || !pr || !ul || !ur || !ps || !us) {
          status = 1;
        } else {
          // Temporary arrays take the permuted pattern here, unlike in sparseldl_permsymbolic,
          // because the caller's arrays are constant.
          sympat_permute(n, lengths, starts, rows, o->invperm, 1, ul, us, ur);
          sympat_permute(n, ul, us, ur, nullptr, 0, pl, ps, pr);
          int32_t ns = 0;
          int64_t total = 0;
          status = sparseldl_symbfact(sys, n, pl, ps, pr, &ns, nullptr, nullptr, nullptr, &total, &nnzl, &b[0]);
          if (status == 0) bigint_copy(&b[2], &b[0]);
        }
        SYSENV_FREE(sys, pl);
        SYSENV_FREE(sys, pr);
        SYSENV_FREE(sys, ul);
        SYSENV_FREE(sys, ur);
        SYSENV_FREE(sys, ps);
        SYSENV_FREE(sys, us);
      }
    }
    SYSENV_FREE(sys, work);
    symord_destroy(&g);
    SYSENV_FREE(sys, degree);
    // The handler can still veto a finished order: a non-zero answer lands in status and both
    // permutation arrays are dropped below.
    raise(o, SPARSELDL_EV_ORDERDONE, &status, 0);
    if (status != 0) {
      SYSENV_FREE(sys, o->perm);
      SYSENV_FREE(sys, o->invperm);
    } else {
      int64_t nnzA = nnz;
      int32_t m2 = o->ordermode & ~1;
      // Mode 0 accepts up to twice the input entries: with 100 entries, 200 in L pass and 201 do
      // not. Modes 2 and 3 count as not accepted whatever the fill, other modes as accepted.
      bool accepted = o->ordermode == 0 ? nnzl <= 2 * nnzA : m2 != 2;
      if (!accepted) {
        int32_t ignored = 0;
        // The answer goes to a throwaway variable, so the handler is informed but cannot reject
        // the order here.
        raise(o, SPARSELDL_EV_NOTACCEPTED, &ignored, m2 == 2 ? 2.0 : (double)nnzl);
        // The order is kept with its statistics; the copies hold it while
        // the statistics are filled, so that a failure leaves none.
        int32_t *cp = take<int32_t>(sys, n), *ci = take<int32_t>(sys, n);
        if (!cp || !ci) {
          raise(o, SPARSELDL_EV_NOTACCEPTEDFAIL, &ignored, 0);
          status = 1;
          SYSENV_FREE(sys, o->perm);
          SYSENV_FREE(sys, o->invperm);
        } else {
          ivector_copyi32(n, o->perm, cp);
          ivector_copyi32(n, o->invperm, ci);
          bigint_copy(&b[2], &b[0]);
        }
        SYSENV_FREE(sys, cp);
        SYSENV_FREE(sys, ci);
      }
      if (status == 0) {
        o->lstat[1] = nnzl;
        o->lstat[2] = 0;
        o->lstat[3] = nnzl;
        o->istat[1] = o->istat[2] = 0;
        bigint_setint64(&b[3], (int64_t)n + 4 * nnzl);
        // The counters are shifted by one against b: b[0] goes to counter[1] and b[3] to
        // counter[4].
        for (int32_t k = 0; k < 4; k++) bigint_copy(&o->counter[k + 1], &b[k]);
        for (int32_t k = 0; k < n; k++) o->invperm[o->perm[k]] = k;
      }
    }
  }
  double elapsed = 0;
  sysenv_timediff(sys, &elapsed, nullptr, &t0);
  o->timer[1] += elapsed;
  raise(o, SPARSELDL_EV_ORDEREND, &status, elapsed);
  return status;
}

// Factor access.

int32_t sparseldl_colcount(const sparseldl *o, int32_t j) {
  const ldlfactor *f = o->factor;
  int32_t s = f->colsuper[j];
  return f->supercount[s] - (j - f->superptr[s]);
}

int64_t sparseldl_colrowbeg(const sparseldl *o, int32_t j) {
  const ldlfactor *f = o->factor;
  int32_t s = f->colsuper[j];
  return f->superrowoff[s] + (j - f->superptr[s]);
}

int64_t sparseldl_colvalbeg(const sparseldl *o, int32_t j) {
  const ldlfactor *f = o->factor;
  int32_t s = f->colsuper[j];
  int64_t k = j - f->superptr[s], c = f->supercount[s];
  // Skips the k longer columns before j: for k = 2 and c = 5 that is 10 - 1 = 9, or 5 + 4.
  return f->supervaloff[s] + k * c - k * (k - 1) / 2;
}

int32_t sparseldl_getdiag(sparseldl *o, double **D) {
  *D = o->factor->diag;
  return 0;
}

// Hands out the object's own arrays, not copies, and skips outputs passed as NULL. The pointers go
// stale when a later analysis or the release frees the arrays.
int32_t sparseldl_getfactor(sparseldl *o, int32_t *nsuper, int32_t **colsuper, int32_t **supercount,
                            int32_t **superptr, int64_t **rowoff, int64_t **valoff, int32_t **rows, double **L) {
  const ldlfactor *f = o->factor;
  if (nsuper) *nsuper = f->nsuper;
  if (colsuper) *colsuper = f->colsuper;
  if (supercount) *supercount = f->supercount;
  if (superptr) *superptr = f->superptr;
  if (rowoff) *rowoff = f->superrowoff;
  if (valoff) *valoff = f->supervaloff;
  if (rows) *rows = f->rows;
  if (L) *L = f->L;
  return 0;
}

// Finds the columns that a sparse right-hand side with nonzeros at idx can touch, by depth-first
// search without recursion. marks must be zero for all n columns on entry and is zero again on
// return.
void sparseldl_reach(sparseldl *o, int32_t count, const int32_t *idx, int64_t *flops, int32_t *rcount,
                     int32_t *result, int64_t resultcap, int32_t *stack, int64_t stackcap, int32_t *marks) {
  sysenv *sys = o->sys;
  sysenv_checkspace(sys, __FILE__, __LINE__, (uint64_t)o->n, (uint64_t)resultcap);
  sysenv_checkspace(sys, __FILE__, __LINE__, (uint64_t)o->n, (uint64_t)stackcap);
  const int32_t *rows = o->factor->rows;
  int32_t rc = 0;
  for (int32_t q = 0; q < count; q++) {
    int32_t r = idx[q];
    if (marks[r]) continue;
    marks[r] = 1;
    int32_t top = 0;
    stack[top++] = r;
    while (top > 0) {
      int32_t a = stack[top - 1];
      SYSENV_ASSERT(sys, marks[a] != 0);
      const int32_t *ar = rows + sparseldl_colrowbeg(o, a);
      int32_t c = sparseldl_colcount(o, a);
      // A mark is one plus the position to resume at in the column's row list, so a non-zero mark
      // also means visited. Returning to a column continues the scan instead of restarting it.
      int64_t p = marks[a] - 1;
      while (p < c && marks[ar[p]]) p++;
      marks[a] = sysenv_int64toint32(sys, p + 1);
      if (p >= c) {
        top--;
        result[rc++] = a;
      } else {
        marks[ar[p]] = 1;
        stack[top++] = ar[p];
      }
    }
  }
  int64_t fl = 0;
  // Marks are cleared only after the last start index, since they keep later searches from listing
  // a column twice.
  for (int32_t k = 0; k < rc; k++) {
    marks[result[k]] = 0;
    fl += 2 * (int64_t)sparseldl_colcount(o, result[k]);
  }
  // A column is listed after all those it updates, so the reversed list is a valid elimination
  // order. If columns 0 and 1 both have row 2, starting from {0, 1} collects 2, 0, 1 and returns
  // 1, 0, 2.
  for (int32_t a = 0, b = rc - 1; a < b; a++, b--) ivector_swapi32(a, b, result);
  *flops = fl;
  *rcount = rc;
}

// Walks from each start to its root using only the first row of a column. That suffices for a
// sorted factor structure, where the other rows recur in the column which that first row names.
// Columns come path by path: the example for sparseldl_reach gives 0, 2, 1 here, which is not an
// elimination order.
void sparseldl_reachpath(sparseldl *o, int32_t count, const int32_t *idx, int64_t *flops, int32_t *rcount,
                         int32_t *result, int64_t resultcap, int32_t *, int64_t stackcap, int32_t *marks) {
  sysenv *sys = o->sys;
  sysenv_checkspace(sys, __FILE__, __LINE__, (uint64_t)o->n, (uint64_t)resultcap);
  sysenv_checkspace(sys, __FILE__, __LINE__, (uint64_t)o->n, (uint64_t)stackcap);
  const int32_t *rows = o->factor->rows;
  int32_t rc = 0;
  for (int32_t q = 0; q < count; q++) {
    for (int32_t j = idx[q]; !marks[j];) {
      marks[j] = 1;
      result[rc++] = j;
      if (sparseldl_colcount(o, j) == 0) break;
      j = rows[sparseldl_colrowbeg(o, j)];
    }
  }
  int64_t fl = 0;
  for (int32_t k = 0; k < rc; k++) {
    marks[result[k]] = 0;
    fl += 2 * (int64_t)sparseldl_colcount(o, result[k]);
  }
  *flops = fl;
  *rcount = rc;
}

int32_t sparseldl_factor(sparseldl *o, void *) {
  int32_t status = 0;
  raise(o, SPARSELDL_EV_FACTORBEGIN, &status, 0);
  if (status == 0) status = nfac_factor(o->numeric);
  // The end event is raised even after a failure or a cancelled start. Its handler can turn
  // success into a failure but cannot replace an earlier code.
  raise(o, SPARSELDL_EV_FACTOREND, &status, 0);
  return status;
}

// Solves.

namespace {

// x := L^-1 x with t (n doubles) as scratch.
void forward(const sparseldl *o, double *x, double *t) {
  const mathenv *T = o->T;
  const ldlfactor *f = o->factor;
  for (int32_t s = 0; s < f->nsuper; s++) {
    int32_t j0 = f->superptr[s], w = f->superptr[s + 1] - j0, c = f->supercount[s];
    const int32_t *rows = f->rows + f->superrowoff[s];
    const double *L = f->L + f->supervaloff[s];
    // A wide supernode is gathered once, updated densely and scattered once. The first w - 1
    // gathered rows are its own later columns, so t[i] is the current value of column j0 + i. With
    // w = 4 and c = 6, column 1 updates t[2] to t[6].
    if (w > 3) {
      t[0] = x[j0];
      T->dgthr(c, x, t + 1, rows);
      for (int32_t i = 0; i < w; i++) {
        T->daxpy(c - i, L, 1, t + i + 1, 1, -t[i]);
        L += c - i;
      }
      T->dsctr(c, t + 1, rows, x);
    } else {
      for (int32_t i = 0; i < w; i++) {
        // x[j0 + i] is read after the supernode's earlier columns have updated it, so the columns
        // must run in this order. L has a unit diagonal and no division is needed.
        T->daxpyi(c - i, L, rows + i, x, -x[j0 + i]);
        L += c - i;
      }
    }
  }
}

// Subtracts x[j] times column j of L from x. x[j] must be final by then, meaning that all earlier
// columns affecting it have been applied.
void columnaxpy(const sparseldl *o, int32_t j, double *x) {
  const ldlfactor *f = o->factor;
  o->T->daxpyi(sparseldl_colcount(o, j), f->L + sparseldl_colvalbeg(o, j), f->rows + sparseldl_colrowbeg(o, j), x,
               -x[j]);
}

// Shared by all workers of one multi-vector solve. region is the number of doubles per worker,
// slice the start of the first region and regions how many there are.
struct MultiData {
  const sparseldl *o;
  double **x;
  int64_t region;
  double *slice;
  int32_t regions;
};

}  // namespace

int32_t sparseldl_solvel(sparseldl *o, double *x, int64_t used, int64_t capacity, double *work) {
  if (o->n == 0) return 0;
  const mathenv *T = o->T;
  // The alignment unit is added because the slice may start later than used. at is a local copy,
  // so the caller's fill level does not move and the scratch is free again on return.
  SYSENV_ASSERT(o->sys, used + T->alignunit + o->n <= capacity);
  int64_t at = used;
  double *t = nullptr;
  T->bufslice(T, __FILE__, __LINE__, &at, 0, work, o->n, &t);
  forward(o, x, t);
  return 0;
}

int32_t sparseldl_solved(sparseldl *o, double *x) {
  if (o->n > 0) o->T->ddiv(o->n, x, 1, o->factor->diag, 1);
  return 0;
}

// Solves with the transpose of L. Columns run downwards because the product for column j reads
// only rows greater than j, which must already be final.
int32_t sparseldl_solvelt(sparseldl *o, double *x) {
  const ldlfactor *f = o->factor;
  for (int32_t j = o->n - 1; j >= 0; j--)
    x[j] -= o->T->ddoti(sparseldl_colcount(o, j), f->L + sparseldl_colvalbeg(o, j), f->rows + sparseldl_colrowbeg(o, j),
                        x);
  return 0;
}

void sparseldl_solvelmultijob(int32_t worker, int32_t first, int32_t end, void *data) {
  // A worker without vectors must leave before the assertion, because its number may be beyond
  // regions when there are fewer vectors than threads.
  if (first == end) return;
  auto *md = static_cast<MultiData *>(data);
  SYSENV_ASSERT(md->o->sys, worker < md->regions);
  double *t = md->slice + worker * md->region;
  for (int32_t i = first; i < end; i++) forward(md->o, md->x[i], t);
}

// The vectors are independent and L is only read, so each worker needs nothing of its own but
// scratch for forward. With 8 threads and 3 vectors, 3 regions of n plus the alignment unit are
// taken from work.
int32_t sparseldl_solvelmulti(sparseldl *o, int32_t m, double **x, int64_t used, int64_t, double *work) {
  if (m <= 0 || o->n == 0) return 0;
  const mathenv *T = o->T;
  int32_t regions = o->nthreads < m ? o->nthreads : m;
  int64_t region = o->n + T->alignunit;
  int64_t at = used;
  double *slice = nullptr;
  T->bufslice(T, __FILE__, __LINE__, &at, 0, work, regions * region, &slice);
  MultiData md{o, x, region, slice, regions};
  if (o->nthreads > 1) {
    threading_setschedule(o->pool, THREADING_STATIC, 1);
    threading_run(o->pool, sparseldl_solvelmultijob, &md, 0, m);
  } else {
    sparseldl_solvelmultijob(0, 0, m, &md);
  }
  // The jobs cannot fail; the pool's own answer carries no meaning.
  return 0;
}

// Applies only the listed columns, which must come in elimination order, as sparseldl_reach
// returns them. Leaving a column out is right only if its entry of x is zero.
int32_t sparseldl_solvelsub(sparseldl *o, int32_t count, const int32_t *cols, double *x) {
  for (int32_t q = 0; q < count; q++) columnaxpy(o, cols[q], x);
  return 0;
}

// X holds m vectors of n doubles one after another. The cast keeps the offset in 64 bits, as r * n
// can exceed the 32-bit range. The order rule for cols is that of sparseldl_solvelsub.
int32_t sparseldl_solvelsubmulti(sparseldl *o, int32_t m, int32_t count, const int32_t *cols, double *X) {
  for (int32_t q = 0; q < count; q++)
    for (int32_t r = 0; r < m; r++) columnaxpy(o, cols[q], X + (int64_t)r * o->n);
  return 0;
}
