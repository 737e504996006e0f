// Multiple correctors of the conic method: after the combined direction,
// corrections that push the complementarity of the full step back into a
// band around the centering target, each kept only when it lengthens the step.
#include <cmath>

#include "cpub/parallel.h"
#include "cpub/util.h"
#include "homo/intpntco.h"
#include "math/mathenv.h"

namespace {

constexpr int32_t kTimerMulCor = 64, kTimerBarProj = 60;
constexpr int32_t kStatComputed = 31, kStatEmployed = 32;

// t = clamp(w) - w for a scalar product w and the band [low, high].
inline double clampcorr(double w, double low, double high) {
  return (low - util_minreal(low, w)) + (high - util_maxreal(high, w));
}

// Reads the products in pr, so intpntco_products_of must have run for the same direction d first.
void steps(intpntco *st, const coiterate *it, const intpntco_dir *d, const intpntco_products *pr, double *ap,
           double *ad, int64_t cursor, int64_t capacity, double *work) {
  intpntco_steptoboundary(st, it, d->dx, d->dbarx, d->dslack, d->ds, d->dsorig, d->dbars, d->dslackdual2, &d->dtau,
                          &d->dkappa, pr->qjdx, pr->qjds, pr->qdetdx, pr->qdetds, ap, ad, cursor, capacity, work);
}

}  // namespace

void intpntco_products_of(const intpntco *st, const coiterate *it, const intpntco_dir *d, intpntco_products *pr) {
  intpntco_dirproducts(st, it, d->dx, d->dbarx, d->dslack, d->ds, d->dbars, d->dslackdual2, &d->dtau, &d->dkappa,
                       &pr->slope, &pr->dirprod, pr->qcross, pr->qdxds, pr->qjdx, pr->qjds, pr->qdetdx, pr->qdetds,
                       pr->sdpcross, pr->sdpdxds);
}

// Hands on the array pointers by position, leaving out qjds and qdetds; the order has to match the
// members of intpntco_dirprod.
intpntco_dirprod intpntco_products_view(const intpntco_products *pr) {
  return {pr->qcross, pr->qdxds, pr->qjdx, pr->qdetdx, pr->sdpcross, pr->sdpdxds};
}

