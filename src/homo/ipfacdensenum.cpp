// Numeric stages of the dense part: the values of the dense terms for the
// scaling of one iteration, and the products of the terms with a vector.
//
// Workspace of block b at blkws + blkwsbeg[b] (ncol columns of A in blkcol
// order: dense with leader, other dense, non-dense):
//   types 1, 2: ncol roots sqrt(p_j), then r0 = -(1/q + s), r1 = s_nd;
//   type 4:     ncol roots, then r0 = -(1/q_1 + s_d(first group)), r1 = -1/q_2;
//   types 3, 5: ncol roots, then the 2x2 matrix M = [[a, b], [b, c]] as its
//               LDL' factors a, b/a, c - b^2/a, its inverse c/det, -b/det,
//               a/det, and S11_nd, S12_nd, S22_nd;
//   type 6:     one root;
//   type 7:     ncol x nterm values, (term i, column position c) at i + ncol c.
// For a term with entry values e on columns j, s_nd = sum e^2 / p_j over its
// entries on non-dense columns, s_d over the dense ones; S11, S12, S22 are the
// same sums over the two extra terms of a block, a = -(1/beta_1 + S11),
// b = -S12, c = -(1/beta_2 + S22).
#include "homo/ipfacdensenum.h"

#include <cmath>

#include "cpub/bufenv.h"
#include "cpub/ivector.h"
#include "cpub/sysenv.h"
#include "homo/ipfac.h"
#include "homo/ipfacdense.h"
#include "math/mathenv.h"
#include "math/spchol.h"
#include "math/spm32.h"
#include "misc/sort.h"

