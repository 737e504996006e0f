// A conic interior-point state built by hand as the conic driver builds it:
// cones, bound slacks, fixed members and semidefinite blocks over a random
// constraint matrix with a random interior scaling (eta, w, 3 x 3 factors,
// bound and semidefinite scalings); the cone column structure, the
// normal-equation set-up and factor, and the work block of the iterate
// record and the solves. The Newton operator is assembled densely from its
// product with unit vectors, as the reference the solves are checked against.
#pragma once
#include <gtest/gtest.h>

#include <lapacke.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cpub/bufenv.h"
#include "cpub/spmat.h"
#include "homo/intpnt.h"
#include "homo/intpntco.h"
#include "homo/ipfac.h"
#include "math/mosm.h"
#include "math/spm32.h"
#include "support/intpntfix.h"

namespace lyraxtest {

using Vec = std::vector<double>;

inline ConeLayout conelayout(int32_t type, int32_t dim, int32_t fh, int32_t ft, int32_t lh, int32_t lt, int32_t rh, int32_t rt,
              int32_t uh, std::vector<int32_t> fixed = {}) {
  ConeLayout c;
  c.type = type;
  c.dim = dim;
  c.fh = fh;
  c.ft = ft;
  c.lh = lh;
  c.lt = lt;
  c.rh = rh;
  c.rt = rt;
  c.uh = uh;
  c.fixed = fixed;
  return c;
}

// Column-wise and row-wise copies of a dense m x n matrix.
struct Sparse {
  std::vector<int64_t> beg, end;
  std::vector<int32_t> sub;
  Vec val;
  spmat S{};
  Sparse(int32_t nvec, int32_t vlen, const Vec &dense, bool rows) {
    for (int32_t v = 0; v < nvec; v++) {
      beg.push_back((int64_t)sub.size());
      for (int32_t i = 0; i < vlen; i++) {
        const double a = rows ? dense[v + (size_t)i * nvec] : dense[i + (size_t)v * vlen];
        if (a != 0.0) sub.push_back(i), val.push_back(a);
      }
      end.push_back((int64_t)sub.size());
    }
    sub.push_back(0);
    val.push_back(0.0);
    S.nvec = S.maxnvec = nvec;
    S.vlen = S.maxvlen = vlen;
    S.beg = beg.data();
    S.end = end.data();
    S.sub = sub.data();
    S.val = val.data();
  }
};

struct ConicIpm {
  explicit ConicIpm(lyraxtest::FailAlloc *fa = nullptr) : env(fa) {}
  IpEnv env;
  IpState s{env};
  coiterate it{};
  int32_t m = 0, n = 0, nb = 0, nf = 0, nl = 0, V = 0;
  mosm *bara = nullptr, *barc = nullptr;
  Vec sdpr;
  std::vector<Vec> densea;  // full d x d of the semidefinite constraint entry (row i, block j) at i * p + j
  std::vector<Vec> densec;  // full d x d of the semidefinite cost of block j
  Vec A, c, b, bnd, extra, eta, w, nsw, nswinv, wb, work;
  std::vector<int32_t> extraindex;
  Sparse *acol = nullptr, *arow = nullptr;
  ipfac *F = nullptr;

  ~ConicIpm() {
    if (F) ipfac_destroy(&F);
    intpnt_freeconecolumns(&s.st, &wcolflag);
    if (buf2) bufenv_delete(&buf2);
    if (bara) mosm_free(&bara);
    if (barc) mosm_free(&barc);
    delete acol;
    delete arow;
  }

