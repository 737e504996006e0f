// Parameter values of a task: setters and getters by index, by name and from text, with the bound
// checks of the environment's parameter table.
#include "lyrax/lyraxparam.h"

#include <cmath>
#include <cstring>

#include "cpub/strenv.h"
#include "lyrax.h"
#include "lyrax/lrxres.h"
#include "lyrax/lyraxdef.h"
#include "lyrax/lyraxpartab.h"
#include "lyrax/lyraxsys.h"

namespace {

// Stores and reads the integer, double and string parameters of a task, each kind in its own array
// indexed by parameter number. Setters by index check the range and, for numbers, the bounds in
// the environment's table; the setters by name and from text end in those same setters, so the
// checks sit in one place. Names are resolved by lookup, which reports an unknown name as the
// family's count, an index one past the last valid one. Callers must therefore compare the result
// with the count or pass it to a function that checks the index.
enum : int32_t { kInBounds = 0, kTooSmall = 1, kTooLarge = 2 };
enum : size_t { kNameBufferSize = 1024 };

// Which bound a value breaks under a bound kind; a kind outside the known ones checks both bounds.
template <typename T>
int32_t boundcheck(int32_t kind, T lower, T upper, T value) {
  // Both bounds are inclusive. With limits 0 and 10, the values 0 and 10 pass, -1 gives kTooSmall
  // and 11 gives kTooLarge. An upper-only kind skips the first test, and a lower-only kind returns
  // before the last.
  if (kind == LRXPAR_BOUND_NONE) return kInBounds;
  if (kind != LRXPAR_BOUND_UPPER && lower > value) return kTooSmall;
  if (kind == LRXPAR_BOUND_LOWER) return kInBounds;
  if (value > upper) return kTooLarge;
  return kInBounds;
}

// Expects a value that has already failed the bound check: anything other than kTooSmall,
// including kInBounds, is reported as too large.
int32_t reportbound(lyraxtask *task, int32_t which, const char *valuetext, const char *fullname) {
  if (which == kTooSmall) return lrxres_report_err_param_is_too_small(__FILE__, __LINE__, task, valuetext, fullname);
  return lrxres_report_err_param_is_too_large(__FILE__, __LINE__, task, valuetext, fullname);
}

// A slot without a text reads as empty, so the getters below never handle a null pointer. The
// index must already be checked.
const char *sparvalue(const lyraxtask *task, uint32_t index) {
  const char *v = task->spar[index];
  return v ? v : "";
}

// One parameter family for the name lookups.
struct family {
  const char *fullprefix;   // "LRX_IPAR_"
  const char *fileprefix;   // "iparam."
  int32_t count;            // number of parameters (the "not found" index)
  int32_t numnames;         // entries of the byte-sorted name table
  // The two arrays run in parallel: entry i of the sorted names belongs to the parameter number in
  // entry i of sortedindex.
  const char *const *sorted;
  const int32_t *sortedindex;
};

// The number of names is kept apart from the number of parameters, because numnames sizes the
// search while count bounds the result.
const family kInt = {"LRX_IPAR_", "iparam.", LYRAX_NUM_IPAR, LYRAXPARTAB_NUMINAMES,
                     lyraxpartab_isortednames.data(), lyraxpartab_isortedindex.data()};
const family kDou = {"LRX_DPAR_", "dparam.", LYRAX_NUM_DPAR, LYRAXPARTAB_NUMDPAR,
                     lyraxpartab_dsortednames.data(), lyraxpartab_dsortedindex.data()};
const family kStr = {"LRX_SPAR_", "sparam.", LYRAX_NUM_SPAR, LYRAXPARTAB_NUMSPAR,
                     lyraxpartab_ssortednames.data(), lyraxpartab_ssortedindex.data()};

// The index of a full name ("LRX_IPAR_LOG") or a file name ("iparam.log", any case after the
// prefix) in a family, or the family's count when the name is neither.
int32_t lookup(const family &f, const char *name) {
  // A null name counts as unknown, not as an error, so callers get the count back.
  if (!name) return f.count;
  const char *key = nullptr;
  char upper[kNameBufferSize + 1];
  size_t full = std::strlen(f.fullprefix), file = std::strlen(f.fileprefix);
  if (std::strncmp(name, f.fullprefix, full) == 0) {
    // A full name is searched exactly as written after its prefix, so lower-case letters there do
    // not match an upper-case table entry.
    key = name + full;
  } else if (std::strncmp(name, f.fileprefix, file) == 0) {
    const char *rest = name + file;
    size_t k = 0;
    // Turns the rest into the table's spelling: "iparam.log" becomes the key "LOG". Only ASCII
    // letters change, and the extra byte in the buffer leaves room for the terminator after 1024
    // characters.
    for (; k < kNameBufferSize && rest[k]; ++k) {
      char c = rest[k];
      upper[k] = (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
    }
    upper[k] = '\0';
    key = upper;
  } else {
    return f.count;
  }
  int32_t pos = lyrax_findsortedname(f.numnames, f.sorted, key);
  // The search gives a position in the name order, which must be translated to the parameter
  // number; returning pos itself would pick another parameter.
  return pos < 0 ? f.count : f.sortedindex[pos];
}

// An unknown name still returns 0, with *index set to the family's count. Only a bad task handle
// gives an error code.
int32_t isparname(const family &f, lyraxtask *task, const char *name, LRXint32t *index) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  int32_t k = lookup(f, name);
  if (index) *index = k;
  return 0;
}

// Unquotes a text that begins with a double quote: the characters after it up to the next
// unescaped quote, with each backslash-quote pair read as one quote. dst holds strlen(src) bytes.
void unquote(const char *src, char *dst) {
  size_t k = 0;
  // Dropping the opening quote frees the byte the terminator needs. An unclosed text of 3 bytes, a
  // quote and two letters, writes exactly 3 bytes including the terminator. Characters after the
  // closing quote are ignored.
  for (const char *p = src + 1; *p; ++p) {
    if (p[0] == '\\' && p[1] == '"') {
      dst[k++] = '"';
      // Skips the quote just copied, so that the next round does not take it for the closing one.
      ++p;
    } else if (*p == '"') {
      break;
    } else {
      dst[k++] = *p;
    }
  }
  dst[k] = '\0';
}

}  // namespace

