// CBF files. The reader builds the task only through the public task
// functions, so every check of the task interface applies to file input as
// well; its own checks report the CBF codes, most of them followed by the
// location of the failing line. The writer turns bounds, ranged rows and cones
// whose members are no usable run of variables into extra rows and variables.
#include "lyrax/lyraxcbf.h"

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "cpub/dtoaenv.h"
#include "cpub/ivector.h"
#include "cpub/strenv.h"
#include "cpub/sysfile.h"
#include "lyrax.h"
#include "lyrax/lrxres.h"
#include "lyrax/lyraxbarcnbara.h"
#include "lyrax/lyraxbuf.h"
#include "lyrax/lyraxdat.h"
#include "lyrax/lyraxlog.h"
#include "lyrax/lyraxparam.h"
#include "lyrax/lyraxq.h"
#include "lyrax/lyraxsys.h"

namespace {

// One capacity serves three buffers: the reader's line, its copy for error reports, and the
// writer's formatted line. It is also the limit passed to sysfile_getline and strenv_vsnprintf, so
// allocation and limit have to change together.
constexpr int64_t kLineCapacity = 512;
// The distance in physical lines between two progress callbacks while coordinate entries are read.
constexpr int64_t kProgressStep = 500000;
// The largest element of the arrays a count sizes; a count above
// INT64_MAX / kLargestElement cannot be given room.
constexpr int64_t kLargestElement = 8;

// ---------------------------------------------------------------------------
// Lines and fields

// Reads physical lines until one is neither empty nor a comment; 0 at the end
// of input (also an unreadable file).
int32_t nextline(cbfline *rd) {
  // lineno counts blank and comment lines too, so that reports match the line numbers of the file.
  // rd->length is cleared before the status is tested; after a failed read no line is in hand and
  // lyraxcbf_ensureline keeps answering 0. Trailing blanks are cut because iskeyword compares
  // whole lines; leading blanks stay, so an indented keyword is not recognised.
  for (;;) {
    int32_t status = 0;
    int64_t length = 0;
    sysfile_getline(rd->file, rd->capacity, &length, rd->line, &status);
    rd->length = 0;
    if (status) return 0;
    rd->lineno++;
    rd->pos = 0;
    while (length > 0 && rd->line[length - 1] == ' ') length--;
    rd->line[length] = '\0';
    // The copy is made here, before takefield writes terminators into rd->line; later the original
    // text could no longer be printed.
    if (rd->keepcopy) memcpy(rd->copy, rd->line, (size_t)length + 1);
    if (length > 0 && rd->line[0] != '#') {
      rd->length = length;
      return 1;
    }
  }
}

// Marks the line as used, so that the next lyraxcbf_ensureline reads a new one. The text stays in
// rd->line until then: readdomains consumes a line and still uses the word pointing into it.
void consume(cbfline *rd) { rd->length = 0; }

// The next field of the line in hand, cut at the following blank; "" at the
// end of the line.
char *takefield(cbfline *rd) {
  while (rd->pos < rd->length && rd->line[rd->pos] == ' ') rd->pos++;
  char *field = rd->line + rd->pos;
  while (rd->pos < rd->length && rd->line[rd->pos] != ' ') rd->pos++;
  // The blank after the field is overwritten and skipped. The result is a pointer into rd->line,
  // not a copy, and it holds until the next line is read.
  if (rd->pos < rd->length) rd->line[rd->pos++] = '\0';
  return field;
}

// Whether only blanks are left on the line.
bool atend(cbfline *rd) {
  while (rd->pos < rd->length && rd->line[rd->pos] == ' ') rd->pos++;
  return rd->pos == rd->length;
}

bool intfield(cbfline *rd, int32_t *value) { return strenv_strtoint(takefield(rd), value) != 0; }
bool int64field(cbfline *rd, int64_t *value) { return strenv_strtoint64(takefield(rd), value) != 0; }

// The conversion must use up the whole field: "1.5x" leaves end at the "x" and is refused, as is a
// missing field. *value may have been overwritten even when the answer is false.
bool realfield(lyraxtask *task, cbfline *rd, double *value) {
  char *field = takefield(rd);
  if (!field[0]) return false;
  char *end = nullptr;
  *value = dtoaenv_strtod(lyraxsys_getdtoaenv(task), field, &end);
  return end && *end == '\0' && end != field;
}

// This compares the complete line, so it works only before takefield has cut the line, and a
// keyword followed by further text does not match.
bool iskeyword(const cbfline *rd, const char *keyword) { return strcmp(rd->line, keyword) == 0; }

// The location lines after a report.
int32_t located(lyraxtask *task, const cbfline *rd, int32_t code) {
  // The code passes through unchanged, so a report can be wrapped in the call: the report is made
  // first, as the argument, and the location follows it. The position is where field reading
  // stopped, just after the failing field.
  LRX_echotask(task, LRX_STREAM_MSG, "Error (line=%lld,pos=%d):\n", (long long)rd->lineno, (int)rd->pos);
  if (rd->keepcopy)
    LRX_echotask(task, LRX_STREAM_MSG, "%s\n", rd->copy);
  else
    LRX_echotask(task, LRX_STREAM_MSG, "Source line is not available.\n");
  return code;
}

int64_t lineno(const cbfline *rd) { return (int64_t)rd->lineno; }

// A line that must be there: 1059 at the end of input.
int32_t needline(lyraxtask *task, cbfline *rd) {
  if (lyraxcbf_ensureline(rd)) return 0;
  return lrxres_report_err_end_of_file(__FILE__, __LINE__, task);
}

int32_t parseerror(lyraxtask *task, const cbfline *rd) {
  // For malformed counts, domains and entries; the power cone sections, power domain words and
  // unknown section names use syntaxerror instead.
  return located(task, rd, lrxres_report_err_cbf_parse(__FILE__, __LINE__, task, lineno(rd)));
}

int32_t syntaxerror(lyraxtask *task, const cbfline *rd) {
  return located(task, rd, lrxres_report_err_cbf_syntax(__FILE__, __LINE__, task, lineno(rd)));
}

// A count line of one integer, consumed; 7100 when malformed.
int32_t readcount(lyraxtask *task, cbfline *rd, int32_t *value) {
  // A failing line is left in hand, because lyraxcbf_readints consumes it only on success.
  int32_t r = needline(task, rd);
  if (!r && !lyraxcbf_readint(rd, value)) r = parseerror(task, rd);
  return r;
}

// ---------------------------------------------------------------------------
// Domains

enum : int32_t { kFree, kPos, kNeg, kZero, kQuad, kRquad, kExp, kDexp, kPow, kDpow, kUnknown };

int32_t domainof(const char *word) {
  // The position in this table is the domain number, so the order must follow the enum from kFree
  // to kDexp. A word starting with "@" gives kPow for both power kinds; readdomains finds the real
  // kind with lyraxcbf_parsepowdomain.
  static const char *const words[] = {"F", "L+", "L-", "L=", "Q", "QR", "EXP", "EXP*"};
  for (int32_t k = 0; k < 8; k++)
    if (!strcmp(word, words[k])) return k;
  return word[0] == '@' ? kPow : kUnknown;
}

// The parameter lists of "POWCONES" (0) and "POW*CONES" (1).
struct powlists {
  // List q of a kind occupies values[start[q]] up to, but not including, values[start[q + 1]], so
  // start has count + 1 entries. The arrays belong to lyraxcbf_read.
  int32_t count[2];
  const int32_t *start[2];
  const double *values[2];
};

// State shared by the header sections. n and m are set when "VAR" and "CON" are read; n stays the
// count of the file's own variables even after slackcone has appended more.
struct header {
  lyraxtask *task;
  cbfline *rd;
  powlists pow;
  int32_t n;  // variables of "VAR"
  int32_t m;  // rows of "CON"
};

// Indexed by domain number like kBoundKey below. The first four domains are plain bounds and have
// no cone type, hence -1.
const int32_t kConeType[] = {-1, -1, -1, -1, LRX_CT_QUAD, LRX_CT_RQUAD, LRX_CT_PEXP, LRX_CT_DEXP, LRX_CT_PPOW, LRX_CT_DPOW};
const int32_t kBoundKey[] = {LRX_BK_FR, LRX_BK_LO, LRX_BK_UP, LRX_BK_FX};

// A slack cone over rows r .. r+d-1: new free variables, one per row, each row
// fixed with -1 on its slack, and the cone over the slacks.
int32_t slackcone(lyraxtask *task, int32_t type, double par, int32_t d, int32_t r) {
  // The count has to be taken before the append, since the new variables get the indexes f to f +
  // d - 1. Each row then reads a x - s = 0, which makes the slack equal to the row's activity. A
  // later "BCOORD" constant b moves the fixed bound to -b, so that s = a x + b and the cone holds
  // for the shifted row.
  const int32_t f = lyraxdat_getnumvar(task);
  int32_t s = LRX_appendvars(task, d);
  for (int32_t t = 0; t < d && !s; t++) {
    s = LRX_putconbound(task, r + t, LRX_BK_FX, 0, 0);
    if (!s) s = LRX_putaij(task, r + t, f + t, -1.0);
    if (!s) s = LRX_putvarbound(task, f + t, LRX_BK_FR, 0, 0);
  }
  if (!s) s = LRX_appendconeseq(task, type, par, d, f);
  return s;
}

// The k domain entries of "VAR" (rows false) or "CON" (rows true).
int32_t readdomains(header *h, bool rows, int32_t k, int32_t total) {
  lyraxtask *task = h->task;
  cbfline *rd = h->rd;
  // Entries are placed one after another from index 0, so entry order in the file decides which
  // variables or rows a domain covers. With dimensions 2 and 3 the first covers 0 and 1, the
  // second 2 to 4.
  int32_t s = 0;  // the next variable or row to place
  int32_t r = 0;
  for (int32_t e = 0; e < k && !r; e++) {
    r = needline(task, rd);
    char *word = nullptr;
    int32_t d = 0;
    if (!r && !lyraxcbf_readdomain(rd, &word, &d)) r = parseerror(task, rd);
    if (r) break;
    consume(rd);
    const int32_t dom = domainof(word);
    const bool powword = dom == kPow;
    // A plain, quadratic or power domain needs at least one member, a rotated cone two. This runs
    // before the word is known to be valid, so for an unknown word a total that is too large is
    // reported before the bad type.
    if (((dom <= kQuad || powword) && d < 1) || (dom == kRquad && d < 2))
      return located(task, rd, lrxres_report_err_cbf_invalid_domain_dimension(__FILE__, __LINE__, task, lineno(rd)));
    // The sum is taken in 64 bits, as s + d can exceed the 32-bit range for a large dimension in
    // the file. With total 5, s = 3 and d = 3 the entry is refused.
    if ((int64_t)s + d > total) {
      r = rows ? lrxres_report_err_cbf_too_many_constraints(__FILE__, __LINE__, task, lineno(rd))
               : lrxres_report_err_cbf_too_many_variables(__FILE__, __LINE__, task, lineno(rd));
      return located(task, rd, r);
    }
    double par = 0.0;
    int32_t type = dom < kUnknown ? kConeType[dom] : -1;
    if (powword) {
      int32_t kind = 0, q = 0;
      r = lyraxcbf_parsepowdomain(task, rd, word, &kind, &q);
      if (r) return r;
      type = kind ? LRX_CT_DPOW : LRX_CT_PPOW;
      // A list number outside the section, and a list of any length but two
      // (the parameter is made of exactly two values), are refused.
      if (q < 0 || q >= h->pow.count[kind])
        r = kind ? lrxres_report_err_cbf_invalid_power_star_cone_index(__FILE__, __LINE__, task, q)
                 : lrxres_report_err_cbf_invalid_power_cone_index(__FILE__, __LINE__, task, q);
      // After a failed index check the start array must not be read at q, hence the 0.
      const int32_t l = r ? 0 : h->pow.start[kind][q + 1] - h->pow.start[kind][q];
      if (!r && l != 2)
        r = kind ? lrxres_report_err_cbf_unhandled_power_star_cone_type(__FILE__, __LINE__, task, q)
                 : lrxres_report_err_cbf_unhandled_power_cone_type(__FILE__, __LINE__, task, q);
      // As l is 2 at this point, this refuses a power cone of dimension 1.
      if (!r && l > d)
        r = kind ? lrxres_report_err_cbf_power_star_cone_mismatch(__FILE__, __LINE__, task, q)
                 : lrxres_report_err_cbf_power_cone_mismatch(__FILE__, __LINE__, task, q);
      if (r) return located(task, rd, r);
      const double *v = h->pow.values[kind] + h->pow.start[kind][q];
      // The two exponents are scaled to sum to one and the first is kept: 1 and 3 give 0.25. The
      // divisor is positive because lyraxcbf_readpowcones accepts only positive values.
      par = v[0] / (v[0] + v[1]);
    }
    if (dom == kUnknown) {
      r = rows ? lrxres_report_err_cbf_invalid_con_type(__FILE__, __LINE__, task, lineno(rd))
               : lrxres_report_err_cbf_invalid_var_type(__FILE__, __LINE__, task, lineno(rd));
      return located(task, rd, r);
    }
    if (dom <= kZero) {
      r = rows ? LRX_putconboundsliceconst(task, s, s + d, kBoundKey[dom], 0, 0)
               : LRX_putvarboundsliceconst(task, s, s + d, kBoundKey[dom], 0, 0);
    } else if (rows) {
      // Tested before slackcone, which would otherwise append d variables and change d rows before
      // the cone itself is handed to the task.
      if ((dom == kExp || dom == kDexp) && d != 3)
        return lrxres_report_err_cbf_invalid_exp_dimension(__FILE__, __LINE__, task);
      r = slackcone(task, type, par, d, s);
    } else {
      // For variables the cone lies directly on s to s + d - 1. Their bounds are set free, so that
      // the cone alone restricts them.
      r = LRX_appendconeseq(task, type, par, d, s);
      if (!r) r = LRX_putvarboundsliceconst(task, s, s + d, LRX_BK_FR, 0, 0);
    }
    s += d;
  }
  // Entries that cover fewer members than announced are an error as well; more than announced was
  // refused inside the loop.
  if (!r && s < total)
    r = rows ? lrxres_report_err_cbf_too_few_constraints(__FILE__, __LINE__, task, total, s)
             : lrxres_report_err_cbf_too_few_variables(__FILE__, __LINE__, task, total, s);
  return r;
}

// The line holds the number of variables and the number of domain entries. readdomains numbers
// from 0, so the task must hold no variables when this section is read.
int32_t readvar(header *h) {
  lyraxtask *task = h->task;
  int32_t nk[2] = {0, 0};
  int32_t r = needline(task, h->rd);
  if (!r && !lyraxcbf_readints(h->rd, 2, nk)) r = parseerror(task, h->rd);
  if (r) return r;
  h->n = nk[0];
  r = LRX_appendvars(task, nk[0]);
  if (!r) r = readdomains(h, false, nk[1], nk[0]);
  return r;
}

// Works like readvar for rows, with the difference that a conic domain adds slack variables behind
// those of "VAR".
int32_t readcon(header *h) {
  lyraxtask *task = h->task;
  int32_t mk[2] = {0, 0};
  int32_t r = needline(task, h->rd);
  if (!r && !lyraxcbf_readints(h->rd, 2, mk)) r = parseerror(task, h->rd);
  if (r) return r;
  h->m = mk[0];
  r = LRX_appendcons(task, mk[0]);
  if (!r) r = readdomains(h, true, mk[1], mk[0]);
  return r;
}

int32_t readpsdvar(header *h, int32_t *numbarvar) {
  lyraxtask *task = h->task;
  cbfline *rd = h->rd;
  int32_t p = 0;
  int32_t r = readcount(task, rd, &p);
  if (r) return r;
  *numbarvar = p;
  // A count of zero or less declares nothing, and no dimension lines are expected after it.
  if (p <= 0) return 0;
  int32_t *dims = static_cast<int32_t *>(LRX_calloctask(task, (size_t)p, sizeof(int32_t)));
  if (!dims) return lrxres_report_err_space(__FILE__, __LINE__, task);
  for (int32_t j = 0; j < p && !r; j++) {
    r = readcount(task, rd, &dims[j]);
    // Dimensions are checked as they are read, and the append comes after the loop, so a bad
    // dimension leaves no matrix variable behind.
    if (!r && dims[j] < 1)
      r = located(task, rd,
                  lrxres_report_err_cbf_invalid_psdvar_dimension(__FILE__, __LINE__, task, lineno(rd), dims[j]));
  }
  if (!r) r = LRX_appendbarvars(task, p, dims);
  LRX_freedbgtask(task, dims, __FILE__, __LINE__);
  return r;
}

int32_t readint(header *h) {
  lyraxtask *task = h->task;
  cbfline *rd = h->rd;
  int32_t c = 0;
  int32_t r = readcount(task, rd, &c);
  if (r) return r;
  if (c < 0) return lrxres_report_err_cbf_too_few_ints(__FILE__, __LINE__, task, h->n, c);
  if (c > h->n) return lrxres_report_err_cbf_too_many_ints(__FILE__, __LINE__, task, h->n, c);
  // Room for n indexes is enough because c was checked against n above. If the allocation fails, r
  // becomes nonzero and both loops are skipped.
  int32_t *list = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, (uint64_t)h->n, sizeof(int32_t), &r));
  for (int32_t t = 0; t < c && !r; t++) {
    r = readcount(task, rd, &list[t]);
    // The limit is the number of "VAR" variables, so a slack appended by "CON" cannot be made
    // integer from the file.
    if (!r && (list[t] < 0 || list[t] >= h->n))
      r = lrxres_report_err_cbf_invalid_int_index(__FILE__, __LINE__, task, lineno(rd), list[t]);
  }
  // Types are set after the whole list has been read and checked. An index listed twice sets the
  // same type twice.
  for (int32_t t = 0; t < c && !r; t++) r = LRX_putvartype(task, list[t], LRX_VAR_TYPE_INT);
  if (list) lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&list));
  return r;
}

