// Linear dependency detection by a crash basis, the basis LU and probing.
#include "math/lindep.h"

#include <cmath>

#include "cpub/ivector.h"
#include "cpub/spmat.h"
#include "cpub/stkbuf.h"
#include "cpub/sysenv.h"
#include "lu/lubas.h"
#include "lu/lubslv.h"
#include "lu/lucond.h"
#include "lu/ludat.h"
#include "lu/lufac.h"
#include "lu/luupd.h"

namespace {

// Scratch from the stack buffer, given back in reverse order.
template <typename T>
T *take(stkbuf *buf, int64_t n) {
  // A count of zero still asks for one element, so an empty model (n = 0) goes through the same
  // calls as any other. Each block is aligned to its element size.
  return static_cast<T *>(stkbuf_pop(buf, __FILE__, __LINE__, sizeof(T) * (uint64_t)(n > 0 ? n : 1), sizeof(T)));
}
template <typename T>
void giveback(stkbuf *buf, T **p) {
  // The buffer takes the address of an untyped pointer, hence the copy; the caller's own pointer
  // is cleared so that a released block cannot be used by mistake.
  void *v = *p;
  stkbuf_push(buf, __FILE__, __LINE__, &v);
  *p = nullptr;
}

// What the LU's column callbacks need to build the basis matrix. An entry k = basis[p] below m
// stands for the artificial column of row k, which is -1 in that row; k >= m stands for column k -
// m of A. With m = 5, entry 3 is the artificial of row 3 and entry 7 is column 2. A nonzero
// conmark takes a row out of the columns of A.
struct colsource {
  int32_t inclart;
  sysenv *env;
  int32_t m, n;
  const int32_t *conmark;
  const int32_t *basis;
  const spmat *acol;
};

// The caller's callback in the form the LU's stop hook can carry; it has to live as long as the LU
// that points to it.
struct stoprecord {
  void *cbdata;
  lindep_callback cb;
};

// Counts the entries that colentries will write for each basis position, so both must apply the
// same tests. An artificial of an excluded row is counted even when inclart is 0: the columns of A
// skip that row, and without the artificial it would have no pivot. An artificial of an active row
// without inclart is an empty column, which leaves the matrix singular on purpose.
void colcount(void *handle, int32_t *counts) {
  const colsource *s = static_cast<const colsource *>(handle);
  for (int32_t p = 0; p < s->m; p++) {
    const int32_t k = s->basis[p];
    int32_t c = 0;
    if (k < s->m) {
      c = s->inclart || s->conmark[k] != 0 ? 1 : 0;
    } else {
      const int32_t j = k - s->m;
      for (int64_t e = s->acol->beg[j]; e < s->acol->end[j]; e++) c += s->conmark[s->acol->sub[e]] == 0;
    }
    counts[p] = c;
  }
}

// Writes each column from starts[p] on, in the layout that the counts fixed. The -1 of the
// artificials agrees with the value passed to lufac_finalize and with the check z[i] = -1 in
// probe; a change of sign must be made in all these places.
void colentries(void *handle, const int32_t *starts, int32_t *rows, double *values, int64_t) {
  const colsource *s = static_cast<const colsource *>(handle);
  for (int32_t p = 0; p < s->m; p++) {
    const int32_t k = s->basis[p];
    int64_t at = starts[p];
    if (k < s->m) {
      if (s->inclart || s->conmark[k] != 0) {
        rows[at] = k;
        values[at] = -1.0;
      }
    } else {
      const int32_t j = k - s->m;
      for (int64_t e = s->acol->beg[j]; e < s->acol->end[j]; e++)
        if (s->conmark[s->acol->sub[e]] == 0) {
          rows[at] = s->acol->sub[e];
          values[at++] = s->acol->val[e];
        }
    }
  }
}

// Turns a nonzero answer of the caller's callback (stage 1) into 1; without a callback the answer
// is 0.
int32_t lustop(void *handle, int32_t, int32_t, void *) {
  const stoprecord *r = static_cast<const stoprecord *>(handle);
  return r->cb && r->cb(r->cbdata, 1) ? 1 : 0;
}

// Counts whole columns of A, entries in excluded rows included, and one for every artificial. It
// is therefore an upper bound on what colcount reports, which suits its use for sizing the LU
// store.
int64_t basisnonzeros(int32_t m, const spmat *acol, const int32_t *basis) {
  int64_t f = 0;
  for (int32_t p = 0; p < m; p++) {
    if (basis[p] < m) {
      f++;
    } else {
      int32_t len;
      spmat_getveclen(acol, basis[p] - m, &len);
      f += len;
    }
  }
  return f;
}

void factorstats(sysenv *env, ludat *lu) {
  const int32_t *sz = ludat_getsizestat(lu);
  sysenv_printf(env, "%-8s: %-10d  %-8s: %-10d  %-8s: %-10d\n", "nnz(bas)", sz[0], "nnz(l)", sz[1], "nnz(u)", sz[2]);
  double mind = 0, maxd = 0, maxl = 0, maxu = 0;
  lufac_getfactorstat(lu, &mind, &maxd, &maxl, &maxu);
  sysenv_printf(env, "%-8s: %-10.2e  %-8s: %-10.2e\n", "max(l)", maxl, "max(u)", maxu);
  sysenv_printf(env, "%-8s: %-10.2e  %-8s: %-10.2e\n", "min(dii)", mind, "max(dii)", maxd);
}

void line(sysenv *env, const char *name, int32_t v) { sysenv_printf(env, "%-*s: %-10d\n", 10, name, v); }

// Buckets by key (0 .. nkeys - 1): head per key, next per item; items are
// entered in increasing order so that each bucket lists them decreasing.
void bucketfill(int32_t nitems, int32_t nkeys, const int32_t *key, int32_t *head, int32_t *next) {
  for (int32_t k = 0; k < nkeys; k++) head[k] = -1;
  for (int32_t i = 0; i < nitems; i++) {
    // A negative key keeps the item out of every bucket, and its next entry stays unset, so it may
    // be reached only through head.
    if (key[i] < 0) continue;
    next[i] = head[key[i]];
    head[key[i]] = i;
  }
}

// Builds a starting basis in three stages. Singleton columns are peeled off with their rows, then
// up to three trial factorizations replace remaining artificials by short columns, and a final
// factorization with artificials leaves a nonsingular basis in lu for probe. Returns 0, or the
// status of the factorization, or 10 when the basis cannot be completed or stabilized. Meanwhile
// conmark holds 0 for an active row, 1 for one the caller excluded, 2 for one set aside for the
// moment, and t + 10 for one solved by column t.
int32_t crash(sysenv *env, const lindepparam *par, int32_t m, int32_t n, const spmat *acolt, const spmat *acol,
              int32_t *conmark, int32_t *basis, int32_t *inbasis, ludat *lu, stkbuf *buf) {
  const int32_t lg = par->log;
  if (lg > 5) sysenv_printf(env, "--- BEGIN Crash\n");
  int32_t *rowcnt = take<int32_t>(buf, m), *colcnt = take<int32_t>(buf, n), *stack = take<int32_t>(buf, n);
  int32_t *rhead = take<int32_t>(buf, (int64_t)n + 1), *rnext = take<int32_t>(buf, m);
  int32_t *chead = take<int32_t>(buf, (int64_t)m + 1), *cnext = take<int32_t>(buf, n);
  int32_t *saved = take<int32_t>(buf, m), *fresh = take<int32_t>(buf, m);
  for (int32_t j = 0; j < n; j++) colcnt[j] = 0;
  int32_t nrow = 0;
  for (int32_t i = 0; i < m; i++) {
    // A key of -1 keeps excluded rows out of the row buckets below.
    rowcnt[i] = -1;
    if (conmark[i] != 0) continue;
    nrow++;
    int32_t len;
    spmat_getveclen(acolt, i, &len);
    rowcnt[i] = len;
    for (int64_t e = acolt->beg[i]; e < acolt->end[i]; e++) colcnt[acolt->sub[e]]++;
  }
  // Column counts cover active rows only and can only fall from here on. A column thus enters the
  // stack at most once, either here or when its count drops to 1, and n slots are enough.
  int32_t ncol = 0, top = 0;
  for (int32_t j = 0; j < n; j++) {
    if (colcnt[j] > 0) ncol++;
    if (colcnt[j] == 1) stack[top++] = j;
  }
  const int32_t nsin = top;
  if (lg > 6) {
    line(env, "nrow", nrow);
    line(env, "ncol", ncol);
    line(env, "nsin", nsin);
  }
  // Takes row r out of the column counts and stacks each column left with a single active entry.
  // The callers set conmark[r] as well, for the search of a singleton's row relies on it.
  auto removerow = [&](int32_t r) {
    for (int64_t e = acolt->beg[r]; e < acolt->end[r]; e++) {
      const int32_t c = acolt->sub[e];
      if (colcnt[c] > 0 && --colcnt[c] == 1) stack[top++] = c;
    }
  };
  if (ncol > nrow) {
    bucketfill(m, n + 1, rowcnt, rhead, rnext);
    // While mark is set, rows have left only together with a pivot column that is zero in all rows
    // still active. Such a row has coefficient zero in any dependency, so it can stay out of the
    // LU and the probing. Once a row is set aside without a pivot, this argument no longer holds
    // and mark goes off for good.
    bool mark = nsin > 0;
    int32_t tri = 0, piv = 0, key = n;
    for (;;) {
      while (top > 0) {
        const int32_t c = stack[--top];
        // The count may have dropped to 0 since the column was stacked, when its last row was
        // taken by another singleton.
        if (colcnt[c] != 1 || inbasis[c] != 0) continue;
        int32_t r = -1;
        double K = 0.0;
        for (int64_t e = acol->beg[c]; e < acol->end[c] && r < 0; e++)
          if (conmark[acol->sub[e]] == 0) {
            r = acol->sub[e];
            K = fabs(acol->val[e]);
          }
        if (r < 0) sysenv_fatalerror(env, __FILE__, __LINE__, "Not found");
        int32_t t = c;
        double at = K;
        // Several singletons may share row r. The first pass finds the largest entry, the second
        // accepts a column with fewer entries if its value exceeds a tenth of that. With values 8,
        // 5 and 0.5 in columns of length 9, 3 and 1, the bar is 0.8 and the column with 5 is
        // taken.
        for (int64_t e = acolt->beg[r]; e < acolt->end[r]; e++) {
          const int32_t c2 = acolt->sub[e];
          if (colcnt[c2] == 1 && inbasis[c2] == 0 && fabs(acolt->val[e]) > K) {
            t = c2;
            K = fabs(acolt->val[e]);
            at = K;
          }
        }
        int32_t L;
        spmat_getveclen(acol, t, &L);
        for (int64_t e = acolt->beg[r]; e < acolt->end[r]; e++) {
          const int32_t c2 = acolt->sub[e];
          int32_t len2;
          spmat_getveclen(acol, c2, &len2);
          if (colcnt[c2] == 1 && inbasis[c2] == 0 && fabs(acolt->val[e]) > 0.1 * K && len2 < L) {
            t = c2;
            at = fabs(acolt->val[e]);
          }
        }
        // A pivot that is too small, or not a number, is refused. The row stays active and may
        // still be set aside as a long row below.
        if (!(at > par->tolcrash)) continue;
        SYSENV_ASSERT(env, basis[r] == r && inbasis[t] == 0);
        if (mark) {
          tri++;
          // The offset 10 keeps column 0 apart from the marks 1 and 2. lindep decodes the value at
          // the end, so basis[r] still shows the artificial until then.
          conmark[r] = t + 10;
        } else {
          // A pivot found after a row was set aside goes into the basis proper, and its row
          // returns to the LU once the marks of 2 are cleared.
          piv++;
          inbasis[t] = 1;
          conmark[r] = 2;
          basis[r] = m + t;
        }
        removerow(r);
      }
      mark = false;
      int32_t r = -1;
      // With no singleton left, the longest active row is set aside to expose new ones. Its
      // artificial stays in the basis. The keys are the original row lengths, so key only moves
      // down and the whole search is linear; empty rows (key 0) are not picked.
      while (key >= 1 && r < 0) {
        while (rhead[key] >= 0 && conmark[rhead[key]] != 0) rhead[key] = rnext[rhead[key]];
        if (rhead[key] >= 0) {
          r = rhead[key];
          rhead[key] = rnext[r];
        } else {
          key--;
        }
      }
      if (r < 0) break;
      conmark[r] = 2;
      removerow(r);
    }
    // Rows set aside or pivoted in the second phase become active again; only those marked t + 10
    // or excluded by the caller stay out of the factorizations.
    for (int32_t i = 0; i < m; i++)
      if (conmark[i] == 2) conmark[i] = 0;
    if (lg > 6) {
      line(env, "Tri.", tri);
      line(env, "Crash", piv);
    }
  }
  // Columns by their full length, for the dumps of the tries.
  for (int32_t j = 0; j < n; j++) {
    int32_t len;
    spmat_getveclen(acol, j, &len);
    stack[j] = len;  // reused as the keys
  }
  bucketfill(n, m + 1, stack, chead, cnext);
  const int32_t rule = ludat_getpivotrule(lu);
  const double tolapiv = ludat_gettol(lu, 1), tolrpiv = ludat_gettol(lu, 2);
  if (lg > 6) {
    sysenv_printf(env, "%-*s: %-10.2e\n", 10, "LU tolapiv", tolapiv);
    sysenv_printf(env, "%-*s: %-10.2e\n", 10, "LU tolrpiv", tolrpiv);
  }
  // Looser tests for the trial factorizations: a tolcrash of 1e-6 gives an absolute tolerance of
  // 1e-3. The old values are put back before the final factorization.
  if (ncol > nrow) {
    ludat_settol(lu, 1, sqrt(par->tolcrash), nullptr);
    ludat_settol(lu, 2, 0.01, nullptr);
  }
  // The number of artificials that is not worth another try: m = 500 gives 50, m = 5000 gives 200.
  const int32_t limit = m / 10 < 200 ? m / 10 : 200;
  int32_t st = 0, ckey = 1;
  for (int32_t u = 0; u < 3; u++) {
    int32_t mis = 0;
    // Positions that still hold the artificial of an active row, which are the places a try can
    // fill.
    for (int32_t p = 0; p < m; p++) mis += basis[p] < m && conmark[basis[p]] == 0;
    if (lg > 3) {
      line(env, "Try", u);
      line(env, "num(mis)", mis);
    }
    // With more nonempty columns than active rows, tries go on until few artificials are left.
    // Otherwise no peeling took place, so the first try runs whatever the count is, and it is the
    // only one.
    if ((u == 0 && ncol > nrow && mis <= limit) || (u >= 1 && (ncol <= nrow || mis <= limit))) {
      if (lg > 1) sysenv_printf(env, "Terminate crash in try: %d.\n", u);
      break;
    }
    if (lg > 6) sysenv_printf(env, "Try dump.\n");
    for (int32_t p = 0; p < m; p++) saved[p] = basis[p];
    int32_t dumped = 0;
    // Each open position gets the shortest column not yet in the basis. ckey and chead keep their
    // place from one try to the next, so a column is offered once and a later try brings new ones.
    // Starting at key 1 leaves out empty columns.
    for (int32_t p = 0; p < m && ckey <= m; p++) {
      if (!(basis[p] < m && conmark[basis[p]] == 0)) continue;
      int32_t c = -1;
      while (ckey <= m && c < 0) {
        if (chead[ckey] < 0) {
          ckey++;
          continue;
        }
        const int32_t cand = chead[ckey];
        chead[ckey] = cnext[cand];
        if (!inbasis[cand]) c = cand;
      }
      if (c < 0) break;
      inbasis[c] = 1;
      basis[p] = m + c;
      dumped++;
    }
    if (lg > 6) sysenv_printf(env, "%-8s: %-10d\n", "Num dump", dumped);
    if (dumped == 0) break;
    // Only the rank and the pivots of a trial factorization are read, so the drop switches are on
    // just for it; the final one needs both factors.
    ludat_setdropl(lu, 1);
    ludat_setdropu(lu, 1);
    int32_t nart = 0;
    // Without artificials for active rows, m - rank is the number of rows the chosen columns fail
    // to cover. Status 26 (rank below m) is therefore an expected outcome here.
    const int32_t fr = lindep_refactor(env, lg, 0, 0, m, n, acol, conmark, basis, lu, &nart, buf);
    ludat_setdropl(lu, 0);
    ludat_setdropu(lu, 0);
    if (lg > 6) sysenv_printf(env, "%-8s: %-d\n", "F. resp", fr);
    int32_t rank = 0;
    lufac_getrank(lu, &rank);
    // A try must lower the number of uncovered rows. With mis = 60, a rank of m - 40 is kept and a
    // rank of m - 60 is undone.
    const bool restore = !(fr == 0 || fr == 26) || m - rank >= mis;
    if (lg > 6) {
      sysenv_printf(env, "%-8s: %-d\n", "rank", rank);
      sysenv_printf(env, "%-8s: %-d\n", "restore", restore ? 1 : 0);
    }
    // The marks are cleared for the old basis and set again after the change, because columns
    // without a pivot drop out.
    for (int32_t p = 0; p < m; p++)
      if (basis[p] >= m) inbasis[basis[p] - m] = 0;
    if (restore) {
      for (int32_t p = 0; p < m; p++) basis[p] = saved[p];
    } else {
      // Puts each pivot column at the position of its pivot row and gives uncovered rows their own
      // artificial. This keeps the rule that an artificial in the basis sits at the position of
      // its row, which later assertions check.
      for (int32_t i = 0; i < m; i++) {
        int32_t col;
        double v;
        lufac_getpivot(lu, i, &col, &v);
        fresh[i] = col < m ? basis[col] : i;
      }
      for (int32_t p = 0; p < m; p++) basis[p] = fresh[p];
    }
    for (int32_t p = 0; p < m; p++)
      if (basis[p] >= m) inbasis[basis[p] - m] = 1;
    if (restore) break;
  }
  ludat_setpivotrule(lu, rule);
  ludat_settol(lu, 1, tolapiv, nullptr);
  ludat_settol(lu, 2, tolrpiv, nullptr);
  int32_t nart = 0;
  st = lindep_refactor(env, lg, 1, 0, m, n, acol, conmark, basis, lu, &nart, buf);
  // The factorization is finished with artificials for the missing pivots. colmap then tells which
  // positions were filled with one, and basis and inbasis must follow, or they would no longer
  // describe the matrix held in lu.
  if (st == 26) {
    if (lg != 0) sysenv_printf(env, "%d: Singular basis\n", 1109);
    int32_t *colmap = fresh;
    if (lufac_finalize(lu, colmap, -1.0) != 0) {
      st = 10;
    } else {
      SYSENV_ASSERT(env, ludat_isfactored(lu));
      for (int32_t p = 0; p < m; p++) {
        const int32_t k = colmap[p];
        if (k >= m) continue;
        SYSENV_ASSERT(env, k >= 0);
        if (basis[p] >= m) {
          SYSENV_ASSERT(env, inbasis[basis[p] - m]);
          inbasis[basis[p] - m] = 0;
        }
        basis[p] = k;
      }
      st = 0;
    }
  }
  if (st == 0 && ludat_isfactored(lu)) {
    if (lg > 1) factorstats(env, lu);
    double mind, maxd, maxl, maxu;
    lufac_getfactorstat(lu, &mind, &maxd, &maxl, &maxu);
    // Huge factor entries or a bad condition estimate call for one more factorization with a
    // stricter relative pivot tolerance: its square root, at most 0.5, so 0.01 becomes 0.1. The
    // stricter value stays in force for the probing.
    bool refactor = maxd > 1e16 || maxu > 1e16;
    if (!refactor) {
      double *x = take<double>(buf, 3 * (int64_t)m), est;
      refactor = lucond(lu, &est, x, 2 * (int64_t)m, x + m) == LU_CONDSTOP;
      giveback(buf, &x);
    }
    if (refactor) {
      const double t = sqrt(ludat_gettol(lu, 2));
      ludat_settol(lu, 2, t < 0.5 ? t : 0.5, nullptr);
      const int32_t r = lindep_refactor(env, lg, 1, 0, m, n, acol, conmark, basis, lu, &nart, buf);
      if (r != 0 || nart > 0) st = 10;
      if (lg > 2) factorstats(env, lu);
    }
  }
  giveback(buf, &fresh);
  giveback(buf, &saved);
  giveback(buf, &cnext);
  giveback(buf, &chead);
  giveback(buf, &rnext);
  giveback(buf, &rhead);
  giveback(buf, &stack);
  giveback(buf, &colcnt);
  giveback(buf, &rowcnt);
  if (lg > 5) sysenv_printf(env, "--- END Crash\n");
  return st;
}

// Tries to drive each artificial of an active row out of the basis. For row i at position p, the
// solution of B' z = e_p has z[i] = -1, and z'A is zero on the basic columns. If it is negligible
// on the others too, row i is the sum of z[k] times row k, and it is listed in deplist. Otherwise
// a column with a nonzero product replaces the artificial. With row 2 equal to twice row 0, z is
// (2, 0, -1).
int32_t probe(sysenv *env, const lindepparam *par, lindepstat *stat, int32_t m, int32_t n, const spmat *acolt,
              const spmat *acol, const double *rhs, const int32_t *conmark, int32_t *basis, int32_t *inbasis,
              int32_t *ndep, int32_t *deplist, double *bv, ludat *lu, stkbuf *buf, void *cbdata, lindep_callback cb) {
  const int32_t lg = par->log;
  if (lg > 1) sysenv_printf(env, "--- BEGIN Pivot\n");
  int32_t s1, s2, s3;
  luupd_worksizes32(m, m, &s1, &s2, &s3);
  int32_t *mark = take<int32_t>(buf, m), *key = take<int32_t>(buf, m), *pos = take<int32_t>(buf, m);
  int32_t *head = take<int32_t>(buf, (int64_t)n + 1), *next = take<int32_t>(buf, m), *cand = take<int32_t>(buf, m);
  int32_t *w1 = take<int32_t>(buf, s1), *w2 = take<int32_t>(buf, s2), *zlist = take<int32_t>(buf, m);
  int32_t *touched = take<int32_t>(buf, n), *seen = take<int32_t>(buf, n), *clist = take<int32_t>(buf, m);
  double *w3 = take<double>(buf, s3), *z = take<double>(buf, m), *w = take<double>(buf, n);
  double *cvec = take<double>(buf, m), *e = take<double>(buf, m), *dz = take<double>(buf, m);
  for (int32_t i = 0; i < m; i++) {
    // A private copy, so that listing a row as dependent leaves the caller's conmark alone.
    mark[i] = conmark[i];
    pos[i] = -1;
    z[i] = cvec[i] = e[i] = dz[i] = 0.0;
    zlist[i] = 0;
  }
  // These arrays must be zero when the solves and updates begin; the loop below restores that
  // state after each use instead of clearing everything.
  for (int32_t a = 0; a < s2; a++) w2[a] = 0;
  for (int32_t a = 0; a < s3; a++) w3[a] = 0.0;
  for (int32_t j = 0; j < n; j++) {
    seen[j] = 0;
    w[j] = 0.0;
  }
  for (int32_t a = 0; a < *ndep; a++) mark[deplist[a]] = 1;
  for (int32_t i = 0; i < m; i++) {
    int32_t len;
    spmat_getveclen(acolt, i, &len);
    key[i] = mark[i] == 0 ? len : 0;
  }
  for (int32_t p = 0; p < m; p++)
    if (basis[p] < m) pos[basis[p]] = p;
  bucketfill(m, n + 1, key, head, next);
  int32_t rsze = 0;
  // Candidates are ordered by row length, shortest first. Key 0 is passed over, which leaves out
  // excluded rows and rows without entries.
  for (int32_t k = 1; k <= n; k++)
    for (int32_t i = head[k]; i >= 0; i = next[i])
      if (pos[i] >= 0) {
        SYSENV_ASSERT(env, basis[pos[i]] == i);
        cand[rsze++] = pos[i];
      }
  if (lg > 2) {
    sysenv_printf(env, "%-8s: %-d\n", "Outer it.", 0);
    sysenv_printf(env, "%-8s: %-d\n", "numcon", m);
    sysenv_printf(env, "%-8s: %-d\n", "rsze", rsze);
  }
  // Decides whether a fruitless search may be cut short. With wrkrel = 100, wrkabs = 5 and m =
  // 1024, where the logarithm is 10, more than 1000 candidates are needed.
  const bool armed = (par->wrkrel < 0 && par->wrkabs != 0) ||
                     ((int64_t)rsze > (int64_t)par->wrkrel * ivector_ceillog2(m) && rsze > par->wrkabs);
  const int32_t ndep0 = *ndep;
  int32_t st = 0;
  for (int32_t t = 0; t < rsze && !st; t++) {
    const int32_t p = cand[t], i = basis[p];
    SYSENV_ASSERT(env, i < m && mark[i] == 0);
    stat->nprobe++;
    // z: row p of the inverse, B' z = e_p.
    e[p] = 1.0;
    int32_t one = p, znz = 0;
    const int32_t sr = lubslv_btransparsetol(lu, 1, e, &one, &znz, z, 0.0, 0.0, zlist, w2, s1, w1, m, dz);
    SYSENV_ASSERT(env, sr == 0 && znz >= 1 && fabs(z[i] + 1.0) <= 1e-14);
    // Clears the marks of the solve through the list of its nonzeros, before zlist is used again.
    for (int32_t a = 0; a < znz; a++) w2[zlist[a]] = 0;
    // w = A' z over the rows z reaches.
    int32_t nt = 0;
    uint64_t work = 0;
    double rowmax = 0.0, zmax = 0.0;
    for (int64_t q = acolt->beg[i]; q < acolt->end[i]; q++) rowmax = fmax(rowmax, fabs(acolt->val[q]));
    if (znz == 1) SYSENV_ASSERT(env, zlist[0] == i);
    // Excluded rows and rows whose artificial is still basic have z = 0, since their column of B
    // is just -1 in that row. The sum therefore runs over row i and rows already covered by a
    // column of A, so a dependency is expressed without rows listed earlier.
    for (int32_t a = 0; a < znz; a++) {
      const int32_t k = zlist[a];
      const double zk = z[k];
      if (zk == 0.0) continue;
      if (k != i) zmax = fmax(zmax, fabs(zk));
      for (int64_t q = acolt->beg[k]; q < acolt->end[k]; q++) {
        const int32_t j = acolt->sub[q];
        if (!seen[j]) {
          seen[j] = 1;
          touched[nt++] = j;
        }
        w[j] += zk * acolt->val[q];
      }
      work += (uint64_t)(acolt->end[k] - acolt->beg[k]);
    }
    work += (uint64_t)nt;
    bigint_adduint64(&stat->work, work);
    int32_t jbest = -1;
    // Basic columns are skipped because their product is zero but for rounding. The largest
    // remaining product serves both as the test for dependency and as the pivot.
    for (int32_t a = 0; a < nt; a++) {
      const int32_t j = touched[a];
      if (!inbasis[j] && (jbest < 0 || fabs(w[j]) > fabs(w[jbest]))) jbest = j;
    }
    // The test scales with the largest entry of row i but has a floor. With both tolerances at
    // 1e-6, a largest entry of 1000 gives 1e-3 and one of 0.5 gives 1e-6.
    const double tol = fmax(rowmax * par->tolreldep, par->tolabsdep);
    const bool dependent = jbest < 0 || fabs(w[jbest]) <= tol;
    const double wbest = jbest >= 0 ? w[jbest] : 0.0;
    for (int32_t a = 0; a < nt; a++) {
      w[touched[a]] = 0.0;
      seen[touched[a]] = 0;
    }
    if (dependent) {
      // The right-hand side that the other rows imply for row i. The caller can compare bv[i] with
      // rhs[i] to tell a redundant row from a contradictory one.
      double b = 0.0;
      for (int32_t a = 0; a < znz; a++) {
        const int32_t k = zlist[a];
        if (k == i || z[k] == 0.0) continue;
        SYSENV_ASSERT(env, conmark[k] == 0);
        b += z[k] * rhs[k];
      }
      if (bv) bv[i] = b;
      if (lg > 1) {
        sysenv_printf(env, "A linear dependency is located. Eliminate row: %d\n", i);
        sysenv_printf(env, "||a_{i:}||_inf: %e  ||cer||: %e  bv: %e nz(cer):%d\n", rowmax, zmax, bv ? bv[i] : 0.0,
                      znz);
      }
      deplist[(*ndep)++] = i;
    }
    for (int32_t a = 0; a < znz; a++) z[zlist[a]] = 0.0;
    if (!dependent) {
      (void)wbest;
      int32_t cnz = 0;
      // Collects the column over active rows only, as colentries does, so that the update matches
      // the matrix that was factored.
      for (int64_t q = acol->beg[jbest]; q < acol->end[jbest]; q++) {
        const int32_t r = acol->sub[q];
        if (conmark[r] != 0) continue;
        if (cvec[r] == 0.0) clist[cnz++] = r;
        cvec[r] += acol->val[q];
      }
      const int32_t ur = luupd_replacecolumn(lu, p, p, &cnz, cvec, clist, s1, w1, s2, w2, s3, w3);
      for (int32_t a = 0; a < m; a++) cvec[a] = 0.0;
      // After an unstable update the basis is left as it was: the artificial stays, and the row is
      // not listed as dependent.
      if (ur != LU_UNSTABLE) {
        inbasis[jbest] = 1;
        basis[p] = m + jbest;
        // The new column is entered in basis before this point because the factorization is
        // rebuilt from basis. The pivot tolerance is tightened afterwards and so takes effect at
        // the next rebuild.
        if (ur == LU_UPDNOSTORE || ur == LU_REFACTOR) {
          int32_t nart = 0;
          st = lindep_refactor(env, lg, 1, 1, m, n, acol, conmark, basis, lu, &nart, buf);
          if (!st) {
            int32_t rank;
            lufac_getrank(lu, &rank);
            SYSENV_ASSERT(env, rank == m);
            if (lg > 0 && nart > 0)
              sysenv_printf(env, "Number of artificial variables inserted during factor: %d\n", nart);
            const double tr = sqrt(ludat_gettol(lu, 2));
            ludat_settol(lu, 2, tr < 0.5 ? tr : 0.5, nullptr);
            double mind, maxd;
            lufac_getdiagstat(lu, &mind, &maxd, nullptr, nullptr);
            if (lg > 0 && maxd >= 1e12 * mind)
              sysenv_printf(env, "Refactor due to numerical instability. minu: %e maxu: %e\n", mind, maxd);
          }
        }
      }
    }
    if (!st && cb) st = cb(cbdata, 1);
    // Gives up with status 32 if no dependency has turned up by then; with wrkabs = 5 that is
    // after the probe with t = 500.
    if (!st && armed && par->wrkabs >= 0 && *ndep == ndep0 && (int64_t)t >= 100 * (int64_t)par->wrkabs) {
      if (lg > 0)
        sysenv_printf(env, "No linear dependencies located during the probing.  t: %d Threshold: %d\n", t,
                      100 * par->wrkabs);
      st = 32;
    }
  }
  if (lg > 0 && ludat_isfactored(lu)) factorstats(env, lu);
  giveback(buf, &dz);
  giveback(buf, &e);
  giveback(buf, &cvec);
  giveback(buf, &w);
  giveback(buf, &z);
  giveback(buf, &w3);
  giveback(buf, &clist);
  giveback(buf, &seen);
  giveback(buf, &touched);
  giveback(buf, &zlist);
  giveback(buf, &w2);
  giveback(buf, &w1);
  giveback(buf, &cand);
  giveback(buf, &next);
  giveback(buf, &head);
  giveback(buf, &pos);
  giveback(buf, &key);
  giveback(buf, &mark);
  if (lg > 1) sysenv_printf(env, "--- END Pivot\n");
  return st;
}

}  // namespace