  void setup(int32_t m_, const std::vector<ConeLayout> &cones, int32_t nloli, int32_t nrali, int32_t nfree,
             int32_t g1q, int32_t g1r, std::mt19937 &rng, const std::vector<int32_t> &blocks = {},
             int32_t full = -1, int32_t diagonalbara = 0) {
    std::uniform_real_distribution<double> u(-1.0, 1.0), pos(0.5, 2.0);
    s.cones(nloli, nrali, cones, nfree, g1q, g1r);
    s.blocks(blocks);
    intpntco &st = s.st;
    const int32_t p = st.numbarvar;
    V = st.numvar + (p > 0 ? (int32_t)st.barvarsize : 0);
    int64_t sq = st.barvarsquarestart[p];
    if (p > 0) {
      // Random semidefinite constraint and cost entries (with diagonalbara,
      // constraint entries on the diagonal alone; with diagonalbara 2 the
      // first constraint one random multiple of the matrix of ones), and a
      // random full scaling R per block.
      bara = mosm_create(env.sys, env.T, m_, p, (int64_t)m_ * p, 64 * (int64_t)m_ * p, 0, 0);
      barc = mosm_create(env.sys, env.T, 1, p, p, 64 * (int64_t)p, 0, 0);
      mosm_addrows(bara, m_);
      mosm_addrows(barc, 1);
      for (int32_t pass = 0; pass < 2; pass++)
        for (int32_t j = 0; j < p; j++) {
          mosm *M = pass == 0 ? bara : barc;
          const int32_t d = blocks[j];
          mosm_begincol(M, d);
          for (int32_t i = 0; i < (pass == 0 ? m_ : 1); i++) {
            if (pass == 0 && i == 0) densea.resize((size_t)j * m_);
            std::vector<int32_t> ri, ci;
            Vec v;
            Vec full((size_t)d * d, 0.0);
            const bool ones = pass == 0 && diagonalbara == 2 && i == 0;
            const double one = ones ? u(rng) : 0.0;
            for (int32_t cc = 0; cc < d; cc++)
              for (int32_t rr = cc; rr < d; rr++) {
                if (pass == 0 && diagonalbara && !ones && rr != cc) continue;
                ri.push_back(rr), ci.push_back(cc), v.push_back(ones ? one : u(rng));
                full[rr + (size_t)cc * d] = full[cc + (size_t)rr * d] = v.back();
              }
            (pass == 0 ? densea : densec).push_back(full);
            mosm_addentry(M, i, (int64_t)v.size(), ri.data(), ci.data(), v.data(), 0);
          }
          mosm_endcol(M);
        }
      st.bara = bara;
      st.barc = barc;
      sdpr.assign(sq + 1, 0.0);
      for (int64_t k = 0; k < sq; k++) sdpr[k] = 0.5 * u(rng);
      for (int32_t j = 0; j < p; j++)
        for (int32_t k = 0; k < blocks[j]; k++) sdpr[st.barvarsquarestart[j] + k * (blocks[j] + 1)] += 1.5;
      it.sdpr = sdpr.data();
    }
    s.powalpha.assign(cones.size() + 1, 0.4);
    st.powalpha = s.powalpha.data();
    m = st.numcon = m_;
    n = st.numvar;
    nb = s.numslack();
    nf = st.numextra;
    nl = nloli + nrali;
    // A fills 80% at random; with full >= 0 it is sparse (column j covers row
    // j mod m and two random rows) but for its first full columns and the
    // first member of the first cone, which are full.
    A.assign((size_t)m * n, 0.0);
    if (full < 0) {
      for (double &a : A) a = u(rng) < 0.2 ? 0.0 : u(rng);
    } else if (m > 0) {
      std::uniform_int_distribution<int32_t> row(0, m - 1);
      for (int32_t j = 0; j < n; j++) {
        const bool dense = j < full || (st.numcone > 0 && j == st.conestart[0]);
        for (int32_t i = 0; i < m; i++)
          if (dense || i == j % m) A[i + (size_t)j * m] = pos(rng) * (u(rng) < 0 ? -1.0 : 1.0);
        for (int32_t q = 0; q < 2 && !dense; q++) A[row(rng) + (size_t)j * m] = u(rng);
      }
    }
    c.resize(n);
    b.resize(m);
    bnd.resize(nb);
    extra.resize(nf);
    wb.resize(nb + 1);
    for (double &v : c) v = u(rng);
    for (double &v : b) v = u(rng);
    for (double &v : bnd) v = u(rng);
    for (double &v : extra) v = u(rng);
    for (double &v : wb) v = pos(rng);
    // Fixed members: the head or tail of a quadratic cone, the listed ones of the others.
    extraindex.assign(nf + 1, 0);
    for (size_t k = 0; k < cones.size(); k++) {
      const int32_t a = st.conestart[k], e = st.coneaux[k];
      const ConeLayout &cs = cones[k];
      if (cs.type == INTPNTCO_CT_QUAD || cs.type == INTPNTCO_CT_RQUAD) {
        int32_t q = e;
        if (cs.fh) extraindex[q++] = a;
        if (cs.ft) extraindex[q] = st.conestart[k + 1] - 1;
      } else {
        for (int32_t i = 0; i < cs.fh; i++) extraindex[e + i] = a + cs.fixed[i];
      }
    }
    const int32_t K = st.numcone, n3 = st.conecount[INTPNTCO_CT_PEXP] + st.conecount[INTPNTCO_CT_PPOW];
    eta.assign(K + 1, 1.0);
    w.assign(n - nl + 1, 0.0);
    for (int32_t k = 0; k < st.conecount[1] + st.conecount[2]; k++) {
      eta[k] = pos(rng);
      const int32_t o = st.conestart[k] - st.conestart[0], d = st.conestart[k + 1] - st.conestart[k];
      double q = 1.0;
      for (int32_t i = 1; i < d; i++) w[o + i] = 0.6 * u(rng), q += w[o + i] * w[o + i];
      w[o] = std::sqrt(q);
    }
    // Well-conditioned 3 x 3 factors and their inverses.
    nsw.assign(9 * n3 + 1, 0.0);
    nswinv.assign(9 * n3 + 1, 0.0);
    for (int32_t q = 0; q < n3; q++) {
      double *M = nsw.data() + 9 * q, *Mi = nswinv.data() + 9 * q;
      for (int32_t i = 0; i < 9; i++) M[i] = 0.3 * u(rng) + (i % 4 == 0 ? 1.5 : 0.0);
      for (int32_t i = 0; i < 9; i++) Mi[i] = M[i];
      lapack_int piv[3];
      ASSERT_EQ(LAPACKE_dgetrf(LAPACK_COL_MAJOR, 3, 3, Mi, 3, piv), 0);
      ASSERT_EQ(LAPACKE_dgetri(LAPACK_COL_MAJOR, 3, Mi, 3, piv), 0);
    }
    st.c = c.data();
    st.b = b.data();
    st.bnd = bnd.data();
    st.extra = extra.data();
    st.extraindex = extraindex.data();
    st.tau = 1.7;
    it.dtau = 1.3;  // the scaling of the pair tau, kappa (sqrt(kappa / tau))
    it.eta = eta.data();
    it.w = w.data();
    it.nsw = nsw.data();
    it.nswinv = nswinv.data();
    it.wb = wb.data();
    // Fixed cone members have no entries in A: their value is given.
    for (int32_t i = 0; i < nf; i++)
      for (int32_t r = 0; r < m; r++) A[r + (size_t)extraindex[i] * m] = 0.0;
    acol = new Sparse(n, m, A, false);
    arow = new Sparse(m, n, A, true);
    st.a = &acol->S;
    st.at = &arow->S;
    F = ipfac_create(env.sys, env.pool, env.pool, env.T, nullptr, 0, m, n, 0, 0, 0, 0);
    ASSERT_NE(F, nullptr);
    ASSERT_EQ(ipfac_splittasks(F, st.a, st.at), 0);
    st.ipfac = F;
    // Exactly the slack vector and the two squares, each rounded up to the slice alignment.
    auto up2 = [](int64_t k) { return (k + 1) / 2 * 2; };
    work.assign(up2(nb) + up2(sq) + sq, 0.0);
  }

