// Removal of constraints, variables, cones and matrix variables, and the
// truncations that drop the last items of a kind.
//
// A removal renumbers the items of its kind: the kept items keep their order
// and take the positions 0, 1, ..., the removed ones follow in ascending order.
// Every per-item array of the task is permuted once by that order, every
// reference to an item is renumbered, and the truncation of the kind then
// drops the removed items from the end. All checks and every step that can
// fail (scratch memory, merging the pending changes of A) run before the first
// change, so that a removal either fails with the task untouched or completes.
#include <cstring>
#include <initializer_list>

#include "cpub/ivector.h"
#include "cpub/sysenv.h"
#include "lyrax.h"
#include "lyrax/lrxres.h"
#include "lyrax/lyraxa.h"
#include "lyrax/lyraxbarcnbara.h"
#include "lyrax/lyraxbuf.h"
#include "lyrax/lyraxdat.h"
#include "lyrax/lyraxdef.h"
#include "lyrax/lyraxnam.h"
#include "lyrax/lyraxsol.h"
#include "lyrax/lyraxsys.h"

namespace {

// Scratch of one removal of num items out of n: the subset sorted without
// repeats, the removal order perm (new position -> old index), its inverse inv
// (old index -> new position) and a gather buffer of n 8-byte entries.
struct removal {
  int32_t n = 0;
  int32_t num = 0;
  int32_t *sorted = nullptr;
  int32_t *perm = nullptr;
  int32_t *inv = nullptr;
  void *work = nullptr;
};

void dropremoval(lyraxtask *task, removal *rm) {
  void **blocks[] = {(void **)&rm->sorted, (void **)&rm->perm, (void **)&rm->inv, &rm->work};
  for (void **b : blocks)
    if (*b) lyraxbuf_free(__FILE__, __LINE__, task, b);
}

// Takes the scratch, sorts the subset and refuses repeats (5000 naming the
// argument), and builds the removal order and its inverse.
int32_t buildorder(lyraxtask *task, int32_t n, int32_t num, const int32_t *subset, const char *argname,
                   removal *rm) {
  int32_t st = 0;
  const uint64_t cnt = n > 0 ? (uint64_t)n : 1;
  rm->n = n;
  rm->sorted = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, (uint64_t)num, sizeof(int32_t), &st));
  rm->perm = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, cnt, sizeof(int32_t), &st));
  rm->inv = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, cnt, sizeof(int32_t), &st));
  rm->work = lyraxbuf_alloc(__FILE__, __LINE__, task, cnt, sizeof(int64_t), &st);
  if (st) return st;
  memcpy(rm->sorted, subset, (size_t)num * sizeof(int32_t));
  if (ivector_sortuniquei32(num, rm->sorted) < num)
    return lrxres_report_err_non_unique_array(__FILE__, __LINE__, task, argname);
  rm->num = num;
  // inv serves as the mark array first.
  int32_t *mark = rm->inv;
  for (int32_t i = 0; i < n; i++) mark[i] = 0;
  for (int32_t t = 0; t < num; t++) mark[rm->sorted[t]] = 1;
  int32_t kept = 0, at = n - num;
  for (int32_t i = 0; i < n; i++) {
    if (mark[i])
      rm->perm[at++] = i;
    else
      rm->perm[kept++] = i;
  }
  LYRAXSYS_ASSERT(task, kept == n - num && at == n);
  for (int32_t t = 0; t < n; t++) rm->inv[rm->perm[t]] = t;
  return 0;
}

// Permutations of the first n entries of an array by the removal order; an
// array that does not exist is passed over.
void permute32(const removal &rm, int32_t *x) {
  if (x) ivector_permutei32(rm.n, x, rm.perm, static_cast<int32_t *>(rm.work));
}

void permutereal(const removal &rm, double *x) {
  if (!x || rm.n <= 0) return;
  double *w = static_cast<double *>(rm.work);
  for (int32_t t = 0; t < rm.n; t++) w[t] = x[rm.perm[t]];
  memcpy(x, w, (size_t)rm.n * sizeof(double));
}