// Zero log output, tolerances of 1e-6, and work limits that let the probing stop early only when
// there are many candidates.
void lindep_setdefaults(lindepparam *param) {
  param->log = 0;
  param->tolaij = 1e-6;
  param->tolcrash = 1e-6;
  param->tolabsdep = 1e-6;
  param->tolreldep = 1e-6;
  param->wrkabs = 5;
  param->wrkrel = 100;
}

// The size in bytes of the stack buffer that lindep needs, computed in 64 bits; negative
// dimensions count as 0. A new scratch array in probe, lindep_refactor or lindep must be added to
// the sum below. The arrays of crash are given back before probe starts.
void lindep_worksize(int32_t m, int32_t n, int64_t *size) {
  const int64_t M = m > 0 ? m : 0, N = n > 0 ? n : 0;
  auto mx = [](int64_t a, int64_t b) { return a > b ? a : b; };
  int64_t s = mx(4 * M, 12 * N);
  s = mx(s, 8 * (M + mx(N + 2 * M, 3 * M)) + 4 * (mx(4 * (11 * M + 2), M) + M + N + mx(M, N) + mx(2 * M, N) + M));
  // What this implementation takes at its deepest: the inbasis marks, the
  // probing's arrays and a refactorization inside it.
  const int64_t own = 4 * (N + 8 * M + 3 * N + 9 * M + 1) + 8 * (2 * M + N + 5 * M) + 4 * (11 * M + 2) + 8 * 3 * M +
                      4 * (7 * M + 4 * N + 2) + 64;
  *size = mx(s, own);
}

