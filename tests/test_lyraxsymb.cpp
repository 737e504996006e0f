// The table of symbolic constants and LRX_symnamtovalue.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "lyrax.h"
#include "lyrax/constnames.h"
#include "lyrax/lyraxsymb.h"

namespace {

// The table holds every member of every enumeration except the language codes and the private
// information items, each once, with the member's value.
TEST(Lyraxsymb, HoldsEveryPublicConstantOnce) {
  std::map<std::string, int32_t> table;
  for (int32_t i = 0; i < lyraxsymb_count(); ++i) {
    const lyraxsymbentry *e = lyraxsymb_entry(i);
    EXPECT_TRUE(table.emplace(e->name, e->value).second) << e->name;
  }
  EXPECT_EQ(lyraxsymb_entry(lyraxsymb_count()), nullptr);
  EXPECT_EQ(lyraxsymb_entry(-1), nullptr);
  size_t expected = 0, longest = 0;
  for (int32_t k = 0; k < constnames_numtables(); ++k) {
    const constnamestable *t = constnames_table(k);
    std::string w = t->word;
    if (w == "lang" || w.find("private") != std::string::npos) continue;
    for (int32_t i = 0; i < t->count; ++i) {
      std::string full = std::string("LRX_") + t->prefix + t->names[i];
      ASSERT_TRUE(table.count(full)) << full;
      EXPECT_EQ(table[full], t->values[i]) << full;
      longest = std::max(longest, full.size());
      ++expected;
    }
  }
  EXPECT_EQ(table.size(), expected);
  EXPECT_EQ((size_t)lyraxsymb_maxnamelen(), longest);
  // Groups in their fixed order: the bases first and the variable types last.
  EXPECT_STREQ(lyraxsymb_entry(0)->name, "LRX_BI_NEVER");
  const lyraxsymbentry *last = lyraxsymb_entry(lyraxsymb_count() - 1);
  EXPECT_STREQ(last->name, "LRX_VAR_TYPE_INT");
  EXPECT_EQ(last->value, 1);
}

TEST(Lyraxsymb, NameToValueText) {
  char v[16];
  EXPECT_EQ(LRX_symnamtovalue("LRX_RES_ERR_SPACE", v), 1);
  EXPECT_STREQ(v, "1051");
  EXPECT_EQ(LRX_symnamtovalue("LRX_BI_NEVER", v), 1);
  EXPECT_STREQ(v, "0");
  EXPECT_EQ(LRX_symnamtovalue("LRX_MAX_STR_LEN", v), 1);
  EXPECT_STREQ(v, "1024");
  EXPECT_EQ(LRX_symnamtovalue("LRX_IPAR_WRITE_XML_MODE", v), 1);
  EXPECT_STREQ(v, "179");
  EXPECT_EQ(LRX_symnamtovalue("LRX_RES_TRM_INTERNAL_STOP", v), 1);
  EXPECT_STREQ(v, "10031");
  for (const char *bad : {"LRX_RES_ERR_space", "LRX_LANG_ENG", "LRX_DINF_PRIVATE_BI_DUAL_OBJ", "", "LRX_BK_LO "}) {
    std::strcpy(v, "junk");
    EXPECT_EQ(LRX_symnamtovalue(bad, v), 0) << bad;
    EXPECT_STREQ(v, "");
  }
  EXPECT_EQ(LRX_symnamtovalue(nullptr, v), 0);
  EXPECT_EQ(LRX_symnamtovalue("LRX_ON", nullptr), 1);
}

}  // namespace
