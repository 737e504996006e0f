// Reading and writing JSON task files: the shared Netlib and large LP problems
// are written once as .jtask files, then LRX_readdata and LRX_writedata of
// those files are timed beside Python's json.load and json.dump of the same
// files in the same run (Debian's /usr/bin/python3, best of three each).
//   bench_json [file.mps.gz ...]   (default the Netlib and lp-large problems of
//   $LYRAX_SHARED_DATA_DIR or of ../shared/data beside the source tree)
// Goal: read at most 1.0x json.load and write at most 1.0x json.dump, as
// geometric means of the per-file ratios.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "benchtime.h"
#include "lyrax.h"

namespace {

// A directory that cannot be opened gives an empty list, so either default data set may be absent.
// The sort is needed because readdir promises no order.
std::vector<std::string> mpsfiles(const std::string &dir) {
  std::vector<std::string> out;
  DIR *d = opendir(dir.c_str());
  if (!d) return out;
  for (dirent *e; (e = readdir(d)) != nullptr;) {
    const std::string name = e->d_name;
    // The size test comes first so that the subtraction cannot wrap, and it asks for a stem:
    // "a.mps.gz" (8 characters) passes, a bare ".mps.gz" (7) does not.
    if (name.size() > 7 && name.compare(name.size() - 7, 7, ".mps.gz") == 0) out.push_back(dir + "/" + name);
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

// load must run before dump, which writes the object that load left in box. The dump goes to a
// name of its own, so the .jtask input stays as it was. Each file yields one line, "name load
// dump", which main parses.
const char kPython[] =
    "import json, sys, time\n"
    "def best(f):\n"
    "    b = 1e300\n"
    "    for _ in range(3):\n"
    "        t = time.perf_counter(); f(); b = min(b, time.perf_counter() - t)\n"
    "    return b\n"
    "for name in sys.argv[1:]:\n"
    "    box = {}\n"
    "    def load():\n"
    "        with open(name) as fp: box['d'] = json.load(fp)\n"
    "    def dump():\n"
    "        with open(name + '.py.json', 'w') as fp: json.dump(box['d'], fp)\n"
    "    tl = best(load); td = best(dump)\n"
    "    print(name, tl, td, flush=True)\n";

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> files;
  for (int k = 1; k < argc; k++) files.push_back(argv[k]);
  if (files.empty()) {
    const char *env = getenv("LYRAX_SHARED_DATA_DIR");
    // With __FILE__ as /w/lyrax/bench/bench_json.cpp this gives /w/lyrax/bench/../../shared/data,
    // that is /w/shared/data. Without a slash, npos + 1 is 0 and the path starts at the working
    // directory.
    std::string src = __FILE__;
    src = src.substr(0, src.find_last_of('/') + 1) + "../../shared/data";
    const std::string base = env ? env : src;
    for (const char *d : {"netlib", "lp-large"}) {
      const auto f = mpsfiles(base + "/" + d);
      files.insert(files.end(), f.begin(), f.end());
    }
  }
  if (files.empty()) {
    printf("no .mps.gz files found (../shared/data absent?)\n");
    return 0;
  }
  LRXenv_t env = nullptr;
  LRXtask_t task = nullptr;
  if (LRX_makeenv(&env, nullptr) || LRX_maketask(env, 0, 0, &task)) return 1;
  LRX_putintparam(task, LRX_IPAR_LOG, 0);
  const std::string dir = "/tmp/bench_json_" + std::to_string(getpid());
  if (system(("mkdir -p '" + dir + "'").c_str()) != 0) return 1;
  // Times are in seconds; load and dump stay 0 until the Python figures are matched to the row.
  struct Row {
    std::string name, jtask;
    double bytes = 0, read = 0, write = 0, load = 0, dump = 0;
  };
  std::vector<Row> rows;
  for (const auto &f : files) {
    // Set anew for each file, since the one task is shared and the fallback below may have left it
    // on the free format.
    LRX_putintparam(task, LRX_IPAR_READ_MPS_FORMAT, LRX_MPS_FORMAT_STRICT);
    if (LRX_readdata(task, f.c_str()) != 0) {
      LRX_putintparam(task, LRX_IPAR_READ_MPS_FORMAT, LRX_MPS_FORMAT_FREE);
      if (LRX_readdata(task, f.c_str()) != 0) continue;
    }
    Row r;
    r.name = f.substr(f.find_last_of('/') + 1);
    r.name = r.name.substr(0, r.name.size() - 7);
    r.jtask = dir + "/" + r.name + ".jtask";
    // This untimed write checks the status and makes the file. The timed writes come before the
    // timed reads, so they write the task as it was read from MPS.
    if (LRX_writedata(task, r.jtask.c_str()) != 0) continue;
    r.write = benchtime_best(3, [] {}, [&] { LRX_writedata(task, r.jtask.c_str()); });
    r.read = benchtime_best(3, [] {}, [&] { LRX_readdata(task, r.jtask.c_str()); });
    FILE *o = fopen(r.jtask.c_str(), "rb");
    if (o) {
      fseek(o, 0, SEEK_END);
      r.bytes = (double)ftell(o);
      fclose(o);
    }
    rows.push_back(r);
  }
  // Python's json module over the same files, in one process.
  const std::string script = dir + "/peer.py";
  FILE *s = fopen(script.c_str(), "w");
  if (!s) return 1;
  fputs(kPython, s);
  fclose(s);
  // Python takes its times inside the script, so interpreter start and imports are not counted.
  std::string cmd = "/usr/bin/python3 '" + script + "'";
  for (const Row &r : rows) cmd += " '" + r.jtask + "'";
  // Keyed by the .jtask path, which the script prints back exactly as it was given.
  std::map<std::string, std::pair<double, double>> peer;
  if (FILE *p = popen(cmd.c_str(), "r")) {
    char name[4096];
    double tl = 0, td = 0;
    while (fscanf(p, "%4095s %lf %lf", name, &tl, &td) == 3) peer[name] = {tl, td};
    pclose(p);
  }
  printf("%-14s %9s %10s %10s %10s %10s %7s %7s\n", "problem", "MB", "read", "json.load", "write", "json.dump",
         "read/x", "write/x");
  double lr = 0, lw = 0, mb = 0;
  int n = 0;
  for (Row &r : rows) {
    auto it = peer.find(r.jtask);
    // A file without Python figures is left out of the table and the means.
    if (it == peer.end()) continue;
    r.load = it->second.first;
    r.dump = it->second.second;
    const double qr = r.read / r.load, qw = r.write / r.dump;
    // Summed logs give the geometric mean: ratios 0.5 and 2 average to 1.0, not 1.25.
    lr += std::log(qr);
    lw += std::log(qw);
    mb += r.bytes / 1e6;
    n++;
    printf("%-14s %9.3f %9.4fs %9.4fs %9.4fs %9.4fs %7.3f %7.3f\n", r.name.c_str(), r.bytes / 1e6, r.read, r.load,
           r.write, r.dump, qr, qw);
  }
  // Also keeps the means from dividing by zero.
  if (n == 0) {
    printf("no Python figures (is /usr/bin/python3 there?)\n");
  } else {
    printf("\n%d files, %.1f MB of JSON\n", n, mb);
    printf("geometric mean  LRX_readdata / json.load  = %.3fx  (goal <= 1.0x)\n", std::exp(lr / n));
    printf("geometric mean  LRX_writedata / json.dump = %.3fx  (goal <= 1.0x)\n", std::exp(lw / n));
  }
  // Takes the script and Python's .py.json files along with the .jtask files.
  if (system(("rm -rf '" + dir + "'").c_str()) != 0) return 1;
  LRX_deletetask(&task);
  LRX_deleteenv(&env);
  return 0;
}
