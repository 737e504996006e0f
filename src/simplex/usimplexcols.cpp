// Column preparation of the primal simplex: groups of parallel columns,
// their normalization onto one column and the way back, and the
// duplicate-column groups of the iteration.
#include <cmath>
#include <initializer_list>

#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lu/ludat.h"
#include "lyrax.h"
#include "simplex/simplex.h"
#include "simplex/usimplex.h"

// Groups the k columns of M that are multiples of each other, after making sure that row indices
// rise strictly within each column. A column that breaks the order is rebuilt in place from the
// row-wise copy MT, so M may be changed by the call.
void usimplex_findparallelvecs(sysenv *sys, int32_t d, int32_t k, spmat *M, const spmat *MT, const int32_t *keys,
                               double tol, int32_t *count, int32_t *list, int32_t *link, int64_t work1size,
                               int32_t *work1, int64_t work2size, int32_t *work2, int64_t dworksize, double *dwork) {
  // work1 holds the row mask in its first d places and the 3k places of the search behind it.
  sysenv_checkspace(sys, __FILE__, __LINE__, (uint64_t)d + 3 * (uint64_t)k, (uint64_t)work1size);
  sysenv_checkspace(sys, __FILE__, __LINE__, (uint64_t)d, (uint64_t)work2size);
  sysenv_checkspace(sys, __FILE__, __LINE__, 2 * (uint64_t)k, (uint64_t)dworksize);
  *count = 0;
  int32_t *mark = work1 + d;  // the findparallel work area, used as marks first
  bool any = false;
  for (int32_t v = 0; v < k; v++) {
    list[(*count)++] = v;
    mark[v] = 0;
    // An equal index counts as out of order too, so a duplicate entry also marks the column.
    // Starting at the second entry lets empty and one-entry columns pass unmarked.
    for (int64_t p = M->beg[v] + 1; p < M->end[v]; p++)
      if (M->sub[p] <= M->sub[p - 1]) mark[v] = 1;
    any = any || mark[v];
  }
  if (any) {
    // The end of a marked column becomes its write cursor. The refill must fit the old room, so MT
    // may hold no more entries of a column than M did.
    for (int32_t v = 0; v < k; v++)
      if (mark[v]) M->end[v] = M->beg[v];
    // Walking the rows upwards is what sorts the columns: one stored as rows 4, 1 comes back as 1,
    // 4.
    for (int32_t i = 0; i < d; i++)
      for (int64_t p = MT->beg[i]; p < MT->end[i]; p++) {
        const int32_t v = MT->sub[p];
        if (!mark[v]) continue;
        M->sub[M->end[v]] = i;
        M->val[M->end[v]++] = std::fabs(MT->val[p]);
      }
  }
  int32_t *mask = work1;
  // Free rows get mask 0. Without keys each row gets 1.
  for (int32_t i = 0; i < d; i++) mask[i] = keys && keys[i] == LRX_BK_FR ? 0 : 1;
  for (int32_t i = 0; i < d; i++) work2[i] = 0;
  spmat_findparallel(M, mask, count, list, link, work1size - d, tol, work1 + d, work2size, work2, dworksize, dwork);
}

// Must run before usimplex_builddupgroups, which can return without touching the record and would
// leave its counts undefined.
void usimplex_dupgroupsinit(usimplex_dupgroups *g) {
  if (!g) return;
  g->total = g->count = 0;
  g->groupof = g->start = g->end = g->members = nullptr;
}

// The record owns its four arrays. A build that failed halfway leaves them here for this call to
// release.
void usimplex_freedupgroups(sysenv *sys, usimplex_dupgroups *g) {
  if (!g) return;
  SYSENV_FREE(sys, g->groupof);
  SYSENV_FREE(sys, g->start);
  SYSENV_FREE(sys, g->end);
  SYSENV_FREE(sys, g->members);
  g->total = g->count = 0;
}

