// Building the mixed-integer problem model from arrays read off a task, and
// naming its records.
#include <cstdio>

#include "cmio/cone.h"
#include "cmio/lrxicon.h"
#include "cmio/prob.h"
#include "cmio/timer.h"
#include "cmio/var.h"
#include "lyrax/lyraxnam.h"

// Sizes each variable's column list once from the row data, so that filling in the entries later
// need not grow it piecemeal. Row i covers positions starts[i] up to but not including ends[i], so
// rows may be empty or have gaps between them. Rows with columns {0, 2} and {2} give counts 1, 0,
// 2.
int32_t prob_reservecolumns(const int64_t *starts, const int64_t *ends, const int32_t *cols, int32_t numcon,
                            int32_t numvar, prob *p) {
  if (numvar <= 0) return 0;
  mem *m = p->mem;
  auto *counts = static_cast<int32_t *>(sysenv_calloc(m->sys, __FILE__, __LINE__, (uint64_t)numvar, sizeof(int32_t)));
  if (!counts) return 1;
  for (int32_t i = 0; i < numcon; i++)
    for (int64_t k = starts[i]; k < ends[i]; k++) counts[cols[k]]++;
  int32_t st = 0;
  // A failure ends the loop through st instead of returning, so that counts is still freed below.
  for (int32_t j = 0; j < numvar && !st; j++) {
    var *v = p->vars[j];
    if (counts[j] > v->colcap) st = var_reservecol(v, m, counts[j]);
  }
  sysenv_free(m->sys, __FILE__, __LINE__, counts);
  return st;
}

// Builds in dependency order: rows and variables first, then cones, which point at variables, then
// column room, and the entries last, as these link existing rows and variables. A failure after
// prob_create leaves the partly built problem in *out, and nothing here frees it.
int32_t prob_fromtask(mem *m, prob **out, set *s, int32_t numcon, int32_t numvar, const double *costs,
                      double objconst, const int64_t *starts, const int64_t *ends, const int32_t *cols,
                      const double *vals, const double *conlb, const int32_t *, const double *conub, const int32_t *,
                      const double *varlb, const int32_t *, const double *varub, const int32_t *, int32_t numcone,
                      int32_t *const *members, const int32_t *nummembers, const int32_t *conetypes,
                      const double *coneparams, const int32_t *intflags, timer_deadline *deadline) {
  *out = nullptr;
  // Each row or variable made is charged its entries and a fixed cost.
  auto late = [deadline](int64_t work) { return deadline && timer_pastdeadline(deadline, (uint64_t)work + 16); };
  if (prob_create(m, out, s)) return 1;
  prob *p = *out;
  p->objconst = objconst;
  if (prob_reservecons(p, numcon) || prob_reservevars(p, numvar) || prob_reservecones(p, numcone)) return 1;
  for (int32_t i = 0; i < numcon; i++) {
    if (late(0)) return MIO_STATUS_MAX_TIME;
    lrxicon *r = nullptr;
    if (lrxicon_create(m, &r, p)) return 1;
    int32_t st = lrxicon_setlb(r, conlb[i]);
    if (!st) st = lrxicon_setub(r, conub[i]);
    int32_t id = 0;
    if (!st) st = prob_addcon(p, r, &id);
    // Until prob_addcon succeeds the local reference is the one to give up, so a failed setter or
    // add releases the row here.
    if (st) {
      lrxicon_release(m, &r);
      return st;
    }
    st = lrxicon_activate(r, m);
    int64_t len = ends[i] - starts[i];
    lrxicon_release(m, &r);  // the problem keeps its own reference
    if (st) return st;
    // The row is reached through the problem because r was given up above; rows are added in task
    // order, so position i is this row.
    if (lrxicon_reserve(p->cons[i], m, (int32_t)len)) return 1;
  }
  for (int32_t j = 0; j < numvar; j++) {
    if (late(0)) return MIO_STATUS_MAX_TIME;
    var *v = nullptr;
    if (var_create(m, &v, p)) return 1;
    int32_t st = var_setcost(v, costs[j]);
    if (!st) st = var_setlb(v, varlb[j]);
    if (!st) st = var_setub(v, varub[j]);
    // Only a flag of exactly 1 gives type 1; any other value gives type 0.
    if (!st) st = var_settype(v, intflags[j] == 1 ? 1 : 0);
    if (!st) st = prob_addvar(p, v);
    // A variable that did not get into the problem is freed here; after a successful add it is
    // left to the problem, with no release as for rows.
    if (st) {
      var_free(m, &v);
      return st;
    }
  }
  for (int32_t k = 0; k < numcone; k++) {
    cone *c = nullptr;
    int32_t id = 0;
    if (cone_create(m, p, conetypes[k], &c, coneparams[k], &id)) return 1;
    if (prob_addcone(p, c)) {
      cone_free(m, &c);
      return 1;
    }
    // Members are variable indices, so the variable loop has to come first. The cone is already in
    // the problem by now, so a failure here does not free it.
    for (int32_t t = 0; t < nummembers[k]; t++)
      if (cone_addvar(c, p->vars[members[k][t]])) return 1;
  }
  // Reads colcap from each variable, so it must follow their creation, and it must precede the
  // entries to be of use.
  if (prob_reservecolumns(starts, ends, cols, numcon, numvar, p)) return 1;
  for (int32_t i = 0; i < numcon; i++) {
    // The row's length is charged before its entries are added: 100 entries cost 116 units with
    // the fixed 16.
    if (late(ends[i] - starts[i])) return MIO_STATUS_MAX_TIME;
    lrxicon *r = p->cons[i];
    for (int64_t k = starts[i]; k < ends[i]; k++) {
      var *v = p->vars[cols[k]];
      lrxicon_updaterange(v, r);
      if (lrxicon_addentry(m, r, v)) return 1;
      // The coefficient goes to the row's last position, the entry just appended.
      int32_t st = lrxicon_setcoef(r, r->len - 1, vals[k]);
      if (st) return st;
    }
  }
  prob_countinttypes(p);
  return 0;
}

