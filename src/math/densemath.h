// Block-layout helpers of the dense block LDL^T factorization: converters
// between tiled storage and the factorization's layouts, the even-padding size
// rule, blocked product drivers over the tile products of densekern, a
// stack-based forest postorder, and the developer's timing and check routines
// of the kernels (run from the benchmarks).
#pragma once
#include <cstdint>

struct sysenv;

// Converts, in place, the m block columns (width b, the last m mod b when that
// is not 0) of an n-row lower trapezoid P into the column-packed strictly
// lower trapezoid that denseldl_factor takes, with its diagonal in D. Block
// column i holds rows i*b .. n-1 row-wise and starts after b*b*(e - i')
// values for every earlier block column i' (e = ceil(n / b)). Returns 0, or 1
// when the temporary block cannot be allocated (P is then unchanged).
int32_t densemath_tilestoldl(sysenv *sys, double *P, double *D, int32_t n, int32_t m, int32_t b);
// One block column of h rows and width g: its diagonal into D, then column
// c = 0 .. g-1 with its h-1-c values below the diagonal into out.
void densemath_tiletoldl(const double *block, double *out, double *D, int32_t h, int32_t g);
// The same block columns transposed, each into column order, one after
// another. Returns 0, or 1 when the temporary block cannot be allocated.
int32_t densemath_tilestorows(sysenv *sys, double *P, int32_t n, int32_t m, int32_t b);
// out[c*h + t] = in[t*g + c] for c < g, t < h.
void densemath_tiletorows(double *out, const double *in, int32_t g, int32_t h);

// x = b + a when b is odd, else b; y = b*c + 1 when c is odd, else b*c;
// z = c + a when c is odd, else c. NULL outputs are skipped.
void densemath_evensizes(int32_t *x, int32_t *y, int32_t *z, int32_t a, int32_t b, int32_t c);

// Y_ij -= A_ij * B_j^T over the tiles of an n x m operand tiled in block rows
// of b rows (m a multiple of b); B holds m / b tiles of b x b.
void densemath_blockdiagsub(double *Y, const double *A, const double *B, int32_t n, int32_t m, int32_t b);
// Y (r x n) = or += A*B^T over tiles of b: A r x k as its tiles along k, B n x k
// in block rows of b rows, each holding its tiles along k; tile rows are
// even-padded. Y has leading dimension n + n mod 2 (set) or ldc (add).
void densemath_blockmulset(double *Y, const double *B, const double *A, int32_t r, int32_t n, int32_t k, int32_t b);
void densemath_blockmuladd(double *Y, const double *B, const double *A, int32_t r, int32_t n, int32_t k, int32_t b,
                           int32_t ldc);

// Forest postorder without recursion.
struct densemath_child {
  int32_t vertex;
  densemath_child *next;
};
struct densemath_postorderrec {
  int32_t *vertices;            // output vertex list
  int32_t *stamps;              // output stamp list
  int32_t count;                // output count
  int32_t stamp;                // current stamp
  densemath_child **children;   // per vertex the head of its child list (used up by the walk)
  int32_t *stack;               // one entry more than the depth of the tree
};
void densemath_postorderadd(int32_t v, densemath_postorderrec *rec);
void densemath_postorder(int32_t root, densemath_postorderrec *rec);

// Timing and checks (developer routines, printed to standard output).
void densemath_timetrsolve(sysenv *sys, int32_t n, int32_t m);
void densemath_timeupdate(sysenv *sys, int32_t a);
// The largest absolute error of the blocked product drivers on the shape
// (r, n, k) with tile b against a plain loop, over the set and the add form.
double densemath_checkone(sysenv *sys, int32_t i, int32_t j, int32_t k, int32_t b);
typedef void (*densemath_mulsetfn)(double *Y, const double *B, const double *A, int32_t r, int32_t n, int32_t k,
                                   int32_t b);
typedef void (*densemath_muladdfn)(double *Y, const double *B, const double *A, int32_t r, int32_t n, int32_t k,
                                   int32_t b, int32_t ldc);
// densemath_checkone with the two drivers given (infinity when memory runs out,
// so that a check that could not run never passes).
double densemath_checkwith(sysenv *sys, int32_t i, int32_t j, int32_t k, int32_t b, densemath_mulsetfn set,
                           densemath_muladdfn add);
void densemath_checkall(sysenv *sys);
void densemath_checksmall(sysenv *sys);