namespace {

// Column j scaled by u: x_j becomes x_j / u.
void scalecolumn(sysenv *sys, const simparam *par, spmat *a, const usimplex_colarrays *r, int32_t j, double u,
                 bool *basic) {
  spmat_scalevec(a, j, u);
  // Cost times u and value over u keep the objective term: c = 6, x = 2 and u = -0.5 give -3 and
  // -4, product 12 both times.
  r->c[j] *= u;
  int32_t &key = r->bkx[j];
  // A side the key does not give is left undivided. Fixed columns are not handled, and the callers
  // skip them.
  if (key == LRX_BK_LO || key == LRX_BK_RA) r->blx[j] /= u;
  if (key == LRX_BK_UP || key == LRX_BK_RA) r->bux[j] /= u;
  // A negative factor turns the interval round: [2, 6] with u = -2 is divided to -1 and -3, then
  // swapped to [-3, -1]. The key has to follow.
  if (u < 0) {
    const double t = r->blx[j];
    r->blx[j] = r->bux[j];
    r->bux[j] = t;
    if (key == LRX_BK_LO)
      key = LRX_BK_UP;
    else if (key == LRX_BK_UP)
      key = LRX_BK_LO;
    else
      SYSENV_ASSERT(sys, key == LRX_BK_RA || key == LRX_BK_FR);
  }
  if (par->hotstart) {
    int32_t &sk = r->skx[j];
    // A nonbasic value is copied from its new bound instead of divided, so it sits on the bound
    // exactly.
    if (u < 0 && sk == LRX_SK_LOW) {
      sk = LRX_SK_UPR;
      r->xx[j] = r->bux[j];
    } else if (u < 0 && sk == LRX_SK_UPR) {
      sk = LRX_SK_LOW;
      r->xx[j] = r->blx[j];
    } else {
      r->xx[j] /= u;
    }
    // The difference slx - sux must scale by u. With slx = 3, sux = 0 and u = -2 the swap gives 0
    // and 6, so 3 becomes -6.
    const double sl = r->slx[j] * std::fabs(u), su = r->sux[j] * std::fabs(u);
    r->slx[j] = u < 0 ? su : sl;
    r->sux[j] = u < 0 ? sl : su;
    // A scaled basic column changes the basis matrix, which the caller answers by dropping the
    // factors.
    if (sk == LRX_SK_BAS) *basic = true;
  }
}

int32_t veclen(const spmat *a, int32_t j) { return (int32_t)(a->end[j] - a->beg[j]); }

}  // namespace

// Scales one-entry columns to the entry -1, then the longer members of each parallel group onto
// the group's first column. Columns and factors are recorded for usimplex_unnormalizecolumns. The
// first pass takes length one and the second longer columns, so neither rescales the other's.
int32_t usimplex_normalizecolumns(sysenv *sys, const simparam *par, int32_t n, spmat *a, const usimplex_colarrays *r,
                                  ludat *lu, int32_t *count, int32_t *cols, double *factors, int32_t ngroups,
                                  const int32_t *groups, const int32_t *link) {
  int32_t cnt = 0;
  bool basic = false;
  for (int32_t j = 0; j < n; j++) {
    if (veclen(a, j) != 1 || r->bkx[j] == LRX_BK_FX) continue;
    const double v = a->val[a->beg[j]];
    // Written as a negated test so that a NaN entry is skipped along with tiny ones.
    if (!(std::fabs(v) > 1e-10)) continue;
    // An entry of 4 gives u = -0.25 and becomes -1. An entry already at -1 gives u = 1 and is
    // passed over.
    const double u = -1.0 / v;
    if (u == 1.0) continue;
    scalecolumn(sys, par, a, r, j, u, &basic);
    cols[cnt] = j;
    factors[cnt++] = u;
  }
  for (int32_t g = 0; g < ngroups; g++) {
    const int32_t first = groups[g];
    int32_t live = 0;
    // A chain ends at the first link that is n or more.
    for (int32_t v = first; v < n; v = link[v])
      if (r->bkx[v] != LRX_BK_FX) live++;
    if (live < 2) continue;
    for (int32_t v = link[first]; v < n; v = link[v]) {
      if (veclen(a, v) <= 1 || r->bkx[v] == LRX_BK_FX) continue;
      double F = 1.0;
      // The first row both columns share with nonzero values.
      for (int64_t p = a->beg[first], q = a->beg[v]; p < a->end[first] && q < a->end[v];) {
        if (a->sub[p] < a->sub[q]) {
          p++;
        } else if (a->sub[q] < a->sub[p]) {
          q++;
        } else {
          if (a->val[p] != 0.0 && a->val[q] != 0.0) {
            F = a->val[p] / a->val[q];
            break;
          }
          p++, q++;
        }
      }
      // A quotient that underflows to zero would wipe out the column and divide its bounds by
      // zero.
      SYSENV_ASSERT(sys, F != 0.0);
      if (F == 1.0) continue;
      scalecolumn(sys, par, a, r, v, F, &basic);
      cols[cnt] = v;
      factors[cnt++] = F;
    }
  }
  if (cnt > 0) {
    // The factors belong to the unscaled basis columns. Scaling nonbasic columns leaves them
    // valid.
    if (basic && lu) ludat_invalidate(lu);
    spmat *at = r->at;
    spmat_transpose(a, nullptr, 0, 1, &at);
  }
  *count = cnt;
  return cnt;
}