// Index check of a subset entry: 1221 / 1222 with the index as given, the
// argument name, the position and the bound.
int32_t checksubset(lyraxtask *task, int32_t value, int32_t pos, int32_t count, const char *argname) {
  if (value < 0) return lrxres_report_err_index_arr_is_too_small(__FILE__, __LINE__, task, value, argname, pos, 0);
  if (value >= count)
    return lrxres_report_err_index_arr_is_too_large(__FILE__, __LINE__, task, value, argname, pos, count);
  return 0;
}

// Constraints that own a block of quadratic terms.
int32_t numqblocks(const lyraxtask *task) {
  const lyraxqrec &q = task->dat.q;
  if (!q.qcstart) return 0;
  return task->numcon < q.qccap ? task->numcon : q.qccap;
}

// Keeps the entries of [start, *end) whose row and column are both below m,
// compacted in place in their order.
void keepbelow(lyraxqrec &q, int32_t start, int32_t *end, int32_t m) {
  int32_t w = start;
  for (int32_t p = start; p < *end; p++)
    if (q.subi[p] < m && q.subj[p] < m) {
      q.subi[w] = q.subi[p];
      q.subj[w] = q.subj[p];
      q.val[w] = q.val[p];
      w++;
    }
  *end = w;
}

// Renumbers the entries of [start, end) through inv, keeping each in the lower
// triangle.
void renumberq(lyraxqrec &q, int32_t start, int32_t end, const int32_t *inv) {
  for (int32_t p = start; p < end; p++) {
    const int32_t a = inv[q.subi[p]], b = inv[q.subj[p]];
    q.subi[p] = a > b ? a : b;
    q.subj[p] = a > b ? b : a;
  }
}

// Refuses the removal of variable j when its cone would no longer be valid:
// the first member of a quadratic cone, the first two of a rotated one, and
// any member of an exponential or power cone, whose sizes or member roles
// are fixed. Members of a zero cone may go.
int32_t checkconemember(lyraxtask *task, int32_t j) {
  const lyraxdatrec &d = task->dat;
  if (!d.conemark || d.conemark[j] <= 0) return 0;
  const int32_t k = d.conemark[j] - 1;
  const int32_t start = d.conestart[k], len = d.coneend[k] - start;
  bool refuse;
  switch (d.conetype[k]) {
    case LRX_CT_ZERO: refuse = false; break;
    case LRX_CT_QUAD: refuse = len > 0 && d.conepool[start] == j; break;
    case LRX_CT_RQUAD: refuse = (len > 0 && d.conepool[start] == j) || (len > 1 && d.conepool[start + 1] == j); break;
    default: refuse = true;
  }
  if (!refuse) return 0;
  return lrxres_report_err_remove_cone_variable(__FILE__, __LINE__, task, j, lyraxnam_getvarname(task, j), k,
                                                lyraxnam_getconename(task, k));
}

void markcones(lyraxtask *task, int32_t first, int32_t last, bool clear) {
  lyraxdatrec &d = task->dat;
  for (int32_t k = first; k < last; k++)
    for (int32_t t = d.conestart[k]; t < d.coneend[k]; t++) d.conemark[d.conepool[t]] = clear ? 0 : k + 1;
}

}  // namespace

int32_t lyraxdat_droplastcons(lyraxtask *task, int32_t count) {
  if (count <= 0) return 0;
  // Merging the pending changes of A is the only step that may fail (out of
  // memory); it runs first so that a failure leaves the task unchanged.
  // Dropping every row discards the pending changes without a merge.
  int32_t r = count < task->numcon ? lyraxa_commit(task) : 0;
  if (r) return r;
  const int32_t m = task->numcon - count;
  for (int32_t i = m; i < task->numcon && !r; i++) r = LRX_putconbound(task, i, LRX_BK_FR, 0.0, 0.0);
  if (r) return r;
  r = lyraxa_droplastrows(task, count);
  if (r) return r;
  lyraxbarcnbara_droplastcons(task, count);
  // The blocks of the dropped constraints are emptied so that constraints
  // appended later start without quadratic terms; the entries themselves are
  // reclaimed by the next compaction of the store.
  lyraxqrec &q = task->dat.q;
  for (int32_t i = m, e = numqblocks(task); i < e; i++) q.qcend[i] = q.qcstart[i];
  lyraxnam_drop(task, LYRAXNAM_CON);
  task->numcon = m;
  return 0;
}

