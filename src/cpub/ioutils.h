// Building blocks of the text readers and writers:
// - the callback text source (a caller's handle with read, write and end tests);
// - the scanner: the consumed position in the input over a chain of 16 KiB
//   blocks, with unlimited push-back and character, line and column counters;
// - look-ahead cursors that read ahead of the scanner without consuming and
//   are finally committed to it;
// - the token buffer (code points, with conversions to text, doubles and
//   integers) and a stack of reusable token buffers;
// - typed vectors, integer and double lists and a word arena.
#pragma once
#include <cstdint>

struct sysenv;
struct dtoaenv;

// ---------------------------------------------------------------------------
// Callback text source
// ---------------------------------------------------------------------------

typedef uint64_t (*ioutils_readfn)(void *handle, void *buffer, uint64_t capacity);  // 0: end of input
typedef uint64_t (*ioutils_writefn)(void *handle, const void *bytes, uint64_t count);
typedef int32_t (*ioutils_atendfn)(void *handle);  // nonzero at the end of input

struct ioutils_source {
  void *handle;
  sysenv *sys;
  ioutils_readfn read;
  ioutils_writefn write;
  ioutils_atendfn atend;
};

// The allocation is charged to the caller's file and line.
ioutils_source *ioutils_sourcecreate(const char *file, int32_t line, sysenv *sys, void *handle, ioutils_readfn read,
                                     ioutils_writefn write, ioutils_atendfn atend);
// The same, charged to this module.
ioutils_source *ioutils_sourcenew(sysenv *sys, void *handle, ioutils_readfn read, ioutils_writefn write,
                                  ioutils_atendfn atend);
void ioutils_sourcefree(ioutils_source *src);
uint64_t ioutils_sourceread(ioutils_source *src, void *buffer, uint64_t capacity);
int32_t ioutils_sourceatend(ioutils_source *src);
uint64_t ioutils_sourcewrite(ioutils_source *src, const void *bytes, uint64_t count);

// Read callbacks for the common sources. A string: its bytes in order. An
// open buffered file: a read that ends with the end-of-file status still
// hands out its bytes, any other file status ends the input. And an end test
// that never says the end (the reads do).
struct sysfile;
struct ioutils_stringhandle {
  const char *text;
  uint64_t length;
  uint64_t position;
};
uint64_t ioutils_stringread(void *handle, void *buffer, uint64_t capacity);
struct ioutils_filehandle {
  sysfile *file;
  int32_t status;
};
uint64_t ioutils_fileread(void *handle, void *buffer, uint64_t capacity);
int32_t ioutils_noatend(void *handle);

// ---------------------------------------------------------------------------
// Scanner and look-ahead cursors
// ---------------------------------------------------------------------------

enum : int32_t { IOUTILS_BLOCKSIZE = 16384 };

struct ioutils_block {
  sysenv *sys;
  uint64_t length;        // bytes valid
  ioutils_block *next;    // later input
  ioutils_block *prev;    // earlier input
  unsigned char data[IOUTILS_BLOCKSIZE];
};
int32_t ioutils_blockisfull(const ioutils_block *b);
int32_t ioutils_blockisfirst(const ioutils_block *b);

// Counters are 64-bit: a large file has more than 2^31 characters.
struct ioutils_scanner {
  sysenv *sys;
  ioutils_source *src;   // borrowed
  ioutils_block *block;  // the oldest block still needed
  uint64_t pos;          // next byte in block
  int32_t end;           // the source delivered nothing
  int64_t count;         // bytes consumed
  int64_t line;          // from 1
  int64_t column;        // of the next byte, from 1
};

struct ioutils_cursor {
  sysenv *sys;
  int32_t end;
  ioutils_block *block;
  ioutils_scanner *scanner;  // borrowed
  uint64_t pos;
  int64_t count;
  int64_t line;
  int64_t column;
};

ioutils_scanner *ioutils_scannercreate(sysenv *sys, ioutils_source *src);
void ioutils_scannerfree(ioutils_scanner *sc);
int32_t ioutils_scannergetc(ioutils_scanner *sc);
int32_t ioutils_scannerpeek(ioutils_scanner *sc);
int32_t ioutils_scannerungetc(ioutils_scanner *sc, int32_t byte);  // 0, or 1 when out of memory
int32_t ioutils_scannerungets(ioutils_scanner *sc, const char *text);
int32_t ioutils_scannermatch(ioutils_scanner *sc, const char *text);  // 1 when the next bytes are text
void ioutils_scannerskip(ioutils_scanner *sc, uint64_t n);
void ioutils_scannerpos(const ioutils_scanner *sc, int64_t *count, int64_t *line);
void ioutils_scannercolumn(const ioutils_scanner *sc, int64_t *column);
void ioutils_scannercommit(ioutils_scanner *sc, const ioutils_cursor *cur);

