#include "cmio/timer.h"

int32_t timer_create(mem *m, timer **out) {
  *out = static_cast<timer *>(sysenv_calloc(m->sys, __FILE__, __LINE__, 1, sizeof(timer)));
  return *out ? 0 : 1;
}

void timer_start(timer *t) { t->start = sysenv_walltime(nullptr, nullptr); }

double timer_elapsed(const timer *t) { return sysenv_walltime(nullptr, nullptr) - t->start; }

void timer_free(mem *m, timer **pt) {
  if (!pt || !*pt) return;
  sysenv_free(m->sys, __FILE__, __LINE__, *pt);
  *pt = nullptr;
}
