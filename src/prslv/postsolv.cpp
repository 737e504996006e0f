#include "prslv/postsolv.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "cpub/bufenv.h"
#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lu/lubslv.h"
#include "lu/ludat.h"
#include "lu/lufac.h"
#include "lyrax.h"
#include "math/mathenv.h"
#include "math/mathext.h"
#include "optimize/optdat.h"
#include "pivot/pivlpext.h"
#include "prslv/prlog.h"
#include "prslv/prslvstk.h"

namespace {

int32_t haslo(int32_t bk) { return optdat_bkhaslower(bk); }
int32_t hasup(int32_t bk) { return optdat_bkhasupper(bk); }

#define CHECK(obj, cond) SYSENV_ASSERT((obj)->sys, cond)

template <class T>
T *poolarray(prslv *obj, int32_t n) {
  return static_cast<T *>(BUFENV_ALLOC(obj->bufe, sizeof(T) * (uint64_t)(n > 0 ? n : 1)));
}

// One replay: the solution arrays, the work copies and the record being undone.
struct replay {
  const prslvpar *par;
  prslv *obj;
  postsolvwork w;
  int32_t *skc, *skx;
  double *xc, *xx, *y, *slc, *suc, *slx, *sux, *snx;
  const int32_t *ib = nullptr;
  const double *rb = nullptr;
  // Basis mode: the keys must end as a basis; a column or row that solution mode makes
  // superbasic as the item carrying the record's freedom is basic then.
  int32_t basis = 0;

  int32_t basic() const { return basis ? LRX_SK_BAS : LRX_SK_SUPBAS; }
  // The positive split of v into the lower and upper bound duals.
  static void split(double v, double *lo, double *up) {
    *lo = std::max(v, 0.0);
    *up = std::max(-v, 0.0);
  }
  double dot(int32_t n, const int32_t *rows, const double *vals) const {
    double s = 0.0;
    for (int32_t q = 0; q < n; q++) s += y[rows[q]] * vals[q];
    return s;
  }
  // The sides of row i move by v when they exist.
  void shiftrow(int32_t i, double v) {
    if (haslo(w.bkc[i])) w.blc[i] += v;
    if (hasup(w.bkc[i])) w.buc[i] += v;
  }

