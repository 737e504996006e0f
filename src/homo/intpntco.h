// The conic interior-point method: its state, the iterate record of the main
// loop, and the cone-wise kernels (Nesterov-Todd products of quadratic and
// rotated quadratic cones, the congruence of semidefinite blocks, the bound
// map, the 3 x 3 scalings of exponential and power cones and the per-block
// bodies of the semidefinite blocks).
#pragma once
#include <cstdint>

#include "cpub/sysenv.h"
#include "homo/intpnt.h"
#include "math/mathenv.h"

struct spmat;
struct spm32;
struct mosm;
struct ipfac;

// Internal cone types (rows of the size histograms).
enum : int32_t {
  INTPNTCO_CT_QUAD = 1,
  INTPNTCO_CT_RQUAD = 2,
  INTPNTCO_CT_PEXP = 3,
  INTPNTCO_CT_PPOW = 5,
};

// State of one conic interior-point solve; every routine of the method takes its address.
struct intpntco {
  sysenv *env;
  struct mathenv *mathenv;
  int32_t numtasks;
  int32_t kernelstatus;
  int32_t numcon;
  int32_t numcone;
  int32_t numvar;
  int32_t numbarvar;
  int32_t numloli;
  int32_t numrali;
  int32_t numloco;
  int32_t numupco;
  int32_t numraco;
  int32_t numextra;
  int32_t conecount[6];
  int32_t conegroup1count[6];
  int32_t conesizesa[6][5];
  int32_t conesizesb[6][5];
  const int32_t *conestart;
  const int32_t *numlocok;
  const int32_t *numupcok;
  const int32_t *numracok;
  const int32_t *numfxcok;
  const int32_t *coneslackstart;
  const int32_t *coneaux;
  const int32_t *extraindex;
  const int32_t *coneslackptr;
  const int32_t *coneslacklist;
  const double *powalpha;
  int64_t barvarsize;
  const int32_t *barvardim;
  int64_t *barvardimstart;
  int32_t maxbarvardim;
  int64_t *barvarpackstart;
  int64_t *barvarsquarestart;
  double *c;
  mosm *barc;
  double cfix;
  spmat *a;
  spmat *at;
  mosm *bara;
  double *b;
  double *bnd;
  const double *extra;
  // While the problem is scaled: the row and column factors (the columns of
  // the bounded variables) and the largest absolute right-hand side of the
  // unscaled problem (b, bound values, extra vector); rowscale is null
  // otherwise.
  const double *rowscale = nullptr;
  const double *colscale = nullptr;
  double nrmbunscaled = 0.0;
  intpntparam param;
  ipstat *stat;
  void *cbhandle;
  intpnt_progressfn cbfunc;
  struct ipfac *ipfac;
  spm32 *wcols;
  double *wcolval;
  spm32 *wcols2;
  spm32 *wcols3;
  // With capreg > 0, the weight of quadratic cone capcone in the normal
  // equations' factor is capped: its members enter it with 1/(eta^2 +
  // capreg) in place of 1/eta^2, and the refinement of the directions makes
  // up the difference (see intpntco_prepscaling).
  int32_t capcone;
  double capreg;
  int32_t prosta;
  int32_t solsta;
  int32_t *slackflag;
  int32_t *coneflag;
  double *x;
  double *barx;
  double *slack;
  double *y;
  double *slackdual;
  double *extradual;
  double *s;
  double *bars;
  double *slackdual2;
  double tau;
  double kappa;
  int32_t resp;
};

// The iterate record of the main loop: scalars of the current iterate and the
// slices of the loop's work block that the kernels share.
struct coiterate {
  double nu;
  double pscale;
  double dscale;
  double dscale2;
  double gscale;
  double nrmb;
  double nrmc;
  int32_t iter;
  double tkstatus;
  double cx;
  double by;
  double cgap;
  double pfeas;
  double dfeas;
  double dfeassc;
  double dfeasbnd;
  double gfeas;
  double pfeasinf;
  double dfeasinf;
  double objerr;  // first-order objective error of the residuals (intpntco_feas)
  double pfeasunscaled;  // primal residual of the unscaled problem (intpntco_feas)
  double mu;
  double pobj;
  double dobj;
  double cmes;
  double facreg1;
  uint8_t usealtdiag;
  uint8_t capacts;  // 1 while the capped cone's weight in the factor is far below its own (intpntco::capcone)
  double regabs;
  double facreg3;
  double lambdatau;
  double tkscale;
  double psize;
  double dsize;
  // Vectors (slices of the work block).
  double *qdet;       // nq
  double *qnorm2;     // nq
  double *facdiag;    // n
  double *facdiag2;   // n
  double *lambda;     // scaled point of the cone and free variables
  double *lambdab;    // scaled point of the bound slacks
  double *lambdasdp;  // eigenvalues of the scaled semidefinite point
  double *eta;        // NT scale per cone
  double *w;          // NT scaling point, laid out like the conic part of x
  double *nsw;        // 9 per exponential or power cone: W
  double *nswinv;     // 9 per exponential or power cone: W^-1
  double *nsrec;      // 21 per exponential or power cone: the nsscaling records
  double *sdpr;       // full-square R of the semidefinite blocks
  double *sdprinv;    // full-square R^-1
  double *sdpplain;   // numbarvar: 1 where the accurate map of this scaling takes
                      // the plain products (intpntco_sdpplainflags), else 0
  double *wb;         // scaling of the bound slacks, sqrt(vs / ws)
  double *cbar;       // the cost in scaled form (n)
  double dtau;        // scaling of the pair tau, kappa: sqrt(kappa / tau)
  double cbarnorm;    // largest absolute entry of the scaled cost
  double maxabsa;     // largest absolute entry of A
  double maxabsx;     // largest absolute entry of x and X
  // Product form of the scaling (intpntco_prepscaling).
  double *qbeta;      // 2 per quadratic or rotated cone
  double *qgamma;     // 2 per quadratic or rotated cone
  double *qv;         // per cone member, like w
  double *qu;         // per cone member, like w
  double *nsfp;       // 9 per exponential or power cone: F' with F'^T F' = F^T F + bound terms
  double *nsp;        // 9 per exponential or power cone: F'^-1
  // Solution of the augmented system for the homogeneous column, kept from
  // the solve that asked for it until the next one (intpntco_solveskew).
  double *homx;       // n
  double *hombarx;    // barvarsize
  double *homslack;   // one per bound slack
  double *homextra;   // numextra
  double *homy;       // numcon
  // The semidefinite part of the homogeneous column, -R^T C R / dtau in the
  // iterate's scaling, kept with the column's solution (intpntco_searchdir).
  double *hombarh;    // barvarsize
  // Products of the iterate with the constraint operator (intpntco_evaliterate).
  double *ax;         // numcon: A x + barA(X)
  double *aty;        // numvar: A^T y
  double *atys;       // barvarsize: barA^*(y)
  // The semidefinite part of the scaled dual residual of the iterate,
  // R^T (barA^*(y) - tau C) R + Lambda, as the residual measures formed it
  // with tau sdpdrestau (NaN: not formed for this iterate): the right-hand
  // side of a direction without centering is this product itself.
  double *sdpdres;    // barvarsize
  double sdpdrestau;
  // The tau of the iterate for which the residual measures formed hombarh
  // in its scaling (NaN: not formed for this iterate, intpntco_searchdir
  // forms it).
  double hombarhtau;
  double dfeasbndsc;  // the bound dual residual in the scaling
  double gfeassc;     // the gap residual in the scaling
};

