// PTF writing: the lines the writer makes for names, rows, long
// expressions, conic blocks, integers, solutions and parameters, its
// refusals, and round trips through the reader compared item by item.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cpub/sysenv.h"
#include "cpub/sysfile.h"
#include "lyrax.h"
#include "lyrax/lyraxrpptask.h"
#include "lyrax/lyraxsol.h"
#include "support/sdpa2cbf.h"
#include "support/testsupport.h"
#include "support/testtask.h"

namespace {

using lyraxtest::slurp;

sysenv *filesys() {
  static sysenv *s = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  return s;
}

struct Task : lyraxtest::TestTask {
  std::string dir = lyraxtest::temp_dir("lyraxwpptask");
  ~Task() { std::filesystem::remove_all(dir); }
  std::string path(const char *name = "t.ptf") const { return dir + "/" + name; }
  std::string write(const char *name = "t.ptf") {
    EXPECT_EQ(LRX_writedata(task, path(name).c_str()), 0) << lasttext();
    return slurp(path(name));
  }
};

// The lines of a text.
std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  size_t s = 0;
  for (size_t e; (e = text.find('\n', s)) != std::string::npos; s = e + 1) out.push_back(text.substr(s, e - s));
  if (s < text.size()) out.push_back(text.substr(s));
  return out;
}

// The lines of a section, without its header.
std::vector<std::string> section(const std::string &text, const std::string &header) {
  std::vector<std::string> all = lines(text), out;
  bool in = false;
  for (const std::string &l : all) {
    if (!l.empty() && l[0] != ' ') in = l == header;
    else if (in) out.push_back(l);
  }
  return out;
}

TEST(LyraxWpptask, NamesRowsAndVariables) {
  Task t;
  ASSERT_EQ(LRX_appendvars(t.task, 4), 0);
  ASSERT_EQ(LRX_appendcons(t.task, 6), 0);
  ASSERT_EQ(LRX_putvarname(t.task, 0, "x 1"), 0);
  ASSERT_EQ(LRX_putvarname(t.task, 1, "a\tb'\\#"), 0);
  ASSERT_EQ(LRX_putvarname(t.task, 3, "y"), 0);
  ASSERT_EQ(LRX_putvarbound(t.task, 0, LRX_BK_FR, 0, 0), 0);
  ASSERT_EQ(LRX_putvarbound(t.task, 3, LRX_BK_LO, 0, 1e30), 0);
  ASSERT_EQ(LRX_putvarbound(t.task, 1, LRX_BK_UP, -1e30, 2.5), 0);
  ASSERT_EQ(LRX_putvarbound(t.task, 2, LRX_BK_RA, -1, 1e-7), 0);
  ASSERT_EQ(LRX_putconname(t.task, 0, "r"), 0);
  ASSERT_EQ(LRX_putconname(t.task, 5, "r"), 0);
  ASSERT_EQ(LRX_putconbound(t.task, 1, LRX_BK_RA, 1, 2), 0);
  ASSERT_EQ(LRX_putconbound(t.task, 2, LRX_BK_FX, -3, -3), 0);
  ASSERT_EQ(LRX_putaij(t.task, 1, 0, 1), 0);
  ASSERT_EQ(LRX_putaij(t.task, 1, 3, 2), 0);
  ASSERT_EQ(LRX_putaij(t.task, 2, 2, -1), 0);
  ASSERT_EQ(LRX_putaij(t.task, 2, 3, -0.5), 0);
  ASSERT_EQ(LRX_putcj(t.task, 3, 2), 0);
  ASSERT_EQ(LRX_putcj(t.task, 0, -1), 0);
  ASSERT_EQ(LRX_putcfix(t.task, -4), 0);
  ASSERT_EQ(LRX_puttaskname(t.task, "my task"), 0);
  const std::string text = t.write();
  EXPECT_EQ(lines(text)[0], "Task 'my task'");
  EXPECT_EQ(section(text, "Objective ''"), std::vector<std::string>{"    Minimize - 'x 1' + 2 y - 4"});
  EXPECT_EQ(section(text, "Constraints"), (std::vector<std::string>{"    r@c0 []", "    [1;2] + 'x 1' + 2 y",
                                                                    "    [-3] - @x2 - 5e-1 y", "    []", "    []",
                                                                    "    r@c5 []"}));
  EXPECT_EQ(section(text, "Variables"),
            (std::vector<std::string>{"    'x 1'", "    'a\\x09b\\'\\\\\\x23' [-inf;2.5]", "    @x2 [-1;1e-7]", "    y [0;+inf]"}));
}

