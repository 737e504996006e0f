// Newton solves of the conic interior-point method. The scaled Newton system
// (the operator of intpntco_newtonresidual) is reduced, block by block, to
// normal equations A M^-1 A' + (semidefinite terms) in the constraint
// multipliers, where M is the cone scaling in original coordinates plus the
// squared bound scalings on the diagonal. The factorization applies M^-1
// through a factor S with S^T S = M^-1 (the scaling callbacks below); the
// bound, fixing and scalar blocks follow from the result. Fixed cone members
// have no entries in A: their value is given, and their multiplier follows
// from their own row.
#include <cmath>

#include "homo/intpntco.h"
#include "homo/ipfac.h"
#include "math/mathenv.h"

namespace {

const int32_t kNoSizes[5] = {0, 0, 0, 0, 0};

inline double dot(int64_t n, const double *a, const double *b) {
  double s = 0.0;
  for (int64_t i = 0; i < n; i++) s += a[i] * b[i];
  return s;
}

// x := x - c (v'x) v over n members; skipped when c is 0.
inline void rankone(int32_t n, double c, const double *v, double *x) {
  if (c == 0.0) return;
  const double s = c * dot(n, v, x);
  for (int32_t i = 0; i < n; i++) x[i] -= s * v[i];
}

int32_t numthree(const intpntco *st) {
  return st->numcone > 0 ? st->conecount[INTPNTCO_CT_PEXP] + st->conecount[INTPNTCO_CT_PPOW] : 0;
}

int32_t numquad(const intpntco *st) {
  return st->numcone > 0 ? st->conecount[INTPNTCO_CT_QUAD] + st->conecount[INTPNTCO_CT_RQUAD] : 0;
}

// One cone's W (rotated when the cone is a rotated quadratic one).
void quadsingle(const intpntco *st, const coiterate *it, double *x, int32_t k) {
  double *base = x + st->conestart[0];
  if (k < st->conecount[INTPNTCO_CT_QUAD])
    intpntco_quadscale(st, it->eta, it->w, base, k, k + 1, kNoSizes);
  else
    intpntco_rquadscale(st, it->eta, it->w, base, k, k + 1, kNoSizes);
}

// S (order 1) or S^T (order 0) with the linear members scaled by d (second
// 0); S^-1 or S^-T (second 1).
void scaleone(intpntco *st, const coiterate *it, const double *d, double *x, int32_t second, int32_t order) {
  const int32_t nl = st->numloli + st->numrali;
  if (second == 0)
    for (int32_t i = 0; i < nl; i++) x[i] *= d[i];
  else
    for (int32_t i = 0; i < nl; i++) x[i] /= d[i];
  if (st->numcone < 1) return;
  const int32_t *A = st->conegroup1count, *B = st->conecount;
  double *base = x + st->conestart[0];
  const int32_t forward = second == 0;
  if (forward)
    intpntco_quadscaleinv(st, it->eta, it->w, base, 0, A[1], st->conesizesa[1]);
  else
    intpntco_quadscale(st, it->eta, it->w, base, 0, A[1], st->conesizesa[1]);
  for (int32_t k = A[1]; k < B[1]; k++) intpntco_coneprodscale(st, it, x, k, forward, order);
  if (forward)
    intpntco_rquadscaleinv(st, it->eta, it->w, base, B[1], B[1] + A[2], st->conesizesa[2]);
  else
    intpntco_rquadscale(st, it->eta, it->w, base, B[1], B[1] + A[2], st->conesizesa[2]);
  for (int32_t k = B[1] + A[2]; k < B[1] + B[2]; k++) intpntco_coneprodscale(st, it, x, k, forward, order);
  const int32_t n3 = numthree(st), nq = numquad(st);
  if (n3 > 0) {
    const double t = intpntco_clockstart(st);
    // S = P^T, S^-1 = F'^T with P = F'^-1.
    const double *M = forward ? it->nsp : it->nsfp;
    for (int32_t q = 0; q < n3; q++) intpntco_mul3(M + 9 * q, x + st->conestart[nq + q], order ? 1 : 0);
    intpntco_clockstop(st, IPSTAT_TIMER_MULTW, t);
  }
}

// A cone with a bounded or fixed member.
bool attached(const intpntco *st, int32_t k) {
  for (int32_t i = 2 * k; i < 2 * k + 2; i++)
    if (st->numfxcok[i] || st->numlocok[i] || st->numupcok[i] || st->numracok[i]) return true;
  return false;
}

// u at the fixed members and their couplings: the given values r of the
// fixed members x_f enter as M x_f on the other members of their cone, and
// the fixed entries become -r / (M^-1)_ff, so that the solve returns x_f = r.
// t is scratch over the variables.
void foldfixed(intpntco *st, const coiterate *it, const double *rf, double *u, double *t) {
  if (st->numcone < 1) return;
  const int32_t nq = numquad(st);
  const int32_t *B = st->conecount, *A = st->conegroup1count;
  for (int32_t k = A[1]; k < B[1] + B[2]; k++) {
    if (k >= B[1] && k < B[1] + A[2]) continue;
    const int32_t fh = st->numfxcok[2 * k], ft = st->numfxcok[2 * k + 1];
    if (fh + ft == 0) continue;
    const int32_t a = st->conestart[k], dk = st->conestart[k + 1] - a, e = st->coneaux[k];
    for (int32_t j = 0; j < dk; j++) t[a + j] = 0.0;
    if (fh) t[a] = rf[e];
    for (int32_t i = 0; i < ft; i++) t[a + dk - ft + i] = rf[e + fh + i];
    quadsingle(st, it, t, k);
    quadsingle(st, it, t, k);
    for (int32_t j = fh; j < dk - ft; j++) u[a + j] += t[a + j];
    if (fh) u[a] = -rf[e] / it->facdiag[a];
    for (int32_t i = 0; i < ft; i++) u[a + dk - ft + i] = -rf[e + fh + i] / it->facdiag[a + dk - ft + i];
  }
  for (int32_t k = nq; k < st->numcone; k++) {
    const int32_t nfix = st->numfxcok[2 * k];
    if (nfix == 0) continue;
    const int32_t a = st->conestart[k], e = st->coneaux[k];
    const int32_t *list = st->coneslacklist + st->coneslackptr[k];
    const double *F = it->nsw + 9 * (k - nq);
    double c[3] = {0.0, 0.0, 0.0};
    for (int32_t i = 0; i < nfix; i++) {
      double y[3] = {0.0, 0.0, 0.0};
      y[list[i] - a] = rf[e + i];
      intpntco_mul3(F, y, 0);
      intpntco_mul3(F, y, 1);
      for (int32_t r = 0; r < 3; r++) c[r] += y[r];
    }
    for (int32_t i = 0; i < nfix; i++) c[list[i] - a] = 0.0;
    for (int32_t r = 0; r < 3; r++) u[a + r] += c[r];
    // (M^-1)_ff = (P P^T)_ff = 1 at a fixed member.
    for (int32_t i = 0; i < nfix; i++) u[list[i]] = -rf[e + i];
  }
}

// The cone part of x mapped by G (scaled to original coordinates: W^-1 on
// quadratic cones, F^-1 on the others; transposed 0) or by G^-T (W, F^T;
// transposed 1).
void conemap(intpntco *st, const coiterate *it, double *x, int32_t transposed) {
  if (st->numcone < 1) return;
  const int32_t nq = numquad(st), n3 = numthree(st);
  if (nq > 0) intpntco_quadscaleall(st, it->eta, it->w, x + st->conestart[0], transposed ? 0 : 1);
  for (int32_t q = 0; q < n3; q++)
    intpntco_mul3(transposed ? it->nsw + 9 * q : it->nswinv + 9 * q, x + st->conestart[nq + q], transposed);
}

int64_t slices(const intpntco *st, const int64_t *len, int32_t count) {
  int64_t s = 0;
  for (int32_t i = 0; i < count; i++) s += len[i] + st->mathenv->alignunit;
  return s;
}

int64_t packedsize(const intpntco *st) { return st->numbarvar > 0 ? st->barvarsize : 0; }

// The refinement keeps this many of its latest corrections, each with its
// image under the Newton operator, and takes every new correction's image
// orthogonal to theirs (generalized conjugate residuals): each step then
// minimizes the residual over all kept directions, not only along its own.
// A factor that lost a few pivots gives corrections that repeat the same
// few directions, and one-dimensional steps stall on them.
constexpr int32_t kKeptCorrections = 3;

// With a capped cone weight (intpntco::capcone) the factor is only a
// preconditioner: its error lies in the span of the capped cone's rows, and
// the refinement needs many directions to recover it. While the cap acts,
// every direction of up to kKeptCapped corrections is kept (or as many as
// kKeptBudget doubles hold), each step is taken while the residual's sum of
// squares falls, and the refinement takes that many steps.
constexpr int32_t kKeptCapped = 60;
constexpr int64_t kKeptBudget = int64_t{1} << 24;

// A correction held flat: x (numvar), X (packed), z, f, y and the tau part.
int64_t correctionlength(const intpntco *st) {
  return st->numvar + packedsize(st) + intpntco_numslack(st) + st->numextra + st->numcon + 1;
}

// An image held flat: the rows, the bound rows, the fixings, the dual part and the gap.
int64_t imagelength(const intpntco *st) {
  return st->numcon + intpntco_numslack(st) + st->numextra + st->numvar + packedsize(st) + 1;
}

// The number of correction slots: none with semidefinite blocks, whose
// refinement keeps its one-dimensional steps (three more packed blocks of
// work, and the ill-posed problems' ends move); with a capped cone weight,
// those the cap needs within the budget.
int32_t keptcount(const intpntco *st) {
  if (st->numbarvar > 0) return 0;
  if (!(st->capreg > 0.0)) return kKeptCorrections;
  const int64_t fit = kKeptBudget / (correctionlength(st) + imagelength(st));
  return fit >= kKeptCapped ? kKeptCapped : fit > kKeptCorrections ? (int32_t)fit : kKeptCorrections;
}

// The parts of a flat vector, in order, as (pointer, length) pairs.
struct flatparts {
  double *p[6];
  int64_t len[6];
};

// The dot product of two vectors of the same parts.
double flatdot(const flatparts &a, const flatparts &b) {
  double s = 0.0;
  for (int32_t q = 0; q < 6; q++) s += dot(a.len[q], a.p[q], b.p[q]);
  return s;
}

// a := a - c b, part by part.
void flataxpy(const flatparts &a, double c, const flatparts &b) {
  for (int32_t q = 0; q < 6; q++)
    for (int64_t i = 0; i < a.len[q]; i++) a.p[q][i] -= c * b.p[q][i];
}

// a := b / c, part by part.
void flatdivide(const flatparts &a, double c, const flatparts &b) {
  for (int32_t q = 0; q < 6; q++)
    for (int64_t i = 0; i < a.len[q]; i++) a.p[q][i] = b.p[q][i] / c;
}

// The parts of one flat block laid out like model.
flatparts flatof(double *v, const flatparts &model) {
  flatparts r{};
  int64_t o = 0;
  for (int32_t q = 0; q < 6; q++) {
    r.p[q] = v + o;
    r.len[q] = model.len[q];
    o += model.len[q];
  }
  return r;
}

// <h, (x, X, z, f, y)> with h = (hx, hs, hf, hy), hx holding the variable and semidefinite parts.
double hdot(const intpntco *st, const double *hx, const double *hs, const double *hf, const double *hy,
            const double *x, const double *X, const double *z, const double *f, const double *y) {
  const int32_t n = st->numvar;
  double s = dot(n, hx, x) + dot(intpntco_numslack(st), hs, z) + dot(st->numextra, hf, f) +
             dot(st->numcon, hy, y);
  if (st->numbarvar > 0) s += intpntco_packeddot(st, hx + n, X);
  return s;
}

double amax(int64_t n, const double *v) {
  double m = 0.0;
  for (int64_t i = 0; i < n; i++) m = std::fmax(m, std::fabs(v[i]));
  return m;
}

}  // namespace

