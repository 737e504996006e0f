// Block-triangular ordering of a row set and a column set of a sparse matrix:
// a maximum transversal on the leading diagonal, the square part that no
// unmatched column (or row) reaches, and the connected blocks of the
// bipartite row-column graph. Everything works in place on caller arrays.
//
// Conventions: rset is a permutation of all rows with inverse invrset; the
// rows at positions below nrowc are active. cset lists the csze columns of the
// set; comp (or NULL) is a companion array that receives the same exchanges.
// After a transversal of size k, column cset[t] is matched with row rset[t]
// for t < k. invcset maps a column to its position in cset, stored as
// ncol - position (the twins ending in 2 store the position itself); columns
// outside the set hold a value that decodes to a position >= csze. Work is an
// int32 array of the given supply; every failed check is a fatal stop.
#pragma once
#include <cstdint>

struct sysenv;
struct spmat;

// Maximum transversal (work 4 nrowc): returns its size.
int32_t blkord_maxtran(sysenv *sys, const spmat *cols, int32_t nrowc, int32_t *rset, int32_t *invrset, int32_t csze,
                       int32_t *cset, int32_t *comp, int64_t supply, int32_t *work);
// The same with only the entries whose magnitude reaches their row's threshold.
int32_t blkord_maxtranthresh(sysenv *sys, const spmat *cols, const double *thresh, int32_t rsze, int32_t *rset,
                             int32_t *invrset, int32_t csze, int32_t *cset, int32_t *comp, int64_t supply,
                             int32_t *work);
// Transversal, then the matched pairs no unmatched column reaches moved to
// the front: returns their number; *maxtran receives the transversal size.
int32_t blkord_trianglepart(sysenv *sys, const spmat *cols, int32_t nrowc, int32_t *rset, int32_t *invrset,
                            int32_t csze, int32_t *cset, int32_t *comp, int32_t *maxtran, int64_t supply,
                            int32_t *work);
// Transversal, then the matched pairs no unmatched active row reaches kept in
// front: returns their number. invcset (ncol - position) is zero on entry and return.
int32_t blkord_rowtrianglepart(sysenv *sys, int32_t ncol, const spmat *rows, const spmat *cols, int32_t nrowc,
                               int32_t *rset, int32_t *invrset, int32_t csze, int32_t *cset, int32_t *comp,
                               int64_t supply, int32_t *work, int64_t invcsetsize, int32_t *invcset);
// The same with the column map kept in the work space (supply >= max(4 nrowc, ncol)).
int32_t blkord_rowtrianglepart2(sysenv *sys, int32_t ncol, const spmat *rows, const spmat *cols, int32_t nrowc,
                                int32_t *rset, int32_t *invrset, int32_t csze, int32_t *cset, int32_t *comp,
                                int64_t supply, int32_t *work);
// Connected blocks of the active rows and the set's columns; block b has
// rowcounts[b] rows and colcounts[b] columns, one after the other. Returns
// the number of blocks.
int32_t blkord_blocks(sysenv *sys, int32_t ncol, const spmat *rows, const spmat *cols, int32_t nrowc,
                      int32_t *rset, int32_t *invrset, int32_t csze, int32_t *cset, int32_t *invcset,
                      int32_t *rowcounts, int32_t *colcounts);
int32_t blkord_blocks2(sysenv *sys, const spmat *rows, const spmat *cols, int32_t nrowc, int32_t *rset,
                       int32_t *invrset, int32_t csze, int32_t *cset, int32_t *invcset, int32_t *rowcounts,
                       int32_t *colcounts);
// Greedy assignment of columns to rows, fewest active entries first (work
// vlen + csze): returns the number of columns assigned.
int32_t blkord_crashmatch(sysenv *sys, const spmat *cols, int32_t nrowc, int32_t *rset, int32_t *invrset,
                          int32_t csze, double unused, int32_t *cset, int32_t *comp, int64_t supply, int32_t *work);