  // The driver's part: cone columns, the normal-equation object set up over
  // them, the iteration's scaling preparation and its factor, and the work
  // block of the iterate record's product form and the solves. The free
  // variables after the cones have scaling 1. Returns the factor's status.
  std::vector<int32_t> colinclude, colgroup;
  int32_t *wcolflag = nullptr;
  bufenv *buf2 = nullptr;
  Vec block, sdpw;
  int64_t recordsize = 0, solvesize = 0;
  int32_t prepare(int32_t densecols = 0, int32_t parallel = 0) {
    intpntco &st = s.st;
    const mathenv *T = env.T;
    colinclude.assign(n + 1, 1);
    colgroup.assign(n + 1, 0);
    for (int32_t j = 0; j < n; j++) colgroup[j] = j;
    intpnt_freeconecolumns(&st, &wcolflag);
    EXPECT_EQ(intpnt_conecolumns(&st, &wcolflag, colinclude.data(), colgroup.data()), 0);
    int32_t nc1 = 0, nc2 = 0;
    int64_t nz1 = 0, nz2 = 0;
    intpnt_conecolcount(&st, &nc1, &nz1, &nc2, &nz2);
    if (F) ipfac_destroy(&F);
    if (!buf2) buf2 = bufenv_create(env.sys, 64, 1);
    F = ipfac_create(env.sys, env.pool, buf2, env.T, nullptr, parallel, m, n, st.numbarvar, nc1, nc2, 0);
    EXPECT_NE(F, nullptr);
    if (!F) return -1;
    st.ipfac = F;
    ipfac_setiparam(F, 5, densecols);
    EXPECT_EQ(F->op.setup(F, colinclude.data(), colgroup.data(), wcolflag, st.wcols, st.wcols2, st.wcols3, st.a,
                          st.at, bara, barc),
              0);
    int64_t isize = 0, rsize = 0;
    F->op.worksizes(F, &isize, &rsize);
    // The record's product-form vectors, then the solves' work, in one block.
    const int32_t K = st.numcone, n3 = st.conecount[INTPNTCO_CT_PEXP] + st.conecount[INTPNTCO_CT_PPOW];
    const int64_t P = st.numbarvar > 0 ? st.barvarsize : 0;
    const int64_t lens[14] = {n, n, 2 * K, 2 * K, n - nl, n - nl, 9 * n3, 9 * n3, n, P, nb, nf, m, P};
    recordsize = 0;
    for (int64_t l : lens) recordsize += l + T->alignunit;
    solvesize = intpntco_skewwork(&st) + rsize;
    block.assign(recordsize + solvesize, 0.0);
    int64_t off = 0;
    double **slots[14] = {&it.facdiag, &it.facdiag2, &it.qbeta,    &it.qgamma,   &it.qv,       &it.qu,     &it.nsfp,
                          &it.nsp,     &it.homx,     &it.hombarx,  &it.homslack, &it.homextra, &it.homy,   &it.hombarh};
    for (int32_t i = 0; i < 14; i++) T->bufslice(T, __FILE__, __LINE__, &off, 0, block.data(), lens[i], slots[i]);
    recordsize = off;
    for (int32_t j = st.conestart[st.numcone]; j < n; j++) it.facdiag[j] = it.facdiag2[j] = 1.0;
    st.resp = 0;
    intpntco_prepscaling(&st, &it);
    EXPECT_EQ(st.resp, 0);
    // The semidefinite blocks' W = R R^T, packed.
    sdpw.assign(P + 1, 0.0);
    for (int32_t j = 0; j < st.numbarvar; j++) {
      const int32_t d = st.barvardim[j];
      const double *R = it.sdpr + st.barvarsquarestart[j];
      int64_t q = st.barvarpackstart[j];
      for (int32_t cc = 0; cc < d; cc++)
        for (int32_t rr = cc; rr < d; rr++, q++)
          for (int32_t k = 0; k < d; k++) sdpw[q] += R[rr + (size_t)k * d] * R[cc + (size_t)k * d];
    }
    return F->op.factor(F, it.facdiag, st.wcols, st.wcolval, st.wcols2, st.wcols3, sdpw.data(), st.a, st.at, bara,
                        0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  // The standard starting point in place of the random scaling: the iterate
  // and the record's scaled point, and the semidefinite scaling of X = v_p I,
  // S = v_d I. Returns the start point's status.
  Vec x, sc, y, slack, sdual, sdual2, xdual, barx, bars, lambda, lambdab, lambdasdp, nsrec, cbar;
  std::vector<int32_t> slackflag;
  int32_t startpoint() {
    intpntco &st = s.st;
    const int32_t K = st.numcone, n3 = st.conecount[INTPNTCO_CT_PEXP] + st.conecount[INTPNTCO_CT_PPOW];
    const int64_t N = st.numbarvar > 0 ? st.barvarsize : 0, D = st.barvardimstart[st.numbarvar];
    x.assign(n + 1, 0.0);
    sc.assign(n - nl + 1, 0.0);
    y.assign(m + 1, 0.0);
    slack.assign(nb + 1, 0.0);
    sdual.assign(nb + 1, 0.0);
    sdual2.assign(nb + 1, 0.0);
    xdual.assign(nf + 1, 0.0);
    barx.assign(N + 1, 0.0);
    bars.assign(N + 1, 0.0);
    lambda.assign(n - nl + 1, 0.0);
    lambdab.assign(nb + 1, 0.0);
    lambdasdp.assign(D + 1, 0.0);
    nsrec.assign(21 * n3 + 1, 0.0);
    cbar.assign(n + 1, 0.0);
    slackflag.assign(nb + 1, 0);
    st.x = x.data();
    st.s = sc.data();
    st.y = y.data();
    st.slack = slack.data();
    st.slackdual = sdual.data();
    st.slackdual2 = sdual2.data();
    st.extradual = xdual.data();
    st.barx = barx.data();
    st.bars = bars.data();
    st.slackflag = slackflag.data();
    it.lambda = lambda.data();
    it.lambdab = lambdab.data();
    it.lambdasdp = lambdasdp.data();
    it.nsrec = nsrec.data();
    it.cbar = cbar.data();
    (void)K;
    const int32_t r = intpntco_startpoint(&st, &it);
    // R R^T X R R^T = S at X = v_p I, S = v_d I: R = (v_d / v_p)^(1/4) I.
    for (int32_t j = 0; j < st.numbarvar; j++) {
      const int32_t d = st.barvardim[j];
      const double vp = barx[st.barvarpackstart[j]], vd = bars[st.barvarpackstart[j]];
      double *R = sdpr.data() + st.barvarsquarestart[j];
      for (int32_t k = 0; k < d * d; k++) R[k] = k % (d + 1) == 0 ? std::pow(vd / vp, 0.25) : 0.0;
    }
    return r;
  }

  // The Newton system solved by intpntco_solveskew for rhs in the layout of
  // apply, with h minus the system's scalar column; size < 0 gives the full
  // work block. The result has the layout of a candidate.
  Vec solve(const Vec &rhs, int32_t refine, int32_t computeh = 1, int64_t size = -1) {
    const int32_t N = dim();
    Vec e(N, 0.0), h, d(N, NAN);
    e[N - 1] = 1.0;
    h = apply(e);
    for (double &v : h) v = -v;
    const double *r = rhs.data();
    double *o = d.data();
    intpntco_solveskew(&s.st, &it, o, o + n, o + V, o + V + nb + m, o + V + nb, o + N - 1, h.data(), h.data() + V,
                       h.data() + V + nb + m, h.data() + V + nb, r, r + V, r + V + nb + m, r + V + nb, r + N - 1,
                       computeh, refine, recordsize, size < 0 ? (int64_t)block.size() : recordsize + size,
                       block.data());
    return d;
  }

  int32_t dim() const { return V + nb + m + nf + 1; }

  // Result of the operator on v = (x~, s~, y, z, d), rows (rx, rs, ry, rf, rd);
  // with rhs non-null, in residual mode.
  Vec apply(const Vec &v, const Vec *rhs = nullptr) {
    Vec r(dim(), NAN);
    const double *p = v.data();
    const double *q = rhs ? rhs->data() : nullptr;
    int64_t cursor = 0;
    intpntco_newtonresidual(p[dim() - 1], &s.st, &it, p, p + n, p + V, p + V + nb, p + V + nb + m,
                            q, q ? q + V : nullptr, q ? q + V + nb + m : nullptr, q ? q + V + nb : nullptr,
                            q ? q + dim() - 1 : nullptr, r.data() + V + nb, r.data() + V, r.data() + V + nb + m,
                            r.data(), r.data() + dim() - 1, q ? 1 : 0, &cursor, (int64_t)work.size(),
                            work.data());
    EXPECT_GE(cursor, nb);
    return r;
  }

  // Column-major dense K.
  Vec dense() {
    const int32_t N = dim();
    Vec K((size_t)N * N);
    for (int32_t j = 0; j < N; j++) {
      Vec e(N, 0.0);
      e[j] = 1.0;
      const Vec r = apply(e);
      for (int32_t i = 0; i < N; i++) K[i + (size_t)j * N] = r[i];
    }
    return K;
  }

  // The forward scaling W of the cone members as a dense n x n matrix (identity on the linear part).
  Vec forward() {
    intpntco &st = s.st;
    Vec W((size_t)n * n, 0.0);
    for (int32_t j = 0; j < n; j++) {
      Vec e(n, 0.0);
      e[j] = 1.0;
      if (st.numcone > 0) intpntco_quadscaleall(&st, it.eta, it.w, e.data() + st.conestart[0], 0);
      const int32_t nq = st.conecount[1], nr = st.conecount[2];
      for (int32_t k = nq + nr; k < st.numcone; k++) {
        const double *M = it.nsw + 9 * (k - nq - nr);
        double *x = e.data() + st.conestart[k], t[3];
        for (int32_t i = 0; i < 3; i++) t[i] = M[i] * x[0] + M[i + 3] * x[1] + M[i + 6] * x[2];
        for (int32_t i = 0; i < 3; i++) x[i] = t[i];
      }
      for (int32_t i = 0; i < n; i++) W[i + (size_t)j * n] = e[i];
    }
    return W;
  }

  void checkall() {
    const int32_t N = dim();
    const Vec K = dense();
    const double tau = it.dtau;  // the scalar column is the data over the pair's scaling
    // Skew-symmetry of the part off the identity blocks, scalar row negated.
    // Packed semidefinite blocks carry the trace inner product: off-diagonal entries count twice.
    Vec weight(N, 1.0);
    for (int32_t j = 0; j < s.st.numbarvar; j++) {
      const int32_t d = s.st.barvardim[j];
      int64_t q = n + s.st.barvarpackstart[j];
      for (int32_t cc = 0; cc < d; cc++)
        for (int32_t rr = cc; rr < d; rr++, q++) weight[q] = rr == cc ? 1.0 : 2.0;
    }
    auto entry = [&](int32_t i, int32_t j) {
      double k = K[i + (size_t)j * N];
      if (i == N - 1) k = -k;
      if (i == j && ((i >= nl && i < V + nb) || i == N - 1)) k -= 1.0;
      return k * weight[i];
    };
    for (int32_t i = 0; i < N; i++)
      for (int32_t j = 0; j <= i; j++)
        EXPECT_NEAR(entry(i, j), -entry(j, i), 1e-12) << "(" << i << "," << j << ")";
    // The scalar column.
    for (int32_t i = 0; i < nb; i++) EXPECT_NEAR(K[V + i + (size_t)(N - 1) * N], -wb[i] * bnd[i] / tau, 1e-14);
    for (int32_t i = 0; i < m; i++) EXPECT_NEAR(K[V + nb + i + (size_t)(N - 1) * N], -b[i] / tau, 1e-14);
    for (int32_t i = 0; i < nf; i++) EXPECT_NEAR(K[V + nb + m + i + (size_t)(N - 1) * N], -extra[i] / tau, 1e-14);
    EXPECT_NEAR(K[(size_t)N * N - 1], -1.0, 1e-14);
    // Constraint block: (A W^-1) W = A; fixed block: rows of W^-1 at the fixed members.
    const Vec W = forward();
    for (int32_t i = 0; i < m; i++)
      for (int32_t j = 0; j < n; j++) {
        double s1 = 0.0;
        for (int32_t l = 0; l < n; l++) s1 += K[V + nb + i + (size_t)l * N] * W[l + (size_t)j * n];
        EXPECT_NEAR(s1, A[i + (size_t)j * m], 1e-12) << "A(" << i << "," << j << ")";
      }
    for (int32_t i = 0; i < nf; i++)
      for (int32_t j = 0; j < n; j++) {
        double s1 = 0.0;
        for (int32_t l = 0; l < n; l++) s1 += K[V + nb + m + i + (size_t)l * N] * W[l + (size_t)j * n];
        EXPECT_NEAR(s1, j == extraindex[i] ? 1.0 : 0.0, 1e-12);
      }
    // Slack block: -wb E, with E of one or two signed entries per slack.
    for (int32_t i = 0; i < nb; i++) {
      Vec row(n);
      double nz = 0.0;
      for (int32_t j = 0; j < n; j++) {
        double s1 = 0.0;
        for (int32_t l = 0; l < n; l++) s1 += K[V + i + (size_t)l * N] * W[l + (size_t)j * n];
        row[j] = -s1 / wb[i];
        if (std::fabs(row[j]) > 1e-12) {
          EXPECT_NEAR(std::fabs(row[j]), 1.0, 1e-12);
          nz += 1.0;
        }
      }
      EXPECT_EQ(nz, 1.0) << "slack " << i;
    }
    // Scalar row: c^T W^-1 / tau on x~, -b / tau on y.
    for (int32_t j = 0; j < n; j++) {
      double s1 = 0.0;
      for (int32_t l = 0; l < n; l++) s1 += K[N - 1 + (size_t)l * N] * W[l + (size_t)j * n];
      EXPECT_NEAR(s1, c[j] / tau, 1e-12);
    }
    // Semidefinite columns of the constraint rows: <A_i, R E Rt> with E the packed unit matrix.
    for (int32_t j = 0; j < s.st.numbarvar; j++) {
      const int32_t d = s.st.barvardim[j];
      const double *R = it.sdpr + s.st.barvarsquarestart[j];
      int64_t q = n + s.st.barvarpackstart[j];
      for (int32_t cc = 0; cc < d; cc++)
        for (int32_t rr = cc; rr < d; rr++, q++)
          for (int32_t i = 0; i < m; i++) {
            const Vec &Ai = densea[(size_t)j * m + i];
            double t = 0.0;  // sum over a, b of Ai(a, b) (R E R^T)(a, b)
            for (int32_t a = 0; a < d; a++)
              for (int32_t bb = 0; bb < d; bb++) {
                double x = R[a + (size_t)rr * d] * R[bb + (size_t)cc * d];
                if (rr != cc) x += R[a + (size_t)cc * d] * R[bb + (size_t)rr * d];
                t += Ai[a + (size_t)bb * d] * x;
              }
            EXPECT_NEAR(K[V + nb + i + (size_t)q * N], t, 1e-12) << "block " << j << " row " << i;
          }
    }
    // Residual mode against random data: K v - rhs.
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Vec v(N), rhs(N);
    for (double &a : v) a = u(rng);
    for (double &a : rhs) a = u(rng);
    const Vec r = apply(v, &rhs);
    for (int32_t i = 0; i < N; i++) {
      double kv = 0.0;
      for (int32_t j = 0; j < N; j++) kv += K[i + (size_t)j * N] * v[j];
      EXPECT_NEAR(r[i], kv - rhs[i], 1e-12) << i;
    }
  }
};

// The by-hand iteration: the evaluated iterate, trial points, directions
// and their products, and the main loop's steps in its order.
// The harness with the record's product vectors and the residuals' work.
struct EvalFix : ConicIpm {
  Vec ax, aty, atys, scratch;
  void arrays() {
    const int64_t P = s.st.numbarvar > 0 ? s.st.barvarsize : 0;
    ax.assign(m + 1, 0.0);
    aty.assign(n + 1, 0.0);
    atys.assign(P + 1, 0.0);
    it.ax = ax.data();
    it.aty = aty.data();
    it.atys = atys.data();
    const int64_t sq = s.st.barvarsquarestart[s.st.numbarvar];
    scratch.assign(3 * (m + nb + nf + n + P + s.st.numcone) + 2 * sq + 64, 0.0);
  }
  void eval() { intpntco_evaliterate(&s.st, &it, 0, (int64_t)scratch.size(), scratch.data()); }
};

inline void collectlog(void *h, const char *text) { *static_cast<std::string *>(h) += text; }

// The current iterate (the standard start, evaluated) and a trial point that
// is the iterate times f with the same scaling: its complementarity is f^2
// times, its residuals f times the current ones, and its centrality the same.
struct AcceptFix : EvalFix {
  Vec qdet, qnorm2, sdprinv;
  Vec tx, tbarx, tslack, ts, tbars, tsd2, ty, tsd, txd, tl, tlsdp, tlb, twb, tw, teta, tnsw, tnswinv, tsdpr;
  intpntco_trial tr{};
  std::string log;
  // With feasible set, the data are made primal and dual feasible around the
  // starting point: b = A x, bnd = slack - M^T x, extra = x_f, and c = s + M 1
  // (bound multipliers -1 against their duals 1), so the problem has an optimum.
  bool feasible = false;
  void makefeasible() {
    intpntco &st = s.st;
    for (int32_t i = 0; i < m; i++) {
      b[i] = 0.0;
      for (int32_t j = 0; j < n; j++) b[i] += A[i + (size_t)j * m] * x[j];
    }
    Vec mx(nb + 1, 0.0), one(nb + 1, 1.0);
    intpntco_mapaxpy(&st, x.data(), mx.data(), 0, -1.0);
    for (int32_t j = 0; j < nb; j++) bnd[j] = slack[j] - mx[j];
    for (int32_t i = 0; i < nf; i++) extra[i] = x[extraindex[i]];
    for (int32_t j = 0; j < n; j++) c[j] = j >= nl ? sc[j - nl] : 0.0;
    intpntco_mapaxpy(&st, one.data(), c.data(), 1, -1.0);
    ASSERT_EQ(startpoint(), 0);
  }
  // The default layout holds every cone type, a bound on a cone member and a semidefinite block.
  void build(std::mt19937 &rng, const std::vector<ConeLayout> &cones = {}, int32_t m = 4, int32_t nloli = 2,
             int32_t nrali = 1, std::vector<int32_t> blocks = {2}, int32_t diagonalbara = 0) {
    const int32_t Q = INTPNTCO_CT_QUAD, R = INTPNTCO_CT_RQUAD, E = INTPNTCO_CT_PEXP, P = INTPNTCO_CT_PPOW;
    const std::vector<ConeLayout> all = {conelayout(Q, 3, 0, 0, 0, 0, 0, 0, 0), conelayout(Q, 4, 0, 0, 1, 0, 0, 0, 0),
                                       conelayout(R, 3, 0, 0, 0, 0, 0, 0, 0), conelayout(E, 3, 0, 0, 0, 0, 0, 0, 0),
                                       conelayout(P, 3, 0, 0, 0, 0, 0, 0, 0)};
    const bool given = !cones.empty() || blocks.empty();
    setup(m, given ? cones : all, nloli, nrali, 0, given ? -1 : 1, given ? -1 : 1, rng, blocks, -1, diagonalbara);
    s.st.param.startpoint = 2;
    s.st.param.tolpsafe = s.st.param.toldsafe = 1.0;
    ASSERT_EQ(startpoint(), 0);
    if (feasible) makefeasible();
    arrays();
    qdet.assign(s.st.numcone + 1, 0.0);
    qnorm2.assign(s.st.numcone + 1, 0.0);
    sdprinv = sdpr;
    it.qdet = qdet.data();
    it.qnorm2 = qnorm2.data();
    it.sdprinv = sdprinv.data();
    eval();
    sysenv_addsink(env.sys, 0, &log, collectlog);
  }
  void trial(double f) {
    auto scaled = [&](const Vec &v, Vec &t, double by) {
      t = v;
      for (double &a : t) a *= by;
      return t.data();
    };
    tr.x = scaled(x, tx, f);
    tr.barx = scaled(barx, tbarx, f);
    tr.slack = scaled(slack, tslack, f);
    tr.s = scaled(sc, ts, f);
    tr.bars = scaled(bars, tbars, f);
    tr.slackdual2 = scaled(sdual2, tsd2, f);
    tr.y = scaled(y, ty, f);
    tr.slackdual = scaled(sdual, tsd, f);
    tr.extradual = scaled(xdual, txd, f);
    tr.lambda = scaled(lambda, tl, f);
    tr.lambdasdp = scaled(lambdasdp, tlsdp, f);
    tr.lambdab = scaled(lambdab, tlb, f);
    tr.wb = scaled(wb, twb, 1.0);
    tr.w = scaled(w, tw, 1.0);
    tr.eta = scaled(eta, teta, 1.0);
    tr.nsw = scaled(nsw, tnsw, 1.0);
    tr.nswinv = scaled(nswinv, tnswinv, 1.0);
    tr.sdpr = scaled(sdpr, tsdpr, 1.0);
    tr.sdprinv = sdprinv.data();
    tr.tau = f * s.st.tau;
    tr.kappa = f * s.st.kappa;
    tr.lambdatau = f * it.lambdatau;
    tr.dtau = it.dtau;
  }
  int32_t accept(double gamma, double alpha) {
    return intpntco_acceptstep(&s.st, &it, &tr, gamma, 0.1, alpha, 0, (int64_t)scratch.size(), scratch.data());
  }
};

// A random direction of modest size at the standard start.
struct Direction {
  Vec dx, ds, dsorig, dslack, dsd2, dy, dsd, dxd, dbarx, dbars;
  intpntco_dir d{};
  Direction(const AcceptFix &f, std::mt19937 &rng, double size) {
    std::uniform_real_distribution<double> u(-size, size);
    const intpntco &st = f.s.st;
    const int64_t P = st.numbarvar > 0 ? st.barvarsize : 0;
    auto fill = [&](Vec &v, int64_t len) {
      v.assign(len + 1, 0.0);
      for (double &a : v) a = u(rng);
      return v.data();
    };
    d.dx = fill(dx, f.n);
    d.ds = fill(ds, f.n - f.nl);
    d.dsorig = fill(dsorig, f.n - f.nl);
    d.dslack = fill(dslack, f.nb);
    d.dslackdual2 = fill(dsd2, f.nb);
    d.dy = fill(dy, f.m);
    d.dslackdual = fill(dsd, f.nb);
    d.dextradual = fill(dxd, f.nf);
    d.dbarx = fill(dbarx, P);
    d.dbars = fill(dbars, P);
    d.dtau = u(rng);
    d.dkappa = u(rng);
  }
};

// The direction products of a direction, by intpntco_dirproducts.
struct Products {
  Vec qcross, qdxds, qjdx, qjds, qdetdx, qdetds, sdpcross, sdpdxds;
  intpntco_dirprod p{};
  Products(AcceptFix &f, const Direction &d) {
    const int32_t K = f.s.st.numcone + 1, B = f.s.st.numbarvar + 1;
    for (Vec *v : {&qcross, &qdxds, &qjdx, &qjds, &qdetdx, &qdetds}) v->assign(K, 0.0);
    sdpcross.assign(B, 0.0);
    sdpdxds.assign(B, 0.0);
    double slope = 0.0, dirprod = 0.0;
    intpntco_dirproducts(&f.s.st, &f.it, d.d.dx, d.d.dbarx, d.d.dslack, d.d.ds, d.d.dbars, d.d.dslackdual2,
                         &d.d.dtau, &d.d.dkappa, &slope, &dirprod, qcross.data(), qdxds.data(), qjdx.data(),
                         qjds.data(), qdetdx.data(), qdetds.data(), sdpcross.data(), sdpdxds.data());
    p = {qcross.data(), qdxds.data(), qjdx.data(), qdetdx.data(), sdpcross.data(), sdpdxds.data()};
  }
};

// The start with its cone measures (qdet, qnorm2) as the main loop keeps them.
inline void conemeasures(AcceptFix &f) {
  const intpntco &st = f.s.st;
  for (int32_t k = 0; k < st.conecount[1] + st.conecount[2]; k++) {
    const int32_t a = st.conestart[k] - f.nl, dk = st.conestart[k + 1] - st.conestart[k];
    double J = f.lambda[a] * f.lambda[a], N = J;
    for (int32_t i = 1; i < dk; i++) J -= f.lambda[a + i] * f.lambda[a + i], N += f.lambda[a + i] * f.lambda[a + i];
    f.qdet[k] = J;
    f.qnorm2[k] = N;
  }
}

inline int32_t runupdate(AcceptFix &f, const Direction &d, const Products &p, double gamma, double ps, double ds,
                  int32_t refine) {
  const intpntco &st = f.s.st;
  const size_t need = 24 * (size_t)(f.m + f.nb + f.nf + f.n + (st.numbarvar > 0 ? st.barvarsize : 0) + st.numcone) +
                      16 * (size_t)st.barvarsquarestart[st.numbarvar] + 1024;
  if (f.scratch.size() < need) f.scratch.resize(need);
  return intpntco_update(&f.s.st, &f.it, &d.d, &p.p, gamma, 0.1, ps, ds, refine, 0, (int64_t)f.scratch.size(),
                         f.scratch.data());
}

// The start factored for its own scaling, and a work block for the directions.
struct DirFix : AcceptFix {
  Vec dwork;
  template <class... Args>
  void ready(std::mt19937 &rng, Args... args) {
    build(rng, args...);
    if (testing::Test::HasFatalFailure()) return;
    conemeasures(*this);
    ASSERT_EQ(prepare(), 0);
    const int64_t P = s.st.numbarvar > 0 ? s.st.barvarsize : 0;
    dwork.assign(12 * (n + P + m + nb + nf + 4) + intpntco_skewwork(&s.st) + F->worksize, 0.0);
  }
  void search(Direction &d, double gamma, int32_t refine, int32_t centering, int32_t corrector, int32_t cormode,
              int64_t size = -1) {
    intpntco_searchdir(&s.st, &it, &d.d, gamma, refine, centering, corrector, cormode, 1, 0,
                       size < 0 ? (int64_t)dwork.size() : size, dwork.data());
  }
  // Largest primal and dual steps of a direction with its products.
  Vec steps;
  void step(Direction &d, const Products &p, double &ap, double &ad) {
    intpntco &st = s.st;
    const int64_t P = st.numbarvar > 0 ? st.barvarsize : 0;
    steps.assign(4 * st.numbarvar + 4 * P + 4 * st.barvarsquarestart[st.numbarvar] + 64, 0.0);
    intpntco_steptoboundary(&st, &it, d.d.dx, d.d.dbarx, d.d.dslack, d.d.ds, d.d.dsorig, d.d.dbars,
                            d.d.dslackdual2, &d.d.dtau, &d.d.dkappa, p.qjdx.data(), p.qjds.data(), p.qdetdx.data(),
                            p.qdetds.data(), &ap, &ad, 0, (int64_t)steps.size(), steps.data());
  }
  // A direction holding the corrector term of the affine direction aff in its primal slots.
  std::unique_ptr<Direction> corrected(std::mt19937 &rng, Direction &aff) {
    auto d = std::make_unique<Direction>(*this, rng, 0.0);
    d->dx = aff.dx;
    d->dbarx = aff.dbarx;
    d->dslack = aff.dslack;
    d->d.dtau = aff.d.dtau;
    d->d.dx = d->dx.data();
    d->d.dbarx = d->dbarx.data();
    d->d.dslack = d->dslack.data();
    intpntco_correctorterm(&s.st, &it, d->d.dx, d->d.dbarx, d->d.dslack, &d->d.dtau, aff.d.ds, aff.d.dbars,
                           aff.d.dslackdual2, &aff.d.dkappa, 0, (int64_t)dwork.size(), dwork.data());
    return d;
  }
  // One iteration by hand in the main loop's order: prepare and factor, the
  // affine direction, its step, the corrector term, the combined direction,
  // its step, the update. A trial that fails without refinement is repeated
  // with it, as the main loop does. Returns the update's status, or -1 when
  // the factor, a solve or the corrector term failed.
  int32_t iterate(std::mt19937 &rng) {
    intpntco &st = s.st;
    int32_t status = -1;
    for (int32_t refine = 0; refine < 2 && status != 0; refine++) {
      if (prepare() != 0) return -1;
      dwork.assign(dwork.size(), 0.0);
      Direction aff(*this, rng, 0.0);
      search(aff, 0.0, refine, 0, 0, 0);
      if (st.resp != 0) return -1;
      const Products pa(*this, aff);
      double ap = 0.0, ad = 0.0;
      step(aff, pa, ap, ad);
      const double aalpha = std::fmin(ap, ad);
      const double gamma = std::fmax(1e-16, (1.0 - aalpha) * std::fmin(0.25, (1.0 - aalpha) * (1.0 - aalpha)));
      auto combined = corrected(rng, aff);
      Direction &d = *combined;
      if (st.kernelstatus != 0) return -1;
      search(d, gamma, refine, 1, 1, 0);
      if (st.resp != 0) return -1;
      const Products pd(*this, d);
      step(d, pd, ap, ad);
      status = runupdate(*this, d, pd, gamma, ap, ad, refine);
      if (status == 7) EXPECT_EQ(refine, 0);
    }
    return status;
  }
  // The iterate lies strictly inside every cone by the definitions: bound
  // pairs, tau and kappa, quadratic and rotated cones (x and s), exponential
  // and power cones (x), semidefinite blocks (X and S positive definite).
  void expectinside() {
    intpntco &st = s.st;
    const int32_t nq = st.conecount[1] + st.conecount[2];
    for (int32_t j = 0; j < nb; j++) EXPECT_TRUE(slack[j] > 0.0 && sdual2[j] > 0.0) << "bound pair " << j;
    EXPECT_TRUE(st.tau > 0.0 && st.kappa > 0.0);
    for (int32_t k = 0; k < nq; k++) {
      const int32_t a = st.conestart[k], dd = st.conestart[k + 1] - a;
      for (const double *v : {x.data() + a, sc.data() + (a - nl)}) {
        double tail = 0.0;
        for (int32_t i = k < st.conecount[1] ? 1 : 2; i < dd; i++) tail += v[i] * v[i];
        if (k < st.conecount[1])
          EXPECT_GT(v[0], std::sqrt(tail)) << "cone " << k;
        else
          EXPECT_GT(2.0 * v[0] * v[1], tail) << "cone " << k;
      }
    }
    for (int32_t k = nq; k < st.numcone; k++) {
      const double *v = x.data() + st.conestart[k];
      if (k < nq + st.conecount[INTPNTCO_CT_PEXP])
        EXPECT_GT(v[0], v[1] * std::exp(v[2] / v[1])) << "cone " << k;
      else
        EXPECT_GT(std::pow(v[0], st.powalpha[k]) * std::pow(v[1], 1.0 - st.powalpha[k]), std::fabs(v[2]))
            << "cone " << k;
    }
    for (int32_t j = 0; j < st.numbarvar; j++) {
      const int32_t d = st.barvardim[j];
      for (const Vec *M : {&barx, &bars}) {
        Vec full((size_t)d * d, 0.0);
        int64_t q = st.barvarpackstart[j];
        for (int32_t cc = 0; cc < d; cc++)
          for (int32_t rr = cc; rr < d; rr++, q++) full[rr + (size_t)cc * d] = full[cc + (size_t)rr * d] = (*M)[q];
        EXPECT_EQ(LAPACKE_dpotrf(LAPACK_COL_MAJOR, 'L', d, full.data(), d), 0) << "block " << j;
      }
    }
  }
};

// Products held as intpntco_products over Products' arrays.
inline intpntco_products holder(Products &p) {
  return {0.0, 0.0, p.qcross.data(), p.qdxds.data(), p.qjdx.data(), p.qjds.data(), p.qdetdx.data(), p.qdetds.data(),
          p.sdpcross.data(), p.sdpdxds.data()};
}

}  // namespace lyraxtest
