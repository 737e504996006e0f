// OPF text: the reader on a table of strings (codes, lines, task contents),
// the writer's text, the mended faults, and failing-allocator sweeps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lyrax.h"
#include "support/tasksnap.h"
#include "support/testsupport.h"
#include "support/testtask.h"

namespace {

using lyraxtest::TestTask;

// The small readers below start from values that no correct answer has, such as -1 or NAN, so a
// call that writes nothing shows up as a failed comparison in the test.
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
// Asks for the length first and adds one byte for the terminator, so names of any length come back
// whole. The final resize drops that byte again.
std::string varname(LRXtask_t t, int j) {
  int len = 0;
  LRX_getvarnamelen(t, j, &len);
  std::string s(len + 1, '\0');
  LRX_getvarname(t, j, len + 1, s.data());
  s.resize(len);
  return s;
}
// Turns a name into an index, or -1 when the task has no such variable. Cases use it where the
// order in which variables are created is not the point.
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
// A bound key with its lower and upper value, as the two readers below return it.
struct Bound {
  int bk;
  double bl, bu;
};
// The key -1 and the NAN sides equal no expected value, so a failed call cannot pass for a real
// bound.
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
// Collects the quadratic objective as a map from (row, column) to value. Entries given twice are
// added up, so a test sees the matrix and not the way it is stored.
std::map<std::pair<int, int>, double> qobj(LRXtask_t t) {
  std::map<std::pair<int, int>, double> out;
  int64_t n = 0, surp = 0, got = 0;
  LRX_getnumqobjnz64(t, &n);
  // One spare element keeps the vectors non-empty, so data() is a real pointer even when the
  // objective has no quadratic terms.
  std::vector<int> i(n + 1), j(n + 1);
  std::vector<double> v(n + 1);
  surp = n;
  LRX_getqobj64(t, n, &surp, &got, i.data(), j.data(), v.data());
  for (int64_t k = 0; k < got; k++) out[{i[k], j[k]}] += v[k];
  return out;
}
// Returns a constraint's row as a map from column to coefficient. Indexing a missing column yields
// 0, so tests that care about the number of entries check size() as well.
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
  // The searched text is 13 characters long, so the number starts 13 places after the match. A
  // text without it gives -1, which no case expects.
  return at == std::string::npos ? -1 : std::atoi(s.c_str() + at + 13);
}

// ---------------------------------------------------------------------------
// The reader on a table of strings.

struct ReadCase {
  // The OPF text handed to the reader as one string; lines are counted from 1 within it.
  const char *text;
  // The expected return code, 0 for a read that succeeds.
  int code;
  int line;  // of a 1168, 0 for not checked
  // Looks at the task after the read, and may be null. It also runs when the read was meant to
  // fail, so a case can state what a failed read left in the task.
  std::function<void(LRXtask_t)> check;
};

