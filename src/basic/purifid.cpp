// Basis identification core and its clean-up.
#include "basic/purifid.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "basic/purifdua.h"
#include "basic/purifprf.h"
#include "basic/purifpri.h"
#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lu/ludat.h"
#include "lu/lufac.h"
#include "lyrax.h"
#include "math/mathenv.h"
#include "optimize/optconic.h"
#include "optimize/optdat.h"
#include "pivot/pivlpext.h"
#include "simplex/bsimplex.h"
#include "simplex/simplex.h"

// Adds the driver's two work pairs to the arrays purifcle_clean carves from the front of its work.
// For m = 2 and n = 3 that is 10 ints and 29 doubles on top of the driver's. purifcle_clean
// subtracts the same amounts to find what is left, so the two must change together.
void purif_cleanworksizes(int32_t m, int32_t n, int64_t *isize, int64_t *dsize) {
  int64_t i1 = 0, i2 = 0, d1 = 0, d2 = 0;
  simplex_worksizes(m, n, &i1, &i2, &d1, &d2);
  *isize = i1 + i2 + 2 * (int64_t)m + 2 * (int64_t)n;
  *dsize = d1 + d2 + 7 * (int64_t)m + 5 * (int64_t)n;
}

// Translates the simplex driver's codes into those of the identification callback and copies the
// matching figures into info first. The record's flag is set from code 55 until code 54, the
// set-up; in between, the iteration codes are passed on as plain 22 without figures. The
// callback's answer is returned to the driver, or 0 when there is no callback.
int32_t purif_cleanprogress(sysenv *sys, void *record, int32_t code, simstat *stat) {
  purif_cleanrecord *r = static_cast<purif_cleanrecord *>(record);
  purifinf *info = r->info;
  const double wobj = r->par->wobj;
  // Cleared on each call, so figures kept from an earlier code are not taken for current ones.
  // Only the helpers below set the flags again.
  info->clpvalid = info->cldvalid = 0;
  auto primalfigures = [&]() {
    info->clpriter = stat->counters[1][0], info->clprdeg = stat->counters[1][2];
    info->clpvalid = 1;
    info->clpobj = wobj * stat->primalobj;
    info->clpval = stat->primalinf;
  };
  auto dualfigures = [&]() {
    info->cldiiter = stat->counters[2][0], info->cldudeg = stat->counters[2][2];
    info->cldvalid = 1;
    info->cldobj = wobj * stat->dualobj;
    info->cldval = stat->dualinf + r->offset;
  };
  // The set-up's figures, for codes 52 and 54.
  auto setupfigures = [&]() {
    info->clpval = stat->primalinf;
    info->cldval = stat->dualinf + r->offset;
    info->clcount1 = stat->counters[0][0], info->clcount2 = stat->counters[0][2];
    info->clpobj = wobj * stat->primalobj;
    // The primal objective counts only once primaldone is set, while the dual one is marked valid
    // for both set-up codes.
    info->clpvalid = stat->primaldone != 0;
    info->cldobj = wobj * stat->dualobj;
    info->cldvalid = 1;
  };
  // The answer for every code that gets no case of its own below, inside the range or out of it.
  int32_t out = 22;
  const double now = sysenv_walltime(sys, nullptr);
  if (code >= 44 && code <= 61) {
    switch (code) {
      case 44:
        // Start and end are set together, so the elapsed time reads zero until code 49 moves the
        // end. Code 56 does the same for the dual times.
        info->clprtime[0] = info->clprtime[1] = now;
        out = r->flag ? 22 : 19;
        break;
      case 49:
      case 47:
        // Code 49 closes the interval and also reports like 47. Outside the set-up 49 becomes 27
        // and 47 becomes 23; inside it both become 22 and the primal figures stay as they were.
        if (code == 49) info->clprtime[1] = now;
        if (!r->flag) primalfigures();
        out = r->flag ? 22 : code == 49 ? 27 : 23;
        break;
      case 54:
      case 52:
        // Leaving the set-up clears the flag, so the codes that follow carry their own figures
        // again.
        if (code == 54) r->flag = 0, info->clsettime[1] = now;
        setupfigures();
        out = code == 54 ? 28 : 24;
        break;
      case 55:
        r->flag = 1, info->clsettime[0] = now;
        out = 20;
        break;
      case 56:
        info->cldutime[0] = info->cldutime[1] = now;
        out = r->flag ? 22 : 21;
        break;
      case 61:
      case 59:
        if (code == 61) info->cldutime[1] = now;
        if (!r->flag) dualfigures();
        out = r->flag ? 22 : code == 61 ? 29 : 25;
        break;
      default:
        break;
    }
  }
  return r->fn ? r->fn(r->handle, out, info) : 0;
}

