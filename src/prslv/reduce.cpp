/*
 * Runs the presolve, which shrinks a linear or conic problem in place by fixing variables, freeing
 * rows and tightening bounds. reduce_presolve saves the original data, builds the transpose and
 * the shared scratch buffer, and lets reduce_initialize make the cheap reductions before the
 * checkpro and checkcon passes. A fixed key on a variable and a free key on a row mark them as
 * gone, while connz and varnz carry live entry counts between steps. Later passes run only while
 * the return code and stat->prosta are both zero. The closing stage strips dead entries, counts
 * what remains and writes a solution if nothing does.
 */
#include "prslv/reduce.h"

#include <cinttypes>
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <cstring>

#include "cpub/bitvec.h"
#include "cpub/bsto.h"
#include "cpub/spmat.h"
#include "cpub/stkbuf.h"
#include "cpub/sysenv.h"
#include "lyrax.h"
#include "math/mathenv.h"
#include "math/mosm.h"
#include "optimize/optdat.h"
#include "prslv/checkcon.h"
#include "prslv/checkpro.h"
#include "prslv/dupcon.h"
#include "prslv/dupvar.h"
#include "prslv/prselim.h"
#include "prslv/linblk.h"
#include "prslv/prlog.h"

namespace {

// Indexed by the slot number given to prslv_stepbegin and prslv_stepend. reduce_summary prints
// names just for slots 0 to 7; the later ones appear there as bare times.
const char *const kSlotNames[PRSLV_NUMSLOTS] = {
    "Acolt",          "Setup",          "Check initial",   "Check pro",       "Lin. dep.",       "Finalize",
    "Summary",        "Total",          "Postsolve.",      "Bas. post.",      "Ini. free con.",  "Ini. var. fix.",
    "Ini. sin. con.", "Simple relax",   "Relaxing",        "Dom. var",        "Setup clean A",   "Check cones",
    "",               "",               "Doubleton var",   "Doubleton vars.", "Dup. con. sort",  "Dup. var",
    "Dup. var. sort", "Dup. con",       "Chk. var. sin",   "Chk. con. list",  "Simple lin. dep", "",
    "Elim.",          "Elim. setup",    "Elim. init",      "Elim. do cons.",  "Elim. search",    "Elim. pivot",
    "Elim. empty",    "End push stk."};

int32_t haslo(int32_t bk) { return optdat_bkhaslower(bk); }
int32_t hasup(int32_t bk) { return optdat_bkhasupper(bk); }

int64_t flagwords(int32_t k) { return bitvec_words(k); }

// Callers here give blocks back in the reverse order of taking them, as a stack buffer expects.
template <class T>
T *take(stkbuf *buf, int64_t n) {
  return prslv_take<T>(buf, n);
}
template <class T>
void giveback(stkbuf *buf, T **p) {
  prslv_giveback(buf, p);
}

// Counts by key into c (constraints and variables), and the entries of acol.
void countproblem(const prslv *obj, prslvcount *c) {
  memset(c, 0, sizeof *c);
  c->numcon = obj->numcon;
  c->numvar = obj->numvar;
  c->numbarvar = obj->numbarvar;
  for (int32_t i = 0; i < obj->numcon; i++) switch (obj->bkc[i]) {
      case LRX_BK_LO: c->numconlo++; break;
      case LRX_BK_UP: c->numconup++; break;
      case LRX_BK_FX: c->numconfx++; break;
      case LRX_BK_FR: c->numconfr++; break;
      // Any key other than the four above is counted as ranged.
      default: c->numconra++; break;
    }
  for (int32_t j = 0; j < obj->numvar; j++) switch (obj->bkx[j]) {
      case LRX_BK_LO: c->numvarlo++; break;
      case LRX_BK_UP: c->numvarup++; break;
      case LRX_BK_FX: c->numvarfx++; break;
      case LRX_BK_FR: c->numvarfr++; break;
      default: c->numvarra++; break;
    }
  int64_t nz = 0;
  // The live part of a column runs from beg to end and can be shorter than its storage once
  // spmat_truncvec has cut it, so the lengths are summed one by one.
  for (int32_t j = 0; j < obj->numvar; j++) nz += obj->acol->end[j] - obj->acol->beg[j];
  c->numanz = (int32_t)nz;
}

// Picks a status key that agrees with the bound key, for rows and variables that play no part in
// the certificate. A ranged one is put at its lower bound.
int32_t skfrombk(int32_t bk) {
  switch (bk) {
    case LRX_BK_FX: return LRX_SK_FIX;
    case LRX_BK_UP: return LRX_SK_UPR;
    case LRX_BK_FR: return LRX_SK_SUPBAS;
    default: return LRX_SK_LOW;
  }
}

// Certificate of crossing ranged bounds found by initialize.
void rangedcertificate(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat) {
  if (!sol) return;
  prlog_resetsol(obj, sol);
  const int32_t m = obj->numcon, n = obj->numvar;
  // A crossing has to exceed tolx, the same margin that reduce_initialize applies before it
  // reports a range as infeasible.
  auto crossedcon = [&](int32_t i) { return obj->bkc[i] == LRX_BK_RA && obj->blc[i] - par->tolx > obj->buc[i]; };
  auto crossedvar = [&](int32_t j) { return obj->bkx[j] == LRX_BK_RA && obj->blx[j] - par->tolx > obj->bux[j]; };
  for (prslvsolblock *b : {&sol->itr, &sol->bas}) {
    if (!b->wanted) continue;
    const int32_t itr = b == &sol->itr;
    if (!itr && stat->protype != 1) continue;
    b->prosta = b->solsta = 0;
    if (itr) {
      for (int32_t i = 0; i < m; i++) b->skc[i] = LRX_SK_UNK;
      for (int32_t j = 0; j < n; j++) b->skx[j] = LRX_SK_UNK;
    }
    for (int32_t i = 0; i < m; i++)
      if (crossedcon(i)) {
        b->skc[i] = LRX_SK_INF;
        // Equal multipliers on both sides cancel in the dual equations and leave the lower bound
        // minus the upper one as the proof value. For a row with bounds 5 and 3 that is 5 - 3 = 2,
        // and a positive value rules out any feasible point.
        b->slc[i] = b->suc[i] = 1.0;
        b->prosta = LRX_PRO_STA_PRIM_INFEAS;
        b->solsta = LRX_SOL_STA_PRIM_INFEAS_CER;
      }
    for (int32_t j = 0; j < n; j++)
      if (crossedvar(j)) {
        b->skx[j] = LRX_SK_INF;
        b->slx[j] = b->sux[j] = 1.0;
        if (itr && b->snx) b->snx[j] = 0.0;
        b->prosta = LRX_PRO_STA_PRIM_INFEAS;
        b->solsta = LRX_SOL_STA_PRIM_INFEAS_CER;
      }
    // No range crosses by more than tolx, so the block keeps its cleared status and no certificate
    // is completed.
    if (b->prosta != LRX_PRO_STA_PRIM_INFEAS) continue;
    for (int32_t i = 0; i < m; i++) {
      // Zero is slc - suc for a crossed row, 1 - 1, so no row adds anything to the columns' dual
      // equations.
      b->y[i] = 0.0;
      if (!itr) b->skc[i] = LRX_SK_BAS;
      else if (!crossedcon(i)) {
        b->skc[i] = skfrombk(obj->bkc[i]);
        b->slc[i] = b->suc[i] = 0.0;
      }
    }
    for (int32_t j = 0; j < n; j++)
      if (!crossedvar(j)) {
        b->skx[j] = skfrombk(obj->bkx[j]);
        b->slx[j] = b->sux[j] = 0.0;
        if (itr && b->snx) b->snx[j] = 0.0;
      }
  }
}

}  // namespace