// Each row is a text with its expected outcome. Rows are independent, since the loop at the end
// makes a new task for each, so cases can be added or moved freely.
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
      // Child tags inside a name or after the attributes were read change neither.
      {"[constraints] [con c1] x + [comment 'a much longer attribute text than the name'] [/comment] y "
       "[/con] [/constraints]",
       0, 0, [](LRXtask_t t) { EXPECT_EQ(conname(t, 0), "c1"); }},
      {"[bounds] x1[comment][/comment]2, y >= 1 [cone quad k1] a, b, [comment zz] [/comment] c [/cone] [/bounds]", 0,
       0,
       [](LRXtask_t t) {
         // "x1" and "2" on either side of the comment tag form one name, so the first variable is
         // x12 and not x1.
         EXPECT_EQ(varname(t, 0), "x12");
         char cone[16] = {};
         // The [comment zz] child has an attribute of its own, which must not replace the cone's
         // name.
         LRX_getconename(t, 0, sizeof cone, cone);
         EXPECT_STREQ(cone, "k1");
       }},
      // Expressions.
      {"[objective min] 2 x1 - 3.5e-1 x2 + 4 [/objective]", 0, 0,
       [](LRXtask_t t) {
         EXPECT_EQ(cj(t, var(t, "x1")), 2);
         // The minus sign in front applies to the whole term: 3.5e-1 becomes -0.35.
         EXPECT_EQ(cj(t, var(t, "x2")), -0.35);
         double cfix = 0;
         LRX_getcfix(t, &cfix);
         // A number without a variable becomes the fixed term of the objective.
         EXPECT_EQ(cfix, 4);
       }},
      {"[objective min] x + x [/objective]", 0, 0, [](LRXtask_t t) { EXPECT_EQ(cj(t, 0), 2); }},
      {"[objective min] -(x + y) [/objective]", 0, 0,
       [](LRXtask_t t) {
         // The minus before the parenthesis reaches both terms inside it, not just the first.
         EXPECT_EQ(cj(t, 0), -1);
         EXPECT_EQ(cj(t, 1), -1);
       }},
      {"[objective min] 0.5 (x ^ 2 + 2 x * y) [/objective]", 0, 0,
       [](LRXtask_t t) {
         // The task stores Q of 0.5 x'Qx, lower triangle. Here 0.5 x^2 gives Q00 = 1, and 0.5 * 2
         // xy = 1 xy gives Q10 = 1, because the entry stands for itself and its mirror image.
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
         // The blank before the second comma is no part of the name, while the one inside the
         // quotes is. The single bound then applies to all three names.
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
         // Both sides are stored as written, even with the lower one above the upper; the reader
         // does not judge whether the range can be met.
         Bound b = conbound(t, 0);
         EXPECT_EQ(b.bk, LRX_BK_RA);
         EXPECT_EQ(b.bl, 5);
         EXPECT_EQ(b.bu, 3);
       }},
      {"[constraints] [con] 1 + x >= 4 [/con] [/constraints]", 0, 0,
       [](LRXtask_t t) {
         // The constant on the side of the expression moves over to the bound: 1 + x >= 4 is
         // stored as x >= 3.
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
         // The second tag with the same name refers to the same constraint and replaces it: the
         // row loses its y entry and the upper bound 1 is gone.
         ASSERT_EQ(numcon(t), 1);
         Bound b = conbound(t, 0);
         EXPECT_EQ(b.bk, LRX_BK_LO);
         EXPECT_EQ(b.bl, 0);
         EXPECT_EQ(arow(t, 0).size(), 1u);
       }},
      {"[variables] x1 x2 x3 x4 [/variables]\n[bounds]\n x1, ..., x4 >= 0\n x2 <= 5\n[/bounds]", 0, 0,
       [](LRXtask_t t) {
         // The dots stand for x2 and x3 by the order of the variables, so all four get the lower
         // bound 0. The later x2 <= 5 adds an upper side and keeps the 0, which makes index 1 a
         // range.
         for (int j = 0; j < 4; j++) EXPECT_EQ(varbound(t, j).bk, j == 1 ? LRX_BK_RA : LRX_BK_LO);
       }},
      {"[bounds] x1, ... [/bounds]", 1168, 1, nullptr},
      {"[bounds] [b] x <= 5 [/b] [b] 0 <= x [/b] [/bounds]", 0, 0,
       [](LRXtask_t t) {
         // Statements about one variable add up: the first sets the upper side 5, the second the
         // lower side 0, and neither erases the other.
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
         // The star marks all variables known so far, so x and y both turn into integers.
         for (int j = 0; j < 2; j++) {
           int type = -1;
           LRX_getvartype(t, j, &type);
           EXPECT_EQ(type, LRX_VAR_TYPE_INT);
         }
       }},
      {"[hints] [hint NUMVAR] 1000 [/hint] [hint other] 5 [/hint] [/hints]", 0, 0,
       [](LRXtask_t t) {
         // The NUMVAR hint becomes the reserved space for variables. The hint with an unknown name
         // is passed over without an error.
         int m = 0;
         LRX_getmaxnumvar(t, &m);
         EXPECT_EQ(m, 1000);
       }},
      {"[vendor lyrax] [parameters] [p LRX_IPAR_LOG] 5 [/p] [p LRX_IPAR_NO_SUCH] 1 [/p] [/parameters] [/vendor]", 0,
       0,
       [](LRXtask_t t) {
         // The unknown parameter next to this one does not make the read fail, and LRX_IPAR_LOG is
         // set all the same.
         int v = 0;
         LRX_getintparam(t, LRX_IPAR_LOG, &v);
         EXPECT_EQ(v, 5);
       }},
      {"[vendor lyrax] [parameters] [p LRX_IPAR_OPF_WRITE_HINTS] LRX_OFF [/p] [p LRX_DPAR_OPTIMIZER_MAX_TIME] 12.5 "
       "[/p] [p LRX_DPAR_INTPNT_TOL_PFEAS] abc [/p] [/parameters] [/vendor]",
       0, 0,
       [](LRXtask_t t) {
         // These start values differ from the expected 0 and 12.5, so both must come from the
         // task. LRX_OFF shows that symbolic values are understood.
         int v = 1;
         double d = 0;
         LRX_getintparam(t, LRX_IPAR_OPF_WRITE_HINTS, &v);
         LRX_getdouparam(t, LRX_DPAR_OPTIMIZER_MAX_TIME, &d);
         EXPECT_EQ(v, 0);
         EXPECT_EQ(d, 12.5);
         LRX_getdouparam(t, LRX_DPAR_INTPNT_TOL_PFEAS, &d);
         EXPECT_GT(d, 0);  // text that is no number sets nothing
       }},
      {"[vendor] [/vendor]", 1168, 1, nullptr},
      {"[problemname]my 'task' [/problemname]", 0, 0,
       [](LRXtask_t t) {
         // The text between the tags is taken as it stands, with its quotes and the blank before
         // the closing tag.
         char name[64] = {};
         LRX_gettaskname(t, sizeof name, name);
         EXPECT_STREQ(name, "my 'task' ");
       }},
      {"[solutions] [solution status=OPTIMAL] [/solution] [/solutions]", 1168, 1, nullptr},
      {"[solutions] [solution basic] [var x] sk=BAS lvl=1[/var] [/solution] [/solutions]", 1168, 1, nullptr},
      {"[solutions] [solution integer] [var x] sk=BAS lvl=1[/var] [/solution] [/solutions]", 0, 0,
       [](LRXtask_t t) {
         // The level comes from the lvl item; the cases around this one show that leaving lvl out
         // is an error, as is a basic solution given this way.
         double xx = 0;
         LRX_getxxslice(t, LRX_SOL_ITG, 0, 1, &xx);
         EXPECT_EQ(xx, 1);
       }},
      {"[solutions] [solution integer] [var x] sk=BAS[/var] [/solution] [/solutions]", 1168, 1, nullptr},
      {"[branchpriorities] [var x] 5 up [/var] [/branchpriorities]", 0, 0, nullptr},
      {"[branchpriorities] [var x] 5 sideways [/var] [/branchpriorities]", 1168, 1, nullptr},
  };
  for (const ReadCase &c : cases) {
    // A new task for each row keeps names, bounds and the last message of one case out of the
    // next.
    TestTask t;
    EXPECT_EQ(LRX_readopfstring(t, c.text), c.code) << c.text << "\n" << t.lasttext();
    // The line is compared for code 1168 alone, and not where the row gives 0 for it.
    if (c.code == 1168 && c.line) EXPECT_EQ(errorline(t), c.line) << c.text << "\n" << t.lasttext();
    if (c.check) c.check(t);
  }
}

// ---------------------------------------------------------------------------
// The writer, compared as text.

// Writes the task as OPF (no header, no hints unless asked) and returns the text.
std::string opftext(LRXtask_t t, bool hints = false) {
  const std::string dir = lyraxtest::temp_dir("opfwrite");
  const std::string path = dir + "/x.opf";
  // The header holds a date and a time, which would make the text differ from run to run. Both
  // settings stay changed in the caller's task after the return.
  EXPECT_EQ(LRX_putintparam(t, LRX_IPAR_OPF_WRITE_HEADER, 0), 0);
  EXPECT_EQ(LRX_putintparam(t, LRX_IPAR_OPF_WRITE_HINTS, hints ? 1 : 0), 0);
  // The .opf ending selects the format, so the path must keep it.
  EXPECT_EQ(LRX_writedata(t, path.c_str()), 0);
  std::string text = lyraxtest::slurp(path);
  std::filesystem::remove_all(dir);
  return text;
}

