// The MPS line reader. Fields are cut out of the line buffer in place: a
// terminator is written after each field, and the results point into the
// buffer until the next line is read.
#include "lyrax/readmps.h"

#include <cmath>
#include <cstring>

#include "cpub/dtoaenv.h"
#include "cpub/strenv.h"
#include "cpub/sysenv.h"

struct readmps {
  sysenv *sys;
  dtoaenv *dtoa;
  int64_t capacity;  // line width + 1
  int64_t length;    // of the current line, trailing blanks removed
  char *line;
  char *raw;         // the line as read; only with the debug flag
  char empty[1];     // every absent name points here
  int32_t debug;
  int64_t linecount;
  int32_t errpos;
  int32_t mode;
  readmps_linefn fn;
  void *handle;
};

namespace {

const char *const kKeywords[READMPS_NUMSECTIONS] = {"NAME",     "OBJSENSE", "OBJNAME",  "ROWS",    "COLUMNS",
                                                    "RHS",      "RANGES",   "BOUNDS",   "SETS",    "QUADOBJ",
                                                    "QSECTION", "QMATRIX",  "QCMATRIX", "CSECTION", "ENDATA"};

const char kMarker[] = "'MARKER'";

// Fixed-column geometry: first position (0-based) and width of fields 1 to 6.
constexpr int64_t kStart[7] = {0, 1, 4, 14, 24, 39, 49};
constexpr int64_t kWidth[7] = {0, 2, 8, 8, 12, 8, 12};

bool isblank_(char c) { return c == ' '; }
bool isseparator(char c) { return c == ' ' || c == '\t'; }

// Converts a number field. Returns false when the text is no number: the
// conversion must stop at the end of the text, a blank or a "0"; a stop at a
// "." that is the last character gives 0. A number is digits with an exponent,
// or an infinity: the converter's "nan" words are no number in a file.
bool convert(readmps *rd, const char *text, double *value) {
  char *end = nullptr;
  double v = dtoaenv_strtod(rd->dtoa, text, &end);
  if (std::isnan(v)) return false;
  if (end[0] == '.' && end[1] == '\0') {
    *value = 0;
    return true;
  }
  if (end[0] == '\0' || end[0] == ' ' || end[0] == '0') {
    *value = v;
    return true;
  }
  return false;
}

// The fields of one split, all set to absent first.
struct fields {
  const char *f[7];
  double v4, v6;
};

void clearfields(readmps *rd, fields *fl) {
  for (auto &p : fl->f) p = rd->empty;
  fl->v4 = fl->v6 = 0;
}

// ---- fixed columns

// A name or key field starting at field k's first column. The text runs to
// the column after the field at most, blanks at its end removed; what follows
// the kept text must be a blank or the end of the line. *q becomes the
// position after the scan.
int32_t fixedname(readmps *rd, int32_t k, int32_t status, const char **out, int64_t *q) {
  char *s = rd->line;
  const int64_t n = rd->length, S = kStart[k], E = S + kWidth[k];
  // A terminator at the start is the end of the previous field, which ran
  // into this field's columns: the field is not found.
  if (S < n && s[S] == '\0') {
    rd->errpos = (int32_t)S;
    return status;
  }
  int64_t p = S;
  while (p <= E && p < n) p++;
  int64_t kept = p;
  while (kept > S && isblank_(s[kept - 1])) kept--;
  if (kept < n && !isblank_(s[kept])) {
    rd->errpos = (int32_t)p;
    return status;
  }
  if (kept < n) s[kept] = '\0';
  *out = s + S;
  *q = p;
  return 0;
}

// Only blanks from q up to field k's first column; with mustreach the line
// must not end before it.
int32_t fixedgap(readmps *rd, int64_t q, int32_t k, bool mustreach, int32_t status, bool *ended) {
  const char *s = rd->line;
  *ended = false;
  for (; q < kStart[k]; q++) {
    if (q >= rd->length) {
      if (mustreach) {
        rd->errpos = (int32_t)q;
        return status;
      }
      *ended = true;
      return 0;
    }
    if (!isblank_(s[q])) {
      rd->errpos = (int32_t)q;
      return status;
    }
  }
  if (q >= rd->length) {
    if (mustreach) {
      rd->errpos = (int32_t)q;
      return status;
    }
    *ended = true;
  }
  return 0;
}

// The number of field k (4 or 6) from q. *present tells whether one was found.
int32_t fixednumber(readmps *rd, int32_t k, int64_t *q, bool required, int32_t status, double *value) {
  char *s = rd->line;
  const int64_t n = rd->length, S = kStart[k], last = S + kWidth[k];
  int64_t p = *q;
  while (p < n && isblank_(s[p])) p++;
  bool present = p < n && p >= S && p < last;
  if (!present) {
    if (required) {
      rd->errpos = (int32_t)*q;
      return status;
    }
    *value = 0;
    return 0;
  }
  const int64_t first = p;
  int64_t e = p;
  while (e < n && !isblank_(s[e])) e++;
  if (rd->mode == READMPS_STRICT && e > last) {
    rd->errpos = (int32_t)first;
    return status;
  }
  if (e < n) s[e] = '\0';
  *q = e + 1;
  if (!convert(rd, s + first, value)) {
    rd->errpos = (int32_t)*q;
    return status;
  }
  return 0;
}

// Fields 3 to 6 from position q. A header line (QSECTION, QCMATRIX, CSECTION)
// may end anywhere and never reads field 6.
int32_t fixedfrom3(readmps *rd, int64_t q, bool header, bool numreq, fields *fl) {
  char *s = rd->line;
  const int64_t n = rd->length;
  bool ended = false;
  int32_t r = fixedgap(rd, q, 3, !header, READMPS_BADFIELD3, &ended);
  if (r || ended) {
    if (!r) rd->errpos = (int32_t)q;
    return r;
  }
  r = fixedname(rd, 3, READMPS_BADFIELD3, &fl->f[3], &q);
  if (r) return r;
  const bool required = numreq && strcmp(fl->f[3], kMarker) != 0;
  r = fixednumber(rd, 4, &q, required, READMPS_BADFIELD4, &fl->v4);
  if (r) return r;
  // Only blanks up to field 5.
  for (; q < kStart[5]; q++) {
    if (q >= n) {
      rd->errpos = (int32_t)q;
      return 0;
    }
    if (!isblank_(s[q])) {
      sysenv_printf(rd->sys, "Not blank: %d %d\n", (int)(unsigned char)s[q], (int)q);
      rd->errpos = (int32_t)q;
      return READMPS_BADFIELD5;
    }
  }
  if (q >= n) {
    rd->errpos = (int32_t)q;
    return 0;
  }
  if (q > kStart[5]) {
    rd->errpos = (int32_t)q;
    return READMPS_BADFIELD5;
  }
  r = fixedname(rd, 5, READMPS_BADFIELD5, &fl->f[5], &q);
  if (r || header) {
    if (!r) rd->errpos = (int32_t)q;
    return r;
  }
  // Field 6, only in its own columns.
  int64_t p = q;
  while (p < n && isblank_(s[p])) p++;
  if (p >= n || p < kStart[6]) {
    rd->errpos = (int32_t)p;
    return required ? READMPS_BADFIELD6 : 0;
  }
  r = fixednumber(rd, 6, &q, required, READMPS_BADFIELD6, &fl->v6);
  if (!r) rd->errpos = (int32_t)q;
  return r;
}

int32_t splitfixed(readmps *rd, int32_t section, bool numreq, fields *fl) {
  char *s = rd->line;
  const int64_t n = rd->length;
  int64_t q = 0;
  int32_t r = fixedname(rd, 1, READMPS_BADFIELD1, &fl->f[1], &q);
  if (r) return r;
  bool ended = false;
  r = fixedgap(rd, q, 2, true, READMPS_BADFIELD2, &ended);
  if (r) return r;
  r = fixedname(rd, 2, READMPS_BADFIELD2, &fl->f[2], &q);
  if (r) return r;
  if (section == READMPS_ROWS || section == READMPS_CSECTION) {
    for (; q < n; q++)
      if (!isblank_(s[q])) {
        rd->errpos = (int32_t)q;
        return READMPS_BADFIELD3;
      }
    rd->errpos = (int32_t)q;
    return 0;
  }
  // BOUNDS lines need their number only for the bound types that take one.
  if (section == READMPS_BOUNDS) {
    static const char *const withvalue[] = {"LO", "UP", "FX", "LI", "UI"};
    bool takes = false;
    for (const char *t : withvalue) takes = takes || strcmp(fl->f[1], t) == 0;
    numreq = takes;
  }
  return fixedfrom3(rd, q, false, numreq, fl);
}

// ---- free format

// Takes the next run of characters other than blanks and tabs from *q; the
// separator after it becomes a terminator. An absent run is "".
const char *takerun(readmps *rd, int64_t *q) {
  char *s = rd->line;
  const int64_t n = rd->length;
  int64_t p = *q;
  while (p < n && isseparator(s[p])) p++;
  if (p >= n) {
    *q = n;
    return rd->empty;
  }
  const int64_t first = p;
  while (p < n && !isseparator(s[p])) p++;
  if (p < n) {
    s[p] = '\0';
    *q = p + 1;
  } else {
    *q = n;
  }
  return s + first;
}

int32_t freenumber(readmps *rd, int64_t *q, int32_t status, double *value, bool *present) {
  const char *t = takerun(rd, q);
  *present = t[0] != '\0';
  if (!*present) return 0;
  if (!convert(rd, t, value)) {
    rd->errpos = (int32_t)*q;
    return status;
  }
  return 0;
}

int32_t splitfree(readmps *rd, int32_t section, fields *fl) {
  int64_t q = 0;
  if (section == READMPS_BOUNDS || section == READMPS_ROWS) fl->f[1] = takerun(rd, &q);
  fl->f[2] = takerun(rd, &q);
  if (section == READMPS_CSECTION) {
    for (; q < rd->length; q++)
      if (!isseparator(rd->line[q])) {
        rd->errpos = (int32_t)q;
        return READMPS_BADFIELD3;
      }
    rd->errpos = (int32_t)q;
    return 0;
  }
  fields scratch;
  fields *out = fl;
  if (section == READMPS_ROWS) {
    // What follows the row name is read and dropped.
    clearfields(rd, &scratch);
    out = &scratch;
  }
  out->f[3] = takerun(rd, &q);
  bool present = false;
  int32_t r = 0;
  if (strcmp(out->f[3], kMarker) != 0) r = freenumber(rd, &q, READMPS_BADFIELD4, &out->v4, &present);
  if (r) return r;
  out->f[5] = takerun(rd, &q);
  if (out->f[5][0]) r = freenumber(rd, &q, READMPS_BADFIELD6, &out->v6, &present);
  if (r) return r;
  rd->errpos = (int32_t)q;
  return 0;
}

// Tabs inside names, tested after a successful fixed split.
int32_t tabtest(const fields *fl) {
  if (strchr(fl->f[2], '\t')) return READMPS_TABFIELD2;
  if (strchr(fl->f[3], '\t')) return READMPS_TABFIELD3;
  if (strchr(fl->f[5], '\t')) return READMPS_TABFIELD5;
  return 0;
}

}  // namespace

