/*
 * Shrinks a sparse linear model by substituting variables out through the rows that hold them,
 * cheapest pivot first, with one-entry rows and two-entry equations handled in between. The matrix
 * is kept twice, by columns and by rows, and new entries go to a shared store of linked lists. A
 * vector is read as its list, newest entry first, and then its slot; the first value met per
 * subscript wins, so a pushed 0.0 hides an older entry. Entries of fixed variables and free
 * constraints are skipped on reading. Length counts, activity sums and the nonzero total are
 * updated separately from the matrix and must stay in step with it. A final merge folds the lists
 * back into both copies.
 */
#include "prslv/prselim.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>

#include "cpub/bitvec.h"
#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lyrax.h"
#include "math/mathenv.h"
#include "optimize/optdat.h"
#include "prslv/checkcon.h"
#include "prslv/checkpro.h"
#include "prslv/prlog.h"

namespace {

#define FATAL(obj, ...) sysenv_fatalerror((obj)->sys, __FILE__, __LINE__, __VA_ARGS__)
#define CHECK(obj, cond) SYSENV_ASSERT((obj)->sys, cond)

int32_t haslo(int32_t bk) { return optdat_bkhaslower(bk); }
int32_t hasup(int32_t bk) { return optdat_bkhasupper(bk); }
void setmark(int32_t *w, int32_t i) { bitvec_set(w, i); }
void clearmark(int32_t *w, int32_t i) { bitvec_clear(w, i); }

// ---------------------------------------------------------------- fill store

int64_t takeslot(prslv *obj, prselimfill *fs, int32_t freshfirst) {
  // The value size serves as the null link, so freehead == size means that no recycled slot is
  // left. Unless fresh slots are asked for, recycled ones go first, which keeps the untouched tail
  // of the store in one piece for addblock's long runs.
  if (!freshfirst && fs->freehead != fs->size) {
    const int64_t s = fs->freehead;
    fs->freehead = fs->next[s];
    return s;
  }
  // Fresh slots are handed out in ascending order: with size 10 and numfresh 10 this gives slot 0,
  // then with numfresh 9 slot 1.
  if (fs->numfresh > 0) return fs->size - fs->numfresh--;
  CHECK(obj, fs->freehead != fs->size);
  const int64_t s = fs->freehead;
  fs->freehead = fs->next[s];
  return s;
}

// Pushes (s, v) at the head of a list; the caller counts numfree.
void pushentry(prslv *obj, prselimfill *fs, int64_t *head, int32_t s, double v, int32_t freshfirst) {
  // Pushing at the head is what makes a new value override older ones, because collect keeps the
  // first value it meets for a subscript.
  const int64_t slot = takeslot(obj, fs, freshfirst);
  fs->next[slot] = *head;
  *head = slot;
  fs->sub[slot] = s;
  fs->val[slot] = v;
}

// Splices a whole list onto the free chain. Only the tail's link is rewritten, but the list is
// walked once to find that tail and to learn how many slots to give back to numfree.
void freelist(prselimfill *fs, int64_t *head) {
  if (*head == fs->size) return;
  int64_t tail = *head, len = 1;
  while (fs->next[tail] != fs->size) tail = fs->next[tail], len++;
  fs->next[tail] = fs->freehead;
  fs->freehead = *head;
  *head = fs->size;
  fs->numfree += len;
}

// The subscripts of a row are variables, dead once fixed; those of a column are constraints, dead
// once free. Because this is tested on every read, fixing a variable or freeing a constraint needs
// no immediate cleanup of the other matrix copy.
int32_t isdead(const prslv *obj, int32_t byrow, int32_t s) {
  return byrow ? obj->bkx[s] == LRX_BK_FX : obj->bkc[s] == LRX_BK_FR;
}

// Collects the live entries of list head and of slot [b, e): the first met per subscript wins.
int32_t collect(prslv *obj, prselimfill *fs, int32_t byrow, int64_t head, const int32_t *sub, const double *val,
                int64_t len, int32_t *ind, double *dense, int32_t *marks, int64_t *listlen) {
  int32_t c = 0;
  int64_t L = 0;
  // The list is read before the slot since its entries are newer. With (3, 0.0) in the list and
  // (3, 2.0) in the slot, subscript 3 is collected as 0.0, the slot's 2.0 is skipped as marked,
  // and dropzeros then removes the entry.
  for (int64_t q = head; q != fs->size; q = fs->next[q]) {
    L++;
    const int32_t s = fs->sub[q];
    if (bitvec_test(marks, s) || isdead(obj, byrow, s)) continue;
    setmark(marks, s);
    ind[c++] = s;
    dense[s] = fs->val[q];
  }
  for (int64_t p = 0; p < len; p++) {
    const int32_t s = sub[p];
    if (bitvec_test(marks, s) || isdead(obj, byrow, s)) continue;
    setmark(marks, s);
    ind[c++] = s;
    dense[s] = val[p];
  }
  *listlen = L;
  return c;
}

// Keeps the collected entries whose value is not 0.0 (a NaN stays) and clears the others' marks.
int32_t dropzeros(int32_t c, int32_t *ind, const double *dense, int32_t *marks) {
  int32_t kept = 0;
  for (int32_t t = 0; t < c; t++) {
    const int32_t s = ind[t];
    // The mark has to go together with the entry, because callers later clear marks from the kept
    // list only and would leave this one set.
    if (dense[s] == 0.0) clearmark(marks, s);
    else ind[kept++] = s;
  }
  return kept;
}

// Moves the live entries of slot k to its front and shortens the slot to them.
int32_t dropdead(prslv *obj, spmat *a, int32_t byrow, int32_t k) {
  // Works in place: w never passes p, so no entry is overwritten before it is read. Explicit zeros
  // are kept here; only dead subscripts go.
  const int64_t b = a->beg[k], e = a->end[k];
  int64_t w = b;
  for (int64_t p = b; p < e; p++) {
    const int32_t s = a->sub[p];
    if (isdead(obj, byrow, s)) continue;
    a->sub[w] = s;
    a->val[w++] = a->val[p];
  }
  if (!spmat_reservevec(a, k, w - b)) FATAL(obj, "%s", "");
  return (int32_t)(w - b);
}

// Reads vector k into ind and dense and tidies its storage on the way. The marks of the gathered
// subscripts are left set so that a caller can test membership; the caller must clear them through
// ind before the next gather that uses the same marks.
void gathervec(prslv *obj, prslvstat *stat, prselimfill *fs, spmat *a, int64_t *heads, int32_t byrow, int32_t k,
               int32_t *count, int32_t *ind, double *dense, int32_t *marks) {
  const int64_t b = a->beg[k], e = a->end[k];
  int32_t c = 0;
  // Without fill the slot alone is the vector, so compacting it is enough and subscripts cannot
  // repeat.
  if (heads[k] == fs->size) {
    c = dropdead(obj, a, byrow, k);
    for (int32_t t = 0; t < c; t++) {
      const int32_t s = a->sub[b + t];
      dense[s] = a->val[b + t];
      setmark(marks, s);
      ind[t] = s;
    }
    *count = c;
    return;
  }
  int64_t L = 0;
  c = collect(obj, fs, byrow, heads[k], a->sub + b, a->val + b, e - b, ind, dense, marks, &L);
  prslv_addwork(obj, stat, 0, (uint64_t)(8 * L + 6 * (e - b) + 4 * (int64_t)c));
  const int32_t kept = dropzeros(c, ind, dense, marks);
  // The old list is freed before the overflow is pushed back, so the pushes reuse its slots. A
  // free-slot check is not needed: kept is at most the list length plus the slot length, hence
  // kept - d is at most the number of slots just freed.
  freelist(fs, &heads[k]);
  // The slot is refilled up to its present length and the rest returns to the list. With a slot of
  // 3 and 5 kept entries, 3 go into the slot and 2 are pushed.
  const int64_t d = std::min<int64_t>(kept, e - b);
  for (int64_t t = 0; t < d; t++) {
    a->sub[b + t] = ind[t];
    a->val[b + t] = dense[ind[t]];
  }
  if (!spmat_reservevec(a, k, d)) FATAL(obj, "%s", "");
  for (int64_t t = d; t < kept; t++) pushentry(obj, fs, &heads[k], ind[t], dense[ind[t]], 0);
  fs->numfree -= kept - d;
  *count = kept;
}

void putvec(prslv *obj, prselimfill *fs, spmat *a, int64_t *heads, int32_t k, int32_t nz, const int32_t *ind,
            const double *dense) {
  // Replaces the whole vector, so its old list is released first and those slots count towards the
  // check below. The room in the slot is its current length: a vector emptied earlier has length
  // 0, and a later put then sends every entry to the list.
  freelist(fs, &heads[k]);
  const int64_t b = a->beg[k], d = std::min<int64_t>(nz, a->end[k] - b);
  for (int64_t t = 0; t < d; t++) {
    a->sub[b + t] = ind[t];
    a->val[b + t] = dense[ind[t]];
  }
  if (!spmat_reservevec(a, k, d)) FATAL(obj, "%s", "");
  CHECK(obj, fs->numfree >= nz - d);
  for (int64_t t = d; t < nz; t++) pushentry(obj, fs, &heads[k], ind[t], dense[ind[t]], 0);
  fs->numfree -= nz - d;
}

// Per-vector callback of the merge's repack.
struct mergectx {
  prslv *obj;
  prslvstat *stat;
  prselimfill *fs;
  // List heads of the side being merged, the columns first and then the rows.
  int64_t *heads;
  // Live lengths kept by the eliminator; a count of 0 empties the vector whatever its storage
  // still holds.
  const int32_t *counts;
  int32_t byrow;
  // Work arrays long enough for either side; marks must be clear between two calls.
  int32_t *ind;
  double *dense;
  int32_t *marks;
};

// Rewrites one vector from its slot and its list, with len giving the old length on entry and the
// new one on return. Each path leaves the vector without a list, which the slot count at the end
// of the merge relies on.
int32_t mergevec(void *handle, int32_t i, int32_t *len, int32_t *sub, double *val) {
  mergectx *c = static_cast<mergectx *>(handle);
  prselimfill *fs = c->fs;
  if (c->counts[i] == 0) {
    freelist(fs, &c->heads[i]);
    *len = 0;
    return 0;
  }
  if (c->heads[i] == fs->size) {
    // No fill: the merge's first sweep left only live entries in the slot, so only the zeros go.
    int32_t kept = 0;
    for (int32_t t = 0; t < *len; t++)
      if (!(val[t] == 0.0)) sub[kept] = sub[t], val[kept++] = val[t];
    prslv_addwork(c->obj, c->stat, 0, (uint64_t)(10 * (int64_t)*len + 4 * (int64_t)kept));
    *len = kept;
    return 0;
  }
  int64_t L = 0;
  const int32_t n = collect(c->obj, fs, c->byrow, c->heads[i], sub, val, *len, c->ind, c->dense, c->marks, &L);
  prslv_addwork(c->obj, c->stat, 0, (uint64_t)(8 * L + 6 * (int64_t)*len + 4 * (int64_t)n));
  const int32_t kept = dropzeros(n, c->ind, c->dense, c->marks);
  // dropzeros has cleared the marks of the dropped entries, so clearing the kept ones leaves marks
  // empty for the next vector.
  for (int32_t t = 0; t < kept; t++) clearmark(c->marks, c->ind[t]);
  freelist(fs, &c->heads[i]);
  if (!c->byrow) CHECK(c->obj, c->heads[i] == fs->size);
  // Storing must wait until collect has finished, since sub and val are also the slot that it
  // reads from.
  for (int32_t t = 0; t < kept; t++) {
    sub[t] = c->ind[t];
    val[t] = c->dense[c->ind[t]];
  }
  prslv_addwork(c->obj, c->stat, 0, (uint64_t)(4 * (int64_t)kept));
  *len = kept;
  return 0;
}

// At least count doubles of scratch in fs: the block grows to the larger of
// count and twice what it held, so that a run of pivots allocates a few
// times at most; false when memory runs out (the scratch is then gone).
bool growscratch(prslv *obj, prselimfill *fs, int64_t count) {
  if (count <= fs->scratchcap) return true;
  // The old block is released without copying, so its contents are lost; a caller has to fill the
  // scratch anew after asking for it. With a capacity of 100, a request for 120 gives 200 and a
  // request for 500 gives 500.
  if (fs->scratch) SYSENV_FREE(obj->sys, fs->scratch);
  const int64_t cap = count > 2 * fs->scratchcap ? count : 2 * fs->scratchcap;
  fs->scratch = SYSENV_ALLOC(obj->sys, double, cap);
  fs->scratchcap = fs->scratch ? cap : 0;
  return fs->scratch != nullptr;
}

}  // namespace

