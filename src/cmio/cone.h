// Cones of the mixed-integer problem model.
#pragma once
#include "cmio/prob.h"

// Declares the handling of cones, from creating or copying one and filling it with variables,
// through attaching it to a problem and detaching it, to reading its members and freeing it.
int32_t cone_create(mem *m, prob *p, int32_t type, cone **out, double param, int32_t *id);
void cone_free(mem *m, cone **pc);
int32_t cone_copy(mem *m, const cone *src, prob *target, cone **out);
int32_t cone_setname(cone *c, mem *m, const char *text);
int32_t cone_addvar(cone *c, var *v);
void cone_attach(cone *c, prob *p);
void cone_detach(cone *c);
int32_t cone_nummembers(const cone *c);
void cone_getmemberpositions(const cone *c, int32_t *positions);
int32_t cone_isrotated(const cone *c);
const char *cone_typename(int32_t type);
void cone_removemember(cone *c, int32_t i);
void cone_print(const cone *c);
