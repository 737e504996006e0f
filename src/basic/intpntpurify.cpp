// The linear model of an interior conic solution and its rounding through the dual
// purification of the simplex model.
#include "basic/intpntpurify.h"

#include <algorithm>
#include <cmath>

#include "cpub/bufenv.h"
#include "cpub/sysenv.h"
#include "cpub/util.h"
#include "math/mathenv.h"
#include "misc/depri.h"
#include "simplex/sim.h"

namespace {

constexpr double kSqrt2 = 1.4142135623730951;
// Stands for an infinite bound in the simplex model.
constexpr double kBig = 1e30;
// Status key of an active bound in skbnd; the inactive key written back by the rounding is 2.
constexpr int32_t kActive = 3;
// Value of skcone for a cone that gets no linearization rows; its members enter the model as plain
// bounded or free columns.
constexpr int32_t kInactiveCone = 7;

double pos(double v) { return util_maxreal(v, 0.0); }

enum class cat { fixed, lower, ranged, free };

// The category of member t of cone k: the leading part (lead members) in the order fixed, lower,
// ranged, free; the rest in the order lower, ranged, free, fixed.
cat membercat(const intpntpurify_problem *pr, int32_t k, int32_t t, int32_t lead, int32_t d) {
  // Counts at index 2k describe the leading part and those at 2k+1 the rest. There is no count of
  // free members: whatever the other three leave over is free.
  if (t < lead) {
    const int32_t nf = pr->numfxcok[2 * k], nl = pr->numlocok[2 * k], nr = pr->numracok[2 * k];
    if (t < nf) return cat::fixed;
    if (t < nf + nl) return cat::lower;
    if (t < nf + nl + nr) return cat::ranged;
    return cat::free;
  }
  const int32_t nl = pr->numlocok[2 * k + 1], nr = pr->numracok[2 * k + 1], nf = pr->numfxcok[2 * k + 1];
  const int32_t u = t - lead;
  if (u < nl) return cat::lower;
  if (u < nl + nr) return cat::ranged;
  // Fixed members sit at the end here, so they are found from the back. With d = 6, lead = 1, nl =
  // 2, nr = 1 and nf = 1, u = 0 and 1 are lower, 2 is ranged, 3 is free and 4 is fixed.
  if (u < (d - lead) - nf) return cat::free;
  return cat::fixed;
}

// Appends columns and cone rows to the model and to its starting solution in step, so that both
// agree on every index. It owns nothing: buildlp allocates the buffers and releases them.
struct builder {
  sysenv *sys;
  const intpntpurify_problem *pr;
  simprob *p;
  simsol *s;
  // Shared scratch, overwritten by each addcol; the two spare places hold a member's entries in
  // the two rows of its cone.
  int32_t *rows;   // one column's entries plus two
  double *vals;
  int32_t *basic;  // basic model column of every model row

