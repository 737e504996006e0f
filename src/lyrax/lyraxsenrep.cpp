// The sensitivity request file, the report and the parameter-driven
// road that joins them with the two analyses.
//
// The file: lines of section headers ("BOUNDS CONSTRAINTS", "BOUNDS
// VARIABLES", "OBJECTIVE VARIABLES"), comments from "*" and item lines that
// start with a blank: in a bounds section a mark (L, U, LU or UL) and then
// indices, quoted names and ranges "a-b". Carriage returns read as blanks.
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>

#include "cpub/sysfile.h"
#include "lyrax.h"
#include "lyrax/lrxres.h"
#include "lyrax/lyraxdat.h"
#include "lyrax/lyraxdef.h"
#include "lyrax/lyraxio.h"
#include "lyrax/lyraxrec.h"
#include "lyrax/lyraxsen.h"
#include "lyrax/lyraxsys.h"

namespace {

// Turns a request for sensitivity analysis into a printed table. Entries come either from a
// request text, parsed through a bounded cursor into index and mark lists, or from a walk over the
// bounds and costs of the task; both fill the same two records, which the analyses then complete
// and the writer prints. The records are allocated at their largest possible size first, and their
// count fields then change from capacities to numbers of entries. Status codes pass upward as
// plain integers, 0 meaning success, and the first failure stops the later stages while the
// clean-up still runs. The only state shared between calls is the atomic debug level, which
// selects a second, comparing run with the basis type.
constexpr double kInf = 1e30;

// Set by LRX_sensitivity_debug_lvl, read by every report; other threads may
// change it at any time.
std::atomic<int32_t> debuglevel{0};

// ---------------------------------------------------------------------------
// Reading the request file.

struct cursor {
  const char *p;
  // Bytes left from p on. This count alone bounds the text, so at() may only be called after end()
  // has returned false.
  int64_t left;
  bool end() const { return left <= 0; }
  char at() const { return *p; }
  void next() { p++, left--; }
  void skipblanks() {
    while (left > 0 && *p == ' ') next();
  }
  // Through the end of the line, its newline included.
  void skipline() {
    while (left > 0 && *p != '\n') next();
    // The last line may lack a newline; the cursor then simply stays at the end.
    if (left > 0) next();
  }
  bool startswith(const char *s) const {
    const int64_t n = (int64_t)strlen(s);
    return left >= n && memcmp(p, s, (size_t)n) == 0;
  }
};

// An index: white space other than a newline, an optional sign and decimal
// digits, as the standard "%d" conversion reads them on one line. 1 read
// (*value set, or *overflow when it lies outside the int range), 0 nothing
// that reads as one.
int32_t readint(cursor *c, int64_t *value, bool *overflow) {
  // Works on a copy that is stored back only after a digit was found, so a failed attempt consumes
  // nothing and the caller can still look at the byte where it stood.
  cursor t = *c;
  while (!t.end() && (t.at() == ' ' || t.at() == '\t' || t.at() == '\v' || t.at() == '\f')) t.next();
  bool neg = false;
  if (!t.end() && (t.at() == '+' || t.at() == '-')) {
    neg = t.at() == '-';
    t.next();
  }
  if (t.end() || t.at() < '0' || t.at() > '9') return 0;
  int64_t v = 0;
  *overflow = false;
  while (!t.end() && t.at() >= '0' && t.at() <= '9') {
    // Digits stop accumulating once v has passed 2147483648, which keeps v far inside 64 bits
    // however long the number is. The bound is INT32_MAX + 1 and not INT32_MAX: otherwise
    // "-21474836485" would stick at 2147483648 and read as a valid INT32_MIN. The remaining digits
    // are still consumed below.
    if (v <= (int64_t)INT32_MAX + 1) v = v * 10 + (t.at() - '0');
    t.next();
  }
  v = neg ? -v : v;
  if (v > INT32_MAX || v < INT32_MIN) {
    *overflow = true;
    // The value is clamped so that callers can narrow it to 32 bits for a message; they must test
    // the overflow flag before using it as an index.
    v = neg ? INT32_MIN : INT32_MAX;
  }
  *value = v;
  *c = t;
  return 1;
}

// The state of one section while its lines are parsed. The lists, the count and the flag words
// belong to the caller, so a second section of the same kind carries on where the first stopped;
// only the name buffer is allocated for the section itself.
struct section {
  lyraxtask *task;
  int32_t kind;  // 1 constraints, 0 variables
  int32_t numitem;
  const int32_t *bk;
  // A null mark means the objective section, and append and apply branch on that. The next entry
  // goes to sub[*count], and *count never passes capacity.
  int32_t *sub, *mark, *count, capacity;
  // Indexed by item, not by entry, so a repeated reference is found without searching the lists.
  int32_t *listed;
  char *name;
  // Longest name in the task, in bytes. The name buffer is two bytes larger, which leaves room for
  // the terminator.
  int32_t maxlen;
  int32_t line;
};

// A quoted name at the cursor (on its quote) into *index.
int32_t readname(section *s, cursor *c, int32_t *index) {
  const char q = c->at();
  c->next();
  cursor t = *c;
  while (!t.end() && t.at() != q) t.next();
  if (t.end()) return lrxres_report_err_sen_format(__FILE__, __LINE__, s->task, s->line, "\n Parse error in string.");
  const int64_t len = c->left - t.left;
  // An overlong name is cut only so that the error message can show it; it is never looked up.
  // With maxlen 8, 'abcdefghij' is reported as abcdefgh.
  const bool fits = len <= s->maxlen;
  const int64_t shown = fits ? len : s->maxlen;
  memcpy(s->name, c->p, (size_t)shown);
  s->name[shown] = '\0';
  *c = t;
  c->next();
  // A name holds a byte at least, no zero byte and no more bytes than the
  // longest name; anything else names no item.
  int32_t asgn = 0, r = 0;
  // The strlen comparison rejects a name with a zero byte inside, since the lookup would see only
  // the part before it and could match another item.
  if (fits && len > 0 && (int64_t)strlen(s->name) == len)
    r = s->kind == 1 ? LRX_getconnameindex(s->task, s->name, &asgn, index)
                     : LRX_getvarnameindex(s->task, s->name, &asgn, index);
  if (r) return r;
  // A name that was not looked up leaves asgn at 0 and so ends here too, with the same error as an
  // unknown one.
  if (!asgn) return lrxres_report_err_sen_undef_name(__FILE__, __LINE__, s->task, s->name, s->line);
  return 0;
}

int32_t append(section *s, int32_t index, int32_t mark) {
  // The flag words admit at most two entries per item in a bounds section and one in the objective
  // section, which is just the capacity, so this check guards that invariant and not the user's
  // input.
  if (*s->count >= s->capacity) return lrxres_report_err_internal(__FILE__, __LINE__, s->task, "");
  s->sub[*s->count] = index;
  if (s->mark) s->mark[*s->count] = mark;
  (*s->count)++;
  return 0;
}

// Lists one index with the line's mark (bit 1 upper, bit 2 lower; 0 in the
// objective section), each item and bound once in the whole file.
int32_t apply(section *s, int32_t index, int32_t want) {
  // A bound that the item does not have is passed over without an error. For "LU 4", a ranged item
  // 4 gives an upper and then a lower entry, an item with only a lower bound gives one lower
  // entry, and a free item gives none.
  int32_t &f = s->listed[index];
  if (!s->mark) {
    if (f & 2) return 0;
    f |= 2;
    return append(s, index, 0);
  }
  const int32_t key = s->bk[index];
  const bool fixed = key == LRX_BK_FX;
  int32_t r = 0;
  if ((want & 1) && (key == LRX_BK_UP || fixed || key == LRX_BK_RA) && !(f & 1)) {
    r = append(s, index, fixed ? 2 : LRX_MARK_UP);
    // A fixed item sets both flags because its single entry with mark 2 stands for both bounds.
    // With want 3 the lower branch below then finds bit 2 set and adds no second entry.
    f |= fixed ? 3 : 1;
  }
  if (!r && (want & 2) && (key == LRX_BK_LO || fixed || key == LRX_BK_RA) && !(f & 2)) {
    r = append(s, index, fixed ? 2 : LRX_MARK_LO);
    f |= fixed ? 3 : 2;
  }
  return r;
}

// A reference: a quoted name or an index. 1 found, 0 none (nothing
// consumed), or a code in *r.
int32_t readref(section *s, cursor *c, int64_t *value, bool *overflow, int32_t *r) {
  *overflow = false;
  if (!c->end() && (c->at() == '\'' || c->at() == '"')) {
    int32_t idx = 0;
    *r = readname(s, c, &idx);
    *value = idx;
    // A failed name also returns 0, so callers have to test *r before they take 0 to mean that no
    // reference was there.
    return *r ? 0 : 1;
  }
  return readint(c, value, overflow);
}

// Reads the references on the rest of one line and lists them through apply. It returns after
// consuming the newline or at the end of the text; the caller has already consumed the mark and
// counted the line.
int32_t readitems(section *s, cursor *c, int32_t want) {
  while (!c->end()) {
    int64_t first = 0, last = 0;
    bool ofirst = false, olast = false;
    int32_t r = 0;
    bool have = readref(s, c, &first, &ofirst, &r) == 1;
    if (r) return r;
    if (!have) {
      // readref consumed nothing, so the cursor still stands on the byte that was no reference. A
      // "*" starts a comment here as well, up to but not including the newline, which the code
      // below consumes.
      if (c->at() != '*')
        return lrxres_report_err_sen_format(__FILE__, __LINE__, s->task, s->line, "\nIndex expected.");
      while (!c->end() && c->at() != '\n') c->next();
    }
    if (have) {
      // A single reference is treated as a range of one, so the loop below serves both forms.
      last = first;
      olast = ofirst;
      c->skipblanks();
      // Blanks before the dash are allowed, so "3 -5" is the range 3 to 5 and not the two numbers
      // 3 and -5.
      if (!c->end() && c->at() == '-') {
        c->next();
        c->skipblanks();
        if (!c->end() && c->at() == '[')
          return lrxres_report_err_sen_format(__FILE__, __LINE__, s->task, s->line,
                                              "\nRegular expression not allowed as part of range.");
        const bool second = readref(s, c, &last, &olast, &r) == 1;
        if (r) return r;
        if (!second) return lrxres_report_err_sen_format(__FILE__, __LINE__, s->task, s->line, "\nIndex expected.");
        c->skipblanks();
        // Clamped values are not compared; an end beyond the int range gets the index range error
        // further down instead.
        if (!ofirst && !olast && first > last)
          return lrxres_report_err_sen_index_invalid(__FILE__, __LINE__, s->task, (int32_t)first, (int32_t)last,
                                                     s->line);
      }
      // A number beyond the int range lies outside every problem.
      if (ofirst) return lrxres_report_err_sen_index_range(__FILE__, __LINE__, s->task, (int32_t)first, s->line);
      // A 64-bit counter, as last may be INT32_MAX, which a 32-bit one could not step past. The
      // range check comes before apply because apply indexes the bound keys and flag words
      // directly. With 5 items, "3-9" lists 3 and 4 and then fails at 5, and those two entries
      // stay counted.
      for (int64_t k = first; k <= last; k++) {
        if (k < 0 || k >= s->numitem)
          return lrxres_report_err_sen_index_range(__FILE__, __LINE__, s->task, (int32_t)k, s->line);
        if ((r = apply(s, (int32_t)k, want))) return r;
      }
      // Reached when the end of the range was clamped to INT32_MIN: the loop above then ran zero
      // times. An end clamped to INT32_MAX has already failed inside the loop at the first index
      // past the last item.
      if (olast) return lrxres_report_err_sen_index_range(__FILE__, __LINE__, s->task, (int32_t)last, s->line);
    }
    if (c->end()) return 0;
    if (c->at() == '\n') {
      c->next();
      return 0;
    }
  }
  return 0;
}

}  // namespace

