// Record stack.
#include "cpub/stkrec.h"

#include <cstring>

#include "cpub/bsto.h"
#include "cpub/sysenv.h"

namespace {
// Keeps variable-length records back to back in a paged byte store, with an offset table marking
// where each one starts. A record is announced with its size, filled piecewise in a staging buffer
// and appended to the store when it ends; reading copies a whole record back into the same buffer
// and hands it out piecewise. Because the buffer is shared, only one record can be open at a time,
// for writing or reading.
constexpr int64_t kPageSize = 32000;
}

stkrec *stkrec_create(sysenv *sys) {
  stkrec *r = SYSENV_CALLOC(sys, stkrec, 1);
  if (!r) return nullptr;
  r->sys = sys;
  r->offsets = SYSENV_ALLOC(sys, int64_t, 1);
  r->store = bsto_create(sys, kPageSize);
  if (!r->offsets || !r->store) {
    stkrec_delete(&r);
    return nullptr;
  }
  r->offsets[0] = 0;
  return r;
}

void stkrec_delete(stkrec **pstack) {
  if (!pstack || !*pstack) return;
  stkrec *r = *pstack;
  sysenv *sys = r->sys;
  if (r->offsets) sysenv_free(sys, __FILE__, __LINE__, r->offsets);
  bsto_delete(&r->store);
  if (r->stage) sysenv_free(sys, __FILE__, __LINE__, r->stage);
  sysenv_free(sys, __FILE__, __LINE__, r);
  *pstack = nullptr;
}

int64_t stkrec_getnumrec(const stkrec *r) { return r->numrec; }

int32_t stkrec_beginrec(stkrec *r, int64_t size) {
  SYSENV_ASSERT(r->sys, !r->writing && !r->reading && size >= 0);
  if (r->numrec == r->offcap) {
    // The capacity doubles from a minimum of 8 records. The table has one entry more, since record
    // i spans offsets[i] to offsets[i + 1]: sizes 10 and 5 give 0, 10, 15.
    int64_t cap = 2 * r->numrec > 8 ? 2 * r->numrec : 8;
    int64_t *t = SYSENV_REALLOC(r->sys, int64_t, r->offsets, cap + 1);
    if (!t) return 1;
    r->offsets = t;
    r->offcap = cap;
  }
  if (r->stagecap < size) {
    // Nothing staged needs to survive between records, so the old contents are not copied. The old
    // buffer is freed only after the new one exists, which keeps the stack usable on failure.
    unsigned char *s = SYSENV_ALLOC(r->sys, unsigned char, size);
    if (!s) return 1;
    if (r->stage) sysenv_free(r->sys, __FILE__, __LINE__, r->stage);
    r->stage = s;
    r->stagecap = size;
  }
  // Reserving here, whenever any room is needed, makes every page that the
  // record's append may touch exist already, so ending the record never allocates.
  if (!bsto_reserve(r->store, size)) return 1;
  // The end offset is provisional until stkrec_endrec raises numrec.
  r->offsets[r->numrec + 1] = r->offsets[r->numrec] + size;
  r->pos = 0;
  r->writing = 1;
  return 0;
}

void stkrec_write(stkrec *r, int64_t length, const void *data) {
  SYSENV_ASSERT(r->sys, r->writing);
  SYSENV_ASSERT(r->sys, length >= 0 && r->pos + length <= r->stagecap);
  if (length > 0) memcpy(r->stage + r->pos, data, (size_t)length);
  r->pos += length;
}

int32_t stkrec_endrec(stkrec *r) {
  SYSENV_ASSERT(r->sys, r->writing);
  int64_t size = r->offsets[r->numrec + 1] - r->offsets[r->numrec];
  SYSENV_ASSERT(r->sys, bsto_append(r->store, size, r->stage) == 1);
  r->writing = 0;
  r->pos = 0;
  r->numrec++;
  return 0;
}

void stkrec_beginread(stkrec *r, int64_t index) {
  SYSENV_ASSERT(r->sys, !r->writing && !r->reading);
  SYSENV_ASSERT(r->sys, index >= 0 && index < r->numrec);
  int64_t start = r->offsets[index];
  // The stage is large enough for any stored record, because stkrec_beginrec grew it to at least
  // each record's size and it never shrinks.
  bsto_read(r->store, start, r->offsets[index + 1] - start, r->stage);
  r->reading = 1;
  r->pos = 0;
}

void stkrec_read(stkrec *r, int64_t length, void *out) {
  SYSENV_ASSERT(r->sys, r->reading);
  if (length < 0 || r->pos + length > r->stagecap)
    sysenv_fatalerror(r->sys, __FILE__, __LINE__, "Reading %llu", (unsigned long long)length);
  if (length > 0) memcpy(out, r->stage + r->pos, (size_t)length);
  r->pos += length;
}

void stkrec_endread(stkrec *r) {
  SYSENV_ASSERT(r->sys, r->reading);
  r->reading = 0;
}
