// LP text: the reader that turns it into task data through the public task
// interface, from an open file or (LRX_readlpstring) from a string. One pass:
// the lexer reads one token at a time over the scanner, and each piece of the
// problem is stored as soon as it is complete.
#pragma once
#include <cstdint>

#include "lyrax/lyraxrec.h"

struct sysenv;
struct sysfile;

// Reads the LP text of the open file into the task (which the caller has
// cleared). Returns 0 or the first reported response code; what was stored
// before an error stays in the task.
int32_t lyraxrlp_readstream(lyraxtask *task, sysfile *file);

// Whether a byte may stand in an LP name: letters, digits and the LP name set
// (! " # $ % & / ( ) , . ; ? @ _ ' ` { | } ~). ASCII only.
int32_t lyraxrlp_isnamechar(int32_t c);

// The linear-term accumulator of an expression: summed coefficients per
// variable index, listed in order of first mention; added in constant time,
// reset in time proportional to the number of listed indices.
struct lpaccum {
  sysenv *sys;
  int32_t capacity;  // indices the arrays below can hold
  int32_t count;     // distinct variables of the current expression
  int32_t *list;     // indices in order of first mention
  int32_t *marks;    // 1 for a listed index
  double *values;    // summed coefficient per index
  int32_t outcap;    // capacity of the two output arrays
  int32_t *outidx;
  double *outval;
};

lpaccum *lyraxrlp_accumcreate(sysenv *sys);
void lyraxrlp_accumfree(lpaccum **pa);
void lyraxrlp_accumreset(lpaccum *a);
// Adds v to the coefficient of index j, growing the arrays when j is beyond
// them: to twice the capacity, or to j + 1024 when that is not above j.
// Returns 0, or 1 when memory runs out (nothing changed).
int32_t lyraxrlp_accumadd(lpaccum *a, int32_t j, double v);
// The accumulated terms in order of first mention. Returns 0, or 1 when
// memory runs out.
int32_t lyraxrlp_accumget(lpaccum *a, int32_t *count, const int32_t **indices, const double **values);
