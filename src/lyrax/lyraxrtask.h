// Task archives read: the summary "Task/INFO", the problem data members, the
// solution members and the parameter members, strictly in that order, into a
// task through its public functions.
#pragma once
#include <cstdint>

#include "lyrax/lyraxrec.h"

struct sysenv;
struct sysfile;
struct tarfile;

// The part mask of lyraxrtask_readtaskfile.
enum : int32_t {
  LYRAXRTASK_CLEAR = 0x8000,  // remove the task's problem data first
  LYRAXRTASK_PARAMS = 0x0002, // apply the parameter members (skipped when clear)
};

// Reads a task archive from a file the caller opened and closes. 0, or 2560
// (no member at all, a summary number that does not parse), 2561 (a member
// missing, misplaced, malformed or out of step with the summary), 1051, or a
// putter's code; the task keeps what was applied before a failure.
int32_t lyraxrtask_readtaskfile(lyraxtask *task, int32_t partmask, sysfile *file);
// The stream's read function over a sysfile: the bytes read, 0 at the end or on failure.
uint64_t lyraxrtask_fileread(void *file, void *buffer, uint64_t count);
// Reads "Task/INFO", the archive's current member; with applynames set the
// task and objective names are given to the task. The outputs hold whatever
// was parsed, also after a failure.
int32_t lyraxrtask_readinfo(lyraxtask *task, tarfile *archive, sysenv *sys, int32_t applynames, int32_t *numvar,
                            int32_t *numbarvar, int32_t *numcon, int32_t *numcone, int64_t *numanz, int64_t *numqnz,
                            int64_t *numsymmat, double *tol, int32_t *tolgiven, int32_t *v1, int32_t *v2, int32_t *v3,
                            int32_t *v4, int32_t *sense);
// Reads every solution member from the archive's current member on and
// defines the solutions; with applystatuses the archive's statuses are stored.
int32_t lyraxrtask_readsolutions(lyraxtask *task, tarfile *archive, sysenv *sys, int32_t applystatuses);
// 1 when the whole name matches the pattern: "*" a run without "/" up to the
// pattern's next character (no backtracking), "?" one character other than
// "/", "..." the rest, "." one character; else 0.
int32_t lyraxrtask_matchname(const char *name, const char *pattern);
// Decodes escaped text in place (\n \r \t \\ \xhh, a backslash before any
// other byte is dropped, an incomplete \x escape is dropped); the decoded
// length, at most length. The caller terminates the text.
int64_t lyraxrtask_unescape(char *text, int64_t length);
// Reads a solver-result archive (summary, information items, solutions) into
// the task it was made for; the archive is positioned before its first member
// and the caller closes it; reserved is not used. The summary must match the
// task's numbers of variables, constraints, cones and matrix variables (else
// 2560); the items are stored only when all three tables were read whole, and
// the solutions are defined with the archive's statuses. 0, 2560, 2561, 1051
// or a putter's code. Member names from the archive are never printed.
int32_t lyraxrtask_readsolverresult(lyraxtask *task, int32_t reserved, tarfile *archive);
// The same from a file the caller opened and closes.
int32_t lyraxrtask_readsolverresultfile(lyraxtask *task, int32_t reserved, sysfile *file);