int32_t lyraxsen_readsection(const char **pos, int64_t *remaining, lyraxtask *task, int32_t kind, int32_t *sub,
                             int32_t *mark, int32_t *count, int32_t *line, int32_t marksabsent, int32_t *listed) {
  section s{};
  s.task = task;
  s.kind = kind;
  // The item count, the bound keys and the name lookup all follow kind, and the flag words passed
  // in must be sized for that same kind.
  s.numitem = kind == 1 ? task->numcon : task->numvar;
  s.bk = kind == 1 ? lyraxdat_getbkc(task) : lyraxdat_getbkx(task);
  s.sub = sub;
  s.mark = marksabsent ? nullptr : mark;
  s.count = count;
  // The lists hold twice the items in the bounds sections, the items once in
  // the objective section.
  s.capacity = (marksabsent ? 1 : 2) * s.numitem;
  s.listed = listed;
  s.line = *line;
  int32_t r = LRX_getmaxnamelen(task, &s.maxlen);
  if (!r) {
    s.name = static_cast<char *>(LRX_calloctask(task, (size_t)s.maxlen + 2, 1));
    if (!s.name) r = lrxres_report_err_space(__FILE__, __LINE__, task);
  }
  // A local cursor is advanced and written back at the end, on errors too, so the caller's
  // position, length and line stay consistent with each other.
  cursor c{*pos, *remaining};
  while (!r && !c.end()) {
    // A line that starts with anything else belongs to the caller, which looks for a section
    // header there. It is left unconsumed and is not counted in the line number.
    if (c.at() != ' ' && c.at() != '\n' && c.at() != '*') break;
    s.line++;
    c.skipblanks();
    if (c.end()) break;
    if (c.at() == '\n') {
      c.next();
      continue;
    }
    if (c.at() == '*') {
      c.skipline();
      continue;
    }
    int32_t want = 0;
    // The two-letter marks have to be tested first: with "L" first, "LU 3" would consume the L and
    // then fail on U as an index.
    if (c.startswith("LU") || c.startswith("UL")) {
      want = 3, c.next(), c.next();
    } else if (c.at() == 'L') {
      want = 2, c.next();
    } else if (c.at() == 'U') {
      want = 1, c.next();
    } else if (!marksabsent) {
      r = lrxres_report_err_sen_format(__FILE__, __LINE__, task, s.line, "\n Mark (L/U/LU) expected.");
      break;
    }
    c.skipblanks();
    // A mark with nothing after it is accepted and lists nothing.
    if (c.end()) break;
    if (c.at() == '\n') {
      c.next();
      continue;
    }
    r = readitems(&s, &c, want);
  }
  if (s.name) LRX_freetask(task, s.name);
  *pos = c.p;
  *remaining = c.left;
  *line = s.line;
  return r;
}

