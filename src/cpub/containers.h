// A string list that keeps many short strings in one character pool, a
// string map giving each distinct key a dense index and a 64-bit value slot,
// a parse status that keeps the first error of a read, and a bit set.
#pragma once
#include <cstdint>

struct sysenv;
struct ioutils_intlist;

struct containers_strlist {
  sysenv *sys;
  uint64_t offcap;    // room for offcap + 1 offsets
  uint64_t count;
  uint64_t *offsets;  // string i starts at offsets[i]
  uint64_t poolcap;
  uint64_t used;
  char *pool;
};

struct containers_strmap {
  sysenv *sys;
  int32_t k;         // 2^k buckets
  int64_t *heads;    // first entry of each bucket, -1 when empty
  int64_t entcap;
  int64_t entcount;
  int64_t *links;    // next entry of the same bucket, -1 at the end
  int64_t *keys;     // string index of each entry's key
  int64_t valcap;
  int64_t valcount;  // equals the number of strings
  int64_t *values;   // per string index, 0 when added; the caller's meaning
  containers_strlist strings;
};

// Codes: 0 no error, 1 out of memory, -1 syntax error; others the caller's.
struct containers_parsestatus {
  sysenv *sys;
  int32_t code;
  int64_t inputline;
  int32_t inputcolumn;
  const char *srcfile;  // where the error was recorded ("?" until then)
  int64_t srcline;
  char *message;        // owned copy of a syntax error's message, or NULL
};

int32_t containers_strlistinit(containers_strlist *l, sysenv *sys);  // 1, or 0 when out of memory
void containers_strlistdestroy(containers_strlist *l);
containers_strlist *containers_strlistcreate(sysenv *sys);
void containers_strlistfree(containers_strlist *l);
int32_t containers_strlistpush(containers_strlist *l, const char *text, int64_t *index);  // 1, or 0
int64_t containers_strlistappend(containers_strlist *l, containers_parsestatus *st, const char *text);
const char *containers_strlistget(const containers_strlist *l, int64_t index);

containers_strmap *containers_strmapcreate(sysenv *sys, int32_t k);
void containers_strmapfree(containers_strmap *m);
uint32_t containers_strmaphash(const containers_strmap *m, const char *key);
void containers_strmapfind(const containers_strmap *m, const char *key, int64_t *index, int32_t *found);
int32_t containers_strmapfindorinsert(containers_strmap *m, const char *key, int64_t *index, int32_t *inserted);
int32_t containers_strmapintern(containers_strmap *m, const char *key, int64_t *index);
int32_t containers_strmapinsert(containers_strmap *m, containers_parsestatus *st, const char *key, int64_t *index,
                                int32_t *inserted);
int32_t containers_strmapadd(containers_strmap *m, containers_parsestatus *st, const char *key, int64_t *index);
int64_t containers_strmapappend(containers_strmap *m, containers_parsestatus *st, const char *key, int64_t *index);
int64_t containers_strmapcount(const containers_strmap *m);
const char *containers_strmapkey(const containers_strmap *m, int64_t index);

void containers_parsestatusinit(containers_parsestatus *st, sysenv *sys);
void containers_parsestatusfree(containers_parsestatus *st);
void containers_syntaxerror(containers_parsestatus *st, const char *srcfile, int64_t srcline, int64_t inputline,
                            int32_t inputcolumn, const char *message);
void containers_outofmemory(containers_parsestatus *st, const char *srcfile, int64_t srcline);
void containers_seterror(containers_parsestatus *st, const char *srcfile, int64_t srcline, int32_t code);

// n bits in n / 32 + 1 zeroed words of an integer list (count 0).
ioutils_intlist *containers_bitsetcreate(sysenv *sys, int64_t n);
void containers_bitsetfree(ioutils_intlist *b);

[[noreturn]] void containers_assertfail(const char *expr, const char *file, int32_t line);
