// The general sparse matrix of the optimizers: nvec compressed vectors of
// length vlen (columns or rows, as the caller decides) in one pair of element
// arrays shared by all vectors.
//
// Vector i holds the elements at positions beg[i] .. end[i] - 1. A vector can
// be shortened in place; when it needs more room it moves to the end of the
// used space (ffree), and its old run becomes a hole that only a compaction
// reclaims. Element storage never grows by itself: maxsze is fixed when the
// storage is allocated or attached, and the positions maxsze .. nzalloc - 1
// are reserved for the elements that spmat_shrink parks.
//
// Invariants: 0 <= beg[i] <= end[i] <= ffree <= maxsze <= nzalloc, runs of
// different vectors do not overlap, 0 <= subscript < vlen. Subscripts inside
// a vector carry no required order; a transposition without a visit order
// yields ascending subscripts, so two transpositions sort a matrix.
#pragma once
#include <cstdint>

struct sysenv;
struct mathenv;
struct sysfile;

struct spmat {
  mathenv *math;    // allocates and frees the value array
  sysenv *sys;      // everything else, assertions, message output
  int32_t maxnvec;  // entries of beg and end
  int32_t maxvlen;
  int32_t nvec;
  int32_t vlen;
  int64_t base;     // where rebuilt layouts start (0 for owned storage)
  int64_t nzalloc;  // entries of sub and val
  int64_t maxsze;   // usable capacity
  int64_t ffree;    // end of the used space
  int32_t borrowed;  // beg and end belong to the caller
  int32_t ownsnz;    // sub and val were allocated here
  int64_t *beg;
  int64_t *end;
  int32_t *sub;
  double *val;
};

// Life cycle and copies. Constructors return NULL when memory runs out and
// leave nothing allocated.
spmat *spmat_alloc(sysenv *sys, mathenv *math, int32_t maxnvec, int32_t maxvlen);
int32_t spmat_allocnz(spmat *a, int64_t n);
void spmat_free(spmat **pa);
spmat *spmat_wrap(sysenv *sys, mathenv *math, int32_t maxnvec, int32_t maxvlen, int32_t nvec, int32_t vlen,
                  int64_t base, int64_t capacity, int64_t *beg, int64_t *end, int32_t *sub, double *val);
void spmat_attach(spmat *a, int32_t nvec, int32_t vlen, int64_t indexbase, int64_t base, int64_t capacity,
                  const int64_t *srcbeg, const int64_t *srcend, int32_t *sub, double *val);
spmat *spmat_clone(const spmat *a, int64_t capacity);
spmat *spmat_dup(const spmat *a, int64_t extra);
spmat *spmat_extract(const spmat *a, int32_t newnvec, int32_t newvlen, const int32_t *vecmap, const int32_t *submap,
                     int64_t extra);
void spmat_loadcolumns(spmat *a, const int64_t *cumends, const int32_t *sub, const double *val);
void spmat_clearvecs(spmat *a);

// Sizes and capacity.
void spmat_setnvec(spmat *a, int32_t n);
void spmat_setvlen(spmat *a, int32_t n);
int32_t spmat_setcapacity(spmat *a, int64_t n);

// Accessors.
int32_t spmat_getnvec(const spmat *a);
int32_t spmat_getvlen(const spmat *a);
int32_t spmat_getmaxnvec(const spmat *a);
int32_t spmat_getmaxvlen(const spmat *a);
int64_t spmat_getbase(const spmat *a);
int64_t spmat_getalloc(const spmat *a);
int64_t spmat_getcapacity(const spmat *a);
int64_t spmat_getfree(const spmat *a);
int64_t spmat_getfreearea(spmat *a, int64_t *count, int32_t **sub, double **val);
int64_t spmat_getnumnz(const spmat *a);
void spmat_getveclen(const spmat *a, int32_t i, int32_t *len);

// Vector storage.
int32_t spmat_reservevec(spmat *a, int32_t i, int64_t n);
int32_t spmat_truncvec(spmat *a, int32_t i, int64_t n);
void spmat_swapvecs(spmat *a, int32_t i, int32_t j);
// iwork: nvec entries; lwork: 2 nvec + 1 entries.
void spmat_compact(spmat *a, int32_t *iwork, int64_t *lwork);
// Called per vector after it moved down: may rewrite the vector in place and
// change *len (also upwards into the free gap behind it).
typedef int32_t (*spmat_rewritefn)(void *handle, int32_t i, int32_t *len, int32_t *sub, double *val);
void spmat_compactrewrite(spmat *a, void *handle, spmat_rewritefn fn, int32_t *iwork, int64_t *lwork);

// Kernels on vector i.
double spmat_dotvec(const spmat *a, int32_t i, const double *x);
void spmat_axpyvec(const spmat *a, int32_t i, double *y, double alpha);
void spmat_scalevec(spmat *a, int32_t i, double alpha);
void spmat_scattervec(const spmat *a, int32_t i, double *y);
double spmat_vecmaxabs(const spmat *a, int32_t i);
double spmat_vecsumabs(const spmat *a, int32_t i);
double spmat_vecsumsq(const spmat *a, int32_t i);
double spmat_maxabs(const spmat *a);

// Products with M, the vlen x nvec matrix whose columns are the vectors of A;
// At, when given, holds the transpose. y = beta y + alpha op(M) x.
void spmat_mulvec(int32_t trans, const spmat *a, const spmat *at, const double *x, double *y, double alpha,
                  double beta);
void spmat_mulvecs(int32_t trans, int32_t count, const double *alphas, const spmat *a, const spmat *at,
                   const double *const *x, const double *betas, double *const *y);

// Counting.
void spmat_countentries(int32_t bysub, const spmat *a, int32_t *counts);
void spmat_copyindices(const spmat *a, int32_t *dst, const int32_t *map);