// Loads the whole file into one buffer, then walks from header to header and hands the lines in
// between to lyraxsen_readsection. Sections may come in any order and more than once; entries of a
// repeated section are added after the earlier ones.
int32_t lyraxsen_readspec(const char *filename, lyraxtask *task, lyraxsen_primalreq *primal, lyraxsen_dualreq *dual) {
  // The capacities are saved before the counts are cleared, since both use the same fields.
  // Clearing at once means an early return reports zero entries instead of the capacities.
  const int32_t capi = primal->numi, capj = primal->numj, capo = dual->numj;
  primal->numi = primal->numj = dual->numj = 0;
  sysfile *file = nullptr;
  int32_t r = lyraxio_opentaskfile(task, filename, 1, 1, 0, 0, LRX_COMPRESS_NONE, 0, &file);
  if (r) return r;
  // The length first, then the bytes into one buffer.
  int64_t length = 0;
  int32_t st = 0;
  char chunk[4096];
  while (!st) length += sysfile_readbytes(file, chunk, sizeof chunk, &st);
  // The counting loop ends on any nonzero status, so only the end-of-file status shows that length
  // covers the whole file. The rewind is needed because the bytes are read a second time into the
  // buffer.
  if (st != SYSFILE_ERR_EOF || sysfile_rewind(file) != 0) r = lrxres_report_err_space(__FILE__, __LINE__, task);
  char *text = nullptr;
  if (!r) {
    text = static_cast<char *>(LRX_calloctask(task, (size_t)length + 1, 1));
    if (!text) r = lrxres_report_err_space(__FILE__, __LINE__, task);
  }
  if (!r && length > 0) {
    st = 0;
    if (sysfile_readbytes(file, text, length, &st) != length)
      r = lyraxsys_iostatustores(st ? st : SYSFILE_ERR_SHORTREAD);
  }
  (void)sysfile_close(&file);
  // Three separate sets, in the order of the section kinds: a variable listed for its bounds can
  // still be listed for its cost.
  const int32_t nitems[3] = {task->numcon, task->numvar, task->numvar};
  int32_t *listed[3] = {nullptr, nullptr, nullptr};
  for (int32_t k = 0; k < 3 && !r; k++) {
    listed[k] = static_cast<int32_t *>(LRX_calloctask(task, nitems[k] > 0 ? (size_t)nitems[k] : 1, sizeof(int32_t)));
    if (!listed[k]) r = lrxres_report_err_space(__FILE__, __LINE__, task);
  }
  // The records hold what the file may ask for: 2 numcon, 2 numvar, numvar.
  if (!r && (capi < 2 * (int64_t)task->numcon || capj < 2 * (int64_t)task->numvar || capo < task->numvar))
    r = lrxres_report_err_internal(__FILE__, __LINE__, task, "");
  for (int64_t q = 0; q < length && text; q++)
    if (text[q] == '\r') text[q] = ' ';
  // After an error the length is 0, so a null text is never dereferenced and the loop below does
  // not run.
  cursor c{text, r ? 0 : length};
  int32_t line = 0;
  while (!r && !c.end()) {
    // Blanks may precede a header here, before any section has begun. Once inside a section, an
    // indented line counts as an item line, so later headers have to start in the first column.
    c.skipblanks();
    if (c.end()) break;
    if (c.at() == '\n') {
      c.next();
      line++;
      continue;
    }
    if (c.at() == '*') {
      c.skipline();
      line++;
      continue;
    }
    int32_t which = -1;
    if (c.startswith("BOUNDS CONSTRAINTS"))
      which = 0;
    else if (c.startswith("BOUNDS VARIABLES"))
      which = 1;
    else if (c.startswith("OBJECTIVE VARIABLES"))
      which = 2;
    if (which < 0) {
      // The current line is not counted yet, hence line + 1.
      r = lrxres_report_err_sen_format(__FILE__, __LINE__, task, line + 1, "\n Whitespace or new section expected.");
      break;
    }
    // Lengths of the three header texts in the order of which; a changed header text needs its
    // length changed here as well.
    static const int64_t kLen[3] = {18, 16, 19};
    c.p += kLen[which];
    c.left -= kLen[which];
    c.skipblanks();
    if (!c.end() && c.at() == '\n')
      c.next();
    else if (!c.end() && c.at() == '*')
      c.skipline();
    // Counts the header line itself, so that the section reader's first line gets the next number.
    line++;
    if (which == 0)
      r = lyraxsen_readsection(&c.p, &c.left, task, 1, primal->subi, primal->marki, &primal->numi, &line, 0, listed[0]);
    else if (which == 1)
      r = lyraxsen_readsection(&c.p, &c.left, task, 0, primal->subj, primal->markj, &primal->numj, &line, 0, listed[1]);
    else
      r = lyraxsen_readsection(&c.p, &c.left, task, 0, dual->subj, nullptr, &dual->numj, &line, 1, listed[2]);
  }
  for (int32_t *&l : listed)
    if (l) LRX_freetask(task, l);
  if (text) LRX_freetask(task, text);
  return r;
}

