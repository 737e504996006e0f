// The leaving-row selection of the dual simplex with its rules and pricing
// weights, the recomputation of the basic values and of the reduced costs
// with the cost perturbation, the update of the basic values and the pivot
// row.
#include <cfloat>
#include <cmath>

#include "cpub/bigint.h"
#include "cpub/rvecsparse.h"
#include "cpub/rvector.h"
#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lu/lubslv.h"
#include "lu/ludat.h"
#include "lu/lufslv.h"
#include "lyrax.h"
#include "simplex/dsimplex.h"
#include "simplex/simplex.h"
#include "simplex/usimplex.h"

namespace {

enum : int32_t {
  TIMER_SELECT = 2,
  TIMER_FORMDUAL = 6,
  TIMER_PIVOTROW = 7,
  TIMER_LSOLVE = 11,
  TIMER_USOLVE = 12,
  TIMER_BTRAN = 13,
  TIMER_DENSESOLVE = 14,
  TIMER_PERTURB = 20
};




// The violation of a basic value: +1 below the lower (or, in phase 1, the
// auxiliary zero) bound, -1 above the upper one, 0 feasible. Strict tests.
// Inlined into the basic-value updates, which call it once per changed
// position.
[[gnu::always_inline]] inline int32_t violation(int32_t phase, int32_t bk, double lo, double up, double x,
                                                double tol, double *v) {
  // In phase 0 the finite bounds play no part: a variable with a lower bound must be at least 0
  // and one with an upper bound at most 0. With tol 1e-6 and a lower bound, x = -0.5 stores 0.5 in
  // *v and returns 1.
  if (phase == 0) {
    if (usimplex_haslower(bk) && x < -tol) return *v = -x, 1;
    if (usimplex_hasupper(bk) && x > tol) return *v = x, -1;
  } else {
    // The lower bound is tested first, so it decides if both tests could hold. Every return path
    // sets *v, so callers may read it even when the result is 0.
    if (usimplex_haslower(bk) && lo - x > tol) return *v = lo - x, 1;
    if (usimplex_hasupper(bk) && x - up > tol) return *v = x - up, -1;
  }
  *v = 0.0;
  return 0;
}

// Bounds of all variables under one numbering: v below m is row variable v, and v from m up is
// column v - m. The same numbering is used by head, which gives the variable basic at each
// position.
struct boundset {
  const int32_t *bkc;
  const double *blc, *buc;
  const int32_t *bkx;
  const double *blx, *bux;
  int32_t m;
  int32_t side(int32_t phase, int32_t v, double x, double tol, double *viol) const {
    if (v < m) return violation(phase, bkc[v], blc[v], buc[v], x, tol, viol);
    return violation(phase, bkx[v - m], blx[v - m], bux[v - m], x, tol, viol);
  }
};

// Weights are kept by variable, not by basis position, so callers pass head[p] here and not p.
double weightof(int32_t m, int32_t v, const double *rw, const double *cw) { return v < m ? rw[v] : cw[v - m]; }

double scaled(int32_t rule, double viol, double w) {
  // The score is the violation over the root of the weight: a violation of 2 with weight 4 scores
  // 1. A weight that is zero or negative leaves the violation unscaled, which avoids a division by
  // zero or a NaN in the queue.
  if (rule >= 3 && w > 0.0) return viol / std::sqrt(w);
  return viol;
}


}  // namespace

// The item timers of the dual simplex are read only by the summary, which
// is printed from debug level 1 up. Below it their clock reads (a start and
// a stop for every step of every iteration) would be thrown away, so the
// clock is left alone (dsimplex_timed).
double dsimplex_clockread(sysenv *sys) {
  double t = 0.0;
  sysenv_walltime(sys, &t);
  return t;
}

// A null stat or a kind outside the table books nothing, because the kind goes on to the timer as
// an index.
void dsimplex_book(sysenv *sys, const simparam *par, simstat *stat, int32_t item, double start) {
  if (stat && stat->kind >= 0 && stat->kind < SIMPLEX_NUMKINDS)
    usimplex_timerstop(sys, par, stat, stat->kind, item, start);
}

// An unusable kind falls back to 0, so the result can index the per-kind arrays without a further
// test.
int32_t dsimplex_kind(const simstat *stat) {
  return stat && stat->kind >= 0 && stat->kind < SIMPLEX_NUMKINDS ? stat->kind : 0;
}

void dsimplex_svecclear(dsimplex_svec *v) {
  // Below dim the list holds every nonzero (a dense vector carries count
  // dim), so a clear by the list is exact and costs the list's length, never
  // more than a pass over all dim positions.
  if (v->count > 0 && v->count < v->dim)
    rvector_zeroatmark(v->count, v->val, v->idx, v->marks);
  else if (v->count != 0)
    usimplex_zerosparsevec(v->idx, v->marks, v->val, &v->count, v->dim);
  v->count = 0;
}

// ---- Rule and weights ----

int32_t dsimplex_selectrule(int32_t selection, int32_t hotstart, const int32_t *weightkind) {
  // `selection` holds the settings' code of the pricing (0 free, 1 partial,
  // 2 full, 3 approximate steepest edge, 4 steepest edge, 5 devex), not the
  // task parameter's value.
  switch (selection) {
    case 1:
      return 1;
    case 2:
      return 2;
    case 3:
      return 3;
    case 4:
      return 4;
    default:
      // The free choice, devex and any unknown code end here. Exact steepest edge is taken on a
      // cold start, or when the weights at hand are already of kind 4; a hot start with weights of
      // kind 3 therefore gives rule 3 and avoids computing new exact weights.
      return hotstart == 0 || (weightkind && *weightkind == 4) ? 4 : 3;
  }
}

