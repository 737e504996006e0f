// Task archives read member by member from a tar stream: the summary, then
// the data members, the solution groups and the parameter members, each in
// its stage. Every array member's size must be what its header announces
// before anything is allocated for it, so a file cannot ask for more memory
// than it holds.
#include "lyrax/lyraxrtask.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "cpub/stream.h"
#include "cpub/strenv.h"
#include "cpub/sysenv.h"
#include "cpub/sysfile.h"
#include "cpub/tarfile.h"
#include "lyrax.h"
#include "lyrax/constnames.h"
#include "lyrax/constnamespar.h"
#include "lyrax/lrxres.h"
#include "lyrax/lyraxdat.h"
#include "lyrax/lyraxdef.h"
#include "lyrax/lyraxinfo.h"
#include "lyrax/lyraxio.h"
#include "lyrax/lyraxparam.h"
#include "lyrax/lyraxsol.h"
#include "lyrax/lyraxsys.h"
#include "lyrax/lyraxwtask.h"

namespace {

// The constant is 64 bits wide, so kMax32 * 4 in the triplet totals below is computed as
// 8589934588 without overflow.
constexpr int64_t kMax32 = 2147483647;

// The 40-byte header of an array member.
struct arrhead {
  // Layout, etype and itype come from single bytes of the header (4, 6 and 7) and are widened
  // here. In the column layout that reada reads, e4 counts the listed columns.
  int32_t layout, etype, itype, e4;
  // The extents e1 and e2 can be checked by readhead. The element count e3 is not, so a reader
  // must pass it through sized, or compare it with a known count, before using it.
  int64_t e1, e2, e3;
};

// One read.
struct rctx {
  lyraxtask *task;
  sysenv *sys;
  tarfile *tar;
  // A null cur stands both for the clean end of the archive and for a header that could not be
  // read. Code that must tell them apart asks tarfile_status.
  tarfile_header *cur;  // the current member, or null at the end
  uint64_t size;        // its size
  // Nonzero lets applyparam report unknown names and bad values. It is filled in by
  // lyraxrtask_readtaskfile and stays 0 on the other paths.
  int32_t localinfo;
  // The counts announced by the summary, copied here by readstages. Data readers check their array
  // headers against them. The solution readers ask the task for its own counts instead, so they
  // also work in a context where these are still 0.
  int32_t numvar, numcon, numcone, numbarvar;
  int64_t numanz, numqnz, numsymmat;
  // Set when a group or member is first met, so that a second one is refused. For the quadratic
  // constraints, qpercon is set in the form with one member per constraint.
  bool symmat, a, qobj, c, qpercon, barvar, cone, bara, barc;
};

// A context on an archive, at its first member (or its current one).
void contextinit(rctx *c, lyraxtask *task, sysenv *sys, tarfile *tar) {
  *c = rctx{};
  c->task = task;
  c->sys = sys;
  c->tar = tar;
  c->cur = tarfile_nextentry(tar);
  c->size = c->cur ? c->cur->size : 0;
}

// The file and line in the report are those of this helper, not of the reader that found the
// problem. The same holds for nospace.
int32_t invalid(lyraxtask *task) { return lrxres_report_err_task_invalid(__FILE__, __LINE__, task); }
int32_t nospace(lyraxtask *task) { return lrxres_report_err_space(__FILE__, __LINE__, task); }

// name is prefix followed by "/" and more.
bool under(const char *name, const char *prefix) {
  // Reading name[n] stays inside the string, because equal first n characters mean that name has
  // at least n of them. The slash keeps siblings apart: "Task/data/Qobj" is not under
  // "Task/data/Q".
  const size_t n = strlen(prefix);
  return strncmp(name, prefix, n) == 0 && name[n] == '/';
}

// At the end of the archive this is false, as is curunder, so callers can test for the member they
// expect without looking at cur first.
bool is(const rctx *c, const char *name) { return c->cur && strcmp(c->cur->name, name) == 0; }
bool curunder(const rctx *c, const char *prefix) { return c->cur && under(c->cur->name, prefix); }

// Ends the current member (its bytes must have been read or are skipped) and
// takes the next one.
void next(rctx *c) {
  // The size changes together with cur. Code that still needs the old member's size after this
  // call must save it first, as readcones does for its names.
  if (c->cur) tarfile_skipentry(c->tar);
  c->cur = tarfile_nextentry(c->tar);
  c->size = c->cur ? c->cur->size : 0;
}

// With n zero dst is not touched and may be null, which the readers of empty members rely on. A
// read that comes up short is reported as an invalid file.
int32_t readbytes(rctx *c, void *dst, uint64_t n) {
  if (n == 0) return 0;
  return tarfile_read(dst, n, c->tar) == n ? 0 : invalid(c->task);
}

// The whole current member as NUL-terminated text (free with SYSENV_FREE).
int32_t readtext(rctx *c, char **text) {
  *text = nullptr;
  // The limit keeps size + 1 from wrapping and lets the size be cast to int64_t by the callers.
  if (c->size > (uint64_t)INT64_MAX - 1) return invalid(c->task);
  // The extra byte is more than a terminator for the whole text. When the last line has no line
  // feed, the line splitters take the end of the text as the line's end and write their '\0'
  // there.
  char *t = SYSENV_ALLOC(c->sys, char, c->size + 1);
  if (!t) return nospace(c->task);
  int32_t r = readbytes(c, t, c->size);
  if (r) {
    SYSENV_FREE(c->sys, t);
    return r;
  }
  t[c->size] = '\0';
  *text = t;
  return 0;
}

// Reads and checks the array header of the current member: layout, element
// type and index type (-1: not checked), extents 1 and 2 (-1: not checked).
int32_t readhead(rctx *c, arrhead *h, int32_t layout, int32_t etype, int32_t itype, int64_t e1, int64_t e2) {
  unsigned char b[40];
  // The size is tested first, so the header read cannot run past the end of the member.
  if (c->size < 40 || readbytes(c, b, 40)) return invalid(c->task);
  if (memcmp(b, "LRXM", 4) != 0) return invalid(c->task);
  h->layout = b[4];
  h->etype = b[6];
  h->itype = b[7];
  // The numbers are copied out byte by byte because the buffer has no alignment for them. They are
  // taken in the byte order of the machine.
  memcpy(&h->e1, b + 8, 8);
  memcpy(&h->e2, b + 16, 8);
  memcpy(&h->e3, b + 24, 8);
  memcpy(&h->e4, b + 32, 4);
  // A negative expected value turns its check off, and the caller then has to check the field
  // itself, as readintvar does with e2.
  if ((layout >= 0 && h->layout != layout) || (etype >= 0 && h->etype != etype) || (itype >= 0 && h->itype != itype))
    return invalid(c->task);
  if ((e1 >= 0 && h->e1 != e1) || (e2 >= 0 && h->e2 != e2)) return invalid(c->task);
  return 0;
}

// The member's size must be 40 plus the bytes of its arrays: counts of
// elements with their widths, none negative, the sum without overflow.
struct arr {
  int64_t count;
  int64_t width;
};
// Example: a column matrix with 2 listed columns and 3 elements passes {2, 8} and {3, 12}, so the
// member must hold 40 + 16 + 36 = 92 bytes. Once this succeeds, the counts are bounded by the
// member's real size, so the byte counts computed later from them cannot overflow.
int32_t sized(rctx *c, std::initializer_list<arr> arrays) {
  uint64_t total = 40;
  for (const arr &a : arrays) {
    uint64_t bytes = 0;
    // The sign is tested before the casts, since a negative count would turn into a huge unsigned
    // one.
    if (a.count < 0 || __builtin_mul_overflow((uint64_t)a.count, (uint64_t)a.width, &bytes) ||
        __builtin_add_overflow(total, bytes, &total))
      return invalid(c->task);
  }
  return total == c->size ? 0 : invalid(c->task);
}

// Allocates count elements and reads them; 1051 or 2561 on failure.
template <class T>
int32_t readarray(rctx *c, lyraxwtask_scratch *b, int64_t count, T **out) {
  *out = b->get<T>(count);
  if (!*out) return nospace(c->task);
  return readbytes(c, *out, (uint64_t)count * sizeof(T));
}

// Letters read into the start of a 32-bit buffer, widened from the last.
template <class F>
int32_t readletters(rctx *c, lyraxwtask_scratch *b, int64_t count, int32_t **out, F decode) {
  *out = b->get<int32_t>(count);
  if (!*out) return nospace(c->task);
  int32_t r = readbytes(c, *out, (uint64_t)count);
  if (r) return r;
  const unsigned char *l = reinterpret_cast<const unsigned char *>(*out);
  // Letter i sits at byte i and number i at bytes 4i to 4i + 3. Going down, a write reaches only
  // letters that are already decoded. Going up, number 0 would overwrite letters 1 to 3 before
  // they were read.
  for (int64_t i = count - 1; i >= 0; i--) (*out)[i] = decode(l[i]);
  return 0;
}

// A letter outside the four cases gives a free bound and no error.
int32_t bkfromletter(unsigned char l) {
  switch (l) {
    case 'l': return LRX_BK_LO;
    case 'u': return LRX_BK_UP;
    case 'x': return LRX_BK_FX;
    case 'r': return LRX_BK_RA;
    default: return LRX_BK_FR;
  }
}

int32_t ctfromletter(unsigned char l) {
  // The position in the string is the cone type's value, for example 'r' gives 1. A zero byte is
  // excluded first because strchr would find the string's terminator and give 7. readcones refuses
  // the -1.
  const char *p = l ? strchr("qrexpoz", l) : nullptr;
  return p ? (int32_t)(p - "qrexpoz") : -1;
}

int32_t skfromletter(unsigned char l) {
  // This works as in ctfromletter, 'b' giving 1 and '*' giving 6, but an unknown letter becomes
  // the unknown status key and is not an error.
  const char *p = l ? strchr("?bslux*", l) : nullptr;
  return p ? (int32_t)(p - "?bslux*") : LRX_SK_UNK;
}

int hexdigit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// ---------------------------------------------------------------------------
// Name lists.

typedef LRXrescodee (*nameputter)(LRXtask_t, LRXint32t, const char *);

// Line i names item i. Lines beyond count are ignored, and with fewer lines than items the
// remaining items get no call. An empty line still counts and puts an empty name. With emptyok
// false, an empty member or a count of zero is refused.
int32_t readnames(rctx *c, int32_t count, nameputter put, bool emptyok) {
  if (!emptyok && (c->size == 0 || count <= 0)) return invalid(c->task);
  char *text = nullptr;
  int32_t r = readtext(c, &text);
  if (r) return r;
  char *p = text, *end = text + c->size;
  for (int32_t i = 0; i < count && p < end && !r; i++) {
    char *e = static_cast<char *>(memchr(p, '\n', (size_t)(end - p)));
    if (!e) e = end;
    // The line is cut out before it is unescaped, so a line feed written as an escape inside a
    // name does not split it. Unescaping does not lengthen the text, so the terminator fits in
    // place.
    const int64_t n = lyraxrtask_unescape(p, e - p);
    p[n] = '\0';
    r = put(c->task, i, p);
    p = e + 1;
  }
  SYSENV_FREE(c->sys, text);
  return r;
}

// ---------------------------------------------------------------------------
// Data members.

int32_t readsymmat(rctx *c) {
  // Both forms of the store are taken whole in one call, so coming here again means the group is
  // split or repeated.
  if (c->symmat) return invalid(c->task);
  c->symmat = true;
  if (is(c, "Task/data/MatrixStore/nnz")) {
    static const char *const names[5] = {"Task/data/MatrixStore/nnz", "Task/data/MatrixStore/type",
                                         "Task/data/MatrixStore/dim", "Task/data/MatrixStore/sub",
                                         "Task/data/MatrixStore/val"};
    lyraxwtask_scratch b(c->sys);
    // p is the number of matrices, known from the header of "nnz". t is the number of triplets in
    // all of them together, known once the values of "nnz" are summed.
    int64_t *nnz = nullptr, p = 0, t = 0;
    int32_t *type = nullptr, *dim = nullptr, *sub = nullptr;
    double *val = nullptr;
    arrhead h;
    // The order of the five members is fixed, because the extents of "type" and "dim" depend on p
    // and those of "sub" and "val" depend on t.
    for (int32_t k = 0; k < 5; k++) {
      if (!is(c, names[k])) return invalid(c->task);
      static const int32_t etype[5] = {4, 3, 3, 3, 9};
      static const int64_t width[5] = {8, 4, 4, 8, 8};  // "sub" holds two 32-bit indices per triplet
      // Expected extents: "nnz" is 1 by anything, "type" and "dim" are 1 by p, "sub" is 2 by t and
      // "val" is 1 by t.
      const int64_t e1 = k == 3 ? 2 : 1, e2 = k == 0 ? -1 : k < 3 ? p : t;
      int32_t r = readhead(c, &h, 8, etype[k], -1, e1, e2);
      if (!r && k == 0) p = h.e2;
      if (!r) r = sized(c, {{k < 3 ? p : t, width[k]}});
      if (!r && k == 0) r = readarray(c, &b, p, &nnz);
      if (!r && k == 0)
        for (int64_t i = 0; i < p && !r; i++)
          if (nnz[i] < 0 || __builtin_add_overflow(t, nnz[i], &t) || t > kMax32 * 4) r = invalid(c->task);
      if (!r && k == 1) r = readarray(c, &b, p, &type);
      if (!r && k == 2) r = readarray(c, &b, p, &dim);
      // All t row indices come first, then all t column indices.
      if (!r && k == 3) r = readarray(c, &b, 2 * t, &sub);
      if (!r && k == 4) r = readarray(c, &b, t, &val);
      if (r) return r;
      next(c);
    }
    // The offset at is the sum of the counts before matrix i. With nnz = {2, 1}, t is 3 and the
    // second matrix starts at 2: its row is sub[2], its column sub[5] and its value val[2].
    for (int64_t i = 0, at = 0; i < p; at += nnz[i], i++) {
      int64_t idx = 0;
      int32_t r = LRX_appendsparsesymmat(c->task, dim[i], nnz[i], sub + at, sub + t + at, val + at, &idx);
      if (r) return r;
    }
    return 0;
  }
  // One member per matrix, numbered from 0.
  for (int64_t pos = 0; curunder(c, "Task/data/MatrixStore"); pos++) {
    const char *digits = c->cur->name + strlen("Task/data/MatrixStore/");
    int64_t k = -1;
    const int64_t len = (int64_t)strlen(digits);
    // The names must run 0, 1, 2 and so on without a gap. The test of the first character refuses
    // a sign or a blank that the number parser might accept.
    if (len < 1 || len > 20 || !strenv_parseint64(digits, &k, len) || k != pos || digits[0] < '0' || digits[0] > '9')
      return invalid(c->task);
    arrhead h;
    int32_t r = readhead(c, &h, 3, 9, 3, -1, -1);
    if (r) return r;
    // The dimension is cast to 32 bits for the append call, so its range is settled here.
    if (h.e1 < 0 || h.e1 > kMax32) return invalid(c->task);
    lyraxwtask_scratch b(c->sys);
    int32_t *i = nullptr, *j = nullptr;
    double *v = nullptr;
    r = sized(c, {{h.e3, 4}, {h.e3, 4}, {h.e3, 8}});
    if (!r) r = readarray(c, &b, h.e3, &i);
    if (!r) r = readarray(c, &b, h.e3, &j);
    if (!r) r = readarray(c, &b, h.e3, &v);
    int64_t idx = -1;
    if (!r) r = LRX_appendsparsesymmat(c->task, (int32_t)h.e1, h.e3, i, j, v, &idx);
    // The index given by the task must be the number in the member's name, because the bara and
    // barc groups refer to matrices by index.
    if (!r && idx != pos) r = invalid(c->task);
    if (r) return r;
    next(c);
  }
  return 0;
}

// The member holds, after its header, the listed columns, their element counts, then all row
// indices and all values. Just the columns listed are put. The element count must be the numanz of
// the summary.
int32_t reada(rctx *c) {
  if (c->a) return invalid(c->task);
  c->a = true;
  arrhead h;
  int32_t r = readhead(c, &h, 4, 9, 3, c->numcon, c->numvar);
  if (!r && h.e3 != c->numanz) r = invalid(c->task);
  // A listed column takes 8 bytes (index and count), an element 12 (row index and value).
  if (!r) r = sized(c, {{h.e4, 8}, {h.e3, 12}});
  if (r) return r;
  lyraxwtask_scratch b(c->sys);
  int32_t *col = nullptr, *cnt = nullptr, *rows = nullptr;
  double *vals = nullptr;
  r = readarray(c, &b, h.e4, &col);
  if (!r) r = readarray(c, &b, h.e4, &cnt);
  if (!r) r = readarray(c, &b, h.e3, &rows);
  if (!r) r = readarray(c, &b, h.e3, &vals);
  // Rows and values are shared by the columns, and at marks where column t begins. With counts {2,
  // 1} the second column starts at element 2. The check is made before the call so that the slice
  // stays inside the arrays, and its sum is 64 bits wide.
  for (int64_t t = 0, at = 0; t < h.e4 && !r; at += cnt[t], t++) {
    if (cnt[t] < 0 || at + cnt[t] > h.e3) return invalid(c->task);
    r = LRX_putacol(c->task, col[t], cnt[t], rows + at, vals + at);
  }
  return r;
}

// Triplets of a symmetric matrix (layout 3): t rows, t columns, t values.
int32_t readtriplets(rctx *c, lyraxwtask_scratch *b, int32_t **i, int32_t **j, double **v, int64_t *t) {
  arrhead h;
  int32_t r = readhead(c, &h, 3, 9, 3, c->numvar, c->numvar);
  // A triplet takes 16 bytes: two 32-bit indices and a double.
  if (!r) r = sized(c, {{h.e3, 16}});
  if (r) return r;
  // Both callers cast the count to 32 bits for the put calls, so a larger one is refused here,
  // before the arrays are allocated.
  if (h.e3 > kMax32) return lrxres_report_err_task_incompatible(__FILE__, __LINE__, c->task);
  *t = h.e3;
  r = readarray(c, b, h.e3, i);
  if (!r) r = readarray(c, b, h.e3, j);
  if (!r) r = readarray(c, b, h.e3, v);
  return r;
}

int32_t readqobj(rctx *c) {
  if (c->qobj) return invalid(c->task);
  c->qobj = true;
  lyraxwtask_scratch b(c->sys);
  int32_t *i = nullptr, *j = nullptr;
  double *v = nullptr;
  int64_t t = 0;
  int32_t r = readtriplets(c, &b, &i, &j, &v, &t);
  return r ? r : LRX_putqobj(c->task, (int32_t)t, i, j, v);
}

int32_t readcfix(rctx *c) {
  arrhead h;
  double v = 0;
  int32_t r = readhead(c, &h, 8, 9, 3, 1, 1);
  // One double after the header makes the member exactly 48 bytes long.
  if (!r) r = sized(c, {{1, 8}});
  if (!r) r = readbytes(c, &v, 8);
  return r ? r : LRX_putcfix(c->task, v);
}

int32_t readc(rctx *c) {
  if (c->c) return invalid(c->task);
  c->c = true;
  arrhead h;
  int32_t r = readhead(c, &h, 8, 9, 3, 1, c->numvar);
  if (!r) r = sized(c, {{c->numvar, 8}});
  // With no variables the member must still have a correct header and size, but there is nothing
  // to allocate or put.
  if (r || c->numvar <= 0) return r;
  lyraxwtask_scratch b(c->sys);
  double *v = nullptr;
  int32_t *idx = b.get<int32_t>(c->numvar);
  if (!idx) return nospace(c->task);
  // The put call takes a list of variables, so the full list 0 to numvar - 1 is built for the
  // dense vector.
  for (int32_t j = 0; j < c->numvar; j++) idx[j] = j;
  r = readarray(c, &b, c->numvar, &v);
  return r ? r : LRX_putclist(c->task, c->numvar, idx, v);
}

// The group has two forms, told apart by the first member: four packed members for the whole
// group, or one triplet member per constraint. Both leave the archive at the member after the
// group.
int32_t readqcon(rctx *c) {
  if (c->qpercon) return invalid(c->task);
  if (is(c, "Task/data/Q/nnz")) {
    lyraxwtask_scratch b(c->sys);
    int64_t *nnz = nullptr, k = 0, qt = 0;
    int32_t *subk = nullptr, *sub = nullptr;
    double *val = nullptr;
    arrhead h;
    int32_t r = readhead(c, &h, 8, 4, 3, -1, -1);
    // k is the number of constraints that have quadratic terms. It is not checked against the
    // header's expected extents, but sized refuses a negative value and ties it to the member's
    // size.
    if (!r) k = h.e2;
    if (!r) r = sized(c, {{k, 8}});
    if (!r) r = readarray(c, &b, k, &nnz);
    // A single count must fit 32 bits because it is cast for LRX_putqconk. The running total qt
    // has its own, larger limit, so that 2 * qt below stays far from overflow.
    for (int64_t t = 0; t < k && !r; t++)
      if (nnz[t] < 0 || nnz[t] > kMax32 || __builtin_add_overflow(qt, nnz[t], &qt) || qt > kMax32 * 4)
        r = invalid(c->task);
    if (r) return r;
    next(c);
    if (!is(c, "Task/data/Q/subk")) return invalid(c->task);
    r = readhead(c, &h, 8, 3, 3, -1, -1);
    // The extents in this header are not compared. The size is what forces one constraint index
    // for each count.
    if (!r) r = sized(c, {{k, 4}});
    if (!r) r = readarray(c, &b, k, &subk);
    if (r) return r;
    next(c);
    if (!is(c, "Task/data/Q/sub")) return invalid(c->task);
    r = readhead(c, &h, 8, 3, 4, 2, qt);
    if (!r) r = sized(c, {{qt, 8}});
    if (!r) r = readarray(c, &b, 2 * qt, &sub);
    if (r) return r;
    next(c);
    if (!is(c, "Task/data/Q/val")) return invalid(c->task);
    r = readhead(c, &h, 8, 9, 4, 1, qt);
    if (!r) r = sized(c, {{qt, 8}});
    if (!r) r = readarray(c, &b, qt, &val);
    // As in the packed matrix store, the qt row indices come before the qt column indices, and at
    // is the start of constraint t's part in rows, columns and values alike.
    for (int64_t t = 0, at = 0; t < k && !r; at += nnz[t], t++) {
      if (subk[t] < 0 || subk[t] >= c->numcon) return invalid(c->task);
      r = LRX_putqconk(c->task, subk[t], (int32_t)nnz[t], sub + at, sub + qt + at, val + at);
    }
    if (!r) next(c);
    return r;
  }
  // One member per constraint, named by its index.
  c->qpercon = true;
  // The loop takes the whole run of members, so with the flag set above, a Q member that turns up
  // later in the archive is refused.
  while (curunder(c, "Task/data/Q")) {
    const char *digits = c->cur->name + strlen("Task/data/Q/");
    int32_t k = -1;
    // The constraint index comes from the name and not from the position, so the members may skip
    // constraints.
    if (!digits[0] || !strenv_parseint32(digits, &k, (int64_t)strlen(digits)) || k < 0 || k >= c->numcon)
      return invalid(c->task);
    lyraxwtask_scratch b(c->sys);
    int32_t *i = nullptr, *j = nullptr;
    double *v = nullptr;
    int64_t t = 0;
    int32_t r = readtriplets(c, &b, &i, &j, &v, &t);
    if (!r) r = LRX_putqconk(c->task, k, (int32_t)t, i, j, v);
    if (r) return r;
    next(c);
  }
  return 0;
}

// The variable (con = false) or constraint group.
int32_t readbounds(rctx *c, bool con) {
  const char *prefix = con ? "Task/data/con/" : "Task/data/var/";
  const int32_t count = con ? c->numcon : c->numvar;
  // The longest name built here, "Task/data/con/boundkey", takes 23 bytes with its terminator.
  char name[32];
  auto member = [&](const char *item) {
    strenv_snprintf(sizeof name, name, "%s%s", prefix, item);
    return is(c, name);
  };
  int32_t r = 0;
  if (member("name")) {
    r = readnames(c, count, con ? LRX_putconname : LRX_putvarname, false);
    if (r) return r;
    next(c);
  }
  lyraxwtask_scratch b(c->sys);
  int32_t *bk = nullptr;
  double *bound = nullptr;
  arrhead h;
  if (!member("boundkey")) return invalid(c->task);
  r = readhead(c, &h, 8, 1, 3, 1, count);
  if (!r) r = sized(c, {{count, 1}});
  // With a count of zero the member must be present and correct, but no buffer is asked for.
  if (!r && count > 0) r = readletters(c, &b, count, &bk, bkfromletter);
  if (r) return r;
  next(c);
  if (!member("bound")) return invalid(c->task);
  r = readhead(c, &h, 8, 9, 3, 2, count);
  if (!r) r = sized(c, {{count, 16}});
  // The two bounds are stored as two runs, not in pairs. With a count of 3, bound[0] to bound[2]
  // go to the first bound argument and bound[3] to bound[5] to the second.
  if (!r && count > 0) r = readarray(c, &b, 2 * (int64_t)count, &bound);
  if (r || count <= 0) return r;
  return con ? LRX_putconboundslice(c->task, 0, count, bk, bound, bound + count)
             : LRX_putvarboundslice(c->task, 0, count, bk, bound, bound + count);
}

int32_t readintvar(rctx *c) {
  arrhead h;
  int32_t r = readhead(c, &h, 8, 3, 3, 1, -1);
  // A list of integer variables cannot be longer than the number of variables. The single indices
  // are left to LRX_putvartype, whose first error ends the loop.
  if (!r && (h.e2 < 0 || h.e2 > c->numvar)) r = invalid(c->task);
  if (!r) r = sized(c, {{h.e2, 4}});
  if (r || h.e2 == 0) return r;
  lyraxwtask_scratch b(c->sys);
  int32_t *idx = nullptr;
  r = readarray(c, &b, h.e2, &idx);
  for (int64_t t = 0; t < h.e2 && !r; t++) r = LRX_putvartype(c->task, idx[t], LRX_VAR_TYPE_INT);
  return r;
}

int32_t readbarvar(rctx *c) {
  // The group is refused when the summary announced no such variables, so numbarvar is positive in
  // the rest of the function.
  if (c->barvar || c->numbarvar <= 0) return invalid(c->task);
  c->barvar = true;
  if (!is(c, "Task/data/barvar/dim")) return invalid(c->task);
  arrhead h;
  lyraxwtask_scratch b(c->sys);
  int32_t *dim = nullptr;
  int32_t r = readhead(c, &h, 8, 3, 3, 1, c->numbarvar);
  if (!r) r = sized(c, {{c->numbarvar, 4}});
  if (!r) r = readarray(c, &b, c->numbarvar, &dim);
  // The variables are appended before the optional name member is read, since the names are put by
  // index on existing variables.
  if (!r) r = LRX_appendbarvars(c->task, c->numbarvar, dim);
  if (r) return r;
  next(c);
  if (is(c, "Task/data/barvar/name")) {
    r = readnames(c, c->numbarvar, LRX_putbarvarname, false);
    if (!r) next(c);
  }
  return r;
}

int32_t readcones(rctx *c) {
  if (c->cone || c->numcone <= 0) return invalid(c->task);
  c->cone = true;
  const int32_t nc = c->numcone;
  // The name member comes first in the group, but the cones it names do not exist until they are
  // appended. The text is therefore kept until the end. It is not scratch memory, so from here on
  // errors are carried in r down to the one free at the end.
  char *names = nullptr;
  uint64_t namesize = 0;
  int32_t r = 0;
  if (is(c, "Task/data/qcone/name")) {
    namesize = c->size;
    r = readtext(c, &names);
    if (r) return r;
    next(c);
  }
  lyraxwtask_scratch b(c->sys);
  int32_t *type = nullptr, *cnt = nullptr, *mem = nullptr, *ignored = nullptr;
  double *par = nullptr;
  arrhead h;
  if (!is(c, "Task/data/qcone/conetype")) r = invalid(c->task);
  if (!r) r = readhead(c, &h, 8, 1, 3, 1, nc);
  if (!r) r = sized(c, {{nc, 1}});
  if (!r) {
    // The buffer has room for 32-bit values but only its first nc bytes are filled. The letters
    // are decoded one at a time in the append loop.
    type = b.get<int32_t>(nc);
    r = type ? readbytes(c, type, (uint64_t)nc) : nospace(c->task);
  }
  if (!r) next(c);
  // This member is optional. Without it, par stays null and the cones are appended with the
  // parameter 0.0.
  if (!r && is(c, "Task/data/qcone/conepar")) {
    r = readhead(c, &h, 8, 9, 3, 1, nc);
    if (!r) r = sized(c, {{nc, 8}});
    if (!r) r = readarray(c, &b, nc, &par);
    if (!r) next(c);
  }
  if (!r && !is(c, "Task/data/qcone/sub")) r = invalid(c->task);
  if (!r) r = readhead(c, &h, 12, 0, 3, nc, c->numvar);
  // The member holds two 32-bit numbers per cone and then one 32-bit member index per element.
  if (!r) r = sized(c, {{nc, 8}, {h.e3, 4}});
  // The member is read as a stream, so this array has to be taken in to reach the counts behind
  // it.
  if (!r) r = readarray(c, &b, nc, &ignored);
  if (!r) r = readarray(c, &b, nc, &cnt);
  if (!r) r = readarray(c, &b, h.e3, &mem);
  const unsigned char *letters = reinterpret_cast<const unsigned char *>(type);
  // at is the start of cone k's members in mem. With counts {3, 2} the second cone takes mem[3]
  // and mem[4]. An unknown letter, a negative count or a slice past the end stops the loop before
  // the append.
  for (int64_t k = 0, at = 0; k < nc && !r; at += cnt[k], k++) {
    const int32_t ct = ctfromletter(letters[k]);
    if (ct < 0 || cnt[k] < 0 || at + cnt[k] > h.e3) {
      r = invalid(c->task);
      break;
    }
    r = LRX_appendcone(c->task, ct, par ? par[k] : 0.0, cnt[k], mem + at);
  }
  if (!r) next(c);
  // Line i names cone i, with the same line rules as in readnames. The text has its own loop here
  // because it was read long before it could be used.
  if (!r && names) {
    char *p = names, *end = names + namesize;
    for (int32_t i = 0; i < nc && p < end && !r; i++) {
      char *e = static_cast<char *>(memchr(p, '\n', (size_t)(end - p)));
      if (!e) e = end;
      p[lyraxrtask_unescape(p, e - p)] = '\0';
      r = LRX_putconename(c->task, i, p);
      p = e + 1;
    }
  }
  SYSENV_FREE(c->sys, names);
  return r;
}

// The "bara" (bara = true) or "barc" group.
int32_t readbarcoef(rctx *c, bool bara) {
  // A reference to the flag of the chosen group, so the test and the setting below serve both.
  bool &once = bara ? c->bara : c->barc;
  if (once) return invalid(c->task);
  once = true;
  if (!is(c, bara ? "Task/data/bara/sparsity" : "Task/data/barc/sparsity")) return invalid(c->task);
  // Cleared at the start because e3 is copied to e before the result of readhead is tested.
  arrhead h = {};
  lyraxwtask_scratch b(c->sys);
  int32_t *ii = nullptr, *jj = nullptr;
  int64_t *ignored = nullptr, *cnt = nullptr, *mat = nullptr;
  double *w = nullptr;
  int32_t r = readhead(c, &h, 2, 0, 3, bara ? c->numcon : 1, c->numbarvar);
  // The number of positions in the sparsity member. h is used again for the alpha header, so the
  // value is kept separately.
  const int64_t e = h.e3;
  if (!r) r = sized(c, {{e, 8}});
  if (!r) r = readarray(c, &b, e, &ii);
  if (!r) r = readarray(c, &b, e, &jj);
  if (r) return r;
  next(c);
  if (!is(c, bara ? "Task/data/bara/alpha" : "Task/data/barc/alpha")) return invalid(c->task);
  // Row t of this array belongs to position t of the sparsity member, hence e rows. Its columns
  // are the stored symmetric matrices.
  r = readhead(c, &h, 12, 9, 4, e, c->numsymmat);
  // A row takes two 64-bit numbers. An element takes a 64-bit matrix index and a double weight.
  if (!r) r = sized(c, {{e, 16}, {h.e3, 16}});
  if (!r) r = readarray(c, &b, e, &ignored);
  if (!r) r = readarray(c, &b, e, &cnt);
  if (!r) r = readarray(c, &b, h.e3, &mat);
  if (!r) r = readarray(c, &b, h.e3, &w);
  for (int64_t t = 0, at = 0; t < e && !r; at += cnt[t], t++) {
    // The counts are 64 bits wide here, so the test compares with what is left, h.e3 - at, where
    // at + cnt[t] could overflow. A position without elements is refused as well.
    if (cnt[t] <= 0 || cnt[t] > h.e3 - at || (!bara && (jj[t] < 0 || jj[t] >= c->numbarvar))) return invalid(c->task);
    r = bara ? LRX_putbaraij(c->task, ii[t], jj[t], cnt[t], mat + at, w + at)
             : LRX_putbarcj(c->task, jj[t], cnt[t], mat + at, w + at);
  }
  if (!r) next(c);
  return r;
}

// One data member or group, the archive left at the member after it.
int32_t readdatamember(rctx *c) {
  const char *name = c->cur->name;
  int32_t r;
  if (under(name, "Task/data/MatrixStore")) return readsymmat(c);
  if (under(name, "Task/data/Q")) return readqcon(c);
  if (under(name, "Task/data/var") || under(name, "Task/data/con")) {
    r = readbounds(c, under(name, "Task/data/con"));
    if (!r) next(c);
    return r;
  }
  if (under(name, "Task/data/barvar")) return readbarvar(c);
  if (under(name, "Task/data/qcone")) return readcones(c);
  if (under(name, "Task/data/bara")) return readbarcoef(c, true);
  if (under(name, "Task/data/barc")) return readbarcoef(c, false);
  // The single members need the full name, so "Task/data/c" cannot be taken for a member of the
  // "con" group.
  if (!strcmp(name, "Task/data/A"))
    r = reada(c);
  else if (!strcmp(name, "Task/data/Qobj"))
    r = readqobj(c);
  else if (!strcmp(name, "Task/data/cfix"))
    r = readcfix(c);
  else if (!strcmp(name, "Task/data/c"))
    r = readc(c);
  else if (!strcmp(name, "Task/data/intvar"))
    r = readintvar(c);
  else
    return invalid(c->task);
  if (!r) next(c);
  return r;
}

// ---------------------------------------------------------------------------
// Parameter members.

bool blank(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; }

// Both name and value must be terminated, and value must be writable because strings are unescaped
// in place. An unknown name or a bad value sets nothing. A nonzero result, also one that comes
// from a report call, ends the loop in readparams.
int32_t applyparam(rctx *c, int32_t kind, const char *name, char *value, int64_t valuelen) {
  lyraxtask *task = c->task;
  int32_t index = 0, known = 0, valid = 0;
  if (kind == 0) {
    int32_t v = 0;
    constnames_iparfromtext(name, value, &index, &v, &known, &valid);
    if (!known) return c->localinfo ? lrxres_report_wrn_param_name_int(__FILE__, __LINE__, task, name) : 0;
    if (!valid) return c->localinfo ? lrxres_report_wrn_param_str_value(__FILE__, __LINE__, task, value, name) : 0;
    // The file's value for this parameter is dropped, so the task keeps its own setting.
    return index == LRX_IPAR_LOG_LOCAL_INFO ? 0 : LRX_putintparam(task, index, v);
  }
  if (kind == 1) {
    double v = 0;
    constnames_dparfromtext(name, value, &index, &v, &known, &valid);
    if (!known) return c->localinfo ? lrxres_report_wrn_param_name_dou(__FILE__, __LINE__, task, name) : 0;
    if (!valid) return c->localinfo ? lrxres_report_wrn_param_str_value(__FILE__, __LINE__, task, value, name) : 0;
    return LRX_putdouparam(task, index, v);
  }
  constnames_sparfromtext(name, &index, &known);
  if (!known) return c->localinfo ? lrxres_report_wrn_param_name_str(__FILE__, __LINE__, task, name) : 0;
  // Unescaping comes before the check for protected parameters, so that the comparison there sees
  // the text in the form in which it would be stored.
  value[lyraxrtask_unescape(value, valuelen)] = '\0';
  if (lyraxparam_isprotectedspar(index)) {
    // A file never sets these. An empty value (the writer's form of the access
    // token) or the task's own value asks for nothing, so it needs no refusal.
    const char *now = lyraxparam_getspar(task, index);
    return !value[0] || strcmp(now ? now : "", value) == 0 ? 0 : lyraxparam_refuseprotectedspar(task, index);
  }
  return LRX_putstrparam(task, index, value);
}

// Parses lines of the form name = value, with optional blanks around the sign. Empty lines before
// an entry are skipped, and an empty member is accepted.
int32_t readparams(rctx *c, int32_t kind) {
  char *text = nullptr;
  int32_t r = readtext(c, &text);
  if (r) return r;
  char *p = text, *end = text + c->size;
  while (p < end && !r) {
    while (p < end && blank(*p)) p++;
    // Reached when nothing but blanks follows the last entry, which is refused. After a single
    // final line feed, p is already at end and the outer loop stops before this.
    if (p == end) {
      r = invalid(c->task);
      break;
    }
    char *name = p;
    while (p < end && !blank(*p) && *p != '=') p++;
    // The end is just noted here. It may be the '=' itself, and ending the name now would wipe out
    // the sign that the next test looks for.
    char *nameend = p;
    while (p < end && *p != '=' && *p != '\n') p++;
    if (p == end || *p != '=') {
      r = invalid(c->task);
      break;
    }
    p++;
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r')) p++;
    // The skip before this does not cross a line feed, so an empty value stays on its own line.
    // Blanks at the end of the line remain part of the value.
    char *value = p;
    char *e = static_cast<char *>(memchr(p, '\n', (size_t)(end - p)));
    if (!e) e = end;
    *nameend = '\0';
    *e = '\0';  // the line feed, or the terminator after the member
    r = applyparam(c, kind, name, value, e - value);
    p = e + 1;
  }
  SYSENV_FREE(c->sys, text);
  return r;
}

// ---------------------------------------------------------------------------
// Solution members.

// Status words: the index in the list gives the value, -1 when unknown.
int32_t findword(const char *text, int64_t len, const char *const *words, const int32_t *values, int32_t count) {
  // The lengths must agree before the bytes are compared, so a word that is the beginning of
  // another, like "PRIM_FEAS_CER" and "PRIM_FEAS", does not match it, and memcmp stays within the
  // text.
  for (int32_t i = 0; i < count; i++)
    if ((int64_t)strlen(words[i]) == len && memcmp(words[i], text, (size_t)len) == 0) return values[i];
  return -1;
}

// Expects two lines, "prosta=" and then "solsta=", each followed by exactly one of the known
// words. A blank or carriage return after the word makes it unknown.
int32_t readstatus(rctx *c, int32_t *prosta, int32_t *solsta) {
  static const char *const pw[] = {"UNKNOWN",     "PRIM_AND_DUAL_FEAS",   "PRIM_FEAS",
                                   "DUAL_FEAS",   "PRIM_INFEAS",          "DUAL_INFEAS",
                                   "PRIM_AND_DUAL_INFEAS", "ILL_POSED", "NEAR_PRIM_AND_DUAL_FEAS",
                                   "NEAR_PRIM_FEAS", "NEAR_DUAL_FEAS", "PRIM_INFEAS_OR_UNBOUNDED"};
  // Parallel to pw. The three NEAR_ words are accepted but give 0, the value of UNKNOWN, and the
  // last word gives 8.
  static const int32_t pv[] = {0, 1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 8};
  static const char *const sw[] = {"UNKNOWN",           "OPTIMAL",
                                   "PRIM_FEAS",         "DUAL_FEAS",
                                   "PRIM_AND_DUAL_FEAS", "PRIM_INFEAS_CER",
                                   "DUAL_INFEAS_CER",   "INTEGER_OPTIMAL",
                                   "NEAR_INTEGER_OPTIMAL", "NEAR_OPTIMAL",
                                   "NEAR_PRIM_FEAS",    "NEAR_DUAL_FEAS",
                                   "NEAR_PRIM_AND_DUAL_FEAS", "NEAR_PRIM_INFEAS_CER",
                                   "NEAR_DUAL_INFEAS_CER"};
  // Parallel to sw. INTEGER_OPTIMAL, at position 7, has the value 9, and the NEAR_ words after it
  // give 0.
  static const int32_t sv[] = {0, 1, 2, 3, 4, 5, 6, 9, 0, 0, 0, 0, 0, 0, 0};
  char *text = nullptr;
  int32_t r = readtext(c, &text);
  if (r) return r;
  const char *p = text, *end = text + c->size;
  for (int32_t line = 0; line < 2 && !r; line++) {
    const char *eq = static_cast<const char *>(memchr(p, '=', (size_t)(end - p)));
    const char *key = line == 0 ? "prosta" : "solsta";
    // Both keys have six characters, so the sign must be at offset 6. Finding it there also proves
    // that six bytes can be compared.
    if (!eq || eq - p != 6 || memcmp(p, key, 6) != 0) {
      r = invalid(c->task);
      break;
    }
    const char *v = eq + 1;
    const char *e = static_cast<const char *>(memchr(v, '\n', (size_t)(end - v)));
    if (!e) e = end;
    const int32_t value = line == 0 ? findword(v, e - v, pw, pv, 12) : findword(v, e - v, sw, sv, 15);
    if (value < 0) r = invalid(c->task);
    (line == 0 ? *prosta : *solsta) = value;
    // When the first line has no line feed, p becomes end. The search for the second sign then
    // looks at zero bytes and the text is refused.
    p = e < end ? e + 1 : end;
  }
  SYSENV_FREE(c->sys, text);
  return r;
}

// Items of a group, in the order of the seen flags.
enum { S_SKX, S_SKC, S_SKN, S_XX, S_XC, S_Y, S_SLC, S_SUC, S_SLX, S_SUX, S_SNX, S_COUNT };

// Collects the items of one solution, so that they can come in any order and be put into the task
// together once the group is known to be complete.
struct group {
  // One buffer for the three kinds of status keys, one after the other. readgroup sets the
  // pointers into it.
  int32_t *sk = nullptr;  // skc (m), skx (n), skn (nc)
  double *v = nullptr;    // xc, xx, y, slc, suc, slx, sux, snx
  double *barx = nullptr, *bars = nullptr;
  // Marks the items that were read, for the completeness check. The status and the bar items have
  // no flag here, as they are optional.
  bool seen[S_COUNT] = {};
  bool status = false;
  int32_t prosta = 0, solsta = 0;
};

// Takes the members under prefix up to the first one outside it. len is the number of doubles in
// one full bar item, or -1 when that number overflowed. apply tells whether the file's two
// statuses are stored in the task.
int32_t readgroup(rctx *c, int32_t sol, const char *prefix, int32_t m, int32_t n, int32_t nc, int32_t nb,
                  int64_t len, int32_t apply) {
  group g;
  // Four vectors have length m (xc, y, slc, suc) and four have length n (xx, slx, sux, snx). With
  // m = 2 and n = 3 there are 20 doubles, starting at xc 0, xx 2, y 5, slc 7, suc 9, slx 11, sux
  // 14 and snx 17.
  const int64_t nsk = (int64_t)m + n + nc, nv = 4 * ((int64_t)m + n);
  if (nsk > 0) g.sk = SYSENV_CALLOC(c->sys, int32_t, nsk);
  if (nv > 0) g.v = SYSENV_CALLOC(c->sys, double, nv);
  // A missing buffer is an error only when its length is above zero. The pointers into it are then
  // null and the loops below read nothing into them.
  int32_t r = ((nsk > 0 && !g.sk) || (nv > 0 && !g.v)) ? nospace(c->task) : 0;
  int32_t *skc = g.sk, *skx = g.sk ? g.sk + m : nullptr, *skn = g.sk ? g.sk + m + n : nullptr;
  double *xc = g.v, *xx = g.v ? xc + m : nullptr, *y = g.v ? xx + n : nullptr, *slc = g.v ? y + m : nullptr,
         *suc = g.v ? slc + m : nullptr, *slx = g.v ? suc + m : nullptr, *sux = g.v ? slx + n : nullptr,
         *snx = g.v ? sux + n : nullptr;
  auto match = [&](const char *pattern) { return lyraxrtask_matchname(c->cur->name, pattern); };
  while (!r && curunder(c, prefix)) {
    const char *item = c->cur->name + strlen(prefix) + 1;
    arrhead h;
    if (match("Task/solution/*/status")) {
      r = readstatus(c, &g.prosta, &g.solsta);
      g.status = true;
    } else if (match("Task/solution/*/sk?")) {
      int32_t which = !strcmp(item, "skx") ? S_SKX : !strcmp(item, "skc") ? S_SKC : !strcmp(item, "skn") ? S_SKN : -1;
      if (which < 0) {
        r = invalid(c->task);
        break;
      }
      const int32_t count = which == S_SKX ? n : which == S_SKC ? m : nc;
      int32_t *dst = which == S_SKX ? skx : which == S_SKC ? skc : skn;
      r = readhead(c, &h, 8, 1, 3, 1, count);
      if (!r) r = sized(c, {{count, 1}});
      if (!r && count > 0) {
        r = readbytes(c, dst, (uint64_t)count);
        const unsigned char *l = reinterpret_cast<const unsigned char *>(dst);
        // The letters are widened in place from the last one down, for the same reason as in
        // readletters.
        for (int64_t i = count - 1; i >= 0 && !r; i--) dst[i] = skfromletter(l[i]);
      }
      g.seen[which] = true;
    } else if (match("Task/solution/*/barx") || match("Task/solution/*/bars")) {
      const bool x = item[3] == 'x';
      r = len < 0 ? invalid(c->task) : readhead(c, &h, 0, 9, 3, -1, -1);
      // The element count must be the one worked out from the task's own dimensions, because the
      // data is later cut up by those dimensions.
      if (!r && h.e3 != len) r = invalid(c->task);
      if (!r) r = sized(c, {{len, 8}});
      if (!r && len > 0) {
        double *&dst = x ? g.barx : g.bars;
        // The buffer is allocated once and used again if the same item comes twice.
        if (!dst) dst = SYSENV_ALLOC(c->sys, double, len);
        r = dst ? readbytes(c, dst, (uint64_t)len * 8) : nospace(c->task);
      }
    } else if (match("Task/solution/*/barx/*") || match("Task/solution/*/bars/*")) {
      const char *run = item[3] == 'x' ? "Task/solution/*/barx/*" : "Task/solution/*/bars/*";
      for (int32_t pos = 0; !r && c->cur && curunder(c, prefix) && lyraxrtask_matchname(c->cur->name, run); pos++) {
        // The 6 is the length of "/barx/" or "/bars/". The members must be numbered 0, 1, 2 and so
        // on, and next passes over their bytes.
        const char *digits = c->cur->name + strlen(prefix) + 6;
        int32_t k = -1;
        if (!digits[0] || !strenv_parseint32(digits, &k, (int64_t)strlen(digits)) || k != pos)
          r = invalid(c->task);
        else
          next(c);
      }
      continue;  // the run has taken its members
    } else if (match("Task/solution/*/*")) {
      static const char *const words[] = {"xx", "xc", "y", "slc", "suc", "slx", "sux", "snx"};
      static const int32_t which[] = {S_XX, S_XC, S_Y, S_SLC, S_SUC, S_SLX, S_SUX, S_SNX};
      double *dsts[] = {xx, xc, y, slc, suc, slx, sux, snx};
      int32_t w = -1;
      for (int32_t i = 0; i < 8; i++)
        if (!strcmp(item, words[i])) w = i;
      if (w < 0) {
        r = invalid(c->task);
        break;
      }
      // Position 0 (xx) and positions 5 to 7 (slx, sux, snx) belong to variables and have length
      // n. Positions 1 to 4 (xc, y, slc, suc) belong to constraints and have length m.
      const int32_t count = (w == 0 || w >= 5) ? n : m;
      r = readhead(c, &h, 8, 9, 3, 1, count);
      if (!r) r = sized(c, {{count, 8}});
      if (!r && count > 0) r = readbytes(c, dsts[w], (uint64_t)count * 8);
      g.seen[which[w]] = true;
    } else {
      r = invalid(c->task);
    }
    if (r) break;
    next(c);
    if (tarfile_status(c->tar) && !c->cur) break;
  }
  if (!r) {
    // An integer solution may lack the items slc, suc, slx, sux and snx. The other two kinds need
    // them wherever the matching count is above zero.
    const bool itg = sol == LRX_SOL_ITG;
    bool ok = true;
    if (m > 0) ok = ok && g.seen[S_SKC] && g.seen[S_XC] && g.seen[S_Y] && (itg || (g.seen[S_SLC] && g.seen[S_SUC]));
    if (n > 0) ok = ok && g.seen[S_SKX] && g.seen[S_XX] && (itg || (g.seen[S_SLX] && g.seen[S_SUX]));
    if (nc > 0) ok = ok && g.seen[S_SKN];
    if (n > 0 && nc > 0 && !itg) ok = ok && g.seen[S_SNX];
    if (!ok) r = invalid(c->task);
  }
  if (!r) {
    r = LRX_putsolution(c->task, sol, skc, skx, skn, xc, xx, y, slc, suc, slx, sux, snx);
    if (sol != LRX_SOL_ITG) {
      for (int32_t pass = 0; pass < 2 && !r; pass++) {
        const double *src = pass ? g.bars : g.barx;
        // A matrix of dimension d is stored as one triangle of d(d + 1)/2 numbers. With dimensions
        // 3 and 2 the first takes 6 and the second starts at 6, for a total of 9, the len that
        // readsolutions computed.
        int64_t at = 0;
        for (int32_t j = 0; src && j < nb && !r; j++) {
          r = pass ? LRX_putbarsj(c->task, sol, j, src + at) : LRX_putbarxj(c->task, sol, j, src + at);
          const int64_t d = lyraxdat_getbarvardim(c->task, j);
          at += d * (d + 1) / 2;
        }
      }
    }
    // Task files are read with apply 0, which leaves the statuses of the file unused. A solver
    // result is read with apply 1.
    if (apply && g.status) {
      lyraxsol_setprosta(c->task, sol, g.prosta);
      lyraxsol_setsolsta(c->task, sol, g.solsta);
    }
  }
  // Failures above set r and leave the loop without returning, so the buffers are freed here on
  // every path.
  SYSENV_FREE(c->sys, g.sk);
  SYSENV_FREE(c->sys, g.v);
  SYSENV_FREE(c->sys, g.barx);
  SYSENV_FREE(c->sys, g.bars);
  return r;
}

// The dimensions are asked from the task itself. That is why this works for a task file just read
// as well as for an archive read into an existing task.
int32_t readsolutions(rctx *c, int32_t apply) {
  if (!curunder(c, "Task/solution")) return 0;
  int32_t m = 0, n = 0, nc = 0, nb = 0;
  int32_t r = LRX_getnumvar(c->task, &n);
  if (!r) r = LRX_getnumcon(c->task, &m);
  if (!r) r = LRX_getnumcone(c->task, &nc);
  if (!r) r = LRX_getnumbarvar(c->task, &nb);
  int64_t len = 0;
  for (int32_t j = 0; j < nb && !r; j++) {
    int32_t d = 0;
    r = LRX_getdimbarvarj(c->task, j, &d);
    const int64_t t = (int64_t)d * (d + 1) / 2;
    // Once the sum overflows, len becomes -1 and the first test keeps it there. readgroup then
    // refuses a whole bar item, while the other items can still be read.
    if (len >= 0 && __builtin_add_overflow(len, t, &len)) len = -1;
  }
  // readgroup takes members until the prefix changes, so the groups may come in any order. A name
  // directly under "Task/solution" that belongs to none of the three is refused.
  while (!r && curunder(c, "Task/solution")) {
    const char *name = c->cur->name;
    if (under(name, "Task/solution/basic"))
      r = readgroup(c, LRX_SOL_BAS, "Task/solution/basic", m, n, nc, nb, len, apply);
    else if (under(name, "Task/solution/interior"))
      r = readgroup(c, LRX_SOL_ITR, "Task/solution/interior", m, n, nc, nb, len, apply);
    else if (under(name, "Task/solution/integer"))
      r = readgroup(c, LRX_SOL_ITG, "Task/solution/integer", m, n, nc, nb, len, apply);
    else
      r = invalid(c->task);
  }
  return r;
}

// ---------------------------------------------------------------------------
// The summary.

struct summary {
  // The zeros stand for keys that the text does not have. Of these four, numvar and numcon are
  // required, while numbarvar and numcone may be missing.
  int32_t numvar = 0, numbarvar = 0, numcon = 0, numcone = 0;
  int64_t numanz = 0, numqnz = 0, numsymmat = 0;
  double tol = 1e-12;
  // tolgiven separates a tolerance found in the file from the default above, and the task's own
  // tolerance is replaced only in the first case. v holds the four parts of the version.
  int32_t tolgiven = 0, v[4] = {0, 0, 0, 0}, sense = 0;
};

bool isalnum_ascii(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
}

int32_t parseversion(const char *v, int32_t out[4]) {
  int32_t got[4] = {0, 0, 0, 0};
  const char *p = v;
  for (int32_t k = 0; k < 4; k++) {
    if (*p < '0' || *p > '9') return 0;
    const char *s = p;
    while (*p >= '0' && *p <= '9') p++;
    if (!strenv_parseint32(s, &got[k], p - s)) return 0;
    if (k < 3) {
      if (*p == '.')
        p++;
      else if (*p)
        return 0;
    } else if (*p && *p != '.') {
      return 0;
    }
  }
  memcpy(out, got, sizeof got);
  return 1;
}

// Parses lines of the form key=value in place, so text must be writable and have a byte after its
// size for the last terminator. The fields are filled as they are met, so on failure s may hold
// some of them.
int32_t parseinfo(lyraxtask *task, char *text, int64_t size, int32_t applynames, summary *s) {
  bool seenvar = false, seencon = false, seencone = false, seenanz = false, seensense = false;
  char *p = text, *end = text + size;
  while (p < end) {
    while (p < end && blank(*p)) p++;
    if (p == end) break;
    char *key = p;
    while (p < end && isalnum_ascii(*p)) p++;
    // The sign must follow the key directly. Unlike in a parameter member, a blank between them is
    // refused.
    if (p == end || *p != '=') return invalid(task);
    *p++ = '\0';
    char *value = p;
    char *e = static_cast<char *>(memchr(p, '\n', (size_t)(end - p)));
    if (!e) e = end;
    const int64_t vlen = lyraxrtask_unescape(value, e - value);
    value[vlen] = '\0';
    p = e < end ? e + 1 : end;
    // A second numvar, numcon or numcone is refused. Without a seen flag, as for numbarvar, a
    // repeated key replaces the earlier value. A number that cannot be read is reported as an
    // incompatible task, not as an invalid file.
    auto int32field = [&](int32_t *field, bool *seen) -> int32_t {
      if (seen && *seen) return invalid(task);
      if (seen) *seen = true;
      return strenv_parseint32(value, field, vlen) ? 0 : lrxres_report_err_task_incompatible(__FILE__, __LINE__, task);
    };
    auto int64field = [&](int64_t *field) -> int32_t {
      return strenv_parseint64(value, field, vlen) ? 0 : lrxres_report_err_task_incompatible(__FILE__, __LINE__, task);
    };
    int32_t r = 0;
    if (!strcmp(key, "numvar"))
      r = int32field(&s->numvar, &seenvar);
    else if (!strcmp(key, "numcon"))
      r = int32field(&s->numcon, &seencon);
    else if (!strcmp(key, "numcone"))
      r = int32field(&s->numcone, &seencone);
    else if (!strcmp(key, "numbarvar"))
      r = int32field(&s->numbarvar, nullptr);
    else if (!strcmp(key, "numanz")) {
      r = int64field(&s->numanz);
      seenanz = true;
    } else if (!strcmp(key, "numqnz"))
      r = int64field(&s->numqnz);
    else if (!strcmp(key, "numsymmat")) {
      // An unreadable count is taken as 0 here, where the other counts would end the read.
      if (!strenv_parseint64(value, &s->numsymmat, vlen)) s->numsymmat = 0;
    } else if (!strcmp(key, "atruncatetol")) {
      s->tol = strtod(value, nullptr);
      s->tolgiven = 1;
    } else if (!strcmp(key, "objsense")) {
      if (!strcmp(value, "MIN"))
        s->sense = LRX_OBJECTIVE_SENSE_MINIMIZE;
      else if (!strcmp(value, "MAX"))
        s->sense = LRX_OBJECTIVE_SENSE_MAXIMIZE;
      else
        r = invalid(task);
      seensense = true;
    } else if (!strcmp(key, "version")) {
      if (!parseversion(value, s->v)) r = invalid(task);
    } else if (!strcmp(key, "taskname")) {
      // With applynames zero the name is parsed and dropped, so reading a solver result does not
      // rename the task or its objective.
      if (applynames) r = LRX_puttaskname(task, value);
    } else if (!strcmp(key, "objname")) {
      if (applynames) r = LRX_putobjname(task, value);
    }
    // A key that matches none of the tests leaves r at 0 and is passed over.
    if (r) return r;
  }
  return seenvar && seencon && seenanz && seensense ? 0 : invalid(task);
}

int32_t readinfo(rctx *c, int32_t applynames, summary *s) {
  // An archive without a first member is reported as incompatible. One that starts with some other
  // member is reported as invalid.
  if (!c->cur) return lrxres_report_err_task_incompatible(__FILE__, __LINE__, c->task);
  if (!is(c, "Task/INFO")) return invalid(c->task);
  char *text = nullptr;
  int32_t r = readtext(c, &text);
  if (r) return r;
  r = parseinfo(c->task, text, (int64_t)c->size, applynames, s);
  SYSENV_FREE(c->sys, text);
  return r;
}

// Constraints and variables are created here, because the data members that follow put bounds,
// names and coefficients on them by index. The tolerance is set ahead of any matrix values.
int32_t applysummary(lyraxtask *task, const summary &s) {
  int32_t r = 0;
  if (s.tolgiven) r = LRX_putatruncatetol(task, s.tol);
  if (!r) r = LRX_appendcons(task, s.numcon);
  if (!r) r = LRX_appendvars(task, s.numvar);
  if (!r) r = LRX_putmaxnumcone(task, s.numcone);
  if (!r) r = LRX_putmaxnumbarvar(task, s.numbarvar);
  if (!r) r = LRX_putmaxnumanz(task, s.numanz);
  if (!r) r = LRX_putmaxnumqnz(task, s.numqnz);
  if (!r) r = LRX_putobjsense(task, s.sense);
  return r;
}

// The stages follow the order of the archive: summary, "Task/META" members (skipped), data,
// solutions, parameters. Each takes its run of members and hands over at the first that does not
// fit, so a member placed before its stage is not found later.
int32_t readstages(rctx *c, int32_t partmask) {
  summary s;
  int32_t r = readinfo(c, 1, &s);
  if (!r) r = applysummary(c->task, s);
  if (r) return r;
  c->numvar = s.numvar;
  c->numcon = s.numcon;
  c->numcone = s.numcone;
  c->numbarvar = s.numbarvar;
  c->numanz = s.numanz;
  c->numqnz = s.numqnz;
  c->numsymmat = s.numsymmat;
  next(c);
  while (curunder(c, "Task/META")) next(c);
  while (!r && curunder(c, "Task/data")) {
    r = readdatamember(c);
    // A data reader can succeed and the step to the next member still fail. Any status other than
    // a clean end is caught here, before the loop takes a null cur for the end of the data.
    if (!r && tarfile_status(c->tar) && tarfile_status(c->tar) != TARFILE_END) r = invalid(c->task);
  }
  if (!r) r = readsolutions(c, 0);
  while (!r && curunder(c, "Task/parameter")) {
    // Without this flag the parameter members are stepped over unread, and their names are not
    // checked either.
    if (partmask & LYRAXRTASK_PARAMS) {
      const char *name = c->cur->name;
      const int32_t kind = !strcmp(name, "Task/parameter/iparam")   ? 0
                           : !strcmp(name, "Task/parameter/dparam") ? 1
                           : !strcmp(name, "Task/parameter/sparam") ? 2
                                                                    : -1;
      r = kind < 0 ? invalid(c->task) : readparams(c, kind);
    }
    if (!r) next(c);
  }
  // The loops end in the same way on a clean end and on a bad header, so the status is asked once
  // more.
  if (!r && tarfile_status(c->tar) == TARFILE_EHEADER) r = invalid(c->task);
  return r;
}

// ---------------------------------------------------------------------------
// The solver-result archive: summary, the three information tables, solutions.

// The tables of one kind of information items, read but not yet stored.
struct infotable {
  // The archive member with the item names, one to a line, and the member with their values in the
  // same order.
  const char *list, *member;
  int32_t etype;
  uint64_t width;
  // Gives the item's index for a name and returns zero when the name is unknown.
  int32_t (*lookup)(const char *, int32_t *);
  int64_t count = 0;
  int32_t *index = nullptr;  // item of each line, -1 for a name this system lacks
  // Raw bytes: the value of line i starts at i * width. They are copied into a typed variable when
  // stored, so the buffer needs no alignment.
  unsigned char *values = nullptr;
};

// Reads one names member and its values member. text and cap are the names
// buffer shared by the kinds, grown only when a later member is larger.
int32_t readinfotable(rctx *c, infotable *k, char **text, uint64_t *cap) {
  if (!is(c, k->list)) return invalid(c->task);
  const uint64_t size = c->size;
  if (size > (uint64_t)INT64_MAX - 1) return invalid(c->task);
  // The old buffer is freed before the new one is asked for, as its contents are no longer needed.
  // An empty member keeps what is there, and text may then still be null, because no byte is read
  // or looked at.
  if (size > 0 && size + 1 > *cap) {
    SYSENV_FREE(c->sys, *text);
    *cap = 0;
    *text = SYSENV_ALLOC(c->sys, char, size + 1);
    if (!*text) return nospace(c->task);
    *cap = size + 1;
  }
  int32_t r = readbytes(c, *text, size);
  if (r) return r;
  char *t = *text;
  int64_t k64 = 0;
  // Counts the line feeds, so "a\nb\nc" gives 2 items.
  for (uint64_t i = 0; i < size; i++) k64 += t[i] == '\n';
  k->count = k64;
  if (k64 > 0) {
    uint64_t bytes = 0;
    if (__builtin_mul_overflow((uint64_t)k64, k->width, &bytes)) return invalid(c->task);
    k->index = SYSENV_ALLOC(c->sys, int32_t, k64);
    k->values = SYSENV_ALLOC(c->sys, unsigned char, bytes);
    if (!k->index || !k->values) return nospace(c->task);
    // Lines are split in place; a last line without its line feed has no value and is ignored.
    char *line = t;
    for (int64_t i = 0; i < k64; i++) {
      // A line feed is sure to be found, because the loop runs exactly as many times as they were
      // counted.
      char *e = static_cast<char *>(memchr(line, '\n', (size_t)(t + size - line)));
      *e = '\0';
      int32_t item = -1;
      // An unknown name keeps its place with -1, so the values of the lines after it still match
      // their names.
      if (!k->lookup(line, &item)) item = -1;
      k->index[i] = item;
      line = e + 1;
    }
  }
  next(c);
  if (!is(c, k->member)) return invalid(c->task);
  arrhead h;
  // The values member must hold one value for every counted line, the unknown names included.
  r = readhead(c, &h, 8, k->etype, 3, 1, k64);
  if (!r) r = sized(c, {{k64, (int64_t)k->width}});
  if (!r && k64 > 0) r = readbytes(c, k->values, (uint64_t)k64 * k->width);
  if (!r) next(c);
  return r;
}

// Reads a result into a task that already has its problem. The summary is read without applying
// names, and its four dimensions must be those of the task, since the solutions are put by index.
int32_t readsolverresult(rctx *c) {
  summary s;
  int32_t r = readinfo(c, 0, &s);
  if (r) return r;
  int32_t n = 0, m = 0, nc = 0, nb = 0;
  r = LRX_getnumvar(c->task, &n);
  if (!r) r = LRX_getnumcon(c->task, &m);
  if (!r) r = LRX_getnumcone(c->task, &nc);
  if (!r) r = LRX_getnumbarvar(c->task, &nb);
  if (!r && s.tolgiven) r = LRX_putatruncatetol(c->task, s.tol);
  if (r) return r;
  if (s.numvar != n || s.numcon != m || s.numcone != nc || s.numbarvar != nb)
    return lrxres_report_err_task_incompatible(__FILE__, __LINE__, c->task);
  next(c);
  infotable kinds[3] = {
      {"Task/information/doubleitems", "Task/information/double", 9, 8, constnames_nametodinf},
      {"Task/information/intitems", "Task/information/int", 3, 4, constnames_nametoiinf},
      {"Task/information/longitems", "Task/information/long", 4, 8, constnames_nametoliinf}};
  char *text = nullptr;
  uint64_t cap = 0;
  // Failures leave the loop with a break, so that the frees below are reached.
  for (infotable &k : kinds) {
    r = readinfotable(c, &k, &text, &cap);
    if (r) break;
  }
  if (!r) {
    // Storing waits until all three tables have been read, so an archive that fails in one of them
    // changes no information item.
    for (const infotable &k : kinds) {
      for (int64_t i = 0; i < k.count; i++) {
        if (k.index[i] < 0) continue;
        const unsigned char *v = k.values + (uint64_t)i * k.width;
        if (k.etype == 9) {
          double x;
          memcpy(&x, v, 8);
          lyraxinfo_putdinf(c->task, k.index[i], x);
        } else if (k.etype == 3) {
          int32_t x;
          memcpy(&x, v, 4);
          lyraxinfo_putiinf(c->task, k.index[i], x);
        } else {
          int64_t x;
          memcpy(&x, v, 8);
          lyraxinfo_putliinf(c->task, k.index[i], x);
        }
      }
    }
  }
  SYSENV_FREE(c->sys, text);
  for (infotable &k : kinds) {
    SYSENV_FREE(c->sys, k.index);
    SYSENV_FREE(c->sys, k.values);
  }
  if (r) return r;
  // The solutions are optional. An archive that ends cleanly after the tables is accepted, and a
  // bad header in that place is an error.
  if (!c->cur) return tarfile_status(c->tar) == TARFILE_EHEADER ? invalid(c->task) : 0;
  if (!curunder(c, "Task/solution")) return invalid(c->task);
  return readsolutions(c, 1);
}

}  // namespace

