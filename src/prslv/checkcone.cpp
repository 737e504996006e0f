// "Check cones": the presolve pass over quadratic and rotated quadratic
// cones. A first phase rotates tail members together where they meet only in
// one constraint, in equality doubletons with a shared variable, or in the
// objective; a second phase classifies every cone (infeasible, unbounded along
// a head, singleton, redundant, forcing, eliminable) and applies the matching
// reduction. Other cone types pass through untouched.
#include <algorithm>
#include <cmath>

#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lyrax.h"
#include "misc/sort.h"
#include "optimize/optdat.h"
#include "prslv/checkpro.h"
#include "prslv/prlog.h"

namespace {

int32_t haslo(int32_t bk) { return optdat_bkhaslower(bk); }
int32_t hasup(int32_t bk) { return optdat_bkhasupper(bk); }

#define CHECK(obj, cond) SYSENV_ASSERT((obj)->sys, cond)

struct conepass {
  prslvpassargs a;
  prslv *obj;
  const prslvpar *par;
  prslvstat *stat;
  spmat *acolt;
  // Phase 1 work arrays.
  int32_t *keys = nullptr, *sat = nullptr, *mems = nullptr, *E = nullptr, *pool = nullptr, *mark = nullptr;
  int32_t *iwork = nullptr;
  double *dval = nullptr, *rwork = nullptr;
  int64_t mx = 0;

  int32_t ok(int32_t r) const { return r == 0 && stat->prosta == 0; }
  int32_t size(int32_t k) const { return obj->coneend[k] - obj->conebeg[k]; }
  const int32_t *members(int32_t k) const { return obj->conesub + obj->conebeg[k]; }
  void column(int32_t j, int64_t *n, const int32_t **rows, const double **vals) const {
    const spmat *ac = obj->acol;
    *n = ac->end[j] - ac->beg[j];
    *rows = ac->sub + ac->beg[j];
    *vals = ac->val + ac->beg[j];
  }
  // Position of variable j in row i of acolt (fatal when absent).
  int64_t rowpos(int32_t i, int32_t j) const {
    for (int64_t p = acolt->beg[i]; p < acolt->end[i]; p++)
      if (acolt->sub[p] == j) return p;
    sysenv_fatalerror(obj->sys, __FILE__, __LINE__, "Variable %d not in constraint %d", j, i);
    return -1;
  }
  // The first variable of row i that is neither skip nor fixed.
  int32_t otherinrow(int32_t i, int32_t skip) const {
    for (int64_t p = acolt->beg[i]; p < acolt->end[i]; p++) {
      const int32_t j = acolt->sub[p];
      if (j != skip && obj->bkx[j] != LRX_BK_FX) return j;
    }
    return -1;
  }

