// The dual smart crash before the dual simplex of the clean-up loop: moves
// single duals y_i of rows covered only by their own basic slack along a
// line search over the reduced costs the move changes, and records a row
// whose move meets no breakpoint on a falling slope as a certificate of
// primal infeasibility, once the certificate's arithmetic holds.
#include <cmath>

#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lyrax.h"
#include "simplex/psimplex.h"
#include "simplex/simplex.h"
#include "simplex/usimplex.h"

void simplex_cleansmartcrashslope(int32_t bk, int32_t sk, double *L, double *S, double *R, double lower,
                                  double upper, double d, double delta, double a) {
  const double rho = -delta * a;
  if (rho == 0.0) return;
  if (sk != LRX_SK_BAS && sk != LRX_SK_SUPBAS && sk != LRX_SK_LOW && sk != LRX_SK_UPR) return;
  const bool haslo = usimplex_haslower(bk), hasup = usimplex_hasupper(bk);
  const double ar = std::fabs(rho);
  auto brk = [&](double b) { *L = *L < 0.0 ? b : std::fmin(*L, b); };
  if (rho > 0.0) {
    if (d >= 0.0) {
      if (!haslo) {
        *R += rho;
        if (bk == LRX_BK_UP) *S += upper * ar;
      } else if (sk == LRX_SK_BAS || sk == LRX_SK_LOW) {
        *S += lower * ar;
      } else if (sk == LRX_SK_UPR) {
        *R += rho, *S += upper * ar;
      } else {
        *S += lower * ar, *R += rho;
      }
    } else if (hasup) {
      if (sk == LRX_SK_LOW) *S += lower * ar, *R += rho;
      else if (sk == LRX_SK_SUPBAS) *R -= rho, *S += upper * ar;
      else *S += upper * ar;
      brk(-d / rho);
    } else {
      *R -= rho;
      if (bk == LRX_BK_LO) *S += lower * ar;
      brk(-d / rho);
    }
  } else {
    if (d <= 0.0) {
      if (!hasup) {
        // A falling reduced cost without an upper bound blocks the move.
        *R -= rho;
        if (bk == LRX_BK_LO) *S -= lower * ar;
        *L = 0.0;
      } else if (sk == LRX_SK_BAS || sk == LRX_SK_UPR) {
        *S -= upper * ar;
      } else if (sk == LRX_SK_LOW) {
        *R -= rho, *S -= lower * ar;
      } else {
        *S -= upper * ar, *R -= rho;
      }
    } else if (haslo) {
      if (sk == LRX_SK_UPR) *R += rho, *S -= upper * ar;
      else if (sk == LRX_SK_SUPBAS) *R += rho, *S -= lower * ar;
      else *S -= lower * ar;
      brk(d / -rho);
    } else {
      *R += rho;
      if (bk == LRX_BK_UP) *S -= upper * ar;
      brk(d / -rho);
    }
  }
}