namespace {

// |mu| at or below this: the two-vector group is taken as mu = 0.
constexpr double kTinyMu = 1e-14;
// |det| at or below this: the two-term matrix of a type-5 block is singular.
constexpr double kTinyDet = 1e-16;
constexpr int32_t kNumTrouble = 3;

struct numctx {
  sysenv *sys;
  const mathenv *T;
  ipfacdense *D;
  int32_t n, g1, g2;
  const double *p, *q;
  const spm32 *wmat, *wpair1, *wpair2;
  double *x;     // n doubles, zero outside a block's own work
  int32_t *pos;  // n: position of a column in its block's column list, -1 elsewhere
};

// The rank-one group of a slot (its id must name one).
int32_t groupof(const numctx &c, int32_t slot) {
  int32_t k = c.D->blkterm[slot] - c.n;
  SYSENV_ASSERT(c.sys, k >= 0 && k < c.g1);
  return k;
}

int32_t entcount(const ipfacdense *D, int32_t slot) { return D->termcnt[2 * slot] + D->termcnt[2 * slot + 1]; }

// Copies the values of the sparse vector (nz, sub, val) into the slot's
// entries; the work vector is clear again afterwards.
void gatherslot(const numctx &c, int32_t slot, int32_t nz, const int32_t *sub, const double *val) {
  const ipfacdense *D = c.D;
  int32_t beg = D->termentbeg[slot];
  c.T->dsctr(nz, val, sub, c.x);
  c.T->dgthr(entcount(D, slot), c.x, D->entval + beg, D->entcol + beg);
  c.T->dzerosub(nz, c.x, sub);
}

void gathergroup(const numctx &c, int32_t slot) {
  int32_t k = groupof(c, slot);
  gatherslot(c, slot, spm32_getcolnz(c.wmat, k), spm32_getcolsub(c.wmat, k), spm32_getcolval(c.wmat, k));
}

// Sums of e_i * other_j / p_j over the slot's entries on non-dense (*nd) and
// dense (*d) columns; other NULL takes the entry values themselves (squares).
void slotsums(const numctx &c, int32_t slot, const double *other, double *nd, double *d) {
  const ipfacdense *D = c.D;
  int32_t beg = D->termentbeg[slot], cnt = D->termcnt[2 * slot], end = beg + entcount(D, slot);
  double s[2] = {0.0, 0.0};
  for (int32_t e = beg; e < end; e++) {
    int32_t j = D->entcol[e];
    double v = D->entval[e];
    s[e >= beg + cnt] += v * (other ? other[j] : v) / c.p[j];
  }
  *nd = s[0];
  *d = s[1];
}

// The nine values of a two-term block from its weights. With check set, 3
// when the matrix is singular or its pivot ratio is NaN (nothing written).
int32_t twoterms(const numctx &c, int32_t slot1, int32_t slot2, double beta1, double beta2, int32_t check, double *ws) {
  double s11[2], s22[2], s12[2];
  slotsums(c, slot1, nullptr, &s11[0], &s11[1]);
  slotsums(c, slot2, nullptr, &s22[0], &s22[1]);
  // S12 over the first term's entries, the second term's values scattered
  // (0 where it has no entry).
  int32_t beg2 = c.D->termentbeg[slot2], cnt2 = entcount(c.D, slot2);
  c.T->dsctr(cnt2, c.D->entval + beg2, c.D->entcol + beg2, c.x);
  slotsums(c, slot1, c.x, &s12[0], &s12[1]);
  c.T->dzerosub(cnt2, c.x, c.D->entcol + beg2);
  double a = -(1.0 / beta1 + (s11[0] + s11[1]));
  double b = -(s12[0] + s12[1]);
  double cc = -(1.0 / beta2 + (s22[0] + s22[1]));
  double det = a * cc - b * b;
  double ratio = b / a;
  if (check && (!(std::fabs(det) > kTinyDet) || std::isnan(ratio))) return kNumTrouble;
  ws[0] = a;
  ws[1] = ratio;
  ws[2] = cc - b * ratio;
  ws[3] = cc / det;
  ws[4] = -b / det;
  ws[5] = a / det;
  ws[6] = s11[0];
  ws[7] = s12[0];
  ws[8] = s22[0];
  return 0;
}

// Type 3: the two-vector group w e' + e w' (times alpha) as
// beta_1 u1 u1' + beta_2 u2 u2' with u1 = e + (w - mu e)/(2 mu),
// u2 = (w - mu e)/lambda.
int32_t twovector(const numctx &c, int32_t slot1, int32_t slot2, double *ws) {
  const ipfacdense *D = c.D;
  int32_t id = D->blkterm[slot1] - c.n - c.g1;
  SYSENV_ASSERT(c.sys, id >= 0 && id % 2 == 0 && id / 2 < c.g2 && D->blkterm[slot2] == D->blkterm[slot1] + 1);
  int32_t k = id / 2;
  SYSENV_ASSERT(c.sys, spm32_getcolnz(c.wpair2, k) == 1);
  int32_t acol = spm32_getcolsub(c.wpair2, k)[0];
  double alpha = spm32_getcolval(c.wpair2, k)[0];
  SYSENV_ASSERT(c.sys, alpha != 0.0);
  int32_t nz = spm32_getcolnz(c.wpair1, k);
  const int32_t *sub = spm32_getcolsub(c.wpair1, k);
  const double *val = spm32_getcolval(c.wpair1, k);
  int32_t at = -1, clam = -1;
  double lam = 0.0;
  for (int32_t i = 0; i < nz; i++) {
    if (sub[i] == acol) {
      at = i;
    } else if (std::fabs(val[i]) > std::fabs(lam)) {
      lam = val[i];
      clam = sub[i];
    }
  }
  SYSENV_ASSERT(c.sys, at >= 0);
  double mu = val[at];
  int32_t beg1 = D->termentbeg[slot1], beg2 = D->termentbeg[slot2];
  if (std::fabs(mu) <= kTinyMu) {
    c.T->dzero(entcount(D, slot1), D->entval + beg1, 1);
    c.T->dzero(entcount(D, slot2), D->entval + beg2, 1);
    // Without a value at a the group must vanish; otherwise it cannot be split.
    for (int32_t i = 0; i < nz; i++)
      if (i != at && val[i] != 0.0) return kNumTrouble;
    const double nine[9] = {alpha, 0.0, alpha, 1.0 / alpha, 0.0, 1.0 / alpha, 0.0, 0.0, 0.0};
    c.T->dcopy(9, nine, 1, ws, 1);
    return 0;
  }
  // First vector: w_j / (2 mu), 1 at a.
  for (int32_t i = 0; i < nz; i++) c.x[sub[i]] = val[i] / (2.0 * mu);
  c.x[acol] = 1.0;
  c.T->dgthr(entcount(D, slot1), c.x, D->entval + beg1, D->entcol + beg1);
  // Second vector: w_j / lambda without a, exactly 1 at its own column; 0 for lambda = 0.
  for (int32_t i = 0; i < nz; i++) c.x[sub[i]] = lam != 0.0 ? val[i] / lam : 0.0;
  if (lam != 0.0) c.x[clam] = 1.0;
  c.T->dgthr(entcount(D, slot2), c.x, D->entval + beg2, D->entcol + beg2);
  c.T->dzerosub(nz, c.x, sub);
  double beta1 = 2.0 * alpha * mu;
  double beta2 = lam != 0.0 ? -alpha * lam * lam / (2.0 * mu) : 1.0;
  return twoterms(c, slot1, slot2, beta1, beta2, 0, ws);
}

// Step 1 for one block; 3 on numerical trouble of a type-3 or type-5 block.
int32_t blockvalues(numctx &c, int32_t b, int32_t status) {
  ipfacdense *D = c.D;
  int32_t type = D->blktype[b], ncol = D->blkncol[b], nd = D->blkndense[b], nt = D->blknterm[b];
  int32_t npar = D->blknpar[b], s0 = D->blktermbeg[b];
  const int32_t *cols = D->blkcol + D->blkcolbeg[b];
  double *ws = D->blkws + D->blkwsbeg[b];
  SYSENV_ASSERT(c.sys, type >= 1 && type <= 7);
  for (int32_t i = 0; i < ncol; i++) SYSENV_ASSERT(c.sys, cols[i] >= 0 && cols[i] < c.n);
  if (type == 5) {
    // After an earlier failure later type-5 blocks are left alone.
    if (status != 0) return status;
    for (int32_t i = 0; i < ncol; i++)
      if (!(c.p[cols[i]] >= 0.0) || !std::isfinite(c.p[cols[i]])) return kNumTrouble;
  }
  if (type <= 5) {
    if (type <= 4) SYSENV_ASSERT(c.sys, npar == 0);
    for (int32_t i = 0; i < nd; i++) {
      SYSENV_ASSERT(c.sys, D->blkterm[s0 + i] == cols[i]);
      D->entval[D->termentbeg[s0 + i]] = 1.0;
    }
    for (int32_t i = 0; i < ncol; i++) ws[i] = std::sqrt(c.p[cols[i]]);
  }
  double *tail = ws + ncol;
  switch (type) {
    case 1:
    case 2: {
      SYSENV_ASSERT(c.sys, nt == nd + 1);
      int32_t slot = s0 + nd, k = groupof(c, slot);
      gathergroup(c, slot);
      double snd, sd;
      slotsums(c, slot, nullptr, &snd, &sd);
      tail[0] = -(1.0 / c.q[k] + (snd + sd));
      tail[1] = snd;
      return 0;
    }
    case 4: {
      SYSENV_ASSERT(c.sys, nt > 1);
      int32_t slot1 = s0 + nt - 2, slot2 = s0 + nt - 1;
      int32_t k1 = groupof(c, slot1), k2 = groupof(c, slot2);
      gathergroup(c, slot1);
      gathergroup(c, slot2);
      double snd, sd;
      slotsums(c, slot1, nullptr, &snd, &sd);
      tail[0] = -(1.0 / c.q[k1] + sd);
      tail[1] = -1.0 / c.q[k2];
      return 0;
    }
    case 3:
      SYSENV_ASSERT(c.sys, nt == nd + 2);
      return twovector(c, s0 + nd, s0 + nd + 1, tail);
    case 5: {
      SYSENV_ASSERT(c.sys, nt == nd + 2);
      int32_t slot1 = s0 + nt - 2, slot2 = s0 + nt - 1;
      int32_t k1 = groupof(c, slot1), k2 = groupof(c, slot2);
      gathergroup(c, slot1);
      gathergroup(c, slot2);
      return twoterms(c, slot1, slot2, c.q[k1], c.q[k2], 1, tail);
    }
    case 6:
      SYSENV_ASSERT(c.sys, ncol == 1 && D->blkterm[s0] == cols[0]);
      ws[0] = std::sqrt(c.p[cols[0]]);
      if (npar == 0) D->entval[D->termentbeg[s0]] = 1.0;
      return 0;
    default: {  // 7: the groups' values by column position
      SYSENV_ASSERT(c.sys, nt == ncol);
      c.T->dzero((int64_t)ncol * nt, ws, 1);
      for (int32_t i = 0; i < ncol; i++) c.pos[cols[i]] = i;
      for (int32_t i = 0; i < nt; i++) {
        int32_t k = groupof(c, s0 + i);
        SYSENV_ASSERT(c.sys, c.q[k] == 1.0 && spm32_getcolnz(c.wmat, k) == ncol);
        const int32_t *sub = spm32_getcolsub(c.wmat, k);
        const double *val = spm32_getcolval(c.wmat, k);
        for (int32_t e = 0; e < ncol; e++) {
          int32_t at = c.pos[sub[e]];
          SYSENV_ASSERT(c.sys, at >= 0);
          ws[i + (int64_t)ncol * at] = val[e];
        }
        D->entval[D->termentbeg[s0 + i]] = 1.0;
      }
      ivector_setati32(ncol, -1, c.pos, cols);
      return 0;
    }
  }
}

// Step 2: roots of the parallel and Schur ranges in block order.
void rootvalues(const numctx &c) {
  ipfacdense *D = c.D;
  int32_t f = 0, d = D->npar;
  for (int32_t b = 0; b < D->nblk; b++) {
    const double *ws = D->blkws + D->blkwsbeg[b];
    if (D->blktype[b] == 7) {
      SYSENV_ASSERT(c.sys, d + D->blkncol[b] <= D->npar + D->nschur);
      c.T->dfill64(D->blkncol[b], D->schurdiag + d, 1, 1.0);
      d += D->blkncol[b];
      continue;
    }
    int32_t np = D->blknpar[b], nd = D->blkndense[b];
    SYSENV_ASSERT(c.sys, f + np <= D->npar && d + (nd - np) <= D->npar + D->nschur);
    c.T->dcopy(np, ws, 1, D->schurdiag + f, 1);
    c.T->dcopy(nd - np, ws + np, 1, D->schurdiag + d, 1);
    f += np;
    d += nd - np;
  }
  SYSENV_ASSERT(c.sys, f == D->npar && d == D->npar + D->nschur);
}

// Step 3: a parallel column and its leader share one scaled root.
void mergeparallel(ipfacdense *D) {
  for (int32_t i = 0; i < D->npar; i++) {
    int32_t lead = D->parleader[i];
    double rho = D->schurdiag[i] / D->schurdiag[lead];
    D->partan[i] = D->parratio[i] * rho;
    D->parquot[i] = rho;
    double sigma = std::sqrt(D->partan[i] * D->partan[i] + 1.0);
    D->schurdiag[i] *= sigma;
    D->schurdiag[lead] *= sigma;
  }
}

// Steps 5 and 6: the value of every extra slot, then the extras sorted by
// it. 3 when a value is NaN.
int32_t extraorder(const numctx &c, double *extval, double *keys, int32_t *work) {
  ipfacdense *D = c.D;
  for (int32_t b = 0; b < D->nblk; b++) {
    int32_t type = D->blktype[b], s0 = D->blktermbeg[b], nt = D->blknterm[b];
    const double *tail = D->blkws + D->blkwsbeg[b] + D->blkncol[b];
    if (type == 2 || type == 4) {
      int32_t slot = s0 + (type == 2 ? nt - 1 : nt - 2);
      extval[slot] = -tail[0];
      if (std::isnan(extval[slot])) return kNumTrouble;
    } else if (type == 3 || type == 5) {
      extval[s0 + nt - 2] = -tail[0];
      extval[s0 + nt - 1] = -tail[2];
      if (std::isnan(tail[0]) || std::isnan(tail[2])) {
        if (type == 5) sysenv_printf(c.sys, "ipfac dense block %d: %e %e %e\n", b, tail[0], tail[1], tail[2]);
        return kNumTrouble;
      }
    }
  }
  int32_t base = D->npar + D->nschur;
  for (int32_t i = 0; i < D->nschur; i++) D->extorder[i] = i;
  for (int32_t i = 0; i < D->nextra; i++) {
    keys[i] = extval[D->termorder[base + i]];
    if (std::isnan(keys[i])) return kNumTrouble;
    D->extorder[D->nschur + i] = D->nschur + i;
  }
  sort_realkey(c.sys, D->nextra, keys, D->extorder + D->nschur, 0, D->nschurext, work);
  for (int32_t i = 0; i < D->nschurext; i++) D->extpos[D->extorder[i]] = i;
  int32_t nonpos = 0;
  while (nonpos < D->nextra && keys[nonpos] <= 0.0) nonpos++;
  D->nnonpos = nonpos;
  return 0;
}

}  // namespace

