// PTF reading: a table of small texts with their codes, positions and
// messages, what the building puts into the task, the refusal of references
// outside their blocks, and the read into a task that already holds a problem.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lyrax.h"
#include "support/testsupport.h"
#include "support/testtask.h"

namespace {

// Stream callback. The handle is the address of the std::string registered with the stream, so
// pieces of text are joined in the order they arrive, with nothing put between them.
void collect(void *handle, const char *text) { static_cast<std::string *>(handle)->append(text); }

// The %g format drops trailing zeros, so 1.0 becomes "1" and -2.5 stays "-2.5". The expected
// matrix texts in SemidefiniteBlocks are written in this form.
std::string fmt(double v) {
  char b[32];
  snprintf(b, sizeof b, "%g", v);
  return b;
}

// Fixture around one task. It keeps what a read leaves in three places: the return code, the log
// stream in log, and the standard error text in err. The task holds a pointer to the member log,
// so the object has to stay where it was built. The getters below ignore the return codes of the
// calls they make; their start values are chosen so that a value left unwritten stands out.
struct Ptf : lyraxtest::TestTask {
  std::string log, err;
  Ptf() { EXPECT_EQ(LRX_linkfunctotaskstream(task, LRX_STREAM_LOG, &log, collect), 0); }
  // Members are destroyed after this body has run, so log still exists while the task is being
  // deleted and a late write to the stream finds its string.
  ~Ptf() { deletetask(); }
  // Reads the text (after a Task line unless it has its own), keeping the
  // diagnostics written to standard error.
  int read(const std::string &text, bool taskline = true) {
    // One fixture may read several texts in a row, so reports and log are emptied first and show
    // the latest read alone.
    reports.clear();
    log.clear();
    const std::string all = taskline ? "Task t\n" + text : text;
    // Google Test allows one capture per stream at a time, so each capture started here has to be
    // ended below before read returns.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const int r = LRX_readptfstring(task, all.c_str());
    err = testing::internal::GetCapturedStderr();
    // Fetching the captured text also ends the capture. Standard output is dropped, since the
    // tests look at standard error and the log.
    testing::internal::GetCapturedStdout();
    return r;
  }
  int numvar() const {
    // The -1 remains if the call writes nothing, and it matches no count the tests expect. The
    // other counters start the same way.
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
  int numbarvar() const {
    int n = -1;
    LRX_getnumbarvar(task, &n);
    return n;
  }
  std::string varname(int j) const {
    char b[256] = "";
    LRX_getvarname(task, j, sizeof b, b);
    return b;
  }
  std::string conname(int i) const {
    char b[256] = "";
    LRX_getconname(task, i, sizeof b, b);
    return b;
  }
  // A bound key with its two sides, comparable as a whole so that a test can state the expected
  // bound in one expression.
  struct bound {
    int bk;
    double l, u;
    // Sides that the key leaves infinite are not compared.
    bool operator==(const bound &o) const {
      // Both flags hold for a ranged and a fixed bound and neither for a free one, so {LRX_BK_FR,
      // 0, 0} equals {LRX_BK_FR, -INFINITY, INFINITY}.
      const bool lo = bk == LRX_BK_LO || bk == LRX_BK_RA || bk == LRX_BK_FX;
      const bool up = bk == LRX_BK_UP || bk == LRX_BK_RA || bk == LRX_BK_FX;
      return bk == o.bk && (!lo || l == o.l) && (!up || u == o.u);
    }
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
    // NAN is unequal to every number, itself included, so a value that was not written fails the
    // comparison in the test.
    double v = NAN;
    LRX_getaij(task, i, j, &v);
    return v;
  }
  std::vector<double> c() const {
    std::vector<double> v(numvar());
    LRX_getc(task, v.data());
    return v;
  }
  double cfix() const {
    double v = NAN;
    LRX_getcfix(task, &v);
    return v;
  }
  // The single-entry matrices of a weighted sum as "i,j=v*w" texts.
  std::string sum(int64_t num, const int64_t *sub, const double *w) const {
    // Entries are listed in the order of the sum and then in their stored order, each followed by
    // a blank. Equal positions are not merged: "0,0=3*1 0,0=1*-1 " shows two matrices that both
    // touch (0,0).
    std::string s;
    for (int64_t k = 0; k < num; k++) {
      int32_t dim = 0, type = 0;
      int64_t nz = 0;
      // The entry count is asked for first because the three arrays for the entries are sized from
      // it.
      LRX_getsymmatinfo(task, sub[k], &dim, &nz, &type);
      std::vector<int32_t> i(nz), j(nz);
      std::vector<double> v(nz);
      LRX_getsparsesymmat(task, sub[k], nz, i.data(), j.data(), v.data());
      for (int64_t q = 0; q < nz; q++)
        s += std::to_string(i[q]) + "," + std::to_string(j[q]) + "=" + fmt(v[q]) + "*" + fmt(w[k]) + " ";
    }
    return s;
  }
  // barA of row i and matrix variable j.
  std::string bara(int i, int j) const {
    int64_t n = 0;
    LRX_getnumbaranz(task, &n);
    // The spare element keeps data() from being null when the task has no barA entries.
    std::vector<int64_t> idx(n + 1);
    LRX_getbarasparsity(task, n, &n, idx.data());
    for (int64_t q = 0; q < n; q++) {
      int32_t ii = 0, jj = 0;
      int64_t num = 0;
      LRX_getbaraidxij(task, idx[q], &ii, &jj);
      // Entries are found by scanning the sparsity list, since the index in idx identifies a
      // stored entry and not a row and variable pair.
      if (ii != i || jj != j) continue;
      LRX_getbaraidxinfo(task, idx[q], &num);
      std::vector<int64_t> sub(num);
      std::vector<double> w(num);
      LRX_getbaraidx(task, idx[q], num, &ii, &jj, &num, sub.data(), w.data());
      return sum(num, sub.data(), w.data());
    }
    // Reached when no stored entry belongs to row i and matrix variable j, so a missing entry
    // shows up as an empty text and not as a failure here.
    return "";
  }
  // Objective counterpart of bara. The matrix variable of an entry is known here only after the
  // whole entry has been fetched, so the comparison with j comes last.
  std::string barc(int j) const {
    int64_t n = 0;
    LRX_getnumbarcnz(task, &n);
    std::vector<int64_t> idx(n + 1);
    LRX_getbarcsparsity(task, n, &n, idx.data());
    for (int64_t q = 0; q < n; q++) {
      int32_t jj = 0;
      int64_t num = 0;
      LRX_getbarcidxinfo(task, idx[q], &num);
      std::vector<int64_t> sub(num);
      std::vector<double> w(num);
      LRX_getbarcidx(task, idx[q], num, &jj, &num, sub.data(), w.data());
      if (jj == j) return sum(num, sub.data(), w.data());
    }
    return "";
  }
};

// ---------------------------------------------------------------------------
// The table of small texts.

struct Case {
  // The text as handed to Ptf::read; with taskline set, the positions in where count the added
  // Task line.
  const char *text;
  bool taskline;
  // Expected return code of the read, 0 for a text that is accepted.
  int code;
  const char *where;    // "line:column" of a syntax error, or ""
  const char *message;  // text on standard error, or ""
};

// Some sizes are picked for their range: 4294967299 is 2^32 + 3 and 4294967296 is 2^32, which
// would turn into the valid values 3 and 0 if cut to 32 bits. PSD(70000) would have 70000 * 70001
// / 2 = 2450035000 lower triangle entries, more than a 32-bit signed integer holds.
const Case kCases[] = {
    {"", false, LRX_RES_ERR_PTF_FORMAT, "1:1", ""},
    {"# comment\nTask t\n", false, LRX_RES_ERR_PTF_FORMAT, "1:", ""},
    {"\nTask t\n", false, LRX_RES_ERR_PTF_FORMAT, "1:1", ""},
    {"Task\n", false, LRX_RES_ERR_PTF_FORMAT, "1:5", "Invalid name A"},
    {"Task ''\n", false, 0, "", ""},
    {"Task t\r\nVariables\r\n    x\r\n", false, LRX_RES_ERR_PTF_FORMAT, "1:7", ""},
    {"Variables\r\n    x\n", true, LRX_RES_ERR_PTF_FORMAT, "2:10", ""},
    {"Variables\n    'a#b'\n", true, LRX_RES_ERR_PTF_FORMAT, "3:10", "Invalid quoted name"},
    {"Variables\n    'a\\x23b'\n", true, 0, "", ""},
    {"Variables\n    'a\\x2gb'\n", true, LRX_RES_ERR_PTF_FORMAT, "3:10", "Invalid quoted name"},
    {"Objective\n    Minimize 1e x\nVariables\n    x\n", true, LRX_RES_ERR_PTF_FORMAT, "3:16", ""},
    {"Objective\n    Minimize 1.2.3 x\nVariables\n    x\n", true, LRX_RES_ERR_PTF_FORMAT, "3:17", ""},
    {"Variables\n    k [SOC(0)]\n", true, LRX_RES_ERR_PTF_FORMAT, "3:12", "Invalid cone size"},
    {"Variables\n    k [RSOC(1)]\n", true, LRX_RES_ERR_PTF_FORMAT, "3:13", "Invalid cone size"},
    {"Variables\n    k [PSD(0)]\n", true, LRX_RES_ERR_PTF_FORMAT, "3:12", "Invalid cone size"},
    // A 1 x 1 matrix variable is what the writer writes for such a task, so it reads back.
    {"Variables\n    k [PSD(1)]\n", true, 0, "", ""},
    {"Variables\n    k [SOC(4294967299)]\n", true, LRX_RES_ERR_PTF_FORMAT, "3:12", "Invalid cone size"},
    {"Variables\n    k [PSD(70000)]\n", true, LRX_RES_ERR_PTF_FORMAT, "3:12", "Invalid cone size"},
    {"Variables\n    k [ZERO(0)]\n", true, 0, "", ""},
    {"Variables\n    k [SOC(3)]\n        a\n        b\n", true, LRX_RES_ERR_PTF_FORMAT, "", "Too few variables in block"},
    {"Variables\n    k [SOC(1)]\n        a\n        b\n", true, LRX_RES_ERR_PTF_FORMAT, "5:9", "Too many variables in block"},
    {"Objective\n    Minimize y\nVariables\n    x\n", true, LRX_RES_ERR_UNKNOWN, "", "Undefined variable 'y' in file"},
    {"Objective\n    Minimize y@a\nVariables\n    y@b\n", true, LRX_RES_ERR_UNKNOWN, "", "Undefined variable 'y@a'"},
    {"Objective\n    Minimize @x0\nVariables\n    x\n", true, LRX_RES_ERR_UNKNOWN, "", "Undefined variable '@x0'"},
    {"Variables\n    x\n    x\n", true, LRX_RES_ERR_PTF_FORMAT, "4:5", "Duplicate variable block name"},
    {"Variables\n    x\n    k [SOC(1)]\n        x\n", true, LRX_RES_ERR_PTF_FORMAT, "5:9", "Duplicate variable name"},
    {"Constraints\n    r [0;1] x\n    r [0;1] x\nVariables\n    x\n", true, LRX_RES_ERR_PTF_FORMAT, "4:5",
     "Duplicate constraint block name"},
    {"Variables\n    x\n    y [1;2\n", true, LRX_RES_ERR_PTF_FORMAT, "4:11", "Invalid bound definition"},
    {"Variables\n    x\n    \ty\n", true, LRX_RES_ERR_PTF_FORMAT, "4:5", "Invalid name D"},
    {"Variables\n    x\n      y\n", true, LRX_RES_ERR_PTF_FORMAT, "4:7", ""},
    {"Constraints\n    [0;1] x y\nVariables\n    x\n    y\n", true, LRX_RES_ERR_PTF_FORMAT, "", "Invalid expression"},
    {"Constraints\n    k [SOC(2)]\n        : x\nVariables\n    x\n", true, LRX_RES_ERR_PTF_FORMAT, "",
     "Incorrect number of rows in constraint block"},
    {"Constraints\n    k [SOC(1)]\n        x\nVariables\n    x\n", true, LRX_RES_ERR_PTF_FORMAT, "4:10",
     "Expected a constraint"},
    {"SymmetricMatrixes\n    M DIAG(2)\n", true, LRX_RES_ERR_PTF_FORMAT, "3:7", "Unknown matrix type"},
    {"SymmetricMatrixes\n    M SYMMAT(2) (0,,1)\n", true, LRX_RES_ERR_PTF_FORMAT, "3:20", "Expected an integer"},
    // References outside their blocks, refused before anything is built.
    {"Objective\n    Minimize k[3]\nVariables\n    k [SOC(3)]\n", true, LRX_RES_ERR_PTF_FORMAT, "3:14", ""},
    {"Objective\n    Minimize 2 k[0,1]\nVariables\n    k [SOC(3)]\n", true, LRX_RES_ERR_PTF_FORMAT, "3:16", ""},
    {"Objective\n    Minimize X[0]\nVariables\n    X [PSD(2)]\n", true, LRX_RES_ERR_PTF_FORMAT, "3:14", ""},
    {"Objective\n    Minimize X[2,0]\nVariables\n    X [PSD(2)]\n", true, LRX_RES_ERR_PTF_FORMAT, "3:14", ""},
    {"Objective\n    Minimize x\nConstraints\n    [0;1] <M0;k>\nVariables\n    x\n    k [SOC(3)]\n"
     "SymmetricMatrixes\n    M0 SYMMAT(3)\n",
     true, LRX_RES_ERR_PTF_FORMAT, "5:11", "Expected a PSD block"},
    {"Objective\n    Minimize k[4294967296]\nVariables\n    k [SOC(3)]\n", true, LRX_RES_ERR_PTF_FORMAT, "3:16",
     "Expected an integer"},
};

// Each case checks up to three things: the return code, the position in the text of the last
// report, and the detail message on standard error. An empty where or message leaves that check
// out.
TEST(LyraxRpptask, TableOfTexts) {
  for (const Case &c : kCases) {
    // A new task for each case, so that the zero counts checked below speak about this text alone.
    Ptf t;
    const int r = t.read(c.text, c.taskline);
    EXPECT_EQ(r, c.code) << c.text << "\n" << t.err;
    if (c.where[0]) EXPECT_NE(t.lasttext().find(std::string(" ") + c.where), std::string::npos) << c.text << t.lasttext();
    if (c.message[0]) EXPECT_NE(t.err.find(c.message), std::string::npos) << c.text << "\n" << t.err;
    if (r) {
      // Nothing of a refused text reaches the task.
      EXPECT_EQ(t.numvar(), 0) << c.text;
      EXPECT_EQ(t.numcon(), 0) << c.text;
      EXPECT_EQ(t.numbarvar(), 0) << c.text;
    }
  }
}

TEST(LyraxRpptask, NamesAndNumbers) {
  Ptf t;
  // Without a Task line the text is refused. The same variables behind "Task ''" are accepted in
  // the next read.
  ASSERT_EQ(t.read("Variables\n    'a\\x23b'\n    x-1\n    c@2\n    c@3\n    'q\\'\\\\\\n\\t\\r\\x41\\0\\x00\\z'\n", false), 1167);
  ASSERT_EQ(t.read("Task ''\nVariables\n    'a\\x23b'\n    x-1\n    c@2\n    c@3\n"
                   "    'q\\'\\\\\\n\\t\\r\\x41\\0\\x00\\z'\n",
                   false),
            0);
  // The buffer starts as "x", so the empty name found below must have been written by the call.
  char name[64] = "x";
  LRX_gettaskname(t.task, sizeof name, name);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(t.numvar(), 5);
  EXPECT_EQ(t.varname(0), "a#b");
  EXPECT_EQ(t.varname(1), "x-1");
  // The part from @ on tells the two variables apart within the file but does not become part of
  // the name, so both end up as "c".
  EXPECT_EQ(t.varname(2), "c");
  EXPECT_EQ(t.varname(3), "c");
  // The escapes for quote, backslash, newline, tab, carriage return and \x41 become single
  // characters. The closing \0, \x00 and \z together leave two pairs of a backslash and a 0.
  EXPECT_EQ(t.varname(4), "q'\\\n\t\rA\\0\\0");

  // x-1 is one name, x - 1 is x minus 1; ". " is 0, "1." 1 and ".5" 0.5.
  ASSERT_EQ(t.read("Objective o\n    Maximize x-1 + . y + 1. z + .5 x - 1\nVariables\n    x\n    x-1\n    y\n    z\n"), 0);
  // Coefficients follow the order of the Variables section, x, x-1, y, z, although the objective
  // mentions x-1 first.
  EXPECT_EQ(t.c(), (std::vector<double>{0.5, 1, 0, 1}));
  EXPECT_EQ(t.cfix(), -1);

  // @c7 and c7 are different constraints; @c7 leaves its row unnamed.
  ASSERT_EQ(t.read("Constraints\n    c7 [0;1] x\n    @c7 [0;2] x\nVariables\n    x\n"), 0);
  EXPECT_EQ(t.numcon(), 2);
  EXPECT_EQ(t.conname(0), "c7");
  EXPECT_EQ(t.conname(1), "");
}

TEST(LyraxRpptask, Domains) {
  Ptf t;
  // One variable for each way of writing a domain. Blanks may stand inside the brackets and
  // between a sign and its digits, an omitted side is infinite, and a variable without a domain,
  // like j, is free.
  ASSERT_EQ(t.read("Variables\n    a [5]\n    b [1;2]\n    c [;]\n    d []\n    e [ - 3; ]\n    f [;4 ]\n"
                   "    g [-inf;+inf]\n    h [2;+inf]\n    i [-inf;-1e1]\n    j\n"),
            0);
  using B = Ptf::bound;
  // In the order a to j. The infinite sides are there for the reader; the loop below compares just
  // the sides that the key makes finite.
  const B expect[] = {{LRX_BK_FX, 5, 5},        {LRX_BK_RA, 1, 2},  {LRX_BK_FR, -INFINITY, INFINITY},
                      {LRX_BK_FR, -INFINITY, INFINITY}, {LRX_BK_LO, -3, INFINITY}, {LRX_BK_UP, -INFINITY, 4},
                      {LRX_BK_FR, -INFINITY, INFINITY}, {LRX_BK_LO, 2, INFINITY},  {LRX_BK_UP, -INFINITY, -10},
                      {LRX_BK_FR, -INFINITY, INFINITY}};
  ASSERT_EQ(t.numvar(), 10);
  for (int j = 0; j < 10; j++) {
    const B b = t.varbound(j);
    EXPECT_EQ(b.bk, expect[j].bk) << j;
    if (b.bk == LRX_BK_LO || b.bk == LRX_BK_RA || b.bk == LRX_BK_FX) EXPECT_EQ(b.l, expect[j].l) << j;
    if (b.bk == LRX_BK_UP || b.bk == LRX_BK_RA || b.bk == LRX_BK_FX) EXPECT_EQ(b.u, expect[j].u) << j;
  }
  // Cone domains and a block without subsection.
  ASSERT_EQ(t.read("Variables\n    k [SOC(3)]\n    r [RSOC( 2 )]\n        a\n        b [0;1]\n    p [PPOW(3, +0.25)]\n"
                   "    q [DPOW( 3 , 0.5 )]\n    e [PEXP]\n    f [DEXP]\n    z [ZERO(2)]\n"),
            0);
  // The block sizes add up: 3 + 2 + 3 + 3 + 3 + 3 + 2 = 19. PEXP and DEXP take no size and have
  // three members.
  EXPECT_EQ(t.numvar(), 19);
  EXPECT_EQ(t.numcone(), 7);
  const int types[] = {LRX_CT_QUAD, LRX_CT_RQUAD, LRX_CT_PPOW, LRX_CT_DPOW, LRX_CT_PEXP, LRX_CT_DEXP, LRX_CT_ZERO};
  const double pars[] = {0, 0, 0.25, 0.5, 0, 0, 0};
  const int sizes[] = {3, 2, 3, 3, 3, 3, 2};
  // Index of the first member of the current cone. Blocks take consecutive variables in file
  // order, so k holds 0 to 2, r holds 3 and 4, and p starts at 5.
  int first = 0;
  for (int k = 0; k < 7; k++) {
    int ct = -1, n = 0, mem[8];
    // None of the expected parameters is -9, so a parameter that was not written is noticed.
    double par = -9;
    ASSERT_EQ(LRX_getcone(t.task, k, &ct, &par, &n, mem), 0);
    EXPECT_EQ(ct, types[k]);
    EXPECT_EQ(par, pars[k]);
    // Checked with ASSERT because the next loop reads n elements of mem.
    ASSERT_EQ(n, sizes[k]);
    for (int q = 0; q < n; q++) EXPECT_EQ(mem[q], first + q);
    first += n;
  }
  // k lists no members, so its variables have no names. The first named one is a, at index 3
  // behind the three of k.
  EXPECT_EQ(t.varname(0), "");
  EXPECT_EQ(t.varname(3), "a");
  // b is a cone member with a domain of its own, and that bound is kept alongside the cone.
  EXPECT_EQ(t.varbound(4), (Ptf::bound{LRX_BK_RA, 0, 1}));
  char name[32] = "";
  LRX_getconename(t.task, 1, sizeof name, name);
  EXPECT_STREQ(name, "r");
}

TEST(LyraxRpptask, UnknownSectionIsSkipped) {
  Ptf t;
  // Indented lines after the Task line or an unknown heading are passed over whatever they hold,
  // even a lone bracket; reading resumes at Variables.
  ASSERT_EQ(t.read("Task t\n    body line\n  another\nFoo bar\n    x y z\n  [\nVariables\n    x\nSolutions\n    Solution\n", false),
            0);
  // The whole log is compared, so the skipped lines under Task must not be reported. Of the
  // heading "Foo bar" the first word is logged.
  EXPECT_EQ(t.log, "Skip unknown section: Foo\nSkip unknown section: Solutions\n");
  EXPECT_EQ(t.numvar(), 1);
}

// ---------------------------------------------------------------------------
// Building.

TEST(LyraxRpptask, TaskLineAlone) {
  Ptf t;
  ASSERT_EQ(t.read("Task 'my task'\n", false), 0);
  char name[64] = "";
  LRX_gettaskname(t.task, sizeof name, name);
  EXPECT_STREQ(name, "my task");
  int sense = -1;
  LRX_getobjsense(t.task, &sense);
  // With no Objective section in the text the sense comes out as maximize.
  EXPECT_EQ(sense, LRX_OBJECTIVE_SENSE_MAXIMIZE);
  EXPECT_EQ(t.numvar() + t.numcon() + t.numcone() + t.numbarvar(), 0);
}

TEST(LyraxRpptask, RowsAndConicBlocks) {
  Ptf t;
  // The objective runs on over a line that is indented deeper. The conic block mixes unnamed rows,
  // written with a colon, and the named row a, which carries a domain.
  ASSERT_EQ(t.read("Objective obj\n    Minimize x +\n      2 y - 3\nConstraints\n    r [1;4] x + 3 + 2 x\n"
                   "    k [SOC(3)]\n        : x + 1\n        a [0;+inf] y\n        : 2 z - 3\n"
                   "Variables\n    x\n    y\n    z [0;1]\nIntegers\n    z\n"),
            0);
  // The three declared variables x, y, z come first, then one auxiliary variable for each row of
  // the SOC(3) block.
  ASSERT_EQ(t.numvar(), 6);
  // Row r, then the three rows of the block as rows 1 to 3.
  ASSERT_EQ(t.numcon(), 4);
  int sense = -1;
  LRX_getobjsense(t.task, &sense);
  EXPECT_EQ(sense, LRX_OBJECTIVE_SENSE_MINIMIZE);
  EXPECT_EQ(t.c(), (std::vector<double>{1, 2, 0, 0, 0, 0}));
  EXPECT_EQ(t.cfix(), -3);
  // x + 3 + 2x in [1, 4]: one coefficient 3, bounds moved by the constant.
  EXPECT_EQ(t.conbound(0), (Ptf::bound{LRX_BK_RA, -2, 1}));
  EXPECT_EQ(t.aij(0, 0), 3);
  EXPECT_EQ(t.conname(0), "r");
  // The conic block: rows fixed at the negated constants, -1 on auxiliaries 3, 4, 5.
  EXPECT_EQ(t.conbound(1), (Ptf::bound{LRX_BK_FX, -1, -1}));
  EXPECT_EQ(t.conbound(2), (Ptf::bound{LRX_BK_FX, 0, 0}));
  // 2 z - 3 equal to its auxiliary variable becomes 2 z - auxiliary = 3, so the row is fixed at 3.
  EXPECT_EQ(t.conbound(3), (Ptf::bound{LRX_BK_FX, 3, 3}));
  EXPECT_EQ(t.conname(2), "a");
  // The full matrix is compared, zeros included, so a coefficient in a wrong place is found as
  // well as a missing one.
  const double expect[4][6] = {{3, 0, 0, 0, 0, 0}, {1, 0, 0, -1, 0, 0}, {0, 1, 0, 0, -1, 0}, {0, 0, 2, 0, 0, -1}};
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 6; j++) EXPECT_EQ(t.aij(i, j), expect[i][j]) << i << "," << j;
  EXPECT_EQ(t.varbound(3).bk, LRX_BK_FR);
  // The domain [0;+inf] of row a bounds its auxiliary variable 4, while row 2 itself stays an
  // equation fixed at 0.
  EXPECT_EQ(t.varbound(4), (Ptf::bound{LRX_BK_LO, 0, INFINITY}));
  EXPECT_EQ(t.varbound(5).bk, LRX_BK_FR);
  int ct = -1, n = 0, mem[3];
  double par = 0;
  ASSERT_EQ(LRX_getcone(t.task, 0, &ct, &par, &n, mem), 0);
  EXPECT_EQ(ct, LRX_CT_QUAD);
  // The cone lies over the auxiliary variables and not over x, y, z, which may therefore occur in
  // several rows.
  EXPECT_EQ(std::vector<int>(mem, mem + n), (std::vector<int>{3, 4, 5}));
  // An integer declared [0;1].
  int type = -1;
  LRX_getvartype(t.task, 2, &type);
  EXPECT_EQ(type, LRX_VAR_TYPE_INT);
  EXPECT_EQ(t.varbound(2), (Ptf::bound{LRX_BK_RA, 0, 1}));
}

TEST(LyraxRpptask, SemidefiniteBlocks) {
  Ptf t;
  // The objective subtracts <M0 - 2 M1;X>, so M0 enters with weight -1 and M1 with weight 2. The
  // entry (0,1,-2.5) lies above the diagonal and is stored at (1,0).
  ASSERT_EQ(t.read("Objective\n    Minimize 4 X[1,0] + 3 X[0,0] - <M0 - 2 M1;X>\n"
                   "Constraints\n    [PSD(2)]\n        : x\n        : 2 x + 1\n        : e\n"
                   "Variables\n    x\n    X [PSD(2)]\n        d\n        e\n        f\n"
                   "SymmetricMatrixes\n    M0 SYMMAT(2) (0,0,1) (0,1,-2.5)\n    M1 SYMMAT(2)\n      (1,1, - 3)\n"),
            0);
  // X is matrix variable 0. The constraint block [PSD(2)] adds matrix variable 1, which plays the
  // part that auxiliary variables have in other conic blocks.
  ASSERT_EQ(t.numbarvar(), 2);
  int dim = 0;
  LRX_getdimbarvarj(t.task, 0, &dim);
  EXPECT_EQ(dim, 2);
  // A PSD(2) block has one row for each entry of the lower triangle, 2 * 3 / 2 = 3.
  ASSERT_EQ(t.numcon(), 3);
  // The names d, e, f stand for entries of X and create no scalar variables, which leaves x alone.
  EXPECT_EQ(t.numvar(), 1);
  // Rows (0,0), (1,0), (1,1) of the block's matrix variable 1, fixed at minus their constants.
  EXPECT_EQ(t.conbound(1), (Ptf::bound{LRX_BK_FX, -1, -1}));
  EXPECT_EQ(t.bara(0, 1), "0,0=1*-1 ");
  // An off-diagonal entry counts twice in the inner product of symmetric matrices, at (1,0) and
  // (0,1). Storing 0.5 gives 2 * 0.5 = 1 times the entry, and the weight -1 moves it to the other
  // side of the row.
  EXPECT_EQ(t.bara(1, 1), "1,0=0.5*-1 ");
  EXPECT_EQ(t.bara(2, 1), "1,1=1*-1 ");
  // e is the member (1,0) of X: a one-entry matrix 0.5 with weight 1.
  EXPECT_EQ(t.bara(2, 0), "1,0=0.5*1 ");
  EXPECT_EQ(t.aij(1, 0), 2);
  // X[1,0] with 4 stores 2 at (1,0); the weighted sum keeps the stored matrices.
  EXPECT_EQ(t.barc(0), "1,0=2*1 0,0=3*1 0,0=1*-1 1,0=-2.5*-1 1,1=-3*2 ");
  // A matrix variable listed without its members' names, ahead of named variables and members:
  // their references still reach them.
  Ptf u;
  ASSERT_EQ(u.read("Objective\n    Minimize x + 2 e + Y[2,1]\nVariables\n    Y [PSD(3)]\n    x [0;1]\n"
                   "    X [PSD(2)]\n        d\n        e\n        f\nIntegers\n    x\n"),
            0);
  ASSERT_EQ(u.numbarvar(), 2);
  // x is scalar variable 0 although Y is declared before it: matrix variables are numbered
  // separately.
  ASSERT_EQ(u.numvar(), 1);
  EXPECT_EQ(u.c(), std::vector<double>{1});
  EXPECT_EQ(u.varbound(0), (Ptf::bound{LRX_BK_RA, 0, 1}));
  int type = -1;
  LRX_getvartype(u.task, 0, &type);
  EXPECT_EQ(type, LRX_VAR_TYPE_INT);
  // Y[2,1] with coefficient 1 is off the diagonal and stored as 0.5.
  EXPECT_EQ(u.barc(0), "2,1=0.5*1 ");
  // 2 e refers to X[1,0], so half of 2 is stored, which is 1.
  EXPECT_EQ(u.barc(1), "1,0=1*1 ");
}

// Reading into a task that holds a problem gives exactly the text's problem.
TEST(LyraxRpptask, ReadClearsTheTask) {
  Ptf t;
  // The calls from here on give the task variables, rows, a coefficient, a cost, a matrix variable
  // and a cone. They go beyond the one variable and one row of the text, so leftovers show in the
  // checks after the read.
  ASSERT_EQ(LRX_appendvars(t.task, 5), 0);
  ASSERT_EQ(LRX_appendcons(t.task, 3), 0);
  ASSERT_EQ(LRX_putaij(t.task, 2, 4, 7), 0);
  ASSERT_EQ(LRX_putcj(t.task, 4, 1), 0);
  const int dims[] = {3};
  ASSERT_EQ(LRX_appendbarvars(t.task, 1, dims), 0);
  ASSERT_EQ(LRX_appendconeseq(t.task, LRX_CT_QUAD, 0, 3, 0), 0);
  ASSERT_EQ(t.read("Constraints\n    [0;1] x\nVariables\n    x\n"), 0);
  EXPECT_EQ(t.numvar(), 1);
  EXPECT_EQ(t.numcon(), 1);
  EXPECT_EQ(t.numcone(), 0);
  EXPECT_EQ(t.numbarvar(), 0);
  // The text has no objective, so the one remaining cost is 0.
  EXPECT_EQ(t.c(), std::vector<double>{0});
  int64_t nz = -1;
  LRX_getnumanz64(t.task, &nz);
  // The coefficient of x in the new row; the old entry at (2,4) must be gone.
  EXPECT_EQ(nz, 1);
}

// The two pointers are tested one at a time, each with the other argument valid, so each code has
// a single cause.
TEST(LyraxRpptask, Arguments) {
  Ptf t;
  EXPECT_EQ(LRX_readptfstring(t.task, nullptr), LRX_RES_ERR_NULL_POINTER);
  EXPECT_EQ(LRX_readptfstring(nullptr, "Task t\n"), LRX_RES_ERR_NULL_TASK);
}

}  // namespace
