// Convex QPs of the shared Maros-Meszaros set through LRX_optimize (one
// thread by default) beside CVXOPT's solvers.qp (python3-cvxopt) on the same data,
// written for it as triplets of min 1/2 x'Px + q'x s.t. Gx <= h, Ax = b.
// Per problem: both times, both objectives against optima.tsv (with the
// values decided by arithmetic where it disagrees with the files), the
// statuses, and for an OPTIMAL end of ours the worst of the optimality
// conditions measured on the task (maroskkt.h) as a multiple of its limit
// ("FALSE" beside an OPTIMAL end that fails them); then the problems each
// solves to 1e-6 and the shifted geometric means (shift 1 s) of the times
// over the problems both solve.
//   bench_qp [--no-peer] [--no-presolve] [--threads N] [NAME ...]   (default every file; --no-peer
//   skips CVXOPT, --no-presolve solves ours without presolve, --threads N
//   solves ours with N threads, 1 by default;
//   data from $LYRAX_SHARED_DATA_DIR/maros
//   or ../shared/data/maros beside the source tree; 300 s limit per solve)
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "lyrax.h"
#include "support/maroskkt.h"
#include "support/marosoptima.h"

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The directory of this file (the peer's script lies beside it).
std::string benchdir() {
  const std::string src = __FILE__;
  return src.substr(0, src.find_last_of('/') + 1);
}

std::string datadir() {
  if (const char *d = std::getenv("LYRAX_SHARED_DATA_DIR")) return std::string(d) + "/maros";
  return benchdir() + "../../shared/data/maros";
}

// The task as the triplet file qp_cvxopt.py reads.
bool writetriplets(LRXtask_t t, const std::string &path) {
  int32_t m = 0, n = 0;
  double c0 = 0.0;
  LRX_getnumcon(t, &m);
  LRX_getnumvar(t, &n);
  LRX_getcfix(t, &c0);
  std::vector<double> c(n), blc(m), buc(m), blx(n), bux(n);
  std::vector<int32_t> bkc(m), bkx(n);
  LRX_getcslice(t, 0, n, c.data());
  LRX_getconboundslice(t, 0, m, bkc.data(), blc.data(), buc.data());
  LRX_getvarboundslice(t, 0, n, bkx.data(), blx.data(), bux.data());
  struct Trips {
    std::vector<int32_t> i, j;
    std::vector<double> v;
    std::vector<double> rhs;
    int32_t rows = 0;
    void row(const std::vector<int32_t> &sub, const std::vector<double> &val, int32_t nz, double sign, double r) {
      for (int32_t e = 0; e < nz; e++) i.push_back(rows), j.push_back(sub[e]), v.push_back(sign * val[e]);
      rhs.push_back(sign * r);
      rows++;
    }
  } A, G, P;
  std::vector<int32_t> sub(n + 1);
  std::vector<double> val(n + 1);
  for (int32_t r = 0; r < m; r++) {
    int32_t nz = 0;
    LRX_getarow(t, r, &nz, sub.data(), val.data());
    const int32_t k = bkc[r];
    if (k == LRX_BK_FX) A.row(sub, val, nz, 1.0, blc[r]);
    if (k == LRX_BK_UP || k == LRX_BK_RA) G.row(sub, val, nz, 1.0, buc[r]);
    if (k == LRX_BK_LO || k == LRX_BK_RA) G.row(sub, val, nz, -1.0, blc[r]);
  }
  for (int32_t j = 0; j < n; j++) {
    const std::vector<int32_t> s = {j};
    const std::vector<double> one = {1.0};
    const int32_t k = bkx[j];
    if (k == LRX_BK_FX) A.row(s, one, 1, 1.0, blx[j]);
    if (k == LRX_BK_UP || k == LRX_BK_RA) G.row(s, one, 1, 1.0, bux[j]);
    if (k == LRX_BK_LO || k == LRX_BK_RA) G.row(s, one, 1, -1.0, blx[j]);
  }
  const lyraxtest::QobjTriplets q = lyraxtest::maros_qobj(t);
  for (size_t e = 0; e < q.v.size(); e++) {
    P.i.push_back(q.i[e]), P.j.push_back(q.j[e]), P.v.push_back(q.v[e]);
    if (q.i[e] != q.j[e]) P.i.push_back(q.j[e]), P.j.push_back(q.i[e]), P.v.push_back(q.v[e]);
  }
  FILE *f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  std::fprintf(f, "%d %d %d %.17g\n", n, A.rows, G.rows, c0);
  for (double x : c) std::fprintf(f, "%.17g\n", x);
  auto trips = [&](const Trips &T) {
    std::fprintf(f, "%zu\n", T.v.size());
    for (int32_t x : T.i) std::fprintf(f, "%d\n", x);
    for (int32_t x : T.j) std::fprintf(f, "%d\n", x);
    for (double x : T.v) std::fprintf(f, "%.17g\n", x);
  };
  trips(P);
  trips(A);
  for (double x : A.rhs) std::fprintf(f, "%.17g\n", x);
  trips(G);
  for (double x : G.rhs) std::fprintf(f, "%.17g\n", x);
  return std::fclose(f) == 0;
}

struct Run {
  double seconds = NAN, obj = NAN;
  std::string status = "-";
  std::string kkt;  // the worst optimality measure of an OPTIMAL end
  bool falseoptimal = false;
};

Run runcvxopt(const std::string &file) {
  Run r;
  const std::string cmd = "OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 timeout 300 /usr/bin/python3 " + benchdir() + "qp_cvxopt.py " + file;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[512] = {0};
  char status[128] = {0};
  if (std::fgets(buf, sizeof buf, p) && std::sscanf(buf, "status %127s objective %lf seconds %lf", status, &r.obj,
                                                    &r.seconds) == 3)
    r.status = status;
  else
    r.status = "timeout";
  pclose(p);
  return r;
}

Run runlyrax(LRXtask_t t, bool presolve, int32_t threads) {
  Run r;
  if (!presolve) LRX_putintparam(t, LRX_IPAR_PRESOLVE_USE, LRX_PRESOLVE_MODE_OFF);
  LRX_putintparam(t, LRX_IPAR_NUM_THREADS, threads);
  LRX_putdouparam(t, LRX_DPAR_OPTIMIZER_MAX_TIME, 300.0);
  const double t0 = now();
  const int32_t res = LRX_optimize(t);
  r.seconds = now() - t0;
  int32_t solsta = 0;
  LRX_getsolsta(t, LRX_SOL_ITR, &solsta);
  LRX_getprimalobj(t, LRX_SOL_ITR, &r.obj);
  r.status = res == 0 ? (solsta == LRX_SOL_STA_OPTIMAL ? "optimal" : "solsta" + std::to_string(solsta))
                      : "res" + std::to_string(res);
  if (res == 0 && solsta == LRX_SOL_STA_OPTIMAL) {
    const lyraxtest::MarosKkt k = lyraxtest::maros_kkt(t);
    char buf[96];
    std::snprintf(buf, sizeof buf, "kkt %.3g", k.worst());
    r.kkt = buf;
    // Every measure beyond its limit, with where it is worst.
    for (const auto &[what, m] : k.measures())
      if (m->ratio > 1.0) {
        std::snprintf(buf, sizeof buf, " [%s %.3g at %d]", what, m->ratio, m->at);
        r.kkt += buf;
      }
    r.falseoptimal = !k.holds();
  }
  return r;
}

// Ended optimal and within 1e-6 (relative, at least absolute) of the collection's optimum.
bool solved(const Run &r, double fstar) {
  return r.status == "optimal" && std::fabs(r.obj - fstar) <= 1e-6 * std::fmax(1.0, std::fabs(fstar));
}

double sgm(const std::vector<double> &t) {
  double s = 0.0;
  for (double x : t) s += std::log(x + 1.0);
  return t.empty() ? NAN : std::exp(s / (double)t.size()) - 1.0;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string dir = datadir();
  const std::map<std::string, double> fstar = lyraxtest::maros_optima(dir + "/optima.tsv");
  std::vector<std::string> names;
  bool peer = true, presolve = true;
  int32_t threads = 1;
  for (int a = 1; a < argc; a++) {
    if (std::string(argv[a]) == "--no-peer")
      peer = false;
    else if (std::string(argv[a]) == "--threads" && a + 1 < argc)
      threads = std::atoi(argv[++a]);
    else if (std::string(argv[a]) == "--no-presolve")
      presolve = false;
    else
      names.push_back(argv[a]);
  }
  if (names.empty())
    for (const auto &[name, v] : fstar) names.push_back(name);
  char tmpl[] = "/tmp/bench_qp_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string tmp = tmpl;
  LRXenv_t env = nullptr;
  if (LRX_makeenv(&env, nullptr) != 0) return 1;
  std::printf("%-10s %10s %-12s %10s | %10s %-18s %10s\n", "problem", "lyrax s", "status", "rel err", "cvxopt s",
              "status", "rel err");
  int32_t oursolved = 0, theirsolved = 0, theirsonly = 0, falseoptimal = 0;
  std::vector<double> ours, theirs;
  for (const std::string &name : names) {
    auto it = fstar.find(name);
    if (it == fstar.end()) continue;
    LRXtask_t t = nullptr;
    LRX_maketask(env, 0, 0, &t);
    // Some files need fixed columns (names with blanks, empty fields).
    LRX_putintparam(t, LRX_IPAR_READ_MPS_FORMAT, LRX_MPS_FORMAT_STRICT);
    if (LRX_readdata(t, (dir + "/" + name + ".qps.gz").c_str()) != 0) {
      std::printf("%-10s unreadable\n", name.c_str());
      LRX_deletetask(&t);
      continue;
    }
    const std::string file = tmp + "/" + name + ".txt";
    writetriplets(t, file);
    const Run L = runlyrax(t, presolve, threads);
    LRX_deletetask(&t);
    const Run C = peer ? runcvxopt(file) : Run{};
    std::remove(file.c_str());
    const double f = it->second, sc = std::fmax(1.0, std::fabs(f));
    const bool ls = solved(L, f), cs = solved(C, f);
    oursolved += ls;
    theirsolved += cs;
    theirsonly += cs && !ls;
    if (ls && cs) ours.push_back(L.seconds), theirs.push_back(C.seconds);
    falseoptimal += L.falseoptimal;
    std::printf("%-10s %10.3f %-12s %10.1e | %10.3f %-18s %10.1e  %s%s\n", name.c_str(), L.seconds, L.status.c_str(),
                std::fabs(L.obj - f) / sc, C.seconds, C.status.c_str(), std::fabs(C.obj - f) / sc, L.kkt.c_str(),
                L.falseoptimal ? " FALSE" : "");
    std::fflush(stdout);
  }
  rmdir(tmp.c_str());
  LRX_deleteenv(&env);
  std::printf("solved to 1e-6: lyrax %d, cvxopt %d, cvxopt only %d; lyrax OPTIMAL failing the conditions %d\n",
              oursolved, theirsolved, theirsonly, falseoptimal);
  const double a = sgm(ours), b = sgm(theirs);
  std::printf("shifted geometric mean (1 s) over %zu solved by both: lyrax %.4f s, cvxopt %.4f s, ratio %.3f\n",
              ours.size(), a, b, a / b);
  return 0;
}
