// The LU object: creation, store allocation, settings, queries and the work
// statistics shared by every LU operation.
#include "lu/ludat.h"

#include <cfloat>
#include <cstring>

#include "cpub/sysenv.h"
#include "misc/prque.h"

namespace {

// The position in this table is the slot number that also indexes calls, time and work of both
// statistics sets. Inserting or moving a label without renumbering the slots would name the wrong
// counts.
const char *const kLabels[LUDAT_NSLOTS] = {"Factor input",
                                           "Setup init/input",
                                           "Setup init. arr.",
                                           "Setup transpose",
                                           "Setup col trian.",
                                           "Setup row trian.",
                                           "Setup col trian. end",
                                           "Setup U",
                                           "Setup L",
                                           "Factor build col",
                                           "Factor pivot",
                                           "Factor search",
                                           "Factor finalize",
                                           "Update init. sym.",
                                           "Update U",
                                           "Update of p",
                                           "Dense L fw",
                                           "Sparse l fw",
                                           "Dense l bw",
                                           "Sparse l bw",
                                           "Dense U fw",
                                           "Sparse U fw",
                                           "Dense U bw",
                                           "Sparse U bw",
                                           "Transpose",
                                           "Setup fir. col. tri.",
                                           "Building columns",
                                           "Factor setup",
                                           "Factor resize",
                                           "Final bld.col.",
                                           "Finalize L",
                                           "Factor",
                                           "Factor move row",
                                           "Factor move col",
                                           "Update numerical",
                                           "Update move row",
                                           "Update move col",
                                           "Update L core ntri.",
                                           "Update U core ntri.",
                                           "Update U non tri.",
                                           "",
                                           "Update",
                                           "Sparse L fw sym",
                                           "Sparse L fw num",
                                           "Sparse L updates fw",
                                           "Sparse U fw sym",
                                           "Sparse U fw num",
                                           "Sparse L bw sym",
                                           "Sparse L bw num",
                                           "Sparse L updates bw",
                                           "Sparse U bw sym",
                                           "Sparse U bw num",
                                           "Sparse clean uperm"};

// Every factorization clears the per-factorization set: fills of the counts
// and times and copies of one zero counter, instead of a call per slot.
void clearset(ludat_workset *s) {
  bigint zero;
  bigint_zero(&zero);
  memset(s->calls, 0, sizeof s->calls);
  memset(s->time, 0, sizeof s->time);
  for (int32_t k = 0; k < LUDAT_NSLOTS; k++) s->work[k] = zero;
}

// Each pointer is tested, so this also cleans up after an allocation that got only part of the
// arrays. It leaves wsze alone; the caller has to set it to match.
void freestore(ludat *lu) {
  sysenv *sys = lu->env;
  if (lu->uvalr) sysenv_free(sys, __FILE__, __LINE__, lu->uvalr);
  if (lu->uvalc) sysenv_free(sys, __FILE__, __LINE__, lu->uvalc);
  if (lu->subi) sysenv_free(sys, __FILE__, __LINE__, lu->subi);
  if (lu->subj) sysenv_free(sys, __FILE__, __LINE__, lu->subj);
  if (lu->posr) sysenv_free(sys, __FILE__, __LINE__, lu->posr);
  if (lu->posc) sysenv_free(sys, __FILE__, __LINE__, lu->posc);
  lu->uvalr = lu->uvalc = nullptr;
  lu->subi = lu->subj = lu->posr = lu->posc = nullptr;
}

// Every per-row and per-column int array of creation, in the order of their
// sizes in arraysizes.
int32_t **intarrays(ludat *lu, int32_t k) {
  // The addresses of the members are returned, not their values, so that allocarrays can set them
  // and freearrays can null them through the same table. The order must agree with arraysizes
  // entry by entry, or an array gets another one's length.
  int32_t **rows[] = {&lu->lorder, &lu->lpos,   &lu->lrowbeg, &lu->lrowlen, &lu->lcolbeg,
                      &lu->lcollen, &lu->ufirr, &lu->uszer,   &lu->uuser,   &lu->uorder,
                      &lu->upermf, &lu->upermb, &lu->rowperm, &lu->q,       &lu->ufirc,
                      &lu->uszec,  &lu->uusec,  &lu->invq,    &lu->ufreer,  &lu->ufreec,
                      &lu->etabeg, &lu->etarow};
  return k < (int32_t)(sizeof rows / sizeof rows[0]) ? rows[k] : nullptr;
}

// Rows (m entries), columns (n entries), the free lists (33) and the etas.
void arraysizes(int64_t m, int64_t n, int64_t *sizes) {
  // etabeg has one entry more than etarow because eta e is bounded by etabeg[e] and etabeg[e + 1].
  // The arguments are 64-bit, so 2 * m + 1 can't overflow for an int32 row count.
  const int64_t s[] = {m, m, m, m, m, m, m, m, m, m, m, m, m, m, n, n, n, n, 33, 33, 2 * m + 1, 2 * m};
  for (size_t k = 0; k < sizeof s / sizeof s[0]; k++) sizes[k] = s[k];
}

// This has to equal the length of both tables above. A larger value would make intarrays return
// null, which its callers dereference; a smaller one would let arraysizes write past sizes.
enum : int32_t { NINTARRAYS = 22 };

// The creation arrays live in one zero-filled block, udiag first (so that
// the doubles are aligned) and the int arrays after it: a solve makes
// several LU objects, and one allocation each is far cheaper than 23.
// An array of no entries stays NULL.
bool allocarrays(ludat *lu, int32_t m, int32_t n) {
  int64_t sizes[NINTARRAYS];
  arraysizes(m, n, sizes);
  int64_t ints = 0;
  for (int32_t k = 0; k < NINTARRAYS; k++) ints += sizes[k];
  // Two ints share the room of one double, rounded up. For m = 2 and n = 3 the ints are 28 + 12 +
  // 66 + 5 + 4 = 115, which take 58 doubles, so with udiag the block has 60.
  const int64_t doubles = m + (ints + 1) / 2;
  double *block = SYSENV_CALLOC(lu->env, double, doubles);
  if (!block) return false;
  lu->udiag = m > 0 ? block : nullptr;
  int32_t *next = reinterpret_cast<int32_t *>(block + m);
  // The arrays follow each other without gaps, in table order. Writing past one of them therefore
  // damages the next one rather than leaving the block.
  for (int32_t k = 0; k < NINTARRAYS; k++) {
    *intarrays(lu, k) = sizes[k] > 0 ? next : nullptr;
    next += sizes[k];
  }
  lu->arrayblock = block;
  return true;
}

// The int arrays and udiag point into the block and must not be freed one by one. Nulling them
// keeps stale pointers out of the object, and a null block makes a repeated call harmless.
void freearrays(ludat *lu) {
  if (lu->arrayblock) sysenv_free(lu->env, __FILE__, __LINE__, lu->arrayblock);
  lu->arrayblock = nullptr;
  for (int32_t k = 0; k < NINTARRAYS; k++) *intarrays(lu, k) = nullptr;
  lu->udiag = nullptr;
}

}  // namespace

