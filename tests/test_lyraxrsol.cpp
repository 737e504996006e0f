// The solution file reader: round trips through the writer (small tasks with
// cones and integers, the Netlib LPs), the name column, rows that are
// skipped or refused, files that are no solution files, and running out of
// memory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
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
using lyraxtest::spit;

// Everything a solution file carries of one solution.
struct Sol {
  std::vector<int32_t> skc, skx;
  std::vector<double> xc, xx, y, slc, suc, slx, sux, snx;
};

Sol getsol(LRXtask_t t, int whichsol) {
  int32_t m = 0, n = 0;
  LRX_getnumcon(t, &m);
  LRX_getnumvar(t, &n);
  Sol s;
  s.skc.resize(m);
  s.skx.resize(n);
  for (auto *v : {&s.xc, &s.y, &s.slc, &s.suc}) v->assign(m, 0);
  for (auto *v : {&s.xx, &s.slx, &s.sux, &s.snx}) v->assign(n, 0);
  int32_t prosta = 0, solsta = 0;
  const bool itg = whichsol == LRX_SOL_ITG;
  EXPECT_EQ(LRX_getsolution(t, whichsol, &prosta, &solsta, s.skc.data(), s.skx.data(), nullptr, s.xc.data(),
                            s.xx.data(), itg ? nullptr : s.y.data(), itg ? nullptr : s.slc.data(),
                            itg ? nullptr : s.suc.data(), itg ? nullptr : s.slx.data(), itg ? nullptr : s.sux.data(),
                            whichsol == LRX_SOL_ITR ? s.snx.data() : nullptr),
            0);
  return s;
}

// A solution of random keys (every key, UNK and INF among them) and values of
// random magnitude; y = slc - suc, as the file keeps it.
void putrandom(LRXtask_t t, int whichsol, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> mant(-1, 1);
  std::uniform_int_distribution<int> expo(-12, 12), key(0, 6), zero(0, 5);
  auto value = [&] { return zero(rng) == 0 ? 0.0 : mant(rng) * std::pow(10.0, expo(rng)); };
  int32_t m = 0, n = 0;
  LRX_getnumcon(t, &m);
  LRX_getnumvar(t, &n);
  Sol s;
  for (int i = 0; i < m; i++) {
    s.skc.push_back(key(rng));
    s.xc.push_back(value());
    s.slc.push_back(value());
    s.suc.push_back(value());
    s.y.push_back(s.slc.back() - s.suc.back());
  }
  for (int j = 0; j < n; j++) {
    s.skx.push_back(key(rng));
    s.xx.push_back(value());
    s.slx.push_back(value());
    s.sux.push_back(value());
    s.snx.push_back(value());
  }
  ASSERT_EQ(LRX_putsolution(t, whichsol, s.skc.data(), s.skx.data(), nullptr, s.xc.data(), s.xx.data(), s.y.data(),
                            s.slc.data(), s.suc.data(), s.slx.data(), s.sux.data(), s.snx.data()),
            0);
}

void expectnear(const std::vector<double> &a, const std::vector<double> &b, const char *what, const std::string &tag) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t k = 0; k < a.size(); k++)
    EXPECT_LE(std::fabs(a[k] - b[k]), 1e-14 * std::fabs(a[k])) << tag << " " << what << "[" << k << "] " << a[k]
                                                                 << " " << b[k];
}

// Compares what the file keeps of two solutions: keys equal, values to 1e-14
// relative (y against the duals it comes from).
void expectsame(const Sol &a, const Sol &b, int whichsol, bool conic, const std::string &tag) {
  EXPECT_EQ(a.skc, b.skc) << tag;
  EXPECT_EQ(a.skx, b.skx) << tag;
  expectnear(a.xc, b.xc, "xc", tag);
  expectnear(a.xx, b.xx, "xx", tag);
  if (whichsol == LRX_SOL_ITG) return;
  expectnear(a.slc, b.slc, "slc", tag);
  expectnear(a.suc, b.suc, "suc", tag);
  expectnear(a.slx, b.slx, "slx", tag);
  expectnear(a.sux, b.sux, "sux", tag);
  for (size_t i = 0; i < a.y.size(); i++)
    EXPECT_LE(std::fabs(a.y[i] - b.y[i]), 1e-14 * (std::fabs(a.slc[i]) + std::fabs(a.suc[i]))) << tag << " y " << i;
  if (conic) expectnear(a.snx, b.snx, "snx", tag);
}