  void dropcon();
  void dupvar();
  void dupvarbasis(int32_t f, int32_t k, double e, double o, double *xf, double *xk);
  void dupcon();
  void setsnx(int32_t j, double v) {
    if (snx) snx[j] = v;
  }
  void elimcone(int32_t rotated);
  void redcone(int32_t rotated);
  void conerotate();
  void turn(int32_t a, int32_t b, double c, double sn);
  void rotatepair();
  void rotatevars();
  void normdoubletons();
  void normshared();
  void singletoncone();
  int32_t forcingcone();
  int32_t fixedblock();
  void dupvartransform();
  void varfix();
  double mid(int32_t j) const { return (w.blx[j] + w.bux[j]) * 0.5; }
  // The dual split of column j for the conic dual z.
  void dualsplit(int32_t j, double z) {
    setsnx(j, z);
    const double d = w.dtau * w.cx[j] - z;
    slx[j] = std::max(d, 0.0), sux[j] = -std::min(d, 0.0);
  }
  void fixcone();
  int32_t doubletonchain();
  void forcingvar();
  void doubletonblock();
  void simpleblock();
  void eliminate();
  void dupslack();
  void singletoneq();
  void doubletoneq();
  int32_t singletoncon();
  int32_t forcingcon();
  void fixedcol(int32_t kind);
  void fixconside(int32_t kind);
  void relaxed(int32_t kind);
  void addcon();
  void confromvar();
  void conbounds();
  void fixedcols();
  void singletoncons();
  void freecons();
  int32_t run(int32_t rtype);
};

// Rtype 1: a constraint dropped; its dual is the one of a free row and its activity is summed
// again from its recorded entries. A row that proved the problem infeasible as it went keeps the
// bound duals of the certificate: y then follows from them.
void replay::dropcon() {
  const int32_t i = ib[0], nz = ib[2];
  w.bkc[i] = ib[1], w.blc[i] = rb[0], w.buc[i] = rb[1], w.cc[i] = rb[2];
  y[i] = slc[i] - suc[i] - w.dtau * w.cc[i];
  // In basis mode the row keeps the key it enters with (the basic slack of a removed row).
  if (basis) xc[i] = 0.0;
  else if (slc[i] == 0.0 && suc[i] == 0.0) skc[i] = w.bkc[i] == LRX_BK_FX ? LRX_SK_FIX : LRX_SK_SUPBAS;
  for (int32_t q = 0; q < nz; q++) {
    const int32_t j = ib[3 + q];
    const double a = rb[3 + q];
    w.cx[j] -= w.cc[i] * a;
    xc[i] += xx[j] * a;
  }
}

// Rtype 8: column j was substituted out through row t. An equality moved its right-hand side
// into the other rows of j; an inequality left j standing for the row's activity. The value of j
// follows from row t, the row's dual from j's zero reduced cost.
void replay::eliminate() {
  const int32_t t = ib[0], j = ib[1], nt = ib[2], nj = ib[3], bkct = ib[5];
  const int32_t *tcols = ib + 7, *jrows = ib + 7 + nt;
  const double *tvals = rb + 6, *jvals = rb + 6 + nt;
  const double cxj = rb[3];
  double F = 0.0;
  for (int32_t q = 0; q < nt; q++)
    if (tcols[q] == j) F = tvals[q];
  if (F == 0.0) sysenv_fatalerror(obj->sys, __FILE__, __LINE__, "pivot==0.0");
  double s = 0.0;
  for (int32_t q = 0; q < nt; q++) {
    const int32_t k = tcols[q];
    if (k == j) continue;
    CHECK(obj, k >= 0 && k < obj->numvar && w.bkx[k] != LRX_BK_FX);
    w.cx[k] += cxj / F * tvals[q];
    s += xx[k] * tvals[q];
  }
  const double aF = std::fabs(F);
  if (bkct == LRX_BK_FX) {
    skc[t] = LRX_SK_FIX;
    xc[t] = w.ptau * rb[1];
  } else {
    xc[t] = xx[j] * aF;
    slc[t] = slx[j] / aF, suc[t] = sux[j] / aF;
    skc[t] = skx[j];
  }
  w.cx[j] = cxj, w.cc[t] = rb[0], w.bkc[t] = bkct, w.blc[t] = rb[1], w.buc[t] = rb[2];
  skx[j] = LRX_SK_SUPBAS;
  xx[j] = (xc[t] - s) / F;
  slx[j] = sux[j] = 0.0;
  y[t] = w.dtau * cxj / F;
  const double E = bkct == LRX_BK_FX ? (w.blc[t] + w.buc[t]) * 0.5 / F : 0.0;
  for (int32_t q = 0; q < nj - 1; q++) {
    const int32_t r = jrows[q];
    const double a = jvals[q];
    CHECK(obj, r >= 0 && r < obj->numcon && r != t);
    y[t] -= y[r] * a / F;
    xc[r] += w.ptau * E * a;
    if (bkct == LRX_BK_FX) w.blc[r] += a * E, w.buc[r] += a * E;
  }
  if (bkct == LRX_BK_FX) split(w.dtau * w.cc[t] + y[t], &slc[t], &suc[t]);
  if (basis) skx[j] = LRX_SK_BAS;
  w.bkx[j] = ib[6], w.blx[j] = rb[4], w.bux[j] = rb[5];
}

// Rtype 19: column g (coefficient t in row h) had been folded into row h's slack. Row and
// column meet where the row activity and the column value violate their bounds the least.
void replay::dupslack() {
  const int32_t h = ib[0], g = ib[2], m = ib[4];
  const double t = rb[4];
  const int32_t l = w.bkc[h];
  w.bkc[h] = ib[1], w.bkx[g] = ib[3];
  w.cc[h] = rb[0], w.blc[h] = rb[1], w.buc[h] = rb[2], w.cx[g] = rb[3], w.blx[g] = rb[5], w.bux[g] = rb[6];
  const int32_t *cols = ib + 5;
  const double *vals = rb + 7;
  if (l == LRX_BK_FR) {
    y[h] -= w.dtau * w.cc[h];
    for (int32_t q = 0; q < m; q++) w.cx[cols[q]] -= w.cc[h] * vals[q];
  }
  // The row's activity without g: as the reduced solution holds it, plus the recorded entries of
  // a row that had been removed.
  double S = xc[h];
  for (int32_t q = 0; q < m; q++) S += vals[q] * xx[cols[q]];
  const int32_t kh = w.bkc[h], kg = w.bkx[g];
  int32_t best = 0;
  double viol = 0.0;
  auto consider = [&](int32_t cand, double v) {
    if (best == 0 || v < viol) best = cand, viol = v;
  };
  if (haslo(kg)) consider(1, optdat_boundviolation(kh, S + t * w.ptau * w.blx[g], w.ptau * w.blc[h], w.ptau * w.buc[h]));
  if (hasup(kg)) consider(2, optdat_boundviolation(kh, S + t * w.ptau * w.bux[g], w.ptau * w.blc[h], w.ptau * w.buc[h]));
  if (haslo(kh))
    consider(3, optdat_boundviolation(kg, (w.ptau * w.blc[h] - S) / t, w.ptau * w.blx[g], w.ptau * w.bux[g]));
  if (hasup(kh))
    consider(4, optdat_boundviolation(kg, (w.ptau * w.buc[h] - S) / t, w.ptau * w.blx[g], w.ptau * w.bux[g]));
  CHECK(obj, best != 0);
  if (best <= 2) {
    xx[g] = w.ptau * (best == 1 ? w.blx[g] : w.bux[g]);
    skx[g] = best == 1 ? LRX_SK_LOW : LRX_SK_UPR;
    xc[h] = S + t * xx[g];
  } else {
    int32_t k = skc[h];
    if (t > 0 && k == LRX_SK_LOW) k = LRX_SK_UPR;
    else if (t > 0 && k == LRX_SK_UPR) k = LRX_SK_LOW;
    skx[g] = k;
    const double side = w.ptau * (best == 3 ? w.blc[h] : w.buc[h]);
    skc[h] = best == 3 ? LRX_SK_LOW : LRX_SK_UPR;
    xx[g] = (side - S) / t;
    xc[h] = side;
  }
  const double d = w.dtau * w.cx[g] - y[h] * t;
  slx[g] = haslo(kg) ? std::max(d, 0.0) : 0.0;
  sux[g] = hasup(kg) ? std::max(-d, 0.0) : 0.0;
}

// Rtype 29: column j appeared only in the equality i, which the reduced problem kept as j's image.
void replay::singletoneq() {
  const int32_t i = ib[0], j = ib[1];
  const double a = rb[6];
  CHECK(obj, w.bkc[i] != LRX_BK_FX && w.bkx[j] == LRX_BK_FX);
  w.bkc[i] = LRX_BK_FX, w.bkx[j] = ib[2];
  w.cc[i] = rb[0], w.blc[i] = rb[1], w.buc[i] = rb[2], w.cx[j] = rb[3], w.blx[j] = rb[4], w.bux[j] = rb[5];
  const double h = (w.blc[i] + w.buc[i]) * 0.5;
  xx[j] = (w.ptau * h - xc[i]) / a;
  xc[i] = w.ptau * h;
  const int32_t b = skc[i];
  if (a >= 0) {
    skx[j] = b == LRX_SK_LOW ? LRX_SK_UPR : b == LRX_SK_UPR ? LRX_SK_LOW : b;
    slx[j] = a * suc[i], sux[j] = a * slc[i];
  } else {
    skx[j] = b;
    slx[j] = -a * slc[i], sux[j] = -a * suc[i];
  }
  skc[i] = LRX_SK_FIX;
  split(w.dtau * w.cc[i] + y[i], &slc[i], &suc[i]);
}

// Rtype 34: the equality A x_v + B x_k = h with k eliminated, its bounds moved onto v. The bound
// of v that k owns hands its dual to the row and to k.
void replay::doubletoneq() {
  const int32_t i = ib[0], v = ib[1], k = ib[2];
  w.bkc[i] = LRX_BK_FX;
  w.cc[i] = rb[0], w.blc[i] = rb[1], w.buc[i] = rb[2];
  w.cx[v] = rb[3], w.blx[v] = rb[4], w.bux[v] = rb[5], w.cx[k] = rb[6], w.blx[k] = rb[7], w.bux[k] = rb[8];
  w.bkx[v] = ib[3], w.bkx[k] = ib[4];
  const double A = rb[9], B = rb[10], h = (w.blc[i] + w.buc[i]) * 0.5;
  const int32_t kv = w.bkx[v], kk = w.bkx[k];
  // Owners of v's effective bounds: 0 none, 1 v, 2 k.
  int32_t lo = haslo(kv) ? 1 : 0, up = hasup(kv) ? 1 : 0;
  const double D = (h - w.blx[k] * B) / A, W = (h - w.bux[k] * B) / A;
  const int32_t same = (A >= 0 && B >= 0) || (A <= 0 && B <= 0);
  if (same) {
    if (hasup(kk) && (lo == 0 || w.blx[v] < W)) lo = 2;
    if (haslo(kk) && (up == 0 || w.bux[v] > D)) up = 2;
  } else {
    if (hasup(kk) && (up == 0 || w.bux[v] > W)) up = 2;
    if (haslo(kk) && (lo == 0 || w.blx[v] < D)) lo = 2;
  }
  xx[k] = (w.ptau * h - xx[v] * A) / B;
  xc[i] = xx[v] * A + xx[k] * B;
  y[i] = w.dtau * w.cx[k] / B;
  int32_t s0 = skx[v];
  skx[k] = LRX_SK_UNK;
  // A fixed key on a column that is not fixed itself: its effective bounds met.
  if (basis && s0 == LRX_SK_FIX && w.bkx[v] != LRX_BK_FX) s0 = LRX_SK_INF;
  if (basis && s0 == LRX_SK_INF) {
    // v rests on both effective bounds: it stays at the one it owns and k becomes basic, or it
    // becomes basic and k rests at the bound it gave.
    if (lo == 1) skx[v] = LRX_SK_LOW, skx[k] = LRX_SK_BAS;
    else if (up == 1) skx[v] = LRX_SK_UPR, skx[k] = LRX_SK_BAS;
    else if (lo == 2) skx[v] = LRX_SK_BAS, skx[k] = same ? LRX_SK_UPR : LRX_SK_LOW;
    else skx[v] = LRX_SK_BAS, skx[k] = up == 2 ? (same ? LRX_SK_LOW : LRX_SK_UPR) : LRX_SK_SUPBAS;
  }
  if ((s0 == LRX_SK_LOW && lo != 1) || (s0 == LRX_SK_UPR && up != 1)) skx[v] = basic();
  const int32_t atlo = s0 == LRX_SK_LOW || (!basis && s0 == LRX_SK_INF);
  const int32_t atup = s0 == LRX_SK_UPR || (!basis && s0 == LRX_SK_INF);
  if (skx[k] != LRX_SK_UNK) {
  } else if (same) {
    if (atlo && lo == 2) skx[k] = LRX_SK_UPR;
    else if (atup && up == 2) skx[k] = LRX_SK_LOW;
  } else {
    if (atup && up == 2) skx[k] = LRX_SK_UPR;
    else if (atlo && lo == 2) skx[k] = LRX_SK_LOW;
  }
  if (skx[k] == LRX_SK_UNK) skx[k] = basic();
  slx[k] = sux[k] = 0.0;
  if (same) {
    if (up == 2) {
      const double pi = -sux[v] / A;
      y[i] += pi, sux[v] = 0.0, slx[k] = -pi * B;
    }
    if (lo == 2) {
      y[i] += slx[v] / A, sux[k] = B * slx[v] / A, slx[v] = 0.0;
    }
  } else {
    if (up == 2) {
      y[i] -= sux[v] / A, sux[k] = -sux[v] * B / A, sux[v] = 0.0;
    }
    if (lo == 2) {
      y[i] += slx[v] / A, slx[k] = -B * slx[v] / A, slx[v] = 0.0;
    }
  }
  skc[i] = LRX_SK_FIX;
  split(w.dtau * w.cc[i] + y[i], &slc[i], &suc[i]);
}

// Rtype 33: the chain rows v were merged into the root r0 through their doubleton columns w
// (coefficient gamma in r0). The steps are undone newest first: each row's dual makes its
// column's reduced cost 0, and the column's value follows from its row.
int32_t replay::doubletonchain() {
  const int32_t v = ib[0], r0 = ib[1];
  const int32_t *rows = ib + 2, *cols = ib + 2 + v, *bkcs = ib + 2 + 2 * v, *bkxs = ib + 2 + 3 * v;
  const int32_t *lens = ib + 2 + 4 * v, *kinds = ib + 2 + 5 * v;
  int64_t *offs = static_cast<int64_t *>(BUFENV_ALLOC(obj->bufe, sizeof(int64_t) * (uint64_t)(v > 0 ? v : 1)));
  if (!offs) return 1;
  int64_t pos = 0;
  for (int32_t l = 0; l < v; l++) offs[l] = pos, pos += lens[l];
  for (int32_t l = v - 1; l >= 0; l--) {
    const int32_t k = rows[l], j = cols[l];
    const int32_t *lc = ib + 2 + 6 * v + offs[l];
    const double *lv = rb + 7 * v + offs[l];
    w.cc[k] = rb[l], w.bkc[k] = bkcs[l], w.blc[k] = rb[v + l], w.buc[k] = rb[2 * v + l];
    w.bkx[j] = bkxs[l], w.blx[j] = rb[4 * v + l], w.bux[j] = rb[5 * v + l], w.cx[j] = rb[3 * v + l];
    const double gamma = rb[6 * v + l];
    double D = 0.0;
    int32_t found = 0;
    for (int32_t q = 0; q < lens[l]; q++)
      if (lc[q] == j) D = lv[q], found = 1;
    CHECK(obj, found && D != 0.0);
    y[k] = (w.dtau * w.cx[j] - y[r0] * gamma) / D;
    if (kinds[l] == 1) {
      const double L = (w.blc[k] + w.buc[k]) * 0.5;
      skc[k] = LRX_SK_FIX;
      split(w.dtau * w.cc[k] + y[k], &slc[k], &suc[k]);
      xc[r0] += w.ptau * (gamma / D) * L;
      shiftrow(r0, gamma / D * L);
      xc[k] = w.ptau * L;
    } else {
      CHECK(obj, kinds[l] == 0);
      const double aD = std::fabs(D);
      xc[k] = xx[j] * aD;
      skc[k] = skx[j];
      slc[k] = slx[j] / aD, suc[k] = sux[j] / aD;
    }
    slx[j] = sux[j] = 0.0;
    skx[j] = basic();
    double s = 0.0;
    for (int32_t q = 0; q < lens[l]; q++) {
      if (lc[q] == j) continue;
      w.cx[lc[q]] += w.cx[j] * lv[q] / D;
      s += lv[q] * xx[lc[q]];
    }
    xx[j] = (xc[k] - s) / D;
  }
  BUFENV_FREE(obj->bufe, &offs);
  return 0;
}

// Rtype 23: column j was fixed because each of its rows was bounded, by its own side or, in an
// equality, by a singleton column jb. The value of j moves back as far as the first limiting item
// allows; each row takes the dual of a free row or the one that gives jb a zero reduced cost.
void replay::forcingvar() {
  const int32_t j = ib[0], n = ib[2], m = obj->numcon;
  const int32_t *R = ib + 3, *keys = R + n, *items = keys + n, *itemkeys = items + n, *lens = itemkeys + n;
  const int32_t *ents = lens + n;
  const double *rcon = rb + 2, *rbnd = rcon + 3 * n, *X = rbnd + 2 * n, *evs = X + n;
  w.bkx[j] = ib[1], w.blx[j] = rb[0], w.bux[j] = rb[1];
  double t = xx[j];
  const double p = w.ptau;
  // The item that limited t (a row, or numcon + jb) and the key it takes at its bound.
  int32_t lim = -1, limkey = 0;
  auto restorerow = [&](int32_t q) {
    const int32_t i = R[q];
    w.cc[i] = rcon[3 * q], w.blc[i] = rcon[3 * q + 1], w.buc[i] = rcon[3 * q + 2], w.bkc[i] = keys[q];
  };
  int64_t pos = 0;
  for (int32_t q = 0; q < n; q++) {
    const int32_t i = R[q], L = lens[q];
    const int32_t *e = ents + pos;
    const double *a = evs + pos;
    pos += L;
    if (L < 1 || e[0] != j) {
      for (int32_t c = 0; c < L; c++) sysenv_printf(obj->sys, "j: %d\n", e[c]);
      sysenv_fatalerror(obj->sys, __FILE__, __LINE__, "nzi: %d pi: %d j: %d istk: %d nzj: %d\n", L, (int)pos, j,
                        L ? e[0] : -1, n);
    }
    restorerow(q);
    const double U = a[0];
    if (items[q] == i) {
      for (int32_t c = 0; c < L; c++) w.cx[e[c]] -= a[c] * X[q];
      CHECK(obj, w.cc[i] == X[q]);
      double T = 0.0;
      for (int32_t c = 1; c < L; c++) T += a[c] * xx[e[c]];
      const double A = t * U + T;
      const int32_t fx = w.bkc[i] == LRX_BK_FX;
      if (haslo(w.bkc[i]) && A < p * w.blc[i])
        t = (p * w.blc[i] - T) / U, lim = i, limkey = fx ? LRX_SK_FIX : LRX_SK_LOW;
      if (hasup(w.bkc[i]) && A > p * w.buc[i])
        t = (p * w.buc[i] - T) / U, lim = i, limkey = fx ? LRX_SK_FIX : LRX_SK_UPR;
    } else {
      const int32_t jb = items[q] - m;
      CHECK(obj, L >= 2 && e[1] == jb && w.bkc[i] == LRX_BK_FX);
      const double P = a[1];
      // The costs moved by cx_jb / a_i,jb onto the row's columns come back.
      for (int32_t c = 0; c < L; c++) w.cx[e[c]] += a[c] * X[q] / P;
      w.cx[jb] = X[q];
      double T = 0.0;
      for (int32_t c = 2; c < L; c++) T += a[c] * xx[e[c]];
      w.bkx[jb] = itemkeys[q], w.blx[jb] = rbnd[2 * q], w.bux[jb] = rbnd[2 * q + 1];
      const double Q = (p * w.blc[i] - t * U - T) / P;
      const int32_t kb = w.bkx[jb];
      if (haslo(kb) && Q < p * w.blx[jb]) t = ((w.blc[i] - w.blx[jb] * P) * p - T) / U, lim = m + jb, limkey = LRX_SK_LOW;
      if (hasup(kb) && Q > p * w.bux[jb]) t = ((w.blc[i] - w.bux[jb] * P) * p - T) / U, lim = m + jb, limkey = LRX_SK_UPR;
    }
  }
  pos = 0;
  for (int32_t q = 0; q < n; q++) {
    const int32_t i = R[q], L = lens[q];
    const int32_t *e = ents + pos;
    const double *a = evs + pos;
    pos += L;
    const double Pj = a[0] * t;
    if (items[q] == i) {
      double T = 0.0;
      for (int32_t c = 1; c < L; c++) T += a[c] * xx[e[c]];
      skc[i] = basic();
      slc[i] = suc[i] = 0.0;
      y[i] = -w.dtau * w.cc[i];
      xc[i] = T + Pj;
    } else {
      const int32_t jb = items[q] - m;
      double T = 0.0;
      for (int32_t c = 2; c < L; c++) T += a[c] * xx[e[c]];
      skx[jb] = basic();
      xx[jb] = (p * w.blc[i] - Pj - T) / a[1];
      slx[jb] = sux[jb] = 0.0;
      skc[i] = LRX_SK_FIX;
      // Objective terms carry dtau here as everywhere, so that certificates stay certificates.
      y[i] = w.dtau * w.cx[jb] / a[1];
      split(w.dtau * w.cc[i] + y[i], &slc[i], &suc[i]);
      xc[i] = T + a[1] * xx[jb] + Pj;
    }
  }
  xx[j] = t;
  slx[j] = sux[j] = 0.0;
  skx[j] = LRX_SK_SUPBAS;
  if (basis) {
    // The forcing column is basic in place of the item that limited it, which sits at its bound.
    if (lim >= m) skx[j] = LRX_SK_BAS, skx[lim - m] = limkey;
    else if (lim >= 0) skx[j] = LRX_SK_BAS, skc[lim] = limkey;
    else if (w.bkx[j] != LRX_BK_FR) skx[j] = haslo(w.bkx[j]) ? LRX_SK_LOW : LRX_SK_UPR;
  }
}

// Rtype 42: the block of equalities I x_root + L x_k = J whose partners k were solved and
// substituted; their bounds had become the root's (lsrc, usrc name the partners that gave them).
// Partners are undone newest first; each row's dual gives its partner a zero reduced cost, plus
// the dual of the root bound that partner gave.
void replay::doubletonblock() {
  const int32_t d = ib[0], lsrc = ib[1], usrc = ib[2];
  const int32_t root = ib[3 + 2 * d];
  const int32_t *cols = ib + 5 + 2 * d;  // triples (column, bkx, count)
  const double *I = rb + 3 * d + 3, *J = rb + 4 * d + 3, *colr = rb + 5 * d + 3;
  auto restorerows = [&]() {
    for (int32_t l = 0; l < d; l++) {
      const int32_t i = ib[3 + 2 * l];
      w.cc[i] = rb[3 * l], w.blc[i] = rb[3 * l + 1], w.buc[i] = rb[3 * l + 2], w.bkc[i] = ib[4 + 2 * l];
    }
  };
  restorerows();
  for (int32_t l = 0; l < d; l++) {
    const int32_t i = ib[3 + 2 * l];
    if (w.bkc[i] != LRX_BK_FX) {
      sysenv_printf(obj->sys, "i: %d cc: %e\n", i, w.cc[i]);
      optdat_printbound(obj->sys, "xc", (uint32_t)i, w.bkc[i], 0.0, w.blc[i], w.buc[i]);
    }
    CHECK(obj, w.bkc[i] == LRX_BK_FX);
    skc[i] = LRX_SK_FIX;
    y[i] = slc[i] = suc[i] = 0.0;
  }
  w.cx[root] = rb[3 * d], w.blx[root] = rb[3 * d + 1], w.bux[root] = rb[3 * d + 2], w.bkx[root] = ib[4 + 2 * d];
  int64_t total = 0;
  for (int32_t l = 0; l < d; l++) {
    const int32_t k = cols[3 * l];
    w.bkx[k] = cols[3 * l + 1], w.cx[k] = colr[3 * l], w.blx[k] = colr[3 * l + 1], w.bux[k] = colr[3 * l + 2];
    total += cols[3 * l + 2];
  }
  const int32_t *lists = ib + 5 + 5 * d;
  const double *lvals = rb + 8 * d + 3;
  int64_t pos = total;
  for (int32_t l = d - 1; l >= 0; l--) {
    const int32_t k = cols[3 * l], cnt = cols[3 * l + 2], i = ib[3 + 2 * l];
    pos -= cnt;
    CHECK(obj, pos >= 0 && cnt >= 1);
    const int32_t *lr = lists + pos;
    const double *lv = lvals + pos;
    CHECK(obj, lr[0] == i);
    const double Lk = lv[0], Il = I[l];
    skx[k] = basic();
    xx[k] = (w.ptau * J[l] - xx[root] * Il) / Lk;
    slx[k] = sux[k] = 0.0;
    double delta = 0.0;
    const int32_t same = (Il >= 0) == (Lk >= 0);
    if (k == lsrc) {
      delta = slx[root] / Il;
      if (same) {
        CHECK(obj, hasup(w.bkx[k]));
        if (skx[root] == LRX_SK_LOW) skx[root] = skx[k], skx[k] = LRX_SK_UPR;
        sux[k] += slx[root] * Lk / Il;
      } else {
        CHECK(obj, haslo(w.bkx[k]));
        if (skx[root] == LRX_SK_LOW) skx[root] = skx[k], skx[k] = LRX_SK_LOW;
        slx[k] -= slx[root] * Lk / Il;
      }
      slx[root] = 0.0;
    }
    if (k == usrc) {
      delta -= sux[root] / Il;
      if (same) {
        CHECK(obj, haslo(w.bkx[k]));
        if (skx[root] == LRX_SK_UPR) skx[root] = skx[k], skx[k] = LRX_SK_LOW;
        slx[k] += sux[root] * Lk / Il;
      } else {
        CHECK(obj, hasup(w.bkx[k]));
        if (skx[root] == LRX_SK_UPR) skx[root] = skx[k], skx[k] = LRX_SK_UPR;
        sux[k] -= Lk * sux[root] / Il;
      }
      sux[root] = 0.0;
    }
    const double Q = J[l] / Lk;
    double sy = 0.0;
    for (int32_t q = 1; q < cnt; q++) {
      const int32_t r = lr[q];
      xc[r] += w.ptau * Q * lv[q];
      shiftrow(r, lv[q] * Q);
      sy += y[r] * lv[q];
    }
    y[i] = delta + (w.cx[k] * w.dtau - sy) / Lk;
  }
  CHECK(obj, pos == 0);
  restorerows();
  for (int32_t l = 0; l < d; l++) {
    const int32_t i = ib[3 + 2 * l];
    skc[i] = LRX_SK_FIX;
    xc[i] = w.ptau * (w.blc[i] + w.buc[i]) * 0.5;
    split(w.cc[i] * w.dtau + y[i], &slc[i], &suc[i]);
  }
}

// Rtype 46: the partners' other entries had moved onto the root; the constants they carried come
// back into the rows, and each block row's dual takes its partner's other rows into account.
void replay::simpleblock() {
  const int32_t d = ib[0];
  const int32_t *cols = ib + 2 + 2 * d;  // pairs (column, count)
  int64_t total = 0;
  for (int32_t l = 0; l < d; l++) total += cols[2 * l + 1];
  const int32_t *lists = ib + 2 + 4 * d;
  const double *lvals = rb + 3 * d;
  int64_t pos = total;
  for (int32_t l = d - 1; l >= 0; l--) {
    const int32_t cnt = cols[2 * l + 1];
    pos -= cnt;
    CHECK(obj, pos >= 0 && cnt >= 1);
    const int32_t *lr = lists + pos;
    const double *lv = lvals + pos;
    const int32_t i = lr[0];
    const double ai = lv[0];
    const double t = (w.blc[i] + w.buc[i]) / (2 * ai);
    double sy = 0.0;
    for (int32_t q = 1; q < cnt; q++) {
      const int32_t r = lr[q];
      xc[r] += w.ptau * t * lv[q];
      shiftrow(r, lv[q] * t);
      sy += lv[q] * y[r];
    }
    y[i] -= sy / ai;
    split(w.dtau * w.cc[i] + y[i], &slc[i], &suc[i]);
  }
  CHECK(obj, pos == 0);
}

// Rtype 18: row i2 was parallel to row i1 and merged into it. Item 1 (row i1, or a singleton column
// standing for it) kept one side of the common form, item 2 (row i2 or its singleton) gave the
// other: the side the merged item is at, and its bound dual, go back to the item that gave it.
void replay::dupcon() {
  const int32_t m = obj->numcon, i1 = ib[0], i2 = ib[1], k1 = ib[2], k2 = ib[3];
  const double p = rb[3], q = rb[4], r = rb[8], s = rb[9], cost2 = rb[5];
  const double X = s / q, al = p * X;
  const int32_t col1 = k1 >= m, col2 = k2 >= m, j1 = k1 - m, j2 = k2 - m;
  CHECK(obj, i1 >= 0 && i1 < m && i2 >= 0 && i2 < m && (col1 || k1 == i1) && (col2 || k2 == i2));
  double U = 0.0, R = 0.0, S = 0.0, V = 0.0, W = 0.0;
  int32_t *key1, *key2;
  double *lo1, *up1, *lo2, *up2, *act2;
  if (!col1) {
    w.cc[i1] = rb[0], w.blc[i1] = rb[1], w.buc[i1] = rb[2], w.bkc[i1] = ib[4];
    U = xc[i1], key1 = &skc[i1], lo1 = &slc[i1], up1 = &suc[i1];
  } else {
    w.cx[j1] = rb[0], w.blx[j1] = rb[1], w.bux[j1] = rb[2], w.bkx[j1] = ib[4];
    U = xx[j1], key1 = &skx[j1], lo1 = &slx[j1], up1 = &sux[j1];
    V = w.blc[i1];
  }
  R = *lo1, S = *up1;
  if (!col2) {
    w.cc[i2] = cost2, w.blc[i2] = rb[6], w.buc[i2] = rb[7], w.bkc[i2] = ib[5];
    key2 = &skc[i2], lo2 = &slc[i2], up2 = &suc[i2], act2 = &xc[i2];
  } else {
    w.cx[j2] = cost2, w.blx[j2] = rb[6], w.bux[j2] = rb[7], w.bkx[j2] = ib[5];
    w.cc[i2] = rb[10], w.blc[i2] = rb[11], w.buc[i2] = rb[12], w.bkc[i2] = LRX_BK_FX;
    key2 = &skx[j2], lo2 = &slx[j2], up2 = &sux[j2], act2 = &xx[j2];
    W = w.blc[i2];
  }
  int32_t Z = *key1;
  if (Z == LRX_SK_FIX) Z = R >= S ? LRX_SK_LOW : LRX_SK_UPR;
  double N = 0.0, P = 0.0, O = 0.0, Q = 0.0;
  int32_t s1 = 0, s2 = 0;
  if (p / q <= 0) {
    CHECK(obj, haslo(ib[4]));
    s1 = Z == LRX_SK_UPR ? LRX_SK_SUPBAS : Z;
    P = -S;
    if (r / s <= 0) {
      CHECK(obj, hasup(ib[5]));
      s2 = Z == LRX_SK_UPR ? LRX_SK_UPR : LRX_SK_SUPBAS;
      Q = r * P / -al;
    } else {
      CHECK(obj, haslo(ib[5]));
      s2 = Z == LRX_SK_UPR ? LRX_SK_LOW : LRX_SK_SUPBAS;
      O = r * P / al;
    }
  } else {
    CHECK(obj, hasup(ib[4]));
    s1 = Z == LRX_SK_LOW ? LRX_SK_SUPBAS : Z;
    N = -R;
    if (r / s <= 0) {
      CHECK(obj, hasup(ib[5]));
      s2 = Z == LRX_SK_LOW ? LRX_SK_UPR : LRX_SK_SUPBAS;
      Q = r * N / al;
    } else {
      CHECK(obj, haslo(ib[5]));
      s2 = Z == LRX_SK_LOW ? LRX_SK_LOW : LRX_SK_SUPBAS;
      O = r * N / -al;
    }
  }
  // The item that does not rest at the merged row's active side is basic.
  if (s1 == LRX_SK_BAS || (basis && s1 != LRX_SK_SUPBAS && s2 == LRX_SK_SUPBAS)) s2 = LRX_SK_BAS;
  if (basis && s1 == LRX_SK_SUPBAS) s1 = LRX_SK_BAS;
  *key1 = s1, *key2 = s2;
  *lo1 = R + N, *up1 = S + P;
  *lo2 = O, *up2 = Q;
  *act2 = ((W - V * X) * w.ptau + al * U) / r;
  if (col2) xc[i2] = w.ptau * W;
  y[i2] = cost2 * w.dtau / r + (N - P) / al;
  y[i1] -= X * y[i2];
  if (col1) {
    CHECK(obj, w.bkc[i1] == LRX_BK_FX);
    split(w.cc[i1] * w.dtau + y[i1], &slc[i1], &suc[i1]);
  }
  if (col2) {
    skc[i2] = LRX_SK_FIX;
    split(w.cc[i2] * w.dtau + y[i2], &slc[i2], &suc[i2]);
  }
}

// Rtype 16: column k was e times column f and z = x_f + e x_k took f's place. z splits back: x_f
// as close to z as its box allows, x_k takes the rest, and both share z's reduced cost.
void replay::dupvar() {
  const int32_t f = ib[0], k = ib[2], nk = ib[4];
  const double e = rb[0];
  CHECK(obj, f != k && e != 0.0);
  const int32_t g = w.bkx[f];
  w.cx[f] = rb[1], w.blx[f] = rb[2], w.bkx[f] = ib[1], w.bux[f] = rb[3];
  w.blx[k] = rb[4], w.bkx[k] = ib[3], w.bux[k] = rb[5];
  const int32_t sf = skx[f];
  int32_t sk = LRX_SK_UNK;
  if (sf == LRX_SK_BAS || sf == LRX_SK_SUPBAS) sk = LRX_SK_SUPBAS;
  else if (sf == LRX_SK_LOW) sk = e > 0 ? LRX_SK_LOW : LRX_SK_UPR;
  else if (sf == LRX_SK_UPR) sk = e > 0 ? LRX_SK_UPR : LRX_SK_LOW;
  skx[k] = sk;
  const int32_t kf = w.bkx[f], kk = w.bkx[k];
  const double p = w.ptau;
  double o = xx[f];
  if (g == LRX_BK_FR) {
    CHECK(obj, kf != LRX_BK_RA && kf != LRX_BK_FX && kf != LRX_BK_FR);
    o += xx[k] * e;
  }
  double v = o;
  if (haslo(kf) && o <= p * w.blx[f]) v = p * w.blx[f];
  else if (hasup(kf) && o >= p * w.bux[f]) v = p * w.bux[f];
  const double c = (o - v) / e;
  double delta = 0.0;
  if (haslo(kk) && c <= p * w.blx[k]) {
    delta = o - e * p * w.blx[k] - v;
    if (e > 0 && haslo(kf)) delta = std::max(delta, p * w.blx[f] - v);
    if (e <= 0 && hasup(kf)) delta = std::min(delta, p * w.bux[f] - v);
  } else if (hasup(kk) && c >= p * w.bux[k]) {
    delta = o - e * p * w.bux[k] - v;
    if (e < 0 && haslo(kf)) delta = std::max(delta, p * w.blx[f] - v);
    if (e >= 0 && hasup(kf)) delta = std::min(delta, p * w.bux[f] - v);
  }
  double xf = v + delta, xk = (o - xf) / e;
  if (basis && (sf == LRX_SK_BAS || sf == LRX_SK_SUPBAS)) dupvarbasis(f, k, e, o, &xf, &xk);
  const double G = slx[f], H = sux[f];
  if (!haslo(kf)) slx[f] = 0.0;
  if (!hasup(kf)) sux[f] = 0.0;
  if (e > 0) slx[k] = e * G, sux[k] = e * H;
  else slx[k] = -e * H, sux[k] = -e * G;
  if (g == LRX_BK_FR) {
    // x_k had left at a point of its own range matching one of x_f; that shift of the rows goes.
    const double t1 = haslo(kf) ? w.blx[f] : w.bux[f];
    const double t2 = haslo(kk) ? w.blx[k] : hasup(kk) ? w.bux[k] : 0.0;
    const double q = t1 / e + t2;
    for (int32_t t = 0; t < nk; t++) {
      const int32_t r = ib[5 + t];
      const double a = rb[6 + t];
      CHECK(obj, w.bkc[r] != LRX_BK_FR);
      xc[r] += a * p * q;
      shiftrow(r, q * a);
    }
  }
  xx[k] = xk, xx[f] = xf;
}

// Basis mode of rtype 16: of the merged column's two parts only one may stay basic. The other
// moves to the bound that leaves the smaller bound violation on the basic one, keeping their
// sum o; a superbasic merged column at 0 puts both parts at bounds.
void replay::dupvarbasis(int32_t f, int32_t k, double e, double o, double *xf, double *xk) {
  const int32_t kf = w.bkx[f], kk = w.bkx[k];
  const double p = w.ptau;
  if (skx[f] == LRX_SK_SUPBAS) {
    if (std::fabs(o) > par->tolx) return;
    auto atbound = [&](int32_t j, int32_t bk, double *x) {
      if (haslo(bk)) skx[j] = LRX_SK_LOW, *x = p * w.blx[j];
      else if (hasup(bk)) skx[j] = LRX_SK_UPR, *x = p * w.bux[j];
    };
    double tf = *xf, tk = *xk;
    atbound(f, kf, &tf);
    atbound(k, kk, &tk);
    // Only when the bounds still give the merged value.
    if (std::fabs(tf + e * tk - o) <= par->tolx) *xf = tf, *xk = tk;
    else skx[f] = skx[k] = LRX_SK_SUPBAS;
    return;
  }
  // Column f basic: the violation on f when k rests at a bound, and on k when f does.
  const double inf = PRSLV_INF;
  double vf = inf, vk = inf, bk = 0.0, bf = 0.0;
  int32_t kkey = 0, fkey = 0;
  auto tryk = [&](int32_t key, double b) {
    const double t = optdat_boundviolation(kf, o - e * b, p * w.blx[f], p * w.bux[f]);
    if (t <= vf) vf = t, bk = b, kkey = key;
  };
  auto tryf = [&](int32_t key, double b) {
    const double t = optdat_boundviolation(kk, (o - b) / e, p * w.blx[k], p * w.bux[k]);
    if (t <= vk) vk = t, bf = b, fkey = key;
  };
  if (haslo(kk)) tryk(LRX_SK_LOW, p * w.blx[k]);
  if (hasup(kk)) tryk(LRX_SK_UPR, p * w.bux[k]);
  if (haslo(kf)) tryf(LRX_SK_LOW, p * w.blx[f]);
  if (hasup(kf)) tryf(LRX_SK_UPR, p * w.bux[f]);
  if (kkey == 0 && fkey == 0) {
    // Both parts free: f carries the value, k rests at 0 as a free nonbasic column.
    skx[f] = LRX_SK_BAS, skx[k] = LRX_SK_SUPBAS, *xf = o, *xk = 0.0;
  } else if (kkey != 0 && vf <= vk) {
    skx[f] = LRX_SK_BAS, skx[k] = kkey, *xk = bk, *xf = o - e * bk;
  } else {
    skx[k] = LRX_SK_BAS, skx[f] = fkey, *xf = bf, *xk = (o - bf) / e;
  }
}

// Rtypes 35 and 37: the cone was dropped with its (first) head empty, costless and unbounded
// above; the head comes back as the smallest value that satisfies the cone. For the rotated cone
// the other head h2 was fixed; at h2 = 0 a certificate (ptau 0) takes the value 1/(2 tolx) of
// the tail's squared norm.
void replay::elimcone(int32_t rotated) {
  const int32_t L = ib[1], h = ib[3], first = rotated ? 5 : 4, h2 = rotated ? ib[4] : -1;
  double sigma = 0.0;
  for (int32_t q = first; q < 3 + L; q++) {
    const int32_t j = ib[q];
    setsnx(j, 0.0);
    sigma += xx[j] * xx[j];
  }
  w.bkx[h] = ib[2], w.cx[h] = rb[0], w.blx[h] = rb[1], w.bux[h] = rb[2];
  skx[h] = LRX_SK_SUPBAS;
  double x = std::sqrt(sigma);
  if (rotated) {
    const double g = w.ptau * (w.blx[h2] + w.bux[h2]) * 0.5;
    x = g > 0 ? sigma / (2 * g) : w.ptau != 0.0 ? 0.0 : sigma / (2 * par->tolx);
    xx[h2] = g, skx[h2] = LRX_SK_FIX;
    setsnx(h2, 0.0);
  }
  xx[h] = haslo(w.bkx[h]) ? std::max(x, w.ptau * w.blx[h]) : x;
  setsnx(h, 0.0);
}

// Rtypes 36 and 38: the cone was implied by its members' bounds and dropped, its heads kept
// non-negative; a head's lower-bound dual that stood in for the cone moves back into it.
void replay::redcone(int32_t rotated) {
  const int32_t L = ib[1], nh = rotated ? 2 : 1;
  const int32_t *heads = ib + 2 + nh;
  for (int32_t t = 0; t < nh; t++) {
    const int32_t h = heads[t];
    const double rlo = rb[2 * t], rup = rb[2 * t + 1];
    const int32_t key = ib[2 + t];
    if (!haslo(key) || (rotated ? w.blx[h] > rlo : rlo < w.blx[h])) {
      if (rotated) skx[h] = LRX_SK_SUPBAS;
      setsnx(h, slx[h]);
      slx[h] = 0.0;
    }
    w.bkx[h] = key, w.blx[h] = rlo, w.bux[h] = rup;
  }
  for (int32_t q = nh; q < L; q++) {
    const int32_t j = heads[q];
    CHECK(obj, j >= 0 && j < obj->numvar);
    setsnx(j, 0.0);
  }
}

// Rtype 43: members a and b had been rotated so that b's cost became 0; the same rotation of the
// recorded costs turns the values and conic duals back.
void replay::conerotate() {
  const int32_t ja = ib[0], jb = ib[1];
  double c = 0.0, s = 0.0, r = 0.0;
  mathext_givens(&c, &s, &r, rb[0], rb[1]);
  turn(ja, jb, c, s);
  w.cx[ja] = rb[0], w.cx[jb] = rb[1];
}

// Columns a and b turn back by the rotation (c, sn): cost, value and conic dual each become
// c v_a + sn v_b and c v_b - sn v_a.
void replay::turn(int32_t a, int32_t b, double c, double sn) {
  auto rot = [&](double *v) {
    const double va = v[a], vb = v[b];
    v[a] = c * va + sn * vb, v[b] = c * vb - sn * va;
  };
  rot(w.cx);
  rot(xx);
  if (snx) rot(snx);
}

// Rtype 47: two equality doubletons sharing a column had been rotated and scaled, rows i1, i2 by
// phi1, phi2 and their members c1, c2 by (c, sn); rows, members, activities and duals turn back.
void replay::rotatepair() {
  const int32_t i1 = ib[0], i2 = ib[1], c1 = ib[2], c2 = ib[3];
  const double c = rb[0], sn = rb[1], f1 = rb[2], f2 = rb[3];
  turn(c1, c2, c, sn);
  const double m1 = (w.blc[i1] + w.buc[i1]) * 0.5, m2 = (w.blc[i2] + w.buc[i2]) * 0.5;
  w.blc[i1] = w.buc[i1] = (c * m1 + sn * m2) * f1;
  w.blc[i2] = w.buc[i2] = (c * m2 - sn * m1) * f2;
  const double x1 = xc[i1], x2 = xc[i2], y1 = y[i1], y2 = y[i2];
  xc[i1] = (c * x1 + sn * x2) * f1, xc[i2] = (c * x2 - sn * x1) * f2;
  y[i1] = (c * y1 + sn * y2) / f1, y[i2] = (c * y2 - sn * y1) / f2;
  for (int32_t i : {i1, i2}) split(w.cc[i] * w.dtau + y[i], &slc[i], &suc[i]);
}

// Rtype 48: member b was parallel to member a and had been rotated out of the rows.
void replay::rotatevars() {
  double c = 0.0, sn = 0.0, r = 0.0;
  mathext_givens(&c, &sn, &r, 1.0, rb[0]);
  turn(ib[0], ib[1], c, sn);
}

// Rtype 49: free members of one row had been rotated into member a one after the other; the
// rotations are undone last first.
void replay::normdoubletons() {
  const int32_t a = ib[0], n = ib[1];
  const int32_t *cols = ib + 2;
  double m = w.cx[a], o = xx[a], z = snx ? snx[a] : 0.0;
  for (int32_t k = n - 1; k >= 0; k--) {
    const int32_t j = cols[k];
    double c = 0.0, sn = 0.0, r = 0.0;
    mathext_givens(&c, &sn, &r, 1.0, rb[k]);
    const double cj = w.cx[j], xj = xx[j], zj = snx ? snx[j] : 0.0;
    w.cx[j] = c * cj - sn * m, xx[j] = c * xj - sn * o;
    setsnx(j, c * zj - sn * z);
    m = c * m + sn * cj, o = c * o + sn * xj, z = c * z + sn * zj;
  }
  w.cx[a] = m, xx[a] = o;
  setsnx(a, z);
}

// Rtype 50: a column f shared by doubleton rows had handed its bounds to the rows' partners
// (the lower one to the partner at position pl, the upper one to the one at pu); the bounds
// come back, and the bound duals of f move through the rows to those partners.
void replay::normshared() {
  const int32_t n = ib[0], pl = ib[1], pu = ib[2], f = ib[3];
  const int32_t *rows = ib + 4, *cols = ib + 4 + n, *keys = ib + 5 + 2 * n;
  const int32_t old = w.bkx[f];
  w.bkx[f] = ib[4 + 2 * n], w.blx[f] = rb[0], w.bux[f] = rb[1];
  for (int32_t l = 0; l < n; l++) {
    const int32_t j = cols[l];
    w.bkx[j] = keys[l], w.blx[j] = rb[2 + 2 * l], w.bux[j] = rb[3 + 2 * l];
  }
  // The partner at position q had taken f's lower (lower) or upper bound, with its coefficient a
  // and f's b in their row; it rests at the bound that gave f's, of the side the signs say.
  auto give = [&](int32_t q, double a, double b, bool lower) {
    const int32_t r = rows[q], j = cols[q];
    const bool same = (a >= 0) == (b >= 0), partnerup = lower == same;
    CHECK(obj, lower ? haslo(old) : hasup(old));
    CHECK(obj, partnerup ? hasup(w.bkx[j]) : haslo(w.bkx[j]));
    CHECK(obj, skx[f] != LRX_SK_BAS);
    if (skx[f] == (lower ? LRX_SK_LOW : LRX_SK_UPR)) skx[f] = LRX_SK_SUPBAS, skx[j] = partnerup ? LRX_SK_UPR : LRX_SK_LOW;
    else skx[j] = LRX_SK_SUPBAS;
    if (lower) {
      y[r] += slx[f] / b;
      if (same) sux[j] += a * slx[f] / b;
      else slx[j] -= a * slx[f] / b;
      slx[f] = 0.0;
    } else {
      y[r] -= sux[f] / b;
      if (same) slx[j] = -a * sux[f] / b;
      else sux[j] = -a * sux[f] / b;
      sux[f] = 0.0;
    }
    split(w.cc[r] * w.dtau + y[r], &slc[r], &suc[r]);
  };
  if (pl != n) give(pl, rb[2 + 2 * n], rb[3 + 2 * n], true);
  if (pu != n) give(pu, rb[4 + 2 * n], rb[5 + 2 * n], false);
}

// Rtype 39: a cone whose other members were fixed had been replaced by bounds on member c. The
// bound duals of those bounds that came from the cone move into conic duals of all members,
// chosen on the boundary of the dual cone at the point the fixed members give.
void replay::singletoncone() {
  const int32_t L = ib[1], type = ib[2], c = ib[3], key = ib[4];
  const int32_t *mem = ib + 5;
  const double e = rb[0], f = rb[1];
  CHECK(obj, type == 0 || type == 1);
  const int32_t rotated = type == 1;
  const int32_t head = rotated ? (c == mem[0] || c == mem[1]) : c == mem[0];
  double lam = 0.0, mu = 0.0;
  if (!(haslo(key) && (rotated ? e > w.blx[c] : e >= w.blx[c]))) {
    lam = slx[c], slx[c] = 0.0;
    if (skx[c] == LRX_SK_LOW || (skx[c] == LRX_SK_FIX && (rotated || !head))) skx[c] = LRX_SK_SUPBAS;
  }
  if (!head && !(hasup(key) && (rotated ? f < w.bux[c] : f <= w.bux[c]))) {
    mu = sux[c], sux[c] = 0.0;
    if (skx[c] == LRX_SK_UPR || skx[c] == LRX_SK_FIX) skx[c] = LRX_SK_SUPBAS;
  }
  const int32_t first = rotated ? 2 : 1;
  if (!rotated && head) {
    setsnx(c, lam);
    double nu = 0.0;
    for (int32_t q = 1; q < L; q++) nu += mid(mem[q]) * mid(mem[q]);
    nu = std::sqrt(nu);
    for (int32_t q = 1; q < L; q++) dualsplit(mem[q], nu > 0 ? -lam * mid(mem[q]) / nu : 0.0);
  } else if (!rotated) {
    const int32_t h = mem[0];
    double nu = 0.0;
    for (int32_t q = 1; q < L; q++)
      if (mem[q] != c) nu += mid(mem[q]) * mid(mem[q]);
    nu = std::sqrt(nu);
    const double wv = std::max(mid(h), 1e-12 + nu), A = lam + mu;
    const double rho = std::sqrt(wv + nu) * std::sqrt(wv - nu);
    dualsplit(h, wv * A / rho);
    for (int32_t q = 1; q < L; q++)
      if (mem[q] != c) dualsplit(mem[q], -A * mid(mem[q]) / rho);
    setsnx(c, lam - mu);
  } else if (!head) {
    const double r2 = 1.4142135623730951;
    const int32_t h1 = mem[0], h2 = mem[1];
    const double g = mid(h1) - mid(h2);
    double D = g * g / 2;
    for (int32_t q = first; q < L; q++)
      if (mem[q] != c) D += mid(mem[q]) * mid(mem[q]);
    const double beta = (mid(h1) + mid(h2)) / r2, E = std::sqrt(D), F = std::max(beta, 1e-12 + E);
    const double rho = std::sqrt(F + E) * std::sqrt(F - E), K = -(lam + mu);
    const double z1 = beta * (lam + mu) / rho, z2 = g / r2 * K / rho;
    dualsplit(h1, (z1 + z2) / r2);
    dualsplit(h2, (z1 - z2) / r2);
    for (int32_t q = first; q < L; q++)
      if (mem[q] != c) dualsplit(mem[q], mid(mem[q]) * K / rho);
    setsnx(c, lam - mu);
  } else {
    const int32_t h = c == mem[0] ? mem[1] : mem[0];
    double sigma = 0.0;
    for (int32_t q = first; q < L; q++) sigma += mid(mem[q]) * mid(mem[q]);
    setsnx(c, lam);
    if (par->tolx >= std::sqrt(sigma)) {
      for (int32_t q = 0; q < L; q++)
        if (mem[q] != c) dualsplit(mem[q], 0.0);
    } else {
      CHECK(obj, par->tolx < mid(h));
      dualsplit(h, sigma * lam / (2 * mid(h) * mid(h)));
      for (int32_t q = first; q < L; q++) dualsplit(mem[q], -lam * mid(mem[q]) / mid(h));
    }
  }
  w.blx[c] = e, w.bkx[c] = key, w.bux[c] = f;
}

// Rtype 41: every member of the cone had been fixed at its upper bound, the cone forcing them
// there. The members come back with their bounds; their reduced costs d are split into bound duals
// and conic duals such that the conic duals lie in the dual cone: phi scales the part that the
// members at a bound carry, the head takes the rest.
int32_t replay::forcingcone() {
  const int32_t type = ib[1], n = ib[2];
  const int32_t *cols = ib + 3, *keys = cols + n, *counts = keys + n, *rows = counts + n;
  const double *lo = rb, *up = rb + n, *vals = rb + 2 * n;
  CHECK(obj, type == 0 || type == 1);
  double *d = poolarray<double>(obj, n);
  if (!d) return 1;
  int64_t pos = 0;
  for (int32_t q = 0; q < n; q++) {
    const int32_t j = cols[q];
    w.bkx[j] = keys[q];
    double tau = 0.0;
    for (int32_t t = 0; t < counts[q]; t++) {
      const int32_t r = rows[pos + t];
      const double a = vals[pos + t];
      shiftrow(r, w.bux[j] * a);
      xc[r] += xx[j] * a;
      tau += y[r] * a;
    }
    pos += counts[q];
    w.blx[j] = lo[q], w.bux[j] = up[q];
    d[q] = w.dtau * w.cx[j] - tau;
  }
  const double tol = par->tolx, r2 = 1.4142135623730951;
  const int32_t first = type == 0 ? 1 : 2;
  double psi = 0.0, s2 = 0.0, s3 = 0.0;
  auto atlower = [&](int32_t j) { return haslo(w.bkx[j]) && tol <= w.blx[j]; };
  auto atupper = [&](int32_t j) { return hasup(w.bkx[j]) && w.bux[j] <= -tol; };
  // The head (the heads) first, then the members at a bound raise psi to what they need.
  int32_t h = cols[0], h2 = type == 1 ? cols[1] : -1;
  double dh = d[0], dh2 = type == 1 ? d[1] : 0.0, kappa = 0.0, D = 0.0;
  if (type == 0) {
    setsnx(h, dh);
    if (dh < 0) psi = dh / std::max(w.bux[h], tol);
  } else {
    setsnx(h, dh), setsnx(h2, dh2);
    if (w.bux[h2] < w.bux[h]) std::swap(h, h2), std::swap(dh, dh2);
    kappa = (w.bux[h] + w.bux[h2]) / r2, D = (dh + dh2) / r2;
    if (D < 0) psi = D / std::max(kappa, tol);
  }
  for (int32_t q = first; q < n; q++) {
    const int32_t j = cols[q];
    if (atlower(j)) {
      slx[j] = d[q];
      if (psi * w.blx[j] + d[q] < 0) psi = -d[q] / w.blx[j];
      s3 += w.blx[j] * w.blx[j];
    } else if (atupper(j)) {
      sux[j] = -d[q];
      if (-d[q] - psi * w.bux[j] < 0) psi = -d[q] / w.bux[j];
      s3 += w.bux[j] * w.bux[j];
    } else {
      setsnx(j, d[q]);
      s2 += d[q] * d[q];
    }
  }
  double phi = std::max(psi, 2e8 * s2), U = 0.0, W0 = 0.0, S = s3, wr = 0.0, v = 0.0;
  if (type == 1) {
    wr = (w.bux[h] - w.bux[h2]) / r2, v = (dh - dh2) / r2;
    CHECK(obj, wr <= 0.0);
    const double q = wr < -tol && -v - wr * psi < 0 ? -v / wr : psi;
    phi = std::max(q, 2e8 * s2);
    if (wr < -tol) S = s3 + wr * wr, U = v - wr * phi, W0 = -v - wr * phi;
  }
  for (int32_t q = first; q < n; q++) {
    const int32_t j = cols[q], fx = w.bkx[j] == LRX_BK_FX;
    if (type == 0 && fx) {
      split(d[q], &slx[j], &sux[j]);
    } else if (atlower(j) && (type == 1 || !fx)) {
      slx[j] = d[q] + w.blx[j] * phi, sux[j] = 0.0, skx[j] = fx ? LRX_SK_FIX : LRX_SK_LOW;
      setsnx(j, -phi * w.blx[j]);
    } else if (hasup(w.bkx[j]) && w.bux[j] < -tol) {
      slx[j] = 0.0, sux[j] = -d[q] - w.bux[j] * phi, skx[j] = fx ? LRX_SK_FIX : LRX_SK_UPR;
      setsnx(j, -phi * w.bux[j]);
    } else {
      slx[j] = sux[j] = 0.0, skx[j] = LRX_SK_SUPBAS;
    }
  }
  auto headkey = [&](int32_t j) { return w.bkx[j] == LRX_BK_FX ? LRX_SK_FIX : LRX_SK_UPR; };
  if (type == 0) {
    skx[h] = headkey(h), slx[h] = 0.0;
    if (hasup(w.bkx[h]) && w.bux[h] <= 0) {
      sux[h] = std::sqrt(s2);
      setsnx(h, dh + std::sqrt(s2));
    } else {
      const double V = std::max(w.bux[h], tol);
      sux[h] = V * phi - dh;
      setsnx(h, std::max(V * phi, std::sqrt(phi * phi * s3 + s2)));
    }
  } else {
    const double V = std::max(kappa, tol), Wv = std::max(V * phi, std::sqrt(s2 + phi * phi * S));
    skx[h] = headkey(h), slx[h] = 0.0, sux[h] = (V * phi - D + W0) / r2;
    setsnx(h, (U + Wv) / r2);
    skx[h2] = headkey(h2), slx[h2] = 0.0, sux[h2] = (V * phi - D - W0) / r2;
    setsnx(h2, (Wv - U) / r2);
  }
  BUFENV_FREE(obj->bufe, &d);
  return 0;
}

// Rtype 7: a square block of equality rows and columns had been fixed at the block's solution v
// and removed. The rows come back fixed at the sides the block's values give, the columns as the
// block's basic (solution mode: superbasic) items, and the rows' duals w solve B'w = d, d being
// the columns' reduced costs, so that those become 0. 1 out of memory, 2 or 3 work too short for
// the factorization, 10 a singular block, 23 another factorization failure.
int32_t replay::fixedblock() {
  const int32_t E = ib[0], m = obj->numcon;
  const int32_t *rowpairs = ib + 1, *coltrips = ib + 1 + 2 * E, *rowlists = ib + 1 + 5 * E;
  const double *colreals = rb + E, *vals = rb + 4 * E;
  int32_t *map = poolarray<int32_t>(obj, m);
  if (!map) return 1;
  for (int32_t i = 0; i < m; i++) map[i] = m;
  for (int32_t k = 0; k < E; k++) {
    const int32_t i = rowpairs[2 * k];
    w.bkc[i] = rowpairs[2 * k + 1], skc[i] = LRX_SK_FIX, map[i] = k;
    w.blc[i] = w.buc[i] = 0.0;
  }
  int64_t nz = 0;
  for (int32_t l = 0; l < E; l++) {
    const int32_t c = coltrips[3 * l], cnt = coltrips[3 * l + 2];
    w.bkx[c] = coltrips[3 * l + 1], w.blx[c] = colreals[3 * l], w.bux[c] = colreals[3 * l + 1];
    skx[c] = LRX_SK_SUPBAS;
    if (w.bkx[c] == LRX_BK_FX) sysenv_fatalerror(obj->sys, __FILE__, __LINE__, "bkx[%d]==BK_FX", c);
    const double v = colreals[3 * l + 2];
    for (int32_t q = 0; q < cnt; q++) {
      const int32_t r = rowlists[nz + q];
      const double a = vals[nz + q];
      xc[r] += xx[c] * a;
      shiftrow(r, a * v);
    }
    nz += cnt;
  }
  int32_t result = 0;
  purifhead *head = static_cast<purifhead *>(SYSENV_CALLOC(obj->sys, purifhead, E > 0 ? E : 1));
  spmat *B = spmat_alloc(obj->sys, obj->menv, E, E);
  double *dv = poolarray<double>(obj, E), *wv = poolarray<double>(obj, E);
  ludat *lu = nullptr;
  int32_t *iwork = nullptr;
  double *dwork = nullptr;
  int64_t isize = 0, dsize = 0;
  if (!head || !B || !dv || !wv || !spmat_allocnz(B, nz > 0 ? nz : 1) || ludat_create(obj->sys, E, E, &lu) != 0) {
    result = 1;
  } else {
    lufac_worksizes64(E, E, &isize, &dsize);
    iwork = poolarray<int32_t>(obj, (int32_t)std::min<int64_t>(isize, INT32_MAX));
    dwork = poolarray<double>(obj, (int32_t)std::min<int64_t>(dsize, INT32_MAX));
    if (!iwork || !dwork) result = 1;
  }
  if (result == 0) {
    spmat_setnvec(B, E);
    int64_t pos = 0;
    for (int32_t l = 0; l < E; l++) {
      const int32_t c = coltrips[3 * l], cnt = coltrips[3 * l + 2];
      head[l] = {PURIF_VAR, l};
      dv[l] = slx[c] - dot(cnt, rowlists + pos, vals + pos) - sux[c];
      slx[c] = sux[c] = 0.0;
      int32_t inblock = 0;
      for (int32_t q = 0; q < cnt; q++) inblock += map[rowlists[pos + q]] < m;
      if (!spmat_reservevec(B, l, inblock)) sysenv_fatalerror(obj->sys, __FILE__, __LINE__, "%s", "");
      int64_t t = B->beg[l];
      for (int32_t q = 0; q < cnt; q++) {
        const int32_t k = map[rowlists[pos + q]];
        if (k < m) B->sub[t] = k, B->val[t] = vals[pos + q], t++;
      }
      pos += cnt;
    }
    const int32_t code = pivlpext_factor(obj->sys, E, E, nullptr, nullptr, B, 0, head, lu, isize, iwork, dsize, dwork);
    int32_t rank = 0;
    if (pivlpext_lustatus(code) == 0) {
      lufac_getrank(lu, &rank);
      if (rank < E) {
        result = 10;
      } else {
        lubslv_btrandense(lu, dv, wv);
        for (int32_t l = 0; l < E; l++) skx[coltrips[3 * l]] = basic();
        for (int32_t i = 0; i < m; i++) {
          if (map[i] >= E) continue;
          y[i] += wv[map[i]];
          split(w.cc[i] * w.dtau + y[i], &slc[i], &suc[i]);
        }
      }
    } else {
      result = code == LU_NOMEMORY || code == LU_NOSTORE ? 1 : code == LU_DWORKSHORT ? 2 : code == LU_IWORKSHORT ? 3 : 23;
    }
  }
  BUFENV_FREE(obj->bufe, &dwork);
  BUFENV_FREE(obj->bufe, &iwork);
  if (lu) ludat_destroy(&lu);
  if (head) SYSENV_FREE(obj->sys, head);
  spmat_free(&B);
  BUFENV_FREE(obj->bufe, &wv);
  BUFENV_FREE(obj->bufe, &dv);
  BUFENV_FREE(obj->bufe, &map);
  return result;
}

// Rtype 27: row i had stood for column j of a duplicate-variable transformation; j takes the
// row's value, key and bound duals back, its cost returns to the recorded columns, and the row
// is emptied. In basis mode j stays basic only when both were, and a basic row leaves the
// recorded columns nonbasic.
void replay::dupvartransform() {
  const int32_t i = ib[0], j = ib[1], o = ib[3], nz = ib[4];
  const int32_t *cols = ib + o + 5;
  const double *vals = rb + o + 2;
  w.bkx[j] = ib[2], w.blx[j] = rb[0], w.bux[j] = rb[1];
  for (int32_t q = 0; q < nz; q++) w.cx[cols[q]] += w.cx[j] * vals[q];
  const int32_t b = skc[i], g = skx[j];
  xx[j] = xc[i], slx[j] = slc[i], sux[j] = suc[i];
  auto demote = [&]() {
    for (int32_t q = 0; q < nz; q++)
      if (skx[cols[q]] == LRX_SK_BAS) skx[cols[q]] = LRX_SK_SUPBAS;
  };
  if (!basis) {
    skx[j] = b;
  } else if (b == LRX_SK_BAS) {
    skx[j] = g == LRX_SK_BAS ? LRX_SK_BAS : LRX_SK_SUPBAS;
    if (g == LRX_SK_BAS) demote();
  } else {
    skx[j] = b;
    if (g == LRX_SK_BAS) {
      const int32_t k = w.bkx[j];
      if (haslo(k) && std::fabs(xx[j] - w.ptau * w.blx[j]) <= par->tolx) skx[j] = LRX_SK_LOW;
      else if (hasup(k) && std::fabs(xx[j] - w.ptau * w.bux[j]) <= par->tolx) skx[j] = LRX_SK_UPR;
      else skx[j] = LRX_SK_SUPBAS;
    } else {
      demote();
    }
  }
  w.bkc[i] = LRX_BK_FR;
  xc[i] = y[i] = slc[i] = suc[i] = 0.0;
  skc[i] = basic();
}

// Rtype 45: column j had been fixed at a bound (or at 0) and kept in A, its value moved into the
// rows' sides; the sides come back and the column's reduced cost d = dtau cx - y'a goes to the
// dual of the bound it rests at. The replay traces the column before and after.
void replay::varfix() {
  const int32_t j = ib[0], nz = ib[2], atlower = ib[3], atupper = ib[4];
  sysenv *sys = obj->sys;
  auto trace = [&](const char *xl, const char *sl) {
    sysenv_printf(sys, "VARFIX cx[%d]=%e\n", j, w.cx[j]);
    optdat_printbound(sys, xl, (uint32_t)j, w.bkx[j], xx[j], w.blx[j], w.bux[j]);
    optdat_printstatusn(sys, sl, (uint32_t)j, skx[j], slx[j], sux[j], snx ? snx[j] : 0.0);
  };
  trace("I xx", "I sx");
  const double v = w.blx[j];
  w.bkx[j] = ib[1], w.blx[j] = rb[0], w.bux[j] = rb[1];
  double rho = 0.0;
  for (int32_t q = 0; q < nz; q++) {
    const int32_t r = ib[5 + q];
    const double a = rb[2 + q];
    shiftrow(r, v * a);
    CHECK(obj, obj->bkc[r] != LRX_BK_FR);
    rho += y[r] * a;
    sysenv_printf(sys, "rtemp: %e aij: %e y[%d]: %e\n", rho, a, r, y[r]);
    xc[r] += a * w.ptau * v;
  }
  sysenv_printf(sys, "slx[j]=%e sux[j]=%e snx[j]=%e rtemp=%edtau=%e\n", slx[j], sux[j], snx ? snx[j] : 0.0, rho,
                w.dtau);
  const double d = w.dtau * w.cx[j] - rho;
  setsnx(j, 0.0);
  if (atlower) skx[j] = LRX_SK_LOW, slx[j] = d, sux[j] = 0.0;
  else if (atupper) skx[j] = LRX_SK_UPR, slx[j] = 0.0, sux[j] = -d;
  else skx[j] = LRX_SK_SUPBAS, split(d, &slx[j], &sux[j]);
  trace("O xx", "O sx");
}

// Rtype 44: every member of the cone had been fixed at a point with known duals.
void replay::fixcone() {
  const int32_t n = ib[2];
  const int32_t *cols = ib + 3, *keys = cols + n, *counts = keys + n;
  const int32_t *rows = counts + n;
  const double *lo = rb, *up = rb + n, *vals = rb + 2 * n;
  int64_t pos = 0;
  for (int32_t q = 0; q < n; q++) pos += counts[q];
  const double *duals = vals + pos;
  pos = 0;
  for (int32_t q = 0; q < n; q++) {
    const int32_t j = cols[q];
    w.bkx[j] = keys[q];
    for (int32_t t = 0; t < counts[q]; t++) {
      shiftrow(rows[pos + t], w.bux[j] * vals[pos + t]);
      xc[rows[pos + t]] += xx[j] * vals[pos + t];
    }
    pos += counts[q];
    w.blx[j] = lo[q], w.bux[j] = up[q];
  }
  for (int32_t q = 0; q < n; q++) {
    const int32_t j = cols[q];
    skx[j] = LRX_SK_SUPBAS;
    slx[j] = sux[j] = 0.0;
    setsnx(j, duals[q]);
  }
}

// Rtype 4: the constraint singleton i on column j; the column's bound duals of the bounds the row
// implied move onto the row.
int32_t replay::singletoncon() {
  const int32_t i = ib[0], j = ib[1], kb = ib[2];
  const double a = rb[4];
  w.bkc[i] = ib[3], w.bkx[j] = ib[4];
  w.blc[i] = rb[0], w.buc[i] = rb[1], w.blx[j] = rb[2], w.bux[j] = rb[3], w.cc[i] = rb[5];
  w.cx[j] -= w.cc[i] * a;
  y[i] = -w.dtau * w.cc[i];
  xc[i] = xx[j] * a;
  int32_t result = 0;
  if (skx[j] == LRX_SK_FIX) {
    if (w.bkx[j] == LRX_BK_FX) {
      result = 24;  // a fixed column cannot make the row a singleton
      if (basis) return result;
    } else if (basis) {
      // The bound duals netted onto the side the column rests at.
      const double d = slx[j] - sux[j];
      if (d >= 0) slx[j] = d, sux[j] = 0.0, skx[j] = LRX_SK_LOW;
      else slx[j] = 0.0, sux[j] = -d, skx[j] = LRX_SK_UPR;
    } else {
      skx[j] = slx[j] >= sux[j] ? LRX_SK_LOW : LRX_SK_UPR;
    }
  }
  if (haslo(kb)) {
    const double t = slx[j] / a;
    y[i] += t;
    slx[j] = 0.0;
    if (a > 0) slc[i] += t;
    else suc[i] -= t;
  }
  if (hasup(kb)) {
    const double t = sux[j] / a;
    y[i] -= t;
    sux[j] = 0.0;
    if (a > 0) suc[i] += t;
    else slc[i] -= t;
  }
  const int32_t active = (skx[j] == LRX_SK_LOW && haslo(kb)) || (skx[j] == LRX_SK_UPR && hasup(kb));
  if (active) {
    if (w.bkc[i] == LRX_BK_FX) skc[i] = LRX_SK_FIX;
    else if (skx[j] == LRX_SK_LOW) skc[i] = a > 0 ? LRX_SK_LOW : LRX_SK_UPR;
    else skc[i] = a > 0 ? LRX_SK_UPR : LRX_SK_LOW;
    skx[j] = basic();
    if (basis) split(y[i] + w.dtau * w.cc[i], &slc[i], &suc[i]);
  } else if (!basis) {
    skc[i] = LRX_SK_SUPBAS;
  }
  return result;
}

// Rtype 5: the forcing constraint i fixed every column of its row at the bound that pushed the
// activity onto the row's side; the dual of the row is the largest (or smallest) one that keeps
// every column's reduced cost of the right sign, and the item that gives it becomes basic.
int32_t replay::forcingcon() {
  const int32_t count = ib[0], side = ib[1], i = ib[2];
  skc[i] = LRX_SK_SUPBAS;
  w.cc[i] = rb[0], w.blc[i] = rb[1], w.buc[i] = rb[2], w.bkc[i] = ib[3];
  CHECK(obj, side ? haslo(w.bkc[i]) : hasup(w.bkc[i]));
  const int32_t *trip = ib + 4;
  const double *pairs = rb + 3;
  for (int32_t c = 0; c < count; c++) {
    const int32_t j = trip[3 * c];
    w.bkx[j] = trip[3 * c + 2], w.blx[j] = pairs[2 * c], w.bux[j] = pairs[2 * c + 1];
  }
  int32_t best = -2;  // -1: the row itself
  double g = 0.0;
  if (w.bkc[i] == LRX_BK_FX) {
    skc[i] = LRX_SK_FIX;
  } else {
    // A removed forcing row enters without duals; a solution handed in with others is refused.
    if (y[i] != 0.0 || slc[i] != 0.0 || suc[i] != 0.0) return 24;
    best = -1, g = -w.dtau * w.cc[i];
    skc[i] = side ? LRX_SK_LOW : LRX_SK_UPR;
  }
  const int32_t *rows = ib + 4 + 3 * count;
  const double *vals = rb + 3 + 2 * count;
  {
    const int32_t *r = rows;
    const double *v = vals;
    for (int32_t c = 0; c < count; c++) {
      const int32_t j = trip[3 * c], L = trip[3 * c + 1];
      CHECK(obj, L >= 1 && r[0] == i);
      const double aic = v[0];
      const double gc = (slx[j] - dot(L, r, v) - sux[j]) / aic;
      const int32_t up = side ? aic > 0 : aic <= 0;
      const double bound = up ? w.bux[j] : w.blx[j];
      xx[j] = w.ptau * bound;
      skx[j] = up ? LRX_SK_UPR : LRX_SK_LOW;
      if (best == -2 || (side ? gc > g : gc < g)) best = c, g = gc;
      if (skx[j] == LRX_SK_LOW) slx[j] -= sux[j], sux[j] = 0.0;
      else sux[j] -= slx[j], slx[j] = 0.0;
      for (int32_t q = 1; q < L; q++) shiftrow(r[q], bound * v[q]);
      r += L, v += L;
    }
  }
  if (best == -2) return 24;  // an equality row without columns: nothing gives its dual
  y[i] = g;
  const double rr = w.dtau * w.cc[i] + y[i];
  if (skc[i] == LRX_SK_LOW) slc[i] = rr, suc[i] = 0.0;
  else if (skc[i] == LRX_SK_UPR) slc[i] = 0.0, suc[i] = -rr;
  else split(rr, &slc[i], &suc[i]);
  const int32_t *r = rows;
  const double *v = vals;
  for (int32_t c = 0; c < count; c++) {
    const int32_t j = trip[3 * c], L = trip[3 * c + 1];
    for (int32_t q = 0; q < L; q++) xc[r[q]] += xx[j] * v[q];
    const double d = dot(L, r, v);
    if (skx[j] == LRX_SK_LOW) slx[j] = slx[j] - sux[j] - d, sux[j] = 0.0;
    else sux[j] = sux[j] - slx[j] + d, slx[j] = 0.0;
    r += L, v += L;
  }
  if (best == -1) skc[i] = basic();
  else skx[trip[3 * best]] = basic();
  return 0;
}

// Rtypes 6, 11, 12, 17: a column fixed, dominated at a bound, or empty and free; it leaves the
// sides it had moved and its reduced cost follows from the rows' duals.
void replay::fixedcol(int32_t kind) {
  const int32_t j = ib[0], nz = ib[2];
  const int32_t *rows = ib + 3;
  const double *vals = rb + (kind == 6 ? 2 : 1);
  double h = 0.0;
  int32_t e = ib[1];
  if (kind == 6) {
    h = w.blx[j];
    w.blx[j] = rb[0], w.bux[j] = rb[1], w.bkx[j] = ib[1];
  } else if (kind == 11) {
    // At its lower bound: the value is the lower bound, the record holds the upper one.
    w.bkx[j] = ib[1];
    skx[j] = LRX_SK_LOW;
    h = w.blx[j];
    w.bux[j] = rb[0];
    CHECK(obj, haslo(w.bkx[j]));
  } else if (kind == 12) {
    w.bkx[j] = ib[1];
    skx[j] = LRX_SK_UPR;
    h = w.bux[j];
    w.blx[j] = rb[0];
    CHECK(obj, hasup(w.bkx[j]));
  } else {
    w.bkx[j] = e = LRX_BK_FR;
    skx[j] = LRX_SK_SUPBAS;
    w.blx[j] = -PRSLV_INF, w.bux[j] = PRSLV_INF;
  }
  double s = 0.0;
  for (int32_t q = 0; q < nz; q++) {
    const int32_t i = rows[q];
    const double a = vals[q];
    shiftrow(i, h * a);
    if (w.bkc[i] == LRX_BK_FR) w.cx[j] -= w.cc[i] * a;
    else s += y[i] * a;
    xc[i] += a * w.ptau * h;
  }
  const double d = slx[j] - sux[j] - s;
  if (e == LRX_BK_FR) {
    slx[j] = sux[j] = 0.0;
    skx[j] = LRX_SK_SUPBAS;
  } else if (e == LRX_BK_FX) {
    split(d, &slx[j], &sux[j]);
    if (kind == 6) skx[j] = LRX_SK_FIX;
  } else if (kind == 11) {
    slx[j] = d, sux[j] = 0.0;
  } else if (kind == 12) {
    slx[j] = 0.0, sux[j] = -d;
  } else if (d >= 0) {
    skx[j] = LRX_SK_LOW, slx[j] = haslo(e) ? d : 0.0, sux[j] = 0.0;
  } else {
    skx[j] = LRX_SK_UPR, slx[j] = 0.0, sux[j] = hasup(e) ? -d : 0.0;
  }
}

// Rtypes 9, 10: a constraint fixed at its lower (9) or upper (10) bound; the other side comes
// back.
void replay::fixconside(int32_t kind) {
  const int32_t i = ib[0];
  w.bkc[i] = ib[1];
  if (kind == 9) w.buc[i] = rb[0];
  else w.blc[i] = rb[0];
  if (!basis || skc[i] != LRX_SK_BAS) skc[i] = kind == 9 ? LRX_SK_LOW : LRX_SK_UPR;
}

void replay::relaxed(int32_t kind) {
  const int32_t j = ib[0];
  w.bkx[j] = ib[1];
  if (kind == 13) w.blx[j] = rb[0];
  else if (kind == 14) w.bux[j] = rb[0];
  else w.blx[j] = rb[0], w.bux[j] = rb[1];
  // A superbasic column that rests on a bound coming back is nonbasic at it.
  if (!basis || skx[j] != LRX_SK_SUPBAS) return;
  const double tol = par->tolx;
  if (kind != 14 && std::fabs(w.ptau * w.blx[j] - xx[j]) <= tol) skx[j] = LRX_SK_LOW;
  else if (kind != 13 && std::fabs(w.ptau * w.bux[j] - xx[j]) <= tol) skx[j] = LRX_SK_UPR;
}

// Rtype 24: the equality i was added m_k times to each row k.
void replay::addcon() {
  const int32_t i = ib[0], count = ib[1];
  double s = 0.0;
  for (int32_t q = 0; q < count; q++) {
    const int32_t k = ib[2 + q];
    const double m = rb[q];
    xc[k] -= w.blc[i] * w.ptau * m;
    shiftrow(k, -w.blc[i] * m);
    s += y[k] * m;
  }
  y[i] += s;
  split(slc[i] - suc[i] + s, &slc[i], &suc[i]);
}

// Rtype 26: row i takes over column j's data and solution; column j goes back to fixed.
void replay::confromvar() {
  const int32_t i = ib[0], j = ib[1];
  w.cc[i] = w.cx[j], w.bkc[i] = w.bkx[j], w.blc[i] = w.blx[j], w.buc[i] = w.bux[j];
  xc[i] = xx[j], slc[i] = slx[j], suc[i] = sux[j];
  if (skc[i] != LRX_SK_BAS) skc[i] = skx[j];
  w.bkx[j] = LRX_BK_FX, skx[j] = LRX_SK_FIX;
  w.cx[j] = rb[0], w.blx[j] = rb[1], w.bux[j] = rb[2];
  xx[j] = w.ptau * w.blx[j];
  split(w.dtau * w.cx[j], &slx[j], &sux[j]);
}

void replay::conbounds() {
  const int32_t i = ib[0];
  w.bkc[i] = ib[1], w.blc[i] = rb[0], w.buc[i] = rb[1];
  if (basis) {
    // The row was fixed within tolx of both sides, and its activity stays where it is; a basic
    // row keeps its key.
    if (skc[i] != LRX_SK_BAS)
      skc[i] = w.bkc[i] == LRX_BK_FX ? LRX_SK_FIX : (slc[i] - suc[i]) * w.dtau >= 0 ? LRX_SK_LOW : LRX_SK_UPR;
    return;
  }
  if ((slc[i] - suc[i]) * w.dtau >= 0 || !hasup(w.bkc[i])) skc[i] = LRX_SK_LOW, xc[i] = w.ptau * w.blc[i];
  else skc[i] = LRX_SK_UPR, xc[i] = w.ptau * w.buc[i];
}

// Rtype 30: the columns fixed when presolve started.
void replay::fixedcols() {
  const int32_t count = ib[0];
  const int32_t *pi = ib + 1;
  const double *pr = rb;
  for (int32_t c = 0; c < count; c++) {
    const int32_t j = pi[0], nz = pi[2];
    w.bkx[j] = pi[1], w.blx[j] = pr[0], w.bux[j] = pr[1];
    CHECK(obj, w.bkx[j] != LRX_BK_FR);
    const double t = w.blx[j];
    double s = 0.0;
    for (int32_t q = 0; q < nz; q++) {
      const int32_t i = pi[3 + q];
      const double a = pr[2 + q];
      if (w.bkc[i] == LRX_BK_FR) w.cx[j] += w.cc[i] * a;
      else shiftrow(i, t * a), s += y[i] * a;
      xc[i] += t * w.ptau * a;
    }
    split(slx[j] - sux[j] - s, &slx[j], &sux[j]);
    if (w.bkx[j] == LRX_BK_FX) skx[j] = LRX_SK_FIX;
    else if (sux[j] < slx[j]) skx[j] = LRX_SK_LOW, CHECK(obj, haslo(w.bkx[j]));
    else skx[j] = LRX_SK_UPR, CHECK(obj, hasup(w.bkx[j]));
    pi += 3 + nz, pr += 2 + nz;
  }
}

// Rtype 31: the constraint singletons turned into column bounds when presolve started.
void replay::singletoncons() {
  const int32_t count = ib[0];
  const int32_t *pi = ib + 1;
  const double *pr = rb;
  for (int32_t c = 0; c < count; c++) {
    const int32_t i = pi[0], j = pi[2];
    const double a = pr[1];
    const int32_t v = w.bkx[j];
    const double h = w.blx[j];
    w.bkc[i] = pi[1], w.bkx[j] = pi[3];
    w.cc[i] = pr[0], w.blc[i] = pr[2], w.buc[i] = pr[3], w.cx[j] = pr[4], w.blx[j] = pr[5], w.bux[j] = pr[6];
    CHECK(obj, w.bkc[i] >= 0 && w.bkc[i] <= 4 && w.bkx[j] >= 0 && w.bkx[j] < 5);
    pi += 4, pr += 7;
    // Which column bounds the row gave.
    const int32_t rowlo = a > 0 ? haslo(w.bkc[i]) : hasup(w.bkc[i]);
    const int32_t rowup = a > 0 ? hasup(w.bkc[i]) : haslo(w.bkc[i]);
    const double lo = rowlo ? (a > 0 ? w.blc[i] : w.buc[i]) / a : 0.0;
    const double up = rowup ? (a > 0 ? w.buc[i] : w.blc[i]) / a : 0.0;
    const int32_t lofrom = rowlo && (!haslo(w.bkx[j]) || w.blx[j] < lo);
    const int32_t upfrom = rowup && (!hasup(w.bkx[j]) || w.bux[j] > up);
    if (v == LRX_BK_FX) {
      const int32_t nz = pi[0];
      xx[j] = w.ptau * h;
      double s = 0.0;
      for (int32_t q = 0; q < nz; q++) {
        const int32_t k = pi[1 + q];
        const double akj = pr[q];
        xc[k] += w.ptau * h * akj;
        shiftrow(k, akj * h);
        s += y[k] * akj;
      }
      const double d = slx[j] - sux[j] - s;
      if (d >= 0) slx[j] = d, sux[j] = 0.0, skx[j] = LRX_SK_LOW;
      else slx[j] = 0.0, sux[j] = -d, skx[j] = LRX_SK_UPR;
      pi += 1 + nz, pr += nz;
    }
    xc[i] = xx[j] * a;
    if (lofrom) {
      const double t = slx[j] / a;
      y[i] += t, slx[j] = 0.0;
      if (a <= 0) suc[i] -= t;
      else slc[i] += t;
    }
    if (upfrom) {
      const double t = -sux[j] / a;
      y[i] += t, sux[j] = 0.0;
      if (a <= 0) slc[i] += t;
      else suc[i] -= t;
    }
    int32_t moved = 0;
    if (skx[j] == LRX_SK_LOW && lofrom) {
      skc[i] = w.bkc[i] == LRX_BK_FX ? LRX_SK_FIX : a > 0 ? LRX_SK_LOW : LRX_SK_UPR;
      moved = 1;
    } else if (skx[j] == LRX_SK_UPR && upfrom) {
      skc[i] = w.bkc[i] == LRX_BK_FX ? LRX_SK_FIX : a <= 0 ? LRX_SK_LOW : LRX_SK_UPR;
      moved = 1;
    }
    if (moved) {
      skx[j] = basic();
      split(w.dtau * w.cc[i] + y[i], &slc[i], &suc[i]);
    }
  }
}

// Rtype 32: the rows freed when presolve started.
void replay::freecons() {
  const int32_t count = ib[0];
  const int32_t *pi = ib + 1;
  const double *pr = rb;
  for (int32_t c = 0; c < count; c++) {
    const int32_t i = pi[0], nz = pi[1];
    for (int32_t q = 0; q < nz; q++) {
      const int32_t j = pi[2 + q];
      xc[i] += xx[j] * pr[q];
      w.cx[j] += w.cc[i] * pr[q];
    }
    pi += 2 + nz, pr += nz;
  }
}

int32_t replay::run(int32_t rtype) {
  // A basic solution has no conic duals: no cone record can reach one. The simplified doubleton
  // block (46) touches no key and is undone in both modes.
  if (basis && rtype >= 35 && rtype != 42 && rtype != 46) return 24;
  // An added equality cannot stand basic: it was an artificial of the others.
  if (basis && rtype == 24 && skc[ib[0]] == LRX_SK_BAS) {
    optdat_printstatus(obj->sys, "sc", (uint32_t)ib[0], skc[ib[0]], slc[ib[0]], suc[ib[0]]);
    return 24;
  }
  switch (rtype) {
    case 1: dropcon(); return 0;
    case 2: w.bkc[ib[0]] = LRX_BK_RA, w.blc[ib[0]] = rb[0]; return 0;
    case 3: w.bkc[ib[0]] = LRX_BK_RA, w.buc[ib[0]] = rb[0]; return 0;
    case 4: return singletoncon();
    case 7: return fixedblock();
    case 5: return forcingcon();
    case 6: case 11: case 12: case 17: fixedcol(rtype); return 0;
    case 8: eliminate(); return 0;
    case 16: dupvar(); return 0;
    case 18: dupcon(); return 0;
    case 19: dupslack(); return 0;
    case 29: singletoneq(); return 0;
    case 23: forcingvar(); return 0;
    case 33: return doubletonchain();
    case 35: case 37: elimcone(rtype == 37); return 0;
    case 36: case 38: redcone(rtype == 38); return 0;
    case 42: doubletonblock(); return 0;
    case 43: conerotate(); return 0;
    case 44: fixcone(); return 0;
    case 45: varfix(); return 0;
    case 46: simpleblock(); return 0;
    case 39: singletoncone(); return 0;
    case 41: return forcingcone();
    case 47: rotatepair(); return 0;
    case 48: rotatevars(); return 0;
    case 49: normdoubletons(); return 0;
    case 50: normshared(); return 0;
    case 34: doubletoneq(); return 0;
    case 9: case 10: fixconside(rtype); return 0;
    case 13: case 14: case 15: relaxed(rtype); return 0;
    case 20: case 21: return 0;
    case 24: addcon(); return 0;
    case 26: confromvar(); return 0;
    case 27: dupvartransform(); return 0;
    case 28: conbounds(); return 0;
    case 30: fixedcols(); return 0;
    case 31: singletoncons(); return 0;
    case 32: freecons(); return 0;
    default: return 24;  // no postsolve for this kind here
  }
}

}  // namespace

