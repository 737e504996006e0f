// Diagnostics of a conic solution on the driver's plain arrays: the
// evaluation of objectives and of bound, equality and cone infeasibilities
// (printed for a hot start), the detailed checker with its violation lines,
// complementarity tests, status-key checks and summary table, and the
// semidefinite violation of packed matrix blocks.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "cpub/bufenv.h"
#include "cpub/sysenv.h"
#include "lyrax.h"
#include "math/eig.h"
#include "math/mathenv.h"
#include "math/mathext.h"
#include "math/mathext_expcone.h"
#include "math/mathext_powcone.h"
#include "math/mosm.h"
#include "optimize/optconic.h"
#include "optimize/optdat.h"

namespace {

// The two bound tests decide whether an entry of a bound array may enter a computation. LRX_BK_RA
// and LRX_BK_FX pass both tests, LRX_BK_FR passes neither.
bool haslower(int32_t bk) { return bk == LRX_BK_LO || bk == LRX_BK_RA || bk == LRX_BK_FX; }
bool hasupper(int32_t bk) { return bk == LRX_BK_UP || bk == LRX_BK_RA || bk == LRX_BK_FX; }
// A comparison with NaN is false, so b is returned whenever either argument is NaN. A NaN in b is
// passed on, while a NaN in a running maximum a is lost at the next ordinary value.
double maxd(double a, double b) { return a > b ? a : b; }

// The objective weight of an internal solution status: 0 for the
// certificates of infeasibility and ill-posedness.
double weight(int32_t s) { return s == 5 || s == 6 || (s >= 12 && s <= 15) ? 0.0 : 1.0; }

// Counts the doubles taken by the lower triangles of the first p blocks, so a call with p = j also
// gives the offset of block j in the packed array. Dimensions 2 and 3 give 3 + 6 = 9, and block 1
// starts at 3. With p = 0 dims is not read and may be null. The cast makes the product 64-bit
// before it can overflow.
int64_t packedsize(int32_t p, const int32_t *dims) {
  int64_t P = 0;
  for (int32_t j = 0; j < p; j++) P += (int64_t)dims[j] * (dims[j] + 1) / 2;
  return P;
}

// The distance of f*v (d members, gathered in g) to the cone of the type
// (dual = 0) or to its dual cone (dual = 1); pp and qq hold d doubles of
// scratch for the projections.
double conedist(sysenv *env, const mathenv *math, int32_t type, double alpha, int32_t d, double *g, double *pp,
                double *qq, int32_t dual) {
  // An empty cone has no violation, and leaving here keeps the cases below from reading g[0].
  if (d <= 0) return 0.0;
  switch (type) {
    case LRX_CT_QUAD:
    case LRX_CT_RQUAD: {
      // The quadratic cone has one leading member and the rotated one has two; the members from
      // this index on form the norm part. Both cones are self-dual, so dual plays no part in this
      // case.
      const int32_t from = type == LRX_CT_QUAD ? 1 : 2;
      double q = 0.0;
      // Building the norm with hypot avoids squaring large or tiny entries. Members 3 and 4 give
      // hypot(0, 3) = 3 and then hypot(3, 4) = 5.
      for (int32_t i = from; i < d; i++) q = std::hypot(q, g[i]);
      return type == LRX_CT_QUAD ? mathext_quadconedist(g[0], q) : mathext_rquadconedist(g[0], d > 1 ? g[1] : 0.0, q);
    }
    case LRX_CT_PEXP:
    case LRX_CT_DEXP:
      if (d != 3) return 0.0;
      // The dual of a dual cone is the primal cone, so the two flags cancel. LRX_CT_DEXP with dual
      // = 1 projects on the primal exponential cone, while LRX_CT_DEXP with dual = 0 and
      // LRX_CT_PEXP with dual = 1 both project on the dual one.
      return (type == LRX_CT_DEXP) != (dual != 0) ? mathext_expcone_projectdual(env, g, pp, qq)
                                                  : mathext_expcone_project(env, g, pp, qq);
    case LRX_CT_PPOW:
    case LRX_CT_DPOW: {
      // With a single member no power inequality can be formed, so only its sign is tested: -0.2
      // gives 0.2, and a nonnegative value gives 0.
      if (d < 2) {
        return g[0] < 0.0 ? -g[0] : 0.0;
      }
      // The two leading members carry exponents that sum to one, so the cone is described by the
      // single parameter alpha. The choice of projection below follows the same cancelling rule as
      // for the exponential cones.
      const double al[2] = {alpha, 1.0 - alpha};
      return (type == LRX_CT_DPOW) != (dual != 0) ? mathext_projdualpowcone(env, math, d, 2, al, g, pp, qq)
                                                  : mathext_projpowcone(env, math, d, 2, al, g, pp, qq);
    }
    case LRX_CT_ZERO: {
      // The dual of the zero cone is the whole space, so no vector can violate it. On the primal
      // side each member has to be zero, and the largest absolute value is reported.
      if (dual) return 0.0;
      double v = 0.0;
      for (int32_t i = 0; i < d; i++) v = maxd(v, std::fabs(g[i]));
      return v;
    }
    // An unknown type counts as no violation here. The detailed checker catches such a type in its
    // own switch statements, not through this value.
    default: return 0.0;
  }
}

// Largest violation of the semidefinite blocks of scale*packed (status of
// the eigenvalue kernel, 0 when it succeeded).
int32_t sdpviolation(sysenv *env, bufenv *pool, mathenv *math, int32_t p, const int32_t *dims, const double *packed,
                     double scale, double *viol) {
  *viol = 0.0;
  for (int32_t j = 0; j < p; j++) {
    double v = 0.0;
    // The address of j serves as a list of length one, so the blocks are handled one at a time.
    // The first failure ends the loop, and *viol then holds the maximum over the blocks before it.
    const int32_t st = optconic_barvarviolation(env, pool, math, dims, packed, 1, scale, &j, &v);
    if (st) return st;
    *viol = maxd(*viol, v);
  }
  return 0;
}

// The result sizes the scratch vectors for the cone projections. It is at least 1, and with K = 0
// the cone arrays are not touched and may be null.
int32_t maxconesize(int32_t K, const int32_t *conebeg, const int32_t *coneend) {
  int32_t d = 1;
  for (int32_t k = 0; k < K; k++)
    if (coneend[k] - conebeg[k] > d) d = coneend[k] - conebeg[k];
  return d;
}

}  // namespace