// Gives code outside this unit the same result codes as the setters: 0 inside, 1 too small, 2 too
// large.
int32_t lyraxparam_boundcheckint(int32_t kind, int32_t lower, int32_t upper, int32_t value) {
  return boundcheck(kind, lower, upper, value);
}

int32_t lyraxparam_boundcheckdou(int32_t kind, double lower, double upper, double value) {
  return boundcheck(kind, lower, upper, value);
}

// The index must be valid here; unlike the LRX_ getters, this one checks neither the task nor the
// range.
int32_t lyraxparam_getipar(const lyraxtask *task, int32_t index) { return task->ipar[index]; }

double lyraxparam_getdpar(const lyraxtask *task, int32_t index) { return task->dpar[index]; }

// Returns the stored pointer itself, which can be null where sparvalue would give an empty text.
// The text stays with the task and is released when the parameter is set again.
const char *lyraxparam_getspar(const lyraxtask *task, int32_t index) { return task->spar[index]; }

// Answers yes or no without storing or reporting a bound error: 1 when LRX_putintparam would find
// the value inside its bounds, 0 otherwise.
int32_t lyraxparam_checkipar(lyraxtask *task, int32_t index, int32_t value) {
  // The cast folds two tests into one, since a negative index becomes a huge unsigned number and
  // fails the same comparison.
  LYRAXSYS_ASSERT(task, (uint32_t)index < (uint32_t)LYRAX_NUM_IPAR);
  if ((uint32_t)index >= (uint32_t)LYRAX_NUM_IPAR) return 0;
  const lyraxenv *env = task->env;
  return boundcheck(env->iparkind[index], env->iparlo[index], env->iparhi[index], value) == kInBounds;
}

