/*
 * Carries out single presolve reductions on the problem held in a prslv object, tests rows and
 * bounds for them, and writes certificates when one shows the problem infeasible. A reduction
 * pushes a record, saves old keys, bounds, costs and entries in it, changes the problem and
 * commits, so saving has to come before changing. The live counts connz and varnz, the activity
 * bounds lax and uax with their infinite counts, the key counters in stat->after and the constant
 * cfix are shared state that must stay in step. Where a solution is kept, sol->itr follows the
 * change.
 */
#include "prslv/prlog.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <cstdarg>
#include <cinttypes>
#include <cstdio>

#include "cpub/bitvec.h"
#include "cpub/ivector.h"
#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lyrax.h"
#include "math/mathenv.h"
#include "math/mathext.h"
#include "math/mosm.h"
#include "optimize/optdat.h"
#include "prslv/checkpro.h"
#include "prslv/prslvstk.h"

namespace {

int32_t haslo(int32_t bk) { return optdat_bkhaslower(bk); }
int32_t hasup(int32_t bk) { return optdat_bkhasupper(bk); }
// Nonzero when the kept solution has to follow the reductions in its primal or its dual part.
// Callers still test updateprimal and updatedual one by one before they touch the arrays of that
// part.
int32_t updating(const prslvpar *par) { return par->updateprimal || par->updatedual; }
// Status key for a constraint that leaves: BAS when remkeybasic asks for it, since a basis needs
// as many basic items as there are rows, otherwise UNK.
int32_t removedkey(const prslvpar *par) { return par->remkeybasic ? LRX_SK_BAS : LRX_SK_UNK; }

// Status key of an item at rest, from its bound key.
int32_t keymap(int32_t bk) {
  switch (bk) {
    case LRX_BK_FX: return LRX_SK_FIX;
    case LRX_BK_UP: return LRX_SK_UPR;
    // A free item has no bound to rest at and so becomes superbasic. The default below takes LO
    // and RA together: a ranged item rests at its lower bound.
    case LRX_BK_FR: return LRX_SK_SUPBAS;
    default: return LRX_SK_LOW;
  }
}

// The bounds that a x + b y = mid gives x through the bounds of y (key bk, bl, bu): y's upper side
// bounds x from below when a and b have the same sign and from above otherwise, y's lower side the
// other way. lower/upper take (candidate, 1 when it came from y's upper bound).
template <class L, class U>
void boundsthrough(double a, double b, double mid, int32_t bk, double bl, double bu, L &&lower, U &&upper) {
  // With 2x + y = 10 and y <= 4 the signs agree, so y's upper bound gives (10 - 4) / 2 = 3 as a
  // lower candidate for x. With -2x + y = 10 the same bound gives 6 / -2 = -3 from above. Both
  // branches divide by a, which must not be zero.
  const int32_t same = (a >= 0 && b >= 0) || (a <= 0 && b <= 0);
  if (hasup(bk)) same ? lower((mid - b * bu) / a, 1) : upper((mid - b * bu) / a, 1);
  if (haslo(bk)) same ? upper((mid - b * bl) / a, 0) : lower((mid - b * bl) / a, 0);
}

// The code after a FATAL relies on control not coming back: countdown, for instance, reads through
// its counter pointer right after the null test. The macro takes the object, not its sys, and
// stamps the place of use into the message.
#define FATAL(obj, ...) sysenv_fatalerror((obj)->sys, __FILE__, __LINE__, __VA_ARGS__)
#define CHECK(obj, cond) SYSENV_ASSERT((obj)->sys, cond)

// The "after" counter of a key, for constraints or variables.
int32_t *keycounter(prslvstat *stat, int32_t isvar, int32_t key) {
  // Returns the address of the counter rather than its value, so that countdown and countup can
  // change it in place. An unknown key gives null, which both of them treat as fatal.
  prslvcount &c = stat->after;
  switch (key) {
    case LRX_BK_LO: return isvar ? &c.numvarlo : &c.numconlo;
    case LRX_BK_UP: return isvar ? &c.numvarup : &c.numconup;
    case LRX_BK_FX: return isvar ? &c.numvarfx : &c.numconfx;
    case LRX_BK_FR: return isvar ? &c.numvarfr : &c.numconfr;
    case LRX_BK_RA: return isvar ? &c.numvarra : &c.numconra;
    default: return nullptr;
  }
}

// Half of a pair with countup: an item leaves the count of its old key here and enters that of its
// new key there, so the total over the keys stays the same. Callers run it while the object still
// holds the old key and bounds, because they pass that key and the trace below prints those
// bounds.
void countdown(const prslvpar *par, prslv *obj, prslvstat *stat, int32_t isvar, int32_t index, int32_t key) {
  int32_t *c = keycounter(stat, isvar, key);
  if (!c) FATAL(obj, "Unknown bound key %d of item %d", key, index);
  // A counter already at zero means that stat->after and the key arrays have drifted apart.
  // Stopping here keeps a negative count from spreading into later decisions and the log.
  if (*c <= 0) {
    if (key == LRX_BK_RA) {
      prlog_trace(par, obj, 1, isvar, index, "current", key, isvar ? obj->blx[index] : obj->blc[index],
                  isvar ? obj->bux[index] : obj->buc[index]);
      FATAL(obj, "%s(%d) i: %d %d\n", __FILE__, __LINE__, index, *c);
    }
    if (key == LRX_BK_FR) FATAL(obj, "%s(%d) j: %d %d\n", __FILE__, __LINE__, index, *c);
    FATAL(obj, "i: %d", index);
  }
  (*c)--;
}

// Called with the new key once countdown has released the old one; a missing second half would
// leave the counters short by one item.
void countup(prslv *obj, prslvstat *stat, int32_t isvar, int32_t index, int32_t key) {
  int32_t *c = keycounter(stat, isvar, key);
  if (!c) FATAL(obj, "Unknown bound key %d of item %d", key, index);
  (*c)++;
}

// Prints when loglevel is above level and reads the row's key and sides at the moment of the call.
// Callers therefore use it once before and once after a change to show both states.
void tracecon(const prslvpar *par, prslv *obj, int32_t level, int32_t i, const char *word) {
  if (par->loglevel > level) prlog_trace(par, obj, 0, 0, i, word, obj->bkc[i], obj->blc[i], obj->buc[i]);
}
void tracevar(const prslvpar *par, prslv *obj, int32_t level, int32_t j, const char *word) {
  if (par->loglevel > level) prlog_trace(par, obj, 0, 1, j, word, obj->bkx[j], obj->blx[j], obj->bux[j]);
}

// Takes variable j's contribution (key bk, bounds bl and bu) out of row r's activity bounds.
void delactivity(int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, int32_t r, double a, int32_t bk,
                 double bl, double bu) {
  // A null ncilax means that the caller keeps no activity bounds, and nothing is done. The key and
  // bounds passed must be those the variable had while its contribution was added, so callers run
  // this before prlog_fixcol overwrites them.
  if (ncilax) checkpro_delactivity(nullptr, ncilax, nciuax, lax, uax, r, bl, bu, a, bk);
}

// Moves the term a·v of a fixed variable out of row r.
void shiftrow(prslv *obj, int32_t r, double d) {
  // The row's cost applies to its whole activity, so the part d that leaves the activity is paid
  // through cfix. For 2 <= 3x + y <= 8 with x fixed at 1, d is 3: the sides become -1 and 5, and
  // cfix grows by 3 cc[r].
  obj->cfix += obj->cc[r] * d;
  // An absent side is left alone so that the value standing for infinity is not shifted.
  if (haslo(obj->bkc[r])) obj->blc[r] -= d;
  if (hasup(obj->bkc[r])) obj->buc[r] -= d;
}

// When row i's status key is not BAS and exactly one of its variables is BAS, that variable becomes SUPBAS.
void passbasic(prslv *obj, prslvsolblock *b, int32_t i, int64_t nz, const int32_t *cols) {
  // The row's old key decides, so this has to run before the caller overwrites skc[i] with
  // removedkey.
  if (b->skc[i] == LRX_SK_BAS) return;
  int32_t found = -1, count = 0;
  // The search ends at the second basic variable: one has to be told from several, the exact
  // number does not matter.
  for (int64_t k = 0; k < nz && count < 2; k++)
    if (b->skx[cols[k]] == LRX_SK_BAS) {
      found = cols[k];
      count++;
    }
  (void)obj;
  // With no basic variable or with two or more of them the keys stay as they are.
  if (count == 1) b->skx[found] = LRX_SK_SUPBAS;
}

// Hands out pointers into the row-wise matrix, not copies, so they hold as long as that matrix is
// left alone. Fixed variables are still among the entries: a caller that compares with connz has
// to skip them by their bound key.
void rowentries(const spmat *acolt, int32_t i, int64_t *nz, const int32_t **cols, const double **vals) {
  *nz = acolt->end[i] - acolt->beg[i];
  *cols = acolt->sub + acolt->beg[i];
  *vals = acolt->val + acolt->beg[i];
}

// The column counterpart of rowentries, read from obj->acol. Entries in freed rows are still
// present; callers skip rows whose key is FR, since varnz counts the live ones alone.
void colentries(const prslv *obj, int32_t j, int64_t *nz, const int32_t **rows, const double **vals) {
  const spmat *a = obj->acol;
  *nz = a->end[j] - a->beg[j];
  *rows = a->sub + a->beg[j];
  *vals = a->val + a->beg[j];
}

// An absent bound prints as NONE in the same 18-character field, so that the columns of the trace
// stay aligned; trailing adds one blank after the word.
void printbound(prslv *obj, double v, int32_t present, int32_t trailing) {
  if (!present) {
    sysenv_printf(obj->sys, trailing ? "%-18s " : "%-18s", "NONE");
    return;
  }
  // Very small and very large magnitudes take the exponent form, as six decimals would show
  // 0.000001 badly and 1e20 at great length. Zero falls under the first test and prints as
  // 0.000000e+00.
  const double m = std::fabs(v);
  sysenv_printf(obj->sys, (m <= 1e-5 || m >= 100000.0) ? "%-18.6e" : "%-18.6f", v);
}

}  // namespace

// ---------------------------------------------------------------- log

void prlog_printf(const prslvpar *par, prslv *obj, int32_t level, const char *format, ...) {
  // A message of level 0 needs loglevel 1, one of level 2 needs loglevel 3. The comparison is the
  // same as in tracecon and tracevar, so one level number means the same in both.
  if (level >= par->loglevel) return;
  va_list ap;
  va_start(ap, format);
  sysenv_vprintf(obj->sys, format, ap);
  va_end(ap);
}

// The start time is read only by prlog_end's timed line, which prints from log level 2 on: below
// that the clock is not read.
void prlog_begin(const prslvpar *par, prslv *obj, const char *name, double *start) {
  if (par->loglevel <= 1) return;
  if (par->timing) sysenv_walltime(obj->sys, start);
  sysenv_printf(obj->sys, "--- BEGIN %s\n", name);
}

void prlog_end(const prslvpar *par, prslv *obj, const prslvstat *stat, const char *name, int64_t count,
               const double *start) {
  // The limit is the one prlog_begin uses, so BEGIN and END lines come in pairs, and the start
  // time is read below under the same timing switch that made prlog_begin set it.
  if (par->loglevel <= 1) return;
  prlog_printf(par, obj, 0, "Problem status: %d\n", stat->prosta);
  prlog_printf(par, obj, 2, "Total number of freed constraints : %d\n", stat->after.numconfr);
  prlog_printf(par, obj, 2, "Total number of fixed variables   : %d\n", stat->after.numvarfx);
  sysenv_printf(obj->sys, "--- END %s [%" PRId64 "]", name, count);
  if (par->timing && start) {
    double now = 0.0;
    sysenv_walltime(obj->sys, &now);
    // The total is kept at 0.0001 seconds or more because it is the divisor of the percentage.
    // With the seven timers adding up to 0.3 and a total of 1.2, the last figure reads 25.0%.
    const double total = std::fmax(now - stat->starttime, 0.0001);
    double sum = 0.0;
    for (int s = 0; s <= 6; s++) sum += stat->time[s];
    sysenv_printf(obj->sys, "[%.2f][%.2f][%.1f%%]", now - *start, total, 100.0 * sum / total);
  }
  sysenv_printf(obj->sys, "\n");
}

// Common printer for constraints and variables. With blank set the first column stays empty, which
// marks a line as detail; otherwise it shows the running number of reductions.
void prlog_trace(const prslvpar *par, prslv *obj, int32_t blank, int32_t isvar, int32_t index, const char *word,
                 int32_t bk, double bl, double bu) {
  if (0 >= par->loglevel) return;
  sysenv *sys = obj->sys;
  if (blank) sysenv_printf(sys, "%-6s ", "");
  else sysenv_printf(sys, "%-6" PRId64 " ", obj->numred);
  // The name stays empty when no name function is set or when it returns null. A longer name is
  // cut to 31 characters by snprintf, which also terminates it.
  char name[32] = "";
  if (obj->namefunc) {
    const char *t = obj->namefunc(obj->namehandle, isvar, index);
    if (t) snprintf(name, sizeof name, "%s", t);
  }
  sysenv_printf(sys, isvar ? "V %-10d %16s %-10s" : "C %-10d %16s %-10s", index + par->idxbase, name, word);
  char key[8];
  optdat_bktostr(bk, key);
  sysenv_printf(sys, " bk: %-2s bl: ", key);
  printbound(obj, bl, haslo(bk), 0);
  sysenv_printf(sys, " bu: ");
  printbound(obj, bu, hasup(bk), 1);
  sysenv_printf(sys, "\n");
}

// ---------------------------------------------------------------- bookkeeping

void prlog_setcon(const prslvpar *par, prslv *obj, prslvstat *stat, int32_t i, int32_t key, double cost, double lower,
                  double upper) {
  // Replaces key, cost and both sides of a row in one step and keeps stat->after in balance.
  // Activity bounds, connz and the change list are not touched here, so a caller that alters them
  // has to do that itself. Passing the row's present key is allowed and merely counts down and up
  // again.
  tracecon(par, obj, 3, i, "current");
  countdown(par, obj, stat, 0, i, obj->bkc[i]);
  obj->cc[i] = cost;
  obj->bkc[i] = key;
  obj->blc[i] = lower;
  obj->buc[i] = upper;
  tracecon(par, obj, 3, i, "modified");
  countup(obj, stat, 0, i, key);
}

void prlog_setvar(const prslvpar *par, prslv *obj, prslvstat *stat, int32_t j, int32_t key, double cost, double lower,
                  double upper) {
  // Same contract as prlog_setcon, for a variable. The old bounds are gone after this call, so
  // whoever still needs them, such as prlog_varboundrows or checkpro_delactivity, must have run
  // before.
  countdown(par, obj, stat, 1, j, obj->bkx[j]);
  obj->cx[j] = cost;
  obj->bkx[j] = key;
  obj->blx[j] = lower;
  obj->bux[j] = upper;
  tracevar(par, obj, 3, j, "current");
  countup(obj, stat, 1, j, key);
}

// Marks column j as fixed, without touching its rows: the caller moves a v into the sides and
// takes the old contribution out of the activity bounds, and the latter needs the bounds that are
// overwritten here. The term cost times value does not go into cfix either; it stays readable from
// cx and the equal bounds.
void prlog_fixcol(const prslvpar *par, prslv *obj, prslvstat *stat, int32_t *varnz, int32_t j, double cost,
                  double value) {
  tracevar(par, obj, 3, j, "current");
  countdown(par, obj, stat, 1, j, obj->bkx[j]);
  countup(obj, stat, 1, j, LRX_BK_FX);
  // Zero although the column may still have entries in the matrix: varnz counts live entries of
  // unfixed variables, and the later passes go by the count.
  varnz[j] = 0;
  obj->cx[j] = cost;
  obj->bkx[j] = LRX_BK_FX;
  obj->blx[j] = obj->bux[j] = value;
  tracevar(par, obj, 3, j, "fixing");
}

// Turns row i into a free one, which is the mark by which the loops over columns skip it. The
// caller must already have lowered varnz of the row's variables, or fixed them, and must have
// moved the row's cost if it passes 0.
void prlog_freerow(const prslvpar *par, prslv *obj, prslvstat *stat, int32_t *connz, int32_t i, double cost) {
  tracecon(par, obj, 3, i, "current");
  // Tested ahead of countdown so that the row is traced before the stop; countdown would end on
  // the same counter with less to show.
  if (obj->bkc[i] == LRX_BK_FX && stat->after.numconfx <= 0) {
    prlog_trace(par, obj, 1, 0, i, "current", obj->bkc[i], obj->blc[i], obj->buc[i]);
    FATAL(obj, "i: %d", i);
  }
  countdown(par, obj, stat, 0, i, obj->bkc[i]);
  countup(obj, stat, 0, i, LRX_BK_FR);
  connz[i] = 0;
  obj->cc[i] = cost;
  obj->bkc[i] = LRX_BK_FR;
  obj->blc[i] = -PRSLV_INF;
  obj->buc[i] = PRSLV_INF;
  tracecon(par, obj, 3, i, "freeing");
}

// Brings both wanted blocks to a clean start for a certificate: the interior block gets zeros and
// keys at rest. In the basic block the values alone are zeroed, its keys remain, so a reporter
// that fills that block must set them as well. A null sol is accepted and nothing happens.
void prlog_resetsol(prslv *obj, prslvsol *sol) {
  if (!sol) return;
  const int32_t m = obj->numcon, n = obj->numvar;
  prslvsolblock &b = sol->itr;
  if (b.wanted) {
    for (int32_t i = 0; i < m; i++) {
      b.skc[i] = keymap(obj->bkc[i]);
      b.xc[i] = b.y[i] = b.slc[i] = b.suc[i] = 0.0;
    }
    for (int32_t j = 0; j < n; j++) {
      b.skx[j] = keymap(obj->bkx[j]);
      b.xx[j] = b.slx[j] = b.sux[j] = 0.0;
      if (b.snx) b.snx[j] = 0.0;
    }
    // The matrix variables lie one after another, each as the d(d + 1)/2 entries of one triangle.
    // With dimensions 2 and 3 the first takes positions 0 to 2 and the second 3 to 8.
    int64_t pos = 0;
    for (int32_t k = 0; k < obj->numbarvar; k++) {
      CHECK(obj, b.barx && b.bars);
      const int64_t d = obj->barvardim[k];
      for (int64_t q = 0; q < d * (d + 1) / 2; q++) b.barx[pos + q] = b.bars[pos + q] = 0.0;
      pos += d * (d + 1) / 2;
    }
  }
  prslvsolblock &c = sol->bas;
  if (c.wanted) {
    for (int32_t i = 0; i < m; i++) c.xc[i] = c.y[i] = c.slc[i] = c.suc[i] = 0.0;
    for (int32_t j = 0; j < n; j++) c.xx[j] = c.slx[j] = c.sux[j] = 0.0;
  }
}

// ---------------------------------------------------------------- tests on one constraint

void prlog_impliedbound(const prslvpar *par, const prslv *obj, const int32_t *ncilax, const int32_t *nciuax,
                        const double *lax, const double *uax, double a, int32_t i, int32_t j, int32_t *key,
                        double *lower, double *upper) {
  // Derives the bound that row i alone puts on x_j, with the other variables at their extreme
  // bounds. lax and uax hold the sums of the finite contributions, ncilax and nciuax the numbers
  // of infinite ones. For 2x + y >= 10 with x <= 4 and y <= 3, uax is 11 and x >= (10 - 11) / 2 +
  // 4 = 3.5. A zero coefficient yields no bound.
  int32_t lo = 0, up = 0;
  double l = -PRSLV_INF, u = PRSLV_INF;
  const int32_t bkc = obj->bkc[i], bkx = obj->bkx[j];
  const double L = lax[i], U = uax[i];
  if (a > 0) {
    if (haslo(bkc)) {
      // Two situations leave a finite rest. Either nothing is infinite and x_j's own term is taken
      // back out by adding its bound, or x_j is the single infinite contribution and the sum
      // already lacks it. With another infinite term the row says nothing about x_j.
      if (hasup(bkx) && nciuax[i] == 0) lo = 1, l = (obj->blc[i] - U) / a + obj->bux[j];
      else if (!hasup(bkx) && nciuax[i] == 1) lo = 1, l = (obj->blc[i] - U) / a;
    }
    if (hasup(bkc)) {
      if (haslo(bkx) && ncilax[i] == 0) up = 1, u = (obj->buc[i] - L) / a + obj->blx[j];
      else if (!haslo(bkx) && ncilax[i] == 1) up = 1, u = (obj->buc[i] - L) / a;
    }
  } else if (a < 0) {
    // With a negative coefficient the largest activity uses x_j's lower bound, and the division
    // turns the inequality. For -x + y >= 2 with x >= 0 and y <= 5, uax is 5 and x <= (2 - 5) / -1
    // + 0 = 3.
    if (haslo(bkc)) {
      if (haslo(bkx) && nciuax[i] == 0) up = 1, u = (obj->blc[i] - U) / a + obj->blx[j];
      else if (!haslo(bkx) && nciuax[i] == 1) up = 1, u = (obj->blc[i] - U) / a;
    }
    if (hasup(bkc)) {
      if (hasup(bkx) && ncilax[i] == 0) lo = 1, l = (obj->buc[i] - L) / a + obj->bux[j];
      else if (!hasup(bkx) && ncilax[i] == 1) lo = 1, l = (obj->buc[i] - L) / a;
    }
  }
  // The key names the sides that were found; sides not found keep the infinite values from the
  // start. An interval no wider than tolx is called FX, and lower and upper are still returned as
  // computed, so a caller that wants one value has to pick it.
  int32_t k = lo && up ? LRX_BK_RA : lo ? LRX_BK_LO : up ? LRX_BK_UP : LRX_BK_FR;
  if (k == LRX_BK_RA && u - l <= par->tolx) k = LRX_BK_FX;
  *key = k;
  *lower = l;
  *upper = u;
}

int32_t prlog_impliedfree(const prslvpar *par, const prslv *obj, const int32_t *ncilax, const int32_t *nciuax,
                          const double *lax, const double *uax, double a, int32_t i, int32_t j) {
  // Asks whether the bounds of x_j can be ignored because row i enforces them by itself. A bound
  // counts as implied when the row's bound is at least as tight up to tolx: with blx at 0 an
  // implied lower bound of 0.5 passes, one of -1 fails. A variable that is free already passes
  // without comparison.
  int32_t key = 0;
  double l = 0, u = 0;
  prlog_impliedbound(par, obj, ncilax, nciuax, lax, uax, a, i, j, &key, &l, &u);
  const int32_t bk = obj->bkx[j];
  if (bk == LRX_BK_FR) return 1;
  if (haslo(bk) && !(haslo(key) && l >= obj->blx[j] - par->tolx)) return 0;
  if (hasup(bk) && !(hasup(key) && u <= obj->bux[j] + par->tolx)) return 0;
  return 1;
}

int32_t prlog_coninfeasible(const prslvpar *par, const prslv *obj, const prslvstat *, const int32_t *ncilax,
                            const int32_t *nciuax, const double *lax, const double *uax, int32_t i, int32_t *side) {
  // Returns 0 when the activity range misses a side by more than tolx and 1 when no conflict is
  // seen, in which case *side is not written. Side 1 means that even the largest activity lies
  // below the lower side, as with uax 3 and blc 4; side 0 is the mirror case.
  const int32_t bk = obj->bkc[i];
  // The sum in uax is a bound on the activity only while no infinite contribution is counted
  // beside it, hence the test for zero.
  if (haslo(bk) && nciuax[i] == 0 && uax[i] < obj->blc[i] - par->tolx) {
    *side = 1;
    return 0;
  }
  if (hasup(bk) && ncilax[i] == 0 && lax[i] > obj->buc[i] + par->tolx) {
    *side = 0;
    return 0;
  }
  return 1;
}

int32_t prlog_conatbound(const prslvpar *par, prslv *obj, const prslvsol *sol, int32_t i, int32_t atlower) {
  // Fixing a row at a side is compatible with a kept primal solution when its activity already
  // lies there within tolx. Without a primal solution to keep there is nothing to contradict, and
  // sol is not read at all.
  if (!par->keepprimal) return 1;
  if (atlower) {
    CHECK(obj, haslo(obj->bkc[i]));
    return sol->itr.xc[i] <= obj->blc[i] + par->tolx;
  }
  CHECK(obj, hasup(obj->bkc[i]));
  return sol->itr.xc[i] >= obj->buc[i] - par->tolx;
}

// ---------------------------------------------------------------- constraint removal

int32_t prlog_removecon(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const int32_t *conislinear,
                        const int32_t *, int32_t *connz, int32_t *varnz, int32_t i, int64_t nz, const int32_t *cols,
                        const double *vals, int32_t lowerred, int32_t upperred, int32_t *refused, prslvlist *lists) {
  // Drops one or both sides of a linear row as redundant. It first tests the kept duals and may
  // refuse, then either weakens a ranged row to a one-sided one or frees the row and moves its
  // cost onto the columns. cols and vals may include fixed variables.
  CHECK(obj, i >= 0 && i < obj->numcon && conislinear[i]);
  const int32_t K = obj->bkc[i];
  *refused = 0;
  prslvsolblock *b = sol ? &sol->itr : nullptr;
  // The change in the row's dual when the multipliers of the redundant sides vanish: losing slc =
  // 2 gives h = -2. Column j then needs its bound multipliers to take up -h a: with a = 3 and slx
  // = sux = 0 the new net value is 6. Zero when no duals are kept or followed.
  const double h = (b && (par->keepdual || par->updatedual)) ? (lowerred ? -b->slc[i] : 0.0) + (upperred ? b->suc[i] : 0.0) : 0.0;
  if (par->keepdual && K != LRX_BK_FR) {
    // The refusal test runs before any change, so a refused call leaves the problem as it was. A
    // positive net multiplier needs a lower bound to sit on and a negative one an upper bound; a
    // variable without it would lose dual feasibility.
    for (int64_t k = 0; k < nz; k++) {
      const int32_t j = cols[k];
      if (obj->bkx[j] == LRX_BK_FX) continue;
      const double e = b->slx[j] - b->sux[j] - h * vals[k];
      if ((e > par->tols && !haslo(obj->bkx[j])) || (e < -par->tols && !hasup(obj->bkx[j]))) {
        *refused = 1;
        return 0;
      }
    }
  }
  CHECK(obj, lowerred || upperred);
  // A whole removal needs every finite side redundant: an equality goes only with both sides
  // (empty, or implied by a parallel row).
  if (K == LRX_BK_FX && !(lowerred && upperred))
    FATAL(obj, "Equality %d with %d entries removed as redundant", i, connz[i]);
  // Whole means that no finite side is left once the named ones go, a free row included. For a
  // ranged row with a single redundant side the other side survives and the branch below applies.
  const int32_t whole = K == LRX_BK_FR || (K == LRX_BK_LO && lowerred) || (K == LRX_BK_UP && upperred) ||
                        ((K == LRX_BK_RA || K == LRX_BK_FX) && lowerred && upperred);
  int32_t *ib = nullptr;
  double *rb = nullptr;
  if (!whole) {
    CHECK(obj, K == LRX_BK_RA);
    // Type 2 drops the lower side and type 3 the upper one. The index and the dropped value
    // suffice, because such a row was ranged before and the other side stays in place.
    const int32_t r = prslvstk_push(obj, par, stat, lowerred ? 2 : 3, 1, 1, 0, 0, &ib, &rb);
    if (r) return r;
    ib[0] = i;
    rb[0] = lowerred ? obj->blc[i] : obj->buc[i];
    // Both side values are passed on unchanged; the new key alone tells that one of them no longer
    // counts.
    prlog_setcon(par, obj, stat, i, lowerred ? LRX_BK_UP : LRX_BK_LO, obj->cc[i], obj->blc[i], obj->buc[i]);
    if (lists) prslvlist_addcon(lists, i);
    prslvstk_commit(obj, par, stat, &ib, &rb);
    if (b && updating(par)) {
      // A row resting on the side that just vanished has no defined place any more, so its key
      // turns to UNK, and the multiplier of that side goes to zero.
      if (lowerred && b->skc[i] == LRX_SK_LOW) b->skc[i] = LRX_SK_UNK;
      if (lowerred) b->slc[i] = 0.0;
      if (upperred && b->skc[i] == LRX_SK_UPR) b->skc[i] = LRX_SK_UNK;
      if (upperred) b->suc[i] = 0.0;
    }
    return 0;
  }
  // The record holds the live entries alone, so its size comes from connz[i] and not from nz,
  // which counts fixed variables too.
  const int64_t nzp = connz[i];
  const int32_t r = prslvstk_push(obj, par, stat, 1, nzp + 3, nzp + 3, 0, 0, &ib, &rb);
  if (r) return r;
  ib[0] = i;
  ib[1] = K;
  ib[2] = (int32_t)nzp;
  rb[0] = obj->blc[i];
  rb[1] = obj->buc[i];
  rb[2] = obj->cc[i];
  int64_t q = 0;
  for (int64_t k = 0; k < nz; k++) {
    const int32_t j = cols[k];
    if (obj->bkx[j] == LRX_BK_FX) continue;
    // Storing stops at the reserved room while q goes on counting. An inconsistent connz is thus
    // reported by the comparison after the loop instead of overrunning the record.
    if (q < nzp) {
      ib[3 + q] = j;
      rb[3 + q] = vals[k];
    }
    q++;
    varnz[j]--;
    CHECK(obj, varnz[j] >= 0);
    if (varnz[j] == 1 && lists) prslvlist_addvar(lists, j);
    // The row's cost acts on its activity, so each live column takes a times cc[i]: with cc[i] = 2
    // and a = 3 the cost of x_j rises by 6. The row can then be freed with cost 0 without changing
    // the objective.
    obj->cx[j] += vals[k] * obj->cc[i];
  }
  if (q != nzp) {
    optdat_printbound(obj->sys, "xc", (uint32_t)i, K, 0.0, obj->blc[i], obj->buc[i]);
    FATAL(obj, "connz[%d]=%d nz=%d", i, connz[i], (int)q);
  }
  prlog_freerow(par, obj, stat, connz, i, 0.0);
  prslvstk_commit(obj, par, stat, &ib, &rb);
  if (b && updating(par)) {
    // Order matters: passbasic looks at the row's old key, which the next statement overwrites.
    passbasic(obj, b, i, nz, cols);
    b->skc[i] = removedkey(par);
    if (par->updateprimal) b->xc[i] = 0.0;
    if (par->updatedual) {
      for (int64_t k = 0; k < nz; k++) {
        const int32_t j = cols[k];
        if (obj->bkx[j] == LRX_BK_FX) continue;
        // The same net multiplier as in the refusal test, now split into its positive part at the
        // lower bound and its negative part at the upper one. A part whose bound is missing is set
        // to zero.
        const double l = b->slx[j] - b->sux[j] - h * vals[k];
        b->slx[j] = haslo(obj->bkx[j]) ? std::fmax(l, 0.0) : 0.0;
        b->sux[j] = hasup(obj->bkx[j]) ? std::fmax(-l, 0.0) : 0.0;
      }
      b->y[i] += h;
      if (lowerred) b->slc[i] = 0.0;
      if (upperred) b->suc[i] = 0.0;
    }
  }
  return 0;
}