int32_t ludat_create(sysenv *env, int32_t m, int32_t n, ludat **out) {
  *out = nullptr;
  SYSENV_ASSERT(env, m >= 0);
  SYSENV_ASSERT(env, n >= 0);
  // There must be at least as many columns as rows, as a complete factor gives each row a pivot
  // column of its own.
  SYSENV_ASSERT(env, n >= m);
  ludat *lu = SYSENV_CALLOC(env, ludat, 1);
  if (!lu) return LU_NOMEMORY;
  lu->env = env;
  // The creation sizes stay as maxnrow and maxncol. The arrays are never enlarged, so later size
  // changes are measured against them.
  lu->maxnrow = lu->nrow = m;
  lu->maxncol = lu->ncol = n;
  lu->factormode = 0;
  lu->wsze = 0;
  lu->pivotrule = 1;
  // The order list starts out stale, since no U order exists yet.
  lu->upermstale = 1;
  static const int32_t order[7] = {0, 2, 1, 3, 4, 5, 6};
  static const double defaults[7] = {1e-13, 1e-8, 0.01, 1e-6, 1e-14, 1e-14, 1e-12};
  // The same index picks both the tolerance and its default, so the unusual sequence does not
  // change the values. Going through ludat_settol applies the range limits; the default 0.01 at
  // index 2 lies inside them.
  for (int32_t k = 0; k < 7; k++) ludat_settol(lu, order[k], defaults[order[k]], nullptr);
  lu->printlevel = 0;
  lu->searchlimit = 5;
  lu->refacthreshold = 0;
  lu->allowdropl = 0;
  lu->allowdropu = 0;
  lu->rowqueue = prque_alloc(env);
  lu->colqueue = prque_alloc(env);
  // The first failure skips the remaining allocations here, but the plain fields are still filled
  // in, so the one cleanup path below serves whatever was obtained.
  const bool ok = lu->rowqueue && lu->colqueue && allocarrays(lu, m, n);
  lu->mlu = 2 * m;
  clearset(&lu->workstat[0]);
  clearset(&lu->workstat[1]);
  lu->keeporder = 0;
  bigint_zero(&lu->updwork);
  if (!ok) {
    // The object was zero-filled and wsze is still 0, so destroying it half-built finds null array
    // pointers and no store to release.
    ludat_destroy(&lu);
    return LU_NOMEMORY;
  }
  ludat_setmaxwork(lu, nullptr);
  *out = lu;
  return LU_OK;
}