// ---------------------------------------------------------------------------
// The request records.

namespace {

// At least one element is requested, so a null pointer means failure even for a count of 0. Once
// *r is set nothing more is allocated, which lets the caller chain calls and test once at the end.
template <class T>
void allocarray(lyraxtask *task, T **p, int32_t count, int32_t *r) {
  if (*r) return;
  *p = static_cast<T *>(LRX_calloctask(task, count > 0 ? (size_t)count : 1, sizeof(T)));
  if (!*p) *r = lrxres_report_err_space(__FILE__, __LINE__, task);
}

template <class T>
void freearray(lyraxtask *task, T **p) {
  if (*p) LRX_freetask(task, *p);
  *p = nullptr;
}

}  // namespace

// The records should come in with null pointers: after a failure the remaining pointers keep their
// old values, and lyraxsen_freerequests frees whatever is not null.
int32_t lyraxsen_allocrequests(lyraxtask *task, lyraxsen_primalreq *primal, lyraxsen_dualreq *dual) {
  int32_t r = 0;
  if (primal) {
    allocarray(task, &primal->subi, primal->numi, &r);
    allocarray(task, &primal->marki, primal->numi, &r);
    for (double **d : {&primal->leftpricei, &primal->rightpricei, &primal->leftrangei, &primal->rightrangei})
      allocarray(task, d, primal->numi, &r);
    allocarray(task, &primal->subj, primal->numj, &r);
    allocarray(task, &primal->markj, primal->numj, &r);
    for (double **d : {&primal->leftpricej, &primal->rightpricej, &primal->leftrangej, &primal->rightrangej})
      allocarray(task, d, primal->numj, &r);
  }
  if (dual) {
    allocarray(task, &dual->subj, dual->numj, &r);
    for (double **d : {&dual->leftpricej, &dual->rightpricej, &dual->leftrangej, &dual->rightrangej})
      allocarray(task, d, dual->numj, &r);
  }
  return r;
}