// The violation of a block is max(0, -lmin), with lmin the smallest eigenvalue of scale times the
// block: eigenvalues -0.25 and 3 give 0.25 for scale 1 and 3 for scale -1. A null list means
// blocks 0 to num - 1. viol is indexed by position in the list, not by block number. The result is
// 0 on success, 1 when memory runs out and otherwise the mapped status of the eigenvalue kernel.
int32_t optconic_barvarviolation(sysenv *env, bufenv *pool, mathenv *math, const int32_t *dims,
                                 const double *packed, int32_t num, double scale, const int32_t *list, double *viol) {
  int64_t big = 0;
  int32_t top = 0;
  for (int32_t k = 0; k < num; k++) {
    const int32_t j = list ? list[k] : k;
    const int64_t d = dims[j];
    // One square work matrix serves all the listed blocks, so it is sized for the largest of them.
    if (d * d > big) big = d * d;
    if (j + 1 > top) top = j + 1;
    // All results are cleared before the first factorization, so empty blocks and blocks after a
    // failure read as zero, not as undefined values.
    viol[k] = 0.0;
  }
  // The extra element keeps the request above zero bytes when num is 0 or all blocks are empty.
  double *A = static_cast<double *>(bufenv_alloc(__FILE__, __LINE__, pool, sizeof(double) * (uint64_t)(big + 1)));
  if (!A) return 1;
  int32_t status = 0;
  for (int32_t k = 0; k < num && status == 0; k++) {
    const int32_t j = list ? list[k] : k, d = dims[j];
    if (d <= 0) continue;
    // Blocks lie one after another in packed, so the offset is the packed size of all the blocks
    // before j, including those that are not listed.
    const double *x = packed + packedsize(j, dims);
    int64_t q = 0;
    // The packed order is the lower triangle column by column; for d = 3 it is (0,0), (1,0),
    // (2,0), (1,1), (2,1), (2,2). Each entry is written to both mirrored places of the square
    // matrix, which is refilled for each block.
    for (int32_t c = 0; c < d; c++)
      for (int32_t r = c; r < d; r++, q++) A[(int64_t)c * d + r] = A[(int64_t)r * d + c] = scale * x[q];
    double lmin = 0.0;
    int32_t st = 0;
    mathenvcpu_dsyevr(math, MATHENV_LOWER, &lmin, d, A, d, &st);
    // Kernel status 1 is handed on as 1 and other failures become 12. Leaving by break and not by
    // return lets the work matrix be released below.
    if (st != 0) {
      status = st == 1 ? 1 : 12;
      break;
    }
    viol[k] = -lmin > 0.0 ? -lmin : 0.0;
  }
  bufenv_free(__FILE__, __LINE__, pool, &A);
  (void)env;
  return status;
}

