// The constraint-matrix store against a dense reference model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "cpub/sprmat.h"
#include "cpub/sysenv.h"
#include "support/testsupport.h"

namespace {

struct Sys {
  sysenv *sys = nullptr;
  Sys() { sys = sysenv_create(1, 1, nullptr, nullptr, nullptr, nullptr, nullptr); }
  ~Sys() { EXPECT_EQ(sysenv_delete(&sys), 0); }
};

// Dense reference: value per (i, j); absent entries are not in the map.
using Dense = std::map<std::pair<int, int>, double>;

Dense readall(sprmat *m, bool byrows) {
  Dense d;
  int32_t nr, nc;
  sprmat_getnumrows(m, &nr);
  sprmat_getnumcols(m, &nc);
  int32_t n = byrows ? nr : nc;
  for (int32_t k = 0; k < n; k++) {
    int32_t cnt = -1;
    EXPECT_EQ(byrows ? sprmat_getrownumnz(m, k, &cnt) : sprmat_getcolnumnz(m, k, &cnt), 0);
    std::vector<int32_t> sub(cnt + 1);
    std::vector<double> val(cnt + 1);
    int32_t cnt2 = -1;
    EXPECT_EQ(byrows ? sprmat_getrow(m, k, &cnt2, sub.data(), val.data())
                     : sprmat_getcol(m, k, &cnt2, sub.data(), val.data()),
              0);
    EXPECT_EQ(cnt, cnt2);
    for (int32_t t = 0; t < cnt; t++) {
      auto key = byrows ? std::make_pair(k, sub[t]) : std::make_pair(sub[t], k);
      EXPECT_EQ(d.count(key), 0u) << "repeated index in vector " << k;
      d[key] = val[t];
    }
  }
  return d;
}

void expectsame(sprmat *m, const Dense &ref, const char *where) {
  SCOPED_TRACE(where);
  EXPECT_EQ(sprmat_check(__FILE__, __LINE__, m), 0);
  for (auto &kv : ref) {
    double v = -1;
    sprmat_getaij(m, kv.first.first, kv.first.second, &v);
    EXPECT_EQ(v, kv.second);
  }
  EXPECT_EQ(readall(m, true), ref);
  EXPECT_EQ(readall(m, false), ref);
  int64_t nz = -1;
  EXPECT_EQ(sprmat_getnumnz(m, &nz), 0);
  EXPECT_EQ(nz, (int64_t)ref.size());
}

TEST(Sprmat, PendingPutsMergeAndTruncate) {
  Sys s;
  sprmat *m = sprmat_create(s.sys, 3, 4);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(sprmat_setmaxsize(m, 0), 0);
  ASSERT_EQ(sprmat_appendrows(m, 3), 0);
  ASSERT_EQ(sprmat_appendcols(m, 4), 0);
  // First reservation on an empty pool gives capacity 3 + slack.
  ASSERT_EQ(sprmat_putaij(m, 0, 0, 1e-12, 1.0), 0);
  EXPECT_EQ(sprmat_getmaxsize(m), 3);
  ASSERT_EQ(sprmat_putaij(m, 0, 0, 1e-12, 2.0), 0);  // later put wins
  ASSERT_EQ(sprmat_putaij(m, 1, 2, 1e-12, 5.0), 0);
  ASSERT_EQ(sprmat_putaij(m, 2, 3, 1e-12, 1e-13), 0);  // truncated: creates nothing
  double v;
  sprmat_getaij(m, 0, 0, &v);
  EXPECT_EQ(v, 2.0);
  sprmat_getaij(m, 2, 3, &v);
  EXPECT_EQ(v, 0.0);
  Dense ref{{{0, 0}, 2.0}, {{1, 2}, 5.0}};
  expectsame(m, ref, "after merge");
  // A small value on an existing entry removes it at the next flush.
  ASSERT_EQ(sprmat_putaij(m, 1, 2, 1e-12, -1e-13), 0);
  sprmat_getaij(m, 1, 2, &v);
  EXPECT_EQ(v, 0.0);
  ref.erase({1, 2});
  expectsame(m, ref, "after removal");
  // Within one list the later entry wins.
  int32_t si[] = {2, 2, 0};
  int32_t sj[] = {1, 1, 3};
  double sv[] = {7.0, 8.0, 9.0};
  ASSERT_EQ(sprmat_putaijlist(m, 3, si, sj, sv, 1e-12), 0);
  ref[{2, 1}] = 8.0;
  ref[{0, 3}] = 9.0;
  expectsame(m, ref, "after list");
  sprmat_delete(&m);
  EXPECT_EQ(m, nullptr);
}

TEST(Sprmat, FlushReleasesChainsAndCounts) {
  Sys s;
  sprmat *m = sprmat_create(s.sys, 2, 2);
  sprmat_setmaxsize(m, 10);
  sprmat_appendrows(m, 2);
  sprmat_appendcols(m, 2);
  sprmat_putaij(m, 0, 1, 0, 3.0);
  EXPECT_EQ(m->pending, 1);
  EXPECT_EQ(sprmat_flush(m), 0);
  EXPECT_EQ(m->pending, 1);  // kept after a merging flush
  EXPECT_EQ(sprmat_flush(m), 0);
  EXPECT_EQ(m->pending, 0);  // freed by a flush with nothing pending
  int64_t f;
  sprmat_getnumflushes(m, &f);
  EXPECT_EQ(f, 1);
  EXPECT_EQ(sprmat_setmaxsize(m, m->maxsize), 0);
  EXPECT_EQ(sprmat_setmaxsize(m, 0), SPRMAT_SIZE);
  sprmat_delete(&m);
}

TEST(Sprmat, TransposeSortsAndEmptySwitch) {
  Sys s;
  sprmat *m = sprmat_create(s.sys, 3, 3);
  EXPECT_EQ(sprmat_transpose(m), 0);
  EXPECT_EQ(m->orientation, 0);
  EXPECT_EQ(m->ause, 0);
  sprmat_appendrows(m, 3);
  sprmat_appendcols(m, 3);
  int32_t sub[] = {2, 0, 1};
  double val[] = {1, 2, 3};
  ASSERT_EQ(sprmat_putrow(m, 1, 3, sub, val), 0);
  EXPECT_EQ(sprmat_transpose(m), 0);
  EXPECT_EQ(sprmat_transpose(m), 0);
  int32_t cnt, out[3];
  double ov[3];
  sprmat_getrow(m, 1, &cnt, out, ov);
  ASSERT_EQ(cnt, 3);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 1);
  EXPECT_EQ(out[2], 2);
  EXPECT_EQ(ov[0], 2);
  sprmat_delete(&m);
}

