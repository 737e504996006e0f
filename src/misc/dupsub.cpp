// Classes of identical index lists by bucket refinement.
//
// One refinement step takes the members of one class and puts each into the
// bucket of its next row (pushed at the front, so a bucket's head is the
// member put last); the first member of a row opens a new class on the stack
// of open classes. Members without a row left form one finished class. A
// class of one member is finished at once. The open classes live at the front
// of the list array (first as rows, then turned into heads) and the finished
// heads are parked at its back; the two never meet because they are disjoint
// classes of at most count members.
#include "misc/dupsub.h"

#include "misc/sort.h"

namespace {

// Members are columns c with rows idx[starts[c] + p], p in [pos[c], lengths[c]).
template <class S>
struct colwalk {
  const S *starts;
  const int32_t *lengths;
  const int32_t *idx;
  const int32_t *mask;
  int32_t *pos;
  // The member's next flagged row, advancing past it; false when none is left.
  bool take(int32_t c, int32_t *row) {
    int32_t p = pos[c];
    const int32_t *list = idx + starts[c];
    while (p < lengths[c] && mask && !mask[list[p]]) p++;
    if (p >= lengths[c]) {
      pos[c] = p;
      return false;
    }
    *row = list[p];
    pos[c] = p + 1;
    return true;
  }
};

// Members are items i naming set s = items[i] with elements elems[s][pos[s] .. lengths[s]).
struct setwalk {
  const int32_t *items;
  const int32_t *lengths;
  const int32_t *const *elems;
  const int32_t *mask;
  int32_t *pos;
  // Moves the set's position to its next flagged element; false when none is left.
  bool skip(int32_t s) {
    int32_t p = pos[s];
    while (p < lengths[s] && mask && !mask[elems[s][p]]) p++;
    pos[s] = p;
    return p < lengths[s];
  }
  bool take(int32_t i, int32_t *row) {
    int32_t s = items[i];
    if (!skip(s)) return false;
    *row = elems[s][pos[s]++];
    return true;
  }
};

// Bucket encodings: an empty bucket and the member stored in a nonempty one.
struct zeroenc {  // 0 empty, n - c for member c
  int32_t n;
  int32_t empty() const { return 0; }
  int32_t enc(int32_t c) const { return n - c; }
  int32_t dec(int32_t v) const { return n - v; }
};
struct nilenc {  // n empty, the member itself otherwise
  int32_t n;
  int32_t empty() const { return n; }
  int32_t enc(int32_t c) const { return c; }
  int32_t dec(int32_t v) const { return v; }
};

template <class W, class E>
struct refiner {
  sysenv *sys;
  int32_t n;
  W &w;
  E enc;
  int32_t *list, *next, *rowhead;
  int32_t top = 0, nfin = 0;

  void finish(int32_t head) { list[n - 1 - nfin++] = head; }

  // Distributes the members that nextmember() yields (n ends) into buckets.
  template <class F>
  void distribute(F nextmember) {
    int32_t base = top, exhausted = n;
    for (int32_t c; (c = nextmember()) != n;) {
      int32_t r;
      if (w.take(c, &r)) {
        int32_t h = rowhead[r];
        if (h == enc.empty()) {
          list[top++] = r;
          next[c] = n;
        } else {
          next[c] = enc.dec(h);
        }
        rowhead[r] = enc.enc(c);
      } else {
        next[c] = exhausted;
        exhausted = c;
      }
    }
    for (int32_t k = base; k < top; k++) {
      int32_t r = list[k];
      list[k] = enc.dec(rowhead[r]);
      rowhead[r] = enc.empty();
    }
    if (exhausted != n) finish(exhausted);
  }