// Scaling data of one exponential or power cone (21 doubles).
struct nsscaling {
  double xshadow[3];
  double sshadow[3];
  double xdelta[3];
  double sdelta[3];
  double hfac[9];  // lower-triangular L by rows
};

// Number of bound slacks: one per lower-bounded linear variable and bounded
// cone member, two per ranged one.
inline int32_t intpntco_numslack(const intpntco *st) {
  return st->numloli + st->numloco + st->numupco + 2 * (st->numrali + st->numraco);
}

// Wall-clock start of a timed step (0 below timing level 1), and its end
// booked on a timer of the statistics record with its call count.
inline double intpntco_clockstart(const intpntco *st) {
  double t = 0.0;
  if (st->param.timinglevel > 0) sysenv_walltime(st->env, &t);
  return t;
}
inline void intpntco_clockstop(const intpntco *st, int32_t timer, double start) {
  if (st->param.timinglevel <= 0) return;
  double now;
  sysenv_walltime(st->env, &now);
  ipstat_timeradd(st->stat, timer, now - start);
}

// The rotated pair p = (w0 + w1) / sqrt 2, q = (w0 - w1) / sqrt 2 of the
// scaling point w (n members, stored in quadratic coordinates, with
// 2 p q - |w_2..|^2 = 1) of a rotated cone with a fixed head: the quadratic
// road's objective cone, whose w0 and -w1 (or w1) grow past 1e8 near the
// optimum, where their sum (or difference) keeps no correct digit in double
// precision. The larger of p, q comes from w, the smaller from the
// normalisation, so that the products with W and W^-1, the scaling columns
// and the update of w all see one exact point.
inline void intpntco_rquadpair(int32_t n, const double *w, double *p, double *q) {
  const double r = 0.7071067811865475;
  double t = 1.0;
  for (int32_t i = 2; i < n; i++) t += w[i] * w[i];
  const double a = (w[0] + w[1]) * r, b = (w[0] - w[1]) * r;
  if (a >= b) {
    *p = a;
    *q = t / (2.0 * a);
  } else {
    *q = b;
    *p = t / (2.0 * b);
  }
}

// Nesterov-Todd products x := W x or W^-1 x for the cones first .. end - 1 of
// one group; h is the group's histogram row.
void intpntco_quadscale(const intpntco *st, const double *eta, const double *w, double *x, int32_t first,
                        int32_t end, const int32_t *h);
void intpntco_quadscaleinv(const intpntco *st, const double *eta, const double *w, double *x, int32_t first,
                           int32_t end, const int32_t *h);
void intpntco_rquadscale(const intpntco *st, const double *eta, const double *w, double *x, int32_t first,
                         int32_t end, const int32_t *h);
void intpntco_rquadscaleinv(const intpntco *st, const double *eta, const double *w, double *x, int32_t first,
                            int32_t end, const int32_t *h);
// All four groups in the callers' pattern (inverse 0: W, else W^-1).
void intpntco_quadscaleall(intpntco *st, const double *eta, const double *w, double *x, int32_t inverse);

// q's blocks := R^T X R (transposed != 0) or R X R^T of p's blocks; two
// slices of the full-square size are taken from buffer at cursor. q's block
// becomes wnew * result + wold * (its old value). A block j with
// skip[j] != 0 (when skip is given) is neither read nor mapped: q keeps it.
// With reads given and transposed 0, a block of order above 3 whose elements
// in reads (the matrix of the constraints, block j its column j) all lie on
// the diagonal gets only the diagonal of R X R^T, zeros beside it: all that
// a product with reads takes from it. Where besides such elements some
// constraints hold every entry of the block with one value (a multiple of
// the matrix of ones), the block gets the diagonal and, in its entry (1, 0),
// half the sum of the entries off the diagonal, zeros elsewhere: the
// product with reads is again that with the full map.
// With sparse set, R^T X R of a block whose X has few non-zero entries
// (at most one in 16 of its triangle) is formed as R^T (X R), X R from the
// entries and of R^T (X R) only the lower triangle.
void intpntco_sdpscale(intpntco *st, const double *R, const double *p, double *q, int32_t transposed,
                       int64_t cursor, double wnew, double wold, double *buffer, const double *skip = nullptr,
                       const mosm *reads = nullptr, int32_t sparse = 0);
