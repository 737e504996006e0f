// The main loop of the homogeneous conic interior-point method: the work
// block, the number of correctors, the starting point, and per iteration the
// termination test, the progress report, the factorization with its
// regularization retries, the affine direction and its status guesses, the
// full-step test, the corrector, the multiple correctors and the update.
#include <cmath>

#include "cpub/bigint.h"
#include "cpub/spmat.h"
#include "cpub/util.h"
#include "homo/intpntco.h"
#include "homo/ipfac.h"
#include "homo/ipfacsolve.h"
#include "homo/ipfacutil.h"
#include "math/mathenv.h"
#include "math/mosm.h"

namespace {

constexpr int32_t kTimerSolver = 4, kTimerLog = 12, kTimerInit = 13, kTimerCheck = 15, kTimerFactor = 16;
constexpr int32_t kTimerAffStep = 18, kTimerStepBound = 54;
constexpr int32_t kStatIter = 25, kStatItref = 28, kStatReg = 30;
// Above this log level the final iterate is checked by the two diagnostic reports.
constexpr int32_t kLogReports = 9;

double amax(int64_t n, const double *x) {
  double m = 0.0;
  for (int64_t i = 0; i < n; i++) m = util_maxreal(m, std::fabs(x[i]));
  return m;
}

double sumsq(int64_t n, const double *x) {
  double s = 0.0;
  for (int64_t i = 0; i < n; i++) s += x[i] * x[i];
  return s;
}

// Blocks of W = R R^T: kGramRows rows by kGramCols columns are accumulated in
// registers, over at most kGramDepth columns of R at a time, for kGramBand
// columns of W at a time. Below order kGramSmall the copies and the partial
// blocks cost more than they save, and each entry is its own inner product.
constexpr int32_t kGramRows = 8, kGramCols = 4, kGramDepth = 128, kGramBand = 64, kGramSmall = 20;

// W(i, j) := W(i, j) + sum over k < n of A(i, k) B(j, k) for i < kGramRows,
// j < kGramCols, the sum in increasing k with one product and one sum per
// term; column j of W is kGramRows doubles at col[j], taken as zero when
// fresh. A holds kGramRows values per k, B kGramCols. Only the four-wide
// registers are asked of the processor, without fused multiply-add, so the
// sums are those of the two-wide loop to the last bit.
__attribute__((target("avx"))) void gramblockwide(int32_t n, const double *A, const double *B, double *const *col,
                                                   bool fresh) {
  static_assert(kGramRows == 8 && kGramCols == 4, "the block is written out for 8 x 4");
  typedef double v4 __attribute__((vector_size(32)));
  // Eight named sums, so that they stay in registers across the k loop (an
  // array of them went through memory at every step).
  v4 s00 = {}, s01 = {}, s10 = {}, s11 = {}, s20 = {}, s21 = {}, s30 = {}, s31 = {};
  if (!fresh) {
    __builtin_memcpy(&s00, col[0], sizeof(v4));
    __builtin_memcpy(&s01, col[0] + 4, sizeof(v4));
    __builtin_memcpy(&s10, col[1], sizeof(v4));
    __builtin_memcpy(&s11, col[1] + 4, sizeof(v4));
    __builtin_memcpy(&s20, col[2], sizeof(v4));
    __builtin_memcpy(&s21, col[2] + 4, sizeof(v4));
    __builtin_memcpy(&s30, col[3], sizeof(v4));
    __builtin_memcpy(&s31, col[3] + 4, sizeof(v4));
  }
  for (int32_t k = 0; k < n; k++) {
    v4 x0, x1;
    __builtin_memcpy(&x0, A + kGramRows * k, sizeof x0);
    __builtin_memcpy(&x1, A + kGramRows * k + 4, sizeof x1);
    const double *b = B + kGramCols * k;
    const v4 b0 = {b[0], b[0], b[0], b[0]}, b1 = {b[1], b[1], b[1], b[1]};
    const v4 b2 = {b[2], b[2], b[2], b[2]}, b3 = {b[3], b[3], b[3], b[3]};
    const v4 p00 = x0 * b0, p01 = x1 * b0, p10 = x0 * b1, p11 = x1 * b1;
    const v4 p20 = x0 * b2, p21 = x1 * b2, p30 = x0 * b3, p31 = x1 * b3;
    s00 += p00;
    s01 += p01;
    s10 += p10;
    s11 += p11;
    s20 += p20;
    s21 += p21;
    s30 += p30;
    s31 += p31;
  }
  __builtin_memcpy(col[0], &s00, sizeof(v4));
  __builtin_memcpy(col[0] + 4, &s01, sizeof(v4));
  __builtin_memcpy(col[1], &s10, sizeof(v4));
  __builtin_memcpy(col[1] + 4, &s11, sizeof(v4));
  __builtin_memcpy(col[2], &s20, sizeof(v4));
  __builtin_memcpy(col[2] + 4, &s21, sizeof(v4));
  __builtin_memcpy(col[3], &s30, sizeof(v4));
  __builtin_memcpy(col[3] + 4, &s31, sizeof(v4));
}

// The same sums with eight-wide registers: one register holds a column's
// eight rows, so a step of k takes four products and four sums where the
// four-wide block takes eight of each. Still without fused multiply-add, so
// the sums are again those of the two-wide loop to the last bit.
__attribute__((target("avx512f"))) void gramblockeight(int32_t n, const double *A, const double *B,
                                                       double *const *col, bool fresh) {
  static_assert(kGramRows == 8 && kGramCols == 4, "the block is written out for 8 x 4");
  typedef double v8 __attribute__((vector_size(64)));
  v8 s0 = {}, s1 = {}, s2 = {}, s3 = {};
  if (!fresh) {
    __builtin_memcpy(&s0, col[0], sizeof(v8));
    __builtin_memcpy(&s1, col[1], sizeof(v8));
    __builtin_memcpy(&s2, col[2], sizeof(v8));
    __builtin_memcpy(&s3, col[3], sizeof(v8));
  }
  for (int32_t k = 0; k < n; k++) {
    v8 x;
    __builtin_memcpy(&x, A + kGramRows * k, sizeof x);
    const double *b = B + kGramCols * k;
    v8 p0 = x * b[0], p1 = x * b[1], p2 = x * b[2], p3 = x * b[3];
    // These registers come with fused multiply-add, which the compiler would
    // contract each product and sum into: the empty statement keeps the
    // product rounded on its own.
    asm("" : "+v"(p0), "+v"(p1), "+v"(p2), "+v"(p3));
    s0 += p0;
    s1 += p1;
    s2 += p2;
    s3 += p3;
  }
  __builtin_memcpy(col[0], &s0, sizeof(v8));
  __builtin_memcpy(col[1], &s1, sizeof(v8));
  __builtin_memcpy(col[2], &s2, sizeof(v8));
  __builtin_memcpy(col[3], &s3, sizeof(v8));
}

// The same sums with two-wide registers, four rows at a time, the sums of
// each half named as in the four-wide block.
void gramblock(int32_t n, const double *A, const double *B, double *const *col, bool fresh) {
  typedef double v2 __attribute__((vector_size(16)));
  for (int32_t h = 0; h < kGramRows; h += 4) {
    v2 s00 = {}, s01 = {}, s10 = {}, s11 = {}, s20 = {}, s21 = {}, s30 = {}, s31 = {};
    if (!fresh) {
      __builtin_memcpy(&s00, col[0] + h, sizeof(v2));
      __builtin_memcpy(&s01, col[0] + h + 2, sizeof(v2));
      __builtin_memcpy(&s10, col[1] + h, sizeof(v2));
      __builtin_memcpy(&s11, col[1] + h + 2, sizeof(v2));
      __builtin_memcpy(&s20, col[2] + h, sizeof(v2));
      __builtin_memcpy(&s21, col[2] + h + 2, sizeof(v2));
      __builtin_memcpy(&s30, col[3] + h, sizeof(v2));
      __builtin_memcpy(&s31, col[3] + h + 2, sizeof(v2));
    }
    for (int32_t k = 0; k < n; k++) {
      v2 x0, x1;
      __builtin_memcpy(&x0, A + kGramRows * k + h, sizeof x0);
      __builtin_memcpy(&x1, A + kGramRows * k + h + 2, sizeof x1);
      const double *b = B + kGramCols * k;
      const v2 b0 = {b[0], b[0]}, b1 = {b[1], b[1]}, b2 = {b[2], b[2]}, b3 = {b[3], b[3]};
      s00 += x0 * b0;
      s01 += x1 * b0;
      s10 += x0 * b1;
      s11 += x1 * b1;
      s20 += x0 * b2;
      s21 += x1 * b2;
      s30 += x0 * b3;
      s31 += x1 * b3;
    }
    __builtin_memcpy(col[0] + h, &s00, sizeof(v2));
    __builtin_memcpy(col[0] + h + 2, &s01, sizeof(v2));
    __builtin_memcpy(col[1] + h, &s10, sizeof(v2));
    __builtin_memcpy(col[1] + h + 2, &s11, sizeof(v2));
    __builtin_memcpy(col[2] + h, &s20, sizeof(v2));
    __builtin_memcpy(col[2] + h + 2, &s21, sizeof(v2));
    __builtin_memcpy(col[3] + h, &s30, sizeof(v2));
    __builtin_memcpy(col[3] + h + 2, &s31, sizeof(v2));
  }
}

// The inputs of the factorization for the current scaling: the scaling
// columns and diagonals (unit on variables after the cones), the packed
// W = R R^T of every semidefinite block, and which blocks the solves map by
// the plain products.
void prepareiter(intpntco *st, coiterate *it, double *sdpw) {
  intpntco_prepscaling(st, it);
  for (int32_t j = st->numcone > 0 ? st->conestart[st->numcone] : st->numloli + st->numrali; j < st->numvar; j++)
    it->facdiag[j] = it->facdiag2[j] = 1.0;
  if (st->numbarvar > 0) intpntco_sdpplainflags(st, it->sdpr, it->sdprinv, it->sdpplain);
  for (int32_t b = 0; b < st->numbarvar; b++)
    if (intpntco_packedgram(st, st->barvardim[b], it->sdpr + st->barvarsquarestart[b], sdpw + st->barvarpackstart[b],
                            ipfacutil_cpuavx()))
      return;
}

struct loop {
  intpntco *st;
  coiterate it{};
  int32_t *ints = nullptr;
  double *block = nullptr;
  int64_t capacity = 0, cursor = 0;
  int32_t *slackstat = nullptr, *conestat = nullptr;
  double *sdpw = nullptr;
  intpntco_dir d{};
  intpntco_products pr{};
  int32_t ncorr = 0;
};

void writestats(intpntco *st, const coiterate &it) {
  ipstat *s = st->stat;
  ipstat_setint(s, kStatIter, it.iter);
  ipstat_setdouble(s, 11, it.pfeas);
  ipstat_setdouble(s, 12, it.dfeas);
  ipstat_setdouble(s, 13, it.gfeas * it.tkscale);
  ipstat_setdouble(s, 24, it.tkstatus);
  ipstat_setdouble(s, 25, it.pobj);
  ipstat_setdouble(s, 26, it.dobj);
  ipstat_setdouble(s, 27, it.mu);
}

void report(intpntco *st, const coiterate &it, int32_t code) {
  const double t = intpntco_clockstart(st);
  writestats(st, it);
  if (st->cbfunc) {
    const int32_t r = st->cbfunc(st->cbhandle, code, st->stat);
    if (r != 0 && st->resp == 0) st->resp = r;
  }
  intpntco_clockstop(st, kTimerLog, t);
}

// Carves the iterate record's vectors and the direction; false when the block is too small.
void carve(loop &L) {
  intpntco *st = L.st;
  coiterate &it = L.it;
  const mathenv *T = st->mathenv;
  const int32_t n = st->numvar, m = st->numcon, ne = st->numextra, K = st->numcone, p = st->numbarvar;
  const int32_t nb = intpntco_numslack(st), nl = st->numloli + st->numrali, nf = n - nl;
  const int32_t nq = K > 0 ? st->conecount[INTPNTCO_CT_QUAD] + st->conecount[INTPNTCO_CT_RQUAD] : 0;
  const int64_t n3 = K - nq;
  const int64_t P = p > 0 ? st->barvarsize : 0, D = p > 0 ? st->barvardimstart[p] : 0;
  const int64_t sq = p > 0 ? st->barvarsquarestart[p] : 0;
  double **slots[] = {&it.qdet,   &it.qnorm2, &it.facdiag, &it.facdiag2, &it.lambda,  &it.lambdab, &it.lambdasdp,
                      &it.eta,    &it.w,      &it.nsw,     &it.nswinv,   &it.nsrec,   &it.sdpr,    &it.sdprinv,
                      &it.sdpplain, &it.wb,     &it.cbar,   &it.qbeta,   &it.qgamma,   &it.qv,      &it.qu,      &it.nsfp,
                      &it.nsp,    &it.homx,   &it.hombarx, &it.homslack, &it.homextra, &it.homy,   &it.hombarh,
                      &it.ax,     &it.aty,    &it.atys,    &it.sdpdres, &L.sdpw,      &L.d.dx,     &L.d.dslack, &L.d.ds,
                      &L.d.dsorig, &L.d.dslackdual2, &L.d.dy, &L.d.dslackdual, &L.d.dextradual, &L.d.dbarx, &L.d.dbars,
                      &L.pr.qcross, &L.pr.qdxds, &L.pr.qjdx, &L.pr.qjds, &L.pr.qdetdx, &L.pr.qdetds,
                      &L.pr.sdpcross, &L.pr.sdpdxds};
  const int64_t lens[] = {K, K, n, n, nf, nb, D, K, nf, 9 * n3, 9 * n3, 21 * n3, sq, sq, p, nb, n, 2 * (int64_t)K,
                          2 * (int64_t)K, nf, nf, 9 * n3, 9 * n3, n, P, nb, ne, m, P, m, n, P, P, P, n, nb, nf, nf, nb,
                          m, nb, ne, P, P, K, K, K, K, K, K, p, p};
  static_assert(sizeof lens / sizeof lens[0] == sizeof slots / sizeof slots[0]);
  L.cursor = 0;
  for (size_t i = 0; i < sizeof lens / sizeof lens[0]; i++)
    T->bufslice(T, __FILE__, __LINE__, &L.cursor, 0, L.block, lens[i], slots[i]);
}

// Doubles of the record, the direction and the products, with their alignment.
int64_t recordsize(const intpntco *st) {
  const int64_t n = st->numvar, m = st->numcon, ne = st->numextra, K = st->numcone, p = st->numbarvar;
  const int64_t nb = intpntco_numslack(st);
  const int64_t P = p > 0 ? st->barvarsize : 0, D = p > 0 ? st->barvardimstart[p] : 0;
  const int64_t sq = p > 0 ? st->barvarsquarestart[p] : 0;
  return 52 * (int64_t)st->mathenv->alignunit + 16 * K + 9 * n + 5 * n + 6 * nb + D + 48 * K + 2 * sq + 3 * m +
         2 * ne + 7 * P + 3 * p + 8;
}

// Doubles the kernels take after the direction.
int64_t reservesize(const intpntco *st, int64_t second) {
  const int64_t n = st->numvar, m = st->numcon, ne = st->numextra, K = st->numcone, p = st->numbarvar;
  const int64_t nb = intpntco_numslack(st);
  const int64_t P = p > 0 ? st->barvarsize : 0, D = p > 0 ? st->barvardimstart[p] : 0;
  const int64_t sq = p > 0 ? st->barvarsquarestart[p] : 0;
  // Every kernel starts its slices at the same cursor after the direction,
  // so the reserve is the widest kernel, not their sum: the search direction
  // (its own count), or the step update, whose trial point, four square
  // blocks and residual check take at most 6 sq + 4 P and a few vectors of
  // the other lengths.
  const int64_t v = n + m + nb + ne + K + p + D;
  const int64_t sdw = intpntco_searchdirwork(st), upd = 6 * sq + 4 * P + 40 * v;
  return (sdw > upd ? sdw : upd) + 64 * (int64_t)st->mathenv->alignunit + 1024 + second + 3 * m + 4 * n;
}

// The measures of the iterate at the head of an iteration (log level above 2).
void logiterate(intpntco *st, const coiterate &it) {
  sysenv *env = st->env;
  const double pc = it.cx / st->tau, db = it.by / st->tau;
  const double relgap = std::fabs(pc - db) / (util_minreal(std::fabs(pc), std::fabs(db)) + 1.0);
  sysenv_printf(env, "%-12s: %-12.4e  %-12s: %-12.4e", "pfeas", it.pfeas, "dfeas", it.dfeas);
  sysenv_printf(env, "  %-12s: %-12.4e", "dfeassc", it.dfeassc);
  sysenv_printf(env, "  %-12s: %-12.4e\n", "gfeas", it.gfeas);
  sysenv_printf(env, "%-12s: %-12.4e  %-12s: %-12.4e\n", "pfeasinf", it.pfeasinf, "dfeasinf", it.dfeasinf);
  sysenv_printf(env, "%-12s: %-12.4e  %-12s: %-12.4e", "cx", it.cx, "by", it.by);
  sysenv_printf(env, "  %-12s: %-12.4e\n", "relgap", relgap);
  sysenv_printf(env, "%-12s: %-12.4e", "cgap", it.cgap);
  sysenv_printf(env, "  %-12s: %-12.4e  %-12s: %-12.4e\n", "mu", it.mu, "cmes", it.cmes);
}

// The affine direction's step lengths, c'dx, b'dy and its complementarity
// product dxds (log level above 3); none of them may be NaN.
void logaffine(intpntco *st, const coiterate &it, const intpntco_dir &d, double dxds, double ap, double ad,
               double aalpha) {
  sysenv *env = st->env;
  const int32_t n = st->numvar, m = st->numcon, ne = st->numextra, nb = intpntco_numslack(st);
  double cdx = 0.0, bdy = 0.0;
  for (int32_t j = 0; j < n; j++) cdx += st->c[j] * d.dx[j];
  if (st->numbarvar > 0 && st->barc) mosm_mult(st->barc, &cdx, d.dbarx, 1.0, 1.0);
  for (int32_t i = 0; i < m; i++) bdy += st->b[i] * d.dy[i];
  for (int32_t j = 0; j < nb; j++) bdy += st->bnd[j] * d.dslackdual[j];
  for (int32_t i = 0; i < ne; i++) bdy += st->extra[i] * d.dextradual[i];
  sysenv_printf(env, "%-12s: %-12.4e  %-12s: %-12.4e  %-12s: %-12.4e\n", "paalpha", ap, "daalpha", ad, "aalpha",
                aalpha);
  sysenv_printf(env, "%-12s: %-12.4e  ", "status", it.tkstatus);
  sysenv_printf(env, "%-12s: %-12.4e  %-12s: %-12.4e  %-12s: %-12.4e\n", "c'dx", cdx, "b'dy", bdy, "dxds", dxds);
  sysenv_printf(env, "dtau: %e dkappa: %e lambdatau: %e\n", d.dtau, d.dkappa, it.lambdatau);
  SYSENV_ASSERT(env, !std::isnan(d.dtau) && !std::isnan(d.dkappa) && !std::isnan(it.tkstatus) && !std::isnan(cdx) &&
                         !std::isnan(bdy));
}

int64_t stat64(ipfac *F, int32_t k) { return (int64_t)bigint_todouble(ipfac_getstatcount(F, k)); }

// W(r, c) = sum over k = 0, 1, ... of R(r, k) R(c, k), in that order, for
// every r >= c, d at least kGramSmall. For a band of columns of W and a run
// of columns of R, the band's rows of R and then each block of rows are
// copied out contiguously (zero past the order), so that the blocks read
// their operands in sequence; the partial sums wait in w between runs, which
// keeps every entry's order of sums. The progress function is asked before
// every band after the first. Apart from the small orders, so that they do
// without its copies' stack frame.
__attribute__((noinline)) bool packedgramblocked(intpntco *st, int32_t d, const double *R, double *w, bool wide) {
  double B[kGramBand * kGramDepth], A[kGramRows * kGramDepth], acc[kGramRows * kGramCols] = {};
  const bool eight = wide && ipfacutil_cpuavx512();
  auto at = [d](int32_t r, int32_t c) { return (int64_t)c * d - (int64_t)c * (c - 1) / 2 + (r - c); };
  for (int32_t cs = 0; cs < d; cs += kGramBand) {
    if (cs > 0 && intpntco_stopasked(st)) return true;
    const int32_t ce = d - cs < kGramBand ? d : cs + kGramBand;
    for (int32_t k0 = 0; k0 < d; k0 += kGramDepth) {
      const int32_t n = d - k0 < kGramDepth ? d - k0 : kGramDepth;
      for (int32_t c0 = cs; c0 < ce; c0 += kGramCols) {
        double *Bc = B + (int64_t)(c0 - cs) * kGramDepth;
        for (int32_t k = 0; k < n; k++) {
          const double *Rk = R + (int64_t)(k0 + k) * d;
          for (int32_t j = 0; j < kGramCols; j++) Bc[kGramCols * k + j] = c0 + j < d ? Rk[c0 + j] : 0.0;
        }
      }
      for (int32_t r0 = cs; r0 < d; r0 += kGramRows) {
        const int32_t nr = d - r0 < kGramRows ? d - r0 : kGramRows;
        for (int32_t k = 0; k < n; k++) {
          const double *Rk = R + (int64_t)(k0 + k) * d + r0;
          for (int32_t i = 0; i < kGramRows; i++) A[kGramRows * k + i] = i < nr ? Rk[i] : 0.0;
        }
        for (int32_t c0 = cs; c0 < ce && c0 < r0 + nr; c0 += kGramCols) {
          const double *Bc = B + (int64_t)(c0 - cs) * kGramDepth;
          // A block below the diagonal and inside the order takes its
          // columns of w in place (kGramRows consecutive entries each); the
          // others go through acc, of which rows first to last of column
          // c0 + j are entries of w (none when last < first).
          const bool inside = nr == kGramRows && c0 + kGramCols <= r0 + 1;
          int32_t first[kGramCols], last[kGramCols];
          double *col[kGramCols];
          for (int32_t j = 0; j < kGramCols; j++) {
            const int32_t c = c0 + j;
            first[j] = c > r0 ? c - r0 : 0;
            last[j] = c < d ? nr - 1 : -1;
            col[j] = inside ? w + at(r0, c) : acc + kGramRows * j;
            if (!inside && k0 > 0)
              for (int32_t i = first[j]; i <= last[j]; i++) acc[kGramRows * j + i] = w[at(r0 + i, c)];
          }
          if (eight)
            gramblockeight(n, A, Bc, col, k0 == 0);
          else if (wide)
            gramblockwide(n, A, Bc, col, k0 == 0);
          else
            gramblock(n, A, Bc, col, k0 == 0);
          if (!inside)
            for (int32_t j = 0; j < kGramCols; j++)
              for (int32_t i = first[j]; i <= last[j]; i++) w[at(r0 + i, c0 + j)] = acc[kGramRows * j + i];
        }
      }
    }
  }
  return false;
}

}  // namespace