// Each block builds its own task and compares parts of the text, so the expected strings pin
// spacing and number formats. A deliberate change of the layout has to be made here too.
TEST(LyraxOpf, WriterText) {
  {
    // Bare names, an objective with all parts, every row key, runs of bounds.
    TestTask t(0, 0);
    ASSERT_EQ(LRX_readopfstring(t, "[objective minimize 'o b'] 2 x - y + 0.5 (3 x ^ 2 + 2 x * y) - 1.5 [/objective]"
                                   "[constraints] [con r1] 1 <= x + 2 y <= 4 [/con] [con r2] x = 1 [/con]"
                                   "[con r3] [/con] [con r4] y >= 0 [/con] [con r5] x <= 7 [/con] [/constraints]"
                                   "[bounds] [b] x,y <= 5 [/b] [/bounds]"),
              0);
    // The writer puts Q in the parentheses after 0.5: Q00 = 3 prints as it is, Q10 = 1 prints
    // doubled as 2 y * x. Reading this text back therefore gives the same matrix. Constraint r3
    // has neither entries nor bounds and still gets its tag, so that it is not lost.
    EXPECT_EQ(opftext(t),
              "[variables disallow_new_variables]\n  x y\n[/variables]\n\n"
              "[objective minimize 'o b']\n   2 x - y + 0.5 ( 3 x ^ 2 + 2 y * x ) - 1.5\n[/objective]\n\n"
              "[constraints]\n"
              "  [con r1] 1 <= x + 2 y <= 4 [/con]\n"
              "  [con r2]  x = 1 [/con]\n"
              "  [con r3]  [/con]\n"
              "  [con r4] 0 <= y [/con]\n"
              "  [con r5]  x <= 7 [/con]\n"
              "[/constraints]\n\n"
              "[bounds]\n  [b]       -inf <= x,y <= 5 [/b]\n[/bounds]\n\n");
  }
  {
    // One empty name puts prefixes on all; quoted names and their escapes.
    TestTask t(0, 13);
    for (int j = 0; j < 13; j++) ASSERT_EQ(LRX_putvarname(t, j, ("v" + std::to_string(j)).c_str()), 0);
    ASSERT_EQ(LRX_putvarname(t, 12, "y"), 0);
    // This single blank name switches the prefixes on for all the variables, also for those whose
    // own names would do.
    ASSERT_EQ(LRX_putvarname(t, 3, ""), 0);
    ASSERT_EQ(LRX_putvarname(t, 4, "a b"), 0);
    ASSERT_EQ(LRX_putvarname(t, 5, "it's"), 0);
    const std::string text = opftext(t);
    // A prefix is the letter x, the index in ten digits and an underscore, followed by the
    // original name. It makes each name unique and shows its index.
    EXPECT_NE(text.find(" x0000000012_y"), std::string::npos) << text;
    EXPECT_NE(text.find(" 'x0000000003_'"), std::string::npos) << text;
    EXPECT_NE(text.find(" 'x0000000004_a b'"), std::string::npos) << text;
    EXPECT_NE(text.find(" 'x0000000005_it\\'s'"), std::string::npos) << text;
  }
  {
    // Repeated names get prefixes too: otherwise the items merge on the way back.
    TestTask t(2, 2);
    for (int k = 0; k < 2; k++) {
      ASSERT_EQ(LRX_putvarname(t, k, "x"), 0);
      ASSERT_EQ(LRX_putconname(t, k, "c"), 0);
      ASSERT_EQ(LRX_putaij(t, k, k, 1), 0);
    }
    // Both variables are called x and both constraints c. Without prefixes the text would describe
    // one of each.
    const std::string text = opftext(t);
    EXPECT_NE(text.find("  x0000000000_x x0000000001_x\n"), std::string::npos) << text;
    TestTask back;
    ASSERT_EQ(LRX_readopfstring(back, text.c_str()), 0) << back.lasttext();
    EXPECT_EQ(numvar(back), 2);
    EXPECT_EQ(numcon(back), 2);
  }
  {
    TestTask t(0, 2);
    ASSERT_EQ(LRX_putvarname(t, 0, "a b"), 0);
    ASSERT_EQ(LRX_putvarname(t, 1, "it's"), 0);
    // These names are distinct and not empty, so they keep their form without prefixes and just
    // get quotes, with the inner quote escaped.
    const std::string text = opftext(t);
    EXPECT_NE(text.find("  'a b' 'it\\'s'\n"), std::string::npos) << text;
    // Generic names and the objective's generic name.
    ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_WRITE_GENERIC_NAMES, 1), 0);
    // Generic names drop the original text altogether, and the objective, which was given no name,
    // is called obj.
    const std::string g = opftext(t);
    EXPECT_NE(g.find("[objective minimize 'obj']\n"), std::string::npos) << g;
    EXPECT_NE(g.find("  x0000000000 x0000000001\n"), std::string::npos) << g;
  }
  {
    // Ten variables in [0, 1] share one [b] line; a fixed and a free one.
    TestTask t(0, 12);
    for (int j = 0; j < 12; j++) {
      ASSERT_EQ(LRX_putvarname(t, j, ("x" + std::to_string(j)).c_str()), 0);
      ASSERT_EQ(LRX_putvarbound(t, j, LRX_BK_RA, 0, 1), 0);
    }
    // Changing the bounds of 10 and 11 ends the run of equal bounds at x9, so the shared line
    // lists exactly ten names.
    ASSERT_EQ(LRX_putvarbound(t, 10, LRX_BK_FX, 2.5, 2.5), 0);
    ASSERT_EQ(LRX_putvarbound(t, 11, LRX_BK_FR, 0, 0), 0);
    const std::string text = opftext(t);
    EXPECT_NE(text.find("[bounds]\n  [b] 0e+00      <= x0,x1,x2,x3,x4,x5,x6,x7,x8,x9 <= 1 [/b]\n"
                        "  [b]               x10 =  2.5 [/b]\n  [b]               x11 free [/b]\n[/bounds]\n"),
              std::string::npos)
        << text;
  }
  {
    // Header, hints, parameter banners and solution lines.
    TestTask t(1, 1);
    ASSERT_EQ(LRX_putvarname(t, 0, "x"), 0);
    ASSERT_EQ(LRX_putconname(t, 0, "c"), 0);
    ASSERT_EQ(LRX_putaij(t, 0, 0, 1), 0);
    // Brackets and quotes in the task name are there for the header part at the end of this block,
    // where they must come out escaped.
    ASSERT_EQ(LRX_puttaskname(t, "a [b] 'c'"), 0);
    ASSERT_EQ(LRX_putvarsolutionj(t, 0, LRX_SOL_BAS, LRX_SK_BAS, 1.5, 0, 0, 0), 0);
    ASSERT_EQ(LRX_putconsolutioni(t, 0, LRX_SOL_BAS, LRX_SK_UPR, 1.5, 0, -2), 0);
    ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_OPF_WRITE_SOLUTIONS, 1), 0);
    ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_OPF_WRITE_PARAMETERS, 1), 0);
    const std::string text = opftext(t, true);
    EXPECT_EQ(text.find("[comment]"), std::string::npos);
    // Searching backwards from position 0 can match just at the start, so this checks that the
    // text begins with the hints and nothing is written ahead of them.
    EXPECT_EQ(text.rfind("[hints]\n  [hint NUMVAR] 1 [/hint]\n"
                         "  [hint NUMCON] 1 [/hint]\n  [hint NUMANZ] 1 [/hint]\n  [hint NUMQNZ] 0 [/hint]\n"
                         "  [hint NUMCONE] 0 [/hint]\n[/hints]\n\n",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("[vendor lyrax]\n  [parameters]\n    ##################################################\n"
                        "    # INTEGER parameters\n    ##################################################\n"),
              std::string::npos);
    // Builds the expected parameter line. The name after its five-character prefix is padded to 40
    // columns: OPF_WRITE_PARAMETERS has 20 characters and gets 20 blanks. A longer remainder than
    // 40 would make the blank count wrap around.
    auto line = [](const std::string &name, const std::string &value) {
      return "    [p LRX_" + name.substr(0, 5) + name.substr(5) + std::string(40 - (name.size() - 5), ' ') + "] " + value +
             " [/p]\n";
    };
    // One line for each way of writing a value: a switch as LRX_ON, a plain integer in digits, a
    // double in short exponent form and a string in quotes.
    EXPECT_NE(text.find(line("IPAR_OPF_WRITE_PARAMETERS", "LRX_ON")), std::string::npos) << text;
    EXPECT_NE(text.find(line("IPAR_BI_MAX_ITERATIONS", "1000000")), std::string::npos);
    EXPECT_NE(text.find(line("DPAR_DATA_TOL_BOUND_INF", "1e+16")), std::string::npos);
    EXPECT_NE(text.find(line("SPAR_REMOTE_ACCESS_TOKEN", "''")), std::string::npos);
    EXPECT_NE(text.find("\n    ##################################################\n    # DOUBLE parameters\n"),
              std::string::npos);
    EXPECT_NE(text.find("\n    ##################################################\n    # STRING parameters\n"),
              std::string::npos);
    EXPECT_NE(text.find("  [solution basic status=UNKNOWN]\n    # Variable solution\n"
                        "    [var x] sk=BAS    lvl=1.5e+00                sl=0e+00                  su=0e+00       "
                        "           [/var]\n"),
              std::string::npos)
        << text;
    // Constraint lines carry the additional item y, which variable lines lack.
    EXPECT_NE(text.find("    [con c] sk=UPR    lvl=1.5e+00                 y=0e+00                  sl=0e+00    "
                        "              su=-2e+00                 [/con]\n  [/solution]\n[/solutions]\n"),
              std::string::npos)
        << text;
    // With the header: the version, date and time lines.
    ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_OPF_WRITE_HEADER, 1), 0);
    // The file is written directly here because opftext would switch the header off again.
    const std::string dir = lyraxtest::temp_dir("opfheader");
    ASSERT_EQ(LRX_writedata(t, (dir + "/h.opf").c_str()), 0);
    const std::string h = lyraxtest::slurp(dir + "/h.opf");
    std::filesystem::remove_all(dir);
    EXPECT_EQ(h.find("[comment]\n   Written by LYRAX version "), 0u) << h;
    // Just the label is checked, since the date after it changes from day to day.
    EXPECT_NE(h.find("\n   Date "), std::string::npos) << h;
    EXPECT_NE(h.find("[/comment]\n\n[problemname]a \\[b\\] \\'c\\'[/problemname]\n\n[hints]\n"), std::string::npos) << h;
  }
}

