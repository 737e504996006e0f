// The dense part of the interior-point factorization: group row lists, the
// block structure of the dense terms, the semidefinite work sizes, and the
// set-up of dotA and the Gram product.
#include <cs.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <type_traits>
#include <vector>

#include "cpub/bufenv.h"
#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "homo/ipfac.h"
#include "homo/ipfacdense.h"
#include "math/mathenv.h"
#include "math/mosm.h"
#include "math/spchol.h"
#include "math/spm32.h"
#include "support/mathfixture.h"
#include "support/testsupport.h"

namespace {

using lyraxtest::FailAlloc;
using Cols = std::vector<std::vector<std::pair<int32_t, double>>>;

// Environments over a failing allocator (fail_at 0: never fails).
struct Env {
  FailAlloc fa;
  sysenv *sys = nullptr;
  bufenv *buf = nullptr, *buf2 = nullptr;
  mathenv *T = nullptr;
  Env() {
    sys = sysenv_create(1, 10, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                        lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
    sysenv_setfatalhook(sys, nullptr, lyraxtest::mathfatal_tostderr);
    buf = bufenv_create(sys, 64, 0);
    buf2 = bufenv_create(sys, 64, 0);
    T = mathenv_create(sys, buf);
  }
  ~Env() {
    mathenv_free(&T);
    bufenv_delete(&buf);
    bufenv_delete(&buf2);
    EXPECT_EQ(sysenv_delete(&sys), 0);
    EXPECT_EQ(fa.live, 0);
  }
};

// Column lists to the two sparse matrix types.
spm32 *tospm32(Env &e, int32_t nrow, const Cols &c) {
  int64_t nz = 0;
  for (auto &col : c) nz += (int64_t)col.size();
  spm32 *M = spm32_create(e.sys, e.T, (int32_t)c.size(), nrow, nz > 0 ? nz : 1);
  int64_t p = 0;
  for (size_t k = 0; k < c.size(); k++) {
    M->start[k] = p;
    M->nzs[k] = (int32_t)c[k].size();
    for (auto &x : c[k]) M->sub[p] = x.first, M->val[p++] = x.second;
  }
  return M;
}
spmat *tospmat(Env &e, int32_t nrow, const Cols &c) {
  int64_t nz = 0;
  for (auto &col : c) nz += (int64_t)col.size();
  spmat *A = spmat_alloc(e.sys, e.T, (int32_t)c.size(), nrow);
  EXPECT_EQ(spmat_allocnz(A, nz > 0 ? nz : 1), 1);
  spmat_setnvec(A, (int32_t)c.size());
  spmat_setvlen(A, nrow);
  std::vector<int64_t> ends;
  std::vector<int32_t> sub;
  std::vector<double> val;
  for (auto &col : c) {
    for (auto &x : col) sub.push_back(x.first), val.push_back(x.second);
    ends.push_back((int64_t)sub.size());
  }
  sub.push_back(0), val.push_back(0);
  spmat_loadcolumns(A, ends.data(), sub.data(), val.data());
  return A;
}
Cols pattern(const std::vector<std::vector<int32_t>> &p) {
  Cols c(p.size());
  for (size_t k = 0; k < p.size(); k++)
    for (int32_t i : p[k]) c[k].push_back({i, 1.0});
  return c;
}

// ---------------------------------------------------------------------------
// Row lists of the rank-one groups.

struct GroupRows {
  int64_t total = 0;
  int32_t *grpcnt = nullptr, *grprow = nullptr, *rowcnt = nullptr, *rowgrp = nullptr;
  int64_t *grpbeg = nullptr, *rowbeg = nullptr;
  void free(sysenv *sys) {
    SYSENV_FREE(sys, grpcnt);
    SYSENV_FREE(sys, grprow);
    SYSENV_FREE(sys, rowcnt);
    SYSENV_FREE(sys, rowgrp);
    SYSENV_FREE(sys, grpbeg);
    SYSENV_FREE(sys, rowbeg);
  }
  int32_t run(sysenv *sys, int32_t m, int32_t g, const spm32 *W, const spmat *A) {
    return ipfac_grouprows(sys, m, g, W, A, &total, &grpcnt, &grpbeg, &grprow, &rowcnt, &rowbeg, &rowgrp);
  }
};

TEST(IpfacGroupRows, SortedDistinctListsBothWays) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 20; trial++) {
    Env e;
    const int32_t m = 1 + (int32_t)(rng() % 30), n = 1 + (int32_t)(rng() % 40), g = 1 + (int32_t)(rng() % 12);
    std::vector<std::vector<int32_t>> a(n), w(g);
    for (auto &col : a)
      for (int32_t i = 0; i < m; i++)
        if (rng() % 4 == 0) col.push_back(i);
    for (auto &col : w)  // columns in any order, some repeated rows through shared columns
      for (int32_t j = n - 1; j >= 0; j--)
        if (rng() % 5 == 0) col.push_back(j);
    spmat *A = tospmat(e, m, pattern(a));
    spm32 *W = tospm32(e, n, pattern(w));
    GroupRows r;
    ASSERT_EQ(r.run(e.sys, m, g, W, A), 0);
    std::vector<std::vector<int32_t>> rowsof(g), groupsof(m);
    for (int32_t k = 0; k < g; k++) {
      std::set<int32_t> s;
      for (int32_t j : w[k]) s.insert(a[j].begin(), a[j].end());
      rowsof[k].assign(s.begin(), s.end());
      for (int32_t i : s) groupsof[i].push_back(k);
    }
    int64_t total = 0;
    for (int32_t k = 0; k < g; k++) {
      total += (int64_t)rowsof[k].size();
      ASSERT_EQ(r.grpcnt[k], (int32_t)rowsof[k].size());
      EXPECT_EQ(std::vector<int32_t>(r.grprow + r.grpbeg[k], r.grprow + r.grpbeg[k] + r.grpcnt[k]), rowsof[k]);
    }
    EXPECT_EQ(r.total, total);
    for (int32_t i = 0; i < m; i++) {
      ASSERT_EQ(r.rowcnt[i], (int32_t)groupsof[i].size());
      EXPECT_EQ(std::vector<int32_t>(r.rowgrp + r.rowbeg[i], r.rowgrp + r.rowbeg[i] + r.rowcnt[i]), groupsof[i]);
    }
    r.free(e.sys);
    spmat_free(&A);
    spm32_free(&W);
  }
}

