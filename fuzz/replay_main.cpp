// Replays fuzz inputs without libFuzzer: every file named on the command
// line, and every file in every directory named there, is handed to the
// target once. The normal (gcc, sanitizer) build links each target with this
// file and runs it over the target's seed corpus as a regression test.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

bool readfile(const std::string &path, std::vector<uint8_t> *out) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return false;
  out->clear();
  uint8_t buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) out->insert(out->end(), buf, buf + n);
  fclose(f);
  return true;
}

int replay(const std::string &path, int *count) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  if (S_ISDIR(st.st_mode)) {
    DIR *d = opendir(path.c_str());
    if (!d) return 1;
    int bad = 0;
    for (dirent *e; (e = readdir(d)) != nullptr;) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      bad |= replay(path + "/" + name, count);
    }
    closedir(d);
    return bad;
  }
  std::vector<uint8_t> data;
  if (!readfile(path, &data)) {
    fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  LLVMFuzzerTestOneInput(data.data(), data.size());
  ++*count;
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  int count = 0, bad = 0;
  for (int i = 1; i < argc; i++) bad |= replay(argv[i], &count);
  printf("replayed %d inputs\n", count);
  return bad || count == 0 ? 1 : 0;
}
