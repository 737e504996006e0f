// The task archive writer: members, their order and bytes as Python's
// tarfile decodes them, the text members' lines, the headers, compression by
// entry point, GNU tar's listing, the secret token, write failures and the
// out-of-memory sweep.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "lyrax.h"
#include "support/taskarchive.h"
#include "support/testsupport.h"
#include "support/testtask.h"

namespace {

using lyraxtest::arrayhead;
using lyraxtest::findmember;
using lyraxtest::TarMember;
using lyraxtest::values;

// Gives each test a task and a temporary directory of its own, which the destructor removes with
// everything in it. A test that needs the raw bytes reads t.task from dir after write().
struct Archive : lyraxtest::TestTask {
  std::string dir = lyraxtest::temp_dir("wtask");
  explicit Archive(int m = 0, int n = 0) : TestTask(m, n) {}
  ~Archive() { std::filesystem::remove_all(dir); }
  // Each call overwrites the same t.task, so a test can change the task and write again. The check
  // is an EXPECT because ASSERT needs a function returning void; after a failed write the decoding
  // still runs.
  std::vector<TarMember> write() {
    const std::string path = dir + "/t.task";
    EXPECT_EQ(LRX_writetask(task, path.c_str()), 0) << lasttext();
    return lyraxtest::pyuntar(path);
  }
};

// Keeps the archive's order, so comparing the result with a list checks the order of the members
// as well as their presence.
std::vector<std::string> names(const std::vector<TarMember> &ms) {
  std::vector<std::string> out;
  for (const TarMember &m : ms) out.push_back(m.name);
  return out;
}

// Tells whether a whole subtree is there, such as everything under Task/data/con.
bool hasprefix(const std::vector<TarMember> &ms, const std::string &prefix) {
  for (const TarMember &m : ms)
    if (m.name.compare(0, prefix.size(), prefix) == 0) return true;
  return false;
}

// The line of a text member that starts with key.
std::string lineof(const TarMember *m, const std::string &key) {
  // A missing member or line comes back as a bracketed text, so the caller's comparison fails with
  // a readable message instead of following a null pointer.
  if (!m) return "(no member)";
  size_t p = 0;
  while (p < m->data.size()) {
    size_t e = m->data.find('\n', p);
    // A last line without a newline runs to the end of the data; p then becomes size + 1 and the
    // loop ends.
    if (e == std::string::npos) e = m->data.size();
    const std::string line = m->data.substr(p, e - p);
    // The character after the key must end the name, otherwise "numcon" would also match a line
    // "numcone=0". A line shorter than the key already fails the first comparison, so the index
    // stays in range.
    if (line.compare(0, key.size(), key) == 0 && (line.size() == key.size() || line[key.size()] == ' ' ||
                                                  line[key.size()] == '='))
      return line;
    p = e + 1;
  }
  return "(no line " + key + ")";
}

// In the order in which the writer puts them; the tests compare whole lists, so the order here
// matters.
const std::vector<std::string> kParams = {"Task/parameter/iparam", "Task/parameter/dparam", "Task/parameter/sparam"};

// With no variables and no constraints, a matrix in the symmetric store does not bring out any
// data member. The same kind of matrix does appear under MatrixStore in HeadersAndMemberOrder,
// where the task has variables and rows.
TEST(LyraxWtask, EmptyTaskHasNoDataOrSolutionMembers) {
  Archive t;
  int64_t idx = 0;
  const int i[1] = {0}, j[1] = {0};
  const double v[1] = {1};
  ASSERT_EQ(LRX_appendsparsesymmat(t, 2, 1, i, j, v, &idx), 0);
  std::vector<std::string> want = {"Task/INFO"};
  want.insert(want.end(), kParams.begin(), kParams.end());
  EXPECT_EQ(names(t.write()), want);
}

// Variables alone bring out the objective and the var members, while everything about constraints
// stays away.
TEST(LyraxWtask, ThreeVariablesNoRows) {
  Archive t(0, 3);
  const auto ms = t.write();
  const TarMember *c = findmember(ms, "Task/data/c");
  ASSERT_NE(c, nullptr);
  // 40 bytes of header and 3 doubles: 40 + 3 * 8 = 64.
  EXPECT_EQ(c->data.size(), 64u);
  const auto h = arrayhead(c->data);
  EXPECT_EQ(h.magic, "LRXM");
  EXPECT_EQ(std::vector<int64_t>({h.layout, h.etype, h.itype, h.e1, h.e2, h.e3, h.e4}),
            std::vector<int64_t>({8, 9, 3, 1, 3, 3, 0}));
  const TarMember *b = findmember(ms, "Task/data/var/bound");
  ASSERT_NE(b, nullptr);
  // Two doubles for each variable, lower and upper: 40 + 3 * 2 * 8 = 88.
  EXPECT_EQ(b->data.size(), 88u);
  for (const char *name : {"Task/data/cfix", "Task/data/var/name", "Task/data/var/boundkey"})
    EXPECT_NE(findmember(ms, name), nullptr) << name;
  // No matrix entries, so no A member at all rather than an empty one.
  EXPECT_EQ(findmember(ms, "Task/data/A"), nullptr);
  EXPECT_FALSE(hasprefix(ms, "Task/data/con"));
  // An unnamed variable still takes a line, which keeps the line number equal to the variable's
  // index.
  EXPECT_EQ(findmember(ms, "Task/data/var/name")->data, "\n\n\n");
}

// Columns 2 and 5 of six are filled, with two entries and one. The last four header numbers agree
// with 3 rows, 6 columns, 3 entries and 2 nonempty columns.
TEST(LyraxWtask, ConstraintMatrixStoresOnlyNonemptyColumns) {
  Archive t(3, 6);
  const int rows2[2] = {0, 2}, rows5[1] = {1};
  const double v2[2] = {1.5, -2}, v5[1] = {4};
  ASSERT_EQ(LRX_putacol(t, 2, 2, rows2, v2), 0);
  ASSERT_EQ(LRX_putacol(t, 5, 1, rows5, v5), 0);
  const auto ms = t.write();
  const TarMember *a = findmember(ms, "Task/data/A");
  ASSERT_NE(a, nullptr);
  const auto h = arrayhead(a->data);
  EXPECT_EQ(std::vector<int64_t>({h.layout, h.etype, h.itype, h.e1, h.e2, h.e3, h.e4}),
            std::vector<int64_t>({4, 9, 3, 3, 6, 3, 2}));
  // Each entry takes 12 bytes, a 4-byte row index and an 8-byte value; each nonempty column takes
  // 8, its index and its entry count. Here that is 40 + 36 + 16 = 92.
  EXPECT_EQ(a->data.size(), 40u + 12 * 3 + 8 * 2);
  // The arrays follow each other without padding: column indices at 40, counts at 48, row indices
  // at 56, values at 68. The values therefore start at an offset that is not a multiple of 8.
  EXPECT_EQ(values<int32_t>(a->data, 40, 2), std::vector<int32_t>({2, 5}));
  EXPECT_EQ(values<int32_t>(a->data, 48, 2), std::vector<int32_t>({2, 1}));
  // Rows 0 and 2 belong to column 2, row 1 to column 5; the counts before them tell where one
  // column ends.
  EXPECT_EQ(values<int32_t>(a->data, 56, 3), std::vector<int32_t>({0, 2, 1}));
  EXPECT_EQ(values<double>(a->data, 68, 3), std::vector<double>({1.5, -2, 4}));
}

// Names are stored one to a line, so a raw newline in a name would shift all names after it. A
// space stays as it is, a tab and a newline get their letter escapes, a backslash is doubled and
// bytes outside ASCII become \x and two hex digits.
TEST(LyraxWtask, NamesAreEscaped) {
  Archive t(0, 3);
  ASSERT_EQ(LRX_putvarname(t, 0, "x y\tz"), 0);
  ASSERT_EQ(LRX_putvarname(t, 2, "\xc3\xa9\\"), 0);
  ASSERT_EQ(LRX_puttaskname(t, "a\nb"), 0);
  const auto ms = t.write();
  ASSERT_NE(findmember(ms, "Task/data/var/name"), nullptr);
  // Three lines, the middle one empty for the unnamed variable 1.
  EXPECT_EQ(findmember(ms, "Task/data/var/name")->data, "x y\\tz\n\n\\xc3\\xa9\\\\\n");
  EXPECT_EQ(lineof(findmember(ms, "Task/INFO"), "taskname"), "taskname=a\\nb");
}

TEST(LyraxWtask, InfoLines) {
  Archive t(1, 2);
  ASSERT_EQ(LRX_putobjsense(t, LRX_OBJECTIVE_SENSE_MAXIMIZE), 0);
  const int qi[1] = {1}, qj[1] = {0};
  const double qv[1] = {1};
  // One quadratic term goes into the objective and one into constraint 0, so the numqnz=0 expected
  // below shows that this line does not count them.
  ASSERT_EQ(LRX_putqobj(t, 1, qi, qj, qv), 0);
  ASSERT_EQ(LRX_putqconk(t, 0, 1, qi, qj, qv), 0);
  int major = 0, minor = 0, revision = 0;
  LRX_getversion(&major, &minor, &revision);
  auto ms = t.write();
  const TarMember *info = findmember(ms, "Task/INFO");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->data.compare(0, 9, "lyraxver="), 0) << info->data;
  // The third part of the version is a fixed 0; the revision comes fourth.
  EXPECT_EQ(lineof(info, "lyraxver"),
            "lyraxver=" + std::to_string(major) + "." + std::to_string(minor) + ".0." + std::to_string(revision));
  EXPECT_EQ(lineof(info, "objsense"), "objsense=MAX");
  EXPECT_EQ(lineof(info, "numqnz"), "numqnz=0");
  EXPECT_EQ(lineof(info, "atruncatetol"), "atruncatetol=1e-12");
  // Compares everything from numvar to the end of the member, which fixes the order of the lines
  // and shows that an empty objective name still gets its line.
  EXPECT_EQ(info->data.substr(info->data.find("numvar")),
            "numvar=2\nnumcon=1\nnumcone=0\nnumbarvar=0\nnumanz=0\nnumqnz=0\nnumsymmat=0\natruncatetol=1e-12\n"
            "objsense=MAX\nobjname=\n");
  // The %e form.
  struct Case {
    double v;
    const char *text;
  };
  // The mantissa carries no trailing zeros and the exponent has at least two digits: 65535 gives
  // 6.5535e+04, where a plain %e would give 6.553500e+04.
  for (const Case &c : {Case{65535, "6.5535e+04"}, Case{0.125, "1.25e-01"}}) {
    ASSERT_EQ(LRX_putatruncatetol(t, c.v), 0);
    ms = t.write();
    EXPECT_EQ(lineof(findmember(ms, "Task/INFO"), "atruncatetol"), std::string("atruncatetol=") + c.text);
  }
  ASSERT_EQ(LRX_putdouparam(t, LRX_DPAR_LOWER_OBJ_CUT, -2.5), 0);
  ms = t.write();
  // The brackets hold the bits of the double, most significant first. For -2.5 = -1.25 * 2^1 the
  // sign and exponent give c00 and the fraction 0.25 gives the 4 after it. The name has 13
  // characters and is padded to 34.
  EXPECT_EQ(lineof(findmember(ms, "Task/parameter/dparam"), "LOWER_OBJ_CUT"),
            std::string("LOWER_OBJ_CUT") + std::string(34 - 13, ' ') + " = [c004000000000000] -2.5e+00");
}