int32_t prlog_emptycon(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const int32_t *conislinear,
                       const int32_t *varislinear, int32_t *connz, int32_t *varnz, int32_t *, int32_t *, double *,
                       double *, int32_t i) {
  // Without live entries the activity is 0, so the row holds when 0 lies between its sides up to
  // tolx. A violated lower side gets multiplier 1e6 and a violated upper side -1e6; y0 = 0 stands
  // for a consistent row.
  double y0 = 0.0;
  const int32_t bk = obj->bkc[i];
  if (haslo(bk) && obj->blc[i] > par->tolx) y0 = 1e6;
  else if (hasup(bk) && obj->buc[i] < -par->tolx) y0 = -1e6;
  if (y0 != 0.0) {
    stat->prosta = LRX_PRO_STA_PRIM_INFEAS;
    if (par->loglevel > 1) {
      prlog_trace(par, obj, 1, 0, i, "empty", bk, obj->blc[i], obj->buc[i]);
      prlog_trace(par, obj, 1, 0, i, "infeasible", bk, obj->blc[i], obj->buc[i]);
    }
  } else {
    tracecon(par, obj, 3, i, "empty");
  }
  int32_t refused = 0;
  // The row is removed in either case, also when it is infeasible, as both sides redundant and
  // with no entries to hand over. Refusal cannot occur, since the test in prlog_removecon runs
  // over zero entries.
  const int32_t r = prlog_removecon(par, obj, sol, stat, conislinear, varislinear, connz, varnz, i, 0, nullptr,
                                    nullptr, 1, 1, &refused, nullptr);
  CHECK(obj, !refused);
  if (r || y0 == 0.0 || !sol) return r;
  prlog_printf(par, obj, 1, "Problem is primal infeasible. con: %d\n", i + par->idxbase);
  const int32_t m = obj->numcon, n = obj->numvar;
  for (prslvsolblock *b : {&sol->itr, &sol->bas}) {
    if (!b->wanted) continue;
    const int32_t itr = b == &sol->itr;
    b->prosta = LRX_PRO_STA_PRIM_INFEAS;
    b->solsta = LRX_SOL_STA_PRIM_INFEAS_CER;
    for (int32_t k = 0; k < m; k++) {
      // The row was freed above, so its own key here reflects that; the loop is followed by the
      // true entries for row i, which must therefore come after it.
      b->skc[k] = itr ? (obj->bkc[k] == LRX_BK_FX ? LRX_SK_FIX : LRX_SK_SUPBAS) : LRX_SK_BAS;
      b->xc[k] = b->y[k] = b->slc[k] = b->suc[k] = 0.0;
    }
    for (int32_t j = 0; j < n; j++) {
      b->skx[j] = itr ? (obj->bkx[j] == LRX_BK_FX ? LRX_SK_FIX : LRX_SK_SUPBAS) : keymap(obj->bkx[j]);
      b->xx[j] = itr ? prlog_certvarvalue(obj, j, varislinear) : 0.0;
      b->slx[j] = b->sux[j] = 0.0;
      if (itr && b->snx) b->snx[j] = 0.0;
    }
    b->y[i] = y0;
    // The certificate rests on row i alone: it has no live entries, so no variable needs a
    // multiplier. For blc[i] = 0.5 the value is 0.5 times 1e6, which is positive and proves the
    // conflict.
    if (y0 > 0) {
      b->skc[i] = LRX_SK_LOW;
      b->slc[i] = y0;
    } else {
      b->skc[i] = LRX_SK_UPR;
      b->suc[i] = -y0;
    }
  }
  return 0;
}

// Fixes a column at value and carries it out of its live rows: counts, activity bounds, sides and
// cfix. It pushes no record, so the caller must have saved the entries, the key and the bounds
// beforehand.
void prlog_fixvarinrows(double value, const prslvpar *par, prslv *obj, prslvstat *stat, int32_t *connz,
                        int32_t *varnz, int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, int32_t j,
                        int64_t nz, const int32_t *rows, const double *vals, prslvlist *lists) {
  // The old key is taken first because the contribution to be removed was built with it.
  const int32_t B = obj->bkx[j];
  for (int64_t k = 0; k < nz; k++) {
    const int32_t r = rows[k];
    // Freed rows were already left out of connz and their sides mean nothing, so they are passed
    // over.
    if (obj->bkc[r] == LRX_BK_FR) continue;
    const double a = vals[k];
    connz[r]--;
    CHECK(obj, connz[r] >= 0);
    tracecon(par, obj, 3, r, "current");
    if (lists) prslvlist_addcon(lists, r);
    delactivity(ncilax, nciuax, lax, uax, r, a, B, obj->blx[j], obj->bux[j]);
    shiftrow(obj, r, value * a);
    tracecon(par, obj, 3, r, "modified");
  }
  // Comes last: the loop reads the old bounds of j, and this call replaces them by the fixed
  // value.
  prlog_fixcol(par, obj, stat, varnz, j, obj->cx[j], value);
}

int32_t prlog_forcingcon(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const spmat *acolt,
                         const int32_t *conislinear, int32_t *connz, int32_t *varnz, int32_t *ncilax, int32_t *nciuax,
                         double *lax, double *uax, int32_t i, int32_t w, int32_t *count, prslvlist *lists) {
  // Handles a row whose extreme activity just meets its side, so that its unfixed variables can
  // sit at one bound only. w = 1 stands for the lower side, where the largest activity is needed.
  // For x - y >= 3 with x <= 3 and y >= 0 this gives x = 3 and y = 0.
  if (!conislinear[i]) FATAL(obj, "Constraint is not linear");
  const int32_t K = obj->bkc[i];
  CHECK(obj, w ? haslo(K) : hasup(K));
  CHECK(obj, connz[i] > 0);
  int64_t nz = 0;
  const int32_t *cols = nullptr;
  const double *vals = nullptr;
  rowentries(acolt, i, &nz, &cols, &vals);
  // A first pass sizes the record: k unfixed variables and the live entries of their columns.
  // Nothing changes between this pass and the filling, so the same numbers have to come out again.
  int64_t k = 0, sumnz = 0;
  for (int64_t q = 0; q < nz; q++)
    if (obj->bkx[cols[q]] != LRX_BK_FX) {
      k++;
      sumnz += varnz[cols[q]];
    }
  if (count) *count = (int32_t)k;
  // Four integers of head, three per variable and one per entry; three doubles of head, two per
  // variable and one per entry. Two variables with five entries in total need 4 + 6 + 5 = 15
  // integers and 3 + 4 + 5 = 12 doubles.
  const int64_t nint = 4 + 3 * k + sumnz, nreal = 3 + 2 * k + sumnz;
  int32_t *ib = nullptr;
  double *rb = nullptr;
  const int32_t r = prslvstk_push(obj, par, stat, 5, nint, nreal, 0, 0, &ib, &rb);
  if (r) return r;
  stat->numforcing++;
  stat->numforcingvar += (int32_t)k;
  tracecon(par, obj, 3, i, "current");
  const double side = (K == LRX_BK_FX || w) ? obj->blc[i] : obj->buc[i];
  if (par->loglevel > 3) prlog_trace(par, obj, 0, 0, i, "forcing", LRX_BK_FX, side, side);
  // The row's own objective term cc[i]·(its activity) reaches cfix through the fixings below,
  // each of which moves cc[r]·a·v for every row r of its column, this row included.
  ib[0] = (int32_t)k;
  ib[1] = w;
  ib[2] = i;
  ib[3] = K;
  rb[0] = obj->cc[i];
  rb[1] = obj->blc[i];
  rb[2] = obj->buc[i];
  // The table of variables is complete before the first entry is written; the entry lists follow
  // in the same order of variables. It has to be filled now, as the second loop overwrites the
  // bounds it saves.
  int64_t pi = 4, pr = 3;
  for (int64_t q = 0; q < nz; q++) {
    const int32_t j = cols[q];
    if (obj->bkx[j] == LRX_BK_FX) continue;
    ib[pi++] = j;
    ib[pi++] = varnz[j];
    ib[pi++] = obj->bkx[j];
    rb[pr++] = obj->blx[j];
    rb[pr++] = obj->bux[j];
  }
  prslvsolblock *b = sol ? &sol->itr : nullptr;
  for (int64_t q = 0; q < nz; q++) {
    const int32_t j = cols[q];
    if (obj->bkx[j] == LRX_BK_FX) continue;
    int64_t cn = 0;
    const int32_t *rows = nullptr;
    const double *cv = nullptr;
    colentries(obj, j, &cn, &rows, &cv);
    const int32_t pos = ivector_findi32((int32_t)cn, i, rows);
    CHECK(obj, pos >= 0 && pos < cn);
    const double aij = cv[pos];
    // The bound that pushes the activity towards the forced side: for w = 1 the upper bound with a
    // positive coefficient and the lower one with a negative coefficient, reversed for w = 0.
    const double v = ((aij > 0 && w) || (aij < 0 && !w) || aij == 0.0) ? obj->bux[j] : obj->blx[j];
    tracevar(par, obj, 3, j, "current");
    if (varnz[j] < 1) FATAL(obj, "varnz=%d nz=%d", varnz[j], (int)cn);
    // Row i's own entry heads the list of each column, so its place is known without a search; the
    // remaining live rows follow, and got therefore starts at 1.
    ib[pi++] = i;
    rb[pr++] = aij;
    int64_t got = 1;
    for (int64_t t = 0; t < cn; t++) {
      if (t == pos || obj->bkc[rows[t]] == LRX_BK_FR) continue;
      ib[pi++] = rows[t];
      rb[pr++] = cv[t];
      got++;
    }
    if (got != varnz[j]) FATAL(obj, "varnz[%d]: %d nz=%d", j, varnz[j], (int)got);
    // The kept activities lose the fixed variable's share in the other live rows. Row i is left
    // out because its activity is set to zero as a whole further down.
    if (b && par->updateprimal)
      for (int64_t t = 0; t < cn; t++)
        if (t != pos && obj->bkc[rows[t]] != LRX_BK_FR) b->xc[rows[t]] -= v * cv[t];
    prlog_fixvarinrows(v, par, obj, stat, connz, varnz, ncilax, nciuax, lax, uax, j, cn, rows, cv, lists);
    // Comes after the entries were recorded and moved, since rows and cv point into this column of
    // obj->acol.
    spmat_reservevec(obj->acol, j, 0);
  }
  CHECK(obj, pi == nint && pr == nreal);
  // The row may be freed only now. While it is live, prlog_fixvarinrows lowers its count and moves
  // its cost term into cfix; freed earlier, it would be skipped and that term lost.
  prlog_freerow(par, obj, stat, connz, i, 0.0);
  if (b && updating(par)) {
    b->skc[i] = removedkey(par);
    for (int64_t q = 0; q < nz; q++) b->skx[cols[q]] = LRX_SK_FIX;
    if (par->updateprimal) b->xc[i] = 0.0;
    if (par->updatedual) {
      b->y[i] = b->slc[i] = b->suc[i] = 0.0;
      for (int64_t q = 0; q < nz; q++) {
        const int32_t j = cols[q];
        // With the row's dual at zero the multipliers of a fixed variable come from its cost,
        // split by sign: a cost of -2 gives slx = 0 and sux = 2.
        b->slx[j] = std::fmax(obj->cx[j], 0.0);
        b->sux[j] = std::fmax(-obj->cx[j], 0.0);
      }
    }
  }
  prslvstk_commit(obj, par, stat, &ib, &rb);
  return 0;
}

// ---------------------------------------------------------------- infeasibility reports

int32_t prlog_coninfeastrace(const prslvpar *par, prslv *obj, prslvsol *, prslvstat *stat, double lower, double upper,
                             int32_t i, int32_t shownkey, int64_t nz, const int32_t *cols, const double *vals) {
  // Records the verdict in stat->prosta before any printing, so the status does not depend on the
  // log level. lower, upper and shownkey serve the trace alone.
  stat->prosta = LRX_PRO_STA_PRIM_INFEAS;
  prlog_printf(par, obj, 0, "Infeasible in constraint '%s' (%d)\n", "", i + par->idxbase);
  if (par->loglevel > 0) {
    prlog_trace(par, obj, 1, 0, i, "current", obj->bkc[i], obj->blc[i], obj->buc[i]);
    prlog_trace(par, obj, 1, 0, i, "infeasible", shownkey, lower, upper);
  }
  if (par->loglevel > 5)
    for (int64_t k = 0; k < nz; k++) {
      const int32_t j = cols[k];
      if (obj->bkx[j] == LRX_BK_FX) continue;
      prlog_printf(par, obj, 0, "a[%d,%d]=%e\n", i + par->idxbase, j + par->idxbase, vals[k]);
      prlog_trace(par, obj, 1, 1, j, "current", obj->bkx[j], obj->blx[j], obj->bux[j]);
    }
  return 0;
}

int32_t prlog_coninfeasreport(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const double *lax,
                              const double *uax, int32_t side, int64_t nz, const int32_t *cols, const double *vals,
                              int32_t i) {
  prlog_printf(par, obj, 1, "Problem is primal infeasible : %d\n", i);
  CHECK(obj, i >= 0 && i < obj->numcon);
  prlog_coninfeastrace(par, obj, sol, stat, lax[i], uax[i], i, side ? LRX_BK_UP : LRX_BK_LO, nz, cols, vals);
  if (!sol) return 0;
  prlog_resetsol(obj, sol);
  // Multiplier of the violated row: 1 for its lower side, -1 for its upper side. Together with
  // bound multipliers that cancel the row's entries it forms the certificate.
  const double y = side ? 1.0 : -1.0;
  const int32_t m = obj->numcon, n = obj->numvar;
  const int32_t K = obj->bkc[i];
  // The certificate charges the violated side, so a row without that side could not have given
  // this conflict.
  if (side ? !haslo(K) : !hasup(K)) FATAL(obj, "Constraint %d lacks the side it violates", i);
  for (prslvsolblock *b : {&sol->itr, &sol->bas}) {
    if (!b->wanted) continue;
    const int32_t itr = b == &sol->itr;
    b->prosta = LRX_PRO_STA_PRIM_INFEAS;
    b->solsta = LRX_SOL_STA_PRIM_INFEAS_CER;
    for (int32_t k = 0; k < m; k++) {
      b->skc[k] = itr ? keymap(obj->bkc[k]) : LRX_SK_BAS;
      b->xc[k] = b->y[k] = b->slc[k] = b->suc[k] = 0.0;
    }
    for (int32_t j = 0; j < n; j++) {
      b->skx[j] = keymap(obj->bkx[j]);
      b->slx[j] = b->sux[j] = 0.0;
      if (!itr) b->xx[j] = 0.0;
      if (itr && b->snx) b->snx[j] = 0.0;
    }
    // Set after the loop over the rows, which has just put the general key on row i too. In the
    // basic block the row stays BAS like the others.
    if (itr) b->skc[i] = K == LRX_BK_FX ? LRX_SK_FIX : side ? LRX_SK_LOW : LRX_SK_UPR;
    if (side) b->slc[i] = 1.0;
    else b->suc[i] = 1.0;
    b->y[i] = y;
    // Each unfixed entry must be balanced by a bound multiplier of size |a|. For x + 2y >= 10 with
    // x <= 3 and y <= 2 the upper bounds get 1 and 2, and 10 - 1·3 - 2·2 = 3 is positive, which
    // shows the contradiction.
    for (int64_t k = 0; k < nz; k++) {
      const int32_t j = cols[k];
      if (obj->bkx[j] == LRX_BK_FX) continue;
      const double ay = vals[k] * y;
      if (ay > 0) {
        // The activity bound used this very bound of x_j. If it were missing, that contribution
        // would have been infinite and the row could not have been called infeasible.
        if (!hasup(obj->bkx[j])) {
          optdat_printbound(obj->sys, "xx", (uint32_t)j, obj->bkx[j], 0.0, obj->blx[j], obj->bux[j]);
          FATAL(obj, "j=%d lower=%d vali[k]=%e", j, 0, vals[k]);
        }
        b->skx[j] = LRX_SK_UPR;
        b->sux[j] = ay;
      } else if (ay < 0) {
        if (!haslo(obj->bkx[j])) FATAL(obj, "j: %d i: %d by: %e vali: %e", j, i, y, vals[k]);
        b->skx[j] = LRX_SK_LOW;
        b->slx[j] = -ay;
      }
    }
  }
  return 0;
}

void prlog_singletoninfeas(const char *file, int32_t line, prslv *obj, const prslvpar *par, prslvsol *sol,
                           prslvstat *stat, double a, const int32_t *varislinear, int32_t i, int32_t j) {
  // Reports a row with the single live entry a x_j whose sides leave no room inside the bounds of
  // x_j. It works out again which pair of bounds conflicts and then writes a certificate with two
  // multipliers, one on the row and one on the variable.
  const int32_t bkx = obj->bkx[j], bkc = obj->bkc[i];
  if ((bkx == LRX_BK_RA || bkx == LRX_BK_FX) && !(obj->blx[j] <= obj->bux[j]))
    FATAL(obj, "j: %d blx: %e bux: %24.16e  bux-blx: %e blc: %24.16e", j, obj->blx[j], obj->bux[j],
          obj->bux[j] - obj->blx[j], obj->blc[i]);
  CHECK(obj, !(bkc == LRX_BK_RA || bkc == LRX_BK_FX) || obj->blc[i] <= obj->buc[i]);
  prlog_printf(par, obj, 0, "%s(%d): Infeasible in constraint '%s' (%d)\n", file, line, "", i + par->idxbase);
  prlog_resetsol(obj, sol);
  int32_t haslow = haslo(bkx), hasupp = hasup(bkx), lofromcon = 0, upfromcon = 0;
  double lo = obj->blx[j], up = obj->bux[j];
  // Dividing by a negative coefficient swaps the roles of the sides: for -2x >= 4 the lower side
  // yields x <= -2. candup and candlo are computed in any case, but they are used only where the
  // side behind them exists.
  const int32_t consup = a > 0 ? hasup(bkc) : haslo(bkc);  // side giving the upper candidate
  const int32_t conslo = a > 0 ? haslo(bkc) : hasup(bkc);  // side giving the lower candidate
  const double candup = a > 0 ? obj->buc[i] / a : obj->blc[i] / a;
  const double candlo = a > 0 ? obj->blc[i] / a : obj->buc[i] / a;
  if (consup && (!hasupp || candup < up)) up = candup, hasupp = 1, upfromcon = 1;
  if (conslo && (!haslow || candlo > lo)) lo = candlo, haslow = 1, lofromcon = 1;
  CHECK(obj, haslow && hasupp && lo - up > par->tolx);
  // caseA = 1: the row pushes the upper bound below blx[j]. caseA = 0: the row pushes the lower
  // bound above bux[j], as 2x >= 10 does against x <= 3.
  int32_t caseA = 0;
  if (haslo(bkx) && upfromcon && obj->blx[j] > up) caseA = 1;
  else if (hasup(bkx) && lofromcon && lo > obj->bux[j]) caseA = 0;
  else {
    sysenv_printf(obj->sys, "aij: %e haslo: %d hasup: %d\n", a, haslo(bkx), hasup(bkx));
    optdat_printbound(obj->sys, "xc", (uint32_t)i, bkc, 0.0, obj->blc[i], obj->buc[i]);
    optdat_printbound(obj->sys, "xx", (uint32_t)j, bkx, 0.0, obj->blx[j], obj->bux[j]);
    CHECK(obj, 0);
  }
  if (par->loglevel > 1) {
    prlog_trace(par, obj, 1, 0, i, "singleton", bkc, obj->blc[i], obj->buc[i]);
    prlog_trace(par, obj, 1, 1, j, "current", bkx, obj->blx[j], obj->bux[j]);
    if (caseA) prlog_trace(par, obj, 1, 1, j, "infeasible", LRX_BK_RA, obj->blx[j], up);
    else prlog_trace(par, obj, 1, 1, j, "infeasible", LRX_BK_RA, lo, obj->bux[j]);
  }
  stat->prosta = LRX_PRO_STA_PRIM_INFEAS;
  if (!sol) return;
  // Scaled so that a times yi is -1 or 1, which makes the variable's multiplier exactly 1. For 2x
  // >= 10 and x <= 3, yi is 0.5, and 10·0.5 - 3·1 = 2 is positive.
  const double yi = caseA ? -1.0 / a : 1.0 / a;
  const int32_t m = obj->numcon, n = obj->numvar;
  for (prslvsolblock *b : {&sol->itr, &sol->bas}) {
    if (!b->wanted) continue;
    const int32_t itr = b == &sol->itr;
    b->prosta = LRX_PRO_STA_PRIM_INFEAS;
    b->solsta = LRX_SOL_STA_PRIM_INFEAS_CER;
    for (int32_t k = 0; k < m; k++) {
      b->skc[k] = itr ? keymap(obj->bkc[k]) : LRX_SK_BAS;
      b->xc[k] = b->y[k] = b->slc[k] = b->suc[k] = 0.0;
    }
    for (int32_t q = 0; q < n; q++) {
      b->skx[q] = keymap(obj->bkx[q]);
      b->slx[q] = b->sux[q] = 0.0;
      b->xx[q] = itr ? prlog_certvarvalue(obj, q, varislinear) : 0.0;
      if (itr && b->snx) b->snx[q] = 0.0;
    }
    b->y[i] = yi;
    if (yi <= 0) {
      if (itr && b->skc[i] != LRX_SK_FIX) b->skc[i] = LRX_SK_UPR;
      b->suc[i] = -yi;
    } else {
      if (itr && b->skc[i] != LRX_SK_FIX) b->skc[i] = LRX_SK_LOW;
      b->slc[i] = yi;
    }
    // The bound multiplier cancels a yi in column j. In the example above a yi is 1, so sux[j] =
    // 1; when the row pushes from above, a yi is -1 and slx[j] takes the 1. The key of a fixed
    // variable is kept.
    if (-a * yi <= 0) {
      if (b->skx[j] != LRX_SK_FIX) b->skx[j] = LRX_SK_UPR;
      b->sux[j] = a * yi;
    } else {
      if (b->skx[j] != LRX_SK_FIX) b->skx[j] = LRX_SK_LOW;
      b->slx[j] = -a * yi;
    }
  }
}

int32_t prlog_varinfeasreport(const prslvpar *par, prslv *obj, prslvstat *stat, prslvsol *sol, int32_t j) {
  // Crossed bounds matter only beyond tolx; a smaller crossing returns without a trace and is left
  // to the caller. The return value is 0 in each case, so callers have to look at stat->prosta to
  // learn the outcome.
  if (!(obj->bkx[j] == LRX_BK_RA && obj->blx[j] > par->tolx + obj->bux[j])) return 0;
  if (par->loglevel > 0) prlog_trace(par, obj, 1, 1, j, "infeasible", LRX_BK_RA, obj->blx[j], obj->bux[j]);
  stat->prosta = LRX_PRO_STA_PRIM_INFEAS;
  if (!sol) return 0;
  prlog_resetsol(obj, sol);
  // The certificate goes into every wanted block: blx[j]·1 - bux[j]·1 > 0 with y = 0.
  const int32_t m = obj->numcon, n = obj->numvar;
  for (prslvsolblock *b : {&sol->itr, &sol->bas}) {
    if (!b->wanted) continue;
    const int32_t itr = b == &sol->itr;
    b->prosta = LRX_PRO_STA_PRIM_INFEAS;
    b->solsta = LRX_SOL_STA_PRIM_INFEAS_CER;
    for (int32_t i = 0; i < m; i++) {
      b->skc[i] = itr ? keymap(obj->bkc[i]) : LRX_SK_BAS;
      b->y[i] = b->slc[i] = b->suc[i] = b->xc[i] = 0.0;
    }
    for (int32_t q = 0; q < n; q++) {
      b->skx[q] = keymap(obj->bkx[q]);
      b->slx[q] = b->sux[q] = 0.0;
    }
    // Written after the loop so that the two multipliers survive its zeros. They cancel each other
    // in the column, so no row multiplier is needed.
    b->skx[j] = LRX_SK_LOW;
    b->slx[j] = b->sux[j] = 1.0;
  }
  return 0;
}

// ---------------------------------------------------------------- bulk reductions of initialize

int32_t prlog_freecons(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const spmat *acolt,
                       int32_t *connz, int32_t *varnz, int32_t cnt, const int32_t *cons, prslvlist *lists) {
  // Frees a batch of rows under a single record. The rows must be redundant already, since no side
  // is tested or saved, and an empty batch pushes nothing.
  if (cnt <= 0) return 0;
  int64_t S = 0;
  for (int32_t k = 0; k < cnt; k++) S += connz[cons[k]];
  int32_t *ib = nullptr;
  double *rb = nullptr;
  // One integer for the number of rows, two per row and one per entry; the doubles are the
  // coefficients alone.
  const int32_t r = prslvstk_push(obj, par, stat, 32, 2 * (int64_t)cnt + 1 + S, S, 0, 0, &ib, &rb);
  if (r) return r;
  int64_t pi = 0, pr = 0;
  ib[pi++] = cnt;
  prslvsolblock *b = sol ? &sol->itr : nullptr;
  for (int32_t k = 0; k < cnt; k++) {
    const int32_t i = cons[k];
    tracecon(par, obj, 5, i, "singleton");
    int64_t nz = 0;
    const int32_t *cols = nullptr;
    const double *vals = nullptr;
    rowentries(acolt, i, &nz, &cols, &vals);
    // Entries are recorded without a look at the bound keys, so the row must not contain fixed
    // variables; equal counts show that.
    CHECK(obj, nz == connz[i]);
    ib[pi++] = i;
    ib[pi++] = connz[i];
    for (int64_t q = 0; q < nz; q++) {
      const int32_t j = cols[q];
      ib[pi++] = j;
      rb[pr++] = vals[q];
      varnz[j]--;
      if (varnz[j] == 1 && lists) prslvlist_addvar(lists, j);
      obj->cx[j] += vals[q] * obj->cc[i];
    }
    // The type 32 record has no place for the row's cost, so cc[i] is passed back unchanged here,
    // while the other removals record it and pass 0.
    prlog_freerow(par, obj, stat, connz, i, obj->cc[i]);
    if (b && updating(par)) {
      passbasic(obj, b, i, nz, cols);
      b->skc[i] = removedkey(par);
      if (par->updateprimal) b->xc[i] = 0.0;
    }
  }
  CHECK(obj, pi == 2 * (int64_t)cnt + 1 + S && pr == S);
  prslvstk_commit(obj, par, stat, &ib, &rb);
  return 0;
}

int32_t prlog_fixedvars(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, int32_t *connz,
                        int32_t *varnz, int32_t cnt, const int32_t *vars) {
  // Takes variables with equal bounds out of their rows under one record of type 30. No activity
  // bounds are passed, so this belongs before they are set up; prlog_fixvar does the same for one
  // variable and keeps them current.
  if (cnt <= 0) return 0;
  int64_t S = 0;
  for (int32_t k = 0; k < cnt; k++) S += varnz[vars[k]];
  int32_t *ib = nullptr;
  double *rb = nullptr;
  const int32_t r = prslvstk_push(obj, par, stat, 30, 3 * (int64_t)cnt + 1 + S, 2 * (int64_t)cnt + S, 0, 0, &ib, &rb);
  if (r) return r;
  int64_t pi = 0, pr = 0;
  ib[pi++] = cnt;
  prslvsolblock *b = sol ? &sol->itr : nullptr;
  for (int32_t k = 0; k < cnt; k++) {
    const int32_t j = vars[k];
    CHECK(obj, j >= 0 && j < obj->numvar);
    ib[pi++] = j;
    ib[pi++] = obj->bkx[j];
    ib[pi++] = varnz[j];
    rb[pr++] = obj->blx[j];
    rb[pr++] = obj->bux[j];
    // The bounds may differ slightly, so the midpoint is used and both bounds are set to it; the
    // record keeps the original two.
    const double v = (obj->blx[j] + obj->bux[j]) / 2;
    int64_t cn = 0, got = 0;
    const int32_t *rows = nullptr;
    const double *cv = nullptr;
    colentries(obj, j, &cn, &rows, &cv);
    for (int64_t q = 0; q < cn; q++) {
      const int32_t rr = rows[q];
      CHECK(obj, rr < obj->numcon);
      // Freed rows were subtracted from varnz when they went, so they are left out of the record
      // too; the comparison after the loop relies on that.
      if (obj->bkc[rr] == LRX_BK_FR) continue;
      ib[pi++] = rr;
      rb[pr++] = cv[q];
      got++;
      if (connz[rr] < 1) FATAL(obj, "j: %d connz[%d]: %d", j, rr, connz[rr]);
      connz[rr]--;
      shiftrow(obj, rr, cv[q] * v);
      tracecon(par, obj, 3, rr, "modified");
    }
    CHECK(obj, got == varnz[j]);
    prlog_fixcol(par, obj, stat, varnz, j, obj->cx[j], v);
    if (b && updating(par)) {
      b->skx[j] = LRX_SK_FIX;
      if (par->updateprimal) {
        b->xx[j] = v;
        for (int64_t q = 0; q < cn; q++)
          if (obj->bkc[rows[q]] != LRX_BK_FR) b->xc[rows[q]] -= v * cv[q];
      }
      if (par->updatedual) {
        // A cone member owes part of its reduced cost to the cone dual snx; what remains goes to
        // the two bound multipliers by sign. snx may be null, which counts as 0.
        const double s = b->snx ? b->snx[j] : 0.0;
        b->slx[j] = std::fmax(obj->cx[j] - s, 0.0);
        b->sux[j] = std::fmax(s - obj->cx[j], 0.0);
      }
    }
  }
  CHECK(obj, pi == 3 * (int64_t)cnt + 1 + S && pr == 2 * (int64_t)cnt + S);
  prslvstk_commit(obj, par, stat, &ib, &rb);
  return 0;
}

namespace {

// Bounds of variable j combined with the sides of its singleton row i (coefficient a).
struct combined {
  int32_t haslo, hasup;
  double lo, up;
};

combined combine(const prslvpar *par, prslv *obj, int32_t i, int32_t j, double a) {
  // Starts from the variable's own bounds and lets a side of the row replace one only when it is
  // strictly tighter. The object is not changed, so the counting pass and the reducing pass of
  // prlog_consingletons can both call it.
  combined c{haslo(obj->bkx[j]), hasup(obj->bkx[j]), obj->blx[j], obj->bux[j]};
  const int32_t bkc = obj->bkc[i];
  if (a > par->tolaij) {
    if (hasup(bkc) && (!c.hasup || obj->buc[i] / a < c.up)) c.up = obj->buc[i] / a, c.hasup = 1;
    if (haslo(bkc) && (!c.haslo || obj->blc[i] / a > c.lo)) c.lo = obj->blc[i] / a, c.haslo = 1;
  } else if (a < -par->tolaij) {
    // A negative coefficient turns upper sides into lower bounds: -2x <= 6 becomes x >= -3.
    if (hasup(bkc) && (!c.haslo || obj->buc[i] / a > c.lo)) c.lo = obj->buc[i] / a, c.haslo = 1;
    if (haslo(bkc) && (!c.hasup || obj->blc[i] / a < c.up)) c.up = obj->blc[i] / a, c.hasup = 1;
  } else {
    CHECK(obj, 0);
  }
  return c;
}

}  // namespace

