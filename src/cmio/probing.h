// Probing: tentative fixings of binaries propagated over bound arrays by id
// through a domprop object. Here the record's fields that its bound-change
// hook uses, and the hook.
#pragma once
#include "cmio/domprop.h"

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
};

// The hook: moves the propagator's activities for the change of one bound of
// v (kind 1 lower, else upper) to value, writes it, records v in the change
// sets that record and the rows of its column as touched.
void probing_boundchanged(void *record, int32_t kind, const var *v, double value);