// Computes the base direction with its products and step lengths, then tries corrections on a
// separate candidate c. On a rejected candidate d, pr, ap and ad still describe the last accepted
// direction together.
void intpntco_multcorr(intpntco *st, coiterate *it, intpntco_dir *d, double gamma, double *ap, double *ad,
                       int32_t maxcorr, int32_t refine, int32_t centering, int32_t corrector, intpntco_products *pr,
                       int64_t cursor, int64_t capacity, double *work) {
  const mathenv *T = st->mathenv;
  intpntco_searchdir(st, it, d, gamma, refine, centering, corrector, 0, 0, cursor, capacity, work);
  intpntco_products_of(st, it, d, pr);
  double alpha = 0.0;
  if (st->resp == 0) {
    steps(st, it, d, pr, ap, ad, cursor, capacity, work);
    alpha = std::fmin(*ap, *ad);
  }
  if (maxcorr <= 0 || refine) return;

  const double t0 = intpntco_clockstart(st);
  const int32_t n = st->numvar, m = st->numcon, nf = st->numextra, nb = intpntco_numslack(st);
  const int32_t nl = st->numloli + st->numrali, K = st->numcone, p = st->numbarvar;
  const int32_t nq = K > 0 ? st->conecount[INTPNTCO_CT_QUAD] + st->conecount[INTPNTCO_CT_RQUAD] : 0;
  const int64_t P = p > 0 ? st->barvarsize : 0, sq = p > 0 ? st->barvarsquarestart[p] : 0;
  const int64_t D = p > 0 ? st->barvardimstart[p] : 0;
  // The band reaches a factor of ten to either side of gamma * mu: gamma = 0.1 and mu = 0.01 give
  // the target 0.001 and the band 0.0001 to 0.01.
  const double mu = it->mu, low = gamma * mu / 10.0, high = gamma * mu * 10.0;
  intpntco_products cp{};
  intpntco_dir c{};
  double *W, *A, *B, *Q, *eig;
  double **pslots[8] = {&cp.qcross, &cp.qdxds, &cp.qjdx, &cp.qjds, &cp.qdetdx, &cp.qdetds, &cp.sdpcross, &cp.sdpdxds};
  // The first six product arrays have one entry per cone, the last two one per matrix variable.
  // cursor is a by-value parameter, so these slices are given up on return.
  for (int32_t i = 0; i < 8; i++) T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, i < 6 ? K : p, pslots[i]);
  double **dslots[10] = {&c.dx, &c.dslack, &c.ds, &c.dsorig, &c.dslackdual2, &c.dy, &c.dslackdual, &c.dextradual,
                         &c.dbarx, &c.dbars};
  const int64_t dlen[10] = {n, nb, n - nl, n - nl, nb, m, nb, nf, P, P};
  for (int32_t i = 0; i < 10; i++) T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, dlen[i], dslots[i]);
  T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, P, &W);
  T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, sq, &A);
  T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, sq, &B);
  T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, sq, &Q);
  T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, D, &eig);
  sysenv_checkspace(st->env, __FILE__, __LINE__, (uint64_t)cursor, (uint64_t)capacity);
  // The combine and copy steps below skip dsorig, yet steps() passes it on, so it needs defined
  // contents.
  for (int64_t k = 0; k < n - nl; k++) c.dsorig[k] = 0.0;

  // i counts accepted corrections and grows only at the bottom of the loop. The exits inside use
  // break, not return, so that the timer is stopped.
  for (int32_t i = 0; !intpntco_stopasked(st);) {
    ipstat_setint(st->stat, kStatComputed, ipstat_getint(st->stat, kStatComputed) + 1);
    // The corrections t = clamp(w) - w of the full step's complementarity.
    const double v = it->lambdatau;
    const double tpair = clampcorr((v + d->dtau) * (v + d->dkappa), low, high);
    double total = tpair;
    for (int32_t j = 0; j < nb; j++) {
      const double lb = it->lambdab[j];
      c.dslack[j] = clampcorr((lb + d->dslack[j]) * (lb + d->dslackdual2[j]), low, high);
      total += c.dslack[j];
    }
    for (int32_t j = 0; j < nl; j++) c.dx[j] = 0.0;
    for (int32_t j = st->conestart[K]; j < n; j++) c.dx[j] = 0.0;
    for (int32_t k = 0; k < nq; k++) {
      const int32_t a = st->conestart[k], dk = st->conestart[k + 1] - a, o = a - nl;
      if (dk < 1) continue;
      const double *l = it->lambda + o;
      double *w = c.dx + a, *y = c.ds + o;  // the candidate's ds as scratch for the projections
      double w0 = 0.0;
      // With u = l + dx and z = l + ds, w becomes the cone product: w0 = u'z and w_q = u0 z_q + z0
      // u_q. For u = (2, 1), z = (3, 1) this is (7, 5).
      for (int32_t q = 0; q < dk; q++) w0 += (l[q] + d->dx[a + q]) * (l[q] + d->ds[o + q]);
      const double u0 = l[0] + d->dx[a], z0 = l[0] + d->ds[o];
      for (int32_t q = 1; q < dk; q++) w[q] = u0 * (l[q] + d->ds[o + q]) + z0 * (l[q] + d->dx[a + q]);
      w[0] = w0;
      // Two projections clamp the eigenvalues w0 +- |w_1..| to the band. For w = (7, 5) and the
      // band [1, 10] they are 12 and 2: y goes (6, 5), then (3, -5), projected (4, -4), and the
      // correction is (-1, -1), which moves w to (6, 4) with eigenvalues 10 and 2.
      for (int32_t q = 0; q < dk; q++) y[q] = w[q] - (q == 0 ? low : 0.0);
      intpntco_projquad(dk, y);
      for (int32_t q = 0; q < dk; q++) y[q] = (q == 0 ? high - low : 0.0) - y[q];
      intpntco_projquad(dk, y);
      for (int32_t q = 0; q < dk; q++) w[q] = (q == 0 ? high : 0.0) - y[q] - w[q];
      total += w[0];
    }
    if (p > 0) {
      for (int32_t j = 0; j < p && st->resp == 0; j++) {
        const int32_t dd = st->barvardim[j];
        const int64_t o = st->barvarpackstart[j];
        double *U = c.dbarx + o, *S = c.dbars + o;
        for (int64_t q = 0; q < (int64_t)dd * (dd + 1) / 2; q++) U[q] = d->dbarx[o + q], S[q] = d->dbars[o + q];
        // The lower triangle is packed by columns, so the diagonal entries where lambda is added
        // lie at 0, 3 and 5 for dimension 3.
        int64_t q = 0;
        for (int32_t col = 0; col < dd; col++) {
          U[q] += it->lambdasdp[st->barvardimstart[j] + col];
          S[q] += it->lambdasdp[st->barvardimstart[j] + col];
          q += dd - col;
        }
        const int32_t s = intpntco_sdpoprod(st, U, S, W + o, dd, cursor, capacity, work);
        if (s != 0) st->resp = s;
      }
      if (st->resp != 0) break;
      const double tb = intpntco_clockstart(st);
      intpntco_correctordata cd{st, W, A, B, Q, eig, low, high, &st->kernelstatus};
      // The blocks may run in parallel and report through kernelstatus, which is moved to resp
      // afterwards. W is then read as the corrections and eig as their contributions to total.
      parallel_forint(st->numtasks > 1, 0, p, 1, intpntco_correctorblock, &cd);
      intpntco_clockstop(st, kTimerBarProj, tb);
      if (st->kernelstatus != 0) {
        st->resp = st->kernelstatus;
        break;
      }
      for (int64_t k = 0; k < D; k++) total += eig[k];
    }
    // Centred corrections into the candidate's primal slots.
    const double mean = total / it->nu;
    c.dtau = mean - tpair;
    for (int32_t j = 0; j < nb; j++) c.dslack[j] = mean - c.dslack[j];
    for (int32_t k = 0; k < nq; k++) {
      const int32_t a = st->conestart[k], dk = st->conestart[k + 1] - a;
      if (dk < 1) continue;
      c.dx[a] = mean - c.dx[a];
      // The cone's identity is (1, 0, ..., 0), so the mean enters the head alone and the rest just
      // changes sign.
      for (int32_t q = 1; q < dk; q++) c.dx[a + q] = -c.dx[a + q];
    }
    for (int32_t j = 0; j < p; j++) {
      const int32_t dd = st->barvardim[j];
      const int64_t o = st->barvarpackstart[j];
      int64_t q = 0;
      for (int32_t col = 0; col < dd; col++)
        for (int32_t r = col; r < dd; r++, q++) c.dbarx[o + q] = (r == col ? mean : 0.0) - W[o + q];
    }
    intpntco_searchdir(st, it, &c, gamma, 0, centering, corrector, 1, 0, cursor, capacity, work);
    if (st->resp != 0) break;
    // The candidate: the current direction plus the correction at the current step.
    auto combine = [&](int64_t len, double *cand, const double *cur) {
      for (int64_t k = 0; k < len; k++) cand[k] = alpha * cand[k] + cur[k];
    };
    combine(n, c.dx, d->dx);
    combine(n - nl, c.ds, d->ds);
    combine(m, c.dy, d->dy);
    combine(nf, c.dextradual, d->dextradual);
    combine(nb, c.dslack, d->dslack);
    combine(nb, c.dslackdual2, d->dslackdual2);
    combine(nb, c.dslackdual, d->dslackdual);
    combine(P, c.dbarx, d->dbarx);
    combine(P, c.dbars, d->dbars);
    c.dtau = alpha * c.dtau + d->dtau;
    c.dkappa = alpha * c.dkappa + d->dkappa;
    intpntco_products_of(st, it, &c, &cp);
    double cap = 0.0, cad = 0.0, alpha2 = alpha;
    if (st->resp == 0) {
      steps(st, it, &c, &cp, &cap, &cad, cursor, capacity, work);
      alpha2 = std::fmin(cap, cad);
    }
    // If the products failed, alpha2 is still alpha and the candidate is dropped here; the negated
    // test also stops on a NaN.
    if (!(alpha2 > alpha)) break;
    // rd is the predicted residual factor. With gamma = 0.1, going from alpha 0.5 to 0.6 lowers it
    // from 0.55 to 0.46, so impr is about 0.164.
    const double rd = 1.0 - alpha2 * (1.0 - gamma), impr = 1.0 - rd / (1.0 - alpha * (1.0 - gamma));
    ipstat_setint(st->stat, kStatEmployed, ipstat_getint(st->stat, kStatEmployed) + 1);
    if (st->param.loglevel > 3)
      sysenv_printf(st->env, "multcorr step %d: alpha=%1.3e,  impr=%1.3f,  residual decr=%1.3e\n", i + 1, alpha2, impr,
                    rd);
    // Values are copied, not pointers swapped, since the candidate's slices are reused in the next
    // pass and d's arrays must outlive this call.
    auto copy = [](int64_t len, const double *from, double *to) {
      for (int64_t k = 0; k < len; k++) to[k] = from[k];
    };
    copy(n, c.dx, d->dx);
    copy(n - nl, c.ds, d->ds);
    copy(m, c.dy, d->dy);
    copy(nf, c.dextradual, d->dextradual);
    copy(nb, c.dslack, d->dslack);
    copy(nb, c.dslackdual2, d->dslackdual2);
    copy(nb, c.dslackdual, d->dslackdual);
    copy(P, c.dbarx, d->dbarx);
    copy(P, c.dbars, d->dbars);
    d->dtau = c.dtau;
    d->dkappa = c.dkappa;
    *ap = cap;
    *ad = cad;
    // The products move along with the direction, so that pr matches d without being computed
    // again.
    pr->slope = cp.slope;
    pr->dirprod = cp.dirprod;
    copy(K, cp.qcross, pr->qcross);
    copy(K, cp.qdxds, pr->qdxds);
    copy(K, cp.qjdx, pr->qjdx);
    copy(K, cp.qjds, pr->qjds);
    copy(K, cp.qdetdx, pr->qdetdx);
    copy(K, cp.qdetds, pr->qdetds);
    copy(p, cp.sdpcross, pr->sdpcross);
    copy(p, cp.sdpdxds, pr->sdpdxds);
    alpha = alpha2;
    // A gain below 0.1 percent is still kept, but it ends the search, as another solve is unlikely
    // to pay off.
    if (impr < 0.001) break;
    if (++i >= maxcorr) break;
  }
  intpntco_clockstop(st, kTimerMulCor, t0);
}
