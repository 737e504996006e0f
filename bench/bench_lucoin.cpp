// The basis LU beside CLP's CoinFactorization (coinor-libclp-dev) on the
// bases our dual simplex passes through, single thread. For each LP the dual
// simplex runs without presolve and stops every 50 iterations (a cold run
// with an iteration limit, so each stop is the basis of the full run at that
// iteration); each basis (slacks +1) is factored by both codes and the same
// right-hand sides are solved: 200 unit vectors forward, 200 columns of A
// forward and the 200 unit vectors transposed. Then 60 replacements from
// that basis (a random nonbasic item enters where its spike entry is at least
// a tenth of the largest; ours: sparse forward solve, update with the spike,
// transposed solve of the leaving position; CoinFactorization: updateColumnFT,
// replaceColumn, updateColumnTranspose), the eta entries they add (ours: the
// eta file and the change of U; CoinFactorization: numberElementsR) and the
// column and unit solves again on the updated factors. Printed per basis:
// L entries of both (CoinFactorization's U count after a factorization is not
// comparable, so only ours is shown), the best of 10 factor times, the solve
// times, the update figures; per LP the geometric means of ours / theirs.
// Usage: bench_lucoin [netlib dir] [names...] (default grow22 grow15 degen3)
#include <cstdio>

#ifndef LYRAX_BENCH_LIBCLP
int main() {
  printf("bench_lucoin: built without libClp (coinor-libclp-dev); nothing to compare\n");
  return 0;
}
#else
#include <CoinFactorization.hpp>
#include <CoinIndexedVector.hpp>
#include <CoinPackedMatrix.hpp>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "benchtime.h"
#include "lubench.h"
#include "lyrax.h"
#include "netlibbasis.h"

