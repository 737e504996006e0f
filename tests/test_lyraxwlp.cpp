// LP text writer: the lines it writes for small tasks (compared as text), its
// refusals before the file is opened, name repair, and round trips of
// generated tasks through the writer and the reader; running out of memory in
// reading and writing files.
#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "lyrax.h"
#include "support/tasksnap.h"
#include "support/testsupport.h"
#include "support/testtask.h"

namespace {

using lyraxtest::slurp;
using lyraxtest::spit;
using lyraxtest::TaskSnap;

// Passed for the side of a bound that is absent. The bound keys used with it (LO, UP and FR)
// already say which side that is.
constexpr double kInf = 1e30;

// A task with a temporary directory of its own, so a test can write, read back and compare files
// without meeting those of another test.
struct Lp : lyraxtest::TestTask {
  std::string dir = lyraxtest::temp_dir("lyraxwlp");
  ~Lp() {
    // The base class destructor runs only after this body, so without this call the task would
    // still exist while its directory is removed.
    deletetask();
    std::filesystem::remove_all(dir);
  }
  std::string path(const char *name = "out.lp") const { return dir + "/" + name; }
  // Variables named by the list (nullptr: unnamed), all [0, +inf).
  void vars(std::initializer_list<const char *> names) {
    // Counting starts after the variables already in the task, so the bounds and names go to the
    // appended ones and a second call leaves the earlier ones alone.
    int n = 0;
    LRX_getnumvar(task, &n);
    ASSERT_EQ(LRX_appendvars(task, (int)names.size()), 0);
    for (const char *s : names) {
      ASSERT_EQ(LRX_putvarbound(task, n, LRX_BK_LO, 0, kInf), 0);
      if (s) ASSERT_EQ(LRX_putvarname(task, n, s), 0);
      n++;
    }
  }
  // Writes to out.lp; the text, or "" when the write failed with the code.
  std::string write(int code = 0) {
    // Emptied first, so that a message or warning from an earlier call is not taken for one of
    // this write.
    reports.clear();
    // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and cannot stand
    // in a function that returns a string.
    EXPECT_EQ(LRX_writedata(task, path().c_str()), code) << lasttext();
    return code ? "" : slurp(path());
  }
};

// The first line of a written file. The version is asked from the library, so the expected texts
// hold for whichever release is linked.
std::string header() {
  int a = 0, b = 0, c = 0;
  LRX_getversion(&a, &b, &c);
  return "\\ Created by LYRAX version " + std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c) + "\n";
}

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

TEST(LyraxWlp, OneVariable) {
  Lp t;
  t.vars({"x"});
  const double one = 1;
  const int j = 0;
  ASSERT_EQ(LRX_putclist(t, 1, &j, &one), 0);
  // The whole file is compared here. A coefficient of 1 leaves only the sign and the name, and an
  // unnamed objective gets the label obj.
  EXPECT_EQ(t.write(), header() + "minimize\nobj:  + x\nbounds\n 0 <= x <= +infinity\nend\n");
  // A zero coefficient is written only with the full objective.
  ASSERT_EQ(LRX_putcj(t, 0, 0), 0);
  EXPECT_TRUE(has(t.write(), "\nobj:  + 0 x\n"));
  // Without the full objective the zero term is dropped and nothing follows the label but its
  // blank.
  ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_WRITE_LP_FULL_OBJ, 0), 0);
  EXPECT_TRUE(has(t.write(), "\nobj: \nbounds\n"));
  // Within 1e-15 of 1 a coefficient is written as 1; a bound only within 1e-17.
  ASSERT_EQ(LRX_putcj(t, 0, 1.0000000000000004), 0);
  // This bound is about 2.2e-16 away from 1, more than 1e-17, so it takes the general number form
  // 1e+00. The cost above is about 4.4e-16 away, less than 1e-15, so it still counts as 1.
  ASSERT_EQ(LRX_putvarbound(t, 0, LRX_BK_LO, 1.0000000000000002, kInf), 0);
  const std::string text = t.write();
  EXPECT_TRUE(has(text, "\nobj:  + x\n")) << text;
  EXPECT_TRUE(has(text, "\n 1e+00 <= x <= +infinity\n")) << text;
  ASSERT_EQ(LRX_putvarbound(t, 0, LRX_BK_LO, 1, kInf), 0);
  EXPECT_TRUE(has(t.write(), "\n 1 <= x <= +infinity\n"));
}

