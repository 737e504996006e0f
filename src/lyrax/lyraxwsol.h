// Solution text files: the writer of one solution of a task (interior, basic
// or integer) in the fixed-column layout that LRX_readsolution reads back.
#pragma once
#include <cstdint>

#include "lyrax/lyraxrec.h"

struct sysfile;

// Name modes of lyraxwsol_write.
enum : int32_t { LYRAXWSOL_REALNAMES = 0, LYRAXWSOL_GENERICNAMES = 1, LYRAXWSOL_AUTONAMES = 2 };

// Writes the body of the solution file of whichsol into the open file: the
// head, the constraints, the variables and, for the interior solution, the
// entries of the semidefinite variables, as the solution's switches ask; with
// the head switch off nothing at all. Names are the task's own (mode 0),
// generic (mode 1), or generic with warning 503 when a name of a written
// class is empty or holds white space or unprintable bytes (mode 2). Returns
// 0 or a code it has reported, except LRX_RES_ERR_FILE_WRITE for a failed
// write, which it returns unreported so that the caller can name the file.
int32_t lyraxwsol_write(lyraxtask *task, int32_t mode, sysfile *file, int32_t whichsol);

// The switches of a solution's file: head, constraints, variables and
// semidefinite variables (never for the basic and integer solutions).
struct lyraxwsol_switches {
  int32_t head, cons, vars, barvars;
};
lyraxwsol_switches lyraxwsol_getswitches(const lyraxtask *task, int32_t whichsol);
// The checks of the solution file functions (task, then whichsol: 1228) and
// the file name: the caller's when it is given and not empty, else the value
// of the solution's file name parameter; "" when that is unset. Returns the
// checks' code.
int32_t lyraxwsol_checkargs(lyraxtask *task, int32_t whichsol, const char *filename, const char **name);