const char *readmps_keyword(int32_t section) {
  return section >= 0 && section < READMPS_NUMSECTIONS ? kKeywords[section] : "";
}

readmps *readmps_create(sysenv *sys, dtoaenv *dtoa, int32_t mode, int64_t width, int32_t debug, void *handle,
                        readmps_linefn fn) {
  SYSENV_ASSERT(sys, dtoa != nullptr);
  readmps *rd = SYSENV_CALLOC(sys, readmps, 1);
  if (!rd) return nullptr;
  rd->sys = sys;
  rd->dtoa = dtoa;
  rd->capacity = width + 1;
  rd->line = SYSENV_CALLOC(sys, char, (uint64_t)rd->capacity);
  rd->raw = SYSENV_CALLOC(sys, char, (uint64_t)rd->capacity);
  if (!rd->line || !rd->raw) {
    readmps_destroy(&rd);
    return nullptr;
  }
  rd->debug = debug;
  rd->mode = mode;
  rd->fn = fn;
  rd->handle = handle;
  return rd;
}

void readmps_destroy(readmps **prd) {
  readmps *rd = *prd;
  if (!rd) return;
  SYSENV_FREE(rd->sys, rd->line);
  SYSENV_FREE(rd->sys, rd->raw);
  sysenv *sys = rd->sys;
  SYSENV_FREE(sys, rd);
  *prd = nullptr;
}

