// Reporting response codes on a task: formatting, streams, the response function, warning limits
// and the last response; and the whole catalogue through the message formatter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cpub/utf8bld.h"
#include "lyrax.h"
#include "lyrax/lrxres.h"
#include "lyrax/lyraxrec.h"

namespace {

// Drives the lrxres_report_* functions on a live task and checks where their text goes. The
// fixture links four sinks, one for each stream number from 0 to 3, which append to a shared
// Capture, while last() reads back the response stored on the task. Captured text piles up until
// clear() is called, so a test that reports several times must clear or search. Later tests hand
// arguments straight to lrxres_format, and a final sweep makes allocations fail one after another
// during reporting.
struct Capture {
  std::string text[4];
};

// The handle is the Capture given when the function was linked. A stream function isn't told its
// stream number, so one function per slot is needed to tell the streams apart.
void sink0(void *h, const char *s) { static_cast<Capture *>(h)->text[0] += s; }
void sink1(void *h, const char *s) { static_cast<Capture *>(h)->text[1] += s; }
void sink2(void *h, const char *s) { static_cast<Capture *>(h)->text[2] += s; }
void sink3(void *h, const char *s) { static_cast<Capture *>(h)->text[3] += s; }

// The handle of respond(): result is the answer the test wants given, and seen keeps the code and
// text of the calls in order, for checking afterwards.
struct Answer {
  int32_t result = 0;
  std::vector<std::pair<int32_t, std::string>> seen;
};

// Records the call before answering. The text is copied into a string, so the record doesn't
// depend on the reporter's buffer staying alive.
LRXrescodee respond(void *h, LRXrescodee code, const char *text) {
  auto *a = static_cast<Answer *>(h);
  a->seen.emplace_back(code, text);
  return a->result;
}

class Report : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so the tests can use env and task
    // without checking them.
    ASSERT_EQ(LRX_makeenv(&env, nullptr), 0);
    ASSERT_EQ(LRX_maketask(env, 0, 0, &task), 0);
    LRXstreamfunc fns[4] = {sink0, sink1, sink2, sink3};
    // Stream i must get the sink that writes text[i]; the expectations below rely on this match.
    // The handle is a member of the fixture, so it outlives the task deleted in TearDown.
    for (int32_t i = 0; i < 4; ++i) ASSERT_EQ(LRX_linkfunctotaskstream(task, i, &cap, fns[i]), 0);
  }
  void TearDown() override {
    LRX_deletetask(&task);
    LRX_deleteenv(&env);
  }
  // Empties the captured text only. The last response and the warning counters live on the task
  // and carry over.
  void clear() {
    for (auto &t : cap.text) t.clear();
  }
  std::pair<int32_t, std::string> last() {
    // Starting from -1 makes a call that leaves the code or the length unset show up as a failure.
    LRXrescodee code = -1;
    LRXint64t len = -1;
    char msg[LRX_MAX_STR_LEN + 8];
    EXPECT_EQ(LRX_getlasterror64(task, &code, sizeof msg, &len, msg), 0);
    // With no response stored the length is 0, not 1, although the length of a real message counts
    // its terminator.
    if (code == 0) EXPECT_EQ(len, 0);
    return {code, msg};
  }
  LRXenv_t env = nullptr;
  LRXtask_t task = nullptr;
  Capture cap;
};

TEST_F(Report, WarningGoesToTheWarningStreamAndTheLog) {
  // Without a response function a warning returns 0, so a caller that stops on nonzero codes
  // carries on.
  EXPECT_EQ(lrxres_report_wrn_quad_cones_with_root_fixed_at_zero(__FILE__, __LINE__, task, 2), 0);
  const char *line = "LYRAX warning 930: 2 quadratic cones have their root variable fixed at zero.\n";
  EXPECT_EQ(cap.text[3], line);
  EXPECT_EQ(cap.text[0], line);
  EXPECT_EQ(cap.text[2], "");
  // The warning was printed but is not kept as the last response.
  EXPECT_EQ(last(), std::make_pair(0, std::string()));
}