TEST(LyraxWlp, ConstraintsBoundsAndIntegers) {
  Lp t;
  t.vars({"x", "y", "z"});
  ASSERT_EQ(LRX_appendcons(t, 4), 0);
  // The rows use x and y only. z is in no row, and its zero cost is what puts it in the objective
  // line.
  const int sub[] = {0, 1};
  const double one[] = {1, 1}, mixed[] = {-2.5, 1};
  for (int i = 0; i < 4; i++) ASSERT_EQ(LRX_putarow(t, i, 2, sub, i == 2 ? mixed : one), 0);
  ASSERT_EQ(LRX_putconbound(t, 0, LRX_BK_RA, 1, 4), 0);
  ASSERT_EQ(LRX_putconbound(t, 1, LRX_BK_FR, 0, 0), 0);
  ASSERT_EQ(LRX_putconbound(t, 2, LRX_BK_FX, -1, -1), 0);
  ASSERT_EQ(LRX_putconbound(t, 3, LRX_BK_LO, 0.5, kInf), 0);
  // Adding the empty string turns one character into a string, so the rows are named r (ranged), c
  // (free), f (fixed) and l (lower bound).
  for (int i = 0; i < 4; i++) ASSERT_EQ(LRX_putconname(t, i, ("rcfl"[i] + std::string()).c_str()), 0);
  ASSERT_EQ(LRX_putvarbound(t, 0, LRX_BK_FX, 3, 3), 0);
  ASSERT_EQ(LRX_putvarbound(t, 1, LRX_BK_UP, -kInf, -2), 0);
  ASSERT_EQ(LRX_putvarbound(t, 2, LRX_BK_FR, -kInf, kInf), 0);
  ASSERT_EQ(LRX_putvartype(t, 1, LRX_VAR_TYPE_INT), 0);
  ASSERT_EQ(LRX_putvartype(t, 2, LRX_VAR_TYPE_INT), 0);
  ASSERT_EQ(LRX_putcfix(t, -2), 0);
  ASSERT_EQ(LRX_putobjname(t, "my obj"), 0);
  // Ranged and free rows are refused unless ignored; the file stays as it was.
  spit(t.path(), "keep me\n");
  t.write(LRX_RES_ERR_INVALID_FILE_FORMAT_FOR_RANGED_CONSTRAINTS);
  // Row r loses its range for a moment, so that the free row c is the only item left to refuse and
  // its own code can be seen.
  ASSERT_EQ(LRX_putconbound(t, 0, LRX_BK_UP, 1, 4), 0);
  t.write(LRX_RES_ERR_INVALID_FILE_FORMAT_FOR_FREE_CONSTRAINTS);
  EXPECT_EQ(slurp(t.path()), "keep me\n");
  ASSERT_EQ(LRX_putconbound(t, 0, LRX_BK_RA, 1, 4), 0);
  ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_WRITE_IGNORE_INCOMPATIBLE_ITEMS, 1), 0);
  // The strict format wins over ignoring incompatible items: with both set, the ranged row is an
  // error again.
  ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_WRITE_LP_STRICT_FORMAT, 1), 0);
  t.write(LRX_RES_ERR_WRITE_LP_FORMAT);
  EXPECT_EQ(t.lasttext(), "Problem cannot be written as an LP file because of: ranged constraints.");
  EXPECT_EQ(slurp(t.path()), "keep me\n");
  ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_WRITE_LP_STRICT_FORMAT, 0), 0);
  // Two terms per line break the objective after y, while the rows, with two terms each, stay on
  // one line.
  ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_WRITE_LP_TERMS_PER_LINE, 2), 0);
  // The ranged row is marked by a double colon and the free row becomes an upper bound of
  // +infinity. 1 and -1 are written short, other nonzero numbers with an exponent. The blank in
  // the objective's name becomes a point, and its constant -2 follows the last term.
  EXPECT_EQ(t.write(), header() +
                           "minimize\n"
                           "my.obj:  + 0 x + 0 y\n"
                           " + 0 z - 2e+00\n"
                           "subject to\n"
                           "r::  1 <= + x + y <= 4e+00\n"
                           "c:  + x + y <= +infinity\n"
                           "f:  - 2.5e+00 x + y = -1\n"
                           "l:  + x + y >= 5e-01\n"
                           "bounds\n"
                           " 3e+00 <= x <= 3e+00\n"
                           " -infinity <= y <= -2e+00\n"
                           " z free\n"
                           "general\n"
                           " y z\n"
                           "end\n");
  // The text reads back: a fixed variable as a range of one point.
  lyraxtest::TestTask back;
  ASSERT_EQ(LRX_readdata(back, t.path().c_str()), 0) << back.lasttext();
  TaskSnap s = lyraxtest::snapshot(back);
  EXPECT_EQ(s.vars["x"].bk, LRX_BK_RA);
  EXPECT_EQ(s.vars["x"].bl, 3);
  EXPECT_EQ(s.vars["x"].bu, 3);
  EXPECT_EQ(s.cfix, -2);
  TaskSnap orig = lyraxtest::snapshot(t);
  // Only the key needs changing before the comparison, since both bounds are 3 on either side.
  orig.vars["x"].bk = LRX_BK_RA;
  lyraxtest::snapcompare(orig, s, "back");
}

