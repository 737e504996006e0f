// Initial basis guess of basis identification.
#include <algorithm>
#include <cmath>

#include "basic/purif.h"
#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lu/ludat.h"
#include "lu/lufac.h"
#include "lyrax.h"
#include "misc/prque.h"
#include "order/blkord.h"

namespace {

// Places superbasics: the triangular part of their block ordering first, then
// row by row through a bucket queue keyed by the superbasic entries left.
// 0, or 1 when the queue record cannot be allocated.
int32_t guess(sysenv *sys, const purifpar *par, int32_t m, int32_t dim, int32_t n, purif_crashwork *w) {
  // The guess covers the whole basis only, which lets the loops below use dim and m
  // interchangeably.
  SYSENV_ASSERT(sys, dim == m);
  int32_t *place = w->place, *inv = w->inv, *oskx = w->oskx;
  const spmat *arow = w->arow, *acol = w->acol;
  purifhead *head = w->head;
  const int64_t isize = w->isize;
  int32_t *iwork = w->iwork;
  blkord_crashmatch(sys, acol, dim, place, inv, w->nsb, 0.0, w->sblist, nullptr,
                    std::min<int64_t>((int64_t)m + n, isize), iwork);
  int32_t maxtran = 0;
  // The first tri places and the first tri list entries belong together: superbasic sblist[i] is
  // paired with row place[i].
  const int32_t tri = blkord_trianglepart(sys, acol, dim, place, inv, w->nsb, w->sblist, nullptr, &maxtran,
                                          std::min<int64_t>(4 * (int64_t)dim, isize), iwork);
  if (par->loglevel >= 5) {
    sysenv_printf(sys, "%-*s", -8, "Blkord.");
    sysenv_printf(sys, "  %-*s:  %-*d", -8, "nrowc", -8, dim);
    sysenv_printf(sys, "  %-*s:  %-*d", -8, "csze", -8, w->nsb);
    sysenv_printf(sys, "  %-*s:  %-*d", -8, "maxtran", -8, maxtran);
    sysenv_printf(sys, "  %-*s:  %-*d", -8, "blksze", -8, tri);
    sysenv_printf(sys, "\n");
  }
  // The BAS key is a temporary mark here, keeping a placed superbasic out of the row counts and
  // out of the greedy choice below.
  for (int32_t i = 0; i < tri; i++) {
    head[place[i]] = {PURIF_VAR, w->sblist[i]};
    oskx[w->sblist[i]] = LRX_SK_BAS;
  }
  // When the triangle took every superbasic, nothing is left to assign and the queue is skipped.
  if (tri != w->nsb) {
    int32_t *key = iwork;
    for (int32_t t = tri; t < dim; t++) {
      const int32_t r = place[t];
      if (head[r].kind != PURIF_ART)
        sysenv_fatalerror(sys, __FILE__, __LINE__, "Basis variable is not an artificial varaible");
      // The key is the number of still unplaced superbasics in the row, plus one if the row's own
      // slack is superbasic. A row with three superbasic entries, one of them placed in the
      // triangle, gets 2, or 3 with such a slack.
      int32_t k = 0;
      for (int64_t p = arow->beg[r]; p < arow->end[r]; p++) k += oskx[arow->sub[p]] == LRX_SK_SUPBAS;
      if (w->oskc && w->oskc[r] == LRX_SK_SUPBAS) k++;
      key[r] = k;
    }
    prque *q = prque_alloc(sys);
    if (!q) return 1;
    // The keys occupy the first m integers of iwork, so the queue starts behind them. The size
    // check in purif_crashbasis, n + 4m + 2, leaves exactly the n + 3m + 2 asked for here. The
    // bound n + 1 passed to the queue fits n columns plus the slack.
    const int64_t room = std::min<int64_t>((int64_t)n + 3 * (int64_t)m + 2, isize - m);
    if (!prque_attach(q, m, n + 1, room, iwork + m))
      sysenv_fatalerror(sys, __FILE__, __LINE__, "Work space (integer)");
    for (int32_t t = tri; t < dim; t++) {
      const int32_t r = place[t];
      if (head[r].kind != PURIF_ART) sysenv_fatalerror(sys, __FILE__, __LINE__, "basis diff art2");
      prque_insert(q, r, key[r]);
    }
    while (prque_first(q)) {
      const int32_t r = q->cursor, pr = q->prio[r];
      prque_remove(q, r);
      // A row without candidates keeps its artificial; the loop goes on with the other rows.
      if (pr <= 0) continue;
      int32_t best = -1;
      int64_t bestcount = 0;
      // Among the unplaced superbasics with an entry of at least 1e-6 in this row, the shortest
      // column wins, since it takes a candidate from the fewest other rows. Ties go to the first
      // one met: lengths 4, 2, 2 select the second.
      for (int64_t p = arow->beg[r]; p < arow->end[r]; p++) {
        const int32_t j = arow->sub[p];
        if (oskx[j] != LRX_SK_SUPBAS || std::fabs(arow->val[p]) < 1e-6) continue;
        const int64_t cnt = acol->end[j] - acol->beg[j];
        if (best < 0 || cnt < bestcount) {
          best = j;
          bestcount = cnt;
        }
      }
      // A positive key does not guarantee a choice: it also counts the slack and entries below
      // 1e-6.
      if (best < 0) continue;
      head[r] = {PURIF_VAR, best};
      oskx[best] = LRX_SK_BAS;
      // The chosen column is no longer a candidate, so each row still queued loses one. Tiny
      // entries are included because the key counted them too.
      for (int64_t p = acol->beg[best]; p < acol->end[best]; p++) {
        const int32_t i = acol->sub[p];
        if (q->prio[i] != q->noprio && inv[i] >= tri && inv[i] < dim) prque_decrease(q, i, 1);
      }
    }
    prque_delete(&q);
  }
  // The temporary marks are taken back, because only the factorization decides which variables
  // stay basic. The order is reset to the identity as well; the head alone carries the guess
  // onward.
  for (int32_t i = 0; i < m; i++)
    if (head[i].kind == PURIF_VAR) oskx[head[i].index] = LRX_SK_SUPBAS;
  for (int32_t i = 0; i < m; i++) place[i] = inv[i] = i;
  return 0;
}

int32_t rankof(ludat *lu) {
  int32_t rank = 0;
  lufac_getrank(lu, &rank);
  return rank;
}

void printtols(sysenv *sys, const purifpar *par, const ludat *lu) {
  if (par->loglevel <= 1) return;
  sysenv_printf(sys, "  tolrpiv: %e\n", ludat_gettol(lu, 2));
  sysenv_printf(sys, "  tolapiv: %e\n", ludat_gettol(lu, 1));
}

}  // namespace