// Computes the weight of each basic variable as 1 plus the squared norm of its row of the basis
// inverse, by one transposed solve per position. That is m solves, so dsimplex_initweights asks
// for it only when it must. A row (0.5, 0, -2) gives 1 + 0.25 + 4 = 5.25, before
// dsimplex_clampweight.
void dsimplex_exactweights(sysenv *sys, const simparam *par, simstat *stat, int32_t m, const int32_t *head,
                           ludat *lu, double *rowweight, double *colweight, int32_t *iwork, double *dwork,
                           int64_t luisize, int32_t *luiwork, int64_t ludsize, double *ludwork) {
  // Both work arrays are split in two halves of m. The marks, rhs and rho are not cleared at the
  // start, so they must come in as zeros.
  int32_t *marks = iwork, *outlist = iwork + m;
  double *rhs = dwork, *rho = dwork + m;
  for (int32_t p = 0; p < m; p++) {
    const double start = dsimplex_clockstart(sys, par);
    rhs[p] = 1.0;
    int32_t in = p, cnt = 0;
    const int32_t rc = lubslv_btransparsetol(lu, 1, rhs, &in, &cnt, rho, 1e-18, 1e-18, outlist, marks, luisize,
                                             luiwork, ludsize, ludwork);
    if (rc != 0) sysenv_fatalerror(sys, __FILE__, __LINE__, "LU");
    // The unit entry is taken back so that the next solve starts from a right-hand side with a
    // single 1.
    rhs[p] = 0.0;
    double w = 1.0;
    // The norm and the reset share one pass over the listed positions, so rho and marks are zero
    // again at the cost of the row's nonzeros instead of m.
    for (int32_t k = 0; k < cnt; k++) {
      const int32_t i = outlist[k];
      w += rho[i] * rho[i];
      rho[i] = 0.0;
      marks[i] = 0;
    }
    dsimplex_clampweight(stat, &w);
    const int32_t v = head[p];
    (v < m ? rowweight[v] : colweight[v - m]) = w;
    dsimplex_charge(sys, par, stat, TIMER_BTRAN, start);
  }
}

// Sets the start weights for the chosen rule: all of them when none are at hand or the old ones
// are of kind 2, otherwise only those of the nonbasic variables. Exact weights follow when rule 4
// starts cold without weights of kind 4.
void dsimplex_initweights(sysenv *sys, const simparam *par, simstat *stat, int32_t rule, int32_t hotstart,
                          int32_t m, int32_t n, const int32_t *head, const int32_t *skc, const int32_t *skx, ludat *lu,
                          int32_t *weightkind, double *rowweight, double *colweight, int32_t *iwork, double *dwork,
                          int64_t luisize, int32_t *luiwork, int64_t ludsize, double *ludwork) {
  // A unit row of the basis inverse has weight 1 + 1 = 2 under rules 3 and 4, so after a full
  // reset a basis of row variables alone has its exact weights without a solve.
  const double base = rule == 3 || rule == 4 ? 2.0 : 1.0;
  if (!weightkind || *weightkind == 2) {
    for (int32_t i = 0; i < m; i++) rowweight[i] = base;
    for (int32_t j = 0; j < n; j++) colweight[j] = base;
  } else {
    // Kept weights remain valid only for variables that are still basic; the nonbasic ones go back
    // to the value of a unit row.
    for (int32_t i = 0; i < m; i++)
      if (skc[i] != LRX_SK_BAS) rowweight[i] = 2.0;
    for (int32_t j = 0; j < n; j++)
      if (skx[j] != LRX_SK_BAS) colweight[j] = 2.0;
  }
  // This has to be decided before the next statement overwrites *weightkind with the new kind.
  const bool exact = rule == 4 && hotstart == 0 && (!weightkind || *weightkind != 4);
  if (weightkind) *weightkind = rule == 4 ? 4 : rule == 3 ? 3 : 2;
  // Looks for a column variable in the basis. Without one the basis is made of unit columns and
  // the m solves are skipped.
  bool structural = false;
  for (int32_t p = 0; p < m; p++) structural = structural || head[p] >= m;
  if (exact && structural)
    dsimplex_exactweights(sys, par, stat, m, head, lu, rowweight, colweight, iwork, dwork, luisize, luiwork,
                          ludsize, ludwork);
}

// ---- Selection ----