// Pointers are reset to null after freeing, so a second call does nothing. The counts are left as
// they are.
void lyraxsen_freerequests(lyraxtask *task, lyraxsen_primalreq *primal, lyraxsen_dualreq *dual) {
  if (primal) {
    freearray(task, &primal->subi), freearray(task, &primal->marki), freearray(task, &primal->subj);
    freearray(task, &primal->markj);
    for (double **d : {&primal->leftpricei, &primal->rightpricei, &primal->leftrangei, &primal->rightrangei,
                       &primal->leftpricej, &primal->rightpricej, &primal->leftrangej, &primal->rightrangej})
      freearray(task, d);
  }
  if (dual) {
    freearray(task, &dual->subj);
    for (double **d : {&dual->leftpricej, &dual->rightpricej, &dual->leftrangej, &dual->rightrangej})
      freearray(task, d);
  }
}

// ---------------------------------------------------------------------------
// Writing the report.

const char *lyraxsen_boundword(int32_t mark) { return mark == 2 ? "FX" : mark == 1 ? "UP" : "LO"; }

int32_t lyraxsen_writeline(sysenv *, char *line, int32_t limit, int32_t tofile, lyraxtask *task, int32_t whichstream,
                           sysfile *file, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  const int n = vsnprintf(line, (size_t)limit, format, ap);
  va_end(ap);
  // A formatting error becomes an empty line, so the strlen below never runs over undefined buffer
  // content.
  if (n < 0) line[0] = '\0';
  if (tofile) return sysfile_writetext(file, (int64_t)strlen(line), line);
  LRX_echotask(task, whichstream, "%s", line);
  return 0;
}

int32_t lyraxsen_writeheader(lyraxtask *task, char *line, int32_t limit, int32_t tofile, int32_t whichstream,
                             sysfile *file, int32_t namewidth, const char *boundcolumn) {
  return lyraxsen_writeline(task->sys, line, limit, tofile, task, whichstream, file,
                            "%-*s %-*s %-8s %-16s %-16s %-16s %-16s\n", 8, "INDEX", namewidth, "NAME", boundcolumn,
                            "LEFTRANGE", "RIGHTRANGE", "LEFTSHADOW", "RIGHTSHADOW");
}