// Each output pointer may be null, and its measure is then skipped. The dual outputs are left
// untouched when a needed dual vector is missing or when the primal semidefinite check fails.
// sigma is the sign applied to the multipliers before they are tested, so -1 suits the opposite
// sign convention. The result is 1 when memory runs out or an eigenvalue computation fails, else
// 0.
int32_t optconic_evalsolution(sysenv *env, bufenv *pool, mathenv *math, int32_t m, int32_t n, int32_t p, int32_t K,
                              double cfix, double sigma, const double *cc, const double *c, const mosm *barc,
                              const int64_t *colbeg, const int64_t *colend, const int32_t *sub, const double *val,
                              const mosm *bara, const int32_t *bkc, const double *blc, const double *buc,
                              const int32_t *bkx, const double *blx, const double *bux, const int32_t *conebeg,
                              const int32_t *coneend, const int32_t *conetype, const double *conepar,
                              const int32_t *conemember, const int32_t *dims, int32_t solsta, const double *xc,
                              const double *xx, const double *barx, const double *y, const double *slc,
                              const double *suc, const double *slx, const double *sux, const double *snx,
                              const double *bars, double *pobj, double *pbi, double *pci, double *pei, double *dobj,
                              double *dbi, double *dci, double *dei) {
  const int64_t P = packedsize(p, dims);
  const int32_t dmax = maxconesize(K, conebeg, coneend);
  const int64_t len = (m > n ? m : n) + (P > 0 ? P : 0) + 3 * (int64_t)dmax + 1;
  double *work = math->callocdbl(math, __FILE__, __LINE__, len);
  if (!work) return 1;
  // The cone scratch sits at the tail, behind max(m, n) + P doubles that hold first the row
  // activities and later the semidefinite residual. With m = 4, n = 6, P = 3 and dmax = 3, len is
  // 19 and g, pp and qq start at 9, 12 and 15.
  double *r = work, *g = work + (len - 3 * dmax - 1), *pp = g + dmax, *qq = pp + dmax;
  const double w = weight(solsta);
  int32_t status = 0;
  if (pobj) {
    // For a certificate the weight is 0 and the constant drops out, so the value measures the ray
    // alone. The linear terms are not weighted.
    double v = w * cfix;
    for (int32_t i = 0; i < m; i++) v += (cc ? cc[i] : 0.0) * xc[i];
    for (int32_t j = 0; j < n; j++) v += c[j] * xx[j];
    if (p > 0 && barc) mosm_mult(barc, &v, barx, 1.0, 1.0);
    *pobj = v;
  }
  optconic_addactivities(n, colbeg, colend, sub, val, xx, r);
  if (p > 0 && bara) mosm_mult(bara, r, barx, 1.0, 1.0);
  // r now holds the row activities including the semidefinite part, and xc has to reproduce them.
  if (pei) {
    double v = 0.0;
    for (int32_t i = 0; i < m; i++) v = maxd(v, std::fabs(r[i] - xc[i]));
    *pei = v;
  }
  // The running maximum v is passed in, so calls can be chained. Bounds are scaled by w: a lower
  // bound 2 with x = 0.5 is violated by 1.5 at weight 1, but for a certificate the bound becomes 0
  // and nothing is violated.
  auto boundinf = [&](int32_t cnt, const int32_t *bk, const double *bl, const double *bu, const double *x, double v) {
    for (int32_t i = 0; i < cnt; i++) {
      if (haslower(bk[i])) v = maxd(v, w * bl[i] - x[i]);
      if (hasupper(bk[i])) v = maxd(v, x[i] - w * bu[i]);
    }
    return v;
  };
  // The inner call covers the constraints, and its result is the start value for the variables,
  // which makes *pbi the maximum over both.
  if (pbi) *pbi = boundinf(n, bkx, blx, bux, xx, boundinf(m, bkc, blc, buc, xc, 0.0));
  // The cone infeasibility of sign*v over the cones (dual: their dual cones).
  auto coneinf = [&](const double *v, double sign, int32_t dual) {
    double worst = 0.0;
    for (int32_t k = 0; k < K; k++) {
      const int32_t d = coneend[k] - conebeg[k];
      // Cone members are named by index and need not be adjacent, so they are gathered into g
      // before the projection.
      for (int32_t i = 0; i < d; i++) g[i] = sign * v[conemember[conebeg[k] + i]];
      const double dist = conedist(env, math, conetype[k], conepar ? conepar[k] : 0.0, d, g, pp, qq, dual);
      // A NaN distance is turned into infinity because a NaN kept as the running maximum would
      // vanish at the next cone.
      worst = maxd(worst, std::isnan(dist) ? INFINITY : dist);
    }
    return worst;
  };
  bool skipdual = false;
  if (pci) {
    *pci = coneinf(xx, 1.0, 0);
    if (p > 0) {
      double v = 0.0;
      // If the eigenvalue kernel fails, *pci still receives the cone part and the blocks finished
      // so far, but the dual measures are skipped and the status tells the caller.
      if (sdpviolation(env, pool, math, p, dims, barx, 1.0, &v) != 0) {
        status = 1;
        skipdual = true;
      }
      *pci = maxd(*pci, v);
    }
  }
  // A vector is required only if its dimension is nonzero, so a problem without constraints passes
  // with null y, slc and suc. snx is not part of this test; the dual cone measure handles a null
  // snx on its own.
  const bool dualgiven = (m == 0 || (y && slc && suc)) && (n == 0 || (slx && sux)) && (p == 0 || bars);
  if (!skipdual && dualgiven) {
    if (dobj) {
      // Lower bounds add bound times multiplier and upper bounds subtract it: a lower bound 2 with
      // multiplier 3 and an upper bound 5 with multiplier 1 give 6 - 5 = 1. The key tests keep the
      // placeholder values of absent bounds out of the sum.
      double v = w * cfix;
      for (int32_t i = 0; i < m; i++) {
        if (haslower(bkc[i])) v += blc[i] * slc[i];
        if (hasupper(bkc[i])) v -= buc[i] * suc[i];
      }
      for (int32_t j = 0; j < n; j++) {
        if (haslower(bkx[j])) v += blx[j] * slx[j];
        if (hasupper(bkx[j])) v -= bux[j] * sux[j];
      }
      *dobj = v;
    }
    if (dei) {
      double v = 0.0;
      // A constraint is dual feasible when w*cc + y - slc + suc is zero; a null cc counts as zero
      // cost.
      for (int32_t i = 0; i < m; i++) v = maxd(v, std::fabs(w * (cc ? cc[i] : 0.0) + y[i] - slc[i] + suc[i]));
      for (int32_t j = 0; j < n; j++)
        v = maxd(v, std::fabs(optconic_dualresidual(j, w * c[j], colbeg, colend, sub, val, y, slx, sux, snx)));
      if (p > 0) {
        // The residual of the semidefinite blocks takes over the storage of r, which is not read
        // after the primal measures.
        double *S = work;
        for (int64_t k = 0; k < P; k++) S[k] = 0.0;
        // The first call overwrites S with the weighted objective matrices and the second
        // subtracts the combination of the constraint matrices with y. What remains has to equal
        // bars.
        if (barc) mosm_multtrans(barc, S, &w, 0.0, 1.0);
        if (bara) mosm_multtrans(bara, S, y, 1.0, -1.0);
        for (int64_t k = 0; k < P; k++) v = maxd(v, std::fabs(S[k] - bars[k]));
      }
      *dei = v;
    }
    if (dbi) {
      double v = 0.0;
      auto side = [&](int32_t cnt, const int32_t *bk, const double *sl, const double *su) {
        for (int32_t i = 0; i < cnt; i++) {
          // Each multiplier must be nonnegative after scaling by sigma, and one that belongs to an
          // absent bound must be zero. With sigma = 1, a lower bound only, sl = -0.1 and su = 0.3,
          // this line gives 0.1 and the test for the missing upper bound raises it to 0.3.
          v = maxd(v, maxd(-sigma * sl[i], -sigma * su[i]));
          if (!haslower(bk[i])) v = maxd(v, std::fabs(sl[i]));
          if (!hasupper(bk[i])) v = maxd(v, std::fabs(su[i]));
        }
      };
      side(m, bkc, slc, suc);
      side(n, bkx, slx, sux);
      *dbi = v;
    }
    if (dci) {
      *dci = snx ? coneinf(snx, sigma, 1) : 0.0;
      if (p > 0) {
        double v = 0.0;
        // A failure here sets the status only; the dual measures already stored stay valid.
        if (sdpviolation(env, pool, math, p, dims, bars, sigma, &v) != 0) status = 1;
        *dci = maxd(*dci, v);
      }
    }
  }
  // Expressions such as -sigma * 0 can leave a negative zero in a maximum, and fabs makes it print
  // as plain zero. The objectives are not in the list because their sign matters.
  for (double *o : {pbi, pci, pei, dbi, dci, dei})
    if (o) *o = std::fabs(*o);
  math->freedbl(math, __FILE__, __LINE__, &work);
  return status;
}

namespace {

// The values of the listed members, one a line.
void printmembers(sysenv *env, const char *label, int32_t d, const int32_t *mem, const double *v) {
  sysenv_printf(env, "%s:", label);
  // mem maps the position in the cone to the variable; a null vector prints as zeros.
  for (int32_t i = 0; i < d; i++) sysenv_printf(env, " %e", v ? v[mem[i]] : 0.0);
  sysenv_printf(env, "\n");
}

}  // namespace