  // Classifies the count members in list[0 .. count); returns the class count.
  int32_t run(int32_t count) {
    int32_t k = 0;
    // Reading list[k] before the stack writes list[top] is safe: top <= k.
    distribute([&] { return k < count ? list[k++] : n; });
    while (top > 0) {
      int32_t head = list[--top];
      if (head == n) sysenv_fatalerror(sys, __FILE__, __LINE__, "i==nil");
      if (next[head] == n) {
        finish(head);
        continue;
      }
      int32_t cur = head;
      distribute([&] {
        int32_t c = cur;
        if (c != n) cur = next[c];
        return c;
      });
    }
    // The class finished last comes first.
    for (int32_t u = 0; u < nfin; u++) list[u] = list[n - nfin + u];
    return nfin;
  }
};

template <class S>
void classifycols(sysenv *sys, int32_t n, const S *starts, const int32_t *lengths, const int32_t *idx,
                  const int32_t *mask, int32_t *count, int32_t *list, int32_t *next, int32_t *pos, int32_t *rowhead) {
  if (*count < 1) {
    *count = 0;
    return;
  }
  for (int32_t k = 0; k < *count; k++) {
    next[list[k]] = n;
    pos[list[k]] = 0;
  }
  colwalk<S> w{starts, lengths, idx, mask, pos};
  refiner<colwalk<S>, zeroenc> rf{sys, n, w, zeroenc{n}, list, next, rowhead};
  *count = rf.run(*count);
}

// Writes the classes whose heads are in ends[0 .. count) to out, member sets
// one class after the other, and replaces each head by its class's end. The
// links are no longer needed afterwards, so next serves as the sort's pool.
void flatten(sysenv *sys, int32_t n, const int32_t *items, int32_t count, int32_t sortclasses, int32_t *out,
             int32_t *ends, int32_t *next) {
  int32_t p = 0;
  for (int32_t u = 0; u < count; u++) {
    for (int32_t c = ends[u]; c != n; c = next[c]) out[p++] = items[c];
    ends[u] = p;
  }
  if (!sortclasses) return;
  for (int32_t u = 0, first = 0; u < count; first = ends[u++])
    sort_int32key(sys, ends[u] - first, out + first, nullptr, 0, n, next);
}

// The pattern classes of all n items, heads in ends[0 .. return value).
int32_t setclasses(sysenv *sys, int32_t n, int32_t m, setwalk &w, int32_t *out, int32_t *ends, int32_t *next,
                   int32_t *rowhead) {
  for (int32_t r = 0; r < m; r++) rowhead[r] = n;
  for (int32_t i = 0; i < n; i++) {
    next[i] = n;
    out[i] = n;
    ends[i] = i;
  }
  refiner<setwalk, nilenc> rf{sys, n, w, nilenc{n}, ends, next, rowhead};
  return rf.run(n);
}

}  // namespace

void dupsub_classify(sysenv *sys, int32_t n, int32_t m, const int64_t *starts, const int32_t *lengths,
                     const int32_t *idx, const int32_t *mask, int32_t *count, int32_t *list, int32_t *next,
                     int64_t nextroom, int32_t *pos, int64_t rowheadroom, int32_t *rowhead) {
  SYSENV_ASSERT(sys, *count <= n);
  sysenv_checkspace(sys, __FILE__, __LINE__, (uint64_t)(n > 0 ? n : 0), (uint64_t)(nextroom > 0 ? nextroom : 0));
  sysenv_checkspace(sys, __FILE__, __LINE__, (uint64_t)(m > 0 ? m : 0),
                    (uint64_t)(rowheadroom > 0 ? rowheadroom : 0));
  classifycols(sys, n, starts, lengths, idx, mask, count, list, next, pos, rowhead);
}

void dupsub_classify32(sysenv *sys, int32_t n, int32_t, const int32_t *starts, const int32_t *lengths,
                       const int32_t *idx, const int32_t *mask, int32_t *count, int32_t *list, int32_t *next,
                       int32_t *pos, int32_t *rowhead) {
  classifycols(sys, n, starts, lengths, idx, mask, count, list, next, pos, rowhead);
}

