// PTF reader and writer. The input is read as PTF text into a fresh task
// whose environment refuses any single block above 64 MiB (so that a huge
// size in a small text ends in 1051, not in the fuzzer's memory limit).
//  - A read returns 0, 1167 (syntax), 1050 (undeclared name), 1051 (memory)
//    or a code of the task interface (1000 or more), and leaves a task that
//    answers and deletes cleanly.
//  - A task read without error is written as PTF and read back without
//    error; after that round the text is a fixed point of write(read(.)).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzzsupport.h"
#include "lyrax.h"

namespace {

using lyraxfuzz::check;

const size_t kLargest = (size_t)64 << 20;

void *capmalloc(void *, size_t n) { return n > kLargest ? nullptr : malloc(n); }
void *capcalloc(void *, size_t n, size_t s) { return s && n > kLargest / s ? nullptr : calloc(n, s); }
void *caprealloc(void *, void *p, size_t n) { return n > kLargest ? nullptr : realloc(p, n); }
void capfree(void *, void *p) { free(p); }

LRXenv_t env() {
  static LRXenv_t e = [] {
    LRXenv_t made = nullptr;
    return LRX_makeenvalloc(&made, nullptr, capmalloc, capcalloc, caprealloc, capfree, nullptr) == 0 ? made : nullptr;
  }();
  return e;
}

std::string slurp(const std::string &path) {
  std::string out;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  fclose(f);
  return out;
}

// Reads text into a fresh task; the read's code and the task (or nullptr).
int32_t read(const std::string &text, LRXtask_t *out) {
  *out = nullptr;
  if (LRX_maketask(env(), 0, 0, out) != 0) return -1;
  LRX_putintparam(*out, LRX_IPAR_LOG, 0);
  return LRX_readptfstring(*out, text.c_str());
}

// Writes the task as PTF and returns the text.
std::string write(LRXtask_t t, const std::string &path) {
  check(LRX_writedata(t, path.c_str()) == 0, "a task read without error cannot be written");
  return slurp(path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!env() || size > 8192) return 0;
  // The string entry stops at a zero byte.
  const std::string text(reinterpret_cast<const char *>(data), size);
  const std::string path = "/tmp/lyrax_fuzz_ptf_" + std::to_string(getpid()) + ".ptf";
  // Diagnostics of refused texts go to the standard streams; keep them quiet.
  LRXtask_t t = nullptr;
  const int32_t r = read(text.c_str(), &t);
  if (!t) return 0;
  check(r == 0 || r == LRX_RES_ERR_PTF_FORMAT || r == LRX_RES_ERR_UNKNOWN || r == LRX_RES_ERR_SPACE || r >= 1000,
        "a read returned an unexpected code");
  int32_t n = 0;
  check(LRX_getnumvar(t, &n) == 0 && LRX_getnumcon(t, &n) == 0, "a read task does not answer");
  if (r != 0) {
    LRX_deletetask(&t);
    return 0;
  }
  const std::string w1 = write(t, path);
  LRX_deletetask(&t);
  LRXtask_t t2 = nullptr;
  check(read(w1, &t2) == 0, "the writer's text does not read back");
  const std::string w2 = write(t2, path);
  LRX_deletetask(&t2);
  LRXtask_t t3 = nullptr;
  check(read(w2, &t3) == 0, "the writer's text does not read back");
  const std::string w3 = write(t3, path);
  LRX_deletetask(&t3);
  check(w2 == w3, "the text is no fixed point after one round");
  unlink(path.c_str());
  return 0;
}
