// Small routines on square n x n double matrices in two storages:
//   full:          column-major, element (r, c) at r + n*c;
//   packed lower:  the lower triangle column by column; column c holds rows
//                  c .. n-1 and starts at c*n - c*(c-1)/2.
// Every routine does nothing for n <= 0.
#pragma once
#include <cstdint>

// The lower triangle of F (diagonal included) receives P; F's strict upper
// triangle is left as it was.
void ipfacutil_packedtofull(int32_t n, double *F, const double *P);
// P receives the lower triangle of F.
void ipfacutil_fulltopacked(int32_t n, double *P, const double *F);
// R = S*B for the sparse n x n matrix S whose column j holds lengths[j]
// entries at starts[j] of idx and val. ctx is not read.
void ipfacutil_sparsetimesdense(void *ctx, int32_t n, double *R, const int64_t *starts, const int32_t *lengths,
                                const int32_t *idx, const double *val, const double *B);
// R = tril(L)*B.
void ipfacutil_lowertimesdense(int32_t n, double *R, const double *L, const double *B);
// P = packed lower triangle of (M + M')/2.
void ipfacutil_symmetrizepacked(int32_t n, double *P, const double *M);
// The lower triangle of D becomes that of (M + M')/2; D's strict upper
// triangle is left as it was. D may be M.
void ipfacutil_symmetrizefull(int32_t n, double *D, const double *M);
// Multiplies the n diagonal elements of the packed triangle P by s.
void ipfacutil_scalepackeddiag(int32_t n, double *P, double s);
// Multiplies every element below the diagonal of F by s.
void ipfacutil_scalestrictlower(int32_t n, double *F, double s);
// Whether the processor has the four-wide double registers (checked once);
// the kernels that use them take no fused multiply-add, so their sums are
// those of the two-wide loops to the last bit.
bool ipfacutil_cpuavx();
// Whether the processor has the eight-wide double registers (checked once).
bool ipfacutil_cpuavx512();
