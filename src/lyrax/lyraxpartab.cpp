// The parameter table and its byte-sorted name copies, built at compile time from the rows of
// lyraxpartab.inc and the public header's indices and values.
#include "lyrax/lyraxpartab.h"

#include <array>
#include <cstring>
#include <utility>

#include "cpub/strenv.h"
#include "lyrax.h"

#include "lyrax/lyraxpartab.inc"

namespace {

// Plays the part of strcmp in constant expressions, where the library function cannot be called.
// Bytes compare as unsigned, as strcmp does, so the compile-time order is the one that
// lyrax_findsortedname later bisects. A name that is a prefix of the other comes first, because
// its NUL is the smaller byte.
constexpr int bytecmp(const char *a, const char *b) {
  for (;; ++a, ++b) {
    unsigned char x = (unsigned char)*a, y = (unsigned char)*b;
    if (x != y) return x < y ? -1 : 1;
    if (!x) return 0;
  }
}

// Ties a name to its parameter index while sorting, so that the name and index arrays split off
// later stay in step.
struct namedindex {
  const char *name;
  int32_t index;
};

// Insertion sort by name, simple enough to run during constant evaluation. Each element sinks
// until its left neighbour is not greater; equal names keep their order.
template <size_t N>
constexpr std::array<namedindex, N> bytesorted(std::array<namedindex, N> a) {
  for (size_t k = 1; k < N; ++k)
    for (size_t l = k; l > 0 && bytecmp(a[l - 1].name, a[l].name) > 0; --l) {
      namedindex t = a[l];
      a[l] = a[l - 1];
      a[l - 1] = t;
    }
  return a;
}

}  // namespace

constexpr std::array<lyraxipardef, LYRAXPARTAB_NUMIPAR> lyraxpartab_ipar = [] {
  std::array<lyraxipardef, LYRAXPARTAB_NUMIPAR> t{};
  // Empty strings, not null, mark an index without a row, so the tests on name[0] below can read
  // every slot.
  for (auto &d : t) d = {"", "", 0, LRXPAR_BOUND_NONE, 0, 0, nullptr};
#define LRXPAR_I(n, dflt, kind, lo, hi, sym) t[LRX_IPAR_##n] = {"LRX_IPAR_" #n, #n, dflt, kind, lo, hi, sym};
  LRXPAR_IPARS(LRXPAR_I)
#undef LRXPAR_I
  return t;
}();

constexpr std::array<lyraxdpardef, LYRAXPARTAB_NUMDPAR> lyraxpartab_dpar = [] {
  std::array<lyraxdpardef, LYRAXPARTAB_NUMDPAR> t{};
  // A null name marks an index that got no row; complete() looks for it.
  for (auto &d : t) d = {nullptr, nullptr, 0.0, LRXPAR_BOUND_NONE, 0.0, 0.0};
#define LRXPAR_D(n, dflt, kind, lo, hi) t[LRX_DPAR_##n] = {"LRX_DPAR_" #n, #n, dflt, kind, lo, hi};
  LRXPAR_DPARS(LRXPAR_D)
#undef LRXPAR_D
  return t;
}();

constexpr std::array<lyraxspardef, LYRAXPARTAB_NUMSPAR> lyraxpartab_spar = [] {
  std::array<lyraxspardef, LYRAXPARTAB_NUMSPAR> t{};
  for (auto &d : t) d = {nullptr, nullptr, nullptr};
#define LRXPAR_S(n, dflt) t[LRX_SPAR_##n] = {"LRX_SPAR_" #n, #n, dflt};
  LRXPAR_SPARS(LRXPAR_S)
#undef LRXPAR_S
  return t;
}();

namespace {

// Every double and string index has its row; the integer rows fill all but the reserved indices.
constexpr bool complete() {
  // Counts the integer slots that a row has filled. An index left without its row pulls the count
  // under LYRAXPARTAB_NUMINAMES and the build stops.
  int32_t named = 0;
  for (const auto &d : lyraxpartab_ipar) named += d.name[0] != '\0';
  for (const auto &d : lyraxpartab_dpar)
    if (!d.name) return false;
  for (const auto &d : lyraxpartab_spar)
    if (!d.name) return false;
  return named == LYRAXPARTAB_NUMINAMES;
}
static_assert(complete(), "the parameter table must name every parameter exactly once");

constexpr auto kIsorted = bytesorted([] {
  std::array<namedindex, LYRAXPARTAB_NUMINAMES> a{};
  // Reserved indices are skipped, so k runs behind i. The assertion above guarantees that k ends
  // exactly at the array's size, leaving no null name for the sort to read.
  size_t k = 0;
  for (int32_t i = 0; i < LYRAXPARTAB_NUMIPAR; ++i)
    if (lyraxpartab_ipar[i].name[0]) a[k++] = {lyraxpartab_ipar[i].name, i};
  return a;
}());
constexpr auto kDsorted = bytesorted([] {
  std::array<namedindex, LYRAXPARTAB_NUMDPAR> a{};
  for (int32_t i = 0; i < LYRAXPARTAB_NUMDPAR; ++i) a[i] = {lyraxpartab_dpar[i].name, i};
  return a;
}());
constexpr auto kSsorted = bytesorted([] {
  std::array<namedindex, LYRAXPARTAB_NUMSPAR> a{};
  for (int32_t i = 0; i < LYRAXPARTAB_NUMSPAR; ++i) a[i] = {lyraxpartab_spar[i].name, i};
  return a;
}());

// Expands K to 0 .. N-1 and so picks one member out of every pair in sorted order; indicesof does
// the same for the other member.
template <size_t N, size_t... K>
constexpr std::array<const char *, N> namesof(const std::array<namedindex, N> &a, std::index_sequence<K...>) {
  return {a[K].name...};
}
template <size_t N, size_t... K>
constexpr std::array<int32_t, N> indicesof(const std::array<namedindex, N> &a, std::index_sequence<K...>) {
  return {a[K].index...};
}

}  // namespace

