// The simplex driver: one solve from the problem as given to a basic
// solution of that same problem. It checks a hot start, may reformulate,
// compresses, may dualize and scale, runs the optimizers, and walks every
// transformation back in reverse order on every path.
//
// The caller's cost, bound and matrix arrays are the driver's working
// arrays; every transformation that changes them in place keeps what it
// needs to put the given values back bit for bit.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "dualize/dualize.h"
#include "lu/ludat.h"
#include "lu/lufac.h"
#include "lyrax.h"
#include "prslv/postsolv.h"
#include "prslv/prslv.h"
#include "prslv/reduce.h"
#include "simplex/bsimplex.h"
#include "simplex/dsimplex.h"
#include "simplex/psimplex.h"
#include "simplex/simplex.h"
#include "simplex/usimplex.h"

namespace {

bool final(int32_t solsta) { return solsta == 1 || solsta == 5 || solsta == 6; }
bool cleanupmode(int32_t h) { return h == 7 || h == 8 || h == 9; }

// A work array of at least need items. Its users write what they read (a
// lent array comes with any content, and one kept from an earlier phase
// holds what that phase left), so a new one is not zero-filled.
template <typename T>
bool grow(sysenv *sys, T **p, int64_t *have, int64_t need, bool *own) {
  if (*p && *have >= need) return true;
  T *q = SYSENV_ALLOC(sys, T, need > 0 ? need : 1);
  if (!q) return false;
  if (*own && *p) SYSENV_FREE(sys, *p);
  *p = q;
  *have = need > 0 ? need : 1;
  *own = true;
  return true;
}

// A copy of a double array, put back bit for bit.
struct Saved {
  double *v = nullptr;
  int64_t n = 0;
  bool take(sysenv *sys, const double *src, int64_t count) {
    n = count;
    v = SYSENV_ALLOC(sys, double, count > 0 ? count : 1);
    if (!v) return false;
    if (count > 0) memcpy(v, src, sizeof(double) * (size_t)count);
    return true;
  }
  void put(double *dst) const {
    if (v && n > 0) memcpy(dst, v, sizeof(double) * (size_t)n);
  }
  // The values the vectors of s hold: the run from the first to the last
  // of them as one block when it is dense, else gathered in vector order (a
  // compression that kept the storage leaves the kept columns spread over
  // the whole storage of the matrix).
  int64_t from = -1;
  bool takevecs(sysenv *sys, const spmat *s) {
    int64_t count = 0, lo = INT64_MAX, hi = 0;
    for (int32_t k = 0; k < s->nvec; k++) {
      if (s->end[k] == s->beg[k]) continue;
      count += s->end[k] - s->beg[k];
      lo = std::min(lo, s->beg[k]);
      hi = std::max(hi, s->end[k]);
    }
    if (count == 0) lo = hi = 0;
    if (hi - lo <= 2 * count) {
      from = lo;
      return take(sys, s->val + lo, hi - lo);
    }
    from = -1;
    n = count;
    v = SYSENV_ALLOC(sys, double, count);
    if (!v) return false;
    int64_t q = 0;
    for (int32_t k = 0; k < s->nvec; k++)
      for (int64_t p = s->beg[k]; p < s->end[k]; p++) v[q++] = s->val[p];
    return true;
  }
  void putvecs(spmat *s) const {
    if (!v) return;
    if (from >= 0) return put(s->val + from);
    int64_t q = 0;
    for (int32_t k = 0; k < s->nvec; k++)
      for (int64_t p = s->beg[k]; p < s->end[k]; p++) s->val[p] = v[q++];
  }
  void release(sysenv *sys) {
    if (v) SYSENV_FREE(sys, v);
    v = nullptr;
  }
};

struct Driver {
  sysenv *sys;
  mathenv *math;
  simparam *par;
  simstat *stat;
  int32_t *prosta, *solsta;
  simplex_problem *prob;
  simplex_solution *sol;
  const simplex_progressrecord *prog;
  simlp lp{};
  int32_t hot0 = 0;
  double tolx0 = 0.0, tols0 = 0.0;
  // Work arrays: the caller's where long enough, else the driver's own.
  int32_t *iw1 = nullptr, *iw2 = nullptr;
  double *dw1 = nullptr, *dw2 = nullptr;
  int64_t s1 = 0, s2 = 0, s3 = 0, s4 = 0;
  bool own1 = false, own2 = false, own3 = false, own4 = false;
  double *mwork = nullptr, *xb = nullptr, *rowweight = nullptr, *colweight = nullptr;
  int32_t *ranged = nullptr, nranged = 0;
  spmat *atown = nullptr;
  simplex_l1map l1{};
  bool l1done = false;
  bool freshlu = false;
  // A clean-up start's caller (basis identification) takes the factor of
  // the final basis from the basis manager.
  bool takesfactor = false;
  simplex_compressmap *cmap = nullptr;
  // The caller's pair as lent, whether the caller vouched for it as a fresh
  // copy and its transpose, and whether anything in the run may have moved
  // a's vectors or entries (the reformulations, presolve, a compression that
  // moves entries, the dual, the clean-up).
  spmat *alent = nullptr, *atlent = nullptr;
  int32_t freshpair = 0;
  bool amoved = false, compressedfresh = false;
  dualprob *dp = nullptr;
  bool dualized = false;
  int32_t scaled = 0;
  double sigma = 1.0, *R = nullptr, *C = nullptr;
  Saved keep[8];  // cr, c, blc, buc, blx, bux, A values, row-copy values
  double keepcfix = 0.0;
  bool kept = false, atrefills = false;
  int32_t weightkind = 2;
  int32_t hotbeforedual = 0;
  // The given costs, bounds and constant, put back at the end.
  Saved given[6];
  double givencfix = 0.0;
  // Presolve: the object over the reduced clone of A, the caller's A and
  // row-wise copy, the bounds presolve reads as infinite stand-ins, the
  // costs before the row costs were folded into the columns, and the
  // status of the way back through postsolve.
  bufenv *buf = nullptr;
  prslv *pobj = nullptr;
  prslvpar ppar{};
  spmat *acaller = nullptr, *atcaller = nullptr, *aclone = nullptr;
  double *sides = nullptr;
  Saved foldcr, foldc;
  bool folded = false;
  int32_t postsolvestatus = 0;

  int32_t progress(int32_t code) {
    return prog && prog->func ? prog->func(sys, prog->data, code, stat) : 0;
  }
  void fail(int32_t code) {
    if (stat->status == 0) stat->status = code;
  }

  // The work sizes for (m, n), the caller's arrays where long enough, and
  // room for the reformulation's detection.
  bool worksizes(int32_t m, int32_t n) {
    int64_t a1, a2, a3, a4;
    simplex_worksizes(m, n, &a1, &a2, &a3, &a4);
    const int64_t big = m > n ? m : n;
    a1 = std::max<int64_t>(a1, 2 * big + n + 3 * (int64_t)m + 1);
    a2 = std::max<int64_t>(a2, 2 * (int64_t)m + n + 1);
    a3 = std::max<int64_t>(a3, 3 * (int64_t)m + 2 * (int64_t)n + 1);
    return grow(sys, &iw1, &s1, a1, &own1) && grow(sys, &iw2, &s2, a2, &own2) && grow(sys, &dw1, &s3, a3, &own3) &&
           grow(sys, &dw2, &s4, a4, &own4);
  }
  // The arrays of (m, n) items, zero but for unit weights; arrays long
  // enough from an earlier call are kept and set the same way.
  int64_t mlocal = 0, nlocal = 0;
  bool localarrays(int32_t m, int32_t n) {
    const int64_t mm = m > 0 ? m : 1, nn = n > 0 ? n : 1;
    if (mwork && xb && rowweight && colweight && mm <= mlocal && nn <= nlocal) {
      std::fill(mwork, mwork + mm, 0.0), std::fill(xb, xb + mm, 0.0);
      std::fill(rowweight, rowweight + mm, 0.0), std::fill(colweight, colweight + nn, 0.0);
    } else {
      if (mwork) SYSENV_FREE(sys, mwork);
      if (xb) SYSENV_FREE(sys, xb);
      if (rowweight) SYSENV_FREE(sys, rowweight);
      if (colweight) SYSENV_FREE(sys, colweight);
      mwork = SYSENV_CALLOC(sys, double, mm);
      xb = SYSENV_CALLOC(sys, double, mm);
      rowweight = SYSENV_CALLOC(sys, double, mm);
      colweight = SYSENV_CALLOC(sys, double, nn);
      mlocal = mm, nlocal = nn;
      if (!mwork || !xb || !rowweight || !colweight) return false;
    }
    for (int32_t i = 0; i < m; i++) rowweight[i] = 1.0;
    for (int32_t j = 0; j < n; j++) colweight[j] = 1.0;
    return true;
  }

