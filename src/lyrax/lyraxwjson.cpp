// JSON task and solution documents: the streaming writers. The problem is read
// through the public getters; the solutions, the information items and the
// string parameters straight from the task's records.
#include "lyrax/lyraxwjson.h"

#include <cstring>

#include "cpub/dtoaenv.h"
#include "cpub/stream.h"
#include "cpub/sysenv.h"
#include "cpub/sysfile.h"
#include "lyrax.h"
#include "lyrax/constnames.h"
#include "lyrax/constnamespar.h"
#include "lyrax/lrxres.h"
#include "lyrax/lyraxdef.h"
#include "lyrax/lyraxinfo.h"
#include "lyrax/lyraxio.h"
#include "lyrax/lyraxparam.h"
#include "lyrax/lyraxsol.h"
#include "lyrax/lyraxsys.h"
#include "math/mathext.h"

namespace {

const char kTaskSchema[] = "https://lyrax.dev/schema/jtask-1.json";
const char kSolSchema[] = "https://lyrax.dev/schema/jsol-1.json";

// Writes text exactly as it stands, with no escaping, so it suits fixed JSON fragments and words
// from the tables here. Strings that come from the task go through putquoted instead.
void put(stream *s, const char *text) { stream_write(s, text, strlen(text)); }
// The cast keeps a char with its high bit set from reaching stream_putc as a negative value on
// platforms where char is signed.
void putc1(stream *s, char c) { stream_putc(s, (unsigned char)c); }

// "key": with the quotes; keys are plain ASCII words of this writer.
void putkey(stream *s, const char *key) {
  putc1(s, '"');
  put(s, key);
  put(s, "\":");
}

// Writes a decimal integer without a terminator. Single digits, frequent in index arrays, skip the
// buffer; other values are built from the last digit backwards. For -120 the loop stores '0', '2',
// '1' from the end of buf towards its start, the sign goes in front, and the last n = 4 bytes are
// written.
void putint(stream *s, int64_t v) {
  if (v >= 0 && v < 10) {
    putc1(s, (char)('0' + v));
    return;
  }
  // The longest value, INT64_MIN, takes 19 digits and a sign, 20 bytes in all, so the backward
  // fill cannot run past the start of buf.
  char buf[24];
  int n = 0;
  // The magnitude as unsigned, so that INT64_MIN needs no special case.
  uint64_t m = v < 0 ? 0 - (uint64_t)v : (uint64_t)v;
  // A do loop, so that at least one digit is stored whatever the magnitude.
  do {
    buf[sizeof buf - 1 - n++] = (char)('0' + m % 10);
    m /= 10;
  } while (m);
  if (v < 0) buf[sizeof buf - 1 - n++] = '-';
  stream_write(s, buf + sizeof buf - n, (uint64_t)n);
}

// Writes a double as a JSON number. JSON has no infinities or NaN, so a value that is not finite
// is reduced to the digit 0, after a minus sign if it was negative: -Inf gives -0, +Inf and NaN
// give 0. A caller that must keep the difference has to test the value first, as
// lyraxwjson_writeparameters does.
void putreal(stream *s, dtoaenv *d, double x) {
  if (x < 0) {
    putc1(s, '-');
    x = -x;
  }
  if (!mathext_isfinite(x)) {
    putc1(s, '0');
    return;
  }
  // Both zeros end here, since -0.0 < 0 is false; negative zero therefore loses its sign and is
  // written as 0.0.
  if (x == 0) {
    put(s, "0.0");
    return;
  }
  char buf[32];
  if (dtoaenv_fmte(d, 15, sizeof buf, buf, x)) put(s, buf);
}

// A null text becomes an empty JSON string, so callers may pass on a missing name or parameter
// without a test.
void putquoted(stream *s, const char *text) {
  putc1(s, '"');
  lyraxwjson_putstring(s, text ? text : "");
  putc1(s, '"');
}

// An array of 32- or 64-bit integers.
template <typename T>
void putintarray(stream *s, int64_t n, const T *v) {
  putc1(s, '[');
  for (int64_t k = 0; k < n; k++) {
    if (k) putc1(s, ',');
    putint(s, v[k]);
  }
  putc1(s, ']');
}

// The key of the k-th member of an object whose keys are names of the system: a
// comma before all but the first.
void putname(stream *s, int32_t k, const char *name) {
  if (k) putc1(s, ',');
  putquoted(s, name);
  putc1(s, ':');
}

// An entry of "Q" or "MatrixStore": [head,[subi],[subj],[val]].
void putentry(stream *s, dtoaenv *d, int64_t head, int64_t nz, const int32_t *subi, const int32_t *subj,
              const double *val) {
  putc1(s, '[');
  putint(s, head);
  putc1(s, ',');
  putintarray(s, nz, subi);
  putc1(s, ',');
  putintarray(s, nz, subj);
  putc1(s, ',');
  lyraxwjson_putdoublearray(s, nz, val, d);
  putc1(s, ']');
}

// An array of words by value; a value outside the table gives its first word.
void putwordarray(stream *s, int64_t n, const int32_t *v, const char *const *words, int32_t count) {
  // With n = 0 neither v nor words is read and the result is an empty array. writeonesolution
  // relies on this when it passes a null status array with a count of 0.
  putc1(s, '[');
  for (int64_t k = 0; k < n; k++) {
    if (k) putc1(s, ',');
    const int32_t w = v[k] >= 0 && v[k] < count ? v[k] : 0;
    putc1(s, '"');
    // The words are written without escaping, so a table passed here must hold plain text with no
    // quotes, backslashes or control characters.
    put(s, words[w]);
    putc1(s, '"');
  }
  putc1(s, ']');
}

// The three tables are indexed directly by the numeric constant: bound key, cone type or status
// key. The order of the words must follow the values of those constants, and the count given to
// putwordarray must equal the length of the table. A constant added at the end needs both a new
// word and a larger count at each call.
const char *const kBoundWords[] = {"lo", "up", "fx", "fr", "ra"};
const char *const kConeWords[] = {"quad", "rquad", "pexp", "dexp", "ppow", "dpow", "zero"};
const char *const kStatusWords[] = {"unk", "bas", "supbas", "low", "upr", "fix", "inf"};

// A status name from the constant-name tables in lower case.
void putstatusword(stream *s, const char *name) {
  // A name longer than 63 characters is cut, since the loop keeps one byte for the terminator. A
  // null name is written as "unknown".
  char low[64];
  size_t n = 0;
  for (const char *p = name ? name : "unknown"; *p && n + 1 < sizeof low; p++)
    low[n++] = (*p >= 'A' && *p <= 'Z') ? (char)(*p - 'A' + 'a') : *p;
  low[n] = 0;
  putquoted(s, low);
}

// Kept apart so that the allocation helpers and writefile report a lack of memory in the same way.
int32_t nomem(lyraxtask *task) { return lrxres_report_err_space(__FILE__, __LINE__, task); }

// One zeroed scratch block of bytes, or 1051.
int32_t scratch(lyraxtask *task, sysenv *sys, uint64_t bytes, void **out) {
  *out = sysenv_calloc(sys, __FILE__, __LINE__, bytes ? bytes : 1, 1);
  return *out ? 0 : nomem(task);
}

// The gathered counts of a document.
struct counts {
  // The counts decide which sections of a document are written. Everything starts at zero, so a
  // field that gathercounts does not fill reads as an absent section.
  int32_t numvar = 0, numcon = 0, numcone = 0, numbarvar = 0;
  int64_t numanz = 0, numbaranz = 0, numsymmat = 0;
  // Indexed by the LRX_SOL_ constants, not by the order in which the solutions are written.
  int32_t def[3] = {0, 0, 0};  // interior, basic, integer
  int32_t ver[3] = {0, 0, 0};
  int32_t hasqcon = 0;
};

// Fills the counts through the public getters and stops at the first failure. With full false the
// nonzero counts, the matrix count and hasqcon stay zero; the solution document writes none of the
// sections they control.
int32_t gathercounts(lyraxtask *task, counts &c, bool full) {
  int32_t r = LRX_getnumvar(task, &c.numvar);
  if (!r) r = LRX_getnumcon(task, &c.numcon);
  if (!r) r = LRX_getnumcone(task, &c.numcone);
  if (!r) r = LRX_getnumbarvar(task, &c.numbarvar);
  if (full) {
    if (!r) r = LRX_getnumanz64(task, &c.numanz);
    if (!r) r = LRX_getnumbaranz(task, &c.numbaranz);
    if (!r) r = LRX_getnumsymmat(task, &c.numsymmat);
  }
  if (!r) r = LRX_solutiondef(task, LRX_SOL_BAS, &c.def[LRX_SOL_BAS]);
  if (!r) r = LRX_solutiondef(task, LRX_SOL_ITR, &c.def[LRX_SOL_ITR]);
  if (!r) r = LRX_solutiondef(task, LRX_SOL_ITG, &c.def[LRX_SOL_ITG]);
  if (!r) r = LRX_getversion(&c.ver[0], &c.ver[1], &c.ver[2]);
  // The scan for quadratic constraints ends at the first one found. writeqcon later visits the
  // rows again to size its buffers, so a yes or no is enough here.
  if (full)
    for (int32_t i = 0; i < c.numcon && !r && !c.hasqcon; i++) {
      int64_t nz = 0;
      r = LRX_getnumqconknz64(task, i, &nz);
      if (nz > 0) c.hasqcon = 1;
    }
  return r;
}

int32_t writetaskname(lyraxtask *task, stream *s) {
  int32_t len = 0;
  int32_t r = LRX_gettasknamelen(task, &len);
  if (r) return r;
  // The name is copied out before its key is written, so a failing getter leaves no half-written
  // member in the stream. The extra byte is for the terminator.
  char *name = nullptr;
  r = scratch(task, task->sys, (uint64_t)len + 1, (void **)&name);
  if (!r) r = LRX_gettaskname(task, len + 1, name);
  if (!r) {
    putkey(s, "Task/name");
    putquoted(s, name);
  }
  SYSENV_FREE(task->sys, name);
  return r;
}

// Writes the member from counts gathered earlier and calls no getter, so it cannot fail. The two
// nonzero and matrix counts appear just in the full form, because gathercounts leaves them at zero
// otherwise.
void writeinfo(stream *s, const counts &c, bool full) {
  putkey(s, "Task/INFO");
  putc1(s, '{');
  putkey(s, "numvar");
  putint(s, c.numvar);
  put(s, ",\"numcon\":");
  putint(s, c.numcon);
  put(s, ",\"numcone\":");
  putint(s, c.numcone);
  put(s, ",\"numbarvar\":");
  putint(s, c.numbarvar);
  if (full) {
    put(s, ",\"numanz\":");
    putint(s, c.numanz);
    put(s, ",\"numsymmat\":");
    putint(s, c.numsymmat);
  }
  // The version is an array of four numbers whose third is a constant 0, while the getter gives
  // three: 4, 1 and 27 are written as [4,1,0,27]. The third number from the getter is thus the
  // fourth in the document.
  put(s, ",\"lyraxver\":[");
  putint(s, c.ver[0]);
  putc1(s, ',');
  putint(s, c.ver[1]);
  put(s, ",0,");
  putint(s, c.ver[2]);
  put(s, "]}");
}

// "var" or "con": names, bound keys and bounds (and types for variables).
int32_t writeitems(lyraxtask *task, sysenv *sys, stream *s, dtoaenv *d, bool var) {
  int32_t n = 0;
  int32_t r = var ? LRX_getnumvar(task, &n) : LRX_getnumcon(task, &n);
  int32_t longest = 0;
  for (int32_t k = 0; k < n && !r; k++) {
    int32_t len = 0;
    r = var ? LRX_getvarnamelen(task, k, &len) : LRX_getconnamelen(task, k, &len);
    if (len > longest) longest = len;
  }
  if (r) return r;
  void *area = nullptr;
  const uint64_t nn = (uint64_t)n;
  // One block holds bl, bu, bk and the name buffer, in falling order of alignment so that each
  // part starts aligned. For n = 3 and a longest name of 5 characters, bl is at byte 0, bu at 24,
  // bk at 48 and the name at 60, and the size is 3 * 20 + 5 + 1 = 66 bytes.
  r = scratch(task, sys, nn * (sizeof(int32_t) + 2 * sizeof(double)) + (uint64_t)longest + 1, &area);
  if (r) return r;
  double *bl = static_cast<double *>(area), *bu = bl + nn;
  int32_t *bk = reinterpret_cast<int32_t *>(bu + nn);
  char *name = reinterpret_cast<char *>(bk + nn);
  if (n > 0) r = var ? LRX_getvarboundslice(task, 0, n, bk, bl, bu) : LRX_getconboundslice(task, 0, n, bk, bl, bu);
  if (!r) {
    putkey(s, var ? "var" : "con");
    putc1(s, '{');
    putkey(s, "name");
    putc1(s, '[');
    // Each name overwrites the one before it in the shared buffer, so it has to go to the stream
    // before the next is fetched. An error ends the loop with the object unclosed; the returned
    // code tells the caller that the output is not usable.
    for (int32_t k = 0; k < n && !r; k++) {
      if (k) putc1(s, ',');
      r = var ? LRX_getvarname(task, k, longest + 1, name) : LRX_getconname(task, k, longest + 1, name);
      if (!r) putquoted(s, name);
    }
  }
  if (!r) {
    put(s, "],\"bk\":");
    putwordarray(s, n, bk, kBoundWords, 5);
    put(s, ",\"bl\":");
    lyraxwjson_putdoublearray(s, n, bl, d);
    put(s, ",\"bu\":");
    lyraxwjson_putdoublearray(s, n, bu, d);
    // Constraints have no type, so "con" lacks this array. Any type other than LRX_VAR_TYPE_INT is
    // written as continuous.
    if (var) {
      put(s, ",\"type\":[");
      for (int32_t k = 0; k < n && !r; k++) {
        int32_t t = 0;
        r = LRX_getvartype(task, k, &t);
        if (k) putc1(s, ',');
        put(s, t == LRX_VAR_TYPE_INT ? "\"int\"" : "\"cont\"");
      }
      putc1(s, ']');
    }
    putc1(s, '}');
  }
  SYSENV_FREE(sys, area);
  return r;
}

int32_t writebarvars(lyraxtask *task, stream *s) {
  int32_t n = 0, longest = 0;
  int32_t r = LRX_getnumbarvar(task, &n);
  for (int32_t j = 0; j < n && !r; j++) {
    int32_t len = 0;
    r = LRX_getbarvarnamelen(task, j, &len);
    if (len > longest) longest = len;
  }
  if (r) return r;
  char *name = nullptr;
  // When all names are empty no buffer is allocated, and the null pointer then makes the loop
  // below write empty strings without calling the name getter.
  if (longest > 0) {
    r = scratch(task, task->sys, (uint64_t)longest + 1, (void **)&name);
    if (r) return r;
  }
  putkey(s, "barvar");
  put(s, "{\"name\":[");
  for (int32_t j = 0; j < n && !r; j++) {
    if (j) putc1(s, ',');
    if (name) r = LRX_getbarvarname(task, j, longest + 1, name);
    if (!r) putquoted(s, name ? name : "");
  }
  put(s, "],\"dim\":[");
  for (int32_t j = 0; j < n && !r; j++) {
    int32_t dim = 0;
    r = LRX_getdimbarvarj(task, j, &dim);
    if (j) putc1(s, ',');
    putint(s, dim);
  }
  put(s, "]}");
  if (name) SYSENV_FREE(task->sys, name);
  return r;
}

// Writes the linear coefficients as three parallel arrays, one triplet per nonzero.
// lyraxwjson_writetask calls it when the count of nonzeros is positive.
int32_t writea(lyraxtask *task, stream *s, dtoaenv *d) {
  int64_t nz = 0;
  int32_t m = 0;
  int32_t r = LRX_getnumanz64(task, &nz);
  if (!r) r = LRX_getnumcon(task, &m);
  if (r) return r;
  void *area = nullptr;
  r = scratch(task, task->sys, (uint64_t)nz * (2 * sizeof(int32_t) + sizeof(double)), &area);
  if (r) return r;
  // The doubles come first because they have the strictest alignment; the two index arrays of nz
  // entries follow. With nz = 4 they start at bytes 32 and 48 of a 64-byte block. The same layout
  // serves the quadratic terms and the matrix store.
  double *val = static_cast<double *>(area);
  int32_t *subi = reinterpret_cast<int32_t *>(val + nz), *subj = subi + nz;
  int64_t surp = nz;
  r = LRX_getarowslicetrip(task, 0, m, nz, &surp, subi, subj, val);
  if (!r) {
    putkey(s, "A");
    put(s, "{\"subi\":");
    putintarray(s, nz, subi);
    put(s, ",\"subj\":");
    putintarray(s, nz, subj);
    put(s, ",\"val\":");
    lyraxwjson_putdoublearray(s, nz, val, d);
    putc1(s, '}');
  }
  SYSENV_FREE(task->sys, area);
  return r;
}

int32_t writeqcon(lyraxtask *task, stream *s, dtoaenv *d) {
  int32_t m = 0;
  // The block is sized for the largest quadratic term of any row and reused for each, so memory
  // follows the biggest row and not the sum of all rows.
  int64_t most = 0;
  int32_t r = LRX_getnumcon(task, &m);
  for (int32_t i = 0; i < m && !r; i++) {
    int64_t nz = 0;
    r = LRX_getnumqconknz64(task, i, &nz);
    if (nz > most) most = nz;
  }
  if (r) return r;
  void *area = nullptr;
  r = scratch(task, task->sys, (uint64_t)most * (2 * sizeof(int32_t) + sizeof(double)), &area);
  if (r) return r;
  double *val = static_cast<double *>(area);
  int32_t *subi = reinterpret_cast<int32_t *>(val + most), *subj = subi + most;
  putkey(s, "Q");
  putc1(s, '[');
  // Rows without a quadratic term are skipped, so the row index cannot tell whether a comma is
  // due. If only rows 2 and 5 have terms, the comma goes before row 5, and each entry carries its
  // row index as the head.
  bool first = true;
  for (int32_t i = 0; i < m && !r; i++) {
    int64_t surp = most, nz = 0;
    r = LRX_getqconk64(task, i, most, &surp, &nz, subi, subj, val);
    if (r || nz == 0) continue;
    if (!first) putc1(s, ',');
    first = false;
    putentry(s, d, i, nz, subi, subj, val);
  }
  putc1(s, ']');
  SYSENV_FREE(task->sys, area);
  return r;
}

// Each entry is [i,j,[weights],[matrix indices]], with the weights ahead of the indices they
// belong to. A first pass over the entries finds the longest list, which sizes the shared block.
int32_t writebara(lyraxtask *task, stream *s, dtoaenv *d) {
  int64_t num = 0, most = 1;
  int32_t r = LRX_getnumbaranz(task, &num);
  for (int64_t k = 0; k < num && !r; k++) {
    int64_t t = 0;
    r = LRX_getbaraidxinfo(task, k, &t);
    if (t > most) most = t;
  }
  if (r) return r;
  void *area = nullptr;
  r = scratch(task, task->sys, (uint64_t)most * (sizeof(int64_t) + sizeof(double)), &area);
  if (r) return r;
  // Here the indices are 64-bit, so each item needs 16 bytes: first most doubles, then most
  // int64_t values.
  double *w = static_cast<double *>(area);
  int64_t *sub = reinterpret_cast<int64_t *>(w + most);
  putkey(s, "bara");
  putc1(s, '[');
  for (int64_t k = 0; k < num && !r; k++) {
    int32_t i = 0, j = 0;
    int64_t t = 0;
    r = LRX_getbaraidx(task, k, most, &i, &j, &t, sub, w);
    if (r) break;
    if (k) putc1(s, ',');
    putc1(s, '[');
    putint(s, i);
    putc1(s, ',');
    putint(s, j);
    putc1(s, ',');
    lyraxwjson_putdoublearray(s, t, w, d);
    putc1(s, ',');
    putintarray(s, t, sub);
    putc1(s, ']');
  }
  putc1(s, ']');
  SYSENV_FREE(task->sys, area);
  return r;
}

// Writes all stored symmetric matrices in index order without skipping any, so the position in the
// array is the index of the matrix. The head of an entry is therefore free to carry the dimension,
// unlike in "Q", where it is the constraint.
int32_t writematrixstore(lyraxtask *task, stream *s, dtoaenv *d) {
  int64_t num = 0, most = 1;
  int32_t r = LRX_getnumsymmat(task, &num);
  for (int64_t k = 0; k < num && !r; k++) {
    int32_t dim = 0, type = 0;
    int64_t nz = 0;
    r = LRX_getsymmatinfo(task, k, &dim, &nz, &type);
    if (nz > most) most = nz;
  }
  if (r) return r;
  void *area = nullptr;
  r = scratch(task, task->sys, (uint64_t)most * (2 * sizeof(int32_t) + sizeof(double)), &area);
  if (r) return r;
  double *val = static_cast<double *>(area);
  int32_t *subi = reinterpret_cast<int32_t *>(val + most), *subj = subi + most;
  putkey(s, "MatrixStore");
  putc1(s, '[');
  for (int64_t k = 0; k < num && !r; k++) {
    int32_t dim = 0, type = 0;
    int64_t nz = 0;
    r = LRX_getsymmatinfo(task, k, &dim, &nz, &type);
    if (!r) r = LRX_getsparsesymmat(task, k, most, subi, subj, val);
    if (r) break;
    if (k) putc1(s, ',');
    putentry(s, d, dim, nz, subi, subj, val);
  }
  putc1(s, ']');
  SYSENV_FREE(task->sys, area);
  return r;
}

// One solution object from the task's solution block.
void writeonesolution(lyraxtask *task, stream *s, dtoaenv *d, int32_t w, const counts &c) {
  putc1(s, '{');
  putkey(s, "prosta");
  putstatusword(s, constnames_prostatoname(lyraxsol_getprosta(task, w)));
  put(s, ",\"solsta\":");
  putstatusword(s, constnames_solstatoname(lyraxsol_getsolsta(task, w)));
  // A missing status array is written as an empty array, in contrast to a missing value array
  // below, which is filled with zeros. The cone statuses are left out altogether unless this is
  // the interior solution and the block holds them.
  const int32_t *skx = lyraxsol_getskx(task, w), *skc = lyraxsol_getskc(task, w), *skn = lyraxsol_getskn(task, w);
  put(s, ",\"skx\":");
  putwordarray(s, skx ? c.numvar : 0, skx, kStatusWords, 7);
  put(s, ",\"skc\":");
  putwordarray(s, skc ? c.numcon : 0, skc, kStatusWords, 7);
  if (w == LRX_SOL_ITR && skn) {
    put(s, ",\"skn\":");
    putwordarray(s, c.numcone, skn, kStatusWords, 7);
  }
  struct item {
    const char *key;
    const double *v;
    int32_t n;
    bool written;
  };
  // The last field tells which solution kinds have the array at all. The integer solution gets
  // just xx and xc, the basic one adds the bound duals and y, and snx belongs to the interior
  // solution alone. A false flag drops the key; a null pointer with a true flag keeps it.
  const item items[] = {
      {"xx", lyraxsol_getxx(task, w), c.numvar, true},
      {"xc", lyraxsol_getxc(task, w), c.numcon, true},
      {"slx", lyraxsol_getslx(task, w), c.numvar, w != LRX_SOL_ITG},
      {"sux", lyraxsol_getsux(task, w), c.numvar, w != LRX_SOL_ITG},
      {"snx", lyraxsol_getsnx(task, w), c.numvar, w == LRX_SOL_ITR},
      {"slc", lyraxsol_getslc(task, w), c.numcon, w != LRX_SOL_ITG},
      {"suc", lyraxsol_getsuc(task, w), c.numcon, w != LRX_SOL_ITG},
      {"y", lyraxsol_gety(task, w), c.numcon, w != LRX_SOL_ITG},
  };
  for (const item &it : items) {
    if (!it.written) continue;
    put(s, ",\"");
    put(s, it.key);
    put(s, "\":");
    if (it.v)
      lyraxwjson_putdoublearray(s, it.n, it.v, d);
    else {
      // An array the block does not hold is written as zeros, one per item.
      putc1(s, '[');
      for (int32_t k = 0; k < it.n; k++) put(s, k ? ",0.0" : "0.0");
      putc1(s, ']');
    }
  }
  // Semidefinite values are written for the interior solution alone, first the primal and then the
  // dual ones, as one inner array per variable.
  if (w == LRX_SOL_ITR && c.numbarvar > 0) {
    for (int32_t dual = 0; dual < 2; dual++) {
      const double *all = dual ? lyraxsol_getbars(task, w) : lyraxsol_getbarx(task, w);
      put(s, dual ? ",\"bars\":[" : ",\"barx\":[");
      for (int32_t j = 0; j < c.numbarvar; j++) {
        if (j) putc1(s, ',');
        const int64_t dim = lyraxsol_barvardim(task, j);
        // A symmetric matrix is held as one triangle with its diagonal, so dimension 3 takes 3 * 4
        // / 2 = 6 values. The blocks of all variables share one array, and the offset getter finds
        // the start of each.
        const int64_t len = dim * (dim + 1) / 2;
        if (all)
          lyraxwjson_putdoublearray(s, len, all + lyraxsol_barvaroffset(task, j), d);
        else {
          putc1(s, '[');
          for (int64_t k = 0; k < len; k++) put(s, k ? ",0.0" : "0.0");
          putc1(s, ']');
        }
      }
      putc1(s, ']');
    }
  }
  putc1(s, '}');
}

// Runs a document writer over a stream laid on the open file; a stream that
// could not hand its bytes to the file is a failed write.
int32_t writefile(lyraxtask *task, sysfile *file, const char *name, int32_t (*writer)(lyraxtask *, stream *)) {
  stream *s = stream_create(task->sys, 8192, file, nullptr, lyraxwjson_filewrite);
  if (!s) return nomem(task);
  int32_t r = writer(task, s);
  // The flush must come before the error flag is read, since bytes still in the buffer have not
  // met the file yet, and the flag must be read before the stream is freed. An error from the
  // writer itself takes precedence over a failed write.
  stream_flush(s);
  const bool failed = s->error != 0;
  stream_free(s);
  if (!r && failed) r = lrxres_report_err_file_write(__FILE__, __LINE__, task, name ? name : "");
  return r;
}

}  // namespace

