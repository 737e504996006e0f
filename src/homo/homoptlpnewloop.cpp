// The main loop of the homogeneous linear iteration: starting point, termination tests, the
// factorization with its regularization and recovery, predictor, centering, correctors, step
// length, the trial point and its acceptance.
#include <cmath>

#include "cpub/bufenv.h"
#include "cpub/ivector.h"
#include "cpub/rvector.h"
#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "cpub/util.h"
#include "homo/homoptlpnew.h"
#include "homo/ipfac.h"

namespace {

// Back-off factors in falling order. stepidx, which stays within 0 to 4, picks the fraction of the
// step base used in an iteration, so at worst 0.9; the search for separate steps further down
// walks through all twelve entries.
constexpr double kTable[12] = {1.0, 0.9999, 0.999, 0.99, 0.9, 0.8, 0.7, 0.5, 0.4, 0.3, 0.2, 0.1};

// One direction of the embedding.
struct dir {
  // Borrowed from the work pool through takedir; the struct frees nothing itself. The members
  // ending in u belong to the upper bounds and have numupp entries.
  double *dx, *dxu, *dy, *dyu, *ds, *dsu;
  double dtau, dkappa;
};

// Work vectors of one solve, taken once from the record's buffer pool.
struct work {
  // Fixed capacity that take and takeint do not check. One solve uses 42 slots: 4 integer vectors,
  // 20 real ones and 6 for each of the three directions. More than six further vectors need a
  // larger array.
  void *blocks[48];
  int32_t nblocks;
  bufenv *buf;
  int32_t failed;
  // A count of zero still asks for one element, so a null pointer means a failed allocation and
  // not an empty vector. The failure is latched in failed, which lets the caller take everything
  // first and test once.
  double *take(int64_t count) {
    void *p = BUFENV_ALLOC(buf, sizeof(double) * (uint64_t)(count > 0 ? count : 1));
    blocks[nblocks++] = p;
    if (!p) failed = 1;
    return static_cast<double *>(p);
  }
  int32_t *takeint(int64_t count) {
    void *p = BUFENV_ALLOC(buf, sizeof(int32_t) * (uint64_t)(count > 0 ? count : 1));
    blocks[nblocks++] = p;
    if (!p) failed = 1;
    return static_cast<int32_t *>(p);
  }
  // Gives the blocks back in reverse order of taking. Resetting the count makes a second call do
  // nothing.
  void release() {
    for (int32_t k = nblocks; k-- > 0;) BUFENV_FREE(buf, &blocks[k]);
    nblocks = 0;
  }
};

// Sizes the six vectors from the record and does not look at the pointers; a failed allocation
// shows up in w->failed, which must be tested before the direction is used.
void takedir(work *w, const homoptlpnew *r, dir *d) {
  d->dx = w->take(r->numvar);
  d->dxu = w->take(r->numupp);
  d->dy = w->take(r->numcon);
  d->dyu = w->take(r->numupp);
  d->ds = w->take(r->numvar);
  d->dsu = w->take(r->numupp);
  d->dtau = d->dkappa = 0.0;
}

// Set-and-factor through the factorization object's table: records the Newton data and factors,
// then solves for the right-hand sides rx, ry and *rtau (replaced by the solution).
int32_t setfactor(homoptlpnew *r, int32_t regflag, double *diag, double taud0, double taud1, double scaltau,
                  int32_t *bidx, double *uterm, double *taurhs, double *rx, double *ry, double *rtau, double *q) {
  return r->fac->op.setfactor(r->fac, regflag, diag, r->conemat, r->conediag, nullptr, nullptr, nullptr, r,
                              homoptlpnew_applyscaling, nullptr, taud0, taud1, scaltau, r->a, r->at, nullptr, r->c,
                              nullptr, r->numupp, bidx, uterm, r->b, 1, taurhs, 0, rx, nullptr, ry, rtau, q, nullptr);
}

// With end set, the pair gets a leading gap and a newline; without it, the line stays open so that
// further columns can follow. A call with end 0 followed by one with end 1 prints four values on
// one line.
void prt2(sysenv *sys, const char *a, double va, const char *b, double vb, int32_t end) {
  sysenv_printf(sys, end ? "  %-12s: %-12.4e  %-12s: %-12.4e\n" : "%-12s: %-12.4e  %-12s: %-12.4e", a, va, b, vb);
}

}  // namespace

