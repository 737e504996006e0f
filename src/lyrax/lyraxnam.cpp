// Names of the task and its items.
#include "lyrax/lyraxnam.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "cpub/strenv.h"
#include "cpub/sysenv.h"
#include "lyrax.h"
#include "lyrax/lrxres.h"
#include "lyrax/lyraxbuf.h"
#include "lyrax/lyraxdef.h"
#include "lyrax/lyraxsys.h"
#include "misc/hashtabl.h"

namespace {

// Any class other than constraint, variable and cone falls through to the matrix variables, so a
// wrong class number is not caught here. The count also bounds the loops over the offset array
// nam.off[cls], so it has to match the number of offsets that are filled in.
int32_t classcount(const lyraxtask *task, int32_t cls) {
  switch (cls) {
    case LYRAXNAM_CON: return task->numcon;
    case LYRAXNAM_VAR: return task->numvar;
    case LYRAXNAM_CONE: return task->numcone;
    default: return task->numbarvar;
  }
}

// Gives the allocated size of a class, not its present count. lyraxnam_buildtable sizes the hash
// table by it.
int32_t classcap(const lyraxtask *task, int32_t cls) {
  switch (cls) {
    case LYRAXNAM_CON: return task->maxnumcon;
    case LYRAXNAM_VAR: return task->maxnumvar;
    case LYRAXNAM_CONE: return task->maxnumcone;
    default: return task->maxnumbarvar;
  }
}

// Indexed by class number, so the order must stay constraint, variable, cone, matrix variable. The
// word names the offending index argument in range errors; both variable classes use j.
const char *const kIndexWord[LYRAXNAM_NUMCLASSES] = {"i", "j", "k", "j"};
// Kind word of the duplicate-name error; a matrix variable has none.
const char *const kKindWord[LYRAXNAM_NUMCLASSES] = {"LRX_PI_CON", "LRX_PI_VAR", "LRX_PI_CONE", nullptr};

// A null pointer counts as length zero, which lets the put functions treat a null name as a
// request to clear the name.
inline uint64_t textlen(const char *s) { return s ? (uint64_t)strlen(s) : 0; }

// Adds text behind the used part of the pool and stores where it starts. The caller must have made
// room for len + 1 bytes, normally through lyraxnam_growpool. With cap 23 and spare 11 the text
// starts at offset 12, and a name of 4 bytes leaves spare at 6. The previous text of the item is
// not reclaimed here.
void appendtext(lyraxtask *task, const char *text, uint64_t len, int64_t *offset) {
  lyraxnamrec &nm = task->nam;
  LYRAXSYS_ASSERT(task, nm.spare >= len + 1);
  *offset = (int64_t)(nm.cap - nm.spare);
  // The free space starts at cap - spare, so the offset has to be taken before spare is reduced.
  nm.spare -= len + 1;
  strenv_strlcpy(len + 1, nm.pool + *offset, text);
}

// The task is checked first because classcount reads its fields. Valid indices are 0 to count - 1;
// an empty class therefore refuses index 0 as too large.
int32_t checkitem(lyraxtask *task, int32_t cls, int32_t i) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  if (i < 0) return lrxres_report_err_index_is_too_small(__FILE__, __LINE__, task, (int64_t)i, kIndexWord[cls]);
  if (i >= classcount(task, cls))
    return lrxres_report_err_index_is_too_large(__FILE__, __LINE__, task, (int64_t)i, kIndexWord[cls]);
  return 0;
}

// The size includes the terminating zero: a name of 5 bytes needs size 6. When it does not fit,
// the buffer is emptied rather than filled with a cut name, and an error is reported. With a null
// buffer just the task and the index are checked.
int32_t getname(lyraxtask *task, int32_t cls, int32_t i, int32_t size, char *buffer) {
  int32_t r = checkitem(task, cls, i);
  if (r || !buffer) return r;
  const char *name = lyraxnam_getitemname(task, cls, i);
  int64_t len = (int64_t)strlen(name);
  if (len >= size) {
    if (size > 0) buffer[0] = 0;
    return lrxres_report_err_name_max_len(__FILE__, __LINE__, task, name, len, (int64_t)size);
  }
  memcpy(buffer, name, (size_t)len + 1);
  return 0;
}

int32_t getnamelen(lyraxtask *task, int32_t cls, int32_t i, int32_t *len) {
  int32_t r = checkitem(task, cls, i);
  if (r) return r;
  if (len) *len = (int32_t)strlen(lyraxnam_getitemname(task, cls, i));
  return 0;
}

// The checked way in for a single name. lyraxnam_putname reads the item's offset before any range
// check of its own, so the index has to be proven here first.
int32_t putname(lyraxtask *task, int32_t cls, int32_t i, const char *name) {
  int32_t r = checkitem(task, cls, i);
  if (r) return r;
  return lyraxnam_putname(task, cls, i, name);
}

// Looks a name up through the hash table of its class, which is built on the first lookup and then
// kept up to date by lyraxnam_putname. A name that is not there is no error: asgn is 0 and index
// is the item count, one past the last valid index.
int32_t nameindex(lyraxtask *task, int32_t cls, const char *name, int32_t *asgn, int32_t *index) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  if (asgn) *asgn = 0;
  if (index) *index = classcount(task, cls);
  // A missing name is refused like an empty one.
  if (!name || !name[0]) return lrxres_report_err_blank_name(__FILE__, __LINE__, task);
  // Building the table fails when two items of the class share a name, so until that is resolved
  // every lookup in the class reports the duplicate, whatever name was asked for.
  if (!task->nam.tab[cls]) {
    r = lyraxnam_buildtable(task, cls);
    if (r) return r;
  }
  int32_t found = -1;
  if (hashtabl_find(task->nam.tab[cls], task->nam.off[cls], task->nam.pool, name, &found)) {
    if (asgn) *asgn = 1;
    if (index) *index = found;
  }
  return 0;
}