// The sink given to stream_create in writefile. sysfile_writetext returns a status with 0 for
// success, while the stream expects a number of bytes, so success is turned into the full count
// and failure into 0.
uint64_t lyraxwjson_filewrite(void *file, const void *bytes, uint64_t count) {
  return sysfile_writetext(static_cast<sysfile *>(file), (int64_t)count, static_cast<const char *>(bytes)) == 0 ? count
                                                                                                               : 0;
}

void lyraxwjson_putstring(stream *s, const char *text) {
  static const char hex[] = "0123456789abcdef";
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  while (*p) {
    const unsigned char b = *p;
    if (b >= 0x20 && b < 0x80 && b != '"' && b != '\\') {
      // A run of plain bytes goes out in one write.
      const unsigned char *q = p + 1;
      while (*q >= 0x20 && *q < 0x80 && *q != '"' && *q != '\\') q++;
      stream_write(s, p, (uint64_t)(q - p));
      p = q;
      continue;
    }
    if (b < 0x80) {
      const char *esc = b == '"' ? "\\\"" : b == '\\' ? "\\\\" : b == 0x08 ? "\\b" : b == 0x09 ? "\\t"
                      : b == 0x0A ? "\\n" : b == 0x0C ? "\\f" : b == 0x0D ? "\\r" : nullptr;
      if (esc)
        put(s, esc);
      else {
        char u[6] = {'\\', 'u', '0', '0', hex[b >> 4], hex[b & 15]};
        stream_write(s, u, 6);
      }
      p++;
      continue;
    }
    // A well-formed UTF-8 character: its length, the bounds of its second
    // byte (no overlong forms, no surrogates, nothing above U+10FFFF).
    int32_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    uint32_t cp = 0;
    // The lead byte gives the length and its payload bits. Stray continuation bytes, 0xC0, 0xC1
    // and bytes above 0xF4 match no range, leave len at 0 and are rejected below.
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      cp = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    }
    // The tests run in order and stop at the first failure. The terminating zero lies outside
    // every accepted range, so a character cut off at the end of the text is rejected before any
    // byte past the terminator is read.
    bool ok = len > 0 && p[1] >= lo && p[1] <= hi;
    for (int32_t k = 2; ok && k < len; k++) ok = p[k] >= 0x80 && p[k] <= 0xBF;
    // Just one byte is skipped, so reading resumes at the next possible character. The bytes E2 82
    // 41 give two question marks and then A; skipping the expected length of 3 would have lost the
    // A.
    if (!ok) {
      putc1(s, '?');
      p++;
      continue;
    }
    for (int32_t k = 1; k < len; k++) cp = (cp << 6) | (p[k] & 0x3F);
    p += len;
    uint32_t units[2] = {cp, 0};
    int32_t nunits = 1;
    if (cp >= 0x10000) {
      units[0] = 0xD800 + ((cp - 0x10000) >> 10);
      units[1] = 0xDC00 + ((cp - 0x10000) & 0x3FF);
      nunits = 2;
    }
    for (int32_t k = 0; k < nunits; k++) {
      const uint32_t v = units[k];
      char u[6] = {'\\', 'u', hex[(v >> 12) & 15], hex[(v >> 8) & 15], hex[(v >> 4) & 15], hex[v & 15]};
      stream_write(s, u, 6);
    }
  }
}

