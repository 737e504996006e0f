/*
 * Reads the wall clock for elapsed times and for deadlines; work charges accumulate over the
 * calls, so a deadline test below the next threshold returns without touching the clock.
 */
#include "cmio/timer.h"

int32_t timer_create(mem *m, timer **out) {
  *out = static_cast<timer *>(sysenv_calloc(m->sys, __FILE__, __LINE__, 1, sizeof(timer)));
  return *out ? 0 : 1;
}

void timer_start(timer *t) { t->start = sysenv_walltime(nullptr, nullptr); }

double timer_elapsed(const timer *t) { return sysenv_walltime(nullptr, nullptr) - t->start; }

timer_deadline timer_deadlinefrom(const timer *start, double limit) {
  timer_deadline d{};
  if (start && limit >= 0) d.at = start->start + limit;
  return d;
}

int32_t timer_pastdeadline(timer_deadline *d, uint64_t work) {
  if (d->passed || d->at <= 0) return d->passed;
  d->work += work;
  if (d->work < d->next) return 0;
  // The threshold counts from the charge just reached: a first step of 10000 sets next to 14096,
  // so one large step causes one reading.
  d->next = d->work + timer_deadline_interval;
  d->passed = sysenv_walltime(nullptr, nullptr) > d->at;
  return d->passed;
}

void timer_free(mem *m, timer **pt) {
  if (!pt || !*pt) return;
  sysenv_free(m->sys, __FILE__, __LINE__, *pt);
  *pt = nullptr;
}
