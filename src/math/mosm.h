// Block matrix whose entries are sparse symmetric matrices: row i is a linear
// form over the symmetric matrix variables, column j stands for one variable
// X_j of order d_j. Entries and variable blocks are stored packed, lower
// triangle column by column: element (r, c), r >= c, of an order-d block sits
// at c*d + r - c(c+1)/2. An entry keeps its off-diagonal values doubled, so the
// sum of value * X[position] over its elements is the trace inner product.
//
// Building: create, add rows, then per column begin, add entries, end.
#pragma once
#include <cstdint>

struct sysenv;
struct mathenv;
struct sysfile;

struct mosm {
  sysenv *sys;
  const mathenv *math;
  int32_t rowcap, colcap;
  int32_t numrows;
  int32_t numcols;  // closed columns; the open column has this index
  int64_t elemcap, numelem;
  int64_t *elempos;
  double *elemval;
  int64_t auxcap1, auxcap2;  // kept as given; nothing uses them
  int64_t entrycap, numentry;
  int64_t *colbeg;     // first entry of each column
  int32_t *colnument;  // entries of each column
  int32_t *entrysub;   // row of each entry
  int64_t *entrybeg;   // first element of each entry
  int64_t *entrynelem; // elements of each entry
  int32_t *coldim;     // order of the column's matrices
};

// Life cycle and building.
mosm *mosm_create(sysenv *sys, const mathenv *math, int32_t rowcap, int32_t colcap, int64_t entrycap, int64_t elemcap,
                  int64_t aux1, int64_t aux2);
void mosm_free(mosm **mat);
void mosm_addrows(mosm *mat, int32_t n);
void mosm_begincol(mosm *mat, int32_t dim);
// Appends the entry (i, open column) from nz lower-triangle triplets (a >= b).
void mosm_addentry(mosm *mat, int32_t i, int64_t nz, const int32_t *subi, const int32_t *subj, const double *val,
                   int32_t flag);
void mosm_endcol(mosm *mat);

// Accessors.
int32_t mosm_getnumrows(const mosm *mat);
int32_t mosm_getnumcols(const mosm *mat);
int64_t mosm_getnumentry(const mosm *mat);
int64_t mosm_getnumelem(const mosm *mat);
const int64_t *mosm_getcolbeg(const mosm *mat);
const int32_t *mosm_getcolnument(const mosm *mat);
const int32_t *mosm_getentrysub(const mosm *mat);
const int64_t *mosm_getentrybeg(const mosm *mat);
const int64_t *mosm_getentrynelem(const mosm *mat);
int32_t mosm_getcoldim(const mosm *mat, int32_t j);
int32_t mosm_getcolnent(const mosm *mat, int32_t j);
int32_t mosm_maxcoldim(const mosm *mat);
void mosm_getentry(const mosm *mat, int32_t j, int32_t k, int32_t *row, int64_t *nelem);

// Position p of an order-d packed block to its subscripts (r, c), r >= c.
void mosm_postosub(int32_t d, int64_t p, int32_t *r, int32_t *c);

// Structure.
void mosm_entrypattern(const mosm *mat, int32_t j, int32_t k, int32_t *counter, int64_t *count, int32_t *subi,
                       int32_t *subj);
void mosm_entryunmark(const mosm *mat, int32_t j, int32_t k, int32_t *counter);
void mosm_entrytriplets(const mosm *mat, int32_t j, int32_t k, int32_t *subi, int32_t *subj, double *val);
int32_t mosm_colindices(const mosm *mat, int32_t j, int64_t offset, int64_t space, int32_t *work);
// The column subscripts touched by column j's entries (row before column of
// each element, each once) in list[0 .. *count), and per diagonal position the
// larger of 1.0 and the largest |value| there. flags (four per word, d_j / 4 + 1
// words) must be clear on entry and are clear again on return.
void mosm_colpattern(const mosm *mat, int32_t j, int32_t *count, int32_t *list, double *diagmax, int32_t *flags);

// Compressed-column form of entry (j, k) over the columns it touches. Without
// a map the key column of element (r, c) is c and its row r; with a map P the
// key is min(P[r], P[c]) and the row max(P[r], P[c]). On return: *ncols
// columns in collist (order of first appearance), their starts and counts, the
// rows (and the stored values when values is given) of each column in element
// order. colcnt must be zero on entry; the map work[offset .. offset + d_j)
// must be zero on entry and is zero again on return (fatal when size - offset
// is below d_j).
void mosm_entryexpand(const mosm *mat, int32_t j, int32_t k, const int32_t *map, int32_t *row, int32_t *dim,
                      int32_t *ncols, int32_t *collist, int64_t *colstart, int32_t *colcnt, int32_t *rowsub,
                      double *values, int64_t offset, int64_t size, int32_t *work);
// The same with a start and a count for every column 0 .. d_j - 1.
void mosm_entryexpanddense(const mosm *mat, int32_t j, int32_t k, int32_t *row, int32_t *dim, int64_t *colstart,
                           int32_t *colcnt, int32_t *rowsub, double *values);
// The distinct column subscripts of entry (j, k)'s elements in order of first
// appearance; work[offset .. offset + d_j) must be zero and is zero again.
void mosm_entrycols(const mosm *mat, int32_t j, int32_t k, int32_t *row, int32_t *count, int32_t *collist,
                    int64_t offset, int64_t size, int32_t *work);
int32_t mosm_rowindex(const mosm *mat, int64_t *rowbeg, int32_t *rowcnt, int32_t *entcol, int64_t *entbeg,
                      int64_t *entnelem);
void mosm_fromrows(mosm *mat, const int64_t *rowbeg, const int32_t *rowcnt, const int32_t *entcol,
                   const int64_t *entbeg, const int64_t *entnelem, int32_t renumber, const int32_t *order);

// Numerics. Packed blocks of all columns lie one after another in x.
double mosm_entrydot(const mathenv *math, const mosm *mat, int32_t j, int32_t k, const double *x);
// y := alpha*y + beta*A(x)
void mosm_mult(const mosm *mat, double *y, const double *x, double alpha, double beta);
// X_j := alpha*X_j + beta*sum_i y_i A_ij for every column j
void mosm_multtrans(const mosm *mat, double *x, const double *y, double alpha, double beta);
void mosm_scale(mosm *mat, double a);
void mosm_scalerows(mosm *mat, const double *d);
void mosm_colsymscale(mosm *mat, int32_t j, const double *d);
double mosm_rowmaxabs(const mosm *mat, int32_t i);
void mosm_rowminmaxabs(const mosm *mat, double *rowmin, double *rowmax);

// Output. A debug print through the system environment's sinks; a MATLAB
// script defining name.e as a cell array of the full sparse symmetric entries
// (returns 1, or 0 when its work memory cannot be had); the binary image of
// the matrix (returns 1; a failed write skips the rest).
void mosm_print(const mosm *mat, const char *name);
int32_t mosm_writematlab(const mosm *mat, sysfile *file, const char *name);
int32_t mosm_write(const mosm *mat, sysfile *file);
