// Constant-to-text converters for callers: problem types, problem and solution statuses, bound
// keys, status keys, cone types and callback codes, and the two converters from text back.
#include "lyrax/lyraxconv.h"

#include <array>
#include <cstring>

#include "cpub/strenv.h"
#include "lyrax.h"
#include "lyrax/constnames.h"
#include "lyrax/lrxres.h"
#include "lyrax/lyraxdef.h"

namespace {

// A text table indexed by value, built from (value, text) rows; every value 0..N-1 must have a row.
struct valuetext {
  // Used directly as the array index, so the rows of a table may be listed in any order.
  int32_t value;
  const char *text;
};
template <size_t N>
constexpr std::array<const char *, N> bytext(const std::array<valuetext, N> &rows) {
  // Slots start as null, which is how a missing value is found below. With N rows for N slots, a
  // duplicated value leaves another slot empty; as the tables are constexpr, the throw then
  // becomes a compile error.
  std::array<const char *, N> t{};
  for (const auto &r : rows) t[r.value] = r.text;
  for (const char *x : t)
    if (!x) throw "every value needs a text";
  return t;
}

// Texts by value; each table is indexed by the public constant.
constexpr auto kProbtype = bytext<5>({{
    {LRX_PROBTYPE_LO, "LO (linear optimization problem)"},
    {LRX_PROBTYPE_QO, "QO (quadratic optimization problem)"},
    {LRX_PROBTYPE_QCQO, "QCQO (quadratically constrained optimization problem)"},
    {LRX_PROBTYPE_CONIC, "CONIC (conic optimization problem)"},
    {LRX_PROBTYPE_MIXED, "MIXED (mixed nonlinear and conic optimization problem)"},
}});

constexpr auto kProsta = bytext<9>({{
    {LRX_PRO_STA_UNKNOWN, "UNKNOWN"},
    {LRX_PRO_STA_PRIM_AND_DUAL_FEAS, "PRIMAL_AND_DUAL_FEASIBLE"},
    {LRX_PRO_STA_PRIM_FEAS, "PRIMAL_FEASIBLE"},
    {LRX_PRO_STA_DUAL_FEAS, "DUAL_FEASIBLE"},
    {LRX_PRO_STA_PRIM_INFEAS, "PRIMAL_INFEASIBLE"},
    {LRX_PRO_STA_DUAL_INFEAS, "DUAL_INFEASIBLE"},
    {LRX_PRO_STA_PRIM_AND_DUAL_INFEAS, "PRIMAL_AND_DUAL_INFEASIBLE"},
    {LRX_PRO_STA_ILL_POSED, "ILL_POSED"},
    {LRX_PRO_STA_PRIM_INFEAS_OR_UNBOUNDED, "PRIMAL_INFEASIBLE_OR_UNBOUNDED"},
}});

constexpr auto kSolsta = bytext<10>({{
    {LRX_SOL_STA_UNKNOWN, "UNKNOWN"},
    {LRX_SOL_STA_OPTIMAL, "OPTIMAL"},
    {LRX_SOL_STA_PRIM_FEAS, "PRIMAL_FEASIBLE"},
    {LRX_SOL_STA_DUAL_FEAS, "DUAL_FEASIBLE"},
    {LRX_SOL_STA_PRIM_AND_DUAL_FEAS, "PRIMAL_AND_DUAL_FEASIBLE"},
    {LRX_SOL_STA_PRIM_INFEAS_CER, "PRIMAL_INFEASIBLE_CER"},
    {LRX_SOL_STA_DUAL_INFEAS_CER, "DUAL_INFEASIBLE_CER"},
    {LRX_SOL_STA_PRIM_ILLPOSED_CER, "PRIMAL_ILLPOSED_CER"},
    {LRX_SOL_STA_DUAL_ILLPOSED_CER, "DUAL_ILLPOSED_CER"},
    {LRX_SOL_STA_INTEGER_OPTIMAL, "INTEGER_OPTIMAL"},
}});

// Read in both directions: by index to get the text and by search to get the key. Its size also
// serves as the invalid key that LRX_strtosk stores.
constexpr auto kSk = bytext<7>({{
    {LRX_SK_UNK, "UN"}, {LRX_SK_BAS, "BS"}, {LRX_SK_SUPBAS, "SB"}, {LRX_SK_LOW, "LL"},
    {LRX_SK_UPR, "UL"}, {LRX_SK_FIX, "EQ"}, {LRX_SK_INF, "**"},
}});

template <size_t N>
const char *textof(const std::array<const char *, N> &table, int32_t value) {
  // The unsigned cast covers both ends with one comparison: -1 turns into 4294967295, which is not
  // below N, and gives null like any value that is too large.
  return (uint32_t)value < (uint32_t)N ? table[value] : nullptr;
}

}  // namespace

const char *lyraxconv_sktext(int32_t sk) { return textof(kSk, sk); }

// Compares whole strings with case, so "LL" gives LRX_SK_LOW but "ll" gives -1, as does a null
// text.
int32_t lyraxconv_textsk(const char *text) {
  if (!text) return -1;
  for (int32_t k = 0; k < (int32_t)(kSk.size()); ++k)
    if (std::strcmp(kSk[k], text) == 0) return k;
  return -1;
}