// Turns the identified basis into a simplex start, runs the driver from it and takes its final
// basis back into head, xb and *plu. The factor behind *plu may be destroyed and replaced here, so
// a caller must read the pointer again afterwards. A stop from the opening callback skips the work
// but not the closing callback.
void purifcle_clean(double cfix, sysenv *sys, void *, mathenv *math, const purifpar *par, int32_t m, int32_t n,
                    const double *c, const spmat *, const spmat *acol, const int32_t *bkc, const double *blc,
                    const double *buc, const int32_t *bkx, const double *blx, const double *bux, const int32_t *iskc,
                    const int32_t *, const double *, const double *, const double *, const double *, const double *,
                    const double *, const double *, purifhead *head, int32_t *, int32_t *oskx, double *, double *xx,
                    double *xb, double *y, ludat **plu, purifinf *info, void *cbhandle, purif_progressfn cbfn,
                    int64_t isize, int32_t *iwork, int64_t dsize, double *dwork) {
  info->cltime[0] = sysenv_walltime(sys, nullptr);
  if (cbfn) info->stop = cbfn(cbhandle, 18, info);
  simstat stat;
  simplex_initstate(sys, &stat);
  if (info->stop == 0) {
    sysenv_debugbegin(sys, "Purification clean", 1, par->loglevel);
    sysenv_checkspace(sys, __FILE__, __LINE__, 2 * ((uint64_t)m + n), (uint64_t)std::max<int64_t>(isize, 0));
    sysenv_checkspace(sys, __FILE__, __LINE__, 7 * (uint64_t)m + 3 * (uint64_t)n,
                      (uint64_t)std::max<int64_t>(dsize, 0));
    SYSENV_ASSERT(sys, ludat_getnumrow(*plu) == m);
    // Row keys are not supported here: each row starts with the fixed key below. The row bounds
    // are read without a null test, hence the next assertion.
    SYSENV_ASSERT(sys, iskc == nullptr);
    SYSENV_ASSERT(sys, bkc && blc && buc);
    // The simplex problem's arrays: column bound keys, row status and bound
    // keys; row activities, bounds, bound duals and (zero) costs; column
    // bounds, bound duals and costs. The rest of both works is the driver's.
    int32_t *cbk = iwork, *rsk = cbk + n, *rbk = rsk + m, *siw = rbk + m;
    double *rx = dwork, *rl = rx + m, *ru = rl + m, *rsl = ru + m, *rsu = rsl + m, *rc = rsu + m;
    double *cl = rc + 2 * (int64_t)m, *cu = cl + n, *csl = cu + n, *csu = csl + n, *cc = csu + n, *sdw = cc + n;
    // What is left after the amounts purif_cleanworksizes adds for these arrays; a negative rest
    // means the caller sized the work differently.
    const int64_t ileft = isize - 2 * ((int64_t)m + n), dleft = dsize - 7 * (int64_t)m - 5 * (int64_t)n;
    SYSENV_ASSERT(sys, ileft >= 0 && dleft >= 0);
    for (int32_t i = 0; i < m; i++) {
      // Each row activity starts at its lower bound, and the row costs are zero because the
      // objective sits on the columns alone.
      rx[i] = blc[i], rl[i] = blc[i], ru[i] = buc[i], rc[i] = 0.0;
      rbk[i] = bkc[i];
      rsk[i] = LRX_SK_FIX;
      // Splits y into two nonnegative parts with rsl - rsu = y: y = -2 gives 0 and 2.
      rsl[i] = std::max(y[i], 0.0), rsu[i] = std::max(-y[i], 0.0);
    }
    for (int32_t j = 0; j < n; j++) {
      cbk[j] = bkx[j], cc[j] = c[j];
      // Without bound arrays a variable ranges from 0 to DBL_MAX.
      cl[j] = blx ? blx[j] : 0.0, cu[j] = bux ? bux[j] : DBL_MAX;
      if (bkx[j] == LRX_BK_FX) xx[j] = cl[j];
      // The reduced cost is computed afresh from c and the current y, c[j] minus column j times y,
      // so the bound duals agree with the y handed to the driver.
      double dj = c[j];
      for (int64_t p = acol->beg[j]; p < acol->end[j]; p++) dj -= acol->val[p] * y[acol->sub[p]];
      const int32_t sk = oskx[j];
      // In all three branches csl - csu = dj. At a bound the whole value goes to that bound's
      // dual, even with the wrong sign: LOW with dj = -0.3 gives csl = -0.3, which keeps the
      // violation visible. Other keys are split by sign.
      if (sk == LRX_SK_LOW) {
        csl[j] = dj, csu[j] = 0.0;
      } else if (sk == LRX_SK_UPR) {
        csl[j] = 0.0, csu[j] = -dj;
      } else {
        csl[j] = std::max(dj, 0.0), csu[j] = std::max(-dj, 0.0);
      }
    }
    if (par->loglevel != 0) {
      sysenv_printf(sys, "Checking solution\n");
      // The check takes its pool from math, so without math only the heading above is printed.
      if (math)
        optconic_checksolution(sys, math->pool, math, par->loglevel, 0, m, 1e-6, 1e-6, 1e-6, 1e-6, 1e-3, cfix, n,
                               nullptr, c, acol->beg, acol->end, acol->sub, acol->val, bkc, rl, ru, cbk, cl, cu, 1, rsk,
                               oskx, rx, xx, y, rsl, rsu, csl, csu);
    }
    // With no iterations allowed, head, xb, the factor and the status codes stay as they came, and
    // stop stays 0.
    if (par->maxiter > 0) {
      simparam sp;
      simplex_initsettings(&sp);
      for (int32_t k = 0; k < SIMPLEX_NUMKINDS; k++) {
        sp.tolx[k] = par->tolx, sp.tols[k] = par->tols, sp.tolpiv[k] = par->tolapiv;
        sp.maxiter[k] = par->maxiter;
        sp.logfreq[k] = sp.logfreq2[k] = par->logfreq;
      }
      // Values outside 1 to 3 fall back to 0. A cleanopt of 5 thus gives optimizer 0 and, below,
      // hotstart 9, the same hotstart as for 3.
      const int32_t opt = par->cleanopt >= 1 && par->cleanopt <= 3 ? par->cleanopt : 0;
      sp.optimizer = opt;
      // The driver serves basis identification in its clean-up modes, which
      // keep the identified basis: 7 primal, 8 dual, 9 the loop's own choice.
      sp.hotstart = opt == 1 ? 7 : opt == 2 ? 8 : 9;
      sp.cleanoptimizer = 0;
      bsimplex *bas = bsimplex_create(sys, &sp, m);
      // The driver works on its own copy of A: it may reorder a column's
      // entries while it compresses and hands them back.
      spmat *a = spmat_dup(acol, 0);
      // One of the two may exist when the other failed, so the release after this branch runs on
      // both paths.
      if (!bas || !a) {
        info->stop = 1;
      } else {
        // The start from the head: a row whose artificial or constraint is
        // basic has its activity basic, a variable of the head is basic and
        // any other basic key is not.
        for (int32_t j = 0; j < n; j++)
          if (oskx[j] == LRX_SK_BAS) oskx[j] = LRX_SK_SUPBAS;
        // Must follow the demotion above: in the other order the keys set here for the head's
        // variables would be undone.
        for (int32_t p = 0; p < m; p++) {
          if (head[p].kind == PURIF_VAR) oskx[head[p].index] = LRX_SK_BAS;
          else rsk[head[p].index] = LRX_SK_BAS;
        }
        simplex_problem prob{cfix, rc, cc, rbk, rl, ru, cbk, cl, cu};
        // oskx, xx and y are the caller's own arrays, so the driver's result lands there directly;
        // the row arrays and bound duals live in the work and are lost on return.
        simplex_solution sol{rsk, oskx, rx, xx, y, rsl, rsu, csl, csu};
        purif_cleanrecord rec{0, 0.0, par, info, cbhandle, cbfn};
        simplex_progressrecord prog{&rec, purif_cleanprogress};
        // Splits the remaining work into two equal parts, capped because the record takes 32-bit
        // counts. With 7 left each part has 3, the second starting at offset 3.
        auto half = [](int64_t v) { return (int32_t)std::min<int64_t>(v / 2, INT32_MAX); };
        simplex_workrecord work{half(ileft), siw, half(ileft), siw + half(ileft),
                                half(dleft), sdw, half(dleft), sdw + half(dleft)};
        int32_t prosta = 0, solsta = 0;
        // bas is passed by address and read again below, so use the pointer as the driver leaves
        // it.
        simplex_driver(sys, nullptr, math, &sp, &stat, m, n, &prob, a, nullptr, &prosta, &solsta, &sol, &bas, &prog,
                       &work);
        SYSENV_ASSERT(sys, stat.status != 0 || bas->nbasis == m);
        // An incomplete basis, possible only with a nonzero status, is not copied: head, xb and
        // the caller's factor then stay as they were.
        if (bas->nbasis == m) {
          for (int32_t p = 0; p < m; p++) {
            const int32_t h = bas->basis[p];
            // The driver numbers rows before columns: with m = 4, entry 2 is row 2 and entry 6 is
            // variable 2. A row entry becomes an artificial with value 0.
            if (h < m) {
              head[p] = {PURIF_ART, h};
              xb[p] = 0.0;
            } else {
              head[p] = {PURIF_VAR, h - m};
              xb[p] = xx[h - m];
            }
          }
          // The factor of the final basis replaces the caller's.
          ludat_destroy(plu);
          *plu = bas->lu;
          // The factor now belongs to *plu. Without this line bsimplex_destroy below would still
          // reach it through bas, and the caller would be left with a dangling pointer.
          bas->lu = nullptr;
        }
        info->stop = stat.status;
        info->prosta = prosta, info->solsta = solsta;
      }
      if (a) spmat_free(&a);
      bsimplex_destroy(&bas);
    }
    sysenv_debugend(sys, "Purification clean", 1, par->loglevel, nullptr);
  }
  info->cltime[1] = sysenv_walltime(sys, nullptr);
  if (cbfn) {
    // The closing callback is also called after a stop, but its answer counts only if nothing
    // stopped earlier, so the first reason is kept.
    const int32_t r = cbfn(cbhandle, 26, info);
    if (info->stop == 0) info->stop = r;
  }
}

