// A task for tests: its own environment, optionally m constraints and n
// variables, and a response function that records every reported code and
// text (returning 0, so processing goes on as without one).
#pragma once
#include <gtest/gtest.h>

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

}  // namespace lyraxtest