// ---------------------------------------------------------------------------
// Coordinate sections

// The progress callback when the line number has reached the next mark.
int32_t progress(cbfprogress *p, const cbfline *rd) {
  if (rd->lineno < p->next) return 0;
  p->next += (uint64_t)p->step;
  return lyraxlog_emitcallback(p->task, LRX_CALLBACK_IM_READ);
}

// A 64-bit count line; 7100 when malformed or too large to be given room.
int32_t readcount64(lyraxtask *task, cbfline *rd, int64_t *value) {
  int32_t r = needline(task, rd);
  if (r) return r;
  int64_t v = 0;
  // The limit keeps count times the element size within 64 bits. Negative counts pass; the callers
  // treat them like zero, as an empty section.
  if (!int64field(rd, &v) || !atend(rd) || v > INT64_MAX / kLargestElement) return parseerror(task, rd);
  consume(rd);
  *value = v;
  return 0;
}

int32_t readobjbcoord(lyraxtask *task, cbfline *rd) {
  int32_t r = needline(task, rd);
  double v = 0;
  if (!r && !realfield(task, rd, &v)) r = parseerror(task, rd);
  if (r) return r;
  consume(rd);
  // The constant is set, not added, so with several such sections the last one counts.
  return LRX_putcfix(task, v);
}

