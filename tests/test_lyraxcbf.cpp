// CBF files: the reader's cases and codes on small texts of our own, the
// progress callback on a long file, and the out-of-memory sweep.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <tuple>
#include <algorithm>
#include <string>
#include <vector>

#include "lyrax.h"
#include "support/conicws.h"
#include "support/sdpa2cbf.h"
#include "support/testsupport.h"
#include "support/testtask.h"

namespace {

using lyraxtest::slurp;
using lyraxtest::spit;

// The handle is the std::string that was linked to the stream. Text is appended, so a message
// delivered in several pieces is still found whole by a search in the log.
void collect(void *handle, const char *text) { static_cast<std::string *>(handle)->append(text); }

// A task whose message stream is collected, with a directory for its files.
struct Cbf : lyraxtest::TestTask {
  // The task's message stream holds the address of this string, so it must stay in place while the
  // task can still print.
  std::string log;
  std::string dir = lyraxtest::temp_dir("lyraxcbf");
  // The base class has made the task before this body runs. EXPECT is used because the fatal
  // ASSERT macros return from the function, which googletest does not allow in a constructor.
  Cbf() { EXPECT_EQ(LRX_linkfunctotaskstream(task, LRX_STREAM_MSG, &log, collect), 0); }
  // The task is deleted here and not left to the base class: members are destroyed before the
  // base, so a task that lived until then would still point at a dead log string.
  ~Cbf() {
    deletetask();
    std::filesystem::remove_all(dir);
  }
  std::string path(const char *name) const { return dir + "/" + name; }
  // Goes through a real file, as a user's read does. The log and the collected reports are emptied
  // first, so that a check sees messages of this read alone. The task itself is not reset: the
  // next read has to replace whatever the former one left. The result code is handed back unjudged
  // because many cases expect an error.
  int read(const std::string &text, const char *name = "in.cbf") {
    spit(path(name), text);
    log.clear();
    reports.clear();
    return LRX_readdata(task, path(name).c_str());
  }
  // Starting from -1 makes a call that fails without setting its output visible, since no count
  // can be negative. The return code itself is not looked at.
  int numvar() const {
    int n = -1;
    LRX_getnumvar(task, &n);
    return n;
  }
  int numcon() const {
    int n = -1;
    LRX_getnumcon(task, &n);
    return n;
  }
  int numcone() const {
    int n = -1;
    LRX_getnumcone(task, &n);
    return n;
  }
  int64_t numanz() const {
    int64_t n = -1;
    LRX_getnumanz64(task, &n);
    return n;
  }
  struct bound {
    int bk;
    double l, u;
  };
  // Starts from key -1 and NaN limits. NaN is unequal to everything, itself included, so an output
  // that was not filled in fails an EXPECT_EQ instead of passing by luck.
  bound var(int j) const {
    bound b{-1, NAN, NAN};
    LRX_getvarbound(task, j, &b.bk, &b.l, &b.u);
    return b;
  }
  bound con(int i) const {
    bound b{-1, NAN, NAN};
    LRX_getconbound(task, i, &b.bk, &b.l, &b.u);
    return b;
  }
  double aij(int i, int j) const {
    double v = NAN;
    LRX_getaij(task, i, j, &v);
    return v;
  }
  double cfix() const {
    double v = NAN;
    LRX_getcfix(task, &v);
    return v;
  }
  struct cone {
    int type = -1;
    double par = NAN;
    std::vector<int> mem;
  };
  // Takes two calls: the first gives the member count that sizes the array, the second fills it.
  // The array is preset to -1, which is no variable index, so members that were not written show
  // up in a comparison.
  cone getcone(int k) const {
    cone c;
    int n = 0;
    LRX_getconeinfo(task, k, &c.type, &c.par, &n);
    c.mem.assign(n, -1);
    LRX_getcone(task, k, &c.type, &c.par, &n, c.mem.data());
    return c;
  }
};

// The code a task function gives for what the file asks.
int appendconeseqcode(int ct, int nummem) {
  // Asks the API directly for the code it gives to a sequence of nummem members starting at
  // variable 0. The case table uses it as the expected result, so the reader is held to the same
  // answer as the function and no code is written down twice.
  lyraxtest::TestTask t(0, 8);
  return LRX_appendconeseq(t.task, ct, 0, nummem, 0);
}

// Offers a matrix entry with k = 0 and l = 1, which lies above the diagonal of an order 2 block,
// and returns the code. As with the cone helper, the reader's case is compared with what the API
// itself says.
int uppertrianglecode() {
  lyraxtest::TestTask t;
  const int dim[] = {2};
  EXPECT_EQ(LRX_appendbarvars(t.task, 1, dim), 0);
  const int j[] = {0}, k[] = {0}, l[] = {1};
  const double v[] = {1.0};
  return LRX_putbarcblocktriplet(t.task, 1, j, k, l, v);
}

const std::string kHead = "VER\n3\n";
// Four free variables in one domain: valid column indices are 0 to 3, and slack variables added
// for cones over rows start at 4.
const std::string kFour = kHead + "VAR\n4 1\nF 4\n";

struct Case {
  const char *what;
  std::string text;
  int code;
  // May be null when the code says enough. It also runs for cases that expect an error, to look at
  // the message or at what the failed read left in the task.
  std::function<void(Cbf &)> check;
};

TEST(LyraxCbfRead, Cases) {
  const std::string longpiece = "#" + std::string(510, 'x');
  const std::vector<Case> cases = {
      {"only the version", "# a comment\n\nVER\n3\n", 0,
       [](Cbf &t) {
         EXPECT_EQ(t.numvar(), 0);
         EXPECT_EQ(t.numcon(), 0);
       }},
      {"empty file", "", LRX_RES_ERR_END_OF_FILE, nullptr},
      {"comments only", "# one\n   \n#two\n", LRX_RES_ERR_END_OF_FILE, nullptr},
      {"no VER first", "VAR\n1 1\nF 1\n", LRX_RES_ERR_CBF_NO_VERSION_SPECIFIED, nullptr},
      {"blank before VER", " VER\n3\n", LRX_RES_ERR_CBF_NO_VERSION_SPECIFIED, nullptr},
      {"VER at the end", "VER\n", LRX_RES_ERR_END_OF_FILE, nullptr},
      {"bad version", "VER\n3 x\n", LRX_RES_ERR_CBF_PARSE,
       [](Cbf &t) {
         EXPECT_NE(t.log.find("Error (line=2,pos="), std::string::npos) << t.log;
         EXPECT_NE(t.log.find("):\nSource line is not available.\n"), std::string::npos) << t.log;
       }},
      {"three nonnegative", kHead + "VAR\n3 1\nL+ 3\n", 0,
       [](Cbf &t) {
         // L+ means nonnegative, so the domain turns into a lower bound of 0 on its three
         // variables and needs no cone.
         ASSERT_EQ(t.numvar(), 3);
         for (int j = 0; j < 3; j++) {
           EXPECT_EQ(t.var(j).bk, LRX_BK_LO);
           EXPECT_EQ(t.var(j).l, 0.0);
         }
       }},
      {"sign and quadratic cone", kHead + "VAR\n3 2\nL+ 1\nQ 2\n", 0,
       [](Cbf &t) {
         // Domains take variables in order: L+ gets variable 0 and Q gets 1 and 2. The members of
         // the cone stay free because the cone, not a bound, restricts them.
         EXPECT_EQ(t.var(0).bk, LRX_BK_LO);
         EXPECT_EQ(t.var(1).bk, LRX_BK_FR);
         ASSERT_EQ(t.numcone(), 1);
         const auto c = t.getcone(0);
         EXPECT_EQ(c.type, LRX_CT_QUAD);
         EXPECT_EQ(c.mem, (std::vector<int>{1, 2}));
       }},
      {"VAR count of one number", kHead + "VAR\n5\n", LRX_RES_ERR_CBF_TOO_FEW_VARIABLES,
       [](Cbf &t) { EXPECT_EQ(t.lasttext(), "Expected 5 but got only 0 variables."); }},
      {"VAR at the end", kHead + "VAR\n", LRX_RES_ERR_END_OF_FILE, nullptr},
      {"CON count 0", kFour + "CON\n0\n", 0, [](Cbf &t) { EXPECT_EQ(t.numcon(), 0); }},
      {"CON before VAR", kHead + "CON\n1 1\nF 1\n", LRX_RES_ERR_CBF_NO_VARIABLES, nullptr},
      {"VAR after CON", kHead + "PSDVAR\n1\n2\nCON\n1 1\nF 1\nVAR\n1 1\nF 1\n", LRX_RES_ERR_CBF_NO_VARIABLES, nullptr},
      {"INT before VAR", kHead + "INT\n0\n", LRX_RES_ERR_CBF_NO_VARIABLES, nullptr},
      {"second OBJSENSE", kHead + "OBJSENSE\nMIN\nOBJSENSE\nMAX\n", LRX_RES_ERR_CBF_DUPLICATE_OBJ,
       [](Cbf &t) { EXPECT_EQ(t.lasttext(), "(line=5) Duplicate OBJ keyword."); }},
      {"bad sense", kHead + "OBJSENSE\nMINIMIZE\n", LRX_RES_ERR_CBF_OBJ_SENSE, nullptr},
      {"sense MAX", kHead + "OBJSENSE\nMAX\n", 0,
       [](Cbf &t) {
         // The start value -1 keeps a getter that sets nothing from looking like a valid sense.
         int s = -1;
         LRX_getobjsense(t.task, &s);
         EXPECT_EQ(s, LRX_OBJECTIVE_SENSE_MAXIMIZE);
       }},
      {"too many variables", kHead + "VAR\n2 1\nF 3\n", LRX_RES_ERR_CBF_TOO_MANY_VARIABLES, nullptr},
      {"too many rows", kFour + "CON\n2 1\nL= 3\n", LRX_RES_ERR_CBF_TOO_MANY_CONSTRAINTS, nullptr},
      {"too few rows", kFour + "CON\n2 1\nL= 1\n", LRX_RES_ERR_CBF_TOO_FEW_CONSTRAINTS, nullptr},
      {"unknown variable domain", kHead + "VAR\n3 1\nPOW 3\n", LRX_RES_ERR_CBF_INVALID_VAR_TYPE, nullptr},
      {"unknown row domain", kFour + "CON\n1 1\nL> 1\n", LRX_RES_ERR_CBF_INVALID_CON_TYPE, nullptr},
      {"domain of dimension 0", kHead + "VAR\n3 1\nF 0\n", LRX_RES_ERR_CBF_INVALID_DOMAIN_DIMENSION, nullptr},
      {"QR of dimension 1", kHead + "VAR\n1 1\nQR 1\n", LRX_RES_ERR_CBF_INVALID_DOMAIN_DIMENSION, nullptr},
      {"domain line without a number", kHead + "VAR\n3 1\nF x\n", LRX_RES_ERR_CBF_PARSE, nullptr},
      {"two lists of length 2 in a total of 3", kHead + "POWCONES\n2 3\n2\n1\n1\n2\n1\n1\n",
       LRX_RES_ERR_CBF_POWER_CONE_IS_TOO_LONG,
       [](Cbf &t) { EXPECT_NE(t.log.find("Error (line=8,"), std::string::npos) << t.log; }},
      {"power parameter", kHead + "POWCONES\n1 2\n2\n1\n3 trailing text\nVAR\n3 1\n@0:POW 3\n", 0,
       [](Cbf &t) {
         // The header "1 2" announces one list with two values in total, then come its length 2
         // and the powers 1 and 3. The cone's parameter is the first power divided by the sum, 1 /
         // (1 + 3) = 0.25. Text after a power is ignored, unlike an extra field in an ACOORD
         // record, which is a parse error.
         ASSERT_EQ(t.numcone(), 1);
         const auto c = t.getcone(0);
         EXPECT_EQ(c.type, LRX_CT_PPOW);
         EXPECT_EQ(c.par, 0.25);
         EXPECT_EQ(c.mem, (std::vector<int>{0, 1, 2}));
       }},
      {"POW*CONES after the headers", kFour + "POW*CONES\n1 2\n2\n3\n1\n", LRX_RES_ERR_CBF_SYNTAX, nullptr},
      {"dual power parameter over rows",
       kHead + "POW*CONES\n1 2\n2\n3\n1\nVAR\n1 1\nF 1\nCON\n3 1\n@0:POW* 3\n", 0,
       [](Cbf &t) {
         // The powers are 3 and 1 here, so the parameter is 3 / 4 = 0.75. The cone is over rows,
         // so it is put on three slack variables; the file has one variable of its own, number 0,
         // and the slacks follow as 1, 2 and 3.
         ASSERT_EQ(t.numcone(), 1);
         const auto c = t.getcone(0);
         EXPECT_EQ(c.type, LRX_CT_DPOW);
         EXPECT_EQ(c.par, 0.75);
         EXPECT_EQ(c.mem, (std::vector<int>{1, 2, 3}));
       }},
      {"three-value list", kHead + "POWCONES\n1 3\n3\n1\n1\n1\nVAR\n3 1\n@0:POW 3\n",
       LRX_RES_ERR_CBF_UNHANDLED_POWER_CONE_TYPE,
       [](Cbf &t) { EXPECT_EQ(t.lasttext(), "POWCONES #0 is an unhandled power cone type."); }},
      {"one-value list", kHead + "POWCONES\n1 1\n1\n1\nVAR\n3 1\n@0:POW 3\n",
       LRX_RES_ERR_CBF_UNHANDLED_POWER_CONE_TYPE, nullptr},
      {"one-value dual list", kHead + "POW*CONES\n1 1\n1\n1\nVAR\n3 1\n@0:POW* 3\n",
       LRX_RES_ERR_CBF_UNHANDLED_POWER_STAR_CONE_TYPE, nullptr},
      {"empty list", kHead + "POWCONES\n2 2\n0\n2\n1\n1\nVAR\n3 1\n@0:POW 3\n",
       LRX_RES_ERR_CBF_UNHANDLED_POWER_CONE_TYPE, nullptr},
      {"list number too large", kHead + "POWCONES\n1 2\n2\n1\n1\nVAR\n3 1\n@1:POW 3\n",
       LRX_RES_ERR_CBF_INVALID_POWER_CONE_INDEX, nullptr},
      {"negative list number", kHead + "POWCONES\n1 2\n2\n1\n1\nVAR\n3 1\n@-1:POW 3\n",
       LRX_RES_ERR_CBF_INVALID_POWER_CONE_INDEX, nullptr},
      {"no dual lists", kHead + "VAR\n3 1\n@0:POW* 3\n", LRX_RES_ERR_CBF_INVALID_POWER_STAR_CONE_INDEX, nullptr},
      {"list longer than the cone", kHead + "POWCONES\n1 2\n2\n1\n1\nVAR\n1 1\n@0:POW 1\n",
       LRX_RES_ERR_CBF_POWER_CONE_MISMATCH, nullptr},
      {"power word without colon", kHead + "POWCONES\n1 2\n2\n1\n1\nVAR\n3 1\n@0POW 3\n", LRX_RES_ERR_CBF_SYNTAX,
       nullptr},
      {"power word of another cone", kHead + "POWCONES\n1 2\n2\n1\n1\nVAR\n3 1\n@0:EXP 3\n", LRX_RES_ERR_CBF_SYNTAX,
       nullptr},
      {"second POWCONES", kHead + "POWCONES\n1 2\n2\n1\n1\nPOWCONES\n1 2\n2\n1\n1\n",
       LRX_RES_ERR_CBF_DUPLICATE_POW_CONES, nullptr},
      {"no lists", kHead + "POWCONES\n0 2\n", LRX_RES_ERR_CBF_INVALID_NUMBER_OF_CONES, nullptr},
      {"no values", kHead + "POWCONES\n1 0\n", LRX_RES_ERR_CBF_INVALID_DIMENSION_OF_CONES, nullptr},
      {"nonpositive power", kHead + "POWCONES\n1 2\n2\n1\n0\n", LRX_RES_ERR_CBF_INVALID_POWER, nullptr},
      {"slack cone over rows", kFour + "CON\n3 1\nQ 3\nBCOORD\n1\n1 2.5\n", 0,
       [](Cbf &t) {
         // A task's cones are over variables, so a cone over three rows adds three free slack
         // variables behind the file's four: 4 + 3 = 7. Slack 4 + i belongs to row i.
         ASSERT_EQ(t.numvar(), 7);
         ASSERT_EQ(t.numcone(), 1);
         const auto c = t.getcone(0);
         EXPECT_EQ(c.type, LRX_CT_QUAD);
         EXPECT_EQ(c.mem, (std::vector<int>{4, 5, 6}));
         for (int j = 4; j < 7; j++) EXPECT_EQ(t.var(j).bk, LRX_BK_FR);
         for (int i = 0; i < 3; i++) {
           // The row value is a*x + b and has to equal the slack s, so the row is stored as a*x -
           // s = -b. BCOORD gives row 1 the constant 2.5, hence both of its bounds are -2.5 and
           // the slack has the coefficient -1. The other two rows get 0.
           const double b = i == 1 ? -2.5 : 0.0;
           EXPECT_EQ(t.con(i).bk, LRX_BK_FX);
           EXPECT_EQ(t.con(i).l, b);
           EXPECT_EQ(t.con(i).u, b);
           EXPECT_EQ(t.aij(i, 4 + i), -1.0);
         }
         // The file has no ACOORD section, so the three slack coefficients are the whole matrix.
         EXPECT_EQ(t.numanz(), 3);
       }},
      {"exponential rows of dimension 4", kFour + "CON\n4 1\nEXP 4\n", LRX_RES_ERR_CBF_INVALID_EXP_DIMENSION, nullptr},
      {"exponential variables of dimension 4", kHead + "VAR\n4 1\nEXP 4\n", appendconeseqcode(LRX_CT_PEXP, 4), nullptr},
      {"repeated ACOORD entry", kFour + "CON\n1 1\nL= 1\nACOORD\n2\n0 0 1.0\n0 0 2.0\n",
       LRX_RES_ERR_CBF_DUPLICATE_ACOORD,
       [](Cbf &t) {
         // The message names the position of the repeat, and the matrix must be empty afterwards:
         // a refused section leaves neither its first value nor the sum of both.
         EXPECT_EQ(t.lasttext(), "The element in row 0 and column 0 is duplicate in ACOORD.");
         EXPECT_EQ(t.numanz(), 0);
       }},
      {"lowest row with a repeat", kFour + "CON\n2 1\nL= 2\nACOORD\n4\n1 0 1\n0 1 1\n0 1 2\n1 0 3\n",
       LRX_RES_ERR_CBF_DUPLICATE_ACOORD,
       [](Cbf &t) { EXPECT_EQ(t.lasttext(), "The element in row 0 and column 1 is duplicate in ACOORD."); }},
      {"column out of range", kHead + "VAR\n5 1\nF 5\nCON\n1 1\nL= 1\nACOORD\n1\n0 5 1.0\n", LRX_RES_ERR_CBF_PARSE,
       nullptr},
      {"record with an extra field", kFour + "CON\n1 1\nL= 1\nACOORD\n1\n0 1 2.5 7\n", LRX_RES_ERR_CBF_PARSE,
       nullptr},
      {"ACOORD record and a second section", kFour + "CON\n1 1\nL= 1\nACOORD\n1\n0 1 2.5\nACOORD\n1\n0 1 4\n", 0,
       [](Cbf &t) { EXPECT_EQ(t.aij(0, 1), 4.0); }},
      {"ACOORD short of records", kFour + "CON\n1 1\nL= 1\nACOORD\n2\n0 1 2.5\n", LRX_RES_ERR_END_OF_FILE, nullptr},
      {"repeated OBJACOORD index", kFour + "OBJACOORD\n2\n3 1\n3 2\n", LRX_RES_ERR_CBF_DUPLICATE_OBJACOORD,
       [](Cbf &t) { EXPECT_EQ(t.lasttext(), "Index 3 is duplicate in OBJACORD."); }},
      {"repeated BCOORD index", kFour + "CON\n2 1\nL+ 2\nBCOORD\n2\n1 1\n1 2\n", LRX_RES_ERR_CBF_DUPLICATE_BCOORD,
       nullptr},
      {"BCOORD on sign rows", kFour + "CON\n4 4\nL+ 1\nF 1\nL- 1\nL= 1\nBCOORD\n4\n0 -3\n1 -3\n2 5\n3 1.5\n", 0,
       [](Cbf &t) {
         // A domain restricts a*x + b, so the constant moves to the other side with its sign
         // changed: L+ with b = -3 gives a*x >= 3, L- with b = 5 gives a*x <= -5, and L= with b =
         // 1.5 fixes the row at -1.5. A free row has no limit to shift and stays free.
         EXPECT_EQ(t.con(0).bk, LRX_BK_LO);
         EXPECT_EQ(t.con(0).l, 3.0);
         EXPECT_EQ(t.con(1).bk, LRX_BK_FR);
         EXPECT_EQ(t.con(2).bk, LRX_BK_UP);
         EXPECT_EQ(t.con(2).u, -5.0);
         EXPECT_EQ(t.con(3).bk, LRX_BK_FX);
         EXPECT_EQ(t.con(3).l, -1.5);
       }},
      {"BCOORD without records", kFour + "CON\n1 1\nL+ 1\nBCOORD\n1\n", LRX_RES_ERR_CBF_PARSE, nullptr},
      {"empty sections at the end", kFour + "CON\n1 1\nL+ 1\nOBJACOORD\n0\nBCOORD\n0\n", 0, nullptr},
      {"objective coefficients and constant", kFour + "OBJACOORD\n2\n0 1.5\n3 -2\nOBJBCOORD\n2.5 7\n", 0,
       [](Cbf &t) {
         // Columns that the section does not list, here 1 and 2, must come back as 0. OBJBCOORD
         // goes to the constant term, and the second number on its line is ignored.
         std::vector<double> c(4);
         LRX_getc(t.task, c.data());
         EXPECT_EQ(c, (std::vector<double>{1.5, 0, 0, -2}));
         EXPECT_EQ(t.cfix(), 2.5);
       }},
      {"matrix variables and their coordinates",
       kHead + "PSDVAR\n2\n2\n3\nVAR\n1 1\nF 1\nCON\n1 1\nL= 1\nOBJFCOORD\n2\n0 1 0 2.0\n1 2 2 3.0\nFCOORD\n1\n0 1 2 1 "
               "-1.5\n",
       0,
       [](Cbf &t) {
         // The orders are listed as 2 and then 3, so matrix variable 1 has order 3. Two objective
         // entries and one row entry are given, and they must land in separate counts.
         int d = 0;
         LRX_getdimbarvarj(t.task, 1, &d);
         EXPECT_EQ(d, 3);
         int64_t nc = 0, na = 0;
         LRX_getnumbarcblocktriplets(t.task, &nc);
         LRX_getnumbarablocktriplets(t.task, &na);
         EXPECT_EQ(nc, 2);
         EXPECT_EQ(na, 1);
       }},
      {"upper-triangle OBJFCOORD entry", kHead + "PSDVAR\n1\n2\nOBJFCOORD\n1\n0 0 1 1.0\n", uppertrianglecode(),
       nullptr},
      {"PSDVAR order 0", kHead + "PSDVAR\n1\n0\n", LRX_RES_ERR_CBF_INVALID_PSDVAR_DIMENSION, nullptr},
      {"PSDVAR count 0", kHead + "PSDVAR\n0\n", 0, nullptr},
      {"PSDVAR negative count", kHead + "PSDVAR\n-2\n", 0, nullptr},
      {"integers", kFour + "INT\n2\n3\n1\n", 0,
       [](Cbf &t) {
         // Indices 3 and 1 are listed. Variable 3 shows that a listed one becomes integer,
         // variable 0 that the others remain continuous.
         int ty = -1;
         LRX_getvartype(t.task, 3, &ty);
         EXPECT_EQ(ty, LRX_VAR_TYPE_INT);
         LRX_getvartype(t.task, 0, &ty);
         EXPECT_EQ(ty, LRX_VAR_TYPE_CONT);
       }},
      {"too many integers", kFour + "INT\n5\n", LRX_RES_ERR_CBF_TOO_MANY_INTS, nullptr},
      {"negative integer count", kFour + "INT\n-1\n", LRX_RES_ERR_CBF_TOO_FEW_INTS, nullptr},
      {"integer index out of range", kFour + "INT\n1\n4\n", LRX_RES_ERR_CBF_INVALID_INT_INDEX, nullptr},
      {"PSDCON", kFour + "PSDCON\n", LRX_RES_ERR_CBF_UNSUPPORTED, nullptr},
      {"FCORD", kFour + "FCORD\n", LRX_RES_ERR_CBF_UNSUPPORTED, [](Cbf &t) { EXPECT_EQ(t.log.find("Error ("), std::string::npos); }},
      {"VAR among the coordinates", kFour + "OBJBCOORD\n1\nVAR\n", LRX_RES_ERR_CBF_SYNTAX, nullptr},
      {"POWCONES among the headers", kFour + "POWCONES\n", LRX_RES_ERR_CBF_SYNTAX, nullptr},
      {"nothing after CHANGE", kFour + "CHANGE\nanything at all\n", 0, nullptr},
      {"a long line goes on as the next line", kHead + longpiece + std::string(89, 'y') + "\n", LRX_RES_ERR_CBF_SYNTAX,
       [](Cbf &t) { EXPECT_EQ(t.lasttext(), "(line=4) Invalid syntax."); }},
      {"the rest of a long line is a keyword", kHead + longpiece + "CHANGE" + std::string(83, ' ') + "\ngarbage\n", 0,
       nullptr},
      {"carriage returns", "VER\r\n3\r\nVAR\r\n2 1\r\nL- 2\r\n", 0,
       [](Cbf &t) { EXPECT_EQ(t.var(1).bk, LRX_BK_UP); }},
      // Integer fields beyond 32 bits and counts beyond any room are refused.
      {"variable count beyond 32 bits", kHead + "VAR\n4294967297 1\nF 1\n", LRX_RES_ERR_CBF_PARSE,
       [](Cbf &t) { EXPECT_EQ(t.numvar(), 0); }},
      {"ACOORD count of 2^62", kFour + "CON\n1 1\nL= 1\nACOORD\n4611686018427387904\n0 0 1\n", LRX_RES_ERR_CBF_PARSE,
       nullptr},
      {"FCOORD count of 2^62", kHead + "PSDVAR\n1\n2\nFCOORD\n4611686018427387904\n", LRX_RES_ERR_CBF_PARSE, nullptr},
  };
  // One task reads the whole table, so each case also proves that a read starts afresh. For
  // example, the refused count beyond 32 bits comes right after a file with two variables, and its
  // check still wants numvar to be 0.
  Cbf t;
  for (const Case &c : cases) {
    // EXPECT and not ASSERT, so that one wrong code does not hide the cases after it.
    EXPECT_EQ(t.read(c.text), c.code) << c.what << "\n" << t.lasttext() << "\n" << t.log;
    if (c.check) {
      // Failures inside a check know just their own source line; the trace adds the name of the
      // case.
      SCOPED_TRACE(c.what);
      c.check(t);
    }
  }
}

// With the debug parameter on, the message quotes the offending line without its trailing blanks.
// Positions count from 0: in "3 x" the digit is 0, the blank 1 and the x 2, which is the reported
// pos=2.
TEST(LyraxCbfRead, DebugKeepsTheLineForTheLocation) {
  Cbf t;
  ASSERT_EQ(LRX_putintparam(t.task, LRX_IPAR_READ_DEBUG, LRX_ON), 0);
  EXPECT_EQ(t.read("VER\n3 x  \n"), LRX_RES_ERR_CBF_PARSE);
  EXPECT_NE(t.log.find("Error (line=2,pos=2):\n3 x\n"), std::string::npos) << t.log;
}

struct Counter {
  // The default -1 matches no call count, so a counter left as it is lets the read run to its end.
  int64_t stopat = -1;
  std::vector<int> seen;
};

// Counts the callbacks of the read phase and answers 0 to those from elsewhere. A nonzero answer
// asks the library to stop. The call is recorded before the comparison, so stopat = 1 stops at the
// very first one.
LRXint32t count75(LRXtask_t, void *handle, LRXint32t caller, const LRXrealt *, const LRXint32t *, const LRXint64t *) {
  auto *c = static_cast<Counter *>(handle);
  if (caller != LRX_CALLBACK_IM_READ) return 0;
  c->seen.push_back(caller);
  return (int64_t)c->seen.size() == c->stopat;
}

// 1,200,000 records: the callback after the first record and at lines
// 500000 and 1000000; a stop answer ends the read with 10007.
TEST(LyraxCbfRead, ProgressOnALongFile) {
  Cbf t;
  const int n = 1200000;
  std::string text = "VER\n3\nVAR\n" + std::to_string(n) + " 1\nF " + std::to_string(n) + "\nCON\n1 1\nL= 1\nACOORD\n" +
                     std::to_string(n) + "\n";
  // The longest record, "0 1199999 1" with its newline, has 12 characters, so 14 per record is
  // enough and the loop does not have to regrow the string.
  text.reserve(text.size() + (size_t)n * 14);
  char line[64];
  for (int j = 0; j < n; j++) {
    snprintf(line, sizeof line, "0 %d 1\n", j);
    text += line;
  }
  spit(t.path("long.cbf"), text);
  Counter c;
  ASSERT_EQ(LRX_putcallbackfunc(t.task, count75, &c), 0);
  ASSERT_EQ(LRX_readdata(t.task, t.path("long.cbf").c_str()), 0);
  EXPECT_EQ(c.seen.size(), 3u);
  EXPECT_EQ(t.numanz(), n);
  Counter stop;
  stop.stopat = 1;
  // Replaces the first counter, which would otherwise go on counting and let the second read
  // finish.
  ASSERT_EQ(LRX_putcallbackfunc(t.task, count75, &stop), 0);
  EXPECT_EQ(LRX_readdata(t.task, t.path("long.cbf").c_str()), LRX_RES_TRM_USER_CALLBACK);
  EXPECT_EQ(stop.seen.size(), 1u);
  // The earlier read had filled the task with 1,200,000 entries. The stopped one must leave none
  // of them, and no part of its own.
  EXPECT_EQ(t.numanz(), 0);
}

// ---------------------------------------------------------------------------
// Writing

std::string written(Cbf &t, const char *name = "out.cbf") {
  // Writes the task and returns the file's text. The path lies in the task's own directory, so
  // several Cbf objects in one test do not overwrite each other's out.cbf.
  EXPECT_EQ(LRX_writedata(t.task, t.path(name).c_str()), 0) << t.lasttext();
  return slurp(t.path(name));
}

// The text of one section: from its keyword line to the empty line after it.
std::string section(const std::string &text, const std::string &keyword) {
  // The newline in the search pattern and the check of the character before the match make the
  // keyword stand alone on its line. A section that is not there gives the empty string, which the
  // tests also use to say that no such section may be written.
  const size_t at = text.find(keyword + "\n");
  if (at == std::string::npos || (at > 0 && text[at - 1] != '\n')) return "";
  const size_t end = text.find("\n\n", at);
  // Adding 1 to the end keeps the newline of the section's last line and drops the empty line
  // after it. A text that stops without an empty line is returned to its end.
  return text.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
}

TEST(LyraxCbfWrite, RangedRowOverFreeVariables) {
  Cbf t;
  ASSERT_EQ(LRX_appendvars(t.task, 2), 0);
  ASSERT_EQ(LRX_appendcons(t.task, 1), 0);
  ASSERT_EQ(LRX_putvarboundsliceconst(t.task, 0, 2, LRX_BK_FR, -INFINITY, INFINITY), 0);
  ASSERT_EQ(LRX_putconbound(t.task, 0, LRX_BK_RA, 1, 4), 0);
  const int sub[] = {0, 1};
  const double val[] = {1, 1};
  ASSERT_EQ(LRX_putarow(t.task, 0, 2, sub, val), 0);
  // A CBF domain has one side, so the range 1 <= x0 + x1 <= 4 needs a slack x2. Row 0 sets x0 + x1
  // - x2 = 0. Row 1 is -x2 + 1 <= 0, that is x2 >= 1, and row 2 is x2 - 4 <= 0. This explains the
  // third free variable, the five coefficients and the constants 1 and -4.
  EXPECT_EQ(written(t), "VER\n3\n\nOBJSENSE\nMIN\n\nVAR\n3 1\nF 3\n\nCON\n3 2\nL= 1\nL- 2\n\n"
                        "ACOORD\n5\n0 0 1e+0\n0 1 1e+0\n0 2 -1e+0\n1 2 -1e+0\n2 2 1e+0\n\n"
                        "BCOORD\n2\n1 1e+0\n2 -4e+0\n\n");
}

TEST(LyraxCbfWrite, EmptyTaskAndNumbers) {
  Cbf t;
  // A task without contents gives just the version and the sense; sections with nothing to say are
  // left out.
  EXPECT_EQ(written(t), "VER\n3\n\nOBJSENSE\nMIN\n\n");
  ASSERT_EQ(LRX_appendvars(t.task, 4), 0);
  ASSERT_EQ(LRX_putvarboundsliceconst(t.task, 0, 4, LRX_BK_FR, -INFINITY, INFINITY), 0);
  const int sub[] = {0, 1, 2, 3};
  // Chosen for the number format: a whole number, a negative one, a decimal that must stay short
  // (0.3 as 3e-1, without binary noise), and 1/3, which has no short form and is cut at 16
  // significant digits.
  const double val[] = {1, -0.25, 0.3, 1.0 / 3};
  ASSERT_EQ(LRX_putclist(t.task, 4, sub, val), 0);
  ASSERT_EQ(LRX_putcfix(t.task, -1e-300), 0);
  const std::string text = written(t);
  EXPECT_EQ(section(text, "OBJACOORD"), "OBJACOORD\n4\n0 1e+0\n1 -2.5e-1\n2 3e-1\n3 3.333333333333333e-1\n");
  EXPECT_EQ(section(text, "OBJBCOORD"), "OBJBCOORD\n-1e-300\n");
}

TEST(LyraxCbfWrite, VariableBoundsAndConeOrders) {
  struct Bound {
    int bk;
    double l, u;
    // Both are compared with the complete text of the section, and an empty con means that no CON
    // section may appear.
    const char *var, *con;  // the VAR and CON sections
  };
  // One variable of every bound kind.
  for (const Bound &b : {Bound{LRX_BK_LO, 0, INFINITY, "VAR\n1 1\nL+ 1\n", ""},
                         Bound{LRX_BK_LO, 1, INFINITY, "VAR\n1 1\nF 1\n", "CON\n1 1\nL+ 1\n"},
                         Bound{LRX_BK_UP, -INFINITY, 0, "VAR\n1 1\nL- 1\n", ""},
                         Bound{LRX_BK_UP, -INFINITY, 2, "VAR\n1 1\nF 1\n", "CON\n1 1\nL- 1\n"},
                         Bound{LRX_BK_FX, 0, 0, "VAR\n1 1\nL= 1\n", ""},
                         Bound{LRX_BK_FX, 3, 3, "VAR\n1 1\nF 1\n", "CON\n1 1\nL= 1\n"},
                         Bound{LRX_BK_RA, 0, 2, "VAR\n1 1\nL+ 1\n", "CON\n1 1\nL- 1\n"},
                         Bound{LRX_BK_RA, -2, 0, "VAR\n1 1\nL- 1\n", "CON\n1 1\nL+ 1\n"},
                         Bound{LRX_BK_RA, -2, 2, "VAR\n1 1\nF 1\n", "CON\n2 2\nL+ 1\nL- 1\n"}}) {
    // A limit of 0 fits a variable domain (L+, L- or L=), and any other finite limit needs a row.
    // The range -2 to 2 touches 0 nowhere, so the variable is F and gets the rows x + 2 >= 0 and x
    // - 2 <= 0. The range 0 to 2 is half and half: L+ for the variable and a single L- row for the
    // 2.
    Cbf t;
    ASSERT_EQ(LRX_appendvars(t.task, 1), 0);
    ASSERT_EQ(LRX_putvarbound(t.task, 0, b.bk, b.l, b.u), 0);
    const std::string text = written(t);
    EXPECT_EQ(section(text, "VAR"), b.var) << text;
    EXPECT_EQ(section(text, "CON"), b.con) << text;
  }
  // A quadratic cone over a run whose first member is the smallest is written
  // over the variables; another order becomes rows.
  Cbf q;
  ASSERT_EQ(LRX_appendvars(q.task, 6), 0);
  ASSERT_EQ(LRX_putvarboundsliceconst(q.task, 0, 6, LRX_BK_FR, -INFINITY, INFINITY), 0);
  // Members 3, 5, 4 fill the run 3 to 5 and the head of the cone is 3. The remaining members of a
  // quadratic cone may change places without changing the set, so "Q 3" over the variables in file
  // order is the same cone.
  const int run[] = {3, 5, 4};
  ASSERT_EQ(LRX_appendcone(q.task, LRX_CT_QUAD, 0, 3, run), 0);
  EXPECT_EQ(section(written(q), "VAR"), "VAR\n6 2\nF 3\nQ 3\n");
  Cbf o;
  ASSERT_EQ(LRX_appendvars(o.task, 6), 0);
  ASSERT_EQ(LRX_putvarboundsliceconst(o.task, 0, 6, LRX_BK_FR, -INFINITY, INFINITY), 0);
  // The head is 4, which is not the first of the run. File order would make 3 the head and so
  // describe a different cone; therefore rows pick the members in the right order.
  const int other[] = {4, 3, 5};
  ASSERT_EQ(LRX_appendcone(o.task, LRX_CT_QUAD, 0, 3, other), 0);
  // A zero cone is "L="; a member with the lower bound 0 gets a row of its own.
  const int zero[] = {0, 1};
  ASSERT_EQ(LRX_appendcone(o.task, LRX_CT_ZERO, 0, 2, zero), 0);
  ASSERT_EQ(LRX_putvarbound(o.task, 1, LRX_BK_LO, 0, INFINITY), 0);
  std::string text = written(o);
  EXPECT_EQ(section(text, "VAR"), "VAR\n6 2\nL= 2\nF 4\n");
  EXPECT_EQ(section(text, "CON"), "CON\n4 2\nQ 3\nL+ 1\n");
  // Rows 0 to 2 carry the cone and select the variables 4, 3 and 5, head first. Row 3 is the bound
  // x1 >= 0: variable 1 already sits in the "L=" domain of the zero cone, so its bound cannot be a
  // variable domain as well.
  EXPECT_EQ(section(text, "ACOORD"), "ACOORD\n4\n0 4 1e+0\n1 3 1e+0\n2 5 1e+0\n3 1 1e+0\n");
  // Power cones with one parameter share a list; a larger one comes after.
  Cbf p;
  ASSERT_EQ(LRX_appendvars(p.task, 9), 0);
  ASSERT_EQ(LRX_appendconeseq(p.task, LRX_CT_PPOW, 0.6, 3, 0), 0);
  ASSERT_EQ(LRX_appendconeseq(p.task, LRX_CT_PPOW, 0.3, 3, 3), 0);
  ASSERT_EQ(LRX_appendconeseq(p.task, LRX_CT_PPOW, 0.3, 3, 6), 0);
  text = written(p);
  // Two lists with four values in total. A parameter p becomes the powers p and 1 - p, and the
  // lists are ordered by parameter, not by cone: 0.3 is list 0 and 0.6 is list 1. The first cone,
  // with 0.6, therefore refers to @1 and the other two share @0.
  EXPECT_EQ(section(text, "POWCONES"), "POWCONES\n2 4\n2\n3e-1\n7e-1\n2\n6e-1\n4e-1\n");
  EXPECT_EQ(section(text, "VAR"), "VAR\n9 3\n@1:POW 3\n@0:POW 3\n@0:POW 3\n");
}

TEST(LyraxCbfWrite, QuadraticTermsAreRefusedOrLeftOut) {
  Cbf t;
  ASSERT_EQ(LRX_appendvars(t.task, 2), 0);
  const int i[] = {1}, j[] = {0};
  const double v[] = {1.0};
  ASSERT_EQ(LRX_putqobj(t.task, 1, i, j, v), 0);
  // A quadratic objective term has no place in the format, so the write is refused, and the next
  // line expects no partial text from it.
  EXPECT_EQ(LRX_writedata(t.task, t.path("q.cbf").c_str()), LRX_RES_ERR_INVALID_FILE_FORMAT_FOR_NONLINEAR);
  EXPECT_EQ(slurp(t.path("q.cbf")), "");
  ASSERT_EQ(LRX_putintparam(t.task, LRX_IPAR_WRITE_IGNORE_INCOMPATIBLE_ITEMS, 1), 0);
  // With the parameter set, the linear remainder is written. The variables come out as "L= 2"
  // because newly appended ones are fixed at 0; that is why other tests here set free bounds
  // explicitly.
  EXPECT_EQ(written(t, "q.cbf"), "VER\n3\n\nOBJSENSE\nMIN\n\nVAR\n2 1\nL= 2\n\n");
}

// Rows without any variable still get a "VAR" section, so the file reads back.
TEST(LyraxCbfWrite, RowsWithoutVariablesReadBack) {
  Cbf t;
  ASSERT_EQ(LRX_appendcons(t.task, 2), 0);
  ASSERT_EQ(LRX_putconbound(t.task, 1, LRX_BK_UP, -INFINITY, -1), 0);
  const std::string text = written(t);
  // Row 0 was given no bound and is written as free. Row 1 has no coefficients and the upper bound
  // -1, which becomes the constant 1 under L-; reading it back changes the sign again and restores
  // -1.
  EXPECT_EQ(text, "VER\n3\n\nOBJSENSE\nMIN\n\nVAR\n0 0\n\nCON\n2 2\nF 1\nL- 1\n\nBCOORD\n1\n1 1e+0\n\n");
  Cbf back;
  ASSERT_EQ(back.read(text), 0) << back.lasttext();
  EXPECT_EQ(back.numcon(), 2);
  EXPECT_EQ(back.con(1).bk, LRX_BK_UP);
  EXPECT_EQ(back.con(1).u, -1.0);
}

// ---------------------------------------------------------------------------
// Round trips of the shared CBLIB files and of SDPLIB through sdpa2cbf.

struct Snapshot {
  int numcon = 0, numvar = 0, numbarvar = 0, numcone = 0, sense = 0;
  double cfix = 0;
  std::vector<int> bkc, bkx, types, dims;
  std::vector<double> blc, buc, blx, bux, c;
  // Sorted when the snapshot is taken, so two tasks can be compared position by position even if
  // they return their entries in different orders.
  std::vector<std::tuple<int, int, double>> a;  // (column, row, value), sorted
  struct cone {
    int type;
    double par;
    std::vector<int> mem;
  };
  std::vector<cone> cones;
  // The fields are row, matrix variable, k, l and value. Objective entries have no row and carry 0
  // there, which lets both lists share one type and one comparison loop.
  std::vector<std::tuple<int, int, int, int, double>> barc, bara;  // sorted
};

// The positions 0 .. n-1 ordered by the keys, the first key first: one stable
// counting sort per key, the last key first (linear, also without optimization).
std::vector<int64_t> keyorder(size_t n, const std::vector<const std::vector<int> *> &keys) {
  // Needs keys that are not negative and arrays with at least n elements. With n = 0 the loops do
  // nothing and the result is empty.
  std::vector<int64_t> order(n), next(n);
  for (size_t t = 0; t < n; t++) order[t] = (int64_t)t;
  // The last key is sorted first. Each later pass keeps the order among equal values, so the first
  // key, sorted last, decides and the others break its ties.
  for (size_t k = keys.size(); k-- > 0;) {
    const std::vector<int> &key = *keys[k];
    int range = 0;
    for (size_t t = 0; t < n; t++) range = std::max(range, key[t] + 1);
    std::vector<int64_t> count(range + 1, 0);
    // Counting one slot higher makes the sums below give the first position of each value. Keys 2,
    // 0, 2 give the counts 0, 1, 0, 2 and the sums 0, 1, 1, 3: value 0 starts at position 0 and
    // value 2 at position 1.
    for (size_t t = 0; t < n; t++) count[key[t] + 1]++;
    for (int r = 0; r < range; r++) count[r + 1] += count[r];
    // Walks in the order of the former pass and not by index; this is what makes the sort stable,
    // and without it the earlier passes would be lost.
    for (size_t t = 0; t < n; t++) next[count[key[order[t]]]++] = order[t];
    order.swap(next);
  }
  return order;
}

// Copies what the tests compare into plain arrays. The counts come first because they size the
// arrays that the slice calls fill through bare pointers. Return codes are not checked; a getter
// that leaves its output alone shows up as zeros.
Snapshot snapshot(LRXtask_t task) {
  Snapshot s;
  LRX_getnumcon(task, &s.numcon);
  LRX_getnumvar(task, &s.numvar);
  LRX_getnumbarvar(task, &s.numbarvar);
  LRX_getnumcone(task, &s.numcone);
  LRX_getobjsense(task, &s.sense);
  LRX_getcfix(task, &s.cfix);
  s.bkc.resize(s.numcon);
  s.blc.resize(s.numcon);
  s.buc.resize(s.numcon);
  s.bkx.resize(s.numvar);
  s.blx.resize(s.numvar);
  s.bux.resize(s.numvar);
  s.c.resize(s.numvar);
  s.types.resize(s.numvar);
  s.dims.resize(s.numbarvar);
  LRX_getconboundslice(task, 0, s.numcon, s.bkc.data(), s.blc.data(), s.buc.data());
  LRX_getvarboundslice(task, 0, s.numvar, s.bkx.data(), s.blx.data(), s.bux.data());
  LRX_getc(task, s.c.data());
  for (int j = 0; j < s.numvar; j++) LRX_getvartype(task, j, &s.types[j]);
  for (int j = 0; j < s.numbarvar; j++) LRX_getdimbarvarj(task, j, &s.dims[j]);
  int64_t nz = 0, surp = 0;
  LRX_getnumanz64(task, &nz);
  std::vector<int> ai(nz), aj(nz);
  std::vector<double> av(nz);
  surp = nz;
  if (nz) LRX_getacolslicetrip(task, 0, s.numvar, nz, &surp, ai.data(), aj.data(), av.data());
  s.a.reserve(nz);
  // Column first, then row, in line with the field order of the tuples.
  for (int64_t t : keyorder(nz, {&aj, &ai})) s.a.emplace_back(aj[t], ai[t], av[t]);
  for (int k = 0; k < s.numcone; k++) {
    Snapshot::cone c{};
    int n = 0;
    LRX_getconeinfo(task, k, &c.type, &c.par, &n);
    c.mem.resize(n);
    LRX_getcone(task, k, &c.type, &c.par, &n, c.mem.data());
    s.cones.push_back(c);
  }
  int64_t num = 0, got = 0;
  LRX_getnumbarcblocktriplets(task, &num);
  std::vector<int> ti(num), tj(num), tk(num), tl(num);
  std::vector<double> tv(num);
  if (num) LRX_getbarcblocktriplet(task, num, &got, tj.data(), tk.data(), tl.data(), tv.data());
  // Sorts the number of entries actually delivered, not the number of slots asked for. This call
  // returns no row numbers, hence the constant 0.
  for (int64_t t : keyorder(got, {&tj, &tk, &tl})) s.barc.emplace_back(0, tj[t], tk[t], tl[t], tv[t]);
  LRX_getnumbarablocktriplets(task, &num);
  // The arrays are used a second time with another length, so they are resized and cleared;
  // nothing from the objective may remain.
  ti.assign(num, 0), tj.assign(num, 0), tk.assign(num, 0), tl.assign(num, 0), tv.assign(num, 0);
  // Without this reset, a task that has objective entries but none in rows would skip the call,
  // keep the old count and index empty arrays.
  got = 0;
  if (num) LRX_getbarablocktriplet(task, num, &got, ti.data(), tj.data(), tk.data(), tl.data(), tv.data());
  for (int64_t t : keyorder(got, {&ti, &tj, &tk, &tl})) s.bara.emplace_back(ti[t], tj[t], tk[t], tl[t], tv[t]);
  return s;
}

// Exact equality comes first for the sake of infinite bounds, whose difference would be NaN and
// fail the test. The tolerance is purely relative, so 0 and 1e-20 count as different.
bool near(double a, double b) { return a == b || std::fabs(a - b) <= 1e-15 * std::max(std::fabs(a), std::fabs(b)); }

// Item by item, values to 1e-15 relative; the first few differences are named.
void compare(const Snapshot &x, const Snapshot &y, const std::string &what) {
  // The sizes are fatal checks because the loops below index both snapshots with the counts of the
  // first. A fatal failure leaves this function and not its caller.
  ASSERT_EQ(x.numcon, y.numcon) << what;
  ASSERT_EQ(x.numvar, y.numvar) << what;
  ASSERT_EQ(x.numbarvar, y.numbarvar) << what;
  ASSERT_EQ(x.numcone, y.numcone) << what;
  EXPECT_EQ(x.sense, y.sense) << what;
  EXPECT_TRUE(near(x.cfix, y.cfix)) << what;
  EXPECT_EQ(x.dims, y.dims) << what;
  EXPECT_EQ(x.types, y.types) << what;
  EXPECT_EQ(x.bkc, y.bkc) << what;
  EXPECT_EQ(x.bkx, y.bkx) << what;
  // Counts the differences over all item kinds together, and reporting ends after five. A file
  // with thousands of wrong entries would otherwise bury the first ones.
  int bad = 0;
  auto check = [&](bool ok, const char *item, int64_t k) {
    if (!ok && bad++ < 5) ADD_FAILURE() << what << ": " << item << " " << k;
  };
  for (int i = 0; i < x.numcon; i++) check(near(x.blc[i], y.blc[i]) && near(x.buc[i], y.buc[i]), "row bound", i);
  for (int j = 0; j < x.numvar; j++)
    check(near(x.blx[j], y.blx[j]) && near(x.bux[j], y.bux[j]) && near(x.c[j], y.c[j]), "variable", j);
  ASSERT_EQ(x.a.size(), y.a.size()) << what;
  for (size_t t = 0; t < x.a.size(); t++)
    check(std::get<0>(x.a[t]) == std::get<0>(y.a[t]) && std::get<1>(x.a[t]) == std::get<1>(y.a[t]) &&
              near(std::get<2>(x.a[t]), std::get<2>(y.a[t])),
          "A entry", (int64_t)t);
  // Members are compared in their stored order, and cone k with cone k, so a writer that reorders
  // cones or their members is caught here.
  for (int k = 0; k < x.numcone; k++)
    check(x.cones[k].type == y.cones[k].type && near(x.cones[k].par, y.cones[k].par) &&
              x.cones[k].mem == y.cones[k].mem,
          "cone", k);
  for (auto pair : {std::make_pair(&x.barc, &y.barc), std::make_pair(&x.bara, &y.bara)}) {
    ASSERT_EQ(pair.first->size(), pair.second->size()) << what;
    for (size_t t = 0; t < pair.first->size(); t++) {
      const auto &p = (*pair.first)[t], &q = (*pair.second)[t];
      check(std::get<0>(p) == std::get<0>(q) && std::get<1>(p) == std::get<1>(q) && std::get<2>(p) == std::get<2>(q) &&
                std::get<3>(p) == std::get<3>(q) && near(std::get<4>(p), std::get<4>(q)),
            "matrix entry", (int64_t)t);
    }
  }
}

// Two written texts are the same line by line, numbers to one unit of their
// 16th significant digit.
void samewritten(const std::string &x, const std::string &y, const std::string &what) {
  // Texts that are equal, the usual good result, need no parsing.
  if (x == y) return;
  std::istringstream a(x), b(y);
  std::string la, lb;
  int64_t line = 0;
  int bad = 0;
  while (std::getline(a, la)) {
    line++;
    if (!std::getline(b, lb)) {
      ADD_FAILURE() << what << ": the second text ends at line " << line;
      return;
    }
    if (la == lb) continue;
    std::istringstream ta(la), tb(lb);
    std::string fa, fb;
    bool same = true;
    // Compares the line field by field. Equal fields pass as they are; differing ones must both be
    // complete numbers that are close. A different keyword fails, because strtod then stops before
    // the end of the field.
    while (same && (ta >> fa)) {
      if (!(tb >> fb)) same = false;
      if (!same || fa == fb) continue;
      char *ea = nullptr, *eb = nullptr;
      const double va = strtod(fa.c_str(), &ea), vb = strtod(fb.c_str(), &eb);
      // The size of one unit in the 16th digit of the larger value. For 3.333333333333333e-1 the
      // logarithm rounds down to -1, so the unit is 10^(-1 - 15) = 1e-16. The factor in the
      // comparison leaves room for rounding in this calculation itself.
      const double scale = std::pow(10.0, std::floor(std::log10(std::max(std::fabs(va), std::fabs(vb)))) - 15);
      same = *ea == '\0' && *eb == '\0' && std::fabs(va - vb) <= scale * 1.000001;
    }
    // The loop ends with the first line's fields, so a surplus field in the second line has to be
    // looked for separately.
    if (same && (tb >> fb)) same = false;
    if (!same && bad++ < 5) ADD_FAILURE() << what << " line " << line << ": '" << la << "' against '" << lb << "'";
  }
  if (std::getline(b, lb)) ADD_FAILURE() << what << ": the second text is longer";
}

std::string shared(const std::string &rel) {
  // The environment variable lets a run point at another copy of the data; without it the support
  // library's own location is used.
  const char *env = getenv("LYRAX_SHARED_DATA_DIR");
  return env ? std::string(env) + "/" + rel : lyraxtest::shared_data(rel.c_str());
}

// The files of a directory with a suffix, sorted.
std::vector<std::string> files(const std::string &dir, const std::string &suffix) {
  std::vector<std::string> out;
  // A missing directory gives an empty list, which the callers turn into a skipped test and not a
  // failure.
  if (!lyraxtest::file_exists(dir)) return out;
  for (auto &e : std::filesystem::directory_iterator(dir)) {
    const std::string f = e.path().string();
    if (f.size() > suffix.size() && f.compare(f.size() - suffix.size(), suffix.size(), suffix) == 0) out.push_back(f);
  }
  // Directory iteration has no defined order. Sorting gives every shard the same files in each run
  // and lets the shards agree on who takes which.
  std::sort(out.begin(), out.end());
  return out;
}

// The text of a gzip file, through the library's reading of the plain copy.
std::string gunzip(const std::string &path) {
  // Unpacks with the gzip program and not with the library under test, so its own decompression is
  // compared with an independent one. If the pipe cannot be opened, the result is empty.
  std::string out;
  FILE *p = popen(("gzip -dc '" + path + "'").c_str(), "r");
  if (!p) return out;
  char buf[1 << 16];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// read, write, read, write: the second task equals the first and the second
// text the first. A gzip original also reads like its plain text.
void roundtrip(lyraxtest::TestTask &a, lyraxtest::TestTask &b, const std::string &file, const std::string &dir,
               const std::string &what) {
  // Both tasks are reused from file to file, so leftovers of one problem would show as differences
  // in the next. A fatal failure ends the work on this file, and the caller's loop goes on to the
  // next.
  ASSERT_EQ(LRX_readdata(a.task, file.c_str()), 0) << what << ": " << a.lasttext();
  // Taken before the write, so the comparison is with the task as it was read, even if writing
  // were to change it.
  const Snapshot first = snapshot(a.task);
  const std::string one = dir + "/one.cbf", two = dir + "/two.cbf";
  ASSERT_EQ(LRX_writedata(a.task, one.c_str()), 0) << what << ": " << a.lasttext();
  ASSERT_EQ(LRX_readdata(b.task, one.c_str()), 0) << what << ": " << b.lasttext();
  compare(first, snapshot(b.task), what);
  ASSERT_EQ(LRX_writedata(b.task, two.c_str()), 0) << what << ": " << b.lasttext();
  samewritten(slurp(one), slurp(two), what);
  if (file.size() > 3 && file.compare(file.size() - 3, 3, ".gz") == 0) {
    const std::string plain = dir + "/plain.cbf";
    spit(plain, gunzip(file));
    // The second task now takes the unpacked text and is held against the snapshot of the
    // compressed read.
    ASSERT_EQ(LRX_readdata(b.task, plain.c_str()), 0) << what;
    compare(first, snapshot(b.task), what + " (plain text)");
  }
}

class LyraxCbfRoundTrip : public ::testing::TestWithParam<int> {};
// File k of the sorted list belongs to shard k % 4: shard 1 takes files 1, 5, 9 and so on.
// Together the shards cover the list without overlap.
constexpr int kShards = 4;

TEST_P(LyraxCbfRoundTrip, CblibFiles) {
  std::vector<std::string> all;
  for (const char *family : {"socp", "exp", "pow"}) {
    // The families are joined in a fixed order and each is sorted, so a file's index, and with it
    // its shard, is the same in all four instances.
    const auto f = files(shared(std::string("cblib/") + family), ".cbf.gz");
    all.insert(all.end(), f.begin(), f.end());
  }
  if (all.empty()) GTEST_SKIP() << "the CBLIB files of ../shared/data/cblib are absent";
  const std::string dir = lyraxtest::temp_dir("cbfrt");
  lyraxtest::TestTask a, b;
  for (size_t k = GetParam(); k < all.size(); k += kShards)
    if (lyraxtest::in_sanitized_scope(all[k])) roundtrip(a, b, all[k], dir, all[k]);
  std::filesystem::remove_all(dir);
}

TEST_P(LyraxCbfRoundTrip, SdplibFiles) {
  const std::vector<std::string> all = files(shared("sdplib"), ".dat-s.gz");
  if (all.empty()) GTEST_SKIP() << "the SDPLIB files of ../shared/data/sdplib are absent";
  const std::string dir = lyraxtest::temp_dir("cbfrtsdp");
  lyraxtest::TestTask a, b;
  for (size_t k = GetParam(); k < all.size(); k += kShards) {
    if (!lyraxtest::in_sanitized_scope(all[k])) continue;
    std::string text, err;
    ASSERT_TRUE(lyraxtest::sdpa2cbf(all[k], &text, &err)) << all[k] << ": " << err;
    spit(dir + "/sdpa.cbf", text);
    // The converted text is an ordinary CBF file, so it goes through the same steps. Its name does
    // not end in .gz, which leaves out the comparison with an unpacked copy. The original name is
    // passed on for the messages.
    roundtrip(a, b, dir + "/sdpa.cbf", dir, all[k]);
  }
  std::filesystem::remove_all(dir);
}

// Range excludes its upper end and gives 0 to 3. It has to follow kShards: with fewer instances
// than shards, some files would silently not be tested.
INSTANTIATE_TEST_SUITE_P(Shards, LyraxCbfRoundTrip, ::testing::Range(0, kShards));

// ---------------------------------------------------------------------------
// Out of memory at every allocation of a read and of a write: a clean 1051
// and no leaked block.

const std::string kEverything = "VER\n3\nPOWCONES\n1 2\n2\n1\n3\nPOW*CONES\n1 2\n2\n3\n1\nOBJSENSE\nMAX\n"
                                "PSDVAR\n1\n2\nVAR\n6 2\n@0:POW 3\nF 3\nINT\n1\n4\n"
                                "CON\n5 3\nL+ 1\nQ 3\n@0:POW* 1\nOBJFCOORD\n1\n0 1 0 1\nOBJACOORD\n1\n4 2\n"
                                "FCOORD\n1\n0 0 1 1 1\nACOORD\n3\n0 0 1\n1 3 2\n4 5 1\nBCOORD\n2\n0 -1\n2 3\nOBJBCOORD\n1.5\n";

TEST(LyraxCbfIo, OutOfMemory) {
  // Swaps the row section for one whose dual power cone has three members. The two-value list
  // needs at least that many as the list is long, and "@0:POW* 1" would be refused as a mismatch.
  // The total grows accordingly from 5 to 1 + 3 + 3 = 7.
  const std::string text = std::string(kEverything).replace(kEverything.find("CON\n5 3\nL+ 1\nQ 3\n@0:POW* 1"),
                                                            strlen("CON\n5 3\nL+ 1\nQ 3\n@0:POW* 1"),
                                                            "CON\n7 3\nL+ 1\nQ 3\n@0:POW* 3");
  const std::string dir = lyraxtest::temp_dir("cbfoom");
  const std::string in = dir + "/in.cbf", out = dir + "/out.cbf";
  spit(in, text);
  {
    // Shows first that the text reads without trouble when memory is plentiful. The three cones
    // are the power cone over variables and the quadratic and dual power cones over rows, so the
    // sweep passes through the code for slack variables too.
    Cbf t;
    ASSERT_EQ(t.read(text), 0) << t.lasttext();
    ASSERT_EQ(t.numcone(), 3);
  }
  // The first round lets a read run out of memory, the second a write.
  for (int write = 0; write < 2; write++) {
    bool done = false;
    // Makes allocation 1, 2, 3 and so on fail in turn, with a new environment every time, until a
    // run gets by without meeting the failure. The limit of 5000 just keeps a faulty run from
    // going on forever.
    for (int64_t n = 1; n < 5000 && !done; n++) {
      lyraxtest::FailAlloc fa;
      LRXenv_t env = nullptr;
      LRXtask_t task = nullptr;
      int r = lyraxtest::makeenvfailing(&env, &fa);
      if (!r) r = LRX_maketask(env, 0, 0, &task);
      // The task to be written is filled while allocations still succeed, so that the failure hits
      // the write alone.
      if (!r && write) r = LRX_readdata(task, in.c_str());
      ASSERT_EQ(r, 0);
      // Counted from the allocations already made. If setup took 40, n = 1 fails number 41, the
      // first one of the call being tested.
      fa.fail_at = fa.count + n;
      r = write ? LRX_writedata(task, out.c_str()) : LRX_readdata(task, in.c_str());
      // No failure was triggered, so the call needs fewer than n allocations and every one of them
      // has had its turn.
      done = !fa.failed;
      if (done)
        EXPECT_EQ(r, 0);
      else
        EXPECT_EQ(r, LRX_RES_ERR_SPACE) << (write ? "write " : "read ") << n;
      if (task) LRX_deletetask(&task);
      if (env) LRX_deleteenv(&env);
      // Checked after task and environment are gone: blocks that are still live were lost on the
      // error path.
      EXPECT_EQ(fa.live, 0) << n;
    }
    // Fails if the limit was reached first, since later allocations would then not have been
    // tried.
    EXPECT_TRUE(done);
  }
  std::filesystem::remove_all(dir);
}

// ---------------------------------------------------------------------------
// CVXOPT as the reference: the converted SDPLIB problems reach SDPLIB's
// values, and written files solve to the optimum of the task they came from.

bool havecvxopt() { return lyraxtest::have_cvxopt(); }

// The objective CVXOPT finds for a CBF or JSON file; NaN when it finds none.
double cvxopt(const std::string &file, std::string *out) {
  *out = lyraxtest::cvxopt_output(file, "");
  // NaN fails every tolerance check, so a problem that was not solved cannot pass. The script's
  // output stays in *out for the failure message.
  if (out->find("status optimal") == std::string::npos) return NAN;
  const size_t at = out->find("objective ");
  // 10 is the length of "objective " with its blank, so parsing starts at the number.
  return at == std::string::npos ? NAN : strtod(out->c_str() + at + 10, nullptr);
}

TEST(LyraxCbfCvxopt, SdplibConversions) {
  if (!havecvxopt()) GTEST_SKIP() << "Debian's python3-cvxopt is not installed";
  const std::string dir = shared("sdplib");
  if (!lyraxtest::file_exists(dir + "/optima.tsv")) GTEST_SKIP() << "../shared/data/sdplib is absent";
  std::map<std::string, double> reference;
  std::istringstream tsv(slurp(dir + "/optima.tsv"));
  std::string line;
  while (std::getline(tsv, line)) {
    std::istringstream f(line);
    std::string name, field;
    std::vector<std::string> cols;
    while (std::getline(f, field, '\t')) cols.push_back(field);
    // The name is in the first column and the reference value in the eighth. Lines with another
    // number of columns are passed over.
    if (cols.size() == 8) reference[cols[0]] = strtod(cols[7].c_str(), nullptr);
  }
  const std::string tmp = lyraxtest::temp_dir("cbfsdp");
  for (const char *name : {"truss1", "control1", "theta1", "mcp100", "qap5"}) {
    std::string text, err, out;
    ASSERT_TRUE(lyraxtest::sdpa2cbf(dir + "/" + name + ".dat-s.gz", &text, &err)) << name << ": " << err;
    const std::string file = tmp + "/" + name + ".cbf";
    spit(file, text);
    // at() throws when the table lacks the name. Plain indexing would insert 0 and compare with
    // that.
    const double v = cvxopt(file, &out), ref = reference.at(name);
    EXPECT_NEAR(v, ref, 1e-6 * std::fabs(ref)) << name << "\n" << out;
  }
  std::filesystem::remove_all(tmp);
}

// A task as plain arrays for the script.
std::string json(LRXtask_t task) {
  // JSON has no infinities, so infinite bounds become null. Seventeen significant digits are
  // enough to give a double back unchanged, so the script works on the same numbers as the task.
  auto num = [](double v) {
    if (!std::isfinite(v)) return std::string("null");
    char b[40];
    snprintf(b, sizeof b, "%.17g", v);
    return std::string(b);
  };
  // Indexed directly with the bound key, so the order of the names has to match the numeric values
  // of the LRX_BK constants.
  const char *keys[] = {"LO", "UP", "FX", "FR", "RA"};
  const Snapshot s = snapshot(task);
  std::string o = "{\"sense\": \"" + std::string(s.sense == LRX_OBJECTIVE_SENSE_MAXIMIZE ? "MAX" : "MIN") + "\"";
  o += ", \"numvar\": " + std::to_string(s.numvar) + ", \"numcon\": " + std::to_string(s.numcon);
  o += ", \"cfix\": " + num(s.cfix);
  // Appends one named array. f turns an index into the finished JSON text of one element; n = 0
  // gives an empty array, not a missing key.
  auto list = [&](const char *name, auto f, int n) {
    o += std::string(", \"") + name + "\": [";
    for (int k = 0; k < n; k++) o += (k ? ", " : "") + f(k);
    o += "]";
  };
  list("c", [&](int j) { return num(s.c[j]); }, s.numvar);
  list("bkx", [&](int j) { return "\"" + std::string(keys[s.bkx[j]]) + "\""; }, s.numvar);
  list("blx", [&](int j) { return num(s.blx[j]); }, s.numvar);
  list("bux", [&](int j) { return num(s.bux[j]); }, s.numvar);
  list("bkc", [&](int i) { return "\"" + std::string(keys[s.bkc[i]]) + "\""; }, s.numcon);
  list("blc", [&](int i) { return num(s.blc[i]); }, s.numcon);
  list("buc", [&](int i) { return num(s.buc[i]); }, s.numcon);
  // The snapshot holds column before row, while the script gets row, column, value, so the first
  // two fields change places.
  list("a", [&](int t) {
    return "[" + std::to_string(std::get<1>(s.a[t])) + ", " + std::to_string(std::get<0>(s.a[t])) + ", " +
           num(std::get<2>(s.a[t])) + "]";
  }, (int)s.a.size());
  list("cones", [&](int k) {
    // Any type other than the two quadratic ones is labelled ZERO, so this function must be given
    // tasks with quadratic, rotated and zero cones alone.
    const char *type = s.cones[k].type == LRX_CT_QUAD ? "QUAD" : s.cones[k].type == LRX_CT_RQUAD ? "RQUAD" : "ZERO";
    std::string m;
    for (size_t t = 0; t < s.cones[k].mem.size(); t++) m += (t ? ", " : "") + std::to_string(s.cones[k].mem[t]);
    return "[\"" + std::string(type) + "\", [" + m + "]]";
  }, s.numcone);
  list("barvar", [&](int j) { return std::to_string(s.dims[j]); }, s.numbarvar);
  // Drops the leading field, which is a constant 0 for objective entries. The row entries below
  // need it and write all five fields.
  list("barc", [&](int t) {
    const auto &e = s.barc[t];
    return "[" + std::to_string(std::get<1>(e)) + ", " + std::to_string(std::get<2>(e)) + ", " +
           std::to_string(std::get<3>(e)) + ", " + num(std::get<4>(e)) + "]";
  }, (int)s.barc.size());
  list("bara", [&](int t) {
    const auto &e = s.bara[t];
    return "[" + std::to_string(std::get<0>(e)) + ", " + std::to_string(std::get<1>(e)) + ", " +
           std::to_string(std::get<2>(e)) + ", " + std::to_string(std::get<3>(e)) + ", " + num(std::get<4>(e)) + "]";
  }, (int)s.bara.size());
  return o + "}\n";
}

// Sets coefficients and bounds of one row. The vectors let a call use brace lists, and empty ones
// serve for a row that has matrix terms alone. A fatal failure here returns to the test, which
// then continues.
void putrow(LRXtask_t t, int i, std::vector<int> sub, std::vector<double> val, int bk, double l, double u) {
  ASSERT_EQ(LRX_putarow(t, i, (int)sub.size(), sub.data(), val.data()), 0);
  ASSERT_EQ(LRX_putconbound(t, i, bk, l, u), 0);
}

// Every bound key on rows and variables, ranged rows, non-zero bounds, cones
// over reordered and scattered members (quadratic, rotated, zero), matrix
// variables: the written file and the task itself give one optimum.
TEST(LyraxCbfCvxopt, WrittenTasksKeepTheirOptimum) {
  if (!havecvxopt()) GTEST_SKIP() << "Debian's python3-cvxopt is not installed";
  const double inf = INFINITY;
  Cbf socp;
  LRXtask_t t = socp.task;
  ASSERT_EQ(LRX_appendvars(t, 8), 0);
  ASSERT_EQ(LRX_appendcons(t, 5), 0);
  const int bk[] = {LRX_BK_RA, LRX_BK_FR, LRX_BK_FX, LRX_BK_UP, LRX_BK_LO, LRX_BK_LO, LRX_BK_FR, LRX_BK_FR};
  const double bl[] = {0.5, -inf, 1.5, -inf, 0.2, -3, -inf, -inf}, bu[] = {10, inf, 1.5, 20, inf, inf, inf, inf};
  for (int j = 0; j < 8; j++) ASSERT_EQ(LRX_putvarbound(t, j, bk[j], bl[j], bu[j]), 0);
  putrow(t, 0, {1, 2}, {1, 1}, LRX_BK_LO, 2, inf);
  putrow(t, 1, {0, 4}, {1, 1}, LRX_BK_RA, 1, 5);
  putrow(t, 2, {5, 1}, {1, -1}, LRX_BK_UP, -inf, 4);
  putrow(t, 3, {0, 4}, {1, -1}, LRX_BK_FX, 0.1, 0.1);
  putrow(t, 4, {2, 3}, {1, 1}, LRX_BK_FR, -inf, inf);
  // The members are scattered and the heads, 3 and 4, are not the lowest indices, so the writer
  // cannot use plain runs of variables. Losing the order would change which variable is the head
  // and move the optimum.
  const int q[] = {3, 5, 1}, rq[] = {4, 0, 2}, z[] = {7, 6};
  ASSERT_EQ(LRX_appendcone(t, LRX_CT_QUAD, 0, 3, q), 0);
  ASSERT_EQ(LRX_appendcone(t, LRX_CT_RQUAD, 0, 3, rq), 0);
  ASSERT_EQ(LRX_appendcone(t, LRX_CT_ZERO, 0, 2, z), 0);
  const int cj[] = {0, 3, 5, 6};
  // The -1 on variable 6 has a purpose: the variable is free and in no row, so the zero cone over
  // 7 and 6 is all that holds it. If the file lost that cone, the minimum would be unbounded and
  // the comparison would fail.
  const double cv[] = {1, 1, 0.5, -1};
  ASSERT_EQ(LRX_putclist(t, 4, cj, cv), 0);
  ASSERT_EQ(LRX_putcfix(t, 1), 0);

  Cbf sdp;
  t = sdp.task;
  ASSERT_EQ(LRX_appendvars(t, 3), 0);
  ASSERT_EQ(LRX_appendcons(t, 3), 0);
  const int dims[] = {2, 3};
  ASSERT_EQ(LRX_appendbarvars(t, 2, dims), 0);
  ASSERT_EQ(LRX_putvarbound(t, 0, LRX_BK_RA, 0, 3), 0);
  ASSERT_EQ(LRX_putvarbound(t, 1, LRX_BK_UP, -inf, 0.5), 0);
  ASSERT_EQ(LRX_putvarbound(t, 2, LRX_BK_FX, 0, 0), 0);
  // Entries are given in the lower triangle, k >= l. Block 0 gets the identity and block 1 the
  // diagonal 1, 2, 3 plus 0.5 at (1, 0), so both diagonal and off-diagonal objective entries go
  // through the file.
  const int oj[] = {0, 0, 1, 1, 1, 1}, ok[] = {0, 1, 0, 1, 2, 1}, ol[] = {0, 1, 0, 1, 2, 0};
  const double ov[] = {1, 1, 1, 2, 3, 0.5};
  ASSERT_EQ(LRX_putbarcblocktriplet(t, 6, oj, ok, ol, ov), 0);
  // Row 0 uses the off-diagonal entry of block 0, row 1 the trace of block 1, and row 2 its corner
  // (0, 0). The rows below add ordinary variables to the last two, so matrix and scalar terms meet
  // in one row.
  const int ai[] = {0, 1, 1, 1, 2}, aj[] = {0, 1, 1, 1, 1}, ak[] = {1, 0, 1, 2, 0}, al[] = {0, 0, 1, 2, 0};
  const double av[] = {1, 1, 1, 1, 1};
  ASSERT_EQ(LRX_putbarablocktriplet(t, 5, ai, aj, ak, al, av), 0);
  putrow(t, 0, {}, {}, LRX_BK_FX, 1, 1);
  putrow(t, 1, {0}, {1}, LRX_BK_LO, 2, inf);
  putrow(t, 2, {1, 2}, {-1, 1}, LRX_BK_RA, -1, 1);
  ASSERT_EQ(LRX_putcj(t, 0, 1), 0);
  ASSERT_EQ(LRX_putcj(t, 1, -0.25), 0);
  ASSERT_EQ(LRX_putobjsense(t, LRX_OBJECTIVE_SENSE_MINIMIZE), 0);

  for (Cbf *c : {&socp, &sdp}) {
    const std::string own = c->path("task.json"), file = c->path("task.cbf");
    // The JSON text bypasses the CBF writer and gives the reference. One solver handles both
    // files, so a difference in the optimum points to the writing.
    spit(own, json(c->task));
    ASSERT_EQ(LRX_writedata(c->task, file.c_str()), 0) << c->lasttext();
    std::string out1, out2;
    const double v1 = cvxopt(own, &out1), v2 = cvxopt(file, &out2);
    ASSERT_TRUE(std::isfinite(v1)) << out1;
    // Relative for large optima and absolute, 1e-7, for those below 1 in size, where a relative
    // tolerance would ask more than the solver's accuracy.
    EXPECT_NEAR(v2, v1, 1e-7 * std::max(1.0, std::fabs(v1))) << out2 << slurp(file);
  }
}

// The other cone types survive the way through a file: types, parameters and
// member counts come back, with integers.
TEST(LyraxCbfWrite, EveryConeTypeReadsBack) {
  Cbf t;
  ASSERT_EQ(LRX_appendvars(t.task, 20), 0);
  ASSERT_EQ(LRX_putvarboundsliceconst(t.task, 0, 20, LRX_BK_FR, -INFINITY, INFINITY), 0);
  struct Cone {
    int type;
    double par;
    std::vector<int> mem;
  };
  // The cones use each of the 20 variables once. Five of them have members out of order and two
  // share the parameter 0.3, so runs, row selections and shared power lists all occur in one file.
  const std::vector<Cone> cones = {{LRX_CT_PEXP, 0, {2, 0, 1}},     {LRX_CT_DEXP, 0, {3, 4, 5}},
                                   {LRX_CT_PPOW, 0.3, {8, 6, 7}},   {LRX_CT_DPOW, 0.7, {9, 10, 11, 12}},
                                   {LRX_CT_PPOW, 0.3, {13, 14, 15}}, {LRX_CT_ZERO, 0, {17, 16}},
                                   {LRX_CT_QUAD, 0, {19, 18}}};
  for (const Cone &c : cones) ASSERT_EQ(LRX_appendcone(t.task, c.type, c.par, (int)c.mem.size(), c.mem.data()), 0);
  ASSERT_EQ(LRX_putvartype(t.task, 5, LRX_VAR_TYPE_INT), 0);
  // Puts a finite bound on a cone member, which a variable domain cannot express beside the cone.
  ASSERT_EQ(LRX_putvarbound(t.task, 7, LRX_BK_LO, 1, INFINITY), 0);
  const std::string text = written(t);
  Cbf back;
  ASSERT_EQ(back.read(text), 0) << back.lasttext() << text;
  // Compared without regard to order, and by member count instead of member indices, because cones
  // written as rows come back over new slack variables.
  std::multiset<std::tuple<int, double, size_t>> a, b;
  for (int k = 0; k < t.numcone(); k++) {
    const auto c = t.getcone(k);
    // The parameter is recomputed from two powers on reading, as in 0.3 / (0.3 + 0.7), so its last
    // bits may differ; rounding at twelve decimals absorbs that. The zero cone gets the mark -1 so
    // that it can be found and taken out below.
    a.insert({c.type == LRX_CT_ZERO ? -1 : c.type, std::round(c.par * 1e12), c.mem.size()});
  }
  for (int k = 0; k < back.numcone(); k++) {
    const auto c = back.getcone(k);
    b.insert({c.type, std::round(c.par * 1e12), c.mem.size()});
  }
  // The zero cone is "L=" rows, not a cone, in the file.
  a.erase(a.find({-1, 0.0, 2}));
  EXPECT_EQ(a, b) << text;
  int ty = -1;
  // Slack variables are added behind the task's own, so variable 5 keeps its index and its integer
  // type can be asked for directly.
  LRX_getvartype(back.task, 5, &ty);
  EXPECT_EQ(ty, LRX_VAR_TYPE_INT);
}

}  // namespace
