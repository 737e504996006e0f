// The canonical solution loaded into the workspace and mapped back through the
// change log. The strong oracle: CVXOPT solves the canonical problem, the
// solution is loaded and mapped back, and the optimality conditions (or the
// certificate conditions) are checked by arithmetic on the task's own data.
#include <gtest/gtest.h>
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "cpub/bitvec.h"
#include "cpub/stkrec.h"
#include "cpub/sysenv.h"
#include "optimize/conic.h"
#include "support/conicws.h"

using namespace lyraxtest;

namespace {

// The lower bound of a row or variable. Keys 'l', 'r' and 'x' carry one in lo; the other keys give
// minus infinity, which the checks test with std::isfinite before they multiply.
double lob(const ConicBound &b) { return (b.key == 'l' || b.key == 'r' || b.key == 'x') ? b.lo : -INFINITY; }
// For a fixed bound (key 'x') the upper value is read from lo, not from up, so only lo counts
// there. fx(2.0) thus gives lob = upb = 2.
double upb(const ConicBound &b) { return b.key == 'x' ? b.lo : ((b.key == 'u' || b.key == 'r') ? b.up : INFINITY); }

// Packed position of (r, c), r >= c, in a lower triangle of order d stored by columns.
int64_t packed(int32_t d, int32_t r, int32_t c) { return (int64_t)c * d - (int64_t)c * (c - 1) / 2 + (r - c); }

// Smallest eigenvalue of a symmetric matrix of order d >= 1 given as a packed lower triangle. A
// result of at least -tol is how the callers test for positive semidefiniteness.
double minEig(int32_t d, const double *p) {
  std::vector<double> a((size_t)d * d, 0.0), ev((size_t)d);
  // Mirrors each packed entry into both triangles of a dense column-major matrix. For d = 3 the
  // packed order is (0,0), (1,0), (2,0), (1,1), (2,1), (2,2), so packed(3, 2, 1) = 3 - 0 + 1 = 4.
  for (int32_t c = 0; c < d; c++)
    for (int32_t r = c; r < d; r++) a[(size_t)(r + c * d)] = a[(size_t)(c + r * d)] = p[packed(d, r, c)];
  // EXPECT rather than ASSERT because gtest's ASSERT macros return without a value and so cannot
  // stand in a function that returns double.
  EXPECT_EQ(LAPACKE_dsyevd(LAPACK_COL_MAJOR, 'N', 'L', d, a.data(), d, ev.data()), 0);
  // LAPACK returns the eigenvalues in ascending order, so the first one is the minimum.
  return ev[0];
}

// The task's data evaluated at a mapped-back solution.
struct Eval {
  // Both members are references: the task and the solution must outlive the Eval.
  const ConicDesc &d;
  const ConicSol &s;
  // Start of each semidefinite variable's packed triangle inside barx and bars, which share one
  // layout. Orders 2 and 1 give the offsets 0 and 3.
  std::vector<int64_t> barbeg;
  Eval(const ConicDesc &desc, const ConicSol &sol) : d(desc), s(sol) {
    int64_t p = 0;
    // The comma matters: the offset is stored before p moves on by the dim * (dim + 1) / 2 entries
    // of this triangle.
    for (const auto &b : d.barvars) barbeg.push_back(p), p += (int64_t)b.dim * (b.dim + 1) / 2;
  }
  // Inner product of a sparse symmetric matrix with semidefinite variable j of X. The elements
  // list the lower triangle only, with r >= c as packed needs.
  double ip(const std::vector<ConicBarElem> &el, int32_t j, const std::vector<double> &X) const {
    double v = 0.0;
    // An off-diagonal element stands for two entries of the full matrix and counts twice: the
    // element (1, 0, 0.5) against X10 = 1 contributes 0.5 * 1 * 2 = 1.
    for (const auto &e : el) v += e.v * X[(size_t)(barbeg[(size_t)j] + packed(d.barvars[(size_t)j].dim, e.r, e.c))] *
                                  (e.r == e.c ? 1.0 : 2.0);
    return v;
  }
  // Row activities A x + barA(X), without constants.
  std::vector<double> activity() const {
    // Starts from zero for every row, so a row without any entries has activity 0.
    std::vector<double> a(d.rows.size(), 0.0);
    // The matrix is stored by columns as (row, value) pairs. d.cols may be shorter than d.vars, in
    // which case the remaining variables have no entries.
    for (size_t j = 0; j < d.cols.size(); j++)
      for (const auto &e : d.cols[j]) a[(size_t)e.first] += e.second * s.xx[j];
    // A semidefinite variable holds its coefficient matrices as (row, elements) pairs, and ip
    // turns each into one number for that row.
    for (size_t j = 0; j < d.barvars.size(); j++)
      for (const auto &r : d.barvars[j].rows) a[(size_t)r.first] += ip(r.second, (int32_t)j, s.barx);
    return a;
  }
  // Values of the members of cone k at xx. Without constants it gives the linear part only, which
  // is what a ray must keep in the cone, because a direction does not shift with the offset.
  std::vector<double> member(size_t k, bool withconst) const {
    std::vector<double> v;
    for (const auto &m : d.cones[k].members) {
      double t = withconst ? m.constant : 0.0;
      for (const auto &tm : m.terms) t += tm.second * s.xx[(size_t)tm.first];
      v.push_back(t);
    }
    return v;
  }
  // The duals of cone k, one slot per member in member order, copied out of the shared slotdual
  // array from slotoff[k] on.
  std::vector<double> slots(size_t k) const {
    const double *p = s.slotdual.data() + s.slotoff[k];
    return std::vector<double>(p, p + d.cones[k].members.size());
  }
  // Sum over the cones of a * s per variable, and the cone part of the dual objective.
  std::vector<double> conedual(double *objpart) const {
    // Applies the transpose of the member maps to the cone duals. A member 2 x0 + 1 with dual 0.5
    // adds 2 * 0.5 = 1 to variable 0 and -1 * 0.5 = -0.5 to the objective part.
    std::vector<double> v(d.vars.size(), 0.0);
    *objpart = 0.0;
    for (size_t k = 0; k < d.cones.size(); k++) {
      const std::vector<double> z = slots(k);
      for (size_t m = 0; m < z.size(); m++) {
        const ConicMember &mem = d.cones[k].members[m];
        // Accumulates, because a variable can occur in several members and several cones.
        for (const auto &t : mem.terms) v[(size_t)t.first] += t.second * z[m];
        *objpart -= mem.constant * z[m];
      }
    }
    return v;
  }
  // The dual slack S = [C] - sum y_i A_i - ... of semidefinite variable j, packed.
  std::vector<double> barres(int32_t j, bool withcost) const {
    // The result is a residual, C minus the y-weighted row matrices minus the returned bars, so a
    // consistent solution gives zeros. Certificates leave the cost out, as their conditions are
    // homogeneous.
    const int32_t dim = d.barvars[(size_t)j].dim;
    std::vector<double> r((size_t)dim * (dim + 1) / 2, 0.0);
    if (withcost)
      for (const auto &e : d.barvars[(size_t)j].cost) r[(size_t)packed(dim, e.r, e.c)] += e.v;
    // No factor of two here, unlike in ip: matrices are compared entry by entry, and the lower
    // triangle already determines the upper one.
    for (const auto &row : d.barvars[(size_t)j].rows)
      for (const auto &e : row.second) r[(size_t)packed(dim, e.r, e.c)] -= s.y[(size_t)row.first] * e.v;
    // The packed index t runs over this variable's own triangle, and barbeg shifts it to the place
    // in the common bars array.
    for (size_t t = 0; t < r.size(); t++) r[t] -= s.bars[(size_t)(barbeg[(size_t)j] + (int64_t)t)];
    return r;
  }
};

// Euler's number, used to place a point on the boundary of the dual exponential cone.
const double kE = std::exp(1.0);

// Membership in the primal exponential cone, with a tolerance.
bool inexp(const std::vector<double> &x, double tol) {  // x0 >= x1 exp(x2 / x1), x1 > 0
  // The closure of the cone includes the face x1 = 0 with x0 >= 0 and x2 <= 0. Taking it first
  // also keeps x1 = 0 out of the division below.
  if (x[1] <= 0.0) return x[1] >= -tol && x[0] >= -tol && x[2] <= tol;
  // The tolerance grows with x0 once that exceeds 1, so large points are judged relatively and
  // small ones absolutely.
  return x[0] - x[1] * std::exp(x[2] / x[1]) >= -tol * std::max(1.0, std::fabs(x[0]));
}
// Membership in the dual exponential cone. For (exp(0.5), -1.5, -1) the right side is exp(1.5 - 1)
// = exp(0.5), so the point lies exactly on the boundary.
bool indualexp(const std::vector<double> &s, double tol) {  // s0 >= -s2 exp(s1 / s2 - 1), s2 < 0
  // The face s2 = 0 needs s0 and s1 nonnegative. A positive s2 beyond the tolerance is outside,
  // and s2 = 0 must not reach the division.
  if (s[2] >= 0.0) return s[2] <= tol && s[0] >= -tol && s[1] >= -tol;
  return s[0] + s[2] * std::exp(s[1] / s[2] - 1.0) >= -tol * std::max(1.0, std::fabs(s[0]));
}
// Euclidean norm of the entries from index n on. An empty tail gives 0, which is how a power cone
// without a tail reduces to nonnegative leading members.
double tailnorm(const std::vector<double> &x, size_t n) {
  double t = 0.0;
  for (size_t i = n; i < x.size(); i++) t += x[i] * x[i];
  return std::sqrt(t);
}
// prod x_i^alpha_i >= ||tail|| over the leading members, scaled by 1/alpha for the dual cone.
bool inpow(const std::vector<double> &x, const std::vector<double> &alpha, bool dual, double tol) {
  double p = 1.0;
  // The length of alpha decides how many entries lead; everything after them is tail.
  for (size_t i = 0; i < alpha.size(); i++) {
    const double v = dual ? x[i] / alpha[i] : x[i];
    // A leading value between -tol and 0 is accepted as rounding and clamped to 0 in the next
    // step, since std::pow of a negative base with a fractional exponent is NaN.
    if (v < -tol) return false;
    p *= std::pow(std::max(v, 0.0), alpha[i]);
  }
  return p - tailnorm(x, alpha.size()) >= -tol * std::max(1.0, p);
}
// Runs over the length of a, so b must be at least as long.
double dot(const std::vector<double> &a, const std::vector<double> &b) {
  double s = 0.0;
  for (size_t i = 0; i < a.size(); i++) s += a[i] * b[i];
  return s;
}

// Tests the dual v of a cone of the given type, that is membership in its dual cone. Exponential
// and power types therefore go to the test of the opposite kind, while the two quadratic cones are
// self-dual. Only the power types read alpha.
bool inkind(int32_t type, const std::vector<double> &v, const std::vector<double> &alpha, double tol) {
  switch (type) {
    case CONE_QUADRATIC: return margin_quad(v) >= -tol;
    case CONE_ROTATED_QUADRATIC: return margin_rquad(v) >= -tol;
    // Any vector is a valid dual of an equality, so nothing is tested.
    case CONE_ZERO: return true;  // the dual of {0}
    case CONE_PRIMAL_EXP: return indualexp(v, tol);
    case CONE_DUAL_EXP: return inexp(v, tol);
    case CONE_PRIMAL_POWER: return inpow(v, alpha, true, tol);
    case CONE_DUAL_POWER: return inpow(v, alpha, false, tol);
    // A type without a case counts as a failure, so a new cone type cannot pass unnoticed.
    default: return false;
  }
}

// Membership test for a cone's member values.
bool inprimal(int32_t type, const std::vector<double> &v, double tol) {
  // The zero cone needs its own branch: its dual test accepts everything, while its members must
  // vanish within tol.
  if (type == CONE_ZERO) {
    for (double x : v)
      if (std::fabs(x) > tol) return false;
    return true;
  }
  return inkind(type, v, {}, tol);
}

// Scale of the data for relative tests.
double datanorm(const ConicDesc &d) {
  // Starting at 1 keeps tolerances derived from it from dropping below their base value when the
  // data is small.
  double n = 1.0;
  // Takes the largest magnitude among the costs, matrix entries and finite bounds. Semidefinite
  // data, cone member coefficients and member constants do not enter.
  for (double c : d.c) n = std::max(n, std::fabs(c));
  for (const auto &col : d.cols)
    for (const auto &e : col) n = std::max(n, std::fabs(e.second));
  // An infinite bound counts as 0; otherwise one free row would make the norm, and with it every
  // tolerance, infinite.
  for (const auto &b : d.rows) n = std::max({n, std::isfinite(lob(b)) ? std::fabs(lob(b)) : 0.0, std::isfinite(upb(b)) ? std::fabs(upb(b)) : 0.0});
  for (const auto &b : d.vars) n = std::max({n, std::isfinite(lob(b)) ? std::fabs(lob(b)) : 0.0, std::isfinite(upb(b)) ? std::fabs(upb(b)) : 0.0});
  return n;
}

// Checks the duals of the two bounds of b (nonnegative, 0 on an infinite bound)
// and returns their term l*sl - u*su of the dual objective.
double boundterm(const ConicBound &b, double sl, double su, const std::string &where) {
  // Worked example: bounds 1 <= x <= 2 with sl = 0.5 and su = 0.1 give 1 * 0.5 - 2 * 0.1 = 0.3.
  const double l = lob(b), u = upb(b);
  EXPECT_GE(sl, -1e-9) << where;
  EXPECT_GE(su, -1e-9) << where;
  // The comparison is exact: a dual on a bound that does not exist must be 0 itself, not merely
  // small.
  if (!std::isfinite(l)) EXPECT_EQ(sl, 0.0) << where;
  if (!std::isfinite(u)) EXPECT_EQ(su, 0.0) << where;
  // The finiteness tests are needed even when the dual is 0, because infinity times 0 is NaN and
  // would spoil the whole objective sum.
  return (std::isfinite(l) ? l * sl : 0.0) - (std::isfinite(u) ? u * su : 0.0);
}

// The optimality conditions of the task at the mapped-back solution.
void expect_optimal(const ConicDesc &d, const ConicSol &s, const std::string &what, double optimum) {
  // Checks primal feasibility, dual feasibility, agreement of the status keys with the values, and
  // a closed duality gap. For a convex task these together prove optimality without relying on the
  // solver.
  const Eval ev(d, s);
  // Primal and dual residuals are judged relative to the data: with a largest datum of 5 the
  // tolerance is 5e-7.
  const double N = datanorm(d), tp = 1e-7 * N, td = 1e-7 * N;
  const std::vector<double> act = ev.activity();
  double dobj = 0.0, pobj = 0.0, conepart = 0.0;
  for (size_t i = 0; i < d.rows.size(); i++) {
    const double l = lob(d.rows[i]), u = upb(d.rows[i]);
    // The reported activity is compared with one recomputed from xx and barx, so an undo step that
    // restores xc but not the variables shows up here.
    EXPECT_NEAR(act[i], s.xc[i], tp) << what << " row " << i;
    EXPECT_GE(s.xc[i], l - tp) << what << " row " << i;
    EXPECT_LE(s.xc[i], u + tp) << what << " row " << i;
    // The row multiplier is the difference of its two bound duals: positive when the lower bound
    // pushes, negative when the upper one does.
    EXPECT_NEAR(s.y[i], s.slc[i] - s.suc[i], td) << what << " row " << i;
    dobj += boundterm(d.rows[i], s.slc[i], s.suc[i], what + " row " + std::to_string(i));
    // Status keys: 3 says the value sits at the lower bound, 4 at the upper, 5 at both.
    const int32_t k = s.skc[i];
    if (k == 3 || k == 5) EXPECT_NEAR(s.xc[i], l, tp) << what << " row " << i << " key " << k;
    if (k == 4 || k == 5) EXPECT_NEAR(s.xc[i], u, tp) << what << " row " << i << " key " << k;
  }
  // Also fills conepart, the constants' share of the dual objective, which joins dobj near the
  // end.
  const std::vector<double> sn = ev.conedual(&conepart);
  std::vector<double> red(d.vars.size());
  for (size_t j = 0; j < d.vars.size(); j++) {
    // Stationarity of variable j: c - A'y - slx + sux - (cone duals through the members) must be
    // zero. The row part follows in the loop below.
    red[j] = d.c[j] - s.slx[j] + s.sux[j] - sn[j];
    for (const auto &e : d.cols[j]) red[j] -= e.second * s.y[(size_t)e.first];
  }
  for (size_t j = 0; j < d.vars.size(); j++) {
    const double l = lob(d.vars[j]), u = upb(d.vars[j]);
    EXPECT_NEAR(red[j], 0.0, td) << what << " var " << j;
    EXPECT_GE(s.xx[j], l - tp) << what << " var " << j;
    EXPECT_LE(s.xx[j], u + tp) << what << " var " << j;
    dobj += boundterm(d.vars[j], s.slx[j], s.sux[j], what + " var " + std::to_string(j));
    pobj += d.c[j] * s.xx[j];
    const int32_t k = s.skx[j];
    if (k == 3 || k == 5) EXPECT_NEAR(s.xx[j], l, tp) << what << " var " << j << " key " << k;
    if (k == 4 || k == 5) EXPECT_NEAR(s.xx[j], u, tp) << what << " var " << j << " key " << k;
  }
  // The primal side is tested with the member constants, the dual side on the raw slots. The
  // tolerance is absolute here and does not scale with the data norm.
  for (size_t k = 0; k < d.cones.size(); k++) {
    EXPECT_TRUE(inprimal(d.cones[k].type, ev.member(k, true), 1e-7)) << what << " cone " << k;
    EXPECT_TRUE(inkind(d.cones[k].type, ev.slots(k), d.cones[k].alpha, 1e-7)) << what << " cone dual " << k;
  }
  for (size_t j = 0; j < d.barvars.size(); j++) {
    const int32_t dim = d.barvars[j].dim;
    // The primal matrix and its dual slack must both be positive semidefinite, and barres then
    // ties the slack to y and the cost.
    EXPECT_GE(minEig(dim, s.barx.data() + ev.barbeg[j]), -1e-7) << what << " barx " << j;
    EXPECT_GE(minEig(dim, s.bars.data() + ev.barbeg[j]), -1e-7) << what << " bars " << j;
    for (double r : ev.barres((int32_t)j, true)) EXPECT_NEAR(r, 0.0, td) << what << " bars " << j;
    pobj += ev.ip(d.barvars[j].cost, (int32_t)j, s.barx);
  }
  // conedual has already given conepart its minus sign, so it is added.
  dobj += conepart;
  // Equal primal and dual objectives close the proof: both points are feasible, so neither
  // objective can be improved.
  EXPECT_NEAR(pobj, dobj, 1e-6 * std::max(1.0, std::fabs(pobj))) << what;
  // A NAN optimum means there is no independent value to compare with and skips this line.
  if (std::isfinite(optimum)) EXPECT_NEAR(pobj, optimum, 1e-6 * std::max(1.0, std::fabs(pobj))) << what;
}

// A primal infeasibility certificate of the task.
void expect_infeasible(const ConicDesc &d, const ConicSol &s, const std::string &what) {
  // Solution status 5 is the one a primal infeasibility certificate carries.
  EXPECT_EQ(s.solsta, 5) << what;
  const Eval ev(d, s);
  double conepart = 0.0, obj = 0.0, size = 0.0;
  const std::vector<double> sn = ev.conedual(&conepart);
  for (size_t i = 0; i < d.rows.size(); i++) {
    obj += boundterm(d.rows[i], s.slc[i], s.suc[i], what + " row " + std::to_string(i));
    // A certificate may have any positive scale, so its largest entry is collected to make the
    // tolerances relative to it. The row check below uses the size seen up to that row.
    size = std::max({size, std::fabs(s.slc[i]), std::fabs(s.suc[i])});
    EXPECT_NEAR(s.y[i], s.slc[i] - s.suc[i], 1e-8 * std::max(1.0, size)) << what << " row " << i;
  }
  for (size_t j = 0; j < d.vars.size(); j++) {
    obj += boundterm(d.vars[j], s.slx[j], s.sux[j], what + " var " + std::to_string(j));
    size = std::max({size, std::fabs(s.slx[j]), std::fabs(s.sux[j]), std::fabs(sn[j])});
  }
  const double tol = 1e-8 * std::max(1.0, size) * datanorm(d);
  for (size_t j = 0; j < d.vars.size(); j++) {
    // Stationarity with the cost set to zero: bound duals, cone duals and A'y must cancel for
    // every variable.
    double r = s.slx[j] - s.sux[j] + sn[j];
    for (const auto &e : d.cols[j]) r += e.second * s.y[(size_t)e.first];
    EXPECT_NEAR(r, 0.0, tol) << what << " var " << j;
  }
  for (size_t k = 0; k < d.cones.size(); k++)
    EXPECT_TRUE(inkind(d.cones[k].type, ev.slots(k), d.cones[k].alpha, 1e-7)) << what << " cone " << k;
  for (size_t j = 0; j < d.barvars.size(); j++) {
    EXPECT_GE(minEig(d.barvars[j].dim, s.bars.data() + ev.barbeg[j]), -1e-7) << what;
    // Leaves out the cost for the same reason as the variables do.
    std::vector<double> r = ev.barres((int32_t)j, false);
    // barA*(y) + barS = 0 is -(barres) = 0 here.
    for (double v : r) EXPECT_NEAR(v, 0.0, tol) << what << " bars " << j;
  }
  // A positive dual objective with homogeneous stationarity is the contradiction. For the row 2 <=
  // x <= 1 the duals slc = suc = 1 give y = 0 and 2 * 1 - 1 * 1 = 1 > 0.
  EXPECT_GT(obj + conepart, 1e-9 * std::max(1.0, size)) << what;
}

// An unboundedness ray of the task.
std::string raywhy;
// Checks that moving along xx and barx stays feasible for ever while the cost falls. raywhy is set
// by solveandcheck beforehand and only lengthens the failure message.
void expect_ray(const ConicDesc &d, const ConicSol &s, const std::string &what) {
  EXPECT_EQ(s.solsta, 6) << what;
  const Eval ev(d, s);
  // The tiny start value keeps size positive when xx is all zero.
  double size = 1e-300, obj = 0.0;
  for (double x : s.xx) size = std::max(size, std::fabs(x));
  const double tol = 1e-7 * size * datanorm(d);
  const std::vector<double> act = ev.activity();
  for (size_t i = 0; i < d.rows.size(); i++) {
    // A finite lower bound forbids a direction that decreases the row, whatever the bound's value
    // is. A fixed row is finite on both sides, so its activity must be about 0.
    if (std::isfinite(lob(d.rows[i]))) EXPECT_GE(act[i], -tol) << what << " row " << i;
    if (std::isfinite(upb(d.rows[i]))) EXPECT_LE(act[i], tol) << what << " row " << i;
    EXPECT_NEAR(s.xc[i], act[i], tol) << what << " row " << i;
  }
  for (size_t j = 0; j < d.vars.size(); j++) {
    if (std::isfinite(lob(d.vars[j]))) EXPECT_GE(s.xx[j], -tol) << what << " var " << j;
    if (std::isfinite(upb(d.vars[j]))) EXPECT_LE(s.xx[j], tol) << what << " var " << j;
    obj += d.c[j] * s.xx[j];
  }
  // Members are evaluated without their constants, since only the direction has to lie in the
  // cone.
  for (size_t k = 0; k < d.cones.size(); k++)
    EXPECT_TRUE(inprimal(d.cones[k].type, ev.member(k, false), 1e-7)) << what << " cone " << k;
  for (size_t j = 0; j < d.barvars.size(); j++) {
    EXPECT_GE(minEig(d.barvars[j].dim, s.barx.data() + ev.barbeg[j]), -tol) << what;
    obj += ev.ip(d.barvars[j].cost, (int32_t)j, s.barx);
  }
  // The cost along the ray must be strictly negative relative to the ray's size; a zero-cost
  // direction proves nothing.
  EXPECT_LT(obj, -1e-9 * size) << what << "\n" << raywhy;
}

// Builds the canonical problem, solves it with CVXOPT, loads and maps back
// and checks the result against the task; the record types of the log go to seen.
std::string solveandcheck(const ConicDesc &desc, const std::string &what, std::set<int32_t> *seen) {
  // Works on a copy so that tasks written without columns or costs can be padded to one entry per
  // variable, which the checks index by variable.
  ConicDesc d = desc;
  d.cols.resize(d.vars.size());
  d.c.resize(d.vars.size(), 0.0);
  ConicWs ws(d);
  canonical *cn = nullptr;
  EXPECT_EQ(ws.buildcanonical(&cn), 0) << what;
  // Record types are collected right after the build, so they are noted also when the
  // normalization settles the task and nothing goes to CVXOPT.
  for (int64_t r = 0; r < chg_count(ws.w->chglog); r++) seen->insert(chg_type(ws.w->chglog, r));
  std::string status;
  // A nonzero problem status at this point means the normalization has decided the task and left
  // its own certificate in the workspace. There is then no canonical solution to load.
  if (ws.w->prosta == 0) {
    EXPECT_NE(cn, nullptr) << what;
    const std::string j = json_canonical(cn);
    const CvxSol cs = cvxopt_solution(j);
    // Keeps the canonical problem and CVXOPT's vectors as text for the message of expect_ray.
    raywhy = j;
    for (auto &kv : cs.v) {
      raywhy += "\n" + kv.first;
      for (double v : kv.second) raywhy += " " + std::to_string(v);
    }
    status = cs.status;
    // CVXOPT's vectors go into the canonical problem first and from there into the workspace. Both
    // steps must precede conic_mapback, which reads the workspace.
    canonical_fill(cn, cs);
    EXPECT_EQ(conic_loadcanonicalsol(cn, ws.w), 0) << what;
  } else {
    status = "normalization";
  }
  const ConicSol s = conic_mapback(ws.w);
  EXPECT_EQ(s.result, 0) << what;
  // The direct solve of the original task is only used when every member is a bare variable, with
  // coefficient 1 and no constant.
  bool plain = true;
  for (const auto &k : d.cones)
    for (const auto &m : k.members) plain = plain && m.terms.size() == 1 && m.terms[0].second == 1.0 && m.constant == 0.0;
  std::string s0;
  // A second solve, of the untransformed task, gives an independent optimal value. Otherwise NAN
  // tells expect_optimal to leave that comparison out.
  const double opt = status == "optimal" && plain ? cvxopt_solve(ws.json_original(), &s0) : NAN;
  if (status == "optimal")
    expect_optimal(d, s, what, opt);
  else if (status == "primal infeasible" || status == "normalization")
    expect_infeasible(d, s, what);
  else if (status == "dual infeasible")
    expect_ray(d, s, what);
  else
    ADD_FAILURE() << what << ": " << status;
  // Released only after the checks and on every path, including the one where the normalization
  // decided the task.
  conic_canonical_free(&cn);
  return status;
}

// A task with a single cone and neither rows nor costs. The cone may be of any type; alpha is left
// empty for the exponential ones.
ConicDesc powtask(int32_t type, std::vector<ConicBound> vars, std::vector<ConicMember> m, std::vector<double> alpha) {
  ConicDesc d;
  d.vars = std::move(vars);
  d.cones = {cone(type, std::move(m), std::move(alpha))};
  return d;
}

// Builds a task whose cones all share one type and list plain variable indices as members. It also
// serves for rotated quadratic and zero cones; rows and columns are optional.
ConicDesc quadtask(std::vector<ConicBound> vars, std::vector<double> c, int32_t type,
                   std::vector<std::vector<int32_t>> cones, std::vector<ConicBound> rows = {},
                   std::vector<std::vector<std::pair<int32_t, double>>> cols = {}) {
  ConicDesc d;
  d.vars = std::move(vars);
  d.c = std::move(c);
  d.rows = std::move(rows);
  d.cols = std::move(cols);
  for (const auto &k : cones) {
    std::vector<ConicMember> m;
    for (int32_t j : k) m.push_back(cvar(j));
    d.cones.push_back(cone(type, m));
  }
  return d;
}

}  // namespace

