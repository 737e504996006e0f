// Parameters of a task: setters and getters by index, by name and from text, their bound checks and
// reports, and the out-of-memory paths of the string setters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "lyrax.h"
#include "lyrax/lyraxparam.h"
#include "support/testsupport.h"
#include "support/testtask.h"

namespace {

// Text received from the task's streams. The sinks append, so a string holds everything since the
// start of the test or since the last clear, and a test that judges a single call must clear it
// first.
struct Capture {
  std::string err, wrn, msg;
};
// The handle comes back untyped, so the cast is valid only if the stream was linked with a pointer
// to a Capture.
void errsink(void *h, const char *s) { static_cast<Capture *>(h)->err += s; }
void wrnsink(void *h, const char *s) { static_cast<Capture *>(h)->wrn += s; }

// Gives each test its own environment and task, so a parameter changed in one test cannot affect
// another.
class Param : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(LRX_makeenv(&env, nullptr), 0);
    ASSERT_EQ(LRX_maketask(env, 0, 0, &task), 0);
    // The task keeps the address of cap, which works because cap is a member of the fixture and
    // still exists when TearDown deletes the task.
    ASSERT_EQ(LRX_linkfunctotaskstream(task, LRX_STREAM_ERR, &cap, errsink), 0);
    ASSERT_EQ(LRX_linkfunctotaskstream(task, LRX_STREAM_WRN, &cap, wrnsink), 0);
  }
  // The task goes before the environment it was made in. This also runs after a failed SetUp, so
  // both handles start as null rather than indeterminate.
  void TearDown() override {
    LRX_deletetask(&task);
    LRX_deleteenv(&env);
  }
  // Text of the task's last error, to be read right after the call under test. The zeroed buffer
  // makes the result an empty string if nothing is written to it.
  std::string lasttext() {
    char buf[1100] = {0};
    LRXrescodee code = 0;
    LRX_getlasterror(task, &code, sizeof buf, nullptr, buf);
    return buf;
  }
  LRXenv_t env = nullptr;
  LRXtask_t task = nullptr;
  Capture cap;
};

// Each row reads the old value, sets the new one and reads again: an accepted value must be
// stored, a rejected one must leave the old value. The rows share one task, so after seed 32749 is
// accepted, the refused 32750 must still read back as 32749.
TEST_F(Param, IntegerSetterChecksIndexAndBoundsAndNamesTheParameter) {
  struct Case {
    int32_t index, value;
    LRXrescodee code;
    const char *text;  // expected message of a rejected value
  } cases[] = {
      {LRX_IPAR_LOG, -1, LRX_RES_ERR_PARAM_IS_TOO_SMALL,
       "The parameter value -1 is too small for parameter 'LRX_IPAR_LOG'."},
      {LRX_IPAR_LOG, 1000000, 0, nullptr},  // lower bound only
      {LRX_IPAR_SIM_SEED, 32749, 0, nullptr},
      {LRX_IPAR_SIM_SEED, 32750, LRX_RES_ERR_PARAM_IS_TOO_LARGE,
       "The parameter value 32750 is too large for parameter 'LRX_IPAR_SIM_SEED'."},
      {LRX_IPAR_ANA_SOL_BASIS, 2, LRX_RES_ERR_PARAM_IS_TOO_LARGE, nullptr},
      {LRX_IPAR_MAX_NUM_WARNINGS, -7, 0, nullptr},  // no bound at all
      {180, 0, LRX_RES_ERR_PARAM_INDEX, "The parameter index 180 is invalid for a parameter of type int."},
      {-1, 0, LRX_RES_ERR_PARAM_INDEX, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.index);
    int32_t before = 0;
    // Only 0 to 179 can be read back; the rows with 180 and -1 check the returned code alone.
    if (c.index >= 0 && c.index < 180) ASSERT_EQ(LRX_getintparam(task, c.index, &before), 0);
    EXPECT_EQ(LRX_putintparam(task, c.index, c.value), c.code);
    if (c.text) EXPECT_EQ(lasttext(), c.text);
    if (c.index >= 0 && c.index < 180) {
      int32_t after = 0;
      ASSERT_EQ(LRX_getintparam(task, c.index, &after), 0);
      EXPECT_EQ(after, c.code == 0 ? c.value : before);
    }
  }
  int32_t v = 0;
  EXPECT_EQ(LRX_getintparam(task, -1, &v), LRX_RES_ERR_PARAM_INDEX);
  EXPECT_EQ(LRX_putintparam(nullptr, 0, 0), LRX_RES_ERR_NULL_TASK);
}