int32_t lyraxdat_droplastvars(lyraxtask *task, int32_t count) {
  if (count <= 0) return 0;
  int32_t r = count < task->numvar ? lyraxa_commit(task) : 0;
  if (r) return r;
  const int32_t m = task->numvar - count;
  lyraxdatrec &d = task->dat;
  // The dropped variables are fixed at 0 and the statuses lowered as for any
  // change of variable bounds. The bounds are written directly rather than
  // through the bound put: a value of 0 is then never warned about (the
  // warning threshold may be 0), so that no response function can stop the
  // truncation half way.
  for (int32_t j = m; j < task->numvar; j++) {
    d.bkx[j] = LRX_BK_FX;
    d.blx[j] = d.bux[j] = 0.0;
  }
  lyraxsol_varorconechanged(task);
  lyraxqrec &q = d.q;
  if (q.subi) {
    keepbelow(q, q.objstart, &q.objend, m);
    for (int32_t k = 0, e = numqblocks(task); k < e; k++) keepbelow(q, q.qcstart[k], &q.qcend[k], m);
  }
  r = lyraxa_droplastcols(task, count);
  if (r) return r;
  if (d.conepool) {
    for (int32_t k = 0; k < task->numcone; k++) {
      int32_t w = d.conestart[k];
      for (int32_t t = d.conestart[k]; t < d.coneend[k]; t++)
        if (d.conepool[t] < m) d.conepool[w++] = d.conepool[t];
      d.coneend[k] = w;
    }
    for (int32_t j = m; j < task->numvar; j++) d.conemark[j] = 0;
  }
  if (d.vartype)
    for (int32_t j = m; j < task->numvar; j++)
      if (d.vartype[j] == LRX_VAR_TYPE_INT) {
        d.vartype[j] = LRX_VAR_TYPE_CONT;
        task->numintvar -= 1;
      }
  lyraxnam_drop(task, LYRAXNAM_VAR);
  task->numvar = m;
  return 0;
}

int32_t lyraxdat_droplastcones(lyraxtask *task, int32_t count) {
  if (count <= 0) return 0;
  const int32_t m = task->numcone - count;
  markcones(task, m, task->numcone, true);
  // The status keys of the dropped cones become unknown, so that a cone
  // appended later into the same slot does not inherit one.
  for (int32_t s = 0; s < 3; s++) {
    int32_t *skn = lyraxsol_isdefined(task, s) ? lyraxsol_getskn(task, s) : nullptr;
    if (skn)
      for (int32_t k = m; k < task->numcone; k++) skn[k] = LRX_SK_UNK;
  }
  lyraxsol_resetstatuses(task);
  task->numcone = m;
  lyraxnam_drop(task, LYRAXNAM_CONE);
  return 0;
}

int32_t lyraxdat_droplastbarvars(lyraxtask *task, int32_t count) {
  if (count <= 0) return 0;
  const int32_t m = task->numbarvar - count;
  lyraxsol_resetstatuses(task);
  lyraxnam_drop(task, LYRAXNAM_BARVAR);
  lyraxbarcnbara_droplastbarvars(task, count);
  // The packed values of the dropped matrix variables are zeroed in place:
  // the arrays keep their length, and matrix variables appended later into
  // that stretch start from zero.
  const int64_t from = lyraxdat_getbarvaroffset(task, m), to = lyraxdat_getnumbarentries(task);
  task->numbarvar = m;
  double *packed[] = {lyraxsol_getbarx(task, LRX_SOL_ITR), lyraxsol_getbars(task, LRX_SOL_ITR)};
  const int64_t len = task->sol.barlen < to ? task->sol.barlen : to;
  for (double *x : packed)
    if (x && lyraxsol_isdefined(task, LRX_SOL_ITR))
      for (int64_t e = from; e < len; e++) x[e] = 0.0;
  return 0;
}