TEST(LyraxWlp, NamesThatCannotBeWrittenAreRepaired) {
  // One name that cannot be written renames all variables: "y" and "2x" become x0000_y and
  // x0001_2x, the index in four digits before the old name. Each unusable byte turns into a point,
  // so the two bytes of an accented letter give two. Generic names leave the old name out and give
  // no warning. A nullptr leaves the variable unnamed, and it gets the index alone.
  struct Case {
    std::vector<const char *> names;
    int generic;
    std::vector<std::string> written;
    bool warned;
  } cases[] = {
      {{"y", "x2"}, 0, {"y", "x2"}, false},
      {{"y", "2x"}, 0, {"x0000_y", "x0001_2x"}, true},
      {{"y", "2x"}, 1, {"x0000", "x0001"}, false},
      {{"a", "b", "c", "d", "e1", nullptr}, 0, {"x0000_a", "x0001_b", "x0002_c", "x0003_d", "x0004_e1", "x0005"}, true},
      {{"a", "a"}, 0, {"x0000_a", "x0001_a"}, true},
      {{"end", "x"}, 0, {"x0000_end", "x0001_x"}, true},
      {{"FREE"}, 0, {"x0000_FREE"}, true},
      {{"Subject"}, 0, {"x0000_Subject"}, true},
      {{"/a"}, 0, {"x0000_/a"}, true},
      {{"\"q\""}, 0, {"x0000_\"q\""}, true},
      {{".5"}, 0, {"x0000_.5"}, true},
      {{"flow rate", "a:b[1]"}, 0, {"x0000_flow.rate", "x0001_a.b.1."}, true},
      {{"caf\xC3\xA9"}, 0, {"x0000_caf.."}, true},
  };
  for (const Case &c : cases) {
    Lp t;
    ASSERT_EQ(LRX_appendvars(t, (int)c.names.size()), 0);
    for (size_t j = 0; j < c.names.size(); j++) {
      ASSERT_EQ(LRX_putvarbound(t, (int)j, LRX_BK_LO, 0, kInf), 0);
      if (c.names[j]) ASSERT_EQ(LRX_putvarname(t, (int)j, c.names[j]), 0);
    }
    ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_WRITE_GENERIC_NAMES, c.generic), 0);
    const std::string text = t.write();
    EXPECT_EQ(t.last() == LRX_RES_WRN_WRITE_CHANGED_NAMES, c.warned) << c.written[0];
    lyraxtest::TestTask back;
    ASSERT_EQ(LRX_readdata(back, t.path().c_str()), 0) << text;
    // The names are compared as a list, so the variables must also come back in their original
    // order.
    EXPECT_EQ(lyraxtest::snapshot(back).varnames, c.written) << text;
  }
}

