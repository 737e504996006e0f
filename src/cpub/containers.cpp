// String list, string map, parse status and bit set.
#include "cpub/containers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpub/ioutils.h"
#include "cpub/sysenv.h"

// ---------------------------------------------------------------------------
// String list
// ---------------------------------------------------------------------------

int32_t containers_strlistinit(containers_strlist *l, sysenv *sys) {
  if (!l) return 1;
  memset(l, 0, sizeof *l);
  l->sys = sys;
  // There is one more offset than the capacity of 128 because a push writes offsets[count + 1].
  // Zeroing makes offsets[0] the start of the first string.
  l->offsets = SYSENV_CALLOC(sys, uint64_t, 129);
  l->pool = l->offsets ? SYSENV_ALLOC(sys, char, 1024) : nullptr;
  if (!l->pool) {
    if (l->offsets) SYSENV_FREE(sys, l->offsets);
    return 0;
  }
  l->offcap = 128;
  l->poolcap = 1024;
  return 1;
}

// Releases the buffers but not the struct itself, so it also serves a list embedded in another
// struct, such as the map's strings.
void containers_strlistdestroy(containers_strlist *l) {
  if (!l) return;
  if (l->offsets) SYSENV_FREE(l->sys, l->offsets);
  if (l->pool) SYSENV_FREE(l->sys, l->pool);
  l->count = l->used = l->offcap = l->poolcap = 0;
}

containers_strlist *containers_strlistcreate(sysenv *sys) {
  containers_strlist *l = SYSENV_CALLOC(sys, containers_strlist, 1);
  if (!l) return nullptr;
  if (!containers_strlistinit(l, sys)) {
    SYSENV_FREE(sys, l);
    return nullptr;
  }
  return l;
}

void containers_strlistfree(containers_strlist *l) {
  if (!l) return;
  sysenv *sys = l->sys;
  containers_strlistdestroy(l);
  SYSENV_FREE(sys, l);
}

// Stores a copy of text, duplicates included, and gives its index. On failure the count and the
// stored strings are unchanged. text must not point into this list's own pool, because growth may
// move the pool before the copy is made.
int32_t containers_strlistpush(containers_strlist *l, const char *text, int64_t *index) {
  uint64_t len = strlen(text);
  if (l->count >= l->offcap) {
    // A full list of 128 strings grows to 257 offsets with an offcap of 256, which keeps the one
    // extra slot.
    uint64_t *o = SYSENV_REALLOC(l->sys, uint64_t, l->offsets, 2 * l->count + 1);
    if (!o) return 0;
    l->offsets = o;
    l->offcap = 2 * l->count;
  }
  if (l->used + len + 1 >= l->poolcap) {
    uint64_t cap = 2 * l->poolcap;
    // Doubling may not be enough for a long string: with poolcap 1024, used 1000 and length 3000,
    // the need of 4001 exceeds 2048 and becomes the capacity.
    if (l->used + len + 1 > cap) cap = l->used + len + 1;
    char *p = SYSENV_REALLOC(l->sys, char, l->pool, cap + 1);
    if (!p) return 0;
    l->pool = p;
    l->poolcap = cap;
  }
  memcpy(l->pool + l->used, text, len + 1);
  // The start of the next string is fixed here and counts the terminating zero: after "ab" and "c"
  // the offsets are 0, 3, 5.
  l->offsets[l->count + 1] = l->offsets[l->count] + len + 1;
  l->used += len + 1;
  *index = (int64_t)l->count++;
  return 1;
}

// Returns -1 without touching the list once st holds an error, so a caller can make several
// appends and test the status afterwards.
int64_t containers_strlistappend(containers_strlist *l, containers_parsestatus *st, const char *text) {
  if (st->code) return -1;
  int64_t index;
  if (!containers_strlistpush(l, text, &index)) {
    containers_outofmemory(st, __FILE__, __LINE__);
    return -1;
  }
  return index;
}

// The index is not checked and must be below count. The pointer goes stale when a later push moves
// the pool.
const char *containers_strlistget(const containers_strlist *l, int64_t index) {
  return l->pool + l->offsets[index];
}

// ---------------------------------------------------------------------------
// String map
// ---------------------------------------------------------------------------

namespace {

// Multiplicative hash in wrapping 32-bit arithmetic. The cast to signed char gives bytes above 127
// the same value whether or not plain char is signed. "a" hashes to 97 + 65599 * 5381 = 352988316.
uint32_t hashkey(const char *key) {
  uint32_t h = 5381;
  for (const char *p = key; *p; p++) h = (uint32_t)(int32_t)(signed char)*p + 65599u * h;
  return h;
}

// Masking keeps the low k bits, which works because the bucket count is a power of two: with k =
// 3, hash 352988316 falls in bucket 4.
inline uint32_t bucket(const containers_strmap *m, uint32_t h) { return h & ((1u << m->k) - 1); }

}  // namespace

