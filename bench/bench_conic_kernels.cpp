// The cone kernels of the conic interior-point method: the Nesterov-Todd
// product and its inverse per 10^6 cone members (cones of 3, 10 and 100
// members), the exponential and power cone scalings per 10^5 cones, and the
// semidefinite scaling update of one block of order 50, 200, 500 and 1000 beside
// LAPACKE dsyevd and dpotrf on the same block, and the block's congruence
// with its scaling by the plain and by the accurate products beside the
// smallest eigenvalue of a step and the packed Gram matrix R R^T of the
// scaling, in one run. Report only.
//   bench_conic_kernels
#include <lapacke.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "benchtime.h"
#include "cpub/bufenv.h"
#include "cpub/parallel.h"
#include "cpub/sysenv.h"
#include "homo/intpnt.h"
#include "homo/intpntco.h"
#include "homo/ipfacutil.h"
#include "math/mathenv.h"

namespace {

using Vec = std::vector<double>;

struct Env {
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  bufenv *pool = bufenv_create(sys, 64, 0);
  mathenv *T = mathenv_create(sys, pool);
  ~Env() {
    mathenv_free(&T);
    bufenv_delete(&pool);
    sysenv_delete(&sys);
  }
};

void nt_bench(Env &env, int32_t dim) {
  const int32_t members = 1000000, K = members / dim;
  std::vector<int32_t> conestart(K + 1);
  for (int32_t k = 0; k <= K; k++) conestart[k] = k * dim;
  intpntco st{};
  st.env = env.sys;
  st.mathenv = env.T;
  st.conestart = conestart.data();
  st.numcone = K;
  // No cone has fixed members: every rotated cone goes through the quadratic frame.
  std::vector<int32_t> numfxcok(2 * (size_t)K, 0);
  st.numfxcok = numfxcok.data();
  int32_t h[5] = {0, 0, 0, 0, 0};
  if (dim < 5) h[dim] = K;
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> u(-0.3, 0.3);
  Vec w((size_t)K * dim), x((size_t)K * dim), eta(K, 1.5);
  for (int32_t k = 0; k < K; k++) {
    double t = 0.0;
    for (int32_t i = 1; i < dim; i++) w[(size_t)k * dim + i] = u(rng), t += w[(size_t)k * dim + i] * w[(size_t)k * dim + i];
    w[(size_t)k * dim] = std::sqrt(1.0 + t);
  }
  for (double &v : x) v = u(rng);
  const double tw = benchtime_best(5, [] {}, [&] { intpntco_quadscale(&st, eta.data(), w.data(), x.data(), 0, K, h); });
  const double ti =
      benchtime_best(5, [] {}, [&] { intpntco_quadscaleinv(&st, eta.data(), w.data(), x.data(), 0, K, h); });
  const double tr =
      benchtime_best(5, [] {}, [&] { intpntco_rquadscale(&st, eta.data(), w.data(), x.data(), 0, K, h); });
  printf("NT product, cones of %3d: W %7.3f ms  W^-1 %7.3f ms  rotated W %7.3f ms  per 10^6 members\n", dim,
         1e3 * tw, 1e3 * ti, 1e3 * tr);
}

void ns_bench() {
  const int32_t K = 100000;
  std::mt19937 rng(2);
  std::uniform_real_distribution<double> u(0.2, 2.0), v(-1.0, 1.0), r(0.01, 1.0);
  Vec xe(3 * K), se(3 * K), xp(3 * K), sp(3 * K), W(9), Wi(9);
  const double a = 0.4;
  for (int32_t k = 0; k < K; k++) {
    double *x = &xe[3 * k], *s = &se[3 * k];
    x[1] = u(rng), x[2] = v(rng), x[0] = x[1] * std::exp(x[2] / x[1]) * (1.0 + r(rng));
    s[2] = -u(rng), s[1] = v(rng), s[0] = -s[2] * std::exp(s[1] / s[2] - 1.0) * (1.0 + r(rng));
    x = &xp[3 * k], s = &sp[3 * k];
    x[0] = u(rng), x[1] = u(rng), x[2] = 0.9 * v(rng) * std::pow(x[0], a) * std::pow(x[1], 1 - a);
    s[0] = u(rng), s[1] = u(rng), s[2] = 0.9 * v(rng) * std::pow(s[0] / a, a) * std::pow(s[1] / (1 - a), 1 - a);
  }
  nsscaling rec;
  int32_t bad = 0;
  const double te = benchtime_best(3, [] {}, [&] {
    for (int32_t k = 0; k < K; k++) bad += intpntco_expscaling(&xe[3 * k], &se[3 * k], W.data(), Wi.data(), &rec) != 0;
  });
  const double tp = benchtime_best(3, [] {}, [&] {
    for (int32_t k = 0; k < K; k++)
      bad += intpntco_powscaling(&xp[3 * k], &sp[3 * k], W.data(), Wi.data(), &rec, a) != 0;
  });
  printf("exponential scaling %7.3f ms, power scaling %7.3f ms per 10^5 cones (%d refused)\n", 1e3 * te, 1e3 * tp,
         bad);
}

void sdp_bench(Env &env, int32_t d, int32_t tasks) {
  intpntco st{};
  st.env = env.sys;
  st.mathenv = env.T;
  st.numtasks = tasks;
  intpnt_setdefaults(&st.param);
  ipstat stat{};
  st.stat = &stat;
  int32_t dim = d;
  int64_t ds[2], ps[2], ss[2];
  st.numbarvar = 1;
  st.barvardim = &dim;
  st.barvardimstart = ds;
  st.barvarpackstart = ps;
  st.barvarsquarestart = ss;
  intpntco_blockstarts(&st);
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const int64_t sq = (int64_t)d * d;
  Vec B(sq), X(sq), S(sq);
  for (double &v : B) v = u(rng);
  for (int32_t pass = 0; pass < 2; pass++) {
    Vec &M = pass ? S : X;
    for (int32_t j = 0; j < d; j++)
      for (int32_t i = 0; i < d; i++) {
        double acc = i == j ? d : 0.0;
        for (int32_t k = 0; k < d; k++) acc += B[i + (size_t)k * d] * B[j + (size_t)k * d] * (pass ? 0.5 : 1.0);
        M[i + (size_t)j * d] = acc;
      }
  }
  Vec Xp(st.barvarsize), Sp(st.barvarsize), lam(d), R(sq), Ri(sq), T1(sq), T2(sq), T3(sq), T4(sq);
  intpntco_pack(d, X.data(), Xp.data());
  intpntco_pack(d, S.data(), Sp.data());
  int32_t status = 0;
  intpntco_sdpupdatedata data{&st,       env.T,     0.0,       nullptr, nullptr, lam.data(), Xp.data(),
                              Sp.data(), Ri.data(), R.data(),  nullptr, nullptr, T1.data(),  T2.data(),
                              T3.data(), T4.data(), nullptr,   1,       &status};
  const int32_t reps = d >= 500 ? 5 : 10;
  const double tu = benchtime_best(reps, [] {}, [&] { intpntco_sdpupdateblock(0, &data); });
  Vec W(sq), Z(sq), w(d);
  const double te = benchtime_best(reps, [&] { W = X; }, [&] { LAPACKE_dsyevd(LAPACK_COL_MAJOR, 'V', 'L', d, W.data(), d, w.data()); });
  const double tc = benchtime_best(reps, [&] { W = X; }, [&] { LAPACKE_dpotrf(LAPACK_COL_MAJOR, 'L', d, W.data(), d); });
  printf("semidefinite update d = %3d, %d tasks: %9.3f ms   LAPACKE dsyevd %9.3f ms  dpotrf %8.3f ms  (status %d)\n",
         d, tasks, 1e3 * tu, 1e3 * te, 1e3 * tc, status);
  // The other block operations of an iteration, with the R just formed: the
  // congruence R^T X R by the plain products and by the accurate (split)
  // ones, and the smallest eigenvalue that limits a step.
  const mathenv *T = env.T;
  Vec q(st.barvarsize), buf((size_t)(2 * (sq + T->alignunit))), acc((size_t)intpntco_sdpscaleaccuratework(&st));
  const double tp = benchtime_best(reps, [] {}, [&] {
    intpntco_sdpscale(&st, R.data(), Xp.data(), q.data(), 1, 0, 1.0, 0.0, buf.data());
  });
  const double ta = benchtime_best(reps, [] {}, [&] {
    intpntco_sdpscaleaccurate(&st, R.data(), nullptr, Xp.data(), q.data(), 1, 0, (int64_t)acc.size(), acc.data());
  });
  double nu = 0.0;
  const double tv = benchtime_best(reps, [&] { W = X; }, [&] {
    T->dsyevr(T, MATHENV_LOWER, &nu, d, W.data(), d, &status);
  });
  // The step body itself on a direction P = S - 2X with unit lambda, whose
  // M = P has a few negative eigenvalues: for large blocks the Lanczos
  // iteration with its Cholesky checks, else the eigenvalue routine.
  Vec dirp(st.barvarsize), lam1(d, 1.0), stepwork(sq), res(2, 0.0);
  for (int64_t k = 0; k < st.barvarsize; k++) dirp[k] = Sp[k] - 2.0 * Xp[k];
  const double limit[2] = {1.0, 1.0};
  intpntco_sdpstepdata sd{&st, dirp.data(), lam1.data(), stepwork.data(), res.data(), &status, limit};
  const double tb = benchtime_best(reps, [] {}, [&] { intpntco_sdpstepblock(0, &sd); });
  // The packed W = R R^T that the factorization takes each iteration, by
  // the four-wide kernel (where the processor has it) and the two-wide one.
  const bool avx = ipfacutil_cpuavx();
  const double tg = benchtime_best(reps, [] {}, [&] { intpntco_packedgram(&st, d, R.data(), q.data(), avx); });
  const double tg2 = benchtime_best(reps, [] {}, [&] { intpntco_packedgram(&st, d, R.data(), q.data(), false); });
  printf("  congruence R^T X R: plain %9.3f ms  accurate %9.3f ms   smallest eigenvalue (dsyevr) %8.3f ms"
         "  step body %8.3f ms (step %.6g)  packed R R^T %8.3f ms (two-wide %8.3f ms)  (status %d)\n",
         1e3 * tp, 1e3 * ta, 1e3 * tv, 1e3 * tb, res[0], 1e3 * tg, 1e3 * tg2, status + st.kernelstatus);
}

}  // namespace

int main() {
  Env env;
  printf("%d workers\n", parallel_getnumworkers());
  for (int32_t d : {3, 10, 100}) nt_bench(env, d);
  ns_bench();
  for (int32_t d : {50, 200, 500, 1000}) sdp_bench(env, d, 1);
  return 0;
}