// 1 when there are semidefinite blocks of order above 3 and barA^*(y) is
// diagonal on each of them, or diagonal plus a multiple of the matrix of
// ones, for every y (their constraints read the diagonal alone, or besides
// it the sum of all entries): the plain congruence then takes it by rank-k
// updates (and a rank-one term), a third of the work of a general block
// (smaller blocks take a closed form of one cost).
int32_t intpntco_sdpdiagonaladjoint(const intpntco *st);
// C := B^T X B for d x d column-major matrices, X symmetric (both triangles
// stored), C symmetric (both triangles written): X, B and X B are split into
// leading parts whose products the matrix products of T (nthreads tasks,
// status as theirs) form exactly, and small remainders (Ozaki's splitting),
// six products in all (three for a diagonal X, or a diagonal one plus a
// multiple of the matrix of ones, whose product with B is had as two parts
// without a matrix product); the error before the final rounding is about 2^-20
// times that of the plain products. work holds 7 d^2 doubles; C overlaps none of X, B
// and work.
void intpntco_congruence(const mathenv *T, int32_t nthreads, int32_t d, const double *X, const double *B, double *C,
                         double *work, int32_t *status);
// q's blocks := R^T X R (transposed != 0) or R X R^T of p's blocks, formed
// from the whole symmetric X by intpntco_congruence and rounded once (q may
// be p). Near the end of a problem without an interior point R spans many
// orders of magnitude, and the map of a large X into a small result (or of
// a large combination of constraint matrices into the small semidefinite
// part of a Newton direction) keeps no correct digit in the working
// precision. Given R^-1 (Rinv, else null), a block of order d whose
// (|R|_F |R^-1|_F / d)^2 is at most 6.25e5 takes the plain products of
// intpntco_sdpscale instead: that bounds the ratio of its terms to its
// result on every order, and the early iterations stay below it. Its scratch,
// intpntco_sdpscaleaccuratework doubles, comes from buffer at cursor (below
// capacity).
// plain, when given, holds intpntco_sdpplainflags of (R, Rinv), which it
// then reads instead of measuring every block again.
void intpntco_sdpscaleaccurate(intpntco *st, const double *R, const double *Rinv, const double *p, double *q,
                               int32_t transposed, int64_t cursor, int64_t capacity, double *buffer,
                               const double *plain = nullptr);
int64_t intpntco_sdpscaleaccuratework(const intpntco *st);
// 1 when intpntco_sdpscaleaccurate maps block j by the plain products (R^-1
// given and (|R_j|_F |R_j^-1|_F / d_j)^2 at most 6.25e5), else 0.
int32_t intpntco_sdpplainblock(const intpntco *st, const double *R, const double *Rinv, int32_t j);
// flags[j] := intpntco_sdpplainblock of every block j, as 1.0 or 0.0: the
// scaling stays fixed over an iteration, and its maps read them.
void intpntco_sdpplainflags(const intpntco *st, const double *R, const double *Rinv, double *flags);

// Bound map: direction 1 dst -= alpha M src (src a slack vector), direction 0
// dst -= alpha M^T src (src a variable vector).
void intpntco_mapaxpy(const intpntco *st, const double *src, double *dst, int32_t direction, double alpha);

// x := M x (transposed 0) or M^T x in place, M column-major 3 x 3.
void intpntco_mul3(const double *M, double *x, int32_t transposed);

// Wright omega function.
double intpntco_wrightomega(double z);
// 3 x 3 primal-dual scalings: 0, or 12 when no scaling can be formed.
int32_t intpntco_expscaling(const double *x, const double *s, double *W, double *Winv, nsscaling *rec);
int32_t intpntco_powscaling(const double *x, const double *s, double *W, double *Winv, nsscaling *rec,
                            double alpha);
// -F*'(s) (and at factor * s) of the power cone's conjugate barrier.
// The output is always written: a search that does not settle leaves its
// starting guess. 1 when the search settled (or the closed form applied), else 0.
int32_t intpntco_powconjgrad(const double *s, double *out, double alpha);
int32_t intpntco_powconjgradscaled(const double *s, double *out, double alpha, double factor);

// Per-block bodies (parallel_forint form) and their data records.
struct intpntco_sdpscaledata {
  intpntco *st;
  const double *R;
  double *X;
  double *Y;
  int32_t transposed;
  int32_t *status;
  const double *skip = nullptr;  // blocks j with skip[j] != 0 are left alone
  const mosm *reads = nullptr;   // as in intpntco_sdpscale
  int32_t sparse = 0;            // as in intpntco_sdpscale
};
void intpntco_sdpscaleblock(int32_t i, void *data);

struct intpntco_sdpprojectdata {
  intpntco *st;
  double *packed;
  double *A;
  double *B;
  double *eig;
  int32_t *status;
};
void intpntco_sdpprojectblock(int32_t i, void *data);

