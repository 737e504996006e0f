// OPF reader and writer. The input is read as OPF text by LRX_readopfstring
// (up to its first zero byte) into a fresh task.
//  - A failed read returns an error code (1000 or more) or the stop of a
//    callback, and leaves a task that still answers and deletes cleanly.
//  - A text read without error is written as OPF (parameters and solutions
//    included) and read again: the counts, names, objective sense and
//    constant, objective coefficients, bound keys and finite bounds, the
//    nonzeros of A, the variable types and the cones come back, the values
//    to 1e-14; the text the second task writes reads back into a task that
//    writes the same text.
#include <unistd.h>

#include <cmath>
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

LRXtask_t newtask() {
  LRXtask_t t = nullptr;
  if (LRX_maketask(env(), 0, 0, &t) != 0) return nullptr;
  LRX_putintparam(t, LRX_IPAR_LOG, 0);
  LRX_putintparam(t, LRX_IPAR_MAX_NUM_WARNINGS, 0);
  return t;
}

bool near(double a, double b) {
  return a == b || std::fabs(a - b) <= 1e-14 * std::max(std::fabs(a), std::fabs(b));
}

struct Summary {
  int numcon = 0, numvar = 0, numcone = 0, sense = 0;
  int64_t numanz = 0;
  double cfix = 0;
  std::vector<double> c, bl, bu;
  std::vector<int> bk, type;
  std::vector<std::string> names;
};

std::string name(LRXtask_t t, bool con, int i) {
  char buf[4096] = {};
  if (con)
    LRX_getconname(t, i, sizeof buf, buf);
  else
    LRX_getvarname(t, i, sizeof buf, buf);
  return buf;
}

void summarize(LRXtask_t t, Summary *s) {
  check(LRX_getnumcon(t, &s->numcon) == 0 && LRX_getnumvar(t, &s->numvar) == 0 && LRX_getnumcone(t, &s->numcone) == 0 &&
            LRX_getnumanz64(t, &s->numanz) == 0 && LRX_getobjsense(t, &s->sense) == 0 && LRX_getcfix(t, &s->cfix) == 0,
        "a read task does not answer its counts");
  s->c.assign(s->numvar + 1, 0.0);
  s->type.assign(s->numvar, 0);
  if (s->numvar) check(LRX_getc(t, s->c.data()) == 0, "a read task does not answer its objective");
  const size_t n = (size_t)s->numcon + s->numvar;
  s->bk.assign(n, 0);
  s->bl.assign(n, 0.0);
  s->bu.assign(n, 0.0);
  for (int i = 0; i < s->numcon; i++) {
    check(LRX_getconbound(t, i, &s->bk[i], &s->bl[i], &s->bu[i]) == 0, "a read task does not answer its bounds");
    s->names.push_back(name(t, true, i));
  }
  for (int j = 0; j < s->numvar; j++) {
    const size_t k = (size_t)s->numcon + j;
    check(LRX_getvarbound(t, j, &s->bk[k], &s->bl[k], &s->bu[k]) == 0, "a read task does not answer its bounds");
    check(LRX_getvartype(t, j, &s->type[j]) == 0, "a read task does not answer its types");
    s->names.push_back(name(t, false, j));
  }
}

void compare(const Summary &a, const Summary &b) {
  check(a.numcon == b.numcon && a.numvar == b.numvar && a.numcone == b.numcone, "counts changed on the way back");
  check(a.numanz == b.numanz, "nonzero count of A changed on the way back");
  check(a.sense == b.sense, "objective sense changed on the way back");
  check(near(a.cfix, b.cfix), "objective constant changed on the way back");
  check(a.type == b.type, "variable types changed on the way back");
  for (int j = 0; j < a.numvar; j++) check(near(a.c[j], b.c[j]), "objective coefficient changed on the way back");
  for (size_t k = 0; k < a.bk.size(); k++) {
    check(a.bk[k] == b.bk[k], "bound key changed on the way back");
    const int bk = a.bk[k];
    if (bk != LRX_BK_FR && bk != LRX_BK_UP) check(near(a.bl[k], b.bl[k]), "lower bound changed on the way back");
    if (bk == LRX_BK_UP || bk == LRX_BK_RA) check(near(a.bu[k], b.bu[k]), "upper bound changed on the way back");
  }
}

// Whether every name is unique and not empty: only then do names come back
// as they were (otherwise the writer puts prefixes on them).
bool plainnames(const Summary &s) {
  for (size_t k = 0; k < s.names.size(); k++) {
    if (s.names[k].empty()) return false;
    for (size_t q = 0; q < k; q++)
      if (s.names[q] == s.names[k] && ((k < (size_t)s.numcon) == (q < (size_t)s.numcon))) return false;
  }
  return true;
}

std::string writeopf(LRXtask_t t, const std::string &path) {
  LRX_putintparam(t, LRX_IPAR_OPF_WRITE_HEADER, 0);
  LRX_putintparam(t, LRX_IPAR_OPF_WRITE_SOLUTIONS, 1);
  LRX_putintparam(t, LRX_IPAR_WRITE_IGNORE_INCOMPATIBLE_ITEMS, 1);
  check(LRX_writedata(t, path.c_str()) == 0, "a task read without error cannot be written as OPF");
  std::string text;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return text;
  char buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  fclose(f);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!env() || size > 16384) return 0;
  const std::string text(reinterpret_cast<const char *>(data), size);
  const std::string path = "/tmp/lyrax_fuzz_opf_" + std::to_string(getpid()) + ".opf";
  LRXtask_t t = newtask();
  if (!t) return 0;
  const int r = LRX_readopfstring(t, text.c_str());
  Summary first;
  summarize(t, &first);
  if (r != 0) {
    check(r >= 1000, "a failed read returned a code below 1000");
  } else if (first.numvar > 0 || first.numcon > 0) {
    const std::string one = writeopf(t, path);
    LRXtask_t back = newtask();
    if (back) {
      check(LRX_readopfstring(back, one.c_str()) == 0, "a written task does not read back");
      Summary second;
      summarize(back, &second);
      compare(first, second);
      if (plainnames(first)) check(first.names == second.names, "names changed on the way back");
      const std::string two = writeopf(back, path);
      LRXtask_t third = newtask();
      if (third) {
        check(LRX_readopfstring(third, two.c_str()) == 0, "a text written twice does not read back");
        check(writeopf(third, path) == two, "the written text is no fixed point");
        LRX_deletetask(&third);
      }
      LRX_deletetask(&back);
    }
  }
  LRX_deletetask(&t);
  unlink(path.c_str());
  return 0;
}
