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
#include <string>
#include <vector>

#include <unistd.h>

#include "benchtime.h"
#include "lyrax.h"
#include "presolvebench.h"
#include "support/netlibopt.h"

namespace {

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
  std::printf("%-9s %22s | %26s %7s | %26s %7s | %16s %7s\n", "problem", "rows cols nnz before", "ours rows cols nnz",
              "ms", "clp rows cols nnz", "ms", "highs cols nnz", "");
  double lnc = 0, ltc = 0, lnh = 0;
  int count = 0, counth = 0;
  for (const lyraxtest::NetlibInstance &lp : lyraxtest::netlib_optima(dir + "/optima.tsv")) {
    const std::string &name = lp.name;
    if (!std::strstr(name.c_str(), filter)) continue;
    const std::string file = dir + "/" + name + ".mps.gz";
    Lp d;
    if (!lyraxtest::readlp(file, d, true)) {
      std::printf("%-9s unreadable\n", name.c_str());
      continue;
    }
    const Ours a = ours(d, getenv("LYRAX_BENCH_SIMPLEX_PRESOLVE") != nullptr);
    const Ref c = clp(file), h = highs(d, script);
    std::printf("%-9s %6d %7d %8lld | %7d %7d %8d %7.2f | %7ld %7ld %8ld %7.2f | %7ld %8ld\n", name.c_str(), d.m, d.n,
                (long long)lyraxtest::entries(d), a.rows, a.cols, a.nnz, a.time * 1e3, c.rows, c.cols, c.nnz, c.time * 1e3, h.cols,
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