// Integer parameters are written by the symbolic name of their value, doubles as exact bits
// followed by a decimal form, strings escaped like names.
TEST(LyraxWtask, ParameterLines) {
  Archive t;
  ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_INTPNT_BASIS, LRX_BI_ALWAYS), 0);
  ASSERT_EQ(LRX_putdouparam(t, LRX_DPAR_ANA_SOL_INFEAS_TOL, 1e-6), 0);
  ASSERT_EQ(LRX_putdouparam(t, LRX_DPAR_MIO_MAX_TIME, 0), 0);
  ASSERT_EQ(LRX_putdouparam(t, LRX_DPAR_DATA_TOL_AIJ_HUGE, 1), 0);
  ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_LOG_LOCAL_INFO, LRX_ON), 0);
  ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_AUTO_UPDATE_SOL_INFO, LRX_OFF), 0);
  // The value is a space, a percent sign and a backslash. In the line expected below the leading
  // space is gone and the backslash is doubled.
  ASSERT_EQ(LRX_putstrparam(t, LRX_SPAR_PARAM_COMMENT_SIGN, " %\\"), 0);
  const auto ms = t.write();
  const TarMember *ip = findmember(ms, "Task/parameter/iparam"), *dp = findmember(ms, "Task/parameter/dparam");
  const TarMember *sp = findmember(ms, "Task/parameter/sparam");
  // The name must not be longer than w: the subtraction is unsigned and would wrap to a huge
  // length. The column is 34 wide for integers and doubles and 25 for strings.
  auto pad = [](const std::string &name, size_t w) { return name + std::string(w - name.size(), ' '); };
  EXPECT_EQ(lineof(ip, "INTPNT_BASIS"), pad("INTPNT_BASIS", 34) + " = BI_ALWAYS");
  EXPECT_EQ(lineof(ip, "LOG_LOCAL_INFO"), pad("LOG_LOCAL_INFO", 34) + " = ON");
  EXPECT_EQ(lineof(ip, "AUTO_UPDATE_SOL_INFO"), pad("AUTO_UPDATE_SOL_INFO", 34) + " = OFF");
  EXPECT_EQ(lineof(dp, "ANA_SOL_INFEAS_TOL"), pad("ANA_SOL_INFEAS_TOL", 34) + " = [3eb0c6f7a0b5ed8d] 1e-06");
  EXPECT_EQ(lineof(dp, "MIO_MAX_TIME"), pad("MIO_MAX_TIME", 34) + " = [0000000000000000] 0e+00");
  EXPECT_EQ(lineof(dp, "DATA_TOL_AIJ_HUGE"), pad("DATA_TOL_AIJ_HUGE", 34) + " = [3ff0000000000000] 1e+00");
  EXPECT_EQ(lineof(sp, "PARAM_COMMENT_SIGN"), pad("PARAM_COMMENT_SIGN", 25) + " = %\\\\");
  // An empty string leaves the line ending at the equals sign, without a trailing space.
  EXPECT_EQ(lineof(sp, "BAS_SOL_FILE_NAME"), pad("BAS_SOL_FILE_NAME", 25) + " =");
  // One line per parameter.
  EXPECT_EQ(std::count(ip->data.begin(), ip->data.end(), '\n'), LYRAX_NUM_IPAR);
  // The members list the whole parameter table, not just the parameters this test has changed.
  EXPECT_EQ(std::count(dp->data.begin(), dp->data.end(), '\n'), LYRAX_NUM_DPAR);
  EXPECT_EQ(std::count(sp->data.begin(), sp->data.end(), '\n'), LYRAX_NUM_SPAR);
}

