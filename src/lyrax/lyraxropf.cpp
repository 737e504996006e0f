// OPF text reader: tag reader, scanners, section readers and the two entries
// (an open file, a string).
#include "lyrax/lyraxropf.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include "cpub/dtoaenv.h"
#include "cpub/ioutils.h"
#include "cpub/sysenv.h"
#include "cpub/sysfile.h"
#include "lyrax.h"
#include "lyrax/lrxres.h"
#include "lyrax/lyraxdef.h"
#include "lyrax/lyraxlog.h"
#include "lyrax/lyraxparam.h"
#include "lyrax/lyraxrlp.h"
#include "lyrax/lyraxsol.h"

// The tag reader and what a section reader reads its content through.
struct opfinput {
  lyraxtask *task;
  sysenv *sys;
  ioutils_scanner *sc;
  dtoaenv *conv;
  opfreader *ctx;
  opfregistry *reg;
  opfattrs *attrs;
  // The tag reader's own texts: a tag opens in the middle of a section
  // reader's name or number, whose tokens must stay as they are.
  ioutils_token *tagname, *attrname, *attrvalue;
  const char *curname;  // the current tag's name as written; null at the top level
  opftaghandler *cur;
  int32_t quote;   // 0, OPF_DQUOTE or OPF_SQUOTE
  int32_t escape;  // the next byte is taken literally
  int32_t error;   // the first recorded error
  // Set by closetag and cleared by opentag once the child's reader has returned. While it is set
  // lyraxropf_getc keeps answering OPF_END, so a scanner that meets the end need not remember it:
  // its caller meets it again.
  int32_t ended;   // the current tag's closing tag was read
  // The input ran out inside an open tag. This is kept apart from error, so what was read up to
  // there is still processed, and lyraxropf_read reports it if nothing else failed.
  int32_t premature;
  int32_t depth;
  // Characters given back, read again before new input, with their meaning.
  int32_t *back;
  // back is a stack: the character given back last is read first, so a run of characters has to be
  // given back in reverse.
  int32_t nback, capback;
};

// The reading context shared by the scanners and the section readers.
struct opfreader {
  lyraxtask *task;
  sysenv *sys;
  dtoaenv *conv;
  // Scratch texts lent to the scanners. A scanner clears the token it is handed, so a result that
  // must survive the next scanner call has to be turned into an index or a number first, or
  // copied.
  ioutils_token *name, *name2, *number;
  ioutils_token *label;  // a name from the attributes, kept while child tags reuse them
  // Holds variable indices and two marks from lyraxropf_readnamelist: -1 for a "..." range and -2
  // for "*". Test the sign before using an entry as an index.
  ioutils_intlist *list;
  int32_t disallow;  // unknown variable names are refused
  // One store reused by [objective] and [con]. Both clear it first through exprclear, because
  // lyraxropf_readexpression adds to what is already there.
  opfexpr expr;
  int32_t solution;  // the solution being read: 0 interior, 1 basic, 2 integer
  opfinput *in;
};