// An empty task name clears the record's name.
static const char *nameornull(const char *n) { return n && n[0] ? n : nullptr; }

// Mode 1 takes names from the task, using positions in the problem as task indices, so it relies
// on the order prob_fromtask built. Mode 2 generates names from ids, and any other mode leaves the
// names alone and returns 0.
int32_t prob_setnames(lyraxtask *task, prob *p) {
  int32_t mode = p->set->namingmode;
  mem *m = p->mem;
  char buf[128];
  if (mode == 1) {
    for (int32_t j = 0; j < p->numvar; j++)
      if (var_setname(p->vars[j], m, nameornull(lyraxnam_getitemname(task, 1, j)))) return 1;
    for (int32_t i = 0; i < p->numcon; i++)
      if (lrxicon_setname(p->cons[i], m, nameornull(lyraxnam_getitemname(task, 0, i)))) return 1;
    for (int32_t k = 0; k < p->numcone; k++)
      if (cone_setname(p->cones[k], m, nameornull(lyraxnam_getconename(task, k)))) return 1;
  } else if (mode == 2) {
    for (int32_t j = 0; j < p->numvar; j++) {
      var_defaultname(p->vars[j], "", buf);
      if (var_setname(p->vars[j], m, buf)) return 1;
    }
    for (int32_t i = 0; i < p->numcon; i++) {
      // A row with id 7 is named c7.
      std::snprintf(buf, sizeof buf, "%sc%d", "", p->cons[i]->id);
      if (lrxicon_setname(p->cons[i], m, buf)) return 1;
    }
    for (int32_t k = 0; k < p->numcone; k++) {
      const cone *c = p->cones[k];
      // The cone's type name comes first, then its id, as in a name ending in _3 for id 3.
      std::snprintf(buf, sizeof buf, "%s%s_%d", "", cone_typename(c->type), c->id);
      if (cone_setname(p->cones[k], m, buf)) return 1;
    }
  }
  return 0;
}