  // No rows: every column by the sign of its cost; an unbounded one is a
  // certificate of dual infeasibility.
  void norows() {
    *solsta = *prosta = 1;
    int32_t unbounded = -1;
    for (int32_t j = 0; j < lp.n; j++) {
      lp.xx[j] = lp.slx[j] = lp.sux[j] = 0.0;
      lp.skx[j] = LRX_SK_SUPBAS;
      const double cj = lp.c[j];
      const int32_t bk = lp.bkx[j];
      if (cj > 0.0) {
        if (usimplex_haslower(bk)) lp.xx[j] = lp.blx[j], lp.slx[j] = cj, lp.skx[j] = LRX_SK_LOW;
        else unbounded = j;
      } else if (cj < 0.0) {
        if (usimplex_hasupper(bk)) lp.xx[j] = lp.bux[j], lp.sux[j] = -cj, lp.skx[j] = LRX_SK_UPR;
        else unbounded = j;
      } else {
        lp.xx[j] = bk == LRX_BK_LO ? lp.blx[j] : bk == LRX_BK_FR ? 0.0 : lp.bux[j];
      }
    }
    if (unbounded >= 0) {
      *solsta = LRX_SOL_STA_DUAL_INFEAS_CER, *prosta = LRX_PRO_STA_DUAL_INFEAS;
      for (int32_t j = 0; j < lp.n; j++) lp.xx[j] = 0.0;
      lp.xx[unbounded] = lp.c[unbounded] >= 0.0 ? -1.0 : 1.0;
      lp.skx[unbounded] = LRX_SK_SUPBAS;
    }
  }

  void runprimal(bool scaledrun = true) {
    const double *rs = scaledrun ? R : nullptr, *cs = scaledrun ? C : nullptr;
    psimplex_optimize(sys, nullptr, par, stat, 0, 1, scaledrun ? sigma : 1.0, lp.cfix, 1, lp.m, lp.n, rs, cs, lp.cr, lp.c, lp.a, &lp.at,
                      lp.bkc, lp.blc, lp.buc, lp.bkx, lp.blx, lp.bux, prosta, solsta, lp.skc, lp.skx, lp.xc, lp.xx,
                      lp.y, lp.slc, lp.suc, lp.slx, lp.sux, lp.bas->basis, xb, rowweight, colweight, lp.bas->lu,
                      prog ? prog->data : nullptr, prog ? prog->func : nullptr, s1, iw1, s2, iw2, s3, dw1, s4, dw2);
    stat->primaldone = 2;
  }
  void rundual(int32_t first, bool scaledrun = true) {
    const double *rs = scaledrun ? R : nullptr, *cs = scaledrun ? C : nullptr;
    dsimplex_optimize(sys, nullptr, par, stat, 0, first, scaledrun ? sigma : 1.0, lp.cfix, 1, lp.m, lp.n, rs, cs, lp.cr, lp.c, lp.a,
                      &lp.at, lp.bkc, lp.blc, lp.buc, lp.bkx, lp.blx, lp.bux, prosta, solsta, lp.skc, lp.skx, lp.xc,
                      lp.xx, lp.y, lp.slc, lp.suc, lp.slx, lp.sux, lp.bas->basis, xb, &weightkind, rowweight,
                      colweight, lp.bas->lu, prog ? prog->data : nullptr, prog ? prog->func : nullptr, s1, iw1, s2,
                      iw2, s3, dw1, s4, dw2);
  }
  // A superbasic item that is not a free one at zero.
  bool superbasics() const {
    const double t = par->tolx[0];
    for (int32_t i = 0; i < lp.m; i++)
      if (lp.skc[i] == LRX_SK_SUPBAS && !(lp.bkc[i] == LRX_BK_FR && std::fabs(lp.xc[i]) < t)) return true;
    for (int32_t j = 0; j < lp.n; j++)
      if (lp.skx[j] == LRX_SK_SUPBAS && !(lp.bkx[j] == LRX_BK_FR && std::fabs(lp.xx[j]) < t)) return true;
    return false;
  }
  // The basis manager over the status keys: the cold start's slack basis,
  // or the keys of a hot start. 26 (singular) counts as success.
  // freshlu tells whether the factor now held was made by this call on
  // the head of the keys, untouched by updates since.
  void factorkeys(int32_t verify) {
    int32_t bnumcon = 0, *basis = nullptr;
    ludat *lu = nullptr;
    const bool before = lp.bas && ludat_isfactored(lp.bas->lu);
    for (int64_t k = 0; k < lp.m + (int64_t)lp.n && k < s1; k++) iw1[k] = 0;
    const int32_t r = bsimplex_factor(par->debuglevel, par->timing, lp.bas, verify, 1, lp.m, lp.m, lp.n, lp.a,
                                      lp.skc, lp.skx, &bnumcon, &basis, &lu, s1, iw1, s3, dw1);
    freshlu = !before && r == 0 && ludat_isfactored(lp.bas->lu) && ludat_getnumupdates(lp.bas->lu) == 0;
    if (r != 26) fail(r);
  }
  void slackkeys() {
    for (int32_t i = 0; i < lp.m; i++) lp.skc[i] = LRX_SK_BAS;
    for (int32_t j = 0; j < lp.n; j++) {
      const int32_t k = lp.bkx[j];
      lp.skx[j] = k == LRX_BK_FX ? LRX_SK_FIX : k == LRX_BK_UP ? LRX_SK_UPR : k == LRX_BK_FR ? LRX_SK_SUPBAS
                                                                                           : LRX_SK_LOW;
    }
  }
  // The optimizer kind for a free choice.
  int32_t choose(const simplex_hotstats &hs) const {
    const int32_t m = lp.m, n = lp.n, h = par->hotstart;
    if (h == 0) {
      if ((n + 1.0) / (m + 1.0) > 100.0) return 1;
      return 2;
    }
    if (h == 4) return 1;
    if (h == 5) return 2;
    const double p = hs.primalinfcount, d = hs.dualinfcount, sp = hs.primalinfsum, sd = hs.dualinfsum;
    const int32_t k = hs.basicdualviolations, s = hs.superbasics;
    if (p == 0 || d == 0) return p <= d ? 1 : 2;
    if ((s == 0 && k != 0) || sd * d * (k + 1) > sp * p) return 1;
    return 2;
  }