int32_t lyraxparam_checkdpar(lyraxtask *task, int32_t index, double value) {
  LYRAXSYS_ASSERT(task, (uint32_t)index < (uint32_t)LYRAX_NUM_DPAR);
  if ((uint32_t)index >= (uint32_t)LYRAX_NUM_DPAR) return 0;
  // NaN compares false with both bounds and would pass as valid, so it is turned down before the
  // check, in step with LRX_putdouparam.
  if (std::isnan(value)) return 0;
  const lyraxenv *env = task->env;
  return boundcheck(env->dparkind[index], env->dparlo[index], env->dparhi[index], value) == kInBounds;
}

// Copies through the public setters, so each value is checked against the bounds of the
// destination's environment. The first error stops the copy, and parameters already set in dst
// keep their new values.
int32_t lyraxparam_copyparams(lyraxtask *dst, lyraxtask *src) {
  int32_t r = 0;
  for (int32_t i = 0; r == 0 && i < LYRAX_NUM_IPAR; ++i) r = LRX_putintparam(dst, i, src->ipar[i]);
  for (int32_t i = 0; r == 0 && i < LYRAX_NUM_DPAR; ++i) r = LRX_putdouparam(dst, i, src->dpar[i]);
  for (int32_t i = 0; r == 0 && i < LYRAX_NUM_SPAR; ++i) {
    char *copy = nullptr;
    r = LRX_getstrparamal(src, i, 0, &copy);
    if (r == 0) r = LRX_putstrparam(dst, i, copy);
    // The copy was allocated in src, so it is released there, also when storing it in dst failed.
    if (copy) LRX_freetask(src, copy);
  }
  return r;
}

extern "C" {

LRXrescodee LRX_putintparam(LRXtask_t task, LRXint32t param, LRXint32t parvalue) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  uint32_t i = (uint32_t)param;
  if (i >= (uint32_t)LYRAX_NUM_IPAR) return lrxres_report_err_param_index(__FILE__, __LINE__, task, param, "int");
  // An unchanged value returns before the bound check, which saves the work for repeated settings.
  if (task->ipar[i] == parvalue) return 0;
  const lyraxenv *env = task->env;
  int32_t which = boundcheck(env->iparkind[i], env->iparlo[i], env->iparhi[i], parvalue);
  // The value is turned into text only for the message; on refusal the old value stays in place.
  if (which != kInBounds) {
    char text[32];
    strenv_snprintf(sizeof text, text, "%d", (int)parvalue);
    return reportbound(task, which, text, env->iparname[i]);
  }
  task->ipar[i] = parvalue;
  return 0;
}

LRXrescodee LRX_putdouparam(LRXtask_t task, LRXint32t param, LRXrealt parvalue) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  uint32_t i = (uint32_t)param;
  if (i >= (uint32_t)LYRAX_NUM_DPAR) return lrxres_report_err_param_index(__FILE__, __LINE__, task, param, "double");
  const lyraxenv *env = task->env;
  // A NaN passes no comparison, so no bound could ever refuse it: it is refused here.
  if (std::isnan(parvalue)) return lrxres_report_err_nan_in_double_data(__FILE__, __LINE__, task, env->dparname[i]);
  if (task->dpar[i] == parvalue) return 0;
  int32_t which = boundcheck(env->dparkind[i], env->dparlo[i], env->dparhi[i], parvalue);
  if (which != kInBounds) {
    char text[64];
    strenv_snprintf(sizeof text, text, "%g", parvalue);
    return reportbound(task, which, text, env->dparname[i]);
  }
  task->dpar[i] = parvalue;
  return 0;
}