// Builds an empty store of size slots with one list head per row and per column. The caller owns
// the result and releases it with prselim_freefill.
prselimfill *prselim_createfill(prslv *obj, int64_t size) {
  sysenv *sys = obj->sys;
  const int32_t m = obj->numcon, n = obj->numvar;
  // Zeroed memory lets prselim_freefill run on a half-built store, since it skips null arrays, and
  // it starts the scratch as null with capacity 0.
  prselimfill *fs = SYSENV_CALLOC(sys, prselimfill, 1);
  if (!fs) return nullptr;
  fs->rowhead = SYSENV_ALLOC(sys, int64_t, (int64_t)m + 1);
  fs->colhead = SYSENV_ALLOC(sys, int64_t, (int64_t)n + 1);
  fs->next = SYSENV_ALLOC(sys, int64_t, size + 1);
  fs->sub = SYSENV_ALLOC(sys, int32_t, size + 1);
  fs->val = obj->menv->allocdbl(obj->menv, __FILE__, __LINE__, size + 1);
  if (!fs->rowhead || !fs->colhead || !fs->next || !fs->sub || !fs->val) {
    prselim_freefill(obj, &fs);
    return nullptr;
  }
  // All slots are fresh and the recycled chain is empty. From here on numfree counts fresh and
  // recycled slots together.
  fs->size = fs->numfresh = fs->numfree = fs->freehead = size;
  for (int32_t i = 0; i < m; i++) fs->rowhead[i] = size;
  for (int32_t j = 0; j < n; j++) fs->colhead[j] = size;
  return fs;
}

// Accepts a null store and a partly allocated one, and sets the caller's pointer to null so that a
// second call does nothing.
void prselim_freefill(prslv *obj, prselimfill **pfs) {
  prselimfill *fs = *pfs;
  if (!fs) return;
  sysenv *sys = obj->sys;
  if (fs->rowhead) SYSENV_FREE(sys, fs->rowhead);
  if (fs->colhead) SYSENV_FREE(sys, fs->colhead);
  if (fs->next) SYSENV_FREE(sys, fs->next);
  if (fs->sub) SYSENV_FREE(sys, fs->sub);
  if (fs->val) obj->menv->freedbl(obj->menv, __FILE__, __LINE__, &fs->val);
  if (fs->scratch) SYSENV_FREE(sys, fs->scratch);
  SYSENV_FREE(sys, fs);
  *pfs = nullptr;
}

// Reads column j through the store. ind and dense need room for every constraint, and the marks of
// the returned subscripts stay set.
void prselim_gathercol(prslv *obj, prslvstat *stat, prselimfill *fs, int32_t j, int32_t *count, int32_t *ind,
                       double *dense, int32_t *marks) {
  gathervec(obj, stat, fs, obj->acol, fs->colhead, 0, j, count, ind, dense, marks);
}

// The row counterpart, with ind, dense and marks sized by the number of variables.
void prselim_gatherrow(prslv *obj, prslvstat *stat, spmat *acolt, prselimfill *fs, int32_t i, int32_t *count,
                       int32_t *ind, double *dense, int32_t *marks) {
  gathervec(obj, stat, fs, acolt, fs->rowhead, 1, i, count, ind, dense, marks);
}

// Replaces the column copy only; the same entries in the rows have to be updated or hidden by the
// caller. A count of 0 empties the column, in which case ind and dense are not read.
void prselim_putcol(prslv *obj, prselimfill *fs, int32_t j, int32_t nz, const int32_t *ind, const double *dense) {
  putvec(obj, fs, obj->acol, fs->colhead, j, nz, ind, dense);
}

void prselim_putrow(prslv *obj, spmat *acolt, prselimfill *fs, int32_t i, int32_t nz, const int32_t *ind,
                    const double *dense) {
  putvec(obj, fs, acolt, fs->rowhead, i, nz, ind, dense);
}

// Adds one entry to both copies and so takes two slots. An older value at (i, j) is hidden, not
// removed, until the next gather or merge of that vector. Length counts are left to the caller.
void prselim_addfill(prslv *obj, prselimfill *fs, int32_t i, int32_t j, double v) {
  CHECK(obj, fs->numfree >= 2);
  pushentry(obj, fs, &fs->rowhead[i], j, v, 1);
  pushentry(obj, fs, &fs->colhead[j], i, v, 0);
  fs->numfree -= 2;
}

// Pushes a dense block into both copies, its zeros included, because a zero is what hides a
// cancelled old entry. The block is stored by columns: with nr = 3, the value of row 1 and column
// 2 is block[2 * 3 + 1] = block[7].
void prselim_addblock(prslv *obj, prselimfill *fs, int32_t nr, int32_t nc, const int32_t *rows, const int32_t *cols,
                      const double *block) {
  CHECK(obj, fs->numfree >= 2 * (int64_t)nr * nc);
  for (int32_t r = 0; r < nr; r++) {
    // A row takes fresh slots only when enough are left for all of it, so that its entries lie
    // side by side; otherwise the whole row draws on recycled slots first.
    const int32_t fresh = fs->numfresh >= nc;
    for (int32_t k = 0; k < nc; k++)
      pushentry(obj, fs, &fs->rowhead[rows[r]], cols[k], block[(int64_t)k * nr + r], fresh);
  }
  for (int32_t k = 0; k < nc; k++)
    for (int32_t r = 0; r < nr; r++)
      pushentry(obj, fs, &fs->colhead[cols[k]], rows[r], block[(int64_t)k * nr + r], 0);
  fs->numfree -= 2 * (int64_t)nr * nc;
}

// Folds all lists into the two matrix copies and makes the whole store available again. It may run
// in the middle of the elimination, but only while connz, varnz and the bound keys agree with the
// stored entries. Values held in the store's scratch survive it.
void prselim_mergefill(prslv *obj, prslvstat *stat, spmat *acolt, prselimfill *fs, const int32_t *connz,
                       const int32_t *varnz, stkbuf *buf) {
  // l covers both sides, since the same work arrays serve columns indexed by constraint and rows
  // indexed by variable.
  const int32_t m = obj->numcon, n = obj->numvar, l = std::max(m, n);
  int32_t *ind = prslv_take<int32_t>(buf, l);
  double *dense = prslv_take<double>(buf, l);
  int32_t *marks = prslv_take<int32_t>(buf, bitvec_words(l));
  for (int64_t w = 0; w < bitvec_words(l); w++) marks[w] = 0;
  // Every vector is first reduced to its live entries, and a vector without any (a fixed column,
  // a free row) is emptied: the repack parks the old vectors while it writes the merged ones, so
  // entries it would drop anyway must not hold room that the fill needs.
  int32_t c = 0;
  for (int32_t j = 0; j < n; j++) {
    if (varnz[j] == 0) {
      freelist(fs, &fs->colhead[j]);
      spmat_truncvec(obj->acol, j, 0);
    } else if (fs->colhead[j] == fs->size) {
      dropdead(obj, obj->acol, 0, j);
    } else {
      prselim_gathercol(obj, stat, fs, j, &c, ind, dense, marks);
      bitvec_clearlist(c, marks, ind);
    }
  }
  mergectx ctx{obj, stat, fs, fs->colhead, varnz, 0, ind, dense, marks};
  spmat_compactrewrite(obj->acol, &ctx, mergevec, nullptr, nullptr);
  for (int32_t i = 0; i < m; i++) {
    if (connz[i] == 0) {
      freelist(fs, &fs->rowhead[i]);
      spmat_truncvec(acolt, i, 0);
    } else if (fs->rowhead[i] == fs->size) {
      dropdead(obj, acolt, 1, i);
    } else {
      prselim_gatherrow(obj, stat, acolt, fs, i, &c, ind, dense, marks);
      bitvec_clearlist(c, marks, ind);
    }
  }
  // The same context is switched to the rows. The two sides are rewritten one after the other, so
  // they can share the work arrays.
  ctx.heads = fs->rowhead;
  ctx.counts = connz;
  ctx.byrow = 1;
  spmat_compactrewrite(acolt, &ctx, mergevec, nullptr, nullptr);
  // Every list has been freed by now, so a difference means that a push or a release was not
  // counted in numfree.
  if (fs->numfree != fs->size)
    FATAL(obj, "numfree: %lld size: %lld\n", (long long)fs->numfree, (long long)fs->size);
  // Resetting to all fresh drops the recycled chain, whose links are scattered, and lets new
  // blocks take consecutive slots again.
  fs->freehead = fs->numfresh = fs->numfree = fs->size;
  prslv_giveback(buf, &marks);
  prslv_giveback(buf, &dense);
  prslv_giveback(buf, &ind);
}

