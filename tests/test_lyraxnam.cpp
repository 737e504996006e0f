// Names of the task and its items, lookups, generated names and name rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lyrax.h"
#include "lyrax/lyraxnam.h"
#include "lyrax/lyraxrec.h"
#include "support/testtask.h"

namespace {

using Task = lyraxtest::TestTask;

// Reads one constraint name through a 256-byte buffer, so names used with it must stay below that
// length with their terminator. EXPECT marks the running test as failed but lets it go on.
std::string conname(LRXtask_t t, int i) {
  char buf[256];
  EXPECT_EQ(LRX_getconname(t, i, sizeof buf, buf), 0);
  return buf;
}

TEST(LyraxNam, FreshTaskAndTaskName) {
  Task t;
  char buf[16];
  // Starting at -1 makes the zero lengths below prove that each call wrote its result.
  int32_t len = -1;
  ASSERT_EQ(LRX_gettaskname(t, sizeof buf, buf), 0);
  EXPECT_STREQ(buf, "");
  LRX_getobjnamelen(t, &len);
  EXPECT_EQ(len, 0);
  LRX_getmaxnamelen(t, &len);
  EXPECT_EQ(len, 0);
  ASSERT_EQ(LRX_puttaskname(t, "mytask"), 0);
  // "mytask" has 6 characters and needs 7 bytes with its terminator, so 6 is the largest size
  // refused and 7 the smallest accepted.
  EXPECT_EQ(LRX_gettaskname(t, 6, buf), LRX_RES_ERR_MAX_LEN_IS_TOO_SMALL);
  ASSERT_EQ(LRX_gettaskname(t, 7, buf), 0);
  EXPECT_STREQ(buf, "mytask");
  ASSERT_EQ(LRX_putobjname(t, "cost"), 0);
  ASSERT_EQ(LRX_getobjname(t, sizeof buf, buf), 0);
  EXPECT_STREQ(buf, "cost");
  LRX_getmaxnamelen(t, &len);
  // The maximum runs over the task name (6) and the objective name (4); the shorter name put later
  // does not lower it.
  EXPECT_EQ(len, 6);
}

TEST(LyraxNam, PutGetAndLookup) {
  Task t;
  ASSERT_EQ(LRX_appendcons(t, 4), 0);
  ASSERT_EQ(LRX_appendvars(t, 2), 0);
  ASSERT_EQ(LRX_putconname(t, 0, "alpha"), 0);
  ASSERT_EQ(LRX_putconname(t, 1, "beta"), 0);
  ASSERT_EQ(LRX_putvarname(t, 1, "x"), 0);
  // Four constraints have the indices 0 to 3, so 4 is the first one out of range.
  EXPECT_EQ(LRX_putconname(t, 4, "bad"), LRX_RES_ERR_INDEX_IS_TOO_LARGE);
  int32_t found, idx;
  ASSERT_EQ(LRX_getconnameindex(t, "beta", &found, &idx), 0);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(idx, 1);
  // An unknown name is no error: the call answers 0, clears found and sets idx to 4, here the
  // number of constraints.
  ASSERT_EQ(LRX_getconnameindex(t, "gamma", &found, &idx), 0);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(idx, 4);
  ASSERT_EQ(LRX_getvarnameindex(t, "x", &found, &idx), 0);
  EXPECT_EQ(idx, 1);
  // With the table: the same name again is fine, another item's name is refused.
  ASSERT_EQ(LRX_putconname(t, 0, "alpha"), 0);
  EXPECT_EQ(LRX_putconname(t, 2, "alpha"), LRX_RES_ERR_DUP_NAME);
  EXPECT_NE(t.lasttext().find("LRX_PI_CON"), std::string::npos);
  // A refused put must leave the item as it was, here without a name.
  EXPECT_EQ(conname(t, 2), "");
  ASSERT_EQ(LRX_getconnameindex(t, "alpha", &found, &idx), 0);
  EXPECT_EQ(idx, 0);
  // Clearing a name: no longer found.
  ASSERT_EQ(LRX_putconname(t, 1, ""), 0);
  ASSERT_EQ(LRX_getconnameindex(t, "beta", &found, &idx), 0);
  EXPECT_EQ(found, 0);
  // A longer name moves to the end of the pool, a shorter one is written in place.
  ASSERT_EQ(LRX_putconname(t, 0, "alphabet"), 0);
  ASSERT_EQ(LRX_putconname(t, 0, "al"), 0);
  EXPECT_EQ(conname(t, 0), "al");
  // After two replacements the table has to know the current name, not just the pool.
  ASSERT_EQ(LRX_getconnameindex(t, "al", &found, &idx), 0);
  EXPECT_EQ(found, 1);
  // Blank and missing names in a lookup are reported, never read.
  EXPECT_EQ(LRX_getconnameindex(t, "", &found, &idx), LRX_RES_ERR_BLANK_NAME);
  EXPECT_EQ(LRX_getconnameindex(t, nullptr, &found, &idx), LRX_RES_ERR_BLANK_NAME);
  EXPECT_EQ(LRX_getconnameindex(nullptr, "al", &found, &idx), LRX_RES_ERR_NULL_TASK);
  // The task is checked before the other arguments, so the null task decides the code even when
  // all pointers are null.
  EXPECT_EQ(LRX_getvarnameindex(nullptr, nullptr, nullptr, nullptr), LRX_RES_ERR_NULL_TASK);
  // Buffer too small: 1750 and "" in the buffer.
  char small[2] = {'z', 'z'};
  EXPECT_EQ(LRX_getconname(t, 0, 2, small), LRX_RES_ERR_NAME_MAX_LEN);
  // The 'z' fill shows that the terminator was written by the failing call.
  EXPECT_EQ(small[0], 0);
  char fits[3];
  EXPECT_EQ(LRX_getconname(t, 0, 3, fits), 0);
  int32_t len;
  LRX_getconnamelen(t, 0, &len);
  EXPECT_EQ(len, 2);
}

// Duplicates are accepted by put until a lookup needs the table; that lookup then reports the
// pair. Once the names differ, the same lookup works again, so its failure leaves nothing behind
// that blocks a later one.
TEST(LyraxNam, DuplicatesBeforeTheFirstLookup) {
  Task t;
  ASSERT_EQ(LRX_appendcons(t, 3), 0);
  ASSERT_EQ(LRX_putconname(t, 0, "a"), 0);
  ASSERT_EQ(LRX_putconname(t, 1, "a"), 0);  // allowed while no table exists
  int32_t found, idx;
  EXPECT_EQ(LRX_getconnameindex(t, "a", &found, &idx), LRX_RES_ERR_DUPLICATE_CONSTRAINT_NAMES);
  // The order of the two numbers is pinned as well: 1 and 0 for this pair, 0 and 1 for the "ab"
  // pair below.
  EXPECT_NE(t.lasttext().find("Constraint number 1 and 0"), std::string::npos) << t.lasttext();
  ASSERT_EQ(LRX_putconname(t, 0, "ab"), 0);
  ASSERT_EQ(LRX_putconname(t, 1, "ab"), 0);
  EXPECT_EQ(LRX_getconnameindex(t, "ab", &found, &idx), LRX_RES_ERR_DUPLICATE_CONSTRAINT_NAMES);
  EXPECT_NE(t.lasttext().find("Constraint number 0 and 1"), std::string::npos) << t.lasttext();
  // Distinct names that share prefixes are no duplicates.
  ASSERT_EQ(LRX_putconname(t, 1, "a"), 0);
  ASSERT_EQ(LRX_putconname(t, 2, "b"), 0);
  ASSERT_EQ(LRX_getconnameindex(t, "b", &found, &idx), 0);
  EXPECT_EQ(idx, 2);
}

TEST(LyraxNam, PoolCompactionKeepsEveryName) {
  Task t;
  ASSERT_EQ(LRX_appendcons(t, 50), 0);
  ASSERT_EQ(LRX_appendvars(t, 50), 0);
  for (int round = 0; round < 20; round++)
    for (int i = 0; i < 50; i++) {
      // The suffix grows from 0 to 6 letters and then drops back to 0, so names are replaced by
      // longer, shorter and equal ones. Round 19 is the last and leaves 19 % 7 = 5 letters, as in
      // "c0xxxxx".
      std::string n = "c" + std::to_string(i) + std::string(round % 7, 'x');
      ASSERT_EQ(LRX_putconname(t, i, n.c_str()), 0);
      ASSERT_EQ(LRX_putvarname(t, i, ("v" + std::to_string(i)).c_str()), 0);
    }
  for (int i = 0; i < 50; i++) EXPECT_EQ(conname(t, i), "c" + std::to_string(i) + std::string(19 % 7, 'x'));
  lyraxtask *task = t;
  // The final names need 440 bytes for constraints and 190 for variables with terminators, 630 in
  // all, so the limit leaves ample slack but bounds the growth.
  EXPECT_LE(task->nam.cap, 4096u);  // the garbage of replaced names is reclaimed
  int32_t found, idx;
  ASSERT_EQ(LRX_getvarnameindex(t, "v49", &found, &idx), 0);
  EXPECT_EQ(idx, 49);
}

std::vector<std::string> varnames(LRXtask_t t, int n) {
  std::vector<std::string> out;
  char buf[64];
  for (int j = 0; j < n; j++) {
    EXPECT_EQ(LRX_getvarname(t, j, sizeof buf, buf), 0);
    out.push_back(buf);
  }
  return out;
}

TEST(LyraxNam, GeneratedNames) {
  Task t;
  ASSERT_EQ(LRX_appendvars(t, 6), 0);
  int32_t subj[] = {0, 1, 2, 3, 4, 5};
  int32_t dims[] = {2, 3};
  // The last dimension runs fastest. Without a list of positions the shape must hold as many
  // elements as there are variables, here 2 * 3 = 6.
  ASSERT_EQ(LRX_generatevarnames(t, 6, subj, "x[%0,%1]", 2, dims, nullptr), 0);
  EXPECT_EQ(varnames(t, 6),
            (std::vector<std::string>{"x[0,0]", "x[0,1]", "x[0,2]", "x[1,0]", "x[1,1]", "x[1,2]"}));
  // Explicit positions replace the running count: 5 = 1 * 3 + 2 gives [1,2]. In the format, %%
  // prints one percent sign, and %2 names a dimension that a two-dimensional shape lacks, which
  // prints as a question mark.
  int64_t sp[] = {5, 0};
  ASSERT_EQ(LRX_generatevarnames(t, 2, subj, "y[%{0},%1]%%%2", 2, dims, sp), 0);
  EXPECT_EQ(varnames(t, 2), (std::vector<std::string>{"y[1,2]%?", "y[0,0]%?"}));
  int64_t sp0[] = {0, 0};
  ASSERT_EQ(LRX_generatevarnames(t, 2, subj + 2, "v%0", 0, nullptr, sp0), 0);
  EXPECT_EQ(varnames(t, 4)[3], "v");
  // The position is the zero-based offset where parsing stops: in "a%x" the x at 2, in "ab%" the
  // end of the string at 3.
  const struct {
    const char *fmt;
    int pos;
  } bad[] = {{"ab%", 3}, {"a%x", 2}, {"%{x}", 2}, {"%{1x", 3}};
  for (auto &b : bad) {
    EXPECT_EQ(LRX_generatevarnames(t, 6, subj, b.fmt, 2, dims, nullptr), LRX_RES_ERR_FORMAT_STRING) << b.fmt;
    EXPECT_NE(t.lasttext().find("position " + std::to_string(b.pos)), std::string::npos) << t.lasttext();
  }
  EXPECT_EQ(LRX_generatevarnames(t, 5, subj, "x%0", 2, dims, nullptr), LRX_RES_ERR_SHAPE_IS_TOO_LARGE);
  // The product of the three dimensions is near 2^93 and does not fit 64 bits; it has to be
  // refused even though one valid position is given.
  int32_t huge[] = {INT32_MAX, INT32_MAX, INT32_MAX};
  EXPECT_EQ(LRX_generatevarnames(t, 1, subj, "x%0", 3, huge, sp0), LRX_RES_ERR_SHAPE_IS_TOO_LARGE);
  int32_t big[] = {INT32_MAX};
  int64_t spbig[] = {INT32_MAX - 1};
  ASSERT_EQ(LRX_generatevarnames(t, 1, subj, "%{0}", 1, big, spbig), 0);
  EXPECT_EQ(varnames(t, 1)[0], "2147483646");
  // With a lookup table in place a generated duplicate is refused.
  int32_t found, idx;
  // Variables 2 and 3 both hold "v" from the format without dimensions. Renaming 3 makes the names
  // distinct before the lookup builds its table.
  ASSERT_EQ(LRX_putvarname(t, 3, "z"), 0);
  ASSERT_EQ(LRX_getvarnameindex(t, "z", &found, &idx), 0);
  int32_t one[] = {4};
  int64_t sp1[] = {0};
  EXPECT_EQ(LRX_generatevarnames(t, 1, one, "z", 0, nullptr, sp1), LRX_RES_ERR_DUP_NAME);
}

TEST(LyraxNam, LpAndMpsRules) {
  for (const char *ok : {"x1", "_a.b", "a(b)", "~"}) EXPECT_EQ(lyraxnam_islpname(ok), 1) << ok;
  for (const char *bad : {"1x", "a b", "a-b", "a:b", "a[1]", "", "\xc3\xa9"}) EXPECT_EQ(lyraxnam_islpname(bad), 0) << bad;
  EXPECT_EQ(lyraxnam_ismpsname("a-b:[1]"), 1);
  EXPECT_EQ(lyraxnam_ismpsname("a b"), 0);
  EXPECT_EQ(lyraxnam_ismpsname(nullptr), 0);
  Task t;
  ASSERT_EQ(LRX_appendcons(t, 1), 0);
  ASSERT_EQ(LRX_appendvars(t, 1), 0);
  ASSERT_EQ(LRX_putvarname(t, 0, "x1"), 0);
  EXPECT_EQ(LRX_analyzenames(t, 0, LRX_NAME_TYPE_LP), 0);  // an unnamed constraint passes
  ASSERT_EQ(LRX_putvarname(t, 0, ""), 0);
  EXPECT_EQ(LRX_analyzenames(t, 0, LRX_NAME_TYPE_LP), LRX_RES_ERR_INVALID_VAR_NAME);
  // The objective of this task has no name either, and the MPS check answers with the code for
  // that name. The general type accepts both blanks.
  EXPECT_EQ(LRX_analyzenames(t, 0, LRX_NAME_TYPE_MPS), LRX_RES_ERR_INVALID_OBJ_NAME);
  EXPECT_NE(t.lasttext().find("''"), std::string::npos);
  EXPECT_EQ(LRX_analyzenames(t, 0, LRX_NAME_TYPE_GEN), 0);
  char buf[32];
  lyraxtask *task = t;
  lyraxnam_writevarname(task, 1, 0, sizeof buf, buf);
  EXPECT_STREQ(buf, "X1");
  int32_t valid;
  ASSERT_EQ(LRX_putconname(t, 0, "a b"), 0);
  lyraxnam_quoteitemname(task, 0, 1, LRX_PI_CON, 0, " ", buf, &valid);
  EXPECT_STREQ(buf, "\"a b\"");
  EXPECT_EQ(valid, 1);
  lyraxnam_quoteitemname(task, 1, 0, LRX_PI_CON, 0, nullptr, buf, &valid);
  // The expected number is read from the parameter, so the test does not depend on its default.
  EXPECT_EQ(std::string(buf), "c" + std::to_string(task->ipar[LRX_IPAR_WRITE_GENERIC_NAMES_IO]));
}

}  // namespace
