// Numeric stage of the dense part and the products of its terms, on block
// records laid out here by hand (one fixture per block type), checked against
// the algebra they stand for: the split of a two-vector group, the 2x2 block
// matrices, the merge of parallel columns and the order of the extra terms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "cpub/bufenv.h"
#include "cpub/spmat.h"
#include "homo/ipfac.h"
#include "homo/ipfacdense.h"
#include "homo/ipfacdensenum.h"
#include "math/spchol.h"
#include "math/spm32.h"
#include "support/mathfixture.h"
#include "support/testsupport.h"

namespace {

using Vec = std::vector<double>;
using IVec = std::vector<int32_t>;

// One term slot: its id, its entries on non-dense and on dense columns, and
// the range it goes to: 'P' parallel, 'S' Schur, 'E' extra, '1' single.
struct Slot {
  int32_t id;
  IVec nd, d;
  char range;
};
struct Block {
  int32_t type;
  IVec cols;  // dense with leader, other dense, non-dense
  int32_t nd, npar;
  std::vector<Slot> slots;
};

// A block record in vectors owned by the test; D points into them.
struct Rec {
  ipfacdense D{};
  IVec blktype, blkncol, blknterm, blknpar, blkndense, blkcolbeg, blktermbeg, blkterm, blkcol, blkparbeg, parleader;
  IVec termcnt, termentbeg, entcol, blkwsbeg, termorder, termpos, extorder, extpos;
  Vec entval, blkws, schurdiag, parratio, partan, parquot;

  Rec(const Rec &) = delete;
  Rec(const std::vector<Block> &blocks, const IVec &leaders = {}, const Vec &ratios = {}) {
    int32_t np = 0, ns = 0, ne = 0, n1 = 0;
    for (const Block &b : blocks)
      for (const Slot &s : b.slots) (s.range == 'P' ? np : s.range == 'S' ? ns : s.range == 'E' ? ne : n1)++;
    int32_t cur[4] = {0, np, np + ns, np + ns + ne};
    int32_t ws = 0;
    for (const Block &b : blocks) {
      int32_t ncol = (int32_t)b.cols.size(), nt = (int32_t)b.slots.size();
      blktype.push_back(b.type);
      blkncol.push_back(ncol);
      blknterm.push_back(nt);
      blknpar.push_back(b.npar);
      blkndense.push_back(b.nd);
      blkcolbeg.push_back((int32_t)blkcol.size());
      blktermbeg.push_back((int32_t)blkterm.size());
      blkparbeg.push_back(blkparbeg.empty() ? 0 : blkparbeg.back() + blknpar[blknpar.size() - 2]);
      blkcol.insert(blkcol.end(), b.cols.begin(), b.cols.end());
      blkwsbeg.push_back(ws);
      ws += b.type == 6 ? 1 : b.type == 7 ? ncol * nt : (b.type == 3 || b.type == 5) ? ncol + 9 : ncol + 2;
      for (const Slot &s : b.slots) {
        int32_t slot = (int32_t)blkterm.size();
        blkterm.push_back(s.id);
        termcnt.push_back((int32_t)s.nd.size());
        termcnt.push_back((int32_t)s.d.size());
        termentbeg.push_back((int32_t)entcol.size());
        entcol.insert(entcol.end(), s.nd.begin(), s.nd.end());
        entcol.insert(entcol.end(), s.d.begin(), s.d.end());
        int32_t r = s.range == 'P' ? 0 : s.range == 'S' ? 1 : s.range == 'E' ? 2 : 3;
        termorder.resize(np + ns + ne + n1);
        termorder[cur[r]++] = slot;
      }
    }
    int32_t nterm = (int32_t)blkterm.size();
    termpos.resize(nterm);
    for (int32_t i = 0; i < nterm; i++) termpos[termorder[i]] = i;
    entval.assign(entcol.size(), NAN);
    blkws.assign(ws, NAN);
    schurdiag.assign(np + ns, NAN);
    extorder.assign(ns + ne, -1);
    extpos.assign(ns + ne, -1);
    parleader = leaders;
    parratio = ratios;
    partan.assign(np, NAN);
    parquot.assign(np, NAN);
    D.nblk = (int32_t)blocks.size();
    D.nterm = nterm;
    D.nblkcol = (int32_t)blkcol.size();
    D.blktype = blktype.data();
    D.blkncol = blkncol.data();
    D.blknterm = blknterm.data();
    D.blknpar = blknpar.data();
    D.blkndense = blkndense.data();
    D.blkcolbeg = blkcolbeg.data();
    D.blktermbeg = blktermbeg.data();
    D.blkterm = blkterm.data();
    D.blkcol = blkcol.data();
    D.blkparbeg = blkparbeg.data();
    D.parleader = parleader.data();
    D.parratio = parratio.data();
    D.partan = partan.data();
    D.parquot = parquot.data();
    D.nent = (int32_t)entcol.size();
    D.termcnt = termcnt.data();
    D.termentbeg = termentbeg.data();
    D.entcol = entcol.data();
    D.entval = entval.data();
    D.blkwsbeg = blkwsbeg.data();
    D.blkws = blkws.data();
    D.termorder = termorder.data();
    D.termpos = termpos.data();
    D.npar = np;
    D.nschur = ns;
    D.nextra = ne;
    D.nsingle = n1;
    D.nschurext = ns + ne;
    D.extorder = extorder.data();
    D.extpos = extpos.data();
    D.schurdiag = schurdiag.data();
    D.nnonpos = -1;
  }
  const double *ws(int32_t b) const { return blkws.data() + blkwsbeg[b]; }
  // The values of slot s as a dense vector over n columns.
  Vec slotvec(int32_t s, int32_t n) const {
    Vec v(n, 0.0);
    for (int32_t e = termentbeg[s]; e < termentbeg[s] + termcnt[2 * s] + termcnt[2 * s + 1]; e++)
      v[entcol[e]] = entval[e];
    return v;
  }
};

// Columns of a sparse matrix over n rows: (row, value) lists.
using Cols = std::vector<std::vector<std::pair<int32_t, double>>>;

struct Fix {
  sysenv *sys = nullptr;
  bufenv *pool = nullptr;
  mathenv *T = nullptr;
  ipfac *F = nullptr;
  spm32 *W = nullptr, *P1 = nullptr, *P2 = nullptr;
  int32_t n;