namespace {

// Passed as the value of a side that does not exist, next to a bound key that says so.
constexpr double kInf = 1e30;
// Tags nest at most this deep: a hostile file of nested unknown tags would
// otherwise recurse until the stack runs out.
constexpr int32_t kMaxDepth = 256;
// A capacity hint above this many items is ignored: capacities grow on demand.
constexpr int64_t kMaxHint = int64_t(1) << 24;

// A line feed counts as blank, so a statement may run over several lines; readboundstatements
// tests for it separately where a line ends a statement.
inline bool isblank_(int32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool iswhite(int32_t c) { return isblank_(c) || c == '\v' || c == '\f'; }
inline bool isdigit_(int32_t c) { return c >= '0' && c <= '9'; }
inline bool isletter(int32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Characters of an unquoted name. Dot and minus are missing here, so a name such as a-b or x.1 has
// to be written in quotes.
inline bool isnamechar(int32_t c) { return isletter(c) || isdigit_(c) || c == '@' || c == '_' || c == '{' || c == '}'; }
// Quotes that open or close a string reach the scanners as these two codes, while an escaped quote
// arrives as the plain character. Comparing with the plain character would miss the real
// delimiters.
inline bool ismarker(int32_t c) { return c == OPF_DQUOTE || c == OPF_SQUOTE; }

// Keeps an earlier error in in->error but returns the memory code either way, so a caller can
// return the result directly.
int32_t nomem(opfinput *in) {
  if (!in->error) in->error = lrxres_report_err_space(__FILE__, __LINE__, in->task);
  return LRX_RES_ERR_SPACE;
}

}  // namespace

// Case is folded only where both bytes are letters: 'a' (97) and 'A' (65) both become 65. Without
// that test, clearing bit 32 would make '{' (123) equal to '[' (91). Bytes are read as unsigned,
// which orders those above 127 after ASCII.
int32_t lyraxropf_strcasecmp(const char *a, const char *b) {
  for (;; a++, b++) {
    int32_t x = (unsigned char)*a, y = (unsigned char)*b;
    if (isletter(x) && isletter(y)) {
      x &= ~32;
      y &= ~32;
    }
    if (x != y) return x < y ? -1 : 1;
    if (!x) return 0;
  }
}

// ---------------------------------------------------------------------------
// Registry and attributes

opftaghandler *lyraxropf_registertag(opfregistry *reg, const char *path, const opfchildspec *children,
                                     opfsectionfn reader) {
  // The capacity runs 10, 20, 40, and growing may move the array, so a returned handler pointer
  // holds only until the next registration. The count rises after both allocations have succeeded,
  // so registryfree finds a copied path in each counted entry.
  if (reg->count == reg->capacity) {
    const int32_t cap = reg->capacity ? 2 * reg->capacity : 10;
    opftaghandler *p = reg->items ? SYSENV_REALLOC(reg->sys, opftaghandler, reg->items, cap)
                                  : SYSENV_ALLOC(reg->sys, opftaghandler, cap);
    if (!p) return nullptr;
    reg->items = p;
    reg->capacity = cap;
  }
  const size_t n = strlen(path) + 1;
  char *copy = SYSENV_ALLOC(reg->sys, char, n);
  if (!copy) return nullptr;
  memcpy(copy, path, n);
  opftaghandler *h = &reg->items[reg->count++];
  h->path = copy;
  h->children = children;
  h->reader = reader;
  return h;
}

namespace {

void registryfree(opfregistry *reg) {
  for (int32_t k = 0; k < reg->count; k++) SYSENV_FREE(reg->sys, reg->items[k].path);
  if (reg->items) SYSENV_FREE(reg->sys, reg->items);
  reg->items = nullptr;
  reg->count = reg->capacity = 0;
}

opftaghandler *findhandler(opfregistry *reg, const char *path) {
  for (int32_t k = 0; k < reg->count; k++)
    if (lyraxropf_strcasecmp(reg->items[k].path, path) == 0) return &reg->items[k];
  return nullptr;
}

int32_t attrsinit(opfattrs *a, sysenv *sys) {
  memset(a, 0, sizeof *a);
  a->sys = sys;
  a->buf = SYSENV_ALLOC(sys, char, 256);
  a->offs = SYSENV_ALLOC(sys, int64_t, 10);
  a->valued = SYSENV_ALLOC(sys, int32_t, 5);
  if (!a->buf || !a->offs || !a->valued) return 1;
  a->cap = 256;
  a->capoffs = 10;
  return 0;
}

void attrsfree(opfattrs *a) {
  if (a->buf) SYSENV_FREE(a->sys, a->buf);
  if (a->offs) SYSENV_FREE(a->sys, a->offs);
  if (a->valued) SYSENV_FREE(a->sys, a->valued);
  a->buf = nullptr;
  a->offs = nullptr;
  a->valued = nullptr;
}

// Appends one attribute (name and value texts). 0, or 1 when memory runs out.
int32_t attrsadd(opfattrs *a, const char *name, uint64_t nlen, const char *value, uint64_t vlen, int32_t valued) {
  // The 2 pays for the terminating zeros of the two texts. buf may move when it grows, which is
  // why offsets are kept instead of pointers.
  const int64_t need = a->len + (int64_t)nlen + (int64_t)vlen + 2;
  if (need > a->cap) {
    int64_t cap = a->cap;
    while (cap < need) cap *= 2;
    char *p = SYSENV_REALLOC(a->sys, char, a->buf, cap);
    if (!p) return 1;
    a->buf = p;
    a->cap = cap;
  }
  if (a->noffs + 2 > a->capoffs) {
    const int32_t cap = 2 * a->capoffs;
    int64_t *p = SYSENV_REALLOC(a->sys, int64_t, a->offs, cap);
    if (!p) return 1;
    a->offs = p;
    int32_t *q = SYSENV_REALLOC(a->sys, int32_t, a->valued, cap / 2);
    if (!q) return 1;
    a->valued = q;
    // Raised after both arrays have grown. If valued cannot grow, offs is already larger, but the
    // old capacity still describes both.
    a->capoffs = cap;
  }
  // Attribute k has its name at offs[2k], its value at offs[2k+1] and its flag at valued[k].
  // Adding type with the value quad to an empty store gives the offsets 0 and 5 and leaves len at
  // 10.
  a->offs[a->noffs] = a->len;
  memcpy(a->buf + a->len, name, nlen);
  a->len += (int64_t)nlen;
  a->buf[a->len++] = '\0';
  a->offs[a->noffs + 1] = a->len;
  memcpy(a->buf + a->len, value, vlen);
  a->len += (int64_t)vlen;
  a->buf[a->len++] = '\0';
  a->valued[a->noffs / 2] = valued;
  a->noffs += 2;
  return 0;
}

}  // namespace

int32_t lyraxropf_numattrs(const opfattrs *a) { return a->noffs / 2; }
// The result points into buf, which the next opening tag refills and may move. keeplabel copies a
// text that must outlast the content.
const char *lyraxropf_attrname(const opfattrs *a, int32_t k) { return a->buf + a->offs[2 * k]; }
const char *lyraxropf_attrvalue(const opfattrs *a, int32_t k) { return a->buf + a->offs[2 * k + 1]; }

// ---------------------------------------------------------------------------
// Tag reader

namespace {

int32_t currentline(opfinput *in) {
  int64_t count = 0, line = 0;
  ioutils_scannerpos(in->sc, &count, &line);
  return line > INT32_MAX ? INT32_MAX : (int32_t)line;
}

// Records and reports a syntax error found by the tag reader.
void tagerror(opfinput *in) {
  if (!in->error) in->error = lrxres_report_err_opf_format(__FILE__, __LINE__, in->task, currentline(in));
}

int32_t rawgetc(opfinput *in) { return ioutils_scannergetc(in->sc); }

// Reads one bare or quoted word of a tag into tok; raw bytes. Returns 0, 1 for
// a syntax error, 2 when memory runs out. *quoted tells which form it had.
int32_t tagword(opfinput *in, ioutils_token *tok, int32_t *quoted) {
  ioutils_tokenclear(tok);
  int32_t c = ioutils_scannerpeek(in->sc);
  *quoted = c == '"' || c == '\'';
  if (*quoted) {
    const int32_t q = rawgetc(in);
    for (;;) {
      c = rawgetc(in);
      if (c < 0) return 1;
      if (c == q) return 0;
      // A backslash makes the next byte literal, so a quoted word can contain its own quote
      // character.
      if (c == '\\') {
        c = rawgetc(in);
        if (c < 0) return 1;
      }
      if (ioutils_tokenaddchar(tok, c)) return 2;
    }
  }
  while (isnamechar(ioutils_scannerpeek(in->sc)))
    if (ioutils_tokenaddchar(tok, rawgetc(in))) return 2;
  return 0;
}

void skiptagblanks(opfinput *in) {
  while (isblank_(ioutils_scannerpeek(in->sc))) rawgetc(in);
}

// Reads the attributes of an opening tag and its "]". 0, 1 syntax error, 2 memory.
int32_t readattributes(opfinput *in) {
  opfattrs *a = in->attrs;
  a->len = 0;
  a->noffs = 0;
  for (;;) {
    skiptagblanks(in);
    int32_t c = ioutils_scannerpeek(in->sc);
    // Input that ends inside a tag passes as the end of the attributes. The tag's reader then gets
    // OPF_END from lyraxropf_getc, which sets premature.
    if (c < 0) return 0;
    if (c == ']') {
      rawgetc(in);
      return 0;
    }
    if (!isnamechar(c) && c != '"' && c != '\'') return 1;
    int32_t quoted = 0, vquoted = 0;
    int32_t r = tagword(in, in->attrname, &quoted);
    if (r) return r;
    // Tells name= with an empty value from a bare name, since both leave attrvalue empty. readcon
    // and readcone depend on the difference.
    int32_t valued = 0;
    ioutils_tokenclear(in->attrvalue);
    // An = counts only directly behind an unquoted name. Behind a quoted word or a blank it stays
    // in the input, and the next round refuses it as no start of a word.
    if (!quoted && ioutils_scannerpeek(in->sc) == '=') {
      rawgetc(in);
      valued = 1;
      c = ioutils_scannerpeek(in->sc);
      if (isnamechar(c) || c == '"' || c == '\'') {
        r = tagword(in, in->attrvalue, &vquoted);
        if (r) return r;
      }
    }
    const char *n = ioutils_tokentext(in->attrname);
    const char *v = ioutils_tokentext(in->attrvalue);
    if (!n || !v) return 2;
    if (attrsadd(a, n, ioutils_tokenlen(in->attrname), v, ioutils_tokenlen(in->attrvalue), valued)) return 2;
  }
}

// Opening tag after its "[": name, look-up, attributes, then the child's reader.
void opentag(opfinput *in) {
  skiptagblanks(in);
  ioutils_token *tok = in->tagname;
  ioutils_tokenclear(tok);
  while (isnamechar(ioutils_scannerpeek(in->sc)))
    if (ioutils_tokenaddchar(tok, rawgetc(in))) {
      nomem(in);
      return;
    }
  const char *tn = ioutils_tokentext(tok);
  if (!tn) {
    nomem(in);
    return;
  }
  const char *path = nullptr;
  // The first matching row decides, so "*" must stand behind the named tags it would otherwise
  // hide. A row without a path is looked up under the tag's own name; with one, the same tag can
  // have different readers by parent, as con has in [constraints] and in [solution].
  for (const opfchildspec *row = in->cur->children; row && row->tag; row++) {
    if (strcmp(row->tag, "*") == 0) {
      path = "*";
      break;
    }
    if (lyraxropf_strcasecmp(row->tag, tn) == 0) {
      path = row->path ? row->path : tn;
      break;
    }
  }
  // A tag missing from the parent's table is a syntax error, not skipped text; skipping needs a
  // "*" row in that table.
  opftaghandler *h = path ? findhandler(in->reg, path) : nullptr;
  if (!h || in->depth >= kMaxDepth) {
    tagerror(in);
    return;
  }
  // The name as written, for the closing tag.
  const size_t n = strlen(tn) + 1;
  // tagname is reused by the tags inside this one, so the name gets its own allocation, which
  // lasts until the reader has returned.
  char *name = SYSENV_ALLOC(in->sys, char, n);
  if (!name) {
    nomem(in);
    return;
  }
  memcpy(name, tn, n);
  const int32_t ar = readattributes(in);
  if (ar) {
    SYSENV_FREE(in->sys, name);
    if (ar == 2)
      nomem(in);
    else
      tagerror(in);
    return;
  }
  const char *savedname = in->curname;
  opftaghandler *saved = in->cur;
  // A tag is opened when the stack of given-back characters is empty, because lyraxropf_getc
  // empties it before it takes new input.
  const int32_t savedback = in->nback;
  in->curname = name;
  in->cur = h;
  in->depth++;
  // The child reads its content through the same opfinput, from inside the parent's call of
  // lyraxropf_getc. A reader that returns 0 must have read up to OPF_END, or what it left would be
  // taken as the parent's content.
  int32_t r = h->reader(in->ctx, in->conv, in->attrs, in);
  in->depth--;
  // The closing tag ended the child alone; with ended cleared, the parent's reading goes on behind
  // it.
  in->ended = 0;
  in->quote = 0;
  in->escape = 0;
  // Characters the child gave back and did not read again belong to its content and are dropped.
  in->nback = savedback;
  if (in->error) r = in->error;
  in->curname = savedname;
  in->cur = saved;
  SYSENV_FREE(in->sys, name);
  // The parent's reader cannot see this return value, as it merely asked for a character.
  // Recording it makes the next read return OPF_END, and the parent then finds the code in
  // in->error.
  if (r && !in->error) in->error = r;
}

// Closing tag after its "[/": the current tag's name as written must follow.
void closetag(opfinput *in) {
  skiptagblanks(in);
  const char *name = in->curname;
  if (!name) {
    tagerror(in);
    in->ended = 1;
    return;
  }
  // Compared byte by byte, so the case must be that of the opening tag, although the look-up of
  // tags ignores case.
  for (const char *p = name; *p; p++)
    if (rawgetc(in) != (unsigned char)*p) {
      tagerror(in);
      in->ended = 1;
      return;
    }
  in->ended = 1;
  for (int32_t c = rawgetc(in); c >= 0 && c != ']'; c = rawgetc(in)) {
  }
}

}  // namespace

// Hands the scanners plain content: child tags are run and # comments dropped on the way, quotes
// become markers and escapes are resolved. It returns OPF_END at the closing tag, at the end of
// the input and after a recorded error, so a caller has to look at in->error to tell these apart.
int32_t lyraxropf_getc(opfinput *in) {
  if (in->error) return OPF_END;
  // Tested before ended: a scanner may have read the closing tag already when it gives characters
  // back, and these must still be readable. A marker repeats the change of quote state that
  // lyraxropf_ungetc undid.
  if (in->nback > 0) {
    const int32_t c = in->back[--in->nback];
    if (ismarker(c)) in->quote = in->quote == c ? 0 : in->quote == 0 ? c : in->quote;
    return c;
  }
  for (;;) {
    // Tested in each round, since opentag may have recorded an error before the loop goes on.
    if (in->error || in->ended) return OPF_END;
    const int32_t c = rawgetc(in);
    if (c < 0) {
      if (in->depth > 0) in->premature = 1;
      return OPF_END;
    }
    // Inside quotes or behind a backslash, [ and # are ordinary text.
    if (in->quote == 0 && !in->escape) {
      if (c == '[') {
        if (ioutils_scannerpeek(in->sc) == '/') {
          rawgetc(in);
          closetag(in);
          return OPF_END;
        }
        opentag(in);
        continue;
      }
      if (c == '#') {
        int32_t d;
        do d = rawgetc(in);
        while (d >= 0 && d != '\n');
        continue;
      }
    }
    // Returned as read, so an escaped quote stays a plain character and leaves the quote state
    // alone.
    if (in->escape) {
      in->escape = 0;
      return c;
    }
    if (c == '\\') {
      in->escape = 1;
      continue;
    }
    if (c == '\'' || c == '"') {
      const int32_t m = c == '\'' ? OPF_SQUOTE : OPF_DQUOTE;
      if (in->quote == m) {
        in->quote = 0;
        return m;
      }
      // The other kind of quote inside a string is text: in "it's" the apostrophe comes back
      // unchanged.
      if (in->quote != 0) return c;
      in->quote = m;
      return m;
    }
    return c;
  }
}

void lyraxropf_ungetc(opfinput *in, int32_t c) {
  // The end is not stacked because it repeats by itself, so a scanner can give back whatever it
  // read last without testing it.
  if (c == OPF_END || in->error) return;
  if (in->nback == in->capback) {
    const int32_t cap = in->capback ? 2 * in->capback : 64;
    int32_t *p = in->back ? SYSENV_REALLOC(in->sys, int32_t, in->back, cap) : SYSENV_ALLOC(in->sys, int32_t, cap);
    if (!p) {
      nomem(in);
      return;
    }
    in->back = p;
    in->capback = cap;
  }
  // A marker undoes the change of quote state it made: a closing one enters
  // the quote again, an opening one leaves it.
  if (ismarker(c)) in->quote = in->quote == c ? 0 : in->quote == 0 ? c : in->quote;
  in->back[in->nback++] = c;
}

// Records the error with the current line unless an earlier one is there. The returned code is the
// format error in both cases, and opentag lets in->error win over it.
int32_t lyraxropf_report(opfinput *in) {
  if (!in->error) in->error = lrxres_report_err_opf_format(__FILE__, __LINE__, in->task, currentline(in));
  return LRX_RES_ERR_OPF_FORMAT;
}

// ---------------------------------------------------------------------------
// Scanners

namespace {

inline int32_t addc(opfreader *rd, ioutils_token *t, int32_t c) {
  if (ioutils_tokenaddchar(t, c)) return nomem(rd->in);
  return 0;
}

// Gives back the token's characters, last first.
void giveback(opfinput *in, ioutils_token *t) {
  // The decrement sits in the test, which lets the unsigned k reach index 0 and stop there, also
  // for an empty token.
  for (uint64_t k = ioutils_tokenlen(t); k-- > 0;) lyraxropf_ungetc(in, t->cp[k]);
}

// The value of a number's characters (blanks dropped).
double numbervalue(opfreader *rd, ioutils_token *t, int32_t *isinf) {
  char small[128];
  const uint64_t n = ioutils_tokenlen(t);
  char *buf = n < sizeof small ? small : SYSENV_ALLOC(rd->sys, char, n + 1);
  if (!buf) {
    nomem(rd->in);
    *isinf = 0;
    return 0;
  }
  uint64_t m = 0;
  // Blanks can stand before the sign and between sign and digits. The token keeps them so that it
  // can be given back as written; "- 3.5" becomes -3.5 here.
  for (uint64_t k = 0; k < n; k++)
    if (!isblank_(t->cp[k])) buf[m++] = (char)t->cp[k];
  buf[m] = '\0';
  const char *s = buf + (buf[0] == '+' || buf[0] == '-');
  double v;
  // Behind the sign lyraxropf_readnumber accepts a digit, a dot or the word inf, so one letter
  // decides.
  if ((s[0] | 32) == 'i') {
    *isinf = 1;
    v = buf[0] == '-' ? -HUGE_VAL : HUGE_VAL;
  } else {
    *isinf = 0;
    v = dtoaenv_strtod(rd->conv, buf, nullptr);
  }
  if (buf != small) SYSENV_FREE(rd->sys, buf);
  return v;
}

}  // namespace

// Reads blanks, an optional sign, then digits with an optional fraction and exponent, or the word
// inf if allowed. Finding no number is not an error: found stays 0, the characters go back to the
// input and the result is 0. The character behind a number is left unread. A nonzero result means
// that a character could not be stored.
int32_t lyraxropf_readnumber(opfreader *rd, ioutils_token *t, opfinput *in, int32_t allowinf, int32_t *found,
                             double *value, int32_t *isinf) {
  ioutils_tokenclear(t);
  *found = 0;
  *value = 0;
  *isinf = 0;
  int32_t c = lyraxropf_getc(in);
  bool ok = false;
#define TAKE()                               \
  do {                                       \
    if (addc(rd, t, c)) return LRX_RES_ERR_SPACE; \
    c = lyraxropf_getc(in);                  \
  } while (0)
  while (isblank_(c)) TAKE();
  if (c == '+' || c == '-') {
    TAKE();
    while (isblank_(c)) TAKE();
  }
  if (allowinf && c == 'i') {
    TAKE();
    if (c == 'n' || c == 'N') {
      TAKE();
      if (c == 'f' || c == 'F') {
        TAKE();
        // Requiring a blank or the end keeps a name such as info from being read as infinity; its
        // characters are given back and can be read as a name.
        ok = isblank_(c) || c == OPF_END;
      }
    }
  } else {
    bool digits = false;
    while (isdigit_(c)) {
      digits = true;
      TAKE();
    }
    if (c == '.') {
      TAKE();
      while (isdigit_(c)) {
        digits = true;
        TAKE();
      }
    }
    // One digit on either side of the dot is enough, so 5. and .5 pass and a lone dot does not. An
    // e behind them commits to an exponent: 2e without a digit after it makes the whole text no
    // number.
    ok = digits;
    if (ok && (c == 'e' || c == 'E')) {
      TAKE();
      if (c == '+' || c == '-') TAKE();
      ok = isdigit_(c);
      while (isdigit_(c)) TAKE();
    }
  }
#undef TAKE
  // c goes back first and the token after it, because the stack returns them in the opposite
  // order. For 2ex the pushes are x, e, 2 and the next reads give 2, e, x.
  lyraxropf_ungetc(in, c);
  if (!ok) {
    giveback(in, t);
    return 0;
  }
  *value = numbervalue(rd, t, isinf);
  *found = 1;
  return 0;
}

// Finds a variable by name or appends it, with created telling which. A new variable takes index
// n, the count before the append, and starts out free on both sides. With disallow set, an unknown
// name is an error.
int32_t lyraxropf_getvarindex(opfreader *rd, const char *name, int32_t *index, int32_t *created) {
  lyraxtask *task = rd->task;
  int32_t asgn = 0, j = -1;
  *created = 0;
  int32_t r = LRX_getvarnameindex(task, name, &asgn, &j);
  if (r) return r;
  if (asgn) {
    *index = j;
    return 0;
  }
  if (rd->disallow) return lrxres_report_err_opf_new_variable(__FILE__, __LINE__, task, name);
  int32_t n = 0, max = 0;
  r = LRX_getnumvar(task, &n);
  if (!r) r = LRX_getmaxnumvar(task, &max);
  // Room is made ahead so that single appends need not ask for more each time. With n and max at 0
  // the new capacity is 16, at 16 it is 32, and at 32 it doubles to 64. Doubling stops at
  // INT32_MAX to avoid an overflow.
  if (!r && max <= n) r = LRX_putmaxnumvar(task, max > n / 2 + 8 ? (max < INT32_MAX / 2 ? 2 * max : INT32_MAX) : n + 16);
  if (!r) r = LRX_appendvars(task, 1);
  if (!r) r = LRX_putvarname(task, n, name);
  if (!r) r = LRX_putvarbound(task, n, LRX_BK_FR, -kInf, kInf);
  if (r) return r;
  *index = n;
  *created = 1;
  return 0;
}

namespace {

// Looks up or creates the variable named by the token's text.
int32_t tokenvar(opfreader *rd, ioutils_token *t, int32_t *index) {
  const char *s = ioutils_tokentext(t);
  if (!s) return nomem(rd->in);
  int32_t created = 0;
  return lyraxropf_getvarindex(rd, s, index, &created);
}

// Stores the entry with the larger index first, in the lower triangle, so x*y and y*x land on the
// same position. The three lists run in parallel and must stay equally long.
int32_t addquad(opfreader *rd, opfexpr *acc, int32_t i, int32_t j, double v) {
  if (ioutils_intlistpush(acc->qi, i > j ? i : j) || ioutils_intlistpush(acc->qj, i > j ? j : i) ||
      ioutils_dbllistpush(acc->qv, v))
    return nomem(rd->in);
  return 0;
}

void exprclear(opfexpr *acc) {
  acc->constant = 0;
  lyraxrlp_accumreset(acc->lin);
  ioutils_intlistclear(acc->qi);
  ioutils_intlistclear(acc->qj);
  ioutils_dbllistclear(acc->qv);
}

}  // namespace

// A state machine for terms such as 3 x, 2 x*y, x^2 and constants, with one level of parentheses
// behind a factor. Linear terms go to acc->lin, quadratic ones to qi, qj and qv, and constants to
// acc->constant. It stops at the first character that fits no term and gives it back; the caller
// decides whether that character, a < for example, may stand there.
int32_t lyraxropf_readexpression(opfreader *rd, opfexpr *acc, opfinput *in, ioutils_token *name,
                                 ioutils_token *name2, ioutils_token *number) {
  enum {
    S_MAYBE_SIGN,
    S_NEW_EXP,
    S_SIGN,
    S_MAYBE_COF,
    S_COF,
    S_MAYBE_NAME,
    S_UQNAME,
    S_QNAME,
    S_MAYBE_QUAD,
    S_SQR_DIAG,
    S_QUAD_NAME,
    S_QUAD_UQNAME,
    S_QUAD_QNAME,
    S_MAYBE_NEXT,
    S_PAREN_OPEN,
    S_PAREN_CLOSE,
    S_END_FIX,
    S_END_LINEAR,
    S_END_QUAD,
  };
  // In 3 x - 2 y^2 the first term gets coef 3, and the minus behind x ends it as a linear term.
  // That minus then starts a new term with coef -1, the 2 makes it -2, and ^2 sets i2 to i1, so -4
  // is stored for the pair (y, y).
  int32_t state = S_MAYBE_SIGN, marker = 0, i1 = -1, i2 = -1, r = 0;
  double coef = 0, constsum = 0, mult = 1.0;
  bool havecoef = false, inparen = false;
  int32_t c = lyraxropf_getc(in);
  for (;;) {
    // A state that leaves this false passes the same character on to the next state, which is how
    // the character that ends one part can also begin the next.
    bool consume = false;
    switch (state) {
      case S_MAYBE_SIGN:
      case S_NEW_EXP:
        if (isblank_(c)) {
          consume = true;
          break;
        }
        ioutils_tokenclear(name);
        ioutils_tokenclear(name2);
        ioutils_tokenclear(number);
        // Inside parentheses a term starts from the factor: 2 (x - 3) gives x the coefficient 2
        // and adds -6 to the constant.
        coef = inparen ? mult : 1.0;
        havecoef = false;
        state = state == S_NEW_EXP || c == '+' || c == '-' ? S_SIGN : S_MAYBE_COF;
        break;
      case S_SIGN:
        if (c == '-') coef = -coef;
        state = S_MAYBE_COF;
        consume = true;
        break;
      case S_MAYBE_COF:
        if (isblank_(c))
          consume = true;
        else if (c == '(')
          state = S_PAREN_OPEN;
        else
          state = isdigit_(c) || c == '.' ? S_COF : S_MAYBE_NAME;
        break;
      case S_COF: {
        // lyraxropf_readnumber has to read the first digit itself, so it is given back. Afterwards
        // consume fetches the character behind the number.
        lyraxropf_ungetc(in, c);
        int32_t found = 0, isinf = 0;
        double v = 0;
        r = lyraxropf_readnumber(rd, number, in, 0, &found, &v, &isinf);
        if (r) return r;
        if (!found) {
          c = lyraxropf_getc(in);
          goto end;
        }
        coef *= v;
        havecoef = true;
        state = S_MAYBE_NAME;
        consume = true;
        break;
      }
      case S_MAYBE_NAME:
        if (c == '(') {
          state = S_PAREN_OPEN;
        } else if (ismarker(c)) {
          marker = c;
          state = S_QNAME;
          consume = true;
        } else if (isletter(c)) {
          state = S_UQNAME;
        } else if (isblank_(c)) {
          consume = true;
        } else if (havecoef) {
          state = S_END_FIX;
        } else {
          goto end;
        }
        break;
      case S_UQNAME:
      case S_QUAD_UQNAME:
        if (isnamechar(c)) {
          if ((r = addc(rd, state == S_UQNAME ? name : name2, c))) return r;
          consume = true;
        } else {
          // c is the first character behind the name and is kept, since S_MAYBE_QUAD must see a *
          // or ^ standing there.
          if ((r = tokenvar(rd, state == S_UQNAME ? name : name2, state == S_UQNAME ? &i1 : &i2))) return r;
          state = state == S_UQNAME ? S_MAYBE_QUAD : S_END_QUAD;
        }
        break;
      case S_QNAME:
      case S_QUAD_QNAME: {
        ioutils_token *t = state == S_QNAME ? name : name2;
        if (c == OPF_END) return lyraxropf_report(in);  // a quote never closed
        if (c == marker) {
          if (ioutils_tokenlen(t) == 0) return lyraxropf_report(in);
          if ((r = tokenvar(rd, t, state == S_QNAME ? &i1 : &i2))) return r;
          state = state == S_QNAME ? S_MAYBE_QUAD : S_END_QUAD;
        } else if ((r = addc(rd, t, c))) {
          return r;
        }
        consume = true;
        break;
      }
      case S_MAYBE_QUAD:
        if (isblank_(c)) {
          consume = true;
        } else if (c == '*') {
          state = S_QUAD_NAME;
          consume = true;
        } else if (c == '^') {
          state = S_SQR_DIAG;
          consume = true;
        } else {
          state = S_END_LINEAR;
        }
        break;
      case S_SQR_DIAG:
        if (isblank_(c)) {
          consume = true;
          break;
        }
        i2 = i1;
        if (c != '2') goto end;
        state = S_END_QUAD;
        consume = true;
        break;
      case S_QUAD_NAME:
        if (isblank_(c)) {
          consume = true;
        } else if (ismarker(c)) {
          marker = c;
          ioutils_tokenclear(name2);
          state = S_QUAD_QNAME;
          consume = true;
        } else if (isletter(c)) {
          ioutils_tokenclear(name2);
          state = S_QUAD_UQNAME;
        } else {
          goto end;
        }
        break;
      case S_MAYBE_NEXT:
        if (c == ')')
          state = S_PAREN_CLOSE;
        else if (c == '+' || c == '-')
          state = S_NEW_EXP;
        else if (isblank_(c))
          consume = true;
        else
          goto end;
        break;
      case S_PAREN_OPEN:
        if (inparen) return lyraxropf_report(in);
        // The factor carries its sign, as in - (x + y), and is 1 or -1 when no number was written.
        // It holds until the closing parenthesis; nesting is refused because there is a single
        // mult.
        mult = coef;
        inparen = true;
        state = S_MAYBE_SIGN;
        consume = true;
        break;
      case S_PAREN_CLOSE:
        if (!inparen) return lyraxropf_report(in);
        mult = 1.0;
        inparen = false;
        state = S_MAYBE_NEXT;
        consume = true;
        break;
      case S_END_FIX:
        if (havecoef) constsum += coef;
        state = S_MAYBE_NEXT;
        break;
      case S_END_LINEAR:
        if (lyraxrlp_accumadd(acc->lin, i1, coef)) return nomem(in);
        state = S_MAYBE_NEXT;
        break;
      case S_END_QUAD:
        // The diagonal value is doubled, which fits a form of one half x'Qx with Q symmetric: 3
        // x^2 needs the entry 6, while 3 x*y needs 3 in the lower triangle and in its mirror
        // image.
        if ((r = addquad(rd, acc, i1, i2, i1 == i2 ? 2 * coef : coef))) return r;
        state = S_MAYBE_NEXT;
        break;
    }
    if (consume) c = lyraxropf_getc(in);
  }
end:
  acc->constant += constsum;
  lyraxropf_ungetc(in, c);
  // An error inside a child tag looks like the end of the text to the states above; returning
  // in->error brings it out.
  return in->error;
}

// Fills list with variable indices and creates unknown names through tokenvar. With star set, a
// leading * gives the one entry -2 and "..." behind a separator gives -1. An empty list with
// result 0 means the content had ended. Unlike in an expression, an unquoted name may start with a
// digit.
int32_t lyraxropf_readnamelist(opfreader *rd, int32_t sep, int32_t star, ioutils_token *t, ioutils_intlist *list,
                               opfinput *in) {
  ioutils_intlistclear(list);
  int32_t c = lyraxropf_getc(in);
  while (isblank_(c)) c = lyraxropf_getc(in);
  if (c == OPF_END) return in->error;
  if (star && c == '*') {
    if (ioutils_intlistpush(list, -2)) return nomem(in);
    return 0;
  }
  int32_t r = 0, index = 0;
  for (;;) {
    // Before a name.
    while (isblank_(c)) c = lyraxropf_getc(in);
    ioutils_tokenclear(t);
    if (ismarker(c)) {
      const int32_t marker = c;
      for (c = lyraxropf_getc(in); c != marker; c = lyraxropf_getc(in)) {
        if (c == OPF_END) return lyraxropf_report(in);  // a quote never closed
        if ((r = addc(rd, t, c))) return r;
      }
      if (ioutils_tokenlen(t) == 0) return lyraxropf_report(in);
      c = lyraxropf_getc(in);
    } else if (isnamechar(c)) {
      while (isnamechar(c)) {
        if ((r = addc(rd, t, c))) return r;
        c = lyraxropf_getc(in);
      }
    } else {
      return lyraxropf_report(in);
    }
    if ((r = tokenvar(rd, t, &index))) return r;
    if (ioutils_intlistpush(list, index)) return nomem(in);
    for (;;) {
      // After an item.
      while (isblank_(c) && c != '\n') c = lyraxropf_getc(in);
      // With ' ' as separator this ends the call after one name, because the blanks were skipped
      // just above; callers that pass ' ' loop until the list comes back empty. A line feed is
      // left standing so that [bounds] can see the end of its statement.
      if (c != sep) {
        lyraxropf_ungetc(in, c);
        return in->error;
      }
      // Behind a separator line feeds are skipped too, so a list can go on in the next line.
      c = lyraxropf_getc(in);
      while (isblank_(c)) c = lyraxropf_getc(in);
      if (!(star && c == '.')) break;
      for (int32_t k = 0; k < 2; k++)
        if (lyraxropf_getc(in) != '.') return lyraxropf_report(in);
      // x1, ..., x5 becomes the entries x1, -1, x5. The loop then looks for the separator behind
      // the dots.
      if (ioutils_intlistpush(list, -1)) return nomem(in);
      c = lyraxropf_getc(in);
    }
  }
}

// ---------------------------------------------------------------------------
// Section readers

namespace {

// Reads the rest of the content and ignores it.
int32_t drain(opfinput *in) {
  // Child tags are still run by lyraxropf_getc during this loop. [solutions] and [hints] rely on
  // that: their own text is ignored while their children are loaded.
  while (lyraxropf_getc(in) != OPF_END) {
  }
  return in->error;
}

// The rest of the content must be white space.
int32_t blanksonly(opfinput *in) {
  // Child tags do not show up as characters, so [constraints] and [solution] load their children
  // through this loop and still refuse stray text between them.
  for (int32_t c = lyraxropf_getc(in); c != OPF_END; c = lyraxropf_getc(in))
    if (!iswhite(c)) return lyraxropf_report(in);
  return in->error;
}

// The section readers return a nonzero answer as their own result, which ends the reading.
int32_t callback(opfreader *rd) { return lyraxlog_emitcallback(rd->task, LRX_CALLBACK_READ_OPF); }

int32_t skipblanks(opfinput *in) {
  int32_t c = lyraxropf_getc(in);
  while (isblank_(c)) c = lyraxropf_getc(in);
  return c;
}

// The word at position: whether one of words matches, and its value.
bool keyword(const char *text, const char *const *words, const int32_t *values, int32_t n, int32_t *value) {
  for (int32_t k = 0; k < n; k++)
    if (lyraxropf_strcasecmp(text, words[k]) == 0) {
      *value = values[k];
      return true;
    }
  return false;
}

int32_t readskipcontent(opfreader *, dtoaenv *, opfattrs *, opfinput *in) { return drain(in); }

int32_t readcomment(opfreader *rd, dtoaenv *, opfattrs *, opfinput *in) {
  const int32_t r = callback(rd);
  if (r) return r;
  return drain(in);
}

// The callback comes after the content, so the children of [hints] and [parameters] have been read
// when it runs.
int32_t readdrainthencallback(opfreader *rd, dtoaenv *, opfattrs *, opfinput *in) {
  const int32_t r = drain(in);
  if (r) return r;
  return callback(rd);
}

// The accumulated linear terms.
int32_t linterms(opfreader *rd, int32_t *count, const int32_t **idx, const double **val) {
  if (lyraxrlp_accumget(rd->expr.lin, count, idx, val)) return nomem(rd->in);
  return 0;
}

// Expects the sense as first attribute and takes the second as the objective's name. The whole
// expression is read before its linear, quadratic and constant parts are stored, so a syntax error
// inside it leaves those parts of the task untouched.
int32_t readobjective(opfreader *rd, dtoaenv *, opfattrs *attrs, opfinput *in) {
  lyraxtask *task = rd->task;
  exprclear(&rd->expr);
  int32_t r = callback(rd);
  if (r) return r;
  if (lyraxropf_numattrs(attrs) < 1) return lyraxropf_report(in);
  static const char *const words[] = {"min", "minimize", "max", "maximize"};
  static const int32_t senses[] = {LRX_OBJECTIVE_SENSE_MINIMIZE, LRX_OBJECTIVE_SENSE_MINIMIZE,
                                   LRX_OBJECTIVE_SENSE_MAXIMIZE, LRX_OBJECTIVE_SENSE_MAXIMIZE};
  int32_t sense = 0;
  if (!keyword(lyraxropf_attrname(attrs, 0), words, senses, 4, &sense)) return lyraxropf_report(in);
  r = LRX_putobjsense(task, sense);
  if (!r && lyraxropf_numattrs(attrs) >= 2) r = LRX_putobjname(task, lyraxropf_attrname(attrs, 1));
  if (!r) r = lyraxropf_readexpression(rd, &rd->expr, in, rd->name, rd->name2, rd->number);
  int32_t n = 0;
  const int32_t *idx = nullptr;
  const double *val = nullptr;
  if (!r) r = linterms(rd, &n, &idx, &val);
  if (!r) r = LRX_putclist(task, n, idx, val);
  opfexpr &e = rd->expr;
  if (!r)
    r = LRX_putqobj(task, (int32_t)ioutils_intlistlen(e.qi), ioutils_intlistdata(e.qi), ioutils_intlistdata(e.qj),
                    ioutils_dbllistdata(e.qv));
  if (!r) r = LRX_putcfix(task, e.constant);
  // Catches the character at which the expression stopped, for example a relation, which an
  // objective cannot have.
  if (!r) r = blanksonly(in);
  return r;
}

// A relation: '<' or '<=' (-1), '>' or '>=' (1), '=' (0); c is its first
// character, already read. 2 for no relation (c not consumed).
int32_t relation(opfinput *in, int32_t c) {
  if (c != '<' && c != '>' && c != '=') return 2;
  if (c != '=') {
    const int32_t d = lyraxropf_getc(in);
    if (d != '=') lyraxropf_ungetc(in, d);
  }
  return c == '<' ? -1 : c == '>' ? 1 : 0;
}

// The sides a constraint or bound statement gives.
struct boundsides {
  bool haslo = false, hasup = false, fixed = false;
  double lo = 0, up = 0;
  int32_t loinf = 0, upinf = 0;
};

// A leading "number REL": <= gives the lower side, >= the upper, = both.
void leadingside(boundsides *s, int32_t rel, double v, int32_t isinf) {
  s->haslo = rel <= 0;
  s->hasup = rel >= 0;
  s->fixed = rel == 0;
  s->lo = s->up = v;
  s->loinf = s->upinf = isinf;
}

// Whether a trailing relation names a side already given.
bool sidetaken(const boundsides *s, int32_t rel) { return (rel <= 0 && s->hasup) || (rel >= 0 && s->haslo); }

// A trailing "REL number": <= gives the upper side, >= the lower, = both.
void trailingside(boundsides *s, int32_t rel, double v, int32_t isinf) {
  if (rel <= 0) {
    s->hasup = true;
    s->up = v;
    s->upinf = isinf;
  }
  if (rel >= 0) {
    s->haslo = true;
    s->lo = v;
    s->loinf = isinf;
  }
  s->fixed = s->fixed || rel == 0;
}

// Gives back a number read in vain and the character after it, with a blank
// between, so that the next reader starts at the number.
void givebacknumber(opfinput *in, int32_t c, ioutils_token *number) {
  // The blanks behind the number were skipped to find c, so one has to be put back. In 2 e1 + y
  // the number is 2 and c is e; without the blank the next reader would see 2e1 and take it for
  // 20.
  lyraxropf_ungetc(in, c);
  lyraxropf_ungetc(in, ' ');
  giveback(in, number);
}

// A copy of an attribute's text that outlives the attributes: child tags in
// the content read their own attributes into the same store.
const char *keeplabel(opfreader *rd, const char *text) {
  ioutils_token *t = rd->label;
  ioutils_tokenclear(t);
  if (ioutils_tokenaddstring(t, text)) {
    nomem(rd->in);
    return nullptr;
  }
  const char *s = ioutils_tokentext(t);
  if (!s) nomem(rd->in);
  return s;
}

// Reads an optional "number REL", the expression and an optional "REL number". Whether a leading
// number is a bound or the first coefficient shows only at the character behind it. A named
// constraint that exists already is overwritten in place; otherwise a row is appended.
int32_t readcon(opfreader *rd, dtoaenv *, opfattrs *attrs, opfinput *in) {
  lyraxtask *task = rd->task;
  exprclear(&rd->expr);
  int32_t r = callback(rd);
  if (r) return r;
  const char *name = nullptr;
  // An attribute written as name=value is not taken as the constraint's name, and the row then
  // stays unnamed.
  if (lyraxropf_numattrs(attrs) >= 1 && !attrs->valued[0]) {
    if (!lyraxropf_attrname(attrs, 0)[0]) return lyraxropf_report(in);
    if (!(name = keeplabel(rd, lyraxropf_attrname(attrs, 0)))) return LRX_RES_ERR_SPACE;
  }
  boundsides sd;
  int32_t found = 0, isinf = 0;
  double v = 0;
  lyraxropf_ungetc(in, skipblanks(in));
  if ((r = lyraxropf_readnumber(rd, rd->number, in, 0, &found, &v, &isinf))) return r;
  if (found) {
    const int32_t c = skipblanks(in);
    const int32_t rel = relation(in, c);
    if (rel == 2)
      givebacknumber(in, c, rd->number);  // the expression's first coefficient
    else
      leadingside(&sd, rel, v, 0);
  }
  if ((r = lyraxropf_readexpression(rd, &rd->expr, in, rd->name, rd->name2, rd->number))) return r;
  int32_t c = skipblanks(in);
  const int32_t rel = relation(in, c);
  if (rel != 2) {
    // 2 <= x >= 1 would give the lower side twice and is refused, and so is an = next to a side
    // already given.
    if (sidetaken(&sd, rel)) return lyraxropf_report(in);
    if ((r = lyraxropf_readnumber(rd, rd->number, in, 0, &found, &v, &isinf))) return r;
    if (!found) return lyraxropf_report(in);
    trailingside(&sd, rel, v, 0);
  } else if (c != OPF_END) {
    return lyraxropf_report(in);
  }
  int32_t i = -1, asgn = 0;
  if (name) r = LRX_getconnameindex(task, name, &asgn, &i);
  if (!r && !asgn) {
    r = LRX_getnumcon(task, &i);
    if (!r) r = LRX_appendcons(task, 1);
    if (!r && name) r = LRX_putconname(task, i, name);
  }
  int32_t n = 0;
  const int32_t *idx = nullptr;
  const double *val = nullptr;
  if (!r) r = linterms(rd, &n, &idx, &val);
  if (!r) r = LRX_putarow(task, i, n, idx, val);
  opfexpr &e = rd->expr;
  // A new row has no quadratic part to replace.
  if (!r && (asgn || ioutils_intlistlen(e.qi) > 0))
    r = LRX_putqconk(task, i, (int32_t)ioutils_intlistlen(e.qi), ioutils_intlistdata(e.qi), ioutils_intlistdata(e.qj),
                     ioutils_dbllistdata(e.qv));
  if (r) return r;
  int32_t bk = LRX_BK_FR;
  if (sd.haslo && sd.hasup)
    bk = sd.fixed ? LRX_BK_FX : LRX_BK_RA;
  else if (sd.haslo)
    bk = LRX_BK_LO;
  else if (sd.hasup)
    bk = LRX_BK_UP;
  // The expression's constant moves into the bounds: 2 <= x + 3 <= 10 is stored as x between -1
  // and 7. A side not written gets the infinite value that goes with bk.
  r = LRX_putconbound(task, i, bk, sd.haslo ? sd.lo - e.constant : -kInf, sd.hasup ? sd.up - e.constant : kInf);
  if (!r) r = blanksonly(in);
  return r;
}

}  // namespace

namespace {

// Marks every listed variable integer (the all-variables item marks all).
int32_t readinteger(opfreader *rd, dtoaenv *, opfattrs *, opfinput *in) {
  lyraxtask *task = rd->task;
  for (;;) {
    // skipblanks returns a character it has already taken, so it goes back before the list reader
    // starts.
    lyraxropf_ungetc(in, skipblanks(in));
    int32_t r = lyraxropf_readnamelist(rd, ' ', 1, rd->name, rd->list, in);
    if (r) return r;
    const int64_t n = ioutils_intlistlen(rd->list);
    if (n == 0) break;
    for (int64_t k = 0; k < n && !r; k++) {
      const int32_t j = ioutils_intlistget(rd->list, k);
      if (j >= 0) {
        r = LRX_putvartype(task, j, LRX_VAR_TYPE_INT);
      } else {
        int32_t numvar = 0;
        // With ' ' as separator a "..." cannot occur, so a negative entry is the -2 of "*". It
        // covers the variables known at this point, not those created later.
        r = LRX_getnumvar(task, &numvar);
        for (int32_t q = 0; q < numvar && !r; q++) r = LRX_putvartype(task, q, LRX_VAR_TYPE_INT);
      }
    }
    if (r) return r;
  }
  return drain(in);
}

// Looking the listed names up creates them in the order written, which settles the indices of new
// variables here.
int32_t readvariables(opfreader *rd, dtoaenv *, opfattrs *attrs, opfinput *in) {
  const bool disallow = lyraxropf_numattrs(attrs) >= 1 &&
                        lyraxropf_strcasecmp(lyraxropf_attrname(attrs, 0), "disallow_new_variables") == 0;
  for (;;) {
    lyraxropf_ungetc(in, skipblanks(in));
    const int32_t r = lyraxropf_readnamelist(rd, ' ', 1, rd->name, rd->list, in);
    if (r) return r;
    if (ioutils_intlistlen(rd->list) == 0) break;
  }
  // Set after the list has been read, since the listed names may themselves be new. From here on
  // lyraxropf_getvarindex refuses unknown names in the sections that follow.
  if (disallow) rd->disallow = 1;
  return drain(in);
}

int32_t readhint(opfreader *rd, dtoaenv *, opfattrs *attrs, opfinput *in) {
  lyraxtask *task = rd->task;
  if (lyraxropf_numattrs(attrs) < 1) return lyraxropf_report(in);
  static const char *const words[] = {"numvar", "numcon", "numanz", "numqnz", "numcone"};
  static const int32_t keys[] = {0, 1, 2, 3, 4};
  int32_t key = 0;
  if (!keyword(lyraxropf_attrname(attrs, 0), words, keys, 5, &key)) return drain(in);
  ioutils_token *t = rd->number;
  ioutils_tokenclear(t);
  int32_t r = 0;
  for (int32_t c = lyraxropf_getc(in); c != OPF_END; c = lyraxropf_getc(in))
    if ((r = addc(rd, t, c))) return r;
  if (in->error) return in->error;
  int64_t value = 0;
  if (ioutils_tokentoint64(t, &value) == IOUTILS_TOKEN_NOMEM) return nomem(in);
  // A file may name any size: a hint is only taken up to a size that costs
  // little, since every capacity grows on demand anyway.
  if (value <= 0 || value > kMaxHint) return 0;
  int32_t n32 = 0;
  int64_t n64 = 0;
  // A hint at or below the size compared with is dropped, so a hint does not ask for less. The
  // casts to int32_t lose nothing, as value is at most kMaxHint, 16777216.
  switch (key) {
    case 0:
      r = LRX_getnumvar(task, &n32);
      if (!r && value > n32) r = LRX_putmaxnumvar(task, (int32_t)value);
      break;
    case 1:
      r = LRX_getnumcon(task, &n32);
      if (!r && value > n32) r = LRX_putmaxnumcon(task, (int32_t)value);
      break;
    case 2:
      r = LRX_getnumanz64(task, &n64);
      if (!r && value > n64) r = LRX_putmaxnumanz(task, value);
      break;
    case 3:
      r = LRX_getmaxnumqnz64(task, &n64);
      if (!r && value > n64) r = LRX_putmaxnumqnz(task, value);
      break;
    default:
      r = LRX_getmaxnumcone(task, &n32);
      if (!r && value > n32) r = LRX_putmaxnumcone(task, (int32_t)value);
      break;
  }
  return r;
}

// Bound statements of [bounds] (inb false: each ends at a line feed) and of
// one [b] (inb true).
int32_t readboundstatements(opfreader *rd, opfinput *in, bool inb) {
  // One round reads an optional "number REL", the names and an optional "REL number" or free, then
  // applies it to the listed variables. [b] has one round, closed by blanksonly; [bounds] goes on
  // until its content ends.
  lyraxtask *task = rd->task;
  for (;;) {
    boundsides sd;
    int32_t found = 0, r = 0;
    int32_t c = skipblanks(in);
    if (c == OPF_END) return in->error;
    // In [bounds] a statement that begins with a letter is taken as names without trying a number.
    // In [b] the number is tried first, and its characters are given back if there is none.
    if (inb || c == '+' || c == '-' || c == '.' || isdigit_(c)) {
      lyraxropf_ungetc(in, c);
      double v = 0;
      int32_t isinf = 0;
      if ((r = lyraxropf_readnumber(rd, rd->number, in, 1, &found, &v, &isinf))) return r;
      if (!found && !inb) return lyraxropf_report(in);
      if (found) {
        c = lyraxropf_getc(in);
        while (isblank_(c) && (inb || c != '\n')) c = lyraxropf_getc(in);
        const int32_t rel = relation(in, c);
        // A leading = as in 5 = x is accepted in [b] alone. Without a relation, the digits may be
        // the start of a name, which [b] allows.
        if (rel == 2 || (rel == 0 && !inb)) {
          if (!inb) return lyraxropf_report(in);
          givebacknumber(in, c, rd->number);  // the number's characters start the name list
        } else {
          leadingside(&sd, rel, v, isinf);
        }
      }
    } else {
      lyraxropf_ungetc(in, c);
    }
    if ((r = lyraxropf_readnamelist(rd, ',', 1, rd->name, rd->list, in))) return r;
    // The trailing part.
    c = lyraxropf_getc(in);
    while (isblank_(c) && (inb || c != '\n')) c = lyraxropf_getc(in);
    bool again = false;  // [bounds]: the character was not taken, a new statement follows
    const int32_t rel = relation(in, c);
    if (rel != 2) {
      if (sidetaken(&sd, rel)) {
        if (inb) return lyraxropf_report(in);
        again = true;
      } else {
        double v = 0;
        int32_t isinf = 0;
        // The number must stand on the same line in [bounds].
        int32_t d = lyraxropf_getc(in);
        while (isblank_(d) && (inb || d != '\n')) d = lyraxropf_getc(in);
        // d is either the start of the number or, in [bounds], the line feed that ends the
        // statement; both must be seen again.
        lyraxropf_ungetc(in, d);
        found = 0;
        if ((inb || d != '\n') && (r = lyraxropf_readnumber(rd, rd->number, in, 1, &found, &v, &isinf))) return r;
        if (found)
          trailingside(&sd, rel, v, isinf);
        else if (inb)
          return lyraxropf_report(in);
      }
    } else if (c == 'f' || (!inb && c == 'F')) {
      ioutils_token *t = rd->name2;
      ioutils_tokenclear(t);
      while (isletter(c)) {
        if ((r = addc(rd, t, c))) return r;
        c = lyraxropf_getc(in);
      }
      lyraxropf_ungetc(in, c);
      const char *w = ioutils_tokentext(t);
      if (!w) return nomem(in);
      if (inb ? strcmp(w, "free") != 0 : lyraxropf_strcasecmp(w, "free") != 0) return lyraxropf_report(in);
      if ((sd.haslo || sd.hasup) && inb) return lyraxropf_report(in);
      sd.haslo = sd.hasup = true;
      sd.fixed = false;
      // Both sides count as given and infinite, so the code below clears both and replaces
      // whatever bounds the variable had.
      sd.lo = -HUGE_VAL;
      sd.up = HUGE_VAL;
      sd.loinf = sd.upinf = 1;
    } else if (c != OPF_END && !(c == '\n' && !inb)) {
      return lyraxropf_report(in);
    }
    // Apply to every listed variable.
    const int64_t n = ioutils_intlistlen(rd->list);
    int32_t numvar = 0;
    // Counted after the list was read, because reading it may have created variables.
    if ((r = LRX_getnumvar(task, &numvar))) return r;
    for (int64_t k = 0; k < n && !r; k++) {
      int32_t first = ioutils_intlistget(rd->list, k), last = first;
      if (first == -2) {
        first = 0;
        last = numvar - 1;
      } else if (first == -1) {
        // A range between its two neighbours; one without two names is refused.
        const int32_t a = k > 0 ? ioutils_intlistget(rd->list, k - 1) : -1;
        const int32_t b = k + 1 < n ? ioutils_intlistget(rd->list, k + 1) : -1;
        if (a < 0 || b < 0) return lyraxropf_report(in);
        // The order of the two names does not matter: x5, ..., x1 covers the same indices as x1,
        // ..., x5. The two ends are also entries of their own, and setting them again changes
        // nothing.
        first = a < b ? a : b;
        last = a < b ? b : a;
      }
      for (int32_t j = first; j <= last && !r; j++) {
        if (sd.fixed) {
          r = LRX_putvarbound(task, j, LRX_BK_FX, sd.lo, sd.up);
          continue;
        }
        int32_t bk = 0;
        double bl = 0, bu = 0;
        r = LRX_getvarbound(task, j, &bk, &bl, &bu);
        if (r) break;
        // Value 1 stands for a lower side and 2 for an upper one. A side the statement does not
        // mention keeps its old bound: a variable with the lower bound 0 that gets x <= 5 goes
        // from 1 to 3 and ends as the range 0 to 5.
        int32_t bits = bk == LRX_BK_LO ? 1 : bk == LRX_BK_UP ? 2 : bk == LRX_BK_FR ? 0 : 3;
        if (sd.haslo) {
          // A lower side of -inf removes the bound instead of storing an infinite number in a side
          // marked as present; the upper side works the same way with +inf.
          if (sd.loinf && sd.lo < 0) {
            bits &= ~1;
            bl = -kInf;
          } else {
            bits |= 1;
            bl = sd.lo;
          }
        }
        if (sd.hasup) {
          if (sd.upinf && sd.up > 0) {
            bits &= ~2;
            bu = kInf;
          } else {
            bits |= 2;
            bu = sd.up;
          }
        }
        static const int32_t keyofbits[4] = {LRX_BK_FR, LRX_BK_LO, LRX_BK_UP, LRX_BK_RA};
        r = LRX_putvarbound(task, j, keyofbits[bits], bl, bu);
      }
    }
    if (r) return r;
    if (inb) return blanksonly(in);
    if (again) continue;
  }
}

int32_t readbounds(opfreader *rd, dtoaenv *, opfattrs *, opfinput *in) { return readboundstatements(rd, in, false); }
int32_t readb(opfreader *rd, dtoaenv *, opfattrs *, opfinput *in) { return readboundstatements(rd, in, true); }

// The attributes are the type alone, type and name, or type, parameter and name; the type may also
// be written as type=quad. The members go to LRX_appendcone in the order written, and neither "*"
// nor "..." is accepted among them.
int32_t readcone(opfreader *rd, dtoaenv *, opfattrs *attrs, opfinput *in) {
  lyraxtask *task = rd->task;
  const int32_t na = lyraxropf_numattrs(attrs);
  if (na < 1) return lyraxropf_report(in);
  const char *type = lyraxropf_attrname(attrs, 0);
  if (attrs->valued[0]) {
    if (lyraxropf_strcasecmp(type, "type") != 0) return lyraxropf_report(in);
    type = lyraxropf_attrvalue(attrs, 0);
  }
  static const char *const words[] = {"quad", "quadratic", "rquad", "rotatedquadratic", "pexp", "dexp",
                                      "ppow", "dpow",      "zero"};
  static const int32_t types[] = {LRX_CT_QUAD, LRX_CT_QUAD, LRX_CT_RQUAD, LRX_CT_RQUAD, LRX_CT_PEXP,
                                  LRX_CT_DEXP, LRX_CT_PPOW, LRX_CT_DPOW,  LRX_CT_ZERO};
  int32_t ct = 0;
  if (!keyword(type, words, types, 9, &ct)) return lyraxropf_report(in);
  double par = 0;
  const char *name = nullptr;
  if (na == 2) {
    name = lyraxropf_attrname(attrs, 1);
  } else if (na >= 3) {
    const char *p = lyraxropf_attrname(attrs, 1);
    char *end = nullptr;
    // The whole attribute must be a number: trailing blanks pass, while other text or an empty
    // attribute is refused.
    par = dtoaenv_strtod(rd->conv, p, &end);
    while (end && isblank_((unsigned char)*end)) end++;
    if (!p[0] || !end || *end) return lyraxropf_report(in);
    name = lyraxropf_attrname(attrs, 2);
  }
  if (name && !name[0]) name = nullptr;
  if (name && !(name = keeplabel(rd, name))) return LRX_RES_ERR_SPACE;
  lyraxropf_ungetc(in, skipblanks(in));
  int32_t r = lyraxropf_readnamelist(rd, ',', 0, rd->name, rd->list, in);
  int32_t k = 0;
  // The count before the append is the index of the new cone, needed to give it its name.
  if (!r) r = LRX_getnumcone(task, &k);
  if (!r)
    r = LRX_appendcone(task, ct, par, (int32_t)ioutils_intlistlen(rd->list), ioutils_intlistdata(rd->list));
  if (!r && name) r = LRX_putconename(task, k, name);
  if (!r) r = blanksonly(in);
  if (!r) r = callback(rd);
  return r;
}

int32_t readproblemname(opfreader *rd, dtoaenv *, opfattrs *attrs, opfinput *in) {
  if (lyraxropf_numattrs(attrs) > 0) return lyraxropf_report(in);
  ioutils_token *t = rd->name;
  ioutils_tokenclear(t);
  int32_t r = 0;
  // Markers are turned back into the quote characters they came from, since the name is free text.
  // Blanks and line feeds stay in it.
  for (int32_t c = lyraxropf_getc(in); c != OPF_END; c = lyraxropf_getc(in))
    if ((r = addc(rd, t, c == OPF_SQUOTE ? '\'' : c == OPF_DQUOTE ? '"' : c))) return r;
  if (in->error) return in->error;
  const char *s = ioutils_tokentext(t);
  if (!s) return nomem(in);
  return LRX_puttaskname(rd->task, s);
}

int32_t readvendor(opfreader *, dtoaenv *, opfattrs *attrs, opfinput *in) {
  if (lyraxropf_numattrs(attrs) < 1) return lyraxropf_report(in);
  return drain(in);
}

// Optional blanks, optional sign, digits, trailing blanks.
bool isintegertext(const char *s) {
  while (isblank_((unsigned char)*s)) s++;
  if (*s == '+' || *s == '-') s++;
  if (!isdigit_((unsigned char)*s)) return false;
  while (isdigit_((unsigned char)*s)) s++;
  while (isblank_((unsigned char)*s)) s++;
  return *s == '\0';
}

// The attribute names the parameter and the content gives its value, in quotes or up to the first
// blank. A number out of range for the parameter is ignored and the reading goes on, while a
// failed look-up of the name or of a symbolic integer value ends it.
int32_t readparam(opfreader *rd, dtoaenv *, opfattrs *attrs, opfinput *in) {
  lyraxtask *task = rd->task;
  if (lyraxropf_numattrs(attrs) < 1) return lyraxropf_report(in);
  int32_t type = LRX_PAR_INVALID_TYPE, index = 0;
  int32_t r = LRX_whichparam(task, lyraxropf_attrname(attrs, 0), &type, &index);
  if (r) return r;
  ioutils_token *t = rd->name2;
  ioutils_tokenclear(t);
  int32_t c = skipblanks(in);
  if (ismarker(c)) {
    const int32_t marker = c;
    for (c = lyraxropf_getc(in); c != marker; c = lyraxropf_getc(in)) {
      if (c == OPF_END) return lyraxropf_report(in);  // a quote never closed
      if ((r = addc(rd, t, c))) return r;
    }
  } else {
    for (; c != OPF_END && !isblank_(c); c = lyraxropf_getc(in))
      if ((r = addc(rd, t, ismarker(c) ? (c == OPF_SQUOTE ? '\'' : '"') : c))) return r;
  }
  // The rest is read before the value is used, so the early returns below leave no content behind.
  // A [comment] met here uses the tag reader's own tokens and does not disturb t.
  if ((r = drain(in))) return r;
  const char *value = ioutils_tokentext(t);
  if (!value) return nomem(in);
  switch (type) {
    case LRX_PAR_INT_TYPE: {
      int32_t v = 0;
      if (isintegertext(value)) {
        if (ioutils_tokentoint32(t, &v) != IOUTILS_TOKEN_OK) return 0;
        // Whether this file's reading is logged is the caller's choice alone.
        if (index == LRX_IPAR_LOG_LOCAL_INFO) return 0;
      } else {
        char text[16];
        // Text that is no plain integer must be a symbolic constant. Its value comes back as
        // decimal text and is converted in turn.
        if (!LRX_symnamtovalue(value, text)) return lyraxropf_report(in);
        char *end = nullptr;
        errno = 0;
        const long w = strtol(text, &end, 10);
        // long can be wider than int32_t, hence the range test besides errno.
        if (errno || !end || *end || w < INT32_MIN || w > INT32_MAX) return 0;
        v = (int32_t)w;
      }
      if (!lyraxparam_checkipar(task, index, v)) return 0;
      return LRX_putintparam(task, index, v);
    }
    case LRX_PAR_DOU_TYPE: {
      // A number and nothing else; other text is ignored like a value out of range.
      char *end = nullptr;
      const double v = dtoaenv_strtod(rd->conv, value, &end);
      while (end && isblank_((unsigned char)*end)) end++;
      if (end == value || !end || *end || !std::isfinite(v) || !lyraxparam_checkdpar(task, index, v)) return 0;
      return LRX_putdouparam(task, index, v);
    }
    case LRX_PAR_STR_TYPE:
      // File names that direct later writes, the debug switch and the access
      // token are never taken from a file.
      if (lyraxparam_isprotectedspar(index)) return lyraxparam_refuseprotectedspar(task, index);
      return LRX_putstrparam(task, index, value);
    default: return 0;
  }
}

// The attribute picks the solution, and rd->solution carries the choice to the [var] and [con]
// readers inside. What the task held for that solution is freed before they run.
int32_t readsolution(opfreader *rd, dtoaenv *, opfattrs *attrs, opfinput *in) {
  if (lyraxropf_numattrs(attrs) < 1) return lyraxropf_report(in);
  static const char *const words[] = {"itr", "interior", "bas", "basic", "int", "integer"};
  static const int32_t sols[] = {LRX_SOL_ITR, LRX_SOL_ITR, LRX_SOL_BAS, LRX_SOL_BAS, LRX_SOL_ITG, LRX_SOL_ITG};
  int32_t which = 0;
  if (!keyword(lyraxropf_attrname(attrs, 0), words, sols, 6, &which)) return lyraxropf_report(in);
  const int32_t saved = rd->solution;
  rd->solution = which;
  lyraxsol_freesolution(rd->task, which);
  // The children's readers run inside this call, so rd->solution may be put back only after it.
  int32_t r = blanksonly(in);
  rd->solution = saved;
  if (!r) r = callback(rd);
  return r;
}

}  // namespace

// Parses key = value items, in whatever order they come, until the content ends. The has flags
// tell which items occurred, and the caller decides which ones it requires. For a variable y and
// hasy are null, and a y item is then a syntax error.
int32_t lyraxropf_readsolitems(opfreader *rd, int32_t *sk, int32_t *hassk, double *lvl, int32_t *haslvl, double *y,
                               int32_t *hasy, double *sl, int32_t *hassl, double *su, int32_t *hassu, double *sn,
                               int32_t *hassn, opfinput *in) {
  *hassk = *haslvl = *hassl = *hassu = *hassn = 0;
  if (hasy) *hasy = 0;
  ioutils_token *key = rd->name2;
  int32_t r = 0;
  for (;;) {
    int32_t c = skipblanks(in);
    if (c == OPF_END) return in->error;
    ioutils_tokenclear(key);
    while (c >= 'a' && c <= 'z') {
      if ((r = addc(rd, key, c))) return r;
      c = lyraxropf_getc(in);
    }
    const char *k = ioutils_tokentext(key);
    if (!k) return nomem(in);
    double *target = nullptr;
    int32_t *flag = nullptr;
    if (strcmp(k, "sk") == 0) {
      flag = hassk;
    } else if (strcmp(k, "lvl") == 0 || strcmp(k, "xc") == 0) {
      target = lvl, flag = haslvl;
    } else if (strcmp(k, "y") == 0) {
      if (!y) return lyraxropf_report(in);
      target = y, flag = hasy;
    } else if (strcmp(k, "sl") == 0) {
      target = sl, flag = hassl;
    } else if (strcmp(k, "su") == 0) {
      target = su, flag = hassu;
    } else if (strcmp(k, "sn") == 0) {
      target = sn, flag = hassn;
    } else {
      // An unknown item is skipped up to the next blank, so foo=3 passes. In foo = 3 the = would
      // start the next item with an empty key, which is refused.
      if (!k[0]) return lyraxropf_report(in);
      while (c != OPF_END && !isblank_(c)) c = lyraxropf_getc(in);
      continue;
    }
    // A repeated item is refused. lvl and xc share one flag, so giving both counts as a repeat.
    if (*flag) return lyraxropf_report(in);
    *flag = 1;
    while (isblank_(c)) c = lyraxropf_getc(in);
    if (c != '=') return lyraxropf_report(in);
    if (!target) {
      c = skipblanks(in);
      ioutils_tokenclear(key);
      while (c >= 'A' && c <= 'Z') {
        if ((r = addc(rd, key, c))) return r;
        c = lyraxropf_getc(in);
      }
      if (!isblank_(c)) return lyraxropf_report(in);
      const char *w = ioutils_tokentext(key);
      if (!w) return nomem(in);
      static const char *const keys[] = {"UNK", "BAS", "SUPBAS", "LOW", "UPR", "FIX", "INF"};
      static const int32_t values[] = {LRX_SK_UNK, LRX_SK_BAS, LRX_SK_SUPBAS, LRX_SK_LOW,
                                       LRX_SK_UPR, LRX_SK_FIX, LRX_SK_INF};
      bool known = false;
      for (int32_t q = 0; q < 7 && !known; q++)
        if (strcmp(w, keys[q]) == 0) {
          *sk = values[q];
          known = true;
        }
      if (!known) return lyraxropf_report(in);
      continue;
    }
    int32_t found = 0, isinf = 0;
    if ((r = lyraxropf_readnumber(rd, rd->number, in, 1, &found, target, &isinf))) return r;
    if (!found) return lyraxropf_report(in);
  }
}

namespace {

int32_t readsolvar(opfreader *rd, dtoaenv *, opfattrs *attrs, opfinput *in) {
  if (lyraxropf_numattrs(attrs) < 1 || !lyraxropf_attrname(attrs, 0)[0]) return lyraxropf_report(in);
  int32_t j = 0, created = 0;
  int32_t r = lyraxropf_getvarindex(rd, lyraxropf_attrname(attrs, 0), &j, &created);
  if (r) return r;
  int32_t sk = 0, hassk, haslvl, hassl, hassu, hassn;
  double lvl = 0, sl = 0, su = 0, sn = 0;
  r = lyraxropf_readsolitems(rd, &sk, &hassk, &lvl, &haslvl, nullptr, nullptr, &sl, &hassl, &su, &hassu, &sn, &hassn,
                             in);
  if (r) return r;
  // For the integer solution status and level suffice; the other two need sl and su as well. sn is
  // optional and passed on as 0 when missing.
  if (!hassk || !haslvl || (rd->solution != LRX_SOL_ITG && (!hassl || !hassu))) return lyraxropf_report(in);
  return lyraxsol_setvarsolution(rd->task, j, rd->solution, sk, lvl, sl, su, sn);
}

int32_t readsolcon(opfreader *rd, dtoaenv *, opfattrs *attrs, opfinput *in) {
  lyraxtask *task = rd->task;
  if (lyraxropf_numattrs(attrs) < 1 || !lyraxropf_attrname(attrs, 0)[0]) return lyraxropf_report(in);
  const char *name = lyraxropf_attrname(attrs, 0);
  int32_t i = 0, asgn = 0;
  int32_t r = LRX_getconnameindex(task, name, &asgn, &i);
  // A constraint not known yet is appended under this name, so a solution may come before
  // [constraints]; readcon then finds the row by its name and fills it.
  if (!r && !asgn) {
    r = LRX_getnumcon(task, &i);
    if (!r) r = LRX_appendcons(task, 1);
    if (!r) r = LRX_putconname(task, i, name);
  }
  if (r) return r;
  int32_t sk = 0, hassk, haslvl, hasy, hassl, hassu, hassn;
  double lvl = 0, y = 0, sl = 0, su = 0, sn = 0;
  r = lyraxropf_readsolitems(rd, &sk, &hassk, &lvl, &haslvl, &y, &hasy, &sl, &hassl, &su, &hassu, &sn, &hassn, in);
  if (r) return r;
  if (!hassk || !haslvl || (rd->solution != LRX_SOL_ITG && (!hasy || !hassl || !hassu)))
    return lyraxropf_report(in);
  r = lyraxsol_setconsolution(task, i, rd->solution, sk, lvl, sl, su);
  // y has a call of its own and is written when the item occurred, which an integer solution does
  // not require.
  if (!r && hasy) r = LRX_putsolutionyi(task, i, rd->solution, y);
  return r;
}

// Checks a variable name, then an integer with an optional sign and, behind a blank, an optional
// up, down or free without regard to case. The name goes through lyraxropf_getvarindex, so an
// unknown one is created or refused as elsewhere.
int32_t readbranchvar(opfreader *rd, dtoaenv *, opfattrs *attrs, opfinput *in) {
  if (lyraxropf_numattrs(attrs) < 1 || !lyraxropf_attrname(attrs, 0)[0]) return lyraxropf_report(in);
  int32_t j = 0, created = 0;
  int32_t r = lyraxropf_getvarindex(rd, lyraxropf_attrname(attrs, 0), &j, &created);
  if (r) return r;
  int32_t c = skipblanks(in);
  if (c == '+' || c == '-') c = lyraxropf_getc(in);
  if (!isdigit_(c)) return lyraxropf_report(in);
  while (isdigit_(c)) c = lyraxropf_getc(in);
  if (c == OPF_END) return in->error;
  if (!isblank_(c)) return lyraxropf_report(in);
  c = skipblanks(in);
  if (isletter(c)) {
    ioutils_token *t = rd->name2;
    ioutils_tokenclear(t);
    while (isletter(c)) {
      if ((r = addc(rd, t, c))) return r;
      c = lyraxropf_getc(in);
    }
    const char *w = ioutils_tokentext(t);
    if (!w) return nomem(in);
    if (lyraxropf_strcasecmp(w, "up") && lyraxropf_strcasecmp(w, "down") && lyraxropf_strcasecmp(w, "free"))
      return lyraxropf_report(in);
  }
  lyraxropf_ungetc(in, c);
  return drain(in);
}

int32_t readconstraints(opfreader *, dtoaenv *, opfattrs *, opfinput *in) { return blanksonly(in); }

// The tag tree: the allowed children of each tag.
const opfchildspec kRootChildren[] = {{"branchpriorities", nullptr}, {"comment", nullptr}, {"objective", nullptr},
                                      {"constraints", nullptr},      {"bounds", nullptr},  {"hints", nullptr},
                                      {"integer", nullptr},          {"variables", nullptr}, {"solutions", nullptr},
                                      {"problemname", nullptr},      {"vendor", nullptr},  {nullptr, nullptr}};
const opfchildspec kCommentChildren[] = {{"comment", nullptr}, {"*", nullptr}, {nullptr, nullptr}};
// [comment] may stand in the middle of a name or number of these sections, since lyraxropf_getc
// runs it between two characters and the scanner sees no gap.
const opfchildspec kOnlyComment[] = {{"comment", nullptr}, {nullptr, nullptr}};
// Belongs to the "*" handler, so tags nested in a skipped tag are skipped as well, down to
// kMaxDepth.
const opfchildspec kAny[] = {{"*", nullptr}, {nullptr, nullptr}};
const opfchildspec kConstraintsChildren[] = {{"comment", nullptr}, {"con", "constraints.con"}, {nullptr, nullptr}};
const opfchildspec kHintsChildren[] = {{"comment", nullptr}, {"hint", "hints.hint"}, {nullptr, nullptr}};
const opfchildspec kBoundsChildren[] = {
    {"comment", nullptr}, {"b", "bounds.b"}, {"cone", "bounds.cone"}, {nullptr, nullptr}};
const opfchildspec kVendorChildren[] = {
    {"comment", nullptr}, {"parameters", "vendor.parameters"}, {"*", nullptr}, {nullptr, nullptr}};
const opfchildspec kParametersChildren[] = {{"comment", nullptr}, {"p", "vendor.parameters.p"}, {nullptr, nullptr}};
const opfchildspec kSolutionsChildren[] = {{"comment", nullptr}, {"solution", "solutions.solution"}, {nullptr, nullptr}};
const opfchildspec kSolutionChildren[] = {{"comment", nullptr},
                                          {"var", "solutions.solution.var"},
                                          {"con", "solutions.solution.con"},
                                          {"cone", "solutions.solution.cone"},
                                          {nullptr, nullptr}};
const opfchildspec kBranchChildren[] = {{"comment", nullptr}, {"var", "branchpriorities.var"}, {nullptr, nullptr}};

struct registration {
  const char *path;
  const opfchildspec *children;
  opfsectionfn reader;
};

// root must stay first, because lyraxropf_read starts with items[0]. The paths have to match those
// in the child tables, and a row there without a path needs an entry here under its tag name.
const registration kRegistrations[] = {
    {"root", kRootChildren, readskipcontent},
    {"comment", kCommentChildren, readcomment},
    {"objective", kOnlyComment, readobjective},
    {"constraints", kConstraintsChildren, readconstraints},
    {"constraints.con", kOnlyComment, readcon},
    {"hints", kHintsChildren, readdrainthencallback},
    {"hints.hint", kOnlyComment, readhint},
    {"bounds", kBoundsChildren, readbounds},
    {"integer", kOnlyComment, readinteger},
    {"variables", kOnlyComment, readvariables},
    {"problemname", kOnlyComment, readproblemname},
    {"vendor", kVendorChildren, readvendor},
    {"vendor.parameters", kParametersChildren, readdrainthencallback},
    {"vendor.parameters.p", kOnlyComment, readparam},
    {"bounds.b", kOnlyComment, readb},
    {"bounds.cone", kOnlyComment, readcone},
    {"solutions", kSolutionsChildren, readskipcontent},
    {"solutions.solution", kSolutionChildren, readsolution},
    {"solutions.solution.var", kSolutionChildren, readsolvar},
    {"solutions.solution.con", kSolutionChildren, readsolcon},
    {"branchpriorities", kBranchChildren, readskipcontent},
    {"branchpriorities.var", kOnlyComment, readbranchvar},
    {"*", kAny, readskipcontent},
};

}  // namespace

// Builds the reading state, registers the tag tree and runs the root reader, which loads the whole
// text through nested calls. src remains the caller's; what is created here is freed at the end,
// on success and on failure.
int32_t lyraxropf_read(lyraxtask *task, ioutils_source *src) {
  sysenv *sys = task->sys;
  dtoaenv *conv = dtoaenv_create(sys);
  if (!conv) return lrxres_report_err_space(__FILE__, __LINE__, task);
  // Zeroed so that, when a creation fails halfway, the clean-up below finds null in whatever was
  // not reached.
  opfinput in = {};
  opfreader rd = {};
  opfregistry reg = {};
  opfattrs attrs = {};
  reg.sys = sys;
  in.task = rd.task = task;
  in.sys = rd.sys = sys;
  in.conv = rd.conv = conv;
  in.ctx = &rd;
  in.reg = &reg;
  in.attrs = &attrs;
  rd.in = &in;
  rd.solution = LRX_SOL_ITR;
  int32_t r = 0;
  in.sc = ioutils_scannercreate(sys, src);
  bool ok = in.sc != nullptr && attrsinit(&attrs, sys) == 0;
  if (ok) {
    rd.name = ioutils_tokencreate(sys);
    rd.name2 = ioutils_tokencreate(sys);
    rd.label = ioutils_tokencreate(sys);
    in.tagname = ioutils_tokencreate(sys);
    in.attrname = ioutils_tokencreate(sys);
    in.attrvalue = ioutils_tokencreate(sys);
    rd.number = ioutils_tokencreate(sys);
    rd.list = ioutils_intlistcreate(sys, 64);
    rd.expr.lin = lyraxrlp_accumcreate(sys);
    rd.expr.qi = ioutils_intlistcreate(sys, 100);
    rd.expr.qj = ioutils_intlistcreate(sys, 100);
    rd.expr.qv = ioutils_dbllistcreate(sys, 100);
    ok = rd.name && rd.name2 && rd.label && in.tagname && in.attrname && in.attrvalue && rd.number && rd.list && rd.expr.lin && rd.expr.qi && rd.expr.qj && rd.expr.qv;
  }
  for (const registration &g : kRegistrations)
    if (ok && !lyraxropf_registertag(&reg, g.path, g.children, g.reader)) ok = false;
  if (!ok) {
    r = lrxres_report_err_space(__FILE__, __LINE__, task);
  } else {
    // Taken after the last registration, as growing the registry may move items. The root has no
    // name, so a closing tag at the top level is a syntax error.
    in.cur = &reg.items[0];
    in.curname = nullptr;
    r = in.cur->reader(&rd, conv, &attrs, &in);
    if (in.error) r = in.error;
    // Tested last, so an unclosed tag is reported when the content before it was accepted. What
    // was read is in the task by then.
    if (!r && in.premature) r = lrxres_report_err_opf_premature_eof(__FILE__, __LINE__, task);
  }
  registryfree(&reg);
  ioutils_dbllistfree(rd.expr.qv);
  ioutils_intlistfree(rd.expr.qj);
  ioutils_intlistfree(rd.expr.qi);
  lyraxrlp_accumfree(&rd.expr.lin);
  ioutils_intlistfree(rd.list);
  ioutils_tokenfree(rd.number);
  ioutils_tokenfree(in.attrvalue);
  ioutils_tokenfree(in.attrname);
  ioutils_tokenfree(in.tagname);
  ioutils_tokenfree(rd.label);
  ioutils_tokenfree(rd.name2);
  ioutils_tokenfree(rd.name);
  attrsfree(&attrs);
  if (in.back) SYSENV_FREE(sys, in.back);
  ioutils_scannerfree(in.sc);
  dtoaenv_free(&conv);
  return r;
}

namespace {


// The source is freed here and not by lyraxropf_read. handle points into the caller's frame, which
// outlasts the reading.
int32_t readwith(lyraxtask *task, void *handle, ioutils_readfn read) {
  ioutils_source *src = ioutils_sourcecreate(__FILE__, __LINE__, task->sys, handle, read, nullptr, ioutils_noatend);
  if (!src) return lrxres_report_err_space(__FILE__, __LINE__, task);
  const int32_t r = lyraxropf_read(task, src);
  ioutils_sourcefree(src);
  return r;
}

}  // namespace

int32_t lyraxropf_readstream(lyraxtask *task, int32_t, sysfile *file) {
  // The file's problem has no objective constant unless it states one; the
  // cleared task may still hold the one of the problem read before.
  const int32_t r = LRX_putcfix(task, 0);
  if (r) return r;
  ioutils_filehandle h = {file, 0};
  return readwith(task, &h, ioutils_fileread);
}

extern "C" {

LRXrescodee LRX_readopfstring(LRXtask_t task, const char *data) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  if (!data) return lrxres_report_err_null_pointer(__FILE__, __LINE__, task, "data");
  // The length comes from strlen, so the text ends at its first zero byte.
  ioutils_stringhandle h = {data, strlen(data), 0};
  return readwith(task, &h, ioutils_stringread);
}

}  // extern "C"
