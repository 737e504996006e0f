// Parameter values as text: the text forms of integer values, the readers of the file formats, the
// integer text parser and the setters from full names with symbolic values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "lyrax.h"
#include "lyrax/constnamespar.h"

namespace {

// Checks how parameter names and values pass between text and a solver task. The table-driven
// tests call plain text functions and fill the outputs with markers first, so an output that was
// skipped can be told from one that was written. The file readers take bare names such as
// OPTIMIZER; the setters take full names such as LRX_IPAR_OPTIMIZER, write into a task and are
// checked by reading the parameter back. The number grammars differ between these entry points, so
// a row that holds for one need not hold for another.
TEST(ConstnamesPar, IntegerValuesTurnIntoTheirTextForms) {
  struct Case {
    int32_t index, value, result;
    const char *bare, *prefix, *member;
  } cases[] = {
      {LRX_IPAR_OPTIMIZER, LRX_OPTIMIZER_INTPNT, 1, "OPTIMIZER", "OPTIMIZER_", "INTPNT"},
      {LRX_IPAR_OPTIMIZER, 7, 0, "OPTIMIZER", nullptr, nullptr},
      {LRX_IPAR_OPTIMIZER, -1, 0, "OPTIMIZER", nullptr, nullptr},
      {LRX_IPAR_LOG, -5, 1, "LOG", nullptr, nullptr},
      {LRX_IPAR_ANA_SOL_BASIS, 1, 1, "ANA_SOL_BASIS", "", "ON"},
      {LRX_IPAR_ANA_SOL_BASIS, 2, 0, "ANA_SOL_BASIS", nullptr, nullptr},
      {180, 0, 0, nullptr, nullptr, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.index) + "/" + std::to_string(c.value));
    // The marker x matches no expectation, so an output that is skipped fails even where a null is
    // expected.
    const char *bare = "x", *prefix = "x", *member = "x";
    EXPECT_EQ(constnames_iparvalnames(c.index, c.value, &bare, &prefix, &member), c.result);
    auto same = [](const char *a, const char *b) { return a == b || (a && b && std::strcmp(a, b) == 0); };
    EXPECT_TRUE(same(bare, c.bare)) << (bare ? bare : "(null)");
    EXPECT_TRUE(same(prefix, c.prefix));
    EXPECT_TRUE(same(member, c.member));
  }
}

TEST(ConstnamesPar, IntegerReaderTakesWholeTextFormsAndNumbersInRange) {
  struct Case {
    const char *name, *text;
    int32_t known, valid, value;
  } cases[] = {
      {"CHECK_CONVEXITY", "CHECK_CONVEXITY_FULL", 1, 1, LRX_CHECK_CONVEXITY_FULL},
      {"CHECK_CONVEXITY", "INTPNT_HOTSTART_FULL", 1, 0, 0},  // same length as the prefix, other name
      {"CHECK_CONVEXITY", "FULL", 1, 0, 0},
      {"ANA_SOL_BASIS", "OFF", 1, 1, 0},
      {"ANA_SOL_BASIS", "1", 1, 0, 0},
      {"ANA_SOL_BASIS", "ONE", 1, 0, 0},
      {"SIM_SEED", "32749", 1, 1, 32749},
      {"SIM_SEED", "32750", 1, 0, 0},
      {"SIM_SEED", "-1", 1, 0, 0},
      {"LOG", " 12abc", 1, 1, 12},
      {"LOG", "abc", 1, 0, 0},
      {"LOG", "4294967296", 1, 0, 0},  // would be 0 in 32 bits: refused, not wrapped
      {"MAX_NUM_WARNINGS", "-2147483648", 1, 1, INT32_MIN},
      {"MAX_NUM_WARNINGS", "2147483648", 1, 0, 0},
      {"log", "1", 0, 0, 0},
      {"LRX_IPAR_LOG", "1", 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.text);
    // The markers lie outside what the rows expect: known and valid must be written as 0 or 1,
    // while value keeps -99 on a refusal and index keeps -1 for an unknown name.
    int32_t index = -1, value = -99, known = -1, valid = -1;
    constnames_iparfromtext(c.name, c.text, &index, &value, &known, &valid);
    EXPECT_EQ(known, c.known);
    EXPECT_EQ(valid, c.valid);
    if (c.valid) EXPECT_EQ(value, c.value);
    if (!c.valid) EXPECT_EQ(value, -99);
    if (!c.known) EXPECT_EQ(index, -1);
  }
  // The table checks the index only for unknown names, so this call covers the index of a known
  // one.
  int32_t index = -1, value = 0, known = 0, valid = 0;
  constnames_iparfromtext("CHECK_CONVEXITY", "CHECK_CONVEXITY_FULL", &index, &value, &known, &valid);
  EXPECT_EQ(index, LRX_IPAR_CHECK_CONVEXITY);
}