  void run() {
    const int32_t m0 = lp.m, n0 = lp.n;
    if (par->debuglevel < 0) par->debuglevel = 0;
    stat->hotrank[0] = stat->hotbasics[0] = stat->hotlu[0] = 0;
    stat->numcon0 = stat->numcon = m0;
    stat->numvar0 = stat->numvar = n0;
    *prosta = *solsta = 0;
    stat->status = 0;
    // A cold dual run starts on perturbed costs unless the degeneracy
    // setting says none: dual degenerate LPs otherwise take several times
    // the iterations in degenerate steps.
    stat->dualperturbok = par->degen != LRX_SIM_DEGEN_NONE;
    // Keys the caller stored outside the status range carry no information.
    for (int32_t i = 0; i < m0; i++)
      if (lp.skc[i] < LRX_SK_BAS || lp.skc[i] > LRX_SK_FIX) lp.skc[i] = LRX_SK_UNK;
    for (int32_t j = 0; j < n0; j++)
      if (lp.skx[j] < LRX_SK_BAS || lp.skx[j] > LRX_SK_FIX) lp.skx[j] = LRX_SK_UNK;
    const int32_t h0 = par->hotstart;
    const bool hot = h0 != 0 && !cleanupmode(h0);
    takesfactor = cleanupmode(h0);
    if (hot && m0 > 0)
      for (int32_t i = 0; i < m0; i++) lp.y[i] = lp.slc[i] - lp.suc[i] - lp.cr[i];
    if (m0 <= 0) {
      norows();
      return;
    }
    fail(progress(40));
    if (!localarrays(m0, n0)) fail(1);
    if (stat->status) return;
    SYSENV_ASSERT(sys, par->reserved1 == 0);
    if (cleanupmode(h0)) par->hotstartkeys = 0;
    simplex_hotstats hs{};
    if (hot) {
      const int32_t repair = !(par->optimizer == 3 || (h0 == 5 && par->hotstartkeys == 0));
      simplex_hotstartcheck(par, m0, n0, lp.cr, lp.c, lp.a, lp.cfix, lp.bkc, lp.blc, lp.buc, lp.bkx, lp.blx, lp.bux,
                            lp.skc, lp.skx, lp.xc, lp.xx, lp.y, lp.slc, lp.suc, lp.slx, lp.sux, mwork, repair, &hs);
      par->nonsingular = 1;
    }
    if (h0 != 0) par->reformulation = 2;
    if (!worksizes(m0, n0)) return fail(1);
    // A start that already is an optimal basic solution of the problem as
    // given, within the tolerances, and whose basis factors, is the result:
    // the optimizers would only chase what their scaled tolerances see.
    if (hot && hs.basics == m0 && hs.primalinfcount == 0 && hs.dualinfcount == 0 && hs.basicdualviolations == 0 &&
        hs.keyeddualinf == 0.0 && hs.superbasics == 0 && hs.repaired == 0 && hs.residmax <= par->tolx[0]) {
      factorkeys(1);
      if (stat->status) return;
      if (ludat_isfactored(lp.bas->lu) && lp.bas->nbasis == m0) *prosta = *solsta = 1;
    }
    if (simplex_converttoL1(sys, math, stat, par, &l1, &lp, s1, iw1, s2, iw2, s3, dw1)) {
      l1done = true;
      amoved = true;
      if (!worksizes(lp.m, lp.n) || !localarrays(lp.m, lp.n)) return fail(1);
    }
    if (stat->status) return;
    // Presolve: never for a clean-up start, nor for a start that already
    // is the result.
    const bool dopresolve = presolvewish() && !cleanupmode(h0) && !final(*solsta);
    if (!dopresolve) {
      // Ranged items with equal bounds are fixed for the solve.
      ranged = SYSENV_ALLOC(sys, int32_t, (int64_t)lp.m + lp.n + 1);
      if (!ranged) return fail(1);
      for (int32_t i = 0; i < lp.m; i++)
        if (lp.bkc[i] == LRX_BK_RA && lp.blc[i] == lp.buc[i]) lp.bkc[i] = LRX_BK_FX, ranged[nranged++] = i;
      for (int32_t j = 0; j < lp.n; j++)
        if (lp.bkx[j] == LRX_BK_RA && lp.blx[j] == lp.bux[j]) lp.bkx[j] = LRX_BK_FX, ranged[nranged++] = lp.m + j;
    }
    stat->owncopy = lp.at == nullptr;
    if (dopresolve) {
      presolve(hs, h0);
      if (stat->status) return;
    }
    if (!lp.at) {
      if (!spmat_transpose(lp.a, nullptr, 0, 0, &atown)) return fail(1);
      lp.at = atown;
    }
    if (!final(*solsta) && par->compress) {
      int32_t F = 1, Rr = 1;
      bool doit = true;
      if (hot && !pobj) {
        par->compress = 0;
        int32_t fixed = 0;
        int64_t basicnz = 0;
        for (int32_t j = 0; j < lp.n; j++)
          if (lp.bkx[j] == LRX_BK_FX) {
            fixed++;
            if (lp.skx[j] == LRX_SK_BAS) basicnz += lp.a->end[j] - lp.a->beg[j];
          }
        doit = par->maxiter[0] > 100 && (fixed > 0.05 * lp.n || basicnz > 0);
        if (doit) {
          par->compress = 1;
          bool freenonbasic = false;
          for (int32_t i = 0; i < lp.m; i++) freenonbasic |= lp.bkc[i] == LRX_BK_FR && lp.skc[i] != LRX_SK_BAS;
          if (par->hotstartkeys == 0 && basicnz > 0) F = 1, Rr = !freenonbasic;
          else F = 0, Rr = 0;
        }
      }
      if (doit) {
        par->freshpair = freshpair && lp.a == alent && lp.at == atlent && !l1done && !pobj;
        compressedfresh = par->freshpair != 0;
        fail(simplex_compress(sys, par, &lp.m, &lp.n, lp.bas, F, Rr, lp.cr, lp.c, &lp.cfix, lp.a, lp.at, nullptr,
                              nullptr, lp.bkc, lp.blc, lp.buc, lp.bkx, lp.blx, lp.bux, lp.skc, lp.skx, lp.xc, lp.xx,
                              lp.y, lp.slc, lp.suc, lp.slx, lp.sux, &cmap));
        par->freshpair = 0;
        if (cmap && cmap->method != 1) amoved = true;
      }
    }
    if (stat->status) return;
    if (!final(*solsta) && lp.m == 0) return norows();
    stat->numcon = lp.m, stat->numvar = lp.n;
    if (hot)
      for (int32_t i = 0; i < lp.m; i++) lp.y[i] = lp.slc[i] - lp.suc[i] - lp.cr[i];
    dualize_decision(hs);
    if (stat->status) return;
    if (dualized && !final(*solsta) && lp.m == 0) return norows();
    if (!worksizes(lp.m, lp.n) || !localarrays(lp.m, lp.n)) return fail(1);
    optimize(hs);
  }

  // Presolve runs for mode 1, and for mode 2 (free) once the solve may
  // take more than a few iterations.
  bool presolvewish() const { return simplex_presolvewanted(par) != 0; }

  // The parts of a hot start presolve may keep, from the figures of the
  // hot-start check.
  void usableparts(const simplex_hotstats &hs, int32_t h, bool *primal, bool *dual) const {
    *primal = *dual = false;
    if (h == 0 || cleanupmode(h)) return;
    const int32_t opt = par->optimizer;
    if (opt == 1) {
      *primal = true;
    } else if (opt == 2) {
      *dual = true;
    } else if (opt == 0 && h == 6) {
      const double p = hs.primalinfcount, d = hs.dualinfcount, sp = hs.primalinfsum, sd = hs.dualinfsum;
      const double nsb = hs.superbasics, nbv = hs.basicdualviolations;
      if (hs.residsum != 0.0) *dual = true;
      else if (d == 0) *primal = *dual = true;
      else if (p < d && sd > sp) *primal = true;
      else if (p > d && sp > sd) *dual = true;
      else if (sd * d > sp * p) {
        if (10.0 * sp * p <= sd * d) *primal = true;
        else if (10.0 * nbv < nsb) *dual = true;
        else *primal = true;
      } else {
        if (10.0 * sd * d <= sp * p) *dual = true;
        else if (10.0 * nsb < nbv) *primal = true;
        else *dual = true;
      }
    } else {
      *primal = h == 1 || h == 4 || h == 6;
      *dual = h == 1 || h == 5 || h == 6;
    }
  }

  void presolvesettings(bool hotpart, bool hot) {
    prslv_setdefaults(&ppar);
    ppar.loglevel = par->presolvelog > 0 ? par->presolvelog : 0;
    ppar.timing = par->timing;
    ppar.presolveuse = par->presolveuse;
    // Relaxing bounds makes free columns the dual simplex has to price in.
    if (par->optimizer == 0 || par->optimizer == 2) ppar.relax = 0;
    ppar.lindepuse = par->lindepuse;
    ppar.lindepabswork = par->lindepabstrh;
    ppar.lindeprelwork = par->lindepreltrh;
    ppar.maxnumred = par->maxreductions;
    ppar.elimmaxfill = par->elimmaxfill;
    ppar.elimmaxtries = par->elimmaxtries < 0 && (hotpart || !hot) ? 1 : par->elimmaxtries;
    ppar.tolx = par->presolvetolx;
    ppar.tols = par->presolvetols;
    ppar.tolaij = par->presolvetolaij;
    ppar.tolabslindep = par->presolvetolabslindep;
    ppar.tolrellindep = par->presolvetolrellindep;
    ppar.remkeybasic = 1;
  }

