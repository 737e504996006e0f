// LP text writer: names, terms, and the sections of a problem in the order
// the reader expects them.
#include "lyrax/lyraxwlp.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "cpub/stream.h"
#include "cpub/sysenv.h"
#include "cpub/sysfile.h"
#include "lyrax.h"
#include "lyrax/lrxres.h"
#include "lyrax/lyraxdat.h"
#include "lyrax/lyraxnam.h"
#include "lyrax/lyraxparam.h"

namespace {

// Options handed to the name and term writers.
struct lpwriteoptions {
  // Makes writeconstraints refuse free and ranged rows instead of writing them.
  int32_t strict;
  // Nonzero: names are built from the index alone, so the task's own names are neither checked nor
  // written and the repair flags stay 0.
  int32_t generic;
  int32_t termsperline;  // 0: no limit in expressions
  int32_t linewidth;     // read, without effect
  // Nonzero: variables with a zero objective coefficient are written too, as "+ 0 name".
  int32_t fullobj;
  // The repair flags hold for a whole class: one bad variable name puts the index prefix in front
  // of every variable name, which keeps the results distinct. Prefixing the bad name alone could
  // produce a name that another item already has.
  int32_t repairvar;
  int32_t repaircon;
  int32_t repairobj;
  // Set before the first call of lyraxwlp_itemname, which cuts its result to this size.
  int64_t namebufsize;  // bytes of each name buffer
};

// Selects the name source, the letter of a generated name and the repair flag in
// lyraxwlp_itemname. Kept apart from the LYRAXNAM_ classes that needsrepair takes.
enum : int32_t { KIND_VAR = 0, KIND_CON = 1, KIND_OBJ = 2 };

// Words the reader takes as keywords wherever they stand, and the two that
// start the constraints keyword; a name equal to one of them (any case) does
// not read back as a name.
const char *const kKeywords[] = {"min",      "minimize", "minimum",  "max",     "maximize", "maximum", "st",
                                 "s.t.",     "subj",     "subject",  "bound",   "bounds",   "bin",     "binary",
                                 "binaries", "gen",      "general",  "generals", "integer", "integers", "inf",
                                 "infinity", "end",      "free"};

// Folds only s to lower case, so the entries of kKeywords must be in lower case themselves.
bool iskeyword(const char *s) {
  for (const char *k : kKeywords) {
    size_t i = 0;
    while (k[i] && s[i] && (s[i] >= 'A' && s[i] <= 'Z' ? s[i] + 32 : s[i]) == k[i]) i++;
    // Both strings must end together: "MAX" matches "max" but not "maximize", and "infx" does not
    // match "inf".
    if (!k[i] && !s[i]) return true;
  }
  return false;
}

// Whether a name can be written as it is and reads back as the same name: not
// empty, not starting with a full stop, "E", "e", a digit, a double quote or a
// slash, only letters, digits and LP name characters (by ASCII), and no
// keyword.
bool isvalidname(const char *s) {
  const unsigned char c = (unsigned char)s[0];
  // The first character has stricter rules than the rest: "x1e" passes, "e1x" does not.
  if (!c || c == '.' || c == 'E' || c == 'e' || (c >= '0' && c <= '9') || c == '"' || c == '/') return false;
  for (const unsigned char *p = (const unsigned char *)s; *p; p++)
    if (!lyraxnam_islpchar(*p)) return false;
  return !iskeyword(s);
}

// Whether a class needs its names repaired: a missing, repeated or invalid name.
int32_t needsrepair(lyraxtask *task, int32_t cls, int32_t count, int32_t *repair) {
  *repair = 0;
  // The cheap test goes first, and one invalid name settles the answer, so the search for
  // duplicates runs only when every name is valid by itself.
  for (int32_t i = 0; i < count; i++)
    if (!isvalidname(lyraxnam_getitemname(task, cls, i))) {
      *repair = 1;
      return 0;
    }
  int32_t first = 0, second = 0;
  const int32_t r = lyraxnam_findduplicate(task, cls, &first, &second);
  // A space error is passed on as it came; any other failure of the search is reported here as a
  // space error.
  if (r) return r == LRX_RES_ERR_SPACE ? r : lrxres_report_err_space(__FILE__, __LINE__, task);
  // An index below count means a repeated name was found. With count 0 this cannot hold, so an
  // empty class needs no repair.
  if (first < count) *repair = 1;
  return 0;
}

}  // namespace