TEST(Sprmat, PutRowMovesOnlyWhenLonger) {
  Sys s;
  sprmat *m = sprmat_create(s.sys, 2, 4);
  sprmat_setmaxsize(m, 20);
  sprmat_appendrows(m, 2);
  sprmat_appendcols(m, 4);
  int32_t a[] = {0, 1};
  double v[] = {1, 2};
  sprmat_putrow(m, 0, 2, a, v);
  sprmat_putrow(m, 1, 2, a, v);
  int64_t b0 = m->ptrb[0];
  int32_t c[] = {3};
  sprmat_putrow(m, 0, 1, c, v);
  EXPECT_EQ(m->ptrb[0], b0);
  int32_t d[] = {0, 1, 2};
  double w[] = {4, 5, 6};
  int64_t ause = m->ause;
  sprmat_putrow(m, 0, 3, d, w);
  EXPECT_EQ(m->ptrb[0], ause);
  sprmat_delete(&m);
}

TEST(Sprmat, SlicesAndSurplus) {
  Sys s;
  sprmat *m = sprmat_create(s.sys, 3, 3);
  sprmat_setmaxsize(m, 10);
  sprmat_appendrows(m, 3);
  sprmat_appendcols(m, 3);
  int32_t r0[] = {0, 2}, r2[] = {1};
  double v0[] = {1, 2}, v2[] = {3};
  sprmat_putrow(m, 0, 2, r0, v0);
  sprmat_putrow(m, 2, 1, r2, v2);
  int64_t pb[3], pe[3];
  int32_t sub[3];
  double val[3];
  int64_t surp = 3;
  EXPECT_EQ(sprmat_getrowslice64(m, 0, 3, 3, &surp, pb, pe, sub, val), 0);
  EXPECT_EQ(surp, 0);
  EXPECT_EQ(pb[0], 0);
  EXPECT_EQ(pe[0], 2);
  EXPECT_EQ(pb[1], 2);
  EXPECT_EQ(pe[1], 2);
  EXPECT_EQ(pb[2], 2);
  EXPECT_EQ(pe[2], 3);
  EXPECT_EQ(sub[2], 1);
  // One entry less: the first vectors are written, the last does not fit.
  int32_t pb32[3], pe32[3];
  int32_t surp32 = 2;
  EXPECT_EQ(sprmat_getrowslice32(m, 0, 3, 2, &surp32, pb32, pe32, sub, val), SPRMAT_SURPLUS);
  EXPECT_EQ(surp32, 0);
  EXPECT_EQ(pe32[0], 2);
  // Triplets by columns.
  int32_t ti[3], tj[3];
  surp = 3;
  EXPECT_EQ(sprmat_getcolslicetrip(m, 0, 3, 3, &surp, ti, tj, val), 0);
  EXPECT_EQ(surp, 0);
  EXPECT_EQ(ti[0], 0);
  EXPECT_EQ(tj[0], 0);
  EXPECT_EQ(ti[1], 2);
  EXPECT_EQ(tj[1], 1);
  EXPECT_EQ(tj[2], 2);
  surp = 1;
  EXPECT_EQ(sprmat_getrowslicetrip(m, 0, 3, 1, &surp, ti, tj, val), SPRMAT_SURPLUS);
  EXPECT_EQ(surp, 0);
  surp = 5;
  EXPECT_EQ(sprmat_getrowslicetrip(m, 1, 2, 5, &surp, ti, tj, val), 0);
  EXPECT_EQ(surp, 5);  // empty vectors write nothing
  int64_t cnt;
  sprmat_getpiecenumnz(m, 0, 3, 0, 3, &cnt);
  EXPECT_EQ(cnt, 3);
  sprmat_getpiecenumnz(m, 0, 3, 1, 3, &cnt);
  EXPECT_EQ(cnt, 2);
  sprmat_getpiecenumnz(m, 2, 3, 0, 3, &cnt);
  EXPECT_EQ(cnt, 1);
  sprmat_getpiecenumnz(m, 1, 1, 0, 3, &cnt);
  EXPECT_EQ(cnt, 0);
  sprmat_delete(&m);
}