TEST(LyraxWlp, ObjectiveNames) {
  // An empty name gives the default label, and a blank is replaced without a warning. A keyword or
  // a leading digit gets the prefix obj_ and the warning.
  struct {
    const char *name, *label;
    bool warned;
  } cases[] = {{"", "obj", false}, {"my obj", "my.obj", false}, {"end", "obj_end", true}, {"2z", "obj_2z", true}};
  for (auto &c : cases) {
    Lp t;
    t.vars({"x"});
    ASSERT_EQ(LRX_putobjname(t, c.name), 0);
    EXPECT_TRUE(has(t.write(), std::string("\nminimize\n") + c.label + ":  + 0 x\n")) << c.name;
    EXPECT_EQ(t.last() == LRX_RES_WRN_WRITE_CHANGED_NAMES, c.warned) << c.name;
    lyraxtest::TestTask back;
    ASSERT_EQ(LRX_readdata(back, t.path().c_str()), 0);
    char name[64] = "";
    LRX_getobjname(back, sizeof name, name);
    EXPECT_STREQ(name, c.label);
  }
}

// Under a locale whose letters include bytes of 128 and more, such bytes are
// still no LP name characters: the name is repaired and the text reads back.
TEST(LyraxWlp, NamesAreClassifiedByAscii) {
  const std::string dir = lyraxtest::temp_dir("lyraxwlploc");
  std::vector<std::pair<std::string, std::string>> locales = {{"C.UTF-8", "caf\xC3\xA9"}};
  // Tries to build a Latin-1 locale in the test's directory. Whether the locale exists afterwards
  // decides, so on a machine without localedef only the UTF-8 case runs.
  if (std::system(("localedef -c -i fr_FR -f ISO-8859-1 " + dir + "/fr_FR.ISO-8859-1 >/dev/null 2>&1").c_str()) >= 0 &&
      lyraxtest::file_exists(dir + "/fr_FR.ISO-8859-1")) {
    // setlocale looks for compiled locales in this directory, so it must be set before the loop
    // below.
    setenv("LOCPATH", dir.c_str(), 1);
    locales.push_back({"fr_FR.ISO-8859-1", "caf\xE9"});
  }
  for (auto &[locale, name] : locales) {
    ASSERT_NE(setlocale(LC_ALL, locale.c_str()), nullptr) << locale;
    // Checks that the locale really takes the byte 0xE9 for a letter; otherwise this case would
    // prove nothing about the classification.
    if (locale[0] == 'f') EXPECT_TRUE(isalpha(0xE9));
    Lp t;
    t.vars({name.c_str()});
    t.write();
    EXPECT_EQ(t.last(), LRX_RES_WRN_WRITE_CHANGED_NAMES) << locale;
    lyraxtest::TestTask back;
    EXPECT_EQ(LRX_readdata(back, t.path().c_str()), 0) << locale << "\n" << slurp(t.path());
  }
  // The locale belongs to the whole process, so it is put back for the tests that run after this
  // one.
  setlocale(LC_ALL, "C");
  unsetenv("LOCPATH");
  std::filesystem::remove_all(dir);
}

TEST(LyraxWlp, RefusalsBeforeTheFileIsOpened) {
  Lp t;
  spit(t.path(), "keep me\n");
  t.write(LRX_RES_ERR_LP_EMPTY);
  EXPECT_EQ(t.lasttext(), "A problem with no variables or constraints cannot be written to a LP formatted file.");
  t.vars({"x", "y", "z"});
  ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_WRITE_LP_STRICT_FORMAT, 1), 0);
  ASSERT_EQ(LRX_putvarname(t, 2, std::string(256, 'z').c_str()), 0);
  // Outside the strict format a task without rows can be written, as OneVariable does. In the
  // strict format it counts as empty, and that is reported here although z also has a name of 256
  // characters.
  t.write(LRX_RES_ERR_LP_EMPTY);
  const int mem[] = {0, 1, 2};
  ASSERT_EQ(LRX_appendcone(t, LRX_CT_QUAD, 0, 3, mem), 0);
  // The task still has no rows and the format is still strict, so this code shows that cones are
  // looked at before emptiness.
  t.write(LRX_RES_ERR_INVALID_FILE_FORMAT_FOR_CONES);
  EXPECT_EQ(slurp(t.path()), "keep me\n");
}