LRXrescodee LRX_putstrparam(LRXtask_t task, LRXint32t param, const char *parvalue) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  uint32_t i = (uint32_t)param;
  if (i >= (uint32_t)LYRAX_NUM_SPAR) return lrxres_report_err_param_index(__FILE__, __LINE__, task, param, "string");
  lyraxsys_freetask(__FILE__, __LINE__, task, &task->spar[i]);
  char *value = nullptr;
  // A null or empty value is stored as an allocated empty text, so a successful call always leaves
  // a real string in the slot.
  if (!parvalue || !parvalue[0]) {
    value = LRX_strduptask(task, "");
  } else if (parvalue[0] == '"') {
    // The length without an added byte is enough, because unquote drops at least the opening
    // quote.
    value = static_cast<char *>(LRX_callocdbgtask(task, std::strlen(parvalue), 1, __FILE__, __LINE__));
    if (value) unquote(parvalue, value);
  } else {
    value = LRX_strduptask(task, parvalue);
  }
  if (!value) return lrxres_report_err_space(__FILE__, __LINE__, task);
  task->spar[i] = value;
  return 0;
}

LRXrescodee LRX_getintparam(LRXtask_t task, LRXint32t param, LRXint32t *parvalue) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  if ((uint32_t)param >= (uint32_t)LYRAX_NUM_IPAR)
    return lrxres_report_err_param_index(__FILE__, __LINE__, task, param, "int");
  if (parvalue) *parvalue = task->ipar[param];
  return 0;
}

LRXrescodee LRX_getdouparam(LRXtask_t task, LRXint32t param, LRXrealt *parvalue) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  if ((uint32_t)param >= (uint32_t)LYRAX_NUM_DPAR)
    return lrxres_report_err_param_index(__FILE__, __LINE__, task, param, "double");
  if (parvalue) *parvalue = task->dpar[param];
  return 0;
}

LRXrescodee LRX_getstrparam(LRXtask_t task, LRXint32t param, LRXint32t maxlen, LRXint32t *len, char *parvalue) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  if ((uint32_t)param >= (uint32_t)LYRAX_NUM_SPAR)
    return lrxres_report_err_param_index(__FILE__, __LINE__, task, param, "string");
  const char *value = sparvalue(task, (uint32_t)param);
  // The full length is reported through len even when the text is cut, so a caller can size a
  // buffer and ask again.
  int32_t n = strenv_strlen32(value);
  if (len) *len = n;
  // Passing no buffer is the way to ask only for the length, and gives no warning whatever maxlen
  // is.
  if (!parvalue) return 0;
  // The terminator needs a byte too, so equality already means truncation. A value of 6 characters
  // with maxlen 4 copies 3, adds the terminator and returns the warning.
  if (n >= maxlen) r = lrxres_report_wrn_spar_max_len(__FILE__, __LINE__, task);
  // With no room for even a terminator nothing is written to the buffer.
  if (maxlen <= 0) return r;
  // The buffer always ends up terminated: a value that does not fit is cut to maxlen - 1 bytes.
  int32_t copy = n < maxlen ? n : maxlen - 1;
  std::memcpy(parvalue, value, (size_t)copy);
  parvalue[copy] = '\0';
  return r;
}

LRXrescodee LRX_getstrparamlen(LRXtask_t task, LRXint32t param, LRXint32t *len) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  if ((uint32_t)param >= (uint32_t)LYRAX_NUM_SPAR)
    return lrxres_report_err_param_index(__FILE__, __LINE__, task, param, "string");
  if (len) *len = strenv_strlen32(sparvalue(task, (uint32_t)param));
  return 0;
}

LRXrescodee LRX_getstrparamal(LRXtask_t task, LRXint32t param, LRXint32t numaddchr, char **value) {
  // Cleared before the first check, so the caller sees null after any failure and can test the
  // pointer before freeing it.
  if (value) *value = nullptr;
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  if ((uint32_t)param >= (uint32_t)LYRAX_NUM_SPAR)
    return lrxres_report_err_param_index(__FILE__, __LINE__, task, param, "str");
  if (!value) return 0;
  const char *text = sparvalue(task, (uint32_t)param);
  int64_t n = (int64_t)std::strlen(text);
  // Widened to 64 bits before adding, so a long text with a large extra cannot overflow. A
  // 5-character text with an extra of 10 gets 16 bytes; with an extra of -2 it gets 4 bytes and
  // keeps 3 characters.
  int64_t keep = n + numaddchr;  // a negative extra shortens the copy
  if (keep < 0) keep = 0;
  auto *block = static_cast<char *>(LRX_callocdbgtask(task, (size_t)keep + 1, 1, __FILE__, __LINE__));
  if (!block) return lrxres_report_err_space(__FILE__, __LINE__, task);
  // No terminator is written, because the block comes zeroed and has at least one byte beyond what
  // is copied.
  std::memcpy(block, text, (size_t)(keep < n ? keep : n));
  *value = block;
  return 0;
}

