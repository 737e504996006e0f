// System services: version, status tables, thread count, last response,
// response and exit functions, fatal stops, text conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "lyrax.h"
#include "lyrax/lyraxdef.h"
#include "lyrax/lyraxrec.h"
#include "lyrax/lyraxstream.h"
#include "lyrax/lyraxsys.h"
#include "cpub/parallel.h"
#include "cpub/threading.h"
#include "cpub/sysenv.h"
#include "support/testsupport.h"

namespace {

// Checks the service layer under the library: version and code tables, text helpers, thread setup,
// error reporting and fatal stops. Tests of pure functions run tables of input and expected
// result, while tests that need state make an environment and usually a task. Reported errors are
// observed through recording callbacks, whose handle points to a local struct that the test reads
// afterwards. An exit function that returns lets a fatal stop be checked within the process, and
// the stop without one runs in a child process.
TEST(Sys, VersionAndCheck) {
  LRXint32t a = 0, b = 0, c = 0;
  EXPECT_EQ(LRX_getversion(&a, &b, &c), 0);
  EXPECT_EQ(a, 9);
  EXPECT_EQ(b, 3);
  EXPECT_EQ(c, 20);
  EXPECT_EQ(LRX_getversion(nullptr, nullptr, nullptr), 0);
  // The parts are compared from left to right against 9.3.20, and the first difference decides.
  // 9.2.99 is thus older than the library although 99 is above 20, and 8.9.9 is older although
  // both later parts are not smaller than needed to mislead.
  const struct {
    int m, n, r, want;
  } cases[] = {{9, 3, 20, 0},
               {9, 3, 21, LRX_RES_ERR_OLDER_DLL},
               {10, 0, 0, LRX_RES_ERR_OLDER_DLL},
               {9, 2, 99, LRX_RES_ERR_NEWER_DLL},
               {8, 9, 9, LRX_RES_ERR_NEWER_DLL}};
  for (auto &k : cases) EXPECT_EQ(LRX_checkversion(nullptr, k.m, k.n, k.r), k.want) << k.m << k.n << k.r;
  char text[16];
  lyraxsys_getversiontext(sizeof text, text);
  EXPECT_STREQ(text, "9.3.20");
  // The text starts as "x", so an empty result shows that the call wrote it.
  char state[8] = "x", date[19] = "";
  EXPECT_EQ(LRX_getbuildinfo(state, date), 0);
  EXPECT_STREQ(state, "");
  EXPECT_GE(strlen(date), 14u);
}

TEST(Sys, InfinityAndCodeClasses) {
  // The limit 1e30 itself counts as infinite. Only the positive side does, and a NaN does not.
  EXPECT_EQ(LRX_isinfinity(1e30), 1);
  EXPECT_EQ(LRX_isinfinity(INFINITY), 1);
  EXPECT_EQ(LRX_isinfinity(9.99e29), 0);
  EXPECT_EQ(LRX_isinfinity(-1e30), 0);
  EXPECT_EQ(LRX_isinfinity(NAN), 0);
  // The codes sit at the edges of the classes: warnings end at 999, errors run from 1000 to 9999,
  // and both 10000 and a negative code count as termination.
  const struct {
    int code, cls;
  } classes[] = {{0, LRX_RESPONSE_OK}, {1, LRX_RESPONSE_WRN}, {999, LRX_RESPONSE_WRN}, {1000, LRX_RESPONSE_ERR},
                 {9999, LRX_RESPONSE_ERR}, {10000, LRX_RESPONSE_TRM}, {-1, LRX_RESPONSE_TRM}};
  for (auto &k : classes) {
    LRXint32t cls = -1;
    EXPECT_EQ(LRX_getresponseclass(k.code, &cls), 0);
    EXPECT_EQ(cls, k.cls) << k.code;
  }
  // The upper edge differs from the class table above: 9999 has the error class but is not an
  // error code here.
  EXPECT_EQ(lyraxsys_iserrorcode(1000), 1);
  EXPECT_EQ(lyraxsys_iserrorcode(9998), 1);
  EXPECT_EQ(lyraxsys_iserrorcode(999), 0);
  EXPECT_EQ(lyraxsys_iserrorcode(9999), 0);
}

TEST(Sys, StatusTables) {
  // The last three rows, 6, 7 and 10, have no result of their own and fall back to the internal
  // error.
  const int io[][2] = {{0, 0},
                       {1, LRX_RES_ERR_SPACE},
                       {2, LRX_RES_ERR_FILE_OPEN},
                       {3, LRX_RES_ERR_FILE_READ},
                       {4, LRX_RES_ERR_END_OF_FILE},
                       {5, LRX_RES_ERR_FILE_WRITE},
                       {8, LRX_RES_ERR_SPACE_LEAKING},
                       {9, LRX_RES_ERR_INVALID_FILE_NAME},
                       {6, LRX_RES_ERR_INTERNAL},
                       {7, LRX_RES_ERR_INTERNAL},
                       {10, LRX_RES_ERR_INTERNAL}};
  for (auto &k : io) EXPECT_EQ(lyraxsys_iostatustores(k[0]), k[1]) << k[0];
  for (int s = -1; s <= 8; s++) EXPECT_EQ(lyraxsys_internaltoprosta(s), (s >= 1 && s <= 7) ? s : 0);
  // Most tested codes do not keep their number: 7 becomes 9, 14 becomes 7 and 15 becomes 8. Codes
  // in the gap and past the end give 0.
  const int sol[][2] = {{0, 0}, {1, 1}, {6, 6}, {7, 9}, {14, 7}, {15, 8}, {8, 0}, {13, 0}, {16, 0}};
  for (auto &k : sol) EXPECT_EQ(lyraxsys_internaltosolsta(k[0]), k[1]) << k[0];
  // Each public status must survive the way to the internal code and back. For example, 9 has to
  // become a code that maps to 9, as 7 does in the table above.
  for (int pub = 0; pub <= 9; pub++)
    EXPECT_EQ(lyraxsys_internaltosolsta(lyraxsys_solstatointernal(nullptr, pub)), pub);
  const int internal[][2] = {{0, 0},
                             {1, LRX_RES_ERR_SPACE},
                             {4, LRX_RES_TRM_MAX_ITERATIONS},
                             {6, LRX_RES_TRM_USER_CALLBACK},
                             {7, LRX_RES_ERR_UNKNOWN},
                             {23, LRX_RES_ERR_INTERNAL},
                             {36, LRX_RES_ERR_INTERNAL},
                             {21, LRX_RES_ERR_BASIS},
                             {33, LRX_RES_TRM_INTERNAL_STOP},
                             {99, LRX_RES_ERR_UNKNOWN}};
  // The lookup works without a task, also for a code such as 99 that ends as the unknown error.
  for (auto &k : internal) EXPECT_EQ(lyraxdef_internaltores(__FILE__, __LINE__, nullptr, k[0]), k[1]) << k[0];
  char name[32];
  lyraxdef_optimizername(4, sizeof name, name);
  EXPECT_STREQ(name, "interior-point");
  lyraxdef_optimizername(7, sizeof name, name);
  EXPECT_STREQ(name, "unknown");
  // A size of 5 leaves room for four characters and the terminator.
  lyraxdef_optimizername(1, 5, name);
  EXPECT_STREQ(name, "dual");
}

TEST(Sys, TextHelpers) {
  int32_t found = -1;
  // The result is a flag and not a position: the match starts at offset 6, but found is 1. An
  // empty pattern in an empty text counts as not found.
  lyraxsys_strcasecontains("Hello World", "wORLD", &found);
  EXPECT_EQ(found, 1);
  lyraxsys_strcasecontains("", "", &found);
  EXPECT_EQ(found, 0);
  lyraxsys_strcasecontains("abc", "abcd", &found);
  EXPECT_EQ(found, 0);
  const char *const list[] = {"mps", "lp", "gz", nullptr};
  // The result is the index in the list, or 3, the number of suffixes, when none fits. In
  // model.mps.gz the later suffix wins and gives 2, while model.lp.zst gives 1 because zst is not
  // listed. The first field set to 1 makes case count, so model.MPS gives 3 with it and 0 without.
  const struct {
    int cs;
    const char *name;
    int want;
  } cases[] = {{1, "model.mps.gz", 2}, {1, "model.lp", 1}, {1, "model.MPS", 3}, {0, "model.MPS", 0},
               {1, "model.lpx", 3},    {1, "model.lp.zst", 1}, {1, "nodot", 3}, {1, ".lp", 1}};
  for (auto &k : cases) {
    int32_t idx = -1;
    lyraxsys_findsuffix(k.cs, list, k.name, &idx);
    EXPECT_EQ(idx, k.want) << k.name;
  }
  char buf[4] = "zzz";
  // Size 0 leaves the buffer alone, without even a terminator. Size 3 below keeps two characters
  // and ends the text.
  lyraxsys_strlcpy(0, buf, "abc");
  EXPECT_STREQ(buf, "zzz");
  lyraxsys_strlcpy(3, buf, "abcdef");
  EXPECT_STREQ(buf, "ab");
}

TEST(Sys, ThreadCountIsFixedOnce) {
  LRXenv_t env = nullptr;
  ASSERT_EQ(LRX_makeenv(&env, nullptr), 0);
  ASSERT_EQ(LRX_setupthreads(env, 3), 0);
  EXPECT_EQ(env->numthreads, 3);
  EXPECT_EQ(parallel_getnumworkers(), 3);
  // The first call fixed the count at 3, so a later request succeeds but changes nothing.
  ASSERT_EQ(LRX_setupthreads(env, 0), 0);
  EXPECT_EQ(env->numthreads, 3);
  // The argument is both request and answer: 8 goes in and the fixed 3 comes back.
  int32_t n = 8;
  EXPECT_EQ(lyraxsys_setupthreads(env, nullptr, &n, 0, 0), 0);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(LRX_deleteenv(&env), 0);

  // A new environment is needed because the count of the first can no longer change. A request of
  // -3 then gives the number of cores.
  ASSERT_EQ(LRX_makeenv(&env, nullptr), 0);
  n = -3;
  EXPECT_EQ(lyraxsys_setupthreads(env, nullptr, &n, 0, 0), 0);
  EXPECT_EQ(n, sysenv_getnumcores(env->sys));
  EXPECT_EQ(env->numthreads, n);
  EXPECT_EQ(LRX_deleteenv(&env), 0);
}

// Keeps the number of calls and the latest report. The answer is what the callback returns to the
// library.
struct Responses {
  int calls = 0;
  LRXrescodee code = 0;
  std::string text;
  int answer = 0;
};
LRXrescodee respond(void *h, LRXrescodee code, const char *text) {
  auto *r = static_cast<Responses *>(h);
  r->calls++;
  r->code = code;
  // The text is copied, so it can be checked after the library has returned. It must not be null.
  r->text = text;
  return r->answer;
}

// Gives each test an environment and an empty task. The task is deleted first because it was made
// in that environment, and both deletions must succeed.
class Task : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(LRX_makeenv(&env, nullptr), 0);
    ASSERT_EQ(LRX_makeemptytask(env, &task), 0);
  }
  void TearDown() override {
    EXPECT_EQ(LRX_deletetask(&task), 0);
    EXPECT_EQ(LRX_deleteenv(&env), 0);
  }
  LRXenv_t env = nullptr;
  LRXtask_t task = nullptr;
};

