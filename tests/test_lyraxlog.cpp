// The progress and log layer through a task: the code map, the log gate, the callback and its
// stop, the time limit, the begin and end events, the problem block, the optimizer summary and
// the read statistics.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lyrax.h"
#include "lyrax/lyraxinfo.h"
#include "lyrax/lyraxinfopriv.h"
#include "lyrax/lyraxlog.h"
#include "lyrax/lyraxrec.h"
#include "cpub/sysenv.h"
#include "optimize/optslv.h"
#include "support/testsupport.h"
#include "support/testtask.h"

namespace {

// A task whose message stream and callback calls are recorded; the callback answers `answer`.
struct LogTask : lyraxtest::TestTask {
  // Filled by capture and emptied by take.
  std::string out;
  // Public codes in the order of the calls; take does not clear them.
  std::vector<int32_t> codes;
  // Zero lets the work go on, any other value asks for a stop.
  int32_t answer = 0;

  // Both the stream and the callback get this object's address as their handle, so a LogTask must
  // stay where it was built.
  explicit LogTask(int m = 0, int n = 0) : TestTask(m, n) {
    LRX_linkfunctotaskstream(task, LRX_STREAM_MSG, this, capture);
    LRX_putcallbackfunc(task, callback, this);
    task->optcount = 1;  // as inside the first optimization
  }
  // Members of a derived struct are destroyed before the base destructor runs. Deleting the task
  // here keeps out and codes alive for anything it still reports.
  ~LogTask() { deletetask(); }  // before out goes
  static void capture(void *h, const char *text) { static_cast<LogTask *>(h)->out += text; }
  // The handle comes back as the untyped pointer given in the constructor. The code is recorded
  // before the answer is returned, so a stopped event is in the list too.
  static LRXint32t callback(LRXtask_t, void *h, LRXint32t code, const LRXrealt *, const LRXint32t *,
                            const LRXint64t *) {
    auto *t = static_cast<LogTask *>(h);
    t->codes.push_back(code);
    return t->answer;
  }
  // The text written since the last call.
  std::string take() {
    // The swap empties out in the same step, so that the next call returns newer text alone.
    std::string s;
    s.swap(out);
    return s;
  }
  // A failed ASSERT leaves this helper and not the test that called it; the failure is still
  // recorded.
  void ipar(int32_t p, int32_t v) { ASSERT_EQ(LRX_putintparam(task, p, v), 0); }
};

// The search restarts one character after each hit, so overlapping matches count too: "aa" is
// found twice in "aaa".
int count(const std::string &s, const std::string &what) {
  int n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// Several internal codes may share a public one: 5 and 6 both become CONIC, and 64, 75, 98 and 99
// all become IM_BI. The largest uint32_t falls back to 93 as well, so the map has to bound its
// input before using it as an index.
TEST(LyraxLog, PublicCodeMap) {
  struct Case {
    uint32_t internal;
    int32_t pub;
  };
  const Case cases[] = {
      {0, LRX_CALLBACK_BEGIN_INTPNT},     {1, LRX_CALLBACK_INTPNT},
      {2, LRX_CALLBACK_IM_INTPNT},        {3, LRX_CALLBACK_END_INTPNT},
      {5, LRX_CALLBACK_CONIC},            {6, LRX_CALLBACK_CONIC},
      {9, LRX_CALLBACK_IM_BI},            {64, LRX_CALLBACK_IM_BI},
      {75, LRX_CALLBACK_IM_BI},           {98, LRX_CALLBACK_IM_BI},
      {99, LRX_CALLBACK_IM_BI},           {13, LRX_CALLBACK_END_PRIMAL_BI},
      {19, LRX_CALLBACK_BEGIN_PRIMAL_SIMPLEX_BI},
      {29, LRX_CALLBACK_END_DUAL_SIMPLEX_BI},
      {30, LRX_CALLBACK_END_BI},          {36, LRX_CALLBACK_IM_PRESOLVE},
      {37, LRX_CALLBACK_UPDATE_PRESOLVE}, {38, LRX_CALLBACK_IM_PRESOLVE},
      {39, LRX_CALLBACK_END_PRESOLVE},    {47, LRX_CALLBACK_UPDATE_PRIMAL_SIMPLEX},
      {48, LRX_CALLBACK_IM_PRIMAL_SIMPLEX},
      {60, LRX_CALLBACK_IM_DUAL_SIMPLEX}, {61, LRX_CALLBACK_END_DUAL_SIMPLEX},
      {76, LRX_CALLBACK_IM_ORDER},        {87, LRX_CALLBACK_IM_ORDER},
      {96, LRX_CALLBACK_IM_ORDER},        {97, LRX_CALLBACK_IM_ORDER},
      {88, LRX_CALLBACK_IM_LU},           {91, LRX_CALLBACK_IM_LU},
      {92, LRX_CALLBACK_IM_SIMPLEX},      {95, LRX_CALLBACK_IM_SIMPLEX},
      // Internal codes without a public one.
      {20, 93}, {24, 93}, {28, 93}, {42, 93}, {43, 93}, {50, 93}, {55, 93}, {62, 93}, {63, 93},
      {100, 93}, {0xffffffffu, 93},
  };
  for (const Case &c : cases) EXPECT_EQ(lyraxlog_publiccode(c.internal), c.pub) << c.internal;

  // Code 20 reaches the caller's callback as 93; codes without lines go straight to it.
  LogTask t;
  EXPECT_EQ(lyraxlog_progress(t, 20), 0);
  // The callback sees the public value and not the internal 20.
  EXPECT_EQ(t.codes, std::vector<int32_t>{93});
  EXPECT_EQ(t.take(), "");
}

// A nonzero answer stops at once from any code, end codes included, and is recorded; a begin or
// end event answers 10007 and records nothing.
TEST(LyraxLog, CallbackStop) {
  // A begin code, a code with log rows, three end codes and one without a public value, so the
  // stop does not depend on the kind of event.
  for (uint32_t code : {0u, 1u, 3u, 20u, 39u, 61u}) {
    SCOPED_TRACE(code);
    LogTask t;
    // Logging is off here, which shows that the callback is called independently of the log gate.
    t.ipar(LRX_IPAR_LOG, 0);
    t.answer = 1;
    // The progress call itself answers 6, while the reason is kept in the task as a termination
    // code.
    EXPECT_EQ(lyraxlog_progress(t, code), 6);
    EXPECT_EQ(t.task->trmcode, LRX_RES_TRM_USER_CALLBACK);
    EXPECT_EQ(t.codes, std::vector<int32_t>{lyraxlog_publiccode(code)});
    // A recorded 10007 skips the time test of later events.
    t.answer = 0;
    // With a limit of 0 and 1010 - 1000 = 10 seconds gone, this event would answer 5 on a fresh
    // task. The termination code already recorded makes it answer 0 instead and stays as it is.
    ASSERT_EQ(LRX_putdouparam(t, LRX_DPAR_OPTIMIZER_MAX_TIME, 0.0), 0);
    t.task->optstart = 1000.0;
    const double now = 1010.0;
    EXPECT_EQ(lyraxlog_printcallback(t, 1, &now), 0);
    EXPECT_EQ(t.task->trmcode, LRX_RES_TRM_USER_CALLBACK);
  }
  LogTask t;
  // A negative answer stops as well: the test is for nonzero, not for positive.
  t.answer = -1;
  // Unlike lyraxlog_progress, this call returns the termination code directly and leaves trmcode
  // at 0, so the caller has to act on the result.
  EXPECT_EQ(lyraxlog_emitcallback(t, LRX_CALLBACK_BEGIN_OPTIMIZER), LRX_RES_TRM_USER_CALLBACK);
  EXPECT_EQ(lyraxlog_emitcallback(t, LRX_CALLBACK_IM_READ), LRX_RES_TRM_USER_CALLBACK);
  EXPECT_EQ(t.task->trmcode, 0);
  t.answer = 0;
  EXPECT_EQ(lyraxlog_emitcallback(t, LRX_CALLBACK_END_READ), 0);
  // The refused events were delivered too, in the order they were raised.
  EXPECT_EQ(t.codes, (std::vector<int32_t>{LRX_CALLBACK_BEGIN_OPTIMIZER, LRX_CALLBACK_IM_READ, LRX_CALLBACK_END_READ}));
  // Without a callback nothing stops.
  ASSERT_EQ(LRX_putcallbackfunc(t, nullptr, nullptr), 0);
  // With the callback removed there is nothing to ask, and both entry points answer 0.
  EXPECT_EQ(lyraxlog_progress(t, 0), 0);
  EXPECT_EQ(lyraxlog_emitcallback(t, LRX_CALLBACK_BEGIN_OPTIMIZER), 0);
}

// The clock value is handed in through a pointer, so the elapsed time is exact and the boundary
// can be tested: a limit of 2.0 with 2.0 seconds gone goes on, a limit of 0.0 with 1.0 second gone
// stops.
TEST(LyraxLog, TimeLimit) {
  const char *msg = "Maximum amount of time ";
  struct Case {
    double limit, elapsed;
    uint32_t code;
    int32_t status;
    int32_t log;
  };
  const Case cases[] = {
      {0.0, 1.0, 1, 5, 10},    // exceeded
      {0.0, 1.0, 20, 5, 10},   // any code that is no end code
      {2.0, 2.0, 1, 0, 10},    // strict: equal does not stop
      {-1.0, 1e6, 1, 0, 10},   // negative: no limit
      {0.0, 1.0, 3, 0, 10},    // END_INTPNT never trips the limit
      {0.0, 1.0, 39, 0, 10},   // END_PRESOLVE neither
      {0.0, 1.0, 1, 5, 0},     // silent, but it still stops
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.limit << " " << c.elapsed << " " << c.code);
    LogTask t;
    t.ipar(LRX_IPAR_LOG, c.log);
    ASSERT_EQ(LRX_putdouparam(t, LRX_DPAR_OPTIMIZER_MAX_TIME, c.limit), 0);
    // A fixed start makes now - optstart equal to c.elapsed without rounding, which the exact
    // comparison below relies on.
    t.task->optstart = 1000.0;
    const double now = 1000.0 + c.elapsed;
    EXPECT_EQ(lyraxlog_printcallback(t, c.code, &now), c.status);
    // The optimizer time is stored by each of these events, also when no limit is set or the code
    // is an end code.
    double elapsed = 0;
    LRX_getdouinf(t, LRX_DINF_OPTIMIZER_TIME, &elapsed);
    EXPECT_EQ(elapsed, c.elapsed);
    const std::string text = t.take();
    // The stop and its recorded reason do not depend on logging; just the message does.
    EXPECT_EQ(t.task->trmcode, c.status ? LRX_RES_TRM_MAX_TIME : 0);
    EXPECT_EQ(count(text, msg), c.status && c.log ? 1 : 0) << text;
    if (c.status) {
      // The figure in the message is the limit and not the elapsed time: both rows that print it
      // have a limit of 0.0 and 1.0 second gone.
      if (c.log) EXPECT_NE(text.find("Maximum amount of time 0.00 is reached.\n"), std::string::npos);
      // Once hit, every later event that is no end code answers 5 without a second message;
      // end codes still answer 0.
      EXPECT_EQ(lyraxlog_progress(t, 20), 5);
      // END_INTPNT has to get through after the limit, so that the phase can still be closed.
      EXPECT_EQ(lyraxlog_progress(t, 3), 0);
      EXPECT_EQ(count(t.take(), msg), 0);
    }
  }
}

// Code 1 prints the problem block, the interior-point header (once per solve) and a row, under the
// log gate of LRX_IPAR_LOG_INTPNT, cut from the second optimization on.
TEST(LyraxLog, InteriorPointGate) {
  // The level in force is the smaller of logintpnt and log. In the first optimization it must be
  // above 0, from the second on above cut.
  struct Case {
    int64_t optcount;
    int32_t log, logintpnt, cut;
    bool prints;
  };
  // In the fourth row the level min(1, 10) = 1 is above the cut 0 and prints; with the default cut
  // of 1 the same level is silent.
  const Case cases[] = {
      {1, 10, 1, 1, true},   // first optimization, defaults
      {2, 10, 1, 1, false},  // second optimization, defaults: min(1, 10) = 1 is not above the cut 1
      {2, 10, 2, 1, true},   // LOG_INTPNT 2
      {2, 10, 1, 0, true},   // no cut
      {1, 0, 5, 1, false},   // LRX_IPAR_LOG 0 silences everything
      {1, 10, 0, 1, false},
      {3, 1, 5, 1, false},   // min(5, 1) = 1
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.optcount << " " << c.log << " " << c.logintpnt << " " << c.cut);
    LogTask t;
    t.task->optcount = c.optcount;
    t.ipar(LRX_IPAR_LOG, c.log);
    t.ipar(LRX_IPAR_LOG_INTPNT, c.logintpnt);
    t.ipar(LRX_IPAR_LOG_CUT_SECOND_OPT, c.cut);
    // The iteration count starts the printed row, so the values 1 and 2 let the two rows be told
    // apart below.
    lyraxinfo_putiinf(t, LRX_IINF_INTPNT_ITER, 1);
    EXPECT_EQ(lyraxlog_progress(t, 1), 0);
    lyraxinfo_putiinf(t, LRX_IINF_INTPNT_ITER, 2);
    EXPECT_EQ(lyraxlog_progress(t, 1), 0);
    const std::string text = t.take();
    EXPECT_EQ(count(text, "Problem\n"), c.prints ? 1 : 0) << text;
    EXPECT_EQ(count(text, "ITE PFEAS"), c.prints ? 1 : 0) << text;
    EXPECT_EQ(count(text, "\n1   "), c.prints ? 1 : 0) << text;
    EXPECT_EQ(count(text, "\n2   "), c.prints ? 1 : 0) << text;
    // The flag is set when the header is printed, which keeps the second event from repeating it.
    // A closed gate leaves it at 0.
    EXPECT_EQ(t.task->intpntheader, c.prints ? 1 : 0);
    // The callback gets both events whether or not the gate let the lines through.
    EXPECT_EQ(t.codes, (std::vector<int32_t>{LRX_CALLBACK_INTPNT, LRX_CALLBACK_INTPNT}));
  }
}