// ---------------------------------------------------------------------------
// Faults of the format as first specified, each mended.

// A file names parameters that direct where later data goes, switch on debug
// dumps or carry the access token: none of them is taken, each with warning 515.
TEST(LyraxOpf, ProtectedParametersStayUnchanged) {
  TestTask t;
  const int protectedpars[] = {LRX_SPAR_STAT_FILE_NAME, LRX_SPAR_DATA_FILE_NAME, LRX_SPAR_MIO_DEBUG_STRING,
                               LRX_SPAR_REMOTE_ACCESS_TOKEN};
  // A known value is put in first, so that any change made by the read below can be seen.
  for (int p : protectedpars) ASSERT_EQ(LRX_putstrparam(t, p, "mine"), 0);
  // The read still answers 0: a parameter that is not taken is a warning, not an error.
  // LRX_SPAR_TASK_NAME is not among the protected ones and draws no warning, which keeps the count
  // below at 4.
  ASSERT_EQ(LRX_readopfstring(t, "[vendor lyrax] [parameters]\n"
                                 "[p LRX_SPAR_STAT_FILE_NAME] '/tmp/stolen' [/p]\n"
                                 "[p LRX_SPAR_DATA_FILE_NAME] other.opf [/p]\n"
                                 "[p LRX_SPAR_MIO_DEBUG_STRING] 'dumppresolve' [/p]\n"
                                 "[p LRX_SPAR_REMOTE_ACCESS_TOKEN] 'secret' [/p]\n"
                                 "[p LRX_SPAR_TASK_NAME] fine [/p]\n"
                                 "[/parameters] [/vendor]"),
            0);
  for (int p : protectedpars) {
    char v[64] = {};
    int len = 0;
    ASSERT_EQ(LRX_getstrparam(t, p, sizeof v, &len, v), 0);
    EXPECT_STREQ(v, "mine") << p;
  }
  int warnings = 0;
  for (auto &[code, text] : t.reports)
    if (code == LRX_RES_WRN_PARAM_STR_VALUE) {
      warnings++;
      EXPECT_NE(text.find("(not taken from a data file)"), std::string::npos) << text;
      // The warning may name the parameter but must not repeat the value from the file, as that
      // could be a credential.
      EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    }
  EXPECT_EQ(warnings, 4);
}

// A ' and ] in the objective name or a string value do not open tags on the
// way back, and the access token is never written.
TEST(LyraxOpf, QuotesInNamesAndValuesInjectNothing) {
  TestTask t(0, 1);
  // If the leading quote and bracket were written bare, they would end the name and its tag, and
  // the rest would be read as a parameter setting.
  const char *evil = "'] [vendor lyrax] [parameters] [p LRX_IPAR_LOG] 0 [/p]";
  ASSERT_EQ(LRX_putobjname(t, evil), 0);
  ASSERT_EQ(LRX_putstrparam(t, LRX_SPAR_PARAM_COMMENT_SIGN, evil), 0);
  ASSERT_EQ(LRX_putstrparam(t, LRX_SPAR_REMOTE_ACCESS_TOKEN, "tok-123-secret"), 0);
  ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_LOG, 7), 0);
  ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_OPF_WRITE_PARAMETERS, 1), 0);
  const std::string text = opftext(t);
  EXPECT_EQ(text.find("tok-123-secret"), std::string::npos);
  TestTask back;
  // Three values tell the outcomes apart: 7 comes from the file's own line, 3 would mean that no
  // parameter was read, and 0 that the text inside the name was obeyed.
  ASSERT_EQ(LRX_putintparam(back, LRX_IPAR_LOG, 3), 0);
  ASSERT_EQ(LRX_readopfstring(back, text.c_str()), 0) << back.lasttext();
  EXPECT_EQ(objname(back), evil);
  char v[256] = {};
  int len = 0;
  ASSERT_EQ(LRX_getstrparam(back, LRX_SPAR_PARAM_COMMENT_SIGN, sizeof v, &len, v), 0);
  EXPECT_STREQ(v, evil);
  int log = 0;
  LRX_getintparam(back, LRX_IPAR_LOG, &log);
  EXPECT_EQ(log, 7);  // the file's own [p LRX_IPAR_LOG] line, not the injected 0
}

