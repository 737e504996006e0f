// LP text reader: lexer, expression and quadratic-term readers, the sections
// of a problem, and the two entries (an open file, a string).
#include "lyrax/lyraxrlp.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "cpub/dtoaenv.h"
#include "cpub/ioutils.h"
#include "cpub/sysenv.h"
#include "cpub/sysfile.h"
#include "lyrax.h"
#include "lyrax/lrxres.h"
#include "lyrax/lyraxdef.h"
#include "lyrax/lyraxnam.h"

namespace {

// Token kinds.
enum : int32_t {
  TK_PLUS,
  TK_MINUS,
  TK_TIMES,
  TK_POWER,
  TK_EQUAL,
  TK_LESS,
  TK_LE,
  TK_GREATER,
  TK_GE,
  TK_COLON,
  TK_OPEN,
  TK_CLOSE,
  TK_DIVIDE,
  TK_BOUNDS,
  TK_SUBJECTTO,
  TK_INFINITY,
  TK_BINARY,
  TK_GENERAL,
  TK_MINIMIZE,
  TK_MAXIMIZE,
  TK_UNUSED,
  TK_END,
  TK_LABEL,
  TK_RANGELABEL,
  TK_NAME,
  TK_QNAME,
  TK_INTEGER,
  TK_REAL,
  TK_INVALID,
  TK_NONE,
};

constexpr double kInf = 1e30;

struct lplexer {
  sysenv *sys;
  ioutils_scanner *scanner;
  ioutils_cursor *rd;     // reads the current token
  ioutils_cursor *ahead;  // looks past it, or marks where it ends
  int64_t line;
  int64_t column;
  int32_t kind;
  int32_t nomem;  // the token buffer could not grow
  ioutils_token *token;
};

// Everything one parse works with.
struct lpparse {
  lyraxtask *task;
  dtoaenv *conv;
  lplexer *lx;
  int32_t status;
  lpaccum *acc;
  ioutils_intlist *qi, *qj;
  ioutils_dbllist *qv;
};

inline bool isws(int32_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
inline bool isdigit_(int32_t c) { return c >= '0' && c <= '9'; }

// A cursor's whole state, end flag included, to another cursor.
inline void cursorsave(ioutils_cursor *dst, const ioutils_cursor *src) { *dst = *src; }

inline int32_t lower(int32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

}  // namespace

int32_t lyraxrlp_isnamechar(int32_t c) { return lyraxnam_islpchar(c); }

namespace {

// One character against another, letters without case.
bool lyraxrlp_charequal(int32_t a, int32_t b) { return lower(a) == lower(b); }

// The whole token against a word, letters without case.
bool lyraxrlp_keywordequal(const ioutils_token *t, const char *word) {
  uint64_t n = strlen(word);
  if (t->len != n) return false;
  for (uint64_t i = 0; i < n; i++)
    if (!lyraxrlp_charequal(t->cp[i], (unsigned char)word[i])) return false;
  return true;
}

bool anyof(const ioutils_token *t, std::initializer_list<const char *> words) {
  for (const char *w : words)
    if (lyraxrlp_keywordequal(t, w)) return true;
  return false;
}

bool lyraxrlp_isfree(const ioutils_token *t) { return lyraxrlp_keywordequal(t, "free"); }

inline void addchar(lplexer *lx, int32_t c) {
  if (ioutils_tokenaddchar(lx->token, c)) lx->nomem = 1;
}

// The kind of a word of name characters: a keyword, or a name.
int32_t classifyword(lplexer *lx, bool *nolabel) {
  *nolabel = false;
  const ioutils_token *t = lx->token;
  if (t->len > 8) return TK_NAME;  // longer than every keyword
  if (anyof(t, {"inf", "infinity"})) return TK_INFINITY;
  if (anyof(t, {"max", "maximize", "maximum"})) return TK_MAXIMIZE;
  if (anyof(t, {"min", "minimize", "minimum"})) return TK_MINIMIZE;
  if (anyof(t, {"bound", "bounds"})) return TK_BOUNDS;
  if (anyof(t, {"bin", "binary", "binaries"})) return TK_BINARY;
  if (anyof(t, {"gen", "general", "generals", "integer", "integers"})) return TK_GENERAL;
  if (lyraxrlp_keywordequal(t, "end")) return TK_END;
  if (anyof(t, {"st", "s.t."})) return TK_SUBJECTTO;
  if (anyof(t, {"subj", "subject"})) {
    // The word "to" may follow after white space (line breaks included).
    cursorsave(lx->ahead, lx->rd);
    int32_t c;
    do c = ioutils_cursorgetc(lx->ahead);
    while (isws(c));
    if (lyraxrlp_charequal(c, 't') && lyraxrlp_charequal(ioutils_cursorgetc(lx->ahead), 'o')) {
      cursorsave(lx->rd, lx->ahead);
      return TK_SUBJECTTO;
    }
    *nolabel = true;
  }
  return TK_NAME;
}

// Reads the digits that follow; returns the first byte that is none, which
// stays read (lx->ahead stands before it).
int32_t readdigits(lplexer *lx) {
  for (;;) {
    cursorsave(lx->ahead, lx->rd);
    int32_t c = ioutils_cursorgetc(lx->rd);
    if (!isdigit_(c)) return c;
    addchar(lx, c);
  }
}

// A number whose first byte c (a digit or a full stop) is read.
int32_t readnumber(lplexer *lx, int32_t c) {
  bool real = false, digits = false;
  addchar(lx, c);
  if (c == '.') {
    real = true;
  } else {
    digits = true;
    c = readdigits(lx);
    if (c == '.') {
      real = true;
      addchar(lx, c);
    }
  }
  if (real) {
    const uint64_t before = lx->token->len;
    c = readdigits(lx);
    digits = digits || lx->token->len > before;
  }
  // A lone full stop has no value.
  if (!digits) return TK_INVALID;
  if (c == 'e' || c == 'E') {
    addchar(lx, c);
    c = ioutils_cursorgetc(lx->rd);
    if (c == '+' || c == '-') {
      addchar(lx, c);
      c = ioutils_cursorgetc(lx->rd);
    }
    if (!isdigit_(c)) return TK_INVALID;
    addchar(lx, c);
    real = true;
    c = readdigits(lx);
  }
  cursorsave(lx->rd, lx->ahead);  // give the byte after the number back
  return real ? TK_REAL : TK_INTEGER;
}

}  // namespace

// Reads the next token into the lexer and returns its kind.
static int32_t lyraxrlp_nexttoken(lplexer *lx) {
  ioutils_tokenclear(lx->token);
  ioutils_cursorreset(lx->rd);
  int32_t c;
  for (;;) {
    cursorsave(lx->ahead, lx->rd);
    c = ioutils_cursorgetc(lx->rd);
    if (isws(c)) continue;
    if (c == '\\') {
      do c = ioutils_cursorgetc(lx->rd);
      while (c != '\n' && c != -1);
      continue;
    }
    break;
  }
  lx->line = lx->ahead->line;
  lx->column = lx->ahead->column;
  int32_t kind = TK_INVALID;
  bool labelcheck = false;
  switch (c) {
    case '"':
      for (;;) {
        c = ioutils_cursorgetc(lx->rd);
        if (c == -1 || c == '"') break;
        addchar(lx, c);
      }
      if (c == -1) {
        kind = TK_INVALID;
      } else {
        kind = TK_QNAME;
        labelcheck = true;
      }
      break;
    case '*': kind = TK_TIMES; break;
    case '+': kind = TK_PLUS; break;
    case '-': kind = TK_MINUS; break;
    case '/': kind = TK_DIVIDE; break;
    case ':': kind = TK_COLON; break;
    case '[': kind = TK_OPEN; break;
    case ']': kind = TK_CLOSE; break;
    case '^': kind = TK_POWER; break;
    case '<':
    case '=':
    case '>': {
      cursorsave(lx->ahead, lx->rd);
      const int32_t d = ioutils_cursorgetc(lx->rd);
      if (c == '<') {
        kind = d == '=' ? TK_LE : TK_LESS;
      } else if (c == '>') {
        kind = d == '=' ? TK_GE : TK_GREATER;
      } else {
        kind = d == '>' ? TK_GE : d == '<' ? TK_LE : TK_EQUAL;
      }
      if (kind == TK_LESS || kind == TK_GREATER || kind == TK_EQUAL) cursorsave(lx->rd, lx->ahead);
      break;
    }
    default:
      if (isdigit_(c) || c == '.') {
        kind = readnumber(lx, c);
      } else if (lyraxrlp_isnamechar(c) && c != '/') {
        addchar(lx, c);
        for (;;) {
          cursorsave(lx->ahead, lx->rd);
          c = ioutils_cursorgetc(lx->rd);
          if (!lyraxrlp_isnamechar(c)) break;
          addchar(lx, c);
        }
        cursorsave(lx->rd, lx->ahead);
        bool nolabel = false;
        kind = classifyword(lx, &nolabel);
        labelcheck = kind == TK_NAME && !nolabel;
      }
  }
  if (kind == TK_INVALID || lx->nomem) {
    ioutils_tokenclear(lx->token);
    lx->kind = TK_INVALID;
    return TK_INVALID;
  }
  if (labelcheck) {
    cursorsave(lx->ahead, lx->rd);
    do c = ioutils_cursorgetc(lx->ahead);
    while (isws(c));
    if (c == ':') {
      cursorsave(lx->rd, lx->ahead);
      kind = TK_LABEL;
      if (ioutils_cursorgetc(lx->ahead) == ':') {
        cursorsave(lx->rd, lx->ahead);
        kind = TK_RANGELABEL;
      }
    }
  }
  ioutils_scannercommit(lx->scanner, lx->rd);
  lx->kind = kind;
  return kind;
}

// The text of the current token; NULL when memory runs out.
static const char *lyraxrlp_tokentext(lplexer *lx) {
  const char *s = ioutils_tokentext(lx->token);
  if (!s) lx->nomem = 1;
  return s;
}

// ---------------------------------------------------------------------------
// Accumulator

lpaccum *lyraxrlp_accumcreate(sysenv *sys) {
  lpaccum *a = SYSENV_CALLOC(sys, lpaccum, 1);
  if (!a) return nullptr;
  a->sys = sys;
  a->capacity = 1024;
  a->list = SYSENV_CALLOC(sys, int32_t, a->capacity);
  a->marks = SYSENV_CALLOC(sys, int32_t, a->capacity);
  a->values = SYSENV_CALLOC(sys, double, a->capacity);
  if (!a->list || !a->marks || !a->values) lyraxrlp_accumfree(&a);
  return a;
}

void lyraxrlp_accumfree(lpaccum **pa) {
  lpaccum *a = *pa;
  if (!a) return;
  sysenv *sys = a->sys;
  if (a->list) SYSENV_FREE(sys, a->list);
  if (a->marks) SYSENV_FREE(sys, a->marks);
  if (a->values) SYSENV_FREE(sys, a->values);
  if (a->outidx) SYSENV_FREE(sys, a->outidx);
  if (a->outval) SYSENV_FREE(sys, a->outval);
  SYSENV_FREE(sys, a);
  *pa = nullptr;
}

void lyraxrlp_accumreset(lpaccum *a) {
  for (int32_t k = 0; k < a->count; k++) {
    a->marks[a->list[k]] = 0;
    a->values[a->list[k]] = 0;
  }
  a->count = 0;
}

int32_t lyraxrlp_accumadd(lpaccum *a, int32_t j, double v) {
  if (j >= a->capacity) {
    const int64_t twice = 2 * (int64_t)a->capacity;
    const int64_t cap64 = twice > j ? twice : (int64_t)j + 1024;
    const int32_t cap = cap64 > INT32_MAX ? INT32_MAX : (int32_t)cap64;
    int32_t *list = SYSENV_CALLOC(a->sys, int32_t, cap);
    int32_t *marks = SYSENV_CALLOC(a->sys, int32_t, cap);
    double *values = SYSENV_CALLOC(a->sys, double, cap);
    if (!list || !marks || !values) {
      if (list) SYSENV_FREE(a->sys, list);
      if (marks) SYSENV_FREE(a->sys, marks);
      if (values) SYSENV_FREE(a->sys, values);
      return 1;
    }
    memcpy(list, a->list, (size_t)a->count * sizeof(int32_t));
    memcpy(marks, a->marks, (size_t)a->capacity * sizeof(int32_t));
    memcpy(values, a->values, (size_t)a->capacity * sizeof(double));
    SYSENV_FREE(a->sys, a->list);
    SYSENV_FREE(a->sys, a->marks);
    SYSENV_FREE(a->sys, a->values);
    a->list = list;
    a->marks = marks;
    a->values = values;
    a->capacity = cap;
  }
  if (!a->marks[j]) {
    a->marks[j] = 1;
    a->values[j] = v;
    a->list[a->count++] = j;
  } else {
    a->values[j] += v;
  }
  return 0;
}

int32_t lyraxrlp_accumget(lpaccum *a, int32_t *count, const int32_t **indices, const double **values) {
  if (a->outcap < a->count) {
    if (a->outidx) SYSENV_FREE(a->sys, a->outidx);
    if (a->outval) SYSENV_FREE(a->sys, a->outval);
    a->outcap = 0;
    a->outidx = SYSENV_ALLOC(a->sys, int32_t, a->capacity);
    a->outval = SYSENV_ALLOC(a->sys, double, a->capacity);
    if (!a->outidx || !a->outval) return 1;
    a->outcap = a->capacity;
  }
  for (int32_t k = 0; k < a->count; k++) {
    a->outidx[k] = a->list[k];
    a->outval[k] = a->values[a->list[k]];
  }
  *count = a->count;
  *indices = a->outidx;
  *values = a->outval;
  return 0;
}

// ---------------------------------------------------------------------------
// Parser

namespace {

// Keeps the first error of the parse: a syntax error at the current token's
// line, or 1051 when the lexer ran out of memory.
int32_t fail(lpparse *p, int32_t code) {
  if (!p->status) p->status = code;
  return p->status;
}
int32_t syntax(lpparse *p) {
  if (p->status) return p->status;
  if (p->lx->nomem) return fail(p, lrxres_report_err_space(__FILE__, __LINE__, p->task));
  return fail(p, lrxres_report_err_lp_file_format(__FILE__, __LINE__, p->task, (uint64_t)p->lx->line));
}
int32_t nospace(lpparse *p) {
  if (p->status) return p->status;
  return fail(p, lrxres_report_err_space(__FILE__, __LINE__, p->task));
}
int32_t missingend(lpparse *p) {
  if (p->status) return p->status;
  if (p->lx->nomem) return nospace(p);
  const int64_t line = p->lx->line > INT32_MAX ? INT32_MAX : p->lx->line;
  return fail(p, lrxres_report_err_read_lp_missing_end_tag(__FILE__, __LINE__, p->task, (int32_t)line));
}

inline int32_t next(lpparse *p) { return lyraxrlp_nexttoken(p->lx); }
inline int32_t kind(const lpparse *p) { return p->lx->kind; }
inline bool isnumber(int32_t k) { return k == TK_INTEGER || k == TK_REAL; }
inline bool isname(int32_t k) { return k == TK_NAME || k == TK_QNAME; }
inline bool isle(int32_t k) { return k == TK_LE || k == TK_LESS; }
inline bool isge(int32_t k) { return k == TK_GE || k == TK_GREATER; }

// The value of the current number token; a value that does not fit a double
// is a syntax error.
int32_t numbervalue(lpparse *p, double *v) {
  const char *s = lyraxrlp_tokentext(p->lx);
  if (!s) return nospace(p);
  *v = dtoaenv_strtod(p->conv, s, nullptr);
  if (!std::isfinite(*v)) return syntax(p);
  return 0;
}

// Index of the variable the current name token names, appended (LRX_BK_LO,
// [0, +inf), named) when the task has none of that name. Failures of the task
// interface are passed on, or, with asyntax set, reported as syntax errors;
// running out of memory is always 1051.
int32_t variable(lpparse *p, bool asyntax, int32_t *j) {
  const char *name = lyraxrlp_tokentext(p->lx);
  if (!name) return nospace(p);
  int32_t found = 0;
  int32_t r = LRX_getvarnameindex(p->task, name, &found, j);
  if (!r && !found) {
    r = LRX_getnumvar(p->task, j);
    if (!r) r = LRX_appendvars(p->task, 1);
    if (!r) r = LRX_putvarbound(p->task, *j, LRX_BK_LO, 0, kInf);
    if (!r) r = LRX_putvarname(p->task, *j, name);
  }
  if (!r) return 0;
  if (r == LRX_RES_ERR_SPACE || !asyntax) return fail(p, r);
  return syntax(p);
}

// A quadratic term at the current token: optional coefficient, a name, and
// "^ 2" or "* name". The token after it becomes current.
int32_t lyraxrlp_readqterm(lpparse *p, int32_t *row, int32_t *col, double *value) {
  double coef = 1;
  if (isnumber(kind(p))) {
    if (numbervalue(p, &coef)) return p->status;
    next(p);
  }
  if (!isname(kind(p))) return syntax(p);
  int32_t j = 0, k = 0;
  if (variable(p, true, &j)) return p->status;
  next(p);
  if (kind(p) == TK_POWER) {
    if (next(p) != TK_INTEGER || p->lx->token->cp[0] != '2') return syntax(p);
    k = j;
  } else if (kind(p) == TK_TIMES) {
    if (!isname(next(p))) return syntax(p);
    if (variable(p, true, &k)) return p->status;
    if (j != k) coef *= 0.5;
  } else {
    return syntax(p);
  }
  next(p);
  *row = j > k ? j : k;
  *col = j > k ? k : j;
  *value = coef;
  return 0;
}

// A quadratic block from its "[" (current) with the sign in front of it.
int32_t readblock(lpparse *p, double blocksign) {
  const int64_t start = ioutils_dbllistlen(p->qv);
  next(p);
  double sign = 1;
  if (kind(p) == TK_PLUS || kind(p) == TK_MINUS) {
    sign = kind(p) == TK_MINUS ? -1 : 1;
    next(p);
  }
  for (;;) {
    int32_t i = 0, j = 0;
    double v = 0;
    if (lyraxrlp_readqterm(p, &i, &j, &v)) return p->status;
    if (ioutils_intlistpush(p->qi, i) || ioutils_intlistpush(p->qj, j) ||
        ioutils_dbllistpush(p->qv, blocksign * sign * v))
      return nospace(p);
    if (kind(p) != TK_PLUS && kind(p) != TK_MINUS) break;
    sign = kind(p) == TK_MINUS ? -1 : 1;
    next(p);
  }
  if (kind(p) != TK_CLOSE) return syntax(p);
  if (next(p) == TK_DIVIDE) {
    if (next(p) != TK_INTEGER || p->lx->token->cp[0] != '2') return syntax(p);
    next(p);
  } else {
    double *v = ioutils_dbllistdata(p->qv);
    for (int64_t t = start; t < ioutils_dbllistlen(p->qv); t++) v[t] *= 2;
  }
  return 0;
}

// One linear term after its sign (or at the start): an optional number and a
// name, or, in the objective, a constant. first: the start of the expression,
// where no term at all is allowed.
int32_t readterm(lpparse *p, double sign, bool first, double *constant, int32_t *hasconstant, bool *ended) {
  *ended = false;
  double coef = 1;
  const bool number = isnumber(kind(p));
  if (number) {
    if (numbervalue(p, &coef)) return p->status;
    next(p);
  }
  if (!isname(kind(p))) {
    if (number && constant) {
      *constant += sign * coef;
      *hasconstant = 1;
      return 0;
    }
    // Nothing at all at the start of an expression ends it, empty; a sign or
    // a constraint's number without a name is an error.
    if (first && !number) {
      *ended = true;
      return 0;
    }
    return syntax(p);
  }
  int32_t j = 0;
  if (variable(p, true, &j)) return p->status;
  if (lyraxrlp_accumadd(p->acc, j, sign * coef)) return nospace(p);
  next(p);
  return 0;
}

// One expression from the current token; the first token after it becomes
// current. constant and hasconstant are given for the objective only.
int32_t lyraxrlp_readexpr(lpparse *p, double *constant, int32_t *hasconstant) {
  if (hasconstant) *hasconstant = 0;
  ioutils_intlistclear(p->qi);
  ioutils_intlistclear(p->qj);
  ioutils_dbllistclear(p->qv);
  lyraxrlp_accumreset(p->acc);
  bool first = true;
  for (;;) {
    double sign = 1;
    bool signed_ = false;
    if (kind(p) == TK_PLUS || kind(p) == TK_MINUS) {
      sign = kind(p) == TK_MINUS ? -1 : 1;
      signed_ = true;
      next(p);
    } else if (!first) {
      return 0;
    }
    if (kind(p) == TK_OPEN) {
      if (readblock(p, sign)) return p->status;
    } else {
      bool ended = false;
      if (readterm(p, sign, first && !signed_, constant, hasconstant, &ended)) return p->status;
      if (ended) return 0;
    }
    first = false;
  }
}

// The accumulated linear terms, or 1051.
int32_t terms(lpparse *p, int32_t *n, const int32_t **idx, const double **val) {
  if (lyraxrlp_accumget(p->acc, n, idx, val)) return nospace(p);
  return 0;
}

// A value after a relation or before one: optional sign, then a number or the
// infinity keyword. *isinf tells the keyword; *sign is -1 after a minus.
int32_t readvalue(lpparse *p, double *value, double *sign, bool *isinf) {
  *sign = 1;
  *isinf = false;
  if (kind(p) == TK_PLUS || kind(p) == TK_MINUS) {
    *sign = kind(p) == TK_MINUS ? -1 : 1;
    next(p);
  }
  if (kind(p) == TK_INFINITY) {
    *isinf = true;
    *value = *sign;
  } else if (isnumber(kind(p))) {
    double v = 0;
    if (numbervalue(p, &v)) return p->status;
    *value = *sign * v;
  } else {
    return syntax(p);
  }
  next(p);
  return 0;
}

int32_t storeterms(lpparse *p, int32_t (*put)(lpparse *, int32_t, const int32_t *, const double *)) {
  int32_t n = 0;
  const int32_t *idx = nullptr;
  const double *val = nullptr;
  if (terms(p, &n, &idx, &val)) return p->status;
  const int32_t r = put(p, n, idx, val);
  return r ? fail(p, r) : 0;
}

int32_t readobjective(lpparse *p) {
  lyraxtask *task = p->task;
  int32_t r = 0;
  if (kind(p) == TK_LABEL) {
    const char *name = lyraxrlp_tokentext(p->lx);
    if (!name) return nospace(p);
    r = LRX_putobjname(task, name);
    next(p);
  } else {
    r = LRX_putobjname(task, "obj");
  }
  if (r) return fail(p, r);
  double constant = 0;
  int32_t hasconstant = 0;
  if (lyraxrlp_readexpr(p, &constant, &hasconstant)) return p->status;
  if (storeterms(p, [](lpparse *q, int32_t n, const int32_t *idx, const double *val) {
        return (int32_t)LRX_putclist(q->task, n, idx, val);
      }))
    return p->status;
  if (hasconstant) r = LRX_putcfix(task, constant);
  const int32_t nq = (int32_t)ioutils_intlistlen(p->qi);
  if (!r && nq > 0)
    r = LRX_putqobj(task, nq, ioutils_intlistdata(p->qi), ioutils_intlistdata(p->qj), ioutils_dbllistdata(p->qv));
  return r ? fail(p, r) : 0;
}

int32_t readconstraint(lpparse *p) {
  lyraxtask *task = p->task;
  int32_t i = 0;
  int32_t r = LRX_getnumcon(task, &i);
  if (!r) r = LRX_appendcons(task, 1);
  if (r) return fail(p, r);
  bool lower = false, lowerinf = false, upper = false, upperinf = false, equality = false;
  double bl = -kInf, bu = kInf;
  if (kind(p) == TK_LABEL || kind(p) == TK_RANGELABEL) {
    const bool range = kind(p) == TK_RANGELABEL;
    const char *name = lyraxrlp_tokentext(p->lx);
    if (!name) return nospace(p);
    r = LRX_putconname(task, i, name);
    if (r) return fail(p, r);
    next(p);
    if (range) {
      double v = 0, sign = 1;
      bool isinf = false;
      if (readvalue(p, &v, &sign, &isinf)) return p->status;
      if (isle(kind(p))) {
        if (isinf && sign > 0) return syntax(p);
        lower = true;
        lowerinf = isinf;
        bl = v;
      } else if (isge(kind(p))) {
        if (isinf && sign < 0) return syntax(p);
        upper = true;
        upperinf = isinf;
        bu = v;
      } else {
        return syntax(p);
      }
      next(p);
    }
  }
  if (lyraxrlp_readexpr(p, nullptr, nullptr)) return p->status;
  // The closing relation; one that the prefix does not allow stays current.
  double v = 0, sign = 1;
  bool isinf = false;
  if (isle(kind(p)) && !upper) {
    next(p);
    if (readvalue(p, &v, &sign, &isinf)) return p->status;
    if (isinf && sign < 0) return syntax(p);
    upper = true;
    upperinf = isinf;
    bu = v;
  } else if (isge(kind(p)) && !lower) {
    next(p);
    if (readvalue(p, &v, &sign, &isinf)) return p->status;
    if (isinf && sign > 0) return syntax(p);
    lower = true;
    lowerinf = isinf;
    bl = v;
  } else if (kind(p) == TK_EQUAL && !lower && !upper) {
    next(p);
    if (readvalue(p, &v, &sign, &isinf)) return p->status;
    if (isinf) return syntax(p);
    lower = upper = equality = true;
    bl = bu = v;
  }
  const bool finlo = lower && !lowerinf, finup = upper && !upperinf;
  int32_t bk = LRX_BK_FR;
  if (finup)
    bk = finlo ? (equality ? LRX_BK_FX : LRX_BK_RA) : LRX_BK_UP;
  else if (finlo)
    bk = LRX_BK_LO;
  r = LRX_putconbound(task, i, bk, finlo ? bl : -kInf, finup ? bu : kInf);
  if (r) return fail(p, r);
  int32_t n = 0;
  const int32_t *idx = nullptr;
  const double *val = nullptr;
  if (terms(p, &n, &idx, &val)) return p->status;
  if (n > 0) r = LRX_putarow(task, i, n, idx, val);
  const int32_t nq = (int32_t)ioutils_intlistlen(p->qi);
  if (!r && nq > 0)
    r = LRX_putqconk(task, i, nq, ioutils_intlistdata(p->qi), ioutils_intlistdata(p->qj), ioutils_dbllistdata(p->qv));
  return r ? fail(p, r) : 0;
}

// One bounds line from its first token (a sign, a number or a name).
int32_t readboundline(lpparse *p) {
  bool lower = false, lowerinf = false, upper = false, upperinf = false, equality = false, before = false;
  double bl = 0, bu = kInf;
  if (!isname(kind(p))) {
    double v = 0, sign = 1;
    bool isinf = false;
    if (readvalue(p, &v, &sign, &isinf)) return p->status;
    if (isle(kind(p))) {
      if (isinf && sign > 0) return syntax(p);
      lower = true;
      lowerinf = isinf;
      bl = v;
    } else if (isge(kind(p))) {
      if (isinf && sign < 0) return syntax(p);
      upper = true;
      upperinf = isinf;
      bu = v;
    } else {
      return syntax(p);
    }
    before = true;
    next(p);
  }
  if (!isname(kind(p))) return syntax(p);
  int32_t j = 0;
  if (variable(p, false, &j)) return p->status;
  next(p);
  double v = 0, sign = 1;
  bool isinf = false;
  if (isle(kind(p))) {
    if (upper) return syntax(p);
    next(p);
    if (readvalue(p, &v, &sign, &isinf)) return p->status;
    if (isinf && sign < 0) return syntax(p);
    upper = true;
    upperinf = isinf;
    bu = v;
  } else if (isge(kind(p))) {
    if (lower) return syntax(p);
    next(p);
    if (readvalue(p, &v, &sign, &isinf)) return p->status;
    if (isinf && sign > 0) return syntax(p);
    lower = true;
    lowerinf = isinf;
    bl = v;
  } else if (kind(p) == TK_EQUAL && !before) {
    next(p);
    if (readvalue(p, &v, &sign, &isinf)) return p->status;
    if (isinf) return syntax(p);
    lower = upper = equality = true;
    bl = bu = v;
  } else if (kind(p) == TK_NAME && !before) {
    if (!lyraxrlp_isfree(p->lx->token)) return syntax(p);
    lower = upper = lowerinf = upperinf = true;
    next(p);
  } else if (!before) {
    return syntax(p);
  }
  // A side the line does not give takes its default: lower 0, no upper.
  const bool finlo = !lower || !lowerinf, finup = upper && !upperinf;
  if (!lower) bl = 0;
  int32_t bk;
  if (finlo && finup)
    bk = equality ? LRX_BK_FX : LRX_BK_RA;
  else if (!finlo && finup)
    bk = LRX_BK_UP;
  else if (finlo)
    bk = LRX_BK_LO;
  else
    bk = LRX_BK_FR;
  const int32_t r = LRX_putvarbound(p->task, j, bk, finlo ? bl : -kInf, finup ? bu : kInf);
  return r ? fail(p, r) : 0;
}

// The names after a binary or general keyword (current).
int32_t readintegers(lpparse *p) {
  lyraxtask *task = p->task;
  const bool binary = kind(p) == TK_BINARY;
  while (isname(next(p))) {
    const char *name = lyraxrlp_tokentext(p->lx);
    if (!name) return nospace(p);
    int32_t found = 0, j = 0;
    int32_t r = LRX_getvarnameindex(task, name, &found, &j);
    if (!r && !found) {
      r = LRX_getnumvar(task, &j);
      if (!r) r = LRX_appendvars(task, 1);
      if (!r) r = LRX_putvarname(task, j, name);
      if (!r && binary) r = LRX_putvarbound(task, j, LRX_BK_RA, 0, 1);
    } else if (!r && binary) {
      int32_t bk = 0;
      double bl = 0, bu = 0;
      r = LRX_getvarbound(task, j, &bk, &bl, &bu);
      if (!r && bk != LRX_BK_FX) {
        const bool haslo = bk == LRX_BK_LO || bk == LRX_BK_RA, hasup = bk == LRX_BK_UP || bk == LRX_BK_RA;
        bl = haslo && bl > 0 ? bl : 0;
        bu = hasup && bu < 1 ? bu : 1;
        r = LRX_putvarbound(task, j, LRX_BK_RA, bl, bu);
      }
    }
    if (!r) r = LRX_putvartype(task, j, LRX_VAR_TYPE_INT);
    if (r) return fail(p, r);
  }
  return 0;
}

}  // namespace

// The whole text: sense, objective, constraints, bounds, integer sections
// and the end keyword. Does nothing when *status is nonzero on entry.
static void lyraxrlp_parse(lyraxtask *task, dtoaenv *conv, sysenv *sys, lplexer *lx, int32_t *status) {
  if (*status) return;
  lpparse p = {task, conv, lx, 0, nullptr, nullptr, nullptr, nullptr};
  p.qi = ioutils_intlistcreate(sys, 4096);
  p.qj = ioutils_intlistcreate(sys, 4096);
  p.qv = ioutils_dbllistcreate(sys, 4096);
  p.acc = lyraxrlp_accumcreate(sys);
  if (!p.qi || !p.qj || !p.qv || !p.acc) {
    nospace(&p);
  } else {
    const int32_t first = next(&p);
    if (first != TK_MINIMIZE && first != TK_MAXIMIZE) {
      syntax(&p);
    } else {
      const int32_t r = LRX_putobjsense(
          task, first == TK_MINIMIZE ? LRX_OBJECTIVE_SENSE_MINIMIZE : LRX_OBJECTIVE_SENSE_MAXIMIZE);
      if (r) fail(&p, r);
    }
    if (!p.status) {
      next(&p);
      readobjective(&p);
    }
    if (!p.status && kind(&p) == TK_SUBJECTTO) {
      next(&p);
      for (;;) {
        const int32_t k = kind(&p);
        if (!(k == TK_LABEL || k == TK_RANGELABEL || k == TK_PLUS || k == TK_MINUS || k == TK_OPEN || isname(k) ||
              isnumber(k)))
          break;
        if (readconstraint(&p)) break;
      }
    }
    if (!p.status && kind(&p) == TK_BOUNDS) {
      next(&p);
      while (!p.status) {
        const int32_t k = kind(&p);
        if (!(k == TK_PLUS || k == TK_MINUS || isnumber(k) || isname(k))) break;
        readboundline(&p);
      }
    }
    while (!p.status && (kind(&p) == TK_BINARY || kind(&p) == TK_GENERAL)) readintegers(&p);
    if (!p.status && kind(&p) != TK_END) missingend(&p);
  }
  lyraxrlp_accumfree(&p.acc);
  ioutils_dbllistfree(p.qv);
  ioutils_intlistfree(p.qj);
  ioutils_intlistfree(p.qi);
  *status = p.status;
}

namespace {

// Builds the reading machinery over a read callback, runs the parse and frees
// everything again.
int32_t readwith(lyraxtask *task, void *handle, ioutils_readfn read) {
  sysenv *sys = task->sys;
  int32_t status = 0;
  ioutils_source *src = ioutils_sourcecreate(__FILE__, __LINE__, sys, handle, read, nullptr, ioutils_noatend);
  dtoaenv *conv = src ? dtoaenv_create(sys) : nullptr;
  ioutils_scanner *scanner = conv ? ioutils_scannercreate(sys, src) : nullptr;
  lplexer *lx = scanner ? SYSENV_CALLOC(sys, lplexer, 1) : nullptr;
  if (lx) {
    lx->sys = sys;
    lx->scanner = scanner;
    lx->kind = TK_NONE;
    lx->line = 1;
    lx->rd = ioutils_cursorcreate(sys, scanner);
    lx->ahead = lx->rd ? ioutils_cursorcreate(sys, scanner) : nullptr;
    lx->token = lx->ahead ? ioutils_tokencreate(sys) : nullptr;
  }
  if (!lx || !lx->token)
    status = lrxres_report_err_space(__FILE__, __LINE__, task);
  else
    lyraxrlp_parse(task, conv, sys, lx, &status);
  ioutils_scannerfree(scanner);
  if (lx) {
    ioutils_cursorfree(lx->rd);
    ioutils_cursorfree(lx->ahead);
    ioutils_tokenfree(lx->token);
    SYSENV_FREE(sys, lx);
  }
  dtoaenv_free(&conv);
  ioutils_sourcefree(src);
  return status;
}

}  // namespace

int32_t lyraxrlp_readstream(lyraxtask *task, sysfile *file) {
  // The file's problem has no objective constant unless it states one; the
  // cleared task may still hold the one of the problem read before.
  const int32_t r = LRX_putcfix(task, 0);
  if (r) return r;
  ioutils_filehandle h = {file, 0};
  return readwith(task, &h, ioutils_fileread);
}

extern "C" {

LRXrescodee LRX_readlpstring(LRXtask_t task, const char *data) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  if (!data) return lrxres_report_err_null_pointer(__FILE__, __LINE__, task, "data");
  ioutils_stringhandle h = {data, strlen(data), 0};
  return readwith(task, &h, ioutils_stringread);
}

}  // extern "C"