// "OBJFCOORD" (the objective's matrices, three indices) or "FCOORD" (four).
int32_t readfcoord(lyraxtask *task, cbfline *rd, bool objective, int64_t *capacity, int32_t **sub, double **values) {
  int64_t count = 0;
  int32_t r = readcount64(task, rd, &count);
  if (r || count <= 0) return r;
  r = lyraxcbf_reservetriplets(task, count, capacity, sub, values);
  // An objective line has no row index, so its three indexes go into sub[1] to sub[3] and sub[0]
  // stays unused. Both kinds of section can thus share the same arrays.
  const int32_t first = objective ? 1 : 0;
  for (int64_t t = 0; t < count && !r; t++) {
    r = needline(task, rd);
    if (r) break;
    bool ok = true;
    // Reading stops at the first bad field. The indexes are not compared with any dimension here;
    // they go to the task function as read.
    for (int32_t k = first; k < 4 && ok; k++) ok = intfield(rd, &sub[k][t]);
    if (!ok || !realfield(task, rd, &(*values)[t]) || !atend(rd)) r = parseerror(task, rd);
    consume(rd);
  }
  if (r) return r;
  return objective ? LRX_putbarcblocktriplet(task, count, sub[1], sub[2], sub[3], *values)
                   : LRX_putbarablocktriplet(task, count, sub[0], sub[1], sub[2], sub[3], *values);
}

enum : int32_t { kObjA, kA, kB };

// "OBJACOORD", "ACOORD" or "BCOORD".
int32_t readlist(lyraxtask *task, cbfline *rd, cbfprogress *prog, int32_t which, int32_t m, int32_t n) {
  int64_t count = 0;
  int32_t r = 0;
  // Only the matrix can have more entries than a 32-bit count holds. The others are read as 32-bit
  // integers, which makes the narrowing cast for LRX_putclist below exact.
  if (which == kA) {
    r = readcount64(task, rd, &count);
  } else {
    int32_t c = 0;
    r = readcount(task, rd, &c);
    count = c;
  }
  if (r || count <= 0) return r;
  // The first entry line is fetched before the arrays are allocated, so a truncated file with a
  // huge count fails without asking for memory. It also meets the precondition of
  // lyraxcbf_readentries, which starts with a line in hand.
  if (!lyraxcbf_ensureline(rd))
    return which == kB ? parseerror(task, rd) : lrxres_report_err_end_of_file(__FILE__, __LINE__, task);
  // The number of indexes per entry: row and column for the matrix, otherwise one. The limits
  // follow: a variable for the objective, a row for the constants. limit[1] has no use when a is
  // 1.
  const int32_t a = which == kA ? 2 : 1;
  int32_t limit[2] = {which == kObjA ? n : m, n};
  int32_t *index[2] = {nullptr, nullptr};
  double *values = nullptr;
  int64_t *perm = nullptr;
  // The requests share r, so after one failure the later ones do nothing and a single test
  // follows. Pointers not filled stay null and are skipped in the cleanup.
  for (int32_t k = 0; k < a; k++)
    index[k] = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, (uint64_t)count, sizeof(int32_t), &r));
  values = static_cast<double *>(lyraxbuf_alloc(__FILE__, __LINE__, task, (uint64_t)count, sizeof(double), &r));
  if (which == kA)
    perm = static_cast<int64_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, (uint64_t)count, sizeof(int64_t), &r));
  int64_t at = count;
  if (!r) r = lyraxcbf_readentries(task, rd, prog, count, a, index, limit, values, perm, &at);
  if (!r && at < count) {
    // For the matrix, at is a position in the sorted order, and perm turns it into the number of
    // the entry in the file. For one index there is no sorting and at is that number itself.
    const int64_t k = perm ? perm[at] : at;
    switch (which) {
      case kObjA: r = lrxres_report_err_cbf_duplicate_objacoord(__FILE__, __LINE__, task, index[0][k]); break;
      case kA: r = lrxres_report_err_cbf_duplicate_acoord(__FILE__, __LINE__, task, index[0][k], index[1][k]); break;
      default: r = lrxres_report_err_cbf_duplicate_bcoord(__FILE__, __LINE__, task, index[0][k]);
    }
  }
  if (!r) {
    if (which == kObjA) {
      r = LRX_putclist(task, (int32_t)count, index[0], values);
    } else if (which == kA) {
      r = LRX_putaijlist64(task, count, index[0], index[1], values);
    } else {
      // a_i x + b_i in the row's domain is a bound on a_i x.
      for (int64_t t = 0; t < count && !r; t++) {
        const int32_t i = index[0][t];
        // Example: an "L+" row with constant -4 means a x - 4 >= 0, so the lower bound becomes 4.
        // The bound is replaced rather than shifted; this is right because readcon left it at
        // zero. A free row has no bound to move and takes the default branch. The fixed case also
        // serves the slack rows of cones.
        const double b = values[t];
        int32_t bk = 0;
        double bl = 0, bu = 0;
        r = LRX_getconbound(task, i, &bk, &bl, &bu);
        if (r) break;
        switch (bk) {
          case LRX_BK_LO: r = LRX_putconbound(task, i, LRX_BK_LO, -b, 0); break;
          case LRX_BK_UP: r = LRX_putconbound(task, i, LRX_BK_UP, 0, -b); break;
          case LRX_BK_FX: r = LRX_putconbound(task, i, LRX_BK_FX, -b, -b); break;
          default: break;
        }
      }
    }
  }
  for (int32_t k = 0; k < a; k++)
    if (index[k]) lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&index[k]));
  if (values) lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&values));
  if (perm) lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&perm));
  return r;
}

// A run of records (in the order of order, or file order) of one index below
// limit: *position becomes the first whose index was seen before, when any.
// marks is zero on entry and on return.
void firstrepeat(int64_t count, const int32_t *index, const int64_t *order, int32_t *marks, int64_t *position) {
  // Example: the indexes 4, 2, 4 stop at t = 2, which becomes the position. The second loop then
  // resets the marks of the entries passed, here 4 and 2. Clearing by entry costs as much as the
  // run is long, not as much as marks is wide, which matters because lyraxcbf_findduplicate calls
  // this once per longer run. The indexes must already lie within the limit.
  int64_t t = 0;
  for (; t < count; t++) {
    const int32_t i = index[order ? order[t] : t];
    if (marks[i]) break;
    marks[i] = 1;
  }
  if (t < count) *position = t;
  for (int64_t u = 0; u < t; u++) marks[index[order ? order[u] : u]] = 0;
}

}  // namespace

// ---------------------------------------------------------------------------

int32_t lyraxcbf_ensureline(cbfline *rd) { return rd->length > 0 ? 1 : nextline(rd); }

// The line must hold exactly one integer; further text makes it fail.
int32_t lyraxcbf_readint(cbfline *rd, int32_t *value) { return lyraxcbf_readints(rd, 1, value); }

// The line is consumed only when it had exactly count integers. On failure it stays in hand, and
// values may be partly overwritten.
int32_t lyraxcbf_readints(cbfline *rd, int32_t count, int32_t *values) {
  for (int32_t k = 0; k < count; k++)
    if (!intfield(rd, &values[k])) return 0;
  if (!atend(rd)) return 0;
  consume(rd);
  return 1;
}

int32_t lyraxcbf_readdomain(cbfline *rd, char **word, int32_t *dim) {
  *word = takefield(rd);
  // The line is not consumed here, so that the caller can report it. *word points into the line
  // buffer and is lost when the next line is read.
  return (*word)[0] && intfield(rd, dim) && atend(rd) ? 1 : 0;
}

// Splits a word such as "@12:POW*": the digits between "@" and ":" give list 12, and the rest
// selects kind 1; "POW" selects kind 0. Whether that list exists is left to the caller, which
// knows the sections.
int32_t lyraxcbf_parsepowdomain(lyraxtask *task, cbfline *rd, const char *word, int32_t *kind, int32_t *list) {
  int32_t r = 0;
  const size_t length = strlen(word);
  // The digits are copied because the converter needs a terminated string and word is constant.
  // Leaving out the "@", the copy with its terminator fits in length + 1 bytes.
  char *text = static_cast<char *>(lyraxbuf_alloc(__FILE__, __LINE__, task, length + 1, 1, &r));
  if (r) return r;
  size_t k = 1;
  for (; word[k] && word[k] != ':' && word[k] != ' '; k++) text[k - 1] = word[k];
  text[k - 1] = '\0';
  if (word[k] != ':' || !strenv_strtoint(text, list)) {
    r = syntaxerror(task, rd);
  } else if (!strcmp(word + k + 1, "POW")) {
    *kind = 0;
  } else if (!strcmp(word + k + 1, "POW*")) {
    *kind = 1;
  } else {
    r = syntaxerror(task, rd);
  }
  lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&text));
  return r;
}