double intpntco_packeddot(const intpntco *st, const double *a, const double *b) {
  double s = 0.0;
  for (int32_t j = 0; j < st->numbarvar; j++) {
    const int32_t d = st->barvardim[j];
    int64_t q = st->barvarpackstart[j];
    for (int32_t c = 0; c < d; c++)
      for (int32_t r = c; r < d; r++, q++) s += (r == c ? 1.0 : 2.0) * a[q] * b[q];
  }
  return s;
}

void intpntco_coneprodscale(const intpntco *st, const coiterate *it, double *x, int32_t k, int32_t forward,
                            int32_t order) {
  const int32_t a = st->conestart[k], dk = st->conestart[k + 1] - a, o = a - st->conestart[0];
  const double *Dh = it->facdiag2 + a, *v = it->qv + o, *u = it->qu + o;
  const double b1 = it->qbeta[2 * k], b2 = it->qbeta[2 * k + 1];
  const double g1 = it->qgamma[2 * k], g2 = it->qgamma[2 * k + 1];
  double *xk = x + a;
  if (forward) {
    if (order) {
      for (int32_t j = 0; j < dk; j++) xk[j] *= Dh[j];
      rankone(dk, g1, v, xk);
      rankone(dk, g2, u, xk);
    } else {
      rankone(dk, g2, u, xk);
      rankone(dk, g1, v, xk);
      for (int32_t j = 0; j < dk; j++) xk[j] *= Dh[j];
    }
  } else {
    if (order) {
      rankone(dk, -b2, u, xk);
      rankone(dk, -b1, v, xk);
      for (int32_t j = 0; j < dk; j++) xk[j] /= Dh[j];
    } else {
      for (int32_t j = 0; j < dk; j++) xk[j] /= Dh[j];
      rankone(dk, -b1, v, xk);
      rankone(dk, -b2, u, xk);
    }
  }
}

