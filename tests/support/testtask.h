// A task for tests: its own environment, optionally m constraints and n
// variables, and a response function that records every reported code and
// text (returning 0, so processing goes on as without one).
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "lyrax.h"
#include "support/testsupport.h"

namespace lyraxtest {

// An environment whose memory functions are fa's (no debug file).
inline LRXrescodee makeenvfailing(LRXenv_t *env, FailAlloc *fa) {
  return LRX_makeenvalloc(env, fa, failalloc_malloc, failalloc_calloc, failalloc_realloc, failalloc_free, nullptr);
}

struct TestTask {
  LRXenv_t env = nullptr;
  LRXtask_t task = nullptr;
  std::vector<std::pair<int, std::string>> reports;

  explicit TestTask(int m = 0, int n = 0) {
    EXPECT_EQ(LRX_makeenv(&env, nullptr), 0);
    EXPECT_EQ(LRX_maketask(env, 0, 0, &task), 0);
    LRX_putresponsefunc(task, respond, this);
    if (m) EXPECT_EQ(LRX_appendcons(task, m), 0);
    if (n) EXPECT_EQ(LRX_appendvars(task, n), 0);
  }
  ~TestTask() {
    deletetask();
    EXPECT_EQ(LRX_deleteenv(&env), 0);
  }
  // Deletes the task now; a fixture whose streams write into its own members
  // calls it from its destructor, before those members go.
  void deletetask() {
    if (task) EXPECT_EQ(LRX_deletetask(&task), 0);
  }
  TestTask(const TestTask &) = delete;
  TestTask &operator=(const TestTask &) = delete;

  static LRXrescodee respond(void *h, LRXrescodee code, const char *text) {
    static_cast<TestTask *>(h)->reports.push_back({code, text ? text : ""});
    return 0;
  }
  // The last reported code (0 when none) and its text.
  int last() const { return reports.empty() ? 0 : reports.back().first; }
  std::string lasttext() const { return reports.empty() ? "" : reports.back().second; }
  operator LRXtask_t() const { return task; }
};

// Fails every allocation in turn while run works on the task load made:
// each failure gives 1051 and leaks nothing, until run goes through with 0.
// With recovers, a failure may also give 0 where the library found another
// way (an optimizer that falls back to the other form); failed(task, n) then
// checks what run must leave behind either way.
inline void sweep(const std::function<void(LRXtask_t)> &load, const std::function<int32_t(LRXtask_t)> &run,
                  const std::function<void(LRXtask_t, int64_t)> &failed = nullptr, bool recovers = false) {
  bool finished = false;
  for (int64_t n = 1; n < 4000 && !finished; n++) {
    FailAlloc fa;
    LRXenv_t env = nullptr;
    ASSERT_EQ(makeenvfailing(&env, &fa), 0);
    LRXtask_t task = nullptr;
    ASSERT_EQ(LRX_maketask(env, 0, 0, &task), 0);
    load(task);
    fa.fail_at = fa.count + n;
    const int32_t r = run(task);
    if (fa.failed) {
      if (!(recovers && r == 0)) EXPECT_EQ(r, LRX_RES_ERR_SPACE) << n;
      if (failed) failed(task, n);
    } else {
      EXPECT_EQ(r, 0);
      finished = true;
    }
    fa.fail_at = 0;
    EXPECT_EQ(LRX_deletetask(&task), 0);
    EXPECT_EQ(LRX_deleteenv(&env), 0);
    EXPECT_EQ(fa.live, 0) << n;
  }
  EXPECT_TRUE(finished);
}

// Out of memory at allocations spread over LRX_optimize of the task load made
// (load also sets the parameters): a run without failures first gives 0 and
// the optimum, then about points runs, each failing one allocation of the
// optimize, give 1051 or the optimum and leak nothing. given(task), when there
// is one, checks after every run that the task's data are as loaded; objective
// reads the optimum from the task (without one, the integer solution's primal
// objective). Returns the number of runs that gave 1051.
inline int32_t optimizesweep(const std::function<void(LRXtask_t)> &load, double optimum, int64_t points,
                             const std::function<void(LRXtask_t)> &given = nullptr,
                             const std::function<double(LRXtask_t)> &objective = nullptr) {
  // offset: the allocation of the optimize that fails, 1-based (0: none);
  // returns the optimize's result and sets *total to its allocations.
  auto attempt = [&](FailAlloc *fa, int64_t offset, double *obj, int64_t *total) {
    LRXenv_t env = nullptr;
    LRXtask_t task = nullptr;
    EXPECT_EQ(makeenvfailing(&env, fa), 0);
    if (env) EXPECT_EQ(LRX_maketask(env, 0, 0, &task), 0);
    if (!task) {
      LRX_deleteenv(&env);
      return -1;
    }
    load(task);
    fa->fail_at = offset ? fa->count + offset : 0;
    const int64_t before = fa->count;
    const int32_t r = LRX_optimize(task);
    fa->fail_at = 0;
    *total = fa->count - before;
    *obj = 0;
    if (objective)
      *obj = objective(task);
    else
      LRX_getprimalobj(task, LRX_SOL_ITG, obj);
    if (given) given(task);
    EXPECT_EQ(LRX_deletetask(&task), 0);
    EXPECT_EQ(LRX_deleteenv(&env), 0);
    return r;
  };
  FailAlloc probe;
  double obj = 0;
  int64_t total = 0;
  const int32_t full = attempt(&probe, 0, &obj, &total);
  EXPECT_EQ(full, 0);
  EXPECT_NEAR(obj, optimum, 1e-6);
  if (full != 0 || !(std::fabs(obj - optimum) <= 1e-6)) return 0;
  int32_t failures = 0;
  const int64_t step = std::max<int64_t>(1, total / points);
  for (int64_t n = 1; n <= total; n += step) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    FailAlloc fa;
    int64_t ran = 0;
    const int32_t r = attempt(&fa, n, &obj, &ran);
    if (r == 0) {
      EXPECT_NEAR(obj, optimum, 1e-6);
    } else {
      EXPECT_EQ(r, LRX_RES_ERR_SPACE);
      failures++;
    }
    EXPECT_EQ(fa.live, 0);
  }
  return failures;
}