// Works in place, since the write position does not pass the read position, and returns the new
// length without writing a terminator. The six characters a\x41b become aAb, length 3.
int64_t lyraxrtask_unescape(char *text, int64_t length) {
  int64_t out = 0;
  for (int64_t i = 0; i < length; i++) {
    char ch = text[i];
    if (ch != '\\') {
      text[out++] = ch;
      continue;
    }
    if (++i >= length) break;  // a lone backslash at the end is dropped
    switch (text[i]) {
      case 'n': text[out++] = '\n'; break;
      case 'r': text[out++] = '\r'; break;
      case 't': text[out++] = '\t'; break;
      case 'x': {
        // Both digits are looked up within length, so an escape cut off by the end of the text is
        // noticed. With no digit at all, just the backslash and the x are dropped.
        const int hi = i + 1 < length ? hexdigit(text[i + 1]) : -1;
        const int lo = i + 2 < length ? hexdigit(text[i + 2]) : -1;
        if (hi >= 0 && lo >= 0) {
          text[out++] = (char)(hi * 16 + lo);
          i += 2;
        } else if (hi >= 0) {
          i += 1;  // an incomplete escape goes, its one digit with it
        }
        break;
      }
      // A backslash before any other character gives that character, so two backslashes give one.
      default: text[out++] = text[i]; break;
    }
  }
  return out;
}