// Undoes the recorded scalings, with matrix and cost divided by F and bounds and value multiplied
// by it. Returns 1 if a basic column was touched, and then the factors are invalidated as well.
int32_t usimplex_unnormalizecolumns(sysenv *, simstat *, int32_t, int32_t, spmat *a, spmat *at, double *c,
                                    int32_t *bkx, int32_t *skx, double *blx, double *bux, double *xx, double *slx,
                                    double *sux, ludat *lu, int32_t count, const int32_t *cols,
                                    const double *factors) {
  int32_t basic = 0;
  for (int32_t k = 0; k < count; k++) {
    const int32_t j = cols[k];
    const double F = factors[k];
    if (F == 1.0) continue;
    spmat_scalevec(a, j, 1.0 / F);
    int32_t &key = bkx[j];
    // Fixed keys are included although usimplex_normalizecolumns skips them: a column may have
    // been fixed after it was scaled.
    if (key == LRX_BK_LO || key == LRX_BK_RA || key == LRX_BK_FX) blx[j] *= F;
    if (key == LRX_BK_UP || key == LRX_BK_RA || key == LRX_BK_FX) bux[j] *= F;
    c[j] /= F;
    xx[j] *= F;
    // The bounds trade places again: [-3, -1] with F = -2 becomes 6 and 2, swapped back to [2, 6].
    if (F < 0) {
      const double t = blx[j];
      blx[j] = bux[j];
      bux[j] = t;
      if (key == LRX_BK_LO || key == LRX_BK_UP) key = key == LRX_BK_LO ? LRX_BK_UP : LRX_BK_LO;
      if (skx[j] == LRX_SK_LOW)
        skx[j] = LRX_SK_UPR;
      else if (skx[j] == LRX_SK_UPR)
        skx[j] = LRX_SK_LOW;
      // The minus signs keep the duals' sign while they change sides: slx = 0, sux = 6 and F = -2
      // give slx = 3 and sux = 0.
      const double sl = slx[j], su = sux[j];
      slx[j] = -su / F;
      sux[j] = -sl / F;
    } else {
      slx[j] /= F;
      sux[j] /= F;
    }
    if (skx[j] == LRX_SK_BAS) basic = 1;
  }
  if (count > 0 && at) spmat_transpose(a, nullptr, 0, 1, &at);
  if (basic && lu) ludat_invalidate(lu);
  return basic;
}