void dupsub_classifyall(sysenv *sys, int32_t n, int32_t m, const int32_t *starts, const int32_t *lengths,
                        const int32_t *idx, const int32_t *mask, int32_t *count, int32_t *list, int32_t *next,
                        int32_t *pos, int32_t *rowhead) {
  for (int32_t r = 0; r < m; r++) rowhead[r] = n;
  for (int32_t c = 0; c < n; c++) {
    next[c] = n;
    pos[c] = 0;
    list[c] = c;
  }
  *count = 0;
  if (n < 1) return;
  colwalk<int32_t> w{starts, lengths, idx, mask, pos};
  refiner<colwalk<int32_t>, nilenc> rf{sys, n, w, nilenc{n}, list, next, rowhead};
  *count = rf.run(n);
}

void dupsub_classifysets(sysenv *sys, int32_t n, int32_t m, const int32_t *items, int32_t *pos,
                         const int32_t *lengths, const int32_t *mask, const int32_t *const *elems,
                         int32_t sortclasses, int32_t *count, int32_t *out, int32_t *ends, int32_t *next,
                         int32_t *rowhead) {
  if (n == 0 || m == 0) return;
  setwalk w{items, lengths, elems, mask, pos};
  *count = setclasses(sys, n, m, w, out, ends, next, rowhead);
  flatten(sys, n, items, *count, sortclasses, out, ends, next);
}

void dupsub_classifyparallel(double tol, sysenv *sys, int32_t n, int32_t m, const int32_t *items, int32_t *pos,
                             const int32_t *lengths, const int32_t *mask, const int32_t *const *elems,
                             int32_t sortclasses, int32_t *count, int32_t *out, int32_t *ends, void *handle,
                             dupsub_firstfn first, dupsub_valuefn value, int32_t *next, int32_t *rowhead,
                             double *refvals, double *ratios) {
  *count = 0;
  if (n == 0 || m == 0) return;
  // The pattern pass moves the positions: keep the starting ones meanwhile.
  for (int32_t i = 0; i < n; i++) ratios[i] = pos[items[i]];
  setwalk w{items, lengths, elems, mask, pos};
  int32_t npat = setclasses(sys, n, m, w, out, ends, next, rowhead);
  for (int32_t i = 0; i < n; i++) pos[items[i]] = (int32_t)ratios[i];

  first(handle, pos, out);
  for (int32_t i = 0; i < n; i++) {
    int32_t s = items[i];
    if (w.skip(s)) {
      refvals[s] = value(handle, s);
      pos[s]++;
    }
  }

  // Refine the pattern classes position by position; the open classes are a
  // stack at the front of ends, the finished heads parked at its back.
  int32_t top = npat, nfin = 0;
  while (top > 0) {
    int32_t head = ends[--top];
    if (head == n) sysenv_fatalerror(sys, __FILE__, __LINE__, "i==nil");
    if (next[head] == n) {
      ends[n - 1 - nfin++] = head;
      continue;
    }
    // Ratios at this position; members of one pattern class run out together.
    int32_t rest = n, tail = n, exhausted = n;
    for (int32_t c = head, nc; c != n; c = nc) {
      nc = next[c];
      int32_t s = items[c];
      if (w.skip(s)) {
        ratios[c] = value(handle, s) / refvals[s];
        pos[s]++;
        next[c] = n;
        if (tail == n)
          rest = c;
        else
          next[tail] = c;
        tail = c;
      } else {
        next[c] = exhausted;
        exhausted = c;
      }
    }
    if (exhausted != n) ends[n - 1 - nfin++] = exhausted;
    // Greedy grouping in examination order around the first ungrouped member.
    while (rest != n) {
      int32_t h = rest;
      rest = dupsub_splitchain(next, h, n, [&](int32_t c) {
        double d = ratios[c] - ratios[h];
        return d <= tol && -d <= tol;
      });
      ends[top++] = h;
    }
  }
  for (int32_t u = 0; u < nfin; u++) ends[u] = ends[n - nfin + u];
  *count = nfin;
  flatten(sys, n, items, nfin, sortclasses, out, ends, next);
}