struct intpntco_sdpstepdata {
  intpntco *st;
  const double *dir;
  const double *lambda;
  double *work;
  double *result;
  int32_t *status;
  // The primal and the dual step that the other cones allow (both 1 when
  // null): a block that stays inside at that step writes it unchanged.
  const double *limit;
  // Nonzero: the ranked entries (intpntco_sdpstepranked) only fill their
  // matrix and write an estimate of their step, never below it, for
  // intpntco_sdpstepsettle to finish.
  int32_t ranked;
};
void intpntco_sdpstepblock(int32_t i, void *data);
// 1 when entry i of the step loop is ranked by an estimate.
int32_t intpntco_sdpstepranked(const intpntco *st, int32_t i);
// Finishes ranked entry i once the block step loop has filled its matrix:
// least (the smallest step known so far, of either side) when the block
// stays inside there, checked by one Cholesky factor, else its exact step.
// Only the smaller of the two sides' steps is exact then.
void intpntco_sdpstepsettle(intpntco_sdpstepdata *r, int32_t i, double least);

struct intpntco_sdpupdatedata {
  intpntco *st;
  const mathenv *math;
  double alpha;
  const double *dx;
  const double *ds;
  double *lambda;
  double *X;
  double *S;
  double *Rinv;
  double *R;
  double *unused1;
  void *unused2;
  double *T1;
  double *T2;
  double *T3;
  double *T4;
  void *unused3;
  int32_t mode;
  int32_t *status;
};
void intpntco_sdpupdateblock(int32_t i, void *data);

struct intpntco_correctordata {
  intpntco *st;
  double *P;
  double *A;
  double *B;
  double *Q;
  double *eig;
  double low;
  double high;
  int32_t *status;
};
void intpntco_correctorblock(int32_t i, void *data);

// Packed lower triangle (by columns) of order d to a full d x d square (both
// triangles when full != 0, else the lower only), and back.
void intpntco_unpack(int32_t d, const double *packed, double *square, int32_t full);
void intpntco_pack(int32_t d, const double *square, double *packed);
// The state's block starts from barvardim (numbarvar + 1 entries each).
void intpntco_blockstarts(intpntco *st);

// The starting point of the homogeneous method and the scaling of every block
// at it (NT scaling of quadratic cones, 3 x 3 factors of exponential and power
// cones, bound and tau/kappa scalings), the scaled point lambda and the scaled
// cost. Hot-start flags are ignored: the standard point is always built.
// 0, 6 when a quadratic cone's point is not interior, 12 when an exponential
// or power scaling cannot be formed.
int32_t intpntco_startpoint(intpntco *st, coiterate *it);
// ax := A x + barA(X) (m entries).
void intpntco_primalproduct(intpntco *st, const double *x, const double *barx, double *ax);

// Largest primal and dual steps in [0, 1] along a scaled direction that keep
// every bound slack, tau and kappa, quadratic, exponential, power and
// semidefinite block inside its cone. The semidefinite blocks take
// 2 numbarvar + 2 P + 2 (full-square size) doubles of work from cursor
// (capacity is the work block's size); a non-zero kernelstatus afterwards
// leaves them out.
void intpntco_steptoboundary(intpntco *st, const coiterate *it, const double *dx, const double *dbarx,
                             const double *dslack, const double *ds, const double *dsorig, const double *dbars,
                             const double *dslackdual2, const double *dtau, const double *dkappa, const double *qjdx,
                             const double *qjds, const double *qdetdx, const double *qdetds, double *pstep,
                             double *dstep, int64_t cursor, int64_t capacity, double *work);
// First-order change of the scaled complementarity along a direction; returns
// its semidefinite part.
double intpntco_gapslope(const intpntco *st, const coiterate *it, const double *dx, const double *dbarx,
                         const double *ds, const double *dbars, double dtau, double dkappa, const double *dslack,
                         const double *dslackdual2, double *slope);
// Gap slope, direction product dx's ds + dX . dS + dslack' dslackdual2 +
// dtau dkappa, and the per-cone and per-block products; returns 1.
int32_t intpntco_dirproducts(const intpntco *st, const coiterate *it, const double *dx, const double *dbarx,
                             const double *dslack, const double *ds, const double *dbars, const double *dslackdual2,
                             const double *dtau, const double *dkappa, double *slope, double *dirprod, double *qcross,
                             double *qdxds, double *qjdx, double *qjds, double *qdetdx, double *qdetds,
                             double *sdpcross, double *sdpdxds);

// Per iteration: D = M^-1's diagonal and Dh = Theta^-1/2 (facdiag, facdiag2)
// of the linear and cone variables, M^-1 = D + sum weight c c^T written into
// the scaling columns, and the product form (beta, gamma, v, u of quadratic
// cones, F' and F'^-1 of exponential and power cones). resp becomes 8 when a
// quantity leaves its admissible range.
void intpntco_prepscaling(intpntco *st, coiterate *it);

// The scaled Newton system at scalar d (the scaled direction dk * dtau of
// tau, dk = it->dtau = sqrt(kappa / tau)): the primal image U of the scaled
// variable blocks (xt, Xt) gives the fixed rows rf, the constraint rows ry,
// the slack rows rs (with sl) and the scalar row rd; the dual image of
// (y, sl, z, d) plus the scaled cone and semidefinite blocks is written over
// U into rx (numvar + barvarsize). With residual non-zero the right-hand side
// blocks are subtracted; otherwise they are not read. One slack-sized vector
// is sliced from work at cursor (which advances), and the semidefinite
// products take two full-square slices after it.
void intpntco_newtonresidual(double d, intpntco *st, coiterate *it, const double *xt, const double *Xt,
                             const double *sl, const double *y, const double *z, const double *rhsx,
                             const double *rhss, const double *rhsf, const double *rhsy, const double *rhsd,
                             double *ry, double *rs, double *rf, double *rx, double *rd, int32_t residual,
                             int64_t *cursor, int64_t size, double *work);