  static int32_t presolveprogress(void *record, int32_t code, prslvstat *) {
    return simplex_presolveprogress(record, code);
  }

  // Presolve on a clone of A, the driver's problem arrays reduced in place.
  // Presolve writes a solution it finds itself, or a certificate, into the
  // basic block (the driver's solution arrays); a usable part of a hot
  // start travels as the kept solution in a copy and comes back updated
  // for the reduced problem.
  void presolve(const simplex_hotstats &hs, int32_t h0) {
    const int32_t m = lp.m, n = lp.n;
    const bool hot = h0 != 0 && !cleanupmode(h0);
    amoved = true;
    bool usep = false, used = false;
    usableparts(hs, h0, &usep, &used);
    stat->presolveused = 1;
    presolvesettings(usep || used, hot);
    ppar.updateprimal = usep;
    ppar.updatedual = used;
    ppar.keepprimal = usep && hs.primalinfmax < 100.0 * tolx0 && hs.residmax < 100.0 * tolx0;
    ppar.keepdual = used && hs.dualinfmax < 100.0 * tolx0;
    const int64_t nnz = spmat_getnumnz(lp.a);
    aclone = spmat_clone(lp.a, nnz + m + nnz / 3);
    pobj = prslv_create(sys, buf, math, m, n);
    sides = SYSENV_ALLOC(sys, double, 2 * (int64_t)m + 2 * (int64_t)n + 1);
    if (!aclone || !pobj || !sides || !spmat_setcapacity(aclone, spmat_getalloc(aclone) - m)) return fail(1);
    // From here on the driver works on the clone; the way back gives the
    // caller's A and row-wise copy back.
    acaller = lp.a, atcaller = lp.at;
    lp.a = aclone, lp.at = nullptr;
    // Presolve reads a missing bound side as an infinite stand-in.
    for (int32_t i = 0; i < m; i++) {
      sides[i] = lp.blc[i], sides[m + i] = lp.buc[i];
      if (!usimplex_haslower(lp.bkc[i])) lp.blc[i] = -PRSLV_INF;
      if (!usimplex_hasupper(lp.bkc[i])) lp.buc[i] = PRSLV_INF;
    }
    for (int32_t j = 0; j < n; j++) {
      sides[2 * m + j] = lp.blx[j], sides[2 * m + n + j] = lp.bux[j];
      if (!usimplex_haslower(lp.bkx[j])) lp.blx[j] = -PRSLV_INF;
      if (!usimplex_hasupper(lp.bkx[j])) lp.bux[j] = PRSLV_INF;
    }
    prslv *o = pobj;
    o->numcon = m, o->numvar = n;
    o->cc = lp.cr, o->cx = lp.c, o->cfix = lp.cfix, o->acol = aclone;
    o->bkc = lp.bkc, o->blc = lp.blc, o->buc = lp.buc;
    o->bkx = lp.bkx, o->blx = lp.blx, o->bux = lp.bux;
    prslvsol psol{};
    prslvsolblock &b = psol.bas;
    b.wanted = 1;
    b.skc = lp.skc, b.skx = lp.skx, b.xc = lp.xc, b.xx = lp.xx, b.y = lp.y;
    b.slc = lp.slc, b.suc = lp.suc, b.slx = lp.slx, b.sux = lp.sux;
    int32_t *keys = nullptr;
    double *vals = nullptr;
    if (usep || used) {
      prslvsolblock &k = psol.itr;
      if (!keptroom(k, keys, vals)) return fail(1);
      for (int32_t i = 0; i < m; i++) lp.y[i] = lp.slc[i] - lp.suc[i] - lp.cr[i];
      k.wanted = 1;
      copykept(k, true);
    }
    simplex_presolverecord rec{prog ? prog->data : nullptr, prog ? prog->func : nullptr, sys, stat};
    int32_t r = reduce_presolve(&ppar, o, &psol, &stat->presolvestat, &rec, presolveprogress, nullptr, nullptr);
    // A refused push (the reduction limit) leaves a consistent problem.
    if (r == 36) r = 0;
    spmat_setcapacity(aclone, spmat_getalloc(aclone));
    lp.cfix = o->cfix;
    if (r == 0 && stat->presolvestat.prosta != 0) {
      *prosta = b.prosta, *solsta = b.solsta;
    } else if (r == 0 && keys) {
      copykept(psol.itr, false);
    }
    if (keys) SYSENV_FREE(sys, keys);
    if (vals) SYSENV_FREE(sys, vals);
    if (r) return fail(r);
    if (stat->presolvestat.prosta != 0) return;
    // Row costs of the reduced problem go into the column costs for the
    // solve and come back on the way back.
    bool rowcosts = false;
    for (int32_t i = 0; i < m && !rowcosts; i++) rowcosts = lp.cr[i] != 0.0;
    if (!rowcosts || (par->optimizer != 1 && h0 == 0 && keeprowcosts())) return;
    if (!foldcr.take(sys, lp.cr, m) || !foldc.take(sys, lp.c, n)) return fail(1);
    folded = true;
    for (int32_t j = 0; j < n; j++)
      for (int64_t p = lp.a->beg[j]; p < lp.a->end[j]; p++) lp.c[j] += lp.a->val[p] * lp.cr[lp.a->sub[p]];
    for (int32_t i = 0; i < m; i++) lp.cr[i] = 0.0;
  }
  // Whether a cold dual start keeps the reduced problem's row costs rather
  // than folding them into the column costs: when y = 0 is dual feasible on
  // every row (each cost's sign fits its row's bounds) while the folded
  // costs leave more than a quarter of the unfixed columns dual infeasible
  // at y = 0. Presolve's singletons in equalities move costs onto rows; on
  // modszk1 the folded start had nearly half its columns infeasible and
  // took 1,040 iterations against 156 from y = 0 on the unfolded costs,
  // where LPs with few infeasible folded columns (grow7/15/22, fit2p) are
  // faster folded.
  bool keeprowcosts() const {
    const int32_t m = lp.m, n = lp.n;
    const double t = par->tols[0];
    for (int32_t i = 0; i < m; i++)
      if (!dsimplex_dualok(lp.bkc[i], lp.cr[i], t)) return false;
    int32_t unfixed = 0, bad = 0;
    for (int32_t j = 0; j < n; j++) {
      const int32_t k = lp.bkx[j];
      if (k == LRX_BK_FX) continue;
      unfixed++;
      double d = lp.c[j];
      for (int64_t p = lp.a->beg[j]; p < lp.a->end[j]; p++) d += lp.a->val[p] * lp.cr[lp.a->sub[p]];
      bad += !dsimplex_dualok(k, d, t);
    }
    return 4 * (int64_t)bad > unfixed;
  }
  // Room for a copy of the solution arrays in k: the keys and the values in
  // one allocation each, both null when either fails.
  bool keptroom(prslvsolblock &k, int32_t *&keys, double *&vals) {
    const int32_t m = lp.m, n = lp.n;
    keys = SYSENV_ALLOC(sys, int32_t, (int64_t)m + n + 1);
    vals = SYSENV_ALLOC(sys, double, 4 * (int64_t)m + 3 * (int64_t)n + 1);
    if (!keys || !vals) {
      if (keys) SYSENV_FREE(sys, keys);
      if (vals) SYSENV_FREE(sys, vals);
      keys = nullptr, vals = nullptr;
      return false;
    }
    k.skc = keys, k.skx = keys + m;
    k.xc = vals, k.y = vals + m, k.slc = vals + 2 * m, k.suc = vals + 3 * m;
    k.xx = vals + 4 * m, k.slx = k.xx + n, k.sux = k.xx + 2 * n;
    return true;
  }
  // The kept solution to (in) or from (!in) the driver's solution arrays.
  void copykept(const prslvsolblock &k, bool in) {
    const int32_t m = lp.m, n = lp.n;
    auto move = [in](auto *mine, auto *kept, int32_t count) {
      if (count > 0) {
        if (in) memcpy(kept, mine, sizeof(*mine) * (size_t)count);
        else memcpy(mine, kept, sizeof(*mine) * (size_t)count);
      }
    };
    move(lp.skc, k.skc, m), move(lp.xc, k.xc, m), move(lp.y, k.y, m), move(lp.slc, k.slc, m);
    move(lp.suc, k.suc, m), move(lp.skx, k.skx, n), move(lp.xx, k.xx, n), move(lp.slx, k.slx, n);
    move(lp.sux, k.sux, n);
  }

