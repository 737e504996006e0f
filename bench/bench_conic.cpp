// The conic road on the shared data sets, one thread, beside the reference
// solvers in one run: SDPLIB problems (through sdpa2cbf) beside csdp and SDPA, CBLIB
// second-order problems beside CVXOPT's conelp (tests/support/cbf_cvxopt.py),
// then the remaining sets without a peer: the Netlib LPs with the conic
// optimizer against their optima, and the small exponential files with
// HMCR-n20-m400 by a proof of optimality. The SDPLIB and CBLIB tables also
// time ours on all cores (LRX_IPAR_NUM_THREADS 0, column "all"). Times are wall clock: the library's
// LRX_DINF_OPTIMIZER_TIME, the peers' whole process (read and start-up included).
// Peers run under 120 s (csdp, SDPA) and 300 s (CVXOPT) limits; the
// summaries give solved counts and shifted geometric means (shift 1 s).
// Run with OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1.
// Usage: bench_conic [shared data dir [set [nopresolve]]], set one of sdplib, socp, netlib, exp (all when
// absent or "all"); nopresolve runs ours with LRX_IPAR_PRESOLVE_USE off.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/support/sdpa2cbf.cpp"
#include "benchtime.h"
#include "lyrax.h"

namespace {

std::string datadir = LYRAX_SHARED_DATA_DIR;

std::map<std::string, std::vector<std::string>> table(const std::string &rel) {
  std::map<std::string, std::vector<std::string>> out;
  std::ifstream in(datadir + "/" + rel);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::stringstream ss(line);
    std::vector<std::string> f;
    std::string x;
    while (std::getline(ss, x, '\t')) f.push_back(x);
    if (!f.empty()) out[f[0]] = f;
  }
  return out;
}

struct Run {
  int r = -1, solsta = -1, iter = 0, dual = 0;
  double pobj = NAN, dobj = NAN, time = NAN, pviol = NAN, dviol = NAN;
};

bool nopresolve = false;  // ours without presolve

// threads: LRX_IPAR_NUM_THREADS (1 one thread, 0 all cores).
Run solve(const std::string &path, bool tight = false, int threads = 1) {
  Run out;
  LRXenv_t env = nullptr;
  LRXtask_t t = nullptr;
  if (LRX_makeenv(&env, nullptr) || LRX_maketask(env, 0, 0, &t)) return out;
  LRX_putintparam(t, LRX_IPAR_READ_MPS_FORMAT, LRX_MPS_FORMAT_STRICT);
  LRX_putintparam(t, LRX_IPAR_NUM_THREADS, threads);
  LRX_putintparam(t, LRX_IPAR_OPTIMIZER, LRX_OPTIMIZER_CONIC);
  if (nopresolve) LRX_putintparam(t, LRX_IPAR_PRESOLVE_USE, LRX_PRESOLVE_MODE_OFF);
  if (tight)
    for (int par : {LRX_DPAR_INTPNT_CO_TOL_PFEAS, LRX_DPAR_INTPNT_CO_TOL_DFEAS, LRX_DPAR_INTPNT_CO_TOL_REL_GAP})
      LRX_putdouparam(t, par, 1e-10);
  if (LRX_readdata(t, path.c_str()) == 0) {
    out.r = LRX_optimize(t);
    LRX_getsolsta(t, LRX_SOL_ITR, &out.solsta);
    LRX_getdouinf(t, LRX_DINF_OPTIMIZER_TIME, &out.time);
    LRX_getintinf(t, LRX_IINF_INTPNT_ITER, &out.iter);
    LRX_getintinf(t, LRX_IINF_INTPNT_SOLVE_DUAL, &out.dual);
    double v[11];
    LRX_getsolutioninfo(t, LRX_SOL_ITR, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10]);
    out.pobj = v[0];
    out.dobj = v[6];
    out.pviol = std::fmax(std::fmax(v[1], v[2]), std::fmax(v[3], v[4]));
    out.dviol = std::fmax(std::fmax(v[7], v[8]), std::fmax(v[9], v[10]));
  }
  LRX_deletetask(&t);
  LRX_deleteenv(&env);
  return out;
}

// Runs a command, its wall time and its output.
double timed(const std::string &cmd, std::string *output) {
  const double t0 = benchtime_now();
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return NAN;
  char buf[4096];
  output->clear();
  while (fgets(buf, sizeof buf, p)) *output += buf;
  pclose(p);
  return benchtime_now() - t0;
}

double after(const std::string &text, const std::string &key) {
  const size_t p = text.find(key);
  return p == std::string::npos ? NAN : std::atof(text.c_str() + p + key.size());
}

// Shifted geometric mean (shift 1 s) of times.
struct sgm {
  double sum = 0.0;
  int count = 0;
  void add(double t) { sum += std::log(t + 1.0), count++; }
  double value() const { return count ? std::exp(sum / count) - 1.0 : NAN; }
};

