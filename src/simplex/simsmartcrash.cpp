// The dual smart crash before the dual simplex of the clean-up loop: moves
// single duals y_i of rows covered only by their own basic slack along a
// line search over the reduced costs the move changes, and records a row
// whose move meets no breakpoint on a falling slope as a certificate of
// primal infeasibility, once the certificate's arithmetic holds.
#include <cmath>

#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lu/ludat.h"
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

void simplex_cleandualsmartcrash(sysenv *sys, simparam *par, simstat *stat, int32_t *prosta, int32_t *solsta,
                                 int32_t m, int32_t n, const spmat *a, const spmat *at, const int32_t *bkc,
                                 const double *blc, const double *buc, const int32_t *bkx, const double *blx,
                                 const double *bux, int32_t *skc, int32_t *skx, const int32_t *savedskc,
                                 const int32_t *savedskx, double *y, double *slc, double *slx, double *xc, double *xx,
                                 int32_t *head, double *xb, ludat *lu, int64_t isize, int32_t *iwork, int64_t dsize,
                                 double *dwork, int32_t *changed) {
  if (changed) *changed = 0;
  if (m <= 0 || !at) return;
  const double tol = par->tols[2], piv = par->tolpiv[2];
  const int64_t M = m, N = n;
  sysenv_checkspace(sys, __FILE__, __LINE__, (uint64_t)(9 * M + 4 * N + 2), (uint64_t)isize);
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
  // Work: coverage counts, the rows by length, the basis positions of all
  // items, the new head, lists and counts of the exchange passes.
  int32_t *cover = iwork, *order = cover + M, *bucket = order + M, *pos = bucket + N + 1, *nh = pos + M + N;
  int32_t *lastpos = nh + M, *stack = lastpos + M, *ccount = stack + std::max(M, N), *flag = ccount + N;
  int32_t *peelrow = flag + M, *peelvar = peelrow + M;
  // A usable head: m items, each once, with the factorization at hand.
  bool usable = lu && ludat_isfactored(lu) && head && xc && xx && xb;
  for (int64_t v = 0; v < M + N; v++) pos[v] = -1;
  for (int32_t k = 0; k < m && usable; k++) {
    const int32_t v = head[k];
    if (v < 0 || v >= m + n || pos[v] >= 0) usable = false;
    else pos[v] = k, nh[k] = v;
  }
  if (!usable)
    for (int64_t v = 0; v < M + N; v++) pos[v] = -1;
  auto dof = [&](int32_t v) { return v < m ? slc[v] : slx[v - m]; };
  auto savedkey = [&](int32_t v) { return v < m ? savedskc[v] : savedskx[v - m]; };
  // Coverage of the rows by the basic items of the new head.
  auto recount = [&]() {
    for (int32_t i = 0; i < m; i++) cover[i] = 0, lastpos[i] = -1;
    for (int32_t k = 0; k < m; k++) {
      const int32_t v = nh[k];
      if (v < m) {
        cover[v]++, lastpos[v] = k;
      } else {
        for (int64_t p = a->beg[v - m]; p < a->end[v - m]; p++) cover[a->sub[p]]++, lastpos[a->sub[p]] = k;
      }
    }
  };
  if (usable) {
    recount();
  } else {
    // Without a head only the slack rows count as covered once.
    for (int32_t i = 0; i < m; i++) cover[i] = skc[i] == LRX_SK_BAS ? 1 : 0;
    for (int32_t k = 0; k < m; k++) nh[k] = head ? head[k] : k;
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
  bool spaceshort = false;
  // A direction without a breakpoint on a falling slope proves
  // infeasibility only when the row's certificate passes the Farkas
  // arithmetic; the rate of the move is not part of that test, so check it
  // whole.
  auto certify = [&](int32_t i, int32_t code) {
    if (!y1) y1 = SYSENV_CALLOC(sys, double, m);
    if (!y1) {
      spaceshort = true;
      return false;
    }
    y1[i] = code > 0 ? 1.0 : -1.0;
    const int32_t ok = psimplex_farkas(m, n, a, bkc, blc, buc, bkx, blx, bux, y1, tol);
    y1[i] = 0.0;
    if (ok) certrow = i, sigma = code > 0 ? 1.0 : -1.0, state = 5;
    return ok != 0;
  };
  auto move = [&](int32_t i, double t) {
    y[i] += t, slc[i] += t;
    for (int64_t p = at->beg[i]; p < at->end[i]; p++) slx[at->sub[p]] -= at->val[p] * t;
  };
  auto analyse = [&](int32_t i, int32_t *code, double *step) {
    double slope, rate;
    simplex_cleandualsmartcrashstepvar(par, state, at, bkc, blc, buc, bkx, blx, bux, skc, skx, savedskx, slc, slx, i,
                                       code, step, &slope, &rate);
  };
  // Singleton moves, longest rows first.
  for (int32_t k = 0; k < m && !spaceshort; k++) {
    const int32_t i = order[k];
    const bool slackbasic = usable ? pos[i] >= 0 : skc[i] == LRX_SK_BAS;
    if (cover[i] != 1 || !slackbasic || std::fabs(slc[i]) <= tol) continue;
    int32_t code;
    double step;
    analyse(i, &code, &step);
    if (code == 2 || code == -2) {
      if (certify(i, code)) {
        // The rest of this length class is skipped.
        const int64_t len = at->end[i] - at->beg[i];
        while (k + 1 < m && at->end[order[k + 1]] - at->beg[order[k + 1]] == len) k++;
      }
      continue;
    }
    if (state == 5) continue;
    if ((code == 1 || code == -1) && step > tol) move(i, code * step);
  }
  bool basischanged = false;
  // A nonbasic column whose reduced cost lets it enter: superbasic when
  // saved, or of (nearly) zero reduced cost.
  auto candidate = [&](int32_t j) {
    return pos[m + j] < 0 && (savedskx[j] == LRX_SK_SUPBAS || std::fabs(slx[j]) < tol);
  };
  auto enterat = [&](int32_t k, int32_t v) {
    pos[nh[k]] = -1;
    nh[k] = v, pos[v] = k;
    basischanged = true;
  };
  if (usable && state != 5 && !spaceshort) {
    // Exchanges through columns with one entry in the rows covered once by
    // a basic item of the wrong reduced cost.
    for (int32_t i = 0; i < m; i++) {
      const int32_t v = cover[i] == 1 ? nh[lastpos[i]] : -1;
      flag[i] = v >= 0 && std::fabs(dof(v)) > tol && savedkey(v) != LRX_SK_SUPBAS;
    }
    int32_t top = 0;
    for (int32_t j = 0; j < n; j++) {
      ccount[j] = 0;
      if (!candidate(j)) continue;
      for (int64_t p = a->beg[j]; p < a->end[j]; p++) ccount[j] += flag[a->sub[p]];
      if (ccount[j] == 1) stack[top++] = j;
    }
    auto uncollect = [&](int32_t r) {
      flag[r] = 0;
      for (int64_t p = at->beg[r]; p < at->end[r]; p++) {
        const int32_t j = at->sub[p];
        if (--ccount[j] == 1 && candidate(j) && top < n) stack[top++] = j;
      }
    };
    while (top > 0) {
      const int32_t j = stack[--top];
      if (!candidate(j) || ccount[j] != 1) continue;
      int32_t r = -1;
      double arj = 0.0;
      for (int64_t p = a->beg[j]; p < a->end[j] && r < 0; p++)
        if (flag[a->sub[p]]) r = a->sub[p], arj = a->val[p];
      if (r < 0 || std::fabs(arj) <= piv) continue;
      // The item covering row r leaves; every collected row it covered
      // leaves the collected set.
      const int32_t k = lastpos[r], v = nh[k];
      enterat(k, m + j);
      if (v < m) {
        if (flag[v]) uncollect(v);
      } else {
        for (int64_t p = a->beg[v - m]; p < a->end[v - m]; p++)
          if (flag[a->sub[p]] && lastpos[a->sub[p]] == k) uncollect(a->sub[p]);
      }
    }
  }
  bool wrongbasic = false;
  for (int32_t k = 0; k < m && usable; k++) wrongbasic = wrongbasic || std::fabs(dof(nh[k])) > tol;
  if (usable && state != 5 && !spaceshort && wrongbasic) {
    // The triangular part of the basis: peel rows covered once.
    recount();
    int32_t top = 0;
    for (int32_t i = 0; i < m && state != 5 && !spaceshort; i++) {
      if (cover[i] != 1) continue;
      if (pos[i] >= 0 && std::fabs(slc[i]) > tol) {
        int32_t code;
        double step;
        analyse(i, &code, &step);
        if ((code == 2 || code == -2) && certify(i, code)) break;
        if ((code == 1 || code == -1) && step > tol) move(i, code * step);
      }
      stack[top++] = i;
    }
    if (state != 5 && !spaceshort) {
      for (int64_t v = 0; v < M + N; v++) (v < m ? flag[v] : ccount[v - m]) = 0;
      // flag[i] marks a fixed slack, ccount[j] a fixed column, for now.
      int32_t np = 0;
      while (top > 0) {
        const int32_t i = stack[--top];
        if (cover[i] != 1) continue;
        int32_t v = -1;
        if (pos[i] >= 0 && !flag[i]) {
          v = i;
        } else {
          for (int64_t p = at->beg[i]; p < at->end[i] && v < 0; p++) {
            const int32_t j = at->sub[p];
            if (pos[m + j] >= 0 && !ccount[j]) v = m + j;
          }
        }
        if (v < 0) continue;
        (v < m ? flag[v] : ccount[v - m]) = 1;
        peelrow[np] = i, peelvar[np++] = v;
        auto drop = [&](int32_t r) {
          if (--cover[r] == 1 && top < m) stack[top++] = r;
        };
        if (v < m) {
          drop(v);
        } else {
          for (int64_t p = a->beg[v - m]; p < a->end[v - m]; p++) drop(a->sub[p]);
        }
      }
      // Candidates counted over the peeled rows; from the last peeled row
      // back, a candidate met there for the last time replaces the row's
      // basic item when that item's reduced cost is wrong.
      for (int32_t i = 0; i < m; i++) flag[i] = 0;
      for (int32_t k = 0; k < np; k++) flag[peelrow[k]] = 1;
      for (int32_t j = 0; j < n; j++) {
        ccount[j] = 0;
        if (!candidate(j)) continue;
        for (int64_t p = a->beg[j]; p < a->end[j]; p++) ccount[j] += flag[a->sub[p]];
      }
      for (int32_t k = np - 1; k >= 0; k--) {
        const int32_t i = peelrow[k], v = peelvar[k];
        const bool wrong = std::fabs(dof(v)) > tol;
        int32_t best = -1;
        int64_t bestlen = 0;
        for (int64_t p = at->beg[i]; p < at->end[i]; p++) {
          const int32_t j = at->sub[p];
          if (!candidate(j) || ccount[j] <= 0) continue;
          const int32_t before = ccount[j]--;
          const int64_t len = a->end[j] - a->beg[j];
          if (wrong && before == 1 && std::fabs(at->val[p]) > piv && (best < 0 || len <= bestlen)) best = j, bestlen = len;
        }
        if (best >= 0 && pos[v] >= 0) enterat(pos[v], m + best);
      }
    }
  }
  // The final sweep: a slack covering its row alone, of a wrong reduced
  // cost, gives way to a column of the row that may enter.
  if (usable && state != 5 && !spaceshort) {
    recount();
    for (int32_t k = 0; k < m; k++) {
      const int32_t i = nh[k];
      if (i >= m || cover[i] != 1 || std::fabs(slc[i]) <= tol) continue;
      int32_t code;
      double step;
      analyse(i, &code, &step);
      if (code == 2 || code == -2) {
        if (certify(i, code)) break;
        if (spaceshort) break;
        continue;
      }
      if (code == 1 || code == -1) move(i, code * step);
      bool allnonbasic = true;
      int32_t best = -1;
      int64_t bestlen = -1;
      for (int64_t p = at->beg[i]; p < at->end[i]; p++) {
        const int32_t j = at->sub[p];
        if (pos[m + j] >= 0) {
          allnonbasic = false;
          break;
        }
        if (!(std::fabs(slx[j]) < tol || skx[j] == LRX_SK_SUPBAS) || std::fabs(at->val[p]) <= piv) continue;
        const int64_t len = a->end[j] - a->beg[j];
        if (len >= bestlen) best = j, bestlen = len;
      }
      if (!allnonbasic || best < 0) continue;
      enterat(k, m + best);
      for (int64_t p = a->beg[best]; p < a->end[best]; p++) cover[a->sub[p]]++;
      cover[i]--;
    }
  }
  if (y1) SYSENV_FREE(sys, y1);
  if (spaceshort) stat->status = 1;
  if (basischanged && stat->status == 0) {
    // Keys: an item that left goes to the bound its reduced cost asks for
    // (a free one stays superbasic where it is), the new head is basic.
    auto leave = [tol](int32_t bk, double d, double lo, double up, int32_t &key, double &x) {
      switch (bk) {
        case LRX_BK_LO: key = LRX_SK_LOW, x = lo; break;
        case LRX_BK_UP: key = LRX_SK_UPR, x = up; break;
        case LRX_BK_FR: key = LRX_SK_SUPBAS; break;
        default:
          if (d > -tol) key = LRX_SK_LOW, x = lo;
          else key = LRX_SK_UPR, x = up;
      }
    };
    for (int32_t k = 0; k < m; k++) {
      const int32_t v = head[k];
      if (pos[v] >= 0) continue;
      if (v < m) leave(bkc[v], slc[v], blc[v], buc[v], skc[v], xc[v]);
      else leave(bkx[v - m], slx[v - m], blx[v - m], bux[v - m], skx[v - m], xx[v - m]);
    }
    for (int32_t k = 0; k < m; k++) {
      head[k] = nh[k];
      (nh[k] < m ? skc[nh[k]] : skx[nh[k] - m]) = LRX_SK_BAS;
    }
    // The new basis factored, singular parts repaired with slacks, and its
    // basic values from the nonbasic ones.
    SYSENV_ASSERT(sys, usimplex_luspaceshort(sys, m, isize, dsize, nullptr, nullptr) == 0);
    usimplex_checklufactor(sys, par, 0, stat, m, n, a, nullptr, bkc, nullptr, blc, buc, bkx, nullptr, blx, bux, skc,
                           skx, xc, xx, nullptr, head, xb, 0, 0, lu, 14, nullptr, 1, nullptr, nullptr, nullptr, nullptr,
                           isize, iwork, dsize, dwork);
    if (stat->status == 0) {
      for (int32_t k = 0; k < m; k++) xb[k] = head[k] < m ? xc[head[k]] : xx[head[k] - m];
      usimplex_refineprimal(sys, par, 4, stat, m, n, 0.0, a, nullptr, xc, xx, head, xb, lu, nullptr, nullptr, dsize,
                            dwork);
      usimplex_scatterbasic(sys, m, head, xc, xx, xb);
      if (changed) *changed = 1;
    }
  }
  if (state != 5 || stat->status) return;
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