// With count 0 values is not read and an empty array is written. Entries that are not finite
// follow the rule of putreal and lose their meaning as infinities.
void lyraxwjson_putdoublearray(stream *s, int64_t count, const double *values, dtoaenv *d) {
  putc1(s, '[');
  for (int64_t k = 0; k < count; k++) {
    if (k) putc1(s, ',');
    putreal(s, d, values[k]);
  }
  putc1(s, ']');
}

int32_t lyraxwjson_writevars(lyraxtask *task, sysenv *sys, stream *s, dtoaenv *d) {
  return writeitems(task, sys, s, d, true);
}

int32_t lyraxwjson_writecons(lyraxtask *task, sysenv *sys, stream *s, dtoaenv *d) {
  return writeitems(task, sys, s, d, false);
}

// Writes the one section of "Task/data" that is present in every task document. Sizes are all read
// first, so that a single block can be allocated before the first byte goes out; later getter
// errors leave the object unclosed and are returned.
int32_t lyraxwjson_writeobjective(lyraxtask *task, sysenv *sys, stream *s, dtoaenv *d) {
  int32_t sense = 0, n = 0, namelen = 0;
  int64_t qnz = 0, numbarc = 0, mostbarc = 0;
  int32_t r = LRX_getobjsense(task, &sense);
  if (!r) r = LRX_getnumvar(task, &n);
  if (!r) r = LRX_getnumqobjnz64(task, &qnz);
  if (!r) r = LRX_getnumbarcnz(task, &numbarc);
  if (!r) r = LRX_getobjnamelen(task, &namelen);
  for (int64_t k = 0; k < numbarc && !r; k++) {
    int64_t t = 0;
    r = LRX_getbarcidxinfo(task, k, &t);
    if (t > mostbarc) mostbarc = t;
  }
  if (r) return r;
  // One area serves the name, c, the quadratic triplets and each barC entry in turn.
  uint64_t bytes = (uint64_t)namelen + 1;
  // Keeps the largest need, not the sum, because the parts use the block one after another. A name
  // of 10 characters, 5 variables, 4 quadratic triplets and 2 weights need 11, 40, 64 and 32
  // bytes, so 64 are allocated.
  auto grow = [&bytes](uint64_t b) { bytes = b > bytes ? b : bytes; };
  grow((uint64_t)n * sizeof(double));
  grow((uint64_t)qnz * (2 * sizeof(int32_t) + sizeof(double)));
  grow((uint64_t)mostbarc * (sizeof(int64_t) + sizeof(double)));
  void *area = nullptr;
  r = scratch(task, sys, bytes, &area);
  if (r) return r;
  putkey(s, "objective");
  putc1(s, '{');
  putkey(s, "sense");
  put(s, sense == LRX_OBJECTIVE_SENSE_MAXIMIZE ? "\"max\"" : "\"min\"");
  char *name = static_cast<char *>(area);
  r = LRX_getobjname(task, namelen + 1, name);
  if (!r) {
    put(s, ",\"name\":");
    putquoted(s, name);
  }
  // From here the block holds c and the name is gone, which is why the name is written first. Each
  // later part overwrites the one before it in the same way, so every part must be in the stream
  // before the next getter runs.
  double *c = static_cast<double *>(area);
  if (!r && n > 0) r = LRX_getc(task, c);
  if (!r) {
    put(s, ",\"c\":{");
    // The coefficients are written sparsely, in two passes over c that must use the same test so
    // that the arrays match. c = (0, 2, 0, 7) gives the indices 1 and 3 with the values 2 and 7;
    // when all are zero the object stays empty.
    int32_t nnz = 0;
    for (int32_t j = 0; j < n; j++) nnz += c[j] != 0;
    if (nnz > 0) {
      put(s, "\"subj\":[");
      bool first = true;
      for (int32_t j = 0; j < n; j++)
        if (c[j] != 0) {
          if (!first) putc1(s, ',');
          first = false;
          putint(s, j);
        }
      put(s, "],\"val\":[");
      first = true;
      for (int32_t j = 0; j < n; j++)
        if (c[j] != 0) {
          if (!first) putc1(s, ',');
          first = false;
          putreal(s, d, c[j]);
        }
      putc1(s, ']');
    }
    putc1(s, '}');
  }
  double cfix = 0;
  if (!r) r = LRX_getcfix(task, &cfix);
  if (!r) {
    put(s, ",\"cfix\":");
    putreal(s, d, cfix);
  }
  if (!r && qnz > 0) {
    double *val = static_cast<double *>(area);
    // The arrays are laid out by qnz, the count the block was sized with, while the number of
    // triplets written is the count the getter returns.
    int32_t *subi = reinterpret_cast<int32_t *>(val + qnz), *subj = subi + qnz;
    int64_t surp = qnz, got = 0;
    r = LRX_getqobj64(task, qnz, &surp, &got, subi, subj, val);
    if (!r) {
      put(s, ",\"Q\":{\"subi\":");
      putintarray(s, got, subi);
      put(s, ",\"subj\":");
      putintarray(s, got, subj);
      put(s, ",\"val\":");
      lyraxwjson_putdoublearray(s, got, val, d);
      putc1(s, '}');
    }
  }
  if (!r && numbarc > 0) {
    double *w = static_cast<double *>(area);
    int64_t *sub = reinterpret_cast<int64_t *>(w + mostbarc);
    // Entries have the form [j,[weights],[matrix indices]], as in "bara" but without a constraint
    // index.
    put(s, ",\"barc\":[");
    for (int64_t k = 0; k < numbarc && !r; k++) {
      int32_t j = 0;
      int64_t t = 0;
      r = LRX_getbarcidx(task, k, mostbarc, &j, &t, sub, w);
      if (r) break;
      if (k) putc1(s, ',');
      putc1(s, '[');
      putint(s, j);
      putc1(s, ',');
      lyraxwjson_putdoublearray(s, t, w, d);
      putc1(s, ',');
      putintarray(s, t, sub);
      putc1(s, ']');
    }
    putc1(s, ']');
  }
  if (!r) putc1(s, '}');
  SYSENV_FREE(sys, area);
  return r;
}