TEST(IpfacGroupRows, EmptyCases) {
  Env e;
  spmat *A = tospmat(e, 3, pattern({{0, 1}, {}, {2}}));
  spm32 *W = tospm32(e, 3, pattern({{1}, {0, 2, 0}}));
  GroupRows r;
  r.total = 7;
  ASSERT_EQ(r.run(e.sys, 3, 0, W, A), 0);  // g = 0: nothing, even with m > 0
  EXPECT_EQ(r.total, 0);
  EXPECT_TRUE(!r.grpcnt && !r.grpbeg && !r.grprow && !r.rowcnt && !r.rowbeg && !r.rowgrp);
  ASSERT_EQ(r.run(e.sys, 3, 2, W, A), 0);  // an empty group; a column listed twice counts once
  EXPECT_EQ(r.grpcnt[0], 0);
  EXPECT_EQ(r.grpcnt[1], 3);
  EXPECT_EQ(std::vector<int32_t>(r.grprow, r.grprow + 3), (std::vector<int32_t>{0, 1, 2}));
  r.free(e.sys);
  spmat_free(&A);
  spmat *A0 = tospmat(e, 0, Cols(3));  // m = 0
  ASSERT_EQ(r.run(e.sys, 0, 2, W, A0), 0);
  EXPECT_EQ(r.total, 0);
  EXPECT_TRUE(r.grpcnt[0] == 0 && r.grpcnt[1] == 0);
  r.free(e.sys);
  spmat_free(&A0);
  spm32_free(&W);
}

TEST(IpfacGroupRows, FailingAllocations) {
  for (int64_t k = 1;; k++) {
    Env e;
    spmat *A = tospmat(e, 4, pattern({{0, 1}, {1, 3}, {2}}));
    spm32 *W = tospm32(e, 3, pattern({{0, 1}, {2}, {1, 2}}));
    e.fa.fail_at = e.fa.count + k;
    GroupRows r;
    const int32_t st = r.run(e.sys, 4, 3, W, A);
    const bool failed = e.fa.failed;
    e.fa.fail_at = 0;
    EXPECT_EQ(st, failed ? 1 : 0);
    r.free(e.sys);
    spmat_free(&A);
    spm32_free(&W);
    if (!failed) break;
  }
}

// ---------------------------------------------------------------------------
// Block structure of the dense part.

// A problem for the block builder: A by columns, the groups, the flags.
struct Problem {
  int32_t m = 0, n = 0;
  Cols a, w, u, v;
  std::vector<int32_t> adense, wdense, pdense, leader, diag;
  bool usediag = false;
};

// The object and the matrices of a problem.
struct Object {
  Env &e;
  ipfac *F = nullptr;
  spmat *A = nullptr;
  spm32 *W = nullptr, *U = nullptr, *V = nullptr;
  Object(Env &env, const Problem &p) : e(env) {
    A = tospmat(e, p.m, p.a);
    W = tospm32(e, p.n, p.w);
    U = tospm32(e, p.n, p.u);
    V = tospm32(e, p.n, p.v);
    F = ipfac_create(e.sys, e.buf, e.buf2, e.T, nullptr, 0, p.m, p.n, 0, (int32_t)p.w.size(), (int32_t)p.u.size(),
                     0);
  }
  ~Object() {
    e.fa.fail_at = 0;
    ipfac_destroy(&F);
    spmat_free(&A);
    spm32_free(&W);
    spm32_free(&U);
    spm32_free(&V);
  }
};

// The object with its record after ipfac_densesymbolic.
struct Built : Object {
  int32_t status = -1;
  Built(Env &env, const Problem &p, int64_t failat = 0) : Object(env, p) {
    F->dense = ipfacdense_create(e.sys);
    std::vector<int32_t> lead = p.leader;
    if (lead.empty()) lead.assign(p.n, p.n);
    if (failat) e.fa.fail_at = e.fa.count + failat;
    status = ipfac_densesymbolic(F, p.usediag ? p.diag.data() : nullptr, W, U, V, A, p.adense.data(),
                                 p.wdense.data(), p.pdense.data(), lead.data());
  }
  ipfacdense *D() const { return F->dense; }
};

