// Candidate and incumbent solutions of the mixed-integer search: one value
// per variable id of the problem, with the objective kept up to date.
#pragma once
#include "cmio/prob.h"

struct sol {
  double objsum;    // sum of cost x value over the values set through the record
  double objconst;  // the problem's objective constant when made
  double *values;   // by variable id
  int32_t count;
};

// Start modes of sol_create and sol_setvalues.
enum : int32_t { SOL_FROM_RELAX = 0, SOL_FROM_BEST = 1, SOL_ZERO = 2 };

int32_t sol_create(mem *m, const prob *p, sol **out, int32_t mode);
void sol_free(mem *m, sol **ps);
int32_t sol_copy(const sol *src, mem *m, const prob *p, sol **out);
void sol_setvalues(sol *s, const prob *p, int32_t mode);
double sol_getvalue(const sol *s, const var *v);
void sol_setvalue(sol *s, const var *v, double x);
double sol_getobjective(const sol *s);
double sol_objectiveof(const sol *s, const prob *p);

// The feasibility test: rows, then active variables, then cones.
int32_t sol_isfeasible(const sol *s, const set *st, const prob *p);
int32_t sol_checkrows(const sol *s, const set *st, const prob *p);
int32_t sol_checkvars(const sol *s, const set *st, const prob *p);
int32_t sol_checkcones(const sol *s, const set *st, const prob *p);
double sol_maxboundviol(const sol *s, const prob *p);
double sol_maxconeviol(const sol *s, const prob *p);
double sol_maxrowviol(const sol *s, const prob *p);
double sol_maxintviol(const sol *s, const prob *p);
// Euclidean distance of the members' values to the cone; -1 for an unknown type.
double cone_violation(const cone *c, const sol *s);
int32_t cone_isfeasible(const cone *c, const sol *s, double tol);
// A copy in which every variable defined by presolve (positions numvar ..
// numvarall - 1) takes the value of its definition, definitions on other
// defined variables resolved first.
int32_t sol_completedefined(const sol *s, mem *m, const prob *p, sol **out);
// Sets the objective sum from the active variables' values and the constant from the problem.
void sol_recomputeobjective(sol *s, const prob *p);
// Copies values, objective and count into a record with at least as many slots.
void sol_copyinto(const sol *src, sol *dst);
void sol_getvalues(const sol *s, var *const *vars, int32_t n, double *out);
void sol_getallvalues(const sol *s, const prob *p, double *out);
double sol_sumsquares(const sol *s, var *const *vars, int32_t n);
double sol_norm(const sol *s, var *const *vars, int32_t n);
// 1 when every integer variable that is not implied integer is strictly within
// the integrality tolerance of an integer.
int32_t sol_isintegral(const sol *s, const set *st, const prob *p);
// Resizes the value array, keeping what fits and zeroing what is added; 0
// frees it. 1 on failure, the old array kept.
int32_t sol_resize(sol *s, sysenv *sys, int32_t count);
void sol_print(const sol *s, const prob *p);
// "Max violation. " with the largest row, bound, cone and integrality violations, no line end.
void sol_printmaxviol(const sol *s, const prob *p);
// The largest violations, then every row and variable violated beyond its tolerance.
void sol_printviolations(const sol *s, const prob *p, double rowtol, double vartol);
