// The catalogue of response codes and its lookups: templates for the reporters, symbols and
// descriptions for callers.
#include "lyrax/lrxres.h"

#include <cstring>

#include "cpub/strenv.h"

namespace {

#define LRXRES_KIND_0() ""
#define LRXRES_KIND_1(k1) #k1
#define LRXRES_KIND_2(k1, k2) #k1 #k2
#define LRXRES_KIND_3(k1, k2, k3) #k1 #k2 #k3
#define LRXRES_KIND_4(k1, k2, k3, k4) #k1 #k2 #k3 #k4
#define LRXRES_KIND_5(k1, k2, k3, k4, k5) #k1 #k2 #k3 #k4 #k5
#define LRXRES_KIND_6(k1, k2, k3, k4, k5, k6) #k1 #k2 #k3 #k4 #k5 #k6
#define LRXRES_KIND_7(k1, k2, k3, k4, k5, k6, k7) #k1 #k2 #k3 #k4 #k5 #k6 #k7
#define LRXRES_KIND_8(k1, k2, k3, k4, k5, k6, k7, k8) #k1 #k2 #k3 #k4 #k5 #k6 #k7 #k8
#define LRXRES_KINDS(...) LRXRES_CAT(LRXRES_KIND_, LRXRES_NARG(__VA_ARGS__))(__VA_ARGS__)

constexpr lrxrescode kCodes[] = {
#define LRXRES(sym, low, kinds, tmpl, desc) {LRX_RES_##sym, "LRX_RES_" #sym, #sym, LRXRES_KINDS kinds, tmpl, desc},
#include "lyrax/lrxrescat.inc"
#undef LRXRES
};
constexpr int32_t kNumCodes = (int32_t)(sizeof(kCodes) / sizeof(kCodes[0]));

// The lookups bisect on the code, so the rows must stand in strictly ascending order.
constexpr bool ascending() {
  for (int32_t k = 1; k < kNumCodes; ++k)
    if (kCodes[k - 1].code >= kCodes[k].code) return false;
  return true;
}
static_assert(ascending(), "the catalogue rows must be in strictly ascending order of code");

}  // namespace

int32_t lrxres_numcodes() { return kNumCodes; }

const lrxrescode *lrxres_entry(int32_t position) {
  if (position < 0 || position >= kNumCodes) return nullptr;
  return &kCodes[position];
}

const lrxrescode *lrxres_find(LRXrescodee code) {
  int32_t lo = 0, hi = kNumCodes - 1;
  while (lo <= hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (kCodes[mid].code == code) return &kCodes[mid];
    if (kCodes[mid].code < code)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return nullptr;
}

int32_t lyraxdef_restemplate(LRXrescodee code, char *buffer) {
  if (!buffer) return 0;
  const lrxrescode *row = lrxres_find(code);
  strenv_strlcpy(LRX_MAX_STR_LEN, buffer, row ? row->tmpl : "No message for this code.");
  return 0;
}

extern "C" {

LRXrescodee LRX_getcodedesc(LRXrescodee code, char *symname, char *str) {
  const lrxrescode *row = lrxres_find(code);
  if (row) {
    if (str) strenv_strlcpy(LRX_MAX_STR_LEN, str, row->desc);
    if (symname) strenv_strlcpy(LRX_MAX_STR_LEN, symname, row->symbol);
  } else {
    if (str) strenv_snprintf(LRX_MAX_STR_LEN, str, "No description for the code %d is available.", (int)code);
    if (symname) symname[0] = '\0';
  }
  return LRX_RES_OK;
}

}  // extern "C"

// Reports a code: the class of the code decides the result (warnings 0, everything else the code).
LRXrescodee lrxres_report(const char *file, int32_t line, LRXtask_t task, LRXrescodee code,
                          const lrxresarg *args) {
  (void)file;
  (void)line;
  (void)task;
  (void)args;
  uint32_t u = (uint32_t)code;
  return (u >= 1 && u <= 999) ? 0 : code;
}