TEST_F(Report, ErrorsAndTerminationCodesGoToTheErrorStream) {
  EXPECT_EQ(lrxres_report_err_file_open(__FILE__, __LINE__, task, "a.mps"), LRX_RES_ERR_FILE_OPEN);
  EXPECT_EQ(cap.text[2], "LYRAX error 1052: An error occurred while opening file 'a.mps'.\n");
  EXPECT_EQ(cap.text[0], cap.text[2]);
  // The stored message lacks the "LYRAX error 1052: " prefix and the newline that the streams
  // receive.
  EXPECT_EQ(last(), std::make_pair(1052, std::string("An error occurred while opening file 'a.mps'.")));
  clear();
  // A termination code is handled like an error here: same stream, the word "error", and its own
  // code as the result.
  EXPECT_EQ(lrxres_report_trm_max_iterations(__FILE__, __LINE__, task), LRX_RES_TRM_MAX_ITERATIONS);
  EXPECT_EQ(cap.text[2], "LYRAX error 10000: Maximum number of iterations is exceeded.\n");
  EXPECT_EQ(last().first, 10000);
  clear();
  // Code 0 takes the warning route, and it also resets the stored response, which was still 10000
  // from the report above; clear() does not touch it.
  EXPECT_EQ(lrxres_report_ok(__FILE__, __LINE__, task), 0);
  EXPECT_EQ(cap.text[3], "LYRAX warning 0: No error occurred.\n");
  EXPECT_EQ(cap.text[2], "");
  EXPECT_EQ(last().first, 0);
  clear();
  // Warning 850 and error 4500 share a template; the class decides stream, word and result.
  EXPECT_EQ(lrxres_report_wrn_duplicate_constraint_names(__FILE__, __LINE__, task, 1, 2, "c"), 0);
  EXPECT_EQ(lrxres_report_err_duplicate_constraint_names(__FILE__, __LINE__, task, 1, 2, "c"), 4500);
  EXPECT_EQ(cap.text[3], "LYRAX warning 850: Constraint number 1 and 2 is given the same name 'c'.\n");
  EXPECT_EQ(cap.text[2], "LYRAX error 4500: Constraint number 1 and 2 is given the same name 'c'.\n");
}

TEST_F(Report, MessagesAreFormattedAsTheirTemplatesSay) {
  // The reporters run while this array is being initialised, so all the messages are already in
  // stream 2, one after another, when the loop starts. The bounds of 1420 are printed with 15
  // decimals in a field of 24: 1.000000000000000e+00 has 21 characters, so three blanks of padding
  // follow the template's own space.
  struct {
    LRXrescodee expect;
    LRXrescodee got;
    const char *text;
  } cases[] = {
      {1420, lrxres_report_err_fixed_bound_values(__FILE__, __LINE__, task, 1.0, 2.0),
       "For a fixed constraint/variable the specified lower bound    1.000000000000000e+00 and upper bound "
       "   2.000000000000000e+00 are different."},
      {1035, lrxres_report_err_older_dll(__FILE__, __LINE__, task, 1, 2, 0, 0, 1, 2, 1, 0),
       "The dynamic link library version 1.2.0.0 is older than expected version 1.2.1.0."},
      {1203, lrxres_report_err_index_is_too_small(__FILE__, __LINE__, task, -5000000000LL, "sub"),
       "The index value -5000000000 occurring in argument 'sub' is too small."},
      {1157, lrxres_report_err_lp_file_format(__FILE__, __LINE__, task, 18446744073709551615ULL),
       "Syntax error in an LP file at line: 18446744073709551615."},
      {1056, lrxres_report_err_invalid_file_name(__FILE__, __LINE__, task, nullptr), "'(nil)' is an invalid file name."},
      {3940, lrxres_report_err_sym_mat_invalid_row_index(__FILE__, __LINE__, task, 7, 0, 7),
       "The row index 7 specified for sparse symmetric is invalid. The valid range is [0,7[."},
      {1230, lrxres_report_err_inf_dou_name(__FILE__, __LINE__, task, "x"), "The  double information name 'x' is invalid."},
  };
  for (auto &c : cases) {
    EXPECT_EQ(c.got, c.expect);
    // Searching from the code through to the newline matches the whole message, so extra text at
    // its end would fail.
    EXPECT_NE(cap.text[2].find(std::string(" ") + std::to_string(c.expect) + ": " + c.text + "\n"), std::string::npos)
        << c.text;
  }
  // The value of a large coefficient is printed right-aligned in eight characters.
  EXPECT_EQ(lrxres_report_wrn_large_aij(__FILE__, __LINE__, task, 1.5e9, "c1", 3, "x2", 5), 0);
  // 1.5e+09 has seven characters, so one blank of padding joins the template's space and two
  // appear.
  EXPECT_EQ(cap.text[3],
            "LYRAX warning 62: The A matrix contains a large value of  1.5e+09 in constraint 'c1' (3) at variable "
            "'x2' (5).\n");
}

