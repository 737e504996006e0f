/*
 * Manages cones as ordered lists of pointers to variables that the cone does not own. A cone
 * starts detached, with index -1, whether created or copied. cone_attach gives it an index and
 * makes its members point back to it, and cone_detach undoes both. Code that adds or removes
 * members has to keep those back pointers in step with the list.
 */
#include "cmio/cone.h"

#include <cstdio>
#include <cstring>

int32_t cone_create(mem *m, prob *p, int32_t type, cone **out, double param, int32_t *id) {
  *out = nullptr;
  auto *c = static_cast<cone *>(sysenv_calloc(m->sys, __FILE__, __LINE__, 1, sizeof(cone)));
  if (!c) return 1;
  if (ptrarray_create(m, &c->members)) {
    cone_free(m, &c);
    return 1;
  }
  // The id is drawn only after both allocations have succeeded, so a failed call uses none up.
  c->id = p->nextconeid++;
  c->index = -1;
  c->type = type;
  c->param = param;
  if (id) *id = c->id;
  *out = c;
  return 0;
}

void cone_free(mem *m, cone **pc) {
  if (!pc || !*pc) return;
  ptrarray_free(m, &(*pc)->members);
  if ((*pc)->name) sysenv_free(m->sys, __FILE__, __LINE__, (*pc)->name);
  sysenv_free(m->sys, __FILE__, __LINE__, *pc);
  *pc = nullptr;
}

// The copy keeps the source's id and does not advance the target's counter. Members are matched by
// position, so the one at position 7 becomes target->vars[7]; the target must already hold its
// variables in the same order.
int32_t cone_copy(mem *m, const cone *src, prob *target, cone **out) {
  *out = nullptr;
  auto *c = static_cast<cone *>(sysenv_calloc(m->sys, __FILE__, __LINE__, 1, sizeof(cone)));
  if (!c) return 1;
  c->id = src->id;
  c->index = -1;
  c->type = src->type;
  c->param = src->param;
  int32_t n = src->members->count;
  int32_t st = ptrarray_createreserved(m, n, &c->members);
  for (int32_t j = 0; st == 0 && j < n; j++)
    st = ptrarray_push(c->members, target->vars[static_cast<var *>(src->members->entries[j])->index]);
  if (st == 0) st = cone_setname(c, m, src->name);
  if (st) {
    cone_free(m, &c);
    return 1;
  }
  *out = c;
  return 0;
}

int32_t cone_setname(cone *c, mem *m, const char *text) { return mem_setname(m, &c->name, text); }

int32_t cone_addvar(cone *c, var *v) {
  if (ptrarray_push(c->members, v)) return 1;
  // A detached cone leaves the variable alone; cone_attach sets the pointer later.
  if (c->index >= 0) v->cone = c;
  return 0;
}

void cone_attach(cone *c, prob *p) {
  for (int32_t j = 0; j < c->members->count; j++) static_cast<var *>(c->members->entries[j])->cone = c;
  // Assumes the problem has already counted this cone as its last: with numcone at 3 the index is
  // 2.
  c->index = p->numcone - 1;
}

// The member list is kept, so the cone can be attached again.
void cone_detach(cone *c) {
  for (int32_t j = 0; j < c->members->count; j++) static_cast<var *>(c->members->entries[j])->cone = nullptr;
  c->index = -1;
}

int32_t cone_nummembers(const cone *c) { return c->members->count; }

// The caller provides room for cone_nummembers entries.
void cone_getmemberpositions(const cone *c, int32_t *positions) {
  for (int32_t j = 0; j < c->members->count; j++) positions[j] = static_cast<var *>(c->members->entries[j])->index;
}

int32_t cone_isrotated(const cone *c) { return c->type == CONE_TYPE_RQUAD; }

const char *cone_typename(int32_t type) {
  // Indexed by the type's value, so the order must match the constants.
  static const char *names[6] = {"CONE_TYPE_QUAD",       "CONE_TYPE_RQUAD",      "CONE_TYPE_PRIMAL_EXP",
                                 "CONE_TYPE_DUAL_EXP",   "CONE_TYPE_PRIMAL_POW", "CONE_TYPE_DUAL_POW"};
  return (type >= 0 && type < 6) ? names[type] : "";
}

void cone_removemember(cone *c, int32_t i) {
  static_cast<var *>(c->members->entries[i])->cone = nullptr;
  ptrarray_removeat(c->members, i);
}

void cone_print(const cone *c) {
  std::printf("cone %s : ", c->name ? c->name : "");
  for (int32_t j = 0; j < c->members->count; j++) std::printf("x%d ", static_cast<var *>(c->members->entries[j])->id);
  if (c->type == CONE_TYPE_RQUAD) std::printf(" rotated");
  std::printf("\n");
}
