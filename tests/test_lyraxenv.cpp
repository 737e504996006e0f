// Environment and task life cycle, handle checks, memory functions for
// callers, debug memory reports, garbage collection, out-of-memory sweeps and
// concurrent task creation.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "lyrax.h"
#include "lyrax/lyraxrec.h"
#include "support/testsupport.h"
#include "support/testtask.h"

namespace {

using lyraxtest::FailAlloc;

using lyraxtest::slurp;

uint64_t livetasks(LRXenv_t env) { return env->tasksmade - env->tasksdeleted; }

TEST(Env, MakeAndDeleteWithDefaultMemory) {
  LRXenv_t env = nullptr;
  ASSERT_EQ(LRX_makeenv(&env, nullptr), 0);
  ASSERT_NE(env, nullptr);
  EXPECT_EQ(env->dbgname, nullptr);
  EXPECT_STREQ(env->chan.banner, "LYRAX version 9.3.20");
  EXPECT_EQ(LRX_deleteenv(&env), 0);
  EXPECT_EQ(env, nullptr);
  EXPECT_EQ(LRX_deleteenv(&env), 0);  // a pointer holding NULL
  EXPECT_EQ(LRX_deleteenv(nullptr), 0);
}

TEST(Env, HandleChecksReturnCodesWithoutMessages) {
  LRXtask_t task = nullptr;
  EXPECT_EQ(LRX_maketask(nullptr, 0, 0, &task), LRX_RES_ERR_NULL_ENV);
  EXPECT_EQ(task, nullptr);
  LRXint32t n = -1;
  EXPECT_EQ(LRX_getnumcon(nullptr, &n), LRX_RES_ERR_NULL_TASK);
  EXPECT_EQ(LRX_checkmemenv(nullptr, __FILE__, __LINE__), LRX_RES_ERR_NULL_ENV);
  EXPECT_EQ(LRX_checkmemtask(nullptr, __FILE__, __LINE__), LRX_RES_ERR_NULL_TASK);
  EXPECT_EQ(LRX_setupthreads(nullptr, 2), LRX_RES_ERR_NULL_ENV);
  EXPECT_EQ(LRX_putexitfunc(nullptr, nullptr, nullptr), LRX_RES_ERR_NULL_ENV);
  EXPECT_EQ(LRX_putresponsefunc(nullptr, nullptr, nullptr), LRX_RES_ERR_NULL_TASK);
  EXPECT_EQ(LRX_getlasterror(nullptr, nullptr, 0, nullptr, nullptr), LRX_RES_ERR_NULL_TASK);

  // A task record whose environment pointer was cleared is invalid.
  LRXenv_t env = nullptr;
  ASSERT_EQ(LRX_makeenv(&env, nullptr), 0);
  ASSERT_EQ(LRX_makeemptytask(env, &task), 0);
  LRXenv_t saved = task->env;
  task->env = nullptr;
  EXPECT_EQ(LRX_getnumvar(task, &n), LRX_RES_ERR_INVALID_TASK);
  EXPECT_EQ(LRX_linkfunctotaskstream(task, 0, nullptr, nullptr), LRX_RES_ERR_INVALID_TASK);
  task->env = saved;
  // Nothing of the above was recorded as a response.
  LRXrescodee last = -1;
  EXPECT_EQ(LRX_getlasterror(task, &last, 0, nullptr, nullptr), 0);
  EXPECT_EQ(last, 0);
  EXPECT_EQ(LRX_deletetask(&task), 0);
  EXPECT_EQ(LRX_deleteenv(&env), 0);
}

TEST(Env, NewTaskHasDefaultsAndSerialNumbers) {
  LRXenv_t env = nullptr;
  ASSERT_EQ(LRX_makeenv(&env, nullptr), 0);
  LRXtask_t a = nullptr, b = nullptr;
  ASSERT_EQ(LRX_makeemptytask(env, &a), 0);
  ASSERT_EQ(LRX_maketask(env, 0, 0, &b), 0);
  EXPECT_EQ(a->serial, 0u);
  EXPECT_EQ(b->serial, 1u);
  LRXint32t v = -1;
  EXPECT_EQ(LRX_getnumcon(a, &v), 0);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(LRX_getnumvar(a, &v), 0);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(LRX_getobjsense(a, &v), 0);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(a->tolaij, 1e-12);
  EXPECT_EQ(0, memcmp(a->ipar, env->ipardef, sizeof a->ipar));
  EXPECT_EQ(0, memcmp(a->dpar, env->dpardef, sizeof a->dpar));
  for (int i = 0; i < LYRAX_NUM_SPAR; i++) {
    ASSERT_NE(a->spar[i], nullptr);
    EXPECT_STREQ(a->spar[i], env->spardef[i] ? env->spardef[i] : "");
    EXPECT_NE(a->spar[i], env->spardef[i]);  // the task owns its copy
  }
  LRXenv_t back = nullptr;
  EXPECT_EQ(LRX_getenv(a, &back), 0);
  EXPECT_EQ(back, env);

  // A changed parameter comes back to its default.
  a->ipar[LRX_IPAR_NUM_THREADS] = 3;
  EXPECT_EQ(LRX_getmionumthreads(a, &v), 0);
  EXPECT_EQ(v, 3);
  a->relaxmark = 1;
  EXPECT_EQ(LRX_setdefaults(a), 0);
  EXPECT_EQ(a->ipar[LRX_IPAR_NUM_THREADS], env->ipardef[LRX_IPAR_NUM_THREADS]);
  EXPECT_EQ(a->relaxmark, 0);
  EXPECT_EQ(LRX_deletetask(&a), 0);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(LRX_deletetask(&a), 0);
  EXPECT_EQ(LRX_deletetask(&b), 0);
  EXPECT_EQ(env->tasksmade, 2u);
  EXPECT_EQ(env->tasksdeleted, 2u);
  EXPECT_EQ(LRX_deleteenv(&env), 0);
}

TEST(Env, SmallTaskAccessors) {
  LRXenv_t env = nullptr;
  LRXtask_t task = nullptr;
  ASSERT_EQ(LRX_makeenv(&env, nullptr), 0);
  ASSERT_EQ(LRX_makeemptytask(env, &task), 0);
  EXPECT_EQ(LRX_putcfix(task, 1e300), 0);
  EXPECT_EQ(task->cfix, 1e300);
  for (double bad : {NAN, INFINITY, -INFINITY}) {
    EXPECT_EQ(LRX_putcfix(task, bad), LRX_RES_ERR_NAN_IN_DOUBLE_DATA);
    EXPECT_EQ(task->cfix, 1e300);
  }
  EXPECT_EQ(LRX_putfarsolverhost(task, "solver.example:30080"), 0);
  EXPECT_STREQ(task->farhost, "solver.example:30080");
  EXPECT_EQ(LRX_putfarsolverhost(task, ""), 0);
  EXPECT_EQ(task->farhost, nullptr);
  EXPECT_EQ(LRX_putfarsolverhost(task, nullptr), 0);
  EXPECT_EQ(task->farhost, nullptr);
  LRXcallbackfunc fn = nullptr;
  void *h = nullptr;
  int token = 0;
  auto cb = [](LRXtask_t, void *, LRXint32t, const LRXrealt *, const LRXint32t *, const LRXint64t *) -> LRXint32t {
    return 0;
  };
  EXPECT_EQ(LRX_putcallbackfunc(task, cb, &token), 0);
  EXPECT_EQ(LRX_getcallbackfunc(task, &fn, &h), 0);
  EXPECT_EQ(fn, (LRXcallbackfunc)cb);
  EXPECT_EQ(h, &token);
  LRXint32t n = 0;
  task->ipar[LRX_IPAR_NUM_THREADS] = 0;
  EXPECT_EQ(LRX_getmionumthreads(task, &n), 0);
  EXPECT_GE(n, 1);
  EXPECT_EQ(LRX_deletetask(&task), 0);
  EXPECT_EQ(LRX_deleteenv(&env), 0);
}

TEST(Env, LivingTasksAndGarbageCollection) {
  LRXenv_t env = nullptr;
  LRXtask_t t1 = nullptr, t2 = nullptr;
  ASSERT_EQ(LRX_makeenv(&env, nullptr), 0);
  ASSERT_EQ(LRX_makeemptytask(env, &t1), 0);
  ASSERT_EQ(LRX_makeemptytask(env, &t2), 0);
  EXPECT_EQ(LRX_deleteenv(&env), LRX_RES_ERR_LIVING_TASKS);
  ASSERT_NE(env, nullptr);  // still usable
  EXPECT_EQ(LRX_enablegarcolenv(env), 0);
  LRXenv_t keep = env;
  EXPECT_EQ(LRX_deleteenv(&env), 0);
  // Handed to garbage collection: the caller's handle no longer reaches it.
  EXPECT_EQ(env, nullptr);
  EXPECT_EQ(keep->deferred, 1);
  EXPECT_EQ(LRX_deletetask(&t1), 0);
  EXPECT_EQ(livetasks(keep), 1u);  // the environment lives on with its last task
  EXPECT_EQ(LRX_deletetask(&t2), 0);  // ... which frees it (AddressSanitizer sees any leak)
}

TEST(Env, GarbageCollectionWithConcurrentLastDeletions) {
  // Several tasks deleted at once on different threads: exactly one of them
  // frees the environment.
  for (int round = 0; round < 20; round++) {
    LRXenv_t env = nullptr;
    ASSERT_EQ(LRX_makeenv(&env, nullptr), 0);
    std::vector<LRXtask_t> tasks(4, nullptr);
    for (auto &t : tasks) ASSERT_EQ(LRX_makeemptytask(env, &t), 0);
    LRX_enablegarcolenv(env);
    ASSERT_EQ(LRX_deleteenv(&env), 0);
    std::vector<std::thread> threads;
    for (auto &t : tasks) threads.emplace_back([&t] { EXPECT_EQ(LRX_deletetask(&t), 0); });
    for (auto &th : threads) th.join();
  }
}

TEST(Env, MemoryFunctionsForCallers) {
  LRXenv_t env = nullptr;
  LRXtask_t task = nullptr;
  ASSERT_EQ(LRX_makeenv(&env, ""), 0);  // empty name: tracked memory, no report file
  ASSERT_EQ(LRX_makeemptytask(env, &task), 0);
  auto *e = static_cast<double *>(LRX_callocenv(env, 4, sizeof(double)));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e[3], 0.0);
  void *d = LRX_callocdbgenv(env, 3, 5, "caller.c", 7);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(LRX_checkmemenv(env, __FILE__, __LINE__), 0);
  LRX_freeenv(env, e);
  EXPECT_EQ(LRX_freedbgenv(env, d, "caller.c", 9), 0);
  LRX_freeenv(env, nullptr);