void ludat_destroy(ludat **plu) {
  // A null handle or an already destroyed object is accepted; the handle is nulled at the end, so
  // a second call does nothing.
  if (!plu || !*plu) return;
  ludat *lu = *plu;
  // Capacity 0 releases the store. The object itself has to go last, because the other releases
  // read its env.
  ludat_resize(__FILE__, __LINE__, lu, 0);
  freearrays(lu);
  prque_delete(&lu->rowqueue);
  prque_delete(&lu->colqueue);
  sysenv_free(lu->env, __FILE__, __LINE__, lu);
  *plu = nullptr;
}

int32_t ludat_resize(const char *file, int32_t line, ludat *lu, int32_t capacity) {
  // The factor is given up even when the capacity stays the same, so a caller can use a resize to
  // the current size as a reset that keeps the arrays.
  lu->factormode = 0;
  if (capacity == lu->wsze) return LU_OK;
  lu->outofspace = 0;
  // The old store is freed before the new one is requested: its contents are not carried over, and
  // the two never exist together.
  if (lu->wsze > 0) freestore(lu);
  // A negative capacity counts as 0 and leaves the object without a store.
  lu->wsze = capacity > 0 ? capacity : 0;
  if (lu->wsze == 0) return LU_OK;
  sysenv *sys = lu->env;
  const uint64_t c = (uint64_t)lu->wsze;
  // The caller's file and line go to the allocator, so the request is booked to the place that
  // asked for the resize.
  lu->uvalr = static_cast<double *>(sysenv_calloc(sys, file, line, c, sizeof(double)));
  lu->uvalc = static_cast<double *>(sysenv_calloc(sys, file, line, c, sizeof(double)));
  lu->subi = static_cast<int32_t *>(sysenv_alloc(sys, file, line, c, sizeof(int32_t)));
  lu->subj = static_cast<int32_t *>(sysenv_alloc(sys, file, line, c, sizeof(int32_t)));
  lu->posr = static_cast<int32_t *>(sysenv_alloc(sys, file, line, c, sizeof(int32_t)));
  lu->posc = static_cast<int32_t *>(sysenv_alloc(sys, file, line, c, sizeof(int32_t)));
  // The six arrays exist together or not at all. On failure the ones obtained are freed and wsze
  // goes back to 0, which is also what keeps a later resize or destroy from freeing them again.
  if (!lu->uvalr || !lu->uvalc || !lu->subi || !lu->subj || !lu->posr || !lu->posc) {
    freestore(lu);
    lu->wsze = 0;
    return LU_NOMEMORY;
  }
  return LU_OK;
}

int32_t ludat_getsuggestedcapacity(const ludat *lu, int32_t *capacity) {
  // The base is twice the present capacity or five per row, whichever is larger, plus 1. With wsze
  // 100 and 30 rows that is 200 + 1 = 201. The sum is kept in 64 bits until it is capped.
  int64_t a = 2 * (int64_t)lu->wsze, b = 5 * (int64_t)lu->nrow;
  int64_t s = (a > b ? a : b) + 1;
  // Entries dropped to make room have to fit again next time, so their counts are added.
  // Continuing from 201, an nzl of 40 gives 241, and an nzu of 50 adds 50 + 12 for 303.
  if (lu->droplwhilefactor == 1) s += lu->nzl;
  if (lu->dropuwhilefactor == 1) s += lu->nzu + lu->nzu / 4;
  // Store positions are int32: a suggestion never goes past the largest one.
  *capacity = s > INT32_MAX ? INT32_MAX : (int32_t)s;
  return LU_OK;
}

