// The linear problem as the interior-point road reads it:
//   min c'x + cc'xc + cfix  subject to  xc = A x,  blc <= xc <= buc,  blx <= x <= bux,
// with a bound key per constraint and variable. The optimizer fills one on its stack over the
// task's arrays; opttask_create makes a heap record that owns its arrays.
#pragma once
#include <cstdint>

struct sysenv;
struct bufenv;
struct mathenv;
struct spmat;

struct opttask {
  sysenv *sys;
  bufenv *pool;    // the task's buffer pool
  bufenv *zpool;   // the task's pool of zeroed blocks
  mathenv *menv;
  int32_t maxnumcon;
  int32_t maxnumvar;
  int32_t numcon;  // m
  int32_t numvar;  // n
  double cfix;
  double *c;       // n
  double *cc;      // m: objective of the constraint activities
  spmat *at;       // A by rows, or NULL
  spmat *a;        // A by columns: n vectors of length m
  int32_t *bkc;
  double *blc;
  double *buc;
  int32_t *bkx;
  double *blx;
  double *bux;
};

// A zeroed record owning c, cc and the six bound arrays (zeroed); no matrix. NULL when short of
// memory.
opttask *opttask_create(sysenv *sys, int32_t m, int32_t n);
// Frees both matrices, the arrays and the record; clears the pointer.
void opttask_destroy(opttask **ptask);
