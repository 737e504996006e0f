// The ordering graph and the pattern-only tools around an ordering.
//
// A symord record holds the sparsity pattern of one symmetric matrix as one
// list of neighbours per node, each list in a region of a shared slot array.
// Its caller creates it with room for nmax nodes, loads a pattern, runs one
// of the orderings of order/minlocf (which turn the record into a quotient
// graph and consume it) and destroys it. Every region is one slot larger than
// the list the loader puts into it: the orderings insert each node into its
// own list before they start.
//
// The same module holds the symbolic analysis of a symmetric pattern under an
// ordering (elimination tree, postorder, column counts, supernodal structure)
// and the pattern transforms used around an ordering (transposes, symmetric
// permutations, the row patterns of a normal matrix A*A' + X*Y' + Y*X').
//
// Patterns are passed by columns: int32 lengths, int64 starts and int32
// indices; column j holds indices[starts[j] .. starts[j] + lengths[j]).
// Nodes are numbered from 0 and, in link arrays, n stands for "none". An
// ordering returns perm (perm[k] is the node eliminated k-th); the symbolic
// routines take its inverse inv (inv[perm[k]] = k). Work areas belong to the
// caller and are passed as (offset, size, array): a routine uses
// array[offset ..] and stops the process when the area is too small.
#pragma once
#include <cstdint>

#include "cpub/bigint.h"

struct sysenv;

struct symord {
  sysenv *sys;
  int32_t nmax;     // nodes the per-node arrays were allocated for
  int64_t nnzmax;   // slots of adj: nmax + the extra room
  int32_t n;        // nodes in use
  int64_t nnz;      // slots reserved by the last load (sum of the region sizes)
  int64_t ffree;    // first slot after the last region
  int32_t *adj;     // list entries
  int64_t *ifir;    // first slot of each node's region
  int32_t *iuse;    // list length of each node
  int32_t *isze;    // region size of each node
  int32_t *nnoe;    // during an ordering: element entries of a variable, weighted size of an element
  int32_t frow;     // first node of the storage-order list of regions
  int32_t lrow;     // last node of that list
  int32_t *prev;    // storage-order links; n marks the ends
  int32_t *next;
  int32_t timing;      // accumulate the elimination times when nonzero
  int32_t printlevel;  // level-L debug messages print when L < printlevel
  int32_t otype;       // 0 minimum degree, 1 approximate minimum local fill
  int32_t npre;        // nodes the dense-node preorder put last
  double times[3];     // elimination steps, supervariable detection, total ordering
};

// NULL when an allocation fails (nothing is left allocated).
symord *symord_create(sysenv *sys, int32_t nmax, int64_t extra);
void symord_destroy(symord **pgraph);
// Empty lists with regions of degree[i] + 1 slots; fill them with
// symord_addadj or symord_addedge.
void symord_init(symord *g, int32_t n, const int32_t *degree);
// The graph of one triangle of a symmetric pattern: node j's list is column
// j's indices, then the columns that hold j in increasing order.
void symord_loadpattern(symord *g, int32_t n, const int32_t *lengths, const int64_t *starts,
                        const int32_t *indices);
// Appends list[0 .. m) to i's list and i to the list of every listed node.
void symord_addadj(symord *g, int32_t i, int32_t m, const int32_t *list);
// Stores the edge in both lists; nothing for i == j.
void symord_addedge(symord *g, int32_t i, int32_t j);
void symord_setprintlevel(symord *g, int32_t level);
void symord_setordertype(symord *g, int32_t otype);
void symord_settiming(symord *g, int32_t flag);
// i = 0: the nodes the last dense-node preorder put last.
int32_t symord_getnpre(const symord *g, int32_t i);
int32_t symord_getn(const symord *g);
// Writes the graph as gzip text: n, the edge count, then one "v u" line per
// edge (v > u). Returns 0, or the file status of a failed open, write or close.
int32_t symord_write(symord *g, const char *name);
void symord_printsummary(symord *g);
// Writes the adjacency as one matrix-language statement "name = sparse(...);".
// Returns 0, the file status of a failed open, write or close, or 1 when the
// temporary array cannot be allocated.
int32_t symord_dumpsparse(symord *g, const char *path, const char *name);

// Symbolic analysis. The upper triangle by columns holds rows i < j in column
// j, the lower triangle rows i > j; diagonal entries are skipped.

// Elimination tree of the upper triangle; n ints of work.
void symord_etree(sysenv *sys, int32_t n, const int32_t *lengths, const int64_t *starts, const int32_t *indices,
                  int32_t *parent, int64_t offset, int64_t size, int32_t *work);
// The same and, on that pass, the transpose of the upper triangle: the lower
// triangle (column lengths olengths given) laid out from position 0 in column
// order, each column's rows increasing, in ostarts and oindices.
void symord_etreelower(sysenv *sys, int32_t n, const int32_t *lengths, const int64_t *starts,
                       const int32_t *indices, int32_t *parent, const int32_t *olengths, int64_t *ostarts,
                       int32_t *oindices, int64_t offset, int64_t size, int32_t *work);
// Postorder of a forest, children smallest first; 3n ints of work.
void symord_postorder(sysenv *sys, int32_t n, const int32_t *parent, int32_t *post, int64_t offset, int64_t size,
                      int32_t *work);