// The first line gives the number of lists and the room for their values; then comes a length and
// that many values for each list. The arrays are handed out as soon as they are requested, so the
// caller has to free them after a failure too.
int32_t lyraxcbf_readpowcones(lyraxtask *task, cbfline *rd, int32_t *count, int32_t **start, double **values) {
  int32_t kt[2] = {0, 0};
  int32_t r = needline(task, rd);
  if (r) return r;
  if (!lyraxcbf_readints(rd, 2, kt)) return syntaxerror(task, rd);
  if (kt[0] < 1)
    return located(task, rd, lrxres_report_err_cbf_invalid_number_of_cones(__FILE__, __LINE__, task, kt[0]));
  if (kt[1] < 1)
    return located(task, rd, lrxres_report_err_cbf_invalid_dimension_of_cones(__FILE__, __LINE__, task, kt[1]));
  *count = kt[0];
  *start = static_cast<int32_t *>(LRX_calloctask(task, (size_t)kt[0] + 1, sizeof(int32_t)));
  *values = static_cast<double *>(LRX_calloctask(task, (size_t)kt[1], sizeof(double)));
  if (!*start || !*values) return lrxres_report_err_space(__FILE__, __LINE__, task);
  int32_t *st = *start;
  for (int32_t q = 0; q < kt[0]; q++) {
    int32_t l = 0;
    r = needline(task, rd);
    if (r) return r;
    if (!lyraxcbf_readint(rd, &l)) return syntaxerror(task, rd);
    // The second number of the header line is an upper limit on the values stored; lists that use
    // fewer are accepted. The sum is made in 64 bits to avoid overflow.
    if (l > 0 && (int64_t)st[q] + l > kt[1])
      return located(task, rd, lrxres_report_err_cbf_power_cone_is_too_long(__FILE__, __LINE__, task));
    // start[q + 1] serves as the running write position of list q and ends as the start of the
    // next. Two lists of length 2 give the starts 0, 2, 4. A length of zero or less gives an empty
    // list, which is refused when a domain refers to it.
    st[q + 1] = st[q];
    for (int32_t t = 0; t < l; t++) {
      r = needline(task, rd);
      if (r) return r;
      double v = 0;
      if (!realfield(task, rd, &v)) return syntaxerror(task, rd);
      consume(rd);
      (*values)[st[q + 1]] = v;
      // Written as a negation so that a NaN is refused along with zero and negative values.
      if (!(v > 0)) return located(task, rd, lrxres_report_err_cbf_invalid_power(__FILE__, __LINE__, task, v));
      st[q + 1]++;
    }
  }
  return 0;
}

// Dispatches the header sections in the order in which they stand in the file and stops at the
// first line it does not know. That line stays in hand, and lyraxcbf_readcoords goes on with it.
// The flags enforce that a section comes once and that sections using variables come after their
// declaration.
int32_t lyraxcbf_readheader(lyraxtask *task, cbfline *rd, int32_t powcount, const int32_t *powstart,
                            const double *powvalues, int32_t dpowcount, const int32_t *dpowstart,
                            const double *dpowvalues, int32_t *n, int32_t *numbarvar) {
  // In the pairs, element 0 belongs to "POWCONES" and element 1 to "POW*CONES", matching the kind
  // set by lyraxcbf_parsepowdomain.
  header h{task, rd, {{powcount, dpowcount}, {powstart, dpowstart}, {powvalues, dpowvalues}}, 0, 0};
  bool objsense = false, var = false, psdvar = false, ints = false, con = false;
  int32_t r = 0;
  *n = 0;
  *numbarvar = 0;
  while (!r && lyraxcbf_ensureline(rd)) {
    const int64_t at = lineno(rd);
    if (iskeyword(rd, "OBJSENSE")) {
      consume(rd);
      if (objsense) return located(task, rd, lrxres_report_err_cbf_duplicate_obj(__FILE__, __LINE__, task, at));
      objsense = true;
      r = needline(task, rd);
      if (r) break;
      if (iskeyword(rd, "MIN"))
        r = LRX_putobjsense(task, LRX_OBJECTIVE_SENSE_MINIMIZE);
      else if (iskeyword(rd, "MAX"))
        r = LRX_putobjsense(task, LRX_OBJECTIVE_SENSE_MAXIMIZE);
      else
        r = located(task, rd, lrxres_report_err_cbf_obj_sense(__FILE__, __LINE__, task, lineno(rd)));
      consume(rd);
    } else if (iskeyword(rd, "CON")) {
      consume(rd);
      if (con) return located(task, rd, lrxres_report_err_cbf_duplicate_con(__FILE__, __LINE__, task, at));
      // One of the two variable sections must come first. After a "PSDVAR" alone, n is 0 and the
      // rows can use only matrix variables and slacks.
      if (!var && !psdvar) return located(task, rd, lrxres_report_err_cbf_no_variables(__FILE__, __LINE__, task, at));
      con = true;
      r = readcon(&h);
    } else if (iskeyword(rd, "PSDCON")) {
      return lrxres_report_err_cbf_unsupported(__FILE__, __LINE__, task, at);
    } else if (iskeyword(rd, "VAR")) {
      consume(rd);
      if (var) return located(task, rd, lrxres_report_err_cbf_duplicate_var(__FILE__, __LINE__, task, at));
      // Conic rows append slack variables. A "VAR" read after them would find the first indexes
      // taken, while readdomains places its domains from index 0.
      if (con) return located(task, rd, lrxres_report_err_cbf_no_variables(__FILE__, __LINE__, task, at));
      var = true;
      r = readvar(&h);
      *n = h.n;
    } else if (iskeyword(rd, "PSDVAR")) {
      consume(rd);
      if (psdvar) return located(task, rd, lrxres_report_err_cbf_duplicate_psdvar(__FILE__, __LINE__, task, at));
      psdvar = true;
      r = readpsdvar(&h, numbarvar);
    } else if (iskeyword(rd, "INT")) {
      consume(rd);
      // The index check in readint compares with n, which is 0 before "VAR" has been read.
      if (!var) return located(task, rd, lrxres_report_err_cbf_no_variables(__FILE__, __LINE__, task, at));
      if (ints) return located(task, rd, lrxres_report_err_cbf_duplicate_int(__FILE__, __LINE__, task, at));
      ints = true;
      r = readint(&h);
    } else {
      break;
    }
  }
  return r;
}

// Makes room for count entries in the five arrays, which are kept from section to section and grow
// together. Old contents are not carried over, as a section is handed to the task before the next
// one is read.
int32_t lyraxcbf_reservetriplets(lyraxtask *task, int64_t count, int64_t *capacity, int32_t **sub, double **values) {
  if (*capacity >= count) return 0;
  for (int32_t k = 0; k < 4; k++) {
    LRX_freetask(task, sub[k]);
    sub[k] = nullptr;
  }
  LRX_freetask(task, *values);
  *values = nullptr;
  *capacity = 0;
  bool ok = true;
  for (int32_t k = 0; k < 4; k++) {
    sub[k] = static_cast<int32_t *>(LRX_calloctask(task, (size_t)count, sizeof(int32_t)));
    ok = ok && sub[k];
  }
  *values = static_cast<double *>(LRX_calloctask(task, (size_t)count, sizeof(double)));
  if (!ok || !*values) {
    for (int32_t k = 0; k < 4; k++) {
      LRX_freetask(task, sub[k]);
      sub[k] = nullptr;
    }
    LRX_freetask(task, *values);
    *values = nullptr;
    return lrxres_report_err_space(__FILE__, __LINE__, task);
  }
  *capacity = count;
  return 0;
}

// Reads count entries of a indexes and a value, then looks for a repeated index tuple. The caller
// must have the first entry line in hand; on success the line after the last entry, if there is
// one, is in hand. *position is count when nothing repeats.
int32_t lyraxcbf_readentries(lyraxtask *task, cbfline *rd, cbfprogress *progressstate, int64_t count, int32_t a,
                             int32_t **index, const int32_t *limit, double *values, int64_t *perm,
                             int64_t *position) {
  int32_t r = 0;
  *position = count;
  for (int64_t t = 0; t < count && !r; t++) {
    bool ok = true;
    for (int32_t k = 0; k < a && ok; k++) {
      int32_t v = 0;
      // The range check is also what allows lyraxcbf_findduplicate to use these indexes as array
      // positions.
      ok = intfield(rd, &v) && v >= 0 && v < limit[k];
      index[k][t] = v;
    }
    if (!ok || !realfield(task, rd, &values[t]) || !atend(rd)) return parseerror(task, rd);
    consume(rd);
    // The end of input is an error only while entries are outstanding; after the last one the file
    // may end.
    if (!lyraxcbf_ensureline(rd) && t + 1 < count) return lrxres_report_err_end_of_file(__FILE__, __LINE__, task);
    r = progress(progressstate, rd);
  }
  if (r) return r;
  int64_t *scratch = nullptr;
  // Sorting works on perm, starting from file order, and leaves index and values where they are.
  // The caller can therefore pass the entries on in the order of the file.
  if (perm) {
    for (int64_t t = 0; t < count; t++) perm[t] = t;
    scratch = static_cast<int64_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, (uint64_t)count, sizeof(int64_t), &r));
  }
  if (!r) r = lyraxcbf_findduplicate(task, count, a, index, limit, perm, position, scratch);
  if (scratch) lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&scratch));
  return r;
}

