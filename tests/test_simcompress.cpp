// Compression of the simplex problem: the maps, the bound and cost
// adjustments, the completed solution of the way back, the planted optimum
// of the compressed problem, the exact round trip, and a failing allocator
// that must leave the problem exactly as given.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "cpub/spmat.h"
#include "lyrax.h"
#include "optimize/opttask.h"
#include "simplex/simplex.h"
#include "support/farkas.h"
#include "support/lptask.h"
#include "support/plantedlp.h"
#include "support/testsupport.h"

namespace {

using lyraxtest::bkhaslower;
using lyraxtest::bkhasupper;

using Entries = std::vector<std::vector<std::pair<int32_t, double>>>;
Entries entries(const spmat *s) {
  Entries e(s->nvec);
  for (int32_t k = 0; k < s->nvec; k++)
    for (int64_t p = s->beg[k]; p < s->end[k]; p++) e[k].push_back({s->sub[p], s->val[p]});
  return e;
}
Entries sorted(Entries e) {
  for (auto &v : e) std::sort(v.begin(), v.end());
  return e;
}

// A problem and its solution arrays, compressed and restored as a unit.
struct Prob {
  lyraxtest::LpEnv env;
  lyraxtest::LpData d;
  opttask *t = nullptr;
  std::vector<double> cr, c, blc, buc, blx, bux, xc, xx, y, slc, suc, slx, sux;
  std::vector<int32_t> bkc, bkx, skc, skx;
  double cfix = 0.0;
  int32_t m, n;
  simparam par;
  simstat st{};
  spmat *ac = nullptr, *atc = nullptr;
  simplex_compressmap *map = nullptr;
  explicit Prob(const lyraxtest::LpData &data, lyraxtest::FailAlloc *fa = nullptr) : env(fa), d(data) {
    t = lyraxtest::make_task(env, d);
    m = d.m, n = d.n;
    cr = d.cc, c = d.c, blc = d.blc, buc = d.buc, blx = d.blx, bux = d.bux, bkc = d.bkc, bkx = d.bkx;
    cfix = d.cfix;
    xc.assign(m, 0), xx.assign(n, 0), y.assign(m, 0), slc.assign(m, 0), suc.assign(m, 0), slx.assign(n, 0),
        sux.assign(n, 0), skc.assign(m, LRX_SK_BAS), skx.assign(n, LRX_SK_LOW);
    simplex_initsettings(&par);
    par.hotstart = 0;
    if (t) simplex_initstate(env.sys, &st);
  }
  ~Prob() {
    spmat_free(&ac);
    spmat_free(&atc);
    opttask_destroy(&t);
  }
  int32_t compress(bool copy, int32_t F, int32_t R) {
    return simplex_compress(env.sys, &par, &m, &n, nullptr, F, R, cr.data(), c.data(), &cfix, t->a, t->at,
                            copy ? &ac : nullptr, copy ? &atc : nullptr, bkc.data(), blc.data(), buc.data(),
                            bkx.data(), blx.data(), bux.data(), skc.data(), skx.data(), xc.data(), xx.data(),
                            y.data(), slc.data(), suc.data(), slx.data(), sux.data(), &map);
  }
  void uncompress(bool copy, int32_t P, int32_t D, int32_t solsta) {
    simplex_uncompress(env.sys, &st, P, D, cr.data(), c.data(), &cfix, t->a, t->at, copy ? &ac : nullptr,
                       copy ? &atc : nullptr, bkc.data(), blc.data(), buc.data(), bkx.data(), blx.data(),
                       bux.data(), solsta, skc.data(), skx.data(), xc.data(), xx.data(), y.data(), slc.data(),
                       suc.data(), slx.data(), sux.data(), nullptr, &m, &n, &map);
  }
  const spmat *A(bool copy) const { return copy ? ac : t->a; }
  // Every array, count and matrix, for bit-for-bit comparisons.
  struct Snap {
    std::vector<double> r;
    std::vector<int32_t> i;
    Entries a, at;
    bool operator==(const Snap &o) const {
      return r.size() == o.r.size() && !memcmp(r.data(), o.r.data(), r.size() * sizeof(double)) && i == o.i &&
             a == o.a && at == o.at;
    }
  };
  Snap snap() const {
    Snap s;
    for (auto *v : {&cr, &c, &blc, &buc, &blx, &bux, &xc, &xx, &y, &slc, &suc, &slx, &sux})
      s.r.insert(s.r.end(), v->begin(), v->end());
    s.r.push_back(cfix);
    for (auto *v : {&bkc, &bkx, &skc, &skx}) s.i.insert(s.i.end(), v->begin(), v->end());
    s.i.push_back(m);
    s.i.push_back(n);
    s.i.push_back(t->a->nvec);
    s.i.push_back(t->a->vlen);
    s.i.push_back(t->at->nvec);
    s.a = entries(t->a);
    s.at = entries(t->at);
    return s;
  }
};

TEST(SimCompress, MapsAndAdjustments) {
  {
    // Rows 0..4 with rows 1 and 3 free.
    lyraxtest::LpData d(5, 2);
    for (int32_t i = 0; i < 5; i++) d.row(i, i == 1 || i == 3 ? LRX_BK_FR : LRX_BK_LO, 0.0, 1e30);
    d.var(0, LRX_BK_LO, 0, 1e30, 1.0);
    d.var(1, LRX_BK_LO, 0, 1e30, 1.0);
    for (int32_t i = 0; i < 5; i++) d.entry(i, i % 2, 1.0 + i);
    Prob p(d);
    ASSERT_EQ(p.compress(false, 1, 1), 0);
    ASSERT_NE(p.map, nullptr);
    EXPECT_EQ(std::vector<int32_t>(p.map->rowmap, p.map->rowmap + 5), (std::vector<int32_t>{0, 4, 1, 3, 2}));
    EXPECT_EQ(p.m, 3);
    EXPECT_EQ(p.n, 2);
    p.uncompress(false, 1, 1, LRX_SOL_STA_OPTIMAL);
    EXPECT_EQ(p.map, nullptr);
    EXPECT_EQ(p.m, 5);
  }
  {
    // Nothing to drop in place: no map, nothing changed; the copy method
    // still makes copies equal to the matrices.
    lyraxtest::LpData d(2, 2);
    d.row(0, LRX_BK_LO, 1, 1e30);
    d.row(1, LRX_BK_FR, 0, 0);
    d.var(0, LRX_BK_LO, 0, 1e30, 1);
    d.var(1, LRX_BK_UP, 0, 3, 1);
    d.entry(0, 0, 1);
    d.entry(1, 1, 2);
    d.entry(0, 1, 3);
    for (bool copy : {false, true}) {
      Prob p(d);
      const Prob::Snap s0 = p.snap();
      ASSERT_EQ(p.compress(copy, 1, 0), 0);
      EXPECT_EQ(p.map == nullptr, !copy);
      EXPECT_TRUE(p.snap() == s0);
      if (copy) {
        EXPECT_EQ(sorted(entries(p.ac)), sorted(entries(p.t->a)));
        EXPECT_EQ(sorted(entries(p.atc)), sorted(entries(p.t->at)));
      }
      p.uncompress(copy, 1, 1, LRX_SOL_STA_OPTIMAL);
      EXPECT_EQ(p.map, nullptr);
      EXPECT_EQ(p.ac, nullptr);
      EXPECT_TRUE(p.snap() == s0);
    }
  }
  for (bool copy : {false, true}) {
    // A LO row with blc 5 and a fixed column (blx 2, coefficient 3); a free
    // row with cost 1.5; a kept column.
    lyraxtest::LpData d(2, 2);
    d.row(0, LRX_BK_LO, 5.0, 1e30);
    d.row(1, LRX_BK_FR, 0, 0, 1.5);
    d.var(0, LRX_BK_FX, 2.0, 2.0, 4.0);
    d.var(1, LRX_BK_LO, 0.0, 1e30, 1.0);
    d.entry(0, 0, 3.0);
    d.entry(1, 0, 1.0);
    d.entry(0, 1, 1.0);
    d.entry(1, 1, 2.0);
    for (int32_t solsta : {LRX_SOL_STA_OPTIMAL, LRX_SOL_STA_DUAL_INFEAS_CER}) {
      Prob p(d);
      ASSERT_EQ(p.compress(copy, 1, copy ? 0 : 1), 0);
      EXPECT_EQ(p.n, 1);
      EXPECT_EQ(p.blc[0], -1.0);
      EXPECT_EQ(p.cfix, 4.0 * 2.0 + 1.5 * (1.0 * 2.0));  // c x plus the free row's cost of x
      // The solve: x1 = 0 at its bound, the row at its (compressed) lower
      // bound, y0 so that the fixed column's reduced cost is 4 - 3 y0 - 1 y1 = 2.5.
      p.skc[0] = LRX_SK_LOW;
      p.xx[0] = 0.0;
      p.y[0] = 0.5;
      p.uncompress(copy, 0, 0, solsta);
      EXPECT_EQ(p.blc[0], 5.0);
      const double phi = solsta == LRX_SOL_STA_OPTIMAL ? 1.0 : 0.0;
      EXPECT_EQ(p.xc[0], 5.0 * phi);
      EXPECT_EQ(p.cfix, 0.0);
      EXPECT_EQ(p.skx[0], LRX_SK_FIX);
      EXPECT_EQ(p.xx[0], 2.0 * phi);
      if (!copy) {
        EXPECT_EQ(p.skc[1], LRX_SK_BAS);
        EXPECT_EQ(p.y[1], -1.5 * phi);
        EXPECT_EQ(p.slc[1] + p.suc[1], 0.0);
        EXPECT_EQ(p.xc[1], 1.0 * p.xx[0] + 2.0 * p.xx[1]);
      }
      if (solsta == LRX_SOL_STA_OPTIMAL) {
        const double tt = 4.0 - 3.0 * p.y[0] - 1.0 * p.y[1];
        EXPECT_EQ(p.slx[0], std::fmax(tt, 0.0));
        EXPECT_EQ(p.sux[0], -std::fmin(tt, 0.0));
        if (!copy) {
          EXPECT_EQ(p.slx[0], 2.5 + 1.5);  // y1 = -1.5 lowers the dot product
        }
      }
    }
  }
  {
    // The reduced cost 2.5 of a dropped fixed column, and -1.
    for (double yv : {0.5, 5.0 / 3.0}) {
      lyraxtest::LpData d(1, 2);
      d.row(0, LRX_BK_LO, 5.0, 1e30);
      d.var(0, LRX_BK_FX, 2.0, 2.0, 4.0);
      d.var(1, LRX_BK_LO, 0.0, 1e30, 1.0);
      d.entry(0, 0, 3.0);
      d.entry(0, 1, 1.0);
      Prob p(d);
      ASSERT_EQ(p.compress(false, 1, 1), 0);
      p.y[0] = yv == 0.5 ? 0.5 : 5.0 / 3.0;
      p.uncompress(false, 1, 1, LRX_SOL_STA_OPTIMAL);
      const double tt = 4.0 - 3.0 * p.y[0];
      EXPECT_EQ(p.slx[0], std::fmax(tt, 0.0));
      EXPECT_EQ(p.sux[0], -std::fmin(tt, 0.0));
      if (yv == 0.5) EXPECT_EQ(p.slx[0], 2.5);
      if (yv != 0.5) EXPECT_NEAR(p.sux[0], 1.0, 1e-15);
    }
  }
  {
    // A hot start keeps a basic fixed column with F = 0, drops it with F = 1.
    lyraxtest::LpData d(1, 2);
    d.row(0, LRX_BK_UP, -1e30, 5.0);
    d.var(0, LRX_BK_FX, 1.0, 1.0, 1.0);
    d.var(1, LRX_BK_FX, 1.0, 1.0, 1.0);
    d.entry(0, 0, 1.0);
    d.entry(0, 1, 1.0);
    for (int32_t F : {0, 1}) {
      Prob p(d);
      p.par.hotstart = 1;
      p.skx[0] = LRX_SK_BAS;
      ASSERT_EQ(p.compress(false, F, 1), 0);
      EXPECT_EQ(p.n, F ? 0 : 1);
      p.uncompress(false, 1, 1, LRX_SOL_STA_OPTIMAL);
    }
  }
}

// The planted optimum stays optimal for the compressed problem, with the
// same objective; the round trip gives the problem back.
TEST(SimCompress, PlantedOptimumAndRoundTrip) {
  for (uint32_t seed = 1; seed <= 12; seed++) {
    const lyraxtest::PlantedKeysLp pl = lyraxtest::planted_everykey(seed, 6 + seed % 5, 8 + seed % 4);
    for (bool copy : {false, true}) {
      for (int32_t F : {0, 1}) {
        for (int32_t R : {0, 1}) {
          for (int32_t hot : {0, 1}) {
            Prob p(pl.lp);
            p.par.hotstart = hot;
            p.xx = pl.x, p.xc = pl.xc, p.y = pl.y, p.slc = pl.slc, p.suc = pl.suc, p.slx = pl.slx,
            p.sux = pl.sux, p.skc = pl.skc, p.skx = pl.skx;
            const Prob::Snap s0 = p.snap();
            const Entries a0 = sorted(entries(p.t->a)), at0 = sorted(entries(p.t->at));
            double obj0 = p.cfix;
            for (int32_t j = 0; j < pl.lp.n; j++) obj0 += pl.lp.c[j] * pl.x[j];
            ASSERT_EQ(p.compress(copy, F, R), 0);
            const int32_t mk = p.m, nk = p.n;
            const spmat *A = p.A(copy);
            ASSERT_EQ(A->nvec, nk);
            // Activities of the compressed rows from the compressed matrix.
            std::vector<double> act(mk, 0.0);
            double scale = 1.0;
            for (int32_t j = 0; j < nk; j++)
              for (int64_t q = A->beg[j]; q < A->end[j]; q++) {
                act[A->sub[q]] += A->val[q] * p.xx[j];
                scale = std::fmax(scale, std::fabs(A->val[q] * p.xx[j]));
              }
            const double tol = 1e-12 * 10 * scale;
            for (int32_t i = 0; i < mk; i++) {
              if (bkhaslower(p.bkc[i])) EXPECT_GE(act[i], p.blc[i] - tol);
              if (bkhasupper(p.bkc[i])) EXPECT_LE(act[i], p.buc[i] + tol);
              // Row duals unchanged, with the sign of their bound.
              if (p.y[i] > 0) EXPECT_NEAR(act[i], p.blc[i], tol);
              if (p.y[i] < 0) EXPECT_NEAR(act[i], p.buc[i], tol);
            }
            double obj = p.cfix;
            for (int32_t j = 0; j < nk; j++) {
              obj += p.c[j] * p.xx[j];
              double z = p.c[j];
              for (int64_t q = A->beg[j]; q < A->end[j]; q++) z -= A->val[q] * p.y[A->sub[q]];
              EXPECT_NEAR(z, p.slx[j] - p.sux[j], 1e-12 * 10 * (1 + std::fabs(p.c[j])));
              if (bkhaslower(p.bkx[j])) EXPECT_GE(p.xx[j], p.blx[j]);
              if (bkhasupper(p.bkx[j])) EXPECT_LE(p.xx[j], p.bux[j]);
            }
            EXPECT_NEAR(obj, obj0, 1e-12 * 10 * (1 + std::fabs(obj0)));
            p.uncompress(copy, 1, 1, LRX_SOL_STA_OPTIMAL);
            ASSERT_EQ(p.map, nullptr);
            EXPECT_EQ(p.m, pl.lp.m);
            EXPECT_EQ(p.n, pl.lp.n);
            EXPECT_EQ(p.bkc, pl.lp.bkc);
            EXPECT_EQ(p.bkx, pl.lp.bkx);
            for (int32_t i = 0; i < p.m; i++) {
              EXPECT_EQ(p.blc[i], pl.lp.blc[i]);
              EXPECT_EQ(p.buc[i], pl.lp.buc[i]);
              EXPECT_EQ(p.cr[i], pl.lp.cc[i]);
            }
            for (int32_t j = 0; j < p.n; j++) {
              EXPECT_EQ(p.blx[j], pl.lp.blx[j]);
              EXPECT_EQ(p.bux[j], pl.lp.bux[j]);
              EXPECT_NEAR(p.c[j], pl.lp.c[j], 1e-14 * (1 + std::fabs(pl.lp.c[j])));
              EXPECT_NEAR(p.xx[j], pl.x[j], 1e-14 * (1 + std::fabs(pl.x[j])));
            }
            // A hot start's activities lose the dropped columns' part on the
            // way in and get it back on the way out: every row, basic or at a
            // bound, is at its planted activity again.
            for (int32_t i = 0; hot && i < p.m; i++)
              EXPECT_NEAR(p.xc[i], pl.xc[i], 1e-12 * 10 * (1 + std::fabs(pl.xc[i])))
                  << "seed " << seed << " copy " << copy << " F " << F << " R " << R << " row " << i;
            EXPECT_NEAR(p.cfix, pl.lp.cfix, 1e-12 * (1 + std::fabs(obj0)));
            EXPECT_EQ(sorted(entries(p.t->a)), a0);
            EXPECT_EQ(sorted(entries(p.t->at)), at0);
            (void)s0;
          }
        }
      }
    }
  }
}

// In place, entry for entry: a compressed column lists its kept rows in
// ascending order and a compressed row its kept columns in ascending order,
// both under their new numbers; the way back gives the columns of a exactly
// as given (ascending rows) and every row of at its kept entries first and
// its removed ones after, each in ascending column order (all in ascending
// column order when the storage was kept). The expected
// matrices are built here from the problem's entries alone, for columns
// given in ascending and in descending row order, and for an ascending pair
// the caller vouches for as a fresh copy and its transpose.
TEST(SimCompress, InPlaceMatricesEntryForEntry) {
  for (uint32_t seed = 30; seed < 36; seed++) {
    const lyraxtest::PlantedKeysLp pl = lyraxtest::planted_everykey(seed, 7 + seed % 3, 10 + seed % 4, 0.5);
    for (int32_t order : {0, 1, 2}) {
      const bool descending = order == 1;
      for (int32_t F : {0, 1}) {
        for (int32_t R : {0, 1}) {
          Prob p(pl.lp);
          p.par.hotstart = 1;
          p.par.freshpair = order == 2;
          p.skx = pl.skx;
          const int32_t m = p.m, n = p.n;
          spmat *a = p.t->a;
          for (int32_t j = 0; descending && j < n; j++) {
            std::reverse(a->sub + a->beg[j], a->sub + a->end[j]);
            std::reverse(a->val + a->beg[j], a->val + a->end[j]);
          }
          // The problem's entries by column with ascending rows.
          Entries cols(n);
          for (int32_t i = 0; i < m; i++)
            for (int32_t j = 0; j < n; j++)
              for (const auto &[r, v] : pl.lp.cols[j])
                if (r == i) cols[j].push_back({i, v});
          ASSERT_EQ(p.compress(false, F, R), 0);
          if (!p.map) continue;
          const int32_t mk = p.m, nk = p.n;
          const int32_t *rmap = p.map->rowmap, *cmap = p.map->colmap;
          Entries a1(nk), at1(mk);
          for (int32_t j = 0; j < n; j++)
            for (const auto &[i, v] : cols[j])
              if (cmap[j] < nk && rmap[i] < mk) a1[cmap[j]].push_back({rmap[i], v});
          for (int32_t j = 0; j < n; j++)
            for (const auto &[i, v] : cols[j])
              if (cmap[j] < nk && rmap[i] < mk) at1[rmap[i]].push_back({cmap[j], v});
          EXPECT_EQ(entries(p.t->a), a1) << "seed " << seed << " F " << F << " R " << R;
          EXPECT_EQ(entries(p.t->at), at1) << "seed " << seed << " F " << F << " R " << R;
          // What a solve may do to the vouched pair's row-wise copy kept in
          // its storage: scale its values, and on odd seeds lay its rows out
          // anew one after the other from the start. The way back gives the
          // entries as given.
          spmat *at = p.t->at;
          const bool solved = order == 2 && p.map->method == 1;
          for (int32_t i = 0; solved && i < mk; i++)
            for (int64_t q = at->beg[i]; q < at->end[i]; q++) at->val[q] *= 3.0;
          for (int32_t i = 0, q = 0; solved && seed % 2 && i < mk; i++) {
            const int64_t len = at->end[i] - at->beg[i];
            memmove(at->sub + q, at->sub + at->beg[i], sizeof(int32_t) * (size_t)len);
            memmove(at->val + q, at->val + at->beg[i], sizeof(double) * (size_t)len);
            at->beg[i] = q;
            at->end[i] = q += (int32_t)len;
          }
          // A removal that kept the storage puts every row back in ascending
          // column order, runs one after the other from the start, as a
          // transpose of a lays them out.
          const bool kept = p.map->method == 1;
          Entries at2(m);
          for (bool first : {true, false})
            for (int32_t j = 0; j < n; j++)
              for (const auto &[i, v] : cols[j])
                if (kept ? first : (cmap[j] < nk && rmap[i] < mk) == first) at2[i].push_back({j, v});
          p.uncompress(false, 1, 1, LRX_SOL_STA_OPTIMAL);
          EXPECT_EQ(entries(p.t->a), cols) << "seed " << seed << " F " << F << " R " << R;
          EXPECT_EQ(entries(p.t->at), at2) << "seed " << seed << " F " << F << " R " << R;
          for (int32_t i = 0; kept && i < m; i++)
            EXPECT_EQ(p.t->at->beg[i], i == 0 ? 0 : p.t->at->end[i - 1]) << "seed " << seed << " row " << i;
        }
      }
    }
  }
}

// With random row costs the objective c'x + cr'xc + cfix is kept.
TEST(SimCompress, RowCostsMoveOntoColumns) {
  for (uint32_t seed = 20; seed < 26; seed++) {
    lyraxtest::PlantedKeysLp pl = lyraxtest::planted_everykey(seed, 7, 9);
    for (int32_t i = 0; i < pl.lp.m; i++) pl.lp.cc[i] = 0.25 * (i + 1) - 1.0;
    Prob p(pl.lp);
    p.xx = pl.x;
    double obj0 = 0;
    for (int32_t j = 0; j < pl.lp.n; j++) obj0 += pl.lp.c[j] * pl.x[j];
    for (int32_t i = 0; i < pl.lp.m; i++) obj0 += pl.lp.cc[i] * pl.xc[i];
    ASSERT_EQ(p.compress(false, 1, 1), 0);
    if (!p.map) continue;
    std::vector<double> act(p.m, 0.0);
    for (int32_t j = 0; j < p.n; j++)
      for (int64_t q = p.t->a->beg[j]; q < p.t->a->end[j]; q++) act[p.t->a->sub[q]] += p.t->a->val[q] * p.xx[j];
    double obj = p.cfix;
    for (int32_t j = 0; j < p.n; j++) obj += p.c[j] * p.xx[j];
    for (int32_t i = 0; i < p.m; i++) obj += p.cr[i] * act[i];
    EXPECT_NEAR(obj, obj0, 1e-12 * 10 * (1 + std::fabs(obj0)));
    p.uncompress(false, 1, 1, LRX_SOL_STA_OPTIMAL);
    for (int32_t j = 0; j < p.n; j++) EXPECT_NEAR(p.c[j], pl.lp.c[j], 1e-14 * (1 + std::fabs(pl.lp.c[j])));
    EXPECT_NEAR(p.cfix, 0.0, 1e-12 * (1 + std::fabs(obj0)));
  }
}

// Out of memory at every allocation of a compression: status 1, no map, no
// copy, every array, count and matrix bit for bit as given, no leak.
TEST(SimCompress, FailingAllocatorLeavesTheProblemAsGiven) {
  const lyraxtest::PlantedKeysLp pl = lyraxtest::planted_everykey(5, 9, 11);
  for (bool copy : {false, true}) {
    int32_t failures = 0;
    for (int64_t k = 1; k < 100; k++) {
      lyraxtest::FailAlloc fa;
      {
        Prob p(pl.lp, &fa);
        ASSERT_NE(p.t, nullptr);
        p.xx = pl.x, p.y = pl.y, p.skx = pl.skx;
        const Prob::Snap s0 = p.snap();
        fa.fail_at = fa.count + k;
        const int32_t rc = p.compress(copy, 1, 1);
        fa.fail_at = 0;
        if (rc == 0) {
          ASSERT_NE(p.map, nullptr);
          p.uncompress(copy, 1, 1, LRX_SOL_STA_OPTIMAL);
          EXPECT_EQ(p.st.status, 0);
          break;
        }
        failures++;
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(p.map, nullptr);
        EXPECT_EQ(p.ac, nullptr);
        EXPECT_EQ(p.atc, nullptr);
        EXPECT_TRUE(p.snap() == s0) << "allocation " << k;
      }
      EXPECT_EQ(fa.live, 0) << "allocation " << k;
    }
    EXPECT_GE(failures, copy ? 9 : 10);
  }
}

}  // namespace
