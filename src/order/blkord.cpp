// Block-triangular ordering of row and column sets.
#include "order/blkord.h"

#include <cmath>
#include <cstdio>

#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "misc/depri.h"

namespace {

// Reorders row and column sets in place by exchanging entries of position arrays; the matrix is
// only read. The routines share the bundle below, where invrset must stay the inverse of rset, so
// comparing a row's position with a bound tells whether it is active, matched or free. The
// triangle routines first compute a transversal, which leaves matched pairs at equal positions,
// then move whole pairs to part those that unmatched columns or rows reach. The block routines
// need a valid column map instead of a transversal.
struct sets {
  const spmat *a;
  int32_t *rset, *invrset, *cset, *comp;
};

// Rewriting both inverse entries from rset keeps invrset[rset[p]] == p, also when i equals j.
void swaprows(sets &s, int32_t i, int32_t j) {
  int32_t r = s.rset[i];
  s.rset[i] = s.rset[j];
  s.rset[j] = r;
  s.invrset[s.rset[i]] = i;
  s.invrset[s.rset[j]] = j;
}

void swapcols(sets &s, int32_t i, int32_t j) {
  int32_t c = s.cset[i];
  s.cset[i] = s.cset[j];
  s.cset[j] = c;
  if (s.comp) {
    c = s.comp[i];
    s.comp[i] = s.comp[j];
    s.comp[j] = c;
  }
}

// Maximum transversal by depth-first augmenting paths with look-ahead. With
// threshold, only admissible entries count, the singleton step is skipped
// and the cheap assignment runs over all columns. Work: 4 n.
template <typename Admit>
int32_t transversal(sysenv *sys, sets &s, int32_t n, int32_t csze, bool threshold, int32_t *work, Admit admit) {
  if (csze <= 0) return 0;
  const spmat *a = s.a;
  // Per position below n: stack holds the current path, scan the next entry for extending it, look
  // the next entry to test for a free row, stamp the last search round that visited it. The 64-bit
  // factors keep the offsets from wrapping.
  int32_t *stack = work, *scan = work + n, *look = work + 2 * (int64_t)n, *stamp = work + 3 * (int64_t)n;
  for (int32_t t = 0; t < n; t++) stamp[t] = 0;
  int32_t i = 0;
  bool cheap = true;
  if (!threshold && n >= 1) {
    int32_t j = 0;
    for (; j < csze && i < n; j++) {
      int32_t c = s.cset[j];
      if (a->end[c] - a->beg[c] != 1) continue;
      int32_t t = s.invrset[a->sub[a->beg[c]]];
      if (t >= i && t < n) {
        swaprows(s, i, t);
        swapcols(s, i, j);
        i++;
      }
    }
    // When the loop stopped early, i reached n and no free row is left for the cheap pass.
    cheap = j >= csze;
  }
  if (cheap) {
    for (int32_t j = i; j < csze && i < n; j++) {
      int32_t c = s.cset[j];
      for (int64_t p = a->beg[c]; p < a->end[c]; p++) {
        int32_t t = s.invrset[a->sub[p]];
        if (t >= i && t < n && admit(p)) {
          swaprows(s, i, t);
          swapcols(s, i, j);
          i++;
          break;
        }
      }
    }
  }
  if (threshold) sysenv_printf(sys, "itemp: %d  rsze: %d csze: %d\n", i, n, csze);

  // Look-ahead search of column position c from its pointer for a free row position.
  auto lookahead = [&](int32_t c, int32_t j) -> int32_t {
    int32_t col = s.cset[c];
    int64_t len = a->end[col] - a->beg[col];
    // The pointer does not move back while the column keeps its position: a row skipped here is
    // matched, inactive or not admissible, and matched rows stay matched.
    for (; look[c] < len; look[c]++) {
      int64_t p = a->beg[col] + look[c];
      int32_t t = s.invrset[a->sub[p]];
      if (t >= j && t < n && admit(p)) {
        look[c]++;
        return t;
      }
    }
    return -1;
  };

  // The search restarts at position 0, so the passes above only set the order in which rows and
  // columns are tried. j counts matched columns, c those not given up; st starts at 1 because the
  // stamps are 0.
  int32_t j = 0, c = csze, given = 0, st = 1;
  while (j < n && j < c) {
    look[j] = 0;  // a new column at position j
    int32_t t = lookahead(j, j);
    bool matched = false;
    if (t >= 0) {
      swaprows(s, j, t);
      matched = true;
    } else {
      // No free row is adjacent, so the admissible active rows of this column are matched, at
      // positions below j. A stacked position names both such a row and the column matched with
      // it.
      int32_t col = s.cset[j];
      for (int64_t p = a->beg[col]; p < a->end[col] && !matched; p++) {
        int32_t t0 = s.invrset[a->sub[p]];
        if (t0 >= n || !admit(p) || stamp[t0] == st) continue;
        int32_t top = 0;
        stamp[t0] = st;
        scan[t0] = 0;
        stack[top++] = t0;
        while (top > 0) {
          int32_t cp = stack[top - 1];
          if (cp >= j) sysenv_fatalerror(sys, __FILE__, __LINE__, "t>=k");
          int32_t f = lookahead(cp, j);
          if (f >= 0) {
            // Rotate the rows along the path, then give column j its row.
            int32_t bottom = s.rset[stack[0]];
            // With path 2, 5, j = 7 and f = 9, column 2 takes the row of 5, column 5 the row of 9,
            // and the row of 2 goes through 9 to position 7. Going upwards matters, since a step
            // reads the row that the next one overwrites.
            for (int32_t q = 0; q + 1 < top; q++) {
              s.rset[stack[q]] = s.rset[stack[q + 1]];
              s.invrset[s.rset[stack[q]]] = stack[q];
            }
            s.rset[stack[top - 1]] = s.rset[f];
            s.invrset[s.rset[stack[top - 1]]] = stack[top - 1];
            s.rset[f] = bottom;
            s.invrset[bottom] = f;
            swaprows(s, j, f);
            matched = true;
            break;
          }
          int32_t cc = s.cset[cp];
          int64_t len = a->end[cc] - a->beg[cc];
          bool pushed = false;
          // scan resumes where it stopped when the search comes back to this column, so an entry
          // is followed at most once a round.
          while (scan[cp] < len) {
            int64_t q = a->beg[cc] + scan[cp]++;
            int32_t u = s.invrset[a->sub[q]];
            if (u < n && u != cp && stamp[u] != st && admit(q)) {
              if (threshold) SYSENV_ASSERT(sys, u < j);
              stamp[u] = st;
              scan[u] = 0;
              stack[top++] = u;
              pushed = true;
              break;
            }
          }
          if (!pushed) top--;
        }
      }
    }
    st++;
    if (matched) {
      j++;
    } else {
      // The failed column goes behind the candidates and its replacement is tried at the same j.
      // With csze = 5 the first failure goes to position 4 and c drops to 4.
      given++;
      swapcols(s, j, csze - given);
      c--;
    }
  }
  return j;
}

// Callers form the demand in 64 bits: nrowc = 600000000 needs 2400000000 entries, more than
// int32_t can hold.
void checkwork(sysenv *sys, int64_t demand, int64_t supply) {
  sysenv_checkspace(sys, __FILE__, __LINE__, (uint64_t)demand, (uint64_t)supply);
}

}  // namespace