void intpntco_scalevectors(void *data, int32_t second, int32_t order, int32_t count, double *const *v) {
  const intpntco_scaledata *sd = static_cast<const intpntco_scaledata *>(data);
  for (int32_t i = 0; i < count; i++) scaleone(sd->st, sd->it, sd->d, v[i], second, order);
}

void intpntco_scalematrixcols(void *data, int32_t transposed, int32_t count, double *const *v, double *work,
                              int64_t woff, int64_t wend) {
  const intpntco_scaledata *sd = static_cast<const intpntco_scaledata *>(data);
  intpntco *st = sd->st;
  if (st->numbarvar < 1) return;
  const int64_t sq = st->barvarsquarestart[st->numbarvar];
  sysenv_checkspace(st->env, __FILE__, __LINE__, (uint64_t)(woff + 2 * (sq + st->mathenv->alignunit)),
                    (uint64_t)wend);
  // The map back from the multipliers, R^T barA^*(dy) R, is formed nearly as
  // in twice the working precision where the scaling is ill-conditioned:
  // every direction's semidefinite part comes from it. Its low part, small
  // against the result, takes the plain products (transposed 2). Where the
  // scaling is moderate the map takes the plain products, and the low part,
  // below their rounding, is dropped.
  // Which blocks take the plain products is settled with the scaling, at
  // the head of the iteration (sdpplain; measured here when absent).
  // The solve reads the map R X R^T (transposed 0) only through the product
  // with the constraint matrices: a block whose constraints read its
  // diagonal alone gets only that.
  const double *R = sd->it->sdpr, *Rinv = sd->it->sdprinv, *plain = sd->it->sdpplain;
  int32_t mapped = st->numbarvar;
  if (transposed == 2) {
    mapped = 0;
    for (int32_t j = 0; j < st->numbarvar; j++) {
      if (plain ? plain[j] == 0.0 : !intpntco_sdpplainblock(st, R, Rinv, j)) {
        mapped++;
        continue;
      }
      const int32_t d = st->barvardim[j];
      for (int32_t i = 0; i < count; i++)
        for (int64_t k = 0; k < (int64_t)d * (d + 1) / 2; k++) v[i][st->barvarpackstart[j] + k] = 0.0;
    }
  }
  if (mapped == 0) return;
  // The low part of a plain block was dropped above: its map would only
  // give the zeros back, so those blocks are skipped.
  const double *skip = transposed == 2 ? plain : nullptr;
  for (int32_t i = 0; i < count; i++)
    if (transposed == 1)
      intpntco_sdpscaleaccurate(st, R, Rinv, v[i], v[i], 1, woff, wend, work, plain);
    else
      intpntco_sdpscale(st, R, v[i], v[i], transposed != 0, woff, 1.0, 0.0, work, skip,
                        transposed == 0 ? st->bara : nullptr);
}