// Made from the same sorted pairs as lyraxpartab_isortedindex: a position found in the names is
// also the position of the parameter's index there.
constexpr std::array<const char *, LYRAXPARTAB_NUMINAMES> lyraxpartab_isortednames =
    namesof(kIsorted, std::make_index_sequence<LYRAXPARTAB_NUMINAMES>());
constexpr std::array<int32_t, LYRAXPARTAB_NUMINAMES> lyraxpartab_isortedindex =
    indicesof(kIsorted, std::make_index_sequence<LYRAXPARTAB_NUMINAMES>());
constexpr std::array<const char *, LYRAXPARTAB_NUMDPAR> lyraxpartab_dsortednames =
    namesof(kDsorted, std::make_index_sequence<LYRAXPARTAB_NUMDPAR>());
constexpr std::array<int32_t, LYRAXPARTAB_NUMDPAR> lyraxpartab_dsortedindex =
    indicesof(kDsorted, std::make_index_sequence<LYRAXPARTAB_NUMDPAR>());
constexpr std::array<const char *, LYRAXPARTAB_NUMSPAR> lyraxpartab_ssortednames =
    namesof(kSsorted, std::make_index_sequence<LYRAXPARTAB_NUMSPAR>());
constexpr std::array<int32_t, LYRAXPARTAB_NUMSPAR> lyraxpartab_ssortedindex =
    indicesof(kSsorted, std::make_index_sequence<LYRAXPARTAB_NUMSPAR>());

int32_t lyrax_findsortedname(int32_t n, const char *const *sorted, const char *key) {
  if (n <= 0 || !key) return -1;
  // Both ends are compared first because the bisection never looks at its own limits, lo and hi.
  if (std::strcmp(key, sorted[0]) == 0) return 0;
  if (std::strcmp(key, sorted[n - 1]) == 0) return n - 1;
  int32_t lo = 0, hi = n - 1;
  // The key, if present, lies strictly between lo and hi. With n = 5 the first probe is 2; a
  // smaller key leaves the interval (0, 2) and probe 1, after which the loop ends. With n of 1 or
  // 2 it does not run at all.
  while (lo + 1 < hi) {
    int32_t mid = (lo + hi) / 2;
    int c = std::strcmp(key, sorted[mid]);
    if (c == 0) return mid;
    if (c < 0)
      hi = mid;
    else
      lo = mid;
  }
  return -1;
}

extern "C" {

// Writes the symbolic name of an integer parameter's value, joined from "LRX_", the enumeration's
// prefix and the value's name. An unknown parameter or value is no error: the result is then the
// empty string with LRX_RES_OK. The buffer must hold LRX_MAX_STR_LEN bytes, the limit given to the
// string calls.
LRXrescodee LRX_iparvaltosymnam(LRXenv_t env, LRXint32t whichparam, LRXint32t whichvalue, char *symbolicname) {
  (void)env;
  if (!symbolicname) return LRX_RES_OK;
  symbolicname[0] = '\0';
  if (whichparam < 0 || whichparam >= LYRAXPARTAB_NUMIPAR) return LRX_RES_OK;
  const constnamestable *t = lyraxpartab_ipar[whichparam].symbolic;
  if (!t) return LRX_RES_OK;
  const char *name = nullptr;
  // The unsigned comparison refuses negative values too: -1 becomes 4294967295, which is not below
  // end. A negative position marks a value inside the range that has no name.
  if ((uint32_t)whichvalue < (uint32_t)t->end && t->position[whichvalue] >= 0) name = t->names[t->position[whichvalue]];
  if (name) {
    strenv_strlcpy(LRX_MAX_STR_LEN, symbolicname, "LRX_");
    strenv_catiffits(LRX_MAX_STR_LEN, symbolicname, t->prefix);
    strenv_catiffits(LRX_MAX_STR_LEN, symbolicname, name);
  }
  return LRX_RES_OK;
}

}  // extern "C"
