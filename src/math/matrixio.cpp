// Matrix files for debugging: writers and readers of the sparse text and
// binary formats, the packed, triangular and column text files, and the
// MATLAB statement of a sparse matrix.
#include "math/matrixio.h"

#include <cstdio>
#include <cstring>

#include "cpub/dtoaenv.h"
#include "cpub/strenv.h"
#include "misc/depri.h"

namespace {

// Longest line the readers take, and room for one formatted double.
constexpr int64_t kLine = 128;

// A text or binary writer whose first failure stops all further output.
struct writer {
  // Stays null when the conversion environment cannot be made, because the constructor then
  // returns before opening the file; close() tests for this.
  sysfile *f = nullptr;
  dtoaenv *d = nullptr;
  int32_t status = 0;

  // Prints the path, makes the conversion environment (text) and opens the file.
  writer(sysenv *sys, const char *path, bool text) {
    sysenv_printf(sys, "Writing path: %s\n", path ? path : "");
    if (text) {
      d = dtoaenv_create(sys);
      if (!d) {
        status = 1;
        return;
      }
    }
    sysfile_open(sys, path, text ? 1 : 0, 0, 1, 0, SYSFILE_NONE, 0, &f, &status);
  }
  // Closes the file; a failed close is the status when nothing failed before.
  int32_t close() {
    // The first failure wins: the result of the close is taken only while status is still 0, so an
    // earlier write error is not replaced by a later one.
    if (f) {
      int32_t closed = sysfile_close(&f);
      if (status == 0) status = closed;
    }
    dtoaenv_free(&d);
    return status;
  }
  void putint(int32_t v) {
    if (status == 0) status = sysfile_printf(f, "%d\n", v);
  }
  void putdouble(double x) {
    if (status) return;
    char text[kLine];
    // The limit is one less than the buffer, which keeps a byte free for the newline that strcat
    // appends.
    dtoaenv_fmte(d, 16, sizeof text - 1, text, x);
    strcat(text, "\n");
    status = sysfile_writestring(f, text);
  }
  void putbytes(const void *data, uint64_t size, uint64_t count) { sysfile_write(f, data, size, count, &status); }
};

// The sections after the header of the sparse text file. The row of column
// j's k-th entry comes from row(j, k).
template <class R>
void putcolumns(writer &w, int32_t ncol, const int32_t *lengths, const int64_t *starts, const double *values,
                R row) {
  // The starts are not written, since a reader can rebuild them as running sums of the lengths.
  // Gaps between columns in the caller's arrays therefore vanish in the file.
  for (int32_t j = 0; j < ncol; j++) w.putint(lengths[j]);
  for (int32_t j = 0; j < ncol; j++)
    for (int32_t k = 0; k < lengths[j]; k++) w.putint(row(j, k));
  for (int32_t j = 0; j < ncol; j++)
    for (int32_t k = 0; k < lengths[j]; k++) w.putdouble(values[starts[j] + k]);
}

// A text or binary reader of the sparse file.
struct reader {
  // sys and text must remain the first two members in this order, because readsparse initializes
  // the reader as the aggregate {sys, text}.
  sysenv *sys;
  bool text;
  sysfile *f = nullptr;
  dtoaenv *d = nullptr;
  int32_t status = 0;
  char line[kLine] = {};