  // Ray cost d of head j: increasing j alone keeps its cone; it is a ray of the constraints when
  // every live entry moves its constraint away from its only side.
  int32_t raycost(int32_t j, double *d) const {
    *d = obj->cx[j];
    int64_t n = 0;
    const int32_t *rows = nullptr;
    const double *vals = nullptr;
    column(j, &n, &rows, &vals);
    for (int64_t q = 0; q < n; q++) {
      const int32_t i = rows[q], K = obj->bkc[i];
      if (K == LRX_BK_FR) continue;
      if ((K == LRX_BK_LO && vals[q] >= 0) || (K == LRX_BK_UP && vals[q] < 0)) *d += vals[q] * obj->cc[i];
      else return 0;
    }
    return 1;
  }
  // Dual infeasibility with the ray that is v1 at j1 and v2 at j2 (j2 < 0: none).
  int32_t ray(int32_t j1, double v1, int32_t j2, double v2) {
    double *d = prslv_take<double>(a.buf, obj->numvar);
    for (int32_t j = 0; j < obj->numvar; j++) d[j] = 0.0;
    d[j1] = v1;
    if (j2 >= 0) d[j2] = v2;
    const int32_t r = prlog_dualinfeasray(__FILE__, __LINE__, par, obj, a.sol, stat, d);
    prslv_giveback(a.buf, &d);
    return r;
  }
  int32_t removeatupper(int32_t kind, int32_t j, int32_t withcol) {
    int64_t n = 0;
    const int32_t *rows = nullptr;
    const double *vals = nullptr;
    if (withcol) column(j, &n, &rows, &vals);
    return prlog_removevar(par, obj, a.sol, stat, kind, j, n, rows, vals, 0, 0, a.conislinear, a.varislinear, a.connz,
                           a.varnz, a.ncilax, a.nciuax, a.lax, a.uax, a.lists);
  }
  int32_t conecosts(int32_t k) {
    return checkpro_conecosts(par, obj, a.sol, stat, a.conislinear, a.varislinear, a.connz, a.varnz, a.ncilax,
                              a.nciuax, a.lax, a.uax, k, a.lists, a.buf);
  }
  // The bounds of the tail members from offset h: S, the squared distance from 0 that they force;
  // B, the squared largest magnitude of the bounded ones; whether all are bounded; and the
  // certificate entries that prove a head bound too small (L, U, N may be NULL).
  void tailbounds(int32_t k, int32_t h, double *S, double *B, int32_t *bounded, double *L, double *U,
                  double *N) const {
    const int32_t *mem = members(k);
    *S = *B = 0.0;
    *bounded = 1;
    for (int32_t q = h; q < size(k); q++) {
      const int32_t j = mem[q], K = obj->bkx[j];
      const double l = obj->blx[j], u = obj->bux[j];
      if (haslo(K) && l >= 0) {
        *S += l * l;
        if (L) L[j] = l, N[j] = -l;
      } else if (hasup(K) && u <= 0) {
        *S += u * u;
        if (U) U[j] = -u, N[j] = -u;
      }
      if (K == LRX_BK_RA || K == LRX_BK_FX) {
        const double v = std::max(std::fabs(l), std::fabs(u));
        *B += v * v;
      } else {
        *bounded = 0;
      }
    }
  }
  int32_t numfixed(int32_t k) const {
    int32_t nfx = 0;
    for (int32_t q = 0; q < size(k); q++) nfx += obj->bkx[members(k)[q]] == LRX_BK_FX;
    return nfx;
  }
  // Primal infeasibility of cone k with the tail certificate and head values from heads(L, U, N, S').
  template <class F>
  int32_t certificate(int32_t k, int32_t h, F &&heads) {
    const int32_t n = obj->numvar;
    double *L = prslv_take<double>(a.buf, n), *U = prslv_take<double>(a.buf, n), *N = prslv_take<double>(a.buf, n);
    for (int32_t j = 0; j < n; j++) L[j] = U[j] = N[j] = 0.0;
    double S = 0.0, B = 0.0;
    int32_t bounded = 0;
    tailbounds(k, h, &S, &B, &bounded, L, U, N);
    double Sp = 0.0;
    for (int32_t q = h; q < size(k); q++) Sp += N[members(k)[q]] * N[members(k)[q]];
    heads(L, U, N, Sp);
    const int32_t r = prlog_coneinfeascert(__FILE__, __LINE__, par, obj, a.sol, stat, L, U, N);
    prslv_giveback(a.buf, &N);
    prslv_giveback(a.buf, &U);
    prslv_giveback(a.buf, &L);
    return r;
  }

