// The eliminator of implied free variables: the fill store's rules for the current value of a
// position and its merge, the implied-free test, the numerical refusals of an elimination and
// the trial decision, each on a small LP taken through the pass directly, with the counts,
// activities and both copies of A checked afterwards.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cpub/bitvec.h"
#include "cpub/spmat.h"
#include "prslv/prselim.h"
#include "support/prslvfix.h"

using lyraxtest::LpData;
using lyraxtest::Presolve;

namespace {

// The pass arrays of the problem as it stands, without initialize.
void direct(Presolve &p) {
  ASSERT_EQ(p.setup(false), 0);
  p.arrays();
}

int32_t runelim(Presolve &p) {
  return prselim_eliminator(&p.par, p.obj, &p.sol, &p.stat, p.acolt, p.conislinear.data(), p.varislinear.data(),
                            p.connz.data(), p.varnz.data(), p.ncilax.data(), p.nciuax.data(), p.lax.data(),
                            p.uax.data(), &p.lists, p.buf, nullptr, nullptr);
}

// Value of (i, j) in vector k of a (0 when absent), and whether it is there at all.
double entry(const spmat *a, int32_t k, int32_t s, bool *there = nullptr) {
  if (there) *there = false;
  for (int64_t p = a->beg[k]; p < a->end[k]; p++)
    if (a->sub[p] == s) {
      if (there) *there = true;
      return a->val[p];
    }
  return 0.0;
}

// ---------------------------------------------------------------- the fill store

TEST(PrselimFill, CurrentValuesGathersAndMerge) {
  // Rows 0 and 1 over columns 0, 1, 2: [1 5 0; 0 2 3].
  LpData d(2, 3);
  for (int32_t i = 0; i < 2; i++) d.row(i, LRX_BK_LO, 0.0, 0.0);
  for (int32_t j = 0; j < 3; j++) d.var(j, LRX_BK_LO, 0.0, 0.0, 1.0);
  d.entry(0, 0, 1.0);
  d.entry(0, 1, 5.0);
  d.entry(1, 1, 2.0);
  d.entry(1, 2, 3.0);
  Presolve p(d);
  direct(p);
  prselimfill *fs = prselim_createfill(p.obj, 32);
  ASSERT_NE(fs, nullptr);
  std::vector<int32_t> ind(3), marks(bitvec_words(3), 0);
  std::vector<double> dense(3);
  int32_t c = 0;
  // A list entry 0.0 over the slot's (1, 5.0) cancels it, in the gather and in the storage.
  prselim_addfill(p.obj, fs, 0, 1, 0.0);
  prselim_gatherrow(p.obj, &p.stat, p.acolt, fs, 0, &c, ind.data(), dense.data(), marks.data());
  bitvec_clearlist(c, marks.data(), ind.data());
  ASSERT_EQ(c, 1);
  EXPECT_EQ(ind[0], 0);
  bool there = true;
  entry(p.acolt, 0, 1, &there);
  EXPECT_FALSE(there);
  EXPECT_EQ(fs->rowhead[0], fs->size);
  // Of two list entries the newer wins, and a list entry wins over the slot.
  prselim_addfill(p.obj, fs, 1, 0, 4.0);
  prselim_addfill(p.obj, fs, 1, 0, 6.0);
  prselim_addfill(p.obj, fs, 1, 2, 7.0);
  prselim_gatherrow(p.obj, &p.stat, p.acolt, fs, 1, &c, ind.data(), dense.data(), marks.data());
  bitvec_clearlist(c, marks.data(), ind.data());
  ASSERT_EQ(c, 3);
  EXPECT_EQ(dense[0], 6.0);
  EXPECT_EQ(dense[1], 2.0);
  EXPECT_EQ(dense[2], 7.0);
  // Row 1 holds three entries in a slot of two: the slot stays full, one entry waits in the list.
  EXPECT_EQ(p.acolt->end[1] - p.acolt->beg[1], 2);
  EXPECT_NE(fs->rowhead[1], fs->size);
  // The merge leaves both copies with the logical matrix [1 0 0; 6 2 7] and the store empty.
  std::vector<int32_t> connz = {1, 3}, varnz = {2, 1, 1};
  prselim_mergefill(p.obj, &p.stat, p.acolt, fs, connz.data(), varnz.data(), p.buf);
  EXPECT_EQ(fs->numfree, fs->size);
  EXPECT_EQ(fs->numfresh, fs->size);
  const double want[2][3] = {{1, 0, 0}, {6, 2, 7}};
  for (int32_t i = 0; i < 2; i++)
    for (int32_t j = 0; j < 3; j++) {
      bool a = false, b = false;
      EXPECT_EQ(entry(p.acolt, i, j, &a), want[i][j]) << i << " " << j;
      EXPECT_EQ(entry(p.obj->acol, j, i, &b), want[i][j]) << i << " " << j;
      EXPECT_EQ(a, want[i][j] != 0.0);
      EXPECT_EQ(b, want[i][j] != 0.0);
    }
  EXPECT_EQ(p.acolt->end[0] - p.acolt->beg[0], 1);
  EXPECT_EQ(p.acolt->end[1] - p.acolt->beg[1], 3);
  prselim_freefill(p.obj, &fs);
}

// The merge has room for the live entries and the fill, not for the entries of a fixed column
// besides: those are dropped before the repack writes the grown vectors (their old places once ran
// into the fill and stopped the process).
TEST(PrselimFill, MergeDropsFixedColumnsBeforeTheFillNeedsTheirRoom) {
  // Columns 0..3 hold the diagonal of four rows, fixed column 4 an entry in every row.
  LpData d(4, 5);
  for (int32_t i = 0; i < 4; i++) d.row(i, LRX_BK_LO, 0.0, 0.0);
  for (int32_t j = 0; j < 4; j++) d.var(j, LRX_BK_LO, 0.0, 0.0, 1.0);
  d.var(4, LRX_BK_FX, 1.0, 1.0, 1.0);
  for (int32_t i = 0; i < 4; i++) d.entry(i, i, 1.0), d.entry(i, 4, 2.0);
  Presolve p(d);
  direct(p);
  // Eight fill entries: twelve live ones fit both copies, sixteen with the fixed column's would not.
  ASSERT_GE(spmat_getcapacity(p.obj->acol), 12);
  ASSERT_LT(spmat_getcapacity(p.obj->acol), 16);
  ASSERT_GE(spmat_getcapacity(p.acolt), 12);
  prselimfill *fs = prselim_createfill(p.obj, 32);
  ASSERT_NE(fs, nullptr);
  for (int32_t i = 0; i < 4; i++)
    for (int32_t k = 1; k <= 2; k++) prselim_addfill(p.obj, fs, i, (i + k) % 4, 10.0 * i + k);
  std::vector<int32_t> connz(4, 3), varnz = {3, 3, 3, 3, 0};
  prselim_mergefill(p.obj, &p.stat, p.acolt, fs, connz.data(), varnz.data(), p.buf);
  EXPECT_EQ(fs->numfree, fs->size);
  for (int32_t i = 0; i < 4; i++) {
    EXPECT_EQ(p.acolt->end[i] - p.acolt->beg[i], 3);
    for (int32_t j = 0; j < 4; j++) {
      const double want = j == i ? 1.0 : j == (i + 1) % 4 ? 10.0 * i + 1 : j == (i + 2) % 4 ? 10.0 * i + 2 : 0.0;
      EXPECT_EQ(entry(p.acolt, i, j), want) << i << " " << j;
      EXPECT_EQ(entry(p.obj->acol, j, i), want) << i << " " << j;
    }
  }
  EXPECT_EQ(p.obj->acol->end[4] - p.obj->acol->beg[4], 0);
  prselim_freefill(p.obj, &fs);
}

// ---------------------------------------------------------------- the implied-free test

TEST(PrselimEliminator, ImpliedFreeColumn) {
  // x0 >= 0 in R0: x0 + x1 >= b with x1 in [0, 1], and in R1: 2 x0 + x2 + x3 = 2 with x2, x3 in
  // [0, 5], the pivot row (the larger coefficient of two rows of one length). With b = 1 the row
  // R0 implies x0 >= 0 and x0 = 1 - x2/2 - x3/2 goes; with b = 0.5 it does not.
  for (double b : {1.0, 0.5}) {
    SCOPED_TRACE(b);
    LpData d(2, 4);
    d.row(0, LRX_BK_LO, b, 0.0);
    d.row(1, LRX_BK_FX, 2.0, 2.0);
    d.var(0, LRX_BK_LO, 0.0, 0.0, 1.0);
    d.var(1, LRX_BK_RA, 0.0, 1.0, 1.0);
    d.var(2, LRX_BK_RA, 0.0, 5.0, -1.0);
    d.var(3, LRX_BK_RA, 0.0, 5.0, 1.0);
    d.entry(0, 0, 1.0);
    d.entry(1, 0, 2.0);
    d.entry(0, 1, 1.0);
    d.entry(1, 2, 1.0);
    d.entry(1, 3, 1.0);
    Presolve p(d);
    direct(p);
    int32_t flag = -1, ndbl = -1, nfree = -1;
    ASSERT_EQ(prselim_trial(&p.par, p.obj, p.acolt, p.conislinear.data(), p.varislinear.data(), p.connz.data(),
                            p.varnz.data(), p.ncilax.data(), p.nciuax.data(), p.lax.data(), p.uax.data(), &flag,
                            &ndbl, &nfree, p.buf),
              0);
    EXPECT_EQ(ndbl, 0);
    EXPECT_EQ(nfree, b == 1.0 ? 1 : 0);
    EXPECT_EQ(flag, b == 1.0 ? 1 : 0);  // score (3 - 1) (2 - 1)
    ASSERT_EQ(runelim(p), 0);
    EXPECT_EQ(p.stat.numelimrun, 1);
    p.checks();
    if (b == 0.5) {
      EXPECT_FALSE(p.pushed(8));
      continue;
    }
    ASSERT_TRUE(p.pushed(8));
    EXPECT_EQ(p.bkc[1], LRX_BK_FR);
    EXPECT_EQ(p.bkx[0], LRX_BK_FX);
    EXPECT_EQ(p.stat.numelimlast, 1);
    // R0 is now x1 - x2/2 - x3/2 >= 0 in both copies; the cost of x2 is -1 - 1/2.
    EXPECT_EQ(p.blc[0], 0.0);
    EXPECT_EQ(entry(p.acolt, 0, 1), 1.0);
    EXPECT_EQ(entry(p.acolt, 0, 2), -0.5);
    EXPECT_EQ(entry(p.obj->acol, 3, 0), -0.5);
    EXPECT_EQ(p.cx[2], -1.5);
    EXPECT_NEAR(p.obj->cfix, 1.0, 1e-15);
  }
}

TEST(PrselimEliminator, DoubletonEquationBlock) {
  // R0: x0 + 2 x1 = 4 keeps its longer column x0 as root and takes x1 = 2 - x0/2 out: R1:
  // x0 + x1 + x2 >= 1 becomes x0/2 + x2 >= -1, and x1 in [0, 1] bounds x0 to [2, 4].
  LpData d(3, 3);
  d.row(0, LRX_BK_FX, 4.0, 4.0);
  d.row(1, LRX_BK_LO, 1.0, 0.0);
  d.row(2, LRX_BK_UP, 0.0, 3.0);
  d.var(0, LRX_BK_RA, 0.0, 10.0, 1.0);
  d.var(1, LRX_BK_RA, 0.0, 1.0, 1.0);
  d.var(2, LRX_BK_RA, 0.0, 10.0, 1.0);
  d.entry(0, 0, 1.0), d.entry(1, 0, 1.0), d.entry(2, 0, 1.0);
  d.entry(0, 1, 2.0), d.entry(1, 1, 1.0);
  d.entry(1, 2, 1.0), d.entry(2, 2, -1.0);
  Presolve p(d);
  direct(p);
  ASSERT_EQ(runelim(p), 0);
  p.checks();
  ASSERT_TRUE(p.pushed(42));
  EXPECT_EQ(p.bkc[0], LRX_BK_FR);
  EXPECT_EQ(p.bkx[1], LRX_BK_FX);
  EXPECT_EQ(p.blx[0], 2.0);
  EXPECT_EQ(p.bux[0], 4.0);
  EXPECT_EQ(p.blc[1], -1.0);
  EXPECT_EQ(entry(p.acolt, 1, 0), 0.5);
  EXPECT_EQ(entry(p.obj->acol, 0, 1), 0.5);
  EXPECT_EQ(entry(p.obj->acol, 0, 2), 1.0);
  EXPECT_EQ(p.varnz[0], 2);
}

// ---------------------------------------------------------------- numerical refusals

// min x0 + ... + x4 with the free x0 in R0: x0 + x1 + x3 = 1 and R1: a x0 + x2 + x4 <= 5, x1, x3 in
// [0, 1] and x2, x4 in [0, 10]; optimum 1. R0, the shorter row, is the pivot row.
LpData substitution(double a) {
  LpData d(2, 5);
  d.row(0, LRX_BK_FX, 1.0, 1.0);
  d.row(1, LRX_BK_UP, 0.0, 5.0);
  d.var(0, LRX_BK_FR, 0.0, 0.0, 1.0);
  for (int32_t j = 1; j < 5; j++) d.var(j, LRX_BK_RA, 0.0, j % 2 ? 1.0 : 10.0, 1.0);
  d.entry(0, 0, 1.0), d.entry(1, 0, a);
  d.entry(0, 1, 1.0), d.entry(0, 3, 1.0);
  d.entry(1, 2, 1.0), d.entry(1, 4, 1.0);
  return d;
}

TEST(PrselimEliminator, NewValuesThatRefuseTheElimination) {
  // The free x0 through R0 into R1, which gains -a at x1 and x3. A new value
  // of 1e-7 is no cancellation (its square is below the pivot tolerance) and 2000 is over 1000
  // times its sources: both refuse; 2 goes ahead.
  const struct {
    double a;
    bool done;
  } cases[] = {{1e-7, false}, {2000.0, false}, {2.0, true}};
  for (const auto &t : cases) {
    SCOPED_TRACE(t.a);
    Presolve p(substitution(t.a));
    direct(p);
    ASSERT_EQ(runelim(p), 0);
    p.checks();
    EXPECT_EQ(p.pushed(8), t.done);
    EXPECT_EQ(p.bkx[0] == LRX_BK_FX, t.done);
    if (t.done) {
      EXPECT_EQ(entry(p.acolt, 1, 1), -2.0);
      EXPECT_EQ(p.buc[1], 3.0);
    } else {
      EXPECT_EQ(entry(p.acolt, 1, 0), t.a);
    }
  }
}

int32_t recordcode(void *h, int32_t code, prslvstat *) {
  static_cast<std::vector<int32_t> *>(h)->push_back(code);
  return 0;
}

TEST(PrselimEliminator, EmptyProblemAndNoFillAllowance) {
  // Without rows the run only brackets itself with the codes 32 and 33 and counts.
  LpData e(0, 2);
  for (int32_t j = 0; j < 2; j++) e.var(j, LRX_BK_LO, 0.0, 0.0, 1.0);
  Presolve p(e);
  direct(p);
  std::vector<int32_t> codes;
  ASSERT_EQ(prselim_eliminator(&p.par, p.obj, &p.sol, &p.stat, p.acolt, p.conislinear.data(), p.varislinear.data(),
                               p.connz.data(), p.varnz.data(), p.ncilax.data(), p.nciuax.data(), p.lax.data(),
                               p.uax.data(), &p.lists, p.buf, &codes, recordcode),
            0);
  EXPECT_EQ(codes, (std::vector<int32_t>{32, 33}));
  EXPECT_EQ(p.stat.numelimrun, 1);
  EXPECT_EQ(p.stat.numelimlast, 0);
  // A fill allowance of 0 leaves no bucket: the free column stays.
  Presolve q(substitution(2.0));
  q.par.elimmaxfill = 0;
  direct(q);
  ASSERT_EQ(runelim(q), 0);
  EXPECT_FALSE(q.pushed(8));
  EXPECT_EQ(q.stat.numelimrun, 1);
}

TEST(PrselimEliminator, NoTriesNoRun) {
  // With the limit 0 the eliminator never runs in "Reduce".
  const LpData d = substitution(2.0);
  for (int32_t tries : {0, -1}) {
    Presolve p(d);
    p.par.elimmaxtries = tries;
    ASSERT_EQ(p.run(), 0);
    EXPECT_EQ(p.stat.numelimrun > 0, tries != 0);
    EXPECT_NEAR(p.solvereduced(), 1.0, 1e-9);
  }
}

}  // namespace
