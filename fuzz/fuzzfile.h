// The oracle of the problem-file targets that have both a reader and a
// writer: the input is written to a temporary file and read into a fresh task
// of the capped environment of fuzzsupport.h (a count or size in the file
// must end in a code, not in a huge allocation).
//  - A failed read returns a known response code of 1000 or more and leaves
//    a task that still answers and deletes cleanly.
//  - A task read without error is written and read back: the second read
//    succeeds and keeps the counts of variables, constraints, cones, matrix
//    variables and coefficients.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzzsupport.h"
#include "lyrax.h"

namespace lyraxfuzz {

// The counts the round trip keeps.
struct Counts {
  int32_t numvar = 0, numcon = 0, numcone = 0, numbarvar = 0;
  int64_t numanz = 0;
};

inline Counts counts(LRXtask_t t) {
  Counts c;
  check(LRX_getnumvar(t, &c.numvar) == 0 && LRX_getnumcon(t, &c.numcon) == 0 && LRX_getnumcone(t, &c.numcone) == 0 &&
            LRX_getnumbarvar(t, &c.numbarvar) == 0 && LRX_getnumanz64(t, &c.numanz) == 0,
        "a read task does not answer its counts");
  return c;
}

// Reads or writes a task from or to a named file.
typedef int32_t (*taskfilefn)(LRXtask_t task, const char *path);

inline int32_t readinto(taskfilefn read, const std::string &path, LRXtask_t *out) {
  *out = nullptr;
  if (LRX_maketask(cappedenv(), 0, 0, out) != 0) return -1;
  LRX_putintparam(*out, LRX_IPAR_LOG, 0);
  const int32_t r = read(*out, path.c_str());
  LRX_putintparam(*out, LRX_IPAR_LOG, 0);  // a file with parameters may have switched it on
  return r;
}

// The whole oracle over one input; tag names the temporary files, suffix
// ends their names.
inline int readwriteread(const uint8_t *data, size_t size, size_t largest, const char *tag, const char *suffix,
                         taskfilefn read, taskfilefn write) {
  if (!cappedenv() || size > largest) return 0;
  const std::string stem = std::string("/tmp/lyrax_fuzz_") + tag + "_" + std::to_string(getpid());
  const std::string in = stem + "_in" + suffix, out = stem + "_out" + suffix;
  struct Unlink {
    const std::string &a, &b;
    ~Unlink() {
      unlink(a.c_str());
      unlink(b.c_str());
    }
  } unlinkboth{in, out};
  FILE *f = fopen(in.c_str(), "wb");
  if (!f) return 0;
  const bool ok = fwrite(data, 1, size, f) == size;
  if (fclose(f) != 0 || !ok) return 0;
  LRXtask_t t = nullptr;
  const int32_t r = readinto(read, in, &t);
  if (!t) return 0;
  if (r != 0) {
    char sym[LRX_MAX_STR_LEN], text[LRX_MAX_STR_LEN];
    check(r >= 1000 && LRX_getcodedesc(r, sym, text) == 0, "a failed read returned an unknown code or one below 1000");
    (void)counts(t);
    LRX_deletetask(&t);
    return 0;
  }
  const Counts first = counts(t);
  const int32_t w = write(t, out.c_str());
  LRX_deletetask(&t);
  // Only the memory cap may stop the writer.
  if (w == LRX_RES_ERR_SPACE) return 0;
  check(w == 0, "a task read without error cannot be written");
  LRXtask_t back = nullptr;
  const int32_t rb = readinto(read, out, &back);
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

}  // namespace lyraxfuzz