  // The way back through presolve: the row costs, postsolve of the basic
  // solution, the problem as it was handed to presolve, the caller's A.
  // A postsolved optimum is checked, and finished where it is not clean, by
  // the primal clean-up on the problem as given, to a tenth of the dual
  // tolerance: postsolve's substitutions carry the reduced problem's dual
  // slacks into items with wide bounds, where slacks just inside the
  // tolerance move the dual objective by 1e-8 relative (etamacro). The
  // check comes first, read only, so that a clean optimum costs one pass
  // over A and neither a factorization nor the clean-up's set-up.
  void unpresolve() {
    if (!pobj) return;
    if (folded) {
      foldcr.put(lp.cr), foldc.put(lp.c);
      folded = false;
      if (*solsta != 5 && *solsta != 6)
        for (int32_t i = 0; i < lp.m; i++) lp.y[i] -= lp.cr[i];
    }
    bool postsolved = false;
    if (pobj && postsolvestatus == 0 && stat->keepresult && sides && acaller &&
        simplex_stopped(stat->status)) {
      postsolvestatus = postsolv_postsolvebasis(&ppar, pobj, &stat->presolvestat, *prosta, *solsta, lp.skc, lp.skx,
                                                lp.xc, lp.xx, lp.y, lp.slc, lp.suc, lp.slx, lp.sux);
      postsolved = postsolvestatus == 0;
    }
    if (pobj->origreal) {
      unreduce_restore(&ppar, pobj);
      lp.cfix = pobj->cfix;
    }
    prslv_destroy(&pobj);
    if (acaller) {
      const int32_t m = lp.m, n = lp.n;
      for (int32_t i = 0; i < m; i++) lp.blc[i] = sides[i], lp.buc[i] = sides[m + i];
      for (int32_t j = 0; j < n; j++) lp.blx[j] = sides[2 * m + j], lp.bux[j] = sides[2 * m + n + j];
    }
    if (acaller) {
      if (atown) spmat_free(&atown);
      lp.a = acaller, lp.at = atcaller;
      acaller = atcaller = nullptr;
    }
    if (aclone) spmat_free(&aclone);
    if (sides) SYSENV_FREE(sys, sides);
    sides = nullptr;
    // The basis manager's list and factor belong to the reduced problem.
    if (lp.bas && lp.bas->lu) ludat_invalidate(lp.bas->lu);
    if (!postsolved) {
      // What the arrays hold is no solution of the problem as given.
      *prosta = *solsta = 0;
      fail(postsolvestatus);
      return;
    }
    if (stat->status != 0 || *solsta != 1) return;
    if (!worksizes(lp.m, lp.n)) return fail(1);
    // An optimum that already passes the clean-up's own check stands as
    // postsolve gave it, with the dual slacks the check derives from y (the
    // work array holds m + n values); the clean-up's own arrays are made
    // only when it runs.
    const double K = par->tolx[0], L = 0.1 * par->tols[0];
    if (simplex_cleanpasses(lp.m, lp.n, lp.cr, lp.c, lp.a, lp.bkc, lp.blc, lp.buc, lp.bkx, lp.blx, lp.bux, lp.skc,
                            lp.skx, lp.xc, lp.xx, lp.y, K, L, dw1)) {
      simplex_cleanslacks(lp.m, lp.n, lp.cr, lp.bkc, lp.bkx, lp.skc, lp.skx, lp.y, dw1 + lp.m, lp.slc, lp.suc,
                          lp.slx, lp.sux);
      return;
    }
    if (!localarrays(lp.m, lp.n)) return fail(1);
    if (!lp.at) {
      if (!spmat_transpose(lp.a, nullptr, 0, 0, &atown)) return fail(1);
      lp.at = atown;
    }
    factorkeys(2);
    if (stat->status != 0) return;
    withdualtol(0.1, [this] { primalcleanup(); });
  }

  // The finish on the data as given, to a thousandth of the dual tolerance:
  // reduced costs just inside the tolerance, on items with large values,
  // leave the objective up to 1e-6 relative above the optimum (pilot87,
  // where the finish takes about 1 % of the run's iterations). So tight a
  // tolerance can fail on a hard LP (dfl001 walked 25,000 iterations to a
  // false ray): the finish gets a fiftieth of the iterations so far (at
  // least 1000), and an optimum it does not reach again is put back and
  // finished at the tolerance itself (unless the run was stopped).
  void tightfinish() {
    prslvsolblock k{};
    int32_t *keys = nullptr;
    double *vals = nullptr;
    if (!keptroom(k, keys, vals)) return fail(1);
    copykept(k, true);
    const int32_t keptpro = *prosta, keptsol = *solsta;
    int32_t maxit[SIMPLEX_NUMKINDS];
    int64_t done = 0;
    for (int32_t q = 1; q <= 2; q++) done += stat->counters[q][0];
    const int64_t room = std::max<int64_t>(1000, done / 50);
    for (int32_t q = 0; q < SIMPLEX_NUMKINDS; q++) {
      maxit[q] = par->maxiter[q];
      par->maxiter[q] = (int32_t)std::min<int64_t>(maxit[q], stat->counters[q][0] + room);
    }
    withdualtol(1e-3, [this] { rundual(0, false); });
    for (int32_t q = 0; q < SIMPLEX_NUMKINDS; q++) par->maxiter[q] = maxit[q];
    if (*solsta != 1) {
      // The iteration limit gives way to the optimum in hand; any other
      // stop stands, with that optimum.
      if (stat->status == 4) stat->status = 0;
      copykept(k, false);
      *prosta = keptpro, *solsta = keptsol;
      factorkeys(2);
      if (stat->status == 0 && ludat_isfactored(lp.bas->lu)) rundual(0, false);
    }
    SYSENV_FREE(sys, keys);
    SYSENV_FREE(sys, vals);
  }

  // Runs a finishing pass with the dual tolerances of every kind scaled by
  // factor, and puts them back.
  template <typename Pass>
  void withdualtol(double factor, Pass pass) {
    double keept[SIMPLEX_NUMKINDS];
    for (int32_t k = 0; k < SIMPLEX_NUMKINDS; k++) keept[k] = par->tols[k], par->tols[k] *= factor;
    pass();
    for (int32_t k = 0; k < SIMPLEX_NUMKINDS; k++) par->tols[k] = keept[k];
  }

  // A basis from the status keys of a problem the reductions solved: every
  // row basic when the keys hold fewer than m basic items, surplus basic
  // items superbasic.
  void keysbasis() {
    const int32_t m = lp.m, n = lp.n;
    int32_t basics = 0;
    for (int32_t i = 0; i < m; i++) basics += lp.skc[i] == LRX_SK_BAS;
    for (int32_t j = 0; j < n; j++) basics += lp.skx[j] == LRX_SK_BAS;
    if (basics < m) {
      for (int32_t i = 0; i < m; i++) lp.skc[i] = LRX_SK_BAS;
      for (int32_t j = 0; j < n; j++)
        if (lp.skx[j] == LRX_SK_BAS) lp.skx[j] = LRX_SK_SUPBAS;
      return;
    }
    int32_t placed = 0;
    for (int32_t i = 0; i < m; i++)
      if (lp.skc[i] == LRX_SK_BAS && ++placed > m) lp.skc[i] = LRX_SK_SUPBAS;
    for (int32_t j = 0; j < n; j++)
      if (lp.skx[j] == LRX_SK_BAS && ++placed > m) lp.skx[j] = LRX_SK_SUPBAS;
  }

