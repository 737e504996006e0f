// Scaling preparation of one conic iteration: for every block the matrix
// M = W^2 + (squared bound-slack scalings on the diagonal), written as
// M^-1 = D + sum weight * c c^T (the scaling columns of the normal-equation
// factorization) and as a square root in product form.
#include <cmath>

#include "homo/intpntco.h"
#include "math/spm32.h"

namespace {

constexpr double kRsqrt2 = 0.7071067811865475;
constexpr double kSqrt2 = 1.4142135623730951;

// Column writer over the values of a scaling-column matrix laid out in cone order.
struct colvals {
  spm32 *m;
  int32_t col = 0;
  double *next() {
    double *v = spm32_getval(m) + spm32_getcolbeg(m)[col];
    col++;
    return v;
  }
};

// The cap acts (the refinement keeps more corrections) once eta^2 falls
// below this multiple of the cap's regularization.
constexpr double kCapActs = 1e3;

inline double beta(double s) { return -(std::sqrt(s + 1.0) + 1.0) / s; }

// Quadratic or rotated cone k with attachments (or a fixed head). 0 or 8.
int32_t quadattached(intpntco *st, coiterate *it, int32_t k, int32_t rotated, colvals &cv) {
  const int32_t a = st->conestart[k], dk = st->conestart[k + 1] - a, o = a - st->conestart[0];
  const int32_t fh = st->numfxcok[2 * k], ft = st->numfxcok[2 * k + 1];
  const int32_t lh = st->numlocok[2 * k], lt = st->numlocok[2 * k + 1];
  const int32_t rh = st->numracok[2 * k], rt = st->numracok[2 * k + 1];
  const double eta = it->eta[k], e2 = eta * eta;
  const double *wb = it->wb + st->coneslackstart[k], *w = it->w + o;
  double *D = it->facdiag + a, *Dh = it->facdiag2 + a, *v = it->qv + o, *u = it->qu + o;
  // Diagonal Theta.
  const int32_t nhead = rotated ? 2 : 1;
  int32_t slot = 0;
  for (int32_t j = 0; j < dk; j++) D[j] = e2;
  auto attach = [&](int32_t j, int32_t ranged) {
    double t = e2 + wb[slot] * wb[slot];
    if (ranged) t += wb[slot + 1] * wb[slot + 1];
    slot += ranged ? 2 : 1;
    D[j] = t;
  };
  {
    int32_t j = rotated ? fh : 0;
    for (int32_t i = 0; i < lh; i++) attach(j++, 0);
    for (int32_t i = 0; i < rh; i++) attach(j++, 1);
    j = nhead;
    for (int32_t i = 0; i < lt; i++) attach(j++, 0);
    for (int32_t i = 0; i < rt; i++) attach(j++, 1);
  }
  for (int32_t j = 0; j < dk; j++) {
    D[j] = 1.0 / D[j];
    Dh[j] = std::sqrt(D[j]);
  }
  // Reduced coordinates r and f over the kept members fh .. dk - ft - 1.
  const int32_t k0 = fh, k1 = dk - ft;
  double rp = 0.0, rq = 0.0;
  if (rotated && fh > 0) {
    intpntco_rquadpair(dk, w, &rp, &rq);
  } else if (rotated) {
    rp = (w[0] + w[1]) * kRsqrt2;
    rq = (w[0] - w[1]) * kRsqrt2;
  }
  auto r = [&](int32_t j) {
    if (!rotated || j > 1) return w[j];
    return j == 0 ? rp : rq;
  };
  auto f = [&](int32_t j) { return rotated ? (j < 2 ? kRsqrt2 : 0.0) : (j == 0 ? 1.0 : 0.0); };
  double s2 = 0.0, s1 = 0.0, h = 0.0, sg = 0.0;
  for (int32_t j = 0; j < dk; j++) v[j] = u[j] = 0.0;
  for (int32_t j = k0; j < k1; j++) {
    v[j] = kSqrt2 * eta * Dh[j] * r(j);
    s2 += v[j] * v[j];
    s1 += D[j] * r(j) * r(j);
    h += D[j] * f(j) * r(j);
    sg += D[j] * f(j) * f(j);
  }
  const int32_t quadfixed = !rotated && fh == 1;
  double b1 = 0.0, g1 = 0.0;
  if (quadfixed && s2 == 0.0) {
  } else if (s2 <= 0.0) {
    return 8;
  } else {
    b1 = beta(s2);
    g1 = 1.0 / (1.0 / b1 + s2);
  }
  it->qbeta[2 * k] = b1;
  it->qgamma[2 * k] = g1;
  double *c0 = cv.next();
  if (quadfixed) {
    it->qbeta[2 * k + 1] = it->qgamma[2 * k + 1] = 0.0;
    st->wcolval[cv.col - 1] = -1.0 / (1.0 / (2.0 * e2) + s1);
    for (int32_t j = k0; j < k1; j++) c0[j - k0] = D[j] * r(j);
    return 0;
  }
  double sp = 0.0;
  for (int32_t j = k0; j < k1; j++) {
    u[j] = kSqrt2 * eta * Dh[j] * f(j) - 2.0 * e2 * g1 * h * v[j];
    sp += u[j] * u[j];
  }
  if (!(sp > 0.0 && sp < 1.0)) return 8;
  const double b2 = -(std::sqrt(std::fmax(0.0, 1.0 - sp)) + 1.0) / sp;
  it->qbeta[2 * k + 1] = b2;
  it->qgamma[2 * k + 1] = 1.0 / (1.0 / b2 + sp);
  st->wcolval[cv.col - 1] = -2.0 * e2 / (1.0 + s2);
  for (int32_t j = k0; j < k1; j++) c0[j - k0] = D[j] * r(j);
  double *c1 = cv.next();
  const double ie = 1.0 / (2.0 * e2);
  st->wcolval[cv.col - 1] = 1.0 / ((ie - sg) + h * h / (ie + s1));
  const double rho = 2.0 * e2 * h / (1.0 + s2);
  for (int32_t j = k0; j < k1; j++) c1[j - k0] = D[j] * f(j) - rho * c0[j - k0];
  return 0;
}

// Rotated cone whose only attachment is its fixed first member. 0 or 8.
int32_t rquadfixedhead(intpntco *st, coiterate *it, int32_t k, colvals &c2, colvals &c3) {
  const int32_t a = st->conestart[k], dk = st->conestart[k + 1] - a, o = a - st->conestart[0];
  const double eta = it->eta[k], *w = it->w + o;
  double *v = it->qv + o, *u = it->qu + o;
  for (int32_t j = 0; j < dk; j++) {
    it->facdiag[a + j] = 1.0 / (eta * eta);
    it->facdiag2[a + j] = 1.0 / eta;
  }
  // With d = w0 - w1 = sqrt 2 q and t = 2 |w_2..|^2: s = |v|^2 = d^2 + t, and
  // 1 - g1 d^2, 1 - d^2 / (s + 1) and the column's head are written without
  // the differences that cancel once q is large.
  double p, q;
  intpntco_rquadpair(dk, w, &p, &q);
  (void)p;
  const double d = kSqrt2 * q, dd = d * d;
  double t = 0.0;
  v[0] = 0.0;
  v[1] = d;
  for (int32_t j = 2; j < dk; j++) {
    v[j] = kSqrt2 * w[j];
    t += v[j] * v[j];
  }
  const double s = dd + t;
  if (!(s > 0.0)) return 8;
  const double b1 = beta(s), g1 = 1.0 / (1.0 / b1 + s);
  u[0] = 0.0;
  u[1] = t / s - dd / (s * std::sqrt(s + 1.0));
  for (int32_t j = 2; j < dk; j++) u[j] = -g1 * d * v[j];
  const double sp = (t + 1.0) / (s + 1.0);
  if (!(sp > 0.0 && sp < 1.0)) return 8;
  const double b2 = -(std::sqrt(1.0 - sp) + 1.0) / sp;
  it->qbeta[2 * k] = b1;
  it->qgamma[2 * k] = g1;
  it->qbeta[2 * k + 1] = b2;
  it->qgamma[2 * k + 1] = 1.0 / (1.0 / b2 + sp);
  double *col = c2.next();
  col[0] = (t + 1.0 - dd) / (2.0 * dd);
  for (int32_t j = 2; j < dk; j++) col[j - 1] = -(kSqrt2 / d) * w[j];
  c3.next()[0] = 1.0 / (eta * eta);
  return 0;
}

// Exponential or power cone k (its number among them q). 0 or 8.
int32_t threecone(intpntco *st, coiterate *it, int32_t k, int32_t q, colvals &cv) {
  const int32_t a = st->conestart[k];
  for (int32_t i = 0; i < 3; i++) it->facdiag[a + i] = 0.0;
  double *F = it->nsfp + 9 * q, *P = it->nsp + 9 * q;
  for (int32_t i = 0; i < 9; i++) {
    F[i] = it->nsw[9 * q + i];
    P[i] = it->nswinv[9 * q + i];
  }
  const int32_t fh = st->numfxcok[2 * k], rh = st->numracok[2 * k];
  const int32_t ns = st->numlocok[2 * k] + st->numupcok[2 * k];
  const int32_t *list = st->coneslacklist + st->coneslackptr[k];
  const double *wb = it->wb + st->coneslackstart[k];
  double t[3] = {0.0, 0.0, 0.0};
  int32_t slot = 0;
  for (int32_t i = 0; i < rh; i++, slot += 2) t[list[fh + i] - a] = std::hypot(wb[slot], wb[slot + 1]);
  for (int32_t i = 0; i < ns; i++, slot++) t[list[fh + rh + i] - a] = wb[slot];
  for (int32_t i = 0; i < 3; i++) {
    if (!(t[i] > 0.0)) continue;
    double z[3], s = 0.0;
    for (int32_t c = 0; c < 3; c++) {
      z[c] = t[i] * P[i + 3 * c];
      s += z[c] * z[c];
    }
    const double b = beta(s);
    // F' := (I + b z z^T) F'.
    for (int32_t c = 0; c < 3; c++) {
      const double zf = z[0] * F[3 * c] + z[1] * F[3 * c + 1] + z[2] * F[3 * c + 2];
      for (int32_t r = 0; r < 3; r++) F[r + 3 * c] += b * z[r] * zf;
    }
    const double den = 1.0 / b + s;
    if (den != 0.0)
      // P := P (I - z z^T / den).
      for (int32_t r = 0; r < 3; r++) {
        const double pz = P[r] * z[0] + P[r + 3] * z[1] + P[r + 6] * z[2];
        for (int32_t c = 0; c < 3; c++) P[r + 3 * c] -= pz * z[c] / den;
      }
  }
  int32_t fixed[3] = {0, 0, 0};
  for (int32_t i = 0; i < fh; i++) {
    const int32_t fq = list[i] - a;
    fixed[fq] = 1;
    const int32_t o1 = fq == 0 ? 1 : 0, o2 = fq == 2 ? 1 : 2;
    double B[4] = {F[o1 + 3 * o1], F[o2 + 3 * o1], F[o1 + 3 * o2], F[o2 + 3 * o2]};  // column-major 2 x 2
    const double l[2] = {F[fq + 3 * o1], F[fq + 3 * o2]};
    double det = B[0] * B[3] - B[2] * B[1];
    if (!(std::fabs(det) >= 1e-14)) return 8;
    // y = B^-T l.
    const double y[2] = {(B[3] * l[0] - B[1] * l[1]) / det, (-B[2] * l[0] + B[0] * l[1]) / det};
    const double yy = y[0] * y[0] + y[1] * y[1];
    if (yy > 1e-10) {
      const double bb = beta(yy);
      for (int32_t c = 0; c < 2; c++) {
        const double yb = y[0] * B[2 * c] + y[1] * B[2 * c + 1];
        B[2 * c] += bb * y[0] * yb;
        B[2 * c + 1] += bb * y[1] * yb;
      }
      det = B[0] * B[3] - B[2] * B[1];
    }
    for (int32_t r = 0; r < 9; r++) F[r] = P[r] = 0.0;
    F[fq + 3 * fq] = P[fq + 3 * fq] = 1.0;
    F[o1 + 3 * o1] = B[0];
    F[o2 + 3 * o1] = B[1];
    F[o1 + 3 * o2] = B[2];
    F[o2 + 3 * o2] = B[3];
    P[o1 + 3 * o1] = B[3] / det;
    P[o2 + 3 * o1] = -B[1] / det;
    P[o1 + 3 * o2] = -B[2] / det;
    P[o2 + 3 * o2] = B[0] / det;
  }
  for (int32_t c = 0; c < 3; c++) {
    st->wcolval[cv.col] = 1.0;
    double *col = cv.next();
    if (fixed[c]) {
      col[0] = 1.0;
      continue;
    }
    int32_t p = 0;
    for (int32_t r = 0; r < 3; r++)
      if (!fixed[r]) col[p++] = P[r + 3 * c];
  }
  return 0;
}

}  // namespace