// Builds disjoint groups of interchangeable variables, numbered i for the logical of row i and m +
// j for column j. A row's logical is grouped with its one-entry columns first, then the parallel
// chains follow. With ngroups zero nothing is built, not even the row groups.
void usimplex_builddupgroups(sysenv *sys, simstat *stat, usimplex_dupgroups *g, int32_t m, int32_t n, const spmat *a,
                             const spmat *at, const int32_t *bkc, const int32_t *bkx, int32_t ngroups,
                             const int32_t *groups, const int32_t *link) {
  if (stat->status || ngroups <= 0) return;
  const int32_t mn = m + n;
  g->groupof = SYSENV_ALLOC(sys, int32_t, mn > 0 ? mn : 1);
  g->members = SYSENV_ALLOC(sys, int32_t, mn > 0 ? mn : 1);
  // Each group uses up at least one column of its own, so n groups are enough room.
  g->start = SYSENV_ALLOC(sys, int32_t, n > 0 ? n : 1);
  g->end = SYSENV_ALLOC(sys, int32_t, n > 0 ? n : 1);
  if (!g->groupof || !g->members || !g->start || !g->end) {
    stat->status = 1;
    return;
  }
  for (int32_t k = 0; k < mn; k++) g->groupof[k] = 0;
  int32_t total = 0, count = 0;
  auto singleton = [&](int32_t j, int32_t *row) {
    if (bkx[j] == LRX_BK_FX || veclen(a, j) != 1) return false;
    if (!(std::fabs(a->val[a->beg[j]]) > 1e-10)) return false;
    *row = a->sub[a->beg[j]];
    return true;
  };
  // groupof holds the group number plus one, leaving 0 for ungrouped variables.
  auto add = [&](int32_t var) {
    g->members[total++] = var;
    g->groupof[var] = count + 1;
  };
  for (int32_t j = 0; j < n; j++) {
    int32_t i;
    // For m = 3 and columns 0 and 2 alone in row 1, the members are 1, 3, 5 and the range is [0,
    // 3).
    if (g->groupof[m + j] || !singleton(j, &i) || bkc[i] == LRX_BK_FX) continue;
    g->start[count] = total;
    add(i);
    for (int64_t p = at->beg[i]; p < at->end[i]; p++) {
      const int32_t jj = at->sub[p];
      int32_t ii;
      if (!g->groupof[m + jj] && singleton(jj, &ii)) add(m + jj);
    }
    g->end[count++] = total;
  }
  for (int32_t q = 0; q < ngroups; q++) {
    int32_t live = 0;
    bool taken = false;
    for (int32_t v = groups[q]; v < n; v = link[v]) {
      // One member already in a group drops the whole chain, which keeps the groups disjoint and
      // members within m + n.
      if (g->groupof[m + v]) {
        taken = true;
        break;
      }
      if (bkx[v] != LRX_BK_FX) live++;
    }
    if (taken || live < 2) continue;
    g->start[count] = total;
    for (int32_t v = groups[q]; v < n; v = link[v])
      if (bkx[v] != LRX_BK_FX) add(m + v);
    g->end[count++] = total;
  }
  g->count = count;
  g->total = total;
}

// Collects the basic values in basis order. With m = 3, head[p] = 5 means column 2.
void usimplex_gatherbasic(sysenv *, int32_t m, const int32_t *head, const double *xc, const double *xx,
                          double *out) {
  for (int32_t p = 0; p < m; p++) out[p] = head[p] < m ? xc[head[p]] : xx[head[p] - m];
}