  // Appends interior column j as category c with `extra` further entries (rows xr, values xv),
  // zero values left out.
  void addcol(int32_t j, cat c, int32_t extra, const int32_t *xr, const double *xv, int32_t isbasic) {
    const int32_t len = pr->acollen[j];
    const int64_t beg = pr->acolbeg[j];
    int32_t n = 0;
    for (int32_t k = 0; k < len; k++) rows[n] = pr->acolsub[beg + k], vals[n] = pr->acolval[beg + k], n++;
    int32_t used = 0;
    for (int32_t k = 0; k < extra; k++)
      if (xv[k] != 0.0) rows[n] = xr[k], vals[n] = xv[k], n++, used++;
    // Must be read before sim_addcol: the current column count is the index the new column will
    // get, and the solution values are stored under it.
    const int32_t col = sim_getcols(p);
    // First bound entry of the column. A lower bound l is stored as -l at sl and an upper bound u
    // as u at sl + 1, hence the sign changes below. Fixed and free columns never use it.
    const int32_t sl = pr->colbnd ? pr->colbnd[j] : -1;
    const double x = pr->xx[j];
    switch (c) {
      case cat::fixed: {
        const int32_t f = pr->colfx ? pr->colfx[j] : -1;
        if (f < 0) sysenv_fatalerror(sys, __FILE__, __LINE__, "fixed member %d without a fixed entry\n", j);
        const double v = pr->fxval[f];
        sim_addcol(p, n, extra - used, rows, vals, 1, pr->c[j], v, v, 1, 0);
        // The free-signed dual is split into two nonnegative bound duals: sfx = -3 gives 0 at the
        // lower and 3 at the upper bound. The rounding joins them again as lower minus upper.
        sim_setcolsol(s, col, 1, 1, isbasic, x, pos(pr->sfx[f]), pos(-pr->sfx[f]));
        break;
      }
      case cat::lower: {
        const bool lin = j < pr->nlo;
        sim_addcol(p, n, extra - used, rows, vals, 1, pr->c[j], -pr->bndval[sl], kBig, 0, 0);
        // The interior bound duals have the opposite sign of the simplex ones. A linear column
        // passes its value on unclipped, while a cone member's is cut off at 0.
        sim_setcolsol(s, col, pr->skbnd[sl] == kActive, 0, isbasic, x, lin ? -pr->sbnd[sl] : pos(-pr->sbnd[sl]),
                      0.0);
        break;
      }
      case cat::ranged: {
        // The lower bound wins when both keys are active, so a ranged column never starts at both
        // bounds.
        const bool lo = pr->skbnd[sl] == kActive, up = !lo && pr->skbnd[sl + 1] == kActive;
        sim_addcol(p, n, extra - used, rows, vals, 1, pr->c[j], -pr->bndval[sl], pr->bndval[sl + 1], 1, 0);
        sim_setcolsol(s, col, lo, up, isbasic, x, pos(-pr->sbnd[sl]), pos(-pr->sbnd[sl + 1]));
        break;
      }
      case cat::free:
        sim_addcol(p, n, extra - used, rows, vals, 0, pr->c[j], -kBig, kBig, 0, 0);
        sim_setcolsol(s, col, 0, 0, isbasic, x, 0.0, 0.0);
        break;
    }
  }

  // The starting bound state of a ranged non-leading member of a quadratic cone.
  void printranged(int32_t j, cat c, bool rest) {
    // Trace output only. The category test also comes before colbnd is read, as the other
    // categories may have no bound entry.
    if (c != cat::ranged || !rest) return;
    const int32_t sl = pr->colbnd[j];
    const int32_t lo = pr->skbnd[sl] == kActive, up = !lo && pr->skbnd[sl + 1] == kActive;
    sysenv_printf(sys, "onlow: %d %e onupr: %d %e\n", lo, pos(-pr->sbnd[sl]), up, pos(-pr->sbnd[sl + 1]));
  }

  // Appends two linearization rows with duals lmax and lmin and their slack columns; returns the
  // index of the first row.
  int32_t addconerows(double lmax, double lmin) {
    const int32_t r = sim_getrows(p);
    const double zero[2] = {0.0, 0.0};
    sim_addrows(p, 2, zero);
    const double lam[2] = {lmax, lmin};
    for (int32_t t = 0; t < 2; t++) {
      sim_setrowdual(s, r + t, lam[t]);
      const int32_t row = r + t, col = sim_getcols(p);
      const double minus = -1.0;
      sim_addcol(p, 1, 0, &row, &minus, 1, 0.0, 0.0, kBig, 0, 1);
      sim_setcolsol(s, col, 1, 0, 1, 0.0, lam[t], 0.0);
      basic[row] = col;
    }
    sysenv_printf(sys, "n: %d\n", sim_getcols(p));
    return r;
  }
};

// Quadratic cones are numbered first and rotated ones follow.
bool isrotated(const intpntpurify_problem *pr, int32_t k) { return k >= pr->nquad; }

}  // namespace