int32_t lyraxsen_writerow(lyraxtask *task, char *line, int32_t prefixlimit, int32_t celllimit, int32_t tofile,
                          int32_t whichstream, sysfile *file, int32_t index, int32_t namewidth, const char *name,
                          const char *bound, const double values[4]) {
  // The row goes out in pieces, without a newline until the last, so a long name cut at
  // prefixlimit cannot push out the values or the line end.
  int32_t st = lyraxsen_writeline(task->sys, line, prefixlimit, tofile, task, whichstream, file, "%-*d %-*s %-8s", 8,
                                  index, namewidth, name, bound);
  for (int32_t k = 0; k < 4; k++) {
    // Infinity is matched exactly, so only 1e30 itself prints as a word; 2.5 prints as
    // 2.500000e+00, padded to 16 columns.
    const double v = values[k];
    const int32_t w =
        v == -kInf  ? lyraxsen_writeline(task->sys, line, celllimit, tofile, task, whichstream, file, " %-16s", "-inf")
        : v == kInf ? lyraxsen_writeline(task->sys, line, celllimit, tofile, task, whichstream, file, " %-16s", "+inf")
                    : lyraxsen_writeline(task->sys, line, celllimit, tofile, task, whichstream, file, " %-16.6e", v);
    // Later pieces are still written after a failure, but the status of the first one is kept.
    if (!st) st = w;
  }
  const int32_t w = lyraxsen_writeline(task->sys, line, celllimit, tofile, task, whichstream, file, "\n");
  return st ? st : w;
}

int32_t lyraxsen_writereport(lyraxtask *task, int32_t whichstream, const lyraxsen_primalreq *primal,
                             const lyraxsen_dualreq *dual, int32_t tofile, const char *filename) {
  sysfile *file = nullptr;
  if (tofile) {
    const int32_t r = lyraxio_opentaskfile(task, filename, 1, 0, 1, 0, LRX_COMPRESS_NONE, 0, &file);
    if (r) return r;
  }
  LRX_echotask(task, LRX_STREAM_MSG, "Writing sensitivity result file - %s\n", filename ? filename : "");
  int32_t maxlen = 0;
  int32_t r = LRX_getmaxnamelen(task, &maxlen);
  char *name = nullptr;
  if (!r) {
    name = static_cast<char *>(LRX_calloctask(task, (size_t)maxlen + 2, 1));
    if (!name) r = lrxres_report_err_space(__FILE__, __LINE__, task);
  }
  // At least 5 columns, for names shorter than that.
  const int32_t width = maxlen > 5 ? maxlen : 5;
  char line[1024];
  // Write failures are collected apart from r: they do not stop the report, while a failed name
  // lookup does.
  int32_t werr = 0;
  auto keep = [&](int32_t st) {
    if (!werr) werr = st;
  };
  struct part {
    const char *title;
    int32_t kind;  // 1 constraints, 0 variables
    int32_t num;
    const int32_t *sub, *mark;
    const double *lr, *rr, *lp, *rp;
    // Buffer limit for the title, header and row prefix, and so at most the 1024 bytes of line. A
    // row prefix takes width + 18 bytes for indices of up to 8 digits, so with 512 it is cut once
    // the width exceeds 493.
    int32_t limit;
    bool emptyline;
  };
  const part parts[3] = {
      {"BOUNDS CONSTRAINTS\n", 1, primal ? primal->numi : 0, primal ? primal->subi : nullptr,
       primal ? primal->marki : nullptr, primal ? primal->leftrangei : nullptr, primal ? primal->rightrangei : nullptr,
       primal ? primal->leftpricei : nullptr, primal ? primal->rightpricei : nullptr, 1024, false},
      {"BOUNDS VARIABLES\n", 0, primal ? primal->numj : 0, primal ? primal->subj : nullptr,
       primal ? primal->markj : nullptr, primal ? primal->leftrangej : nullptr, primal ? primal->rightrangej : nullptr,
       primal ? primal->leftpricej : nullptr, primal ? primal->rightpricej : nullptr, 512, true},
      {"OBJECTIVE VARIABLES\n", 0, dual ? dual->numj : 0, dual ? dual->subj : nullptr, nullptr,
       dual ? dual->leftrangej : nullptr, dual ? dual->rightrangej : nullptr, dual ? dual->leftpricej : nullptr,
       dual ? dual->rightpricej : nullptr, 512, false}};
  for (const part &p : parts) {
    // A part without entries gets neither title nor header, and a null record counts as empty.
    if (r || p.num <= 0) continue;
    keep(lyraxsen_writeline(task->sys, line, p.limit, tofile, task, whichstream, file, "%s", p.title));
    keep(lyraxsen_writeheader(task, line, p.limit, tofile, whichstream, file, width, p.mark ? "BOUND" : ""));
    for (int32_t e = 0; e < p.num && !r; e++) {
      const int32_t i = p.sub[e];
      r = p.kind == 1 ? LRX_getconname(task, i, maxlen + 1, name) : LRX_getvarname(task, i, maxlen + 1, name);
      if (r) break;
      const double v[4] = {p.lr[e], p.rr[e], p.lp[e], p.rp[e]};
      keep(lyraxsen_writerow(task, line, p.limit, 512, tofile, whichstream, file, i, width, name,
                             p.mark ? lyraxsen_boundword(p.mark[e]) : "", v));
    }
    if (!r && p.emptyline) keep(lyraxsen_writeline(task->sys, line, 512, tofile, task, whichstream, file, "\n"));
  }
  if (name) LRX_freetask(task, name);
  // Closing can fail as well, for instance when buffered bytes are flushed, so its status counts
  // as a write status. It has to come before the check of werr below.
  if (file) keep(sysfile_close(&file));
  // The report is only whole when every byte reached the file.
  if (!r && werr) r = lrxres_report_err_file_write(__FILE__, __LINE__, task, filename);
  return r;
}

