// CBF files: the reader's cases and codes on small texts of our own, the
// progress callback on a long file, and the out-of-memory sweep.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lyrax.h"
#include "support/testsupport.h"
#include "support/testtask.h"

namespace {

using lyraxtest::slurp;
using lyraxtest::spit;

void collect(void *handle, const char *text) { static_cast<std::string *>(handle)->append(text); }

// A task whose message stream is collected, with a directory for its files.
struct Cbf : lyraxtest::TestTask {
  std::string log;
  std::string dir = lyraxtest::temp_dir("lyraxcbf");
  Cbf() { EXPECT_EQ(LRX_linkfunctotaskstream(task, LRX_STREAM_MSG, &log, collect), 0); }
  ~Cbf() {
    deletetask();
    std::filesystem::remove_all(dir);
  }
  std::string path(const char *name) const { return dir + "/" + name; }
  int read(const std::string &text, const char *name = "in.cbf") {
    spit(path(name), text);
    log.clear();
    reports.clear();
    return LRX_readdata(task, path(name).c_str());
  }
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
  lyraxtest::TestTask t(0, 8);
  return LRX_appendconeseq(t.task, ct, 0, nummem, 0);
}

int uppertrianglecode() {
  lyraxtest::TestTask t;
  const int dim[] = {2};
  EXPECT_EQ(LRX_appendbarvars(t.task, 1, dim), 0);
  const int j[] = {0}, k[] = {0}, l[] = {1};
  const double v[] = {1.0};
  return LRX_putbarcblocktriplet(t.task, 1, j, k, l, v);
}

const std::string kHead = "VER\n3\n";
const std::string kFour = kHead + "VAR\n4 1\nF 4\n";

struct Case {
  const char *what;
  std::string text;
  int code;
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
         ASSERT_EQ(t.numvar(), 3);
         for (int j = 0; j < 3; j++) {
           EXPECT_EQ(t.var(j).bk, LRX_BK_LO);
           EXPECT_EQ(t.var(j).l, 0.0);
         }
       }},
      {"sign and quadratic cone", kHead + "VAR\n3 2\nL+ 1\nQ 2\n", 0,
       [](Cbf &t) {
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
         ASSERT_EQ(t.numvar(), 7);
         ASSERT_EQ(t.numcone(), 1);
         const auto c = t.getcone(0);
         EXPECT_EQ(c.type, LRX_CT_QUAD);
         EXPECT_EQ(c.mem, (std::vector<int>{4, 5, 6}));
         for (int j = 4; j < 7; j++) EXPECT_EQ(t.var(j).bk, LRX_BK_FR);
         for (int i = 0; i < 3; i++) {
           const double b = i == 1 ? -2.5 : 0.0;
           EXPECT_EQ(t.con(i).bk, LRX_BK_FX);
           EXPECT_EQ(t.con(i).l, b);
           EXPECT_EQ(t.con(i).u, b);
           EXPECT_EQ(t.aij(i, 4 + i), -1.0);
         }
         EXPECT_EQ(t.numanz(), 3);
       }},
      {"exponential rows of dimension 4", kFour + "CON\n4 1\nEXP 4\n", LRX_RES_ERR_CBF_INVALID_EXP_DIMENSION, nullptr},
      {"exponential variables of dimension 4", kHead + "VAR\n4 1\nEXP 4\n", appendconeseqcode(LRX_CT_PEXP, 4), nullptr},
      {"repeated ACOORD entry", kFour + "CON\n1 1\nL= 1\nACOORD\n2\n0 0 1.0\n0 0 2.0\n",
       LRX_RES_ERR_CBF_DUPLICATE_ACOORD,
       [](Cbf &t) {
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
  Cbf t;
  for (const Case &c : cases) {
    EXPECT_EQ(t.read(c.text), c.code) << c.what << "\n" << t.lasttext() << "\n" << t.log;
    if (c.check) {
      SCOPED_TRACE(c.what);
      c.check(t);
    }
  }
}

TEST(LyraxCbfRead, DebugKeepsTheLineForTheLocation) {
  Cbf t;
  ASSERT_EQ(LRX_putintparam(t.task, LRX_IPAR_READ_DEBUG, LRX_ON), 0);
  EXPECT_EQ(t.read("VER\n3 x  \n"), LRX_RES_ERR_CBF_PARSE);
  EXPECT_NE(t.log.find("Error (line=2,pos=2):\n3 x\n"), std::string::npos) << t.log;
}

struct Counter {
  int64_t stopat = -1;
  std::vector<int> seen;
};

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
  ASSERT_EQ(LRX_putcallbackfunc(t.task, count75, &stop), 0);
  EXPECT_EQ(LRX_readdata(t.task, t.path("long.cbf").c_str()), LRX_RES_TRM_USER_CALLBACK);
  EXPECT_EQ(stop.seen.size(), 1u);
  EXPECT_EQ(t.numanz(), 0);
}

}  // namespace