void simplex_cleandualsmartcrashstepvar(const simparam *par, int32_t state, const spmat *at, const int32_t *bkc,
                                        const double *blc, const double *buc, const int32_t *bkx,
                                        const double *blx, const double *bux, const int32_t *skc,
                                        const int32_t *skx, const int32_t *savedskx, const double *dr,
                                        const double *dx, int32_t i, int32_t *code, double *step, double *slope,
                                        double *rate) {
  const double tol = par->tols[2];
  const double di = dr[i];
  double Lu = -1.0, Su = 0.0, Ru = 0.0, Ld = -1.0, Sd = 0.0, Rd = 0.0;
  *code = 0, *step = -1.0, *slope = 0.0, *rate = 0.0;
  if (skc[i] != LRX_SK_FIX) {
    simplex_cleansmartcrashslope(bkc[i], skc[i], &Lu, &Su, &Ru, blc[i], buc[i], di, 1.0, -1.0);
    simplex_cleansmartcrashslope(bkc[i], skc[i], &Ld, &Sd, &Rd, blc[i], buc[i], di, -1.0, -1.0);
  }
  for (int64_t p = at->beg[i]; p < at->end[i]; p++) {
    const int32_t j = at->sub[p];
    const double a = at->val[p];
    if (skx[j] == LRX_SK_FIX) continue;
    if (savedskx[j] == LRX_SK_SUPBAS && std::fabs(dx[j]) < tol) {
      Lu = Ld = 0.0;
      break;
    }
    simplex_cleansmartcrashslope(bkx[j], skx[j], &Lu, &Su, &Ru, blx[j], bux[j], dx[j], 1.0, a);
    simplex_cleansmartcrashslope(bkx[j], skx[j], &Ld, &Sd, &Rd, blx[j], bux[j], dx[j], -1.0, a);
  }
  int32_t choice = 0;
  bool tried = false;
  if (std::fabs(di) > tol) {
    if (Lu > 0.0 && std::fabs(di + Lu) < tol) {
      tried = true;
      if (Lu * Su > -10.0 * tol && Lu * Ru < 10.0 * tol) choice = 1;
    } else if (Ld > 0.0 && std::fabs(di - Ld) < tol) {
      tried = true;
      if (Ld * Sd > -10.0 * tol && Ld * Rd < 10.0 * tol) choice = -1;
    }
  }
  if (state != 0) {
    if (Lu < 0.0 && Su < -tol) {
      *code = 2, *slope = Su, *rate = Ru;
      return;
    }
    if (Ld < 0.0 && Sd < -tol) {
      *code = -2, *slope = Sd, *rate = Rd;
      return;
    }
  }
  // Neither direction limited while the reduced costs disagree with the
  // bound types: no move (the dual simplex sorts it out).
  if (choice == 0 && !tried) {
    const double Gu = Lu * Su, Gd = Ld * Sd;
    if (Lu >= 0.0 && Ld < 0.0) {
      if (Gu > -tol && Lu * Ru < tol) choice = 1;
    } else if (Ld >= 0.0 && Lu < 0.0) {
      if (Gd > -tol && Ld * Rd < tol) choice = -1;
    } else if (Lu >= 0.0 && Ld >= 0.0) {
      if (std::fmax(Gu, -tol) <= Gd) {
        if (Ld * Rd <= tol) choice = -1;
        else if (Lu * Ru <= tol && Gu >= -tol) choice = 1;
      } else if (std::fmax(Gd, -tol) <= Gu) {
        if (Lu * Ru <= tol) choice = 1;
        else if (Ld * Rd <= tol && Gd >= -tol) choice = -1;
      }
    }
  }
  if (choice == 1) {
    *code = 1, *step = di <= 0.0 ? std::fmin(Lu, -di) : Lu, *slope = Su, *rate = Ru;
  } else if (choice == -1) {
    *code = -1, *step = di >= 0.0 ? std::fmin(Ld, di) : Ld, *slope = Sd, *rate = Rd;
  }
}