// Quadratic terms: the objective block "]/2" and a row's block "]" give the
// task's Q again.
TEST(LyraxWlp, QuadraticBlocks) {
  Lp t;
  t.vars({"x", "y"});
  // Triplets of the lower triangle of Q, which stands for 1/2 x'Qx; an entry off the diagonal
  // therefore counts twice in the sum.
  const int qi[] = {0, 1, 1}, qj[] = {0, 0, 1};
  const double qo[] = {2, -3, 1}, qc[] = {1, 0.5, -4};
  ASSERT_EQ(LRX_putqobj(t, 3, qi, qj, qo), 0);
  ASSERT_EQ(LRX_appendcons(t, 1), 0);
  ASSERT_EQ(LRX_putconname(t, 0, "q"), 0);
  ASSERT_EQ(LRX_putqconk(t, 0, 3, qi, qj, qc), 0);
  ASSERT_EQ(LRX_putconbound(t, 0, LRX_BK_UP, -kInf, 1), 0);
  const std::string text = t.write();
  // The block is halved as a whole, so diagonal entries appear as they are (2 and 1) and the one
  // off the diagonal doubled: -3 gives -6.
  EXPECT_TRUE(has(text, "obj:  + 0 x + 0 y + [ + 2e+00 x ^ 2 - 6e+00 y * x + y ^ 2 ]/2\n")) << text;
  // A row's block is not halved, so diagonal entries are written as halves (1 gives 0.5, -4 gives
  // -2) and the one off the diagonal unchanged, 0.5.
  EXPECT_TRUE(has(text, "q:  + [ + 5e-01 x ^ 2 + 5e-01 y * x - 2e+00 y ^ 2 ] <= 1\nbounds")) << text;
  lyraxtest::TestTask back;
  ASSERT_EQ(LRX_readdata(back, t.path().c_str()), 0);
  lyraxtest::snapcompare(lyraxtest::snapshot(t), lyraxtest::snapshot(back), "q");
}

