// The eliminator of implied free variables: a column whose bounds its rows
// already imply is substituted out through one of its rows (the pivot row),
// cheapest fill estimate first, and short rows (singletons) that the
// eliminations leave are turned into bounds on the way. New matrix entries go
// into a fill store of linked lists beside the two copies of A, which are
// merged back only when the store runs short and at the end.
#pragma once
#include <cstdint>

#include "prslv/prslv.h"

struct stkbuf;
struct spmat;

// Fill store: one singly linked list per row and per column. The first entry
// met for a subscript (list from its head, then the vector's slot in the
// matrix copy) holds the current value; an entry of exactly 0.0 in a list
// cancels the position.
struct prselimfill {
  int64_t *rowhead;  // numcon entries; size when empty
  int64_t *colhead;  // numvar entries
  int64_t size;      // number of slots, also the empty link
  int64_t numfresh;  // slots never handed out since the last reset: next is size - numfresh
  int64_t numfree;   // fresh slots plus the free list
  int64_t freehead;
  int64_t *next;
  int32_t *sub;
  double *val;
  // Scratch of the eliminations (the update block and the entries it
  // replaces), kept across the pivots of one run and grown when one needs
  // more.
  double *scratch;
  int64_t scratchcap;
};

// NULL when memory runs out (nothing is left allocated).
prselimfill *prselim_createfill(prslv *obj, int64_t size);
void prselim_freefill(prslv *obj, prselimfill **pfs);

// Logical column j (rows with key FR skipped) or row i (variables with key FX skipped) in scatter
// form: ind[0 .. *count), dense at those subscripts, their marks set (bitvec, clear on entry; the
// caller clears them). The vector's storage is rewritten normalized and never grows.
void prselim_gathercol(prslv *obj, prslvstat *stat, prselimfill *fs, int32_t j, int32_t *count, int32_t *ind,
                       double *dense, int32_t *marks);
void prselim_gatherrow(prslv *obj, prslvstat *stat, spmat *acolt, prselimfill *fs, int32_t i, int32_t *count,
                       int32_t *ind, double *dense, int32_t *marks);
// Vector replaced by the entries ind[0 .. nz) with values dense[ind[k]] (nz 0: emptied).
void prselim_putcol(prslv *obj, prselimfill *fs, int32_t j, int32_t nz, const int32_t *ind, const double *dense);
void prselim_putrow(prslv *obj, spmat *acolt, prselimfill *fs, int32_t i, int32_t nz, const int32_t *ind,
                    const double *dense);
// One entry (i, j, v) on row i's and column j's list.
void prselim_addfill(prslv *obj, prselimfill *fs, int32_t i, int32_t j, double v);
// The block of nr rows by nc columns, stored column by column (block[k nr + r]).
void prselim_addblock(prslv *obj, prselimfill *fs, int32_t nr, int32_t nc, const int32_t *rows, const int32_t *cols,
                      const double *block);
// Every list merged into its vector; acol and acolt then hold exactly their live nonzero entries
// and the store is empty. Scratch from buf.
void prselim_mergefill(prslv *obj, prslvstat *stat, spmat *acolt, prselimfill *fs, const int32_t *connz,
                       const int32_t *varnz, stkbuf *buf);

// The eliminator pass (pass arguments; conislinear and varislinear say which rows may be pivot or
// short rows and which columns may be substituted out). 0, 1 when the fill store cannot be
// allocated, or a primitive's or the progress function's non-zero status.
int32_t prselim_eliminator(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const spmat *acolt,
                           int32_t *conislinear, int32_t *varislinear, int32_t *connz, int32_t *varnz,
                           int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, prslvlist *lists, stkbuf *buf,
                           void *progresshandle, prslv_progressfn progress);
// Whether the eliminator is worth a run: the doubleton equations and the implied free columns with
// their smallest fill score (printed at log level 2). Changes nothing.
int32_t prselim_trial(const prslvpar *par, prslv *obj, const spmat *acolt, const int32_t *conislinear,
                      const int32_t *varislinear, const int32_t *connz, const int32_t *varnz, const int32_t *ncilax,
                      const int32_t *nciuax, const double *lax, const double *uax, int32_t *flag,
                      int32_t *numdoubleton, int32_t *numimpliedfree, stkbuf *buf);
// Debug print of row i of rows with its activity bounds and the bounds of its variables.
void prselim_printrow(prslv *obj, const spmat *rows, const int32_t *concla, int32_t i, const int32_t *connz,
                      const int32_t *ncilax, const int32_t *nciuax, const double *lax, const double *uax);
// Scratch bytes of the eliminator in the stack buffer.
int64_t prselim_worksize(int32_t numcon, int32_t numvar);