// Invariants every record must satisfy, checked from its definition.
void checkrecord(const Problem &p, const ipfacdense *D) {
  const int32_t n = p.n, g1 = (int32_t)p.w.size();
  ASSERT_EQ(D->npar + D->nschur + D->nextra + D->nsingle, D->nterm);
  std::vector<int32_t> seen(D->nterm, 0);
  for (int32_t q = 0; q < D->nterm; q++) {
    ASSERT_GE(D->termorder[q], 0);
    EXPECT_EQ(D->termpos[D->termorder[q]], q);
    seen[D->termorder[q]]++;
  }
  for (int32_t s : seen) EXPECT_EQ(s, 1);
  // Entries: each slot's entries are its columns, non-dense ones first.
  for (int32_t b = 0; b < D->nblk; b++)
    for (int32_t i = 0; i < D->blknterm[b]; i++) {
      const int32_t t = D->blktermbeg[b] + i, id = D->blkterm[t];
      const int32_t c0 = D->termcnt[2 * t], c1 = D->termcnt[2 * t + 1];
      std::vector<int32_t> ent(D->entcol + D->termentbeg[t], D->entcol + D->termentbeg[t] + c0 + c1);
      if (id < n) {  // a dense column: itself, counted as its first entry (none with a leader)
        EXPECT_EQ(c1, 0);
        if (c0) EXPECT_EQ(ent[0], id);
        continue;
      }
      if (D->blktype[b] != 7)
        for (int32_t k = 0; k < c0 + c1; k++) EXPECT_EQ(p.adense[ent[k]] != 0, k >= c0) << "slot " << t;
      if (id < n + g1 && D->blktype[b] != 7) {
        std::multiset<int32_t> want, got(ent.begin(), ent.end());
        for (auto &x : p.w[id - n]) want.insert(x.first);
        EXPECT_EQ(got, want);
      }
    }
}

// One row of the edge-case table: a problem and what its record must show.
struct BlockCase {
  const char *name;
  Problem p;
  std::vector<int32_t> types;
  int32_t npar, nschur, nextra, nsingle;
};

std::vector<BlockCase> blockcases() {
  std::vector<BlockCase> cs;
  {  // dense columns only: one type-6 block each
    BlockCase c{"dense-only", {}, {6, 6, 6}, 0, 3, 0, 0};
    c.p.m = 3, c.p.n = 5;
    c.p.a = {{{0, 1.0}, {1, 2.0}}, {{1, 1.0}}, {{0, 3.0}, {2, 1.0}}, {{2, 1.0}}, {{0, 1.0}, {1, 1.0}, {2, 1.0}}};
    c.p.adense = {1, 0, 1, 0, 1};
    cs.push_back(c);
  }
  {  // a flagged group on empty columns, no dense column: type 1, one single term
    BlockCase c{"group-on-empty-columns", {}, {1}, 0, 0, 0, 1};
    c.p.m = 2, c.p.n = 3;
    c.p.a = {{{0, 1.0}}, {}, {}};
    c.p.adense = {0, 0, 0};
    c.p.w = {{{1, 1.0}, {2, 2.0}}};
    c.p.wdense = {1};
    cs.push_back(c);
  }
  {  // two groups, only the first touching A: type 4
    BlockCase c{"two-groups-one-structured", {}, {4}, 0, 1, 1, 1};
    c.p.m = 3, c.p.n = 3;
    c.p.a = {{{0, 1.0}, {1, 1.0}, {2, 1.0}}, {{1, 1.0}}, {}};
    c.p.adense = {1, 0, 0};
    c.p.w = {{{0, 1.0}, {1, 1.0}, {2, 1.0}}, {{2, 1.0}}};
    c.p.wdense = {1, 1};
    c.p.diag = {1, 1, 1};
    c.p.usediag = true;
    cs.push_back(c);
  }
  {  // two structured groups: type 5
    BlockCase c{"two-groups-both-structured", {}, {5}, 0, 1, 2, 0};
    c.p.m = 3, c.p.n = 3;
    c.p.a = {{{0, 1.0}, {1, 1.0}, {2, 1.0}}, {{1, 1.0}}, {{2, 1.0}}};
    c.p.adense = {1, 0, 0};
    c.p.w = {{{0, 1.0}, {1, 1.0}}, {{1, 1.0}, {2, 1.0}}};
    c.p.wdense = {1, 0};
    cs.push_back(c);
  }
  {  // one two-vector group: type 3, both slots in the extra range
    BlockCase c{"two-vector-group", {}, {3}, 0, 0, 2, 0};
    c.p.m = 3, c.p.n = 4;
    c.p.a = {{{0, 1.0}}, {{1, 1.0}}, {{2, 1.0}}, {{0, 1.0}}};
    c.p.adense = {0, 0, 0, 0};
    c.p.u = {{{0, 1.0}, {1, 2.0}, {2, 3.0}}};
    c.p.v = {{{1, 0.5}}};
    c.p.pdense = {1};
    cs.push_back(c);
  }
  {  // every column with diag 0: type 7 with one Schur row per column
    BlockCase c{"diag-zero", {}, {7}, 0, 2, 0, 0};
    c.p.m = 2, c.p.n = 3;
    c.p.a = {{{0, 1.0}}, {{1, 1.0}}, {{0, 1.0}, {1, 1.0}}};
    c.p.adense = {0, 0, 0};
    c.p.w = {{{0, 1.0}, {1, 1.0}}, {{1, 1.0}, {0, 1.0}}};
    c.p.wdense = {1, 0};
    c.p.diag = {0, 0, 1};
    c.p.usediag = true;
    cs.push_back(c);
  }
  {  // an unflagged group sharing a column with a flagged one joins its block
    BlockCase c{"unflagged-joins", {}, {5}, 0, 1, 2, 0};
    c.p.m = 4, c.p.n = 4;
    c.p.a = {{{0, 1.0}, {1, 1.0}}, {{1, 1.0}}, {{2, 1.0}}, {{3, 1.0}}};
    c.p.adense = {1, 0, 0, 0};
    c.p.w = {{{0, 1.0}, {1, 1.0}}, {{1, 1.0}, {3, 1.0}}};
    c.p.wdense = {1, 0};
    cs.push_back(c);
  }
  for (auto &c : cs) {  // flags of absent groups
    c.p.wdense.resize(c.p.w.size());
    c.p.pdense.resize(c.p.u.size());
    if (c.p.v.size() < c.p.u.size()) c.p.v.resize(c.p.u.size());
  }
  return cs;
}