  char *s = LRX_strduptask(task, "");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s[0], '\0');
  char *s2 = LRX_strdupdbgtask(task, "abc", "caller.c", 11);
  EXPECT_STREQ(s2, "abc");
  EXPECT_EQ(LRX_strduptask(task, nullptr), nullptr);
  void *tb = LRX_calloctask(task, 10, 10);
  void *tdb = LRX_callocdbgtask(task, 1, 1, "caller.c", 12);
  ASSERT_TRUE(tb && tdb);
  EXPECT_EQ(LRX_checkmemtask(task, __FILE__, __LINE__), 0);
  LRX_freetask(task, s);
  LRX_freetask(task, s2);
  LRX_freetask(task, tb);
  LRX_freedbgtask(task, tdb, "caller.c", 13);
  LRX_freetask(task, nullptr);
  LRXint64t inuse = -1, peak = -1;
  EXPECT_EQ(LRX_getmemusagetask(task, &inuse, &peak), 0);
  EXPECT_GT(inuse, 0);
  EXPECT_GE(peak, inuse);
  EXPECT_EQ(LRX_deletetask(&task), 0);
  EXPECT_EQ(LRX_deleteenv(&env), 0);

  // With a null environment nothing is freed and the process goes on.
  EXPECT_EQ(LRX_freedbgenv(nullptr, nullptr, "caller.c", 14), LRX_RES_ERR_NULL_ENV);
}