void dsimplex_select(sysenv *sys, const simparam *par, simstat *stat, int32_t rule, int32_t m, double tol,
                     const int32_t *bkc, const double *blc, const double *buc, const int32_t *bkx, const double *blx,
                     const double *bux, int32_t phase, const int32_t *head, const double *xb,
                     const double *rowweight, const double *colweight, int32_t *stamps, usimplex_candlist *list,
                     int32_t *row, int32_t *side, int32_t *count, double *sum) {
  // On return *row == m means that no leaving row was found, and *side is then 0. Otherwise *side
  // tells which bound the row violates, with the signs of violation().
  const double start = dsimplex_clockstart(sys, par);
  const int32_t kind = dsimplex_kind(stat);
  const boundset bs{bkc, blc, buc, bkx, blx, bux, m};
  *row = m;
  *side = 0;
  double viol;
  if (rule == 1) {
    // blk and lng are scan lengths and cap is the size of the candidate list. With m = 6000 they
    // are 120, 2000 and 10: the scan may stop after 120 positions once the list is full, or after
    // 2000 with 5 candidates.
    int32_t blk, cap, lng;
    if (m < 10000)
      blk = m / 50, cap = 10, lng = m / 3;
    else if (m < 30000)
      blk = m / 75, cap = 15, lng = m / 4;
    else if (m < 50000)
      blk = m / 100, cap = 20, lng = m / 5;
    else
      blk = m / 200, cap = 25, lng = m / 6;
    // The scan goes on from where the last call left it, so that successive calls cover all
    // positions in turn.
    const int32_t first = m > 0 ? list->scanpos % m : 0;
    // The basic-value updates return early for rule 1 and do not maintain this list, so the
    // violations of the kept candidates are recomputed from xb. Feasible ones get -1, which the
    // trim threshold of -0.5 separates from real violations.
    for (int32_t k = 0; k < list->count; k++) {
      const int32_t p = list->list[k];
      list->values[p] = bs.side(phase, head[p], xb[p], tol, &viol) ? viol : -1.0;
    }
    usimplex_candlisttrim(list, -0.5);
    // cap depends on m, so a list from elsewhere may be longer. Each entry dropped must also lose
    // its mark and value, or the scan below would skip its position as already listed.
    while (list->count > cap) {
      const int32_t p = list->list[--list->count];
      list->marks[p] = 0;
      list->values[p] = 0.0;
    }
    int32_t i = 0;
    bool stopped = false;
    for (; i < m; i++) {
      int32_t p = first + i;
      if (p >= m) p -= m;
      // A marked position is in the list already; inserting it again would duplicate it.
      if (list->marks[p]) continue;
      if (bs.side(phase, head[p], xb[p], tol, &viol)) usimplex_candlistinsert(list, p, cap, viol, tol);
      if ((i > blk && list->count >= cap) || (i > lng && list->count >= cap / 2)) {
        stopped = true;
        break;
      }
    }
    // A stopped scan resumes at the position it stopped at, so 500 + 130 gives 630. After a full
    // lap the start stays the same.
    list->scanpos = stopped ? first + i : first + m;
    if (m > 0) list->scanpos %= m;
    if (list->count > 0) {
      int32_t p;
      double v;
      usimplex_candlistpop(list, &p, &v);
      *row = p;
    }
  } else if (rule >= 2 && rule <= 5) {
    // At least 1, so that a position with stamp 0 has an age of 1 or more and is not damped as
    // just used.
    int32_t it = stat->counters[kind][0];
    if (it < 1) it = 1;
    // If the queue yields nothing it is cleared below, and the second attempt rebuilds it from all
    // m positions. A queue of outdated entries therefore cannot by itself report that no row is
    // violated.
    for (int32_t attempt = 0; attempt < 2 && *row == m; attempt++) {
      if (list->count == 0) {
        int32_t cnt = 0;
        double s = 0.0, best = -1.0;
        for (int32_t p = 0; p < m; p++) {
          const int32_t v = head[p];
          if (!bs.side(phase, v, xb[p], tol, &viol)) {
            if (phase != 0 && rule >= 3 && list->marks[p]) list->values[p] = 0.0;
            continue;
          }
          const double score = rule == 2 ? viol : scaled(rule, viol, weightof(m, v, rowweight, colweight));
          usimplex_candlistset(list, p, score);
          s += viol;
          cnt++;
          if (score > best) best = score, *row = p;
        }
        // Count and sum are written only by this full pass; a choice from the existing queue
        // leaves the caller's values as they were. The sum is of plain violations, not of scaled
        // scores.
        if (count) *count = cnt;
        if (sum) *sum = s;
        stat->quesearches[kind]++;
        stat->quesearched[kind] += list->count;
      } else {
        const int32_t c = list->count;
        SYSENV_ASSERT(sys, c <= m);
        stat->quesearches[kind]++;
        stat->quesearched[kind] += c;
        int32_t N;
        // The sample size N grows with the number of factor entries per row, so a cheap iteration
        // spends less on pricing. With m = 100000 and c = 30000, a density of 1.2 gives max(500,
        // 2000) = 2000, and 2.5 gives max(5000, 4000) = 5000.
        const double dens = m > 0 ? ((double)stat->lunzl + (double)stat->lunzu) / m : 0.0;
        if (dens < 1.5)
          N = (int32_t)std::fmin(std::fmax(c / 60, 2000), 0.1 * m);
        else if (dens < 2)
          N = (int32_t)std::fmin(std::fmax(c / 10, 3000), 0.2 * m);
        else if (dens < 3)
          N = (int32_t)std::fmin(std::fmax(c / 6, 4000), 0.4 * m);
        else if (dens < 5)
          N = (int32_t)std::fmin(std::fmax(c / 3, 5000), 0.5 * m);
        else
          N = c;
        N = N < c ? N : c;
        // The floor comes after the cap by c, so N can exceed the queue's length; the scans then
        // end when they run out of entries.
        if (N < 10) N = 10;
        // u1 picks the starting point and u2 the direction, so that a partial scan does not favour
        // the same positions each time.
        const double u1 = usimplex_rand(&stat->seed), u2 = usimplex_rand(&stat->seed);
        const bool up = u2 <= 0.5;
        double best = 0.0, second = 0.0;
        int32_t bestp = m, secondp = m, zerop = m;
        double zerov = 0.0;
        int32_t examined = 0, visited = 0;
        // Scores one candidate with a random factor of up to 5 percent, which breaks ties, and
        // tracks the best, the second best and the best with stamp 0. It returns false for a zero
        // value, which does not count as examined.
        auto visit = [&](int32_t p) {
          const double g = list->values[p];
          double v = g * (1.0 + 0.05 * usimplex_rand(&stat->seed));
          if (v != 0.0) {
            // The age is the number of iterations since the stamp. Beyond 25 * m (5000 for m =
            // 200) the candidate is lifted to at least 100 times the best so far, so it cannot be
            // passed over forever. Below 1 it is shrunk by 1e-15 and wins only if nothing else is
            // left.
            const int32_t age = it - stamps[p];
            if (age > 25 * m)
              v = (1.0 + 0.05 * usimplex_rand(&stat->seed)) * std::fmax(1000.0 * g, 100.0 * best);
            else if (age < 1)
              v = v * (1.0 + 0.001 * usimplex_rand(&stat->seed)) * 1e-15;
          }
          if (v == 0.0) return false;
          examined++;
          if (stamps[p] == 0 && v > zerov) zerov = v, zerop = p;
          if (v > best) {
            // On the first hit best is still 0 and the test fails, so secondp stays m until there
            // really is a second candidate.
            if (best > second) second = best, secondp = bestp;
            best = v, bestp = p;
          } else if (v > second) {
            second = v, secondp = p;
          }
          return true;
        };
        // With a large sample or a long queue, walking the marks in position order replaces
        // jumping through the list.
        if (N > 0.3 * m || c > 0.4 * m) {
          // The circular order from s (up: s..m-1, 0..s-1; down: s-1..0,
          // m-1..s) as two straight runs, with no wrap test per position.
          // Only a visit raises the examined count, so the scan tests it
          // after a visit instead of at every position.
          const int32_t s = (int32_t)(u1 * m);
          const int32_t *marks = list->marks;
          auto scan = [&](int32_t p) {
            if (!marks[p]) return false;
            visited++;
            return visit(p) && examined >= N;
          };
          auto upward = [&](int32_t from, int32_t to) {
            for (int32_t p = from; p < to; p++)
              if (scan(p)) return true;
            return false;
          };
          auto downward = [&](int32_t from, int32_t to) {
            for (int32_t p = from; p >= to; p--)
              if (scan(p)) return true;
            return false;
          };
          if (examined < N) {
            if (up) {
              if (!upward(s, m)) upward(0, s);
            } else {
              // With s = 0 the first run is empty and the second covers all positions from m - 1
              // down.
              if (!downward(s - 1, 0)) downward(m - 1, s);
            }
          }
          // The updates set the value of a row that became feasible to 0 but leave it listed. When
          // more than half of the visited entries were such zeros, say 50 visited and 20 examined,
          // the whole list is compacted and their marks are cleared.
          if (visited > 2 * examined) {
            int32_t kept = 0;
            for (int32_t k = 0; k < list->count; k++) {
              const int32_t p = list->list[k];
              if (list->values[p] == 0.0)
                list->marks[p] = 0;
              else
                list->list[kept++] = p;
            }
            list->count = kept;
          }
        } else {
          // Entry scan: an entry whose value is 0 leaves the list at once,
          // replaced by the last entry, which the scan then visits in turn.
          int32_t s = (int32_t)(u1 * c);
          int32_t remaining = c;
          int32_t k = up ? s : s - 1;
          // remaining shrinks with each removal while steps counts only visits, so the loop ends
          // even if few or no entries have a value.
          for (int32_t steps = 0; steps < remaining && examined < N;) {
            if (list->count == 0) break;
            if (k >= list->count) k = 0;
            if (k < 0) k = list->count - 1;
            const int32_t p = list->list[k];
            if (list->values[p] == 0.0) {
              list->marks[p] = 0;
              list->list[k] = list->list[--list->count];
              remaining--;
              // Going up, k stays and the entry swapped in is looked at next; going down, the scan
              // moves on to k - 1. The wrap tests above bring k back into the shortened list.
              if (!up) k--;
              continue;
            }
            visit(p);
            steps++;
            k += up ? 1 : -1;
          }
        }
        int32_t chosen = bestp;
        // With more than 100 candidates examined, the best one is not always taken: about one time
        // in ten the best with stamp 0 is used if there is one, and otherwise the second best
        // about three times in ten.
        if (examined > 100) {
          const double u = usimplex_rand(&stat->seed);
          if (zerop < m && u < 0.1)
            chosen = zerop;
          else if (secondp < m && usimplex_rand(&stat->seed) < 0.3)
            chosen = secondp;
          const int32_t period = 3 * c > m ? 3 * c : m;
          // When no stamp of 0 was met, the stamps are reset once per period, the larger of 3 * c
          // and m: with c = 100 and m = 200, when the counter plus one is a multiple of 300. The
          // value is -1, so the reset positions do not count as stamp 0.
          if (zerop == m && period > 0 && (stat->counters[kind][0] + 1) % period == 0)
            for (int32_t p = 0; p < m; p++) stamps[p] = -1;
        }
        *row = chosen;
      }
      // Also needed before returning without a row, so that the next call starts with a full pass.
      if (*row == m) usimplex_candlistclear(list);
    }
  } else {
    sysenv_fatalerror(sys, __FILE__, __LINE__, "%s", "");
  }
  if (*row < m) {
    *side = bs.side(phase, head[*row], xb[*row], tol, &viol);
    // The side is taken from the current xb, not from the queue. A chosen row without a violation
    // means that the queue values and xb have come apart, and the run cannot go on.
    if (*side == 0)
      sysenv_fatalerror(sys, __FILE__, __LINE__, "%s",
                        phase == 0 ? "Error in dsimplex select" : "Error in dsimplex_select");
  }
  dsimplex_charge(sys, par, stat, TIMER_SELECT, start);
}