// Writes nothing at all when there are no cones, not even the key, so a caller that puts a comma
// in front has to check the count itself, as lyraxwjson_writetask does.
int32_t lyraxwjson_writecones(lyraxtask *task, sysenv *sys, stream *s, dtoaenv *d) {
  int32_t num = 0, n = 0, longest = 0;
  int32_t r = LRX_getnumcone(task, &num);
  if (r || num == 0) return r;
  for (int32_t k = 0; k < num && !r; k++) {
    int32_t len = 0;
    r = LRX_getconenamelen(task, k, &len);
    if (len > longest) longest = len;
  }
  if (!r) r = LRX_getnumvar(task, &n);
  if (r) return r;
  const uint64_t nk = (uint64_t)num;
  uint64_t bytes = nk * (sizeof(double) + sizeof(int32_t)) + (uint64_t)longest + 1;
  // The block is used twice: first for parameters, types and a name buffer, then for the members
  // of one cone at a time, with room for one index per variable. The larger need wins: 2 cones
  // with names up to 3 characters need 28 bytes, but 20 variables need 80.
  if ((uint64_t)n * sizeof(int32_t) > bytes) bytes = (uint64_t)n * sizeof(int32_t);
  void *area = nullptr;
  r = scratch(task, sys, bytes, &area);
  if (r) return r;
  double *par = static_cast<double *>(area);
  int32_t *type = reinterpret_cast<int32_t *>(par + nk);
  char *name = reinterpret_cast<char *>(type + nk);
  // All types and parameters are collected before the key is written, so an error here leaves the
  // stream untouched.
  for (int32_t k = 0; k < num && !r; k++) {
    int32_t nm = 0;
    r = LRX_getconeinfo(task, k, &type[k], &par[k], &nm);
  }
  if (!r) {
    putkey(s, "qcone");
    put(s, "{\"name\":[");
    for (int32_t k = 0; k < num && !r; k++) {
      if (k) putc1(s, ',');
      r = LRX_getconename(task, k, longest + 1, name);
      if (!r) putquoted(s, name);
    }
  }
  if (!r) {
    put(s, "],\"type\":");
    putwordarray(s, num, type, kConeWords, 7);
    put(s, ",\"par\":");
    lyraxwjson_putdoublearray(s, num, par, d);
    put(s, ",\"members\":[");
    // The member list overwrites the parameters, types and name buffer. This is allowed at this
    // point because all three have already been written.
    int32_t *mem = static_cast<int32_t *>(area);
    for (int32_t k = 0; k < num && !r; k++) {
      int32_t ct = 0, nm = 0;
      double p = 0;
      r = LRX_getcone(task, k, &ct, &p, &nm, mem);
      if (r) break;
      if (k) putc1(s, ',');
      putintarray(s, nm, mem);
    }
    put(s, "]}");
  }
  SYSENV_FREE(sys, area);
  return r;
}