  // Reads one line; false (status set) when there is none.
  bool getline() {
    int64_t len = 0;
    sysfile_getline(f, kLine, &len, line, &status);
    return status == 0;
  }
  // One integer; a line that is not wholly an integer gives badstatus.
  void getint(int32_t *v, int32_t badstatus) {
    // After a failure *v keeps its old value, so calls can follow one another without a test
    // between them.
    if (status) return;
    if (!text) {
      sysfile_read(f, v, sizeof *v, 1, &status);
      return;
    }
    // badstatus covers only a line that was read but does not parse; a missing line keeps the
    // status set by getline.
    if (getline() && !strenv_strtoint(line, v)) status = badstatus;
  }
  // One double; a line that is not wholly a number gives 3.
  void getdouble(double *x) {
    if (status || !getline()) return;
    // Starting end at the beginning of the line lets the test below catch a parse that consumed
    // nothing, such as an empty line, as well as text left after the number.
    char *end = line;
    *x = dtoaenv_strtod(d, line, &end);
    if (end == line || *end != '\0') status = 3;
  }
};

// Shared by the text and binary readers. The four array pointers are cleared first and filled as
// the sections are read; on failure the arrays obtained so far are not released here but stay in
// the caller's pointers.
int32_t readsparse(sysenv *sys, const char *path, bool text, int32_t *origin, int32_t *nrow, int32_t *ncol,
                   int32_t **lengths, int64_t **starts, int32_t **indices, double **values) {
  sysenv_printf(sys, text ? "Reading sparse symmetric matrix: %s\n" : "Reading binary sparse symmetric matrix: %s\n",
                path ? path : "");
  *lengths = nullptr;
  *starts = nullptr;
  *indices = nullptr;
  *values = nullptr;
  reader rd{sys, text};
  if (text && !(rd.d = dtoaenv_create(sys))) return 1;
  size_t plen = path ? strlen(path) : 0;
  // Compression is chosen from the suffix alone, in both modes and with case mattering: "a.gz" has
  // length 4, so the comparison starts at offset 1. The length test keeps that offset from going
  // negative.
  int32_t compression = plen >= 3 && strcmp(path + plen - 3, ".gz") == 0 ? SYSFILE_GZIP : SYSFILE_NONE;
  sysfile_open(sys, path, text ? 1 : 0, 1, 0, 0, compression, 0, &rd.f, &rd.status);

  // Header.
  rd.getint(origin, 3);
  rd.getint(nrow, 3);
  rd.getint(ncol, 3);
  if (rd.status == 0 && !text) sysenv_printf(sys, "  indexorigin: %d nrow: %d ncol: %d\n", *origin, *nrow, *ncol);
  // Negative dimensions must be refused here, because ncol is used as an allocation size next and
  // nrow as the width of the row range.
  if (rd.status == 0 && (*nrow < 0 || *ncol < 0)) rd.status = 3;

  // Lengths and starts; every failure here is 1.
  int64_t nnz = 0;
  if (rd.status == 0) {
    *lengths = SYSENV_ALLOC(sys, int32_t, *ncol);
    *starts = SYSENV_ALLOC(sys, int64_t, *ncol);
    // With no columns a null result is not a failure, as there is nothing to store.
    if (*ncol > 0 && (!*lengths || !*starts)) rd.status = 1;
  }
  for (int32_t j = 0; rd.status == 0 && j < *ncol; j++) {
    rd.getint(*lengths + j, 1);
    if (rd.status) {
      rd.status = 1;
      break;
    }
    (*starts)[j] = nnz;
    // nnz is both the next start and the running total: lengths 2, 0, 3 give starts 0, 2, 2 and
    // nnz 5. A negative length would move later starts backwards, so it is rejected.
    if ((*lengths)[j] < 0 || __builtin_add_overflow(nnz, (int64_t)(*lengths)[j], &nnz)) rd.status = 1;
  }

  // Row indices, each inside [origin, origin + nrow).
  if (rd.status == 0) {
    *indices = SYSENV_ALLOC(sys, int32_t, nnz);
    if (nnz > 0 && !*indices) rd.status = 1;
  }
  if (rd.status == 0) {
    if (text)
      for (int64_t p = 0; p < nnz; p++) rd.getint(*indices + p, 3);
    else
      sysfile_read(rd.f, *indices, sizeof(int32_t), (uint64_t)nnz, &rd.status);
  }
  for (int64_t p = 0; rd.status == 0 && p < nnz; p++) {
    int64_t i = (*indices)[p];
    // The sum is formed in 64 bits so that a large origin plus nrow cannot wrap. With origin 1 and
    // nrow 3, rows 1 to 3 pass while 0 and 4 give 3. The indices keep the file's origin and are
    // not shifted.
    if (i < *origin || i >= (int64_t)*origin + *nrow) rd.status = 3;
  }

  // Values.
  if (rd.status == 0) {
    *values = SYSENV_ALLOC(sys, double, nnz);
    if (nnz > 0 && !*values) rd.status = 1;
  }
  if (rd.status == 0) {
    if (text)
      for (int64_t p = 0; p < nnz; p++) rd.getdouble(*values + p);
    else
      sysfile_read(rd.f, *values, sizeof(double), (uint64_t)nnz, &rd.status);
    // A failed bulk read of the values is reported as 3, whereas one of the row indices keeps the
    // status of the read.
    if (!text && rd.status) rd.status = 3;
  }

  // Reached on success and failure alike once the conversion environment exists; the result of
  // this close does not enter the status.
  if (rd.f) sysfile_close(&rd.f);
  dtoaenv_free(&rd.d);
  return rd.status;
}

}  // namespace

int32_t matrixio_writepacked(sysenv *sys, const char *path, int32_t n, const double *values) {
  writer w(sys, path, true);
  w.putint(n);
  // A packed triangle of order n has n(n+1)/2 entries, 6 for n = 3. The product needs 64 bits: for
  // n = 65536 it already exceeds the int32_t range before the halving.
  for (int64_t k = 0; k < (int64_t)n * (n + 1) / 2; k++) w.putdouble(values[k]);
  return w.close();
}

int32_t matrixio_writesparse(sysenv *sys, const char *path, int32_t origin, int32_t nrow, int32_t ncol,
                             const int32_t *lengths, const int64_t *starts, const int32_t *indices,
                             const double *values, const int32_t *perm) {
  writer w(sys, path, true);
  w.putint(origin);
  w.putint(nrow);
  w.putint(ncol);
  // origin is only recorded in the header and not added to the rows, so the rows written must
  // already count from it. With perm, the stored indices serve as subscripts into perm and its
  // entries are written instead.
  putcolumns(w, ncol, lengths, starts, values, [&](int32_t j, int32_t k) {
    int32_t i = indices[starts[j] + k];
    return perm ? perm[i] : i;
  });
  return w.close();
}