TEST_F(Param, DoubleSetterRefusesNaNAndChecksBounds) {
  double before = 0;
  ASSERT_EQ(LRX_getdouparam(task, LRX_DPAR_LOWER_OBJ_CUT, &before), 0);
  // A NaN would pass every comparison with the bounds; it is refused and the value stays.
  EXPECT_EQ(LRX_putdouparam(task, LRX_DPAR_LOWER_OBJ_CUT, std::nan("")), LRX_RES_ERR_NAN_IN_DOUBLE_DATA);
  EXPECT_NE(lasttext().find("LRX_DPAR_LOWER_OBJ_CUT"), std::string::npos);
  double after = 0;
  ASSERT_EQ(LRX_getdouparam(task, LRX_DPAR_LOWER_OBJ_CUT, &after), 0);
  // Equality also proves that no NaN was stored, since a NaN compares unequal to everything.
  EXPECT_EQ(after, before);
  EXPECT_EQ(LRX_putnadouparam(task, "LRX_DPAR_INTPNT_TOL_PATH", std::nan("")), LRX_RES_ERR_NAN_IN_DOUBLE_DATA);

  // 0.9999 is accepted and 1.0 is not, so 1 itself lies outside the range. The read after the two
  // refusals must still give 0.9999.
  EXPECT_EQ(LRX_putdouparam(task, LRX_DPAR_INTPNT_TOL_PATH, 0.9999), 0);
  EXPECT_EQ(LRX_putdouparam(task, LRX_DPAR_INTPNT_TOL_PATH, 1.0), LRX_RES_ERR_PARAM_IS_TOO_LARGE);
  EXPECT_EQ(lasttext(), "The parameter value 1 is too large for parameter 'LRX_DPAR_INTPNT_TOL_PATH'.");
  EXPECT_EQ(LRX_putdouparam(task, LRX_DPAR_INTPNT_TOL_PATH, -1e-3), LRX_RES_ERR_PARAM_IS_TOO_SMALL);
  EXPECT_EQ(lasttext(), "The parameter value -0.001 is too small for parameter 'LRX_DPAR_INTPNT_TOL_PATH'.");
  ASSERT_EQ(LRX_getdouparam(task, LRX_DPAR_INTPNT_TOL_PATH, &after), 0);
  EXPECT_EQ(after, 0.9999);
  // Minus infinity is an ordinary value for this parameter; of the special values tried here only
  // NaN is refused.
  EXPECT_EQ(LRX_putdouparam(task, LRX_DPAR_LOWER_OBJ_CUT, -std::numeric_limits<double>::infinity()), 0);
  EXPECT_EQ(LRX_putdouparam(task, 59, 0.0), LRX_RES_ERR_PARAM_INDEX);
  EXPECT_EQ(lasttext(), "The parameter index 59 is invalid for a parameter of type double.");

  // The internal checks agree with the setters, and refuse the NaN too.
  EXPECT_EQ(lyraxparam_checkdpar(task, LRX_DPAR_INTPNT_TOL_PATH, 1.0), 0);
  // The checks answer 1 for an acceptable value and 0 for a refused one, the reverse of the
  // setters, where 0 means success.
  EXPECT_EQ(lyraxparam_checkdpar(task, LRX_DPAR_INTPNT_TOL_PATH, 0.5), 1);
  EXPECT_EQ(lyraxparam_checkdpar(task, LRX_DPAR_LOWER_OBJ_CUT, std::nan("")), 0);
  EXPECT_EQ(lyraxparam_checkipar(task, LRX_IPAR_SIM_SEED, 32750), 0);
  EXPECT_EQ(lyraxparam_checkipar(task, LRX_IPAR_LOG, 0), 1);
}