// Advances a number kept as an integer part s1 below 2^27 and a fraction s2, and returns their
// sum. The multiplication is split so that the carry b of the fraction goes into the integer part.
// From s1 = 1 and s2 = 0.5, x is 29880038.5 and v is 59760077 + 10368889 + 29880038, giving
// 100009004.5. s2 must not be negative, as x is converted to an unsigned integer.
double lindep_randomstep(int32_t *s1, double *s2) {
  const double x = *s2 * 59760077.0;
  const uint64_t b = (uint64_t)x;
  const uint64_t v = (uint64_t)(int64_t)*s1 * 59760077ull + (uint64_t)(*s2 * 20737779.0) + b;
  *s1 = (int32_t)(v & ((1u << 27) - 1));
  *s2 = x - (double)b;
  return *s1 + (x - (double)b);
}

// Factors the matrix described by basis and conmark from scratch, enlarging the store as needed.
// Returns 0 on success, 26 when the rank is below m and complete is 0, and 10 when completing the
// basis fails. With complete set, missing pivots are filled and their number goes to *nart.
int32_t lindep_refactor(sysenv *env, int32_t loglevel, int32_t inclart, int32_t complete, int32_t m, int32_t n,
                        const spmat *acol, const int32_t *conmark, const int32_t *basis, ludat *lu, int32_t *nart,
                        stkbuf *buf) {
  if (loglevel > 2) sysenv_printf(env, "lindep_refactor: Include artificials in factor: %d\n", inclart);
  *nart = 0;
  ludat_invalidate(lu);
  int64_t ni, nd;
  lufac_worksizes64(m, m, &ni, &nd);
  int32_t *iw = take<int32_t>(buf, ni);
  double *dw = take<double>(buf, nd);
  int64_t f = basisnonzeros(m, acol, basis);
  int64_t cap = ludat_getcapacity(lu);
  // Three times the nonzeros leaves room for fill. With m = 100 and f = 250 the need is 750; a
  // capacity of 500 then grows to 1000, as at least doubling keeps resizes rare.
  int64_t need = 3 * f > 3 * (int64_t)m + 1 ? 3 * f : 3 * (int64_t)m + 1;
  int32_t lr = LU_OK;
  if (cap < need || ludat_isoutofspace(lu)) {
    int64_t want = need > 2 * cap ? need : 2 * cap;
    lr = want <= INT32_MAX ? ludat_resize(__FILE__, __LINE__, lu, (int32_t)want) : LU_NOSTORE;
  }
  // src lives on this stack frame, so the LU's pointer to it is removed again before returning.
  colsource src{inclart, env, m, n, conmark, basis, acol};
  if (!lr) {
    lufac_setcolumnsource(lu, &src, colcount, colentries);
    // Only a lack of store leads to another round. The capacity at least doubles each time, so the
    // loop ends with a result, a failed resize or the 32-bit limit.
    for (;;) {
      lufac_reset(lu);
      lr = lufac_factor(lu, ni, iw, nd, dw);
      if (lr != LU_NOSTORE && lr != LU_SOURCEFULL) break;
      f = basisnonzeros(m, acol, basis);
      cap = ludat_getcapacity(lu);
      int64_t want = 5 * f;
      if (want < 3 * (int64_t)m) want = 3 * (int64_t)m;
      if (want < 2 * cap) want = 2 * cap;
      const int32_t rr = want <= INT32_MAX ? ludat_resize(__FILE__, __LINE__, lu, (int32_t)want) : LU_NOSTORE;
      if (rr) {
        lr = rr;
        break;
      }
    }
    lufac_setcolumnsource(lu, nullptr, nullptr, nullptr);
  }
  int32_t st;
  switch (lr) {
    case LU_OK: st = 0; break;
    case LU_NOMEMORY: st = 1; break;
    case LU_NOSTORE:
    case LU_SOURCEFULL: st = 30; break;
    case LU_STOP: st = 6; break;
    case LU_WORKLIMIT: st = 32; break;
    default: st = 23; break;
  }
  if (st == 0) {
    int32_t r;
    lufac_getrank(lu, &r);
    if (loglevel != 0) sysenv_printf(env, "rank: %d numcon: %d\n", r, m);
    if (r < m) {
      if (!complete) {
        st = 26;
      } else {
        *nart = m - r;
        st = lufac_finalize(lu, iw, -1.0) ? 10 : 0;
      }
    }
  }
  giveback(buf, &dw);
  giveback(buf, &iw);
  if (loglevel > 2) sysenv_printf(env, "lindep_refactor: done\n");
  return st;
}