// The Netlib problems (*.mps.gz) of ../shared/data/netlib, or of
// $LYRAX_SHARED_DATA_DIR/netlib when that is set, sorted by name; none when
// the directory is absent.
inline std::vector<std::string> netlibfiles() {
  std::vector<std::string> out;
  const char *env = getenv("LYRAX_SHARED_DATA_DIR");
  const std::string dir = env ? std::string(env) + "/netlib" : shared_data("netlib");
  if (!file_exists(dir)) return out;
  for (auto &e : std::filesystem::directory_iterator(dir)) {
    const std::string f = e.path().filename().string();
    if (f.size() > 7 && f.substr(f.size() - 7) == ".mps.gz") out.push_back(e.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The constraint matrix of a problem file read by LRX_readdata: m rows and
// its columns as (row, value) lists. false when the file cannot be read.
// MPS files are read in the fixed-column dialect: some Netlib files have
// empty vector names or names with blanks.
inline bool readacols(const std::string &path, int32_t &m, std::vector<std::vector<std::pair<int32_t, double>>> &cols) {
  TestTask task;
  if (LRX_putintparam(task, LRX_IPAR_READ_MPS_FORMAT, LRX_MPS_FORMAT_STRICT) != 0) return false;
  if (LRX_readdata(task, path.c_str()) != 0) return false;
  int32_t n = 0;
  LRX_getnumcon(task, &m);
  LRX_getnumvar(task, &n);
  cols.assign(n, {});
  std::vector<int32_t> sub(m > 0 ? m : 1);
  std::vector<double> val(m > 0 ? m : 1);
  for (int32_t j = 0; j < n; ++j) {
    int32_t nz = 0;
    LRX_getacol(task, j, &nz, sub.data(), val.data());
    for (int32_t q = 0; q < nz; ++q) cols[j].push_back({sub[q], val[q]});
  }
  return true;
}

}  // namespace lyraxtest