TEST_F(Report, WarningsAreSilencedAfterTheirLimit) {
  // The notice that a warning is disabled depends on this level; with 0, as in the next test, it
  // is not written.
  task->ipar[LRX_IPAR_LOG] = 10;
  // The limit in force is 10: reports 1 to 10 are printed, the 11th is replaced by the notice on
  // streams 1 and 0, and the 12th leaves no trace.
  for (int32_t k = 1; k <= 12; ++k) {
    clear();
    EXPECT_EQ(lrxres_report_wrn_zero_aij(__FILE__, __LINE__, task, k), 0);
    if (k <= 10) {
      EXPECT_EQ(cap.text[3], "LYRAX warning 63: " + std::to_string(k) + " zero element(s) in A are specified.\n");
      EXPECT_EQ(cap.text[1], "");
    } else if (k == 11) {
      EXPECT_EQ(cap.text[3], "");
      EXPECT_EQ(cap.text[1], "Warning number 63 is disabled.\n");
      EXPECT_EQ(cap.text[0], cap.text[1]);
    } else {
      for (auto &t : cap.text) EXPECT_EQ(t, "");
    }
    // Printed or silenced, the warning never becomes the last response.
    EXPECT_EQ(last().first, 0);
  }
  // Counters are per code.
  clear();
  EXPECT_EQ(lrxres_report_wrn_zeros_in_sparse_row(__FILE__, __LINE__, task, 1, "r", 0, "A"), 0);
  EXPECT_NE(cap.text[3], "");
  // Raising the limit lets the code through again until the counter passes the new limit.
  task->ipar[LRX_IPAR_MAX_NUM_WARNINGS] = 13;
  // Silenced reports were counted too, so the counter stands at 12. The next report is the 13th
  // and still fits the limit of 13; the one after it is the 14th and brings the notice back.
  clear();
  lrxres_report_wrn_zero_aij(__FILE__, __LINE__, task, 13);
  EXPECT_NE(cap.text[3], "");
  clear();
  lrxres_report_wrn_zero_aij(__FILE__, __LINE__, task, 14);
  EXPECT_EQ(cap.text[3], "");
  EXPECT_EQ(cap.text[1], "Warning number 63 is disabled.\n");
}

