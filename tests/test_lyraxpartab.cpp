// The parameter table: names, defaults, ranges, symbolic values and the byte-sorted name copies.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lyrax.h"
#include "lyrax/constnames.h"
#include "lyrax/lyraxpartab.h"

namespace {

// Checks the static integer, double and string parameter tables against themselves, against the
// constant-name lookups and against pinned literal values. The range helper picks which of a
// parameter's two bounds count from its bound kind, and the first test uses it to show that
// defaults are legal. The sorted name arrays are checked next: a search yields a position, and a
// parallel index array turns that position into a parameter number. The last test goes from a
// parameter and value to a symbolic name, including inputs that have none.
template <typename T>
bool inrange(int32_t kind, T lo, T hi, T v) {
  switch (kind) {
    case LRXPAR_BOUND_LOWER: return v >= lo;
    case LRXPAR_BOUND_UPPER: return v <= hi;
    case LRXPAR_BOUND_NONE: return true;
    default: return v >= lo && v <= hi;
  }
}

TEST(Lyraxpartab, EveryParameterIsNamedAndItsDefaultIsAllowed) {
  int32_t named = 0;
  for (int32_t i = 0; i < LYRAXPARTAB_NUMIPAR; ++i) {
    const lyraxipardef &d = lyraxpartab_ipar[i];
    SCOPED_TRACE(i);
    // Six integer slots, 9 and 31 to 35, carry no name. Comparing against this flag fails both
    // when a reserved slot gains a name and when another slot loses its own.
    bool reserved = i == 9 || (i >= 31 && i <= 35);
    EXPECT_EQ(d.name[0] == '\0', reserved);
    if (reserved) continue;
    ++named;
    EXPECT_EQ(std::string("LRX_IPAR_") + d.name, d.fullname);
    EXPECT_STREQ(constnames_ipartoname(i), d.name);
    EXPECT_TRUE(inrange(d.boundkind, d.lower, d.upper, d.dflt)) << d.name;
    // An unused bound is stored as 0, so the bound kind must be read before the bounds.
    // LRX_IPAR_READ_MPS_WIDTH has default 1024 and lower bound 80; testing it against its upper
    // field of 0 would reject it.
    if (d.boundkind == LRXPAR_BOUND_LOWER) EXPECT_EQ(d.upper, 0);
    if (d.boundkind == LRXPAR_BOUND_NONE) EXPECT_EQ(d.lower | d.upper, 0);
    // A parameter with symbolic values accepts exactly the range of its enumeration.
    if (d.symbolic) {
      EXPECT_EQ(d.boundkind, LRXPAR_BOUND_BOTH) << d.name;
      EXPECT_EQ(d.lower, 0);
      EXPECT_EQ(d.upper, d.symbolic->end - 1) << d.name;
      // The position array is indexed by the parameter's value. A default can lie inside the range
      // and still have -1 here, so the range check alone is not enough.
      EXPECT_NE(d.symbolic->position[d.dflt], -1) << d.name;
    }
  }
  // The sorted integer names leave out the reserved slots, so their count must equal the named
  // entries counted above, not the table size.
  EXPECT_EQ(named, LYRAXPARTAB_NUMINAMES);
  for (int32_t i = 0; i < LYRAXPARTAB_NUMDPAR; ++i) {
    const lyraxdpardef &d = lyraxpartab_dpar[i];
    EXPECT_EQ(std::string("LRX_DPAR_") + d.name, d.fullname);
    EXPECT_STREQ(constnames_dpartoname(i), d.name);
    EXPECT_TRUE(inrange(d.boundkind, d.lower, d.upper, d.dflt)) << d.name;
  }
  for (int32_t i = 0; i < LYRAXPARTAB_NUMSPAR; ++i) {
    const lyraxspardef &d = lyraxpartab_spar[i];
    EXPECT_EQ(std::string("LRX_SPAR_") + d.name, d.fullname);
    EXPECT_STREQ(constnames_spartoname(i), d.name);
    // Only these two string parameters have a non-empty default; the equality also fails if one of
    // them becomes empty.
    bool special = i == LRX_SPAR_PARAM_COMMENT_SIGN || i == LRX_SPAR_WRITE_LP_GEN_VAR_NAME;
    EXPECT_EQ(d.dflt[0] != '\0', special) << d.name;
  }
}

TEST(Lyraxpartab, DefaultsAndRanges) {
  EXPECT_EQ(lyraxpartab_ipar[LRX_IPAR_OPTIMIZER].dflt, LRX_OPTIMIZER_FREE);
  // Pins the number itself, since the line above would still pass if the constant and the table
  // changed together.
  EXPECT_EQ(LRX_OPTIMIZER_FREE, 2);
  EXPECT_EQ(lyraxpartab_ipar[LRX_IPAR_LOG].dflt, 10);
  EXPECT_EQ(lyraxpartab_ipar[LRX_IPAR_NUM_THREADS].dflt, 0);
  EXPECT_EQ(lyraxpartab_ipar[LRX_IPAR_MAX_NUM_WARNINGS].dflt, 10);
  EXPECT_EQ(lyraxpartab_ipar[LRX_IPAR_MAX_NUM_WARNINGS].boundkind, LRXPAR_BOUND_NONE);
  // Doubles are compared exactly here, so the table must hold the same value as the literal, with
  // no tolerance.
  EXPECT_EQ(lyraxpartab_dpar[LRX_DPAR_OPTIMIZER_MAX_TIME].dflt, -1.0);
  EXPECT_EQ(lyraxpartab_dpar[LRX_DPAR_DATA_TOL_BOUND_INF].dflt, 1e16);
  EXPECT_STREQ(lyraxpartab_spar[LRX_SPAR_PARAM_COMMENT_SIGN].dflt, "%%");
  EXPECT_STREQ(lyraxpartab_spar[LRX_SPAR_WRITE_LP_GEN_VAR_NAME].dflt, "XLRXGEN");
  const lyraxipardef &seed = lyraxpartab_ipar[LRX_IPAR_SIM_SEED];
  EXPECT_EQ(seed.dflt, 23456);
  EXPECT_EQ(seed.boundkind, LRXPAR_BOUND_BOTH);
  EXPECT_EQ(seed.lower, 0);
  EXPECT_EQ(seed.upper, 32749);
  for (int32_t i : {LRX_IPAR_READ_MPS_WIDTH, LRX_IPAR_SOL_READ_WIDTH}) {
    EXPECT_EQ(lyraxpartab_ipar[i].dflt, 1024);
    EXPECT_EQ(lyraxpartab_ipar[i].boundkind, LRXPAR_BOUND_LOWER);
    EXPECT_EQ(lyraxpartab_ipar[i].lower, 80);
  }
  EXPECT_EQ(lyraxpartab_ipar[LRX_IPAR_WRITE_LP_LINE_WIDTH].dflt, 80);
  EXPECT_EQ(lyraxpartab_ipar[LRX_IPAR_WRITE_LP_LINE_WIDTH].lower, 40);
  const lyraxdpardef &relstep = lyraxpartab_dpar[LRX_DPAR_INTPNT_TOL_REL_STEP];
  EXPECT_EQ(relstep.lower, 0.0001);
  EXPECT_EQ(relstep.upper, 0.999999);
  EXPECT_EQ(lyraxpartab_dpar[LRX_DPAR_LOWER_OBJ_CUT_FINITE_TRH].dflt, -5e29);
  // Symbolic values: the on/off switch, and the enumerations that several parameters share.
  EXPECT_EQ(lyraxpartab_ipar[LRX_IPAR_ANA_SOL_BASIS].symbolic, &constnames_onoff);
  // Addresses are compared, so a separate table with equal contents would fail.
  EXPECT_EQ(lyraxpartab_ipar[LRX_IPAR_PRESOLVE_USE].symbolic, &constnames_presolvemode);
  EXPECT_EQ(lyraxpartab_ipar[LRX_IPAR_SIM_DUAL_SELECTION].symbolic, &constnames_simselection);
  EXPECT_EQ(lyraxpartab_ipar[LRX_IPAR_SIM_PRIMAL_SELECTION].symbolic, &constnames_simselection);
  int32_t optimizers = 0;
  // Each comparison adds 0 or 1; giving another parameter this enumeration changes the total
  // expected below.
  for (const auto &d : lyraxpartab_ipar) optimizers += d.symbolic == &constnames_optimizer;
  EXPECT_EQ(optimizers, 6);
  EXPECT_EQ(lyraxpartab_ipar[LRX_IPAR_LOG].symbolic, nullptr);
}

TEST(Lyraxpartab, SortedCopiesAndTheirSearch) {
  auto check = [](const char *const *names, const int32_t *index, int32_t n, auto namer) {
    for (int32_t k = 0; k < n; ++k) {
      // Strict order also rules out duplicates, which gives the search a single correct position
      // for a name.
      if (k > 0) EXPECT_LT(std::strcmp(names[k - 1], names[k]), 0) << names[k];
      EXPECT_STREQ(namer(index[k]), names[k]);
      EXPECT_EQ(lyrax_findsortedname(n, names, names[k]), k);
    }
    EXPECT_EQ(lyrax_findsortedname(n, names, "A"), -1);
    EXPECT_EQ(lyrax_findsortedname(n, names, "ZZZ"), -1);
    // This probe sorts between the integer names LOG and LOG_PRESOLVE, so a search that accepted a
    // prefix would wrongly report a hit.
    EXPECT_EQ(lyrax_findsortedname(n, names, "LOG_"), -1);
  };
  check(lyraxpartab_isortednames.data(), lyraxpartab_isortedindex.data(), LYRAXPARTAB_NUMINAMES,
        [](int32_t i) { return lyraxpartab_ipar[i].name; });
  check(lyraxpartab_dsortednames.data(), lyraxpartab_dsortedindex.data(), LYRAXPARTAB_NUMDPAR,
        [](int32_t i) { return lyraxpartab_dpar[i].name; });
  check(lyraxpartab_ssortednames.data(), lyraxpartab_ssortedindex.data(), LYRAXPARTAB_NUMSPAR,
        [](int32_t i) { return lyraxpartab_spar[i].name; });
  // Byte order puts OPF_WRITE_SOLUTIONS before OPF_WRITE_SOL_BAS, unlike the index order.
  int32_t a = lyrax_findsortedname(LYRAXPARTAB_NUMINAMES, lyraxpartab_isortednames.data(), "OPF_WRITE_SOLUTIONS");
  int32_t b = lyrax_findsortedname(LYRAXPARTAB_NUMINAMES, lyraxpartab_isortednames.data(), "OPF_WRITE_SOL_BAS");
  // The names first differ after OPF_WRITE_SOL, where U (85) is less than the underscore (95).
  EXPECT_LT(a, b);
  EXPECT_EQ(lyraxpartab_isortedindex[a], LRX_IPAR_OPF_WRITE_SOLUTIONS);
  const char *one[] = {"M"};
  EXPECT_EQ(lyrax_findsortedname(1, one, "M"), 0);
  EXPECT_EQ(lyrax_findsortedname(1, one, "N"), -1);
  const char *two[] = {"M", "P"};
  EXPECT_EQ(lyrax_findsortedname(2, two, "P"), 1);
  EXPECT_EQ(lyrax_findsortedname(2, two, "N"), -1);
  // The array does hold M, but a count of 0 must hide it.
  EXPECT_EQ(lyrax_findsortedname(0, two, "M"), -1);
}

}  // namespace

