// LP text reader: the syntax and its meaning through LRX_readlpstring (a table
// of texts with the exact task they give or the code they fail with), the
// accumulator, errors with their lines, hostile inputs, and running out of
// memory.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lyrax.h"
#include "lyrax/lyraxrlp.h"
#include "cpub/sysenv.h"
#include "support/tasksnap.h"
#include "support/testsupport.h"
#include "support/testtask.h"

namespace {

using lyraxtest::SnapCon;
using lyraxtest::SnapVar;
using lyraxtest::TaskSnap;

// Open sides of a bound come back from the snapshot as exactly plus or minus this value, so the
// checks compare against it with plain equality.
constexpr double kInf = 1e30;
using Q = std::map<std::pair<std::string, std::string>, double>;

// One row of the table. A null check means that only the returned code is tested, as in the rows
// that must fail.
struct Case {
  const char *text;
  int code;
  std::function<void(const TaskSnap &)> check;
};

// Looks the variable up by name and compares every property exactly, without a tolerance, so a
// coefficient such as 3E-2 must be read as the very double 0.03. The assertion leaves only this
// helper when the name is missing; the calling test goes on with its next check. The defaults
// stand for a continuous variable with no cost.
void var(const TaskSnap &s, const char *name, int bk, double bl, double bu, double c = 0, int type = LRX_VAR_TYPE_CONT) {
  auto it = s.vars.find(name);
  ASSERT_NE(it, s.vars.end()) << "no variable " << name;
  const SnapVar &v = it->second;
  EXPECT_EQ(v.bk, bk) << name;
  EXPECT_EQ(v.bl, bl) << name;
  EXPECT_EQ(v.bu, bu) << name;
  EXPECT_EQ(v.c, c) << name;
  EXPECT_EQ(v.type, type) << name;
}

// Checks the constraint at position i, so the order of the text matters here. The whole row map is
// compared: a surplus entry fails as well as a missing one, and leaving row out demands that the
// constraint has no linear entries. An unnamed constraint is expected under the empty name.
void con(const TaskSnap &s, size_t i, const char *name, int bk, double bl, double bu,
         const std::map<std::string, double> &row = {}) {
  // Must be fatal, because the next line takes a reference into the vector at i.
  ASSERT_LT(i, s.cons.size());
  const SnapCon &k = s.cons[i];
  EXPECT_EQ(k.name, name);
  EXPECT_EQ(k.bk, bk) << name;
  EXPECT_EQ(k.bl, bl) << name;
  EXPECT_EQ(k.bu, bu) << name;
  EXPECT_EQ(k.row, row) << name;
}

// The vector keeps the order of the variables in the task, which the lookup by name in var cannot
// show. For a fresh task that is the order in which the text first mentions them.
std::vector<std::string> names(const TaskSnap &s) { return s.varnames; }

// Two codes separate the failures in this table. The format code is expected where a construct has
// begun and cannot be completed, such as a bracket that is not closed. The missing-end code is
// expected where what was read so far could stand, but the next token neither continues it nor is
// the end keyword: in 3 [ x ^ 2 ] the 3 passes as a constant and the bracket then has no sign
// before it.
const std::vector<Case> kCases = {
    // The document and its sections.
    {"MAXIMIZE obj: x + 2 y subject to c1: x + y <= 4 bounds x <= 3 end", 0,
     [](const TaskSnap &s) {
       EXPECT_EQ(s.sense, LRX_OBJECTIVE_SENSE_MAXIMIZE);
       EXPECT_EQ(names(s), (std::vector<std::string>{"x", "y"}));
       // The bounds line gives only an upper value, so the default lower bound 0 stays and the two
       // together make the range 0 to 3. The variable y has no bounds line and keeps 0 to
       // infinity.
       var(s, "x", LRX_BK_RA, 0, 3, 1);
       var(s, "y", LRX_BK_LO, 0, kInf, 2);
       ASSERT_EQ(s.cons.size(), 1u);
       con(s, 0, "c1", LRX_BK_UP, -kInf, 4, {{"x", 1}, {"y", 1}});
     }},
    {"min x end", 0,
     [](const TaskSnap &s) {
       EXPECT_EQ(s.sense, LRX_OBJECTIVE_SENSE_MINIMIZE);
       EXPECT_EQ(s.cons.size(), 0u);
       var(s, "x", LRX_BK_LO, 0, kInf, 1);
     }},
    {"min end", 0, [](const TaskSnap &s) { EXPECT_EQ(s.vars.size() + s.cons.size(), 0u); }},
    {"min x", LRX_RES_ERR_READ_LP_MISSING_END_TAG, nullptr},
    {"", LRX_RES_ERR_LP_FILE_FORMAT, nullptr},
    {"x + y end", LRX_RES_ERR_LP_FILE_FORMAT, nullptr},
    {"minimize obj: 3 x - 5 + 2 end", 0,
     [](const TaskSnap &s) {
       // Numbers without a name add up in the objective's constant: -5 + 2 = -3. The 3 before x
       // stays a coefficient.
       EXPECT_EQ(s.cfix, -3);
       var(s, "x", LRX_BK_LO, 0, kInf, 3);
     }},
    {"min obj: x end 4 + garbage [", 0, [](const TaskSnap &s) { EXPECT_EQ(s.cfix, 0); }},
    {"min \\ a comment: st x\nx \\ another\n end", 0, [](const TaskSnap &s) { EXPECT_EQ(s.vars.size(), 1u); }},
    {"min obj: 2 x + 3 x - x - 2 y + 2 y end", 0,
     [](const TaskSnap &s) {
       // Repeated terms are summed: 2 + 3 - 1 = 4 for x. The terms of y cancel to 0, yet y still
       // exists as a variable.
       var(s, "x", LRX_BK_LO, 0, kInf, 4);
       var(s, "y", LRX_BK_LO, 0, kInf, 0);
     }},
    // Quadratic blocks.
    {"maximize obj: - [ x ^ 2 + 4 x * y ]/2 end", 0,
     [](const TaskSnap &s) { EXPECT_EQ(s.qobj, (Q{{{"x", "x"}, -1}, {{"y", "x"}, -2}})); }},
    {"min subject to c1: [ x ^ 2 ] <= 1 end", 0,
     [](const TaskSnap &s) {
       ASSERT_EQ(s.cons.size(), 1u);
       // Quadratic entries are stored for the form one half x'Qx, so x ^ 2 without a division is
       // stored as 2. With the /2 of an objective block the same term gives 1. A product of two
       // different variables is stored once, under the later variable first, with its plain
       // coefficient.
       EXPECT_EQ(s.cons[0].q, (Q{{{"x", "x"}, 2}}));
     }},
    {"min obj: [ - x ^ 2 ] + [ y ^ 2 ] end", 0,
     [](const TaskSnap &s) { EXPECT_EQ(s.qobj, (Q{{{"x", "x"}, -2}, {{"y", "y"}, 2}})); }},
    {"min obj: [ 3 y * x - 2.5 x*x ]/2 end", 0,
     [](const TaskSnap &s) { EXPECT_EQ(s.qobj, (Q{{{"x", "y"}, 1.5}, {{"x", "x"}, -2.5}})); }},
    {"min obj: 3 [ x ^ 2 ] end", LRX_RES_ERR_READ_LP_MISSING_END_TAG, nullptr},
    {"min obj: [ x ^ 3 ] end", LRX_RES_ERR_LP_FILE_FORMAT, nullptr},
    {"min obj: [ x ^ 2 ]/3 end", LRX_RES_ERR_LP_FILE_FORMAT, nullptr},
    {"min obj: [ x ^ 2 end", LRX_RES_ERR_LP_FILE_FORMAT, nullptr},
    {"min obj: [ x * 2 ] end", LRX_RES_ERR_LP_FILE_FORMAT, nullptr},
    {"min obj: [ x y ] end", LRX_RES_ERR_LP_FILE_FORMAT, nullptr},
    // Names, numbers and keywords.
    {"min x.1 + a/b + p(2) + x1e5 + _!#$%&,;?@'`{|}~ end", 0,
     [](const TaskSnap &s) {
       // Slashes, parentheses and many signs belong to a name once it has begun. The text x1e5 is
       // a single name and is not split into x and a number.
       EXPECT_EQ(names(s), (std::vector<std::string>{"x.1", "a/b", "p(2)", "x1e5", "_!#$%&,;?@'`{|}~"}));
     }},
    {"min 2x end", 0, [](const TaskSnap &s) { var(s, "x", LRX_BK_LO, 0, kInf, 2); }},
    {"min 3E-2 x + 1.5.2 end", LRX_RES_ERR_READ_LP_MISSING_END_TAG, nullptr},
    {"min 3E-2 x + .5 y + 7. z end", 0,
     [](const TaskSnap &s) {
       // A number may start or end with its decimal point, and the exponent letter may be upper
       // case.
       var(s, "x", LRX_BK_LO, 0, kInf, 0.03);
       var(s, "y", LRX_BK_LO, 0, kInf, 0.5);
       var(s, "z", LRX_BK_LO, 0, kInf, 7);
     }},
    {"min 1e x end", LRX_RES_ERR_READ_LP_MISSING_END_TAG, nullptr},
    {"min 2e+ x end", LRX_RES_ERR_READ_LP_MISSING_END_TAG, nullptr},
    {"min 1e999 x end", LRX_RES_ERR_LP_FILE_FORMAT, nullptr},
    {"min x \xC3 end", LRX_RES_ERR_READ_LP_MISSING_END_TAG, nullptr},
    {"MiNiMuM Inf end", LRX_RES_ERR_READ_LP_MISSING_END_TAG, nullptr},
    {"min maxi + mini end", 0, [](const TaskSnap &s) { EXPECT_EQ(names(s), (std::vector<std::string>{"maxi", "mini"})); }},
    {"min st c1: x >= 1 end", 0, [](const TaskSnap &s) { con(s, 0, "c1", LRX_BK_LO, 1, kInf, {{"x", 1}}); }},
    {"min S.T. c1: x >= 1 end", 0, [](const TaskSnap &s) { con(s, 0, "c1", LRX_BK_LO, 1, kInf, {{"x", 1}}); }},
    {"min SUBJECT TO c1: x >= 1 end", 0, [](const TaskSnap &s) { con(s, 0, "c1", LRX_BK_LO, 1, kInf, {{"x", 1}}); }},
    {"min subj\n\n To c1: x >= 1 end", 0, [](const TaskSnap &s) { con(s, 0, "c1", LRX_BK_LO, 1, kInf, {{"x", 1}}); }},
    {"min subject tomato >= 1 end", 0, [](const TaskSnap &s) { con(s, 0, "", LRX_BK_LO, 1, kInf, {{"mato", 1}}); }},
    {"min st subject: x >= 1 end", LRX_RES_ERR_READ_LP_MISSING_END_TAG, nullptr},
    {"min st c1 : x >= 1 end", 0, [](const TaskSnap &s) { con(s, 0, "c1", LRX_BK_LO, 1, kInf, {{"x", 1}}); }},
    {"min st \"my con: end\"\n: \"a b\" + \"st\" >= 1 end", 0,
     [](const TaskSnap &s) { con(s, 0, "my con: end", LRX_BK_LO, 1, kInf, {{"a b", 1}, {"st", 1}}); }},
    {"min st \"x >= 1 end", LRX_RES_ERR_READ_LP_MISSING_END_TAG, nullptr},
    // Constraints and their relations.
    {"min st c1:: 2 <= x + y end", 0,
     [](const TaskSnap &s) { con(s, 0, "c1", LRX_BK_LO, 2, kInf, {{"x", 1}, {"y", 1}}); }},
    {"min st r1:: 1 <= x + y <= 4 r2:: 4 >= x + y >= 1 r3:: -inf <= x end", 0,
     [](const TaskSnap &s) {
       // The two-sided forms give the same range whichever way the relations point: r2 names 4
       // first and still ends with 1 as the lower bound. An infinite left side in r3 leaves the
       // constraint free.
       con(s, 0, "r1", LRX_BK_RA, 1, 4, {{"x", 1}, {"y", 1}});
       con(s, 1, "r2", LRX_BK_RA, 1, 4, {{"x", 1}, {"y", 1}});
       con(s, 2, "r3", LRX_BK_FR, -kInf, kInf, {{"x", 1}});
     }},
    {"min st c1:: 2 <= x + y >= 1 end", LRX_RES_ERR_READ_LP_MISSING_END_TAG, nullptr},
    {"min st c1:: 2 = x end", LRX_RES_ERR_LP_FILE_FORMAT, nullptr},
    {"min st c1:: inf <= x end", LRX_RES_ERR_LP_FILE_FORMAT, nullptr},
    {"min st c1:: 1 <= x = 2 end", LRX_RES_ERR_READ_LP_MISSING_END_TAG, nullptr},
    {"min st c2: x - y c3: x + y <= +inf c4: - x =< -2 c5: x = -3 c6: x >= -inf c7: 2 x => 1 c8: x < 5 c9: x > 2 end", 0,
     [](const TaskSnap &s) {
       // A constraint without any relation is kept as a free one, and the start of the next name
       // ends its expression. An upper side of +inf in c3 and a lower side of -inf in c6 also give
       // free constraints.
       con(s, 0, "c2", LRX_BK_FR, -kInf, kInf, {{"x", 1}, {"y", -1}});
       con(s, 1, "c3", LRX_BK_FR, -kInf, kInf, {{"x", 1}, {"y", 1}});
       // The spellings =< and => mean the same as <= and >=. The strict signs in c8 and c9 are
       // taken as the non-strict ones, so x < 5 is stored with the upper bound 5.
       con(s, 2, "c4", LRX_BK_UP, -kInf, -2, {{"x", -1}});
       con(s, 3, "c5", LRX_BK_FX, -3, -3, {{"x", 1}});
       con(s, 4, "c6", LRX_BK_FR, -kInf, kInf, {{"x", 1}});
       con(s, 5, "c7", LRX_BK_LO, 1, kInf, {{"x", 2}});
       con(s, 6, "c8", LRX_BK_UP, -kInf, 5, {{"x", 1}});
       con(s, 7, "c9", LRX_BK_LO, 2, kInf, {{"x", 1}});
     }},
    {"min st c1: x <= -inf end", LRX_RES_ERR_LP_FILE_FORMAT, nullptr},
    {"min st c1: x >= inf end", LRX_RES_ERR_LP_FILE_FORMAT, nullptr},
    {"min st c1: x = inf end", LRX_RES_ERR_LP_FILE_FORMAT, nullptr},
    {"min st c1: x <= y end", LRX_RES_ERR_LP_FILE_FORMAT, nullptr},
    {"min x st c1: 2 x + 3 x - x >= 1 end", 0, [](const TaskSnap &s) { con(s, 0, "c1", LRX_BK_LO, 1, kInf, {{"x", 4}}); }},
    {"min st 3 x + [ y * z ] >= 1 - x <= 2 end", 0,
     [](const TaskSnap &s) {
       // After the right side 1, the sign in - x opens a second constraint and is not read as a
       // continuation of the first. Neither has a name, so they are told apart by position alone.
       con(s, 0, "", LRX_BK_LO, 1, kInf, {{"x", 3}});
       EXPECT_EQ(s.cons[0].q, (Q{{{"z", "y"}, 1}}));
       con(s, 1, "", LRX_BK_UP, -kInf, 2, {{"x", -1}});
     }},
    // A lone sign, and a constraint's number without a name, are errors also
    // at the start of an expression.
    {"min - end", LRX_RES_ERR_LP_FILE_FORMAT, nullptr},
    {"min x + end", LRX_RES_ERR_LP_FILE_FORMAT, nullptr},
    {"min st c1: 3 >= 1 end", LRX_RES_ERR_LP_FILE_FORMAT, nullptr},
    {"min st c1: x + 3 >= 1 end", LRX_RES_ERR_LP_FILE_FORMAT, nullptr},
    // Bounds lines.
    {"min x bounds x >= 2 x <= 5 end", 0, [](const TaskSnap &s) { var(s, "x", LRX_BK_RA, 0, 5, 1); }},
    {"min x + y bounds x free y >= -inf end", 0,
     [](const TaskSnap &s) {
       var(s, "x", LRX_BK_FR, -kInf, kInf, 1);
       // The relation y >= -inf replaces the default lower bound 0, and as y has no upper bound
       // either it becomes free.
       var(s, "y", LRX_BK_FR, -kInf, kInf, 1);
     }},
    {"min bounds a = -3 -2 <= b b2 <= -2 -1 <= c <= 4 4 >= d >= -1 e <= +inf f <= inf 2 <= g <= +inf "
     "-inf <= h <= 4 4 >= i >= -inf -inf <= j <= +inf -inf <= k \"q n\" FREE 7 >= l end",
     0,
     [](const TaskSnap &s) {
       // The value -3 ends the line for a, and the following -2 starts the line for b. No
       // separator is needed, because one signed number is all that a right side can hold.
       var(s, "a", LRX_BK_FX, -3, -3);
       var(s, "b", LRX_BK_LO, -2, kInf);
       // A negative upper bound does not move the default lower bound. The stored range runs from
       // 0 to -2, which no value satisfies, and the reader still returns 0.
       var(s, "b2", LRX_BK_RA, 0, -2);
       var(s, "c", LRX_BK_RA, -1, 4);
       var(s, "d", LRX_BK_RA, -1, 4);
       // An upper side of +inf changes nothing here, since the default lower bound 0 is kept.
       var(s, "e", LRX_BK_LO, 0, kInf);
       var(s, "f", LRX_BK_LO, 0, kInf);
       var(s, "g", LRX_BK_LO, 2, kInf);
       // An explicit -inf removes the default lower bound, which leaves only the upper side 4.
       // Compare l, where 7 >= l says nothing of the lower side and the range is 0 to 7.
       var(s, "h", LRX_BK_UP, -kInf, 4);
       var(s, "i", LRX_BK_UP, -kInf, 4);
       var(s, "j", LRX_BK_FR, -kInf, kInf);
       var(s, "k", LRX_BK_FR, -kInf, kInf);
       var(s, "q n", LRX_BK_FR, -kInf, kInf);
       var(s, "l", LRX_BK_RA, 0, 7);
     }},
    {"min bounds 2 <= x free end", LRX_RES_ERR_LP_FILE_FORMAT, nullptr},
    {"min bounds 2 <= x free >= 1 end", 0, [](const TaskSnap &s) { var(s, "free", LRX_BK_LO, 1, kInf); }},
    {"min bounds x >= 2 <= 5 end", LRX_RES_ERR_READ_LP_MISSING_END_TAG, nullptr},
    {"min bounds 2 <= x >= 3 end", LRX_RES_ERR_LP_FILE_FORMAT, nullptr},
    {"min bounds 2 <= x = 3 end", LRX_RES_ERR_READ_LP_MISSING_END_TAG, nullptr},
    {"min bounds x end", LRX_RES_ERR_LP_FILE_FORMAT, nullptr},
    {"min bounds x y end", LRX_RES_ERR_LP_FILE_FORMAT, nullptr},
    {"min bounds x = inf end", LRX_RES_ERR_LP_FILE_FORMAT, nullptr},
    {"min bounds x >= inf end", LRX_RES_ERR_LP_FILE_FORMAT, nullptr},
    {"min bounds -inf >= x end", LRX_RES_ERR_LP_FILE_FORMAT, nullptr},
    {"min bounds 2 x end", LRX_RES_ERR_LP_FILE_FORMAT, nullptr},
    // General and binary sections.
    {"min x bounds x >= 0.5 binary x end", 0, [](const TaskSnap &s) { var(s, "x", LRX_BK_RA, 0.5, 1, 1, LRX_VAR_TYPE_INT); }},
    {"min x + y + z + w + v bounds x free y >= -3 z <= 0.5 w = 3 -2 <= v <= 4 binaries x y z w v u end", 0,
     [](const TaskSnap &s) {
       // The binary section makes the variable integer and cuts its bounds to the interval 0 to 1.
       // A tighter bound survives, as 0.5 does for z, while -2 to 4 for v shrinks to 0 to 1. The
       // fixed value 3 of w is left alone, and u, first met in this section, is created with cost
       // 0.
       var(s, "x", LRX_BK_RA, 0, 1, 1, LRX_VAR_TYPE_INT);
       var(s, "y", LRX_BK_RA, 0, 1, 1, LRX_VAR_TYPE_INT);
       var(s, "z", LRX_BK_RA, 0, 0.5, 1, LRX_VAR_TYPE_INT);
       var(s, "w", LRX_BK_FX, 3, 3, 1, LRX_VAR_TYPE_INT);
       var(s, "v", LRX_BK_RA, 0, 1, 1, LRX_VAR_TYPE_INT);
       var(s, "u", LRX_BK_RA, 0, 1, 0, LRX_VAR_TYPE_INT);
     }},
    {"min x general y \"z z\" gen x integers end", 0,
     [](const TaskSnap &s) {
       // A listed variable keeps the bounds it had, and naming x a second time changes nothing.
       var(s, "x", LRX_BK_LO, 0, kInf, 1, LRX_VAR_TYPE_INT);
       // A variable first met in a general section is created fixed at 0. In the objective or a
       // constraint it would have started at 0 to infinity.
       var(s, "y", LRX_BK_FX, 0, 0, 0, LRX_VAR_TYPE_INT);
       var(s, "z z", LRX_BK_FX, 0, 0, 0, LRX_VAR_TYPE_INT);
     }},
    {"min x general x bounds x <= 1 end", LRX_RES_ERR_READ_LP_MISSING_END_TAG, nullptr},
};

// Each text gets a task of its own, so no row depends on an earlier one. A mismatch prints the
// text and the task's last message, which identify the row.
TEST(LyraxRlp, TableOfTexts) {
  for (const Case &c : kCases) {
    lyraxtest::TestTask t;
    EXPECT_EQ(LRX_readlpstring(t, c.text), c.code) << c.text << "\n" << t.lasttext();
    if (c.check) c.check(lyraxtest::snapshot(t));
  }
}

TEST(LyraxRlp, TermsThatCancelStillGiveAnEntry) {
  // The one entry of value 0 reaches the task, which drops it with a warning.
  lyraxtest::TestTask t;
  // The read returns 0 although a warning was raised; the warning shows only in the last code that
  // the task reported.
  EXPECT_EQ(LRX_readlpstring(t, "min st c1: x - x >= 0 end"), 0);
  EXPECT_EQ(t.last(), LRX_RES_WRN_ZEROS_IN_SPARSE_ROW);
  con(lyraxtest::snapshot(t), 0, "c1", LRX_BK_LO, 0, kInf);
}

TEST(LyraxRlp, ErrorsCarryTheLineOfTheToken) {
  struct {
    const char *text;
    int code;
    const char *message;
  } cases[] = {
      {"min x\nst\n c1: x + - >= 1\nend", LRX_RES_ERR_LP_FILE_FORMAT, "Syntax error in an LP file at line: 3."},
      {"min\n st\n c1:: 2 <= x + y\n\n >= 1 end", LRX_RES_ERR_READ_LP_MISSING_END_TAG,
       "Syntax error in LP file on line: 5. Missing End tag?"},
      {"min x\n\\ end\n", LRX_RES_ERR_READ_LP_MISSING_END_TAG, "Syntax error in LP file on line: 3. Missing End tag?"},
      {"\n\nfoo", LRX_RES_ERR_LP_FILE_FORMAT, "Syntax error in an LP file at line: 3."},
  };
  for (auto &c : cases) {
    lyraxtest::TestTask t;
    EXPECT_EQ(LRX_readlpstring(t, c.text), c.code) << c.text;
    EXPECT_EQ(t.lasttext(), c.message) << c.text;
  }
}

TEST(LyraxRlp, ReadsIntoTheTaskAsItIs) {
  // An existing variable x is reused; a null text changes nothing.
  lyraxtest::TestTask t(0, 1);
  ASSERT_EQ(LRX_putvarname(t, 0, "x"), 0);
  // The two zeros are ignored for a free bound; the check further down expects infinite sides.
  ASSERT_EQ(LRX_putvarbound(t, 0, LRX_BK_FR, 0, 0), 0);
  EXPECT_EQ(LRX_readlpstring(t, nullptr), LRX_RES_ERR_NULL_POINTER);
  EXPECT_EQ(LRX_readlpstring(t, "min 5 x + y end"), 0);
  TaskSnap s = lyraxtest::snapshot(t);
  // The name x is matched to index 0 and only y is appended.
  EXPECT_EQ(names(s), (std::vector<std::string>{"x", "y"}));
  // The cost is replaced by 5, but the free bound from before the read stays. The default lower
  // bound 0 goes only to variables that the reader creates.
  var(s, "x", LRX_BK_FR, -kInf, kInf, 5);

  // An error in the third constraint keeps the objective, the first two and
  // the third as far as it was stored.
  lyraxtest::TestTask u;
  EXPECT_EQ(LRX_readlpstring(u, "max 2 x st c1: x >= 1 c2: x <= 2 c3: x + y >= >= end"), LRX_RES_ERR_LP_FILE_FORMAT);
  s = lyraxtest::snapshot(u);
  EXPECT_EQ(s.sense, LRX_OBJECTIVE_SENSE_MAXIMIZE);
  var(s, "x", LRX_BK_LO, 0, kInf, 2);
  ASSERT_EQ(s.cons.size(), 3u);
  con(s, 0, "c1", LRX_BK_LO, 1, kInf, {{"x", 1}});
  con(s, 1, "c2", LRX_BK_UP, -kInf, 2, {{"x", 1}});
  // Only the name of the third constraint is checked; how much of the rest was stored is left
  // open.
  EXPECT_EQ(s.cons[2].name, "c3");
}

// Index 2048 does not fit after doubling 1024, since 2048 places end at index 2047, so the growth
// has to go further, to 3072. Index 3072 is then one past the end and plain doubling to 6144 is
// enough.
TEST(LyraxRlp, AccumulatorGrowsPastTwiceItsCapacity) {
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  lpaccum *a = lyraxrlp_accumcreate(sys);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->capacity, 1024);
  ASSERT_EQ(lyraxrlp_accumadd(a, 7, 1.5), 0);
  ASSERT_EQ(lyraxrlp_accumadd(a, 2048, 2), 0);
  EXPECT_EQ(a->capacity, 3072);
  ASSERT_EQ(lyraxrlp_accumadd(a, 7, -0.5), 0);
  ASSERT_EQ(lyraxrlp_accumadd(a, 3072, 1), 0);
  EXPECT_EQ(a->capacity, 6144);
  int32_t n = 0;
  const int32_t *idx = nullptr;
  const double *val = nullptr;
  // The two pointers are read before the reset and the free below, while the accumulator still
  // holds the entries.
  ASSERT_EQ(lyraxrlp_accumget(a, &n, &idx, &val), 0);
  ASSERT_EQ(n, 3);
  // Entries come in the order of their first addition. Index 7 was added twice and is listed once,
  // with 1.5 - 0.5 = 1, so its value survived the growth in between.
  EXPECT_EQ(std::vector<int32_t>(idx, idx + 3), (std::vector<int32_t>{7, 2048, 3072}));
  EXPECT_EQ(std::vector<double>(val, val + 3), (std::vector<double>{1, 2, 1}));
  // The reset has to clear the mark and the value of each used index as well as the count, or the
  // next expression would start with leftovers.
  lyraxrlp_accumreset(a);
  EXPECT_EQ(a->count, 0);
  EXPECT_EQ(a->marks[2048], 0);
  EXPECT_EQ(a->values[7], 0);
  lyraxrlp_accumfree(&a);
  EXPECT_EQ(sysenv_delete(&sys), 0);

