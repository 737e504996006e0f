/*
 * Runs presolve passes over a linear and conic problem: they tighten bounds, then free constraints
 * (LRX_BK_FR) and fix variables (LRX_BK_FX) in place. The passes share the columns in obj->acol, a
 * row copy acolt, the active entry counts connz and varnz, and the activity bounds lax and uax
 * with their counts of infinite terms. The initial pass runs cheap row tests and equality
 * doubletons; the loop then repeats constraint, cone, dual, duplicate, doubleton, dependency and
 * elimination steps until a sweep changes nothing. A nonzero return value or a nonzero
 * stat->prosta stops the work, and scratch arrays go back to the stack buffer in reverse order.
 */
#include "prslv/checkpro.h"

#include <algorithm>
#include <cmath>

#include "cpub/bitvec.h"
#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "optimize/optdat.h"
#include "lyrax.h"
#include "prslv/checkcon.h"
#include "prslv/dupcon.h"
#include "prslv/dupvar.h"
#include "prslv/linblk.h"
#include "misc/sort.h"
#include "prslv/prlog.h"
#include "prslv/prselim.h"
#include "prslv/reduce.h"

// The eliminator may run again: at most twice by default, never with a limit of 0.
static int32_t elimallowed(const prslvpar *par, const prslvstat *stat) {
  // A negative elimmaxtries selects the default of two runs. With a limit of 1, numelimrun = 0
  // still passes and numelimrun = 1 does not.
  return par->elimmaxtries < 0 ? stat->numelimrun < 2 : stat->numelimrun < par->elimmaxtries;
}

// Runs the reductions in sweeps. Later steps of a sweep start only while the work lists are empty,
// so whatever an earlier step queues is first handled by the constraint pass of the next sweep.
// Two things keep the loop going: entries in the lists and the changed flag.
int32_t checkpro_passloop(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const spmat *acolt,
                          int32_t *conislinear, int32_t *varislinear, int32_t *connz, int32_t *varnz,
                          int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, prslvlist *lists, stkbuf *buf,
                          void *progresshandle, prslv_progressfn progress) {
  double t0 = 0.0, t1 = 0.0;
  prlog_begin(par, obj, "Check problem", &t0);
  prslv_stepbegin(obj, par, stat, 3, &t1);
  // The passes compare against both -tol and +tol, so a negative tolerance would turn those
  // windows inside out.
  SYSENV_ASSERT(obj->sys, par->tolaij >= 0 && par->tols >= 0);
  int32_t r = 0;
  auto conpass = [&]() {
    return checkcon_conpass(par, obj, sol, stat, acolt, conislinear, varislinear, connz, varnz, ncilax, nciuax, lax,
                            uax, lists, buf);
  };
  // This first constraint pass sees the lists as the caller left them; the loop below starts with
  // every constraint that is not free put on them.
  if (stat->prosta == 0) r = conpass();
  if (r == 0 && stat->prosta == 0) {
    for (int32_t i = obj->numcon - 1; i >= 0; i--)
      if (obj->bkc[i] != LRX_BK_FR) prslvlist_addcon(lists, i);
    // changed starts at 1 so that the dual check runs in the first sweep even if the constraint
    // pass finds nothing.
    int32_t changed = 1, relaxflag = par->relax, elimflag = 1;
    // The dependency step runs once.
    int32_t lindepflag = par->lindepuse != 0 && stat->numlindeprun < 1;
    // The count of reshaping steps when each duplicate search last ran (-1 before its first run),
    // and the relaxation and doubleton sweeps and the runs of each search that reduced something.
    int32_t dupcolsteps = -1, duprowsteps = -1, relaxed = 0, doubletons = 0, colfinds = 0, rowfinds = 0;
    for (;;) {
      // Only what this sweep's constraint pass frees or fixes counts as progress here, so the
      // totals are taken just before it.
      const int32_t freed = stat->after.numconfr, fixed = stat->after.numvarfx;
      r = conpass();
      if (r || stat->prosta) break;
      const int32_t progressed = stat->after.numconfr > freed || stat->after.numvarfx > fixed;
      r = checkpro_cones(par, obj, sol, stat, acolt, conislinear, varislinear, connz, varnz, ncilax, nciuax, lax, uax,
                         lists, buf);
      if (r || stat->prosta) break;
      // The dual check is repeated only after a reduction that could give it new data. Clearing
      // changed afterwards leaves it to the remaining steps of the sweep to ask for another one.
      if (changed || progressed) {
        r = checkpro_checkdual(1, par, obj, sol, stat, acolt, conislinear, varislinear, connz, varnz, ncilax, nciuax,
                               lax, uax, lists, buf);
        if (r || stat->prosta) break;
        changed = 0;
      }
      // These relaxations are left out when a primal or dual solution has to be updated along with
      // the problem.
      if (!par->updateprimal && !par->updatedual) {
        if (prslvlist_isempty(lists) && relaxflag) {
          int32_t count = 0;
          r = checkcon_relaxing(par, obj, sol, stat, acolt, conislinear, varislinear, connz, varnz, ncilax, nciuax,
                                lax, uax, 1, &count, lists, buf);
          // Once a relaxation sweep finds nothing the flag drops, and nothing in the loop raises
          // it again.
          relaxflag = count > 0;
          if (count > 0) changed = 1, relaxed++;
          if (r) break;
        }
        if (stat->prosta) break;
      }
      if (prslvlist_isempty(lists)) {
        // A search runs again only after a step that may have made new vectors parallel since its
        // last run: the eliminator, the dependency step, the relaxations or the other search for
        // columns, and those or the doubleton merges for rows. Over the Netlib set the reruns that
        // the remaining reductions (and a search's own) call for found nothing. A skipped search
        // still orders its vectors as one that finds nothing does.
        const int32_t reshaped = stat->numelimrun + stat->numlindeprun + relaxed;
        // The first sweep has colsteps = 0 against dupcolsteps = -1, so the search runs and 0 is
        // stored. If the row search then removes something, rowfinds becomes 1, the next sweep
        // computes 1, and the column search runs again.
        const int32_t colsteps = reshaped + rowfinds;
        if (dupcolsteps < 0 || colsteps != dupcolsteps) {
          const int64_t reductions = obj->numred;
          r = dupvar_duplicatevars(par, obj, sol, stat, acolt, conislinear, varislinear, connz, varnz, ncilax, nciuax,
                                   lax, uax, lists, buf);
          if (obj->numred != reductions) colfinds++;
        } else {
          dupvar_ordercolumns(par, obj, stat, varislinear, varnz, buf);
        }
        // The value stored is the one computed before the row search, so a find of that search in
        // this same sweep still shows up as a difference in the next one.
        dupcolsteps = colsteps;
        if (r == 0 && stat->prosta == 0) {
          // colfinds may have grown a few lines above, so columns merged in this sweep already
          // cause a new row search in the same sweep.
          const int32_t rowsteps = reshaped + doubletons + colfinds;
          if (duprowsteps < 0 || rowsteps != duprowsteps) {
            const int64_t reductions = obj->numred;
            r = dupcon_duplicatecons(par, obj, sol, stat, acolt, conislinear, varislinear, connz, varnz, ncilax,
                                     nciuax, lax, uax, lists, buf);
            if (obj->numred != reductions) rowfinds++;
          } else {
            dupcon_orderrows(par, obj, stat, acolt, conislinear, varislinear, connz, varnz, buf);
          }
          duprowsteps = rowsteps;
        }
        if (r) break;
        // Entries queued by either search mean new work, and the dual check has to look at the
        // problem again too.
        if (!prslvlist_isempty(lists)) changed = 1;
        if (stat->prosta) break;
      }
      if (prslvlist_isempty(lists)) {
        const int64_t reductions = obj->numred;
        r = checkpro_doubletonvars(par, obj, sol, stat, acolt, conislinear, varislinear, connz, varnz, ncilax, nciuax,
                                   lax, uax, lists, buf);
        // A merge adds rows together and can make two rows parallel; the count is part of rowsteps
        // for that reason.
        if (obj->numred != reductions) doubletons++;
        if (r || stat->prosta) break;
      }
      if (prslvlist_isempty(lists)) {
        // Totals before the relaxation, so that the tests below see only what it freed or fixed.
        const int32_t F = stat->after.numconfr, X = stat->after.numvarfx;
        // This relaxation is skipped as soon as either a primal or a dual solution must be kept.
        if (par->relax && !par->keepprimal && !par->keepdual) {
          const int64_t reductions = obj->numred;
          r = checkcon_simplerelax(par, obj, sol, stat, acolt, conislinear, varislinear, connz, varnz, ncilax, nciuax,
                                   lax, uax, lists);
          if (obj->numred != reductions) relaxed++;
          if (stat->after.numconfr > F || stat->after.numvarfx > X) changed = 1;
        }
        if (r) break;
        if (!prslvlist_isempty(lists) || stat->after.numconfr > F) changed = 1;
      }
      if (stat->prosta) break;
      // The step needs at least one constraint that is not free: numconfr equal to the original
      // count means there are no rows left to test for dependency.
      if (prslvlist_isempty(lists) && lindepflag && stat->after.numconfr < stat->before.numcon) {
        // The flag is cleared before the run, so the step is not tried again in this loop whatever
        // its outcome.
        lindepflag = 0;
        if (progress) {
          // A nonzero answer from the callback ends the loop and becomes the result of the pass.
          r = progress(progresshandle, 38, stat);
          if (r || stat->prosta) break;
        }
        const int32_t F = stat->after.numconfr, X = stat->after.numvarfx;
        r = linblk_check(par, obj, sol, stat, acolt, conislinear, varislinear, connz, varnz, lists, buf);
        if (stat->after.numconfr > F || stat->after.numvarfx > X) changed = 1;
        if (r || stat->prosta) break;
      }
      if (stat->prosta == 0 && prslvlist_isempty(lists) && elimflag && elimallowed(par, stat)) {
        // The trial only estimates; the eliminator itself runs when the trial sets flag.
        int32_t flag = 0, ndbl = 0, nfree = 0;
        r = prselim_trial(par, obj, acolt, conislinear, varislinear, connz, varnz, ncilax, nciuax, lax, uax, &flag,
                          &ndbl, &nfree, buf);
        if (r == 0 && flag && stat->prosta == 0) {
          const int32_t simp = stat->numdousimp, F = stat->after.numconfr;
          r = prselim_eliminator(par, obj, sol, stat, acolt, conislinear, varislinear, connz, varnz, ncilax, nciuax,
                                 lax, uax, lists, buf, progresshandle, progress);
          // A run that leaves numelimlast at 99 or below switches the eliminator off for the rest
          // of the loop; from 100 on it may be tried again, within the limit of elimallowed.
          elimflag = stat->numelimlast > 99;
          // When the eliminator raised numdousimp, the cones are checked at once instead of in the
          // next sweep.
          if (r == 0 && stat->prosta == 0 && stat->numdousimp > simp)
            r = checkpro_cones(par, obj, sol, stat, acolt, conislinear, varislinear, connz, varnz, ncilax, nciuax, lax,
                               uax, lists, buf);
          if (!prslvlist_isempty(lists) || stat->after.numconfr > F) changed = 1;
        }
        // A trial that says no leaves the flag: reductions of later sweeps can
        // make the eliminator worth a run.
        if (r || stat->prosta) break;
      }
      if (progress) {
        r = progress(progresshandle, 38, stat);
        if (r || stat->prosta) break;
      }
      // The only regular way out: no queued work and no step since the last dual check that set
      // changed. The other exits are errors, a settled status or the callback.
      if (prslvlist_isempty(lists) && !changed) break;
    }
  }
  // The exits of the loop are breaks, not returns, so the step and the log section opened above
  // are closed here on failure too.
  prslv_stepend(obj, par, stat, 3, &t1);
  prlog_end(par, obj, stat, "Check problem", r, &t0);
  return r;
}