  void dualize_decision(const simplex_hotstats &) {
    stat->dualized = 0;
    const int32_t m = lp.m, n = lp.n;
    if (final(*solsta) || par->solveform == 1 || m <= 0 || n <= 0) return;
    int32_t k = par->optimizer;
    bool yes = false, sizing = false;
    if (par->switchoptimizer == 0) {
      if (par->solveform == 2) yes = true;
      else if ((par->lowercutactive && k == 2) || (par->uppercutactive && k == 1) || par->maxiter[0] < 1000 ||
               par->solveform != 0)
        yes = false;
      else
        sizing = true;
    } else {
      k = k == 1 ? 2 : k == 2 ? 1 : k;
      if (par->maxiter[0] < 1000 || par->solveform != 0) yes = par->solveform == 2;
      else sizing = true;
    }
    if (sizing) {
      int32_t *singles = SYSENV_ALLOC(sys, int32_t, m);
      if (!singles) return fail(1);
      int32_t nfix = 0, md = 0, nd = 0;
      int64_t nzp = 0, nz = 0;
      dualize(sys, 0, m, n, &nfix, lp.a, lp.bkc, lp.bkx, &md, &nd, &nzp, &nz, m, singles);
      SYSENV_FREE(sys, singles);
      yes = simplex_dualizebysize(m, n, md, nd, nfix, k, par->hotstart, &stat->dualizechoice) != 0;
    }
    if (!yes) {
      stat->dualizecheck = 0;
      return;
    }
    par->optimizer = k;
    stat->dualized = 1;
    amoved = true;
    stat->dualizecheck = 0;
    if (dualize_formdual(sys, math, &dp, par, 0, par->hotstart, &lp)) return fail(1);
    hotbeforedual = par->hotstart;
    dualize_getdual(sys, dp, stat, par, 0, prosta, solsta, &lp);
    par->hotstart = dp->hotstart;
    dualized = true;
  }

  void optimize(const simplex_hotstats &hs) {
    const int32_t m = lp.m, n = lp.n;
    if (!final(*solsta) && par->scaling != 1) {
      R = SYSENV_ALLOC(sys, double, m > 0 ? m : 1);
      C = SYSENV_ALLOC(sys, double, n > 0 ? n : 1);
      int64_t nzt = 0;
      for (int32_t i = 0; i < m; i++) nzt = std::max<int64_t>(nzt, lp.at->end[i]);
      // A relaxation's row-wise copy that the way back refills from A in
      // full, or drops, needs no copy of its values: nothing reads them
      // between unscaling and the refill.
      atrefills = par->relaxation && !dualized && cmap && cmap->method == 1 && !pobj &&
                  (lp.at == atown || (compressedfresh && !atown && !l1done && par->atrebuilt));
      kept = R && C && keep[0].take(sys, lp.cr, m) && keep[1].take(sys, lp.c, n) && keep[2].take(sys, lp.blc, m) &&
             keep[3].take(sys, lp.buc, m) && keep[4].take(sys, lp.blx, n) && keep[5].take(sys, lp.bux, n) &&
             keep[6].takevecs(sys, lp.a) && (atrefills || keep[7].take(sys, lp.at->val, nzt));
      if (!kept) return fail(1);
      keepcfix = lp.cfix;
      // The relaxations of the mixed-integer optimizer are hot starts one
      // after the other, half of them on the matrix and costs of the one
      // before: those take its factors back. (Only they keep the copy of
      // the data that takes, which other hot starts would seldom use.)
      usimplex_scalememo **memo = par->relaxation && lp.bas ? &lp.bas->scalememo : nullptr;
      if (!usimplex_recallscaling(memo ? *memo : nullptr, par, m, n, lp.c, lp.a, lp.at, &scaled, &sigma, R, C)) {
        usimplex_computescaling(sys, par, stat, m, n, &lp.cfix, lp.cr, lp.c, lp.a, lp.at, lp.bkc, lp.blc, lp.buc,
                                lp.bkx, lp.blx, lp.bux, &scaled, &sigma, R, C, m, nullptr, s3, dw1);
        if (memo) usimplex_memoscaling(sys, memo, par, m, n, lp.c, lp.a, lp.at, scaled, sigma, R, C);
      }
      usimplex_scale(sys, par, stat, m, n, &lp.cfix, sigma, lp.cr, lp.c, lp.a, lp.at, lp.bkc, lp.blc, lp.buc, lp.bkx,
                     lp.blx, lp.bux, lp.xc, lp.xx, lp.y, lp.slc, lp.suc, lp.slx, lp.sux, scaled, par->hotstart != 0, R,
                     C);
    }
    const int32_t h = par->hotstart;
    if (final(*solsta)) {
      // Solved by the reductions: the basis of the keys.
      keysbasis();
      factorkeys(1);
      return;
    }
    // The basis the optimizers start from. A cold start's slack basis is
    // only checked against the factor held, not factored: both optimizers
    // discard the factor on a cold start and factor the slack basis
    // themselves. Keeping the LU asks for the factor all the same.
    if (h == 0) slackkeys();
    // A relaxation's hot start for the dual simplex only sets the head of its
    // keys: the dual set-up factors a head it is handed unfactored.
    const bool defer = h != 0 && !cleanupmode(h) && par->relaxation && !par->savelu && par->optimizer == 2;
    factorkeys(defer || (h == 0 && !par->savelu) ? 1 : 2);
    if (stat->status) return;
    int32_t basics = 0;
    for (int32_t i = 0; i < m; i++) basics += lp.skc[i] == LRX_SK_BAS;
    for (int32_t j = 0; j < n; j++) basics += lp.skx[j] == LRX_SK_BAS;
    const bool headfull = basics == m && lp.bas->nbasis == m;
    const bool complete = (ludat_isfactored(lp.bas->lu) || defer) && headfull;
    if (complete && ludat_isfactored(lp.bas->lu)) {
      stat->hotlu[0] = 1, stat->hotrank[0] = m;
    } else if (!complete) {
      // The optimizers complete a partial basis from the keys.
      ludat_invalidate(lp.bas->lu);
    }
    if (par->optimizer == 0 && !cleanupmode(h)) par->optimizer = choose(hs);
    if (h == 4 || h == 5 || h == 6) par->hotstart = complete ? 1 : 6;
    ludat_setthreshold(lp.bas->lu, 1, 0);
    if (cleanupmode(h)) {
      clean(2, 0, complete ? 1 : 6);
      finish();
      return;
    }
    bool primal = false, dual = false;
    switch (par->optimizer) {
      case 0: primal = h == 9, dual = h == 5 || h == 8 || h == 9, primal = primal || !dual; break;
      case 1: primal = true; break;
      case 2: dual = true; break;
      case 3: primal = h == 7 || h == 9, dual = h == 8; break;
      default: sysenv_fatalerror(sys, __FILE__, __LINE__, "Optimizer : %d\n", par->optimizer);
    }
    if (cleanupmode(par->hotstart) || par->hotstart == 1) par->hotstart = complete ? 1 : 6;
    if (primal && stat->status == 0) runprimal();
    if (dual && stat->status == 0) {
      rundual(stat->primaldone == 2 ? 0 : 1);
      if (stat->status == 0) {
        if (*solsta == 5 || *solsta == 6) {
          stat->dualdone = 2;
        } else if (!superbasics() && !stat->needprimal) {
          stat->dualdone = 2;
        } else {
          par->hotstart = 1;
          stat->hotlu[0] = 1;
          stat->hotbasics[0] = stat->hotrank[0] = m;
          stat->dualdone = 2;
          stat->needprimal = 0;
          runprimal();
        }
      }
    }
    finish();
  }