// Upper bound in bytes for the work buffer, to be raised whenever an array taken below is added or
// enlarged. It adds up what is held at the same time and takes the larger of phases that do not
// overlap.
int64_t prselim_worksize(int32_t numcon, int32_t numvar) {
  const int64_t m = numcon, n = numvar, l = std::max(m, n), w = bitvec_words(l);
  // The entry's candidate stack, buckets, marks and examined column hold while one elimination or
  // the short-row phase (with a doubleton block) runs, and either may merge the fill store inside.
  const int64_t entry = 16 * m + 4 * n + 24 * w + 4 * 130;
  // collist with colval takes 12 bytes per constraint, rowlist with rowval 12 per variable, and
  // dense with tmpind 12 per position of the longer side.
  const int64_t elim = 12 * m + 12 * n + 12 * l;
  // Of the 68 bytes per constraint, 24 belong to shortrows and 44 to a doubleton block running
  // inside it.
  const int64_t shortrows = 68 * m + 12 * n + 24 * w;
  const int64_t merge = 12 * l + 4 * w;
  const int64_t trial = 24 * n;
  // The work lists that "Reduce" holds meanwhile; each piece taken is rounded up to 8 bytes.
  const int64_t lists = 4 * (m + n) + 8 * w;
  // Rounding a piece up to 8 bytes costs less than 8 bytes, so 64 * 8 covers 64 pieces.
  return lists + std::max(entry + std::max(elim, shortrows) + merge, trial) + 64 * 8 + 1024;
}

namespace {

// ---------------------------------------------------------------- the eliminator's state

struct elim {
  // State shared by all steps of one eliminator run. The pointers are borrowed from the caller,
  // except for the fill store, which is created and freed within the run. The helpers below keep
  // the candidate stacks and the activity sums in step with the matrix.
  const prslvpar *par;
  prslv *obj;
  prslvsol *sol;
  prslvstat *stat;
  spmat *acolt;
  // rowok and colok tell which constraints and variables may take part in a substitution; connz
  // and varnz are the live lengths. ncilax and nciuax count the infinite terms in the lower and
  // upper activity of a row, lax and uax add up the finite ones.
  int32_t *rowok, *colok, *connz, *varnz, *ncilax, *nciuax;
  double *lax, *uax;
  prslvlist *lists;
  stkbuf *buf;
  prselimfill *fs;
  // Entries that an elimination may add beyond the length of its pivot column less one.
  int32_t fillallow;
  // nnz is the current number of live entries and nzcap the smaller capacity of the two matrix
  // copies, which the merged matrix must not exceed.
  int64_t nnz, nzcap;
  // Stack of short rows waiting for shortrows. The mark keeps a row from being stacked twice,
  // which bounds the stack by the number of constraints.
  int32_t numrowcand;
  int32_t *rowcand, *rowcandmark;
  int32_t *colmarks;  // marks over the constraints (column gathers)
  int32_t *rowmarks;  // marks over the variables (row gathers)
  int32_t *blkmarks;  // marks over the variables of a doubleton block, clear between blocks
  int32_t *rootmarks;  // marks over the constraints of a block's root column, clear between blocks
  int32_t *dblmarks;   // marks over a block's doubleton equations, clear between blocks
  int32_t elimcount;
  // The short-row phase's stack of singleton constraints.
  int32_t *singstack, *singmark, numsing;

  // The work lists are optional; without them queueing does nothing.
  void queuecon(int32_t i) {
    if (lists) prslvlist_addcon(lists, i);
  }
  void queuevar(int32_t j) {
    if (lists) prslvlist_addvar(lists, j);
  }
  void gathercol(int32_t j, int32_t *c, int32_t *ind, double *dense) {
    prselim_gathercol(obj, stat, fs, j, c, ind, dense, colmarks);
  }
  void gatherrow(int32_t i, int32_t *c, int32_t *ind, double *dense) {
    prselim_gatherrow(obj, stat, acolt, fs, i, c, ind, dense, rowmarks);
  }
  // Length of the row, plus one for an inequality as if its slack were an entry. An equation with
  // two entries and an inequality with one both get 2, the limit used for short rows.
  int32_t shortkey(int32_t i) const { return connz[i] + (obj->bkc[i] != LRX_BK_FX ? 1 : 0); }
  void pushrowcand(int32_t i) {
    if (bitvec_test(rowcandmark, i)) return;
    setmark(rowcandmark, i);
    rowcand[numrowcand++] = i;
  }
  // The bounds passed must be those that the term was added with, otherwise the sums and the
  // infinity counts drift away from the row.
  void delterm(int32_t i, double a, int32_t bk, double bl, double bu) {
    checkpro_delactivity(obj, ncilax, nciuax, lax, uax, i, bl, bu, a, bk);
  }
  void addterm(int32_t i, double a, int32_t bk, double bl, double bu) {
    checkpro_addactivity(obj, ncilax, nciuax, lax, uax, i, bl, bu, a, bk);
  }
  // Queues the one row of a column singleton that may be substituted out.
  void singletonrow(int32_t c, int32_t *ind, double *dense) {
    // The count is tested before the gather, so longer columns cost nothing. ind and dense must
    // have room for a column, and their contents are overwritten.
    if (varnz[c] != 1 || !colok[c]) return;
    int32_t k = 0;
    gathercol(c, &k, ind, dense);
    CHECK(obj, k == 1);
    bitvec_clearlist(k, colmarks, ind);
    queuecon(ind[0]);
  }