// The name column width the writer uses.
int width(LRXtask_t t) {
  int32_t maxlen = 0;
  LRX_getmaxnamelen(t, &maxlen);
  return maxlen + 2 > 14 ? maxlen + 2 : 14;
}

// Writes whichsol of src and reads it into dst; returns the read's code.
int roundtrip(LRXtask_t src, LRXtask_t dst, int whichsol, const std::string &path) {
  EXPECT_EQ(LRX_writesolution(src, whichsol, path.c_str()), 0);
  return LRX_readsolution(dst, whichsol, path.c_str());
}

// The small LP with a quadratic cone over x1..x3 and x3 integer.
void conicmip(LRXtask_t t) {
  lyraxtest::smalllp(t);
  const int32_t members[] = {0, 1, 2};
  ASSERT_EQ(LRX_appendcone(t, LRX_CT_QUAD, 0, 3, members), 0);
  ASSERT_EQ(LRX_putvartype(t, 2, LRX_VAR_TYPE_INT), 0);
}

// Hand-made tasks, every solution, keys UNK and INF among the others: what
// is written reads back into a fresh task with the same names.
TEST(LyraxRsol, RoundTripOfHandMadeTasks) {
  for (int conic : {0, 1})
    for (int s : {LRX_SOL_ITR, LRX_SOL_BAS, LRX_SOL_ITG})
      for (uint32_t seed = 1; seed <= 3; seed++) {
        SolTask a, b;
        if (conic) {
          conicmip(a.task);
          conicmip(b.task);
        } else {
          lyraxtest::smalllp(a.task);
          lyraxtest::smalllp(b.task);
        }
        putrandom(a.task, s, seed);
        const std::string tag = fmt("conic %d sol %d seed %u", conic, s, seed);
        EXPECT_EQ(roundtrip(a.task, b.task, s, a.path()), 0) << tag << "\n" << slurp(a.path());
        expectsame(getsol(a.task, s), getsol(b.task, s), s, conic && s == LRX_SOL_ITR, tag);
      }
  // The keys that once ended the reading read back: UNK and INF.
  SolTask a, b;
  lyraxtest::smalllp(a.task);
  lyraxtest::smalllp(b.task);
  lyraxtest::smallsolution(a.task, LRX_SOL_BAS);
  ASSERT_EQ(LRX_putconsolutioni(a.task, 0, LRX_SOL_BAS, LRX_SK_UNK, 1, 0, 0), 0);
  ASSERT_EQ(LRX_putvarsolutionj(a.task, 2, LRX_SOL_BAS, LRX_SK_INF, 0, 0, 0, 0), 0);
  EXPECT_EQ(roundtrip(a.task, b.task, LRX_SOL_BAS, a.path()), 0);
  const Sol got = getsol(b.task, LRX_SOL_BAS);
  EXPECT_EQ(got.skc[0], LRX_SK_UNK);
  EXPECT_EQ(got.skx[2], LRX_SK_INF);
}

// A solved task round-trips too.
TEST(LyraxRsol, RoundTripOfASolvedTask) {
  SolTask a, b;
  lyraxtest::smalllp(a.task);
  lyraxtest::smalllp(b.task);
  ASSERT_EQ(LRX_optimize(a.task), 0);
  EXPECT_EQ(roundtrip(a.task, b.task, LRX_SOL_ITR, a.path()), 0);
  expectsame(getsol(a.task, LRX_SOL_ITR), getsol(b.task, LRX_SOL_ITR), LRX_SOL_ITR, false, "solved");
}

// The Netlib LPs (the smaller ones; names may hold blanks, so the name
// column is read at the writer's width).
TEST(LyraxRsol, RoundTripOfNetlib) {
  const auto files = lyraxtest::netlibfiles();
  if (files.empty()) GTEST_SKIP() << "no Netlib data in ../shared/data/netlib";
  int done = 0;
  for (const std::string &f : files) {
    if (std::filesystem::file_size(f) > 25000) continue;
    SolTask a, b;
    for (LRXtask_t t : {a.task, b.task}) {
      ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_READ_MPS_FORMAT, LRX_MPS_FORMAT_STRICT), 0);
      ASSERT_EQ(LRX_readdata(t, f.c_str()), 0) << f;
    }
    ASSERT_EQ(LRX_putintparam(a.task, LRX_IPAR_WRITE_SOL_IGNORE_INVALID_NAMES, 1), 0);
    ASSERT_EQ(LRX_putintparam(b.task, LRX_IPAR_SOL_READ_NAME_WIDTH, width(a.task)), 0);
    for (int s : {LRX_SOL_ITR, LRX_SOL_BAS, LRX_SOL_ITG}) {
      putrandom(a.task, s, (uint32_t)(done * 3 + s));
      EXPECT_EQ(roundtrip(a.task, b.task, s, a.path()), 0) << f << " " << s;
      expectsame(getsol(a.task, s), getsol(b.task, s), s, false, f);
    }
    done++;
  }
  EXPECT_GT(done, 20);
}

