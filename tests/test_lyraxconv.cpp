// Constant-to-text converters and the fixed log lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lyrax.h"
#include "lyrax/logmsg.h"

namespace {

// Converts constants to texts and back, then compares the exact text that the log helpers send to
// the message stream. The tests share the Conv fixture, which makes an environment and a task and
// links the task's error and message streams to the strings err and msg through append. The handle
// given at link time is the address of the string, and append only adds to it, so a test that
// wants one step's output alone clears msg first.
void append(void *h, const char *s) { *static_cast<std::string *>(h) += s; }

class Conv : public ::testing::Test {
 protected:
  // These are ASSERTs because a fatal failure in SetUp makes gtest skip the test body, so no test
  // runs on a null task.
  void SetUp() override {
    ASSERT_EQ(LRX_makeenv(&env, nullptr), 0);
    ASSERT_EQ(LRX_maketask(env, 0, 0, &task), 0);
    ASSERT_EQ(LRX_linkfunctotaskstream(task, LRX_STREAM_ERR, &err, append), 0);
    ASSERT_EQ(LRX_linkfunctotaskstream(task, LRX_STREAM_MSG, &msg, append), 0);
  }
  // The task goes before the environment it was made in. Both go before err and msg, which are
  // members and outlive TearDown, so text sent during deletion still has a live string to land in.
  void TearDown() override {
    LRX_deletetask(&task);
    LRX_deleteenv(&env);
  }
  LRXenv_t env = nullptr;
  LRXtask_t task = nullptr;
  std::string err, msg;
};

TEST_F(Conv, ValuesTurnIntoTheirTexts) {
  using Fn = LRXrescodee (*)(LRXtask_t, LRXint32t, char *);
  // One row per conversion: converter, input, expected return code and expected buffer content
  // afterwards.
  struct Case {
    Fn fn;
    int32_t value;
    LRXrescodee code;
    const char *text;
  } cases[] = {
      {LRX_probtypetostr, LRX_PROBTYPE_QCQO, 0, "QCQO (quadratically constrained optimization problem)"},
      {LRX_probtypetostr, LRX_PROBTYPE_MIXED, 0, "MIXED (mixed nonlinear and conic optimization problem)"},
      {LRX_probtypetostr, 5, 0, "INVALID"},
      {LRX_probtypetostr, -1, 0, "INVALID"},
      {LRX_prostatostr, LRX_PRO_STA_PRIM_INFEAS_OR_UNBOUNDED, 0, "PRIMAL_INFEASIBLE_OR_UNBOUNDED"},
      {LRX_prostatostr, 9, 0, "INVALID CODE(9)"},
      {LRX_prostatostr, -1, 0, "INVALID CODE(-1)"},
      {LRX_solstatostr, LRX_SOL_STA_PRIM_INFEAS_CER, 0, "PRIMAL_INFEASIBLE_CER"},
      {LRX_solstatostr, 10, 0, "INVALID code(10)"},
      {LRX_bktostr, LRX_BK_RA, 0, "RA"},
      {LRX_bktostr, LRX_BK_FR, 0, "FR"},
      {LRX_bktostr, 5, LRX_RES_ERR_INV_BK, ""},
      {LRX_sktostr, LRX_SK_LOW, 0, "LL"},
      {LRX_sktostr, LRX_SK_INF, 0, "**"},
      {LRX_sktostr, 7, LRX_RES_ERR_INV_SK, ""},
      {LRX_sktostr, -1, LRX_RES_ERR_INV_SK, ""},
      {LRX_conetypetostr, LRX_CT_RQUAD, 0, "LRX_CT_RQUAD"},
      {LRX_conetypetostr, LRX_CT_ZERO, 0, "LRX_CT_ZERO"},
      {LRX_conetypetostr, 7, LRX_RES_ERR_CONE_TYPE, "untouched"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    char buf[LRX_MAX_STR_LEN];
    // The marker separates two kinds of refusal: a bad bound or status key leaves an empty string,
    // while a bad cone type leaves the buffer as it was.
    std::strcpy(buf, "untouched");
    EXPECT_EQ(c.fn(task, c.value, buf), c.code);
    EXPECT_STREQ(buf, c.text);
  }
  // Searched for as a substring, since err gathers the reports of the whole table.
  EXPECT_NE(err.find("5 is an invalid bound key."), std::string::npos) << err;

  char buf[LRX_MAX_STR_LEN] = "untouched";
  // Without a task the problem status is still converted, but the problem type is refused and its
  // buffer stays untouched.
  EXPECT_EQ(LRX_prostatostr(nullptr, 0, buf), 0);
  EXPECT_STREQ(buf, "UNKNOWN");
  std::strcpy(buf, "untouched");
  EXPECT_EQ(LRX_probtypetostr(nullptr, 0, buf), LRX_RES_ERR_NULL_TASK);
  EXPECT_STREQ(buf, "untouched");
  EXPECT_EQ(LRX_solstatostr(nullptr, 0, nullptr), 0);

  EXPECT_EQ(LRX_callbackcodetostr(LRX_CALLBACK_BEGIN_BI, buf), 0);
  EXPECT_STREQ(buf, "LRX_CALLBACK_BEGIN_BI");
  // An undefined callback code is no error: the call returns 0 and only the text tells.
  for (int32_t bad : {-1, 10, 93}) {
    EXPECT_EQ(LRX_callbackcodetostr(bad, buf), 0);
    EXPECT_STREQ(buf, "[UNDEFINED CODE]") << bad;
  }
  EXPECT_EQ(LRX_callbackcodetostr(0, nullptr), 0);
}

TEST_F(Conv, TextsTurnBackIntoValues) {
  // Every status key's text reads back as the key; near misses are refused.
  for (int32_t sk = 0; sk < 7; ++sk) {
    char buf[LRX_MAX_STR_LEN];
    ASSERT_EQ(LRX_sktostr(task, sk, buf), 0);
    // Starts at -1, which is no key, so an output left unwritten fails the comparison.
    int32_t back = -1;
    EXPECT_EQ(LRX_strtosk(task, buf, &back), 0);
    EXPECT_EQ(back, sk);
  }
  // Wrong case, a trailing space, nothing at all and a bare prefix of "LL": only the exact text
  // counts.
  for (const char *bad : {"ll", "LL ", "", "L"}) {
    int32_t back = -1;
    EXPECT_EQ(LRX_strtosk(task, bad, &back), LRX_RES_ERR_INV_SK_STR) << bad;
    // The output is written even on refusal, with 7, one past the last valid key 6.
    EXPECT_EQ(back, 7);
  }
  // Every cone type's name reads back as the cone type.
  for (int32_t ct = LRX_CT_QUAD; ct <= LRX_CT_ZERO; ++ct) {
    char buf[LRX_MAX_STR_LEN];
    ASSERT_EQ(LRX_conetypetostr(task, ct, buf), 0);
    int32_t back = -1;
    EXPECT_EQ(LRX_strtoconetype(task, buf, &back), 0) << buf;
    EXPECT_EQ(back, ct);
  }
  for (const char *bad : {"QUAD", "LRX_CT_QUA", "lrx_ct_quad", "LRX_CT_QUADX"}) {
    int32_t back = -1;
    EXPECT_EQ(LRX_strtoconetype(task, bad, &back), LRX_RES_ERR_CONE_TYPE_STR) << bad;
    // Unlike LRX_strtosk, a refused cone name leaves the output alone.
    EXPECT_EQ(back, -1);
  }
  EXPECT_EQ(LRX_strtoconetype(nullptr, "LRX_CT_QUAD", nullptr), LRX_RES_ERR_NULL_TASK);
}

TEST_F(Conv, LogLinesFollowTheLogLevels) {
  // Level 0 silences the expansion line but not the optimizer line.
  ASSERT_EQ(LRX_putintparam(task, LRX_IPAR_LOG_EXPAND, 0), 0);
  logmsg_expandvar(task, 10, 20);
  logmsg_optimizerstarted(task);
  EXPECT_EQ(msg, "Optimizer started.\n");

  msg.clear();
  ASSERT_EQ(LRX_putintparam(task, LRX_IPAR_LOG_EXPAND, 1), 0);
  logmsg_expandvar(task, 10, 20);
  EXPECT_EQ(msg, "Expanding the maximum number of variables from 10 to 20.\n");

  msg.clear();
  ASSERT_EQ(LRX_putintparam(task, LRX_IPAR_LOG_FEAS_REPAIR, 1), 0);
  logmsg_repairstarted(task);
  logmsg_repairingbounds(task);
  // At level 1 this line and the penalty line stay silent; only the start, bounds and end lines
  // appear.
  logmsg_repairvarlower(task, "x1", 3, 2, 2, 5.0, -1.5);
  logmsg_repairpenaltyobj(task, 2, 1.0);
  logmsg_repairterminated(task);
  EXPECT_EQ(msg, "Primal feasibility repair started.\n\nRepairing bounds.\nPrimal feasibility repair terminated.\n");
  msg.clear();
  ASSERT_EQ(LRX_putintparam(task, LRX_IPAR_LOG_FEAS_REPAIR, 2), 0);
  logmsg_repairvarlower(task, "x1", 3, 2, 2, 5.0, -1.5);
  EXPECT_EQ(msg, "Decreasing the lower bound 5.00e+00 on variable 'x1' (3) with -1.50e+00.\n");

  msg.clear();
  logmsg_readingfile(task, "a.mps");
  logmsg_warningdisabled(task, 904);
  logmsg_optimizerterminated(task, 0, 0, 2, 0.5);
  // The reading line ends without a newline, so the warning line follows on directly.
  EXPECT_EQ(msg, "Reading 'a.mps'.Warning number 904 is disabled.\nOptimizer terminated. Time: 0.50\n\n");

  msg.clear();
  // LRX_IPAR_LOG at 0 silences the repair line too, although its own level is still 2.
  ASSERT_EQ(LRX_putintparam(task, LRX_IPAR_LOG, 0), 0);
  logmsg_optimizerstarted(task);
  logmsg_warningdisabled(task, 904);
  logmsg_repairvarlower(task, "x1", 3, 2, 2, 5.0, -1.5);
  EXPECT_EQ(msg, "");
}

}  // namespace
