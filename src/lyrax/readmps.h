// The line reader of MPS files: pulls lines through a callback, skips
// comments, drops trailing blanks, keeps the line count and the position that
// error messages quote, recognises section headers and splits data lines into
// their six fields by the dialect (fixed columns, strict or relaxed, or free).
// It knows nothing of the task: the results are fields and a status.
#pragma once
#include <cstdint>

struct sysenv;
struct dtoaenv;

// Sections in the order of their keywords.
enum : int32_t {
  READMPS_NAME = 0,
  READMPS_OBJSENSE = 1,
  READMPS_OBJNAME = 2,
  READMPS_ROWS = 3,
  READMPS_COLUMNS = 4,
  READMPS_RHS = 5,
  READMPS_RANGES = 6,
  READMPS_BOUNDS = 7,
  READMPS_SETS = 8,
  READMPS_QUADOBJ = 9,
  READMPS_QSECTION = 10,
  READMPS_QMATRIX = 11,
  READMPS_QCMATRIX = 12,
  READMPS_CSECTION = 13,
  READMPS_ENDATA = 14,
  READMPS_NUMSECTIONS = 15,
};

// Dialect modes.
enum : int32_t { READMPS_STRICT = 0, READMPS_RELAXED = 1, READMPS_FREE = 2 };

// Statuses.
enum : int32_t {
  READMPS_OK = 0,
  READMPS_NOTDATA = 1,     // the line is no data line
  READMPS_READFAIL = 2,    // the callback failed
  READMPS_NOTNAME = 3,
  READMPS_BADFIELD1 = 5,   // also: the OBJSENSE line is no data line
  READMPS_BADFIELD2 = 6,   // also: a header line without a keyword
  READMPS_BADFIELD3 = 7,   // also: text after field 2 where none may stand
  READMPS_BADFIELD4 = 8,
  READMPS_BADFIELD5 = 9,
  READMPS_BADFIELD6 = 10,
  READMPS_TABFIELD2 = 13,
  READMPS_TABFIELD3 = 14,
  READMPS_TABFIELD5 = 15,
  READMPS_END = 16,        // end of the input
};

// The read callback: stores one line of at most capacity - 1 characters
// without its line end, terminated, and its length; 0 on success, 1 at the
// end of the input, anything else on failure.
typedef int32_t (*readmps_linefn)(void *handle, int64_t capacity, int64_t *length, char *buffer);

// The keyword of a section.
const char *readmps_keyword(int32_t section);

struct readmps;

// NULL when memory runs out. Lines hold at most width characters; a longer
// line is read as several lines.
readmps *readmps_create(sysenv *sys, dtoaenv *dtoa, int32_t mode, int64_t width, int32_t debug, void *handle,
                        readmps_linefn fn);
void readmps_destroy(readmps **prd);

int64_t readmps_getlinecount(const readmps *rd);
int32_t readmps_geterrorpos(const readmps *rd);
// The current line as it was read (debug flag set), else NULL.
const char *readmps_getrawline(const readmps *rd);

// Reads the next line that is not a comment: status 0, 2 or 16.
int32_t readmps_nextline(readmps *rd);
// The name of a NAME line (the text after its first blank, leading blanks
// removed) into dst of size bytes: status 0, or 3 for another line.
int32_t readmps_readname(readmps *rd, int64_t size, char *dst);
// The section of a header line, and for QSECTION, QCMATRIX and CSECTION the
// names and number on it (name1 and num2 are always "" and 0). Status 0 or the
// field's. Field texts point into the line buffer until the next line.
int32_t readmps_readheader(readmps *rd, int32_t *section, const char **name1, const char **name2, double *num,
                           const char **name3, double *num2);
// Splits the current line as a data line of the section: field 1, 2, 3, the
// number of field 4, field 5 and the number of field 6. Absent names are "",
// absent numbers 0.
int32_t readmps_readrecord(readmps *rd, int32_t section, const char **f1, const char **f2, const char **f3, double *v4,
                           const char **f5, double *v6);