// The name column: at the writer's width names with blanks read whole; a
// negative width takes the first word.
TEST(LyraxRsol, NameWidth) {
  struct Case {
    int width;  // -2: the writer's width
    bool whole;
  };
  for (const Case &c : {Case{-2, true}, Case{-1, false}}) {
    SolTask a, b;
    lyraxtest::smalllp(a.task);
    lyraxtest::smalllp(b.task);
    for (LRXtask_t t : {a.task, b.task}) {
      ASSERT_EQ(LRX_putconname(t, 1, "row two"), 0);
      ASSERT_EQ(LRX_putvarname(t, 0, "my var x"), 0);
    }
    lyraxtest::smallsolution(a.task, LRX_SOL_BAS);
    ASSERT_EQ(LRX_putintparam(a.task, LRX_IPAR_WRITE_SOL_IGNORE_INVALID_NAMES, 1), 0);
    ASSERT_EQ(LRX_putintparam(b.task, LRX_IPAR_SOL_READ_NAME_WIDTH, c.width == -2 ? width(a.task) : c.width), 0);
    EXPECT_EQ(roundtrip(a.task, b.task, LRX_SOL_BAS, a.path()), 0);
    const Sol got = getsol(b.task, LRX_SOL_BAS);
    EXPECT_EQ(got.xc[1], c.whole ? 0.5 : 0.0) << c.width;
    EXPECT_EQ(got.xx[0], c.whole ? 0.5 : 0.0) << c.width;
    EXPECT_EQ(got.xx[1], 0.5) << c.width;
    // The first word leaves the second as the key and the key as the value: the rows are ignored.
    EXPECT_EQ(b.count(LRX_RES_WRN_SOL_FILE_IGNORED_CON), c.whole ? 0 : 1);
    EXPECT_EQ(b.count(LRX_RES_WRN_SOL_FILE_IGNORED_VAR), c.whole ? 0 : 1);
  }
}

// A name longer than one formatted piece of text is written whole and reads
// back with a line buffer that holds its row.
TEST(LyraxRsol, LongNamesAreWrittenWhole) {
  SolTask a, b;
  lyraxtest::smalllp(a.task);
  lyraxtest::smalllp(b.task);
  const std::string name(3000, 'n');
  for (LRXtask_t t : {a.task, b.task}) ASSERT_EQ(LRX_putvarname(t, 1, name.c_str()), 0);
  lyraxtest::smallsolution(a.task, LRX_SOL_BAS);
  ASSERT_EQ(LRX_putintparam(b.task, LRX_IPAR_SOL_READ_WIDTH, 8192), 0);
  EXPECT_EQ(roundtrip(a.task, b.task, LRX_SOL_BAS, a.path()), 0);
  EXPECT_NE(slurp(a.path()).find(name + "   BS 5.00000000000000e-01"), std::string::npos);
  expectsame(getsol(a.task, LRX_SOL_BAS), getsol(b.task, LRX_SOL_BAS), LRX_SOL_BAS, false, "long");
}

// A file with generic names read into a task with other names: 350 for every
// row, then 351 and 352 with the counts; nothing is stored.
TEST(LyraxRsol, GenericNamesIntoANamedTask) {
  SolTask a, b;
  lyraxtest::smalllp(a.task);
  lyraxtest::smalllp(b.task);
  lyraxtest::smallsolution(a.task, LRX_SOL_ITR);
  lyraxtest::smallsolution(b.task, LRX_SOL_ITR);
  ASSERT_EQ(LRX_putintparam(a.task, LRX_IPAR_WRITE_GENERIC_NAMES, 1), 0);
  EXPECT_EQ(roundtrip(a.task, b.task, LRX_SOL_ITR, a.path()), 0);
  EXPECT_EQ(b.count(LRX_RES_WRN_UNDEF_SOL_FILE_NAME), 5);
  ASSERT_TRUE(b.reported(LRX_RES_WRN_SOL_FILE_IGNORED_CON));
  ASSERT_TRUE(b.reported(LRX_RES_WRN_SOL_FILE_IGNORED_VAR));
  for (const auto &r : b.reports) {
    if (r.first == LRX_RES_WRN_SOL_FILE_IGNORED_CON) EXPECT_NE(r.second.find('2'), std::string::npos) << r.second;
    if (r.first == LRX_RES_WRN_SOL_FILE_IGNORED_VAR) EXPECT_NE(r.second.find('3'), std::string::npos) << r.second;
  }
  const Sol got = getsol(b.task, LRX_SOL_ITR);
  for (int32_t k : got.skc) EXPECT_EQ(k, LRX_SK_UNK);
  for (int32_t k : got.skx) EXPECT_EQ(k, LRX_SK_UNK);
  for (const auto *v : {&got.xc, &got.xx, &got.y, &got.slc, &got.suc, &got.slx, &got.sux, &got.snx})
    for (double x : *v) EXPECT_EQ(x, 0.0);
}