int32_t blkord_maxtran(sysenv *sys, const spmat *cols, int32_t nrowc, int32_t *rset, int32_t *invrset, int32_t csze,
                       int32_t *cset, int32_t *comp, int64_t supply, int32_t *work) {
  checkwork(sys, 4 * (int64_t)nrowc, supply);
  sets s = {cols, rset, invrset, cset, comp};
  return transversal(sys, s, nrowc, csze, false, work, [](int64_t) { return true; });
}

int32_t blkord_maxtranthresh(sysenv *sys, const spmat *cols, const double *thresh, int32_t rsze, int32_t *rset,
                             int32_t *invrset, int32_t csze, int32_t *cset, int32_t *comp, int64_t supply,
                             int32_t *work) {
  checkwork(sys, 4 * (int64_t)rsze, supply);
  sets s = {cols, rset, invrset, cset, comp};
  // The threshold is looked up by row number, not position, and the comparison is inclusive: with
  // 0.5 an entry of -0.5 counts.
  return transversal(sys, s, rsze, csze, true, work,
                     [&](int64_t p) { return std::fabs(cols->val[p]) >= thresh[cols->sub[p]]; });
}

int32_t blkord_trianglepart(sysenv *sys, const spmat *cols, int32_t nrowc, int32_t *rset, int32_t *invrset,
                            int32_t csze, int32_t *cset, int32_t *comp, int32_t *maxtran, int64_t supply,
                            int32_t *work) {
  int32_t n = nrowc;
  int32_t k = blkord_maxtran(sys, cols, nrowc, rset, invrset, csze, cset, comp, supply, work);
  *maxtran = k;
  sets s = {cols, rset, invrset, cset, comp};
  // Reuses the first 2 n entries of work, whose 4 n were checked by blkord_maxtran and are free
  // once it returns.
  int32_t *stack = work, *mark = work + n;
  for (int32_t t = 0; t < n; t++) mark[t] = 0;
  if (k < csze) {
    int32_t top = 0;
    for (int32_t q = k; q < csze; q++) {
      int32_t c = cset[q];
      for (int64_t p = cols->beg[c]; p < cols->end[c]; p++) {
        int32_t t = invrset[cols->sub[p]];
        if (t >= n) continue;
        // An unmatched column next to a free active row would allow one more pair, contradicting a
        // maximum transversal.
        if (t >= k) sysenv_fatalerror(sys, __FILE__, __LINE__, "1. maxtran<=i");
        if (!mark[t]) {
          mark[t] = 1;
          stack[top++] = t;
        }
      }
    }
    while (top > 0) {
      // Reaching a row reaches its partner column, and through it further rows. Marking before
      // pushing limits the stack to n entries.
      int32_t c = cset[stack[--top]];
      for (int64_t p = cols->beg[c]; p < cols->end[c]; p++) {
        int32_t t = invrset[cols->sub[p]];
        if (t < n && !mark[t]) {
          mark[t] = 1;
          stack[top++] = t;
        }
      }
    }
  }
  int32_t i = 0;
  // Packs the unmarked pairs to the front, swapping row and column together so that partners stay
  // aligned. With marks 1, 0, 0, pairs 1 and 2 land at 0 and 1 and the result is 2.
  for (int32_t t = 0; t < k; t++) {
    if (mark[t]) continue;
    swaprows(s, i, t);
    swapcols(s, i, t);
    int32_t m = mark[i];
    mark[i] = mark[t];
    mark[t] = m;
    i++;
  }
  return i;
}

