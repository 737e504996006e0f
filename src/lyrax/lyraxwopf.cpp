// OPF text writer: names, terms, and the sections of a task in the order
// header, hints, problem, parameters, solutions.
#include "lyrax/lyraxwopf.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "cpub/dtoaenv.h"
#include "cpub/stream.h"
#include "cpub/sysenv.h"
#include "cpub/sysfile.h"
#include "lyrax.h"
#include "lyrax/constnames.h"
#include "lyrax/constnamespar.h"
#include "lyrax/lrxres.h"
#include "lyrax/lyraxdat.h"
#include "lyrax/lyraxlog.h"
#include "lyrax/lyraxnam.h"
#include "lyrax/lyraxparam.h"
#include "lyrax/lyraxpartab.h"

namespace {

// Turns a task into OPF text and sends it through a formatting stream to an open file.
// lyraxwopf_write sets up one opfwriter, settles whether variable, constraint and cone names need
// a generated prefix, and then runs the section writers that the options select. The prefix
// decision comes before any output because the same item is named again in later sections and must
// be spelled alike. Section writers fetch data from the task, build names in the shared buffers n1
// and n2, and use linestart to decide on line breaks. A nonzero response code stops the remaining
// sections, and a last check after the flush catches output errors.
inline bool isletter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// The bytes an unquoted name may hold after its first. The first byte has a stricter test in
// lyraxwopf_makename, which accepts a letter there and nothing else, so "a1" can stay bare while
// "1a" is quoted.
inline bool isnamechar(unsigned char c) {
  return isletter(c) || (c >= '0' && c <= '9') || c == '@' || c == '_' || c == '{' || c == '}';
}

// Makes room for n bytes, terminator included, by doubling from 64: a request for 100 gives 128.
// The text may move, so callers read out->text after this call and not before. out->task must
// already be set, because both the allocation and the error report go through it.
int32_t reserve(opfname *out, uint64_t n) {
  if (n <= out->cap) return 0;
  uint64_t cap = out->cap ? out->cap : 64;
  while (cap < n) cap *= 2;
  char *p = out->text ? SYSENV_REALLOC(out->task->sys, char, out->text, cap) : SYSENV_ALLOC(out->task->sys, char, cap);
  if (!p) return lrxres_report_err_space(__FILE__, __LINE__, out->task);
  // text and cap change together, and only after the allocation succeeded. On failure out still
  // holds its former pair, which namefree can release.
  out->text = p;
  out->cap = cap;
  return 0;
}

// Clearing text and cap along with the release puts the name back in its starting state, from
// which reserve would allocate afresh.
void namefree(opfname *n) {
  if (n->text) SYSENV_FREE(n->task->sys, n->text);
  n->text = nullptr;
  n->cap = 0;
}

// Whether a byte is written behind a backslash inside quotes: the quote, the
// backslash, control bytes and every byte from 128 up. The reader takes the
// byte after a backslash literally, so each comes back as itself.
inline bool needsescape(unsigned char c) { return c == '\'' || c == '\\' || c < 32 || c >= 127; }

// Appends text with its escapes; returns the end.
char *putescaped(char *p, const char *text) {
  // The bytes are read as unsigned char so that the comparison in needsescape sees 128 and up as
  // large values even where plain char is signed. Each byte yields at most two, the factor callers
  // use to size the buffer. No terminator is written here.
  for (const unsigned char *s = (const unsigned char *)text; *s; s++) {
    if (needsescape(*s)) *p++ = '\\';
    *p++ = (char)*s;
  }
  return p;
}

// Appends text quoted with ' and escaped; returns the end.
char *putquoted(char *p, const char *text) {
  *p++ = '\'';
  p = putescaped(p, text);
  *p++ = '\'';
  return p;
}

}  // namespace

int32_t lyraxwopf_makename(opfname *out, const char *name, char prefix, int32_t index) {
  const uint64_t n = name ? strlen(name) : 0;
  // Sized for the worst case: each byte escaped gives 2n, and a quoted prefix adds 15 more, namely
  // the letter, ten digits, an underscore, two quotes and the terminator. The unchecked pointer
  // writes below depend on this.
  int32_t r = reserve(out, 2 * n + 20);
  if (r) return r;
  char *p = out->text;
  // A null name means the generated name alone, while an empty name goes on to the quoted form.
  // With prefix x and index 7, null gives x0000000007 and "" gives 'x0000000007_' with its quotes.
  if (!name) {
    snprintf(p, 16, "%c%010d", prefix, index);
    return 0;
  }
  // The item's own name decides about quoting even when a prefix goes in front: 1a with prefix x
  // and index 7 is written as 'x0000000007_1a' in quotes, although the combined text starts with a
  // letter.
  bool bare = n > 0 && isletter((unsigned char)name[0]);
  for (uint64_t k = 0; k < n && bare; k++) bare = isnamechar((unsigned char)name[k]);
  if (bare) {
    if (prefix) p += snprintf(p, 16, "%c%010d_", prefix, index);
    // Copies n + 1 bytes to bring the terminator along; a bare name has no byte to escape.
    memcpy(p, name, n + 1);
    return 0;
  }
  *p++ = '\'';
  // The prefix goes inside the opening quote, so prefix and name read as one quoted text. Its
  // letter, digits and underscore need no escape.
  if (prefix) p += snprintf(p, 16, "%c%010d_", prefix, index);
  p = putescaped(p, name);
  *p++ = '\'';
  *p = '\0';
  return 0;
}