// ---- Basic values ----

void dsimplex_computexb(sysenv *sys, const simparam *par, simstat *stat, int32_t m, int32_t n, const spmat *a,
                        double *xc, double *xx, const int32_t *head, double *xb, ludat *lu, int64_t iworksize,
                        int32_t *iwork, int64_t markssize, int32_t *marks, int64_t dworksize, double *dwork,
                        int64_t sworksize, double *swork) {
  const uint64_t M = m > 0 ? (uint64_t)m : 0;
  // The solves divide these arrays among themselves without tests of their own, so the sizes are
  // checked first: 3m and m integers, then 2m doubles twice.
  sysenv_checkspace(sys, __FILE__, __LINE__, 3 * M, iworksize < 0 ? 0 : (uint64_t)iworksize);
  sysenv_checkspace(sys, __FILE__, __LINE__, M, markssize < 0 ? 0 : (uint64_t)markssize);
  sysenv_checkspace(sys, __FILE__, __LINE__, 2 * M, dworksize < 0 ? 0 : (uint64_t)dworksize);
  sysenv_checkspace(sys, __FILE__, __LINE__, 2 * M, sworksize < 0 ? 0 : (uint64_t)sworksize);
  SYSENV_ASSERT(sys, m == 0 || xc != nullptr);
  if (m == 0) return;
  usimplex_scatterbasic(sys, m, head, xc, xx, xb);
  // r becomes xc minus A times xx, the residual of the rows. Solving with the basis for r gives
  // the correction that dsimplex_solveadd adds to xb. It is formed after usimplex_scatterbasic,
  // which may write to xc and xx.
  double *r = dwork;
  rvector_copy(m, xc, r);
  for (int32_t j = 0; j < n; j++)
    if (xx[j] != 0.0) spmat_axpyvec(a, j, r, -xx[j]);
  dsimplex_solveadd(sys, par, stat, m, xb, lu, iwork, marks, dwork, swork);
}