// Copy used for the task and objective names. Unlike getname it tests the size even when buffer is
// null, and it leaves the buffer untouched on failure.
int32_t copyname(lyraxtask *task, const char *name, int32_t size, char *buffer) {
  int64_t len = (int64_t)strlen(name);
  if (len >= size) return lrxres_report_err_max_len_is_too_small(__FILE__, __LINE__, task, (int64_t)size, "maxlen");
  if (buffer) memcpy(buffer, name, (size_t)len + 1);
  return 0;
}

// LP names: non-empty, not starting with a digit, bytes from the allowed set.
bool lpbyte(unsigned char c) {
  return (c >= 33 && c <= 41) || c == 44 || (c >= 46 && c <= 57) || c == 59 || (c >= 63 && c <= 90) ||
         (c >= 95 && c <= 126);
}

// Report names: generic "x%d", "c%d", "k%d" by kind with the output base.
void reportgeneric(lyraxtask *task, int32_t kind, int32_t index, int32_t size, char *buffer) {
  // The parameter is added to the zero-based index: item 0 of the variables becomes x0 with base 0
  // and x1 with base 1. A kind outside these three yields an empty string, which quote then marks
  // as not valid.
  const char *fmt = kind == LRX_PI_VAR ? "x%d" : kind == LRX_PI_CON ? "c%d" : kind == LRX_PI_CONE ? "k%d" : nullptr;
  if (!fmt) {
    if (size > 0) buffer[0] = 0;
    return;
  }
  snprintf(buffer, (size_t)size, fmt, index + task->ipar[LRX_IPAR_WRITE_GENERIC_NAMES_IO]);
}

int32_t kindclass(int32_t kind) {
  switch (kind) {
    case LRX_PI_CON: return LYRAXNAM_CON;
    case LRX_PI_VAR: return LYRAXNAM_VAR;
    case LRX_PI_CONE: return LYRAXNAM_CONE;
    default: return -1;
  }
}

// Copies a name and wraps it in double quotes when it holds a forbidden byte. The outcome is in
// valid, not in the return value, and a name that is not valid is still copied. The buffer has no
// size argument and must hold the name plus three bytes: the name a b with a forbidden space has n
// = 3, so the quotes land at 0 and 4 and the zero at 5.
int32_t quote(const char *name, int32_t quoteok, const char *forbidden, char *buffer, int32_t *valid) {
  *valid = 1;
  size_t n = strlen(name);
  // The buffer may be the name itself, or overlap it, hence the test and memmove.
  if (buffer != name) memmove(buffer, name, n + 1);
  if (forbidden && strpbrk(buffer, forbidden)) {
    // A name that already contains a double quote cannot be wrapped, since the inner quote would
    // end it early.
    if (quoteok && !strchr(buffer, '"')) {
      memmove(buffer + 1, buffer, n);
      buffer[0] = '"';
      buffer[n + 1] = '"';
      buffer[n + 2] = 0;
    } else {
      *valid = 0;
    }
  }
  // An empty name holds no forbidden byte and would pass the test above, but it cannot stand for
  // an item in the output.
  if (n == 0) *valid = 0;
  return 0;
}