TEST_F(Report, LimitZeroNegativeAndNoLog) {
  // A limit of 0 silences even the first report, with no notice on any stream.
  task->ipar[LRX_IPAR_MAX_NUM_WARNINGS] = 0;
  EXPECT_EQ(lrxres_report_wrn_zero_aij(__FILE__, __LINE__, task, 1), 0);
  for (auto &t : cap.text) EXPECT_EQ(t, "");
  // A negative limit means no limit: all 30 reports get through, counted by their newlines.
  task->ipar[LRX_IPAR_MAX_NUM_WARNINGS] = -1;
  for (int32_t k = 0; k < 30; ++k) lrxres_report_wrn_ana_c_zero(__FILE__, __LINE__, task);
  size_t lines = 0;
  for (char ch : cap.text[3]) lines += ch == '\n';
  EXPECT_EQ(lines, 30u);
  clear();
  // This code has not been reported on the task yet, so its first report uses up the limit of 1.
  // The second is dropped, and with the log level at 0 no notice takes its place.
  task->ipar[LRX_IPAR_MAX_NUM_WARNINGS] = 1;
  task->ipar[LRX_IPAR_LOG] = 0;
  lrxres_report_wrn_ana_empty_cols(__FILE__, __LINE__, task, 1, "");
  lrxres_report_wrn_ana_empty_cols(__FILE__, __LINE__, task, 1, "");
  EXPECT_EQ(cap.text[1], "");
  EXPECT_EQ(cap.text[3], "LYRAX warning 902: The problem analyzer found 1 empty column.\n");
}

TEST_F(Report, ResponseFunctionDecidesForWarningsOnly) {
  Answer a;
  ASSERT_EQ(LRX_putresponsefunc(task, respond, &a), 0);
  // Any nonzero answer would do to raise the warning: the report returns 63, the warning's own
  // code, not the 1 given here.
  a.result = 1;
  EXPECT_EQ(lrxres_report_wrn_zero_aij(__FILE__, __LINE__, task, 4), LRX_RES_WRN_ZERO_AIJ);
  EXPECT_EQ(last(), std::make_pair(63, std::string("4 zero element(s) in A are specified.")));
  // Answering 0 drops the warning and also resets the response stored by the report before.
  a.result = 0;
  EXPECT_EQ(lrxres_report_wrn_zero_aij(__FILE__, __LINE__, task, 5), 0);
  EXPECT_EQ(last(), std::make_pair(0, std::string()));
  // The answer is still 0, yet the error is returned and stored: the function is told of errors
  // but cannot cancel them.
  EXPECT_EQ(lrxres_report_err_space(__FILE__, __LINE__, task), LRX_RES_ERR_SPACE);
  EXPECT_EQ(last(), std::make_pair(1051, std::string("Out of space.")));
  // An answer of 7 does not replace the termination code either.
  a.result = 7;
  EXPECT_EQ(lrxres_report_trm_stall(__FILE__, __LINE__, task), LRX_RES_TRM_STALL);
  ASSERT_EQ(a.seen.size(), 4u);
  EXPECT_EQ(a.seen[0], std::make_pair(63, std::string("4 zero element(s) in A are specified.")));
  EXPECT_EQ(a.seen[3].first, 10006);
  // With a response function set, the reports write nothing to the streams.
  for (auto &t : cap.text) EXPECT_EQ(t, "");
}

TEST(ReportNoTask, ReturnsTheResultOfTheClass) {
  // With no task there are no streams, limits or response function to consult, so the class alone
  // decides: errors and termination codes return themselves, warnings 0.
  EXPECT_EQ(lrxres_report_err_space(__FILE__, __LINE__, nullptr), LRX_RES_ERR_SPACE);
  EXPECT_EQ(lrxres_report_wrn_zero_aij(__FILE__, __LINE__, nullptr, 1), 0);
  EXPECT_EQ(lrxres_report_trm_stall(__FILE__, __LINE__, nullptr), LRX_RES_TRM_STALL);
}