int32_t lyraxrtask_matchname(const char *name, const char *pattern) {
  const char *n = name, *p = pattern;
  while (*p) {
    if (p[0] == '.' && p[1] == '.' && p[2] == '.') return 1;
    if (*p == '*') {
      // The run ends at the first character equal to the one after the '*'. "*b" therefore does
      // not match "abb": the run stops at the first b, and the second is left over. At the end of
      // the pattern, stop is '\0' and the run goes to the next '/' or the end.
      const char stop = p[1];
      while (*n && *n != '/' && *n != stop) n++;
      p++;
    } else if (*p == '?') {
      if (!*n || *n == '/') return 0;
      n++;
      p++;
    } else if (*p == '.') {
      if (!*n) return 0;
      n++;
      p++;
    } else {
      if (*n != *p) return 0;
      n++;
      p++;
    }
  }
  return *n == '\0';
}

uint64_t lyraxrtask_fileread(void *file, void *buffer, uint64_t count) {
  int32_t status = 0;
  // Reaching the end of the file during a read still returns the bytes that were read. Another
  // error gives 0, the same answer as no data, so the archive reader sees it as a short read.
  const int64_t got = sysfile_readbytes(static_cast<sysfile *>(file), buffer, (int64_t)count, &status);
  if (got <= 0 || (status && status != SYSFILE_ERR_EOF)) return 0;
  return (uint64_t)got;
}