TEST_F(Task, LastResponseIsCutAt1024Bytes) {
  std::string text(2000, 'q');
  EXPECT_EQ(lyraxsys_setlasterror(task, 1234, text.c_str()), 1234);
  LRXrescodee code = 0;
  LRXint64t len = 0;
  // The buffer is filled with nonzero bytes, so the terminator found at 1024 must have been
  // written by the call.
  std::string buf(4096, '\xff');
  EXPECT_EQ(LRX_getlasterror64(task, &code, 4096, &len, buf.data()), 0);
  EXPECT_EQ(code, 1234);
  // The length covers the whole text and its terminator, 2000 + 1, although only 1024 bytes are
  // kept. A caller can tell from it that the text was cut.
  EXPECT_EQ(len, 2001);
  EXPECT_EQ(strlen(buf.c_str()), 1024u);
  char small[10];
  EXPECT_EQ(LRX_getlasterror64(task, nullptr, 10, nullptr, small), 0);
  EXPECT_STREQ(small, "qqqqqqqqq");
  char untouched[4] = "abc";
  code = 0;
  LRXint32t len32 = 0;
  // With size 0 the buffer is not touched, but the code and the length are still given.
  EXPECT_EQ(LRX_getlasterror(task, &code, 0, &len32, untouched), 0);
  EXPECT_STREQ(untouched, "abc");
  EXPECT_EQ(code, 1234);
  EXPECT_EQ(len32, 2001);
  // Code 0 clears the last response and drops the text passed with it. The length is then 0, not 1
  // for a terminator.
  EXPECT_EQ(lyraxsys_setlasterror(task, 0, "ignored"), 0);
  EXPECT_EQ(LRX_getlasterror64(task, &code, 4096, &len, buf.data()), 0);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(len, 0);
  EXPECT_STREQ(buf.c_str(), "");
}