// Product form of the scaling: on cone k (a second-group quadratic or
// rotated cone; x a full variable vector) forward 1 applies the factor S with
// S^T S = M^-1, S = (I - g2 u u^T)(I - g1 v v^T) Dh (order 1) or S^T (order
// 0); forward 0 applies S^-1 (order 1) or S^-T (order 0), with
// (I - g v v^T)^-1 = I + b v v^T. (b1, g1) pair with v, (b2, g2) with u, at
// positions 2k and 2k + 1 of qbeta and qgamma; a zero coefficient skips its factor.
void intpntco_coneprodscale(const intpntco *st, const coiterate *it, double *x, int32_t k, int32_t forward,
                            int32_t order);

// Callback data of the normal-equation solve.
struct intpntco_scaledata {
  intpntco *st;
  coiterate *it;
  const double *d;  // scaling of the linear members (numloli + numrali)
  int32_t nl;
};
// Vector callback of ipfac_solve: second 0 applies S (order 1) or S^T
// (order 0) to the variable part of each vector, with S^T S = M^-1 block by
// block (d on the linear members, W^-1 on first-group cones, the product form
// on second-group cones, P^T or P on exponential and power cones); second 1
// applies S^-1 or S^-T.
void intpntco_scalevectors(void *data, int32_t second, int32_t order, int32_t count, double *const *v);
// Matrix-column callback of ipfac_solve: every semidefinite block X of each
// of count vectors becomes R^T X R (transposed != 0) or R X R^T, in place
// (transposed 0: right on the entries that the constraint matrix bara reads,
// which is all that the solve takes from it);
// two full-square slices are taken from work at woff (below wend).
// transposed 1 forms R^T X R nearly as in twice the working precision
// where the scaling is ill-conditioned (intpntco_sdpscaleaccurate),
// transposed 2 by the plain products (for a small correction whose own
// rounding does not matter) and only on the blocks that transposed 1 maps
// accurately: on the others the correction is below the plain map's own
// rounding, and it becomes zero.
void intpntco_scalematrixcols(void *data, int32_t transposed, int32_t count, double *const *v, double *work,
                              int64_t woff, int64_t wend);
// Cone products of the augmented solve on the variable block, in place.
// mulwinv: S (flag 1) or S^T (flag 0) with the linear members scaled by lin.
// mulw: W S^T (flag 0) or its transpose S W^T (flag 1), with W the map from
// the original to the scaled coordinates of the Newton system (identity on
// the linear members).
void intpntco_mulwinv(intpntco *st, const coiterate *it, const double *lin, double *v, int32_t flag);
void intpntco_mulw(intpntco *st, const coiterate *it, double *v, int32_t flag);

// Solves the scaled augmented Newton system (the Newton system without its
// scalar row and column) for the right-hand side (rx: variable and
// semidefinite rows, rs: bound rows, rf: fixing rows, ry: constraint rows)
// into x (scaled variable block), X, z (bound block), f (fixing block) and y.
// Fixed cone members must have empty columns in A. The scratch comes from
// work at cursor (by value) up to size. A failed normal-equation solve sets
// resp (1 out of space, 10 a numerical failure of the factor) and leaves the
// outputs incomplete.
void intpntco_solveaugmented(intpntco *st, coiterate *it, double *x, double *X, double *z, double *f, double *y,
                             const double *rx, const double *rs, const double *rf, const double *ry,
                             int64_t cursor, int64_t size, double *work);
// Doubles of work solveaugmented and solveskew take beyond the normal-equation solve's own.
int64_t intpntco_augmentedwork(const intpntco *st);
int64_t intpntco_skewwork(const intpntco *st);

// Solves the full Newton system for (rx, rs, rf, ry, *rd): two augmented
// solves (the homogeneous column h, whose solution is stored in the iterate
// record when computeh is set and reused otherwise) and the elimination of
// the scalar, then with refine set (or log level above 1) iterative
// refinement against intpntco_newtonresidual. h is minus the scalar column of
// the system: (hx, hs, hf, hy). Stops at once when an augmented solve fails
// (resp set).
void intpntco_solveskew(intpntco *st, coiterate *it, double *x, double *X, double *z, double *f, double *y,
                        double *tau, const double *hx, const double *hs, const double *hf, const double *hy,
                        const double *rx, const double *rs, const double *rf, const double *ry, const double *rd,
                        int32_t computeh, int32_t refine, int64_t cursor, int64_t size, double *work);

// Negative gradients of the exponential cone's barrier (-F'(x)) and of its
// conjugate (-F*'(s)), and of the power cone's barrier with parameter alpha.
void intpntco_expgrad(const double *x, double *g);
void intpntco_expconjgrad(const double *s, double *g);
void intpntco_powgrad(const double *x, double alpha, double *g);
// The factor H = L^T L of the barrier Hessian at an interior point x, L
// lower triangular stored by rows (9 doubles): exponential cone (Phi =
// -log(x1 log(x0/x1) - x2) - log x0 - log x1) and power cone with parameter
// alpha (Phi = -log(x0^2a x1^2(1-a) - x2^2) - (1-a) log x0 - a log x1).
void intpntco_exphessfactor(const double *x, double *L);
void intpntco_powhessfactor(const double *x, double alpha, double *L);
// out := D^3 Phi(x)[u, z] for the exponential (power 0) or power barrier.
void intpntco_barrierthird(const double *x, const double *u, const double *z, double alpha, int32_t power,
                           double *out);