// The interior-point header and row as printed: labels and widths, counts in exponent form above
// 10000, the graph-partitioning line only when that ordering was used, and the iteration count of
// 32 bits printed through the 64-bit conversion.
TEST(LyraxLog, InteriorPointLines) {
  // The same figures with the graph-partitioning flag off and on; the saved nonzeros line must
  // follow the flag and not the presence of the figures.
  for (int gp : {0, 1}) {
    LogTask t;
    lyraxinfo_putiinf(t, LRX_IINF_INTPNT_NUM_THREADS, 4);
    lyraxinfo_putiinf(t, LRX_IINF_INTPNT_SOLVE_DUAL, 1);
    lyraxinfo_putiinfprivate(t, LRX_IINF_PRIVATE_INTPNT_NUMCON, 3);
    // Exactly 10000 is still printed as a whole number, while 12345 is above the threshold and
    // becomes 1.23e+04.
    lyraxinfo_putliinfprivate(t, LRX_LIINF_PRIVATE_INTPNT_FACTOR_NUM_NZ_BEFORE, 10000);
    lyraxinfo_putliinf(t, LRX_LIINF_INTPNT_FACTOR_NUM_NZ, 12345);
    lyraxinfo_putiinfprivate(t, LRX_IINF_PRIVATE_INTPNT_GP_ORDER_EMPLOYED, gp);
    // The saving is the difference of the two counts: 30000 - 29000 = 1000.
    lyraxinfo_putliinfprivate(t, LRX_LIINF_PRIVATE_INTPNT_FACTOR_ML_ORDER_SPARSE_L_NZ, 30000);
    lyraxinfo_putliinfprivate(t, LRX_LIINF_PRIVATE_INTPNT_FACTOR_GP_ORDER_SPARSE_L_NZ, 29000);
    lyraxinfo_putiinf(t, LRX_IINF_INTPNT_ITER, 2147483647);
    lyraxinfo_putdinf(t, LRX_DINF_INTPNT_PRIMAL_OBJ, -1.5);
    EXPECT_EQ(lyraxlog_progress(t, 1), 0);
    const std::string text = t.take();
    EXPECT_NE(text.find("Optimizer  - threads                : 4               \n"), std::string::npos) << text;
    EXPECT_NE(text.find("Optimizer  - solved problem         : the dual        \n"), std::string::npos) << text;
    EXPECT_NE(text.find("Optimizer  - Constraints            : 3"), std::string::npos) << text;
    EXPECT_NE(text.find("Factor     - nonzeros before factor : 10000             after factor           : 1.23e+04"),
              std::string::npos)
        << text;
    // gp doubles as the expected number of lines, 0 or 1.
    EXPECT_EQ(count(text, "GP saved nzs           : 1000 "), gp) << text;
    EXPECT_NE(text.find("\n2147483647 "), std::string::npos) << text;
    EXPECT_NE(text.find("-1.500000000e+00"), std::string::npos) << text;
  }
}