// Takes out columns that can move without limit in a direction which helps each of their rows: the
// rows become free and the column is fixed. Returns the number taken. list, savedlo and savedup
// are indexed by that count, savedbkx by column.
int32_t usimplex_relaxcolumns(sysenv *, int32_t m, int32_t n, const spmat *a, const spmat *, int32_t *bkc,
                              const double *, const double *, int32_t *bkx, double *blx, double *bux, double *cr,
                              double *c, int32_t *list, double *savedlo, double *savedup, double *savedcr,
                              double *savedc, int32_t *savedbkc, int32_t *savedbkx) {
  for (int32_t i = 0; i < m; i++) savedbkc[i] = bkc[i];
  int32_t count = 0;
  // Every entry of column j passes when its row is free or the column's move
  // in that direction moves the row towards its one bound.
  auto passes = [&](int32_t j, double sign) {
    for (int64_t p = a->beg[j]; p < a->end[j]; p++) {
      const int32_t k = bkc[a->sub[p]];
      const double v = sign * a->val[p];
      // Entries 2 in a row with a lower bound and -1 in a row with an upper bound both pass for an
      // increasing column.
      if (!(k == LRX_BK_FR || (v > 0 && k == LRX_BK_LO) || (v < 0 && k == LRX_BK_UP))) return false;
    }
    return true;
  };
  for (int32_t j = 0; j < n; j++) {
    if (a->end[j] == a->beg[j]) continue;
    savedbkx[j] = bkx[j];
    const int32_t k = bkx[j];
    // A column with two finite bounds has no unlimited direction.
    if (k == LRX_BK_FX || k == LRX_BK_RA) continue;
    int32_t dir = 0;
    if ((k == LRX_BK_LO || k == LRX_BK_FR) && passes(j, 1.0)) dir = 1;
    if (!dir && (k == LRX_BK_UP || k == LRX_BK_FR) && passes(j, -1.0)) dir = -1;
    if (!dir) continue;
    // Freed at once, so columns later in the loop see these rows as free.
    for (int64_t p = a->beg[j]; p < a->end[j]; p++) bkc[a->sub[p]] = LRX_BK_FR;
    // The index is shifted by one because column 0 could not carry a sign.
    list[count] = dir > 0 ? j + 1 : -(j + 1);
    savedlo[count] = blx[j];
    savedup[count++] = bux[j];
    const double at = k == LRX_BK_FR ? 0.0 : dir > 0 ? blx[j] : bux[j];
    bkx[j] = LRX_BK_FX;
    blx[j] = bux[j] = at;
  }
  if (count > 0) {
    for (int32_t i = 0; i < m; i++) savedcr[i] = cr[i], cr[i] = 0.0;
    for (int32_t j = 0; j < n; j++) savedc[j] = c[j], c[j] = 0.0;
  }
  return count;
}

// Puts back what usimplex_relaxcolumns changed and shifts each taken column by the step its rows
// ask for.
void usimplex_restorecolumns(sysenv *sys, simparam *par, int32_t m, int32_t n, const spmat *a, int32_t *bkc,
                             const double *blc, const double *buc, int32_t *bkx, double *blx, double *bux,
                             double *cr, double *c, int32_t *, int32_t *skx, const int32_t *head, const double *xb,
                             double *xc, double *xx, int32_t count, const int32_t *list, const double *savedlo,
                             const double *savedup, const double *savedcr, const double *savedc,
                             const int32_t *savedbkc, const int32_t *savedbkx) {
  // The loop below reads row activities from xc, so the basic values in xb must be spread out
  // first.
  usimplex_scatterbasic(sys, m, head, xc, xx, xb);
  // The costs were saved only when a column was taken.
  if (count > 0) {
    for (int32_t i = 0; i < m; i++) cr[i] = savedcr[i];
    for (int32_t j = 0; j < n; j++) c[j] = savedc[j];
  }
  for (int32_t k = 0; k < count; k++) {
    const int32_t dir = list[k] > 0 ? 1 : -1;
    const int32_t j = (list[k] > 0 ? list[k] : -list[k]) - 1;
    bkx[j] = savedbkx[j];
    blx[j] = savedlo[k];
    bux[j] = savedup[k];
    double t = 0.0;
    for (int64_t p = a->beg[j]; p < a->end[j]; p++) {
      const int32_t i = a->sub[p];
      const double v = std::fabs(a->val[p]);
      bkc[i] = savedbkc[i];
      const int32_t rk = bkc[i];
      double move = 0.0;
      if ((rk == LRX_BK_RA || rk == LRX_BK_LO || rk == LRX_BK_FX) && xc[i] < blc[i])
        move = (blc[i] - xc[i]) / v;
      else if ((rk == LRX_BK_UP || rk == LRX_BK_FX || rk == LRX_BK_RA) && xc[i] > buc[i])
        move = (xc[i] - buc[i]) / v;
      // The largest demand wins: a row 6 below its bound with entry 2 asks for 3, one asking for 1
      // is covered by it.
      t = std::fmax(t, move);
    }
    skx[j] = LRX_SK_SUPBAS;
    if (t > 0.0) {
      xx[j] += dir * t;
      // Updating the activities here lets the next column measure its rows with this move
      // included.
      for (int64_t p = a->beg[j]; p < a->end[j]; p++) xc[a->sub[p]] += a->val[p] * (dir * t);
    }
  }
  par->hotstart = 4;
}