containers_strmap *containers_strmapcreate(sysenv *sys, int32_t k) {
  if (k < 0 || k > 40) return nullptr;
  containers_strmap *m = SYSENV_CALLOC(sys, containers_strmap, 1);
  if (!m) return nullptr;
  m->sys = sys;
  m->k = k;
  int64_t nb = (int64_t)1 << k;
  // k = 3 gives 8 buckets and room for 80 entries, the same ten per bucket at which an insert
  // doubles the buckets.
  m->entcap = m->valcap = 10 * nb;
  m->heads = SYSENV_ALLOC(sys, int64_t, nb);
  m->links = SYSENV_ALLOC(sys, int64_t, m->entcap);
  m->keys = SYSENV_ALLOC(sys, int64_t, m->entcap);
  m->values = SYSENV_ALLOC(sys, int64_t, m->valcap);
  if (!m->heads || !m->links || !m->keys || !m->values || !containers_strlistinit(&m->strings, sys)) {
    // A failed containers_strlistinit has already released its offsets, so the pointers are
    // cleared to keep containers_strmapfree from releasing them again.
    m->strings.offsets = nullptr;
    m->strings.pool = nullptr;
    containers_strmapfree(m);
    return nullptr;
  }
  for (int64_t i = 0; i < nb; i++) m->heads[i] = -1;
  return m;
}

// Also takes the half-built map of a failed create, hence the test before each array is released.
void containers_strmapfree(containers_strmap *m) {
  if (!m) return;
  sysenv *sys = m->sys;
  if (m->heads) SYSENV_FREE(sys, m->heads);
  if (m->links) SYSENV_FREE(sys, m->links);
  if (m->keys) SYSENV_FREE(sys, m->keys);
  if (m->values) SYSENV_FREE(sys, m->values);
  m->strings.sys = sys;
  containers_strlistdestroy(&m->strings);
  SYSENV_FREE(sys, m);
}

uint32_t containers_strmaphash(const containers_strmap *m, const char *key) { return bucket(m, hashkey(key)); }

// Walks the key's bucket chain comparing text. When the key is absent, *index is left as it was,
// so test *found first.
void containers_strmapfind(const containers_strmap *m, const char *key, int64_t *index, int32_t *found) {
  *found = 0;
  for (int64_t e = m->heads[bucket(m, hashkey(key))]; e >= 0; e = m->links[e]) {
    if (strcmp(containers_strlistget(&m->strings, m->keys[e]), key) == 0) {
      *found = 1;
      *index = m->keys[e];
      return;
    }
  }
}

// Looks the key up and, if it is absent, adds it with value 0. Returns 0 when memory is short;
// *index and *inserted mean something only after a return of 1.
int32_t containers_strmapfindorinsert(containers_strmap *m, const char *key, int64_t *index, int32_t *inserted) {
  if (inserted) *inserted = 0;
  uint32_t h = hashkey(key);
  uint32_t b = bucket(m, h);
  for (int64_t e = m->heads[b]; e >= 0; e = m->links[e]) {
    if (strcmp(containers_strlistget(&m->strings, m->keys[e]), key) == 0) {
      *index = m->keys[e];
      return 1;
    }
  }
  if (inserted) *inserted = 1;
  sysenv *sys = m->sys;
  if (m->entcount >= m->entcap) {
    int64_t cap = 2 * m->entcap;
    int64_t *keys = SYSENV_REALLOC(sys, int64_t, m->keys, cap);
    if (!keys) return 0;
    m->keys = keys;
    int64_t *links = SYSENV_REALLOC(sys, int64_t, m->links, cap);
    if (!links) return 0;
    m->links = links;
    // The capacity rises only once both arrays have grown. If the second fails, keys is merely
    // larger than recorded.
    m->entcap = cap;
  }
  if (m->entcount >= 10 * ((int64_t)1 << m->k)) {
    // Ten entries per bucket on average: double the buckets and rehash.
    int64_t nb = (int64_t)1 << (m->k + 1);
    int64_t *heads = SYSENV_REALLOC(sys, int64_t, m->heads, nb);
    if (!heads) return 0;
    m->heads = heads;
    m->k++;
    for (int64_t i = 0; i < nb; i++) m->heads[i] = -1;
    // Hashes are not stored, so each entry's bucket is computed again from its key text, and
    // relinking every entry replaces the old chains.
    for (int64_t i = 0; i < m->entcount; i++) {
      uint32_t bi = bucket(m, hashkey(containers_strlistget(&m->strings, m->keys[i])));
      m->links[i] = m->heads[bi];
      m->heads[bi] = i;
    }
    // The new key's bucket was taken with the old k and could now name the wrong chain.
    b = bucket(m, h);
  }
  if (m->valcount >= m->valcap) {
    int64_t *v = SYSENV_REALLOC(sys, int64_t, m->values, 2 * m->valcap);
    if (!v) return 0;
    m->values = v;
    m->valcap *= 2;
  }
  int64_t s;
  // This is the last step that can fail; the new entry is linked only after it succeeds, so the
  // chains never name a missing string.
  if (!containers_strlistpush(&m->strings, key, &s)) return 0;
  int64_t e = m->entcount;
  m->keys[e] = s;
  m->links[e] = m->heads[b];
  m->heads[b] = e;
  m->valcount++;
  // Values go by string index s, not entry index e. The two differ once containers_strmapappend
  // has added strings that have no entry.
  m->values[s] = 0;
  *index = s;
  m->entcount++;
  return 1;
}

