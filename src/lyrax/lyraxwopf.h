// OPF text writer: a task's problem, hints, parameters and solutions as OPF
// text that the OPF reader reads back into the same task.
#pragma once
#include <cstdint>

#include "lyrax/lyraxrec.h"

struct sysfile;
struct streamfmt;
struct bdtoaenv;

// What to write, from the task's parameters in this order.
struct opfwriteoptions {
  int32_t generic;      // LRX_IPAR_WRITE_GENERIC_NAMES
  int32_t linelength;   // LRX_IPAR_OPF_WRITE_LINE_LENGTH
  int32_t hints;        // LRX_IPAR_OPF_WRITE_HINTS
  int32_t parameters;   // LRX_IPAR_OPF_WRITE_PARAMETERS
  int32_t header;       // LRX_IPAR_OPF_WRITE_HEADER
  int32_t problem;      // LRX_IPAR_OPF_WRITE_PROBLEM
  int32_t solutions;    // LRX_IPAR_OPF_WRITE_SOLUTIONS
  int32_t solbas;       // LRX_IPAR_OPF_WRITE_SOL_BAS
  int32_t solitr;       // LRX_IPAR_OPF_WRITE_SOL_ITR
  int32_t solitg;       // LRX_IPAR_OPF_WRITE_SOL_ITG
};

// Writes the task as OPF text to the open file. Returns 0 or a response code.
int32_t lyraxwopf_write(lyraxtask *task, const opfwriteoptions *options, sysfile *file);

// A growable text owned by the writer.
struct opfname {
  lyraxtask *task;
  char *text;
  uint64_t cap;
};

// The text of one name: with prefix (a letter, 0 for none) the letter and the
// index in ten digits in front ("x0000000007", or "x0000000007_" and the
// name); bare when it may be, otherwise quoted with ' and with \ before
// \, ', every control byte and every byte from 128 up. name null: no name.
// Returns 0, or 1051 when memory runs out.
int32_t lyraxwopf_makename(opfname *out, const char *name, char prefix, int32_t index);

// Linear terms (indices null: 0 to count-1), each after a line break when
// the line has grown past the line length; linestart is the byte count at
// the start of the current line.
int32_t lyraxwopf_writelinterms(lyraxtask *task, streamfmt *fmt, const opfwriteoptions *options, bdtoaenv *numbers,
                                opfname *name, uint64_t *linestart, int32_t indent, const int32_t *indices,
                                const double *values, int64_t count, int32_t needsprefix);
// The quadratic part " + 0.5 ( ... )" of lower-triangle entries.
int32_t lyraxwopf_writequadterms(lyraxtask *task, streamfmt *fmt, const opfwriteoptions *options, bdtoaenv *numbers,
                                 opfname *name1, opfname *name2, uint64_t *linestart, int32_t indent,
                                 const int32_t *rows, const int32_t *cols, const double *values, int64_t count,
                                 int32_t needsprefix);