int32_t lyraxrtask_readinfo(lyraxtask *task, tarfile *archive, sysenv *sys, int32_t applynames, int32_t *numvar,
                            int32_t *numbarvar, int32_t *numcon, int32_t *numcone, int64_t *numanz, int64_t *numqnz,
                            int64_t *numsymmat, double *tol, int32_t *tolgiven, int32_t *v1, int32_t *v2, int32_t *v3,
                            int32_t *v4, int32_t *sense) {
  rctx c;
  contextinit(&c, task, sys, archive);
  summary s;
  // The outputs are filled also when this fails, with the defaults or with what was parsed up to
  // the error. The archive is left at the summary member.
  const int32_t r = readinfo(&c, applynames, &s);
  *numvar = s.numvar;
  *numbarvar = s.numbarvar;
  *numcon = s.numcon;
  *numcone = s.numcone;
  *numanz = s.numanz;
  *numqnz = s.numqnz;
  *numsymmat = s.numsymmat;
  *tol = s.tol;
  *tolgiven = s.tolgiven;
  *v1 = s.v[0];
  *v2 = s.v[1];
  *v3 = s.v[2];
  *v4 = s.v[3];
  *sense = s.sense;
  return r;
}

// Reads solutions when the archive's next member is one. Otherwise it returns 0 and changes no
// solution.
int32_t lyraxrtask_readsolutions(lyraxtask *task, tarfile *archive, sysenv *sys, int32_t applystatuses) {
  rctx c;
  contextinit(&c, task, sys, archive);
  return readsolutions(&c, applystatuses);
}