// A hint above 2^24 items is ignored: no large request reaches the allocator.
TEST(LyraxOpf, HugeHintsAreIgnored) {
  // Declared before the environment because the allocator calls use it until the environment is
  // deleted.
  lyraxtest::FailAlloc fa;
  // Allocator functions that check the size of each request and then pass it on to the test
  // allocator. The bound of 2^30 bytes is far above what this short text needs and far below what
  // the hints would ask for.
  struct Watch {
    static void *malloc_(void *h, size_t n) {
      EXPECT_LT(n, size_t(1) << 30);
      return lyraxtest::failalloc_malloc(h, n);
    }
    static void *calloc_(void *h, size_t n, size_t s) {
      // The two factors are multiplied, since each of them alone may look small.
      EXPECT_LT(n * s, size_t(1) << 30);
      return lyraxtest::failalloc_calloc(h, n, s);
    }
    static void *realloc_(void *h, void *p, size_t n) {
      EXPECT_LT(n, size_t(1) << 30);
      return lyraxtest::failalloc_realloc(h, p, n);
    }
  };
  LRXenv_t env = nullptr;
  ASSERT_EQ(LRX_makeenvalloc(&env, &fa, Watch::malloc_, Watch::calloc_, Watch::realloc_, lyraxtest::failalloc_free,
                             nullptr),
            0);
  LRXtask_t task = nullptr;
  ASSERT_EQ(LRX_maketask(env, 0, 0, &task), 0);
  // The space for nonzeros in a new task is noted first, so the test need not know its default.
  int64_t before = 0;
  LRX_getmaxnumanz64(task, &before);
  // Two hints are above 2^24 = 16777216 and one is negative. They are passed over without an
  // error, since a hint is advice and not part of the problem.
  EXPECT_EQ(LRX_readopfstring(task, "[hints] [hint NUMANZ] 9000000000000 [/hint] [hint NUMVAR] 2000000000 [/hint] "
                                    "[hint NUMCON] -5 [/hint] [/hints]"),
            0);
  int64_t after = 0;
  int maxvar = 0;
  LRX_getmaxnumanz64(task, &after);
  LRX_getmaxnumvar(task, &maxvar);
  EXPECT_EQ(after, before);
  EXPECT_LT(maxvar, 2000000000);
  // The task goes before its environment, and both before fa leaves its scope.
  LRX_deletetask(&task);
  LRX_deleteenv(&env);
}

// "x <= inf" leaves the upper side open, in [bounds] as in [b].
TEST(LyraxOpf, TrailingInfinityLeavesTheSideOpen) {
  TestTask t;
  ASSERT_EQ(LRX_readopfstring(t, "[bounds]\n 0 <= x <= inf\n y <= inf\n z >= -inf\n[/bounds]"), 0);
  // The infinite upper side adds nothing to the lower bound 0 of x, so the key is LO and not a
  // range. For y and z the one stated side is infinite, which leaves them free.
  EXPECT_EQ(varbound(t, 0).bk, LRX_BK_LO);
  EXPECT_EQ(varbound(t, 0).bl, 0);
  EXPECT_EQ(varbound(t, 1).bk, LRX_BK_FR);
  EXPECT_EQ(varbound(t, 2).bk, LRX_BK_FR);
}

// Names with a line feed, a tab, a carriage return, a backslash and bytes
// above 127 read back exactly.
TEST(LyraxOpf, QuotedNamesRoundTrip) {
  TestTask t(1, 3);
  // The last name gathers the characters with a meaning of their own in the format: backslash,
  // both quotes, the comment sign and brackets.
  const std::vector<std::string> names = {"a\nb", "tab\there", "caf\xc3\xa9 \\ \r'\"#[]"};
  for (int j = 0; j < 3; j++) ASSERT_EQ(LRX_putvarname(t, j, names[j].c_str()), 0);
  // The same awkward names also go to the constraint, the cone and the objective, so each kind of
  // name is tested and not just those of variables.
  ASSERT_EQ(LRX_putconname(t, 0, names[2].c_str()), 0);
  const int mem[] = {0, 1, 2};
  ASSERT_EQ(LRX_appendcone(t, LRX_CT_QUAD, 0, 3, mem), 0);
  ASSERT_EQ(LRX_putconename(t, 0, names[0].c_str()), 0);
  ASSERT_EQ(LRX_putaij(t, 0, 2, 1), 0);
  ASSERT_EQ(LRX_putcj(t, 1, 1), 0);
  ASSERT_EQ(LRX_putobjname(t, names[2].c_str()), 0);
  const std::string text = opftext(t);
  TestTask back;
  ASSERT_EQ(LRX_readopfstring(back, text.c_str()), 0) << back.lasttext() << "\n" << text;
  ASSERT_EQ(numvar(back), 3);
  // Compared byte by byte and in index order, so a name that is changed or moved to another
  // variable fails.
  for (int j = 0; j < 3; j++) EXPECT_EQ(varname(back, j), names[j]);
  EXPECT_EQ(conname(back, 0), names[2]);
  EXPECT_EQ(objname(back), names[2]);
  char cone[64] = {};
  LRX_getconename(back, 0, sizeof cone, cone);
  EXPECT_EQ(std::string(cone), names[0]);
}

// ---------------------------------------------------------------------------
// A task made through the interface with every kind of item.

bool near15(double a, double b) { return a == b || std::fabs(a - b) <= 1e-15 * std::max(std::fabs(a), std::fabs(b)); }
// Relative comparison with ten times the tolerance of the one above. The test for equality comes
// first because the difference of two equal infinities is NAN and would fail the second part.
bool near14(double a, double b) { return a == b || std::fabs(a - b) <= 1e-14 * std::max(std::fabs(a), std::fabs(b)); }