extern "C" {

LRXrescodee LRX_removecons(LRXtask_t task, LRXint32t num, const LRXint32t *subset) {
  int32_t r = lyraxdef_checktask(task, {LYRAXDEF_ARRAY(subset, num)});
  if (r || num <= 0) return r;
  const int32_t n = task->numcon;
  if (num > n) return lrxres_report_err_argument_is_too_large(__FILE__, __LINE__, task, (int64_t)num, "num");
  for (int32_t k = 0; k < num; k++)
    if ((r = checksubset(task, subset[k], k, n, "subset"))) return r;
  if (num == 1 && subset[0] == n - 1) return lyraxdat_droplastcons(task, 1);
  removal rm;
  r = buildorder(task, n, num, subset, "subset", &rm);
  if (!r) r = lyraxa_bycolumns(task);
  if (!r) {
    lyraxdatrec &d = task->dat;
    permute32(rm, d.bkc);
    permutereal(rm, d.blc);
    permutereal(rm, d.buc);
    lyraxa_renumberrows(task, rm.inv);
    lyraxbarcnbara_renumbercons(task, rm.inv);
    lyraxnam_permute(task, LYRAXNAM_CON, rm.perm, static_cast<int64_t *>(rm.work));
    // Blocks of quadratic terms exist only for the constraints below qccap.
    // A kept constraint never moves up, so every kept block finds its place;
    // removed constraints beyond qccap had no block and are dropped anyway.
    lyraxqrec &q = d.q;
    if (q.qcstart) {
      const int32_t nb = n < q.qccap ? n : q.qccap;
      int32_t *w = static_cast<int32_t *>(rm.work);
      for (int32_t t = 0; t < nb; t++) w[t] = rm.perm[t] < q.qccap ? q.qcstart[rm.perm[t]] : 0;
      for (int32_t t = 0; t < nb; t++) w[nb + t] = rm.perm[t] < q.qccap ? q.qcend[rm.perm[t]] : 0;
      memcpy(q.qcstart, w, (size_t)nb * sizeof(int32_t));
      memcpy(q.qcend, w + nb, (size_t)nb * sizeof(int32_t));
    }
    for (int32_t s = 0; s < 3; s++) {
      if (!lyraxsol_isdefined(task, s)) continue;
      permute32(rm, lyraxsol_getskc(task, s));
      permutereal(rm, lyraxsol_getxc(task, s));
      permutereal(rm, lyraxsol_gety(task, s));
      permutereal(rm, lyraxsol_getslc(task, s));
      permutereal(rm, lyraxsol_getsuc(task, s));
    }
    r = lyraxdat_droplastcons(task, num);
  }
  dropremoval(task, &rm);
  return r;
}

LRXrescodee LRX_removevars(LRXtask_t task, LRXint32t num, const LRXint32t *subset) {
  int32_t r = lyraxdef_checktask(task, {LYRAXDEF_ARRAY(subset, num)});
  if (r || num <= 0) return r;
  const int32_t n = task->numvar;
  if (num > n) return lrxres_report_err_argument_is_too_large(__FILE__, __LINE__, task, (int64_t)num, "num");
  for (int32_t k = 0; k < num; k++) {
    if ((r = checksubset(task, subset[k], k, n, "subset"))) return r;
    if ((r = checkconemember(task, subset[k]))) return r;
  }
  if (num == 1 && subset[0] == n - 1) return lyraxdat_droplastvars(task, 1);
  removal rm;
  r = buildorder(task, n, num, subset, "subset", &rm);
  if (!r) r = lyraxa_bycolumns(task);
  if (!r) {
    lyraxdatrec &d = task->dat;
    permutereal(rm, d.c);
    permute32(rm, d.bkx);
    permutereal(rm, d.blx);
    permutereal(rm, d.bux);
    permute32(rm, d.vartype);
    lyraxa_permutecols(task, rm.perm, static_cast<int64_t *>(rm.work));
    lyraxqrec &q = d.q;
    if (q.subi) {
      // The kept variables keep their order, so the renumbered blocks stay
      // sorted; entries of removed variables go with the truncation.
      renumberq(q, q.objstart, q.objend, rm.inv);
      for (int32_t k = 0, e = numqblocks(task); k < e; k++) renumberq(q, q.qcstart[k], q.qcend[k], rm.inv);
    }
    if (d.conepool) {
      for (int32_t k = 0; k < task->numcone; k++)
        for (int32_t t = d.conestart[k]; t < d.coneend[k]; t++) d.conepool[t] = rm.inv[d.conepool[t]];
      for (int32_t j = 0; j < n; j++) d.conemark[j] = 0;
      markcones(task, 0, task->numcone, false);
    }
    for (int32_t s = 0; s < 3; s++) {
      if (!lyraxsol_isdefined(task, s)) continue;
      permute32(rm, lyraxsol_getskx(task, s));
      permutereal(rm, lyraxsol_getxx(task, s));
      permutereal(rm, lyraxsol_getslx(task, s));
      permutereal(rm, lyraxsol_getsux(task, s));
      permutereal(rm, lyraxsol_getsnx(task, s));
    }
    lyraxnam_permute(task, LYRAXNAM_VAR, rm.perm, static_cast<int64_t *>(rm.work));
    r = lyraxdat_droplastvars(task, num);
  }
  dropremoval(task, &rm);
  return r;
}

LRXrescodee LRX_removecones(LRXtask_t task, LRXint32t num, const LRXint32t *subset) {
  int32_t r = lyraxdef_checktask(task, {LYRAXDEF_ARRAY(subset, num)});
  if (r || num <= 0) return r;
  const int32_t n = task->numcone;
  for (int32_t k = 0; k < num; k++)
    if (subset[k] < 0 || subset[k] >= n) return lrxres_report_err_cone_index(__FILE__, __LINE__, task, subset[k]);
  if (num == 1 && subset[0] == n - 1) return lyraxdat_droplastcones(task, 1);
  removal rm;
  r = buildorder(task, n, num, subset, "subset", &rm);
  if (!r) {
    lyraxdatrec &d = task->dat;
    permute32(rm, d.conetype);
    permute32(rm, d.conestart);
    permute32(rm, d.coneend);
    permutereal(rm, d.conepar);
    lyraxnam_permute(task, LYRAXNAM_CONE, rm.perm, static_cast<int64_t *>(rm.work));
    markcones(task, 0, n, false);
    // The cone status keys follow their cones.
    for (int32_t s = 0; s < 3; s++)
      if (lyraxsol_isdefined(task, s)) permute32(rm, lyraxsol_getskn(task, s));
    r = lyraxdat_droplastcones(task, num);
  }
  dropremoval(task, &rm);
  return r;
}

LRXrescodee LRX_removebarvars(LRXtask_t task, LRXint32t num, const LRXint32t *subset) {
  int32_t r = lyraxdef_checktask(task, {LYRAXDEF_ARRAY(subset, num)});
  if (r || num <= 0) return r;
  const int32_t n = task->numbarvar;
  // Every bad index is reported; the last error is returned.
  for (int32_t k = 0; k < num; k++) {
    int32_t e = checksubset(task, subset[k], k, n, "sub");
    if (e) r = e;
  }
  if (r) return r;
  removal rm;
  r = buildorder(task, n, num, subset, "sub", &rm);
  // The packed values of the interior solution move block by block through
  // a scratch copy of their full length.
  const int64_t total = lyraxdat_getnumbarentries(task);
  double *barx = lyraxsol_isdefined(task, LRX_SOL_ITR) ? lyraxsol_getbarx(task, LRX_SOL_ITR) : nullptr;
  double *bars = lyraxsol_isdefined(task, LRX_SOL_ITR) ? lyraxsol_getbars(task, LRX_SOL_ITR) : nullptr;
  if (task->sol.barlen < total) barx = bars = nullptr;
  double *moved = nullptr;
  if (!r && (barx || bars))
    moved = static_cast<double *>(lyraxbuf_alloc(__FILE__, __LINE__, task, (uint64_t)total, sizeof(double), &r));
  if (!r) {
    lyraxdatrec &d = task->dat;
    for (double *x : {barx, bars}) {
      if (!x) continue;
      int64_t at = 0;
      for (int32_t t = 0; t < n; t++) {
        const int32_t j = rm.perm[t];
        const int64_t len = lyraxdat_getbarvarlen(task, j);
        if (len > 0) memcpy(moved + at, x + d.barvaroffset[j], (size_t)len * sizeof(double));
        at += len;
      }
      if (total > 0) memcpy(x, moved, (size_t)total * sizeof(double));
    }
    lyraxbarcnbara_renumberbarvars(task, rm.inv);
    permute32(rm, d.barvardim);
    lyraxdat_setbarvaroffsets(task);
    lyraxnam_permute(task, LYRAXNAM_BARVAR, rm.perm, static_cast<int64_t *>(rm.work));
    r = lyraxdat_droplastbarvars(task, num);
  }
  if (moved) lyraxbuf_free(__FILE__, __LINE__, task, (void **)&moved);
  dropremoval(task, &rm);
  return r;
}

}  // extern "C"