// The lines of the other codes, each under its own gate.
TEST(LyraxLog, CodeLines) {
  // A nonempty expect is searched for within the output, which may hold further lines; an empty
  // one demands that nothing is printed.
  struct Case {
    uint32_t code;
    const char *expect;  // "" for no line
    int32_t topic, level;
  };
  // Some lines need half the level to be above zero, in integer division. Code 44 prints at
  // LOG_SIM 2, since 2 / 2 = 1, and is silent at 1, since 1 / 2 = 0. Code 10 shows both kinds at
  // once: its start line needs LOG_BI 1, its column head 2.
  const Case cases[] = {
      {8, "Basis identification started.\n", LRX_IPAR_LOG_BI, 1},
      {8, "", LRX_IPAR_LOG_BI, 0},
      {10, "Primal basis identification phase started.\nITER      TIME\n", LRX_IPAR_LOG_BI, 2},
      {10, "Primal basis identification phase started.\n", LRX_IPAR_LOG_BI, 1},  // head needs LOG_BI / 2
      {14, "Dual basis identification phase started.\nITER      TIME\n", LRX_IPAR_LOG_BI, 3},
      {13, "7         1.25    \nPrimal basis identification phase terminated. Time: 1.25\n", LRX_IPAR_LOG_BI, 2},
      {17, "Dual basis identification phase terminated. Time: 0.00\n", LRX_IPAR_LOG_BI, 1},
      {30, "Basis identification terminated. Time: 0.00\n", LRX_IPAR_LOG_BI, 1},
      {98, "Basis crash started.\n", LRX_IPAR_LOG_BI, 2},
      {98, "", LRX_IPAR_LOG_BI, 1},
      {18, "Simplex reoptimization started.\n", LRX_IPAR_LOG_BI, 1},
      {26, "Simplex reoptimization terminated. Time: 0.00    \n", LRX_IPAR_LOG_BI, 1},
      {27, "0         0.00        NA          NA          NA                    NA                    0.00    \n"
           "Primal simplex reoptimization terminated. Time: 0.00    \n",
       LRX_IPAR_LOG_BI, 1},
      {24, "0         0.00        NA          NA          NA                    NA                    0.00    \n",
       LRX_IPAR_LOG_BI, 1},
      {31, "Presolve started.\n", LRX_IPAR_LOG_PRESOLVE, 1},
      {32, "Eliminator started.\n", LRX_IPAR_LOG_PRESOLVE, 1},
      {33, "Freed constraints in eliminator : 0\nEliminator terminated.\n", LRX_IPAR_LOG_PRESOLVE, 1},
      {33, "", LRX_IPAR_LOG_PRESOLVE, 0},
      {36, "Linear dependency checker terminated.\n", LRX_IPAR_LOG_PRESOLVE, 1},
      {40, "Simplex optimizer started.\n", LRX_IPAR_LOG_SIM, 1},
      {41, "Simplex optimizer terminated. Time: 0.00. \n\n", LRX_IPAR_LOG_SIM, 1},
      {44, "Primal simplex optimizer started.\n", LRX_IPAR_LOG_SIM, 2},
      {44, "", LRX_IPAR_LOG_SIM, 1},
      {61, "Dual simplex optimizer terminated.\n", LRX_IPAR_LOG_SIM, 2},
      {76, "Matrix reordering started.\n", LRX_IPAR_LOG_ORDER, 1},
      {87, "GP based matrix reordering terminated.\n", LRX_IPAR_LOG_ORDER, 1},
      {87, "", LRX_IPAR_LOG_ORDER, 0},
      {2, "", LRX_IPAR_LOG_INTPNT, 5},
      {20, "", LRX_IPAR_LOG_SIM, 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.code << " level " << c.level);
    LogTask t;
    t.ipar(c.topic, c.level);
    // Gives the closing row of code 13 its 7 iterations and 1.25 seconds. Items that are not set
    // print as 0.
    lyraxinfo_putliinf(t, LRX_LIINF_BI_PRIMAL_ITER, 7);
    lyraxinfo_putdinf(t, LRX_DINF_BI_PRIMAL_TIME, 1.25);
    EXPECT_EQ(lyraxlog_progress(t, c.code), 0);
    const std::string text = t.take();
    // The first character decides between the two kinds of expectation.
    if (*c.expect)
      EXPECT_NE(text.find(c.expect), std::string::npos) << text;
    else
      EXPECT_EQ(text, "");
  }
}