namespace {

// State shared by the section writers during one lyraxwopf_write call. n1 and n2 are scratch
// buffers that each new name overwrites, so a name has to be printed before its buffer is used
// again. linestart is a position in the total byte count, not a column: the current line's length
// is written() minus linestart.
struct opfwriter {
  lyraxtask *task;
  streamfmt *fmt;
  stream *out;
  bdtoaenv *numbers;
  opfwriteoptions opt;
  int32_t needsprefix[3];  // variables, constraints, cones
  opfname n1, n2;
  uint64_t linestart;
};

inline uint64_t written(const opfwriter *w) { return stream_fmtbytecount(w->fmt); }
inline const char *shortnum(opfwriter *w, double v) { return bdtoaenv_fmtdouble(w->numbers, v); }

// The name text of a variable (cls LYRAXNAM_VAR), constraint or cone.
int32_t itemname(lyraxtask *task, const opfwriteoptions *opt, int32_t cls, int32_t index, int32_t needsprefix,
                 opfname *out) {
  const char letter = cls == LYRAXNAM_VAR ? 'x' : cls == LYRAXNAM_CON ? 'c' : 'k';
  // Generic names depend on class and index alone, so the task's own names are not looked up and
  // the needsprefix flag has no effect.
  if (opt->generic) return lyraxwopf_makename(out, nullptr, letter, index);
  const char *name = cls == LYRAXNAM_CONE ? lyraxnam_getconename(task, index) : lyraxnam_getitemname(task, cls, index);
  // A missing name is passed on as an empty one, since null would select the form without the
  // trailing underscore. The letter 0 tells lyraxwopf_makename to leave the prefix out.
  return lyraxwopf_makename(out, name ? name : "", needsprefix ? letter : 0, index);
}

inline int32_t wname(opfwriter *w, int32_t cls, int32_t index, opfname *out) {
  const int32_t k = cls == LYRAXNAM_VAR ? 0 : cls == LYRAXNAM_CON ? 1 : 2;
  return itemname(w->task, &w->opt, cls, index, w->needsprefix[k], out);
}

// A line break with the indent when the line has grown past the line length.
void breakline(streamfmt *fmt, const opfwriteoptions *opt, uint64_t *linestart, int32_t indent) {
  // The test looks at what the line already holds, so a line can pass the limit by one term. With
  // a length of 80, a line of 80 bytes takes another term and one of 81 breaks first. A length of
  // zero or below counts as 0 and breaks as soon as the line holds anything.
  if (stream_fmtbytecount(fmt) - *linestart > (uint64_t)(opt->linelength > 0 ? opt->linelength : 0)) {
    stream_fmtnewline(fmt);
    *linestart = stream_fmtbytecount(fmt);
    // The indent is written after linestart was taken, so its spaces count towards the new line's
    // length.
    for (int32_t k = 0; k < indent; k++) stream_fmtputs(fmt, " ");
  }
}

// A term: sign, magnitude (left out when 1) and what follows.
void putsigned(streamfmt *fmt, bdtoaenv *numbers, bool first, double v) {
  // The sign is text of its own and the number is printed as a magnitude, so a negative value
  // never produces "+ -". Values 1 and -2.5 on x and y come out as " x - 2.5 y": a leading
  // positive term has no sign, and a magnitude of 1 has no number.
  const char *sign = v < 0 ? "- " : first ? "" : "+ ";
  const double m = std::fabs(v);
  if (m == 1)
    stream_fmtprintf(fmt, " %s", sign);
  else
    stream_fmtprintf(fmt, " %s%s ", sign, bdtoaenv_fmtdouble(numbers, m));
}

}  // namespace

// Works for dense and sparse input. The objective passes its full coefficient array with null
// indices, so position k is the variable; constraints pass the index array of their row. Stream
// results are not checked here, so the return value covers name building only.
int32_t lyraxwopf_writelinterms(lyraxtask *task, streamfmt *fmt, const opfwriteoptions *options, bdtoaenv *numbers,
                                opfname *name, uint64_t *linestart, int32_t indent, const int32_t *indices,
                                const double *values, int64_t count, int32_t needsprefix) {
  bool first = true;
  for (int64_t k = 0; k < count; k++) {
    const double v = values[k];
    if (v == 0) continue;  // a NaN is written
    const int32_t j = indices ? indices[k] : (int32_t)k;
    const int32_t r = itemname(task, options, LYRAXNAM_VAR, j, needsprefix, name);
    if (r) return r;
    breakline(fmt, options, linestart, indent);
    putsigned(fmt, numbers, first, v);
    stream_fmtputs(fmt, name->text);
    // Cleared once a term has really been written, not after the first entry. Values 0 and 3
    // therefore give a single term without a leading plus sign.
    first = false;
  }
  return 0;
}

// The entries are the lower triangle of a symmetric matrix Q and the text stands for 0.5 times
// x'Qx. Callers leave the call out when there are no entries, so the brackets are not written
// around nothing. Unlike the linear writer, it keeps zero values.
int32_t lyraxwopf_writequadterms(lyraxtask *task, streamfmt *fmt, const opfwriteoptions *options, bdtoaenv *numbers,
                                 opfname *name1, opfname *name2, uint64_t *linestart, int32_t indent,
                                 const int32_t *rows, const int32_t *cols, const double *values, int64_t count,
                                 int32_t needsprefix) {
  stream_fmtputs(fmt, " + 0.5 (");
  for (int64_t k = 0; k < count; k++) {
    const int32_t i = rows[k], j = cols[k];
    int32_t r = itemname(task, options, LYRAXNAM_VAR, i, needsprefix, name1);
    // The second name is built only off the diagonal, where it is printed. It needs a buffer of
    // its own because both names go into one print call.
    if (!r && i != j) r = itemname(task, options, LYRAXNAM_VAR, j, needsprefix, name2);
    if (r) return r;
    breakline(fmt, options, linestart, indent);
    // An off-diagonal entry stands for itself and its mirror image, so its value is doubled. With
    // (0,0) = 2 and (1,0) = 3 the bracket holds 2 times x0 squared plus 6 times x1 * x0, and the
    // 0.5 in front makes that x0 squared plus 3 x1 * x0.
    putsigned(fmt, numbers, k == 0, i == j ? values[k] : 2 * values[k]);
    if (i == j)
      stream_fmtprintf(fmt, "%s ^ 2", name1->text);
    else
      stream_fmtprintf(fmt, "%s * %s", name1->text, name2->text);
  }
  if (stream_fmtputs(fmt, " )")) return lrxres_report_err_writing_file(__FILE__, __LINE__, task);
  return 0;
}