TEST(Env, MemoryUsageWithoutTrackingIsReported) {
  LRXenv_t env = nullptr;
  LRXtask_t task = nullptr;
  ASSERT_EQ(LRX_makeenv(&env, nullptr), 0);
  ASSERT_EQ(LRX_makeemptytask(env, &task), 0);
  LRXint64t inuse = -1, peak = -1;
  EXPECT_EQ(LRX_getmemusagetask(task, &inuse, &peak), LRX_RES_ERR_SPACE_NO_INFO);
  EXPECT_EQ(inuse, 0);
  EXPECT_EQ(peak, 0);
  LRXrescodee last = 0;
  EXPECT_EQ(LRX_getlasterror(task, &last, 0, nullptr, nullptr), 0);
  EXPECT_EQ(last, LRX_RES_ERR_SPACE_NO_INFO);
  EXPECT_EQ(LRX_deletetask(&task), 0);
  EXPECT_EQ(LRX_deleteenv(&env), 0);
}

TEST(Env, DebugFileNameWritesMemoryReports) {
  std::string dir = lyraxtest::temp_dir("envdbg");
  ASSERT_FALSE(dir.empty());
  std::string x = dir + "/x";
  FailAlloc fa;  // lets the test release the block it leaks on purpose
  LRXenv_t env = nullptr;
  ASSERT_EQ(LRX_makeenvalloc(&env, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                             lyraxtest::failalloc_realloc, lyraxtest::failalloc_free, x.c_str()),
            0);
  LRXtask_t t0 = nullptr, t1 = nullptr;
  ASSERT_EQ(LRX_makeemptytask(env, &t0), 0);
  ASSERT_EQ(LRX_makeemptytask(env, &t1), 0);
  // A block the caller never frees shows in the task's report, and the
  // deletion says so.
  void *leak = LRX_callocdbgtask(t1, 1, 16, "leaker.c", 42);
  ASSERT_NE(leak, nullptr);
  EXPECT_EQ(LRX_deletetask(&t0), 0);
  EXPECT_EQ(LRX_deletetask(&t1), LRX_RES_ERR_SPACE_LEAKING);
  EXPECT_EQ(t1, nullptr);
  EXPECT_EQ(LRX_deleteenv(&env), 0);
  EXPECT_EQ(fa.live, 1);
  fa.release_all();
  std::string envrep = slurp(x + ".env.txt");
  EXPECT_NE(envrep.find("LYRAX memory debugging."), std::string::npos);
  EXPECT_NE(slurp(x + ".0.task.txt").find("LYRAX memory task debugging."), std::string::npos);
  std::string rep1 = slurp(x + ".1.task.txt");
  EXPECT_NE(rep1.find("ALLOCATED  BLOCKS LEFT"), std::string::npos);
  EXPECT_EQ(slurp(x + ".0.task.txt").find("ALLOCATED  BLOCKS LEFT"), std::string::npos);
  for (const char *suffix : {".env.txt", ".0.task.txt", ".1.task.txt"}) std::remove((x + suffix).c_str());
  std::remove(dir.c_str());
}