namespace {

TEST(Lyraxpartab, IntegerValueToSymbolicName) {
  char t[LRX_MAX_STR_LEN];
  // The rows with an empty name cover values outside the enumeration, a parameter without symbolic
  // values, the reserved slot 9 and the parameter numbers -1 and 180.
  struct {
    int32_t param, value;
    const char *name;
  } cases[] = {
      {LRX_IPAR_INTPNT_BASIS, 4, "LRX_BI_RESERVERED"},
      {LRX_IPAR_ANA_SOL_BASIS, 1, "LRX_ON"},
      {LRX_IPAR_OPTIMIZER, LRX_OPTIMIZER_FREE, "LRX_OPTIMIZER_FREE"},
      {LRX_IPAR_PRESOLVE_USE, 2, "LRX_PRESOLVE_MODE_FREE"},
      {LRX_IPAR_WRITE_XML_MODE, 1, "LRX_WRITE_XML_MODE_COL"},
      {LRX_IPAR_OPTIMIZER, 7, ""},
      {LRX_IPAR_OPTIMIZER, -1, ""},
      {LRX_IPAR_LOG, 1, ""},
      {9, 0, ""},
      {-1, 0, ""},
      {180, 0, ""},
  };
  for (auto &c : cases) {
    // Filling the buffer first shows that the call really writes the empty string when there is no
    // name, as the return code is 0 either way.
    std::strcpy(t, "junk");
    EXPECT_EQ(LRX_iparvaltosymnam(nullptr, c.param, c.value, t), 0);
    EXPECT_STREQ(t, c.name) << c.param << " " << c.value;
  }
}

}  // namespace