// Rows of a hand-written file: comments and empty lines are skipped, short
// rows read 0, a constraint row named like the objective is skipped silently,
// a row with an unreadable number is ignored, and each bound goes back
// through the putters afterwards.
TEST(LyraxRsol, RowsOfAHandWrittenFile) {
  SolTask t;
  lyraxtest::smalllp(t.task);
  // A bound above the warning limit: putting it back warns.
  ASSERT_EQ(LRX_putvarbound(t.task, 2, LRX_BK_RA, 0, 1e9), 0);
  const std::string text =
      "NAME : whatever\n"
      "garbage before the section\n"
      "CONSTRAINTS\n"
      "INDEX NAME AT ACTIVITY\n"
      "* a comment\n"
      "\n"
      "   \n"
      "0 cost BS 7\n"
      "1 c2 UL 2.5 NONE 2 0 -3\n"
      "2 c1 SB 1x\n"
      "VARIABLES\n"
      "INDEX NAME AT ACTIVITY\n"
      "  * indented comment\n"
      "0 x1 EQ\n"
      "1 x2 BS 4 NONE NONE 1 2 3\n";
  spit(t.path(), text);
  t.reports.clear();
  EXPECT_EQ(LRX_readsolution(t.task, LRX_SOL_ITR, t.path().c_str()), 0);
  const Sol got = getsol(t.task, LRX_SOL_ITR);
  EXPECT_EQ(got.skc, (std::vector<int32_t>{LRX_SK_UNK, LRX_SK_UPR}));
  EXPECT_EQ(got.xc, (std::vector<double>{0, 2.5}));
  EXPECT_EQ(got.slc, (std::vector<double>{0, 0}));
  EXPECT_EQ(got.suc, (std::vector<double>{0, -3}));
  EXPECT_EQ(got.y, (std::vector<double>{0, 3}));
  EXPECT_EQ(got.skx, (std::vector<int32_t>{LRX_SK_FIX, LRX_SK_BAS, LRX_SK_UNK}));
  EXPECT_EQ(got.xx, (std::vector<double>{0, 4, 0}));
  EXPECT_EQ(got.slx, (std::vector<double>{0, 1, 0}));
  EXPECT_EQ(got.sux, (std::vector<double>{0, 2, 0}));
  EXPECT_EQ(got.snx, (std::vector<double>{0, 3, 0}));
  EXPECT_FALSE(t.reported(LRX_RES_WRN_UNDEF_SOL_FILE_NAME));
  EXPECT_EQ(t.count(LRX_RES_WRN_SOL_FILE_IGNORED_CON), 1);  // the row "1x"
  EXPECT_FALSE(t.reported(LRX_RES_WRN_SOL_FILE_IGNORED_VAR));
  EXPECT_TRUE(t.reported(LRX_RES_WRN_LARGE_UP_BOUND));
}

