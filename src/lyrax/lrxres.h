// Response codes: the catalogue of every code (symbol, message template, description and the
// kinds of its message arguments) and one reporter per code.
//
// A reporter is named lrxres_report_ followed by the symbol in lower case without LRX_RES_, and
// takes the reporting site's source file and line, the task, and then one message argument per
// placeholder of the code's template, in the order of the placeholders:
//
//   return lrxres_report_err_index_is_too_small(__FILE__, __LINE__, task, (int64_t)i, "sub");
//
// The argument kinds, one letter each, are listed with every code in lrxrescat.inc:
//   I  %i       signed 32-bit integer         (int32_t)
//   L  %l       signed 64-bit integer         (int64_t)
//   U  %L, %U   unsigned 64-bit integer       (uint64_t)
//   S  %s       text                          (const char *; null prints "(nil)")
//   E  %e       double
//   W  %{wjp}e  double, width 8, right-aligned, precision 1 (the reporter supplies the settings)
//   X  %{wjp}e  double, width 24, right-aligned, precision 16
//
// A reporter formats the template in the task's message builder, hands the text to the task's
// response function or writes "LYRAX warning N: text" / "LYRAX error N: text" on the task's
// warning or error stream (echoed to the log), records the last response and returns:
//   warnings (1-999)           0, or the code when a response function answered nonzero;
//                              counted per code and silenced after LRX_IPAR_MAX_NUM_WARNINGS reports
//   errors, termination codes  the code
//   code 0                     0
// A reporter never fails; its task must be a valid task.
#pragma once
#include <cstdint>

#include "lyrax.h"

// One message argument of a report.
struct lrxresarg {
  char kind;  // one of the letters above; 0 ends an argument list
  union {
    int32_t i;
    int64_t l;
    uint64_t u;
    double e;
    const char *s;
  } v;
};

// One row of the catalogue.
struct lrxrescode {
  int32_t code;
  const char *symbol;       // "LRX_RES_..."
  const char *name;         // the symbol without "LRX_RES_"
  const char *kinds;        // argument kinds in placeholder order, "" for none
  const char *tmpl;         // message template
  const char *desc;         // one-sentence description
};

// The catalogue in ascending order of code.
int32_t lrxres_numcodes();
const lrxrescode *lrxres_entry(int32_t position);
// The row of a code, or null for a value that is no code.
const lrxrescode *lrxres_find(LRXrescodee code);

// Copies the template of a code into a buffer of 1024 bytes (cut to 1023 bytes and terminated);
// "No message for this code." for a value that is no code; nothing for a null buffer. Returns 0.
int32_t lyraxdef_restemplate(LRXrescodee code, char *buffer);

// Formats a template with its arguments and appends the text to a builder. Each placeholder takes
// the next argument when its kind fits and stays empty otherwise. Returns 0 when every placeholder
// was filled and the formatter accepted every conversion, else the first failing status (-2 for a
// placeholder without a fitting argument).
struct utf8bld;
int32_t lrxres_format(utf8bld *bld, const char *tmpl, const lrxresarg *args);

// Reports a code on a task with an argument list ended by kind 0. The typed reporters below call
// it; library code calls the typed reporters.
LRXrescodee lrxres_report(const char *file, int32_t line, LRXtask_t task, LRXrescodee code,
                          const lrxresarg *args);

inline lrxresarg lrxres_arg_I(int32_t x) { lrxresarg a; a.kind = 'I'; a.v.i = x; return a; }
inline lrxresarg lrxres_arg_L(int64_t x) { lrxresarg a; a.kind = 'L'; a.v.l = x; return a; }
inline lrxresarg lrxres_arg_U(uint64_t x) { lrxresarg a; a.kind = 'U'; a.v.u = x; return a; }
inline lrxresarg lrxres_arg_S(const char *x) { lrxresarg a; a.kind = 'S'; a.v.s = x; return a; }
inline lrxresarg lrxres_arg_E(double x) { lrxresarg a; a.kind = 'E'; a.v.e = x; return a; }
inline lrxresarg lrxres_arg_W(double x) { lrxresarg a; a.kind = 'W'; a.v.e = x; return a; }
inline lrxresarg lrxres_arg_X(double x) { lrxresarg a; a.kind = 'X'; a.v.e = x; return a; }
inline lrxresarg lrxres_arg_end() { lrxresarg a; a.kind = 0; a.v.l = 0; return a; }

