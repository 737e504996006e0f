// Debug printers.
#include "misc/depri.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "cpub/sysenv.h"
#include "cpub/sysfile.h"

namespace {
// Where the row-major request of depri_printupper stops, as its messages name it.
constexpr const char *kUpperFile = "src/misc/depri";
// A fixed number instead of __LINE__, so edits to this file do not change the message.
constexpr int32_t kUpperLine = 262;

// Passing a null pointer to %s is undefined, so a missing name prints as an empty string and the
// colon after it stays.
inline const char *nm(const char *name) { return name ? name : ""; }

// Unlike the printers that go through nm, a null name here drops the colon as well.
void header(sysenv *sys, const char *name) {
  if (name) sysenv_printf(sys, "%s:", name);
}

// Element (r, c), with the index computed in 64 bits. For ld = 4, r = 1 and c = 2 it is x[9] in
// column-major storage and x[6] in row-major.
inline double at(const double *x, int32_t cmo, int32_t ld, int64_t r, int64_t c) {
  return cmo ? x[r + c * (int64_t)ld] : x[r * (int64_t)ld + c];
}
}  // namespace

void depri_printi16vec(sysenv *sys, const char *name, int64_t count, const int16_t *values) {
  header(sys, name);
  for (int64_t k = 0; k < count; k++) sysenv_printf(sys, " %d", (int)values[k]);
  sysenv_printf(sys, "\n");
}

void depri_printu16vec(sysenv *sys, const char *name, int64_t count, const uint16_t *values) {
  header(sys, name);
  // Every uint16_t value fits in an int, so %d prints 65535 as it is and not as a negative number.
  for (int64_t k = 0; k < count; k++) sysenv_printf(sys, " %d", (int)values[k]);
  sysenv_printf(sys, "\n");
}

void depri_printi32vec(sysenv *sys, const char *name, int64_t count, const int32_t *values) {
  header(sys, name);
  for (int64_t k = 0; k < count; k++) sysenv_printf(sys, " %d", values[k]);
  sysenv_printf(sys, "\n");
}

void depri_printi64vec(sysenv *sys, const char *name, int64_t count, const int64_t *values) {
  header(sys, name);
  // int64_t is long on some platforms and long long on others; the cast makes the argument match
  // %lld on both.
  for (int64_t k = 0; k < count; k++) sysenv_printf(sys, " %lld", (long long)values[k]);
  sysenv_printf(sys, "\n");
}

void depri_printf64vec(sysenv *sys, const char *name, int64_t count, const double *values) {
  header(sys, name);
  for (int64_t k = 0; k < count; k++) sysenv_printf(sys, " %f", values[k]);
  sysenv_printf(sys, "\n");
}

// count is the length of positions, not of values. Positions 4 and 1 print values[4] and values[1]
// in that order, each followed by its index in brackets.
void depri_printi32at(sysenv *sys, const char *name, int64_t count, const int32_t *values, const int32_t *positions) {
  header(sys, name);
  for (int64_t k = 0; k < count; k++) sysenv_printf(sys, " %d[%d]", values[positions[k]], positions[k]);
  sysenv_printf(sys, "\n");
}

void depri_printf64at(sysenv *sys, const char *name, int64_t count, const double *x, const int32_t *positions) {
  sysenv_printf(sys, "%s:", nm(name));
  for (int64_t k = 0; k < count; k++) sysenv_printf(sys, " %f[%d]", x[positions[k]], positions[k]);
  sysenv_printf(sys, "\n");
}

void depri_printf64above(sysenv *sys, const char *name, int32_t n, const double *x, double tolerance) {
  sysenv_printf(sys, "%s:", nm(name));
  int32_t printed = 0;
  for (int32_t j = 0; j < n; j++) {
    // Written as a negated comparison so that a NaN entry, which compares false with everything,
    // is skipped too.
    if (!(std::fabs(x[j]) > tolerance)) continue;
    sysenv_printf(sys, " %f[%i]", x[j], j);
    printed++;
    if ((printed + 1) % 10 == 0 && printed != n) sysenv_printf(sys, "\n");
  }
  sysenv_printf(sys, "\n");
}

// The format receives an int32_t position and then a double, and must consume them in that order.
// It also has to supply its own separators.
void depri_printf64nonzero(sysenv *sys, const char *format, const char *name, int32_t n, const double *x) {
  sysenv_printf(sys, "%s:", nm(name));
  for (int32_t j = 0; j < n; j++) {
    uint64_t bits;
    // Comparing bits instead of values keeps -0.0 in the output, since its sign bit is set; only
    // +0.0 is left out.
    memcpy(&bits, &x[j], sizeof bits);
    if (bits != 0) sysenv_printf(sys, format, j, x[j]);
  }
  sysenv_printf(sys, "\n");
}