// Writes each defined solution under its own key, interior first. It gathers the counts anew,
// before any output, so it does not depend on counts held by the caller. The comma in front of the
// section is the caller's task.
int32_t lyraxwjson_writesolutions(lyraxtask *task, stream *s) {
  counts c;
  int32_t r = gathercounts(task, c, false);
  if (r) return r;
  putkey(s, "Task/solutions");
  putc1(s, '{');
  // order and keys are parallel: the entry at position k of one names the solution at position k
  // of the other. The definition flags are looked up by the constant in order, not by k.
  static const int32_t order[] = {LRX_SOL_ITR, LRX_SOL_BAS, LRX_SOL_ITG};
  static const char *const keys[] = {"interior", "basic", "integer"};
  bool first = true;
  for (int32_t k = 0; k < 3; k++) {
    if (!c.def[order[k]]) continue;
    if (!first) putc1(s, ',');
    first = false;
    putkey(s, keys[k]);
    writeonesolution(task, s, task->dtoa, order[k], c);
  }
  putc1(s, '}');
  return 0;
}

int32_t lyraxwjson_writeparameters(lyraxtask *task, stream *s, dtoaenv *d) {
  putkey(s, "Task/parameters");
  put(s, "{\"iparam\":{");
  // Reserved indices are skipped, so the index cannot decide on the comma and a flag is used. The
  // two loops further down write every index and can pass i itself to putname.
  bool first = true;
  for (int32_t i = 0; i < LYRAX_NUM_IPAR; i++) {
    const char *bare = nullptr, *prefix = nullptr, *member = nullptr;
    int32_t v = 0;
    (void)LRX_getintparam(task, i, &v);
    constnames_iparvalnames(i, v, &bare, &prefix, &member);
    if (!bare || !bare[0]) continue;  // a reserved index names no parameter
    putname(s, !first, bare);
    first = false;
    // A value that has a symbolic name is written as a string made of the prefix and the member; a
    // value without one is written as a number.
    if (member) {
      putc1(s, '"');
      put(s, prefix ? prefix : "");
      put(s, member);
      putc1(s, '"');
    } else
      putint(s, v);
  }
  put(s, "},\"dparam\":{");
  for (int32_t i = 0; i < LYRAX_NUM_DPAR; i++) {
    double v = 0;
    const int32_t r = LRX_getdouparam(task, i, &v);
    if (r) return r;
    putname(s, i, constnames_dpartoname(i));
    // The special values are tested before putreal is reached, because it would write them as 0.
    // As strings they stay valid JSON and can still be told apart.
    if (mathext_isnan(v))
      put(s, "\"NaN\"");
    else if (!mathext_isfinite(v))
      put(s, v < 0 ? "\"-Inf\"" : "\"+Inf\"");
    else
      putreal(s, d, v);
  }
  put(s, "},\"sparam\":{");
  for (int32_t i = 0; i < LYRAX_NUM_SPAR; i++) {
    putname(s, i, constnames_spartoname(i));
    // The remote access token is a secret: no document carries it.
    putquoted(s, i == LRX_SPAR_REMOTE_ACCESS_TOKEN ? "" : lyraxparam_getspar(task, i));
  }
  put(s, "}}");
  return 0;
}