int32_t lyraxrtask_readtaskfile(lyraxtask *task, int32_t partmask, sysfile *file) {
  stream *s = stream_create(task->sys, 512, file, lyraxrtask_fileread, nullptr);
  tarfile *tar = s ? tarfile_create(task->sys, s) : nullptr;
  // A stream or an archive reader that could not be created is reported as lack of space.
  int32_t r = tar ? 0 : nospace(task);
  // Clearing comes before the read, because the summary appends its constraints and variables to
  // what the task holds. Nothing is undone if a later member fails, so the task then keeps what
  // was already put.
  if (!r && (partmask & LYRAXRTASK_CLEAR)) r = lyraxdat_cleartask(task);
  if (!r) {
    rctx c;
    contextinit(&c, task, task->sys, tar);
    // Set after contextinit, which clears the whole context. The setting is the task's own, so it
    // governs the reports about the parameters in the file.
    c.localinfo = lyraxparam_getipar(task, LRX_IPAR_LOG_LOCAL_INFO);
    r = readstages(&c, partmask);
  }
  // The archive reader was built on the stream, so it is closed before the stream is freed.
  tarfile_close(tar);
  stream_free(s);
  return r;
}

int32_t lyraxrtask_readsolverresult(lyraxtask *task, int32_t reserved, tarfile *archive) {
  (void)reserved;
  // A null archive is taken as one that could not be created, the same report as in the file
  // version below.
  if (!archive) return nospace(task);
  rctx c;
  contextinit(&c, task, task->sys, archive);
  return readsolverresult(&c);
}

int32_t lyraxrtask_readsolverresultfile(lyraxtask *task, int32_t reserved, sysfile *file) {
  stream *s = stream_create(task->sys, 512, file, lyraxrtask_fileread, nullptr);
  tarfile *tar = s ? tarfile_create(task->sys, s) : nullptr;
  const int32_t r = tar ? lyraxrtask_readsolverresult(task, reserved, tar) : nospace(task);
  tarfile_close(tar);
  stream_free(s);
  return r;
}

extern "C" {

LRXrescodee LRX_readtask(LRXtask_t task, const char *filename) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  sysfile *file = nullptr;
  r = lyraxio_opentaskfile(task, filename, 0, 1, 0, 0, LRX_COMPRESS_NONE, 0, &file);
  // On a failed open there is no file to close, so this returns before the read. After the open,
  // the file is closed whatever the read returns.
  if (r) return r;
  r = lyraxrtask_readtaskfile(task, 0xFFFF, file);
  (void)sysfile_close(&file);  // a file that was only read has nothing left to fail on
  return r;
}

}  // extern "C"