void intpntco_mulwinv(intpntco *st, const coiterate *it, const double *lin, double *v, int32_t flag) {
  scaleone(st, it, lin, v, 0, flag);
}

void intpntco_mulw(intpntco *st, const coiterate *it, double *v, int32_t flag) {
  const int32_t nl = st->numloli + st->numrali;
  for (int32_t i = 0; i < nl; i++) v[i] *= it->facdiag2[i];
  if (st->numcone < 1) return;
  const int32_t *A = st->conegroup1count, *B = st->conecount;
  for (int32_t k = 0; k < B[1] + B[2]; k++) {
    if (k < A[1] || (k >= B[1] && k < B[1] + A[2])) continue;
    if (flag == 0) {
      intpntco_coneprodscale(st, it, v, k, 1, 0);
      quadsingle(st, it, v, k);
    } else {
      quadsingle(st, it, v, k);
      intpntco_coneprodscale(st, it, v, k, 1, 1);
    }
  }
  const int32_t nq = numquad(st);
  const double t = intpntco_clockstart(st);
  for (int32_t k = nq; k < st->numcone; k++) {
    if (!attached(st, k)) continue;  // W P = F F^-1 = I
    const int32_t q = k - nq;
    double *x = v + st->conestart[k];
    if (flag == 0) {
      intpntco_mul3(it->nsp + 9 * q, x, 0);
      intpntco_mul3(it->nsw + 9 * q, x, 0);
    } else {
      intpntco_mul3(it->nsw + 9 * q, x, 1);
      intpntco_mul3(it->nsp + 9 * q, x, 1);
    }
  }
  if (st->numcone > nq) intpntco_clockstop(st, IPSTAT_TIMER_MULTW, t);
}

