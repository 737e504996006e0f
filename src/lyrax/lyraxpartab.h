// The parameter table: for each of the 180 integer, 59 double and 24 string parameters its name,
// default, bound kind and bounds, and for integer parameters the enumeration that names their
// values. The environment's parameter tables are filled from here; the name lookups use the
// copies sorted in plain byte order.
#pragma once
#include <array>
#include <cstdint>

#include "lyrax/constnames.h"

// Bound kinds: which bounds a setter checks. Both bounds are inclusive.
enum : int32_t {
  LRXPAR_BOUND_LOWER = 0,
  LRXPAR_BOUND_UPPER = 1,
  LRXPAR_BOUND_NONE = 3,
  LRXPAR_BOUND_BOTH = 4,
};

enum : int32_t {
  LYRAXPARTAB_NUMIPAR = 180,
  LYRAXPARTAB_NUMDPAR = 59,
  LYRAXPARTAB_NUMSPAR = 24,
  LYRAXPARTAB_NUMINAMES = 174,  // integer indices 9 and 31 to 35 are reserved and unnamed
};

struct lyraxipardef {
  const char *fullname;              // "LRX_IPAR_LOG"; "" for a reserved index
  const char *name;                  // "LOG"; "" for a reserved index
  int32_t dflt;
  int32_t boundkind;
  int32_t lower, upper;
  const constnamestable *symbolic;   // the enumeration of its values (on/off included), or null
};

struct lyraxdpardef {
  const char *fullname;
  const char *name;
  double dflt;
  int32_t boundkind;
  double lower, upper;
};

struct lyraxspardef {
  const char *fullname;
  const char *name;
  const char *dflt;
};

// Indexed by parameter index.
extern const std::array<lyraxipardef, LYRAXPARTAB_NUMIPAR> lyraxpartab_ipar;
extern const std::array<lyraxdpardef, LYRAXPARTAB_NUMDPAR> lyraxpartab_dpar;
extern const std::array<lyraxspardef, LYRAXPARTAB_NUMSPAR> lyraxpartab_spar;

// The bare names of each family sorted in plain byte order (strcmp), with each name's index.
extern const std::array<const char *, LYRAXPARTAB_NUMINAMES> lyraxpartab_isortednames;
extern const std::array<int32_t, LYRAXPARTAB_NUMINAMES> lyraxpartab_isortedindex;
extern const std::array<const char *, LYRAXPARTAB_NUMDPAR> lyraxpartab_dsortednames;
extern const std::array<int32_t, LYRAXPARTAB_NUMDPAR> lyraxpartab_dsortedindex;
extern const std::array<const char *, LYRAXPARTAB_NUMSPAR> lyraxpartab_ssortednames;
extern const std::array<int32_t, LYRAXPARTAB_NUMSPAR> lyraxpartab_ssortedindex;

// Position of key in an array of n names sorted in byte order, or -1: compares with the first and
// the last entry, then bisects the open interval between them.
int32_t lyrax_findsortedname(int32_t n, const char *const *sorted, const char *key);
