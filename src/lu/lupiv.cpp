// Pivot search and elimination step of the sparse LU factorization.
#include "lu/lupiv.h"

#include <cmath>

#include "cpub/sysenv.h"
#include "lu/ludat.h"
#include "lu/lusto.h"
#include "misc/prque.h"

namespace {

// An element belongs to a queue exactly while its priority differs from noprio. Columns and rows
// that leave the search lose their priority this way, so this test also skips pivoted columns.
bool queued(const prque *q, int32_t e) { return q->prio[e] != q->noprio; }

// Largest |value| of column j of the active submatrix (values through posr).
double columnmax(const ludat *lu, int32_t j, uint64_t *work) {
  // The column file holds only a pattern. posr[q] gives the place of entry q in the row file,
  // where its value lives.
  double m = 0.0;
  const int32_t f = lu->ufirc[j], e = f + lu->uusec[j];
  for (int32_t q = f; q < e; q++) {
    double a = fabs(lu->uvalr[lu->posr[q]]);
    if (a > m) m = a;
  }
  *work += (uint64_t)lu->uusec[j];
  return m;
}

double rowmaximum(const ludat *lu, int32_t i, uint64_t *work) {
  double m = 0.0;
  const int32_t f = lu->ufirr[i], e = f + lu->uuser[i];
  for (int32_t p = f; p < e; p++) {
    double a = fabs(lu->uvalr[p]);
    if (a > m) m = a;
  }
  *work += (uint64_t)lu->uuser[i];
  return m;
}

// colmax is a cache in which a negative entry means unknown, since a true maximum is at least 0.
// lupiv_eliminate writes -1 for the columns of the pivot row, the only ones whose values or
// entries it changes.
double getcolmax(const ludat *lu, double *colmax, int32_t j, uint64_t *work) {
  if (colmax[j] < 0.0) colmax[j] = columnmax(lu, j, work);
  return colmax[j];
}

double getrowmax(const ludat *lu, double *rowmax, int32_t i, uint64_t *work) {
  if (rowmax[i] < 0.0) rowmax[i] = rowmaximum(lu, i, work);
  return rowmax[i];
}

// Removes the elements of priority 0 from a queue, one work unit each.
void dropempty(prque *q, uint64_t *work) {
  // The maxp test comes first, so the loop ends on an empty queue. A row or column without entries
  // can never supply a pivot.
  while (q->maxp >= 0 && prque_firstat(q, 0)) {
    prque_remove(q, q->cursor);
    (*work)++;
  }
}

// Best pivot so far, by the cost (row count - 1) * (column count - 1), a bound on the fill. The
// comparison is strict, so the first of equal candidates stays.
struct candidate {
  bool have = false;
  int64_t best = 0;
  int32_t row = 0, col = 0;
  void offer(int64_t cost, int32_t i, int32_t j) {
    if (!have || cost < best) {
      have = true;
      best = cost;
      row = i;
      col = j;
    }
  }
};

// Markowitz search by rising count k: singletons first, then columns of count k, then rows of
// count k. Acceptance compares an entry with the largest value of its column only. searchlimit
// ends the search only once a candidate exists, so a poor start cannot make it give up early.
void searchrule1(ludat *lu, double *colmax, candidate &cd, int32_t *forward, uint64_t *work) {
  prque *cq = lu->colqueue, *rq = lu->rowqueue;
  const double A = lu->tolapiv, u = lu->tolrpiv;
  const int32_t L = lu->searchlimit, m = lu->nrow;
  *forward = 1;
  dropempty(cq, work);
  if (cq->count == 0) return;
  // Column singletons.
  if (cq->maxp >= 1 && prque_firstat(cq, 1)) {
    int32_t j;
    while (prque_takeif(cq, &j, 1)) {
      // The single entry is its column's maximum, so only the absolute tolerance matters. The cost
      // is 0 and nothing can beat it, hence the immediate return.
      int32_t q = lu->ufirc[j];
      double v = lu->uvalr[lu->posr[q]];
      if (fabs(v) >= A) {
        cd.offer(0, lu->subi[q], j);
        return;
      }
    }
  }
  dropempty(rq, work);
  // Row singletons: backward pivots.
  if (rq->maxp >= 1 && prque_firstat(rq, 1)) {
    int32_t i;
    while (prque_takeif(rq, &i, 1)) {
      int32_t p = lu->ufirr[i], j = lu->subj[p];
      // A backward pivot leaves its column's entries in the active rows, so a row's last entry may
      // lie in a column that is already pivoted. Such a row has no pivot to offer and leaves the
      // queue.
      if (!queued(cq, j)) {
        prque_remove(rq, i);
      } else if (fabs(lu->uvalr[p]) >= A) {
        cd.offer(0, i, j);
        *forward = 0;
        return;
      }
    }
  }
  // Only forward pivots are subtracted from the columns, because active rows may still hold
  // entries of columns pivoted backward.
  int64_t kmax = lu->ncol - lu->stpf;
  if (m - lu->stpf - lu->stpb < kmax) kmax = m - lu->stpf - lu->stpb;
  int32_t n = 0;
  for (int32_t k = 2; k <= kmax; k++) {
    const int64_t k1 = k - 1;
    // Rows and columns of smaller count were handled in earlier rounds, so whatever is left costs
    // at least (k-1)^2. With k = 3 and a best cost of 4 the search ends, as 2 * 2 >= 4.
    if (cd.have && (k1 * k1 >= cd.best || n >= L)) return;
    if (k <= cq->maxp && prque_firstat(cq, k)) {
      int32_t j;
      while (prque_takeif(cq, &j, k)) {
        *work += 2;
        double cm = getcolmax(lu, colmax, j, work);
        if (cm < A) {
          prque_remove(cq, j);
        } else {
          // An entry must reach both the absolute tolerance and the fraction u of the column
          // maximum. With u = 0.1, cm = 50 and A = 0.001 the threshold is 5.
          double t = u * cm > A ? u * cm : A;
          const int32_t f = lu->ufirc[j], e = f + lu->uusec[j];
          for (int32_t q = f; q < e; q++) {
            if (fabs(lu->uvalr[lu->posr[q]]) >= t) {
              int32_t i = lu->subi[q];
              cd.offer((int64_t)(lu->uuser[i] - 1) * k1, i, j);
            }
          }
          *work += (uint64_t)(e - f);
        }
        n++;
        if (cd.have && (k1 * k1 >= cd.best || n >= L)) return;
      }
    }
    if (k <= rq->maxp && prque_firstat(rq, k)) {
      *work += 2;
      // Columns of count k are done by now, so a new candidate has a column count of at least k+1
      // and costs at least k * (k-1).
      if (cd.have && (n >= L || (int64_t)k * k1 >= cd.best)) return;
      int32_t i;
      while (prque_takeif(rq, &i, k)) {
        bool any = false;
        const int32_t f = lu->ufirr[i], e = f + lu->uuser[i];
        for (int32_t p = f; p < e; p++) {
          int32_t j = lu->subj[p];
          if (lu->invq[j] != m) continue;
          double cm = getcolmax(lu, colmax, j, work);
          double a = fabs(lu->uvalr[p]);
          if (a >= A && a >= u * cm) {
            any = true;
            // A column of count k or less was already scanned in the column phase. Its entry still
            // sets any, which keeps the row queued, but is not offered again.
            if (lu->uusec[j] > k) cd.offer((int64_t)(lu->uusec[j] - 1) * k1, i, j);
          }
        }
        *work += (uint64_t)(e - f);
        n++;
        if (!any) {
          // No entry of the row passes the tests, so it leaves the row queue. Under this rule
          // lupiv_eliminate does not put it back; its entries can still be chosen through their
          // columns.
          prque_remove(rq, i);
        } else if (cd.have && ((int64_t)k * k1 >= cd.best || n >= L)) {
          return;
        }
      }
    }
  }
}

// Markowitz search that tests an entry against both its row and its column maximum. J and o are
// the lowest column and row counts not yet scanned, and c is the count both phases advance to in
// each round. It leaves the direction alone, so its pivots are always forward.
void searchrule2(ludat *lu, double *rowmax, double *colmax, candidate &cd, uint64_t *work) {
  prque *cq = lu->colqueue, *rq = lu->rowqueue;
  const double A = lu->tolapiv, u = lu->tolrpiv;
  const int32_t L = lu->searchlimit, m = lu->nrow;
  dropempty(cq, work);
  if (cq->count == 0) return;
  dropempty(rq, work);
  int64_t J = cq->minmark;
  int64_t o = rq->count > 0 ? rq->minmark : 0;
  const int64_t h = m - lu->stpf - lu->stpb, cmax = lu->ncol - lu->stpf;
  if (o > cmax || J > h) return;
  int32_t n = 0;
  // An unscanned entry has a row count of at least o and a column count of at least J, which
  // bounds its cost from below. With o = 3, J = 4 and a best cost of 6 the search can stop.
  auto stop = [&]() { return cd.have && ((o - 1) * (J - 1) >= cd.best || n >= L); };
  for (int64_t c = J < o ? J : o;; c++) {
    // Column phase.
    while (J <= c) {
      if (stop()) return;
      if (J > cq->maxp || !prque_firstat(cq, (int32_t)J)) {
        J++;
        continue;
      }
      int64_t last = J;
      bool done = false;
      while (!done) {
        int32_t j, pj;
        if (!prque_getcurrent(cq, &j, &pj)) {
          J = last + 1;
          break;
        }
        // This element belongs to a later round. Setting J to its count skips the empty counts
        // between.
        if (pj > c) {
          J = pj;
          break;
        }
        J = last = pj;
        double cm = getcolmax(lu, colmax, j, work);
        if (cm < A) {
          prque_remove(cq, j);
        } else {
          prque_next(cq);
          double t = u * cm > A ? u * cm : A;
          const int32_t f = lu->ufirc[j], e = f + lu->uusec[j];
          for (int32_t q = f; q < e; q++) {
            int32_t i = lu->subi[q];
            double a = fabs(lu->uvalr[lu->posr[q]]);
            // Rows of count below c were scanned in earlier row phases, so their entries need no
            // second look.
            if (a >= t && lu->uuser[i] >= c) {
              int64_t cost = (int64_t)(lu->uuser[i] - 1) * (J - 1);
              // The cost is compared first, so a row maximum, which may need a scan of the whole
              // row, is computed only for an entry that would become the best.
              if ((!cd.have || cost < cd.best) && a >= u * getrowmax(lu, rowmax, i, work)) cd.offer(cost, i, j);
            }
          }
          *work += (uint64_t)(e - f);
          if (cq->cursor == cq->maxe) done = true;
        }
        n++;
        if (stop()) return;
        if (done) J = last + 1;
      }
    }
    if (cd.have && J == h) return;
    // Row phase.
    while (o <= c) {
      if (stop()) return;
      if (o > rq->maxp || !prque_firstat(rq, (int32_t)o)) {
        o++;
        continue;
      }
      int64_t last = o;
      bool done = false;
      while (!done) {
        int32_t i, pi;
        if (!prque_getcurrent(rq, &i, &pi)) {
          o = last + 1;
          break;
        }
        if (pi > c) {
          o = pi;
          break;
        }
        o = last = pi;
        double rm = getrowmax(lu, rowmax, i, work);
        if (rm < A) {
          prque_remove(rq, i);
        } else {
          prque_next(rq);
          double t = u * rm > A ? u * rm : A;
          const int32_t f = lu->ufirr[i], e = f + lu->uuser[i];
          for (int32_t p = f; p < e; p++) {
            int32_t j = lu->subj[p];
            double a = fabs(lu->uvalr[p]);
            // Columns of count up to c were covered by the column phase just before. The queue
            // test excludes pivoted columns, whose entries can remain in active rows.
            if (a >= t && lu->uusec[j] > c && queued(cq, j)) {
              int64_t cost = (int64_t)(lu->uusec[j] - 1) * (o - 1);
              if ((!cd.have || cost < cd.best) && a >= u * getcolmax(lu, colmax, j, work)) cd.offer(cost, i, j);
            }
          }
          *work += (uint64_t)(e - f);
          if (rq->cursor == rq->maxe) done = true;
        }
        n++;
        if (stop()) return;
        if (done) o = last + 1;
      }
    }
    if (o > cmax || J > h) return;
  }
}

// Deletes entry p of row i by moving the row's last entry into its place.
[[gnu::always_inline]] inline void rowdelete(ludat *lu, int32_t i, int32_t p) {
  int32_t last = lu->ufirr[i] + lu->uuser[i] - 1;
  if (p != last) {
    lu->uvalr[p] = lu->uvalr[last];
    lu->subj[p] = lu->subj[last];
    lu->posc[p] = lu->posc[last];
    // The column's back link must follow the moved entry, or later reads through posr would find
    // the wrong value.
    lu->posr[lu->posc[p]] = p;
  }
  lu->uuser[i]--;
}

// Deletes entry q of column j (pattern only, mode 2) the same way.
[[gnu::always_inline]] inline void coldelete(ludat *lu, int32_t j, int32_t q) {
  int32_t last = lu->ufirc[j] + lu->uusec[j] - 1;
  if (q != last) {
    lu->subi[q] = lu->subi[last];
    lu->posr[q] = lu->posr[last];
    lu->posc[lu->posr[q]] = q;
  }
  lu->uusec[j]--;
}

// Gives up L, then the U rows of pivoted rows, and compacts, so that the
// factorization can run to the end. row i (or -1) then gets room for need
// entries.
int32_t recover(ludat *lu, int32_t i, int32_t need) {
  // Only factormode 2 may continue without its factors; otherwise the shortage is reported to the
  // caller.
  if (lu->factormode != 2) return LU_NOSTORE;
  if (!lu->droplwhilefactor) {
    lu->droplwhilefactor = 1;
    lu->lupds = 0;
    // L is stored from the top of the work space downwards, so resetting lbeg to wsze frees its
    // whole area at once.
    lu->lbeg = lu->wsze;
  }
  int32_t st;
  if (!lu->dropuwhilefactor) {
    lu->dropuwhilefactor = 1;
    const int32_t m = lu->nrow;
    for (int32_t pass = 0; pass < 2; pass++) {
      // Pivoted rows occupy both ends of rowperm: forward pivots the first stpf places, backward
      // pivots the last stpb.
      int32_t a0 = pass == 0 ? 0 : m - lu->stpb, a1 = pass == 0 ? lu->stpf : m;
      for (int32_t a = a0; a < a1; a++) {
        int32_t r = lu->rowperm[a];
        if (lu->uuser[r] < 0 || lu->uuser[r] > lu->uszer[r]) sysenv_fatalerror(lu->env, __FILE__, __LINE__, "%s", "");
        lu->uuser[r] = 0;
        st = lusto_moverow(lu, r, 0);
        if (st) return st;
      }
    }
    int64_t w;
    st = lusto_buildcols(__FILE__, __LINE__, lu, &w);
    if (st) return st;
  }
  st = lusto_compactrows(lu);
  if (st) return st;
  // Rows may have been moved by now, so row i's room is checked again before the caller goes on
  // appending to it.
  if (i >= 0 && lu->uszer[i] < need) st = lusto_moverow(lu, i, need);
  return st;
}

// Appends (i, j, v) to row i (which has room) and to column j, moving the
// column first when full; a full store starts the recovery once.
int32_t appendfill(ludat *lu, int32_t i, int32_t j, double v, int32_t rowneed) {
  if (lu->uusec[j] == lu->uszec[j]) {
    int32_t st = lusto_movecol(lu, j, lu->uusec[j] + 1);
    if (st == LU_NOSTORE) {
      st = recover(lu, i, rowneed);
      if (!st) st = lusto_movecol(lu, j, lu->uusec[j] + 1);
    }
    if (st) return st;
  }
  // Both positions are taken only after the possible moves above, since a move or a recovery
  // changes where rows and columns start. posc and posr then link the two copies of the entry.
  int32_t p = lu->ufirr[i] + lu->uuser[i]++;
  int32_t q = lu->ufirc[j] + lu->uusec[j]++;
  lu->subj[p] = j;
  lu->uvalr[p] = v;
  lu->posc[p] = q;
  lu->subi[q] = i;
  lu->posr[q] = p;
  return LU_OK;
}

}  // namespace