void intpntco_prepscaling(intpntco *st, coiterate *it) {
  it->capacts = 0;
  const int32_t nlo = st->numloli, nra = st->numrali;
  for (int32_t j = 0; j < nlo; j++) {
    it->facdiag[j] = 1.0 / (it->wb[j] * it->wb[j]);
    it->facdiag2[j] = 1.0 / it->wb[j];
  }
  for (int32_t j = nlo; j < nlo + nra; j++) {
    const double a = it->wb[nlo + 2 * (j - nlo)], b = it->wb[nlo + 2 * (j - nlo) + 1];
    it->facdiag[j] = 1.0 / (a * a + b * b);
    it->facdiag2[j] = std::sqrt(it->facdiag[j]);
  }
  if (st->numcone > 0) {
    const int32_t nq = st->conecount[INTPNTCO_CT_QUAD], nr = st->conecount[INTPNTCO_CT_RQUAD];
    colvals c1{st->wcols}, c2{st->wcols2}, c3{st->wcols3};
    for (int32_t k = 0; k < st->numcone && st->resp == 0; k++) {
      const int32_t a = st->conestart[k], dk = st->conestart[k + 1] - a, o = a - st->conestart[0];
      int32_t status = 0;
      if (k < nq + nr) {
        const int32_t rotated = k >= nq;
        const int32_t fh = st->numfxcok[2 * k];
        const int32_t others = st->numfxcok[2 * k + 1] + st->numlocok[2 * k] + st->numlocok[2 * k + 1] +
                               st->numracok[2 * k] + st->numracok[2 * k + 1];
        if (others == 0 && fh == 0) {
          const double eta = it->eta[k], *w = it->w + o;
          // The capped cone enters the factor with eta^2 + capreg for eta^2:
          // a preconditioner of the Newton system, whose refinement (with
          // the true scaling) recovers the direction; it needs more than
          // the usual few corrections once the two weights are far apart.
          double e2 = eta * eta, e1 = eta;
          if (st->capreg > 0.0 && k == st->capcone) {
            if (e2 < kCapActs * st->capreg) it->capacts = 1;
            e2 += st->capreg;
            e1 = std::sqrt(e2);
          }
          for (int32_t j = 0; j < dk; j++) {
            it->facdiag[a + j] = 1.0 / e2;
            it->facdiag2[a + j] = 1.0 / e1;
          }
          st->wcolval[c1.col] = 2.0 / e2;
          double *col = c1.next();
          if (!rotated) {
            col[0] = w[0];
            for (int32_t j = 1; j < dk; j++) col[j] = -w[j];
            st->wcolval[c1.col] = -2.0 / e2;
            c1.next()[0] = 1.0;
          } else {
            col[0] = (w[0] - w[1]) * kRsqrt2;
            col[1] = (w[0] + w[1]) * kRsqrt2;
            for (int32_t j = 2; j < dk; j++) col[j] = -w[j];
            st->wcolval[c1.col] = -1.0 / e2;
            double *e = c1.next();
            e[0] = e[1] = 1.0;
          }
        } else if (rotated && fh == 1 && others == 0) {
          status = rquadfixedhead(st, it, k, c2, c3);
        } else {
          status = quadattached(st, it, k, rotated, c1);
        }
      } else {
        status = threecone(st, it, k, k - nq - nr, c1);
      }
      if (status) st->resp = status;
    }
  }
}