// Fills an empty task with each kind of item that the round trip and the memory sweep need. ASSERT
// leaves just this function, so after a failure the caller goes on with a partly built task.
void buildfulltask(LRXtask_t t) {
  const int n = 21;
  ASSERT_EQ(LRX_appendvars(t, n), 0);
  ASSERT_EQ(LRX_appendcons(t, 3), 0);
  for (int j = 0; j < n; j++) {
    const std::string name = j == 0 ? "x 'zero'" : j == 1 ? "b\\ack" : j == 2 ? "caf\xc3\xa9" : "v" + std::to_string(j);
    ASSERT_EQ(LRX_putvarname(t, j, name.c_str()), 0);
    // The bound keys go round by j % 4: lower, range, free, upper. The lower values are negative
    // and the upper ones at least 3, so the ranges are proper ones. Thirds and sevenths have no
    // exact binary form and so need all digits in the text.
    ASSERT_EQ(LRX_putvarbound(t, j, j % 4 == 0 ? LRX_BK_LO : j % 4 == 1 ? LRX_BK_RA : j % 4 == 2 ? LRX_BK_FR : LRX_BK_UP,
                              -1.0 / (j + 1), 3.0 + j / 7.0),
              0);
    // The factor j % 3 - 1 is -1, 0 or 1, so every third cost is zero and the others have mixed
    // signs.
    ASSERT_EQ(LRX_putcj(t, j, (j % 3 - 1) * std::sqrt(2.0 + j)), 0);
  }
  // Replaces the lower bound that the loop gave to variable 20, as the loop makes no fixed
  // variable.
  ASSERT_EQ(LRX_putvarbound(t, 20, LRX_BK_FX, 1.0 / 3, 1.0 / 3), 0);
  for (int j : {4, 7, 20}) ASSERT_EQ(LRX_putvartype(t, j, LRX_VAR_TYPE_INT), 0);
  ASSERT_EQ(LRX_putcfix(t, -2.0 / 7), 0);
  ASSERT_EQ(LRX_putobjsense(t, LRX_OBJECTIVE_SENSE_MAXIMIZE), 0);
  ASSERT_EQ(LRX_putobjname(t, "the 'objective'"), 0);
  const char *cn[] = {"r one", "r2", "r#3"};
  const int bk[] = {LRX_BK_RA, LRX_BK_FX, LRX_BK_UP};
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(LRX_putconname(t, i, cn[i]), 0);
    // Constraint 1 is fixed and needs the same value on both sides; the other two take e as their
    // upper side.
    ASSERT_EQ(LRX_putconbound(t, i, bk[i], -M_PI, i == 1 ? -M_PI : M_E), 0);
    // Row i takes the columns i, i + 3, i + 6 and so on, so each of the 21 columns has exactly one
    // entry and each row seven.
    for (int j = i; j < n; j += 3) ASSERT_EQ(LRX_putaij(t, i, j, 1.0 / (1 + i + j)), 0);
  }
  // Lower triangle, with the row at least as large as the column. The same matrix serves the
  // objective and constraint 2.
  const int qi[] = {0, 1, 1}, qj[] = {0, 0, 1};
  const double qv[] = {2.5, -0.125, 1.0 / 3};
  ASSERT_EQ(LRX_putqobj(t, 3, qi, qj, qv), 0);
  ASSERT_EQ(LRX_putqconk(t, 2, 3, qi, qj, qv), 0);
  const struct {
    int ct, len;
    double par;
  } cones[] = {{LRX_CT_QUAD, 3, 0},   {LRX_CT_RQUAD, 3, 0},  {LRX_CT_PEXP, 3, 0}, {LRX_CT_DEXP, 3, 0},
               {LRX_CT_PPOW, 3, 0.3}, {LRX_CT_DPOW, 3, 0.7}, {LRX_CT_ZERO, 2, 0}};
  // Cones take consecutive variables and share none. Six cones of three and one of two use 20
  // variables, so n must stay at 20 or more if the lengths are kept.
  int first = 0;
  for (int k = 0; k < 7; k++) {
    std::vector<int> mem;
    for (int q = 0; q < cones[k].len; q++) mem.push_back(first + q);
    first += cones[k].len;
    ASSERT_EQ(LRX_appendcone(t, cones[k].ct, cones[k].par, cones[k].len, mem.data()), 0);
    ASSERT_EQ(LRX_putconename(t, k, k == 3 ? "cone 'three'" : ("k" + std::to_string(k)).c_str()), 0);
  }
  // Three solutions of awkward values.
  for (int which : {LRX_SOL_ITR, LRX_SOL_BAS, LRX_SOL_ITG}) {
    std::vector<int> skc(3), skx(n), skn(n, 0);
    std::vector<double> xc(3), xx(n), y(3), slc(3), suc(3), slx(n), sux(n), snx(n);
    for (int i = 0; i < 3; i++) {
      // The remainder by 7 keeps the status codes in 0 to 6, and adding the solution's number
      // gives each solution a different pattern.
      skc[i] = (i + which) % 7;
      xc[i] = std::exp(i + 0.1 * which);
      y[i] = -1.0 / (3 + i);
      // Values near both ends of the range of a double test the exponents as well as the digits.
      slc[i] = 1e-300 * (i + 1);
      suc[i] = 1e300 / (i + 7);
    }
    for (int j = 0; j < n; j++) {
      skx[j] = (j + which) % 7;
      xx[j] = std::sin(j + which);
      slx[j] = j / 3.0;
      sux[j] = -j / 7.0;
      snx[j] = j % 2 ? 0 : 1.0 / (j + 1);
    }
    ASSERT_EQ(LRX_putsolution(t, which, skc.data(), skx.data(), skn.data(), xc.data(), xx.data(), y.data(),
                              slc.data(), suc.data(), slx.data(), sux.data(), snx.data()),
              0);
  }
  // These four settings are read back by name in the round trip test; changing them here means
  // changing the expected values there.
  ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_OPTIMIZER, LRX_OPTIMIZER_DUAL_SIMPLEX), 0);
  ASSERT_EQ(LRX_putintparam(t, LRX_IPAR_NUM_THREADS, 3), 0);
  ASSERT_EQ(LRX_putdouparam(t, LRX_DPAR_INTPNT_TOL_PFEAS, 1.0 / 3), 0);
  ASSERT_EQ(LRX_putstrparam(t, LRX_SPAR_PARAM_COMMENT_SIGN, "%% it's"), 0);
}

