// The information items of a task as text, one item a line, doubles as
// their bits; with skiptimes the items whose names hold "TIME" are left out
// (they differ between two runs of the same solve).
#pragma once
#include <string>

#include "lyrax/constnames.h"
#include "lyrax/lyraxinfo.h"
#include "support/taskarchive.h"

namespace lyraxtest {

inline std::string infodump(LRXtask_t t, bool skiptimes = false) {
  std::string s;
  auto keep = [&](const char *name) { return name && !(skiptimes && strstr(name, "TIME")); };
  for (int i = 0; i < LYRAXINFO_NUMDINF; i++)
    if (keep(constnames_dinftoname(i))) s += std::string("D ") + constnames_dinftoname(i) + " " + bits(lyraxinfo_getdinf(t, i)) + "\n";
  for (int i = 0; i < LYRAXINFO_NUMIINF; i++)
    if (keep(constnames_iinftoname(i)))
      s += std::string("I ") + constnames_iinftoname(i) + " " + std::to_string(lyraxinfo_getiinf(t, i)) + "\n";
  for (int i = 0; i < LYRAXINFO_NUMLIINF; i++)
    if (keep(constnames_liinftoname(i)))
      s += std::string("L ") + constnames_liinftoname(i) + " " + std::to_string(lyraxinfo_getliinf(t, i)) + "\n";
  return s;
}

}  // namespace lyraxtest