// Z := packed (X Y + Y X) / 2 of two packed symmetric d x d matrices (Z may
// be X or Y); three d x d slices from work at cursor (below capacity). 0, 1
// when the dense product reported 1, 23 for another status of the product.
int32_t intpntco_sdpoprod(intpntco *st, const double *X, const double *Y, double *Z, int32_t d, int64_t cursor,
                          int64_t capacity, double *work);
// Second-order term of the corrector from the two parts of the affine
// direction: bound rows G1 := G1 o G2; quadratic cones U := U o V (Jordan
// product, U over the variables, V over the cone members); exponential and
// power cones U := -1/(2 mu) D^3 Phi(x~)[F^-1 u, H^-1 F^T v] at x~ = x / mu,
// mu = x's / 3; semidefinite blocks UX := (UX VX + VX UX) / 2 while
// kernelstatus is 0 (which takes its status); *a1 *= *a2.
void intpntco_correctorterm(intpntco *st, const coiterate *it, double *U, double *UX, double *G1, double *a1,
                            const double *V, const double *VX, const double *G2, const double *a2, int64_t cursor,
                            int64_t capacity, double *work);

// A point whose residuals are measured: the trial point of the update or the
// current iterate, with its scaling (dtau = sqrt(kappa / tau)) and its
// products ax = A x + barA(X), aty = A^T y, atys = barA^*(y).
struct intpntco_point {
  const double *x, *s, *barx, *bars, *slack, *slackdual, *extradual, *slackdual2, *y;
  double tau, kappa, lambdatau, dtau;
  const double *lambda, *lambdasdp, *lambdab, *wb, *w, *eta, *nswinv, *sdpr;
  const double *ax, *aty, *atys;
  // When given (barvarsize doubles), receives the semidefinite part of the
  // scaled dual residual.
  double *sdpdres;
  // When given with sdpdres, and intpntco_sdpdiagonaladjoint holds:
  // receives -R^T C R / dtau, the semidefinite part of the homogeneous
  // column in the point's scaling, which the residual is then formed from.
  double *sdph = nullptr;
};
// The residual measures of a point.
struct intpntco_feas {
  double pfeas, dfeas, dfeassc, dfeasbnd, dfeasbndsc, gfeas, gfeassc, pfeasinf, dfeasinf, facreg1;
  // The larger of |y'rp| and |x'rd| over every row and column (bound rows
  // and fixed members included): to first order, how far the primal or the
  // dual objective lies from that of a feasible point nearby (tau^2 units).
  double objerr;
  // The primal residual in the rows and bounds of the unscaled problem,
  // divided by 2 + its largest right-hand side; 0 when the problem is not
  // scaled (pfeas is then that residual).
  double pfeasunscaled;
};
// The primal, dual and gap residuals of the homogeneous model at p, plain
// and in p's scaling, with cx = c'x + C.X and by = b'y + bnd'slackdual +
// extra'extradual. Scratch from work at cursor (below capacity).
// *sdphformed (when given) tells whether p->sdph was formed.
void intpntco_residuals(intpntco *st, const intpntco_point *p, double cx, double by, intpntco_feas *out,
                        int64_t cursor, int64_t capacity, double *work, bool *sdphformed = nullptr);
// Measures of the current iterate: objectives (cx, by, pobj, dobj unscaled),
// the products ax, aty, atys, the residuals and the complementarity cgap =
// lambda'lambda over the cone members, the semidefinite eigenvalues, the
// bound rows and the pair tau, kappa.
void intpntco_evaliterate(intpntco *st, coiterate *it, int64_t cursor, int64_t capacity, double *work);
// Diagnostic reports of the current iterate with homogenizing value t,
// printed through the environment: the primal objective, bound, quadratic
// cone and equality infeasibilities (A x against t b, the bound rows, the
// fixed members) and the dual objective, bound, cone and residual measures.
// Scratch comes from work at cursor.
void intpntco_checkprimal(intpntco *st, double *obj, double *bi, double *cni, double *maxeqi, int64_t cursor,
                          int64_t capacity, double *work, double t);
void intpntco_checkdual(intpntco *st, double *obj, double *bi, double *maxcni, double *maxeqi, int64_t cursor,
                        int64_t capacity, double *work, double t);
// Stores a residual evaluation in the iterate record.
void intpntco_storefeas(coiterate *it, const intpntco_feas *f, double maxpivtol);

// The trial point of the update with its new scaling (filled by the scaling
// update, read by the acceptance test).
struct intpntco_trial {
  double *x, *barx, *slack, *s, *bars, *slackdual2, *y, *slackdual, *extradual;
  double tau, kappa, dtau, lambdatau;
  double *lambda, *lambdasdp, *lambdab;  // the new scaled point
  double *wb, *w, *eta, *nsw, *nswinv;   // the new scaling
  double *sdpr, *sdprinv;                // the new semidefinite scaling (full squares)
  double gap;  // the complementarity the semidefinite screen measured (NaN when it did not run)
};
// Tests the trial point reached at step alpha with centering gamma and
// neighbourhood factor beta: 0 accepted (the state and the record hold it),
// 1 a block not central enough, 2 too little decrease of the
// complementarity, 3 a quadratic cone of the new scaled point without
// positive norm, 4 a residual grew. With unscaled set, a trial that passes
// all of these but whose dual residual in the problem's own coordinates
// (explicit s) grew while the iterate heads for an optimum gives 11
// instead. Scratch from work at cursor.
int32_t intpntco_acceptstep(intpntco *st, coiterate *it, const intpntco_trial *tr, double gamma, double beta,
                            double alpha, int64_t cursor, int64_t capacity, double *work, int32_t unscaled = 0);