// The name of variable index (kind 0), constraint index (kind 1) or the
// objective (kind 2) in buffer (opt->namebufsize bytes).
static int32_t lyraxwlp_itemname(lyraxtask *task, int32_t index, const lpwriteoptions *opt, int32_t kind,
                                 char *buffer) {
  const size_t size = (size_t)opt->namebufsize;
  const char *own = kind == KIND_VAR   ? lyraxnam_getvarname(task, index)
                    : kind == KIND_CON ? lyraxnam_getconname(task, index)
                                       : lyraxnam_getobjname(task);
  // Indices count from 0 and are padded to four digits: variable 7 gives "x0007", constraint 12345
  // gives "c12345". The objective gets an empty name, at which writeobjective leaves out the
  // label.
  if (opt->generic) {
    if (kind == KIND_OBJ)
      buffer[0] = '\0';
    else
      snprintf(buffer, size, "%c%04d", kind == KIND_VAR ? 'x' : 'c', index);
    return 0;
  }
  const bool repair = kind == KIND_VAR ? opt->repairvar : kind == KIND_CON ? opt->repaircon : opt->repairobj;
  if (kind == KIND_OBJ) {
    // The objective's name is written with its bad characters replaced; when
    // that still does not read back as a name, behind "obj_".
    snprintf(buffer, size, "%s%s", repair ? "obj_" : "", own[0] ? own : "obj");
  } else if (repair) {
    // Variable 7 named "3a" becomes "x0007_3a", and without a name "x0007". The index comes before
    // the old name, so two items with equal names still differ. The shorter format leaves the last
    // argument unused, which printf allows.
    snprintf(buffer, size, own[0] ? "%c%04d_%s" : "%c%04d", kind == KIND_VAR ? 'x' : 'c', index, own);
  } else {
    // The common case, once per written term: a plain copy, cut to the buffer as snprintf would
    // cut it, with the character repair folded in.
    size_t k = 0;
    // Testing k + 1 < size keeps a byte for the terminator and, unlike size - 1, does not wrap
    // around when size is 0.
    for (; k + 1 < size && own[k]; k++) buffer[k] = lyraxnam_islpchar((unsigned char)own[k]) ? own[k] : '.';
    if (size) buffer[k] = '\0';
    return 0;
  }
  // Runs over the finished text, so it also covers the part taken from the task's name.
  for (char *p = buffer; *p; p++)
    if (!lyraxnam_islpchar((unsigned char)*p)) *p = '.';
  return 0;
}

namespace {

// State shared by the section writers. name1 and name2 are scratch buffers: each call of
// lyraxwlp_itemname overwrites the one it is given, so a name must be written out before its
// buffer is used again.
struct lpwriter {
  lyraxtask *task;
  streamfmt *fmt;
  lpwriteoptions opt;
  char *name1, *name2;
};

inline void puts_(lpwriter *w, const char *text) { stream_fmtputs(w->fmt, text); }

// A bound value: -1, 1 or 0 as integers when within 1e-17 of it, else "%e".
void putbound(lpwriter *w, double v) {
  // Doubles next to 1 lie further apart than 1e-17, so here and for 1 only the exact value
  // matches. Around 0 the tolerance is real: 1e-18 is written as "0".
  if (std::fabs(v + 1) < 1e-17)
    puts_(w, "-1");
  else if (std::fabs(v - 1) < 1e-17)
    puts_(w, "1");
  else if (std::fabs(v) < 1e-17)
    puts_(w, "0");
  else
    stream_fmtprintf(w->fmt, "%e", v);
}

// A signed term: " + name", " + %e name", " - name", " - %e name" by the sign
// and the nearness of |v| to 1; tail follows the name(s).
void putterm(lpwriter *w, double v, const char *a, const char *b, bool square) {
  // The sign is written as an operator and the number from |v|, so -2.5 gives " - 2.500000e+00 x1"
  // and never "+ -2.5". Callers treat 0 before they get here.
  const bool neg = v < 0;
  const double m = std::fabs(v);
  stream_fmtputs(w->fmt, neg ? " - " : " + ");
  // A coefficient within about 1e-15 of 1 is left out: 1 gives " + x1", -1 gives " - x1".
  if (!(m - 1e-15 < 1 && m + 1e-15 > 1)) stream_fmtprintf(w->fmt, "%e ", m);
  stream_fmtputs(w->fmt, a);
  if (square)
    stream_fmtputs(w->fmt, " ^ 2");
  else if (b)
    stream_fmtprintf(w->fmt, " * %s", b);
}

// Called before a term, so the line breaks only once it is full. A limit of 3 puts the fourth term
// on a new line.
inline void linerule(lpwriter *w, int32_t *count) {
  if (w->opt.termsperline != 0 && *count >= w->opt.termsperline) {
    stream_fmtnewline(w->fmt);
    *count = 0;
  }
}

}  // namespace