int32_t ipfac_densenumeric(ipfac *F, const double *p, const double *q, const spm32 *wmat, const spm32 *wpair1,
                           const spm32 *wpair2) {
  ipfacdense *D = F->dense;
  if (D == nullptr) return 0;
  numctx c{F->sys, F->math, D, F->numcol, F->numwgroup, F->numwpair, p, q, wmat, wpair1, wpair2, nullptr, nullptr};
  int64_t nx = D->nterm > c.n ? D->nterm : c.n;
  c.pos = static_cast<int32_t *>(BUFENV_ALLOC(F->buf, sizeof(int32_t) * (uint64_t)c.n));
  c.x = static_cast<double *>(BUFENV_ALLOC(F->buf, sizeof(double) * (uint64_t)nx));
  int32_t status = 0;
  if (c.pos == nullptr || c.x == nullptr) {
    status = 1;
  } else {
    ivector_filli32(c.n, -1, c.pos);
    c.T->dzero(c.n, c.x, 1);
    for (int32_t b = 0; b < D->nblk; b++) {
      int32_t r = blockvalues(c, b, status);
      if (status == 0) status = r;
    }
  }
  if (status == 0) {
    rootvalues(c);
    mergeparallel(D);
    if (D->nschur > 0) spchol_zerofactor(D->schurchol);
    int32_t *work = static_cast<int32_t *>(BUFENV_ALLOC(F->buf, sizeof(int32_t) * (uint64_t)D->nschurext));
    double *extval = static_cast<double *>(BUFENV_ALLOC(F->buf, sizeof(double) * (uint64_t)D->nterm));
    double *keys = static_cast<double *>(BUFENV_ALLOC(F->buf, sizeof(double) * (uint64_t)D->nextra));
    status = work && extval && keys ? extraorder(c, extval, keys, work) : 1;
    BUFENV_FREE(F->buf, &keys);
    BUFENV_FREE(F->buf, &extval);
    BUFENV_FREE(F->buf, &work);
  }
  BUFENV_FREE(F->buf, &c.x);
  BUFENV_FREE(F->buf, &c.pos);
  return status;
}