// Returns 0, or 1 with the record emptied. Sizes are at least one, so a null array means failure,
// not an empty problem. Without withcosts the cost arrays stay null, which save and restore read
// as nothing to copy.
int32_t usimplex_savedalloc(sysenv *sys, int32_t m, int32_t n, int32_t withcosts, usimplex_saved *s) {
  const int64_t M = m > 0 ? m : 1, N = n > 0 ? n : 1;
  *s = usimplex_saved{};
  s->bkc = SYSENV_CALLOC(sys, int32_t, M), s->bkx = SYSENV_CALLOC(sys, int32_t, N);
  s->blc = SYSENV_CALLOC(sys, double, M), s->buc = SYSENV_CALLOC(sys, double, M);
  s->blx = SYSENV_CALLOC(sys, double, N), s->bux = SYSENV_CALLOC(sys, double, N);
  bool ok = s->bkc && s->bkx && s->blc && s->buc && s->blx && s->bux;
  if (ok && withcosts) {
    s->cc = SYSENV_CALLOC(sys, double, M), s->c = SYSENV_CALLOC(sys, double, N);
    ok = s->cc && s->c;
  }
  if (!ok) usimplex_savedfree(sys, s);
  return ok ? 0 : 1;
}

// Clearing the record at the end makes a second call find only nulls.
void usimplex_savedfree(sysenv *sys, usimplex_saved *s) {
  for (void *p : {(void *)s->bkc, (void *)s->bkx, (void *)s->blc, (void *)s->buc, (void *)s->blx, (void *)s->bux,
                  (void *)s->cc, (void *)s->c})
    if (p) SYSENV_FREE(sys, p);
  *s = usimplex_saved{};
}

// The record must come from usimplex_savedalloc with dimensions no smaller than m and n.
void usimplex_save(int32_t m, int32_t n, const int32_t *bkc, const double *blc, const double *buc, const int32_t *bkx,
                   const double *blx, const double *bux, const double *cc, const double *c, usimplex_saved *s) {
  for (int32_t i = 0; i < m; i++) s->bkc[i] = bkc[i], s->blc[i] = blc[i], s->buc[i] = buc[i];
  for (int32_t j = 0; j < n; j++) s->bkx[j] = bkx[j], s->blx[j] = blx[j], s->bux[j] = bux[j];
  if (s->cc && cc)
    for (int32_t i = 0; i < m; i++) s->cc[i] = cc[i];
  if (s->c && c)
    for (int32_t j = 0; j < n; j++) s->c[j] = c[j];
}

void usimplex_restore(int32_t m, int32_t n, const usimplex_saved *s, int32_t *bkc, double *blc, double *buc,
                      int32_t *bkx, double *blx, double *bux, double *cc, double *c) {
  for (int32_t i = 0; i < m; i++) bkc[i] = s->bkc[i], blc[i] = s->blc[i], buc[i] = s->buc[i];
  for (int32_t j = 0; j < n; j++) bkx[j] = s->bkx[j], blx[j] = s->blx[j], bux[j] = s->bux[j];
  // Costs are copied back if the record has room for them, whether or not they were saved, so pass
  // the same cost arrays to both calls.
  if (s->cc && cc)
    for (int32_t i = 0; i < m; i++) cc[i] = s->cc[i];
  if (s->c && c)
    for (int32_t j = 0; j < n; j++) c[j] = s->c[j];
}