// Adds the solution of the basis system to xb. The right-hand side is expected in the first m
// entries of dwork and is zero again on return, whichever path is taken.
void dsimplex_solveadd(sysenv *sys, const simparam *par, simstat *stat, int32_t m, double *xb, ludat *lu,
                       int32_t *iwork, int32_t *marks, double *dwork, double *swork) {
  double *r = dwork, *z = dwork + m;
  int32_t *list = iwork, *outlist = iwork + m;
  int32_t cnt = 0;
  for (int32_t i = 0; i < m; i++) {
    if (std::fabs(r[i]) > 1e-18) {
      list[cnt++] = i;
    } else {
      r[i] = 0.0;
    }
  }
  if (cnt == 0) return;
  // Above 20 percent nonzeros, more than 200 for m = 1000, the dense solve is used, since the
  // sparse bookkeeping no longer pays.
  if (cnt > 0.2 * m) {
    const double start = dsimplex_clockstart(sys, par);
    if (lufslv_ftrandense(lu, r, z) != 0) sysenv_fatalerror(sys, __FILE__, __LINE__, "%s", "");
    rvector_axpy(m, z, xb, 1.0);
    rvector_zero(m, z);
    rvector_zero(m, r);
    dsimplex_charge(sys, par, stat, TIMER_DENSESOLVE, start);
    return;
  }
  // Sparse: the values move to swork with the marks set on the list. The
  // marks must come clear: a stale one hides its position from the solves,
  // which then drop that part of the correction.
  int32_t stale = 0;
  for (int32_t i = 0; i < m; i++) stale |= marks[i];
  SYSENV_ASSERT(sys, stale == 0);
  double *x = swork, *w = swork + m;
  rvector_zero(m, x);
  rvector_zero(m, z);
  for (int32_t k = 0; k < cnt; k++) {
    x[list[k]] = r[list[k]];
    r[list[k]] = 0.0;
    marks[list[k]] = 1;
  }
  double start = dsimplex_clockstart(sys, par);
  // The L solve works in the 2m ints behind the list and in z.
  if (lufslv_ftransparsel(lu, &cnt, x, list, marks, 2 * (int64_t)m, outlist, m, z) != 0)
    sysenv_fatalerror(sys, __FILE__, __LINE__, "%s", "");
  dsimplex_charge(sys, par, stat, TIMER_LSOLVE, start);
  // The L solve has updated cnt and list. Its marks must be cleared before the U solve, which gets
  // the same array as work space.
  for (int32_t k = 0; k < cnt; k++) marks[list[k]] = 0;
  start = dsimplex_clockstart(sys, par);
  int32_t onz = 0;
  if (lufslv_ftransparseu(lu, cnt, x, list, &onz, w, 1e-18, outlist, m, outlist + m, m, marks) != 0)
    sysenv_fatalerror(sys, __FILE__, __LINE__, "%s", "");
  dsimplex_charge(sys, par, stat, TIMER_USOLVE, start);
  // x and w are reset by their lists, so swork comes back as zeros without a pass over 2m entries.
  for (int32_t k = 0; k < cnt; k++) x[list[k]] = 0.0;
  for (int32_t k = 0; k < onz; k++) {
    const int32_t p = outlist[k];
    xb[p] += w[p];
    w[p] = 0.0;
  }
}

// ---- Reduced costs and the cost perturbation ----