// Works on the record in place. Each pass tests for termination, factors if the point or the
// regularization changed, computes a predictor, then a combined direction with correctors, and
// moves the point if the trial passes. The outcome is left in r->resp and r->solsta; result is
// only handed on to the progress callback.
void homoptlpnew_optimize(homoptlpnew *r, void *result, homoptlpnew_progressfn progress) {
  sysenv *sys = r->sys;
  double solvestart = 0.0;
  if (r->timing) sysenv_walltime(sys, &solvestart);
  ipfac *F = r->fac;
  ipfac_setiparam(F, 1, 0);
  ipfac_setdparam(F, 1, 1e-14);
  r->resp = r->prosta = r->solsta = r->maxncor = r->iter = 0;
  if (r->printlevel < 0) r->printlevel = 0;
  r->regux = r->reguy = 0.0;
  r->regulevel = 0;
  // Without regmode the highest level is 0: a stall then ends the solve with resp 8 at once
  // instead of asking for a higher level.
  r->maxregulevel = r->regmode ? 4 : 0;
  SYSENV_ASSERT(sys, r->a != nullptr);
  homoptlpnew_clampsettings(r);
  // Refinement of the factorization's solves starts off; the recovery rules switch it on.
  ipfac_setiparam(F, 4, 0);
  int32_t pl = r->printlevel;
  int32_t m = r->numcon, n = r->numvar, nl = r->numlow, nu = r->numupp, nc = r->numcone;
  // Number of complementarity products: one per lower and upper bound, one for tau*kappa, and a
  // single one for the whole cone block whatever its size. With nl = 5, nu = 2 and nc = 3 this
  // gives 9. Dividing cgapf by it yields the average product, so code that adds up products must
  // count the cone once too.
  double ndeg = (double)nl + nu + 1 + (nc > 0 ? 1 : 0);

  homoptlpnew_norms(r);
  // The zero initialization matters: take relies on nblocks and failed starting at 0.
  work w = {};
  w.buf = r->buf;
  int32_t *wskx = w.takeint(n), *wskxu = w.takeint(nu), *bidx = w.takeint(nu), *pairs = w.takeint(nl + nu);
  double *theta = w.take(n), *ftheta = w.take(n), *g = w.take(nc), *h = w.take(nc), *uterm = w.take(nu);
  double *ax = w.take(m), *aty = w.take(n), *tax = w.take(m), *taty = w.take(n);
  double *q = w.take(n), *qu = w.take(nu), *cq = w.take(n), *cqu = w.take(nu), *work1 = w.take(n);
  double *tx = w.take(n), *txu = w.take(nu), *ty = w.take(m), *tyu = w.take(nu), *ts = w.take(n), *tsu = w.take(nu);
  dir pd, d, cd;
  takedir(&w, r, &pd);
  takedir(&w, r, &d);
  takedir(&w, r, &cd);
  // One test covers all the vectors above, and the blocks that were obtained go back to the pool
  // before leaving.
  if (w.failed) {
    r->resp = 1;
    w.release();
    return;
  }
  // The variables with an upper bound are the last nu of the nl lower-bounded ones: with nl = 5
  // and nu = 2, bidx is {3, 4}. The loops below use the same layout, with the cone members as the
  // last nc of all n variables.
  for (int32_t k = 0; k < nu; k++) bidx[k] = nl - nu + k;

  // Correctors from the cost of a solve against a factorization.
  double fflops = bigint_todouble(ipfac_getstatcount(F, 2)), sflops0 = bigint_todouble(ipfac_getstatcount(F, 3));
  // Serves the log only; the number of correctors is derived from the bare solve cost sflops0.
  double sflops = sflops0 + 3.0 * (4.0 * m + 14.0 * n + 18.0 * nu);
  r->maxncor = homoptlpnew_corrcount(fflops, sflops0, m, n, nu, r->maxncorset);
  if (pl > 3) {
    sysenv_printf(sys, "%-12s: %-12.2e\n", "betal", r->betal);
    sysenv_printf(sys, "%-12s: %-12d", "Sp. type", r->sptype);
    sysenv_printf(sys, "  %-12s: %-12.4e", "Sp. gam", r->spgam);
    sysenv_printf(sys, "  %-12s: %-12.4e\n", "cf", r->cf);
  }
  if (pl > 1) {
    sysenv_printf(sys, "%-12s: %-12.2e\n", "fflops", fflops);
    sysenv_printf(sys, "%-12s: %-12.2e\n", "sflops", sflops);
    sysenv_printf(sys, "%-12s: %-12.2e\n", "tflops", fflops + sflops);
    sysenv_printf(sys, "%-12s: %-12.2e\n", "dflops", sflops);
    sysenv_printf(sys, "tflops: %e dflops: %e maxncor: %d\n", fflops + sflops, sflops, r->maxncor);
  }

  // Starting point and its measures.
  homoptlpnew_startpoint(r);
  double xqx = 0.0, sqs = 0.0, bnorm = 0.0, bnorm2 = 0.0, coneeta = 1.0, lpval = 1.0;
  // Fills the measures and the scaling (theta, g, h, coneeta, bnorm, uterm) for the starting
  // point. From here on these locals must match the point in the record; they are refreshed
  // together when a trial point is accepted.
  homoptlpnew_evaluate(r, &xqx, &sqs, theta, &bnorm, ndeg, &bnorm2, &coneeta, g, h, ax, aty, uterm, &lpval);
  r->startpfeas = r->m.pfeasf;
  r->startdfeas = r->m.dfeasf;
  r->startcgap = r->m.cgapf;
  r->starttau = r->tau;
  r->startkappa = r->kappa;
  r->startkt = r->kappa / r->tau;
  r->startmu = r->m.mu;
  // The merit weights come from the starting measures, so this has to follow the evaluation and
  // precede the first merit comparison.
  homoptlpnew_meritweights(r, &r->m);
  if (pl > 0) {
    sysenv_printf(sys, "%-12s: %-12d  %-12s: %-12d\n", "incprimal", r->incprimal, "incdual", r->incdual);
    sysenv_printf(sys, "%-12s: %-12.4e  %-12s: %-12.4e\n", "psafe", r->psafe, "dsafe", r->dsafe);
    sysenv_printf(sys, "%-12s: %-12.4e  %-12s: %-12.4e  %-12s: %-12.4e\n", "nrmci", rvector_maxabs(n, r->c), "nrmbi",
                  rvector_maxabs(m, r->b), "nrmui", rvector_maxabs(nu, r->u));
    sysenv_printf(sys, "%-12s: %-12.4e  %-12s: %-12.4e  %-12s: %-12.4e\n", "nrmc1", rvector_sumabs(n, r->c), "nrmb1",
                  rvector_sumabs(m, r->b), "nrmu1", rvector_sumabs(nu, r->u));
    sysenv_printf(sys, "%-12s: %d\n", "useconst", 1);
  }

  // State that outlives an iteration. pending holds regularization levels asked for but not yet
  // applied, refinenext asks for refinement at the next factorization, refineretry forces that
  // factorization, merit75 tells whether the last trial cut the merit well, delay from 0 to 3
  // grades the last step, and stepidx is the current back-off.
  int32_t pending = 0, refinenext = 0, refineretry = 0, merit75 = 1, delay = 1, stepidx = 0, usefast = 0;
  int32_t lastchanges = 0;
  // Cleared by a successful factorization and set again when the point moves. After a rejected
  // trial the factors still fit the point and are kept, unless a higher level or refinement was
  // requested.
  int32_t needfactor = 1, normalend = 0;
  double minlpval = 1.0;
  while (r->resp == 0 && r->solsta == 0) {
    minlpval = util_minreal(minlpval, r->m.lpval);
    if (pl > 2) {
      sysenv_printf(sys, "%-12s: %-12d  %-12s: %-12d\n", "Num. ins.", 0, "delay", delay);
      prt2(sys, "pfeasf", r->m.pfeasf, "dfeasf", r->m.dfeasf, 0);
      sysenv_printf(sys, "  %-12s: %-12.4e", "gfeasf", r->m.gfeasf);
      prt2(sys, "meritfeas2f", r->m.meritfeas2f, "meritfeasif", r->m.meritfeasif, 1);
      prt2(sys, "mu", r->m.mu, "cgapf", r->m.cgapf, 0);
      sysenv_printf(sys, "  %-12s: %-12.4e", "lpval", r->m.lpval);
      // Compares tau*kappa with the average product; 1 means perfectly in line. With tau*kappa =
      // 0.02, ndeg = 10 and cgapf = 0.1 it prints 2.
      sysenv_printf(sys, "  %-12s: %-12.4e", "cent(tk)", r->tau * r->kappa * ndeg / r->m.cgapf);
      if (nc > 0) sysenv_printf(sys, "  %-12s: %-12.4e", "cent(f)", std::sqrt(xqx * sqs) * ndeg / r->m.cgapf);
      sysenv_printf(sys, "\n");
      sysenv_printf(sys, "%-12s: %-12.4e  %-12s: %-12.4e  %-12s: %-12.4e", "cx", r->m.cx, "by", r->m.by, "relgap",
                    r->m.relgap);
      sysenv_printf(sys, "  %-12s: %-12d\n", "usefast", usefast);
    }
    if (pl > 5 && nc > 0) {
      prt2(sys, "xqxfr", xqx, "x[root]", r->x[n - 1], 0);
      prt2(sys, "sqsfr", sqs, "s[root]", r->s[n - 1], 1);
      prt2(sys, "diagf", std::sqrt(xqx / sqs), "1/mu", ndeg / r->m.cgapf, 0);
      sysenv_printf(sys, "\n");
    }
    // Termination test with the factors of the iteration's state.
    int32_t eJ = r->regulevel + pending;
    // eJ counts requested levels as well as the one in force, so a rejection loosens the test
    // before the new factorization is made. Level 1 with 2 pending gives 3 and thus relax 1, the
    // value of the relaxed termination below; levels 1 and 2 give 0. At level 0 it is -1 in tight
    // mode or after a step with a positive mark.
    int32_t relax = eJ > 2 ? 1 : eJ > 0 ? 0 : (r->tightmode || (delay > 0 && r->resp == 0)) ? -1 : 0;
    // Only tight mode without fast convergence leaves 0 here. A mark of 3 gives -2 at any level; a
    // mark of 2 gives -1, as does a mark of 1 while eJ is at most 2. With mark 0 the value is -1
    // at eJ 0 and 0 at higher levels.
    int32_t gapf = (!r->tightmode || usefast) ? 0
                   : delay >= 3                 ? -2
                   : (eJ != 0 && delay <= 0)    ? 0
                   : (delay == 1 && eJ > 2)     ? 0
                                                : -1;
    int32_t endloop = 0;
    if (homoptlpnew_checkterm(r, gapf, relax) && homoptlpnew_strictend(r, gapf, relax)) {
      if (pl > 2) sysenv_printf(sys, "Normal termination.\n");
      r->resp = 0;
      normalend = 1;
      endloop = 1;
    } else {
      if (r->tightmode && usefast) {
        if (pl > 2) sysenv_printf(sys, "Fast convergence indicated\n");
        // Second chance with looser arguments when the previous predictor was nearly a full step.
        // It also wants kappa small against tau: with tolinfeas 1e-8, kappa/tau may be at most
        // 1e-4. normalend stays 0 on this path, so the keys are not cleaned at the end.
        if (r->kappa <= std::sqrt(r->tolinfeas) * r->tau && homoptlpnew_checkterm(r, 0, 1) &&
            homoptlpnew_strictend(r, 0, 1)) {
          if (pl > 2) sysenv_printf(sys, "Terminate because off fast convergence.\n");
          endloop = 1;
        }
      }
      // Checked after the termination test, so a point that passes on the last permitted iteration
      // still ends as a normal termination and not at the limit.
      if (!endloop && r->iter >= r->maxiter) {
        r->resp = 4;
        endloop = 1;
      }
    }
    // Runs before endloop is honoured, so the callback also sees the state on which a normal end
    // or the iteration limit was decided. A nonzero answer stops the solve but does not replace a
    // resp that is already set.
    if (progress) {
      int32_t ans = progress(result, r->timers, r->iter, r->m.pobj * r->objscale, r->m.dobj * r->objscale, r->status,
                             r->m.pfeasf, r->m.dfeasf, r->m.gfeasf, r->m.cgapf, r->m.mu);
      if (ans != 0) {
        if (r->resp == 0) r->resp = ans;
        break;
      }
    }
    if (endloop) break;
    // Once the level is above half the maximum (3 or more when the maximum is 4) and the last step
    // was poor, a point passing the looser test is taken instead of fighting on. The break skips
    // the increment at the bottom of the loop, hence the one here.
    if (r->regulevel > r->maxregulevel / 2 && delay < 2 && homoptlpnew_checkterm(r, 1, 1) &&
        homoptlpnew_strictend(r, 1, 1)) {
      if (pl > 2) sysenv_printf(sys, "Relaxed termination. Large regulevel. solsta: %d delay: %d\n", r->solsta, delay);
      r->iter++;
      break;
    }

    // Factorization of the scaled Newton system and the predictor.
    int32_t stop = 0;
    // A requested rise of the regularization level (after a rejected trial point or a stall) can
    // only take effect through a new factorization: without one the same predictor, step and
    // rejection would repeat until the iteration limit.
    if (pending > 0 || refineretry) needfactor = 1;
    refineretry = 0;
    if (!needfactor) {
      if (pl > 0) sysenv_printf(sys, "A refactor is not required.\n");
    }
    while (needfactor) {
      // The level is tested before pending is added below. A raise from 4 to 5 with a maximum of 4
      // therefore still gets one factorization; the next entry into this loop ends the solve with
      // resp 8.
      if (r->regulevel > r->maxregulevel) {
        if (pl > 2) sysenv_printf(sys, "Terminate due to numerical problems.\n");
        r->resp = 8;
        r->iter++;
        stop = 1;
        break;
      }
      if (pending > 0 || refinenext) {
        if (pending > 0) {
          r->regulevel += pending;
          if (pl > 0) sysenv_printf(sys, "Increase the regulevel with %d to %d.\n", pending, r->regulevel);
          pending = 0;
        }
        if (pl > 0) sysenv_printf(sys, "Turn on iterative refinement\n");
        // Nothing in this function sets parameter 4 back to 0 later, so once refinement is on it
        // stays on for the rest of the solve, and a later rejection goes straight to a higher
        // level.
        ipfac_setiparam(F, 4, 3);
        refinenext = 0;
      }
      int32_t L = r->regulevel;
      homoptlpnew_regvalues(L, &r->regux, &r->reguy);
      // The diagonal of this factorization: at L > 0 each reciprocal is floored at regux^2.
      rvector_copy(n, theta, ftheta);
      r->conereg = 1.0;
      // The cone's rank-two weights start from the point's scaling at every attempt: a level
      // raised without a new point must not divide them again.
      if (nc > 0) {
        r->conediag[0] = 2.0 * theta[n - 1];
        r->conediag[1] = -2.0 * theta[n - 1];
      }
      if (L > 0) {
        // Flooring the reciprocal caps the diagonal. With regux 1e-3 the floor is 1e-6, so s/x =
        // 1e-9 yields ftheta 1e6 instead of 1e9. theta itself stays unregularized, which lets
        // another attempt start from clean values.
        double fl = r->regux * r->regux;
        for (int32_t j = 0; j < nl - nu; j++) ftheta[j] = 1.0 / util_maxreal(r->s[j] / r->x[j], fl);
        for (int32_t k = 0; k < nu; k++) {
          int32_t j = nl - nu + k;
          // This is s/x + su/xu over a common denominator, the weight of a variable with both
          // bounds. For x = 2, s = 1, xu = 4, su = 2 it is (4 + 4)/8 = 1, the same as 0.5 + 0.5.
          ftheta[j] = 1.0 / util_maxreal((r->su[k] * r->x[j] + r->s[j] * r->xu[k]) / (r->x[j] * r->xu[k]), fl);
        }
        for (int32_t j = 0; j < nl; j++) r->regsqrtscale[j] = std::sqrt(ftheta[j]);
        double lmin = 0.0;
        if (nc > 0) {
          // wr is the root entry minus the norm of the others, the smallest eigenvalue of the
          // cone's arrow matrix. With lmin = (wr*coneeta)^2, gg^2 is 1 + fl/lmin, so multiplying
          // lmin by it gives lmin + fl: for lmin = fl = 1e-6, gg^2 is 2.
          double wr = g[nc - 1] - rvector_norm2(nc - 1, g);
          double gg = std::sqrt(1.0 + fl / ((coneeta * wr) * (coneeta * wr)));
          lmin = (wr * coneeta) * (wr * coneeta);
          // The diagonal and both rank-two weights are divided by the same gg^2, so the cone block
          // as a whole is scaled and keeps its structure. conereg records the factor that was
          // applied.
          for (int32_t j = n - nc; j < n; j++) ftheta[j] /= gg * gg;
          r->conediag[0] /= gg * gg;
          r->conediag[1] /= gg * gg;
          r->conereg = gg;
        }
        if (pl > 0) {
          sysenv_printf(sys, "%-12s: %-12d  %-12s: %12.1e  %-12s: %12.1e\n", "regulevel", L, "regux", r->regux, "reguy",
                        r->reguy);
          if (nc > 0) sysenv_printf(sys, "lamda(min): %.2e\n", lmin);
        }
      }
      ipfac_setdparam(F, 2, r->reguy * r->reguy);
      // The predictor's right-hand sides: the residuals with the complementarity target 0.
      double H = 0.0, U = 0.0;
      // Rebuilt on every attempt because setfactor overwrites pd.dx, pd.dy and pd.dtau with the
      // solution. Here pd.dtau temporarily carries a right-hand side.
      homoptlpnew_dirrhs(r, 0, xqx, g, h, ax, 0.0, 1.0, 1.0, coneeta, aty, q, qu, 0.0, pd.dx, pd.dxu, pd.dy, pd.dyu,
                         pd.ds, &H, &U, work1);
      double taurhs = -U;
      pd.dtau = H;
      double fstart = 0.0;
      if (r->timing) sysenv_walltime(sys, &fstart);
      int32_t st = setfactor(r, L > 0, ftheta, bnorm, bnorm2, std::sqrt(r->tau / r->kappa), bidx, uterm, &taurhs,
                             pd.dx, pd.dy, &pd.dtau, work1);
      if (r->timing) sysenv_timeaccum(sys, &r->timers[HOMOPTLPNEW_T_FACTOR], nullptr, &fstart);
      // Code 10 is the one the recovery below deals with; any other nonzero value ends the solve.
      r->resp = homoptlpnew_facresp(st, r->stopflag && *r->stopflag, 0);
      if (r->resp == 0) {
        // Undoes the tau scaling passed to setfactor: with tau = 4 and kappa = 1 the solved value
        // is doubled. This must come before dirback, which derives the remaining parts of the
        // direction from dx and dtau.
        pd.dtau *= std::sqrt(r->tau / r->kappa);
        homoptlpnew_dirback(r, 0, xqx, g, h, 0.0, 1.0, 1.0, coneeta, q, qu, 0.0, pd.dx, pd.dxu, pd.dtau, pd.dxu, pd.dyu,
                            pd.ds, pd.dsu, &pd.dkappa, work1);
        if (r->iter == 0 && ipfac_getcounter(F, 12) > 0 && pl > 0)
          sysenv_printf(sys, "Start regularizing num boosts: %d\n", ipfac_getcounter(F, 12));
        homoptlpnew_checkdir(1, r, aty, pd.dx, pd.dxu, pd.dy, pd.dyu, pd.ds, pd.dsu, ndeg, 0.0, 1.0, pd.dtau,
                             pd.dkappa);
        needfactor = 0;
        break;
      }
      if (pl > 0) sysenv_printf(sys, "Error while computing factorization. resp: %d\n", r->resp);
      if (r->resp != 10) {
        stop = 1;
        break;
      }
      double reg3 = ipfac_getdparam(F, 3);
      // Recovery goes in two stages: as long as relreg agrees, the relative regularization held in
      // parameter 3 is changed and the level is kept; when it refuses, one more level is requested
      // and applied at the top of the next pass.
      if (homoptlpnew_relreg(merit75, L, ipfac_getdparam(F, 1), &reg3)) {
        ipfac_setdparam(F, 3, reg3);
        if (pl > 0)
          sysenv_printf(sys, "Increase relative relative regularization and add iterative refinement. %e\n",
                        100.0 * reg3);
        ipfac_setiparam(F, 4, 1);
      } else {
        if (pl > 0) sysenv_printf(sys, "Increase regularization. Current: %d\n", L);
        pending++;
        ipfac_setiparam(F, 4, 5);
      }
      // The failure counts as handled, so resp must be cleared; otherwise the main loop would stop
      // on it after a later success.
      r->resp = 0;
      if (r->solsta != 0) {
        stop = 1;
        break;
      }
      // The point has not moved since the test at the head of the iteration, but its level may
      // have risen since then, so the relaxed test is tried again before another factorization is
      // spent.
      if (L > r->maxregulevel / 2 && homoptlpnew_checkterm(r, 1, 1) && homoptlpnew_strictend(r, 1, 1)) {
        if (pl > 2)
          sysenv_printf(sys, "Relaxed termination. Large regulevel. solsta: %d delay: %d\n", r->solsta, delay);
        r->iter++;
        stop = 1;
        break;
      }
    }
    if (stop) break;

    // Predictor step and status keys.
    double q1x = 0, q2x = 0, q1s = 0, q2s = 0, aapmax, aadmax;
    // A step base of 1.0 asks for the length without back-off. The q coefficients describe the
    // cone forms along the step: at primal length a, the x form is xqx + a*(q1x + a*q2x), and
    // likewise for s. Later code uses them to avoid recomputing the forms.
    homoptlpnew_steplength(r, pd.dx, pd.dxu, pd.ds, pd.dsu, &q1x, xqx, sqs, pd.dtau, pd.dkappa, 1.0, &q2x, &q1s, &q2s,
                           &aapmax, &aadmax);
    double alphaaff = util_minreal(util_minreal(aapmax, aadmax), 1.0);
    // Tells which way the embedding heads. If tau stands still while kappa is driven to zero, the
    // value is 0 - (-1) = 1, pointing to an optimum; the reverse gives -1, pointing to a
    // certificate of infeasibility.
    r->status = pd.dtau / r->tau - pd.dkappa / r->kappa;
    if (pl > 1) {
      prt2(sys, "aapmax", aapmax, "aadmax", aadmax, 0);
      sysenv_printf(sys, "  %-12s: %-12.4e  %-12s: %-12.4e  %-12s: %-12.4e\n", "dt/t", pd.dtau / r->tau, "dk/k",
                    pd.dkappa / r->kappa, "status", r->status);
    }
    if (pl > 10) {
      double cdx = rvector_dot(n, r->c, pd.dx), bdy = rvector_dot(m, r->b, pd.dy), udyu = rvector_dot(nu, r->u, pd.dyu);
      sysenv_printf(sys, "%-12s: %-12.4e  %-12s: %-12.4e  %-12s: %-12.4e  %-12s: %-12.4e\n", "c'dx", cdx, "b'dy",
                    bdy + udyu, "bup'dyup", udyu, "diff", cdx - bdy - udyu);
    }
    // Keys are guessed on copies and reach the record only when the trial point is accepted, so a
    // rejected step leaves them alone.
    ivector_copyi32(n, r->skx, wskx);
    ivector_copyi32(nu, r->skxu, wskxu);
    int32_t changes = 0;
    // A predictor shorter than 0.001 says too little about which bounds are active, so the keys
    // stay and usefast keeps its former value.
    if (alphaaff >= 0.001) {
      // lastchanges still holds the count of the previous iteration here. With ndeg = 50, at most
      // 5 keys may have changed for convergence to count as fast.
      usefast = r->keytol >= 1.0 - alphaaff && lastchanges <= ndeg / 10.0;
      homoptlpnew_guesskeys(r, pd.dx, pd.dxu, pd.ds, pd.dsu, wskx, wskxu, &changes);
      if (pl > 1) {
        int32_t sbas;
        homoptlpnew_countbasic(r, wskx, wskxu, &sbas);
        sysenv_printf(sys, "%-12s: %-12d", "Changes", changes);
        sysenv_printf(sys, "  %-12s: %-12d  %-12s: %-12d\n", "sbas", sbas, "low", nc + nl + nu - sbas);
      }
    } else if (pl > 2) {
      sysenv_printf(sys, "Status keys are not updated.\n");
    }
    lastchanges = changes;
    // A good predictor relaxes the back-off: above 0.8 it is dropped entirely, above 0.5 it goes
    // down one table entry, and below that it stays.
    if (alphaaff > 0.8)
      stepidx = 0;
    else if (alphaaff > 0.5 && stepidx > 0)
      stepidx--;
    // Reset before the step is judged, so an iteration that skips or fails its step enters the
    // next termination test with mark 0.
    delay = 0;

    // Second-order term and its check.
    int32_t usecor = 1, usemulcor = r->regulevel < 2, tries = 1;
    // For an exact predictor of the homogeneous model these products sum to zero, so D measures
    // the error of the solve, to which regularization adds.
    double D = rvector_dot(n, pd.dx, pd.ds) + rvector_dot(nu, pd.dxu, pd.dsu) + pd.dtau * pd.dkappa;
    double cg = r->m.cgapf;
    // With the free variables' cone block, a large dx'ds at a level above 0 only turns the
    // corrector off: the step is still tried and the trial point's acceptance test judges it. The
    // regularized factorization divides every member's weight of that block by the same g^2, which
    // changes the predictor itself, so a higher level does not bring its dx'ds down: skipping the
    // step and asking for one more level climbed to the top level without a step (the presolved
    // agg2 and agg3 stalled so, 2e-6 off the optimum, with dx'ds at 1.2 cgapf on every level),
    // while their uncorrected steps at level 1 are accepted and end optimal.
    int32_t large = r->regulevel == 0 ? std::fabs(D) >= 2.0 * cg : nc == 0 && std::fabs(D) >= 0.9 * cg;
    // The thresholds depend on the level. With cgapf = 1e-3, |D| = 1.5e-3 at level 0 keeps the
    // corrector, while 1e-3 at level 1 turns it off; at a level above 0 even 1e-4 does so if the
    // predictor step is at most 0.01.
    if (large || (r->regulevel > 0 && (std::fabs(D) >= 0.9 * cg || (std::fabs(D) >= 0.1 * cg && alphaaff <= 0.01)))) {
      if (pl > 2) sysenv_printf(sys, "Warning: Large dx'ds. Relative error: %e.\n", std::fabs(D) / cg);
      usecor = 0;
      if (large) {
        // With no tries the trial loop is skipped and the point stays put; the pending levels
        // force a new factorization in the next iteration, so the same predictor is not simply
        // repeated.
        tries = 0;
        pending += r->regulevel == 0 ? 2 : 1;
      }
    }
    double qtk = 0.0;
    if (usecor) {
      for (int32_t j = 0; j < nl; j++) q[j] = pd.dx[j] * pd.ds[j];
      for (int32_t k = 0; k < nu; k++) qu[k] = pd.dxu[k] * pd.dsu[k];
      qtk = pd.dtau * pd.dkappa;
      if (nc > 0) {
        int32_t off = n - nc;
        // a1 points into q, so the result lands directly in the cone part of the second-order
        // term. a2 borrows cq, which is free here because the correctors clear it before use.
        double *a1 = q + off, *a2 = cq;  // the scaled cone directions
        rvector_copy(nc, pd.dx + off, a1);
        rvector_copy(nc, pd.ds + off, a2);
        // W dx and W^-1 ds with the arrow matrix of the cone scaling vector.
        double gr = g[nc - 1];
        // Sign 1 applies W, sign -1 its inverse, provided gr^2 - |g|^2 = 1. dd and vr are read
        // before v changes. With g = 0.75, gr = 1.25 and v = (1, 1), the first gives (2, 2) and
        // the second brings that back to (1, 1).
        auto arrowmul = [&](double *v, double sign) {
          double dd = rvector_dot(nc - 1, g, v), vr = v[nc - 1];
          rvector_axpy(nc - 1, g, v, dd / (1.0 + gr) + sign * vr);
          v[nc - 1] = gr * vr + sign * dd;
        };
        arrowmul(a1, 1.0);
        arrowmul(a2, -1.0);
        // Product of the two scaled directions in the cone's algebra, root entry last. The dot
        // product must be taken before a1 is overwritten. For a1 = (1, 2) and a2 = (3, 4) the root
        // is 11 and the other entry 2*3 + 4*1 = 10.
        double xr = a1[nc - 1], sr = a2[nc - 1], root = rvector_dot(nc, a1, a2);
        for (int32_t i = 0; i < nc - 1; i++) a1[i] = xr * a2[i] + sr * a1[i];
        a1[nc - 1] = root;
      }
      if (std::fabs(D) > 0.1 * cg) {
        // Spreads the error evenly so that the terms sum to zero: D = 0.3 with ndeg = 6 takes 0.05
        // off each. The cone gets one shift, on its root, matching its single count in ndeg.
        double sh = -D / ndeg;
        for (int32_t j = 0; j < nl; j++) q[j] += sh;
        for (int32_t k = 0; k < nu; k++) qu[k] += sh;
        if (nc > 0) q[n - 1] += sh;
        qtk += sh;
      }
    }

    // The better the predictor, the less centering: alphaaff = 0.9 leaves one hundredth of
    // gammabase. The floor keeps the complementarity target above zero after a full predictor
    // step.
    double gamma = util_maxreal(1e-14, r->gammabase * (1.0 - alphaaff) * (1.0 - alphaaff));
    // Smallest share of the average product that a single product may have after the step. It
    // follows lpval/100 but stays between betal and its square root: betal = 1e-4 and lpval = 0.5
    // give 0.005.
    double nb = util_minreal(util_maxreal(r->betal, r->m.lpval / 100.0), std::sqrt(r->betal));
    // Normally one pass. Only the first pass can add another, after a step that came out too
    // short, so there are at most two, and both use the same factors.
    for (int32_t trial = 0; trial < tries; trial++) {
      if (usecor) {
        if (r->m.lpval <= std::sqrt(r->betal) && stepidx < 2) stepidx++;
      } else {
        // Without the second-order term the direction is less accurate, so it is centered by at
        // least gammabase and the step backs off by two table entries, down to 0.9 at most.
        gamma = util_maxreal(gamma, r->gammabase);
        usemulcor = 0;
        stepidx = stepidx + 2 < 4 ? stepidx + 2 : 4;
      }
      double stepbase = r->stepfactor * kTable[stepidx];
      if (nc > 0 && std::sqrt(xqx / sqs) * r->m.cgapf / ndeg > 100.0) stepbase *= 0.995;
      // Residuals and gap are meant to shrink at the same pace. gamma = 0.01, cgapf = 0.6 and ndeg
      // = 6 give eta 0.99 and a target of 0.001 for each product.
      double eta = 1.0 - gamma, mutarget = gamma * r->m.cgapf / ndeg;
      double dstart = 0.0;
      if (r->timing) sysenv_walltime(sys, &dstart);
      homoptlpnew_direction(r, usecor, &xqx, g, h, ax, mutarget, eta, 1.0, coneeta, aty, q, qu, &qtk, d.dx, d.dxu,
                            &d.dtau, d.dy, d.dyu, d.ds, d.dsu, &d.dkappa);
      if (r->timing) sysenv_timeaccum(sys, &r->timers[HOMOPTLPNEW_T_DIRECTION], nullptr, &dstart);
      if (r->resp != 0) break;
      homoptlpnew_checkdir(2, r, aty, d.dx, d.dxu, d.dy, d.dyu, d.ds, d.dsu, ndeg, mutarget, eta, d.dtau, d.dkappa);
      // Different primal and dual steps are considered only when tau clearly dominates, the
      // relative gap is still at least 1 percent and no regularization is active.
      int32_t diffstep = r->tau >= 1000.0 * r->kappa && r->m.relgap >= 0.01 && r->regulevel == 0;
      if (pl > 1) {
        sysenv_printf(sys, "%-12s: %-12d", "diffstep", diffstep);
        sysenv_printf(sys, "  %-12s: %-12d  %-12s: %-12d\n", "Use cor", usecor, "Use mul cor", usemulcor);
        sysenv_printf(sys, "%-12s: %-12.4e", "gamma", gamma);
        sysenv_printf(sys, "  %-12s: %-12.4e", "eta", eta);
        sysenv_printf(sys, "  %-12s: %-12.4e", "r", 1.0 - alphaaff);
        sysenv_printf(sys, "  %-12s: %-12.4e\n", "mut", mutarget);
      }

      // Multiple centrality correctors.
      if (usemulcor && r->maxncor > 0) {
        double cstart = 0.0;
        if (r->timing) sysenv_walltime(sys, &cstart);
        double ap, ad;
        homoptlpnew_steplength(r, d.dx, d.dxu, d.ds, d.dsu, &q1x, xqx, sqs, d.dtau, d.dkappa, 1.0, &q2x, &q1s, &q2s, &ap,
                               &ad);
        double alpha = util_minreal(ap, ad);
        // Box around the target for the single products. With mutarget 1e-3 and bminfactor 0.1 it
        // runs from 1e-4 to 1e-2.
        double bmin = mutarget * r->bminfactor, bmax = mutarget / r->bminfactor;
        int32_t added = 0;
        for (int32_t k = 0; r->resp == 0; k++) {
          if (alpha > 0.99999) break;
          if (pl > 9) {
            sysenv_printf(sys, "%-12s: %-12.4e  %-12s: %-12.4e  %-12s: %-12.4e\n", "bmin", bmin, "mutarget", mutarget,
                          "bmax", bmax);
            prt2(sys, "ap", ap, "ad", ad, 0);
            sysenv_printf(sys, "  %-12s: %-s\n", "Neigh.", "yes");
            if (nc > 0) {
              prt2(sys, "xqxp", xqx + ap * (q1x + ap * q2x), "sqsp", sqs + ad * (q1s + ad * q2s), 0);
              sysenv_printf(sys, "\n");
            }
          }
          // Signed distance of a product from the box, 0 inside it. With the box 1e-4 to 1e-2, a
          // product of 5e-5 gives -5e-5 and one of 3e-2 gives 2e-2.
          auto entry = [&](double p) { return p < bmin ? p - bmin : p > bmax ? p - bmax : 0.0; };
          int32_t np = 0;
          double sum = 0.0;
          // Clears the cone entries as well; the loop below fills only the first nl, so the cone
          // block gets no centrality correction of its own.
          rvector_zero(n, cq);
          for (int32_t j = 0; j < nl; j++) {
            // Products are predicted for a full step of 1, not for the current step length. pairs
            // collects the outliers, upper bounds numbered from nl on, for the step search in
            // corrstep.
            cq[j] = entry((r->x[j] + d.dx[j]) * (r->s[j] + d.ds[j]));
            if (cq[j] != 0.0) pairs[np++] = j, sum += cq[j];
          }
          for (int32_t kk = 0; kk < nu; kk++) {
            cqu[kk] = entry((r->xu[kk] + d.dxu[kk]) * (r->su[kk] + d.dsu[kk]));
            if (cqu[kk] != 0.0) pairs[np++] = nl + kk, sum += cqu[kk];
          }
          SYSENV_ASSERT(sys, np <= nl + nu);
          double ctk = entry((r->tau + d.dtau) * (r->kappa + d.dkappa));
          // tau*kappa is not counted in np, so an outlier there alone does not start a corrector.
          if (np == 0) break;
          r->numcor++;
          // The average becomes the target against entries that sum to ndeg times it, so the
          // requested changes balance out: products are evened out while their total is left
          // alone. Zero for eta asks for no residual reduction.
          double avg = (sum + ctk) / ndeg;
          homoptlpnew_direction(r, 1, &xqx, g, h, ax, avg, 0.0, 0.0, coneeta, aty, cq, cqu, &ctk, cd.dx, cd.dxu,
                                &cd.dtau, cd.dy, cd.dyu, cd.ds, cd.dsu, &cd.dkappa);
          if (r->resp != 0) break;
          double dd = rvector_dot(n, cd.dx, cd.ds) + rvector_dot(nu, cd.dxu, cd.dsu) + cd.dtau * cd.dkappa;
          if (pl > 9) {
            sysenv_printf(sys, "%-12s: %-12d  %-12s: %-12.4e\n", "Size", np, "sum", sum);
            sysenv_printf(sys, "%-12s: %12.4e", "mu", avg);
            sysenv_printf(sys, "  %-12s: %12.4e", "dxc'dsc", dd);
            double gres = rvector_dot(n, r->c, cd.dx) - rvector_dot(m, r->b, cd.dy) - rvector_dot(nu, r->u, cd.dyu) +
                          cd.dkappa;
            sysenv_printf(sys, "  %-12s: %12.4e\n", "gres", std::fabs(gres));
          }
          // A corrector whose own products exceed an eighth of the gap would disturb
          // complementarity more than it helps, so it is dropped and d stays as it was.
          if (8.0 * std::fabs(dd) > r->m.cgapf) break;
          double b1, b2;
          homoptlpnew_corrstep(r, np, pairs, d.dx, d.dxu, d.ds, d.dsu, d.dtau, d.dkappa, cd.dx, cd.dxu, cd.ds, cd.dsu,
                               cd.dtau, cd.dkappa, ndeg, gamma, nb, &b1, &b2);
          SYSENV_ASSERT(sys, b1 >= 0.0 && b2 >= 0.0);
          if (pl > 9)
            sysenv_printf(sys, "%-12s: %-12.4e  %-12s: %-12.4e  %-12s: %-12.4e\n", "beta1", b1, "beta2", b2,
                          "rimp(%%)", alpha > 0 ? 100.0 * (b1 - alpha) / alpha : 0.0);
          // b1 is the step length with the corrector added at weight b2/b1. It must not be shorter
          // than the current one and the weight must not be negligible. The negated form also
          // leaves the loop when a value is not a number.
          if (!(b2 > 1e-8 * b1 && b1 >= alpha)) break;
          double f = b2 / b1;
          // All eight parts take the same weight f, so the sum is still a solution of the linear
          // system; changing one part differently would break the residual reduction.
          rvector_axpy(n, cd.dx, d.dx, f);
          rvector_axpy(nu, cd.dxu, d.dxu, f);
          rvector_axpy(m, cd.dy, d.dy, f);
          rvector_axpy(nu, cd.dyu, d.dyu, f);
          rvector_axpy(n, cd.ds, d.ds, f);
          rvector_axpy(nu, cd.dsu, d.dsu, f);
          d.dtau += f * cd.dtau;
          d.dkappa += f * cd.dkappa;
          added = 1;
          double before = alpha;
          alpha = b1;
          // Goes on only if the factor 1 - eta*step fell by at least 1 percent. With eta = 0.9 and
          // a step of 0.8 it is 0.28: growth to 0.85 gives 0.235 and continues, growth to 0.801
          // gives 0.2791 and stops.
          if (!(k + 1 < r->maxncor && 1.0 - eta * b1 <= 0.99 * (1.0 - eta * before))) break;
        }
        if (r->timing) sysenv_timeaccum(sys, &r->timers[HOMOPTLPNEW_T_CORRECTOR], nullptr, &cstart);
        if (r->resp != 0) break;
        if (added)
          homoptlpnew_checkdir(3, r, aty, d.dx, d.dxu, d.dy, d.dyu, d.ds, d.dsu, ndeg, mutarget, eta, d.dtau,
                               d.dkappa);
      }

      if (pl > 11) {
        prt2(sys, "c'dx", rvector_dot(n, r->c, d.dx), "b'dy", rvector_dot(m, r->b, d.dy) + rvector_dot(nu, r->u, d.dyu),
             0);
        sysenv_printf(sys, "\n");
      }

      // Step length: separate primal and dual steps when tau dominates, else one common step.
      double apmax, admax;
      homoptlpnew_steplength(r, d.dx, d.dxu, d.ds, d.dsu, &q1x, xqx, sqs, d.dtau, d.dkappa, stepbase, &q2x, &q1s,
                             &q2s, &apmax, &admax);
      double alphap = 0.0, alphad = 0.0, alphat = 0.0, alphak = 0.0, tfac = 1.0;
      int32_t separate = 0, btaup = 0;
      double tp = r->tau + apmax * d.dtau, td = r->tau + admax * d.dtau;
      // tp and td are the tau values that the full primal and dual steps would give. They must
      // agree within about 10 percent, since the two parts are later rescaled to one tau.
      if (diffstep && 0.9 * tp <= td && td <= 1.1 * tp) {
        // tau moves with the step that leaves it smaller, kappa with the other one.
        double tausel = td < tp ? admax : apmax, kapsel = td < tp ? apmax : admax;
        double alpha = 0.0;
        for (int32_t i = 0;; i++) {
          // Tries the twelve table entries, then a tenth of the last value each time. Running
          // below minstep leaves separate at 0, and the common step is used instead.
          alpha = i < 12 ? stepbase * kTable[i] : alpha / 10.0;
          double a1 = apmax * alpha, a2 = admax * alpha;
          if (util_maxreal(a1, a2) <= r->minstep) break;
          double sum = 0.0, mn = INFINITY;
          auto add = [&](double v) { sum += v, mn = util_minreal(mn, v); };
          for (int32_t j = 0; j < nl; j++) add((r->x[j] + a1 * d.dx[j]) * (r->s[j] + a2 * d.ds[j]));
          for (int32_t k = 0; k < nu; k++) add((r->xu[k] + a1 * d.dxu[k]) * (r->su[k] + a2 * d.dsu[k]));
          add((r->tau + tausel * alpha * d.dtau) * (r->kappa + kapsel * alpha * d.dkappa));
          if (nc > 0) {
            double qx = xqx + a1 * (q1x + a1 * q2x), qs = sqs + a2 * (q1s + a2 * q2s);
            // A negative form means that this step leaves the cone, so a shorter one is tried; the
            // test also guards the square root.
            if (qx < 0.0 || qs < 0.0) continue;
            add(std::sqrt(qx * qs));
          }
          // The smallest product must reach nb times the average, the same neighbourhood constant
          // that the correctors and the common step receive.
          if (nb * sum > mn * ndeg) continue;
          double t1 = r->tau + a1 * d.dtau, t2 = r->tau + a2 * d.dtau;
          double ratio = util_minreal(t1, t2) / util_maxreal(t1, t2);
          // ratio*sum is the gap after the rescaling to the smaller tau. For eta = 1 and steps 0.9
          // and 0.8 it may be at most 0.6 of the old gap. The first step inside the neighbourhood
          // decides: if it fails here, the search ends and the common step takes over.
          if ((1.0 - 0.5 * eta * util_minreal(a1, a2)) * r->m.cgapf >= ratio * sum) {
            alphap = a1, alphad = a2, alphat = tausel * alpha, alphak = kapsel * alpha;
            tfac = ratio;
            btaup = t1 > t2;
            separate = 1;
          }
          break;
        }
      }
      if (!separate) {
        alphap = apmax, alphad = admax;
        homoptlpnew_choosestep(r, xqx, sqs, d.dx, d.dxu, d.ds, ndeg, gamma, d.dtau, d.dkappa, stepbase, nb, d.dsu, q1x,
                               q2x, q1s, q2s, r->regulevel > 0, &alphap, &alphad);
        alphat = alphak = alphap;
      }
      if (pl > 1) {
        prt2(sys, "apmax", apmax, "admax", admax, 0);
        sysenv_printf(sys, "  %-12s: %-12.4e", "alphas", util_minreal(apmax, admax));
        prt2(sys, "alphap", alphap, "alphad", alphad, 1);
      }
      if (pl >= 10 && separate) {
        prt2(sys, "alphat", alphat, "alphak", alphak, 1);
        sysenv_printf(sys, "%-12s: %-12.4e  %-12s: %-12d\n", "fp*fd", tfac, "btaup", btaup);
      }
      double amin = util_minreal(alphap, alphad);
      // The first try is repeated without the corrector if its step is below minstep or below a
      // quarter of the predictor's. With alphaaff = 0.8 a step of 0.15 triggers this, since 0.15 <
      // 0.2. Below minstep, refinement is also requested for the next factorization.
      if (trial == 0 && (r->minstep > amin * stepbase || 0.25 * alphaaff > amin * stepbase)) {
        if (r->minstep > amin * stepbase) {
          if (pl > 0) sysenv_printf(sys, "Turn corrector off due to VERY short stepsize\n");
          refinenext = 1;
        } else {
          if (pl > 0)
            sysenv_printf(sys, "Turn corrector off due to short stepsize compared to affine step.  (%e,%e)\n", amin,
                          alphaaff);
          usemulcor = 0;
        }
        stepidx = stepidx + 1 < 2 ? stepidx + 1 : 2;
        usecor = 0;
        tries++;
        if (pl > 0) sysenv_printf(sys, "Warning: Skipping update of the solution\n");
        continue;
      }
      // Reached when the repeated try is also too short. The point is left alone and a higher
      // level is requested, keeping a larger request already made; without regularization the
      // solve ends.
      if (util_maxreal(alphap, alphad) * stepbase < r->minstep) {
        // Stall.
        if (r->maxregulevel > 0) {
          if (pl > 0) {
            sysenv_printf(sys, "The solver is stalled due to the short stepsize %-.2e (lpval: %e).\n", amin,
                          r->m.lpval);
            sysenv_printf(sys, "Increasing regulevel\n");
          }
          pending = pending > 1 ? pending : 1;
        } else {
          if (pl > 2) sysenv_printf(sys, "Warning: The solver is stalled due to the short stepsize %-.2e\n", amin);
          r->resp = 8;
        }
        if (pl > 0) sysenv_printf(sys, "Warning: Skipping update of the solution\n");
        break;
      }
      if (!usecor) r->numnocor++;

      // Trial point, its measures and the acceptance test.
      double ustart = 0.0;
      if (r->timing) sysenv_walltime(sys, &ustart);
      // The trial point is built in its own vectors, so a rejection needs no undo. The primal
      // parts move by alphap, the dual parts by alphad.
      rvector_copy(n, r->x, tx), rvector_axpy(n, d.dx, tx, alphap);
      rvector_copy(nu, r->xu, txu), rvector_axpy(nu, d.dxu, txu, alphap);
      rvector_copy(m, r->y, ty), rvector_axpy(m, d.dy, ty, alphad);
      rvector_copy(nu, r->yu, tyu), rvector_axpy(nu, d.dyu, tyu, alphad);
      rvector_copy(n, r->s, ts), rvector_axpy(n, d.ds, ts, alphad);
      rvector_copy(nu, r->su, tsu), rvector_axpy(nu, d.dsu, tsu, alphad);
      homoptlpnew_point tpnt = {tx, txu, ty, tyu, ts, tsu, r->tau + alphat * d.dtau, r->kappa + alphak * d.dkappa};
      if (separate) {
        // Both parts share the smaller tau: the part whose tau came out larger is rescaled.
        if (btaup) {
          // Example: the primal step gives tau 1.0, the dual step 0.95. tpnt.tau is already 0.95
          // and tfac is 0.95, so x and xu shrink by it and the ratio x/tau is unchanged.
          rvector_scale(n, tx, tfac);
          rvector_scale(nu, txu, tfac);
        } else {
          rvector_scale(m, ty, tfac);
          rvector_scale(nu, tyu, tfac);
          rvector_scale(n, ts, tfac);
          rvector_scale(nu, tsu, tfac);
        }
        // kappa is scaled in both cases, so that tau*kappa shrinks by tfac once, just like the
        // products of x with s and of xu with su.
        tpnt.kappa *= tfac;
      }
      homoptlpnew_meas tm;
      homoptlpnew_complementarity(r, &tpnt, &tm);
      // The products with the trial point are kept in tax and taty and copied on acceptance, which
      // saves recomputing them for the next direction.
      int32_t st = homoptlpnew_ax(r, tx, tax);
      if (st == 0) st = homoptlpnew_aty(r, ty, taty);
      if (st != 0) {
        r->resp = st == 1 ? 1 : 12;
        break;
      }
      homoptlpnew_measure(r, &tpnt, tax, taty, ndeg, &tm);
      double alpha = amin, M = homoptlpnew_merit(r, &r->m), tmerit = homoptlpnew_merit(r, &tm);
      // Half of the predicted gap reduction is required, but only a tenth for the merit. With eta
      // = 1 and alpha = 0.8 the gap must fall to 0.6 of its value and the merit to 0.92.
      double cgapt = (1.0 - 0.5 * eta * alpha) * r->m.cgapf;
      double meritfeast = util_maxreal(1.0 - 0.1 * eta * alpha, 0.5) * M;
      // Set for rejected trials too. It reaches relreg at the next failed factorization, where it
      // bears on the choice between relative regularization and a higher level.
      merit75 = r->iter > 0 && tmerit <= (1.0 - 0.75 * eta * alpha) * M;
      // The first iteration accepts whatever it gets. At a level above 0 a point is also taken
      // when both residuals are within 1e-8 of the data norms, even if gap or merit miss their
      // targets.
      int32_t accept = r->iter == 0 || (tm.cgapf <= cgapt && tmerit <= meritfeast) ||
                       (r->regulevel > 0 && tm.pfeasf <= 1e-8 * r->nrmb && tm.dfeasf <= 1e-8 * r->nrmc);
      // A trial point that the termination test at the user's own tolerances finds optimal is
      // taken even when the merit rose, and the test at the head of the next iteration mostly ends
      // there. Near the optimum the error of a solve that refinement no longer removes can lift a
      // residual that is already inside its tolerance while the step removes the last error the
      // objective carries; rejecting the point raises the regularization, whose floored
      // directions leave a dual residual that the later steps do not remove (nesm stalled so, its
      // objective 1.1e-8 relative off).
      if (!accept) accept = homoptlpnew_trialoptimal(r, &tm, tpnt.tau);
      if (!accept) {
        if (pl > 0) {
          sysenv_printf(sys, "New solution is NOT accepted.\n");
          sysenv_printf(sys, "pfeasf: %e dfeasf: %e gfeasf: %e meritfeas: %e\n", tm.pfeasf, tm.dfeasf, tm.gfeasf,
                        tmerit);
          if (tm.cgapf > cgapt) sysenv_printf(sys, "Gap is not ok (cgapf=%e>%e=cgapt) ", tm.cgapf, cgapt);
          if (tmerit > meritfeast)
            sysenv_printf(sys, "Merit is not ok. (meritfeas=%e>%e=meritfeast) ", tmerit, meritfeast);
          sysenv_printf(sys, "\n");
          sysenv_printf(sys, "Warning: Skipping update of the solution\n");
        }
        // A long step keeps its top mark even when its point is refused, and that mark enters the
        // choice of test at the head of the next iteration.
        if (alpha >= 0.5 && delay < 3) delay = 3;
        // Near the optimum a rejected trial point mostly comes from the error of unrefined solves
        // (the gap row weighs c'dx against b'dy): at level 0 the iteration is first repeated
        // with refined solves, and only a rejection with refinement on asks for regularization,
        // whose level would also relax the termination test of the next iteration.
        if (r->regulevel == 0 && pending == 0 && F->iparam[4] < 1)
          refinenext = refineretry = 1;
        else
          pending = pending > 1 ? pending : 1;
      } else {
        // Point, keys, measures, cone forms and matrix products change together; updating only
        // some of them would make the next direction mix two points.
        rvector_copy(n, tx, r->x), rvector_copy(nu, txu, r->xu), rvector_copy(m, ty, r->y);
        rvector_copy(nu, tyu, r->yu), rvector_copy(n, ts, r->s), rvector_copy(nu, tsu, r->su);
        r->tau = tpnt.tau;
        r->kappa = tpnt.kappa;
        ivector_copyi32(n, wskx, r->skx);
        ivector_copyi32(nu, wskxu, r->skxu);
        r->m = tm;
        xqx = tm.xqx;
        sqs = tm.sqs;
        rvector_copy(m, tax, ax);
        rvector_copy(n, taty, aty);
        // Runs after the copies because it takes the new point from the record. The old factors
        // belong to the former theta, hence the request for a new factorization.
        homoptlpnew_scaling(r, theta, &bnorm, &bnorm2, &coneeta, g, h, uterm);
        needfactor = 1;
        // Quality mark of the step.
        double tinf = r->tolinfeas, st5 = r->status;
        int32_t tautest = r->tau <= std::sqrt(tinf) * r->kappa;
        // Gives mark 1 to steps that are short but informative: tau and kappa in balance, or tau
        // tiny against kappa with a status that does not contradict it, or a long step with a
        // clear status.
        if ((alpha > 0.1 && alpha < 0.8 && tinf * r->tau <= r->kappa && tinf * r->kappa <= r->tau) ||
            (alpha > 0.1 && tautest && st5 >= -0.5) || (alpha > 0.5 && tautest && st5 >= -0.9) ||
            (alpha > 1e-5 && tautest && st5 >= 0.5) ||
            (alpha >= 0.7 && std::fabs(st5) > 0.6 && r->tau / r->kappa >= std::pow(tinf, 1.5)))
          delay = 1;
        // Longer steps raise the mark, to 2 from 0.2 and to 3 from 0.5, so a 1 set above survives
        // only for steps under 0.2. The negated test on mu then clears the mark for a vanishing mu
        // or one that is not a number.
        if (alpha >= 0.2 && delay < 2) delay = 2;
        if (alpha >= 0.5 && delay < 3) delay = 3;
        if (!(r->m.mu >= 1e-14)) delay = 0;
      }
      if (r->timing) sysenv_timeaccum(sys, &r->timers[HOMOPTLPNEW_T_UPDATE], nullptr, &ustart);
      if (pl > 9) {
        prt2(sys, "dtau", d.dtau, "dkappa", d.dkappa, 1);
        prt2(sys, "tau", r->tau, "kappa", r->kappa, 1);
      }
    }
    // Iterations whose step was skipped or refused count too, so maxiter also bounds a series of
    // rejections.
    r->iter++;
    if (r->resp != 0) break;
  }

  // End: a last test after a stall, cleaned keys for certificates and stalls, the summary.
  if (r->resp == 8 || r->resp == 9) {
    if (homoptlpnew_checkterm(r, 0, 0)) r->resp = 0;
  }
  if ((normalend && r->solsta != 1) || r->resp == 8) {
    for (int32_t j = 0; j < nl; j++) {
      double wmax = spmat_vecmaxabs(r->a, j);
      if (nu > nl - nu) wmax = util_maxreal(wmax, 1.0);
      // A zero scale gives no meaningful comparison, so the key stays as it is.
      if (wmax == 0.0) continue;
      int32_t *key = &r->skx[r->varidx[j]];
      // Comparing s with wmax^2*x does not depend on the scaling of the column: multiplying the
      // column by c divides x by c and multiplies s and wmax by c, which scales both sides alike.
      // With wmax = 2, x = 1 and s = 5, key 2 becomes 3 because 5 >= 4.
      if (*key == 2 && r->s[j] >= wmax * wmax * r->x[j])
        *key = 3;
      else if (*key == 3 && wmax * wmax * r->x[j] >= r->s[j])
        *key = 2;
    }
    // The slacks of the upper bounds are compared directly, without a scale factor. On a tie the
    // key flips once, since the second branch is skipped.
    for (int32_t k = 0; k < nu; k++) {
      if (r->skxu[k] == 2 && r->su[k] >= r->xu[k])
        r->skxu[k] = 3;
      else if (r->skxu[k] == 3 && r->xu[k] >= r->su[k])
        r->skxu[k] = 2;
    }
  }
  homoptlpnew_printsummary(r, minlpval);
  w.release();
  if (r->timing) sysenv_timeaccum(sys, &r->timers[HOMOPTLPNEW_T_SOLVE], nullptr, &solvestart);
}