TEST(ConstnamesPar, DoubleReaderTakesNumbersAndBitPatterns) {
  struct Case {
    const char *name, *text;
    int32_t valid;
    double value;
  } cases[] = {
      {"INTPNT_TOL_PATH", "0.9999", 1, 0.9999},
      {"INTPNT_TOL_PATH", "1", 0, 0},
      {"LOWER_OBJ_CUT", "-inf", 1, -INFINITY},
      {"LOWER_OBJ_CUT", "nan", 0, 0},
      {"LOWER_OBJ_CUT", "[BFF0000000000000]", 1, -1.0},
      {"LOWER_OBJ_CUT", "[3ff0000000000000]tail", 1, 1.0},
      {"LOWER_OBJ_CUT", "[3FF]", 1, 5.06e-321},  // the pattern 0x3FF, a subnormal
      {"LOWER_OBJ_CUT", "[]", 1, 0.0},
      {"LOWER_OBJ_CUT", "[7FF8000000000000]", 0, 0},  // a NaN pattern
      {"LOWER_OBJ_CUT", "[3FF0000000000000", 0, 0},
      {"LOWER_OBJ_CUT", "[3FF00000000000000]", 0, 0},
      {"LOWER_OBJ_CUT", "x", 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.text);
    int32_t index = -1, known = 0, valid = -1;
    double value = 42;
    constnames_dparfromtext(c.name, c.text, &index, &value, &known, &valid);
    EXPECT_EQ(known, 1);
    EXPECT_EQ(valid, c.valid);
    // The comparison allows 4 units in the last place, and the subnormal row needs this: 0x3FF is
    // 1023 steps of 2^-1074, while the literal 5.06e-321 rounds to 1024 steps.
    if (c.valid) EXPECT_DOUBLE_EQ(value, c.value);
  }
  int32_t index = -1, known = -1;
  constnames_sparfromtext("PARAM_COMMENT_SIGN", &index, &known);
  EXPECT_EQ(known, 1);
  EXPECT_EQ(index, LRX_SPAR_PARAM_COMMENT_SIGN);
  // Names are matched with their case, so the lower-case spelling is unknown.
  constnames_sparfromtext("param_comment_sign", &index, &known);
  EXPECT_EQ(known, 0);
}

TEST(ConstnamesPar, IntegerTextParserRefusesOverflow) {
  struct Case {
    const char *text;
    int32_t ok, value;
  } cases[] = {
      {"0x1F", 1, 31}, {"017", 1, 15}, {"-5", 1, -5}, {"", 1, 0}, {"+", 1, 0}, {"0x", 1, 0}, {"0", 1, 0},
      {"2147483647", 1, INT32_MAX}, {"-2147483648", 1, INT32_MIN}, {"0x7fffffff", 1, INT32_MAX},
      {"0X1F", 0, 0}, {"018", 0, 0}, {"12abc", 0, 0}, {" 7", 0, 0},
      {"4294967296", 0, 0}, {"2147483648", 0, 0}, {"0xFFFFFFFF", 0, 0}, {"-2147483649", 0, 0},
  };
  // The prefix picks the base: 0x1F is 1*16+15 = 31 and 017 is 1*8+7 = 15. A text without digits
  // after its sign or prefix counts as 0, but the whole text must be used up, so 018 fails on the
  // 8 and 12abc on the a. 0xFFFFFFFF is above the signed range and is refused, not taken as -1.
  for (const Case &c : cases) {
    int32_t v = 1234;
    EXPECT_EQ(constnames_texttoint(c.text, &v), c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.value : 1234) << c.text;
  }
}

class ConstnamesParTask : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(LRX_makeenv(&env, nullptr), 0);
    ASSERT_EQ(LRX_maketask(env, 0, 0, &task), 0);
  }
  void TearDown() override {
    // The task was made from the environment, so it goes first.
    LRX_deletetask(&task);
    LRX_deleteenv(&env);
  }
  int32_t ipar(int32_t i) {
    int32_t v = 0;
    LRX_getintparam(task, i, &v);
    return v;
  }
  LRXenv_t env = nullptr;
  LRXtask_t task = nullptr;
};