int64_t intpntco_augmentedwork(const intpntco *st) {
  const int64_t len[5] = {st->numvar, st->numvar, packedsize(st), st->numcon, intpntco_numslack(st)};
  return slices(st, len, 5);
}

int64_t intpntco_skewwork(const intpntco *st) {
  const int64_t n = st->numvar, P = packedsize(st), m = st->numcon, nb = intpntco_numslack(st), nf = st->numextra;
  const int64_t sq = st->numbarvar > 0 ? st->barvarsquarestart[st->numbarvar] : 0;
  const int64_t len[16] = {m, nb, nf, n + P, m, nb, nf, n + P, n, P, nb, nf, m, nb, sq, sq};
  // The Newton solve's adjoint in two parts (P) and the accurate map back.
  const int64_t back = P > 0 ? P + st->mathenv->alignunit + intpntco_sdpscaleaccuratework(st) : 0;
  // The refinement's earlier corrections and their images.
  const int64_t kept[2] = {correctionlength(st), imagelength(st)};
  return slices(st, len, 16) + intpntco_augmentedwork(st) + back + keptcount(st) * slices(st, kept, 2);
}

void intpntco_solveaugmented(intpntco *st, coiterate *it, double *x, double *X, double *z, double *f, double *y,
                             const double *rx, const double *rs, const double *rf, const double *ry,
                             int64_t cursor, int64_t size, double *work) {
  const double t0 = intpntco_clockstart(st);
  const mathenv *T = st->mathenv;
  const int32_t n = st->numvar, m = st->numcon, nb = intpntco_numslack(st), nf = st->numextra;
  const int32_t nl = st->numloli + st->numrali;
  const int64_t P = packedsize(st);
  double *u, *t, *v, *p, *q;
  T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, n, &u);
  T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, n, &t);
  T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, P, &v);
  T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, m, &p);
  T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, nb, &q);
  sysenv_checkspace(st->env, __FILE__, __LINE__, (uint64_t)cursor, (uint64_t)size);

  // u := -(G^-T rx - E (wb o rs) - M x_f) over the variables, then S u: the
  // x right-hand side of the normal-equation solve.
  for (int32_t j = 0; j < n; j++) u[j] = 0.0;
  for (int32_t j = 0; j < nb; j++) q[j] = it->wb[j] * rs[j];
  intpntco_mapaxpy(st, q, u, 1, -1.0);
  for (int64_t k = 0; k < P; k++) v[k] = -rx[n + k];
  foldfixed(st, it, rf, u, t);
  intpntco_mulwinv(st, it, it->facdiag2, u, 1);
  for (int32_t j = 0; j < n; j++) t[j] = rx[j];
  intpntco_mulw(st, it, t, 1);
  for (int32_t i = 0; i < nf; i++) t[st->extraindex[i]] = 0.0;
  for (int32_t j = 0; j < n; j++) u[j] -= t[j];
  for (int32_t i = 0; i < m; i++) p[i] = ry[i];

  intpntco_scaledata data{st, it, it->facdiag2, nl};
  ipfac *F = st->ipfac;
  double *rxv[1] = {u}, *rsv[1] = {v}, *ryv[1] = {p}, *dxv[1] = {x}, *dsv[1] = {X}, *dyv[1] = {y};
  const int32_t status = F->op.solve(F, st->numtasks, st->a, st->at, st->bara, &data, intpntco_scalevectors,
                                     intpntco_scalematrixcols, 1, rxv, rsv, ryv, dxv, dsv, dyv, work, cursor, size);
  if (status != 0) {
    // Out of scratch, or the factor failed in the solve: the direction is
    // incomplete. The loop retries a failed factor with more regularization.
    if (st->resp == 0) st->resp = status == 1 ? 1 : 10;
    intpntco_clockstop(st, IPSTAT_TIMER_AUGMENTED, t0);
    return;
  }

  // The scaled variable block, then the original x = G x~ for the bound block.
  intpntco_mulw(st, it, x, 0);
  for (int32_t j = 0; j < n; j++) u[j] = x[j];
  conemap(st, it, u, 0);
  for (int32_t j = 0; j < nb; j++) z[j] = 0.0;
  intpntco_mapaxpy(st, u, z, 0, -1.0);
  for (int32_t j = 0; j < nb; j++) z[j] = it->wb[j] * z[j] + rs[j];
  // Fixing block: the fixed members' rows, G^-T (x~ - rx) there.
  if (nf > 0) {
    for (int32_t j = nl; j < n; j++) u[j] = x[j] - rx[j];
    conemap(st, it, u, 1);
    for (int32_t i = 0; i < nf; i++) f[i] = u[st->extraindex[i]];
  }
  intpntco_clockstop(st, IPSTAT_TIMER_AUGMENTED, t0);
}

