// Presolve on the Netlib LPs in one run, single thread: "Reduce" with default settings (the rows,
// columns and nonzeros it leaves and its time) beside CLP's default presolve
// (`clp <file> -presolve on -dualsimplex`, its "Presolve r (..) rows, c (..) columns and e (..)
// elements" line and the "Presolve t" time of two decimals) and, for columns and nonzeros only,
// HiGHS 1.2 inside SciPy (highs_presolve.py, /usr/bin/python3), whose ranged rows become two rows.
// Prints per problem and as geometric means the (nnz + 1) and (time + 1 ms) ratios.
// With LYRAX_BENCH_SIMPLEX_PRESOLVE set, "Reduce" runs with the settings the simplex driver gives a
// cold dual or free simplex solve (no bound relaxing, one eliminator run, removed rows basic).
// Usage: bench_presolve [netlib dir] [name filter]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "benchtime.h"
#include "cpub/bufenv.h"
#include "cpub/spmat.h"
#include "cpub/sysenv.h"
#include "lyrax.h"
#include "math/mathenv.h"
#include "prslv/prslv.h"
#include "prslv/reduce.h"

namespace {

struct Lp {
  int32_t m = 0, n = 0;
  std::vector<int32_t> bkc, bkx;
  std::vector<double> blc, buc, blx, bux, c, cc;
  std::vector<std::vector<std::pair<int32_t, double>>> cols;
  double cfix = 0;
  int64_t nnz = 0;
};

bool readlp(const std::string &file, Lp &d) {
  LRXenv_t env = nullptr;
  LRXtask_t t = nullptr;
  bool ok = false;
  if (!LRX_makeenv(&env, nullptr) && !LRX_maketask(env, 0, 0, &t)) {
    LRX_putintparam(t, LRX_IPAR_READ_MPS_FORMAT, LRX_MPS_FORMAT_STRICT);
    if (!LRX_readdata(t, file.c_str())) {
      LRX_getnumcon(t, &d.m);
      LRX_getnumvar(t, &d.n);
      d.bkc.resize(d.m), d.blc.resize(d.m), d.buc.resize(d.m), d.cc.assign(d.m, 0.0);
      d.bkx.resize(d.n), d.blx.resize(d.n), d.bux.resize(d.n), d.c.resize(d.n), d.cols.resize(d.n);
      for (int32_t i = 0; i < d.m; i++) LRX_getconbound(t, i, &d.bkc[i], &d.blc[i], &d.buc[i]);
      std::vector<int32_t> sub(d.m + 1);
      std::vector<double> val(d.m + 1);
      for (int32_t j = 0; j < d.n; j++) {
        LRX_getvarbound(t, j, &d.bkx[j], &d.blx[j], &d.bux[j]);
        LRX_getcj(t, j, &d.c[j]);
        int32_t nz = 0;
        LRX_getacol(t, j, &nz, sub.data(), val.data());
        for (int32_t q = 0; q < nz; q++) d.cols[j].push_back({sub[q], val[q]});
        d.nnz += nz;
      }
      LRX_getcfix(t, &d.cfix);
      int32_t sense = 0;
      LRX_getobjsense(t, &sense);
      if (sense == LRX_OBJECTIVE_SENSE_MAXIMIZE) {
        for (double &v : d.c) v = -v;
        d.cfix = -d.cfix;
      }
      ok = true;
    }
  }
  LRX_deletetask(&t);
  LRX_deleteenv(&env);
  return ok;
}

bool haslo(int32_t bk) { return bk == LRX_BK_LO || bk == LRX_BK_FX || bk == LRX_BK_RA; }
bool hasup(int32_t bk) { return bk == LRX_BK_UP || bk == LRX_BK_FX || bk == LRX_BK_RA; }

struct Ours {
  bool ok = false;
  int32_t rows = 0, cols = 0, nnz = 0;
  double time = 0;
};

// "Reduce" on a copy of the problem, as a driver hands it over.
Ours ours(const Lp &d) {
  Ours out;
  sysenv *sys = sysenv_create(1, 10, nullptr, nullptr, nullptr, nullptr, nullptr);
  bufenv *pool = bufenv_create(sys, 64, 0);
  mathenv *menv = mathenv_create(sys, pool);
  std::vector<int32_t> bkc = d.bkc, bkx = d.bkx;
  std::vector<double> blc = d.blc, buc = d.buc, blx = d.blx, bux = d.bux, cx = d.c, cc = d.cc;
  for (int32_t i = 0; i < d.m; i++) {
    if (!haslo(bkc[i])) blc[i] = -PRSLV_INF;
    if (!hasup(bkc[i])) buc[i] = PRSLV_INF;
  }
  for (int32_t j = 0; j < d.n; j++) {
    if (!haslo(bkx[j])) blx[j] = -PRSLV_INF;
    if (!hasup(bkx[j])) bux[j] = PRSLV_INF;
  }
  spmat *acol = spmat_alloc(sys, menv, d.n, d.m);
  prslv *obj = nullptr;
  if (acol && spmat_allocnz(acol, d.nnz + 1)) {
    spmat_setnvec(acol, d.n);
    spmat_setvlen(acol, d.m);
    int64_t pos = 0;
    for (int32_t j = 0; j < d.n; j++) {
      acol->beg[j] = pos;
      for (auto [i, v] : d.cols[j]) acol->sub[pos] = i, acol->val[pos++] = v;
      acol->end[j] = pos;
    }
    acol->ffree = pos;
    obj = prslv_create(sys, pool, menv, d.m, d.n);
  }
  if (obj) {
    obj->numcon = d.m, obj->numvar = d.n;
    obj->cc = cc.data(), obj->cx = cx.data(), obj->cfix = d.cfix, obj->acol = acol;
    obj->bkc = bkc.data(), obj->blc = blc.data(), obj->buc = buc.data();
    obj->bkx = bkx.data(), obj->blx = blx.data(), obj->bux = bux.data();
    prslvpar par{};
    prslv_setdefaults(&par);
    if (getenv("LYRAX_BENCH_SIMPLEX_PRESOLVE")) par.relax = 0, par.elimmaxtries = 1, par.remkeybasic = 1;
    prslvstat stat{};
    prslvsol sol{};
    const double t0 = benchtime_now();
    const int32_t r = reduce_presolve(&par, obj, &sol, &stat, nullptr, nullptr, nullptr, nullptr);
    out.time = benchtime_now() - t0;
    out.ok = r == 0;
    out.rows = stat.after.numcon - stat.after.numconfr;
    out.cols = stat.after.numvar - stat.after.numvarfx;
    out.nnz = stat.after.numanz;
    if (stat.prosta != 0) out.rows = out.cols = out.nnz = 0;
  }
  prslv_destroy(&obj);
  if (acol) spmat_free(&acol);
  mathenv_free(&menv);
  bufenv_delete(&pool);
  sysenv_delete(&sys);
  return out;
}

struct Ref {
  bool ok = false;
  long rows = 0, cols = 0, nnz = 0;
  double time = 0;
};

// Runs a command on a temporary file made by fill (paths are ours, quoted for the shell) and
// hands each output line to parse.
template <class Fill, class Parse>
void run(const char *suffix, Fill &&fill, const std::string &command, const char *args, Parse &&parse) {
  char tmp[] = "/tmp/lyraxbench_XXXXXX";
  const int fd = mkstemp(tmp);
  if (fd < 0) return;
  close(fd);
  const std::string path = std::string(tmp) + suffix;
  if (fill(path)) {
    FILE *p = popen((command + " '" + path + "' " + args + " 2>&1").c_str(), "r");
    char line[1024];
    while (p && fgets(line, sizeof line, p)) parse(line);
    if (p) pclose(p);
  }
  std::remove(tmp);
  std::remove(path.c_str());
}

Ref clp(const std::string &file) {
  Ref out;
  if (file.find('\'') != std::string::npos) return out;
  run(
      ".mps", [&](const std::string &path) { return system(("gzip -dc '" + file + "' > '" + path + "'").c_str()) == 0; },
      "OPENBLAS_NUM_THREADS=1 clp", "-presolve on -dualsimplex", [&](const char *line) {
        long r = 0, c = 0, e = 0, dr = 0, dc = 0, de = 0;
        if (sscanf(line, "Presolve %ld (%ld) rows, %ld (%ld) columns and %ld (%ld) elements", &r, &dr, &c, &dc, &e,
                   &de) == 6)
          out.rows = r, out.cols = c, out.nnz = e, out.ok = true;
        const char *t = strstr(line, "Presolve ");
        double v = 0;
        if (strstr(line, "Optimal objective") && t && sscanf(t, "Presolve %lf", &v) == 1) out.time = v;
      });
  return out;
}

Ref highs(const Lp &d, const std::string &script) {
  Ref out;
  run(
      ".txt",
      [&](const std::string &path) {
        FILE *f = fopen(path.c_str(), "w");
        if (!f) return false;
        auto b = [](double v, bool present, double inf) { return present ? v : inf; };
        fprintf(f, "%d %d\n", d.m, d.n);
        for (double v : d.c) fprintf(f, "%.17g\n", v);
        for (int32_t j = 0; j < d.n; j++)
          fprintf(f, "%.17g %.17g\n", b(d.blx[j], haslo(d.bkx[j]), -INFINITY), b(d.bux[j], hasup(d.bkx[j]), INFINITY));
        for (int32_t i = 0; i < d.m; i++)
          fprintf(f, "%.17g %.17g\n", b(d.blc[i], haslo(d.bkc[i]), -INFINITY), b(d.buc[i], hasup(d.bkc[i]), INFINITY));
        for (int32_t j = 0; j < d.n; j++)
          for (auto [i, v] : d.cols[j]) fprintf(f, "%d %d %.17g\n", i, j, v);
        return fclose(f) == 0;
      },
      "OPENBLAS_NUM_THREADS=1 /usr/bin/python3 '" + script + "'", "", [&](const char *line) {
        long c = 0, e = 0;
        if (sscanf(line, "highs %ld %ld", &c, &e) == 2) out.cols = c, out.nnz = e, out.ok = true;
      });
  return out;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string dir = argc > 1 ? argv[1] : "../shared/data/netlib";
  const char *filter = argc > 2 ? argv[2] : "";
  std::string script = argv[0];
  script = script.substr(0, script.find_last_of('/') + 1) + "highs_presolve.py";
  if (access(script.c_str(), R_OK) != 0) {
    const std::string here = __FILE__;
    script = here.substr(0, here.find_last_of('/') + 1) + "highs_presolve.py";
  }
  std::ifstream in(dir + "/optima.tsv");
  std::string line;
  std::getline(in, line);
  std::printf("%-9s %22s | %26s %7s | %26s %7s | %16s %7s\n", "problem", "rows cols nnz before", "ours rows cols nnz",
              "ms", "clp rows cols nnz", "ms", "highs cols nnz", "");
  double lnc = 0, ltc = 0, lnh = 0;
  int count = 0, counth = 0;
  while (std::getline(in, line)) {
    std::istringstream ss(line);
    std::string name;
    if (!(ss >> name) || !std::strstr(name.c_str(), filter)) continue;
    const std::string file = dir + "/" + name + ".mps.gz";
    Lp d;
    if (!readlp(file, d)) {
      std::printf("%-9s unreadable\n", name.c_str());
      continue;
    }
    const Ours a = ours(d);
    const Ref c = clp(file), h = highs(d, script);
    std::printf("%-9s %6d %7d %8lld | %7d %7d %8d %7.2f | %7ld %7ld %8ld %7.2f | %7ld %8ld\n", name.c_str(), d.m, d.n,
                (long long)d.nnz, a.rows, a.cols, a.nnz, a.time * 1e3, c.rows, c.cols, c.nnz, c.time * 1e3, h.cols,
                h.nnz);
    if (!a.ok) continue;
    if (c.ok) {
      lnc += std::log((a.nnz + 1.0) / (c.nnz + 1.0));
      ltc += std::log((a.time + 1e-3) / (c.time + 1e-3));
      count++;
    }
    if (h.ok) {
      lnh += std::log((a.nnz + 1.0) / (h.nnz + 1.0));
      counth++;
    }
  }
  if (count)
    std::printf("\nvs clp (%d problems): geometric mean (nnz + 1) ratio ours/clp %.3f, (time + 1 ms) ratio %.3f\n", count,
                std::exp(lnc / count), std::exp(ltc / count));
  if (counth)
    std::printf("vs highs (%d problems): geometric mean (nnz + 1) ratio ours/highs %.3f\n", counth,
                std::exp(lnh / counth));
  return 0;
}
