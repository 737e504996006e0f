// OPF text: the reader on a table of strings (codes, lines, task contents),
// the writer's text, the mended faults, and failing-allocator sweeps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lyrax.h"
#include "support/testsupport.h"
#include "support/testtask.h"

namespace {

using lyraxtest::TestTask;

int numvar(LRXtask_t t) {
  int n = -1;
  LRX_getnumvar(t, &n);
  return n;
}
int numcon(LRXtask_t t) {
  int n = -1;
  LRX_getnumcon(t, &n);
  return n;
}
std::string varname(LRXtask_t t, int j) {
  int len = 0;
  LRX_getvarnamelen(t, j, &len);
  std::string s(len + 1, '\0');
  LRX_getvarname(t, j, len + 1, s.data());
  s.resize(len);
  return s;
}
int var(LRXtask_t t, const char *name) {
  int asgn = 0, j = -1;
  LRX_getvarnameindex(t, name, &asgn, &j);
  return asgn ? j : -1;
}
double cj(LRXtask_t t, int j) {
  double v = NAN;
  LRX_getcj(t, j, &v);
  return v;
}
struct Bound {
  int bk;
  double bl, bu;
};
Bound varbound(LRXtask_t t, int j) {
  Bound b = {-1, NAN, NAN};
  LRX_getvarbound(t, j, &b.bk, &b.bl, &b.bu);
  return b;
}
Bound conbound(LRXtask_t t, int i) {
  Bound b = {-1, NAN, NAN};
  LRX_getconbound(t, i, &b.bk, &b.bl, &b.bu);
  return b;
}
std::map<std::pair<int, int>, double> qobj(LRXtask_t t) {
  std::map<std::pair<int, int>, double> out;
  int64_t n = 0, surp = 0, got = 0;
  LRX_getnumqobjnz64(t, &n);
  std::vector<int> i(n + 1), j(n + 1);
  std::vector<double> v(n + 1);
  surp = n;
  LRX_getqobj64(t, n, &surp, &got, i.data(), j.data(), v.data());
  for (int64_t k = 0; k < got; k++) out[{i[k], j[k]}] += v[k];
  return out;
}
std::map<int, double> arow(LRXtask_t t, int i) {
  int nz = 0;
  LRX_getarownumnz(t, i, &nz);
  std::vector<int> sub(nz + 1);
  std::vector<double> val(nz + 1);
  LRX_getarow(t, i, &nz, sub.data(), val.data());
  std::map<int, double> out;
  for (int k = 0; k < nz; k++) out[sub[k]] = val[k];
  return out;
}
std::string conname(LRXtask_t t, int i) {
  int len = 0;
  LRX_getconnamelen(t, i, &len);
  std::string s(len + 1, '\0');
  LRX_getconname(t, i, len + 1, s.data());
  s.resize(len);
  return s;
}
std::string objname(LRXtask_t t) {
  int len = 0;
  LRX_getobjnamelen(t, &len);
  std::string s(len + 1, '\0');
  LRX_getobjname(t, len + 1, s.data());
  s.resize(len);
  return s;
}

// The line number in the text of the last 1168.
int errorline(const TestTask &t) {
  const std::string s = t.lasttext();
  const size_t at = s.find("line number: ");
  return at == std::string::npos ? -1 : std::atoi(s.c_str() + at + 13);
}

// ---------------------------------------------------------------------------
// The reader on a table of strings.

struct ReadCase {
  const char *text;
  int code;
  int line;  // of a 1168, 0 for not checked
  std::function<void(LRXtask_t)> check;
};

TEST(LyraxOpf, ReadTable) {
  const std::vector<ReadCase> cases = {
      // Tags.
      {"", 0, 0, [](LRXtask_t t) { EXPECT_EQ(numvar(t), 0); }},
      {"some text at the top [ level ] ignored", 1168, 1, nullptr},
      {"plain words only", 0, 0, [](LRXtask_t t) { EXPECT_EQ(numvar(t), 0); }},
      // A closing tag spells the opening tag's name exactly.
      {"[objective min] x [/Objective] [/objective]", 1168, 1, nullptr},
      {"[objective min] x [/objectivexyz]", 0, 0, [](LRXtask_t t) { EXPECT_EQ(numvar(t), 1); }},
      {"[Constraints] [/Constraints]", 0, 0, nullptr},
      {"[Constraints] [/constraints]", 1168, 1, nullptr},
      {"[objective min] x [/objective]\n[/objective]", 1168, 2, nullptr},
      {"[constraints]\n\n[foo] [/foo] [/constraints]", 1168, 3, nullptr},
      {"[vendor other] [foo] text [bar] [/bar] [/foo] [/vendor]", 0, 0, nullptr},
      {"[solutions] [solution basic] [cone k] [/cone] [/solution] [/solutions]", 1168, 1, nullptr},
      {"[constraints] [con] x [/con]", 1172, 0, nullptr},
      {"[objective min] x \\[ [/objective]", 1168, 1, nullptr},
      {"[objective min] 'x # [1]' [/objective]", 0, 0,
       [](LRXtask_t t) { EXPECT_EQ(varname(t, 0), "x # [1]"); }},
      {"it's [objective min] x [/objective]", 0, 0, [](LRXtask_t t) { EXPECT_EQ(numvar(t), 0); }},
      {"[objective min] x # a comment [/objective]\n [/objective]", 0, 0,
       [](LRXtask_t t) { EXPECT_EQ(numvar(t), 1); }},
      // Expressions.
      {"[objective min] 2 x1 - 3.5e-1 x2 + 4 [/objective]", 0, 0,
       [](LRXtask_t t) {
         EXPECT_EQ(cj(t, var(t, "x1")), 2);
         EXPECT_EQ(cj(t, var(t, "x2")), -0.35);
         double cfix = 0;
         LRX_getcfix(t, &cfix);
         EXPECT_EQ(cfix, 4);
       }},
      {"[objective min] x + x [/objective]", 0, 0, [](LRXtask_t t) { EXPECT_EQ(cj(t, 0), 2); }},
      {"[objective min] -(x + y) [/objective]", 0, 0,
       [](LRXtask_t t) {
         EXPECT_EQ(cj(t, 0), -1);
         EXPECT_EQ(cj(t, 1), -1);
       }},
      {"[objective min] 0.5 (x ^ 2 + 2 x * y) [/objective]", 0, 0,
       [](LRXtask_t t) {
         auto q = qobj(t);
         EXPECT_EQ(q.size(), 2u);
         EXPECT_EQ((q[{0, 0}]), 1);
         EXPECT_EQ((q[{1, 0}]), 1);
       }},
      {"[objective min] (x + (y)) [/objective]", 1168, 1, nullptr},
      {"[objective min] x ) [/objective]", 1168, 1, nullptr},
      {"[objective min] x ^ 3 [/objective]", 1168, 1, [](LRXtask_t t) { EXPECT_EQ(cj(t, 0), 0); }},
      {"[objective min] 3 * x [/objective]", 1168, 1, nullptr},
      {"[objective min] 5. x [/objective]", 0, 0, [](LRXtask_t t) { EXPECT_EQ(cj(t, 0), 5); }},
      {"[objective min] 1e x [/objective]", 1168, 1, nullptr},
      {"[objective min] 'x\n", 1168, 0, nullptr},
      {"[integer] x1,x2 , 'x 3' [/integer]", 1168, 1, nullptr},
      {"[bounds] x1,x2 , 'x 3' >= 1 [/bounds]", 0, 0,
       [](LRXtask_t t) {
         ASSERT_EQ(numvar(t), 3);
         EXPECT_EQ(varname(t, 2), "x 3");
         for (int j = 0; j < 3; j++) EXPECT_EQ(varbound(t, j).bk, LRX_BK_LO);
       }},
      {"[bounds] x1,,x2 >= 1 [/bounds]", 1168, 1, nullptr},
      // Sections.
      {"[objective] x [/objective]", 1168, 1, nullptr},
      {"[objective maximize 'profit'] 2 x [/objective]", 0, 0,
       [](LRXtask_t t) {
         int sense = -1;
         LRX_getobjsense(t, &sense);
         EXPECT_EQ(sense, LRX_OBJECTIVE_SENSE_MAXIMIZE);
         EXPECT_EQ(objname(t), "profit");
         EXPECT_EQ(varname(t, 0), "x");
         EXPECT_EQ(cj(t, 0), 2);
       }},
      {"[constraints] [con 'c 1'] 2 x = 3 [/con] [/constraints]", 0, 0,
       [](LRXtask_t t) {
         EXPECT_EQ(conname(t, 0), "c 1");
         Bound b = conbound(t, 0);
         EXPECT_EQ(b.bk, LRX_BK_FX);
         EXPECT_EQ(b.bl, 3);
         EXPECT_EQ(arow(t, 0)[0], 2);
       }},
      {"[constraints] [con] x + y [/con] [/constraints]", 0, 0,
       [](LRXtask_t t) { EXPECT_EQ(conbound(t, 0).bk, LRX_BK_FR); }},
      {"[constraints] [con] 5 <= x <= 3 [/con] [/constraints]", 0, 0,
       [](LRXtask_t t) {
         Bound b = conbound(t, 0);
         EXPECT_EQ(b.bk, LRX_BK_RA);
         EXPECT_EQ(b.bl, 5);
         EXPECT_EQ(b.bu, 3);
       }},
      {"[constraints] [con] 1 + x >= 4 [/con] [/constraints]", 0, 0,
       [](LRXtask_t t) {
         Bound b = conbound(t, 0);
         EXPECT_EQ(b.bk, LRX_BK_LO);
         EXPECT_EQ(b.bl, 3);
       }},
      {"[constraints] [con] 2 x + 1 [/con] [/constraints]", 0, 0,
       [](LRXtask_t t) { EXPECT_EQ(arow(t, 0)[0], 2); }},
      {"[constraints] [con] x y [/con] [/constraints]", 1168, 1, nullptr},
      {"[constraints] [con] x + y z [/con] [/constraints]", 1168, 1, nullptr},
      {"[constraints] [con] 1 <= x <= 2 <= 3 [/con] [/constraints]", 1168, 1, nullptr},
      {"[constraints] [con c1] x + y <= 1 [/con]\n[con c1] x >= 0 [/con] [/constraints]", 0, 0,
       [](LRXtask_t t) {
         ASSERT_EQ(numcon(t), 1);
         Bound b = conbound(t, 0);
         EXPECT_EQ(b.bk, LRX_BK_LO);
         EXPECT_EQ(b.bl, 0);
         EXPECT_EQ(arow(t, 0).size(), 1u);
       }},
      {"[variables] x1 x2 x3 x4 [/variables]\n[bounds]\n x1, ..., x4 >= 0\n x2 <= 5\n[/bounds]", 0, 0,
       [](LRXtask_t t) {
         for (int j = 0; j < 4; j++) EXPECT_EQ(varbound(t, j).bk, j == 1 ? LRX_BK_RA : LRX_BK_LO);
       }},
      {"[bounds] x1, ... [/bounds]", 1168, 1, nullptr},
      {"[bounds] [b] x <= 5 [/b] [b] 0 <= x [/b] [/bounds]", 0, 0,
       [](LRXtask_t t) {
         Bound b = varbound(t, 0);
         EXPECT_EQ(b.bk, LRX_BK_RA);
         EXPECT_EQ(b.bl, 0);
         EXPECT_EQ(b.bu, 5);
       }},
      {"[bounds] [b] 1 <= x <= 2 [/b] [b] -inf <= x <= inf [/b] [/bounds]", 0, 0,
       [](LRXtask_t t) { EXPECT_EQ(varbound(t, 0).bk, LRX_BK_FR); }},
      {"[bounds] [b] x = 2 [/b] [b] y free [/b] [/bounds]", 0, 0,
       [](LRXtask_t t) {
         EXPECT_EQ(varbound(t, 0).bk, LRX_BK_FX);
         EXPECT_EQ(varbound(t, 0).bl, 2);
         EXPECT_EQ(varbound(t, 1).bk, LRX_BK_FR);
       }},
      {"[bounds] [b] x FREE [/b] [/bounds]", 1168, 1, nullptr},
      {"[bounds]\n x FREE\n[/bounds]", 0, 0, [](LRXtask_t t) { EXPECT_EQ(varbound(t, 0).bk, LRX_BK_FR); }},
      {"[variables disallow_new_variables] x [/variables] [objective min] 3 x [/objective]", 0, 0, nullptr},
      {"[variables disallow_new_variables] x [/variables] [objective min] 3 z [/objective]", 1169, 0,
       nullptr},
      {"[variables] x y [/variables] [integer] * [/integer]", 0, 0,
       [](LRXtask_t t) {
         for (int j = 0; j < 2; j++) {
           int type = -1;
           LRX_getvartype(t, j, &type);
           EXPECT_EQ(type, LRX_VAR_TYPE_INT);
         }
       }},
      {"[hints] [hint NUMVAR] 1000 [/hint] [hint other] 5 [/hint] [/hints]", 0, 0,
       [](LRXtask_t t) {
         int m = 0;
         LRX_getmaxnumvar(t, &m);
         EXPECT_EQ(m, 1000);
       }},
      {"[vendor lyrax] [parameters] [p LRX_IPAR_LOG] 5 [/p] [p LRX_IPAR_NO_SUCH] 1 [/p] [/parameters] [/vendor]", 0,
       0,
       [](LRXtask_t t) {
         int v = 0;
         LRX_getintparam(t, LRX_IPAR_LOG, &v);
         EXPECT_EQ(v, 5);
       }},
      {"[vendor lyrax] [parameters] [p LRX_IPAR_OPF_WRITE_HINTS] LRX_OFF [/p] [p LRX_DPAR_OPTIMIZER_MAX_TIME] 12.5 "
       "[/p] [/parameters] [/vendor]",
       0, 0,
       [](LRXtask_t t) {
         int v = 1;
         double d = 0;
         LRX_getintparam(t, LRX_IPAR_OPF_WRITE_HINTS, &v);
         LRX_getdouparam(t, LRX_DPAR_OPTIMIZER_MAX_TIME, &d);
         EXPECT_EQ(v, 0);
         EXPECT_EQ(d, 12.5);
       }},
      {"[vendor] [/vendor]", 1168, 1, nullptr},
      {"[problemname]my 'task' [/problemname]", 0, 0,
       [](LRXtask_t t) {
         char name[64] = {};
         LRX_gettaskname(t, sizeof name, name);
         EXPECT_STREQ(name, "my 'task' ");
       }},
      {"[solutions] [solution status=OPTIMAL] [/solution] [/solutions]", 1168, 1, nullptr},
      {"[solutions] [solution basic] [var x] sk=BAS lvl=1[/var] [/solution] [/solutions]", 1168, 1, nullptr},
      {"[solutions] [solution integer] [var x] sk=BAS lvl=1[/var] [/solution] [/solutions]", 0, 0,
       [](LRXtask_t t) {
         double xx = 0;
         LRX_getxxslice(t, LRX_SOL_ITG, 0, 1, &xx);
         EXPECT_EQ(xx, 1);
       }},
      {"[solutions] [solution integer] [var x] sk=BAS[/var] [/solution] [/solutions]", 1168, 1, nullptr},
      {"[branchpriorities] [var x] 5 up [/var] [/branchpriorities]", 0, 0, nullptr},
      {"[branchpriorities] [var x] 5 sideways [/var] [/branchpriorities]", 1168, 1, nullptr},
  };
  for (const ReadCase &c : cases) {
    TestTask t;
    EXPECT_EQ(LRX_readopfstring(t, c.text), c.code) << c.text << "\n" << t.lasttext();
    if (c.code == 1168 && c.line) EXPECT_EQ(errorline(t), c.line) << c.text << "\n" << t.lasttext();
    if (c.check) c.check(t);
  }
}

}  // namespace
