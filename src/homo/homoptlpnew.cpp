// The homogeneous self-dual interior-point iteration for linear problems: the settings, the
// starting point, the evaluation of a point, the termination and certificate tests, the step
// lengths and the step choice, the corrector step, the search direction with its check and the
// scaling callback. The main loop is in homoptlpnewloop.cpp.
#include "homo/homoptlpnew.h"

#include <emmintrin.h>

#include <cmath>

#include "cpub/bufenv.h"
#include "cpub/rvector.h"
#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "cpub/util.h"
#include "homo/ipfac.h"
#include "math/spm32.h"

namespace {

// Fractions of the damped full step that homoptlpnew_choosestep tries in turn, from the longest
// down. When the last one, 0.1, also fails, the search goes on by dividing the step by 10, so the
// next trial is 0.01 of the base.
constexpr double kStepFractions[12] = {1.0, 0.9999, 0.999, 0.99, 0.9, 0.8, 0.7, 0.5, 0.4, 0.3, 0.2, 0.1};

// Column of upper bound k.
inline int32_t boundcol(const homoptlpnew *r, int32_t k) { return r->numlow - r->numupp + k; }

// start must come from a sysenv_walltime call made under the same timing flag. The callers leave
// start at 0.0 when timing is off, and the test here keeps that placeholder out of the timers.
void timeadd(homoptlpnew *r, int32_t k, const double *start) {
  if (r->timing) sysenv_timeaccum(r->sys, &r->timers[k], nullptr, start);
}

// The cone's arrow maps: with g on the cone block (root last, g_r^2 - |g_F|^2 = 1) and
// d = g_F'v_F, sign -1 applies W^-1 (v_F += (d/(1 + g_r) - v_r) g_F, v_r = g_r v_r - d) and sign
// +1 applies W (the same with + v_r and + d).
void arrow(int32_t nc, const double *g, double sign, double *v) {
  // vr and d are read before the axpy overwrites v_F; taking them afterwards would give another
  // map. Example with g = (0.75, 1.25), v = (1, 2), sign +1: d = 0.75, the factor is 0.75/2.25 + 2
  // = 2.3333, and v becomes (2.75, 3.25). The form v_r^2 - |v_F|^2 stays 3, and sign -1 leads back
  // to (1, 2).
  int32_t nf = nc - 1;
  double gr = g[nf], vr = v[nf];
  double d = rvector_dot(nf, g, v);
  rvector_axpy(nf, g, v, d / (1.0 + gr) + sign * vr);
  v[nf] = gr * vr + sign * d;
}

// V(q) of the cone block: q mapped through the inverse arrow matrix of h, then through the arrow
// matrix of g.
void conecorrector(int32_t nc, const double *g, const double *h, const double *q, double *v) {
  // Solves h_r v_F + v_r h_F = q_F together with h'v = q_r: eliminating v_F gives v_r first, and
  // back substitution gives the rest. Both divisors, h_r^2 - |h_F|^2 and h_r, are positive only
  // when h lies strictly inside the cone. v must not overlap q or h, since they are read while v
  // is written.
  int32_t nf = nc - 1;
  double hr = h[nf];
  double vr = (hr * q[nf] - rvector_dot(nf, h, q)) / (hr * hr - rvector_sumsq(nf, h));
  for (int32_t i = 0; i < nf; i++) v[i] = (q[i] - vr * h[i]) / hr;
  v[nf] = vr;
  arrow(nc, g, 1.0, v);
}

// J v on the cone block scaled by f, added to y: y_r += f v_r, y_F -= f v_F.
void addjv(int32_t nc, double f, const double *v, double *y) {
  rvector_axpy(nc - 1, v, y, -f);
  y[nc - 1] += f * v[nc - 1];
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Settings, norms, correctors, starting point, regularization and statuses.

void homoptlpnew_clampsettings(homoptlpnew *r) {
  // Each setting is forced into its range rather than rejected: a stepfactor of 0 becomes 0.1 and
  // one of 2 becomes 0.999995. The positive floor of minstep matters to homoptlpnew_choosestep,
  // whose loop ends a failing search when the shrinking step reaches it.
  r->stepfactor = util_minreal(util_maxreal(r->stepfactor, 0.1), 0.999995);
  r->gammabase = util_minreal(util_maxreal(r->gammabase, 1e-6), 0.9999);
  r->minstep = util_maxreal(r->minstep, 1e-10);
  r->betal = util_minreal(util_maxreal(r->betal, 1e-10), 0.5);
  r->bminfactor = util_minreal(util_maxreal(r->bminfactor, 1e-10), 1.0);
  r->keytol = util_maxreal(r->keytol, 0.0);
  r->tolrtigh = util_maxreal(r->tolrtigh, 1.0);
}

// The norms feed the tolerances of homoptlpnew_checkterm, the starting point and the merit
// weights, so they must be set before those are used. nrmbig and nrmcbig are at least 1, which
// keeps the feasibility tolerances from vanishing for tiny data.
void homoptlpnew_norms(homoptlpnew *r) {
  double amax = r->a ? spmat_maxabs(r->a) : 0.0;
  double bmax = util_maxreal(rvector_maxabs(r->numcon, r->b), rvector_maxabs(r->numupp, r->u));
  r->nrmc = rvector_maxabs(r->numvar, r->c);
  r->nrmb = bmax;
  // The bound rows x_j + xu_k = tau u_k belong to the constraint matrix in effect and have
  // coefficients 1, so with upper bounds present the matrix norm cannot be below 1.
  r->nrma = r->numupp != 0 ? util_maxreal(amax, 1.0) : amax;
  r->nrmbig = util_maxreal(util_maxreal(1.0, amax), bmax);
  r->nrmcbig = util_maxreal(util_maxreal(1.0, amax), r->nrmc);
}

// Chooses the number of correctors from the share of s, the cost on the solve side, in the total f
// + s: the smaller the share, the more correctors pay off. With s0 = 0, m = 100, n = 200 and no
// upper bounds, s = 3 (400 + 2800) = 9600; f = 90400 gives a share of 0.096, hence 7. A maxncorset
// of 0 or more overrides the rule.
int32_t homoptlpnew_corrcount(double f, double s0, int32_t m, int32_t n, int32_t numupp, int32_t maxncorset) {
  if (maxncorset >= 0) return maxncorset;
  double s = s0 + 3.0 * (4.0 * m + 14.0 * n + 18.0 * numupp);
  double t = f + s;
  if (s > 0.7 * t) return 0;
  if (s > 0.6 * t) return 1;
  if (s > 0.3 * t) return 2;
  if (s > 0.2 * t) return 3;
  if (s > 0.1 * t) return 5;
  if (s > 0.05 * t) return 7;
  return 10;
}

// All complementarity products start equal to psafe * dsafe: those of the columns, of the bounds,
// of the cone block and tau * kappa. The point is therefore perfectly centred, whatever its
// infeasibility. With sptype 2 the caller must have set psafe and dsafe; the other accepted types
// derive both from the norms, for example nrmb = nrmc = 99 gives 100, and the value is capped at
// 1000.
void homoptlpnew_startpoint(homoptlpnew *r) {
  if (r->sptype == 0 || r->sptype == 1 || r->sptype == 3) {
    double v = util_minreal(1000.0, std::sqrt((1.0 + r->nrmb) * (1.0 + r->nrmc)));
    r->psafe = r->dsafe = v;
  } else {
    SYSENV_ASSERT(r->sys, r->sptype == 2);
  }
  for (int32_t j = 0; j < r->numlow; j++) {
    r->x[j] = r->psafe;
    r->s[j] = r->dsafe;
    r->skx[r->varidx[j]] = 2;
  }
  for (int32_t k = 0; k < r->numupp; k++) {
    r->xu[k] = r->psafe;
    r->su[k] = r->dsafe;
    r->yu[k] = 0.0;
    r->skxu[k] = 2;
  }
  // The cone members start at zero and the root, the last column, gets the safe value just below.
  // The root then exceeds the norm of the other members, so the block lies strictly inside the
  // cone, as the divisions by xqx and sqs in homoptlpnew_scaling need.
  for (int32_t j = r->numlow; j < r->numvar; j++) {
    r->x[j] = r->s[j] = 0.0;
    r->skx[r->varidx[j]] = 2;
  }
  if (r->numcone > 0) {
    r->x[r->numvar - 1] = r->psafe;
    r->s[r->numvar - 1] = r->dsafe;
  }
  rvector_zero(r->numcon, r->y);
  r->tau = r->kappa = std::sqrt(r->psafe * r->dsafe);
}

// The values grow by sqrt(10) per level, so two levels make a factor of 10. Level 1 gives 1e-4 and
// 0, level 3 gives 1e-3 and 1e-5; the y part starts at level 2, and levels of 0 or less switch
// both off.
void homoptlpnew_regvalues(int32_t level, double *regux, double *reguy) {
  if (level <= 0) {
    *regux = *reguy = 0.0;
    return;
  }
  double f = std::pow(std::sqrt(10.0), level - 1);
  *regux = 1e-4 * f;
  *reguy = level > 1 ? 1e-6 * f : 0.0;
}

// Raises *reg a hundredfold, but not below regmin, and returns 1 when it did. The step is refused
// once the raised value would pass 1e-8: 1e-11 becomes 1e-9, while 1e-9 stays as it is because
// 1e-7 is too large. On a return of 0 *reg is unchanged.
int32_t homoptlpnew_relreg(int32_t merit75, int32_t level, double regmin, double *reg) {
  if (!merit75 || level != 0 || 100.0 * *reg > 1e-8) return 0;
  *reg = util_maxreal(100.0 * *reg, regmin);
  return 1;
}

// Translates a status of the factorization object into the solver's response. 0 and 1 (out of
// memory) pass through, and 2 becomes 6 only if a stop was really requested. Whatever is left
// becomes 12 when it arose in a solve and 10 otherwise.
int32_t homoptlpnew_facresp(int32_t status, int32_t stopped, int32_t insolve) {
  if (status == 0 || status == 1) return status;
  if (status == 2 && stopped) return 6;
  return insolve ? 12 : 10;
}

// Compares the relative changes |ds|/s and |dx|/x, cross-multiplied to avoid the divisions. The
// side that moves relatively more is taken as the one going to zero: with x = 1, s = 1e-3, dx =
// 0.01, ds = -1e-3 the test is 1e-3 >= 1e-5, so the key is 2 (basic). Ties give 2 in both loops.
// keys must hold the previous guess on entry, since *changes counts the differences.
void homoptlpnew_guesskeys(homoptlpnew *r, const double *dx, const double *dxu, const double *ds, const double *dsu,
                           int32_t *keys, int32_t *ukeys, int32_t *changes) {
  int32_t count = 0;
  for (int32_t j = 0; j < r->numlow; j++) {
    int32_t key = std::fabs(ds[j]) * r->x[j] >= std::fabs(dx[j]) * r->s[j] ? 2 : 3;
    int32_t *p = &keys[r->varidx[j]];
    if (*p != key) count++;
    *p = key;
  }
  for (int32_t k = 0; k < r->numupp; k++) {
    int32_t key = std::fabs(dxu[k]) * r->su[k] <= std::fabs(dsu[k]) * r->xu[k] ? 2 : 3;
    if (ukeys[k] != key) count++;
    ukeys[k] = key;
  }
  // Cone members are always taken as basic, and setting their keys does not add to the count of
  // changes.
  for (int32_t j = r->numlow; j < r->numvar; j++) keys[r->varidx[j]] = 2;
  *changes = count;
}

// Counts the keys equal to 2. The cone members enter as a block through numcone, without a look at
// their keys; keys is addressed through varidx, ukeys directly by the bound's index.
void homoptlpnew_countbasic(const homoptlpnew *r, const int32_t *keys, const int32_t *ukeys, int32_t *count) {
  int32_t c = r->numcone;
  for (int32_t j = 0; j < r->numlow; j++) c += keys[r->varidx[j]] == 2;
  for (int32_t k = 0; k < r->numupp; k++) c += ukeys[k] == 2;
  *count = c;
}

// ---------------------------------------------------------------------------------------------
// Termination and certificate tests.

int32_t homoptlpnew_checkterm(homoptlpnew *r, int32_t gapfactor, int32_t relax) {
  sysenv *sys = r->sys;
  const homoptlpnew_meas &m = r->m;
  int32_t pl = r->printlevel, answer = 0;
  // Both statuses are cleared on each call, so afterwards they describe this test alone; a caller
  // that wants to keep the earlier verdict must save it first, as homoptlpnew_trialoptimal does.
  r->prosta = r->solsta = 0;
  // G scales the gap tolerance and F the feasibility tolerances. A negative gapfactor tightens the
  // gap test to 0.01 or 0.001 of the tolerance and a positive one loosens it a hundredfold. relax
  // = 1 loosens feasibility by 100, relax = -1 tightens only the gap.
  double G = gapfactor < -1 ? 0.001 : gapfactor == -1 ? 0.01 : gapfactor == 0 ? 1.0 : 100.0;
  double F = relax == 1 ? 100.0 : 1.0;
  if (relax == -1) G *= 0.01;
  // The residuals are those of the homogeneous point, which is tau times the real solution, so the
  // tolerances carry the factor tau too. With nrmbig = 99, tolrpf = 1e-8 and tau = 0.5 the bound
  // is 5e-7, or 5e-5 when F = 100. The floor of 1e-12 keeps the test within reach when tau is
  // tiny.
  double P = F * util_maxreal((r->nrmbig + 1.0) * r->tolrpf * r->tau, 1e-12);
  double D = F * util_maxreal((r->nrmcbig + 1.0) * r->tolrdf * r->tau, 1e-12);
  if (pl > 8) sysenv_printf(sys, "### relax: %e relaxing: %d\n", F, relax);
  if (pl > 9)
    sysenv_printf(sys, "### pfeasf: %8.1e dfeasf: %8.1e tau: %e tolrpf: %6.1e tolrdf: %6.1e tolrgap: %6.1e by: %e\n",
                  m.pfeasf, m.dfeasf, r->tau, r->tolrpf, r->tolrdf, r->tolrgap, m.by);
  if (pl > 8) {
    sysenv_printf(sys, "### Primal feasible: %e <= %e\n", m.pfeasf, P);
    sysenv_printf(sys, "### Dual feasible  : %e <= %e\n", m.dfeasf, D);
  }
  int32_t optimal = 0;
  if (m.pfeasf <= P && m.dfeasf <= D) {
    if (pl > 9) sysenv_printf(sys, "Relgap: %e tolrtigh: %e tolrgap: %e\n", m.relgap, r->tolrtigh, r->tolrgap);
    // Objectives that agree are not yet optimal while the residuals, weighed by the values they
    // meet, may still move them by more than the gap tolerance: the feasibility tolerances are
    // relative to the data, and large values turn a residual inside them into a large error.
    if (pl > 9) sysenv_printf(sys, "Objerr: %e\n", m.objerr);
    // A tightened G applies to the gap but not to objerr, whose factor never falls below 1; a
    // loosened G of 100 applies to both.
    optimal = m.relgap <= G * r->tolrgap && m.objerr <= util_maxreal(G, 1.0) * r->tolrgap;
  }
  if (optimal) {
    r->prosta = r->solsta = 1;
    answer = 1;
  } else {
    if (pl > 10) sysenv_printf(sys, "Infeas. check. by: %e cx: %e\n", m.by, m.cx);
    double t = r->tolinfeas;
    // q scales the infeasibility that a certificate may carry. relax = -1 lifts it to at least 1,
    // which makes the certificate harder to accept, and relax = 1 caps it at 1, which makes it
    // easier.
    auto adjust = [relax](double q) { return relax == -1 ? util_maxreal(1.0, q) : relax == 1 ? util_minreal(1.0, q) : q; };
    int32_t dualcert = 0;
    // With c'x < 0 the point is a candidate for an improving ray: pfeasinff measures A x and x +
    // xu without the tau terms, and it must be small against -c'x.
    if (m.cx < 0.0) {
      double q = adjust(r->nrmc / util_maxreal(util_maxreal(1.0, r->nrma), r->nrmb));
      if (pl > 9) {
        sysenv_printf(sys, "Dual infeas. check. cx : %e pfeasinff: %.2e rtemp: %.2e tau: %.2e %.2e\n", m.cx,
                      m.pfeasinff, q, r->tau, r->nrmb * r->tau);
        sysenv_printf(sys, "Dual infeas. check. tol: %.2e rel: %.2e rtemp: %.2e\n", t, m.pfeasinff / (-m.cx), q);
      }
      // Two ways to accept the ray: its infeasibility is small relative to the objective decrease,
      // or tau has fallen to the tolerance while -c'x is still large against tau times the norm of
      // c. The second catches a collapse of tau that the ratio alone would not accept.
      if (-m.cx * t > q * m.pfeasinff || (F * t >= r->tau && -m.cx >= std::sqrt(F * t) * r->tau * r->nrmc)) {
        r->prosta = 5;
        r->solsta = 6;
        answer = dualcert = 1;
      }
    }
    // The mirror case: b'y + u'yu > 0 with A'y + s + yu near zero proves the primal infeasible. It
    // is tested even after a dual certificate was found, so that the better of the two can be
    // kept.
    if (m.by > 0.0) {
      double q = adjust(r->nrmb / util_maxreal(util_maxreal(1.0, r->nrma), r->nrmc));
      if (pl > 9)
        sysenv_printf(sys,
                      "Primal infeasibility check: by: %e  eps: %e. dfeasinff: %e rtemp: %e Checking: %e "
                      "by*eps >= dfeasinff*rtemp: %e\n",
                      m.by, t, m.dfeasinff, q, t * m.by, q * m.dfeasinff);
      if (t * m.by >= q * m.dfeasinff || (F * t >= r->tau && m.by >= r->tau * std::sqrt(F * t) * r->nrmb)) {
        answer = 1;
        // Of two certificates the one with the smaller relative residual wins, the dual one on a tie.
        if (!(dualcert && m.pfeasinff / (-m.cx) <= m.dfeasinff / m.by)) {
          r->prosta = 4;
          r->solsta = 5;
        }
      }
    }
  }
  if (pl > 5 && r->solsta != 0) sysenv_printf(sys, "New solution status: %d\n", r->solsta);
  return answer;
}

// Returns 1 at once when the verdict is not optimality or was reached without loosened tolerances.
// Otherwise the point is tested again at the nominal ones, which overwrites prosta and solsta; the
// answer can then also be 1 because of a certificate, so the caller has to look at solsta.
int32_t homoptlpnew_strictend(homoptlpnew *r, int32_t gapfactor, int32_t relax) {
  if (r->solsta != 1 || (gapfactor <= 0 && relax <= 0)) return 1;
  return homoptlpnew_checkterm(r, 0, 0);
}

// Tests a trial point by lending its measures and tau to the record, since homoptlpnew_checkterm
// reads them there. solsta has to be read before the statuses are put back. Print level 0 keeps
// the trial silent, and a trial that passes only as a certificate counts as not optimal.
int32_t homoptlpnew_trialoptimal(homoptlpnew *r, const homoptlpnew_meas *trial, double tau) {
  homoptlpnew_meas keep = r->m;
  double keeptau = r->tau;
  int32_t keeppl = r->printlevel, keepprosta = r->prosta, keepsolsta = r->solsta;
  r->m = *trial;
  r->tau = tau;
  r->printlevel = 0;
  int32_t optimal = homoptlpnew_checkterm(r, 0, 0) && r->solsta == 1;
  r->m = keep;
  r->tau = keeptau;
  r->printlevel = keeppl;
  r->prosta = keepprosta;
  r->solsta = keepsolsta;
  return optimal;
}

// ---------------------------------------------------------------------------------------------
// Step lengths, step choice and the corrector step.

namespace {

// Largest step in [0, a] keeping q0 + q1 t + q2 t^2 >= 0: a itself when the quadratic holds
// there, else the left end of a bisection interval shorter than 1e-4.
double conestep(double q0, double q1, double q2, double a) {
  // lo always satisfies the inequality, provided q0 >= 0, so the returned step never leaves the
  // cone by the bisection's error. For 1 - t^2 and a = 2 the first midpoint 1 gives 0 and becomes
  // lo; the interval then shrinks from the right, and after 15 halvings in all the answer is 1.
  auto quad = [&](double t) { return q0 + t * (q1 + t * q2); };
  if (quad(a) >= 0.0) return a;
  double lo = 0.0, hi = a;
  while (hi - lo >= 1e-4) {
    double mid = 0.5 * (lo + hi);
    if (quad(mid) >= 0.0)
      lo = mid;
    else
      hi = mid;
  }
  return lo;
}

// Step to the root's bound, then the cone coefficients of one side, then the cone step.
double coneside(int32_t nc, const double *z, const double *dz, double q0, double l, double *q1, double *q2) {
  int32_t nf = nc - 1;
  double zr = z[nf], dzr = dz[nf];
  // The root is kept nonnegative first because the quadratic alone also holds on the opposite
  // cone, where the root is negative. With this cap a nonnegative value at the end of the step
  // means that the end lies in the cone, and by convexity the whole step does.
  double a = dzr * l + zr < 0.0 ? -zr / dzr : l;
  *q1 = 2.0 * (zr * dzr - rvector_dot(nf, z, dz));
  *q2 = dzr * dzr - rvector_sumsq(nf, dz);
  return conestep(q0, *q1, *q2, a);
}

}  // namespace

void homoptlpnew_steplength(homoptlpnew *r, const double *dx, const double *dxu, const double *ds, const double *dsu,
                            double *xqdx, double xqx, double sqs, double dtau, double dkappa, double e,
                            double *dxqdx, double *sqds, double *dsqds, double *alphap, double *alphad) {
  double start = 0.0;
  if (r->timing) sysenv_walltime(r->sys, &start);
  // The longest step is capped at 1/e because homoptlpnew_choosestep multiplies the result by e:
  // with e = 0.9 the cap is 1.1111 and the damped step is exactly 1. When a variable blocks
  // earlier, the factor e keeps the new point strictly inside its bound.
  double l = 1.0 / e;
  double apl = l, adl = l, apu = l, adu = l, apc = l, adc = l;
  rvector_steptobound2(r->numlow, r->x, r->s, nullptr, dx, ds, &apl, &adl);
  rvector_steptobound2(r->numupp, r->xu, r->su, nullptr, dxu, dsu, &apu, &adu);
  // The cone coefficients xqdx, dxqdx, sqds and dsqds are written only here. Without a cone they
  // keep the caller's values, and homoptlpnew_choosestep then does not read them.
  if (r->numcone > 0) {
    int32_t off = r->numvar - r->numcone;
    apc = coneside(r->numcone, r->x + off, dx + off, xqx, l, xqdx, dxqdx);
    adc = coneside(r->numcone, r->s + off, ds + off, sqs, l, sqds, dsqds);
  }
  // tau and kappa belong to both sides, so their ratio tests limit the primal and the dual step
  // alike.
  double t = r->tau + l * dtau < 0.0 ? -r->tau / dtau : l;
  double k = r->kappa + l * dkappa < 0.0 ? -r->kappa / dkappa : l;
  *alphap = util_minreal(util_minreal(util_minreal(apl, apu), util_minreal(apc, t)), k);
  *alphad = util_minreal(util_minreal(util_minreal(adl, adu), util_minreal(adc, t)), k);
  if (r->printlevel > 8 && r->numcone > 0) {
    int32_t root = r->numvar - 1;
    sysenv_printf(r->sys, "%-12s: %-12.4e  %-12s: %-12.4e\n", "axf", apc, "asf", adc);
    if (r->printlevel > 9) {
      sysenv_printf(r->sys, "%-12s: %-12.4e  %-12s: %-12.4e\n", "dxf", dx[root], "dsf", ds[root]);
      sysenv_printf(r->sys, "%-12s: %-12.4e  %-12s: %-12.4e  %-12s: %-12.4e\n", "xqxf", xqx, "xqdxf", *xqdx,
                    "dxqdxf", *dxqdx);
      sysenv_printf(r->sys, "%-12s: %-12.4e  %-12s: %-12.4e  %-12s: %-12.4e\n", "sqsf", sqs, "sqdsf", *sqds,
                    "dsqdsf", *dsqds);
    }
  }
  timeadd(r, HOMOPTLPNEW_T_STEP, &start);
}

int32_t homoptlpnew_choosestep(homoptlpnew *r, double xqx, double sqs, const double *dx, const double *dxu,
                               const double *ds, double ndeg, double gamma, double dtau, double dkappa, double e,
                               double beta, const double *dsu, double xqdx, double dxqdx, double sqds, double dsqds,
                               int32_t gapcheck, double *alphap, double *alphad) {
  double start = 0.0;
  if (r->timing) sysenv_walltime(r->sys, &start);
  int32_t n = r->numvar, nu = r->numupp, nl = r->numlow;
  double cgapf = r->m.cgapf;
  double xdssdx = 0.0, dxds = 0.0;
  // For a step alpha the complementarity gap changes by alpha xdssdx + alpha^2 dxds. The two
  // products cost a pass over all vectors and are formed only when the gap check or the small-gap
  // form of the bound L uses them.
  if (gapcheck || cgapf <= 1e-8) {
    xdssdx = rvector_dot(n, r->x, ds) + rvector_dot(n, r->s, dx) + rvector_dot(nu, r->xu, dsu) +
             rvector_dot(nu, r->su, dxu) + r->tau * dkappa + r->kappa * dtau;
    dxds = rvector_dot(n, dx, ds) + rvector_dot(nu, dxu, dsu) + dtau * dkappa;
  }
  // The direction aims at a relative gap change of -(1 - gamma) per unit of step, and K asks for
  // at least half of it. With gamma = 0.1, K is -0.45; a trial whose change divided by alpha and
  // the gap lies above that is skipped.
  double K = -0.5 * (1.0 - gamma);
  double base = util_minreal(*alphap, *alphad) * e;
  double alpha = base;
  int32_t accepted = 0;
  for (int32_t i = 0;; i++) {
    alpha = i < 12 ? base * kStepFractions[i] : alpha / 10.0;
    // Reaching the minimum step ends the search with accepted still 0, and both steps are then
    // returned as 0, so the point stays where it is. This is also what bounds the loop.
    if (alpha <= r->minstep) break;
    if (gapcheck && (alpha * dxds + xdssdx) / cgapf > K) {
      if (r->printlevel > 0)
        sysenv_printf(r->sys, "!!!! Decrease in GAP failure %e > %e a: %e dxds: %e xdssdx: %e\n", alpha * dxds + xdssdx,
                      cgapf * K, alpha, dxds, xdssdx);
      continue;
    }
    // L is beta times the average product expected after the step, and each single product must
    // reach it. With beta = 0.01, ndeg = 10, a gap of 1, gamma = 0.1 and alpha = 0.5 the average
    // falls to 0.055 and L is 5.5e-4. Once the gap is at most 1e-8 the actual change of the
    // products replaces the predicted one.
    double L = cgapf <= 1e-8 ? beta / ndeg * (cgapf + alpha * xdssdx + alpha * alpha * dxds)
                             : beta / ndeg * cgapf * (1.0 - alpha * (1.0 - gamma));
    int32_t ok = (r->tau + alpha * dtau) * (r->kappa + alpha * dkappa) >= L;
    if (r->numcone > 0) {
      double qx = xqx + alpha * (xqdx + alpha * dxqdx);
      double qs = sqs + alpha * (sqds + alpha * dsqds);
      // Each form is tested on its own before the square root: two negative values would have a
      // positive product and pass as an interior point.
      if (qx < 0.0 || qs < 0.0) {
        sysenv_printf(r->sys, "ffrb\n");
        continue;
      }
      if (!ok || std::sqrt(qx * qs) < L) {
        sysenv_printf(r->sys, "ffrc\n");
        continue;
      }
    }
    for (int32_t j = 0; ok && j < nl; j++) ok = (r->x[j] + alpha * dx[j]) * (r->s[j] + alpha * ds[j]) >= L;
    for (int32_t k = 0; ok && k < nu; k++) ok = (r->xu[k] + alpha * dxu[k]) * (r->su[k] + alpha * dsu[k]) >= L;
    if (ok) {
      accepted = 1;
      break;
    }
  }
  *alphap = *alphad = accepted ? alpha : 0.0;
  timeadd(r, HOMOPTLPNEW_T_STEP, &start);
  return accepted;
}

namespace {

// The two-variable program of the corrector step: maximize b1 subject to b1 <= 1 and
// r + p b1 + q b2 >= 0 for every constraint, by a dual simplex method on an explicit two-by-two
// basis. Constraint identities (kind, index) keep a basic constraint from entering again.
struct corrlp {
  double b1, b2;
  double p[2], q[2], r[2];  // the two basic constraints (active: r + p b1 + q b2 = 0)
  int64_t id[2];
  double d[2];  // their dual values (>= 0)
  int32_t infeasible;
  int64_t pivots, limit;
};

// Enters the violated constraint (r, p, q); 1 when the program proved infeasible.
int32_t corrpivot(corrlp *lp, double r, double p, double q, int64_t id) {
  // Example from the starting basis (b1 <= 1, b2 >= 0) with the row 1 - 2 b1 + b2 >= 0, violated
  // at (1, 0): m0 = -2 and m1 = -1, the ratios are 1/2 and 0, so b2 >= 0 leaves. The new point is
  // (1, 1), where the row is active and b1 has lost nothing.
  double det = lp->p[0] * lp->q[1] - lp->q[0] * lp->p[1];
  // The entering row in the basis: a = -(m0 a_0 + m1 a_1).
  double m0 = -(p * lp->q[1] - lp->p[1] * q) / det;
  double m1 = -(lp->p[0] * q - p * lp->q[0]) / det;
  int32_t leave;
  // The tests are written as !(m < 0) so that a NaN counts as no candidate. With neither
  // multiplier negative, no dual step restores the row and the program has no feasible point.
  if (!(m0 < 0.0) && !(m1 < 0.0))
    return 1;
  else if (m0 < 0.0 && !(m1 < 0.0))
    leave = 0;
  else if (m1 < 0.0 && !(m0 < 0.0))
    leave = 1;
  else
    leave = -lp->d[0] / m0 <= -lp->d[1] / m1 ? 0 : 1;
  // The smaller ratio leaves, which keeps both dual values nonnegative after the update. The value
  // of the remaining row must be updated before theta replaces that of the leaving one.
  double ml = leave == 0 ? m0 : m1, mo = leave == 0 ? m1 : m0;
  double theta = -lp->d[leave] / ml;
  lp->d[1 - leave] += theta * mo;
  lp->d[leave] = theta;
  lp->p[leave] = p;
  lp->q[leave] = q;
  lp->r[leave] = r;
  lp->id[leave] = id;
  det = lp->p[0] * lp->q[1] - lp->q[0] * lp->p[1];
  // A singular or overflowing basis cannot give a point. It is reported like infeasibility, and
  // homoptlpnew_corrstep then returns the weights 0 and 0.
  if (det == 0.0 || !std::isfinite(det)) return 1;
  lp->b1 = (-lp->r[0] * lp->q[1] + lp->q[0] * lp->r[1]) / det;
  lp->b2 = (-lp->p[0] * lp->r[1] + lp->p[1] * lp->r[0]) / det;
  return 0;
}

// Visits one constraint: 1 when it was satisfied (or basic), 0 after a pivot; sets infeasible when
// the program has no point or the pivot limit is passed.
int32_t corrvisit(corrlp *lp, double r, double p, double q, int64_t id) {
  // A basic row is active by construction, and rounding may make it look slightly violated.
  // Letting it enter again would put the same row into the basis twice and make it singular.
  if (id == lp->id[0] || id == lp->id[1]) return 1;
  // The factor 1.000001 allows a positive r a relative violation of 1e-6, so that rounding does
  // not cause endless pivots.
  if (!(r * 1.000001 + lp->b1 * p + lp->b2 * q < 0.0)) return 1;
  if (++lp->pivots > lp->limit || corrpivot(lp, r, p, q, id)) lp->infeasible = 1;
  return 0;
}

// The order matters: homoptlpnew_corrstep reaches the s row and the neighbourhood row of a pair as
// kind + 1 and kind + 2, starting from kX or kXu.
enum : int64_t { kX = 0, kS, kN, kXu, kSu, kNu, kTau, kKappa, kB1, kB2, kB1max };
// The kind fills the upper 32 bits and the index the lower ones, so that kind 3 with index 5 gives
// 12884901893. The index must not be negative, or it would overwrite the kind.
inline int64_t cid(int64_t kind, int64_t index) { return (kind << 32) | index; }

}  // namespace

void homoptlpnew_corrstep(homoptlpnew *r, int32_t npairs, const int32_t *pairs, const double *dx, const double *dxu,
                          const double *ds, const double *dsu, double dtau, double dkappa, const double *dxc,
                          const double *dxuc, const double *dsc, const double *dsuc, double dtauc, double dkappac,
                          double ndeg, double gamma, double beta, double *beta1, double *beta2) {
  double start = 0.0;
  if (r->timing) sysenv_walltime(r->sys, &start);
  double mu = r->m.cgapf / ndeg;
  // Start at (1, 0) with b1 <= 1 and b2 >= 0 active; the objective b1 = -(d0 (-b1) + d1 b2) gives
  // the dual values (1, 0).
  corrlp lp = {1.0, 0.0, {-1.0, 0.0}, {0.0, 1.0}, {1.0, 0.0}, {cid(kB1max, 0), cid(kB2, 0)}, {1.0, 0.0}, 0, 0, 0};
  if (npairs > 0) {
    // Phase 1: the listed pairs with their linearized neighbourhood conditions.
    lp.limit = 10 * 3 * (int64_t)npairs;
    // run counts the visits since the last pivot. A pivot moves (b1, b2), so rows found satisfied
    // earlier must be looked at again and the count restarts at 0.
    int64_t run = 0;
    while (!lp.infeasible) {
      for (int32_t pos = 0; pos < npairs && !lp.infeasible; pos++) {
        int32_t i = pairs[pos];
        // One index space covers both sorts of pairs: below numlow it names a column, from numlow
        // on the upper bound i - numlow. With numlow = 10, entry 12 is bound 2.
        int32_t bnd = i >= r->numlow;
        int32_t k = bnd ? i - r->numlow : i;
        double x = bnd ? r->xu[k] : r->x[k], s = bnd ? r->su[k] : r->s[k];
        double px = bnd ? dxu[k] : dx[k], qx = bnd ? dxuc[k] : dxc[k];
        double ps = bnd ? dsu[k] : ds[k], qs = bnd ? dsuc[k] : dsc[k];
        int64_t kind = bnd ? kXu : kX;
        run = corrvisit(&lp, x, px, qx, cid(kind, k)) ? run + 1 : 0;
        if (lp.infeasible) break;
        run = corrvisit(&lp, s, ps, qs, cid(kind + 1, k)) ? run + 1 : 0;
        if (lp.infeasible) break;
        // The product of the combined x and s is expanded without its terms of second order in b1
        // and b2, which keeps the row linear. The true product is checked later, when
        // homoptlpnew_choosestep tests the step.
        run = corrvisit(&lp, x * s - beta * mu, x * ps + s * px + (1.0 - gamma) * mu, x * qs + s * qx,
                        cid(kind + 2, k))
                  ? run + 1
                  : 0;
      }
      if (run >= 2 * (int64_t)npairs) break;
    }
  }
  if (!lp.infeasible) {
    // Phase 2: every simple bound of the combined point, cyclically.
    int64_t count = 2 * (int64_t)r->numlow + 2 * (int64_t)r->numupp + 4;
    // The pivots of the first phase stay counted in lp.pivots, so the limit is set relative to
    // them and the second phase gets its full allowance of 10 per row.
    lp.limit = lp.pivots + 10 * count;
    int64_t run = 0;
    // The cycle ends after count satisfied visits in a row, when every row has been checked
    // against the same (b1, b2). It need not end at the last row: the count runs on across the
    // wrap to 0.
    for (int64_t c = 0; run < count && !lp.infeasible; c = (c + 1) % count) {
      int32_t ok;
      if (c < 2 * (int64_t)r->numlow) {
        int32_t j = (int32_t)(c / 2);
        ok = c % 2 == 0 ? corrvisit(&lp, r->x[j], dx[j], dxc[j], cid(kX, j))
                        : corrvisit(&lp, r->s[j], ds[j], dsc[j], cid(kS, j));
      } else if (c < count - 4) {
        int32_t k = (int32_t)((c - 2 * (int64_t)r->numlow) / 2);
        // The offset 2 * numlow is even, so the parity of c itself still tells xu from su.
        ok = c % 2 == 0 ? corrvisit(&lp, r->xu[k], dxu[k], dxuc[k], cid(kXu, k))
                        : corrvisit(&lp, r->su[k], dsu[k], dsuc[k], cid(kSu, k));
      } else if (c == count - 4) {
        ok = corrvisit(&lp, r->tau, dtau, dtauc, cid(kTau, 0));
      } else if (c == count - 3) {
        ok = corrvisit(&lp, r->kappa, dkappa, dkappac, cid(kKappa, 0));
      } else if (c == count - 2) {
        ok = corrvisit(&lp, 0.0, 1.0, 0.0, cid(kB1, 0));
      } else {
        ok = corrvisit(&lp, 0.0, 0.0, 1.0, cid(kB2, 0));
      }
      run = ok ? run + 1 : 0;
    }
  }
  *beta1 = lp.infeasible ? 0.0 : lp.b1;
  *beta2 = lp.infeasible ? 0.0 : lp.b2;
  timeadd(r, HOMOPTLPNEW_T_STEP, &start);
}

// ---------------------------------------------------------------------------------------------
// Evaluation of a point.

void homoptlpnew_complementarity(const homoptlpnew *r, const homoptlpnew_point *p, homoptlpnew_meas *out) {
  // ndeg in homoptlpnew_measure divides this sum, so tau * kappa is one of its products and also
  // the first candidate for the minimum. The columns lie in the order unbounded above, bounded
  // above, cone; the first two loops rely on that layout.
  double sum = p->tau * p->kappa, mn = sum;
  int32_t nfree = r->numlow - r->numupp;
  for (int32_t j = 0; j < nfree; j++) {
    double v = p->x[j] * p->s[j];
    sum += v;
    mn = util_minreal(mn, v);
  }
  for (int32_t k = 0; k < r->numupp; k++) {
    int32_t j = boundcol(r, k);
    double v = p->x[j] * p->s[j], w = p->xu[k] * p->su[k];
    sum += v + w;
    mn = util_minreal(util_minreal(mn, v), w);
  }
  out->xqx = out->sqs = out->xs = 0.0;
  if (r->numcone > 0) {
    int32_t nf = r->numcone - 1, off = r->numvar - r->numcone;
    const double *x = p->x + off, *s = p->s + off;
    out->xqx = x[nf] * x[nf] - rvector_sumsq(nf, x);
    out->sqs = s[nf] * s[nf] - rvector_sumsq(nf, s);
    out->xs = rvector_dot(r->numcone, x, s);
    sum += out->xs;
    // The cone block counts in the minimum with sqrt(xqx * sqs), which never exceeds x's for
    // points in the cone. For x = (3, 5) and s = (0, 2) it is sqrt(16 * 4) = 8, against x's = 10.
    mn = util_minreal(mn, std::sqrt(out->xqx * out->sqs));
  }
  out->cgapf = sum;
  out->minprod = mn;
}

void homoptlpnew_measure(const homoptlpnew *r, const homoptlpnew_point *p, const double *ax, const double *aty,
                         double ndeg, homoptlpnew_meas *out) {
  // homoptlpnew_complementarity must have filled the same out record before: cgapf and minprod are
  // read from it here. tau and kappa must be positive, since both serve as divisors below.
  double tau = p->tau, kappa = p->kappa;
  out->cx = rvector_dot(r->numvar, r->c, p->x);
  out->by = rvector_dot(r->numcon, r->b, p->y) + rvector_dot(r->numupp, r->u, p->yu);
  // perr and derr: the first-order shifts of the objectives that would make the point feasible,
  // y'rp + yu'ru for the primal and x'rd + xu'rdu for the dual side.
  double rpmax = 0.0, rpsq = 0.0, rumax = 0.0, rusq = 0.0, pinf = 0.0, perr = 0.0, derr = 0.0;
  for (int32_t i = 0; i < r->numcon; i++) {
    double v = ax[i] - tau * r->b[i];
    rpmax = util_maxreal(rpmax, std::fabs(v));
    rpsq += v * v;
    // pinf takes the row value without tau b, because a certificate needs A x itself near zero;
    // dinf below does the same for the dual rows.
    pinf = util_maxreal(pinf, std::fabs(ax[i]));
    perr += p->y[i] * v;
  }
  double rdmax = 0.0, rdsq = 0.0, rdumax = 0.0, rdusq = 0.0, dinf = 0.0;
  for (int32_t k = 0; k < r->numupp; k++) {
    int32_t j = boundcol(r, k);
    double xb = p->x[j] + p->xu[k], v = xb - tau * r->u[k];
    rumax = util_maxreal(rumax, std::fabs(v));
    rusq += v * v;
    pinf = util_maxreal(pinf, std::fabs(xb));
    perr += p->yu[k] * v;
    double du = p->su[k] + p->yu[k];
    rdumax = util_maxreal(rdumax, std::fabs(du));
    rdusq += du * du;
    dinf = util_maxreal(dinf, std::fabs(du));
    derr += p->xu[k] * du;
  }
  int32_t firstbound = r->numlow - r->numupp;
  for (int32_t j = 0; j < r->numvar; j++) {
    double d = aty[j] + p->s[j];
    // Only columns with an upper bound have a multiplier yu in their dual row; they are the last
    // numupp of the first numlow columns.
    if (j >= firstbound && j < r->numlow) d += p->yu[j - firstbound];
    double v = d - tau * r->c[j];
    rdmax = util_maxreal(rdmax, std::fabs(v));
    rdsq += v * v;
    dinf = util_maxreal(dinf, std::fabs(d));
    derr += p->x[j] * v;
  }
  double rg = out->by - out->cx - kappa;
  out->pfeasf = util_maxreal(rpmax, rumax);
  out->dfeasf = util_maxreal(rdmax, rdumax);
  out->gfeasf = std::fabs(rg);
  out->pfeasinff = pinf;
  out->dfeasinff = dinf;
  out->rpsq = rpsq;
  out->rgsq = rg * rg;
  out->sp = rpsq + rusq;
  out->sd = rdsq + rdusq;
  out->meritfeasif = util_maxreal(util_maxreal(out->pfeasf, out->dfeasf), out->gfeasf);
  out->meritfeas2f = std::sqrt(out->sp + out->sd + tau * rg * rg / kappa);
  out->pobj = out->cx / tau + r->cf;
  out->dobj = out->by / tau + r->cf;
  double sum = out->cgapf;
  out->mu = sum / ndeg;
  out->lpval = out->minprod / out->mu;
  double ps = out->pobj * r->objscale, ds = out->dobj * r->objscale;
  // The gap is taken relative to the smaller objective, but never to less than 1. With objectives
  // 10 and 10.05, a product sum of 0.03, tau kappa = 0.01 and tau = 0.5, the candidates are
  // 0.02/0.25 = 0.08 and 0.05; the smaller, divided by 10, gives relgap = 0.005.
  double den = util_maxreal(1.0, util_minreal(std::fabs(ps), std::fabs(ds)));
  out->relgap = util_minreal(util_maxreal(sum - tau * kappa, 0.0) / (tau * tau), std::fabs(ps - ds)) / den;
  // y, x and the residuals all carry the factor tau of the homogeneous point, so their products
  // are divided by tau^2 to reach the scale of the real objective.
  out->objerr = util_maxreal(std::fabs(perr), std::fabs(derr)) / (tau * tau) * std::fabs(r->objscale) / den;
}

// The trial point's acceptance compares this merit with the current point's. Its weights stay
// fixed for the whole solve, so an exact Newton step, which scales every residual by
// 1 - eta alpha, always passes. The record's meritfeas2f weighs the gap residual by the point's
// own tau/kappa instead; that weight grows without bound as kappa falls towards 0, and near the
// optimum it rejected good steps at every regularization level. Each group is measured against
// the tolerance the termination test holds it to (the gap row against the objective gap the
// relative gap tolerance allows at the starting point), so that near the optimum a residual far
// inside its tolerance does not outweigh one still outside it: weighed by their sizes at the
// start, a gap residual that rose from 2e-8 to 1.5e-7 (harmless against |c'x| = 600) rejected
// the step that took pilot4's primal residual from 1e-5 to 1.4e-6, the residual that still kept
// its objective off the optimum.
void homoptlpnew_meritweights(homoptlpnew *r, const homoptlpnew_meas *start) {
  // With nrmbig = 99 and tolrpf = 1e-8, p is 1e-6 and the weight 1e12, so a primal residual of
  // 1e-6 adds 1 under the root of homoptlpnew_merit. The floors keep the weights finite when a
  // tolerance is 0. r->tau must still be that of the starting point.
  double p = util_maxreal((r->nrmbig + 1.0) * r->tolrpf, 1e-12);
  double d = util_maxreal((r->nrmcbig + 1.0) * r->tolrdf, 1e-12);
  double g = util_maxreal(r->tolrgap * util_maxreal(1.0, std::fabs(start->pobj)) * r->tau, 1e-12);
  r->meritwp = 1.0 / (p * p);
  r->meritwd = 1.0 / (d * d);
  r->meritwg = 1.0 / (g * g);
}

// Values are comparable only between points measured with the same weights, so
// homoptlpnew_meritweights has to run before the first call.
double homoptlpnew_merit(const homoptlpnew *r, const homoptlpnew_meas *m) {
  return std::sqrt(r->meritwp * m->sp + r->meritwd * m->sd + r->meritwg * m->rgsq);
}

void homoptlpnew_scaling(homoptlpnew *r, double *theta, double *bnorm, double *bnorm2, double *eta, double *g,
                         double *h, double *uterm) {
  int32_t nfree = r->numlow - r->numupp;
  for (int32_t j = 0; j < nfree; j++) {
    theta[j] = r->x[j] / r->s[j];
    r->sqrtscale[j] = std::sqrt(theta[j]);
  }
  double b1 = 0.0, b2 = 0.0;
  for (int32_t k = 0; k < r->numupp; k++) {
    int32_t j = boundcol(r, k);
    double x = r->x[j], s = r->s[j], xu = r->xu[k], su = r->su[k], u = r->u[k];
    // An upper bound adds its own stiffness: theta is 1/(s/x + su/xu), written with a single
    // division. For x = 2 and s = xu = su = 1 it is 2/3, where x/s alone would be 2.
    theta[j] = x * xu / (x * su + s * xu);
    r->sqrtscale[j] = std::sqrt(theta[j]);
    uterm[k] = su * u / xu;
    b1 += u * u * su / xu;
    double f = s / x, fu = su / xu;
    b2 += u * u * f * fu / (f + fu);
  }
  *bnorm = std::sqrt(b1);
  *bnorm2 = std::sqrt(b2);
  // Without a cone eta, g and h are left unwritten, and so are coneg and coneeta.
  if (r->numcone <= 0) return;
  double start = 0.0;
  if (r->timing) sysenv_walltime(r->sys, &start);
  int32_t nc = r->numcone, nf = nc - 1, off = r->numvar - nc;
  const double *x = r->x + off, *s = r->s + off;
  double xqx = x[nf] * x[nf] - rvector_sumsq(nf, x);
  double sqs = s[nf] * s[nf] - rvector_sumsq(nf, s);
  double xs = rvector_dot(nc, x, s);
  // With this e the scaled vectors e x and s/e have the same cone norm, and t then normalizes g so
  // that g_r^2 - |g_F|^2 = 1, as arrow assumes. x and s must be strictly inside the cone, or the
  // roots and divisions break down.
  double e = std::pow(sqs / xqx, 0.25);
  double c0 = std::sqrt(xqx / sqs);
  double t = 1.0 / std::sqrt(2.0 * (xs + std::sqrt(xqx * sqs)));
  *eta = e;
  // On the block the squared scaling is c0 (I + 2 v0 v0' - 2 e_r e_r') with v0 = (-g_F, g_r) and
  // e_r the unit vector of the root. theta holds the diagonal c0, and conediag the weights of the
  // two rank-one terms whose columns go into conemat.
  for (int32_t j = off; j < r->numvar; j++) theta[j] = c0;
  r->conediag[0] = 2.0 * c0;
  r->conediag[1] = -2.0 * c0;
  g[nf] = (s[nf] / e + e * x[nf]) * t;
  // h is e times x after the arrow map of g with sign +1, the common scaled image of x and s that
  // conecorrector divides by. The loop below uses the root entries of both g and h, so these have
  // to be set first.
  h[nf] = (xqx * e * e + xs) * t;
  for (int32_t i = 0; i < nf; i++) {
    g[i] = (s[i] / e - e * x[i]) * t;
    h[i] = e * (x[i] + g[i] * (h[nf] / e + x[nf]) / (1.0 + g[nf]));
  }
  if (r->conemat) {
    // Column 0 holds the cone block (members -g_i, root g_r), column 1 the root alone.
    double *v0 = spm32_getcolval(r->conemat, 0);
    for (int32_t i = 0; i < nf; i++) v0[i] = -g[i];
    v0[nf] = g[nf];
    spm32_getcolval(r->conemat, 1)[0] = 1.0;
    spm32_transpose(r->conemat, r->conetrans);
  }
  // The record keeps the pointer, not a copy: the caller's g must stay alive and unchanged as long
  // as homoptlpnew_applyscaling may be called.
  r->coneg = g;
  r->coneeta = e;
  timeadd(r, HOMOPTLPNEW_T_CONE, &start);
}

int32_t homoptlpnew_ax(homoptlpnew *r, const double *x, double *y) {
  ipfac *F = r->fac;
  // Products go through the factorization object, so without one the call fails with 12 and y is
  // untouched. numax counts only the products actually handed on.
  if (!F) return 12;
  r->numax++;
  return F->op.ax(F, r->a, r->at, 1, x, r->numvar, 1.0, 0.0, y, r->numcon);
}

int32_t homoptlpnew_aty(homoptlpnew *r, const double *y, double *out) {
  ipfac *F = r->fac;
  if (!F) return 12;
  r->numaty++;
  return F->op.aty(F, r->a, 1, y, r->numcon, out, r->numvar, 1.0, 0.0);
}

void homoptlpnew_evaluate(homoptlpnew *r, double *xqx, double *sqs, double *theta, double *bnorm, double ndeg,
                          double *bnorm2, double *eta, double *g, double *h, double *ax, double *aty, double *uterm,
                          double *lpval) {
  double start = 0.0;
  if (r->timing) sysenv_walltime(r->sys, &start);
  homoptlpnew_point p = {r->x, r->xu, r->y, r->yu, r->s, r->su, r->tau, r->kappa};
  // The order is needed: homoptlpnew_measure reads the gap and the smallest product that
  // homoptlpnew_complementarity stores in r->m. When a product with A fails, measure is skipped,
  // so r->m keeps old residuals and *lpval is not written; the caller must check r->resp first.
  homoptlpnew_scaling(r, theta, bnorm, bnorm2, eta, g, h, uterm);
  homoptlpnew_complementarity(r, &p, &r->m);
  *xqx = r->m.xqx;
  *sqs = r->m.sqs;
  double pstart = 0.0;
  if (r->timing) sysenv_walltime(r->sys, &pstart);
  // A failed product (out of memory in the object) ends the solve as out of memory.
  int32_t st = homoptlpnew_ax(r, r->x, ax);
  if (st == 0) st = homoptlpnew_aty(r, r->y, aty);
  timeadd(r, HOMOPTLPNEW_T_PRODUCTS, &pstart);
  if (st != 0) {
    r->resp = st == 1 ? 1 : 12;
  } else {
    homoptlpnew_measure(r, &p, ax, aty, ndeg, &r->m);
    ipfac_setdparam(r->fac, 5, 0.01 * std::sqrt(r->m.rpsq + r->m.rgsq));
    *lpval = r->m.lpval;
  }
  timeadd(r, HOMOPTLPNEW_T_EVALUATE, &start);
}

// ---------------------------------------------------------------------------------------------
// Search direction, scaling callback and the direction check.

void homoptlpnew_dirrhs(const homoptlpnew *r, int32_t corr, double xqx, const double *g, const double *h,
                        const double *ax, double t, double w, double a, double eta, const double *aty,
                        const double *q, const double *qu, double qtk, double *dx, double *pu, double *dy,
                        double *dyu, double *ds, double *hrhs, double *urhs, double *work) {
  int32_t n = r->numvar, nl = r->numlow, nc = r->numcone, off = n - nc;
  double tau = r->tau;
  // Complementarity part.
  for (int32_t j = 0; j < nl; j++) dx[j] = ((corr ? q[j] : 0.0) - t) / r->x[j];
  // pu carries the right-hand side of the bound products until homoptlpnew_dirback needs it,
  // without the part a xu su, which both functions add themselves.
  for (int32_t k = 0; k < r->numupp; k++) pu[k] = corr ? t - qu[k] : t;
  if (nc > 0) {
    rvector_zero(nc, dx + off);
    // J x / xqx is the cone's counterpart of 1/x_j, so this is the same -t/x term as in the loop
    // above.
    addjv(nc, -t / xqx, r->x + off, dx + off);
    if (corr) {
      conecorrector(nc, g, h, q + off, work);
      rvector_axpy(nc, work, dx + off, eta);
    }
  }
  if (!corr) qtk = 0.0;
  // Dual part, then the elimination of the bounds.
  for (int32_t j = 0; j < n; j++) ds[j] = tau * r->c[j] - aty[j];
  for (int32_t k = 0; k < r->numupp; k++) ds[boundcol(r, k)] -= r->yu[k];
  // Together with the complementarity part this is w (tau c - A'y - yu - s) - (t - a x s - q)/x:
  // the dual residual weighed by w, after ds has been eliminated through x ds + s dx = t - a x s -
  // q. Here ds is only scratch space; homoptlpnew_dirback sets the real direction.
  for (int32_t j = 0; j < n; j++) dx[j] += w * ds[j] - (w - a) * r->s[j];
  double U = 0.0;
  for (int32_t k = 0; k < r->numupp; k++) {
    int32_t j = boundcol(r, k);
    double xu = r->xu[k], su = r->su[k];
    double ru = r->x[j] + xu - tau * r->u[k], rdu = su + r->yu[k];
    // e is the part of dyu that does not depend on dx and dtau, found by eliminating dxu and dsu
    // from the three equations of the bound. It stays in dyu until homoptlpnew_dirback adds the
    // remaining (su/xu)(u dtau - dx).
    double e = -w * (ru * su / xu + rdu) - (pu[k] - a * xu * su) / xu;
    dyu[k] = e;
    dx[j] -= e;
    U += r->u[k] * e;
  }
  // Primal part and gap part.
  if (w == 0.0)
    rvector_zero(r->numcon, dy);
  else
    for (int32_t i = 0; i < r->numcon; i++) dy[i] = w * (tau * r->b[i] - ax[i]);
  // The target minus the correction of the tau * kappa pair, divided by tau. homoptlpnew_dirback
  // forms the same T again for dkappa, and both must agree or the gap row is not met.
  double T = (t - qtk) / tau;
  *hrhs = -w * (r->m.by - r->m.cx) + (w - a) * r->kappa + T;
  *urhs = U;
}

void homoptlpnew_dirback(const homoptlpnew *r, int32_t corr, double xqx, const double *g, const double *h, double t,
                         double w, double a, double eta, const double *q, const double *qu, double qtk,
                         const double *dx, const double *pu, double dtau, double *dxu, double *dyu, double *ds,
                         double *dsu, double *dkappa, double *work) {
  (void)qu;
  int32_t n = r->numvar, nl = r->numlow, nc = r->numcone, off = n - nc;
  double tau = r->tau, kappa = r->kappa;
  for (int32_t k = 0; k < r->numupp; k++) {
    int32_t j = boundcol(r, k);
    // pu[k] is read before dxu[k] is written because homoptlpnew_direction passes one array for
    // both.
    double xu = r->xu[k], su = r->su[k], p = pu[k];
    double rdu = su + r->yu[k];
    // Completes the part stored by homoptlpnew_dirrhs in place, so this function may run only once
    // for each right-hand side. dxu then follows from the dual bound row and dsu from the bound's
    // complementarity equation.
    dyu[k] = dyu[k] + (su / xu) * (r->u[k] * dtau - dx[j]);
    double dxuk = (xu / su) * (w * rdu + dyu[k] + (p - a * xu * su) / xu);
    dsu[k] = -a * su - (su * dxuk - p) / xu;
    dxu[k] = dxuk;
  }
  double T = (t - (corr ? qtk : 0.0)) / tau;
  *dkappa = -a * kappa - kappa * dtau / tau + T;
  // Recovers ds from s dx + x ds = t - a x s - q, so the linearized complementarity holds up to
  // rounding however accurate the solve was. Errors of the solve appear in the residual rows that
  // homoptlpnew_dirres measures.
  for (int32_t j = 0; j < nl; j++) ds[j] = -a * r->s[j] - (r->s[j] * dx[j] - t + (corr ? q[j] : 0.0)) / r->x[j];
  if (nc > 0) {
    // ds = -eta^2 (2 g g'dx - J dx) + (t/xqx) J x - eta V(q) - a s on the cone block.
    double e2 = eta * eta;
    double gd = rvector_dot(nc, g, dx + off);
    double *dsc = ds + off;
    rvector_zero(nc, dsc);
    addjv(nc, e2, dx + off, dsc);
    rvector_axpy(nc, g, dsc, -2.0 * e2 * gd);
    addjv(nc, t / xqx, r->x + off, dsc);
    if (corr) {
      conecorrector(nc, g, h, q + off, work);
      rvector_axpy(nc, work, dsc, -eta);
    }
    rvector_axpy(nc, r->s + off, dsc, -a);
  }
}


void homoptlpnew_direction(homoptlpnew *r, int32_t corr, const double *xqx, const double *g, const double *h,
                           const double *ax, double t, double w, double a, double eta, const double *aty,
                           const double *q, const double *qu, const double *qtk, double *dx, double *dxu,
                           double *dtau, double *dy, double *dyu, double *ds, double *dsu, double *dkappa) {
  int32_t n = r->numvar;
  // At least one entry is requested even for n = 0, so a null pointer means that memory ran out
  // and not that the size was zero.
  double *work1 = static_cast<double *>(BUFENV_ALLOC(r->buf, sizeof(double) * (uint64_t)(n > 0 ? n : 1)));
  double *work2 = static_cast<double *>(BUFENV_ALLOC(r->buf, sizeof(double) * (uint64_t)(n > 0 ? n : 1)));
  if (!work1 || !work2) {
    r->resp = 1;
  } else {
    double start = 0.0;
    if (r->timing) sysenv_walltime(r->sys, &start);
    double qtkv = corr ? *qtk : 0.0;
    double H = 0.0, U = 0.0;
    // dxu serves as pu here: it carries the bound right-hand side across the solve, which does not
    // touch it, and becomes the real dxu in homoptlpnew_dirback.
    homoptlpnew_dirrhs(r, corr, *xqx, g, h, ax, t, w, a, eta, aty, q, qu, qtkv, dx, dxu, dy, dyu, ds, &H, &U, work1);
    *dtau = H;
    double negU = -U;
    timeadd(r, HOMOPTLPNEW_T_VECTOR, &start);
    // The reduced system's solve: tau elimination value -U, write-back flag 0, x and y right-hand
    // sides replaced by the solution, *dtau by the tau part.
    int32_t st = r->fac->op.solverefine(r->fac, &negU, 0, dx, nullptr, dy, dtau, work2, nullptr);
    // A failed solve leaves the directions half built, with right-hand sides still in dx, dxu and
    // dyu; they may be used only when resp is 0.
    r->resp = homoptlpnew_facresp(st, r->stopflag && *r->stopflag, 1);
    if (r->resp == 0) {
      if (r->timing) sysenv_walltime(r->sys, &start);
      *dtau *= std::sqrt(r->tau / r->kappa);
      homoptlpnew_dirback(r, corr, *xqx, g, h, t, w, a, eta, q, qu, qtkv, dx, dxu, *dtau, dxu, dyu, ds, dsu, dkappa,
                          work1);
      timeadd(r, HOMOPTLPNEW_T_VECTOR, &start);
    }
  }
  BUFENV_FREE(r->buf, &work2);
  BUFENV_FREE(r->buf, &work1);
}

void homoptlpnew_applyscaling(void *handle, int32_t regularized, int32_t inverse, int32_t unused, double *v) {
  (void)unused;
  homoptlpnew *r = static_cast<homoptlpnew *>(handle);
  double start = 0.0;
  if (r->timing) sysenv_walltime(r->sys, &start);
  // The regularized scaling applies only when the caller asks for it and a regularization level is
  // active; at level 0 both requests use sqrtscale.
  int32_t reg = regularized && r->regulevel > 0;
  const double *sc = reg ? r->regsqrtscale : r->sqrtscale;
  // Two entries at a time (the compiler keeps a loop over two arrays that may overlap scalar);
  // the quotients and products are those of the entries one by one.
  const int32_t nl = r->numlow, n2 = nl & ~1;
  if (inverse) {
    for (int32_t j = 0; j < n2; j += 2) _mm_storeu_pd(v + j, _mm_div_pd(_mm_loadu_pd(v + j), _mm_loadu_pd(sc + j)));
    if (n2 < nl) v[n2] /= sc[n2];
  } else {
    for (int32_t j = 0; j < n2; j += 2) _mm_storeu_pd(v + j, _mm_mul_pd(_mm_loadu_pd(v + j), _mm_loadu_pd(sc + j)));
    if (n2 < nl) v[n2] *= sc[n2];
  }
  if (r->numcone > 0) {
    int32_t off = r->numvar - r->numcone;
    // On the cone block the forward scaling is W^-1/f and the inverse is W f, so one undoes the
    // other as on the plain columns. homoptlpnew_scaling must have stored coneg and coneeta for
    // the current point.
    double f = r->coneeta * (reg ? r->conereg : 1.0);
    arrow(r->numcone, r->coneg, inverse ? 1.0 : -1.0, v + off);
    rvector_scale(r->numcone, v + off, inverse ? f : 1.0 / f);
  }
  timeadd(r, HOMOPTLPNEW_T_SCALING, &start);
}

void homoptlpnew_dirres(const homoptlpnew *r, const double *axw, const double *aty, const double *dx,
                        const double *dxu, const double *dy, const double *dyu, const double *ds, const double *dsu,
                        double w, double dtau, double dkappa, double *work, homoptlpnew_dirresid *out) {
  double tau = r->tau;
  double psq = 0.0, pmax = 0.0, pumax = 0.0, dsq = 0.0, dmax = 0.0, dumax = 0.0;
  for (int32_t i = 0; i < r->numcon; i++) {
    // axw must already be A (dx + w x), so this is the Newton row A dx - b dtau + w (A x - tau b),
    // which is zero for an exact direction. The other rows follow the same pattern: the change
    // plus w times the current residual.
    double v = axw[i] - r->b[i] * (dtau + w * tau);
    psq += v * v;
    pmax = util_maxreal(pmax, std::fabs(v));
  }
  for (int32_t k = 0; k < r->numupp; k++) {
    int32_t j = boundcol(r, k);
    double v = dx[j] + dxu[k] - r->u[k] * dtau + w * (r->x[j] + r->xu[k] - tau * r->u[k]);
    psq += v * v;
    pumax = util_maxreal(pumax, std::fabs(v));
    double d = dyu[k] + dsu[k] + w * (r->su[k] + r->yu[k]);
    dsq += d * d;
    dumax = util_maxreal(dumax, std::fabs(d));
  }
  // work = A'dy + ds + dyu - c dtau + w (A'y + s + yu - tau c).
  if (r->numvar > 0) spmat_mulvec(1, r->a, r->at, dy, work, 1.0, 0.0);
  for (int32_t j = 0; j < r->numvar; j++) work[j] += ds[j] - r->c[j] * dtau + w * (aty[j] + r->s[j] - tau * r->c[j]);
  for (int32_t k = 0; k < r->numupp; k++) work[boundcol(r, k)] += dyu[k] + w * r->yu[k];
  for (int32_t j = 0; j < r->numvar; j++) {
    dsq += work[j] * work[j];
    dmax = util_maxreal(dmax, std::fabs(work[j]));
  }
  // by, cx and kappa come from the record, so r->m must still belong to the point from which the
  // direction was computed.
  double gres = rvector_dot(r->numcon, r->b, dy) + rvector_dot(r->numupp, r->u, dyu) -
                rvector_dot(r->numvar, r->c, dx) - dkappa + w * (r->m.by - r->m.cx - r->kappa);
  out->pres = std::sqrt(psq);
  out->dres = std::sqrt(dsq);
  out->gres = std::fabs(gres);
  out->presi = util_maxreal(pmax, pumax);
  out->dresi = util_maxreal(dmax, dumax);
  out->gresi = std::fabs(gres);
  out->presupi = pumax;
  out->dresupi = dumax;
}

void homoptlpnew_checkdir(int32_t id, homoptlpnew *r, const double *aty, const double *dx, const double *dxu,
                          const double *dy, const double *dyu, const double *ds, const double *dsu, double ndeg,
                          double t, double w, double dtau, double dkappa) {
  // Diagnostic output only, but not free of effects: from level 2 on it makes one more product
  // with A, which numax counts, and a failed allocation or product sets r->resp.
  if (r->printlevel < 2) return;
  sysenv *sys = r->sys;
  int32_t n = r->numvar, nu = r->numupp;
  if (r->printlevel > 8) sysenv_printf(sys, "%-12s: %-d\n", "Check", id);
  double cg = r->m.cgapf;
  double xdssdx = rvector_dot(n, r->x, ds) + rvector_dot(n, r->s, dx) + rvector_dot(nu, r->xu, dsu) +
                  rvector_dot(nu, r->su, dxu) + r->tau * dkappa + r->kappa * dtau;
  // Summing the linearized products gives x'ds + s'dx = ndeg t - a cgapf minus the corrector
  // terms. er therefore vanishes for an exact direction with a = 1 and no corrector; in other
  // cases it shows those terms as well.
  double er = xdssdx + cg - ndeg * t;
  double dxds = rvector_dot(n, dx, ds) + rvector_dot(nu, dxu, dsu) + dtau * dkappa;
  sysenv_printf(sys, "%-12s: %-12.4e", "xds+sdx", xdssdx);
  sysenv_printf(sys, "  %-12s: %-12.4e", "er(xds+sdx)", er);
  sysenv_printf(sys, "  %-12s: %-12.4e", "rer(xds+sdx)", er / cg);
  sysenv_printf(sys, "  %-12s: %-12.4e", "dx'ds", dxds);
  sysenv_printf(sys, "  %-12s: %-12.4e", "re(dx'ds)", dxds / cg);
  sysenv_printf(sys, "\n");
  sysenv_printf(sys, "%-12s: %-12.4e", "dtau", dtau);
  sysenv_printf(sys, "\n");
  uint64_t nb = sizeof(double) * (uint64_t)(n > 0 ? n : 1), mb = sizeof(double) * (uint64_t)(r->numcon + 1);
  double *v = static_cast<double *>(BUFENV_ALLOC(r->buf, nb));
  double *work = static_cast<double *>(BUFENV_ALLOC(r->buf, nb));
  double *axw = static_cast<double *>(BUFENV_ALLOC(r->buf, mb));
  if (!v || !work || !axw) {
    r->resp = 1;
  } else {
    // The primal rows through one product: A (dx + w x) - b (dtau + w tau).
    rvector_copy(n, dx, v);
    // Adding w x before the multiplication gets A dx and w A x from a single product, in the form
    // homoptlpnew_dirres expects.
    rvector_axpy(n, r->x, v, w);
    int32_t st = homoptlpnew_ax(r, v, axw);
    if (st != 0) {
      r->resp = st == 1 ? 1 : 12;
    } else {
      homoptlpnew_dirresid res;
      homoptlpnew_dirres(r, axw, aty, dx, dxu, dy, dyu, ds, dsu, w, dtau, dkappa, work, &res);
      if (r->printlevel > 8) {
        sysenv_printf(sys, "%-12s: %-12.4e  %-12s: %-12.4e  %-12s: %-12.4e\n", "pres", res.pres, "dres", res.dres,
                      "gres", res.gres);
        sysenv_printf(sys, "%-12s: %-12.4e  %-12s: %-12.4e  %-12s: %-12.4e", "presi", res.presi, "dresi", res.dresi,
                      "gresi", res.gresi);
        sysenv_printf(sys, "  %-12s: %-12.4e  %-12s: %-12.4e\n", "presupi", res.presupi, "dresupi", res.dresupi);
      }
    }
  }
  BUFENV_FREE(r->buf, &axw);
  BUFENV_FREE(r->buf, &work);
  BUFENV_FREE(r->buf, &v);
}

// ---------------------------------------------------------------------------------------------
// Final summary.

void homoptlpnew_printsummary(homoptlpnew *r, double minlpval) {
  if (r->printlevel <= 0) return;
  sysenv *sys = r->sys;
  int32_t sbas = 0;
  homoptlpnew_countbasic(r, r->skx, r->skxu, &sbas);
  // The largest and smallest values are taken over x where the key is 2 and over s where it is 3.
  // If no pair has such a key, the minimum prints as 1e30 and the maximum as 0.
  double xmax = 0.0, xmin = 1e30, smax = 0.0, smin = 1e30;
  auto take = [&](int32_t key, double x, double s) {
    if (key == 2) {
      xmax = util_maxreal(xmax, x);
      xmin = util_minreal(xmin, x);
    } else if (key == 3) {
      smax = util_maxreal(smax, s);
      smin = util_minreal(smin, s);
    }
  };
  // The cone columns are left out of these ranges, although homoptlpnew_countbasic includes them
  // in the count printed as #sbas.
  for (int32_t j = 0; j < r->numlow; j++) take(r->skx[r->varidx[j]], r->x[j], r->s[j]);
  for (int32_t k = 0; k < r->numupp; k++) take(r->skxu[k], r->xu[k], r->su[k]);
  sysenv_printf(sys, "resp       : %-d\n", r->resp);
  sysenv_printf(sys, "prosta     : %-d\n", r->prosta);
  sysenv_printf(sys, "solsta     : %-d\n", r->solsta);
  sysenv_printf(sys, "min lpval  : %-18.6e\n", minlpval);
  sysenv_printf(sys, "Cur. lpval : %-18.6e\n", r->m.lpval);
  sysenv_printf(sys, "#sbas      : %-12d\n", sbas);
  sysenv_printf(sys, "nrm(y)     : %-18.6e\n", rvector_maxabs(r->numcon, r->y));
  sysenv_printf(sys, "nrm(yup)   : %-18.6e\n", rvector_maxabs(r->numupp, r->yu));
  sysenv_printf(sys, "xmax       : %-18.6e\n", xmax);
  sysenv_printf(sys, "xmin       : %-18.6e\n", xmin);
  sysenv_printf(sys, "smax       : %-18.6e\n", smax);
  sysenv_printf(sys, "smin       : %-18.6e\n", smin);
  sysenv_printf(sys, "numcor     : %d\n", r->numcor);
  sysenv_printf(sys, "numdropcor : %d\n", 0);
}