int32_t prlog_consingletons(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const int32_t *,
                            const int32_t *varislinear, int32_t *connz, int32_t *varnz, int32_t cnt,
                            const int32_t *cons, const int32_t *vars, const double *coefs, prslvlist *lists) {
  // Turns a list of one-entry rows into bounds on their variables under one record. A first pass
  // finds infeasible rows and sizes the record, the second applies it. Both passes must see the
  // same bounds for a pair, so a variable that occurs twice in the list would upset the sizes,
  // which the check at the end compares.
  if (cnt <= 0) return 0;
  int64_t F = 0, E = 0;
  for (int32_t k = 0; k < cnt && stat->prosta == 0; k++) {
    const int32_t i = cons[k], j = vars[k];
    const combined c = combine(par, obj, i, j, coefs[k]);
    if (!c.haslo || !c.hasup) continue;
    // The report sets stat->prosta, which ends this loop and lets the function return before
    // anything was pushed.
    if (c.lo - c.up > par->tolx) prlog_singletoninfeas(__FILE__, __LINE__, obj, par, sol, stat, coefs[k], varislinear, i, j);
    else if (std::fabs(c.lo - c.up) <= par->tolx) {
      // A variable whose bounds meet gets its remaining entries recorded too. The singleton row
      // itself is free by then, hence varnz[j] - 1.
      CHECK(obj, varnz[j] > 0);
      F++;
      E += varnz[j] - 1;
    }
  }
  if (stat->prosta) return 0;
  // Per row four integers and seven doubles; per fixed variable one more integer for its entry
  // count; per entry one of both. Three rows with one fixed variable of two further entries need
  // 12 + 1 + 1 + 2 = 16 integers and 21 + 2 = 23 doubles.
  const int64_t nint = 4 * (int64_t)cnt + 1 + F + E, nreal = 7 * (int64_t)cnt + E;
  int32_t *ib = nullptr;
  double *rb = nullptr;
  const int32_t r = prslvstk_push(obj, par, stat, 31, nint, nreal, 0, 0, &ib, &rb);
  if (r) return r;
  prlog_printf(par, obj, 0, "Number of constraint singletons     : %d\n", cnt);
  prlog_printf(par, obj, 0, "Number variables fixed by singletons: %d\n", (int)F);
  stat->numconsing += cnt;
  int64_t pi = 0, pr = 0;
  ib[pi++] = cnt;
  prslvsolblock *b = sol ? &sol->itr : nullptr;
  for (int32_t k = 0; k < cnt; k++) {
    const int32_t i = cons[k], j = vars[k];
    const double a = coefs[k];
    tracecon(par, obj, 3, i, "singleton");
    ib[pi++] = i;
    ib[pi++] = obj->bkc[i];
    ib[pi++] = j;
    ib[pi++] = obj->bkx[j];
    rb[pr++] = obj->cc[i];
    rb[pr++] = a;
    rb[pr++] = obj->blc[i];
    rb[pr++] = obj->buc[i];
    rb[pr++] = obj->cx[j];
    rb[pr++] = obj->blx[j];
    rb[pr++] = obj->bux[j];
    const combined c = combine(par, obj, i, j, a);
    int32_t key = LRX_BK_FR;
    double lo = -PRSLV_INF, up = PRSLV_INF;
    if (c.haslo && c.hasup && std::fabs(c.lo - c.up) <= par->tolx) key = LRX_BK_FX, lo = up = c.lo;
    else if (c.haslo && c.hasup) key = LRX_BK_RA, lo = c.lo, up = c.up;
    else if (c.haslo) key = LRX_BK_LO, lo = c.lo;
    else if (c.hasup) key = LRX_BK_UP, up = c.up;
    // Read before the row is freed, because its key decides below what becomes of a basic
    // variable.
    const int32_t oldkc = b && updating(par) ? b->skc[i] : 0;
    // The row's cost moves onto its one column while cc[i] is still there; the next call clears
    // it.
    obj->cx[j] += obj->cc[i] * a;
    prlog_freerow(par, obj, stat, connz, i, 0.0);
    const int32_t setkey = key == LRX_BK_FX ? LRX_BK_RA : key;  // fixed below through prlog_fixcol
    prlog_setvar(par, obj, stat, j, setkey, obj->cx[j], lo, up);
    varnz[j]--;
    if (varnz[j] == 1 && lists) prslvlist_addvar(lists, j);
    if (b && updating(par)) {
      b->skc[i] = removedkey(par);
      // The variable was basic and the row rested at a side. Without the row, that side is a bound
      // of the variable, so the variable now rests there. With a negative coefficient lower and
      // upper change places.
      if (b->skx[j] == LRX_SK_BAS && oldkc != LRX_SK_BAS) {
        if (oldkc == LRX_SK_SUPBAS) b->skx[j] = LRX_SK_SUPBAS;
        else if (a >= 0) b->skx[j] = oldkc;
        else if (oldkc == LRX_SK_LOW) b->skx[j] = LRX_SK_UPR;
        else if (oldkc == LRX_SK_UPR) b->skx[j] = LRX_SK_LOW;
      }
      if (par->updateprimal) b->xc[i] = 0.0;
      if (par->updatedual) {
        // Row i no longer carries a y in column j, so the variable's net multiplier takes it over:
        // with a = 2, y = 3 and no multipliers before, it is 6 and goes to slx if a lower bound
        // exists.
        const double l = a * b->y[i] - b->sux[j] + b->slx[j];
        b->slx[j] = haslo(obj->bkx[j]) ? std::fmax(l, 0.0) : 0.0;
        b->sux[j] = hasup(obj->bkx[j]) ? std::fmax(-l, 0.0) : 0.0;
        b->y[i] = b->slc[i] = b->suc[i] = 0.0;
      }
    }
    if (key == LRX_BK_FX) {
      // Written after varnz was lowered, so it equals the number of entries that follow. It exists
      // for fixed variables alone.
      ib[pi++] = varnz[j];
      const double x = lo;
      int64_t cn = 0;
      const int32_t *rows = nullptr;
      const double *cv = nullptr;
      colentries(obj, j, &cn, &rows, &cv);
      for (int64_t q = 0; q < cn; q++) {
        const int32_t rr = rows[q];
        // Row i was freed a moment ago and is skipped here like other freed rows, which makes the
        // number written match varnz[j].
        if (obj->bkc[rr] == LRX_BK_FR) continue;
        ib[pi++] = rr;
        rb[pr++] = cv[q];
        connz[rr]--;
        if (x != 0.0) shiftrow(obj, rr, cv[q] * x);
      }
      prlog_fixcol(par, obj, stat, varnz, j, obj->cx[j], x);
      if (b && updating(par)) {
        b->skx[j] = LRX_SK_FIX;
        if (par->updateprimal) {
          b->xx[j] = x;
          for (int64_t q = 0; q < cn; q++)
            if (obj->bkc[rows[q]] != LRX_BK_FR) b->xc[rows[q]] -= x * cv[q];
        }
        if (par->updatedual) {
          const double s = b->snx ? b->snx[j] : 0.0;
          b->slx[j] = std::fmax(obj->cx[j] - s, 0.0);
          b->sux[j] = std::fmax(s - obj->cx[j], 0.0);
        }
      }
    }
  }
  CHECK(obj, pi == nint && pr == nreal);
  prslvstk_commit(obj, par, stat, &ib, &rb);
  return 0;
}

// ---------------------------------------------------------------- variable removal and side fixing

int32_t prlog_removevar(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, int32_t kind, int32_t j,
                        int64_t count, const int32_t *rows, const double *vals, int32_t atlower, int32_t allrows,
                        const int32_t *, const int32_t *, int32_t *connz, int32_t *varnz, int32_t *ncilax,
                        int32_t *nciuax, double *lax, double *uax, prslvlist *lists) {
  // Removes a variable by fixing it: a free one at 0, otherwise at the lower or upper bound chosen
  // by atlower. k is the number of entries to record, the live ones unless allrows asks for
  // entries in freed rows as well.
  int64_t k = count;
  if (!allrows && count >= 1)
    for (int64_t q = 0; q < count; q++)
      if (obj->bkc[rows[q]] == LRX_BK_FR) k--;
  const int32_t bk = obj->bkx[j];
  int32_t rtype = 0;
  double x = 0.0, first = 0.0;
  if (bk == LRX_BK_FR) rtype = 17;
  else if (atlower) {
    if (!haslo(bk)) FATAL(obj, "Variable %d has no lower bound", j);
    // Only the opposite bound has to be saved. The bound at which the variable is fixed stays in
    // blx and bux as the fixed value.
    rtype = 11, x = obj->blx[j], first = obj->bux[j];
  } else {
    if (!hasup(bk)) FATAL(obj, "Variable %d has no upper bound", j);
    rtype = 12, x = obj->bux[j], first = obj->blx[j];
  }
  int32_t *ib = nullptr;
  double *rb = nullptr;
  const int32_t r = prslvstk_push(obj, par, stat, rtype, k + 3, k + 1, 0, 0, &ib, &rb);
  if (r) return r;
  ib[0] = j;
  ib[1] = bk;
  ib[2] = (int32_t)k;
  rb[0] = first;
  tracevar(par, obj, 3, j, kind == 12 ? "dominated" : kind == 0 ? "current" : "empty");
  int64_t got = 0;
  for (int64_t q = 0; q < count; q++) {
    const int32_t i = rows[q];
    const double a = vals[q];
    const int32_t isfree = obj->bkc[i] == LRX_BK_FR;
    if (isfree && !allrows) continue;
    ib[3 + got] = i;
    rb[1 + got] = a;
    got++;
    if (!isfree) {
      connz[i]--;
      delactivity(ncilax, nciuax, lax, uax, i, a, bk, obj->blx[j], obj->bux[j]);
      obj->cfix += obj->cc[i] * a * x;
      // The key stays the same, so the counters come out even; the call is used for its traces and
      // because it writes the two sides together. Absent sides keep their value.
      prlog_setcon(par, obj, stat, i, obj->bkc[i], obj->cc[i],
                   haslo(obj->bkc[i]) ? obj->blc[i] - a * x : obj->blc[i],
                   hasup(obj->bkc[i]) ? obj->buc[i] - a * x : obj->buc[i]);
      if (lists) prslvlist_addcon(lists, i);
    } else if (connz[i] != 0) {
      // Reached with allrows alone: a freed row that still counts entries has no sides to shift,
      // so its cost is charged to the column.
      obj->cx[j] += a * obj->cc[i];
    }
  }
  if (got != k) FATAL(obj, "Entries of variable %d: %d recorded, %d expected", j, (int)got, (int)k);
  // After the loop, since delactivity needs the bounds that are replaced by x here.
  prlog_fixcol(par, obj, stat, varnz, j, obj->cx[j], x);
  prslvstk_commit(obj, par, stat, &ib, &rb);
  prslvsolblock *b = sol ? &sol->itr : nullptr;
  if (b && updating(par)) {
    b->skx[j] = LRX_SK_FIX;
    if (par->updateprimal) {
      // Both bounds now equal the value of the fixing, so blx[j] serves whichever bound was
      // chosen.
      b->xx[j] = obj->blx[j];
      for (int64_t q = 0; q < count; q++)
        if (obj->bkc[rows[q]] != LRX_BK_FR) b->xc[rows[q]] -= b->xx[j] * vals[q];
    }
    if (par->updatedual) {
      b->slx[j] = std::fmax(obj->cx[j], 0.0);
      b->sux[j] = std::fmax(-obj->cx[j], 0.0);
      if (b->snx) b->snx[j] = 0.0;
    }
  }
  return 0;
}

int32_t prlog_fixconatbound(const char *file, int32_t line, const prslvpar *par, prslv *obj, prslvsol *sol,
                            prslvstat *stat, int32_t i, int32_t atlower, prslvlist *lists) {
  // Turns a ranged or one-sided row into an equality at one of its sides. The error location is
  // the caller's when file is given, otherwise this function's own.
  const int32_t K = obj->bkc[i];
  if (K == LRX_BK_FX || (atlower && !haslo(K)))
    sysenv_fatalerror(obj->sys, file ? file : __FILE__, file ? line : __LINE__, "i: %d", i);
  CHECK(obj, atlower || hasup(K));
  int32_t *ib = nullptr;
  double *rb = nullptr;
  const int32_t r = prslvstk_push(obj, par, stat, atlower ? 9 : 10, 2, 1, 0, 0, &ib, &rb);
  if (r) return r;
  // Taken before prlog_setcon overwrites both sides. The record gets the other side, since v
  // itself stays readable from the equality.
  const double v = atlower ? obj->blc[i] : obj->buc[i];
  ib[0] = i;
  ib[1] = K;
  rb[0] = atlower ? obj->buc[i] : obj->blc[i];
  prlog_setcon(par, obj, stat, i, LRX_BK_FX, obj->cc[i], v, v);
  if (lists) prslvlist_addcon(lists, i);
  prslvstk_commit(obj, par, stat, &ib, &rb);
  prslvsolblock *b = sol ? &sol->itr : nullptr;
  if (b && updating(par)) {
    b->skc[i] = LRX_SK_FIX;
    if (par->updateprimal) b->xc[i] = obj->blc[i];
    if (par->updatedual) {
      // cc + y is what slc - suc has to equal. As an equality the row may carry either sign, so
      // the value is split anew: -2 gives slc = 0 and suc = 2.
      const double s = obj->cc[i] + b->y[i];
      b->slc[i] = std::fmax(s, 0.0);
      b->suc[i] = std::fmax(-s, 0.0);
    }
  }
  return 0;
}

int32_t prlog_varinfeasible(const prslvpar *par, prslv *obj, prslvstat *stat, int32_t j, int32_t key, double lower,
                            double upper) {
  // Notes the conflict for the caller but writes no certificate; the traced key and bounds are the
  // ones that were found, not those in the object.
  stat->prosta = LRX_PRO_STA_PRIM_INFEAS;
  if (par->loglevel >= 1) {
    prlog_trace(par, obj, 1, 1, j, "current", obj->bkx[j], obj->blx[j], obj->bux[j]);
    prlog_trace(par, obj, 1, 1, j, "infeasible", key, lower, upper);
  }
  return 0;
}

int32_t prlog_varatbound(const prslvpar *par, prslv *obj, const prslvsol *sol, int32_t j, int32_t atlower) {
  // The variable's version of prlog_conatbound: without a primal solution to keep the answer is
  // yes, otherwise xx[j] must lie at the bound up to tolx.
  if (!par->keepprimal) return 1;
  if (atlower) {
    CHECK(obj, haslo(obj->bkx[j]));
    return sol->itr.xx[j] <= obj->blx[j] + par->tolx;
  }
  CHECK(obj, hasup(obj->bkx[j]));
  return sol->itr.xx[j] >= obj->bux[j] - par->tolx;
}

// ---------------------------------------------------------------- singletons and fixing

void prlog_mergevarbounds(const prslvpar *par, const prslv *obj, int32_t j, int32_t *key, double *lower,
                          double *upper) {
  // Intersects the interval passed in with the variable's own bounds. An interval from 2 upward
  // merged with 0 <= x <= 5 becomes 2 <= x <= 5 with key RA. A crossing wider than tolx is not
  // resolved here: lower then stays above upper.
  const int32_t bk = obj->bkx[j];
  if (haslo(bk) && (!haslo(*key) || obj->blx[j] > *lower)) {
    *lower = obj->blx[j];
    *key = hasup(*key) ? LRX_BK_RA : LRX_BK_LO;
  }
  if (hasup(bk) && (!hasup(*key) || obj->bux[j] < *upper)) {
    *upper = obj->bux[j];
    *key = haslo(*key) ? LRX_BK_RA : LRX_BK_UP;
  }
  // Nearly equal ends become one value in the middle, so that a later fixing has a single number
  // to use.
  if ((*key == LRX_BK_FX || *key == LRX_BK_RA) && std::fabs(*upper - *lower) <= par->tolx) {
    *key = LRX_BK_FX;
    *lower = *upper = (*lower + *upper) / 2;
  }
}

void prlog_varboundrows(double lower, double upper, const prslvpar *par, prslv *obj, int32_t *ncilax,
                        int32_t *nciuax, double *lax, double *uax, int32_t j, int64_t n, const int32_t *rows,
                        const double *vals, int32_t key, prslvlist *lists) {
  // Swaps the variable's contribution to the activity bounds of its live rows. It does not store
  // the new bounds, so it has to run before prlog_setvar, while the object still holds the old
  // ones.
  const int32_t old = obj->bkx[j];
  const double ol = obj->blx[j], ou = obj->bux[j];
  for (int64_t q = 0; q < n; q++) {
    const int32_t r = rows[q];
    if (obj->bkc[r] == LRX_BK_FR) continue;
    if (lists) prslvlist_addcon(lists, r);
    const double a = vals[q];
    // Without activity arrays the pass still queues the rows, since their implied bounds may have
    // changed.
    if (!ncilax || a == 0.0) continue;
    if (a > 0) {
      // An old finite bound leaves the sum and counts as infinite for a moment, then a new finite
      // one enters and undoes the count. With a = 2 and a lower bound going from 1 to 3, lax
      // changes by -2 + 6 = 4 and ncilax by +1 - 1.
      if (haslo(old)) lax[r] -= a * ol, ncilax[r]++;
      if (hasup(old)) uax[r] -= a * ou, nciuax[r]++;
      if (haslo(key)) lax[r] += a * lower, ncilax[r]--;
      if (hasup(key)) uax[r] += a * upper, nciuax[r]--;
    } else {
      // For a negative coefficient the smallest activity comes from the upper bound and the
      // largest from the lower one, so the pairs are crossed.
      if (hasup(old)) lax[r] -= a * ou, ncilax[r]++;
      if (haslo(old)) uax[r] -= a * ol, nciuax[r]++;
      if (hasup(key)) lax[r] += a * upper, ncilax[r]--;
      if (haslo(key)) uax[r] += a * lower, nciuax[r]--;
    }
    (void)par;
  }
}

int32_t prlog_fixvar(double value, const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, int32_t j,
                     int64_t n, const int32_t *rows, const double *vals, int32_t allrows, const int32_t *,
                     const int32_t *, int32_t *connz, int32_t *varnz, int32_t *ncilax, int32_t *nciuax, double *lax,
                     double *uax, prslvlist *lists) {
  // Fixes one variable at value and takes it out of its live rows under a type 6 record. k counts
  // the rows that are not free and must agree with what the second loop records.
  CHECK(obj, allrows == 0);
  int64_t k = n;
  for (int64_t q = 0; q < n; q++) {
    if (rows[q] < 0 || rows[q] >= obj->numcon) FATAL(obj, "Constraint index %d out of range", rows[q]);
    if (obj->bkc[rows[q]] == LRX_BK_FR) k--;
  }
  int32_t *ib = nullptr;
  double *rb = nullptr;
  const int32_t r = prslvstk_push(obj, par, stat, 6, k + 3, k + 2, 0, 0, &ib, &rb);
  if (r) return r;
  stat->numfixvar++;
  ib[0] = j;
  ib[1] = obj->bkx[j];
  ib[2] = (int32_t)k;
  rb[0] = obj->blx[j];
  rb[1] = obj->bux[j];
  if (!(obj->bkx[j] == LRX_BK_FX && obj->blx[j] == value)) tracevar(par, obj, 5, j, "current");
  int64_t got = 0;
  for (int64_t q = 0; q < n; q++) {
    const int32_t rr = rows[q];
    if (obj->bkc[rr] == LRX_BK_FR) continue;
    ib[3 + got] = rr;
    rb[2 + got] = vals[q];
    got++;
    connz[rr]--;
    // Uses the old key and bounds, so it has to precede prlog_fixcol; shiftrow then moves a times
    // value into the sides and cfix.
    delactivity(ncilax, nciuax, lax, uax, rr, vals[q], obj->bkx[j], obj->blx[j], obj->bux[j]);
    shiftrow(obj, rr, vals[q] * value);
    tracecon(par, obj, 3, rr, "modified");
    if (lists) prslvlist_addcon(lists, rr);
  }
  if (got != k) FATAL(obj, "Entries of variable %d: %d recorded, %d expected", j, (int)got, (int)k);
  prlog_fixcol(par, obj, stat, varnz, j, obj->cx[j], value);
  prslvsolblock *b = sol ? &sol->itr : nullptr;
  if (b && updating(par)) {
    b->skx[j] = LRX_SK_FIX;
    if (par->updateprimal) {
      b->xx[j] = (obj->blx[j] + obj->bux[j]) / 2;
      for (int64_t q = 0; q < n; q++)
        if (obj->bkc[rows[q]] != LRX_BK_FR) b->xc[rows[q]] -= b->xx[j] * vals[q];
    }
    if (par->updatedual) {
      // Cone duals take their share first; the rest is split by sign between the two bound
      // multipliers of the fixed variable.
      const double d = obj->cx[j] - (b->snx ? b->snx[j] : 0.0);
      b->slx[j] = std::fmax(d, 0.0);
      b->sux[j] = std::fmax(-d, 0.0);
    }
  }
  prslvstk_commit(obj, par, stat, &ib, &rb);
  return 0;
}

int32_t prlog_consingleton(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat,
                           const int32_t *conislinear, const int32_t *varislinear, int32_t *connz, int32_t *varnz,
                           int32_t i, int32_t j, int64_t n, const int32_t *rows, const double *vals, int32_t *ncilax,
                           int32_t *nciuax, double *lax, double *uax, prslvlist *lists) {
  stat->numconsing++;
  // rows and vals describe the whole column of j, so the coefficient of row i has to be looked up.
  // A missing row would leave no coefficient to work with.
  const int32_t pos = ivector_findi32((int32_t)n, i, rows);
  CHECK(obj, pos >= 0 && pos < n);
  const double a = vals[pos];
  if (a == 0.0) FATAL(obj, "Zero coefficient in singleton %d", i);
  const double tol = par->tolx;
  const int32_t bkc = obj->bkc[i], bkx = obj->bkx[j];
  int32_t key = 0;
  double bl = 0, bu = 0;
  // For an equality both bounds are side / a. Otherwise prlog_impliedbound is used; as the row has
  // no other live entry, its result is the sides divided by a.
  if (bkc == LRX_BK_FX) key = LRX_BK_FX, bl = obj->blc[i] / a, bu = obj->buc[i] / a;
  else prlog_impliedbound(par, obj, ncilax, nciuax, lax, uax, a, i, j, &key, &bl, &bu);
  if (hasup(key) && haslo(bkx) && obj->blx[j] - tol > bu) {
    if (a >= 0) CHECK(obj, hasup(bkc));
    else CHECK(obj, haslo(bkc));
    // The gap is measured again in the row's own scale. With tolx 1e-6, a = 0.001, x >= 1 and an
    // upper side of 0.0009999, the bound 0.9999 misses by 1e-4 but the row by only 1e-7. That
    // counts as feasible, and the bound is moved to 1.
    const double viol = a >= 0 ? a * obj->blx[j] - obj->buc[i] : obj->blc[i] - a * obj->blx[j];
    if (viol > tol) {
      prlog_singletoninfeas(__FILE__, __LINE__, obj, par, sol, stat, a, varislinear, i, j);
      return 0;
    }
    bu = obj->blx[j];
  } else if (haslo(key) && hasup(bkx) && obj->bux[j] + tol < bl) {
    if (a >= 0) CHECK(obj, haslo(bkc));
    else CHECK(obj, hasup(bkc));
    const double viol = a >= 0 ? obj->blc[i] - a * obj->bux[j] : a * obj->bux[j] - obj->buc[i];
    if (viol > tol) {
      prlog_singletoninfeas(__FILE__, __LINE__, obj, par, sol, stat, a, varislinear, i, j);
      return 0;
    }
    bl = obj->bux[j];
  }
  if (par->loglevel >= 6) {
    prlog_trace(par, obj, 1, 0, i, "singleton", bkc, obj->blc[i], obj->buc[i]);
    prlog_trace(par, obj, 1, 1, j, "current", bkx, obj->blx[j], obj->bux[j]);
  }
  // Sides that do not tighten x_j by more than tolx are taken off the key. What remains says what
  // the row still contributes; FR means that it contributes nothing and can be dropped as
  // redundant.
  if (key != LRX_BK_FX) {
    if ((key == LRX_BK_LO || key == LRX_BK_RA) && haslo(bkx) && bl <= obj->blx[j] + tol)
      key = key == LRX_BK_RA ? LRX_BK_UP : LRX_BK_FR;
    if ((key == LRX_BK_UP || key == LRX_BK_RA) && hasup(bkx) && obj->bux[j] - tol <= bu)
      key = key == LRX_BK_RA ? LRX_BK_LO : LRX_BK_FR;
  }
  prslvsolblock *b = sol ? &sol->itr : nullptr;
  if (key == LRX_BK_FR) {
    // The basic place moves from the variable to the row before the removal, so passbasic sees a
    // basic row and leaves the variable alone.
    if (b && updating(par) && b->skx[j] == LRX_SK_BAS && b->skc[i] != LRX_SK_BAS) {
      b->skc[i] = LRX_SK_BAS;
      b->skx[j] = LRX_SK_SUPBAS;
    }
    int32_t refused = 0;
    const int32_t one = j;
    return prlog_removecon(par, obj, sol, stat, conislinear, varislinear, connz, varnz, i, 1, &one, &a, 1, 1,
                           &refused, lists);
  }
  if (bkx == LRX_BK_FX) FATAL(obj, "Integer variable");
  int32_t *ib = nullptr;
  double *rb = nullptr;
  // Besides the five integers and six doubles of this record, n + 3 and n + 2 more are asked for.
  // That is the largest size of the type 6 record which prlog_fixvar pushes if the bounds meet.
  int32_t r = prslvstk_push(obj, par, stat, 4, 5, 6, n + 3, n + 2, &ib, &rb);
  if (r) return r;
  if (key == LRX_BK_RA && bu - bl <= tol) FATAL(obj, "lj: %24.16e uj: %24.16e diff: %24.16e", bl, bu, bu - bl);
  if (par->loglevel >= 4) {
    prlog_trace(par, obj, 0, 0, i, "singleton", bkc, obj->blc[i], obj->buc[i]);
    prlog_trace(par, obj, 0, 1, j, "current", bkx, obj->blx[j], obj->bux[j]);
  }
  ib[0] = i;
  ib[1] = j;
  ib[2] = key;
  ib[3] = bkc;
  ib[4] = bkx;
  rb[0] = obj->blc[i];
  rb[1] = obj->buc[i];
  rb[2] = obj->blx[j];
  rb[3] = obj->bux[j];
  rb[4] = a;
  rb[5] = obj->cc[i];
  // Merged only after the record was filled, because key, bl and bu are overwritten; the record
  // keeps the key that came from the row itself.
  prlog_mergevarbounds(par, obj, j, &key, &bl, &bu);
  if ((key == LRX_BK_FX || key == LRX_BK_RA) && bl >= bu) bl = bu = (bl + bu) / 2;
  // The row's multipliers and key are copied now, since they are needed again after the row's part
  // of the solution has been cleared or overwritten.
  const int32_t keep = b && updating(par);
  const double slci = keep ? b->slc[i] : 0.0, suci = keep ? b->suc[i] : 0.0;
  const int32_t skci = keep ? b->skc[i] : 0;
  obj->cx[j] += obj->cc[i] * a;
  prlog_freerow(par, obj, stat, connz, i, 0.0);
  // The row is free at this point, so prlog_varboundrows passes over it and updates only the rows
  // in which x_j remains.
  varnz[j]--;
  if (varnz[j] == 1 && lists) prslvlist_addvar(lists, j);
  prlog_varboundrows(bl, bu, par, obj, ncilax, nciuax, lax, uax, j, n, rows, vals, key, lists);
  if (key == LRX_BK_FX) {
    // Kept as a ranged variable with equal bounds until prlog_fixvar takes it out of its rows.
    prlog_setvar(par, obj, stat, j, LRX_BK_RA, obj->cx[j], bl, bl);
  } else {
    if (varnz[j] == 1 && lists) prslvlist_addvar(lists, j);
    prlog_setvar(par, obj, stat, j, key, obj->cx[j], bl, bu);
  }
  prslvstk_commit(obj, par, stat, &ib, &rb);
  if (b && updating(par)) {
    b->skc[i] = removedkey(par);
    if (key == LRX_BK_FX) b->skx[j] = LRX_SK_FIX;
    else if (b->skx[j] == LRX_SK_BAS && skci != LRX_SK_BAS) {
      if (skci == LRX_SK_SUPBAS) b->skx[j] = LRX_SK_SUPBAS;
      else if (a < 0) {
        if (skci == LRX_SK_LOW) b->skx[j] = LRX_SK_UPR;
        else if (skci == LRX_SK_UPR) b->skx[j] = LRX_SK_LOW;
      } else {
        b->skx[j] = skci;
      }
    }
    if (par->updatedual) {
      // The row's side multipliers become bound multipliers scaled by |a|. With a = -2 and suc = 3
      // the upper side acts as a lower bound of x_j, and slx[j] grows by 6.
      if (a < 0) {
        if (hasup(bkc)) b->slx[j] -= a * suci;
        if (haslo(bkc)) b->sux[j] -= a * slci;
      } else {
        if (hasup(bkc)) b->sux[j] += a * suci;
        if (haslo(bkc)) b->slx[j] += a * slci;
      }
      b->y[i] = -obj->cc[i];
      b->slc[i] = b->suc[i] = 0.0;
    }
  }
  // The bound record is committed first and the fixing gets its own on top, so that undoing from
  // the newest record meets the fixing before the bounds.
  if (key == LRX_BK_FX) {
    r = prlog_fixvar(bl, par, obj, sol, stat, j, n, rows, vals, 0, conislinear, varislinear, connz, varnz, ncilax,
                     nciuax, lax, uax, lists);
    if (r) {
      // When the fixing got no record, the variable stays ranged with equal bounds, which is a
      // consistent state to return the error in.
      obj->bkx[j] = LRX_BK_RA;
      obj->blx[j] = obj->bux[j] = bl;
    } else {
      tracevar(par, obj, 3, j, "fixing");
    }
  } else {
    tracevar(par, obj, 3, j, "modified");
  }
  if (b && par->updateprimal) b->xc[i] = 0.0;
  return r;
}

// ---------------------------------------------------------------- parallel constraints

double prlog_certvarvalue(const prslv *, int32_t j, const int32_t *varislinear) {
  // Value of a variable in a primal certificate: 0 for a linear one, 1 for one that varislinear
  // marks as a cone member.
  return varislinear[j] ? 0.0 : 1.0;
}

void prlog_dupmessage(const prslvpar *par, prslv *obj, int32_t level, int32_t iscon, int32_t index1, int32_t index2,
                      double multiplier, int32_t count) {
  prlog_printf(par, obj, level,
               iscon ? "Constraint %d and constraint %d are duplicate. Multiplier: %e Nonzeros: %d.\n"
                     : "Variable %d and variable %d are duplicate. Multiplier: %e Nonzeros: %d.\n",
               index1 + par->idxbase, index2 + par->idxbase, multiplier, count);
}

int32_t prlog_fixcon(double value, const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, int32_t i) {
  // Unlike prlog_fixconatbound, value need not be one of the sides, for example when it is the
  // midpoint of two that nearly meet. The record therefore saves both sides.
  int32_t *ib = nullptr;
  double *rb = nullptr;
  const int32_t r = prslvstk_push(obj, par, stat, 28, 2, 2, 0, 0, &ib, &rb);
  if (r) return r;
  ib[0] = i;
  ib[1] = obj->bkc[i];
  rb[0] = obj->blc[i];
  rb[1] = obj->buc[i];
  prlog_setcon(par, obj, stat, i, LRX_BK_FX, obj->cc[i], value, value);
  prslvstk_commit(obj, par, stat, &ib, &rb);
  prslvsolblock *b = sol ? &sol->itr : nullptr;
  if (b && updating(par)) {
    // A basic row stays basic as an equality; otherwise it now rests at its fixed side.
    if (b->skc[i] != LRX_SK_BAS) b->skc[i] = LRX_SK_FIX;
    if (par->updateprimal) b->xc[i] = obj->blc[i];
    if (par->updatedual) {
      b->slc[i] = std::fmax(obj->cc[i] + b->y[i], 0.0);
      b->suc[i] = std::fmax(-(obj->cc[i] + b->y[i]), 0.0);
    }
  }
  return 0;
}

namespace {

// One side carrier of a parallel constraint: the constraint itself or a column singleton in it.
struct dupitem {
  // The row's common part is written as h - alpha t, where t is the carrier between lo and up. For
  // the constraint itself alpha is -1 and h is 0, so t is the activity. For a singleton s in 2x +
  // y + 3s = 6 the common part is 6 - 3s, with h = 6 and alpha = 3.
  int32_t isvar, index, con, key;
  double alpha, h, lo, up, cost;
};

dupitem readitem(prslv *obj, const int32_t *varislinear, const int32_t *varnz, int32_t k, int32_t con,
                 int32_t needsingle) {
  const int32_t m = obj->numcon;
  // Carriers are numbered like items: below numcon a constraint, from numcon on a variable. With 4
  // constraints, 6 means variable 2.
  CHECK(obj, k >= 0 && k < m + obj->numvar);
  dupitem it{};
  it.con = con;
  if (k < m) {
    CHECK(obj, k == con);
    it = {0, k, con, obj->bkc[k], -1.0, 0.0, obj->blc[k], obj->buc[k], obj->cc[k]};
    return it;
  }
  const int32_t j = k - m;
  CHECK(obj, varislinear[j] && (!needsingle || varnz[j] == 1));
  int32_t row = -1;
  double a = 0.0;
  // The singleton is trusted only if its first live entry lies in the row at hand and that row is
  // an equality; otherwise h - alpha t would not describe the common part.
  prslv_firstactiveentry(obj, j, &row, &a);
  CHECK(obj, row == con && obj->bkc[con] == LRX_BK_FX);
  it = {1, j, con, obj->bkx[j], a, obj->blc[con], obj->blx[j], obj->bux[j], obj->cx[j]};
  return it;
}

}  // namespace

