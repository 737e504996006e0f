// Name tables and lookups of the public enumerations, parameters, information items, callback codes
// and response codes. Everything here is constant data built at compile time from the member lists
// and the public header's values.
#include "lyrax/constnames.h"

#include <array>
#include <cstring>

#include "lyrax.h"
#include "lyrax/lyraxinfopriv.h"

namespace {

// Collation of the name tables: bytes compared after folding A-Z to lower case.
constexpr int foldbyte(char c) {
  // Going through unsigned char makes bytes from 0x80 up count as 128 to 255. With a signed char
  // they would be negative and sort before every ASCII character.
  unsigned char u = (unsigned char)c;
  return (u >= 'A' && u <= 'Z') ? u - 'A' + 'a' : u;
}
constexpr int collate(const char *a, const char *b) {
  for (;; ++a, ++b) {
    int x = foldbyte(*a), y = foldbyte(*b);
    if (x != y) return x < y ? -1 : 1;
    if (!*a) return 0;
  }
}
template <size_t N>
constexpr bool collated(const char *const (&names)[N]) {
  // N includes the closing null, so the names are entries 0 to N-2 and the loop stops before
  // collate could read through the null pointer. Equal names fail as well, so two names differing
  // only in case cannot share a table.
  for (size_t k = 1; k + 1 < N; ++k)
    if (collate(names[k - 1], names[k]) >= 0) return false;
  return names[N - 1] == nullptr;
}

template <size_t N>
constexpr int32_t endof(const int32_t (&values)[N]) {
  // Starting from -1 lets the largest value 0 yield an end of 1. The values {0, 3, 1} give 4, the
  // size of a table indexed directly by value.
  int32_t m = -1;
  for (int32_t v : values) m = v > m ? v : m;
  return m + 1;
}
// Guards the position table: a negative value would index before its start, and of two equal
// values the later would overwrite the earlier one's position.
template <size_t N>
constexpr bool nonnegativeunique(const int32_t (&values)[N]) {
  for (size_t k = 0; k < N; ++k) {
    if (values[k] < 0) return false;
    for (size_t l = k + 1; l < N; ++l)
      if (values[k] == values[l]) return false;
  }
  return true;
}
template <int32_t END, size_t N>
constexpr std::array<int16_t, END> positions(const int32_t (&values)[N]) {
  std::array<int16_t, END> pos{};
  // Gaps need a mark other than 0, because 0 is the position of the first name. The values {2, 0}
  // with END 3 give {1, -1, 0}.
  for (auto &p : pos) p = -1;
  for (size_t k = 0; k < N; ++k) pos[values[k]] = (int16_t)k;
  return pos;
}

// Whole-text comparison, bytes taken as unsigned, case significant.
int32_t scan(const constnamestable &t, const char *text, int32_t *value) {
  // The walk relies on the closing null and not on count. It compares exactly, while the tables
  // are ordered with case folded, so a bisection by strcmp would not fit this order.
  for (int32_t k = 0; t.names[k]; ++k)
    if (std::strcmp(t.names[k], text) == 0) {
      *value = t.values[k];
      return 1;
    }
  return 0;
}

int32_t symnam(const constnamestable &t, const char *text, int32_t *value) {
  if (std::strncmp(text, "LRX_", 4) != 0) return 0;
  // An empty prefix has n equal to 0, and strncmp over no characters matches, so whatever follows
  // "LRX_" is then taken as the bare name.
  size_t n = std::strlen(t.prefix);
  if (std::strncmp(text + 4, t.prefix, n) != 0) return 0;
  return scan(t, text + 4 + n, value);
}

const char *toname(const constnamestable &t, int32_t value) {
  // The cast turns a negative value into a very large one, so a single comparison refuses both
  // negative values and those past the table. The table must have a position array; those of res
  // and value are null.
  uint32_t v = (uint32_t)value;
  if (v >= (uint32_t)t.end) return nullptr;
  int16_t p = t.position[v];
  return p < 0 ? nullptr : t.names[p];
}

// Both macros are applied to the same member list, which keeps names and values parallel by
// construction. A member without a matching LRX_ constant in the public header fails to compile.
#define LRXCN_NAME(pre, n) #n,
#define LRXCN_VALUE(pre, n) LRX_##pre##n,

#define LRXCN_DEFINE(word, pre, members)                                                            \
  constexpr const char *names_##word[] = {members(LRXCN_NAME) nullptr};                             \
  constexpr int32_t values_##word[] = {members(LRXCN_VALUE)};                                       \
  static_assert(collated(names_##word), "names of " #word " must be in collation order");           \
  static_assert(nonnegativeunique(values_##word), "values of " #word " must be distinct and >= 0"); \
  constexpr int32_t end_##word = endof(values_##word);                                              \
  constexpr auto position_##word = positions<end_##word>(values_##word);
LRXCN_ENUMERATIONS(LRXCN_DEFINE)
#undef LRXCN_DEFINE

constexpr const char *names_value[] = {LRXCN_MEMBERS_value(LRXCN_NAME) nullptr};
constexpr int32_t values_value[] = {LRXCN_MEMBERS_value(LRXCN_VALUE)};

// No position table is built for the response codes; restoname bisects the value order built below
// instead.
constexpr const char *names_res[] = {LRXCN_MEMBERS_res(LRXCN_NAME) nullptr};
constexpr int32_t values_res[] = {LRXCN_MEMBERS_res(LRXCN_VALUE)};
static_assert(collated(names_res), "response code names must be in collation order");
constexpr int32_t kNumRes = (int32_t)(sizeof(values_res) / sizeof(values_res[0]));

// Name-table positions of the response codes in ascending order of value,
// sorted at compile time by a bottom-up merge sort: n log n steps keep the
// constant evaluation well inside every compiler's step limit.
constexpr std::array<int16_t, kNumRes> byvalue_res = [] {
  std::array<int16_t, kNumRes> order{}, merged{};
  for (int32_t k = 0; k < kNumRes; ++k) order[k] = (int16_t)k;
  // Each pass merges neighbouring sorted runs of length width into runs twice as long. Five codes
  // take passes of width 1, 2 and 4.
  for (int32_t width = 1; width < kNumRes; width *= 2) {
    for (int32_t lo = 0; lo < kNumRes; lo += 2 * width) {
      // Clamping mid and hi handles a short or absent right-hand run. With five codes and width 2,
      // lo = 4 gives mid = hi = 5, so the single leftover entry is just copied.
      const int32_t mid = lo + width < kNumRes ? lo + width : kNumRes;
      const int32_t hi = lo + 2 * width < kNumRes ? lo + 2 * width : kNumRes;
      int32_t a = lo, b = mid, out = lo;
      while (a < mid && b < hi) merged[out++] = values_res[order[b]] < values_res[order[a]] ? order[b++] : order[a++];
      while (a < mid) merged[out++] = order[a++];
      while (b < hi) merged[out++] = order[b++];
    }
    // The next pass reads its runs from order, so the merged result must be copied back first.
    order = merged;
  }
  return order;
}();

}  // namespace

// Expanded outside the unnamed namespace so other sources can link to the results. The const
// tables have external linkage only because constnames.h declares them extern first.
#define LRXCN_TABLE(word, pre, members)                                                                  \
  const constnamestable constnames_##word = {#word,           #pre, names_##word, values_##word,         \
                                             (int32_t)(sizeof(values_##word) / sizeof(int32_t)),         \
                                             position_##word.data(), end_##word};                        \
  const char *constnames_##word##toname(int32_t value) { return toname(constnames_##word, value); }     \
  int32_t constnames_symnamto##word(const char *t, int32_t *v) { return symnam(constnames_##word, t, v); } \
  int32_t constnames_nameto##word(const char *t, int32_t *v) { return scan(constnames_##word, t, v); }
LRXCN_ENUMERATIONS(LRXCN_TABLE)
#undef LRXCN_TABLE

const constnamestable constnames_value = {"value", "", names_value, values_value, 1, nullptr, LRX_MAX_STR_LEN + 1};
int32_t constnames_symnamtovalue(const char *t, int32_t *v) { return symnam(constnames_value, t, v); }
int32_t constnames_nametovalue(const char *t, int32_t *v) { return scan(constnames_value, t, v); }

const constnamestable constnames_res = {"res", "RES_", names_res, values_res, kNumRes, nullptr,
                                        LRX_RES_TRM_INTERNAL_STOP + 1};
int32_t constnames_symnamtores(const char *t, int32_t *v) { return symnam(constnames_res, t, v); }
int32_t constnames_nametores(const char *t, int32_t *v) { return scan(constnames_res, t, v); }

// Bisection over the codes in value order: first the smallest and the largest code, then an
// interval [lo, hi] of order positions that is halved until its ends are adjacent.
const char *constnames_restoname(int32_t value) {
  auto at = [](int32_t k) { return values_res[byvalue_res[k]]; };
  int32_t lo = 0, hi = kNumRes - 1;
  // Testing both ends first establishes at(lo) < value < at(hi) for the loop, which therefore
  // never has to look at an end again. A single code is also settled here.
  if (value == at(lo)) return names_res[byvalue_res[lo]];
  if (value == at(hi)) return names_res[byvalue_res[hi]];
  if (value < at(lo) || value > at(hi)) return nullptr;
  // Each step keeps value strictly between the two ends, so adjacent ends prove it absent. For
  // codes 0, 5 and 9 and the value 7, mid is 1, lo moves to 1, and the loop ends with null.
  while (lo + 1 < hi) {
    int32_t mid = (lo + hi) / 2;
    int32_t v = at(mid);
    if (v == value) return names_res[byvalue_res[mid]];
    if (value < v)
      hi = mid;
    else
      lo = mid;
  }
  return nullptr;
}

int32_t constnames_findname(const char *text, const char *const *first, const char *const *end) {
  // The range is bounded by end and not by a null entry; nulls inside it are skipped but still
  // count towards the index returned.
  for (const char *const *p = first; p < end; ++p)
    if (*p && std::strcmp(*p, text) == 0) return (int32_t)(p - first);
  return -1;
}

namespace {
// The value constants and the response codes come last. A walk over these tables must expect a
// null position array in those two.
const constnamestable *const kTables[] = {
#define LRXCN_REF(word, pre, members) &constnames_##word,
    LRXCN_ENUMERATIONS(LRXCN_REF)
#undef LRXCN_REF
        &constnames_value,
    &constnames_res,
};
}  // namespace

int32_t constnames_numtables() { return (int32_t)(sizeof(kTables) / sizeof(kTables[0])); }

const constnamestable *constnames_table(int32_t k) {
  return (k < 0 || k >= constnames_numtables()) ? nullptr : kTables[k];
}