// Rows that end the reading: an empty variable name (1070), a key that is
// no key (1269); and read failures that leave a defined solution alone.
TEST(LyraxRsol, RefusedRowsAndFiles) {
  struct Case {
    const char *text;
    int code;
  };
  const Case cases[] = {
      {"CONSTRAINTS\nH\nVARIABLES\nH\n0\n", LRX_RES_ERR_BLANK_NAME},
      {"CONSTRAINTS\nH\n0 c1 XX 1\n", LRX_RES_ERR_INV_SK_STR},
      {"CONSTRAINTS\nH\nVARIABLES\nH\n0 x1\n", LRX_RES_ERR_INV_SK_STR},
      {"CONSTRAINTS\nH\n0 c1 bs 1\n", LRX_RES_ERR_INV_SK_STR},
  };
  for (const Case &c : cases) {
    SolTask t;
    lyraxtest::smalllp(t.task);
    spit(t.path(), c.text);
    EXPECT_EQ(LRX_readsolution(t.task, LRX_SOL_BAS, t.path().c_str()), c.code) << c.text;
    EXPECT_EQ(t.last(), c.code) << c.text;
  }
  SolTask t;
  lyraxtest::smalllp(t.task);
  for (int bad : {-1, 3, INT32_MIN, INT32_MAX})
    for (LRXtask_t task : {t.task, (LRXtask_t) nullptr}) {
      const int want = task ? LRX_RES_ERR_INVALID_WHICHSOL : LRX_RES_ERR_NULL_TASK;
      EXPECT_EQ(LRX_readsolution(task, bad, t.path().c_str()), want) << bad;
      EXPECT_EQ(LRX_writesolution(task, bad, t.path().c_str()), want) << bad;
    }
  EXPECT_FALSE(lyraxtest::file_exists(t.path()));
  EXPECT_EQ(LRX_readsolution(nullptr, 0, t.path().c_str()), LRX_RES_ERR_NULL_TASK);
  t.reports.clear();
  EXPECT_EQ(LRX_readsolution(t.task, LRX_SOL_BAS, t.path("missing").c_str()), LRX_RES_ERR_FILE_OPEN);
  EXPECT_EQ(LRX_readsolution(t.task, LRX_SOL_BAS, nullptr), LRX_RES_ERR_FILE_OPEN);
  EXPECT_TRUE(t.reports.empty());
  int32_t def = 1;
  ASSERT_EQ(LRX_solutiondef(t.task, LRX_SOL_BAS, &def), 0);
  EXPECT_EQ(def, 0);
}

// A file without the line "CONSTRAINTS" is no solution file: 1059, and the
// solution stays as it was (defined or not).
TEST(LyraxRsol, FileWithoutConstraintsLeavesTheSolution) {
  for (const char *text : {"", "NAME : x\n CONSTRAINTS\nVARIABLES\nH\n0 x1 BS 1\n", "just text"}) {
    SolTask t;
    lyraxtest::smalllp(t.task);
    lyraxtest::smallsolution(t.task, LRX_SOL_ITR);
    spit(t.path(), text);
    const Sol before = getsol(t.task, LRX_SOL_ITR);
    EXPECT_EQ(LRX_readsolution(t.task, LRX_SOL_ITR, t.path().c_str()), LRX_RES_ERR_END_OF_FILE) << text;
    const Sol after = getsol(t.task, LRX_SOL_ITR);
    EXPECT_EQ(before.skx, after.skx);
    EXPECT_EQ(before.xx, after.xx);
    EXPECT_EQ(before.slx, after.slx);
    int32_t def = 1;
    EXPECT_EQ(LRX_readsolution(t.task, LRX_SOL_BAS, t.path().c_str()), LRX_RES_ERR_END_OF_FILE);
    ASSERT_EQ(LRX_solutiondef(t.task, LRX_SOL_BAS, &def), 0);
    EXPECT_EQ(def, 0);
  }
}

TEST(LyraxRsol, LogLines) {
  SolTask a, b;
  lyraxtest::smalllp(a.task);
  lyraxtest::smalllp(b.task);
  lyraxtest::smallsolution(a.task, LRX_SOL_ITR);
  ASSERT_EQ(LRX_putintparam(b.task, LRX_IPAR_LOG, 10), 0);
  b.log.clear();
  EXPECT_EQ(roundtrip(a.task, b.task, LRX_SOL_ITR, a.path()), 0);
  const size_t r = b.log.find("Reading solution file - " + a.path() + "\n"), s = b.log.find("Start reading.\n"),
               sum = b.log.find("Interior-point solution summary"), d = b.log.find("done reading. Time: ");
  EXPECT_NE(r, std::string::npos) << b.log;
  EXPECT_NE(d, std::string::npos) << b.log;
  EXPECT_LT(r, s);
  EXPECT_LT(s, sum);
  EXPECT_LT(sum, d);
}

// Every failing allocation gives 1051 and leaks nothing.
TEST(LyraxRsol, OutOfMemory) {
  SolTask a;
  conicmip(a.task);
  lyraxtest::smallsolution(a.task, LRX_SOL_ITR);
  ASSERT_EQ(LRX_writesolution(a.task, LRX_SOL_ITR, a.path().c_str()), 0);
  lyraxtest::oomsweep(conicmip, [&](LRXtask_t task) { return LRX_readsolution(task, LRX_SOL_ITR, a.path().c_str()); },
                      "read");
}

}  // namespace