TEST_F(Task, ChecksReportThroughTheResponseFunction) {
  Responses r;
  ASSERT_EQ(LRX_putresponsefunc(task, respond, &r), 0);
  EXPECT_EQ(lyraxsys_checkwhichsol(task, 2), 0);
  EXPECT_EQ(r.calls, 0);
  // The callback answers 0, yet the check still returns its own code, so an answer of 0 does not
  // hide the error from the caller.
  EXPECT_EQ(lyraxsys_checkwhichsol(task, 3), LRX_RES_ERR_INVALID_WHICHSOL);
  EXPECT_EQ(r.calls, 1);
  EXPECT_EQ(r.code, LRX_RES_ERR_INVALID_WHICHSOL);
  EXPECT_NE(r.text.find('3'), std::string::npos);
  int32_t out = 7;
  // 5000000000 is above the 32-bit limit of 2147483647. The output keeps its old 7, so a failed
  // conversion leaves no half value behind.
  EXPECT_EQ(lyraxsys_int64toint32(task, __FILE__, __LINE__, &out, 5000000000LL), LRX_RES_ERR_INT64_TO_INT32_CAST);
  EXPECT_EQ(out, 7);
  EXPECT_EQ(lyraxsys_int64toint32(task, __FILE__, __LINE__, &out, -5), 0);
  EXPECT_EQ(out, -5);
  LRXrescodee last = 0;
  LRX_getlasterror(task, &last, 0, nullptr, nullptr);
  EXPECT_EQ(last, LRX_RES_ERR_INT64_TO_INT32_CAST);
  // Without a callback the check still returns its code. The count stays at 2, one for the
  // solution check and one for the conversion.
  ASSERT_EQ(LRX_putresponsefunc(task, nullptr, nullptr), 0);
  EXPECT_EQ(lyraxsys_checkwhichsol(task, -1), LRX_RES_ERR_INVALID_WHICHSOL);
  EXPECT_EQ(r.calls, 2);
  void *fn = nullptr, *h = nullptr;
  int token;
  // The handle serves only as an address to compare. No failing check may follow, because respond
  // would treat the int as a Responses object.
  lyraxsys_setresponsehook(task, (void *)respond, &token);
  lyraxsys_getresponsehook(task, &fn, &h);
  EXPECT_EQ(fn, (void *)respond);
  EXPECT_EQ(h, &token);
}