void ipfac_densetermprod(ipfac *F, const double *x, double *y, double alpha) {
  ipfacdense *D = F->dense;
  if (D == nullptr) return;
  sysenv *sys = F->sys;
  const mathenv *T = F->math;
  T->dzero(D->nterm, y, 1);
  int32_t cp = 0, cs = D->npar, extbeg = D->npar + D->nschur, c1 = extbeg + D->nextra;
  // alpha times the slot's product with x over its entries on non-dense columns.
  auto product = [&](int32_t t) {
    int32_t beg = D->termentbeg[t];
    return x ? alpha * T->ddoti(D->termcnt[2 * t], D->entval + beg, D->entcol + beg, x) : 0.0;
  };
  auto extraplace = [&](int32_t t) {
    int32_t at = D->npar + D->extpos[D->termpos[t] - D->npar];
    SYSENV_ASSERT(sys, at >= extbeg && at < c1);
    return at;
  };
  auto densecols = [&](int32_t b) {
    const int32_t *cols = D->blkcol + D->blkcolbeg[b];
    for (int32_t i = 0; i < D->blkndense[b]; i++) y[cs++] += x ? alpha * x[cols[i]] : 0.0;
  };
  for (int32_t b = 0; b < D->nblk; b++) {
    int32_t type = D->blktype[b], s0 = D->blktermbeg[b], nt = D->blknterm[b], nd = D->blkndense[b];
    SYSENV_ASSERT(sys, type >= 1 && type <= 7);
    if (type <= 5) SYSENV_ASSERT(sys, D->blknpar[b] == 0);
    switch (type) {
      case 1:  // the group alone, in the single range
        y[c1++] = product(s0 + nt - 1);
        break;
      case 2:
        densecols(b);
        y[extraplace(s0 + nt - 1)] = product(s0 + nt - 1);
        break;
      case 3:
      case 5:
        SYSENV_ASSERT(sys, nt == nd + 2);
        densecols(b);
        y[extraplace(s0 + nt - 2)] = product(s0 + nt - 2);
        y[extraplace(s0 + nt - 1)] = product(s0 + nt - 1);
        break;
      case 4:
        densecols(b);
        y[extraplace(s0 + nt - 2)] = product(s0 + nt - 2);
        y[c1++] = product(s0 + nt - 1);
        break;
      case 6: {
        double v = x ? alpha * x[D->blkcol[D->blkcolbeg[b]]] : 0.0;
        if (D->blknpar[b] > 0)
          y[cp++] += v;
        else
          y[cs++] += v;
        break;
      }
      default:  // 7: its Schur positions stay 0
        cs += D->blkncol[b];
        break;
    }
  }
}