int32_t prlog_dupcon(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const spmat *acolt,
                     const int32_t *conislinear, double c1, double c2, const int32_t *varislinear, int32_t *connz,
                     int32_t *varnz, int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, int32_t i1,
                     int32_t i2, int32_t k1, int32_t k2, prslvlist *lists) {
  CHECK(obj, i1 != i2);
  const dupitem it1 = readitem(obj, varislinear, varnz, k1, i1, 1);
  const dupitem it2 = readitem(obj, varislinear, varnz, k2, i2, 0);
  CHECK(obj, it1.key != LRX_BK_FX && it2.key != LRX_BK_FX);
  // The entries of row i2 are rho times those of i1. The limit that item 2 puts on the common part
  // is rewritten as a limit on item 1, which ends up ranged, and row i2 leaves.
  const double rho = c2 / c1;
  double nlo = it1.lo, nup = it1.up;
  double t2 = 0.0;
  // The bound of item 2 that limits the common part divided by c2 from above: its lower bound when
  // alpha / c2 is positive, otherwise its upper bound.
  if (it2.alpha / c2 > 0) {
    CHECK(obj, haslo(it2.key));
    t2 = it2.lo;
  } else {
    CHECK(obj, hasup(it2.key));
    t2 = it2.up;
  }
  // Solves for the value of item 1 that matches item 2 at t2. Take x + y >= 1 and 2x + 2y <= 10
  // with c1 = 1, c2 = 2 and both alphas -1: tstar = (0 - (0 + 10)/2) / -1 = 5, which becomes the
  // new upper side, so 1 <= x + y <= 5.
  const double tstar = (it1.h - (it2.h - it2.alpha * t2) * c1 / c2) / it1.alpha;
  if (it1.alpha / c1 > 0) {
    CHECK(obj, hasup(it1.key));
    nlo = tstar;
  } else {
    CHECK(obj, haslo(it1.key));
    nup = tstar;
  }
  int32_t *ib = nullptr;
  double *rb = nullptr;
  int32_t r = prslvstk_push(obj, par, stat, 18, 6, 13, 0, 0, &ib, &rb);
  if (r) return r;
  prlog_dupmessage(par, obj, 3, 1, i1, i2, rho, connz[i1]);
  tracecon(par, obj, 3, i1, "current");
  tracecon(par, obj, 3, i2, "current");
  // Everything about both carriers and the sides of row i2 is saved, because the second row, and
  // possibly its singleton, disappear from the problem.
  const int32_t ints[6] = {i1, i2, k1, k2, it1.key, it2.key};
  const double reals[13] = {it1.cost, it1.lo, it1.up, it1.alpha, c1, it2.cost, it2.lo,
                            it2.up,   it2.alpha, c2,  obj->cc[i2], obj->blc[i2], obj->buc[i2]};
  for (int q = 0; q < 6; q++) ib[q] = ints[q];
  for (int q = 0; q < 13; q++) rb[q] = reals[q];
  int64_t nz = 0;
  const int32_t *cols = nullptr;
  const double *vals = nullptr;
  rowentries(acolt, i2, &nz, &cols, &vals);
  for (int64_t q = 0; q < nz; q++) {
    const int32_t j = cols[q];
    if (obj->bkx[j] == LRX_BK_FX) continue;
    varnz[j]--;
    if (varnz[j] == 1 && lists) prslvlist_addvar(lists, j);
  }
  // Item 2 is a linear function of item 1, so its cost splits into a slope added to item 1 and a
  // constant for cfix. For two plain rows with rho = 2 and a second cost of 3 the first row's cost
  // rises by 6.
  const double cost1 = it1.cost + it1.alpha * it2.cost * rho / it2.alpha;
  obj->cfix += it2.h * obj->cc[i2] + it2.cost * (it2.h - rho * it1.h) / it2.alpha;
  if (!it1.isvar) {
    prlog_setcon(par, obj, stat, i1, LRX_BK_RA, cost1, nlo, nup);
  } else {
    int64_t cn = 0;
    const int32_t *rows = nullptr;
    const double *cv = nullptr;
    colentries(obj, it1.index, &cn, &rows, &cv);
    // The activity bounds are adjusted before prlog_setvar stores the new bounds, as the old ones
    // are read from the object.
    prlog_varboundrows(nlo, nup, par, obj, ncilax, nciuax, lax, uax, it1.index, cn, rows, cv, LRX_BK_RA, lists);
    prlog_setvar(par, obj, stat, it1.index, LRX_BK_RA, cost1, nlo, nup);
  }
  // The singleton of the vanished row is parked at 0 with cost 0: its value is determined by item
  // 1, and its cost has been moved above.
  if (it2.isvar) prlog_fixcol(par, obj, stat, varnz, it2.index, 0.0, 0.0);
  if (lists) prslvlist_addcon(lists, i1);
  prlog_freerow(par, obj, stat, connz, i2, 0.0);
  prslvstk_commit(obj, par, stat, &ib, &rb);
  stat->numdupcon++;
  prslvsolblock *b = sol ? &sol->itr : nullptr;
  if (b && updating(par)) {
    int32_t *s1 = it1.isvar ? &b->skx[it1.index] : &b->skc[it1.index];
    int32_t *s2 = it2.isvar ? &b->skx[it2.index] : &b->skc[it2.index];
    // Item 1 was basic and item 2 rested at the very side that has been handed over. Item 1 now
    // owns that side and rests there, on its upper or lower end according to the sign of alpha /
    // c1.
    if (*s1 == LRX_SK_BAS && *s2 != LRX_SK_BAS) {
      const int32_t e = it2.alpha / c2 <= 0 ? LRX_SK_UPR : LRX_SK_LOW;
      if (*s2 == e) *s1 = it1.alpha / c1 <= 0 ? LRX_SK_UPR : LRX_SK_LOW;
    }
    b->skc[i2] = removedkey(par);
    if (it2.isvar) {
      CHECK(obj, obj->bkx[it2.index] == LRX_BK_FX);
      b->skx[it2.index] = LRX_SK_FIX;
    }
    if (par->updateprimal) {
      b->xc[i2] = 0.0;
      if (it2.isvar) b->xx[it2.index] = 0.0;
    }
    if (par->updatedual) {
      // Row i2 equals rho times row i1 on the shared columns, so adding rho y2 to y1 leaves their
      // reduced costs unchanged.
      b->y[i1] += rho * b->y[i2];
      double *sl1 = it1.isvar ? &b->slx[it1.index] : &b->slc[it1.index];
      double *su1 = it1.isvar ? &b->sux[it1.index] : &b->suc[it1.index];
      const double sl2 = it2.isvar ? b->slx[it2.index] : b->slc[it2.index];
      const double su2 = it2.isvar ? b->sux[it2.index] : b->suc[it2.index];
      const double f = rho * it1.alpha / it2.alpha;
      // Item 1 takes up the dual bound values of item 2 on the side it now carries.
      if (it1.alpha / c1 <= 0) *su1 += it2.alpha / c2 <= 0 ? f * su2 : -f * sl2;
      else *sl1 += it2.alpha / c2 <= 0 ? -f * su2 : f * sl2;
      b->y[i2] = b->slc[i2] = b->suc[i2] = 0.0;
      if (it2.isvar) b->slx[it2.index] = b->sux[it2.index] = 0.0;
    }
  }
  // Sides that meet, or cross slightly, are fixed at their midpoint at once, under a record of its
  // own: type 6 for a variable and type 28 for a constraint.
  if (std::fabs(nlo - nup) <= par->tolx) {
    const double mid = (nlo + nup) / 2;
    if (it1.isvar) {
      CHECK(obj, varnz[it1.index] == 1);
      int64_t cn = 0;
      const int32_t *rows = nullptr;
      const double *cv = nullptr;
      colentries(obj, it1.index, &cn, &rows, &cv);
      return prlog_fixvar(mid, par, obj, sol, stat, it1.index, cn, rows, cv, 0, conislinear, varislinear, connz,
                          varnz, ncilax, nciuax, lax, uax, lists);
    }
    return prlog_fixcon(mid, par, obj, sol, stat, i1);
  }
  return 0;
}

int32_t prlog_dupconinfeas(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, double c1, double c2,
                           const int32_t *varislinear, const int32_t *connz, const int32_t *varnz, int32_t i1,
                           int32_t i2, int32_t k1, int32_t k2) {
  // Reports two parallel rows whose limits on the common part exclude each other. The multipliers
  // are worked out from the two carriers and then written to the wanted blocks, with no record
  // pushed.
  prlog_dupmessage(par, obj, 1, 1, i1, i2, -c2 / c1, connz[i1]);
  if (par->loglevel >= 1) {
    tracecon(par, obj, 0, i1, "current");
    tracecon(par, obj, 0, i2, "current");
  }
  prlog_resetsol(obj, sol);
  const dupitem it1 = readitem(obj, varislinear, varnz, k1, i1, 1);
  const dupitem it2 = readitem(obj, varislinear, varnz, k2, i2, 0);
  CHECK(obj, it1.key != LRX_BK_FX && it2.key != LRX_BK_FX);
  CHECK(obj, it2.alpha / c2 > 0 ? haslo(it2.key) : hasup(it2.key));
  CHECK(obj, it1.alpha / c1 > 0 ? hasup(it1.key) : haslo(it1.key));
  double sl1 = 0, su1 = 0, sl2 = 0, su2 = 0;
  int32_t st1 = 0, st2 = 0;
  // Item 1 gets multiplier 1 on the bound that conflicts, and y1 and y2 follow from requiring that
  // the common part cancels. For x + y >= 6 and 2x + 2y <= 10: y1 = 1, y2 = -0.5, and 6·1 - 10·0.5
  // = 1 is positive.
  if (it1.alpha / c1 > 0) su1 = 1.0, st1 = LRX_SK_UPR;
  else sl1 = 1.0, st1 = LRX_SK_LOW;
  const double y1 = -(sl1 - su1) / it1.alpha;
  const double y2 = -c1 * y1 / c2;
  if (it2.alpha / c2 > 0) sl2 = -it2.alpha * y2, st2 = LRX_SK_LOW;
  else su2 = it2.alpha * y2, st2 = LRX_SK_UPR;
  stat->prosta = LRX_PRO_STA_PRIM_INFEAS;
  if (!sol) return 0;
  const int32_t m = obj->numcon, n = obj->numvar;
  for (prslvsolblock *b : {&sol->itr, &sol->bas}) {
    if (!b->wanted) continue;
    const int32_t itr = b == &sol->itr;
    b->prosta = LRX_PRO_STA_PRIM_INFEAS;
    b->solsta = LRX_SOL_STA_PRIM_INFEAS_CER;
    for (int32_t i = 0; i < m; i++) {
      b->skc[i] = itr ? keymap(obj->bkc[i]) : LRX_SK_BAS;
      b->xc[i] = b->y[i] = b->slc[i] = b->suc[i] = 0.0;
    }
    for (int32_t j = 0; j < n; j++) {
      b->skx[j] = keymap(obj->bkx[j]);
      b->xx[j] = prlog_certvarvalue(obj, j, varislinear);
      b->slx[j] = b->sux[j] = 0.0;
    }
    b->y[i1] = y1;
    b->y[i2] = y2;
    const dupitem *items[2] = {&it1, &it2};
    const double sls[2] = {sl1, sl2}, sus[2] = {su1, su2}, ys[2] = {y1, y2};
    const int32_t sts[2] = {st1, st2};
    for (int q = 0; q < 2; q++) {
      const dupitem &it = *items[q];
      const int32_t st = it.key == LRX_BK_FX ? LRX_SK_FIX : sts[q];
      if (!it.isvar) {
        if (itr) b->skc[it.index] = st;
        b->slc[it.index] = sls[q];
        b->suc[it.index] = sus[q];
      } else {
        // When the carrier is a singleton, its row is an equality that may take either sign, so y
        // is split between its two sides and the bound multipliers go to the variable.
        b->slc[it.con] = std::fmax(ys[q], 0.0);
        b->suc[it.con] = std::fmax(-ys[q], 0.0);
        b->skx[it.index] = st;
        b->slx[it.index] = sls[q];
        b->sux[it.index] = sus[q];
      }
    }
  }
  return 0;
}

// ---------------------------------------------------------------- facilities without a caller

int32_t prlog_fixvarblock(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, int32_t *connz,
                          int32_t *varnz, int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, int32_t k,
                          const int32_t *cons, const int32_t *vars, const double *values, prslvlist *lists) {
  // Fixes k variables at given values and frees the k equalities that go with them, under one
  // record. The equalities must still be equalities and the variables unfixed when this is called.
  if (k <= 0) return 0;
  int64_t S = 0;
  for (int32_t q = 0; q < k; q++) {
    CHECK(obj, obj->bkc[cons[q]] == LRX_BK_FX && obj->bkx[vars[q]] != LRX_BK_FX);
    S += varnz[vars[q]];
  }
  // One integer for k, two per equality, three per variable and one per entry; the doubles are one
  // per equality, three per variable and one per entry.
  const int64_t nint = 1 + 2 * (int64_t)k + 3 * (int64_t)k + S, nreal = (int64_t)k + 3 * (int64_t)k + S;
  int32_t *ib = nullptr;
  double *rb = nullptr;
  const int32_t r = prslvstk_push(obj, par, stat, 7, nint, nreal, 0, 0, &ib, &rb);
  if (r) return r;
  int64_t pi = 0, pr = 0;
  ib[pi++] = k;
  for (int32_t q = 0; q < k; q++) {
    ib[pi++] = cons[q];
    ib[pi++] = obj->bkc[cons[q]];
    rb[pr++] = obj->blc[cons[q]];
  }
  for (int32_t q = 0; q < k; q++) {
    const int32_t j = vars[q];
    ib[pi++] = j;
    ib[pi++] = obj->bkx[j];
    ib[pi++] = varnz[j];
    rb[pr++] = obj->blx[j];
    rb[pr++] = obj->bux[j];
    rb[pr++] = values[q];
  }
  // The equalities' objective terms reach cfix through the fixings: each moves cc[r]·a·v of
  // every live row r of its column.
  prslvsolblock *b = sol ? &sol->itr : nullptr;
  for (int32_t q = 0; q < k; q++) {
    const int32_t j = vars[q];
    int64_t cn = 0;
    const int32_t *rows = nullptr;
    const double *cv = nullptr;
    colentries(obj, j, &cn, &rows, &cv);
    int64_t got = 0;
    for (int64_t t = 0; t < cn; t++) {
      if (obj->bkc[rows[t]] == LRX_BK_FR) continue;
      ib[pi++] = rows[t];
      rb[pr++] = cv[t];
      got++;
      if (b && par->updateprimal) b->xc[rows[t]] -= values[q] * cv[t];
    }
    CHECK(obj, got == varnz[j]);
    prlog_fixvarinrows(values[q], par, obj, stat, connz, varnz, ncilax, nciuax, lax, uax, j, cn, rows, cv, lists);
    spmat_reservevec(obj->acol, j, 0);
    if (b && updating(par)) {
      b->skx[j] = LRX_SK_FIX;
      if (par->updateprimal) b->xx[j] = values[q];
    }
  }
  CHECK(obj, pi == nint && pr == nreal);
  // The equalities are freed after the last fixing, so that they are still live while the
  // variables leave them and their entries are recorded and counted.
  for (int32_t q = 0; q < k; q++) {
    prlog_freerow(par, obj, stat, connz, cons[q], 0.0);
    if (b && updating(par)) b->skc[cons[q]] = removedkey(par);
  }
  prslvstk_commit(obj, par, stat, &ib, &rb);
  return 0;
}

int32_t prlog_addconrows(const prslvpar *par, prslv *obj, prslvstat *stat, int32_t i, int32_t n, const int32_t *rows,
                         const double *mults) {
  prlog_printf(par, obj, 1, "Adding constraint %d to %d other constraints.\n", i + par->idxbase, n);
  // Adding an equality times a factor to other rows leaves the feasible set unchanged. Here only
  // the sides of those rows move; entries, activity bounds and counts are not touched.
  CHECK(obj, obj->bkc[i] == LRX_BK_FX);
  int32_t *ib = nullptr;
  double *rb = nullptr;
  const int32_t r = prslvstk_push(obj, par, stat, 24, 2 + (int64_t)n, n, 0, 0, &ib, &rb);
  if (r) return r;
  stat->numaddcon++;
  ib[0] = i;
  ib[1] = n;
  for (int32_t q = 0; q < n; q++) {
    const int32_t t = rows[q];
    CHECK(obj, t != i);
    ib[2 + q] = t;
    rb[q] = mults[q];
    tracecon(par, obj, 3, t, "current");
    // With row i equal to 4 and a factor of -2, both finite sides of row t drop by 8. blc[i]
    // stands for the right side, as an equality has both sides equal.
    const double d = mults[q] * obj->blc[i];
    if (haslo(obj->bkc[t])) obj->blc[t] += d;
    if (hasup(obj->bkc[t])) obj->buc[t] += d;
    tracecon(par, obj, 3, t, "modified");
  }
  prslvstk_commit(obj, par, stat, &ib, &rb);
  return 0;
}

int32_t prlog_savebounds(const prslvpar *par, prslv *obj, prslvstat *stat) {
  int64_t cnt = 0;
  // The same loop runs twice: once to count, once to write after the push has provided room for
  // exactly that number. The two conditions must stay identical, as nothing else guards the write.
  for (int32_t pass = 0, i = 0; pass < 2; pass++) {
    int32_t *ib = nullptr;
    double *rb = nullptr;
    if (pass == 1) {
      const int32_t r = prslvstk_push(obj, par, stat, 20, 1 + cnt, cnt, 0, 0, &ib, &rb);
      if (r) return r;
      ib[0] = (int32_t)cnt;
    }
    int64_t q = 0;
    for (i = 0; i < obj->numcon; i++) {
      const int32_t bk = obj->bkc[i];
      const double sides[2] = {obj->blc[i], obj->buc[i]};
      // An equality is saved once, through its lower side. Sides equal to 0 are left out below, so
      // an index without an entry means a zero or an absent side.
      const int32_t has[2] = {haslo(bk), hasup(bk) && bk != LRX_BK_FX};
      for (int s = 0; s < 2; s++) {
        if (!has[s] || sides[s] == 0.0) continue;
        if (pass == 1) {
          ib[1 + q] = i;
          rb[q] = sides[s];
        }
        q++;
      }
    }
    cnt = q;
    if (pass == 1) prslvstk_commit(obj, par, stat, &ib, &rb);
  }
  return 0;
}

int32_t prlog_saveobj(const prslvpar *par, prslv *obj, prslvstat *stat) {
  // Saves the nonzero costs of rows and variables in a single list. Variable j is numbered numcon
  // + j: with 3 rows, variable 2 appears as 5.
  const int32_t m = obj->numcon, n = obj->numvar;
  int64_t cnt = 0;
  for (int32_t i = 0; i < m; i++) cnt += obj->cc[i] != 0.0;
  for (int32_t j = 0; j < n; j++) cnt += obj->cx[j] != 0.0;
  int32_t *ib = nullptr;
  double *rb = nullptr;
  const int32_t r = prslvstk_push(obj, par, stat, 21, 1 + cnt, cnt, 0, 0, &ib, &rb);
  if (r) return r;
  ib[0] = (int32_t)cnt;
  int64_t q = 0;
  for (int32_t i = 0; i < m; i++)
    if (obj->cc[i] != 0.0) ib[1 + q] = i, rb[q++] = obj->cc[i];
  for (int32_t j = 0; j < n; j++)
    if (obj->cx[j] != 0.0) ib[1 + q] = m + j, rb[q++] = obj->cx[j];
  prslvstk_commit(obj, par, stat, &ib, &rb);
  return 0;
}

void prlog_printcon(prslv *obj, const spmat *acolt, const int32_t *varislinear, const int32_t *connz,
                    const int32_t *varnz, const int32_t *ncilax, const int32_t *nciuax, const double *lax,
                    const double *uax, int32_t i) {
  sysenv *sys = obj->sys;
  sysenv_printf(sys, "Constraint: %d  connz: %d  ncilax: %d  nciuax: %d  lax: %-12.2e uax: %-12.2e\n", i, connz[i],
                ncilax[i], nciuax[i], lax[i], uax[i]);
  // While printing, the row's live entries and infinite contributions are counted afresh from the
  // matrix and the bound keys, as an independent test of the counters carried along.
  int32_t live = 0, nl = 0, nu = 0;
  for (int64_t p = acolt->beg[i]; p < acolt->end[i]; p++) {
    const int32_t j = acolt->sub[p];
    const double a = acolt->val[p];
    sysenv_printf(sys, "cx: %12.4e   aij: %12.4e   varnz: %d  islinear: %d\n", obj->cx[j], a, varnz[j],
                  varislinear[j]);
    const int32_t bk = obj->bkx[j];
    if (bk == LRX_BK_FX) continue;
    live++;
    // A contribution to the smallest activity is infinite when a positive entry lacks a lower
    // bound or a negative one an upper bound; the largest activity is the mirror case.
    if (a > 0) nl += !haslo(bk), nu += !hasup(bk);
    else if (a < 0) nl += !hasup(bk), nu += !haslo(bk);
  }
  // A freed row is exempt: its connz was set to 0 while its entries may still be in the matrix.
  if (obj->bkc[i] != LRX_BK_FR && (live != connz[i] || nl != ncilax[i] || nu != nciuax[i]))
    FATAL(obj, "connz error itemp=%d ncil: %d nciu: %d", live, nl, nu);
}

void prlog_printvar(prslv *obj, const int32_t *varnz, int32_t j) {
  sysenv *sys = obj->sys;
  sysenv_printf(sys, "Variable: j=%d varnz=%d cx: %e\n", j, varnz[j], obj->cx[j]);
  const spmat *a = obj->acol;
  int32_t live = 0;
  for (int64_t p = a->beg[j]; p < a->end[j]; p++) {
    const int32_t i = a->sub[p];
    sysenv_printf(sys, "cc=%12.4e aij=%12.4e\n", obj->cc[i], a->val[p]);
    if (obj->bkc[i] != LRX_BK_FR) live++;
  }
  // The comparison is skipped for a fixed variable, whose varnz is 0 whatever its column still
  // contains.
  if (obj->bkx[j] != LRX_BK_FX && live != varnz[j]) FATAL(obj, "varnz error itemp=%d", live);
}

// ---------------------------------------------------------------- bound relaxation

int32_t prlog_relaxvar(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const int32_t *,
                       const int32_t *, int32_t *, int32_t *varnz, int32_t *ncilax, int32_t *nciuax, double *lax,
                       double *uax, int32_t j, int64_t nz, const int32_t *rows, const double *vals, int32_t rellow,
                       int32_t relupr, int32_t *refused, prslvlist *lists) {
  const int32_t bk = obj->bkx[j];
  CHECK(obj, bk != LRX_BK_FX);
  if (refused) *refused = 0;
  // A bound that carries a kept multiplier of at least tols is needed by the dual solution.
  // Dropping it would break that solution, so the call is refused before anything changes.
  if (par->keepdual && sol) {
    const prslvsolblock &b = sol->itr;
    if ((rellow && haslo(bk) && b.slx[j] >= par->tols) || (relupr && hasup(bk) && b.sux[j] >= par->tols)) {
      if (refused) *refused = 1;
      return 0;
    }
  }
  // Applies the two requests one after the other: a ranged key loses its lower side and becomes
  // UP, then its upper side and becomes FR. A request for a side that is not there changes
  // nothing, and if neither has an effect the call is treated as an error.
  int32_t key = bk;
  if (rellow) key = key == LRX_BK_LO ? LRX_BK_FR : (key == LRX_BK_RA || key == LRX_BK_FX) ? LRX_BK_UP : key;
  if (relupr) key = key == LRX_BK_UP ? LRX_BK_FR : (key == LRX_BK_RA || key == LRX_BK_FX) ? LRX_BK_LO : key;
  if (key == bk) FATAL(obj, "No relaxing  rellow: %d relupr: %d", rellow, relupr);
  // The record type follows the sides that really vanished, not the requests: 13 for the lower
  // one, 14 for the upper one and 15 for both, with two saved values in the last case.
  const int32_t droplo = haslo(bk) && !haslo(key), dropup = hasup(bk) && !hasup(key);
  const int32_t rtype = droplo && dropup ? 15 : droplo ? 13 : 14;
  int32_t *ib = nullptr;
  double *rb = nullptr;
  const int32_t r = prslvstk_push(obj, par, stat, rtype, 2, rtype == 15 ? 2 : 1, 0, 0, &ib, &rb);
  if (r) return r;
  if (rtype == 13) stat->numrellower++;
  else if (rtype == 14) stat->numrelupper++;
  else stat->numrelranged++;
  ib[0] = j;
  ib[1] = bk;
  rb[0] = droplo ? obj->blx[j] : obj->bux[j];
  if (rtype == 15) rb[1] = obj->bux[j];
  tracevar(par, obj, 5, j, "current");
  if (par->loglevel > 5) prlog_trace(par, obj, 0, 1, j, "relaxing", key, obj->blx[j], obj->bux[j]);
  // The new key lacks the dropped sides, so in the activity bounds their finite terms become
  // infinite counts. Done while the object still holds the old key.
  prlog_varboundrows(obj->blx[j], obj->bux[j], par, obj, ncilax, nciuax, lax, uax, j, nz, rows, vals, key, lists);
  // A dropped side gets the bound that stands for none; the record keeps its value.
  prlog_setvar(par, obj, stat, j, key, obj->cx[j], haslo(key) ? obj->blx[j] : -PRSLV_INF,
               hasup(key) ? obj->bux[j] : PRSLV_INF);
  if (varnz[j] == 1 && lists) prslvlist_addvar(lists, j);
  prslvstk_commit(obj, par, stat, &ib, &rb);
  prslvsolblock *b = sol ? &sol->itr : nullptr;
  if (b && updating(par)) {
    if (b->skx[j] == LRX_SK_UPR && !hasup(key)) b->skx[j] = LRX_SK_UNK;
    if (b->skx[j] == LRX_SK_LOW && !haslo(key)) b->skx[j] = LRX_SK_UNK;
    if (par->updatedual) {
      if (!haslo(key)) b->slx[j] = 0.0;
      if (!hasup(key)) b->sux[j] = 0.0;
    }
  }
  return 0;
}

// ---------------------------------------------------------------- elimination through one constraint

namespace {

// t = cx_j / a - y_i - sum over j's other live constraints K of (a_Kj / a) y_K.
double eliminationdual(const prslv *obj, const prslvsolblock &b, int32_t i, int32_t j, double a, int64_t nj,
                       const int32_t *jrows, const double *jvals, double cxj) {
  // This is the reduced cost of x_j divided by a. When j carries no bound multipliers and the
  // duals are consistent it comes out as 0, and then the elimination leaves the other multipliers
  // alone.
  double t = cxj / a - b.y[i];
  for (int64_t q = 0; q < nj; q++) {
    const int32_t K = jrows[q];
    if (K == i || obj->bkc[K] == LRX_BK_FR) continue;
    t -= jvals[q] / a * b.y[K];
  }
  return t;
}

}  // namespace

int32_t prlog_eliminatevar(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const int32_t *,
                           const int32_t *, int32_t *connz, int32_t *varnz, int32_t i, int32_t j, int64_t ni,
                           const int32_t *icols, const double *ivals, int64_t nj, const int32_t *jrows,
                           const double *jvals, int32_t *refused, prslvlist *) {
  if (refused) *refused = 0;
  // Eliminates x_j by solving row i for it; the bounds of x_j are given up, so they must be
  // implied. An equality lets x_j vanish, an inequality reuses column j for the scaled activity of
  // the row. Costs and sides are changed here, matrix entries are not.
  int64_t pos = -1;
  for (int64_t q = 0; q < ni && pos < 0; q++)
    if (icols[q] == j) pos = q;
  CHECK(obj, pos >= 0);
  const double a = ivals[pos];
  const int32_t bkci = obj->bkc[i];
  prslvsolblock *b = sol ? &sol->itr : nullptr;
  // Simulates the dual side of the elimination first: t is spread over the row's sides and its
  // other variables, and the call is refused if one of them would need a bound that it lacks. No
  // record exists yet at that point.
  if (par->keepdual && b) {
    const double t = eliminationdual(obj, *b, i, j, a, nj, jrows, jvals, obj->cx[j]);
    int32_t refuse = 0;
    if (bkci != LRX_BK_FX) {
      const double v = b->slc[i] - b->suc[i] + t;
      if ((v > par->tols && !haslo(bkci)) || (v < -par->tols && !hasup(bkci))) refuse = 1;
    }
    for (int64_t q = 0; q < ni && !refuse; q++) {
      const int32_t l = icols[q];
      if (l == j || obj->bkx[l] == LRX_BK_FX) continue;
      const double v = b->slx[l] - b->sux[l] - t * ivals[q];
      if ((v > par->tols && !haslo(obj->bkx[l])) || (v < -par->tols && !hasup(obj->bkx[l]))) refuse = 1;
    }
    if (refuse) {
      if (refused) *refused = 1;
      return 0;
    }
  }
  // ci counts x_j itself and cj counts row i itself. The row list below has ci entries and the
  // column list cj - 1, so with seven integers and six doubles of head the totals are ci + cj + 6
  // and ci + cj + 5.
  const int32_t ci = connz[i], cj = varnz[j];
  int32_t *ib = nullptr;
  double *rb = nullptr;
  const int32_t r = prslvstk_push(obj, par, stat, 8, (int64_t)ci + cj + 6, (int64_t)ci + cj + 5, 0, 0, &ib, &rb);
  if (r) return r;
  stat->numelim++;
  tracevar(par, obj, 3, j, "eliminate");
  tracecon(par, obj, 3, i, "eliminate");
  const double cxj = obj->cx[j];
  ib[0] = i;
  ib[1] = j;
  ib[2] = ci;
  ib[3] = cj;
  ib[4] = 0;
  ib[5] = bkci;
  ib[6] = obj->bkx[j];
  rb[0] = obj->cc[i];
  rb[1] = obj->blc[i];
  rb[2] = obj->buc[i];
  rb[3] = cxj;
  rb[4] = obj->blx[j];
  rb[5] = obj->bux[j];
  int64_t ki = 0, kr = 0;
  for (int64_t q = 0; q < ni; q++) {
    if (obj->bkx[icols[q]] == LRX_BK_FX) continue;
    CHECK(obj, ki < ci);
    ib[7 + ki] = icols[q];
    rb[6 + ki] = ivals[q];
    ki++;
  }
  CHECK(obj, ki == ci);
  for (int64_t q = 0; q < nj; q++) {
    const int32_t K = jrows[q];
    if (K == i || obj->bkc[K] == LRX_BK_FR) continue;
    CHECK(obj, kr < cj - 1);
    ib[7 + ci + kr] = K;
    rb[6 + ci + kr] = jvals[q];
    kr++;
  }
  CHECK(obj, kr == cj - 1);
  // Cost transfer onto the other variables of i.
  const double E = cxj / a;
  for (int64_t q = 0; q < ni; q++) {
    const int32_t l = icols[q];
    if (l == j || obj->bkx[l] == LRX_BK_FX) continue;
    obj->cx[l] -= ivals[q] * E;
  }
  double I = 0.0;
  const double absa = std::fabs(a);
  // With a fixed activity, x_j has the constant part I = mid / a. It is charged to cfix and moved
  // into the sides of the other rows of j, after which column j is spent and fixed at 0.
  if (bkci == LRX_BK_FX) {
    const double mid = (obj->blc[i] + obj->buc[i]) * 0.5;
    I = mid / a;
    obj->cfix += obj->cc[i] * mid + cxj * I;
    for (int64_t q = 0; q < nj; q++) {
      const int32_t K = jrows[q];
      if (K == i || obj->bkc[K] == LRX_BK_FR) continue;
      obj->cfix += obj->cc[K] * I * jvals[q];
      prlog_setcon(par, obj, stat, K, obj->bkc[K], obj->cc[K],
                   haslo(obj->bkc[K]) ? obj->blc[K] - jvals[q] * I : obj->blc[K],
                   hasup(obj->bkc[K]) ? obj->buc[K] - jvals[q] * I : obj->buc[K]);
    }
    prlog_fixcol(par, obj, stat, varnz, j, 0.0, 0.0);
  } else {
    // Otherwise column j now stands for the activity divided by |a| and inherits the row's key and
    // sides. With a = -2 and 4 <= row <= 10 it ranges from 2 to 5. Dividing by |a| rather than a
    // keeps lower and upper in place.
    prlog_setvar(par, obj, stat, j, bkci, (E + obj->cc[i]) * absa,
                 haslo(bkci) ? obj->blc[i] / absa : -PRSLV_INF, hasup(bkci) ? obj->buc[i] / absa : PRSLV_INF);
  }
  prlog_freerow(par, obj, stat, connz, i, 0.0);
  prslvstk_commit(obj, par, stat, &ib, &rb);
  if (b && updating(par)) {
    // The new column j takes over the row's status, so this line must read skc[i] before the next
    // one overwrites it.
    b->skx[j] = bkci == LRX_BK_FX ? LRX_SK_FIX : b->skc[i];
    b->skc[i] = removedkey(par);
    if (par->updateprimal) {
      for (int64_t q = 0; q < nj; q++) {
        const int32_t K = jrows[q];
        if (K == i || obj->bkc[K] == LRX_BK_FR) continue;
        b->xc[K] -= I * jvals[q];
      }
      b->xx[j] = bkci == LRX_BK_FX ? obj->blx[j] : b->xc[i] / absa;
      b->xc[i] = 0.0;
    }
    if (par->updatedual) {
      // Needs the row's y, which is cleared at the end of this block, and the cost cxj saved
      // before column j was rewritten.
      const double t = eliminationdual(obj, *b, i, j, a, nj, jrows, jvals, cxj);
      if (std::fabs(t) > par->tols) {
        for (int64_t q = 0; q < ni; q++) {
          const int32_t l = icols[q];
          if (l == j || obj->bkx[l] == LRX_BK_FX) continue;
          const double d = b->slx[l] - t * ivals[q] - b->sux[l];
          if (haslo(obj->bkx[l])) {
            // A nonnegative net multiplier does not fit a variable that rests at its upper bound,
            // so the key is withdrawn to UNK; the mirror test follows for the lower bound.
            if (d >= 0 && b->skx[l] == LRX_SK_UPR) b->skx[l] = LRX_SK_UNK;
            b->slx[l] = std::fmax(d, 0.0);
          }
          if (hasup(obj->bkx[l])) {
            if (d <= 0 && b->skx[l] == LRX_SK_LOW) b->skx[l] = LRX_SK_UNK;
            b->sux[l] = std::fmax(-d, 0.0);
          }
        }
      }
      if (bkci == LRX_BK_FX) {
        b->slx[j] = std::fmax(obj->cx[j], 0.0);
        b->sux[j] = std::fmax(-obj->cx[j], 0.0);
      } else {
        // The row's side multipliers plus t become the multipliers of the reused column. They are
        // multiplied by |a| because the column is the activity divided by |a|.
        const double d = b->slc[i] - b->suc[i] + t;
        b->slx[j] = std::fmax(d, 0.0) * absa;
        b->sux[j] = std::fmax(-d, 0.0) * absa;
      }
      b->y[i] = b->slc[i] = b->suc[i] = 0.0;
    }
  }
  return 0;
}