// Names for generated tasks: drawn from the LP name characters, with some
// keyword-like words among them.
std::string randomname(std::mt19937 &g, int j) {
  // Narrower than the set below: digits, the point, the slash, the double quote and the letter e
  // may not begin a name here, though they may follow.
  static const char first[] = "abcdfghijklmnopqrstuvwxyzABCDFGHIJKLMNOPQRSTUVWXYZ!#$%&()_,;?@'`{|}~";
  static const char rest[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!\"#$%&()/,.;?@_'`{|}~";
  // The size of the array includes the terminating zero, which must not be drawn.
  std::string s(1, first[g() % (sizeof first - 1)]);
  const int len = (int)(g() % 12);
  for (int k = 0; k < len; k++) s += rest[g() % (sizeof rest - 1)];
  return s + "_" + std::to_string(j);  // unique
}

// Generated tasks: every bound key for variables and rows, integers, Q in the
// objective and in rows, names valid or not; written, read back and compared
// item by item (a fixed variable reads back as a range of one point).
TEST(LyraxWlp, GeneratedRoundTrips) {
  const char *keywordlike[] = {"end", "St", "bounds", "free", "inf", "subject", "MAX", "gen", "bin", "s.t."};
  struct Shape {
    unsigned seed;
    int numvar, numcon;
    bool keywords;
  } shapes[] = {{1, 5, 3, false}, {2, 40, 25, true}, {3, 300, 200, false}, {4, 5000, 1500, false}, {5, 800, 900, true}};
  for (const Shape &sh : shapes) {
    std::mt19937 g(sh.seed);
    std::uniform_real_distribution<double> u(-100, 100);
    Lp t;
    ASSERT_EQ(LRX_appendvars(t, sh.numvar), 0);
    ASSERT_EQ(LRX_appendcons(t, sh.numcon), 0);
    std::vector<std::string> vnames, cnames;
    for (int j = 0; j < sh.numvar; j++) {
      vnames.push_back(sh.keywords && g() % 5 == 0 ? keywordlike[g() % 10] + std::to_string(0) + "" : randomname(g, j));
      // Bare keywords at fixed places, from variable 3 on, make sure that the names of a keyword
      // shape need repair whatever the generator draws.
      if (sh.keywords && j % 7 == 3) vnames.back() = keywordlike[j % 10];
      ASSERT_EQ(LRX_putvarname(t, j, vnames.back().c_str()), 0);
      const int bk = (int)(g() % 5);
      // Lower bounds are multiples of 1/8, which binary numbers hold exactly. Adding an absolute
      // value keeps the upper bound from falling below the lower one.
      double l = std::round(u(g)) / 8, h = l + std::fabs(u(g));
      if (bk == LRX_BK_FX) h = l;
      ASSERT_EQ(LRX_putvarbound(t, j, bk, l, h), 0);
      ASSERT_EQ(LRX_putcj(t, j, g() % 3 ? u(g) : 0), 0);
      if (g() % 4 == 0) ASSERT_EQ(LRX_putvartype(t, j, LRX_VAR_TYPE_INT), 0);
    }
    for (int i = 0; i < sh.numcon; i++) {
      // In keyword shapes every fifth row is called "end", which is both a keyword and a
      // duplicate.
      ASSERT_EQ(LRX_putconname(t, i, (sh.keywords && i % 5 == 0 ? std::string("end") : randomname(g, i)).c_str()), 0);
      const int bk = (int)(g() % 5);
      double l = u(g), h = l + std::fabs(u(g));
      if (bk == LRX_BK_FX) h = l;
      ASSERT_EQ(LRX_putconbound(t, i, bk, l, h), 0);
      std::vector<int> sub;
      std::vector<double> val;
      // A column enters with a chance of one in numvar / 6, so a row has about six entries
      // whatever the size. With 5 variables the quotient is 0, max makes it 1, and the row is
      // full.
      for (int j = 0; j < sh.numvar; j++)
        if (g() % std::max(1, sh.numvar / 6) == 0) {
          sub.push_back(j);
          val.push_back(g() % 10 == 0 ? 1 : u(g));
        }
      ASSERT_EQ(LRX_putarow(t, i, (int)sub.size(), sub.data(), val.data()), 0);
      if (i % 9 == 0) {
        const int a = (int)(g() % sh.numvar), b = (int)(g() % sh.numvar);
        // The larger index goes first to stay in the lower triangle: a = 2 and b = 5 give (5,2)
        // and (2,2). When a equals b both triplets name the same place, so only the first is
        // passed.
        const int qi[] = {std::max(a, b), a}, qj[] = {std::min(a, b), a};
        const double qv[] = {u(g), std::fabs(u(g))};
        ASSERT_EQ(LRX_putqconk(t, i, a == b ? 1 : 2, qi, qj, qv), 0);
      }
    }
    {
      const int qi[] = {0, sh.numvar - 1}, qj[] = {0, 0};
      const double qv[] = {3, -1.25};
      ASSERT_EQ(LRX_putqobj(t, 2, qi, qj, qv), 0);
    }
    ASSERT_EQ(LRX_putcfix(t, u(g)), 0);
    ASSERT_EQ(LRX_putobjsense(t, sh.seed % 2 ? LRX_OBJECTIVE_SENSE_MAXIMIZE : LRX_OBJECTIVE_SENSE_MINIMIZE), 0);
    // The random keys include ranged and free rows, which the writer refuses without this
    // parameter.
    ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_WRITE_IGNORE_INCOMPATIBLE_ITEMS, 1), 0);
    TaskSnap a = lyraxtest::snapshot(t);
    for (auto &[name, v] : a.vars)
      if (v.bk == LRX_BK_FX) v.bk = LRX_BK_RA;
    for (const char *file : {"g.lp", "g.lp.gz", "g.lp.zst"}) {
      ASSERT_EQ(LRX_writedata(t, t.path(file).c_str()), 0) << t.lasttext();
      // The warning must come for the keyword shapes and must not come for the others, so a valid
      // name that got repaired would fail here too.
      EXPECT_EQ(t.last() == LRX_RES_WRN_WRITE_CHANGED_NAMES, sh.keywords) << sh.seed;
      lyraxtest::TestTask back;
      ASSERT_EQ(LRX_readdata(back, t.path(file).c_str()), 0) << back.lasttext();
      // Repaired names are the generated name, "_" and the task's name; the
      // items keep their order.
      TaskSnap b = lyraxtest::snapshot(back, sh.keywords ? &a.varnames : nullptr);
      if (sh.keywords) {
        char expect[64];
        snprintf(expect, sizeof expect, "x%04d_%s", 7, vnames[7].c_str());
        EXPECT_EQ(lyraxtest::snapvarname(back, 7), expect);
        // Row 1 has a valid name of its own, since only multiples of five are called "end"; it is
        // renamed all the same, because the repair covers all rows.
        snprintf(expect, sizeof expect, "c%04d_%s", 1, a.cons[1].name.c_str());
        EXPECT_EQ(b.cons[1].name, expect);
      }
      lyraxtest::snapcompare(a, b, std::to_string(sh.seed) + file, 1e-15, !sh.keywords);
    }
  }
}

