// MPS reader. The input is written to a temporary file and read as fixed MPS
// (strict and relaxed) and as free MPS, each time into a fresh task.
//  - A failed read returns an error code (1000 or more) and leaves a task
//    that still answers and deletes cleanly.
//  - A task read without error is written as free MPS at full precision with
//    generic names and read back: the counts (constraints, variables, nonzeros
//    of A, cones, quadratic terms), the objective sense, the objective
//    coefficients and constant and every finite bound must come back with the
//    same value (a zero of either sign is written as 0). A ranged row is
//    written as its lower bound and its width, so its upper bound comes back
//    as the lower bound plus the width.
#include <unistd.h>

#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "lyrax.h"

namespace {

using lyraxfuzz::check;

LRXenv_t env() {
  static LRXenv_t e = [] {
    LRXenv_t made = nullptr;
    return LRX_makeenv(&made, nullptr) == 0 ? made : nullptr;
  }();
  return e;
}

// Temporary files of this process, removed after every input.
struct Temp {
  std::string in, out;
  Temp() {
    const std::string stem = "/tmp/lyrax_fuzz_mps_" + std::to_string(getpid());
    in = stem + "_in.mps";
    out = stem + "_out.mps";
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


// What the oracle compares of a task.
struct Summary {
  int32_t numcon = 0, numvar = 0, numcone = 0, sense = 0;
  int64_t numanz = 0, numqobjnz = 0, numqconnz = 0;
  double cfix = 0;
  std::vector<double> c;
  std::vector<int32_t> bk;  // constraints first, then variables
  std::vector<double> bl, bu;
};

void summarize(LRXtask_t t, Summary *s) {
  check(LRX_getnumcon(t, &s->numcon) == 0 && LRX_getnumvar(t, &s->numvar) == 0 &&
            LRX_getnumcone(t, &s->numcone) == 0 && LRX_getnumanz64(t, &s->numanz) == 0 &&
            LRX_getnumqobjnz64(t, &s->numqobjnz) == 0 && LRX_getobjsense(t, &s->sense) == 0 &&
            LRX_getcfix(t, &s->cfix) == 0,
        "a read task does not answer its counts");
  for (int32_t i = 0; i < s->numcon; i++) {
    int64_t k = 0;
    check(LRX_getnumqconknz64(t, i, &k) == 0, "a read task does not answer its quadratic rows");
    s->numqconnz += k;
  }
  s->c.assign(s->numvar, 0.0);
  if (s->numvar) check(LRX_getc(t, s->c.data()) == 0, "a read task does not answer its objective");
  const size_t n = (size_t)s->numcon + s->numvar;
  s->bk.assign(n, 0);
  s->bl.assign(n, 0.0);
  s->bu.assign(n, 0.0);
  for (int32_t i = 0; i < s->numcon; i++)
    check(LRX_getconbound(t, i, &s->bk[i], &s->bl[i], &s->bu[i]) == 0, "a read task does not answer its bounds");
  for (int32_t j = 0; j < s->numvar; j++) {
    const size_t k = (size_t)s->numcon + j;
    check(LRX_getvarbound(t, j, &s->bk[k], &s->bl[k], &s->bu[k]) == 0, "a read task does not answer its bounds");
  }
}

void compare(const Summary &a, const Summary &b) {
  check(a.numcon == b.numcon, "constraint count changed on the way back");
  check(a.numvar == b.numvar, "variable count changed on the way back");
  check(a.numanz == b.numanz, "nonzero count of A changed on the way back");
  check(a.numcone == b.numcone, "cone count changed on the way back");
  check(a.numqobjnz == b.numqobjnz, "objective quadratic terms changed on the way back");
  check(a.numqconnz == b.numqconnz, "constraint quadratic terms changed on the way back");
  check(a.sense == b.sense, "objective sense changed on the way back");
  check(a.cfix == b.cfix, "objective constant changed on the way back");
  for (int32_t j = 0; j < a.numvar; j++) check(a.c[j] == b.c[j], "objective coefficient changed on the way back");
  for (size_t k = 0; k < a.bk.size(); k++) {
    check(a.bk[k] == b.bk[k], "bound kind changed on the way back");
    const int32_t bk = a.bk[k];
    const bool ranged = bk == LRX_BK_RA && k < (size_t)a.numcon;
    if (bk == LRX_BK_LO || bk == LRX_BK_FX || bk == LRX_BK_RA)
      check(a.bl[k] == b.bl[k], "lower bound changed on the way back");
    if (bk == LRX_BK_UP || bk == LRX_BK_FX || bk == LRX_BK_RA)
      check(b.bu[k] == (ranged ? a.bl[k] + (a.bu[k] - a.bl[k]) : a.bu[k]), "upper bound changed on the way back");
  }
}

// Reads `path` into a fresh task in the given fixed dialect (or as free MPS);
// returns the read's code and the task (nullptr when none could be made).
int32_t readinto(const std::string &path, int32_t dialect, LRXtask_t *out) {
  *out = nullptr;
  if (LRX_maketask(env(), 0, 0, out) != 0) return -1;
  LRX_putintparam(*out, LRX_IPAR_LOG, 0);
  LRX_putintparam(*out, LRX_IPAR_READ_MPS_FORMAT, dialect);
  const int32_t format = dialect == LRX_MPS_FORMAT_FREE ? LRX_DATA_FORMAT_FREE_MPS : LRX_DATA_FORMAT_MPS;
  return LRX_readdataformat(*out, path.c_str(), format, LRX_COMPRESS_NONE);
}

void onedialect(const Temp &tmp, int32_t dialect) {
  LRXtask_t t = nullptr;
  const int32_t r = readinto(tmp.in, dialect, &t);
  if (!t) return;
  if (r != 0) {
    check(r >= 1000, "a failed read returned a code below 1000");
    // What is left must still answer and delete cleanly.
    Summary left;
    summarize(t, &left);
    LRX_deletetask(&t);
    return;
  }
  Summary first;
  summarize(t, &first);
  LRX_putintparam(t, LRX_IPAR_WRITE_MPS_FORMAT, LRX_MPS_FORMAT_FREE);
  LRX_putintparam(t, LRX_IPAR_WRITE_PRECISION, 17);
  LRX_putintparam(t, LRX_IPAR_WRITE_GENERIC_NAMES, LRX_ON);
  check(LRX_writedata(t, tmp.out.c_str()) == 0, "a task read without error cannot be written");
  LRX_deletetask(&t);
  LRXtask_t back = nullptr;
  const int32_t rb = readinto(tmp.out, LRX_MPS_FORMAT_FREE, &back);
  if (!back) return;
  check(rb == 0, "a written task does not read back");
  Summary second;
  summarize(back, &second);
  LRX_deletetask(&back);
  compare(first, second);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!env() || size > 8192) return 0;
  Temp tmp;
  if (!writefile(tmp.in, data, size)) return 0;
  for (int32_t dialect : {LRX_MPS_FORMAT_STRICT, LRX_MPS_FORMAT_RELAXED, LRX_MPS_FORMAT_FREE}) onedialect(tmp, dialect);
  return 0;
}