// ---------------------------------------------------------------------------
// The strong oracle.

TEST(ConicMapBackCvxopt, HandTasksOfEveryRecordType) {
  if (!have_cvxopt()) GTEST_SKIP() << "Debian's python3-cvxopt is not installed";
  // Gathers the record types over all tasks of this test; the coverage check at the end reads it.
  std::set<int32_t> seen;
  struct Case {
    const char *what;
    ConicDesc d;
  };
  // Small tasks with answers that can be worked out by hand. In "head over constants" the head
  // must reach sqrt(9 + 16) = 5, so the minimum is 5; in "tail between constants" the free member
  // may go to -sqrt(25 - 9) = -4.
  const std::vector<Case> cases = {
      // QUAD heads: an implied lower bound (4), a lower bound the cone implies (16).
      {"implied lower", quadtask({up(4.0), lo(1.0), rg(-2.0, 2.0)}, {1.0, -1.0, 0.5}, CONE_QUADRATIC, {{0, 1, 2}})},
      {"dropped lower", quadtask({lo(-1.0), fr(), rg(1.0, 2.0)}, {1.0, 0.3, 0.0}, CONE_QUADRATIC, {{0, 1, 2}})},
      // Constant members merged (2) and negated ones, a rotated cone rebuilt (3).
      {"merged constants", quadtask({lo(0.0), up(1.0), fx(3.0), fx(4.0), fx(0.0)}, {1.0, 0.5, 0.0, 0.0, 0.0},
                                    CONE_QUADRATIC, {{0, 1, 2, 3, 4}})},
      {"rotated rebuilt", quadtask({lo(0.0), lo(0.0), fx(2.0), up(1.0)}, {1.0, 1.0, 0.0, 1.0}, CONE_ROTATED_QUADRATIC,
                                   {{0, 1, 2, 3}})},
      // Both rotated heads constant (5); all constant (1).
      {"rotated to quad", quadtask({fx(1.0), fx(2.0), fr(), rg(-1.0, 1.0)}, {0.0, 0.0, -1.0, 1.0},
                                   CONE_ROTATED_QUADRATIC, {{0, 1, 2, 3}})},
      {"constant cone", quadtask({fx(5.0), fx(3.0), lo(0.0)}, {0.0, 0.0, 1.0}, CONE_QUADRATIC, {{0, 1}})},
      // One non-constant member: 7, 8 at the head and in the tail, 9, 10, 11, 12.
      {"only head", quadtask({fr(), fx(0.0), fx(0.0)}, {1.0, 0.0, 0.0}, CONE_QUADRATIC, {{0, 1, 2}})},
      {"head over constants", quadtask({fr(), fx(3.0), fx(4.0)}, {1.0, 0.0, 0.0}, CONE_QUADRATIC, {{0, 1, 2}})},
      {"tail between constants", quadtask({fx(5.0), fr(), fx(3.0)}, {0.0, 1.0, 0.0}, CONE_QUADRATIC, {{0, 1, 2}})},
      {"rotated zero head", quadtask({fx(0.0), fr(), fx(0.0)}, {0.0, 1.0, 0.0}, CONE_ROTATED_QUADRATIC, {{0, 1, 2}})},
      {"rotated fixed tail", quadtask({fx(1.0), fr(), fx(2.0)}, {0.0, 1.0, 0.0}, CONE_ROTATED_QUADRATIC, {{0, 1, 2}})},
      {"rotated tail free", quadtask({fx(2.0), fx(1.0), fr()}, {0.0, 0.0, -1.0}, CONE_ROTATED_QUADRATIC, {{0, 1, 2}})},
      {"rotated two lower", quadtask({fr(), fr(), fx(0.0)}, {1.0, 2.0, 0.0}, CONE_ROTATED_QUADRATIC, {{0, 1, 2}})},
      {"rotated one lower", quadtask({fx(1.0), fr(), fx(0.0)}, {0.0, 1.0, 0.0}, CONE_ROTATED_QUADRATIC, {{0, 1, 2}})},
      // One-member cones: fixed at the bound (22), already implied (25), beyond a lower bound.
      {"greater to fixed", quadtask({rg(0.0, 5.0), fx(3.0), fx(4.0)}, {1.0, 0.0, 0.0}, CONE_QUADRATIC, {{0, 1, 2}})},
      {"greater implied", quadtask({lo(6.0), fx(3.0), fx(4.0)}, {1.0, 0.0, 0.0}, CONE_QUADRATIC, {{0, 1, 2}})},
      // Nearly equal bounds on a row (13) and a variable (14).
      {"nearly fixed", quadtask({rg(1.0, 1.0 + 1e-12), lo(0.0), fr()}, {1.0, 1.0, 0.0}, CONE_QUADRATIC, {{1, 2}},
                                {rg(2.0, 2.0 + 1e-12)}, {{{0, 1.0}}, {{0, 1.0}}})},
      // A free row over a cone member and a linear variable reports their sum.
      {"free row over a member", quadtask({lo(0.0), rg(1.0, 2.0), fr(), rg(1.0, 2.0)}, {1.0, 0.0, 0.0, 1.0},
                                          CONE_QUADRATIC, {{0, 1, 2}}, {fr()}, {{{0, 1.0}}, {}, {}, {{0, 1.0}}})},
      // Zero cones (15 to one-member equal-zero cones, 18 and 19).
      {"zero cone", quadtask({fr(), fx(0.0), lo(-1.0)}, {1.0, 0.0, 1.0}, CONE_ZERO, {{0, 1}}, {lo(-3.0)},
                             {{{0, 1.0}}, {}, {{0, 1.0}}})},
  };
  for (const auto &c : cases) solveandcheck(c.d, c.what, &seen);
  // Members with coefficients and fixed terms: the implied bound of 2x is x >= 0
  // with its dual halved into the member's; the fixed z of a member replaced by
  // one-member cones gets the member's dual once.
  auto composite = [](int32_t type, std::vector<ConicBound> vars, std::vector<double> c,
                      std::vector<ConicMember> members) {
    ConicDesc d;
    d.vars = std::move(vars);
    d.c = std::move(c);
    d.cones = {cone(type, std::move(members))};
    return d;
  };
  // The member x0 + 2 x1 + 0.5. With x1 fixed at 1 it is x0 + 2.5, so as a lone head it gives x0
  // >= -2.5, and over the constants 3 and 4 it gives x0 >= 2.5.
  const ConicMember tz{{{0, 1.0}, {1, 2.0}}, 0.5};
  const std::vector<Case> more = {
      {"implied lower of 2x", composite(CONE_QUADRATIC, {up(4.0), rg(-1.0, 1.0)}, {1.0, 0.0}, {cvar(0, 2.0), cvar(1)})},
      {"only head with a fixed term", composite(CONE_QUADRATIC, {fr(), fx(1.0), fx(0.0)}, {1.0, 0.0, 0.0}, {tz, cvar(2)})},
      {"head over constants with a fixed term",
       composite(CONE_QUADRATIC, {fr(), fx(1.0), fx(3.0), fx(4.0)}, {1.0, 0.0, 0.0, 0.0}, {tz, cvar(2), cvar(3)})},
      {"rotated one lower with a fixed term",
       composite(CONE_ROTATED_QUADRATIC, {fr(), fx(1.0), fx(1.0), fx(0.0)}, {1.0, 0.0, 0.0, 0.0}, {tz, cvar(2), cvar(3)})},
      {"rotated two lower with a fixed term",
       composite(CONE_ROTATED_QUADRATIC, {fr(), fx(1.0), fr(), fx(0.0)}, {1.0, 0.0, 1.0, 0.0}, {tz, cvar(2), cvar(3)})},
      {"rotated fixed tail with a fixed term",
       composite(CONE_ROTATED_QUADRATIC, {fr(), fx(1.0), fx(1.0), fx(2.0)}, {1.0, 0.0, 0.0, 0.0}, {tz, cvar(2), cvar(3)})},
      // 2 - x between -4 and 4: one-member cones on a negative coefficient
      // become the bounds -2 <= x <= 6 the other way round.
      {"one-member cones on a negative coefficient",
       composite(CONE_QUADRATIC, {fx(5.0), fr(), fx(3.0)}, {0.0, 1.0, 0.0}, {cvar(0), cvar(1, -1.0, 2.0), cvar(2)})},
      {"one-member cones on a negative coefficient, upper side",
       composite(CONE_QUADRATIC, {fx(5.0), fr(), fx(3.0)}, {0.0, -1.0, 0.0}, {cvar(0), cvar(1, -1.0, 2.0), cvar(2)})},
      // 5 - x with x in [0, 1]: the member's lower bound is x's upper one.
      {"ranged member with a negative coefficient",
       composite(CONE_QUADRATIC, {lo(0.0), rg(0.0, 1.0)}, {1.0, 0.1}, {cvar(0), cvar(1, -1.0, 5.0)})},
      {"tail between constants with a fixed term",
       composite(CONE_QUADRATIC, {fr(), fx(1.0), fx(5.0), fx(3.0)}, {-1.0, 0.0, 0.0, 0.0}, {cvar(2), tz, cvar(3)})},
  };
  for (const auto &c : more) solveandcheck(c.d, c.what, &seen);
  // Semidefinite variables of order 1 and 2 whose dual has an off-diagonal entry.
  ConicDesc sd;
  // The row reads X10 + x = 1, the cost tr X + 3 x. Since tr X >= 2 |X10|, the optimum puts
  // everything on X: cost 2, y = 2, and the dual slack of X gets the off-diagonal entry 0 - 2 *
  // 0.5 = -1.
  sd.rows = {fx(1.0)};
  sd.barvars = {ConicBarvar{2, {{0, 0, 1.0}, {1, 1, 1.0}}, {{0, {{1, 0, 0.5}}}}},
                ConicBarvar{1, {{0, 0, 3.0}}, {{0, {{0, 0, 1.0}}}}}};
  solveandcheck(sd, "small semidefinite", &seen);
  // Random tasks: slacks of every row kind, free variables, semidefinite variables.
  std::mt19937 g(58);
  for (int32_t t = 0; t < 12; t++) {
    // Variant 0 except at t = 3, 7 and 11, which take 1, 2 and 1. The flag t % 3 == 2 follows its
    // own rhythm, so it meets both zero and nonzero variants.
    const int32_t variant = t % 4 == 3 ? 1 + (t / 4) % 2 : 0;
    solveandcheck(conic_randomtask(g, t % 3 == 2, variant), "random " + std::to_string(t), &seen);
  }
  // Every record type CVXOPT's cones reach; 17, 21 and 23 need more than single
  // plain members, the rest needs exponential and power cones.
  for (int32_t t : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 18, 19, 20, 22, 25, 34, 35})
    EXPECT_TRUE(seen.count(t)) << "record type " << t << " not seen";
  std::string list;
  for (int32_t t : seen) list += " " + std::to_string(t);
  printf("record types seen:%s\n", list.c_str());
}

