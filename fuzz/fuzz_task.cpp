// Task archive reader and writer. The input is written to a temporary file
// and read with LRX_readtask into a fresh task of an environment whose memory
// functions refuse any block above 64 MB (a size in the archive must end in
// a code, not in a huge allocation).
//  - A failed read returns 2560, 2561, 1051 or another known response code
//    of 1000 or more (a putter's), and leaves a task that still answers and
//    deletes cleanly.
//  - A task read without error is written again and read back: the second
//    read succeeds and keeps the counts of variables, constraints, cones,
//    matrix variables and coefficients.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzzsupport.h"
#include "lyrax.h"

namespace {

using lyraxfuzz::check;

constexpr size_t kLargest = (size_t)64 << 20;

void *capmalloc(void *, size_t n) { return n > kLargest ? nullptr : malloc(n ? n : 1); }
void *capcalloc(void *, size_t n, size_t s) {
  return (s && n > kLargest / s) ? nullptr : calloc(n ? n : 1, s ? s : 1);
}
void *caprealloc(void *, void *p, size_t n) { return n > kLargest ? nullptr : realloc(p, n ? n : 1); }
void capfree(void *, void *p) { free(p); }

LRXenv_t env() {
  static LRXenv_t e = [] {
    LRXenv_t made = nullptr;
    return LRX_makeenvalloc(&made, nullptr, capmalloc, capcalloc, caprealloc, capfree, nullptr) == 0 ? made : nullptr;
  }();
  return e;
}

struct Temp {
  std::string in, out;
  Temp() {
    const std::string stem = "/tmp/lyrax_fuzz_task_" + std::to_string(getpid());
    in = stem + "_in.task";
    out = stem + "_out.task";
  }
  ~Temp() {
    unlink(in.c_str());
    unlink(out.c_str());
  }
};

bool writefile(const std::string &path, const uint8_t *data, size_t size) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(data, 1, size, f) == size;
  return fclose(f) == 0 && ok;
}

struct Counts {
  int32_t numvar = 0, numcon = 0, numcone = 0, numbarvar = 0;
  int64_t numanz = 0;
};

Counts counts(LRXtask_t t) {
  Counts c;
  check(LRX_getnumvar(t, &c.numvar) == 0 && LRX_getnumcon(t, &c.numcon) == 0 && LRX_getnumcone(t, &c.numcone) == 0 &&
            LRX_getnumbarvar(t, &c.numbarvar) == 0 && LRX_getnumanz64(t, &c.numanz) == 0,
        "a read task does not answer its counts");
  return c;
}

int32_t readinto(const std::string &path, LRXtask_t *out) {
  *out = nullptr;
  if (LRX_maketask(env(), 0, 0, out) != 0) return -1;
  LRX_putintparam(*out, LRX_IPAR_LOG, 0);
  const int32_t r = LRX_readtask(*out, path.c_str());
  // The archive may have switched logging back on.
  LRX_putintparam(*out, LRX_IPAR_LOG, 0);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!env() || size > ((size_t)1 << 18)) return 0;
  Temp tmp;
  if (!writefile(tmp.in, data, size)) return 0;
  LRXtask_t t = nullptr;
  const int32_t r = readinto(tmp.in, &t);
  if (!t) return 0;
  if (r != 0) {
    char sym[LRX_MAX_STR_LEN], text[LRX_MAX_STR_LEN];
    check(r >= 1000 && LRX_getcodedesc(r, sym, text) == 0, "a failed read returned an unknown code or one below 1000");
    (void)counts(t);
    LRX_deletetask(&t);
    return 0;
  }
  const Counts first = counts(t);
  const int32_t w = LRX_writetask(t, tmp.out.c_str());
  LRX_deletetask(&t);
  if (w == LRX_RES_ERR_SPACE) return 0;
  check(w == 0, "a task read without error cannot be written");
  LRXtask_t back = nullptr;
  const int32_t rb = readinto(tmp.out, &back);
  if (!back) return 0;
  if (rb == LRX_RES_ERR_SPACE) {
    LRX_deletetask(&back);
    return 0;
  }
  check(rb == 0, "a written task does not read back");
  const Counts second = counts(back);
  LRX_deletetask(&back);
  check(first.numvar == second.numvar && first.numcon == second.numcon, "dimensions changed on the way back");
  check(first.numcone == second.numcone && first.numbarvar == second.numbarvar, "cones changed on the way back");
  check(first.numanz == second.numanz, "coefficient count changed on the way back");
  return 0;
}