// The basis-identification rows with figures, and the second-optimization cut of the simplex lines.
TEST(LyraxLog, FigureRowsAndSimplexCut) {
  {
    // The row of code 23 shows the degenerate share as 100 * 1 / (3 + 1) = 25.00. The added one
    // keeps the divisor above zero when no iteration has been made.
    LogTask t;
    t.ipar(LRX_IPAR_LOG_BI, 2);
    // Selects the head and row with feasibility and objective; while this item is 0 the same codes
    // print just the iterations and the time.
    lyraxinfo_putiinfprivate(t, LRX_IINF_PRIVATE_BI_PRIMAL_INFO, 1);
    lyraxinfo_putdinfprivate(t, LRX_DINF_PRIVATE_BI_PRIMAL_FEAS, 1e-9);
    lyraxinfo_putdinfprivate(t, LRX_DINF_PRIVATE_BI_PRIMAL_OBJ, 2.5);
    lyraxinfo_putliinf(t, LRX_LIINF_BI_PRIMAL_ITER, 12);
    lyraxinfo_putliinf(t, LRX_LIINF_BI_CLEAN_PRIMAL_ITER, 3);
    lyraxinfo_putliinf(t, LRX_LIINF_BI_CLEAN_PRIMAL_DEG_ITER, 1);
    EXPECT_EQ(lyraxlog_progress(t, 10), 0);
    EXPECT_EQ(lyraxlog_progress(t, 12), 0);
    EXPECT_EQ(lyraxlog_progress(t, 23), 0);
    // The whole text is compared, so the order of the lines, the column widths and the absence of
    // other output are tested too.
    EXPECT_EQ(t.take(),
              "Primal basis identification phase started.\n"
              "ITER      PFEAS       POBJ                  TIME\n"
              "12        1.00e-09    2.5000000000e+00      0.00\n"
              "3         25.00       1.00e-09    NA          2.500000000000e+00    NA                    0.00    \n");
  }
  // LRX_IPAR_LOG 10, cut 1, second optimization: LOG_SIM 4 gives 4 / 2 = 2 > 1, LOG_SIM 3 gives 1.
  for (int32_t logsim : {4, 3}) {
    LogTask t;
    t.task->optcount = 2;
    t.ipar(LRX_IPAR_LOG_SIM, logsim);
    EXPECT_EQ(lyraxlog_progress(t, 44), 0);
    // Code 56 starts the dual simplex and has to pass the same halved and cut gate as code 44.
    // Integer division makes 3 / 2 = 1, which is not above the cut.
    EXPECT_EQ(lyraxlog_progress(t, 56), 0);
    EXPECT_EQ(t.take(), logsim == 4 ? "Primal simplex optimizer started.\nDual simplex optimizer started.\n" : "");
  }
  // The simplex head prints the solved problem at most twice per optimization.
  {
    LogTask t;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(lyraxlog_progress(t, 46), 0);
    const std::string text = t.take();
    EXPECT_EQ(count(text, "solved problem         : the primal"), 2) << text;
    // The hotstart line and the column head have no such limit and come with each of the three
    // events.
    EXPECT_EQ(count(text, "Optimizer  - hotstart               : no"), 3) << text;
    EXPECT_EQ(count(text, "ITER      DEGITER(%)  PFEAS"), 3) << text;
  }
  // A primal simplex row with its time stamp.
  {
    LogTask t;
    // The last column is the time since the start of the optimization, 51.5 - 50.0 = 1.50; the one
    // before it is the simplex time, which is not set here and prints 0.00.
    t.task->optstart = 50.0;
    lyraxinfo_putiinf(t, LRX_IINF_SIM_PRIMAL_ITER, 9);
    // The share is 100 * 1 / (9 + 1) = 10.00.
    lyraxinfo_putiinf(t, LRX_IINF_SIM_PRIMAL_DEG_ITER, 1);
    const double now = 51.5;
    EXPECT_EQ(lyraxlog_printcallback(t, 47, &now), 0);
    EXPECT_EQ(t.take(), "9         10.00       0.00e+00    NA          0.0000000000e+00      NA                    0.00      1.50    \n");
  }
}