extern "C" {

// An unknown type is not an error here: the text becomes "INVALID" and the result is still 0. The
// buffer must hold LRX_MAX_STR_LEN characters, as in the other converters that write text.
LRXrescodee LRX_probtypetostr(LRXtask_t task, LRXint32t probtype, char *str) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  const char *t = textof(kProbtype, probtype);
  if (str) strenv_strlcpy(LRX_MAX_STR_LEN, str, t ? t : "INVALID");
  return 0;
}

// The task is not checked, so the result is 0 whatever is passed. An unknown status is written
// with its number, for example "INVALID CODE(42)".
LRXrescodee LRX_prostatostr(LRXtask_t, LRXint32t problemsta, char *str) {
  if (!str) return 0;
  const char *t = textof(kProsta, problemsta);
  if (t)
    strenv_strlcpy(LRX_MAX_STR_LEN, str, t);
  else
    strenv_snprintf(LRX_MAX_STR_LEN, str, "INVALID CODE(%d)", (int)problemsta);
  return 0;
}

// Works like LRX_prostatostr, but the fallback text has "code" in lower case, which matters to a
// caller that compares it.
LRXrescodee LRX_solstatostr(LRXtask_t, LRXint32t solutionsta, char *str) {
  if (!str) return 0;
  const char *t = textof(kSolsta, solutionsta);
  if (t)
    strenv_strlcpy(LRX_MAX_STR_LEN, str, t);
  else
    strenv_snprintf(LRX_MAX_STR_LEN, str, "INVALID code(%d)", (int)solutionsta);
  return 0;
}

LRXrescodee LRX_bktostr(LRXtask_t task, LRXint32t bk, char *str) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  const char *t = constnames_bktoname(bk);
  // The buffer is filled before the key is judged, so after an invalid key it holds an empty
  // string rather than old content.
  if (str) strenv_strlcpy(LRX_MAX_STR_LEN, str, t ? t : "");
  if (!t) return lrxres_report_err_inv_bk(__FILE__, __LINE__, task, bk);
  return 0;
}

LRXrescodee LRX_sktostr(LRXtask_t task, LRXint32t sk, char *str) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  const char *t = lyraxconv_sktext(sk);
  if (str) strenv_strlcpy(LRX_MAX_STR_LEN, str, t ? t : "");
  // Tested last and independently of str, so a caller can pass a null buffer merely to check a
  // key.
  if (!t) return lrxres_report_err_inv_sk(__FILE__, __LINE__, task, sk);
  return 0;
}

LRXrescodee LRX_strtosk(LRXtask_t task, const char *str, LRXint32t *sk) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  int32_t k = lyraxconv_textsk(str);
  if (k < 0) {
    // On failure the caller gets 7, one past the last valid key, and not the -1 used internally.
    // The error code is returned without being reported on the task.
    if (sk) *sk = (int32_t)(kSk.size());
    return LRX_RES_ERR_INV_SK_STR;
  }
  if (sk) *sk = k;
  return 0;
}

LRXrescodee LRX_conetypetostr(LRXtask_t task, LRXint32t ct, char *str) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  const char *t = constnames_cttoname(ct);
  // Unlike the key converters, this returns before the buffer is touched, so an unknown type
  // leaves str unchanged.
  if (!t) return LRX_RES_ERR_CONE_TYPE;
  if (str) {
    // The copy must come first because the two calls after it append: the name is built from
    // "LRX_", the group prefix and the short name.
    strenv_strlcpy(LRX_MAX_STR_LEN, str, "LRX_");
    strenv_catiffits(LRX_MAX_STR_LEN, str, constnames_ct.prefix);
    strenv_catiffits(LRX_MAX_STR_LEN, str, t);
  }
  return 0;
}

// Reads the full names that LRX_conetypetostr writes ("LRX_CT_QUAD"), compared whole and with case.
LRXrescodee LRX_strtoconetype(LRXtask_t task, const char *str, LRXint32t *ct) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  // The lookup writes to a local, so *ct changes only on success.
  int32_t v = 0;
  if (!str || !constnames_symnamtoct(str, &v)) return LRX_RES_ERR_CONE_TYPE_STR;
  if (ct) *ct = v;
  return 0;
}

LRXrescodee LRX_callbackcodetostr(LRXint32t code, char *callbackcodestr) {
  if (!callbackcodestr) return 0;
  const char *t = constnames_callbacktoname(code);
  // There is no task to report on, so an unknown code is shown in the text alone and the result
  // stays 0.
  if (!t) {
    strenv_strlcpy(LRX_MAX_STR_LEN, callbackcodestr, "[UNDEFINED CODE]");
    return 0;
  }
  strenv_strlcpy(LRX_MAX_STR_LEN, callbackcodestr, "LRX_");
  strenv_catiffits(LRX_MAX_STR_LEN, callbackcodestr, constnames_callback.prefix);
  strenv_catiffits(LRX_MAX_STR_LEN, callbackcodestr, t);
  return 0;
}

}  // extern "C"
