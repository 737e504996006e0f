// PTF writer.
#include "lyrax/lyraxwpptask.h"

#include <cstring>

#include "cpub/containers.h"
#include "cpub/dtoaenv.h"
#include "cpub/stream.h"
#include "cpub/sysenv.h"
#include "cpub/sysfile.h"
#include "lyrax.h"
#include "lyrax/constnames.h"
#include "lyrax/constnamespar.h"
#include "lyrax/lrxres.h"
#include "lyrax/lyraxdat.h"
#include "lyrax/lyraxnam.h"
#include "lyrax/lyraxparam.h"
#include "lyrax/lyraxsol.h"

namespace {

// Item classes with their reference prefixes.
enum : int32_t { CL_VAR = 0, CL_CON = 1, CL_CONE = 2, CL_BAR = 3, CL_COUNT = 4 };
// Indexed by the CL_ constants, so both lists must keep the same order. "x" and "X" differ only in
// case: @x3 is a scalar variable, @X3 a matrix variable.
const char *const kPrefix[CL_COUNT] = {"x", "c", "K", "X"};

// The state shared by all the writing functions below. lyraxwpptask_write zero-initialises it,
// fills it and frees it, so an array not yet allocated is null. sub/val and msub/mw are scratch:
// the next row, objective or matrix term overwrites them, so nothing in them may be kept across a
// call to writerow.
struct writer {
  lyraxtask *task;
  sysenv *sys;
  stream *out;
  streamfmt *f;
  bdtoaenv *bd;
  int32_t numvar, numcon, numcone, numbar;
  int32_t ignorequad;           // quadratic terms left out
  uint8_t *dup[CL_COUNT];       // per item: its name is held by another item of the class
  uint8_t *transformed;         // per cone: written as a conic constraint block
  uint8_t *absorbed;            // per row: written inside a transformed cone
  // Holds -1 for a variable that no transformed cone has claimed. findtransforms sets it together
  // with absorbed, and the two must stay in step: rowof[j] = i goes with absorbed[i] = 1.
  int32_t *rowof;               // per variable of a transformed cone: its row
  int32_t *sub;                 // a row's linear terms (numvar)
  double *val;
  // Row i owns baraidx[barastart[i]] up to, not including, baraidx[barastart[i + 1]], so barastart
  // has numcon + 1 entries. Both stay null when groupbara finds no entries, and writerow tests for
  // that.
  int64_t *barastart, *baraidx;  // barA entries grouped by row
  // Also the capacity of msub and mw. writeobjective raises it when an objective entry needs more
  // room than the constraint entries did.
  int64_t maxnum;                // the largest weighted sum of an entry
  int64_t *msub;
  double *mw;
};

// ---------------------------------------------------------------------------
// Small writers.

void puts(writer &w, const char *text) { stream_fmtputs(w.f, text); }
void num(writer &w, double v) { stream_fmtputs(w.f, bdtoaenv_fmtdouble(w.bd, v)); }
void integer(writer &w, int64_t v) { stream_fmtint64(w.f, v); }
void spaces(writer &w, int32_t n) {
  for (int32_t k = 0; k < n; k++) stream_fmtputs(w.f, " ");
}
// Bytes written so far. The line-breaking code keeps an earlier value as its marker and compares
// differences. Names reach the output as plain ASCII, because other bytes are escaped, so a byte
// there equals a column.
uint64_t count(const writer &w) { return stream_fmtbytecount(w.f); }

// True if a name can stand without quotes: a letter or "_" first, then letters, digits and the
// listed punctuation. "cap.1" passes; "1st", "a b" and the empty name do not. "@" is not accepted,
// which keeps a bare name distinct from the "@x3" tags that writename appends.
bool isbare(const char *name) {
  const auto letter = [](unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  const unsigned char *p = reinterpret_cast<const unsigned char *>(name);
  if (!letter(p[0]) && p[0] != '_') return false;
  // The loop ends before the terminating zero reaches strchr, which would otherwise find it in the
  // set and report a match.
  for (p++; *p; p++)
    if (!letter(*p) && !(*p >= '0' && *p <= '9') && !strchr("_!-.|", *p)) return false;
  return true;
}

// The text bare, or between single quotes with escapes.
void writequoted(writer &w, const char *text, bool quote) {
  if (!quote) return puts(w, text);
  static const char hex[] = "0123456789abcdef";
  char buf[5];
  puts(w, "'");
  // Read as unsigned bytes: with a signed char, bytes from 0x80 up would be negative, so they
  // would pass for control characters and give a negative index into hex.
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
    const unsigned char c = *p;
    if (c == '\'')
      puts(w, "\\'");
    else if (c == '\\')
      puts(w, "\\\\");
    else if (c == '\n')
      puts(w, "\\n");
    else if (c == '\r')
      puts(w, "\\r");
    else if (c < 0x20 || c >= 0x80 || c == '#') {  // a raw "#" would start a comment
      // Two hex digits, high half first: "#" is 0x23 and becomes \x23, a tab becomes \x09.
      buf[0] = '\\', buf[1] = 'x', buf[2] = hex[c >> 4], buf[3] = hex[c & 15], buf[4] = 0;
      puts(w, buf);
    } else {
      buf[0] = (char)c, buf[1] = 0;
      puts(w, buf);
    }
  }
  puts(w, "'");
}

// An item's reference (cls < 0: the task or objective name, no prefix).
void writename(writer &w, const char *name, int32_t cls, int32_t index) {
  if (!name) name = "";
  if (cls < 0) {
    // An empty task or objective name still yields a token, a pair of quotes, so the header line
    // keeps its name field.
    if (!name[0]) return puts(w, "''");
    return writequoted(w, name, !isbare(name));
  }
  // Three outcomes for row 7: a unique name "cap" gives cap, a shared one gives cap@c7, and no
  // name gives @c7. The tag stands outside the quotes, as in 'a b'@c7. The dup flags must be final
  // before the first reference is written, or one item would appear under two spellings.
  if (name[0]) {
    writequoted(w, name, !isbare(name));
    if (!w.dup[cls][index]) return;
  }
  puts(w, "@");
  puts(w, kPrefix[cls]);
  integer(w, index);
}

const char *itemname(writer &w, int32_t cls, int32_t i) {
  switch (cls) {
    case CL_VAR: return lyraxnam_getvarname(w.task, i);
    case CL_CON: return lyraxnam_getconname(w.task, i);
    case CL_CONE: return lyraxnam_getconename(w.task, i);
    default: return lyraxnam_getbarvarname(w.task, i);
  }
}

void ref(writer &w, int32_t cls, int32_t i) { writename(w, itemname(w, cls, i), cls, i); }

// A fixed item shows its lower bound alone, so up is not read for it. Keys outside the four cases,
// free among them, give an empty pair of brackets.
void writebounds(writer &w, int32_t bk, double lo, double up) {
  switch (bk) {
    case LRX_BK_LO: puts(w, "["), num(w, lo), puts(w, ";+inf]"); break;
    case LRX_BK_UP: puts(w, "[-inf;"), num(w, up), puts(w, "]"); break;
    case LRX_BK_FX: puts(w, "["), num(w, lo), puts(w, "]"); break;
    case LRX_BK_RA: puts(w, "["), num(w, lo), puts(w, ";"), num(w, up), puts(w, "]"); break;
    default: puts(w, "[]");
  }
}

// The two exponential cones are written without a size, and only the power cones carry par. Types
// not listed here fall through to the ZERO domain.
void writeconedomain(writer &w, int32_t ct, int32_t size, double par) {
  switch (ct) {
    case LRX_CT_QUAD: puts(w, "[SOC("), integer(w, size), puts(w, ")]"); break;
    case LRX_CT_RQUAD: puts(w, "[RSOC("), integer(w, size), puts(w, ")]"); break;
    case LRX_CT_PEXP: puts(w, "[PEXP]"); break;
    case LRX_CT_DEXP: puts(w, "[DEXP]"); break;
    case LRX_CT_PPOW: puts(w, "[PPOW("), integer(w, size), puts(w, ","), num(w, par), puts(w, ")]"); break;
    case LRX_CT_DPOW: puts(w, "[DPOW("), integer(w, size), puts(w, ","), num(w, par), puts(w, ")]"); break;
    default: puts(w, "[ZERO("), integer(w, size), puts(w, ")]");
  }
}

// Before a term: a blank below 80 bytes since the marker, else a line
// feed (the marker moves there) and the continuation indentation.
void linerule(writer &w, uint64_t *marker, int32_t indent) {
  if (count(w) - *marker < 80) return puts(w, " ");
  puts(w, "\n");
  *marker = count(w);
  spaces(w, indent);
}

// "+ " or "- ", and the magnitude and a blank unless it is exactly 1.
void coefficient(writer &w, double v) {
  puts(w, v < 0 ? "- " : "+ ");
  if (v != 1.0 && v != -1.0) {
    num(w, v < 0 ? -v : v);
    puts(w, " ");
  }
}

void writelinterms(writer &w, int32_t n, const int32_t *sub, const double *val, int32_t skip, uint64_t *marker,
                   int32_t indent) {
  for (int32_t k = 0; k < n; k++) {
    // Explicit zeros are dropped, and so is the variable skip. Callers that want every variable
    // pass -1, which is no valid index.
    if (val[k] == 0.0 || sub[k] == skip) continue;
    linerule(w, marker, indent);
    coefficient(w, val[k]);
    ref(w, CL_VAR, sub[k]);
  }
}

// One semidefinite term: "+ <" weights and matrices ";" the matrix variable ">".
void writesdpterm(writer &w, int32_t bar, int64_t n, const int64_t *sub, const double *wt, uint64_t *marker,
                  int32_t indent) {
  linerule(w, marker, indent);
  puts(w, "+ <");
  // The leading "+ " belongs to the whole term, so the first weight carries a bare minus and later
  // ones a spaced sign. Weights 1 and -2.5 on matrices 0 and 3 with unnamed matrix variable 0 give
  // "+ <M0 - 2.5 M3;@X0>".
  for (int64_t k = 0; k < n; k++) {
    const double a = wt[k] < 0 ? -wt[k] : wt[k];
    if (k == 0) {
      if (wt[k] < 0) puts(w, "-");
    } else {
      puts(w, wt[k] < 0 ? " - " : " + ");
    }
    if (a != 1.0) {
      num(w, a);
      puts(w, " ");
    }
    // The number after M is the matrix's index in the task, the same label that writesymmats gives
    // its definition.
    puts(w, "M");
    integer(w, sub[k]);
  }
  puts(w, ";");
  ref(w, CL_BAR, bar);
  puts(w, ">");
}

// The linear and semidefinite terms of row i, without variable skip; a
// broken line goes on indent spaces deep.
int32_t writerow(writer &w, int32_t i, int32_t skip, uint64_t *marker, int32_t indent) {
  int32_t nz = 0;
  // w.sub and w.val have room for numvar entries, enough for a row that uses every variable.
  int32_t r = LRX_getarow(w.task, i, &nz, w.sub, w.val);
  if (r) return r;
  writelinterms(w, nz, w.sub, w.val, skip, marker, indent);
  if (!w.barastart) return 0;
  // The row's semidefinite terms come from the grouping made by groupbara, so no search through
  // the entries of other rows is needed here.
  for (int64_t q = w.barastart[i]; q < w.barastart[i + 1]; q++) {
    int32_t ii = 0, jj = 0;
    int64_t n = 0;
    r = LRX_getbaraidx(w.task, w.baraidx[q], w.maxnum, &ii, &jj, &n, w.msub, w.mw);
    if (r) return r;
    writesdpterm(w, jj, n, w.msub, w.mw, marker, indent);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Set-up.

int32_t markduplicates(writer &w, int32_t cls, int32_t n) {
  containers_strmap *m = containers_strmapcreate(w.sys, 8);
  if (!m) return lrxres_report_err_space(__FILE__, __LINE__, w.task);
  for (int32_t i = 0; i < n; i++) {
    const char *name = itemname(w, cls, i);
    if (!name || !name[0]) continue;
    int64_t s = 0;
    int32_t inserted = 0;
    if (!containers_strmapfindorinsert(m, name, &s, &inserted)) {
      // The writing goes on; the name may then be written untagged.
      lrxres_report_err_space(__FILE__, __LINE__, w.task);
      continue;
    }
    if (inserted) {
      m->values[s] = i;
    } else {
      w.dup[cls][m->values[s]] = 1;
      w.dup[cls][i] = 1;
    }
  }
  containers_strmapfree(m);
  return 0;
}

// Each section declares one name space of blocks: in Variables the
// variables outside the cones, the cones written there and the matrix
// variables; in Constraints the rows written as items and the cones written
// as conic blocks. A name that two blocks of a section share (across
// classes too) is tagged on both holders.
int32_t markblocknames(writer &w, bool constraints) {
  containers_strmap *m = containers_strmapcreate(w.sys, 8);
  if (!m) return lrxres_report_err_space(__FILE__, __LINE__, w.task);
  const int32_t *marks = lyraxdat_getvarconemarks(w.task);
  // Constraints has two classes, not three; the -1 in the third place gets a count of 0 below, so
  // its loop does nothing and dup is not indexed with it.
  const int32_t classes[3] = {constraints ? CL_CON : CL_VAR, CL_CONE, constraints ? -1 : CL_BAR};
  for (int32_t cls : classes) {
    const int32_t n = cls == CL_VAR ? w.numvar : cls == CL_CON ? w.numcon : cls == CL_CONE ? w.numcone : cls == CL_BAR ? w.numbar : 0;
    for (int32_t i = 0; i < n; i++) {
      // The last test keeps a cone only in the section where it is written: a transformed one is
      // skipped in the Variables pass, an untransformed one in the Constraints pass.
      const bool skip = (cls == CL_VAR && marks && marks[i]) || (cls == CL_CON && w.absorbed[i]) ||
                        (cls == CL_CONE && (w.transformed[i] != 0) != constraints);
      if (skip) continue;
      const char *name = itemname(w, cls, i);
      if (!name || !name[0]) continue;
      int64_t s = 0;
      int32_t inserted = 0;
      if (!containers_strmapfindorinsert(m, name, &s, &inserted)) {
        lrxres_report_err_space(__FILE__, __LINE__, w.task);
        continue;
      }
      if (inserted) {
        // The holder may be of another class, so class and index are packed into one value: cone 5
        // is stored as 2 << 32 | 5, and the shift and mask below give back 2 and 5.
        m->values[s] = (int64_t)cls << 32 | (uint32_t)i;
      } else {
        w.dup[m->values[s] >> 32][m->values[s] & 0xffffffff] = 1;
        w.dup[cls][i] = 1;
      }
    }
  }
  containers_strmapfree(m);
  return 0;
}

// Cones written as conic constraint blocks: every member has cost 0, is
// continuous and has one nonzero, -1, in a fixed row that defines no other
// member; a cone of length 0 always qualifies.
int32_t findtransforms(writer &w) {
  const int32_t *bkc = lyraxdat_getbkc(w.task);
  const double *c = lyraxdat_getc(w.task);
  for (int32_t k = 0; k < w.numcone; k++) {
    const int32_t n = lyraxdat_getconelength(w.task, k);
    const int32_t *mem = lyraxdat_getconemembers(w.task, k);
    bool ok = true;
    int32_t marked = 0;  // members whose rows this cone took
    for (int32_t q = 0; q < n && ok; q++) {
      const int32_t j = mem[q];
      int32_t nz = 0, row = -1;
      double v = 0;
      // Zero cost and a single nonzero ensure that no linear objective term or other row refers to
      // x, and a continuous x is not listed under Integers, so its name can vanish from those
      // sections. The rowof test refuses a variable that has already been claimed.
      ok = c[j] == 0.0 && lyraxdat_getvartype(w.task, j) == LRX_VAR_TYPE_CONT && w.rowof[j] < 0;
      if (ok) {
        // The count is asked first because LRX_getacol below stores into the single variables row
        // and v, which hold exactly one nonzero.
        const int32_t r = LRX_getacolnumnz(w.task, j, &nz);
        if (r) return r;
        ok = nz == 1;
      }
      if (ok) {
        const int32_t r = LRX_getacol(w.task, j, &nz, &row, &v);
        if (r) return r;
        // The absorbed test stops two members from using one row: it could be written on one
        // member line only, and the other member would lose its definition.
        ok = v == -1.0 && bkc[row] == LRX_BK_FX && !w.absorbed[row];
      }
      if (ok) {
        w.absorbed[row] = 1;
        w.rowof[j] = row;
        marked++;
      }
    }
    // One unsuitable member rejects the whole cone. The loop stops at the first failure, so the
    // rows taken are exactly those of the first marked members, and they are released to be
    // written as ordinary rows and to serve later cones. Members 0 and 1 accepted and 2 refused
    // leaves marked = 2, and two rows are given back.
    if (!ok) {
      for (int32_t p = 0; p < marked; p++) {
        w.absorbed[w.rowof[mem[p]]] = 0;
        w.rowof[mem[p]] = -1;
      }
      continue;
    }
    // A cone of length 0 gets here without entering the loop, since ok starts as true.
    w.transformed[k] = 1;
  }
  return 0;
}

// Sorts the barA entries by row with a counting sort and finds the largest sum, from which the
// caller sizes msub and mw. With no entries or no rows it returns early and allocates nothing.
int32_t groupbara(writer &w) {
  int64_t n = 0;
  int32_t r = LRX_getnumbaranz(w.task, &n);
  if (r || n == 0 || w.numcon == 0) return r;
  int64_t *idx = SYSENV_ALLOC(w.sys, int64_t, n);
  int32_t *row = SYSENV_ALLOC(w.sys, int32_t, n);
  w.barastart = SYSENV_CALLOC(w.sys, int64_t, (int64_t)w.numcon + 1);
  w.baraidx = SYSENV_ALLOC(w.sys, int64_t, n);
  if (!idx || !row || !w.barastart || !w.baraidx) r = lrxres_report_err_space(__FILE__, __LINE__, w.task);
  if (!r) r = LRX_getbarasparsity(w.task, n, &n, idx);
  for (int64_t q = 0; q < n && !r; q++) {
    int32_t j = 0;
    int64_t num = 0;
    r = LRX_getbaraidxij(w.task, idx[q], &row[q], &j);
    if (!r) r = LRX_getbaraidxinfo(w.task, idx[q], &num);
    if (num > w.maxnum) w.maxnum = num;
    // Counted one place to the right, so that the running sum below turns the counts into start
    // positions.
    if (!r) w.barastart[row[q] + 1]++;
  }
  if (!r) {
    // For three rows and entries in rows 2, 0, 2 the counts are 0 1 0 2 and the running sum gives
    // the starts 0 1 1 3. Placing the entries advances each start to its row's end, 1 1 3 3, and
    // the shift to the right restores 0 1 1 3. The shift must run from the top down, or
    // barastart[0] would be copied through the array. Entries of one row keep their order.
    for (int32_t i = 0; i < w.numcon; i++) w.barastart[i + 1] += w.barastart[i];
    for (int64_t q = 0; q < n; q++) w.baraidx[w.barastart[row[q]]++] = idx[q];
    for (int32_t i = w.numcon; i > 0; i--) w.barastart[i] = w.barastart[i - 1];
    w.barastart[0] = 0;
  }
  SYSENV_FREE(w.sys, idx);
  SYSENV_FREE(w.sys, row);
  return r;
}

// ---------------------------------------------------------------------------
// Sections.

int32_t writesummary(writer &w) {
  int32_t v[3] = {0, 0, 0}, type = 0;
  int64_t anz = 0;
  LRX_getversion(&v[0], &v[1], &v[2]);
  int32_t r = LRX_getprobtype(w.task, &type);
  if (!r) r = LRX_getnumanz64(w.task, &anz);
  if (r) return r;
  static const char *const types[] = {"Linear Problem", "Quadratic Objective Problem",
                                      "Quadratically Constrained Problem", "Conic Problem"};
  puts(w, "Task ");
  writename(w, lyraxnam_gettaskname(w.task), -1, 0);
  stream_fmtprintf(w.f, "\n    Written by LYRAX v%i.%i.%i\n", v[0], v[1], v[2]);
  puts(w, "    problemtype: ");
  // A type outside the table is written as "?" rather than read past its end.
  puts(w, type >= 0 && type < 4 ? types[type] : "?");
  stream_fmtprintf(w.f, "\n    numvar:    %i\n    numcon:    %i\n", w.numvar, w.numcon);
  if (w.numcone) stream_fmtprintf(w.f, "    numcone:   %i\n", w.numcone);
  if (w.numbar) stream_fmtprintf(w.f, "    numbarvar: %i\n", w.numbar);
  puts(w, "    numanz:    ");
  integer(w, anz);
  puts(w, "\n");
  return 0;
}

int32_t writeobjective(writer &w) {
  puts(w, "Objective ");
  writename(w, lyraxnam_getobjname(w.task), -1, 0);
  puts(w, "\n");
  // The marker is taken before the keyword, so the indentation and "Minimize" count towards the
  // first line's 80 bytes.
  uint64_t marker = count(w);
  puts(w, lyraxdat_getobjsense(w.task) == LRX_OBJECTIVE_SENSE_MAXIMIZE ? "    Maximize" : "    Minimize");
  const double *c = lyraxdat_getc(w.task);
  int32_t n = 0;
  // Collects the nonzero costs in the row scratch; at most numvar of them, which is its size.
  for (int32_t j = 0; j < w.numvar; j++)
    if (c[j] != 0.0) w.sub[n] = j, w.val[n++] = c[j];
  writelinterms(w, n, w.sub, w.val, -1, &marker, 8);
  int64_t nbc = 0;
  int32_t r = w.numbar ? LRX_getnumbarcnz(w.task, &nbc) : 0;
  if (!r && nbc > 0) {
    int64_t *idx = SYSENV_ALLOC(w.sys, int64_t, nbc);
    if (!idx) r = lrxres_report_err_space(__FILE__, __LINE__, w.task);
    if (!r) r = LRX_getbarcsparsity(w.task, nbc, &nbc, idx);
    for (int64_t q = 0; q < nbc && !r; q++) {
      int64_t num = 0;
      int32_t j = 0;
      r = LRX_getbarcidxinfo(w.task, idx[q], &num);
      // groupbara sized the scratch from constraint entries alone, so an objective entry can need
      // more, even when nothing has been allocated yet. Each grown block is stored in w at once,
      // so it is freed at the end even if the second request fails, and maxnum rises only when
      // both arrays have the room.
      if (!r && num > w.maxnum) {
        int64_t *ms = SYSENV_REALLOC(w.sys, int64_t, w.msub, num);
        if (ms) w.msub = ms;
        double *mw = ms ? SYSENV_REALLOC(w.sys, double, w.mw, num) : nullptr;
        if (mw) w.mw = mw, w.maxnum = num;
        if (!ms || !mw) r = lrxres_report_err_space(__FILE__, __LINE__, w.task);
      }
      if (!r) r = LRX_getbarcidx(w.task, idx[q], w.maxnum, &j, &num, w.msub, w.mw);
      if (!r) writesdpterm(w, j, num, w.msub, w.mw, &marker, 8);
    }
    SYSENV_FREE(w.sys, idx);
  }
  if (r) return r;
  const double cfix = lyraxdat_getcfix(w.task);
  if (cfix != 0.0) {
    // The same limit as in linerule, spelled out here because the sign text below brings its own
    // leading blank.
    if (count(w) - marker > 79) {
      puts(w, "\n");
      marker = count(w);
      spaces(w, 8);
    }
    puts(w, cfix < 0 ? " - " : " + ");
    num(w, cfix < 0 ? -cfix : cfix);
  }
  puts(w, "\n");
  return 0;
}

int32_t writeconstraints(writer &w) {
  const int32_t *bkc = lyraxdat_getbkc(w.task);
  const double *blc = lyraxdat_getblc(w.task), *buc = lyraxdat_getbuc(w.task);
  puts(w, "Constraints\n");
  for (int32_t i = 0; i < w.numcon; i++) {
    // An absorbed row appears further down as a member line of its cone; writing it here as well
    // would state it twice.
    if (w.absorbed[i]) continue;
    uint64_t marker = count(w);
    puts(w, "    ");
    const char *name = lyraxnam_getconname(w.task, i);
    // An unnamed row starts directly with its bounds and gets no @c tag here.
    if (name && name[0]) {
      ref(w, CL_CON, i);
      puts(w, " ");
    }
    writebounds(w, bkc[i], blc[i], buc[i]);
    const int32_t r = writerow(w, i, -1, &marker, 8);
    if (r) return r;
    puts(w, "\n");
  }
  const int32_t *bkx = lyraxdat_getbkx(w.task);
  const double *blx = lyraxdat_getblx(w.task), *bux = lyraxdat_getbux(w.task);
  for (int32_t k = 0; k < w.numcone; k++) {
    if (!w.transformed[k]) continue;
    const int32_t n = lyraxdat_getconelength(w.task, k);
    const int32_t *mem = lyraxdat_getconemembers(w.task, k);
    puts(w, "    ");
    ref(w, CL_CONE, k);
    puts(w, " ");
    writeconedomain(w, lyraxdat_getconetype(w.task, k), n, lyraxdat_getconepar(w.task, k));
    puts(w, "\n");
    for (int32_t q = 0; q < n; q++) {
      // rowof[j] is a valid row for each member, because findtransforms marks a cone only after
      // every member has been given one.
      const int32_t j = mem[q], i = w.rowof[j];
      uint64_t marker = count(w);
      puts(w, "        ");
      const char *name = lyraxnam_getconname(w.task, i);
      const bool named = name && name[0];
      if (named) ref(w, CL_CON, i);
      // A blank only after a name: all member lines keep one indentation.
      if (bkx[j] == LRX_BK_FR) {
        puts(w, ":");
      } else {
        if (named) puts(w, " ");
        writebounds(w, bkx[j], blx[j], bux[j]);
      }
      // A member line stands 8 deep: its continuation must go deeper.
      const int32_t r = writerow(w, i, j, &marker, 12);
      if (r) return r;
      const double b = blc[i];
      // The row is fixed, so blc holds its right-hand side, and x = rest - b: b = 2.5 is written
      // as " -2.5" and b = -2.5 as " +2.5". A zero is left out.
      if (b != 0.0) {
        puts(w, b > 0 ? " -" : " +");
        num(w, b > 0 ? b : -b);
      }
      puts(w, "\n");
    }
  }
  return 0;
}

void writevariables(writer &w) {
  const int32_t *bkx = lyraxdat_getbkx(w.task);
  const double *blx = lyraxdat_getblx(w.task), *bux = lyraxdat_getbux(w.task);
  const int32_t *marks = lyraxdat_getvarconemarks(w.task);
  puts(w, "Variables\n");
  for (int32_t j = 0; j < w.numvar; j++) {
    // Cone members are skipped here: they are listed below under their cone, or were replaced by a
    // row in writeconstraints.
    if (marks && marks[j]) continue;
    puts(w, "    ");
    ref(w, CL_VAR, j);
    // A free variable is written as its reference alone, without brackets.
    if (bkx[j] != LRX_BK_FR) {
      puts(w, " ");
      writebounds(w, bkx[j], blx[j], bux[j]);
    }
    puts(w, "\n");
  }
  for (int32_t k = 0; k < w.numcone; k++) {
    if (w.transformed[k]) continue;
    const int32_t n = lyraxdat_getconelength(w.task, k);
    const int32_t *mem = lyraxdat_getconemembers(w.task, k);
    puts(w, "    ");
    ref(w, CL_CONE, k);
    puts(w, " ");
    writeconedomain(w, lyraxdat_getconetype(w.task, k), n, lyraxdat_getconepar(w.task, k));
    puts(w, "\n");
    for (int32_t q = 0; q < n; q++) {
      const int32_t j = mem[q];
      puts(w, "        ");
      ref(w, CL_VAR, j);
      if (bkx[j] != LRX_BK_FR) {
        puts(w, " ");
        writebounds(w, bkx[j], blx[j], bux[j]);
      }
      puts(w, "\n");
    }
  }
  for (int32_t j = 0; j < w.numbar; j++) {
    puts(w, "    ");
    ref(w, CL_BAR, j);
    puts(w, " [PSD(");
    integer(w, lyraxdat_getbarvardim(w.task, j));
    puts(w, ")]\n");
  }
}

int32_t writesymmats(writer &w) {
  int64_t nmat = 0;
  int32_t r = LRX_getnumsymmat(w.task, &nmat);
  if (r || nmat == 0) return r;
  puts(w, "SymmetricMatrixes\n");
  int32_t *si = nullptr, *sj = nullptr;
  double *sv = nullptr;
  int64_t cap = 0;
  for (int64_t k = 0; k < nmat && !r; k++) {
    int32_t dim = 0, type = 0;
    int64_t nz = 0;
    r = LRX_getsymmatinfo(w.task, k, &dim, &nz, &type);
    // The three buffers are shared by all matrices and grow to the largest so far. Their contents
    // are not needed between matrices, so they are replaced rather than reallocated.
    if (!r && nz > cap) {
      SYSENV_FREE(w.sys, si);
      SYSENV_FREE(w.sys, sj);
      SYSENV_FREE(w.sys, sv);
      si = SYSENV_ALLOC(w.sys, int32_t, nz);
      sj = SYSENV_ALLOC(w.sys, int32_t, nz);
      sv = SYSENV_ALLOC(w.sys, double, nz);
      cap = nz;
      if (!si || !sj || !sv) r = lrxres_report_err_space(__FILE__, __LINE__, w.task);
    }
    if (!r && nz > 0) r = LRX_getsparsesymmat(w.task, k, nz, si, sj, sv);
    if (r) break;
    uint64_t marker = count(w);
    puts(w, "    M");
    integer(w, k);
    puts(w, " SYMMAT(");
    integer(w, dim);
    puts(w, ")");
    // A matrix without nonzeros still gets its header line, so a term that refers to its M label
    // finds a definition.
    for (int64_t q = 0; q < nz; q++) {
      linerule(w, &marker, 8);
      puts(w, "(");
      integer(w, si[q]);
      puts(w, ",");
      integer(w, sj[q]);
      puts(w, ",");
      num(w, sv[q]);
      puts(w, ")");
    }
    puts(w, "\n");
  }
  SYSENV_FREE(w.sys, si);
  SYSENV_FREE(w.sys, sj);
  SYSENV_FREE(w.sys, sv);
  return r;
}

void writeintegers(writer &w) {
  if (lyraxdat_getnumintvar(w.task) == 0) return;
  puts(w, "Integers\n");
  uint64_t marker = count(w);
  puts(w, "    ");
  for (int32_t j = 0; j < w.numvar; j++) {
    // Each variable found here was declared in writevariables, since findtransforms refuses cones
    // with members that are not continuous.
    if (lyraxdat_getvartype(w.task, j) != LRX_VAR_TYPE_INT) continue;
    linerule(w, &marker, 4);
    ref(w, CL_VAR, j);
  }
  puts(w, "\n");
}

// ---------------------------------------------------------------------------
// Solutions.

const char *const kSkWord[] = {"unknown", "basic", "super_basic", "at_lower", "at_upper", "fixed", "infinite"};

// A "." keeps the column in place when the solution has no value for that side.
void valueor(writer &w, bool defined, double v) {
  if (defined)
    num(w, v);
  else
    puts(w, ".");
}

// " [key] " and the values (three, or four with the conic dual), each
// followed by a blank.
void writesolitem(writer &w, int32_t sk, bool pdef, bool ddef, int32_t nvalues, const double *v) {
  puts(w, " [");
  puts(w, sk >= 0 && sk < 7 ? kSkWord[sk] : "unknown");
  puts(w, "]");
  for (int32_t k = 0; k < nvalues; k++) {
    puts(w, " ");
    // The first value is the primal one and follows pdef; the rest are duals and follow ddef.
    valueor(w, k == 0 ? pdef : ddef, v[k]);
  }
  puts(w, " ");
}

// Writes one solution, with its items in the order and grouping of the Variables and Constraints
// sections. The references come from the same dup flags, so they match the declared ones.
int32_t writesolution(writer &w, int32_t whichsol) {
  static const char *const kind[] = {"interior", "basic", "integer"};
  // Primal and dual words of each solution status and problem status.
  static const char *const solp[] = {"unknown",   "optimal",     "feasible",  "unknown",       "feasible",
                                     "undefined", "infeas_cert", "undefined", "illposed_cert", "optimal"};
  static const char *const sold[] = {"unknown",     "optimal",   "unknown",       "feasible",  "feasible",
                                     "infeas_cert", "undefined", "illposed_cert", "undefined", "unknown"};
  static const char *const prop[] = {"unknown",    "feasible",   "feasible", "unknown", "infeasible",
                                     "unknown",    "infeasible", "illposed", "infeasible_or_unbounded"};
  static const char *const prod[] = {"unknown",    "feasible",   "unknown",  "feasible", "unknown",
                                     "infeasible", "infeasible", "illposed", "infeasible_or_unbounded"};
  lyraxtask *task = w.task;
  const int32_t solsta = lyraxsol_getsolsta(task, whichsol), prosta = lyraxsol_getprosta(task, whichsol);
  // A certificate of primal infeasibility or ill-posedness carries only dual values, and one for
  // the dual side only primal values; the missing side is written as ".". The integer solution has
  // no dual side at all.
  const bool pdef = solsta != LRX_SOL_STA_PRIM_INFEAS_CER && solsta != LRX_SOL_STA_PRIM_ILLPOSED_CER;
  const bool ddef = whichsol != LRX_SOL_ITG && solsta != LRX_SOL_STA_DUAL_INFEAS_CER &&
                    solsta != LRX_SOL_STA_DUAL_ILLPOSED_CER && solsta != LRX_SOL_STA_INTEGER_OPTIMAL;
  double pobj = 0, dobj = 0;
  // The objective values are asked for only on the sides that are defined; the other one stays 0
  // and is not printed.
  int32_t r = pdef ? LRX_getprimalobj(task, whichsol, &pobj) : 0;
  if (!r && ddef) r = LRX_getdualobj(task, whichsol, &dobj);
  if (!r && whichsol == LRX_SOL_ITR && w.numbar > 0 && !lyraxsol_resizebarx(task, lyraxdat_getnumbarentries(task)))
    r = lrxres_report_err_space(__FILE__, __LINE__, task);
  if (r) return r;
  // Guards the table lookups: ten solution statuses and nine problem statuses have words, and a
  // value outside them reads "unknown". Status 5 gives "undefined infeas_cert", no primal point
  // but a dual certificate.
  const bool sok = solsta >= 0 && solsta < 10, pok = prosta >= 0 && prosta < 9;
  stream_fmtprintf(w.f, "    Solution %s\n        SolutionStatus %s %s\n        ProblemStatus %s %s\n        Objective ",
                   kind[whichsol], sok ? solp[solsta] : "unknown", sok ? sold[solsta] : "unknown",
                   pok ? prop[prosta] : "unknown", pok ? prod[prosta] : "unknown");
  valueor(w, pdef, pobj);
  puts(w, " ");
  valueor(w, ddef, dobj);
  puts(w, "\n        Variables\n");
  const int32_t *skx = lyraxsol_getskx(task, whichsol);
  const double *xx = lyraxsol_getxx(task, whichsol), *slx = lyraxsol_getslx(task, whichsol),
               *sux = lyraxsol_getsux(task, whichsol), *snx = lyraxsol_getsnx(task, whichsol);
  const int32_t *marks = lyraxdat_getvarconemarks(task);
  auto varitem = [&](int32_t j, bool conic) {
    // snx can be null, in which case the conic dual is written as 0. The fourth column appears
    // only for cone members of a solution with duals.
    const double v[4] = {xx[j], slx[j], sux[j], snx ? snx[j] : 0.0};
    writesolitem(w, skx[j], pdef, ddef, conic && ddef ? 4 : 3, v);
    puts(w, "\n");
  };
  for (int32_t j = 0; j < w.numvar; j++) {
    if (marks && marks[j]) continue;
    spaces(w, 12);
    ref(w, CL_VAR, j);
    varitem(j, false);
  }
  for (int32_t k = 0; k < w.numcone; k++) {
    if (w.transformed[k]) continue;
    spaces(w, 12);
    ref(w, CL_CONE, k);
    puts(w, "\n");
    const int32_t n = lyraxdat_getconelength(task, k);
    const int32_t *mem = lyraxdat_getconemembers(task, k);
    for (int32_t q = 0; q < n; q++) {
      spaces(w, 16);
      ref(w, CL_VAR, mem[q]);
      varitem(mem[q], true);
    }
  }
  if (whichsol == LRX_SOL_ITR) {
    const double *barx = lyraxsol_getbarx(task, whichsol), *bars = lyraxsol_getbars(task, whichsol);
    for (int32_t j = 0; j < w.numbar; j++) {
      spaces(w, 12);
      ref(w, CL_BAR, j);
      puts(w, "\n");
      const int64_t off = lyraxdat_getbarvaroffset(task, j), n = lyraxdat_getbarvarlen(task, j);
      // barx and bars hold all the matrix variables end to end, so variable j occupies n entries
      // from its offset.
      for (int64_t q = off; q < off + n; q++) {
        spaces(w, 16);
        puts(w, "[unknown] ");
        valueor(w, pdef && barx, barx ? barx[q] : 0.0);
        puts(w, " ");
        valueor(w, ddef && bars, bars ? bars[q] : 0.0);
        puts(w, "\n");
      }
    }
  }
  if (w.numcon == 0 && w.numcone == 0) return 0;
  puts(w, "        Constraints\n");
  const int32_t *skc = lyraxsol_getskc(task, whichsol);
  const double *xc = lyraxsol_getxc(task, whichsol), *slc = lyraxsol_getslc(task, whichsol),
               *suc = lyraxsol_getsuc(task, whichsol);
  for (int32_t i = 0; i < w.numcon; i++) {
    spaces(w, 12);
    ref(w, CL_CON, i);
    const double v[3] = {xc[i], slc[i], suc[i]};
    writesolitem(w, skc[i], pdef, ddef, 3, v);
    puts(w, "\n");
  }
  // The members of the cones written as conic blocks, by their rows.
  for (int32_t k = 0; k < w.numcone; k++) {
    if (!w.transformed[k]) continue;
    spaces(w, 12);
    ref(w, CL_CONE, k);
    puts(w, "\n");
    const int32_t n = lyraxdat_getconelength(task, k);
    const int32_t *mem = lyraxdat_getconemembers(task, k);
    // The variable itself was not declared, so the line carries the name of its row with the
    // values of the variable.
    for (int32_t q = 0; q < n; q++) {
      spaces(w, 16);
      ref(w, CL_CON, w.rowof[mem[q]]);
      varitem(mem[q], true);
    }
  }
  return 0;
}

void writeparameters(writer &w) {
  lyraxtask *task = w.task;
  puts(w, "LYRAX\n    Parameters\n");
  for (int32_t i = 0; i < LYRAX_NUM_IPAR; i++) {
    const int32_t v = lyraxparam_getipar(task, i);
    const char *bare = nullptr, *prefix = nullptr, *member = nullptr;
    constnames_iparvalnames(i, v, &bare, &prefix, &member);
    stream_fmtprintf(w.f, "        LRX_IPAR_%s = ", bare ? bare : "");
    // A value with a symbolic name is written by that name, otherwise as a plain integer.
    if (member)
      stream_fmtprintf(w.f, "LRX_%s%s", prefix ? prefix : "", member);
    else
      integer(w, v);
    puts(w, "\n");
  }
  for (int32_t i = 0; i < LYRAX_NUM_DPAR; i++) {
    const char *bare = constnames_dpartoname(i);
    stream_fmtprintf(w.f, "        LRX_DPAR_%s = ", bare ? bare : "");
    num(w, lyraxparam_getdpar(task, i));
    puts(w, "\n");
  }
  for (int32_t i = 0; i < LYRAX_NUM_SPAR; i++) {
    const char *bare = constnames_spartoname(i);
    // No writer carries the remote access token: it is a secret.
    const char *v = i == LRX_SPAR_REMOTE_ACCESS_TOKEN ? "" : lyraxparam_getspar(task, i);
    stream_fmtprintf(w.f, "        LRX_SPAR_%s = ", bare ? bare : "");
    // Quoted even when the text would pass as bare, so an empty value still shows as a pair of
    // quotes.
    writequoted(w, v ? v : "", true);
    puts(w, "\n");
  }
}

// Output callback of the stream. It reports the full length on success and 0 when the file write
// sets a status.
uint64_t filewritecallback(void *handle, const void *bytes, uint64_t length) {
  int32_t status = 0;
  sysfile_write(static_cast<sysfile *>(handle), bytes, 1, length, &status);
  return status ? 0 : length;
}

// Looks at the objective first, then at the rows, and stops at the first quadratic term. A query
// that fails counts as finding none.
bool hasquadratic(lyraxtask *task) {
  int64_t n = 0;
  if (LRX_getnumqobjnz64(task, &n) == 0 && n > 0) return true;
  const int32_t m = lyraxdat_getnumcon(task);
  for (int32_t i = 0; i < m; i++)
    if (LRX_getnumqconknz64(task, i, &n) == 0 && n > 0) return true;
  return false;
}

}  // namespace

// Quadratic terms are refused unless the parameter allows incompatible items to be skipped. The
// parameter is tested first, which saves the scan over the rows.
int32_t lyraxwpptask_checkwritable(lyraxtask *task) {
  if (lyraxparam_getipar(task, LRX_IPAR_WRITE_IGNORE_INCOMPATIBLE_ITEMS) || !hasquadratic(task)) return 0;
  return lrxres_report_err_invalid_file_format_for_nonlinear(__FILE__, __LINE__, task);
}

// Works in two phases: it first collects all marks, groupings and scratch space, then writes the
// sections in a fixed order. After set-up begins, an error is carried in r, which skips the
// remaining steps and leads to the common clean-up at the end. An error in the second phase can
// leave part of the text written.
int32_t lyraxwpptask_write(lyraxtask *task, sysfile *file) {
  int32_t r = lyraxwpptask_checkwritable(task);
  if (r) return r;
  writer w{};
  w.task = task;
  w.sys = task->sys;
  w.numvar = lyraxdat_getnumvar(task);
  w.numcon = lyraxdat_getnumcon(task);
  w.numcone = lyraxdat_getnumcone(task);
  w.numbar = lyraxdat_getnumbarvar(task);
  const int32_t sizes[CL_COUNT] = {w.numvar, w.numcon, w.numcone, w.numbar};
  bool ok = true;
  for (int32_t c = 0; c < CL_COUNT; c++) {
    // One extra element keeps the request above zero for an empty class, so a null result can be
    // read as out of memory.
    w.dup[c] = SYSENV_CALLOC(w.sys, uint8_t, sizes[c] + 1);
    ok = ok && w.dup[c];
  }
  w.transformed = SYSENV_CALLOC(w.sys, uint8_t, w.numcone + 1);
  w.absorbed = SYSENV_CALLOC(w.sys, uint8_t, w.numcon + 1);
  w.rowof = SYSENV_ALLOC(w.sys, int32_t, w.numvar + 1);
  w.sub = SYSENV_ALLOC(w.sys, int32_t, w.numvar + 1);
  w.val = SYSENV_ALLOC(w.sys, double, w.numvar + 1);
  ok = ok && w.transformed && w.absorbed && w.rowof && w.sub && w.val;
  if (!ok) r = lrxres_report_err_space(__FILE__, __LINE__, task);
  for (int32_t c = 0; c < CL_COUNT && !r; c++) r = markduplicates(w, c, sizes[c]);
  if (!r) {
    // Must come before findtransforms, which takes a negative value to mean unclaimed; the array
    // is not cleared when allocated.
    for (int32_t j = 0; j < w.numvar; j++) w.rowof[j] = -1;
    if (lyraxparam_getipar(task, LRX_IPAR_PTF_WRITE_TRANSFORM)) r = findtransforms(w);
  }
  // Comes after findtransforms because the section in which a cone or row is written decides which
  // names can clash.
  if (!r) r = markblocknames(w, false);
  if (!r) r = markblocknames(w, true);
  if (!r && w.numbar > 0) r = groupbara(w);
  if (!r && w.maxnum > 0) {
    w.msub = SYSENV_ALLOC(w.sys, int64_t, w.maxnum);
    w.mw = SYSENV_ALLOC(w.sys, double, w.maxnum);
    if (!w.msub || !w.mw) r = lrxres_report_err_space(__FILE__, __LINE__, task);
  }
  if (!r) {
    // Each object is created only if the one before it exists, so the single test of w.bd covers a
    // failure of all three.
    w.out = stream_create(w.sys, 4096, file, nullptr, filewritecallback);
    w.f = w.out ? stream_fmtcreate(w.sys, w.out) : nullptr;
    w.bd = w.f ? bdtoaenv_create(w.sys) : nullptr;
    if (!w.bd) r = lrxres_report_err_space(__FILE__, __LINE__, task);
  }
  if (!r) r = writesummary(w);
  if (!r) r = writeobjective(w);
  if (!r) r = writeconstraints(w);
  if (!r) {
    writevariables(w);
    r = writesymmats(w);
  }
  if (!r) writeintegers(w);
  const int32_t order[3] = {LRX_SOL_ITR, LRX_SOL_BAS, LRX_SOL_ITG};
  bool first = true;
  for (int32_t s : order) {
    // The heading waits for the first defined solution, so a task without solutions gets no empty
    // Solutions section.
    if (r || !lyraxsol_isdefined(task, s)) continue;
    if (first) puts(w, "Solutions\n");
    first = false;
    r = writesolution(w, s);
  }
  if (!r && lyraxparam_getipar(task, LRX_IPAR_OPF_WRITE_PARAMETERS)) writeparameters(w);
  // Reached on success and failure alike. The formatter is released before the stream that it
  // writes to.
  bdtoaenv_free(&w.bd);
  stream_fmtfree(w.f);
  stream_free(w.out);
  for (int32_t c = 0; c < CL_COUNT; c++) SYSENV_FREE(w.sys, w.dup[c]);
  SYSENV_FREE(w.sys, w.transformed);
  SYSENV_FREE(w.sys, w.absorbed);
  SYSENV_FREE(w.sys, w.rowof);
  SYSENV_FREE(w.sys, w.sub);
  SYSENV_FREE(w.sys, w.val);
  SYSENV_FREE(w.sys, w.barastart);
  SYSENV_FREE(w.sys, w.baraidx);
  SYSENV_FREE(w.sys, w.msub);
  SYSENV_FREE(w.sys, w.mw);
  return r;
}