int32_t ludat_setnumrow(ludat *lu, int32_t m) {
  // The arrays were sized at creation, so the row count may shrink and grow again only up to
  // maxnrow. A refused value changes nothing.
  if (m > lu->maxnrow) return LU_DIMENSION;
  if (m != lu->nrow) {
    // A different row count makes both the factor and the kept order useless. Setting the present
    // count again preserves them.
    lu->nrow = m;
    lu->factormode = 0;
    lu->keeporder = 0;
  }
  return LU_OK;
}

int32_t ludat_setnumcol(ludat *lu, int32_t n) {
  if (n > lu->maxncol) return LU_DIMENSION;
  // A changed column count discards the factor but, unlike a changed row count, leaves keeporder
  // as it is.
  if (n != lu->ncol) {
    lu->ncol = n;
    lu->factormode = 0;
  }
  return LU_OK;
}

void ludat_invalidate(ludat *lu) { lu->factormode = 0; }

int32_t ludat_settol(ludat *lu, int32_t index, double x, double *stored) {
  switch (index) {
    case 0: lu->tolzero = x; break;
    case 1: lu->tolapiv = x; break;
    // This is the one tolerance with a range, 1e-4 to 0.9999. x takes the limited value so that
    // the caller sees it through stored: a request for 1.0 stores and reports 0.9999.
    case 2: lu->tolrpiv = x < 1e-4 ? 1e-4 : (x > 0.9999 ? 0.9999 : x); x = lu->tolrpiv; break;
    case 3: lu->tol3 = x; break;
    case 4: lu->tol4 = x; break;
    case 5: lu->tol5 = x; break;
    case 6: lu->tol6 = x; break;
    default: sysenv_fatalerror(lu->env, __FILE__, __LINE__, "ltol: %d", index);
  }
  if (stored) *stored = x;
  return LU_OK;
}

double ludat_gettol(const ludat *lu, int32_t kind) {
  // The kinds are the indices of ludat_settol, but just 1 to 4 can be read back; 0, 5 and 6 end in
  // the fatal error like an unknown kind.
  switch (kind) {
    case 1: return lu->tolapiv;
    case 2: return lu->tolrpiv;
    case 3: return lu->tol3;
    case 4: return lu->tol4;
    default: sysenv_fatalerror(lu->env, __FILE__, __LINE__, "%s", "");
  }
}

int32_t ludat_setthreshold(ludat *lu, int32_t which, int32_t value) {
  if (which != 1) sysenv_fatalerror(lu->env, __FILE__, __LINE__, "Unknown treshold");
  // Zero and negative values are all stored as 0, so ludat_getthreshold may return something other
  // than what was set.
  lu->refacthreshold = value < 1 ? 0 : value;
  return LU_OK;
}

int32_t ludat_getthreshold(const ludat *lu, int32_t which, int32_t *value) {
  if (which != 1) sysenv_fatalerror(lu->env, __FILE__, __LINE__, "Unknown treshold");
  *value = lu->refacthreshold;
  return LU_OK;
}

int32_t ludat_setpivotrule(ludat *lu, int32_t value) {
  lu->pivotrule = value;
  return LU_OK;
}
int32_t ludat_getpivotrule(const ludat *lu) { return lu->pivotrule; }
void ludat_setdropl(ludat *lu, int32_t flag) { lu->allowdropl = flag; }
void ludat_setdropu(ludat *lu, int32_t flag) { lu->allowdropu = flag; }
int32_t ludat_settiming(ludat *lu, int32_t flag) {
  // The flag is reduced to 0 or 1. The solves test it before reading the clock, so with 0 they
  // still count work but skip the time.
  lu->timing = flag ? 1 : 0;
  return LU_OK;
}
void ludat_setcallback(ludat *lu, void *handle, ludat_stopfn fn) {
  lu->cbhandle = handle;
  lu->cbfunc = fn;
}
// A null limit removes the limit by clearing maxworkset and leaves the old number in maxwork, so
// maxwork means something only while the flag is set.
int32_t ludat_setmaxwork(ludat *lu, const bigint *limit) {
  if (limit) {
    lu->maxworkset = 1;
    bigint_copy(&lu->maxwork, limit);
  } else {
    lu->maxworkset = 0;
  }
  return LU_OK;
}

