// Parameter values as text and the setters from full names with symbolic values; the names, bounds
// and value enumerations all come from the parameter table.
#include "lyrax/constnamespar.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "lyrax.h"
#include "lyrax/constnames.h"
#include "lyrax/lrxres.h"
#include "lyrax/lyraxparam.h"
#include "lyrax/lyraxpartab.h"

namespace {

// The three prefixes are nine characters long each, and the setters below skip them with a literal
// fullname + 9. A prefix of another length would need those offsets changed.
const char kIparPrefix[] = "LRX_IPAR_";
const char kDparPrefix[] = "LRX_DPAR_";
const char kSparPrefix[] = "LRX_SPAR_";

bool startswith(const char *text, const char *prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// The value of a member whose bare name equals text exactly, or 0.
int32_t membervalue(const constnamestable &t, const char *text, int32_t *value) {
  for (int32_t k = 0; t.names[k]; ++k)
    if (std::strcmp(t.names[k], text) == 0) {
      *value = t.values[k];
      return 1;
    }
  return 0;
}

// The value of a member named by group prefix and bare name ("OPTIMIZER_FREE", "ON").
int32_t textformvalue(const constnamestable &t, const char *text, int32_t *value) {
  // On/off tables have an empty prefix, which matches any text, so the whole text is then compared
  // with the bare names.
  if (!startswith(text, t.prefix)) return 0;
  return membervalue(t, text + std::strlen(t.prefix), value);
}

// The value of a member named by its full symbolic name ("LRX_OPTIMIZER_FREE", "LRX_ON").
int32_t symbolicvalue(const constnamestable &t, const char *text, int32_t *value) {
  if (!startswith(text, "LRX_")) return 0;
  return textformvalue(t, text + 4, value);
}

// A decimal number as strtol reads it (white space before, anything after the digits ignored),
// with at least one digit and inside the 32-bit range.
int32_t leadingint(const char *text, int32_t *value) {
  // White space and sign are stepped over only to check that a digit follows, since strtol returns
  // 0 both for "0" and for a text without a number. The conversion itself starts again from text.
  const char *p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  if (*p == '+' || *p == '-') ++p;
  if (*p < '0' || *p > '9') return 0;
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise reject a good number.
  errno = 0;
  long v = std::strtol(text, nullptr, 10);
  // Where long has 32 bits only ERANGE reveals an overflow; where it has 64 bits the comparisons
  // do. "3000000000" is refused either way, while "12abc" gives 12.
  if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return 0;
  *value = (int32_t)v;
  return 1;
}

// strtod with at least one character consumed.
int32_t leadingdouble(const char *text, double *value) {
  // Text after the number is ignored, so "1.5abc" gives 1.5. Infinities and NaN spellings that
  // strtod knows are accepted here and left to the caller.
  char *end = nullptr;
  double v = std::strtod(text, &end);
  if (end == text) return 0;
  *value = v;
  return 1;
}

// "[hex digits]": a double by its bit pattern, most significant digit first.
int32_t bitpattern(const char *text, double *value) {
  // The caller has already seen the opening bracket. Digits enter from the low end, so a shorter
  // text leaves the high bits zero; "[3ff0000000000000]" gives 1.0.
  uint64_t bits = 0;
  const char *p = text + 1;
  int32_t digits = 0;
  for (;; ++p) {
    int32_t d;
    if (*p >= '0' && *p <= '9')
      d = *p - '0';
    else if (*p >= 'a' && *p <= 'f')
      d = *p - 'a' + 10;
    else if (*p >= 'A' && *p <= 'F')
      d = *p - 'A' + 10;
    else
      break;
    // Counting before the shift refuses a seventeenth digit instead of letting it push the first
    // one out of the 64 bits.
    if (++digits > 16) return 0;
    bits = (bits << 4) | (uint64_t)d;
  }
  if (*p != ']') return 0;
  std::memcpy(value, &bits, sizeof bits);
  return 1;
}

int32_t intparindex(const char *barename, int32_t *index) {
  return barename && barename[0] ? constnames_nametoipar(barename, index) : 0;
}

}  // namespace

int32_t constnames_iparvalnames(int32_t index, int32_t value, const char **barename, const char **groupprefix,
                                const char **member) {
  *barename = nullptr;
  *groupprefix = nullptr;
  *member = nullptr;
  // The unsigned comparison also refuses negative indices. After this point the bare name is set
  // even when the value turns out to have no name and 0 is returned.
  if ((uint32_t)index >= (uint32_t)LYRAXPARTAB_NUMIPAR) return 0;
  const lyraxipardef &d = lyraxpartab_ipar[index];
  *barename = d.name;
  if (!d.symbolic) return 1;
  const char *name = nullptr;
  const constnamestable &t = *d.symbolic;
  // The range test must come first, as position has only end entries. This needs a table with a
  // position array, so a parameter's symbolic table cannot be that of res or value.
  if ((uint32_t)value < (uint32_t)t.end && t.position[value] >= 0) name = t.names[t.position[value]];
  if (!name) return 0;
  *groupprefix = t.prefix;
  *member = name;
  return 1;
}

void constnames_iparfromtext(const char *barename, const char *valuetext, int32_t *index, int32_t *value,
                             int32_t *nameknown, int32_t *valuevalid) {
  *nameknown = 0;
  *valuevalid = 0;
  int32_t i = 0;
  if (!intparindex(barename, &i)) return;
  *nameknown = 1;
  *index = i;
  // A null value text makes this a lookup of the name alone: nameknown is 1, the index is written,
  // and valuevalid stays 0.
  if (!valuetext) return;
  const lyraxipardef &d = lyraxpartab_ipar[i];
  int32_t v = 0;
  if (d.symbolic) {
    // The whole text must be the value's text form: a text that only shares the group prefix's
    // length ("INTPNT_HOTSTART_FULL" for a convexity level) names nothing.
    if (!textformvalue(*d.symbolic, valuetext, &v)) return;
  } else {
    if (!leadingint(valuetext, &v)) return;
    if (lyraxparam_boundcheckint(d.boundkind, d.lower, d.upper, v) != 0) return;
  }
  *value = v;
  *valuevalid = 1;
}

void constnames_dparfromtext(const char *barename, const char *valuetext, int32_t *index, double *value,
                             int32_t *nameknown, int32_t *valuevalid) {
  *nameknown = 0;
  *valuevalid = 0;
  int32_t i = 0;
  if (!barename || !constnames_nametodpar(barename, &i)) return;
  *nameknown = 1;
  *index = i;
  if (!valuetext) return;
  double v = 0.0;
  int32_t ok = valuetext[0] == '[' ? bitpattern(valuetext, &v) : leadingdouble(valuetext, &v);
  // NaN is stopped before the bounds are consulted, because both the bit pattern and strtod can
  // produce one.
  if (!ok || std::isnan(v)) return;
  const lyraxdpardef &d = lyraxpartab_dpar[i];
  if (lyraxparam_boundcheckdou(d.boundkind, d.lower, d.upper, v) != 0) return;
  *value = v;
  *valuevalid = 1;
}

void constnames_sparfromtext(const char *barename, int32_t *index, int32_t *nameknown) {
  *nameknown = 0;
  int32_t i = 0;
  if (!barename || !constnames_nametospar(barename, &i)) return;
  *nameknown = 1;
  *index = i;
}

int32_t constnames_texttoint(const char *text, int32_t *value) {
  if (!text) return 0;
  const char *p = text;
  bool negative = false;
  // The increment steps over either sign, while the comparison records only a minus.
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  uint32_t base = 10;
  if (p[0] == '0' && p[1] == 'x') {
    base = 16;
    p += 2;
  } else if (p[0] == '0' && p[1]) {
    // A zero followed by anything but "x" selects octal: "010" is 8 and "08" fails at the digit 8.
    // A lone "0" stays decimal, and "0X1F" is refused because the X is no octal digit.
    base = 8;
    ++p;
  }
  // The magnitude may reach 2^31 for a negative number, 2^31 - 1 otherwise.
  const uint64_t limit = negative ? (uint64_t)INT32_MAX + 1 : (uint64_t)INT32_MAX;
  uint64_t v = 0;
  for (; *p; ++p) {
    uint32_t d;
    if (*p >= '0' && *p <= '9')
      d = (uint32_t)(*p - '0');
    else if (base == 16 && *p >= 'a' && *p <= 'f')
      d = (uint32_t)(*p - 'a' + 10);
    else if (base == 16 && *p >= 'A' && *p <= 'F')
      d = (uint32_t)(*p - 'A' + 10);
    else
      return 0;
    if (d >= base) return 0;
    v = v * base + d;
    // Checking after every digit keeps v at or below 2^31 before the next multiplication, so the
    // 64-bit sum cannot wrap however long the text is. "-2147483648" passes and "2147483648" does
    // not.
    if (v > limit) return 0;
  }
  *value = negative ? (int32_t)(-(int64_t)v) : (int32_t)v;
  return 1;
}

int32_t constnames_putintparamsym(lyraxtask *task, const char *fullname, const char *valuetext) {
  int32_t i = 0;
  if (!fullname || !startswith(fullname, kIparPrefix) || !intparindex(fullname + 9, &i))
    return lrxres_report_err_param_name_int(__FILE__, __LINE__, task, fullname);
  int32_t v = 0;
  // Numbers are tried first, so an enumeration parameter also accepts its value as a number here.
  // Whether the number suits the parameter is left to the setter.
  if (constnames_texttoint(valuetext, &v)) return LRX_putintparam(task, i, v);
  const constnamestable *t = lyraxpartab_ipar[i].symbolic;
  if (valuetext && t && symbolicvalue(*t, valuetext, &v)) return LRX_putintparam(task, i, v);
  return lrxres_report_err_param_value_str(__FILE__, __LINE__, task, valuetext, fullname);
}

int32_t constnames_putparamsym(lyraxtask *task, const char *fullname, const char *valuetext) {
  int32_t i = 0;
  if (!fullname) return lrxres_report_err_param_name(__FILE__, __LINE__, task, fullname);
  if (startswith(fullname, kIparPrefix)) {
    if (!intparindex(fullname + 9, &i)) return lrxres_report_err_param_name(__FILE__, __LINE__, task, fullname);
    const constnamestable *t = lyraxpartab_ipar[i].symbolic;
    int32_t v = 0;
    // Stricter than putintparamsym for enumerations, which take no number here, and different for
    // plain integers, which go through leadingint: "010" is 10 here but 8 there, and trailing text
    // is ignored.
    int32_t ok = valuetext && (t ? symbolicvalue(*t, valuetext, &v) : leadingint(valuetext, &v));
    if (!ok) return lrxres_report_err_param_value_str(__FILE__, __LINE__, task, valuetext, fullname);
    return LRX_putintparam(task, i, v);
  }
  if (startswith(fullname, kDparPrefix)) {
    if (!constnames_nametodpar(fullname + 9, &i))
      return lrxres_report_err_param_name(__FILE__, __LINE__, task, fullname);
    double v = 0.0;
    // The bracketed bit pattern of dparfromtext is not understood here; strtod consumes nothing of
    // it, so it is reported as an invalid value.
    if (!valuetext || !leadingdouble(valuetext, &v))
      return lrxres_report_err_param_value_str(__FILE__, __LINE__, task, valuetext, fullname);
    return LRX_putdouparam(task, i, v);
  }
  if (startswith(fullname, kSparPrefix)) {
    if (!constnames_nametospar(fullname + 9, &i))
      return lrxres_report_err_param_name(__FILE__, __LINE__, task, fullname);
    return LRX_putstrparam(task, i, valuetext);
  }
  return lrxres_report_err_param_name(__FILE__, __LINE__, task, fullname);
}
