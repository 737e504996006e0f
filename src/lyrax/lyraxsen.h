// Sensitivity analysis of an optimal basic solution: how far each bound and
// each cost may move while the optimal basis stays optimal, and what that
// movement costs; the request file that names what to analyse, and
// the report.
//
// Infinity is 1e30 and -1e30 in every result, and prints as "+inf" and
// "-inf". Marks of an entry: 0 the lower bound, 1 the upper bound, 2 a fixed
// item (both bounds at once).
#pragma once
#include <cstdarg>
#include <cstdint>

struct lyraxtask;
struct sysenv;
struct sysfile;

// The constraint and variable bounds to analyse, with their results. numi and
// numj are the capacities when the record is allocated and the numbers of
// entries once it is filled.
struct lyraxsen_primalreq {
  int32_t numi;
  int32_t *subi;
  int32_t *marki;
  int32_t numj;
  int32_t *subj;
  int32_t *markj;
  double *leftpricei, *rightpricei, *leftrangei, *rightrangei;
  double *leftpricej, *rightpricej, *leftrangej, *rightrangej;
};

// The objective coefficients to analyse, with their results.
struct lyraxsen_dualreq {
  int32_t numj;
  int32_t *subj;
  double *leftpricej, *rightpricej, *leftrangej, *rightrangej;
};

// The workers, called by LRX_primalsensitivity and LRX_dualsensitivity once
// an optimal basic solution exists and every index lies in the problem.
// Working marks of the primal worker: 2 fixed, 1 upper, 0 lower.
int32_t lyraxsen_primal(lyraxtask *task, int32_t numi, const int32_t *subi, const int32_t *marki, int32_t numj,
                        const int32_t *subj, const int32_t *markj, double *leftpricei, double *rightpricei,
                        double *leftrangei, double *rightrangei, double *leftpricej, double *rightpricej,
                        double *leftrangej, double *rightrangej);
int32_t lyraxsen_dual(lyraxtask *task, int32_t numj, const int32_t *subj, double *leftpricej, double *rightpricej,
                      double *leftrangej, double *rightrangej);

// Reads the request file into the two records, whose counts hold the
// capacities on entry and the numbers of entries on return (also after an
// error part-way).
int32_t lyraxsen_readspec(const char *filename, lyraxtask *task, lyraxsen_primalreq *primal, lyraxsen_dualreq *dual);
// Parses the item lines of one section at *pos (*remaining bytes left):
// kind 1 constraints, 0 variables; mark null and marksabsent 1 in the
// objective section. Advances the position, the remaining length, the entry
// count and the line number; stops at a line that starts with another byte
// than a blank, a newline or "*". listed holds a flag word per item of the
// kind (bit 1 upper bound, bit 2 lower bound or cost listed); the reader
// keeps one set for each section kind across the whole file, so that no item
// and bound is listed twice and the lists (2 numcon, 2 numvar, numvar)
// always hold what a file asks for.
int32_t lyraxsen_readsection(const char **pos, int64_t *remaining, lyraxtask *task, int32_t kind, int32_t *sub,
                             int32_t *mark, int32_t *count, int32_t *line, int32_t marksabsent, int32_t *listed);

// Allocates the arrays of the records (either may be null) zero-filled for the
// capacities in their count fields; 0 or 1051. lyraxsen_freerequests frees
// them again (also after a partial allocation).
int32_t lyraxsen_allocrequests(lyraxtask *task, lyraxsen_primalreq *primal, lyraxsen_dualreq *dual);
void lyraxsen_freerequests(lyraxtask *task, lyraxsen_primalreq *primal, lyraxsen_dualreq *dual);

// Writes the report of the two records to the named file (tofile 1) or to the
// task stream whichstream; a failed write or close of the file is 1054.
int32_t lyraxsen_writereport(lyraxtask *task, int32_t whichstream, const lyraxsen_primalreq *primal,
                             const lyraxsen_dualreq *dual, int32_t tofile, const char *filename);
// Formats one piece into line (size limit, cut when longer) and writes it to
// the open file or the stream; the status of the file write (0 on a stream).
int32_t lyraxsen_writeline(sysenv *sys, char *line, int32_t limit, int32_t tofile, lyraxtask *task, int32_t whichstream,
                           sysfile *file, const char *format, ...) __attribute__((format(printf, 8, 9)));

// The header of a table ("INDEX", the name column of the given width, the
// bound word column and the four value columns) and one row of it: the index,
// the name, the bound word and the values leftrange, rightrange, leftprice,
// rightprice, with 1e30 and -1e30 as "+inf" and "-inf". The prefix of a row
// is cut at prefixlimit bytes, each value cell at celllimit. Both return the
// first failing file write (0 on a stream).
int32_t lyraxsen_writeheader(lyraxtask *task, char *line, int32_t limit, int32_t tofile, int32_t whichstream,
                             sysfile *file, int32_t namewidth, const char *boundcolumn);
int32_t lyraxsen_writerow(lyraxtask *task, char *line, int32_t prefixlimit, int32_t celllimit, int32_t tofile,
                          int32_t whichstream, sysfile *file, int32_t index, int32_t namewidth, const char *name,
                          const char *bound, const double values[4]);

// "FX" for mark 2, "UP" for 1, "LO" for any other.
const char *lyraxsen_boundword(int32_t mark);

// The process-wide debug level of the report road.
int32_t lyraxsen_getdebuglevel();