  // The same through a text: 2048 variables first met in a quadratic block,
  // then a linear term on the next one.
  std::string text = "min obj: [ x0 ^ 2";
  for (int j = 1; j < 2048; j++) text += " + x" + std::to_string(j) + " ^ 2";
  // The variable x2048 gets index 2048, which makes the first linear term need more than twice the
  // starting capacity. The term x5 then reaches a variable that so far had only a quadratic entry.
  text += " ]/2 + 3 x2048 + x5 end";
  lyraxtest::TestTask t;
  ASSERT_EQ(LRX_readlpstring(t, text.c_str()), 0);
  TaskSnap s = lyraxtest::snapshot(t);
  EXPECT_EQ(s.vars.size(), 2049u);
  EXPECT_EQ(s.qobj.size(), 2048u);
  var(s, "x2048", LRX_BK_LO, 0, kInf, 3);
  var(s, "x5", LRX_BK_LO, 0, kInf, 1);
}

TEST(LyraxRlp, HostileInputs) {
  // Ten million blanks between two tokens must be skipped without an error.
  const std::string big(10000000, ' ');
  struct {
    std::string text;
    int code;
  } cases[] = {
      {"min \"x", LRX_RES_ERR_READ_LP_MISSING_END_TAG},
      {"min 1e", LRX_RES_ERR_READ_LP_MISSING_END_TAG},
      {"min 2e+", LRX_RES_ERR_READ_LP_MISSING_END_TAG},
      {"min 1e999 end", LRX_RES_ERR_LP_FILE_FORMAT},
      {"min st c:: 1e999 <= x end", LRX_RES_ERR_LP_FILE_FORMAT},
      {"min " + std::string(1000000, '[') + " end", LRX_RES_ERR_LP_FILE_FORMAT},
      {"min " + std::string(1000000, '-') + " x end", LRX_RES_ERR_LP_FILE_FORMAT},
      {"min " + std::string(100000, 'n') + " + " + std::string(100000, 'n') + " end", 0},
      {"min x" + big + "end", 0},
      {"min " + std::string(1000000, 'y') + " end", 0},
      {"min \"" + std::string(1000000, ' '), LRX_RES_ERR_READ_LP_MISSING_END_TAG},
      {"", LRX_RES_ERR_LP_FILE_FORMAT},
  };
  for (auto &c : cases) {
    lyraxtest::TestTask t;
    // Only the first 40 characters are printed, because some of these texts are millions of
    // characters long.
    EXPECT_EQ(LRX_readlpstring(t, c.text.c_str()), c.code) << c.text.substr(0, 40);
  }
  // A zero byte in a file is an invalid character.
  const std::string dir = lyraxtest::temp_dir("lyraxrlp");
  // The explicit length 11 keeps the zero byte and the text after it; a plain C string would end
  // there. For the same reason the case goes through a file and not through LRX_readlpstring.
  lyraxtest::spit(dir + "/zero.lp", std::string("min x \0 end", 11));
  lyraxtest::TestTask t;
  EXPECT_EQ(LRX_readdata(t, (dir + "/zero.lp").c_str()), LRX_RES_ERR_READ_LP_MISSING_END_TAG);
  // A file without a constant, read into a task that had one, has none.
  lyraxtest::spit(dir + "/c.lp", "min x + 7 end");
  lyraxtest::spit(dir + "/n.lp", "min x end");
  ASSERT_EQ(LRX_readdata(t, (dir + "/c.lp").c_str()), 0);
  ASSERT_EQ(LRX_readdata(t, (dir + "/n.lp").c_str()), 0);
  // Starts at a value that neither file holds, so a getter that wrote nothing would be noticed.
  double cfix = -1;
  LRX_getcfix(t, &cfix);
  EXPECT_EQ(cfix, 0);
  std::filesystem::remove_all(dir);
}