TEST(IpfacDenseSymbolic, EdgeCaseTable) {
  for (const BlockCase &c : blockcases()) {
    SCOPED_TRACE(c.name);
    Env e;
    Built B(e, c.p);
    ASSERT_EQ(B.status, 0);
    const ipfacdense *D = B.D();
    ASSERT_EQ(D->nblk, (int32_t)c.types.size());
    for (int32_t b = 0; b < D->nblk; b++) EXPECT_EQ(D->blktype[b], c.types[b]) << b;
    EXPECT_EQ(D->npar, c.npar);
    EXPECT_EQ(D->nschur, c.nschur);
    EXPECT_EQ(D->nextra, c.nextra);
    EXPECT_EQ(D->nsingle, c.nsingle);
    EXPECT_EQ(D->nschurext, c.nschur + c.nextra);
    EXPECT_EQ(D->nrow, c.p.m);
    checkrecord(c.p, D);
  }
}

TEST(IpfacDenseSymbolic, CaseDetails) {
  auto cs = blockcases();
  {  // type 3: the second vector leaves out the wpair2 entry; slots follow each other
    Env e;
    Built B(e, cs[4].p);
    const ipfacdense *D = B.D();
    ASSERT_EQ(D->nterm, 2);
    EXPECT_EQ(D->blkterm[0], 4 + 0);
    EXPECT_EQ(D->blkterm[1], 4 + 1);
    EXPECT_EQ(D->termpos[1], D->termpos[0] + 1);
    EXPECT_EQ(std::vector<int32_t>(D->termcnt, D->termcnt + 4), (std::vector<int32_t>{3, 0, 2, 0}));
    EXPECT_EQ(std::vector<int32_t>(D->entcol + D->termentbeg[1], D->entcol + D->termentbeg[1] + 2),
              (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(D->blkwsbeg[0], 0);
    EXPECT_EQ(D->blkncol[0], 3);  // column 3 lies in no group
  }
  {  // type 4: first group extra, second single; workspace ncol + 2
    Env e;
    Built B(e, cs[2].p);
    const ipfacdense *D = B.D();
    ASSERT_EQ(D->nterm, 3);
    EXPECT_EQ(D->termorder[0], 0);  // the dense column in the Schur range
    EXPECT_EQ(D->termorder[1], 1);  // group 0 extra
    EXPECT_EQ(D->termorder[2], 2);  // group 1 single
    EXPECT_EQ(D->termcnt[2], 2);
    EXPECT_EQ(D->termcnt[3], 1);
    EXPECT_EQ(D->colpos[0], 0);
  }
  {  // type 7: workspace ncol x nterm, term i holds the block's i-th column
    Env e;
    Built B(e, cs[5].p);
    const ipfacdense *D = B.D();
    EXPECT_EQ(D->blkncol[0], 2);
    EXPECT_EQ(D->blkwslen, 4);
    for (int32_t i = 0; i < 2; i++) {
      EXPECT_EQ(D->termcnt[2 * i], 1);
      EXPECT_EQ(D->entcol[D->termentbeg[i]], D->blkcol[i]);
    }
  }
  {  // joining group: its other column comes with it
    Env e;
    Built B(e, cs[6].p);
    const ipfacdense *D = B.D();
    EXPECT_EQ(std::vector<int32_t>(D->blkcol, D->blkcol + D->nblkcol), (std::vector<int32_t>{0, 1, 3}));
    EXPECT_EQ(std::vector<int32_t>(D->blkterm, D->blkterm + 3), (std::vector<int32_t>{0, 4, 5}));
  }
}

TEST(IpfacDenseSymbolic, ParallelColumns) {
  // Columns 0, 2, 4 dense; 2 parallel to 0 (leader 0).
  Problem p;
  p.m = 3, p.n = 5;
  p.a = {{{0, 2.0}, {1, 4.0}}, {{1, 1.0}}, {{0, -3.0}, {1, -6.0}}, {{2, 1.0}}, {{0, 1.0}, {2, 1.0}}};
  p.adense = {1, 0, 1, 0, 1};
  p.leader = {5, 5, 0, 5, 5};
  {
    Env e;
    Built B(e, p);
    ASSERT_EQ(B.status, 0);
    const ipfacdense *D = B.D();
    ASSERT_EQ(D->nblk, 3);
    EXPECT_EQ(D->npar, 1);
    EXPECT_EQ(D->nschur, 2);
    EXPECT_EQ(D->blknpar[1], 1);
    EXPECT_EQ(D->termorder[0], 1);       // column 2's slot leads the parallel range
    EXPECT_EQ(D->termcnt[2], 0);         // and has no entry
    EXPECT_EQ(D->parleader[0], 1);       // column 0 sits at Schur position 1
    EXPECT_EQ(D->termorder[1], 0);
    EXPECT_DOUBLE_EQ(D->parratio[0], -3.0 / 2.0);
    checkrecord(p, D);
  }
  // The leader inside a flagged group: column 2 leads the rest of the class.
  p.adense = {1, 0, 1, 0, 1};
  p.a.push_back({{0, 1.0}, {1, 2.0}});  // column 5 parallel to 0 as well
  p.n = 6;
  p.adense.push_back(1);
  p.leader = {6, 6, 0, 6, 6, 0};
  p.w = {{{0, 1.0}, {1, 1.0}}};
  p.wdense = {1};
  {
    Env e;
    Built B(e, p);
    ASSERT_EQ(B.status, 0);
    const ipfacdense *D = B.D();
    EXPECT_EQ(D->npar, 1);  // column 5, led by column 2
    int32_t slot5 = D->termorder[0];
    EXPECT_EQ(D->blkterm[slot5], 5);
    const int32_t pos2 = D->termpos[std::find(D->blkterm, D->blkterm + D->nterm, 2) - D->blkterm];
    EXPECT_EQ(D->parleader[0], pos2);
    EXPECT_DOUBLE_EQ(D->parratio[0], 1.0 / -3.0);
  }
}

TEST(IpfacDenseSymbolic, FailingAllocations) {
  auto cs = blockcases();
  for (int32_t which : {2, 4, 5}) {
    for (int64_t k = 1;; k++) {
      Env e;
      Built B(e, cs[which].p, k);
      const bool failed = e.fa.failed;
      EXPECT_EQ(B.status, failed ? 1 : 0) << which << " " << k;
      if (!failed) break;
    }
  }
}

// ---------------------------------------------------------------------------
// Work sizes of the semidefinite Schur step.

// One entry of a block: its packed lower-triangle elements (r >= c).
struct BarEntry {
  int32_t row;
  std::vector<std::pair<int32_t, int32_t>> el;
};

mosm *tomosm(Env &e, int32_t rows, const std::vector<int32_t> &dims, const std::vector<std::vector<BarEntry>> &cols) {
  int64_t ne = 0, nel = 0;
  for (auto &c : cols)
    for (auto &x : c) ne++, nel += (int64_t)x.el.size();
  mosm *M = mosm_create(e.sys, e.T, rows, (int32_t)cols.size(), ne > 0 ? ne : 1, nel > 0 ? nel : 1, 0, 0);
  mosm_addrows(M, rows);
  for (size_t j = 0; j < cols.size(); j++) {
    mosm_begincol(M, dims[j]);
    for (auto &x : cols[j]) {
      std::vector<int32_t> a, b;
      std::vector<double> v;
      for (auto &el : x.el) a.push_back(el.first), b.push_back(el.second), v.push_back(1.0);
      mosm_addentry(M, x.row, (int64_t)a.size(), a.data(), b.data(), v.data(), 0);
    }
    mosm_endcol(M);
  }
  return M;
}

// The flops of a block when its entries are treated in the given order: per
// entry 2 H per element, 2 or 4 per touched column for every position of the
// union of the entries not yet treated (diagonal or not), 2 Q; L(L+1)/2.
int64_t barflops(int32_t H, const std::vector<BarEntry> &ents, const std::vector<int32_t> &order) {
  int64_t f = 0, Q = 0;
  for (auto &x : ents) Q += (int64_t)x.el.size();
  for (size_t i = 0; i < order.size(); i++) {
    const BarEntry &x = ents[order[i]];
    std::set<int32_t> cols;
    for (auto &el : x.el) cols.insert(el.second);
    std::set<std::pair<int32_t, int32_t>> uni;
    for (size_t r = i; r < order.size(); r++) uni.insert(ents[order[r]].el.begin(), ents[order[r]].el.end());
    f += 2 * (int64_t)H * (int64_t)x.el.size();
    for (auto &p : uni) f += (p.first == p.second ? 2 : 4) * (int64_t)cols.size();
    f += 2 * Q;
    Q -= (int64_t)x.el.size();
  }
  const int64_t L = (int64_t)ents.size();
  return f + L * (L + 1) / 2 + 0 * H;
}

int64_t bigval(const bigint *x) {
  int64_t v = 0;
  for (int32_t i = x->count - 1; i >= 0; i--) v = v * 65536 + x->limbs[i];
  return v * x->sign;
}

TEST(IpfacBarSchurSizes, NoBlocks) {
  Env e;
  ipfac *F = ipfac_create(e.sys, e.buf, e.buf2, e.T, nullptr, 0, 3, 2, 0, 0, 0, 0);
  bigint_setint32(&F->biinf[16], 99);
  int64_t is = -1, rs = -1;
  EXPECT_EQ(ipfac_barschursizes(F, nullptr, nullptr, &is, &rs), 0);
  EXPECT_EQ(is, 0);
  EXPECT_EQ(rs, 0);
  EXPECT_EQ(bigval(&F->biinf[16]), 0);
  ipfac_destroy(&F);
}

TEST(IpfacBarSchurSizes, OrderAndSizes) {
  // Block 0 (H = 4): entries with 2, 2 and 5 elements (classes 1, 1, 3) and a
  // barC entry with 1 element (class 0); block 1 (H = 2): one entry.
  const int32_t m = 3;
  std::vector<BarEntry> b0 = {{0, {{0, 0}, {1, 0}}}, {1, {{3, 3}, {3, 2}}}, {2, {{1, 1}, {2, 1}, {3, 1}, {2, 2}, {3, 0}}}};
  BarEntry c0{0, {{0, 0}}};
  std::vector<BarEntry> b1 = {{2, {{1, 0}, {1, 1}}}};
  Env e;
  mosm *barA = tomosm(e, m, {4, 2}, {b0, b1});
  mosm *barC = tomosm(e, 1, {4, 2}, {{c0}, {}});
  ipfac *F = ipfac_create(e.sys, e.buf, e.buf2, e.T, nullptr, 0, m, 2, 2, 0, 0, 0);
  int64_t is = 0, rs = 0;
  ASSERT_EQ(ipfac_barschursizes(F, barC, barA, &is, &rs), 0);
  // Densest class first; within class 1 the later entry (1) first; barC last.
  std::vector<BarEntry> all = b0;
  all.push_back(c0);
  const int64_t want = barflops(4, all, {2, 1, 0, 3}) + barflops(2, b1, {0});
  EXPECT_EQ(bigval(&F->biinf[16]), want);
  EXPECT_NE(barflops(4, all, {2, 0, 1, 3}), barflops(4, all, {2, 1, 0, 3}));  // the order shows
  // Sizes: h = 4, g = 4, o = 10, t = 10.
  const int64_t v = std::max<int64_t>(2 * m + 16 + 10 + 2 + 20, 2 * m + 4 + 3);
  EXPECT_EQ(is, v + 4 + 10);
  EXPECT_GT(rs, 16 + m + 5 + 2 * 16 + 10 + 24);
  // Failing allocations: status 1, sizes 0.
  for (int64_t k = 1;; k++) {
    e.fa.fail_at = e.fa.count + k;
    int64_t a = -1, b = -1;
    const int32_t st = ipfac_barschursizes(F, barC, barA, &a, &b);
    const bool failed = e.fa.failed;
    e.fa.fail_at = 0;
    e.fa.failed = false;
    if (!failed) {
      EXPECT_EQ(st, 0);
      break;
    }
    EXPECT_EQ(st, 1);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
  }
  ipfac_destroy(&F);
  mosm_free(&barA);
  mosm_free(&barC);
}

// ---------------------------------------------------------------------------
// Set-up of the dense part on a sparse factor of the sparse columns.

// An object whose sparse factor is that of A_S A_S' + I (A_S: the columns of
// A that are not dense), ordered by the analysis, as the set-up leaves it.
struct Factored : Object {
  Problem p;
  std::vector<int32_t> perm, inv;
  Factored(Env &env, const Problem &prob) : Object(env, prob), p(prob) {
    std::vector<std::set<int32_t>> low(p.m);
    for (int32_t j = 0; j < p.n; j++)
      if (!p.adense[j])
        for (auto &x : p.a[j])
          for (auto &y : p.a[j])
            if (y.first > x.first) low[x.first].insert(y.first);
    std::vector<int32_t> len(p.m), idx;
    std::vector<int64_t> beg(p.m);
    for (int32_t j = 0; j < p.m; j++) {
      beg[j] = (int64_t)idx.size();
      len[j] = (int32_t)low[j].size();
      idx.insert(idx.end(), low[j].begin(), low[j].end());
    }
    const int64_t nnz = (int64_t)idx.size();
    idx.push_back(0);
    std::vector<int32_t> iw(11 * (size_t)p.m + nnz + 8), width(p.m + 1), rows(p.m + 1), run(p.m + 1);
    std::vector<int64_t> lw(p.m + 1);
    int32_t st = 0, np = 0;
    F->chol = spchol_create(e.sys, e.buf2, e.T, 1, p.m, 0, &st);
    perm.assign(p.m + 1, 0);
    EXPECT_EQ(spchol_analyze(F->chol, 1, 256, p.m, nullptr, len.data(), beg.data(), idx.data(), perm.data(), &np,
                             width.data(), rows.data(), run.data(), 0, (int64_t)iw.size(), iw.data(), lw.data()),
              0);
    perm.resize(p.m);
    inv.assign(p.m, 0);
    for (int32_t k = 0; k < p.m; k++) inv[perm[k]] = k;
    std::vector<std::set<int32_t>> plow(p.m);
    for (int32_t j = 0; j < p.m; j++)
      for (int32_t i : low[j]) plow[std::min(inv[i], inv[j])].insert(std::max(inv[i], inv[j]));
    idx.clear();
    for (int32_t j = 0; j < p.m; j++) {
      beg[j] = (int64_t)idx.size();
      len[j] = (int32_t)plow[j].size();
      idx.insert(idx.end(), plow[j].begin(), plow[j].end());
    }
    idx.push_back(0);
    EXPECT_EQ(spchol_setup(F->chol, p.m, len.data(), beg.data(), idx.data(), np, width.data(), rows.data(),
                           run.data()),
              0);
    F->invperm = SYSENV_ALLOC(e.sys, int32_t, p.m);
    for (int32_t k = 0; k < p.m; k++) F->invperm[k] = inv[k];
    F->rowmap = F->invperm;
  }
  int32_t run(int64_t failat = 0) {
    if (failat) e.fa.fail_at = e.fa.count + failat;
    const int32_t st = ipfac_setupdense(F, p.usediag ? p.diag.data() : nullptr, nullptr, W, U, V, A, nullptr,
                                        nullptr, p.adense.data(), p.wdense.data(), p.pdense.data());
    e.fa.fail_at = 0;
    return st;
  }
  // The stored factor as a CXSparse matrix (pattern, diagonal included).
  cs_di *factor() const {
    int32_t nn = 0, np = 0, *pw = nullptr, *pr = nullptr, *sub = nullptr;
    int64_t *sb = nullptr;
    spchol_getstructure(F->chol, &nn, &np, &pw, &pr, nullptr, &sb, &sub, nullptr, nullptr);
    cs_di *T = cs_di_spalloc(nn, nn, 1, 1, 1);
    for (int32_t k = 0; k < np; k++)
      for (int32_t t = 0; t < pw[k]; t++)
        for (int32_t r = t; r < pr[k]; r++) cs_di_entry(T, sub[sb[k] + r], sub[sb[k]] + t, 1.0);
    cs_di *L = cs_di_compress(T);
    cs_di_spfree(T);
    return L;
  }
};

// A generated problem: 3 entries per column, some dense columns, groups
// (one sharing a column with a dense one) and a two-vector group.
Problem generated(std::mt19937 &rng, int32_t m, int32_t n, int32_t ndense) {
  Problem p;
  p.m = m, p.n = n;
  p.a.resize(n);
  p.adense.assign(n, 0);
  std::uniform_real_distribution<double> u(0.5, 2.0);
  for (int32_t j = 0; j < n; j++) {
    std::set<int32_t> rows;
    const int32_t cnt = j < ndense ? m / 2 : 3;
    while ((int32_t)rows.size() < cnt) rows.insert((int32_t)(rng() % m));
    for (int32_t r : rows) p.a[j].push_back({r, u(rng)});
    if (j < ndense) p.adense[j] = 1;
  }
  p.w = {{{0, 1.0}, {ndense, 2.0}, {ndense + 1, 1.0}}, {{ndense + 2, 1.0}, {ndense + 3, 1.0}}};
  p.wdense = {1, 1};
  p.u = {{{ndense + 4, 1.0}, {ndense + 5, 2.0}}};
  p.v = {{{ndense + 5, 1.0}}};
  p.pdense = {1};
  return p;
}

TEST(IpfacSetupDense, NothingDense) {
  Env e;
  Problem p;
  p.m = 3, p.n = 2;
  p.a = {{{0, 1.0}, {1, 1.0}}, {{2, 1.0}}};
  p.adense = {0, 0};
  Factored S(e, p);
  S.F->iinf[5] = 77;
  EXPECT_EQ(S.run(), 0);
  EXPECT_EQ(S.F->dense, nullptr);
  EXPECT_EQ(S.F->iinf[5], 77);
  EXPECT_EQ(S.F->tinfcount[115], 1);
}

TEST(IpfacSetupDense, DotaHoldsEachColumnsReach) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 4; trial++) {
    Env e;
    Problem p = generated(rng, 60 + 20 * trial, 90 + 30 * trial, 3 + trial);
    Factored S(e, p);
    ASSERT_EQ(S.run(), 0);
    const ipfacdense *D = S.F->dense;
    ASSERT_NE(D, nullptr);
    ASSERT_GT(D->ndota, 0);
    const int32_t m = p.m, d = D->ndota;
    // B column by column, in the new numbering, through the row map.
    cs_di *Bt = cs_di_spalloc(m, d, 1, 1, 1);
    int64_t nb = 0;
    std::vector<std::set<int32_t>> bcols(d);
    for (int32_t q = 0; q < d; q++) {
      const int32_t t = D->dotaslot[D->dotaorder[q]];
      for (int32_t k = 0; k < D->termcnt[2 * t]; k++)
        for (auto &x : p.a[D->entcol[D->termentbeg[t] + k]]) bcols[q].insert(S.inv[x.first]);
      for (int32_t r : bcols[q]) cs_di_entry(Bt, r, q, 1.0);
      nb += (int64_t)bcols[q].size();
    }
    cs_di *B = cs_di_compress(Bt);
    cs_di *L = S.factor();
    std::vector<int32_t> xi(2 * (size_t)m);
    int64_t reachtotal = 0;
    for (int32_t q = 0; q < d; q++) {
      const int32_t top = cs_di_reach(L, B, q, xi.data(), nullptr);
      std::set<int32_t> reach(xi.begin() + top, xi.begin() + m);
      std::set<int32_t> have(D->dotacolrow + D->dotacolbeg[q], D->dotacolrow + D->dotacolbeg[q] + D->dotacolcnt[q]);
      EXPECT_EQ((int32_t)have.size(), D->dotacolcnt[q]);  // no repeats
      for (int32_t r : reach) EXPECT_TRUE(have.count(r)) << "column " << q << " row " << r;
      reachtotal += (int64_t)reach.size();
      for (int32_t i = 0; i < m; i++) xi[i] = 0;  // cs_di_reach leaves its marks flipped back
    }
    EXPECT_GE(D->dotannz, reachtotal);
    EXPECT_EQ(S.F->linf[10], nb);
    EXPECT_EQ(S.F->linf[11], D->dotannz);
    // Row-wise and column-wise forms: the same entries, both sorted.
    std::set<std::pair<int32_t, int32_t>> byrow, bycol;
    for (int32_t r = 0; r < m; r++)
      for (int32_t k = 0; k < D->dotarowcnt[r]; k++) {
        if (k) EXPECT_LT(D->dotarowcol[D->dotarowbeg[r] + k - 1], D->dotarowcol[D->dotarowbeg[r] + k]);
        byrow.insert({r, D->dotarowcol[D->dotarowbeg[r] + k]});
      }
    for (int32_t q = 0; q < d; q++)
      for (int32_t k = 0; k < D->dotacolcnt[q]; k++) bycol.insert({D->dotacolrow[D->dotacolbeg[q] + k], q});
    EXPECT_EQ(byrow, bycol);
    EXPECT_EQ((int64_t)byrow.size(), D->dotannz);
    // Increasing fill.
    for (int32_t q = 1; q < d; q++) EXPECT_LE(D->dotacolcnt[q - 1], D->dotacolcnt[q]);
    // One-column dotA columns: every A entry found at its place, with its value.
    std::vector<int64_t> fill(m, 0);
    for (int32_t q = 0; q < d; q++) {
      const int32_t t = D->dotaslot[D->dotaorder[q]];
      if (D->termcnt[2 * t] != 1) continue;
      for (auto &x : p.a[D->entcol[D->termentbeg[t]]]) {
        const int32_t r = S.inv[x.first];
        const int64_t at = D->dotainbeg[r] + fill[r]++;
        EXPECT_EQ(D->dotarowcol[D->dotarowbeg[r] + D->dotainplace[at]], q);
        EXPECT_EQ(D->dotainval[at], x.second);
      }
    }
    for (int32_t r = 0; r < m; r++) EXPECT_EQ(D->dotainbeg[r] + fill[r], D->dotainbeg[r + 1]);
    // dotA' y: either the sorted distinct A columns of the dotA columns, or a plan.
    if (D->dotaexplicit) {
      EXPECT_NE(D->dotaplan, nullptr);
    } else {
      std::set<int32_t> used;
      for (int32_t q = 0; q < d; q++) {
        const int32_t t = D->dotaslot[q];
        used.insert(D->entcol + D->termentbeg[t], D->entcol + D->termentbeg[t] + D->termcnt[2 * t]);
      }
      EXPECT_EQ(std::vector<int32_t>(D->dotaacol, D->dotaacol + D->ndotaacol),
                std::vector<int32_t>(used.begin(), used.end()));
    }
    // The Gram engine and the counts.
    ASSERT_NE(D->gram, nullptr);
    int64_t chunks = 0;
    for (int32_t c = 0; c < D->gramnchunk; c++) chunks += D->gramchunksize[c];
    EXPECT_EQ(chunks, d);
    EXPECT_EQ(S.F->iinf[6], 3 + trial);
    EXPECT_EQ(S.F->iinf[5], 3 + trial + 2 + 2);
    EXPECT_EQ(D->schurchol != nullptr, D->nschur > 0);
    cs_di_spfree(B);
    cs_di_spfree(Bt);
    cs_di_spfree(L);
  }
}