TEST(Env, CallerMemoryFunctionsSeeEveryBlock) {
  FailAlloc fa;
  LRXenv_t env = nullptr;
  LRXtask_t task = nullptr;
  ASSERT_EQ(lyraxtest::makeenvfailing(&env, &fa), 0);
  int64_t afterenv = fa.count;
  EXPECT_GT(afterenv, 0);
  ASSERT_EQ(LRX_makeemptytask(env, &task), 0);
  EXPECT_GT(fa.count, afterenv);
  EXPECT_EQ(LRX_deletetask(&task), 0);
  EXPECT_EQ(LRX_deleteenv(&env), 0);
  EXPECT_EQ(fa.live, 0);
}

// Out of memory at every allocation of making an environment and two tasks,
// and deleting them, in plain and in tracked memory mode: a clean status at
// the failing step, nothing leaked.
void sweep(const char *dbgfile) {
  auto makeenv = [dbgfile](FailAlloc *fa, LRXenv_t *env) {
    return LRX_makeenvalloc(env, fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                            lyraxtest::failalloc_realloc, lyraxtest::failalloc_free, dbgfile);
  };
  int64_t total = 0;
  {
    FailAlloc probe;
    LRXenv_t env = nullptr;
    LRXtask_t t1 = nullptr, t2 = nullptr;
    ASSERT_EQ(makeenv(&probe, &env), 0);
    ASSERT_EQ(LRX_maketask(env, 0, 0, &t1), 0);
    ASSERT_EQ(LRX_maketask(env, 0, 0, &t2), 0);
    EXPECT_EQ(LRX_deletetask(&t1), 0);
    EXPECT_EQ(LRX_deletetask(&t2), 0);
    EXPECT_EQ(LRX_deleteenv(&env), 0);
    total = probe.count;
    ASSERT_EQ(probe.live, 0);
  }
  for (int64_t n = 1; n <= total + 1; n++) {
    SCOPED_TRACE(n);
    FailAlloc fa;
    fa.fail_at = n;
    LRXenv_t env = nullptr;
    LRXrescodee r = makeenv(&fa, &env);
    if (r != 0) {
      EXPECT_EQ(r, LRX_RES_ERR_SPACE);
      EXPECT_EQ(env, nullptr);
      EXPECT_EQ(fa.live, 0);
      continue;
    }
    LRXtask_t t[2] = {nullptr, nullptr};
    for (auto &task : t) {
      r = LRX_maketask(env, 0, 0, &task);
      if (r != 0) {
        EXPECT_EQ(r, LRX_RES_ERR_SPACE);
        EXPECT_EQ(task, nullptr);
      }
      EXPECT_EQ(livetasks(env), (uint64_t)((t[0] != nullptr) + (t[1] != nullptr)));
    }
    for (auto &task : t) EXPECT_EQ(LRX_deletetask(&task), 0);
    EXPECT_EQ(env->tasksmade, env->tasksdeleted);
    EXPECT_EQ(LRX_deleteenv(&env), 0);
    EXPECT_EQ(fa.live, 0);
  }
}