int32_t lyraxsen_getdebuglevel() { return debuglevel.load(); }

// ---------------------------------------------------------------------------
// The report road.

namespace {

// Capacities and arrays of both records; 1051 when 2 numcon or 2 numvar
// does not fit an int.
int32_t makerequests(lyraxtask *task, lyraxsen_primalreq *p, lyraxsen_dualreq *d) {
  *p = lyraxsen_primalreq{};
  *d = lyraxsen_dualreq{};
  // Checked before the products are formed, so that neither doubling can overflow.
  if (task->numcon > INT32_MAX / 2 || task->numvar > INT32_MAX / 2)
    return lrxres_report_err_space(__FILE__, __LINE__, task);
  p->numi = 2 * task->numcon;
  p->numj = 2 * task->numvar;
  d->numj = task->numvar;
  return lyraxsen_allocrequests(task, p, d);
}

// Every non-free bound (a ranged item twice, lower first) and every cost.
void fillall(lyraxtask *task, lyraxsen_primalreq *p, lyraxsen_dualreq *d) {
  const int32_t *bks[2] = {lyraxdat_getbkc(task), lyraxdat_getbkx(task)};
  const int32_t nums[2] = {task->numcon, task->numvar};
  int32_t *subs[2] = {p->subi, p->subj}, *marks[2] = {p->marki, p->markj};
  int32_t counts[2] = {0, 0};
  for (int32_t s = 0; s < 2; s++)
    for (int32_t i = 0; i < nums[s]; i++) {
      const int32_t k = bks[s][i];
      if (k == LRX_BK_FR) continue;
      if (k == LRX_BK_RA) {
        subs[s][counts[s]] = i, marks[s][counts[s]++] = LRX_MARK_LO;
        subs[s][counts[s]] = i, marks[s][counts[s]++] = LRX_MARK_UP;
      } else {
        // The bound key itself is stored as the mark, which relies on the keys for lower, upper
        // and fixed having the mark values 0, 1 and 2.
        subs[s][counts[s]] = i, marks[s][counts[s]++] = k;
      }
    }
  p->numi = counts[0];
  p->numj = counts[1];
  for (int32_t j = 0; j < task->numvar; j++) d->subj[j] = j;
  d->numj = task->numvar;
}

// With all set the request file is not opened, even if one is named. On failure the records may be
// partly allocated, and the caller frees them either way.
int32_t fill(lyraxtask *task, int32_t all, const char *reqfile, lyraxsen_primalreq *p, lyraxsen_dualreq *d) {
  int32_t r = makerequests(task, p, d);
  if (r) return r;
  if (all) {
    fillall(task, p, d);
    return 0;
  }
  return lyraxsen_readspec(reqfile, task, p, d);
}

// An analysis without entries is skipped, and a failed primal analysis keeps the dual one from
// running.
int32_t analyse(lyraxtask *task, lyraxsen_primalreq *p, lyraxsen_dualreq *d) {
  int32_t r = 0;
  if (p->numi + p->numj > 0)
    r = LRX_primalsensitivity(task, p->numi, p->subi, p->marki, p->numj, p->subj, p->markj, p->leftpricei,
                              p->rightpricei, p->leftrangei, p->rightrangei, p->leftpricej, p->rightpricej,
                              p->leftrangej, p->rightrangej);
  if (!r && d->numj > 0)
    r = LRX_dualsensitivity(task, d->numj, d->subj, d->leftpricej, d->rightpricej, d->leftrangej, d->rightrangej);
  return r;
}

// Counts the entries whose full range fails to contain the basic one, within 1e-5. With a basic
// left end of 1.0, a full left end of 1.00002 counts and 1.000005 does not. An entry counts once
// at most, as the right end is only tested when the left one passes.
int32_t mismatches(int32_t num, const double *basicleft, const double *basicright, const double *fullleft,
                   const double *fullright) {
  int32_t count = 0;
  for (int32_t e = 0; e < num; e++) {
    if (fullleft[e] > basicleft[e] + 1e-5) {
      printf("%d left range basic = %e, left range full = %e\n", e, basicleft[e], fullleft[e]);
      count++;
    } else if (fullright[e] < basicright[e] - 1e-5) {
      printf("%d right range basic = %e, right range full = %e\n", e, basicright[e], fullright[e]);
      count++;
    }
  }
  return count;
}

// The analyses again with the basis type, compared with the first results;
// the second report goes to "debug_sens_res.sen". The type parameter is put
// back afterwards.
int32_t debugcompare(lyraxtask *task, int32_t all, const char *reqfile, const lyraxsen_primalreq *p,
                     const lyraxsen_dualreq *d) {
  lyraxsen_primalreq p2{};
  lyraxsen_dualreq d2{};
  // The request is built a second time with the same inputs into records of its own, so that entry
  // e means the same bound or cost in both results.
  int32_t r = fill(task, all, reqfile, &p2, &d2);
  const int32_t type = task->ipar[LRX_IPAR_SENSITIVITY_TYPE];
  LRX_putintparam(task, LRX_IPAR_SENSITIVITY_TYPE, LRX_SENSITIVITY_TYPE_BASIS);
  if (!r) {
    (void)analyse(task, &p2, &d2);
    printf("Testing ranges ...\n");
    printf("Testing constraints\n");
    int32_t bad = mismatches(p->numi, p2.leftrangei, p2.rightrangei, p->leftrangei, p->rightrangei);
    printf("Testing variables\n");
    bad += mismatches(p->numj, p2.leftrangej, p2.rightrangej, p->leftrangej, p->rightrangej);
    printf("Testing dual\n");
    bad += mismatches(d->numj, d2.leftrangej, d2.rightrangej, d->leftrangej, d->rightrangej);
    fflush(stdout);
    // The second report is written only when no mismatch was found; otherwise the caller gets the
    // internal error and writes no report of its own either.
    r = bad ? LRX_RES_ERR_INTERNAL : lyraxsen_writereport(task, 0, &p2, &d2, 1, "debug_sens_res.sen");
  }
  // Runs on the failure paths too, so the type parameter does not stay changed in the task.
  task->ipar[LRX_IPAR_SENSITIVITY_TYPE] = type;
  lyraxsen_freerequests(task, &p2, &d2);
  return r;
}

}  // namespace