LRXrescodee LRX_isintparname(LRXtask_t task, const char *parname, LRXint32t *param) {
  return isparname(kInt, task, parname, param);
}

LRXrescodee LRX_isdouparname(LRXtask_t task, const char *parname, LRXint32t *param) {
  return isparname(kDou, task, parname, param);
}

LRXrescodee LRX_isstrparname(LRXtask_t task, const char *parname, LRXint32t *param) {
  return isparname(kStr, task, parname, param);
}

LRXrescodee LRX_getnaintparam(LRXtask_t task, const char *paramname, LRXint32t *parvalue) {
  int32_t k = 0;
  int32_t r = LRX_isintparname(task, paramname, &k);
  if (r) return r;
  // The count returned for an unknown name would be refused by the index check as well; testing it
  // here gives an error that shows the name the caller typed.
  if (k >= LYRAX_NUM_IPAR) return lrxres_report_err_param_name_int(__FILE__, __LINE__, task, paramname);
  return LRX_getintparam(task, k, parvalue);
}

LRXrescodee LRX_getnadouparam(LRXtask_t task, const char *paramname, LRXrealt *parvalue) {
  int32_t k = 0;
  int32_t r = LRX_isdouparname(task, paramname, &k);
  if (r) return r;
  // There is no name test here: an unknown name arrives as LYRAX_NUM_DPAR, and LRX_getdouparam
  // refuses it with the index error.
  return LRX_getdouparam(task, k, parvalue);
}

LRXrescodee LRX_getnastrparam(LRXtask_t task, const char *paramname, LRXint32t maxlen, LRXint32t *len,
                              char *parvalue) {
  int32_t k = 0;
  int32_t r = LRX_isstrparname(task, paramname, &k);
  if (r) return r;
  // As with the double getter, an unknown name is turned down by the index check of the called
  // function.
  return LRX_getstrparam(task, k, maxlen, len, parvalue);
}

LRXrescodee LRX_getnastrparamal(LRXtask_t task, const char *paramname, LRXint32t numaddchr, char **value) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  if (value) *value = nullptr;
  int32_t k = 0;
  // The result can be ignored because the task was checked above, the only thing isparname can
  // fail on. An unknown name leaves k at the count, which LRX_getstrparamal refuses.
  LRX_isstrparname(task, paramname, &k);
  return LRX_getstrparamal(task, k, numaddchr, value);
}

// Resolves the name first and then uses the setter by index, so bounds are enforced exactly as in
// LRX_putintparam.
LRXrescodee LRX_putnaintparam(LRXtask_t task, const char *paramname, LRXint32t parvalue) {
  int32_t k = 0;
  int32_t r = LRX_isintparname(task, paramname, &k);
  if (r) return r;
  if (k >= LYRAX_NUM_IPAR) return lrxres_report_err_param_name_int(__FILE__, __LINE__, task, paramname);
  return LRX_putintparam(task, k, parvalue);
}

LRXrescodee LRX_putnadouparam(LRXtask_t task, const char *paramname, LRXrealt parvalue) {
  int32_t k = 0;
  int32_t r = LRX_isdouparname(task, paramname, &k);
  if (r) return r;
  if (k >= LYRAX_NUM_DPAR) return lrxres_report_err_param_name_dou(__FILE__, __LINE__, task, paramname);
  return LRX_putdouparam(task, k, parvalue);
}

