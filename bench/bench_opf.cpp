// OPF reading and writing beside MPS reading and writing, in one run on the
// same problems: every Netlib and MIPLIB file of the shared data, each read
// once from its MPS file and then written and read as plain MPS and as plain
// OPF text (the best of three of each).
//   bench_opf [data dir]   (default ../shared/data)
// Per file the times in milliseconds and the ratios OPF/MPS; at the end the
// geometric means of the ratios and the total MB/s of each.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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

std::vector<std::string> mpsfiles(const std::string &dir) {
  std::vector<std::string> out;
  DIR *d = opendir(dir.c_str());
  if (!d) return out;
  for (dirent *e; (e = readdir(d)) != nullptr;) {
    const std::string n = e->d_name;
    if (n.size() > 7 && n.substr(n.size() - 7) == ".mps.gz") out.push_back(n.substr(0, n.size() - 7));
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

// The best of three runs of op; a negative time when op fails.
template <class F>
double best3(F op) {
  double best = 1e300;
  for (int k = 0; k < 3; k++) {
    const double t0 = now();
    if (op() != 0) return -1;
    best = std::min(best, now() - t0);
  }
  return best;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string data = argc > 1 ? argv[1] : "../shared/data";
  const std::string tmp = "/tmp/lyrax_bench_opf_" + std::to_string(getpid());
  if (std::system(("mkdir -p " + tmp).c_str()) != 0) return 1;
  LRXenv_t env = nullptr;
  LRXtask_t task = nullptr, back = nullptr;
  if (LRX_makeenv(&env, nullptr) || LRX_maketask(env, 0, 0, &task) || LRX_maketask(env, 0, 0, &back)) return 1;
  for (LRXtask_t t : {task, back}) {
    LRX_putintparam(t, LRX_IPAR_LOG, 0);
    LRX_putintparam(t, LRX_IPAR_OPF_WRITE_HEADER, 0);
  }
  // The shared files have names with blanks, which only the fixed-column
  // dialect reads; the files written here are read in the default dialect.
  LRX_putintparam(task, LRX_IPAR_READ_MPS_FORMAT, LRX_MPS_FORMAT_STRICT);
  printf("%-16s %8s %8s | %9s %9s %6s | %9s %9s %6s\n", "file", "MPS MB", "OPF MB", "MPS rd ms", "OPF rd ms", "ratio",
         "MPS wr ms", "OPF wr ms", "ratio");
  double logread = 0, logwrite = 0, mbmps = 0, mbopf = 0, tmr = 0, tor = 0, tmw = 0, tow = 0;
  int count = 0;
  for (const char *set : {"netlib", "miplib3"}) {
    for (const std::string &name : mpsfiles(data + "/" + set)) {
      const std::string src = data + "/" + set + "/" + name + ".mps.gz";
      const std::string mps = tmp + "/" + name + ".mps", opf = tmp + "/" + name + ".opf";
      if (LRX_readdata(task, src.c_str()) != 0) {
        printf("%-16s cannot be read: skipped\n", name.c_str());
        continue;
      }
      const double mw = best3([&] { return LRX_writedata(task, mps.c_str()); });
      const double ow = best3([&] { return LRX_writedata(task, opf.c_str()); });
      const double mr = best3([&] { return LRX_readdata(back, mps.c_str()); });
      const double orr = best3([&] { return LRX_readdata(back, opf.c_str()); });
      if (mw < 0 || ow < 0 || mr < 0 || orr < 0) {
        printf("%-16s failed: %s\n", name.c_str(), mw < 0 ? "MPS write" : ow < 0 ? "OPF write" : mr < 0 ? "MPS read" : "OPF read");
        continue;
      }
      printf("%-16s %8.2f %8.2f | %9.2f %9.2f %6.2f | %9.2f %9.2f %6.2f\n", name.c_str(), filemb(mps), filemb(opf),
             1e3 * mr, 1e3 * orr, orr / mr, 1e3 * mw, 1e3 * ow, ow / mw);
      logread += std::log(orr / mr);
      logwrite += std::log(ow / mw);
      mbmps += filemb(mps);
      mbopf += filemb(opf);
      tmr += mr, tor += orr, tmw += mw, tow += ow;
      count++;
      unlink(mps.c_str());
      unlink(opf.c_str());
    }
  }
  if (count) {
    printf("\n%d files. OPF/MPS geometric mean: read %.2f, write %.2f\n", count, std::exp(logread / count),
           std::exp(logwrite / count));
    printf("MB/s: MPS read %.1f, OPF read %.1f, MPS write %.1f, OPF write %.1f\n", mbmps / tmr, mbopf / tor,
           mbmps / tmw, mbopf / tow);
  }
  std::system(("rm -rf " + tmp).c_str());
  LRX_deletetask(&back);
  LRX_deletetask(&task);
  LRX_deleteenv(&env);
  return 0;
}