// Optimality by the arithmetic: feasibility within 1e-8, relative gap within 1e-7.
bool proven(const Run &r) {
  const double scale = std::fmax(1.0, std::fabs(r.pobj));
  return r.solsta == LRX_SOL_STA_OPTIMAL && r.pviol <= 1e-8 * scale && r.dviol <= 1e-8 * scale &&
         std::fabs(r.pobj - r.dobj) / scale <= 1e-7;
}

bool within(double v, double lo, double hi, double tol) {
  return v >= lo - tol * std::fmax(1.0, std::fabs(lo)) && v <= hi + tol * std::fmax(1.0, std::fabs(hi));
}

}  // namespace

int main(int argc, char **argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc > 1) datadir = argv[1];
  const std::string only = argc > 2 && std::string(argv[2]) != "all" ? argv[2] : "";
  nopresolve = argc > 3 && std::string(argv[3]) == "nopresolve";
  const auto runs = [&](const char *set) { return only.empty() || only == set; };
  int oursolved = 0, peersolved = 0, solved = 0, total = 0;
  sgm ours, peer;
  std::string failed;
  const std::string tmp = std::filesystem::temp_directory_path() / ("bench_conic_" + std::to_string(getpid()));
  std::filesystem::create_directories(tmp);
  double sum = 0.0;
  int count = 0;

  if (runs("sdplib")) {
  printf("SDPLIB beside csdp and SDPA (seconds, limits 120 s; objective in the library's terms, reference of "
         "sdplib/optima.tsv)\n");
  printf("%-10s %4s %5s %10s %10s %10s %6s %6s %10s %18s %18s %s\n", "name", "ok", "iter", "lyrax", "all", "csdp",
         "csdp ok", "it", "sdpa", "objective", "reference", "status");
  const auto sdp = table("sdplib/optima.tsv");
  // Per instance both solve: log(1 + ours) - log(1 + csdp), its term in the
  // quotient of the shifted geometric means.
  std::vector<std::pair<std::string, double>> terms;
  for (const char *name : {"truss1", "truss2", "truss3", "truss4", "control1", "control2", "theta1", "theta2", "arch0",
                           "qap5", "mcp100", "gpp100", "infd1", "infp1"}) {
    std::string text, err;
    const std::string gz = datadir + "/sdplib/" + name + ".dat-s.gz";
    if (!lyraxtest::sdpa2cbf(gz, &text, &err)) {
      printf("%-10s conversion failed: %s\n", name, err.c_str());
      continue;
    }
    const std::string cbf = tmp + "/" + name + ".cbf", plain = tmp + "/" + name + ".dat-s";
    std::ofstream(cbf) << text;
    std::string out, sdpaout;
    timed("gzip -dc " + gz + " > " + plain, &out);
    const double tc = timed("timeout 120 csdp " + plain + " 2>&1", &out);
    const bool csdpok = out.find("Success") != std::string::npos;
    int csdpiter = 0;  // its iteration lines, "Iter:" at the start of a line
    for (size_t p = out.find("Iter:"); p != std::string::npos; p = out.find("Iter:", p + 1))
      csdpiter += p == 0 || out[p - 1] == '\n';
    const double ts = timed("timeout 120 sdpa " + plain + " " + tmp + "/sdpa.out 2>&1", &sdpaout);
    const Run r = solve(cbf), all = solve(cbf, false, 0);
    const bool cert = std::string(name).rfind("inf", 0) == 0;
    const double ref = sdp.count(name) ? std::atof(sdp.at(name)[7].c_str()) : NAN;
    const bool ok = cert ? r.solsta == (name[3] == 'd' ? LRX_SOL_STA_PRIM_INFEAS_CER : LRX_SOL_STA_DUAL_INFEAS_CER)
                         : r.solsta == LRX_SOL_STA_OPTIMAL && within(r.pobj, ref, ref, 1e-6);
    printf("%-10s %4s %5d %10.3f %10.3f %10.3f %6s %6d %10.3f %18.10e %18.10e %d/%d\n", name, ok ? "yes" : "NO",
           r.iter, r.time, all.time, tc, csdpok ? "yes" : "no", csdpiter, ts, r.pobj, ref, r.r, r.solsta);
    oursolved += ok, peersolved += csdpok;
    if (ok && csdpok) ours.add(r.time), peer.add(tc), terms.push_back({name, std::log1p(r.time) - std::log1p(tc)});
    if (ok && csdpok && !cert) sum += std::log(r.time / tc), count++;
  }
  if (count) printf("geometric mean of lyrax/csdp time over the solved: %.3f\n", std::exp(sum / count));
  printf("solved: lyrax %d, csdp %d; shifted geometric means (1 s) over the %d both solve: lyrax %.3f s, csdp %.3f s, "
         "ratio %.3f\n",
         oursolved, peersolved, ours.count, ours.value(), peer.value(), ours.value() / peer.value());
  double gap = 0.0;
  for (const auto &t : terms) gap += t.second;
  printf("share of each instance in the gap of the shifted means (sum of log(1 + lyrax) - log(1 + csdp) %+.4f):", gap);
  for (const auto &t : terms) printf(" %s %+.0f%%", t.first.c_str(), gap != 0.0 ? 100.0 * t.second / gap : 0.0);
  printf("\n");
  }

  if (runs("socp")) {
  printf("\nCBLIB second-order problems beside CVXOPT conelp (seconds; interval of cblib/socp/refs.tsv; proof: "
         "ours passes the optimality arithmetic, report only)\n");
  printf("%-20s %4s %5s %10s %10s %10s %18s %18s %-9s %s\n", "name", "ok", "iter", "lyrax", "all", "cvxopt",
         "objective", "cvxopt obj", "status", "proof");
  sum = 0.0;
  count = 0;
  const auto socp = table("cblib/socp/refs.tsv");
  oursolved = peersolved = 0;
  ours = sgm{}, peer = sgm{};
  for (const char *name : {"sambal", "nql30", "qssp30", "chainsing_1000_1", "chainsing_1000_2", "chainsing_1000_3",
                           "sched_50_50_orig", "sched_50_50_scaled"}) {
    const std::string path = datadir + "/cblib/socp/" + name + ".cbf.gz";
    std::string out;
    const double tc = timed(std::string("timeout 300 /usr/bin/python3 ") + LYRAX_SOURCE_DIR +
                                "/tests/support/cbf_cvxopt.py " + path + " 2>&1",
                            &out);
    const bool cvxok = out.find("status optimal") != std::string::npos;
    const bool tight = std::string(name) == "sambal";
    const Run r = solve(path, tight), all = solve(path, tight, 0);
    const auto &row = socp.at(name);
    bool ok = r.solsta == LRX_SOL_STA_OPTIMAL;
    if (row[6] == "INTERVAL") ok = ok && within(r.pobj, std::atof(row[4].c_str()), std::atof(row[5].c_str()), 1e-6);
    char status[32];
    snprintf(status, sizeof status, "%d/%d", r.r, r.solsta);
    printf("%-20s %4s %5d %10.3f %10.3f %10.3f %18.10e %18.10e %-9s %s\n", name, ok ? "yes" : "NO", r.iter, r.time,
           all.time, tc, r.pobj, after(out, "objective "), status, proven(r) ? "yes" : "no");
    oursolved += ok, peersolved += cvxok;
    if (ok && cvxok) ours.add(r.time), peer.add(tc), sum += std::log(r.time / tc), count++;
  }
  if (count) printf("geometric mean of lyrax/cvxopt time over the solved: %.3f\n", std::exp(sum / count));
  printf("solved: lyrax %d, cvxopt %d; shifted geometric means (1 s) over the %d both solve: lyrax %.3f s, cvxopt "
         "%.3f s, ratio %.3f\n",
         oursolved, peersolved, ours.count, ours.value(), peer.value(), ours.value() / peer.value());
  }

  if (runs("netlib")) {
  printf("\nNetlib LPs with the conic optimizer (within 1e-6 max(1, |f*|) of netlib/optima.tsv)\n");
  const auto optima = table("netlib/optima.tsv");
  double tsum = 0.0;
  for (const auto &[name, row] : optima) {
    const std::string path = datadir + "/netlib/" + name + ".mps.gz";
    if (!std::filesystem::exists(path)) continue;
    total++;
    const Run r = solve(path);
    const double f = std::atof(row[1].c_str());
    const bool ok = r.solsta == LRX_SOL_STA_OPTIMAL && std::fabs(r.pobj - f) <= 1e-6 * std::fmax(1.0, std::fabs(f));
    // The files the form choice sends to the dual, one line each.
    if (r.dual == 1)
      printf("  %-10s dual form  %-6s %8.3f s  %3d iterations  code %d  objective %.10e\n", name.c_str(),
             ok ? "solved" : "failed", r.time, r.iter, r.r, r.pobj);
    if (ok) {
      solved++;
      tsum += r.time;
    } else {
      failed += " " + name;
    }
  }
  printf("%d of %d solved, %.2f s in all for the solved; not solved:%s\n", solved, total, tsum, failed.c_str());
  }

  if (runs("exp")) {
  printf("\nExponential files up to 50 KB and HMCR-n20-m400 by a proof (feasibility 1e-8, gap 1e-7; tolerances 1e-10)\n");
  std::vector<std::string> proofs;
  for (const auto &e : std::filesystem::directory_iterator(datadir + "/cblib/exp"))
    if (e.path().string().size() > 7 && e.path().string().substr(e.path().string().size() - 7) == ".cbf.gz" &&
        std::filesystem::file_size(e.path()) <= 50 * 1024)
      proofs.push_back(e.path().string());
  std::sort(proofs.begin(), proofs.end());
  proofs.push_back(datadir + "/cblib/pow/HMCR-n20-m400.cbf.gz");
  solved = 0;
  failed.clear();
  for (const std::string &path : proofs) {
    const Run r = solve(path, true);
    const bool ok = proven(r);
    if (ok) solved++;
    else failed += " " + std::filesystem::path(path).filename().string();
  }
  printf("%d of %zu proven optimal; not:%s\n", solved, proofs.size(), failed.c_str());
  }
  std::filesystem::remove_all(tmp);
  return 0;
}