TEST(Env, OutOfMemorySweep) { sweep(nullptr); }
TEST(Env, OutOfMemorySweepTracked) { sweep(""); }

// Eight tasks made, used and deleted on eight threads at once: distinct serial
// numbers, and made minus deleted is the number of live tasks throughout.
TEST(Env, EightTasksOnEightThreads) {
  LRXenv_t env = nullptr;
  ASSERT_EQ(LRX_makeenv(&env, nullptr), 0);
  ASSERT_EQ(LRX_setupthreads(env, 2), 0);
  constexpr int kThreads = 8, kRounds = 25;
  std::atomic<int> live{0};
  std::atomic<bool> bad{false};
  std::vector<std::vector<uint64_t>> serials(kThreads);
  auto work = [&](int id) {
    for (int k = 0; k < kRounds; k++) {
      LRXtask_t task = nullptr;
      if (LRX_maketask(env, 0, 0, &task) != 0) {
        bad = true;
        return;
      }
      live++;
      serials[id].push_back(task->serial);
      // Use it: streams, scratch memory, the last response, the thread count.
      std::string got;
      LRX_linkfunctotaskstream(task, LRX_STREAM_MSG, &got,
                               [](void *h, const char *t) { *static_cast<std::string *>(h) += t; });
      LRX_echotask(task, LRX_STREAM_MSG, "task %d round %d\n", id, k);
      char *s = LRX_strduptask(task, "scratch");
      LRX_freetask(task, s);
      LRXint32t n = 0;
      LRX_getmionumthreads(task, &n);
      LRXint64t inuse = 0;
      LRX_getmemusagetask(task, &inuse, nullptr);  // reports 1081 on the task
      LRXrescodee last = 0;
      LRX_getlasterror(task, &last, 0, nullptr, nullptr);
      if (last != LRX_RES_ERR_SPACE_NO_INFO) bad = true;
      if (got != "task " + std::to_string(id) + " round " + std::to_string(k) + "\n") bad = true;
      live--;
      if (LRX_deletetask(&task) != 0) bad = true;
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; i++) threads.emplace_back(work, i);
  // Watch the counters while the workers run.
  for (int i = 0; i < 200; i++) {
    pthread_mutex_lock(&env->mutex[0]);
    uint64_t made = env->tasksmade, deleted = env->tasksdeleted;
    pthread_mutex_unlock(&env->mutex[0]);
    EXPECT_GE(made, deleted);
    EXPECT_LE(made - deleted, (uint64_t)kThreads);
  }
  for (auto &th : threads) th.join();
  EXPECT_FALSE(bad);
  EXPECT_EQ(live, 0);
  EXPECT_EQ(env->tasksmade, (uint64_t)kThreads * kRounds);
  EXPECT_EQ(env->tasksdeleted, env->tasksmade);
  std::vector<uint64_t> all;
  for (auto &v : serials) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  for (size_t i = 0; i < all.size(); i++) EXPECT_EQ(all[i], i);
  EXPECT_EQ(LRX_deleteenv(&env), 0);
}

// A fatal stop raised inside the memory manager of a debug-memory task whose
// error stream goes to a file: the stop path closes that file, which frees
// through the same manager. The manager must not still hold its lock then.
// The exit function ends the child with a code of its own and names the
// source position it was handed; an alarm turns a hang into a failure.
int32_t exitwithposition(void *, const char *file, int32_t line, const char *) {
  fprintf(stderr, "exit function: %s:%d\n", file ? file : "", line);
  fflush(stderr);
  _exit(7);
}

void freeforeignblock(const std::string &dbgname, const std::string &errfile) {
  alarm(10);
  LRXenv_t env = nullptr;
  LRXtask_t task = nullptr;
  if (LRX_makeenv(&env, dbgname.c_str()) != 0 || LRX_makeemptytask(env, &task) != 0) _exit(2);
  LRX_putexitfunc(env, exitwithposition, nullptr);
  if (LRX_linkfiletotaskstream(task, LRX_STREAM_ERR, errfile.c_str(), 0) != 0) _exit(3);
  static unsigned char foreign[256];  // zeros: no entry of the manager's table points here
  LRX_freedbgtask(task, foreign + 128, "caller.c", 42);
  _exit(4);
}

TEST(EnvDeath, FatalStopInTheMemoryManagerReachesTheExitFunction) {
  // Forked without re-running the test, so that the child writes where the
  // parent looks.
  ::testing::GTEST_FLAG(death_test_style) = "fast";
  std::string dir = lyraxtest::temp_dir("envfatal");
  ASSERT_FALSE(dir.empty());
  for (const std::string &dbgname : {std::string(), dir + "/x"}) {
    SCOPED_TRACE(dbgname.empty() ? "debug name \"\"" : "debug name with reports");
    std::string errfile = dir + "/err.txt";
    EXPECT_EXIT(freeforeignblock(dbgname, errfile), ::testing::ExitedWithCode(7), "exit function: caller.c:42");
    std::string err = slurp(errfile);
    EXPECT_NE(err.find("LYRAX fatal error (stoptask)"), std::string::npos) << err;
    EXPECT_NE(err.find("File    : caller.c\nLine    : 42\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Invalid block"), std::string::npos) << err;
    std::remove(errfile.c_str());
  }
  for (const char *suffix : {".env.txt", ".0.task.txt"}) std::remove((dir + "/x" + suffix).c_str());
  std::remove(dir.c_str());
}

}  // namespace