namespace {

int32_t haslo(int32_t bk) { return optdat_bkhaslower(bk); }
int32_t hasup(int32_t bk) { return optdat_bkhasupper(bk); }

#define FATAL(obj, ...) sysenv_fatalerror((obj)->sys, __FILE__, __LINE__, __VA_ARGS__)
#define CHECK(obj, cond) SYSENV_ASSERT((obj)->sys, cond)

}  // namespace

// ---------------------------------------------------------------- activity helpers

void checkpro_delactivity(const prslv *, int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, int32_t i,
                          double lb, double ub, double a, int32_t bk) {
  // Takes the term a*x out of the activity bounds of row i. For a > 0 the smallest value comes
  // from the lower bound, for a < 0 from the upper one; a missing bound was counted in ncilax or
  // nciuax instead of summed. With a = -2 and x in [1, 3] the lower sum loses -6 and the upper sum
  // loses -2. A zero a changes nothing.
  if (a > 0) {
    if (haslo(bk)) lax[i] -= a * lb;
    else ncilax[i]--;
    if (hasup(bk)) uax[i] -= a * ub;
    else nciuax[i]--;
  } else if (a < 0) {
    if (hasup(bk)) lax[i] -= a * ub;
    else ncilax[i]--;
    if (haslo(bk)) uax[i] -= a * lb;
    else nciuax[i]--;
  }
}

// The counterpart of checkpro_delactivity. The two cancel only when called with the same
// coefficient, bounds and key, and even then up to rounding, so a caller that changes a bound has
// to take out the old term before it adds the new one.
void checkpro_addactivity(const prslv *, int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, int32_t i,
                          double lb, double ub, double a, int32_t bk) {
  if (a > 0) {
    if (haslo(bk)) lax[i] += a * lb;
    else ncilax[i]++;
    if (hasup(bk)) uax[i] += a * ub;
    else nciuax[i]++;
  } else if (a < 0) {
    if (hasup(bk)) lax[i] += a * ub;
    else ncilax[i]++;
    if (haslo(bk)) uax[i] += a * lb;
    else nciuax[i]++;
  }
}

// ---------------------------------------------------------------- entry listers

void checkpro_listentries(void *context, int32_t which, int32_t index, int64_t *count, int32_t *indices,
                          double *values) {
  // Lists the active entries of a column (which = 0) or of a row (otherwise). The stored vectors
  // may still hold entries of freed constraints or fixed variables, and those are passed over.
  // Either output array may be null, for a caller that wants only the count or only one of the
  // two.
  const prslventryctx *c = static_cast<const prslventryctx *>(context);
  const spmat *a = which == 0 ? c->acol : c->acolt;
  const int32_t expect = which == 0 ? c->varnz[index] : c->connz[index];
  *count = expect;
  // k goes on counting past expect without writing, so the caller's arrays, sized by the count,
  // are not overrun and a mismatch can still be reported.
  int64_t k = 0;
  for (int64_t p = a->beg[index]; p < a->end[index]; p++) {
    const int32_t s = a->sub[p];
    if (which == 0 ? c->bkc[s] == LRX_BK_FR : c->bkx[s] == LRX_BK_FX) continue;
    if (k < expect) {
      if (indices) indices[k] = s;
      if (values) values[k] = a->val[p];
    }
    k++;
  }
  // A column whose active entries do not match varnz is reported with its numbers; for a row the
  // assertion below does the test.
  if (which == 0 && k != expect)
    sysenv_fatalerror(c->sys, __FILE__, __LINE__, "i: %d num: %d nzi: %d", index, (int)k, expect);
  SYSENV_ASSERT(c->sys, k == expect);
}

// The row-only form of checkpro_listentries, which the doubleton pass hands to the chain
// elimination. A mismatch with connz is a fatal error that names the row and both counts.
void checkpro_listconentries(void *context, int32_t which, int32_t index, int64_t *count, int32_t *indices,
                             double *values) {
  const prslventryctx *c = static_cast<const prslventryctx *>(context);
  SYSENV_ASSERT(c->sys, which == 1);
  const spmat *a = c->acolt;
  const int32_t expect = c->connz[index];
  *count = expect;
  int64_t k = 0;
  for (int64_t p = a->beg[index]; p < a->end[index]; p++) {
    if (c->bkx[a->sub[p]] == LRX_BK_FX) continue;
    if (k < expect) {
      if (indices) indices[k] = a->sub[p];
      if (values) values[k] = a->val[p];
    }
    k++;
  }
  if (k != expect) sysenv_fatalerror(c->sys, __FILE__, __LINE__, "i: %d num %d conzi[i]: %d", index, (int)k, expect);
}

// ---------------------------------------------------------------- scratch bounds

void checkpro_scratchbound(const prslv *obj, int64_t *bytes) {
  // The sizes are widened to 64 bits before the multiplication, since 64 * n in 32 bits would
  // overflow from about 34 million variables on. With m = 1000 and n = 2000 the bound is 40000 +
  // 128000 + 176 = 168176 bytes.
  const int64_t m = obj->numcon, n = obj->numvar;
  *bytes = 40 * m + 64 * n + 176;
}

void checkpro_scratchbound2(const prslv *obj, int64_t *bytes) {
  // The larger of two layouts counts. With m = 100 and n = 50 the first needs 8000 + 1200 + 1200 =
  // 10400 bytes and the second 7600 + 1600 = 9200, so the bound is 10400.
  const int64_t m = obj->numcon, n = obj->numvar;
  *bytes = std::max(80 * m + 24 * n + 12 * std::max(m, n), 76 * m + 32 * n);
}

// ---------------------------------------------------------------- column singletons

int32_t checkpro_colsingleton(double a, const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat,
                              const spmat *acolt, int32_t *conislinear, int32_t *varislinear, int32_t *connz,
                              int32_t *varnz, int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, int32_t i,
                              int32_t j, prslvlist *lists) {
  // Column j has its one active entry a in row i. The stages run in order: drop implied bounds,
  // use a free j to settle the row's dual or to substitute j out, treat j as a slack, and last
  // derive a bound on the row's dual. Each stage may change the keys of i and j, which is why they
  // are read again from obj rather than kept.
  const double tolx = par->tolx, tols = par->tols;
  int32_t r = 0;
  // Bounds of j that its constraint implies are dropped.
  if (conislinear[i] && obj->bkc[i] != LRX_BK_FR) {
    int32_t key = 0;
    double lo = 0, up = 0;
    prlog_impliedbound(par, obj, ncilax, nciuax, lax, uax, a, i, j, &key, &lo, &up);
    const int32_t bk = obj->bkx[j];
    // A bound goes when the row implies one at least as tight, within tolx. With blx = 0 and an
    // implied lower bound lo = 0.5 the row already keeps j above 0, so the bound adds nothing.
    const int32_t rellow = haslo(bk) && haslo(key) && lo >= obj->blx[j] - tolx;
    const int32_t relupr = hasup(bk) && hasup(key) && up <= obj->bux[j] + tolx;
    if (rellow || relupr) {
      r = prlog_relaxvar(par, obj, sol, stat, conislinear, varislinear, connz, varnz, ncilax, nciuax, lax, uax, j, 1,
                         &i, &a, rellow, relupr, nullptr, lists);
      if (r) return r;
    }
  }
  if (stat->prosta) return 0;
  if (obj->bkx[j] == LRX_BK_FR) {
    // A free singleton fixes the dual of its constraint: d = cx/a + cc.
    if (obj->bkc[i] != LRX_BK_FX) {
      // The reduced cost of a free column must be zero, which leaves one possible value for the
      // row's dual. With cx = 6, a = 2 and cc = 0 that is d = 3, and a row with a lower bound is
      // then tight at it.
      const double d = obj->cx[j] / a + obj->cc[i];
      const int32_t K = obj->bkc[i];
      int32_t fix = -1;
      // For a ranged row with d within tols of zero both tests would pass; the first wins and the
      // row goes to its lower bound. A sign that fits no bound of the row leaves fix at -1, and
      // the row stays as it is.
      if (d >= -tols && (K == LRX_BK_LO || K == LRX_BK_RA)) fix = 1;
      else if (d <= tols && (K == LRX_BK_UP || K == LRX_BK_RA)) fix = 0;
      if (fix >= 0 && prlog_conatbound(par, obj, sol, i, fix)) {
        r = prlog_fixconatbound(__FILE__, __LINE__, par, obj, sol, stat, i, fix, lists);
        if (r) return r;
        if (stat->prosta) return 0;
      }
    }
    // The key is tested afresh because the step above may just have turned the row into an
    // equality. A free column in an equality can be solved for, which removes both the column and
    // the row.
    if (obj->bkc[i] == LRX_BK_FX && conislinear[i]) {
      // The elimination may decline; then the counts below stay untouched and the later stages
      // still get their turn.
      int32_t refused = 0;
      const int64_t nz = acolt->end[i] - acolt->beg[i];
      const int32_t *cols = acolt->sub + acolt->beg[i];
      r = prlog_eliminatevar(par, obj, sol, stat, conislinear, varislinear, connz, varnz, i, j, nz, cols,
                             acolt->val + acolt->beg[i], 1, &i, &a, &refused, lists);
      if (r) return r;
      if (stat->prosta) return 0;
      if (!refused) {
        CHECK(obj, obj->bkc[i] == LRX_BK_FR && obj->bkx[j] == LRX_BK_FX);
        varnz[j] = 0;
        // The row is gone, so its other active columns lose one entry each. Those left with one
        // entry are new singletons and are queued if there is a list to take them; j is skipped
        // because its count was set just above.
        for (int64_t p = 0; p < nz; p++) {
          const int32_t l = cols[p];
          if (l == j || obj->bkx[l] == LRX_BK_FX) continue;
          if (--varnz[l] == 1 && lists) prslvlist_addvar(lists, l);
        }
        return 0;
      }
    }
  }
  // The steps above can have freed the row, or left j with another count, and then the slack
  // reductions no longer apply.
  if (obj->bkc[i] == LRX_BK_FR || varnz[j] != 1) return 0;
  // A bounded singleton in an equality acts as a slack: x + s = 4 with 0 <= s <= 1 says the same
  // as 3 <= x <= 4.
  if (obj->bkc[i] == LRX_BK_FX && obj->bkx[j] != LRX_BK_FR) {
    r = prlog_singletonineq(a, par, obj, sol, stat, conislinear, varislinear, connz, varnz, ncilax, nciuax, lax, uax,
                            i, j, lists);
    if (r) return r;
  } else if (conislinear[i] && obj->bkc[i] != LRX_BK_FX && std::fabs(obj->cx[j] / a + obj->cc[i]) <= tols) {
    // j costs what the slack of i costs: it duplicates that slack.
    const spmat *ac = obj->acol;
    r = prlog_dupslack(__FILE__, __LINE__, par, obj, sol, stat, a, conislinear, varislinear, connz, varnz, ncilax,
                       nciuax, lax, uax, i, j, acolt->end[i] - acolt->beg[i], acolt->sub + acolt->beg[i],
                       acolt->val + acolt->beg[i], ac->end[j] - ac->beg[j], ac->sub + ac->beg[j],
                       ac->val + ac->beg[j], lists);
    if (r) return r;
  }
  // Read again, since the reductions above can change the key. The last stage is for one-sided
  // rows only.
  const int32_t K = obj->bkc[i];
  if ((K == LRX_BK_LO || K == LRX_BK_UP) && varnz[j] == 1 && stat->prosta == 0) {
    int32_t gly = 0, guy = 0, changed = 0;
    double bly = 0, buy = 0, aly = 0, auy = 0;
    // numcon + numvar lies beyond every constraint and variable index and stands for "no bound",
    // as nil does in the dual pass.
    const int32_t nil = obj->numcon + obj->numvar;
    gly = guy = nil;
    bly = -PRSLV_INF, buy = PRSLV_INF, aly = auy = -1.0;
    // The starting bounds are those of the row's own slack, as in dualpass::ownslacks: a lower
    // bound on the row gives y >= -cc, an upper one y <= -cc. They live in local variables, so a
    // tightened bound is dropped on return and only reductions made on the way remain.
    if (K == LRX_BK_LO) gly = i, bly = -obj->cc[i];
    else guy = i, buy = -obj->cc[i];
    r = checkcon_singletondual(__FILE__, __LINE__, par, obj, sol, stat, a, acolt, conislinear, varislinear, connz,
                               varnz, ncilax, nciuax, lax, uax, &gly, &guy, &bly, &buy, &aly, &auy, &changed, i, j,
                               lists);
  }
  return r;
}