TEST_F(Param, StringValuesAreUnquotedAndAlwaysReadBackTerminated) {
  // Quotes count only when the text begins with one. Then the value runs to the next unescaped
  // quote, or to the end if there is none, and what follows is dropped. Inside, a backslash and
  // quote become a quote, while other backslashes stay, as in \n. Null is stored as an empty
  // string.
  struct Case {
    const char *in, *stored;
  } cases[] = {
      {nullptr, ""}, {"", ""}, {"plain \"x\"", "plain \"x\""}, {"\"", ""},
      {"\"a b\" rest", "a b"}, {"\"say \\\"hi\\\" \\n\"", "say \"hi\" \\n"}, {"\"open", "open"},
  };
  for (const Case &c : cases) {
    // Traces the stored text because the input is null in the first row.
    SCOPED_TRACE(c.stored);
    ASSERT_EQ(LRX_putstrparam(task, LRX_SPAR_PARAM_COMMENT_SIGN, c.in), 0);
    char buf[64];
    // Starts at -1 because 0 is a valid length, so a length that was never written cannot pass.
    int32_t len = -1;
    ASSERT_EQ(LRX_getstrparam(task, LRX_SPAR_PARAM_COMMENT_SIGN, sizeof buf, &len, buf), 0);
    EXPECT_STREQ(buf, c.stored);
    EXPECT_EQ(len, (int32_t)std::strlen(c.stored));
  }

  ASSERT_EQ(LRX_putstrparam(task, LRX_SPAR_PARAM_COMMENT_SIGN, "abcdef"), 0);
  // The size includes the terminator: "abcdef" needs 7, and with 6 only "abcde" fits. Truncation
  // is not an error: the call returns 0, reports the full length 6 and sends a warning.
  struct Read {
    int32_t size;
    const char *got;  // null: nothing written
    bool warned;
  } reads[] = {{7, "abcdef", false}, {6, "abcde", true}, {3, "ab", true}, {1, "", true}, {0, nullptr, true}};
  for (const Read &r : reads) {
    SCOPED_TRACE(r.size);
    // The sink appends, so a warning from the previous row would otherwise count for this one.
    cap.wrn.clear();
    char buf[8];
    // Filling with a non-zero byte means the terminator must come from the call, and with size 0
    // it shows that the buffer was left alone.
    std::memset(buf, 'Z', sizeof buf);
    int32_t len = -1;
    EXPECT_EQ(LRX_getstrparam(task, LRX_SPAR_PARAM_COMMENT_SIGN, r.size, &len, buf), 0);
    EXPECT_EQ(len, 6);
    if (r.got)
      EXPECT_STREQ(buf, r.got);
    else
      EXPECT_EQ(buf[0], 'Z');
    EXPECT_EQ(cap.wrn.find("warning 66") != std::string::npos, r.warned) << cap.wrn;
  }

  // The number is added to the stored length to size the copy. Extra room leaves the text whole,
  // -2 cuts it to 6 - 2 = 4 characters, and -100 gives an empty string rather than a negative
  // size. The caller owns the copy and frees it through the task.
  char *copy = nullptr;
  ASSERT_EQ(LRX_getstrparamal(task, LRX_SPAR_PARAM_COMMENT_SIGN, 3, &copy), 0);
  EXPECT_STREQ(copy, "abcdef");
  LRX_freetask(task, copy);
  ASSERT_EQ(LRX_getstrparamal(task, LRX_SPAR_PARAM_COMMENT_SIGN, -2, &copy), 0);
  EXPECT_STREQ(copy, "abcd");
  LRX_freetask(task, copy);
  ASSERT_EQ(LRX_getstrparamal(task, LRX_SPAR_PARAM_COMMENT_SIGN, -100, &copy), 0);
  EXPECT_STREQ(copy, "");
  LRX_freetask(task, copy);
  // A non-null marker, never dereferenced, so the null seen afterwards must have been written by
  // the failing call.
  copy = reinterpret_cast<char *>(1);
  EXPECT_EQ(LRX_getstrparamal(task, 24, 0, &copy), LRX_RES_ERR_PARAM_INDEX);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(lasttext(), "The parameter index 24 is invalid for a parameter of type str.");
  int32_t len = 0;
  EXPECT_EQ(LRX_getstrparamlen(task, LRX_SPAR_PARAM_COMMENT_SIGN, &len), 0);
  EXPECT_EQ(len, 6);
}