int32_t prlog_singletonineq(double a, const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const int32_t *,
                            const int32_t *, int32_t *connz, int32_t *varnz, int32_t *ncilax, int32_t *nciuax,
                            double *lax, double *uax, int32_t i, int32_t j, prslvlist *lists) {
  // Guards against dividing by a tiny coefficient: it passes if |a| is at least 0.01 or at least a
  // hundredth of the cost. With a = 0.001 and cost 0.5 both tests fail, and 0 is returned with
  // nothing changed.
  if (!(100.0 * std::fabs(a) >= std::fabs(obj->cx[j]) || std::fabs(a) >= 0.01)) return 0;
  int32_t *ib = nullptr;
  double *rb = nullptr;
  const int32_t r = prslvstk_push(obj, par, stat, 29, 3, 7, 0, 0, &ib, &rb);
  if (r) return r;
  prlog_printf(par, obj, 5, "Singleton in equality. i: %d j: %d.\n", i + par->idxbase, j + par->idxbase);
  stat->numsingeq++;
  const int32_t bk = obj->bkx[j];
  const double bl = obj->blx[j], bu = obj->bux[j], cxj = obj->cx[j];
  ib[0] = i;
  ib[1] = j;
  ib[2] = bk;
  rb[0] = obj->cc[i];
  rb[1] = obj->blc[i];
  rb[2] = obj->buc[i];
  rb[3] = cxj;
  rb[4] = bl;
  rb[5] = bu;
  rb[6] = a;
  // Takes the singleton out of the row's activity bounds while its old bounds are still at hand;
  // the row itself stays in the problem.
  checkpro_delactivity(obj, ncilax, nciuax, lax, uax, i, bl, bu, a, bk);
  const double mid = (obj->blc[i] + obj->buc[i]) * 0.5;
  // x_j equals (mid - rest) / a, so its cost becomes a constant cx_j mid / a and a cost of -cx_j /
  // a on the rest. The row's own cost was paid on the constant activity mid.
  obj->cfix += (cxj / a + obj->cc[i]) * mid;
  const double cost = -cxj / a;
  int32_t key = bk;
  double lo = -PRSLV_INF, up = PRSLV_INF;
  // The rest of the row is mid - a x_j, so for a positive coefficient an upper bound becomes a
  // lower side and the key flips. For x + y + 2s = 8 with 0 <= s <= 3 the row becomes 2 <= x + y
  // <= 8.
  if (a >= 0) {
    switch (bk) {
      case LRX_BK_RA:
      case LRX_BK_FX: lo = mid - a * bu, up = mid - a * bl; break;
      case LRX_BK_UP: key = LRX_BK_LO, lo = mid - a * bu; break;
      case LRX_BK_LO: key = LRX_BK_UP, up = mid - a * bl; break;
      default: FATAL(obj, "Free singleton %d in equality %d", j, i);
    }
  } else {
    // With a negative coefficient the directions agree and the key is kept; a missing bound leaves
    // its side infinite.
    if (haslo(bk)) lo = mid - a * bl;
    if (hasup(bk)) up = mid - a * bu;
  }
  prlog_fixcol(par, obj, stat, varnz, j, 0.0, 0.0);
  prlog_setcon(par, obj, stat, i, key, cost, lo, up);
  connz[i]--;
  prslvstk_commit(obj, par, stat, &ib, &rb);
  if (lists) prslvlist_addcon(lists, i);
  prslvsolblock *b = sol ? &sol->itr : nullptr;
  if (b && updating(par)) {
    // The row now rests where the singleton rested, mirrored when a is positive. A basic row keeps
    // its key.
    if (b->skc[i] != LRX_SK_BAS) {
      int32_t k = b->skx[j];
      if (a >= 0 && k == LRX_SK_LOW) k = LRX_SK_UPR;
      else if (a >= 0 && k == LRX_SK_UPR) k = LRX_SK_LOW;
      b->skc[i] = k;
    }
    b->skx[j] = LRX_SK_FIX;
    if (par->updatedual) {
      // The bound multipliers of x_j become side multipliers of the row, divided by |a|, and
      // change sides for a positive coefficient. They are read before being cleared.
      if (a >= 0) {
        b->slc[i] = b->sux[j] / a;
        b->suc[i] = b->slx[j] / a;
      } else {
        b->slc[i] = -b->slx[j] / a;
        b->suc[i] = -b->sux[j] / a;
      }
      b->slx[j] = b->sux[j] = 0.0;
    }
    if (par->updateprimal) {
      // The row's activity now excludes the singleton. It needs the old xx[j], which is set to 0
      // right after.
      b->xc[i] = mid - a * b->xx[j];
      b->xx[j] = 0.0;
    }
  }
  return 0;
}

// ---------------------------------------------------------------- equality doubleton with a column singleton

int32_t prlog_doubletonsingleton(double aie, double aif, const prslvpar *par, prslv *obj, prslvsol *sol,
                                 prslvstat *stat, const int32_t *conislinear, const int32_t *varislinear,
                                 int32_t *connz, int32_t *varnz, int32_t *ncilax, int32_t *nciuax, double *lax,
                                 double *uax, int32_t i, int32_t e, int32_t f, int64_t nz, const int32_t *rows,
                                 const double *vals, int32_t *refused, prslvlist *lists) {
  // Row i is a x_e + b x_f = q and x_f occurs nowhere else. x_f is solved for, its bounds go to
  // x_e and its cost too, and then the row and x_f leave. Solving divides by b, so a b too small
  // against a is refused.
  const double a = aie, b = aif;
  if (std::fabs(a) * par->tolsingpiv > std::fabs(b)) {
    if (refused) *refused = 1;
    return 0;
  }
  if (refused) *refused = 0;
  int32_t *ib = nullptr;
  double *rb = nullptr;
  int32_t r = prslvstk_push(obj, par, stat, 34, 5, 11, 0, 0, &ib, &rb);
  if (r) return r;
  stat->numdousing++;
  const int32_t bke = obj->bkx[e], bkf = obj->bkx[f];
  const double cxe = obj->cx[e], cxf = obj->cx[f];
  ib[0] = i, ib[1] = e, ib[2] = f, ib[3] = bke, ib[4] = bkf;
  const double rec[11] = {obj->cc[i], obj->blc[i], obj->buc[i], cxe,    obj->blx[e], obj->bux[e],
                          cxf,        obj->blx[f], obj->bux[f], a,      b};
  for (int32_t q = 0; q < 11; q++) rb[q] = rec[q];
  // New bounds of x_e = (q - b x_f) / a; a bound from f replaces e's own only when it is tighter.
  int32_t losrc = haslo(bke), upsrc = hasup(bke);
  double lo = losrc ? obj->blx[e] : -PRSLV_INF, up = upsrc ? obj->bux[e] : PRSLV_INF;
  int32_t lofromf = 0, upfromf = 0;  // 1: from f's lower bound, 2: from f's upper bound
  // With a = 1, b = 2, q = 10 and 1 <= x_f <= 4, O is 8 and M is 2, so x_e lies between 2 and 8.
  // lofromf and upfromf remember which bound of x_f was used, for the status keys below.
  const double q = (obj->blc[i] + obj->buc[i]) / 2;
  const double O = (q - obj->blx[f] * b) / a, M = (q - obj->bux[f] * b) / a;
  if ((a >= 0 && b >= 0) || (a <= 0 && b <= 0)) {
    if (hasup(bkf) && (!losrc || M > lo)) lo = M, losrc = 1, lofromf = 2;
    if (haslo(bkf) && (!upsrc || up > O)) up = O, upsrc = 1, upfromf = 1;
  } else {
    if (hasup(bkf) && (!upsrc || up > M)) up = M, upsrc = 1, upfromf = 2;
    if (haslo(bkf) && (!losrc || O > lo)) lo = O, losrc = 1, lofromf = 1;
  }
  const int32_t key = losrc && upsrc ? LRX_BK_RA : losrc ? LRX_BK_LO : upsrc ? LRX_BK_UP : LRX_BK_FR;
  // Substituting x_f = (q - a x_e) / b leaves cx_f q / b as a constant; the part in x_e enters its
  // cost in the prlog_setvar call below.
  obj->cfix += (q / b) * cxf + obj->cc[i] * q;
  prslvsolblock *B = sol ? &sol->itr : nullptr;
  double dslx = 0.0, dsux = 0.0;
  // The bound multipliers of x_f are converted before the fixing clears them. With equal signs its
  // upper bound acts as a lower bound of x_e, hence the crossed pair, scaled by a / b.
  if (B && par->updatedual) {
    if ((a >= 0 && b >= 0) || (a <= 0 && b <= 0)) dslx = a * B->sux[f] / b, dsux = a * B->slx[f] / b;
    else dslx = -a * B->slx[f] / b, dsux = -a * B->sux[f] / b;
  }
  prlog_freerow(par, obj, stat, connz, i, 0.0);
  obj->cx[f] = 0.0;
  // Row i is already free and skipped. In the remaining rows the old contribution of x_e is
  // exchanged for the one with the new bounds, which needs blx[e] and bux[e] before prlog_setvar
  // replaces them.
  for (int64_t k = 0; k < nz; k++) {
    const int32_t rr = rows[k];
    if (obj->bkc[rr] == LRX_BK_FR) continue;
    checkpro_delactivity(obj, ncilax, nciuax, lax, uax, rr, obj->blx[e], obj->bux[e], vals[k], bke);
    checkpro_addactivity(obj, ncilax, nciuax, lax, uax, rr, lo, up, vals[k], key);
  }
  prlog_fixcol(par, obj, stat, varnz, f, 0.0, 0.0);
  prlog_setvar(par, obj, stat, e, key, cxe - a * cxf / b, lo, up);
  if (--varnz[e] == 1 && lists) prslvlist_addvar(lists, e);
  prslvstk_commit(obj, par, stat, &ib, &rb);
  if (B && updating(par)) {
    CHECK(obj, par->remkeybasic);
    const int32_t kf = B->skx[f], ke = B->skx[e];
    // One basic place disappears with the row. If both variables were basic, x_e simply stays
    // basic. Otherwise x_e gets the side it inherited when x_f rested on the bound behind it, and
    // a basic x_e without such a match becomes UNK.
    if (!(ke == LRX_SK_BAS && kf == LRX_SK_BAS)) {
      if ((lofromf == 1 && kf == LRX_SK_LOW) || (lofromf == 2 && kf == LRX_SK_UPR)) B->skx[e] = LRX_SK_LOW;
      else if (upfromf == 1 && kf == LRX_SK_LOW) B->skx[e] = LRX_SK_UPR;
      else if (upfromf == 2 && kf == LRX_SK_UPR) B->skx[e] = LRX_SK_UPR;
      else if (ke == LRX_SK_BAS) B->skx[e] = LRX_SK_UNK;
    }
    if (par->updatedual) {
      B->slx[e] += dslx;
      B->sux[e] += dsux;
    }
    CHECK(obj, obj->bkc[i] == LRX_BK_FR);
    B->skc[i] = removedkey(par);
    CHECK(obj, B->skx[e] != LRX_SK_LOW || haslo(key));
    CHECK(obj, B->skx[e] != LRX_SK_UPR || hasup(key));
    B->skx[f] = LRX_SK_FIX;
    if (par->updateprimal) {
      B->xc[i] = 0.0;
      B->xx[f] = obj->blx[f];
    }
    if (par->updatedual) {
      B->slx[f] = std::fmax(obj->cx[f], 0.0);
      B->sux[f] = std::fmax(-obj->cx[f], 0.0);
      B->y[i] = B->slc[i] = B->suc[i] = 0.0;
    }
  }
  if (lists)
    for (int64_t k = 0; k < nz; k++)
      if (obj->bkc[rows[k]] != LRX_BK_FR) prslvlist_addcon(lists, rows[k]);
  // The combined bounds may cross, which ends in a primal infeasibility report, or meet within
  // tolx, in which case the variable is fixed under a second record.
  if ((key == LRX_BK_RA || key == LRX_BK_FX) && stat->prosta == 0) r = prlog_varinfeasreport(par, obj, stat, sol, e);
  if (r == 0 && stat->prosta == 0 && obj->bkx[e] != LRX_BK_FX && haslo(key) && hasup(key) &&
      obj->bux[e] - obj->blx[e] <= par->tolx)
    r = prlog_fixvar((obj->blx[e] + obj->bux[e]) / 2, par, obj, sol, stat, e, nz, rows, vals, 0, conislinear,
                     varislinear, connz, varnz, ncilax, nciuax, lax, uax, lists);
  return r;
}

// ---------------------------------------------------------------- dual infeasibility reports

namespace {

// prosta 5 and the wanted blocks prepared for a ray.
void dualinfeasstart(prslv *obj, prslvsol *sol, prslvstat *stat) {
  stat->prosta = LRX_PRO_STA_DUAL_INFEAS;
  if (!sol) return;
  prlog_resetsol(obj, sol);
  for (prslvsolblock *b : {&sol->itr, &sol->bas}) {
    if (!b->wanted) continue;
    b->prosta = LRX_PRO_STA_DUAL_INFEAS;
    b->solsta = LRX_SOL_STA_DUAL_INFEAS_CER;
  }
  // In the basic block the rows start as basic and the variables at rest, so a ray begins from a
  // slack basis; the reporters then change the few keys they need.
  if (sol->bas.wanted) {
    prslvsolblock &c = sol->bas;
    for (int32_t i = 0; i < obj->numcon; i++) c.skc[i] = LRX_SK_BAS, c.xc[i] = 0.0;
    for (int32_t j = 0; j < obj->numvar; j++) c.skx[j] = keymap(obj->bkx[j]), c.xx[j] = 0.0;
  }
}

// Status key of a constraint's slack at rest in the basic block.
int32_t slackkey(int32_t bk) {
  // Differs from keymap for a free row, which gets UPR here instead of SUPBAS. A ranged row counts
  // as resting at its lower side.
  if (bk == LRX_BK_FX) return LRX_SK_FIX;
  if (bk == LRX_BK_UP || bk == LRX_BK_FR) return LRX_SK_UPR;
  return LRX_SK_LOW;
}

// The ray's move on entry (i, a) of the moving variable: the slack of i or the bounding
// singleton k (coefficient c) keeps the row in balance.
void raystep(prslv *obj, prslvsol *sol, int32_t i, double a, double d, int32_t item, double c, int32_t j) {
  const int32_t m = obj->numcon;
  // The bounding item is the row itself: its slack absorbs the move, so the activity becomes a d.
  if (item == i) {
    if (sol->itr.wanted) sol->itr.xc[i] = a * d, sol->itr.skc[i] = LRX_SK_SUPBAS;
    if (sol->bas.wanted) sol->bas.xc[i] = a * d;
    return;
  }
  CHECK(obj, item >= m && item < m + obj->numvar && item - m != j);
  const int32_t k = item - m;
  if (c == 0.0) FATAL(obj, "gly p: %d aip: %e i: %d\n", k, c, i);
  // Singleton k compensates instead, and the activity stays at 0. With a = 2, d = 1 and c = 4 it
  // moves by -0.5, since 2·1 + 4·(-0.5) = 0.
  if (sol->itr.wanted) sol->itr.xx[k] = -(a * d) / c, sol->itr.skx[k] = LRX_SK_SUPBAS;
  if (sol->bas.wanted) {
    // The singleton takes the basic place in this row, so the row's slack has to become nonbasic
    // to keep the number of basic items.
    sol->bas.skc[i] = slackkey(obj->bkc[i]);
    sol->bas.xx[k] = -(a * d) / c;
    sol->bas.skx[k] = LRX_SK_BAS;
  }
}

void raystart(prslvsol *sol, int32_t j, double d) {
  if (sol->itr.wanted) sol->itr.xx[j] = d, sol->itr.skx[j] = LRX_SK_SUPBAS;
  if (sol->bas.wanted) sol->bas.xx[j] = d, sol->bas.skx[j] = LRX_SK_SUPBAS;
}

}  // namespace

int32_t prlog_singletondualinfeas(const char *, int32_t, const prslvpar *par, prslv *obj, prslvsol *sol,
                                  prslvstat *stat, double a, double d, double, double, double aly, double auy,
                                  const int32_t *varislinear, const int32_t *varnz, int32_t i, int32_t j, int32_t gly,
                                  int32_t guy) {
  prlog_printf(par, obj, 1,
               "Singleton variable %d in row %d makes the problem dual infeasible. cx[j]: %e  A[i,j]: %e cc[i]: %e\n",
               j + par->idxbase, i + par->idxbase, obj->cx[j], a, obj->cc[i]);
  if (par->loglevel > 1) {
    prlog_trace(par, obj, 1, 1, j, "current", obj->bkx[j], obj->blx[j], obj->bux[j]);
    prlog_trace(par, obj, 1, 0, i, "current", obj->bkc[i], obj->blc[i], obj->buc[i]);
  }
  CHECK(obj, obj->bkc[i] != LRX_BK_FR && obj->bkx[j] != LRX_BK_FX && varislinear[j] && varnz[j] == 1);
  // numcon + numvar is one past the last item and stands for no bounding item.
  const int32_t nil = obj->numcon + obj->numvar;
  if (d * a == 0.0) FATAL(obj, "Direction %e and coefficient %e of singleton %d", d, a, j);
  // The sign of d a tells whether the move raises or lowers the row, and with it which of the two
  // bounding items, and which coefficient, has to answer the move.
  const int32_t item = d * a > 0 ? gly : guy;
  const double c = d * a > 0 ? aly : auy;
  if (item == nil) FATAL(obj, "dualinfeasvar guy[%d]: %d nil: %d aij: %d xj: %e", i, item, nil, (int)a, d);
  CHECK(obj, item == i || varnz[item - obj->numcon] == 1);
  dualinfeasstart(obj, sol, stat);
  if (!sol) return 0;
  raystart(sol, j, d);
  raystep(obj, sol, i, a, d, item, c, j);
  return 0;
}

int32_t prlog_vardualinfeas(const char *, int32_t, const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat,
                            double d, int32_t j, int64_t count, const int32_t *rows, const double *vals,
                            const int32_t *gly, const int32_t *guy, const double *, const double *, const double *aly,
                            const double *auy) {
  prlog_printf(par, obj, 1, "Variable %d makes the problem dual infeasible\n", j + par->idxbase);
  if (par->loglevel > 1) {
    prlog_trace(par, obj, 1, 1, j, "current", obj->bkx[j], obj->blx[j], obj->bux[j]);
    for (int64_t q = 0; q < count; q++)
      if (obj->bkc[rows[q]] != LRX_BK_FR) tracecon(par, obj, 1, rows[q], "fixing");
  }
  const int32_t nil = obj->numcon + obj->numvar;
  dualinfeasstart(obj, sol, stat);
  if (!sol) return 0;
  raystart(sol, j, d);
  for (int64_t q = 0; q < count; q++) {
    const int32_t i = rows[q];
    const double a = vals[q];
    // A free row can follow the move without compensation, so it contributes nothing to the ray.
    if (obj->bkc[i] == LRX_BK_FR) continue;
    if (d * a == 0.0) FATAL(obj, "Direction %e and coefficient %e of variable %d", d, a, j);
    const int32_t item = d * a > 0 ? gly[i] : guy[i];
    if (item == nil) FATAL(obj, "dualinfeasvar guy[%d]: %d nil: %d aij: %d xj: %e", i, item, nil, (int)a, d);
    if (sol->bas.wanted && d * a > 0 && !(std::fabs(aly[i]) > par->tolaij))
      FATAL(obj, "gly p: %d aip: %e aij: %e i: %d\n", item, aly[i], a, i);
    raystep(obj, sol, i, a, d, item, d * a > 0 ? aly[i] : auy[i], j);
  }
  return 0;
}

int32_t prlog_dupvardualinfeas(const char *, int32_t, const prslvpar *par, prslv *obj, prslvsol *sol,
                               prslvstat *stat, double v, double d, const int32_t *, const int32_t *varnz,
                               int32_t j1, int32_t j2, int64_t count, const int32_t *rows) {
  prlog_dupmessage(par, obj, 1, 0, j1, j2, v, varnz[j1]);
  prlog_printf(par, obj, 1, "Duplicate variable %d and %d makes the problem dual infeasible. v: %e\n",
               j1 + par->idxbase, j2 + par->idxbase, v);
  if (par->loglevel > 1) {
    prlog_trace(par, obj, 1, 1, j1, "current", obj->bkx[j1], obj->blx[j1], obj->bux[j1]);
    prlog_trace(par, obj, 1, 1, j2, "current", obj->bkx[j2], obj->blx[j2], obj->bux[j2]);
  }
  dualinfeasstart(obj, sol, stat);
  if (!sol) return 0;
  // Column j1 is v times column j2: moving j1 by d and j2 by -v d leaves every row as it is.
  // Every other variable stays at 0, which every cone holds: a cone member moved to 1 would
  // move its rows and, in an exponential cone, leave the cone.
  if (sol->itr.wanted) {
    prslvsolblock &b = sol->itr;
    for (int32_t j = 0; j < obj->numvar; j++) b.xx[j] = 0.0;
    b.xx[j1] = d, b.skx[j1] = LRX_SK_SUPBAS;
    b.xx[j2] = -(v * d), b.skx[j2] = LRX_SK_SUPBAS;
  }
  if (sol->bas.wanted) {
    prslvsolblock &b = sol->bas;
    // j1 becomes basic, so one row has to give up its basic place. The first live row of the
    // column is taken; with no such row the two columns would share nothing and the call is an
    // error.
    b.xx[j1] = d, b.skx[j1] = LRX_SK_BAS;
    b.xx[j2] = -(v * d), b.skx[j2] = LRX_SK_SUPBAS;
    int64_t q = 0;
    while (q < count && obj->bkc[rows[q]] == LRX_BK_FR) q++;
    if (q == count) FATAL(obj, "No constraint of duplicate variables %d and %d", j1, j2);
    b.skc[rows[q]] = obj->bkc[rows[q]] == LRX_BK_UP ? LRX_SK_UPR : LRX_SK_LOW;
  }
  return 0;
}

// ---------------------------------------------------------------- cone infeasibility reports

int32_t prlog_coneprimalinfeas(double l, double u, double n, const char *, int32_t, const prslvpar *par, prslv *obj,
                               prslvsol *sol, prslvstat *stat, int32_t k, int32_t offset) {
  prlog_printf(par, obj, 1, "Problem is primal infeasible. Cone: %d\n", k + par->idxbase);
  stat->prosta = LRX_PRO_STA_PRIM_INFEAS;
  if (!sol) return 0;
  prlog_resetsol(obj, sol);
  prslvsolblock &b = sol->itr;
  if (!b.wanted) return 0;
  // offset is the member's position within the cone, turned into a variable index through conesub.
  // Only the interior block is filled, since the certificate uses the cone dual.
  CHECK(obj, k >= 0 && k < obj->numcone && offset >= 0 && obj->conebeg[k] + offset < obj->coneend[k]);
  const int32_t j = obj->conesub[obj->conebeg[k] + offset];
  b.prosta = LRX_PRO_STA_PRIM_INFEAS;
  b.solsta = LRX_SOL_STA_PRIM_INFEAS_CER;
  b.skx[j] = LRX_SK_INF;
  b.slx[j] = l;
  b.sux[j] = u;
  if (b.snx) b.snx[j] = n;
  return 0;
}

int32_t prlog_coneinfeascert(const char *, int32_t, const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat,
                             const double *L, const double *U, const double *N) {
  stat->prosta = LRX_PRO_STA_PRIM_INFEAS;
  prlog_printf(par, obj, 1, "Problem is primal infeasible.\n");
  if (!sol) return 0;
  // Cone problems carry no basic solution.
  CHECK(obj, !sol->bas.wanted);
  prlog_resetsol(obj, sol);
  prslvsolblock &b = sol->itr;
  if (!b.wanted) return 0;
  b.prosta = LRX_PRO_STA_PRIM_INFEAS;
  b.solsta = LRX_SOL_STA_PRIM_INFEAS_CER;
  const int32_t n = obj->numvar;
  for (int32_t j = 0; j < n; j++) {
    // Keys follow the multipliers of the certificate, with fixed variables first. A variable with
    // neither multiplier keeps the key at rest from prlog_resetsol, which also left the row duals
    // at zero.
    if (obj->bkx[j] == LRX_BK_FX) b.skx[j] = LRX_SK_FIX;
    else if (U[j] > 0) b.skx[j] = LRX_SK_UPR;
    else if (L[j] > 0) b.skx[j] = LRX_SK_LOW;
  }
  obj->menv->dcopy(n, L, 1, b.slx, 1);
  obj->menv->dcopy(n, U, 1, b.sux, 1);
  if (b.snx) obj->menv->dcopy(n, N, 1, b.snx, 1);
  return 0;
}

int32_t prlog_dualinfeasray(const char *file, int32_t line, const prslvpar *par, prslv *obj, prslvsol *sol,
                            prslvstat *stat, const double *d) {
  prlog_printf(par, obj, 1, "%s(%d). Problem is dual infeasible\n", file, line);
  dualinfeasstart(obj, sol, stat);
  if (!sol) return 0;
  for (prslvsolblock *b : {&sol->itr, &sol->bas}) {
    if (!b->wanted) continue;
    for (int32_t j = 0; j < obj->numvar; j++) {
      // Components not above tolx in size are dropped from both xx and xc, so the two stay
      // consistent with each other.
      if (!(std::fabs(d[j]) > par->tolx)) continue;
      b->xx[j] = d[j];
      b->skx[j] = LRX_SK_SUPBAS;
      // Accumulates the activity of the ray column by column; it relies on xc having been zeroed
      // by dualinfeasstart.
      spmat_axpyvec(obj->acol, j, b->xc, d[j]);
    }
  }
  return 0;
}

// ---------------------------------------------------------------- forcing variable

int32_t prlog_forcingvar(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, int32_t j,
                         int32_t direction, const int32_t *gly, const int32_t *guy, const double *bly,
                         const double *buy, const int32_t *, const int32_t *, int32_t *connz, int32_t *varnz,
                         int32_t *, int32_t *, double *, double *, double *pairs, void *context,
                         prslv_entrylister lister, prslvlist *lists, stkbuf *buf) {
  // Fixes x_j at a bound together with the rows it forces. Rows bounded by a column singleton are
  // first turned into equalities, then the rows are removed, their costs spread over their
  // entries, and x_j and those singletons are fixed. The entries come from lister, not from the
  // matrix directly.
  const int32_t m = obj->numcon, nil = m + obj->numvar;
  if (par->loglevel >= 1) prlog_trace(par, obj, 0, 1, j, "forcing", obj->bkx[j], obj->blx[j], obj->bux[j]);
  int32_t *cons = prslv_take<int32_t>(buf, m);
  double *coef = prslv_take<double>(buf, m);
  int64_t c = 0;
  lister(context, 0, j, &c, cons, coef);
  int32_t r = 0;
  // The forced side of constraint i: 1 lower, 0 upper.
  auto lowerside = [&](double a) -> int32_t {
    if ((direction == 1 && a > par->tolaij) || (direction == 0 && a < -par->tolaij)) return 1;
    if ((direction == 1 && a < -par->tolaij) || (direction == 0 && a > par->tolaij)) return 0;
    FATAL(obj, "Impossible");
    return -1;
  };
  auto sideitem = [&](int32_t i, double a) { return lowerside(a) ? gly[i] : guy[i]; };
  for (int64_t q = 0; q < c && r == 0 && stat->prosta == 0; q++) {
    const int32_t i = cons[q];
    CHECK(obj, obj->bkc[i] != LRX_BK_FR);
    if (obj->bkc[i] == LRX_BK_FX) continue;
    const int32_t lw = lowerside(coef[q]);
    const int32_t item = lw ? gly[i] : guy[i];
    CHECK(obj, item != nil);
    // A row bounded by its own slack needs no equality. The others are pinned to one side, each
    // under a record of its own.
    if (item == i) continue;
    // The slack cost at the forced dual value. Its sign picks the side that the row must sit on;
    // for a ranged row with a value within tols of 0 the lower side is taken.
    const double s = obj->cc[i] + (lw ? bly[i] : buy[i]);
    const int32_t K = obj->bkc[i];
    int32_t atlower = -1;
    if (K == LRX_BK_LO && s >= -par->tols) atlower = 1;
    else if (K == LRX_BK_RA && s >= -par->tols) atlower = 1;
    else if (K == LRX_BK_RA && s <= par->tols) atlower = 0;
    else if (K == LRX_BK_UP && s <= par->tols) atlower = 0;
    else FATAL(obj, "Constraint %d of forcing variable %d: slack cost %e", i, j, s);
    r = prlog_fixconatbound(nullptr, 0, par, obj, sol, stat, i, atlower, lists);
  }
  if (r == 0 && stat->prosta == 0) {
    // With null arrays lister is asked for the length alone, so the record can be sized before the
    // entries are fetched into it.
    int64_t S = 0;
    for (int64_t q = 0; q < c; q++) {
      int64_t k = 0;
      lister(context, 1, cons[q], &k, nullptr, nullptr);
      S += k;
    }
    int32_t *ib = nullptr;
    double *rb = nullptr;
    r = prslvstk_push(obj, par, stat, 23, 5 * c + S + 3, 6 * c + S + 2, 0, 0, &ib, &rb);
    if (r == 0) {
      prlog_printf(par, obj, 3, "Forcing variable %d.\n", j + par->idxbase);
      stat->numforcevarcon += (int32_t)c;
      stat->numforcevar++;
      ib[0] = j, ib[1] = obj->bkx[j], ib[2] = (int32_t)c;
      rb[0] = obj->blx[j], rb[1] = obj->bux[j];
      // The record is laid out by field, not by row: c indices, then c keys, c items, c item keys
      // and c counts, then the entries. The doubles hold three numbers per row, two bounds per
      // item, one cost per item and the entry values.
      int32_t *iidx = ib + 3, *ikey = iidx + c, *iitem = ikey + c, *iitemkey = iitem + c, *icnt = iitemkey + c;
      int32_t *ient = icnt + c;
      double *rcon = rb + 2, *rbnd = rcon + 3 * c, *rcost = rbnd + 2 * c, *rent = rcost + c;
      int64_t pos = 0;
      // Gathers the data of the whole set of rows before the first one is changed, because the
      // second loop alters costs and keys that later rows still have to record.
      for (int64_t q = 0; q < c; q++) {
        const int32_t i = cons[q];
        const int32_t item = sideitem(i, coef[q]);
        if (item < 0) FATAL(obj, "Bounding item %d of constraint %d", item, i);
        if (item == nil) {
          optdat_printbound(obj->sys, "xc", (uint32_t)i, obj->bkc[i], 0.0, obj->blc[i], obj->buc[i]);
          FATAL(obj, "No bounding singleton j: %d i: %d\n", j, i);
        }
        iidx[q] = i;
        ikey[q] = obj->bkc[i];
        iitem[q] = item;
        rcon[3 * q] = obj->cc[i], rcon[3 * q + 1] = obj->blc[i], rcon[3 * q + 2] = obj->buc[i];
        if (item < m) {
          iitemkey[q] = obj->bkc[item];
          rbnd[2 * q] = obj->blc[item], rbnd[2 * q + 1] = obj->buc[item];
          rcost[q] = obj->cc[item];
        } else {
          const int32_t k = item - m;
          CHECK(obj, varnz[k] == 1);
          iitemkey[q] = obj->bkx[k];
          rbnd[2 * q] = obj->blx[k], rbnd[2 * q + 1] = obj->bux[k];
          rcost[q] = obj->cx[k];
        }
        int64_t k = 0;
        lister(context, 1, i, &k, ient + pos, rent + pos);
        icnt[q] = (int32_t)k;
        pos += k;
      }
      CHECK(obj, pos == S);
      pos = 0;
      for (int64_t q = 0; q < c; q++) {
        const int32_t i = iidx[q], cnt = icnt[q];
        int32_t *ents = ient + pos;
        double *evs = rent + pos;
        pos += cnt;
        // Brings a variable to a fixed place in the row's recorded entry list: x_j to the front
        // and the singleton to the second place. Index and value must move together.
        auto swapto = [&](int32_t var, int32_t at) {
          int32_t p = -1;
          for (int32_t t = 0; t < cnt && p < 0; t++)
            if (ents[t] == var) p = t;
          if (p < 0) FATAL(obj, "Variable %d not in constraint %d", var, i);
          std::swap(ents[p], ents[at]);
          std::swap(evs[p], evs[at]);
        };
        swapto(j, 0);
        CHECK(obj, ents[0] == j);
        // t is the multiplier with which the row is folded into the costs. For a row bounded by
        // its own slack it is -cc[i], so a times cc[i] is added to the columns.
        double t = 0.0;
        const int32_t item = iitem[q];
        int32_t k = -1;
        if (item == i) {
          t = -obj->cc[i];
        } else {
          k = item - m;
          CHECK(obj, k != j && varnz[k] == 1 && cnt >= 2);
          if (obj->bkc[i] != LRX_BK_FX)
            FATAL(obj, "i: %d j: %d not fixed constraint jb: %d cc: %e cx: %e aij: %e", i, j, k, obj->cc[i],
                  obj->cx[k], evs[0]);
          swapto(k, 1);
          CHECK(obj, ents[1] == k && ents[0] == j);
          // Chosen so that the singleton's own cost becomes 0. With cx_k = 6 and a coefficient of
          // 2, t is 3; an entry of 4 then lowers its column's cost by 12 and the singleton's cost
          // to 6 - 3·2 = 0.
          t = obj->cx[k] / evs[1];
          obj->cfix += 0.5 * (obj->blc[i] + obj->buc[i]) * (obj->cc[i] + t);
        }
        for (int32_t p = 0; p < cnt; p++) {
          const int32_t l = ents[p];
          const double bb = evs[p];
          obj->cx[l] -= t * bb;
          // The caller's array holds a pair of numbers for each variable, and both follow the
          // change in cost.
          pairs[2 * (int64_t)l] -= t * bb;
          pairs[2 * (int64_t)l + 1] -= t * bb;
          CHECK(obj, varnz[l] > 0);
          if (--varnz[l] == 1 && lists) prslvlist_addvar(lists, l);
        }
        if (k >= 0) {
          const int32_t bk = obj->bkx[k];
          // The singleton is put at its one finite bound, or at 0 when free. A ranged one is not
          // expected here, as it would leave the choice between two bounds open.
          CHECK(obj, bk == LRX_BK_FR || bk == LRX_BK_LO || bk == LRX_BK_UP);
          const double v = bk == LRX_BK_FR ? 0.0 : bk == LRX_BK_LO ? obj->blx[k] : obj->bux[k];
          prlog_fixcol(par, obj, stat, varnz, k, obj->cx[k], v);
        }
        prlog_freerow(par, obj, stat, connz, i, 0.0);
      }
      // Each row of x_j has been freed and has lowered its count, so nothing may remain before it
      // is fixed.
      CHECK(obj, varnz[j] == 0);
      const int32_t bk = obj->bkx[j];
      const double v = bk == LRX_BK_FR ? 0.0 : direction == 1 ? obj->blx[j] : obj->bux[j];
      prlog_fixcol(par, obj, stat, varnz, j, obj->cx[j], v);
      prslvsolblock *b = sol ? &sol->itr : nullptr;
      if (b && updating(par)) {
        auto fixed = [&](int32_t l) {
          CHECK(obj, obj->bkx[l] == LRX_BK_FX);
          b->skx[l] = LRX_SK_FIX;
          if (par->updateprimal) b->xx[l] = (obj->blx[l] + obj->bux[l]) / 2;
          if (par->updatedual) {
            b->slx[l] = std::fmax(obj->cx[l], 0.0);
            b->sux[l] = std::fmax(-obj->cx[l], 0.0);
            if (b->snx) b->snx[l] = 0.0;
          }
        };
        fixed(j);
        for (int64_t q = 0; q < c; q++) {
          const int32_t i = iidx[q];
          if (iitem[q] != i) fixed(iitem[q] - m);
          b->skc[i] = removedkey(par);
          if (par->updateprimal) b->xc[i] = 0.0;
          if (par->updatedual) b->y[i] = b->slc[i] = b->suc[i] = 0.0;
        }
      }
      // The commit result is passed to the caller, after the solution was updated; the work arrays
      // below are handed back in the reverse order of their taking on each path.
      r = prslvstk_commit(obj, par, stat, &ib, &rb);
    }
  }
  prslv_giveback(buf, &coef);
  prslv_giveback(buf, &cons);
  return r;
}