// Returns the bytes of scratch for one run. Work areas that can share the same room are combined
// with max, while storage that is held alongside them is added on top.
int64_t reduce_scratchsize(int32_t numcon, int32_t numvar) {
  const int64_t m = numcon, n = numvar;
  const int64_t fm = flagwords(numcon), fn = flagwords(numvar);
  // The size functions get a bare prslv in which only the two dimensions are set, so they can
  // depend on nothing else in it.
  prslv dims{};
  dims.numcon = numcon;
  dims.numvar = numvar;
  int64_t s = 0, s2 = 0;
  checkpro_scratchbound(&dims, &s);
  checkpro_scratchbound2(&dims, &s2);
  int64_t s4 = 0;
  checkpro_scratchdoubleton(&dims, &s4);
  int64_t s5 = 0, s6 = 0;
  checkpro_scratchcones(&dims, &s5);
  dupvar_worksize(&dims, &s6);
  // The doubleton pass runs the partial duplicate check over its touched columns (their list and
  // flags beside the check's own scratch).
  s4 += s6 + 4 * 2 * n;
  s2 = std::max(s2, s4);
  s2 = std::max(s2, std::max(s5, s6));
  int64_t s7 = 0;
  dupcon_worksize(&dims, &s7);
  s2 = std::max(s2, s7);
  int64_t s8 = 0;
  linblk_worksize(&dims, &s8);
  s2 = std::max(s2, s8);
  s2 = std::max(s2, prselim_worksize(numcon, numvar));
  // The first max counts ints and the second doubles, hence the factors 4 and 8. Each takes the
  // larger of two layouts so that either one fits.
  const int64_t s3 = 4 * std::max(7 * m + 4 * n, 5 * m + 3 * n + fm + fn + 3) + 8 * std::max(2 * n, n + 4 * m) + 8;
  // The duplicate check of a row's column singletons runs inside every pass that treats them:
  // the coefficients, scales and sort keys (n doubles each), members and sort pool (n ints each).
  const int64_t rowsingletons = 8 * 3 * n + 4 * 2 * n + 64;
  // The quadratic cone of each member is held for the whole run.
  return std::max(s, std::max(s2, s3)) + rowsingletons + 4 * n + 8;
}

// Strips the entries of free rows from acol by sliding the kept ones forward within each column; q
// never passes p, so nothing is overwritten before it is read. The kept count is added to total,
// which the caller must have initialised. Afterwards acol no longer mirrors its transpose, so
// passes that use both have to be finished.
void reduce_cleancols(prslv *obj, int32_t sort, const int32_t *varnz, int64_t *total, stkbuf *buf) {
  spmat *a = obj->acol;
  for (int32_t j = 0; j < obj->numvar; j++) {
    // A fixed column that still has live entries is not emptied here but filtered like the others.
    if (varnz[j] == 0 && obj->bkx[j] == LRX_BK_FX) {
      spmat_truncvec(a, j, 0);
      continue;
    }
    int64_t q = a->beg[j];
    for (int64_t p = a->beg[j]; p < a->end[j]; p++)
      if (obj->bkc[a->sub[p]] != LRX_BK_FR) {
        a->sub[q] = a->sub[p];
        a->val[q] = a->val[p];
        q++;
      }
    spmat_truncvec(a, j, q - a->beg[j]);
    *total += q - a->beg[j];
  }
  // With sort zero the gaps left by truncation stay where they are and buf is not touched.
  if (sort) {
    int32_t *iw = take<int32_t>(buf, a->nvec + 1);
    int64_t *lw = take<int64_t>(buf, 2 * (int64_t)a->nvec + 1);
    spmat_compact(a, iw, lw);
    giveback(buf, &lw);
    giveback(buf, &iw);
  }
}