namespace {

// Column maps of the two row-side variants: ncol - position in the caller's
// array, or the position itself in the work space.
struct colmap {
  int32_t *map;
  int32_t ncol;
  bool complement;
  // With complement a zero entry decodes to ncol, past any set position, so a zeroed array means
  // that no column is in the set. For ncol = 10, a stored 7 is position 3.
  int32_t pos(int32_t col) const { return complement ? ncol - map[col] : map[col]; }
  void set(int32_t col, int32_t p) { map[col] = complement ? ncol - p : p; }
};

void swapmapped(sets &s, colmap &m, int32_t i, int32_t j) {
  swapcols(s, i, j);
  m.set(s.cset[i], i);
  m.set(s.cset[j], j);
}

// The pairs reached from unmatched active rows are moved behind the others:
// first those whose column touches such a row, then, row by row, every pair
// whose column shares a row with a moved pair. Returns the front size.
int32_t rowtriangle(sysenv *sys, const spmat *rows, const spmat *cols, int32_t n, sets &s, int32_t k, colmap &m) {
  // Positions below i are tested and stay, those from j up to k are moved. i stands still after an
  // exchange because the pair brought in is untested.
  int32_t i = 0, j = k;
  while (i < j) {
    int32_t c = s.cset[i];
    bool touches = false;
    for (int64_t p = cols->beg[c]; p < cols->end[c] && !touches; p++) {
      int32_t t = s.invrset[cols->sub[p]];
      touches = t >= k && t < n;
    }
    if (touches) {
      j--;
      swapmapped(s, m, i, j);
      swaprows(s, i, j);
    } else {
      i++;
    }
  }
  // The pairs moved in the last round form the window from lo up to hi, whose rows are scanned
  // next. With k = 6 and j = 4, a round that moves one pair leaves lo = 3 and hi = 4; a round that
  // moves none ends the loop.
  int32_t lo = j, hi = k;
  while (lo < hi) {
    int32_t before = j;
    for (int32_t q = lo; q < hi; q++) {
      int32_t r = s.rset[q];
      for (int64_t p = rows->beg[r]; p < rows->end[r]; p++) {
        int32_t col = rows->sub[p];
        int32_t d = m.pos(col);
        if (d < 0 || d >= k) continue;
        if (s.cset[d] != col) sysenv_fatalerror(sys, __FILE__, __LINE__, "invj error");
        if (d < j) {
          j--;
          swapmapped(s, m, d, j);
          swaprows(s, d, j);
        }
      }
    }
    lo = j;
    hi = before;
  }
  return j;
}

}  // namespace