// Finds a repeat in time proportional to count plus the limits, without comparing pairs. For two
// indexes, order is sorted by the first and each run is searched for a repeated second. Entries
// (1,0), (0,2), (1,0), (0,2) give the order 1, 3, 0, 2; the run of 0 repeats at position 1, which
// stands for entry 3.
int32_t lyraxcbf_findduplicate(lyraxtask *task, int64_t count, int32_t a, int32_t *const *index, const int32_t *limit,
                               int64_t *order, int64_t *position, int64_t *scratch) {
  int32_t r = 0;
  if (a == 1) {
    int32_t *marks =
        static_cast<int32_t *>(lyraxbuf_alloczeroed(__FILE__, __LINE__, task, (uint64_t)limit[0], sizeof(int32_t), &r));
    if (r) return r;
    firstrepeat(count, index[0], order, marks, position);
    // firstrepeat has reset the marks it set, so the block goes back all zero, as it was received.
    lyraxbuf_freezeroed(__FILE__, __LINE__, task, reinterpret_cast<void **>(&marks));
    return 0;
  }
  // A stable counting sort of the order by the first index.
  const int32_t m = limit[0];
  int32_t *counts = static_cast<int32_t *>(lyraxbuf_alloczeroed(__FILE__, __LINE__, task, (uint64_t)m, sizeof(int32_t), &r));
  int64_t *starts = static_cast<int64_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, (uint64_t)m, sizeof(int64_t), &r));
  int32_t *marks =
      static_cast<int32_t *>(lyraxbuf_alloczeroed(__FILE__, __LINE__, task, (uint64_t)limit[1], sizeof(int32_t), &r));
  if (!r) {
    const int32_t *first = index[0];
    for (int64_t t = 0; t < count; t++) counts[first[order[t]]]++;
    int64_t sum = 0;
    for (int32_t i = 0; i < m; i++) {
      // starts[i] is the first place of run i and advances as entries are placed. Equal first
      // indexes keep their previous order, which makes the later of two equal entries the one
      // reported.
      starts[i] = sum;
      sum += counts[i];
    }
    for (int64_t t = 0; t < count; t++) scratch[starts[first[order[t]]]++] = order[t];
    ivector_copyi64(count, scratch, order);
    // Runs of equal first index, in increasing index order: the remaining
    // field repeats within a run or not at all.
    int64_t begin = 0;
    for (int32_t i = 0; i < m && *position == count; i++) {
      const int64_t length = counts[i];
      int64_t at = length;
      // A run of one entry cannot repeat and is skipped. marks is shared by the runs, which works
      // because firstrepeat clears it before returning.
      if (length > 1) firstrepeat(length, index[1], order + begin, marks, &at);
      if (at < length) *position = begin + at;
      begin += length;
    }
    // counts is returned through lyraxbuf_freezeroed, so it is cleared first. If an allocation
    // failed, the sort did not run and the blocks are still zero.
    ivector_zeroi32(m, counts);
  }
  if (counts) lyraxbuf_freezeroed(__FILE__, __LINE__, task, reinterpret_cast<void **>(&counts));
  if (starts) lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&starts));
  if (marks) lyraxbuf_freezeroed(__FILE__, __LINE__, task, reinterpret_cast<void **>(&marks));
  return r;
}

// Runs until the input ends, an error occurs or "CHANGE" is met; what follows that word is not
// read. Sections may come in any order and more than once, and duplicates are detected within one
// section, not across two.
int32_t lyraxcbf_readcoords(lyraxtask *task, cbfline *rd, cbfprogress *prog, int32_t m, int32_t n) {
  int32_t r = 0;
  int64_t capacity = 0;
  int32_t *sub[4] = {nullptr, nullptr, nullptr, nullptr};
  double *values = nullptr;
  while (!r && lyraxcbf_ensureline(rd)) {
    if (iskeyword(rd, "CHANGE")) break;
    if (iskeyword(rd, "FCORD")) {
      r = lrxres_report_err_cbf_unsupported(__FILE__, __LINE__, task, lineno(rd));
      break;
    }
    // The position of a word here is the case number in the switch below, so both have to be
    // changed together.
    static const char *const keys[] = {"OBJBCOORD", "OBJFCOORD", "OBJACOORD", "ACOORD", "FCOORD", "BCOORD"};
    int32_t key = 0;
    while (key < 6 && !iskeyword(rd, keys[key])) key++;
    if (key == 6) {
      r = syntaxerror(task, rd);
      break;
    }
    consume(rd);
    switch (key) {
      case 0: r = readobjbcoord(task, rd); break;
      case 1: r = readfcoord(task, rd, true, &capacity, sub, &values); break;
      case 2: r = readlist(task, rd, prog, kObjA, m, n); break;
      case 3: r = readlist(task, rd, prog, kA, m, n); break;
      case 4: r = readfcoord(task, rd, false, &capacity, sub, &values); break;
      default: r = readlist(task, rd, prog, kB, m, n);
    }
  }
  for (int32_t k = 0; k < 4; k++) LRX_freetask(task, sub[k]);
  LRX_freetask(task, values);
  return r;
}

// Controls the whole reading: version, power cone lists, header sections, coordinates. One line is
// read ahead throughout, and each stage leaves the first line it does not handle to the next.
// Buffers are freed at the end on success and failure alike, while the task keeps what was already
// put into it.
int32_t lyraxcbf_read(lyraxtask *task, sysfile *file) {
  int32_t r = 0;
  cbfline rd{};
  rd.file = file;
  rd.capacity = kLineCapacity;
  // Without this parameter no copy is kept, which saves copying each line; reports then say that
  // the source line is not available.
  rd.keepcopy = lyraxparam_getipar(task, LRX_IPAR_READ_DEBUG) != 0;
  rd.line = static_cast<char *>(lyraxbuf_alloc(__FILE__, __LINE__, task, kLineCapacity, 1, &r));
  rd.copy = static_cast<char *>(lyraxbuf_alloc(__FILE__, __LINE__, task, kLineCapacity, 1, &r));
  cbfprogress prog{task, kProgressStep, 0};
  int32_t count[2] = {0, 0};
  int32_t *start[2] = {nullptr, nullptr};
  double *values[2] = {nullptr, nullptr};
  if (!r) {
    rd.copy[0] = '\0';
    if (!lyraxcbf_ensureline(&rd))
      r = lrxres_report_err_end_of_file(__FILE__, __LINE__, task);
    else if (!iskeyword(&rd, "VER"))
      r = lrxres_report_err_cbf_no_version_specified(__FILE__, __LINE__, task);
  }
  if (!r) {
    consume(&rd);
    // The version must be an integer, but its value is not used further.
    int32_t version = 0;
    r = needline(task, &rd);
    if (!r && !lyraxcbf_readint(&rd, &version)) r = parseerror(task, &rd);
  }
  while (!r && lyraxcbf_ensureline(&rd)) {
    const bool primal = iskeyword(&rd, "POWCONES");
    if (!primal && !iskeyword(&rd, "POW*CONES")) break;
    const int32_t k = primal ? 0 : 1;
    // A nonzero count tells that the section was seen, because lyraxcbf_readpowcones refuses
    // counts below 1.
    if (count[k]) {
      r = primal ? lrxres_report_err_cbf_duplicate_pow_cones(__FILE__, __LINE__, task)
                 : lrxres_report_err_cbf_duplicate_pow_star_cones(__FILE__, __LINE__, task);
      r = located(task, &rd, r);
      break;
    }
    consume(&rd);
    r = lyraxcbf_readpowcones(task, &rd, &count[k], &start[k], &values[k]);
  }
  int32_t n = 0, numbarvar = 0;
  if (!r)
    r = lyraxcbf_readheader(task, &rd, count[0], start[0], values[0], count[1], start[1], values[1], &n, &numbarvar);
  // n is the count from "VAR", not the task's present number of variables, which includes slacks
  // of conic rows. Coordinates in the file therefore cannot address a slack.
  if (!r) r = lyraxcbf_readcoords(task, &rd, &prog, lyraxdat_getnumcon(task), n);
  if (rd.line) lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&rd.line));
  if (rd.copy) lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(&rd.copy));
  for (int32_t k = 0; k < 2; k++) {
    LRX_freedbgtask(task, start[k], __FILE__, __LINE__);
    LRX_freedbgtask(task, values[k], __FILE__, __LINE__);
  }
  return r;
}

// ---------------------------------------------------------------------------
// Writer