TEST_F(ConstnamesParTask, SettersTakeFullSymbolicNames) {
  EXPECT_EQ(constnames_putintparamsym(task, "LRX_IPAR_OPTIMIZER", "LRX_OPTIMIZER_INTPNT"), 0);
  EXPECT_EQ(ipar(LRX_IPAR_OPTIMIZER), LRX_OPTIMIZER_INTPNT);
  EXPECT_EQ(constnames_putintparamsym(task, "LRX_IPAR_OPTIMIZER", "2"), 0);
  EXPECT_EQ(ipar(LRX_IPAR_OPTIMIZER), 2);
  // Symbols need the LRX_ prefix and a full match, so neither a missing prefix nor one letter too
  // many is accepted. A number that parses but lies above the parameter's range, such as 9 below,
  // gives a range code instead of the text code.
  EXPECT_EQ(constnames_putintparamsym(task, "LRX_IPAR_OPTIMIZER", "OPTIMIZER_INTPNT"), LRX_RES_ERR_PARAM_VALUE_STR);
  EXPECT_EQ(constnames_putintparamsym(task, "LRX_IPAR_OPTIMIZER", "LRX_OPTIMIZER_INTPNTX"),
            LRX_RES_ERR_PARAM_VALUE_STR);
  EXPECT_EQ(constnames_putintparamsym(task, "LRX_IPAR_NOPE", "1"), LRX_RES_ERR_PARAM_NAME_INT);
  EXPECT_EQ(constnames_putintparamsym(task, "LRX_IPAR_LOG", "4294967296"), LRX_RES_ERR_PARAM_VALUE_STR);
  EXPECT_EQ(constnames_putintparamsym(task, "LRX_IPAR_OPTIMIZER", "9"), LRX_RES_ERR_PARAM_IS_TOO_LARGE);

  EXPECT_EQ(constnames_putparamsym(task, "LRX_IPAR_ANA_SOL_BASIS", "LRX_OFF"), 0);
  EXPECT_EQ(ipar(LRX_IPAR_ANA_SOL_BASIS), 0);
  EXPECT_EQ(constnames_putparamsym(task, "LRX_IPAR_ANA_SOL_BASIS", "1"), LRX_RES_ERR_PARAM_VALUE_STR);
  // Decimal digits are read up to the first other character, so 0x1F stores the 0 before the x;
  // constnames_texttoint reads the same text as 31.
  EXPECT_EQ(constnames_putparamsym(task, "LRX_IPAR_LOG", "0x1F"), 0);
  EXPECT_EQ(ipar(LRX_IPAR_LOG), 0);
  EXPECT_EQ(constnames_putparamsym(task, "LRX_IPAR_LOG", "99999999999"), LRX_RES_ERR_PARAM_VALUE_STR);
  EXPECT_EQ(constnames_putparamsym(task, "LRX_DPAR_INTPNT_TOL_PATH", "0.5xyz"), 0);
  double d = 0;
  LRX_getdouparam(task, LRX_DPAR_INTPNT_TOL_PATH, &d);
  EXPECT_EQ(d, 0.5);
  // A short pattern fills the low bits, as [3FF] does above, so [3FE] is a tiny subnormal and not
  // 0.5, whose pattern is 3FE0000000000000.
  EXPECT_EQ(constnames_putparamsym(task, "LRX_DPAR_INTPNT_TOL_PATH", "[3FE]"), LRX_RES_ERR_PARAM_VALUE_STR);
  EXPECT_EQ(constnames_putparamsym(task, "LRX_DPAR_LOWER_OBJ_CUT", "nan"), LRX_RES_ERR_NAN_IN_DOUBLE_DATA);
  // The quotes around the text are dropped: buf receives the single character #.
  EXPECT_EQ(constnames_putparamsym(task, "LRX_SPAR_PARAM_COMMENT_SIGN", "\"#\""), 0);
  char buf[8];
  LRX_getstrparam(task, LRX_SPAR_PARAM_COMMENT_SIGN, sizeof buf, nullptr, buf);
  EXPECT_STREQ(buf, "#");
  // An unknown kind, an unknown name and a bare name share one code here, while
  // constnames_putintparamsym answers a bad name with a code for integer parameters.
  for (const char *bad : {"LRX_XPAR_LOG", "LRX_IPAR_NOPE", "LRX_DPAR_NOPE", "LRX_SPAR_NOPE", "LOG"})
    EXPECT_EQ(constnames_putparamsym(task, bad, "1"), LRX_RES_ERR_PARAM_NAME) << bad;
}

}  // namespace