// Works in a fixed order: primal residual, bounds and keys, semidefinite blocks, primal cones,
// dual equations, dual cones, complementarity, table. The order matters because the dual part
// overwrites the primal residual. The solution arrays are only read, and results leave only as
// printed text or fatal errors. Maxima are collected whatever the level, which decides how much
// detail is printed.
void optconic_debugsolution(const char *title, sysenv *env, bufenv *pool, mathenv *math, int32_t level,
                            int32_t keycheck, double tolpbnd, double tolpeq, double toldbnd, double toldeq,
                            double tolcomp, double cfix, int32_t m, int32_t n, int32_t p, const int32_t *dims,
                            int32_t K, const double *cc, const double *c, const mosm *barc, const int64_t *colbeg,
                            const int64_t *colend, const int32_t *sub, const double *val, const mosm *bara,
                            const int32_t *bkc, const double *blc, const double *buc, const int32_t *bkx,
                            const double *blx, const double *bux, const int32_t *conebeg, const int32_t *coneend,
                            const int32_t *conetype, const double *conepar, const int32_t *conemember,
                            int32_t solsta, const int32_t *skc, const int32_t *skx, const double *xc,
                            const double *xx, const double *barx, const double *y, const double *slc,
                            const double *suc, const double *slx, const double *sux, const double *snx,
                            const double *bars) {
  if (title && level != 0)
    sysenv_printf(env, "Debugging solution: %s numcon: %d numvar: %d numbarvar: %d\n", title, m, n, p);
  const int64_t P = packedsize(p, dims);
  const int32_t dmax = maxconesize(K, conebeg, coneend);
  // The front part is used twice, first for the m row residuals and then for n + P dual residuals,
  // so it is sized for the larger of the two. With m = 10, n = 4, P = 3 and dmax = 3 it has 10
  // entries, len is 20 and g starts at 10.
  const int64_t len = (m > n + P ? m : n + P) + 3 * (int64_t)dmax + 1;
  double *work = static_cast<double *>(bufenv_alloc(__FILE__, __LINE__, pool, sizeof(double) * (uint64_t)len));
  if (!work) return;
  double *g = work + (len - 3 * dmax - 1), *pp = g + dmax, *qq = pp + dmax;
  const int32_t s = solsta;
  const double w = weight(s);
  // These flags map the solution status to the checks that make sense for it. comp holds for
  // statuses 1 and 8 only, both of weight 1. chkprimal extends pfeas by 6, 13 and 15, whose weight
  // is 0, so their bounds are tested as homogeneous ones; dfeas likewise includes 5, 12 and 14.
  const bool comp = s == 1 || s == 8;
  const bool pfeas = s == 0 || s == 1 || s == 2 || s == 7 || s == 8 || s == 9;
  const bool chkprimal = pfeas || s == 6 || s == 13 || s == 15;
  const bool chkdsdp = s == 0 || s == 1 || s == 3 || s == 8 || s == 10;
  const bool dfeas = s == 0 || s == 1 || s == 3 || s == 4 || s == 5 || s == 8 || s == 10 || s == 11 || s == 12 ||
                     s == 14;
  // psdp starts at -1 and keeps that value in the table when no primal semidefinite check ran,
  // which tells it apart from a violation of zero.
  double pobj = 0, pbi = 0, psdp = -1, pcone = 0, peq = 0, dobj = 0, dbi = 0, dsdp = 0, dcone = 0, deqc = 0,
         deqv = 0, deqs = 0, keyviol = 0;
  int32_t failure = 0;
  // r = A xx + barA(barX) - xc.
  double *r = work;
  // The products below are added onto r, so it must start from zero.
  for (int32_t i = 0; i < m; i++) r[i] = 0.0;
  for (int32_t j = 0; j < n; j++)
    for (int64_t q = colbeg[j]; q < colend[j]; q++) r[sub[q]] += val[q] * xx[j];
  if (p > 0 && bara) mosm_mult(bara, r, barx, 1.0, 1.0);
  for (int32_t i = 0; i < m; i++) r[i] -= xc[i];
  pobj = w * cfix;
  for (int32_t i = 0; i < m; i++) pobj += (cc ? cc[i] : 0.0) * xc[i];
  for (int32_t j = 0; j < n; j++) pobj += c[j] * xx[j];
  if (p > 0 && barc) mosm_mult(barc, &pobj, barx, 1.0, 1.0);
  for (int32_t i = 0; i < m; i++) peq = maxd(peq, std::fabs(r[i]));
  if (level > 5) sysenv_printf(env, "Primal check. pfeas: %d chkprimal: %d solsta: %d (unk=%d)\n", pfeas, chkprimal, s, 0);
  auto bline = [&](const char *label, int32_t i, int32_t bk, double x, double bl, double bu) {
    optdat_printbound(env, label, (uint32_t)i, bk, x, bl, bu);
  };
  auto sline = [&](const char *label, int32_t i, int32_t sk, double sl, double su) {
    optdat_printstatus(env, label, (uint32_t)i, sk, sl, su);
  };
  const double zero = 0.0;
  // Lets absent multiplier vectors go through the same formulas as zeros.
  auto at = [&](const double *v, int32_t i) { return v ? v[i] : zero; };
  if (chkprimal) {
    for (int32_t i = 0; i < m; i++) {
      // A row is reported when its equation or either of its bounds is off by more than the
      // tolerance. lv and uv are clipped at zero for the printed line.
      bool flag = std::fabs(r[i]) > tolpeq;
      double lv = 0.0, uv = 0.0;
      if (haslower(bkc[i])) {
        const double v = w * blc[i] - xc[i];
        pbi = maxd(pbi, v);
        lv = maxd(v, 0.0);
        flag = flag || v > tolpbnd;
      }
      if (hasupper(bkc[i])) {
        const double v = xc[i] - w * buc[i];
        pbi = maxd(pbi, v);
        uv = maxd(v, 0.0);
        flag = flag || v > tolpbnd;
      }
      if (flag && level > 1) {
        sysenv_printf(env, "Primal viol i: %d  eq: %e lb: %e ub: %e tau: %e\n", i, r[i], lv, uv, w);
        bline("xc", i, bkc[i], xc[i], blc[i], buc[i]);
        // The matrix is stored by columns, so listing one row means scanning all the nonzeros. The
        // running sum shows how the linear activity of the row builds up.
        if (level > 10) {
          double sum = 0.0;
          for (int32_t j = 0; j < n; j++)
            for (int64_t q = colbeg[j]; q < colend[j]; q++)
              if (sub[q] == i) {
                sum += val[q] * xx[j];
                sysenv_printf(env, "a[%-5d,%-5d]: %-12.4e  xx: %-12.4e sum: %-12.4e\n", i, j, val[q], xx[j], sum);
              }
        }
      }
      // A status key must name a bound that exists; a contradiction is raised as a fatal error
      // after the row has been printed.
      if (keycheck && skc) {
        const int32_t k = skc[i];
        if (k == LRX_SK_LOW && !haslower(bkc[i])) {
          bline("xc", i, bkc[i], xc[i], blc[i], buc[i]);
          if (slc && suc) sline("sc", i, k, slc[i], suc[i]);
          sysenv_fatalerror(env, __FILE__, __LINE__, "No lower bound");
        }
        if (k == LRX_SK_UPR && !hasupper(bkc[i])) {
          bline("xc", i, bkc[i], xc[i], blc[i], buc[i]);
          sysenv_fatalerror(env, __FILE__, __LINE__, "No upper bound");
        }
        if (k == LRX_SK_FIX && bkc[i] != LRX_BK_FX) {
          bline("xc", i, bkc[i], xc[i], blc[i], buc[i]);
          sysenv_fatalerror(env, __FILE__, __LINE__, "No upper bound");
        }
        // A fixed key also requires the value to lie within tolpbnd of the bound. A deviation is
        // only printed.
        if (k == LRX_SK_FIX && std::fabs(xc[i] - blc[i]) > tolpbnd) {
          sysenv_printf(env, "Invalid primal value\n");
          bline("xc", i, bkc[i], xc[i], blc[i], buc[i]);
        }
        // An item at its lower bound should have no multiplier on the upper side, and the reverse.
        // The largest breach becomes the status key line of the table.
        if (slc && suc) {
          if (k == LRX_SK_LOW) keyviol = maxd(keyviol, std::fabs(suc[i]));
          if (k == LRX_SK_UPR) keyviol = maxd(keyviol, std::fabs(slc[i]));
        }
      }
      // A basic constraint should have both multipliers near zero. This is tested only for the
      // statuses in comp.
      if (comp && skc && skc[i] == LRX_SK_BAS &&
          ((slc && std::fabs(slc[i]) > toldbnd) || (suc && std::fabs(suc[i]) > toldbnd)) && level > 8) {
        bline("xc", i, bkc[i], xc[i], w * blc[i], w * buc[i]);
        sline("sc", i, skc[i], at(slc, i), at(suc, i));
        sysenv_printf(env, "Is violating basis complementarity\n");
      }
      if (comp) {
        // Complementarity is the product of the distance to a bound and its multiplier: xc = 2.5,
        // bound 2 and slc = 0.04 give 0.02. The bounds need no weight here, since comp implies w =
        // 1.
        const double a = haslower(bkc[i]) && slc ? std::fabs((xc[i] - blc[i]) * slc[i]) : 0.0;
        const double b = hasupper(bkc[i]) && suc ? std::fabs((buc[i] - xc[i]) * suc[i]) : 0.0;
        if ((a > tolcomp || b > tolcomp) && level > 8) {
          sysenv_printf(env, "Is violating complementarity %e %e\n", a, b);
          bline("xc", i, bkc[i], xc[i], w * blc[i], w * buc[i]);
          sline("sc", i, skc ? skc[i] : 0, at(slc, i), at(suc, i));
        }
      }
    }
  }
  for (int32_t j = 0; j < n; j++) {
    if (keycheck && skx) {
      const int32_t k = skx[j];
      // The distance is evaluated only when the lower bound exists, because the first test
      // short-circuits. A wrong key and a value away from its bound produce the same message.
      if (k == LRX_SK_LOW && (!haslower(bkx[j]) || std::fabs(xx[j] - blx[j]) > tolpbnd)) {
        sysenv_printf(env, "Lower bound violation\n");
        bline("xx", j, bkx[j], xx[j], blx[j], bux[j]);
        sline("xx", j, k, at(slx, j), at(sux, j));
      }
      if (k == LRX_SK_UPR && (!hasupper(bkx[j]) || std::fabs(xx[j] - bux[j]) > tolpbnd)) {
        sysenv_printf(env, "Upper bound violation\n");
        bline("xx", j, bkx[j], xx[j], blx[j], bux[j]);
        sline("xx", j, k, at(slx, j), at(sux, j));
      }
      if (k == LRX_SK_FIX && bkx[j] != LRX_BK_FX) {
        bline("xx", j, bkx[j], xx[j], blx[j], bux[j]);
        sline("xx", j, k, at(slx, j), at(sux, j));
        sysenv_fatalerror(env, __FILE__, __LINE__, "Not fixed %d", j);
      }
    }
    if (chkprimal) {
      if (haslower(bkx[j])) {
        const double v = w * blx[j] - xx[j];
        pbi = maxd(pbi, v);
        if (v > tolpbnd && level > 1) {
          bline("blx", j, bkx[j], xx[j], w * blx[j], w * bux[j]);
          sline("blx", j, skx ? skx[j] : 0, at(slx, j), at(sux, j));
        }
      }
      if (hasupper(bkx[j])) {
        const double v = xx[j] - w * bux[j];
        pbi = maxd(pbi, v);
        if (v > tolpbnd && level > 1) bline("bux", j, bkx[j], xx[j], w * blx[j], w * bux[j]);
      }
    }
    if (comp) {
      // Both products are formed without looking at the bound key, so one of them may rest on an
      // absent bound. The switch below picks only those that mean something for the key and tests
      // the multiplier of an absent side against toldbnd instead.
      const double a = slx ? std::fabs((xx[j] - w * blx[j]) * slx[j]) : 0.0;
      const double b = sux ? std::fabs((w * bux[j] - xx[j]) * sux[j]) : 0.0;
      const double al = std::fabs(at(slx, j)), au = std::fabs(at(sux, j));
      bool bad = false;
      switch (bkx[j]) {
        case LRX_BK_LO: bad = a > tolcomp || au > toldbnd; break;
        case LRX_BK_UP: bad = al > toldbnd || b > tolcomp; break;
        case LRX_BK_RA:
        case LRX_BK_FX: bad = a > tolcomp || b > tolcomp; break;
        // Without bounds, both multipliers have to vanish.
        default: bad = al > toldbnd || au > toldbnd; break;
      }
      if (bad && level > 8) {
        bline("xx", j, bkx[j], xx[j], w * blx[j], w * bux[j]);
        sline("sx", j, skx ? skx[j] : 0, at(slx, j), at(sux, j));
        sysenv_printf(env, "Is violating complementarity\n");
      }
    }
  }
  if (p > 0) {
    // Semidefinite blocks one at a time; a failure stops these checks and the primal cone check.
    auto blocks = [&](const double *packed, double scale, double *worst) {
      for (int32_t j = 0; j < p && !failure; j++) {
        double v = 0.0;
        const int32_t st = optconic_barvarviolation(env, pool, math, dims, packed, 1, scale, &j, &v);
        if (st) {
          // The status is kept in failure, which ends this loop and blocks the later checks that
          // test it. The largest finite double is stored so that the failure shows up in the
          // table.
          failure = st;
          *worst = 1.79769313486231570e+308;
        } else {
          *worst = maxd(*worst, v);
        }
      }
    };
    if (pfeas) blocks(barx, 1.0, &psdp);
    if (chkdsdp && !failure) blocks(bars, 1.0, &dsdp);
  }
  if (chkprimal && !failure) {
    for (int32_t k = 0; k < K; k++) {
      const int32_t d = coneend[k] - conebeg[k], *mem = conemember + conebeg[k];
      for (int32_t i = 0; i < d; i++) g[i] = xx[mem[i]];
      const double al = conepar ? conepar[k] : 0.0;
      const double v = conedist(env, math, conetype[k], al, d, g, pp, qq, 0);
      pcone = maxd(pcone, v);
      // The limit for printing a cone line is a constant, independent of the tolerances passed in;
      // pcone has already taken the value whatever the level.
      const bool show = level > 1 && v > 1e-8;
      switch (conetype[k]) {
        case LRX_CT_QUAD:
          if (show && d > 0) {
            double q = 0.0;
            // For the quadratic cone the printed slack is the first member minus this norm:
            // members 6, 3 and 4 give 6 - 5 = 1.
            for (int32_t i = 1; i < d; i++) q = std::hypot(q, g[i]);
            sysenv_printf(env, "Quad: %-4d Viol: %e x[%d]: %e ||x1||: %e Slack: %e\n", k, v, mem[0], g[0], q, g[0] - q);
            bline("xx", mem[0], bkx[mem[0]], xx[mem[0]], blx[mem[0]], bux[mem[0]]);
          }
          break;
        case LRX_CT_RQUAD:
          if (show && d > 1) {
            double q = 0.0;
            for (int32_t i = 2; i < d; i++) q += g[i] * g[i];
            sysenv_printf(env, "Primal rquad: %d Viol: %e 2.0*x[%d]*x[%d]: %e ||x1||: %e\n", k, v, mem[0], mem[1],
                          2.0 * g[0] * g[1], q);
            for (int32_t i = 0; i < 2; i++) bline("xx", mem[i], bkx[mem[i]], xx[mem[i]], blx[mem[i]], bux[mem[i]]);
          }
          break;
        case LRX_CT_PEXP:
          if (show) {
            sysenv_printf(env, "Primal exp. k:  %d Viol: %e\n", k, v);
            if (level > 9)
              for (int32_t i = 0; i < d; i++) {
                sysenv_printf(env, "%24.16e\n", xx[mem[i]]);
                bline("xx", mem[i], bkx[mem[i]], xx[mem[i]], blx[mem[i]], bux[mem[i]]);
              }
          }
          break;
        case LRX_CT_PPOW:
          if (show) sysenv_printf(env, "Primal pow. k:  %d Viol: %e\n", k, v);
          break;
        case LRX_CT_DPOW:
          if (show) sysenv_printf(env, "Dual pow. k:  %d Viol: %e\n", k, v);
          break;
        case LRX_CT_DEXP:
        case LRX_CT_ZERO: break;
        // conedist returns zero for a type it does not know, so this case is what exposes a
        // corrupt cone type.
        default: sysenv_fatalerror(env, __FILE__, __LINE__, "Unknown cone type: %d", conetype[k]);
      }
    }
  }

  // Dual side.
  dobj = w * cfix;
  double *aty = work;  // n entries, then the semidefinite residual
  // This ends the life of r, which shares the storage, so primal code that needs the residual must
  // stay above. The cleared range ends before the cone scratch.
  for (int64_t k = 0; k < n + P; k++) aty[k] = 0.0;
  if (m == 0 || (y && slc && suc)) {
    if (level > 5) sysenv_printf(env, "Dual check. dfeas: %d toldfeas: %e\n", dfeas, toldeq);
    if (y) {
      // Each column gives one entry of the product of the transposed matrix with y. The matching
      // semidefinite product goes behind the n entries and is finished further down.
      for (int32_t j = 0; j < n; j++)
        for (int64_t q = colbeg[j]; q < colend[j]; q++) aty[j] += val[q] * y[sub[q]];
      if (p > 0 && bara) mosm_multtrans(bara, aty + n, y, 0.0, 1.0);
    }
    for (int32_t i = 0; i < m; i++) {
      const double e = std::fabs(w * (cc ? cc[i] : 0.0) + y[i] - slc[i] + suc[i]);
      deqc = maxd(deqc, e);
      // For a present bound only the negative part of the multiplier is a violation; for an absent
      // one its whole size is. slc = -0.1 with a lower bound gives 0.1, and slc = 0.3 without one
      // gives 0.3.
      const double a = haslower(bkc[i]) ? maxd(-slc[i], 0.0) : std::fabs(slc[i]);
      const double b = hasupper(bkc[i]) ? maxd(-suc[i], 0.0) : std::fabs(suc[i]);
      const double bv = maxd(a, b);
      dbi = maxd(dbi, bv);
      if (dfeas && level > 1 && (e > toldeq || bv > toldbnd)) {
        bline("con", i, bkc[i], xc[i], w * blc[i], w * buc[i]);
        sline("sc", i, skc ? skc[i] : 0, slc[i], suc[i]);
        sysenv_printf(env, "dual con viol[%d]=%.2e", i, e);
        sysenv_printf(env, " cc=%.2e y=%.2e\n", w * (cc ? cc[i] : 0.0), y[i]);
      }
      if (haslower(bkc[i])) dobj += blc[i] * slc[i];
      if (hasupper(bkc[i])) dobj -= buc[i] * suc[i];
    }
    sysenv_printf(env, "Constraint dobj: %e\n", dobj);
  }
  sysenv_printf(env, "%d: dbi: %e\n", 5943, dbi);
  if (n > 0) {
    for (int32_t j = 0; j < n; j++) {
      if (haslower(bkx[j])) dobj += blx[j] * at(slx, j);
      if (hasupper(bkx[j])) dobj -= bux[j] * at(sux, j);
    }
    for (int32_t j = 0; j < n; j++) {
      const double sl = at(slx, j), su = at(sux, j);
      // The dual equation of a variable: the weighted cost must equal the transposed product plus
      // slx - sux + snx. Missing multiplier vectors enter as zeros.
      const double e = std::fabs(w * c[j] - aty[j] - sl + su - at(snx, j));
      deqv = maxd(deqv, e);
      const double a = haslower(bkx[j]) ? maxd(-sl, 0.0) : std::fabs(sl);
      const double b = hasupper(bkx[j]) ? maxd(-su, 0.0) : std::fabs(su);
      dbi = maxd(dbi, maxd(a, b));
      if (keycheck && skx) {
        if (skx[j] == LRX_SK_LOW) keyviol = maxd(keyviol, std::fabs(su));
        if (skx[j] == LRX_SK_UPR) keyviol = maxd(keyviol, std::fabs(sl));
      }
      const bool pass = e <= toldeq && b <= toldbnd && sl >= -toldbnd && su >= -toldbnd;
      if (dfeas && !pass && level > 1) {
        sysenv_printf(env, "%d: DUAL chk cx=%-18.12e a'y=%-18.12e eqviol: %.1e bndviol=%-10.1e maxdbi=%10.1e\n", 6072,
                      w * c[j], aty[j], e, b, dbi);
        bline("xx", j, bkx[j], xx[j], blx[j], bux[j]);
        optdat_printstatusn(env, "sx", (uint32_t)j, skx ? skx[j] : 0, sl, su, at(snx, j));
        if (level > 9 && y)
          for (int64_t q = colbeg[j]; q < colend[j]; q++)
            sysenv_printf(env, "i: %d aij: %e y: %e\n", sub[q], val[q], y[sub[q]]);
      }
    }
  }
  if (dfeas && p > 0 && bars) {
    double *S = aty + n;
    // S still holds the product of the constraint matrices with y from the start of the dual part.
    // Negating it and then adding the weighted objective matrices gives the matrix that bars must
    // equal.
    for (int64_t k = 0; k < P; k++) S[k] = -S[k];
    if (barc) mosm_multtrans(barc, S, &w, 1.0, 1.0);
    for (int64_t k = 0; k < P; k++) deqs = maxd(deqs, std::fabs(S[k] - bars[k]));
  }
  for (int32_t k = 0; k < K && snx; k++) {
    const int32_t d = coneend[k] - conebeg[k], *mem = conemember + conebeg[k];
    for (int32_t i = 0; i < d; i++) g[i] = snx[mem[i]];
    const double al = conepar ? conepar[k] : 0.0;
    double v = 0.0;
    double q = 0.0;
    // The norm of the members after the leading ones, one for the quadratic cone and two
    // otherwise. It is used in the power cone formulas and in the printed lines.
    for (int32_t i = (conetype[k] == LRX_CT_QUAD ? 1 : 2); i < d; i++) q = std::hypot(q, g[i]);
    switch (conetype[k]) {
      case LRX_CT_PPOW:
        // Measures the violated inequality of the dual power cone, not a distance. The leading
        // members are clipped at zero so that pow gets no negative base, and their signs are
        // tested separately. For al = 0.5 and members 1, 1, 3 the product is 2 and the violation
        // is 3 - 2 = 1.
        v = d >= 2 ? maxd(maxd(q - std::pow(maxd(g[0], 0.0) / al, al) * std::pow(maxd(g[1], 0.0) / (1 - al), 1 - al),
                               maxd(-g[0], -g[1])),
                          0.0)
                   : conedist(env, math, conetype[k], al, d, g, pp, qq, 1);
        break;
      case LRX_CT_DPOW:
        // The dual of the dual power cone is the primal one, so the leading members are not
        // divided by their exponents. The members 1, 1, 3 with al = 0.5 give 3 - 1 = 2.
        v = d >= 2 ? maxd(maxd(q - std::pow(maxd(g[0], 0.0), al) * std::pow(maxd(g[1], 0.0), 1 - al),
                               maxd(-g[0], -g[1])),
                          0.0)
                   : conedist(env, math, conetype[k], al, d, g, pp, qq, 1);
        break;
      case LRX_CT_QUAD:
      case LRX_CT_RQUAD:
      case LRX_CT_PEXP:
      case LRX_CT_DEXP: v = conedist(env, math, conetype[k], al, d, g, pp, qq, 1); break;
      case LRX_CT_ZERO: v = 0.0; break;
      default: sysenv_fatalerror(env, __FILE__, __LINE__, "Unknown cone type: %d", conetype[k]);
    }
    dcone = maxd(dcone, v);
    // dcone is updated before this exit, so the printing level does not change the table. The test
    // for an empty cone protects the reads of mem[0] below.
    if (!(level > 1 && v > toldbnd) || d == 0) continue;
    switch (conetype[k]) {
      case LRX_CT_QUAD:
        sysenv_printf(env, "DUAL chk quad cone: %d viol: %e cx: %e s[0]: %e  ||s[1:n]||: %e\n", k, v, c[mem[0]], g[0], q);
        bline("xx root", mem[0], bkx[mem[0]], xx[mem[0]], blx[mem[0]], bux[mem[0]]);
        optdat_printstatusn(env, "sx root", (uint32_t)mem[0], skx ? skx[mem[0]] : 0, at(slx, mem[0]),
                            at(sux, mem[0]), snx[mem[0]]);
        break;
      case LRX_CT_RQUAD:
        if (d < 2) break;
        if (bkx[mem[1]] < 0 || bkx[mem[1]] > 4) sysenv_fatalerror(env, __FILE__, __LINE__, "bk: %d", bkx[mem[1]]);
        sysenv_printf(env, "DUAL chk rquad cone: %d viol: %e 2*snx[i]*snx[j]: %e ||s||^2: %e\n", k, v,
                      2.0 * g[0] * g[1], q * q);
        for (int32_t t : {1, 0}) {
          bline("xx", mem[t], bkx[mem[t]], xx[mem[t]], blx[mem[t]], bux[mem[t]]);
          optdat_printstatusn(env, "sx", (uint32_t)mem[t], skx ? skx[mem[t]] : 0, at(slx, mem[t]), at(sux, mem[t]),
                              snx[mem[t]]);
        }
        break;
      case LRX_CT_PEXP:
        if (d == 3) sysenv_printf(env, "DUAL chk PEXP k: %d dfeas: %e %e %e %e\n", k, v, g[0], g[1], g[2]);
        break;
      case LRX_CT_DEXP:
        // snx is tested here against the primal exponential cone. For positive g[1] the residual
        // is zero on the curved boundary and positive inside: members 3, 1, 0 give 3 - 1 = 2. The
        // size test ensures that all three members exist.
        if (d == 3)
          sysenv_printf(env, "DUAL chk DEXP k: %d dfeas: dist: %e %e %e %e residual: %e\n", k, v, g[0], g[1], g[2],
                        g[0] - g[1] * std::exp(g[2] / g[1]));
        break;
      case LRX_CT_PPOW:
        sysenv_printf(env, "DUAL chk PPOW k: %d alpha: %e dfeas: %e e\n", k, al, v);
        sysenv_printf(env, "%e %e %e\n", g[0], d > 1 ? g[1] : 0.0, d > 2 ? g[2] : 0.0);
        break;
      case LRX_CT_DPOW:
        sysenv_printf(env, "DUAL chk DPOW k: %d dfeas: %e\n", k, v);
        printmembers(env, "snx", d, mem, snx);
        break;
      default: break;
    }
  }
  // Unlike the earlier variable test, this pass uses signed products, so a negative product is not
  // reported here. It also prints snx and adds the products over whole cones.
  if (comp) {
    for (int32_t j = 0; j < n; j++) {
      const double sn = K > 0 ? at(snx, j) : 0.0;
      if (haslower(bkx[j]) && slx && (xx[j] - w * blx[j]) * slx[j] >= tolcomp && level > 1) {
        sysenv_printf(env, "Violating complementarity on lower bound: %e\n", (xx[j] - w * blx[j]) * slx[j]);
        bline("xx", j, bkx[j], xx[j], blx[j], bux[j]);
        optdat_printstatusn(env, "sx", (uint32_t)j, skx ? skx[j] : 0, slx[j], at(sux, j), sn);
      }
      if (hasupper(bkx[j]) && sux && (w * bux[j] - xx[j]) * sux[j] >= tolcomp && level > 1) {
        sysenv_printf(env, "Violating complementarity on upper bound: %e \n", (w * bux[j] - xx[j]) * sux[j]);
        bline("xx", j, bkx[j], xx[j], blx[j], bux[j]);
        optdat_printstatusn(env, "sx", (uint32_t)j, skx ? skx[j] : 0, at(slx, j), sux[j], sn);
      }
    }
    for (int32_t k = 0; k < K && snx; k++) {
      const int32_t d = coneend[k] - conebeg[k], *mem = conemember + conebeg[k];
      double cp = 0.0;
      // At an optimum the inner product of the primal and dual members of a cone is zero, even
      // though single terms may not be: members (1, 1) and (1, -1) give 1 - 1 = 0. Only the sum is
      // tested for that reason.
      for (int32_t i = 0; i < d; i++) cp += xx[mem[i]] * snx[mem[i]];
      if (level <= 1 || d == 0) continue;
      // Indexed directly by the cone type, so the order must follow the numbering of the cone
      // constants. The two empty entries belong to the types that print their own text.
      static const char *const names[] = {"", "", "PEXP", "DEXP", "PPOW", "DPOW"};
      switch (conetype[k]) {
        case LRX_CT_QUAD:
          if (cp > tolcomp) {
            sysenv_printf(env, "DUAL quad cone: %d complementarity: %e cone slack\n", k, cp);
            bline("xx", mem[0], bkx[mem[0]], xx[mem[0]], blx[mem[0]], bux[mem[0]]);
            optdat_printstatusn(env, "sx", (uint32_t)mem[0], skx ? skx[mem[0]] : 0, at(slx, mem[0]), at(sux, mem[0]),
                                snx[mem[0]]);
          }
          break;
        case LRX_CT_RQUAD:
          if (cp > tolcomp) {
            sysenv_printf(env, "DUAL rquad cone: %d complementarity: %e\n", k, cp);
            for (int32_t t = 0; t < 2 && t < d; t++) {
              bline("xx", mem[t], bkx[mem[t]], xx[mem[t]], blx[mem[t]], bux[mem[t]]);
              optdat_printstatusn(env, "sx", (uint32_t)mem[t], skx ? skx[mem[t]] : 0, at(slx, mem[t]),
                                  at(sux, mem[t]), snx[mem[t]]);
            }
          }
          break;
        case LRX_CT_PEXP:
        case LRX_CT_DEXP:
        case LRX_CT_PPOW:
        case LRX_CT_DPOW:
          // These cones are tested on the absolute value, whereas the two quadratic cones above
          // report positive sums only.
          if (std::fabs(cp) > tolcomp) {
            sysenv_printf(env, "%s cone: %d complementarity: %e\n", names[conetype[k]], k, cp);
            printmembers(env, "xx ", d, mem, xx);
            printmembers(env, "snx", d, mem, snx);
          }
          break;
        case LRX_CT_ZERO: break;
        default: sysenv_fatalerror(env, __FILE__, __LINE__, "Unknown cone type: %d", conetype[k]);
      }
    }
  }
  if (level != 0) {
    sysenv_printf(env, "%-16s  %-18s  %-12s  %-12s  %-12s  %-12s  %-12s  %-12s\n", "Problem", "OBJ", "BI", "SD", "CONE",
                  "EQI CON", "EQI VAR", "EQI SD VAR");
    // The primal row is left out when the status promises nothing about the primal side. The dual
    // row is printed for any status.
    if (chkprimal)
      sysenv_printf(env, "%-16s  %-18.10e  %-12.2e  %-12.2e  %-12.2e  %-12.2e\n", "primal", pobj, pbi, psdp, pcone, peq);
    sysenv_printf(env, "%-16s  %-18.10e  %-12.2e  %-12.2e  %-12.2e  %-12.2e  %-12.2e  %-12.2e\n", "dual", dobj, dbi,
                  dsdp, dcone, deqc, deqv, deqs);
    // Vectors that were not supplied get no line, so a missing vector is not mistaken for a zero
    // one.
    auto norm = [&](const char *label, const double *v, int32_t cnt) {
      if (!v) return;
      double a = 0.0;
      for (int32_t i = 0; i < cnt; i++) a = maxd(a, std::fabs(v[i]));
      sysenv_printf(env, "%-16s: %12.6e\n", label, a);
    };
    norm("||xc||_inf", xc, m);
    norm("||xx||_inf", xx, n);
    norm("||y||_inf", y, m);
    norm("||slx||_inf", slx, n);
    norm("||sux||_inf", sux, n);
    norm("||snx||_inf", snx, n);
    if (keycheck && (slc || suc || slx || sux)) sysenv_printf(env, "%-16s  %-18.10e\n", "Status keys", keyviol);
    int32_t nbas = 0, nsup = 0, nunk = 0;
    auto keys = [&](const int32_t *sk, const int32_t *bk, int32_t cnt) {
      if (!sk) return;
      for (int32_t i = 0; i < cnt; i++) {
        nbas += sk[i] == LRX_SK_BAS;
        // A superbasic key is counted only where the item has a bound; free items with that key
        // are passed over.
        nsup += sk[i] == LRX_SK_SUPBAS && bk[i] != LRX_BK_FR;
        nunk += sk[i] == LRX_SK_UNK;
      }
    };
    keys(skc, bkc, m);
    keys(skx, bkx, n);
    sysenv_printf(env, "%-10s: %-6d  %-10s: %-6d  %-10s: %-6d  %-10s: %-6d\n", "Num. con.", m, "Num. bas.", nbas,
                  "Num. sup. bas.", nsup, "Num. unk.", nunk);
  }
  bufenv_free(__FILE__, __LINE__, pool, &work);
}