// Typed reporters, one per row of the catalogue. The argument kinds of a row become the parameter
// types, so a call with arguments of the wrong type or order does not compile.
#define LRXRES_T_I int32_t
#define LRXRES_T_L int64_t
#define LRXRES_T_U uint64_t
#define LRXRES_T_S const char *
#define LRXRES_T_E double
#define LRXRES_T_W double
#define LRXRES_T_X double
#define LRXRES_CAT(a, b) LRXRES_CAT_(a, b)
#define LRXRES_CAT_(a, b) a##b
#define LRXRES_NARG(...) LRXRES_NARG_(__VA_ARGS__ __VA_OPT__(, ) 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define LRXRES_NARG_(a1, a2, a3, a4, a5, a6, a7, a8, n, ...) n
#define LRXRES_PARAMS(...) LRXRES_CAT(LRXRES_P, LRXRES_NARG(__VA_ARGS__))(__VA_ARGS__)
#define LRXRES_P0()
#define LRXRES_P1(k1) , LRXRES_T_##k1 a1
#define LRXRES_P2(k1, k2) LRXRES_P1(k1), LRXRES_T_##k2 a2
#define LRXRES_P3(k1, k2, k3) LRXRES_P2(k1, k2), LRXRES_T_##k3 a3
#define LRXRES_P4(k1, k2, k3, k4) LRXRES_P3(k1, k2, k3), LRXRES_T_##k4 a4
#define LRXRES_P5(k1, k2, k3, k4, k5) LRXRES_P4(k1, k2, k3, k4), LRXRES_T_##k5 a5
#define LRXRES_P6(k1, k2, k3, k4, k5, k6) LRXRES_P5(k1, k2, k3, k4, k5), LRXRES_T_##k6 a6
#define LRXRES_P7(k1, k2, k3, k4, k5, k6, k7) LRXRES_P6(k1, k2, k3, k4, k5, k6), LRXRES_T_##k7 a7
#define LRXRES_P8(k1, k2, k3, k4, k5, k6, k7, k8) LRXRES_P7(k1, k2, k3, k4, k5, k6, k7), LRXRES_T_##k8 a8
#define LRXRES_ARGS(...) LRXRES_CAT(LRXRES_A, LRXRES_NARG(__VA_ARGS__))(__VA_ARGS__)
#define LRXRES_A0()
#define LRXRES_A1(k1) lrxres_arg_##k1(a1),
#define LRXRES_A2(k1, k2) LRXRES_A1(k1) lrxres_arg_##k2(a2),
#define LRXRES_A3(k1, k2, k3) LRXRES_A2(k1, k2) lrxres_arg_##k3(a3),
#define LRXRES_A4(k1, k2, k3, k4) LRXRES_A3(k1, k2, k3) lrxres_arg_##k4(a4),
#define LRXRES_A5(k1, k2, k3, k4, k5) LRXRES_A4(k1, k2, k3, k4) lrxres_arg_##k5(a5),
#define LRXRES_A6(k1, k2, k3, k4, k5, k6) LRXRES_A5(k1, k2, k3, k4, k5) lrxres_arg_##k6(a6),
#define LRXRES_A7(k1, k2, k3, k4, k5, k6, k7) LRXRES_A6(k1, k2, k3, k4, k5, k6) lrxres_arg_##k7(a7),
#define LRXRES_A8(k1, k2, k3, k4, k5, k6, k7, k8) LRXRES_A7(k1, k2, k3, k4, k5, k6, k7) lrxres_arg_##k8(a8),

#define LRXRES(sym, low, kinds, tmpl, desc)                                                              \
  inline LRXrescodee lrxres_report_##low(const char *file, int32_t line, LRXtask_t task LRXRES_PARAMS kinds) { \
    const lrxresarg args[] = {LRXRES_ARGS kinds lrxres_arg_end()};                                      \
    return lrxres_report(file, line, task, LRX_RES_##sym, args);                                        \
  }
#include "lyrax/lrxrescat.inc"
#undef LRXRES
