// The dual and the primal simplex from a cold start (no presolve, no
// scaling) on the Netlib LPs beside CLP's (`clp <f> -presolve off
// -dualsimplex` and `-primalsimplex`, coinor-clp): iterations and seconds
// per problem and optimizer.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "benchtime.h"
#include "cpub/bufenv.h"
#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lu/ludat.h"
#include "lyrax.h"
#include "math/mathenv.h"
#include "simplex/dsimplex.h"
#include "simplex/psimplex.h"
#include "simplex/simplex.h"

namespace {

struct Lp {
  int32_t m = 0, n = 0;
  std::vector<int32_t> bkc, bkx;
  std::vector<double> blc, buc, blx, bux, c;
  double cfix = 0.0;
  std::vector<int64_t> beg, end;
  std::vector<int32_t> sub;
  std::vector<double> val;
};

bool readlp(const std::string &file, Lp &p) {
  LRXenv_t env = nullptr;
  LRXtask_t t = nullptr;
  if (LRX_makeenv(&env, nullptr) || LRX_maketask(env, 0, 0, &t)) return false;
  LRX_putintparam(t, LRX_IPAR_READ_MPS_FORMAT, LRX_MPS_FORMAT_STRICT);
  const bool ok = LRX_readdata(t, file.c_str()) == 0;
  if (ok) {
    LRX_getnumcon(t, &p.m);
    LRX_getnumvar(t, &p.n);
    p.bkc.resize(p.m), p.blc.resize(p.m), p.buc.resize(p.m);
    p.bkx.resize(p.n), p.blx.resize(p.n), p.bux.resize(p.n), p.c.resize(p.n);
    for (int32_t i = 0; i < p.m; i++) LRX_getconbound(t, i, &p.bkc[i], &p.blc[i], &p.buc[i]);
    for (int32_t j = 0; j < p.n; j++) LRX_getvarbound(t, j, &p.bkx[j], &p.blx[j], &p.bux[j]), LRX_getcj(t, j, &p.c[j]);
    LRX_getcfix(t, &p.cfix);
    int32_t sense = 0;
    LRX_getobjsense(t, &sense);
    if (sense == LRX_OBJECTIVE_SENSE_MAXIMIZE) {
      for (double &v : p.c) v = -v;
      p.cfix = -p.cfix;
    }
    std::vector<int32_t> s(p.m > 0 ? p.m : 1);
    std::vector<double> v(p.m > 0 ? p.m : 1);
    for (int32_t j = 0; j < p.n; j++) {
      int32_t nz = 0;
      LRX_getacol(t, j, &nz, s.data(), v.data());
      p.beg.push_back((int64_t)p.sub.size());
      for (int32_t q = 0; q < nz; q++) p.sub.push_back(s[q]), p.val.push_back(v[q]);
      p.end.push_back((int64_t)p.sub.size());
    }
    if (p.sub.empty()) p.sub.push_back(0), p.val.push_back(0.0);
  }
  LRX_deletetask(&t);
  LRX_deleteenv(&env);
  return ok;
}

// One cold run of the dual (primal 0) or the primal simplex: iterations,
// seconds, objective and solution status.
void simplexrun(const Lp &p, int32_t primal, int32_t *iters, double *secs, double *obj, int32_t *solsta) {
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  bufenv *pool = bufenv_create(sys, 64, 0);
  mathenv *menv = mathenv_create(sys, pool);
  const int32_t m = p.m, n = p.n;
  std::vector<int64_t> beg = p.beg, end = p.end;
  std::vector<int32_t> sub = p.sub;
  std::vector<double> val = p.val;
  spmat a{};
  a.sys = sys, a.math = menv;
  a.maxnvec = a.nvec = n, a.maxvlen = a.vlen = m;
  a.nzalloc = a.maxsze = a.ffree = (int64_t)sub.size();
  a.borrowed = 1, a.beg = beg.data(), a.end = end.data(), a.sub = sub.data(), a.val = val.data();
  spmat *at = nullptr;
  spmat_transpose(&a, nullptr, 0, 0, &at);
  simparam par{};
  simstat stat{};
  simplex_initsettings(&par);
  simplex_initstate(sys, &stat);
  stat.kind = primal ? 1 : 2;
  ludat *lu = nullptr;
  ludat_create(sys, m, m, &lu);
  std::vector<int32_t> bkc = p.bkc, bkx = p.bkx, skc(m), skx(n), head(m);
  std::vector<double> blc = p.blc, buc = p.buc, blx = p.blx, bux = p.bux, c = p.c, cc(m, 0.0);
  std::vector<double> xc(m), xx(n), y(m), slc(m), suc(m), slx(n), sux(n), xb(m), rw(m, 1.0), cw(n, 1.0);
  int64_t s1, s2, s3, s4;
  simplex_worksizes(m, n, &s1, &s2, &s3, &s4);
  std::vector<int32_t> i1(s1 + 1), i2(s2 + 1);
  std::vector<double> d1(s3 + 1), d2(s4 + 1);
  int32_t prosta = 0, wk = 2;
  const double t0 = benchtime_now();
  if (primal)
    psimplex_optimize(sys, nullptr, &par, &stat, 0, 0, 1.0, 0.0, 0, m, n, nullptr, nullptr, cc.data(), c.data(), &a,
                      &at, bkc.data(), blc.data(), buc.data(), bkx.data(), blx.data(), bux.data(), &prosta, solsta,
                      skc.data(), skx.data(), xc.data(), xx.data(), y.data(), slc.data(), suc.data(), slx.data(),
                      sux.data(), head.data(), xb.data(), rw.data(), cw.data(), lu, nullptr, nullptr, s1, i1.data(), s2,
                      i2.data(), s3, d1.data(), s4, d2.data());
  else
    dsimplex_optimize(sys, nullptr, &par, &stat, 0, 0, 1.0, 0.0, 0, m, n, nullptr, nullptr, cc.data(), c.data(), &a,
                      &at, bkc.data(), blc.data(), buc.data(), bkx.data(), blx.data(), bux.data(), &prosta, solsta,
                      skc.data(), skx.data(), xc.data(), xx.data(), y.data(), slc.data(), suc.data(), slx.data(),
                      sux.data(), head.data(), xb.data(), &wk, rw.data(), cw.data(), lu, nullptr, nullptr, s1,
                      i1.data(), s2, i2.data(), s3, d1.data(), s4, d2.data());
  *secs = benchtime_now() - t0;
  *iters = stat.counters[1][0] + stat.counters[2][0];
  double f = p.cfix;
  for (int32_t j = 0; j < n; j++) f += p.c[j] * xx[j];
  *obj = f;
  ludat_destroy(&lu);
  spmat_free(&at);
  mathenv_free(&menv);
  bufenv_delete(&pool);
  sysenv_delete(&sys);
}

bool clprun(const std::string &file, const char *method, int32_t *iters, double *secs) {
  if (file.find('\'') != std::string::npos) return false;
  const std::string cmd = "clp '" + file + "' -presolve off " + method + " 2>&1";
  FILE *pipe = popen(cmd.c_str(), "r");
  if (!pipe) return false;
  std::string out;
  char buf[4096];
  while (fgets(buf, sizeof buf, pipe)) out += buf;
  pclose(pipe);
  std::smatch mt;
  if (!std::regex_search(out, mt, std::regex("- ([0-9]+) iterations time ([0-9.]+)"))) return false;
  *iters = std::atoi(mt[1].str().c_str());
  *secs = std::atof(mt[2].str().c_str());
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  // Run from the worktree: bench_simplex [netlib dir [problem]].
  const std::string dir = argc > 1 ? argv[1] : "../shared/data/netlib";
  std::ifstream in(dir + "/optima.tsv");
  std::string line;
  std::getline(in, line);
  std::printf("%-10s | %8s %8s %8s %8s %2s %7s | %8s %8s %8s %8s %2s %7s\n", "problem", "dual it", "seconds",
              "clp it", "clp s", "st", "rel.err", "prim it", "seconds", "clp it", "clp s", "st", "rel.err");
  double logratio[2] = {0.0, 0.0};
  int32_t counted[2] = {0, 0};
  while (std::getline(in, line)) {
    std::istringstream ss(line);
    std::string name;
    double want = 0.0;
    if (!(ss >> name >> want)) continue;
    if (argc > 2 && name != argv[2]) continue;
    Lp p;
    const std::string file = dir + "/" + name + ".mps.gz";
    if (!readlp(file, p)) continue;
    std::printf("%-10s", name.c_str());
    for (int32_t primal = 0; primal < 2; primal++) {
      int32_t it = 0, solsta = 0, cit = -1;
      double secs = 0.0, obj = 0.0, csecs = -1.0;
      simplexrun(p, primal, &it, &secs, &obj, &solsta);
      clprun(file, primal ? "-primalsimplex" : "-dualsimplex", &cit, &csecs);
      std::printf(" | %8d %8.3f %8d %8.3f %2d %7.1e", it, secs, cit, csecs, solsta,
                  std::fabs(obj - want) / std::fmax(1.0, std::fabs(want)));
      if (csecs > 0.0 && secs > 0.0 && solsta == 1) {
        logratio[primal] += std::log(std::fmax(secs, 1e-3) / std::fmax(csecs, 1e-3));
        counted[primal]++;
      }
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  for (int32_t primal = 0; primal < 2; primal++)
    if (counted[primal] > 0)
      std::printf("%s: geometric mean of seconds over clp's (1 ms floor) %.3f over %d LPs\n",
                  primal ? "primal" : "dual", std::exp(logratio[primal] / counted[primal]), counted[primal]);
  return 0;
}