  int32_t shortrows();
  void pushsing(int32_t s) {
    if (bitvec_test(singmark, s)) return;
    setmark(singmark, s);
    singstack[numsing++] = s;
  }
  // A constraint whose entries changed goes back on the stacks it now qualifies for.
  void requeue(int32_t s) {
    // A row may be longer now and still be queued correctly, as both stacks test a row again when
    // it is popped. A singleton has key 1 or 2 and therefore lands on both stacks.
    if (!rowok[s] || obj->bkc[s] == LRX_BK_FR) return;
    if (connz[s] == 1) pushsing(s);
    if (shortkey(s) <= 2) pushrowcand(s);
  }
  int32_t doubletonblock(int32_t i, int32_t *rind, double *rdense, int32_t *cind, double *cdense);
  int32_t keepsmember(int32_t i, int32_t R, int32_t k, int32_t *rind, double *rdense, int32_t *cind, double *cdense);
  int32_t singletoncon(int32_t i, int32_t *rind, double *rdense, int32_t *cind, double *cdense, double *packed);
  int32_t eliminate(int32_t pivi, int32_t pivj);
  int32_t impliedfree(int32_t S, int32_t count, const int32_t *ind, const double *dense) const;
};

// ---------------------------------------------------------------- short rows

int32_t elim::singletoncon(int32_t i, int32_t *rind, double *rdense, int32_t *cind, double *cdense, double *packed) {
  // Turns a one-entry row into a bound on its variable j. Column j is gathered before
  // prlog_consingleton runs, because that call may free row i or fix j, after which a gather would
  // no longer return the entries that have to be counted out.
  int32_t c = 0;
  gatherrow(i, &c, rind, rdense);
  bitvec_clearlist(c, rowmarks, rind);
  CHECK(obj, c == 1);
  const int32_t j = rind[0];
  // An explicit zero is no bound on its variable.
  if (rdense[j] == 0.0) return 0;
  gathercol(j, &c, cind, cdense);
  bitvec_clearlist(c, colmarks, cind);
  for (int32_t k = 0; k < c; k++) packed[k] = cdense[cind[k]];
  int32_t r = prlog_consingleton(par, obj, sol, stat, rowok, colok, connz, varnz, i, j, c, cind, packed, ncilax,
                                 nciuax, lax, uax, lists);
  if (r || stat->prosta) return r;
  // Row i is emptied here; its entry in column j needs no work, since the gathers skip entries of
  // free constraints.
  if (obj->bkc[i] == LRX_BK_FR) {
    nnz -= 1;
    prselim_putrow(obj, acolt, fs, i, 0, nullptr, nullptr);
  }
  if (obj->bkx[j] == LRX_BK_FX) {
    int32_t live = 0;
    for (int32_t k = 0; k < c; k++) {
      const int32_t s = cind[k];
      // The entry in row i has already been taken off nnz above, so counting it again would make
      // the total one too small.
      if (s == i) continue;
      live++;
      if (!rowok[s] || obj->bkc[s] == LRX_BK_FR) continue;
      if (shortkey(s) <= 2) pushrowcand(s);
    }
    nnz -= live;
    prselim_putcol(obj, fs, j, 0, nullptr, nullptr);
  } else {
    r = prlog_varinfeasreport(par, obj, stat, sol, j);
  }
  return r;
}

// Works off the stacks of short rows until both are empty, an error occurs or the problem status
// is decided. Singletons have priority: the bounds they give and the variables they fix can
// shorten other rows before a doubleton block is built on them.
int32_t elim::shortrows() {
  double t = 0.0;
  prslv_stepbegin(obj, par, stat, 33, &t);
  const int32_t m = obj->numcon, n = obj->numvar;
  singstack = prslv_take<int32_t>(buf, m);
  singmark = prslv_take<int32_t>(buf, bitvec_words(m));
  int32_t *rind = prslv_take<int32_t>(buf, n);
  double *rdense = prslv_take<double>(buf, n);
  int32_t *cind = prslv_take<int32_t>(buf, m);
  double *cdense = prslv_take<double>(buf, m);
  double *packed = prslv_take<double>(buf, m);
  for (int64_t w = 0; w < bitvec_words(m); w++) singmark[w] = 0;
  numsing = 0;
  for (int32_t k = 0; k < numrowcand; k++)
    if (rowok[rowcand[k]] && connz[rowcand[k]] == 1) pushsing(rowcand[k]);
  int32_t r = 0;
  while ((numsing > 0 || numrowcand > 0) && r == 0 && stat->prosta == 0) {
    if (numsing > 0) {
      // The row may have changed since it was stacked, so its state is tested again. Clearing the
      // mark first allows it to be stacked anew.
      const int32_t i = singstack[--numsing];
      clearmark(singmark, i);
      if (obj->bkc[i] == LRX_BK_FR || connz[i] != 1) continue;
      const int32_t before = numrowcand;
      r = singletoncon(i, rind, rdense, cind, cdense, packed);
      // The rows that the singleton left short: singletons first.
      for (int32_t k = before; k < numrowcand; k++)
        if (connz[rowcand[k]] == 1) pushsing(rowcand[k]);
      continue;
    }
    // A candidate found to be a singleton moves to the other stack, and an equation with two
    // entries starts a block. Other short rows are dropped here and come back only if a later
    // change queues them.
    const int32_t i = rowcand[--numrowcand];
    clearmark(rowcandmark, i);
    if (obj->bkc[i] == LRX_BK_FR || !rowok[i]) continue;
    if (connz[i] == 1) pushsing(i);
    else if (obj->bkc[i] == LRX_BK_FX && connz[i] == 2) r = doubletonblock(i, rind, rdense, cind, cdense);
  }
  for (int32_t k = 0; k < numsing; k++) clearmark(singmark, singstack[k]);
  numsing = 0;
  // Pieces go back in the reverse order of taking, as everywhere in this code; a new piece needs
  // its return placed accordingly.
  prslv_giveback(buf, &packed);
  prslv_giveback(buf, &cdense);
  prslv_giveback(buf, &cind);
  prslv_giveback(buf, &rdense);
  prslv_giveback(buf, &rind);
  prslv_giveback(buf, &singmark);
  prslv_giveback(buf, &singstack);
  prslv_stepend(obj, par, stat, 33, &t);
  return r;
}

// ---------------------------------------------------------------- doubleton blocks

// Column accessor of the block primitive: the logical column through the fill store.
void getcol(void *context, int32_t j, int64_t *count, int32_t *cons, double *dense, int32_t *flags) {
  elim *e = static_cast<elim *>(context);
  int32_t c = 0;
  // A null cons asks for the length only, which is answered from varnz without touching the store.
  if (!cons) {
    *count = e->varnz[j];
    return;
  }
  prselim_gathercol(e->obj, e->stat, e->fs, j, &c, cons, dense, flags);
  *count = c;
}

// Whether the quadratic cone member R stays out of the root role of the doubleton equation i with
// k, by the test of the doubletons of "Check initial": k is free, or another row of k holds a
// member of R's cone.
int32_t elim::keepsmember(int32_t i, int32_t R, int32_t k, int32_t *rind, double *rdense, int32_t *cind,
                          double *cdense) {
  if (obj->bkx[k] == LRX_BK_FR) return 1;
  // A row of k would receive R when k is substituted out. If that row already holds another member
  // of R's cone, that is the case being looked for. The gathers overwrite rind and rdense, so the
  // caller must have copied what it needs from them.
  const int32_t cone = lists->quadcone[R];
  int32_t nk = 0, found = 0;
  gathercol(k, &nk, cind, cdense);
  bitvec_clearlist(nk, colmarks, cind);
  for (int32_t q = 0; q < nk && !found; q++) {
    const int32_t s = cind[q];
    if (s == i) continue;
    int32_t c = 0;
    gatherrow(s, &c, rind, rdense);
    bitvec_clearlist(c, rowmarks, rind);
    for (int32_t z = 0; z < c && !found; z++) found = rind[z] != R && !colok[rind[z]] && lists->quadcone[rind[z]] == cone;
  }
  return found;
}

// The doubleton equation i and the others of its root R: every partner k that may be substituted
// out (x_k from its equation through x_R) goes with its equation, when no new entry of R fails
// the numerical tests. Equations whose two columns may both not be substituted out stay.
int32_t elim::doubletonblock(int32_t i, int32_t *rind, double *rdense, int32_t *cind, double *cdense) {
  // Runs in two stages. A trial works on copies of the root column and the row lengths and picks
  // pairs of equation and partner without touching the model; then prlog_elimdoubletonblock
  // carries out all T pairs at once and the store, counts and stacks are brought up to date.
  const int32_t m = obj->numcon;
  int32_t c = 0;
  gatherrow(i, &c, rind, rdense);
  bitvec_clearlist(c, rowmarks, rind);
  CHECK(obj, c == 2);
  const int32_t c1 = rind[0], c2 = rind[1];
  // A column that may not be substituted out has to be the root. If both may, the longer one is
  // the root and the shorter one goes: with lengths 5 and 3 the column of length 5 stays. On a tie
  // c1 stays, and if neither may go there is no block.
  int32_t R = -1;
  if (!colok[c1] && colok[c2]) R = c1;
  else if (colok[c1]) R = colok[c2] && varnz[c2] <= varnz[c1] ? c1 : c2;
  if (R >= 0 && !colok[R] && lists && lists->quadcone && lists->quadcone[R] >= 0 &&
      keepsmember(i, R, R == c1 ? c2 : c1, rind, rdense, cind, cdense))
    R = -1;
  if (R < 0) return 0;
  int32_t *rootlist = prslv_take<int32_t>(buf, m);
  double *rootval = prslv_take<double>(buf, m);
  int32_t *rowcnt = prslv_take<int32_t>(buf, m);
  int32_t *dblrows = prslv_take<int32_t>(buf, m);
  int32_t *blkrows = prslv_take<int32_t>(buf, m);
  int32_t *blkcols = prslv_take<int32_t>(buf, m);
  int32_t *outcons = prslv_take<int32_t>(buf, m);
  double *outdense = prslv_take<double>(buf, m);
  int32_t *dropped = prslv_take<int32_t>(buf, m);
  int32_t *inroot = rootmarks, *dblmark = dblmarks;
  int32_t *listed = prslv_take<int32_t>(buf, bitvec_words(m));
  int32_t *rootflags = prslv_take<int32_t>(buf, bitvec_words(m));
  int32_t *blkmark = blkmarks;
  for (int64_t w = 0; w < bitvec_words(m); w++) listed[w] = rootflags[w] = 0;
  // dropped lists, until the primitive runs, every equation marked in dblmark.
  int32_t nroot = 0, ndbl = 0, nmarked = 0, T = 0;
  // The mark stays set after the equation is popped, so each equation is tried at most once per
  // block.
  auto pushdbl = [&](int32_t s) {
    setmark(dblmark, s);
    dblrows[ndbl++] = s;
    dropped[nmarked++] = s;
  };
  prselim_gathercol(obj, stat, fs, R, &nroot, rootlist, rootval, inroot);
  // Rows of the root before the trial adds others; these are the rows whose stored root entry may
  // have to be hidden later.
  const int32_t nroot0 = nroot;
  auto isdbl = [&](int32_t s) { return rowok[s] && obj->bkc[s] == LRX_BK_FX && rowcnt[s] == 2; };
  for (int32_t k = 0; k < nroot; k++) {
    const int32_t s = rootlist[k];
    // Working copy of the row's length. It is maintained for rows in rootlist only, so rowcnt must
    // not be read for a row outside it.
    rowcnt[s] = connz[s];
    if (isdbl(s)) pushdbl(s);
  }
  setmark(blkmark, R);
  const double tolaij = par->tolaij, tolrel = par->elimtolpiv;
  while (ndbl > 0) {
    const int32_t r = dblrows[--ndbl];
    // Earlier substitutions may have shortened the row or cancelled its root entry, so the
    // conditions are tested again.
    if (rowcnt[r] != 2 || !bitvec_test(inroot, r)) continue;
    const double air = rootval[r];
    // Written as a negation so that a NaN is turned away as well as a small value.
    if (!(std::fabs(air) >= tolaij)) continue;
    gatherrow(r, &c, rind, rdense);
    bitvec_clearlist(c, rowmarks, rind);
    int32_t k = -1;
    // The stored row still shows partners taken earlier, which the trial has already replaced by
    // the root. Skipping the block's columns leaves the one partner that is still there.
    for (int32_t q = 0; q < c && k < 0; q++)
      if (!bitvec_test(blkmark, rind[q])) k = rind[q];
    if (k < 0 || k == R || rdense[k] == 0.0 || !colok[k]) continue;
    const double ark = rdense[k];
    int32_t nk = 0;
    gathercol(k, &nk, cind, cdense);
    bitvec_clearlist(nk, colmarks, cind);
    // From air * x_R + ark * x_k = b follows x_k = (b - air * x_R) / ark, so row s gains
    // -cdense[s] / ark * air on the root. With air = 2, ark = 4, cdense[s] = 3 and an old value of
    // 5 the new one is 5 - 3 / 4 * 2 = 3.5.
    auto newval = [&](int32_t s, double *old) {
      *old = bitvec_test(inroot, s) ? rootval[s] : 0.0;
      return *old - cdense[s] / ark * air;
    };
    // The whole column is tested before anything is changed, so a rejected partner leaves rootval
    // and rowcnt as they were.
    int32_t pass = 1;
    for (int32_t q = 0; q < nk && pass; q++) {
      const int32_t s = cind[q];
      if (s == r) continue;
      double old = 0.0;
      const double nw = newval(s, &old);
      if (std::fabs(nw) <= std::max(std::fabs(old) * tolrel, tolaij)) continue;
      // A value too small to count was handled above as cancelled. What remains must be clearly
      // nonzero, below the size limit if one is set, and not too large against the entries it
      // comes from; a NaN fails as well.
      pass = nw * nw >= tolaij && (par->doumaxaij <= 0 || std::fabs(nw) <= par->doumaxaij) &&
             std::fabs(nw) <= par->elimmaxgrowth * std::max(std::fabs(cdense[s]), std::fabs(ark));
    }
    if (!pass) continue;
    setmark(blkmark, k);
    blkrows[T] = r, blkcols[T++] = k;
    for (int32_t q = 0; q < nk; q++) {
      const int32_t s = cind[q];
      if (s == r) continue;
      // A row new to the root starts with value 0.0 and its true length, after which it is treated
      // like the others.
      if (!bitvec_test(inroot, s)) {
        setmark(inroot, s);
        rootval[s] = 0.0;
        rootlist[nroot++] = s;
        rowcnt[s] = connz[s];
      }
      double old = 0.0;
      const double nw = newval(s, &old);
      // The root entry cancels: the row loses k and, if it held the root, that entry too. A row
      // with R, k and one more falls from 3 to 1. It is not pushed, since without the root it
      // cannot belong to this block.
      if (std::fabs(nw) <= std::max(std::fabs(old) * tolrel, tolaij)) {
        rowcnt[s]--;
        if (rootval[s] != 0.0) rowcnt[s]--, rootval[s] = 0.0;
        CHECK(obj, rowcnt[s] >= 0);
      } else {
        // If the row held the root before, only k leaves and it gets one shorter; if not, the root
        // takes the place of k and the length stays. A row falling from 3 to 2 this way can become
        // a new equation of the block.
        if (rootval[s] != 0.0) rowcnt[s]--;
        rootval[s] = nw;
        if (!bitvec_test(dblmark, s) && isdbl(s)) pushdbl(s);
      }
    }
    // Equation r leaves with its partner. The zero keeps it out of the new root column counted
    // below.
    rootval[r] = 0.0;
  }
  // These three mark arrays live as long as the eliminator run and must be clear again before the
  // next block, on every path from here.
  for (int32_t q = 0; q < nmarked; q++) clearmark(dblmark, dropped[q]);
  for (int32_t t = 0; t < T; t++) clearmark(blkmark, blkcols[t]);
  clearmark(blkmark, R);
  bitvec_clearlist(nroot, inroot, rootlist);
  int32_t r = 0;
  int32_t newcount = 0;
  for (int32_t k = 0; k < nroot; k++) newcount += rootval[rootlist[k]] != 0.0;
  // Each new root entry may take a slot in its row and one in the root column, and each former
  // root row may need one more for a zero that hides its old entry. With 5 new entries and 4
  // former rows that is 14 slots.
  const int64_t need = 2 * (int64_t)newcount + nroot0;
  // A merge turns all slots free again. If even that is not enough, the block is given up with the
  // model unchanged.
  if (T > 0 && fs->numfree < need) prselim_mergefill(obj, stat, acolt, fs, connz, varnz, buf);
  if (T > 0 && fs->numfree >= need) {
    // Has to be summed before the call below changes varnz. The removed equations have entries
    // only in the block's columns, so the new root length minus this sum is the full change of
    // nnz.
    int64_t old = varnz[R];
    for (int32_t t = 0; t < T; t++) old += varnz[blkcols[t]];
    int32_t outcount = 0, ndropped = 0;
    r = prlog_elimdoubletonblock(par, obj, sol, stat, R, T, blkrows, blkcols, rowok, colok, connz, varnz, ncilax,
                                 nciuax, lax, uax, this, getcol, &outcount, outcons, outdense, listed, &ndropped,
                                 dropped, lists, rootflags);
    if (r || stat->prosta) {
      // Nothing is stored after an error or a decided status; only the marks are cleared.
      bitvec_clearlist(outcount, listed, outcons);
    } else {
      for (int32_t t = 0; t < T; t++) prselim_putcol(obj, fs, blkcols[t], 0, nullptr, nullptr);
      for (int32_t k = 0; k < nroot0; k++) {
        const int32_t s = rootlist[k];
        if (obj->bkc[s] == LRX_BK_FR) continue;
        // The root entry has vanished from this row, but an older one may still be in the row
        // copy. The pushed 0.0 hides it until the next gather. This loop must come before the next
        // one, which clears the marks in listed.
        if (!bitvec_test(listed, s)) pushentry(obj, fs, &fs->rowhead[s], R, 0.0, 0), fs->numfree--;
        requeue(s);
      }
      for (int32_t k = 0; k < outcount; k++) {
        const int32_t s = outcons[k];
        queuecon(s);
        clearmark(listed, s);
        pushentry(obj, fs, &fs->rowhead[s], R, outdense[s], 0), fs->numfree--;
        requeue(s);
      }
      CHECK(obj, outcount == varnz[R]);
      for (int32_t k = 0; k < ndropped; k++) {
        CHECK(obj, obj->bkc[dropped[k]] != LRX_BK_FR);
        requeue(dropped[k]);
      }
      // The rows got their entries one by one above; the column copy is replaced as a whole.
      prselim_putcol(obj, fs, R, outcount, outcons, outdense);
      nnz += outcount - old;
      r = prlog_varinfeasreport(par, obj, stat, sol, R);
      // The substitutions may have tightened the root's bounds. If they meet within tolx, the root
      // is fixed at their midpoint, for instance at 3 for bounds 2 and 4 under a tolerance of 2,
      // and its rows, now shorter, are queued again.
      if (r == 0 && stat->prosta == 0 && (obj->bkx[R] == LRX_BK_RA || obj->bkx[R] == LRX_BK_FX)) {
        const double d = obj->bux[R] - obj->blx[R];
        if (d <= par->tolx) {
          int32_t cnt = 0;
          gathercol(R, &cnt, cind, cdense);
          bitvec_clearlist(cnt, colmarks, cind);
          for (int32_t q = 0; q < cnt; q++) outdense[q] = cdense[cind[q]];
          r = prlog_fixvar((obj->blx[R] + obj->bux[R]) * 0.5, par, obj, sol, stat, R, cnt, cind, outdense, 0, rowok,
                           colok, connz, varnz, ncilax, nciuax, lax, uax, lists);
          if (r == 0 && stat->prosta == 0 && obj->bkx[R] == LRX_BK_FX) {
            prselim_putcol(obj, fs, R, 0, nullptr, nullptr);
            nnz -= cnt;
            for (int32_t q = 0; q < cnt; q++) requeue(cind[q]);
          }
        }
      }
    }
  }
  prslv_giveback(buf, &rootflags);
  prslv_giveback(buf, &listed);
  prslv_giveback(buf, &dropped);
  prslv_giveback(buf, &outdense);
  prslv_giveback(buf, &outcons);
  prslv_giveback(buf, &blkcols);
  prslv_giveback(buf, &blkrows);
  prslv_giveback(buf, &dblrows);
  prslv_giveback(buf, &rowcnt);
  prslv_giveback(buf, &rootval);
  prslv_giveback(buf, &rootlist);
  return r;
}

// ---------------------------------------------------------------- the implied-free test

int32_t elim::impliedfree(int32_t S, int32_t count, const int32_t *ind, const double *dense) const {
  // k is a working copy of the bound key and loses a side each time a row implies that bound; S is
  // implied free when no side is left. obj itself is not changed.
  int32_t k = obj->bkx[S];
  // Taken from the true key, not from the shrinking copy, because the activities in lax and uax
  // still contain S's term with its actual bounds.
  const int32_t hl = haslo(k), hu = hasup(k);
  const double l = obj->blx[S], u = obj->bux[S], tolx = par->tolx;
  for (int32_t t = 0; t < count; t++) {
    if (k == LRX_BK_FR) return 1;
    const int32_t i = ind[t];
    const int32_t K = obj->bkc[i];
    // With two or more infinite terms on both sides the row cannot bound S in either direction.
    if (!rowok[i] || K == LRX_BK_FR || (ncilax[i] > 1 && nciuax[i] > 1)) continue;
    const double a = dense[i];
    if (a == 0.0) continue;
    int32_t gotl = 0, gotu = 0;
    double L = 0.0, U = 0.0;
    // The bound one side of row i implies for S: the other terms at their bounds, S's own term
    // among them when S has the bound in question, or the row's only infinite term when not.
    auto implied = [&](int32_t lower, double d, int32_t nci) {
      // Adding S's own bound back cancels its term in the activity. With a = 2, u = 10, the other
      // terms at most 6 and a row lower bound of 8, uax is 26 and the implied lower bound is (8 -
      // 26) / 2 + 10 = 1, the same as from 2x >= 8 - 6.
      const int32_t has = lower ? hu : hl;
      if (!(has ? nci == 0 : nci == 1)) return;
      const double v = has ? d + (lower ? u : l) : d;
      if (lower) gotl = 1, L = v;
      else gotu = 1, U = v;
    };
    // The row's lower bound works against the largest activity and its upper bound against the
    // smallest. The sign of a decides which side of S results, since dividing by a negative number
    // turns the inequality round.
    if (haslo(K)) implied(a > 0, (obj->blc[i] - uax[i]) / a, nciuax[i]);
    if (hasup(K)) implied(a < 0, (obj->buc[i] - lax[i]) / a, ncilax[i]);
    // The tolerance accepts an implied bound that misses the real one by at most tolx.
    if (gotl && haslo(k) && L >= l - tolx) k = k == LRX_BK_LO ? LRX_BK_FR : LRX_BK_UP;
    if (gotu && hasup(k) && U <= u + tolx) k = k == LRX_BK_UP ? LRX_BK_FR : LRX_BK_LO;
  }
  return k == LRX_BK_FR;
}

// ---------------------------------------------------------------- one elimination

int32_t elim::eliminate(int32_t pivi, int32_t pivj) {
  // Substitutes variable pivj out through row pivi. The caller has chosen the pair and found pivj
  // implied free. The update is computed and judged first, and the model is changed only if the
  // values and the fill are acceptable, so a return of 0 does not mean that the elimination took
  // place.
  double tstep = 0.0;
  prslv_stepbegin(obj, par, stat, 35, &tstep);
  const int32_t m = obj->numcon, n = obj->numvar, l = std::max(m, n);
  int32_t *collist = prslv_take<int32_t>(buf, m);
  double *colval = prslv_take<double>(buf, m);
  int32_t *rowlist = prslv_take<int32_t>(buf, n);
  double *rowval = prslv_take<double>(buf, n);
  double *dense = prslv_take<double>(buf, l);
  int32_t *tmpind = prslv_take<int32_t>(buf, l);
  int32_t nzpivj = 0, rownz = 0;
  gathercol(pivj, &nzpivj, collist, dense);
  if (nzpivj != varnz[pivj]) FATAL(obj, "nzpivj: %d varnz[pivj]: %d", nzpivj, varnz[pivj]);
  bitvec_clearlist(nzpivj, colmarks, collist);
  {
    const int32_t p = (int32_t)(std::find(collist, collist + nzpivj, pivi) - collist);
    CHECK(obj, p < nzpivj);
    // The pivot goes to position 0 of both lists, so the loops below start at 1 to visit the other
    // rows and columns.
    std::swap(collist[0], collist[p]);
    for (int32_t k = 0; k < nzpivj; k++) colval[k] = dense[collist[k]];
  }
  gatherrow(pivi, &rownz, rowlist, dense);
  bitvec_clearlist(rownz, rowmarks, rowlist);
  {
    const int32_t p = (int32_t)(std::find(rowlist, rowlist + rownz, pivj) - rowlist);
    CHECK(obj, p < rownz);
    std::swap(rowlist[0], rowlist[p]);
    for (int32_t k = 0; k < rownz; k++) rowval[k] = dense[rowlist[k]];
  }
  const int32_t ci = connz[pivi], cj = varnz[pivj];
  const double a = rowval[0];
  // a is the divisor of every update, so it must not be negligible.
  CHECK(obj, std::fabs(a) >= par->tolaij);
  int32_t r = 0, refused = 0;
  if (cj == 1) {
    // A column singleton: a free one fixes its row at the side its cost prefers, then goes with it.
    if (obj->bkc[pivi] != LRX_BK_FX) {
      if (obj->bkx[pivj] != LRX_BK_FR)
        r = prlog_relaxvar(par, obj, sol, stat, rowok, colok, connz, varnz, ncilax, nciuax, lax, uax, pivj, 1,
                           collist, colval, 1, 1, &refused, lists);
      if (r == 0 && stat->prosta == 0 && !refused) {
        CHECK(obj, obj->bkx[pivj] == LRX_BK_FR);
        // The sign of S picks the side of the row. With cost 3, a = 2 and cc = 0, S is 1.5 and the
        // lower bound is taken if the row has one. If no side fits, the row stays an inequality
        // and nothing is eliminated.
        const double S = obj->cx[pivj] / a + obj->cc[pivi];
        const int32_t K = obj->bkc[pivi];
        int32_t side = -1;
        if (S >= -par->tols && haslo(K)) side = 1;
        else if (S <= par->tols && hasup(K)) side = 0;
        if (side >= 0 && prlog_conatbound(par, obj, sol, pivi, side))
          r = prlog_fixconatbound(__FILE__, __LINE__, par, obj, sol, stat, pivi, side, lists);
      }
    }
    if (r == 0 && stat->prosta == 0 && obj->bkc[pivi] == LRX_BK_FX) {
      r = prlog_eliminatevar(par, obj, sol, stat, rowok, colok, connz, varnz, pivi, pivj, rownz, rowlist, rowval,
                             nzpivj, collist, colval, &refused, lists);
      if (r == 0 && stat->prosta == 0 && !refused) {
        CHECK(obj, obj->bkc[pivi] == LRX_BK_FR && obj->bkx[pivj] == LRX_BK_FX);
        prselim_putrow(obj, acolt, fs, pivi, 0, nullptr, nullptr);
        prselim_putcol(obj, fs, pivj, 0, nullptr, nullptr);
        // Row and column share the pivot entry, hence the minus one: a row of 4 and a column of 1
        // remove 4 entries.
        nnz -= ci + cj - 1;
        for (int32_t k = 1; k < rownz; k++) {
          const int32_t c = rowlist[k];
          if (obj->bkx[c] != LRX_BK_FX && --varnz[c] == 1) queuevar(c);
        }
      }
    }
  } else {
    const int64_t nb = (int64_t)(ci - 1) * (cj - 1);
    prslv_addwork(obj, stat, 0, (uint64_t)(2 * (int64_t)rownz + 2 * (int64_t)nzpivj));
    // Total lengths of the vectors that would have to be gathered, by columns in rowsum and by
    // rows in colsum; the cheaper way is chosen below.
    int64_t rowsum = 0, colsum = 0;
    for (int32_t k = 1; k < rownz; k++) rowsum += varnz[rowlist[k]];
    for (int32_t k = 1; k < nzpivj; k++) colsum += connz[collist[k]];
    // The update block, the replaced values and their rows and columns
    // (nb + 1 entries each) in the fill store's scratch.
    double *updblk = nullptr, *oldval = nullptr;
    int32_t *oldrow = nullptr, *oldcol = nullptr;
    if (!growscratch(obj, fs, 3 * (nb + 1))) {
      r = 1;
    } else {
      updblk = fs->scratch;
      oldval = updblk + (nb + 1);
      // The two index arrays share the last third of the block, as two 32-bit integers fill the
      // place of one double.
      oldrow = reinterpret_cast<int32_t *>(oldval + (nb + 1));
      oldcol = oldrow + (nb + 1);
    }
    int32_t ok = 1, nold = 0;
    int64_t nfill = 0, ncancel = 0;
    const int32_t nr = cj - 1;
    // The new value of position (other row i, other column k).
    auto update = [&](int32_t i, int32_t k, int32_t held, double old) {
      const int32_t rr = collist[1 + i], cc = rowlist[1 + k];
      if (held) oldrow[nold] = rr, oldcol[nold] = cc, oldval[nold++] = old;
      // Usual elimination step: with an old value of 5, a column entry of 3, a = 2 and a row entry
      // of 4 the new value is 5 - 3 / 2 * 4 = -1.
      double nw = old - colval[1 + i] / a * rowval[1 + k];
      // Results that are tiny in themselves or against the old value become exactly 0.0, which
      // keeps rounding residue from becoming entries. Only a position that held an entry counts as
      // cancelled; at an empty one nothing changes.
      if (std::fabs(nw) <= std::max(par->elimtolpiv * std::fabs(old), par->tolaij)) {
        nw = 0.0;
        if (held) ncancel++;
      } else {
        if (!held) nfill++;
        // A single value that is too small, too large or grown too much, or a NaN, rejects the
        // whole elimination and ends the loops early.
        if (!(nw * nw >= par->tolaij) || (par->doumaxaij > 0 && !(std::fabs(nw) <= par->doumaxaij)) ||
            !(std::fabs(nw) <= par->elimmaxgrowth * std::max(std::fabs(rowval[1 + k]), std::fabs(old))))
          ok = 0;
      }
      // Stored by columns with nr values each, the layout that prselim_addblock expects.
      updblk[(int64_t)k * nr + i] = nw;
    };
    if (r == 0) {
      // One gather per other row when their lengths sum to less, else one per other column.
      const int32_t byrow = colsum < rowsum;
      const int32_t outer = byrow ? nzpivj - 1 : rownz - 1, inner = byrow ? rownz - 1 : nzpivj - 1;
      int32_t *marks = byrow ? rowmarks : colmarks;
      int32_t cnt = 0;
      for (int32_t o = 0; o < outer && ok; o++) {
        if (byrow) gatherrow(collist[1 + o], &cnt, tmpind, dense);
        else gathercol(rowlist[1 + o], &cnt, tmpind, dense);
        for (int32_t q = 0; q < inner && ok; q++) {
          const int32_t sub = byrow ? rowlist[1 + q] : collist[1 + q];
          // The marks left set by the gather tell whether the position holds an entry; dense has
          // leftovers from other vectors and may be read only where a mark is set.
          const int32_t held = bitvec_test(marks, sub);
          update(byrow ? o : q, byrow ? q : o, held, held ? dense[sub] : 0.0);
        }
        bitvec_clearlist(cnt, marks, tmpind);
      }
    }
    const int32_t fx = obj->bkc[pivi] == LRX_BK_FX;
    // Each block entry needs a slot in its row and one in its column, and an inequality adds the
    // pivot column again. For cj = 3 and ci = 4 an equation needs 4 * 3 = 12 slots and an
    // inequality 4 * 4 = 16.
    const int64_t need = (2 * (int64_t)cj - 2) * (fx ? ci - 1 : ci);
    // Net fill is limited, the result has to fit both matrix copies, and need may not exceed what
    // a merge can free. With cj = 3 and an allowance of 12, up to 14 additional entries pass.
    if (r == 0 && ok && nfill - ncancel <= cj - 1 + fillallow && nnz + nfill - ncancel <= nzcap &&
        need <= fs->size) {
      CHECK(obj, rownz >= ci);
      // For an inequality the pivot column lives on with new bounds, so the old ones are saved for
      // taking its former terms out of the activities.
      const int32_t sbkx = obj->bkx[pivj];
      const double sblx = obj->blx[pivj], sbux = obj->bux[pivj];
      // The merge has to come before the call below, while counts, bound keys and stored entries
      // still agree. updblk and the old values lie in the scratch, which the merge leaves alone.
      if (fs->numfree < need) prselim_mergefill(obj, stat, acolt, fs, connz, varnz, buf);
      CHECK(obj, fs->size >= need);
      r = prlog_eliminatevar(par, obj, sol, stat, rowok, colok, connz, varnz, pivi, pivj, rownz, rowlist, rowval,
                             nzpivj, collist, colval, &refused, lists);
      if (r == 0 && stat->prosta == 0 && !refused) {
        elimcount++;
        prselim_putrow(obj, acolt, fs, pivi, 0, nullptr, nullptr);
        prselim_putcol(obj, fs, pivj, 0, nullptr, nullptr);
        nnz += 1 - ci - cj;
        for (int32_t k = 1; k < rownz; k++) {
          const int32_t c = rowlist[k];
          if (obj->bkx[c] != LRX_BK_FX && --varnz[c] == 1) queuevar(c);
        }
        // The pivot column leaves its other rows, with the bounds it had before the elimination.
        for (int32_t k = 1; k < nzpivj; k++) {
          const int32_t rr = collist[k];
          if (obj->bkc[rr] == LRX_BK_FR) continue;
          queuecon(rr);
          connz[rr]--;
          delterm(rr, colval[k], sbkx, sblx, sbux);
        }
        // Old entries at the block's positions are counted out completely and the new ones counted
        // in afterwards. A value that changes from 5 to -1 thus leaves nnz as it was, while the
        // activities lose the old term and gain the new one.
        for (int32_t q = 0; q < nold; q++) {
          const int32_t rr = oldrow[q], c = oldcol[q];
          CHECK(obj, varnz[c] > 0 && c != pivj);
          connz[rr]--;
          if (--varnz[c] == 1) queuevar(c);
          nnz--;
          delterm(rr, oldval[q], obj->bkx[c], obj->blx[c], obj->bux[c]);
        }
        for (int32_t k = 0; k + 1 < rownz; k++) {
          const int32_t c = rowlist[1 + k];
          if (obj->bkx[c] == LRX_BK_FX) continue;
          for (int32_t i = 0; i < nr; i++) {
            const int32_t rr = collist[1 + i];
            const double v = updblk[(int64_t)k * nr + i];
            // Zeros in the block are not entries and must not be counted, although they are pushed
            // below.
            if (obj->bkc[rr] == LRX_BK_FR || !(std::fabs(v) > par->tolaij)) continue;
            connz[rr]++;
            varnz[c]++;
            nnz++;
            addterm(rr, v, obj->bkx[c], obj->blx[c], obj->bux[c]);
          }
        }
        // The whole block is pushed, zeros included, because they hide cancelled entries that the
        // slots still hold.
        prselim_addblock(obj, fs, nr, rownz - 1, collist + 1, rowlist + 1, updblk);
        if (!fx) {
          // The column stays as the row's activity over |a|: its other rows keep it, times sign(a).
          CHECK(obj, obj->bkx[pivj] != LRX_BK_FX);
          // From a * x + rest = activity the term colval * x contributes colval / a times the
          // activity, which is sign(a) * colval times activity / |a|. With a = -2 and a column
          // entry of 3 the new entry is -3.
          const double s = a >= 0 ? 1.0 : -1.0;
          varnz[pivj] = 0;
          int32_t k2 = 0;
          for (int32_t k = 1; k < nzpivj; k++) {
            const int32_t rr = collist[k];
            if (obj->bkc[rr] == LRX_BK_FR) continue;
            queuecon(rr);
            connz[rr]++;
            // The pushed entry also hides the pivot column's former value in row rr, which comes
            // to light again once the column is not fixed.
            prselim_addfill(obj, fs, rr, pivj, s * colval[k]);
            addterm(rr, s * colval[k], obj->bkx[pivj], obj->blx[pivj], obj->bux[pivj]);
            tmpind[k2++] = rr;
            dense[rr] = s * colval[k];
          }
          nnz += k2;
          varnz[pivj] = k2;
          // Rewrites the column that addfill has just built entry by entry; its list is freed
          // first, so no additional slots are needed.
          prselim_putcol(obj, fs, pivj, k2, tmpind, dense);
        }
        CHECK(obj, obj->bkc[pivi] == LRX_BK_FR);
        // Follow-ups: new column singletons, rows made redundant or short, a column fixed by its
        // new bounds.
        for (int32_t k = 0; k < rownz; k++) singletonrow(rowlist[k], tmpind, dense);
        for (int32_t k = 1; k < nzpivj && r == 0 && stat->prosta == 0; k++) {
          const int32_t rr = collist[k];
          const int32_t K = obj->bkc[rr];
          if (K == LRX_BK_FR || !rowok[rr]) continue;
          // A side is redundant if the row does not have it, or if no infinite term is left and
          // the activity stays within it up to tolx. Only a row with both sides redundant is
          // removed.
          const int32_t lred = !haslo(K) || (ncilax[rr] == 0 && lax[rr] >= obj->blc[rr] - par->tolx);
          const int32_t ured = !hasup(K) || (nciuax[rr] == 0 && uax[rr] <= obj->buc[rr] + par->tolx);
          if (lred && ured) {
            int32_t cnt = 0, ref = 0;
            gatherrow(rr, &cnt, tmpind, dense);
            bitvec_clearlist(cnt, rowmarks, tmpind);
            double *packed = rowval + 0;  // rowval's values are no longer needed
            for (int32_t q = 0; q < cnt; q++) packed[q] = dense[tmpind[q]];
            // Kept for nnz, since prlog_removecon may change the count.
            const int32_t former = connz[rr];
            r = prlog_removecon(par, obj, sol, stat, rowok, colok, connz, varnz, rr, cnt, tmpind, packed, 1, 1, &ref,
                                lists);
            if (r) break;
            if (obj->bkc[rr] == LRX_BK_FR) {
              prselim_putrow(obj, acolt, fs, rr, 0, nullptr, nullptr);
              nnz -= former;
              // The list is overwritten by the column gathers below: copy the columns first.
              for (int32_t q = 0; q < cnt; q++) rowlist[q] = tmpind[q];
              for (int32_t q = 0; q < cnt; q++) singletonrow(rowlist[q], tmpind, dense);
            } else {
              queuecon(rr);
            }
          }
          // A row freed just above may be stacked here as well; shortrows skips free rows when it
          // pops them.
          if (shortkey(rr) <= 2) pushrowcand(rr);
        }
        if (r == 0 && stat->prosta == 0 && obj->bkx[pivj] == LRX_BK_RA) {
          const double d = obj->bux[pivj] - obj->blx[pivj];
          // Bounds that cross by more than tolx are reported; bounds that meet within tolx fix the
          // column at their midpoint and empty it.
          if (d < -par->tolx) {
            r = prlog_varinfeasreport(par, obj, stat, sol, pivj);
          } else if (d <= par->tolx) {
            int32_t cnt = 0;
            gathercol(pivj, &cnt, tmpind, dense);
            bitvec_clearlist(cnt, colmarks, tmpind);
            for (int32_t q = 0; q < cnt; q++) colval[q] = dense[tmpind[q]];
            r = prlog_fixvar((obj->blx[pivj] + obj->bux[pivj]) * 0.5, par, obj, sol, stat, pivj, cnt, tmpind, colval,
                             0, rowok, colok, connz, varnz, ncilax, nciuax, lax, uax, lists);
            if (r == 0 && stat->prosta == 0 && obj->bkx[pivj] == LRX_BK_FX) {
              prselim_putcol(obj, fs, pivj, 0, nullptr, nullptr);
              nnz -= cnt;
            }
          }
        }
      }
    }
  }
  prslv_giveback(buf, &tmpind);
  prslv_giveback(buf, &dense);
  prslv_giveback(buf, &rowval);
  prslv_giveback(buf, &rowlist);
  prslv_giveback(buf, &colval);
  prslv_giveback(buf, &collist);
  prslv_stepend(obj, par, stat, 35, &tstep);
  return r;
}

// The smallest short-row key over column j's usable rows (acol holds no fill yet).
int32_t bucketkey(const elim &e, int32_t j, int32_t *best) {
  // Returns 0 if the column has no usable row, in which case best is set to -1. It reads the slots
  // directly, which gives the full column only before the first fill has been stored.
  const spmat *acol = e.obj->acol;
  int32_t M = -1;
  for (int64_t p = acol->beg[j]; p < acol->end[j]; p++) {
    const int32_t i = acol->sub[p];
    if (!e.rowok[i] || e.connz[i] <= 0 || e.obj->bkc[i] == LRX_BK_FR) continue;
    const int32_t k = e.shortkey(i);
    if (M < 0 || k < M) M = k;
  }
  *best = M;
  return M >= 0;
}

}  // namespace