// Works through the linear columns with one active entry on a stack. A reduction that frees a row
// can leave other columns of that row with one entry, and these are pushed in turn, so chains of
// singletons are followed to their end in one call.
int32_t checkpro_singletonvars(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const spmat *acolt,
                               int32_t *conislinear, int32_t *varislinear, int32_t *connz, int32_t *varnz,
                               int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, prslvlist *lists,
                               stkbuf *buf) {
  double t0 = 0.0, t1 = 0.0;
  prlog_begin(par, obj, "Check singleton variables", &t0);
  prslv_stepbegin(obj, par, stat, 19, &t1);
  const int32_t n = obj->numvar;
  int32_t *stack = prslv_take<int32_t>(buf, n);
  // One bit per column tells whether it is on the stack. No column is on it twice, so n places are
  // enough.
  int32_t *queued = prslv_take<int32_t>(buf, bitvec_words(n));
  for (int64_t w = 0; w < bitvec_words(n); w++) queued[w] = 0;
  int32_t top = 0, r = 0;
  auto push = [&](int32_t j) {
    stack[top++] = j;
    bitvec_setlist(1, queued, &j);
  };
  // Pushed from the last index down, so that the lowest index is handled first.
  for (int32_t j = n - 1; j >= 0; j--)
    if (varnz[j] == 1 && varislinear[j]) push(j);
  while (stat->prosta == 0 && top > 0 && r == 0) {
    const int32_t j = stack[--top];
    // The bit is cleared before the column is handled, so that a later reduction can queue it
    // again.
    bitvec_clearlist(1, queued, &j);
    // Reductions since the push may have removed the column's last entry.
    if (varnz[j] != 1) continue;
    int32_t i = 0;
    double a = 0;
    prslv_firstactiveentry(obj, j, &i, &a);
    r = checkpro_colsingleton(a, par, obj, sol, stat, acolt, conislinear, varislinear, connz, varnz, ncilax, nciuax,
                              lax, uax, i, j, lists);
    // The row was freed, but its entries are still in the row copy and show which columns may have
    // become singletons.
    if (obj->bkc[i] == LRX_BK_FR) {
      for (int64_t p = acolt->beg[i]; p < acolt->end[i]; p++) {
        const int32_t k = acolt->sub[p];
        if (!bitvec_test(queued, k) && varnz[k] == 1 && varislinear[k]) push(k);
      }
    } else if (r == 0 && stat->prosta == 0 && conislinear[i] && obj->bkc[i] == LRX_BK_FX && connz[i] == 2) {
      int32_t e = 0, f = 0;
      double aie = 0, aif = 0;
      // What is left may be an equality with two active entries, one of them in a singleton
      // column. The pair is reduced to one column e.
      if (checkcon_doubletonpair(obj, acolt, varislinear, varnz, i, &e, &f, &aie, &aif)) {
        const spmat *ac = obj->acol;
        int32_t refused = 0;
        r = prlog_doubletonsingleton(aie, aif, par, obj, sol, stat, conislinear, varislinear, connz, varnz, ncilax,
                                     nciuax, lax, uax, i, e, f, ac->end[e] - ac->beg[e], ac->sub + ac->beg[e],
                                     ac->val + ac->beg[e], &refused, lists);
        // If e still is linear and has one entry it is a singleton again and goes back on the
        // stack, unless it is already there.
        if (!refused && r == 0 && stat->prosta == 0 && varislinear[e] && varnz[e] == 1 && !bitvec_test(queued, e))
          push(e);
      }
    }
  }
  prslv_giveback(buf, &queued);
  prslv_giveback(buf, &stack);
  prslv_stepend(obj, par, stat, 19, &t1);
  prlog_end(par, obj, stat, "Check singleton variables", r, &t0);
  return r;
}

// ---------------------------------------------------------------- empty variables

int32_t checkpro_checkemptyvars(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const spmat *,
                                int32_t *conislinear, int32_t *varislinear, int32_t *connz, int32_t *varnz,
                                int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, prslvlist *lists,
                                stkbuf *) {
  // With no active entry, only the sign of the cost decides. A cost beyond tols sends the variable
  // to the bound that makes it cheapest, and without such a bound the objective has no limit and a
  // dual infeasibility is reported.
  double t0 = 0.0;
  prlog_begin(par, obj, "Check empty variables", &t0);
  int32_t r = 0;
  const spmat *ac = obj->acol;
  for (int32_t j = 0; j < obj->numvar && r == 0 && stat->prosta == 0; j++) {
    const int32_t bk = obj->bkx[j];
    // Columns that are not linear are passed over: their value is tied to other variables by more
    // than the rows, so the cost alone cannot settle it.
    if (varnz[j] != 0 || bk == LRX_BK_FX || !varislinear[j]) continue;
    const double c = obj->cx[j];
    auto remove = [&](int32_t atlower, prslvlist *l) {
      return prlog_removevar(par, obj, sol, stat, 9, j, ac->end[j] - ac->beg[j], ac->sub + ac->beg[j],
                             ac->val + ac->beg[j], atlower, 0, conislinear, varislinear, connz, varnz, ncilax, nciuax,
                             lax, uax, l);
    };
    auto report = [&](double d) {
      return prlog_vardualinfeas(__FILE__, __LINE__, par, obj, sol, stat, d, j, 0, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr);
    };
    // This test has to come first: a variable with an empty range would otherwise be put at one of
    // its bounds and the infeasibility would be lost.
    if (bk == LRX_BK_RA && obj->blx[j] > obj->bux[j] + par->tolx) {
      // Crossing bounds: primal infeasible, with the certificate of the crossing pair.
      r = prlog_varinfeasreport(par, obj, stat, sol, j);
    } else if (c > par->tols) {
      // With c = 2 the variable goes to its lower bound. Without one the objective falls forever
      // as the variable decreases, hence the direction -1.
      r = (bk == LRX_BK_LO || bk == LRX_BK_RA) ? remove(1, nullptr) : report(-1.0);
    } else if (c < -par->tols) {
      // The mirror case: a negative cost wants the upper bound, and without it the direction of
      // unlimited descent is +1.
      r = (bk == LRX_BK_UP || bk == LRX_BK_RA) ? remove(0, nullptr) : report(1.0);
    } else {
      // A cost within tols makes every feasible value equally good. The lower bound is taken
      // unless the key has only an upper one; a free variable has neither, and only its removal
      // gets the work lists.
      r = bk == LRX_BK_FR ? remove(0, lists) : remove(bk != LRX_BK_UP, nullptr);
    }
  }
  prlog_end(par, obj, stat, "Check empty variables", r, &t0);
  return r;
}

// ---------------------------------------------------------------- the dual pass

namespace {

// The dual pass's state for one call: the dual bounds of every constraint and the pass arrays.
struct dualpass : prslvpassargs {
  int32_t m, n, nil;
  // gly[i] and guy[i] name the source of the lower bound bly[i] and the upper bound buy[i] on the
  // dual y_i: a value below m is a constraint's own slack, m + j is column j, and nil means there
  // is no bound. aly[i] and auy[i] hold the coefficient of the source column, or -1 when the
  // source is not a column.
  int32_t *gly, *guy;
  double *bly, *aly, *buy, *auy;

  // A source column counts only while it still has one entry, so an item that was certain can stop
  // being so after a reduction.
  int32_t certain(int32_t item) const { return item < m || (item < nil && varnz[item - m] == 1); }
  int32_t removevar(int32_t j, int32_t atlower) {
    const spmat *ac = obj->acol;
    return prlog_removevar(par, obj, sol, stat, 0, j, ac->end[j] - ac->beg[j], ac->sub + ac->beg[j],
                           ac->val + ac->beg[j], atlower, 0, conislinear, varislinear, connz, varnz, ncilax, nciuax,
                           lax, uax, lists);
  }
  int32_t report(int32_t j, double d) {
    const spmat *ac = obj->acol;
    return prlog_vardualinfeas(__FILE__, __LINE__, par, obj, sol, stat, d, j, ac->end[j] - ac->beg[j],
                               ac->sub + ac->beg[j], ac->val + ac->beg[j], gly, guy, bly, buy, aly, auy);
  }
  // Every item that the ray of j in direction d uses is certain.
  int32_t raycertain(int32_t j, double d) const {
    const spmat *ac = obj->acol;
    for (int64_t p = ac->beg[j]; p < ac->end[j]; p++) {
      const int32_t i = ac->sub[p];
      if (obj->bkc[i] == LRX_BK_FR) continue;
      // The ray uses the lower dual bound where d*a > 0 and the upper one where it is negative: d
      // = -1 with a = 2 needs the upper bound.
      const double da = d * ac->val[p];
      if (da == 0.0) return 0;
      const int32_t item = da > 0 ? gly[i] : guy[i];
      // A bound that was derived from column j itself would make the proof circular, so it ends
      // the test.
      if (item == nil || item == m + j || !certain(item)) return 0;
    }
    return 1;
  }