// Names from a format with placeholders over a shape (LRX_generate*names).
int32_t generate(lyraxtask *task, int32_t cls, int32_t num, const int32_t *sub, const char *fmt, int32_t ndims,
                 const int32_t *dims, const int64_t *sp, const char *subword) {
  // sp may be null: the names then follow the shape in order.
  int32_t r = lyraxdef_checktask(task, {{subword, sub, num}, LYRAXDEF_ARRAY(dims, ndims)});
  // All arguments and the whole format are checked before the first name is stored, so a bad
  // argument leaves the names as they were. A failure while storing does not undo the names
  // already put.
  if (r) return r;
  int32_t count = classcount(task, cls);
  for (int32_t k = 0; k < num; k++) {
    if (sub[k] < 0) return lrxres_report_err_index_is_too_small(__FILE__, __LINE__, task, (int64_t)sub[k], subword);
    if (sub[k] >= count) return lrxres_report_err_index_is_too_large(__FILE__, __LINE__, task, (int64_t)sub[k], subword);
  }
  // S is the number of cells in the shape, 1 when there are no dimensions. The product is taken in
  // 64 bits with an overflow test, because the range check of sp and the strides depend on it.
  int64_t S = 1;
  for (int32_t d = 0; d < ndims; d++) {
    int64_t next;
    if (__builtin_mul_overflow(S, (int64_t)dims[d], &next))
      return lrxres_report_err_shape_is_too_large(__FILE__, __LINE__, task, "dims");
    S = next;
  }
  if (!sp) {
    // Without sp, name k belongs to cell k, so there must be exactly one item for each cell: dims
    // 2 by 3 needs num = 6.
    if (num != S) return lrxres_report_err_shape_is_too_large(__FILE__, __LINE__, task, "dims");
  } else {
    // The loop runs on after a bad entry so that each one is reported; the code returned belongs
    // to the last of them.
    int32_t bad = 0;
    for (int32_t k = 0; k < num; k++) {
      if (sp[k] < 0)
        bad = lrxres_report_err_index_is_too_small(__FILE__, __LINE__, task, sp[k], "sp");
      else if (sp[k] >= S)
        bad = lrxres_report_err_index_is_too_large(__FILE__, __LINE__, task, sp[k], "sp");
    }
    if (bad) return bad;
  }
  if (!fmt) fmt = "";
  // Validate the format and count its placeholders.
  int64_t flen = (int64_t)strlen(fmt), nph = 0, errpos = -1;
  // Accepts %% for a percent sign, and %N or %{N} for coordinate N. The braces allow a digit to
  // follow directly, as in %{0}1, where %01 would be read as coordinate 1. After an error the scan
  // goes on from the faulty position, so the position reported is that of the last error found.
  for (int64_t p = 0; p < flen;) {
    if (fmt[p] != '%') {
      p++;
      continue;
    }
    int64_t q = p + 1;
    if (q < flen && fmt[q] == '%') {
      p = q + 1;
      continue;
    }
    if (q < flen && isdigit((unsigned char)fmt[q])) {
      while (q < flen && isdigit((unsigned char)fmt[q])) q++;
      nph++;
      p = q;
      continue;
    }
    if (q < flen && fmt[q] == '{') {
      int64_t t = q + 1;
      if (t >= flen || !isdigit((unsigned char)fmt[t])) {
        errpos = t;
        p = t;
        continue;
      }
      while (t < flen && isdigit((unsigned char)fmt[t])) t++;
      if (t >= flen || fmt[t] != '}') {
        errpos = t;
        p = t;
        continue;
      }
      nph++;
      p = t + 1;
      continue;
    }
    errpos = q;
    p = q;
  }
  if (errpos >= 0) return lrxres_report_err_format_string(__FILE__, __LINE__, task, fmt, (int32_t)errpos, "format");
  sysenv *sys = task->sys;
  // A coordinate is an int32_t of at most 10 digits, and the shortest placeholder takes 2 bytes of
  // the format, so 9 extra bytes for each are enough. For x%0_%1 this gives 6 + 18 + 1 = 25 bytes,
  // while the longest result needs 23.
  int64_t bufsize = flen + 9 * nph + 1;
  char *name = SYSENV_CALLOC(sys, char, bufsize);
  // At least one element is requested even with no dimensions, so that a null pointer can be read
  // as lack of memory. The zeroed coordinates also serve as the first cell when sp is null.
  int32_t *x = SYSENV_CALLOC(sys, int32_t, ndims > 0 ? ndims : 1);
  int64_t *stride = SYSENV_CALLOC(sys, int64_t, ndims > 0 ? ndims : 1);
  if (!name || !x || !stride) {
    r = lrxres_report_err_space(__FILE__, __LINE__, task);
  } else {
    if (ndims > 0) {
      stride[ndims - 1] = 1;
      // The last dimension runs fastest. For dims 3 by 4 the strides are 4 and 1, so cell 7 has
      // the coordinates 1 and 3.
      for (int32_t d = ndims - 2; d >= 0; d--) stride[d] = stride[d + 1] * dims[d + 1];
    }
    // Expands the format for the coordinates now in x. It looks at the byte after a percent sign,
    // and skips a closing brace, without testing for them, which relies on the validation above.
    auto build = [&]() {
      int64_t w = 0;
      for (int64_t p = 0; p < flen;) {
        if (fmt[p] != '%') {
          name[w++] = fmt[p++];
          continue;
        }
        if (fmt[p + 1] == '%') {
          name[w++] = '%';
          p += 2;
          continue;
        }
        int64_t q = p + 1;
        bool brace = fmt[q] == '{';
        if (brace) q++;
        int64_t d = 0;
        bool big = false;
        while (q < flen && isdigit((unsigned char)fmt[q])) {
          d = d * 10 + (fmt[q] - '0');
          // Clamping keeps a very long digit string from overflowing d; the flag then makes the
          // placeholder print as a question mark, as for a coordinate beyond ndims.
          if (d > INT32_MAX) big = true, d = INT32_MAX;
          q++;
        }
        if (brace) q++;
        p = q;
        // With no dimensions there is nothing to insert, so placeholders vanish: x%0 becomes x.
        if (ndims == 0) continue;
        if (big || d >= ndims) {
          name[w++] = '?';
        } else {
          w += snprintf(name + w, (size_t)(bufsize - w), "%d", x[d]);
        }
      }
      name[w] = 0;
    };
    for (int32_t k = 0; k < num && !r; k++) {
      if (sp) {
        int64_t v = sp[k];
        for (int32_t d = 0; d < ndims; d++) {
          // No stride is zero here: sp[k] passed the test against S, so S is positive and no
          // dimension can be zero.
          x[d] = (int32_t)(v / stride[d]);
          v %= stride[d];
        }
      } else if (k > 0) {
        // Steps to the next cell like an odometer, carrying into the dimension on the left. For
        // dims 2 by 3 the cell after 0,2 is 1,0.
        for (int32_t d = ndims - 1; d >= 0; d--) {
          if (++x[d] < dims[d]) break;
          x[d] = 0;
        }
      }
      build();
      r = putname(task, cls, sub[k], name);
    }
  }
  if (name) SYSENV_FREE(sys, name);
  if (x) SYSENV_FREE(sys, x);
  if (stride) SYSENV_FREE(sys, stride);
  return r;
}

}  // namespace

// Sets up the pool with a single zero byte at offset 0. That byte is the shared empty string: an
// item or objective with offset 0 has no name, and lookups need no special case for it. Since
// spare is 0, the first name stored makes the pool grow.
int32_t lyraxnam_init(lyraxtask *task) {
  lyraxnamrec &nm = task->nam;
  nm.pool = SYSENV_CALLOC(task->sys, char, 1);
  if (!nm.pool) return lrxres_report_err_space(__FILE__, __LINE__, task);
  nm.cap = 1;
  nm.spare = 0;
  nm.objoff = 0;
  return 0;
}

void lyraxnam_free(lyraxtask *task) {
  lyraxnamrec &nm = task->nam;
  for (int32_t c = 0; c < LYRAXNAM_NUMCLASSES; c++) {
    hashtabl_delete(&nm.tab[c]);
    if (nm.off[c]) SYSENV_FREE(task->sys, nm.off[c]);
  }
  if (nm.pool) SYSENV_FREE(task->sys, nm.pool);
  nm.cap = nm.spare = 0;
  nm.objoff = 0;
}

// The pointer leads into the pool, so it must not be kept across a call that stores a name: growth
// can free the pool, and a shorter name overwrites the old text in place. The index is not
// checked. An unnamed item gives an empty string, never null.
const char *lyraxnam_getitemname(const lyraxtask *task, int32_t cls, int32_t i) {
  const lyraxnamrec &nm = task->nam;
  if (!nm.pool || !nm.off[cls]) return "";
  return nm.pool + nm.off[cls][i];
}
const char *lyraxnam_getconname(const lyraxtask *task, int32_t i) { return lyraxnam_getitemname(task, 0, i); }
const char *lyraxnam_getvarname(const lyraxtask *task, int32_t j) { return lyraxnam_getitemname(task, 1, j); }
const char *lyraxnam_getconename(lyraxtask *task, int32_t k) {
  LYRAXSYS_ASSERT(task, k < task->numcone);
  return lyraxnam_getitemname(task, 2, k);
}
const char *lyraxnam_getbarvarname(const lyraxtask *task, int32_t j) { return lyraxnam_getitemname(task, 3, j); }
const char *lyraxnam_getobjname(const lyraxtask *task) {
  return task->nam.pool ? task->nam.pool + task->nam.objoff : "";
}
// Unlike the other names this one is a separate allocation outside the pool, and it is null when
// no name was set.
const char *lyraxnam_gettaskname(const lyraxtask *task) { return task->taskname; }