// The format receives one double per call, and nothing is printed between entries except what it
// contains.
void depri_printf64fmt(sysenv *sys, const char *format, const char *name, int64_t count, const double *x) {
  sysenv_printf(sys, "%s:", nm(name));
  for (int64_t k = 0; k < count; k++) sysenv_printf(sys, format, x[k]);
  sysenv_printf(sys, "\n");
}

void depri_printnonzeroi32(const char *name, int32_t n, const int32_t *values) {
  printf("%s:", nm(name));
  for (int32_t j = 0; j < n; j++)
    if (values[j] != 0) printf(" %d[%d]", values[j], j);
  printf("\n");
  // Flushed at once, so the line is not lost in the buffer if the process stops abnormally soon
  // afterwards.
  fflush(stdout);
}

void depri_printpackedupper(sysenv *sys, const char *name, int32_t n, int32_t m, const double *packed) {
  sysenv_printf(sys, "%s:\n", nm(name));
  int64_t p = 0;
  for (int32_t j = 0; j < n; j++) {
    // Row j starts at the diagonal and holds m - j entries, stored one row after the other. With n
    // = 2 and m = 3 the rows take 3 and 2 entries, so 5 values are read. Rows from m on read
    // nothing and print as empty lines.
    for (int32_t k = 0; k < m - j; k++) sysenv_printf(sys, " %e", packed[p++]);
    sysenv_printf(sys, "\n");
  }
}

void depri_printlower(sysenv *sys, const char *name, int64_t count, int32_t n, int32_t cmo, const double *x,
                      int32_t ld) {
  sysenv_printf(sys, "%s:\n", nm(name));
  for (int32_t i = 0; i < n; i++) {
    // Stops at the diagonal, so the strict upper triangle is not read and may hold anything.
    for (int32_t c = 0; c <= i; c++) sysenv_printf(sys, " %e", at(x, cmo, ld, i, c));
    sysenv_printf(sys, "\n");
  }
}

void depri_printupper(sysenv *sys, const char *name, int32_t rows, int32_t n, int32_t cmo, const double *x,
                      int32_t ld) {
  sysenv_printf(sys, "%s:\n", nm(name));
  // The loops below index column-major storage only, so a row-major request has to stop before
  // them.
  if (!cmo) sysenv_assert(sys, kUpperFile, kUpperLine, 0);
  for (int32_t j = 0; j < rows; j++) {
    // Zeros stand in for the entries left of the diagonal, which keeps the columns aligned without
    // reading the strict lower triangle.
    for (int32_t k = 0; k < j; k++) sysenv_printf(sys, " %e", 0.0);
    for (int32_t i = j; i < n; i++) sysenv_printf(sys, " %e", x[(int64_t)i * ld + j]);
    sysenv_printf(sys, "\n");
  }
}

void depri_printmatrix(sysenv *sys, const char *name, int32_t cmo, int32_t trans, int32_t numrow, int32_t numcol,
                       const double *x, int32_t ld) {
  if (name) sysenv_printf(sys, "%s: cmo: %d trans: %d numrow=%d numcol=%d\n", name, cmo, trans, numrow, numcol);
  // numrow and numcol describe the stored matrix in both branches; trans only swaps the loops. A
  // stored 2 x 3 matrix prints as 2 lines of 3 entries, or as 3 lines of 2 when trans is nonzero.
  if (!trans) {
    for (int32_t i = 0; i < numrow; i++) {
      sysenv_printf(sys, "%d:", i);
      for (int32_t c = 0; c < numcol; c++) sysenv_printf(sys, " %e", at(x, cmo, ld, i, c));
      sysenv_printf(sys, "\n");
    }
  } else {
    for (int32_t i = 0; i < numcol; i++) {
      sysenv_printf(sys, "%d:", i);
      for (int32_t r = 0; r < numrow; r++) sysenv_printf(sys, " %e", at(x, cmo, ld, r, i));
      sysenv_printf(sys, "\n");
    }
  }
}

void depri_writef64file(sysenv *sys, const char *filename, int64_t count, const double *x) {
  // Starts null so that the test before closing is meaningful even if the open sets no handle.
  sysfile *f = nullptr;
  int32_t status = 0;
  sysfile_open(sys, filename, 1, 0, 1, 0, SYSFILE_NONE, 0, &f, &status);
  if (status == 0 && f)
    for (int64_t k = 0; k < count; k++) sysfile_printf(f, "%24.15e\n", x[k]);
  // Tests the handle and not the status, so a handle returned along with an error status is still
  // closed.
  if (f) sysfile_close(&f);
}