bool intpntco_packedgram(intpntco *st, int32_t d, const double *R, double *w, bool wide) {
  if (d < kGramSmall) {
    int64_t p = 0;
    for (int32_t c = 0; c < d; c++)
      for (int32_t r = c; r < d; r++) {
        double v = 0.0;
        for (int32_t k = 0; k < d; k++) v += R[r + (int64_t)k * d] * R[c + (int64_t)k * d];
        w[p++] = v;
      }
    return false;
  }
  return packedgramblocked(st, d, R, w, wide);
}

// Asked between the long stages of an iteration with the code the
// factorization reports inside one: a non-zero answer (the time limit, the
// caller's stop) becomes the status, and the iteration ends at the iterate it
// started from. True when the iteration is to end.
bool intpntco_stopasked(intpntco *st) {
  if (st->resp != 0) return true;
  if (!st->cbfunc) return false;
  const int32_t r = st->cbfunc(st->cbhandle, 2, st->stat);
  if (r != 0) st->resp = r;
  return r != 0;
}

void intpntco_statusguesses(const intpntco *st, const coiterate *itp, const intpntco_dir *d, int32_t *slackstat,
                            int32_t *conestat) {
  const coiterate &it = *itp;
  const int32_t nb = intpntco_numslack(st), K = st->numcone, nl = st->numloli + st->numrali;
  for (int32_t i = 0; i < nb; i++)
    slackstat[i] = std::fabs(d->dslackdual2[i]) >= std::fabs(d->dslack[i]) ? 2 : 3;
  for (int32_t k = 0; k < K; k++) conestat[k] = 0;
  const int32_t nq = K > 0 ? st->conecount[INTPNTCO_CT_QUAD] + st->conecount[INTPNTCO_CT_RQUAD] : 0;
  for (int32_t k = 0; k < nq; k++) {
    const int32_t a = st->conestart[k], dk = st->conestart[k + 1] - a, o = a - nl;
    if (dk < 1) continue;
    const double *lam = it.lambda + o, *dsk = d->ds + o, *dxk = d->dx + a;
    const double tail = std::sqrt(sumsq(dk - 1, lam + 1));
    const double lmin = lam[0] - tail, lmax = lam[0] + tail;
    // Rounding can leave the scaled point on the boundary: no guess then.
    if (!(lmin > 0.0)) continue;
    double px0 = lam[0] + dxk[0], ps0 = lam[0] + dsk[0], px = 0.0, ps = 0.0;
    for (int32_t i = 1; i < dk; i++) {
      px += (lam[i] + dxk[i]) * (lam[i] + dxk[i]);
      ps += (lam[i] + dsk[i]) * (lam[i] + dsk[i]);
    }
    px = std::sqrt(px);
    ps = std::sqrt(ps);
    if (px0 - px >= 0.1 * lmin)
      conestat[k] = 7;
    else if (ps0 - ps >= 0.1 * lmin)
      conestat[k] = 8;
    else if (px0 + px >= 0.1 * lmax && ps0 + ps >= 0.1 * lmax)
      conestat[k] = 9;
    else
      conestat[k] = 10;
  }
}