LRXrescodee LRX_putnastrparam(LRXtask_t task, const char *paramname, const char *parvalue) {
  int32_t k = 0;
  int32_t r = LRX_isstrparname(task, paramname, &k);
  if (r) return r;
  // The test must precede the call so that the error names the parameter and not an index the
  // caller never gave.
  if (k >= LYRAX_NUM_SPAR) return lrxres_report_err_param_name_str(__FILE__, __LINE__, task, paramname);
  return LRX_putstrparam(task, k, parvalue);
}

LRXrescodee LRX_whichparam(LRXtask_t task, const char *parname, LRXint32t *partype, LRXint32t *param) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  // The families have different prefixes, so a name can match in one of them at most and the order
  // affects only the speed.
  const struct {
    const family *f;
    int32_t type;
  } order[] = {{&kDou, LRX_PAR_DOU_TYPE}, {&kInt, LRX_PAR_INT_TYPE}, {&kStr, LRX_PAR_STR_TYPE}};
  int32_t type = LRX_PAR_INVALID_TYPE, k = 0;
  for (const auto &o : order) {
    k = lookup(*o.f, parname);
    if (k < o.f->count) {
      type = o.type;
      break;
    }
  }
  if (partype) *partype = type;
  // When no family knows the name, param receives the count of the string family, the last one
  // tried. Callers must look at the type, not at the index.
  if (param) *param = k;
  return 0;
}

// Sets a parameter when both its name and its value come as text, as in a parameter file. The name
// decides the type, the type decides how the value is read, and the typed setter makes the final
// checks.
LRXrescodee LRX_putparam(LRXtask_t task, const char *parname, const char *parvalue) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  char name[kNameBufferSize];
  strenv_strlcpy(sizeof name, name, parname ? parname : "");
  // Spaces are taken out of the name at any position, so padding around it does not prevent a
  // match. The work is done on a local copy, leaving the caller's text alone.
  strenv_removechar(name, ' ');
  int32_t type = LRX_PAR_INVALID_TYPE, k = 0;
  LRX_whichparam(task, name, &type, &k);
  switch (type) {
    case LRX_PAR_DOU_TYPE: {
      double v = 0.0;
      // The whole call fails if the text is not a number, before the parameter is touched.
      if (!parvalue || !strenv_strtodouble(parvalue, &v))
        return lrxres_report_err_param_value_str(__FILE__, __LINE__, task, parvalue, name);
      return LRX_putdouparam(task, k, v);
    }
    case LRX_PAR_INT_TYPE: {
      int32_t v = 0;
      if (!parvalue) return lrxres_report_err_param_value_str(__FILE__, __LINE__, task, parvalue, name);
      if (!strenv_strtoint(parvalue, &v)) {
        // Not a number in range: a symbolic constant's whole name ("LRX_ON") stands for its value.
        char valuetext[16];
        // The constant's value comes back as text, so it goes through the same integer conversion
        // as a plain number. Failure of either step gives the value error.
        if (!LRX_symnamtovalue(parvalue, valuetext) || !strenv_strtoint(valuetext, &v))
          return lrxres_report_err_param_value_str(__FILE__, __LINE__, task, parvalue, name);
      }
      return LRX_putintparam(task, k, v);
    }
    case LRX_PAR_STR_TYPE:
      // The text is passed on unread, so quotes are handled by LRX_putstrparam and a null value
      // stores an empty text.
      return LRX_putstrparam(task, k, parvalue);
    default:
      return lrxres_report_err_param_name(__FILE__, __LINE__, task, name);
  }
}