// Runs the elimination on both matrix copies: compaction, filing of columns by pivot cost, the
// main loop and the final merge. acolt0 is declared const but its contents are rewritten. The
// counts, activities and work lists are updated in place. An error from the work takes precedence
// over the answer of the last progress call.
int32_t prselim_eliminator(const prslvpar *par, prslv *obj, prslvsol *sol, prslvstat *stat, const spmat *acolt0,
                           int32_t *conislinear, int32_t *varislinear, int32_t *connz, int32_t *varnz,
                           int32_t *ncilax, int32_t *nciuax, double *lax, double *uax, prslvlist *lists, stkbuf *buf,
                           void *progresshandle, prslv_progressfn progress) {
  int32_t r = progress ? progress(progresshandle, 32, stat) : 0;
  double t0 = 0.0, t30 = 0.0;
  prlog_begin(par, obj, "Eliminator", &t0);
  prslv_stepbegin(obj, par, stat, 30, &t30);
  const int32_t freed0 = stat->after.numconfr;
  const int32_t m = obj->numcon, n = obj->numvar;
  spmat *acolt = const_cast<spmat *>(acolt0);
  spmat *acol = obj->acol;
  if (r == 0 && m > 0 && n > 0) {
    elim e{};
    e.par = par, e.obj = obj, e.sol = sol, e.stat = stat, e.acolt = acolt;
    e.rowok = conislinear, e.colok = varislinear, e.connz = connz, e.varnz = varnz;
    e.ncilax = ncilax, e.nciuax = nciuax, e.lax = lax, e.uax = uax, e.lists = lists, e.buf = buf;
    e.fs = prselim_createfill(obj, spmat_getcapacity(acol) + 10);
    if (!e.fs) r = 1;
    if (r == 0) {
      prselimfill *fs = e.fs;
      double t31 = 0.0;
      prslv_stepbegin(obj, par, stat, 31, &t31);
      // Compaction: both copies without their dead entries, gap-free, in vector order.
      int64_t p = 0;
      // The still empty store serves as temporary space: sub and val take the packed entries and
      // the head arrays take the end position of each vector. The heads are set back to the
      // empty-list value before the store is put to its real use.
      for (int32_t j = 0; j < n; j++) {
        for (int64_t q = acol->beg[j]; q < acol->end[j]; q++)
          if (obj->bkc[acol->sub[q]] != LRX_BK_FR) fs->sub[p] = acol->sub[q], fs->val[p++] = acol->val[q];
        fs->colhead[j] = p;
      }
      spmat_loadcolumns(acol, fs->colhead, fs->sub, fs->val);
      p = 0;
      for (int32_t i = 0; i < m; i++) {
        for (int64_t q = acolt->beg[i]; q < acolt->end[i]; q++)
          if (obj->bkx[acolt->sub[q]] != LRX_BK_FX) fs->sub[p] = acolt->sub[q], fs->val[p++] = acolt->val[q];
        fs->rowhead[i] = p;
      }
      spmat_loadcolumns(acolt, fs->rowhead, fs->sub, fs->val);
      for (int32_t i = 0; i < m; i++) fs->rowhead[i] = fs->size;
      for (int32_t j = 0; j < n; j++) fs->colhead[j] = fs->size;
      prslv_stepend(obj, par, stat, 31, &t31);

      e.fillallow = par->elimmaxfill < 0 ? 12 : par->elimmaxfill;
      e.nnz = 0;
      for (int32_t i = 0; i < m; i++) e.nnz += connz[i];
      e.nzcap = std::min(spmat_getcapacity(acol), spmat_getcapacity(acolt));
      e.rowcand = prslv_take<int32_t>(buf, m);
      e.rowcandmark = prslv_take<int32_t>(buf, bitvec_words(m));
      e.colmarks = prslv_take<int32_t>(buf, bitvec_words(m));
      e.rowmarks = prslv_take<int32_t>(buf, bitvec_words(n));
      e.blkmarks = prslv_take<int32_t>(buf, bitvec_words(n));
      e.rootmarks = prslv_take<int32_t>(buf, bitvec_words(m));
      e.dblmarks = prslv_take<int32_t>(buf, bitvec_words(m));
      for (int64_t w = 0; w < bitvec_words(m); w++)
        e.rowcandmark[w] = e.colmarks[w] = e.rootmarks[w] = e.dblmarks[w] = 0;
      for (int64_t w = 0; w < bitvec_words(n); w++) e.rowmarks[w] = e.blkmarks[w] = 0;
      // Bounds the pivot cost that is considered: an allowance of 12 gives 96 buckets. With an
      // allowance of 0 there is no bucket, and only the short rows are worked on.
      const int32_t numbucket = std::min(8 * e.fillallow, 128);
      int32_t *bucket = prslv_take<int32_t>(buf, numbucket + 1);
      int32_t *bucketnext = prslv_take<int32_t>(buf, n);
      int32_t *sind = prslv_take<int32_t>(buf, m);
      double *sdense = prslv_take<double>(buf, m);
      for (int32_t i = 0; i < m; i++)
        if (conislinear[i] && obj->bkc[i] != LRX_BK_FR && e.shortkey(i) <= 2) e.pushrowcand(i);
      double t32 = 0.0;
      prslv_stepbegin(obj, par, stat, 32, &t32);
      // n is the end mark of the bucket lists, as column numbers stop at n - 1.
      for (int32_t k = 0; k < numbucket; k++) bucket[k] = n;
      // Going from the last column to the first while pushing at the head leaves each bucket in
      // ascending column order. Columns with fewer than two entries are not filed.
      for (int32_t j = n - 1; j >= 0; j--) {
        if (obj->bkx[j] == LRX_BK_FX || !varislinear[j] || varnz[j] < 2) continue;
        int32_t M = 0;
        if (!bucketkey(e, j, &M)) continue;
        // Product of the row's key less one and the column's length less one, an estimate of the
        // fill. An equation of 3 entries and a column of 4 give 2 * 3 = 6. Columns with a key
        // beyond the last bucket are left out.
        const int64_t key = (int64_t)(M - 1) * (varnz[j] - 1);
        if (key < numbucket) bucketnext[j] = bucket[key], bucket[key] = j;
      }
      prslv_stepend(obj, par, stat, 32, &t32);
      int32_t N = 0;
      // In this mode only variables that are basic in the given solution may be eliminated.
      const int32_t updating = (par->updateprimal || par->updatedual) && !par->elimanykey;
      while ((N < numbucket || e.numrowcand > 0) && stat->after.numconfr < m && r == 0 && stat->prosta == 0) {
        // Short rows are taken up before each bucket step, also when the last bucket is done,
        // since eliminations keep producing them.
        if (e.numrowcand > 0) {
          r = e.shortrows();
          if (N >= numbucket || r || stat->prosta) continue;
        }
        if (bucket[N] == n) {
          N++;
          continue;
        }
        const int32_t S = bucket[N];
        bucket[N] = bucketnext[S];
        // The column may have been fixed or emptied since it was filed. It is already off its
        // bucket and is simply dropped.
        if (varnz[S] < 1 || obj->bkx[S] == LRX_BK_FX) continue;
        if (updating && (!sol || !sol->itr.wanted || sol->itr.skx[S] != LRX_SK_BAS)) continue;
        double t34 = 0.0;
        prslv_stepbegin(obj, par, stat, 34, &t34);
        int32_t cnt = 0;
        e.gathercol(S, &cnt, sind, sdense);
        bitvec_clearlist(cnt, e.colmarks, sind);
        int32_t piv = -1, pkey = 0;
        double pabs = 0.0;
        for (int32_t t = 0; t < cnt; t++) {
          const int32_t i = sind[t];
          const double aa = std::fabs(sdense[i]);
          if (!conislinear[i] || !(aa > par->tolaij)) continue;
          // Same measure as the filing key: length less one for an equation, full length for an
          // inequality. Among equal keys the larger absolute value wins, for a more stable
          // division.
          const int32_t key = connz[i] - (obj->bkc[i] == LRX_BK_FX ? 1 : 0);
          if (piv < 0 || key < pkey || (key == pkey && aa > pabs)) piv = i, pkey = key, pabs = aa;
        }
        if (piv >= 0) {
          const int64_t key = (int64_t)pkey * (varnz[S] - 1);
          // The key is computed anew because rows have changed. A column that became dearer moves
          // to a later bucket: one taken from bucket 6 with key 10 waits there until N reaches 10.
          // A key that fell is handled at once, as N does not go back.
          if (key > N) {
            if (key < numbucket) bucketnext[S] = bucket[key], bucket[key] = S;
          } else if (e.impliedfree(S, cnt, sind, sdense)) {
            r = e.eliminate(piv, S);
          }
        }
        prslv_stepend(obj, par, stat, 34, &t34);
      }
      if (r == 0 && stat->prosta == 0 && e.elimcount % 100 == 0 && progress) r = progress(progresshandle, 38, stat);
      double t36 = 0.0;
      prslv_stepbegin(obj, par, stat, 36, &t36);
      // Runs after an error or a decided status too, because until then part of the matrix exists
      // only in the store, which is freed below.
      prselim_mergefill(obj, stat, acolt, fs, connz, varnz, buf);
      prslv_stepend(obj, par, stat, 36, &t36);
      prslv_giveback(buf, &sdense);
      prslv_giveback(buf, &sind);
      prslv_giveback(buf, &bucketnext);
      prslv_giveback(buf, &bucket);
      prslv_giveback(buf, &e.dblmarks);
      prslv_giveback(buf, &e.rootmarks);
      prslv_giveback(buf, &e.blkmarks);
      prslv_giveback(buf, &e.rowmarks);
      prslv_giveback(buf, &e.colmarks);
      prslv_giveback(buf, &e.rowcandmark);
      prslv_giveback(buf, &e.rowcand);
    }
    prselim_freefill(obj, &e.fs);
  }
  // Constraints freed in this run, by short rows and redundancy as well as by eliminations.
  const int32_t F = stat->after.numconfr - freed0;
  stat->numelimrun++;
  stat->numelimlast = F;
  stat->numelimfreed += F;
  prslv_stepend(obj, par, stat, 30, &t30);
  prlog_end(par, obj, stat, "Eliminator", r, &t0);
  const int32_t answer = progress ? progress(progresshandle, 33, stat) : 0;
  return r ? r : answer;
}