// Makes room for need more bytes by packing the names still in use into a new block, which drops
// the text left behind by replaced names and removed items. Offsets change but hash tables stay,
// because every table call is handed the current offsets and pool. If memory runs out nothing has
// been altered yet.
int32_t lyraxnam_growpool(lyraxtask *task, uint64_t need) {
  lyraxnamrec &nm = task->nam;
  const char *obj = lyraxnam_getobjname(task);
  uint64_t D = textlen(obj) + 1;
  for (int32_t c = 0; c < LYRAXNAM_NUMCLASSES; c++) {
    int32_t n = classcount(task, c);
    for (int32_t i = 0; i < n; i++) D += textlen(lyraxnam_getitemname(task, c, i)) + 1;
  }
  // Sized for the live names, as much again or need if that is larger, and the shared zero byte.
  // With the objective cost and constraints c1 and c2, D is 5 + 3 + 3 = 11; for need 4 the new
  // size is 23, of which 12 are used and 11 spare. Doubling keeps growth from happening at every
  // new name.
  uint64_t newcap = D + (D > need ? D : need) + 1;
  char *fresh = SYSENV_CALLOC(task->sys, char, newcap);
  if (!fresh) return lrxres_report_err_space(__FILE__, __LINE__, task);
  // Byte 0 stays zero from the allocation as the shared empty string, so real text starts at 1.
  uint64_t P = 1;
  auto place = [&](const char *text, int64_t *off) {
    uint64_t l = textlen(text);
    if (l == 0) {
      *off = 0;
      return;
    }
    memcpy(fresh + P, text, l + 1);
    *off = (int64_t)P;
    P += l + 1;
  };
  place(obj, &nm.objoff);
  for (int32_t c = 0; c < LYRAXNAM_NUMCLASSES; c++) {
    int32_t n = classcount(task, c);
    // The source pointer is formed from the old offset before place overwrites that offset.
    // nm.pool must still be the old block, so it is replaced after this loop.
    for (int32_t i = 0; i < n; i++) place(nm.pool + nm.off[c][i], &nm.off[c][i]);
  }
  // If the old block is at least as large it is kept and the packed text copied back. Packing
  // inside it directly could overwrite names not yet moved, since the pool is not in item order.
  if (newcap > nm.cap) {
    SYSENV_FREE(task->sys, nm.pool);
    nm.pool = fresh;
    nm.cap = newcap;
  } else {
    memcpy(nm.pool, fresh, P);
    SYSENV_FREE(task->sys, fresh);
  }
  nm.spare = nm.cap - P;
  LYRAXSYS_ASSERT(task, nm.spare >= need);
  return 0;
}

// Stores, replaces or clears one name; null and empty both clear it. A name no longer than the
// present one is written over it, a longer one is appended and the old text becomes waste.
// Duplicates are refused just when the class has a hash table; otherwise they are accepted and
// show up in lyraxnam_buildtable. The index must be valid on entry.
int32_t lyraxnam_putname(lyraxtask *task, int32_t cls, int32_t i, const char *name) {
  lyraxnamrec &nm = task->nam;
  uint64_t L = textlen(name);
  int64_t *off = nm.off[cls];
  uint64_t cur = textlen(nm.pool + off[i]);
  if (L > cur && nm.spare < L + 1) {
    int32_t r = lyraxnam_growpool(task, L + 1);
    if (r) return r;
    if (nm.spare < L + 1)
      sysenv_fatalerror(task->sys, __FILE__, __LINE__, "Not room for the name. lname: %d namesurp: %d\n", (int)L,
                        (int)nm.spare);
  }
  hashtabl *tab = nm.tab[cls];
  if (tab) {
    if (i < 0 || i >= classcount(task, cls))
      sysenv_fatalerror(task->sys, __FILE__, __LINE__, "nameclass: %d i: %d < %d", cls, i, classcount(task, cls));
    int32_t other = -1;
    // The test comes before any change to the item, so a refused name leaves the old one in force.
    // Giving an item the name it already has is allowed.
    if (L > 0 && hashtabl_find(tab, off, nm.pool, name, &other) && other != i)
      return lrxres_report_err_dup_name(__FILE__, __LINE__, task, name, kKindWord[cls]);
    // Must happen while the offset and the pool still hold the old text, because the table is
    // given these, not a copy of the name.
    if (cur > 0) hashtabl_remove(tab, off, nm.pool, i);
  }
  if (L == 0) {
    // Offset 0 is the one mark of an unnamed item; lyraxnam_buildtable skips items by it, so a
    // cleared item must not keep an offset to an empty text elsewhere.
    off[i] = 0;
    return 0;
  }
  if (L > cur)
    appendtext(task, name, L, &off[i]);
  else
    memmove(nm.pool + off[i], name, L + 1);
  if (tab && !hashtabl_insert(tab, off, nm.pool, i))
    sysenv_fatalerror(task->sys, __FILE__, __LINE__, "Should not fail i: %d name: %s", i, name);
  return 0;
}