// A search direction: the primal direction over the variables (cone members
// scaled), the scaled dual direction of the cone part and the same in
// original coordinates (used on exponential and power cones), the scaled
// directions of the bound pairs (dslack for the slack, dslackdual2 for its
// complementary dual), the plain ones of y, the bound multipliers and the
// fixed members' duals, the semidefinite ones, and dtau, dkappa scaled.
struct intpntco_dir {
  double *dx, *dbarx, *dslack, *ds, *dsorig, *dslackdual2, *dy, *dslackdual, *dextradual, *dbars;
  double dtau, dkappa;
};
// The trial point at step alpha along d with its new scaling: the
// Nesterov-Todd scaling of the bound pairs, the pair tau, kappa, the
// quadratic cones and the semidefinite blocks, the 3 x 3 scaling of
// exponential and power cones. 0; 6 a quadratic cone's trial point is not
// interior; 10 an exponential or power scaling failed; 8 or 9 the
// semidefinite update reported 1 or another status (kernelstatus is cleared).
// The quadratic cones' trial x and s are W^-1 lambda and W lambda of the new
// scaling, or with stepped set x + alpha W^-1 dx and s + alpha W ds of the
// current one (the same point in exact arithmetic). With screengamma >= 0
// (the centering value of the acceptance test) the semidefinite blocks first
// get their trial X and S alone; when the acceptance test refuses the trial
// for its complementarity or for its primal residual, the result is 2 or 4
// at once, without the rest of their new scaling.
int32_t intpntco_updatescaling(intpntco *st, const coiterate *it, const intpntco_dir *d, double alpha,
                               intpntco_trial *tr, int64_t cursor, int64_t capacity, double *work,
                               int32_t stepped = 0, double screengamma = -1.0);

// The direction products of intpntco_dirproducts that the neighbourhood
// search of the update reads: per quadratic cone lambda'dx + lambda'ds,
// dx'ds, 2 lambda'J dx and dx'J dx; per semidefinite block the same two
// first ones.
struct intpntco_dirprod {
  const double *qcross, *qdxds, *qjdx, *qdetdx, *sdpcross, *sdpdxds;
};
// Moves the iterate along d: the longest step below the largest primal and
// dual steps that keeps every block in the neighbourhood beta of the central
// path (on the old scaling), then the trial point and its acceptance, with
// shorter steps on failure. 0 accepted; 5 no step above 1e-4; 7 a failure
// without refinement (refine 0), which asks for refinement; 8, 9 the
// semidefinite update failed; 10 an exponential or power scaling failed
// with refinement on. Every retry shortens the step, so the search ends.
int32_t intpntco_update(intpntco *st, coiterate *it, const intpntco_dir *d, const intpntco_dirprod *prod,
                        double gamma, double beta, double pstep, double dstep, int32_t refine, int64_t cursor,
                        int64_t capacity, double *work);
// The neighbourhood search alone: the step it ends with (0 when none above 1e-4).
double intpntco_neighbourstep(intpntco *st, const coiterate *it, const intpntco_dir *d,
                              const intpntco_dirprod *prod, double gamma, double beta, double pstep, double dstep);

// The residual part of a Newton right-hand side, weighted by eta: constraint
// rows eta (tau b - A x), bound rows -eta (slack - M^T x - tau bnd), fixed
// rows -eta (x_f - tau extra), the dual rows eta (W^-T (A^T y - M slackdual
// + extradual - tau c) + lambda) in the scaled coordinates of the cones and
// blocks, the bound-pair rows wb := -eta (slackdual + slackdual2) and the gap
// g = -eta (cx - by + kappa). Returns kappa.
double intpntco_residualrhs(intpntco *st, coiterate *it, double *rrow, double *rb, double *rf, double *rx,
                            double eta, double *wbr, double *g, int64_t cursor, int64_t capacity, double *work);
// One search direction into d (its primal slots hold the corrector terms on
// entry when corrector is set): full mode (cormode 0) with the residuals
// weighted by 1 - sigma and the centering target sigma mu (sigma = gamma
// with centering set, else 0), or corrector mode with the corrector terms
// alone; the Newton system is solved by intpntco_solveskew (computeh: solve
// the homogeneous column first). A NaN in dtau or dkappa sets resp 9; too
// little work for the solve stops with "rsize is too small for solve".
void intpntco_searchdir(intpntco *st, coiterate *it, intpntco_dir *d, double gamma, int32_t refine, int32_t centering,
                        int32_t corrector, int32_t cormode, int32_t computeh, int64_t cursor, int64_t capacity,
                        double *work);
// The work searchdir takes from an aligned offset, its solve included.
int64_t intpntco_searchdirwork(const intpntco *st);

// All direction products of a direction (intpntco_dirproducts' outputs).
struct intpntco_products {
  double slope, dirprod;
  double *qcross, *qdxds, *qjdx, *qjds, *qdetdx, *qdetds;  // per cone
  double *sdpcross, *sdpdxds;                              // per semidefinite block
};
// The products of d into pr.
void intpntco_products_of(const intpntco *st, const coiterate *it, const intpntco_dir *d, intpntco_products *pr);
// The view of pr the update reads.
intpntco_dirprod intpntco_products_view(const intpntco_products *pr);
// Between the long stages of an iteration: the progress function with the
// factorization's in-iteration code; its non-zero answer (the time limit, the
// caller's stop) becomes resp. True when resp is non-zero.
bool intpntco_stopasked(intpntco *st);