void dsimplex_reducedcosts(sysenv *sys, const simparam *par, simstat *stat, int32_t solsta, int32_t m, int32_t n,
                           const int32_t *head, ludat *lu, const double *savedcc, const double *savedc, double *cc,
                           double *c, const spmat *a, double *y, const int32_t *skc, const int32_t *skx, double *dc,
                           double *dx, int32_t restore, int32_t shift, int64_t worksize, double *work) {
  const double start = dsimplex_clockstart(sys, par);
  const int32_t kind = dsimplex_kind(stat);
  const double tol = par->tols[kind];
  // Drops the perturbation: the saved costs return, the reduced costs of the basic variables are
  // set to 0, and y is refined to match the restored costs. This must come before the reduced
  // costs are formed from y below.
  if (restore) {
    stat->dualperturbed = 0;
    rvector_copy(m, savedcc, cc);
    rvector_copy(n, savedc, c);
    for (int32_t p = 0; p < m; p++) (head[p] < m ? dc[head[p]] : dx[head[p] - m]) = 0.0;
    const int64_t w = worksize < 2 * (int64_t)m ? worksize : 2 * (int64_t)m;
    usimplex_refinedual(sys, par, 4, stat, m, n, 0.0, cc, c, a, nullptr, y, dc, dx, head, lu, nullptr, nullptr, w,
                        work);
  }
  // A row variable enters the system with column -e_i, so its reduced cost is cc + y, while a
  // column variable has c minus the product of its column with y.
  rvector_copy(m, cc, dc);
  rvector_axpy(m, y, dc, 1.0);
  for (int32_t j = 0; j < n; j++) dx[j] = c[j] - spmat_dotvec(a, j, y);
  // Shifting moves the cost by the error d instead of changing y: the reduced cost of a basic
  // variable becomes exactly 0, and the flag records that the costs now differ from the saved
  // ones.
  if (shift) {
    for (int32_t p = 0; p < m; p++) {
      const int32_t v = head[p];
      double &d = v < m ? dc[v] : dx[v - m];
      if (d != 0.0) {
        (v < m ? cc[v] : c[v - m]) -= d;
        d = 0.0;
        stat->dualperturbed = 1;
      }
    }
    if (solsta != 0) {
      auto fix = [&](int32_t sk, double &d, double &cost) {
        // A nonbasic variable may not have d > 0 at its upper bound or d < 0 at its lower one.
        // Only small errors are absorbed: with tol 1e-6, d = -5e-5 at the lower bound raises the
        // cost by 5e-5, while d = -2e-4 is left as it is.
        if (std::fabs(d) < 100.0 * tol && ((sk == LRX_SK_UPR && d > 0.0) || (sk == LRX_SK_LOW && d < 0.0))) {
          cost -= d;
          d = 0.0;
          stat->dualperturbed = 1;
        }
      };
      for (int32_t i = 0; i < m; i++)
        if (skc[i] != LRX_SK_BAS) fix(skc[i], dc[i], cc[i]);
      for (int32_t j = 0; j < n; j++)
        if (skx[j] != LRX_SK_BAS) fix(skx[j], dx[j], c[j]);
    }
  }
  dsimplex_charge(sys, par, stat, TIMER_FORMDUAL, start);
}

void dsimplex_perturbcosts(sysenv *sys, const simparam *par, simstat *stat, int32_t level, int32_t solsta,
                           const dsimplex_lp *lp, const double *savedcc, const double *savedc) {
  // Any other level leaves the costs and the perturbation flag alone.
  if (level < 1 || level > 3) return;
  const double start = dsimplex_clockstart(sys, par);
  const int32_t kind = dsimplex_kind(stat), m = lp->m, n = lp->n;
  const double tol = par->tols[kind];
  double beta = level == 1 ? 1e-8 : level == 2 ? 1e-6 : 1e-5;
  if (par->degen == 2) beta *= 5.0;
  // Limits for one shift. Level 1 has beta 1e-8 and gives 1e-10 to 1e-7. At level 3 with degen 2,
  // beta is 5e-5 and the upper limit is held at 1e-4 instead of 5e-4.
  const double lo = 0.01 * beta, hi = std::fmin(10.0 * beta, 1e-4);
  int64_t nnz = 0;
  for (int32_t j = 0; j < n; j++) {
    int32_t l;
    spmat_getveclen(lp->a, j, &l);
    nnz += l;
  }
  // The average column length, against which each column's own length is scaled. The added 1 keeps
  // it above zero for a matrix without entries.
  const double cbar = n > 0 ? (1.0 + (double)nnz) / n : 1.0;
  stat->dualperturbed = 1;
  auto delta = [&](int32_t sk, double d, double k) {
    // t is the part that repairs a reduced cost of the wrong sign, up to 100 * tol. The random
    // part comes on top: with t = 0, u = 0.5, k equal to cbar and beta 1e-8, the shift is 1 * 2 *
    // 1e-8 = 2e-8.
    const double t = sk == LRX_SK_UPR ? std::fmin(100.0 * tol, std::fmax(0.0, d))
                                      : std::fmin(100.0 * tol, std::fmax(0.0, -d));
    // Both numbers are drawn each time, so the random sequence does not depend on whether a limit
    // applies.
    const double u = usimplex_rand(&stat->seed), u2 = usimplex_rand(&stat->seed);
    double dl = t + (u + 0.5) * (k / cbar + 1.0) * beta;
    // Outside the limits the result is spread around the limit and not set to it, so that equal
    // shifts do not bring back ties. It can reach 1.5 * hi, which is why callers cut it again.
    if (dl < lo)
      dl = (u2 + 0.5) * lo;
    else if (dl > hi)
      dl = (u2 + 0.5) * hi;
    return dl;
  };
  for (int32_t i = 0; i < m; i++) {
    const int32_t sk = lp->skc[i];
    // Only nonbasic variables at a bound are shifted, and not those whose cost is already 1e-4 or
    // more from the saved one, which stops repeated calls from piling up shifts.
    if ((sk != LRX_SK_LOW && sk != LRX_SK_UPR) || std::fabs(lp->cc[i] - savedcc[i]) >= 1e-4) continue;
    const double dl = delta(sk, lp->dc[i], 1.0);
    // The shift pushes the reduced cost away from zero on its feasible side: down at the upper
    // bound, up at the lower one. A nonbasic cost does not affect y, so cost and reduced cost
    // change by the same amount.
    const double amt = sk == LRX_SK_UPR ? -dl : std::fmin(dl, hi);
    lp->cc[i] += amt;
    lp->dc[i] += amt;
  }
  for (int32_t j = 0; j < n; j++) {
    const int32_t sk = lp->skx[j];
    if ((sk != LRX_SK_LOW && sk != LRX_SK_UPR) || std::fabs(lp->c[j] - savedc[j]) >= 1e-4) continue;
    int32_t l;
    spmat_getveclen(lp->a, j, &l);
    const double dl = delta(sk, lp->dx[j], l > 1 ? l : 1);
    double amt = 0.0;
    // With solsta 0 a column is shifted only if its reduced cost has the right sign within tol,
    // and at the upper bound only if that bound is below 1e6 in size. Otherwise amt stays 0.
    if (solsta != 0) {
      amt = sk == LRX_SK_UPR ? -std::fmin(dl, hi) : std::fmin(dl, hi);
    } else if (sk == LRX_SK_UPR) {
      if (lp->dx[j] < tol && std::fabs(lp->bux[j]) < 1e6) amt = -std::fmin(dl, hi);
    } else if (lp->dx[j] > -tol) {
      amt = dl;
    }
    lp->c[j] += amt;
    lp->dx[j] += amt;
  }
  dsimplex_charge(sys, par, stat, TIMER_PERTURB, start);
}