TEST_F(Param, EveryParameterIsFoundByItsFullAndFileName) {
  const struct {
    int32_t type;
    const char *file;
  } families[] = {{LRX_PAR_INT_TYPE, "iparam."}, {LRX_PAR_DOU_TYPE, "dparam."}, {LRX_PAR_STR_TYPE, "sparam."}};
  for (const auto &f : families) {
    int32_t n = 0, m = 0;
    ASSERT_EQ(LRX_getnumparam(task, f.type, &n), 0);
    ASSERT_EQ(LRX_getparammax(task, f.type, &m), 0);
    EXPECT_EQ(n, m);
    for (int32_t i = 0; i < n; ++i) {
      char name[128];
      ASSERT_EQ(LRX_getparamname(task, f.type, i, name), 0);
      if (!name[0]) continue;  // a reserved integer index
      SCOPED_TRACE(name);
      int32_t type = -1, k = -1;
      ASSERT_EQ(LRX_whichparam(task, name, &type, &k), 0);
      EXPECT_EQ(type, f.type);
      EXPECT_EQ(k, i);
      // Skips the nine characters of LRX_IPAR_, LRX_DPAR_ or LRX_SPAR_, so LRX_IPAR_LOG becomes
      // iparam.log once lowered.
      std::string file = std::string(f.file) + (name + 9);
      // tolower is undefined for negative values other than EOF, hence the cast through unsigned
      // char.
      for (char &c : file) c = (char)std::tolower((unsigned char)c);
      ASSERT_EQ(LRX_whichparam(task, file.c_str(), &type, &k), 0);
      EXPECT_EQ(type, f.type);
      EXPECT_EQ(k, i);
    }
  }
  int32_t k = -1, type = -1;
  // In the file form the case is ignored after the prefix, but the prefix itself must be lower
  // case. The full form must match exactly.
  EXPECT_EQ(LRX_isintparname(task, "iparam.Log", &k), 0);
  EXPECT_EQ(k, LRX_IPAR_LOG);
  for (const char *miss : {"LRX_IPAR_log", "IPARAM.LOG", "LOG", "", "LRX_IPAR_"}) {
    // An unknown name is not an error here: the call returns 0, and only the index 180, which no
    // integer parameter has, tells of the miss.
    EXPECT_EQ(LRX_isintparname(task, miss, &k), 0);
    EXPECT_EQ(k, 180) << miss;
  }
  EXPECT_EQ(LRX_whichparam(task, "LOG", &type, &k), 0);
  EXPECT_EQ(type, LRX_PAR_INVALID_TYPE);
  EXPECT_EQ(LRX_isdouparname(task, "LRX_DPAR_DATA_TOL_C_HUGE", &k), 0);
  EXPECT_EQ(k, LRX_DPAR_DATA_TOL_C_HUGE);

  EXPECT_EQ(LRX_getparamname(task, 2, 180, nullptr), LRX_RES_ERR_PARAM_INDEX);
  EXPECT_EQ(lasttext(), "The parameter index 180 is invalid for a parameter of type integer.");
  int32_t count = 5;
  // With an unknown type the two calls treat their output differently: this one leaves it alone,
  // LRX_getparammax sets it to -1.
  EXPECT_EQ(LRX_getnumparam(task, 7, &count), LRX_RES_ERR_PARAM_TYPE);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(LRX_getparammax(task, 7, &count), LRX_RES_ERR_PARAM_TYPE);
  EXPECT_EQ(count, -1);
}

TEST_F(Param, ByNameSettersAndGettersReportUnknownNames) {
  EXPECT_EQ(LRX_putnaintparam(task, "LRX_IPAR_LOG", 3), 0);
  int32_t v = 0;
  EXPECT_EQ(LRX_getnaintparam(task, "iparam.log", &v), 0);
  EXPECT_EQ(v, 3);
  EXPECT_EQ(LRX_putnaintparam(task, "LRX_IPAR_NOPE", 3), LRX_RES_ERR_PARAM_NAME_INT);
  EXPECT_EQ(LRX_getnaintparam(task, "LRX_IPAR_NOPE", &v), LRX_RES_ERR_PARAM_NAME_INT);
  EXPECT_EQ(LRX_putnadouparam(task, "LRX_DPAR_NOPE", 1.0), LRX_RES_ERR_PARAM_NAME_DOU);
  EXPECT_EQ(LRX_putnastrparam(task, "LRX_SPAR_NOPE", "x"), LRX_RES_ERR_PARAM_NAME_STR);
  double d = 0;
  // Unlike the setter, this getter has no code of its own for an unknown name: the failure appears
  // as the invalid index 59.
  EXPECT_EQ(LRX_getnadouparam(task, "LRX_DPAR_NOPE", &d), LRX_RES_ERR_PARAM_INDEX);
  EXPECT_EQ(lasttext(), "The parameter index 59 is invalid for a parameter of type double.");
  EXPECT_EQ(LRX_putnastrparam(task, "sparam.param_comment_sign", "%%"), 0);
  char buf[8];
  EXPECT_EQ(LRX_getnastrparam(task, "LRX_SPAR_PARAM_COMMENT_SIGN", sizeof buf, nullptr, buf), 0);
  EXPECT_STREQ(buf, "%%");
  char *copy = nullptr;
  EXPECT_EQ(LRX_getnastrparamal(task, "LRX_SPAR_NOPE", 0, &copy), LRX_RES_ERR_PARAM_INDEX);
  EXPECT_EQ(copy, nullptr);
}