int64_t readmps_getlinecount(const readmps *rd) { return rd->linecount; }
int32_t readmps_geterrorpos(const readmps *rd) { return rd->errpos; }
const char *readmps_getrawline(const readmps *rd) { return rd->debug ? rd->raw : nullptr; }

int32_t readmps_nextline(readmps *rd) {
  rd->errpos = 0;
  int32_t r;
  do {
    rd->linecount++;
    rd->length = 0;
    r = rd->fn(rd->handle, rd->capacity, &rd->length, rd->line);
  } while (r == 0 && (rd->length == 0 || rd->line[0] == '*'));
  if (r == 0) {
    if (rd->debug) memcpy(rd->raw, rd->line, (size_t)rd->length + 1);
    while (rd->length > 0 && isblank_(rd->line[rd->length - 1])) rd->length--;
    rd->line[rd->length] = '\0';
    return READMPS_OK;
  }
  rd->length = 0;
  rd->line[0] = '\0';
  return r == 1 ? READMPS_END : READMPS_READFAIL;
}

int32_t readmps_readname(readmps *rd, int64_t size, char *dst) {
  if (size > 0) dst[0] = '\0';
  if (strncmp(rd->line, "NAME", 4) != 0) return READMPS_NOTNAME;
  const char *blank = strchr(rd->line, ' ');
  if (blank && size > 0) {
    strenv_strlcpy((size_t)size, dst, blank + 1);
    strenv_stripleading(dst, ' ');
  }
  return READMPS_OK;
}