extern "C" {

LRXrescodee LRX_sensitivityreport(LRXtask_t task, LRXint32t whichstream) {
  char *reqfile = nullptr, *res = nullptr;
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  // The report goes to one of the task's four streams: any other index is refused before anything runs.
  if ((uint32_t)whichstream > 3) return LRX_RES_ERR_INVALID_STREAM;
  r = LRX_getstrparamal(task, LRX_SPAR_SENSITIVITY_FILE_NAME, 0, &reqfile);
  if (r) return r;
  const int32_t all = task->ipar[LRX_IPAR_SENSITIVITY_ALL];
  // Neither a request file nor the request for everything: there is nothing to analyse, and that
  // is a success.
  if (reqfile[0] == '\0' && all == 0) {
    LRX_freetask(task, reqfile);
    return 0;
  }
  r = LRX_getstrparamal(task, LRX_SPAR_SENSITIVITY_RES_FILE_NAME, 0, &res);
  // The records start zeroed so that the clean-up below works even when fill was never reached.
  lyraxsen_primalreq p{};
  lyraxsen_dualreq d{};
  if (!r) r = fill(task, all, reqfile, &p, &d);
  if (!r) r = analyse(task, &p, &d);
  if (!r) {
    // The level is read once: another thread may change it meanwhile.
    const int32_t level = debuglevel.load();
    const bool tofile = res[0] != '\0';
    if (level == 0) {
      r = lyraxsen_writereport(task, whichstream, &p, &d, tofile, res);
    } else {
      r = debugcompare(task, all, reqfile, &p, &d);
      // With a nonzero level the first results go to the stream even when a result file is named,
      // and only after the comparison has succeeded.
      if (!r) r = lyraxsen_writereport(task, whichstream, &p, &d, 0, res);
    }
  }
  lyraxsen_freerequests(task, &p, &d);
  if (res) LRX_freetask(task, res);
  LRX_freetask(task, reqfile);
  return r;
}

// The level applies to the whole process and not to one task; the first argument is ignored. Zero
// turns the comparison off, and any other value turns it on.
LRXrescodee LRX_sensitivity_debug_lvl(void *, LRXint32t level) {
  debuglevel.store(level);
  return 0;
}

}  // extern "C"
