// Tasks and text helpers shared by the solution file tests: a small named
// LP with every kind of bound, the same with a cone and a semidefinite
// variable, and printf formatting into std::string.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lyrax.h"
#include "support/testsupport.h"
#include "support/testtask.h"

namespace lyraxtest {

inline std::string fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));
inline std::string fmt(const char *format, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return buf;
}

// A test task that logs its message stream and owns a temporary directory.
struct SolTask : TestTask {
  std::string log;
  std::string dir = temp_dir("solfile");
  static void collect(void *h, const char *text) { static_cast<std::string *>(h)->append(text); }
  explicit SolTask(int m = 0, int n = 0) : TestTask(m, n) {
    EXPECT_EQ(LRX_linkfunctotaskstream(task, LRX_STREAM_LOG, &log, collect), 0);
  }
  ~SolTask() {
    deletetask();  // before log goes
    std::filesystem::remove_all(dir);
  }
  std::string path(const char *leaf = "s.sol") const { return dir + "/" + leaf; }
  bool reported(int code) const {
    for (const auto &r : reports)
      if (r.first == code) return true;
    return false;
  }
  int count(int code) const {
    int n = 0;
    for (const auto &r : reports) n += r.first == code;
    return n;
  }
};

// The small LP: task "small", objective "cost";
//   c1: x1 + x2 >= 1      (LO)
//   c2: x2 - x3 <= 2      (UP)
//   x1 in [0, 10] (RA), x2 free (FR), x3 >= 0 (LO); minimize x1 + x2 + x3.
inline void smalllp(LRXtask_t t) {
  ASSERT_EQ(LRX_appendcons(t, 2), 0);
  ASSERT_EQ(LRX_appendvars(t, 3), 0);
  ASSERT_EQ(LRX_puttaskname(t, "small"), 0);
  ASSERT_EQ(LRX_putobjname(t, "cost"), 0);
  const char *cn[] = {"c1", "c2"}, *vn[] = {"x1", "x2", "x3"};
  for (int i = 0; i < 2; i++) ASSERT_EQ(LRX_putconname(t, i, cn[i]), 0);
  for (int j = 0; j < 3; j++) ASSERT_EQ(LRX_putvarname(t, j, vn[j]), 0);
  ASSERT_EQ(LRX_putconbound(t, 0, LRX_BK_LO, 1, INFINITY), 0);
  ASSERT_EQ(LRX_putconbound(t, 1, LRX_BK_UP, -INFINITY, 2), 0);
  ASSERT_EQ(LRX_putvarbound(t, 0, LRX_BK_RA, 0, 10), 0);
  ASSERT_EQ(LRX_putvarbound(t, 1, LRX_BK_FR, -INFINITY, INFINITY), 0);
  ASSERT_EQ(LRX_putvarbound(t, 2, LRX_BK_LO, 0, INFINITY), 0);
  const int32_t sub0[] = {0, 1}, sub1[] = {1, 2};
  const double val0[] = {1, 1}, val1[] = {1, -1};
  ASSERT_EQ(LRX_putarow(t, 0, 2, sub0, val0), 0);
  ASSERT_EQ(LRX_putarow(t, 1, 2, sub1, val1), 0);
  for (int j = 0; j < 3; j++) ASSERT_EQ(LRX_putcj(t, j, 1), 0);
}

// A solution of the small LP with values that show the formats: x = (0.5,
// 0.5, 0), activities (1, 0.5), duals slc = (1, 0), slx = (0, 0, 1.25).
inline void smallsolution(LRXtask_t t, int32_t whichsol) {
  const int32_t skc[] = {LRX_SK_LOW, LRX_SK_BAS}, skx[] = {LRX_SK_BAS, LRX_SK_BAS, LRX_SK_LOW};
  const double xc[] = {1, 0.5}, xx[] = {0.5, 0.5, 0}, y[] = {1, 0}, slc[] = {1, 0}, suc[] = {0, 0};
  const double slx[] = {0, 0, 1.25}, sux[] = {0, 0, 0}, snx[] = {0, 0, 0};
  ASSERT_EQ(LRX_putsolution(t, whichsol, skc, skx, nullptr, xc, xx, y, slc, suc, slx, sux, snx), 0);
}

// Runs op on a fresh task (made by setup in an environment with failing
// memory functions) with its N-th allocation failing, for N = 1, 2, ... until
// op runs through: each failing run answers 1051 and leaks nothing.
inline void oomsweep(const std::function<void(LRXtask_t)> &setup, const std::function<int(LRXtask_t)> &op,
                     const std::string &what) {
  bool done = false;
  for (int64_t n = 1; n < 5000 && !done; n++) {
    FailAlloc fa;
    LRXenv_t env = nullptr;
    LRXtask_t task = nullptr;
    ASSERT_EQ(makeenvfailing(&env, &fa), 0);
    ASSERT_EQ(LRX_maketask(env, 0, 0, &task), 0);
    setup(task);
    fa.fail_at = fa.count + n;
    const int r = op(task);
    done = !fa.failed;
    EXPECT_EQ(r, done ? 0 : LRX_RES_ERR_SPACE) << what << " " << n;
    LRX_deletetask(&task);
    LRX_deleteenv(&env);
    EXPECT_EQ(fa.live, 0) << what << " " << n;
  }
  EXPECT_TRUE(done) << what;
}

}  // namespace lyraxtest