namespace {

// Output end of the stream: the handle is the sysfile given to stream_create. A nonzero result
// from sysfile_writetext is turned into a count of 0 bytes taken, and success into the full count.
uint64_t filewritecallback(void *handle, const void *bytes, uint64_t count) {
  if (sysfile_writetext(static_cast<sysfile *>(handle), (int64_t)count, static_cast<const char *>(bytes))) return 0;
  return count;
}

// Whether a class has an empty or a repeated name: then every name of the
// class gets its prefix, so that each reads back as its own item.
int32_t needsprefix(lyraxtask *task, int32_t cls, int32_t count, int32_t *flag) {
  *flag = 0;
  for (int32_t i = 0; i < count; i++) {
    const char *n = cls == LYRAXNAM_CONE ? lyraxnam_getconename(task, i) : lyraxnam_getitemname(task, cls, i);
    // One nameless item settles the matter for the whole class, so the search for duplicates is
    // skipped.
    if (!n || !n[0]) {
      *flag = 1;
      return 0;
    }
  }
  if (count == 0) return 0;
  int32_t first = 0, second = 0;
  const int32_t r = lyraxnam_findduplicate(task, cls, &first, &second);
  // A code of LRX_RES_ERR_SPACE is passed on as it is; any other failure is reported here as a
  // lack of space.
  if (r) return r == LRX_RES_ERR_SPACE ? r : lrxres_report_err_space(__FILE__, __LINE__, task);
  // The flag is set when the search returns an index inside the class. A result of count or more
  // leaves the names without prefixes.
  if (first < count) *flag = 1;
  return 0;
}

void writeheader(opfwriter *w) {
  int32_t major = 0, minor = 0, revision = 0;
  LRX_getversion(&major, &minor, &revision);
  stream_fmtprintf(w->fmt, "[comment]\n   Written by LYRAX version %i.%i.%i\n", major, minor, revision);
  const time_t now = time(nullptr);
  struct tm tmv;
  // Without a local time the date and time lines are left out and the comment section is still
  // closed. In %{wg}i the width and the fill character come before the value, so day 7 prints as
  // 07. tm_mon counts from 0, hence the + 1, and tm_year counts from 1900, so 124 % 100 gives 24.
  if (sysenv_localtime(w->task->sys, &now, &tmv))
    stream_fmtprintf(w->fmt, "   Date %{wg}i-%{wg}i-%{wg}i\n   Time %{wg}i:%{wg}i:%{wg}i\n", 2, '0', tmv.tm_mday, 2,
                     '0', tmv.tm_mon + 1, 2, '0', tmv.tm_year % 100, 2, '0', tmv.tm_hour, 2, '0', tmv.tm_min, 2, '0',
                     tmv.tm_sec);
  stream_fmtputs(w->fmt, "[/comment]\n\n");
  const char *name = lyraxnam_gettaskname(w->task);
  if (name && name[0]) {
    stream_fmtputs(w->fmt, "[problemname]");
    // Every byte with a meaning in content goes behind a backslash.
    char one[3] = {'\\', 0, 0};
    // The text stands between tags without quotes, so brackets, quotes, # and the backslash are
    // escaped: a[1] becomes a\[1\]. one holds a backslash, the byte and a terminator; printing
    // from one + 1 drops the backslash. The loop ends before the zero byte, which strchr would
    // otherwise find in its set.
    for (const unsigned char *p = (const unsigned char *)name; *p; p++) {
      one[1] = (char)*p;
      const bool esc = strchr("[]'\"#\\", *p) != nullptr;
      stream_fmtputs(w->fmt, esc ? one : one + 1);
    }
    stream_fmtputs(w->fmt, "[/problemname]\n\n");
  }
}

int32_t writehints(opfwriter *w) {
  lyraxtask *task = w->task;
  int64_t anz = 0, qnz = 0, k = 0;
  int32_t r = LRX_getnumanz64(task, &anz);
  if (!r) r = LRX_getnumqobjnz64(task, &qnz);
  const int32_t numcon = lyraxdat_getnumcon(task);
  // NUMQNZ covers the whole task: the objective's quadratic entries plus those of each constraint.
  // With 3 in the objective and 2 in each of two constraints the hint says 7. The first failing
  // query ends the loop, and no hints are written then.
  for (int32_t i = 0; i < numcon && !r; i++) {
    r = LRX_getnumqconknz64(task, i, &k);
    qnz += k;
  }
  if (r) return r;
  stream_fmtprintf(w->fmt,
                   "[hints]\n  [hint NUMVAR] %i [/hint]\n  [hint NUMCON] %i [/hint]\n  [hint NUMANZ] %l [/hint]\n"
                   "  [hint NUMQNZ] %l [/hint]\n  [hint NUMCONE] %i [/hint]\n[/hints]\n\n",
                   lyraxdat_getnumvar(task), numcon, anz, qnz, lyraxdat_getnumcone(task));
  return 0;
}

// Lists the variables in index order, ahead of the sections that refer to them. A task without
// variables gets no section.
int32_t writevariables(opfwriter *w) {
  const int32_t numvar = lyraxdat_getnumvar(w->task);
  if (numvar == 0) return 0;
  stream_fmtputs(w->fmt, "[variables disallow_new_variables]\n  ");
  // The two indent spaces are already written, so 2 is taken off to put the line's start before
  // them. The break below reaches the same result by setting linestart before it writes the
  // indent.
  w->linestart = written(w) - 2;
  for (int32_t j = 0; j < numvar; j++) {
    const int32_t r = wname(w, LYRAXNAM_VAR, j, &w->n1);
    if (r) return r;
    if (j > 0) {
      if (written(w) - w->linestart > (uint64_t)w->opt.linelength) {
        stream_fmtnewline(w->fmt);
        w->linestart = written(w);
        stream_fmtputs(w->fmt, "  ");
      } else {
        stream_fmtputs(w->fmt, " ");
      }
    }
    stream_fmtputs(w->fmt, w->n1.text);
  }
  stream_fmtputs(w->fmt, "\n[/variables]\n\n");
  return 0;
}

// Term arrays grown to what the largest item needs.
struct termbuf {
  lyraxtask *task;
  int32_t *idx;
  double *val;
  int32_t *qi, *qj;
  double *qv;
  int64_t lincap, qcap;
};

// Growing frees the old arrays first and does not carry their contents over, so callers reserve
// before they fetch. The two groups grow independently, and a request that fits leaves its arrays
// alone.
int32_t termreserve(termbuf *b, int64_t lin, int64_t q) {
  lyraxtask *task = b->task;
  if (lin > b->lincap) {
    LRX_freedbgtask(task, b->idx, __FILE__, __LINE__);
    LRX_freedbgtask(task, b->val, __FILE__, __LINE__);
    b->idx = static_cast<int32_t *>(LRX_callocdbgtask(task, (size_t)lin, sizeof(int32_t), __FILE__, __LINE__));
    b->val = static_cast<double *>(LRX_callocdbgtask(task, (size_t)lin, sizeof(double), __FILE__, __LINE__));
    // The capacity is set only if the whole group was allocated. After a partial failure the
    // pointers stay in the struct, where termfree releases them.
    b->lincap = b->idx && b->val ? lin : 0;
    if (!b->lincap) return lrxres_report_err_space(__FILE__, __LINE__, task);
  }
  if (q > b->qcap) {
    LRX_freedbgtask(task, b->qi, __FILE__, __LINE__);
    LRX_freedbgtask(task, b->qj, __FILE__, __LINE__);
    LRX_freedbgtask(task, b->qv, __FILE__, __LINE__);
    b->qi = static_cast<int32_t *>(LRX_callocdbgtask(task, (size_t)q, sizeof(int32_t), __FILE__, __LINE__));
    b->qj = static_cast<int32_t *>(LRX_callocdbgtask(task, (size_t)q, sizeof(int32_t), __FILE__, __LINE__));
    b->qv = static_cast<double *>(LRX_callocdbgtask(task, (size_t)q, sizeof(double), __FILE__, __LINE__));
    b->qcap = b->qi && b->qj && b->qv ? q : 0;
    if (!b->qcap) return lrxres_report_err_space(__FILE__, __LINE__, task);
  }
  return 0;
}

// Runs once at the end of lyraxwopf_write, whether the sections succeeded or not. It leaves the
// pointers and capacities as they were, so the struct must not be used afterwards.
void termfree(termbuf *b) {
  lyraxtask *task = b->task;
  LRX_freedbgtask(task, b->qv, __FILE__, __LINE__);
  LRX_freedbgtask(task, b->qj, __FILE__, __LINE__);
  LRX_freedbgtask(task, b->qi, __FILE__, __LINE__);
  LRX_freedbgtask(task, b->val, __FILE__, __LINE__);
  LRX_freedbgtask(task, b->idx, __FILE__, __LINE__);
}

int32_t writeobjective(opfwriter *w, termbuf *b) {
  lyraxtask *task = w->task;
  const int32_t sense = lyraxdat_getobjsense(task);
  const char *word = sense == LRX_OBJECTIVE_SENSE_MINIMIZE   ? "minimize"
                     : sense == LRX_OBJECTIVE_SENSE_MAXIMIZE ? "maximize"
                                                             : "undefined";
  const char *name = w->opt.generic ? "obj" : lyraxnam_getobjname(task);
  if (name && name[0]) {
    // Room for each byte escaped, two quotes and the terminator, which putquoted does not write
    // itself. The name it's has 4 bytes and gets 11: the quoted text takes 7 and the terminator 1.
    int32_t r = reserve(&w->n1, 2 * strlen(name) + 3);
    if (r) return r;
    *putquoted(w->n1.text, name) = '\0';
    stream_fmtprintf(w->fmt, "[objective %s %s]\n  ", word, w->n1.text);
  } else {
    stream_fmtprintf(w->fmt, "[objective %s]\n  ", word);
  }
  w->linestart = written(w) - 2;
  const int32_t numvar = lyraxdat_getnumvar(task);
  int64_t nq = 0, surp = 0, got = 0;
  int32_t r = LRX_getnumqobjnz64(task, &nq);
  // The + 1 makes the request positive even for a count of 0, so that the arrays exist. Asking for
  // numvar + 1 linear places here also leaves room for later rows of up to numvar entries.
  if (!r) r = termreserve(b, numvar + 1, nq + 1);
  if (!r && nq > 0) {
    surp = nq;
    r = LRX_getqobj64(task, nq, &surp, &got, b->qi, b->qj, b->qv);
  }
  if (!r)
    r = lyraxwopf_writelinterms(task, w->fmt, &w->opt, w->numbers, &w->n1, &w->linestart, 4, nullptr,
                                lyraxdat_getc(task), numvar, w->needsprefix[0]);
  // got is the number of entries the query delivered. It stays 0 when the query was skipped, and
  // then no quadratic part is written.
  if (!r && got > 0)
    r = lyraxwopf_writequadterms(task, w->fmt, &w->opt, w->numbers, &w->n1, &w->n2, &w->linestart, 4, b->qi, b->qj,
                                 b->qv, got, w->needsprefix[0]);
  if (r) return r;
  const double cfix = lyraxdat_getcfix(task);
  // The constant follows the terms with its sign as text and its magnitude as the number, like a
  // term: -3 is written as " - 3". Zero is left out.
  if (cfix != 0) {
    breakline(w->fmt, &w->opt, &w->linestart, 4);
    stream_fmtprintf(w->fmt, cfix < 0 ? " - %s" : " + %s", shortnum(w, std::fabs(cfix)));
  }
  stream_fmtputs(w->fmt, "\n[/objective]\n\n");
  return 0;
}

// Writes one element per constraint. A range of 1 to 4 on x, for a constraint named c1, gives
// "[con c1] 1 <= x <= 4 [/con]": the lower bound stands before the terms and the upper bound after
// them. A fixed constraint takes its right side from blc, and a free one has the terms alone.
int32_t writeconstraints(opfwriter *w, termbuf *b) {
  lyraxtask *task = w->task;
  const int32_t numcon = lyraxdat_getnumcon(task);
  if (numcon == 0) return 0;
  stream_fmtputs(w->fmt, "[constraints]\n");
  const int32_t *bkc = lyraxdat_getbkc(task);
  const double *blc = lyraxdat_getblc(task), *buc = lyraxdat_getbuc(task);
  int32_t r = 0;
  for (int32_t i = 0; i < numcon && !r; i++) {
    // The callback comes before the work on each constraint, and a nonzero result ends the loop
    // with that code.
    r = lyraxlog_emitcallback(task, LRX_CALLBACK_WRITE_OPF);
    int32_t nz = 0;
    int64_t nq = 0, surp = 0, got = 0;
    if (!r) r = LRX_getarownumnz(task, i, &nz);
    if (!r) r = LRX_getnumqconknz64(task, i, &nq);
    if (!r) r = termreserve(b, nz + 1, nq + 1);
    if (!r) r = LRX_getarow(task, i, &nz, b->idx, b->val);
    if (!r && nq > 0) {
      surp = nq;
      r = LRX_getqconk64(task, i, nq, &surp, &got, b->qi, b->qj, b->qv);
    }
    if (!r) r = wname(w, LYRAXNAM_CON, i, &w->n1);
    if (r) break;
    // Taken before the element is opened, so the tag, the constraint's name and a lower bound
    // count towards the first line's length.
    w->linestart = written(w);
    if (w->n1.text[0])
      stream_fmtprintf(w->fmt, "  [con %s]", w->n1.text);
    else
      stream_fmtputs(w->fmt, "  [con]");
    const int32_t bk = bkc[i];
    if (bk == LRX_BK_LO || bk == LRX_BK_RA)
      stream_fmtprintf(w->fmt, " %s <=", shortnum(w, blc[i]));
    else
      stream_fmtputs(w->fmt, " ");
    // The linear terms build their names in n2. The quadratic terms may reuse n1 because the
    // constraint's name has been printed by then.
    r = lyraxwopf_writelinterms(task, w->fmt, &w->opt, w->numbers, &w->n2, &w->linestart, 8, b->idx, b->val, nz,
                                w->needsprefix[0]);
    if (!r && got > 0)
      r = lyraxwopf_writequadterms(task, w->fmt, &w->opt, w->numbers, &w->n1, &w->n2, &w->linestart, 8, b->qi, b->qj,
                                   b->qv, got, w->needsprefix[0]);
    if (r) break;
    if (bk == LRX_BK_UP || bk == LRX_BK_RA)
      stream_fmtprintf(w->fmt, " <= %s", shortnum(w, buc[i]));
    else if (bk == LRX_BK_FX)
      stream_fmtprintf(w->fmt, " = %s", shortnum(w, blc[i]));
    stream_fmtputs(w->fmt, " [/con]\n");
  }
  if (!r) stream_fmtputs(w->fmt, "[/constraints]\n\n");
  return r;
}

// Whether variable j continues the run of variable first (same key, same
// relevant bounds).
bool samerun(const int32_t *bk, const double *bl, const double *bu, int32_t first, int32_t j) {
  if (bk[j] != bk[first]) return false;
  switch (bk[j]) {
    case LRX_BK_LO:
    case LRX_BK_FX: return bl[j] == bl[first];
    case LRX_BK_RA: return bl[j] == bl[first] && bu[j] == bu[first];
    case LRX_BK_UP: return bu[j] == bu[first];
    default: return true;
  }
}

// Starts a [b] element and its line. The part before the names has the same width in each case: a
// field of 10 plus four characters, either " <= " or four blanks, so the names line up from row to
// row.
void boundopen(opfwriter *w, int32_t bk, double bl) {
  w->linestart = written(w);
  stream_fmtputs(w->fmt, "  [b] ");
  if (bk == LRX_BK_LO || bk == LRX_BK_RA)
    stream_fmtprintf(w->fmt, "%{w}e <= ", 10, bl);
  else if (bk == LRX_BK_UP)
    stream_fmtprintf(w->fmt, "%{wj}s <= ", 10, 2, "-inf");
  else
    stream_fmtprintf(w->fmt, "%{w}s    ", 10, "");
}

// Completes what boundopen began and must get the same key and bounds. A fixed value appears only
// here, behind the names, and a variable with just a lower bound needs nothing more than the
// closing tag.
void boundclose(opfwriter *w, int32_t bk, double bl, double bu) {
  if (bk == LRX_BK_UP || bk == LRX_BK_RA)
    stream_fmtprintf(w->fmt, " <= %s", shortnum(w, bu));
  else if (bk == LRX_BK_FX)
    stream_fmtprintf(w->fmt, " =  %s", shortnum(w, bl));
  else if (bk == LRX_BK_FR)
    stream_fmtputs(w->fmt, " free");
  stream_fmtputs(w->fmt, " [/b]\n");
}

int32_t writebounds(opfwriter *w) {
  lyraxtask *task = w->task;
  const int32_t numvar = lyraxdat_getnumvar(task);
  if (numvar == 0) return 0;
  int32_t r = lyraxlog_emitcallback(task, LRX_CALLBACK_WRITE_OPF);
  if (r) return r;
  stream_fmtputs(w->fmt, "[bounds]\n");
  const int32_t *bk = lyraxdat_getbkx(task);
  const double *bl = lyraxdat_getblx(task), *bu = lyraxdat_getbux(task);
  // Each pass handles one run of neighbouring variables with equal bounds. If x0 to x2 have lower
  // bound 0 and x3 is free, the result is one element for x0,x1,x2 and another for x3. Equal
  // bounds that are not adjacent are not merged.
  for (int32_t first = 0; first < numvar;) {
    const int32_t key = bk[first];
    boundopen(w, key, bl[first]);
    int32_t j = first, onthisline = 0;
    for (; j < numvar && samerun(bk, bl, bu, first, j); j++) {
      if ((r = wname(w, LYRAXNAM_VAR, j, &w->n1))) return r;
      // A long run is split into several complete elements that repeat the same bounds, instead of
      // one element over several lines. onthisline keeps a new element from being closed before it
      // holds a name, and it also tells whether a comma is due.
      if (onthisline > 0 && written(w) - w->linestart > (uint64_t)w->opt.linelength) {
        boundclose(w, key, bl[first], bu[first]);
        boundopen(w, key, bl[first]);
        onthisline = 0;
      }
      if (onthisline > 0) stream_fmtputs(w->fmt, ",");
      stream_fmtputs(w->fmt, w->n1.text);
      onthisline++;
    }
    boundclose(w, key, bl[first], bu[first]);
    first = j;
  }
  const int32_t numcone = lyraxdat_getnumcone(task);
  // Cones are written inside the bounds section. The two power cones also carry their parameter,
  // quoted, ahead of the cone's name. That name must be printed before the member loop, which
  // reuses n1.
  for (int32_t k = 0; k < numcone; k++) {
    const int32_t ct = lyraxdat_getconetype(task, k);
    w->linestart = written(w);
    switch (ct) {
      case LRX_CT_QUAD: stream_fmtputs(w->fmt, "  [cone quad"); break;
      case LRX_CT_RQUAD: stream_fmtputs(w->fmt, "  [cone rquad"); break;
      case LRX_CT_PEXP: stream_fmtputs(w->fmt, "  [cone pexp"); break;
      case LRX_CT_DEXP: stream_fmtputs(w->fmt, "  [cone dexp"); break;
      case LRX_CT_PPOW: stream_fmtprintf(w->fmt, "  [cone ppow '%s'", shortnum(w, lyraxdat_getconepar(task, k))); break;
      case LRX_CT_DPOW: stream_fmtprintf(w->fmt, "  [cone dpow '%s'", shortnum(w, lyraxdat_getconepar(task, k))); break;
      default: stream_fmtputs(w->fmt, "  [cone zero"); break;
    }
    if ((r = wname(w, LYRAXNAM_CONE, k, &w->n1))) return r;
    if (w->n1.text[0])
      stream_fmtprintf(w->fmt, " %s] ", w->n1.text);
    else
      stream_fmtputs(w->fmt, "] ");
    const int32_t n = lyraxdat_getconelength(task, k);
    const int32_t *mem = lyraxdat_getconemembers(task, k);
    for (int32_t q = 0; q < n; q++) {
      if ((r = wname(w, LYRAXNAM_VAR, mem[q], &w->n1))) return r;
      if (q > 0) {
        if (written(w) - w->linestart > (uint64_t)w->opt.linelength) {
          stream_fmtputs(w->fmt, ",\n    ");
          // Four bytes of indent follow the line break, so the line's start lies 4 before the
          // current count.
          w->linestart = written(w) - 4;
        } else {
          stream_fmtputs(w->fmt, ", ");
        }
      }
      stream_fmtputs(w->fmt, w->n1.text);
    }
    stream_fmtputs(w->fmt, " [/cone]\n");
  }
  stream_fmtputs(w->fmt, "[/bounds]\n\n");
  return 0;
}

int32_t writeintegers(opfwriter *w) {
  lyraxtask *task = w->task;
  const int32_t numvar = lyraxdat_getnumvar(task);
  bool any = false;
  for (int32_t j = 0; j < numvar; j++) {
    if (lyraxdat_getvartype(task, j) != LRX_VAR_TYPE_INT) continue;
    // The section is opened at the first integer variable, so a task without any leaves no empty
    // section behind. any also tells the end of the function whether a closing tag is due.
    if (!any) {
      stream_fmtputs(w->fmt, "[integer]\n  ");
      w->linestart = written(w) - 2;
    } else if (written(w) - w->linestart > (uint64_t)w->opt.linelength) {
      stream_fmtputs(w->fmt, "\n  ");
      w->linestart = written(w) - 2;
    }
    any = true;
    const int32_t r = wname(w, LYRAXNAM_VAR, j, &w->n1);
    if (r) return r;
    stream_fmtprintf(w->fmt, "%s ", w->n1.text);
  }
  if (any) stream_fmtputs(w->fmt, "\n[/integer]\n\n");
  return 0;
}

const char *const kBannerRule = "    ##################################################\n";

// Writes the integer, double and string parameters in index order, whether or not they differ from
// their defaults. Names are padded to 40 characters so that the values line up.
int32_t writeparameters(opfwriter *w) {
  lyraxtask *task = w->task;
  streamfmt *f = w->fmt;
  stream_fmtprintf(f, "[vendor lyrax]\n  [parameters]\n%s    # INTEGER parameters\n%s", kBannerRule, kBannerRule);
  for (int32_t i = 0; i < LYRAX_NUM_IPAR; i++) {
    const int32_t v = lyraxparam_getipar(task, i);
    const char *bare = nullptr, *prefix = nullptr, *member = nullptr;
    constnames_iparvalnames(i, v, &bare, &prefix, &member);
    if (!bare) continue;  // an index without a parameter
    // A value with a symbolic name is written as that name, put together from LRX_, the prefix and
    // the member; other values are written as plain numbers.
    if (member)
      stream_fmtprintf(f, "    [p LRX_IPAR_%{w}s] LRX_%s%s [/p]\n", 40, bare ? bare : "", prefix ? prefix : "", member);
    else
      stream_fmtprintf(f, "    [p LRX_IPAR_%{w}s] %i [/p]\n", 40, bare ? bare : "", v);
  }
  stream_fmtprintf(f, "\n%s    # DOUBLE parameters\n%s", kBannerRule, kBannerRule);
  for (int32_t i = 0; i < LYRAX_NUM_DPAR; i++) {
    const char *bare = constnames_dpartoname(i);
    if (!bare) continue;
    stream_fmtprintf(f, "    [p LRX_DPAR_%{w}s] %s [/p]\n", 40, bare ? bare : "", shortnum(w, lyraxparam_getdpar(task, i)));
  }
  stream_fmtprintf(f, "\n%s    # STRING parameters\n%s", kBannerRule, kBannerRule);
  for (int32_t i = 0; i < LYRAX_NUM_SPAR; i++) {
    const char *bare = constnames_spartoname(i);
    if (!bare) continue;
    // The remote access token is a secret: no file carries it.
    const char *v = i == LRX_SPAR_REMOTE_ACCESS_TOKEN ? "" : lyraxparam_getspar(task, i);
    if (!v) v = "";
    // Quoted like the objective's name, with the same 2n + 3 bound. An empty or null value still
    // gives a pair of quotes, so the element is never left without a value.
    const int32_t r = reserve(&w->n1, 2 * strlen(v) + 3);
    if (r) return r;
    *putquoted(w->n1.text, v) = '\0';
    stream_fmtprintf(f, "    [p LRX_SPAR_%{w}s] %s [/p]\n", 40, bare ? bare : "", w->n1.text);
  }
  stream_fmtputs(f, "  [/parameters]\n[/vendor]\n\n");
  return 0;
}

const char *skname(int32_t sk) {
  static const char *const names[] = {"UNK", "BAS", "SUPBAS", "LOW", "UPR", "FIX", "INF"};
  return sk >= 0 && sk < 7 ? names[sk] : "???";
}

// Buffers reused for each solution in turn. skc, xc, y, slc and suc have an entry per constraint;
// skx, xx, slx, sux and snx have one per variable.
struct solarrays {
  int32_t *skc, *skx;
  double *xc, *xx, *y, *slc, *suc, *slx, *sux, *snx;
};

int32_t writesolution(opfwriter *w, int32_t which, const char *word, solarrays *s) {
  lyraxtask *task = w->task;
  streamfmt *f = w->fmt;
  int32_t sta = 0;
  int32_t r = LRX_getsolsta(task, which, &sta);
  const bool itg = which == LRX_SOL_ITG;
  if (!r) r = LRX_getskc(task, which, s->skc);
  if (!r) r = LRX_getskx(task, which, s->skx);
  if (!r) r = LRX_getxc(task, which, s->xc);
  if (!r) r = LRX_getxx(task, which, s->xx);
  // The integer solution has no dual values, so the dual arrays are not fetched for it. They may
  // still hold another solution's numbers, which is why the printing below tests itg as well.
  if (!r && !itg) r = LRX_gety(task, which, s->y);
  if (!r && !itg) r = LRX_getslc(task, which, s->slc);
  if (!r && !itg) r = LRX_getsuc(task, which, s->suc);
  if (!r && !itg) r = LRX_getslx(task, which, s->slx);
  if (!r && !itg) r = LRX_getsux(task, which, s->sux);
  // Only the interior solution has conic duals.
  const bool cones = lyraxdat_getnumcone(task) > 0 && which == LRX_SOL_ITR;
  if (!r && cones) r = LRX_getsnx(task, which, s->snx);
  if (r) return r;
  const char *stname = constnames_solstatoname(sta);
  stream_fmtprintf(f, "  [solution %s status=%s]\n    # Variable solution\n", word, stname ? stname : "UNKNOWN");
  const int32_t numvar = lyraxdat_getnumvar(task), numcon = lyraxdat_getnumcon(task);
  for (int32_t j = 0; j < numvar; j++) {
    if ((r = wname(w, LYRAXNAM_VAR, j, &w->n1))) return r;
    // Arguments for a braced format follow the order of its letters: jw takes 0 and then the width
    // 6, while wj in the constraint loop takes 6 and then 0.
    stream_fmtprintf(f, "    [var %s] sk=%{jw}s lvl=%{w}e", w->n1.text, 0, 6, skname(s->skx[j]), 22, s->xx[j]);
    if (!itg) {
      stream_fmtprintf(f, " sl=%{w}e su=%{w}e", 22, s->slx[j], 22, s->sux[j]);
      // The conic dual is printed only when it is not zero, so a line without sn stands for a
      // value of 0.
      if (cones && s->snx[j] != 0) stream_fmtprintf(f, " sn=%{w}e", 22, s->snx[j]);
    }
    stream_fmtputs(f, " [/var]\n");
  }
  for (int32_t i = 0; i < numcon; i++) {
    if ((r = wname(w, LYRAXNAM_CON, i, &w->n1))) return r;
    stream_fmtprintf(f, "    [con %s] sk=%{wj}s lvl=%{w}e", w->n1.text, 6, 0, skname(s->skc[i]), 22, s->xc[i]);
    if (!itg) stream_fmtprintf(f, "  y=%{w}e sl=%{w}e su=%{w}e", 22, s->y[i], 22, s->slc[i], 22, s->suc[i]);
    stream_fmtputs(f, " [/con]\n");
  }
  stream_fmtputs(f, "  [/solution]\n");
  return 0;
}

int32_t writesolutions(opfwriter *w) {
  lyraxtask *task = w->task;
  const int32_t numvar = lyraxdat_getnumvar(task), numcon = lyraxdat_getnumcon(task);
  // One more element than needed keeps the sizes positive for a task without variables or
  // constraints, so the null test below can treat a null pointer as lack of memory.
  const size_t nv = (size_t)numvar + 1, nc = (size_t)numcon + 1;
  solarrays s = {};
  auto ialloc = [&](size_t n) {
    return static_cast<int32_t *>(LRX_callocdbgtask(task, n, sizeof(int32_t), __FILE__, __LINE__));
  };
  auto dalloc = [&](size_t n) {
    return static_cast<double *>(LRX_callocdbgtask(task, n, sizeof(double), __FILE__, __LINE__));
  };
  s.skc = ialloc(nc);
  s.skx = ialloc(nv);
  s.xc = dalloc(nc);
  s.y = dalloc(nc);
  s.slc = dalloc(nc);
  s.suc = dalloc(nc);
  s.xx = dalloc(nv);
  s.slx = dalloc(nv);
  s.sux = dalloc(nv);
  s.snx = dalloc(nv);
  int32_t r = 0;
  if (!s.skc || !s.skx || !s.xc || !s.y || !s.slc || !s.suc || !s.xx || !s.slx || !s.sux || !s.snx)
    r = lrxres_report_err_space(__FILE__, __LINE__, task);
  if (!r) stream_fmtputs(w->fmt, "[solutions]\n");
  const struct {
    int32_t which, selected;
    const char *word;
  } sols[] = {{LRX_SOL_ITR, w->opt.solitr, "interior"},
              {LRX_SOL_BAS, w->opt.solbas, "basic"},
              {LRX_SOL_ITG, w->opt.solitg, "integer"}};
  // A solution is written only if the task defines it and the options select it. If none
  // qualifies, the section is written with nothing in it.
  for (const auto &q : sols) {
    if (r) break;
    int32_t def = 0;
    r = LRX_solutiondef(task, q.which, &def);
    if (!r && def && q.selected) r = writesolution(w, q.which, q.word, &s);
  }
  if (!r) stream_fmtputs(w->fmt, "[/solutions]\n");
  // Reached on success and on failure alike, so the arrays are released in one place, including
  // those obtained before a failed allocation.
  for (void *p : {(void *)s.snx, (void *)s.sux, (void *)s.slx, (void *)s.xx, (void *)s.suc, (void *)s.slc,
                  (void *)s.y, (void *)s.xc, (void *)s.skx, (void *)s.skc})
    LRX_freedbgtask(task, p, __FILE__, __LINE__);
  return r;
}

}  // namespace