  int32_t quadratic(int32_t k);
  int32_t rotated(int32_t k);
  int32_t merge(int32_t k);
  int32_t mergerow(int32_t k, int32_t s, int32_t e, int32_t *ne);
  int32_t rotaterun(int32_t s, int32_t e);
};

int32_t conepass::quadratic(int32_t k) {
  int32_t r = conecosts(k);
  if (!ok(r) || size(k) == 0) return r;
  const int32_t t = members(k)[0];
  const double tolx = par->tolx, tols = par->tols;
  if (hasup(obj->bkx[t]) && obj->bux[t] < -tolx) {
    const double u = -1.0 / obj->bux[t];
    return prlog_coneprimalinfeas(0.0, u, u, __FILE__, __LINE__, par, obj, a.sol, stat, k, 0);
  }
  if ((obj->bkx[t] == LRX_BK_LO || obj->bkx[t] == LRX_BK_RA) && obj->blx[t] <= 0) {
    int64_t n = 0;
    const int32_t *rows = nullptr;
    const double *vals = nullptr;
    column(t, &n, &rows, &vals);
    r = prlog_relaxvar(par, obj, a.sol, stat, a.conislinear, a.varislinear, a.connz, a.varnz, a.ncilax, a.nciuax,
                       a.lax, a.uax, t, n, rows, vals, 1, 0, nullptr, a.lists);
    if (!ok(r)) return r;
  }
  double dt = 0.0;
  int32_t K = obj->bkx[t];
  if ((K == LRX_BK_LO || K == LRX_BK_FR) && raycost(t, &dt) && dt < -tols) return ray(t, -1.0 / dt, -1, 0.0);
  if (a.varnz[t] == 0) {
    const double ct = obj->cx[t];
    if (K == LRX_BK_UP && ct <= 0) {
      r = removeatupper(2, t, 1);
    } else if ((K == LRX_BK_LO || K == LRX_BK_FR) && std::fabs(ct) <= par->tolaij) {
      r = prlog_elimquadcone(par, obj, stat, k, a.conislinear, a.varislinear, a.connz, a.varnz, a.lists);
    } else if (K == LRX_BK_LO || K == LRX_BK_FR) {
      // The head rises with one empty tail member moving down (or up) as fast.
      for (int32_t q = 1; q < size(k) && stat->prosta == 0; q++) {
        const int32_t j = members(k)[q], Kj = obj->bkx[j];
        if (a.varnz[j] != 0 || Kj == LRX_BK_FX) continue;
        const double cj = obj->cx[j];
        if (ct - cj < -tols && Kj != LRX_BK_LO && Kj != LRX_BK_RA) {
          const double w = 1.0 / std::fabs(ct - cj);
          r = ray(t, w, j, -w);
        } else if (ct + cj < -tols && Kj != LRX_BK_UP && Kj != LRX_BK_RA) {
          const double w = -1.0 / (ct + cj);
          r = ray(t, w, j, w);
        }
      }
    }
    if (!ok(r)) return r;
  }
  const int32_t d = size(k);
  if (d == 0) return 0;
  double S = 0.0, B = 0.0;
  int32_t bounded = 0;
  tailbounds(k, 1, &S, &B, &bounded, nullptr, nullptr, nullptr);
  K = obj->bkx[t];
  const int32_t up = hasup(K);
  const double U = up ? obj->bux[t] : 0.0, L = haslo(K) ? obj->blx[t] : 0.0;
  if (up && std::sqrt(S) > U + tolx)
    return certificate(k, 1, [&](double *Lc, double *Uc, double *Nc, double Sp) {
      Lc[t] = 0.0;
      Nc[t] = Uc[t] = std::sqrt(Sp);
    });
  if (d - numfixed(k) == 1)
    return prlog_singletoncone(par, obj, a.sol, stat, a.conislinear, a.varislinear, a.connz, a.varnz, a.ncilax,
                               a.nciuax, a.lax, a.uax, k, a.lists, a.buf);
  if (bounded && std::sqrt(B) <= L + tolx)
    return prlog_redundantquadcone(par, obj, stat, a.conislinear, a.varislinear, a.connz, a.varnz, a.ncilax, a.nciuax,
                                   a.lax, a.uax, k, a.lists);
  if (up && U - std::sqrt(S) <= tolx)
    return prlog_forcingcone(par, obj, a.sol, stat, k, a.conislinear, a.varislinear, a.connz, a.varnz, a.ncilax,
                             a.nciuax, a.lax, a.uax, a.lists);
  return 0;
}

int32_t conepass::rotated(int32_t k) {
  CHECK(obj, size(k) >= 2);
  int32_t r = conecosts(k);
  const double tolx = par->tolx, tols = par->tols;
  for (int32_t off = 0; off < 2 && ok(r) && size(k) >= 2; off++) {
    const int32_t x = members(k)[off], K = obj->bkx[x];
    if (hasup(K) && obj->bux[x] < -tolx) {
      const double u = -1.0 / obj->bux[x];
      return prlog_coneprimalinfeas(0.0, u, u, __FILE__, __LINE__, par, obj, a.sol, stat, k, off);
    }
    double dx = 0.0;
    const int32_t valid = raycost(x, &dx);
    if (a.varnz[x] == 0 && (K == LRX_BK_UP || K == LRX_BK_RA) && valid && dx <= 0) r = removeatupper(9, x, 0);
    else if ((K == LRX_BK_LO || K == LRX_BK_FR) && valid && dx < -tols) r = ray(x, -1.0 / dx, -1, 0.0);
  }
  if (!ok(r) || size(k) < 2) return r;
  const double tols2 = tols * tols;
  for (int32_t which : {1, 0}) {
    const int32_t f = members(k)[1 - which], e = members(k)[which];
    if (obj->bkx[f] == LRX_BK_FX && obj->blx[f] > tolx && a.varnz[e] == 0 &&
        (obj->bkx[e] == LRX_BK_LO || obj->bkx[e] == LRX_BK_FR) && std::fabs(obj->cx[e]) <= tols2)
      return prlog_elimrquadcone(par, obj, stat, k, which, a.conislinear, a.varislinear, a.connz, a.varnz, a.lists);
  }
  const int32_t d = size(k), x1 = members(k)[0], x2 = members(k)[1];
  double S = 0.0, B = 0.0;
  int32_t bounded = 0;
  tailbounds(k, 2, &S, &B, &bounded, nullptr, nullptr, nullptr);
  const int32_t up2 = hasup(obj->bkx[x1]) && hasup(obj->bkx[x2]);
  const double U2 = up2 ? 2 * obj->bux[x1] * obj->bux[x2] : 0.0;
  auto lo = [&](int32_t h) { return haslo(obj->bkx[h]) ? std::max(obj->blx[h], 0.0) : 0.0; };
  if (up2 && S > U2 + tolx)
    return certificate(k, 2, [&](double *L, double *U, double *N, double Sp) {
      const double w = tolx * std::sqrt(tolx);
      const double m1 = std::max(obj->bux[x1], w), m2 = std::max(obj->bux[x2], w);
      L[x1] = L[x2] = 0.0;
      N[x1] = U[x1] = std::sqrt(0.5 * m2 * Sp / m1);
      N[x2] = U[x2] = std::sqrt(0.5 * Sp * m1 / m2);
    });
  if (d - numfixed(k) == 1)
    return prlog_singletoncone(par, obj, a.sol, stat, a.conislinear, a.varislinear, a.connz, a.varnz, a.ncilax,
                               a.nciuax, a.lax, a.uax, k, a.lists, a.buf);
  if (bounded && 2 * lo(x1) * lo(x2) >= B)
    return prlog_redundantrquadcone(par, obj, stat, a.conislinear, a.varislinear, a.connz, a.varnz, a.ncilax,
                                    a.nciuax, a.lax, a.uax, k, a.lists);
  if (up2 && U2 - S <= tolx * tolx && U2 > 0)
    return prlog_forcingcone(par, obj, a.sol, stat, k, a.conislinear, a.varislinear, a.connz, a.varnz, a.ncilax,
                             a.nciuax, a.lax, a.uax, a.lists);
  return 0;
}

// The run keys[s .. e) of free tail members (sat) that are column singletons of one constraint:
// all but the one with the largest coefficient are rotated out of it.
int32_t conepass::mergerow(int32_t, int32_t s, int32_t e, int32_t *ne) {
  const int32_t i = keys[s], cnt = e - s - 1;
  int32_t *grp = sat + s;
  double *coef = dval;
  for (int32_t g = s; g < e; g++) {
    int32_t row = 0;
    prslv_firstactiveentry(obj, sat[g], &row, &coef[g - s]);
    CHECK(obj, row == i && coef[g - s] != 0.0);
  }
  int32_t best = 0;
  for (int32_t g = 1; g <= cnt; g++)
    if (std::fabs(coef[g]) > std::fabs(coef[best])) best = g;
  std::swap(grp[best], grp[cnt]);
  std::swap(coef[best], coef[cnt]);
  const int32_t keep = grp[cnt];
  for (int32_t g = 0; g < cnt; g++) coef[g] /= coef[cnt];
  int64_t n = 0;
  const int32_t *rows = nullptr;
  const double *vals = nullptr;
  column(keep, &n, &rows, &vals);
  double sigma = 1.0;
  int32_t r = prlog_mergerowmembers(par, obj, a.sol, stat, a.conislinear, a.varislinear, a.connz, a.varnz, a.ncilax,
                                    a.nciuax, a.lax, a.uax, keep, n, rows, vals, cnt, grp, coef, &sigma, a.lists);
  if (!ok(r) || par->updateprimal || par->updatedual) return r;
  // The merged members leave both copies of A; keep's entry grows by sigma.
  for (int32_t g = 0; g < cnt; g++) {
    const int32_t j = grp[g];
    CHECK(obj, a.varnz[j] == 0);
    spmat_truncvec(obj->acol, j, 0);
    mark[j] = 1;
    if (!(obj->cx[j] == 0.0)) E[(*ne)++] = j;
  }
  int64_t q = acolt->beg[i];
  for (int64_t p = acolt->beg[i]; p < acolt->end[i]; p++) {
    const int32_t j = acolt->sub[p];
    if (mark[j]) continue;
    acolt->sub[q] = j;
    acolt->val[q++] = j == keep ? acolt->val[p] * sigma : acolt->val[p];
  }
  spmat_truncvec(acolt, i, q - acolt->beg[i]);
  for (int32_t g = 0; g < cnt; g++) mark[grp[g]] = 0;
  for (int64_t p = obj->acol->beg[keep]; p < obj->acol->end[keep]; p++)
    if (obj->acol->sub[p] == i) obj->acol->val[p] *= sigma;
  return 0;
}

// The run keys[s .. e) of equality doubletons (constraints sat) sharing the variable keys[s] with
// one tail member each: normalized when a member is bounded, then rotated so that the shared
// variable stays in the first constraint only.
int32_t conepass::rotaterun(int32_t s, int32_t e) {
  const int32_t sv = keys[s], c = e - s;
  int32_t *rows = sat + s, *parts = mems + s;
  double *am = dval + s, *as = rwork + obj->numcon;  // as: c entries after the lister's m
  int32_t bounded = 0;
  for (int32_t l = 0; l < c; l++) {
    const int32_t i = rows[l];
    parts[l] = otherinrow(i, sv);
    CHECK(obj, parts[l] >= 0);
    am[l] = acolt->val[rowpos(i, parts[l])];
    as[l] = acolt->val[rowpos(i, sv)];
    bounded += obj->bkx[parts[l]] != LRX_BK_FR;
  }
  int32_t r = 0;
  if (c < 2) return 0;
  if (bounded) {
    prslventryctx ctx{obj->sys, a.connz, a.varnz, obj->bkc, obj->bkx, obj->acol, acolt};
    r = prlog_normdoubletonshared(par, obj, a.sol, stat, sv, c, rows, parts, am, as, a.conislinear, a.varislinear,
                                  a.connz, a.varnz, a.ncilax, a.nciuax, a.lax, a.uax, &ctx, checkpro_listentries,
                                  a.lists, 0, mx, iwork, 0, obj->numcon, rwork);
    if (!ok(r)) return r;
  }
  if (par->updateprimal || par->updatedual) return 0;
  spmat *acol = obj->acol;
  const int32_t i0 = rows[0], m0 = parts[0];
  CHECK(obj, a.connz[i0] == 2 && obj->bkx[m0] == LRX_BK_FR && a.varnz[m0] == 1);
  // Position map of column sv: mark[i] is the offset of constraint i's entry.
  const int64_t b = acol->beg[sv];
  int64_t len = acol->end[sv] - b;
  for (int64_t p = 0; p < len; p++) mark[acol->sub[b + p]] = (int32_t)p;
  auto takeout = [&](int32_t i) {
    const int64_t p = mark[i];
    CHECK(obj, p >= 0 && p < len && acol->sub[b + p] == i);
    acol->sub[b + p] = acol->sub[b + len - 1];
    acol->val[b + p] = acol->val[b + len - 1];
    mark[acol->sub[b + p]] = (int32_t)p;
    mark[i] = -1;
    len--;
  };
  takeout(i0);
  const int64_t p0m = rowpos(i0, m0), p0s = rowpos(i0, sv);
  double a0m = acolt->val[p0m], a0s = acolt->val[p0s];
  CHECK(obj, a0m != 0.0 && a0s != 0.0);
  for (int32_t l = 1; l < c && stat->prosta == 0; l++) {
    const int32_t i = rows[l], m = parts[l];
    const double a1m = acolt->val[rowpos(i, m)], a1s = acolt->val[rowpos(i, sv)];
    CHECK(obj, a1m != 0.0 && a1s != 0.0 && obj->bkx[m] == LRX_BK_FR && a.varnz[m] == 1);
    r = prlog_rotatedoubletons(a1m, a1s, par, obj, a.sol, stat, a.conislinear, a.varislinear, a.connz, a.varnz,
                               a.ncilax, a.nciuax, a.lax, a.uax, i0, i, m0, m, sv, &a0m, &a0s, a.lists);
    if (r) break;
    takeout(i);
    acol->sub[acol->beg[m]] = i, acol->val[acol->beg[m]] = 1.0;
    spmat_truncvec(acol, m, 1);
    acolt->sub[acolt->beg[i]] = m, acolt->val[acolt->beg[i]] = 1.0;
    spmat_truncvec(acolt, i, 1);
    prslvlist_addcon(a.lists, i);
  }
  acolt->val[p0m] = a0m;
  acolt->val[p0s] = a0s;
  for (int64_t p = acol->beg[m0]; p < acol->end[m0]; p++)
    if (acol->sub[p] == i0) acol->val[p] = a0m;
  prslvlist_addcon(a.lists, i0);
  acol->sub[b + len] = i0, acol->val[b + len] = a0s;
  len++;
  for (int64_t p = 0; p < len; p++) mark[acol->sub[b + p]] = 0;
  for (int32_t l = 0; l < c; l++) mark[rows[l]] = 0;
  spmat_truncvec(acol, sv, len);
  return r;
}

int32_t conepass::merge(int32_t k) {
  const int32_t h = obj->conetype[k] == 0 ? 1 : 2;
  const int32_t *mem = members(k);
  // A: free tail members that are column singletons, grouped by their constraint.
  int32_t np = 0, ne = 0, r = 0;
  for (int32_t q = h; q < size(k); q++) {
    const int32_t j = mem[q];
    if (obj->bkx[j] != LRX_BK_FR) continue;
    if (a.varnz[j] == 0 && !(obj->cx[j] == 0.0)) {
      E[ne++] = j;
    } else if (a.varnz[j] == 1) {
      double v = 0.0;
      prslv_firstactiveentry(obj, j, &keys[np], &v);
      sat[np++] = j;
    }
  }
  if (np > 1) sort_int32key(obj->sys, np, keys, sat, 0, mx, pool);
  for (int32_t s = 0; s < np && ok(r);) {
    int32_t e = s + 1;
    while (e < np && keys[e] == keys[s]) e++;
    if (e - s >= 2) r = mergerow(k, s, e, &ne);
    s = e;
  }
  if (!ok(r)) return r;
  // B: tail members in one equality doubleton each, grouped by the doubletons' other variable.
  np = 0;
  for (int32_t q = h; q < size(k); q++) {
    const int32_t j = mem[q];
    if (a.varnz[j] != 1) continue;
    int32_t i = 0;
    double v = 0.0;
    prslv_firstactiveentry(obj, j, &i, &v);
    if (a.connz[i] != 2 || !a.conislinear[i] || obj->bkc[i] != LRX_BK_FX) continue;
    const int32_t s = otherinrow(i, j);
    CHECK(obj, s >= 0);
    keys[np] = s, sat[np++] = i;
  }
  if (np > 1) sort_int32key(obj->sys, np, keys, sat, 0, mx, pool);
  for (int32_t s = 0; s < np && ok(r);) {
    int32_t e = s + 1;
    while (e < np && keys[e] == keys[s]) e++;
    if (e - s >= 2) r = rotaterun(s, e);
    s = e;
  }
  if (!ok(r)) return r;
  // C: members with a cost only, rotated into the one with the largest cost.
  if (ne < 2) return 0;
  int32_t p = 0;
  for (int32_t q = 1; q < ne; q++)
    if (std::fabs(obj->cx[E[q]]) > std::fabs(obj->cx[E[p]])) p = q;
  const int32_t jp = E[p];
  CHECK(obj, obj->bkx[jp] == LRX_BK_FR && obj->cx[jp] != 0.0);
  for (int32_t q = 0; q < ne && ok(r); q++) {
    if (q == p) continue;
    double scale = 1.0;
    r = prlog_mergeparallelmembers(obj->cx[E[q]] / obj->cx[jp], par, obj, a.sol, stat, a.conislinear, a.varislinear,
                                   a.connz, a.varnz, a.ncilax, a.nciuax, a.lax, a.uax, jp, E[q], &scale, a.lists);
    if (ok(r) && !par->updateprimal && !par->updatedual) obj->cx[E[q]] = 0.0;
  }
  return r;
}

}  // namespace