void purif_printsummary(sysenv *sys, const purifpar *par, const purifinf *info, const ludat *) {
  if (par->loglevel <= 0) return;
  char pro[128], sol[128];
  optdat_prostatostr(info->prosta, pro);
  optdat_solstatostr(info->solsta, sol);
  sysenv_printf(sys, "%-16s\n", "Summary");
  sysenv_printf(sys, "%-16s: %s\n", "Problem status", pro);
  sysenv_printf(sys, "%-16s: %s\n", "Solution status", sol);
  sysenv_printf(sys, "%-10s: %-10s %-10s %-10s %-10s %-10s\n", "Set", "P", "PB", "Z", "ZB", "AB");
  sysenv_printf(sys, "%-10s: ", "Size");
  sysenv_printf(sys, "%-10d %-10d %-10d %-10d %-10d\n", info->nsb, info->nsbbas, info->nbnd, info->nbndbas, info->nart);
  sysenv_printf(sys, "\n%-10s: %-10s %-10s %-10s", "Step", "Primal", "Dual", "Clean");
  sysenv_printf(sys, "\n%-10s:", "Time");
  // Each pair holds start and end of a step, in the order of the headings above.
  for (const double *t : {info->pritime, info->dutime, info->cltime}) sysenv_printf(sys, " %-10.2f", t[1] - t[0]);
  sysenv_printf(sys, "\n%-10s:", "Iter.");
  // The clean-up count is the sum of the primal and dual simplex iterations that
  // purif_cleanprogress recorded.
  sysenv_printf(sys, " %-10lld %-10lld %-10lld", (long long)info->priter, (long long)info->duiter,
                (long long)(info->clpriter + info->cldiiter));
  sysenv_printf(sys, "\n%-10s:", "Moves");
  sysenv_printf(sys, " %-10lld %-10lld %-10s", (long long)info->primoves, (long long)info->dumoves, "");
  sysenv_printf(sys, "\n\n%-10s: %-18s %-18s", "Infeas.", "Primal", "Dual");
  sysenv_printf(sys, "\n%-10s:", "num(bi)");
  sysenv_printf(sys, " %-18d %-18d", info->pnumbi, info->dnumbi);
  sysenv_printf(sys, "\n%-10s:", "Max(bi)");
  sysenv_printf(sys, " %-18.1e %-18.1e", info->pmaxbi, info->dmaxbi);
  sysenv_printf(sys, "\n%-10s:", "Sum(bi)");
  sysenv_printf(sys, " %-18.1e %-18.1e", info->psumbi, info->dsumbi);
  sysenv_printf(sys, "\n%-10s:", "FeasI(eq)");
  sysenv_printf(sys, " %-18.1e %-18.1e", info->pfeaseq, info->dfeaseq);
  sysenv_printf(sys, "\n%-10s:", "Obj");
  sysenv_printf(sys, " %-18.10e %-18.10e", info->probj, info->duobj);
  sysenv_printf(sys, "\n");
}

