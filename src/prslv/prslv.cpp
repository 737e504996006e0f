/*
 * Sets up and tears down the presolve object, fills in default settings, brackets and times steps,
 * runs the two work lists and recomputes bookkeeping to compare it with what a caller maintains.
 * The helpers share one convention: a row with key FR and a variable with key FX no longer take
 * part, so the counts and activities leave them out even while their entries remain in the matrix.
 * prslvlist_reset must come before any other list call, since it sets the end marks and clears the
 * flags. The checks change nothing in the problem and end in a fatal error at the first mismatch.
 */
#include "prslv/prslv.h"

#include <cmath>
#include <cstring>

#include "cpub/bitvec.h"
#include "cpub/bsto.h"
#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lyrax.h"
#include "math/mathenv.h"
#include "optimize/optdat.h"

// Returns NULL if either allocation fails. The zeroed allocation matters, because prslv_destroy
// decides by null pointers what there is to release, even for a half-built object.
prslv *prslv_create(sysenv *sys, bufenv *buf, mathenv *math, int32_t hinta, int32_t hintb) {
  prslv *obj = SYSENV_CALLOC(sys, prslv, 1);
  if (!obj) return nullptr;
  obj->sys = sys;
  obj->bufe = buf;
  obj->menv = math;
  obj->stkcommitted = 1;
  const int64_t hint = hinta > hintb ? hinta : hintb;
  // The larger hint counts and a negative one becomes 0: hints 300 and 500 give 5000. hint is
  // 64-bit, so the product cannot overflow for any int32_t hint.
  obj->stk = bsto_create(sys, 10 * (hint > 0 ? hint : 0));
  // prslv_destroy also clears obj, so the return below yields NULL.
  if (!obj->stk) prslv_destroy(&obj);
  return obj;
}

// Accepts NULL and an already cleared pointer. The problem arrays stay with the driver and are not
// released. origreal goes back through menv, so the math environment must outlive this object.
void prslv_destroy(prslv **pobj) {
  if (!pobj || !*pobj) return;
  prslv *obj = *pobj;
  sysenv *sys = obj->sys;
  if (obj->origkey) SYSENV_FREE(sys, obj->origkey);
  if (obj->origreal) obj->menv->freedbl(obj->menv, __FILE__, __LINE__, &obj->origreal);
  if (obj->stkint) SYSENV_FREE(sys, obj->stkint);
  if (obj->stkreal) SYSENV_FREE(sys, obj->stkreal);
  if (obj->stkrtype) SYSENV_FREE(sys, obj->stkrtype);
  if (obj->stk) bsto_delete(&obj->stk);
  SYSENV_FREE(sys, obj);
  *pobj = nullptr;
}

void prslv_setdefaults(prslvpar *par) {
  // Fields not assigned below, such as keepprimal, updatedual and elimanykey, keep the zero from
  // here.
  memset(par, 0, sizeof(*par));
  par->loglevel = 0;
  par->timing = 1;
  par->presolveuse = 1;
  par->relax = 1;
  par->lindepuse = 1;
  par->elimmaxtries = -1;
  par->maxpass = 50;
  par->maxnumred = -1;
  par->idxbase = 0;
  par->tolx = 1e-6;
  par->tols = 1e-6;
  par->tolaij = 1e-12;
  par->doumaxaij = 1e6;
  par->toldup = 1e-14;
  par->tolsingpiv = 1e-6;
  par->tolabslindep = 1e-6;
  par->tolrellindep = 1e-10;
  par->elimmaxfill = -1;
  par->elimmaxgrowth = 1000.0;
  par->elimtolpiv = 1e-12;
  par->lindepabswork = 100;
  par->lindeprelwork = 5;
}

// Leaves *start unwritten unless timing is above 1. Only slot 15 can be refused: with maxpass 50
// it runs while runs[15] is 0 to 49 and gets 0 at 50, and a negative maxpass lifts the limit.
int32_t prslv_stepbegin(prslv *obj, const prslvpar *par, prslvstat *stat, int32_t slot, double *start) {
  if (par->timing > 1) sysenv_walltime(obj->sys, start);
  if (slot == 15 && par->maxpass >= 0 && stat->runs[15] >= par->maxpass) return 0;
  return 1;
}

