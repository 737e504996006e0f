// Debugging aids of the simplex code: sparse vector checks and kernels, the
// bound-swapping repair, statistics prints, LU checks, the basis
// verification, the writers, and the reduced-cost ranges of the dual-side
// propagation.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "cpub/sysenv.h"
#include "lu/ludat.h"
#include "lyrax.h"
#include "simplex/bsimplex.h"
#include "simplex/simplex.h"
#include "simplex/usimplex.h"
#include "support/lutest.h"
#include "support/ordertest.h"
#include "support/testsupport.h"

namespace {

using Cols = std::vector<std::vector<std::pair<int32_t, double>>>;

// One string collects the text for all tests, so a test that expects silence must clear it first.
std::string captured;
void capture(void *, const char *text) { captured += text; }
// Clearing comes last, so each test starts with an empty string whatever ran before. The caller
// owns the environment and must delete it.
sysenv *capturing() {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  sysenv_addsink(sys, 0, nullptr, capture);
  captured.clear();
  return sys;
}
// A substring search: it shows that a line was printed, not how often or in which order.
bool has(const std::string &line) { return captured.find(line) != std::string::npos; }

TEST(SimplexDebug, SparseVectorChecksAndKernels) {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  std::vector<int32_t> idx = {2, 0}, marks = {1, 0, 1, 0};
  std::vector<double> v = {1.0, 0.0, 3.0, 0.0};
  usimplex_checksparsevec(sys, idx.data(), marks.data(), v.data(), 2, 4, 7);  // covered
  std::vector<double> dense = {1.0, 2.0, 3.0, 4.0};
  // The count equals the dimension, so the index list must not be read; it has only two places
  // here.
  usimplex_checksparsevec(sys, idx.data(), nullptr, dense.data(), 4, 4, 7);  // dense passes unchecked
  // The death checks run the call in a child process, so sys stays usable afterwards. Places 1 and
  // 3 hold nonzeros that the list does not cover.
  EXPECT_DEATH(usimplex_checksparsevec(sys, idx.data(), nullptr, dense.data(), 2, 4, 8),
               "Sparse error in val of code : 8");
  std::vector<int32_t> stray = {0, 0, 1, 0};
  std::vector<double> zero(4, 0.0);
  EXPECT_DEATH(usimplex_checkzerovec(sys, nullptr, stray.data(), zero.data(), 0, 4, 5),
               "Zero error in mark of code : 5");
  EXPECT_DEATH(usimplex_checkzerovec(sys, nullptr, marks.data(), v.data(), 2, 4, 6), "Zero error in nz of code : 6");

  // target (2 at 1) += 2 · source (3 at 1, 5 at 3); x = 0 changes nothing.
  std::vector<int32_t> tidx = {1, 0, 0, 0}, tmarks = {0, 1, 0, 0}, sidx = {3, 1}, smarks = {0, 1, 0, 1};
  std::vector<double> tval = {0, 2, 0, 0}, sval = {0, 3, 0, 5};
  int32_t tcount = 1;
  usimplex_sparsemerge(tidx.data(), tmarks.data(), tval.data(), &tcount, 4, sidx.data(), 0.0, smarks.data(),
                       sval.data(), 2);
  EXPECT_EQ(tcount, 1);
  // A zero factor leaves the source as it was, while a nonzero factor empties it.
  EXPECT_EQ(sval, (std::vector<double>{0, 3, 0, 5}));
  usimplex_sparsemerge(tidx.data(), tmarks.data(), tval.data(), &tcount, 4, sidx.data(), 2.0, smarks.data(),
                       sval.data(), 2);
  // Index 1 is already marked and only grows, 2 + 2*3 = 8; index 3 is new, gets 2*5 = 10 and is
  // appended. The source count is passed by value, so the caller has to reset its own.
  EXPECT_EQ(tcount, 2);
  EXPECT_EQ(tidx[1], 3);
  EXPECT_EQ(tval, (std::vector<double>{0, 8, 0, 10}));
  EXPECT_EQ(tmarks, (std::vector<int32_t>{0, 1, 0, 1}));
  EXPECT_EQ(sval, std::vector<double>(4, 0.0));
  EXPECT_EQ(smarks, std::vector<int32_t>(4, 0));

  // y += -1 · v, sparse (one of ten listed) and dense (all listed).
  for (int32_t count : {1, 10}) {
    std::vector<int32_t> ix(10), mk(10, 0);
    std::vector<double> vv(10, 0.0), y(10, 1.0);
    for (int32_t i = 0; i < count; i++) ix[i] = 9 - i, vv[9 - i] = 4.0, mk[9 - i] = 1;
    // A copy is passed because the call sets the count to zero, and the original is needed for the
    // checks.
    int32_t c = count;
    usimplex_axpyclear(ix.data(), mk.data(), vv.data(), &c, 10, y.data(), -1.0);
    EXPECT_EQ(c, 0);
    for (int32_t i = 0; i < 10; i++) {
      // The listed places are the last count ones, where y becomes 1 - 4 = -3.
      EXPECT_EQ(y[i], i >= 10 - count ? -3.0 : 1.0) << count << " " << i;
      EXPECT_EQ(vv[i], 0.0);
      EXPECT_EQ(mk[i], 0);
    }
  }
  sysenv_delete(&sys);
}

TEST(SimplexDebug, SwapBoundsRepairsABasicViolation) {
  sysenv *sys = capturing();
  simparam par;
  simplex_initsettings(&par);
  // Row 0: x0 + x1 = 2 (fixed row, logical nonbasic), x0 in [0, 1] basic at
  // 2 (violated by 1), x1 in [0, 1] ranged at its lower bound: moving x1 up
  // lets x0 drop to 1, feasible.
  const Cols cols = {{{0, 1.0}}, {{0, 1.0}}};
  lyraxtest::SpCols A(sys, 1, cols), At(sys, 2, {{{0, 1.0}, {1, 1.0}}});
  // Basis entries number the row logicals first and then the columns, so with one row head 1 means
  // x0 and candidate 2 means x1.
  int32_t bkc[1] = {LRX_BK_FX}, skc[1] = {LRX_SK_FIX}, bkx[2] = {LRX_BK_RA, LRX_BK_RA},
          skx[2] = {LRX_SK_BAS, LRX_SK_LOW}, head[1] = {1}, cand[1] = {2};
  // The basic value 2 of x0 appears in xx and in xb, and the two must agree on entry, as must the
  // row activity.
  double c[2] = {0, 1}, blc[1] = {2}, buc[1] = {2}, blx[2] = {0, 0}, bux[2] = {1, 1}, xc[1] = {2}, xx[2] = {2, 0},
         xb[1] = {2};
  int32_t nswaps = -1, status = 0;
  double gain = -1;
  usimplex_swaprecord r{c, A.get(), At.get(), bkc, skc, blc, buc, bkx, skx, blx, bux, xc, xx, head, xb, 1, cand,
                        &nswaps, &gain};
  usimplex_swapbounds(sys, &par, &status, 1, &r);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(nswaps, 1);
  // The gain is the violation removed: x0 exceeded its upper bound by 1 and no longer does.
  EXPECT_DOUBLE_EQ(gain, 1.0);
  EXPECT_EQ(skx[1], LRX_SK_UPR);
  EXPECT_EQ(xx[1], 1.0);
  EXPECT_EQ(xb[0], 1.0);
  // The same label is printed before and after the swap, so the two lines differ only in the
  // violation and the number of violated items.
  EXPECT_TRUE(has("Viol initial : 1.0000000000e+00 (1)\n")) << captured;
  EXPECT_TRUE(has("Viol initial : 0.0000000000e+00 (0)\n")) << captured;
  EXPECT_TRUE(has("Size : 1 found : 1 viol : 1.0000000000e+00\n")) << captured;
  sysenv_delete(&sys);
}

TEST(SimplexDebug, BoundStatisticsOfRowsWithoutLowerBounds) {
  sysenv *sys = capturing();
  const int32_t bkc[2] = {LRX_BK_UP, LRX_BK_FR}, bkx[3] = {LRX_BK_LO, LRX_BK_RA, LRX_BK_FX};
  // Numbers on sides without a bound, such as blc of both rows or bux[0], must not enter the
  // statistics.
  const double blc[2] = {0, 0}, buc[2] = {4, 0}, blx[3] = {1, 2, 6}, bux[3] = {0, 5, 6};
  usimplex_printboundstats(sys, nullptr, nullptr, 2, 3, bkc, blc, buc, bkx, blx, bux);
  // With no lower bound among the rows, maximum and minimum stay at -1e30 and 1e30, and the
  // average is printed as 0 instead of dividing by zero. The column average is (1 + 2 + 6) / 3 =
  // 3, and the smallest upper bound is taken from 5 and 6.
  for (const char *line : {"Slack stats:\n", "Num  rows  : 2\n", "Free rows  : 1\n", "Up   rows  : 1\n",
                           "Max  blc   : -1.0000000000e+30\n", "Min  blc   : 1.0000000000e+30\n",
                           "Av   blc   : 0.0000000000e+00\n", "Max  buc   : 4.0000000000e+00\n", "Org stats:\n",
                           "Fx   cols  : 1\n", "Av   blx   : 3.0000000000e+00\n", "Min  bux   : 5.0000000000e+00\n"})
    EXPECT_TRUE(has(line)) << line << captured;
  sysenv_delete(&sys);
}

// A 3 x 3 basis: logical 0, columns 1 and 2 of A; LU factored.
struct Basis {
  sysenv *sys;
  Cols cols = {{{0, 5.0}}, {{0, 1.0}, {1, 2.0}}, {{1, 1.0}, {2, 4.0}}};
  lyraxtest::SpCols A;
  // With three rows, 4 and 5 stand for columns 1 and 2.
  int32_t head[3] = {0, 4, 5};
  ludat *lu = nullptr;
  explicit Basis(sysenv *s) : sys(s), A(s, 3, cols) {
    EXPECT_EQ(ludat_create(sys, 3, 3, &lu), 0);
    lyraxtest::SpBasis b;
    b.m = 3;
    // A logical enters the basis as a column with -1 in its row. The factor must be built from the
    // same columns that head describes, or the checks below would compare different matrices.
    b.cols = {{{0, -1.0}}, cols[1], cols[2]};
    EXPECT_EQ(lyraxtest::lu_factorcycle(lu, b), 0);
  }
  // Only the factor is destroyed here; the environment belongs to the caller and must still exist
  // at this point.
  ~Basis() { ludat_destroy(&lu); }
};

TEST(SimplexDebug, LuChecksAndStatistics) {
  sysenv *sys = capturing();
  // Kept on the heap so that it can be deleted before the environment it uses.
  auto *bp = new Basis(sys);
  Basis &b = *bp;
  // B x = r with B = [-e0, a1, a2]: x = (1, 1, 1) gives r = (0, 3, 4).
  const double x[3] = {1, 1, 1}, r[3] = {0, 3, 4}, wrong[3] = {0, 3, 5};
  double work[6] = {0, 0, 0, 0, 0, 0};
  // An error within the tolerance prints nothing, so silence means the solve was right.
  usimplex_checkftran(sys, 3, b.A.get(), b.head, x, r, 1e-12, work);
  EXPECT_EQ(captured, "");
  usimplex_checkftran(sys, 3, b.A.get(), b.head, x, wrong, 1e-12, work);
  EXPECT_TRUE(has("Check LU ftran\n Max error 1.0000000000e+00\n")) << captured;
  // The work array must come back as zeros, since later checks use it again without clearing it.
  for (double w : work) EXPECT_EQ(w, 0.0);
  // B^T y = r: y = (1, 0, 0) gives (-1, 1, 0).
  captured.clear();
  const double y[3] = {1, 0, 0}, rt[3] = {-1, 1, 0}, rbad[3] = {-2, 1, 0};
  usimplex_checkbtran(sys, 3, b.A.get(), b.head, y, rt, 1e-12);
  EXPECT_EQ(captured, "");
  usimplex_checkbtran(sys, 3, b.A.get(), b.head, y, rbad, 1e-12);
  // The first basis column is a logical with the single entry -1, so its equation is reported in
  // the singleton form: -1 against -2.
  EXPECT_TRUE(has(" Singleton error 1.0000000000e+00 Lhs -1.0000000000e+00 Rhs -2.0000000000e+00\n")) << captured;
  // An exact factor prints only the closing line.
  captured.clear();
  usimplex_checklu(sys, 3, b.A.get(), b.head, b.lu, nullptr, work);
  EXPECT_EQ(captured, "luchk1 : 0.000000e+00\n");
  // Statistics of the basis and the factor.
  captured.clear();
  simparam par;
  simplex_initsettings(&par);
  par.logswitch = 0, par.debuglevel = 0;
  usimplex_printlustat(sys, &par, b.lu);
  usimplex_printluwork(nullptr, &par, b.lu, 1);
  EXPECT_EQ(captured, "");
  par.debuglevel = 1;
  usimplex_printlustat(sys, &par, b.lu);
  // The basis is upper triangular with diagonal -1, 2, 4, so the absolute values range from 1 to
  // 4.
  EXPECT_TRUE(has("min(abs(Uii))       : 1.0e+00")) << captured;
  EXPECT_TRUE(has("max(abs(Uii))       : 4.0e+00")) << captured;
  usimplex_printluwork(nullptr, &par, b.lu, 1);
  EXPECT_TRUE(has("LU work statistics")) << captured;
  captured.clear();
  // Column 0 is free and superbasic, and column 2 is free and basic, which gives one free column
  // on each side of the basis. The nonbasic logicals of rows 1 and 2 supply the lower and the
  // upper slack.
  const int32_t bkx[3] = {LRX_BK_FR, LRX_BK_LO, LRX_BK_FR}, skc[3] = {LRX_SK_BAS, LRX_SK_LOW, LRX_SK_UPR},
                skx[3] = {LRX_SK_SUPBAS, LRX_SK_BAS, LRX_SK_BAS};
  usimplex_printbasisstat(sys, nullptr, 3, 3, nullptr, bkx, skc, skx, b.A.get(), nullptr, b.head, b.lu);
  // The logical is counted under Slacks only; the 4 nonzeros and the range 1 to 4 come from the
  // two structural columns.
  for (const char *line : {"Slacks 1 (numcon 3)\n", "Basnz  4\n", "Max    2\n", "Min    2\n",
                           "Bmin   1.0000000000e+00\n", "Bmax   4.0000000000e+00\n", "freeinbas    : 1\n",
                           "freenonbas   : 1\n", "sbascol      : 1\n", "upperslack   : 1\n", "lowerslack   : 1\n"})
    EXPECT_TRUE(has(line)) << line << captured;
  delete bp;
  sysenv_delete(&sys);
}

TEST(SimplexDebug, VerifyBasisRefactorizes) {
  sysenv *sys = capturing();
  simparam par;
  simplex_initsettings(&par);
  bsimplex *bs = bsimplex_create(sys, &par, 3);
  ASSERT_NE(bs, nullptr);
  const Cols cols = {{{0, 5.0}}, {{0, 1.0}, {1, 2.0}}, {{1, 1.0}, {2, 4.0}}};
  lyraxtest::SpCols A(sys, 3, cols);
  // Exactly as many items must be basic as there are rows: the logical of row 0 and columns 1 and
  // 2.
  int32_t cs[3] = {LRX_SK_BAS, LRX_SK_LOW, LRX_SK_LOW}, vs[3] = {LRX_SK_LOW, LRX_SK_BAS, LRX_SK_BAS};
  // The argument after the environment switches the check: with 0 nothing is printed.
  usimplex_verifybasis("caller.cpp", 12, sys, 0, 3, 3, A.get(), cs, vs, bs);
  EXPECT_EQ(captured, "");
  usimplex_verifybasis("caller.cpp", 12, sys, 1, 3, 3, A.get(), cs, vs, bs);
  EXPECT_TRUE(has("*** caller.cpp(12). *** Begin verify basis\n")) << captured;
  // The result is r, 0 here; 26 is printed beside it as the value of the named constant.
  EXPECT_TRUE(has("*** r: 0 OPT_RES_SINGULAR_BASIS: 26\n")) << captured;
  EXPECT_TRUE(has("*** caller.cpp(12). *** End verify basis\n")) << captured;
  // Two basic items on three rows: the rank falls short and the process stops.
  int32_t cs2[3] = {LRX_SK_LOW, LRX_SK_LOW, LRX_SK_LOW};
  EXPECT_DEATH(usimplex_verifybasis("caller.cpp", 13, sys, 1, 3, 3, A.get(), cs2, vs, bs), "");
  bsimplex_destroy(&bs);
  sysenv_delete(&sys);
}

TEST(SimplexDebug, WritersReadBackAndReportFailures) {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  const std::string dir = lyraxtest::temp_dir("usimplexdebug");
  // Rows: 0 LO 1, 1 UP 4, 2 FX 3, 3 RA [1, 5], 4 FR; every column key.
  const Cols cols = {{{0, 1.0}, {1, 2.0}, {4, 7.0}}, {{1, -1.0}, {2, 1.0}}, {{3, 3.0}}, {{0, 1.0}, {3, 1.0}},
                     {{2, 2.0}, {4, 1.0}}};
  lyraxtest::SpCols A(sys, 5, cols);
  const int32_t bkc[5] = {LRX_BK_LO, LRX_BK_UP, LRX_BK_FX, LRX_BK_RA, LRX_BK_FR};
  const double blc[5] = {1, 0, 3, 1, 0}, buc[5] = {0, 4, 3, 5, 0};
  const int32_t bkx[5] = {LRX_BK_LO, LRX_BK_UP, LRX_BK_RA, LRX_BK_FX, LRX_BK_FR};
  const double blx[5] = {0, 0, -1, 2, 0}, bux[5] = {0, 6, 3, 2, 0}, c[5] = {1, 0, -2, 0.5, 0};
  const std::string mps = dir + "/prob.mps";
  // The 1.5 is the constant term of the objective, which is read back below as cfix.
  ASSERT_EQ(simplex_writedata(sys, 5, 5, nullptr, c, A.get(), 1.5, bkc, blc, buc, bkx, blx, bux, mps.c_str()), 0);
  LRXenv_t env = nullptr;
  LRXtask_t t = nullptr;
  ASSERT_EQ(LRX_makeenv(&env, nullptr), 0);
  ASSERT_EQ(LRX_maketask(env, 0, 0, &t), 0);
  ASSERT_EQ(LRX_readdata(t, mps.c_str()), 0) << lyraxtest::slurp(mps);
  int32_t numcon = 0, numvar = 0;
  LRX_getnumcon(t, &numcon);
  LRX_getnumvar(t, &numvar);
  // The free row is read as a free constraint or dropped as a second objective.
  EXPECT_GE(numcon, 4);
  ASSERT_EQ(numvar, 5);
  for (int32_t i = 0; i < 4; i++) {
    int32_t bk;
    double bl, bu;
    LRX_getconbound(t, i, &bk, &bl, &bu);
    EXPECT_EQ(bk, bkc[i]) << i;
    // A missing side may be read back with a different placeholder, so only sides that the key
    // uses are compared.
    if (usimplex_haslower(bk)) EXPECT_EQ(bl, blc[i]) << i;
    if (usimplex_hasupper(bk)) EXPECT_EQ(bu, buc[i]) << i;
    for (int32_t j = 0; j < 5; j++) {
      double aij = 0, want = 0;
      LRX_getaij(t, i, j, &aij);
      for (auto [r, v] : cols[j])
        if (r == i) want = v;
      // Positions without an entry are compared with 0 as well, so an extra coefficient in the
      // file is caught.
      EXPECT_EQ(aij, want) << i << " " << j;
    }
  }
  for (int32_t j = 0; j < 5; j++) {
    int32_t bk;
    double bl, bu, cj;
    LRX_getvarbound(t, j, &bk, &bl, &bu);
    EXPECT_EQ(bk, bkx[j]) << j;
    if (usimplex_haslower(bk)) EXPECT_EQ(bl, blx[j]) << j;
    if (usimplex_hasupper(bk)) EXPECT_EQ(bu, bux[j]) << j;
    LRX_getcj(t, j, &cj);
    EXPECT_EQ(cj, c[j]) << j;
  }
  double cfix = 0;
  LRX_getcfix(t, &cfix);
  EXPECT_EQ(cfix, 1.5);
  LRX_deletetask(&t);
  LRX_deleteenv(&env);

  // The solution writer: a row's slack is -xc, so its lower status reads "UL".
  const int32_t skc[2] = {LRX_SK_LOW, LRX_SK_BAS}, skx[1] = {LRX_SK_UPR};
  const double xc[2] = {1, 2}, xx[1] = {3}, slc[2] = {0.5, 0}, suc[2] = {0, 0}, slx[1] = {0}, sux[1] = {2};
  const std::string xml = dir + "/sol.xml";
  ASSERT_EQ(usimplex_writexmlsol(sys, 2, 1, skc, skx, xc, xx, slc, suc, slx, sux, xml.c_str()), 0);
  const std::string s = lyraxtest::slurp(xml);
  // The dual value is slc - suc = 0.5, and the slack is -1 because the activity is 1.
  EXPECT_NE(s.find("  <constraint index=\"0\" status=\"UL\" slack=\"-1.0000000000e+00\" dual=\"5.0000000000e-01\"/>\n"),
            std::string::npos)
      << s;
  // A variable keeps the sense of its status, so at upper reads UL here. The reduced cost is slx -
  // sux = 0 - 2.
  EXPECT_NE(s.find("  <variable index=\"0\" status=\"UL\" value=\"3.0000000000e+00\" reducedCost=\"-2.0000000000e+00\"/>\n"),
            std::string::npos)
      << s;
  // The closing tag is 16 characters long, so this also requires that nothing, not even a newline,
  // follows it.
  EXPECT_EQ(s.substr(s.size() - 16), "</CPLEXSolution>");

  // The basis matrices, written into the current directory.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The matrix writer uses fixed relative names, so the test moves into its own directory. The
  // checks up to the return use EXPECT, which continues after a failure, so the old directory is
  // still restored.
  ASSERT_EQ(chdir(dir.c_str()), 0);
  const Cols small = {{{0, 2.0}, {1, 3.0}}};
  lyraxtest::SpCols S(sys, 2, small), St(sys, 1, {{{0, 2.0}}, {{0, 3.0}}});
  const int32_t head[2] = {2, 1};
  EXPECT_EQ(usimplex_writebasismatrices(sys, 2, nullptr, S.get(), St.get(), head), 0);
  // Each line gives row, basis position and value, with both indices counted from one. Position 1
  // is head 2, which is column 0 with two rows; position 2 is the logical of row 1, written as -1.
  EXPECT_EQ(lyraxtest::slurp("basis.dat"), "1            1            2.00000000e+00  \n"
                                           "2            1            3.00000000e+00  \n"
                                           "2            2            -1.00000000e+00 \n");
  EXPECT_EQ(lyraxtest::slurp("nonbasis.dat"), "1            1            2.00000000e+00  \n"
                                              "2            1            3.00000000e+00  \n");
  ASSERT_EQ(chdir(cwd), 0);

  // A path that cannot be opened is a status, not a stop.
  const std::string bad = dir + "/missing/dir/x.mps";
  EXPECT_NE(simplex_writedata(sys, 5, 5, nullptr, c, A.get(), 0.0, bkc, blc, buc, bkx, blx, bux, bad.c_str()), 0);
  EXPECT_NE(usimplex_writexmlsol(sys, 2, 1, skc, skx, xc, xx, slc, suc, slx, sux, bad.c_str()), 0);
  sysenv_delete(&sys);
}

// Every dual-feasible y gives reduced costs inside the ranges.
TEST(SimplexDebug, ReducedCostRangesHoldEveryFeasibleDual) {
  sysenv *sys = lyraxtest::make_fatal_sysenv();
  // min x0 + x1, x0 + x1 >= 1, x >= 0: y in [0, 1], so d in [0, 1].
  {
    const Cols cols = {{{0, 1.0}}, {{0, 1.0}}};
    lyraxtest::SpCols A(sys, 1, cols);
    const int32_t bkc[1] = {LRX_BK_LO}, bkx[2] = {LRX_BK_LO, LRX_BK_LO};
    const double c[2] = {1, 1};
    double dlo[2], dup[2], work[2];
    int32_t done = 7;
    // With the switch at 0 the routine only resets done, here from 7 to 0.
    usimplex_dualbounds(sys, 0, &done, 1, 2, A.get(), c, bkc, bkx, dlo, dup, work);
    EXPECT_EQ(done, 0);
    usimplex_dualbounds(sys, 1, &done, 1, 2, A.get(), c, bkc, bkx, dlo, dup, work);
    EXPECT_EQ(done, 1);
    for (int32_t j = 0; j < 2; j++) {
      // Each reduced cost is 1 - y. The row's key LO requires y >= 0 and the columns require 1 - y
      // >= 0, which gives both ends of the range.
      EXPECT_EQ(dlo[j], 0.0);
      EXPECT_EQ(dup[j], 1.0);
    }
  }
  // Random: a dual-feasible y and d of the right signs define c = A^T y + d.
  std::mt19937 rng(3);
  const int32_t keys[5] = {LRX_BK_FR, LRX_BK_LO, LRX_BK_UP, LRX_BK_RA, LRX_BK_FX};
  for (int32_t t = 0; t < 20; t++) {
    const int32_t m = 2 + t % 5, n = 3 + t % 7;
    Cols cols = lyraxtest::lu_randomcols(rng, m, n, 3, false);
    lyraxtest::SpCols A(sys, m, cols);
    std::uniform_int_distribution<int32_t> key(0, 4);
    std::uniform_real_distribution<double> val(0.1, 2.0);
    std::vector<int32_t> bkc(m), bkx(n);
    std::vector<double> y(m), c(n), d(n), blc(m, -1), buc(m, 1), blx(n, -1), bux(n, 1);
    for (int32_t i = 0; i < m; i++) {
      bkc[i] = keys[key(rng)];
      // The sign follows the key: zero for free, positive for a lower bound, negative for an upper
      // one. Ranged and fixed rows may take either sign, and val - 1 lies between -0.9 and 1.
      y[i] = bkc[i] == LRX_BK_FR ? 0.0 : bkc[i] == LRX_BK_LO ? val(rng) : bkc[i] == LRX_BK_UP ? -val(rng)
                                                                                            : val(rng) - 1.0;
    }
    for (int32_t j = 0; j < n; j++) {
      bkx[j] = keys[key(rng)];
      d[j] = bkx[j] == LRX_BK_FR ? 0.0 : bkx[j] == LRX_BK_LO ? val(rng) : bkx[j] == LRX_BK_UP ? -val(rng)
                                                                                            : val(rng) - 1.0;
      // Building c from d and y makes this pair dual feasible by construction, so a valid range
      // for column j has to contain d[j].
      c[j] = d[j];
      for (auto [i, v] : cols[j]) c[j] += v * y[i];
    }
    std::vector<double> dlo(n), dup(n), work(2 * m);
    std::vector<int32_t> iwork(2 * n, 0);
    // The row copy is the transpose of the same entries; the two must describe one matrix.
    Cols rows(m);
    for (int32_t j = 0; j < n; j++)
      for (auto [i, v] : cols[j]) rows[i].push_back({j, v});
    lyraxtest::SpCols At(sys, n, rows);
    spmat *at = At.get();
    // The braces zero the fields not set below. The block takes the address of at, so that
    // variable has to live until the call is over.
    usimplex_boundblock b{};
    b.m = m, b.n = n, b.a = A.get(), b.at = &at, b.bkc = bkc.data(), b.blc = blc.data(), b.buc = buc.data();
    b.bkx = bkx.data(), b.blx = blx.data(), b.bux = bux.data();
    int32_t done = 0;
    simstat st{};
    ASSERT_EQ(usimplex_impliedbounds(sys, &st, 1, &done, &b, c.data(), dlo.data(), dup.data(), iwork.data(),
                                     work.data()),
              0);
    EXPECT_EQ(done, 1);
    // The integer work array goes in as zeros and must come back as zeros, so that it can be used
    // again without a clear.
    for (int32_t v : iwork) EXPECT_EQ(v, 0);
    for (int32_t j = 0; j < n; j++) {
      // The small slack covers rounding in c and in the propagation.
      EXPECT_LE(dlo[j], d[j] + 1e-9) << t << " " << j;
      EXPECT_GE(dup[j], d[j] - 1e-9) << t << " " << j;
    }
  }
  sysenv_delete(&sys);
}

}  // namespace