TEST_F(Param, PutParamReadsNumbersAndWholeSymbolicNames) {
  // Blanks in the name are dropped, even inside it. An integer text must be used up completely, so
  // "7 " is refused, while a double may be followed by a blank. 4294967296 is 2 to the 32nd and
  // would become 0 if cut to 32 bits; 2147483647 is the largest value that fits.
  struct Case {
    const char *name, *value;
    LRXrescodee code;
  } cases[] = {
      {" LRX_IPAR_ LOG ", "7", 0},
      {"LRX_IPAR_LOG", "", 0},  // an empty integer text is 0
      {"LRX_IPAR_LOG", "7 ", LRX_RES_ERR_PARAM_VALUE_STR},
      {"LRX_IPAR_LOG", "4294967296", LRX_RES_ERR_PARAM_VALUE_STR},  // overflows, never wraps to 0
      {"LRX_IPAR_LOG", "-2147483649", LRX_RES_ERR_PARAM_VALUE_STR},
      {"LRX_IPAR_LOG", "2147483647", 0},
      {"LRX_IPAR_ANA_SOL_BASIS", "LRX_OFF", 0},
      {"LRX_IPAR_ANA_SOL_BASIS", "LRX_O", LRX_RES_ERR_PARAM_VALUE_STR},  // a prefix of a name is no name
      {"LRX_IPAR_ANA_SOL_BASIS", "LRX_ONX", LRX_RES_ERR_PARAM_VALUE_STR},
      {"LRX_IPAR_OPTIMIZER", "LRX_OPTIMIZER_INTPNT", 0},
      {"LRX_IPAR_OPTIMIZER", "OPTIMIZER_INTPNT", LRX_RES_ERR_PARAM_VALUE_STR},
      {"LRX_DPAR_INTPNT_TOL_PATH", "0.5 ", 0},
      {"LRX_DPAR_INTPNT_TOL_PATH", "x", LRX_RES_ERR_PARAM_VALUE_STR},
      {"LRX_DPAR_INTPNT_TOL_PATH", "2", LRX_RES_ERR_PARAM_IS_TOO_LARGE},
      {"LRX_SPAR_PARAM_COMMENT_SIGN", "\"#\"", 0},
      {"LRX_NOPE", "1", LRX_RES_ERR_PARAM_NAME},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    EXPECT_EQ(LRX_putparam(task, c.name, c.value), c.code);
  }
  // The rows ran on one task, so each parameter must now hold the value of its last accepted row:
  // the log level went 7, 0, 2147483647, and the tolerance stayed 0.5 through the two refusals
  // after it.
  int32_t v = 0;
  LRX_getintparam(task, LRX_IPAR_LOG, &v);
  EXPECT_EQ(v, 2147483647);
  LRX_getintparam(task, LRX_IPAR_ANA_SOL_BASIS, &v);
  EXPECT_EQ(v, LRX_OFF);
  LRX_getintparam(task, LRX_IPAR_OPTIMIZER, &v);
  EXPECT_EQ(v, LRX_OPTIMIZER_INTPNT);
  double d = 0;
  LRX_getdouparam(task, LRX_DPAR_INTPNT_TOL_PATH, &d);
  EXPECT_EQ(d, 0.5);
  char buf[8];
  LRX_getstrparam(task, LRX_SPAR_PARAM_COMMENT_SIGN, sizeof buf, nullptr, buf);
  EXPECT_STREQ(buf, "#");
  EXPECT_EQ(LRX_putparam(task, "LRX_IPAR_LOG", "x"), LRX_RES_ERR_PARAM_VALUE_STR);
  EXPECT_EQ(lasttext(), "The parameter value string 'x' for parameter LRX_IPAR_LOG is incorrect.");
}