void simplex_cleandualsmartcrash(sysenv *sys, simparam *par, simstat *, int32_t *prosta, int32_t *solsta, int32_t m,
                                 int32_t n, const spmat *a, const spmat *at, const int32_t *bkc, const double *blc,
                                 const double *buc, const int32_t *bkx, const double *blx, const double *bux,
                                 int32_t *skc, int32_t *skx, const int32_t *savedskc, const int32_t *savedskx,
                                 double *y, double *slc, double *slx, const int32_t *head, int64_t isize,
                                 int32_t *iwork) {
  if (m <= 0 || !at) return;
  const double tol = par->tols[2];
  sysenv_checkspace(sys, __FILE__, __LINE__, (uint64_t)(3 * (int64_t)m + n + 1), (uint64_t)isize);
  // The state: 3 while the reduced costs agree with the bound types.
  int32_t state = 3, count = 0;
  auto disagrees = [tol](int32_t bk, double d) {
    return (bk == LRX_BK_LO && d < -tol) || (bk == LRX_BK_UP && d > tol) || (bk == LRX_BK_FR && std::fabs(d) > tol);
  };
  for (int32_t i = 0; i < m; i++) {
    if (disagrees(bkc[i], slc[i])) state = 0;
    count += savedskc[i] != LRX_SK_SUPBAS && std::fabs(slc[i]) > tol;
  }
  for (int32_t j = 0; j < n; j++) {
    if (disagrees(bkx[j], slx[j])) state = 0;
    count += savedskx[j] != LRX_SK_SUPBAS && std::fabs(slx[j]) > tol;
  }
  if (count == 0) return;
  // Coverage: the basic items with an entry in each row.
  int32_t *cover = iwork, *order = iwork + m, *bucket = iwork + 2 * (int64_t)m;
  for (int32_t i = 0; i < m; i++) cover[i] = 0;
  for (int32_t k = 0; k < m; k++) {
    const int32_t v = head[k];
    if (v < m) {
      cover[v]++;
    } else {
      for (int64_t p = a->beg[v - m]; p < a->end[v - m]; p++) cover[a->sub[p]]++;
    }
  }
  // Rows by decreasing length, equal lengths by decreasing index.
  for (int32_t l = 0; l <= n; l++) bucket[l] = 0;
  for (int32_t i = 0; i < m; i++) bucket[at->end[i] - at->beg[i]]++;
  for (int32_t l = n, at0 = 0; l >= 0; l--) {
    const int32_t c = bucket[l];
    bucket[l] = at0;
    at0 += c;
  }
  for (int32_t i = m - 1; i >= 0; i--) order[bucket[at->end[i] - at->beg[i]]++] = i;
  int32_t certrow = -1;
  double sigma = 0.0;
  double *y1 = nullptr;
  for (int32_t k = 0; k < m; k++) {
    const int32_t i = order[k];
    if (cover[i] != 1 || skc[i] != LRX_SK_BAS || std::fabs(slc[i]) <= tol) continue;
    int32_t code;
    double step, slope, rate;
    simplex_cleandualsmartcrashstepvar(par, state, at, bkc, blc, buc, bkx, blx, bux, skc, skx, savedskx, slc, slx, i,
                                       &code, &step, &slope, &rate);
    if (code == 2 || code == -2) {
      // A falling slope without a breakpoint proves infeasibility only
      // when the row's certificate passes the Farkas arithmetic; the rate
      // of the move is not part of that test, so check it whole.
      if (!y1) y1 = SYSENV_CALLOC(sys, double, m);
      if (!y1) break;
      y1[i] = code > 0 ? 1.0 : -1.0;
      const int32_t ok = psimplex_farkas(m, n, a, bkc, blc, buc, bkx, blx, bux, y1, tol);
      y1[i] = 0.0;
      if (ok) {
        certrow = i, sigma = code > 0 ? 1.0 : -1.0, state = 5;
        // The rest of this length class is skipped.
        const int64_t len = at->end[i] - at->beg[i];
        while (k + 1 < m && at->end[order[k + 1]] - at->beg[order[k + 1]] == len) k++;
      }
      continue;
    }
    if (state == 5) continue;
    if ((code == 1 || code == -1) && step > tol) {
      const double t = code * step;
      y[i] += t, slc[i] += t;
      for (int64_t p = at->beg[i]; p < at->end[i]; p++) slx[at->sub[p]] -= at->val[p] * t;
    }
  }
  if (y1) SYSENV_FREE(sys, y1);
  if (state != 5) return;
  // The certificate: y = sigma e_r, reduced costs -a_r sigma.
  *prosta = LRX_PRO_STA_PRIM_INFEAS, *solsta = LRX_SOL_STA_PRIM_INFEAS_CER;
  for (int32_t i = 0; i < m; i++) y[i] = slc[i] = 0.0;
  for (int32_t j = 0; j < n; j++) slx[j] = 0.0;
  for (int64_t p = at->beg[certrow]; p < at->end[certrow]; p++) slx[at->sub[p]] -= at->val[p] * sigma;
  auto tobound = [](int32_t &key, int32_t bk) {
    if (key != LRX_SK_SUPBAS) return;
    if (bk == LRX_BK_UP) key = LRX_SK_UPR;
    else if (bk != LRX_BK_FR) key = LRX_SK_LOW;
  };
  for (int32_t i = 0; i < m; i++) tobound(skc[i], bkc[i]);
  for (int32_t j = 0; j < n; j++) tobound(skx[j], bkx[j]);
  slc[certrow] = sigma, y[certrow] = sigma;
}