// Forward pivots fill rowperm from the front and backward pivots from the end. With nrow = 10,
// stpf = 3 and stpb = 2, the next place is 3 forward or 7 backward. The row found there swaps
// places with i, so rowperm and upermb stay inverse to each other.
double lupiv_setpivot(ludat *lu, int32_t i, int32_t j, int32_t forward, double value) {
  lu->udiag[i] = value;
  int32_t to;
  if (forward) {
    to = lu->stpf++;
  } else {
    lu->stpb++;
    to = lu->nrow - lu->stpb;
  }
  int32_t from = lu->upermb[i], other = lu->rowperm[to];
  lu->rowperm[to] = i;
  lu->rowperm[from] = other;
  lu->upermb[i] = to;
  lu->upermb[other] = from;
  lu->q[i] = j;
  // j equal to ncol stands for no column, and then there is no invq entry to set.
  if (j != lu->ncol) lu->invq[j] = i;
  return value;
}

// Runs the rule chosen by pivotrule and charges its work. When nothing is acceptable it returns
// row = nrow, col = ncol and forward = 1, so the caller must test for these before eliminating.
void lupiv_search(ludat *lu, double *rowmax, double *colmax, int32_t *row, int32_t *col, int32_t *forward) {
  double t0 = ludat_clock(lu);
  uint64_t work = 0;
  candidate cd;
  *forward = 1;
  if (lu->pivotrule == 1) {
    searchrule1(lu, colmax, cd, forward, &work);
  } else if (lu->pivotrule == 2) {
    searchrule2(lu, rowmax, colmax, cd, &work);
  } else {
    sysenv_fatalerror(lu->env, __FILE__, __LINE__, "Assertion failed at %s(%d).", __FILE__, __LINE__);
  }
  if (cd.have) {
    *row = cd.row;
    *col = cd.col;
  } else {
    *row = lu->nrow;
    *col = lu->ncol;
    *forward = 1;
  }
  ludat_charge(lu, LUW_SEARCH, work, t0);
}