// Finds two items with equal non-empty names by splitting the items into groups on one byte after
// another. Items in a group agree in all bytes used so far, and the groups waiting to be split are
// kept on a stack. Both results equal the count when there is no duplicate. first need not be the
// smaller index: two items both named a give first = 1 and second = 0.
int32_t lyraxnam_findduplicate(lyraxtask *task, int32_t cls, int32_t *first, int32_t *second) {
  int32_t n = classcount(task, cls);
  *first = *second = n;
  if (n < 2) return 0;
  int32_t st = 0;
  int32_t *len = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, n, sizeof(int32_t), &st));
  int32_t *used = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, n, sizeof(int32_t), &st));
  int32_t *link = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, n, sizeof(int32_t), &st));
  // Groups on the stack are disjoint and not empty, so n entries can hold them all.
  int32_t *stack = static_cast<int32_t *>(lyraxbuf_alloc(__FILE__, __LINE__, task, n, sizeof(int32_t), &st));
  if (!st) {
    int32_t heads[256], touched[256], ntouched = 0, top = 0;
    memset(used, 0, (size_t)n * sizeof(int32_t));
    // n is not a valid index and therefore serves as the end of a list and the mark of an empty
    // bucket.
    for (int32_t &h : heads) h = n;
    // Maps a signed byte from -128..127 to 0..255, so A, which is 65, goes to bucket 193.
    auto bucket = [&](int32_t i) { return (int32_t)(signed char)lyraxnam_getitemname(task, cls, i)[used[i]] + 128; };
    for (int32_t i = 0; i < n; i++) {
      len[i] = (int32_t)strlen(lyraxnam_getitemname(task, cls, i));
      // Unnamed items are left out, otherwise any two of them would count as duplicates.
      if (len[i] == 0) continue;
      int32_t b = bucket(i);
      used[i]++;
      link[i] = heads[b];
      heads[b] = i;
    }
    for (int32_t b = 0; b < 256; b++)
      if (heads[b] != n) {
        stack[top++] = heads[b];
        heads[b] = n;
      }
    bool done = false;
    while (top > 0 && !done) {
      int32_t g = stack[--top];
      // A pair of complete items within one group has equal names.
      int32_t complete = n;
      for (int32_t i = g; i != n && !done;) {
        // The successor is saved first, since moving the item to a bucket overwrites its link.
        int32_t nx = link[i];
        if (used[i] < len[i]) {
          int32_t b = bucket(i);
          used[i]++;
          // Remembering the buckets in use lets them be collected and reset without scanning all
          // 256 for every group.
          if (heads[b] == n) touched[ntouched++] = b;
          link[i] = heads[b];
          heads[b] = i;
        } else if (complete == n) {
          complete = i;
        } else {
          *first = complete;
          *second = i;
          done = true;
        }
        i = nx;
      }
      for (int32_t t = 0; t < ntouched; t++) {
        if (!done) stack[top++] = heads[touched[t]];
        // Buckets must be empty again before the next group, or items of different groups would be
        // linked together.
        heads[touched[t]] = n;
      }
      ntouched = 0;
    }
  }
  if (len) lyraxbuf_free(__FILE__, __LINE__, task, (void **)&len);
  if (used) lyraxbuf_free(__FILE__, __LINE__, task, (void **)&used);
  if (link) lyraxbuf_free(__FILE__, __LINE__, task, (void **)&link);
  if (stack) lyraxbuf_free(__FILE__, __LINE__, task, (void **)&stack);
  return st;
}

// Builds the lookup table of a class from scratch. Duplicates are searched for first and reported
// as an error, so the insertions below have no equal names to meet.
int32_t lyraxnam_buildtable(lyraxtask *task, int32_t cls) {
  lyraxnamrec &nm = task->nam;
  int32_t first, second;
  int32_t r = lyraxnam_findduplicate(task, cls, &first, &second);
  if (r) return r;
  int32_t n = classcount(task, cls);
  if (first < n) {
    const char *name = lyraxnam_getitemname(task, cls, first);
    switch (cls) {
      case LYRAXNAM_CON: return lrxres_report_err_duplicate_constraint_names(__FILE__, __LINE__, task, first, second, name);
      case LYRAXNAM_VAR: return lrxres_report_err_duplicate_variable_names(__FILE__, __LINE__, task, first, second, name);
      case LYRAXNAM_CONE: return lrxres_report_err_duplicate_cone_names(__FILE__, __LINE__, task, first, second, name);
      default: return lrxres_report_err_duplicate_barvariable_names(__FILE__, __LINE__, task, first, second, name);
    }
  }
  hashtabl_delete(&nm.tab[cls]);
  // Sized for the allocated number of items instead of the present count, as items can be added
  // while the table is in use.
  nm.tab[cls] = hashtabl_create(task->sys, classcap(task, cls), 1);
  if (!nm.tab[cls]) return lrxres_report_err_space(__FILE__, __LINE__, task);
  for (int32_t i = 0; i < n; i++) {
    if (nm.off[cls][i] == 0) continue;
    if (!hashtabl_insert(nm.tab[cls], nm.off[cls], nm.pool, i))
      sysenv_fatalerror(task->sys, __FILE__, __LINE__, "Could not assigne nam: %s k: %d",
                        lyraxnam_getitemname(task, cls, i), i);
  }
  return 0;
}

// Reports duplicates as warnings, unlike lyraxnam_buildtable, and stops at the first class that
// has one. Later classes are then not searched.
int32_t lyraxnam_checkduplicates(lyraxtask *task, int32_t *out, int32_t *found) {
  if (out) *out = 0;
  if (found) *found = 0;
  int32_t r = 0;
  for (int32_t c = 0; c < LYRAXNAM_NUMCLASSES && !r; c++) {
    int32_t first, second;
    r = lyraxnam_findduplicate(task, c, &first, &second);
    if (r || first >= classcount(task, c)) continue;
    if (found) *found = 1;
    const char *name = lyraxnam_getitemname(task, c, first);
    switch (c) {
      case LYRAXNAM_CON: r = lrxres_report_wrn_duplicate_constraint_names(__FILE__, __LINE__, task, first, second, name); break;
      case LYRAXNAM_VAR: r = lrxres_report_wrn_duplicate_variable_names(__FILE__, __LINE__, task, first, second, name); break;
      case LYRAXNAM_CONE: r = lrxres_report_wrn_duplicate_cone_names(__FILE__, __LINE__, task, first, second, name); break;
      default: r = lrxres_report_wrn_duplicate_barvariable_names(__FILE__, __LINE__, task, first, second, name);
    }
    break;
  }
  return r;
}