TEST(LyraxWpptask, LongExpressionsBreak) {
  Task t;
  ASSERT_EQ(LRX_appendvars(t.task, 30), 0);
  ASSERT_EQ(LRX_appendcons(t.task, 1), 0);
  for (int j = 0; j < 30; j++) {
    char name[16];
    snprintf(name, sizeof name, "v%05d", j);
    ASSERT_EQ(LRX_putvarname(t.task, j, name), 0);
    ASSERT_EQ(LRX_putaij(t.task, 0, j, 1), 0);
  }
  const std::vector<std::string> rows = section(t.write(), "Constraints");
  // Terms of 8 bytes: a break before the first term that would start once
  // the line holds 80 bytes or more, continuing 8 spaces deep.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], "    [] + v00000 + v00001 + v00002 + v00003 + v00004 + v00005 + v00006 + v00007 + v00008");
  EXPECT_EQ(rows[1].substr(0, 17), "        + v00009 ");
  size_t terms = 0;
  for (const std::string &r : rows) {
    EXPECT_LE(r.size(), 88u);
    terms += std::count(r.begin(), r.end(), '+');
  }
  EXPECT_EQ(terms, 30u);
  for (size_t k = 0; k + 1 < rows.size(); k++) {
    EXPECT_GE(rows[k].size(), 80u);
    EXPECT_LT(rows[k].size() - 9, 80u);
  }
  // The same row defining the member of a cone, written inside a conic
  // block: its continuation lines stand deeper than the member line.
  ASSERT_EQ(LRX_appendvars(t.task, 1), 0);
  ASSERT_EQ(LRX_putvarbound(t.task, 30, LRX_BK_FR, 0, 0), 0);
  ASSERT_EQ(LRX_putaij(t.task, 0, 30, -1), 0);
  ASSERT_EQ(LRX_putconbound(t.task, 0, LRX_BK_FX, 0, 0), 0);
  ASSERT_EQ(LRX_appendconeseq(t.task, LRX_CT_ZERO, 0, 1, 30), 0);
  ASSERT_EQ(LRX_putintparam(t.task, LRX_IPAR_PTF_WRITE_TRANSFORM, LRX_ON), 0);
  const std::string text = t.write();
  const std::vector<std::string> block = section(text, "Constraints");
  ASSERT_EQ(block.size(), 5u);
  EXPECT_EQ(block[2].substr(0, 14), "            + ");
  lyraxtest::TestTask back;
  ASSERT_EQ(LRX_readptfstring(back.task, text.c_str()), 0) << text;
  int64_t nz = 0;
  LRX_getnumanz64(back.task, &nz);
  EXPECT_EQ(nz, 31);
}

// A cone over members defined by fixed rows "expression - x_j = b".
void conetask(Task &t) {
  ASSERT_EQ(LRX_appendvars(t.task, 5), 0);
  ASSERT_EQ(LRX_appendcons(t.task, 3), 0);
  const char *names[] = {"u", "v", "m0", "m1", "m2"};
  for (int j = 0; j < 5; j++) {
    ASSERT_EQ(LRX_putvarname(t.task, j, names[j]), 0);
    ASSERT_EQ(LRX_putvarbound(t.task, j, LRX_BK_FR, 0, 0), 0);
  }
  const double b[] = {1, 0, -2};
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(LRX_putconbound(t.task, i, LRX_BK_FX, b[i], b[i]), 0);
    ASSERT_EQ(LRX_putaij(t.task, i, i % 2, i + 1.0), 0);
    ASSERT_EQ(LRX_putaij(t.task, i, 2 + i, -1), 0);
  }
  ASSERT_EQ(LRX_putconname(t.task, 0, "r0"), 0);
  ASSERT_EQ(LRX_putvarbound(t.task, 2, LRX_BK_LO, 0, 1e30), 0);
  ASSERT_EQ(LRX_appendconeseq(t.task, LRX_CT_QUAD, 0, 3, 2), 0);
  ASSERT_EQ(LRX_appendcone(t.task, LRX_CT_ZERO, 0, 0, nullptr), 0);
  ASSERT_EQ(LRX_putcj(t.task, 0, 1), 0);
}

TEST(LyraxWpptask, ConicBlocks) {
  Task t;
  conetask(t);
  ASSERT_EQ(LRX_putintparam(t.task, LRX_IPAR_PTF_WRITE_TRANSFORM, LRX_OFF), 0);
  std::string text = t.write();
  EXPECT_EQ(section(text, "Constraints"), (std::vector<std::string>{"    r0 [1] + u - m0", "    [0] + 2 v - m1", "    [-2] + 3 u - m2"}));
  EXPECT_EQ(section(text, "Variables"), (std::vector<std::string>{"    u", "    v", "    @K0 [SOC(3)]", "        m0 [0;+inf]",
                                                                  "        m1", "        m2", "    @K1 [ZERO(0)]"}));
  ASSERT_EQ(LRX_putintparam(t.task, LRX_IPAR_PTF_WRITE_TRANSFORM, LRX_ON), 0);
  text = t.write();
  EXPECT_EQ(section(text, "Constraints"), (std::vector<std::string>{"    @K0 [SOC(3)]", "        r0 [0;+inf] + u -1",
                                                                    "        : + 2 v", "        : + 3 u +2", "    @K1 [ZERO(0)]"}));
  EXPECT_EQ(section(text, "Variables"), (std::vector<std::string>{"    u", "    v"}));
  // A conic block and a row share one name space: a shared name is tagged.
  ASSERT_EQ(LRX_appendcons(t.task, 1), 0);
  ASSERT_EQ(LRX_putconname(t.task, 3, "K"), 0);
  ASSERT_EQ(LRX_putconename(t.task, 0, "K"), 0);
  const std::vector<std::string> tagged = section(t.write("tagged.ptf"), "Constraints");
  EXPECT_EQ(tagged.front(), "    K@c3 []");
  EXPECT_EQ(tagged[1], "    K@K0 [SOC(3)]");
  lyraxtest::TestTask reread;
  EXPECT_EQ(LRX_readptfstring(reread.task, slurp(t.path("tagged.ptf")).c_str()), 0);
  // Read back: the members are the conic block's new variables, the rows state "expression - member = b".
  lyraxtest::TestTask back;
  ASSERT_EQ(LRX_readptfstring(back.task, text.c_str()), 0);
  int n = 0;
  LRX_getnumvar(back.task, &n);
  ASSERT_EQ(n, 5);
  const double expect[3][5] = {{1, 0, -1, 0, 0}, {0, 2, 0, -1, 0}, {3, 0, 0, 0, -1}};
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 5; j++) {
      double v = 0;
      LRX_getaij(back.task, i, j, &v);
      EXPECT_EQ(v, expect[i][j]);
    }
    int bk = 0;
    double lo = 0, up = 0;
    LRX_getconbound(back.task, i, &bk, &lo, &up);
    EXPECT_EQ(bk, LRX_BK_FX);
    const double b[] = {1, 0, -2};
    EXPECT_EQ(lo, b[i]);
  }
  int bk = 0;
  double lo = 0, up = 0;
  LRX_getvarbound(back.task, 2, &bk, &lo, &up);
  EXPECT_EQ(bk, LRX_BK_LO);
}

