// The table of symbolic constants: every named constant of the interface (enumeration members,
// parameter names, public information items, callback and response codes) with its value, in a
// fixed order grouped by enumeration. LRX_symnamtovalue searches it; callers can list it by index.
#pragma once
#include <cstdint>

struct lyraxsymbentry {
  const char *name;  // full name, "LRX_BK_LO"
  int32_t value;
};

int32_t lyraxsymb_count();
// Entry i (0 <= i < lyraxsymb_count()), or null outside the table.
const lyraxsymbentry *lyraxsymb_entry(int32_t i);
// The length of the longest full name, without its terminator.
int32_t lyraxsymb_maxnamelen();
