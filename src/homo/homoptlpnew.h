// The homogeneous self-dual interior-point iteration for linear problems.
//
// The problem is min c'x + cf subject to A x = b, x_j >= 0 on the nonnegative block, x_j <= u_k on
// its last numupp columns, and free variables held in one quadratic cone whose root is the last
// column. Columns come in three blocks: nonnegative 0 .. numlow - 1 (the boxed ones last, bound k
// at column numlow - numupp + k), the free cone members numlow .. numvar - 2 and the cone root
// numvar - 1 (only when numcone > 0). The iteration works on the homogeneous embedding
//   A x = b tau,  x_B + xu = u tau,  A'y + s + yu = c tau,  yu + su = 0,  b'y + u'yu - c'x = kappa
// with x, xu, s, su, tau, kappa > 0 (the cone pair strictly inside the cone).
//
// The driver (homslv) fills the record, creates and sets up the factorization object and calls
// homoptlpnew_optimize once; every Newton system is factored through the object's set-and-factor
// slot and solved through its refined-solve slot, and products with A and A' go through its ax and
// aty slots. Everything else here is plain arithmetic on the record and the caller's vectors.
#pragma once
#include <cstdint>

struct sysenv;
struct bufenv;
struct mathenv;
struct threading;
struct spmat;
struct spm32;
struct ipfac;

// Indices of the record's phase timers.
enum : int32_t {
  HOMOPTLPNEW_T_SETUP = 0,      // the driver's whole set-up
  HOMOPTLPNEW_T_SOLVE = 1,      // the whole iteration
  HOMOPTLPNEW_T_FACTOR = 2,     // set-and-factor with the predictor
  HOMOPTLPNEW_T_DIRECTION = 3,  // direction solves
  HOMOPTLPNEW_T_CORRECTOR = 4,  // multiple-corrector solves
  HOMOPTLPNEW_T_EVALUATE = 5,   // evaluation of a point
  HOMOPTLPNEW_T_PRODUCTS = 6,   // products with A and A' for residuals
  HOMOPTLPNEW_T_CONE = 7,       // cone scaling
  HOMOPTLPNEW_T_STEP = 8,       // step lengths, step choice and corrector steps
  HOMOPTLPNEW_T_SCALING = 9,    // the scaling callback
  HOMOPTLPNEW_T_VECTOR = 10,    // vector work of the direction
  HOMOPTLPNEW_T_UPDATE = 11,    // trial point and update
  HOMOPTLPNEW_T_FACSETUP = 12,  // the factorization object's set-up
  HOMOPTLPNEW_NUMTIMERS = 28
};

// Measures of one point (the current point of the record, or a trial point).
struct homoptlpnew_meas {
  double cx;           // c'x, not divided by tau
  double by;           // b'y + u'yu, not divided by tau
  double pobj, dobj;   // cx/tau + cf and by/tau + cf
  double cgapf;        // total complementarity x's + xu'su + tau kappa (+ the cone product x's)
  double minprod;      // smallest complementarity product (the cone's is sqrt(xqx sqs))
  double mu;           // cgapf / ndeg
  double lpval;        // minprod / mu: the centrality
  double xqx, sqs;     // cone quadratics x_r^2 - |x_F|^2 and s_r^2 - |s_F|^2 (0 without a cone)
  double xs;           // the cone's x's
  double pfeasf;       // max(|rp|inf, |ru|inf)
  double dfeasf;       // max(|rd|inf, |rdu|inf)
  double gfeasf;       // |rg|
  double pfeasinff;    // max(|A x|inf, |x_B + xu|inf): the primal rows without tau
  double dfeasinff;    // max(|A'y + s + yu|inf, |su + yu|inf): the dual rows without tau
  double meritfeas2f;  // sqrt(|rp|^2 + |ru|^2 + |rd|^2 + |rdu|^2 + tau rg^2 / kappa)
  double meritfeasif;  // max(pfeasf, dfeasf, gfeasf)
  double relgap;       // relative gap
  double objerr;       // relative objective shift the residuals may still cause: max(|y'rp + yu'ru|,
                       // |x'rd + xu'rdu|) / tau^2 in the gap's units
  double rpsq;         // |rp|^2
  double rgsq;         // rg^2
  double sp, sd;       // |rp|^2 + |ru|^2 and |rd|^2 + |rdu|^2
};

// A point of the embedding, as views of the caller's arrays.
struct homoptlpnew_point {
  double *x, *xu, *y, *yu, *s, *su;
  double tau, kappa;
};

