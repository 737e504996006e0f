// The conic road on the shared data sets, one thread, beside the reference
// solvers in one run: every SDPLIB problem (through sdpa2cbf) beside csdp and
// SDPA, every CBLIB second-order problem beside CVXOPT's conelp
// (tests/support/cbf_cvxopt.py), then the sets without a peer: the Netlib LPs
// with the conic optimizer against their optima, and every exponential and
// power CBLIB file by a proof of optimality (report only). Times are wall
// clock: the library's LRX_DINF_OPTIMIZER_TIME, the peers' whole process (read
// and start-up included). csdp and SDPA run under a 120 s limit and ours under
// LRX_DPAR_OPTIMIZER_MAX_TIME 120 on SDPLIB; CVXOPT and ours under 300 s on
// CBLIB. The summaries give solved counts and shifted geometric means (shift
// 1 s) over the files both solve; the proof columns say whether ours passes
// the optimality arithmetic.
// Solved, for ours: on SDPLIB rows where CSDP reached "Success", an optimum
// within 1e-6 (relative, at least absolute) of the interval its primal and
// dual objectives bracket; on "Partial" and "Timeout" rows an optimum that
// agrees with the reference to the digits the reference gives (at least
// 1e-6); a certificate of the kind the reference names; on PROOF rows (and
// CBLIB PROOF rows) the optimality arithmetic. CBLIB INTERVAL rows: an optimum
// within 1e-6 of the interval of cblib/socp/refs.tsv, or, at the default
// tolerances, the optimality arithmetic: nql30, qssp30 and nql90 end below
// their intervals at points that pass it (nql90 without presolve or at
// tolerances 1e-10; checked also on the files' own rows and cones, and
// CVXOPT's optimum of nql30 is ours), so those intervals bound nothing. For
// the peers: csdp
// "Success" (not "Partial Success"), SDPA "pdOPT", CVXOPT "optimal".
// Run with OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1, pinned to one core.
// Usage: bench_conic [shared data dir [set [option | file ...]]], set one of
// sdplib, socp, netlib, exp (all when absent or "all"; exp takes the pow
// files too). Options: "nopresolve" runs ours with LRX_IPAR_PRESOLVE_USE off;
// "allcores" adds a column of ours on all cores (LRX_IPAR_NUM_THREADS 0).
// Any other word names a file (without its directory and extension) and
// limits the set to the files named, so that the sets can be split over
// several cores.
// BENCH_CONIC_NOPEER set in the environment runs ours alone; BENCH_CONIC_PEERS
// (a list such as "csdp,sdpa") runs only the peers it names (csdp, sdpa,
// cvxopt). A peer left out keeps its columns: "-" for its status, nan for its
// time and objective, and it counts no file as solved.
#include <unistd.h>

#include <algorithm>
#include <cctype>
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
bool allcores = false;    // also time ours on all cores
std::vector<std::string> named;  // files named on the command line (all when empty)

// Whether the peer of that name runs (BENCH_CONIC_NOPEER, BENCH_CONIC_PEERS).
bool peerruns(const std::string &peer) {
  if (std::getenv("BENCH_CONIC_NOPEER")) return false;
  const char *list = std::getenv("BENCH_CONIC_PEERS");
  if (!list) return true;
  std::stringstream ss(list);
  std::string w;
  while (std::getline(ss, w, ','))
    if (w == peer) return true;
  return false;
}

