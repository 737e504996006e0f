// One interior-point iteration's linear algebra: the conic factor of
// A D A' (ipfac_factor) and one Newton solve (ipfac_solve: A W rx, the two
// triangular solves, W A' dy) beside CHOLMOD's cholmod_factorize of the
// sqrt(D)-scaled A in A*A' mode and cholmod_solve with the same two products
// (cholmod_sdmult), CHOLMOD once with ipfac's row order and once with its own
// orderings. A gets a slack column per row. D is log-uniform in [1e-6, 1e6]. Each side runs one untimed
// iteration (first touch of the factor storage), then BENCH_REPS (default 3)
// timed ones, of which the fastest is printed (the machine may be shared).
//   bench_ipfac_iter [netlib directory [name filter]]   (BENCH_SUMMARY=1 prints ipfac's timed summary)
// With BENCH_FORM=1 it prints instead the formation of the normal matrix
// A D A' alone, on 1 and 4 threads: the first-generation plan (push_num_blks)
// and its passes (ipfac_pushnumcols, ipfac_pushdenseblks) into a compressed
// lower triangle, beside the live object's sparse Schur product (its timer
// "hat Schur"), with the largest relative difference from a direct sum.
// With BENCH_GEN1=1 it prints the first-generation factorization (slot 3 with
// factoronly, after slot 0) beside the live factorization (slot 12 after slot
// 10) on the same scaled A, both with dense-column detection, on 1 and 4
// threads: seconds of the fastest run, the ratio, the dense columns, the
// GFLOPS of the BV'*BV step (its row products over its timer), and the
// geometric means of the ratios.
// Environment: BENCH_THREADS (default 8) workers for ipfac; CHOLMOD runs on
// its BLAS's threads (set OPENBLAS_NUM_THREADS alike). Columns: rows, columns, nnz(A), nnz(L) of each order,
// seconds of factor + solve, and the ratios of ipfac's total to CHOLMOD's.
#include <cholmod.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "cpub/bufenv.h"
#include "cpub/parallel.h"
#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "cpub/threading.h"
#include "homo/ipfac.h"
#include "homo/ipfacfg.h"
#include "ipfacbench.h"
#include "math/mathenv.h"
#include "math/spm32.h"