struct homoptlpnew {
  // Environment.
  sysenv *sys;
  bufenv *buf;   // work vectors of the iteration
  bufenv *buf2;  // handed to the factorization object
  mathenv *math;
  threading *pool;
  int32_t mode;  // 1: the linear problem as described above (the only mode)

  // Sizes, index list and data.
  int32_t numcon, numvar, numlow, numupp, numcone;
  int32_t *varidx;
  double *c, *b, *u;
  double cf;
  spmat *a;    // A by columns
  spmat *at;   // its row-wise copy, held for the factorization
  spm32 *conemat;    // numvar x 2: the cone block in column 0, the root alone in column 1
  spm32 *conetrans;  // its transpose (2 x numvar)
  spm32 *conetrans2;  // a second transpose and a copy of conemat, handed to the factorization
  spm32 *conematcopy;
  double *conediag;   // (2 c0, -2 c0): the weights of the two columns of conemat
  double *conediag2;

  // Iterate and status keys (2 basic, 3 at the bound).
  double *x, *s, *xu, *su, *yu, *y;
  double tau, kappa;
  int32_t *skx, *skxu;

  ipfac *fac;
  int32_t *stopflag;  // set by the driver: non-zero once its progress function asked to stop

  // Settings (clamped by homoptlpnew_clampsettings).
  int32_t maxiter;
  int32_t printlevel;
  int32_t timing;
  int32_t sptype;
  int32_t regmode;
  int32_t maxncorset;
  int32_t tightmode;
  double tolrpf, tolrdf, tolrgap, tolinfeas, tolrtigh;
  double betal;
  double minstep;
  double psafe, dsafe;
  double spgam;  // printed only
  double gammabase;
  double stepfactor;
  double bminfactor;
  double keytol;
  double objscale;
  double ndegd, ndegisqrt;  // numlow + numupp + 1 as a double and its inverse square root
  int32_t incprimal, incdual;  // figures of the driver, printed only

  // Measures of the current point and of the problem.
  homoptlpnew_meas m;
  double status;  // dtau/tau - dkappa/kappa of the last predictor
  double nrmc, nrmb, nrma, nrmbig, nrmcbig;
  double startpfeas, startdfeas, startcgap, starttau, startkappa, startkt, startmu;
  // Weights of the acceptance merit (homoptlpnew_merit): fixed for the solve from the starting
  // point's primal, dual and gap residuals.
  double meritwp, meritwd, meritwg;

  // Counters and statuses.
  int32_t iter, maxncor, numcor, numnocor;
  int32_t regulevel, maxregulevel;
  int32_t numax, numaty;
  int32_t resp, prosta, solsta;

  // Regularization and the scaling of the Newton system.
  double regux, reguy;
  double *sqrtscale;     // numvar: square roots of the scaling diagonal
  double *regsqrtscale;  // numvar: the same with the regularization floor
  double *coneg;         // numcone: the cone scaling vector g of the current point
  double coneeta;        // its eta
  double conereg;        // the cone's regularization factor g at regulevel > 0

  double timers[HOMOPTLPNEW_NUMTIMERS];
};

// The iteration's progress function: (result, timers, iter, pobj, dobj, status, pfeasf, dfeasf,
// gfeasf, cgapf, mu) returns 0 to go on.
typedef int32_t (*homoptlpnew_progressfn)(void *result, const double *timers, int32_t iter, double pobj, double dobj,
                                          double status, double pfeasf, double dfeasf, double gfeasf, double cgapf,
                                          double mu);

// Runs the method on the record; the outcome is in resp, prosta, solsta and the iterate.
void homoptlpnew_optimize(homoptlpnew *r, void *result, homoptlpnew_progressfn progress);

// Brings the settings the iteration reads into range.
void homoptlpnew_clampsettings(homoptlpnew *r);
// Keys from candidate vectors; *changes gets the number of keys of the nonnegative and boxed blocks
// that changed.
void homoptlpnew_guesskeys(homoptlpnew *r, const double *dx, const double *dxu, const double *ds, const double *dsu,
                           int32_t *keys, int32_t *ukeys, int32_t *changes);
// Keys 2 over the nonnegative and boxed blocks, plus numcone.
void homoptlpnew_countbasic(const homoptlpnew *r, const int32_t *keys, const int32_t *ukeys, int32_t *count);