// Marks num new items as unnamed. It writes behind the present count, so it has to run before the
// count is raised, and the offset array must already have the room.
int32_t lyraxnam_append(lyraxtask *task, int32_t cls, int32_t num) {
  if (num <= 0) return 0;
  int64_t *off = task->nam.off[cls];
  if (!off) sysenv_fatalerror(task->sys, __FILE__, __LINE__, "nameclas: %d\n", cls);
  int32_t n = classcount(task, cls);
  for (int32_t t = 0; t < num; t++) off[n + t] = 0;
  return 0;
}

// Moves a class to a new offset array and takes ownership of it; it is later released with
// SYSENV_FREE. The array must hold at least the present count of entries. The hash table goes too,
// as it was sized for the old capacity, and nameindex builds one when it finds none.
void lyraxnam_resize(lyraxtask *task, int32_t cls, int64_t *fresh) {
  lyraxnamrec &nm = task->nam;
  hashtabl_delete(&nm.tab[cls]);
  int32_t n = classcount(task, cls);
  if (n > 0 && !nm.off[cls]) sysenv_fatalerror(task->sys, __FILE__, __LINE__, "nameclass: %d\n", cls);
  if (fresh && n > 0) memcpy(fresh, nm.off[cls], (size_t)n * sizeof(int64_t));
  if (nm.off[cls]) SYSENV_FREE(task->sys, nm.off[cls]);
  nm.off[cls] = fresh;
}

// Reorders names by moving offsets, not text: item t receives the name of old item perm[t], so
// names a, b, c with perm 2, 0, 1 become c, a, b. The table is dropped because its entries are
// item indices. work needs room for the present count and must be separate from the offset array.
void lyraxnam_permute(lyraxtask *task, int32_t cls, const int32_t *perm, int64_t *work) {
  lyraxnamrec &nm = task->nam;
  hashtabl_delete(&nm.tab[cls]);
  int32_t n = classcount(task, cls);
  for (int32_t t = 0; t < n; t++) work[t] = nm.off[cls][perm[t]];
  if (n > 0) memcpy(nm.off[cls], work, (size_t)n * sizeof(int64_t));
}

void lyraxnam_drop(lyraxtask *task, int32_t cls) { hashtabl_delete(&task->nam.tab[cls]); }

int32_t lyraxnam_islpname(const char *text) {
  if (!text || !text[0] || isdigit((unsigned char)text[0])) return 0;
  for (const unsigned char *p = (const unsigned char *)text; *p; p++)
    if (!lpbyte(*p)) return 0;
  return 1;
}

// The range test guards the cast: without it -1 or 289 would be cut to a byte and could pass as
// another character.
int32_t lyraxnam_islpchar(int32_t c) { return c >= 0 && c < 256 && lpbyte((unsigned char)c) ? 1 : 0; }

// The objective and the constraints may be unnamed here, but each variable needs a valid name.
// Cones and matrix variables are not examined.
int32_t lyraxnam_islpvalid(lyraxtask *task) {
  const char *obj = lyraxnam_getobjname(task);
  if (obj[0] && !lyraxnam_islpname(obj)) return 0;
  for (int32_t i = 0; i < task->numcon; i++) {
    const char *n = lyraxnam_getconname(task, i);
    if (n[0] && !lyraxnam_islpname(n)) return 0;
  }
  for (int32_t j = 0; j < task->numvar; j++)
    if (!lyraxnam_islpname(lyraxnam_getvarname(task, j))) return 0;
  return 1;
}

int32_t lyraxnam_ismpsname(const char *text) {
  if (!text || !text[0]) return 0;
  // The default POSIX character classes: printable and not white space is 33..126.
  for (const unsigned char *p = (const unsigned char *)text; *p; p++)
    if (*p < 33 || *p > 126) return 0;
  return 1;
}

// Every item in the listed classes must have a name, as an empty one fails the test. The list has
// no length; it ends at the first value outside 0 to 3, which is the job of the final 4 in the
// default list.
int32_t lyraxnam_ismpsvalid(lyraxtask *task, int32_t checkobj, const int32_t *classes) {
  if (checkobj && !lyraxnam_ismpsname(lyraxnam_getobjname(task))) return 0;
  static const int32_t all[] = {0, 1, 2, 3, 4};
  const int32_t *list = classes ? classes : all;
  for (int32_t t = 0; list[t] >= 0 && list[t] <= 3; t++) {
    int32_t c = list[t], n = classcount(task, c);
    for (int32_t i = 0; i < n; i++)
      if (!lyraxnam_ismpsname(lyraxnam_getitemname(task, c, i))) return 0;
  }
  return 1;
}

int32_t lyraxnam_allnamed(lyraxtask *task, int32_t *allnamed, int32_t *other) {
  int32_t all = lyraxnam_getobjname(task)[0] != 0;
  for (int32_t c = 0; c < LYRAXNAM_NUMCLASSES && all; c++) {
    int32_t n = classcount(task, c);
    for (int32_t i = 0; i < n && all; i++)
      if (!lyraxnam_getitemname(task, c, i)[0]) all = 0;
  }
  if (allnamed) *allnamed = all;
  if (other) *other = 1;
  return 0;
}

int32_t lyraxnam_genobjname(lyraxtask *, int32_t size, char *buffer) {
  strenv_snprintf(size, buffer, "%s", "OBJ");
  return 0;
}
// The writers' generic names count from 1 whatever the task parameters say: index 0 gives C1. They
// differ from the names made by reportgeneric, whose base is a parameter.
int32_t lyraxnam_genconname(lyraxtask *, int32_t i, int32_t size, char *buffer) {
  strenv_snprintf(size, buffer, "%s%d", "C", i + 1);
  return 0;
}
int32_t lyraxnam_genvarname(lyraxtask *, int32_t j, int32_t size, char *buffer) {
  strenv_snprintf(size, buffer, "%s%d", "X", j + 1);
  return 0;
}
int32_t lyraxnam_genconename(lyraxtask *, int32_t k, int32_t size, char *buffer) {
  strenv_snprintf(size, buffer, "%s%d", "K", k + 1);
  return 0;
}
int32_t lyraxnam_genbarvarname(lyraxtask *, int32_t j, int32_t size, char *buffer) {
  strenv_snprintf(size, buffer, "%s%d", "BARX", j + 1);
  return 0;
}