// ---------------------------------------------------------------- doubleton variables

void prlog_listimpliedbounds(const prslvpar *, const prslv *obj, const int32_t *conislinear, const int32_t *ncilax,
                             const int32_t *nciuax, const double *lax, const double *uax, int32_t j, int32_t count,
                             const int32_t *cons, const double *coefs, int32_t *locon, double *lower, int32_t *upcon,
                             double *upper) {
  const int32_t m = obj->numcon, bk = obj->bkx[j];
  *locon = *upcon = m;
  *lower = *upper = 0.0;
  // Keeps the tightest candidate and the row it came from. numcon marks that none was found, so
  // the 0 in lower or upper means nothing then. On a tie the first row wins.
  auto lowerbound = [&](double v, int32_t i) {
    if (*locon == m || v > *lower) *locon = i, *lower = v;
  };
  auto upperbound = [&](double v, int32_t i) {
    if (*upcon == m || v < *upper) *upcon = i, *upper = v;
  };
  for (int32_t q = 0; q < count; q++) {
    const int32_t i = cons[q];
    const double a = coefs[q];
    // A row with two or more infinite contributions on both sides cannot bound x_j, as one would
    // remain after taking x_j out.
    if (obj->bkc[i] == LRX_BK_FR || !conislinear[i] || (ncilax[i] >= 2 && nciuax[i] >= 2) || a == 0.0) continue;
    const int32_t bkc = obj->bkc[i];
    // From the lower side: a x_j >= blc - (uax without j); from the upper side: a x_j <= buc - (lax without j).
    if (haslo(bkc)) {
      // own tells whether x_j itself adds a finite term to the activity bound. If so it has to be
      // taken out again, otherwise it must be the single infinite term.
      const int32_t own = a > 0 ? hasup(bk) : haslo(bk);
      double v = 0.0;
      int32_t ok = 0;
      if (own && nciuax[i] == 0) v = (obj->blc[i] - uax[i]) / a + (a > 0 ? obj->bux[j] : obj->blx[j]), ok = 1;
      else if (!own && nciuax[i] == 1) v = (obj->blc[i] - uax[i]) / a, ok = 1;
      if (ok) a > 0 ? lowerbound(v, i) : upperbound(v, i);
    }
    if (hasup(bkc)) {
      const int32_t own = a > 0 ? haslo(bk) : hasup(bk);
      double v = 0.0;
      int32_t ok = 0;
      if (own && ncilax[i] == 0) v = (obj->buc[i] - lax[i]) / a + (a > 0 ? obj->blx[j] : obj->bux[j]), ok = 1;
      else if (!own && ncilax[i] == 1) v = (obj->buc[i] - lax[i]) / a, ok = 1;
      if (ok) a > 0 ? upperbound(v, i) : lowerbound(v, i);
    }
  }
}

int32_t prlog_doubletonchain(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, int32_t *connz,
                             int32_t *varnz, int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, void *context,
                             prslv_entrylister lister, int32_t r, int32_t v, const int32_t *cons, const int32_t *vars,
                             int32_t *refused, int32_t *outcount, int32_t *outidx, double *dense, int32_t *colflags,
                             prslvlist *lists, stkbuf *buf) {
  *refused = 0;
  // Removes v rows by using each to eliminate one variable from the root row r. The root is held
  // in dense with colflags marking its columns and outidx listing them. Equalities make their
  // variable vanish, inequalities turn it into a scaled slack that lives in the root alone.
  int64_t s = 0;
  for (int32_t l = 0; l < v; l++) {
    int64_t c = 0;
    lister(context, 1, cons[l], &c, nullptr, nullptr);
    s += c;
  }
  int32_t *ib = nullptr;
  double *rb = nullptr;
  const int32_t st = prslvstk_push(obj, par, stat, 33, 6 * (int64_t)v + s + 3, 7 * (int64_t)v + s + 1, 0, 0, &ib, &rb);
  if (st) return st;
  prlog_printf(par, obj, 5, "Eliminate variable doubleton chain. Number of variables: %d.\n", v);
  ib[0] = v;
  ib[1] = r;
  for (int32_t l = 0; l < v; l++) {
    const int32_t k = cons[l], j = vars[l];
    tracecon(par, obj, 3, k, "current");
    tracevar(par, obj, 3, j, "current");
    ib[2 + l] = k;
    ib[2 + v + l] = j;
    ib[2 + 2 * v + l] = obj->bkc[k];
    ib[2 + 3 * v + l] = obj->bkx[j];
    ib[2 + 4 * v + l] = connz[k];
    rb[l] = obj->cc[k];
    rb[v + l] = obj->blc[k];
    rb[2 * v + l] = obj->buc[k];
    rb[4 * v + l] = obj->blx[j];
    rb[5 * v + l] = obj->bux[j];
  }
  // The root's entries, scattered into the dense array.
  int64_t cnt = 0;
  {
    double *vals = prslv_take<double>(buf, obj->numvar);
    lister(context, 1, r, &cnt, outidx, vals);
    // After this, dense and colflags describe the root and are changed step by step; a column has
    // its flag set when it belongs to the row.
    for (int64_t q = 0; q < cnt; q++) {
      dense[outidx[q]] = vals[q];
      colflags[outidx[q]] = 1;
    }
    prslv_giveback(buf, &vals);
  }
  prslvsolblock *b = sol ? &sol->itr : nullptr;
  const int32_t upd = b && updating(par);
  int64_t pos = 0;
  for (int32_t l = 0; l < v; l++) {
    const int32_t k = cons[l], j = vars[l];
    CHECK(obj, obj->bkx[j] != LRX_BK_FX);
    int64_t ck = 0;
    int32_t *ks = ib + 2 + 6 * v + pos;
    double *kv = rb + 7 * v + pos;
    // The entries of row k are written straight into the record and used from there, which saves a
    // work array.
    lister(context, 1, k, &ck, ks, kv);
    pos += ck;
    double g = 0.0;
    int32_t found = 0;
    for (int64_t q = 0; q < ck; q++)
      if (ks[q] == j) g = kv[q], found = 1;
    CHECK(obj, found);
    const double F = dense[j];
    // Recorded here and not in the table above, because earlier steps of the chain may have
    // changed the cost of x_j.
    rb[3 * v + l] = obj->cx[j];
    rb[6 * v + l] = F;
    CHECK(obj, std::fabs(g) >= par->tolaij);
    // The multiple of row k that is subtracted from the root to cancel x_j. With a root entry of 3
    // and a pivot of 6 it is 0.5: an entry of 1 in row k adds -0.5 to the root, and a right side
    // of 12 lowers the root's sides by 6.
    const double rho = F / g;
    for (int64_t q = 0; q < ck; q++) {
      const int32_t h = ks[q];
      CHECK(obj, obj->bkx[h] != LRX_BK_FX);
      // Row k is about to go, so each of its variables loses an entry; one that newly enters the
      // root gets it back below.
      if (--varnz[h] == 1) prslvlist_addvar(lists, h);
      CHECK(obj, varnz[h] >= 0);
      if (h == j) continue;
      obj->cx[h] -= obj->cx[j] * kv[q] / g;
      // Either the column is in the root already and its value changes, or it is fill-in and has
      // to be flagged, listed and counted. A value that cancels is kept for now and sorted out at
      // the end.
      if (colflags[h]) {
        dense[h] -= kv[q] * rho;
      } else {
        colflags[h] = 1;
        dense[h] = -(kv[q] * rho);
        outidx[cnt++] = h;
        varnz[h]++;
      }
    }
    const int32_t eq = obj->bkc[k] == LRX_BK_FX;
    ib[2 + 5 * v + l] = eq;
    const double absg = std::fabs(g);
    if (eq) {
      // For an equality the root, the objective and x_j's cost all take their constant share of
      // mid. The flag is cleared because x_j is no longer in the root.
      const double mid = (obj->blc[k] + obj->buc[k]) * 0.5;
      colflags[j] = 0;
      obj->cfix += obj->cx[j] * mid / g + obj->cc[k] * mid;
      CHECK(obj, obj->bkc[r] != LRX_BK_FR);
      obj->cfix += obj->cc[r] * rho * mid;
      prlog_setcon(par, obj, stat, r, obj->bkc[r], obj->cc[r],
                   haslo(obj->bkc[r]) ? obj->blc[r] - rho * mid : obj->blc[r],
                   hasup(obj->bkc[r]) ? obj->buc[r] - rho * mid : obj->buc[r]);
      prlog_fixcol(par, obj, stat, varnz, j, 0.0, 0.0);
      if (upd) {
        b->skx[j] = LRX_SK_FIX;
        if (par->updateprimal) b->xx[j] = 0.0, b->xc[r] -= rho * mid;
      }
    } else {
      const int32_t bkk = obj->bkc[k];
      // The column is reused for the activity of row k divided by |g|. Its root coefficient is rho
      // |g|, which is F up to the sign of g, and the sides of row k divided by |g| become its
      // bounds.
      dense[j] = g >= 0 ? F : -F;
      const double cost = g >= 0 ? obj->cc[k] * absg + obj->cx[j] : obj->cc[k] * absg - obj->cx[j];
      prlog_setvar(par, obj, stat, j, bkk, cost, haslo(bkk) ? obj->blc[k] / absg : -PRSLV_INF,
                   hasup(bkk) ? obj->buc[k] / absg : PRSLV_INF);
      // Its one remaining entry is the one in the root, which makes it a column singleton worth
      // another look.
      varnz[j] = 1;
      prslvlist_addvar(lists, j);
      if (upd) {
        b->skx[j] = b->skc[k];
        if (par->updateprimal) b->xx[j] = b->xc[k] / absg;
        if (par->updatedual) b->slx[j] = b->slc[k] * absg, b->sux[j] = b->suc[k] * absg;
      }
    }
    prlog_freerow(par, obj, stat, connz, k, 0.0);
    if (upd) {
      b->skc[k] = removedkey(par);
      if (par->updateprimal) b->xc[k] = 0.0;
      if (par->updatedual) b->y[k] = b->slc[k] = b->suc[k] = 0.0;
    }
  }
  prslvlist_addcon(lists, r);
  // The root has changed throughout, so its activity bounds are rebuilt from zero out of the
  // entries that remain rather than adjusted term by term.
  ncilax[r] = nciuax[r] = 0;
  lax[r] = uax[r] = 0.0;
  int64_t kept = 0;
  for (int64_t q = 0; q < cnt; q++) {
    const int32_t h = outidx[q];
    // An unset flag marks a column that was eliminated. Clearing the flags while walking the list
    // leaves colflags ready for the next call.
    if (!colflags[h]) continue;
    colflags[h] = 0;
    // Entries at or below tolaij in size are dropped as cancelled, and their variable loses the
    // count it had for the root.
    if (std::fabs(dense[h]) > par->tolaij) {
      outidx[kept++] = h;
      checkpro_addactivity(obj, ncilax, nciuax, lax, uax, r, obj->blx[h], obj->bux[h], dense[h], obj->bkx[h]);
    } else if (--varnz[h] == 1) {
      prslvlist_addvar(lists, h);
    }
  }
  *outcount = (int32_t)kept;
  connz[r] = (int32_t)kept;
  return prslvstk_commit(obj, par, stat, &ib, &rb);
}

// ---------------------------------------------------------------- doubleton blocks

namespace {

// The columns of the block's partners into the record from ints[pos] and reals[rpos], each with
// its block constraint first; the accessor's flags (rootflags) are cleared again.
void blockpartners(prslv *obj, int32_t d, const int32_t *M, const int32_t *N, void *context,
                   prslv_columnaccessor accessor, int32_t *ints, double *reals, int64_t pos, int64_t rpos,
                   int64_t intend, int32_t *counts, int32_t countstride, double *dense, int32_t *rootflags) {
  for (int32_t l = 0; l < d; l++) {
    int64_t c = 0;
    // The accessor writes the row indices into the record, the values into dense and marks into
    // rootflags. The loop below collects the values and clears each mark again, so the next column
    // starts with clean flags.
    accessor(context, N[l], &c, ints + pos, dense, rootflags);
    CHECK(obj, pos + c <= intend);
    counts[countstride * l] = (int32_t)c;
    int64_t front = -1;
    for (int64_t q = 0; q < c; q++) {
      const int32_t K = ints[pos + q];
      reals[rpos + q] = dense[K];
      bitvec_clearlist(1, rootflags, &K);
      if (K == M[l]) front = q;
    }
    // A partner without an entry in its own block row would have no pivot.
    CHECK(obj, front >= 0);
    std::swap(ints[pos], ints[pos + front]);
    std::swap(reals[rpos], reals[rpos + front]);
    pos += c;
    rpos += c;
  }
  CHECK(obj, pos == intend);
}

// The partner's entry a in constraint K (off its shift t) moves onto the root: K's sides and cfix
// take a t, and the root's entry at K becomes old - a aR/aN, listed when new and dropped (root flag
// cleared) when it cancels.
void blockentry(const prslvpar *par, prslv *obj, int32_t K, double a, double aR, double aN, double t, double *dense,
                int32_t *listed, int32_t *rootflags, int32_t *outcons, int64_t *cnt) {
  // With a = 4, aR = 3, aN = 2 and t = 5, the partner equals 5 - 1.5 x_R: the finite sides of K
  // drop by 20 and the root's entry becomes old - 6.
  obj->cfix += obj->cc[K] * t * a;
  if (haslo(obj->bkc[K])) obj->blc[K] -= t * a;
  if (hasup(obj->bkc[K])) obj->buc[K] -= t * a;
  const double old = bitvec_test(rootflags, K) ? dense[K] : 0.0;
  const double nw = old - a * aR / aN;
  // listed records that K stands in outcons, while the root flag says that its entry is nonzero.
  // Keeping them apart lets an entry cancel and come back without being listed twice.
  if (!bitvec_test(listed, K)) {
    dense[K] = 0.0;
    bitvec_setlist(1, listed, &K);
    CHECK(obj, *cnt < obj->numcon);
    outcons[(*cnt)++] = K;
  }
  // Cancellation is judged against the old entry as well as in absolute terms, since the
  // difference of two nearly equal numbers is mostly rounding error.
  if (std::fabs(nw) > std::max(std::fabs(old) * par->elimtolpiv, par->tolaij)) {
    dense[K] = nw;
    bitvec_setlist(1, rootflags, &K);
  } else {
    dense[K] = 0.0;
    bitvec_clearlist(1, rootflags, &K);
  }
}

}  // namespace

int32_t prlog_elimdoubletonblock(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, int32_t R, int32_t d,
                                 const int32_t *M, const int32_t *N, const int32_t *, const int32_t *varislinear,
                                 int32_t *connz, int32_t *varnz, int32_t *ncilax, int32_t *nciuax, double *lax,
                                 double *uax, void *context, prslv_columnaccessor accessor, int32_t *outcount,
                                 int32_t *outcons, double *dense, int32_t *listed, int32_t *ndropped,
                                 int32_t *dropped, prslvlist *lists, int32_t *rootflags) {
  // Each block row M[l] ties the root R to a partner N[l] by an equality of two entries. The
  // partners are expressed through the root, their bounds, costs and other entries move onto it,
  // and the block rows and partners leave. The root's new column is returned in outcons and dense.
  const int32_t n = obj->numvar;
  if (ndropped) *ndropped = 0;
  int64_t s = 0;
  for (int32_t l = 0; l < d; l++) s += varnz[N[l]];
  int32_t *ib = nullptr;
  double *rb = nullptr;
  const int32_t st = prslvstk_push(obj, par, stat, 42, s + 5 * (int64_t)d + 5, s + 8 * (int64_t)d + 3, 0, 0, &ib, &rb);
  if (st) return st;
  prlog_printf(par, obj, 5, "Eliminate doubleton block. Number of constraints: %d. Root: %d. varnz[root]: %d linear root: %d\n",
               d, R, varnz[R], varislinear[R] ? 1 : 0);
  stat->numdoublock++;
  stat->numdoucon += d;
  ib[0] = d;
  // Both slots start as numvar, meaning no source; the sources of the root's new bounds are
  // written once the loop over the block has found them.
  ib[1] = ib[2] = n;
  for (int32_t l = 0; l < d; l++) {
    ib[3 + 2 * l] = M[l];
    ib[4 + 2 * l] = obj->bkc[M[l]];
    rb[3 * l] = obj->cc[M[l]];
    rb[3 * l + 1] = obj->blc[M[l]];
    rb[3 * l + 2] = obj->buc[M[l]];
  }
  ib[3 + 2 * d] = R;
  ib[4 + 2 * d] = obj->bkx[R];
  rb[3 * d] = obj->cx[R];
  rb[3 * d + 1] = obj->blx[R];
  rb[3 * d + 2] = obj->bux[R];
  for (int32_t l = 0; l < d; l++) {
    const int32_t j = N[l];
    ib[5 + 2 * d + 3 * l] = j;
    ib[6 + 2 * d + 3 * l] = obj->bkx[j];
    rb[5 * d + 3 + 3 * l] = obj->cx[j];
    rb[5 * d + 4 + 3 * l] = obj->blx[j];
    rb[5 * d + 5 + 3 * l] = obj->bux[j];
  }
  // Fills in the entry counts as well, every third integer starting in the partner table, which
  // the loops below use to step from column to column.
  blockpartners(obj, d, M, N, context, accessor, ib, rb, 5 + 5 * (int64_t)d, 8 * (int64_t)d + 3,
                s + 5 * (int64_t)d + 5, ib + 7 + 2 * d, 3, dense, rootflags);
  int64_t pos = 0, rpos = 0;
  int64_t cnt = 0;
  accessor(context, R, &cnt, outcons, dense, listed);
  for (int64_t q = 0; q < cnt; q++) bitvec_setlist(1, rootflags, outcons + q);
  const int32_t bkr = obj->bkx[R];
  // The root is taken out of its rows completely and put back at the end, because its entries and
  // its bounds may both change.
  for (int64_t q = 0; q < cnt; q++) {
    const int32_t K = outcons[q];
    CHECK(obj, connz[K] >= 1 && connz[K] <= n);
    connz[K]--;
    checkpro_delactivity(obj, ncilax, nciuax, lax, uax, K, obj->blx[R], obj->bux[R], dense[K], bkr);
  }
  // The source of each side is R itself, a partner, or numvar for none. Together with the flags
  // below it tells later whose bound the root has inherited.
  int32_t losrc = haslo(bkr) ? R : n, upsrc = hasup(bkr) ? R : n;
  int32_t lofromup = 0, upfromup = 0;  // which bound of the source partner gave each side
  double lo = haslo(bkr) ? obj->blx[R] : -PRSLV_INF, up = hasup(bkr) ? obj->bux[R] : PRSLV_INF;
  double cR = obj->cx[R];
  pos = 5 + 5 * (int64_t)d;
  rpos = 8 * (int64_t)d + 3;
  for (int32_t l = 0; l < d; l++) {
    const int32_t Ml = M[l], j = N[l];
    const int64_t c = ib[7 + 2 * d + 3 * l];
    const double aR = dense[Ml], aN = rb[rpos], mid = (obj->blc[Ml] + obj->buc[Ml]) * 0.5;
    CHECK(obj, ib[pos] == Ml);
    rb[3 * d + 3 + l] = aR;
    rb[4 * d + 3 + l] = mid;
    const int32_t bkj = obj->bkx[j];
    const double blj = obj->blx[j], buj = obj->bux[j], cxj = obj->cx[j];
    auto lower = [&](double v, int32_t fromup) {
      if (losrc == n || v > lo) lo = v, losrc = j, lofromup = fromup;
    };
    auto upper = [&](double v, int32_t fromup) {
      if (upsrc == n || v < up) up = v, upsrc = j, upfromup = fromup;
    };
    boundsthrough(aR, aN, mid, bkj, blj, buj, lower, upper);
    const double t = mid / aN;
    // The partner is (mid - aR x_R) / aN, so its cost sends -aR cx / aN to the root and cx mid /
    // aN to the constant.
    cR -= aR * cxj / aN;
    obj->cfix += obj->cc[Ml] * mid + cxj * t;
    // Clears the root's mark in the block row, so that the final pass treats this entry as gone,
    // and then frees the row.
    bitvec_clearlist(1, rootflags, &Ml);
    prlog_freerow(par, obj, stat, connz, Ml, 0.0);
    prlog_fixcol(par, obj, stat, varnz, j, 0.0, 0.0);
    // Starts at 1 because the first entry belongs to the block row, which has just been freed.
    for (int64_t q = 1; q < c; q++) {
      const int32_t K = ib[pos + q];
      const double a = rb[rpos + q];
      connz[K]--;
      CHECK(obj, connz[K] >= 0);
      checkpro_delactivity(obj, ncilax, nciuax, lax, uax, K, blj, buj, a, bkj);
      blockentry(par, obj, K, a, aR, aN, t, dense, listed, rootflags, outcons, &cnt);
    }
    pos += c;
    rpos += c;
  }
  ib[1] = losrc;
  ib[2] = upsrc;
  const int32_t key = losrc == n ? (upsrc == n ? LRX_BK_FR : LRX_BK_UP) : (upsrc == n ? LRX_BK_LO : LRX_BK_RA);
  int64_t kept = 0;
  // Rows whose mark is still set form the root's new column and get its contribution with the new
  // bounds. The marks are cleared on the way, while listed stays set for the kept rows alone.
  for (int64_t q = 0; q < cnt; q++) {
    const int32_t K = outcons[q];
    prslvlist_addcon(lists, K);
    if (bitvec_test(rootflags, K)) {
      bitvec_clearlist(1, rootflags, &K);
      checkpro_addactivity(obj, ncilax, nciuax, lax, uax, K, lo, up, dense[K], key);
      connz[K]++;
      outcons[kept++] = K;
    } else {
      bitvec_clearlist(1, listed, &K);
      if (dropped && obj->bkc[K] != LRX_BK_FR) dropped[(*ndropped)++] = K;
    }
  }
  *outcount = (int32_t)kept;
  varnz[R] = (int32_t)kept;
  if (kept == 1) prslvlist_addvar(lists, R);
  prslvsolblock *b = sol ? &sol->itr : nullptr;
  const int32_t oldskx = b && updating(par) ? b->skx[R] : 0;
  prlog_setvar(par, obj, stat, R, key, cR, lo, up);
  if (b && updating(par)) {
    CHECK(obj, par->remkeybasic);
    // The block has d + 1 variables, and d rows leave. If all d + 1 were basic, the root stays
    // basic. With fewer, it takes the side inherited from a partner that rested on the bound
    // behind it, or becomes UNK if d were basic, itself included.
    int32_t basics = oldskx == LRX_SK_BAS;
    for (int32_t l = 0; l < d; l++) basics += b->skx[N[l]] == LRX_SK_BAS;
    if (basics <= d) {
      auto partnerkey = [&](int32_t src, int32_t fromup) {
        for (int32_t l = 0; l < d; l++)
          if (N[l] == src) return b->skx[src] == (fromup ? LRX_SK_UPR : LRX_SK_LOW);
        return false;
      };
      int32_t sk = 0;
      if (losrc != n && losrc != R && partnerkey(losrc, lofromup)) sk = LRX_SK_LOW;
      else if (upsrc != n && upsrc != R && partnerkey(upsrc, upfromup)) sk = LRX_SK_UPR;
      if (sk) b->skx[R] = sk;
      else if (basics == d && oldskx == LRX_SK_BAS) b->skx[R] = LRX_SK_UNK;
    }
    // Walks the partner columns once more from the record, since their data in the object has been
    // overwritten by the fixing.
    pos = 5 + 5 * (int64_t)d;
    rpos = 8 * (int64_t)d + 3;
    for (int32_t l = 0; l < d; l++) {
      const int32_t j = N[l], bkj = ib[6 + 2 * d + 3 * l];
      const int64_t c = ib[7 + 2 * d + 3 * l];
      const double aR = rb[3 * d + 3 + l], aN = rb[rpos], mid = rb[4 * d + 3 + l];
      if (par->updateprimal)
        for (int64_t q = 1; q < c; q++) b->xc[ib[pos + q]] -= rb[rpos + q] * mid / aN;
      if (par->updatedual) {
        // Partner multipliers move to the root scaled by |aR / aN|. With equal signs a partner's
        // upper bound acts as a lower bound of the root, so the pair is crossed; with different
        // signs it is not.
        const double qq = aR / aN;
        if ((aR >= 0 && aN >= 0) || (aR <= 0 && aN <= 0)) {
          if (hasup(bkj)) b->slx[R] += b->sux[j] * qq;
          if (haslo(bkj)) b->sux[R] += b->slx[j] * qq;
        } else {
          if (hasup(bkj)) b->sux[R] -= b->sux[j] * qq;
          if (haslo(bkj)) b->slx[R] -= b->slx[j] * qq;
        }
      }
      const int32_t Ml = M[l];
      b->skc[Ml] = removedkey(par);
      b->skx[j] = LRX_SK_FIX;
      if (par->updateprimal) b->xc[Ml] = 0.0, b->xx[j] = (obj->blx[j] + obj->bux[j]) * 0.5;
      if (par->updatedual) {
        b->slx[j] = std::max(obj->cx[j], 0.0);
        b->sux[j] = std::max(-obj->cx[j], 0.0);
        b->y[Ml] = -obj->cc[Ml];
        b->slc[Ml] = b->suc[Ml] = 0.0;
      }
      pos += c;
      rpos += c;
    }
  }
  return prslvstk_commit(obj, par, stat, &ib, &rb);
}

// ---------------------------------------------------------------- duplicate columns

int32_t prlog_dupslack(const char *, int32_t, const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, double a,
                       const int32_t *conislinear, const int32_t *, int32_t *connz, int32_t *varnz, int32_t *ncilax,
                       int32_t *nciuax, double *lax, double *uax, int32_t i, int32_t j, int64_t ni,
                       const int32_t *icols, const double *ivals, int64_t nj, const int32_t *jrows,
                       const double *jvals, prslvlist *lists) {
  const int32_t K = obj->bkc[i], bkj = obj->bkx[j];
  CHECK(obj, K != LRX_BK_FR && K != LRX_BK_FX);
  // The activity without x_j absorbs the range of a x_j.
  int32_t key = K;
  // The column of x_j behaves like the slack of row i, so x_j is dropped and the sides are widened
  // by the range of a x_j. A side is lost when the bound of x_j that it depends on is missing.
  double bl = obj->blc[i], bu = obj->buc[i];
  auto droplower = [&]() {
    key = hasup(key) ? LRX_BK_UP : LRX_BK_FR;
    bl = -PRSLV_INF;
  };
  auto dropupper = [&]() {
    key = haslo(key) ? LRX_BK_LO : LRX_BK_FR;
    bu = PRSLV_INF;
  };
  // With a = 2, 0 <= x_j <= 3 and 4 <= row <= 10, the rest of the row may range from 4 - 6 = -2 to
  // 10 - 0 = 10.
  if (a >= 0) {
    if (haslo(key)) hasup(bkj) ? (void)(bl = obj->blc[i] - a * obj->bux[j]) : droplower();
    if (hasup(key)) haslo(bkj) ? (void)(bu = obj->buc[i] - a * obj->blx[j]) : dropupper();
  } else {
    if (hasup(key)) hasup(bkj) ? (void)(bu = obj->buc[i] - a * obj->bux[j]) : dropupper();
    if (haslo(key)) haslo(bkj) ? (void)(bl = obj->blc[i] - a * obj->blx[j]) : droplower();
  }
  // A row that lost its last side is removed in the same step. Its remaining entries, without x_j,
  // then go into the record, which is why one is subtracted from the count.
  const int32_t freed = key == LRX_BK_FR;
  CHECK(obj, !freed || connz[i] > 0);
  const int64_t t = freed ? connz[i] - 1 : 0;
  int32_t *ib = nullptr;
  double *rb = nullptr;
  const int32_t st = prslvstk_push(obj, par, stat, 19, 5 + t, 7 + t, 0, 0, &ib, &rb);
  if (st) return st;
  prlog_printf(par, obj, 6, "Constraint variable %d and variable %d is duplicate. %d\n", i + par->idxbase,
               j + par->idxbase, connz[i]);
  tracecon(par, obj, 3, i, "current");
  tracevar(par, obj, 3, j, "current");
  ib[0] = i;
  ib[1] = K;
  ib[2] = j;
  ib[3] = bkj;
  ib[4] = (int32_t)t;
  rb[0] = obj->cc[i];
  rb[1] = obj->blc[i];
  rb[2] = obj->buc[i];
  rb[3] = obj->cx[j];
  rb[4] = a;
  rb[5] = obj->blx[j];
  rb[6] = obj->bux[j];
  prslvsolblock *b = sol ? &sol->itr : nullptr;
  // The kept value of j is read only when there is one to update: the block may have no arrays.
  const double xj = b && updating(par) && par->updateprimal ? b->xx[j] : 0.0;
  // Fixing at 0 as the new state takes the old contribution of x_j out and puts a zero in, so the
  // variable vanishes from the activity bounds of its rows.
  prlog_varboundrows(0.0, 0.0, par, obj, ncilax, nciuax, lax, uax, j, nj, jrows, jvals, LRX_BK_FX, lists);
  connz[i]--;
  prlog_fixcol(par, obj, stat, varnz, j, 0.0, 0.0);
  if (freed) {
    CHECK(obj, conislinear[i] && i >= 0 && i < obj->numcon);
    int64_t k = 0;
    for (int64_t q = 0; q < ni; q++) {
      const int32_t c = icols[q];
      if (c == j || obj->bkx[c] == LRX_BK_FX) continue;
      if (k < t) ib[5 + k] = c, rb[7 + k] = ivals[q];
      k++;
      varnz[c]--;
      CHECK(obj, varnz[c] >= 0);
      if (varnz[c] == 1) prslvlist_addvar(lists, c);
      // The freed row's cost is handed to its remaining columns before prlog_freerow clears it.
      obj->cx[c] += ivals[q] * obj->cc[i];
    }
    if (k != connz[i]) {
      prlog_printf(par, obj, 0, "i: %d nz: %d connz: %d\n", i, (int)k, connz[i]);
      FATAL(obj, "i: %d nz: %d connz: %d", i, (int)k, connz[i]);
    }
    prlog_freerow(par, obj, stat, connz, i, 0.0);
  } else {
    prlog_setcon(par, obj, stat, i, key, obj->cc[i], bl, bu);
  }
  const int32_t r = prslvstk_commit(obj, par, stat, &ib, &rb);
  if (b && updating(par)) {
    b->skx[j] = LRX_SK_FIX;
    if (freed) {
      b->skc[i] = removedkey(par);
    } else if (key != LRX_BK_FX) {
      if ((b->skc[i] == LRX_SK_LOW && !haslo(key)) || (b->skc[i] == LRX_SK_UPR && !hasup(key)))
        b->skc[i] = LRX_SK_UNK;
    }
    if (par->updateprimal) {
      // Row i may just have been freed but is still adjusted here; if it was freed, the next
      // statement sets its activity to 0.
      for (int64_t q = 0; q < nj; q++)
        if (obj->bkc[jrows[q]] != LRX_BK_FR || jrows[q] == i) b->xc[jrows[q]] -= xj * jvals[q];
      if (freed) b->xc[i] = 0.0;
      b->xx[j] = obj->blx[j];
    }
    if (par->updatedual) {
      if (freed) b->y[i] = b->slc[i] = b->suc[i] = 0.0;
      b->slx[j] = std::max(obj->cx[j], 0.0);
      b->sux[j] = std::max(-obj->cx[j], 0.0);
    }
  }
  return r;
}