ioutils_cursor *ioutils_cursorcreate(sysenv *sys, ioutils_scanner *sc);
void ioutils_cursorfree(ioutils_cursor *cur);
int32_t ioutils_cursorgetc(ioutils_cursor *cur);
void ioutils_cursorreset(ioutils_cursor *cur);
void ioutils_cursorcopy(ioutils_cursor *dst, const ioutils_cursor *src);
int32_t ioutils_cursorequal(const ioutils_cursor *a, const ioutils_cursor *b);
void ioutils_cursorback(ioutils_cursor *cur, uint64_t n);
void ioutils_cursorpos(const ioutils_cursor *cur, int64_t *count, int64_t *line);
void ioutils_cursorcolumn(const ioutils_cursor *cur, int64_t *column);

// ---------------------------------------------------------------------------
// Token buffer and token list
// ---------------------------------------------------------------------------

struct ioutils_token {
  sysenv *sys;
  dtoaenv *conv;
  uint64_t textcap;
  char *text;      // 8-bit copy, made on demand
  uint64_t cpcap;  // 512 at creation
  uint64_t len;
  int32_t *cp;     // entries from len to cpcap are 0
};

// Results of the integer conversions.
enum : int32_t { IOUTILS_TOKEN_OK = 0, IOUTILS_TOKEN_NOMEM = 1, IOUTILS_TOKEN_RANGE = 2 };

ioutils_token *ioutils_tokencreate(sysenv *sys);
void ioutils_tokenfree(ioutils_token *t);
int32_t ioutils_tokenclear(ioutils_token *t);
int32_t ioutils_tokengrow(ioutils_token *t);
int32_t ioutils_tokenaddchar(ioutils_token *t, int32_t value);
int32_t ioutils_tokenaddstring(ioutils_token *t, const char *text);
int32_t ioutils_tokenpop(ioutils_token *t);
uint64_t ioutils_tokenlen(const ioutils_token *t);
const char *ioutils_tokentext(ioutils_token *t);
// 1 with the value; "inf" words (a "-" allowed in front) give +-1 with *isinf 1.
int32_t ioutils_tokentodouble(ioutils_token *t, double *value, int32_t *isinf);
// Leading white space, optional sign, decimal digits; the rest is ignored.
// IOUTILS_TOKEN_RANGE, with the value clamped, when it does not fit;
// IOUTILS_TOKEN_NOMEM, with the value 0, when the text cannot be made.
int32_t ioutils_tokentoint32(ioutils_token *t, int32_t *value);
int32_t ioutils_tokentoint64(ioutils_token *t, int64_t *value);
int32_t ioutils_tokenisinteger(const ioutils_token *t);
int32_t ioutils_tokenupper(ioutils_token *t);
int32_t ioutils_tokenlower(ioutils_token *t);
int32_t ioutils_tokentrim(ioutils_token *t);

struct ioutils_tokenlist {
  sysenv *sys;
  int64_t capacity;
  int64_t count;
  ioutils_token **slots;
};

ioutils_tokenlist *ioutils_tokenlistcreate(sysenv *sys);
void ioutils_tokenlistfree(ioutils_tokenlist *l);
int32_t ioutils_tokenlistnext(ioutils_tokenlist *l, ioutils_token **out);
void ioutils_tokenlistrelease(ioutils_tokenlist *l, ioutils_token **ptoken);

// ---------------------------------------------------------------------------
// Typed vectors: 1 for success, 0 for failure
// ---------------------------------------------------------------------------

struct ioutils_tvector {
  sysenv *sys;
  void *data;
  uint64_t capacity;
  uint64_t count;
  uint64_t elsize;
};