// The stored name goes through the public getter, so a buffer that is too small is reported as an
// error. The item versions below also get their index checked that way, which the generic branch
// does not do.
int32_t lyraxnam_writeobjname(lyraxtask *task, int32_t generic, int32_t size, char *buffer) {
  return generic ? lyraxnam_genobjname(task, size, buffer) : LRX_getobjname(task, size, buffer);
}
int32_t lyraxnam_writeconname(lyraxtask *task, int32_t generic, int32_t i, int32_t size, char *buffer) {
  return generic ? lyraxnam_genconname(task, i, size, buffer) : LRX_getconname(task, i, size, buffer);
}
int32_t lyraxnam_writevarname(lyraxtask *task, int32_t generic, int32_t j, int32_t size, char *buffer) {
  return generic ? lyraxnam_genvarname(task, j, size, buffer) : LRX_getvarname(task, j, size, buffer);
}
int32_t lyraxnam_writeconename(lyraxtask *task, int32_t generic, int32_t k, int32_t size, char *buffer) {
  return generic ? lyraxnam_genconename(task, k, size, buffer) : LRX_getconename(task, k, size, buffer);
}
int32_t lyraxnam_writebarvarname(lyraxtask *task, int32_t generic, int32_t j, int32_t size, char *buffer) {
  return generic ? lyraxnam_genbarvarname(task, j, size, buffer) : LRX_getbarvarname(task, j, size, buffer);
}

int32_t lyraxnam_quoteobjname(lyraxtask *task, int32_t generic, int32_t quoteok, const char *forbidden, char *buffer,
                              int32_t *valid) {
  const char *name = generic ? "obj" : lyraxnam_getobjname(task);
  return quote(name, quoteok, forbidden, buffer, valid);
}

// For generic names a matrix variable ends up empty and hence not valid, while for stored names a
// kind without a class trips the assertion. The buffer needs room for two quotes and the zero
// besides the name.
int32_t lyraxnam_quoteitemname(lyraxtask *task, int32_t generic, int32_t quoteok, int32_t kind, int32_t index,
                               const char *forbidden, char *buffer, int32_t *valid) {
  if (generic) {
    char tmp[32];
    reportgeneric(task, kind, index, (int32_t)sizeof tmp, tmp);
    return quote(tmp, quoteok, forbidden, buffer, valid);
  }
  int32_t cls = kindclass(kind);
  LYRAXSYS_ASSERT(task, cls >= 0);
  return quote(lyraxnam_getitemname(task, cls, index), quoteok, forbidden, buffer, valid);
}

// No buffer size is passed, so the caller must know that the name fits; asking for the length
// first with a null buffer is one way.
int32_t lyraxnam_itemnamelen(lyraxtask *task, int32_t kind, int32_t index, int32_t clear, int32_t *length,
                             char *buffer, int32_t generic) {
  if (generic) {
    char tmp[32];
    reportgeneric(task, kind, index, (int32_t)sizeof tmp, tmp);
    if (buffer) strcpy(buffer, tmp);
    if (length) *length = (int32_t)strlen(tmp);
    return 0;
  }
  int32_t cls = kindclass(kind);
  LYRAXSYS_ASSERT(task, cls >= 0);
  const char *name = lyraxnam_getitemname(task, cls, index);
  int32_t n = (int32_t)strlen(name);
  if (length) *length = n;
  if (buffer) {
    if (n > 0)
      memcpy(buffer, name, (size_t)n + 1);
    else if (clear)
      buffer[0] = 0;
  }
  return 0;
}

extern "C" {

LRXrescodee LRX_puttaskname(LRXtask_t task, const char *taskname) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  char *copy = nullptr;
  if (taskname) {
    // The copy is made before the old name is released, so the old name stays if memory runs out,
    // and passing the task's own name works.
    copy = sysenv_strdup(task->sys, __FILE__, __LINE__, taskname);
    if (!copy) return lrxres_report_err_space(__FILE__, __LINE__, task);
  }
  if (task->taskname) LRX_freetask(task, task->taskname);
  task->taskname = copy;
  return 0;
}

LRXrescodee LRX_gettaskname(LRXtask_t task, LRXint32t sizetaskname, char *taskname) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  return copyname(task, task->taskname ? task->taskname : "", sizetaskname, taskname);
}

LRXrescodee LRX_gettasknamelen(LRXtask_t task, LRXint32t *len) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  if (len) *len = (int32_t)textlen(task->taskname);
  return 0;
}

LRXrescodee LRX_putobjname(LRXtask_t task, const char *objname) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  uint64_t L = textlen(objname);
  if (task->nam.spare < L + 1) {
    r = lyraxnam_growpool(task, L + 1);
    if (r) return r;
  }
  // The objective name is always appended, even when it is shorter than the old one; the old text
  // is reclaimed at the next growth of the pool.
  appendtext(task, objname ? objname : "", L, &task->nam.objoff);
  return 0;
}

LRXrescodee LRX_getobjname(LRXtask_t task, LRXint32t sizeobjname, char *objname) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  return copyname(task, lyraxnam_getobjname(task), sizeobjname, objname);
}

LRXrescodee LRX_getobjnamelen(LRXtask_t task, LRXint32t *len) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  if (len) *len = (int32_t)strlen(lyraxnam_getobjname(task));
  return 0;
}

LRXrescodee LRX_putconname(LRXtask_t task, LRXint32t i, const char *name) { return putname(task, 0, i, name); }
LRXrescodee LRX_putvarname(LRXtask_t task, LRXint32t j, const char *name) { return putname(task, 1, j, name); }
LRXrescodee LRX_putconename(LRXtask_t task, LRXint32t k, const char *name) { return putname(task, 2, k, name); }
LRXrescodee LRX_putbarvarname(LRXtask_t task, LRXint32t j, const char *name) { return putname(task, 3, j, name); }