// The presolve block reports its two warnings through their reporters.
TEST(LyraxLog, PresolveBlock) {
  // Setting the skipped and the out-of-space items to 1 is what raises the warnings. They are
  // reported with their response codes, apart from the lines of the block.
  LogTask t;
  lyraxinfo_putiinfprivate(t, LRX_IINF_PRIVATE_PRESOLVE_LINDEP_NUM, 2);
  lyraxinfo_putiinfprivate(t, LRX_IINF_PRIVATE_PRESOLVE_LINDEP_SKIPPED, 1);
  lyraxinfo_putiinfprivate(t, LRX_IINF_PRIVATE_PRESOLVE_OUTOFSPACE, 1);
  lyraxinfo_putdinf(t, LRX_DINF_PRESOLVE_TIME, 0.25);
  EXPECT_EQ(lyraxlog_progress(t, 39), 0);
  const std::string text = t.take();
  EXPECT_NE(text.find("Eliminator - tries                  : 0                 time                   : 0.00"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Lin. dep.  - number                 : 2               \n"), std::string::npos) << text;
  EXPECT_NE(text.find("Presolve terminated. Time: 0.25    \n"), std::string::npos) << text;
  // An ASSERT, because the next two lines index the list. The order is fixed: the dependency check
  // comes first.
  ASSERT_EQ(t.reports.size(), 2u);
  EXPECT_EQ(t.reports[0].first, LRX_RES_WRN_INCOMPLETE_LINEAR_DEPENDENCY_CHECK);
  EXPECT_EQ(t.reports[1].first, LRX_RES_WRN_PRESOLVE_OUTOFSPACE);
  // The warnings do not add callback events: the caller sees one call for code 39.
  EXPECT_EQ(t.codes, std::vector<int32_t>{LRX_CALLBACK_END_PRESOLVE});
}

// A row with topic -1 runs with the default levels; the others set one parameter first. A topic at
// 0 silences its own events, and LRX_IPAR_LOG at 0 silences the start line of the optimizer too.
// IM_READ and WRITE_OPF have no text at any of the levels tried here.
TEST(LyraxLog, EventText) {
  struct Case {
    int32_t code;
    int32_t topic, level;  // topic -1: none
    const char *expect;
  };
  const Case cases[] = {
      {LRX_CALLBACK_BEGIN_OPTIMIZER, -1, 0, "Optimizer started.\n"},
      {LRX_CALLBACK_BEGIN_DUAL_SENSITIVITY, -1, 0, "Dual sensitivity analysis is started.\n"},
      {LRX_CALLBACK_BEGIN_DUAL_SENSITIVITY, LRX_IPAR_LOG_SENSITIVITY, 0, ""},
      {LRX_CALLBACK_BEGIN_PRIMAL_SENSITIVITY, -1, 0, "Primal sensitivity analysis is started.\n"},
      {LRX_CALLBACK_END_PRIMAL_SENSITIVITY, -1, 0, "Primal sensitivity analysis is terminated. Time: 0.00.\n\n"},
      {LRX_CALLBACK_BEGIN_INFEAS_ANA, -1, 0, "Infeasibility analyzer is started.\n"},
      {LRX_CALLBACK_END_INFEAS_ANA, LRX_IPAR_LOG_INFEAS_ANA, 0, ""},
      {LRX_CALLBACK_BEGIN_FULL_CONVEXITY_CHECK, LRX_IPAR_LOG_CHECK_CONVEXITY, 1, "Convexity check started.\n"},
      {LRX_CALLBACK_BEGIN_QCQO_REFORMULATE, -1, 0, "Quadratic to conic reformulation started.\n"},
      {LRX_CALLBACK_END_QCQO_REFORMULATE, -1, 0, "Quadratic to conic reformulation terminated. Time: 0.00    \n"},
      {LRX_CALLBACK_BEGIN_READ, -1, 0, "Reading started.\n"},
      {LRX_CALLBACK_END_READ, -1, 0, "Reading terminated. Time: 0.00\n"},
      {LRX_CALLBACK_END_READ, LRX_IPAR_LOG_FILE, 0, ""},
      {LRX_CALLBACK_BEGIN_TO_CONIC, -1, 0, "Conic reformulation started.\n"},
      {LRX_CALLBACK_END_PRIMAL_REPAIR, -1, 0, "Primal feasibility repair terminated.\n"},
      {LRX_CALLBACK_IM_READ, -1, 0, ""},
      {LRX_CALLBACK_WRITE_OPF, -1, 0, ""},
      {LRX_CALLBACK_BEGIN_OPTIMIZER, LRX_IPAR_LOG, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.code << " " << c.topic << " " << c.level);
    LogTask t;
    // A nonzero count marks the block as already printed. Without it BEGIN_OPTIMIZER would put the
    // block before its own line and the exact comparison below would fail.
    t.task->summarycount = 1;  // the problem block is tested on its own
    if (c.topic >= 0) t.ipar(c.topic, c.level);
    EXPECT_EQ(lyraxlog_emitcallback(t, c.code), 0);
    EXPECT_EQ(t.take(), c.expect);
    // The code arrives unchanged, since these are public codes already, and it arrives even when
    // the text is suppressed.
    EXPECT_EQ(t.codes, std::vector<int32_t>{c.code});
  }
  // The end of an optimization sets the optimizer time from the two stamps.
  LogTask t;
  // The duration is 102.5 - 100.0 = 2.5. It comes from the stored stamps and not from the clock,
  // so it can be compared exactly.
  t.task->optstart = 100.0;
  t.task->optend = 102.5;
  EXPECT_EQ(lyraxlog_emitcallback(t, LRX_CALLBACK_END_OPTIMIZER), 0);
  EXPECT_EQ(t.take(), "Optimizer terminated. Time: 2.50    \n\n");
  double d = 0;
  LRX_getdouinf(t, LRX_DINF_OPTIMIZER_TIME, &d);
  EXPECT_EQ(d, 2.5);
}

// The problem block prints once per optimization, and not at all while logging is off.
TEST(LyraxLog, ProblemBlock) {
  // Two constraints and three variables, which are the counts the block has to show.
  LogTask t(2, 3);
  ASSERT_EQ(LRX_putobjsense(t, LRX_OBJECTIVE_SENSE_MAXIMIZE), 0);
  // One integer variable raises the count in the last row of the block, while the type is still
  // given as LO.
  ASSERT_EQ(LRX_putvartype(t, 1, LRX_VAR_TYPE_INT), 0);
  // While logging is off the counter must stay at 0; otherwise the block would count as printed
  // and be missing once logging is turned on.
  t.ipar(LRX_IPAR_LOG, 0);
  EXPECT_EQ(lyraxlog_emitcallback(t, LRX_CALLBACK_BEGIN_OPTIMIZER), 0);
  EXPECT_EQ(t.take(), "");
  EXPECT_EQ(t.task->summarycount, 0);
  t.ipar(LRX_IPAR_LOG, 10);
  // Three events in a row, of which the first prints the block. The interior-point code 1 prints
  // it too when it comes first, so the counter has to be shared by both entry points.
  EXPECT_EQ(lyraxlog_emitcallback(t, LRX_CALLBACK_BEGIN_OPTIMIZER), 0);
  EXPECT_EQ(lyraxlog_emitcallback(t, LRX_CALLBACK_BEGIN_PRIMAL_REPAIR), 0);
  EXPECT_EQ(lyraxlog_progress(t, 1), 0);
  const std::string text = t.take();
  EXPECT_EQ(count(text, "Problem\n"), 1) << text;
  // Cutting at the start line also proves that the block comes before it. Values are padded to 16
  // characters, and a longer one such as the problem type is written in full.
  EXPECT_EQ(text.substr(0, text.find("Optimizer started.")),
            "Problem\n"
            "  Name                   :                 \n"
            "  Objective sense        : max             \n"
            "  Type                   : LO (linear optimization problem)\n"
            "  Constraints            : 2               \n"
            "  Cones                  : 0               \n"
            "  Scalar variables       : 3               \n"
            "  Matrix variables       : 0               \n"
            "  Integer variables      : 1               \n"
            "\n");
  // A new optimization clears the counter.
  t.task->summarycount = 0;
  ASSERT_EQ(LRX_puttaskname(t, "demo"), 0);
  // Called directly, so the block comes without an event line. The name of the task now fills the
  // first row, which was blank before.
  lyraxlog_problemsummary(t);
  EXPECT_NE(t.take().find("  Name                   : demo            \n"), std::string::npos);
}

// A null task is refused with a code. On a fresh task the summary is complete, with zeros for the
// phases that did not run.
TEST(LyraxLog, OptimizerSummary) {
  EXPECT_EQ(LRX_optimizersummary(nullptr), LRX_RES_ERR_NULL_TASK);
  LogTask t;
  EXPECT_EQ(LRX_optimizersummary(t), 0);
  const std::string text = t.take();
  EXPECT_NE(text.find("Optimizer summary\n"
                      "  Optimizer                 -                        time: 0.00    \n"
                      "    Interior-point          - iterations : 0         time: 0.00    \n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("    Mixed integer           - relaxations: 0         time: 0.00    \n\n"), std::string::npos)
      << text;
  lyraxinfo_putiinf(t, LRX_IINF_INTPNT_ITER, 17);
  // The largest int32_t has ten digits, more than its column is wide; the text after it moves to
  // the right instead of the number being cut.
  lyraxinfo_putiinf(t, LRX_IINF_MIO_NUM_RELAX, 2147483647);
  // Too large for 32 bits, so the count has to stay 64 bits wide all the way to the output.
  lyraxinfo_putliinf(t, LRX_LIINF_BI_CLEAN_DUAL_ITER, 5000000000);
  lyraxinfo_putdinf(t, LRX_DINF_INTPNT_TIME, 1.234);
  EXPECT_EQ(LRX_optimizersummary(t), 0);
  const std::string again = t.take();
  EXPECT_NE(again.find("- iterations : 17        time: 1.23    \n"), std::string::npos) << again;
  EXPECT_NE(again.find("Clean dual          - iterations : 5000000000  time"), std::string::npos) << again;
  EXPECT_NE(again.find("relaxations: 2147483647  time"), std::string::npos) << again;
  // With logging off the call still succeeds and writes nothing.
  t.ipar(LRX_IPAR_LOG, 0);
  EXPECT_EQ(LRX_optimizersummary(t), 0);
  EXPECT_EQ(t.take(), "");
}

// The line needs both LRX_IPAR_LOG_FILE and LRX_IPAR_LOG above 0.
TEST(LyraxLog, ReadStats) {
  LogTask t;
  lyraxlog_readstats(t, 12, "A nonzeros", 0.5);
  EXPECT_EQ(t.take(), "Read 12 number of A nonzeros in 0.50 seconds.\n");
  t.ipar(LRX_IPAR_LOG_FILE, 0);
  lyraxlog_readstats(t, 12, "A nonzeros", 0.5);
  // LOG_FILE goes back to 1 before LOG is set to 0, so the second silent call tests the other gate
  // alone. One take after both calls covers the two.
  t.ipar(LRX_IPAR_LOG_FILE, 1);
  t.ipar(LRX_IPAR_LOG, 0);
  lyraxlog_readstats(t, 12, "A nonzeros", 0.5);
  EXPECT_EQ(t.take(), "");
}

// The adapter handle: a record whose first member is the task.
struct Handle {
  // The adapters get the handle as an untyped pointer and read the task from its start, so no
  // member may be placed before this one.
  lyraxtask *task;
  int32_t other;
};

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; if the read fails,
// the test goes on with the value in v.
double dinfof(LRXtask_t t, int32_t i) {
  double v = 0;
  EXPECT_EQ(LRX_getdouinf(t, i, &v), 0);
  return v;
}

// The interior-point adapter copies the driver's figures before the log line and the callback see
// them; objectives come out in the task's sense.
TEST(LyraxLog, InteriorPointAdapter) {
  for (int32_t sense : {LRX_OBJECTIVE_SENSE_MINIMIZE, LRX_OBJECTIVE_SENSE_MAXIMIZE}) {
    SCOPED_TRACE(sense);
    LogTask t;
    ASSERT_EQ(LRX_putobjsense(t, sense), 0);
    Handle h{t.task, 0};
    // Zeroed first, so fields that are not set below appear as zeros in the log row.
    optslvinf inf{};
    double now = 0;
    // The adapter reads the clock itself. The starts are therefore placed 20 and 10 seconds in the
    // past, and the times are checked against bounds instead of exact values.
    sysenv_walltime(t.task->sys, &now);
    t.task->optstart = now - 20.0;
    inf.starttime = now - 10.0;
    // The counts 4, 6, 9, 11, 22 and 33 all differ, so that a field copied to the wrong item is
    // noticed.
    inf.iter = 4;
    inf.pobj = 3.0;
    inf.dobj = 2.5;
    inf.pfeas = 1e-3;
    inf.mu = 0.5;
    inf.solvedual = 1;
    inf.numcon = 6;
    inf.refaux2 = 9;
    // Slot 1 is reported as the nonzeros before the factorization, slot 2 as those of the factor
    // and slot 10 as the updated V count.
    inf.nzcounts[1] = 11;
    inf.nzcounts[2] = 22;
    inf.nzcounts[10] = 33;
    // Timer 14 is reported as the ordering time and timer 27 as the solve time.
    inf.timers[14] = 0.75;
    inf.timers[27] = 1.5;
    inf.gporder = 1;
    // Big integers that are reported as doubles: counter 1 as the factor's operation count,
    // counter 8 as the operations saved by graph partitioning.
    bigint_setint64(&inf.counters[1], 1000);
    bigint_setint64(&inf.counters[8], 77);
    // Only codes 1 and 3 copy the record; a null record copies nothing.
    EXPECT_EQ(lyraxlog_optprogress(&h, 0, &inf), 0);
    // Still 0 after code 0 and after the null record, so the values checked further down can come
    // from nowhere but the call with code 1.
    EXPECT_EQ(dinfof(t, LRX_DINF_INTPNT_TIME), 0.0);
    EXPECT_EQ(lyraxlog_optprogress(&h, 3, nullptr), 0);
    EXPECT_EQ(dinfof(t, LRX_DINF_INTPNT_TIME), 0.0);
    EXPECT_EQ(lyraxlog_optprogress(&h, 1, &inf), 0);
    // The driver's objectives are in the minimizing sense, so a maximizing task sees 3.0 as -3.0.
    const double s = sense == LRX_OBJECTIVE_SENSE_MAXIMIZE ? -1.0 : 1.0;
    EXPECT_EQ(dinfof(t, LRX_DINF_INTPNT_PRIMAL_OBJ), s * 3.0);
    EXPECT_EQ(dinfof(t, LRX_DINF_INTPNT_DUAL_OBJ), s * 2.5);
    EXPECT_EQ(dinfof(t, LRX_DINF_INTPNT_PRIMAL_FEAS), 1e-3);
    EXPECT_EQ(dinfof(t, LRX_DINF_INTPNT_ORDER_TIME), 0.75);
    EXPECT_EQ(dinfof(t, LRX_DINF_INTPNT_FACTOR_NUM_FLOPS), 1000.0);
    // The driver started 10 seconds before now was read, and the clock has moved on since. The
    // upper bound shows that the start was subtracted and that this is not the plain clock value.
    EXPECT_GE(dinfof(t, LRX_DINF_INTPNT_TIME), 10.0);
    EXPECT_LT(dinfof(t, LRX_DINF_INTPNT_TIME), 100.0);
    EXPECT_GE(dinfof(t, LRX_DINF_OPTIMIZER_TIME), 20.0);
    lyraxtask *r = t.task;
    EXPECT_EQ(lyraxinfo_getiinf(r, LRX_IINF_INTPNT_ITER), 4);
    EXPECT_EQ(lyraxinfo_getiinf(r, LRX_IINF_INTPNT_SOLVE_DUAL), 1);
    EXPECT_EQ(lyraxinfo_getiinfprivate(r, LRX_IINF_PRIVATE_INTPNT_NUMCON), 6);
    EXPECT_EQ(lyraxinfo_getiinfprivate(r, LRX_IINF_PRIVATE_INTPNT_NUM_REF_STEPS), 9);
    EXPECT_EQ(lyraxinfo_getiinfprivate(r, LRX_IINF_PRIVATE_INTPNT_GP_ORDER_EMPLOYED), 1);
    EXPECT_EQ(lyraxinfo_getliinf(r, LRX_LIINF_INTPNT_FACTOR_NUM_NZ), 22);
    EXPECT_EQ(lyraxinfo_getliinfprivate(r, LRX_LIINF_PRIVATE_INTPNT_FACTOR_NUM_NZ_BEFORE), 11);
    EXPECT_EQ(lyraxinfo_getliinfprivate(r, LRX_LIINF_PRIVATE_INTPNT_FACTOR_UPDATED_V_NZ), 33);
    EXPECT_EQ(lyraxinfo_getdinfprivate(r, LRX_DINF_PRIVATE_INTPNT_SOLVE_TIME), 1.5);
    EXPECT_EQ(lyraxinfo_getdinfprivate(r, LRX_DINF_PRIVATE_INTPNT_MU), 0.5);
    EXPECT_EQ(lyraxinfo_getdinfprivate(r, LRX_DINF_PRIVATE_INTPNT_GP_ORDER_SAVED_FLOPS), 77.0);
    // The log row shows the copied figures.
    const std::string text = t.take();
    // Choosing by sense relies on minimize being 0. The minus sign takes one of the padding
    // spaces, so the columns stay aligned.
    EXPECT_NE(text.find(sense ? "\n4   1.0e-03  0.0e+00  0.0e+00  0.00e+00   -3.000000000e+00  -2.500000000e+00  5.0e-01"
                              : "\n4   1.0e-03  0.0e+00  0.0e+00  0.00e+00   3.000000000e+00   2.500000000e+00   5.0e-01"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Optimizer  - solved problem         : the dual"), std::string::npos) << text;
    // Code 79 copies the graph-partitioning figures alone.
    inf.gporder = 0;
    bigint_setint64(&inf.counters[8], 5);
    // A changed iteration count that code 79 must not pick up: the item is still 4 below.
    inf.iter = 99;
    EXPECT_EQ(lyraxlog_optprogress(&h, 79, &inf), 0);
    EXPECT_EQ(lyraxinfo_getiinfprivate(r, LRX_IINF_PRIVATE_INTPNT_GP_ORDER_EMPLOYED), 0);
    EXPECT_EQ(lyraxinfo_getdinfprivate(r, LRX_DINF_PRIVATE_INTPNT_GP_ORDER_SAVED_FLOPS), 5.0);
    EXPECT_EQ(lyraxinfo_getiinf(r, LRX_IINF_INTPNT_ITER), 4);
    // The adapter answers what the progress layer answers.
    t.answer = 1;
    // The record is copied before the callback is asked, so the iteration count becomes 99
    // although the answer is a stop.
    EXPECT_EQ(lyraxlog_optprogress(&h, 3, &inf), 6);
    EXPECT_EQ(lyraxinfo_getiinf(r, LRX_IINF_INTPNT_ITER), 99);
    EXPECT_EQ(t.codes.back(), LRX_CALLBACK_END_INTPNT);
  }
}

// The adapter turns the start and end stamps of six phases into times. Codes reporting a phase
// under way measure from its start to the clock; end codes take end minus start.
TEST(LyraxLog, BasisIdentificationAdapter) {
  LogTask t;
  ASSERT_EQ(LRX_putobjsense(t, LRX_OBJECTIVE_SENSE_MAXIMIZE), 0);
  Handle h{t.task, 0};
  lyraxtask *r = t.task;
  double now = 0;
  sysenv_walltime(r->sys, &now);
  r->optstart = now - 100.0;
  optslvbiprogress rec{};
  for (int k = 0; k < 6; ++k) {
    // These slots are primal, dual, clean primal and its degenerate steps, clean dual and its
    // degenerate steps. That is not the order of the time stamps, which begin with the whole
    // identification.
    rec.iter[k] = 10 + k;
    rec.start[k] = now - 50.0 + k;  // phase k started 50 - k seconds ago
    // Phase 1, the primal one, runs from now - 49 to now - 47 and so lasts 2 seconds.
    rec.end[k] = now - 50.0 + 2 * k + 1;  // and lasted k + 1 seconds
  }
  rec.primalinfo = 1;
  rec.primalobj = 4.0;
  rec.primalinfeas = 1e-7;
  // Marks the dual figures as not valid, so the 8.0 in the next line must not reach the task.
  rec.dualinfo = 0;
  rec.dualobj = 8.0;
  rec.crashtime = 0.25;
  rec.crashlutime = 0.125;
  // The intermediate codes copy nothing.
  for (uint32_t code : {11u, 15u, 22u}) EXPECT_EQ(lyraxlog_biprogress(&h, code, &rec), 0);
  // Both items are still at zero, which also gives the later checks a known start.
  EXPECT_EQ(lyraxinfo_getliinf(r, LRX_LIINF_BI_PRIMAL_ITER), 0);
  EXPECT_EQ(dinfof(t, LRX_DINF_BI_TIME), 0.0);
  // A null record is accepted and copies nothing, even for a code that copies otherwise.
  EXPECT_EQ(lyraxlog_biprogress(&h, 12, nullptr), 0);
  EXPECT_EQ(lyraxinfo_getliinf(r, LRX_LIINF_BI_PRIMAL_ITER), 0);

  // Code 12: the primal phase so far; code 13: its whole duration.
  EXPECT_EQ(lyraxlog_biprogress(&h, 12, &rec), 0);
  // Phase 1 started 49 seconds ago, phase 0 50 seconds and the optimization 100 seconds ago; the
  // clock can just add to these.
  EXPECT_GE(dinfof(t, LRX_DINF_BI_PRIMAL_TIME), 49.0);
  EXPECT_GE(dinfof(t, LRX_DINF_BI_TIME), 50.0);
  EXPECT_GE(dinfof(t, LRX_DINF_OPTIMIZER_TIME), 100.0);
  EXPECT_EQ(lyraxlog_biprogress(&h, 13, &rec), 0);
  // The end stamp replaces the running time: (now - 47) - (now - 49) = 2.
  EXPECT_EQ(dinfof(t, LRX_DINF_BI_PRIMAL_TIME), 2.0);
  // The targets in the order of the slots of rec.iter.
  static const int32_t iters[6] = {LRX_LIINF_BI_PRIMAL_ITER,       LRX_LIINF_BI_DUAL_ITER,
                                   LRX_LIINF_BI_CLEAN_PRIMAL_ITER, LRX_LIINF_BI_CLEAN_PRIMAL_DEG_ITER,
                                   LRX_LIINF_BI_CLEAN_DUAL_ITER,   LRX_LIINF_BI_CLEAN_DUAL_DEG_ITER};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(lyraxinfo_getliinf(r, iters[k]), 10 + k);
  EXPECT_EQ(lyraxinfo_getiinfprivate(r, LRX_IINF_PRIVATE_BI_PRIMAL_INFO), 1);
  EXPECT_EQ(lyraxinfo_getiinfprivate(r, LRX_IINF_PRIVATE_BI_DUAL_INFO), 0);
  // The same change of sign as in the interior-point adapter. The infeasibility in the next check
  // is a size and keeps its sign.
  EXPECT_EQ(lyraxinfo_getdinfprivate(r, LRX_DINF_PRIVATE_BI_PRIMAL_OBJ), -4.0);  // the task maximizes
  EXPECT_EQ(lyraxinfo_getdinfprivate(r, LRX_DINF_PRIVATE_BI_PRIMAL_FEAS), 1e-7);
  EXPECT_EQ(lyraxinfo_getdinfprivate(r, LRX_DINF_PRIVATE_BI_DUAL_OBJ), 0.0);  // not valid: not copied

  EXPECT_EQ(lyraxlog_biprogress(&h, 26, &rec), 0);
  // The clean-up phase has index 3 and lasts 3 + 1 = 4 seconds.
  EXPECT_EQ(dinfof(t, LRX_DINF_BI_CLEAN_TIME), 4.0);
  EXPECT_EQ(lyraxlog_biprogress(&h, 99, &rec), 0);
  // The two crash times are given as durations in the record and are copied as they are.
  EXPECT_EQ(lyraxinfo_getdinfprivate(r, LRX_DINF_PRIVATE_BI_CRASH_TIME), 0.25);
  EXPECT_EQ(lyraxinfo_getdinfprivate(r, LRX_DINF_PRIVATE_BI_CRASH_LU_TIME), 0.125);
  // Code 30: every phase's whole duration.
  EXPECT_EQ(lyraxlog_biprogress(&h, 30, &rec), 0);
  // The targets in the order of the time stamps: the whole, primal, dual, clean, clean primal,
  // clean dual.
  const int32_t phases[6] = {LRX_DINF_BI_TIME,       LRX_DINF_BI_PRIMAL_TIME,       LRX_DINF_BI_DUAL_TIME,
                             LRX_DINF_BI_CLEAN_TIME, LRX_DINF_BI_CLEAN_PRIMAL_TIME, LRX_DINF_BI_CLEAN_DUAL_TIME};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(dinfof(t, phases[k]), k + 1.0) << k;
  const std::string text = t.take();
  // The closing line prints the duration of phase 0, which is 1 second, so the copy has to come
  // before the log line.
  EXPECT_NE(text.find("Basis identification terminated. Time: 1.00\n"), std::string::npos) << text;
  t.answer = 1;
  // Without a record the event still goes to the callback, and its stop comes back as 6.
  EXPECT_EQ(lyraxlog_biprogress(&h, 15, nullptr), 6);
  EXPECT_EQ(t.codes.back(), LRX_CALLBACK_IM_DUAL_BI);
}

// Under a failing allocator the log layer still prints and answers the same, and leaks nothing.
TEST(LyraxLog, FailingAllocator) {
  std::string reference;
  // Round n fails the n-th allocation made by the log calls. There is no upper bound: the loop
  // ends with the first round in which no allocation failed.
  for (int64_t n = 1;; ++n) {
    SCOPED_TRACE(n);
    // A fresh allocator, environment and task per round, so that no round inherits state from a
    // failed one.
    lyraxtest::FailAlloc fa;
    LRXenv_t env = nullptr;
    LRXtask_t task = nullptr;
    ASSERT_EQ(lyraxtest::makeenvfailing(&env, &fa), 0);
    ASSERT_EQ(LRX_maketask(env, 0, 0, &task), 0);
    std::string out;
    // A lambda without captures converts to a plain function pointer; the string travels as the
    // handle.
    ASSERT_EQ(LRX_linkfunctotaskstream(task, LRX_STREAM_MSG, &out,
                                       [](void *h, const char *s) { *static_cast<std::string *>(h) += s; }),
              0);
    task->optcount = 1;
    // Armed after the setup, so that the failure can hit nothing but the log calls below.
    fa.fail_at = fa.count + n;
    EXPECT_EQ(lyraxlog_emitcallback(task, LRX_CALLBACK_BEGIN_OPTIMIZER), 0);
    EXPECT_EQ(lyraxlog_progress(task, 1), 0);
    EXPECT_EQ(lyraxlog_progress(task, 39), 0);
    EXPECT_EQ(LRX_optimizersummary(task), 0);
    lyraxlog_readstats(task, 3, "A nonzeros", 0.0);
    // Read before the allocator is disarmed and the task is deleted, because it decides whether
    // another round follows.
    const bool failed = fa.failed;
    fa.fail_at = 0;
    EXPECT_EQ(LRX_deletetask(&task), 0);
    EXPECT_EQ(LRX_deleteenv(&env), 0);
    // Checked after both deletions, when no memory of the environment or the task may be left.
    EXPECT_EQ(fa.live, 0);
    // The first round sets the reference and the others must match it, including the last one,
    // which ran without a failure and is compared before the loop ends.
    if (n == 1) reference = out;
    EXPECT_EQ(out, reference);
    if (!failed) break;
  }
}

}  // namespace