// Estimates from the counts and implied bounds whether the eliminator is worth running, without
// changing the model. It reports the number of two-entry equations and of implied free columns,
// and a flag with the advice.
int32_t prselim_trial(const prslvpar *par, prslv *obj, const spmat *acolt, const int32_t *conislinear,
                      const int32_t *varislinear, const int32_t *connz, const int32_t *varnz, const int32_t *ncilax,
                      const int32_t *nciuax, const double *lax, const double *uax, int32_t *flag,
                      int32_t *numdoubleton, int32_t *numimpliedfree, stkbuf *buf) {
  // Source index that stands for no implied bound; it has to be tested before impllo or implup is
  // read.
  const int32_t m = obj->numcon, n = obj->numvar, none = 2 * (m + n);
  int32_t *lowsrc = prslv_take<int32_t>(buf, n);
  int32_t *upsrc = prslv_take<int32_t>(buf, n);
  double *impllo = prslv_take<double>(buf, n);
  double *implup = prslv_take<double>(buf, n);
  checkcon_impliedbounds(par, obj, acolt, conislinear, varislinear, connz, varnz, ncilax, nciuax, lax, uax, lowsrc,
                         upsrc, impllo, implup);
  int32_t dbl = 0, nfree = 0;
  for (int32_t i = 0; i < m; i++)
    if (conislinear[i] && obj->bkc[i] == LRX_BK_FX && connz[i] == 2) dbl++;
  // With no implied free column the best score is 0: the short-row phase works on the doubleton
  // equations alone.
  int64_t best = -1;
  const spmat *acol = obj->acol;
  for (int32_t j = 0; j < n; j++) {
    const int32_t bk = obj->bkx[j];
    if (bk == LRX_BK_FX || varnz[j] <= 0 || !varislinear[j]) continue;
    // A side passes if the variable has no such bound, or if a row implies one at least as tight
    // up to tolx. Both sides must pass for the column to count as implied free.
    const int32_t lo = !(bk == LRX_BK_LO || bk == LRX_BK_RA) ||
                       (lowsrc[j] != none && impllo[j] >= obj->blx[j] - par->tolx);
    const int32_t up = !(bk == LRX_BK_UP || bk == LRX_BK_RA) ||
                       (upsrc[j] != none && implup[j] <= obj->bux[j] + par->tolx);
    if (!lo || !up) continue;
    // A usable row is told by a flag: an inequality's key (its length + 1) may exceed m.
    int32_t t = -1;
    for (int64_t p = acol->beg[j]; p < acol->end[j]; p++) {
      const int32_t i = acol->sub[p];
      if (obj->bkc[i] == LRX_BK_FR || !conislinear[i]) continue;
      const int32_t key = connz[i] + (obj->bkc[i] != LRX_BK_FX ? 1 : 0);
      if (t < 0 || key < t) t = key;
    }
    if (t < 0) continue;
    nfree++;
    // The same product as the eliminator's bucket key: a column of 4 entries whose shortest usable
    // row is an equation of 3 scores 3 * 2 = 6. Column singletons score 0.
    const int64_t score = (int64_t)(varnz[j] - 1) * (t - 1);
    if (best < 0 || score < best) best = score;
  }
  prslv_giveback(buf, &implup);
  prslv_giveback(buf, &impllo);
  prslv_giveback(buf, &upsrc);
  prslv_giveback(buf, &lowsrc);
  // With implied free columns the advice depends on the best score being at most 1000; without
  // them it depends on whether a two-entry equation exists.
  if (best < 0) best = 0;
  *numdoubleton = dbl;
  *numimpliedfree = nfree;
  *flag = nfree > 0 ? best <= 1000 : dbl > 0;
  prlog_printf(par, obj, 1, "Number of implied free variables: %d\n", nfree);
  prlog_printf(par, obj, 1, "Best eliminator score           : %d\n", (int)std::min<int64_t>(best, INT32_MAX));
  prlog_printf(par, obj, 1, "Try the eliminator              : %d\n", *flag);
  return 0;
}

// Diagnostic print of one row with its counts, activities and bounds, followed by each stored
// entry and the bounds of its variable. It reads the slot only, so entries waiting in a fill store
// are not shown.
void prselim_printrow(prslv *obj, const spmat *rows, const int32_t *concla, int32_t i, const int32_t *connz,
                      const int32_t *ncilax, const int32_t *nciuax, const double *lax, const double *uax) {
  sysenv *sys = obj->sys;
  sysenv_printf(sys, "i: %d connz: %d concla: %d\n", i, connz[i], concla[i]);
  sysenv_printf(sys, "ncilax: %d lax=%e nciux: %d uax: %e\n", ncilax[i], lax[i], nciuax[i], uax[i]);
  optdat_printbound(sys, "xc", (uint32_t)i, obj->bkc[i], 0.0, obj->blc[i], obj->buc[i]);
  for (int64_t p = rows->beg[i]; p < rows->end[i]; p++) {
    const int32_t j = rows->sub[p];
    sysenv_printf(sys, "aij: %e\n", rows->val[p]);
    optdat_printbound(sys, "xx", (uint32_t)j, obj->bkx[j], 0.0, obj->blx[j], obj->bux[j]);
  }
}
