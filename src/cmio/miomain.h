// The mixed-integer optimizer as the optimize driver sees it: one branch-and-
// bound search over a task whose problem has integer variables, the result
// written into the task's integer solution and information items, and the
// event callback that keeps those items current while the search runs.
#pragma once
#include <cstdint>

#include "cmio/lrxi.h"

struct lyraxtask;

// The event callback's record: the task, the object and the progress
// function's three counters.
struct miomain_cbdata {
  lyraxtask *task;
  lrxi *object;
  int64_t progress[3];
};

int32_t miomain_optimize(lyraxtask *task);
// 1 when the optimizer may solve the relaxations of the task's problem.
int32_t miomain_checkoptimizer(lyraxtask *task, int32_t optimizer);
int32_t miomain_writestatus(lrxi *o, lyraxtask *task, int32_t status);
void miomain_writefinalinfo(lyraxtask *task, lrxi *o);
void miomain_resetinfo(lyraxtask *task);
int32_t miomain_makecbdata(mem *m, miomain_cbdata **out);
void miomain_initcbdata(miomain_cbdata *d, lyraxtask *task, lrxi *o);
// The response code of a search status (errors reported through the task).
int32_t miomain_mapstatus(lyraxtask *task, int32_t status);

int32_t miomain_eventcallback(void *data, int32_t code);
// The public callback code of an event code.
int32_t miomain_eventcode(int32_t code);
// The search status of the progress function's answer.
int32_t miomain_mapanswer(int32_t answer);
int32_t miomain_updateinfo(lyraxtask *task, lrxi *o, miomain_cbdata *d);
int32_t miomain_writeintsol(lrxi *o, lyraxtask *task, double sense);
