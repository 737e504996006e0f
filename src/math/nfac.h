// Numeric phase of the supernodal sparse LDL^T factorization A = L D L^T
// (L unit lower triangular, D diagonal), run on the thread pool.
//
// The structure belongs to the sparse LDL object and is handed over by
// nfac_setstructure: per column j its count c(j) below the diagonal, its
// row-list offset and its value offset; per supernode s its columns
// [first(s), first(s+1)); only the first column of a supernode owns a row list
// (ascending, its own later columns first), column first(s) + k reads it from
// position k on; L values are packed column after column.
//
// The leading supernodes are split into independent subtrees, the parts
// (supernodes [partition[i], partition[i+1])), which the subtree phase
// factors in parallel. The other supernodes form the final tree, whose
// columns [F, n) are the final columns. The contributions of the subtree
// supernodes to the final columns are applied in groups of supernodes with
// equal final rows; the final tree is then factored supernode by supernode,
// every dense step on all threads. One-column supernodes reach later columns
// left-looking, through column lists; wider ones push their update through
// dense products on blocks of 56 target rows.
//
// Every pivot goes to the pivot function: it sees the accumulated update of
// the pivot (D is cleared at the start; the diagonal of A is kept as the
// saved diagonal) and stores the final pivot, or rejects it.
#pragma once
#include <cstdint>

#include "math/denseldl.h"

struct sysenv;
struct mathenv;
struct threading;
struct bufstack;

// The thread slots: the numeric phase uses at most this many threads.
constexpr int32_t NFAC_MAXTHREADS = 128;
// Rows of one product block and columns of one group panel.
constexpr int32_t NFAC_BLOCK = 56;
constexpr int32_t NFAC_PANEL = 560;

// Groups of subtree supernodes with equal final-row sets: group g holds
// members[start[g] .. start[g+1]) (ascending) with the position, in each
// member's first-column row list, of its first final row.
struct nfacgroups {
  int32_t *start;
  int32_t *members;
  int32_t *offsets;
  int32_t count;
};

// The per-thread cached target supernode. Entries lie 64 bytes apart, so no
// two threads' words share a cache line (the record itself is only 16-byte
// aligned, so the padding rather than an alignment does it).
struct nfaccache {
  int32_t super;
  char pad[60];
};

struct nfac {
  sysenv *sys;
  const mathenv *T;
  threading *pool;
  int32_t n;
  int32_t nsuper;
  // The structure (not owned).
  const int32_t *superptr;
  double *D;
  const int64_t *rowoff;
  const int64_t *valoff;
  const int32_t *count;
  const int32_t *rows;
  double *L;
  int32_t *colsuper;  // a work-buffer slice during a factorization
  double *saveddiag;
  int32_t *links[NFAC_MAXTHREADS];
  int32_t *spare[NFAC_MAXTHREADS];
  double *accum[NFAC_MAXTHREADS];
  denseldl *ldl[NFAC_MAXTHREADS];
  double *lbase[NFAC_MAXTHREADS];
  double *dbase[NFAC_MAXTHREADS];
  double *lcopy[NFAC_MAXTHREADS];
  double *dcopy[NFAC_MAXTHREADS];
  int64_t subtreecount;
  int64_t finalcount;
  double subtreesq;
  double finalsq;
  int32_t nthreads;
  double *dgather[NFAC_MAXTHREADS];
  int32_t *partition;
  int32_t numparts;
  int32_t *partition2;
  int64_t planstat[8];
  int64_t stat;
  bufstack *stack;
  denseldl *sharedldl;
  denseldl_pivotfunc pivot;
  void *pivotdata;
  double *panel[NFAC_MAXTHREADS];
  int64_t *positions[NFAC_MAXTHREADS];
  double *scaled[NFAC_MAXTHREADS];
  double *product[NFAC_MAXTHREADS];
  int32_t *relmap[NFAC_MAXTHREADS];
  nfaccache cached[NFAC_MAXTHREADS];
  nfacgroups *groups;
  // Sizes the current structure needs (set by nfac_setstructure) and the
  // sizes of what exists: buffers and records too small for a new structure
  // are made anew by the next factorization.
  int64_t needpanel, needpos, needscaled, needproduct;
  int32_t needldl;
  int64_t havepanel[NFAC_MAXTHREADS], havepos[NFAC_MAXTHREADS], havescaled[NFAC_MAXTHREADS],
      haveproduct[NFAC_MAXTHREADS];
};