// Row-wise twin of reduce_cleancols that drops the entries of fixed variables. Which rows are
// emptied is decided by the caller's flags instead of a live count, and the kept entries again add
// to total.
void reduce_cleanrows(prslv *obj, int32_t sort, spmat *rows, const int32_t *flags, int64_t *total, stkbuf *buf) {
  for (int32_t i = 0; i < rows->nvec; i++) {
    if (!flags[i]) {
      spmat_truncvec(rows, i, 0);
      continue;
    }
    int64_t q = rows->beg[i];
    for (int64_t p = rows->beg[i]; p < rows->end[i]; p++)
      if (obj->bkx[rows->sub[p]] != LRX_BK_FX) {
        rows->sub[q] = rows->sub[p];
        rows->val[q] = rows->val[p];
        q++;
      }
    spmat_truncvec(rows, i, q - rows->beg[i]);
    *total += q - rows->beg[i];
  }
  if (sort) {
    int32_t *iw = take<int32_t>(buf, rows->nvec + 1);
    int64_t *lw = take<int64_t>(buf, 2 * (int64_t)rows->nvec + 1);
    spmat_compact(rows, iw, lw);
    giveback(buf, &lw);
    giveback(buf, &iw);
  }
}

int32_t reduce_initialize(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const spmat *acolt,
                          int32_t *conislinear, int32_t *varislinear, int32_t *connz, int32_t *varnz,
                          int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, prslvlist *lists, stkbuf *buf) {
  double t0 = 0.0, t1 = 0.0;
  prlog_begin(par, obj, "Initialize", &t0);
  prslv_stepbegin(obj, par, stat, 1, &t1);
  sysenv *sys = obj->sys;
  const int32_t m = obj->numcon, n = obj->numvar;
  const spmat *acol = obj->acol;
  int32_t r = 0;
  if (par->keepdual && par->updatedual && sol)
    for (int32_t j = 0; j < n; j++) {
      // A key at the lower bound with a positive multiplier on the upper one contradicts itself,
      // so it becomes unknown. The next line treats the mirror case.
      if (sol->itr.skx[j] == LRX_SK_LOW && sol->itr.sux[j] > par->tols) sol->itr.skx[j] = LRX_SK_UNK;
      if (sol->itr.skx[j] == LRX_SK_UPR && sol->itr.slx[j] > par->tols) sol->itr.skx[j] = LRX_SK_UNK;
    }
  // Written as a negation so that a NaN tolerance is refused along with zero and negative ones.
  if (!(par->tolaij > 0)) sysenv_fatalerror(sys, __FILE__, __LINE__, "tolaij: %e", par->tolaij);
  stat->protype = 1;
  stat->prosta = 0;
  if (sol && sol->itr.wanted) sol->itr.prosta = 0;
  if (sol && sol->bas.wanted) sol->bas.prosta = 0;
  // The copy from before would overwrite after.numanz, so its value is carried across.
  const int32_t anz = stat->after.numanz;
  countproblem(obj, &stat->before);
  stat->after = stat->before;
  stat->after.numanz = anz;
  // Live counts start as the full stored lengths. The reductions below work through these counts
  // while the matrices keep their dead entries, so a stored length can exceed the live count.
  for (int32_t j = 0; j < n; j++) varnz[j] = (int32_t)(acol->end[j] - acol->beg[j]);
  for (int32_t i = 0; i < m; i++) connz[i] = (int32_t)(acolt->end[i] - acolt->beg[i]);
  // Flags start as linear and are cleared for rows touched by a matrix variable and for members of
  // cones. The singleton steps need this: a row with a matrix variable has a term that connz does
  // not count.
  for (int32_t i = 0; i < m; i++) conislinear[i] = 1;
  for (int32_t j = 0; j < n; j++) varislinear[j] = 1;
  if (obj->bara)
    for (int32_t k = 0; k < mosm_getnumcols(obj->bara); k++)
      for (int32_t e = 0; e < mosm_getcolnent(obj->bara, k); e++) {
        int32_t row = 0;
        int64_t nelem = 0;
        mosm_getentry(obj->bara, k, e, &row, &nelem);
        if (row >= 0 && row < m) conislinear[row] = 0;
      }
  for (int32_t k = 0; k < obj->numcone; k++)
    for (int32_t p = obj->conebeg[k]; p < obj->coneend[k]; p++) varislinear[obj->conesub[p]] = 0;
  // Gives each variable the index of its quadratic cone, or -1 if it belongs to none. Members of
  // other cone types stay at -1.
  if (lists->quadcone) {
    for (int32_t j = 0; j < n; j++) lists->quadcone[j] = -1;
    for (int32_t k = 0; k < obj->numcone; k++)
      if (obj->conetype[k] == LRX_CT_QUAD)
        for (int32_t p = obj->conebeg[k]; p < obj->coneend[k]; p++) lists->quadcone[obj->conesub[p]] = k;
  }

  if (par->presolveuse) {
    for (int32_t i = 0; i < m && r == 0 && stat->prosta == 0; i++) {
      if (obj->bkc[i] != LRX_BK_RA) continue;
      // Bounds within tolx of each other become an equation at their midpoint, even if they cross
      // slightly: with tolx at 1e-6, a lower bound of 2.0000004 and an upper bound of 2 give
      // 2.0000002. Only a wider crossing, tested next, counts as infeasible.
      if (obj->blc[i] <= obj->buc[i] + par->tolx && std::fabs(obj->buc[i] - obj->blc[i]) <= par->tolx)
        r = prlog_fixcon((obj->blc[i] + obj->buc[i]) * 0.5, par, obj, sol, stat, i);
      else if (obj->blc[i] > obj->buc[i] + par->tolx)
        prlog_coninfeastrace(par, obj, sol, stat, obj->blc[i], obj->buc[i], i, LRX_BK_RA,
                             acolt->end[i] - acolt->beg[i], acolt->sub + acolt->beg[i], acolt->val + acolt->beg[i]);
    }
    // Ranged variables are only tested for crossing here; nearly equal bounds are left to the
    // fixing step further down.
    for (int32_t j = 0; j < n && r == 0 && stat->prosta == 0; j++)
      if (obj->bkx[j] == LRX_BK_RA && obj->blx[j] > obj->bux[j] + par->tolx)
        prlog_varinfeasible(par, obj, stat, j, LRX_BK_RA, obj->blx[j], obj->bux[j]);
  }
  if (stat->prosta == LRX_PRO_STA_PRIM_INFEAS) rangedcertificate(par, obj, sol, stat);

  if (r == 0 && stat->prosta == 0) {
    // Rows that are free from the start are taken out first, with connz and varnz passed along, so
    // that later steps see counts without them.
    int32_t *list = take<int32_t>(buf, m);
    int32_t cnt = 0;
    for (int32_t i = 0; i < m; i++)
      if (obj->bkc[i] == LRX_BK_FR) list[cnt++] = i;
    double t2 = 0.0;
    prslv_stepbegin(obj, par, stat, 10, &t2);
    r = prlog_freecons(par, obj, sol, stat, acolt, connz, varnz, cnt, list, lists);
    prslv_stepend(obj, par, stat, 10, &t2);
    giveback(buf, &list);
  }
  if (r == 0 && stat->prosta == 0) {
    double t2 = 0.0;
    prslv_stepbegin(obj, par, stat, 11, &t2);
    int32_t *list = take<int32_t>(buf, n);
    int32_t cnt = 0;
    // Exactly fixed variables and those whose range is a point within the tolerance of
    // prslv_equaltol go into one list.
    for (int32_t j = 0; j < n; j++)
      if (obj->bkx[j] == LRX_BK_FX || (obj->bkx[j] == LRX_BK_RA && prslv_equaltol(obj, par, obj->blx[j], obj->bux[j])))
        list[cnt++] = j;
    r = prlog_fixedvars(par, obj, sol, stat, connz, varnz, cnt, list);
    giveback(buf, &list);
    prslv_stepend(obj, par, stat, 11, &t2);
  }
  // Evaluated afresh at each use, because reductions change connz and bkc: a row queued as a
  // singleton may have been freed since.
  auto issingleton = [&](int32_t i) { return connz[i] == 1 && conislinear[i] && obj->bkc[i] != LRX_BK_FR; };
  if (r == 0 && stat->prosta == 0 && par->presolveuse) {
    // Finds the tightest bound on each side of a variable among its own bounds and its singleton
    // rows. Only the winning rows then have to be turned into bounds, and losing ones can be
    // removed.
    double t2 = 0.0;
    prslv_stepbegin(obj, par, stat, 12, &t2);
    // Sources share one index range: below m is a row, m + j is the variable's own bound and m + n
    // means no bound. With m = 4 and n = 3, the own bound of variable 1 is 5 and none is 7, so src
    // >= m means there is no row to use.
    const int32_t none = m + n;
    int32_t *lowsrc = take<int32_t>(buf, n), *upsrc = take<int32_t>(buf, n);
    double *lowval = take<double>(buf, n), *upval = take<double>(buf, n);
    int32_t *stack = take<int32_t>(buf, m);
    // Columns holding a singleton row: the only ones the redundancy sweep below can act on (it
    // only frees rows or narrows them, so it makes no new singleton).
    int32_t *hassingleton = take<int32_t>(buf, flagwords(n));
    for (int64_t w = 0; w < flagwords(n); w++) hassingleton[w] = 0;
    for (int32_t j = 0; j < n; j++) {
      const int32_t bk = obj->bkx[j];
      // A fixed variable gets no source on either side; the sweep and the batch below skip it
      // anyway.
      lowsrc[j] = (bk == LRX_BK_LO || bk == LRX_BK_RA) ? m + j : none;
      upsrc[j] = (bk == LRX_BK_UP || bk == LRX_BK_RA) ? m + j : none;
      lowval[j] = obj->blx[j];
      upval[j] = obj->bux[j];
    }
    int32_t top = 0;
    for (int32_t i = 0; i < m; i++)
      if (issingleton(i)) stack[top++] = i;
    while (top > 0) {
      const int32_t i = stack[--top];
      if (!issingleton(i)) continue;
      int32_t j = 0;
      double a = 0;
      checkcon_singletonentry(obj, acolt, i, &j, &a);
      bitvec_set(hassingleton, j);
      // Dividing by so small a coefficient would give a meaningless huge bound, so the row does
      // not compete.
      if (std::fabs(a) <= par->tolaij) continue;
      const int32_t bkc = obj->bkc[i];
      // A negative coefficient swaps the sides: -2x <= 6 has only an upper bound, yet it gives x
      // >= 6 / -2 = -3, so lside is set and uside is not.
      const int32_t lside = a > 0 ? haslo(bkc) : hasup(bkc), uside = a > 0 ? hasup(bkc) : haslo(bkc);
      const double lv = a > 0 ? obj->blc[i] / a : obj->buc[i] / a, uv = a > 0 ? obj->buc[i] / a : obj->blc[i] / a;
      // Strict comparison lets the earlier source win a tie, and the variable's own bound is there
      // first, so a row that merely repeats it stays redundant. For x in [0, 10], 2x <= 30 gives
      // 15 and changes nothing, while 3x <= 12 gives 4 and takes over the upper side.
      if (lside && (lowsrc[j] == none || lv > lowval[j])) lowsrc[j] = i, lowval[j] = lv;
      if (uside && (upsrc[j] == none || uv < upval[j])) upsrc[j] = i, upval[j] = uv;
    }
    // Singletons that are the source of neither bound of their variable are redundant. An
    // equality singleton is left in place even then: step below makes it the variable's bounds or
    // reports the crossing with a certificate.
    for (int32_t j = 0; j < n && r == 0 && stat->prosta == 0; j++) {
      if (!bitvec_test(hassingleton, j) || obj->bkx[j] == LRX_BK_FX || (lowsrc[j] == none && upsrc[j] == none))
        continue;
      for (int64_t p = acol->beg[j]; p < acol->end[j] && r == 0 && stat->prosta == 0; p++) {
        const int32_t rr = acol->sub[p];
        const double a = acol->val[p];
        // Rows with tiny coefficients never entered the comparison above, so not being a source
        // does not make them redundant.
        if (!issingleton(rr) || std::fabs(a) <= par->tolaij || obj->bkc[rr] == LRX_BK_FX) continue;
        if (lowsrc[j] == rr || upsrc[j] == rr) continue;
        // The tracked bound starts as the variable's own and only tightens, so a failure here
        // means the variable's bounds moved during the sweep.
        if (haslo(obj->bkx[j])) SYSENV_ASSERT(sys, obj->blx[j] <= lowval[j]);
        if (hasup(obj->bkx[j])) SYSENV_ASSERT(sys, upval[j] <= obj->bux[j]);
        int32_t refused = 0;
        r = prlog_removecon(par, obj, sol, stat, conislinear, varislinear, connz, varnz, rr,
                            acolt->end[rr] - acolt->beg[rr], acolt->sub + acolt->beg[rr], acolt->val + acolt->beg[rr],
                            1, 1, &refused, lists);
      }
    }
    if (r == 0 && stat->prosta == 0) {
      int32_t *cons = take<int32_t>(buf, n), *vars = take<int32_t>(buf, n);
      double *coefs = take<double>(buf, n);
      // Lower sides are handled first, then upper sides. A round lists a variable at most once, so
      // n slots are enough. The second round reads bkx again because the first may have fixed the
      // variable.
      for (int32_t side = 0; side < 2 && r == 0 && stat->prosta == 0; side++) {
        int32_t cnt = 0;
        for (int32_t j = 0; j < n; j++) {
          const int32_t src = side == 0 ? lowsrc[j] : upsrc[j];
          if (obj->bkx[j] == LRX_BK_FX || src >= m) continue;
          if (side == 1 && lowsrc[j] == src) continue;  // both sides came from one row: done already
          // A row that supplied both sides may no longer be a singleton in the second round; the
          // skip above keeps it from reaching this check.
          SYSENV_ASSERT(sys, issingleton(src));
          int32_t jj = 0;
          double a = 0;
          checkcon_singletonentry(obj, acolt, src, &jj, &a);
          SYSENV_ASSERT(sys, jj == j);
          cons[cnt] = src;
          vars[cnt] = j;
          coefs[cnt] = a;
          cnt++;
        }
        r = prlog_consingletons(par, obj, sol, stat, conislinear, varislinear, connz, varnz, cnt, cons, vars, coefs,
                                lists);
      }
      giveback(buf, &coefs);
      giveback(buf, &vars);
      giveback(buf, &cons);
    }
    giveback(buf, &hassingleton);
    giveback(buf, &stack);
    giveback(buf, &upval);
    giveback(buf, &lowval);
    giveback(buf, &upsrc);
    giveback(buf, &lowsrc);
    prslv_stepend(obj, par, stat, 12, &t2);
  }
  if (r == 0) {
    // Smallest and largest activity of each row, kept as a finite sum plus a count of infinite
    // terms. For 2x - 3y with x in [1, 4] and y >= 2, lax is 2 with one infinite term and uax is 8
    // - 6 = 2 with none: the row is at most 2 and unbounded below. This waits for the batch steps
    // above, which change bounds without being given these arrays.
    for (int32_t i = 0; i < m; i++) ncilax[i] = nciuax[i] = 0, lax[i] = uax[i] = 0.0;
    for (int32_t j = 0; j < n; j++) {
      const int32_t bk = obj->bkx[j];
      // Fixed variables are left out, so the sums cover just the part of each row that can still
      // vary.
      if (bk == LRX_BK_FX) continue;
      for (int64_t p = acol->beg[j]; p < acol->end[j]; p++) {
        const int32_t i = acol->sub[p];
        const double a = acol->val[p];
        const int32_t lo = bk == LRX_BK_LO || bk == LRX_BK_RA, up = bk == LRX_BK_UP || bk == LRX_BK_RA;
        if (a > 0) {
          if (lo) lax[i] += a * obj->blx[j];
          else ncilax[i]++;
          if (up) uax[i] += a * obj->bux[j];
          else nciuax[i]++;
        } else if (a < 0) {
          if (up) lax[i] += a * obj->bux[j];
          else ncilax[i]++;
          if (lo) uax[i] += a * obj->blx[j];
          else nciuax[i]++;
        }
      }
    }
  }
  if (r == 0 && stat->prosta == 0) {
    // Works off the remaining singletons one at a time, equalities among them, now with the
    // activity sums passed along. The flags mark rows that are on the stack, so a row is there at
    // most once and m slots suffice.
    int32_t *stack = take<int32_t>(buf, m);
    int32_t *flags = take<int32_t>(buf, flagwords(m));
    for (int64_t w = 0; w < flagwords(m); w++) flags[w] = 0;
    int32_t top = 0;
    for (int32_t i = 0; i < m; i++)
      if (issingleton(i)) {
        stack[top++] = i;
        bitvec_setlist(1, flags, &i);
      }
    while (top > 0 && r == 0 && stat->prosta == 0) {
      const int32_t i = stack[--top];
      // Cleared as the row leaves the stack, so that a later fixing can queue it again.
      bitvec_clearlist(1, flags, &i);
      if (!issingleton(i)) continue;
      int32_t j = 0;
      double a = 0;
      checkcon_singletonentry(obj, acolt, i, &j, &a);
      const int64_t cn = acol->end[j] - acol->beg[j];
      const int32_t *rows = acol->sub + acol->beg[j];
      const double *vals = acol->val + acol->beg[j];
      r = prlog_consingleton(par, obj, sol, stat, conislinear, varislinear, connz, varnz, i, j, cn, rows, vals,
                             ncilax, nciuax, lax, uax, lists);
      // Fixing a variable takes a live entry from its other rows, and one that had two may now be
      // a singleton itself. With x = 2 and x + y = 5, the first row fixes x, which queues the
      // second as a singleton in y.
      if (r == 0 && stat->prosta == 0 && obj->bkx[j] == LRX_BK_FX)
        for (int64_t q = 0; q < cn; q++) {
          int32_t rr = rows[q];
          if (!bitvec_test(flags, rr) && issingleton(rr)) {
            stack[top++] = rr;
            bitvec_setlist(1, flags, &rr);
          }
        }
    }
    giveback(buf, &flags);
    giveback(buf, &stack);
  }
  // Reached after a failure or an infeasible result as well, so the step and log opened at the top
  // are closed on each path.
  prslv_stepend(obj, par, stat, 1, &t1);
  prlog_end(par, obj, stat, "Initialize", r, &t0);
  return r;
}

