// Sensitivity request file reader. The input is read as a
// request file for a small named task (constraints c0-c3 with the keys
// LO, RA, UP, FX; variables x0-x2 with FR, RA, FX).
//  - The read returns 0 or one of the reader's codes (3050, 3051, 3052, 3055,
//    1051), and the task answers and deletes cleanly.
//  - Every listed entry names an item of the task and a bound it has, with
//    mark 2 exactly for a fixed item; no item and bound is listed twice, so
//    the counts stay within the lists (2 numcon, 2 numvar, numvar).
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <utility>

#include "fuzzsupport.h"
#include "lyrax.h"
#include "lyrax/lyraxsen.h"

namespace {

using lyraxfuzz::check;

LRXenv_t env() {
  static LRXenv_t e = [] {
    LRXenv_t made = nullptr;
    return LRX_makeenv(&made, nullptr) == 0 ? made : nullptr;
  }();
  return e;
}

const int32_t kConKeys[4] = {LRX_BK_LO, LRX_BK_RA, LRX_BK_UP, LRX_BK_FX};
const int32_t kVarKeys[3] = {LRX_BK_FR, LRX_BK_RA, LRX_BK_FX};

LRXtask_t maketask() {
  LRXtask_t t = nullptr;
  if (LRX_maketask(env(), 0, 0, &t) != 0) return nullptr;
  LRX_putintparam(t, LRX_IPAR_LOG, 0);
  LRX_putintparam(t, LRX_IPAR_MAX_NUM_WARNINGS, 0);
  LRX_appendcons(t, 4);
  LRX_appendvars(t, 3);
  for (int i = 0; i < 4; i++) {
    LRX_putconname(t, i, ("c" + std::to_string(i)).c_str());
    LRX_putconbound(t, i, kConKeys[i], 0.0, 1.0);
  }
  for (int j = 0; j < 3; j++) {
    LRX_putvarname(t, j, ("x" + std::to_string(j)).c_str());
    LRX_putvarbound(t, j, kVarKeys[j], 0.0, 1.0);
  }
  return t;
}

bool haslower(int32_t k) { return k == LRX_BK_LO || k == LRX_BK_RA || k == LRX_BK_FX; }
bool hasupper(int32_t k) { return k == LRX_BK_UP || k == LRX_BK_RA || k == LRX_BK_FX; }

void checklist(int32_t num, int32_t cap, const int32_t *sub, const int32_t *mark, const int32_t *keys, int32_t items) {
  check(num >= 0 && num <= cap, "a list holds more entries than its capacity");
  std::set<std::pair<int32_t, int32_t>> seen;
  for (int32_t e = 0; e < num; e++) {
    check(sub[e] >= 0 && sub[e] < items, "a listed index is outside the problem");
    const int32_t k = keys[sub[e]];
    if (mark) {
      const int32_t w = mark[e];
      check((w == 2) == (k == LRX_BK_FX), "mark 2 is not exactly the fixed items'");
      check(w == 2 || (w == LRX_MARK_UP ? hasupper(k) : w == LRX_MARK_LO && haslower(k)),
            "an entry names a bound its item lacks");
      check(seen.insert({sub[e], w}).second, "an item and bound are listed twice");
    } else {
      check(seen.insert({sub[e], 0}).second, "an objective entry is listed twice");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!env() || size > 16384) return 0;
  const std::string in = "/tmp/lyrax_fuzz_sensfile_" + std::to_string(getpid()) + ".sen";
  FILE *f = fopen(in.c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  LRXtask_t t = maketask();
  if (!t) return 0;
  lyraxsen_primalreq p{};
  lyraxsen_dualreq d{};
  p.numi = 8, p.numj = 6, d.numj = 3;
  check(lyraxsen_allocrequests(t, &p, &d) == 0, "the lists cannot be allocated");
  const int32_t r = lyraxsen_readspec(in.c_str(), t, &p, &d);
  check(r == 0 || r == LRX_RES_ERR_SEN_FORMAT || r == LRX_RES_ERR_SEN_UNDEF_NAME || r == LRX_RES_ERR_SEN_INDEX_RANGE ||
            r == LRX_RES_ERR_SEN_INDEX_INVALID || r == LRX_RES_ERR_SPACE,
        "a read returned an unexpected code");
  checklist(p.numi, 8, p.subi, p.marki, kConKeys, 4);
  checklist(p.numj, 6, p.subj, p.markj, kVarKeys, 3);
  checklist(d.numj, 3, d.subj, nullptr, kVarKeys, 3);
  lyraxsen_freerequests(t, &p, &d);
  int32_t numcon = 0;
  check(LRX_getnumcon(t, &numcon) == 0 && numcon == 4, "the task does not answer");
  LRX_deletetask(&t);
  unlink(in.c_str());
  return 0;
}