#define IOUTILS_TVECTOR_DECL(prefix, T, ...)                                   \
  ioutils_tvector *prefix##create(sysenv *sys, uint64_t capacity __VA_ARGS__); \
  void prefix##free(ioutils_tvector *v);                                      \
  int32_t prefix##push(ioutils_tvector *v, T value);                          \
  int32_t prefix##append(ioutils_tvector *v, uint64_t n, const T *src);       \
  int32_t prefix##resize(ioutils_tvector *v, uint64_t n);                     \
  void prefix##clear(ioutils_tvector *v);                                     \
  T prefix##get(const ioutils_tvector *v, int64_t index);                     \
  T *prefix##data(ioutils_tvector *v);                                        \
  void prefix##set(ioutils_tvector *v, int64_t index, T value);               \
  uint64_t prefix##len(const ioutils_tvector *v);

IOUTILS_TVECTOR_DECL(ioutils_i32vec, int32_t)
IOUTILS_TVECTOR_DECL(ioutils_i64vec, int64_t, , const char *file, int32_t line)
IOUTILS_TVECTOR_DECL(ioutils_charvec, char, , const char *file, int32_t line)
IOUTILS_TVECTOR_DECL(ioutils_dblvec, double)
#undef IOUTILS_TVECTOR_DECL

// ---------------------------------------------------------------------------
// Integer list and list of doubles: 0 for success, 1 for out of memory
// ---------------------------------------------------------------------------

struct ioutils_intlist {
  sysenv *sys;
  int64_t capacity;
  int64_t count;
  int32_t *items;
};

struct ioutils_dbllist {
  sysenv *sys;
  int64_t capacity;
  int64_t count;
  double *items;
};

ioutils_intlist *ioutils_intlistcreate(sysenv *sys, int64_t capacity);
void ioutils_intlistfree(ioutils_intlist *l);
int32_t ioutils_intlistpush(ioutils_intlist *l, int32_t value);
int32_t ioutils_intlistgrow(ioutils_intlist *l, int64_t n);  // new items are not initialised
int32_t ioutils_intlistclear(ioutils_intlist *l);
int32_t ioutils_intlistget(const ioutils_intlist *l, int64_t index);
int32_t *ioutils_intlistdata(ioutils_intlist *l);
void ioutils_intlistset(ioutils_intlist *l, int64_t index, int32_t value);
int64_t ioutils_intlistlen(const ioutils_intlist *l);

ioutils_dbllist *ioutils_dbllistcreate(sysenv *sys, int64_t capacity);
void ioutils_dbllistfree(ioutils_dbllist *l);
int32_t ioutils_dbllistpush(ioutils_dbllist *l, double value);
int32_t ioutils_dbllistgrow(ioutils_dbllist *l, int64_t n);
int32_t ioutils_dbllistclear(ioutils_dbllist *l);
double ioutils_dbllistget(const ioutils_dbllist *l, int64_t index);
double *ioutils_dbllistdata(ioutils_dbllist *l);
void ioutils_dbllistset(ioutils_dbllist *l, int64_t index, double value);
int64_t ioutils_dbllistlen(const ioutils_dbllist *l);

// ---------------------------------------------------------------------------
// Word arena: runs of 32- or 64-bit items handed out and read back in order
// ---------------------------------------------------------------------------

struct ioutils_arena {
  void *data;
  uint64_t capacity;   // bytes
  uint64_t remaining;  // bytes still free
  uint64_t used;       // bytes handed out
  sysenv *sys;
};

struct ioutils_arenareader {
  const ioutils_arena *arena;
  uint64_t offset;
};

int32_t ioutils_arenainit(ioutils_arena *a, sysenv *sys, uint64_t items, uint64_t itemsize);
int32_t ioutils_arenarelease(ioutils_arena *a);
ioutils_arena *ioutils_arenacreate(sysenv *sys, uint64_t items, uint64_t itemsize);
void ioutils_arenafree(ioutils_arena **pa);
uint64_t ioutils_arenaremaining(const ioutils_arena *a);
int32_t *ioutils_arenatake32(ioutils_arena *a, uint64_t n);
int64_t *ioutils_arenatake64(ioutils_arena *a, uint64_t n);
void ioutils_arenareaderinit(ioutils_arenareader *r, const ioutils_arena *a);
int32_t *ioutils_arenaread32(ioutils_arenareader *r, uint64_t n);
int64_t *ioutils_arenaread64(ioutils_arenareader *r, uint64_t n);
int32_t *ioutils_arenaat32(const ioutils_arenareader *r, uint64_t offset, uint64_t n);
int64_t *ioutils_arenaat64(const ioutils_arenareader *r, uint64_t offset, uint64_t n);