namespace {

// Work of one step: the caller's when large enough, else allocated here.
struct stepwork {
  sysenv *sys;
  int32_t *iw = nullptr;
  double *dw = nullptr;
  // Set only for memory allocated here; the destructor frees by these two, never by iw and dw,
  // which may point at the caller's work. A copied object would free the same blocks twice, so
  // pass it by reference only.
  int32_t *ownedi = nullptr;
  double *ownedd = nullptr;
  int64_t isize = 0, dsize = 0;
  // Ints and doubles are decided separately. With a need of 100 a caller's 500 is used and isize
  // becomes 500, while a caller's 60 is passed over for a new block of 100. A need of 0 is raised
  // to 1 so that an allocation is never of size zero. Returns false when either block is missing.
  bool get(int64_t ineed, int64_t dneed, int64_t cisize, int32_t *ciwork, int64_t cdsize, double *cdwork) {
    isize = std::max<int64_t>(ineed, 1), dsize = std::max<int64_t>(dneed, 1);
    iw = ciwork, dw = cdwork;
    if (cisize < ineed || !ciwork) iw = ownedi = SYSENV_CALLOC(sys, int32_t, isize);
    if (cdsize < dneed || !cdwork) dw = ownedd = SYSENV_CALLOC(sys, double, dsize);
    if (iw == ciwork) isize = cisize;
    if (dw == cdwork) dsize = cdsize;
    return iw && dw;
  }
  ~stepwork() {
    if (ownedi) SYSENV_FREE(sys, ownedi);
    if (ownedd) SYSENV_FREE(sys, ownedd);
  }
};

bool haslower(int32_t bk) { return optdat_bkhaslower(bk) != 0; }
bool hasupper(int32_t bk) { return optdat_bkhasupper(bk) != 0; }

}  // namespace