// ---------------------------------------------------------------------------
// The driver.

namespace {

// A normalized workspace of d whose own solution is allocated and cleared.
struct OwnSol {
  // The workspace keeps the real log of the normalization. Tests then write solution values by
  // hand and let conic_mapback undo that log.
  ConicWs ws;
  explicit OwnSol(const ConicDesc &d, bool tracked = false) : ws(d, tracked) {
    EXPECT_EQ(ws.normalize(), 0);
    // A normalization that has already written a solution must keep it, so storage is allocated
    // and cleared only when there is none.
    if (ws.w->hassol == 0) {
      EXPECT_EQ(conic_allocsol(ws.w), 0);
      conic_resetsol(ws.w);
    }
  }
  conic_reform *w() { return ws.w; }
  // Appends a record of the given int32 fields.
  void record(std::vector<int32_t> f) {
    std::vector<const void *> data;
    std::vector<int64_t> bytes;
    // The loop variable must be a reference: the stored address then points into f, which lives
    // until the write returns. A copy would leave every pointer on the same dead local.
    for (const int32_t &v : f) data.push_back(&v), bytes.push_back(4);
    ASSERT_EQ(conic_writechg(ws.w, 4 * (int64_t)f.size(), (int32_t)f.size(), data.data(), bytes.data()), 0);
  }
};

// Death tests match their pattern against the child's stderr, so the library's messages have to be
// routed there to be seen.
void tostderr(sysenv *sys) {
  sysenv_addsink(sys, 0, nullptr, [](void *, const char *text) { fputs(text, stderr); });
}

// A task the normalization leaves alone: one fixed row over x0 and three free variables in a
// quadratic cone. Its change log is empty, so any record found in it was added by a test.
ConicDesc plainquad() {
  ConicDesc d;
  d.rows = {fx(1.0)};
  d.vars = {fr(), fr(), fr()};
  d.cols = {{{0, 1.0}}};
  d.cones = {cone(CONE_QUADRATIC, {cvar(0), cvar(1), cvar(2)})};
  return d;
}

}  // namespace