// This resets less than creation does: tol5, tol6, the drop flags, timing, the callback and the
// work limit keep their values, and so does an existing factor.
void ludat_setdefaults(ludat *lu) {
  if (!lu) return;
  lu->pivotrule = 1;
  lu->tolzero = 1e-13;
  lu->tolrpiv = 0.01;
  lu->tolapiv = 1e-8;
  lu->tol3 = 1e-6;
  lu->tol4 = 1e-14;
  lu->searchlimit = 5;
  lu->refacthreshold = 0;
}

int32_t ludat_getcapacity(const ludat *lu) { return lu->wsze; }
int32_t ludat_getnumrow(const ludat *lu) { return lu->nrow; }
int32_t ludat_getnumcol(const ludat *lu) { return lu->ncol; }
int32_t ludat_isoutofspace(const ludat *lu) { return lu->outofspace; }
// Mode 3 alone counts as a complete factor. A null object is reported as not factored, so callers
// need no test of their own.
int32_t ludat_isfactored(const ludat *lu) { return lu && lu->factormode == 3 ? 1 : 0; }
int32_t ludat_getnumupdates(const ludat *lu) { return lu->nupd; }
const int32_t *ludat_getsizestat(const ludat *lu) { return lu->sizestat; }

void ludat_getnzstat(const ludat *lu, int32_t *nzl, int32_t *nzu) {
  *nzl = lu->wsze - lu->lfbeg;
  // L is taken as the stretch from lfbeg to the end of the store, while U is summed over the used
  // row lengths. The pivots in udiag are in neither count.
  int64_t s = 0;
  for (int32_t i = 0; i < lu->nrow; i++) s += lu->uuser[i];
  *nzu = (int32_t)s;
}

int32_t ludat_getlastfactorsettings(const ludat *lu, int32_t *rule, double *tolrpiv, double *tolapiv) {
  // These are the settings the last factorization recorded, which may differ from the current
  // ones. Without a complete factor nothing is written; any of the three outputs may be null.
  if (lu->factormode != 3) return LU_NOFACTOR;
  if (rule) *rule = lu->lastpivotrule;
  if (tolrpiv) *tolrpiv = lu->lasttolrpiv;
  if (tolapiv) *tolapiv = lu->lasttolapiv;
  return LU_OK;
}

// Set 0 is the one that ludat_resetworkstat clears, set 1 keeps the totals since creation. Neither
// slot nor set is checked, so both must be in range.
int64_t ludat_getcallcount(const ludat *lu, int32_t slot, int32_t set) { return lu->workstat[set].calls[slot]; }

int32_t ludat_getworkcount(const ludat *lu, int32_t slot, int32_t set, bigint *out) {
  bigint_copy(out, &lu->workstat[set].work[slot]);
  return LU_OK;
}

int32_t ludat_gettime(const ludat *lu, int32_t slot, int32_t set, double *out) {
  *out = lu->workstat[set].time[slot];
  return LU_OK;
}

void ludat_worklabel(const ludat *, int32_t slot, char *buffer) {
  const char *t = slot >= 0 && slot < LUDAT_NSLOTS ? kLabels[slot] : "";
  size_t n = strlen(t);
  // The copy includes the terminating zero. The longest labels have 20 characters, so the buffer
  // needs at least 21 bytes. A slot outside the table gives an empty text.
  memcpy(buffer, t, n + 1);
}

void ludat_addtime(ludat *lu, int32_t slot, const double *start, const double *end) {
  // A null end means now; passing a time already taken saves a clock call and lets neighbouring
  // slots share one boundary.
  double e = end ? *end : sysenv_walltime(lu->env, nullptr);
  ludat_addduration(lu, slot, e - *start);
}

void ludat_addduration(ludat *lu, int32_t slot, double duration) {
  // Both sets receive the same duration, so the totals in set 1 survive when set 0 is cleared.
  lu->workstat[0].time[slot] += duration;
  lu->workstat[1].time[slot] += duration;
}

void ludat_resetworkstat(ludat *lu) { clearset(&lu->workstat[0]); }

double ludat_walltime(const ludat *lu) { return sysenv_walltime(lu->env, nullptr); }