TEST(LyraxWtask, AccessTokenNeverReachesTheArchive) {
  Archive t(1, 1);
  const char *token = "s3cr3t-t0k3n-value";
  ASSERT_EQ(LRX_putstrparam(t, LRX_SPAR_REMOTE_ACCESS_TOKEN, token), 0);
  const auto ms = t.write();
  // The token ends in 'e', so a line that ended with the token would fail here. The searches below
  // look through the whole file instead of this one line.
  EXPECT_NE(lineof(findmember(ms, "Task/parameter/sparam"), "REMOTE_ACCESS_TOKEN").back(), 'e');
  EXPECT_EQ(lyraxtest::slurp(t.dir + "/t.task").find(token), std::string::npos);
  const std::string gz = t.dir + "/t.task.gz";
  ASSERT_EQ(LRX_writedata(t, gz.c_str()), 0);
  // The token could not be found in compressed bytes even if it were there, so the archive is
  // unpacked before the search.
  ASSERT_EQ(system(("gzip -dc '" + gz + "' > '" + t.dir + "/u.task'").c_str()), 0);
  EXPECT_EQ(lyraxtest::slurp(t.dir + "/u.task").find(token), std::string::npos);
}

// Letters of bound keys, cone types and status keys; the members of cones
// and of each kind of solution.
TEST(LyraxWtask, LettersAndSolutionMembers) {
  Archive t(2, 7);
  ASSERT_EQ(LRX_putvarbound(t, 0, LRX_BK_FR, -INFINITY, INFINITY), 0);
  ASSERT_EQ(LRX_putvarbound(t, 1, LRX_BK_LO, 0, INFINITY), 0);
  ASSERT_EQ(LRX_putvarbound(t, 2, LRX_BK_UP, -INFINITY, 1), 0);
  ASSERT_EQ(LRX_putvarbound(t, 3, LRX_BK_FX, 2, 2), 0);
  ASSERT_EQ(LRX_putconbound(t, 0, LRX_BK_RA, -1, 1), 0);
  // The two cones use separate variables, 0 to 2 here and 4 to 6 below; variable 3 stays in no
  // cone.
  const int q[3] = {0, 1, 2};
  ASSERT_EQ(LRX_appendcone(t, LRX_CT_QUAD, 0, 3, q), 0);
  auto ms = t.write();
  // Variable 4 has no bound set, so its 'x' shows that new variables start out fixed. In the next
  // check constraint 1 shows that new constraints start out free.
  EXPECT_EQ(values<char>(findmember(ms, "Task/data/var/boundkey")->data, 40, 5), std::vector<char>({'f', 'l', 'u', 'x', 'x'}));
  EXPECT_EQ(values<char>(findmember(ms, "Task/data/con/boundkey")->data, 40, 2), std::vector<char>({'r', 'f'}));
  // Cone parameters are left out as long as no cone needs one. Once the power cone is there, the
  // member covers both cones, with 0 for the quadratic one.
  EXPECT_EQ(findmember(ms, "Task/data/qcone/conepar"), nullptr);
  EXPECT_EQ(values<char>(findmember(ms, "Task/data/qcone/conetype")->data, 40, 1), std::vector<char>({'q'}));
  const int p[3] = {4, 5, 6};
  ASSERT_EQ(LRX_appendcone(t, LRX_CT_PPOW, 0.25, 3, p), 0);
  ms = t.write();
  ASSERT_NE(findmember(ms, "Task/data/qcone/conepar"), nullptr);
  EXPECT_EQ(values<double>(findmember(ms, "Task/data/qcone/conepar")->data, 40, 2), std::vector<double>({0, 0.25}));
  EXPECT_EQ(values<char>(findmember(ms, "Task/data/qcone/conetype")->data, 40, 2), std::vector<char>({'q', 'p'}));
  const TarMember *sub = findmember(ms, "Task/data/qcone/sub");
  const auto h = arrayhead(sub->data);
  EXPECT_EQ(std::vector<int64_t>({h.layout, h.etype, h.itype, h.e1, h.e2, h.e3, h.e4}),
            std::vector<int64_t>({12, 0, 3, 2, 7, 6, 2}));
  // Cone indices 0 and 1, then their sizes 3 and 3, then the members of both cones in turn: 2 + 2
  // + 6 = 10 integers.
  EXPECT_EQ(values<int32_t>(sub->data, 40, 10), std::vector<int32_t>({0, 1, 3, 3, 0, 1, 2, 4, 5, 6}));
  // Solutions: basic with a basic and an unknown key, integer.
  const int skc[2] = {LRX_SK_BAS, LRX_SK_UPR};
  const int skx[7] = {LRX_SK_BAS, LRX_SK_UNK, LRX_SK_LOW, LRX_SK_FIX, LRX_SK_SUPBAS, LRX_SK_INF, LRX_SK_UPR};
  const int skn[2] = {LRX_SK_UNK, LRX_SK_UNK};
  // The values are nonzero on purpose: zeros found later in the archive then show that the writer
  // or the task replaced what was put in.
  const double xc[2] = {1, 2}, xx[7] = {1, 2, 3, 4, 5, 6, 7}, y[2] = {5, 6};
  for (int sol : {LRX_SOL_BAS, LRX_SOL_ITG})
    ASSERT_EQ(LRX_putsolution(t, sol, skc, skx, skn, xc, xx, y, xc, xc, xx, xx, xx), 0);
  ms = t.write();
  EXPECT_EQ(values<char>(findmember(ms, "Task/solution/basic/skx")->data, 40, 7),
            std::vector<char>({'b', '?', 'l', 'x', 's', '*', 'u'}));
  EXPECT_EQ(values<char>(findmember(ms, "Task/solution/basic/skc")->data, 40, 2), std::vector<char>({'b', 'u'}));
  // The call above passed xx for snx, yet the basic solution has seven zeros here, since conic
  // duals belong to the interior solution.
  EXPECT_EQ(values<double>(findmember(ms, "Task/solution/basic/snx")->data, 40, 7), std::vector<double>(7, 0.0));
  std::vector<std::string> itg, bas;
  for (const TarMember &m : ms) {
    // rfind with position 0 tests for a prefix; 22 and 20 are the lengths of the two prefixes, so
    // the short member name remains.
    if (m.name.rfind("Task/solution/integer/", 0) == 0) itg.push_back(m.name.substr(22));
    if (m.name.rfind("Task/solution/basic/", 0) == 0) bas.push_back(m.name.substr(20));
  }
  EXPECT_EQ(itg, std::vector<std::string>({"status", "skx", "skc", "skn", "xx", "xc", "y"}));
  EXPECT_EQ(bas, std::vector<std::string>({"status", "skx", "skc", "skn", "xx", "xc", "y", "slc", "suc", "slx", "sux", "snx"}));
  // y is a member of the integer solution although the bound duals are not, and it holds zeros in
  // place of the 5 and 6 passed in.
  EXPECT_EQ(values<double>(findmember(ms, "Task/solution/integer/y")->data, 40, 2), std::vector<double>({0, 0}));
  EXPECT_EQ(values<char>(findmember(ms, "Task/solution/integer/skn")->data, 40, 2), std::vector<char>({'?', '?'}));
  EXPECT_EQ(findmember(ms, "Task/solution/basic/status")->data, "prosta=UNKNOWN\nsolsta=UNKNOWN\n");
}

