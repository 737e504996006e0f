// JSON task reader and writer. The input is read as a JSON task document into
// a fresh task of an environment whose memory functions refuse any block
// above 64 MB (a count in the text must end in 1051, not in a huge
// allocation).
//  - A failed read returns a known response code of 1000 or more and leaves a
//    task that still answers and deletes cleanly.
//  - A task read without error is written as a .jtask file and read back: the
//    second read succeeds and keeps every count, and after one more round the
//    written text no longer changes.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzzsupport.h"
#include "lyrax.h"

namespace {

using lyraxfuzz::check;

LRXenv_t env() { return lyraxfuzz::cappedenv(); }

struct Counts {
  int32_t numvar = 0, numcon = 0, numcone = 0, numbarvar = 0;
  int64_t numanz = 0, numsymmat = 0;
  bool operator==(const Counts &o) const {
    return numvar == o.numvar && numcon == o.numcon && numcone == o.numcone && numbarvar == o.numbarvar &&
           numanz == o.numanz && numsymmat == o.numsymmat;
  }
};

Counts counts(LRXtask_t t) {
  Counts c;
  check(LRX_getnumvar(t, &c.numvar) == 0 && LRX_getnumcon(t, &c.numcon) == 0 && LRX_getnumcone(t, &c.numcone) == 0 &&
            LRX_getnumbarvar(t, &c.numbarvar) == 0 && LRX_getnumanz64(t, &c.numanz) == 0 &&
            LRX_getnumsymmat(t, &c.numsymmat) == 0,
        "a read task does not answer its counts");
  return c;
}

LRXtask_t newtask() {
  LRXtask_t t = nullptr;
  if (LRX_maketask(env(), 0, 0, &t) != 0) return nullptr;
  LRX_putintparam(t, LRX_IPAR_LOG, 0);
  return t;
}

// Writes t and reads the file into a new task; false when only the memory cap stopped it.
bool round(LRXtask_t t, const std::string &path, std::string *text, LRXtask_t *back) {
  *back = nullptr;
  const int32_t w = LRX_writedata(t, path.c_str());
  if (w == LRX_RES_ERR_SPACE) return false;
  check(w == 0, "a task read without error cannot be written");
  *text = lyraxfuzz::slurp(path.c_str());
  *back = newtask();
  if (!*back) return false;
  const int32_t r = LRX_readdata(*back, path.c_str());
  if (r == LRX_RES_ERR_SPACE) return false;
  check(r == 0, "a written task does not read back");
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!env() || size > 65536) return 0;
  const std::string doc(reinterpret_cast<const char *>(data), size);  // read up to the first NUL
  LRXtask_t t = newtask();
  if (!t) return 0;
  const int32_t r = LRX_readjsonstring(t, doc.c_str());
  if (r != 0) {
    char sym[LRX_MAX_STR_LEN], text[LRX_MAX_STR_LEN];
    check(r >= 1000 && LRX_getcodedesc(r, sym, text) == 0, "a failed read returned an unknown code or one below 1000");
    (void)counts(t);
    LRX_deletetask(&t);
    return 0;
  }
  const std::string path = "/tmp/lyrax_fuzz_json_" + std::to_string(getpid()) + ".jtask";
  std::string w1, w2, w3;
  LRXtask_t b1 = nullptr, b2 = nullptr, b3 = nullptr;
  const Counts first = counts(t);
  if (round(t, path, &w1, &b1)) {
    check(counts(b1) == first, "counts changed on the way back");
    // Values the format cannot carry (infinities in data arrays) change once;
    // after that the text is a fixed point.
    if (round(b1, path, &w2, &b2) && round(b2, path, &w3, &b3)) check(w2 == w3, "the written text is no fixed point");
  }
  for (LRXtask_t *p : {&t, &b1, &b2, &b3})
    if (*p) LRX_deletetask(p);
  unlink(path.c_str());
  return 0;
}