// Reads *start under the same condition that made prslv_stepbegin write it, so timing must not
// change between the two calls. The run count grows here, not at the beginning, so a step that
// skips this call does not use up maxpass.
void prslv_stepend(prslv *obj, const prslvpar *par, prslvstat *stat, int32_t slot, double *start) {
  if (par->timing >= 2) {
    double now = 0.0;
    sysenv_walltime(obj->sys, &now);
    stat->time[slot] += now - *start;
  }
  stat->runs[slot] += 1;
}

void prslv_addwork(prslv *obj, prslvstat *stat, int32_t counter, uint64_t amount) {
  SYSENV_ASSERT(obj->sys, counter == 0);
  bigint_adduint64(&stat->work, amount);
}

// Scans in storage order, so "first" means position and not smallest subscript. The caller must
// know that the column still has an entry in a row that is not free.
void prslv_firstactiveentry(prslv *obj, int32_t j, int32_t *row, double *value) {
  if (j < 0 || j >= obj->numvar) sysenv_fatalerror(obj->sys, __FILE__, __LINE__, "j: %d", j);
  const spmat *a = obj->acol;
  for (int64_t p = a->beg[j]; p < a->end[j]; p++)
    if (obj->bkc[a->sub[p]] != LRX_BK_FR) {
      *row = a->sub[p];
      *value = a->val[p];
      return;
    }
  sysenv_fatalerror(obj->sys, __FILE__, __LINE__, "No active entry in column %d", j);
}

// Values move along with their subscripts. For subscripts 2, 7, 4 the 4 is lifted out, 7 shifts
// one place right, the shift stops at 2, and 4 lands between them.
void prslv_sortvecs(spmat *a, int32_t count, const int32_t *list, const int32_t *flag) {
  for (int32_t q = 0; q < count; q++) {
    const int32_t v = list[q];
    if (!flag[v]) continue;
    for (int64_t p = a->beg[v] + 1; p < a->end[v]; p++) {
      const int32_t i = a->sub[p];
      if (a->sub[p - 1] <= i) continue;  // in place behind the sorted front
      const double x = a->val[p];
      int64_t s = p;
      while (s > a->beg[v] && a->sub[s - 1] > i) a->sub[s] = a->sub[s - 1], a->val[s] = a->val[s - 1], s--;
      a->sub[s] = i, a->val[s] = x;
    }
  }
}

// Signed and strict: a difference of exactly tolx does not exceed, while prslv_equaltol counts it
// as equal. PRSLV_INF is finite, so two missing bounds of the same sign differ by 0 and compare
// equal.
int32_t prslv_exceedstol(const prslv *, const prslvpar *par, double a, double b) { return a - b > par->tolx; }

int32_t prslv_equaltol(const prslv *, const prslvpar *par, double a, double b) { return std::fabs(a - b) <= par->tolx; }

// Work lists.

static void flagset(int32_t *words, int32_t i) { bitvec_set(words, i); }
static void flagclear(int32_t *words, int32_t i) { bitvec_clear(words, i); }

// The end marks are one past the last valid index and double as the empty link. The link arrays
// need no clearing, since adding an index writes its link before anything follows it.
void prslvlist_reset(const prslv *obj, prslvlist *lists) {
  lists->sys = obj->sys;
  lists->conend = lists->conhead = lists->contail = obj->numcon;
  lists->varend = lists->varhead = lists->vartail = obj->numvar;
  for (int64_t w = 0; w < bitvec_words(obj->numcon); w++) lists->conflag[w] = 0;
  for (int64_t w = 0; w < bitvec_words(obj->numvar); w++) lists->varflag[w] = 0;
}

// The flag makes a second add of a queued row a no-op. With numcon 5, adding 3 and then 1 to an
// empty list gives head 3, connext[3] = 1, tail 1 and connext[1] = 5.
void prslvlist_addcon(prslvlist *lists, int32_t i) {
  if (bitvec_test(lists->conflag, i)) return;
  flagset(lists->conflag, i);
  if (lists->conhead == lists->conend) lists->conhead = i;
  else lists->connext[lists->contail] = i;
  lists->contail = i;
  lists->connext[i] = lists->conend;
}

// Catches a link overwritten from elsewhere in constant time by testing only the ends: both in
// range, and the tail's link pointing to the end mark.
static void checkvarlist(const prslvlist *lists) {
  const int32_t n = lists->varend;
  if (lists->varhead < 0 || lists->varhead > n || lists->vartail < 0 || lists->vartail > n ||
      (lists->vartail < n && lists->varnext[lists->vartail] != n))
    sysenv_fatalerror(lists->sys, __FILE__, __LINE__, "Variable list broken: head %d tail %d end %d", lists->varhead,
                      lists->vartail, n);
}

