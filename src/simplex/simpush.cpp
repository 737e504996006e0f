// Superbasic pushing before the clean-up crash: a superbasic column whose
// rows are all superbasic can go to one of its bounds, or move until one of
// its rows reaches a bound, without disturbing any basic variable.
#include <cmath>

#include "cpub/ivector.h"
#include "cpub/spmat.h"
#include "lyrax.h"
#include "simplex/simplex.h"
#include "simplex/usimplex.h"

namespace {

// The row that first limits a move in one direction.
struct Blocker {
  int32_t row = -1;
  int32_t key = 0;
  double step = 0.0;    // distance / |a|
  // Used only to rank rows. The 1e-8 makes a large coefficient win when distances are near zero:
  // at distance 0, |a| = 1 gives 1e-8 and |a| = 0.001 gives 1e-5, so the first row blocks.
  double padded = 0.0;  // (distance + 1e-8) / |a|
};

void consider(Blocker &b, int32_t i, int32_t key, double dist, double absa, const int32_t *count) {
  const double step = dist / absa, padded = (dist + 1e-8) / absa;
  // Padded ratios within 1e-12 of each other count as a tie, which goes to the row with the
  // smaller count.
  const bool replace = b.row < 0 || b.padded - padded > 1e-12 ||
                       (std::fabs(b.padded - padded) <= 1e-12 && count[i] < count[b.row]);
  if (replace) b = Blocker{i, key, step, padded};
}

}  // namespace

// iwork is carved into five consecutive arrays and must hold at least 2m + 3n + 1 integers.
void simplex_cleanpushsuperbasics(int32_t m, int32_t n, const spmat *a, const int32_t *bkc, const int32_t *bkx,
                                  const double *blc, const double *buc, const double *blx, const double *bux,
                                  int32_t *skc, int32_t *skx, double *xc, double *xx, double tol, int32_t *iwork,
                                  int32_t *pushed) {
  int32_t *count = iwork, *cand = count + m, *len = cand + n, *heads = len + n, *next = heads + m + 1;
  for (int32_t i = 0; i < m; i++) count[i] = 0;
  int32_t ncand = 0;
  for (int32_t j = 0; j < n; j++) {
    if (skx[j] != LRX_SK_SUPBAS) continue;
    bool all = true;
    for (int64_t p = a->beg[j]; p < a->end[j] && all; p++) {
      const int32_t i = a->sub[p];
      all = skc[i] == LRX_SK_SUPBAS || (bkc[i] == LRX_BK_FR && std::fabs(xc[i]) < tol);
      if (all) count[i]++;
    }
    if (all) cand[ncand] = j, len[ncand++] = (int32_t)(a->end[j] - a->beg[j]);
  }
  // Candidates are chained by column length so the sweeps can take the longest first; empty
  // columns are never visited because the length loop stops at 1.
  ivector_bucketlinkint(ncand, m, len, heads, next);
  auto move = [&](int32_t j, double to) {
    // The row activities must be updated before xx[j] is overwritten, since the change is measured
    // from its old value.
    for (int64_t p = a->beg[j]; p < a->end[j]; p++) xc[a->sub[p]] += a->val[p] * (to - xx[j]);
    xx[j] = to;
  };
  auto tobound = [&](int32_t j, int32_t key, double to) {
    move(j, to);
    skx[j] = key;
    pushed[m + j] = key;
    for (int64_t p = a->beg[j]; p < a->end[j]; p++) count[a->sub[p]]--;
  };
  // The first sweep only sends columns to their own bounds; the second may also stop a column
  // where a row reaches its bound.
  for (int32_t sweep = 0; sweep < 2; sweep++)
    for (int32_t l = m; l >= 1; l--)
      for (int32_t k = heads[l]; k < ncand; k = next[k]) {
        const int32_t j = cand[k];
        if (skx[j] != LRX_SK_SUPBAS) continue;
        bool allsup = true;
        // Tested again because an earlier move may have put a row at a bound, and because free
        // rows near zero passed the first scan without being superbasic.
        for (int64_t p = a->beg[j]; p < a->end[j]; p++) allsup = allsup && skc[a->sub[p]] == LRX_SK_SUPBAS;
        if (!allsup) continue;
        Blocker down, up;
        for (int64_t p = a->beg[j]; p < a->end[j]; p++) {
          const int32_t i = a->sub[p];
          const double v = a->val[p], av = std::fabs(v);
          if (v == 0.0) continue;
          // Moving down lowers rows with a > 0 and raises rows with a < 0.
          const bool lo = usimplex_haslower(bkc[i]), hi = usimplex_hasupper(bkc[i]);
          if (v > 0.0) {
            if (lo) consider(down, i, LRX_SK_LOW, xc[i] - blc[i], av, count);
            if (hi) consider(up, i, LRX_SK_UPR, buc[i] - xc[i], av, count);
          } else {
            if (hi) consider(down, i, LRX_SK_UPR, buc[i] - xc[i], av, count);
            if (lo) consider(up, i, LRX_SK_LOW, xc[i] - blc[i], av, count);
          }
        }
        const int32_t bk = bkx[j];
        const bool haslo = usimplex_haslower(bk), hasup = usimplex_hasupper(bk);
        if (up.row < 0 && hasup) {
          tobound(j, LRX_SK_UPR, bux[j]);
        } else if (down.row < 0 && haslo) {
          tobound(j, LRX_SK_LOW, blx[j]);
        } else if (up.row >= 0 && down.row >= 0 && hasup && bux[j] <= xx[j] + up.step + 1e-12) {
          // The column's bound wins when it comes no later than the blocking row: with xx[j] = 2
          // and up.step = 3, an upper bound of 5 is taken.
          tobound(j, LRX_SK_UPR, bux[j]);
        } else if (down.row >= 0 && haslo && blx[j] + 1e-12 >= xx[j] - down.step) {
          tobound(j, LRX_SK_LOW, blx[j]);
        } else if (sweep == 1 && (down.row >= 0 || up.row >= 0)) {
          // Downward is preferred when both directions are blocked. The column stays superbasic;
          // the blocking row takes the bound key instead.
          const Blocker &b = down.row >= 0 ? down : up;
          move(j, down.row >= 0 ? xx[j] - b.step : xx[j] + b.step);
          // Set to the exact bound, as the update in move leaves rounding error.
          xc[b.row] = b.key == LRX_SK_LOW ? blc[b.row] : buc[b.row];
          skc[b.row] = b.key;
          pushed[b.row] = b.key;
        }
      }
}