TEST(LyraxWpptask, IntegersSolutionsAndParameters) {
  Task t;
  ASSERT_EQ(LRX_appendvars(t.task, 2), 0);
  ASSERT_EQ(LRX_appendcons(t.task, 1), 0);
  ASSERT_EQ(LRX_putvartype(t.task, 1, LRX_VAR_TYPE_INT), 0);
  ASSERT_EQ(LRX_putaij(t.task, 0, 1, 1), 0);
  const int sk[] = {LRX_SK_BAS, LRX_SK_LOW};
  const double xx[] = {1.5, 2}, zero[] = {0, 0};
  const int skc[] = {LRX_SK_UPR};
  const double xc[] = {2};
  ASSERT_EQ(LRX_putsolution(t.task, LRX_SOL_BAS, skc, sk, nullptr, xc, xx, zero, zero, zero, zero, zero, nullptr), 0);
  lyraxsol_setsolsta(t.task, LRX_SOL_BAS, LRX_SOL_STA_PRIM_INFEAS_CER);
  ASSERT_EQ(LRX_putstrparam(t.task, LRX_SPAR_REMOTE_ACCESS_TOKEN, "s3cr3t-token"), 0);
  ASSERT_EQ(LRX_putintparam(t.task, LRX_IPAR_OPF_WRITE_PARAMETERS, LRX_ON), 0);
  const std::string text = t.write();
  EXPECT_NE(text.find("Integers\n     @x1\nSolutions\n    Solution basic\n"), std::string::npos) << text;
  EXPECT_NE(text.find("        SolutionStatus undefined infeas_cert\n"), std::string::npos);
  EXPECT_NE(text.find("        Objective . 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("            @x0 [basic] . 0 0 \n            @x1 [at_lower] . 0 0 \n"), std::string::npos);
  EXPECT_NE(text.find("            @c0 [at_upper] . 0 0 \n"), std::string::npos);
  // No trace of the access token; the other parameters are written.
  EXPECT_EQ(text.find("s3cr3t"), std::string::npos);
  EXPECT_NE(text.find("        LRX_SPAR_REMOTE_ACCESS_TOKEN = ''\n"), std::string::npos);
  EXPECT_NE(text.find("        LRX_IPAR_OPF_WRITE_PARAMETERS = LRX_ON\n"), std::string::npos);
  // The reader skips both sections.
  lyraxtest::TestTask back;
  EXPECT_EQ(LRX_readptfstring(back.task, text.c_str()), 0);
}

TEST(LyraxWpptask, QuadraticTermsAreRefused) {
  Task t;
  ASSERT_EQ(LRX_appendvars(t.task, 2), 0);
  ASSERT_EQ(LRX_putcj(t.task, 0, 1), 0);
  const int qi[] = {1}, qj[] = {0};
  const double qv[] = {2};
  ASSERT_EQ(LRX_putqobj(t.task, 1, qi, qj, qv), 0);
  lyraxtest::spit(t.path(), "keep me\n");
  EXPECT_EQ(LRX_writedata(t.task, t.path().c_str()), LRX_RES_ERR_INVALID_FILE_FORMAT_FOR_NONLINEAR);
  EXPECT_EQ(slurp(t.path()), "keep me\n");
  ASSERT_EQ(LRX_putintparam(t.task, LRX_IPAR_WRITE_IGNORE_INCOMPATIBLE_ITEMS, LRX_ON), 0);
  const std::string text = t.write();
  EXPECT_EQ(section(text, "Objective ''"), std::vector<std::string>{"    Minimize + @x0"});
  lyraxtest::TestTask back;
  EXPECT_EQ(LRX_readptfstring(back.task, text.c_str()), 0);
}

// ---------------------------------------------------------------------------
// Round trips.

// Everything the comparison looks at, with variables, constraints, cones and
// matrix variables keyed by name.
struct Snapshot {
  std::string taskname, objname;
  int sense = 0;
  double cfix = 0;
  std::map<std::string, int> var, con, cone, bar;  // name -> index
  std::vector<std::string> names[4];               // by kind and index
  std::vector<int> bkx, bkc, types;
  std::vector<double> blx, bux, blc, buc, c;
  std::map<std::pair<int, int>, double> a;
  struct Cone {
    int type;
    double par;
    std::vector<int> members;
  };
  std::vector<Cone> cones;
  std::vector<int> dims;
  // Expanded barA (row, matrix variable, lower-triangle position) and barC (-1 as the row).
  std::map<std::tuple<int, int, int, int>, double> bar_entries;
};

std::string name(LRXtask_t t, int kind, int i) {
  char b[512] = "";
  if (kind == 0) LRX_getvarname(t, i, sizeof b, b);
  if (kind == 1) LRX_getconname(t, i, sizeof b, b);
  if (kind == 2) LRX_getconename(t, i, sizeof b, b);
  if (kind == 3) LRX_getbarvarname(t, i, sizeof b, b);
  return b;
}

void addsum(LRXtask_t t, int row, int bar, int64_t num, const int64_t *sub, const double *w, Snapshot &s) {
  for (int64_t k = 0; k < num; k++) {
    int32_t dim = 0, type = 0;
    int64_t nz = 0;
    LRX_getsymmatinfo(t, sub[k], &dim, &nz, &type);
    std::vector<int32_t> i(nz), j(nz);
    std::vector<double> v(nz);
    LRX_getsparsesymmat(t, sub[k], nz, i.data(), j.data(), v.data());
    for (int64_t q = 0; q < nz; q++) s.bar_entries[{row, bar, i[q], j[q]}] += w[k] * v[q];
  }
}

Snapshot snapshot(LRXtask_t t) {
  Snapshot s;
  char b[512] = "";
  LRX_gettaskname(t, sizeof b, b);
  s.taskname = b;
  LRX_getobjname(t, sizeof b, b);
  s.objname = b;
  LRX_getobjsense(t, &s.sense);
  LRX_getcfix(t, &s.cfix);
  int n = 0, m = 0, k = 0, nb = 0;
  LRX_getnumvar(t, &n);
  LRX_getnumcon(t, &m);
  LRX_getnumcone(t, &k);
  LRX_getnumbarvar(t, &nb);
  const int counts[4] = {n, m, k, nb};
  std::map<std::string, int> *maps[4] = {&s.var, &s.con, &s.cone, &s.bar};
  for (int kind = 0; kind < 4; kind++)
    for (int i = 0; i < counts[kind]; i++) {
      s.names[kind].push_back(name(t, kind, i));
      (*maps[kind])[s.names[kind].back()] = i;
    }
  s.bkx.resize(n), s.blx.resize(n), s.bux.resize(n), s.types.resize(n), s.c.resize(n);
  for (int j = 0; j < n; j++) {
    LRX_getvarbound(t, j, &s.bkx[j], &s.blx[j], &s.bux[j]);
    LRX_getvartype(t, j, &s.types[j]);
  }
  if (n) LRX_getc(t, s.c.data());
  s.bkc.resize(m), s.blc.resize(m), s.buc.resize(m);
  std::vector<int> sub(n + 1);
  std::vector<double> val(n + 1);
  for (int i = 0; i < m; i++) {
    LRX_getconbound(t, i, &s.bkc[i], &s.blc[i], &s.buc[i]);
    int nz = 0;
    LRX_getarow(t, i, &nz, sub.data(), val.data());
    for (int q = 0; q < nz; q++) s.a[{i, sub[q]}] = val[q];
  }
  for (int q = 0; q < k; q++) {
    Snapshot::Cone c{};
    int nm = 0;
    LRX_getconeinfo(t, q, &c.type, &c.par, &nm);
    c.members.resize(nm);
    LRX_getcone(t, q, &c.type, &c.par, &nm, c.members.data());
    s.cones.push_back(c);
  }
  for (int j = 0; j < nb; j++) {
    int d = 0;
    LRX_getdimbarvarj(t, j, &d);
    s.dims.push_back(d);
  }
  int64_t na = 0, nc = 0;
  LRX_getnumbaranz(t, &na);
  std::vector<int64_t> idx(na + 1);
  LRX_getbarasparsity(t, na, &na, idx.data());
  for (int64_t q = 0; q < na; q++) {
    int64_t num = 0;
    int32_t i = 0, j = 0;
    LRX_getbaraidxinfo(t, idx[q], &num);
    std::vector<int64_t> ms(num);
    std::vector<double> w(num);
    LRX_getbaraidx(t, idx[q], num, &i, &j, &num, ms.data(), w.data());
    addsum(t, i, j, num, ms.data(), w.data(), s);
  }
  LRX_getnumbarcnz(t, &nc);
  idx.assign(nc + 1, 0);
  LRX_getbarcsparsity(t, nc, &nc, idx.data());
  for (int64_t q = 0; q < nc; q++) {
    int64_t num = 0;
    int32_t j = 0;
    LRX_getbarcidxinfo(t, idx[q], &num);
    std::vector<int64_t> ms(num);
    std::vector<double> w(num);
    LRX_getbarcidx(t, idx[q], num, &j, &num, ms.data(), w.data());
    addsum(t, -1, j, num, ms.data(), w.data(), s);
  }
  return s;
}

bool close(double a, double b) { return a == b || std::fabs(a - b) <= 1e-14 * std::max(std::fabs(a), std::fabs(b)); }

// Where the items of one task stand in the other: x's index -> y's.
struct Maps {
  std::map<int, int> var, con, cone, bar;
};

// By names, for tasks whose items all carry distinct names.
Maps bynames(const Snapshot &x, const Snapshot &y) {
  Maps m;
  for (auto &[n, j] : x.var)
    if (y.var.count(n)) m.var[j] = y.var.at(n);
  for (auto &[n, i] : x.con)
    if (y.con.count(n)) m.con[i] = y.con.at(n);
  for (auto &[n, k] : x.cone)
    if (y.cone.count(n)) m.cone[k] = y.cone.at(n);
  for (auto &[n, j] : x.bar)
    if (y.bar.count(n)) m.bar[j] = y.bar.at(n);
  return m;
}

// By the writer's order (transform off): the variables outside the cones,
// then the cones' members; everything else keeps its place.
Maps byorder(const Snapshot &x) {
  Maps m;
  std::vector<bool> incone(x.bkx.size(), false);
  for (const auto &c : x.cones)
    for (int j : c.members) incone[j] = true;
  int next = 0;
  for (size_t j = 0; j < incone.size(); j++)
    if (!incone[j]) m.var[(int)j] = next++;
  for (const auto &c : x.cones)
    for (int j : c.members) m.var[j] = next++;
  for (size_t i = 0; i < x.bkc.size(); i++) m.con[(int)i] = (int)i;
  for (size_t k = 0; k < x.cones.size(); k++) m.cone[(int)k] = (int)k;
  for (size_t j = 0; j < x.dims.size(); j++) m.bar[(int)j] = (int)j;
  return m;
}

void compare(const Snapshot &x, const Snapshot &y, const Maps &maps) {
  EXPECT_EQ(x.taskname, y.taskname);
  EXPECT_EQ(x.objname, y.objname);
  EXPECT_EQ(x.sense, y.sense);
  EXPECT_TRUE(close(x.cfix, y.cfix));
  ASSERT_EQ(x.bkx.size(), y.bkx.size());
  ASSERT_EQ(x.bkc.size(), y.bkc.size());
  ASSERT_EQ(x.cones.size(), y.cones.size());
  ASSERT_EQ(x.dims.size(), y.dims.size());
  ASSERT_EQ(maps.var.size(), x.bkx.size());
  ASSERT_EQ(maps.con.size(), x.bkc.size());
  ASSERT_EQ(maps.cone.size(), x.cones.size());
  ASSERT_EQ(maps.bar.size(), x.dims.size());
  std::map<int, int> vmap = maps.var, cmap = maps.con, kmap = maps.cone, bmap = maps.bar;
  for (auto &[j, yj] : vmap) EXPECT_EQ(x.names[0][j], y.names[0][yj]);
  for (auto &[i, yi] : cmap) EXPECT_EQ(x.names[1][i], y.names[1][yi]);
  for (auto &[k, yk] : kmap) EXPECT_EQ(x.names[2][k], y.names[2][yk]);
  for (auto &[j, yj] : bmap) EXPECT_EQ(x.names[3][j], y.names[3][yj]);
  for (auto &[j, yj] : vmap) {
    EXPECT_EQ(x.bkx[j], y.bkx[yj]) << j;
    if (x.bkx[j] != LRX_BK_FR && x.bkx[j] != LRX_BK_UP) EXPECT_TRUE(close(x.blx[j], y.blx[yj])) << j;
    if (x.bkx[j] != LRX_BK_FR && x.bkx[j] != LRX_BK_LO) EXPECT_TRUE(close(x.bux[j], y.bux[yj])) << j;
    EXPECT_EQ(x.types[j], y.types[yj]) << j;
    EXPECT_TRUE(close(x.c[j], y.c[yj])) << j;
  }
  for (auto &[i, yi] : cmap) {
    EXPECT_EQ(x.bkc[i], y.bkc[yi]) << i;
    if (x.bkc[i] != LRX_BK_FR && x.bkc[i] != LRX_BK_UP) EXPECT_TRUE(close(x.blc[i], y.blc[yi])) << i;
    if (x.bkc[i] != LRX_BK_FR && x.bkc[i] != LRX_BK_LO) EXPECT_TRUE(close(x.buc[i], y.buc[yi])) << i;
  }
  ASSERT_EQ(x.a.size(), y.a.size());
  for (auto &[ij, v] : x.a) {
    auto it = y.a.find({cmap[ij.first], vmap[ij.second]});
    ASSERT_TRUE(it != y.a.end());
    EXPECT_TRUE(close(v, it->second));
  }
  for (auto &[k, yk] : kmap) {
    EXPECT_EQ(x.cones[k].type, y.cones[yk].type);
    EXPECT_TRUE(close(x.cones[k].par, y.cones[yk].par));
    ASSERT_EQ(x.cones[k].members.size(), y.cones[yk].members.size());
    for (size_t q = 0; q < x.cones[k].members.size(); q++) EXPECT_EQ(vmap[x.cones[k].members[q]], y.cones[yk].members[q]);
  }
  for (auto &[j, yj] : bmap) EXPECT_EQ(x.dims[j], y.dims[yj]);
  // barA and barC expanded: every entry of either side on the other (zero sums count as absent).
  std::map<std::tuple<int, int, int, int>, double> mapped;
  for (auto &[e, v] : x.bar_entries) {
    auto [i, j, r, s] = e;
    mapped[{i < 0 ? -1 : cmap[i], bmap[j], r, s}] = v;
  }
  for (auto &[e, v] : mapped) {
    auto it = y.bar_entries.find(e);
    const double w = it == y.bar_entries.end() ? 0.0 : it->second;
    EXPECT_TRUE(close(v, w)) << v << " " << w;
  }
  for (auto &[e, v] : y.bar_entries) {
    auto it = mapped.find(e);
    EXPECT_TRUE(close(v, it == mapped.end() ? 0.0 : it->second));
  }
}

// A task built through the interface with every bound key, the seven cone
// types, matrix variables with barC and barA from weighted sums, integers
// and names that need quotes, escapes and tags.
void richtask(LRXtask_t t) {
  ASSERT_EQ(LRX_appendvars(t, 25), 0);
  ASSERT_EQ(LRX_appendcons(t, 6), 0);
  const int bks[] = {LRX_BK_FR, LRX_BK_LO, LRX_BK_UP, LRX_BK_FX, LRX_BK_RA};
  for (int j = 0; j < 25; j++) {
    char nm[64];
    snprintf(nm, sizeof nm, j % 4 == 0 ? "x #%d" : j % 4 == 1 ? "v\t\xc3\xa9%d'" : j % 4 == 2 ? "y.%d|!" : "z\\%d\n", j);
    ASSERT_EQ(LRX_putvarname(t, j, nm), 0);
    const double lo = -1.0 / (j + 3), up = 3.0 + 1.0 / 7 * j;
    ASSERT_EQ(LRX_putvarbound(t, j, bks[j % 5], lo, bks[j % 5] == LRX_BK_FX ? lo : up), 0);
    ASSERT_EQ(LRX_putcj(t, j, j % 3 == 0 ? 0 : 1.0 / (j + 1)), 0);
    for (int i = 0; i < 6; i++)
      if ((i + j) % 3 == 0) ASSERT_EQ(LRX_putaij(t, i, j, (i + 1) * 0.1 - j * 1e-3), 0);
  }
  for (int i = 0; i < 6; i++) {
    char nm[32];
    snprintf(nm, sizeof nm, "c'%d", i);
    ASSERT_EQ(LRX_putconname(t, i, nm), 0);
    const int bk = bks[(i + 2) % 5];
    ASSERT_EQ(LRX_putconbound(t, i, bk, -i - 0.5, bk == LRX_BK_FX ? -i - 0.5 : i * 2.25 + 1), 0);
  }
  ASSERT_EQ(LRX_putcfix(t, 1.0 / 3), 0);
  ASSERT_EQ(LRX_putobjsense(t, LRX_OBJECTIVE_SENSE_MAXIMIZE), 0);
  ASSERT_EQ(LRX_puttaskname(t, "rich one"), 0);
  ASSERT_EQ(LRX_putobjname(t, "obj"), 0);
  // Cones over variables 5..24 (ZERO over one member).
  const int types[] = {LRX_CT_QUAD, LRX_CT_RQUAD, LRX_CT_PEXP, LRX_CT_DEXP, LRX_CT_PPOW, LRX_CT_DPOW, LRX_CT_ZERO};
  const int sizes[] = {3, 3, 3, 3, 3, 3, 1};
  const double pars[] = {0, 0, 0, 0, 0.3, 0.71, 0};
  int j = 5;
  for (int k = 0; k < 7; k++) {
    std::vector<int> mem;
    for (int q = 0; q < sizes[k]; q++) mem.push_back(j + (sizes[k] - 1 - q));  // members in reverse order
    ASSERT_EQ(LRX_appendcone(t, types[k], pars[k], sizes[k], mem.data()), 0);
    char nm[32];
    snprintf(nm, sizeof nm, "k@%d", k);
    ASSERT_EQ(LRX_putconename(t, k, nm), 0);
    j += sizes[k];
  }
  for (int q : {0, 3, 7}) ASSERT_EQ(LRX_putvartype(t, q, LRX_VAR_TYPE_INT), 0);
  // Matrix variables, barC and barA from weighted sums.
  const int dims[] = {2, 3};
  ASSERT_EQ(LRX_appendbarvars(t, 2, dims), 0);
  ASSERT_EQ(LRX_putbarvarname(t, 0, "X"), 0);
  ASSERT_EQ(LRX_putbarvarname(t, 1, "Y y"), 0);
  int64_t m[4];
  const int i2[] = {0, 1, 1}, j2[] = {0, 0, 1};
  const double v2[] = {1, -0.5, 2};
  ASSERT_EQ(LRX_appendsparsesymmat(t, 2, 3, i2, j2, v2, &m[0]), 0);
  const int i3[] = {2, 1}, j3[] = {0, 1};
  const double v3[] = {0.25, -3};
  ASSERT_EQ(LRX_appendsparsesymmat(t, 3, 2, i3, j3, v3, &m[1]), 0);
  ASSERT_EQ(LRX_appendsparsesymmat(t, 3, 1, j3, j3, v3, &m[2]), 0);
  const int ione[] = {1}, jone[] = {0};
  ASSERT_EQ(LRX_appendsparsesymmat(t, 2, 1, ione, jone, v3, &m[3]), 0);
  const int64_t sc0[] = {m[0], m[3]}, sc1[] = {m[1], m[2]};
  const double wc0[] = {1, -2.5}, wc1[] = {-1, 0.125};
  ASSERT_EQ(LRX_putbarcj(t, 0, 2, sc0, wc0), 0);
  ASSERT_EQ(LRX_putbarcj(t, 1, 2, sc1, wc1), 0);
  ASSERT_EQ(LRX_putbaraij(t, 2, 0, 1, &m[3], wc0), 0);
  ASSERT_EQ(LRX_putbaraij(t, 2, 1, 2, sc1, wc1), 0);
  ASSERT_EQ(LRX_putbaraij(t, 4, 1, 1, &m[2], &wc0[1]), 0);
}

int readfile(LRXtask_t t, const std::string &path) {
  sysfile *f = nullptr;
  int32_t status = 0;
  sysfile_open(filesys(), path.c_str(), 0, 1, 0, 0, SYSFILE_NONE, 0, &f, &status);
  if (status) return -1;
  const int r = lyraxrpptask_readstream(t, f);
  sysfile_close(&f);
  return r;
}

TEST(LyraxWpptask, RoundTripEveryItemNamed) {
  Task t;
  richtask(t.task);
  const std::string first = t.write();
  lyraxtest::TestTask back;
  ASSERT_EQ(readfile(back.task, t.path()), 0) << first;
  const Snapshot x = snapshot(t.task), y = snapshot(back.task);
  compare(x, y, bynames(x, y));
  compare(x, y, byorder(x));
  // The variables outside the cones come first, then the cones' members.
  EXPECT_EQ(name(back.task, 0, 0), "x #0");
  EXPECT_EQ(name(back.task, 0, 4), name(t.task, 0, 4));
  EXPECT_EQ(name(back.task, 0, 5), name(t.task, 0, 24));
  EXPECT_EQ(name(back.task, 0, 6), name(t.task, 0, 7));
  // A cone and a variable outside it share a name: both are tagged.
  ASSERT_EQ(LRX_putconename(t.task, 0, name(t.task, 0, 1).c_str()), 0);
  lyraxtest::TestTask again;
  ASSERT_EQ(LRX_readptfstring(again.task, t.write("u.ptf").c_str()), 0);
  EXPECT_EQ(name(again.task, 2, 0), name(t.task, 0, 1));
  // The string entry gives the same task as the stream entry.
  lyraxtest::TestTask fromstring;
  ASSERT_EQ(LRX_readptfstring(fromstring.task, first.c_str()), 0);
  const Snapshot z = snapshot(fromstring.task);
  compare(y, z, bynames(y, z));
}

// After one round the text is a fixed point, unnamed items and the
// transform included.
TEST(LyraxWpptask, FixedPoint) {
  for (int variant = 0; variant < 3; variant++) {
    Task t;
    if (variant == 0) richtask(t.task);
    if (variant == 1) conetask(t);
    if (variant == 2) {
      richtask(t.task);
      for (int j = 0; j < 25; j += 2) ASSERT_EQ(LRX_putvarname(t.task, j, j % 4 ? "" : "dup"), 0);
      ASSERT_EQ(LRX_putconname(t.task, 1, ""), 0);
      ASSERT_EQ(LRX_putconename(t.task, 2, ""), 0);
    }
    ASSERT_EQ(LRX_putintparam(t.task, LRX_IPAR_PTF_WRITE_TRANSFORM, variant == 1 ? LRX_ON : LRX_OFF), 0);
    std::string text = t.write();
    std::string prev;
    for (int round = 0; round < 3; round++) {
      Task r;
      ASSERT_EQ(LRX_putintparam(r.task, LRX_IPAR_PTF_WRITE_TRANSFORM, variant == 1 ? LRX_ON : LRX_OFF), 0);
      ASSERT_EQ(LRX_readptfstring(r.task, text.c_str()), 0) << text;
      prev = text;
      text = r.write();
      if (round > 0) EXPECT_EQ(text, prev) << variant;
    }
  }
}

// Linear problems from outside solve to the same optimum after a round trip.
TEST(LyraxWpptask, NetlibSolvesToTheSameOptimum) {
  const char *env = getenv("LYRAX_SHARED_DATA_DIR");
  const std::string dir = env ? std::string(env) + "/netlib" : lyraxtest::shared_data("netlib");
  if (!lyraxtest::file_exists(dir + "/afiro.mps.gz")) GTEST_SKIP() << "the Netlib files are not in ../shared/data";
  for (const char *name : {"afiro", "sc50b", "adlittle", "blend", "share2b"}) {
    Task t;
    ASSERT_EQ(LRX_putintparam(t.task, LRX_IPAR_READ_MPS_FORMAT, LRX_MPS_FORMAT_STRICT), 0);
    ASSERT_EQ(LRX_readdata(t.task, (dir + "/" + name + ".mps.gz").c_str()), 0) << name;
    const std::string text = t.write();
    Task back;
    ASSERT_EQ(LRX_readptfstring(back.task, text.c_str()), 0) << name;
    EXPECT_EQ(back.write(), text) << name;
    double obj[2] = {0, 0};
    for (int k = 0; k < 2; k++) {
      LRXtask_t task = k ? back.task : t.task;
      ASSERT_EQ(LRX_putintparam(task, LRX_IPAR_NUM_THREADS, 1), 0);
      LRXrescodee trm = LRX_RES_OK;
      ASSERT_EQ(LRX_optimizetrm(task, &trm), 0) << name;
      int32_t solsta = -1;
      ASSERT_EQ(LRX_getsolsta(task, LRX_SOL_ITR, &solsta), 0);
      EXPECT_EQ(solsta, LRX_SOL_STA_OPTIMAL) << name;
      ASSERT_EQ(LRX_getprimalobj(task, LRX_SOL_ITR, &obj[k]), 0);
    }
    EXPECT_NEAR(obj[0], obj[1], 1e-8 * std::max(1.0, std::fabs(obj[0]))) << name;
  }
}

// One conic file through PTF: read, written with the transform off, read back and compared item
// by item in the writer's order; then, when asked, the fixed point with the transform on.
void ptfroundtrip(const std::string &file, const std::string &label, bool fixedpoint) {
  Task t;
  ASSERT_EQ(LRX_readdata(t.task, file.c_str()), 0) << label;
  ASSERT_EQ(LRX_putintparam(t.task, LRX_IPAR_PTF_WRITE_TRANSFORM, LRX_OFF), 0);
  const std::string text = t.write();
  Task back;
  ASSERT_EQ(LRX_readptfstring(back.task, text.c_str()), 0) << label;
  const Snapshot x = snapshot(t.task), y = snapshot(back.task);
  compare(x, y, byorder(x));
  if (!fixedpoint) return;
  // With the transform on, the text read back and written again is a fixed point after one round.
  auto rewrite = [&label](const std::string &in) {
    Task r;
    EXPECT_EQ(LRX_readptfstring(r.task, in.c_str()), 0) << label;
    EXPECT_EQ(LRX_putintparam(r.task, LRX_IPAR_PTF_WRITE_TRANSFORM, LRX_ON), 0);
    return r.write();
  };
  const std::string w2 = rewrite(rewrite(text));
  EXPECT_EQ(rewrite(w2), w2) << label;
}

std::vector<std::string> shareddata(const char *sub, const std::string &suffix) {
  const char *env = getenv("LYRAX_SHARED_DATA_DIR");
  const std::string root = env ? std::string(env) + "/" + sub : lyraxtest::shared_data(sub);
  std::vector<std::string> files;
  if (!lyraxtest::file_exists(root)) return files;
  for (auto &e : std::filesystem::recursive_directory_iterator(root)) {
    const std::string f = e.path().string();
    if (f.size() > suffix.size() && f.substr(f.size() - suffix.size()) == suffix) files.push_back(f);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Every shared conic library file (CBF) and every SDPLIB problem (as CBF through sdpa2cbf) makes
// the round trip; the files are dealt out over the instances so that the test's shards share them.
class LyraxWpptaskRoundTrip : public ::testing::TestWithParam<int> {};
constexpr int kRoundTripParts = 8;

// The fixed point takes three more writes and reads; under the sanitizers that is kept to the files
// below this size, which use every writer path the large ones do.
bool smallfile(const std::string &path) {
  return !lyraxtest::kSanitized || std::filesystem::file_size(path) < 256000;
}

TEST_P(LyraxWpptaskRoundTrip, CblibFiles) {
  const std::vector<std::string> files = shareddata("cblib", ".cbf.gz");
  if (files.empty()) GTEST_SKIP() << "the CBLIB files are not in ../shared/data";
  for (size_t k = GetParam(); k < files.size(); k += kRoundTripParts)
    if (lyraxtest::in_sanitized_scope(files[k])) ptfroundtrip(files[k], files[k], smallfile(files[k]));
}

TEST_P(LyraxWpptaskRoundTrip, SdplibFiles) {
  const std::vector<std::string> files = shareddata("sdplib", ".dat-s.gz");
  if (files.empty()) GTEST_SKIP() << "the SDPLIB files are not in ../shared/data";
  const std::string dir = lyraxtest::temp_dir("lyraxwpptasksdp");
  for (size_t k = GetParam(); k < files.size(); k += kRoundTripParts) {
    if (!lyraxtest::in_sanitized_scope(files[k])) continue;
    std::string text, err;
    ASSERT_TRUE(lyraxtest::sdpa2cbf(files[k], &text, &err)) << files[k] << ": " << err;
    const std::string cbf = dir + "/sdpa.cbf";
    FILE *out = fopen(cbf.c_str(), "wb");
    ASSERT_TRUE(out);
    ASSERT_EQ(fwrite(text.data(), 1, text.size(), out), text.size());
    fclose(out);
    ptfroundtrip(cbf, files[k], smallfile(files[k]));
  }
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Parts, LyraxWpptaskRoundTrip, ::testing::Range(0, kRoundTripParts));

// The writer and both entries give 1051 and leak nothing when any allocation fails.
TEST(LyraxWpptask, OutOfMemory) {
  Task src;
  richtask(src.task);
  const std::string text = src.write();
  const std::string in = src.path(), out = src.path("o.ptf");
  for (int what = 0; what < 3; what++) {
    bool done = false;
    for (int64_t n = 1; n < 20000 && !done; n++) {
      lyraxtest::FailAlloc fa;
      LRXenv_t env = nullptr;
      LRXtask_t task = nullptr;
      int r = lyraxtest::makeenvfailing(&env, &fa);
      if (!r) r = LRX_maketask(env, 0, 0, &task);
      if (!r && what == 2) r = LRX_readptfstring(task, text.c_str());
      ASSERT_EQ(r, 0);
      fa.fail_at = fa.count + n;
      if (what == 0) r = LRX_readptfstring(task, text.c_str());
      if (what == 1) {
        sysfile *f = nullptr;
        int32_t status = 0;
        sysfile_open(filesys(), in.c_str(), 0, 1, 0, 0, SYSFILE_NONE, 0, &f, &status);
        r = status ? LRX_RES_ERR_SPACE : lyraxrpptask_readstream(task, f);
        sysfile_close(&f);
      }
      if (what == 2) r = LRX_writedata(task, out.c_str());
      done = !fa.failed;
      if (done)
        EXPECT_EQ(r, 0);
      else
        EXPECT_EQ(r, LRX_RES_ERR_SPACE) << what << " " << n;
      LRX_deletetask(&task);
      LRX_deleteenv(&env);
      EXPECT_EQ(fa.live, 0) << what << " " << n;
    }
    EXPECT_TRUE(done) << what;
  }
}

}  // namespace
