// Name tables of every public enumeration, of the parameters, the information items (private ones
// included), the callback codes and the response codes, with their lookups.
//
// A full name is "LRX_", the group prefix ("BK_", "SOL_STA_", "DINF_PRIVATE_"; empty for LRX_ON,
// LRX_OFF and LRX_MAX_STR_LEN) and the bare name. Name tables hold the bare names in collation
// order (bytes compared after folding A-Z to lower case, so digits sort before the underscore and
// the underscore before every letter), ended by a null entry; beside each name its value.
//
// Per enumeration word (bk, solsta, ipar, dinfprivate, res, ...):
//   const char *constnames_<word>toname(int32_t value)   bare name or null (not for "value")
//   int32_t constnames_symnamto<word>(const char *fullname, int32_t *value)   1 and the value, or 0
//   int32_t constnames_nameto<word>(const char *barename, int32_t *value)     1 and the value, or 0
// The name-to-value lookups leave *value untouched when they fail. Texts are never null.
#pragma once
#include <cstdint>

#include "lyrax/constnamestab.inc"

// The tables of one enumeration.
struct constnamestable {
  const char *word;            // "bk"
  const char *prefix;          // "BK_"
  const char *const *names;    // count bare names in collation order, then null
  const int32_t *values;       // beside each name its value
  int32_t count;
  const int16_t *position;     // by value 0..end-1: the name's position, or -1 (null for res, value)
  int32_t end;                 // largest value plus one
};

#define LRXCN_DECLARE(word, prefix, members)                                 \
  extern const constnamestable constnames_##word;                           \
  const char *constnames_##word##toname(int32_t value);                     \
  int32_t constnames_symnamto##word(const char *fullname, int32_t *value); \
  int32_t constnames_nameto##word(const char *barename, int32_t *value);
LRXCN_ENUMERATIONS(LRXCN_DECLARE)
LRXCN_DECLARE(res, RES_, LRXCN_MEMBERS_res)
#undef LRXCN_DECLARE

// The value constants (LRX_MAX_STR_LEN) have no value-to-name lookup.
extern const constnamestable constnames_value;
int32_t constnames_symnamtovalue(const char *fullname, int32_t *value);
int32_t constnames_nametovalue(const char *barename, int32_t *value);

// The index, counted from first, of the first entry of [first, end) equal to text; -1 when none is.
int32_t constnames_findname(const char *text, const char *const *first, const char *const *end);

// Every enumeration's tables, for walks over all of them (the response codes included).
int32_t constnames_numtables();
const constnamestable *constnames_table(int32_t k);