int32_t prlog_dupvardominated(double m, const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat,
                              const int32_t *conislinear, const int32_t *varislinear, int32_t *connz, int32_t *varnz,
                              int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, int32_t j1, int32_t j2,
                              int32_t atlower, prslvlist *lists) {
  prlog_dupmessage(par, obj, 5, 0, j1, j2, m, varnz[j1]);
  prslvsolblock *b = sol ? &sol->itr : nullptr;
  // Saved first, because prlog_removevar sets the key of j2 to FIX.
  const int32_t s = b && updating(par) ? b->skx[j2] : LRX_SK_UNK;
  const spmat *ac = obj->acol;
  const int32_t r = prlog_removevar(par, obj, sol, stat, 0, j2, ac->end[j2] - ac->beg[j2], ac->sub + ac->beg[j2],
                                    ac->val + ac->beg[j2], atlower, 0, conislinear, varislinear, connz, varnz, ncilax,
                                    nciuax, lax, uax, lists);
  // If the removed duplicate was basic, its twin takes the basic place: the columns are multiples
  // of each other, so the basis stays regular.
  if (r == 0 && stat->prosta == 0 && b && updating(par) && s == LRX_SK_BAS) b->skx[j1] = LRX_SK_BAS;
  return r;
}

int32_t prlog_dupvarmerge(double m, const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const int32_t *,
                          const int32_t *, int32_t *connz, int32_t *varnz, int32_t *ncilax, int32_t *nciuax,
                          double *lax, double *uax, int32_t j1, int32_t j2, prslvlist *lists) {
  const int32_t k1 = obj->bkx[j1], k2 = obj->bkx[j2];
  // z = x_j1 + m x_j2 takes j1's place.
  int32_t key = k1 == LRX_BK_FX ? LRX_BK_RA : k1;
  double lo = obj->blx[j1], up = obj->bux[j1];
  // The range of z is the sum of the two ranges, with x_j2 scaled by m; a negative m swaps its
  // bounds. For m = 2, 0 <= x_j1 <= 1 and 1 <= x_j2 <= 3 it is 2 <= z <= 7. If one part has no
  // bound on a side, z has none there either.
  if (haslo(key)) {
    if (m > 0 ? haslo(k2) : hasup(k2)) {
      lo += m * (m > 0 ? obj->blx[j2] : obj->bux[j2]);
    } else {
      key = hasup(key) ? LRX_BK_UP : LRX_BK_FR;
      lo = -PRSLV_INF;
    }
  }
  if (hasup(key)) {
    if (m > 0 ? hasup(k2) : haslo(k2)) {
      up += m * (m > 0 ? obj->bux[j2] : obj->blx[j2]);
    } else {
      key = haslo(key) ? LRX_BK_LO : LRX_BK_FR;
      up = PRSLV_INF;
    }
  }
  const int32_t nz2 = varnz[j2];
  int32_t *ib = nullptr;
  double *rb = nullptr;
  const int32_t st = prslvstk_push(obj, par, stat, 16, nz2 + 5, nz2 + 6, 0, 0, &ib, &rb);
  if (st) return st;
  stat->numdupvar++;
  prlog_dupmessage(par, obj, 3, 0, j1, j2, m, varnz[j1]);
  ib[0] = j1;
  ib[1] = k1;
  ib[2] = j2;
  ib[3] = k2;
  ib[4] = nz2;
  rb[0] = m;
  rb[1] = obj->cx[j1];
  rb[2] = obj->blx[j1];
  rb[3] = obj->bux[j1];
  rb[4] = obj->blx[j2];
  rb[5] = obj->bux[j2];
  // With z free, x_j2 leaves at a point of its own range that matches one of x_j1 (a missing
  // side of a free variable counts as 0).
  double w = 0.0;
  if (key == LRX_BK_FR) {
    const double t1 = haslo(k1) ? obj->blx[j1] : hasup(k1) ? obj->bux[j1] : 0.0;
    const double t2 = haslo(k2) ? obj->blx[j2] : hasup(k2) ? obj->bux[j2] : 0.0;
    w = t1 / m + t2;
  }
  if (par->loglevel >= 4) {
    prlog_trace(par, obj, 0, 1, j2, "fixing", LRX_BK_FX, w, w);
    prlog_trace(par, obj, 0, 1, j1, "current", key, lo, up);
  }
  const spmat *ac = obj->acol;
  int64_t k = 0;
  for (int64_t p = ac->beg[j2]; p < ac->end[j2]; p++) {
    if (obj->bkc[ac->sub[p]] == LRX_BK_FR) continue;
    // The write is limited to the reserved room while k keeps counting, so a wrong varnz shows up
    // in the comparison below.
    if (k < nz2) ib[5 + k] = ac->sub[p], rb[6 + k] = ac->val[p];
    k++;
  }
  if (k != nz2) FATAL(obj, "j2: %d nz: %d varnz: %d", j2, (int)k, nz2);
  prslvsolblock *b = sol ? &sol->itr : nullptr;
  const int32_t keep = b && updating(par);
  // Keys and the value of j2 are copied before the fixing, as the merged key and value are
  // computed from both old ones.
  const int32_t s1 = keep ? b->skx[j1] : 0, s2 = keep ? b->skx[j2] : 0;
  const double x2 = keep ? b->xx[j2] : 0.0;
  // x_j2 leaves at w, which is 0 unless z is free; its rows are shifted by a w. The bounds of x_j1
  // are then exchanged in the rows, before prlog_setvar stores them.
  prlog_fixvarinrows(w, par, obj, stat, connz, varnz, ncilax, nciuax, lax, uax, j2, ac->end[j2] - ac->beg[j2],
                     ac->sub + ac->beg[j2], ac->val + ac->beg[j2], lists);
  prlog_varboundrows(lo, up, par, obj, ncilax, nciuax, lax, uax, j1, ac->end[j1] - ac->beg[j1], ac->sub + ac->beg[j1],
                     ac->val + ac->beg[j1], key, lists);
  prlog_setvar(par, obj, stat, j1, key, obj->cx[j1], lo, up);
  const int32_t r = prslvstk_commit(obj, par, stat, &ib, &rb);
  if (b && updating(par)) {
    int32_t sk = s1;
    // A basic part makes z basic, then superbasic and unknown parts prevail in that order. For
    // positive m two variables at the same side put z at that side. For negative m that holds when
    // they rest at opposite sides, seen from x_j1.
    if (s1 == LRX_SK_BAS || s2 == LRX_SK_BAS) sk = LRX_SK_BAS;
    else if (key == LRX_BK_FR || s1 == LRX_SK_SUPBAS || s2 == LRX_SK_SUPBAS) sk = LRX_SK_SUPBAS;
    else if (s1 == LRX_SK_UNK || s2 == LRX_SK_UNK) sk = LRX_SK_UNK;
    else if (m >= 0) sk = s1 != s2 ? LRX_SK_UNK : s1;
    else sk = (s1 == s2 && (s1 == LRX_SK_LOW || s1 == LRX_SK_UPR)) ? LRX_SK_UNK : s1;
    b->skx[j1] = sk;
    b->skx[j2] = LRX_SK_FIX;
    if (par->updateprimal) {
      CHECK(obj, obj->bkx[j1] != LRX_BK_FX);
      // Keeps the activities right: with x_j1 = 1, x_j2 = 3, m = 2 and w = 0 the merged value is
      // 7.
      b->xx[j1] += m * (x2 - w);
      b->xx[j2] = 0.0;
    }
    if (par->updatedual) {
      b->slx[j2] = std::max(obj->cx[j2], 0.0);
      b->sux[j2] = std::max(-obj->cx[j2], 0.0);
    }
  }
  return r;
}

// ---------------------------------------------------------------- equality doubletons sharing a variable

int32_t prlog_normdoubletonshared(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, int32_t j, int32_t c,
                                  const int32_t *rows, const int32_t *parts, const double *av, const double *aj,
                                  const int32_t *, const int32_t *, int32_t *, int32_t *, int32_t *ncilax,
                                  int32_t *nciuax, double *lax, double *uax, void *context, prslv_entrylister lister,
                                  prslvlist *lists, int64_t ioff, int64_t isize, int32_t *iwork, int64_t roff,
                                  int64_t rsize, double *rwork) {
  const int32_t m = obj->numcon, n = obj->numvar;
  prlog_printf(par, obj, 1, "Normalize doubleton with shared variable. j=%d\n", j);
  CHECK(obj, j >= 0 && j < n && obj->bkx[j] != LRX_BK_FX);
  // Room for numcon entries is needed in both work arrays, because lister writes a whole column
  // there from the given offsets.
  CHECK(obj, ioff + m <= isize && roff + m <= rsize);
  for (int32_t l = 0; l < c; l++) CHECK(obj, obj->bkc[rows[l]] == LRX_BK_FX && obj->bkx[parts[l]] != LRX_BK_FX);
  // The c equalities share x_j, each with a partner. The partners' bounds are translated into
  // bounds on x_j and the tightest is kept, after which the partners can be free. Here c as a
  // source means none.
  int32_t losrc = c, upsrc = c, lofromup = 0, upfromup = 0;
  double lo = 0.0, up = 0.0;
  for (int32_t l = 0; l < c; l++) {
    const int32_t v = parts[l], bkv = obj->bkx[v];
    const double mid = (obj->blc[rows[l]] + obj->buc[rows[l]]) * 0.5;
    auto lower = [&](double x, int32_t fromup) {
      if (losrc == c || x > lo) lo = x, losrc = l, lofromup = fromup;
    };
    auto upper = [&](double x, int32_t fromup) {
      if (upsrc == c || x < up) up = x, upsrc = l, upfromup = fromup;
    };
    boundsthrough(aj[l], av[l], mid, bkv, obj->blx[v], obj->bux[v], lower, upper);
  }
  const int32_t bkj = obj->bkx[j];
  // The variable's own bound wins when it is at least as tight, which also avoids a change for
  // nothing.
  if (losrc != c && haslo(bkj) && obj->blx[j] >= lo) losrc = c;
  if (upsrc != c && hasup(bkj) && obj->bux[j] <= up) upsrc = c;
  int32_t key = bkj;
  double newlo = obj->blx[j], newup = obj->bux[j];
  if (losrc != c || upsrc != c) {
    if (losrc != c) newlo = lo;
    if (upsrc != c) newup = up;
    const int32_t hl = losrc != c || haslo(bkj), hu = upsrc != c || hasup(bkj);
    key = hl && hu ? LRX_BK_RA : hl ? LRX_BK_LO : LRX_BK_UP;
    if (key == LRX_BK_RA && newup + par->tolx < newlo) {
      prlog_printf(par, obj, 1, "Problem is primal infeasible. var: %d\n", j);
      stat->prosta = 4;
      prlog_resetsol(obj, sol);
      prslvsolblock *b = sol ? &sol->itr : nullptr;
      if (b && b->wanted) {
        CHECK(obj, !sol->bas.wanted);
        b->prosta = 4;
        b->solsta = 5;
        for (int32_t i = 0; i < m; i++) b->skc[i] = keymap(obj->bkc[i]);
        for (int32_t k = 0; k < n; k++) b->skx[k] = keymap(obj->bkx[k]);
        double yr = 0.0;
        for (int32_t s : {losrc, upsrc}) {
          if (s == c) continue;
          const int32_t v = parts[s], r = rows[s];
          const int32_t fromup = s == losrc ? lofromup : upfromup;
          (fromup ? b->sux[v] : b->slx[v]) = 1.0;
          // The partner's bound has multiplier 1, and this y cancels it in the partner's column,
          // where the row has coefficient av.
          b->y[r] = (b->sux[v] - b->slx[v]) / av[s];
          b->slc[r] = std::max(b->y[r], 0.0);
          b->suc[r] = std::max(-b->y[r], 0.0);
          yr = b->y[r];
          if (losrc != c && upsrc == c) b->slx[j] -= aj[s] * yr;
          if (upsrc != c && losrc == c) b->sux[j] += aj[s] * yr;
        }
        if (losrc != c && upsrc != c) b->slx[j] = b->sux[j] = 0.0;
      }
      return 0;
    }
    // Bounds that cross within tolx meet at their midpoint, so that no reduced problem has
    // crossed bounds.
    if (key == LRX_BK_RA && newlo > newup) newlo = newup = (newlo + newup) * 0.5;
  }
  int32_t *ib = nullptr;
  double *rb = nullptr;
  const int32_t st = prslvstk_push(obj, par, stat, 50, 3 * (int64_t)c + 5, 2 * (int64_t)c + 6, 0, 0, &ib, &rb);
  if (st) return st;
  ib[0] = c;
  ib[1] = losrc;
  ib[2] = upsrc;
  ib[3] = j;
  ib[4 + 2 * c] = bkj;
  rb[0] = obj->blx[j];
  rb[1] = obj->bux[j];
  for (int32_t l = 0; l < c; l++) {
    ib[4 + l] = rows[l];
    ib[4 + c + l] = parts[l];
    ib[5 + 2 * c + l] = obj->bkx[parts[l]];
    rb[2 + 2 * l] = obj->blx[parts[l]];
    rb[3 + 2 * l] = obj->bux[parts[l]];
  }
  // The two coefficients are written only when a partner is the source; a source of c in the head
  // says that the pair is not filled.
  if (losrc != c) rb[2 + 2 * c] = av[losrc], rb[3 + 2 * c] = aj[losrc];
  if (upsrc != c) rb[4 + 2 * c] = av[upsrc], rb[5 + 2 * c] = aj[upsrc];
  // Replaces variable k's contribution to its constraints by the one with the new bounds.
  auto rebound = [&](int32_t k, int32_t nkey, double nl, double nu) {
    int64_t cnt = 0;
    lister(context, 0, k, &cnt, iwork + ioff, rwork + roff);
    for (int64_t q = 0; q < cnt; q++) {
      const int32_t K = iwork[ioff + q];
      if (obj->bkc[K] == LRX_BK_FR) continue;
      checkpro_delactivity(obj, ncilax, nciuax, lax, uax, K, obj->blx[k], obj->bux[k], rwork[roff + q], obj->bkx[k]);
      checkpro_addactivity(obj, ncilax, nciuax, lax, uax, K, nl, nu, rwork[roff + q], nkey);
      prslvlist_addcon(lists, K);
    }
    prlog_setvar(par, obj, stat, k, nkey, obj->cx[k], nl, nu);
  };
  // The partners are freed first and x_j gets its new bounds afterwards. Together the two steps
  // keep the feasible set, since the tightest of the partners' bounds now sit on x_j. Partners
  // that are free already need no work.
  for (int32_t l = 0; l < c; l++)
    if (obj->bkx[parts[l]] != LRX_BK_FR) rebound(parts[l], LRX_BK_FR, 0.0, 0.0);
  if (losrc != c || upsrc != c) rebound(j, key, newlo, newup);
  return prslvstk_commit(obj, par, stat, &ib, &rb);
}

int32_t prlog_simpdoubletonblock(const prslvpar *par, prslv *obj, prslvsol *, prslvstat *stat, int32_t R, int32_t d,
                                 const int32_t *M, const int32_t *N, const int32_t *, const int32_t *, int32_t *connz,
                                 int32_t *varnz, int32_t *ncilax, int32_t *nciuax, double *lax, double *uax,
                                 void *context, prslv_columnaccessor accessor, double *outaN, int32_t *outcount,
                                 int32_t *outcons, double *dense, int32_t *listed, int32_t *ntouched,
                                 int32_t *touched, int32_t *rootflags, int32_t *touchflags, int32_t *refused,
                                 prslvlist *lists) {
  const int32_t n = obj->numvar;
  *ntouched = 0;
  *refused = 0;
  // A kept solution cannot follow this reduction: the block is left as it is.
  if (updating(par)) {
    *refused = 1;
    return 0;
  }
  // Keeps the block rows and the partners but clears the partners out of their other rows: there
  // each is replaced by its expression in the root. The root's bounds and cost stay as they are,
  // so fewer data go into the record than for the elimination of a block.
  int64_t s = 0;
  for (int32_t l = 0; l < d; l++) s += varnz[N[l]];
  int32_t *ib = nullptr;
  double *rb = nullptr;
  const int32_t st = prslvstk_push(obj, par, stat, 46, s + 4 * (int64_t)d + 2, s + 3 * (int64_t)d, 0, 0, &ib, &rb);
  if (st) return st;
  prlog_printf(par, obj, 5, "Simplify doubleton block. Number of constraints: %d. Root: %d. Varnz[root]: %d\n", d, R,
               varnz[R]);
  stat->numdousimp++;
  stat->numdousimpcon += d;
  ib[0] = d;
  ib[1 + 2 * d] = R;
  for (int32_t l = 0; l < d; l++) {
    ib[1 + 2 * l] = M[l];
    ib[2 + 2 * l] = obj->bkc[M[l]];
    rb[2 * l] = obj->blc[M[l]];
    rb[2 * l + 1] = obj->buc[M[l]];
  }
  for (int32_t l = 0; l < d; l++) ib[2 + 2 * d + 2 * l] = N[l];
  blockpartners(obj, d, M, N, context, accessor, ib, rb, 2 + 4 * (int64_t)d, 3 * (int64_t)d, s + 4 * (int64_t)d + 2,
                ib + 3 + 2 * d, 2, dense, rootflags);
  int64_t pos = 0, rpos = 0;
  int64_t cnt = 0;
  accessor(context, R, &cnt, outcons, dense, listed);
  for (int64_t q = 0; q < cnt; q++) bitvec_setlist(1, rootflags, outcons + q);
  // Collects each changed row once, with touchflags as the guard against repeats; the flags are
  // cleared again from that list at the end.
  auto touch = [&](int32_t K) {
    if (bitvec_test(touchflags, K)) return;
    bitvec_setlist(1, touchflags, &K);
    touched[(*ntouched)++] = K;
  };
  const int32_t bkr = obj->bkx[R];
  for (int64_t q = 0; q < cnt; q++) {
    const int32_t K = outcons[q];
    CHECK(obj, connz[K] >= 1 && connz[K] <= n);
    touch(K);
    connz[K]--;
    checkpro_delactivity(obj, ncilax, nciuax, lax, uax, K, obj->blx[R], obj->bux[R], dense[K], bkr);
  }
  pos = 2 + 4 * (int64_t)d;
  rpos = 3 * (int64_t)d;
  for (int32_t l = 0; l < d; l++) {
    const int32_t Ml = M[l], j = N[l];
    const int64_t c = ib[3 + 2 * d + 2 * l];
    CHECK(obj, ib[pos] == Ml);
    // The block row must be live here, as its sides give mid. The partner's value is t - (aR / aN)
    // x_R, which blockentry puts into the other rows.
    const double aR = dense[Ml], aN = rb[rpos], mid = (obj->blc[Ml] + obj->buc[Ml]) * 0.5, t = mid / aN;
    touch(Ml);
    outaN[l] = aN;
    rb[2 * d + l] = aR;
    for (int64_t q = 1; q < c; q++) {
      const int32_t K = ib[pos + q];
      const double a = rb[rpos + q];
      touch(K);
      connz[K]--;
      CHECK(obj, connz[K] >= 0 && varnz[j] > 0);
      // The partner loses its entries outside the block one by one, until the one in its block row
      // is left and it becomes a column singleton.
      if (--varnz[j] == 1) prslvlist_addvar(lists, j);
      checkpro_delactivity(obj, ncilax, nciuax, lax, uax, K, obj->blx[j], obj->bux[j], a, obj->bkx[j]);
      // The part a_KN mid/aN of K's activity moves into its sides, and its cost into cfix.
      blockentry(par, obj, K, a, aR, aN, t, dense, listed, rootflags, outcons, &cnt);
    }
    pos += c;
    rpos += c;
  }
  int64_t kept = 0;
  for (int64_t q = 0; q < cnt; q++) {
    const int32_t K = outcons[q];
    if (!bitvec_test(touchflags, K)) FATAL(obj, "k: %d q: %d\n", K, (int)q);
    if (bitvec_test(rootflags, K)) {
      bitvec_clearlist(1, rootflags, &K);
      // Bounds and key of the root are the old ones; its entries alone have changed. The block
      // rows keep their marks, so the root stays in them with its old coefficient.
      checkpro_addactivity(obj, ncilax, nciuax, lax, uax, K, obj->blx[R], obj->bux[R], dense[K], bkr);
      connz[K]++;
      outcons[kept++] = K;
    } else {
      bitvec_clearlist(1, listed, &K);
    }
  }
  *outcount = (int32_t)kept;
  varnz[R] = (int32_t)kept;
  bitvec_clearlist(*ntouched, touchflags, touched);
  return prslvstk_commit(obj, par, stat, &ib, &rb);
}

// ---------------------------------------------------------------- cone primitives

void prlog_setvarbounds(double c, double lo, double up, const prslvpar *par, prslv *obj, prslvstat *stat,
                        int32_t *connz, int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, int32_t j,
                        int32_t key, prslvlist *lists) {
  const int32_t K = obj->bkx[j];
  // A fixed variable is not changed (its counts neither).
  if (K == LRX_BK_FX) return;
  // Nothing to do when the bounds are the ones already stored; leaving here avoids queueing the
  // rows again.
  if (key == K && ((K == LRX_BK_LO && lo == obj->blx[j] && up == obj->bux[j]) || (K == LRX_BK_FR && up == obj->bux[j])))
    return;
  const spmat *ac = obj->acol;
  const int64_t n = ac->end[j] - ac->beg[j];
  const int32_t *rows = ac->sub + ac->beg[j];
  const double *vals = ac->val + ac->beg[j];
  // For a key other than FX the variable stays in its rows and only its contribution changes. For
  // FX, lo is the value, and the caller has to set varnz[j] to 0 itself and must already have
  // pushed a record.
  if (key != LRX_BK_FX) {
    prlog_varboundrows(lo, up, par, obj, ncilax, nciuax, lax, uax, j, n, rows, vals, key, lists);
  } else {
    // Fixing at v: as the column fixer does, the old contributions leave the activity bounds, a v
    // moves into the constraint's sides and cc a v into the objective constant.
    for (int64_t q = 0; q < n; q++) {
      const int32_t r = rows[q];
      if (obj->bkc[r] == LRX_BK_FR) continue;
      connz[r]--;
      CHECK(obj, connz[r] >= 0);
      prslvlist_addcon(lists, r);
      tracecon(par, obj, 3, r, "current");
      delactivity(ncilax, nciuax, lax, uax, r, vals[q], K, obj->blx[j], obj->bux[j]);
      shiftrow(obj, r, vals[q] * lo);
      tracecon(par, obj, 3, r, "modified");
    }
  }
  prlog_setvar(par, obj, stat, j, key, c, lo, up);
}

namespace {

// The record shared by the forcing cone (41) and the fixed cone (44): ints k, type, d, the members,
// their keys, their counts, then the constraints of each member's live entries; doubles the lower
// and upper bounds, the entry values and, for 44, the recorded duals s of the members.
int32_t pushconefix(const prslvpar *par, prslv *obj, prslvstat *stat, const int32_t *varnz, int32_t rtype, int32_t k,
                    const double *s) {
  // The record is complete and committed on return, before the caller fixes the first member, so
  // it shows the keys, bounds and counts as they were.
  const int32_t beg = obj->conebeg[k], d = obj->coneend[k] - beg;
  const int32_t *mem = obj->conesub + beg;
  int64_t nnz = 0;
  for (int32_t q = 0; q < d; q++) nnz += varnz[mem[q]];
  int32_t *ib = nullptr;
  double *rb = nullptr;
  // Three integers of head, three per member and one per live entry; two doubles per member, a
  // third when duals are given, and one per entry.
  const int64_t nreal = (s ? 3 : 2) * (int64_t)d + nnz;
  const int32_t r = prslvstk_push(obj, par, stat, rtype, 3 * (int64_t)d + 3 + nnz, nreal, 0, 0, &ib, &rb);
  if (r) return r;
  int64_t pi = 0, pr = 0;
  ib[pi++] = k;
  ib[pi++] = obj->conetype[k];
  ib[pi++] = d;
  for (int32_t q = 0; q < d; q++) ib[pi++] = mem[q];
  for (int32_t q = 0; q < d; q++) ib[pi++] = obj->bkx[mem[q]];
  for (int32_t q = 0; q < d; q++) ib[pi++] = varnz[mem[q]];
  for (int32_t q = 0; q < d; q++) rb[pr++] = obj->blx[mem[q]];
  for (int32_t q = 0; q < d; q++) rb[pr++] = obj->bux[mem[q]];
  for (int32_t q = 0; q < d; q++) {
    const int32_t j = mem[q];
    int64_t cn = 0;
    const int32_t *rows = nullptr;
    const double *cv = nullptr;
    colentries(obj, j, &cn, &rows, &cv);
    int32_t live = 0;
    for (int64_t e = 0; e < cn; e++) {
      if (obj->bkc[rows[e]] == LRX_BK_FR) continue;
      // Writes no further than varnz allows but counts on, so that a count that does not match is
      // reported instead of overwriting the rest of the record.
      if (live < varnz[j]) ib[pi + live] = rows[e], rb[pr + live] = cv[e];
      live++;
    }
    if (live != varnz[j]) {
      optdat_printbound(obj->sys, "xx", (uint32_t)j, obj->bkx[j], 0.0, obj->blx[j], obj->bux[j]);
      FATAL(obj, "varnz[%d]: %d != %d", j, varnz[j], live);
    }
    pi += live, pr += live;
  }
  if (s)
    for (int32_t q = 0; q < d; q++) rb[pr++] = s[mem[q]];
  CHECK(obj, pi == 3 * (int64_t)d + 3 + nnz && pr == nreal);
  prslvstk_commit(obj, par, stat, &ib, &rb);
  return 0;
}

}  // namespace

int32_t prlog_forcingcone(const prslvpar *par, prslv *obj, prslvsol *, prslvstat *stat, int32_t k,
                          const int32_t *, int32_t *varislinear, int32_t *connz, int32_t *varnz, int32_t *ncilax,
                          int32_t *nciuax, double *lax, double *uax, prslvlist *lists) {
  // The reductions update no kept solution: with one to keep, the cone stays as it is.
  if (updating(par)) return 0;
  CHECK(obj, obj->conetype[k] == 0 || obj->conetype[k] == 1);
  // A cone of type 0 has one head, a cone of type 1 has two; the members after them are the tail.
  const int32_t beg = obj->conebeg[k], d = obj->coneend[k] - beg, heads = obj->conetype[k] == 0 ? 1 : 2;
  CHECK(obj, d >= heads);
  const int32_t r = pushconefix(par, obj, stat, varnz, 41, k, nullptr);
  if (r) return r;
  prlog_printf(par, obj, 0, "Forcing cone: %d\n", k + par->idxbase);
  prlog_printf(par, obj, 0, "Dimension   : %d\n", d);
  for (int32_t q = 0; q < d; q++) {
    const int32_t j = obj->conesub[beg + q];
    const int32_t K = obj->bkx[j];
    varislinear[j] = 1;
    // Such a member has left its rows before, so it is only marked as linear.
    if (K == LRX_BK_FX) continue;
    double v = 0.0;
    // Heads go to their upper bound, the largest they can be, and tail members to the point of
    // their range nearest to 0. A range from 1 to 4 gives 1, one from -3 to -1 gives -1 and one
    // from -1 to 2 gives 0.
    if (q < heads) {
      CHECK(obj, hasup(K));
      v = obj->bux[j];
    } else if (haslo(K) && obj->blx[j] >= 0) {
      v = obj->blx[j];
    } else if (hasup(K) && obj->bux[j] <= 0) {
      v = obj->bux[j];
    }
    prlog_setvarbounds(obj->cx[j], v, v, par, obj, stat, connz, ncilax, nciuax, lax, uax, j, LRX_BK_FX, lists);
    varnz[j] = 0;
  }
  // An empty range of members marks the cone as gone; conebeg stays, so its place in conesub is
  // not lost.
  obj->coneend[k] = beg;
  return 0;
}

int32_t prlog_fixcone(const prslvpar *par, prslv *obj, prslvsol *, prslvstat *stat, int32_t k, const int32_t *,
                      int32_t *varislinear, int32_t *connz, int32_t *varnz, int32_t *ncilax, int32_t *nciuax,
                      double *lax, double *uax, const double *x, const double *s, prslvlist *lists) {
  if (updating(par)) return 0;
  const int32_t beg = obj->conebeg[k], d = obj->coneend[k] - beg;
  const int32_t r = pushconefix(par, obj, stat, varnz, 44, k, s);
  if (r) return r;
  prlog_printf(par, obj, 0, "Fix all variables in a cone: %d\n", k + par->idxbase);
  prlog_printf(par, obj, 0, "Dimension                  : %d\n", d);
  // x is indexed by variable, not by position in the cone. Members that were fixed before keep
  // their value, since prlog_setvarbounds leaves fixed variables alone.
  for (int32_t q = 0; q < d; q++) {
    const int32_t j = obj->conesub[beg + q];
    varislinear[j] = 1;
    prlog_setvarbounds(obj->cx[j], x[j], x[j], par, obj, stat, connz, ncilax, nciuax, lax, uax, j, LRX_BK_FX, lists);
    varnz[j] = 0;
  }
  obj->coneend[k] = beg;
  return 0;
}

namespace {

// Cone k leaves the problem while its members stay: they become ordinary variables, and those in
// one constraint are queued for the singleton passes.
void dropcone(prslv *obj, int32_t *varislinear, const int32_t *varnz, int32_t k, prslvlist *lists) {
  for (int32_t q = obj->conebeg[k]; q < obj->coneend[k]; q++) {
    const int32_t j = obj->conesub[q];
    if (varnz[j] == 1 && lists) prslvlist_addvar(lists, j);
    varislinear[j] = 1;
  }
  obj->coneend[k] = obj->conebeg[k];
}

// Head h of a dropped cone keeps h >= 0 as its own bound.
void keepheadnonneg(const prslvpar *par, prslv *obj, prslvstat *stat, int32_t *connz, int32_t *ncilax,
                    int32_t *nciuax, double *lax, double *uax, int32_t h, prslvlist *lists) {
  const int32_t K = obj->bkx[h];
  if (K == LRX_BK_FX) return;
  double lo = 0.0, up = obj->bux[h];
  int32_t key = K;
  // An existing lower bound is raised to 0 if it was negative; a variable with an upper bound
  // alone becomes ranged, and a free one gets 0 as its lower bound. So -2 <= h <= 5 turns into 0
  // <= h <= 5.
  if (K == LRX_BK_LO || K == LRX_BK_RA) lo = std::fmax(0.0, obj->blx[h]);
  else if (K == LRX_BK_UP) key = LRX_BK_RA;
  else up = PRSLV_INF, key = LRX_BK_LO;
  prlog_setvarbounds(obj->cx[h], lo, up, par, obj, stat, connz, ncilax, nciuax, lax, uax, h, key, lists);
}

}  // namespace