// The opening of a document: the counts (nothing is written when a getter
// fails), "$schema", "Task/name" and "Task/INFO" (full for the task document).
int32_t writehead(lyraxtask *task, stream *s, counts &c, bool full) {
  int32_t r = gathercounts(task, c, full);
  if (r) return r;
  putc1(s, '{');
  putkey(s, "$schema");
  // The flag that selects the amount of detail also selects the schema, so the two kinds of
  // document can be told apart by their first member.
  putquoted(s, full ? kTaskSchema : kSolSchema);
  putc1(s, ',');
  r = writetaskname(task, s);
  if (r) return r;
  putc1(s, ',');
  writeinfo(s, c, full);
  return 0;
}

// Writes the members in a fixed order: head, data, solutions if there are any, then parameters.
// Any error returns at once and leaves the document unclosed, so the output counts as complete
// only when the result is 0.
int32_t lyraxwjson_writetask(lyraxtask *task, stream *s) {
  counts c;
  int32_t r = writehead(task, s, c, true);
  if (r) return r;
  dtoaenv *d = task->dtoa;
  sysenv *sys = task->sys;
  put(s, ",\"Task/data\":{");
  // The objective is always written and anchors the commas: sections before it put a comma after
  // themselves, sections after it put one in front. Any subset of optional sections thus gives
  // valid JSON, and a section added here has to follow the rule of its side.
  if (c.numvar > 0) {
    r = lyraxwjson_writevars(task, sys, s, d);
    if (!r) putc1(s, ',');
  }
  if (!r && c.numcon > 0) {
    r = lyraxwjson_writecons(task, sys, s, d);
    if (!r) putc1(s, ',');
  }
  if (!r && c.numbarvar > 0) {
    r = writebarvars(task, s);
    if (!r) putc1(s, ',');
  }
  if (!r) r = lyraxwjson_writeobjective(task, sys, s, d);
  if (!r && c.numanz > 0) {
    putc1(s, ',');
    r = writea(task, s, d);
  }
  if (!r && c.hasqcon) {
    putc1(s, ',');
    r = writeqcon(task, s, d);
  }
  if (!r && c.numbaranz > 0) {
    putc1(s, ',');
    r = writebara(task, s, d);
  }
  if (!r && c.numcone > 0) {
    putc1(s, ',');
    r = lyraxwjson_writecones(task, sys, s, d);
  }
  if (!r && c.numsymmat > 0) {
    putc1(s, ',');
    r = writematrixstore(task, s, d);
  }
  if (r) return r;
  putc1(s, '}');
  // The key "Task/solutions" is left out when no solution is defined, instead of being written
  // with an empty object.
  if (c.def[0] || c.def[1] || c.def[2]) {
    putc1(s, ',');
    r = lyraxwjson_writesolutions(task, s);
    if (r) return r;
  }
  putc1(s, ',');
  r = lyraxwjson_writeparameters(task, s, d);
  if (r) return r;
  putc1(s, '}');
  return 0;
}

