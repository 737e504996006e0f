// Solution file reader. The input is read as a solution text file into the
// basic solution of a small named task (two constraints, three variables).
//  - A read returns 0, 1059 (no "CONSTRAINTS" line), 1070 (an empty
//    variable name), 1269 (no status key) or 1051 (memory); every status key
//    it leaves is a key, and the task answers and deletes cleanly.
//  - A solution read without error is written and read back into a fresh
//    task without error, with the same keys and the same values to 1e-14.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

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

// The task: constraints c1, c2 and variables x1, x2, x3 with every kind of bound.
LRXtask_t maketask() {
  LRXtask_t t = nullptr;
  if (LRX_maketask(env(), 0, 0, &t) != 0) return nullptr;
  LRX_putintparam(t, LRX_IPAR_LOG, 0);
  LRX_putintparam(t, LRX_IPAR_MAX_NUM_WARNINGS, 0);
  LRX_appendcons(t, 2);
  LRX_appendvars(t, 3);
  LRX_putobjname(t, "obj");
  LRX_putconname(t, 0, "c1");
  LRX_putconname(t, 1, "c2");
  LRX_putvarname(t, 0, "x1");
  LRX_putvarname(t, 1, "x2");
  LRX_putvarname(t, 2, "x3");
  LRX_putconbound(t, 0, LRX_BK_LO, 1, INFINITY);
  LRX_putconbound(t, 1, LRX_BK_RA, -1, 2);
  LRX_putvarbound(t, 0, LRX_BK_FR, -INFINITY, INFINITY);
  LRX_putvarbound(t, 2, LRX_BK_FX, 3, 3);
  return t;
}

struct Sol {
  int32_t skc[2], skx[3];
  double xc[2], xx[3], y[2], slc[2], suc[2], slx[3], sux[3], snx[3];
};
Sol get(LRXtask_t t) {
  Sol s{};
  int32_t prosta = 0, solsta = 0;
  check(LRX_getsolution(t, LRX_SOL_BAS, &prosta, &solsta, s.skc, s.skx, nullptr, s.xc, s.xx, s.y, s.slc, s.suc, s.slx,
                        s.sux, s.snx) == 0,
        "a read solution does not answer");
  return s;
}
bool near(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b || std::fabs(a - b) <= 1e-14 * std::fabs(a);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!env() || size > 16384) return 0;
  const std::string in = "/tmp/lyrax_fuzz_solfile_" + std::to_string(getpid()) + ".sol";
  const std::string out = in + ".out";
  FILE *f = fopen(in.c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  LRXtask_t t = maketask();
  if (!t) return 0;
  const int32_t r = LRX_readsolution(t, LRX_SOL_BAS, in.c_str());
  check(r == 0 || r == LRX_RES_ERR_END_OF_FILE || r == LRX_RES_ERR_BLANK_NAME || r == LRX_RES_ERR_INV_SK_STR ||
            r == LRX_RES_ERR_SPACE,
        "a read returned an unexpected code");
  int32_t def = 0;
  check(LRX_solutiondef(t, LRX_SOL_BAS, &def) == 0, "the task does not answer");
  check(def || r == LRX_RES_ERR_END_OF_FILE, "a read that found its section left no solution");
  if (def) {
    const Sol a = get(t);
    for (int32_t k : a.skc) check(k >= LRX_SK_UNK && k <= LRX_SK_INF, "a constraint key is no key");
    for (int32_t k : a.skx) check(k >= LRX_SK_UNK && k <= LRX_SK_INF, "a variable key is no key");
    if (r == 0) {
      check(LRX_writesolution(t, LRX_SOL_BAS, out.c_str()) == 0, "a read solution cannot be written");
      LRXtask_t t2 = maketask();
      check(t2 && LRX_readsolution(t2, LRX_SOL_BAS, out.c_str()) == 0, "the writer's file does not read back");
      const Sol b = get(t2);
      for (int i = 0; i < 2; i++)
        check(a.skc[i] == b.skc[i] && near(a.xc[i], b.xc[i]) && near(a.slc[i], b.slc[i]) && near(a.suc[i], b.suc[i]),
              "a constraint changed in the round trip");
      for (int j = 0; j < 3; j++)
        check(a.skx[j] == b.skx[j] && near(a.xx[j], b.xx[j]) && near(a.slx[j], b.slx[j]) && near(a.sux[j], b.sux[j]),
              "a variable changed in the round trip");
      LRX_deletetask(&t2);
    }
  }
  LRX_deletetask(&t);
  unlink(in.c_str());
  unlink(out.c_str());
  return 0;
}