// Runs crash and then probe on an LU made for this call. The callback is asked with 0 before, 1
// during and 2 after the work; a nonzero answer to the first skips the work, yet the last call is
// still made.
int32_t lindep(sysenv *env, const lindepparam *param, lindepstat *stat, int32_t m, int32_t n, const spmat *acolt,
               const spmat *acol, const double *rhs, int32_t *conmark, int32_t *basis, int32_t *ndep,
               int32_t *deplist, double *bv, void *cbdata, lindep_callback cb, stkbuf *buf) {
  int32_t st = cb ? cb(cbdata, 0) : 0;
  stat->nprobe = 0;
  bigint_zero(&stat->work);
  *ndep = 0;
  const int32_t lg = param->log;
  if (!st && lg > 1) {
    sysenv_printf(env, "%-16s: %-10d  %-16s: %-10d\n", "numcon", m, "numvar", n);
    sysenv_printf(env, "%-16s: %-10.1e  %-16s: %-10e\n", "tolaij", param->tolaij, "tolabsdep", param->tolabsdep);
    sysenv_printf(env, "%-16s: %-10d  %-16s: %-10d\n", "Chk. wrk. rel", param->wrkrel, "Chl. wrk. abs.",
                  param->wrkabs);
  }
  if (!st && m > 0) {
    ludat *lu = nullptr;
    const int32_t cr = ludat_create(env, m, m, &lu);
    if (cr) {
      st = cr == LU_NOMEMORY ? 1 : 12;
    } else {
      stoprecord stop{cbdata, cb};
      ludat_settiming(lu, 0);
      ludat_setcallback(lu, &stop, lustop);
      ludat_setpivotrule(lu, 1);
      if (lg > 1) sysenv_printf(env, "--- BEGIN Find dependencies\n");
      int32_t *inbasis = take<int32_t>(buf, n);
      for (int32_t j = 0; j < n; j++) inbasis[j] = 0;
      for (int32_t i = 0; i < m; i++) {
        // Callers may use any nonzero mark. Reducing it to 1 matters because values from 10 on
        // carry a column: a mark of 12 would be read as column 2.
        if (conmark[i] != 0) conmark[i] = 1;
        basis[i] = i;
      }
      st = crash(env, param, m, n, acolt, acol, conmark, basis, inbasis, lu, buf);
      if (!st)
        st = probe(env, param, stat, m, n, acolt, acol, rhs, conmark, basis, inbasis, ndep, deplist, bv, lu, buf,
                   cbdata, cb);
      // Runs after a failure as well, so that the caller gets conmark back with just 0 and 1 and
      // finds the peeled columns in basis. A mark of 10 becomes basis entry m, which is column 0.
      for (int32_t i = 0; i < m; i++) {
        if (conmark[i] < 10) continue;
        SYSENV_ASSERT(env, basis[i] == i);
        basis[i] = m + conmark[i] - 10;
        conmark[i] = 0;
      }
      giveback(buf, &inbasis);
      if (lg > 1) {
        sysenv_printf(env, "--- END Find dependencies\n");
        if (ludat_isfactored(lu)) factorstats(env, lu);
      }
      if (lg > 5) lubas_printworkstat(lu);
      ludat_destroy(&lu);
    }
  }
  if (cb) {
    const int32_t r = cb(cbdata, 2);
    // An earlier error takes precedence over the answer to the closing call.
    if (!st) st = r;
  }
  return st;
}