TEST(ConicMapBack, EmptyLogCopiesTheOwnSolution) {
  OwnSol o(plainquad());
  conic_reform *w = o.w();
  ASSERT_EQ(chg_count(w->chglog), 0);
  w->prosta = 1, w->solsta = 16;
  w->skc[0] = 5, w->y[0] = 0.25, w->xc[0] = 1.0, w->slc[0] = 0.25;
  // An optimal pair on the boundary: 1 = |(0.6, 0.8)| and 0.5 = |(0.3, 0.4)|, with product 0.5 -
  // 0.18 - 0.32 = 0.
  const double x[3] = {1.0, 0.6, 0.8}, sd[3] = {0.5, -0.3, -0.4};
  for (int32_t j = 0; j < 3; j++) w->skx[j] = 2, w->xx[j] = x[j], w->slotdual[j] = sd[j];
  // A marker value that must not come through to the result.
  w->skn[0] = 9;
  const ConicSol s = conic_mapback(w);
  EXPECT_EQ(s.result, 0);
  EXPECT_EQ(s.prosta, 1);
  EXPECT_EQ(s.solsta, 16);
  EXPECT_EQ(s.skc, std::vector<int32_t>{5});
  EXPECT_EQ(s.y, std::vector<double>{0.25});
  EXPECT_EQ(s.xc, std::vector<double>{1.0});
  EXPECT_EQ(s.slc, std::vector<double>{0.25});
  EXPECT_EQ(s.suc, std::vector<double>{0.0});
  EXPECT_EQ(s.xx, std::vector<double>(x, x + 3));
  EXPECT_EQ(s.slotdual, std::vector<double>(sd, sd + 3));
  EXPECT_EQ(s.skn, std::vector<int32_t>{0});  // untouched cones: status 0, not the own skn
  EXPECT_EQ(s.skx, std::vector<int32_t>(3, 2));
}