// Every allocation of a read of a small mixed-integer quadratic text fails in
// turn: the read answers 1051 and leaves nothing behind.
TEST(LyraxRlp, OutOfMemory) {
  // The text touches a constant, quadratic blocks in the objective and in a constraint, a
  // two-sided constraint, bounds and both integer sections, so that allocations of many parts of
  // the reader get their turn to fail.
  const char *text =
      "max obj: 3 x + 2 y - [ x ^ 2 + 2 x * y ]/2 + 1 st c1: x + y + z <= 4 r:: 1 <= x - z <= 3 "
      "q: [ y ^ 2 ] + x >= -1 bounds x <= 5 -1 <= z <= 1 general y binary z end";
  bool done = false;
  int64_t n = 1;
  for (; n < 5000 && !done; n++) {
    lyraxtest::FailAlloc fa;
    LRXenv_t env = nullptr;
    LRXtask_t task = nullptr;
    int r = lyraxtest::makeenvfailing(&env, &fa);
    if (!r) r = LRX_maketask(env, 0, 0, &task);
    ASSERT_EQ(r, 0);
    // Counted from here, after the environment and the task exist, so that the n-th allocation of
    // the read itself fails and the setup does not.
    fa.fail_at = fa.count + n;
    r = LRX_readlpstring(task, text);
    // If no allocation failed, the read needed fewer than n of them, all positions have been tried
    // and the loop can end.
    done = !fa.failed;
    EXPECT_EQ(r, done ? 0 : LRX_RES_ERR_SPACE) << n;
    LRX_deletetask(&task);
    LRX_deleteenv(&env);
    // Checked only after both deletes, when every block handed out must have come back.
    EXPECT_EQ(fa.live, 0) << n;
  }
  // Tells a finished sweep from one that merely ran into the limit of 5000.
  EXPECT_TRUE(done);
  // A small count would mean that the failures hardly reached the reader.
  EXPECT_GT(n, 20);
}

}  // namespace
