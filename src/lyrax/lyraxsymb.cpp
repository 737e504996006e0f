// The table of symbolic constants and the lookup of a constant's value by its full name.
#include "lyrax/lyraxsymb.h"

#include <cstring>

#include "cpub/strenv.h"
#include "lyrax.h"

namespace {

#include "lyrax/lyraxsymbtab.inc"

// The macro builds name and value from the same two tokens, so a row (BK_, LO) becomes
// {"LRX_BK_LO", LRX_BK_LO} and the text cannot drift from the constant.
constexpr lyraxsymbentry kEntries[] = {
#define LRXSYMB_ROW(pre, n) {"LRX_" #pre #n, LRX_##pre##n},
    LRXSYMB_ENTRIES(LRXSYMB_ROW)
#undef LRXSYMB_ROW
};
constexpr int32_t kCount = (int32_t)(sizeof(kEntries) / sizeof(kEntries[0]));

constexpr int32_t longest() {
  int32_t m = 0;
  for (const auto &e : kEntries) {
    int32_t n = 0;
    while (e.name[n]) ++n;
    m = n > m ? n : m;
  }
  return m;
}
constexpr int32_t kLongest = longest();

}  // namespace

int32_t lyraxsymb_count() { return kCount; }

const lyraxsymbentry *lyraxsymb_entry(int32_t i) { return (i < 0 || i >= kCount) ? nullptr : &kEntries[i]; }

int32_t lyraxsymb_maxnamelen() { return kLongest; }

extern "C" {

LRXint32t LRX_symnamtovalue(const char *name, char *value) {
  if (value) value[0] = '\0';
  if (!name) return 0;
  for (const auto &e : kEntries)
    if (std::strcmp(e.name, name) == 0) {
      // The caller's buffer must hold 12 bytes: the longest int32 text, "-2147483648", takes 11
      // plus its terminator. An unknown name leaves the empty string set at the top.
      if (value) strenv_snprintf(12, value, "%d", (int)e.value);
      return 1;
    }
  return 0;
}

}  // extern "C"