TEST(ConicMapBack, CertificateFactorDropsTheBoundOffsets) {
  // Row x <= 2 gets a slack s with x + s = 2: its activity is 2*factor - s.
  ConicDesc d;
  // One upper and one lower row over the same variable, so both signs of slack are covered by a
  // single record.
  d.rows = {up(2.0), lo(1.0)};
  d.vars = {lo(0.0)};
  d.cols = {{{0, 1.0}, {1, 1.0}}};
  for (int32_t prosta : {0, 1, 2, 3, 4, 5, 6, 7}) {
    OwnSol o(d);
    conic_reform *w = o.w();
    // The test pokes slack variables by index, so it first confirms that the log starts with the
    // expected record.
    ASSERT_EQ(chg_type(w->chglog, 0), CHG_ROW_BOUNDS_TO_SLACKS);
    ASSERT_EQ(w->numvar, 3);  // x, the lower row's slack, the upper row's slack
    w->prosta = prosta;
    w->xx[1] = 0.25;  // lower row: xc = 1*factor + 0.25
    w->xx[2] = 0.5;   // upper row: xc = 2*factor - 0.5
    // The upper row's slack sits at its lower bound 0 with dual 0.75. Because the slack enters
    // with opposite sign, this must come back as key 4 and suc = 0.75 on the row.
    w->skx[2] = 3, w->slx[2] = 0.75, w->skx[1] = 2;
    const ConicSol s = conic_mapback(w);
    // Statuses from 4 on drop the offsets. With status 1 the first row reads 2 - 0.5 = 1.5, with
    // status 5 it reads -0.5. These values are exact in binary, so the comparison can be exact.
    const double f = prosta >= 4 ? 0.0 : 1.0;
    EXPECT_EQ(s.xc[0], 2.0 * f - 0.5) << prosta;
    EXPECT_EQ(s.xc[1], 1.0 * f + 0.25) << prosta;
    EXPECT_EQ(s.skc[0], 4) << "LOW of the slack is UPR of the row";
    EXPECT_EQ(s.suc[0], 0.75);
    EXPECT_EQ(s.slc[0], 0.0);
  }
}

TEST(ConicMapBackDeathTest, BadStatusesAndRecordsStop) {
  // The workspace is built inside the statement, so that all of it happens in the child process
  // that is meant to die. 17 lies just past the status 16 that the empty-log test accepts.
  EXPECT_DEATH(
      {
        OwnSol o(plainquad());
        tostderr(o.w()->sys);
        o.w()->solsta = 17;
        conic_mapback(o.w());
      },
      "Invalid solsta: 17");
  // A record that holds nothing but its type, 24, must stop the walk.
  EXPECT_DEATH(
      {
        OwnSol o(plainquad());
        tostderr(o.w()->sys);
        o.record({24});
        conic_mapback(o.w());
      },
      "Assertion failed");
  // These types have no undo step: the walk must print its table of types and then the number it
  // met. The spelling "Unknow" belongs to the expected output and has to match it.
  for (int32_t type : {30, 33, 36}) {
    EXPECT_DEATH(
        {
          OwnSol o(plainquad());
          tostderr(o.w()->sys);
          o.record({type, 0});
          conic_mapback(o.w());
        },
        "CHG_ROTATED_QUADRATIC_ONLY_ONE_LOWER: 12\nCHG_PRIMAL_POWER_TO_LOWER_ZERO:       30\n"
        "CHG_PRIMAL_POWER_TO_LOWER:            31\nUnknow: " +
            std::to_string(type) + "\n.*Assertion failed")
        << type;
  }
}

TEST(ConicMapBackOutOfMemory, EveryAllocationFailsCleanly) {
  // The fixed seed gives the same task on every run, so a failing n can be reproduced.
  std::mt19937 g(5858);
  const ConicDesc d = conic_randomtask(g, true, 0);
  int32_t statefailures = 0, stepfailures = 0;
  // The loop has no bound of its own: it ends at the first n for which no allocation failed, when
  // every allocation of the walk has been made to fail once.
  for (int64_t n = 1;; n++) {
    // A fresh tracked workspace per round, since a failed walk leaves the previous one half
    // undone.
    ConicWs ws(d, true);
    canonical *cn = nullptr;
    ASSERT_EQ(ws.buildcanonical(&cn), 0);
    ASSERT_NE(cn, nullptr);
    cn->prosta = cn->solsta = 1;  // a zero solution: the walk runs all the same
    ASSERT_EQ(conic_loadcanonicalsol(cn, ws.w), 0);
    // Counted from here, so building and loading succeed and the n-th allocation inside
    // conic_mapback is the one that fails.
    ws.fa.fail_at = ws.fa.count + n;
    const ConicSol s = conic_mapback(ws.w);
    const bool failed = ws.fa.failed;
    // The failure is switched off before freeing and teardown, so that they run under normal
    // conditions; the flag was read first.
    ws.fa.fail_at = 0;
    conic_canonical_free(&cn);
    EXPECT_EQ(ws.teardown(), 0) << n;
    if (!failed) {
      EXPECT_EQ(s.result, 0);
      break;
    }
    EXPECT_EQ(s.result, 1) << n;
    // Zero statuses together with NAN values mean the walk stopped before any result was copied,
    // so the output arrays must still hold their fill values: NAN for numbers, -1 for keys.
    if (s.prosta == 0 && s.solsta == 0 && std::isnan(s.xx[0])) {
      statefailures++;  // nothing copied out
      for (double v : s.xc) EXPECT_TRUE(std::isnan(v)) << n;
      for (int32_t k : s.skx) EXPECT_EQ(k, -1) << n;
    } else {
      // Here the statuses did get out, so xx must be filled as well even though the result reports
      // an error.
      stepfailures++;  // an undo step lacked scratch memory: the state as it stands
      EXPECT_EQ(s.solsta, 1) << n;
      for (double v : s.xx) EXPECT_FALSE(std::isnan(v)) << n;
    }
    // Stops a walk that would go on failing for ever.
    ASSERT_LT(n, 200);
  }
  // Guards the test itself: both kinds of failure must really have occurred, or the branches above
  // checked nothing.
  EXPECT_GT(statefailures, 10);
  EXPECT_GT(stepfailures, 0);
}

// ---------------------------------------------------------------------------
// Certificates that the normalization writes, one task each, mapped back and
// checked as certificates of the task.