namespace {

// The order matches the enum below, not the reader's domain numbers. The four simple domains come
// first because merge recognises them by code <= wFree.
const char *const kWord[] = {"L+", "L-", "L=", "F", "Q", "QR", "EXP", "EXP*", "POW", "POW*"};
enum : int32_t { wPos, wNeg, wZero, wFree, wQuad, wRquad, wExp, wDexp, wPow, wDpow };

// Domain entries of variables or extra rows: counts, domain codes and list numbers.
struct cbfentries {
  // Parallel arrays without a stored capacity; addentry does not test for room, so lyraxcbf_write
  // must size them for the worst case. list matters for the power codes only.
  int32_t *count;
  int32_t *code;
  int32_t *list;
  int64_t num;
};

// num holds the latest number formatted by real, and line the latest text formatted by put. Write
// failures gather in status and are turned into a report once per section.
struct cbfwriter {
  lyraxtask *task;
  sysfile *file;
  dtoaenv *dtoa;
  char *line;
  int32_t status;  // the file's sticky status
  char num[32];
};

void put(cbfwriter *w, const char *format, ...) __attribute__((format(printf, 2, 3)));
void put(cbfwriter *w, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  strenv_vsnprintf((size_t)kLineCapacity, w->line, format, ap);
  va_end(ap);
  sysfile_puts(w->file, w->line, &w->status);
}

// A real in exponent form with up to 16 significant digits.
const char *real(cbfwriter *w, double v) {
  // The text lies in w->num and is overwritten by the next call, so one put may contain only one
  // real. That is why the two exponents of a power list are written by separate calls.
  if (!dtoaenv_fmte(w->dtoa, 15, sizeof w->num, w->num, v)) strcpy(w->num, "0e+0");
  return w->num;
}

// The end of a section: 0 or the reported code of a failed write.
int32_t sectionend(cbfwriter *w) {
  const int32_t code = lyraxsys_iostatustores(w->status);
  if (!code) return 0;
  if (code == LRX_RES_ERR_SPACE) return lrxres_report_err_space(__FILE__, __LINE__, w->task);
  const lrxresarg none[] = {lrxres_arg_S(""), lrxres_arg_end()};
  return lrxres_report(__FILE__, __LINE__, w->task, code, none);
}

void addentry(cbfentries *e, int32_t code, int32_t count, int32_t list) {
  e->count[e->num] = count;
  e->code[e->num] = code;
  e->list[e->num] = list;
  e->num++;
}

// Drops entries of count 0 and merges runs of one simple code (0 to 3).
void merge(cbfentries *e) {
  // Works in place; out does not pass k, so no entry is overwritten before it is read. "F 1", "L+
  // 1", "L+ 1", "F 0" become "F 1", "L+ 2". Cones are left separate, since two cones of dimension
  // 3 are not one of dimension 6.
  int64_t out = 0;
  for (int64_t k = 0; k < e->num; k++) {
    if (e->count[k] == 0) continue;
    if (out > 0 && e->code[k] <= wFree && e->code[out - 1] == e->code[k]) {
      e->count[out - 1] += e->count[k];
      continue;
    }
    e->count[out] = e->count[k];
    e->code[out] = e->code[k];
    e->list[out] = e->list[k];
    out++;
  }
  e->num = out;
}

void putentry(cbfwriter *w, const cbfentries *e, int64_t k) {
  // A power domain carries its list number, for example "@0:POW 3".
  if (e->code[k] == wPow || e->code[k] == wDpow)
    put(w, "@%i:%s %i\n", e->list[k], kWord[e->code[k]], e->count[k]);
  else
    put(w, "%s %i\n", kWord[e->code[k]], e->count[k]);
}

// The position of value in the ascending list (it is there).
int32_t findlist(const double *list, int32_t count, double value) {
  // The exact comparison works because the list was filled from the same cone parameters that are
  // looked up later.
  const void *at = bsearch(&value, list, (size_t)count, sizeof(double), lyraxcbf_comparedouble);
  return at ? (int32_t)(static_cast<const double *>(at) - list) : 0;
}

// Returns the new length: 0.5, 0.25, 0.5 becomes 0.25, 0.5 with length 2.
int32_t uniquesorted(double *list, int32_t count) {
  if (count == 0) return 0;
  qsort(list, (size_t)count, sizeof(double), lyraxcbf_comparedouble);
  int32_t out = 1;
  for (int32_t k = 1; k < count; k++)
    if (list[k] != list[out - 1]) list[out++] = list[k];
  return out;
}

// Whether the cone's members, a run lo .. lo+d-1, are in an order its type
// can be written in over the variables themselves.
bool usableorder(int32_t type, int32_t d, const int32_t *mem, int32_t lo) {
  // What counts is which members play a special part. A quadratic cone singles out its first
  // member and is symmetric in the rest; a rotated one is symmetric in its first two. In a power
  // cone the first two have different exponents and may not be swapped. The exponential cones need
  // the full ascending order.
  switch (type) {
    case LRX_CT_QUAD: return mem[0] == lo;
    case LRX_CT_RQUAD: return d >= 2 && ((mem[0] == lo && mem[1] == lo + 1) || (mem[0] == lo + 1 && mem[1] == lo));
    case LRX_CT_PEXP:
    case LRX_CT_DEXP:
      for (int32_t t = 1; t < d; t++)
        if (mem[t] <= mem[t - 1]) return false;
      return true;
    case LRX_CT_PPOW:
    case LRX_CT_DPOW: return d >= 2 && mem[0] == lo && mem[1] == lo + 1;
    default: return true;
  }
}

int32_t conecode(int32_t type) {
  switch (type) {
    case LRX_CT_QUAD: return wQuad;
    case LRX_CT_RQUAD: return wRquad;
    case LRX_CT_PEXP: return wExp;
    case LRX_CT_DEXP: return wDexp;
    case LRX_CT_PPOW: return wPow;
    case LRX_CT_DPOW: return wDpow;
    // A cone of another type is written as "L=", that is, with its members fixed at zero.
    default: return wZero;
  }
}

// Stable counting sort of the entries listed in from (all of them when
// null) by key (values in [0, range)) into to; counts holds range + 1 entries.
void stableorder(int64_t n, const int32_t *key, int32_t range, const int64_t *from, int64_t *to, int64_t *counts) {
  // Counting one place higher makes counts[k], after the summation, the first place of key k. Keys
  // 2, 0, 2 with range 3 give the starts 0, 1, 1 and the order 1, 0, 2. The keys of entries 0 to n
  // - 1 are counted whatever from holds, so from must be a permutation of them.
  for (int32_t k = 0; k <= range; k++) counts[k] = 0;
  for (int64_t t = 0; t < n; t++) counts[key[t] + 1]++;
  for (int32_t k = 0; k < range; k++) counts[k + 1] += counts[k];
  for (int64_t t = 0; t < n; t++) {
    const int64_t e = from ? from[t] : t;
    to[counts[key[e]]++] = e;
  }
}

template <typename T>
void release(lyraxtask *task, T **block) {
  // The test for null lets the cleanup run over pointers whose allocation failed or was not
  // reached.
  if (*block) lyraxbuf_free(__FILE__, __LINE__, task, reinterpret_cast<void **>(block));
}

}  // namespace

int lyraxcbf_comparedouble(const void *a, const void *b) {
  const double x = *static_cast<const double *>(a), y = *static_cast<const double *>(b);
  return x > y ? 1 : x < y ? -1 : 0;
}

