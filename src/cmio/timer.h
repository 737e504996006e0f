// Wall-clock timers of the mixed-integer optimizer and the timed call of a
// plug-in: a call that succeeds counts one call and adds its time.
#pragma once
#include <cstdint>

#include "cmio/mem.h"

struct timer {
  double start;  // seconds of wall-clock time
};

int32_t timer_create(mem *m, timer **out);
void timer_start(timer *t);
double timer_elapsed(const timer *t);
void timer_free(mem *m, timer **pt);

// A wall-clock deadline that long steps read at a coarse interval: each test
// charges a step's work (about one unit per entry or bound touched) and the
// clock is read only once the charge since the last reading reaches
// timer_deadline_interval; the first test reads it. Once passed it stays
// passed. A zeroed record (at 0) is no deadline.
struct timer_deadline {
  double at;      // seconds of wall-clock time; 0 or less: none
  uint64_t work;  // charged so far
  uint64_t next;  // charge at which the clock is read next
  int32_t passed;
};
constexpr uint64_t timer_deadline_interval = 4096;
// The deadline of the mixed-integer optimizer: its start plus the time limit
// (none when the limit is negative or the clock is missing).
timer_deadline timer_deadlinefrom(const timer *start, double limit);
int32_t timer_pastdeadline(timer_deadline *d, uint64_t work);

// Call statistics of a plug-in; count may be null (a record without a count).
struct timer_stats {
  int64_t *count;
  double *last;
  double *total;
};

// Runs call(arg) timed. When the timer cannot be made, nothing is called and
// 1 is returned. On a zero status the statistics are updated; when always is
// set the time is added to the total whatever the status.
template <typename Call>
int32_t timer_timedcall(mem *m, timer_stats stats, int32_t always, Call call) {
  timer *t = nullptr;
  if (timer_create(m, &t)) return 1;
  timer_start(t);
  int32_t st = call();
  double e = timer_elapsed(t);
  if (st == 0 || always) {
    if (st == 0 && stats.count) (*stats.count)++;
    if (stats.last) *stats.last = e;
    if (stats.total) *stats.total += e;
  }
  timer_free(m, &t);
  return st;
}