TEST(ConicMapBack, NormalizationCertificatesOfEveryKind) {
  // Needed by solveandcheck's signature; this test does not look at it.
  std::set<int32_t> seen;
  struct Case {
    const char *what;
    ConicDesc d;
  };
  // Each task contradicts itself in its data. The head 3 is below the tail 4; a bound x0 <= 4
  // meets x0 >= 5; the exponential point (1, 1, 1) would need 1 >= e; the dual power point reaches
  // about 1.84 against a tail of 5.
  const std::vector<Case> cases = {
      {"crossing row bounds", quadtask({fr(), fr()}, {0.0, 0.0}, CONE_QUADRATIC, {{0, 1}}, {rg(2.0, 1.0)}, {{{0, 1.0}}})},
      {"crossing variable bounds", quadtask({rg(2.0, 1.0), fr()}, {0.0, 0.0}, CONE_QUADRATIC, {{1, 0}})},
      {"constant point outside", quadtask({fx(3.0), fx(4.0)}, {0.0, 0.0}, CONE_QUADRATIC, {{0, 1}})},
      {"constant rotated point outside",
       quadtask({fx(1.0), fx(1.0), fx(3.0)}, {0.0, 0.0, 0.0}, CONE_ROTATED_QUADRATIC, {{0, 1, 2}})},
      {"no room for the free member", quadtask({fx(3.0), fr(), fx(4.0)}, {0.0, 0.0, 0.0}, CONE_QUADRATIC, {{0, 1, 2}})},
      {"negative rotated head", quadtask({fx(-1.0), fr(), fx(2.0)}, {0.0, 0.0, 0.0}, CONE_ROTATED_QUADRATIC, {{0, 1, 2}})},
      {"nonzero constant in a zero cone", quadtask({fx(1.0), fr()}, {0.0, 0.0}, CONE_ZERO, {{0}})},
      {"zero outside the bounds", quadtask({rg(1.0, 2.0)}, {0.0}, CONE_ZERO, {{0}})},
      {"lower bound beyond the upper", quadtask({up(4.0), fx(3.0), fx(4.0)}, {0.0, 0.0, 0.0}, CONE_QUADRATIC, {{0, 1, 2}})},
      {"upper bound below the lower", quadtask({fx(5.0), lo(6.0), fx(3.0)}, {0.0, 0.0, 0.0}, CONE_QUADRATIC, {{0, 1, 2}})},
      {"constant exponential point outside", powtask(CONE_PRIMAL_EXP, {fx(1.0), fx(1.0), fx(1.0)}, {cvar(0), cvar(1), cvar(2)}, {})},
      {"constant dual exponential point outside", powtask(CONE_DUAL_EXP, {fx(1.0), fx(1.0), fx(1.0)}, {cvar(0), cvar(1), cvar(2)}, {})},
      {"negative constant power head", powtask(CONE_PRIMAL_POWER, {fx(-1.0), fr(), fr()}, {cvar(0), cvar(1), cvar(2)}, {0.3, 0.7})},
      {"constant power point outside", powtask(CONE_PRIMAL_POWER, {fx(1.0), fx(1.0), fx(2.0)}, {cvar(0), cvar(1), cvar(2)}, {0.3, 0.7})},
      {"constant dual power point outside", powtask(CONE_DUAL_POWER, {fx(1.0), fx(1.0), fx(5.0)}, {cvar(0), cvar(1), cvar(2)}, {0.3, 0.7})},
  };
  for (const auto &c : cases) {
    // The status must be "normalization", so no solver runs. That is why this test needs no check
    // for CVXOPT and can include exponential and power cones.
    EXPECT_EQ(solveandcheck(c.d, c.what, &seen), "normalization") << c.what;
  }
}

// ---------------------------------------------------------------------------
// Exponential and power cones: the replacing cones hold hand-set duals on
// the boundary, complementary to a primal point; the rebuilt duals must lie in
// the dual of the original cone and be complementary to the point.

namespace {

// One hand-made optimal pair for a normalized task. The primal point and the duals must be
// complementary, or the checks after the walk would fail for reasons outside the undo steps.
struct PowCase {
  const char *what;
  ConicDesc d;
  std::vector<double> x;                                        // the primal point
  // The cone numbers are those of the normalized workspace, where the task's cone is 0 and its
  // replacements follow from 1 on.
  std::vector<std::pair<int32_t, std::vector<double>>> duals;  // (cone, slot duals) of replacing cones
  std::vector<std::pair<int32_t, double>> boundduals;          // variable, slx (>= 0) or -sux (< 0)
  std::vector<int32_t> types;                                   // records the normalization must write
  int32_t status;                                               // cone status wanted (-1: any)
};


}  // namespace

TEST(ConicMapBack, ExponentialAndPowerUndoWithHandSetDuals) {
  // With t = -0.5 the dual (exp(0.5), -1.5, -1) pairs with the point to 1 - 1.5 + 0.5 = 0, and
  // both lie on their boundaries.
  const double t = -0.5;  // boundary point (e^t, 1, t) of the primal cone
  // Power cone P(0.3, 0.7) boundary: u0^0.3 u1^0.7 = |u2|.
  const double u0 = 2.0, u1 = 0.5, r = std::pow(u0, 0.3) * std::pow(u1, 0.7);
  // v31 solves v^0.3 * 2^0.7 = 1.5 and is about 0.767: the smallest value the free leading member
  // may take beside the constants 2 and -1.5.
  const double c1 = 2.0, tv = -1.5, v31 = std::pow(1.5 / std::pow(c1, 0.7), 1.0 / 0.3);
  // The largest tail that the constant heads 2 and 3 allow, about 2.656.
  const double p32 = std::pow(2.0, 0.3) * std::pow(3.0, 0.7);
  const std::vector<PowCase> cases = {
      {"dual exponential",
       powtask(CONE_DUAL_EXP, {fr(), fr(), fr()}, {cvar(0), cvar(1), cvar(2)}, {}),
       {std::exp(t) / kE, -t, -1.0},
       {{1, {std::exp(-t), t - 1.0, -1.0}}},
       {},
       {CHG_DUAL_EXP_TO_PRIMAL_EXP},
       -1},
      {"dual power",
       powtask(CONE_DUAL_POWER, {fr(), fr(), fr()}, {cvar(0), cvar(1), cvar(2)}, {0.3, 0.7}),
       {0.3 * u0, 0.7 * u1, r},
       {{1, {0.3 * r / u0, 0.7 * r / u1, -1.0}}},
       {},
       {CHG_DUAL_POWER_TO_PRIMAL_POWER},
       -1},
      {"split power",
       powtask(CONE_PRIMAL_POWER, {fr(), fr(), fr(), fr()}, {cvar(0), cvar(1), cvar(2), cvar(3)}, {0.3, 0.7}),
       {u0, u1, 0.6 * r, 0.8 * r, r},
       {{1, {0.3 * r / u0, 0.7 * r / u1, -1.0}}, {2, {1.0, -0.6, -0.8}}},
       {},
       {CHG_CONE_SPLIT_IN_TWO},
       -1},
      {"half power",
       powtask(CONE_PRIMAL_POWER, {fr(), fr(), fr()}, {cvar(0), cvar(1), cvar(2)}, {0.5, 0.5}),
       {std::sqrt(2.0), 2.0 * std::sqrt(2.0), 2.0},
       {{1, {2.0, 1.0, -2.0}}},
       {},
       {CHG_POWER_TO_ROTATED_QUADRATIC},
       -1},
      {"power without a tail",
       powtask(CONE_PRIMAL_POWER, {fr(), fr()}, {cvar(0), cvar(1)}, {0.3, 0.7}),
       {0.0, 1.0},
       {},
       {{0, 0.5}},
       {CHG_CONE_TO_SINGLETONS, CHG_GREATER_THAN_TO_LOWER},
       8},
      {"constant leading member, negative tail",
       powtask(CONE_PRIMAL_POWER, {fr(), fx(c1), fx(tv)}, {cvar(0), cvar(1), cvar(2)}, {0.3, 0.7}),
       {v31, c1, tv},
       {},
       {{0, 0.8}},
       {CHG_PRIMAL_POWER_TO_LOWER, CHG_GREATER_THAN_TO_LOWER},
       -1},
      {"constant leading member, positive tail",
       powtask(CONE_PRIMAL_POWER, {fx(c1), fr(), fx(-tv)}, {cvar(0), cvar(1), cvar(2)}, {0.7, 0.3}),
       {c1, v31, -tv},
       {},
       {{1, 0.8}},
       {CHG_PRIMAL_POWER_TO_LOWER, CHG_GREATER_THAN_TO_LOWER},
       -1},
      {"constant leading member, zero tail",
       powtask(CONE_PRIMAL_POWER, {fr(), fx(c1), fx(0.0)}, {cvar(0), cvar(1), cvar(2)}, {0.3, 0.7}),
       {0.0, c1, 0.0},
       {},
       {{0, 0.8}},
       {CHG_PRIMAL_POWER_TO_LOWER, CHG_GREATER_THAN_TO_LOWER},
       -1},
      {"constant leading member, no dual",
       powtask(CONE_PRIMAL_POWER, {fr(), fx(c1), fx(tv)}, {cvar(0), cvar(1), cvar(2)}, {0.3, 0.7}),
       {v31 + 1.0, c1, tv},
       {},
       {},
       {CHG_PRIMAL_POWER_TO_LOWER, CHG_GREATER_THAN_TO_LOWER},
       2},
      {"power without a tail over a fixed member",
       powtask(CONE_PRIMAL_POWER, {fx(1.0), fr()}, {cvar(0), cvar(1)}, {0.3, 0.7}),
       {1.0, 0.0},
       {},
       {{1, 0.5}},
       {CHG_CONE_TO_SINGLETONS, CHG_GREATER_THAN_REMOVED, CHG_GREATER_THAN_TO_LOWER},
       8},
      // -x0 with x0 <= 0 in an exponential cone with a constant member: the
      // cone implies the bound.
      {"exponential cone implying an upper bound",
       powtask(CONE_PRIMAL_EXP, {up(0.0), fx(1.0), fr()}, {cvar(0, -1.0), cvar(1), cvar(2)}, {}),
       {-std::exp(t), 1.0, t},
       {{0, {std::exp(-t), t - 1.0, -1.0}}},
       {},
       {CHG_VARIABLE_UPPER_DROPPED},
       0},
      {"constant leading members",
       powtask(CONE_PRIMAL_POWER, {fx(2.0), fx(3.0), rg(-10.0, 10.0)}, {cvar(0), cvar(1), cvar(2)}, {0.3, 0.7}),
       {2.0, 3.0, p32},
       {},
       {{2, -0.6}},
       {CHG_PRIMAL_POWER_REDUCED, CHG_GREATER_THAN_TO_LOWER, CHG_LESS_THAN_TO_UPPER},
       -1},
  };
  for (const auto &c : cases) {
    OwnSol o(c.d);
    conic_reform *w = o.w();
    // A case that the normalization settles by itself would test a certificate instead of the
    // hand-set duals.
    ASSERT_EQ(w->prosta, 0) << c.what;
    std::set<int32_t> types;
    for (int64_t r = 0; r < chg_count(w->chglog); r++) types.insert(chg_type(w->chglog, r));
    // Only the listed records are required; others may be present as well.
    for (int32_t ty : c.types) EXPECT_TRUE(types.count(ty)) << c.what << " record " << ty;
    // The point is given in the normalized task's variables, so this also checks that no slack
    // variable was added.
    ASSERT_EQ(c.x.size(), (size_t)w->numvar) << c.what;
    for (int32_t j = 0; j < w->numvar; j++) w->xx[j] = c.x[(size_t)j], w->skx[j] = 2;
    for (const auto &kd : c.duals) {
      ASSERT_LT(kd.first, w->numcone) << c.what;
      // Duals written to a removed cone would not take part in the walk, so the target must be a
      // live one.
      ASSERT_FALSE(o.ws.removed(kd.first)) << c.what;
      const conerec *k = conic_getcone(w, kd.first);
      for (size_t i = 0; i < kd.second.size(); i++) w->slotdual[k->slotbeg + (int64_t)i] = kd.second[i];
    }
    // The sign picks the side: 0.8 becomes slx with key 3, and -0.6 becomes sux = 0.6 with key 4.
    for (const auto &b : c.boundduals) {
      if (b.second >= 0.0)
        w->slx[b.first] = b.second, w->skx[b.first] = 3;
      else
        w->sux[b.first] = -b.second, w->skx[b.first] = 4;
    }
    const ConicSol s = conic_mapback(w);
    ASSERT_EQ(s.result, 0);
    const ConicCone &k = c.d.cones[0];
    // The task has one cone, so its rebuilt duals stand at the front of slotdual, one per member.
    const std::vector<double> z(s.slotdual.begin(), s.slotdual.begin() + (int64_t)k.members.size());
    std::vector<double> m;
    for (const auto &mem : k.members) {
      double v = mem.constant;
      // Member values are computed from the original task's description, not from the normalized
      // cones, so the check does not depend on the code under test.
      for (const auto &tm : mem.terms) v += tm.second * c.x[(size_t)tm.first];
      m.push_back(v);
    }
    const bool in = inkind(k.type, z, k.alpha, 1e-12);
    std::string zs;
    for (double v : z) zs += " " + std::to_string(v);
    EXPECT_TRUE(in) << c.what << ":" << zs;
    // Complementarity is judged relative to the product of the two norms, with an absolute floor
    // of 1e-12.
    EXPECT_NEAR(dot(z, m), 0.0, 1e-12 * std::max(1.0, std::sqrt(dot(z, z) * dot(m, m)))) << c.what << ":" << zs;
    bool nonzero = false;
    for (double v : z) nonzero = nonzero || v != 0.0;
    // An all-zero dual would pass both checks above. It must therefore appear exactly when the
    // case set no duals.
    EXPECT_EQ(nonzero, !c.duals.empty() || !c.boundduals.empty()) << c.what;
    if (c.status >= 0) EXPECT_EQ(s.skn[0], c.status) << c.what;
    // Stationarity of the variables: what the bound duals lost went to the cone.
    for (size_t i = 0; i < k.members.size(); i++) {
      const int32_t j = k.members[i].terms[0].first;
      // A fixed variable can absorb the cone's dual in its own bound duals, so there is no earlier
      // value to compare with.
      if (c.d.vars[(size_t)j].key == 'x') continue;
      double before = 0.0;
      for (const auto &b : c.boundduals)
        if (b.first == j) before = b.second;
      // The sum of bound dual and cone dual must not change for the variable. When the case sets
      // duals on a replacing cone as well, that dual would enter the sum too, so such cases are
      // left out.
      if (c.duals.empty())
        EXPECT_NEAR(k.members[i].terms[0].second * z[i] + s.slx[(size_t)j] - s.sux[(size_t)j], before, 1e-12)
            << c.what << " " << j;
    }
  }
}