// Output and checks.
void spmat_printvec(const char *name, const spmat *a, int32_t i);
void spmat_printvecdot(const char *name, const spmat *a, int32_t i, const double *x);
void spmat_print(const char *name, const spmat *a);
// 0, or the status of the buffered file that failed (open, write or close).
int32_t spmat_writetriplets(const spmat *a, const char *filename);
int32_t spmat_writematlab(const spmat *a, int32_t rows, sysfile *file, const char *name);
void spmat_check(const char *file, int32_t line, const spmat *a);

// Transposition and restructuring. A and At form a pair when
// nvec(At) = vlen(A), vlen(At) = nvec(A) and they hold the same elements
// with vector index and subscript exchanged.
//
// A vector map gives each old vector its new index (kept vectors 0 ..
// newnvec - 1 in their old order, the others >= newnvec); a subscript map
// gives each old subscript its new value (kept ones below newvlen). Inverse
// maps give, for each new index, the old one.

// Writes the transpose of A into *pat (a new matrix when *pat is NULL; 0 when
// it cannot be allocated). Vectors of A are visited in order 0 .. nvec - 1,
// or in the given order; renumber gives At the visit positions as
// subscripts. With reuse, At keeps its layout: each vector is refilled in its
// old run, which must have room for what it receives.
int32_t spmat_transpose(const spmat *a, const int32_t *order, int32_t renumber, int32_t reuse, spmat **pat);
// As spmat_transpose without reuse, with At's runs laid out in storage order.
int32_t spmat_transposeordered(const spmat *a, const int32_t *order, int32_t renumber, const int32_t *storage,
                               spmat **pat);
// At = transpose of the kept part of A, renumbered through the maps.
void spmat_transposekept(const spmat *a, int32_t newnvec, int32_t newvlen, const int32_t *vecmap,
                         const int32_t *submap, spmat *at);

// S gets the pattern of A + B' (vectors ascending, no values); NULL when
// memory runs out. B (and A, or At when given) is sorted in place.
void spmat_addtranspattern(spmat *a, const spmat *at, spmat *b, spmat **ps);
// Values of A + B' into S's pattern; B's vectors must be ascending.
// iwork: nvec(A) + 2 vlen(A) entries; dwork: vlen(A) entries.
void spmat_addtransvalues(const spmat *a, const void *unused, const spmat *b, spmat *s, int64_t iworksize,
                          int32_t *iwork, int64_t dworksize, double *dwork);
// Vector i of S takes its values from work at its subscripts and clears them.
void spmat_gatherclearvec(spmat *s, int32_t i, double *work);

// Re-sorts the vectors of A whose subscripts are not ascending, from At.
void spmat_sortvecs(spmat *a, const spmat *at, int64_t markcount, int32_t *marks);
void spmat_refillvecs(spmat *a, const int32_t *marks, const spmat *at);

// Reduction of a pair to a submatrix, removed elements parked at the top of
// A's capacity, and the way back.
struct spmat_shrinkrec {
  int64_t maxsze;    // A's capacity before shrinking
  int32_t nvec;      // old sizes
  int32_t vlen;
  int64_t nremoved;
  int64_t *parked;   // per old vector: end of its parked run
};
int32_t spmat_shrink(spmat *a, spmat *at, int32_t newnvec, int32_t newvlen, const int32_t *vecmap,
                     const int32_t *submap, spmat_shrinkrec **prec);
int32_t spmat_unshrink(spmat *a, spmat *at, const int32_t *vecinv, const int32_t *subinv, spmat_shrinkrec **prec);

// The same with the removed elements listed in new arrays (freed by the caller).
int32_t spmat_compress(sysenv *sys, spmat *a, spmat *at, int32_t newnvec, int32_t newvlen, const int32_t *vecmap,
                       const int32_t *submap, int64_t *count, int32_t **vecs, int32_t **subs, double **vals);
int32_t spmat_uncompress(spmat *a, spmat *at, int32_t oldnvec, int32_t oldvlen, const int32_t *vecinv,
                         const int32_t *subinv, int64_t count, const int32_t *vecs, const int32_t *subs,
                         const double *vals);

// Vector i becomes vector perm[i]; only the offsets move. lwork: nvec entries.
void spmat_permutevecs(spmat *a, const int32_t *perm, int32_t permlen, int64_t *lwork);
// Stable counting sort of n items by keys in [0, nkeys).
void spmat_distribute(const void *unused1, const void *unused2, int32_t nkeys, int32_t n, const int32_t *items,
                      const int32_t *keys, int32_t *counts, int32_t *starts, int32_t *out);

// Grouping of candidate vectors (list[0 .. *count - 1]) into classes of equal
// counted subscript sequences, and for spmat_findparallel further into
// classes of vectors that are scalar multiples of each other within tol. An
// element counts when mask is NULL or mask[subscript] != 0. On return
// list[0 .. *count - 1] holds one head per class and link chains each class
// (nvec ends a chain). headwork (vlen entries) is all zero on entry and on
// return. findsamepattern: iwork >= 2 nvec. findparallel: iwork >= 3 nvec,
// rwork >= 2 nvec; rwork[v] keeps the scale factor (1 / its counted element
// of largest magnitude) of every member of a pattern class of two or more
// that has a counted element.
void spmat_findsamepattern(const spmat *a, const int32_t *mask, int32_t *count, int32_t *list, int32_t *link,
                           int64_t iworksize, int32_t *iwork, int64_t headsize, int32_t *headwork);
void spmat_findparallel(const spmat *a, const int32_t *mask, int32_t *count, int32_t *list, int32_t *link,
                        int64_t iworksize, double tol, int32_t *iwork, int64_t headsize, int32_t *headwork,
                        int64_t rworksize, double *rwork);
