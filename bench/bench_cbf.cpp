// Reading and writing CBF: the shared CBLIB files (gzip) read into a task and
// written back as plain CBF, in MB/s of the plain text, beside `gzip -dc` of
// the same files in the same run (no other CBF reader is at hand).
//   bench_cbf [directory ...]   (default the socp, exp and pow directories of
//   $LYRAX_SHARED_DATA_DIR/cblib or of ../shared/data/cblib beside the source tree)
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lyrax.h"

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::vector<std::string> cbffiles(const std::string &dir) {
  std::vector<std::string> out;
  DIR *d = opendir(dir.c_str());
  if (!d) return out;
  for (dirent *e; (e = readdir(d)) != nullptr;) {
    const std::string name = e->d_name;
    if (name.size() > 7 && name.compare(name.size() - 7, 7, ".cbf.gz") == 0) out.push_back(dir + "/" + name);
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

// Seconds of `gzip -dc` of the file to /dev/null, and the plain size.
double gunzip(const std::string &file, double *bytes) {
  const double t0 = now();
  FILE *p = popen(("gzip -dc '" + file + "'").c_str(), "r");
  if (!p) return 0;
  static char buf[1 << 16];
  size_t n, total = 0;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) total += n;
  pclose(p);
  *bytes = (double)total;
  return now() - t0;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> dirs;
  for (int k = 1; k < argc; k++) dirs.push_back(argv[k]);
  if (dirs.empty()) {
    // $LYRAX_SHARED_DATA_DIR, else ../shared/data beside the source tree.
    const char *env = getenv("LYRAX_SHARED_DATA_DIR");
    std::string src = __FILE__;
    src = src.substr(0, src.find_last_of('/') + 1) + "../../shared/data";
    const std::string base = env ? env : src;
    for (const char *f : {"socp", "exp", "pow"}) dirs.push_back(base + "/cblib/" + f);
  }
  std::vector<std::string> files;
  for (const auto &d : dirs) {
    const auto f = cbffiles(d);
    files.insert(files.end(), f.begin(), f.end());
  }
  if (files.empty()) {
    printf("no .cbf.gz files found (../shared/data/cblib absent?)\n");
    return 0;
  }
  LRXenv_t env = nullptr;
  LRXtask_t task = nullptr;
  if (LRX_makeenv(&env, nullptr) || LRX_maketask(env, 0, 0, &task)) return 1;
  LRX_putintparam(task, LRX_IPAR_LOG, 0);
  const std::string out = "/tmp/bench_cbf_" + std::to_string(getpid()) + ".cbf";
  double bytes = 0, tgz = 0, tread = 0, twrite = 0, written = 0;
  printf("%-28s %10s %10s %10s %10s\n", "file", "MB", "gzip -dc", "read", "write");
  for (const auto &f : files) {
    double b = 0;
    const double g = gunzip(f, &b);
    double t0 = now();
    if (LRX_readdata(task, f.c_str()) != 0) {
      printf("%s: read failed\n", f.c_str());
      continue;
    }
    const double r = now() - t0;
    t0 = now();
    if (LRX_writedata(task, out.c_str()) != 0) printf("%s: write failed\n", f.c_str());
    const double w = now() - t0;
    FILE *o = fopen(out.c_str(), "rb");
    if (o) {
      fseek(o, 0, SEEK_END);
      written += (double)ftell(o);
      fclose(o);
    }
    bytes += b;
    tgz += g;
    tread += r;
    twrite += w;
    const std::string name = f.substr(f.find_last_of('/') + 1);
    printf("%-28s %10.2f %8.1f/s %8.1f/s %8.1f/s   (MB/s)\n", name.c_str(), b / 1e6, b / 1e6 / g, b / 1e6 / r,
           b / 1e6 / w);
  }
  unlink(out.c_str());
  printf("\n%zu files, %.1f MB of CBF text (%.1f MB written)\n", files.size(), bytes / 1e6, written / 1e6);
  printf("  gzip -dc  %8.1f MB/s  (%.2f s)\n", bytes / 1e6 / tgz, tgz);
  printf("  read      %8.1f MB/s  (%.2f s, ratio to gzip -dc %.2fx)\n", bytes / 1e6 / tread, tread, tgz / tread);
  printf("  write     %8.1f MB/s  (%.2f s of written text: %.1f MB/s)\n", bytes / 1e6 / twrite, twrite,
         written / 1e6 / twrite);
  LRX_deletetask(&task);
  LRX_deleteenv(&env);
  return 0;
}