int32_t prslv_postsetup(prslv *obj, int32_t solsta, postsolvwork *w) {
  *w = postsolvwork{};
  double p = 0.0, d = 0.0;
  switch (solsta) {
    case 0: case 1: case 4: case 8: case 11: p = d = 1.0; break;
    case 2: case 9: p = 1.0; break;
    case 3: case 10: d = 1.0; break;
    case 5: case 6: case 12: case 13: case 14: case 15: break;
    default: return 24;  // a status handed in that has no postsolve
  }
  const int32_t m = obj->numcon, n = obj->numvar;
  w->bkc = poolarray<int32_t>(obj, m);
  w->blc = poolarray<double>(obj, m);
  w->buc = poolarray<double>(obj, m);
  w->cc = poolarray<double>(obj, m);
  w->bkx = poolarray<int32_t>(obj, n);
  w->blx = poolarray<double>(obj, n);
  w->bux = poolarray<double>(obj, n);
  w->cx = poolarray<double>(obj, n);
  if (!w->bkc || !w->blc || !w->buc || !w->cc || !w->bkx || !w->blx || !w->bux || !w->cx) return 1;
  if (m > 0) {
    memcpy(w->bkc, obj->bkc, sizeof(int32_t) * m);
    memcpy(w->blc, obj->blc, sizeof(double) * m);
    memcpy(w->buc, obj->buc, sizeof(double) * m);
    memcpy(w->cc, obj->cc, sizeof(double) * m);
  }
  if (n > 0) {
    memcpy(w->bkx, obj->bkx, sizeof(int32_t) * n);
    memcpy(w->blx, obj->blx, sizeof(double) * n);
    memcpy(w->bux, obj->bux, sizeof(double) * n);
    memcpy(w->cx, obj->cx, sizeof(double) * n);
  }
  w->ptau = p, w->dtau = d;
  prslvstk_startpop(obj);
  return 0;
}