// ---------------------------------------------------------------------------
// The undo steps' own cases.

namespace {

// A record of mixed fields: 'i' int32, 'h' int16, 'd' double.
void writerecord(conic_reform *w, const std::string &kinds, const std::vector<double> &v) {
  // Both arrays get their full size up front, since pointers to their elements are handed to the
  // log and must not move.
  std::vector<int32_t> ints(v.size());
  std::vector<int16_t> shorts(v.size());
  std::vector<const void *> data;
  std::vector<int64_t> bytes;
  int64_t total = 0;
  for (size_t i = 0; i < v.size(); i++) {
    // Each kind pushes one pointer and one size, and the total below reads the last size pushed.
    // kinds must therefore hold one of the three letters for each value: "iidd" makes 4 + 4 + 8 +
    // 8 = 24 bytes.
    if (kinds[i] == 'i') ints[i] = (int32_t)v[i], data.push_back(&ints[i]), bytes.push_back(4);
    if (kinds[i] == 'h') shorts[i] = (int16_t)v[i], data.push_back(&shorts[i]), bytes.push_back(2);
    if (kinds[i] == 'd') data.push_back(&v[i]), bytes.push_back(8);
    total += bytes.back();
  }
  ASSERT_EQ(conic_writechg(w, total, (int32_t)v.size(), data.data(), bytes.data()), 0);
}

// A built (not normalized) workspace of d with a cleared own solution.
struct Built {
  // As the normalization is not run, the log contains only the records that a test writes, which
  // isolates a single undo step.
  ConicWs ws;
  explicit Built(const ConicDesc &d) : ws(d) {
    EXPECT_EQ(ws.build(), 0);
    EXPECT_EQ(conic_allocsol(ws.w), 0);
    conic_resetsol(ws.w);
  }
  // The dual slots of cone k inside the workspace, for writing values before the walk.
  double *s(int32_t k) { return ws.w->slotdual + conic_getcone(ws.w, k)->slotbeg; }
};

}  // namespace