TEST(IpfacSetupDense, RowsOnlyDenseColumnsReach) {
  // Row 3 lies only in dense column 0; rows 0-2 in sparse columns.
  Env e;
  Problem p;
  p.m = 4, p.n = 3;
  p.a = {{{0, 1.0}, {1, 1.0}, {2, 1.0}, {3, 1.0}}, {{0, 1.0}, {1, 2.0}}, {{2, 1.0}}};
  p.adense = {1, 0, 0};
  Factored S(e, p);
  ASSERT_EQ(S.run(), 0);
  EXPECT_EQ(S.F->iinf[4], 1);
  EXPECT_EQ(S.F->iinf[6], 1);
  EXPECT_EQ(S.F->iinf[7], 0);
  ASSERT_NE(S.F->dense, nullptr);
  EXPECT_NE(S.F->dense->schurchol, nullptr);  // one Schur row
}

TEST(IpfacSetupDense, NoSchurRangeNoSecondFactor) {
  // A flagged group on empty columns: one single term, aU = aV = 0.
  Env e;
  Problem p;
  p.m = 3, p.n = 4;
  p.a = {{{0, 1.0}, {1, 1.0}}, {{1, 1.0}, {2, 1.0}}, {}, {}};
  p.adense = {0, 0, 0, 0};
  p.w = {{{2, 1.0}, {3, 1.0}}};
  p.wdense = {1};
  Factored S(e, p);
  ASSERT_EQ(S.run(), 0);
  const ipfacdense *D = S.F->dense;
  ASSERT_NE(D, nullptr);
  EXPECT_EQ(D->nschur, 0);
  EXPECT_EQ(D->schurchol, nullptr);
  // Solve count: the dotA product alone plus 2 aV (aV + 1) = 0.
  EXPECT_EQ(bigint_compare(&S.F->biinf[35], &S.F->biinf[33]), 0);
}

TEST(IpfacSetupDense, FailingAllocations) {
  std::mt19937 rng(3);
  Problem p = generated(rng, 40, 60, 3);
  for (int64_t k = 1;; k++) {
    Env e;
    Factored S(e, p);
    const int32_t st = S.run(k);
    const bool failed = e.fa.failed;
    EXPECT_EQ(st, failed ? 1 : 0) << k;
    if (!failed) break;
  }
}

}  // namespace