// Correctors per iteration from the flop counts of one factorization (f) and one solve (s0); a
// setting >= 0 fixes the count.
int32_t homoptlpnew_corrcount(double f, double s0, int32_t m, int32_t n, int32_t numupp, int32_t maxncorset);
// The starting point by sptype (psafe, dsafe, the iterate, the keys, tau and kappa). Reads the
// problem norms nrmb and nrmc.
void homoptlpnew_startpoint(homoptlpnew *r);
// Problem norms nrmc, nrmb, nrma, nrmbig and nrmcbig.
void homoptlpnew_norms(homoptlpnew *r);

// The weights of the acceptance merit: the reciprocals of the squared tolerances of the
// termination test, (nrmbig + 1) tolrpf for the primal rows and (nrmcbig + 1) tolrdf for the dual
// rows, and tolrgap max(1, |pobj|) tau of the starting point for the gap row (each at least 1e-12).
void homoptlpnew_meritweights(homoptlpnew *r, const homoptlpnew_meas *start);
// The acceptance merit of a point: sqrt(wp (|rp|^2 + |ru|^2) + wd (|rd|^2 + |rdu|^2) + wg rg^2).
double homoptlpnew_merit(const homoptlpnew *r, const homoptlpnew_meas *m);

// Regularization of level L: regux and reguy (both 0 at L = 0).
void homoptlpnew_regvalues(int32_t level, double *regux, double *reguy);
// After a failed factorization: raises the relative regularization *reg (from the floor regmin)
// when merit75 holds, level is 0 and 100 *reg <= 1e-8, and returns 1; returns 0 when a further
// regularization level is needed instead.
int32_t homoptlpnew_relreg(int32_t merit75, int32_t level, double regmin, double *reg);
// Internal status of a failed factorization (insolve 0) or solve (insolve 1) of the factorization
// object: 0 stays 0, 1 (out of memory) stays 1, a stop asked by the progress function (status 2
// with stopped set) is 6, anything else a failed factorization (10) or a failed solve (12).
int32_t homoptlpnew_facresp(int32_t status, int32_t stopped, int32_t insolve);

// Termination and certificate test; returns 1 when it set prosta and solsta.
int32_t homoptlpnew_checkterm(homoptlpnew *r, int32_t gapfactor, int32_t relax);
// Whether a point the test with gap factor `gapfactor` and relaxation `relax` has just accepted may
// end the iterations. An optimal point a loosened test (positive factor or relaxation) accepted
// may end them only when the test at the user's own tolerances accepts it too, which then sets
// the statuses (otherwise they are cleared and the iterations go on): the gap measure is the
// smaller of the complementarity and the objective difference, so with the feasibility loosened
// a tiny complementarity can hide an objective gap far above the gap tolerance.
int32_t homoptlpnew_strictend(homoptlpnew *r, int32_t gapfactor, int32_t relax);
// Whether the termination test at the user's tolerances (gap factor 0, no relaxation) finds a trial
// point with measures *trial and homogeneous tau optimal; the record is left as it was.
int32_t homoptlpnew_trialoptimal(homoptlpnew *r, const homoptlpnew_meas *trial, double tau);

// Longest primal and dual steps (at most 1/e) keeping the iterate inside its cones.
void homoptlpnew_steplength(homoptlpnew *r, const double *dx, const double *dxu, const double *ds, const double *dsu,
                            double *xqdx, double xqx, double sqs, double dtau, double dkappa, double e,
                            double *dxqdx, double *sqds, double *dsqds, double *alphap, double *alphad);
// Common step from min(*alphap, *alphad) e shortened until the gap and neighbourhood tests hold;
// returns 1 and the step in both, or 0 and zeros.
int32_t homoptlpnew_choosestep(homoptlpnew *r, double xqx, double sqs, const double *dx, const double *dxu,
                               const double *ds, double ndeg, double gamma, double dtau, double dkappa, double e,
                               double beta, const double *dsu, double xqdx, double dxqdx, double sqds, double dsqds,
                               int32_t gapcheck, double *alphap, double *alphad);
// Step beta1 along the direction and weight beta2 of the corrector (both 0 when infeasible).
void homoptlpnew_corrstep(homoptlpnew *r, int32_t npairs, const int32_t *pairs, const double *dx, const double *dxu,
                          const double *ds, const double *dsu, double dtau, double dkappa, const double *dxc,
                          const double *dxuc, const double *dsc, const double *dsuc, double dtauc, double dkappac,
                          double ndeg, double gamma, double beta, double *beta1, double *beta2);