TEST_F(Task, IndexChecksReportTheFirstBadEntry) {
  // The counts are set by hand, with no variables or constraints behind them, to give the index
  // checks their limits.
  task->numvar = 3;
  task->numcon = 2;
  Responses r;
  LRX_putresponsefunc(task, respond, &r);
  // The limit is exclusive: with three variables index 2 passes and 3 is too large. The number
  // before the index picks the kind of item, and 7 is not a kind the check knows.
  EXPECT_EQ(lyraxdef_checkindex(__FILE__, __LINE__, 0, task, "j", 0, 2), 0);
  EXPECT_EQ(lyraxdef_checkindex(__FILE__, __LINE__, 0, task, "j", 0, 3), LRX_RES_ERR_INDEX_IS_TOO_LARGE);
  EXPECT_NE(r.text.find("'j'"), std::string::npos);
  EXPECT_EQ(lyraxdef_checkindex(__FILE__, __LINE__, 0, task, "i", 1, -1), LRX_RES_ERR_INDEX_IS_TOO_SMALL);
  // This kind has no items in the task, so even index 0 is too large.
  EXPECT_EQ(lyraxdef_checkindex(__FILE__, __LINE__, 0, task, "k", 2, 0), LRX_RES_ERR_INDEX_IS_TOO_LARGE);
  EXPECT_EQ(lyraxdef_checkindex(__FILE__, __LINE__, 0, task, "k", 7, 0), LRX_RES_ERR_PRO_ITEM);
  const int32_t list[] = {0, 2, 3, -1};
  r.calls = 0;
  // Only the first two entries, 0 and 2, are looked at. With four entries the next call meets 3
  // and stops, so the -1 behind it is not reported.
  EXPECT_EQ(lyraxdef_checkindexlist(task, "sub", 0, 3, 2, list), 0);
  EXPECT_EQ(lyraxdef_checkindexlist(task, "sub", 0, 3, 4, list), LRX_RES_ERR_INDEX_IS_TOO_LARGE);
  EXPECT_EQ(r.calls, 1);  // stops at the first bad entry
  EXPECT_NE(r.text.find("3"), std::string::npos);
  EXPECT_EQ(lyraxdef_checkindexlist(task, "sub", 1, 3, 1, list), LRX_RES_ERR_INDEX_IS_TOO_LARGE);
  // The counts return to 0 so that the teardown deletes the task as the empty one it is.
  task->numvar = task->numcon = 0;
}