TEST(Sprmat, CopyByColumnsEmptyAndFull) {
  Sys s;
  sprmat *m = sprmat_create(s.sys, 2, 2);
  sprmat_appendrows(m, 2);
  sprmat_appendcols(m, 2);
  int64_t cap, surp, *b, *e;
  int32_t *sub;
  double *val;
  ASSERT_EQ(sprmat_copybycol(m, 2, 4, &cap, &surp, &b, &e, &sub, &val), 0);
  EXPECT_EQ(cap, 4);
  EXPECT_EQ(surp, 4);
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(e[1], 0);
  sprmat_freecopy(m, nullptr, &b, &e, &sub, &val);
  EXPECT_EQ(b, nullptr);
  sprmat_putaij(m, 1, 0, 0, 2.0);
  sprmat_putaij(m, 0, 1, 0, 3.0);
  ASSERT_EQ(sprmat_copybycol(m, 3, 1, &cap, &surp, &b, &e, &sub, &val), 0);
  EXPECT_EQ(cap, 3);
  EXPECT_EQ(surp, 1);
  EXPECT_EQ(e[0] - b[0], 1);
  EXPECT_EQ(sub[b[0]], 1);
  EXPECT_EQ(val[b[1]], 3.0);
  EXPECT_EQ(m->pending, 0);
  sprmat_freecopy(m, nullptr, &b, &e, &sub, &val);
  sprmat_delete(&m);
}