LRXrescodee LRX_getconname(LRXtask_t task, LRXint32t i, LRXint32t size, char *name) {
  return getname(task, 0, i, size, name);
}
LRXrescodee LRX_getvarname(LRXtask_t task, LRXint32t j, LRXint32t size, char *name) {
  return getname(task, 1, j, size, name);
}
LRXrescodee LRX_getconename(LRXtask_t task, LRXint32t k, LRXint32t size, char *name) {
  return getname(task, 2, k, size, name);
}
LRXrescodee LRX_getbarvarname(LRXtask_t task, LRXint32t j, LRXint32t size, char *name) {
  return getname(task, 3, j, size, name);
}

LRXrescodee LRX_getconnamelen(LRXtask_t task, LRXint32t i, LRXint32t *len) { return getnamelen(task, 0, i, len); }
LRXrescodee LRX_getvarnamelen(LRXtask_t task, LRXint32t j, LRXint32t *len) { return getnamelen(task, 1, j, len); }
LRXrescodee LRX_getconenamelen(LRXtask_t task, LRXint32t k, LRXint32t *len) { return getnamelen(task, 2, k, len); }
LRXrescodee LRX_getbarvarnamelen(LRXtask_t task, LRXint32t j, LRXint32t *len) { return getnamelen(task, 3, j, len); }

LRXrescodee LRX_getconnameindex(LRXtask_t task, const char *name, LRXint32t *asgn, LRXint32t *index) {
  return nameindex(task, 0, name, asgn, index);
}
LRXrescodee LRX_getvarnameindex(LRXtask_t task, const char *name, LRXint32t *asgn, LRXint32t *index) {
  return nameindex(task, 1, name, asgn, index);
}
LRXrescodee LRX_getconenameindex(LRXtask_t task, const char *name, LRXint32t *asgn, LRXint32t *index) {
  return nameindex(task, 2, name, asgn, index);
}
LRXrescodee LRX_getbarvarnameindex(LRXtask_t task, const char *name, LRXint32t *asgn, LRXint32t *index) {
  return nameindex(task, 3, name, asgn, index);
}

// Covers the task name, the objective and all four classes. The terminating zero is not counted,
// so a buffer for any of these names needs one byte more.
LRXrescodee LRX_getmaxnamelen(LRXtask_t task, LRXint32t *maxlen) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  uint64_t m = textlen(task->taskname);
  uint64_t o = strlen(lyraxnam_getobjname(task));
  if (o > m) m = o;
  for (int32_t c = 0; c < LYRAXNAM_NUMCLASSES; c++) {
    int32_t n = classcount(task, c);
    for (int32_t i = 0; i < n; i++) {
      uint64_t l = strlen(lyraxnam_getitemname(task, c, i));
      if (l > m) m = l;
    }
  }
  if (maxlen) *maxlen = (int32_t)m;
  return 0;
}

LRXrescodee LRX_generatevarnames(LRXtask_t task, LRXint32t num, const LRXint32t *subj, const char *fmt,
                                 LRXint32t ndims, const LRXint32t *dims, const LRXint64t *sp) {
  return generate(task, LYRAXNAM_VAR, num, subj, fmt, ndims, dims, sp, "subj");
}
LRXrescodee LRX_generateconnames(LRXtask_t task, LRXint32t num, const LRXint32t *subi, const char *fmt,
                                 LRXint32t ndims, const LRXint32t *dims, const LRXint64t *sp) {
  return generate(task, LYRAXNAM_CON, num, subi, fmt, ndims, dims, sp, "subi");
}
LRXrescodee LRX_generateconenames(LRXtask_t task, LRXint32t num, const LRXint32t *subk, const char *fmt,
                                  LRXint32t ndims, const LRXint32t *dims, const LRXint64t *sp) {
  return generate(task, LYRAXNAM_CONE, num, subk, fmt, ndims, dims, sp, "subk");
}

// Stops at the first name that does not fit the format. LP lets the objective and constraints be
// unnamed, whereas MPS wants a name for the objective and each constraint, variable and cone.
// Other name types pass without a check.
LRXrescodee LRX_analyzenames(LRXtask_t task, LRXint32t whichstream, LRXint32t nametype) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  const char *obj = lyraxnam_getobjname(task);
  if (nametype == LRX_NAME_TYPE_LP) {
    if (obj[0] && !lyraxnam_islpname(obj)) return lrxres_report_err_invalid_obj_name(__FILE__, __LINE__, task, obj);
    for (int32_t i = 0; i < task->numcon; i++) {
      const char *n = lyraxnam_getconname(task, i);
      if (n[0] && !lyraxnam_islpname(n)) return lrxres_report_err_invalid_con_name(__FILE__, __LINE__, task, n, i);
    }
    for (int32_t j = 0; j < task->numvar; j++) {
      const char *n = lyraxnam_getvarname(task, j);
      if (!lyraxnam_islpname(n)) return lrxres_report_err_invalid_var_name(__FILE__, __LINE__, task, n, j);
    }
  } else if (nametype == LRX_NAME_TYPE_MPS) {
    if (!lyraxnam_ismpsname(obj)) return lrxres_report_err_invalid_obj_name(__FILE__, __LINE__, task, obj);
    for (int32_t i = 0; i < task->numcon; i++) {
      const char *n = lyraxnam_getconname(task, i);
      if (!lyraxnam_ismpsname(n)) return lrxres_report_err_invalid_con_name(__FILE__, __LINE__, task, n, i);
    }
    for (int32_t j = 0; j < task->numvar; j++) {
      const char *n = lyraxnam_getvarname(task, j);
      if (!lyraxnam_ismpsname(n)) return lrxres_report_err_invalid_var_name(__FILE__, __LINE__, task, n, j);
    }
    for (int32_t k = 0; k < task->numcone; k++) {
      const char *n = lyraxnam_getitemname(task, LYRAXNAM_CONE, k);
      if (!lyraxnam_ismpsname(n)) return lrxres_report_err_invalid_cone_name(__FILE__, __LINE__, task, n, k);
    }
  }
  return 0;
}

}  // extern "C"
