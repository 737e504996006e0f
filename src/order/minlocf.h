// Minimum degree and approximate minimum local fill orderings on the
// quotient graph held in a symord record.
//
// The ordering takes the nodes that are dense compared with the rest out
// first (they go last), merges nodes with identical closed neighbourhoods
// into supervariables, keeps a score per node in a bucket priority queue and
// eliminates a node of least score at a time: the eliminated node becomes an
// element, the elements it covers are absorbed, and the approximate degrees
// and scores of its neighbours are updated. The score is the approximate
// external degree (order type 0) or the square root of an approximate local
// fill (order type 1). The priority form eliminates the nodes class by class.
//
// Nothing here allocates: the lists live in the graph and every other array
// in the caller's work area (offset, size, array). The graph is consumed.
#pragma once
#include <cstdint>

#include "cpub/bigint.h"
#include "order/symord.h"

struct pqueue;

int64_t minlocf_worksize(const symord *g);          // 18 n
int64_t minlocf_worksizepriority(const symord *g);  // 22 n
int64_t minlocf_worksizemax(const symord *g);       // max(18 n, 23 n)

// The order in perm (perm[k] is the node eliminated k-th); sets the graph's
// npre and times[2].
void minlocf_order(symord *g, int32_t *perm, int64_t offset, int64_t size, int32_t *work);
// minlocf_order without the dense-node preorder (work from work[0], 18n
// ints), counting the off-diagonal nonzeros and the sum of c(c + 1) over the
// columns of the factor.
void minlocf_orderstats(symord *g, int32_t *perm, int64_t *nnzL, bigint *flops, int64_t size, int32_t *work);
// The dense nodes (as minlocf_order finds them) stay in the graph in a later
// class: the priority ordering when there are any, minlocf_orderstats when
// not. work: 23n ints (the class array, then the ordering's work).
void minlocf_orderpreordered(symord *g, int32_t *perm, int64_t *nnzL, bigint *flops, int64_t size, int32_t *work);
// Class by class (class values in [0, n)): every node of class c before any
// node of class c + 1; nnzL and flops of the resulting factor.
void minlocf_orderpriority(symord *g, const int32_t *cls, int32_t *perm, int64_t *nnzL, bigint *flops,
                           int64_t offset, int64_t size, int32_t *work);

// One elimination of pivot p (mode 0). stepwork holds 3n ints (the new
// element's list, the adjacent elements and the overlaps); mark n ints, zero
// between steps. nnzL and flops are counted when given.
void minlocf_eliminate(symord *g, int32_t mode, pqueue *q, int32_t *state, int32_t *dead, int32_t *wextra,
                       int32_t *chain, int32_t p, int32_t *nord, int32_t *perm, int64_t *nnzL, bigint *flops,
                       int32_t *stepwork, int32_t *mark);
// The elimination of the priority ordering: parent links, classes, and
// supervariable detection inside the new element. stepwork holds 6n ints.
void minlocf_eliminatepriority(symord *g, int64_t *nnzL, bigint *flops, pqueue *q, int32_t *parent, int32_t *state,
                               int32_t *dead, int32_t *wextra, int32_t *chain, const int32_t *cls, int32_t p,
                               int32_t *nord, int32_t *perm, int32_t *stepwork, int32_t *mark);
// Sorts every list into the node's closed neighbourhood and merges nodes
// with identical ones (of equal class when cls is given) into supervariables.
// work: 2n ints; mark: 2n ints, zero on entry and on return.
void minlocf_compress(symord *g, int32_t *state, int32_t *dead, int32_t *wextra, int32_t *chain, const int32_t *cls,
                      int64_t worksize, int32_t *work, int64_t marksize, int32_t *mark);