int32_t blkord_rowtrianglepart(sysenv *sys, int32_t ncol, const spmat *rows, const spmat *cols, int32_t nrowc,
                               int32_t *rset, int32_t *invrset, int32_t csze, int32_t *cset, int32_t *comp,
                               int64_t supply, int32_t *work, int64_t invcsetsize, int32_t *invcset) {
  if (supply < 4 * (int64_t)nrowc || invcsetsize < ncol) sysenv_fatalerror(sys, __FILE__, __LINE__, "Work space");
  int32_t k = blkord_maxtran(sys, cols, nrowc, rset, invrset, csze, cset, comp, supply, work);
  if (k <= 0) return k;
  sets s = {cols, rset, invrset, cset, comp};
  colmap m = {invcset, ncol, true};
  for (int32_t t = 0; t < k; t++) m.set(cset[t], t);
  int32_t j = rowtriangle(sys, rows, cols, nrowc, s, k, m);
  // The exchanges stayed within the first k positions, so this clears exactly the entries set
  // above and restores the zero state.
  for (int32_t t = 0; t < k; t++) invcset[cset[t]] = 0;
  return j;
}

int32_t blkord_rowtrianglepart2(sysenv *sys, int32_t ncol, const spmat *rows, const spmat *cols, int32_t nrowc,
                                int32_t *rset, int32_t *invrset, int32_t csze, int32_t *cset, int32_t *comp,
                                int64_t supply, int32_t *work) {
  // The transversal and the column map use work one after the other, so the larger demand
  // suffices: nrowc = 10 and ncol = 100 need 100.
  int64_t need = 4 * (int64_t)nrowc > ncol ? 4 * (int64_t)nrowc : ncol;
  if (supply < need) sysenv_fatalerror(sys, __FILE__, __LINE__, "Work space");
  int32_t k = blkord_maxtran(sys, cols, nrowc, rset, invrset, csze, cset, comp, supply, work);
  if (k <= 0) return k;
  sets s = {cols, rset, invrset, cset, comp};
  // The value k marks a column as outside the matched set for rowtriangle.
  for (int32_t c = 0; c < ncol; c++) work[c] = k;
  colmap m = {work, ncol, false};
  for (int32_t t = 0; t < k; t++) m.set(cset[t], t);
  return rowtriangle(sys, rows, cols, nrowc, s, k, m);
}

namespace {

void printcset(sysenv *sys, int32_t csze, const int32_t *cset) { depri_printi32vec(sys, "cset", csze, cset); }

// Connected blocks grown row by row: a row brings its unplaced set columns,
// a new column brings its unplaced active rows.
int32_t blocks(sysenv *sys, const spmat *rows, const spmat *cols, int32_t n, sets &s, int32_t csze, colmap &m,
               int32_t *rowcounts, int32_t *colcounts) {
  bool complement = m.complement;
  for (int32_t i = 0; i < n; i++)
    if (s.invrset[s.rset[i]] != i) sysenv_fatalerror(sys, __FILE__, __LINE__, "invrset");
  for (int32_t t = 0; t < csze; t++)
    if (m.pos(s.cset[t]) != t) {
      printf("\nBegin csze=%d", csze);
      printf(complement ? "\nt=%d  ncol-invcset[cset[t]]=%d" : "\nt=%d  invcset[cset[t]]=%d", t, m.pos(s.cset[t]));
      printf("  cset[t]=%d", s.cset[t]);
      printcset(sys, csze, s.cset);
      sysenv_fatalerror(sys, __FILE__, __LINE__, "invcset error");
    }
  // P rows and Q columns are placed so far, and a block grows from the row at P. Three rows with
  // the columns {0}, {1} and {0} give row counts 2, 1 and column counts 1, 1.
  int32_t P = 0, Q = 0, b = 0;
  while (P < n) {
    int32_t nr = 1, nc = 0;
    // nr grows inside the loop, so rows brought in by new columns are scanned in turn until the
    // block is closed.
    for (int32_t q = P; q < P + nr; q++) {
      int32_t r = s.rset[q];
      int32_t firstnew = Q + nc;
      for (int64_t p = rows->beg[r]; p < rows->end[r]; p++) {
        int32_t col = rows->sub[p];
        int32_t h = m.pos(col);
        if (h < 0 || h >= csze) continue;
        if (complement && s.cset[h] != col) sysenv_fatalerror(sys, __FILE__, __LINE__, "invcset");
        if (h >= Q + nc) {
          swapmapped(s, m, h, Q + nc);
          nc++;
        }
      }
      for (int32_t t = firstnew; t < Q + nc; t++) {
        int32_t col = s.cset[t];
        for (int64_t p = cols->beg[col]; p < cols->end[col]; p++) {
          int32_t x = s.invrset[cols->sub[p]];
          if (x >= P + nr && x < n) {
            swaprows(s, x, P + nr);
            nr++;
          }
        }
      }
    }
    // A row without set columns makes a block of 1 row and 0 columns, so there can be as many
    // blocks as active rows. Set columns without active rows are not placed and stay behind the
    // last block.
    rowcounts[b] = nr;
    colcounts[b] = nc;
    P += nr;
    Q += nc;
    b++;
  }
  for (int32_t i = 0; i < n; i++)
    if (s.invrset[s.rset[i]] != i)
      sysenv_fatalerror(sys, __FILE__, __LINE__, complement ? "final invrset" : "end invrset");
  for (int32_t t = 0; t < csze; t++)
    if (m.pos(s.cset[t]) != t) {
      printf("\ncsze=%d", csze);
      printf("\ninvcset t=%d", t);
      printcset(sys, csze, s.cset);
      sysenv_fatalerror(sys, __FILE__, __LINE__, "%s", "");
    }
  return b;
}

}  // namespace

