// Event dispatching of the mixed-integer problem model and the timed call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmio/eventdispatcher.h"
#include "cmio/timer.h"
#include "support/cmiofix.h"

namespace {

using Ctx = lyraxtest::MioMem;

// Shared by the handlers of one test: calls keeps the order in which they ran, and answer, indexed
// by the handler's id, sets the status each one returns.
struct Log {
  std::vector<std::string> calls;
  int32_t answer[3] = {0, 0, 0};
};
struct Tag {
  Log *log;
  int id;
};

// Builds an entry such as "2:1:r" from the handler id, event kind and object text, so the object
// of a fired event must be a null-terminated string. The entry is pushed before the status is
// returned, so a handler that fails still shows up in the log.
int32_t record(const event *ev, void *ud) {
  auto *t = static_cast<Tag *>(ud);
  t->log->calls.push_back(std::to_string(t->id) + ":" + std::to_string(ev->kind) + ":" +
                          static_cast<const char *>(ev->object));
  return t->log->answer[t->id];
}

TEST(CmioEvents, OrderStopAndRemoval) {
  Ctx c;
  eventdispatcher *d = nullptr;
  ASSERT_EQ(eventdispatcher_create(c.m, &d), 0);
  char row[] = "r";
  EXPECT_EQ(eventdispatcher_notifychanged(d, row), 0);  // no handlers
  Log log;
  Tag tags[3] = {{&log, 0}, {&log, 1}, {&log, 2}};
  eventhandler *h[3];
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(eventhandler_create(c.m, record, &tags[i], "h", &h[i]), 0);
    EXPECT_STREQ(h[i]->name, "h");
    EXPECT_EQ(eventhandler_getcallback(h[i]), record);
  }
  ASSERT_EQ(eventdispatcher_addhandler(d, h[0], 1), 0);
  ASSERT_EQ(eventdispatcher_addhandler(d, h[1], 1), 0);
  ASSERT_EQ(eventdispatcher_addhandler(d, h[2], 1), 0);
  // The same handler sits in the lists of both kinds, which are counted and fired separately.
  ASSERT_EQ(eventdispatcher_addhandler(d, h[2], 0), 0);
  EXPECT_EQ(eventdispatcher_numhandlers(d, 1), 3);
  EXPECT_EQ(eventdispatcher_numhandlers(d, 0), 1);
  EXPECT_EQ(eventdispatcher_notifychanged(d, row), 0);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"0:1:r", "1:1:r", "2:1:r"}));
  log.calls.clear();
  log.answer[1] = 7;
  EXPECT_EQ(eventdispatcher_notifychanged(d, row), 7);  // the first nonzero status stops the loop
  EXPECT_EQ(log.calls, (std::vector<std::string>{"0:1:r", "1:1:r"}));
  log.answer[1] = 0;
  // Removing an unknown handler changes nothing; removal moves the last entry.
  eventhandler *stranger = nullptr;
  ASSERT_EQ(eventhandler_create(c.m, record, &tags[0], nullptr, &stranger), 0);
  eventdispatcher_removehandler(d, stranger, 1);
  EXPECT_EQ(eventdispatcher_numhandlers(d, 1), 3);
  // The list 0, 1, 2 becomes 2, 1: the last entry fills the gap, so firing order is not kept
  // across a removal.
  eventdispatcher_removehandler(d, h[0], 1);
  log.calls.clear();
  event ev{1, row};
  EXPECT_EQ(eventdispatcher_fire(&*d, &ev), 0);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"2:1:r", "1:1:r"}));
  EXPECT_EQ(event_getkind(&ev), 1);
  log.calls.clear();
  // Handler 2 is the sole entry for kind 0, and the removal under kind 1 left that list alone.
  event ev0{0, row};
  EXPECT_EQ(eventdispatcher_fire(d, &ev0), 0);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"2:0:r"}));
  // The dispatcher still lists some of these handlers, so no event may be fired between here and
  // its release.
  for (auto &x : h) eventhandler_free(c.m, &x);
  eventhandler_free(c.m, &stranger);
  eventdispatcher_free(c.m, &d);
  EXPECT_EQ(d, nullptr);
  eventdispatcher_free(c.m, &d);
  // Out of memory: partial records are handed out and freed by the caller.
  for (int k = 1; k <= 3; k++) {
    // Makes the k-th allocation from this point fail, so each pass breaks creation at a later
    // step.
    c.fa.fail_at = c.fa.count + k;
    EXPECT_EQ(eventdispatcher_create(c.m, &d), 1);
    eventdispatcher_free(c.m, &d);
  }
  for (int k = 1; k <= 2; k++) {
    c.fa.fail_at = c.fa.count + k;
    eventhandler *x = nullptr;
    EXPECT_EQ(eventhandler_create(c.m, record, nullptr, "x", &x), 1);
    EXPECT_EQ(x, nullptr);
  }
}

TEST(CmioTimer, TimedCallStatistics) {
  Ctx c;
  int64_t count = 0;
  double last = -1, total = 0;
  int calls = 0;
  // The comma expression counts the call and then yields its status, here 0.
  EXPECT_EQ(timer_timedcall(c.m, {&count, &last, &total}, 0, [&] { return ++calls, 0; }), 0);
  EXPECT_EQ(count, 1);
  EXPECT_GE(last, 0.0);
  // Exact equality holds because total started at 0 and has received one time.
  EXPECT_EQ(total, last);
  EXPECT_EQ(timer_timedcall(c.m, {&count, &last, &total}, 0, [&] { return ++calls, 4; }), 4);
  EXPECT_EQ(count, 1);  // a failed call is not counted
  // A timer that cannot be allocated skips the call and its statistics.
  c.fa.fail_at = c.fa.count + 1;
  // A negative marker no measured time can equal, so an unwanted write would show.
  last = -5;
  EXPECT_EQ(timer_timedcall(c.m, {&count, &last, &total}, 0, [&] { return ++calls, 0; }), 1);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(last, -5.0);
  // Always-timed form (no count): the time is added whatever the outcome.
  double before = total;
  EXPECT_EQ(timer_timedcall(c.m, {nullptr, nullptr, &total}, 1, [&] { return 3; }), 3);
  EXPECT_GE(total, before);
  timer *t = nullptr;
  ASSERT_EQ(timer_create(c.m, &t), 0);
  timer_start(t);
  // Elapsed time is read while the timer is still running, with no stop call needed.
  EXPECT_GE(timer_elapsed(t), 0.0);
  EXPECT_LT(timer_elapsed(t), 60.0);
  timer_free(c.m, &t);
  timer_free(c.m, &t);
}

}  // namespace