// Off-diagonal column counts of L from the lower triangle; post NULL means
// the natural order is a postorder; 4n ints of work.
void symord_colcount(sysenv *sys, int32_t n, const int32_t *lengths, const int64_t *starts, const int32_t *indices,
                     const int32_t *parent, const int32_t *post, int32_t *colcount, int64_t offset, int64_t size,
                     int32_t *work);
// The postorder and the off-diagonal column counts of an elimination tree
// (every parent after its children) in one: post as symord_postorder,
// colcount as symord_colcount; 4n ints of work.
void symord_postcolcount(sysenv *sys, int32_t n, const int32_t *lengths, const int64_t *starts,
                         const int32_t *indices, const int32_t *parent, int32_t *post, int32_t *colcount,
                         int64_t offset, int64_t size, int32_t *work);
// Off-diagonal row counts of L from the lower triangle; 5n ints of work.
void symord_rowcount(sysenv *sys, int32_t n, const int32_t *lengths, const int64_t *starts, const int32_t *indices,
                     const int32_t *parent, const int32_t *post, int32_t *rowcount, int64_t offset, int64_t size,
                     int32_t *work);
// Factor size of the pattern (one triangle) permuted by inv: nnzL = sum of the
// off-diagonal column counts, flops = sum of c(c + 1). The postorder is left
// in work[offset ..) and the column counts in work[offset + n ..) (after the
// parent array when parent is NULL). Needs 6n ints of work, 7n without
// parent. 0, or 1 when a temporary cannot be allocated.
int32_t symord_analyze(sysenv *sys, int32_t n, const int32_t *lengths, const int64_t *starts, const int32_t *indices,
                       const int32_t *inv, int32_t *parent, int64_t *nnzL, bigint *flops, int64_t offset,
                       int64_t size, int32_t *work);
// Supernodal structure of L for the pattern permuted by inv: nsuper
// supernodes, supernode s covering columns xsuper[s] .. xsuper[s + 1] - 1 with
// superrows[s] rows below its first column listed in rowidx (unsorted). The
// output arrays may be NULL (then only the counts are formed). 0, or 1 when
// memory runs out.
int32_t symord_symbfact(sysenv *sys, int32_t n, const int32_t *lengths, const int64_t *starts, const int32_t *indices,
                        const int32_t *inv, int32_t *nsuper, int32_t *xsuper, int32_t *superrows, int32_t *rowidx,
                        uint64_t *rowidxlen, uint64_t *nnzL, bigint *flops);
// The same from the lower triangle with increasing row indices.
int32_t symord_supernodes(sysenv *sys, int32_t n, const int32_t *lengths, const int64_t *starts,
                          const int32_t *indices, int32_t *nsuper, int32_t *xsuper, int32_t *superrows,
                          int32_t *rowidx, uint64_t *rowidxlen, uint64_t *nnzL, bigint *flops);

// Pattern transforms.

// Row-oriented form of an m x c pattern: row i lists, increasing, the columns
// holding i. Transposing twice sorts every column.
void symord_transpose(sysenv *sys, int32_t m, int32_t c, const int32_t *lengths, const int64_t *starts,
                      const int32_t *indices, int32_t *olengths, int64_t *ostarts, int32_t *oindices);
void symord_transpose2(sysenv *sys, int32_t m, int32_t c, const int32_t *lengths, const int64_t *starts,
                       const int32_t *indices, int32_t *olengths, int64_t *ostarts, int32_t *oindices);
// The transpose with entry (r, j) in row map[r]; nothing for c < 1.
void symord_transposemap(sysenv *sys, int32_t m, int32_t c, const int32_t *lengths, const int64_t *starts,
                         const int32_t *indices, const int32_t *map, int32_t *olengths, int64_t *ostarts,
                         int32_t *oindices);
// Upper (permute) or lower (permutelower) triangle by columns of P A P' from
// one triangle of A; the lower form is a plain copy when inv is the identity.
void symord_permute(sysenv *sys, int32_t n, const int32_t *lengths, const int64_t *starts, const int32_t *indices,
                    const int32_t *inv, int32_t *olengths, int64_t *ostarts, int32_t *oindices);
void symord_permutelower(sysenv *sys, int32_t n, const int32_t *lengths, const int64_t *starts,
                         const int32_t *indices, const int32_t *inv, int32_t *olengths, int64_t *ostarts,
                         int32_t *oindices);

// A sparse matrix over the rows 0 .. m-1 by columns (row indices strictly
// increasing per column) and the same matrix by rows.
struct symord_pat {
  const int32_t *lengths;
  const int64_t *starts;
  const int32_t *indices;
};

// counts[i] = entries (r, i), r > i (r >= i with diag set), of the pattern of
// A*A' + X*Y' + Y*X'. A has na columns, X and Y nx each. Work: na + 2 nx + m
// ints.
void symord_normalcount(sysenv *sys, int32_t diag, int32_t m, int32_t na, int32_t nx, symord_pat acol,
                        symord_pat arow, symord_pat xcol, symord_pat xrow, symord_pat ycol, symord_pat yrow,
                        int32_t *counts, int64_t offset, int64_t size, int32_t *work);
// The row lists themselves (unsorted) at ostarts = prefix sums of counts.
// Work: na + 2 nx + 2 m ints.
void symord_normalfill(sysenv *sys, int32_t diag, int32_t m, int32_t na, int32_t nx, symord_pat acol,
                       symord_pat arow, symord_pat xcol, symord_pat xrow, symord_pat ycol, symord_pat yrow,
                       const int32_t *counts, int64_t *ostarts, int32_t *oindices, int64_t offset, int64_t size,
                       int32_t *work);