void reduce_table(const char *file, int32_t line, const prslvpar *par, prslv *obj, const prslvstat *stat,
                  const prslvsol *sol, int32_t level) {
  // Prints only if loglevel is above level. The call in reduce_presolve passes 2, so the table
  // needs a loglevel of at least 3.
  if (level >= par->loglevel) return;
  sysenv_printf(obj->sys, "%s(%d)\n", file, line);
  const prslvcount &b = stat->before, &a = stat->after;
  SYSENV_ASSERT(obj->sys, a.numvarra >= 0);
  prlog_printf(par, obj, 0, "          Constraints         Variables\n");
  prlog_printf(par, obj, 0, "         Before    After   Before    After\n");
  // Active rows are those that are not free and active variables those that are not fixed: 10 rows
  // of which 3 are free leave 7.
  const struct {
    const char *label;
    int32_t v[4];
  } rows[] = {{"Fixed", {b.numconfx, a.numconfx, b.numvarfx, a.numvarfx}},
              {"Ranged", {b.numconra, a.numconra, b.numvarra, a.numvarra}},
              {"Lower", {b.numconlo, a.numconlo, b.numvarlo, a.numvarlo}},
              {"Upper", {b.numconup, a.numconup, b.numvarup, a.numvarup}},
              {"Free", {b.numconfr, a.numconfr, b.numvarfr, a.numvarfr}},
              {"Active",
               {b.numcon - b.numconfr, a.numcon - a.numconfr, b.numvar - b.numvarfx, a.numvar - a.numvarfx}}};
  for (const auto &r : rows)
    prlog_printf(par, obj, 0, "%-6s %8d %8d %8d %8d\n", r.label, r.v[0], r.v[1], r.v[2], r.v[3]);
  prlog_printf(par, obj, 0, "Problem status: %d\n", sol ? sol->itr.prosta : 0);
}