int32_t prlog_redundantquadcone(const prslvpar *par, prslv *obj, prslvstat *stat, const int32_t *,
                                int32_t *varislinear, int32_t *connz, int32_t *varnz, int32_t *ncilax,
                                int32_t *nciuax, double *lax, double *uax, int32_t k, prslvlist *lists) {
  if (updating(par)) return 0;
  CHECK(obj, obj->conetype[k] == 0);
  const int32_t beg = obj->conebeg[k], d = obj->coneend[k] - beg, t = obj->conesub[beg];
  int32_t *ib = nullptr;
  double *rb = nullptr;
  const int32_t r = prslvstk_push(obj, par, stat, 36, d + 3, 2, 0, 0, &ib, &rb);
  if (r) return r;
  prlog_printf(par, obj, 0, "Redundant quadratic cone : %d\n", k + par->idxbase);
  prlog_printf(par, obj, 0, "Dimension                : %d\n", d);
  ib[0] = k, ib[1] = d, ib[2] = obj->bkx[t];
  for (int32_t q = 0; q < d; q++) ib[3 + q] = obj->conesub[beg + q];
  rb[0] = obj->blx[t], rb[1] = obj->bux[t];
  // The head's old key and bounds are in the record by now, so they may be overwritten. The other
  // members keep their bounds as they are.
  keepheadnonneg(par, obj, stat, connz, ncilax, nciuax, lax, uax, t, lists);
  dropcone(obj, varislinear, varnz, k, lists);
  prslvstk_commit(obj, par, stat, &ib, &rb);
  return 0;
}

int32_t prlog_redundantrquadcone(const prslvpar *par, prslv *obj, prslvstat *stat, const int32_t *,
                                 int32_t *varislinear, int32_t *connz, int32_t *varnz, int32_t *ncilax,
                                 int32_t *nciuax, double *lax, double *uax, int32_t k, prslvlist *lists) {
  if (updating(par)) return 0;
  const int32_t beg = obj->conebeg[k], d = obj->coneend[k] - beg;
  CHECK(obj, obj->conetype[k] == 1 && d >= 2);
  const int32_t x1 = obj->conesub[beg], x2 = obj->conesub[beg + 1];
  int32_t *ib = nullptr;
  double *rb = nullptr;
  const int32_t r = prslvstk_push(obj, par, stat, 38, d + 4, 4, 0, 0, &ib, &rb);
  if (r) return r;
  prlog_printf(par, obj, 0, "Redundant rotated quadratic cone: %d\n", k + par->idxbase);
  prlog_printf(par, obj, 0, "Dimension                       : %d\n", d);
  if (par->loglevel > 0) {
    prlog_trace(par, obj, 1, 1, x1, "current", obj->bkx[x1], obj->blx[x1], obj->bux[x1]);
    prlog_trace(par, obj, 1, 1, x2, "current", obj->bkx[x2], obj->blx[x2], obj->bux[x2]);
  }
  ib[0] = k, ib[1] = d, ib[2] = obj->bkx[x1], ib[3] = obj->bkx[x2];
  for (int32_t q = 0; q < d; q++) ib[4 + q] = obj->conesub[beg + q];
  rb[0] = obj->blx[x1], rb[1] = obj->bux[x1], rb[2] = obj->blx[x2], rb[3] = obj->bux[x2];
  // Both heads of a rotated cone are nonnegative by the cone itself, and that has to survive as
  // plain bounds once the cone is dropped.
  keepheadnonneg(par, obj, stat, connz, ncilax, nciuax, lax, uax, x1, lists);
  keepheadnonneg(par, obj, stat, connz, ncilax, nciuax, lax, uax, x2, lists);
  dropcone(obj, varislinear, varnz, k, lists);
  prslvstk_commit(obj, par, stat, &ib, &rb);
  return 0;
}

int32_t prlog_elimquadcone(const prslvpar *par, prslv *obj, prslvstat *stat, int32_t k, const int32_t *,
                           int32_t *varislinear, int32_t *, int32_t *varnz, prslvlist *lists) {
  if (updating(par)) return 0;
  CHECK(obj, obj->conetype[k] == 0);
  const int32_t beg = obj->conebeg[k], d = obj->coneend[k] - beg, t = obj->conesub[beg];
  // The head appears in no live row and has no upper bound, so it can grow as far as the tail
  // demands and the cone restricts nothing else. Its cost and bounds are recorded, and it leaves
  // at 0 with cost 0.
  CHECK(obj, varnz[t] == 0 && (obj->bkx[t] == LRX_BK_LO || obj->bkx[t] == LRX_BK_FR));
  int32_t *ib = nullptr;
  double *rb = nullptr;
  const int32_t r = prslvstk_push(obj, par, stat, 35, d + 3, 3, 0, 0, &ib, &rb);
  if (r) return r;
  prlog_printf(par, obj, 0, "Eliminate the quadratic cone : %d\n", k + par->idxbase);
  prlog_printf(par, obj, 0, "Dimmension                   : %d\n", d);
  if (par->loglevel > 0) prlog_trace(par, obj, 1, 1, t, "current", obj->bkx[t], obj->blx[t], obj->bux[t]);
  ib[0] = k, ib[1] = d, ib[2] = obj->bkx[t];
  for (int32_t q = 0; q < d; q++) ib[3 + q] = obj->conesub[beg + q];
  rb[0] = obj->cx[t], rb[1] = obj->blx[t], rb[2] = obj->bux[t];
  dropcone(obj, varislinear, varnz, k, lists);
  prlog_fixcol(par, obj, stat, varnz, t, 0.0, 0.0);
  prslvstk_commit(obj, par, stat, &ib, &rb);
  return 0;
}

int32_t prlog_elimrquadcone(const prslvpar *par, prslv *obj, prslvstat *stat, int32_t k, int32_t which,
                            const int32_t *, int32_t *varislinear, int32_t *, int32_t *varnz, prslvlist *lists) {
  if (updating(par)) return 0;
  const int32_t beg = obj->conebeg[k], d = obj->coneend[k] - beg;
  CHECK(obj, obj->conetype[k] == 1 && d >= 2 && (which == 0 || which == 1));
  const int32_t e = obj->conesub[beg + which], f = obj->conesub[beg + 1 - which];
  // Head e has no entries, practically no cost and no upper bound, while the other head is fixed.
  // e can therefore be made as large as the tail needs, and the cone can go.
  CHECK(obj, varnz[e] == 0 && std::fabs(obj->cx[e]) <= par->tols && !hasup(obj->bkx[e]));
  CHECK(obj, obj->bkx[f] == LRX_BK_FX && obj->bux[f] - obj->blx[f] <= par->tolx);
  int32_t *ib = nullptr;
  double *rb = nullptr;
  const int32_t r = prslvstk_push(obj, par, stat, 37, d + 3, 3, 0, 0, &ib, &rb);
  if (r) return r;
  prlog_printf(par, obj, 0, "Eliminate the rotated quadratic cone: %d\n", k + par->idxbase);
  prlog_printf(par, obj, 0, "Dimension                           : %d\n", d);
  if (par->loglevel > 0) {
    prlog_trace(par, obj, 1, 1, e, "current", obj->bkx[e], obj->blx[e], obj->bux[e]);
    prlog_trace(par, obj, 1, 1, f, "current", obj->bkx[f], obj->blx[f], obj->bux[f]);
  }
  // The two heads are stored by role, e first, whichever came first in the cone; the tail follows
  // from the sixth integer on.
  ib[0] = k, ib[1] = d, ib[2] = obj->bkx[e], ib[3] = e, ib[4] = f;
  for (int32_t q = 2; q < d; q++) ib[3 + q] = obj->conesub[beg + q];
  rb[0] = obj->cx[e], rb[1] = obj->blx[e], rb[2] = obj->bux[e];
  dropcone(obj, varislinear, varnz, k, lists);
  prlog_fixcol(par, obj, stat, varnz, e, 0.0, 0.0);
  prslvstk_commit(obj, par, stat, &ib, &rb);
  return 0;
}

int32_t prlog_singletoncone(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat,
                            const int32_t *conislinear, int32_t *varislinear, int32_t *connz, int32_t *varnz,
                            int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, int32_t k, prslvlist *lists,
                            stkbuf *buf) {
  if (updating(par)) return 0;
  const int32_t beg = obj->conebeg[k], d = obj->coneend[k] - beg, type = obj->conetype[k];
  const int32_t *mem = obj->conesub + beg;
  auto mid = [&](int32_t j) { return (obj->blx[j] + obj->bux[j]) * 0.5; };
  auto fixed = [&](int32_t j) { return obj->bkx[j] == LRX_BK_FX; };
  if (type != 0 && type != 1) FATAL(obj, "Cone %d of type %d", k, type);
  // Handles a cone in which one member is left unfixed. The cone then amounts to bounds on that
  // member, which are merged with its own. When the cone cannot hold, it is either left alone or
  // answered with a certificate.
  const int32_t heads = type == 0 ? 1 : 2;
  CHECK(obj, d >= heads);
  prlog_printf(par, obj, 0, "Singleton cone: %d\n", k + par->idxbase);
  prlog_printf(par, obj, 0, "Dimension     : %d\n", d);
  // F: the squared norm of the fixed tail members; j: the one tail member that is not fixed.
  double F = 0.0;
  int32_t j = -1;
  for (int32_t q = heads; q < d; q++) {
    if (fixed(mem[q])) F += mid(mem[q]) * mid(mem[q]);
    else j = mem[q];
  }
  double lo = 0.0, up = 0.0;
  int32_t conelo = 1, coneup = 0;
  if (type == 0) {
    const int32_t t = mem[0];
    if (fixed(t)) {
      // The head is fixed at t, so the open tail member obeys |x| <= sqrt(t² - F). With t = 5 and
      // a fixed tail member 3 that is 25 - 9 = 16 and a range from -4 to 4. A clearly negative v
      // leaves the cone untouched.
      const double v = mid(t) * mid(t) - F;
      if (v < -par->tolx) return 0;
      const double r = std::sqrt(std::fmax(v, 0.0));
      if (r <= par->tolx) stat->numzerocone++;
      CHECK(obj, j >= 0);
      lo = -r, up = r, coneup = 1;
    } else {
      // The open member is the head: it must reach the norm of the fixed tail, so tail values 3
      // and 4 give a lower bound of 5.
      j = t, lo = std::sqrt(F);
    }
  } else if (j < 0) {
    const int32_t a = fixed(mem[0]) ? mem[1] : mem[0], b = a == mem[0] ? mem[1] : mem[0];
    const double h = mid(b);
    if (hasup(obj->bkx[a])) {
      const double u = obj->bux[a];
      // Tests 2 u h >= F for the largest value u of the open head, in the rotated form with (u +
      // h) / sqrt 2 as head, which puts the tolerance on the scale of the variables. If it fails
      // the cone is left as it is.
      if (std::sqrt((u - h) * (u - h) * 0.5 + F) - par->tolx > (u + h) / 1.4142135623730951) return 0;
    }
    if (std::sqrt(F) <= par->tolx) {
      // With a tail of practically zero norm the cone asks no more of the open head than to be
      // nonnegative.
      j = a, lo = 0.0;
    } else if (h > par->tolx) {
      // From 2 a h >= F: with F = 18 and h = 3 the open head must be at least 3.
      j = a, lo = F / (2 * h);
    } else {
      // 2 a h >= F > 0 cannot hold with h at most tolx: the fixed members give the certificate.
      // Cone problems carry no basic solution; with one wanted the cone is left as it is.
      if (sol && sol->bas.wanted) return 0;
      const int32_t n = obj->numvar;
      double *L = prslv_take<double>(buf, n), *U = prslv_take<double>(buf, n), *N = prslv_take<double>(buf, n);
      for (int32_t q = 0; q < n; q++) L[q] = U[q] = N[q] = 0.0;
      double Fp = 0.0;
      for (int32_t q = 2; q < d; q++) {
        const int32_t m = mem[q];
        const double v = mid(m);
        N[m] = -v;
        if (v > 0) L[m] = v;
        else U[m] = -v;
        Fp += v * v;
      }
      // The dual point lies on the cone's boundary: 2·tols·Fp / (2·tols) = Fp, the squared norm of
      // its tail. Bound multipliers cancel it member by member, except for the entry of size tols
      // at the open head.
      N[a] = par->tols;
      N[b] = U[b] = Fp / (2 * par->tols);
      stat->numzerocone++;
      const int32_t r = prlog_coneinfeascert(__FILE__, __LINE__, par, obj, sol, stat, L, U, N);
      prslv_giveback(buf, &N);
      prslv_giveback(buf, &U);
      prslv_giveback(buf, &L);
      return r;
    }
  } else {
    // Both heads are fixed, and the open tail member lies within sqrt(2 a b - F) of 0. Heads 2 and
    // 4 with no other tail give 2·2·4 = 16 and a range from -4 to 4.
    const double v = 2 * mid(mem[0]) * mid(mem[1]) - F;
    if (v <= par->tolx * par->tolx) stat->numzerocone++;
    lo = -std::sqrt(std::fmax(v, 0.0)), up = -lo, coneup = 1;
  }
  if (stat->prosta) return 0;
  int32_t *ib = nullptr;
  double *rb = nullptr;
  int32_t r = prslvstk_push(obj, par, stat, 39, d + 5, 2, 0, 0, &ib, &rb);
  if (r) return r;
  ib[0] = k, ib[1] = d, ib[2] = type, ib[3] = j, ib[4] = obj->bkx[j];
  for (int32_t q = 0; q < d; q++) ib[5 + q] = mem[q];
  rb[0] = obj->blx[j], rb[1] = obj->bux[j];
  const int32_t K = obj->bkx[j];
  // Merges the cone's bounds with the member's own, taking the tighter where both exist. The
  // record above already holds the old bounds.
  if (haslo(K)) lo = conelo ? std::fmax(obj->blx[j], lo) : obj->blx[j], conelo = 1;
  if (hasup(K)) up = coneup ? std::fmin(obj->bux[j], up) : obj->bux[j], coneup = 1;
  if (!conelo && !coneup) FATAL(obj, "Singleton cone %d gives member %d no bound", k, j);
  const int32_t key = conelo && coneup ? LRX_BK_RA : conelo ? LRX_BK_LO : LRX_BK_UP;
  if (!conelo) lo = -PRSLV_INF;
  if (!coneup) up = PRSLV_INF;
  prlog_setvarbounds(obj->cx[j], lo, up, par, obj, stat, connz, ncilax, nciuax, lax, uax, j, key, lists);
  for (int32_t q = 0; q < d; q++) varislinear[mem[q]] = 1;
  obj->coneend[k] = beg;
  prslvstk_commit(obj, par, stat, &ib, &rb);
  // The merged bounds may cross or meet. Crossing is reported through stat->prosta, and meeting
  // within tolx leads to a fixing under a second record.
  r = prlog_varinfeasreport(par, obj, stat, sol, j);
  if (r == 0 && stat->prosta == 0 && (obj->bkx[j] == LRX_BK_RA || obj->bkx[j] == LRX_BK_FX) &&
      std::fabs(obj->blx[j] - obj->bux[j]) <= par->tolx) {
    int64_t cn = 0;
    const int32_t *rows = nullptr;
    const double *cv = nullptr;
    colentries(obj, j, &cn, &rows, &cv);
    r = prlog_fixvar((obj->blx[j] + obj->bux[j]) * 0.5, par, obj, sol, stat, j, cn, rows, cv, 0, conislinear,
                     varislinear, connz, varnz, ncilax, nciuax, lax, uax, lists);
  }
  return r;
}

int32_t prlog_mergeemptymembers(const prslvpar *par, prslv *obj, prslvstat *stat, const int32_t *varnz, int32_t k,
                                int32_t j1, int32_t j2) {
  // Both members lie in no live row, so only the norm of the tail and the objective see them, and
  // a rotation of the pair changes neither the cone nor a constraint.
  CHECK(obj, (obj->conetype[k] == 0 || obj->conetype[k] == 1) && varnz[j1] == 0 && varnz[j2] == 0);
  if (updating(par)) return 0;
  int32_t *ib = nullptr;
  double *rb = nullptr;
  const int32_t r = prslvstk_push(obj, par, stat, 43, 2, 2, 0, 0, &ib, &rb);
  if (r) return r;
  rb[0] = obj->cx[j1], rb[1] = obj->cx[j2];
  ib[0] = j1, ib[1] = j2;
  // The rotation of the two members that keeps the tail's norm puts their whole cost on j1.
  double c = 0.0, s = 0.0, g = 0.0;
  // For costs 3 and 4 the combined cost has size 5. The old costs are in the record, from which
  // the same rotation can be formed again.
  mathext_givens(&c, &s, &g, obj->cx[j1], obj->cx[j2]);
  obj->cx[j1] = g;
  obj->cx[j2] = 0.0;
  prslvstk_commit(obj, par, stat, &ib, &rb);
  return 0;
}

int32_t prlog_mergerowmembers(const prslvpar *par, prslv *obj, prslvsol *, prslvstat *stat, const int32_t *,
                              const int32_t *, int32_t *connz, int32_t *varnz, int32_t *ncilax, int32_t *nciuax,
                              double *, double *, int32_t keep, int64_t nkeep, const int32_t *keeprows,
                              const double *, int32_t cnt, const int32_t *members, const double *ratios,
                              double *scale, prslvlist *lists) {
  *scale = 1.0;
  // scale is set to 1 first, so a call that does nothing tells its caller to leave the coefficient
  // as it is.
  if (updating(par)) return 0;
  CHECK(obj, cnt >= 1);
  int32_t *ib = nullptr;
  double *rb = nullptr;
  const int32_t r = prslvstk_push(obj, par, stat, 49, (int64_t)cnt + 2, cnt, 0, 0, &ib, &rb);
  if (r) return r;
  stat->numconemerge += cnt;
  ib[0] = keep, ib[1] = cnt;
  for (int32_t t = 0; t < cnt; t++) ib[2 + t] = members[t];
  // The merged members are free, so each was one infinite contribution on both sides of the row.
  for (int64_t q = 0; q < nkeep; q++) {
    const int32_t i = keeprows[q];
    if (obj->bkc[i] == LRX_BK_FR) continue;
    // The members are free, so they are no part of the finite sums in lax and uax; it is enough to
    // lower the three counts.
    CHECK(obj, connz[i] >= cnt && ncilax[i] >= cnt && nciuax[i] >= cnt);
    connz[i] -= cnt, ncilax[i] -= cnt, nciuax[i] -= cnt;
    prslvlist_addcon(lists, i);
  }
  // One rotation per member takes it out of the row: keep's coefficient grows by the factor
  // c - s rho' each time and the two costs turn with the members.
  double sigma = 1.0, ck = obj->cx[keep];
  for (int32_t t = 0; t < cnt; t++) {
    const int32_t j = members[t];
    CHECK(obj, obj->bkx[j] == LRX_BK_FR && varnz[j] == 1);
    // ratios are relative to keep's original coefficient, which has grown by sigma in the
    // meantime. A first ratio of 0.75 gives a factor of 1.25 in size, and a second ratio of 1 is
    // then applied as 0.8.
    const double rho = ratios[t] / sigma;
    rb[t] = rho;
    double c = 0.0, s = 0.0, g = 0.0;
    mathext_givens(&c, &s, &g, 1.0, rho);
    const double cj = obj->cx[j];
    // Both costs turn together, so ck, the running cost of keep, must not be updated before the
    // member's new cost is computed from it.
    prlog_setvar(par, obj, stat, j, obj->bkx[j], c * cj + s * ck, obj->blx[j], obj->bux[j]);
    ck = c * ck - s * cj;
    sigma *= c - s * rho;
    varnz[j] = 0;
  }
  prlog_setvar(par, obj, stat, keep, obj->bkx[keep], ck, obj->blx[keep], obj->bux[keep]);
  *scale = sigma;
  prslvstk_commit(obj, par, stat, &ib, &rb);
  return 0;
}

int32_t prlog_rotatedoubletons(double a1m, double a1s, const prslvpar *par, prslv *obj, prslvsol *, prslvstat *stat,
                               const int32_t *, const int32_t *, int32_t *connz, int32_t *varnz, int32_t *ncilax,
                               int32_t *nciuax, double *lax, double *uax, int32_t i0, int32_t i, int32_t m0,
                               int32_t m, int32_t s, double *a0m, double *a0s, prslvlist *lists) {
  if (updating(par)) return 0;
  // Two equalities with the shared variable s: row i0 also holds m0 and row i holds m, and these
  // two occur nowhere else. The turn is made so that s leaves row i.
  CHECK(obj, varnz[m0] == 1 && varnz[m] == 1 && varnz[s] > 1);
  CHECK(obj, *a0m != 0.0 && *a0s != 0.0 && a1m != 0.0 && a1s != 0.0);
  int32_t *ib = nullptr;
  double *rb = nullptr;
  const int32_t r = prslvstk_push(obj, par, stat, 47, 5, 4, 0, 0, &ib, &rb);
  if (r) return r;
  double c = 0.0, sn = 0.0, g = 0.0;
  // After division by the members' coefficients the entries of s are the two arguments. With 3 and
  // 4 the rotation leaves an entry of size 5 in row i0 and 0 in row i.
  mathext_givens(&c, &sn, &g, *a0s / *a0m, a1s / a1m);
  const double b0 = (obj->blc[i0] + obj->buc[i0]) * 0.5, b1 = (obj->blc[i] + obj->buc[i]) * 0.5;
  stat->numconerot++;
  // The right sides, scaled in the same way, turn with the rows; both are computed from the old b0
  // and b1.
  const double b1n = b1 * c / a1m + b0 * sn / *a0m, b0n = b0 * c / *a0m - b1 * sn / a1m;
  ib[0] = i0, ib[1] = i, ib[2] = m0, ib[3] = m, ib[4] = s;
  rb[0] = c, rb[1] = sn, rb[2] = *a0m, rb[3] = a1m;
  // (x_m0, x_m) turn by the rotation that takes x_s out of row i; both are tail members of one
  // cone, so the cone's norm is kept.
  const double c0 = obj->cx[m0], c1 = obj->cx[m];
  prlog_setvar(par, obj, stat, m0, obj->bkx[m0], c * c0 - sn * c1, obj->blx[m0], obj->bux[m0]);
  prlog_setvar(par, obj, stat, m, obj->bkx[m], sn * c0 + c * c1, obj->blx[m], obj->bux[m]);
  auto recoef = [&](int32_t row, int32_t j, double from, double to) {
    checkpro_delactivity(obj, ncilax, nciuax, lax, uax, row, obj->blx[j], obj->bux[j], from, obj->bkx[j]);
    checkpro_addactivity(obj, ncilax, nciuax, lax, uax, row, obj->blx[j], obj->bux[j], to, obj->bkx[j]);
  };
  // Both members now have coefficient 1, and s has g in row i0. Where a coefficient changed, its
  // contribution to the activity bounds is exchanged, and a0m and a0s hand the new values to the
  // caller.
  if (*a0m != 1.0) recoef(i0, m0, *a0m, 1.0), *a0m = 1.0;
  if (*a0s != g) recoef(i0, s, *a0s, g), *a0s = g;
  if (a1m != 1.0) recoef(i, m, a1m, 1.0);
  // The entry of s in row i is gone, so its contribution and both counts are taken back by hand.
  checkpro_delactivity(obj, ncilax, nciuax, lax, uax, i, obj->blx[s], obj->bux[s], a1s, obj->bkx[s]);
  connz[i]--;
  varnz[s]--;
  if (varnz[m0] == 1) prslvlist_addvar(lists, m0);
  prlog_setcon(par, obj, stat, i0, obj->bkc[i0], obj->cc[i0], b0n, b0n);
  prlog_setcon(par, obj, stat, i, obj->bkc[i], obj->cc[i], b1n, b1n);
  prslvstk_commit(obj, par, stat, &ib, &rb);
  return 0;
}

int32_t prlog_mergeparallelmembers(double ratio, const prslvpar *par, prslv *obj, prslvsol *, prslvstat *stat,
                                   const int32_t *, const int32_t *, int32_t *connz, int32_t *varnz, int32_t *ncilax,
                                   int32_t *nciuax, double *lax, double *uax, int32_t j1, int32_t j2, double *scale,
                                   prslvlist *lists) {
  *scale = 1.0;
  if (updating(par)) return 0;
  const int32_t nz = varnz[j2];
  int32_t *ib = nullptr;
  double *rb = nullptr;
  const int32_t r = prslvstk_push(obj, par, stat, 48, (int64_t)nz + 3, (int64_t)nz + 1, 0, 0, &ib, &rb);
  if (r) return r;
  stat->numconemerge++;
  prlog_dupmessage(par, obj, 3, 0, j1, j2, ratio, varnz[j1]);
  ib[0] = j1, ib[1] = j2, ib[2] = nz;
  rb[0] = ratio;
  int64_t cn = 0;
  const int32_t *rows = nullptr;
  const double *vals = nullptr;
  colentries(obj, j2, &cn, &rows, &vals);
  int32_t live = 0;
  // Takes j2 out of its live rows and records its entries. The record is read again below, because
  // j1 stands in the same rows with entries that follow from these.
  for (int64_t q = 0; q < cn; q++) {
    const int32_t i = rows[q];
    if (obj->bkc[i] == LRX_BK_FR) continue;
    CHECK(obj, live < nz && connz[i] > 0);
    ib[3 + live] = i, rb[1 + live] = vals[q];
    live++;
    checkpro_delactivity(obj, ncilax, nciuax, lax, uax, i, obj->blx[j2], obj->bux[j2], vals[q], obj->bkx[j2]);
    connz[i]--;
    prslvlist_addcon(lists, i);
  }
  CHECK(obj, live == nz);
  // The rotation of the pair moves the whole column onto j1: with ratio 0.75 the column of j1
  // grows by sqrt(1 + 0.5625) = 1.25 in size and that of j2 becomes 0. The costs turn by the same
  // angle.
  double c = 0.0, s = 0.0, g = 0.0;
  mathext_givens(&c, &s, &g, 1.0, ratio);
  const double c1 = obj->cx[j1], c2 = obj->cx[j2];
  prlog_setvar(par, obj, stat, j1, obj->bkx[j1], c * c1 - s * c2, obj->blx[j1], obj->bux[j1]);
  prlog_setvar(par, obj, stat, j2, obj->bkx[j2], c * c2 + s * c1, obj->blx[j2], obj->bux[j2]);
  varnz[j2] = 0;
  const double sigma = c - s * ratio;
  *scale = sigma;
  // Column j2 was ratio times column j1: j1's entries a / ratio grow by sigma.
  for (int32_t q = 0; q < nz; q++) {
    const int32_t i = ib[3 + q];
    const double a1 = rb[1 + q] / ratio;
    checkpro_delactivity(obj, ncilax, nciuax, lax, uax, i, obj->blx[j1], obj->bux[j1], a1, obj->bkx[j1]);
    checkpro_addactivity(obj, ncilax, nciuax, lax, uax, i, obj->blx[j1], obj->bux[j1], sigma * a1, obj->bkx[j1]);
  }
  prslvstk_commit(obj, par, stat, &ib, &rb);
  return 0;
}

// ---------------------------------------------------------------- facilities without a caller

int32_t prlog_fixvarkeepcol(const prslvpar *par, prslv *obj, prslvstat *stat, int32_t *connz, int32_t *varnz,
                            int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, int32_t j, int32_t atlower,
                            int32_t atupper, prslvlist *lists) {
  const int32_t K = obj->bkx[j];
  CHECK(obj, K != LRX_BK_FX && !(atlower && atupper));
  CHECK(obj, (!atlower || haslo(K)) && (!atupper || hasup(K)));
  // Without a named bound the variable is fixed at 0. At most one of the two flags may be set, and
  // the bound it names must exist.
  const double v = atlower ? obj->blx[j] : atupper ? obj->bux[j] : 0.0;
  int64_t cn = 0;
  const int32_t *rows = nullptr;
  const double *vals = nullptr;
  colentries(obj, j, &cn, &rows, &vals);
  const int32_t nz = varnz[j];
  int32_t *ib = nullptr;
  double *rb = nullptr;
  const int32_t r = prslvstk_push(obj, par, stat, 45, (int64_t)nz + 5, (int64_t)nz + 2, 0, 0, &ib, &rb);
  if (r) return r;
  if (par->loglevel > 5) tracevar(par, obj, 6, j, "fixed");
  ib[0] = j, ib[1] = K, ib[2] = nz, ib[3] = atlower, ib[4] = atupper;
  rb[0] = obj->blx[j], rb[1] = obj->bux[j];
  int32_t live = 0;
  for (int64_t q = 0; q < cn; q++) {
    if (obj->bkc[rows[q]] == LRX_BK_FR) continue;
    CHECK(obj, live < nz);
    ib[5 + live] = rows[q], rb[2 + live] = vals[q];
    live++;
  }
  CHECK(obj, live == nz);
  // The column stays in A; its value moves into the sides and, through the rows' costs, cfix.
  prlog_setvarbounds(obj->cx[j], v, v, par, obj, stat, connz, ncilax, nciuax, lax, uax, j, LRX_BK_FX, lists);
  varnz[j] = 0;
  prslvstk_commit(obj, par, stat, &ib, &rb);
  return 0;
}

int32_t prlog_scalerowscols(const prslvpar *par, prslv *obj, prslvstat *stat, double *lax, double *uax, int32_t nr,
                            const int32_t *rows, const double *rowfac, int32_t nc, const int32_t *cols,
                            const double *colfac) {
  // Positive factors only: a negative one would swap the sides of what it scales.
  for (int32_t q = 0; q < nr; q++) CHECK(obj, rowfac[q] > 0 && obj->cc[rows[q]] == 0.0);
  for (int32_t q = 0; q < nc; q++) CHECK(obj, colfac[q] > 0);
  int32_t *ib = nullptr;
  double *rb = nullptr;
  const int32_t r = prslvstk_push(obj, par, stat, 51, (int64_t)nr + nc + 2, (int64_t)nr + nc, 0, 0, &ib, &rb);
  if (r) return r;
  ib[0] = nr, ib[1] = nc;
  for (int32_t q = 0; q < nr; q++) {
    const int32_t i = rows[q];
    const double f = rowfac[q];
    ib[2 + q] = i, rb[q] = f;
    // A row scaled by f has its activity scaled as well, so activity bounds and finite sides are
    // multiplied alike. The row's cost must be 0, which was checked, since it would need the
    // opposite scaling.
    lax[i] *= f, uax[i] *= f;
    if (haslo(obj->bkc[i])) obj->blc[i] *= f;
    if (hasup(obj->bkc[i])) obj->buc[i] *= f;
  }
  for (int32_t q = 0; q < nc; q++) {
    const int32_t j = cols[q];
    const double f = colfac[q];
    ib[2 + nr + q] = j, rb[nr + q] = f;
    // A column scaled by f means a variable divided by f: with f = 4 the range 0 to 8 becomes 0 to
    // 2 and a cost of 3 becomes 12. The products of entry and value stay the same, so the activity
    // bounds need no change here.
    obj->cx[j] *= f;
    if (haslo(obj->bkx[j])) obj->blx[j] /= f;
    if (hasup(obj->bkx[j])) obj->bux[j] /= f;
  }
  prslvstk_commit(obj, par, stat, &ib, &rb);
  return 0;
}

void prlog_printdominated(int32_t line, prslv *obj, const int32_t *varnz, int32_t j, const int32_t *gly,
                          const int32_t *guy, const double *buy) {
  // Prints the cost of a dominated variable and, for each live row of its column, the entry and
  // the bounding items. It reads the data and changes nothing; line tells the trace where it was
  // called from.
  sysenv *sys = obj->sys;
  sysenv_printf(sys, "Line: %d Dominated j: %d varnz: %d\n", line, j, varnz[j]);
  sysenv_printf(sys, "cx: %e\n", obj->cx[j]);
  const spmat *a = obj->acol;
  for (int64_t p = a->beg[j]; p < a->end[j]; p++) {
    const int32_t i = a->sub[p];
    if (obj->bkc[i] == LRX_BK_FR) continue;
    sysenv_printf(sys, "a[%d,j] = %e\n", i, a->val[p]);
    sysenv_printf(sys, "gly: %d\n", gly[i]);
    sysenv_printf(sys, "guy: %d cc: %e buy: %e\n", guy[i], obj->cc[i], buy[i]);
  }
}
