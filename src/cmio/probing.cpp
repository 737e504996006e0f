#include "cmio/probing.h"

#include <initializer_list>

void probing_boundchanged(void *record, int32_t kind, const var *v, double value) {
  auto *pr = static_cast<probing *>(record);
  const int32_t id = v->id;
  if (kind == DOMPROP_LOWER) {
    domprop_lowerchanged(pr->propagator, pr->settings, v, pr->lower[id], value);
    pr->lower[id] = value;
  } else {
    domprop_upperchanged(pr->propagator, pr->settings, v, pr->upper[id], value);
    pr->upper[id] = value;
  }
  for (probing_changeset *c : {&pr->changed, &pr->propagated})
    if (c->recording == 1 && c->marks[id] == 0) {
      c->ids[c->count++] = id;
      c->marks[id] = 1;
    }
  pr->work += 9;
  for (int32_t p = 0; p < v->collen; p++) {
    const int32_t rid = v->prob->cons[v->colcon[p]]->id;
    if (pr->touchedmark[rid] == 0) {
      pr->touched[pr->numtouched++] = rid;
      pr->touchedmark[rid] = 1;
    }
  }
  pr->work += 4 * (uint64_t)v->collen;
}