int32_t containers_strmapintern(containers_strmap *m, const char *key, int64_t *index) {
  return containers_strmapfindorinsert(m, key, index, nullptr);
}

int32_t containers_strmapinsert(containers_strmap *m, containers_parsestatus *st, const char *key, int64_t *index,
                                int32_t *inserted) {
  if (st->code) return 0;
  int32_t r = containers_strmapfindorinsert(m, key, index, inserted);
  if (!r) containers_outofmemory(st, __FILE__, __LINE__);
  return r;
}

int32_t containers_strmapadd(containers_strmap *m, containers_parsestatus *st, const char *key, int64_t *index) {
  return containers_strmapinsert(m, st, key, index, nullptr);
}

// Adds the key as a string with a zero value slot but no hash entry, so lookups don't find it and
// repeated keys get separate indexes. Returns the index, or -1.
int64_t containers_strmapappend(containers_strmap *m, containers_parsestatus *st, const char *key, int64_t *index) {
  if (st->code) return -1;
  if (m->valcount >= m->valcap) {
    int64_t *v = SYSENV_REALLOC(m->sys, int64_t, m->values, 2 * m->valcap);
    if (!v) {
      containers_outofmemory(st, __FILE__, __LINE__);
      return -1;
    }
    m->values = v;
    m->valcap *= 2;
  }
  int64_t s;
  if (!containers_strlistpush(&m->strings, key, &s)) {
    containers_outofmemory(st, __FILE__, __LINE__);
    return -1;
  }
  m->values[s] = 0;
  m->valcount++;
  if (index) *index = s;
  return s;
}

int64_t containers_strmapcount(const containers_strmap *m) { return (int64_t)m->strings.count; }

const char *containers_strmapkey(const containers_strmap *m, int64_t index) {
  return containers_strlistget(&m->strings, index);
}

// ---------------------------------------------------------------------------
// Parse status
// ---------------------------------------------------------------------------

void containers_parsestatusinit(containers_parsestatus *st, sysenv *sys) {
  memset(st, 0, sizeof *st);
  st->sys = sys;
  st->srcfile = "?";
}

// Releases only the message; the status struct stays the caller's.
void containers_parsestatusfree(containers_parsestatus *st) {
  if (st->message) SYSENV_FREE(st->sys, st->message);
}

void containers_syntaxerror(containers_parsestatus *st, const char *srcfile, int64_t srcline, int64_t inputline,
                            int32_t inputcolumn, const char *message) {
  // The first error is kept; later ones are neither recorded nor printed.
  if (st->code) return;
  st->code = -1;
  st->inputline = inputline;
  st->inputcolumn = inputcolumn;
  st->srcfile = srcfile;
  st->srcline = srcline;
  st->message = message ? sysenv_strdup(st->sys, __FILE__, __LINE__, message) : nullptr;
  if (message)
    fprintf(stderr, "%s:%lld: Syntax error %lld:%d: %s\n", srcfile, (long long)srcline, (long long)inputline,
            inputcolumn, message);
  else
    fprintf(stderr, "%s:%lld: Syntax error %lld:%d\n", srcfile, (long long)srcline, (long long)inputline,
            inputcolumn);
}

// Records a code without an input position. srcfile is kept as a pointer, so it must outlive the
// status, as __FILE__ does.
void containers_seterror(containers_parsestatus *st, const char *srcfile, int64_t srcline, int32_t code) {
  if (code == 0 || st->code) return;
  st->code = code;
  st->srcfile = srcfile;
  st->srcline = srcline;
  st->inputline = 0;
  st->inputcolumn = 0;
}

void containers_outofmemory(containers_parsestatus *st, const char *srcfile, int64_t srcline) {
  containers_seterror(st, srcfile, srcline, 1);
}

// ---------------------------------------------------------------------------
// Bit set and assertion printer
// ---------------------------------------------------------------------------

ioutils_intlist *containers_bitsetcreate(sysenv *sys, int64_t n) {
  if (n < 0) return nullptr;
  // The extra word covers a partial last one: n = 33 gives 2 words, and n = 0 still gives 1.
  return ioutils_intlistcreate(sys, n / 32 + 1);
}

void containers_bitsetfree(ioutils_intlist *b) { ioutils_intlistfree(b); }

void containers_assertfail(const char *expr, const char *file, int32_t line) {
  printf("Assertion '%s' failed at %s:%d.\n", expr, file, line);
  // abort need not flush stdio buffers, so the message could be lost without this.
  fflush(stdout);
  abort();
}
