// Texts of the optimizers' internal problem statuses, termination codes, solution statuses, problem
// types, bound keys and status keys for their summaries and trace lines; the bound violation
// measure; and the one-line prints of a variable or constraint with its bounds or dual values.
// These internal codes are not the public enumerations, and their texts differ from the public ones.
#pragma once
#include <cstdint>

struct sysenv;

// Internal bound keys, numbered as the public ones.
enum : int32_t { OPTDAT_BK_LO = 0, OPTDAT_BK_UP = 1, OPTDAT_BK_FX = 2, OPTDAT_BK_FR = 3, OPTDAT_BK_RA = 4 };

// Buffers must hold the longest text: 59 bytes for a termination code, 28 for a problem status, 3
// for a bound or status key. The problem status and type writers return the characters written.
int32_t optdat_prostatostr(int32_t status, char *buffer);
void optdat_trmcodetostr(int32_t code, char *buffer);  // "MAX TIME [5]"
void optdat_solstatostr(int32_t status, char *buffer);
int32_t optdat_probtypetostr(int32_t type, char *buffer);
void optdat_bktostr(int32_t bk, char *buffer);  // "UN" for an unknown key
void optdat_sktostr(int32_t sk, char *buffer);  // "@@" for an unknown key

int32_t optdat_bkhaslower(int32_t bk);
int32_t optdat_bkhasupper(int32_t bk);
// How far x lies outside the bounds its key has: max(0, bl - x, x - bu) over those bounds.
double optdat_boundviolation(int32_t bk, double x, double bl, double bu);
// 1 when x satisfies the bounds of its key within tol; a comparison with a NaN fails.
int32_t optdat_boundsatisfied(int32_t bk, double x, double bl, double bu, double tol);

void optdat_printbound(sysenv *sys, const char *label, uint32_t index, int32_t bk, double x, double bl, double bu);
void optdat_printstatus(sysenv *sys, const char *label, uint32_t index, int32_t sk, double sl, double su);
void optdat_printstatusn(sysenv *sys, const char *label, uint32_t index, int32_t sk, double sl, double su, double sn);

// The seven internal status-key abbreviations "UN", "BS", "SB", "LO", "UP", "ZF", "FX".
const char *const *optdat_sknames();
int32_t optdat_sknamecount();