TEST(ConicMapBack, UndoStepCases) {
  // Type 0 without rows only resets the variable count: the type 6 record
  // undone after it checks the count.
  {
    Built b(plainquad());
    conic_setflag(b.ws.w->coneremoved, 0, 0);
    // The log is undone from its end, so the record written second is processed first.
    writerecord(b.ws.w, "iii", {CHG_FREE_VARIABLES_TO_QUADRATIC, 0, 0});
    writerecord(b.ws.w, "iiiii", {CHG_ROW_BOUNDS_TO_SLACKS, 1, 0, 0, 0});
    b.ws.w->xx[1] = 7.0;
    const ConicSol s = conic_mapback(b.ws.w);
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.xx[1], 7.0);
  }
  // Types 13 and 14: a FIX key goes to the bound with the larger dual, other keys stay.
  for (int32_t key : {3, 4, 5}) {
    ConicDesc d = plainquad();
    d.vars[1] = fx(2.0);
    d.rows[0] = fx(1.0);
    Built b(d);
    conic_reform *w = b.ws.w;
    writerecord(w, "iidd", {CHG_VARIABLE_FIXED, 1, 1.0, 3.0});
    writerecord(w, "iidd", {CHG_ROW_FIXED, 0, 0.5, 1.5});
    // The duals are chosen to point to opposite sides: 0.1 < 0.2 sends the variable's key 5 to 4,
    // and 0.3 > 0.2 sends the row's key 5 to 3.
    w->skx[1] = key, w->slx[1] = 0.1, w->sux[1] = 0.2;
    w->skc[0] = key, w->slc[0] = 0.3, w->suc[0] = 0.2;
    const ConicSol s = conic_mapback(w);
    EXPECT_EQ(s.skx[1], key == 5 ? 4 : key);
    EXPECT_EQ(s.skc[0], key == 5 ? 3 : key);
  }
  // Type 2 with nconst 0 permutes and flips; with nconst = nzero the constants get 0.
  {
    ConicDesc d;
    d.vars = {fr(), fr(), fr(), fx(0.0)};
    d.cones = {cone(CONE_QUADRATIC, {cvar(0), cvar(1), cvar(2), cvar(3)}),
               cone(CONE_QUADRATIC, {cvar(0), cvar(2), cvar(1)})};
    Built b(d);
    conic_reform *w = b.ws.w;
    conic_setflag(w->coneremoved, 0, 1);
    // Slot i of the new cone returns to member perm[i] times its sign. With order 0, 2, 1, 3 and
    // signs 1, -1, 1, 1, the slot 0.6 becomes member 2 as -0.6, the slot -0.8 goes to member 1,
    // and the constant member 3 gets 0.
    writerecord(w, "iiiiiiiddddii", {CHG_QUADRATIC_REDUCED, 0, 1, 0, 2, 1, 3, 1, -1, 1, 1, 1, 1});
    b.s(1)[0] = 1.0, b.s(1)[1] = 0.6, b.s(1)[2] = -0.8;
    w->slx[3] = 0.25;
    const ConicSol s = conic_mapback(w);
    EXPECT_EQ(std::vector<double>(s.slotdual.begin(), s.slotdual.begin() + 4),
              (std::vector<double>{1.0, -0.8, -0.6, 0.0}));
    EXPECT_EQ(s.slx[3], 0.25);  // nothing credited
    EXPECT_EQ(s.sux[3], 0.0);
  }
  // Type 8 whose replacing cone is an equal-zero one: status 8 and duals scaled by 1e8.
  {
    ConicDesc d;
    // The constants leave sqrt(25 - 25) = 0 for the free member, so the normalization fixes it at
    // 0.
    d.vars = {fx(5.0), fr(), fx(5.0)};
    d.cones = {cone(CONE_QUADRATIC, {cvar(0), cvar(1), cvar(2)})};
    OwnSol o(d);
    conic_reform *w = o.w();
    ASSERT_EQ(chg_type(w->chglog, 0), CHG_QUADRATIC_ALL_FIXED_BUT_ONE);
    ASSERT_EQ(chg_type(w->chglog, 1), CHG_EQUAL_ZERO_TO_FIXED);
    w->slx[1] = 0.4;
    const ConicSol s = conic_mapback(w);
    EXPECT_EQ(s.skn[0], 8);
    // The large factor lets the small dual 0.4 fit in a cone whose boundary is nearly flat there.
    // Against the point (5, 0, 5) the two big terms cancel, so complementarity holds.
    EXPECT_EQ(s.slotdual, (std::vector<double>{5.0 * 0.4 * 1e8, 0.4, -5.0 * 0.4 * 1e8}));
    // The variable was free in the task, so its temporary bound dual must have moved to the cone
    // completely.
    EXPECT_EQ(s.skx[1], 2);
    EXPECT_EQ(s.slx[1], 0.0);
  }
  // Type 8 with two replacing cones: status 7 only when both were dropped.
  for (double upper : {1.0, 10.0}) {
    ConicDesc d;
    d.vars = {fx(5.0), rg(-1.0, upper), fx(3.0)};
    d.cones = {cone(CONE_QUADRATIC, {cvar(0), cvar(1), cvar(2)})};
    OwnSol o(d);
    o.w()->xx[1] = 0.5;
    const ConicSol s = conic_mapback(o.w());
    EXPECT_EQ(s.skn[0], upper == 1.0 ? 7 : 8) << upper;
  }
  // Type 22 keeps the upper-bound dual and turns the key to UPR when it dominates.
  {
    ConicDesc d;
    // The cone demands x0 >= 5 while the upper bound is 5, so the variable becomes fixed.
    d.vars = {rg(0.0, 5.0), fx(3.0), fx(4.0)};
    d.cones = {cone(CONE_QUADRATIC, {cvar(0), cvar(1), cvar(2)})};
    OwnSol o(d);
    ASSERT_EQ(chg_type(o.w()->chglog, chg_count(o.w()->chglog) - 1), CHG_GREATER_THAN_TO_FIXED);
    o.w()->skx[0] = 5, o.w()->slx[0] = 0.3, o.w()->sux[0] = 0.7;
    const ConicSol s = conic_mapback(o.w());
    EXPECT_EQ(s.sux[0], 0.7);
    EXPECT_EQ(s.slx[0], 0.0);
    EXPECT_EQ(s.skx[0], 4);
    EXPECT_NEAR(s.slotdual[0], 0.3, 1e-15);
    // The lower-bound dual 0.3 becomes the head, and the tail points against the constants with
    // the same norm: 0.3 * 3 / 5 = 0.18 for this member and 0.24 for the other.
    EXPECT_NEAR(s.slotdual[1], -0.3 * 3.0 / 5.0, 1e-15);
  }
  // Type 31 floors a recorded constant below 1e-14; type 32 with c0 <= 0 < c1
  // puts 1e-8 on member 1. Both rebuild duals on the dual cone's boundary.
  for (double cval : {-1.0, 0.0, 1e-14}) {
    ConicDesc d;
    d.vars = {fr(), fr(), fr()};
    d.cones = {cone(CONE_PRIMAL_POWER, {cvar(0), cvar(1), cvar(2)}, {0.3, 0.7}), cone(CONE_GREATER_THAN, {cvar(0)})};
    Built b(d);
    conic_setflag(b.ws.w->coneremoved, 0, 1);
    writerecord(b.ws.w, "iiiidd", {CHG_PRIMAL_POWER_TO_LOWER, 0, 0, 1, cval, -1.0});
    b.s(1)[0] = 0.5;
    const ConicSol s = conic_mapback(b.ws.w);
    const std::vector<double> z(s.slotdual.begin(), s.slotdual.begin() + 3);
    EXPECT_EQ(z[0], 0.5);
    const double A = 0.3, B = 0.7, za = std::pow(0.5 / A, A);
    // The weight at which the slope of za * (w / B)^B equals the floored constant. It is around
    // 5e46, which is why the checks below compare relatively with EXPECT_DOUBLE_EQ.
    const double wv = B * std::pow(1e-14 / za, 1.0 / (B - 1.0));
    EXPECT_DOUBLE_EQ(z[1], wv) << cval;
    EXPECT_DOUBLE_EQ(z[2], za * std::pow(wv / B, B)) << cval;
  }
  {
    ConicDesc d;
    d.vars = {fr(), fr(), fr()};
    d.cones = {cone(CONE_PRIMAL_POWER, {cvar(0), cvar(1), cvar(2)}, {0.3, 0.7}), cone(CONE_GREATER_THAN, {cvar(2)}),
               cone(CONE_LESS_THAN, {cvar(2)})};
    Built b(d);
    conic_setflag(b.ws.w->coneremoved, 0, 1);
    writerecord(b.ws.w, "iiidd", {CHG_PRIMAL_POWER_REDUCED, 0, 1, 0.0, 3.0});
    // The two one-member cones act on the same tail member, so their duals add: 0.2 - 0.5 = -0.3.
    b.s(1)[0] = 0.2, b.s(2)[0] = -0.5;
    const ConicSol s = conic_mapback(b.ws.w);
    const std::vector<double> z(s.slotdual.begin(), s.slotdual.begin() + 3);
    EXPECT_EQ(z[1], 1e-8);
    EXPECT_NEAR(z[2], -0.3, 1e-15);
    // With member 1 set to 1e-8, member 0 has to be large enough for the scaled product to equal
    // the tail's 0.3, which puts the dual on the boundary.
    EXPECT_NEAR(std::pow(z[0] / 0.3, 0.3) * std::pow(z[1] / 0.7, 0.7), 0.3, 1e-12);
  }
}

TEST(ConicMapBackDeathTest, RotatedFromPowerPrintsBeforeItsChecks) {
  EXPECT_DEATH(
      {
        ConicDesc d = plainquad();
        Built b(d);
        tostderr(b.ws.w->sys);
        writerecord(b.ws.w, "iii", {CHG_POWER_TO_ROTATED_QUADRATIC, 0, 5});
        conic_mapback(b.ws.w);
      },
      "src/optimize/conic: k: 0 knew: 5 numconic: 1\n.*Assertion failed");
}

// ---------------------------------------------------------------------------
// Loading the canonical solution.

TEST(ConicLoad, CanonicalSolutionInTheWorkspace) {
  // Rows: 0 fixed, 1 free (over the member x0 and the linear x3). x0 forms the
  // member 2 x0 + 1 of a quadratic cone; x3 has an upper bound only; x4 is fixed.
  ConicDesc d;
  d.rows = {fx(1.0), fr()};
  d.vars = {fr(), fr(), fr(), up(4.0), fx(2.0)};
  d.c = {0.0, 0.0, 0.0, 1.0, 3.0};
  d.cols = {{{1, 1.0}}, {}, {}, {{0, 1.0}, {1, 1.0}}, {{0, 0.5}}};
  d.cones = {cone(CONE_QUADRATIC, {cvar(0, 2.0, 1.0), cvar(1), cvar(2)})};
  // Status 1 loads a solution, where constants count; status 5 loads a certificate, where the same
  // vectors are read without them.
  for (int32_t solsta : {1, 5}) {
    ConicWs ws(d);
    canonical *cn = nullptr;
    ASSERT_EQ(ws.buildcanonical(&cn), 0);
    ASSERT_NE(cn, nullptr);
    conic_reform *w = ws.w;
    ASSERT_EQ(cn->numloli, 1);
    // Positions are taken from the canonical problem's own maps, as its column order differs from
    // the task's. L is the offset of the cone part, since sx is indexed from there.
    const int32_t q3 = cn->colmap[3], L = cn->numloli + cn->numrali;
    const int32_t p0 = cn->conebeg[0] + cn->varmember[0];
    ASSERT_EQ(cn->memscale[0], 2.0);
    ASSERT_EQ(cn->memshift[0], 1.0);
    cn->prosta = solsta == 1 ? 1 : 4;
    cn->solsta = solsta;
    for (int32_t q = 0; q < cn->numvar; q++) cn->xx[q] = 0.0;
    // The head value 5 stands for the member 2 x0 + 1, so x0 must come back as (5 - 1) / 2 = 2, or
    // as 5 / 2 = 2.5 in a certificate.
    cn->xx[p0] = 5.0, cn->xx[cn->conebeg[0] + 1] = 0.6, cn->xx[cn->conebeg[0] + 2] = 0.8;
    cn->xx[q3] = -3.0;  // x3 = 3
    // The canonical column holds -x3, so its lower side is the upper side of x3: key 3 with -0.7
    // must arrive as key 4 with sux = 0.7.
    cn->skbnd[cn->colbnd[q3]] = 3, cn->sbnd[cn->colbnd[q3]] = -0.7;
    cn->y[cn->rowmap[0]] = 0.25;
    for (int32_t i = 0; i < 3; i++) cn->sx[cn->conebeg[0] - L + i] = 0.1 * (i + 1);
    ASSERT_EQ(conic_loadcanonicalsol(cn, w), 0);
    // The factor on all constants: 1 for a solution, 0 for a certificate.
    const double I = solsta == 1 ? 1.0 : 0.0;
    EXPECT_EQ(w->solsta, solsta);
    EXPECT_EQ(w->xx[0], (5.0 - 1.0 * I) / 2.0) << "member scale 2, shift 1";
    EXPECT_EQ(w->skx[3], 4) << "the slack at its bound is the upper bound";
    EXPECT_EQ(w->xx[3], 3.0);
    EXPECT_EQ(w->sux[3], 0.7);
    EXPECT_EQ(w->slx[3], 0.0);
    EXPECT_EQ(w->skx[4], 5);
    EXPECT_EQ(w->xx[4], 2.0 * I);
    // The fixed variable's reduced cost, c - a * y, is split by sign. For a solution it is 3 -
    // 0.125 = 2.875 and goes to slx; for a certificate the cost drops out and 0.125 goes to sux.
    const double Q = 3.0 * I - 0.25 * 0.5;
    EXPECT_EQ(w->slx[4], std::max(Q, 0.0));
    EXPECT_EQ(w->sux[4], std::max(-Q, 0.0));
    EXPECT_EQ(w->skc[1], 2);
    // The sum is 2 + 3 = 5 for the solution and 2.5 + 3 = 5.5 for the certificate.
    EXPECT_EQ(w->xc[1], w->xx[0] + w->xx[3]) << "a free row over a cone member";
    EXPECT_EQ(w->skc[0], 5);
    EXPECT_EQ(w->xc[0], 1.0 * I);
    EXPECT_EQ(w->y[0], 0.25);
    EXPECT_EQ(w->slc[0], 0.25);
    // The cone duals come over unchanged: the member's scale of 2 applies to x0, not to the slot
    // of the member itself.
    for (int32_t i = 0; i < 3; i++) EXPECT_EQ(w->slotdual[i], 0.1 * (i + 1));
    conic_canonical_free(&cn);
  }
}