  spm32 *make(const Cols &c) {
    int64_t nz = 1;
    for (auto &col : c) nz += (int64_t)col.size();
    spm32 *A = spm32_create(sys, T, (int32_t)c.size(), n, nz);
    int64_t at = 0;
    for (size_t j = 0; j < c.size(); j++) {
      A->start[j] = at;
      A->nzs[j] = (int32_t)c[j].size();
      for (auto &e : c[j]) {
        A->sub[at] = e.first;
        A->val[at++] = e.second;
      }
    }
    return A;
  }
  // With fa the memory functions are the failing ones of the test.
  Fix(int32_t n_, const Cols &w, const Cols &p1 = {}, const Cols &p2 = {}, lyraxtest::FailAlloc *fa = nullptr) : n(n_) {
    if (fa)
      sys = sysenv_create(1, 10, fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                          lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
    else
      sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    pool = bufenv_create(sys, 64, 0);
    T = mathenv_create(sys, pool);
    F = ipfac_create(sys, pool, pool, T, nullptr, 0, 1, n, 0, (int32_t)w.size(), (int32_t)p1.size(), 1);
    W = make(w);
    P1 = make(p1);
    P2 = make(p2);
  }
  // A sparse Cholesky object of a dense pattern of the given order.
  spchol *densechol(int32_t order) {
    int32_t st = -1;
    spchol *S = spchol_create(sys, pool, T, 1, order, 0, &st);
    EXPECT_EQ(st, 0);
    int32_t np = 0;
    IVec perm(order + 1), width(order + 1), rows(order + 1), run(order + 1), iw(12 * order + order * order + 8);
    std::vector<int64_t> lw(order + 1);
    EXPECT_EQ(spchol_analyze(S, 0, 64, order, nullptr, nullptr, nullptr, nullptr, perm.data(), &np, width.data(),
                             rows.data(), run.data(), 0, (int64_t)iw.size(), iw.data(), lw.data()),
              0);
    EXPECT_EQ(spchol_setup(S, order, nullptr, nullptr, nullptr, np, width.data(), rows.data(), run.data()), 0);
    return S;
  }
  spchol *schur = nullptr;
  ~Fix() {
    spchol_destroy(&schur);
    F->dense = nullptr;  // the record belongs to the test
    ipfac_destroy(&F);
    spm32_free(&W);
    spm32_free(&P1);
    spm32_free(&P2);
    mathenv_free(&T);
    bufenv_delete(&pool);
    sysenv_delete(&sys);
  }
  void prepare(Rec &R) {
    if (R.D.nschur > 0 && R.D.schurchol == nullptr) {
      spchol_destroy(&schur);
      R.D.schurchol = schur = densechol(R.D.nschur);
    }
    F->dense = &R.D;
  }
  int32_t run(Rec &R, const Vec &p, const Vec &q) {
    prepare(R);
    return ipfac_densenumeric(F, p.data(), q.data(), W, P1, P2);
  }
};

double relerr(double a, double b) { return std::fabs(a - b) / std::fmax(1.0, std::fabs(b)); }

// A block of one two-vector group over the given columns (the first nd dense).
Block pairblock(int32_t n, int32_t g1, const IVec &wcols, int32_t acol, int32_t nd) {
  Block b{3, {}, nd, 0, {}};
  b.cols = wcols;
  IVec ndc(wcols.begin() + nd, wcols.end()), dc(wcols.begin(), wcols.begin() + nd);
  for (int32_t i = 0; i < nd; i++) b.slots.push_back({wcols[i], {wcols[i]}, {}, 'S'});
  // Entries in w's stored order: non-dense, then dense.
  b.slots.push_back({n + g1, ndc, dc, 'E'});
  IVec ndc2, dc2;
  for (int32_t c : ndc)
    if (c != acol) ndc2.push_back(c);
  for (int32_t c : dc)
    if (c != acol) dc2.push_back(c);
  b.slots.push_back({n + g1 + 1, ndc2, dc2, 'E'});
  return b;
}

TEST(IpfacDenseNumeric, TwoVectorGroupSplitsExactly) {
  std::mt19937 rng(21);
  std::uniform_real_distribution<double> u(-2.0, 2.0), pos(0.5, 3.0);
  const int32_t n = 7;
  for (int trial = 0; trial < 40; trial++) {
    SCOPED_TRACE(trial);
    // w over a random subset of the columns in random order, a one of them.
    IVec perm(n);
    for (int32_t j = 0; j < n; j++) perm[j] = j;
    std::shuffle(perm.begin(), perm.end(), rng);
    int32_t len = 1 + trial % n, nd = (trial / 3) % 3 < len ? (trial / 3) % 3 : 0;
    IVec wcols(perm.begin(), perm.begin() + len);
    int32_t acol = wcols[trial % len];
    std::vector<std::pair<int32_t, double>> w;
    for (int32_t c : wcols) w.push_back({c, u(rng)});
    double alpha = u(rng);
    Fix f(n, {}, {w}, {{{acol, alpha}}});
    Rec R({pairblock(n, 0, wcols, acol, nd)});
    Vec p(n);
    for (auto &x : p) x = pos(rng);
    ASSERT_EQ(f.run(R, p, {}), 0);
    Vec u1 = R.slotvec(nd, n), u2 = R.slotvec(nd + 1, n);
    const double *t = R.ws(0) + len;
    // The weights from the pivots: a = -(1/bj + S11), c = -(1/bm + S22).
    double s11 = 0, s12 = 0, s22 = 0, s11nd = 0, s12nd = 0, s22nd = 0;
    for (int32_t i = 0; i < len; i++) {
      int32_t j = wcols[i];
      s11 += u1[j] * u1[j] / p[j];
      s12 += u1[j] * u2[j] / p[j];
      s22 += u2[j] * u2[j] / p[j];
      if (i >= nd) s11nd += u1[j] * u1[j] / p[j], s12nd += u1[j] * u2[j] / p[j], s22nd += u2[j] * u2[j] / p[j];
    }
    double a = t[0], b = t[1] * a, c = t[2] + b * t[1];
    double bj = -1.0 / (a + s11), bm = -1.0 / (c + s22);
    EXPECT_NEAR(b, -s12, 1e-12);
    EXPECT_EQ(u1[acol], 1.0);
    EXPECT_EQ(u2[acol], 0.0);
    if (len == 1) EXPECT_NEAR(bm, 1.0, 1e-12);
    double scale = 0;
    for (auto &e : w) scale = std::fmax(scale, std::fabs(alpha * e.second));
    for (int32_t r = 0; r < n; r++)
      for (int32_t s = 0; s < n; s++) {
        double wr = 0, ws = 0;
        for (auto &e : w) wr += e.first == r ? e.second : 0, ws += e.first == s ? e.second : 0;
        double want = alpha * (wr * (s == acol) + (r == acol) * ws);
        EXPECT_NEAR(bj * u1[r] * u1[s] + bm * u2[r] * u2[s], want, 1e-12 * std::fmax(1.0, scale)) << r << " " << s;
      }
    // The inverse of M and the non-dense sums.
    double det = a * c - b * b;
    EXPECT_LT(relerr(t[3], c / det), 1e-12);
    EXPECT_LT(relerr(t[4], -b / det), 1e-12);
    EXPECT_LT(relerr(t[5], a / det), 1e-12);
    EXPECT_NEAR(t[6], s11nd, 1e-12);
    EXPECT_NEAR(t[7], s12nd, 1e-12);
    EXPECT_NEAR(t[8], s22nd, 1e-12);
    // Dense columns: entry value 1 and their roots first.
    for (int32_t i = 0; i < nd; i++) {
      EXPECT_EQ(R.entval[R.termentbeg[i]], 1.0);
      EXPECT_EQ(R.ws(0)[i], std::sqrt(p[wcols[i]]));
      EXPECT_EQ(R.schurdiag[i], std::sqrt(p[wcols[i]]));
    }
  }
}

TEST(IpfacDenseNumeric, VanishingMu) {
  const int32_t n = 3;
  // mu at the noise level, every other entry 0: both terms vanish.
  {
    Fix f(n, {}, {{{0, 0.0}, {1, 1e-15}, {2, 0.0}}}, {{{1, 4.0}}});
    Rec R({pairblock(n, 0, {0, 1, 2}, 1, 0)});
    ASSERT_EQ(f.run(R, {1, 1, 1}, {}), 0);
    const double want[9] = {4.0, 0, 4.0, 0.25, 0, 0.25, 0, 0, 0};
    for (int i = 0; i < 9; i++) EXPECT_EQ(R.ws(0)[3 + i], want[i]) << i;
    for (double v : R.entval) EXPECT_EQ(v, 0.0);
  }
  // mu = 0 with another entry non-zero: the group cannot be split; a NaN in
  // the group makes NaN extra values. Status 3 for both, no stop.
  for (double bad : {0.0, (double)NAN}) {
    Fix f(n, {}, {{{0, 0.5}, {1, bad}, {2, bad == 0.0 ? 0.0 : 1.0}}}, {{{1, 4.0}}});
    Rec R({pairblock(n, 0, {0, 1, 2}, 1, 0)});
    EXPECT_EQ(f.run(R, {1, 1, 1}, {}), 3);
  }
}

// Two type-6 blocks: column 0 in the Schur range, column 1 parallel to it.
TEST(IpfacDenseNumeric, ParallelColumnsMerge) {
  const int32_t n = 2;
  Fix f(n, {});
  Rec R({{6, {0}, 1, 0, {{0, {0}, {}, 'S'}}}, {6, {1}, 1, 1, {{1, {}, {}, 'P'}}}}, {1}, {2.0});
  spchol *S = f.densechol(1);
  double *val = nullptr;
  int64_t *valbeg = nullptr;
  spchol_getstructure(S, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &valbeg, &val);
  val[valbeg[0]] = 5.0;
  R.D.schurchol = S;
  ASSERT_EQ(f.run(R, {4.0, 4.0}, {}), 0);
  EXPECT_EQ(R.partan[0], 2.0);
  EXPECT_EQ(R.parquot[0], 1.0);
  EXPECT_NEAR(R.schurdiag[0], 2.0 * std::sqrt(5.0), 1e-15);
  EXPECT_NEAR(R.schurdiag[1], 2.0 * std::sqrt(5.0), 1e-15);
  EXPECT_EQ(R.entval[0], 1.0);  // the leader's one entry
  EXPECT_EQ(val[valbeg[0]], 0.0);
  EXPECT_EQ(R.D.nnonpos, 0);
  spchol_destroy(&S);
}

// Type-2 blocks of one group on one non-dense column: key 1/q + e^2/p.
Block type2(int32_t n, int32_t k, int32_t col) { return {2, {col}, 0, 0, {{n + k, {col}, {}, 'E'}}}; }

TEST(IpfacDenseNumeric, ExtraKeysSorted) {
  const int32_t n = 3;
  Fix f(n, {{{0, 0.0}}, {{1, 0.0}}, {{2, 0.0}}});
  Rec R({type2(n, 0, 0), type2(n, 1, 1), type2(n, 2, 2)});
  ASSERT_EQ(f.run(R, {1, 1, 1}, {-0.5, 1.0 / 3.0, -1.0}), 0);
  EXPECT_EQ(R.extorder, (IVec{0, 2, 1}));
  EXPECT_EQ(R.extpos, (IVec{0, 2, 1}));
  EXPECT_EQ(R.D.nnonpos, 2);
  EXPECT_EQ(R.ws(0)[1], 2.0);  // r0 = -(1/q + s)
  EXPECT_EQ(R.ws(0)[2], 0.0);  // r1 = s_nd
  // A NaN weight makes a NaN extra value: status 3, not a stop.
  Rec R2({type2(n, 0, 0), type2(n, 1, 1), type2(n, 2, 2)});
  EXPECT_EQ(f.run(R2, {1, 1, 1}, {-0.5, NAN, -1.0}), 3);
}

TEST(IpfacDenseNumeric, GroupSums) {
  // Type 2 with one dense column: r0 = -(1/q + s), r1 = s_nd.
  // Type 4: r0 = -(1/q1 + s_d(first)), r1 = -1/q2.
  const int32_t n = 5;
  Fix f(n, {{{0, 2.0}, {1, 3.0}}, {{2, 1.0}, {3, -2.0}}, {{3, 0.5}, {4, 1.0}}});
  Rec R({{2, {1, 0}, 1, 0, {{1, {1}, {}, 'S'}, {n + 0, {0}, {1}, 'E'}}},
         {4, {3, 2, 4}, 1, 0, {{3, {3}, {}, 'S'}, {n + 1, {2}, {3}, 'E'}, {n + 2, {4}, {3}, '1'}}}});
  Vec p = {4.0, 9.0, 1.0, 16.0, 2.0};
  ASSERT_EQ(f.run(R, p, {0.5, 0.25, -2.0}), 0);
  const double *w0 = R.ws(0), *w1 = R.ws(1);
  EXPECT_EQ(w0[0], 3.0);
  EXPECT_EQ(w0[1], 2.0);
  EXPECT_DOUBLE_EQ(w0[2], -(2.0 + 4.0 / 4.0 + 9.0 / 9.0));
  EXPECT_DOUBLE_EQ(w0[3], 1.0);
  EXPECT_DOUBLE_EQ(w1[3], -(4.0 + 4.0 / 16.0));
  EXPECT_DOUBLE_EQ(w1[4], 0.5);
  EXPECT_EQ(R.slotvec(1, n), (Vec{2.0, 3.0, 0, 0, 0}));
  EXPECT_EQ(R.slotvec(3, n), (Vec{0, 0, 1.0, -2.0, 0}));
  EXPECT_EQ(R.slotvec(4, n), (Vec{0, 0, 0, 0.5, 1.0}));
  EXPECT_EQ(R.schurdiag, (Vec{3.0, 4.0}));
  EXPECT_EQ(R.D.nnonpos, 0);  // keys -r0 are positive
}

// A type-5 block: two structured groups over columns 0..2, no dense column.
Rec type5rec(int32_t n) { return Rec({{5, {0, 1, 2}, 0, 0, {{n + 0, {0, 1}, {}, 'E'}, {n + 1, {1, 2}, {}, 'E'}}}}); }

TEST(IpfacDenseNumeric, TwoGroupBlock) {
  const int32_t n = 3;
  Fix f(n, {{{0, 1.0}, {1, 2.0}}, {{1, -1.0}, {2, 3.0}}});
  Vec p = {2.0, 4.0, 8.0}, q = {0.5, -0.25};
  Rec R1 = type5rec(n);
  ASSERT_EQ(f.run(R1, p, q), 0);
  double s11 = 1.0 / 2 + 4.0 / 4, s12 = 2.0 * -1.0 / 4, s22 = 1.0 / 4 + 9.0 / 8;
  double a = -(2.0 + s11), b = -s12, c = -(-4.0 + s22), det = a * c - b * b;
  const double want[9] = {a, b / a, c - b * b / a, c / det, -b / det, a / det, s11, s12, s22};
  for (int i = 0; i < 9; i++) EXPECT_LT(relerr(R1.ws(0)[3 + i], want[i]), 1e-14) << i;
  Vec roots(R1.ws(0), R1.ws(0) + 3);
  EXPECT_EQ(roots, (Vec{std::sqrt(2.0), 2.0, std::sqrt(8.0)}));
  // Extra keys -a and -(c - b^2/a), sorted.
  EXPECT_EQ(R1.D.nnonpos, (-a <= 0) + (-(c - b * b / a) <= 0));
  // Bad scalings and a singular matrix end the stage with 3.
  for (double bad : {-1.0, (double)INFINITY, (double)NAN}) {
    SCOPED_TRACE(bad);
    Rec Rb = type5rec(n);
    Vec pb = p;
    pb[1] = bad;
    EXPECT_EQ(f.run(Rb, pb, q), 3);
    EXPECT_EQ(Rb.D.nnonpos, -1);
    for (double v : Rb.schurdiag) EXPECT_TRUE(std::isnan(v));
  }
  // M singular: with p = (1, 4, 9) S11 = 2, S12 = -1/2, S22 = 5/4, and
  // q = (-1, -1) gives a = -1, c = -1/4, a c = b^2.
  Rec Rs = type5rec(n);
  EXPECT_EQ(f.run(Rs, {1.0, 4.0, 9.0}, {-1.0, -1.0}), 3);
}

TEST(IpfacDenseNumeric, FailedBlockStopsLaterTwoGroupBlocksOnly) {
  // Two type-5 blocks and a type-6 block after them; the first fails.
  const int32_t n = 7;
  Fix f(n, {{{0, 1.0}, {1, 2.0}}, {{1, -1.0}, {2, 3.0}}, {{3, 1.0}, {4, 2.0}}, {{4, -1.0}, {5, 3.0}}});
  Rec R({{5, {0, 1, 2}, 0, 0, {{n + 0, {0, 1}, {}, 'E'}, {n + 1, {1, 2}, {}, 'E'}}},
         {5, {3, 4, 5}, 0, 0, {{n + 2, {3, 4}, {}, 'E'}, {n + 3, {4, 5}, {}, 'E'}}},
         {6, {6}, 1, 0, {{6, {6}, {}, 'S'}}}});
  EXPECT_EQ(f.run(R, {-1, 1, 1, 1, 1, 1, 9}, {1, 1, 1, 1}), 3);
  for (int i = 0; i < 12; i++) EXPECT_TRUE(std::isnan(R.ws(1)[i])) << i;  // second block untouched
  EXPECT_EQ(R.ws(2)[0], 3.0);                                             // type 6 still done
  EXPECT_TRUE(std::isnan(R.schurdiag[0]));
}

TEST(IpfacDenseNumeric, DiagonalZeroBlock) {
  // Type 7: two groups of weight 1 over columns 2 and 0.
  const int32_t n = 3;
  Fix f(n, {{{0, 1.5}, {2, -1.0}}, {{2, 4.0}, {0, 0.5}}});
  Rec R({{7, {2, 0}, 0, 0, {{n + 0, {2}, {}, 'S'}, {n + 1, {0}, {}, 'S'}}}});
  ASSERT_EQ(f.run(R, {1, 1, 1}, {1.0, 1.0}), 0);
  // (term i, column position c) at i + 2 c; column positions: 2 -> 0, 0 -> 1.
  EXPECT_EQ(Vec(R.ws(0), R.ws(0) + 4), (Vec{-1.0, 4.0, 1.5, 0.5}));
  EXPECT_EQ(R.entval, (Vec{1.0, 1.0}));
  EXPECT_EQ(R.schurdiag, (Vec{1.0, 1.0}));
}

// Products: a type-6 leader, a type-6 parallel column, a type-4 block, a
// type-3 block and a type-7 block, with the extra order reversed.
TEST(IpfacDenseTermProd, PositionsAndValues) {
  const int32_t n = 9;
  Fix f(n, {{{2, 1.0}, {3, 1.0}}, {{3, 1.0}, {4, 1.0}}, {{7, 1.0}}, {{8, 1.0}}}, {{{5, 1.0}, {6, 1.0}}}, {{{5, 1.0}}});
  const int32_t g1 = 4;
  Rec R({{6, {0}, 1, 0, {{0, {0}, {}, 'S'}}},
         {6, {1}, 1, 1, {{1, {}, {}, 'P'}}},
         {4, {3, 2, 4}, 1, 0, {{3, {3}, {}, 'S'}, {n + 0, {2}, {3}, 'E'}, {n + 1, {4}, {3}, '1'}}},
         {3, {5, 6}, 0, 0, {{n + g1, {5, 6}, {}, 'E'}, {n + g1 + 1, {6}, {}, 'E'}}},
         {7, {7, 8}, 0, 0, {{n + 2, {7}, {}, 'S'}, {n + 3, {8}, {}, 'S'}}}},
        {1}, {1.0});
  // Entry values and the extra order set by hand: the extras reversed.
  R.entval = {1.0, 1.0, 2.0, -3.0, 5.0, 7.0, 0.5, -0.25, 4.0, 1.0, 1.0};
  R.D.entval = R.entval.data();
  R.extorder = {0, 1, 2, 3, 6, 5, 4};  // nschur 4, nextra 3
  R.D.extorder = R.extorder.data();
  for (int i = 0; i < 7; i++) R.extpos[R.extorder[i]] = i;
  f.F->dense = &R.D;
  Vec x = {1, 2, 3, 4, 5, 6, 7, 8, 9}, y(R.D.nterm, NAN);
  ipfac_densetermprod(f.F, x.data(), y.data(), -2.0);
  // Positions: P0 = col 1; S1 = col 0, S2 = col 3, S3..S4 = type 7;
  // E5..E7 = type-4 group, pair slot 1, pair slot 2 (placed reversed); single 8.
  double g4 = 2.0 * 3, p1 = 0.5 * 6 + -0.25 * 7, p2 = 4.0 * 7, s4 = 5.0 * 5;
  Vec want = {-2.0 * 2, -2.0 * 1, -2.0 * 4, 0, 0, -2.0 * p2, -2.0 * p1, -2.0 * g4, -2.0 * s4};
  ASSERT_EQ(R.D.nterm, 9);
  for (int i = 0; i < 9; i++) EXPECT_DOUBLE_EQ(y[i], want[i]) << i;
  // No vector: zeros everywhere.
  ipfac_densetermprod(f.F, nullptr, y.data(), 1.0);
  for (double v : y) EXPECT_EQ(v, 0.0);
  // Without a record nothing is written.
  f.F->dense = nullptr;
  y.assign(9, 7.0);
  ipfac_densetermprod(f.F, x.data(), y.data(), 1.0);
  for (double v : y) EXPECT_EQ(v, 7.0);
}

// Scratch that cannot be had: status 1 and no extra order written; no leak.
TEST(IpfacDenseNumeric, ScratchShortage) {
  const int32_t n = 5;
  for (int64_t k = 1;; k++) {
    SCOPED_TRACE(k);
    lyraxtest::FailAlloc fa;
    int32_t st;
    {
      Fix f(n, {{{0, 2.0}, {1, 3.0}}, {{2, 1.0}, {3, -2.0}}, {{3, 0.5}, {4, 1.0}}}, {}, {}, &fa);
      Rec R({{2, {1, 0}, 1, 0, {{1, {1}, {}, 'S'}, {n + 0, {0}, {1}, 'E'}}},
             {4, {3, 2, 4}, 1, 0, {{3, {3}, {}, 'S'}, {n + 1, {2}, {3}, 'E'}, {n + 2, {4}, {3}, '1'}}}});
      f.prepare(R);
      Vec p = {4.0, 9.0, 1.0, 16.0, 2.0}, q = {0.5, 0.25, -2.0};
      fa.fail_at = fa.count + k;
      st = ipfac_densenumeric(f.F, p.data(), q.data(), f.W, f.P1, f.P2);
      fa.fail_at = 0;
      ASSERT_TRUE(st == 0 || st == 1);
      if (st == 1) {
        EXPECT_EQ(R.extorder, IVec(4, -1));
        EXPECT_EQ(R.D.nnonpos, -1);
        if (k <= 2)
          for (double v : R.entval) EXPECT_TRUE(std::isnan(v));
      }
    }
    EXPECT_EQ(fa.live, 0);
    if (st == 0) break;
  }
}

// The numeric stage on a record built by the set-up's block builder: two
// parallel dense columns, a two-vector group and two structured rank-one
// groups (a type-5 block).
struct Built {
  Fix f;
  spmat *A = nullptr;
  std::vector<int32_t> adense, wdense, pdense, leader;
  int32_t status;
  static constexpr int32_t n = 8, m = 4;
  Built() : f(n, {{{5, 1.0}, {6, 2.0}}, {{6, -1.0}, {7, 3.0}}}, {{{2, 0.5}, {3, -2.0}, {4, 1.5}}}, {{{3, 0.75}}}) {
    // A: column 1 = 2 x column 0; every other column one or two entries.
    const std::vector<std::vector<std::pair<int32_t, double>>> cols = {{{0, 1.0}, {2, -1.0}},
                                                                       {{0, 2.0}, {2, -2.0}},
                                                                       {{1, 1.0}},
                                                                       {{3, 1.0}},
                                                                       {{0, 1.0}, {1, 1.0}},
                                                                       {{2, 1.0}},
                                                                       {{3, 2.0}},
                                                                       {{1, -1.0}}};
    A = spmat_alloc(f.sys, f.T, n, m);
    EXPECT_EQ(spmat_allocnz(A, 16), 1);
    spmat_setnvec(A, n);
    spmat_setvlen(A, m);
    std::vector<int64_t> ends;
    IVec sub;
    Vec val;
    for (auto &c : cols) {
      for (auto &e : c) sub.push_back(e.first), val.push_back(e.second);
      ends.push_back((int64_t)sub.size());
    }
    spmat_loadcolumns(A, ends.data(), sub.data(), val.data());
    adense = {1, 1, 0, 0, 0, 0, 0, 0};
    wdense = {1, 1};
    pdense = {1};
    leader = {n, 0, n, n, n, n, n, n};
    f.F->dense = ipfacdense_create(f.sys);
    status = ipfac_densesymbolic(f.F, nullptr, f.W, f.P1, f.P2, A, adense.data(), wdense.data(), pdense.data(),
                                 leader.data());
    if (f.F->dense->nschur > 0) f.F->dense->schurchol = f.densechol(f.F->dense->nschur);
  }
  ~Built() {
    ipfacdense_destroy(f.sys, f.T, &f.F->dense);
    spmat_free(&A);
  }
  int32_t blockof(int32_t type) const {
    for (int32_t b = 0; b < f.F->dense->nblk; b++)
      if (f.F->dense->blktype[b] == type) return b;
    return -1;
  }
};

TEST(IpfacDenseNumeric, BuiltRecord) {
  Built B;
  ASSERT_EQ(B.status, 0);
  ipfacdense *D = B.f.F->dense;
  ASSERT_GE(B.blockof(3), 0);
  ASSERT_GE(B.blockof(5), 0);
  ASSERT_EQ(D->npar, 1);
  EXPECT_EQ(D->parratio[0], 2.0);
  Vec p = {4.0, 4.0, 1.0, 2.0, 0.5, 2.0, 4.0, 8.0}, q = {0.5, -0.25};
  ASSERT_EQ(ipfac_densenumeric(B.f.F, p.data(), q.data(), B.f.W, B.f.P1, B.f.P2), 0);
  // Parallel pair with equal scalings and ratio 2: both roots times sqrt(5).
  EXPECT_NEAR(D->schurdiag[0], 2.0 * std::sqrt(5.0), 1e-15);
  EXPECT_NEAR(D->schurdiag[D->parleader[0]], 2.0 * std::sqrt(5.0), 1e-15);
  // Type 5 over columns 5, 6, 7: the matrix from the groups' sums.
  const double *t5 = D->blkws + D->blkwsbeg[B.blockof(5)] + 3;
  double s11 = 1.0 / 2 + 4.0 / 4, s12 = 2.0 * -1.0 / 4, s22 = 1.0 / 4 + 9.0 / 8;
  double a = -(2.0 + s11), b = -s12, c = -(-4.0 + s22);
  EXPECT_NEAR(t5[0], a, 1e-14);
  EXPECT_NEAR(t5[1], b / a, 1e-14);
  EXPECT_NEAR(t5[2], c - b * b / a, 1e-14);
  // Type 3: w = (0.5, -2, 1.5) on columns 2, 3, 4, a = column 3, alpha 0.75.
  int32_t b3 = B.blockof(3), s0 = D->blktermbeg[b3] + D->blkndense[b3];
  Vec u1(B.n, 0.0), u2(B.n, 0.0);
  for (int32_t e = D->termentbeg[s0]; e < D->termentbeg[s0] + D->termcnt[2 * s0] + D->termcnt[2 * s0 + 1]; e++)
    u1[D->entcol[e]] = D->entval[e];
  for (int32_t e = D->termentbeg[s0 + 1]; e < D->termentbeg[s0 + 1] + D->termcnt[2 * s0 + 2] + D->termcnt[2 * s0 + 3];
       e++)
    u2[D->entcol[e]] = D->entval[e];
  EXPECT_EQ(u1, (Vec{0, 0, 0.5 / -4.0, 1.0, 1.5 / -4.0, 0, 0, 0}));  // w_j / (2 mu), 1 at a
  EXPECT_EQ(u2, (Vec{0, 0, 0.5 / 1.5, 0, 1.0, 0, 0, 0}));            // w_j / lambda, 1 at its column
  // The extras in ascending key order, the non-positive ones first.
  int32_t nonpos = 0;
  for (int32_t bb = 0; bb < D->nblk; bb++) {
    if (D->blktype[bb] != 3 && D->blktype[bb] != 5) continue;
    const double *t = D->blkws + D->blkwsbeg[bb] + D->blkncol[bb];
    nonpos += (-t[0] <= 0) + (-t[2] <= 0);
  }
  EXPECT_EQ(D->nnonpos, nonpos);
  // Products: the dense columns in the parallel and Schur ranges, the groups
  // at their sorted extra places.
  Vec x = {1, 2, 3, 4, 5, 6, 7, 8}, y(D->nterm, NAN);
  ipfac_densetermprod(B.f.F, x.data(), y.data(), 2.0);
  EXPECT_EQ(y[0], 2.0 * 2);  // column 1, parallel to column 0
  EXPECT_EQ(y[1], 2.0 * 1);  // column 0, the leader in the Schur range
  for (int32_t t = 0; t < D->nterm; t++) {
    int32_t id = D->blkterm[t];
    if (id < B.n) continue;
    int32_t place = D->npar + D->extpos[D->termpos[t] - D->npar];
    double want = 0;
    for (int32_t e = D->termentbeg[t]; e < D->termentbeg[t] + D->termcnt[2 * t]; e++)
      want += D->entval[e] * x[D->entcol[e]];
    EXPECT_DOUBLE_EQ(y[place], 2.0 * want) << t;
  }
  // A negative scaling on the type-5 block: 3, the process goes on.
  p[6] = -1.0;
  EXPECT_EQ(ipfac_densenumeric(B.f.F, p.data(), q.data(), B.f.W, B.f.P1, B.f.P2), 3);
}

TEST(IpfacDenseNumeric, NoRecord) {
  Fix f(2, {});
  Vec p = {1, 1};
  EXPECT_EQ(ipfac_densenumeric(f.F, p.data(), nullptr, f.W, f.P1, f.P2), 0);
}

}  // namespace