// Compares two tasks: the snapshot first, then names, cones and solutions item by item. Numbers
// may differ by a small relative error, while names, keys and cone members must be equal.
void comparetasks(LRXtask_t a, LRXtask_t b) {
  lyraxtest::snapcompare(lyraxtest::snapshot(a), lyraxtest::snapshot(b), "full task", 1e-14);
  EXPECT_EQ(lyraxtest::snapshot(a).varnames, lyraxtest::snapshot(b).varnames);
  EXPECT_EQ(objname(a), objname(b));
  int na = 0, nb = 0;
  LRX_getnumcone(a, &na);
  LRX_getnumcone(b, &nb);
  ASSERT_EQ(na, nb);
  for (int k = 0; k < na; k++) {
    int cta = 0, ctb = 0, la = 0, lb = 0;
    double pa = 0, pb = 0;
    // Room for 30 members is ample for the cones built above, which have at most three. The resize
    // below cuts the vectors to the real length, so unused places do not count.
    std::vector<int> ma(30), mb(30);
    LRX_getcone(a, k, &cta, &pa, &la, ma.data());
    LRX_getcone(b, k, &ctb, &pb, &lb, mb.data());
    EXPECT_EQ(cta, ctb) << k;
    EXPECT_TRUE(near14(pa, pb)) << k;
    ma.resize(la);
    mb.resize(lb);
    EXPECT_EQ(ma, mb) << k;
    char x[64] = {}, y[64] = {};
    LRX_getconename(a, k, sizeof x, x);
    LRX_getconename(b, k, sizeof y, y);
    EXPECT_STREQ(x, y);
  }
  const int n = numvar(a), m = numcon(a);
  for (int which : {LRX_SOL_ITR, LRX_SOL_BAS, LRX_SOL_ITG}) {
    int defa = 0, defb = 0;
    LRX_solutiondef(a, which, &defa);
    LRX_solutiondef(b, which, &defb);
    // A solution has to exist in both tasks or in neither before its values can be compared.
    ASSERT_EQ(defa, defb) << which;
    std::vector<int> skca(m), skcb(m), skxa(n), skxb(n);
    LRX_getskc(a, which, skca.data());
    LRX_getskc(b, which, skcb.data());
    LRX_getskx(a, which, skxa.data());
    LRX_getskx(b, which, skxb.data());
    EXPECT_EQ(skca, skcb);
    EXPECT_EQ(skxa, skxb);
    using getter = LRXrescodee (*)(LRXtask_t, LRXint32t, LRXrealt *);
    // Each getter is paired with its length, n for variables and m for constraints. The integer
    // solution is compared without dual values, and snx is looked at for the interior solution
    // alone.
    std::vector<std::pair<getter, int>> items = {{LRX_getxx, n}, {LRX_getxc, m}};
    if (which != LRX_SOL_ITG)
      items.insert(items.end(), {{LRX_gety, m}, {LRX_getslc, m}, {LRX_getsuc, m}, {LRX_getslx, n}, {LRX_getsux, n}});
    if (which == LRX_SOL_ITR) items.push_back({LRX_getsnx, n});
    for (auto &[get, len] : items) {
      std::vector<double> va(len), vb(len);
      get(a, which, va.data());
      get(b, which, vb.data());
      for (int k = 0; k < len; k++) EXPECT_TRUE(near15(va[k], vb[k])) << which << " " << k << " " << va[k] << " " << vb[k];
    }
  }
}