// Shares the head and the solutions with the task document, but carries the information items in
// place of the problem data and parameters.
int32_t lyraxwjson_writesolution(lyraxtask *task, stream *s) {
  counts c;
  int32_t r = writehead(task, s, c, false);
  if (r) return r;
  dtoaenv *d = task->dtoa;
  if (c.def[0] || c.def[1] || c.def[2]) {
    putc1(s, ',');
    r = lyraxwjson_writesolutions(task, s);
    if (r) return r;
  }
  // The items are grouped by type, and each loop index serves both the name table and the task's
  // array. Double items go through putreal, so one that is not finite is written as 0.
  put(s, ",\"Task/information\":{\"int32\":{");
  for (int32_t i = 0; i < LYRAXINFO_NUMIINF; i++) {
    putname(s, i, constnames_iinftoname(i));
    putint(s, task->info.iinf[i]);
  }
  put(s, "},\"int64\":{");
  for (int32_t i = 0; i < LYRAXINFO_NUMLIINF; i++) {
    putname(s, i, constnames_liinftoname(i));
    putint(s, task->info.liinf[i]);
  }
  put(s, "},\"double\":{");
  for (int32_t i = 0; i < LYRAXINFO_NUMDINF; i++) {
    putname(s, i, constnames_dinftoname(i));
    putreal(s, d, task->info.dinf[i]);
  }
  // Closes the double group, the information object and the document.
  put(s, "}}}");
  return 0;
}