void prslvlist_addvar(prslvlist *lists, int32_t j) {
  checkvarlist(lists);
  if (bitvec_test(lists->varflag, j)) return;
  flagset(lists->varflag, j);
  if (lists->varhead == lists->varend) lists->varhead = j;
  else lists->varnext[lists->vartail] = j;
  lists->vartail = j;
  lists->varnext[j] = lists->varend;
  checkvarlist(lists);
}

// Takes the oldest row and returns 1, or returns 0 with *i set to the end mark, which is not a
// valid row index.
int32_t prslvlist_popcon(prslvlist *lists, int32_t *i) {
  if (lists->conhead == lists->conend) {
    *i = lists->conend;
    return 0;
  }
  const int32_t k = lists->conhead;
  // Cleared on removal, so the row can be queued again while the caller is still working on it.
  flagclear(lists->conflag, k);
  lists->conhead = lists->connext[k];
  if (lists->conhead == lists->conend) lists->contail = lists->conend;
  *i = k;
  return 1;
}

// Works like prslvlist_popcon, with the list verified before and after the change.
int32_t prslvlist_popvar(prslvlist *lists, int32_t *j) {
  checkvarlist(lists);
  if (lists->varhead == lists->varend) {
    *j = lists->varend;
    return 0;
  }
  const int32_t k = lists->varhead;
  flagclear(lists->varflag, k);
  lists->varhead = lists->varnext[k];
  if (lists->varhead == lists->varend) lists->vartail = lists->varend;
  *j = k;
  checkvarlist(lists);
  return 1;
}

int32_t prslvlist_isempty(const prslvlist *lists) {
  return lists->conhead == lists->conend && lists->varhead == lists->varend;
}

// Consistency checks.

void prslv_checkconnz(prslv *obj, const spmat *acolt, const int32_t *connz) {
  sysenv *sys = obj->sys;
  for (int32_t i = 0; i < obj->numcon; i++) {
    int32_t count = 0;
    const int64_t b = acolt->beg[i], e = acolt->end[i];
    for (int64_t p = b; p < e; p++) {
      // Compares every pair within the row, so the cost is quadratic in row length. Free rows are
      // tested for duplicates too; only the count below skips them.
      for (int64_t q = b; q < p; q++)
        if (acolt->sub[q] == acolt->sub[p]) sysenv_fatalerror(sys, __FILE__, __LINE__, "dupclate elemt in row %d at %d", i, (int)(p - b));
      if (obj->bkx[acolt->sub[p]] != LRX_BK_FX) count++;
    }
    // connz counts entries of variables that are not fixed: a row of three entries with one fixed
    // variable must have connz 2. The row is printed first, to show which entries were left out.
    if (obj->bkc[i] != LRX_BK_FR && count != connz[i]) {
      for (int64_t p = b; p < e; p++)
        sysenv_printf(sys, obj->bkx[acolt->sub[p]] == LRX_BK_FX ? "FX: [%d]\n" : "  : [%d]\n", acolt->sub[p]);
      sysenv_fatalerror(sys, __FILE__, __LINE__, "connz error. i: %d Counted nz: %d connz[i]: %d nzi: %d\n", i, count,
                        connz[i], (int)(e - b));
    }
  }
}

static int32_t countactive(const prslv *obj, int32_t j) {
  const spmat *a = obj->acol;
  int32_t count = 0;
  for (int64_t p = a->beg[j]; p < a->end[j]; p++)
    if (obj->bkc[a->sub[p]] != LRX_BK_FR) count++;
  return count;
}

void prslv_checkvarnz(prslv *obj, const int32_t *varnz) {
  for (int32_t j = 0; j < obj->numvar; j++) {
    if (obj->bkx[j] == LRX_BK_FX) {
      // A fixed variable must have its count set to 0, although its column may still hold entries.
      if (varnz[j] != 0) sysenv_fatalerror(obj->sys, __FILE__, __LINE__, "Fixed variable: varnz[%d]: %d", j, varnz[j]);
      continue;
    }
    const int32_t count = countactive(obj, j);
    if (count != varnz[j])
      sysenv_fatalerror(obj->sys, __FILE__, __LINE__,
                        "varnz error in column. varnz[%d]: %d  Actual count: %d nzj: %d\n", j, varnz[j], count,
                        (int)(obj->acol->end[j] - obj->acol->beg[j]));
  }
}

