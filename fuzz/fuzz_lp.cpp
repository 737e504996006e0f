// LP reader and writer. The input is read as LP text by LRX_readlpstring (up
// to its first zero byte) and, as a file, by LRX_readdata, each into a fresh
// task.
//  - A failed read returns an error code (1000 or more) and leaves a task
//    that still answers and deletes cleanly.
//  - A text read without error that has a variable is written as LP text
//    (incompatible items ignored, names repaired where needed) and read
//    again: the counts, the objective sense and constant, every objective
//    coefficient, bound key (a fixed variable comes back as a range of one
//    point) and finite bound, the nonzeros of A, the variable types and the
//    quadratic terms (summed per pair) come back, the values to 16 digits.
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <utility>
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

struct Temp {
  std::string in, out;
  Temp() {
    const std::string stem = "/tmp/lyrax_fuzz_lp_" + std::to_string(getpid());
    in = stem + "_in.lp";
    out = stem + "_out.lp";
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

// Values written with "%e" keep 16 digits; bounds within 1e-17 of -1, 0 or 1
// are written as those integers.
bool near(double a, double b) { return a == b || std::fabs(a - b) <= 1e-15 * std::max(std::fabs(a), std::fabs(b)) + 1e-17; }

using qmap = std::map<std::pair<int32_t, int32_t>, double>;

struct Summary {
  int32_t numcon = 0, numvar = 0, sense = 0;
  int64_t numanz = 0;
  double cfix = 0;
  std::vector<double> c;
  std::vector<int32_t> bk, type;  // bk: constraints first, then variables
  std::vector<double> bl, bu;
  std::vector<qmap> q;  // the objective's, then each constraint's
};

void addq(LRXtask_t t, int32_t k, qmap *out) {
  int64_t n = 0, surp = 0, num = 0;
  check((k < 0 ? LRX_getnumqobjnz64(t, &n) : LRX_getnumqconknz64(t, k, &n)) == 0, "no quadratic count");
  if (n == 0) return;
  std::vector<int32_t> i(n), j(n);
  std::vector<double> v(n);
  surp = n;
  check((k < 0 ? LRX_getqobj64(t, n, &surp, &num, i.data(), j.data(), v.data())
               : LRX_getqconk64(t, k, n, &surp, &num, i.data(), j.data(), v.data())) == 0,
        "no quadratic terms");
  for (int64_t p = 0; p < num; p++) (*out)[{i[p], j[p]}] += v[p];
  for (auto it = out->begin(); it != out->end();) it = it->second == 0 ? out->erase(it) : std::next(it);
}

void summarize(LRXtask_t t, Summary *s) {
  check(LRX_getnumcon(t, &s->numcon) == 0 && LRX_getnumvar(t, &s->numvar) == 0 &&
            LRX_getnumanz64(t, &s->numanz) == 0 && LRX_getobjsense(t, &s->sense) == 0 && LRX_getcfix(t, &s->cfix) == 0,
        "a read task does not answer its counts");
  s->c.assign(s->numvar, 0.0);
  s->type.assign(s->numvar, 0);
  if (s->numvar) check(LRX_getc(t, s->c.data()) == 0, "a read task does not answer its objective");
  const size_t n = (size_t)s->numcon + s->numvar;
  s->bk.assign(n, 0);
  s->bl.assign(n, 0.0);
  s->bu.assign(n, 0.0);
  s->q.assign((size_t)s->numcon + 1, {});
  addq(t, -1, &s->q[0]);
  for (int32_t i = 0; i < s->numcon; i++) {
    check(LRX_getconbound(t, i, &s->bk[i], &s->bl[i], &s->bu[i]) == 0, "a read task does not answer its bounds");
    addq(t, i, &s->q[i + 1]);
  }
  for (int32_t j = 0; j < s->numvar; j++) {
    const size_t k = (size_t)s->numcon + j;
    check(LRX_getvarbound(t, j, &s->bk[k], &s->bl[k], &s->bu[k]) == 0, "a read task does not answer its bounds");
    if (s->bk[k] == LRX_BK_FX) s->bk[k] = LRX_BK_RA;
    check(LRX_getvartype(t, j, &s->type[j]) == 0, "a read task does not answer its types");
  }
}

void compare(const Summary &a, const Summary &b) {
  check(a.numcon == b.numcon, "constraint count changed on the way back");
  check(a.numvar == b.numvar, "variable count changed on the way back");
  check(a.numanz == b.numanz, "nonzero count of A changed on the way back");
  check(a.sense == b.sense, "objective sense changed on the way back");
  check(near(a.cfix, b.cfix), "objective constant changed on the way back");
  check(a.type == b.type, "variable types changed on the way back");
  for (int32_t j = 0; j < a.numvar; j++) check(near(a.c[j], b.c[j]), "objective coefficient changed on the way back");
  for (size_t k = 0; k < a.bk.size(); k++) {
    check(a.bk[k] == b.bk[k], "bound key changed on the way back");
    const int32_t bk = a.bk[k];
    if (bk == LRX_BK_LO || bk == LRX_BK_RA) check(near(a.bl[k], b.bl[k]), "lower bound changed on the way back");
    if (bk == LRX_BK_UP || bk == LRX_BK_RA) check(near(a.bu[k], b.bu[k]), "upper bound changed on the way back");
  }
  for (size_t k = 0; k < a.q.size(); k++) {
    check(a.q[k].size() == b.q[k].size(), "quadratic terms changed on the way back");
    for (auto &[ij, v] : a.q[k]) {
      auto it = b.q[k].find(ij);
      check(it != b.q[k].end() && near(v, it->second), "a quadratic term changed on the way back");
    }
  }
}

LRXtask_t newtask() {
  LRXtask_t t = nullptr;
  if (LRX_maketask(env(), 0, 0, &t) != 0) return nullptr;
  LRX_putintparam(t, LRX_IPAR_LOG, 0);
  LRX_putintparam(t, LRX_IPAR_MAX_NUM_WARNINGS, 0);
  return t;
}

// After a read with code r: a failure leaves a task that answers; a success
// goes through the writer and the reader again.
void oracle(const Temp &tmp, LRXtask_t t, int32_t r) {
  Summary first;
  summarize(t, &first);
  if (r != 0) {
    check(r >= 1000, "a failed read returned a code below 1000");
    return;
  }
  if (first.numvar == 0) return;
  LRX_putintparam(t, LRX_IPAR_WRITE_IGNORE_INCOMPATIBLE_ITEMS, LRX_ON);
  check(LRX_writedata(t, tmp.out.c_str()) == 0, "a task read without error cannot be written");
  LRXtask_t back = newtask();
  if (!back) return;
  check(LRX_readdata(back, tmp.out.c_str()) == 0, "a written task does not read back");
  Summary second;
  summarize(back, &second);
  LRX_deletetask(&back);
  compare(first, second);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!env() || size > 16384) return 0;
  Temp tmp;
  const std::string text(reinterpret_cast<const char *>(data), size);
  LRXtask_t t = newtask();
  if (!t) return 0;
  oracle(tmp, t, LRX_readlpstring(t, text.c_str()));
  LRX_deletetask(&t);
  // The file road sees the bytes after a zero byte too.
  if (memchr(data, 0, size) && writefile(tmp.in, data, size) && (t = newtask()) != nullptr) {
    oracle(tmp, t, LRX_readdata(t, tmp.in.c_str()));
    LRX_deletetask(&t);
  }
  return 0;
}