// Makes the object for n columns and T threads (at most NFAC_MAXTHREADS are
// used). Returns 0, or 1 when memory runs out; *obj is set whenever the
// record exists, for nfac_destroy.
int32_t nfac_create(sysenv *sys, nfac **obj, int32_t n, int32_t T, bufstack *stack, threading *pool,
                    const mathenv *M);
void nfac_destroy(nfac **obj);
// Statistics and the work-buffer plan of a factorization; once the parts are known.
void nfac_plan(nfac *obj, const int32_t *count, const int32_t *superptr, int32_t n, int32_t nsuper);
// Stores the structure and builds the groups. 0, or 1 when memory runs out.
int32_t nfac_setstructure(nfac *obj, sysenv *sys, double *D, const int32_t *count, const int32_t *rows, double *L,
                          const int32_t *superptr, int32_t nsuper, int32_t n, const int64_t *valoff,
                          const int64_t *rowoff);
int32_t nfac_buildgroups(nfac *obj);
// The per-thread buffers and dense LDL records, made when absent or too small
// for the structure (the first step of a factorization). 0, or 1 when memory
// runs out.
int32_t nfac_makebuffers(nfac *obj);
// The factorization in place: 0, 1 out of memory (L and D unchanged), 2 a
// pivot was rejected.
int32_t nfac_factor(nfac *obj);

int32_t *nfac_getpartition(nfac *obj);
void nfac_setnumparts(nfac *obj, int32_t numparts);
double nfac_getsaveddiag(const nfac *obj, int32_t j);
void nfac_setpivotfunc(nfac *obj, denseldl_pivotfunc pivot, void *data);
double nfac_getstat(const nfac *obj);

// The update kernels (see nfac.cpp). L base and D base are the targets.
void nfac_pushupdate(nfac *obj, int32_t s, int32_t a, int32_t u, int32_t T, double *lbase, double *dbase,
                     double *panel);
void nfac_groupupdate(nfac *obj, int32_t u, int32_t g, int32_t T, double *lbase, double *dbase);
// Pool jobs.
void nfac_pushblockjob(int32_t worker, int32_t first, int32_t end, void *data);
void nfac_groupblockjob(int32_t worker, int32_t first, int32_t end, void *data);
void nfac_groupjob(int32_t worker, int32_t first, int32_t end, void *data);
void nfac_subtreejob(int32_t worker, int32_t first, int32_t end, void *data);

// Tile layout kernels. Tiled layout of an a x b panel with tile size c: rows
// cut into row tiles of c rows (the last one a mod c), columns likewise;
// tiles stored row tile by row tile, inside column tile by column tile, each
// tile row after row with row length w (or w rounded up to even in the even
// variants). pos[k] is the offset of column k's row 0 in the value array.
void nfac_tilegather(const double *values, int32_t a, int32_t b, const int64_t *pos, double *dest, int32_t c);
void nfac_tilegather32(const double *values, int32_t a, int32_t b, const int32_t *pos, double *dest, int32_t cr,
                       int32_t cc);
// dest tile entry (i, k) = panel(i, k) * D[k]; panel is a row-major a x b matrix.
void nfac_tilescale(const double *panel, const double *D, double *dest, int32_t a, int32_t b, int32_t c);
void nfac_tilescaleeven(const double *panel, const double *D, double *dest, int32_t a, int32_t b, int32_t c);
void nfac_tilescale2(const double *panel, const double *D, double *dest, int32_t a, int32_t b, int32_t cr,
                     int32_t cc);
// Column tiles only: tile t holds all rows, each of even length; source tile
// t starts at t*stride*c, destination tile t at t*rows*c.
void nfac_coltilescale(const double *panel, const double *D, double *dest, int64_t stride, int32_t b, int32_t rows,
                       int32_t c);
// A column-major cols x rows matrix (leading dimension rows) into tiles taken
// column tile by column tile, inside row tile by row tile, each tile column
// after column.
void nfac_tilecopy(const double *matrix, int32_t cols, int32_t rows, double *dest, int32_t c);
// dest[56 i + j] = matrix[i + j ld] for i, j < 56.
void nfac_transpose56(const double *matrix, int32_t ld, double *dest);
