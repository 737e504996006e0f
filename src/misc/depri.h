// Debug printers: vectors, selected entries, triangles and whole dense
// matrices through the message sinks of a system environment, and a vector
// written to a text file.
#pragma once
#include <cstdint>

struct sysenv;

// Vectors: an optional "name:" header, one item per entry, then a line break.
void depri_printi16vec(sysenv *sys, const char *name, int64_t count, const int16_t *values);
void depri_printu16vec(sysenv *sys, const char *name, int64_t count, const uint16_t *values);
void depri_printi32vec(sysenv *sys, const char *name, int64_t count, const int32_t *values);
void depri_printi64vec(sysenv *sys, const char *name, int64_t count, const int64_t *values);
void depri_printf64vec(sysenv *sys, const char *name, int64_t count, const double *values);
void depri_printi32at(sysenv *sys, const char *name, int64_t count, const int32_t *values, const int32_t *positions);
void depri_printf64at(sysenv *sys, const char *name, int64_t count, const double *x, const int32_t *positions);
// Entries with abs(x[j]) > tolerance, ten to a line.
void depri_printf64above(sysenv *sys, const char *name, int32_t n, const double *x, double tolerance);
// Entries whose bit pattern is not zero, each through format(position, value).
void depri_printf64nonzero(sysenv *sys, const char *format, const char *name, int32_t n, const double *x);
void depri_printf64fmt(sysenv *sys, const char *format, const char *name, int64_t count, const double *x);
// Nonzero entries to standard output.
void depri_printnonzeroi32(const char *name, int32_t n, const int32_t *values);

// Dense matrices with leading dimension ld, column-major when cmo is nonzero.
void depri_printpackedupper(sysenv *sys, const char *name, int32_t n, int32_t m, const double *packed);
void depri_printlower(sysenv *sys, const char *name, int64_t count, int32_t n, int32_t cmo, const double *x,
                      int32_t ld);
// Only column-major storage is supported; row-major stops the process.
void depri_printupper(sysenv *sys, const char *name, int32_t rows, int32_t n, int32_t cmo, const double *x,
                      int32_t ld);
void depri_printmatrix(sysenv *sys, const char *name, int32_t cmo, int32_t trans, int32_t numrow, int32_t numcol,
                       const double *x, int32_t ld);

// Writes each value on a line of its own; nothing when the file cannot be opened.
void depri_writef64file(sysenv *sys, const char *filename, int64_t count, const double *x);