// The task has a matrix column, an integer variable, a semidefinite variable and symmetric data in
// both a constraint and the objective, so that most data members show up in one archive.
TEST(LyraxWtask, HeadersAndMemberOrder) {
  Archive t(2, 3);
  const int sub[2] = {0, 1};
  const double val[2] = {1, 2};
  ASSERT_EQ(LRX_putacol(t, 0, 2, sub, val), 0);
  ASSERT_EQ(LRX_putvartype(t, 1, LRX_VAR_TYPE_INT), 0);
  const int dim[1] = {2};
  ASSERT_EQ(LRX_appendbarvars(t, 1, dim), 0);
  int64_t idx = 0;
  const int si[1] = {1}, sj[1] = {0};
  const double sv[1] = {0.5};
  ASSERT_EQ(LRX_appendsparsesymmat(t, 2, 1, si, sj, sv, &idx), 0);
  const int64_t msub[1] = {0};
  const double w[1] = {2};
  // Row 1, semidefinite variable 0, one term: matrix 0 of the store with weight 2. The sparsity
  // member checked below holds this pair as 1, 0.
  ASSERT_EQ(LRX_putbaraij(t, 1, 0, 1, msub, w), 0);
  ASSERT_EQ(LRX_putbarcj(t, 0, 1, msub, w), 0);
  const auto ms = t.write();
  const std::vector<std::string> want = {
      "Task/INFO", "Task/data/MatrixStore/nnz", "Task/data/MatrixStore/type", "Task/data/MatrixStore/dim",
      "Task/data/MatrixStore/sub", "Task/data/MatrixStore/val", "Task/data/A", "Task/data/c", "Task/data/cfix",
      "Task/data/var/name", "Task/data/var/boundkey", "Task/data/var/bound", "Task/data/con/name",
      "Task/data/con/boundkey", "Task/data/con/bound", "Task/data/intvar", "Task/data/barvar/dim",
      "Task/data/barvar/name", "Task/data/bara/sparsity", "Task/data/bara/alpha", "Task/data/barc/sparsity",
      "Task/data/barc/alpha", "Task/parameter/iparam", "Task/parameter/dparam", "Task/parameter/sparam"};
  EXPECT_EQ(names(ms), want);
  for (const TarMember &m : ms) {
    EXPECT_EQ(m.mode, 0600) << m.name;
    EXPECT_EQ(m.uid, 1001);
    EXPECT_EQ(m.gid, 1001);
    EXPECT_EQ(m.uname, "lyrax");
    EXPECT_EQ(m.gname, "lyrax");
    EXPECT_EQ(m.type, '0');
    // Text members such as INFO and the names have no array header, so the reserved fields are
    // checked just where the data starts with the array magic.
    if (m.data.compare(0, 4, "LRXM") == 0) {
      const auto h = arrayhead(m.data);
      EXPECT_EQ(h.reserved, 0) << m.name;
      EXPECT_EQ(h.reservedword, 0) << m.name;
    }
  }
  const auto alpha = findmember(ms, "Task/data/bara/alpha")->data;
  const auto h = arrayhead(alpha);
  EXPECT_EQ(std::vector<int64_t>({h.layout, h.etype, h.itype, h.e1, h.e2, h.e3, h.e4}),
            std::vector<int64_t>({12, 9, 4, 1, 1, 1, 1}));
  EXPECT_EQ(values<int32_t>(findmember(ms, "Task/data/bara/sparsity")->data, 40, 2), std::vector<int32_t>({1, 0}));
  // GNU tar lists the same members in the same order.
  const std::string path = t.dir + "/t.task";
  // Error output is merged into the listing, so a complaint from tar makes the comparison fail
  // even when its exit code is 0.
  FILE *p = popen(("tar -tf '" + path + "' 2>&1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0) << out;
  std::string joined;
  for (const std::string &s : want) joined += s + "\n";
  EXPECT_EQ(out, joined);
  p = popen(("tar -tvf '" + path + "' 2>&1 | head -1").c_str(), "r");
  // Without this the verbose line would be appended to the first listing and the comparison at
  // position 0 would see the old text.
  out.clear();
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  EXPECT_EQ(out.compare(0, 11, "-rw------- "), 0) << out;
  // The file is a whole number of blocks and ends in two zero blocks.
  const std::string bytes = lyraxtest::slurp(path);
  ASSERT_EQ(bytes.size() % 512, 0u);
  EXPECT_EQ(bytes.substr(bytes.size() - 1024), std::string(1024, '\0'));
}

// The entry point decides about compression: LRX_writetask writes plain tar even to a name ending
// in .gz, while LRX_writedata follows the ending.
TEST(LyraxWtask, CompressionByEntryPoint) {
  Archive t(1, 1);
  const std::string path = t.dir + "/x.task.gz";
  ASSERT_EQ(LRX_writetask(t, path.c_str()), 0);
  std::string bytes = lyraxtest::slurp(path);
  // Makes sure that the first header block is complete before the tar magic is read from its
  // offset 257.
  ASSERT_GT(bytes.size(), 512u);
  EXPECT_EQ(bytes.substr(257, 6), "ustar ");
  ASSERT_EQ(LRX_writedata(t, path.c_str()), 0);
  bytes = lyraxtest::slurp(path);
  ASSERT_GT(bytes.size(), 2u);
  // The casts matter where char is signed: 0x8b would otherwise compare as -117. The two bytes are
  // the gzip magic.
  EXPECT_EQ((unsigned char)bytes[0], 0x1f);
  EXPECT_EQ((unsigned char)bytes[1], 0x8b);
  // LRX_readdata decompresses it; LRX_readtask reads every file as plain tar.
  lyraxtest::TestTask u;
  ASSERT_EQ(LRX_readdata(u, path.c_str()), 0) << u.lasttext();
  EXPECT_EQ(lyraxtest::dumptask(u), lyraxtest::dumptask(t));
  EXPECT_EQ(LRX_readtask(u, path.c_str()), LRX_RES_ERR_TASK_INCOMPATIBLE);
}

// A device that refuses all data, a directory that does not exist, and null arguments each give a
// code of their own kind.
TEST(LyraxWtask, WriteFailuresAreReported) {
  Archive t(20, 200);
  for (int j = 0; j < 200; j++) ASSERT_EQ(LRX_putcj(t, j, j + 0.5), 0);
  const int r = LRX_writetask(t, "/dev/full");
  EXPECT_TRUE(r == LRX_RES_ERR_TASK_WRITE || r == LRX_RES_ERR_FILE_WRITE) << r;
  const std::string missing = t.dir + "/no/such/dir/x.task";
  EXPECT_EQ(LRX_writetask(t, missing.c_str()), LRX_RES_ERR_FILE_OPEN);
  // The path cannot be opened either, so the code shows that the task is checked before the file.
  EXPECT_EQ(LRX_writetask(nullptr, missing.c_str()), LRX_RES_ERR_NULL_TASK);
  EXPECT_EQ(LRX_writetask(t, nullptr), LRX_RES_ERR_INVALID_FILE_NAME);
}

// The three archive entries refuse a null task and null, empty or unreachable file names with a
// code, and a refused read leaves the task as it was.
TEST(LyraxWtask, HostileArgumentsOfTheArchiveEntries) {
  Archive t(2, 3);
  const std::string before = lyraxtest::dumptask(t);
  const std::string missing = t.dir + "/no/such/dir/x.task";
  using entry = LRXrescodee (*)(LRXtask_t, const char *);
  // The casts give the three functions one common pointer type, so the list can hold them and the
  // loop can call them alike.
  for (entry f : {entry(LRX_readtask), entry(LRX_writetask), entry(LRX_writetasksolverresult_file)}) {
    EXPECT_EQ(f(nullptr, missing.c_str()), LRX_RES_ERR_NULL_TASK);
    // Any nonzero code will do here. The label in the message replaces a null name, since a null
    // char pointer must not be streamed.
    for (const char *name : {(const char *)nullptr, "", missing.c_str()}) EXPECT_NE(f(t, name), 0) << (name ? name : "null");
  }
  // Compared after all calls, so this covers the two writing entries as well as the refused read.
  EXPECT_EQ(lyraxtest::dumptask(t), before);
}

// The result archive carries information items and, if the task has one, a solution, but neither
// problem data nor parameters.
TEST(LyraxWtask, SolverResultArchive) {
  Archive t(1, 2);
  const std::string path = t.dir + "/r.tar";
  ASSERT_EQ(LRX_writetasksolverresult_file(t, path.c_str()), 0);
  auto ms = lyraxtest::pyuntar(path);
  EXPECT_EQ(names(ms), std::vector<std::string>({"Task/INFO", "Task/information/doubleitems", "Task/information/double",
                                                 "Task/information/intitems", "Task/information/int",
                                                 "Task/information/longitems", "Task/information/long"}));
  const auto *d = findmember(ms, "Task/information/double");
  ASSERT_NE(d, nullptr);
  // 90 doubles, and below 101 4-byte integers and 13 8-byte integers, each behind the 40-byte
  // header. An added information item changes these sizes.
  EXPECT_EQ(d->data.size(), 40u + 90 * 8);
  EXPECT_EQ(findmember(ms, "Task/information/int")->data.size(), 40u + 101 * 4);
  EXPECT_EQ(findmember(ms, "Task/information/long")->data.size(), 40u + 13 * 8);
  const std::string &items = findmember(ms, "Task/information/intitems")->data;
  // One name per line, as many as there are values in the matching int member, so that names and
  // values pair up by position.
  EXPECT_EQ(std::count(items.begin(), items.end(), '\n'), 101);
  const int skc[1] = {LRX_SK_BAS}, skx[2] = {LRX_SK_LOW, LRX_SK_BAS};
  const double xc[1] = {1}, xx[2] = {0, 1};
  ASSERT_EQ(LRX_putsolution(t, LRX_SOL_ITR, skc, skx, nullptr, xc, xx, xc, xc, xc, xx, xx, xx), 0);
  ASSERT_EQ(LRX_writetasksolverresult_file(t, path.c_str()), 0);
  ms = lyraxtest::pyuntar(path);
  EXPECT_NE(findmember(ms, "Task/solution/interior/xx"), nullptr);
  EXPECT_EQ(findmember(ms, "Task/parameter/iparam"), nullptr);
}

// Out of memory at every allocation of a write: 1051, or an archive that
// reads back whole; no leaked block.
TEST(LyraxWtask, OutOfMemory) {
  const std::string dir = lyraxtest::temp_dir("wtaskoom");
  const std::string out = dir + "/o.task";
  // Stops at the first failing call and returns its code. The same lambda fills the reference task
  // and the swept tasks, so their dumps can be compared. x has three elements and serves the
  // arrays of the two constraints too.
  auto prepare = [](LRXtask_t task) {
    const int sub[2] = {0, 1}, q[3] = {0, 1, 2}, skc[2] = {1, 1}, skx[3] = {1, 1, 1};
    const double val[2] = {1, 2}, x[3] = {1, 2, 3};
    int r = LRX_appendcons(task, 2);
    if (!r) r = LRX_appendvars(task, 3);
    if (!r) r = LRX_putacol(task, 1, 2, sub, val);
    if (!r) r = LRX_appendcone(task, LRX_CT_PPOW, 0.5, 3, q);
    if (!r) r = LRX_putvarname(task, 0, "x0");
    if (!r) r = LRX_putsolution(task, LRX_SOL_ITR, skc, skx, nullptr, x, x, x, x, x, x, x, x);
    return r;
  };
  std::string want;
  {
    lyraxtest::TestTask ref;
    ASSERT_EQ(prepare(ref), 0);
    want = lyraxtest::dumptask(ref);
  }
  lyraxtest::oomsweep(prepare, [&](LRXtask_t task) { return LRX_writetask(task, out.c_str()); },
                      [&](LRXtask_t, int64_t n) {
                        // Reads into a fresh task, so nothing left from the written task can hide
                        // a missing member. The ASSERT leaves just this lambda; n in the message
                        // tells which step of the sweep failed.
                        lyraxtest::TestTask back;
                        ASSERT_EQ(LRX_readtask(back, out.c_str()), 0) << n << ": " << back.lasttext();
                        EXPECT_EQ(lyraxtest::dumptask(back), want) << n;
                      });
  // No Archive owns this directory, so the test removes it itself.
  std::filesystem::remove_all(dir);
}

}  // namespace