void prslv_checkcolnz(prslv *obj, int32_t j, const int32_t *varnz) {
  // Unlike prslv_checkvarnz, this accepts any count for a fixed variable.
  if (obj->bkx[j] == LRX_BK_FX) return;
  const int32_t count = countactive(obj, j);
  if (count != varnz[j])
    sysenv_fatalerror(obj->sys, __FILE__, __LINE__, "Variable. varnz[%d]: %d != %d", j, varnz[j], count);
}

void prslv_checkaij(const char *file, int32_t line, prslv *obj, const prslvpar *par) {
  const spmat *a = obj->acol;
  for (int32_t j = 0; j < obj->numvar; j++) {
    if (obj->bkx[j] == LRX_BK_FX) continue;
    // The negated comparison makes a NaN fail as well, and an entry of exactly tolaij is already
    // too small. Entries in free rows are tested too. The file and line printed are the caller's.
    for (int64_t p = a->beg[j]; p < a->end[j]; p++)
      if (!(std::fabs(a->val[p]) > par->tolaij))
        sysenv_fatalerror(obj->sys, __FILE__, __LINE__, "%s(%d): a[%d,%d]: %e tolaij: %e", file, line, a->sub[p], j,
                          a->val[p], par->tolaij);
  }
}

// Looks only at sides that the bound key provides, so the PRSLV_INF stored for a missing side
// raises no error.
void prslv_checkbounds(prslv *obj, double maxmag) {
  for (int32_t i = 0; i < obj->numcon; i++) {
    if (optdat_bkhaslower(obj->bkc[i]) && std::fabs(obj->blc[i]) > maxmag)
      sysenv_fatalerror(obj->sys, __FILE__, __LINE__, "blc[%d]: %e", i, obj->blc[i]);
    if (optdat_bkhasupper(obj->bkc[i]) && std::fabs(obj->buc[i]) > maxmag)
      sysenv_fatalerror(obj->sys, __FILE__, __LINE__, "buc[%d]: %e", i, obj->buc[i]);
  }
  for (int32_t j = 0; j < obj->numvar; j++) {
    if (optdat_bkhaslower(obj->bkx[j]) && std::fabs(obj->blx[j]) > maxmag)
      sysenv_fatalerror(obj->sys, __FILE__, __LINE__, "blx[%d]: %e", j, obj->blx[j]);
    if (optdat_bkhasupper(obj->bkx[j]) && std::fabs(obj->bux[j]) > maxmag)
      sysenv_fatalerror(obj->sys, __FILE__, __LINE__, "bux[%d]: %e", j, obj->bux[j]);
  }
}