// One expression: linear terms (writezero: a 0 is written as "+ 0 name"), then
// the quadratic block closed by " ]/2" for the objective, " ]" for a row.
static int32_t lyraxwlp_writeterms(lyraxtask *task, streamfmt *fmt, char *name1, char *name2,
                                   const lpwriteoptions *opt, int32_t writezero, int32_t objective, int64_t nlin,
                                   const int32_t *idx, const double *val, int64_t nq, const int32_t *qi,
                                   const int32_t *qj, const double *qv) {
  // A local writer that lets linerule and putterm work on the caller's stream and options.
  lpwriter w = {task, fmt, *opt, name1, name2};
  int32_t count = 0, r = 0;
  for (int64_t k = 0; k < nlin && !r; k++) {
    linerule(&w, &count);
    // Without val every coefficient counts as 0; without idx the arrays are dense and position k
    // is the variable index, as in the objective.
    const double v = val ? val[k] : 0;
    // Skipped terms do not raise count, so the limit applies to written terms only.
    if (v == 0 && !writezero) continue;
    r = lyraxwlp_itemname(task, idx ? idx[k] : (int32_t)k, opt, KIND_VAR, name1);
    if (r) break;
    if (v == 0)
      stream_fmtprintf(fmt, " + 0 %s", name1);
    else
      putterm(&w, v, name1, nullptr, false);
    count++;
  }
  if (nq > 0 && !r) {
    stream_fmtputs(fmt, " + [");
    // The bracket starts its own count, whatever the linear terms left on the line.
    count = 0;
    for (int64_t k = 0; k < nq && !r; k++) {
      linerule(&w, &count);
      const int32_t i = qi[k], j = qj[k];
      r = lyraxwlp_itemname(task, i, opt, KIND_VAR, name1);
      // A product needs both names at once, hence the second buffer; a square uses name1 alone.
      if (!r && i != j) r = lyraxwlp_itemname(task, j, opt, KIND_VAR, name2);
      if (r) break;
      double v = qv[k];
      // The entries are one triangle of Q in x'Qx/2, so an off-diagonal entry stands for two equal
      // ones. With Q00 = 2 and Q10 = 3 the value is x0^2 + 3 x1 x0. The objective's bracket is
      // halved by "]/2" and must hold 2 x0^2 + 6 x1 x0; a row's bracket is not halved and holds
      // x0^2 + 3 x1 x0.
      if (objective && i != j) v *= 2;
      if (!objective && i == j) v *= 0.5;
      if (v == 0) continue;
      putterm(&w, v, name1, i == j ? nullptr : name2, i == j);
      count++;
    }
    stream_fmtputs(fmt, objective ? " ]/2" : " ]");
  }
  return r;
}