// ---- Basic value update ----

namespace {

// What the dense and the sparse update share: act moves one basic value by step times its
// direction entry, adds cost times change to the objective, clears the entry and its mark, and
// refreshes the queue that dsimplex_select reads.
struct xbupdate {
  int32_t boundmode, rule, m;
  const int32_t *bkc;
  const double *blc, *buc;
  const int32_t *bkx;
  const double *blx, *bux;
  const double *cc, *c, *rw, *cw;
  double tol, step;
  double *xb;
  const int32_t *head;
  usimplex_candlist *list;
  void act(int32_t p, int32_t *marks, double *val, double *obj) const {
    // Under these two rules only the direction is cleared; xb, the objective and the queue keep
    // their state.
    if (rule == 11 || rule == 12) {
      val[p] = 0.0;
      marks[p] = 0;
      return;
    }
    const double d = step * val[p];
    const int32_t v = head[p];
    xb[p] += d;
    val[p] = 0.0;
    marks[p] = 0;
    *obj += (v < m ? cc[v] : c[v - m]) * d;
    const boundset bs{bkc, blc, buc, bkx, blx, bux, m};
    double viol;
    if (bs.side(boundmode == 0 ? 0 : 1, v, xb[p], tol, &viol)) {
      usimplex_candlistset(list, p, scaled(rule, viol, weightof(m, v, rw, cw)));
    } else {
      // A feasible position stays in the list with value 0, which is cheaper than finding and
      // removing it here; dsimplex_select drops such entries when it meets them.
      list->values[p] = 0.0;
    }
  }
};

void xbcheck(sysenv *sys, int32_t rule, int32_t m, int32_t isize, int32_t size2, int32_t size3) {
  const uint64_t M = m > 0 ? (uint64_t)m : 0;
  sysenv_checkspace(sys, __FILE__, __LINE__, 4 * M, isize < 0 ? 0 : (uint64_t)isize);
  sysenv_checkspace(sys, __FILE__, __LINE__, 2 * M, size2 < 0 ? 0 : (uint64_t)size2);
  sysenv_checkspace(sys, __FILE__, __LINE__, 2 * M, size3 < 0 ? 0 : (uint64_t)size3);
  // Rule 5 has no caller: it is refused like an unknown rule.
  if (!((rule >= 1 && rule <= 4) || rule == 11 || rule == 12))
    sysenv_fatalerror(sys, __FILE__, __LINE__, "Error in dsimplex_update_xb");
}

}  // namespace

void dsimplex_update_xb(sysenv *sys, int32_t boundmode, int32_t rule, int32_t m, const int32_t *bkc,
                        const double *blc, double tol, double step, const double *buc, const int32_t *bkx,
                        const double *blx, const double *bux, const double *cc, const double *c,
                        const double *rowweight, const double *colweight, double *xb, double *obj,
                        const int32_t *head, const int32_t *, int32_t *marks, double *val, const int32_t *,
                        const int32_t *, usimplex_candlist *list, int32_t isize, int32_t *, int32_t size2,
                        int32_t size3) {
  xbcheck(sys, rule, m, isize, size2, size3);
  // Rule 1 ends after the checks, with xb, val, marks and the objective untouched.
  if (rule == 1) return;
  double o = *obj;
  const xbupdate u{boundmode, rule, m, bkc, blc, buc, bkx, blx, bux, cc, c, rowweight, colweight, tol, step, xb,
                   head, list};
  // A NaN compares unequal to 0 as well: one test takes both.
  for (int32_t p = 0; p < m; p++) {
    if (val[p] != 0.0)
      u.act(p, marks, val, &o);
    else
      marks[p] = 0;
  }
  *obj = o;
}

// Does the same as dsimplex_update_xb but visits only the *count positions in idx, which must
// therefore include all nonzeros of val. A position listed twice does no harm: act has already set
// its entry to 0, so the second step is 0.
void dsimplex_update_xbsparse(sysenv *sys, int32_t boundmode, int32_t rule, int32_t m, const int32_t *bkc,
                              const double *blc, double tol, double step, const double *buc, const int32_t *bkx,
                              const double *blx, const double *bux, const double *cc, const double *c,
                              const double *rowweight, const double *colweight, double *xb, double *obj,
                              const int32_t *head, const int32_t *idx, int32_t *marks, double *val,
                              const int32_t *count, const int32_t *, usimplex_candlist *list, int32_t isize,
                              int32_t *, int32_t size2, int32_t size3) {
  xbcheck(sys, rule, m, isize, size2, size3);
  if (rule == 1) return;
  double o = *obj;
  const xbupdate u{boundmode, rule, m, bkc, blc, buc, bkx, blx, bux, cc, c, rowweight, colweight, tol, step, xb,
                   head, list};
  for (int32_t k = 0; k < *count; k++) u.act(idx[k], marks, val, &o);
  *obj = o;
}