TEST_F(Task, SymbolicConstantsByIndex) {
  LRXint32t count = -1;
  size_t maxlen = 99;
  // A failed call still sets both outputs, here from -1 and 99 to 0.
  EXPECT_EQ(LRX_getsymbcondim(nullptr, &count, &maxlen), LRX_RES_ERR_NULL_ENV);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(maxlen, 0u);
  ASSERT_EQ(LRX_getsymbcondim(env, &count, &maxlen), 0);
  ASSERT_GT(count, 0);
  char name[1025];
  LRXint32t value = -1;
  // Indices run from 0 to count - 1, so this is the last entry and count itself is already too
  // large.
  EXPECT_EQ(LRX_getsymbcon(task, count - 1, sizeof name, name, &value), 0);
  EXPECT_STREQ(name, "LRX_VAR_TYPE_INT");
  EXPECT_EQ(value, 1);
  EXPECT_LE(strlen(name), maxlen);
  EXPECT_EQ(LRX_getsymbcon(task, count, sizeof name, name, &value), LRX_RES_ERR_INDEX_IS_TOO_LARGE);
  EXPECT_EQ(LRX_getsymbcon(task, -1, sizeof name, name, &value), LRX_RES_ERR_INDEX_IS_TOO_SMALL);
  EXPECT_EQ(LRX_getsymbcon(nullptr, 0, sizeof name, name, &value), LRX_RES_ERR_NULL_TASK);
  // Find LRX_BK_LO and read it into a buffer too small: a warning and the cut name.
  int32_t bklo = -1;
  for (int32_t i = 0; i < count && bklo < 0; i++) {
    LRX_getsymbcon(task, i, sizeof name, name, &value);
    if (strcmp(name, "LRX_BK_LO") == 0) bklo = i;
  }
  ASSERT_GE(bklo, 0);
  Responses r;
  r.answer = 0;
  LRX_putresponsefunc(task, respond, &r);
  // Four bytes hold three characters and the terminator. The message is searched for 9, the length
  // of LRX_BK_LO.
  char small[4];
  EXPECT_EQ(LRX_getsymbcon(task, bklo, 4, small, &value), 0);
  EXPECT_STREQ(small, "LRX");
  EXPECT_EQ(r.code, LRX_RES_WRN_NAME_MAX_LEN);
  EXPECT_NE(r.text.find("9"), std::string::npos);
}