// Rebuilds each row's activity bounds as a finite sum plus a count of infinite contributions. For
// x - 2y with x in [1, 4] and y >= 3 without upper bound, the lower side has sum 1 and count 1,
// the upper side sum 4 - 6 = -2 and count 0.
void prslv_checkactivity(const char *file, int32_t line, prslv *obj, const int32_t *flags, const int32_t *ncilax,
                         const int32_t *nciuax, const double *lax, const double *uax) {
  sysenv *sys = obj->sys;
  const int32_t m = obj->numcon;
  // Each array holds the lower half and then the upper half. The extra element keeps the request
  // above zero when there are no rows, so the assertion below does not hinge on an empty
  // allocation.
  int32_t *nl = SYSENV_CALLOC(sys, int32_t, 2 * (int64_t)m + 1);
  double *sl = SYSENV_CALLOC(sys, double, 2 * (int64_t)m + 1);
  SYSENV_ASSERT(sys, nl && sl);
  int32_t *nu = nl + m;
  double *su = sl + m;
  const spmat *a = obj->acol;
  for (int32_t j = 0; j < obj->numvar; j++) {
    const int32_t bk = obj->bkx[j];
    if (bk == LRX_BK_FX) continue;
    for (int64_t p = a->beg[j]; p < a->end[j]; p++) {
      const int32_t i = a->sub[p];
      const double v = a->val[p];
      if (v > 0) {
        if (optdat_bkhaslower(bk)) sl[i] += v * obj->blx[j];
        else nl[i]++;
        if (optdat_bkhasupper(bk)) su[i] += v * obj->bux[j];
        else nu[i]++;
      } else if (v < 0) {
        // A negative coefficient swaps the roles: the variable's upper bound gives the row's
        // smallest activity.
        if (optdat_bkhasupper(bk)) sl[i] += v * obj->bux[j];
        else nl[i]++;
        if (optdat_bkhaslower(bk)) su[i] += v * obj->blx[j];
        else nu[i]++;
      }
    }
  }
  for (int32_t i = 0; i < m; i++) {
    // Activities of free rows may be stale, so they are not compared.
    if (obj->bkc[i] == LRX_BK_FR || (flags && !flags[i])) continue;
    const char *err = nullptr;
    char text[160];
    // Counts must match exactly, sums within 1e-6 or a relative 1e-12, whichever is larger. The
    // relative part takes over above 1e6: a sum of 1e9 may be off by 1e-3.
    if (nl[i] != ncilax[i]) {
      sysenv_snprintf(sys, text, sizeof text, "i: %d ncilaxi: %d ncilax[i]: %d", i, nl[i], ncilax[i]);
      err = text;
    } else if (std::fabs(sl[i] - lax[i]) > std::fmax(1e-6, 1e-12 * std::fabs(sl[i]))) {
      sysenv_snprintf(sys, text, sizeof text, "i: %d lax[i]: %e laxi: %e", i, lax[i], sl[i]);
      err = text;
    } else if (nu[i] != nciuax[i]) {
      sysenv_snprintf(sys, text, sizeof text, "i: %d nciuaxi: %d nciuax: %d", i, nu[i], nciuax[i]);
      err = text;
    } else if (std::fabs(su[i] - uax[i]) > std::fmax(1e-6, 1e-12 * std::fabs(su[i]))) {
      sysenv_snprintf(sys, text, sizeof text, "i: %d uax[i]: %e uaxi: %e", i, uax[i], su[i]);
      err = text;
    }
    if (err) {
      sysenv_printf(sys, "%s(%d): Check all constraints\n", file, line);
      sysenv_fatalerror(sys, __FILE__, __LINE__, "%s", err);
    }
  }
  SYSENV_FREE(sys, nl);
  SYSENV_FREE(sys, sl);
}

void prslv_checkcounts(prslv *obj, const prslvstat *stat) {
  int32_t byc[5] = {0, 0, 0, 0, 0};
  int32_t fixed = 0;
  for (int32_t i = 0; i < obj->numcon; i++) {
    // The range test comes first because the key indexes byc. Of the variable counts, only the
    // fixed ones are compared.
    if (obj->bkc[i] < 0 || obj->bkc[i] > 4) sysenv_fatalerror(obj->sys, __FILE__, __LINE__, "bkc[%d]: %d", i, obj->bkc[i]);
    byc[obj->bkc[i]]++;
  }
  for (int32_t j = 0; j < obj->numvar; j++)
    if (obj->bkx[j] == LRX_BK_FX) fixed++;
  const prslvcount &c = stat->after;
  if (byc[LRX_BK_LO] != c.numconlo || byc[LRX_BK_UP] != c.numconup || byc[LRX_BK_FX] != c.numconfx ||
      byc[LRX_BK_FR] != c.numconfr || byc[LRX_BK_RA] != c.numconra || fixed != c.numvarfx)
    sysenv_fatalerror(obj->sys, __FILE__, __LINE__,
                      "Counts: lo %d/%d up %d/%d fx %d/%d fr %d/%d ra %d/%d fixed vars %d/%d", byc[0], c.numconlo,
                      byc[1], c.numconup, byc[2], c.numconfx, byc[3], c.numconfr, byc[4], c.numconra, fixed, c.numvarfx);
}

void prslv_checkconlist(prslv *obj, const prslvlist *lists) {
  int32_t queued = 0;
  for (int32_t i = lists->conhead; i != lists->conend; i = lists->connext[i]) {
    // The running count also stops a walk around a cycle, which would never reach the end mark.
    if (i < 0 || i >= obj->numcon || !bitvec_test(lists->conflag, i) || ++queued > obj->numcon)
      sysenv_fatalerror(obj->sys, __FILE__, __LINE__, "Constraint list broken at %d", i);
  }
  int32_t flagged = 0;
  for (int32_t i = 0; i < obj->numcon; i++) flagged += bitvec_test(lists->conflag, i);
  // Each queued row was found flagged above, so a difference here means a flagged row that is not
  // in the list; prslvlist_addcon would silently ignore it from then on.
  if (flagged != queued)
    sysenv_fatalerror(obj->sys, __FILE__, __LINE__, "Constraint list: %d flagged, %d queued", flagged, queued);
}