namespace {

using Col = BenchCol;
using Cols = std::vector<Col>;

struct Lp {
  int32_t m = 0, n = 0;
  Cols acols, slacks;  // slacks +e_k, kept so that loading a column copies nothing
  const Col &column(int32_t k) const { return k < m ? slacks[k] : acols[k - m]; }
};

// Solve times of one factor on the shared right-hand sides.
struct Solves {
  double ftunit = 0, ftcol = 0, btunit = 0;
};

struct Ours : BenchLu {
  const Lp &lp;
  explicit Ours(const Lp &p) : BenchLu(p.m), lp(p) {}
  bool factor(const std::vector<int32_t> &head) {
    return BenchLu::factor(head, [&](int32_t k) -> const Col & { return lp.column(k); });
  }
  Solves solves(const Cols &cols, const std::vector<int32_t> &units) {
    Solves s;
    int32_t snz;
    s.ftunit = benchtime_best(3, [] {}, [&] {
      for (int32_t j : units) clearout(ftran({{j, 1.0}}, &snz));
    });
    s.ftcol = benchtime_best(3, [] {}, [&] {
      for (auto &c : cols) clearout(ftran(c, &snz));
    });
    s.btunit = benchtime_best(3, [] {}, [&] {
      for (int32_t j : units) btran(j);
    });
    return s;
  }
  int64_t etas() const { return lu->lupds > 0 ? lu->etabeg[0] - lu->etabeg[lu->lupds] : 0; }
};

struct Coin {
  const Lp &lp;
  CoinPackedMatrix a;
  CoinFactorization f;
  CoinIndexedVector wk, rhs;
  std::vector<int> prow;  // pivot row of each basic item
  // Its work regions need room beyond the row count (a region of exactly m
  // entries fails an index check inside replaceColumn on grow15).
  explicit Coin(const Lp &p) : lp(p), wk(2 * p.m + 16), rhs(2 * p.m + 16), prow(p.m + p.n, -1) {
    std::vector<int> start(1, 0), len, ind;
    std::vector<double> el;
    for (auto &c : lp.acols) {
      for (auto &e : c) ind.push_back(e.first), el.push_back(e.second);
      len.push_back((int)c.size());
      start.push_back((int)ind.size());
    }
    a = CoinPackedMatrix(true, lp.m, lp.n, (CoinBigIndex)ind.size(), el.data(), ind.data(), start.data(), len.data());
  }
  bool factor(const std::vector<int32_t> &head) {
    std::vector<int> rb(lp.m, -1), cb(lp.n, -1);
    for (int32_t k : head) (k < lp.m ? rb[k] : cb[k - lp.m]) = 1;
    if (f.factorize(a, rb.data(), cb.data())) return false;
    f.goSparse();
    std::fill(prow.begin(), prow.end(), -1);
    for (int32_t k : head) prow[k] = k < lp.m ? rb[k] : cb[k - lp.m];
    return true;
  }
  void solve(const Col &c, bool transposed) {
    for (auto &e : c) rhs.add(e.first, e.second);
    if (transposed) {
      f.updateColumnTranspose(&wk, &rhs);
    } else {
      f.updateColumn(&wk, &rhs);
    }
    rhs.clear();
  }
  Solves solves(const Cols &cols, const std::vector<int32_t> &units) {
    Solves s;
    s.ftunit = benchtime_best(3, [] {}, [&] {
      for (int32_t j : units) solve({{j, 1.0}}, false);
    });
    s.ftcol = benchtime_best(3, [] {}, [&] {
      for (auto &c : cols) solve(c, false);
    });
    s.btunit = benchtime_best(3, [] {}, [&] {
      for (int32_t j : units) solve({{j, 1.0}}, true);
    });
    return s;
  }
  // Item e replaces basic item leaving; false when CoinFactorization refuses.
  bool replace(int32_t e, int32_t leaving) {
    const int r = prow[leaving];
    CoinIndexedVector col(2 * lp.m + 16);
    for (auto &t : lp.column(e)) col.add(t.first, t.second);
    if (f.updateColumnFT(&wk, &col) < 0) return false;  // no room: it wants a refactorization
    double piv = 0.0;
    if (col.packedMode()) {
      for (int q = 0; q < col.getNumElements(); q++)
        if (col.getIndices()[q] == r) piv = col.denseVector()[q];
    } else {
      piv = col.denseVector()[r];
    }
    if (std::fabs(piv) < 1e-9 || f.replaceColumn(&wk, r, piv)) return false;
    prow[e] = r;
    prow[leaving] = -1;
    solve({{r, 1.0}}, true);
    return true;
  }
};

bool readlp(const std::string &file, LRXenv_t env, LRXtask_t *t, Lp &lp) {
  if (LRX_maketask(env, 0, 0, t)) return false;
  LRX_putintparam(*t, LRX_IPAR_READ_MPS_FORMAT, LRX_MPS_FORMAT_STRICT);
  if (LRX_readdata(*t, file.c_str())) return false;
  LRX_getnumcon(*t, &lp.m);
  LRX_getnumvar(*t, &lp.n);
  benchnetlib_columns(*t, lp.acols);
  for (int32_t k = 0; k < lp.m; k++) lp.slacks.push_back({{k, 1.0}});
  return lp.m > 0 && lp.n > 0;
}

// The basis head after at most lim dual iterations from a cold start;
// *iters the iterations the run reports, *last set when it was not stopped
// by the limit (the basis it ends with).
bool basisat(LRXtask_t t, const Lp &lp, int32_t lim, std::vector<int32_t> &head, int32_t *iters, bool *last) {
  LRX_putintparam(t, LRX_IPAR_SIM_MAX_ITERATIONS, lim);
  LRXrescodee trm = 0;
  LRX_optimizetrm(t, &trm);
  *last = trm != LRX_RES_TRM_MAX_ITERATIONS;
  int32_t pi = 0, di = 0;
  LRX_getintinf(t, LRX_IINF_SIM_PRIMAL_ITER, &pi);
  LRX_getintinf(t, LRX_IINF_SIM_DUAL_ITER, &di);
  *iters = pi + di;
  std::vector<int32_t> skc(lp.m), skx(lp.n);
  if (LRX_getskc(t, LRX_SOL_BAS, skc.data()) || LRX_getskx(t, LRX_SOL_BAS, skx.data())) return false;
  head.clear();
  for (int32_t i = 0; i < lp.m; i++)
    if (skc[i] == LRX_SK_BAS) head.push_back(i);
  for (int32_t j = 0; j < lp.n; j++)
    if (skx[j] == LRX_SK_BAS) head.push_back(lp.m + j);
  return (int32_t)head.size() == lp.m;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string dir = argc > 1 ? argv[1] : "../shared/data/netlib";
  std::vector<std::string> names;
  for (int a = 2; a < argc; a++) names.push_back(argv[a]);
  if (names.empty()) names = {"grow22", "grow15", "degen3"};
  LRXenv_t env = nullptr;
  if (LRX_makeenv(&env, nullptr)) return 1;
  for (auto &name : names) {
    Lp lp;
    LRXtask_t t = nullptr;
    if (!readlp(dir + "/" + name + ".mps.gz", env, &t, lp)) {
      printf("%s: not read\n", name.c_str());
      LRX_deletetask(&t);
      continue;
    }
    LRX_putintparam(t, LRX_IPAR_OPTIMIZER, LRX_OPTIMIZER_DUAL_SIMPLEX);
    LRX_putintparam(t, LRX_IPAR_PRESOLVE_USE, LRX_PRESOLVE_MODE_OFF);
    LRX_putintparam(t, LRX_IPAR_LOG, 0);
    const int32_t m = lp.m, n = lp.n;
    std::mt19937 rng(5);
    Cols cols;
    std::vector<int32_t> units;
    for (int32_t k = 0; k < 200; k++) {
      cols.push_back(lp.acols[rng() % (uint32_t)n]);
      units.push_back((int32_t)(rng() % (uint32_t)m));
    }
    printf("%s: m %d n %d; times in s for 200 solves, update step per replacement\n", name.c_str(), m, n);
    printf("%6s %6s %6s | %6s %6s %6s | %8s %8s | %8s %8s %8s | %8s %8s %8s | %3s %8s %8s %6s %6s %6s | %8s %8s %8s\n",
           "limit", "iter", "nzB", "L", "Lcoin", "U", "factor", "coin", "ftunit", "ftcol", "btunit", "coin", "coin", "coin",
           "upd", "step", "coin", "etas", "dU", "R", "ftcol", "btunit", "ratio");
    BenchGeomean mfill, mfac, mfu, mfc, mbu, mstep, mfc2, mbu2;
    Ours o(lp);
    Coin c(lp);
    for (int32_t lim = 50;; lim += 50) {
      std::vector<int32_t> head;
      int32_t iters = 0;
      bool last = false;
      if (!basisat(t, lp, lim, head, &iters, &last)) {
        printf("  no basis at %d iterations\n", lim);
        break;
      }
      double nzb = 0;
      for (int32_t k : head) nzb += (double)lp.column(k).size();
      double tf = benchtime_best(10, [] {}, [&] { o.factor(head); });
      double tc = benchtime_best(10, [] {}, [&] { c.factor(head); });
      if (!o.factor(head) || !c.factor(head)) {
        printf("  %d: a factorization failed\n", iters);
        break;
      }
      const double lo = o.lu->nzl, uo = o.lu->nzu, lc = c.f.numberElementsL();
      Solves so = o.solves(cols, units), sc = c.solves(cols, units);
      // Replacements on both factors, the same sequence.
      std::vector<char> basic(m + n, 0);
      for (int32_t k : head) basic[k] = 1;
      std::mt19937 urng(11);
      const int32_t nzu0 = o.lu->nzu;
      const double r0 = c.f.numberElementsR();
      int32_t steps = 0;
      double to = 0, tco = 0;
      bool usable = true;
      for (int32_t s = 0; s < 60 && usable; s++) {
        int32_t e;
        do e = (int32_t)(urng() % (uint32_t)(m + n));
        while (basic[e]);
        double t0 = benchtime_now();
        int32_t snz = 0;
        const int32_t onz = o.ftran(lp.column(e), &snz);
        double big = 0;
        for (int32_t a = 0; a < onz; a++) big = std::max(big, std::fabs(o.y[o.outl[a]]));
        std::vector<int32_t> cand;
        for (int32_t a = 0; a < onz; a++)
          if (big > 1e-9 && std::fabs(o.y[o.outl[a]]) >= 0.1 * big) cand.push_back(o.outl[a]);
        o.clearout(onz);
        if (cand.empty()) continue;
        std::sort(cand.begin(), cand.end());
        const int32_t p = cand[urng() % cand.size()];
        for (int32_t a = 0; a < snz; a++) o.x[o.slist[a]] = o.sval[a];
        const int32_t st = luupd_replacewithspike(o.lu, p, p, &snz, o.x.data(), o.slist.data(), o.a1, o.w1.data(),
                                                  o.a2, o.w2.data(), o.a3, o.w3.data());
        if (st != LU_OK && st != LU_REFACTOR) {
          std::fill(o.x.begin(), o.x.end(), 0.0);
          usable = false;
          break;
        }
        o.btran(p);
        to += benchtime_now() - t0;
        t0 = benchtime_now();
        const bool ok = c.replace(e, head[p]);
        tco += benchtime_now() - t0;
        if (!ok) {
          usable = false;
          break;
        }
        basic[head[p]] = 0;
        head[p] = e;
        basic[e] = 1;
        steps++;
        if (st == LU_REFACTOR) break;
      }
      printf("%6d %6d %6.0f | %6.0f %6.0f %6.0f | %8.2e %8.2e | %8.2e %8.2e %8.2e | %8.2e %8.2e %8.2e |", lim, iters, nzb, lo,
             lc, uo, tf, tc, so.ftunit, so.ftcol, so.btunit, sc.ftunit, sc.ftcol, sc.btunit);
      mfill.add(lo / lc);
      mfac.add(tf / tc);
      mfu.add(so.ftunit / sc.ftunit);
      mfc.add(so.ftcol / sc.ftcol);
      mbu.add(so.btunit / sc.btunit);
      if (usable && steps > 0) {
        Solves uo2 = o.solves(cols, units), uc2 = c.solves(cols, units);
        printf(" %3d %8.2e %8.2e %6lld %6d %6.0f | %8.2e %8.2e %8.3f\n", steps, to / steps, tco / steps,
               (long long)o.etas(), o.lu->nzu - nzu0, c.f.numberElementsR() - r0, uo2.ftcol, uo2.btunit,
               uo2.ftcol / uc2.ftcol);
        mstep.add(to / tco);
        mfc2.add(uo2.ftcol / uc2.ftcol);
        mbu2.add(uo2.btunit / uc2.btunit);
      } else {
        printf(" %3d (a replacement failed: store or stability; no figures)\n", steps);
      }
      if (last) break;
    }
    printf("%s, geometric means of ours / CoinFactorization over %d bases: L entries %.3f, factor %.3f, forward "
           "unit %.3f, forward column %.3f, transposed unit %.3f; over %d update runs: step %.3f, then forward "
           "column %.3f, transposed unit %.3f\n\n",
           name.c_str(), mfac.n, mfill.get(), mfac.get(), mfu.get(), mfc.get(), mbu.get(), mstep.n, mstep.get(),
           mfc2.get(), mbu2.get());
    LRX_deletetask(&t);
  }
  LRX_deleteenv(&env);
  return 0;
}
#endif