TEST_F(Task, ThreadPoolOfTheTask) {
  int32_t n = 2;
  // With a task given, the call also leaves a pool of the agreed size in it.
  ASSERT_EQ(lyraxsys_setupthreads(env, task, &n, 0, 1), 0);
  ASSERT_NE(task->pool, nullptr);
  EXPECT_EQ(threading_getnumthreads(task->pool), 2);
  // The pointer is kept to show that the second call reuses this pool instead of making another.
  threading *first = task->pool;
  n = 5;  // the environment's count stays 2: the same pool serves
  ASSERT_EQ(lyraxsys_setupthreads(env, task, &n, 0, 1), 0);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(task->pool, first);
  EXPECT_EQ(lyraxsys_getthreadpool(task), first);
}

TEST(Sys, EnvironmentStringCopy) {
  LRXenv_t env = nullptr;
  ASSERT_EQ(LRX_makeenv(&env, nullptr), 0);
  char *c = lyraxsys_strdupenv(env, "defaults");
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c, "defaults");
  // The copy was made through the environment and is given back to the same one before that is
  // deleted.
  LRX_freeenv(env, c);
  EXPECT_EQ(lyraxsys_strdupenv(env, nullptr), nullptr);
  EXPECT_EQ(LRX_deleteenv(&env), 0);
  // Without an environment there is no copy, and the process goes on.
  EXPECT_EQ(lyraxsys_strdupenv(nullptr, "x"), nullptr);
}