void checkpro_scratchcones(const prslv *obj, int64_t *bytes) {
  const int64_t m = obj->numcon, n = obj->numvar, mx = std::max(m, n);
  // Four int arrays of n, the pool, the mark and the lister's ints (mx each); the coefficients
  // (mx) and the lister's values with the shared coefficients (m + n); or, in the second phase,
  // three certificate arrays of n doubles; the work lists and the padding of every block.
  *bytes = 4 * (4 * n + 3 * mx) + 8 * std::max(mx + m + n, 3 * n + n) + 4 * (m + n) + 2 * (m + n) + 1024;
}

int32_t checkpro_cones(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const spmat *acolt,
                       int32_t *conislinear, int32_t *varislinear, int32_t *connz, int32_t *varnz, int32_t *ncilax,
                       int32_t *nciuax, double *lax, double *uax, prslvlist *lists, stkbuf *buf) {
  double t0 = 0.0, t1 = 0.0;
  prlog_begin(par, obj, "Check cones", &t0);
  prslv_stepbegin(obj, par, stat, 17, &t1);
  int32_t r = 0;
  // With a kept solution to update, or a basic one wanted (a relaxation run by the simplex road),
  // the cones stay as they are: their reductions keep neither.
  const int32_t run = obj->numcone > 0 && !par->updateprimal && !par->updatedual && !(sol && sol->bas.wanted);
  if (run) {
    conepass P;
    P.a = {par, obj, sol, stat, acolt, conislinear, varislinear, connz, varnz, ncilax, nciuax, lax, uax, lists, buf};
    P.obj = obj, P.par = par, P.stat = stat;
    // The member merging rewrites rows of the row copy, which the other passes only read.
    P.acolt = const_cast<spmat *>(acolt);
    const int32_t m = obj->numcon, n = obj->numvar;
    P.mx = std::max(m, n);
    P.keys = prslv_take<int32_t>(buf, n);
    P.sat = prslv_take<int32_t>(buf, n);
    P.mems = prslv_take<int32_t>(buf, n);
    P.E = prslv_take<int32_t>(buf, n);
    P.pool = prslv_take<int32_t>(buf, P.mx);
    P.mark = prslv_take<int32_t>(buf, P.mx);
    P.iwork = prslv_take<int32_t>(buf, P.mx);
    P.dval = prslv_take<double>(buf, P.mx);
    P.rwork = prslv_take<double>(buf, (int64_t)m + n);
    for (int64_t q = 0; q < P.mx; q++) P.mark[q] = 0;
    for (int32_t k = 0; k < obj->numcone && P.ok(r); k++)
      if ((obj->conetype[k] == 0 || obj->conetype[k] == 1) && P.size(k) > 0) r = P.merge(k);
    prslv_giveback(buf, &P.rwork);
    prslv_giveback(buf, &P.dval);
    prslv_giveback(buf, &P.iwork);
    prslv_giveback(buf, &P.mark);
    prslv_giveback(buf, &P.pool);
    prslv_giveback(buf, &P.E);
    prslv_giveback(buf, &P.mems);
    prslv_giveback(buf, &P.sat);
    prslv_giveback(buf, &P.keys);
    for (int32_t k = 0; k < obj->numcone && P.ok(r); k++) {
      if (P.size(k) == 0) continue;
      if (obj->conetype[k] == 0) r = P.quadratic(k);
      else if (obj->conetype[k] == 1) r = P.rotated(k);
    }
  }
  prslv_stepend(obj, par, stat, 17, &t1);
  prlog_end(par, obj, stat, "Check cones", r, &t0);
  return r;
}