  void ownslacks();
  int32_t singletons();
  int32_t cycles();
  template <int32_t second>
  int32_t dominated();
};

// Resets the dual bounds to what the constraint keys alone say. A one-sided row fixes the sign of
// y_i + cc_i, a free row fixes y_i at -cc_i, and ranged and equality rows give no bound. The
// tighter bounds that columns add are lost here and have to be built again.
void dualpass::ownslacks() {
  for (int32_t i = 0; i < m; i++) {
    gly[i] = guy[i] = nil;
    bly[i] = -PRSLV_INF, buy[i] = PRSLV_INF;
    aly[i] = auy[i] = -1.0;
    switch (obj->bkc[i]) {
      case LRX_BK_LO: bly[i] = -obj->cc[i], gly[i] = i; break;
      case LRX_BK_UP: buy[i] = -obj->cc[i], guy[i] = i; break;
      case LRX_BK_FR: bly[i] = buy[i] = -obj->cc[i], gly[i] = guy[i] = i; break;
      default: break;
    }
  }
}

// Tightens the dual bounds in place with the columns that have one active entry. For a column with
// only a lower bound, c = 6 and a = 2, dual feasibility asks for 6 - 2y >= 0, which means y <= 3.
int32_t dualpass::singletons() {
  int32_t r = 0;
  const spmat *ac = obj->acol;
  // Only the singleton step changes r or the status: the sweep tests them after it.
  for (int32_t j = 0; j < n; j++) {
    if (varnz[j] != 1 || !varislinear[j]) continue;
    // The column may still store entries of freed rows, so its one active entry has to be searched
    // for. A column whose active entry lies in a row that is not linear is skipped.
    int64_t q = -1;
    for (int64_t p = ac->beg[j]; p < ac->end[j] && q < 0; p++)
      if (conislinear[ac->sub[p]] && obj->bkc[ac->sub[p]] != LRX_BK_FR) q = p;
    if (q < 0) continue;
    const int32_t i = ac->sub[q];
    int32_t changed = 0;
    r = checkcon_singletondual(__FILE__, __LINE__, par, obj, sol, stat, ac->val[q], acolt, conislinear, varislinear,
                               connz, varnz, ncilax, nciuax, lax, uax, gly + i, guy + i, bly + i, buy + i, aly + i,
                               auy + i, &changed, i, j, lists);
    if (r || stat->prosta) break;
  }
  return r;
}

// The cycles over the variables with two or more entries: dual activity bounds, dual
// infeasibility, forcing variables; then implied dual bounds and the first dominated sweep.
int32_t dualpass::cycles() {
  // A cycle sums, for each column, the smallest and largest dual activity that the dual bounds
  // allow, and compares the cost with both. Columns whose reduced cost can reach zero only with
  // every dual at a bound are chosen as forcing, and their rows' duals are locked for the rest of
  // the cycle. The chosen columns are carried out after the stack has run empty.
  const double tols = par->tols, tolaij = par->tolaij;
  const spmat *ac = obj->acol;
  // Two slots per column: 2j holds the lower side and 2j + 1 the upper side, in cnt as the number
  // of infinite terms and in sum as the total of the finite ones.
  int32_t *cnt = prslv_take<int32_t>(buf, 2 * (int64_t)n);
  double *sum = prslv_take<double>(buf, 2 * (int64_t)n);
  int32_t *stack = prslv_take<int32_t>(buf, n), *mark = prslv_take<int32_t>(buf, n);
  int32_t *chosen = prslv_take<int32_t>(buf, n), *dirs = prslv_take<int32_t>(buf, n);
  int32_t *linonly = prslv_take<int32_t>(buf, bitvec_words(n));
  int32_t *conset = prslv_take<int32_t>(buf, bitvec_words(m));
  prslventryctx ctx{obj->sys, connz, varnz, obj->bkc, obj->bkx, obj->acol, acolt};
  int32_t r = 0;
  // Lower (side 0) and upper (side 1) term of a_ij y_i: the bound it uses and whether it is infinite.
  auto term = [&](int32_t i, double a, int32_t side, double *v) -> int32_t {
    // A negative coefficient swaps the bounds. With a = -3 and y in [1, 2] the lower term is -6
    // and comes from the upper bound.
    const int32_t lowerbound = (a > 0) == (side == 0);
    const int32_t item = lowerbound ? gly[i] : guy[i];
    if (item == nil) return 0;
    *v = a * (lowerbound ? bly[i] : buy[i]);
    return 1;
  };
  auto addterms = [&](int32_t i, int32_t k, double b, int32_t sign) {
    // Both sides of the term are updated together, an infinite term in the count and a finite one
    // in the sum. With sign = -1 the term is taken out.
    for (int32_t side = 0; side < 2; side++) {
      double v = 0.0;
      if (term(i, b, side, &v)) sum[2 * (int64_t)k + side] += sign * v;
      else cnt[2 * (int64_t)k + side] += sign;
    }
  };
  for (;;) {
    int32_t redo = 0, nchosen = 0;
    for (int64_t q = 0; q < 2 * (int64_t)n; q++) cnt[q] = 0, sum[q] = 0.0;
    for (int64_t w = 0; w < bitvec_words(m); w++) conset[w] = 0;
    // The bits start set and are cleared for columns with an entry in a row that is not linear;
    // such columns are not taken as forcing.
    bitvec_setall(n, linonly);
    for (int32_t i = 0; i < m; i++) {
      if (obj->bkc[i] == LRX_BK_FR) continue;
      // The row's two dual bounds, read once: the terms of its entries only pick one by sign.
      const int32_t inflo = gly[i] == nil, infup = guy[i] == nil;
      const double bl = bly[i], bu = buy[i];
      const int32_t *sub = acolt->sub;
      const double *val = acolt->val;
      for (int64_t p = acolt->beg[i]; p < acolt->end[i]; p++) {
        const int32_t j = sub[p];
        if (obj->bkx[j] == LRX_BK_FX) continue;
        const double a = val[p];
        const int32_t pos = a > 0;
        const int32_t loinf = pos ? inflo : infup, upinf = pos ? infup : inflo;
        // Both products are formed even when a bound is infinite, but then the counts below are
        // raised instead and the product is not used.
        const double lo = a * (pos ? bl : bu), up = a * (pos ? bu : bl);
        if (loinf) cnt[2 * (int64_t)j]++;
        else sum[2 * (int64_t)j] += lo;
        if (upinf) cnt[2 * (int64_t)j + 1]++;
        else sum[2 * (int64_t)j + 1] += up;
      }
      if (!conislinear[i])
        for (int64_t p = acolt->beg[i]; p < acolt->end[i]; p++)
          if (obj->bkx[acolt->sub[p]] != LRX_BK_FX) bitvec_clearlist(1, linonly, &acolt->sub[p]);
    }
    int32_t top = 0;
    for (int32_t j = 0; j < n; j++) {
      // Marks: 0 is off the stack, 1 is waiting on it, 2 is out of play for this cycle, either
      // chosen or needed as the source of a locked bound.
      mark[j] = 0;
      if (varnz[j] > 1 && varislinear[j]) stack[top++] = j, mark[j] = 1;
    }
    if (top == 0) break;
    while (top > 0 && r == 0 && stat->prosta == 0) {
      const int32_t j = stack[--top];
      // A waiting column can have been marked 2 since its push.
      if (mark[j] != 1) continue;
      mark[j] = 0;
      const int32_t bk = obj->bkx[j];
      const int32_t ncily = cnt[2 * (int64_t)j], nciuy = cnt[2 * (int64_t)j + 1];
      // zmax and zmin are the largest and smallest reduced cost the dual bounds allow. Each means
      // something only when the matching count of infinite terms is 0, which the tests below check
      // first.
      const double zmax = obj->cx[j] - sum[2 * (int64_t)j], zmin = obj->cx[j] - sum[2 * (int64_t)j + 1];
      double d = 0.0;
      // Without an upper bound on j its reduced cost may not be negative. With c = 1 and a lower
      // activity of 3, zmax is -2, so no dual within the bounds is feasible.
      if (ncily == 0 && (bk == LRX_BK_LO || bk == LRX_BK_FR) && zmax < -tols) {
        d = 1.0;
        if (bk == LRX_BK_FR && nciuy == 0 && zmin > tols) d = -1.0;
      } else if (nciuy == 0 && (bk == LRX_BK_UP || bk == LRX_BK_FR) && zmin > tols) {
        d = -1.0;
      }
      // A ray needs every dual bound it uses to come from a slack or a column singleton.
      if (d != 0.0 && raycertain(j, d)) {
        // The sums now rest on duals locked by earlier choices. Those choices are carried out
        // first, and the next cycle tests the column on rebuilt sums.
        if (nchosen > 0) {
          redo = 1;
          break;
        }
        r = report(j, d);
        break;
      }
      // The infeasibility shows but rests on a bound that is not certain, so neither a report nor
      // a forcing step is made for the column.
      if (d != 0.0) continue;
      if (stat->prosta || bk == LRX_BK_FX || !bitvec_test(linonly, j)) continue;
      int32_t dir = -1;
      double z = 0.0;
      // When zmax is zero within tols, the reduced cost can stay non-negative only with each dual
      // at the bound that gives the lowest activity. dir = 1 stands for that case and dir = 0 for
      // the mirror case at the highest activity.
      if (ncily == 0 && zmax >= -tols && zmax <= tols && (bk == LRX_BK_LO || bk == LRX_BK_FR)) dir = 1, z = zmax;
      else if (nciuy == 0 && zmin >= -tols && zmin <= tols && (bk == LRX_BK_UP || bk == LRX_BK_FR)) dir = 0, z = zmin;
      if (dir < 0) continue;
      // The bound must also hold relative to the smallest coefficient; an entry at most tolaij
      // gives no dual bound, so a column with one is never a candidate.
      double s = PRSLV_INF;
      int32_t tiny = 0;
      for (int64_t p = ac->beg[j]; p < ac->end[j]; p++) {
        if (obj->bkc[ac->sub[p]] == LRX_BK_FR) continue;
        const double v = std::fabs(ac->val[p]);
        if (v <= tolaij) tiny = 1;
        s = std::min(s, v);
      }
      // With tols = 1e-6 and a smallest coefficient of 0.01, z must lie within 1e-8. Otherwise a
      // dual could still move by z / a, which is more than tols.
      if (tiny || z < -tols * s || z > tols * s) continue;
      mark[j] = 2;
      chosen[nchosen] = j, dirs[nchosen++] = dir;
      for (int64_t p = ac->beg[j]; p < ac->end[j] && r == 0 && stat->prosta == 0; p++) {
        const int32_t i = ac->sub[p];
        // A row locked by an earlier choice keeps its value; conset makes sure its terms are
        // replaced once only.
        if (obj->bkc[i] == LRX_BK_FR || bitvec_test(conset, i)) continue;
        bitvec_setlist(1, conset, &i);
        const double a = ac->val[p];
        const int32_t atlow = (dir == 1 && a > tolaij) || (dir == 0 && a < -tolaij);
        const int32_t atup = (dir == 1 && a < -tolaij) || (dir == 0 && a > tolaij);
        // One of the two holds since columns with an entry of at most tolaij were turned away
        // above.
        CHECK(obj, atlow || atup);
        const double y = atlow ? bly[i] : buy[i];
        const int32_t other = atlow ? guy[i] : gly[i];
        const int32_t lockitem = atlow ? gly[i] : guy[i];
        // The column that supplies the locked bound may not be chosen as forcing itself in this
        // cycle, because this choice depends on its staying in place.
        if (lockitem >= m && lockitem < nil) mark[lockitem - m] = 2;
        // If the opposite bound is the row's own slack, the locked dual also tells at which side
        // the row is tight. With K = LRX_BK_LO, cc = 0 and y = 2, sl is 2 and the row is fixed at
        // its lower bound.
        if (other == i) {
          const int32_t K = obj->bkc[i];
          CHECK(obj, K != LRX_BK_FX);
          const double sl = y + obj->cc[i];
          int32_t fix = -1;
          if (sl > tols && K == LRX_BK_UP) FATAL(obj, "Slack of constraint %d: %e", i, sl);
          if (sl >= -tols && (K == LRX_BK_LO || K == LRX_BK_RA)) fix = 1;
          else if (sl < -tols && K == LRX_BK_LO) FATAL(obj, "Slack of constraint %d: %e", i, sl);
          else if (sl <= tols && (K == LRX_BK_UP || K == LRX_BK_RA)) fix = 0;
          else FATAL(obj, "Slack of constraint %d: %e key %d", i, sl, K);
          r = prlog_fixconatbound(nullptr, 0, par, obj, sol, stat, i, fix, lists);
          // The conditions of the enclosing loop end the walk on the next turn.
          if (r || stat->prosta) continue;
        }
        for (int64_t t = acolt->beg[i]; t < acolt->end[i]; t++) {
          const int32_t k = acolt->sub[t];
          if (obj->bkx[k] == LRX_BK_FX) continue;
          // The column's range of reduced costs has just narrowed, so it is looked at again unless
          // it waits already or is out of play.
          if (mark[k] == 0 && varislinear[k]) stack[top++] = k, mark[k] = 1;
          const double b = acolt->val[t];
          // The old terms must go before the bounds of row i are overwritten below, since addterms
          // reads them. After that the row adds the same value b * y to both sides, because its
          // dual is no longer a range.
          addterms(i, k, b, -1);
          sum[2 * (int64_t)k] += b * y;
          sum[2 * (int64_t)k + 1] += b * y;
        }
        // The opposite bound now coincides with y and is credited to column j, which is what made
        // it hold.
        if ((dir == 1 && a > 0) || (dir == 0 && a < 0)) buy[i] = y, guy[i] = m + j, auy[i] = a;
        else bly[i] = y, gly[i] = m + j, aly[i] = a;
      }
    }
    for (int32_t q = 0; q < nchosen && r == 0 && stat->prosta == 0; q++) {
      const int32_t j = chosen[q], dir = dirs[q];
      // Carrying out an earlier choice can have taken entries from this column.
      if (varnz[j] < 2) continue;
      int32_t ok = 1;
      for (int64_t p = ac->beg[j]; p < ac->end[j] && ok; p++) {
        const int32_t i = ac->sub[p];
        const double a = ac->val[p];
        if (obj->bkc[i] == LRX_BK_FR || std::fabs(a) <= tolaij) continue;
        const int32_t item = ((dir == 1 && a > 0) || (dir == 0 && a < 0)) ? gly[i] : guy[i];
        CHECK(obj, item != nil);
        // The choice was made on bounds supplied by other columns. It is given up if such a column
        // no longer has exactly one entry, because the bound may then not hold any more.
        if (item >= m && varnz[item - m] != 1) ok = 0;
      }
      if (!ok) continue;
      r = prlog_forcingvar(par, obj, sol, stat, j, dir, gly, guy, bly, buy, conislinear, varislinear, connz, varnz,
                           ncilax, nciuax, lax, uax, sum, &ctx, checkpro_listentries, lists, buf);
    }
    // A further cycle runs only if a possible infeasibility was put off in favour of the chosen
    // columns.
    if (!(redo && r == 0 && stat->prosta == 0)) break;
  }
  // Implied dual bounds from the dual activity bounds of the last cycle (a sweep that changes
  // nothing but them).
  if (r == 0 && stat->prosta == 0 && n > 0) {
    for (int32_t j = 0; j < n; j++) {
      if (varnz[j] <= 1 || !varislinear[j]) continue;
      const int32_t ncily = cnt[2 * (int64_t)j], nciuy = cnt[2 * (int64_t)j + 1];
      if (ncily && nciuy) continue;
      const int32_t bk = obj->bkx[j];
      // A variable with two bounds may have a reduced cost of either sign, so it says nothing
      // about the duals.
      if (bk == LRX_BK_RA || bk == LRX_BK_FX) continue;
      const double lay = sum[2 * (int64_t)j], uay = sum[2 * (int64_t)j + 1], c = obj->cx[j];
      for (int64_t p = ac->beg[j]; p < ac->end[j]; p++) {
        const int32_t i = ac->sub[p];
        const double a = ac->val[p];
        if (obj->bkc[i] == LRX_BK_FR || std::fabs(a) <= tolaij) continue;
        if ((bk == LRX_BK_LO || bk == LRX_BK_FR) && ncily == 0) {
          if (a > 0) {
            // ncily == 0 says that no active term of the lower side is infinite, so the bound this
            // coefficient uses must exist.
            CHECK(obj, gly[i] != nil);
            // Row i's own lowest term is taken out of lay and the rest of the cost is left for it.
            // With c = 10, a = 2, lay = 4 and bly = 1 the others need at least 2, so y <= (10 - 4)
            // / 2 + 1 = 4. If bly[i] has risen since lay was summed, t only gets larger, which is
            // a weaker bound.
            const double t = (c - lay) / a + bly[i];
            if (guy[i] == nil || t < buy[i]) buy[i] = t, guy[i] = m + j, auy[i] = a;
          } else {
            CHECK(obj, guy[i] != nil);
            const double t = (c - lay) / a + buy[i];
            if (gly[i] == nil || t > bly[i]) bly[i] = t, gly[i] = m + j, aly[i] = a;
          }
          if (bk == LRX_BK_LO) continue;
        }
        if ((bk == LRX_BK_UP || bk == LRX_BK_FR) && nciuy == 0) {
          if (a > 0) {
            CHECK(obj, guy[i] != nil);
            // The mirror case for a reduced cost that may not be positive. With c = 10, a = 2, uay
            // = 12 and buy = 3 the others give at most 6, so y >= (10 - 12) / 2 + 3 = 2.
            const double t = (c - uay) / a + buy[i];
            if (gly[i] == nil || t > bly[i]) bly[i] = t, gly[i] = m + j, aly[i] = a;
          } else {
            CHECK(obj, gly[i] != nil);
            const double t = (c - uay) / a + bly[i];
            if (guy[i] == nil || t < buy[i]) buy[i] = t, guy[i] = m + j, auy[i] = a;
          }
        }
      }
    }
    // This sweep comes last, so that it can use the dual bounds just implied.
    if (stat->prosta == 0) r = dominated<0>();
  }
  prslv_giveback(buf, &conset);
  prslv_giveback(buf, &linonly);
  prslv_giveback(buf, &dirs);
  prslv_giveback(buf, &chosen);
  prslv_giveback(buf, &mark);
  prslv_giveback(buf, &stack);
  prslv_giveback(buf, &sum);
  prslv_giveback(buf, &cnt);
  return r;
}

// Dominated variables: the first sweep in index order, the second in decreasing order with the
// dual infeasibility reports. Each direction is compiled on its own; a sweep stops at the first
// removal or report that fails or settles the problem (only those change r or the status).
template <int32_t second>
int32_t dualpass::dominated() {
  // Sums the dual activity of each column afresh and leaves out bounds that the column itself
  // supplied. If the reduced cost then has one sign over the whole range, the variable goes to the
  // matching bound; if that bound is missing, the second sweep may report dual infeasibility.
  const double tols = par->tols, tolaij = par->tolaij;
  const spmat *ac = obj->acol;
  int32_t r = 0;
  for (int32_t q = 0; q < n; q++) {
    const int32_t j = second ? n - 1 - q : q;
    if (varnz[j] <= 1 || !varislinear[j]) continue;
    // Only a count of 0 leads anywhere, so the scan ends once each side that can act has an
    // infinite term: in the first sweep the lower side acts only for a column with an upper
    // bound and the upper side only for one with a lower bound (a free column never).
    const int32_t bkj = obj->bkx[j];
    const int32_t needlo = second || bkj == LRX_BK_UP || bkj == LRX_BK_FX || bkj == LRX_BK_RA;
    const int32_t needup = second || bkj == LRX_BK_LO || bkj == LRX_BK_RA;
    if (!needlo && !needup) continue;
    double slo = 0.0, sup = 0.0;
    int32_t clo = 0, cup = 0, certlo = 1, certup = 1;
    for (int64_t p = ac->beg[j]; p < ac->end[j] && ((needlo && clo == 0) || (needup && cup == 0)); p++) {
      const int32_t i = ac->sub[p];
      if (obj->bkc[i] == LRX_BK_FR) continue;
      const double a = ac->val[p];
      // An entry at most tolaij gives no dual bound: its terms count as infinite.
      if (std::fabs(a) <= tolaij) {
        clo++, cup++;
        continue;
      }
      const int32_t li = a > 0 ? gly[i] : guy[i], ui = a > 0 ? guy[i] : gly[i];
      // A bound derived from j already assumes that j's reduced cost has the right sign, so it
      // counts as infinite here.
      if (li == nil || li == m + j) clo++;
      else slo += a * (a > 0 ? bly[i] : buy[i]), certlo = certlo && certain(li);
      if (ui == nil || ui == m + j) cup++;
      else sup += a * (a > 0 ? buy[i] : bly[i]), certup = certup && certain(ui);
    }
    const int32_t bk = obj->bkx[j];
    const double c = obj->cx[j];
    const int32_t hasu = bk == LRX_BK_UP || bk == LRX_BK_FX || bk == LRX_BK_RA;
    const int32_t hasl = bk == LRX_BK_LO || bk == LRX_BK_RA;
    // c - slo is the largest possible reduced cost. With c = 1 and slo = 3 it is -2, so the
    // objective falls as j rises and j belongs at its upper bound.
    if (clo == 0 && c - slo <= tols) {
      if (hasu) {
        if (prlog_varatbound(par, obj, sol, j, 0)) r = removevar(j, 0);
      } else if (second && c - slo < -tols && certlo && raycertain(j, 1.0)) {
        r = report(j, 1.0);
      }
      if (r || stat->prosta) break;
    }
    // The key is read again because the removal above may have fixed j. A nonzero cup means that
    // the upper side has an infinite term and proves nothing.
    if (obj->bkx[j] == LRX_BK_FX || cup != 0) continue;
    // The mirror case: with c = 5 and sup = 2 the reduced cost is at least 3, so j belongs at its
    // lower bound.
    if (c - sup >= -tols) {
      if (hasl) {
        if (prlog_varatbound(par, obj, sol, j, 1)) r = removevar(j, 1);
      } else if (second && (bk == LRX_BK_UP || bk == LRX_BK_FR) && c - sup > tols && certup &&
                 raycertain(j, -1.0)) {
        r = report(j, -1.0);
      }
      if (r || stat->prosta) break;
    }
  }
  return r;
}

}  // namespace