TEST(Sys, ConversionSelfTest) {
  LRXenv_t env = nullptr;
  ASSERT_EQ(LRX_makeenv(&env, nullptr), 0);
  std::string dir = lyraxtest::temp_dir("selftest"), rep = dir + "/report.txt";
  EXPECT_EQ(lyraxsys_selftest(env, nullptr, nullptr, rep.c_str()), 0);
  FILE *f = fopen(rep.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char buf[256] = "";
  // One byte is held back, so the buffer always ends in a zero.
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  EXPECT_EQ(std::string(buf, n), "end");  // no failed expectation
  // A report that cannot be opened makes the self test fail, even though the conversions
  // themselves passed above.
  EXPECT_EQ(lyraxsys_selftest(env, nullptr, nullptr, (dir + "/no/such/dir/r.txt").c_str()),
            LRX_RES_ERR_INTERNAL_TEST_FAILED);
  std::remove(rep.c_str());
  std::remove(dir.c_str());
  EXPECT_EQ(LRX_deleteenv(&env), 0);
}

TEST(Sys, MessageTextRegistry) {
  LRXenv_t env = nullptr;
  ASSERT_EQ(LRX_makeenv(&env, ""), 0);  // tracked: a leak fails the deletion
  testing::internal::CaptureStdout();
  // The last argument is the capacity: three different codes fit. Creating the handler prints a
  // trace with the calling file, which is why the output is captured.
  msghandler *h = msghandler_create(__FILE__, __LINE__, env->sys, 3);
  std::string trace = testing::internal::GetCapturedStdout();
  ASSERT_NE(h, nullptr);
  EXPECT_NE(trace.find("test_lyraxsys.cpp"), std::string::npos);
  // The codes are kept sorted whatever the order of the calls: 20, then 5 and 20, then 5, 10 and
  // 20. Putting 20 again changes its text and takes no new place.
  EXPECT_EQ(msghandler_put(h, 20, "twenty"), 1);
  EXPECT_EQ(msghandler_put(h, 5, "five"), 1);
  EXPECT_EQ(msghandler_put(h, 20, "TWENTY"), 1);  // replaces
  EXPECT_EQ(msghandler_put(h, 10, "ten"), 1);
  EXPECT_EQ(msghandler_put(h, 30, "full"), 0);  // at capacity
  EXPECT_EQ(h->codes[0], 5);
  EXPECT_EQ(h->codes[1], 10);
  EXPECT_EQ(h->codes[2], 20);
  const char *t = nullptr;
  EXPECT_EQ(msghandler_get(h, 20, &t), 1);
  EXPECT_STREQ(t, "TWENTY");
  // A code that is not found also sets the text to null, so the earlier "TWENTY" does not linger.
  EXPECT_EQ(msghandler_get(h, 7, &t), 0);
  EXPECT_EQ(t, nullptr);
  testing::internal::CaptureStdout();
  msghandler *c = msghandler_copy(h);
  testing::internal::GetCapturedStdout();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(msghandler_get(c, 10, &t), 1);
  EXPECT_STREQ(t, "ten");
  // Both handlers go before the environment, whose tracking would count them as leaks. The
  // deletion also clears the caller's pointer.
  msghandler_delete(&h);
  msghandler_delete(&c);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(LRX_deleteenv(&env), 0);
}

// Keeps the number of fatal stops and the details of the latest one.
struct ExitSeen {
  int calls = 0;
  std::string file, msg;
  int line = 0;
};
LRXint32t exitfn(void *h, const char *file, LRXint32t line, const char *msg) {
  auto *e = static_cast<ExitSeen *>(h);
  e->calls++;
  e->file = file ? file : "(null)";
  e->line = line;
  e->msg = msg;
  // Returning at all lets the test go on after a fatal stop. The 7 is returned so that it can be
  // recognised in the result of the stopping call.
  return 7;
}
void collect(void *h, const char *text) { *static_cast<std::string *>(h) += text; }

TEST_F(Task, FatalStopWithAnExitFunctionThatReturns) {
  ExitSeen seen;
  std::string tasklog, envlog;
  // The exit function has to be in place before the first stop, which would otherwise end the
  // process.
  ASSERT_EQ(LRX_putexitfunc(env, exitfn, &seen), 0);
  LRX_linkfunctotaskstream(task, LRX_STREAM_LOG, &tasklog, collect);
  LRX_linkfunctoenvstream(env, LRX_STREAM_LOG, &envlog, collect);
  testing::internal::CaptureStdout();
  // A false condition stops the task and passes on the exit function's 7. A true one returns 0
  // without a call, so the count below is 2.
  EXPECT_EQ(lyraxsys_assert(task, "some/file.cpp", 77, 0), 7);
  EXPECT_EQ(lyraxsys_assert(task, "some/file.cpp", 78, 1), 0);
  EXPECT_EQ(stoptask(task, nullptr, 5, "boom %d", 3), 7);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(seen.calls, 2);
  EXPECT_EQ(seen.msg, "boom 3");
  EXPECT_EQ(seen.line, 5);
  EXPECT_NE(tasklog.find("LYRAX fatal error (stoptask)\n"), std::string::npos);
  EXPECT_NE(tasklog.find("Version : 9.3.20\n"), std::string::npos);
  EXPECT_NE(tasklog.find("Platform: Linux/64-X86\n"), std::string::npos);
  EXPECT_NE(tasklog.find("File    : some/file.cpp\n"), std::string::npos);
  // A null file name reads (NULL) in the log stream, but it is left empty on standard output, as
  // checked further down.
  EXPECT_NE(tasklog.find("File    : (NULL)\n"), std::string::npos);
  EXPECT_NE(tasklog.find("Msg.    : Assertion failed\n"), std::string::npos);
  EXPECT_NE(tasklog.find("Please report this message to "), std::string::npos);
  // One stop of the task also writes a report to the environment's own log, with a different
  // heading.
  EXPECT_NE(envlog.find("LYRAX fatal error stopenv.\n"), std::string::npos);
  EXPECT_NE(envlog.find("Line    : 77\n"), std::string::npos);
  EXPECT_NE(out.find("LYRAX fatal error stopenv\nFile : some/file.cpp\nLine : 77\nMsg  : Assertion failed\n"),
            std::string::npos);
  EXPECT_NE(out.find("File : \nLine : 5\n"), std::string::npos);
  // The exit function returned: the task is still usable.
  EXPECT_EQ(LRX_echotask(task, LRX_STREAM_MSG, "alive\n"), 0);
  EXPECT_NE(tasklog.find("alive\n"), std::string::npos);
}

TEST_F(Task, UnknownSolutionStatusStopsTheTask) {
  ExitSeen seen;
  LRX_putexitfunc(env, exitfn, &seen);
  testing::internal::CaptureStdout();
  // The public statuses end at 9. For 10 the task is stopped, and since the exit function returns,
  // the call goes on and gives 0.
  EXPECT_EQ(lyraxsys_solstatointernal(task, 10), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(seen.calls, 1);
  EXPECT_NE(seen.msg.find("Unhandled solsta: 10"), std::string::npos);
}

// The statement runs in a child process, so its exit does not end the test program. The
// environment and the task end with that process and need no deletion.
TEST(SysDeath, FatalStopWithoutExitFunctionEndsTheProcess) {
  EXPECT_EXIT(
      {
        LRXenv_t env = nullptr;
        LRXtask_t task = nullptr;
        LRX_makeenv(&env, nullptr);
        LRX_makeemptytask(env, &task);
        lyraxsys_assert(task, "dead.cpp", 1, 0);
      },
      ::testing::ExitedWithCode(255), "");
}

TEST(Sys, WideTextConversions) {
  int32_t wide[16];
  size_t len = 0, conv = 0;
  // Four bytes become two wide characters. The length counts what was written without the
  // terminator, and conv counts the input that was used. E7 8C AB gives 7, 0C and 2B, which join
  // to 0x732B.
  EXPECT_EQ(LRX_utf8towchar(16, &len, &conv, wide, "A\xE7\x8C\xAB"), 0);
  EXPECT_EQ(len, 2u);
  EXPECT_EQ(conv, 4u);
  EXPECT_EQ(wide[0], 'A');
  EXPECT_EQ(wide[1], 0x732B);
  EXPECT_EQ(wide[2], 0);
  char utf[16];
  EXPECT_EQ(LRX_wchartoutf8(sizeof utf, &len, &conv, utf, wide), 0);
  EXPECT_STREQ(utf, "A\xE7\x8C\xAB");
  EXPECT_EQ(len, 4u);
  EXPECT_EQ(conv, 2u);
  // A lone continuation byte at the end.
  EXPECT_EQ(LRX_utf8towchar(16, &len, nullptr, wide, "ab\x80"), LRX_RES_ERR_INVALID_UTF8);
  ASSERT_EQ(len, 3u);
  EXPECT_EQ(wide[2], '.');
  const int32_t negative[] = {'x', -5, 0};
  EXPECT_EQ(LRX_wchartoutf8(sizeof utf, &len, nullptr, utf, negative), LRX_RES_ERR_INVALID_WCHAR);
  EXPECT_STREQ(utf, "x.");
  // A capacity that holds only part of the text.
  const int32_t cat[] = {'A', 0x732B, 0};
  // After A two bytes are left, too few for a three-byte character and the terminator. Nothing of
  // it is written, the call still returns 0, and conv shows that only one character was used.
  EXPECT_EQ(LRX_wchartoutf8(3, &len, &conv, utf, cat), 0);
  EXPECT_STREQ(utf, "A");
  EXPECT_EQ(conv, 1u);
}

}  // namespace