int32_t matrixio_writesparsebin(sysenv *sys, const char *path, int32_t origin, int32_t nrow, int32_t ncol,
                                const int32_t *lengths, const int64_t *starts, const int32_t *indices,
                                const double *values, int32_t permflag) {
  writer w(sys, path, false);
  const int32_t head[3] = {origin, nrow, ncol};
  w.putbytes(head, sizeof(int32_t), 3);
  // A negative ncol would turn into a huge unsigned count, so it is written as zero lengths.
  w.putbytes(lengths, sizeof(int32_t), (uint64_t)(ncol > 0 ? ncol : 0));
  if (w.status == 0) SYSENV_ASSERT(sys, permflag == 0);
  // Writing column by column closes up gaps between columns, which gives the contiguous block that
  // readsparse fetches in a single read.
  for (int32_t j = 0; j < ncol; j++) w.putbytes(indices + starts[j], sizeof(int32_t), (uint64_t)lengths[j]);
  for (int32_t j = 0; j < ncol; j++) w.putbytes(values + starts[j], sizeof(double), (uint64_t)lengths[j]);
  return w.close();
}

int32_t matrixio_writetriangle(sysenv *sys, const char *path, int32_t origin, int32_t upper, const int32_t *rowlist,
                               int32_t nrow, int32_t ncol, const int32_t *lengths, const int64_t *starts,
                               const double *values) {
  writer w(sys, path, true);
  w.putint(origin);
  w.putint(nrow);
  w.putint(ncol);
  // No index array is needed: an upper column takes the first lengths[j] entries of rowlist, a
  // lower one the last. With nrow 3 and length 2 that is rowlist[0], rowlist[1] or rowlist[1],
  // rowlist[2]. In the lower case a length above nrow would give a negative subscript.
  putcolumns(w, ncol, lengths, starts, values,
             [&](int32_t j, int32_t k) { return upper ? rowlist[k] : rowlist[nrow - lengths[j] + k]; });
  return w.close();
}

int32_t matrixio_writecolumns(sysenv *sys, const char *path, int32_t ncol, const int32_t *lengths,
                              const int64_t *starts, const int32_t *indices, const double *values) {
  writer w(sys, path, true);
  // The header is ncol alone, so matrixio_readsparse, which expects origin, nrow and ncol, does
  // not fit this format.
  w.putint(ncol);
  putcolumns(w, ncol, lengths, starts, values, [&](int32_t j, int32_t k) { return indices[starts[j] + k]; });
  return w.close();
}

int32_t matrixio_readsparse(sysenv *sys, const char *path, int32_t *origin, int32_t *nrow, int32_t *ncol,
                            int32_t **lengths, int64_t **starts, int32_t **indices, double **values) {
  return readsparse(sys, path, true, origin, nrow, ncol, lengths, starts, indices, values);
}

int32_t matrixio_readsparsebin(sysenv *sys, const char *path, int32_t *origin, int32_t *nrow, int32_t *ncol,
                               int32_t **lengths, int64_t **starts, int32_t **indices, double **values) {
  return readsparse(sys, path, false, origin, nrow, ncol, lengths, starts, indices, values);
}

void matrixio_printpattern(sysenv *sys, const char *title, int32_t ncol, const int32_t *lengths,
                           const int64_t *starts, const int32_t *indices) {
  sysenv_printf(sys, "%s\n", title);
  for (int32_t j = 0; j < ncol; j++) depri_printi32vec(sys, nullptr, lengths[j], indices + starts[j]);
}

void matrixio_writematlab(sysfile *file, const char *name, int64_t nnz, const int32_t *I, const int32_t *J,
                          const double *V, const char *valueformat, int32_t m, int32_t n) {
  char vsep[32], vlast[32];
  // valueformat becomes part of a printf format and must hold one conversion for a double. The
  // buffers take up to 29 characters of it beside "]," and the terminator; a longer one is cut
  // off.
  snprintf(vsep, sizeof vsep, "%s,", valueformat);
  snprintf(vlast, sizeof vlast, "%s],", valueformat);
  sysfile_printf(file, "%s = sparse(", name);
  // One bracketed array; put(k, last) writes element k.
  auto array = [&](auto put) {
    sysfile_printf(file, "[");
    for (int64_t k = 0; k < nnz; k++) {
      put(k, k == nnz - 1);
      // Breaks the line after four elements with MATLAB's continuation mark, but not after the
      // last element: 8 entries give one break.
      if ((k + 1) % 4 == 0 && k + 1 < nnz) sysfile_printf(file, " ...\n");
    }
    // Without entries no element carries the closing bracket, so it is written here.
    if (nnz == 0) sysfile_printf(file, "],");
  };
  array([&](int64_t k, bool last) { sysfile_printf(file, last ? "%d]," : "%d,", I[k]); });
  array([&](int64_t k, bool last) { sysfile_printf(file, last ? "%d]," : "%d,", J[k]); });
  array([&](int64_t k, bool last) { sysfile_printf(file, last ? vlast : vsep, V[k]); });
  // Explicit dimensions preserve empty trailing rows and columns, which MATLAB would otherwise
  // drop by taking the size from the largest subscripts.
  sysfile_printf(file, "%d,%d)", m, n);
  sysfile_printf(file, ";\n");
}
