// The catalogue of response codes: symbols, classes, templates, descriptions and their lookups.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "lyrax.h"
#include "lyrax/constnames.h"
#include "lyrax/lrxres.h"

namespace {

// The argument kinds a template asks for, read from its conversions independently of the table.
std::string kindsof(const char *tmpl, bool wide) {
  std::string k;
  for (const char *p = tmpl; *p; ++p) {
    if (*p != '%') continue;
    // The long form must be tested before the switch, which looks at one character only. Its text
    // doesn't say whether the argument is W or X, so the caller does.
    if (std::strncmp(p, "%{wjp}e", 7) == 0) {
      k += wide ? 'X' : 'W';
      // Leaves p on the closing e, and the loop's increment goes past it.
      p += 6;
      continue;
    }
    switch (p[1]) {
      case 'i': k += 'I'; break;
      case 'l': k += 'L'; break;
      // Case matters: %L and %U both take an unsigned argument of kind U, while the lower-case %l
      // takes a signed one of kind L.
      case 'L':
      case 'U': k += 'U'; break;
      case 's': k += 'S'; break;
      case 'e': k += 'E'; break;
      // The question mark makes the comparison with the table fail, and CatalogueIsWhole also
      // looks for it by itself.
      default: k += '?'; break;
    }
    ++p;
  }
  return k;
}

TEST(Lrxres, CatalogueIsWhole) {
  ASSERT_EQ(lrxres_numcodes(), 432);
  int32_t warnings = 0, errors = 0, terminations = 0, longest = 0;
  std::map<std::string, std::vector<int32_t>> bytemplate;
  for (int32_t k = 0; k < lrxres_numcodes(); ++k) {
    const lrxrescode *c = lrxres_entry(k);
    SCOPED_TRACE(c->code);
    // Strictly rising codes rule out duplicates as well as disorder.
    if (k > 0) EXPECT_LT(lrxres_entry(k - 1)->code, c->code);
    EXPECT_EQ(std::string("LRX_RES_") + c->name, c->symbol);
    EXPECT_STREQ(constnames_restoname(c->code), c->name);
    // Compares pointers: the lookup must return the table's own entry, not an equal copy.
    EXPECT_EQ(lrxres_find(c->code), c);
    // The class of a code follows from its value, and its symbol says the same.
    std::string sym = c->name;
    if (c->code == 0) {
      EXPECT_EQ(sym, "OK");
    } else if (c->code < 1000) {
      EXPECT_EQ(sym.rfind("WRN_", 0), 0u);
      EXPECT_GE(c->code, 50);
      EXPECT_LE(c->code, 960);
      ++warnings;
    } else if (c->code < 10000) {
      EXPECT_EQ(sym.rfind("ERR_", 0), 0u);
      ++errors;
    } else {
      EXPECT_EQ(sym.rfind("TRM_", 0), 0u);
      EXPECT_LE(c->code, 10031);
      ++terminations;
    }
    char desc[LRX_MAX_STR_LEN], symbol[LRX_MAX_STR_LEN];
    EXPECT_EQ(LRX_getcodedesc(c->code, symbol, desc), 0);
    EXPECT_STREQ(symbol, c->symbol);
    EXPECT_STREQ(desc, c->desc);
    // Every template asks for exactly the argument kinds its reporter takes.
    EXPECT_EQ(kindsof(c->tmpl, c->code == LRX_RES_ERR_FIXED_BOUND_VALUES), c->kinds);
    EXPECT_EQ(std::string(c->kinds).find('?'), std::string::npos);
    EXPECT_GT(std::strlen(c->desc), 0u);
    longest = std::max<int32_t>(longest, (int32_t)std::strlen(c->tmpl));
    bytemplate[c->tmpl].push_back(c->code);
  }
  EXPECT_EQ(warnings, 55);
  EXPECT_EQ(terminations, 12);
  // The 1 taken off is code 0, which belongs to none of the three classes; 364 errors remain.
  EXPECT_EQ(errors, 432 - 1 - 55 - 12);
  EXPECT_EQ(longest, 165);
  // Nine pairs of codes share a template; no other template is shared.
  std::vector<std::vector<int32_t>> shared;
  // The map runs in order of template text, so the groups are sorted by code afterwards. Inside a
  // group the codes already rise, because the table was walked upwards.
  for (auto &kv : bytemplate)
    if (kv.second.size() > 1) shared.push_back(kv.second);
  std::vector<std::vector<int32_t>> want = {{850, 4500}, {852, 4502}, {853, 4503}, {1075, 1128}, {1305, 1306},
                                            {7000, 7001}, {7101, 7102}, {7119, 7120}, {7740, 7741}};
  std::sort(shared.begin(), shared.end());
  EXPECT_EQ(shared, want);
}

TEST(Lrxres, TextsStayAsWritten) {
  char t[LRX_MAX_STR_LEN], d[LRX_MAX_STR_LEN], s[LRX_MAX_STR_LEN];
  // Templates are compared character for character, spacing and spelling included, so any edit to
  // their wording shows up here.
  struct {
    int32_t code;
    const char *tmpl;
  } cases[] = {
      {7102, "(line=%l) An invalid objective sense is specified."},
      {7741, "%i is an invalid number of cones."},
      {6010, "%i is handled solution status."},
      {7001, "A matrix is singular."},
      {1230, "The  double information name '%s' is invalid."},
      {1303, "Variable '%s' (%i) are included multiple times in a cone.).",},
      {1311, "Tyring to append a too big cone."},
      {1048, "Could not create a thread. System error code: %i"},
      {1179, "Inconsistent data in JSON Task in section \"%s\""},
      {62, "The A matrix contains a large value of %{wjp}e in constraint '%s' (%i) at variable '%s' (%i)."},
      {1420, "For a fixed constraint/variable the specified lower bound %{wjp}e and upper bound %{wjp}e are different."},
  };
  for (auto &c : cases) {
    EXPECT_EQ(lyraxdef_restemplate(c.code, t), 0);
    EXPECT_STREQ(t, c.tmpl) << c.code;
  }
  // Descriptions are separate from templates and come back unformatted: the %d stays in the text.
  // For 7102 the template begins with a line number that the description lacks, and for 7001 the
  // two differ altogether.
  EXPECT_EQ(LRX_getcodedesc(1401, s, d), 0);
  EXPECT_STREQ(d, "Invalid value %d at qosubi.");
  EXPECT_STREQ(s, "LRX_RES_ERR_INV_QOBJ_SUBI");
  EXPECT_EQ(LRX_getcodedesc(7102, s, d), 0);
  EXPECT_STREQ(d, "An invalid objective sense is specified.");
  EXPECT_STREQ(s, "LRX_RES_ERR_CBF_NO_VARIABLES");
  EXPECT_EQ(LRX_getcodedesc(7001, s, d), 0);
  EXPECT_STREQ(d, "A matrix is not positive definite.");
  EXPECT_EQ(LRX_getcodedesc(0, s, d), 0);
  EXPECT_STREQ(s, "LRX_RES_OK");
  EXPECT_STREQ(d, "No error occurred.");
}

TEST(Lrxres, LookupsOfValuesThatAreNoCode) {
  char t[LRX_MAX_STR_LEN], d[LRX_MAX_STR_LEN], s[LRX_MAX_STR_LEN];
  // Filling the buffer first proves that an unknown code overwrites the symbol with an empty
  // string instead of leaving it alone.
  std::strcpy(s, "junk");
  EXPECT_EQ(LRX_getcodedesc(55, s, d), 0);
  EXPECT_STREQ(d, "No description for the code 55 is available.");
  EXPECT_STREQ(s, "");
  EXPECT_EQ(LRX_getcodedesc(-5, s, d), 0);
  EXPECT_STREQ(d, "No description for the code -5 is available.");
  // The smallest 32-bit value is written as a subtraction because 2147483648 does not fit an int
  // literal. It also tests printing a number whose negation would overflow.
  EXPECT_EQ(LRX_getcodedesc(-2147483647 - 1, nullptr, d), 0);
  EXPECT_STREQ(d, "No description for the code -2147483648 is available.");
  // Both output buffers may be null, and an unknown code still gives 0.
  EXPECT_EQ(LRX_getcodedesc(55, nullptr, nullptr), 0);
  EXPECT_EQ(lyraxdef_restemplate(10032, t), 0);
  EXPECT_STREQ(t, "No message for this code.");
  EXPECT_EQ(lyraxdef_restemplate(0, nullptr), 0);
  // Values just outside the ranges in use: 49 and 961 enclose the warnings at 50 to 960, and 10032
  // follows the last termination code. 999, 1000 and 9999 lie where the classes meet.
  for (int32_t v : {-1, 1, 49, 961, 999, 1000, 9999, 10032}) EXPECT_EQ(lrxres_find(v), nullptr) << v;
  // Positions run from 0 to 431, and one step outside either end gives null.
  EXPECT_EQ(lrxres_entry(-1), nullptr);
  EXPECT_EQ(lrxres_entry(432), nullptr);
}

}  // namespace