namespace {

int32_t reps = 3;

using ipfacbench::Cols;
using ipfacbench::now;

struct Timing {
  double fac = 0, sol = 0, nnzl = 0;
  bool partial = false;  // CHOLMOD stopped at a pivot that was not positive
  double total() const { return fac + sol; }
};

struct Problem {
  Cols a;
  std::vector<double> D, rx, ry;
};

// A with one unit column per row appended, as the inequality rows of an
// interior-point problem carry slacks: A D A' is then definite for every
// matrix, and both sides factor the same one.
Cols withslacks(Cols a) {
  a.c.resize((size_t)a.n + a.m);
  for (int32_t i = 0; i < a.m; ++i) a.c[(size_t)a.n + i].push_back({i, 1.0});
  a.n += a.m;
  return a;
}

Problem withscaling(Cols a, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> ex(-6.0, 6.0), u(-1.0, 1.0);
  Problem p{std::move(a), {}, {}, {}};
  for (int32_t j = 0; j < p.a.n; ++j) p.D.push_back(std::pow(10.0, ex(rng))), p.rx.push_back(u(rng));
  for (int32_t i = 0; i < p.a.m; ++i) p.ry.push_back(u(rng));
  return p;
}

struct Root {
  std::vector<double> r;
  static void apply(void *h, int32_t inverse, int32_t, int32_t count, double *const *v) {
    const Root *R = static_cast<const Root *>(h);
    for (int32_t k = 0; k < count; ++k)
      for (size_t j = 0; j < R->r.size(); ++j) v[k][j] = inverse ? v[k][j] / R->r[j] : v[k][j] * R->r[j];
  }
};

Timing lyrax(const Problem &p, std::vector<int32_t> &perm, std::vector<double> &dy) {
  const Cols &a = p.a;
  ipfacbench::Env e(a);
  spmat *acol = e.acol, *arow = e.arow;
  ipfac *F = ipfac_create(e.sys, e.pool, e.pool2, e.T, nullptr, 1, a.m, a.n, 0, 0, 0, 0);
  ipfac_setiparam(F, 5, 0);  // no dense columns: both sides factor the same matrix
  if (getenv("BENCH_SUMMARY")) {
    ipfac_setiparam(F, 2, 1);
    sysenv_addsink(e.sys, 0, nullptr, [](void *, const char *text) { fputs(text, stdout); });
  }
  Timing r;
  int32_t st = F->op.setup(F, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, acol, arow, nullptr, nullptr);
  int64_t isize = 0, rsize = 0;
  F->op.worksizes(F, &isize, &rsize);
  std::vector<double> work((size_t)rsize + 8), dx(a.n);
  dy.assign(a.m, 0.0);
  Root R;
  for (double d : p.D) R.r.push_back(std::sqrt(d));
  double *bx = const_cast<double *>(p.rx.data()), *by = const_cast<double *>(p.ry.data()), *x = dx.data(),
         *y = dy.data();
  r.fac = r.sol = 1e30;
  for (int32_t rep = 0; rep <= reps && st == 0; ++rep) {
    double t0 = now();
    st = F->op.factor(F, p.D.data(), nullptr, nullptr, nullptr, nullptr, nullptr, acol, arow, nullptr, 0, nullptr, 0,
                      nullptr, nullptr, nullptr, nullptr, nullptr);
    double t1 = now();
    if (st == 0)
      st = F->op.solve(F, F->numtasks, acol, arow, nullptr, &R, Root::apply, nullptr, 1, &bx, nullptr, &by, &x,
                       nullptr, &y, work.data(), 0, (int64_t)work.size());
    if (rep > 0) r.fac = std::min(r.fac, t1 - t0), r.sol = std::min(r.sol, now() - t1);
  }
  if (st != 0) fprintf(stderr, "ipfac status %d\n", st);
  if (getenv("BENCH_SUMMARY")) ipfac_printsummary(F);
  r.nnzl = (double)F->linf[4];
  perm.assign(F->perm, F->perm + a.m);
  ipfac_destroy(&F);
  return r;
}

// CHOLMOD on the same iteration; with perm its row order, else its own.
Timing cholmod(const Problem &p, const std::vector<int32_t> *perm, const std::vector<double> &dyours,
               double *relerr) {
  const Cols &a = p.a;
  cholmod_common c;
  cholmod_start(&c);
  c.supernodal = CHOLMOD_SUPERNODAL;
  if (perm) {
    c.nmethods = 1;
    c.method[0].ordering = CHOLMOD_GIVEN;
  }
  cholmod_sparse *A = cholmod_allocate_sparse(a.m, a.n, a.nnz(), 1, 1, 0, CHOLMOD_REAL, &c);
  int32_t *Ap = (int32_t *)A->p, *Ai = (int32_t *)A->i;
  double *Ax = (double *)A->x;
  int64_t t = 0;
  for (int32_t j = 0; j < a.n; ++j) {
    Ap[j] = (int32_t)t;
    for (auto [i, v] : a.c[j]) Ai[t++] = i;
  }
  Ap[a.n] = (int32_t)t;
  cholmod_factor *L =
      perm ? cholmod_analyze_p(A, const_cast<int32_t *>(perm->data()), nullptr, 0, &c) : cholmod_analyze(A, &c);
  cholmod_dense *bx = cholmod_allocate_dense(a.n, 1, a.n, CHOLMOD_REAL, &c);
  cholmod_dense *by = cholmod_allocate_dense(a.m, 1, a.m, CHOLMOD_REAL, &c);
  cholmod_dense *x = cholmod_allocate_dense(a.n, 1, a.n, CHOLMOD_REAL, &c);
  Timing r;
  double one[2] = {1, 0};
  std::vector<double> root(a.n);
  for (int32_t j = 0; j < a.n; ++j) root[j] = std::sqrt(p.D[j]);
  cholmod_dense *y = nullptr;
  r.fac = r.sol = 1e30;
  for (int32_t rep = 0; rep <= reps; ++rep) {
    double t0 = now();
    t = 0;  // A W: the scaled values
    for (int32_t j = 0; j < a.n; ++j)
      for (auto [i, v] : a.c[j]) Ax[t++] = v * root[j];
    cholmod_factorize(A, L, &c);
    double t1 = now();
    // ry + (A W) rx, the solve, then (A W)' dy - rx.
    for (int32_t i = 0; i < a.m; ++i) ((double *)by->x)[i] = p.ry[i];
    for (int32_t j = 0; j < a.n; ++j) ((double *)bx->x)[j] = p.rx[j];
    cholmod_sdmult(A, 0, one, one, bx, by, &c);
    cholmod_free_dense(&y, &c);
    y = cholmod_solve(CHOLMOD_A, L, by, &c);
    double minus[2] = {-1, 0};
    for (int32_t j = 0; j < a.n; ++j) ((double *)x->x)[j] = p.rx[j];
    cholmod_sdmult(A, 1, one, minus, y, x, &c);
    if (rep > 0) r.fac = std::min(r.fac, t1 - t0), r.sol = std::min(r.sol, now() - t1);
  }
  double num = 0, den = 0;
  for (int32_t i = 0; i < a.m; ++i) {
    const double d = ((double *)y->x)[i] - dyours[i];
    num += d * d;
    den += dyours[i] * dyours[i];
  }
  *relerr = std::sqrt(num / (den > 0 ? den : 1));
  r.nnzl = c.lnz;
  r.partial = L->minor < L->n;
  cholmod_free_dense(&y, &c);
  cholmod_free_dense(&x, &c);
  cholmod_free_dense(&by, &c);
  cholmod_free_dense(&bx, &c);
  cholmod_free_factor(&L, &c);
  cholmod_free_sparse(&A, &c);
  cholmod_finish(&c);
  return r;
}

void row(const char *name, const Cols &a) {
  if (a.m == 0) {
    printf("%-12s (not read)\n", name);
    return;
  }
  Problem p = withscaling(withslacks(a), 7);
  std::vector<int32_t> perm;
  std::vector<double> dy;
  double e1 = 0, e2 = 0;
  Timing x = lyrax(p, perm, dy), y = cholmod(p, &perm, dy, &e1), z = cholmod(p, nullptr, dy, &e2);
  printf("%-12s %7d %7d %8lld %10.4g %10.4g | %7.3f %7.3f | %7.3f %7.3f | %7.3f %7.3f | %5.2f %5.2f | %7.1e%s\n",
         name, p.a.m, p.a.n, (long long)p.a.nnz(), x.nnzl, z.nnzl, x.fac, x.sol, y.fac, y.sol, z.fac, z.sol,
         x.total() / y.total(), x.total() / z.total(), e1 > e2 ? e1 : e2,
         y.partial || z.partial ? " (CHOLMOD: not positive definite, factor incomplete)" : "");
  fflush(stdout);
}


// ---------------------------------------------------------------------------
// Formation of the normal matrix alone.
// ---------------------------------------------------------------------------

// A compressed lower triangle of P M P' (new numbering, rows sorted).
struct Lower {
  int32_t m = 0;
  std::vector<int64_t> beg;
  std::vector<int32_t> row;
  std::vector<double> val;
  const mathenv *T = nullptr;
  double *at(int32_t i, int32_t H) {
    auto b = row.begin() + beg[H], e = row.begin() + beg[H + 1];
    auto it = std::lower_bound(b, e, i);
    return it != e && *it == i ? &val[(size_t)(it - row.begin())] : nullptr;
  }
  static void column(void *d, int32_t H, int32_t base, double *c) {
    Lower &L = *static_cast<Lower *>(d);
    for (int64_t p = L.beg[H]; p < L.beg[H + 1]; p++) {
      double &v = c[L.row[p] - base];
      L.val[p] += v;
      v = 0.0;
    }
  }
  // Adds a dense block (flag 1: trapezoid by columns; 0: packed) through the
  // worker's scratch: scatter the column, add, gather.
  static void block(void *d, int32_t flag, int32_t ncols, int32_t nrows, int32_t ld, const int32_t *rows,
                    double *blk, double *scratch) {
    Lower &L = *static_cast<Lower *>(d);
    int64_t off = 0;
    for (int32_t i = 0; i < ncols; i++) {
      const int32_t H = rows[i];
      const int64_t b = L.beg[H];
      const int32_t nz = (int32_t)(L.beg[H + 1] - b);
      L.T->dsctr(nz, L.val.data() + b, L.row.data() + b, scratch);
      const double *col = flag ? blk + (int64_t)i * ld + i : blk + off;
      L.T->daxpyi(nrows - i, col, rows + i, scratch, 1.0);
      off += nrows - i;
      L.T->dgthr(nz, scratch, L.val.data() + b, L.row.data() + b);
    }
  }
};

struct FormTiming {
  double live = 0, fg = 0, diff = 0;
  int32_t blocks = 0, tail = 0;
};

FormTiming formation(const Problem &p, int32_t threads) {
  const Cols &a = p.a;
  const int32_t m = a.m, n = a.n;
  FormTiming r;
  r.live = r.fg = 1e30;
  ipfacbench::Env e(a);
  parallel_setnumworkers(threads);
  // The live object: its Schur product is timer 4 of its factorization.
  ipfac *F = ipfac_create(e.sys, e.pool, e.pool2, e.T, nullptr, 1, m, n, 0, 0, 0, 0);
  ipfac_setiparam(F, 5, 0);
  ipfac_setiparam(F, 2, 1);
  int32_t st = F->op.setup(F, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, e.acol, e.arow, nullptr, nullptr);
  for (int32_t rep = 0; rep <= reps && st == 0; ++rep) {
    double before = F->tinf[4];
    st = F->op.factor(F, p.D.data(), nullptr, nullptr, nullptr, nullptr, nullptr, e.acol, e.arow, nullptr, 0,
                      nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (rep > 0) r.live = std::min(r.live, F->tinf[4] - before);
  }
  if (st != 0) fprintf(stderr, "ipfac status %d\n", st);
  std::vector<int32_t> perm(F->perm, F->perm + m), iperm(m);
  for (int32_t i = 0; i < m; i++) iperm[perm[i]] = i;
  ipfac_destroy(&F);
  // The first generation on its own thread pool, with A's columns ordered by
  // the same row order.
  threading *pool = nullptr;
  threading_create(e.sys, &pool, threads, &st);
  ipfac *G = ipfac_create(e.sys, e.pool, e.pool2, e.T, pool, 0, m, n, 0, 0, 0, 0);
  Cols b = a;
  for (auto &c : b.c)
    std::sort(c.begin(), c.end(), [&](auto &x, auto &y) { return iperm[x.first] < iperm[y.first]; });
  spmat *acol = nullptr, *arow = nullptr;
  ipfacbench::makespmat(e.sys, e.T, b, &acol, &arow);
  std::vector<int32_t> colmark(n, 0);
  st = push_num_blks(G, nullptr, colmark.data(), acol, arow, nullptr, perm.data(), iperm.data());
  if (st != 0) fprintf(stderr, "push_num_blks status %d\n", st);
  r.blocks = G->numdenblk;
  r.tail = G->taildim;
  for (int32_t j = 0; j < n; j++)
    for (int64_t q = acol->beg[j]; q < acol->end[j]; q++) acol->sub[q] = iperm[acol->sub[q]];
  // The pattern of the lower triangle and its reference values.
  Lower L;
  L.m = m;
  L.T = e.T;
  std::vector<std::vector<int32_t>> cols(m);
  for (int32_t j = 0; j < n; j++)
    for (int64_t q = acol->beg[j]; q < acol->end[j]; q++)
      for (int64_t t = q; t < acol->end[j]; t++) cols[acol->sub[q]].push_back(acol->sub[t]);
  L.beg.push_back(0);
  for (auto &c : cols) {
    std::sort(c.begin(), c.end());
    c.erase(std::unique(c.begin(), c.end()), c.end());
    L.row.insert(L.row.end(), c.begin(), c.end());
    L.beg.push_back((int64_t)L.row.size());
    std::vector<int32_t>().swap(c);
  }
  L.val.assign(L.row.size(), 0.0);
  std::vector<double> ref(L.row.size(), 0.0);
  for (int32_t j = 0; j < n; j++)
    for (int64_t q = acol->beg[j]; q < acol->end[j]; q++)
      for (int64_t t = q; t < acol->end[j]; t++) {
        const int32_t H = acol->sub[q];
        ref[(size_t)(L.at(acol->sub[t], H) - L.val.data())] += p.D[j] * acol->val[q] * acol->val[t];
      }
  std::vector<int64_t> iw64((size_t)G->iworksize / 2 + 2);
  int32_t *iw = reinterpret_cast<int32_t *>(iw64.data());
  std::vector<double> dw((size_t)G->dworksize + 8), data((size_t)G->denblkvals), tw;
  std::vector<int32_t> sign(n, 1);
  std::vector<double> wt;  // weights with the duplicates folded in
  const int32_t c0 = m - G->taildim;
  std::vector<int32_t> cb(G->tailpanelptr ? G->tailpanelptr : &c0, G->tailpanelptr ? G->tailpanelptr + G->numtailpanel + 1 : &c0 + 1);
  for (auto &c : cb) c = std::max(0, c - c0);
  for (int32_t rep = 0; rep <= reps && st == 0; ++rep) {
    double t0 = now();
    std::fill(L.val.begin(), L.val.end(), 0.0);
    if (G->dupof) {
      wt = p.D;
      for (int32_t j = 0; j < n; j++)
        if (G->dupof[j] != n) {
          const double q = acol->val[acol->beg[j]] / acol->val[acol->beg[G->dupof[j]]];
          wt[G->dupof[j]] += p.D[j] * q * q;
        }
    }
    const double *x = G->dupof ? wt.data() : p.D.data();
    tw.clear();
    for (int32_t i = 0; i < G->numtailcol; i++) tw.push_back(x[G->tailcol[i]]);
    // Dense block data: the stored heights, the tails scaled by sqrt(D).
    int64_t k = 0, o = 0;
    for (int32_t bl = 0; bl < G->numdenblk; bl++)
      for (int32_t i = 0; i < G->denblkcnt[bl]; i++, k++) {
        const int32_t aa = G->denblkpair[2 * k], pad = G->denblkpair[2 * k + 1];
        std::fill(data.begin() + o, data.begin() + o + pad, 0.0);
        e.T->dscalcopy64(aa - pad, G->denval + G->denvalbeg[k], 1, data.data() + o + pad, 1,
                         std::sqrt(x[G->denblkcol[k]]));
        o += aa;
      }
    double el, tt[5];
    ipfac_pushnumcols(G, x, nullptr, acol, arow, nullptr, nullptr, nullptr, perm.data(), G->numpushcol,
                      G->pushcol, G->numpushpanel, G->pushpanelptr, G->numdenblk, G->denblkcol, G->denblkcnt,
                      G->denblkpair, G->numtailcol, G->tailcol, G->tailpair, &L, Lower::column, &el, 0,
                      G->iworksize, iw, 0, G->dworksize, dw.data());
    st = ipfac_pushdenseblks(G, G->numdenblk, G->denblkcnt, G->denblkpair, sign.data(), G->denblksub, data.data(),
                             G->numdenpanel, G->denpanelptr, G->numtailcol, G->taildim, tw.data(), G->tailpair,
                             G->tailsub, G->tailval, (int32_t)cb.size() - 1, cb.data(), &L, Lower::block, &tt[0],
                             &tt[1], &tt[2], &tt[3], &tt[4], 0, G->iworksize, iw, 0, G->dworksize, dw.data());
    if (rep > 0) r.fg = std::min(r.fg, now() - t0);
  }
  double big = 0, err = 0;
  for (size_t q = 0; q < ref.size(); q++) big = std::max(big, std::fabs(ref[q]));
  for (size_t q = 0; q < ref.size(); q++) err = std::max(err, std::fabs(ref[q] - L.val[q]));
  r.diff = err / (big > 0 ? big : 1);
  spmat_free(&arow);
  spmat_free(&acol);
  ipfac_destroy(&G);
  threading_delete(&pool);
  return r;
}

void formrow(const char *name, const Cols &a, double *logsum, int32_t *count) {
  if (a.m == 0) {
    printf("%-12s (not read)\n", name);
    return;
  }
  Problem p = withscaling(withslacks(a), 7);
  printf("%-12s %7d %7d %8lld", name, p.a.m, p.a.n, (long long)p.a.nnz());
  for (int32_t t = 0; t < 2; t++) {
    FormTiming f = formation(p, t == 0 ? 1 : 4);
    printf(" | %8.4f %8.4f %5.2f %3d %4d %7.1e", f.live, f.fg, f.fg / f.live, f.blocks, f.tail, f.diff);
    logsum[t] += std::log(f.fg / f.live);
    count[t]++;
  }
  printf("\n");
  fflush(stdout);
}

// The first-generation factorization on t threads: seconds of slot 3, dense
// columns, and the BV'*BV step's flops and seconds of the fastest run.
struct Gen1 {
  double t = 1e30, bvflops = 0, bvtime = 0;
  int32_t nd = 0, status = 0;
};
Gen1 gen1factor(const Problem &p, int32_t threads) {
  const Cols &a = p.a;
  ipfacbench::Env e(a);
  threading *pool = nullptr;
  int32_t st = 0;
  threading_create(e.sys, &pool, threads, &st);
  ipfac *F = ipfac_create(e.sys, e.pool, e.pool2, e.T, pool, 0, a.m, a.n, 0, 0, 0, 1);
  ipfac_setiparam(F, 2, 1);
  Gen1 r;
  r.status = F->op.fgsetup(F, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, e.acol, e.arow, nullptr, nullptr);
  if (r.status == 0) {
    const int64_t m = a.m, t = F->numtasks, nd = F->numdense;
    std::vector<int32_t> iw((size_t)(F->iworksize + 3 * m * t + F->denseiwork * t + 64));
    std::vector<double> dw((size_t)(F->dworksize + 3 * F->densenz + (F->rowclassblk * nd + 8) * t +
                                    F->rowclasswork * t + F->densedwork * t + nd * nd + 4 * m + 4096));
    r.nd = F->numdense;
    for (int32_t rep = 0; rep <= reps && r.status == 0; ++rep) {
      const double t53 = sysenv_timetodouble(&F->tinf[53]);
      int64_t dused = 0;
      double t0 = now();
      r.status = F->op.fgfactor(F, 1, p.D.data(), nullptr, nullptr, nullptr, 0.0, nullptr, nullptr, e.acol, e.arow,
                                nullptr, nullptr, nullptr, nullptr, 0, (int64_t)iw.size(), iw.data(), &dused,
                                (int64_t)dw.size(), dw.data());
      const double el = now() - t0;
      if (rep > 0 && el < r.t) r.t = el, r.bvtime = sysenv_timetodouble(&F->tinf[53]) - t53;
    }
    if (nd > 1)
      for (int32_t k = 0; k < a.m; ++k) r.bvflops += (double)F->denserowpat->nzs[k] * (F->denserowpat->nzs[k] + 1);
  }
  ipfac_destroy(&F);
  threading_delete(&pool);
  return r;
}

// The live factorization (slot 12) on t workers.
double livefactor(const Problem &p, int32_t threads, int32_t *status) {
  const Cols &a = p.a;
  parallel_setnumworkers(threads);
  ipfacbench::Env e(a);
  ipfac *F = ipfac_create(e.sys, e.pool, e.pool2, e.T, nullptr, threads > 1 ? 1 : 0, a.m, a.n, 0, 0, 0, 0);
  double best = 1e30;
  *status = F->op.setup(F, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, e.acol, e.arow, nullptr, nullptr);
  for (int32_t rep = 0; rep <= reps && *status == 0; ++rep) {
    double t0 = now();
    *status = F->op.factor(F, p.D.data(), nullptr, nullptr, nullptr, nullptr, nullptr, e.acol, e.arow, nullptr, 0,
                           nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (rep > 0) best = std::min(best, now() - t0);
  }
  ipfac_destroy(&F);
  return best;
}

int gen1table(const std::string &dir, const char *filter) {
  printf("%-10s %6s %7s %4s | %10s %10s %6s %7s | %10s %10s %6s %7s\n", "problem", "m", "n", "nd", "slot3 1t", "live 1t",
         "ratio", "BV GF", "slot3 4t", "live 4t", "ratio", "BV GF");
  double logs[2] = {0, 0};
  int cnt[2] = {0, 0};
  for (const char *name : {"afiro", "sc205", "scfxm3", "25fv47", "80bau3b", "bnl2", "cycle", "d2q06c", "degen3",
                           "greenbea", "maros-r7", "pilot87", "woodw", "dfl001", "fit1p", "fit2p"}) {
    if (filter && std::string(name).find(filter) == std::string::npos) continue;
    Cols a = ipfacbench::netlib(dir + "/" + name + ".mps.gz");
    if (a.m == 0) continue;
    Problem p = withscaling(withslacks(a), 7);
    printf("%-10s %6d %7d", name, p.a.m, p.a.n);
    int32_t col = 0;
    for (int32_t threads : {1, 4}) {
      Gen1 g = gen1factor(p, threads);
      int32_t ls = 0;
      const double lt = livefactor(p, threads, &ls);
      if (col++ == 0) printf(" %4d |", g.nd);
      if (g.status != 0 || ls != 0) {
        printf(" status %d %d |", g.status, ls);
        continue;
      }
      const double gf = g.bvtime > 0 ? g.bvflops / g.bvtime * 1e-9 : 0.0;
      printf(" %10.5f %10.5f %6.2f %7.2f |", g.t, lt, g.t / lt, gf);
      logs[threads > 1] += std::log(g.t / lt), cnt[threads > 1]++;
    }
    printf("\n");
    fflush(stdout);
  }
  for (int32_t k = 0; k < 2; k++)
    if (cnt[k] > 0) printf("geometric mean slot 3 / live, %d thread%s: %.3f over %d\n", k ? 4 : 1, k ? "s" : "", std::exp(logs[k] / cnt[k]), cnt[k]);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (getenv("BENCH_GEN1")) return gen1table(argc > 1 ? argv[1] : "../shared/data/netlib", argc > 2 ? argv[2] : nullptr);
  const char *th = getenv("BENCH_THREADS"), *rp = getenv("BENCH_REPS");
  if (rp) reps = atoi(rp) > 0 ? atoi(rp) : 1;
  parallel_setnumworkers(th ? atoi(th) : 8);
  printf("ipfac with %d workers; fastest of %d runs, seconds of one iteration (factor, solve)\n",
         parallel_getnumworkers(), reps);
  printf("%-12s %7s %7s %8s %10s %10s | %15s | %15s | %15s | %11s | %7s\n", "problem", "m", "n", "nnz(A)", "nnzL ipfac",
         "nnzL chm", "ipfac fac sol", "chm(perm) f s", "chm(own) f s", "ratio p/o", "dy diff");
  struct Gen {
    const char *name;
    int32_t m, n, k;
  } gens[] = {{"gen-5k", 5000, 12000, 3}, {"gen-20k", 20000, 50000, 3}, {"gen-50k", 50000, 120000, 2}};
  const char *filter = argc > 2 ? argv[2] : nullptr;
  auto want = [&](const char *name) { return !filter || std::string(name).find(filter) != std::string::npos; };
  if (getenv("BENCH_FORM")) {
    printf("\nformation of A D A' in seconds, fastest of %d runs: live Schur product, first generation, ratio,\n"
           "dense blocks, trailing dimension, relative difference from the direct sum; 1 thread | 4 threads\n",
           reps);
    double logsum[2] = {0, 0};
    int32_t count[2] = {0, 0};
    struct Dense {
      const char *name;
      int32_t m, n, k, full;
    } dgens[] = {{"gen-d-2k", 2000, 6000, 3, 4}, {"gen-d-4k", 4000, 12000, 3, 2}, {"gen-5k", 5000, 12000, 3, 0}};
    for (const Dense &g : dgens)
      if (want(g.name)) formrow(g.name, ipfacbench::randomlp(g.m, g.n, g.k, g.full, 1), logsum, count);
    const std::string dir = argc > 1 ? argv[1] : "../shared/data/netlib";
    for (const char *name : {"dfl001", "pilot87", "d2q06c", "fit2p", "fit2d", "maros-r7", "degen3"})
      if (want(name)) formrow(name, ipfacbench::netlib(dir + "/" + name + ".mps.gz"), logsum, count);
    for (int32_t t = 0; t < 2; t++)
      if (count[t] > 0)
        printf("geometric mean of first generation / live, %d thread%s: %.3f\n", t == 0 ? 1 : 4, t ? "s" : "",
               std::exp(logsum[t] / count[t]));
    return 0;
  }
  for (const Gen &g : gens)
    if (want(g.name)) row(g.name, ipfacbench::randomlp(g.m, g.n, g.k, 0, 1));
  const std::string dir = argc > 1 ? argv[1] : "../shared/data/netlib";
  for (const char *name : {"dfl001", "pilot87", "d2q06c", "fit2p", "fit2d", "maros-r7", "degen3"})
    if (want(name)) row(name, ipfacbench::netlib(dir + "/" + name + ".mps.gz"));
  return 0;
}
