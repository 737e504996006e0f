// Task archives beside MPS: each shared Netlib and MIPLIB problem is written
// and read as a plain task archive (LRX_writetask, LRX_readtask) and as plain
// MPS (LRX_writedata, LRX_readdata), with `tar -xOf` of the archive to
// /dev/null as the floor, best of three runs each. Prints the seconds per
// problem and the geometric means of archive read / MPS read and archive
// write / MPS write.
//   bench_taskfile [directory ...]   (default the netlib and miplib3
//   directories of $LYRAX_SHARED_DATA_DIR or of ../shared/data)
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "benchtime.h"
#include "lyrax.h"

namespace {

std::vector<std::string> mpsfiles(const std::string &dir) {
  std::vector<std::string> out;
  DIR *d = opendir(dir.c_str());
  if (!d) return out;
  for (dirent *e; (e = readdir(d)) != nullptr;) {
    const std::string name = e->d_name;
    if (name.size() > 7 && name.compare(name.size() - 7, 7, ".mps.gz") == 0) out.push_back(dir + "/" + name);
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

// Best of three runs; NaN when a run fails.
template <class F>
double best(F f) {
  bool ok = true;
  const double t = benchtime_best(3, [] {}, [&] { ok = f() && ok; });
  return ok ? t : NAN;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> dirs;
  for (int k = 1; k < argc; k++) dirs.push_back(argv[k]);
  if (dirs.empty()) {
    const char *env = getenv("LYRAX_SHARED_DATA_DIR");
    std::string src = __FILE__;
    src = src.substr(0, src.find_last_of('/') + 1) + "../../shared/data";
    const std::string base = env ? env : src;
    dirs = {base + "/netlib", base + "/miplib3"};
  }
  std::vector<std::string> files;
  for (const std::string &d : dirs) {
    const auto f = mpsfiles(d);
    files.insert(files.end(), f.begin(), f.end());
  }
  if (files.empty()) {
    printf("bench_taskfile: no problems found\n");
    return 0;
  }
  char tmpl[] = "/tmp/bench_taskfile_XXXXXX";
  const std::string dir = mkdtemp(tmpl) ? tmpl : "/tmp";
  const std::string task = dir + "/p.task", mps = dir + "/p.mps";
  LRXenv_t env = nullptr;
  if (LRX_makeenv(&env, nullptr) != 0) return 1;
  printf("%-14s %10s %10s %10s %10s %10s %8s\n", "problem", "wtask", "rtask", "wmps", "rmps", "tar-xOf", "rt/rm");
  double logread = 0, logwrite = 0;
  int count = 0;
  for (const std::string &file : files) {
    // u reads the archives (and takes t's parameters from them), w the MPS files.
    LRXtask_t t = nullptr, u = nullptr, w = nullptr;
    LRX_maketask(env, 0, 0, &t);
    LRX_maketask(env, 0, 0, &u);
    LRX_maketask(env, 0, 0, &w);
    LRX_putintparam(w, LRX_IPAR_LOG, 0);
    LRX_putintparam(t, LRX_IPAR_LOG, 0);
    LRX_putintparam(u, LRX_IPAR_LOG, 0);
    LRX_putintparam(t, LRX_IPAR_READ_MPS_FORMAT, LRX_MPS_FORMAT_STRICT);
    if (LRX_readdata(t, file.c_str()) != 0) {
      LRX_deletetask(&t);
      LRX_deletetask(&u);
      LRX_deletetask(&w);
      continue;
    }
    const double wt = best([&] { return LRX_writetask(t, task.c_str()) == 0; });
    const double rt = best([&] { return LRX_readtask(u, task.c_str()) == 0; });
    const double wm = best([&] { return LRX_writedata(t, mps.c_str()) == 0; });
    const double rm = best([&] { return LRX_readdata(w, mps.c_str()) == 0; });
    const double tx = best([&] { return system(("tar -xOf '" + task + "' > /dev/null").c_str()) == 0; });
    std::string name = file.substr(file.find_last_of('/') + 1);
    name = name.substr(0, name.size() - 7);
    printf("%-14s %10.5f %10.5f %10.5f %10.5f %10.5f %8.3f\n", name.c_str(), wt, rt, wm, rm, tx, rt / rm);
    if (std::isfinite(rt / rm) && std::isfinite(wt / wm) && rm > 0 && wm > 0) {
      logread += std::log(rt / rm);
      logwrite += std::log(wt / wm);
      count++;
    }
    LRX_deletetask(&t);
    LRX_deletetask(&u);
    LRX_deletetask(&w);
  }
  if (count)
    printf("geometric mean over %d problems: archive read / MPS read %.3f, archive write / MPS write %.3f\n", count,
           std::exp(logread / count), std::exp(logwrite / count));
  LRX_deleteenv(&env);
  unlink(task.c_str());
  unlink(mps.c_str());
  rmdir(dir.c_str());
  return 0;
}