void prslv_postfree(prslv *obj, postsolvwork *w) {
  // The pool frees through the place of each pointer and nulls it (a null pointer is ignored).
  BUFENV_FREE(obj->bufe, &w->bkc);
  BUFENV_FREE(obj->bufe, &w->blc);
  BUFENV_FREE(obj->bufe, &w->buc);
  BUFENV_FREE(obj->bufe, &w->cc);
  BUFENV_FREE(obj->bufe, &w->bkx);
  BUFENV_FREE(obj->bufe, &w->blx);
  BUFENV_FREE(obj->bufe, &w->bux);
  BUFENV_FREE(obj->bufe, &w->cx);
}

void unreduce_restore(const prslvpar *, prslv *obj) {
  obj->cfix = obj->cfixorig;
  const int32_t m = obj->numcon, n = obj->numvar;
  if (obj->origreal) {
    const double *o = obj->origreal;
    if (m > 0) {
      memcpy(obj->cc, o, sizeof(double) * m);
      memcpy(obj->blc, o + m, sizeof(double) * m);
      memcpy(obj->buc, o + 2 * m, sizeof(double) * m);
    }
    if (n > 0) {
      memcpy(obj->cx, o + 3 * m, sizeof(double) * n);
      memcpy(obj->blx, o + 3 * m + n, sizeof(double) * n);
      memcpy(obj->bux, o + 3 * m + 2 * n, sizeof(double) * n);
    }
  }
  if (obj->origkey) {
    if (m > 0) memcpy(obj->bkc, obj->origkey, sizeof(int32_t) * m);
    if (n > 0) memcpy(obj->bkx, obj->origkey + m, sizeof(int32_t) * n);
  }
  prslvstk_clear(obj);
}