TEST_F(Report, LongTextsAreCutInTheLastResponse) {
  // The words around the name add 30 characters, so the full message has 2020, well beyond the
  // 1024 that the task keeps.
  std::string name(1990, 'n');
  EXPECT_EQ(lrxres_report_err_internal(__FILE__, __LINE__, task, name.c_str()), LRX_RES_ERR_INTERNAL);
  std::string full = "An internal error occurred '" + name + "'.";
  LRXrescodee code;
  LRXint64t len;
  std::vector<char> msg(4096);
  EXPECT_EQ(LRX_getlasterror64(task, &code, 4096, &len, msg.data()), 0);
  // The length is that of the uncut message plus its terminator, 2021 here, so it can exceed the
  // text actually returned. The buffer of 4096 has room for both, which shows that the cut was
  // made when storing.
  EXPECT_EQ(len, (LRXint64t)full.size() + 1);
  EXPECT_EQ(std::string(msg.data()), full.substr(0, 1024));
  EXPECT_EQ(cap.text[2], "LYRAX error 3000: " + full + "\n");
}

// Reference renderings of the sample arguments, made with the standard library.
std::string expo(double x, int prec, int width) {
  char b[64];
  // The two stars take the width first and then the precision, the reverse of this function's
  // parameter order.
  std::snprintf(b, sizeof b, "%*.*e", width, prec, x);
  return b;
}
std::string plainexpo(double x) {
  char b[64];
  std::snprintf(b, sizeof b, "%.15e", x);
  std::string s = b;
  // Splitting at the exponent keeps its zeros out of the trimming: 1.25e-7 prints as
  // 1.250000000000000e-07 and becomes 1.25e-07.
  size_t e = s.find('e');
  std::string mant = s.substr(0, e);
  while (!mant.empty() && mant.back() == '0') mant.pop_back();
  // A whole mantissa loses its point as well, so 1.0 would give 1e+00.
  if (!mant.empty() && mant.back() == '.') mant.pop_back();
  return mant + s.substr(e);
}

// Every code's template takes its declared arguments through the formatter, and the text is the
// template with each placeholder replaced by its argument's rendering.
TEST_F(Report, EveryTemplateFormatsWithItsArguments) {
  for (int32_t k = 0; k < lrxres_numcodes(); ++k) {
    const lrxrescode *c = lrxres_entry(k);
    SCOPED_TRACE(c->code);
    // args and shown grow together: shown[i] is the text expected for args[i].
    std::vector<lrxresarg> args;
    std::vector<std::string> shown;
    for (const char *p = c->kinds; *p; ++p) {
      // Makes integer arguments differ by position, -7, -8 and so on, so that swapped ones show in
      // the text.
      int32_t n = (int32_t)args.size();
      switch (*p) {
        case 'I': args.push_back(lrxres_arg_I(-7 - n)); shown.push_back(std::to_string(-7 - n)); break;
        case 'L': args.push_back(lrxres_arg_L(-5000000000LL - n)); shown.push_back(std::to_string(-5000000000LL - n)); break;
        // Above the signed 64-bit maximum, so treating it as signed would print a negative number.
        case 'U': args.push_back(lrxres_arg_U(18000000000000000000ULL)); shown.push_back("18000000000000000000"); break;
        // The text itself holds a placeholder, which must come out untouched and use up no
        // argument.
        case 'S': args.push_back(lrxres_arg_S("t%s")); shown.push_back("t%s"); break;
        case 'E': args.push_back(lrxres_arg_E(1.25e-7)); shown.push_back(plainexpo(1.25e-7)); break;
        case 'W': args.push_back(lrxres_arg_W(-3.75e12)); shown.push_back(expo(-3.75e12, 1, 8)); break;
        // The formatter's precision stops at 15 digits.
        case 'X': args.push_back(lrxres_arg_X(0.1)); shown.push_back(expo(0.1, 15, 24)); break;
        default: ADD_FAILURE() << "kind " << *p;
      }
    }
    // The formatter is given no count, so the list has to carry its own end mark.
    args.push_back(lrxres_arg_end());
    std::string want;
    size_t a = 0;
    for (const char *p = c->tmpl; *p; ++p) {
      if (*p != '%') {
        want += *p;
        continue;
      }
      // Moves to the last character of the placeholder, and the loop's increment steps past it:
      // seven characters for the long form, two for the others.
      p += std::strncmp(p, "%{wjp}e", 7) == 0 ? 6 : 1;
      ASSERT_LT(a, shown.size());
      want += shown[a++];
    }
    // Catches arguments that the template never asks for; the assertion in the loop catches the
    // opposite case.
    EXPECT_EQ(a, shown.size());
    // The builder belongs to the task and is reused for each code, so old text has to be cleared
    // first.
    utf8bld_reset(task->msgbld);
    EXPECT_EQ(lrxres_format(task->msgbld, c->tmpl, args.data()), 0);
    EXPECT_EQ(std::string(utf8bld_text(task->msgbld)), want);
  }
  utf8bld_reset(task->msgbld);
  // A placeholder without a fitting argument stays empty and is reported as such.
  lrxresarg wrong[] = {lrxres_arg_S("x"), lrxres_arg_end()};
  EXPECT_EQ(lrxres_format(task->msgbld, "a%ib", wrong), -2);
  EXPECT_STREQ(utf8bld_text(task->msgbld), "ab");
}

}  // namespace