TEST_F(Param, CopyParamsCarriesEveryValue) {
  LRXtask_t other = nullptr;
  ASSERT_EQ(LRX_maketask(env, 0, 0, &other), 0);
  ASSERT_EQ(LRX_putintparam(task, LRX_IPAR_LOG, 42), 0);
  ASSERT_EQ(LRX_putdouparam(task, LRX_DPAR_INTPNT_TOL_PATH, 0.25), 0);
  ASSERT_EQ(LRX_putstrparam(task, LRX_SPAR_PARAM_COMMENT_SIGN, "//"), 0);
  // The destination comes first. One parameter of each type is compared.
  ASSERT_EQ(lyraxparam_copyparams(other, task), 0);
  EXPECT_EQ(lyraxparam_getipar(other, LRX_IPAR_LOG), 42);
  EXPECT_EQ(lyraxparam_getdpar(other, LRX_DPAR_INTPNT_TOL_PATH), 0.25);
  EXPECT_STREQ(lyraxparam_getspar(other, LRX_SPAR_PARAM_COMMENT_SIGN), "//");
  LRX_deletetask(&other);
}

// Every allocation of the string setters may fail: the result is 0 or 1051, a failed parameter
// reads as empty, and nothing leaks.
TEST(ParamMemory, StringSettersSurviveEveryFailedAllocation) {
  using lyraxtest::FailAlloc;
  // The lambdas capture nothing, so they convert to plain function pointers; whatever an operation
  // allocates for itself it must release before returning.
  const struct {
    const char *what;
    LRXrescodee (*op)(LRXtask_t);
  } ops[] = {
      {"putstrparam", [](LRXtask_t t) { return LRX_putstrparam(t, LRX_SPAR_PARAM_COMMENT_SIGN, "abc"); }},
      {"quoted", [](LRXtask_t t) { return LRX_putstrparam(t, LRX_SPAR_PARAM_COMMENT_SIGN, "\"abc\""); }},
      {"empty", [](LRXtask_t t) { return LRX_putstrparam(t, LRX_SPAR_PARAM_COMMENT_SIGN, ""); }},
      {"putnastrparam", [](LRXtask_t t) { return LRX_putnastrparam(t, "LRX_SPAR_PARAM_COMMENT_SIGN", "abc"); }},
      {"putparam", [](LRXtask_t t) { return LRX_putparam(t, "LRX_SPAR_PARAM_COMMENT_SIGN", "abc"); }},
      {"getstrparamal",
       [](LRXtask_t t) {
         char *p = nullptr;
         LRXrescodee r = LRX_getstrparamal(t, LRX_SPAR_PARAM_COMMENT_SIGN, 4, &p);
         // The copy belongs to the caller; without this the live count at the end of a successful
         // round would not be 0.
         if (p) LRX_freetask(t, p);
         return r;
       }},
  };
  for (const auto &o : ops) {
    bool passed = false, sawspace = false;
    // Round n fails the n-th allocation of the operation, until a round ends without the failure
    // being reached. An operation with two allocations takes three rounds: two that fail and one
    // that passes. The limit of 50 stops a sweep that never gets there.
    for (int64_t n = 1; n < 50 && !passed; ++n) {
      SCOPED_TRACE(std::string(o.what) + " failing allocation " + std::to_string(n));
      // New in each round, and declared before the environment because its counters must last
      // until the environment is deleted.
      FailAlloc fa;
      LRXenv_t env = nullptr;
      LRXtask_t task = nullptr;
      ASSERT_EQ(lyraxtest::makeenvfailing(&env, &fa), 0);
      ASSERT_EQ(LRX_maketask(env, 0, 0, &task), 0);
      // The position counts from the start of the round, so the allocations made for the
      // environment and task are added: after 40 of those, n = 2 aims at the 42nd.
      fa.fail_at = fa.count + n;
      LRXrescodee r = o.op(task);
      passed = !fa.failed;
      // Ends the injection. In the last round the planned failure is still ahead and would
      // otherwise hit the checks or the clean-up.
      fa.fail_at = 0;
      EXPECT_TRUE(r == 0 || r == LRX_RES_ERR_SPACE) << r;
      // An error needs an injected failure, but the reverse is not demanded: an operation may
      // survive a failed allocation and return 0.
      if (r != 0) EXPECT_TRUE(fa.failed);
      sawspace = sawspace || r == LRX_RES_ERR_SPACE;
      int32_t len = -1;
      EXPECT_EQ(LRX_getstrparamlen(task, LRX_SPAR_PARAM_COMMENT_SIGN, &len), 0);
      EXPECT_TRUE(len == 0 || len == 3 || len == 2) << len;  // none, the new value or the default "%%"
      char buf[8];
      EXPECT_EQ(LRX_getstrparam(task, LRX_SPAR_PARAM_COMMENT_SIGN, sizeof buf, nullptr, buf), 0);
      // Length and text must agree after a failure too, so a half-updated parameter shows up here.
      EXPECT_EQ((int32_t)std::strlen(buf), len);
      LRX_deletetask(&task);
      LRX_deleteenv(&env);
      // Checked only after both deletions, when any allocation still live is a leak.
      EXPECT_EQ(fa.live, 0);
    }
    EXPECT_TRUE(passed) << o.what;
    // Without at least one out-of-memory result the sweep would have proved nothing about the
    // failure paths.
    EXPECT_TRUE(sawspace) << o.what;
  }
}

}  // namespace