// Owns the six dual bound arrays and runs the parts of the dual pass on them in a fixed order:
// slack bounds, column singletons, cycles with the first dominated sweep, then the second
// dominated sweep. The first parameter has no name and no effect.
int32_t checkpro_checkdual(int32_t, const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat,
                           const spmat *acolt, int32_t *conislinear, int32_t *varislinear, int32_t *connz,
                           int32_t *varnz, int32_t *ncilax, int32_t *nciuax, double *lax, double *uax,
                           prslvlist *lists, stkbuf *buf) {
  double t0 = 0.0, t1 = 0.0;
  prlog_begin(par, obj, "Check dual", &t0);
  // The step can be declined; the log section opened above still has to be closed.
  if (!prslv_stepbegin(obj, par, stat, 15, &t1)) {
    prlog_end(par, obj, stat, "Check dual", 0, &t0);
    return 0;
  }
  const int32_t m = obj->numcon, n = obj->numvar;
  // Aggregate initialization: the inner braces fill the base's fields and the rest the fields of
  // dualpass, both in declaration order. A field added or moved there has to be matched here.
  dualpass g{{par, obj, sol, stat, acolt, conislinear, varislinear, connz, varnz, ncilax, nciuax, lax, uax, lists, buf},
             m, n, m + n, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  g.gly = prslv_take<int32_t>(buf, m);
  g.guy = prslv_take<int32_t>(buf, m);
  g.bly = prslv_take<double>(buf, m);
  g.aly = prslv_take<double>(buf, m);
  g.buy = prslv_take<double>(buf, m);
  g.auy = prslv_take<double>(buf, m);
  int32_t r = 0;
  for (;;) {
    if (stat->prosta) break;
    const int32_t freed = stat->after.numconfr;
    // The bounds are rebuilt in every round, since the one before may have changed keys and column
    // counts they rest on.
    g.ownslacks();
    r = g.singletons();
    if (r == 0 && stat->prosta == 0) r = g.cycles();
    if (r == 0 && stat->prosta == 0) r = g.dominated<1>();
    // Only newly freed constraints lead to another round; variables fixed alone do not.
    if (r || stat->after.numconfr <= freed) break;
  }
  prslv_giveback(buf, &g.auy);
  prslv_giveback(buf, &g.buy);
  prslv_giveback(buf, &g.aly);
  prslv_giveback(buf, &g.bly);
  prslv_giveback(buf, &g.guy);
  prslv_giveback(buf, &g.gly);
  prslv_stepend(obj, par, stat, 15, &t1);
  prlog_end(par, obj, stat, "Check dual", r, &t0);
  return r;
}

// ---------------------------------------------------------------- doubleton variables

void checkpro_scratchdoubleton(const prslv *obj, int64_t *bytes) {
  // For m = n = 1000 this gives 32000 + 48000 + 20012 + 16000 + 512 = 116524 bytes. The first two
  // terms follow from the arrays taken in checkpro_doubletonvars, so an array added there must be
  // added here.
  const int64_t m = obj->numcon, n = obj->numvar;
  // The pass's own 8 m + 8 n ints and 2 n doubles, the largest callee (the compaction of the rows
  // or the singleton columns of a root), the work lists and the padding of every block.
  *bytes = 32 * m + 48 * n + std::max(20 * m + 12, 12 * n) + 8 * (m + n) + 512;
}

// Merges rows along columns with two active entries. If such a column j joins a root row and a row
// k, and its bounds are implied by them, a multiple of k is subtracted from the root so that j
// cancels. Each round plans chains of such merges on trial data, has them eliminated, rewrites
// rows and columns to match, and starts again from the new roots. A round without a chain ends the
// pass.
int32_t checkpro_doubletonvars(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const spmat *acolt0,
                               int32_t *conislinear, int32_t *varislinear, int32_t *connz, int32_t *varnz,
                               int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, prslvlist *lists,
                               stkbuf *buf) {
  double t0 = 0.0, t1 = 0.0;
  prlog_begin(par, obj, "Check doubleton variables", &t0);
  prslv_stepbegin(obj, par, stat, 21, &t1);
  // The merged root rows are written back into the row copy, which the other passes only read.
  spmat *acolt = const_cast<spmat *>(acolt0);
  spmat *acol = obj->acol;
  const int32_t m = obj->numcon, n = obj->numvar;
  int32_t *cand = prslv_take<int32_t>(buf, m);
  int32_t *keys = prslv_take<int32_t>(buf, m);
  int32_t *pool = prslv_take<int32_t>(buf, m);
  int32_t *roots = prslv_take<int32_t>(buf, m);
  int32_t *chainlen = prslv_take<int32_t>(buf, m);
  int32_t *conmark = prslv_take<int32_t>(buf, m);
  int32_t *chaincons = prslv_take<int32_t>(buf, m);
  int32_t *chainvars = prslv_take<int32_t>(buf, m);
  int32_t *touched = prslv_take<int32_t>(buf, n);
  int32_t *touchlen = prslv_take<int32_t>(buf, n);
  int32_t *trialflag = prslv_take<int32_t>(buf, n);
  int32_t *triallist = prslv_take<int32_t>(buf, n);
  int32_t *stack = prslv_take<int32_t>(buf, n);
  int32_t *chaincount = prslv_take<int32_t>(buf, n);
  int32_t *colflags = prslv_take<int32_t>(buf, n);
  int32_t *outidx = prslv_take<int32_t>(buf, n);
  double *trialcoef = prslv_take<double>(buf, n);
  double *dense = prslv_take<double>(buf, n);
  // These four must be all zero at the start of every round; the round clears the entries it used
  // instead of whole arrays.
  for (int32_t j = 0; j < n; j++) touchlen[j] = trialflag[j] = chaincount[j] = colflags[j] = 0;
  prslvsolblock *b = sol ? &sol->itr : nullptr;
  const double tolx = par->tolx, tolaij = par->tolaij, maxaij = par->doumaxaij;
  int32_t r = 0, nc = 0;
  for (int32_t i = 0; i < m; i++) {
    if (obj->bkc[i] == LRX_BK_FR || !conislinear[i]) continue;
    // A row can imply a bound on one of its variables only if at most one term on that side is
    // infinite. A row with more is still of use when it holds a free doubleton column, which needs
    // no implied bound.
    int32_t take = ncilax[i] < 2 || nciuax[i] < 2;
    for (int64_t p = acolt->beg[i]; p < acolt->end[i] && !take; p++) {
      const int32_t j = acolt->sub[p];
      take = varislinear[j] && varnz[j] == 2 && obj->bkx[j] == LRX_BK_FR;
    }
    if (take) cand[nc] = i, keys[nc++] = connz[i];
  }
  if (nc > 0) sort_int32key(obj->sys, nc, keys, cand, 0, m, pool);
  auto rowentries = [&](int32_t i, auto &&fn) {
    for (int64_t p = acolt->beg[i]; p < acolt->end[i]; p++) fn(acolt->sub[p], acolt->val[p]);
  };
  while (nc > 0 && r == 0 && stat->prosta == 0) {
    // Trial sweep: grow a chain from every root on a copy of the root's data.
    for (int32_t i = 0; i < m; i++) conmark[i] = obj->bkc[i] == LRX_BK_FR;
    int32_t nchains = 0, nmerged = 0;
    for (int32_t c = nc - 1; c >= 0 && stat->prosta == 0; c--) {
      const int32_t root = cand[c];
      if (conmark[root]) continue;
      int32_t top = 0;
      auto push = [&](int32_t j) {
        CHECK(obj, top < n);
        stack[top++] = j;
      };
      rowentries(root, [&](int32_t j, double) {
        if (varislinear[j] && varnz[j] == 2) push(j);
      });
      if (top == 0) continue;
      // The trial works directly on the root's bounds and activities; these copies bring them back
      // afterwards.
      const int32_t sbk = obj->bkc[root], sncl = ncilax[root], sncu = nciuax[root];
      const double sbl = obj->blc[root], sbu = obj->buc[root], sla = lax[root], sua = uax[root];
      int32_t ntrial = 0;
      rowentries(root, [&](int32_t j, double a) {
        if (obj->bkx[j] == LRX_BK_FX) return;
        trialflag[j] = 1;
        triallist[ntrial++] = j;
        // chaincount is the number of chain rows that contain the column, so varnz - chaincount is
        // the number of its active rows outside the chain. A value of 1 makes the column a
        // candidate for the next merge.
        chaincount[j] = 1;
        trialcoef[j] = a;
      });
      const int32_t first = nmerged;
      int32_t fresh = 0, multi = 0;
      for (;;) {
        while (top > 0) {
          const int32_t j = stack[--top];
          if (varnz[j] - chaincount[j] != 1 || !trialflag[j]) continue;
          int32_t k = -1;
          double g = 0.0;
          for (int64_t p = acol->beg[j]; p < acol->end[j] && k < 0; p++) {
            const int32_t i = acol->sub[p];
            // A row marked by another chain is not available; if that was the only one left, k
            // stays -1 and the column is skipped.
            if (i != root && !conmark[i]) k = i, g = acol->val[p];
          }
          if (k < 0 || !conislinear[k]) continue;
          const double cj = trialcoef[j];
          const int32_t bkj = obj->bkx[j];
          if (bkj != LRX_BK_FR) {
            const int32_t list[2] = {k, root};
            const double coefs[2] = {g, cj};
            int32_t lc = m, uc = m;
            double lo = 0.0, up = 0.0;
            prlog_listimpliedbounds(par, obj, conislinear, ncilax, nciuax, lax, uax, j, 2, list, coefs, &lc, &lo, &uc,
                                    &up);
            // j can be substituted out only if its bounds are implied by the two rows. An index
            // equal to m says that neither row gives a bound on that side.
            if (haslo(bkj) && (lc == m || lo < obj->blx[j] - tolx)) continue;
            if (hasup(bkj) && (uc == m || up > obj->bux[j] + tolx)) continue;
          }
          if (par->keepdual && b && b->slx[j] - b->sux[j] > par->tols) continue;
          // Subtracting rho times row k cancels j in the root. With cj = 6 and g = 2, rho is 3,
          // and a variable with 5 in the root and 4 in row k ends up with 5 - 12 = -7.
          const double rho = cj / g;
          if (std::fabs(rho) > 10000.0) continue;
          int32_t refuse = 0;
          rowentries(k, [&](int32_t l, double a) {
            if (refuse || l == j || obj->bkx[l] == LRX_BK_FX) return;
            const double s = std::fabs((trialflag[l] ? trialcoef[l] : 0.0) - rho * a);
            // Refuses a merge that would leave a very large coefficient or one just above the drop
            // tolerance. With tolaij = 1e-12, results between 1e-12 and 1e-6 are turned away,
            // while those of at most 1e-12 count as cancelled. A maxaij of 0 or less refuses any
            // merge that touches another active column.
            if (maxaij <= 0 || s >= maxaij || (s > tolaij && s < std::sqrt(tolaij))) refuse = 1;
          });
          if (refuse) continue;
          // Merge row k into the trial row.
          conmark[k] = 1;
          checkpro_delactivity(obj, ncilax, nciuax, lax, uax, root, obj->blx[j], obj->bux[j], cj, bkj);
          int32_t cancelled = 0;
          if (obj->bkc[k] == LRX_BK_FX) {
            // With an equality j vanishes and the constant moves into the root's bounds: for rho =
            // 3 and a right side of 4, a lower bound of 10 becomes 10 - 12 = -2.
            const double mid = (obj->blc[k] + obj->buc[k]) * 0.5;
            trialflag[j] = 0;
            cancelled = 1;
            if (haslo(obj->bkc[root])) obj->blc[root] -= rho * mid;
            if (hasup(obj->bkc[root])) obj->buc[root] -= rho * mid;
          } else {
            // If k is not an equality, the place of j is taken over by the activity of row k, with
            // coefficient rho and the bounds of k.
            checkpro_addactivity(obj, ncilax, nciuax, lax, uax, root, obj->blc[k], obj->buc[k], rho, obj->bkc[k]);
            trialcoef[j] = rho;
          }
          rowentries(k, [&](int32_t l, double a) {
            if (l == j || obj->bkx[l] == LRX_BK_FX) return;
            const double old = trialflag[l] ? trialcoef[l] : 0.0;
            // The old term must be taken out with the old coefficient before trialcoef is
            // overwritten.
            if (trialflag[l]) checkpro_delactivity(obj, ncilax, nciuax, lax, uax, root, obj->blx[l], obj->bux[l], old,
                                                   obj->bkx[l]);
            const double v = old - rho * a;
            trialcoef[l] = v;
            // Counted even if the coefficient cancels, because the number is about rows in the
            // chain and not about entries left in the root.
            chaincount[l]++;
            if (std::fabs(v) > tolaij) {
              if (!trialflag[l]) {
                trialflag[l] = 1;
                CHECK(obj, ntrial < n);
                triallist[ntrial++] = l;
              }
              checkpro_addactivity(obj, ncilax, nciuax, lax, uax, root, obj->blx[l], obj->bux[l], v, obj->bkx[l]);
              if (varislinear[l] && varnz[l] - chaincount[l] == 1) push(l);
            } else if (trialflag[l]) {
              trialflag[l] = 0;
              cancelled = 1;
            }
          });
          // Cancelled columns leave the list, so that one which comes back with a later merge can
          // be appended without being listed twice.
          if (cancelled) {
            int32_t q = 0;
            for (int32_t t = 0; t < ntrial; t++)
              if (trialflag[triallist[t]]) triallist[q++] = triallist[t];
            ntrial = q;
          }
          chaincons[nmerged] = k;
          chainvars[nmerged++] = j;
          fresh = 1;
          multi = ntrial > 1;
        }
        if (!fresh || !multi || stat->prosta) break;
        // When the stack is empty, the remaining candidates get another try as long as the last
        // round merged something, since the root's new activity may now imply bounds it did not
        // before. A merged column can come up here again, but its second row is marked by then and
        // the search for k finds none.
        fresh = 0;
        for (int32_t t = 0; t < ntrial; t++) {
          const int32_t l = triallist[t];
          if (trialflag[l] && obj->bkx[l] != LRX_BK_FX && varislinear[l] && varnz[l] - chaincount[l] == 1) push(l);
        }
        if (top == 0) break;
      }
      // The trial leaves no trace in the problem; the elimination below makes the real changes.
      obj->bkc[root] = sbk, obj->blc[root] = sbl, obj->buc[root] = sbu;
      ncilax[root] = sncl, nciuax[root] = sncu, lax[root] = sla, uax[root] = sua;
      for (int32_t t = 0; t < ntrial; t++) trialflag[triallist[t]] = 0;
      // The columns counted were those of the root and of the merged rows, so walking these rows
      // clears every count that was set.
      rowentries(root, [&](int32_t l, double) { chaincount[l] = 0; });
      for (int32_t q = first; q < nmerged; q++) rowentries(chaincons[q], [&](int32_t l, double) { chaincount[l] = 0; });
      // A root without merges is not marked and can still be merged into the chain of a later
      // root.
      if (nmerged > first) {
        conmark[root] = 1;
        roots[nchains] = root;
        chainlen[nchains++] = nmerged - first;
      }
    }
    if (nchains == 0) break;
    // Elimination of every accepted chain, and its new root row in the row copy.
    for (int32_t i = 0; i < m; i++) conmark[i] = 0;
    prslventryctx ctx{obj->sys, connz, varnz, obj->bkc, obj->bkx, acol, acolt};
    int32_t ntouched = 0, done = 0, off = 0;
    auto touch = [&](int32_t l, double) {
      if (touchlen[l]) return;
      // The column's stored length plus one, so that even an empty column is seen as touched. The
      // check further down uses it to show that no column outgrows its space.
      touchlen[l] = 1 + (int32_t)(acol->end[l] - acol->beg[l]);
      touched[ntouched++] = l;
    };
    for (int32_t ch = 0; ch < nchains && stat->prosta == 0; ch++) {
      const int32_t root = roots[ch], v = chainlen[ch];
      const int32_t *cons = chaincons + off, *vars = chainvars + off;
      // The chains lie one behind the other in chaincons and chainvars; off moves to the start of
      // the next one.
      off += v;
      int32_t refused = 0, cnt = 0;
      r = prlog_doubletonchain(par, obj, sol, stat, connz, varnz, ncilax, nciuax, lax, uax, &ctx,
                               checkpro_listconentries, root, v, cons, vars, &refused, &cnt, outidx, dense, colflags,
                               lists, buf);
      if (r) break;
      done = ch + 1;
      conmark[root] = 1;
      // The columns have to be collected while the row copy still holds the old rows, before the
      // root is rewritten below.
      rowentries(root, touch);
      for (int32_t q = 0; q < v; q++) {
        conmark[cons[q]] = 1;
        rowentries(cons[q], touch);
      }
      if (!spmat_reservevec(acolt, root, cnt)) {
        // No room for the new root: its old entries are given up first, then the rows are
        // compacted, after which the space must be there.
        spmat_truncvec(acolt, root, 0);
        int64_t total = 0;
        reduce_cleanrows(obj, 1, acolt, connz, &total, buf);
        CHECK(obj, spmat_reservevec(acolt, root, cnt));
      }
      CHECK(obj, acolt->end[root] - acolt->beg[root] == cnt);
      for (int32_t q = 0; q < cnt; q++) {
        acolt->sub[acolt->beg[root] + q] = outidx[q];
        // dense is indexed by variable and outidx lists which of its places are filled.
        acolt->val[acolt->beg[root] + q] = dense[outidx[q]];
      }
    }
    // The touched columns lose their entries in the merged constraints and gain the new roots'.
    for (int32_t t = 0; t < ntouched; t++) {
      const int32_t l = touched[t];
      if (obj->bkx[l] == LRX_BK_FX) {
        acol->end[l] = acol->beg[l];
        continue;
      }
      // Compacts in place. Old entries of the roots go as well, since the new ones are appended in
      // the next loop.
      int64_t q = acol->beg[l];
      for (int64_t p = acol->beg[l]; p < acol->end[l]; p++)
        if (!conmark[acol->sub[p]]) acol->sub[q] = acol->sub[p], acol->val[q++] = acol->val[p];
      acol->end[l] = q;
    }
    for (int32_t ch = 0; ch < done; ch++)
      rowentries(roots[ch], [&](int32_t h, double a) {
        // A column never grows: its entry in the root replaces those in the root and the merged rows.
        CHECK(obj, obj->bkx[h] != LRX_BK_FX && acol->end[h] - acol->beg[h] < touchlen[h] - 1);
        acol->sub[acol->end[h]] = roots[ch];
        acol->val[acol->end[h]++] = a;
      });
    if (r == 0 && stat->prosta == 0) {
      // The touched linear columns, with only their entries in live rows in row order, are
      // checked for duplicates among themselves.
      int32_t *dl = prslv_take<int32_t>(buf, ntouched > 0 ? ntouched : 1);
      int32_t *flag = prslv_take<int32_t>(buf, n);
      int32_t nd = 0;
      for (int32_t t = 0; t < ntouched; t++) {
        const int32_t l = touched[t];
        if (obj->bkx[l] == LRX_BK_FX || !varislinear[l]) continue;
        int64_t q = acol->beg[l];
        for (int64_t p = acol->beg[l]; p < acol->end[l]; p++)
          if (obj->bkc[acol->sub[p]] != LRX_BK_FR) acol->sub[q] = acol->sub[p], acol->val[q++] = acol->val[p];
        acol->end[l] = q;
        flag[l] = 1;
        dl[nd++] = l;
      }
      prslv_sortvecs(acol, nd, dl, flag);
      for (int32_t t = 0; t < nd; t++) flag[dl[t]] = 0;
      if (nd > 1)
        r = dupvar_partialduplicates(par, obj, sol, stat, acolt, conislinear, varislinear, connz, varnz, ncilax,
                                     nciuax, lax, uax, nd, dl, lists, buf);
      prslv_giveback(buf, &flag);
      prslv_giveback(buf, &dl);
    }
    // Cleared before the exits below, and needed for the next round, where a nonzero value would
    // hide a touched column.
    for (int32_t t = 0; t < ntouched; t++) touchlen[touched[t]] = 0;
    if (r || stat->prosta) break;
    // Follow-up: the singleton columns of every new root; roots with an open side are tried again.
    nc = 0;
    // Only roots that took part in this round are tried again. They are stored backwards and the
    // trial sweep reads cand from its end, so they come up in their former order. Every round
    // merges at least one row, so the rounds come to an end.
    for (int32_t ch = done - 1; ch >= 0 && stat->prosta == 0; ch--) {
      const int32_t root = roots[ch];
      r = checkcon_consingletoncols(par, obj, sol, stat, acolt, conislinear, varislinear, connz, varnz, ncilax,
                                    nciuax, lax, uax, root, lists, buf);
      if (r) break;
      if (obj->bkc[root] != LRX_BK_FR && (ncilax[root] < 2 || nciuax[root] < 2)) cand[nc++] = root;
    }
  }
  prslv_giveback(buf, &dense);
  prslv_giveback(buf, &trialcoef);
  prslv_giveback(buf, &outidx);
  prslv_giveback(buf, &colflags);
  prslv_giveback(buf, &chaincount);
  prslv_giveback(buf, &stack);
  prslv_giveback(buf, &triallist);
  prslv_giveback(buf, &trialflag);
  prslv_giveback(buf, &touchlen);
  prslv_giveback(buf, &touched);
  prslv_giveback(buf, &chainvars);
  prslv_giveback(buf, &chaincons);
  prslv_giveback(buf, &conmark);
  prslv_giveback(buf, &chainlen);
  prslv_giveback(buf, &roots);
  prslv_giveback(buf, &pool);
  prslv_giveback(buf, &keys);
  prslv_giveback(buf, &cand);
  prslv_stepend(obj, par, stat, 21, &t1);
  prlog_end(par, obj, stat, "Check doubleton variables", r, &t0);
  return r;
}

// ---------------------------------------------------------------- the initial check pass

void checkpro_columnentries(void *context, int32_t j, int64_t *count, int32_t *cons, double *dense, int32_t *flags) {
  // Scatters the active entries of column j into dense, indexed by constraint, and sets a bit in
  // flags for each. The bits are not cleared here; the caller does that from the list of
  // constraints, as checkpro_checkinitial does after each elimination.
  const prslventryctx *c = static_cast<const prslventryctx *>(context);
  const spmat *a = c->acol;
  int64_t k = 0;
  for (int64_t p = a->beg[j]; p < a->end[j]; p++) {
    const int32_t i = a->sub[p];
    if (c->bkc[i] == LRX_BK_FR) continue;
    cons[k++] = i;
    dense[i] = a->val[p];
    bitvec_setlist(1, flags, &i);
  }
  if (k != c->varnz[j]) sysenv_fatalerror(c->sys, __FILE__, __LINE__, "j: %d num %d varnz[j]: %d", j, (int)k, c->varnz[j]);
  *count = k;
}

// Whether the member c of a quadratic cone stays out of the root role of the equality doubleton rr
// with j. When j is free, c gains no bound, only j's rows, and the substitutions back after the
// solve add their error to the end's residuals. When another row of j holds a member of c's cone,
// c would tie the cone's members to one another through j's rows, which on the scheduling models
// gave a point the interior-point method could not finish accurately. A member that takes over a
// bounded column whose other rows hold none of its cone keeps the reduction: the quadratic
// programs whose norm cone members do so stall on the problem as it stands.
static int32_t keepsmember(const prslv *obj, const spmat *acol, const spmat *acolt, const int32_t *varislinear,
                           const int32_t *quadcone, int32_t rr, int32_t j, int32_t c) {
  if (obj->bkx[j] == LRX_BK_FR) return 1;
  for (int64_t p = acol->beg[j]; p < acol->end[j]; p++) {
    const int32_t i = acol->sub[p];
    // The row rr disappears with the reduction, so only the other active rows of j can tie cone
    // members together.
    if (i == rr || obj->bkc[i] == LRX_BK_FR) continue;
    for (int64_t q = acolt->beg[i]; q < acolt->end[i]; q++) {
      const int32_t v = acolt->sub[q];
      if (v != c && !varislinear[v] && quadcone[v] == quadcone[c]) return 1;
    }
  }
  return 0;
}

// Makes the first reductions in a fixed order: row by row tests on the activity bounds, equality
// doubletons, singleton columns, and then, if enough candidates exist, the dependency step and the
// eliminator. The doubleton block changes the columns only and rebuilds the row copy at its end,
// before the later steps read it.
int32_t checkpro_checkinitial(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const spmat *acolt0,
                              int32_t *conislinear, int32_t *varislinear, int32_t *connz, int32_t *varnz,
                              int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, prslvlist *lists,
                              stkbuf *buf, void *progresshandle, prslv_progressfn progress) {
  double t0 = 0.0, t1 = 0.0;
  prlog_begin(par, obj, "Check initial", &t0);
  prslv_stepbegin(obj, par, stat, 2, &t1);
  spmat *acolt = const_cast<spmat *>(acolt0);  // rebuilt from acol after the doubletons
  spmat *acol = obj->acol;
  const int32_t m = obj->numcon;
  const double tol = par->tolx;
  int32_t r = 0;
  for (int32_t i = 0; i < m && r == 0 && stat->prosta == 0; i++) {
    const int32_t K = obj->bkc[i];
    if (K == LRX_BK_FR) continue;
    // A range whose ends agree becomes an equality first, so that the doubleton step below can
    // find it. The key is read again afterwards for that reason.
    if (K == LRX_BK_RA && prslv_equaltol(obj, par, obj->buc[i], obj->blc[i])) {
      r = prlog_fixcon(obj->blc[i], par, obj, sol, stat, i);
      if (r || stat->prosta) break;
    }
    if (!conislinear[i]) continue;
    const int32_t bk = obj->bkc[i];
    const int64_t nz = acolt->end[i] - acolt->beg[i];
    const int32_t *cols = acolt->sub + acolt->beg[i];
    const double *vals = acolt->val + acolt->beg[i];
    // The smallest activity already exceeds the upper bound: lax = 5 against buc = 4 cannot be
    // met. A nonzero count of infinite terms would mean there is no smallest activity to compare.
    if (hasup(bk) && ncilax[i] == 0 && lax[i] > obj->buc[i] + tol) {
      r = prlog_coninfeasreport(par, obj, sol, stat, lax, uax, 0, nz, cols, vals, i);
      continue;
    }
    if (haslo(bk) && nciuax[i] == 0 && uax[i] < obj->blc[i] - tol) {
      r = prlog_coninfeasreport(par, obj, sol, stat, lax, uax, 1, nz, cols, vals, i);
      continue;
    }
    // A side is redundant if it does not exist or if the activity bounds keep it anyway. For x + y
    // <= 3 with x and y in [0, 1], uax is 2, so the row is removed.
    const int32_t lr = !haslo(bk) || (ncilax[i] == 0 && lax[i] >= obj->blc[i] - tol);
    const int32_t ur = !hasup(bk) || (nciuax[i] == 0 && uax[i] <= obj->buc[i] + tol);
    if (lr && ur) {
      int32_t refused = 0;
      r = prlog_removecon(par, obj, sol, stat, conislinear, varislinear, connz, varnz, i, nz, cols, vals, 1, 1,
                          &refused, lists);
    }
  }
  if (r == 0 && stat->prosta == 0 && m > 0) {
    // Equality doubletons with a column singleton: the singleton c takes over the column of the
    // other variable j, which the block elimination substitutes out, unless c is a quadratic cone
    // member that keeps out of it (keepsmember).
    int32_t *candr = prslv_take<int32_t>(buf, m);
    int32_t *candj = prslv_take<int32_t>(buf, m);
    int32_t *candc = prslv_take<int32_t>(buf, m);
    int32_t *outcons = prslv_take<int32_t>(buf, m);
    double *dense = prslv_take<double>(buf, m);
    int32_t *listed = prslv_take<int32_t>(buf, bitvec_words(m));
    int32_t *rootflags = prslv_take<int32_t>(buf, bitvec_words(m));
    // The columns of the equality doubletons: the scan finds its candidates in no other column.
    int32_t *doucols = prslv_take<int32_t>(buf, bitvec_words(obj->numvar));
    for (int64_t w = 0; w < bitvec_words(obj->numvar); w++) doucols[w] = 0;
    for (int32_t i = 0; i < m; i++)
      if (connz[i] == 2 && conislinear[i] && obj->bkc[i] == LRX_BK_FX)
        for (int64_t q = acolt->beg[i]; q < acolt->end[i]; q++) bitvec_set(doucols, acolt->sub[q]);
    int32_t nc = 0;
    for (int32_t j = 0; j < obj->numvar; j++) {
      if (!bitvec_test(doucols, j) || varnz[j] <= 1 || !varislinear[j]) continue;
      int32_t found = 0;
      for (int64_t p = acol->beg[j]; p < acol->end[j] && !found; p++) {
        const int32_t rr = acol->sub[p];
        if (connz[rr] != 2 || !conislinear[rr] || obj->bkc[rr] != LRX_BK_FX) continue;
        double a = 0.0;
        for (int64_t q = acolt->beg[rr]; q < acolt->end[rr]; q++)
          if (acolt->sub[q] == j) a = acolt->val[q];
        for (int64_t q = acolt->beg[rr]; q < acolt->end[rr] && !found; q++) {
          const int32_t c = acolt->sub[q];
          if (c == j || obj->bkx[c] == LRX_BK_FX || varnz[c] != 1) continue;
          if (!varislinear[c] && lists && lists->quadcone && lists->quadcone[c] >= 0 &&
              keepsmember(obj, acol, acolt, varislinear, lists->quadcone, rr, j, c))
            continue;
          // The substitution divides by the coefficient of j, so one that is tiny next to that of
          // c is turned down: with 1 for c, j needs at least 1e-4.
          if (std::fabs(a) >= 1e-4 * std::fabs(acolt->val[q])) {
            // A row gives at most one candidate, since of its two variables one must have several
            // entries and the other exactly one; m places therefore suffice.
            CHECK(obj, nc < m);
            candr[nc] = rr, candj[nc] = j, candc[nc++] = c;
            found = 1;
          }
        }
      }
    }
    prslv_giveback(buf, &doucols);
    if (nc > 0) {
      for (int64_t w = 0; w < bitvec_words(m); w++) listed[w] = rootflags[w] = 0;
      prslventryctx ctx{obj->sys, connz, varnz, obj->bkc, obj->bkx, acol, acolt};
      for (int32_t q = nc - 1; q >= 0 && r == 0 && stat->prosta == 0; q--) {
        const int32_t rr = candr[q], j = candj[q], c = candc[q];
        // An earlier elimination may have changed the pair.
        if (obj->bkc[rr] != LRX_BK_FX || connz[rr] != 2 || obj->bkx[j] == LRX_BK_FX || obj->bkx[c] == LRX_BK_FX ||
            varnz[c] != 1 || varnz[j] <= 1)
          continue;
        int32_t cnt = 0;
        r = prlog_elimdoubletonblock(par, obj, sol, stat, c, 1, &rr, &j, conislinear, varislinear, connz, varnz,
                                     ncilax, nciuax, lax, uax, &ctx, checkpro_columnentries, &cnt, outcons, dense,
                                     listed, nullptr, nullptr, lists, rootflags);
        // Clears the bits set for this column, also when the call failed, so that listed is all
        // zero for the next candidate.
        bitvec_clearlist(cnt, listed, outcons);
        if (r) break;
        CHECK(obj, obj->bkx[j] == LRX_BK_FX && obj->bkx[c] != LRX_BK_FX && obj->bkc[rr] == LRX_BK_FR);
        // c has room for one entry only but now needs those of j, so the two exchange their
        // storage and the new column is written where j's used to be.
        spmat_swapvecs(acol, c, j);
        CHECK(obj, acol->end[c] - acol->beg[c] >= cnt);
        for (int32_t k = 0; k < cnt; k++) {
          acol->sub[acol->beg[c] + k] = outcons[k];
          acol->val[acol->beg[c] + k] = dense[outcons[k]];
        }
        acol->end[c] = acol->beg[c] + cnt;
        acol->end[j] = acol->beg[j];
        const int32_t bkc = obj->bkx[c];
        if (bkc == LRX_BK_RA || bkc == LRX_BK_FX) {
          // c may have taken over bounds that followed from those of j. If they cross by more than
          // tol the problem is infeasible; if they meet within tol, c is fixed at the middle.
          const double gap = obj->bux[c] - obj->blx[c];
          if (gap < -tol) {
            r = prlog_varinfeasreport(par, obj, stat, sol, c);
          } else if (gap <= tol) {
            r = prlog_fixvar((obj->blx[c] + obj->bux[c]) * 0.5, par, obj, sol, stat, c, acol->end[c] - acol->beg[c],
                             acol->sub + acol->beg[c], acol->val + acol->beg[c], 0, conislinear, varislinear, connz,
                             varnz, ncilax, nciuax, lax, uax, lists);
          }
        }
      }
      // During the loop above the row copy was out of date. It is rebuilt from the columns here,
      // as the singleton pass walks along rows.
      spmat_transpose(acol, nullptr, 0, 0, &acolt);
    }
    prslv_giveback(buf, &rootflags);
    prslv_giveback(buf, &listed);
    prslv_giveback(buf, &dense);
    prslv_giveback(buf, &outcons);
    prslv_giveback(buf, &candc);
    prslv_giveback(buf, &candj);
    prslv_giveback(buf, &candr);
  }
  prlog_printf(par, obj, 2, "%-40s: %-8d\n", "Number of cons. rem. by dou.", stat->numdoucon);
  if (r == 0 && stat->prosta == 0)
    r = checkpro_singletonvars(par, obj, sol, stat, acolt, conislinear, varislinear, connz, varnz, ncilax, nciuax, lax,
                               uax, lists, buf);
  if (r == 0 && stat->prosta == 0)
    r = checkcon_nullstep(par, obj, sol, stat, acolt, conislinear, varislinear, connz, varnz, ncilax, nciuax, lax, uax,
                          lists, buf);
  // The dependency step and the eliminator, when equality doubletons and free columns make up a
  // fifth of the rows.
  auto candidates = [&]() {
    int32_t c = 0;
    for (int32_t i = 0; i < m; i++)
      if (conislinear[i] && obj->bkc[i] == LRX_BK_FX && connz[i] == 2) c++;
    for (int32_t j = 0; j < obj->numvar; j++)
      if (varislinear[j] && obj->bkx[j] == LRX_BK_FR) c++;
    return c;
  };
  // The division rounds down: with m = 100 it takes 20 candidates, and with fewer than 5 rows the
  // threshold is 0 and always met.
  if (r == 0 && stat->prosta == 0 && elimallowed(par, stat) && candidates() >= m / 5) {
    if (par->lindepuse && stat->after.numconfr < stat->before.numcon) {
      if (progress) r = progress(progresshandle, 38, stat);
      if (r == 0 && stat->prosta == 0)
        r = linblk_check(par, obj, sol, stat, acolt, conislinear, varislinear, connz, varnz, lists, buf);
    }
    // Counted again, because the dependency step may have changed rows and columns since the first
    // test.
    if (r == 0 && stat->prosta == 0 && candidates() >= m / 5)
      r = prselim_eliminator(par, obj, sol, stat, acolt, conislinear, varislinear, connz, varnz, ncilax, nciuax, lax,
                             uax, lists, buf, progresshandle, progress);
  }
  prslv_stepend(obj, par, stat, 2, &t1);
  prlog_end(par, obj, stat, "Check initial", r, &t0);
  return r;
}

// ---------------------------------------------------------------- cone costs

int32_t checkpro_conecosts(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, int32_t *conislinear,
                           int32_t *varislinear, int32_t *connz, int32_t *varnz, int32_t *ncilax, int32_t *nciuax,
                           double *lax, double *uax, int32_t k, prslvlist *lists, stkbuf *buf) {
  // Cone reductions keep no solution up to date: with one to update the cone stays as it is.
  if (par->updateprimal || par->updatedual) return 0;
  const int32_t type = obj->conetype[k], beg = obj->conebeg[k], d = obj->coneend[k] - beg;
  if (type != 0 && type != 1) FATAL(obj, "Cone %d of type %d", k, type);
  // Type 0 has one head that bounds the norm of the tail; type 1 is the rotated form with two
  // heads whose product does so. The heads come first in the member list.
  const int32_t heads = type == 0 ? 1 : 2;
  const int32_t *mem = obj->conesub + beg;
  const double *cx = obj->cx;
  auto emptyfree = [&](int32_t j) { return varnz[j] == 0 && obj->bkx[j] == LRX_BK_FR; };
  int32_t nhead = 0;
  // The second condition guards cones with fewer members than heads.
  for (int32_t q = 0; q < heads && q < d; q++) nhead += emptyfree(mem[q]);
  // At least one place is requested, so that an empty cone does not ask for a block of size 0.
  int32_t *E = prslv_take<int32_t>(buf, d > 0 ? d : 1);
  int32_t ne = 0;
  for (int32_t q = heads; q < d; q++)
    if (emptyfree(mem[q])) E[ne++] = mem[q];
  int32_t r = 0;
  if (nhead == heads && ne == d - heads) {
    // Every member free and in no constraint: 0 is optimal when the costs lie in the dual cone.
    // The rotated test also asks for non-negative head costs: with both negative, 2 c1 c2 can
    // pass while the objective falls without limit along the heads.
    double sumsq = 0.0;
    for (int32_t q = 0; q < d; q++) sumsq += cx[mem[q]] * cx[mem[q]];
    const int32_t dual = type == 0 ? cx[mem[0]] >= std::sqrt(sumsq)
                                   : cx[mem[0]] >= 0 && cx[mem[1]] >= 0 && 2 * cx[mem[0]] * cx[mem[1]] >= sumsq;
    if (dual) {
      double *zero = prslv_take<double>(buf, obj->numvar);
      for (int32_t j = 0; j < obj->numvar; j++) zero[j] = 0.0;
      r = prlog_fixcone(par, obj, sol, stat, k, conislinear, varislinear, connz, varnz, ncilax, nciuax, lax, uax,
                        zero, obj->cx, lists);
      prslv_giveback(buf, &zero);
    }
    // This return has its own giveback, since the regular one at the end of the function is not
    // reached.
    prslv_giveback(buf, &E);
    return r;
  }
  // Tail members free and in no constraint: those without cost go at 0, the others are merged
  // into one member that carries their joint cost.
  int32_t nf = 0;
  for (int32_t q = 0; q < ne && r == 0 && stat->prosta == 0; q++) {
    const int32_t j = E[q];
    // A tail member without cost or rows can only make the cone harder to satisfy, so 0 is the
    // best value for it.
    if (cx[j] == 0.0) {
      int64_t cn = obj->acol->end[j] - obj->acol->beg[j];
      r = prlog_fixvar(0.0, par, obj, sol, stat, j, cn, obj->acol->sub + obj->acol->beg[j],
                       obj->acol->val + obj->acol->beg[j], 0, conislinear, varislinear, connz, varnz, ncilax, nciuax,
                       lax, uax, lists);
    } else {
      E[nf++] = j;
    }
  }
  for (int32_t i = 1; i < nf && r == 0 && stat->prosta == 0; i++) {
    // The member with the larger cost in absolute value is kept as E[0], and the other is merged
    // into it and fixed at 0. One member can stand for both: the least value of 3a + 4b with a*a +
    // b*b <= t*t is -5t, the same as for a single member of cost 5.
    if (std::fabs(cx[E[i]]) > std::fabs(cx[E[0]])) std::swap(E[0], E[i]);
    r = prlog_mergeemptymembers(par, obj, stat, varnz, k, E[0], E[i]);
    if (r == 0)
      r = prlog_fixvar(0.0, par, obj, sol, stat, E[i], 0, nullptr, nullptr, 0, conislinear, varislinear, connz, varnz,
                       ncilax, nciuax, lax, uax, lists);
  }
  prslv_giveback(buf, &E);
  return r;
}