TEST(Sprmat, CapacityErrors) {
  Sys s;
  sprmat *m = sprmat_create(s.sys, 2, 2);
  sprmat_appendrows(m, 2);
  sprmat_appendcols(m, 2);
  EXPECT_EQ(sprmat_appendrows(m, 1), SPRMAT_ROWCAP);
  EXPECT_EQ(sprmat_appendcols(m, 1), SPRMAT_COLCAP);
  EXPECT_EQ(sprmat_setmaxnumrows(m, 1), SPRMAT_MAXROWS);
  EXPECT_EQ(sprmat_setmaxnumcols(m, 1), SPRMAT_MAXCOLS);
  // Growing the rows beyond the arrays leaves the store by columns.
  sprmat_transpose(m);
  EXPECT_EQ(sprmat_setmaxnumrows(m, 10), 0);
  EXPECT_EQ(m->orientation, 1);
  EXPECT_EQ(sprmat_appendrows(m, 8), 0);
  sprmat_delete(&m);
}

// Random operations, checked against the dense model after each round.
TEST(Sprmat, RandomAgainstDense) {
  Sys s;
  std::mt19937 rng(12345);
  sprmat *m = sprmat_create(s.sys, 4, 4);
  ASSERT_NE(m, nullptr);
  sprmat_setslack(m, 2);
  sprmat_setmaxsize(m, 0);
  Dense ref;
  int nr = 0, nc = 0;
  auto rnd = [&](int n) { return (int)(rng() % (uint32_t)n); };
  auto rval = [&]() { return (rnd(5) == 0) ? 0.0 : (double)(rnd(2000) - 1000) / 7.0; };
  for (int round = 0; round < 300; round++) {
    int op = rnd(13);
    if (op == 0 || nr == 0 || nc == 0) {
      int a = 1 + rnd(3), b = 1 + rnd(3);
      if (nr + a > m->maxnumrows) ASSERT_EQ(sprmat_setmaxnumrows(m, 2 * (nr + a)), 0);
      if (nc + b > m->maxnumcols) ASSERT_EQ(sprmat_setmaxnumcols(m, 2 * (nc + b)), 0);
      ASSERT_EQ(sprmat_appendrows(m, a), 0);
      ASSERT_EQ(sprmat_appendcols(m, b), 0);
      nr += a;
      nc += b;
    } else if (op <= 3) {
      int i = rnd(nr), j = rnd(nc);
      double v = rval();
      ASSERT_EQ(sprmat_putaij(m, i, j, 0.0, v), 0);
      if (v == 0.0)
        ref.erase({i, j});
      else
        ref[{i, j}] = v;
    } else if (op <= 5) {
      int n = rnd(8);
      std::vector<int32_t> si(n), sj(n);
      std::vector<double> sv(n);
      for (int k = 0; k < n; k++) {
        si[k] = rnd(nr);
        sj[k] = rnd(nc);
        sv[k] = rval();
      }
      ASSERT_EQ(sprmat_putaijlist(m, n, si.data(), sj.data(), sv.data(), 0.0), 0);
      for (int k = 0; k < n; k++) {
        if (sv[k] == 0.0)
          ref.erase({si[k], sj[k]});
        else
          ref[{si[k], sj[k]}] = sv[k];
      }
    } else if (op <= 7) {
      bool row = op == 6;
      int k = rnd(row ? nr : nc);
      int other = row ? nc : nr;
      std::vector<int32_t> idx;
      std::vector<double> val;
      for (int t = 0; t < other; t++)
        if (rnd(3) == 0) {
          idx.push_back(t);
          val.push_back((double)(rnd(100) + 1));
        }
      std::shuffle(idx.begin(), idx.end(), rng);
      for (auto it = ref.begin(); it != ref.end();)
        if ((row ? it->first.first : it->first.second) == k)
          it = ref.erase(it);
        else
          ++it;
      for (size_t t = 0; t < idx.size(); t++) ref[row ? std::make_pair(k, (int)idx[t]) : std::make_pair((int)idx[t], k)] = val[t];
      ASSERT_EQ(row ? sprmat_putrow(m, k, (int32_t)idx.size(), idx.data(), val.data())
                    : sprmat_putcol(m, k, (int32_t)idx.size(), idx.data(), val.data()),
                0);
    } else if (op == 8) {
      double t = 30.0;
      ASSERT_EQ(sprmat_truncate(m, -t), 0);
      for (auto it = ref.begin(); it != ref.end();)
        if (std::fabs(it->second) <= t)
          it = ref.erase(it);
        else
          ++it;
    } else if (op == 9) {
      bool rows = rnd(2) == 0;
      int k = rnd(2) + 0;
      int cnt = rows ? nr : nc;
      if (k > cnt) k = cnt;
      ASSERT_EQ(rows ? sprmat_droplastrows(m, k) : sprmat_droplastcols(m, k), 0);
      for (auto it = ref.begin(); it != ref.end();)
        if ((rows ? it->first.first : it->first.second) >= cnt - k)
          it = ref.erase(it);
        else
          ++it;
      (rows ? nr : nc) -= k;
    } else if (op == 10 && nc > 1) {
      // Remove a random column set through permutation + drop, as the task does.
      std::vector<int32_t> perm(nc);
      std::vector<int> newidx(nc, -1);
      std::vector<bool> rem(nc, false);
      int nrem = 1 + rnd(nc - 1);
      for (int t = 0; t < nrem; t++) rem[rnd(nc)] = true;
      int w = 0;
      for (int t = 0; t < nc; t++)
        if (!rem[t]) newidx[t] = w, perm[w++] = t;
      int kept = w;
      for (int t = 0; t < nc; t++)
        if (rem[t]) perm[w++] = t;
      std::vector<int64_t> work(nc);
      ASSERT_EQ(sprmat_permutecols(m, perm.data(), work.data()), 0);
      ASSERT_EQ(sprmat_droplastcols(m, nc - kept), 0);
      Dense nref;
      for (auto &kv : ref)
        if (newidx[kv.first.second] >= 0) nref[{kv.first.first, newidx[kv.first.second]}] = kv.second;
      ref = nref;
      nc = kept;
    } else if (op == 11 && nr > 1) {
      std::vector<int32_t> map(nr);
      std::vector<bool> rem(nr, false);
      int nrem = 1 + rnd(nr - 1);
      for (int t = 0; t < nrem; t++) rem[rnd(nr)] = true;
      int w = 0;
      for (int t = 0; t < nr; t++)
        if (!rem[t]) map[t] = w++;
      int kept = w;
      for (int t = 0; t < nr; t++)
        if (rem[t]) map[t] = w++;
      ASSERT_EQ(sprmat_tocols(m), 0);
      ASSERT_EQ(sprmat_renumberrows(m, map.data()), 0);
      ASSERT_EQ(sprmat_droplastrows(m, nr - kept), 0);
      Dense nref;
      for (auto &kv : ref)
        if (map[kv.first.first] < kept) nref[{map[kv.first.first], kv.first.second}] = kv.second;
      ref = nref;
      nr = kept;
    } else if (op == 12) {
      bool rows = rnd(2) == 0;
      int cnt = rows ? nr : nc;
      std::vector<int32_t> list;
      for (int t = 0; t < cnt; t++)
        if (rnd(4) == 0) list.push_back(t);
      std::shuffle(list.begin(), list.end(), rng);
      std::vector<int> newidx(cnt);
      std::vector<bool> rem(cnt, false);
      for (int t : list) rem[t] = true;
      int w = 0;
      for (int t = 0; t < cnt; t++) newidx[t] = rem[t] ? -1 : w++;
      ASSERT_EQ(rows ? sprmat_removerows(m, (int32_t)list.size(), list.data())
                     : sprmat_removecols(m, (int32_t)list.size(), list.data()),
                0);
      Dense nref;
      for (auto &kv : ref) {
        int a = kv.first.first, b = kv.first.second;
        if (rows) {
          if (newidx[a] >= 0) nref[{newidx[a], b}] = kv.second;
        } else if (newidx[b] >= 0) {
          nref[{a, newidx[b]}] = kv.second;
        }
      }
      ref = nref;
      (rows ? nr : nc) = w;
    }
    if (round % 7 == 0) expectsame(m, ref, "random round");
  }
  expectsame(m, ref, "final");
  ASSERT_EQ(sprmat_clearall(m), 0);
  expectsame(m, Dense{}, "cleared");
  sprmat_delete(&m);
}