namespace {

// Stream callback, with the sysfile given to stream_create as handle. A failed write counts as 0
// bytes taken, otherwise the whole block was.
uint64_t lyraxwlp_filewritecallback(void *handle, const void *bytes, uint64_t count) {
  if (sysfile_writetext(static_cast<sysfile *>(handle), (int64_t)count, static_cast<const char *>(bytes))) return 0;
  return count;
}

// Term arrays of one row, grown to the largest row.
struct rowbuf {
  int32_t *idx;
  double *val;
  int32_t *qi, *qj;
  double *qv;
};

// Writes the sense, the label, the terms and the constant as one expression. An undefined sense is
// an error, since the section has to open with one of the two keywords.
int32_t writeobjective(lpwriter *w) {
  lyraxtask *task = w->task;
  const int32_t sense = lyraxdat_getobjsense(task);
  if (sense == LRX_OBJECTIVE_SENSE_MINIMIZE)
    puts_(w, "minimize\n");
  else if (sense == LRX_OBJECTIVE_SENSE_MAXIMIZE)
    puts_(w, "maximize\n");
  else
    return lrxres_report_err_undefined_objective_sense(__FILE__, __LINE__, task);
  int32_t r = lyraxwlp_itemname(task, 0, &w->opt, KIND_OBJ, w->name1);
  if (r) return r;
  // Must come before the terms, which reuse name1 for variable names.
  if (w->name1[0]) stream_fmtprintf(w->fmt, "%s: ", w->name1);
  const int32_t numvar = lyraxdat_getnumvar(task);
  // One element more than needed, so the request is not for zero bytes when there are no
  // variables.
  double *c = static_cast<double *>(LRX_callocdbgtask(task, (size_t)numvar + 1, sizeof(double), __FILE__, __LINE__));
  int64_t nq = 0, surp = 0, got = 0;
  r = c ? LRX_getc(task, c) : lrxres_report_err_space(__FILE__, __LINE__, task);
  if (!r) r = LRX_getnumqobjnz64(task, &nq);
  int32_t *qi = nullptr, *qj = nullptr;
  double *qv = nullptr;
  if (!r && nq > 0) {
    qi = static_cast<int32_t *>(LRX_callocdbgtask(task, (size_t)nq, sizeof(int32_t), __FILE__, __LINE__));
    qj = static_cast<int32_t *>(LRX_callocdbgtask(task, (size_t)nq, sizeof(int32_t), __FILE__, __LINE__));
    qv = static_cast<double *>(LRX_callocdbgtask(task, (size_t)nq, sizeof(double), __FILE__, __LINE__));
    // Passed by address along with the array length; both start at nq, the size of the three
    // arrays.
    surp = nq;
    r = qi && qj && qv ? LRX_getqobj64(task, nq, &surp, &got, qi, qj, qv)
                       : lrxres_report_err_space(__FILE__, __LINE__, task);
  }
  // got stays 0 when there is no quadratic part, so the null arrays are not read and no bracket is
  // written.
  if (!r)
    r = lyraxwlp_writeterms(task, w->fmt, w->name1, w->name2, &w->opt, w->opt.fullobj, 1, numvar, nullptr, c, got, qi,
                            qj, qv);
  if (!r) {
    const double cfix = lyraxdat_getcfix(task);
    // The constant's sign is written as an operator as well: -3 gives " - 3.000000e+00". A
    // constant of 0 is left out.
    if (cfix < 0)
      stream_fmtprintf(w->fmt, " - %e", -cfix);
    else if (cfix > 0)
      stream_fmtprintf(w->fmt, " + %e", cfix);
    stream_fmtnewline(w->fmt);
  }
  LRX_freedbgtask(task, qv, __FILE__, __LINE__);
  LRX_freedbgtask(task, qj, __FILE__, __LINE__);
  LRX_freedbgtask(task, qi, __FILE__, __LINE__);
  LRX_freedbgtask(task, c, __FILE__, __LINE__);
  return r;
}

// Writes one line per row in two passes: the first finds the largest row, the second fills one set
// of buffers again for each row. Without rows the section heading is left out too.
int32_t writeconstraints(lpwriter *w) {
  lyraxtask *task = w->task;
  const int32_t numcon = lyraxdat_getnumcon(task);
  if (numcon == 0) return 0;
  puts_(w, "subject to\n");
  int32_t maxnz = 0, r = 0;
  int64_t maxq = 0;
  for (int32_t i = 0; i < numcon && !r; i++) {
    int32_t nz = 0;
    int64_t q = 0;
    r = LRX_getarownumnz(task, i, &nz);
    if (!r) r = LRX_getnumqconknz64(task, i, &q);
    if (nz > maxnz) maxnz = nz;
    if (q > maxq) maxq = q;
  }
  // Nothing is allocated yet, so returning is fine here. From the allocations on, errors leave the
  // loop by break to reach the frees.
  if (r) return r;
  rowbuf b = {};
  b.idx = static_cast<int32_t *>(LRX_callocdbgtask(task, (size_t)maxnz + 1, sizeof(int32_t), __FILE__, __LINE__));
  b.val = static_cast<double *>(LRX_callocdbgtask(task, (size_t)maxnz + 1, sizeof(double), __FILE__, __LINE__));
  b.qi = static_cast<int32_t *>(LRX_callocdbgtask(task, (size_t)maxq + 1, sizeof(int32_t), __FILE__, __LINE__));
  b.qj = static_cast<int32_t *>(LRX_callocdbgtask(task, (size_t)maxq + 1, sizeof(int32_t), __FILE__, __LINE__));
  b.qv = static_cast<double *>(LRX_callocdbgtask(task, (size_t)maxq + 1, sizeof(double), __FILE__, __LINE__));
  if (!b.idx || !b.val || !b.qi || !b.qj || !b.qv) r = lrxres_report_err_space(__FILE__, __LINE__, task);
  for (int32_t i = 0; i < numcon && !r; i++) {
    r = lyraxwlp_itemname(task, i, &w->opt, KIND_CON, w->name1);
    int32_t bk = 0;
    double bl = 0, bu = 0;
    if (!r) r = LRX_getconbound(task, i, &bk, &bl, &bu);
    if (r) break;
    // Also tested by lyraxwlp_checkwritable, but lyraxwlp_write does not call that function
    // itself.
    if (bk == LRX_BK_FR && w->opt.strict) {
      r = lrxres_report_err_write_lp_format(__FILE__, __LINE__, task, "free constraints");
      break;
    }
    if (bk == LRX_BK_RA && w->opt.strict) {
      r = lrxres_report_err_write_lp_format(__FILE__, __LINE__, task, "ranged constraints");
      break;
    }
    // A ranged row has its lower bound in front and a double colon after the name: bounds 1 and 5
    // give "c1::  1 <= + x1 + x2 <= 5.000000e+00". The label goes out now because the terms
    // overwrite name1.
    if (bk == LRX_BK_RA) {
      stream_fmtprintf(w->fmt, "%s:: ", w->name1);
      puts_(w, " ");
      putbound(w, bl);
      puts_(w, " <=");
    } else if (w->name1[0]) {
      stream_fmtprintf(w->fmt, "%s: ", w->name1);
    }
    int32_t nz = 0;
    // Reset for each row: surp starts at the capacity of the arrays, and got at 0 so that a linear
    // row does not inherit the previous row's count.
    int64_t nq = 0, surp = maxq, got = 0;
    r = LRX_getarow(task, i, &nz, b.idx, b.val);
    if (!r) r = LRX_getnumqconknz64(task, i, &nq);
    if (!r && nq > 0) r = LRX_getqconk64(task, i, maxq, &surp, &got, b.qi, b.qj, b.qv);
    if (!r)
      r = lyraxwlp_writeterms(task, w->fmt, w->name1, w->name2, &w->opt, 1, 0, nz, b.idx, b.val, got, b.qi, b.qj,
                              b.qv);
    if (r) break;
    // A ranged row has already written its lower bound, so it shares the upper bound case.
    switch (bk) {
      case LRX_BK_LO: puts_(w, " >= "), putbound(w, bl); break;
      case LRX_BK_UP:
      case LRX_BK_RA: puts_(w, " <= "), putbound(w, bu); break;
      case LRX_BK_FX: puts_(w, " = "), putbound(w, bl); break;
      // A free row gets a bound that does not restrict it, which keeps the row in the file.
      default: puts_(w, " <= +infinity"); break;
    }
    stream_fmtnewline(w->fmt);
  }
  LRX_freedbgtask(task, b.qv, __FILE__, __LINE__);
  LRX_freedbgtask(task, b.qj, __FILE__, __LINE__);
  LRX_freedbgtask(task, b.qi, __FILE__, __LINE__);
  LRX_freedbgtask(task, b.val, __FILE__, __LINE__);
  LRX_freedbgtask(task, b.idx, __FILE__, __LINE__);
  return r;
}

// Every variable gets a line, even with ordinary bounds, so nothing depends on the bounds a reader
// assumes for a variable that is not listed.
int32_t writebounds(lpwriter *w) {
  lyraxtask *task = w->task;
  puts_(w, "bounds\n");
  const int32_t numvar = lyraxdat_getnumvar(task);
  int32_t r = 0;
  for (int32_t j = 0; j < numvar && !r; j++) {
    int32_t bk = 0;
    double bl = 0, bu = 0;
    r = lyraxwlp_itemname(task, j, &w->opt, KIND_VAR, w->name1);
    if (!r) r = LRX_getvarbound(task, j, &bk, &bl, &bu);
    if (r) break;
    switch (bk) {
      case LRX_BK_LO:
        puts_(w, " ");
        putbound(w, bl);
        stream_fmtprintf(w->fmt, " <= %s <= +infinity\n", w->name1);
        break;
      case LRX_BK_UP:
        stream_fmtprintf(w->fmt, " -infinity <= %s <= ", w->name1);
        putbound(w, bu);
        stream_fmtnewline(w->fmt);
        break;
      // A fixed variable is written as a range whose ends are its two stored bounds.
      case LRX_BK_FX:
      case LRX_BK_RA:
        puts_(w, " ");
        putbound(w, bl);
        stream_fmtprintf(w->fmt, " <= %s <= ", w->name1);
        putbound(w, bu);
        stream_fmtnewline(w->fmt);
        break;
      default: stream_fmtprintf(w->fmt, " %s free\n", w->name1); break;
    }
  }
  return r;
}

// Lists the integer variables. The heading waits for the first one, so a purely continuous problem
// has no such section.
int32_t writeintegers(lpwriter *w) {
  lyraxtask *task = w->task;
  const int32_t numvar = lyraxdat_getnumvar(task);
  int32_t count = 0, r = 0;
  bool any = false;
  for (int32_t j = 0; j < numvar && !r; j++) {
    if (lyraxdat_getvartype(task, j) != LRX_VAR_TYPE_INT) continue;
    if (!any) puts_(w, "general\n");
    any = true;
    // A limit of 3 breaks before the fourth name. Unlike in expressions, a limit of 0 breaks
    // before every name, which gives one name per line.
    if (count + 1 > w->opt.termsperline) {
      if (count > 0 || w->opt.termsperline == 0) stream_fmtnewline(w->fmt);
      count = 0;
    }
    r = lyraxwlp_itemname(task, j, &w->opt, KIND_VAR, w->name1);
    if (!r) stream_fmtprintf(w->fmt, " %s", w->name1);
    count++;
  }
  if (any) stream_fmtnewline(w->fmt);
  return r;
}

}  // namespace

