// Probing: tentative fixings of binaries propagated over bound arrays by id
// through a domprop object. Here the record's fields that its bound-change
// hook uses, and the hook.
#pragma once
#include "cmio/domprop.h"
#include "cmio/timer.h"

// Variables whose bounds changed: a mark and a list entry per id, recorded
// only while the switch is on.
struct probing_changeset {
  int32_t *marks;  // per variable id
  int32_t *ids;
  int32_t count;
  int32_t recording;
};

struct probing {
  domprop *propagator;  // its hook is probing_boundchanged with this record as data
  set *settings;
  double *lower;        // the arrays the bound changes write (by variable id)
  double *upper;
  probing_changeset changed;     // always recording
  probing_changeset propagated;  // recording while propagation runs
  int32_t *touchedmark;  // per row id: 1 while the row is in the touched list
  int32_t *touched;      // ids of rows whose activities in the propagator moved
  int32_t numtouched;
  uint64_t work;
  timer_deadline deadline;  // past it a pass probes no more (at 0: none)
  // Set up by a run and freed at its end.
  double *globallower, *globalupper;  // by variable id
  int32_t *savedmininf, *savedmaxinf;  // by row id: activities for the global bounds
  double *savedmin, *savedmax;
  double *working[4];  // after full propagation: lower 1, lower 0, upper 1, upper 0
  double *closure[4];  // after the clique closure alone, same order
  prob *problem;
  mem *memory;
};

// The hook: moves the propagator's activities for the change of one bound of
// v (kind 1 lower, else upper) to value, writes it, records v in the change
// sets that record and the rows of its column as touched.
void probing_boundchanged(void *record, int32_t kind, const var *v, double value);

struct buffer;
int32_t probing_create(mem *m, probing **out);
void probing_free(mem *m, probing **pp);
// One pass over the unfixed binaries in problem order within the work budget:
// both fixings of each propagated over bound arrays (cliques, rows, cones);
// a fixing that fails fixes the other value, two that fail set *infeasible,
// and bounds both fixings imply become global. The problem's bounds are
// written once at the end unless the problem was found infeasible. The pass
// also ends once the wall clock passes the record's deadline. With the
// variable-bound (implication) switch, bounds the rows implied beyond the
// cliques become variable bounds (implications).
int32_t probing_run(probing *pb, mem *m, buffer *b, set *s, prob *p, uint64_t budget, uint64_t *used,
                    int32_t *reductions, int32_t *infeasible, double *timeslot, int32_t vbswitch, int32_t implswitch);