  // The clean-up loop over the driver's problem and work.
  void clean(int32_t crash, int32_t entry, int32_t start, bool scaledrun = true) {
    amoved = true;
    simplex_cleanwork w{s1, s2, s3, s4, iw1, iw2, dw1, dw2, xb, rowweight, colweight, &weightkind,
                        scaledrun ? sigma : 1.0, scaledrun ? R : nullptr, scaledrun ? C : nullptr, start};
    simplex_cleanandoptimize(sys, par, stat, &lp, prog, &w, entry, prosta, solsta, crash);
  }

  // The finishing pass: an optimizer that asked for the other one.
  void finish() {
    if (stat->status == 0 && *solsta != 0 && *solsta != 5 && *solsta != 6) {
      if (stat->needprimal == 0 || stat->primaldone == 2) {
        if (stat->needdual && stat->dualdone != 2) {
          par->hotstart = 1;
          par->selection[2] = 2;
          *prosta = *solsta = 3;
          stat->hotbasics[0] = stat->hotrank[0] = lp.m;
          stat->hotlu[0] = 1;
          rundual(1);
          stat->dualdone = 2;
        }
      } else {
        par->hotstart = 1;
        par->selection[1] = 1;
        *prosta = *solsta = 2;
        stat->hotlu[0] = 1;
        stat->hotbasics[0] = stat->hotrank[0] = lp.m;
        runprimal();
      }
    }
  }

  // The way back, in reverse order of the transformations, on every path.
  void back() {
    if (R && C && kept) {
      // The costs, bounds, constant, entries of A and the values of the
      // row-wise copy as far as it reached come back from the copies below,
      // so only the solution and the row-wise copy beyond them (the
      // optimizers may have laid it out anew) are unscaled.
      usimplex_unscalekept(sys, par, stat, lp.m, lp.n, sigma, atrefills ? nullptr : lp.at, keep[7].n, lp.xc, lp.xx,
                           lp.y, lp.slc, lp.suc, lp.slx, lp.sux, scaled, R, C);
    } else if (R && C) {
      usimplex_unscale(sys, par, stat, lp.m, lp.n, &lp.cfix, sigma, lp.cr, lp.c, lp.a, lp.at, lp.bkc, lp.blc, lp.buc,
                       lp.bkx, lp.blx, lp.bux, lp.skc, lp.skx, lp.xc, lp.xx, lp.y, lp.slc, lp.suc, lp.slx, lp.sux,
                       scaled, R, C);
    }
    if (kept) {
      // Unscaling gives the data back only to rounding with free factors.
      keep[0].put(lp.cr), keep[1].put(lp.c), keep[2].put(lp.blc), keep[3].put(lp.buc), keep[4].put(lp.blx);
      keep[5].put(lp.bux), keep[6].putvecs(lp.a), keep[7].put(lp.at->val);
      lp.cfix = keepcfix;
    }
    // The tolerances held for the scaled problem; a solution they accepted
    // can miss them in the problem's own terms. The dual simplex finishes
    // from the final basis on the data as given. A relaxation solve of the
    // mixed-integer optimizer returns the optimum as the scaled run left it:
    // its caller checks the violations as given and solves once more
    // unscaled when they are too large, and the next node's solve factors
    // its own scaled basis, so the factor of the basis as given would serve
    // nothing.
    // The finish has nothing to mend where the end, as given, already meets
    // the primal tolerance and a tenth of the dual one (checked in one pass
    // over A, no factorization): then the factor of the scaled basis is
    // dropped, or replaced by that of the basis as given where the LU is
    // kept or the caller takes it. A tenth, as on the way back through
    // presolve, and not the finish's own thousandth: reduced costs that far
    // inside the tolerance leave the objective where the finish would put
    // it, and the finish only walked on them (scsd6: 23 iterations for
    // violations of 2e-8; dfl001: 1000 iterations, all thrown away, for
    // basic reduced costs of 5e-9). Violations nearer the tolerance, on
    // items with wide ranges, still move it (pilot87 without presolve: 2.5e-7
    // left the objective 8.5e-7 relative off). The basic items' reduced
    // costs count too: after unscaling they can be off zero, a y that the
    // finish, deriving y from the basis anew, mends without an iteration.
    const bool optimum = scaled && stat->status == 0 && *solsta == 1 && !par->relaxation;
    const bool mend = optimum && !simplex_cleanpasses(lp.m, lp.n, lp.cr, lp.c, lp.a, lp.bkc, lp.blc, lp.buc, lp.bkx,
                                                      lp.blx, lp.bux, lp.skc, lp.skx, lp.xc, lp.xx, lp.y,
                                                      par->tolx[0], 0.1 * par->tols[0], dw1);
    if (mend || (optimum && (par->savelu || takesfactor))) {
      const int32_t h = par->hotstart;
      par->hotstart = 1;
      factorkeys(2);
      if (mend && stat->status == 0 && ludat_isfactored(lp.bas->lu)) tightfinish();
      par->hotstart = h;
    } else if (scaled && lp.bas && lp.bas->lu) {
      // A factor of the scaled basis does not serve the data as given.
      ludat_invalidate(lp.bas->lu);
    }
    {
    const int32_t st = stat->status;
    if (lp.bas && lp.bas->lu) {
      const bool keeplu = (st == 0 || st == 4 || st == 5 || st == 15) && stat->keepresult &&
                          ludat_isfactored(lp.bas->lu);
      if (lp.bas->nbasis == lp.m) fail(bsimplex_update(par->debuglevel, lp.bas, lp.m, lp.a, keeplu ? 1 : 0));
    }
    }
    if (dp) {
      dualize_getprimal(sys, dp, par, stat, 0, prosta, solsta, &lp);
      const int32_t cleanup = dp->cleanup;
      par->hotstart = hotbeforedual;
      dualize_free(&dp);
      stat->dualized = 0;
      dualized = false;
      if (!localarrays(lp.m, lp.n) || !worksizes(lp.m, lp.n)) fail(1);
      // The basis of the mapped keys, for the caller and for a clean-up.
      // After presolve the way back drops the factor unread (it belongs to
      // the reduced problem): only the clean-up needs it factored then, and
      // otherwise the keys' list is all that is made.
      factorkeys(pobj && cleanup != 7 ? 1 : 2);
      if (cleanup == 7 && stat->status == 0) primalcleanup();
      if (!final(*solsta) && stat->status == 0 && lp.m == 0) norows();
    }
    if (cmap) {
      // Without presolve the driver's own row-wise copy is freed below,
      // unread: a removal that kept the storage need not refill it. A
      // caller's copy it refills as transposing A lays it out, and says so.
      const bool lent = !atown && !l1done && par->atrebuilt;
      const bool dropat = !pobj && lp.at && (lp.at == atown || lent) && cmap->method == 1;
      simplex_uncompress(sys, stat, 0, 0, lp.cr, lp.c, &lp.cfix, lp.a, dropat && atown ? nullptr : lp.at, nullptr, nullptr,
                         lp.bkc, lp.blc, lp.buc, lp.bkx, lp.blx, lp.bux, *solsta, lp.skc, lp.skx, lp.xc, lp.xx, lp.y,
                         lp.slc, lp.suc, lp.slx, lp.sux, lp.bas, &lp.m, &lp.n, &cmap);
      if (dropat) {
        lp.at = nullptr;
        if (atown) spmat_free(&atown);
        else stat->atrefilled = 1;
      }
    }
    unpresolve();
    for (int32_t k = 0; k < nranged; k++) {
      const int32_t v = ranged[k];
      if (v < lp.m) {
        lp.bkc[v] = LRX_BK_RA;
        if (lp.skc[v] == LRX_SK_FIX) lp.skc[v] = lp.slc[v] - lp.suc[v] > 0.0 ? LRX_SK_LOW : LRX_SK_UPR;
      } else {
        const int32_t j = v - lp.m;
        lp.bkx[j] = LRX_BK_RA;
        if (lp.skx[j] == LRX_SK_FIX) lp.skx[j] = lp.slx[j] - lp.sux[j] > 0.0 ? LRX_SK_LOW : LRX_SK_UPR;
      }
    }
    nranged = 0;
    if (atown) {
      if (lp.at == atown) lp.at = nullptr;
      spmat_free(&atown);
    }
    if (l1done) {
      const int32_t cleanup = usimplex_l1restore(sys, stat, par, &l1, &lp, *solsta);
      l1done = false;
      if (cleanup && stat->status == 0 && final(*solsta)) {
        if (!worksizes(lp.m, lp.n) || !localarrays(lp.m, lp.n)) return fail(1);
        factorkeys(2);
        if (stat->status == 0) primalcleanup();
      }
    }
  }