namespace {

// One replay of the stack, in solution mode or (basis != 0) in basis mode, logged and timed in
// slot `slot` of the statistics.
int32_t replayall(const prslvpar *par, prslv *obj, prslvstat *stat, int32_t solsta, int32_t *skc, int32_t *skx,
                  double *xc, double *xx, double *y, double *slc, double *suc, double *slx, double *sux, double *snx,
                  int32_t basis, const char *name, int32_t slot) {
  double t0 = 0.0, start = 0.0;
  prlog_begin(par, obj, name, &t0);
  sysenv_walltime(obj->sys, &start);
  replay R{par, obj, {}, skc, skx, xc, xx, y, slc, suc, slx, sux, snx};
  R.basis = basis;
  int32_t r = prslv_postsetup(obj, solsta, &R.w);
  if (r == 0) {
    int32_t rtype = 0;
    int32_t *ib = nullptr;
    double *rb = nullptr;
    while (r == 0 && prslvstk_pop(obj, &rtype, &ib, &rb)) {
      R.ib = ib, R.rb = rb;
      r = R.run(rtype);
    }
  }
  prslv_postfree(obj, &R.w);
  double now = 0.0;
  sysenv_walltime(obj->sys, &now);
  stat->time[slot] += now - start;
  stat->runs[slot] += 1;
  prlog_end(par, obj, stat, name, r, &t0);
  return r;
}

}  // namespace

int32_t postsolv_postsolve(const prslvpar *par, prslv *obj, prslvstat *stat, int32_t, int32_t solsta, int32_t *skc,
                           int32_t *skx, double *xc, double *xx, double *y, double *slc, double *suc, double *slx,
                           double *sux, double *snx) {
  return replayall(par, obj, stat, solsta, skc, skx, xc, xx, y, slc, suc, slx, sux, snx, 0, "Postsolve", 8);
}

int32_t postsolv_postsolvebasis(const prslvpar *par, prslv *obj, prslvstat *stat, int32_t, int32_t solsta,
                                int32_t *skc, int32_t *skx, double *xc, double *xx, double *y, double *slc,
                                double *suc, double *slx, double *sux) {
  return replayall(par, obj, stat, solsta, skc, skx, xc, xx, y, slc, suc, slx, sux, nullptr, 1, "Postsolve basis",
                   9);
}