// Takes pivot (r, c) out of the active submatrix, updates the rows of column c and refreshes both
// queues. marks must be zero on entry for all columns and is zero again on return; dense keeps
// stale values, which is harmless because it is read only at columns of the current pivot row.
// Returns LU_OK or the storage status.
int32_t lupiv_eliminate(ludat *lu, double *rowmax, double *colmax, int32_t r, int32_t c, int32_t forward,
                        int32_t *marks, double *dense, int64_t size, int32_t *list) {
  double t0 = ludat_clock(lu);
  if (size < lu->ncol) sysenv_fatalerror(lu->env, __FILE__, __LINE__, "Assertion failed at %s(%d).", __FILE__, __LINE__);
  if (lu->pivotrule != 1 && lu->pivotrule != 2)
    sysenv_fatalerror(lu->env, __FILE__, __LINE__, "Assertion failed at %s(%d).", __FILE__, __LINE__);
  prque *cq = lu->colqueue, *rq = lu->rowqueue;
  const int32_t t = lu->uuser[r], m = lu->uusec[c], nrow = lu->nrow;
  // A backward pivot needs no row updates: its column's other entries stay in their rows as part
  // of U. A forward singleton column has no other rows to update.
  const bool elim = forward && m > 1;
  uint64_t work = 2 * (uint64_t)(t + m);
  if (rowmax) {
    // These are the rows whose values the elimination can change. They are marked unknown while
    // column c is still complete. A caller without row maxima passes null.
    for (int32_t q = lu->ufirc[c], e = q + m; q < e; q++) rowmax[lu->subi[q]] = -1.0;
  }
  // The pivot row leaves the column file.
  int32_t l = 0, pp = -1;
  for (int32_t p = lu->ufirr[r], e = p + t; p < e; p++) {
    int32_t j = lu->subj[p];
    colmax[j] = -1.0;
    coldelete(lu, j, lu->posc[p]);
    if (j == c) {
      pp = p;
    } else {
      list[l++] = j;
    }
    if (elim) {
      // Mark 1 means in the pivot row but not yet met in the row being updated. dense and list
      // copy the row, so the updates still work if a recovery later discards row r.
      marks[j] = 1;
      dense[j] = lu->uvalr[p];
    } else if (j != c && queued(cq, j)) {
      prque_decrease(cq, j, 1);
    }
  }
  if (pp < 0) sysenv_fatalerror(lu->env, __FILE__, __LINE__, "Assertion failed at %s(%d).", __FILE__, __LINE__);
  // Column c is not updated, as its entry is deleted from each row outright.
  marks[c] = 0;
  const double piv = lupiv_setpivot(lu, r, c, forward, lu->uvalr[pp]);
  // The rest of the pivot row is U's row r.
  {
    int32_t last = lu->ufirr[r] + t - 1;
    // No posr link needs repair here, because row r has already left the column file.
    lu->uvalr[pp] = lu->uvalr[last];
    lu->subj[pp] = lu->subj[last];
    lu->posc[pp] = lu->posc[last];
    lu->uuser[r] = t - 1;
    lu->nzu += t - 1;
    if (lu->dropuwhilefactor) {
      lu->uuser[r] = 0;
      if (lusto_moverow(lu, r, 0)) sysenv_fatalerror(lu->env, __FILE__, __LINE__, "Assertion failed at %s(%d).", __FILE__, __LINE__);
    }
  }
  int32_t st = LU_OK;
  if (elim) {
    lu->nzl += m - 1;
    int32_t lp = 0;
    if (!lu->droplwhilefactor) {
      // L grows down to the end of both U files: the column file is bounded
      // by lbeg as the row file is.
      if (lu->lbeg < lusto_storeend(lu) + m) {
        st = lusto_compactrows(lu);
        if (!st && lu->lbeg < lusto_storeend(lu) + m) st = recover(lu, -1, 0);
        if (!st && !lu->droplwhilefactor && lu->lbeg < lusto_storeend(lu) + m) st = LU_NOSTORE;
      }
      if (!st && !lu->droplwhilefactor) {
        // The new L column takes the m-1 places just below the old ones. With m = 4 and lbeg =
        // 1000 it occupies 997 to 999.
        lu->lbeg -= m - 1;
        lu->lcolbeg[r] = lu->lbeg;
        lu->lcollen[r] = m - 1;
        lu->lupds++;
        lp = lu->lbeg;
      }
    }
    // The rows of column c move to the front of the active rows.
    for (int32_t k = 0; !st && k < lu->uusec[c]; k++) {
      int32_t i = lu->subi[lu->ufirc[c] + k];
      int32_t to = lu->stpf + k, from = lu->upermb[i], other = lu->rowperm[to];
      lu->rowperm[to] = i;
      lu->rowperm[from] = other;
      lu->upermb[i] = to;
      lu->upermb[other] = from;
    }
    // g rises by one for each row, starting at 2, so marks[j] == g says that column j was met in
    // this row. No marks need clearing between rows.
    int32_t g = 1;
    while (!st && lu->uusec[c] > 0) {
      // The position is worked out afresh each time, since a recovery rebuilds the column file.
      // Taking the last entry makes its deletion a mere count decrease.
      int32_t q = lu->ufirc[c] + lu->uusec[c] - 1;
      int32_t i = lu->subi[q], p = lu->posr[q];
      lu->uusec[c]--;
      // The multiplier is stored negated, so updates and solves add. With an entry 6 and pivot 3,
      // mu is -2; a pivot row value 4 then turns an 8 in the same column into 0, which is dropped.
      const double mu = -lu->uvalr[p] / piv;
      if (!lu->droplwhilefactor) {
        lu->subj[lp] = i;
        lu->uvalr[lp] = mu;
        lp++;
      }
      const int32_t oldcount = lu->uuser[i];
      rowdelete(lu, i, p);
      work += 3 * (uint64_t)lu->uuser[i];
      g++;
      // Row i's entries in the pivot row's columns; the row's start, end and
      // the zero tolerance are held here (a deletion shortens the row by one).
      int32_t upd = 0;
      const double tolzero = lu->tolzero;
      int32_t *const subj = lu->subj;
      double *const uvalr = lu->uvalr;
      int32_t end = lu->ufirr[i] + lu->uuser[i];
      for (int32_t k = lu->ufirr[i]; k < end;) {
        const int32_t j = subj[k];
        if (marks[j] == 0) {
          k++;
          continue;
        }
        marks[j] = g;
        upd++;
        const double v = dense[j] * mu + uvalr[k];
        if (fabs(v) <= tolzero) {
          // The column entry goes first, because rowdelete overwrites posc[k]. k stays put, since
          // the row's former last entry now sits there and has not been examined.
          coldelete(lu, j, lu->posc[k]);
          rowdelete(lu, i, k);
          end--;
        } else {
          uvalr[k] = v;
          k++;
        }
      }
      // Pivot row columns not met in row i become fill. With t = 5 and upd = 3 there is one.
      // Cancelled entries count as met, so they are not created again.
      const int32_t f = (t - 1) - upd;
      // A single fill needs no room check: deleting the entry in column c has just freed one place
      // in the row.
      if (f == 1) {
        work += (uint64_t)l;
        for (int32_t k = 0; k < l; k++) {
          int32_t j = list[k];
          if (marks[j] == g) continue;
          double v = mu * dense[j];
          if (fabs(v) > lu->tolzero) st = appendfill(lu, i, j, v, lu->uuser[i] + 1);
          break;
        }
      } else if (f > 1) {
        // Room for all the fill is reserved at once, so appendfill never has to check the row.
        const int32_t need = lu->uuser[i] + f;
        if (lu->uszer[i] < need) {
          st = lusto_moverow(lu, i, need);
          if (st == LU_NOSTORE) st = recover(lu, i, need);
        }
        work += 4 * (uint64_t)l;
        int32_t left = f;
        for (int32_t k = 0; !st && k < l; k++) {
          int32_t j = list[k];
          if (marks[j] == g) continue;
          left--;
          double v = mu * dense[j];
          // The last argument covers this entry and those still to come. With 4 entries and f = 3
          // the first call asks for 4 + 1 + 2 = 7, the full need, should a recovery move the row.
          if (fabs(v) > lu->tolzero) st = appendfill(lu, i, j, v, lu->uuser[i] + 1 + left);
        }
      }
      // Leaving the loop on failure still passes through the code below, which clears the marks.
      if (st) break;
      const int32_t nc = lu->uuser[i];
      // Rule 1 leaves rows its search has discarded out of the queue; rule 2 brings them back,
      // since their values have changed.
      if (lu->pivotrule == 1) {
        if (queued(rq, i) && nc != oldcount) prque_insert(rq, i, nc);
      } else if (!queued(rq, i) || rq->prio[i] != nc) {
        prque_insert(rq, i, nc);
      }
    }
  }
  if (!st && lu->uusec[c] == 0 && lu->uszec[c] > 0) {
    if (lusto_movecol(lu, c, 0)) sysenv_fatalerror(lu->env, __FILE__, __LINE__, "Assertion failed at %s(%d).", __FILE__, __LINE__);
  }
  prque_remove(cq, c);
  for (int32_t k = 0; k < l; k++) {
    int32_t j = list[k];
    marks[j] = 0;
    // invq[j] == nrow means column j is not pivoted. Columns dropped for small values return here,
    // as the update may have enlarged them.
    if (lu->invq[j] == nrow && (!queued(cq, j) || cq->prio[j] != lu->uusec[j])) prque_insert(cq, j, lu->uusec[j]);
  }
  prque_remove(rq, r);
  ludat_charge(lu, LUW_PIVOT, work, t0);
  return st;
}