int32_t lyraxwjson_writetaskfile(lyraxtask *task, sysfile *file, const char *name) {
  return writefile(task, file, name, lyraxwjson_writetask);
}

int32_t lyraxwjson_writesolfile(lyraxtask *task, sysfile *file, const char *name) {
  return writefile(task, file, name, lyraxwjson_writesolution);
}

extern "C" {

// Checks the task, opens the file, writes the solution document and closes the file whether or not
// the writing succeeded. The first error is the one returned.
LRXrescodee LRX_writejsonsol(LRXtask_t task, const char *filename) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  sysfile *file = nullptr;
  // Always a plain file, whatever the name's suffix.
  r = lyraxio_opentaskfile(task, filename, 0, 0, 1, 0, LRX_COMPRESS_NONE, 0, &file);
  if (r) return r;
  // Messages need both the general log parameter and the file log parameter to be nonzero; the
  // closing message with the time also needs LRX_IPAR_LOG_LOCAL_INFO.
  const bool log = lyraxparam_getipar(task, LRX_IPAR_LOG) != 0 && lyraxparam_getipar(task, LRX_IPAR_LOG_FILE) != 0;
  double start = 0, end = 0;
  lyraxsys_walltime(task, &start);
  if (log) LRX_echotask(task, LRX_STREAM_MSG, "Start writing.\n");
  r = lyraxwjson_writesolfile(task, file, filename);
  // The last buffered bytes reach the file only at the close.
  const int32_t closed = sysfile_close(&file);
  // A failed close is reported as a write error unless an earlier error is already held, which
  // would describe the cause better.
  if (!r && closed) r = lrxres_report_err_file_write(__FILE__, __LINE__, task, filename);
  lyraxsys_walltime(task, &end);
  if (log && lyraxparam_getipar(task, LRX_IPAR_LOG_LOCAL_INFO))
    LRX_echotask(task, LRX_STREAM_MSG, "done writing. Time: %.2f\n\n", end - start);
  return r;
}

}  // extern "C"