// Writes the full task, reads the text into b and compares the two. Writing and reading once more
// must then change nothing, which would reveal an error that the tolerances hide.
TEST(LyraxOpf, FullTaskRoundTrip) {
  TestTask a, b, c;
  buildfulltask(a);
  ASSERT_EQ(LRX_putintparam(a, LRX_IPAR_OPF_WRITE_SOLUTIONS, 1), 0);
  ASSERT_EQ(LRX_putintparam(a, LRX_IPAR_OPF_WRITE_PARAMETERS, 1), 0);
  const std::string text = opftext(a, true);
  ASSERT_EQ(LRX_readopfstring(b, text.c_str()), 0) << b.lasttext() << "\n" << text;
  comparetasks(a, b);
  int opt = 0, threads = 0;
  double tol = 0;
  char sign[64] = {};
  int len = 0;
  // Read back one by one, since comparetasks does not look at these parameters itself.
  LRX_getintparam(b, LRX_IPAR_OPTIMIZER, &opt);
  LRX_getintparam(b, LRX_IPAR_NUM_THREADS, &threads);
  LRX_getdouparam(b, LRX_DPAR_INTPNT_TOL_PFEAS, &tol);
  LRX_getstrparam(b, LRX_SPAR_PARAM_COMMENT_SIGN, sizeof sign, &len, sign);
  EXPECT_EQ(opt, LRX_OPTIMIZER_DUAL_SIMPLEX);
  EXPECT_EQ(threads, 3);
  EXPECT_TRUE(near14(tol, 1.0 / 3));
  EXPECT_STREQ(sign, "%% it's");
  // The text of the task read back is a fixed point.
  const std::string again = opftext(b, true);
  ASSERT_EQ(LRX_readopfstring(c, again.c_str()), 0);
  EXPECT_EQ(opftext(c, true), again);
  // Only the selected solutions are written.
  ASSERT_EQ(LRX_putintparam(a, LRX_IPAR_OPF_WRITE_SOL_BAS, 0), 0);
  const std::string some = opftext(a);
  EXPECT_EQ(some.find("[solution basic"), std::string::npos);
  EXPECT_NE(some.find("[solution interior"), std::string::npos);
  EXPECT_NE(some.find("[solution integer"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Out of memory: every allocation of a read and of a write fails in turn.

// Runs op on a fresh task of a failing environment, with the n-th allocation
// after the set-up failing, until a run sees no failure. Each failed run
// answers 1051 and leaves no block behind.
void sweep(const std::function<int(LRXtask_t)> &setup, const std::function<int(LRXtask_t)> &op) {
  bool done = false;
  int64_t n = 1;
  for (; n < 20000 && !done; n++) {
    lyraxtest::FailAlloc fa;
    LRXenv_t env = nullptr;
    LRXtask_t task = nullptr;
    int r = lyraxtest::makeenvfailing(&env, &fa);
    if (!r) r = LRX_maketask(env, 0, 0, &task);
    ASSERT_EQ(r, 0);
    LRX_putintparam(task, LRX_IPAR_LOG, 0);
    ASSERT_EQ(setup(task), 0);
    // The count already includes the set-up, so the n-th allocation from here on fails and none of
    // those before.
    fa.fail_at = fa.count + n;
    r = op(task);
    // No failure means that op made fewer than n allocations, so all of them have been tried. That
    // last run must succeed.
    done = !fa.failed;
    EXPECT_EQ(r, done ? 0 : LRX_RES_ERR_SPACE) << n;
    LRX_deletetask(&task);
    LRX_deleteenv(&env);
    // Checked after the task and the environment are gone, so any block still counted was lost on
    // the way out of the failure.
    EXPECT_EQ(fa.live, 0) << n;
    // Stops at the first wrong run, as the following ones would mostly repeat the same message.
    if (r != (done ? 0 : LRX_RES_ERR_SPACE) || fa.live != 0) break;
  }
  EXPECT_TRUE(done);
  // With K allocations the run for n = K + 1 is the last and n ends at K + 2. The check thus asks
  // for at least 19, so the sweep cannot pass because op did nothing.
  EXPECT_GT(n, 20);
}

TEST(LyraxOpf, OutOfMemory) {
  TestTask a;
  buildfulltask(a);
  ASSERT_EQ(LRX_putintparam(a, LRX_IPAR_OPF_WRITE_SOLUTIONS, 1), 0);
  // Adds sections to the written text, such as branch priorities and a comment with nested tags,
  // so that the allocations made in reading them are swept too.
  const std::string text = opftext(a, true) +
                           "[vendor lyrax] [parameters] [p LRX_IPAR_LOG] 0 [/p] [p LRX_SPAR_TASK_NAME] 'n' [/p] "
                           "[/parameters] [/vendor] [branchpriorities] [var v3] 1 up [/var] [/branchpriorities] "
                           "[comment] [x] [/x] [/comment]";
  sweep([](LRXtask_t) { return 0; }, [&](LRXtask_t t) { return LRX_readopfstring(t, text.c_str()); });
  const std::string dir = lyraxtest::temp_dir("opfnomem");
  const std::string path = dir + "/w.opf";
  // Here the read belongs to the set-up and cannot fail; the failures fall on the write alone.
  // Each run writes to the same path again.
  sweep(
      [&](LRXtask_t t) {
        int r = LRX_readopfstring(t, text.c_str());
        if (!r) r = LRX_putintparam(t, LRX_IPAR_OPF_WRITE_SOLUTIONS, 1);
        if (!r) r = LRX_putintparam(t, LRX_IPAR_OPF_WRITE_PARAMETERS, 1);
        return r;
      },
      [&](LRXtask_t t) { return LRX_writedata(t, path.c_str()); });
  std::filesystem::remove_all(dir);
}

// Hostile arguments and inputs: a null text, tags nested without end, a
// stop asked by the progress callback.
TEST(LyraxOpf, HostileInput) {
  TestTask t;
  EXPECT_EQ(LRX_readopfstring(t, nullptr), LRX_RES_ERR_NULL_POINTER);
  EXPECT_NE(LRX_readopfstring(nullptr, ""), 0);
  std::string deep = "[vendor x]";
  // Tags inside a foreign vendor section are skipped whatever their names, so the depth grows with
  // each of them. The read has to end with a format error and not with an exhausted stack.
  for (int k = 0; k < 100000; k++) deep += "[a]";
  EXPECT_EQ(LRX_readopfstring(t, deep.c_str()), LRX_RES_ERR_OPF_FORMAT);
  // Asks for a stop at the first call made for reading OPF and lets all other callbacks pass.
  struct Stop {
    static LRXint32t cb(LRXtask_t, void *, LRXint32t code, const LRXrealt *, const LRXint32t *, const LRXint64t *) {
      return code == LRX_CALLBACK_READ_OPF ? 1 : 0;
    }
  };
  ASSERT_EQ(LRX_putcallbackfunc(t, Stop::cb, nullptr), 0);
  // The objective asks before it reads anything: the stop ends the read there.
  EXPECT_EQ(LRX_readopfstring(t, "[objective min] x [/objective] [bounds] [b] x >= 1 [/b] [/bounds]"),
            LRX_RES_TRM_USER_CALLBACK);
  // Not even x of the objective may exist, which shows that the stop came before the section was
  // read.
  EXPECT_EQ(numvar(t), 0);
}

// The file dispatch: format 3 by name (plain and compressed) and by number;
// reading clears the task first.
TEST(LyraxOpf, FileDispatch) {
  TestTask t;
  const std::string dir = lyraxtest::temp_dir("opfdispatch");
  const std::string text = "[objective max] 2 x + 3 y [/objective]\n[constraints] [con c] x + y <= 4 [/con] [/constraints]\n";
  lyraxtest::spit(dir + "/a.opf", text);
  lyraxtest::spit(dir + "/a.txt", text);
  // These five variables must be gone after the read; if it added to the task, the count would not
  // be 2.
  ASSERT_EQ(LRX_appendvars(t, 5), 0);
  ASSERT_EQ(LRX_readdata(t, (dir + "/a.opf").c_str()), 0) << t.lasttext();
  EXPECT_EQ(numvar(t), 2);
  int rdvar = 0;
  // The number of variables read is also kept as an information item, which has to agree with the
  // task.
  ASSERT_EQ(LRX_getintinf(t, LRX_IINF_RD_NUMVAR, &rdvar), 0);
  EXPECT_EQ(rdvar, 2);
  // The .txt ending says nothing about the format, so it is passed as a number. The task still
  // holds the first file, and one constraint afterwards shows that it was cleared again.
  ASSERT_EQ(LRX_readdataformat(t, (dir + "/a.txt").c_str(), LRX_DATA_FORMAT_OP, LRX_COMPRESS_NONE), 0);
  EXPECT_EQ(numcon(t), 1);
  // The name carries both choices, .opf for the format and .zst for the compression, in writing as
  // well as in reading.
  ASSERT_EQ(LRX_writedata(t, (dir + "/b.opf.zst").c_str()), 0);
  TestTask u;
  ASSERT_EQ(LRX_readdata(u, (dir + "/b.opf.zst").c_str()), 0) << u.lasttext();
  EXPECT_EQ(arow(u, 0).size(), 2u);
  EXPECT_EQ(cj(u, 1), 3);
  // The unknown tag stands on the third line, and the message must give that line for a file just
  // as it does for a string.
  lyraxtest::spit(dir + "/bad.opf", "[objective min]\n x +\n [foo]");
  EXPECT_EQ(LRX_readdata(u, (dir + "/bad.opf").c_str()), LRX_RES_ERR_OPF_FORMAT);
  EXPECT_NE(u.lasttext().find("line number: 3"), std::string::npos) << u.lasttext();
  std::filesystem::remove_all(dir);
}

}  // namespace
