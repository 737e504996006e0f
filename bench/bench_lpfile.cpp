// LP file reading and writing beside GLPK (and CLP's reading), one run each
// on the same files: nw04 and the five largest Netlib problems, each written
// as LP by GLPK from its MPS file.
//   bench_lpfile [data dir]   (default ../shared/data)
// Reading: LRX_readdata against "glpsol --lp f --check" (reads, checks,
// stops) and "clp f -quit". Writing: LRX_writedata against the time that
// "--wlp" adds to "glpsol --lp f --check". Figures in MB/s of the LP text; the
// peers' times are the best of five runs less the best time of their process
// start without a file ("glpsol --version", "clp -quit").
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lyrax.h"

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double filemb(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (double)st.st_size / 1e6 : 0;
}

// Wall time of a shell command, the best of five runs.
double timed(const std::string &command) {
  double best = 1e300;
  for (int k = 0; k < 5; k++) {
    const double t0 = now();
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) return -1;
    best = std::min(best, now() - t0);
  }
  return best;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string data = argc > 1 ? argv[1] : "../shared/data";
  const std::string tmp = "/tmp/lyrax_bench_lpfile_" + std::to_string(getpid());
  if (std::system(("mkdir -p " + tmp).c_str()) != 0) return 1;
  const std::vector<std::string> files = {"miplib3/nw04",   "netlib/maros-r7", "netlib/pilot87",
                                          "netlib/fit2d",   "netlib/fit2p",    "netlib/dfl001"};
  LRXenv_t env = nullptr;
  LRXtask_t task = nullptr;
  if (LRX_makeenv(&env, nullptr) || LRX_maketask(env, 0, 0, &task)) return 1;
  LRX_putintparam(task, LRX_IPAR_LOG, 0);
  const double glpkstart = timed("glpsol --version"), clpstart = timed("clp -quit");
  printf("process start: glpsol %.3f s, clp %.3f s (taken off their times)\n", glpkstart, clpstart);
  printf("%-10s %8s | %9s %9s %9s %7s | %9s %9s %7s\n", "file", "LP MB", "read", "GLPK", "CLP", "ratio", "write",
         "GLPK", "ratio");
  double sumours = 0, sumglpk = 0, sumwours = 0, sumwglpk = 0, mbread = 0, mbwrite = 0, mbglpkwrite = 0;
  for (const std::string &f : files) {
    const std::string base = f.substr(f.find('/') + 1);
    const std::string mps = data + "/" + f + ".mps.gz", lp = tmp + "/" + base + ".lp", ours = tmp + "/" + base + ".ours.lp";
    // Some MIPLIB files hold tabs, which GLPK's fixed MPS reader refuses.
    if (std::system(("glpsol --mps " + mps + " --check --wlp " + lp + " >/dev/null 2>&1 || glpsol --freemps " + mps +
                     " --check --wlp " + lp + " >/dev/null 2>&1")
                        .c_str()) != 0 ||
        filemb(lp) == 0) {
      printf("%-10s cannot be made by glpsol: skipped\n", base.c_str());
      continue;
    }
    const double mb = filemb(lp);
    // Ours: the best of three reads and three writes.
    double read = 1e300, write = 1e300;
    for (int k = 0; k < 3; k++) {
      const double t0 = now();
      if (LRX_readdata(task, lp.c_str()) != 0) return 1;
      read = std::min(read, now() - t0);
    }
    for (int k = 0; k < 3; k++) {
      const double t0 = now();
      if (LRX_writedata(task, ours.c_str()) != 0) return 1;
      write = std::min(write, now() - t0);
    }
    const double wmb = filemb(ours);
    const double glpkread = timed("glpsol --lp " + lp + " --check") - glpkstart;
    const double glpkboth = timed("glpsol --lp " + lp + " --check --wlp " + tmp + "/glpk.lp") - glpkstart;
    const double glpkwrite = glpkboth - glpkread;
    const double gwmb = filemb(tmp + "/glpk.lp");
    const double clpread = timed("clp " + lp + " -quit") - clpstart;
    printf("%-10s %8.1f | %6.1f MB/s %5.1f MB/s %5.1f MB/s %6.2fx | %6.1f MB/s %5.1f MB/s %6.2fx\n", base.c_str(), mb,
           mb / read, mb / glpkread, mb / clpread, glpkread / read, wmb / write, gwmb / glpkwrite,
           (wmb / write) / (gwmb / glpkwrite));
    sumours += read;
    sumglpk += glpkread;
    sumwours += write;
    sumwglpk += glpkwrite;
    mbread += mb;
    mbwrite += wmb;
    mbglpkwrite += gwmb;
  }
  printf("all: read %.1f MB/s against GLPK's %.1f MB/s (%.2fx); write %.1f MB/s against GLPK's %.1f MB/s of its own "
         "text\n",
         mbread / sumours, mbread / sumglpk, sumglpk / sumours, mbwrite / sumwours, mbglpkwrite / sumwglpk);
  LRX_deletetask(&task);
  LRX_deleteenv(&env);
  (void)std::system(("rm -rf " + tmp).c_str());
  return 0;
}