// Builds the model in two passes: the first counts rows, columns and nonzeros, the second fills
// them in and must follow the same cases. The column order is m row slacks, the linear columns,
// then for each cone its two slacks, if it has them, and its members. The rounding walks the same
// order, so a change here needs the same change there. On failure status is 1 and all four outputs
// stay null; on success the caller owns them.
void intpntpurify_buildlp(sysenv *sys, bufenv *pool, mathenv *math, sim *owner, const intpntpurify_problem *pr,
                          double cfix, simprob **prob, simsol **sol, simbasis **basis, double **e, int32_t *status) {
  *prob = nullptr, *sol = nullptr, *basis = nullptr, *e = nullptr, *status = 0;
  const int32_t m = pr->numcon, nlin = pr->nlo + pr->nra, numcone = pr->nquad + pr->nrquad;
  // Sizes.
  int32_t rows = m, cols = m + nlin, maxlen = 1;
  // One entry for each row slack.
  int64_t nz = m;
  for (int32_t j = 0; j < pr->numvar; j++) maxlen = std::max(maxlen, pr->acollen[j]);
  for (int32_t j = 0; j < nlin; j++) nz += pr->acollen[j];
  sysenv_printf(sys, "before cones n: %d\n", cols);
  int32_t visited = 0;
  for (int32_t k = 0; k < numcone; k++, visited++) {
    if (k == pr->nquad) sysenv_printf(sys, "after quad cones n: %d\n", cols);
    const int32_t b0 = pr->conebeg[k], d = pr->conebeg[k + 1] - b0;
    // The leading member of this cone gets no column, and the others become free columns without
    // cone rows.
    if (k == pr->kfree) {
      cols += d - 1;
      for (int32_t t = 1; t < d; t++) nz += pr->acollen[b0 + t];
      continue;
    }
    if (!isrotated(pr, k)) sysenv_printf(sys, "QUAD CONE\n");
    cols += d;
    for (int32_t t = 0; t < d; t++) nz += pr->acollen[b0 + t];
    // Each member has an entry in both new rows and each of the two slacks has one: a cone of d =
    // 3 adds 2 * 3 + 2 = 8.
    if (pr->skcone[k] != kInactiveCone) rows += 2, cols += 2, nz += 2 * (int64_t)d + 2;
  }
  if (pr->nrquad == 0) sysenv_printf(sys, "after quad cones n: %d\n", cols);
  SYSENV_ASSERT(sys, visited == numcone);

  simprob *p = sim_probcreate(owner, rows, cols, nz);
  simsol *s = sim_solcreate(owner, rows, cols);
  simbasis *B = sim_basiscreate(owner, rows);
  // Indexed by model column, not by cone, so that the rounding can find a cone's coefficients at
  // its running column position.
  double *ev = math->callocdbl(math, __FILE__, __LINE__, std::max(cols, 1));
  int32_t *irows = static_cast<int32_t *>(BUFENV_ALLOC(pool, sizeof(int32_t) * (uint64_t)(maxlen + 2)));
  double *dvals = static_cast<double *>(BUFENV_ALLOC(pool, sizeof(double) * (uint64_t)(maxlen + 2)));
  int32_t *basic = static_cast<int32_t *>(BUFENV_ALLOC(pool, sizeof(int32_t) * (uint64_t)std::max(rows, 1)));
  auto release = [&]() {
    if (irows) BUFENV_FREE(pool, &irows);
    if (dvals) BUFENV_FREE(pool, &dvals);
    if (basic) BUFENV_FREE(pool, &basic);
  };
  auto fail = [&]() {
    release();
    sim_probdestroy(&p), sim_soldestroy(&s), sim_basisdestroy(&B);
    math->freedbl(math, __FILE__, __LINE__, &ev);
    *status = 1;
  };
  if (!p || !s || !B || !ev || !irows || !dvals || !basic) return fail();
  builder w{sys, pr, p, s, irows, dvals, basic};

  sim_addrows(p, m, pr->b);
  sim_setcfix(p, cfix);
  // Row slack i will be model column i, because the slacks are added first. This default must
  // stand before the singleton loop replaces some of it.
  for (int32_t i = 0; i < m; i++) sim_setrowdual(s, i, pr->y[i]), basic[i] = i;
  // A linear singleton column of magnitude at least 0.001 with no active bound becomes its row's
  // basic column in place of the row slack (a later column wins).
  for (int32_t j = 0; j < nlin; j++) {
    if (pr->acollen[j] != 1 || std::fabs(pr->acolval[pr->acolbeg[j]]) < 0.001) continue;
    const int32_t sl = pr->colbnd[j];
    // The second key exists for ranged columns alone, so it is read only from nlo on.
    if (pr->skbnd[sl] == kActive || (j >= pr->nlo && pr->skbnd[sl + 1] == kActive)) continue;
    basic[pr->acolsub[pr->acolbeg[j]]] = m + j;
  }
  // Row slacks, fixed at 0.
  for (int32_t i = 0; i < m; i++) {
    const double one = 1.0;
    sim_addcol(p, 1, 0, &i, &one, 1, 0.0, 0.0, 0.0, 1, 1);
    // With cost 0 and coefficient 1 the slack's reduced cost is -y, split by sign: y = 2.5 gives 0
    // at the lower and 2.5 at the upper bound.
    sim_setcolsol(s, i, 1, 1, basic[i] == i, 0.0, pos(-pr->y[i]), pos(pr->y[i]));
  }
  sysenv_printf(sys, "after slacks: %d\n", sim_getcols(p));
  for (int32_t j = 0; j < nlin; j++) {
    const int32_t col = m + j;
    // Checked against the final basic array, since a later singleton may have taken the row. If
    // columns 4 and 9 both qualify for row 2, basic[2] is m + 9 and column 4 is added as nonbasic.
    const bool claimed = pr->acollen[j] == 1 && basic[pr->acolsub[pr->acolbeg[j]]] == col;
    w.addcol(j, j < pr->nlo ? cat::lower : cat::ranged, 0, nullptr, nullptr, claimed);
  }
  for (int32_t k = 0; k < numcone; k++) {
    const int32_t b0 = pr->conebeg[k], d = pr->conebeg[k + 1] - b0;
    const bool rot = isrotated(pr, k);
    const int32_t lead = rot ? 2 : 1;
    if (k == pr->nquad) sysenv_scanmemory(sys, __FILE__, __LINE__, 0);
    if (k == pr->kfree) {
      sysenv_printf(sys, "FREE\n");
      for (int32_t t = 1; t < d; t++) w.addcol(b0 + t, cat::free, 0, nullptr, nullptr, 0);
      continue;
    }
    if (pr->skcone[k] == kInactiveCone) {
      if (!rot) sysenv_printf(sys, "QUAD PITR\n");
      for (int32_t t = 0; t < d; t++) {
        const cat c = membercat(pr, k, t, lead, d);
        if (!rot && t == 0 && c == cat::lower)
          sysenv_fatalerror(sys, __FILE__, __LINE__, "inactive cone %d with a lower-bounded leading member\n", k);
        if (!rot && t == lead) sysenv_printf(sys, "2. n: %d\n", sim_getcols(p));
        if (!rot && t == 0 && c == cat::free)
          sysenv_printf(sys, "j: %d new: %d s: %e c: %e\n", b0, sim_getcols(p), pr->xx[b0], pr->c[b0]);
        if (!rot) w.printranged(b0 + t, c, t >= lead);
        w.addcol(b0 + t, c, 0, nullptr, nullptr, 0);
      }
      continue;
    }
    // Eigen-directions of the cone at the interior point.
    const double *x = pr->xx + b0;
    double lmax, lmin, r, v = 0.0;
    if (!rot) {
      sysenv_printf(sys, "QUAD NOT PITR n: %d\n", sim_getcols(p));
      // A cone with a leading member alone has radius 0 and thus two equal eigenvalues.
      r = d > 1 ? math->dnrm2(d - 1, x + 1, 1) : 0.0;
      lmax = x[0] + r, lmin = x[0] - r;
    } else {
      sysenv_scanmemory(sys, __FILE__, __LINE__, 0);
      // Rotates the two leading members so that u * u - v * v = 2 * x[0] * x[1]; the rotated cone
      // then has the form of a quadratic one with u leading. For x = (2, 1, 2), u and r are both
      // about 2.121, so lmin is 0 and the point lies on the boundary.
      const double u = (x[0] + x[1]) / kSqrt2;
      v = (x[0] - x[1]) / kSqrt2;
      double ss = 0.0;
      for (int32_t t = 2; t < d; t++) ss += x[t] * x[t];
      r = std::sqrt(v * v + ss);
      lmax = u + r, lmin = u - r;
      sysenv_scanmemory(sys, __FILE__, __LINE__, 0);
    }
    // The two eigenvalues differ by 2r. When that is negligible beside lmax the direction is
    // undefined, and weight 0 avoids dividing by a tiny or zero r. For x = (5, 3, 4), r = 5, lmax
    // = 10, lmin = 0 and the weight is 0.1.
    const double wgt = 1e-10 * lmax >= std::fabs(lmax - lmin) ? 0.0 : 1.0 / (2.0 * r);
    const int32_t r0 = w.addconerows(lmax, lmin);
    // Read after addconerows, which has just appended two slack columns.
    const int32_t first = sim_getcols(p);  // model column of the cone's first member
    ev[first] = 0.5;
    if (rot) ev[first + 1] = v * wgt;
    // For x = (5, 3, 4) the coefficients are 0.5, 0.3 and 0.4. The first row then gives 2.5 + 0.9
    // + 1.6 = 5, half of lmax, and the second 2.5 - 0.9 - 1.6 = 0, half of lmin.
    for (int32_t t = lead; t < d; t++) ev[first + t] = wgt * x[t];
    // Turns the coefficients of u and v back into those of the two original leading members. The
    // second row negates the v part, which just swaps pp and qq.
    const double pp = rot ? (ev[first] + ev[first + 1]) / kSqrt2 : 0.0;
    const double qq = rot ? (ev[first] - ev[first + 1]) / kSqrt2 : 0.0;
    const int32_t xr[2] = {r0, r0 + 1};
    for (int32_t t = 0; t < d; t++) {
      const double et = ev[first + t];
      double xv[2];
      if (rot && t == 0)
        xv[0] = pp, xv[1] = qq;
      else if (rot && t == 1)
        xv[0] = qq, xv[1] = pp;
      else if (!rot && t == 0)
        xv[0] = et, xv[1] = et;
      else
        xv[0] = et, xv[1] = -et;
      if (!rot && t < lead && t == pr->numfxcok[2 * k])
        sysenv_printf(sys, "@@@ numlocok[2*k]: %d\n", pr->numlocok[2 * k]);
      if (t == lead && !rot) sysenv_printf(sys, "nonroots n: %d\n", sim_getcols(p));
      const cat c = membercat(pr, k, t, lead, d);
      if (!rot) w.printranged(b0 + t, c, t >= lead);
      w.addcol(b0 + t, c, 2, xr, xv, 0);
    }
  }
  // The filling pass must have met the counts of the sizing pass exactly.
  SYSENV_ASSERT(sys, sim_getcols(p) == cols);
  SYSENV_ASSERT(sys, sim_getrows(p) == rows);
  // The factorization fails only when memory runs out; a purification on that basis would work on
  // a broken LU, so it counts as a failed allocation.
  if (simutil_setbasis(basic, p, s, B) != 0) return fail();
  release();
  *prob = p, *sol = s, *basis = B, *e = ev;
}