// Tests whether the task fits the format without writing anything; returns 0 or the first failing
// code.
int32_t lyraxwlp_checkwritable(lyraxtask *task) {
  const int32_t numcon = lyraxdat_getnumcon(task);
  const int32_t *bkc = lyraxdat_getbkc(task);
  // With the parameter set, ranged and free rows, semidefinite variables and conic data are not
  // refused here; the strict test below still applies to the rows.
  if (!lyraxparam_getipar(task, LRX_IPAR_WRITE_IGNORE_INCOMPATIBLE_ITEMS)) {
    for (int32_t i = 0; i < numcon; i++) {
      if (bkc[i] == LRX_BK_RA)
        return lrxres_report_err_invalid_file_format_for_ranged_constraints(__FILE__, __LINE__, task);
      if (bkc[i] == LRX_BK_FR)
        return lrxres_report_err_invalid_file_format_for_free_constraints(__FILE__, __LINE__, task);
    }
    if (lyraxdat_getnumbarvar(task) > 0)
      return lrxres_report_err_invalid_file_format_for_sym_mat(__FILE__, __LINE__, task);
    if (lyraxdat_hasconicdata(task)) return lrxres_report_err_invalid_file_format_for_cones(__FILE__, __LINE__, task);
  }
  const bool strict = lyraxparam_getipar(task, LRX_IPAR_WRITE_LP_STRICT_FORMAT) != 0;
  // Strict format refuses free and ranged constraints; tested here, so that a
  // refused write leaves the file untouched.
  for (int32_t i = 0; i < numcon && strict; i++) {
    if (bkc[i] == LRX_BK_FR) return lrxres_report_err_write_lp_format(__FILE__, __LINE__, task, "free constraints");
    if (bkc[i] == LRX_BK_RA) return lrxres_report_err_write_lp_format(__FILE__, __LINE__, task, "ranged constraints");
  }
  int32_t longest = 0;
  const int32_t r = LRX_getmaxnamelen(task, &longest);
  if (r) return r;
  if ((strict && longest > 255) || lyraxdat_getnumvar(task) == 0)
    return lrxres_report_err_lp_empty(__FILE__, __LINE__, task);
  return 0;
}