  // The primal clean-up from the basis of the keys, repaired with
  // artificials where it is singular.
  void primalcleanup() {
    int32_t nart = 0, fixchanged = 0;
    double fixact = 0.0;
    // A singular head of m items is what the repair is for: it factors
    // the head itself and puts logicals in place of the dependent items.
    if (!ludat_isfactored(lp.bas->lu) && lp.bas->nbasis != lp.m) return fail(26);
    // A head of full rank that the keys' factorization just factored needs
    // no repair, and factoring it again would give the same factor.
    int32_t rank = 0;
    if (freshlu && ludat_isfactored(lp.bas->lu) && lp.bas->nbasis == lp.m) lufac_getrank(lp.bas->lu, &rank);
    freshlu = false;
    if (rank < lp.m) {
      usimplex_repairbasis(sys, par, 1, stat, lp.m, lp.n, lp.a, lp.bkc, lp.cr, lp.blc, lp.buc, lp.bkx, lp.c,
                           lp.blx, lp.bux, lp.skc, lp.skx, lp.xc, lp.xx, lp.y, lp.bas->basis, xb, 1, 0, lp.bas->lu,
                           0, &nart, nullptr, &fixchanged, &fixact, s1, iw1, s3, dw1);
      if (stat->status) return;
    }
    stat->hotrank[0] = lp.m - nart;
    const int32_t h = par->hotstart;
    par->hotstart = 7;
    clean(0, 0, 1, false);
    par->hotstart = h;
  }

  void release() {
    if (own1) SYSENV_FREE(sys, iw1);
    if (own2) SYSENV_FREE(sys, iw2);
    if (own3) SYSENV_FREE(sys, dw1);
    if (own4) SYSENV_FREE(sys, dw2);
    if (mwork) SYSENV_FREE(sys, mwork);
    if (xb) SYSENV_FREE(sys, xb);
    if (rowweight) SYSENV_FREE(sys, rowweight);
    if (colweight) SYSENV_FREE(sys, colweight);
    if (ranged) SYSENV_FREE(sys, ranged);
    if (R) SYSENV_FREE(sys, R);
    if (C) SYSENV_FREE(sys, C);
    for (Saved &s : keep) s.release(sys);
    foldcr.release(sys), foldc.release(sys);
    if (sides) SYSENV_FREE(sys, sides);
    if (aclone) spmat_free(&aclone);
    prslv_destroy(&pobj);
  }
};

}  // namespace

int32_t simplex_stopped(int32_t status) {
  return status == 0 || status == 4 || status == 5 || status == 6 || status == 8 || status == 15 || status == 27;
}

int32_t simplex_presolvewanted(const simparam *par) {
  const int32_t use = par->presolveuse;
  if (use == 0) return 0;
  if (use == 2) return par->maxiter[0] > 50;
  return 1;
}

int32_t simplex_dualizebysize(int32_t m, int32_t n, int32_t md, int32_t nd, int32_t nfix, int32_t kind,
                              int32_t hotstart, int32_t *choice) {
  const int32_t h = hotstart;
  if ((kind == 1 && (h == 2 || h == 4)) || (kind == 2 && (h == 3 || h == 5))) return 0;
  if (h == 0 || h == 9) {
    if (md >= 0.7 * m && nd >= 0.7 * n) {
      *choice = 0;
    } else if (md <= 0.7 * m && nd <= 0.7 * n) {
      *choice = 1;
    } else {
      const double r1 = md / std::fmax(1.0, m), r2 = m / std::fmax(1.0, md);
      const double nfree = std::fmax(1.0, (double)(n - nfix)), ndd = std::fmax(1.0, (double)nd);
      if (r1 < 0.7) {
        *choice = 1;
        if (r1 > 0.6 && nd / nfree > 2.0) *choice = 0;
      } else if (r2 < 0.7) {
        *choice = 0;
        if (r2 > 0.6 && (n - nfix) / ndd > 2.0) *choice = 1;
      } else {
        *choice = 2;
        if ((n - nfix) / ndd > 2.5) *choice = 1;
        if (nd / nfree > 1.2) *choice = 0;
      }
    }
    return *choice == 1;
  }
  if (md >= 0.6 * m && nd >= 0.6 * n) {
    *choice = 0;
    return 0;
  }
  if ((md <= 0.6 * m && nd <= 0.6 * n) || md / std::fmax(1.0, m) < 0.3) {
    *choice = 1;
    return 1;
  }
  return 0;
}

void simplex_driver(sysenv *sys, bufenv *buf, mathenv *math, simparam *par, simstat *stat, int32_t m, int32_t n,
                    simplex_problem *prob, spmat *a, spmat *at, int32_t *prosta, int32_t *solsta,
                    simplex_solution *sol, bsimplex **pbas, const simplex_progressrecord *prog,
                    simplex_workrecord *work) {
  Driver d;
  d.sys = sys, d.math = math, d.par = par, d.stat = stat, d.prosta = prosta, d.solsta = solsta;
  d.prob = prob, d.sol = sol, d.prog = prog, d.buf = buf;
  d.lp = simlp{m,        n,        *pbas,    a,        at,       prob->bkc, sol->skc, prob->blc, prob->buc,
               prob->bkx, sol->skx, prob->blx, prob->bux, prob->cr, prob->c,   prob->cfix, nullptr,  sol->xc,
               sol->xx,  sol->y,   sol->slc, sol->suc, sol->slx, sol->sux, nullptr,  nullptr};
  d.hot0 = par->hotstart;
  d.alent = a, d.atlent = at, d.freshpair = par->freshpair;
  par->freshpair = 0;
  d.tolx0 = par->tolx[0], d.tols0 = par->tols[0];
  if (work) {
    d.iw1 = work->iwork1, d.s1 = work->iwork1 ? work->ilen1 : 0;
    d.iw2 = work->iwork2, d.s2 = work->iwork2 ? work->ilen2 : 0;
    d.dw1 = work->dwork1, d.s3 = work->dwork1 ? work->dlen1 : 0;
    d.dw2 = work->dwork2, d.s4 = work->dwork2 ? work->dlen2 : 0;
  }
  sysenv_debugbegin(sys, "simplex", 1, par->debuglevel);
  sysenv_scanmemory(sys, __FILE__, __LINE__, 1);
  // Transformations hand costs and bounds back only to rounding (the
  // compression's cost folding, free scaling factors): the given values are
  // kept and put back bit for bit.
  const bool saved = d.given[0].take(sys, prob->cr, m) && d.given[1].take(sys, prob->c, n) &&
                     d.given[2].take(sys, prob->blc, m) && d.given[3].take(sys, prob->buc, m) &&
                     d.given[4].take(sys, prob->blx, n) && d.given[5].take(sys, prob->bux, n);
  d.givencfix = prob->cfix;
  if (saved) {
    d.run();
    d.back();
    d.given[0].put(prob->cr), d.given[1].put(prob->c), d.given[2].put(prob->blc), d.given[3].put(prob->buc);
    d.given[4].put(prob->blx), d.given[5].put(prob->bux);
  } else {
    stat->status = 1;
  }
  for (Saved &g : d.given) g.release(sys);
  d.release();
  stat->akept = d.freshpair && !d.amoved && d.lp.a == a;
  par->hotstart = d.hot0;
  par->freshpair = d.freshpair;
  const int32_t answer = d.progress(41);
  if (stat->status == 0) stat->status = answer;
  sysenv_debugend(sys, "simplex", 1, par->debuglevel, nullptr);
  prob->cfix = d.givencfix;
}