// Packed lower triangle (by columns) of W = R R^T, R of order d by columns:
// W(r, c) = sum over k = 0, 1, ... of R(r, k) R(c, k), in that order, one
// product and one sum per term, so every entry is the plain inner product to
// the last bit. wide (only where ipfacutil_cpuavx) takes four-wide
// registers, or eight-wide ones where ipfacutil_cpuavx512. A block of
// thousands takes minutes: the progress function is asked every 64 columns,
// and true (W unfinished) when it answers stop.
bool intpntco_packedgram(intpntco *st, int32_t d, const double *R, double *w, bool wide);

// The combined direction (searchdir in full mode) and its step lengths, then
// up to maxcorr extra correctors (none with refine set): each pushes the
// complementarity of the full step into [gamma mu / 10, 10 gamma mu], is
// solved in corrector mode, added at the current step length, and kept only
// when it lengthens the step (and the loop ends when it improves by less
// than 0.001). pr holds the products of the returned direction.
void intpntco_multcorr(intpntco *st, coiterate *it, intpntco_dir *d, double gamma, double *ap, double *ad,
                       int32_t maxcorr, int32_t refine, int32_t centering, int32_t corrector, intpntco_products *pr,
                       int64_t cursor, int64_t capacity, double *work);

// y := its projection onto the quadratic cone (n members, the head first).
void intpntco_projquad(int32_t n, double *y);

// The trial point's iterate vectors, tau and kappa into the state.
void intpntco_copytrial(intpntco *st, const intpntco_trial *tr);
// The trial point's vectors of the update, carved from work at *cursor.
void intpntco_carvetrial(intpntco *st, intpntco_trial *tr, int64_t *cursor, int64_t capacity, double *work);
// Products ax = A x + barA(X), aty, atys, objectives cx, by and the residual
// measures of a trial point (sdpdres, sdph and sdphformed as in
// intpntco_point and intpntco_residuals). Scratch from work at cursor.
void intpntco_measuretrial(intpntco *st, const intpntco_trial *tr, double *ax, double *aty, double *atys, double *cx,
                           double *by, intpntco_feas *f, int64_t cursor, int64_t capacity, double *work,
                           double *sdpdres = nullptr, double *sdph = nullptr, bool *sdphformed = nullptr);
// The packed inner product of two semidefinite parts (the blocks' lower
// triangles by columns, off-diagonal entries counted twice).
double intpntco_packeddot(const intpntco *st, const double *a, const double *b);
// Whether the acceptance test at step alpha and centering gamma refuses the
// trial point for its complementarity, the semidefinite blocks' part taken
// as the packed X.S before their scaling is rebuilt (the sum of the squared
// eigenvalues that the acceptance test takes equals it); the complementarity
// it measured goes to gap.
bool intpntco_trialgaprefused(const intpntco *st, const coiterate *it, const intpntco_trial *tr, double gamma,
                              double alpha, double *gap);
// Whether the acceptance test at step alpha and centering gamma refuses the
// trial point for its primal residual alone (the trial's x, slack, tau and
// semidefinite X suffice), measured as intpntco_acceptstep measures it.
bool intpntco_trialprimalrefused(intpntco *st, const coiterate *it, const intpntco_trial *tr, double gamma,
                                 double alpha, int64_t cursor, int64_t capacity, double *work);

// Termination test of a point of the homogeneous model: prosta and solsta
// (1 1 optimal, 4 5 primal infeasible, 5 6 dual infeasible, 7 14/15
// ill-posed, 0 0 nothing concluded); factor relaxes the tolerances of the
// second set of rules. objerr (intpntco_feas) counts in the relative gap
// (held to the settings' objerrfactor times the gap tolerance, or to the
// factor's when larger), so small residuals against large values cannot
// pass for optimality, and
// pfeasunscaled (intpntco_feas) against the primal tolerance. A NaN
// measure concludes nothing and returns 1, else 0.
int32_t intpntco_checkterm(const intpntparam *p, int32_t *prosta, int32_t *solsta, double psize, double dsize,
                           double pscale, double dscale, double dscale2, double cx, double by, double pfeas,
                           double dfeas, double dfeasbnd, double pfeasinf, double dfeasinf, double tau,
                           double factor, double objerr = 0.0, double pfeasunscaled = 0.0);
// The point a full affine step alpha along d reaches: measured, tested and,
// when the test concludes, made the iterate (statuses, the status guesses
// slackstat and conestat into the state's flags). Scratch from work at cursor.
void intpntco_testfullstep(intpntco *st, coiterate *it, const int32_t *slackstat, const int32_t *conestat,
                           const intpntco_dir *d, double alpha, int64_t cursor, int64_t capacity, double *work);
// The reported dual slacks recomputed from y and projected onto the dual
// cones, tested (flag 0: at the head of an iteration; else after a stall,
// with the certificate measure recomputed), and stored with the statuses
// only when the test concludes. Scratch from work at cursor.
void intpntco_finalsolution(intpntco *st, coiterate *it, int32_t flag, double factor, int64_t cursor,
                            int64_t capacity, double *work);
// The homogeneous interior-point method on a state the driver filled:
// resp, prosta, solsta, the iterate, tau, kappa and the flags on return.
void intpntco_solve(intpntco *st);
// Status guesses from the affine direction d: per bound slack 2 (the dual
// moves more) or 3; per quadratic or rotated cone 7 to 10 by where the full
// step takes its scaled point, 0 when the scaled point is not interior (a
// cone rounding left on the boundary) and for the other cones.
void intpntco_statusguesses(const intpntco *st, const coiterate *it, const intpntco_dir *d, int32_t *slackstat,
                            int32_t *conestat);
// Number of multiple correctors for an iteration estimate F and a corrector estimate S.
int32_t intpntco_numcorrectors(int64_t F, int64_t S);
