// OPF text reader: the tag reader that walks the tags and hands each tag's
// content to the section reader registered for the tag's path, the scanners
// for expressions, numbers and name lists, and the section readers, which
// build the task through the public task interface. Reads from an open file
// or (LRX_readopfstring) from a string.
#pragma once
#include <cstdint>

#include "lyrax/lyraxrec.h"

struct sysenv;
struct sysfile;
struct dtoaenv;
struct ioutils_source;
struct ioutils_token;
struct ioutils_intlist;

// Reads the OPF text of the open file into the task (which the caller has
// cleared); format is not used. Returns 0 or the first reported response
// code; what was stored before an error stays in the task.
int32_t lyraxropf_readstream(lyraxtask *task, int32_t format, sysfile *file);

// Reads OPF text from a callback source into the task.
int32_t lyraxropf_read(lyraxtask *task, ioutils_source *src);

// 0 when the two texts are equal with ASCII letters compared without case.
int32_t lyraxropf_strcasecmp(const char *a, const char *b);

// Content characters: bytes 0 to 255, and these marks.
enum : int32_t {
  OPF_END = -1,          // end of the current tag's content
  OPF_DQUOTE = -128,     // an opening or closing double quote
  OPF_SQUOTE = -127,     // an opening or closing single quote
};

struct opfinput;
struct opfreader;
struct opfattrs;

// A section reader: (context, number environment, attributes, input) to 0
// or a response code.
typedef int32_t (*opfsectionfn)(opfreader *rd, dtoaenv *conv, opfattrs *attrs, opfinput *in);

// One row of a table of allowed children (ended by a row with a null tag):
// the tag name ("*" admits any) and the path to look up (null: the name).
struct opfchildspec {
  const char *tag;
  const char *path;
};

struct opftaghandler {
  char *path;                      // owned copy
  const opfchildspec *children;
  opfsectionfn reader;
};

struct opfregistry {
  sysenv *sys;
  int32_t count, capacity;
  opftaghandler *items;
};

// Appends a handler with its own copy of path; null when memory runs out.
opftaghandler *lyraxropf_registertag(opfregistry *reg, const char *path, const opfchildspec *children,
                                     opfsectionfn reader);

// Attributes of the tag being read: name and value texts by position (a
// value not given is the empty text); valued[k] tells whether "=" followed.
struct opfattrs {
  sysenv *sys;
  char *buf;
  int64_t len, cap;
  int64_t *offs;     // two per attribute: name, value
  int32_t *valued;   // one per attribute
  int32_t noffs, capoffs;
};
int32_t lyraxropf_numattrs(const opfattrs *a);
const char *lyraxropf_attrname(const opfattrs *a, int32_t k);
const char *lyraxropf_attrvalue(const opfattrs *a, int32_t k);

// Content characters of the current tag (child tags are read inside) and
// the give-back of one character with its meaning.
int32_t lyraxropf_getc(opfinput *in);
void lyraxropf_ungetc(opfinput *in, int32_t c);
// Reports a syntax error (1168) at the current line, once per read; returns 1168.
int32_t lyraxropf_report(opfinput *in);

// The expression accumulator: linear terms summed per variable in first-touch
// order, quadratic entries (row >= column) and the constant.
struct lpaccum;
struct ioutils_dbllist;
struct opfexpr {
  double constant;
  lpaccum *lin;
  ioutils_intlist *qi, *qj;
  ioutils_dbllist *qv;
};

// Reads one expression; stops at the first character that cannot continue
// it and gives it back. Returns 0 or a response code.
int32_t lyraxropf_readexpression(opfreader *rd, opfexpr *acc, opfinput *in, ioutils_token *name,
                                 ioutils_token *name2, ioutils_token *number);
// Reads a number (infinities when allowinf). found 1: the token holds the
// characters read, *value the number (an infinity as +-HUGE_VAL with *isinf
// 1), and the character after it is given back; found 0: everything read is
// given back. Returns 0.
int32_t lyraxropf_readnumber(opfreader *rd, ioutils_token *token, opfinput *in, int32_t allowinf, int32_t *found,
                             double *value, int32_t *isinf);
// Reads a list of names separated by sep (',' or ' '); with star, "*" alone
// (item -2) and "..." between two commas (item -1) are allowed. Returns 0,
// 1168, 1169 or another response code.
int32_t lyraxropf_readnamelist(opfreader *rd, int32_t sep, int32_t star, ioutils_token *token,
                               ioutils_intlist *list, opfinput *in);
// The index of the variable of that name, created as a free variable when
// there is none (1169 when new variables are disallowed).
int32_t lyraxropf_getvarindex(opfreader *rd, const char *name, int32_t *index, int32_t *created);

// Solution items KEY=VALUE of one [var] or [con] in a solution; y is null for
// variables. Each *has* is set when its key was given.
int32_t lyraxropf_readsolitems(opfreader *rd, int32_t *sk, int32_t *hassk, double *lvl, int32_t *haslvl, double *y,
                               int32_t *hasy, double *sl, int32_t *hassl, double *su, int32_t *hassu, double *sn,
                               int32_t *hassn, opfinput *in);