// Every allocation of writing and reading a small mixed-integer file fails in
// turn: 1051 and nothing left behind.
TEST(LyraxWlp, OutOfMemory) {
  const std::string dir = lyraxtest::temp_dir("lyraxwlpoom");
  const char *text =
      "max obj: 3 x + 2 y - [ x ^ 2 + 2 x * y ]/2 + 1 st c1: x + y + z <= 4 r:: 1 <= x - z <= 3 "
      "q: [ y ^ 2 ] + x >= -1 bounds x <= 5 -1 <= z <= 1 general y binary z end";
  for (const char *file : {"m.lp.gz"}) {
    const std::string path = dir + "/" + file;
    // Phase 0 tests the writer and phase 1 the reader.
    for (int phase = 0; phase < 2; phase++) {
      bool done = false;
      // Each round lets the n-th allocation fail. The loop ends with the first round that finishes
      // before reaching its failure; the limit only stops a run that never does.
      for (int64_t n = 1; n < 5000 && !done; n++) {
        // Allocator, environment and task are new in each round, so nothing a failed call left
        // behind can affect the next one.
        lyraxtest::FailAlloc fa;
        LRXenv_t env = nullptr;
        LRXtask_t task = nullptr;
        int r = lyraxtest::makeenvfailing(&env, &fa);
        if (!r) r = LRX_maketask(env, 0, 0, &task);
        if (!r) r = LRX_readlpstring(task, text);
        // The text has a ranged row, r, which the writer would otherwise refuse before the
        // allocations under test.
        if (!r) r = LRX_putintparam(task, LRX_IPAR_WRITE_IGNORE_INCOMPATIBLE_ITEMS, 1);
        // The reader needs a complete file, so it is written while allocations still succeed.
        if (!r && phase == 1) r = LRX_writedata(task, path.c_str());
        ASSERT_EQ(r, 0);
        // Counted from here, so the allocations of the setup are not among those that fail.
        fa.fail_at = fa.count + n;
        r = phase == 0 ? LRX_writedata(task, path.c_str()) : LRX_readdata(task, path.c_str());
        done = !fa.failed;
        EXPECT_EQ(r, done ? 0 : LRX_RES_ERR_SPACE) << file << " " << phase << " " << n;
        LRX_deletetask(&task);
        LRX_deleteenv(&env);
        // Checked after task and environment are deleted, when every block taken in the round must
        // have been given back, whether or not the call failed.
        EXPECT_EQ(fa.live, 0) << n;
      }
      // Fails if the limit was reached before a round went through without a failed allocation.
      EXPECT_TRUE(done);
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