// Builds the model, purifies its dual solution and maps keys and duals back to the interior
// layout. res->dual stays 0 when no dual purification was asked for or finished, is -1 when its
// result was rejected and 1 when it was accepted; outdual is 1 only in the last case. Without an
// accepted dual solution the bound keys may still be written, but no duals are.
void intpntpurify_round(sysenv *sys, bufenv *pool, mathenv *math, int32_t mode, double cfix,
                        const intpntpurify_problem *pr, const int32_t *fxcol, int32_t numfx, const intpntpurify_out *out,
                        int32_t *outprimal, int32_t *outdual, intpntpurify_result *res) {
  double t0 = 0.0, t1 = 0.0;
  sysenv_walltime(sys, &t0);
  sysenv_printf(sys, "Starting rounding cfix: %e\n", cfix);
  *outprimal = 0, *outdual = 0;
  res->buildstatus = 0, res->primal = 0, res->dual = 0;
  sim *owner = sim_create(sys, pool, math);
  int32_t *fxmap = pr->numvar > 0 ? SYSENV_CALLOC(sys, int32_t, pr->numvar) : nullptr;
  simprob *p = nullptr;
  simsol *s = nullptr;
  simbasis *B = nullptr;
  double *e = nullptr;
  const int32_t m = pr->numcon, numcone = pr->nquad + pr->nrquad;
  if (owner && (fxmap || pr->numvar == 0)) {
    // Zero would be a valid entry number, so -1 marks a variable without a fixed entry. If a
    // variable is listed twice, its later entry counts.
    std::fill(fxmap, fxmap + pr->numvar, -1);
    for (int32_t i = 0; i < numfx; i++) {
      if (fxcol[i] < 0 || fxcol[i] >= pr->numvar)
        sysenv_fatalerror(sys, __FILE__, __LINE__, "fixed member %d out of range: %d\n", i, fxcol[i]);
      fxmap[fxcol[i]] = i;
    }
    // Runs without cones, with the free cone as the single cone, or with any cones in mode 2. In
    // mode 3 with two cones nothing is built and both flags stay 0.
    const bool runs = numcone == 0 || (numcone == 1 && pr->kfree == 0) || mode == 2;
    // A copy carries the map to buildlp, as the caller's problem is const.
    intpntpurify_problem q = *pr;
    q.colfx = fxmap;
    if (runs) intpntpurify_buildlp(sys, pool, math, owner, &q, cfix, &p, &s, &B, &e, &res->buildstatus);
    if (runs && res->buildstatus == 0) {
      // The primal part of the purification does not exist: it is never asked for, and the
      // primal flag keeps its "not tried".
      int32_t dual = mode == 2 || mode == 3;
      const int32_t sr = simpurify_purify(p, s, B, 0, dual);
      if (sr != 0) {
        sysenv_printf(sys, "sr: %d\n", sr);
      } else {
        if (dual) {
          res->dual = -1;
          double dbi = 0.0, dci = 0.0;
          sim_dualresidual(p, s, &dbi, &dci);
          sysenv_printf(sys, "Violations in purfied dual solution dbi=%e dci=%e\n", dbi, dci);
          // Only dbi decides; dci is printed but not tested. A rejected result leaves res->dual at
          // -1 and clears the local flag, which holds back every dual written below.
          if (dbi > 1e-6)
            dual = 0;
          else
            res->dual = 1;
        }
        *outdual = dual;
        const double *sl = sim_getsl(s), *su = sim_getsu(s);
        const int32_t *fl = s->flags;
        if (dual) std::copy(sim_gety(s), sim_gety(s) + m, out->y);
        // Keys and bound duals of one lower-bounded or ranged column at model column jm.
        auto bounded = [&](int32_t j, int32_t jm, bool ranged) {
          const int32_t sb = pr->colbnd[j];
          const bool lo = fl[jm] & SIM_ATLOWER, up = fl[jm] & SIM_ATUPPER;
          out->skbnd[sb] = lo ? 3 : 2;
          if (ranged) out->skbnd[sb + 1] = lo ? 2 : (up ? 3 : 2);
          if (!dual) return;
          out->sbnd[sb] = -sl[jm], out->ybnd[sb] = pos(sl[jm]);
          if (ranged) out->sbnd[sb + 1] = -su[jm], out->ybnd[sb + 1] = pos(su[jm]);
        };
        // Follows buildlp's column order from behind the row slacks. Each branch must advance by
        // exactly the columns that buildlp added, or all later keys and duals go to the wrong
        // members.
        int32_t jm = m;
        for (int32_t j = 0; j < pr->nlo; j++) bounded(j, jm++, false);
        sysenv_scanmemory(sys, __FILE__, __LINE__, 0);
        for (int32_t j = pr->nlo; j < pr->nlo + pr->nra; j++) bounded(j, jm++, true);
        const int32_t ncols = sim_getcols(p);
        for (int32_t k = 0; k < numcone; k++) {
          const int32_t b0 = pr->conebeg[k], d = pr->conebeg[k + 1] - b0;
          const bool rot = isrotated(pr, k);
          const int32_t lead = rot ? 2 : 1;
          if (!rot) sysenv_printf(sys, "QUAD k: %d j: %d %d f: %d\n", k, b0, b0 + d, jm);
          if (k == pr->kfree) {
            if (!rot) sysenv_printf(sys, "Free\n");
            SYSENV_ASSERT(sys, jm + d - 1 <= ncols);
            jm += d - 1;
            if (dual) std::fill(out->sx + b0, out->sx + b0 + d, 0.0);
            continue;
          }
          if (!rot)
            sysenv_printf(sys, "bounds. lo: %d %d ra: %d %d fx: %d %d\n", pr->numlocok[2 * k], pr->numlocok[2 * k + 1],
                          pr->numracok[2 * k], pr->numracok[2 * k + 1], pr->numfxcok[2 * k], pr->numfxcok[2 * k + 1]);
          if (pr->skcone[k] == kInactiveCone) {
            if (!rot) sysenv_printf(sys, "QUAD PITR\n");
            if (dual) std::fill(out->sx + b0, out->sx + b0 + d, 0.0);
          } else {
            if (!rot) sysenv_printf(sys, "QUAD NOT PITR\n");
            SYSENV_ASSERT(sys, jm + 2 + d <= ncols);
            // The purified duals of the cone's two slacks, in the order lmax row, lmin row. They
            // must be read before jm moves on to the members, where e holds the coefficients.
            const double l1 = sl[jm], l2 = sl[jm + 1];
            jm += 2;
            const double *ek = e + jm;
            if (!rot) {
              sysenv_printf(sys, "lmax: %e lmin: %e\n", l1, l2);
              depri_printf64vec(sys, "sray", d, ek);
            }
            if (dual) {
              // Multiplies the two rows' member coefficients by their duals, with the signs used
              // in buildlp. With coefficients (0.5, 0.3, 0.4), l1 = 0 and l2 = 4, sx is (2, -1.2,
              // -1.6), whose tail has norm 2 and so lies on the cone's boundary.
              for (int32_t t = lead; t < d; t++) out->sx[b0 + t] = ek[t] * (l1 - l2);
              if (!rot) {
                out->sx[b0] = ek[0] * (l1 + l2);
              } else {
                const double pp = (ek[0] + ek[1]) / kSqrt2, qq = (ek[0] - ek[1]) / kSqrt2;
                out->sx[b0] = pp * l1 + qq * l2;
                out->sx[b0 + 1] = qq * l1 + pp * l2;
              }
            }
          }
          SYSENV_ASSERT(sys, jm + d <= ncols);
          for (int32_t t = 0; t < d; t++, jm++) {
            const int32_t j = b0 + t;
            switch (membercat(pr, k, t, lead, d)) {
              case cat::fixed:
                // The map has an entry here because addcol raises a fatal error for a fixed member
                // without one.
                if (dual) out->sfx[fxmap[j]] = sl[jm] - su[jm];
                break;
              case cat::lower:
                bounded(j, jm, false);
                break;
              case cat::ranged:
                if (!rot && t < lead) {
                  sysenv_printf(sys, "j: %d sl: %e su: %e\n", j, sl[jm], su[jm]);
                  if (fl[jm] & SIM_ATLOWER) sysenv_printf(sys, "onlower\n");
                  else if (fl[jm] & SIM_ATUPPER) sysenv_printf(sys, "onupper\n");
                }
                bounded(j, jm, true);
                break;
              case cat::free:
                break;
            }
          }
        }
      }
    }
  }
  // These three were made from owner, so they go before it.
  sim_probdestroy(&p), sim_soldestroy(&s), sim_basisdestroy(&B);
  if (e) math->freedbl(math, __FILE__, __LINE__, &e);
  sim_destroy(&owner);
  if (fxmap) SYSENV_FREE(sys, fxmap);
  sysenv_walltime(sys, &t1);
  sysenv_timediff(sys, &res->time, &t1, &t0);
}