// threads: LRX_IPAR_NUM_THREADS (1 one thread, 0 all cores); maxtime: LRX_DPAR_OPTIMIZER_MAX_TIME.
Run solve(const std::string &path, bool tight, int threads, double maxtime) {
  Run out;
  LRXenv_t env = nullptr;
  LRXtask_t t = nullptr;
  if (LRX_makeenv(&env, nullptr) || LRX_maketask(env, 0, 0, &t)) return out;
  LRX_putintparam(t, LRX_IPAR_READ_MPS_FORMAT, LRX_MPS_FORMAT_STRICT);
  LRX_putintparam(t, LRX_IPAR_NUM_THREADS, threads);
  LRX_putintparam(t, LRX_IPAR_OPTIMIZER, LRX_OPTIMIZER_CONIC);
  if (maxtime > 0) LRX_putdouparam(t, LRX_DPAR_OPTIMIZER_MAX_TIME, maxtime);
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

// The word after key in text, past blanks and an equals sign ("-" when key is absent).
std::string wordafter(const std::string &text, const std::string &key) {
  size_t p = text.find(key);
  if (p == std::string::npos) return "-";
  p += key.size();
  while (p < text.size() && (text[p] == ' ' || text[p] == '=')) p++;
  size_t e = p;
  while (e < text.size() && !std::isspace((unsigned char)text[e])) e++;
  return text.substr(p, e - p);
}

// Whether a line of text starts with key.
bool linestarts(const std::string &text, const std::string &key) {
  for (size_t p = text.find(key); p != std::string::npos; p = text.find(key, p + 1))
    if (p == 0 || text[p - 1] == '\n') return true;
  return false;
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

// Half a unit of the last digit a reference value is written with, relative
// ("2.5e+01": 0.05; "1.363327e+01": 5e-7), at least 1e-6.
double digitstol(const std::string &v) {
  int digits = 0;
  bool lead = true;
  for (char ch : v) {
    if (ch == 'e' || ch == 'E') break;
    if (!std::isdigit((unsigned char)ch)) continue;
    if (lead && ch == '0') continue;
    lead = false;
    digits++;
  }
  return std::fmax(1e-6, 0.5 * std::pow(10.0, 1 - std::max(digits, 1)));
}

// The files of a directory with an extension, by name, or those named on the command line.
std::vector<std::string> files(const std::string &dir, const std::string &ext) {
  std::vector<std::string> out;
  for (const auto &e : std::filesystem::directory_iterator(datadir + "/" + dir)) {
    const std::string f = e.path().filename().string();
    if (f.size() <= ext.size() || f.substr(f.size() - ext.size()) != ext) continue;
    const std::string name = f.substr(0, f.size() - ext.size());
    if (named.empty() || std::find(named.begin(), named.end(), name) != named.end()) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

const char *solstaname(int s) {
  switch (s) {
    case LRX_SOL_STA_UNKNOWN: return "unknown";
    case LRX_SOL_STA_OPTIMAL: return "optimal";
    case LRX_SOL_STA_PRIM_FEAS: return "primfeas";
    case LRX_SOL_STA_DUAL_FEAS: return "dualfeas";
    case LRX_SOL_STA_PRIM_AND_DUAL_FEAS: return "pdfeas";
    case LRX_SOL_STA_PRIM_INFEAS_CER: return "pinfcer";
    case LRX_SOL_STA_DUAL_INFEAS_CER: return "dinfcer";
    case LRX_SOL_STA_PRIM_ILLPOSED_CER: return "pillcer";
    case LRX_SOL_STA_DUAL_ILLPOSED_CER: return "dillcer";
    default: return "?";
  }
}

// Status of ours: response code and solution status.
std::string status(const Run &r) { return std::to_string(r.r) + "/" + solstaname(r.solsta); }

double relgap(const Run &r) { return std::fabs(r.pobj - r.dobj) / std::fmax(1.0, std::fabs(r.pobj)); }

}  // namespace

int main(int argc, char **argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc > 1) datadir = argv[1];
  const std::string only = argc > 2 && std::string(argv[2]) != "all" ? argv[2] : "";
  for (int a = 3; a < argc; a++) {
    const std::string w = argv[a];
    if (w == "nopresolve") nopresolve = true;
    else if (w == "allcores") allcores = true;
    else named.push_back(w);
  }
  const auto runs = [&](const char *set) { return only.empty() || only == set; };
  int oursolved = 0, peersolved = 0, solved = 0, total = 0;
  sgm ours, peer;
  std::string failed;
  const std::string tmp = std::filesystem::temp_directory_path() / ("bench_conic_" + std::to_string(getpid()));
  std::filesystem::create_directories(tmp);
  printf("presolve %s\n", nopresolve ? "off" : "on");

  if (runs("sdplib")) {
  printf("SDPLIB beside csdp and SDPA (seconds, limits 120 s; objective in the library's terms, reference of "
         "sdplib/optima.tsv; kind: its csdp_status, or the certificate or proof the reference names)\n");
  printf("%-10s %-8s %3s %-13s %4s %8s %8s %8s %4s %4s %8s %-8s %17s %15s %9s %8s %8s %8s %5s %s\n", "name", "kind",
         "ok", "lyrax", "iter", "time", "all", "csdp", "ok", "it", "sdpa", "sdpa", "objective", "reference", "reldist",
         "pviol", "dviol", "relgap", "proof", "csdp<-ours");
  const auto sdp = table("sdplib/optima.tsv");
  // Per instance both solve: log(1 + ours) - log(1 + csdp), its term in the
  // quotient of the shifted geometric means.
  std::vector<std::pair<std::string, double>> terms;
  int sdpasolved = 0;
  std::string csdponly;
  for (const std::string &name : files("sdplib", ".dat-s.gz")) {
    std::string text, err;
    const std::string gz = datadir + "/sdplib/" + name + ".dat-s.gz";
    if (!lyraxtest::sdpa2cbf(gz, &text, &err)) {
      printf("%-10s conversion failed: %s\n", name.c_str(), err.c_str());
      continue;
    }
    const std::string cbf = tmp + "/" + name + ".cbf", plain = tmp + "/" + name + ".dat-s";
    std::ofstream(cbf) << text;
    std::string out, sdpaout;
    const bool withcsdp = peerruns("csdp"), withsdpa = peerruns("sdpa");
    if (withcsdp || withsdpa) timed("gzip -dc " + gz + " > " + plain, &out);
    const double tc = withcsdp ? timed("timeout 120 csdp " + plain + " 2>&1", &out) : NAN;
    const bool csdpok = withcsdp && linestarts(out, "Success:");
    int csdpiter = 0;  // its iteration lines, "Iter:" at the start of a line
    for (size_t p = out.find("Iter:"); withcsdp && p != std::string::npos; p = out.find("Iter:", p + 1))
      csdpiter += p == 0 || out[p - 1] == '\n';
    const double ts = withsdpa ? timed("timeout 120 sdpa " + plain + " " + tmp + "/sdpa.out 2>&1", &sdpaout) : NAN;
    const std::string sdpaphase = withsdpa ? wordafter(sdpaout, "phase.value") : "-";
    std::filesystem::remove(plain);
    const Run r = solve(cbf, false, 1, 120.0), all = allcores ? solve(cbf, false, 0, 120.0) : Run{};
    std::filesystem::remove(cbf);
    const std::vector<std::string> row = sdp.count(name) ? sdp.at(name) : std::vector<std::string>(8, "NA");
    const std::string &refs = row[7], &kind0 = row[6];
    std::string kind = kind0;
    bool ok = false;
    double ref = NAN, dist = NAN;
    if (refs == "PRIM_INFEAS_CER" || refs == "DUAL_INFEAS_CER") {
      kind = refs == "PRIM_INFEAS_CER" ? "pinfcer" : "dinfcer";
      ok = r.solsta == (refs == "PRIM_INFEAS_CER" ? LRX_SOL_STA_PRIM_INFEAS_CER : LRX_SOL_STA_DUAL_INFEAS_CER);
    } else if (refs == "PROOF") {
      kind = "proof";
      ok = proven(r);
    } else {
      ref = std::atof(refs.c_str());
      dist = std::fabs(r.pobj - ref) / std::fmax(1.0, std::fabs(ref));
      if (kind0 == "Success") {
        const double p = std::atof(row[4].c_str()), d = std::atof(row[5].c_str());
        ok = r.solsta == LRX_SOL_STA_OPTIMAL && within(r.pobj, std::fmin(p, d), std::fmax(p, d), 1e-6);
      } else {
        ok = r.solsta == LRX_SOL_STA_OPTIMAL && within(r.pobj, ref, ref, digitstol(refs));
      }
    }
    const bool sdpaok = sdpaphase == "pdOPT";
    printf("%-10s %-8s %3s %-13s %4d %8.3f %8.3f %8.3f %4s %4s %8.3f %-8s %17.10e %15s %9.2e %8.1e %8.1e %8.1e %5s "
           "%s\n",
           name.c_str(), kind.c_str(), ok ? "yes" : "NO", status(r).c_str(), r.iter, r.time, all.time, tc,
           withcsdp ? (csdpok ? "yes" : "no") : "-", withcsdp ? std::to_string(csdpiter).c_str() : "-", ts,
           sdpaphase.c_str(), r.pobj, refs.c_str(), dist, r.pviol, r.dviol,
           relgap(r), proven(r) ? "yes" : "no", csdpok && !ok ? "MISSED" : "");
    oursolved += ok, peersolved += csdpok, sdpasolved += sdpaok;
    if (csdpok && !ok) csdponly += " " + name;
    if (ok && csdpok) ours.add(r.time), peer.add(tc), terms.push_back({name, std::log1p(r.time) - std::log1p(tc)});
  }
  printf("solved: lyrax %d, csdp %d, sdpa %d; shifted geometric means (1 s) over the %d lyrax and csdp both solve: "
         "lyrax %.3f s, csdp %.3f s, ratio %.3f\n",
         oursolved, peersolved, sdpasolved, ours.count, ours.value(), peer.value(), ours.value() / peer.value());
  printf("csdp solves, lyrax does not:%s\n", csdponly.c_str());
  double gap = 0.0;
  for (const auto &t : terms) gap += t.second;
  printf("share of each instance in the gap of the shifted means (sum of log(1 + lyrax) - log(1 + csdp) %+.4f):", gap);
  for (const auto &t : terms) printf(" %s %+.0f%%", t.first.c_str(), gap != 0.0 ? 100.0 * t.second / gap : 0.0);
  printf("\n");
  }

  if (runs("socp")) {
  printf("\nCBLIB second-order problems beside CVXOPT conelp (seconds, limits 300 s; interval of cblib/socp/refs.tsv "
         "within 1e-6 or the optimality arithmetic; PROOF rows at tolerances 1e-10 by the arithmetic alone; proof: ours "
         "passes that arithmetic)\n");
  printf("%-20s %-8s %3s %-13s %4s %8s %8s %8s %-9s %6s %17s %17s %8s %8s %8s %5s %s\n", "name", "check", "ok",
         "lyrax", "iter", "time", "all", "cvxopt", "cvxopt", "ratio", "objective", "cvxopt obj", "pviol", "dviol",
         "relgap", "proof", "cvxopt<-ours");
  const auto socp = table("cblib/socp/refs.tsv");
  oursolved = peersolved = 0;
  ours = sgm{}, peer = sgm{};
  int tenth = 0;
  std::string cvxonly;
  for (const std::string &name : files("cblib/socp", ".cbf.gz")) {
    const std::string path = datadir + "/cblib/socp/" + name + ".cbf.gz";
    std::string out;
    const bool withcvx = peerruns("cvxopt");
    // CVXOPT's KKT step is dense (n by n), and the script copies the
    // equalities densely: the larger files need tens of GB or more than INT_MAX
    // entries. The address space cap ends those runs before they crowd the machine.
    const double tc = withcvx ? timed(std::string("ulimit -v 6291456; timeout 300 /usr/bin/python3 ") +
                                          LYRAX_SOURCE_DIR + "/tests/support/cbf_cvxopt.py " + path + " 2>&1",
                                      &out)
                              : NAN;
    // No status line: the script failed (a traceback), or the limit ended it.
    const std::string cvxstatus =
        !withcvx ? "-" : linestarts(out, "status ") ? wordafter("\n" + out, "\nstatus ") : "failed";
    const bool cvxok = cvxstatus == "optimal";
    const std::vector<std::string> row = socp.count(name) ? socp.at(name) : std::vector<std::string>(7, "NA");
    const bool proof = row[6] == "PROOF";
    const Run r = solve(path, proof, 1, 300.0), all = allcores ? solve(path, proof, 0, 300.0) : Run{};
    const bool ok = proven(r) || (!proof && r.solsta == LRX_SOL_STA_OPTIMAL &&
                                  within(r.pobj, std::atof(row[4].c_str()), std::atof(row[5].c_str()), 1e-6));
    printf("%-20s %-8s %3s %-13s %4d %8.3f %8.3f %8.3f %-9s %6.3f %17.10e %17.10e %8.1e %8.1e %8.1e %5s %s\n",
           name.c_str(), row[6].c_str(), ok ? "yes" : "NO", status(r).c_str(), r.iter, r.time, all.time, tc,
           cvxstatus.c_str(), r.time / tc, r.pobj, after(out, "objective "), r.pviol, r.dviol, relgap(r),
           proven(r) ? "yes" : "no", cvxok && !ok ? "MISSED" : "");
    oursolved += ok, peersolved += cvxok;
    if (cvxok && !ok) cvxonly += " " + name;
    if (ok && cvxok) ours.add(r.time), peer.add(tc), tenth += r.time <= 0.1 * tc;
  }
  printf("solved: lyrax %d, cvxopt %d; shifted geometric means (1 s) over the %d both solve: lyrax %.3f s, cvxopt "
         "%.3f s, ratio %.3f; at most 0.1 of cvxopt's time: %d of %d\n",
         oursolved, peersolved, ours.count, ours.value(), peer.value(), ours.value() / peer.value(), tenth,
         ours.count);
  printf("cvxopt solves, lyrax does not:%s\n", cvxonly.c_str());
  }

  if (runs("netlib")) {
  printf("\nNetlib LPs with the conic optimizer (within 1e-6 max(1, |f*|) of netlib/optima.tsv)\n");
  const auto optima = table("netlib/optima.tsv");
  double tsum = 0.0;
  for (const auto &[name, row] : optima) {
    const std::string path = datadir + "/netlib/" + name + ".mps.gz";
    if (!std::filesystem::exists(path)) continue;
    if (!named.empty() && std::find(named.begin(), named.end(), name) == named.end()) continue;
    total++;
    const Run r = solve(path, false, 1, 0.0);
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
  printf("\nExponential and power CBLIB files, ours alone, by a proof (feasibility 1e-8, gap 1e-7; tolerances "
         "1e-10; limit 300 s; report only)\n");
  printf("%-22s %-13s %4s %8s %17s %8s %8s %8s %s\n", "name", "lyrax", "iter", "time", "objective", "pviol", "dviol",
         "relgap", "proof");
  solved = total = 0;
  failed.clear();
  double tsum = 0.0;
  for (const char *dir : {"cblib/exp", "cblib/pow"})
    for (const std::string &name : files(dir, ".cbf.gz")) {
      const Run r = solve(datadir + "/" + dir + "/" + name + ".cbf.gz", true, 1, 300.0);
      const bool ok = proven(r);
      printf("%-22s %-13s %4d %8.3f %17.10e %8.1e %8.1e %8.1e %s\n", (std::string(dir + 6) + "/" + name).c_str(),
             status(r).c_str(), r.iter, r.time, r.pobj, r.pviol, r.dviol, relgap(r), ok ? "yes" : "no");
      total++;
      tsum += r.time;
      if (ok) solved++;
      else failed += " " + name;
    }
  printf("%d of %d proven optimal, %.2f s in all; not:%s\n", solved, total, tsum, failed.c_str());
  }
  std::filesystem::remove_all(tmp);
  return 0;
}