// Stores the total time in slot 7 on every path. The counts and reductions are printed for a
// positive loglevel, and the timing table needs a nonzero par->timing as well.
void reduce_summary(const prslvpar *par, prslv *obj, prslvstat *stat, int32_t status) {
  double t = 0.0;
  if (par->loglevel > 0) {
    sysenv_walltime(obj->sys, &t);
    prlog_begin(par, obj, "Reduce summary", &t);
    const prslvcount &b = stat->before, &a = stat->after;
    prlog_printf(par, obj, 0, "          Constraints         Variables\n");
    prlog_printf(par, obj, 0, "%12s %12s %12s %12s\n", "Before", "After", "Before", "After");
    const struct {
      const char *label;
      int32_t v[4];
    } rows[] = {{"Fixed", {b.numconfx, a.numconfx, b.numvarfx, a.numvarfx}},
                {"Ranged", {b.numconra, a.numconra, b.numvarra, a.numvarra}},
                {"Lower", {b.numconlo, a.numconlo, b.numvarlo, a.numvarlo}},
                {"Upper", {b.numconup, a.numconup, b.numvarup, a.numvarup}},
                {"Free", {b.numconfr, a.numconfr, b.numvarfr, a.numvarfr}},
                {"Active",
                 {b.numcon - b.numconfr, a.numcon - a.numconfr, b.numvar - b.numvarfx, a.numvar - a.numvarfx}}};
    for (const auto &r : rows)
      prlog_printf(par, obj, 0, "%-12s %12d %12d %12d %12d\n", r.label, r.v[0], r.v[1], r.v[2], r.v[3]);
    char text[64];
    optdat_trmcodetostr(status, text);
    prlog_printf(par, obj, 0, "%-14s: %-s\n", "Reduce status", text);
    optdat_prostatostr(stat->prosta, text);
    prlog_printf(par, obj, 0, "%-14s: %-s\n", "Problem status", text);
    prlog_printf(par, obj, 0, "Reductions\n");
    const struct {
      const char *label;
      int64_t v;
    } counts[] = {{"Number of constraint singletons", stat->numconsing},
                  {"Number of relaxed lower bounds", stat->numrellower},
                  {"Number of relaxed upper bounds", stat->numrelupper},
                  {"Number of relaxed ranged bounds", stat->numrelranged},
                  {"Number of forcing constraints", stat->numforcing},
                  {"Number of duplicate cons.", stat->numdupcon},
                  {"  dropped.", stat->numdupcondrop},
                  {"  eliminations", stat->numdupconelim},
                  {"Number of duplicate vars.", stat->numdupvar},
                  {"Number of cons. rem. by dou.", stat->numdoucon},
                  {"  dou. blocks", stat->numdoublock},
                  {"Number of eliminations", stat->numelim},
                  {"Total", obj->numred}};
    for (const auto &c : counts) prlog_printf(par, obj, 0, "%-40s: %-8" PRId64 "\n", c.label, c.v);
  }
  double now = 0.0;
  sysenv_walltime(obj->sys, &now);
  // Returns before t is used, since t was set only for a positive loglevel.
  if (par->loglevel <= 0) {
    stat->time[7] = now - stat->starttime;
    return;
  }
  if (par->timing == 0) {
    stat->time[7] = now - stat->starttime;
    prlog_end(par, obj, stat, "Reduce summary", 0, &t);
    return;
  }
  stat->time[6] = now - t;
  stat->time[7] = now - stat->starttime;
  // The floor keeps the percentages finite when the run took no measurable time.
  const double total = std::fmax(stat->time[7], 0.0001);
  prlog_printf(par, obj, 0, "Timing results\n");
  double sum = 0.0;
  // The accounted share sums slots 0 to 6 only. Finer slots such as 10 to 12 run inside slot 1, so
  // adding them would count their time twice. With 1.5 seconds in these slots out of 2, the share
  // is 75%.
  for (int32_t s = 0; s <= 6; s++) {
    prlog_printf(par, obj, 0, "%-16s : ", kSlotNames[s]);
    prlog_printf(par, obj, 0, "%-12d   ", stat->runs[s]);
    prlog_printf(par, obj, 0, "%-8.4f  (%.1f%%)\n", stat->time[s], 100.0 * stat->time[s] / total);
    sum += stat->time[s];
  }
  prlog_printf(par, obj, 0, "%-16s : ", kSlotNames[7]);
  prlog_printf(par, obj, 0, "%-12d   ", stat->runs[7]);
  prlog_printf(par, obj, 0, "%-8.4f  (Accounted=%.1f%%)\n", total, 100.0 * sum / total);
  for (int32_t s = 8; s < PRSLV_NUMSLOTS; s++) prlog_printf(par, obj, 0, "%-.4f\n", stat->time[s]);
  prlog_end(par, obj, stat, "Reduce summary", 0, &t);
}