TEST_F(Param, ProtectedStringParametersAreTheFileNamesTheDumpSwitchAndTheToken) {
  const int32_t protectedset[] = {LRX_SPAR_BAS_SOL_FILE_NAME,     LRX_SPAR_DATA_FILE_NAME,
                                  LRX_SPAR_DEBUG_FILE_NAME,       LRX_SPAR_INT_SOL_FILE_NAME,
                                  LRX_SPAR_ITR_SOL_FILE_NAME,     LRX_SPAR_PARAM_READ_FILE_NAME,
                                  LRX_SPAR_PARAM_WRITE_FILE_NAME, LRX_SPAR_SENSITIVITY_FILE_NAME,
                                  LRX_SPAR_SENSITIVITY_RES_FILE_NAME, LRX_SPAR_STAT_FILE_NAME,
                                  LRX_SPAR_MIO_DEBUG_STRING,      LRX_SPAR_REMOTE_ACCESS_TOKEN};
  int32_t count = 0;
  // Goes one step past both ends of the valid range, 0 to 23. A total of 12, with each of the 12
  // listed parameters answering 1, leaves nothing for the others or for the two invalid indices.
  for (int32_t k = -1; k <= 24; ++k) count += lyraxparam_isprotectedspar(k);
  EXPECT_EQ(count, 12);
  for (int32_t k : protectedset) EXPECT_EQ(lyraxparam_isprotectedspar(k), 1) << k;
  EXPECT_EQ(lyraxparam_isprotectedspar(LRX_SPAR_READ_MPS_OBJ_NAME), 0);
  EXPECT_EQ(lyraxparam_isprotectedspar(LRX_SPAR_SOL_FILTER_XC_LOW), 0);
}

TEST_F(Param, RefusingAProtectedParameterWarnsWithoutTheFileValue) {
  // Setting the token directly is accepted, which gives the refusal below a value to preserve.
  ASSERT_EQ(LRX_putstrparam(task, LRX_SPAR_REMOTE_ACCESS_TOKEN, "kept"), 0);
  // Refusing counts as success: it returns 0, leaves the value as it was and only warns. The
  // warning names the parameter and puts a fixed text where the value would stand, so a token from
  // a file does not reach the log.
  EXPECT_EQ(lyraxparam_refuseprotectedspar(task, LRX_SPAR_REMOTE_ACCESS_TOKEN), 0);
  EXPECT_NE(cap.wrn.find("515"), std::string::npos) << cap.wrn;
  EXPECT_NE(cap.wrn.find("'(not taken from a data file)'"), std::string::npos) << cap.wrn;
  EXPECT_NE(cap.wrn.find("'LRX_SPAR_REMOTE_ACCESS_TOKEN'"), std::string::npos) << cap.wrn;
  char value[16] = {0};
  ASSERT_EQ(LRX_getstrparam(task, LRX_SPAR_REMOTE_ACCESS_TOKEN, sizeof value, nullptr, value), 0);
  EXPECT_STREQ(value, "kept");
}