// ---- Pivot row ----

namespace {

// A pending column's entry v of the pivot row: stored in a dense row; in a
// listed one, a tiny v is a zero and any other joins the list (count t) once.
void putpending(int32_t j, double v, bool dense, int32_t *alist, int32_t *amarks, double *alpha, int32_t *t) {
  if (dense) {
    alpha[j] = v;
  } else if (!(std::fabs(v) > 1e-20)) {
    // This may overwrite a value left by the accumulation. The column then stays on the list with
    // value 0, so readers of the list must expect zeros.
    alpha[j] = 0.0;
  } else {
    alpha[j] = v;
    if (!amarks[j]) {
      amarks[j] = 1;
      alist[(*t)++] = j;
    }
  }
}

}  // namespace

// Forms the pivot row, rho times A, in two parts: the row copy gives the columns it covers, and
// the pending columns are then computed one by one from the column copy. *acount is n for a dense
// row, where alist is not to be used, and otherwise the length of the list.
void dsimplex_pivotrow(sysenv *sys, const simparam *par, simstat *stat, int32_t m, int32_t n, const spmat *a,
                       const spmat *at, const int32_t *skx, int64_t, const int32_t *len, const int32_t *rholist,
                       const double *rho, const int32_t *rhocount, int32_t *alist, int32_t *amarks, double *alpha,
                       int32_t *acount, int32_t npending, const int32_t *pending) {
  const double start = dsimplex_clockstart(sys, par);
  const int32_t h = *rhocount;
  const int32_t limit = (int32_t)(0.4 * n);
  int32_t t = 0, dense = 0;
  uint64_t work = 0;
  // With a single nonzero in rho the result is a multiple of one row, so its entries are copied
  // straight into the list without accumulation. len[i] gives how many leading entries of row i
  // take part.
  if (h < 0.4 * m && h == 1) {
    const int32_t i = rholist[0];
    const double v = rho[i];
    if (std::fabs(v) > 0.0) {
      t = len[i];
      const int64_t b = at->beg[i];
      for (int32_t k = 0; k < t; k++) {
        const int32_t j = at->sub[b + k];
        alist[k] = j;
        alpha[j] = at->val[b + k] * v;
        amarks[j] = 1;
      }
    }
  } else if (h < 0.4 * m) {
    const int32_t s = (int32_t)(usimplex_rand(&stat->seed) * h);
    dense = usimplex_rowaccumulate(at, len, h, rholist, s, rho, 1e-20, limit, amarks, alpha, alist, &t);
  } else {
    // From 40 percent nonzeros the list of rho no longer pays: all m rows are walked, with a null
    // list and a threshold of 0.
    const int32_t s = (int32_t)(usimplex_rand(&stat->seed) * m);
    dense = usimplex_rowaccumulate(at, len, m, nullptr, s, rho, 0.0, limit, amarks, alpha, alist, &t);
  }
  const double u = usimplex_rand(&stat->seed);
  const int32_t s = (int32_t)(u * npending);
  for (int32_t k = 0; k < npending; k++) {
    int32_t q = s + k;
    if (q >= npending) q -= npending;
    const int32_t j = pending[q];
    // A fixed column cannot enter the basis, so it gets no entry and does not count as work.
    if (skx[j] == LRX_SK_FIX) continue;
    // The column's length and dot product straight from its range: the
    // accessors would add two calls per pending column.
    const int64_t b = a->beg[j];
    const int32_t l = (int32_t)(a->end[j] - b);
    // The work measure is the pending list's length, which decides when the
    // row copy is rebuilt: a basic column counts in it too.
    work += (uint64_t)l;
    // A basic pending column entered with its entries left in the row copy:
    // the accumulation gave it its list mark, and no step reads a basic
    // entry's value except the ray check (dsimplex_pivotrowbasic).
    if (skx[j] == LRX_SK_BAS) continue;
    // The full product replaces whatever the accumulation left for this column; adding to it would
    // count entries still in the row copy twice.
    putpending(j, rvector_sparsedot(l, a->val + b, a->sub + b, rho), dense, alist, amarks, alpha, &t);
  }
  *acount = dense ? n : t;
  bigint_adduint64(&stat->work[DSIMPLEX_WORK_PIVOTROW], work);
  dsimplex_charge(sys, par, stat, TIMER_PIVOTROW, start);
}

// Fills in the basic pending columns that dsimplex_pivotrow passes over. It must follow that call
// with the same rho, lists and count, since it extends that result.
void dsimplex_pivotrowbasic(int32_t n, const spmat *a, const int32_t *skx, const double *rho, int32_t *alist,
                            int32_t *amarks, double *alpha, int32_t *acount, int32_t npending, const int32_t *pending) {
  // Read once before the loop, because putpending raises *acount for a listed row, and a count
  // that reached n on the way would be mistaken for a dense row.
  const bool dense = *acount == n;
  for (int32_t k = 0; k < npending; k++) {
    const int32_t j = pending[k];
    if (skx[j] != LRX_SK_BAS) continue;
    const int64_t b = a->beg[j];
    putpending(j, rvector_sparsedot((int32_t)(a->end[j] - b), a->val + b, a->sub + b, rho), dense, alist, amarks,
               alpha, acount);
  }
}