int32_t blkord_blocks(sysenv *sys, int32_t ncol, const spmat *rows, const spmat *cols, int32_t nrowc,
                      int32_t *rset, int32_t *invrset, int32_t csze, int32_t *cset, int32_t *invcset,
                      int32_t *rowcounts, int32_t *colcounts) {
  sets s = {cols, rset, invrset, cset, nullptr};
  colmap m = {invcset, ncol, true};
  return blocks(sys, rows, cols, nrowc, s, csze, m, rowcounts, colcounts);
}

int32_t blkord_blocks2(sysenv *sys, const spmat *rows, const spmat *cols, int32_t nrowc, int32_t *rset,
                       int32_t *invrset, int32_t csze, int32_t *cset, int32_t *invcset, int32_t *rowcounts,
                       int32_t *colcounts) {
  sets s = {cols, rset, invrset, cset, nullptr};
  // ncol is 0 because pos and set ignore it for plain positions.
  colmap m = {invcset, 0, false};
  return blocks(sys, rows, cols, nrowc, s, csze, m, rowcounts, colcounts);
}

// Columns on lists by their number of active entries (counts 1 .. vlen; a
// column without active entries cannot be assigned), visited fewest first.
int32_t blkord_crashmatch(sysenv *sys, const spmat *cols, int32_t nrowc, int32_t *rset, int32_t *invrset,
                          int32_t csze, double unused, int32_t *cset, int32_t *comp, int64_t supply, int32_t *work) {
  (void)unused;
  int32_t vlen = cols->vlen;
  checkwork(sys, (int64_t)vlen + csze, supply);
  int32_t *head = work, *next = work + vlen;  // next[l] becomes l's assigned position
  for (int32_t c = 0; c < vlen; c++) head[c] = -1;
  for (int32_t l = 0; l < csze; l++) {
    int32_t col = cset[l], cnt = 0;
    for (int64_t p = cols->beg[col]; p < cols->end[col]; p++) cnt += invrset[cols->sub[p]] < nrowc;
    if (cnt == 0) {
      next[l] = -1;
      continue;
    }
    next[l] = head[cnt - 1];
    head[cnt - 1] = l;
  }
  sets s = {cols, rset, invrset, cset, comp};
  int32_t i = 0;
  for (int32_t c = 0; c < vlen; c++)
    for (int32_t l = head[c]; l >= 0;) {
      // The link is read first because next[l] is about to be reused for the result.
      int32_t nl = next[l], col = cset[l];
      next[l] = -1;
      for (int64_t p = cols->beg[col]; p < cols->end[col]; p++) {
        int32_t t = invrset[cols->sub[p]];
        if (t >= i && t < nrowc) {
          swaprows(s, i, t);
          next[l] = i++;
          break;
        }
      }
      l = nl;
    }
  for (int32_t l = 0; l < csze; l++)
    if (next[l] >= 0) swapcols(s, l, next[l]);
  return i;
}
