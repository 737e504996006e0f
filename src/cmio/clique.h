// Cliques of binary literals: j >= 0 is variable j at 1, j < 0 variable -j - 1
// at 0 (its complement ~j). At most one literal of a clique is 1. The table
// is built from the rows: each row side is relaxed to a knapsack over binary
// literals, and literals whose coefficients pairwise exceed the capacity form
// cliques.
#pragma once
#include <cstdint>

#include "cmio/prob.h"

struct clique {
  int32_t *literals;
  int32_t count;
};

struct cliquetable {
  clique **cliques;
  int32_t count;
  int64_t capacity;
};

void clique_print(const clique *c);
void cliquelist_print(clique *const *list, int32_t count);

int32_t clique_create(mem *m, int32_t capacity, clique **out);
void clique_free(mem *m, clique **pc);
int32_t clique_size(const clique *c);
void clique_getmember(const int32_t *members, int32_t i, int32_t *id, int32_t *complemented);
int32_t clique_tablecreate(mem *m, cliquetable **out);
void clique_tablefree(mem *m, cliquetable **pt);
int32_t clique_tableappend(mem *m, cliquetable *t, clique *c);
// Appends to the variable's cliques1 (flag 1: the clique holds 1 - x) or cliques0.
int32_t clique_addtovar(var *v, mem *m, int32_t flag, clique *c);
// Rebuilds the table from every row of the problem, emptying the variables' lists first.
int32_t clique_buildtable(mem *m, prob *p, cliquetable **pt, uint64_t *work);
// The same, ending between rows once the deadline (when given) has passed:
// the table then holds the cliques of the rows before.
struct timer_deadline;
int32_t clique_buildtableuntil(mem *m, prob *p, cliquetable **pt, uint64_t *work, timer_deadline *deadline);
// The cliques of both sides of one row.
int32_t clique_addrow(buffer *b, mem *m, prob *p, lrxicon *r, cliquetable *t, uint64_t *work);
// Relaxes the side sense * a x <= sense * side of a row to sum c_i l_i <= rhs
// over binary literals (positions in list, complement flags and coefficients
// by position); *success 0 when a non-binary variable cannot be replaced.
int32_t lrxicon_cliqueknapsack(const lrxicon *r, buffer *b, int32_t sense, int32_t *list, double *coefs,
                               int32_t *complement, double *rhs, int32_t *count, int32_t *success, uint64_t *work);
int32_t lrxicon_cliquesubstitute(const prob *p, int32_t *list, double *coefs, int32_t *complement, int32_t *member,
                                 double *rhs, int32_t *count, uint64_t *work);
int32_t clique_fromknapsack(mem *m, prob *p, const double *coefs, int32_t *list, const int32_t *complement,
                            int32_t count, double rhs, cliquetable *t, uint64_t *work);