int32_t readmps_readheader(readmps *rd, int32_t *section, const char **name1, const char **name2, double *num,
                           const char **name3, double *num2) {
  *name1 = *name2 = *name3 = rd->empty;
  *num = *num2 = 0;
  *section = -1;
  int64_t q = 0;
  for (int32_t k = 0; k < READMPS_NUMSECTIONS; k++) {
    const size_t len = strlen(kKeywords[k]);
    if (strncmp(rd->line, kKeywords[k], len) == 0) {
      *section = k;
      q = (int64_t)len;
      break;
    }
  }
  if (*section < 0) {
    rd->errpos = 0;
    return READMPS_BADFIELD2;
  }
  if (*section != READMPS_QSECTION && *section != READMPS_QCMATRIX && *section != READMPS_CSECTION) return 0;
  fields fl;
  clearfields(rd, &fl);
  int32_t r = 0;
  if (rd->mode == READMPS_FREE) {
    fl.f[3] = takerun(rd, &q);
    if (*section == READMPS_CSECTION) {
      bool present = false;
      r = freenumber(rd, &q, READMPS_BADFIELD4, &fl.v4, &present);
      if (!r) fl.f[5] = takerun(rd, &q);
    }
    if (!r) rd->errpos = (int32_t)q;
  } else {
    r = fixedfrom3(rd, q, true, false, &fl);
  }
  if (r) return r;
  *name2 = fl.f[3];
  *num = fl.v4;
  *name3 = fl.f[5];
  if (strchr(fl.f[3], '\t')) return READMPS_TABFIELD3;
  if (strchr(fl.f[5], '\t')) return READMPS_TABFIELD5;
  return 0;
}

int32_t readmps_readrecord(readmps *rd, int32_t section, const char **f1, const char **f2, const char **f3, double *v4,
                           const char **f5, double *v6) {
  fields fl;
  clearfields(rd, &fl);
  int32_t r = 0;
  switch (section) {
    case READMPS_NAME: break;
    case READMPS_OBJSENSE: {
      if (rd->line[0] != ' ') {
        rd->errpos = 0;
        r = READMPS_BADFIELD1;
        break;
      }
      int64_t q = 0;
      fl.f[2] = takerun(rd, &q);
      rd->errpos = (int32_t)q;
      break;
    }
    default:
      if (section < READMPS_OBJNAME || section > READMPS_CSECTION)
        sysenv_fatalerror(rd->sys, __FILE__, __LINE__, "%d is an unknown section type", section);
      if (rd->line[0] != ' ') {
        rd->errpos = 0;
        r = READMPS_NOTDATA;
        break;
      }
      if (rd->mode == READMPS_FREE) {
        r = splitfree(rd, section, &fl);
      } else {
        const bool numreq = section == READMPS_COLUMNS || section == READMPS_RHS || section == READMPS_QSECTION ||
                            section == READMPS_QCMATRIX || section == READMPS_BOUNDS;
        r = splitfixed(rd, section, numreq, &fl);
        if (!r) r = tabtest(&fl);
      }
  }
  *f1 = fl.f[1];
  *f2 = fl.f[2];
  *f3 = fl.f[3];
  *v4 = fl.v4;
  *f5 = fl.f[5];
  *v6 = fl.v6;
  return r;
}