void intpntco_solveskew(intpntco *st, coiterate *it, double *x, double *X, double *z, double *f, double *y,
                        double *tau, const double *hx, const double *hs, const double *hf, const double *hy,
                        const double *rx, const double *rs, const double *rf, const double *ry, const double *rd,
                        int32_t computeh, int32_t refine, int64_t cursor, int64_t size, double *work) {
  const double t0 = intpntco_clockstart(st);
  const mathenv *T = st->mathenv;
  const int32_t n = st->numvar, m = st->numcon, nb = intpntco_numslack(st), nf = st->numextra;
  const int64_t P = packedsize(st), nP = n + P;
  if (computeh) {
    intpntco_solveaugmented(st, it, it->homx, it->hombarx, it->homslack, it->homextra, it->homy, hx, hs, hf, hy,
                            cursor, size, work);
    if (st->resp != 0) return intpntco_clockstop(st, IPSTAT_TIMER_SKEW, t0);
  }
  intpntco_solveaugmented(st, it, x, X, z, f, y, rx, rs, rf, ry, cursor, size, work);
  if (st->resp != 0) return intpntco_clockstop(st, IPSTAT_TIMER_SKEW, t0);

  double *hxh = it->homx, *hXh = it->hombarx, *hzh = it->homslack, *hfh = it->homextra, *hyh = it->homy;
  const double den = hdot(st, hx, hs, hf, hy, hxh, hXh, hzh, hfh, hyh) + 1.0;
  auto addhom = [&](double s, double *bx, double *bX, double *bz, double *bf, double *by) {
    for (int32_t j = 0; j < n; j++) bx[j] += s * hxh[j];
    for (int64_t k = 0; k < P; k++) bX[k] += s * hXh[k];
    for (int32_t j = 0; j < nb; j++) bz[j] += s * hzh[j];
    for (int32_t i = 0; i < nf; i++) bf[i] += s * hfh[i];
    for (int32_t i = 0; i < m; i++) by[i] += s * hyh[i];
  };
  *tau = -(hdot(st, hx, hs, hf, hy, x, X, z, f, y) + *rd) / den;
  addhom(*tau, x, X, z, f, y);

  if (refine || st->param.loglevel > 1) {
    const double t1 = intpntco_clockstart(st);
    double *rrow, *rb, *rfx, *rdual, *prow, *pb, *pfx, *pdual, *cx, *cX, *cz, *cf, *cy;
    T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, m, &rrow);
    T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, nb, &rb);
    T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, nf, &rfx);
    T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, nP, &rdual);
    T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, m, &prow);
    T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, nb, &pb);
    T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, nf, &pfx);
    T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, nP, &pdual);
    T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, n, &cx);
    T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, P, &cX);
    T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, nb, &cz);
    T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, nf, &cf);
    T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, m, &cy);
    double *keptc[kKeptCapped], *keptp[kKeptCapped];
    const bool capped = it->capacts != 0;
    const int32_t slots = keptcount(st);
    const int32_t nslots = capped || slots < kKeptCorrections ? slots : kKeptCorrections;
    for (int32_t q = 0; q < nslots; q++) {
      T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, correctionlength(st), &keptc[q]);
      T->bufslice(T, __FILE__, __LINE__, &cursor, 0, work, imagelength(st), &keptp[q]);
    }
    sysenv_checkspace(st->env, __FILE__, __LINE__, (uint64_t)cursor, (uint64_t)size);
    double rgap = 0.0, pgap = 0.0, norms[5], trial[5];
    auto residual = [&](double d, const double *bx, const double *bX, const double *bz, const double *bf,
                        const double *by, double *out) {
      int64_t c = cursor;
      intpntco_newtonresidual(d, st, it, bx, bX, bz, by, bf, rx, rs, rf, ry, rd, rrow, rb, rfx, rdual, &rgap, 1, &c,
                              size, work);
      out[0] = amax(m, rrow);
      out[1] = amax(nb, rb);
      out[2] = amax(nf, rfx);
      out[3] = amax(nP, rdual);
      out[4] = std::fabs(rgap);
    };
    auto largest = [](const double *v) {
      double r = v[0];
      for (int32_t i = 1; i < 5; i++) r = r > v[i] ? r : v[i];
      return r;
    };
    const char *fmt0 = "%-10s: %d  %-7s: %-8.2e  %-7s: %-8.2e  %-7s: %-8.2e  %-7s: %-8.2e  %-7s: %-8.2e\n";
    residual(*tau, x, X, z, f, y, norms);
    if (st->param.loglevel > 1)
      sysenv_printf(st->env, fmt0, "Itref step", 0, "pres", norms[0], "presz", norms[1], "presfx", norms[2],
                    "dres", norms[3], "gres", norms[4]);
    const int32_t base = numthree(st) > 0 ? 100 : 3;
    const int32_t limit = capped && nslots > base ? nslots : base;
    auto squares = [&]() {
      return dot(m, rrow, rrow) + dot(nb, rb, rb) + dot(nf, rfx, rfx) + dot(nP, rdual, rdual) + rgap * rgap;
    };
    double sum2 = squares();
    int32_t nkept = 0, oldest = 0;
    for (int32_t step = 0; step < limit && refine; step++) {
      ipstat_setint(st->stat, IPSTAT_INT_ITREFSTEPS, ipstat_getint(st->stat, IPSTAT_INT_ITREFSTEPS) + 1);
      intpntco_solveaugmented(st, it, cx, cX, cz, cf, cy, rdual, rb, rfx, rrow, cursor, size, work);
      if (st->resp != 0) break;
      double dtau = -(hdot(st, hx, hs, hf, hy, cx, cX, cz, cf, cy) + rgap) / den;
      addhom(dtau, cx, cX, cz, cf, cy);
      {
        int64_t c = cursor;
        intpntco_newtonresidual(dtau, st, it, cx, cX, cz, cy, cf, nullptr, nullptr, nullptr, nullptr, nullptr, prow,
                                pb, pfx, pdual, &pgap, 0, &c, size, work);
      }
      // The image made orthogonal to the kept ones (unit vectors), the
      // correction alike; then kept itself, over the oldest when all are taken.
      const flatparts corr{{cx, cX, cz, cf, cy, &dtau}, {n, P, nb, nf, m, 1}};
      const flatparts img{{prow, pb, pfx, pdual, &pgap, nullptr}, {m, nb, nf, nP, 1, 0}};
      for (int32_t q = 0; q < nkept; q++) {
        const flatparts kc = flatof(keptc[q], corr), kp = flatof(keptp[q], img);
        const double b = flatdot(img, kp);
        flataxpy(img, b, kp);
        flataxpy(corr, b, kc);
      }
      const double nimg = std::sqrt(flatdot(img, img));
      if (nimg > 0.0 && nslots > 0) {
        const int32_t slot = nkept < nslots ? nkept++ : oldest++ % nslots;
        flatdivide(flatof(keptc[slot], corr), nimg, corr);
        flatdivide(flatof(keptp[slot], img), nimg, img);
      }
      const double qq = dot(m, prow, prow) + dot(nb, pb, pb) + dot(nf, pfx, pfx) + dot(nP, pdual, pdual) + pgap * pgap;
      const double alpha = qq == 0.0 ? 1.0
                                     : (dot(m, rrow, prow) + dot(nb, rb, pb) + dot(nf, rfx, pfx) +
                                        dot(nP, rdual, pdual) + rgap * pgap) / qq;
      // The trial point, over the correction.
      for (int32_t j = 0; j < n; j++) cx[j] = x[j] - alpha * cx[j];
      for (int64_t k = 0; k < P; k++) cX[k] = X[k] - alpha * cX[k];
      for (int32_t j = 0; j < nb; j++) cz[j] = z[j] - alpha * cz[j];
      for (int32_t i = 0; i < nf; i++) cf[i] = f[i] - alpha * cf[i];
      for (int32_t i = 0; i < m; i++) cy[i] = y[i] - alpha * cy[i];
      const double ttau = *tau - alpha * dtau;
      residual(ttau, cx, cX, cz, cf, cy, trial);
      const double old = largest(norms), now = largest(trial), before = sum2;
      sum2 = squares();
      if (st->param.loglevel > 1)
        sysenv_printf(st->env,
                      "%-10s: %d  %-7s: %-8.2e  %-7s: %-8.2e  %-7s: %-8.2e  %-7s: %-8.2e  %-7s: %-8.2e  %-10s: "
                      "%-8.2e\n",
                      "Itref step", step + 1, "pres", trial[0], "presz", trial[1], "presfx", trial[2], "dres",
                      trial[3], "gres", trial[4], "Red. ratio", now / old);
      if (capped ? !(sum2 < before) : !(now < 0.5 * old)) break;
      for (int32_t j = 0; j < n; j++) x[j] = cx[j];
      for (int64_t k = 0; k < P; k++) X[k] = cX[k];
      for (int32_t j = 0; j < nb; j++) z[j] = cz[j];
      for (int32_t i = 0; i < nf; i++) f[i] = cf[i];
      for (int32_t i = 0; i < m; i++) y[i] = cy[i];
      *tau = ttau;
      for (int32_t i = 0; i < 5; i++) norms[i] = trial[i];
    }
    intpntco_clockstop(st, IPSTAT_TIMER_ITREF, t1);
  }
  intpntco_clockstop(st, IPSTAT_TIMER_SKEW, t0);
}