int32_t purif_crashbasis(sysenv *sys, const purifpar *par, int32_t flag, int32_t m, int32_t dim, int32_t n,
                         purif_crashwork *w) {
  const int32_t log = par->loglevel;
  // The first size serves the guess's keys and queue, the second its triangle search. With m = dim
  // = 10 and n = 30 the need is max(72, 40) = 72, and it is enforced even when flag is 0.
  if (w->isize < std::max<int64_t>((int64_t)n + 4 * (int64_t)m + 2, 4 * (int64_t)dim))
    sysenv_fatalerror(sys, __FILE__, __LINE__, "Work space (integer)");
  // With flag 0 the head is factored as the caller filled it. Failures are reported through
  // info->stop; the return value is 0 regardless.
  if (flag && guess(sys, par, m, dim, n, w)) {
    w->info->stop = 1;
    return 0;
  }
  ludat *lu = w->lu;
  purifhead *head = w->head;
  auto factor = [&](int32_t loadart) {
    return pivlpext_factor(sys, m, dim, w->place, w->inv, w->acol, loadart, head, lu, w->isize, w->iwork, w->dsize,
                           w->dwork);
  };
  auto insert = [&](const char *format) {
    const int32_t rank = rankof(lu);
    if (log > 1) sysenv_printf(sys, "Basis dimmension: %d Rank: %d\n", dim, rank);
    if (rank >= dim) return;
    const int32_t k = pivlpext_insertart(sys, log, lu, m, dim, n, w->place, w->inv, 0, head, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, w->isize, w->iwork);
    if (log > 1) sysenv_printf(sys, format, k, dim);
  };
  if (log > 1) sysenv_printf(sys, "Factor initial basis guess\n");
  printtols(sys, par, lu);
  int32_t r = factor(0);
  if (log > 1) sysenv_printf(sys, "lresp: %d\n", r);
  if (r == LU_OK || r == LU_UNSTABLE) {
    const int32_t rank = rankof(lu);
    if (log > 1) sysenv_printf(sys, "Basis dimmension: %d Rank: %d\n", dim, rank);
    if (rank < dim && dim > 0) {
      // Each row takes the entry of its pivot column; rows without a pivot
      // take their artificial. The old head is kept in the integer work.
      purifhead *old = reinterpret_cast<purifhead *>(w->iwork);
      // The copy is needed because a row may take an entry from a position already overwritten. If
      // row 0 pivots on column 3 and row 3 on column 0, the two entries trade places. It lives
      // only until the next factor call, which uses the same iwork.
      std::copy(head, head + m, old);
      for (int32_t i = 0; i < dim; i++) {
        int32_t c;
        double v;
        lufac_getpivot(lu, i, &c, &v);
        head[w->place[i]] = c < dim ? old[w->place[c]] : purifhead{PURIF_ART, w->place[i]};
      }
    }
    if (log > 1) sysenv_printf(sys, "Refactor the basis\n");
    // This runs at full rank too, now with loadart 1, as the head holds an artificial for each row
    // that had no pivot.
    r = factor(1);
    if (r == LU_OK || r == LU_UNSTABLE) insert("Insert %d artificials in the basis. Basis dimmension: %d \n");
  }
  purif_printlufactor(sys, par, lu, 2);
  double d0 = 0, d1 = 0, l = 0, u = 0;
  // The ratio test catches a smallest pivot that looks acceptable by itself: 1e-3 passes the
  // absolute limit but is poor against a largest pivot of 1e10, where the limit is 1e-2.
  const bool poor =
      r == LU_UNSTABLE ||
      (r == LU_OK && lufac_getfactorstat(lu, &d0, &d1, &l, &u) == LU_OK && (d0 <= 1e-6 || d0 <= 1e-12 * d1 || u > 1e10));
  if (poor) {
    if (log > 1) {
      purif_printlufactor(sys, par, lu, 1);
      sysenv_printf(sys, "Basis is ill-conditioned. Increase pivot tolerance and refactor.\n");
    }
    // The absolute tolerance is raised for one refactorization and put back whatever its outcome.
    // The relative one keeps its square root after the return, for example 0.1 becomes about 0.32.
    // There is no second retry.
    const double tolapiv = ludat_gettol(lu, 1);
    ludat_settol(lu, 1, 0.01, nullptr);
    ludat_settol(lu, 2, std::sqrt(ludat_gettol(lu, 2)), nullptr);
    printtols(sys, par, lu);
    r = factor(1);
    ludat_settol(lu, 1, tolapiv, nullptr);
    if (r == LU_OK || r == LU_UNSTABLE) insert("Inserted %d artificials in the basis. Basis dimmension: %d \n");
  }
  // Only a usable factor turns variables in the head into BAS; superbasics replaced by artificials
  // stay SUPBAS. Any other outcome leaves oskx alone and sets the stop code.
  switch (r) {
    case LU_OK:
    case LU_UNSTABLE:
      for (int32_t i = 0; i < m; i++)
        if (head[i].kind == PURIF_VAR) w->oskx[head[i].index] = LRX_SK_BAS;
      break;
    case LU_NOMEMORY: w->info->stop = 1; break;
    case LU_NOSTORE:
    case LU_SOURCEFULL: w->info->stop = 29; break;
    case LU_STOP: w->info->stop = 6; break;
    default: w->info->stop = 10; break;
  }
  if (log >= 2) {
    if (ludat_isfactored(lu))
      purif_printlufactor(sys, par, lu, 2);
    else
      sysenv_printf(sys, "%s(%d): !!! No factorization is available\n", __FILE__, __LINE__);
  }
  return 0;
}