// Runs the crash, the primal phase (modes 0 and 1), the dual phase (modes 0 and 2), then
// refinement and check, and the simplex clean-up if the basis is refused. All of them share head,
// the keys, the values and the factor, so their order matters. Each starts only while info->stop
// is 0; the closing part runs regardless. *plu may hold another factor on return.
void purif_identify(sysenv *sys, void *optctx, mathenv *math, const purifpar *par, int32_t copy, int32_t m,
                    double cfix, int32_t n, const double *c, spmat *arow, const spmat *acol, const int32_t *bkc,
                    const double *blc, const double *buc, const int32_t *bkx, const double *blx, const double *bux,
                    const int32_t *iskc, const int32_t *iskx, const double *ixc, const double *ixx, const double *iy,
                    const double *slc, const double *suc, const double *slx, const double *sux, purifhead *head,
                    int32_t *oskc, int32_t *oskx, double *xc, double *xx, double *xb, double *y, ludat **plu,
                    purifinf *info, void *cbhandle, purif_progressfn cbfn, int64_t isize, int32_t *iwork,
                    int64_t rsize, double *rwork) {
  const double start = sysenv_walltime(sys, nullptr);
  ludat *lu = *plu;
  // Remembered so that the clean-up starts with the caller's pivot rule whatever the phases set in
  // between.
  const int32_t rule = ludat_getpivotrule(lu);
  if (par->loglevel != 0) sysenv_debugbegin(sys, "Basis identification", 1, par->loglevel);
  if (par->loglevel > 5) {
    sysenv_printf(sys, "%-8s: %8.1e\n", "tolx", par->tolx);
    sysenv_printf(sys, "%-8s: %8.1e\n", "tols", par->tols);
    sysenv_printf(sys, "%-8s: %8.1e\n", "tolapiv", par->tolapiv);
    sysenv_printf(sys, "%-8s: %8.1e\n", "tollurpiv", par->tollurpiv);
  }
  SYSENV_ASSERT(sys, arow && acol);
  // A fresh record but for the run count and the totals over runs.
  {
    // Copied before the record is reset, since the totals below are read from it.
    purifinf keep = *info;
    *info = purifinf{};
    info->runs = keep.runs + 1;
    info->primovestot = keep.primovestot;
    info->duitertot = keep.duitertot;
    info->dumovestot = keep.dumovestot;
  }
  info->tottime[0] = start;
  // Filled before the first callback, so that even an immediate stop leaves a complete head for
  // the count of artificials at the end.
  for (int32_t i = 0; i < m; i++) head[i] = {PURIF_ART, i};
  // Compares the interior key with the output key the caller passed in: interior superbasic and
  // already basic raises both nsb and nsbbas. It has to run before the keys are copied over oskc
  // and oskx.
  auto count = [&](int32_t key, int32_t out) {
    if (key == LRX_SK_SUPBAS) info->nsb++, info->nsbbas += out == LRX_SK_BAS;
    if (key == LRX_SK_LOW || key == LRX_SK_UPR) info->nbnd++, info->nbndbas += out == LRX_SK_BAS;
  };
  if (oskc && iskc)
    for (int32_t i = 0; i < m; i++) count(iskc[i], oskc[i]);
  for (int32_t j = 0; j < n; j++) count(iskx[j], oskx[j]);
  if (cbfn) info->stop = cbfn(cbhandle, 8, info);
  // The LU keeps a pointer to this local object, so the callback must be taken off again before
  // returning.
  purif_lucallback lucb{info, cbhandle, cbfn};
  ludat_setcallback(lu, &lucb, purif_luprogress);
  auto cont = [&]() { return info->stop == 0; };
  if (cont()) {
    ludat_settol(lu, 2, par->tollurpiv, nullptr);
    if (copy) {
      if (oskc && iskc) std::copy(iskc, iskc + m, oskc);
      std::copy(iskx, iskx + n, oskx);
    }
    // Initial primal values from the interior keys.
    auto clamp = [](int32_t bk, double v, double l, double u) {
      // Lower bound first, then upper: a value of -0.2 with bounds 0 and 1 becomes 0, and the
      // upper bound wins should the two cross.
      if (haslower(bk)) v = std::max(v, l);
      if (hasupper(bk)) v = std::min(v, u);
      return v;
    };
    if (oskc && iskc && xc)
      for (int32_t i = 0; i < m; i++) {
        const double l = blc ? blc[i] : 0.0, u = buc ? buc[i] : 0.0;
        const int32_t bk = bkc ? bkc[i] : LRX_BK_FX;
        // Only these keys set a row value; any other leaves xc[i] as it was, whereas an unknown
        // variable key below is a fatal error.
        if (iskc[i] == LRX_SK_SUPBAS) xc[i] = clamp(bk, ixc[i], l, u);
        if (iskc[i] == LRX_SK_LOW || iskc[i] == LRX_SK_FIX) xc[i] = l;
        if (iskc[i] == LRX_SK_UPR) xc[i] = u;
      }
    for (int32_t j = 0; j < n; j++) {
      const double l = blx ? blx[j] : 0.0, u = bux ? bux[j] : DBL_MAX;
      switch (iskx[j]) {
        // Without bound keys only the lower bound is enforced.
        case LRX_SK_SUPBAS: xx[j] = bkx ? clamp(bkx[j], ixx[j], l, u) : std::max(ixx[j], l); break;
        case LRX_SK_LOW:
        case LRX_SK_FIX: xx[j] = l; break;
        case LRX_SK_UPR: xx[j] = u; break;
        default: sysenv_fatalerror(sys, __FILE__, __LINE__, "Unknown iskx[%d]: %d", j, iskx[j]);
      }
    }
  }
  if (cont()) {
    // The crash from an all-artificial head.
    const int64_t need = std::max<int64_t>(11 * (int64_t)m + 2, (int64_t)n + 4 * (int64_t)m + 2) + n + 2 * (int64_t)m;
    int32_t fi, fd;
    lufac_worksizes32(m, m, &fi, &fd);
    stepwork w{sys};
    if (!w.get(need, fd, isize, iwork, rsize, rwork)) {
      info->stop = 1;
    } else {
      if (oskc && iskc) std::copy(iskc, iskc + m, oskc);
      std::copy(iskx, iskx + n, oskx);
      for (int32_t i = 0; i < m; i++) head[i] = {PURIF_ART, i};
      std::fill(xb, xb + m, 0.0);
      int32_t *place = w.iw, *inv = place + m, *sb = inv + m;
      // The rows start in natural order, so the permutation and its inverse are both the identity.
      for (int32_t i = 0; i < m; i++) place[i] = inv[i] = i;
      int32_t nsb = 0;
      for (int32_t j = 0; j < n; j++)
        if (oskx[j] == LRX_SK_SUPBAS) sb[nsb++] = j;
      // Cleared first, so a field not assigned below is zero or null.
      purif_crashwork cw{};
      cw.place = place, cw.inv = inv, cw.nsb = nsb, cw.sblist = sb, cw.arow = arow, cw.acol = acol;
      cw.bkc = bkc, cw.blc = blc, cw.buc = buc, cw.bkx = bkx, cw.blx = blx, cw.bux = bux;
      cw.head = head, cw.oskc = oskc, cw.oskx = oskx, cw.xc = xc, cw.xx = xx, cw.lu = lu, cw.info = info;
      // The first 2m + n ints hold place, inv and the superbasic list, so the crash gets the rest.
      // With m = 2 and n = 3 need is 24 + 7 = 31, which leaves it 24.
      cw.isize = w.isize - n - 2 * (int64_t)m, cw.iwork = sb + n, cw.dsize = w.dsize, cw.dwork = w.dw;
      purif_crashbasis(sys, par, 1, m, m, n, &cw);
    }
  }
  if (cont() && (par->mode == 0 || par->mode == 1)) {
    int64_t pi, pd;
    purif_priworksizes(m, n, &pi, &pd);
    // Limited to this block, so memory allocated for one phase is released before the next asks
    // for its own.
    stepwork w{sys};
    if (!w.get(pi, pd, isize, iwork, rsize, rwork))
      info->stop = 1;
    else
      purifpri_primal(sys, par, 0, m, n, c, cfix, arow, acol, bkc, blc, buc, bkx, blx, bux, iskc, iskx, ixc, ixx, head,
                      oskc, oskx, xc, xx, xb, lu, info, cbhandle, cbfn, w.isize, w.iw, w.dsize, w.dw);
  }
  // In mode 0 this continues from the basis, factor and primal values the primal phase left.
  if (cont() && (par->mode == 0 || par->mode == 2)) {
    int64_t di, dd;
    purif_dualworksizes(m, n, &di, &dd);
    stepwork w{sys};
    if (!w.get(di, dd, isize, iwork, rsize, rwork))
      info->stop = 1;
    else
      purifdua_dualphase(sys, par, 0, m, n, c, cfix, arow, acol, bkc, blc, buc, bkx, blx, bux, iskc, iskx, iy, slc,
                         suc, slx, sux, head, oskc, oskx, xc, xx, xb, y, lu, info, cbhandle, cbfn, w.isize, w.iw,
                         w.dsize, w.dw);
  }
  // Refinement, check and at most one polish; the clean-up when the basis
  // is not accepted. A certificate is the result as it stands.
  if (cont() && info->solsta != 5 && info->solsta != 6) {
    int64_t pi, pd;
    purif_priworksizes(m, n, &pi, &pd);
    stepwork w{sys};
    if (!w.get(pi, std::max<int64_t>(pd, 2 * (int64_t)m + n), isize, iwork, rsize, rwork)) {
      info->stop = 1;
    } else {
      // Both refinements solve with the current factor, so lu must still belong to head here.
      pivlpext_refineprimal(sys, m, n, acol, arow, bkc, blc, buc, head, xc, xx, xb, lu, w.dsize, w.dw);
      pivlpext_refinedual(par->tols, sys, m, n, acol, nullptr, c, head, y, lu, w.dsize, w.dw);
      bool accepted = false;
      // At most two passes: the second, with k = 1, always ends at the break below, so the polish
      // runs once at most.
      for (int32_t k = 0;; k = 1) {
        int32_t sbs = 0, unknowns = 0, arts = 0;
        if (oskc)
          for (int32_t i = 0; i < m; i++) sbs += oskc[i] == LRX_SK_SUPBAS && (!bkc || bkc[i] != LRX_BK_FR);
        for (int32_t j = 0; j < n; j++) {
          // A free variable has no bound to rest on, so it does not count as superbasic here.
          sbs += oskx[j] == LRX_SK_SUPBAS && bkx[j] != LRX_BK_FR;
          unknowns += oskx[j] == LRX_SK_UNK;
        }
        for (int32_t p = 0; p < m; p++) {
          if (head[p].kind != PURIF_ART) continue;
          arts++;
          // A basic artificial needs a zero dual. One with |y| above tols is an unfinished
          // position and counts like a superbasic.
          sbs += std::fabs(y[head[p].index]) > par->tols;
        }
        if (par->loglevel != 0) {
          sysenv_printf(sys, "Check iteration: %d\n", k);
          sysenv_printf(sys, "  # superbasics: %d\n", sbs);
          sysenv_printf(sys, "  # unknowns   : %d\n", unknowns);
          sysenv_printf(sys, "  # artificials: %d\n", arts);
        }
        // This check and the dual one after it fill the violations and scales in info that the
        // acceptance test reads, so they must come first in each pass.
        purifpri_checkprimal(sys, par, m, n, c, cfix, arow, acol, bkc, blc, buc, bkx, blx, bux, iskc, iskx, ixc, ixx,
                             head, oskc, oskx, xc, xx, xb, info, w.dsize, w.dw);
        prf_duainflp(sys, par, m, n, c, arow, cfix, acol, bkc, blc, buc, bkx, blx, bux, head, oskc, oskx, y, info,
                     w.dsize, w.dw);
        // The limit is the larger of the absolute tolerance and the relative one times a scale of
        // at least 1: tolx 1e-6, relx 1e-8 and pscale 1000 allow 1e-5. Leftover superbasics are
        // tolerated in modes 1 and 2, where only one of the phases has run.
        accepted = info->pmaxbi <= std::max(par->tolx, par->relx * std::max(1.0, info->pscale)) &&
                   info->dmaxbi <= std::max(par->tols, par->rels * std::max(1.0, info->dscale)) &&
                   (sbs == 0 || par->mode == 1 || par->mode == 2) && unknowns == 0;
        purif_printsummary(sys, par, info, lu);
        // Polishing is tried only when superbasics remain; a basis refused for its violations
        // alone goes straight to the clean-up.
        if (k != 0 || accepted || sbs < 1 || !cont()) break;
        purifpri_polish(sys, par, m, n, c, cfix, arow, acol, bkc, blc, buc, bkx, blx, bux, iskc, iskx, ixc, ixx, head,
                        oskc, oskx, xc, xx, xb, lu, info, cbhandle, cbfn, w.isize, w.iw, w.dsize, w.dw);
        if (!cont()) break;
      }
      if (cont() && accepted) {
        info->prosta = 1;
        info->solsta = 1;
      } else if (cont()) {
        ludat_setpivotrule(lu, rule);
        int64_t ci, cd;
        purif_cleanworksizes(m, n, &ci, &cd);
        // May lie on the same caller's work as w, whose contents are no longer needed at this
        // point.
        stepwork wc{sys};
        if (par->loglevel > 2) purif_printsummary(sys, par, info, lu);
        // Work the clean-up cannot get is a failure, not a skipped step.
        if (!wc.get(ci, cd, isize, iwork, rsize, rwork))
          info->stop = 1;
        else
          purifcle_clean(cfix, sys, optctx, math, par, m, n, c, arow, acol, bkc, blc, buc, bkx, blx, bux, iskc, iskx,
                         ixc, ixx, iy, slc, suc, slx, sux, head, oskc, oskx, xc, xx, xb, y, plu, info, cbhandle, cbfn,
                         wc.isize, wc.iw, wc.dsize, wc.dw);
        // The clean-up may have destroyed the factor lu pointed to; the calls below need the
        // current one.
        lu = *plu;
      }
    }
  }
  // End, also after a stop.
  if (par->mode == 1 || par->mode == 2) {
    stepwork w{sys};
    const int64_t need = std::max<int64_t>(2 * (int64_t)m, n) + m + n;
    // No int work is offered or needed. The doubles come to 9 for m = 2 and n = 3, that is max(4,
    // 3) + 5.
    if (w.get(0, need, 0, nullptr, rsize, rwork)) {
      if (par->mode == 1)
        purifpri_checkprimal(sys, par, m, n, c, cfix, arow, acol, bkc, blc, buc, bkx, blx, bux, iskc, iskx, ixc, ixx,
                             head, oskc, oskx, xc, xx, xb, info, w.dsize, w.dw);
      else
        prf_duainflp(sys, par, m, n, c, arow, cfix, acol, bkc, blc, buc, bkx, blx, bux, head, oskc, oskx, y, info,
                     w.dsize, w.dw);
    } else if (info->stop == 0) {
      info->stop = 1;
    }
  }
  // Counted from the final head, which the phases and the clean-up may have changed.
  info->nart = 0;
  for (int32_t p = 0; p < m; p++) info->nart += head[p].kind == PURIF_ART;
  info->tottime[1] = sysenv_walltime(sys, nullptr);
  purif_printsummary(sys, par, info, lu);
  const int32_t *ls = ludat_getsizestat(lu);
  for (int32_t t = 0; t < 3; t++) info->lustat[t] = ls ? ls[t] : 0;
  // Takes away the pointer to the local lucb before it goes out of scope.
  ludat_setcallback(lu, nullptr, nullptr);
  if (par->loglevel != 0) sysenv_debugend(sys, "Basis identification", 1, par->loglevel, nullptr);
  if (cbfn) {
    const int32_t r = cbfn(cbhandle, 30, info);
    if (info->stop == 0) info->stop = r;
  }
  // Taken again so that the total includes the closing callback.
  info->tottime[1] = sysenv_walltime(sys, nullptr);
}