// Returns zero or the first nonzero code met. A crossed range found by reduce_initialize is not an
// error code: it shows in stat->prosta. Cleanup, summary and the closing progress call happen
// whatever the outcome.
int32_t reduce_presolve(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, void *progresshandle,
                        prslv_progressfn progress, void *namehandle, prslv_namefn namefunc) {
  double t0 = 0.0;
  prlog_begin(par, obj, "Reduce", &t0);
  sysenv *sys = obj->sys;
  // Has to come before starttime is stored and before stat is handed to the progress callback.
  memset(stat, 0, sizeof *stat);
  sysenv_walltime(sys, &stat->starttime);
  stat->protype = 1;
  bigint_zero(&stat->work);
  obj->namehandle = namehandle;
  obj->namefunc = namefunc;
  if (progress) progress(progresshandle, 31, stat);
  if (par->loglevel > 1) {
    prlog_printf(par, obj, 0, "Timing level               : %d\n", par->timing);
    prlog_printf(par, obj, 0, "Update primal              : %d\n", par->updateprimal);
    prlog_printf(par, obj, 0, "Update dual                : %d\n", par->updatedual);
    prlog_printf(par, obj, 0, "Keep primal                : %d\n", par->keepprimal);
    prlog_printf(par, obj, 0, "Keep dual                  : %d\n", par->keepdual);
    prlog_printf(par, obj, 0, "Max num. reductions        : %" PRId64 "\n", par->maxnumred);
    prlog_printf(par, obj, 0, "tolx                       : %.2e\n", par->tolx);
  }
  obj->cfixorig = obj->cfix;
  const int32_t m = obj->numcon, n = obj->numvar;
  int32_t r = 0;
  spmat *acolt = nullptr;
  int32_t *iblock = nullptr;
  double *dblock = nullptr;
  stkbuf *buf = nullptr;
  // An object that already holds a saving keeps it, so a repeated call does not replace the
  // original bounds with reduced ones.
  if (m + n > 0 && !obj->origreal) {
    // Holds cc, blc and buc with m values each, then cx, blx and bux with n each. With m = 2 and n
    // = 3 that makes 15 doubles, with cx from 6, blx from 9 and bux from 12; origkey holds bkc and
    // then bkx from 2.
    obj->origreal = obj->menv->allocdbl(obj->menv, __FILE__, __LINE__, 3 * (int64_t)m + 3 * (int64_t)n);
    obj->origkey = SYSENV_CALLOC(sys, int32_t, (int64_t)m + n);
    if (!obj->origreal || !obj->origkey) {
      // Both or neither: a half-made saving would restore values that were never saved.
      r = 1;
      if (obj->origkey) SYSENV_FREE(sys, obj->origkey);
      // Each array goes back to the allocator it came from: menv for the doubles, sysenv for the
      // keys.
      if (obj->origreal) obj->menv->freedbl(obj->menv, __FILE__, __LINE__, &obj->origreal);
      obj->origkey = nullptr;
      obj->origreal = nullptr;
    } else {
      // A problem without rows (or columns) may hand over no arrays for them.
      double *o = obj->origreal;
      if (m > 0) {
        memcpy(o, obj->cc, sizeof(double) * m);
        memcpy(o + m, obj->blc, sizeof(double) * m);
        memcpy(o + 2 * m, obj->buc, sizeof(double) * m);
        memcpy(obj->origkey, obj->bkc, sizeof(int32_t) * m);
      }
      if (n > 0) {
        memcpy(o + 3 * m, obj->cx, sizeof(double) * n);
        memcpy(o + 3 * m + n, obj->blx, sizeof(double) * n);
        memcpy(o + 3 * m + 2 * n, obj->bux, sizeof(double) * n);
        memcpy(obj->origkey + m, obj->bkx, sizeof(int32_t) * n);
      }
    }
  }
  if (r == 0) {
    if (!spmat_transpose(obj->acol, nullptr, 0, 0, &acolt)) r = 1;
    // One block serves six arrays that are cut from it below, four of length m and two of length
    // n. The extra element keeps the request above zero for an empty problem.
    iblock = SYSENV_CALLOC(sys, int32_t, 4 * (int64_t)m + 2 * (int64_t)n + 1);
    dblock = SYSENV_ALLOC(sys, double, 2 * (int64_t)m + 1);
    if (!iblock || !dblock) r = 1;
  }
  if (r == 0) {
    // Sized once from the full dimensions, so a pass that starts to take more scratch has to be
    // counted in reduce_scratchsize.
    buf = stkbuf_create(sys, 100, reduce_scratchsize(m, n), 8, 100, 0, 0, 0, 0);
    if (!buf) r = 1;
  }
  if (r == 0) {
    int32_t *conislinear = iblock, *varislinear = conislinear + m, *connz = varislinear + n, *varnz = connz + m;
    int32_t *ncilax = varnz + n, *nciuax = ncilax + m;
    double *lax = dblock, *uax = dblock + m;
    prslvlist lists{};
    // These lists stay taken through all the passes, underneath whatever a pass takes for itself,
    // and are given back only after the last one.
    lists.connext = take<int32_t>(buf, m);
    lists.conflag = take<int32_t>(buf, flagwords(m));
    lists.varnext = take<int32_t>(buf, n);
    lists.varflag = take<int32_t>(buf, flagwords(n));
    lists.quadcone = take<int32_t>(buf, n);
    prslvlist_reset(obj, &lists);
    // Has to come first, because it fills the counts, flags and activity sums that the other
    // passes receive.
    r = reduce_initialize(par, obj, sol, stat, acolt, conislinear, varislinear, connz, varnz, ncilax, nciuax, lax,
                          uax, &lists, buf);
    // A nonzero prosta means the problem is already decided, so the remaining passes are skipped
    // while the closing stage still runs.
    if (r == 0 && stat->prosta == 0)
      r = checkpro_checkinitial(par, obj, sol, stat, acolt, conislinear, varislinear, connz, varnz, ncilax, nciuax,
                                lax, uax, &lists, buf, progresshandle, progress);
    if (r == 0 && stat->prosta == 0)
      r = checkpro_passloop(par, obj, sol, stat, acolt, conislinear, varislinear, connz, varnz, ncilax, nciuax, lax,
                            uax, &lists, buf, progresshandle, progress);
    if (r == 0 && stat->prosta == 0 && par->relax && !par->keepprimal && !par->keepdual)
      r = checkcon_simplerelax(par, obj, sol, stat, acolt, conislinear, varislinear, connz, varnz, ncilax, nciuax,
                               lax, uax, &lists);
    if (r == 0 && stat->prosta == 0)
      r = checkpro_singletonvars(par, obj, sol, stat, acolt, conislinear, varislinear, connz, varnz, ncilax, nciuax,
                                 lax, uax, &lists, buf);
    // Comes last among the passes, as the earlier ones can leave variables without live entries.
    if (r == 0 && stat->prosta == 0)
      r = checkpro_checkemptyvars(par, obj, sol, stat, acolt, conislinear, varislinear, connz, varnz, ncilax, nciuax,
                                  lax, uax, &lists, buf);
    giveback(buf, &lists.quadcone);
    giveback(buf, &lists.varflag);
    giveback(buf, &lists.varnext);
    giveback(buf, &lists.conflag);
    giveback(buf, &lists.connext);

    double t5 = 0.0, t6 = 0.0;
    prslv_stepbegin(obj, par, stat, 5, &t5);
    prlog_begin(par, obj, "Finalize", &t6);
    reduce_table(__FILE__, __LINE__, par, obj, stat, sol, 2);
    int64_t total = 0;
    // Waits until the passes are done, because they use acol together with acolt and only acol is
    // trimmed.
    reduce_cleancols(obj, 0, varnz, &total, buf);
    stat->stkbytes = obj->stk ? bsto_getsize(obj->stk) : 0;
    countproblem(obj, &stat->after);
    // Nothing is left to solve when all variables are fixed, all rows are free, no matrix variable
    // exists and the cones are empty. A problem without rows, variables and cones meets this as
    // well.
    int32_t solved = stat->after.numvarfx == n && stat->after.numconfr == m && obj->numbarvar == 0;
    for (int32_t k = 0; k < obj->numcone && solved; k++) solved = obj->coneend[k] == obj->conebeg[k];
    if (solved && stat->prosta == 0) {
      stat->prosta = 1;
      for (prslvsolblock *b : {sol ? &sol->itr : nullptr, sol ? &sol->bas : nullptr}) {
        // A block whose status was already set earlier is left as it is.
        if (!b || !b->wanted || b->prosta != 0) continue;
        const int32_t itr = b == &sol->itr;
        if (!itr && stat->protype != 1) continue;
        if (!itr && m > 0 && !b->y) sysenv_fatalerror(sys, __FILE__, __LINE__, "sol->by==NULL");
        b->prosta = b->solsta = 1;
        for (int32_t i = 0; i < m; i++) {
          // A free row has zero multipliers on both sides, so its dual value is just minus its own
          // cost.
          b->y[i] = -obj->cc[i];
          b->skc[i] = itr ? LRX_SK_SUPBAS : LRX_SK_BAS;
          b->slc[i] = b->suc[i] = 0.0;
        }
        for (int32_t j = 0; j < n; j++) {
          if (obj->bkx[j] != LRX_BK_FX) sysenv_fatalerror(sys, __FILE__, __LINE__, "Not a fixed variable");
          b->xx[j] = obj->blx[j];
          b->skx[j] = LRX_SK_FIX;
          // The cost splits into nonnegative parts with slx - sux = cx: a cost of 2 gives 2 and 0,
          // a cost of -3 gives 0 and 3. Row duals add nothing, since the cleaned columns have no
          // entries left.
          b->slx[j] = std::fmax(obj->cx[j], 0.0);
          b->sux[j] = std::fmax(-obj->cx[j], 0.0);
          if (itr && b->snx) b->snx[j] = 0.0;
        }
        // Every row is removed: postsolve sums each activity again from its record.
        for (int32_t i = 0; i < m; i++) b->xc[i] = 0.0;
      }
    }
    // Replaces the sum from countproblem with the number of entries that reduce_cleancols kept.
    stat->after.numanz = (int32_t)total;
    prlog_end(par, obj, stat, "Finalize", 0, &t6);
    prslv_stepend(obj, par, stat, 5, &t5);
  }
  // The pointers all start as null, so this cleanup fits every failure path above.
  if (buf) stkbuf_delete(&buf);
  if (acolt) spmat_free(&acolt);
  if (iblock) SYSENV_FREE(sys, iblock);
  if (dblock) SYSENV_FREE(sys, dblock);
  double now = 0.0;
  sysenv_walltime(sys, &now);
  stat->time[7] = now - stat->starttime;
  reduce_summary(par, obj, stat, r);
  if (progress) {
    // The callback's answer can turn a good run into a nonzero return, but it never hides an
    // earlier code.
    const int32_t answer = progress(progresshandle, 39, stat);
    if (r == 0) r = answer;
  }
  if (r == 1) stat->outofspace = 1;
  prlog_end(par, obj, stat, "Reduce", r, &t0);
  return r;
}