int32_t lyraxwopf_write(lyraxtask *task, const opfwriteoptions *options, sysfile *file) {
  // Semidefinite variables are refused before anything is created or written, unless the parameter
  // says to ignore such items; in that case the sections go on without them.
  if (lyraxdat_getnumbarvar(task) > 0 && !lyraxparam_getipar(task, LRX_IPAR_WRITE_IGNORE_INCOMPATIBLE_ITEMS))
    return lrxres_report_err_invalid_file_format_for_sym_mat(__FILE__, __LINE__, task);
  opfwriter w = {};
  w.task = task;
  w.opt = *options;
  // reserve and namefree reach the allocator through the name's task, so both buffers need it
  // before the first name is built.
  w.n1.task = w.n2.task = task;
  // Each object is created only if the one before it exists, so testing the last pointer covers
  // all three. On failure the sections are skipped and control still runs through the cleanup
  // below.
  w.out = stream_create(task->sys, 4096, file, nullptr, filewritecallback);
  w.fmt = w.out ? stream_fmtcreate(task->sys, w.out) : nullptr;
  w.numbers = w.fmt ? bdtoaenv_create(task->sys) : nullptr;
  int32_t r = w.numbers ? 0 : lrxres_report_err_space(__FILE__, __LINE__, task);
  // These scans finish before the first byte is written, so a failure here leaves no partial text.
  // Generic names are distinct by index and need no scan; the flags then stay 0.
  if (!r && !w.opt.generic) r = needsprefix(task, LYRAXNAM_VAR, lyraxdat_getnumvar(task), &w.needsprefix[0]);
  if (!r && !w.opt.generic) r = needsprefix(task, LYRAXNAM_CON, lyraxdat_getnumcon(task), &w.needsprefix[1]);
  if (!r && !w.opt.generic) r = needsprefix(task, LYRAXNAM_CONE, lyraxdat_getnumcone(task), &w.needsprefix[2]);
  termbuf b = {};
  b.task = task;
  if (!r && w.opt.header) writeheader(&w);
  if (!r && w.opt.hints) r = writehints(&w);
  if (!r && w.opt.problem) {
    r = writevariables(&w);
    if (!r) r = writeobjective(&w, &b);
    if (!r) r = writeconstraints(&w, &b);
    if (!r) r = writebounds(&w);
    if (!r) r = writeintegers(&w);
  }
  if (!r && w.opt.parameters) r = writeparameters(&w);
  if (!r && w.opt.solutions) r = writesolutions(&w);
  termfree(&b);
  // Most section writers ignore the results of their stream calls, so write failures surface here.
  // The flush is tried even when r is already set, which sends out the text produced so far, but
  // an earlier code is kept and not replaced by the write error.
  if (w.out && (stream_flush(w.out) || w.out->error) && !r)
    r = lrxres_report_err_writing_file(__FILE__, __LINE__, task);
  namefree(&w.n2);
  namefree(&w.n1);
  bdtoaenv_free(&w.numbers);
  // The formatter was created on top of the stream, so it is released first.
  stream_fmtfree(w.fmt);
  stream_free(w.out);
  return r;
}