// Works in two stages: first the domains, extra rows and their coefficients are collected in
// arrays, then the sections are written from them. Rows are numbered as the task's own, then e
// extra rows, then the rows for nonzero lower, upper and fixed variable bounds. The "CON",
// "ACOORD" and "BCOORD" sections rely on this same numbering.
int32_t lyraxcbf_write(lyraxtask *task, sysfile *file) {
  // With the parameter set, quadratic terms are accepted but left out of the file.
  if (!lyraxparam_getipar(task, LRX_IPAR_WRITE_IGNORE_INCOMPATIBLE_ITEMS) &&
      (lyraxdat_getnumqobjnz(task) > 0 || lyraxdat_hasqcon(task)))
    return lrxres_report_err_invalid_file_format_for_nonlinear(__FILE__, __LINE__, task);
  const int32_t numvar = lyraxdat_getnumvar(task), numcon = lyraxdat_getnumcon(task);
  const int32_t numcone = lyraxdat_getnumcone(task), numbarvar = lyraxdat_getnumbarvar(task);
  const int32_t *bkc = lyraxdat_getbkc(task), *bkx = lyraxdat_getbkx(task);
  const double *blc = lyraxdat_getblc(task), *buc = lyraxdat_getbuc(task);
  const double *blx = lyraxdat_getblx(task), *bux = lyraxdat_getbux(task);
  int32_t nra = 0, npow = 0, ndpow = 0;
  int64_t members = 0;
  for (int32_t i = 0; i < numcon; i++) nra += bkc[i] == LRX_BK_RA;
  for (int32_t k = 0; k < numcone; k++) {
    const int32_t type = lyraxdat_getconetype(task, k);
    npow += type == LRX_CT_PPOW;
    ndpow += type == LRX_CT_DPOW;
    members += lyraxdat_getconelength(task, k);
  }

  int32_t r = 0;
  cbfwriter w{task, file, lyraxsys_getdtoaenv(task), nullptr, 0, {}};
  double *pow = nullptr, *dpow = nullptr;
  cbfentries var{}, row{};
  int32_t *xrow = nullptr, *xcol = nullptr, *crow = nullptr;
  double *xval = nullptr, *cval = nullptr;
  int32_t *ti = nullptr, *tj = nullptr, *tk = nullptr, *tl = nullptr;
  double *tv = nullptr;
  // A cone needs at most as many extra row entries, and coefficients, as it has members. Either
  // its members are copied to rows under one entry, or it lies on the variables and a member's
  // sign bound may need a row of its own. The additional entry holds the slacks for var and the
  // rows of ranged constraints for row.
  const uint64_t vars = (uint64_t)numvar + 1, rows = (uint64_t)members + 1;
  const uint64_t coefs = 3 * (uint64_t)nra + (uint64_t)members, consts = 2 * (uint64_t)nra + (uint64_t)members;
  w.line = static_cast<char *>(lyraxbuf_alloc(__FILE__, __LINE__, task, (uint64_t)kLineCapacity, 1, &r));
  pow = static_cast<double *>(lyraxbuf_alloc(__FILE__, __LINE__, task, (uint64_t)npow, sizeof(double), &r));
  dpow = static_cast<double *>(lyraxbuf_alloc(__FILE__, __LINE__, task, (uint64_t)ndpow, sizeof(double), &r));
  for (cbfentries *e : {&var, &row}) {
    const uint64_t n = e == &var ? vars : rows;
    e->count = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, n, sizeof(int32_t), &r));
    e->code = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, n, sizeof(int32_t), &r));
    e->list = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, n, sizeof(int32_t), &r));
  }
  xrow = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, coefs, sizeof(int32_t), &r));
  xcol = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, coefs, sizeof(int32_t), &r));
  xval = static_cast<double *>(lyraxbuf_alloc(__FILE__, __LINE__, task, coefs, sizeof(double), &r));
  crow = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, consts, sizeof(int32_t), &r));
  cval = static_cast<double *>(lyraxbuf_alloc(__FILE__, __LINE__, task, consts, sizeof(double), &r));

  // e counts the extra rows so far, so the next one has index numcon + e. wnum grows by one slack
  // for each ranged row, behind the task's variables.
  int32_t kp = 0, kd = 0, wnum = numvar, e = 0;
  int64_t nx = 0, nc = 0;
  int32_t nlow = 0, nup = 0, nfix = 0;
  if (!r) {
    // Parameter lists.
    for (int32_t k = 0; k < numcone; k++) {
      const int32_t type = lyraxdat_getconetype(task, k);
      if (type == LRX_CT_PPOW) pow[kp++] = lyraxdat_getconepar(task, k);
      if (type == LRX_CT_DPOW) dpow[kd++] = lyraxdat_getconepar(task, k);
    }
    kp = uniquesorted(pow, kp);
    kd = uniquesorted(dpow, kd);
    // Every variable free on its own; the slacks of ranged rows last.
    for (int32_t j = 0; j <= numvar; j++) addentry(&var, wFree, j < numvar ? 1 : 0, 0);
    // The first entry collects the two rows of each ranged constraint. It must precede the cone
    // entries because those rows are numbered first; merge drops it when it stays at zero.
    addentry(&row, wNeg, 0, 0);
    // A ranged row is an equality on its activity s, and l <= s <= u two "L-" rows.
    for (int32_t i = 0; i < numcon; i++) {
      if (bkc[i] != LRX_BK_RA) continue;
      // Example: 2 <= a x <= 5 becomes a x - s = 0 in row i, -s + 2 <= 0 in r1 and s - 5 <= 0 in
      // r2. The coefficients of s are -1, -1 and 1, the constants 2 and -5.
      const int32_t s = wnum++;
      var.count[numvar]++;
      const int32_t r1 = numcon + e, r2 = numcon + e + 1;
      e += 2;
      row.count[0] += 2;
      const int32_t ci[] = {i, r1, r2};
      const double cv[] = {-1.0, -1.0, 1.0};
      for (int32_t t = 0; t < 3; t++) {
        xrow[nx] = ci[t];
        xcol[nx] = s;
        xval[nx++] = cv[t];
      }
      crow[nc] = r1;
      cval[nc++] = blc[i];
      crow[nc] = r2;
      cval[nc++] = -buc[i];
    }
    // Cones: a domain over their own variables when they are a run in a usable
    // order, else rows that copy the members.
    for (int32_t k = 0; k < numcone; k++) {
      const int32_t d = lyraxdat_getconelength(task, k);
      if (d < 1) continue;
      const int32_t type = lyraxdat_getconetype(task, k);
      const int32_t *mem = lyraxdat_getconemembers(task, k);
      const int32_t code = conecode(type);
      int32_t list = 0;
      if (type == LRX_CT_PPOW) list = findlist(pow, kp, lyraxdat_getconepar(task, k));
      if (type == LRX_CT_DPOW) list = findlist(dpow, kd, lyraxdat_getconepar(task, k));
      int32_t lo = mem[0], hi = mem[0];
      for (int32_t t = 1; t < d; t++) {
        lo = mem[t] < lo ? mem[t] : lo;
        hi = mem[t] > hi ? mem[t] : hi;
      }
      // Distinct members whose range is as wide as their number form a run without gaps. Members
      // 4, 3, 5 of a quadratic cone pass this test but fail the order test, as the first one is
      // not the lowest, and are copied to rows.
      if ((int64_t)hi - lo + 1 == d && usableorder(type, d, mem, lo)) {
        var.code[lo] = code;
        var.count[lo] = d;
        var.list[lo] = list;
        // The entry at lo now covers the whole run. The others get count 0, which makes merge drop
        // them and tells the bound loop below that these variables are taken.
        for (int32_t t = 1; t < d; t++) var.count[lo + t] = 0;
      } else {
        addentry(&row, code, d, list);
        for (int32_t t = 0; t < d; t++) {
          // Each new row contains one member with coefficient 1, so the rows repeat the members in
          // the cone's own order.
          xrow[nx] = numcon + e + t;
          xcol[nx] = mem[t];
          xval[nx++] = 1.0;
        }
        e += d;
      }
    }
    // Variable bounds: zero bounds are sign domains, others bound rows.
    for (int32_t j = 0; j < numvar; j++) {
      const double l = blx[j], u = bux[j];
      // Stays -1 when no sign domain is needed. A range from 0 to 5 gives "L+" and one upper bound
      // row; a range from 2 to 5 gives two bound rows and no sign.
      int32_t code = -1;
      switch (bkx[j]) {
        case LRX_BK_LO:
          if (l == 0.0) code = wPos; else nlow++;
          break;
        case LRX_BK_UP:
          if (u == 0.0) code = wNeg; else nup++;
          break;
        case LRX_BK_FX:
          if (l == 0.0) code = wZero; else nfix++;
          break;
        case LRX_BK_RA:
          if (l == 0.0 && u == 0.0) {
            code = wZero;
          } else if (l == 0.0) {
            code = wPos;
            nup++;
          } else if (u == 0.0) {
            code = wNeg;
            nlow++;
          } else {
            nlow++;
            nup++;
          }
          break;
        default: break;
      }
      if (code < 0) continue;
      // A variable that is still free takes the sign as its own domain. One that belongs to a
      // cone's run already has its domain, so the sign goes to an extra row with coefficient 1.
      if (var.code[j] == wFree && var.count[j] == 1) {
        var.code[j] = code;
      } else {
        addentry(&row, code, 1, 0);
        xrow[nx] = numcon + e;
        xcol[nx] = j;
        xval[nx++] = 1.0;
        e++;
      }
    }
    // Merging comes last, because until now entry j of var stood for variable j. Merging adjacent
    // entries leaves the order of rows and variables, and so their numbers, unchanged.
    merge(&row);
    merge(&var);
  }

  // The sections.
  if (!r) {
    put(&w, "VER\n%i\n\n", 3);
    for (int32_t kind = 0; kind < 2; kind++) {
      const int32_t k = kind ? kd : kp;
      const double *list = kind ? dpow : pow;
      if (k < 1) continue;
      put(&w, "%s\n%i %i\n", kind ? "POW*CONES" : "POWCONES", k, 2 * k);
      for (int32_t q = 0; q < k; q++) {
        put(&w, "%i\n", 2);
        put(&w, "%s\n", real(&w, list[q]));
        // The pair q and 1 - q sums to one, so the reader's quotient gives the parameter back:
        // 0.25 and 0.75 yield 0.25.
        put(&w, "%s\n", real(&w, 1.0 - list[q]));
      }
      put(&w, "\n");
    }
    put(&w, "OBJSENSE\n%s\n\n", lyraxdat_getobjsense(task) == LRX_OBJECTIVE_SENSE_MAXIMIZE ? "MAX" : "MIN");
    r = sectionend(&w);
  }
  if (!r && numbarvar > 0) {
    const int32_t *dims = lyraxbarcnbara_getbarvardims(task);
    put(&w, "PSDVAR\n%i\n", numbarvar);
    for (int32_t j = 0; j < numbarvar; j++) put(&w, "%i\n", dims[j]);
    put(&w, "\n");
    r = sectionend(&w);
  }
  // The number of rows in the file, which differs from the task's own count when ranges, copied
  // cones or variable bounds need rows.
  const int64_t totalrows = (int64_t)numcon + e + nlow + nup + nfix;
  if (!r && wnum >= 1) {
    put(&w, "VAR\n%i %lld\n", wnum, (long long)var.num);
    for (int64_t k = 0; k < var.num; k++) putentry(&w, &var, k);
    put(&w, "\n");
    r = sectionend(&w);
  } else if (!r && totalrows >= 1 && numbarvar == 0) {
    // Rows need a "VAR" (or "PSDVAR") before them, also when it declares nothing.
    put(&w, "VAR\n0 0\n\n");
    r = sectionend(&w);
  }
  const int32_t numint = lyraxdat_getnumintvar(task);
  if (!r && numint > 0) {
    put(&w, "INT\n%i\n", numint);
    for (int32_t j = 0; j < numvar; j++)
      if (lyraxdat_getvartype(task, j) == LRX_VAR_TYPE_INT) put(&w, "%i\n", j);
    put(&w, "\n");
    r = sectionend(&w);
  }
  if (!r && totalrows >= 1) {
    int64_t runs = 0;
    for (int32_t i = 0; i < numcon; i++) {
      // A ranged row is written as "L=", since its limits now lie on the slack. The start value -1
      // for the first row makes it open a run.
      const int32_t key = bkc[i] == LRX_BK_RA ? LRX_BK_FX : bkc[i];
      const int32_t prev = i > 0 ? (bkc[i - 1] == LRX_BK_RA ? LRX_BK_FX : bkc[i - 1]) : -1;
      runs += key != prev;
    }
    put(&w, "CON\n%lld %lld\n", (long long)totalrows,
        (long long)(runs + row.num + (nlow > 0) + (nup > 0) + (nfix > 0)));
    // The runs formed here must be as many as were counted above, because that number is already
    // in the section's first line. Bounds LO, LO, RA, FX, UP give "L+ 2", "L= 2", "L- 1".
    for (int32_t i = 0; i < numcon;) {
      const int32_t key = bkc[i] == LRX_BK_RA ? LRX_BK_FX : bkc[i];
      int32_t end = i + 1;
      while (end < numcon && (bkc[end] == LRX_BK_RA ? LRX_BK_FX : bkc[end]) == key) end++;
      const char *word = key == LRX_BK_LO ? "L+" : key == LRX_BK_UP ? "L-" : key == LRX_BK_FX ? "L=" : "F";
      put(&w, "%s %i\n", word, end - i);
      i = end;
    }
    for (int64_t k = 0; k < row.num; k++) putentry(&w, &row, k);
    // The bound rows come last, in the order lower, upper, fixed; the three passes in "ACOORD" and
    // "BCOORD" number them the same way.
    if (nlow) put(&w, "L+ %i\n", nlow);
    if (nup) put(&w, "L- %i\n", nup);
    if (nfix) put(&w, "L= %i\n", nfix);
    put(&w, "\n");
    r = sectionend(&w);
  }
  // The objective's matrices, then c and its constant.
  int64_t num = 0;
  if (!r) r = LRX_getnumbarcblocktriplets(task, &num);
  if (!r && num > 0) {
    int64_t got = 0;
    tj = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, (uint64_t)num, sizeof(int32_t), &r));
    tk = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, (uint64_t)num, sizeof(int32_t), &r));
    tl = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, (uint64_t)num, sizeof(int32_t), &r));
    tv = static_cast<double *>(lyraxbuf_alloc(__FILE__, __LINE__, task, (uint64_t)num, sizeof(double), &r));
    if (!r) r = LRX_getbarcblocktriplet(task, num, &got, tj, tk, tl, tv);
    if (!r && got > 0) {
      put(&w, "OBJFCOORD\n%lld\n", (long long)got);
      for (int64_t t = 0; t < got; t++) put(&w, "%i %i %i %s\n", tj[t], tk[t], tl[t], real(&w, tv[t]));
      put(&w, "\n");
      r = sectionend(&w);
    }
    // Released here because the same pointers are filled again for the constraints' matrices and
    // for the matrix A.
    release(task, &tj);
    release(task, &tk);
    release(task, &tl);
    release(task, &tv);
  }
  const double *c = lyraxdat_getc(task);
  int32_t nzc = 0;
  for (int32_t j = 0; j < numvar; j++) nzc += c[j] != 0.0;
  if (!r && nzc > 0) {
    put(&w, "OBJACOORD\n%i\n", nzc);
    for (int32_t j = 0; j < numvar; j++)
      if (c[j] != 0.0) put(&w, "%i %s\n", j, real(&w, c[j]));
    put(&w, "\n");
    r = sectionend(&w);
  }
  const double cfix = lyraxdat_getcfix(task);
  if (!r && cfix != 0.0) {
    put(&w, "OBJBCOORD\n%s\n\n", real(&w, cfix));
    r = sectionend(&w);
  }
  // The constraints' matrices.
  if (!r) r = LRX_getnumbarablocktriplets(task, &num);
  if (!r && num > 0) {
    int64_t got = 0;
    ti = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, (uint64_t)num, sizeof(int32_t), &r));
    tj = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, (uint64_t)num, sizeof(int32_t), &r));
    tk = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, (uint64_t)num, sizeof(int32_t), &r));
    tl = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, (uint64_t)num, sizeof(int32_t), &r));
    tv = static_cast<double *>(lyraxbuf_alloc(__FILE__, __LINE__, task, (uint64_t)num, sizeof(double), &r));
    if (!r) r = LRX_getbarablocktriplet(task, num, &got, ti, tj, tk, tl, tv);
    if (!r && got > 0) {
      put(&w, "FCOORD\n%lld\n", (long long)got);
      for (int64_t t = 0; t < got; t++) put(&w, "%i %i %i %i %s\n", ti[t], tj[t], tk[t], tl[t], real(&w, tv[t]));
      put(&w, "\n");
      r = sectionend(&w);
    }
    release(task, &ti);
    release(task, &tj);
    release(task, &tk);
    release(task, &tl);
    release(task, &tv);
  }
  // A: the task's coefficients, the extra ones, and 1 on every bound row.
  int64_t anz = 0;
  if (!r) r = LRX_getnumanz64(task, &anz);
  // Must equal the number of lines written below, which the three passes complete with one
  // coefficient per bound row.
  const int64_t total = anz + nx + nlow + nup + nfix;
  if (!r && total >= 1) {
    int64_t surp = anz;
    ti = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, (uint64_t)anz, sizeof(int32_t), &r));
    tj = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, (uint64_t)anz, sizeof(int32_t), &r));
    tv = static_cast<double *>(lyraxbuf_alloc(__FILE__, __LINE__, task, (uint64_t)anz, sizeof(double), &r));
    int64_t *byrow = static_cast<int64_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, (uint64_t)anz, sizeof(int64_t), &r));
    int64_t *order = static_cast<int64_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, (uint64_t)anz, sizeof(int64_t), &r));
    // The same counts array serves the sort by row and the sort by column, so it is sized for the
    // larger of the two.
    const int32_t range = numcon > numvar ? numcon : numvar;
    int64_t *counts =
        static_cast<int64_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, (uint64_t)range + 1, sizeof(int64_t), &r));
    if (!r && anz > 0) r = LRX_getacolslicetrip(task, 0, numvar, anz, &surp, ti, tj, tv);
    if (!r) {
      // Column by column, rows ascending within a column, so that the text
      // does not depend on the order the coefficients were put in.
      stableorder(anz, ti, numcon, nullptr, byrow, counts);
      // The second sort is stable and so keeps the row order of the first within a column. Entries
      // (1,0), (0,1), (0,0) become (0,1), (0,0), (1,0) by row and then (0,0), (1,0), (0,1).
      stableorder(anz, tj, numvar, byrow, order, counts);
      put(&w, "ACOORD\n%lld\n", (long long)total);
      for (int64_t t = 0; t < anz; t++) put(&w, "%i %i %s\n", ti[order[t]], tj[order[t]], real(&w, tv[order[t]]));
      for (int64_t t = 0; t < nx; t++) put(&w, "%i %i %s\n", xrow[t], xcol[t], real(&w, xval[t]));
      int32_t br = numcon + e;
      for (int32_t pass = 0; pass < 3; pass++)
        for (int32_t j = 0; j < numvar; j++) {
          const int32_t bk = bkx[j];
          // These conditions have to agree with the counting of nlow, nup and nfix above. A
          // difference would shift the row numbers against the domains written in "CON".
          const bool low = (bk == LRX_BK_LO || bk == LRX_BK_RA) && blx[j] != 0.0;
          const bool up = (bk == LRX_BK_UP || bk == LRX_BK_RA) && bux[j] != 0.0;
          const bool fix = bk == LRX_BK_FX && blx[j] != 0.0;
          if ((pass == 0 && low) || (pass == 1 && up) || (pass == 2 && fix)) put(&w, "%i %i %s\n", br++, j, real(&w, 1.0));
        }
      put(&w, "\n");
      r = sectionend(&w);
    }
    release(task, &ti);
    release(task, &tj);
    release(task, &tv);
    release(task, &byrow);
    release(task, &order);
    release(task, &counts);
  }
  // b: constants of the task's rows, of the extra rows and of the bound rows.
  if (!r) {
    // Ranged rows add nothing under their own index; their limits are among the nc constants, two
    // for each. Zero bounds of the task's rows are left out, as a missing constant means zero.
    int64_t nb = nc + nlow + nup + nfix;
    for (int32_t i = 0; i < numcon; i++)
      nb += (blc[i] != 0.0 && (bkc[i] == LRX_BK_LO || bkc[i] == LRX_BK_FX)) || (buc[i] != 0.0 && bkc[i] == LRX_BK_UP);
    if (nb >= 1) {
      put(&w, "BCOORD\n%lld\n", (long long)nb);
      for (int32_t i = 0; i < numcon; i++) {
        // A bound moves to the other side with its sign changed: a x >= 4 is written as constant
        // -4 in an "L+" row, which the reader turns back into the lower bound 4.
        if (blc[i] != 0.0 && (bkc[i] == LRX_BK_LO || bkc[i] == LRX_BK_FX))
          put(&w, "%i %s\n", i, real(&w, -blc[i]));
        else if (buc[i] != 0.0 && bkc[i] == LRX_BK_UP)
          put(&w, "%i %s\n", i, real(&w, -buc[i]));
      }
      for (int64_t t = 0; t < nc; t++) put(&w, "%i %s\n", crow[t], real(&w, cval[t]));
      // Starts from the same row as in "ACOORD" and repeats its passes, so that each constant
      // meets the coefficient of its variable: x - l for lower and fixed bounds, x - u for upper
      // ones.
      int32_t br = numcon + e;
      for (int32_t pass = 0; pass < 3; pass++)
        for (int32_t j = 0; j < numvar; j++) {
          const int32_t bk = bkx[j];
          const bool low = (bk == LRX_BK_LO || bk == LRX_BK_RA) && blx[j] != 0.0;
          const bool up = (bk == LRX_BK_UP || bk == LRX_BK_RA) && bux[j] != 0.0;
          const bool fix = bk == LRX_BK_FX && blx[j] != 0.0;
          if ((pass == 0 && low) || (pass == 2 && fix)) put(&w, "%i %s\n", br++, real(&w, -blx[j]));
          if (pass == 1 && up) put(&w, "%i %s\n", br++, real(&w, -bux[j]));
        }
      put(&w, "\n");
      r = sectionend(&w);
    }
  }

  // Reached after failures too, since errors past the first allocation are carried in r instead of
  // returning early.
  release(task, &w.line);
  release(task, &pow);
  release(task, &dpow);
  for (cbfentries *en : {&var, &row}) {
    release(task, &en->count);
    release(task, &en->code);
    release(task, &en->list);
  }
  release(task, &xrow);
  release(task, &xcol);
  release(task, &xval);
  release(task, &crow);
  release(task, &cval);
  return r;
}