#include "support/testsupport.h"
#include "support/testtask.h"

namespace {

// A report whose builder cannot grow still returns its code, and nothing is leaked: out of memory
// at every allocation made while reporting a long error and a warning.
TEST(ReportMemory, OutOfMemorySweep) {
  std::string name(3000, 'x');
  // Pass n fails the nth allocation made after setup. The loop has no fixed end: it stops at the
  // first pass in which the reports finish without reaching the failure point.
  for (int64_t n = 1;; ++n) {
    SCOPED_TRACE(n);
    lyraxtest::FailAlloc fa;
    LRXenv_t env = nullptr;
    LRXtask_t task = nullptr;
    ASSERT_EQ(lyraxtest::makeenvfailing(&env, &fa), 0);
    ASSERT_EQ(LRX_maketask(env, 0, 0, &task), 0);
    Capture cap;
    ASSERT_EQ(LRX_linkfunctotaskstream(task, LRX_STREAM_ERR, &cap, sink2), 0);
    // Counting from the present total keeps the failure out of the creation of env, task and
    // stream link.
    fa.fail_at = fa.count + n;
    EXPECT_EQ(lrxres_report_err_internal(__FILE__, __LINE__, task, name.c_str()), LRX_RES_ERR_INTERNAL);
    EXPECT_EQ(lrxres_report_wrn_zero_aij(__FILE__, __LINE__, task, 3), 0);
    EXPECT_EQ(lrxres_report_err_index_is_too_large(__FILE__, __LINE__, task, 9, "sub"), LRX_RES_ERR_INDEX_IS_TOO_LARGE);
    LRXrescodee code = 0;
    // With size 0 and null buffers only the code is fetched. It must be that of the last report,
    // even if memory ran out on the way.
    EXPECT_EQ(LRX_getlasterror(task, &code, 0, nullptr, nullptr), 0);
    EXPECT_EQ(code, LRX_RES_ERR_INDEX_IS_TOO_LARGE);
    // Saved before injection is switched off, so the deletions below run normally and the live
    // count can be checked for leaks.
    bool failed = fa.failed;
    fa.fail_at = 0;
    EXPECT_EQ(LRX_deletetask(&task), 0);
    EXPECT_EQ(LRX_deleteenv(&env), 0);
    EXPECT_EQ(fa.live, 0);
    if (!failed) {
      // Nothing failed: every allocation of the reports has had its turn.
      EXPECT_NE(cap.text[2].find("LYRAX error 1204: "), std::string::npos);
      EXPECT_GT(n, 3);  // the long text makes the builder allocate
      break;
    }
  }
}

}  // namespace
