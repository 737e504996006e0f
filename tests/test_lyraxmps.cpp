// MPS files: the reader's sections, codes and position reports on small files
// of our own, the writer's lines, the round trip of the Netlib set and the
// reading of our files by CLP and GLPK.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "lyrax.h"
#include "support/testsupport.h"
#include "support/testtask.h"

namespace {

// Drives the LYRAX MPS reader and writer through the C interface and checks results item by item.
// The Mps fixture puts a text into a temporary file, reads it into its task and offers small
// getters, while collect appends log text to the fixture's string. Writer tests build a task,
// write it, look for expected lines and often read the text back into a second fixture, so both
// directions are checked together. The Netlib tests take a Snapshot of a task, write and re-read
// the problem and compare the snapshots, or hand the written file to external solvers and compare
// the optimum. Netlib tests skip themselves when their files or programs are absent.
void collect(void *handle, const char *text) { static_cast<std::string *>(handle)->append(text); }

using lyraxtest::slurp;

using lyraxtest::spit;

// A task whose log stream is collected, with a directory for its files.
struct Mps : lyraxtest::TestTask {
  std::string log;
  std::string dir = lyraxtest::temp_dir("lyraxmps");
  // The task holds a pointer to log from here on, so log has to outlive the task and the fixture
  // must not be copied or moved.
  Mps() { EXPECT_EQ(LRX_linkfunctotaskstream(task, LRX_STREAM_LOG, &log, collect), 0); }
  ~Mps() {
    // The task goes first, while log still exists. Members are destroyed after this body and the
    // base class after the members, so leaving the deletion to the base would let a late log
    // message write into a dead string.
    deletetask();
    std::filesystem::remove_all(dir);
  }
  std::string path(const char *name) const { return dir + "/" + name; }
  // Reads the text as a file in the dialect.
  int read(const std::string &text, int dialect = LRX_MPS_FORMAT_FREE, const char *name = "in.mps") {
    spit(path(name), text);
    EXPECT_EQ(LRX_putintparam(task, LRX_IPAR_READ_MPS_FORMAT, dialect), 0);
    // Log and reports are emptied after the parameter call and before the read, so what a test
    // finds there comes from this read alone, even when one fixture reads several texts in a row.
    // A test that needs the log of an earlier read must look before calling this again.
    log.clear();
    reports.clear();
    return LRX_readdata(task, path(name).c_str());
  }
  int numcon() const {
    // The start value -1 is no possible count, so a call that stores nothing shows up as a
    // mismatch and does not pass as an empty task.
    int n = -1;
    LRX_getnumcon(task, &n);
    return n;
  }
  int numvar() const {
    int n = -1;
    LRX_getnumvar(task, &n);
    return n;
  }
  // Gives the column index, or -1 when the name is unknown. Check for -1 before passing the result
  // to cj, which uses it as a plain vector index.
  int var(const char *name) const {
    int found = 0, j = -1;
    LRX_getvarnameindex(task, name, &found, &j);
    return found ? j : -1;
  }
  int con(const char *name) const {
    int found = 0, i = -1;
    LRX_getconnameindex(task, name, &found, &i);
    return found ? i : -1;
  }
  struct bound {
    int bk;
    double l, u;
  };
  bound varbound(int j) const {
    bound b{-1, 0, 0};
    LRX_getvarbound(task, j, &b.bk, &b.l, &b.u);
    return b;
  }
  bound conbound(int i) const {
    bound b{-1, 0, 0};
    LRX_getconbound(task, i, &b.bk, &b.l, &b.u);
    return b;
  }
  double aij(int i, int j) const {
    // NAN compares unequal to everything, itself included, so an EXPECT_EQ on the result fails if
    // the call stores no value.
    double v = NAN;
    LRX_getaij(task, i, j, &v);
    return v;
  }
  double cj(int j) const {
    // Fetches the whole objective vector to return one entry; j has to lie in 0 to numvar() - 1,
    // since the index is not checked.
    std::vector<double> c(numvar());
    LRX_getc(task, c.data());
    return c[j];
  }
  double cfix() const {
    double v = NAN;
    LRX_getcfix(task, &v);
    return v;
  }
  // The objective's quadratic terms as "i,j=v" texts.
  std::vector<std::string> qobj() const {
    int n = 0, surp = 0, num = 0;
    LRX_getnumqobjnz(task, &n);
    // One spare element keeps data() a usable pointer when there are no terms. The buffers are
    // sized from the count fetched just before, so the two calls must see the same task state.
    std::vector<int> i(n + 1), j(n + 1);
    std::vector<double> v(n + 1);
    surp = n;
    LRX_getqobj(task, n, &surp, &num, i.data(), j.data(), v.data());
    std::vector<std::string> out;
    // std::to_string prints six decimals, which gives texts such as "1,0=5.000000". Expected
    // strings have to be spelled that way, and differences below about 1e-6 do not show.
    for (int t = 0; t < num; t++) out.push_back(std::to_string(i[t]) + "," + std::to_string(j[t]) + "=" + std::to_string(v[t]));
    return out;
  }
  // Does for the quadratic terms of row k what qobj does for the objective, with the same text
  // form, so the expected strings of both can be compared directly.
  std::vector<std::string> qcon(int k) const {
    int n = 0, surp = 0, num = 0;
    LRX_getnumqconknz(task, k, &n);
    std::vector<int> i(n + 1), j(n + 1);
    std::vector<double> v(n + 1);
    surp = n;
    LRX_getqconk(task, k, n, &surp, &num, i.data(), j.data(), v.data());
    std::vector<std::string> out;
    for (int t = 0; t < num; t++) out.push_back(std::to_string(i[t]) + "," + std::to_string(j[t]) + "=" + std::to_string(v[t]));
    return out;
  }
};

// The macro has to expand to a string literal, because it is joined with "/mps/" by literal
// concatenation.
const std::string kData = LYRAX_TEST_DATA_DIR "/mps/";

// ---------------------------------------------------------------------------
// Reading

TEST(LyraxMpsRead, FixedFileWithEverySectionOfALinearProblem) {
  // Both fixed-column dialects must give the same problem from the same file, so one set of
  // expectations serves for the two.
  for (int dialect : {LRX_MPS_FORMAT_STRICT, LRX_MPS_FORMAT_RELAXED}) {
    Mps t;
    ASSERT_EQ(t.read(slurp(kData + "full.mps"), dialect), 0) << t.lasttext();
    char name[64] = "";
    LRX_gettaskname(t.task, sizeof name, name);
    EXPECT_STREQ(name, "FULL TEST");
    LRX_getobjname(t.task, sizeof name, name);
    EXPECT_STREQ(name, "COST");
    int sense = -1;
    LRX_getobjsense(t.task, &sense);
    EXPECT_EQ(sense, LRX_OBJECTIVE_SENSE_MAXIMIZE);
    // The two free rows are gone; names with blanks are kept whole.
    ASSERT_EQ(t.numcon(), 3);
    ASSERT_EQ(t.numvar(), 4);
    const int lim1 = t.con("LIM1"), lim2 = t.con("LIM 2"), eq = t.con("MYEQN");
    const int x1 = t.var("X1"), x2 = t.var("X2"), x3 = t.var("X3"), x4 = t.var("X4");
    // The lookups are asserted before use because -1 from a missing name would index outside the
    // vector in cj.
    ASSERT_TRUE(lim1 >= 0 && lim2 >= 0 && eq >= 0 && x1 >= 0 && x2 >= 0 && x3 >= 0 && x4 >= 0);
    EXPECT_EQ(t.cj(x1), 1.0);
    EXPECT_EQ(t.cj(x2), 2.0);
    EXPECT_EQ(t.cj(x3), -1.0);
    EXPECT_EQ(t.cj(x4), 1.5);
    EXPECT_EQ(t.cfix(), 2.5);  // RHS -2.5 on the objective row
    EXPECT_EQ(t.aij(lim1, x2), 3.0);  // two entries of one row add up
    EXPECT_EQ(t.aij(eq, x2), -1.0);
    EXPECT_EQ(t.aij(lim2, x4), 1.0);
    // RHS of the first vector only, then the ranges.
    auto b = t.conbound(lim1);
    EXPECT_EQ(b.bk, LRX_BK_RA);
    EXPECT_EQ(b.l, 1.5);
    EXPECT_EQ(b.u, 4.0);
    b = t.conbound(lim2);
    EXPECT_EQ(b.bk, LRX_BK_LO);
    EXPECT_EQ(b.l, 1.0);
    b = t.conbound(eq);
    EXPECT_EQ(b.bk, LRX_BK_RA);
    EXPECT_EQ(b.l, 4.0);
    EXPECT_EQ(b.u, 7.0);
    // Bounds of the vector BND; X2 is integer and named only by the other vector.
    b = t.varbound(x1);
    EXPECT_EQ(b.bk, LRX_BK_RA);
    EXPECT_EQ(b.u, 4.0);
    b = t.varbound(x2);
    EXPECT_EQ(b.bk, LRX_BK_RA);
    EXPECT_EQ(b.l, 0.0);
    EXPECT_EQ(b.u, 1.0);
    b = t.varbound(x3);
    EXPECT_EQ(b.bk, LRX_BK_UP);
    EXPECT_EQ(b.u, 8.0);
    EXPECT_EQ(t.varbound(x4).bk, LRX_BK_FR);
    int type = -1;
    LRX_getvartype(t.task, x2, &type);
    EXPECT_EQ(type, LRX_VAR_TYPE_INT);
    LRX_getvartype(t.task, x1, &type);
    EXPECT_EQ(type, LRX_VAR_TYPE_CONT);
    EXPECT_NE(t.log.find("Using 'COST' as objective vector"), std::string::npos) << t.log;
    EXPECT_NE(t.log.find("Using 'RHS' as rhs vector"), std::string::npos);
    EXPECT_NE(t.log.find("Using 'BND' as bound vector"), std::string::npos);
  }
}

TEST(LyraxMpsRead, KeepFreeConstraintsAndNamedObjective) {
  Mps t;
  // The base expectation for this file is 3 rows with its two free rows dropped; keeping them
  // gives 5. The objective row is not counted in either case.
  ASSERT_EQ(LRX_putintparam(t.task, LRX_IPAR_READ_KEEP_FREE_CON, 1), 0);
  ASSERT_EQ(t.read(slurp(kData + "full.mps"), LRX_MPS_FORMAT_STRICT), 0);
  EXPECT_EQ(t.numcon(), 5);
  // OBJNAME names an L row: its entries are the objective, and it stays a constraint
  // whose RHS is a bound. The parameter keeps the caller's value afterwards.
  Mps u;
  // NOSUCH names no row of the file, so this read can succeed only if the OBJNAME section takes
  // precedence over the parameter. The last read of this test, which has no OBJNAME, then fails on
  // the same value and shows that the parameter was still in force.
  ASSERT_EQ(LRX_putstrparam(u.task, LRX_SPAR_READ_MPS_OBJ_NAME, "NOSUCH"), 0);
  const std::string text =
      "NAME\nOBJNAME\n    LIM\nROWS\n N  COST\n L  LIM\nCOLUMNS\n    X  COST 1 LIM 2\nRHS\n    R  LIM 4 COST 5\nENDATA\n";
  ASSERT_EQ(u.read(text), 0) << u.lasttext();
  EXPECT_EQ(u.numcon(), 1);
  // The value 2 is the entry of X in LIM. A reader that took the first N row as the objective
  // would give 1 from COST.
  EXPECT_EQ(u.cj(0), 2.0);
  EXPECT_EQ(u.conbound(0).u, 4.0);
  EXPECT_EQ(u.cfix(), 0.0);  // the RHS of a free row that is not the objective is ignored
  char value[64] = "";
  LRX_getstrparam(u.task, LRX_SPAR_READ_MPS_OBJ_NAME, sizeof value, nullptr, value);
  EXPECT_STREQ(value, "NOSUCH");
  // Without OBJNAME the parameter decides, here wrongly: 1128.
  EXPECT_EQ(u.read("NAME\nROWS\n N  COST\nENDATA\n"), LRX_RES_ERR_MPS_INVALID_OBJ_NAME);
}

// Each code of the reader, on a small file, with the field number and the
// position report where the reader gives one.
TEST(LyraxMpsRead, ErrorTable) {
  struct Case {
    const char *what;
    int dialect;
    std::string text;
    int code;
    int field;        // the argument of 1101, 0 for none
    long line, pos;   // of the position report; line 0 for none
  };
  const std::string rows = "NAME\nROWS\n N  obj\n L  c1\n";
  const std::string cols = rows + "COLUMNS\n    x  obj 1 c1 1\n    y  obj 1 c1 1\n";
  const int S = LRX_MPS_FORMAT_STRICT, F = LRX_MPS_FORMAT_FREE;
  // Positions count characters from 0, and many reports give the place where reading stopped, not
  // where the bad word began. In "    r  c1 5x" the number starts at 10 and the report says 12,
  // the end of the word. An unknown name is reported after its whole line was read: "    r  c2 0"
  // has 11 characters and gives 11, although c2 starts at 7. For the input that stops before
  // ENDATA, the line reported is 8, one past the seven lines present.
  const Case cases[] = {
      {"bad field 1", S, "NAME\nROWS\n NNNN obj\nENDATA\n", LRX_RES_ERR_MPS_FILE, 0, 3, 4},
      {"name too long for field 2", S, "NAME\nROWS\n N  abcdefghij\nENDATA\n", LRX_RES_ERR_MPS_INV_FIELD, 1, 3, 13},
      {"no keyword", F, "NAME\nROW\n", LRX_RES_ERR_MPS_INV_FIELD, 1, 2, 0},
      {"lower-case keyword", F, "NAME\nrows\n", LRX_RES_ERR_MPS_INV_FIELD, 1, 2, 0},
      {"blank line as header", F, "NAME\n   \n", LRX_RES_ERR_MPS_INV_FIELD, 1, 2, 0},
      {"text after the row name", S, "NAME\nROWS\n N  obj      x\nENDATA\n", LRX_RES_ERR_MPS_INV_FIELD, 2, 3, 13},
      {"objname ends before field 3", S, "NAME\nOBJNAME\n    obj\nROWS\n N  obj\nENDATA\n",
       LRX_RES_ERR_MPS_INV_FIELD, 2, 3, 7},
      {"bad number", F, cols + "RHS\n    r  c1 5x\nENDATA\n", LRX_RES_ERR_MPS_INV_FIELD, 3, 9, 12},
      {"number out of columns in strict", S,
       "NAME\nROWS\n N  obj\nCOLUMNS\n    x         obj          12345678901234\nENDATA\n",
       LRX_RES_ERR_MPS_INV_FIELD, 3, 5, 27},
      {"missing required number", S, "NAME\nROWS\n N  obj\nCOLUMNS\n    x         obj\nENDATA\n",
       LRX_RES_ERR_MPS_INV_FIELD, 3, 5, 17},
      {"text before field 5", S, "NAME\nROWS\n N  obj\nCOLUMNS\n    x         obj          1        z\nENDATA\n",
       LRX_RES_ERR_MPS_INV_FIELD, 4, 5, 36},
      {"field 5 without field 6", S,
       "NAME\nROWS\n N  obj\nCOLUMNS\n    x         obj          1              obj\nENDATA\n",
       LRX_RES_ERR_MPS_INV_FIELD, 5, 5, 45},
      {"marker outside INTEND", F, rows + "COLUMNS\n m 'MARKER' 'INTORG'\n m 'MARKER' 'OOPS'\nENDATA\n",
       LRX_RES_ERR_MPS_INV_MARKER, 0, 7, 18},
      {"empty row name in ROWS", S, "NAME\nROWS\n N\nENDATA\n", LRX_RES_ERR_MPS_INV_FIELD, 1, 3, 2},
      {"empty row name in RHS", S,
       "NAME\nROWS\n N  obj\nRHS\n    r                       1\nENDATA\n", LRX_RES_ERR_MPS_NULL_CON_NAME, 0, 5, 30},
      {"empty column name", S, "NAME\nROWS\n N  obj\nCOLUMNS\n              obj          1\nENDATA\n",
       LRX_RES_ERR_MPS_NULL_VAR_NAME, 0, 5, 29},
      {"unknown row", F, cols + "RHS\n    r  c2 0\nENDATA\n", LRX_RES_ERR_MPS_UNDEF_CON_NAME, 0, 9, 11},
      {"unknown column", F, cols + "BOUNDS\n UP b z 1\nENDATA\n", LRX_RES_ERR_MPS_UNDEF_VAR_NAME, 0, 9, 9},
      {"bad row type", F, "NAME\nROWS\n X  obj\nENDATA\n", LRX_RES_ERR_MPS_INV_CON_KEY, 0, 3, 7},
      {"bad bound type", F, cols + "BOUNDS\n XX b x 1\nENDATA\n", LRX_RES_ERR_MPS_INV_BOUND_KEY, 0, 9, 9},
      {"no objective", F, "NAME\nROWS\n L  c1\nCOLUMNS\n", LRX_RES_ERR_MPS_NO_OBJECTIVE, 0, 0, 0},
      {"split column", F, cols + "    x  c1 1\nENDATA\n", LRX_RES_ERR_MPS_SPLITTED_VAR, 0, 8, 11},
      {"row named twice", F, "NAME\nROWS\n N  obj\n L  obj\nENDATA\n", LRX_RES_ERR_MPS_MUL_CON_NAME, 0, 4, 7},
      {"two QSECTIONs", F, cols + "QSECTION c1\n    x x 1\nQSECTION c1\n    y y 1\nENDATA\n",
       LRX_RES_ERR_MPS_MUL_QSEC, 0, 10, 11},
      // The converter's "nan" words are no number in any section or dialect.
      {"nan in COLUMNS", F, rows + "COLUMNS\n    x  obj -nan\nENDATA\n", LRX_RES_ERR_MPS_INV_FIELD, 3, 6, 15},
      {"NaN in field 6 of COLUMNS", F, rows + "COLUMNS\n    x  obj 1 c1 NaN\nENDATA\n", LRX_RES_ERR_MPS_INV_FIELD, 5,
       6, 19},
      {"nan in RHS", F, cols + "RHS\n    r  c1 NAN(123)\nENDATA\n", LRX_RES_ERR_MPS_INV_FIELD, 3, 9, 18},
      {"nan in RANGES", F, cols + "RANGES\n    q  c1 nan\nENDATA\n", LRX_RES_ERR_MPS_INV_FIELD, 3, 9, 13},
      {"nan in BOUNDS", F, cols + "BOUNDS\n UP b x nan\nENDATA\n", LRX_RES_ERR_MPS_INV_FIELD, 3, 9, 11},
      {"nan in QUADOBJ", F, cols + "QUADOBJ\n    x x NaN\nENDATA\n", LRX_RES_ERR_MPS_INV_FIELD, 3, 9, 11},
      {"nan in QSECTION", F, cols + "QSECTION c1\n    x x nan(7)\nENDATA\n", LRX_RES_ERR_MPS_INV_FIELD, 3, 9, 14},
      {"nan as cone parameter", F, cols + "CSECTION k nan PPOW\n    x\n    y\nENDATA\n", LRX_RES_ERR_MPS_INV_FIELD, 3,
       8, 15},
      {"nan in strict RHS", S, "NAME\nROWS\n N  obj\nRHS\n    r         obj          nan\nENDATA\n",
       LRX_RES_ERR_MPS_INV_FIELD, 3, 5, 31},
      {"nan as strict cone parameter", S,
       "NAME\nROWS\n N  obj\nCOLUMNS\n    x         obj          1\nCSECTION      k         NaN            PPOW\n"
       "    x\nENDATA\n",
       LRX_RES_ERR_MPS_INV_FIELD, 3, 6, 28},
      {"sections out of order", F, cols + "ROWS\n", LRX_RES_ERR_MPS_INV_SEC_ORDER, 0, 8, 0},
      {"cone before ROWS", F, "NAME\nCSECTION k 0 QUAD\n", LRX_RES_ERR_MPS_INV_SEC_ORDER, 0, 2, 17},
      {"cone named twice", F, cols + "CSECTION k 0 QUAD\n    x\nCSECTION k 0 QUAD\n    y\nENDATA\n",
       LRX_RES_ERR_MPS_MUL_CSEC, 0, 10, 17},
      {"bad cone type", F, cols + "CSECTION k 0 CUBE\n    x\nENDATA\n", LRX_RES_ERR_MPS_CONE_TYPE, 0, 8, 17},
      {"QMATRIX without mirror", F, cols + "QMATRIX\n    x y 1\nENDATA\n", LRX_RES_ERR_MPS_NON_SYMMETRIC_Q, 0, 0, 0},
      {"QMATRIX element twice", F, cols + "QMATRIX\n    x x 1\n    x x 2\nENDATA\n",
       LRX_RES_ERR_MPS_DUPLICATE_Q_ELEMENT, 0, 0, 0},
      {"bad sense", F, "NAME\nOBJSENSE\n    UP\nENDATA\n", LRX_RES_ERR_MPS_INVALID_OBJSENSE, 0, 0, 0},
      {"sense on the header line", F, "NAME\nOBJSENSE MAX\nROWS\n", LRX_RES_ERR_MPS_FILE, 0, 3, 0},
      {"tab in field 2", S, "NAME\nROWS\n N  ob\tj\nENDATA\n", LRX_RES_ERR_MPS_TAB_IN_FIELD2, 0, 3, 8},
      {"tab in column 14", S, "NAME\nROWS\n N  obj\nCOLUMNS\n    x        \tobj          1\nENDATA\n",
       LRX_RES_ERR_MPS_INV_FIELD, 2, 5, 13},
      {"tab in field 3", S, "NAME\nROWS\n N  obj\nCOLUMNS\n    x         o\tbj          1\nENDATA\n",
       LRX_RES_ERR_MPS_TAB_IN_FIELD3, 0, 5, 30},
      {"tab in field 5", S, "NAME\nROWS\n N  obj\nCOLUMNS\n    x         obj          1           o\tbj      1\nENDATA\n",
       LRX_RES_ERR_MPS_TAB_IN_FIELD5, 0, 5, 51},
      {"end before ENDATA", F, cols, LRX_RES_ERR_END_OF_FILE, 0, 8, 0},
      {"blank name in COLUMNS pair", S,
       "NAME\nROWS\n N  obj\nCOLUMNS\n    x         obj          1                         2\nENDATA\n",
       LRX_RES_ERR_BLANK_NAME, 0, 0, 0},
      {"too many cone members", F, cols + "CSECTION k 0 QUAD\n    x\n    y\n    x\nENDATA\n", LRX_RES_ERR_CONE_REP_VAR, 0,
       0, 0},
      {"QUADOBJ without ROWS", F, "NAME\nCOLUMNS\nQUADOBJ\n", LRX_RES_ERR_MPS_NO_OBJECTIVE, 0, 0, 0},
      {"QMATRIX without ROWS", F, "NAME\nCOLUMNS\nQMATRIX\n", LRX_RES_ERR_MPS_NO_OBJECTIVE, 0, 0, 0},
  };
  for (const Case &c : cases) {
    // A fresh task for each case keeps the parameters, names and partial contents of a failed read
    // from reaching the next one.
    Mps t;
    EXPECT_EQ(t.read(c.text, c.dialect), c.code) << c.what << ": " << t.lasttext();
    if (c.field) EXPECT_EQ(t.lasttext(), "Field number " + std::to_string(c.field) + " is invalid.") << c.what;
    // The newline belongs to the search text: without it an expected "3,1" would also match a
    // report of "3,13".
    const std::string where = "The error occurred at (#line,pos): " + std::to_string(c.line) + "," + std::to_string(c.pos) + "\n";
    if (c.line)
      EXPECT_NE(t.log.find(where), std::string::npos) << c.what << "\n" << t.log;
    else
      EXPECT_EQ(t.log.find("The error occurred"), std::string::npos) << c.what << "\n" << t.log;
  }
}

// A "nan" word fails its line before anything of the line reaches the task.
TEST(LyraxMpsRead, NotANumberChangesNothing) {
  // The row g1 is of type G with right-hand side 1, which gives [1, 1e30]. A range that got
  // through would change the key or the upper bound, and the checks below look at exactly those.
  const std::string head = "NAME\nROWS\n N  obj\n G  g1\nCOLUMNS\n    x  obj 1 g1 1\nRHS\n    r  g1 1\n";
  Mps t;
  EXPECT_EQ(t.read(head + "RANGES\n    q  g1 nan\nENDATA\n"), LRX_RES_ERR_MPS_INV_FIELD);
  const Mps::bound b = t.conbound(t.con("g1"));
  EXPECT_EQ(b.bk, LRX_BK_LO);
  EXPECT_EQ(b.l, 1);
  EXPECT_EQ(b.u, 1e30);
  Mps u;
  // The line before the bad one is valid on its own, yet no quadratic term may be left in the
  // task: the elements of the section must not arrive one by one as they are read.
  EXPECT_EQ(u.read(head + "QUADOBJ\n    x x 2\n    x x NaN\nENDATA\n"), LRX_RES_ERR_MPS_INV_FIELD);
  EXPECT_TRUE(u.qobj().empty());
  // An infinity is a number: an infinite bound is the task's to refuse.
  Mps v;
  // The word is accepted as a number, so the code is that of the bound call and not the field
  // error that the nan cases get.
  EXPECT_EQ(v.read(head + "BOUNDS\n UP b x -Infinity\nENDATA\n"), LRX_RES_ERR_UPPER_BOUND_IS_A_NAN);
}

TEST(LyraxMpsRead, PositionReportShowsTheLineWithDebugOn) {
  Mps t;
  ASSERT_EQ(LRX_putintparam(t.task, LRX_IPAR_READ_DEBUG, 1), 0);
  EXPECT_EQ(t.read("NAME\nROWS\n X  obj   \nENDATA\n"), LRX_RES_ERR_MPS_INV_CON_KEY);
  // The caret stands under position 7: a blank, X, two blanks and obj fill positions 0 to 6. The
  // trailing blanks are echoed with the line but do not move the position, which is the same 7
  // that the table expects for this line without them.
  EXPECT_NE(t.log.find(" X  obj   \n       ^\n"), std::string::npos) << t.log;
  Mps u;
  EXPECT_EQ(u.read("NAME\nROWS\n X  obj\nENDATA\n"), LRX_RES_ERR_MPS_INV_CON_KEY);
  EXPECT_NE(u.log.find("Turn debugging by setting LRX_IPAR_READ_DEBUG LRX_ON.\n"), std::string::npos);
}

TEST(LyraxMpsRead, LinesNumbersAndVectors) {
  // CR LF reads like LF; comments count in the line number.
  {
    Mps t;
    EXPECT_EQ(t.read("NAME\r\n* note\r\nROWS\r\n N  obj\r\n L  c\r\nCOLUMNS\r\n    x  obj 1 c 2\r\nENDATA\r\n"), 0);
    EXPECT_EQ(t.aij(0, 0), 2.0);
    EXPECT_EQ(t.read("NAME\r\n* note\r\nROWS\r\n Q  obj\r\n"), LRX_RES_ERR_MPS_INV_CON_KEY);
    EXPECT_NE(t.log.find("(#line,pos): 4,"), std::string::npos) << t.log;
  }
  // A line one character longer than the width is two lines.
  {
    Mps t;
    ASSERT_EQ(LRX_putintparam(t.task, LRX_IPAR_READ_MPS_WIDTH, 80), 0);
    const std::string head = "NAME\nROWS\n N  obj\n L  c\nCOLUMNS\n";
    std::string line = "    x  obj 1 c";
    // The prefix has 14 characters, so 65 blanks and the digit bring the line to exactly the width
    // of 80, the longest that is still read as one line.
    line += std::string(79 - line.size(), ' ') + "2";  // 80 characters
    ASSERT_EQ(t.read(head + line + "\nENDATA\n"), 0) << t.lasttext();
    EXPECT_EQ(t.aij(0, 0), 2.0);
    EXPECT_EQ(t.read(head + line + "3\nENDATA\n"), LRX_RES_ERR_MPS_INV_FIELD);
    EXPECT_NE(t.log.find("(#line,pos): 7,0\n"), std::string::npos) << t.log;
  }
  // Numbers: "5." is 5, "." is 0, "1.2." is 0.
  {
    Mps t;
    ASSERT_EQ(t.read("NAME\nROWS\n N  obj\n L  a\n L  b\n L  c\nCOLUMNS\n    x  obj 1 a 1\n    x  b 1 c 1\n"
                     "RHS\n    r  a 5. b .\n    r  c 1.2.\nENDATA\n"),
              0);
    EXPECT_EQ(t.conbound(0).u, 5.0);
    EXPECT_EQ(t.conbound(1).u, 0.0);
    EXPECT_EQ(t.conbound(2).u, 0.0);
  }
  // UP -5 on a default column gives [0, -5]; MI then UP -5 gives (-inf, -5].
  {
    Mps t;
    ASSERT_EQ(t.read("NAME\nROWS\n N  obj\nCOLUMNS\n    x  obj 1\n    y  obj 1\n"
                     "BOUNDS\n UP b x -5\n MI b y\n UP b y -5\nENDATA\n"),
              0);
    // A negative upper bound leaves the default lower bound of 0 in place, so the crossed interval
    // is stored as given. Opening the lower side takes an explicit MI, which the column y gets
    // before its UP line.
    auto b = t.varbound(0);
    EXPECT_EQ(b.bk, LRX_BK_RA);
    EXPECT_EQ(b.l, 0.0);
    EXPECT_EQ(b.u, -5.0);
    b = t.varbound(1);
    EXPECT_EQ(b.bk, LRX_BK_UP);
    EXPECT_EQ(b.u, -5.0);
  }
  // A resumed RHS vector warns 70 and its lines are all used; RANGES R = 0
  // fixes a G row and leaves an E row; integer bounds round inward.
  {
    Mps t;
    // The vector r is used because it comes first, and s is skipped: row b ends at 3 from the
    // resumed part of r, not at 2. For the ranges, the G row a becomes [1, 1 + 0], which is fixed
    // at 1, and the E row b stays at 3. The integer column x turns 1.5 into 2 and 7.5 into 7, so
    // the rounded interval lies inside the given one.
    ASSERT_EQ(t.read("NAME\nROWS\n N  obj\n G  a\n E  b\n L  c\nCOLUMNS\n"
                     " m 'MARKER' 'INTORG'\n    x  obj 1 a 1\n m 'MARKER' 'INTEND'\n    y b 1 c 1\n"
                     "RHS\n    r  a 1\n    s  b 2\n    r  b 3 c 4\nRANGES\n    q  a 0 b 0\n"
                     "BOUNDS\n LI bd x 1.5\n UI bd x 7.5\nENDATA\n"),
              0);
    ASSERT_FALSE(t.reports.empty());
    EXPECT_EQ(t.reports[0].first, LRX_RES_WRN_MPS_SPLIT_RHS_VECTOR);
    EXPECT_EQ(t.reports[0].second, "The RHS vector 'r' is split into several nonadjacent parts.");
    auto b = t.conbound(0);
    EXPECT_EQ(b.bk, LRX_BK_FX);
    EXPECT_EQ(b.l, 1.0);
    b = t.conbound(1);
    EXPECT_EQ(b.bk, LRX_BK_FX);
    EXPECT_EQ(b.l, 3.0);
    EXPECT_EQ(t.conbound(2).u, 4.0);
    b = t.varbound(0);
    EXPECT_EQ(b.l, 2.0);
    EXPECT_EQ(b.u, 7.0);
  }
  // A large value in the second RHS pair warns 51 and is used.
  {
    Mps t;
    // The warning does not stop the read or change the number: c must end with the full 1e9 as its
    // upper bound. The value stands in the second pair of the line, so that pair must be checked
    // for size too.
    ASSERT_EQ(t.read("NAME\nROWS\n N  obj\n L  a\n L  c\nCOLUMNS\n    x  obj 1 a 1\n    x  c 1\n"
                     "RHS\n    r  a 1 c 1e9\nENDATA\n"),
              0);
    ASSERT_FALSE(t.reports.empty());
    EXPECT_EQ(t.reports[0].first, LRX_RES_WRN_LARGE_BOUND);
    EXPECT_EQ(t.conbound(1).u, 1e9);
  }
}

TEST(LyraxMpsRead, QuadraticSections) {
  // The columns get the indices x = 0 and y = 1, so a term of x and y appears as "1,0" in the
  // lower triangle, whichever order the file uses.
  const std::string head = "NAME\nROWS\n N  obj\n L  c1\nCOLUMNS\n    x  obj 1 c1 1\n    y  obj 1 c1 1\n";
  Mps t;
  // QUADOBJ elements and their mirrors add up in the lower triangle.
  ASSERT_EQ(t.read(head + "QUADOBJ\n    x y 2\n    y x 3\nENDATA\n"), 0) << t.lasttext();
  EXPECT_EQ(t.qobj(), std::vector<std::string>{"1,0=5.000000"});
  // QMATRIX keeps the lower triangle, the value of the (y, x) line.
  ASSERT_EQ(t.read(head + "QMATRIX\n    x y 1\n    y x 2\n    x x 4\nENDATA\n"), 0) << t.lasttext();
  // The value kept is 2 from the line (y, x), not the 1 of its mirror and not their sum. A mirror
  // has to exist, but its value need not agree.
  EXPECT_EQ(t.qobj(), (std::vector<std::string>{"0,0=4.000000", "1,0=2.000000"}));
  // QCMATRIX values are doubled; QSECTION values are not.
  ASSERT_EQ(t.read(head + "QCMATRIX c1\n    x y 1\n    y x 1\n    y y 3\nENDATA\n"), 0) << t.lasttext();
  // The file values 1 and 3 arrive as 2 and 6. The writer halves the values for its QCMATRIX
  // section, so the factor has to stay in step on both sides for a round trip to hold.
  EXPECT_EQ(t.qcon(0), (std::vector<std::string>{"1,0=2.000000", "1,1=6.000000"}));
  ASSERT_EQ(t.read(head + "QSECTION c1\n    y x 1 y 3\nENDATA\n"), 0) << t.lasttext();
  // The data line carries two pairs for the column y, (x, 1) and (y, 3), and both are stored
  // unchanged.
  EXPECT_EQ(t.qcon(0), (std::vector<std::string>{"1,0=1.000000", "1,1=3.000000"}));
  // A mirror that names a lower row than expected.
  EXPECT_EQ(t.read(head + "    z  obj 1\nQMATRIX\n    y x 1\n    x z 1\n    z x 1\nENDATA\n"),
            LRX_RES_ERR_MPS_NON_SYMMETRIC_Q);
  // The element (y, x) is given but (x, y) is not, while x and z are properly paired. The message
  // therefore has to name the pair y, x even though other off-diagonal elements follow it.
  EXPECT_EQ(t.lasttext(), "A Q matrix is not symmetric at row 'y' and column 'x'.");
  EXPECT_EQ(t.read(head + "QMATRIX\n    x y 1\n    y x 1\n    x y 1\nENDATA\n"), LRX_RES_ERR_MPS_DUPLICATE_Q_ELEMENT);
  // The mirror (y, x) between the two equal lines does not count as the repetition; it is the
  // second (x, y) that is reported.
  EXPECT_EQ(t.lasttext(), "An element at row 'x' and column 'y' is specfied twice.");
}

// A data line in fixed columns.
std::string fixed(const std::string &f1, const std::string &f2, const std::string &f3 = "", const std::string &f4 = "") {
  // The text of field 2 starts at index 4, field 3 at 14 and field 4 at 24. The padding lengths
  // are unsigned differences, so f1 may have at most 3 characters and f2 and f3 at most 10 when a
  // later field follows; a longer one would wrap to a huge length and throw. fixed("", "x", "obj",
  // "1") puts x at 4, obj at 14 and 1 at 24.
  std::string s = " " + f1 + std::string(3 - f1.size(), ' ') + f2;
  if (f3.empty() && f4.empty()) return s + "\n";
  // When f3 is empty but f4 is not, the columns of field 3 are left blank, so the number still
  // lands at index 24.
  s += std::string(14 - s.size(), ' ') + f3;
  if (!f4.empty()) s += std::string(24 - s.size(), ' ') + f4;
  return s + "\n";
}

TEST(LyraxMpsRead, Cones) {
  Mps t;
  const std::string head = "NAME\nROWS\n N  obj\nCOLUMNS\n" + fixed("", "x", "obj", "1") + fixed("", "y", "obj", "1") +
                           fixed("", "z", "obj", "1");
  // In the fixed dialect the header's fields stand in their columns.
  EXPECT_EQ(t.read(head + "CSECTION      k1        0.3          PPOW\n    x\nENDATA\n", LRX_MPS_FORMAT_STRICT),
            LRX_RES_ERR_MPS_INV_FIELD);
  EXPECT_EQ(t.lasttext(), "Field number 4 is invalid.");
  // The first header has PPOW at index 37, ahead of the type's field, and stray text in front of
  // that field is reported as field 4. Here two more blanks move it to index 39, which is column
  // 40, and the header is accepted.
  ASSERT_EQ(t.read(head + "CSECTION      k1        0.3            PPOW\n    x\n    y\n    z\nENDATA\n",
                   LRX_MPS_FORMAT_STRICT),
            0)
      << t.lasttext();
  // mem has room for three members, the largest cone read back in this test. A longer cone in the
  // text needs a larger array.
  int ct = -1, n = 0, mem[3] = {};
  double par = 0;
  ASSERT_EQ(LRX_getcone(t.task, 0, &ct, &par, &n, mem), 0);
  EXPECT_EQ(ct, LRX_CT_PPOW);
  EXPECT_EQ(par, 0.3);
  EXPECT_EQ(n, 3);
  char name[16] = "";
  LRX_getconename(t.task, 0, sizeof name, name);
  EXPECT_STREQ(name, "k1");
  // Free dialect, and a member given twice is refused by the task.
  ASSERT_EQ(t.read("NAME\nROWS\n N  obj\nCOLUMNS\n    x  obj 1\n    y  obj 1\nCSECTION k 0 RQUAD\n    x\n    y\nENDATA\n"), 0);
  LRX_getcone(t.task, 0, &ct, &par, &n, mem);
  EXPECT_EQ(ct, LRX_CT_RQUAD);
  EXPECT_EQ(t.read("NAME\nROWS\n N  obj\nCOLUMNS\n    x  obj 1\n    y  obj 1\nCSECTION k 0 QUAD\n    x\n    x\nENDATA\n"),
            LRX_RES_ERR_CONE_REP_VAR);
}

// Out of memory at every allocation of a read: a clean code and no leak.
TEST(LyraxMpsRead, OutOfMemory) {
  const std::string text = slurp(kData + "full.mps") + "";
  const std::string dir = lyraxtest::temp_dir("lyraxmpsoom");
  const std::string file = dir + "/q.mps";
  // The text holds a QMATRIX and a cone besides rows and columns, so the allocations of those
  // sections also come up for failure.
  spit(file, "NAME\nROWS\n N  obj\n L  c1\nCOLUMNS\n    x  obj 1 c1 1\n    y  obj 1 c1 1\n"
             "QMATRIX\n    x y 1\n    y x 2\nCSECTION k 0 QUAD\n    x\n    y\nENDATA\n");
  bool done = false;
  // Each round fails the n-th allocation of the read. The first n larger than the number of
  // allocations lets the read run through, which ends the loop; the limit of 5000 stops a read
  // that never gets that far.
  for (int64_t n = 1; n < 5000 && !done; n++) {
    lyraxtest::FailAlloc fa;
    LRXenv_t env = nullptr;
    LRXtask_t task = nullptr;
    int r = lyraxtest::makeenvfailing(&env, &fa);
    if (!r) r = LRX_maketask(env, 0, 0, &task);
    // The failure point is set relative to the allocations counted so far, after environment and
    // task exist, so that the injected failure falls into the read and not into the setup. With 40
    // allocations made and n = 3, it is set to 43.
    fa.fail_at = fa.count + n;
    if (!r) r = LRX_readdata(task, file.c_str());
    done = !fa.failed;
    // Success is demanded when no allocation failed.
    if (done) EXPECT_EQ(r, 0);
    // The task is deleted before the environment it was made from, and both before the live count
    // is checked, since what they hold counts as live. The tests on null cover a setup that
    // stopped early.
    if (task) LRX_deletetask(&task);
    if (env) LRX_deleteenv(&env);
    EXPECT_EQ(fa.live, 0) << n;
  }
  // Fails if the loop ended at its limit, in which case the later allocations of the read would
  // not have been tried.
  EXPECT_TRUE(done);
  std::filesystem::remove_all(dir);
}

// ---------------------------------------------------------------------------
// Writing

std::string written(Mps &t, const char *name = "out.mps") {
  // This has to be EXPECT, because the ASSERT macros return without a value and cannot stand in a
  // function that returns a string. After a failed write the caller goes on with whatever slurp
  // gives.
  EXPECT_EQ(LRX_writedata(t.task, t.path(name).c_str()), 0) << t.lasttext();
  return slurp(t.path(name));
}

TEST(LyraxMpsWrite, GenericNamesExample) {
  Mps t;
  ASSERT_EQ(LRX_appendvars(t.task, 2), 0);
  ASSERT_EQ(LRX_appendcons(t.task, 1), 0);
  // The bounds [0, 1e30] are the MPS default for a column, so nothing appears under BOUNDS in the
  // expected text, though the headers RANGES and BOUNDS are written all the same.
  for (int j = 0; j < 2; j++) ASSERT_EQ(LRX_putvarbound(t.task, j, LRX_BK_LO, 0, 1e30), 0);
  ASSERT_EQ(LRX_putconbound(t.task, 0, LRX_BK_UP, -1e30, 4), 0);
  ASSERT_EQ(LRX_putaij(t.task, 0, 0, 1), 0);
  ASSERT_EQ(LRX_putaij(t.task, 0, 1, 1), 0);
  ASSERT_EQ(LRX_putcj(t.task, 0, 1), 0);
  int v[3];
  LRX_getversion(&v[0], &v[1], &v[2]);
  // The version is taken from the library, so the expected text follows it. The comparison is
  // exact, including the blanks that pad C1 to eight characters in ROWS and the explicit zero
  // objective entry of X2.
  const std::string expect = "NAME\n* Written by LYRAX version " + std::to_string(v[0]) + "." + std::to_string(v[1]) + "." +
                             std::to_string(v[2]) +
                             "\nOBJSENSE\n    MIN\nROWS\n N  OBJ\n L  C1      \nCOLUMNS\n"
                             "    X1        OBJ       1e+0\n    X1        C1        1e+0\n"
                             "    X2        OBJ       0\n    X2        C1        1e+0\n"
                             "RHS\n    rhs       C1        4e+0\nRANGES\nBOUNDS\nENDATA\n";
  EXPECT_EQ(written(t), expect);
}

TEST(LyraxMpsWrite, EdgeCases) {
  Mps t;
  ASSERT_EQ(LRX_appendvars(t.task, 6), 0);
  ASSERT_EQ(LRX_appendcons(t.task, 2), 0);
  const char *vn[] = {"a", "b", "c", "d", "e", "f"};
  for (int j = 0; j < 6; j++) ASSERT_EQ(LRX_putvarname(t.task, j, vn[j]), 0);
  ASSERT_EQ(LRX_putconname(t.task, 0, "r"), 0);
  ASSERT_EQ(LRX_putconname(t.task, 1, "free"), 0);
  ASSERT_EQ(LRX_putobjname(t.task, "cost"), 0);
  ASSERT_EQ(LRX_puttaskname(t.task, "edge"), 0);
  // The constant is written as a right-hand side on the objective row with its sign turned, so 3
  // becomes -3e+0 in the file.
  ASSERT_EQ(LRX_putcfix(t.task, 3), 0);
  ASSERT_EQ(LRX_putobjsense(t.task, LRX_OBJECTIVE_SENSE_MAXIMIZE), 0);
  // The interval [1, 5] becomes a G row with right-hand side 1 and a range of 5 - 1 = 4.
  ASSERT_EQ(LRX_putconbound(t.task, 0, LRX_BK_RA, 1, 5), 0);
  ASSERT_EQ(LRX_putconbound(t.task, 1, LRX_BK_FR, -1e30, 1e30), 0);
  ASSERT_EQ(LRX_putaij(t.task, 0, 0, 1), 0);
  ASSERT_EQ(LRX_putaij(t.task, 1, 0, 2), 0);
  ASSERT_EQ(LRX_putcj(t.task, 1, 1.0 / 3), 0);
  // These columns cover the bound forms one by one: a needs LO and UP, b only UP because 0 is the
  // default lower bound, and c needs MI ahead of its UP. The integer columns d and e become BV and
  // the pair LI 0 and MI, and the fixed column f becomes FX.
  ASSERT_EQ(LRX_putvarbound(t.task, 0, LRX_BK_RA, -2, 3), 0);
  ASSERT_EQ(LRX_putvarbound(t.task, 1, LRX_BK_RA, 0, 3), 0);
  ASSERT_EQ(LRX_putvarbound(t.task, 2, LRX_BK_UP, -1e30, 3), 0);
  ASSERT_EQ(LRX_putvarbound(t.task, 3, LRX_BK_RA, 0, 1), 0);
  ASSERT_EQ(LRX_putvartype(t.task, 3, LRX_VAR_TYPE_INT), 0);
  ASSERT_EQ(LRX_putvarbound(t.task, 4, LRX_BK_FR, -1e30, 1e30), 0);
  ASSERT_EQ(LRX_putvartype(t.task, 4, LRX_VAR_TYPE_INT), 0);
  ASSERT_EQ(LRX_putvarbound(t.task, 5, LRX_BK_FX, 2, 2), 0);
  ASSERT_EQ(LRX_putintparam(t.task, LRX_IPAR_WRITE_FREE_CON, 0), 0);
  const std::string text = written(t);
  for (const char *line : {"NAME           edge\n", "    MAX\n", " G  r       \n", "    rhs       cost      -3e+0\n",
                           "    rhs       r         1e+0\n", "    ran       r         4e+0\n",
                           " LO bound     a         -2e+0\n", " UP bound     a         3e+0\n",
                           " UP bound     b         3e+0\n", " MI bound     c       \n", " UP bound     c         3e+0\n",
                           " BV bound     d       \n", " LI bound     e         0\n", " MI bound     e       \n",
                           " FX bound     f         2e+0\n", "    b         cost      3.333333333333333e-1\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  // A lower bound of 0 must be left out, since it is the default.
  EXPECT_EQ(text.find(" LO bound     b"), std::string::npos);
  // The name must be missing from the whole text, so neither the row nor its coefficient 2 in
  // column a may be written.
  EXPECT_EQ(text.find("free"), std::string::npos) << text;
  // With free constraints written, the free row is an N row with its coefficient.
  ASSERT_EQ(LRX_putintparam(t.task, LRX_IPAR_WRITE_FREE_CON, 1), 0);
  // The precision counts digits after the point: 1/3 is written as 3.33e-1 here, against 15 digits
  // with the setting left alone above.
  ASSERT_EQ(LRX_putintparam(t.task, LRX_IPAR_WRITE_PRECISION, 2), 0);
  ASSERT_EQ(LRX_putintparam(t.task, LRX_IPAR_WRITE_MPS_INT, 0), 0);
  const std::string text2 = written(t);
  EXPECT_NE(text2.find(" N  free    \n"), std::string::npos) << text2;
  EXPECT_NE(text2.find("    a         free      2e+0\n"), std::string::npos);
  EXPECT_NE(text2.find("    b         cost      3.33e-1\n"), std::string::npos);
  EXPECT_NE(text2.find(" UP bound     d         1e+0\n"), std::string::npos);  // no integrality
  // Read back: the integer variable without integrality is continuous.
  Mps u;
  ASSERT_EQ(u.read(text2), 0) << u.lasttext();
  int type = -1;
  LRX_getvartype(u.task, u.var("d"), &type);
  EXPECT_EQ(type, LRX_VAR_TYPE_CONT);
  EXPECT_EQ(u.cfix(), 3.0);
  // An objective named like a constraint: generic names and warning 503.
  ASSERT_EQ(LRX_putobjname(t.task, "r"), 0);
  // Reports of the two earlier writes are dropped, so the last entry checked below belongs to the
  // write with the clashing name.
  t.reports.clear();
  const std::string text3 = written(t);
  EXPECT_NE(text3.find(" G  C1"), std::string::npos);
  ASSERT_FALSE(t.reports.empty());
  EXPECT_EQ(t.reports.back().first, LRX_RES_WRN_USING_GENERIC_NAMES);
}

// Every bound the writer maps reads back as it was, by value; a ranged row
// with crossed bounds, which no MPS row can hold, is refused before the file
// is touched.
TEST(LyraxMpsWrite, BoundsComeBackOrTheWriteIsRefused) {
  struct Case {
    const char *what;
    bool con;  // the bound is the row's, else the column's
    bool integer;
    int bk;
    double l, u;
    int code;  // of the write
  };
  const double big = 1e20;  // beyond LRX_DPAR_DATA_TOL_BOUND_INF: an open side
  // The cases are those where a sign, a zero or an open side could be lost on the way through the
  // file. A crossed column is accepted because LO and UP lines can state both ends, while a ranged
  // row is stored as one end and a width, which cannot express crossed ends. Values of -0.0 count
  // as equal to 0 in the comparisons.
  const Case cases[] = {
      {"crossed ranged row", true, false, LRX_BK_RA, 2, 1, LRX_RES_ERR_FEASREPAIR_INCONSISTENT_BOUND},
      {"crossed negative ranged row", true, false, LRX_BK_RA, -1, -3, LRX_RES_ERR_FEASREPAIR_INCONSISTENT_BOUND},
      {"ranged row", true, false, LRX_BK_RA, -2, 3, 0},
      {"ranged row at -0", true, false, LRX_BK_RA, -0.0, 5, 0},
      {"ranged row to -0", true, false, LRX_BK_RA, -5, -0.0, 0},
      {"equal ranged row", true, false, LRX_BK_RA, 2, 2, 0},
      {"row fixed at -0", true, false, LRX_BK_FX, -0.0, -0.0, 0},
      {"row fixed beyond +inf", true, false, LRX_BK_FX, big, big, 0},
      {"row fixed beyond -inf", true, false, LRX_BK_FX, -big, -big, 0},
      {"crossed column", false, false, LRX_BK_RA, 2, 1, 0},
      {"crossed column from 0", false, false, LRX_BK_RA, 0, -5, 0},
      {"crossed integer column", false, true, LRX_BK_RA, 3, 1, 0},
      {"column fixed at -0", false, false, LRX_BK_FX, -0.0, -0.0, 0},
      {"column from -0", false, false, LRX_BK_LO, -0.0, 1e30, 0},
      {"column fixed beyond +inf", false, false, LRX_BK_FX, big, big, 0},
      {"column fixed beyond -inf", false, false, LRX_BK_FX, -big, -big, 0},
      {"integer column fixed beyond -inf", false, true, LRX_BK_FX, -big, -big, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Mps t;
    ASSERT_EQ(LRX_appendvars(t.task, 1), 0);
    ASSERT_EQ(LRX_appendcons(t.task, 1), 0);
    ASSERT_EQ(LRX_putvarname(t.task, 0, "x"), 0);
    ASSERT_EQ(LRX_putconname(t.task, 0, "c"), 0);
    ASSERT_EQ(LRX_putobjname(t.task, "obj"), 0);
    ASSERT_EQ(LRX_putaij(t.task, 0, 0, 1), 0);
    // Row and column start from plain bounds, and the case then replaces one of the two, so the
    // other side of the model stays harmless to the write.
    ASSERT_EQ(LRX_putvarbound(t.task, 0, LRX_BK_LO, 0, 1e30), 0);
    ASSERT_EQ(LRX_putconbound(t.task, 0, LRX_BK_UP, -1e30, 4), 0);
    if (c.integer) ASSERT_EQ(LRX_putvartype(t.task, 0, LRX_VAR_TYPE_INT), 0);
    ASSERT_EQ(c.con ? LRX_putconbound(t.task, 0, c.bk, c.l, c.u) : LRX_putvarbound(t.task, 0, c.bk, c.l, c.u), 0);
    // The comparison uses what the task holds after the call and not the numbers of the table,
    // because a value such as 1e20 lies beyond the infinity tolerance and need not be stored as
    // given.
    const Mps::bound before = c.con ? t.conbound(0) : t.varbound(0);
    const std::string file = t.path("out.mps");
    // The file exists beforehand with known contents, so a refused write that had already opened
    // or truncated it would be noticed.
    spit(file, "keep me\n");
    ASSERT_EQ(LRX_writedata(t.task, file.c_str()), c.code) << t.lasttext();
    if (c.code) {
      EXPECT_EQ(slurp(file), "keep me\n");
      EXPECT_EQ(t.lasttext(), "The constraint 'c' with index '0' has lower bound larger than upper bound.");
      continue;
    }
    Mps u;
    ASSERT_EQ(u.read(slurp(file)), 0) << u.lasttext();
    const Mps::bound after = c.con ? u.conbound(0) : u.varbound(0);
    // The two flags tell which ends the key makes meaningful. The stored number at an open end is
    // not compared exactly, only by whether it counts as infinite.
    const bool lower = before.bk == LRX_BK_LO || before.bk == LRX_BK_FX || before.bk == LRX_BK_RA;
    const bool upper = before.bk == LRX_BK_UP || before.bk == LRX_BK_FX || before.bk == LRX_BK_RA;
    // Equal bounds may come back as a fixed key; the values are what counts.
    if (before.l != before.u) EXPECT_EQ(after.bk, before.bk);
    if (lower) EXPECT_EQ(after.l, before.l);
    if (upper) EXPECT_EQ(after.u, before.u);
    // Both ends must agree on being infinite whatever the key, which also covers free bounds,
    // where neither of the flags above is set.
    EXPECT_EQ(after.l <= -1e30, before.l <= -1e30);
    EXPECT_EQ(after.u >= 1e30, before.u >= 1e30);
  }
}

TEST(LyraxMpsWrite, QuadraticTermsAndCones) {
  Mps t;
  ASSERT_EQ(LRX_appendvars(t.task, 4), 0);
  ASSERT_EQ(LRX_appendcons(t.task, 1), 0);
  const char *vn[] = {"x", "y", "z", "w"};
  for (int j = 0; j < 4; j++) ASSERT_EQ(LRX_putvarname(t.task, j, vn[j]), 0);
  ASSERT_EQ(LRX_putconname(t.task, 0, "q"), 0);
  ASSERT_EQ(LRX_putobjname(t.task, "obj"), 0);
  ASSERT_EQ(LRX_putconbound(t.task, 0, LRX_BK_UP, -1e30, 1), 0);
  ASSERT_EQ(LRX_putvarbound(t.task, 0, LRX_BK_RA, 1, 2), 0);
  for (int j = 1; j < 4; j++) ASSERT_EQ(LRX_putvarbound(t.task, j, LRX_BK_FR, -1e30, 1e30), 0);
  // The pair (1, 0) is given twice, with 2 and 3, and the writer must show the single sum 5.
  const int qi[] = {1, 1}, qj[] = {0, 0};
  const double qv[] = {2, 3};
  ASSERT_EQ(LRX_putqobj(t.task, 2, qi, qj, qv), 0);
  const int ci[] = {1, 3}, cjj[] = {0, 3};
  const double cv[] = {4, 4};
  ASSERT_EQ(LRX_putqconk(t.task, 0, 2, ci, cjj, cv), 0);
  const int mem[] = {0, 1, 2};
  // The cone over x, y and z leaves w out, so the quadratic row and the cone share variables but
  // not all of them.
  ASSERT_EQ(LRX_appendcone(t.task, LRX_CT_QUAD, 0, 3, mem), 0);
  ASSERT_EQ(LRX_putconename(t.task, 0, "k"), 0);
  // The other dialects: QSECTION and CSECTION, and both read back the same.
  std::string text = written(t);
  for (const char *line : {"QSECTION      obj\n", "    y         x         5e+0\n", "QSECTION      q       \n",
                           "    y         x         4e+0\n", "    w         w         4e+0\n",
                           "CSECTION      k         0              QUAD\n", "    z       \n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  Mps u;
  ASSERT_EQ(u.read(text), 0) << u.lasttext();
  EXPECT_EQ(u.qobj(), std::vector<std::string>{"1,0=5.000000"});
  EXPECT_EQ(u.qcon(0), (std::vector<std::string>{"1,0=4.000000", "3,3=4.000000"}));
  // The CPLEX dialect: half values on both sides, the cone as a quadratic row.
  ASSERT_EQ(LRX_putintparam(t.task, LRX_IPAR_WRITE_MPS_FORMAT, LRX_MPS_FORMAT_CPLEX), 0);
  text = written(t);
  // The row term 4 on (y, x) is split into 2 on each side of the diagonal, and the diagonal 4 of w
  // is written as 2. The cone becomes the row k with -x*x + y*y + z*z, bounded above by 0. That
  // inequality also holds for negative x, so x keeps a lower bound of 0, and its own bounds 1 and
  // 2 move to the extra rows L1_1 and U1_1.
  for (const char *line : {"QUADOBJ       \n", "    y         x         5e+0\n", "QCMATRIX      q       \n",
                           "    x         y         2e+0\n    y         x         2e+0\n    w         w         2e+0\n",
                           " L  k       \n G  L1_1\n L  U1_1\n", "    x         L1_1 1.0\n    x         U1_1 1.0\n",
                           "    rhs       L1_1  1e+0\n    rhs       U1_1  2e+0\n", " LO bound     x         0.0\n",
                           "QCMATRIX      k       \n    x         x         -1.0\n    y         y         1.0\n"
                           "    z         z         1.0\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  // The upper bound 2 of x is carried by U1_1, so it must not appear a second time under BOUNDS.
  EXPECT_EQ(text.find(" UP bound     x"), std::string::npos);
  Mps v;
  ASSERT_EQ(v.read(text), 0) << v.lasttext();
  // The halved values are doubled by the reader, so 2 on both sides comes back as 4 and the row
  // equals the original.
  EXPECT_EQ(v.qcon(v.con("q")), (std::vector<std::string>{"1,0=4.000000", "3,3=4.000000"}));
  // A cone the dialect cannot hold is refused before anything is written.
  const int pm[] = {3};
  ASSERT_EQ(LRX_appendcone(t.task, LRX_CT_ZERO, 0, 1, pm), 0);
  EXPECT_EQ(LRX_writedata(t.task, t.path("zero.mps").c_str()), LRX_RES_ERR_INVALID_FILE_FORMAT_FOR_CONES);
  // The refusal has to come before the file is created, so not even an empty file may be left.
  EXPECT_FALSE(lyraxtest::file_exists(t.path("zero.mps")));
  // Power cones in the other dialects: name from column 15, the number from 25, the type from 40.
  Mps p;
  ASSERT_EQ(LRX_appendvars(p.task, 3), 0);
  // The cone gets no name, so the header must show the generic name K1, with the parameter written
  // as 3e-1.
  ASSERT_EQ(LRX_appendconeseq(p.task, LRX_CT_PPOW, 0.3, 3, 0), 0);
  text = written(p);
  EXPECT_NE(text.find("\nCSECTION      K1        3e-1           PPOW\n"), std::string::npos) << text;
  // Semidefinite variables cannot be written.
  const int dim[] = {2};
  ASSERT_EQ(LRX_appendbarvars(p.task, 1, dim), 0);
  EXPECT_EQ(LRX_writedata(p.task, p.path("bar.mps").c_str()), LRX_RES_ERR_INVALID_FILE_FORMAT_FOR_SYM_MAT);
}

// ---------------------------------------------------------------------------
// The Netlib set: round trip and other readers.

struct Snapshot {
  int numcon = 0, numvar = 0, sense = 0;
  double cfix = 0;
  std::vector<int> bkc, bkx;
  std::vector<double> blc, buc, blx, bux, c;
  // One list of (row, value) pairs for each column, sorted by row, so that two snapshots can be
  // compared position by position.
  std::vector<std::vector<std::pair<int, double>>> cols;
  std::vector<std::string> connames, varnames;
};

Snapshot snapshot(LRXtask_t task) {
  Snapshot s;
  LRX_getnumcon(task, &s.numcon);
  LRX_getnumvar(task, &s.numvar);
  LRX_getobjsense(task, &s.sense);
  LRX_getcfix(task, &s.cfix);
  // The arrays are sized from the counts fetched above before the slice calls fill them, since
  // those calls write straight into the storage.
  s.bkc.resize(s.numcon);
  s.blc.resize(s.numcon);
  s.buc.resize(s.numcon);
  s.bkx.resize(s.numvar);
  s.blx.resize(s.numvar);
  s.bux.resize(s.numvar);
  s.c.resize(s.numvar);
  LRX_getconboundslice(task, 0, s.numcon, s.bkc.data(), s.blc.data(), s.buc.data());
  LRX_getvarboundslice(task, 0, s.numvar, s.bkx.data(), s.blx.data(), s.bux.data());
  LRX_getc(task, s.c.data());
  // A column can have at most numcon entries; the extra element keeps data() usable for a task
  // without rows. Both buffers are reused for each column.
  std::vector<int> sub(s.numcon + 1);
  std::vector<double> val(s.numcon + 1);
  for (int j = 0; j < s.numvar; j++) {
    int nz = 0;
    LRX_getacol(task, j, &nz, sub.data(), val.data());
    std::vector<std::pair<int, double>> col;
    for (int t = 0; t < nz; t++) col.push_back({sub[t], val[t]});
    // The order in which a task returns the entries may depend on how they were entered, so
    // sorting keeps it from counting as a difference.
    std::sort(col.begin(), col.end());
    s.cols.push_back(col);
  }
  char name[1024];
  for (int i = 0; i < s.numcon; i++) {
    LRX_getconname(task, i, sizeof name, name);
    s.connames.push_back(name);
  }
  for (int j = 0; j < s.numvar; j++) {
    LRX_getvarname(task, j, sizeof name, name);
    s.varnames.push_back(name);
  }
  return s;
}

// The tolerance is relative: at 3 it is 3e-15. Numbers written with 15 digits after the point are
// off by at most 5e-16 in relative terms, which fits below 1e-15. The test for equality comes
// first because the difference of two equal infinities is NaN and would fail.
bool near(double a, double b) { return a == b || std::fabs(a - b) <= 1e-15 * std::max(std::fabs(a), std::fabs(b)); }

// Item by item; names only when the first task's names could be written as they are.
void compare(const Snapshot &a, const Snapshot &b, bool names, const std::string &what) {
  // The sizes are asserted because the loops below index the second snapshot by the counts of the
  // first. A failure here leaves this function, not the test that called it.
  ASSERT_EQ(a.numcon, b.numcon) << what;
  ASSERT_EQ(a.numvar, b.numvar) << what;
  EXPECT_EQ(a.sense, b.sense) << what;
  EXPECT_TRUE(near(a.cfix, b.cfix)) << what;
  // One counter serves both loops, so a badly broken file gives at most five messages and not one
  // for each row and column.
  int bad = 0;
  for (int i = 0; i < a.numcon && bad < 5; i++)
    if (a.bkc[i] != b.bkc[i] || !near(a.blc[i], b.blc[i]) || !near(a.buc[i], b.buc[i]) ||
        (names && a.connames[i] != b.connames[i])) {
      ADD_FAILURE() << what << " constraint " << i << " " << a.connames[i];
      bad++;
    }
  for (int j = 0; j < a.numvar && bad < 5; j++) {
    bool same = a.bkx[j] == b.bkx[j] && near(a.blx[j], b.blx[j]) && near(a.bux[j], b.bux[j]) && near(a.c[j], b.c[j]) &&
                a.cols[j].size() == b.cols[j].size() && (!names || a.varnames[j] == b.varnames[j]);
    // The loop starts only if the sizes were found equal, so the index is valid in both lists, and
    // it stops at the first difference.
    for (size_t t = 0; same && t < a.cols[j].size(); t++)
      same = a.cols[j][t].first == b.cols[j][t].first && near(a.cols[j][t].second, b.cols[j][t].second);
    if (!same) {
      ADD_FAILURE() << what << " variable " << j << " " << a.varnames[j];
      bad++;
    }
  }
}

bool namesfit(const Snapshot &s) {
  // A name qualifies if it is not empty and consists of the characters 33 to 126. Blanks are
  // excluded since they separate the words of a free-format line. The bytes are taken as unsigned
  // so that those above 127 are not seen as negative numbers. One unfit name turns off the name
  // check for the whole problem.
  auto ok = [](const std::string &n) {
    if (n.empty()) return false;
    for (unsigned char ch : n)
      if (ch < 33 || ch > 126) return false;
    return true;
  };
  for (auto &n : s.connames)
    if (!ok(n)) return false;
  for (auto &n : s.varnames)
    if (!ok(n)) return false;
  return true;
}

// The Netlib directory: ../shared/data/netlib beside the source tree, or under
// $LYRAX_SHARED_DATA_DIR (a work tree kept elsewhere).
std::string netlib(const std::string &file) {
  // The environment variable wins over the directory beside the source tree. An empty file name
  // yields the directory itself, without a trailing slash.
  const char *env = getenv("LYRAX_SHARED_DATA_DIR");
  return (env ? std::string(env) + "/netlib" : lyraxtest::shared_data("netlib")) + (file.empty() ? "" : "/" + file);
}

std::vector<std::string> netlibnames() {
  std::vector<std::string> out;
  const std::string dir = netlib("");
  // An absent directory gives an empty list, which the tests take as the signal to skip; iterating
  // over it would throw.
  if (!lyraxtest::file_exists(dir)) return out;
  for (auto &e : std::filesystem::directory_iterator(dir)) {
    const std::string f = e.path().filename().string();
    // The suffix has 7 characters and the name must be longer, so a file called just ".mps.gz" is
    // left out. "afiro.mps.gz" becomes "afiro".
    if (f.size() > 7 && f.substr(f.size() - 7) == ".mps.gz") out.push_back(f.substr(0, f.size() - 7));
  }
  // Directory order is not specified. The shards pick names by position, possibly in separate
  // processes, so they cover the set without overlap only if the order is the same in each.
  std::sort(out.begin(), out.end());
  return out;
}

// Four shards of the set, so that test runs spread them over the cores.
class LyraxMpsNetlibRoundTrip : public ::testing::TestWithParam<int> {};
// Serves as the stride of the selection and as the end of the parameter range. The two must stay
// equal, or problems would be left out or tested twice.
constexpr int kShards = 4;

TEST_P(LyraxMpsNetlibRoundTrip, ItemByItem) {
  std::vector<std::string> names;
  const std::vector<std::string> all = netlibnames();
  if (all.empty()) GTEST_SKIP() << "the Netlib files of ../shared/data/netlib are absent";
  // Shard 1 takes the positions 1, 5, 9 and so on. A shard whose number is beyond the list stays
  // empty and passes.
  for (size_t k = GetParam(); k < all.size(); k += kShards) names.push_back(all[k]);
  const std::string dir = lyraxtest::temp_dir("netlibrt");
  // One reading and one re-reading task for all files (a read clears the task).
  lyraxtest::TestTask a, b;
  ASSERT_EQ(LRX_putintparam(a.task, LRX_IPAR_READ_MPS_FORMAT, LRX_MPS_FORMAT_STRICT), 0);
  ASSERT_EQ(LRX_putintparam(a.task, LRX_IPAR_WRITE_COMPRESSION, 1), 0);
  ASSERT_EQ(LRX_putintparam(b.task, LRX_IPAR_READ_MPS_FORMAT, LRX_MPS_FORMAT_FREE), 0);
  for (const std::string &name : names) {
    ASSERT_EQ(LRX_readdata(a.task, netlib(name + ".mps.gz").c_str()), 0) << name << ": " << a.lasttext();
    // Taken once and used for both dialects, because the writes in between are not meant to change
    // the task.
    const Snapshot sa = snapshot(a.task);
    const bool names_ok = namesfit(sa);
    struct Way {
      int dialect;
      const char *suffix;
    };
    // The second way writes and reads a compressed free-format file, so the two rounds also cover
    // plain and gzip output.
    for (const Way &w : {Way{LRX_MPS_FORMAT_STRICT, ".mps"}, Way{LRX_MPS_FORMAT_FREE, ".mps.gz"}}) {
      ASSERT_EQ(LRX_putintparam(a.task, LRX_IPAR_WRITE_MPS_FORMAT, w.dialect), 0);
      const std::string out = dir + "/" + name + w.suffix;
      ASSERT_EQ(LRX_writedata(a.task, out.c_str()), 0) << name;
      ASSERT_EQ(LRX_readdata(b.task, out.c_str()), 0) << name << w.suffix << ": " << b.lasttext();
      compare(sa, snapshot(b.task), names_ok, name + w.suffix);
      // Removed at once, so the directory does not fill with copies of the whole set while the
      // test runs.
      std::filesystem::remove(out);
    }
  }
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Shards, LyraxMpsNetlibRoundTrip, ::testing::Range(0, kShards));

std::map<std::string, double> optima() {
  std::map<std::string, double> out;
  std::ifstream in(netlib("optima.tsv"));
  std::string name, value;
  // The first line is the table's heading and is dropped. If the file cannot be opened, the map
  // stays empty and the solver test passes over each of its problems.
  std::getline(in, name);
  while (in >> name >> value) out[name] = std::strtod(value.c_str(), nullptr);
  return out;
}

// Returns the command's standard output, or an empty string if it could not be started. The exit
// status is not looked at, so callers must judge success by what the text contains.
std::string run(const std::string &command) {
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// The last number on the first line of text that holds the key.
double valueafter(const std::string &text, const std::string &key) {
  size_t at = text.find(key);
  // NAN makes a later EXPECT_NEAR fail, so a solver that printed no result is reported as a
  // mismatch.
  if (at == std::string::npos) return NAN;
  const size_t end = text.find('\n', at);
  // The conversion starts right behind the key, skips blanks and stops at the first character that
  // is no part of a number, so "= -12.5 (MINimum)" with the key "= " gives -12.5. If the key
  // stands on a last line without a newline, end is npos and substr cuts at the end of the text. A
  // line with no number there gives 0.
  std::string line = text.substr(at + key.size(), end - at - key.size());
  return std::strtod(line.c_str(), nullptr);
}

// Files written for a part of the Netlib set are read by CLP and GLPK, which
// find the known optimum.
TEST(LyraxMpsNetlib, OtherSolversReadOurFiles) {
  const std::vector<std::string> names = netlibnames();
  if (names.empty()) GTEST_SKIP() << "the Netlib files of ../shared/data/netlib are absent";
  if (!lyraxtest::file_exists("/usr/bin/clp") || !lyraxtest::file_exists("/usr/bin/glpsol"))
    GTEST_SKIP() << "clp (coinor-clp) or glpsol (glpk-utils) is not installed";
  const std::map<std::string, double> best = optima();
  const std::string dir = lyraxtest::temp_dir("netlibio");
  for (const char *name : {"afiro", "adlittle", "blend", "e226", "forplan", "gfrd-pnc", "sc50a", "share2b", "stocfor1",
                           "boeing2", "kb2", "vtp-base"}) {
    // A problem without a known optimum in the table is passed over before anything is read.
    if (!best.count(name)) continue;
    // The tolerance is relative for large optima and never below 1e-6: an optimum of 5000 allows
    // 5e-3, one of 0.2 allows 1e-6.
    const double f = best.at(name), tol = 1e-6 * std::max(1.0, std::fabs(f));
    lyraxtest::TestTask a;
    ASSERT_EQ(LRX_putintparam(a.task, LRX_IPAR_READ_MPS_FORMAT, LRX_MPS_FORMAT_STRICT), 0);
    ASSERT_EQ(LRX_readdata(a.task, netlib(std::string(name) + ".mps.gz").c_str()), 0);
    // The problem is read once and written in both dialects to the same file name, the second
    // replacing the first. In fixed columns, a precision of 5 keeps even a number like
    // -1.23457e+10 within 12 characters.
    for (int dialect : {LRX_MPS_FORMAT_STRICT, LRX_MPS_FORMAT_FREE}) {
      ASSERT_EQ(LRX_putintparam(a.task, LRX_IPAR_WRITE_MPS_FORMAT, dialect), 0);
      // Fixed columns hold numbers of up to 12 characters: 6 digits at most.
      ASSERT_EQ(LRX_putintparam(a.task, LRX_IPAR_WRITE_PRECISION, dialect == LRX_MPS_FORMAT_FREE ? 15 : 5), 0);
      const std::string out = dir + "/" + name + ".mps";
      ASSERT_EQ(LRX_writedata(a.task, out.c_str()), 0);
      // Error output is merged in, so the failure message below shows what the solver complained
      // about.
      const std::string clp = run("clp " + out + " -dualsimplex 2>&1");
      EXPECT_NEAR(valueafter(clp, "Optimal objective"), f, tol) << name << "\n" << clp;
      // glpsol reads an RHS on the objective row as the constant itself, not
      // as its negative (e226): those files are left to CLP.
      double cfix = 0;
      LRX_getcfix(a.task, &cfix);
      // This leaves the current dialect after CLP has checked the file, so such problems still get
      // one of the two outside readings.
      if (cfix != 0) continue;
      // glpsol does not know the OBJSENSE section: its two lines go (the
      // Netlib problems minimize, which is GLPK's default).
      const std::string text = slurp(out);
      const size_t at = text.find("OBJSENSE\n    MIN\n");
      // Asserted before the cut, because adding 17 to npos would wrap around and cut at the wrong
      // place.
      ASSERT_NE(at, std::string::npos);
      // The 17 characters are "OBJSENSE" and its newline, 9, plus the indented MIN line, 8. The
      // file is rewritten in place, which is why CLP has to run before this step.
      spit(out, text.substr(0, at) + text.substr(at + 17));
      const std::string glpk =
          run(std::string("glpsol ") + (dialect == LRX_MPS_FORMAT_FREE ? "--freemps " : "--mps ") + out + " -o /dev/stdout 2>&1");
      // The report's line "Objective:  OBJ = value (MINimum)".
      const size_t obj = glpk.find("Objective:  ");
      // The search for "= " starts at the objective line, so an equals sign earlier in the
      // solver's output cannot be picked up.
      const double g = obj == std::string::npos ? NAN : valueafter(glpk.substr(obj), "= ");
      EXPECT_NEAR(g, f, tol) << name << "\n" << glpk;
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
