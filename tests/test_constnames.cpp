// Name tables of the enumerations, parameters, information items, callback and response codes.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <string>

#include "lyrax.h"
#include "lyrax/constnames.h"
#include "lyrax/lyraxinfopriv.h"

namespace {

// Lower-cases a copy, so that names compare in the order the tables are sorted in. The case
// matters for the underscore: in ASCII it sorts before the lower-case letters but after the
// upper-case ones, so folded "num_repeated" comes before "numbin", while unfolded "NUM_REPEATED"
// would come after "NUMBIN". The cast to unsigned char is needed because tolower is undefined for
// negative char values.
std::string fold(const char *s) {
  std::string r(s);
  for (char &c : r) c = (char)std::tolower((unsigned char)c);
  return r;
}

// Every table is consistent with itself: names in collation order, each value finds its name, each
// full and bare name finds its value, and every value in the range without a member has no name.
TEST(Constnames, EveryTableRoundTrips) {
  for (int32_t k = 0; k < constnames_numtables(); ++k) {
    const constnamestable *t = constnames_table(k);
    SCOPED_TRACE(t->word);
    // The name array holds one more entry than count, a null terminator. The check is fatal
    // because the loops below rely on count.
    ASSERT_EQ(t->names[t->count], nullptr);
    std::set<int32_t> values;
    for (int32_t i = 0; i < t->count; ++i) {
      // Strictly less, so two names that differ only in case fail as well as names out of order.
      if (i > 0) EXPECT_LT(fold(t->names[i - 1]), fold(t->names[i])) << t->names[i];
      // The range is half open and the result is an index counted from its first entry, so each
      // name must come back as its own i; a duplicate would report the earlier index.
      EXPECT_EQ(constnames_findname(t->names[i], t->names, t->names + t->count), i);
      values.insert(t->values[i]);
      // The position array is optional. Where present it is indexed by value and gives the index
      // of the name, so the value must be below end before it is used as a subscript.
      if (t->position) {
        ASSERT_LT(t->values[i], t->end);
        EXPECT_EQ(t->position[t->values[i]], i);
      }
    }
    // The set drops duplicates, so equal sizes prove that no two names of a table share a value.
    EXPECT_EQ((int32_t)values.size(), t->count);
    // Values in [0, end) that no name uses must hold -1, which tells a gap from index 0.
    if (t->position)
      for (int32_t v = 0; v < t->end; ++v)
        if (!values.count(v)) EXPECT_EQ(t->position[v], -1) << v;
  }
  // A new table changes this number and also needs an entry in the map of SizesOfEveryEnumeration,
  // whose size is compared with the same count.
  EXPECT_EQ(constnames_numtables(), 61);
}

// The lookups through the generated functions of a few words, over whole tables.
template <typename ToName, typename SymNam, typename NameTo>
void roundtrip(const constnamestable &t, ToName toname, SymNam symnam, NameTo nameto) {
  for (int32_t i = 0; i < t.count; ++i) {
    SCOPED_TRACE(t.names[i]);
    EXPECT_STREQ(toname(t.values[i]), t.names[i]);
    // The sentinel is set again before each lookup, so a function that reports success without
    // writing the value is caught, and a result left by the previous lookup can't pass for a new
    // one.
    int32_t v = -77;
    // The symbolic name is "LRX_", the table's prefix and the bare name joined. The temporary
    // string lives until the end of the full expression, so the pointer from c_str stays valid
    // during the call.
    EXPECT_EQ(symnam((std::string("LRX_") + t.prefix + t.names[i]).c_str(), &v), 1);
    EXPECT_EQ(v, t.values[i]);
    v = -77;
    EXPECT_EQ(nameto(t.names[i], &v), 1);
    EXPECT_EQ(v, t.values[i]);
  }
}

TEST(Constnames, GeneratedLookupsRoundTrip) {
  roundtrip(constnames_bk, constnames_bktoname, constnames_symnamtobk, constnames_nametobk);
  roundtrip(constnames_solsta, constnames_solstatoname, constnames_symnamtosolsta, constnames_nametosolsta);
  roundtrip(constnames_onoff, constnames_onofftoname, constnames_symnamtoonoff, constnames_nametoonoff);
  roundtrip(constnames_callback, constnames_callbacktoname, constnames_symnamtocallback, constnames_nametocallback);
  roundtrip(constnames_ipar, constnames_ipartoname, constnames_symnamtoipar, constnames_nametoipar);
  roundtrip(constnames_dpar, constnames_dpartoname, constnames_symnamtodpar, constnames_nametodpar);
  roundtrip(constnames_spar, constnames_spartoname, constnames_symnamtospar, constnames_nametospar);
  roundtrip(constnames_dinf, constnames_dinftoname, constnames_symnamtodinf, constnames_nametodinf);
  roundtrip(constnames_iinf, constnames_iinftoname, constnames_symnamtoiinf, constnames_nametoiinf);
  roundtrip(constnames_liinf, constnames_liinftoname, constnames_symnamtoliinf, constnames_nametoliinf);
  roundtrip(constnames_dinfprivate, constnames_dinfprivatetoname, constnames_symnamtodinfprivate,
            constnames_nametodinfprivate);
  roundtrip(constnames_res, constnames_restoname, constnames_symnamtores, constnames_nametores);
}

// Member counts and value ranges of every enumeration.
TEST(Constnames, SizesOfEveryEnumeration) {
  // Each pair is the number of names and the end of the value range, one past the largest value.
  // They differ where the numbering has gaps: callback has 90 names below 93, leaving 10, 39 and
  // 63 unused, and value has the single name for 1024, hence an end of 1025.
  std::map<std::string, std::pair<int32_t, int32_t>> want = {
      {"bk", {5, 5}},           {"mark", {2, 2}},           {"sk", {7, 7}},
      {"sol", {3, 3}},          {"solitem", {8, 8}},        {"solsta", {10, 10}},
      {"prosta", {9, 9}},       {"probtype", {5, 5}},       {"ct", {7, 7}},
      {"var", {2, 2}},          {"objectivesense", {2, 2}}, {"pi", {3, 3}},
      {"inf", {3, 3}},          {"par", {4, 4}},            {"response", {5, 5}},
      {"stream", {4, 4}},       {"onoff", {2, 2}},          {"nametype", {3, 3}},
      {"symmattype", {1, 1}},   {"transpose", {2, 2}},      {"uplo", {2, 2}},
      {"iomode", {3, 3}},       {"dataformat", {9, 9}},     {"compress", {4, 4}},
      {"mpsformat", {4, 4}},    {"writexmlmode", {2, 2}},   {"lang", {2, 2}},
      {"opr", {5, 5}},          {"sensitivitytype", {1, 1}}, {"optimizer", {7, 7}},
      {"bi", {5, 5}},           {"simdegen", {5, 5}},       {"simreformulation", {4, 4}},
      {"simexploitdupvec", {3, 3}}, {"simhotstart", {3, 3}}, {"simselection", {6, 6}},
      {"intpnthotstart", {4, 4}}, {"purify", {5, 5}},        {"ordermethod", {6, 6}},
      {"presolvemode", {3, 3}}, {"scaling", {4, 4}},         {"scalingmethod", {2, 2}},
      {"startingpoint", {4, 4}}, {"branchdir", {8, 8}},      {"miocontsol", {4, 4}},
      {"miomode", {2, 2}},      {"mionodeselection", {4, 4}}, {"checkconvexity", {3, 3}},
      {"solve", {3, 3}},        {"callback", {90, 93}},      {"dinf", {90, 90}},
      {"iinf", {101, 101}},     {"liinf", {13, 13}},         {"dinfprivate", {83, 83}},
      {"iinfprivate", {98, 98}}, {"liinfprivate", {8, 8}},   {"dpar", {59, 59}},
      {"ipar", {174, 180}},     {"spar", {24, 24}},          {"res", {432, 10032}},
      {"value", {1, 1025}}};
  ASSERT_EQ((int32_t)want.size(), constnames_numtables());
  for (int32_t k = 0; k < constnames_numtables(); ++k) {
    const constnamestable *t = constnames_table(k);
    // Must come before the subscripts below, since operator[] on a map would insert a {0, 0} entry
    // for an unknown word.
    ASSERT_TRUE(want.count(t->word)) << t->word;
    EXPECT_EQ(t->count, want[t->word].first) << t->word;
    EXPECT_EQ(t->end, want[t->word].second) << t->word;
  }
}

// Parameters, information items and callback codes are numbered in the collation order of their
// names: values grow along the name table.
TEST(Constnames, CollatedFamiliesNumberAlongTheNames) {
  // Values must grow but need not be consecutive, so the gaps in callback and ipar are allowed.
  for (const constnamestable *t : {&constnames_callback, &constnames_dinf, &constnames_iinf, &constnames_liinf,
                                   &constnames_dinfprivate, &constnames_iinfprivate, &constnames_liinfprivate,
                                   &constnames_dpar, &constnames_ipar, &constnames_spar})
    for (int32_t i = 1; i < t->count; ++i) EXPECT_LT(t->values[i - 1], t->values[i]) << t->word << " " << t->names[i];
  // Neighbouring pairs that pin the collation: an underscore sorts before a letter, so
  // NUM_REPEATED gets 32 and NUMBIN 33, and likewise OPT_NUMVAR comes before OPTIMIZE_RESPONSE.
  EXPECT_EQ(LRX_IINF_MIO_NUM_REPEATED_PRESOLVE, 32);
  EXPECT_EQ(LRX_IINF_MIO_NUMBIN, 33);
  EXPECT_EQ(LRX_IINF_OPT_NUMVAR, 70);
  EXPECT_EQ(LRX_IINF_OPTIMIZE_RESPONSE, 71);
  // A digit sorts before the underscore, so DOTL22 precedes DOTL_FACTOR.
  EXPECT_EQ(LRX_DINF_PRIVATE_INTPNT_FACTOR_DENSE_DOTL22_FACTOR_FLOPS, 22);
  EXPECT_EQ(LRX_DINF_PRIVATE_INTPNT_FACTOR_DENSE_DOTL_FACTOR__INIT_FLOPS, 23);
  EXPECT_EQ(LRX_IPAR_OPF_WRITE_SOL_ITR, 95);
  EXPECT_EQ(LRX_IPAR_OPF_WRITE_SOLUTIONS, 96);
  EXPECT_EQ(LRX_IPAR_SOL_READ_WIDTH, 150);
  EXPECT_EQ(LRX_IPAR_SOLUTION_CALLBACK, 151);
  EXPECT_EQ(LRX_IPAR_LOG, 36);
  EXPECT_EQ(LRX_IPAR_OPTIMIZER, 97);
  EXPECT_EQ(LRX_IPAR_MAX_NUM_WARNINGS, 60);
  // The last name of a family has the value end - 1, here 180 - 1.
  EXPECT_EQ(LRX_IPAR_WRITE_XML_MODE, 179);
  EXPECT_EQ(LRX_DPAR_DATA_TOL_C_HUGE, 12);
  EXPECT_EQ(LRX_DPAR_DATA_TOL_CJ_LARGE, 13);
  EXPECT_EQ(LRX_DPAR_SIMPLEX_ABS_TOL_PIV, 56);
  EXPECT_EQ(LRX_SPAR_WRITE_LP_GEN_VAR_NAME, 23);
  EXPECT_EQ(LRX_DINF_TO_CONIC_TIME, 89);
  EXPECT_EQ(LRX_LIINF_RD_NUMQNZ, 12);
  EXPECT_EQ(LRX_CALLBACK_WRITE_OPF, 92);
}

TEST(Constnames, LookupsAreExact) {
  int32_t v = -5;
  EXPECT_EQ(constnames_symnamtosolsta("LRX_SOL_STA_OPTIMAL", &v), 1);
  EXPECT_EQ(v, 1);
  v = -5;
  // Near misses: wrong case in the member or the prefix, nothing after the prefix, a trailing
  // space or letter, a truncated or empty string, and the bare name without its prefix.
  for (const char *bad : {"LRX_SOL_STA_optimal", "lrx_SOL_STA_OPTIMAL", "LRX_SOL_STA_", "LRX_SOL_STA_OPTIMAL ", "LRX",
                          "", "LRX_SOL_STA_OPTIMALX", "OPTIMAL"})
    EXPECT_EQ(constnames_symnamtosolsta(bad, &v), 0) << bad;
  // A failed lookup must leave the output untouched, so the value set before the loop is still
  // there.
  EXPECT_EQ(v, -5);
  // This name also begins with "LRX_SOL_" but belongs to solsta, so the sol lookup must refuse it.
  EXPECT_EQ(constnames_symnamtosol("LRX_SOL_STA_OPTIMAL", &v), 0);
  EXPECT_EQ(v, -5);
  EXPECT_EQ(constnames_symnamtoonoff("LRX_ON", &v), 1);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(constnames_symnamtovalue("LRX_MAX_STR_LEN", &v), 1);
  EXPECT_EQ(v, 1024);
  EXPECT_EQ(constnames_nametobk("LO", &v), 1);
  EXPECT_EQ(v, 0);
  // The bare-name lookup does not accept the full symbolic name.
  EXPECT_EQ(constnames_nametobk("LRX_BK_LO", &v), 0);
  EXPECT_EQ(constnames_symnamtobi("LRX_BI_RESERVERED", &v), 1);
  EXPECT_EQ(v, 4);
  // Private items share the start "LRX_DINF_" with the public ones but are found only through
  // their own table.
  EXPECT_EQ(constnames_symnamtodinf("LRX_DINF_PRIVATE_BI_DUAL_OBJ", &v), 0);
  EXPECT_EQ(constnames_symnamtodinfprivate("LRX_DINF_PRIVATE_BI_DUAL_OBJ", &v), 1);
  EXPECT_EQ(v, LRX_DINF_PRIVATE_BI_DUAL_OBJ);
}

TEST(Constnames, ValueToName) {
  // The ten solution statuses use 0 to 9, so 10 is the first value past the end.
  EXPECT_EQ(constnames_solstatoname(10), nullptr);
  EXPECT_EQ(constnames_solstatoname(-1), nullptr);
  EXPECT_STREQ(constnames_bktoname(3), "FR");
  EXPECT_STREQ(constnames_sktoname(LRX_SK_LOW), "LOW");
  EXPECT_EQ(LRX_SK_LOW, 3);
  EXPECT_EQ(LRX_SK_INF, 6);
  EXPECT_EQ(LRX_SCALING_FREE, 0);
  EXPECT_EQ(LRX_SCALING_NONE, 1);
  EXPECT_EQ(LRX_ORDER_METHOD_NONE, 5);
  // The three gaps, the end of the range and a negative value.
  for (int32_t v : {10, 39, 63, 93, -1}) EXPECT_EQ(constnames_callbacktoname(v), nullptr) << v;
  EXPECT_STREQ(constnames_callbacktoname(59), "IM_DUAL_SENSIVITY");
  EXPECT_STREQ(constnames_callbacktoname(74), "IM_QO_REFORMULATE");
  // The six gaps that separate 174 names from an end of 180, then the end itself.
  for (int32_t v : {9, 31, 32, 33, 34, 35, 180}) EXPECT_EQ(constnames_ipartoname(v), nullptr) << v;
  EXPECT_STREQ(constnames_restoname(0), "OK");
  EXPECT_STREQ(constnames_restoname(50), "WRN_OPEN_PARAM_FILE");
  EXPECT_STREQ(constnames_restoname(10031), "TRM_INTERNAL_STOP");
  EXPECT_STREQ(constnames_restoname(1051), "ERR_SPACE");
  for (int32_t v : {49, 10032, -1, 55, 999, 9999, 1000}) EXPECT_EQ(constnames_restoname(v), nullptr) << v;
}

TEST(Constnames, FindName) {
  const char *names[] = {"A", "B", "A", nullptr};
  // An empty range finds nothing, even though its first entry would match.
  EXPECT_EQ(constnames_findname("A", names, names), -1);
  EXPECT_EQ(constnames_findname("A", names, names + 3), 0);
  // The index counts from the start of the range passed in: the second "A" is entry 2 of the array
  // but entry 1 from here.
  EXPECT_EQ(constnames_findname("A", names + 1, names + 3), 1);
  EXPECT_EQ(constnames_findname("C", names, names + 3), -1);
  // Matching is case sensitive, although the tables are ordered without regard to case.
  EXPECT_EQ(constnames_findname("a", names, names + 3), -1);
}

}  // namespace