int32_t intpntco_numcorrectors(int64_t F, int64_t S) {
  const double f = (double)F;
  if (0.25 * f > (double)(10 * S)) return 10;
  if (0.2 * f > (double)(3 * S)) return 3;
  if ((double)S < 0.15 * f) return 1;
  return 0;
}

void intpntco_solve(intpntco *st) {
  sysenv *env = st->env;
  const mathenv *T = st->mathenv;
  intpntparam &par = st->param;
  loop L{};
  L.st = st;
  coiterate &it = L.it;
  double tstart = 0.0;
  sysenv_walltime(env, &tstart);
  ipstat_setdouble(st->stat, 33, tstart);
  st->resp = st->prosta = st->solsta = 0;
  st->tau = 1.0;
  if (par.loglevel < 0) par.loglevel = 0;
  ipstat_setint(st->stat, kStatItref, -1);
  ipstat_setint(st->stat, kStatReg, -1);

  const int32_t n = st->numvar, m = st->numcon, K = st->numcone, p = st->numbarvar;
  const int32_t nb = intpntco_numslack(st), nl = st->numloli + st->numrali, nf = n - nl;
  const int32_t nq = K > 0 ? st->conecount[INTPNTCO_CT_QUAD] + st->conecount[INTPNTCO_CT_RQUAD] : 0;
  const bool nonsym = K > 0 && st->conecount[INTPNTCO_CT_PEXP] + st->conecount[INTPNTCO_CT_PPOW] != 0;
  const int64_t P = p > 0 ? st->barvarsize : 0;
  int64_t D3 = 0;
  for (int32_t j = 0; j < p; j++) D3 += (int64_t)st->barvardim[j] * st->barvardim[j] * st->barvardim[j];
  if (par.loglevel > 1) {
    sysenv_printf(env, "numcon        : %-8d numvar      : %-8d\n", m, n);
    sysenv_printf(env, "numcone       : %-8d\n", K);
  }

  // Blocks.
  int64_t first = 0, second = 0;
  ipfac_getstoredcount(st->ipfac, &first, &second);
  const int64_t nints = (first > 0 ? first : 0) + n + nb + p + K + 1;
  L.ints = SYSENV_ALLOC(env, int32_t, nints);
  const int64_t rec = recordsize(st);
  L.capacity = rec + reservesize(st, second);
  // Only the record's part of the block is zeroed: the kernels' reserve after
  // it is scratch that every kernel writes before it reads (a reserve filled
  // with NaN gives the same runs to the last bit), and zeroing it, some
  // fifteen times the record on a semidefinite problem, cost as much as a
  // few iterations of a small one.
  L.block = T->allocdbl(T, __FILE__, __LINE__, L.capacity);
  bool exithandling = false;
  double nearf = par.nearrel;
  if (!L.ints || !L.block) {
    st->resp = 1;
  } else {
    for (int64_t i = 0; i < rec; i++) L.block[i] = 0.0;
    L.slackstat = L.ints;
    L.conestat = L.ints + nb;
    carve(L);
    SYSENV_ASSERT(env, L.cursor <= rec);
    const int64_t wcur = L.cursor;

    // Work estimate and number of correctors.
    const int64_t S2 = stat64(st->ipfac, 2), S3 = stat64(st->ipfac, 3);
    int64_t nnza = 0;
    if (st->a)
      for (int32_t j = 0; j < n; j++) nnza += st->a->end[j] - st->a->beg[j];
    const int64_t E1 = S2, E2 = nf + 3 * (int64_t)nb, E3 = 4 * (int64_t)nf + 3 * (int64_t)nb + 4 * D3;
    const int64_t E4 = 5 * (int64_t)m + 17 * (int64_t)n + 17 * (int64_t)nl + 103 * (int64_t)nf + 27 * (int64_t)nb +
                       7 * P + 15 * D3 + 2 * S3;
    const int64_t E5 = 4 * (int64_t)m + 13 * (int64_t)n + 7 * (int64_t)nl + 63 * (int64_t)nf + 21 * (int64_t)nb +
                       9 * P + 9 * D3 + S3;
    const int64_t E6 = 21 * (int64_t)nf + 11 * (int64_t)nb + 4 * P + 4 * D3;
    const int64_t E7 = (int64_t)(7.0 * m + 7.0 * n + 2.0 * nl + 88.0 * nf + 32.0 * nb + 4.0 * P + 19.0 * D3 +
                                 0.333 * (double)D3 + 4.0 * (double)nnza);
    const int64_t E8 = 4 * (int64_t)m + 13 * (int64_t)n + 7 * (int64_t)nl + 88 * (int64_t)nf + 35 * (int64_t)nb +
                       13 * P + 17 * D3 + S3;
    const int64_t F = E1 + E2 + E3 + E4 + E5 + 2 * E6 + E7;
    bigint b;
    bigint_zero(&b);
    bigint_addint64(&b, F);
    ipstat_setcounter(st->stat, 24, &b);
    bigint_zero(&b);
    bigint_addint64(&b, E8);
    ipstat_setcounter(st->stat, 25, &b);
    L.ncorr = intpntco_numcorrectors(F, E8);
    if (nonsym)
      L.ncorr = 0;
    else if (par.maxnumcor >= 0)
      L.ncorr = par.maxnumcor;
    if (par.loglevel > 0) sysenv_printf(env, "Multiple corrector steps: %d\n", L.ncorr);

    // Starting point and its measures.
    const double t13 = intpntco_clockstart(st);
    const int32_t r = intpntco_startpoint(st, &it);
    bool run = true;
    if (r == 8) {
      sysenv_printf(env, "%s(%d). Out of space\n", "src/homo/intpntco", __LINE__);
      st->resp = 1;
      run = false;
    } else if (r != 0) {
      if (par.loglevel > 3) sysenv_printf(env, "Error initializing start-point: %d\n", r);
      st->resp = 8;
      run = false;
      exithandling = true;
    } else if (st->resp != 0) {
      if (st->resp == 10) st->resp = 8;
      run = false;
      exithandling = st->resp == 8;
    }
    if (run || exithandling) {
      intpntco_evaliterate(st, &it, wcur, L.capacity, L.block);
      double e = it.lambdatau * it.lambdatau;
      for (int32_t i = 0; i < nb; i++) e = util_minreal(e, it.lambdab[i] * it.lambdab[i]);
      for (int32_t k = 0; k < nq; k++) {
        const int32_t a = st->conestart[k] - nl, dk = st->conestart[k + 1] - st->conestart[k];
        const double *l = it.lambda + a;
        it.qdet[k] = dk > 0 ? l[0] * l[0] - sumsq(dk - 1, l + 1) : 0.0;
        it.qnorm2[k] = sumsq(dk, l);
        if (it.qnorm2[k] > 0.0) e = util_minreal(e, it.qdet[k] * it.qdet[k] / it.qnorm2[k]);
      }
      const double os = par.objscale;
      it.pobj = (it.cx / st->tau + st->cfix) * os;
      it.dobj = (it.by / st->tau + st->cfix) * os;
      const int64_t Dsum = p > 0 ? st->barvardimstart[p] : 0;
      it.mu = (sumsq(nf, it.lambda) + sumsq(Dsum, it.lambdasdp) + sumsq(nb, it.lambdab) +
               it.lambdatau * it.lambdatau) /
              it.nu;
      it.cmes = e / it.mu;
      it.tkscale = it.dtau;
      it.psize = util_maxreal(amax(n, st->x), amax(P, st->barx));
      it.dsize = 0.0;
    }
    intpntco_clockstop(st, kTimerInit, t13);

    int32_t nregincr = 0, useitref = 0;
    const double stepfloor = util_maxreal(1e-6, par.tolpath);
    while (run) {
      // Iteration head (a point the full-step test accepted skips the test).
      {
        if (st->solsta == 0) {
          const double t = intpntco_clockstart(st);
          const int32_t nan = intpntco_checkterm(&par, &st->prosta, &st->solsta, it.psize, it.dsize, it.pscale,
                                                 it.dscale, it.dscale2, it.cx, it.by, it.pfeas, it.dfeas, it.dfeasbnd,
                                                 it.pfeasinf, it.dfeasinf, st->tau, 1.0, it.objerr,
                                                 it.pfeasunscaled);
          intpntco_clockstop(st, kTimerCheck, t);
          // The measures of the iterate are not numbers: the method cannot go on.
          if (nan && st->resp == 0) st->resp = 9;
          if (st->solsta == 0 && st->resp == 0) intpntco_finalsolution(st, &it, 0, 1.0, wcur, L.capacity, L.block);
          useitref = 0;
        }
        if (st->resp == 0 && it.iter >= par.maxiter) st->resp = 4;
        report(st, it, 5);
        if (st->resp != 0 || st->solsta != 0) {
          if (par.loglevel > 0) sysenv_printf(env, "Terminating\n");
          if (par.loglevel > kLogReports) {
            double v[8];
            intpntco_checkprimal(st, &v[0], &v[1], &v[2], &v[3], wcur, L.capacity, L.block, st->tau);
            intpntco_checkdual(st, &v[4], &v[5], &v[6], &v[7], wcur, L.capacity, L.block, st->tau);
          }
          exithandling = true;
          break;
        }
      }
      if (par.loglevel > 2) logiterate(st, it);
      bool fail = false;  // the iteration ends with an error

      // Preparation and factorization with regularization retries.
      prepareiter(st, &it, L.sdpw);
      if (intpntco_stopasked(st)) fail = true;
      for (int32_t k = 0; !fail; k++) {
        ipfac_setdparam(st->ipfac, 1, it.facreg1);
        ipfac_setdparam(st->ipfac, 3, it.facreg3);
        ipfac_setdparam(st->ipfac, 2, it.regabs);
        const double t = intpntco_clockstart(st);
        const int32_t fr = ipfac_factor(st->ipfac, it.usealtdiag ? it.facdiag2 : it.facdiag, st->wcols, st->wcolval,
                                        st->wcols2, st->wcols3, L.sdpw, st->a, st->at, st->bara, 0, nullptr, 0,
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
        intpntco_clockstop(st, kTimerFactor, t);
        if (it.iter == 0 && ipfac_getcounter(st->ipfac, 12) > 0) {
          it.regabs = 1e-12;
          if (fr == 0) ipfac_setdparam(st->ipfac, 2, 1e-12);
        }
        if (fr == 0) break;
        if (fr == 2) {
          st->resp = 6;
          fail = true;
        } else if (fr == 1) {
          st->resp = 1;
          fail = true;
        } else if (k <= 4) {
          it.regabs = util_maxreal(1e-12, 100.0 * it.regabs);
          it.facreg3 = 0.0;
          if (par.loglevel > 3) sysenv_printf(env, "Increasing IPFAC_RTOL_ABSSREGU to %e %e\n", it.regabs, 0.0);
        } else {
          st->resp = 10;
          fail = true;
        }
      }
      if (fail) {
        it.iter++;
        exithandling = true;
        break;
      }
      const int64_t work = L.cursor;
      SYSENV_ASSERT(env, work <= L.capacity);
      int32_t usecorr = 1, usecent = 1;
      bool next = false;
      while (!fail && !next) {
        // Affine direction and its products.
        intpntco_searchdir(st, &it, &L.d, 0.0, useitref, 0, 0, 0, 1, work, L.capacity, L.block);
        if (intpntco_stopasked(st)) {
          fail = true;
          break;
        }
        intpntco_products_of(st, &it, &L.d, &L.pr);
        intpntco_statusguesses(st, &it, &L.d, L.slackstat, L.conestat);
        double ap = 0.0, ad = 0.0;
        {
          const double t = intpntco_clockstart(st);
          intpntco_steptoboundary(st, &it, L.d.dx, L.d.dbarx, L.d.dslack, L.d.ds, L.d.dsorig, L.d.dbars,
                                  L.d.dslackdual2, &L.d.dtau, &L.d.dkappa, L.pr.qjdx, L.pr.qjds, L.pr.qdetdx,
                                  L.pr.qdetds, &ap, &ad, work, L.capacity, L.block);
          intpntco_clockstop(st, kTimerStepBound, t);
          intpntco_clockstop(st, kTimerAffStep, t);
        }
        if (intpntco_stopasked(st)) {
          fail = true;
          break;
        }
        const double aalpha = util_minreal(ap, ad);
        it.tkstatus = (L.d.dtau - L.d.dkappa) / it.lambdatau;
        if (par.loglevel > 3) logaffine(st, it, L.d, L.pr.dirprod, ap, ad, aalpha);
        if (aalpha > 0.9999) {
          if (par.loglevel > 0) sysenv_printf(env, "Testing optimality of full affine step.\n");
          intpntco_testfullstep(st, &it, L.slackstat, L.conestat, &L.d, aalpha, work, L.capacity, L.block);
          if (st->solsta != 0) {
            if (st->resp == 0) {
              it.iter++;
              next = true;
              break;
            }
            fail = true;
            break;
          }
        }
        const double tc = (1.0 - aalpha) * util_minreal(0.25, (1.0 - aalpha) * (1.0 - aalpha));
        const double gamma = usecent ? util_maxreal(1e-16, tc) : 0.0;
        if (usecorr) {
          intpntco_correctorterm(st, &it, L.d.dx, L.d.dbarx, L.d.dslack, &L.d.dtau, L.d.ds, L.d.dbars,
                                 L.d.dslackdual2, &L.d.dkappa, work, L.capacity, L.block);
          if (st->kernelstatus != 0 && st->resp == 0) st->resp = st->kernelstatus;
          st->kernelstatus = 0;
          intpntco_stopasked(st);
        } else {
          for (int32_t i = 0; i < nb; i++) L.d.dslack[i] = 0.0;
          L.d.dtau = 0.0;
          for (int32_t j = nl; j < n; j++) L.d.dx[j] = 0.0;
          for (int64_t k = 0; k < P; k++) L.d.dbarx[k] = 0.0;
        }
        if (st->resp != 0) {
          if (par.loglevel > 0) sysenv_printf(env, "%d: Search direction computation failed\n", __LINE__);
          fail = true;
          break;
        }
        if (par.loglevel > 3)
          sysenv_printf(env, "%-12s: %-12d  %-12s: %-12.4e  %-12s: %-12.4e\n", "Correc.", usecorr, "eta", 1.0 - gamma,
                        "gamma", gamma);
        double pp = 0.0, pd = 0.0;
        intpntco_multcorr(st, &it, &L.d, gamma, &pp, &pd, L.ncorr, useitref, usecent, usecorr, &L.pr, work,
                          L.capacity, L.block);
        if (intpntco_stopasked(st)) {
          if (par.loglevel > 0) sysenv_printf(env, "%d: Search direction computation failed\n", __LINE__);
          fail = true;
          break;
        }
        if (nonsym && util_minreal(pp, pd) < 0.1 * aalpha && (usecorr || usecent)) {
          if (usecorr) {
            if (par.loglevel > 1)
              sysenv_printf(env, "Disabling corrector because of short stepsize: alpha=%e, aalpha=%e.\n",
                            util_minreal(pp, pd), aalpha);
            usecorr = 0;
          } else {
            if (par.loglevel > 1)
              sysenv_printf(env, "Disabling centering because of short stepsize: alpha=%e, aalpha=%e.\n",
                            util_minreal(pp, pd), aalpha);
            usecent = 0;
          }
          continue;
        }
        const intpntco_dirprod view = intpntco_products_view(&L.pr);
        const int32_t u = intpntco_update(st, &it, &L.d, &view, gamma, stepfloor, pp, pd, useitref, work, L.capacity,
                                          L.block);
        if (u == 0) {
          nregincr = 0;
          for (int32_t i = 0; i < nb; i++) st->slackflag[i] = L.slackstat[i];
          for (int32_t k = 0; k < K; k++) st->coneflag[k] = L.conestat[k];
          it.iter++;
          next = true;
        } else if (u == 8) {
          sysenv_printf(env, "%s(%d). Out of space\n", "src/homo/intpntco", __LINE__);
          st->resp = 1;
          fail = true;
        } else {
          if (par.loglevel > 0) {
            if (u == 7 && !useitref) sysenv_printf(env, "Enabling iterative refinement\n");
            else if (u == 4) sysenv_printf(env, "Large residuals\n");
            else if (u == 5) sysenv_printf(env, "Short stepsize\n");
            else if (u != 7) sysenv_printf(env, "updatestatus: %d\n", u);
          }
          if (!useitref) {
            useitref = 1;
            L.ncorr = 0;
            if (ipstat_getint(st->stat, kStatItref) < 0) ipstat_setint(st->stat, kStatItref, it.iter);
          } else if (it.regabs < 1.0 && nregincr <= 1) {
            nregincr++;
            it.regabs = util_maxreal(1e-12, 1000.0 * it.regabs);
            if (par.loglevel > 3) sysenv_printf(env, "Increasing regularization: %e.\n", it.regabs);
            if (ipstat_getint(st->stat, kStatReg) < 0) ipstat_setint(st->stat, kStatReg, it.iter);
            it.iter++;
            next = true;
          } else {
            if (par.loglevel > 3)
              sysenv_printf(env, "The optimizer is stalled with tau: %e and kappa: %e.\n", st->tau, st->kappa);
            st->resp = 8;
            fail = true;
          }
        }
      }
      if (fail) {
        it.iter++;
        exithandling = true;
        break;
      }
    }
    if (exithandling) {
      if (st->resp == 10) st->resp = 8;
      if (st->resp == 8 && st->solsta == 0) {
        const double t = intpntco_clockstart(st);
        intpntco_checkterm(&par, &st->prosta, &st->solsta, it.psize, it.dsize, it.pscale, it.dscale, it.dscale2,
                           it.cx, it.by, it.pfeas, it.dfeas, it.dfeasbnd, it.pfeasinf, it.dfeasinf, st->tau, nearf, it.objerr,
                           it.pfeasunscaled);
        intpntco_clockstop(st, kTimerCheck, t);
        if (st->solsta == 0) intpntco_finalsolution(st, &it, 1, nearf, wcur, L.capacity, L.block);
      }
    }
  }
  // Clean-up.
  if (L.ints) sysenv_free(env, __FILE__, __LINE__, L.ints);
  if (L.block) T->freedbl(T, __FILE__, __LINE__, &L.block);
  report(st, it, 6);
  double tend = 0.0;
  sysenv_walltime(env, &tend);
  ipstat_setdouble(st->stat, 34, tend);
  if (par.timinglevel > 0) ipstat_timeradd(st->stat, kTimerSolver, tend - tstart);
}
