// PTF reader: the character, token, domain, expression and section readers,
// the parsed model and the building of the task from it.
#include "lyrax/lyraxrpptask.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpub/containers.h"
#include "cpub/ioutils.h"
#include "cpub/stream.h"
#include "cpub/sysenv.h"
#include "cpub/sysfile.h"
#include "lyrax.h"
#include "lyrax/lrxres.h"
#include "lyrax/lyraxdat.h"
#include "lyrax/lyraxdef.h"

namespace {

const char *const kSrc = "src/lyrax/lyraxrpptask";

// Domain codes. Bit 256 marks the cone and semidefinite codes.
enum : int32_t {
  DOM_FREE = 0,
  DOM_LO = 1,
  DOM_UP = 2,
  DOM_RA = 3,
  DOM_FX = 7,
  DOM_CONE = 256,
  DOM_SOC = 257,
  DOM_RSOC = 258,
  DOM_PPOW = 259,
  DOM_DPOW = 260,
  DOM_PEXP = 261,
  DOM_DEXP = 262,
  DOM_ZERO = 263,
  DOM_PSD = 265,
};

// ---------------------------------------------------------------------------
// Typed vectors of the model (the library's own), with short accessors.

ioutils_tvector *newi32(sysenv *sys) { return ioutils_i32veccreate(sys, 16); }
ioutils_tvector *newi64(sysenv *sys) { return ioutils_i64veccreate(sys, 16, __FILE__, __LINE__); }
ioutils_tvector *newdbl(sysenv *sys) { return ioutils_dblveccreate(sys, 16); }
int32_t *i32(ioutils_tvector *v) { return ioutils_i32vecdata(v); }
int64_t *i64(ioutils_tvector *v) { return ioutils_i64vecdata(v); }
double *dbl(ioutils_tvector *v) { return ioutils_dblvecdata(v); }
int64_t len(const ioutils_tvector *v) { return (int64_t)v->count; }

// ---------------------------------------------------------------------------
// Row store: per row a constant and three term ranges (compressed form).

struct ptfrows {
  ioutils_tvector *constant;                        // per row
  ioutils_tvector *linptr, *elmptr, *sdpptr;        // per row plus one
  ioutils_tvector *linent, *linval;                 // linear terms: variable entry, coefficient
  ioutils_tvector *elment, *elmij, *elmval, *elmpos;  // element terms: block entry, (i, j), value, (line, column)
  ioutils_tvector *sdpent, *sdppair, *sdppos;       // semidefinite terms: block entry, first pair, (line, column)
  ioutils_tvector *pairmat, *pairw;                 // (matrix entry, weight) pairs
};

void rowsfree(sysenv *sys, ptfrows *r) {
  if (!r) return;
  ioutils_tvector *all[] = {r->constant, r->linptr, r->elmptr, r->sdpptr, r->linent, r->linval, r->elment, r->elmij,
                            r->elmval, r->elmpos, r->sdpent, r->sdppair, r->sdppos, r->pairmat, r->pairw};
  for (ioutils_tvector *v : all) ioutils_i64vecfree(v);
  SYSENV_FREE(sys, r);
}

ptfrows *rowscreate(sysenv *sys) {
  ptfrows *r = SYSENV_CALLOC(sys, ptfrows, 1);
  if (!r) return nullptr;
  r->constant = newdbl(sys);
  r->linptr = newi64(sys);
  r->elmptr = newi64(sys);
  r->sdpptr = newi64(sys);
  r->linent = newi64(sys);
  r->linval = newdbl(sys);
  r->elment = newi64(sys);
  r->elmij = newi32(sys);
  r->elmval = newdbl(sys);
  r->elmpos = newi64(sys);
  r->sdpent = newi64(sys);
  r->sdppair = newi64(sys);
  r->sdppos = newi64(sys);
  r->pairmat = newi64(sys);
  r->pairw = newdbl(sys);
  ioutils_tvector *all[] = {r->constant, r->linptr, r->elmptr, r->sdpptr, r->linent, r->linval, r->elment, r->elmij,
                            r->elmval, r->elmpos, r->sdpent, r->sdppair, r->sdppos, r->pairmat, r->pairw};
  bool ok = true;
  for (ioutils_tvector *v : all) ok = ok && v;
  const int64_t zero = 0;
  if (ok) ok = ioutils_i64vecpush(r->linptr, zero) && ioutils_i64vecpush(r->elmptr, zero) &&
               ioutils_i64vecpush(r->sdpptr, zero) && ioutils_i64vecpush(r->sdppair, zero);
  if (!ok) {
    rowsfree(sys, r);
    return nullptr;
  }
  return r;
}

int64_t numrows(const ptfrows *r) { return len(r->constant); }

// ---------------------------------------------------------------------------
// Block list: per block its name entry, domain, size, parameters and member
// range; per member its name entry (-1 when unnamed), bounds and block. A
// matrix variable's block read without its members' names holds no members:
// its elements are reached through the block, and n(n+1)/2 unnamed members
// would cost memory quadratic in its dimension.

struct ptfblocks {
  ioutils_tvector *entry, *code, *size, *dim, *par, *mptr;  // par: two per block
  ioutils_tvector *mname, *mcode, *mbound, *mblock;        // mbound: two per member
};

void blocksfree(sysenv *sys, ptfblocks *b) {
  if (!b) return;
  ioutils_tvector *all[] = {b->entry, b->code, b->size, b->dim, b->par, b->mptr, b->mname, b->mcode, b->mbound, b->mblock};
  for (ioutils_tvector *v : all) ioutils_i64vecfree(v);
  SYSENV_FREE(sys, b);
}

ptfblocks *blockscreate(sysenv *sys) {
  ptfblocks *b = SYSENV_CALLOC(sys, ptfblocks, 1);
  if (!b) return nullptr;
  b->entry = newi64(sys);
  b->code = newi32(sys);
  b->size = newi32(sys);
  b->dim = newi32(sys);
  b->par = newdbl(sys);
  b->mptr = newi64(sys);
  b->mname = newi64(sys);
  b->mcode = newi32(sys);
  b->mbound = newdbl(sys);
  b->mblock = newi32(sys);
  ioutils_tvector *all[] = {b->entry, b->code, b->size, b->dim, b->par, b->mptr, b->mname, b->mcode, b->mbound, b->mblock};
  bool ok = true;
  for (ioutils_tvector *v : all) ok = ok && v;
  if (ok) ok = ioutils_i64vecpush(b->mptr, 0);
  if (!ok) {
    blocksfree(sys, b);
    return nullptr;
  }
  return b;
}

int64_t numblocks(const ptfblocks *b) { return len(b->code); }
int64_t nummembers(const ptfblocks *b) { return len(b->mcode); }

// ---------------------------------------------------------------------------
// The parsed model.

// Name kinds, in the order in which undeclared names are looked for.
enum : int32_t { NK_VAR = 0, NK_VBLOCK = 1, NK_CON = 2, NK_CBLOCK = 3, NK_MAT = 4, NK_COUNT = 5 };
const char *const kKindName[NK_COUNT] = {"variable", "variable block", "constraint", "constraint block", "matrix"};

struct ptfmodel {
  sysenv *sys;
  ioutils_token *taskname, *objname;
  containers_strmap *table[NK_COUNT];     // lookup key -> entry, with the entry's value word
  containers_strlist *names[NK_MAT];      // name text without tag, by entry (no list for matrices)
  int32_t sense;                          // 1 minimize, 0 maximize
  ptfrows *obj, *cons;
  ptfblocks *cblocks, *vblocks;
  ioutils_tvector *integers;              // variable entries
  ioutils_tvector *matent, *matdim, *matptr;  // per matrix; matptr has one more
  ioutils_tvector *matrow, *matcol, *matval;  // entries, row >= column
};

void modelfree(ptfmodel *m) {
  if (!m) return;
  sysenv *sys = m->sys;
  ioutils_tokenfree(m->taskname);
  ioutils_tokenfree(m->objname);
  for (int32_t k = 0; k < NK_COUNT; k++) containers_strmapfree(m->table[k]);
  for (int32_t k = 0; k < NK_MAT; k++) containers_strlistfree(m->names[k]);
  rowsfree(sys, m->obj);
  rowsfree(sys, m->cons);
  blocksfree(sys, m->cblocks);
  blocksfree(sys, m->vblocks);
  ioutils_tvector *all[] = {m->integers, m->matent, m->matdim, m->matptr, m->matrow, m->matcol, m->matval};
  for (ioutils_tvector *v : all) ioutils_i64vecfree(v);
  SYSENV_FREE(sys, m);
}

ptfmodel *modelcreate(sysenv *sys) {
  ptfmodel *m = SYSENV_CALLOC(sys, ptfmodel, 1);
  if (!m) return nullptr;
  m->sys = sys;
  m->taskname = ioutils_tokencreate(sys);
  m->objname = ioutils_tokencreate(sys);
  bool ok = m->taskname && m->objname;
  for (int32_t k = 0; k < NK_COUNT; k++) {
    m->table[k] = containers_strmapcreate(sys, k == NK_MAT ? 5 : 8);
    ok = ok && m->table[k];
  }
  for (int32_t k = 0; k < NK_MAT; k++) {
    m->names[k] = containers_strlistcreate(sys);
    ok = ok && m->names[k];
  }
  m->obj = rowscreate(sys);
  m->cons = rowscreate(sys);
  m->cblocks = blockscreate(sys);
  m->vblocks = blockscreate(sys);
  m->integers = ioutils_i64veccreate(sys, 128, __FILE__, __LINE__);
  m->matent = ioutils_i64veccreate(sys, 128, __FILE__, __LINE__);
  m->matdim = ioutils_i32veccreate(sys, 128);
  m->matptr = ioutils_i64veccreate(sys, 128, __FILE__, __LINE__);
  m->matrow = ioutils_i32veccreate(sys, 128);
  m->matcol = ioutils_i32veccreate(sys, 128);
  m->matval = ioutils_dblveccreate(sys, 128);
  ok = ok && m->obj && m->cons && m->cblocks && m->vblocks && m->integers && m->matent && m->matdim && m->matptr &&
       m->matrow && m->matcol && m->matval;
  if (ok) ok = ioutils_i64vecpush(m->matptr, 0);
  if (!ok) {
    modelfree(m);
    return nullptr;
  }
  return m;
}

// ---------------------------------------------------------------------------
// Reading state and the character layer.

struct ptfreader {
  stream *in;
  int64_t line;       // from 1
  uint64_t linestart;  // the stream's byte count at the start of the line
  containers_parsestatus *st;
  ptfmodel *model;
  ioutils_token *tok, *key;  // the last reference: name text and lookup key
  ioutils_token *num;        // numbers and keywords
  lyraxtask *task;
};

// Where the next byte stands.
struct ptfpos {
  int64_t line;
  int32_t column;
};

ptfpos position(const ptfreader *rd) {
  const uint64_t col = stream_bytecount(rd->in) - rd->linestart + 1;
  return {rd->line, col > (uint64_t)INT32_MAX ? INT32_MAX : (int32_t)col};
}

void errorat(ptfreader *rd, int32_t srcline, ptfpos at, const char *message) {
  containers_syntaxerror(rd->st, kSrc, srcline, at.line, at.column, message);
}

// A syntax error at the next byte (the one that could not be taken).
void error(ptfreader *rd, int32_t srcline, const char *message) { errorat(rd, srcline, position(rd), message); }

void nomem(ptfreader *rd, int32_t srcline) { containers_outofmemory(rd->st, kSrc, srcline); }

bool failed(const ptfreader *rd) { return rd->st->code != 0; }

// The next byte without taking it; a comment is consumed up to (not
// including) its line feed, so that it reads as the end of the line.
int32_t peekc(ptfreader *rd) {
  int32_t c = stream_peekc(rd->in);
  if (c == '#') {
    while ((c = stream_peekc(rd->in)) >= 0 && c != '\n') stream_getc(rd->in);
  }
  return c;
}

// Takes one byte (a whole comment reads as its line feed); -1 at the end.
int32_t getc(ptfreader *rd) {
  int32_t c = peekc(rd);
  if (c < 0) return -1;
  stream_getc(rd->in);
  if (c == '\n') {
    rd->line++;
    rd->linestart = stream_bytecount(rd->in);
  }
  return c;
}

bool isboundary(int32_t c) { return c <= 0x20 || (c < 128 && strchr("()*+,-/:;<>[]{}", c) != nullptr); }
bool isletter(int32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isdigit(int32_t c) { return c >= '0' && c <= '9'; }
bool isnamestart(int32_t c) { return isletter(c) || c == '_'; }
bool isnamechar(int32_t c) { return isnamestart(c) || isdigit(c) || c == '!' || c == '-' || c == '.' || c == '|'; }
bool istagchar(int32_t c) { return isletter(c) || isdigit(c) || c == '_'; }

void skipblanks(ptfreader *rd) {
  while (peekc(rd) == ' ') getc(rd);
}

void addchar(ptfreader *rd, ioutils_token *t, int32_t c) {
  if (ioutils_tokenaddchar(t, c)) nomem(rd, __LINE__);
}

const char *text(ptfreader *rd, ioutils_token *t) {
  const char *s = ioutils_tokentext(t);
  if (!s) nomem(rd, __LINE__);
  return s;
}

// Steps across line ends: with more on this line the level stays; at the
// end of the input it becomes 0; otherwise empty lines are consumed and the
// level is the indentation of the next non-empty line, whose first other
// byte is next.
void nextline(ptfreader *rd, int32_t *level) {
  skipblanks(rd);
  int32_t c = peekc(rd);
  if (c != '\n' && c >= 0) return;
  if (c < 0) {
    *level = 0;
    return;
  }
  for (;;) {
    getc(rd);  // the line feed
    int32_t n = 0;
    while (peekc(rd) == ' ') {
      getc(rd);
      if (n < INT32_MAX) n++;
    }
    c = peekc(rd);
    if (c == '\n') continue;
    *level = c < 0 ? 0 : n;
    return;
  }
}

// The line must end here (a comment may stand before the end).
void expectlineend(ptfreader *rd, int32_t srcline) {
  skipblanks(rd);
  const int32_t c = peekc(rd);
  if (c != '\n' && c >= 0) error(rd, srcline, nullptr);
}

// ---------------------------------------------------------------------------
// Readers of tokens.

void expectword(ptfreader *rd, const char *word) {
  for (const char *p = word; *p; p++) {
    if (peekc(rd) != (unsigned char)*p) return error(rd, __LINE__, nullptr);
    getc(rd);
  }
  if (!isboundary(peekc(rd))) error(rd, __LINE__, nullptr);
}

void readkeyword(ptfreader *rd, ioutils_token *t) {
  ioutils_tokenclear(t);
  if (!isnamestart(peekc(rd))) return error(rd, __LINE__, "Expected keyword");
  while (isnamechar(peekc(rd)) && !failed(rd)) addchar(rd, t, getc(rd));
  if (!isboundary(peekc(rd))) error(rd, __LINE__, nullptr);
}

// The body of a quoted name after its opening quote, escapes applied.
// simple: a task or objective name (its own diagnostic line).
void readquoted(ptfreader *rd, ioutils_token *t, bool simple) {
  getc(rd);
  while (!failed(rd)) {
    int32_t c = peekc(rd);
    if (c < 0) return;  // the end of the input ends the name
    if (c == '\n' || c == '\r' || c == 0) {
      if (simple) printf("%s:%d: c = 0x%02x\n", kSrc, __LINE__, c);
      return error(rd, __LINE__, "Invalid quoted name");
    }
    getc(rd);
    if (c == '\'') return;
    if (c != '\\') {
      addchar(rd, t, c);
      continue;
    }
    c = peekc(rd);
    if (c < 0) return;
    getc(rd);
    switch (c) {
      case 'n': addchar(rd, t, '\n'); break;
      case 'r': addchar(rd, t, '\r'); break;
      case 't': addchar(rd, t, '\t'); break;
      case '\'': addchar(rd, t, '\''); break;
      case '\\': addchar(rd, t, '\\'); break;
      case '0':
        addchar(rd, t, '\\');
        addchar(rd, t, '0');
        break;
      case 'x': {
        int32_t v = 0;
        for (int32_t k = 0; k < 2; k++) {
          const int32_t h = peekc(rd);
          if (isdigit(h))
            v = 16 * v + (h - '0');
          else if (h >= 'a' && h <= 'f')
            v = 16 * v + (h - 'a' + 10);
          else
            return error(rd, __LINE__, "Invalid quoted name");
          getc(rd);
        }
        // A name holds no zero byte: the value 00 stands for the two characters.
        if (v == 0) {
          addchar(rd, t, '\\');
          addchar(rd, t, '0');
        } else {
          addchar(rd, t, v);
        }
        break;
      }
      default: break;  // a line end or any other byte: both dropped
    }
  }
}

// Task and objective names: quoted or bare, no tag.
void readsimplename(ptfreader *rd, ioutils_token *t) {
  ioutils_tokenclear(t);
  int32_t c = peekc(rd);
  if (c == '\'') return readquoted(rd, t, true);
  if (!isnamestart(c)) return error(rd, __LINE__, "Invalid name A");
  while (isnamechar(peekc(rd)) && !failed(rd)) addchar(rd, t, getc(rd));
  c = peekc(rd);
  if (!isboundary(c)) {
    printf("%s:%d: expected wordbound, got c = '%c' (%d)\n", kSrc, __LINE__, c, c);
    error(rd, __LINE__, "Invalid name B");
  }
}

// "@" and one or more tag characters into the key.
void readtag(ptfreader *rd, ioutils_token *key) {
  addchar(rd, key, getc(rd));
  if (!istagchar(peekc(rd))) return error(rd, __LINE__, "Invalid name id");
  while (istagchar(peekc(rd)) && !failed(rd)) addchar(rd, key, getc(rd));
}

// A reference: the name text (without tag) and its lookup key (":" text,
// "@" tag ":" text, or the generated "@" tag).
void readname(ptfreader *rd, ioutils_token *name, ioutils_token *key) {
  ioutils_tokenclear(name);
  ioutils_tokenclear(key);
  int32_t c = peekc(rd);
  if (c == '@') return readtag(rd, key);
  if (c == '\'') {
    readquoted(rd, name, false);
  } else if (isnamestart(c)) {
    while (isnamechar(peekc(rd)) && !failed(rd)) addchar(rd, name, getc(rd));
    c = peekc(rd);
    if (!isboundary(c) && c != '@') return error(rd, __LINE__, "Invalid name E");
  } else {
    error(rd, __LINE__, "Invalid name D");
    printf("%s:%d: c = '%c' (%d)\n", kSrc, __LINE__, c, c);
    return;
  }
  if (failed(rd)) return;
  if (peekc(rd) == '@') readtag(rd, key);
  addchar(rd, key, ':');
  for (uint64_t k = 0; k < name->len && !failed(rd); k++) addchar(rd, key, name->cp[k]);
}

// Digits into a non-negative 32-bit value; false (with the message) when
// there is none or the value passes INT32_MAX.
bool readuint(ptfreader *rd, int32_t *value, const char *message) {
  if (!isdigit(peekc(rd))) {
    error(rd, __LINE__, message);
    return false;
  }
  const ptfpos at = position(rd);
  int64_t v = 0;
  while (isdigit(peekc(rd))) {
    v = 10 * v + (getc(rd) - '0');
    if (v > INT32_MAX) {
      errorat(rd, __LINE__, at, message);
      return false;
    }
  }
  *value = (int32_t)v;
  return true;
}

void readnumber(ptfreader *rd, double *value) {
  ioutils_token *t = rd->num;
  ioutils_tokenclear(t);
  int32_t c = peekc(rd);
  if (!isdigit(c) && c != '.') return error(rd, __LINE__, "Invalid float format");
  int32_t digits = 0;
  while (isdigit(peekc(rd))) addchar(rd, t, getc(rd)), digits++;
  if (peekc(rd) == '.') {
    addchar(rd, t, getc(rd));
    while (isdigit(peekc(rd))) addchar(rd, t, getc(rd)), digits++;
  }
  if (digits == 0) {
    // A lone "." before a blank or a line end reads as 0.
    c = peekc(rd);
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      *value = 0.0;
      return;
    }
    return error(rd, __LINE__, nullptr);
  }
  c = peekc(rd);
  if (c == 'e' || c == 'E') {
    addchar(rd, t, getc(rd));
    c = peekc(rd);
    if (c == '+' || c == '-') addchar(rd, t, getc(rd));
    if (!isdigit(peekc(rd))) return error(rd, __LINE__, nullptr);
    while (isdigit(peekc(rd))) addchar(rd, t, getc(rd));
  }
  if (!isboundary(peekc(rd))) return error(rd, __LINE__, nullptr);
  const char *s = text(rd, t);
  if (s) *value = strtod(s, nullptr);
}

// An optional sign (blanks after it); +1 or -1.
double readsign(ptfreader *rd) {
  const int32_t c = peekc(rd);
  if (c != '+' && c != '-') return 1.0;
  getc(rd);
  skipblanks(rd);
  return c == '-' ? -1.0 : 1.0;
}

// "inf" (infinite) or a number.
void readboundvalue(ptfreader *rd, bool *isinf, double *value) {
  *isinf = false;
  if (peekc(rd) == 'i') {
    expectword(rd, "inf");
    *isinf = true;
    return;
  }
  readnumber(rd, value);
}

// "(" size ")" with blanks around the size; *at is where the size begins.
void readsize(ptfreader *rd, int32_t *size, ptfpos *at) {
  if (peekc(rd) != '(') return error(rd, __LINE__, nullptr);
  getc(rd);
  skipblanks(rd);
  *at = position(rd);
  if (!readuint(rd, size, "Invalid cone size")) return;
  skipblanks(rd);
  if (peekc(rd) != ')') return error(rd, __LINE__, nullptr);
  getc(rd);
}

struct ptfdomain {
  int32_t code = DOM_FREE;
  int32_t size = 1;   // members of the block
  int32_t dim = 0;    // order of a PSD domain
  double v[2] = {0.0, 0.0};
};

// The inside of a bounds group after "[" and its blanks, up to and with "]".
void readboundsbody(ptfreader *rd, ptfdomain *d) {
  bool haslo = false, hasup = false;
  double lo = 0.0, up = 0.0;
  bool inf = false;
  int32_t c = peekc(rd);
  if (c == ']') {
    getc(rd);
    return;
  }
  if (c != ';') {
    const double s = readsign(rd);
    readboundvalue(rd, &inf, &lo);
    if (failed(rd)) return;
    lo *= s;
    haslo = !inf;
    c = peekc(rd);
    if (c == ']') {
      getc(rd);
      // A fixed domain; an infinite value leaves the item free.
      if (haslo) {
        d->code = DOM_FX;
        d->v[0] = d->v[1] = lo;
      }
      return;
    }
    if (c != ';') return error(rd, __LINE__, "Invalid bound definition");
  }
  getc(rd);  // ";"
  skipblanks(rd);
  if (peekc(rd) != ']') {
    const double s = readsign(rd);
    readboundvalue(rd, &inf, &up);
    if (failed(rd)) return;
    up *= s;
    hasup = !inf;
    skipblanks(rd);
  }
  if (peekc(rd) != ']') return error(rd, __LINE__, "Invalid bound definition");
  getc(rd);
  d->code = haslo && hasup ? DOM_RA : haslo ? DOM_LO : hasup ? DOM_UP : DOM_FREE;
  d->v[0] = haslo ? lo : 0.0;
  d->v[1] = hasup ? up : 0.0;
}

// A bounds group "[...]" (no domain words).
void readbounds(ptfreader *rd, ptfdomain *d) {
  *d = ptfdomain();
  if (peekc(rd) != '[') return error(rd, __LINE__, nullptr);
  getc(rd);
  skipblanks(rd);
  readboundsbody(rd, d);
}

void readdomain(ptfreader *rd, ptfdomain *d) {
  *d = ptfdomain();
  if (peekc(rd) != '[') return error(rd, __LINE__, nullptr);
  getc(rd);
  skipblanks(rd);
  const int32_t c = peekc(rd);
  if (!(c >= 'A' && c <= 'Z')) return readboundsbody(rd, d);
  const ptfpos at = position(rd);
  readkeyword(rd, rd->num);
  const char *w = text(rd, rd->num);
  if (!w || failed(rd)) return;
  static const char *const words[] = {"SOC", "RSOC", "ZERO", "PSD", "PPOW", "DPOW", "PEXP", "DEXP"};
  static const int32_t codes[] = {DOM_SOC, DOM_RSOC, DOM_ZERO, DOM_PSD, DOM_PPOW, DOM_DPOW, DOM_PEXP, DOM_DEXP};
  int32_t k = 0;
  while (k < 8 && strcmp(w, words[k]) != 0) k++;
  if (k == 8) return errorat(rd, __LINE__, at, nullptr);
  d->code = codes[k];
  if (k < 4) {
    ptfpos sizeat{};
    int32_t n = 0;
    readsize(rd, &n, &sizeat);
    if (failed(rd)) return;
    // PSD(1) is read although the format asks n >= 2: the writer writes a task's 1 x 1 matrix
    // variables that way, and refusing them would make such a file unreadable.
    const int32_t least = k == 0 || k == 3 ? 1 : k == 2 ? 0 : 2;
    // The members of a PSD(n) block, n(n+1)/2, must be countable too.
    if (n < least || (k == 3 && (int64_t)n * (n + 1) / 2 > INT32_MAX))
      return errorat(rd, __LINE__, sizeat, "Invalid cone size");
    d->size = k == 3 ? (int32_t)((int64_t)n * (n + 1) / 2) : n;
    d->dim = k == 3 ? n : 0;
  } else if (k < 6) {
    if (peekc(rd) != '(') return error(rd, __LINE__, nullptr);
    getc(rd);
    skipblanks(rd);
    if (!readuint(rd, &d->size, "Invalid cone size")) return;
    skipblanks(rd);
    if (peekc(rd) != ',') return error(rd, __LINE__, nullptr);
    getc(rd);
    skipblanks(rd);
    const double s = readsign(rd);
    readnumber(rd, &d->v[0]);
    d->v[0] *= s;
    skipblanks(rd);
    if (failed(rd)) return;
    if (peekc(rd) != ')') return error(rd, __LINE__, nullptr);
    getc(rd);
  } else {
    d->size = 3;
  }
  skipblanks(rd);
  if (peekc(rd) != ']') return error(rd, __LINE__, "Invalid bound definition");
  getc(rd);
}

// ---------------------------------------------------------------------------
// Name tables.

// The entry of the reference in rd->key; a new key is inserted with the
// value -1 (referenced, not declared). -1 when memory runs out.
int64_t resolve(ptfreader *rd, int32_t kind) {
  const char *k = text(rd, rd->key);
  if (!k) return -1;
  ptfmodel *m = rd->model;
  int64_t e = -1;
  int32_t inserted = 0;
  if (!containers_strmapinsert(m->table[kind], rd->st, k, &e, &inserted)) return -1;
  if (inserted) {
    m->table[kind]->values[e] = -1;
    if (kind != NK_MAT) {
      const char *n = text(rd, rd->tok);
      if (!n || containers_strlistappend(m->names[kind], rd->st, n) != e) {
        if (!failed(rd)) nomem(rd, __LINE__);
        return -1;
      }
    }
  }
  return e;
}

// An entry for an unnamed item, never found by a lookup.
int64_t unnamed(ptfreader *rd, int32_t kind) {
  ptfmodel *m = rd->model;
  const int64_t e = containers_strmapappend(m->table[kind], rd->st, "", nullptr);
  if (e < 0) return -1;
  m->table[kind]->values[e] = -1;
  if (containers_strlistappend(m->names[kind], rd->st, "") != e) {
    if (!failed(rd)) nomem(rd, __LINE__);
    return -1;
  }
  return e;
}

// Declares the reference in rd->key (or an unnamed item when named is
// false) with the value; a second declaration is a syntax error at `at`.
int64_t declare(ptfreader *rd, int32_t kind, bool named, int64_t value, ptfpos at, const char *duplicate) {
  const int64_t e = named ? resolve(rd, kind) : unnamed(rd, kind);
  if (e < 0) return -1;
  int64_t *v = &rd->model->table[kind]->values[e];
  if (*v >= 0) {
    errorat(rd, __LINE__, at, duplicate);
    return -1;
  }
  *v = value;
  return e;
}

// ---------------------------------------------------------------------------
// Model building operations.

void push64(ptfreader *rd, ioutils_tvector *v, int64_t x) {
  if (!failed(rd) && !ioutils_i64vecpush(v, x)) nomem(rd, __LINE__);
}
void push32(ptfreader *rd, ioutils_tvector *v, int32_t x) {
  if (!failed(rd) && !ioutils_i32vecpush(v, x)) nomem(rd, __LINE__);
}
void pushdbl(ptfreader *rd, ioutils_tvector *v, double x) {
  if (!failed(rd) && !ioutils_dblvecpush(v, x)) nomem(rd, __LINE__);
}

// Opens a row: its ranges start where the previous ones ended.
void rowadd(ptfreader *rd, ptfrows *r) {
  pushdbl(rd, r->constant, 0.0);
  push64(rd, r->linptr, len(r->linent));
  push64(rd, r->elmptr, len(r->elment));
  push64(rd, r->sdpptr, len(r->sdpent));
}

// The last row's term ranges end at the current term counts.
void rowclose(ptfrows *r) {
  const int64_t n = numrows(r);
  if (n == 0 || (int64_t)r->linptr->count != n + 1) return;
  i64(r->linptr)[n] = len(r->linent);
  i64(r->elmptr)[n] = len(r->elment);
  i64(r->sdpptr)[n] = len(r->sdpent);
}

void blockadd(ptfreader *rd, ptfblocks *b, int64_t entry, const ptfdomain &d) {
  push64(rd, b->entry, entry);
  push32(rd, b->code, d.code);
  push32(rd, b->size, d.size);
  push32(rd, b->dim, d.dim);
  pushdbl(rd, b->par, d.v[0]);
  pushdbl(rd, b->par, d.v[1]);
  push64(rd, b->mptr, nummembers(b));
}

// Appends a member to the last block and returns its index.
int64_t memberadd(ptfreader *rd, ptfblocks *b, int64_t name, int32_t code, double lo, double up) {
  const int64_t k = nummembers(b);
  push64(rd, b->mname, name);
  push32(rd, b->mcode, code);
  pushdbl(rd, b->mbound, lo);
  pushdbl(rd, b->mbound, up);
  push32(rd, b->mblock, (int32_t)(numblocks(b) - 1));
  if (!failed(rd)) i64(b->mptr)[numblocks(b)] = nummembers(b);
  return k;
}

void memberaddanon(ptfreader *rd, ptfblocks *b) { memberadd(rd, b, -1, DOM_FREE, 0.0, 0.0); }

void pushpos(ptfreader *rd, ioutils_tvector *v, ptfpos at) {
  push64(rd, v, at.line);
  push64(rd, v, at.column);
}

// ---------------------------------------------------------------------------
// Expressions.

// A semidefinite term "<" weights and matrices ";" matrix variable ">".
void readsdpterm(ptfreader *rd, ptfrows *r, double sign) {
  const ptfpos at = position(rd);
  getc(rd);  // "<"
  skipblanks(rd);
  double inner = readsign(rd);
  for (;;) {
    double w = 1.0;
    const int32_t c = peekc(rd);
    if (isdigit(c) || c == '.') {
      readnumber(rd, &w);
      skipblanks(rd);
    }
    if (failed(rd)) return;
    readname(rd, rd->tok, rd->key);
    if (failed(rd)) return;
    const int64_t e = resolve(rd, NK_MAT);
    push64(rd, r->pairmat, e);
    pushdbl(rd, r->pairw, sign * inner * w);
    skipblanks(rd);
    const int32_t s = peekc(rd);
    if (s != '+' && s != '-') break;
    inner = readsign(rd);
  }
  if (failed(rd)) return;
  if (peekc(rd) != ';') return error(rd, __LINE__, nullptr);
  getc(rd);
  skipblanks(rd);
  readname(rd, rd->tok, rd->key);
  if (failed(rd)) return;
  const int64_t x = resolve(rd, NK_VBLOCK);
  skipblanks(rd);
  if (peekc(rd) != '>') return error(rd, __LINE__, nullptr);
  getc(rd);
  push64(rd, r->sdpent, x);
  push64(rd, r->sdppair, len(r->pairmat));
  pushpos(rd, r->sdppos, at);
}

// A reference with its coefficient: an element b[i] or X[i,j], or a scalar.
void readreference(ptfreader *rd, ptfrows *r, double coef) {
  const ptfpos at = position(rd);
  readname(rd, rd->tok, rd->key);
  if (failed(rd)) return;
  if (peekc(rd) != '[') {
    const int64_t e = resolve(rd, NK_VAR);
    push64(rd, r->linent, e);
    pushdbl(rd, r->linval, coef);
    return;
  }
  getc(rd);
  int32_t i = 0, j = -1;
  if (!readuint(rd, &i, "Expected an integer")) return;
  if (peekc(rd) == ',') {
    getc(rd);
    if (!readuint(rd, &j, "Expected an integer")) return;
  }
  if (peekc(rd) != ']') return error(rd, __LINE__, "Expected ']'");
  getc(rd);
  const int64_t e = resolve(rd, NK_VBLOCK);
  push64(rd, r->elment, e);
  push32(rd, r->elmij, i);
  push32(rd, r->elmij, j);
  pushdbl(rd, r->elmval, coef);
  pushpos(rd, r->elmpos, at);
}

// Reads an expression into the last row of r; it goes on while lines are
// deeper than base. *level is the level after it.
void readexpr(ptfreader *rd, ptfrows *r, int32_t base, int32_t *level) {
  *level = base + 1;
  nextline(rd, level);
  double sign = 1.0;
  if (*level > base) {
    const int32_t c = peekc(rd);
    if (c == '+' || c == '-') {
      getc(rd);
      sign = c == '-' ? -1.0 : 1.0;
      nextline(rd, level);
    }
  }
  while (*level > base && !failed(rd)) {
    int32_t c = peekc(rd);
    if (c == ';') break;
    if (c == '<') {
      readsdpterm(rd, r, sign);
    } else {
      double coef = 1.0;
      if (isdigit(c) || c == '.') {
        double v = 0.0;
        readnumber(rd, &v);
        if (failed(rd)) break;
        nextline(rd, level);
        c = *level > base ? peekc(rd) : -1;
        if (*level <= base || c == '+' || c == '-') {
          dbl(r->constant)[numrows(r) - 1] += sign * v;
          if (*level <= base) break;
          getc(rd);
          sign = c == '-' ? -1.0 : 1.0;
          nextline(rd, level);
          continue;
        }
        coef = v;
      }
      readreference(rd, r, sign * coef);
    }
    if (failed(rd)) break;
    nextline(rd, level);
    if (*level <= base) break;
    c = peekc(rd);
    if (c != '+' && c != '-') break;
    getc(rd);
    sign = c == '-' ? -1.0 : 1.0;
    nextline(rd, level);
  }
  rowclose(r);
}

// ---------------------------------------------------------------------------
// Sections.

// Consumes lines until one is indented no deeper than level; *out is its level.
void skipsection(ptfreader *rd, int32_t level, int32_t *out) {
  for (;;) {
    int32_t c;
    while ((c = peekc(rd)) >= 0 && c != '\n') getc(rd);
    int32_t l = level + 1;
    nextline(rd, &l);
    if (c < 0 || peekc(rd) < 0 || l <= level) {
      *out = peekc(rd) < 0 ? 0 : l;
      return;
    }
  }
}

bool startsname(int32_t c) { return c == '\'' || c == '@' || isnamestart(c); }

void readconstraints(ptfreader *rd, int32_t section, int32_t *level) {
  ptfmodel *m = rd->model;
  expectlineend(rd, __LINE__);
  if (failed(rd)) return;
  nextline(rd, level);
  if (*level <= section || peekc(rd) < 0) return;
  const int32_t item = *level;
  while (*level == item && !failed(rd)) {
    const ptfpos at = position(rd);
    const bool named = startsname(peekc(rd));
    if (named) readname(rd, rd->tok, rd->key);
    if (failed(rd)) return;
    const int64_t blk = numblocks(m->cblocks);
    const int64_t e = declare(rd, NK_CBLOCK, named, blk, at, "Duplicate constraint block name");
    skipblanks(rd);
    ptfdomain d;
    readdomain(rd, &d);
    skipblanks(rd);
    if (failed(rd)) return;
    blockadd(rd, m->cblocks, e, d);
    if (!(d.code & DOM_CONE)) {
      const int64_t idx = nummembers(m->cblocks);
      const int64_t c = declare(rd, NK_CON, named, idx, at, "Duplicate constraint name");
      if (failed(rd)) return;
      rowadd(rd, m->cons);
      memberadd(rd, m->cblocks, c, d.code, d.v[0], d.v[1]);
      readexpr(rd, m->cons, item, level);
      if (failed(rd)) return;
      if (*level > item) {
        nextline(rd, level);
        if (*level > item) return error(rd, __LINE__, "Invalid expression");
      }
    } else {
      if (peekc(rd) != '\n' && peekc(rd) >= 0) return error(rd, __LINE__, "Expected a subsection");
      nextline(rd, level);
      int32_t rows = 0;
      if (*level > item && peekc(rd) >= 0) {
        const int32_t sub = *level;
        while (*level == sub && !failed(rd)) {
          const ptfpos rowat = position(rd);
          const bool rownamed = startsname(peekc(rd));
          if (rownamed) readname(rd, rd->tok, rd->key);
          if (failed(rd)) return;
          const int64_t c =
              declare(rd, NK_CON, rownamed, nummembers(m->cblocks), rowat, "Duplicate constraint name");
          skipblanks(rd);
          ptfdomain rb;
          const int32_t ch = peekc(rd);
          if (ch == ':') {
            getc(rd);
          } else if (ch == '[') {
            readdomain(rd, &rb);
            if (!failed(rd) && (rb.code & DOM_CONE)) return error(rd, __LINE__, "Expected a constraint");
          } else {
            return error(rd, __LINE__, "Expected a constraint");
          }
          if (failed(rd)) return;
          memberadd(rd, m->cblocks, c, rb.code, rb.v[0], rb.v[1]);
          rowadd(rd, m->cons);
          readexpr(rd, m->cons, sub, level);
          rows++;
          if (!failed(rd) && *level > sub) {
            nextline(rd, level);
            if (*level > sub) return error(rd, __LINE__, "Invalid expression");
          }
        }
        if (failed(rd)) return;
        if (*level > item) return error(rd, __LINE__, nullptr);
      }
      if (rows != d.size) return error(rd, __LINE__, "Incorrect number of rows in constraint block");
    }
  }
  if (!failed(rd) && *level > section && *level != item) error(rd, __LINE__, nullptr);
}

void readvariables(ptfreader *rd, int32_t section, int32_t *level) {
  ptfmodel *m = rd->model;
  expectlineend(rd, __LINE__);
  if (failed(rd)) return;
  nextline(rd, level);
  if (*level <= section || peekc(rd) < 0) return;
  const int32_t item = *level;
  while (*level == item && !failed(rd)) {
    const ptfpos at = position(rd);
    readname(rd, rd->tok, rd->key);
    if (failed(rd)) return;
    // The reference is kept in the key and the name while the domain is read.
    const int64_t blk = numblocks(m->vblocks);
    const int64_t e = declare(rd, NK_VBLOCK, true, blk, at, "Duplicate variable block name");
    skipblanks(rd);
    ptfdomain d;
    if (peekc(rd) == '[') {
      // Keep the reference: the bounds item declares a variable of the same name.
      readdomain(rd, &d);
    }
    if (failed(rd)) return;
    skipblanks(rd);
    blockadd(rd, m->vblocks, e, d);
    if (d.code & DOM_CONE) {
      if (peekc(rd) != '\n' && peekc(rd) >= 0) return error(rd, __LINE__, "Expected subsection");
      nextline(rd, level);
      if (*level <= item || peekc(rd) < 0) {
        if (d.code != DOM_PSD)
          for (int32_t k = 0; k < d.size && !failed(rd); k++) memberaddanon(rd, m->vblocks);
        continue;
      }
      const int32_t sub = *level;
      int64_t count = 0;
      while (*level == sub && !failed(rd)) {
        const ptfpos memat = position(rd);
        readname(rd, rd->tok, rd->key);
        skipblanks(rd);
        ptfdomain b;
        if (!failed(rd) && peekc(rd) == '[') readbounds(rd, &b);
        if (failed(rd)) return;
        expectlineend(rd, __LINE__);
        const int64_t v = declare(rd, NK_VAR, true, nummembers(m->vblocks), memat, "Duplicate variable name");
        if (failed(rd)) return;
        if (count >= d.size) return errorat(rd, __LINE__, memat, "Too many variables in block");
        memberadd(rd, m->vblocks, v, b.code, b.v[0], b.v[1]);
        count++;
        nextline(rd, level);
      }
      if (failed(rd)) return;
      if (count < d.size) return error(rd, __LINE__, "Too few variables in block");
      if (*level > item) return error(rd, __LINE__, "Expected section end");
    } else {
      // The domain reader used the token buffers only for domain words,
      // which a bounds domain has none of: the reference is still there.
      const int64_t v = declare(rd, NK_VAR, true, nummembers(m->vblocks), at, "Duplicate variable name");
      if (failed(rd)) return;
      memberadd(rd, m->vblocks, v, d.code, d.v[0], d.v[1]);
      expectlineend(rd, __LINE__);
      if (failed(rd)) return;
      nextline(rd, level);
    }
  }
  if (!failed(rd) && *level > section && *level != item) error(rd, __LINE__, nullptr);
}

void readsymmats(ptfreader *rd, int32_t section, int32_t *level) {
  ptfmodel *m = rd->model;
  expectlineend(rd, __LINE__);
  if (failed(rd)) return;
  nextline(rd, level);
  if (*level <= section || peekc(rd) < 0) return;
  const int32_t item = *level;
  while (*level == item && !failed(rd)) {
    const ptfpos at = position(rd);
    readname(rd, rd->tok, rd->key);
    if (failed(rd)) return;
    const int64_t e = declare(rd, NK_MAT, true, len(m->matdim), at, "Duplicate matrix name");
    skipblanks(rd);
    const ptfpos wordat = position(rd);
    readkeyword(rd, rd->num);
    if (failed(rd)) return;
    const char *w = text(rd, rd->num);
    if (!w) return;
    if (strcmp(w, "SYMMAT") != 0) return errorat(rd, __LINE__, wordat, "Unknown matrix type");
    int32_t dim = 0;
    ptfpos dimat{};
    readsize(rd, &dim, &dimat);
    push64(rd, m->matent, e);
    push32(rd, m->matdim, dim);
    push64(rd, m->matptr, len(m->matval));
    // Entries follow on the same line or on deeper lines.
    *level = item + 1;
    nextline(rd, level);
    while (*level > item && !failed(rd)) {
      if (peekc(rd) != '(') return error(rd, __LINE__, nullptr);
      getc(rd);
      skipblanks(rd);
      int32_t i = 0, j = 0;
      if (!readuint(rd, &i, "Expected an integer")) return;
      skipblanks(rd);
      if (peekc(rd) != ',') return error(rd, __LINE__, nullptr);
      getc(rd);
      skipblanks(rd);
      if (!readuint(rd, &j, "Expected an integer")) return;
      skipblanks(rd);
      if (peekc(rd) != ',') return error(rd, __LINE__, nullptr);
      getc(rd);
      skipblanks(rd);
      const double s = readsign(rd);
      double v = 0.0;
      readnumber(rd, &v);
      skipblanks(rd);
      if (failed(rd)) return;
      if (peekc(rd) != ')') return error(rd, __LINE__, nullptr);
      getc(rd);
      push32(rd, m->matrow, i > j ? i : j);
      push32(rd, m->matcol, i > j ? j : i);
      pushdbl(rd, m->matval, s * v);
      if (!failed(rd)) i64(m->matptr)[len(m->matdim)] = len(m->matval);
      nextline(rd, level);
    }
  }
  if (!failed(rd) && *level > section && *level != item) error(rd, __LINE__, "Invalid end of section");
}

void readintegers(ptfreader *rd, int32_t section, int32_t *level) {
  expectlineend(rd, __LINE__);
  if (failed(rd)) return;
  nextline(rd, level);
  while (*level > section && peekc(rd) >= 0 && !failed(rd)) {
    readname(rd, rd->tok, rd->key);
    if (failed(rd)) return;
    push64(rd, rd->model->integers, resolve(rd, NK_VAR));
    nextline(rd, level);
  }
}

void readobjective(ptfreader *rd, int32_t *level) {
  ptfmodel *m = rd->model;
  skipblanks(rd);
  int32_t c = peekc(rd);
  if (c == '\'' || isnamestart(c)) readsimplename(rd, m->objname);
  if (failed(rd)) return;
  expectlineend(rd, __LINE__);
  if (failed(rd)) return;
  int32_t n = 1;
  nextline(rd, &n);
  if (peekc(rd) != 'M') return error(rd, __LINE__, nullptr);
  getc(rd);
  c = peekc(rd);
  if (c == 'i') {
    expectword(rd, "inimize");
    m->sense = 1;
  } else if (c == 'a') {
    expectword(rd, "aximize");
    m->sense = 0;
  } else {
    return error(rd, __LINE__, nullptr);
  }
  if (failed(rd)) return;
  rowadd(rd, m->obj);
  if (failed(rd)) return;
  readexpr(rd, m->obj, n, level);
  if (!failed(rd) && *level > n) error(rd, __LINE__, nullptr);
}

// The name of an entry for the message on an undeclared name.
void undeclaredname(const char *key, char *out, size_t size) {
  const char *colon = strchr(key, ':');
  if (key[0] == '@' && colon)
    snprintf(out, size, "%s@%.*s", colon + 1, (int)(colon - key - 1), key + 1);
  else
    snprintf(out, size, "%s", colon ? colon + 1 : key);
}

void findundeclared(ptfreader *rd) {
  for (int32_t k = 0; k < NK_COUNT; k++) {
    const containers_strmap *t = rd->model->table[k];
    for (int64_t e = 0; e < containers_strmapcount(t); e++) {
      if (t->values[e] != -1) continue;
      const char *key = containers_strmapkey(t, e);
      if (!key[0]) continue;  // unnamed items are declared where they stand
      char name[512], message[600];
      undeclaredname(key, name, sizeof name);
      snprintf(message, sizeof message, "%s '%s'", kKindName[k], name);
      containers_seterror(rd->st, kSrc, __LINE__, -2);
      fprintf(stderr, "%s:%d: Undefined %s in file\n", kSrc, __LINE__, message);
      return;
    }
  }
}

void parse(ptfreader *rd) {
  ptfmodel *m = rd->model;
  expectword(rd, "Task");
  if (failed(rd)) return;
  skipblanks(rd);
  readsimplename(rd, m->taskname);
  if (failed(rd)) return;
  expectlineend(rd, __LINE__);
  if (failed(rd)) return;
  // The task body: every line indented deeper than column 0.
  int32_t level = 0;
  skipsection(rd, 0, &level);
  while (!failed(rd) && peekc(rd) >= 0) {
    if (level != 0) return error(rd, __LINE__, nullptr);
    readkeyword(rd, rd->num);
    if (failed(rd)) return;
    const char *w = text(rd, rd->num);
    if (!w) return;
    if (strcmp(w, "Objective") == 0) {
      readobjective(rd, &level);
    } else if (strcmp(w, "Constraints") == 0) {
      readconstraints(rd, 0, &level);
    } else if (strcmp(w, "Variables") == 0) {
      readvariables(rd, 0, &level);
    } else if (strcmp(w, "SymmetricMatrixes") == 0) {
      readsymmats(rd, 0, &level);
    } else if (strcmp(w, "Integers") == 0) {
      readintegers(rd, 0, &level);
    } else {
      LRX_echotask(rd->task, LRX_STREAM_LOG, "Skip unknown section: %s\n", w);
      skipsection(rd, 0, &level);
    }
  }
  if (!failed(rd)) findundeclared(rd);
}

// ---------------------------------------------------------------------------
// Checks of element and semidefinite references against their blocks, made
// before anything reaches the task.

void checkrows(ptfreader *rd, const ptfrows *r) {
  const ptfmodel *m = rd->model;
  const ptfblocks *vb = m->vblocks;
  const int64_t *blkof = m->table[NK_VBLOCK]->values;
  for (int64_t t = 0; t < len(r->elment) && !failed(rd); t++) {
    const int64_t b = blkof[i64(r->elment)[t]];
    const int32_t i = i32(r->elmij)[2 * t], j = i32(r->elmij)[2 * t + 1];
    const bool psd = i32(vb->code)[b] == DOM_PSD;
    const int32_t n = psd ? i32(vb->dim)[b] : i32(vb->size)[b];
    const bool ok = psd ? (j >= 0 && i < n && j < n) : (j < 0 && i < n);
    if (!ok)
      errorat(rd, __LINE__, {i64(r->elmpos)[2 * t], (int32_t)i64(r->elmpos)[2 * t + 1]},
              psd ? "Invalid element of a PSD block" : "Invalid member of a block");
  }
  for (int64_t t = 0; t < len(r->sdpent) && !failed(rd); t++) {
    const int64_t b = blkof[i64(r->sdpent)[t]];
    if (i32(vb->code)[b] != DOM_PSD)
      errorat(rd, __LINE__, {i64(r->sdppos)[2 * t], (int32_t)i64(r->sdppos)[2 * t + 1]}, "Expected a PSD block");
  }
}

// ---------------------------------------------------------------------------
// Building the task.

int32_t keyof(int32_t code) {
  switch (code) {
    case DOM_LO: return LRX_BK_LO;
    case DOM_UP: return LRX_BK_UP;
    case DOM_RA: return LRX_BK_RA;
    case DOM_FX: return LRX_BK_FX;
    default: return LRX_BK_FR;
  }
}

int32_t conetype(int32_t code) {
  switch (code) {
    case DOM_SOC: return LRX_CT_QUAD;
    case DOM_RSOC: return LRX_CT_RQUAD;
    case DOM_PEXP: return LRX_CT_PEXP;
    case DOM_DEXP: return LRX_CT_DEXP;
    case DOM_PPOW: return LRX_CT_PPOW;
    case DOM_DPOW: return LRX_CT_DPOW;
    default: return LRX_CT_ZERO;
  }
}

// Bound key and values of a bound code (lower and upper as the table says).
void boundsof(int32_t code, const double *v, int32_t *bk, double *lo, double *up) {
  *bk = keyof(code);
  switch (code) {
    case DOM_LO: *lo = *up = v[0]; break;
    case DOM_UP: *lo = *up = v[1]; break;
    case DOM_RA: *lo = v[0], *up = v[1]; break;
    case DOM_FX: *lo = *up = v[0]; break;
    default: *lo = *up = 0.0;
  }
}

// Element (i, j), j <= i, of member t of a PSD block, row by row.
void elementof(int64_t t, int32_t *i, int32_t *j) {
  int64_t r = (int64_t)((std::sqrt(8.0 * (double)t + 1.0) - 1.0) / 2.0);
  while (r > 0 && r * (r + 1) / 2 > t) r--;
  while ((r + 1) * (r + 2) / 2 <= t) r++;
  *i = (int32_t)r;
  *j = (int32_t)(t - r * (r + 1) / 2);
}

struct builder {
  lyraxtask *task;
  ptfmodel *m;
  sysenv *sys;
  int32_t numvar;          // scalar variables of the variable blocks (V)
  int32_t *firstvar;       // per variable block: first scalar variable, or its matrix variable
  int32_t *rowaux;         // per row: auxiliary variable, or -1
  int32_t *rowbar;         // per row of a PSD constraint block: matrix variable, or -1
  int64_t *matidx;         // per model matrix: index in the task's store
  int32_t *place;          // per scalar variable: position in the current list, or -1
  ioutils_tvector *sub, *val;       // a row's merged linear part
  ioutils_tvector *pbar, *pmat, *pw;  // a row's semidefinite pairs (matrix variable, matrix, weight)
};

const char *nameof(const builder &b, int32_t kind, int64_t entry) {
  return entry < 0 ? "" : containers_strlistget(b.m->names[kind], entry);
}

// A new one-entry matrix of order n with c at (i, j) as a symmetric pair.
int32_t elementmatrix(builder &b, int32_t n, int32_t i, int32_t j, double c, int64_t *idx) {
  const int32_t r = i > j ? i : j, s = i > j ? j : i;
  const double v = i == j ? c : 0.5 * c;
  return LRX_appendsparsesymmat(b.task, n, 1, &r, &s, &v, idx);
}

// Collects the linear and semidefinite parts of row t of the store.
int32_t collectrow(builder &b, const ptfrows *r, int64_t t) {
  const ptfmodel *m = b.m;
  const ptfblocks *vb = m->vblocks;
  const int64_t *memof = m->table[NK_VAR]->values, *blkof = m->table[NK_VBLOCK]->values;
  ioutils_i32vecclear(b.sub);
  ioutils_dblvecclear(b.val);
  ioutils_i32vecclear(b.pbar);
  ioutils_i64vecclear(b.pmat);
  ioutils_dblvecclear(b.pw);
  auto addlin = [&](int32_t j, double c) -> bool {
    if (b.place[j] >= 0) {
      dbl(b.val)[b.place[j]] += c;
      return true;
    }
    b.place[j] = (int32_t)len(b.sub);
    return ioutils_i32vecpush(b.sub, j) && ioutils_dblvecpush(b.val, c);
  };
  auto addpair = [&](int32_t bar, int64_t mat, double w) -> bool {
    return ioutils_i32vecpush(b.pbar, bar) && ioutils_i64vecpush(b.pmat, mat) && ioutils_dblvecpush(b.pw, w);
  };
  bool ok = true;
  int32_t res = 0;
  for (int64_t q = i64(r->linptr)[t]; q < i64(r->linptr)[t + 1] && ok && !res; q++) {
    const int64_t mem = memof[i64(r->linent)[q]];
    const int32_t blk = i32(vb->mblock)[mem];
    const int64_t local = mem - i64(vb->mptr)[blk];
    const double c = dbl(r->linval)[q];
    if (i32(vb->code)[blk] == DOM_PSD) {
      int32_t i = 0, j = 0;
      elementof(local, &i, &j);
      int64_t idx = 0;
      res = elementmatrix(b, i32(vb->dim)[blk], i, j, c, &idx);
      if (!res) ok = addpair(b.firstvar[blk], idx, 1.0);
    } else {
      ok = addlin(b.firstvar[blk] + (int32_t)local, c);
    }
  }
  for (int64_t q = i64(r->elmptr)[t]; q < i64(r->elmptr)[t + 1] && ok && !res; q++) {
    const int64_t blk = blkof[i64(r->elment)[q]];
    const int32_t i = i32(r->elmij)[2 * q], j = i32(r->elmij)[2 * q + 1];
    const double c = dbl(r->elmval)[q];
    if (i32(vb->code)[blk] == DOM_PSD) {
      int64_t idx = 0;
      res = elementmatrix(b, i32(vb->dim)[blk], i, j, c, &idx);
      if (!res) ok = addpair(b.firstvar[blk], idx, 1.0);
    } else {
      ok = addlin(b.firstvar[blk] + i, c);
    }
  }
  for (int64_t q = i64(r->sdpptr)[t]; q < i64(r->sdpptr)[t + 1] && ok; q++) {
    const int32_t bar = b.firstvar[blkof[i64(r->sdpent)[q]]];
    for (int64_t p = i64(r->sdppair)[q]; p < i64(r->sdppair)[q + 1] && ok; p++)
      ok = addpair(bar, b.matidx[m->table[NK_MAT]->values[i64(r->pairmat)[p]]], dbl(r->pairw)[p]);
  }
  for (int64_t q = 0; q < len(b.sub); q++) b.place[i32(b.sub)[q]] = -1;
  if (res) return res;
  return ok ? 0 : lrxres_report_err_space(__FILE__, __LINE__, b.task);
}

// Hands the collected semidefinite pairs over, one call per matrix variable
// in the order of their first appearance (stable within each).
int32_t putpairs(builder &b, int32_t row) {
  const int64_t n = len(b.pbar);
  int32_t *bar = i32(b.pbar);
  int64_t *mat = i64(b.pmat);
  double *w = dbl(b.pw);
  // Stable order by matrix variable: insertion sort keeps equal keys in place.
  for (int64_t k = 1; k < n; k++) {
    const int32_t kb = bar[k];
    const int64_t km = mat[k];
    const double kw = w[k];
    int64_t q = k;
    while (q > 0 && bar[q - 1] > kb) {
      bar[q] = bar[q - 1];
      mat[q] = mat[q - 1];
      w[q] = w[q - 1];
      q--;
    }
    bar[q] = kb;
    mat[q] = km;
    w[q] = kw;
  }
  for (int64_t s = 0; s < n;) {
    int64_t e = s;
    while (e < n && bar[e] == bar[s]) e++;
    const int32_t r = row >= 0 ? LRX_putbaraij(b.task, row, bar[s], e - s, mat + s, w + s)
                               : LRX_putbarcj(b.task, bar[s], e - s, mat + s, w + s);
    if (r) return r;
    s = e;
  }
  return 0;
}

int32_t buildtask(lyraxtask *task, ptfmodel *m) {
  builder b{};
  b.task = task;
  b.m = m;
  b.sys = task->sys;
  const ptfblocks *vb = m->vblocks, *cb = m->cblocks;
  const int64_t nvb = numblocks(vb), ncb = numblocks(cb), R = numrows(m->cons);
  // Counts: scalar variables, auxiliary variables and matrix variables.
  int64_t V = 0, A = 0, nbar = 0;
  for (int64_t k = 0; k < nvb; k++) {
    const int32_t code = i32(vb->code)[k];
    if (code == DOM_PSD)
      nbar++;
    else
      V += (code & DOM_CONE) ? i32(vb->size)[k] : 1;
  }
  for (int64_t k = 0; k < ncb; k++) {
    const int32_t code = i32(cb->code)[k];
    if (code == DOM_PSD)
      nbar++;
    else if (code & DOM_CONE)
      A += i32(cb->size)[k];
  }
  if (V + A > INT32_MAX || R > INT32_MAX || nbar > INT32_MAX) return lrxres_report_err_space(__FILE__, __LINE__, task);
  b.numvar = (int32_t)V;
  const int64_t nmat = len(m->matdim);
  b.firstvar = SYSENV_ALLOC(b.sys, int32_t, nvb + 1);
  b.rowaux = SYSENV_ALLOC(b.sys, int32_t, R + 1);
  b.rowbar = SYSENV_ALLOC(b.sys, int32_t, R + 1);
  b.matidx = SYSENV_ALLOC(b.sys, int64_t, nmat + 1);
  b.place = SYSENV_ALLOC(b.sys, int32_t, V + A + 1);
  int32_t *dims = SYSENV_ALLOC(b.sys, int32_t, nbar + 1);
  int32_t *members = nullptr;
  b.sub = ioutils_i32veccreate(b.sys, 512);
  b.val = ioutils_dblveccreate(b.sys, 512);
  b.pbar = ioutils_i32veccreate(b.sys, 16);
  b.pmat = ioutils_i64veccreate(b.sys, 16, __FILE__, __LINE__);
  b.pw = ioutils_dblveccreate(b.sys, 16);
  int32_t r = 0;
  if (!b.firstvar || !b.rowaux || !b.rowbar || !b.matidx || !b.place || !dims || !b.sub || !b.val || !b.pbar ||
      !b.pmat || !b.pw)
    r = lrxres_report_err_space(__FILE__, __LINE__, task);
  if (!r) {
    for (int64_t j = 0; j < V + A; j++) b.place[j] = -1;
    for (int64_t i = 0; i < R; i++) b.rowaux[i] = b.rowbar[i] = -1;
    // Numbering: matrix variables of the variable blocks, then of the constraint blocks.
    int32_t j = 0, bar = 0;
    for (int64_t k = 0; k < nvb; k++) {
      const int32_t code = i32(vb->code)[k];
      if (code == DOM_PSD) {
        dims[bar] = i32(vb->dim)[k];
        b.firstvar[k] = bar++;
      } else {
        b.firstvar[k] = j;
        j += (code & DOM_CONE) ? i32(vb->size)[k] : 1;
      }
    }
    for (int64_t k = 0; k < ncb; k++)
      if (i32(cb->code)[k] == DOM_PSD) dims[bar++] = i32(cb->dim)[k];
  }
  if (!r) r = LRX_putobjsense(task, m->sense == 1 ? LRX_OBJECTIVE_SENSE_MINIMIZE : LRX_OBJECTIVE_SENSE_MAXIMIZE);
  if (!r) {
    const char *tn = ioutils_tokentext(m->taskname), *on = ioutils_tokentext(m->objname);
    if (!tn || !on) r = lrxres_report_err_space(__FILE__, __LINE__, task);
    if (!r) r = LRX_puttaskname(task, tn);
    if (!r) r = LRX_putobjname(task, on);
  }
  if (!r) r = LRX_appendvars(task, (int32_t)(V + A));
  if (!r) r = LRX_appendcons(task, (int32_t)R);
  if (!r && numrows(m->obj) > 0) r = LRX_putcfix(task, dbl(m->obj->constant)[0]);
  if (!r && nbar > 0) r = LRX_appendbarvars(task, (int32_t)nbar, dims);
  // Variable blocks.
  // Member lists of the scalar blocks (a semidefinite block lists none).
  int32_t maxsize = 1;
  for (int64_t k = 0; k < nvb; k++)
    if (i32(vb->code)[k] != DOM_PSD && i32(vb->size)[k] > maxsize) maxsize = i32(vb->size)[k];
  for (int64_t k = 0; k < ncb; k++)
    if (i32(cb->code)[k] != DOM_PSD && i32(cb->size)[k] > maxsize) maxsize = i32(cb->size)[k];
  if (!r) {
    members = SYSENV_ALLOC(b.sys, int32_t, maxsize);
    if (!members) r = lrxres_report_err_space(__FILE__, __LINE__, task);
  }
  for (int64_t k = 0; k < nvb && !r; k++) {
    const int32_t code = i32(vb->code)[k];
    if (code == DOM_PSD) {
      // The block's name names its matrix variable, so that it reads back.
      const char *bn = nameof(b, NK_VBLOCK, i64(vb->entry)[k]);
      if (bn[0]) r = LRX_putbarvarname(task, b.firstvar[k], bn);
      continue;
    }
    const int64_t first = i64(vb->mptr)[k], last = i64(vb->mptr)[k + 1];
    for (int64_t q = first; q < last && !r; q++) {
      int32_t bk = 0;
      double lo = 0, up = 0;
      boundsof(i32(vb->mcode)[q], dbl(vb->mbound) + 2 * q, &bk, &lo, &up);
      members[q - first] = b.firstvar[k] + (int32_t)(q - first);
      r = LRX_putvarbound(task, members[q - first], bk, lo, up);
    }
    if (!(code & DOM_CONE)) {
      if (!r) r = LRX_putvarname(task, b.firstvar[k], nameof(b, NK_VAR, i64(vb->mname)[first]));
      continue;
    }
    const int32_t c = lyraxdat_getnumcone(task);
    for (int64_t q = first; q < last && !r; q++)
      if (i64(vb->mname)[q] >= 0) r = LRX_putvarname(task, members[q - first], nameof(b, NK_VAR, i64(vb->mname)[q]));
    if (!r) r = LRX_appendcone(task, conetype(code), dbl(vb->par)[2 * k], (int32_t)(last - first), members);
    const char *cn = nameof(b, NK_VBLOCK, i64(vb->entry)[k]);
    if (!r && cn[0]) r = LRX_putconename(task, c, cn);
  }
  // Constraint blocks.
  int32_t row = 0, aux = (int32_t)V, bar = 0;
  for (int64_t k = 0; k < nvb; k++) bar += i32(vb->code)[k] == DOM_PSD;
  for (int64_t k = 0; k < ncb && !r; k++) {
    const int32_t code = i32(cb->code)[k];
    const int64_t first = i64(cb->mptr)[k], last = i64(cb->mptr)[k + 1];
    if (!(code & DOM_CONE)) {
      int32_t bk = 0;
      double lo = 0, up = 0;
      boundsof(code, dbl(cb->par) + 2 * k, &bk, &lo, &up);
      const double kc = dbl(m->cons->constant)[row];
      r = LRX_putconbound(task, row, bk, lo - kc, up - kc);
      if (!r) r = LRX_putconname(task, row, nameof(b, NK_CON, i64(cb->mname)[first]));
      row++;
      continue;
    }
    const int32_t c = lyraxdat_getnumcone(task);
    for (int64_t q = first; q < last && !r; q++, row++) {
      const double kc = dbl(m->cons->constant)[row];
      r = LRX_putconbound(task, row, LRX_BK_FX, -kc, -kc);
      if (!r && i64(cb->mname)[q] >= 0) r = LRX_putconname(task, row, nameof(b, NK_CON, i64(cb->mname)[q]));
      if (code == DOM_PSD) {
        b.rowbar[row] = bar;
        continue;
      }
      int32_t bk = 0;
      double lo = 0, up = 0;
      boundsof(i32(cb->mcode)[q], dbl(cb->mbound) + 2 * q, &bk, &lo, &up);
      if (!r) r = LRX_putvarbound(task, aux, bk, lo, up);
      members[q - first] = aux;
      b.rowaux[row] = aux++;
    }
    if (code == DOM_PSD) {
      bar++;
      continue;
    }
    if (!r) r = LRX_appendcone(task, conetype(code), dbl(cb->par)[2 * k], (int32_t)(last - first), members);
    const char *cn = nameof(b, NK_CBLOCK, i64(cb->entry)[k]);
    if (!r && cn[0]) r = LRX_putconename(task, c, cn);
  }
  // Integers; an element of a PSD block is no scalar variable.
  for (int64_t q = 0; q < len(m->integers) && !r; q++) {
    const int64_t mem = m->table[NK_VAR]->values[i64(m->integers)[q]];
    const int32_t blk = i32(vb->mblock)[mem];
    if (i32(vb->code)[blk] == DOM_PSD) continue;
    r = LRX_putvartype(task, b.firstvar[blk] + (int32_t)(mem - i64(vb->mptr)[blk]), LRX_VAR_TYPE_INT);
  }
  // Symmetric matrices.
  for (int64_t q = 0; q < nmat && !r; q++) {
    const int64_t s = i64(m->matptr)[q], e = i64(m->matptr)[q + 1];
    r = LRX_appendsparsesymmat(task, i32(m->matdim)[q], e - s, i32(m->matrow) + s, i32(m->matcol) + s,
                               dbl(m->matval) + s, &b.matidx[q]);
  }
  // Rows, then the objective.
  for (int64_t i = 0; i < R && !r; i++) {
    r = collectrow(b, m->cons, i);
    if (!r) r = LRX_putarow(task, (int32_t)i, (int32_t)len(b.sub), i32(b.sub), dbl(b.val));
    if (!r) r = putpairs(b, (int32_t)i);
  }
  if (!r && numrows(m->obj) > 0) {
    r = collectrow(b, m->obj, 0);
    if (!r) r = LRX_putclist(task, (int32_t)len(b.sub), i32(b.sub), dbl(b.val));
    if (!r) r = putpairs(b, -1);
  }
  // Auxiliary variables of the conic blocks and elements of the PSD blocks.
  for (int64_t i = 0; i < R && !r; i++) {
    if (b.rowaux[i] >= 0) r = LRX_putaij(task, (int32_t)i, b.rowaux[i], -1.0);
  }
  for (int64_t k = 0, i = 0; k < ncb && !r; k++) {
    const int64_t count = i64(cb->mptr)[k + 1] - i64(cb->mptr)[k];
    if (i32(cb->code)[k] != DOM_PSD) {
      i += count;
      continue;
    }
    for (int64_t t = 0; t < count && !r; t++, i++) {
      int32_t ei = 0, ej = 0;
      elementof(t, &ei, &ej);
      int64_t idx = 0;
      r = elementmatrix(b, i32(cb->dim)[k], ei, ej, 1.0, &idx);
      const double minus = -1.0;
      if (!r) r = LRX_putbaraij(task, (int32_t)i, b.rowbar[i], 1, &idx, &minus);
    }
  }
  SYSENV_FREE(b.sys, members);
  SYSENV_FREE(b.sys, dims);
  SYSENV_FREE(b.sys, b.firstvar);
  SYSENV_FREE(b.sys, b.rowaux);
  SYSENV_FREE(b.sys, b.rowbar);
  SYSENV_FREE(b.sys, b.matidx);
  SYSENV_FREE(b.sys, b.place);
  ioutils_i32vecfree(b.sub);
  ioutils_dblvecfree(b.val);
  ioutils_i32vecfree(b.pbar);
  ioutils_i64vecfree(b.pmat);
  ioutils_dblvecfree(b.pw);
  return r;
}

// ---------------------------------------------------------------------------
// Entries.

struct stringcursor {
  const char *text;
  uint64_t length;
  uint64_t pos;
};

uint64_t stringreadcallback(void *handle, void *buffer, uint64_t size) {
  auto *c = static_cast<stringcursor *>(handle);
  const uint64_t n = c->length - c->pos < size ? c->length - c->pos : size;
  memcpy(buffer, c->text + c->pos, n);
  c->pos += n;
  return n;
}

uint64_t filereadcallback(void *handle, void *buffer, uint64_t size) {
  int32_t status = 0;
  const int64_t n = sysfile_readbytes(static_cast<sysfile *>(handle), buffer, (int64_t)size, &status);
  return n > 0 ? (uint64_t)n : 0;
}

int32_t readfrom(lyraxtask *task, void *handle, stream_readfn callback) {
  sysenv *sys = task->sys;
  stream *in = stream_create(sys, 4096, handle, callback, nullptr);
  if (!in) return lrxres_report_err_space(__FILE__, __LINE__, task);
  containers_parsestatus st;
  containers_parsestatusinit(&st, sys);
  ptfreader rd{};
  rd.in = in;
  rd.line = 1;
  rd.linestart = stream_bytecount(in);
  rd.st = &st;
  rd.task = task;
  rd.tok = ioutils_tokencreate(sys);
  rd.key = ioutils_tokencreate(sys);
  rd.num = ioutils_tokencreate(sys);
  rd.model = modelcreate(sys);
  int32_t r = 0;
  if (!rd.tok || !rd.key || !rd.num || !rd.model) r = lrxres_report_err_space(__FILE__, __LINE__, task);
  if (!r) r = lyraxdat_cleartask(task);
  if (!r) {
    parse(&rd);
    if (!failed(&rd)) checkrows(&rd, rd.model->obj);
    if (!failed(&rd)) checkrows(&rd, rd.model->cons);
    switch (st.code) {
      case 0: r = buildtask(task, rd.model); break;
      case 1: r = lrxres_report_err_space(st.srcfile, (int32_t)st.srcline, task); break;
      case -1:
        r = lrxres_report_err_ptf_format(__FILE__, __LINE__, task, (int32_t)(st.inputline > INT32_MAX ? INT32_MAX : st.inputline),
                                         st.inputcolumn);
        break;
      default: r = lrxres_report_err_unknown(st.srcfile, (int32_t)st.srcline, task);
    }
  }
  modelfree(rd.model);
  ioutils_tokenfree(rd.tok);
  ioutils_tokenfree(rd.key);
  ioutils_tokenfree(rd.num);
  containers_parsestatusfree(&st);
  stream_free(in);
  return r;
}

}  // namespace

int32_t lyraxrpptask_readstream(lyraxtask *task, sysfile *file) {
  return readfrom(task, file, filereadcallback);
}

extern "C" LRXrescodee LRX_readptfstring(LRXtask_t task, const char *data) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  if (!data) return lrxres_report_err_null_pointer(__FILE__, __LINE__, task, "data");
  stringcursor cur{data, strlen(data), 0};
  return readfrom(task, &cur, stringreadcallback);
}