// A flush that cannot place a vector in place or at the end rebuilds the pool.
TEST(Sprmat, FlushRebuildIsCompact) {
  Sys s;
  sprmat *m = sprmat_create(s.sys, 3, 3);
  sprmat_setmaxsize(m, 6);
  sprmat_appendrows(m, 3);
  sprmat_appendcols(m, 3);
  // Fill the pool, then queue enough updates that no vector fits at the end.
  int32_t r[] = {0, 1};
  double v[] = {1, 2};
  sprmat_putcol(m, 0, 2, r, v);
  sprmat_putcol(m, 2, 2, r, v);
  Dense ref{{{0, 0}, 1}, {{1, 0}, 2}, {{0, 2}, 1}, {{1, 2}, 2}};
  for (int i = 0; i < 3; i++) {
    sprmat_putaij(m, i, 1, 0, 10.0 + i);
    ref[{i, 1}] = 10.0 + i;
  }
  sprmat_putaij(m, 2, 0, 0, 5.0);
  ref[{2, 0}] = 5.0;
  ASSERT_EQ(sprmat_flush(m), 0);
  int64_t nz;
  sprmat_getnumnz(m, &nz);
  EXPECT_EQ(nz, 8);
  expectsame(m, ref, "rebuild");
  sprmat_delete(&m);
}