LRXrescodee LRX_getparamname(LRXtask_t task, LRXint32t partype, LRXint32t param, char *parname) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  const lyraxenv *env = task->env;
  const char *name = nullptr;
  // A negative index becomes a large unsigned number, so one comparison per case covers both ends
  // of the range.
  uint32_t i = (uint32_t)param;
  switch (partype) {
    case LRX_PAR_DOU_TYPE:
      if (i >= (uint32_t)LYRAX_NUM_DPAR) return lrxres_report_err_param_index(__FILE__, __LINE__, task, param, "double");
      name = env->dparname[i];
      break;
    case LRX_PAR_INT_TYPE:
      if (i >= (uint32_t)LYRAX_NUM_IPAR)
        return lrxres_report_err_param_index(__FILE__, __LINE__, task, param, "integer");
      name = env->iparname[i];
      break;
    case LRX_PAR_STR_TYPE:
      if (i >= (uint32_t)LYRAX_NUM_SPAR) return lrxres_report_err_param_index(__FILE__, __LINE__, task, param, "string");
      name = env->sparname[i];
      break;
    default:
      return lrxres_report_err_param_type(__FILE__, __LINE__, task, partype);
  }
  // The copy is bounded by LYRAX_PARNAME_LEN and not by a length from the caller, so the buffer
  // must have at least that many bytes.
  if (parname) strenv_strlcpy(LYRAX_PARNAME_LEN, parname, name);
  return 0;
}

namespace {
// The -1 for an unknown type lets callers tell it from a family that has a count.
int32_t paramcount(int32_t partype) {
  switch (partype) {
    case LRX_PAR_DOU_TYPE: return LYRAX_NUM_DPAR;
    case LRX_PAR_INT_TYPE: return LYRAX_NUM_IPAR;
    case LRX_PAR_STR_TYPE: return LYRAX_NUM_SPAR;
    default: return -1;
  }
}
}  // namespace

LRXrescodee LRX_getparammax(LRXtask_t task, LRXint32t partype, LRXint32t *parammax) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  int32_t n = paramcount(partype);
  // Written before the type is checked, so an unknown type leaves -1 in *parammax along with the
  // error.
  if (parammax) *parammax = n;
  if (n < 0) return lrxres_report_err_param_type(__FILE__, __LINE__, task, partype);
  return 0;
}

LRXrescodee LRX_getnumparam(LRXtask_t task, LRXint32t partype, LRXint32t *numparam) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  int32_t n = paramcount(partype);
  // Here the type is checked first, so *numparam is untouched when the type is unknown, unlike in
  // LRX_getparammax.
  if (n < 0) return lrxres_report_err_param_type(__FILE__, __LINE__, task, partype);
  if (numparam) *numparam = n;
  return 0;
}

}  // extern "C"

// The listed parameters name files, a debug string and the remote access token;
// lyraxparam_refuseprotectedspar gives the matching warning. A new string parameter is unprotected
// until it is added here.
int32_t lyraxparam_isprotectedspar(int32_t index) {
  switch (index) {
    case LRX_SPAR_BAS_SOL_FILE_NAME:
    case LRX_SPAR_DATA_FILE_NAME:
    case LRX_SPAR_DEBUG_FILE_NAME:
    case LRX_SPAR_INT_SOL_FILE_NAME:
    case LRX_SPAR_ITR_SOL_FILE_NAME:
    case LRX_SPAR_PARAM_READ_FILE_NAME:
    case LRX_SPAR_PARAM_WRITE_FILE_NAME:
    case LRX_SPAR_SENSITIVITY_FILE_NAME:
    case LRX_SPAR_SENSITIVITY_RES_FILE_NAME:
    case LRX_SPAR_STAT_FILE_NAME:
    case LRX_SPAR_MIO_DEBUG_STRING:
    case LRX_SPAR_REMOTE_ACCESS_TOKEN:
      return 1;
    default:
      return 0;
  }
}

int32_t lyraxparam_refuseprotectedspar(lyraxtask *task, int32_t index) {
  // The range test keeps a bad index from reading outside the table.
  const char *name = (index >= 0 && index < LYRAX_NUM_SPAR) ? lyraxpartab_spar[index].fullname : "";
  // The value itself is left out of the message and replaced by a fixed text, so a refused token
  // is not printed in the log.
  return lrxres_report_wrn_param_str_value(__FILE__, __LINE__, task, "(not taken from a data file)", name);
}
