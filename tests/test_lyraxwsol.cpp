// The solution file writer: the layout of each solution, the switches, the
// filters, the name modes, refusals that leave an existing file alone, write
// failures and running out of memory.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "lyrax.h"
#include "support/solfile.h"
#include "support/testsupport.h"
#include "support/testtask.h"

namespace {

using lyraxtest::fmt;
using lyraxtest::slurp;
using lyraxtest::SolTask;

// The file layout, piece by piece, in the documented formats.
std::string head(const char *name, const char *prosta, const char *solsta, const char *obj, double pobj,
                 std::optional<double> dobj) {
  std::string s = fmt("%-20s: %s\n", "NAME", name) + fmt("%-20s: %s\n", "PROBLEM STATUS", prosta) +
                  fmt("%-20s: %s\n", "SOLUTION STATUS", solsta) + fmt("%-20s: %-s\n", "OBJECTIVE NAME", obj) +
                  fmt("%-20s: %-18.8e\n", "PRIMAL OBJECTIVE", pobj);
  if (dobj) s += fmt("%-20s: %-18.8e\n", "DUAL OBJECTIVE", *dobj);
  return s;
}
std::string heading(const char *section, int w, bool duals, bool conic) {
  std::string s = fmt("\n%s\n", section) + fmt("%-10s %-*s %-2s %-24s %-18s %-18s", "INDEX", w, "NAME", "AT",
                                               "ACTIVITY", "LOWER LIMIT", "UPPER LIMIT");
  if (duals) s += fmt(" %-24s %-24s", "DUAL LOWER", "DUAL UPPER");
  if (conic) s += fmt(" %-24s", "DUAL CONIC");
  return s + "\n";
}
// lo and up: NAN for "NONE"; duals {sl, su} or none; conic or none.
std::string row(int index, int w, const char *name, const char *key, double x, double lo, double up,
                std::vector<double> duals = {}, std::optional<double> conic = {}) {
  std::string s = fmt("%-10d %-*s %-2s %-24.14e", index, w, name, key, x);
  s += std::isnan(lo) ? fmt(" %-18s", "NONE") : fmt(" %-18.8e", lo);
  s += std::isnan(up) ? fmt(" %-18s", "NONE") : fmt(" %-18.8e", up);
  if (!duals.empty()) s += fmt(" %-24.14e %-24.14e", duals[0], duals[1]);
  if (conic) s += fmt(" %-24.14e", *conic);
  return s + "\n";
}

struct Writer : SolTask {
  Writer() {
    lyraxtest::smalllp(task);
    for (int s : {LRX_SOL_ITR, LRX_SOL_BAS, LRX_SOL_ITG}) lyraxtest::smallsolution(task, s);
  }
  // Writes whichsol and returns the file's text; code gets the result.
  std::string write(int whichsol, int *code = nullptr, const char *leaf = "s.sol") {
    const std::string p = path(leaf);
    const int r = LRX_writesolution(task, whichsol, p.c_str());
    if (code)
      *code = r;
    else
      EXPECT_EQ(r, 0);
    return slurp(p);
  }
};

// The whole file of each solution of the small LP: head, bounds as "NONE"
// where the key has none, duals except for the integer solution, and no
// conic column without cones.
TEST(LyraxWsol, LayoutOfEachSolution) {
  Writer t;
  const double N = NAN;
  for (int s : {LRX_SOL_ITR, LRX_SOL_BAS, LRX_SOL_ITG}) {
    const bool duals = s != LRX_SOL_ITG;
    auto d = [&](double a, double b) { return duals ? std::vector<double>{a, b} : std::vector<double>{}; };
    std::string want = head("small", "UNKNOWN", "UNKNOWN", "cost", 1.0, duals ? std::optional<double>(1.0) : std::nullopt);
    want += heading("CONSTRAINTS", 14, duals, false);
    want += row(0, 14, "c1", "LL", 1, 1, N, d(1, 0));
    want += row(1, 14, "c2", "BS", 0.5, N, 2, d(0, 0));
    want += heading("VARIABLES", 14, duals, false);
    want += row(0, 14, "x1", "BS", 0.5, 0, 10, d(0, 0));
    want += row(1, 14, "x2", "BS", 0.5, N, N, d(0, 0));
    want += row(2, 14, "x3", "LL", 0, 0, N, d(1.25, 0));
    EXPECT_EQ(t.write(s), want) << s;
  }
  // A long name widens the name column; the constraints switch drops its section.
  ASSERT_EQ(LRX_putintparam(t.task, LRX_IPAR_WRITE_SOL_CONSTRAINTS, 0), 0);
  const std::string longname(30, 'v');
  ASSERT_EQ(LRX_putvarname(t.task, 0, longname.c_str()), 0);
  const std::string text = t.write(LRX_SOL_ITR);
  EXPECT_EQ(text.find("CONSTRAINTS"), std::string::npos);
  EXPECT_NE(text.find(heading("VARIABLES", 32, true, false) + row(0, 32, longname.c_str(), "BS", 0.5, 0, 10, {0, 0})),
            std::string::npos)
      << text;
}

// A solved task: the head carries the optimizer's statuses and objective
// values (the known optimum 1).
TEST(LyraxWsol, HeadOfASolvedTask) {
  SolTask t;
  lyraxtest::smalllp(t.task);
  ASSERT_EQ(LRX_optimize(t.task), 0);
  ASSERT_EQ(LRX_writesolution(t.task, LRX_SOL_ITR, t.path().c_str()), 0);
  const std::string text = slurp(t.path());
  EXPECT_EQ(text.substr(0, text.find("PRIMAL OBJECTIVE")),
            fmt("%-20s: %s\n", "NAME", "small") + fmt("%-20s: %s\n", "PROBLEM STATUS", "PRIMAL_AND_DUAL_FEASIBLE") +
                fmt("%-20s: %s\n", "SOLUTION STATUS", "OPTIMAL") + fmt("%-20s: %-s\n", "OBJECTIVE NAME", "cost"));
  double pobj = 0, dobj = 0;
  ASSERT_EQ(sscanf(text.c_str() + text.find("PRIMAL OBJECTIVE"), "PRIMAL OBJECTIVE : %lf DUAL OBJECTIVE : %lf", &pobj,
                   &dobj),
            2)
      << text;
  EXPECT_NEAR(pobj, 1.0, 1e-6);
  EXPECT_NEAR(dobj, 1.0, 1e-6);
}

// A cone and a semidefinite variable of order 2: the interior solution has
// the conic column and the rows (0,0), (1,0), (1,1); the basic one neither;
// the semidefinite switch alone drops that section.
TEST(LyraxWsol, ConesAndSemidefiniteVariables) {
  Writer t;
  const int32_t members[] = {0, 1, 2};
  ASSERT_EQ(LRX_putvarbound(t.task, 0, LRX_BK_FR, -INFINITY, INFINITY), 0);
  ASSERT_EQ(LRX_putvarbound(t.task, 2, LRX_BK_FR, -INFINITY, INFINITY), 0);
  ASSERT_EQ(LRX_appendcone(t.task, LRX_CT_QUAD, 0, 3, members), 0);
  const int32_t dim = 2;
  ASSERT_EQ(LRX_appendbarvars(t.task, 1, &dim), 0);
  ASSERT_EQ(LRX_putbarvarname(t.task, 0, "S"), 0);
  for (int s : {LRX_SOL_ITR, LRX_SOL_BAS}) lyraxtest::smallsolution(t.task, s);
  const double snx[] = {0.25, -0.5, 0.75}, barx[] = {1, 2, 3}, bars[] = {-1, 0.5, 4};
  ASSERT_EQ(LRX_putsnx(t.task, LRX_SOL_ITR, snx), 0);
  ASSERT_EQ(LRX_putbarxj(t.task, LRX_SOL_ITR, 0, barx), 0);
  ASSERT_EQ(LRX_putbarsj(t.task, LRX_SOL_ITR, 0, bars), 0);
  const std::string itr = t.write(LRX_SOL_ITR);
  EXPECT_NE(itr.find(heading("VARIABLES", 14, true, true) + row(0, 14, "x1", "BS", 0.5, NAN, NAN, {0, 0}, 0.25)),
            std::string::npos)
      << itr;
  std::string sym = "\nSYMMETRIC MATRIX VARIABLES\n" +
                    fmt("%-10s %-*s %-9s %-9s %-24s %-24s\n", "INDEX", 14, "NAME", "I", "J", "PRIMAL", "DUAL");
  const int ij[3][2] = {{0, 0}, {1, 0}, {1, 1}};
  for (int k = 0; k < 3; k++)
    sym += fmt("%-10lld %-*s %-9d %-9d %-24.12e %-24.12e\n", (long long)k, 14, "S", ij[k][0], ij[k][1], barx[k], bars[k]);
  ASSERT_GE(itr.size(), sym.size());
  EXPECT_EQ(itr.substr(itr.size() - sym.size()), sym);
  const std::string bas = t.write(LRX_SOL_BAS);
  EXPECT_EQ(bas.find("DUAL CONIC"), std::string::npos);
  EXPECT_EQ(bas.find("SYMMETRIC"), std::string::npos);
  ASSERT_EQ(LRX_putintparam(t.task, LRX_IPAR_WRITE_SOL_BARVARIABLES, 0), 0);
  const std::string novars = t.write(LRX_SOL_ITR);
  EXPECT_EQ(novars, itr.substr(0, itr.size() - sym.size()));
}

// With the head switch off the file is empty, whatever the others say.
TEST(LyraxWsol, HeadSwitchOffGivesAnEmptyFile) {
  const int heads[3] = {LRX_IPAR_WRITE_SOL_HEAD, LRX_IPAR_WRITE_BAS_HEAD, LRX_IPAR_WRITE_INT_HEAD};
  for (int s : {LRX_SOL_ITR, LRX_SOL_BAS, LRX_SOL_ITG})
    for (int other : {0, 1}) {
      Writer t;
      lyraxtest::spit(t.path(), "old text\n");
      ASSERT_EQ(LRX_putintparam(t.task, heads[s], 0), 0);
      for (int p : {LRX_IPAR_WRITE_SOL_CONSTRAINTS, LRX_IPAR_WRITE_SOL_VARIABLES, LRX_IPAR_WRITE_BAS_CONSTRAINTS,
                    LRX_IPAR_WRITE_BAS_VARIABLES, LRX_IPAR_WRITE_INT_CONSTRAINTS, LRX_IPAR_WRITE_INT_VARIABLES})
        ASSERT_EQ(LRX_putintparam(t.task, p, other), 0);
      // The filters are read all the same.
      ASSERT_EQ(LRX_putstrparam(t.task, LRX_SPAR_SOL_FILTER_XX_LOW, "abc"), 0);
      int r = -1;
      EXPECT_EQ(t.write(s, &r), "");
      EXPECT_EQ(r, 0);
      EXPECT_TRUE(lyraxtest::file_exists(t.path()));
      EXPECT_EQ(t.count(LRX_RES_WRN_SOL_FILTER), 1);
    }
}

// The constraint filters over a table of rows: which rows of a given key,
// bound and activity are written.
TEST(LyraxWsol, Filters) {
  struct Case {
    const char *low, *upr;
    int keepbasic;
    int bk;
    double bl, bu, xc;
    int sk;
    bool kept;
  };
  const double inf = INFINITY;
  const Case cases[] = {
      {"+0.5", "", 0, LRX_BK_LO, 1, inf, 1.5, LRX_SK_LOW, true},
      {"+0.5", "", 0, LRX_BK_LO, 1, inf, 1.4, LRX_SK_LOW, false},
      {"  +0.5", "", 0, LRX_BK_LO, 1, inf, 1.4, LRX_SK_LOW, false},
      {"+0.5", "", 0, LRX_BK_UP, -inf, 2, -100, LRX_SK_LOW, true},
      {"+0.5", "", 0, LRX_BK_FR, -inf, inf, -100, LRX_SK_LOW, true},
      {"0.5", "", 0, LRX_BK_FR, -inf, inf, 0.5, LRX_SK_LOW, true},
      {"0.5", "", 0, LRX_BK_LO, 1, inf, 0.49, LRX_SK_LOW, false},
      {"", "-0.5", 0, LRX_BK_UP, -inf, 2, 2.5, LRX_SK_UPR, true},
      {"", "-0.5", 0, LRX_BK_UP, -inf, 2, 2.6, LRX_SK_UPR, false},
      {"", "-0.5", 0, LRX_BK_LO, 1, inf, 100, LRX_SK_UPR, true},
      {"", "3", 0, LRX_BK_LO, 1, inf, 3.5, LRX_SK_UPR, false},
      {"", "", 0, LRX_BK_LO, 1, inf, NAN, LRX_SK_UPR, true},
      {"0", "", 0, LRX_BK_LO, 1, inf, NAN, LRX_SK_UPR, false},
      {"abc", "", 0, LRX_BK_FR, -inf, inf, 0, LRX_SK_BAS, true},
      {"abc", "", 0, LRX_BK_FR, -inf, inf, -0.1, LRX_SK_BAS, false},
      {"+0.5", "-0.5", 1, LRX_BK_RA, 1, 2, 0, LRX_SK_BAS, true},
      {"+0.5", "-0.5", 1, LRX_BK_RA, 1, 2, 0, LRX_SK_LOW, false},
      {"+0.5", "-0.5", 0, LRX_BK_RA, 1, 2, 0, LRX_SK_BAS, false},
  };
  for (const Case &c : cases) {
    Writer t;
    ASSERT_EQ(LRX_putstrparam(t.task, LRX_SPAR_SOL_FILTER_XC_LOW, c.low), 0);
    ASSERT_EQ(LRX_putstrparam(t.task, LRX_SPAR_SOL_FILTER_XC_UPR, c.upr), 0);
    ASSERT_EQ(LRX_putintparam(t.task, LRX_IPAR_SOL_FILTER_KEEP_BASIC, c.keepbasic), 0);
    ASSERT_EQ(LRX_putconbound(t.task, 0, c.bk, c.bl, c.bu), 0);
    ASSERT_EQ(LRX_putconsolutioni(t.task, 0, LRX_SOL_BAS, c.sk, c.xc, 0, 0), 0);
    t.reports.clear();
    const std::string text = t.write(LRX_SOL_BAS);
    const std::string what = fmt("'%s' '%s' %d %g", c.low, c.upr, c.bk, c.xc);
    EXPECT_EQ(text.find(" c1 ") != std::string::npos, c.kept) << what;
    // The variable filters are not the constraint filters.
    EXPECT_NE(text.find(" x3 "), std::string::npos) << what;
    const bool bad = std::string(c.low) == "abc";
    EXPECT_EQ(t.count(LRX_RES_WRN_SOL_FILTER), bad ? 1 : 0) << what;
    if (bad) EXPECT_NE(t.lasttext().find("abc"), std::string::npos) << t.lasttext();
  }
  // The variable filters, lower relative and upper absolute.
  Writer t;
  ASSERT_EQ(LRX_putstrparam(t.task, LRX_SPAR_SOL_FILTER_XX_LOW, "+0.25"), 0);
  ASSERT_EQ(LRX_putstrparam(t.task, LRX_SPAR_SOL_FILTER_XX_UPR, "0.4"), 0);
  const std::string text = t.write(LRX_SOL_ITR);
  EXPECT_EQ(text.find(" x1 "), std::string::npos);  // 0.5 > 0.4
  EXPECT_EQ(text.find(" x2 "), std::string::npos);
  EXPECT_EQ(text.find(" x3 "), std::string::npos);  // 0 < 0 + 0.25
  EXPECT_NE(text.find(" c1 "), std::string::npos);
}

// Name modes: one unnamed variable makes every name generic with warning
// 503 (the task name stays); generic names on request; the task's names
// as they are when invalid names are to be ignored.
TEST(LyraxWsol, NameModes) {
  {
    Writer t;
    ASSERT_EQ(LRX_putvarname(t.task, 1, ""), 0);
    const std::string text = t.write(LRX_SOL_ITG);
    EXPECT_EQ(t.count(LRX_RES_WRN_USING_GENERIC_NAMES), 1);
    EXPECT_EQ(text.substr(0, text.find("\nCONSTRAINTS")), head("small", "UNKNOWN", "UNKNOWN", "OBJ", 1.0, {}));
    for (const char *n : {" C1 ", " C2 ", " X1 ", " X2 ", " X3 "}) EXPECT_NE(text.find(n), std::string::npos) << n;
    EXPECT_EQ(text.find(" x1 "), std::string::npos);
    // Without the variables section the unnamed variable does not count.
    t.reports.clear();
    ASSERT_EQ(LRX_putintparam(t.task, LRX_IPAR_WRITE_INT_VARIABLES, 0), 0);
    EXPECT_NE(t.write(LRX_SOL_ITG).find(" c1 "), std::string::npos);
    EXPECT_FALSE(t.reported(LRX_RES_WRN_USING_GENERIC_NAMES));
  }
  {
    Writer t;
    ASSERT_EQ(LRX_putintparam(t.task, LRX_IPAR_WRITE_GENERIC_NAMES, 1), 0);
    const std::string text = t.write(LRX_SOL_ITR);
    EXPECT_NE(text.find(" X3 "), std::string::npos);
    EXPECT_NE(text.find(fmt("%-20s: %s\n", "NAME", "small")), std::string::npos);
    EXPECT_FALSE(t.reported(LRX_RES_WRN_USING_GENERIC_NAMES));
  }
  {
    Writer t;
    ASSERT_EQ(LRX_putvarname(t.task, 1, "x 2"), 0);
    ASSERT_EQ(LRX_putintparam(t.task, LRX_IPAR_WRITE_SOL_IGNORE_INVALID_NAMES, 1), 0);
    EXPECT_NE(t.write(LRX_SOL_ITR).find(" x 2 "), std::string::npos);
    EXPECT_FALSE(t.reported(LRX_RES_WRN_USING_GENERIC_NAMES));
  }
}

// Every refusal comes before the file is opened: an existing file survives
// an undefined solution, a bad whichsol and a missing name.
TEST(LyraxWsol, RefusalsLeaveAnExistingFileAlone) {
  Writer t;
  ASSERT_EQ(LRX_deletesolution(t.task, LRX_SOL_BAS), 0);
  const std::string p = t.path();
  lyraxtest::spit(p, "keep me\n");
  EXPECT_EQ(LRX_writesolution(t.task, LRX_SOL_BAS, p.c_str()), LRX_RES_ERR_UNDEF_SOLUTION);
  EXPECT_EQ(LRX_writesolution(t.task, 3, p.c_str()), LRX_RES_ERR_INVALID_WHICHSOL);
  EXPECT_EQ(LRX_writesolution(t.task, -1, p.c_str()), LRX_RES_ERR_INVALID_WHICHSOL);
  EXPECT_EQ(slurp(p), "keep me\n");
  EXPECT_EQ(LRX_writesolution(t.task, LRX_SOL_ITR, nullptr), LRX_RES_ERR_INVALID_SOL_FILE_NAME);
  EXPECT_EQ(LRX_writesolution(t.task, LRX_SOL_ITR, ""), LRX_RES_ERR_INVALID_SOL_FILE_NAME);
  EXPECT_EQ(LRX_writesolution(nullptr, LRX_SOL_ITR, p.c_str()), LRX_RES_ERR_NULL_TASK);
  // The solution's file name parameter stands in for a missing name.
  ASSERT_EQ(LRX_putstrparam(t.task, LRX_SPAR_ITR_SOL_FILE_NAME, p.c_str()), 0);
  EXPECT_EQ(LRX_writesolution(t.task, LRX_SOL_ITR, nullptr), 0);
  EXPECT_NE(slurp(p).find("CONSTRAINTS"), std::string::npos);
  EXPECT_EQ(LRX_writesolution(t.task, LRX_SOL_ITR, (t.dir + "/no/such/dir/s.sol").c_str()), LRX_RES_ERR_FILE_OPEN);
}

TEST(LyraxWsol, LogLines) {
  Writer t;
  ASSERT_EQ(LRX_putintparam(t.task, LRX_IPAR_LOG, 10), 0);
  t.log.clear();
  t.write(LRX_SOL_ITR);
  const size_t s = t.log.find("Start writing.\n"), d = t.log.find("done writing. Time: ");
  EXPECT_NE(s, std::string::npos) << t.log;
  EXPECT_NE(d, std::string::npos) << t.log;
  EXPECT_LT(s, d);
  ASSERT_EQ(LRX_putintparam(t.task, LRX_IPAR_LOG_FILE, 0), 0);
  t.log.clear();
  t.write(LRX_SOL_ITR);
  EXPECT_EQ(t.log.find("writing"), std::string::npos) << t.log;
}

// A write that cannot reach the disk is an error, not a success.
TEST(LyraxWsol, WriteFailureIsReported) {
  if (!lyraxtest::file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  Writer t;
  for (int s : {LRX_SOL_ITR, LRX_SOL_ITG}) {
    EXPECT_EQ(LRX_writesolution(t.task, s, "/dev/full"), LRX_RES_ERR_FILE_WRITE) << s;
    EXPECT_NE(t.lasttext().find("/dev/full"), std::string::npos) << t.lasttext();
  }
}

// Every failing allocation gives 1051 and leaks nothing.
TEST(LyraxWsol, OutOfMemory) {
  const std::string dir = lyraxtest::temp_dir("wsoloom"), p = dir + "/s.sol";
  lyraxtest::oomsweep(
      [](LRXtask_t task) {
        lyraxtest::smalllp(task);
        lyraxtest::smallsolution(task, LRX_SOL_ITR);
        const int32_t dim = 2;
        ASSERT_EQ(LRX_appendbarvars(task, 1, &dim), 0);
        ASSERT_EQ(LRX_putvarname(task, 0, ""), 0);  // generic names with a warning
      },
      [&](LRXtask_t task) { return LRX_writesolution(task, LRX_SOL_ITR, p.c_str()); }, "write");
  std::filesystem::remove_all(dir);
}

}  // namespace