// Complementarity of a point: the total, the smallest product and the cone figures.
void homoptlpnew_complementarity(const homoptlpnew *r, const homoptlpnew_point *p, homoptlpnew_meas *out);
// Residual measures of a point from its products ax = A x and aty = A'y; reads the complementarity
// figures already in out.
void homoptlpnew_measure(const homoptlpnew *r, const homoptlpnew_point *p, const double *ax, const double *aty,
                         double ndeg, homoptlpnew_meas *out);
// Products for residuals through the factorization object's ax and aty slots, counted in numax and
// numaty: y = A x, out = A'y. 0, or the slot's status (12 when the object offers no product).
int32_t homoptlpnew_ax(homoptlpnew *r, const double *x, double *y);
int32_t homoptlpnew_aty(homoptlpnew *r, const double *y, double *out);
// The scaling of the Newton system at the record's point: theta (x/s, and 1/(s/x + su/xu) on the
// boxed columns), sqrtscale, uterm_k = su_k u_k / xu_k with the two bound norms, and with a cone
// its eta (written to *eta), c0 = sqrt(xqx/sqs) in theta, g, h, conediag, the cone matrices and the
// record's coneg and coneeta.
void homoptlpnew_scaling(homoptlpnew *r, double *theta, double *bnorm, double *bnorm2, double *eta, double *g,
                         double *h, double *uterm);
// Evaluation of the record's point: scaling, cone figures, products (into ax and aty) and measures.
// A failed product sets resp to 1.
void homoptlpnew_evaluate(homoptlpnew *r, double *xqx, double *sqs, double *theta, double *bnorm, double ndeg,
                          double *bnorm2, double *eta, double *g, double *h, double *ax, double *aty, double *uterm,
                          double *lpval);

// Search direction (see the .cpp); writes the eight components and resp.
void homoptlpnew_direction(homoptlpnew *r, int32_t corr, const double *xqx, const double *g, const double *h,
                           const double *ax, double t, double w, double a, double eta, const double *aty,
                           const double *q, const double *qu, const double *qtk, double *dx, double *dxu,
                           double *dtau, double *dy, double *dyu, double *ds, double *dsu, double *dkappa);
// The right-hand side of the reduced system (dx, dy, *hrhs, with *urhs = sum u_k e_k) with e_k in
// dyu and p_k in pu. work: numcone doubles (unused without a cone or a corrector).
void homoptlpnew_dirrhs(const homoptlpnew *r, int32_t corr, double xqx, const double *g, const double *h,
                        const double *ax, double t, double w, double a, double eta, const double *aty,
                        const double *q, const double *qu, double qtk, double *dx, double *pu, double *dy,
                        double *dyu, double *ds, double *hrhs, double *urhs, double *work);
// Back substitution from the solved dx, dy and dtau: dxu, dyu, dsu, ds and *dkappa.
void homoptlpnew_dirback(const homoptlpnew *r, int32_t corr, double xqx, const double *g, const double *h, double t,
                         double w, double a, double eta, const double *q, const double *qu, double qtk,
                         const double *dx, const double *pu, double dtau, double *dxu, double *dyu, double *ds,
                         double *dsu, double *dkappa, double *work);
// The scaling callback of the factorization object (handle: the record).
void homoptlpnew_applyscaling(void *handle, int32_t regularized, int32_t inverse, int32_t unused, double *v);

// Norms of the residuals of the linearized equations of a direction.
struct homoptlpnew_dirresid {
  double pres, dres, gres;     // 2-norms: primal and bound rows, dual and bound-dual rows, gap row
  double presi, dresi, gresi;  // the largest entries of the same groups
  double presupi, dresupi;     // of the bound rows and of the bound-dual rows alone
};
// axw = A (dx + w x); aty = A'y of the current point; A'dy is formed here (with the row-wise copy).
void homoptlpnew_dirres(const homoptlpnew *r, const double *axw, const double *aty, const double *dx,
                        const double *dxu, const double *dy, const double *dyu, const double *ds, const double *dsu,
                        double w, double dtau, double dkappa, double *work, homoptlpnew_dirresid *out);
void homoptlpnew_checkdir(int32_t id, homoptlpnew *r, const double *aty, const double *dx, const double *dxu,
                          const double *dy, const double *dyu, const double *ds, const double *dsu, double ndeg,
                          double t, double w, double dtau, double dkappa);

// The final summary lines (print level above 0).
void homoptlpnew_printsummary(homoptlpnew *r, double minlpval);