// Sets up the stream, options and name buffers, then writes the sections in order. Each step runs
// only while r is 0, and all paths end at the frees. The file stays the caller's to close.
int32_t lyraxwlp_write(lyraxtask *task, int32_t generic, sysfile *file) {
  lpwriter w = {};
  w.task = task;
  stream *out = stream_create(task->sys, 4096, file, nullptr, lyraxwlp_filewritecallback);
  w.fmt = out ? stream_fmtcreate(task->sys, out) : nullptr;
  int32_t r = w.fmt ? 0 : lrxres_report_err_space(__FILE__, __LINE__, task);
  lpwriteoptions &o = w.opt;
  o.generic = generic;
  // Settled before any output, because every section must write the same name for the same
  // variable.
  if (!r && !generic) {
    r = needsrepair(task, LYRAXNAM_VAR, lyraxdat_getnumvar(task), &o.repairvar);
    if (!r) r = needsrepair(task, LYRAXNAM_CON, lyraxdat_getnumcon(task), &o.repaircon);
  }
  int32_t longest = 0;
  if (!r) {
    o.strict = lyraxparam_getipar(task, LRX_IPAR_WRITE_LP_STRICT_FORMAT);
    o.linewidth = lyraxparam_getipar(task, LRX_IPAR_WRITE_LP_LINE_WIDTH);
    o.termsperline = lyraxparam_getipar(task, LRX_IPAR_WRITE_LP_TERMS_PER_LINE);
    o.fullobj = lyraxparam_getipar(task, LRX_IPAR_WRITE_LP_FULL_OBJ);
    r = LRX_getmaxnamelen(task, &longest);
  }
  if (!r) {
    // The minimum covers short names: with 11 the buffer has 34 bytes, while "x", ten digits, "_",
    // 11 characters and the terminator need 24.
    if (longest < 11) longest = 11;
    // Room for a generated prefix ("x" and up to ten digits and "_") or
    // "obj_" in front of the longest name.
    const size_t size = 3 * (size_t)longest + 1;
    o.namebufsize = (int64_t)size;
    w.name1 = static_cast<char *>(LRX_callocdbgtask(task, size, 1, __FILE__, __LINE__));
    w.name2 = static_cast<char *>(LRX_callocdbgtask(task, size, 1, __FILE__, __LINE__));
    if (!w.name1 || !w.name2) r = lrxres_report_err_space(__FILE__, __LINE__, task);
  }
  if (!r && !generic) {
    // A trial run with repairobj still 0 gives the name as it would be written. If that is not
    // valid, as with "free", the flag makes later calls write "obj_free".
    r = lyraxwlp_itemname(task, 0, &o, KIND_OBJ, w.name1);
    o.repairobj = !isvalidname(w.name1);
  }
  // The result goes into r, so a nonzero code ends the write before any text is put into the
  // stream.
  if (!r && !generic && (o.repairvar || o.repaircon || o.repairobj))
    r = lrxres_report_wrn_write_changed_names(__FILE__, __LINE__, task);
  if (!r) {
    int32_t major = 0, minor = 0, revision = 0;
    LRX_getversion(&major, &minor, &revision);
    // The backslash starts a comment in LP format, so a reader skips this line.
    stream_fmtprintf(w.fmt, "\\ Created by LYRAX version %i.%i.%i\n", major, minor, revision);
    r = writeobjective(&w);
  }
  if (!r) r = writeconstraints(&w);
  if (!r) r = writebounds(&w);
  if (!r) r = writeintegers(&w);
  if (!r) puts_(&w, "end\n");
  LRX_freedbgtask(task, w.name2, __FILE__, __LINE__);
  LRX_freedbgtask(task, w.name1, __FILE__, __LINE__);
  // The formatter was created over out, so it is released before the stream.
  stream_fmtfree(w.fmt);
  stream_free(out);
  return r;
}
