// Classes of identical index lists. Given a pattern (columns of row indices,
// or sets of elements), the listed members are split into classes whose
// sequences of rows are equal, optionally looking only at the rows a mask
// flags. The classes are refined one list position at a time with one bucket
// per row, so the work is linear in the total length of the lists examined;
// nothing is sorted or hashed and nothing is allocated.
//
// Conventions shared by every variant: n stands for "none" in every link;
// next[c] is the next member of c's class (n at the end of a class); a mask
// (may be NULL) holds one int32 per row and a row flagged 0 is skipped.
// Lists are compared as sequences in their stored order: callers that mean
// set equality keep them sorted.
#pragma once
#include <cstdint>

#include "cpub/sysenv.h"

// Classifies the *count columns listed in list[0 .. *count) of the pattern
// (n columns over m rows, column c holds lengths[c] rows from idx[starts[c]]).
// On return *count is the number of classes and list[0 .. *count) their heads,
// the class finished last first. pos (int32 per column) is work. rowhead must
// be zero on entry and is zero again on return. *count > n, nextroom < n or
// rowheadroom < m stop the process.
void dupsub_classify(sysenv *sys, int32_t n, int32_t m, const int64_t *starts, const int32_t *lengths,
                     const int32_t *idx, const int32_t *mask, int32_t *count, int32_t *list, int32_t *next,
                     int64_t nextroom, int32_t *pos, int64_t rowheadroom, int32_t *rowhead);

// The same with int32 column starts and without the room checks.
void dupsub_classify32(sysenv *sys, int32_t n, int32_t m, const int32_t *starts, const int32_t *lengths,
                       const int32_t *idx, const int32_t *mask, int32_t *count, int32_t *list, int32_t *next,
                       int32_t *pos, int32_t *rowhead);

// Classifies all n columns. Fills rowhead (m entries) and next with n and pos
// with 0 itself; a bucket holds the column last put into it, n when empty.
// On return list (room n) holds the *count class heads.
void dupsub_classifyall(sysenv *sys, int32_t n, int32_t m, const int32_t *starts, const int32_t *lengths,
                        const int32_t *idx, const int32_t *mask, int32_t *count, int32_t *list, int32_t *next,
                        int32_t *pos, int32_t *rowhead);

// Classifies n items, item i naming its set items[i] (each set named once).
// Set s holds the elements elems[s][pos[s] .. lengths[s]), pos[s] being the
// caller's starting position; pos is advanced as the sets are read. The
// function fills rowhead (m entries), next, out and ends (n entries each) with
// n first. On return out holds the set numbers of each class one class after
// the other, class u ending at ends[u] (exclusive), each class sorted
// ascending when sortclasses is nonzero; *count is the number of classes.
// Does nothing when n or m is 0.
void dupsub_classifysets(sysenv *sys, int32_t n, int32_t m, const int32_t *items, int32_t *pos,
                         const int32_t *lengths, const int32_t *mask, const int32_t *const *elems,
                         int32_t sortclasses, int32_t *count, int32_t *out, int32_t *ends, int32_t *next,
                         int32_t *rowhead);

// Called once before the values are read, with the positions and the output array.
typedef void (*dupsub_firstfn)(void *handle, int32_t *pos, int32_t *out);
// The value of set's element at its current position pos[set].
typedef double (*dupsub_valuefn)(void *handle, int32_t set);

// As dupsub_classifysets, and the members of a class also agree in values:
// the value of each element divided by the value of the set's first element
// (its reference, kept in refvals per set) differs from the class head's
// ratio by at most tol at every position. ratios holds one double per item
// (work). *count is 0 when n or m is 0.
void dupsub_classifyparallel(double tol, sysenv *sys, int32_t n, int32_t m, const int32_t *items, int32_t *pos,
                             const int32_t *lengths, const int32_t *mask, const int32_t *const *elems,
                             int32_t sortclasses, int32_t *count, int32_t *out, int32_t *ends, void *handle,
                             dupsub_firstfn first, dupsub_valuefn value, int32_t *next, int32_t *rowhead,
                             double *refvals, double *ratios);

// Splits the chain that follows head h (next[] links, ended by end) into the
// members that match h, left chained after h in their order, and the others,
// whose chain (in their order) is returned; end when there are none. match
// is asked once per member, in chain order.
template <class Match>
int32_t dupsub_splitchain(int32_t *next, int32_t h, int32_t end, Match match) {
  int32_t tail = h, rest = end, ktail = end;
  for (int32_t c = next[h], nc; c != end; c = nc) {
    nc = next[c];
    if (match(c)) {
      next[tail] = c;
      tail = c;
    } else {
      if (ktail == end)
        rest = c;
      else
        next[ktail] = c;
      ktail = c;
    }
  }
  next[tail] = end;
  if (ktail != end) next[ktail] = end;
  return rest;
}