// Checks a purely linear problem through the full checker. Zero semidefinite blocks and zero cones
// keep the null dims, matrix and cone arrays from being read, and a null snx counts as zero in the
// dual equations. Without a title the opening line is not printed.
void optconic_checksolution(sysenv *env, bufenv *pool, mathenv *math, int32_t level, int32_t keycheck, int32_t m,
                            double tolpbnd, double tolpeq, double toldbnd, double toldeq, double tolcomp, double cfix,
                            int32_t n, const double *cc, const double *c, const int64_t *colbeg,
                            const int64_t *colend, const int32_t *sub, const double *val, const int32_t *bkc,
                            const double *blc, const double *buc, const int32_t *bkx, const double *blx,
                            const double *bux, int32_t solsta, const int32_t *skc, const int32_t *skx,
                            const double *xc, const double *xx, const double *y, const double *slc, const double *suc,
                            const double *slx, const double *sux) {
  optconic_debugsolution(nullptr, env, pool, math, level, keycheck, tolpbnd, tolpeq, toldbnd, toldeq, tolcomp, cfix, m,
                         n, 0, nullptr, 0, cc, c, nullptr, colbeg, colend, sub, val, nullptr, bkc, blc, buc, bkx, blx,
                         bux, nullptr, nullptr, nullptr, nullptr, nullptr, solsta, skc, skx, xc, xx, nullptr, y, slc,
                         suc, slx, sux, nullptr, nullptr);
}
