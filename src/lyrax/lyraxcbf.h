// CBF files: the reader that builds a task through the public task functions
// (the line reader and field rules, the parameter lists of power cones, the
// header sections and the coordinate sections) and the writer that expresses
// a task in CBF's domains of consecutive variables and rows. Both work on a
// file that the caller opened and closes.
#pragma once
#include <cstdint>

#include "lyrax/lyraxrec.h"

struct sysfile;

// The line reader of one read: lines of at most 511 characters (a longer line
// goes on as the next line), trailing blanks removed, empty lines and lines
// starting with '#' skipped; fields are cut in place.
struct cbfline {
  sysfile *file;       // not owned
  int32_t keepcopy;    // LRX_IPAR_READ_DEBUG: keep each line for error reports
  uint64_t lineno;     // physical lines read, comment lines included
  int64_t capacity;    // size of both buffers
  int64_t length;      // length of the line in hand; 0 when none is in hand
  char *line;          // the line in hand, cut into fields by NULs
  char *copy;          // the line as read, when keepcopy is set
  int64_t pos;         // offset up to which fields have been taken
};

// The read progress: the callback fires whenever the line number reaches next.
struct cbfprogress {
  lyraxtask *task;
  int64_t step;
  uint64_t next;
};

// The whole read into a cleared task; 0 or the reported response code. The
// task keeps what was put into it before a failure.
int32_t lyraxcbf_read(lyraxtask *task, sysfile *file);

// 1 when a line is in hand, reading lines until one is neither empty nor a
// comment when none is; 0 at the end of input.
int32_t lyraxcbf_ensureline(cbfline *rd);
// 1 when the rest of the line in hand is exactly one integer (32 bits; an
// empty rest reads as 0); the line is then consumed. On 0 it stays in hand.
int32_t lyraxcbf_readint(cbfline *rd, int32_t *value);
// The same for count integers on one line.
int32_t lyraxcbf_readints(cbfline *rd, int32_t count, int32_t *values);
// 1 when the rest of the line is a word and one integer; the word points into the line.
int32_t lyraxcbf_readdomain(cbfline *rd, char **word, int32_t *dim);
// A power-cone word "@<list>:POW" (kind 0) or "@<list>:POW*" (kind 1); 0 or the reported code.
int32_t lyraxcbf_parsepowdomain(lyraxtask *task, cbfline *rd, const char *word, int32_t *kind, int32_t *list);
// One parameter-list section, its keyword already consumed: the number of
// lists, their k + 1 start offsets and the values (LRX_calloctask blocks that
// the caller frees). 0 or the reported code.
int32_t lyraxcbf_readpowcones(lyraxtask *task, cbfline *rd, int32_t *count, int32_t **start, double **values);
// The header sections; returns with the first line that is no header keyword
// still in hand. *n is the number of variables "VAR" declared.
int32_t lyraxcbf_readheader(lyraxtask *task, cbfline *rd, int32_t powcount, const int32_t *powstart,
                            const double *powvalues, int32_t dpowcount, const int32_t *dpowstart,
                            const double *dpowvalues, int32_t *n, int32_t *numbarvar);
// The coordinate sections up to the end of input or "CHANGE"; m rows and n
// variables may be named.
int32_t lyraxcbf_readcoords(lyraxtask *task, cbfline *rd, cbfprogress *progress, int32_t m, int32_t n);
// count records of a indices (each below its limit) and one value, the first
// record line in hand. *position is the first record that repeats the index
// tuple of an earlier one (in the order perm gives for several indices), or
// count when none does.
int32_t lyraxcbf_readentries(lyraxtask *task, cbfline *rd, cbfprogress *progress, int64_t count, int32_t a,
                             int32_t **index, const int32_t *limit, double *values, int64_t *perm,
                             int64_t *position);
// The search for a repeated index tuple behind lyraxcbf_readentries, in time
// linear in the count and the limits; scratch holds count entries when a > 1.
int32_t lyraxcbf_findduplicate(lyraxtask *task, int64_t count, int32_t a, int32_t *const *index, const int32_t *limit,
                               int64_t *order, int64_t *position, int64_t *scratch);
// Room for count block triplets in the five arrays (four index arrays and the
// values), made anew when the capacity is smaller. 0 or 1051.
int32_t lyraxcbf_reservetriplets(lyraxtask *task, int64_t count, int64_t *capacity, int32_t **sub, double **values);

// Writes the task; 0 or a response code. The file is left open.
int32_t lyraxcbf_write(lyraxtask *task, sysfile *file);
// qsort order of doubles: 1 when *a > *b, -1 when *a < *b, else 0.
int lyraxcbf_comparedouble(const void *a, const void *b);