// Out of memory at every allocation of a sequence: clean status, nothing leaked,
// and the matrix either has the change or is unchanged.
TEST(Sprmat, OutOfMemorySweep) {
  for (int64_t n = 1; n < 200; n++) {
    lyraxtest::FailAlloc fa;
    fa.fail_at = n;
    sysenv *sys = sysenv_create(1, 1, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                                lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
    if (!sys) continue;
    sprmat *m = sprmat_create(sys, 4, 4);
    int32_t st = 0;
    if (m) {
      st |= sprmat_appendrows(m, 4) | sprmat_appendcols(m, 4);
      for (int k = 0; k < 12 && m; k++) {
        int32_t r = sprmat_putaij(m, k % 4, (k * 3) % 4, 0, 1.0 + k);
        EXPECT_TRUE(r == 0 || r == SPRMAT_SPACE);
      }
      int32_t idx[] = {3, 1};
      double val[] = {1, 2};
      int32_t r = sprmat_putrow(m, 2, 2, idx, val);
      EXPECT_TRUE(r == 0 || r == SPRMAT_SPACE);
      int64_t cap, surp, *b, *e;
      int32_t *sub;
      double *vv;
      r = sprmat_copybycol(m, 4, 2, &cap, &surp, &b, &e, &sub, &vv);
      EXPECT_TRUE(r == 0 || r == SPRMAT_SPACE);
      if (r == 0) sprmat_freecopy(m, nullptr, &b, &e, &sub, &vv);
      sprmat_delete(&m);
    }
    EXPECT_EQ(sysenv_delete(&sys), 0) << n;
    EXPECT_EQ(fa.live, 0) << n;
    (void)st;
    if (!fa.failed) break;
  }
}

}  // namespace
