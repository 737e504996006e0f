// Texts of the optimizers' internal codes, the bound violation measure and the item print lines.
#include "optimize/optdat.h"

#include <cmath>

#include "cpub/strenv.h"
#include "cpub/sysenv.h"
#include "cpub/util.h"

namespace {

struct codetext {
  int32_t code;
  const char *text;
};

constexpr const char *kProsta[] = {"UNKNOWN", "PDFEAS", "PFEAS", "DFEAS", "PINFEAS", "DINFEAS", "PDINFE", "ILLPOSED"};

constexpr codetext kTrmcode[] = {
    {0, "NORMAL"},
    {1, "OUT OF SPACE"},
    {2, "OUT OF REAL WORKSPACE"},
    {3, "OUT OF INTEGER WORK SPACE"},
    {4, "MAX ITERATIONS"},
    {5, "MAX TIME"},
    {6, "USER BREAK"},
    {8, "STALLED"},
    {9, "NUMERICAL INSTABILITY"},
    {10, "FACTOR ERROR"},
    {11, "FUNCTION EVALUATION ERROR"},
    {12, "ERROR"},
    {15, "OPTIMAL OBJECTIVE VALUE IS OUTSIDE ITS RANGE"},
    {18, "MODEL ERROR"},
    {26, "SINGULAR BASIS"},
    {33, "STOPPED BY USER CALLBACK"},
};

constexpr codetext kSolsta[] = {
    {0, "UNKNOWN"},      {1, "OPTIMAL"},       {2, "PRIFEAS"},           {3, "DUAFEAS"},           {5, "PRIINFEASCER"},
    {6, "DUAINFEASCER"}, {8, "NEAR_OPTIMAL"},  {12, "NEARPRIINFEASCER"}, {13, "NEARDUAINFEASCER"},
};

constexpr const char *kProbtype[] = {"UNKNOWN", "LP", "QP", "QCQP", "LCCP", "GCCP"};
constexpr const char *kBk[] = {"LO", "UP", "FX", "FR", "RA"};
constexpr const char *kSk[] = {"UN", "BS", "SB", "LO", "UP", "FX", "IF"};
constexpr const char *kSkNames[] = {"UN", "BS", "SB", "LO", "UP", "ZF", "FX"};

template <size_t N>
const char *find(const codetext (&table)[N], int32_t code, const char *other) {
  for (const codetext &c : table)
    if (c.code == code) return c.text;
  return other;
}

template <size_t N>
const char *at(const char *const (&table)[N], int32_t value, const char *other) {
  return (uint32_t)value < (uint32_t)N ? table[value] : other;
}

void printstart(sysenv *sys, const char *label, uint32_t index) {
  sysenv_printf(sys, "%-8s: %-6u ", label, index);
}

}  // namespace

int32_t optdat_prostatostr(int32_t status, char *buffer) {
  const char *t = at(kProsta, status, nullptr);
  if (t) return strenv_snprintf(28, buffer, "%s", t);
  return strenv_snprintf(28, buffer, "UNKNOWN STATUS(%d)", (int)status);
}

void optdat_trmcodetostr(int32_t code, char *buffer) {
  strenv_snprintf(59, buffer, "%s [%d]", find(kTrmcode, code, "UNKNOWN ERROR"), (int)code);
}

void optdat_solstatostr(int32_t status, char *buffer) { strenv_strlcpy(20, buffer, find(kSolsta, status, "UNDEFINED")); }

int32_t optdat_probtypetostr(int32_t type, char *buffer) {
  return strenv_snprintf(8, buffer, "%s", at(kProbtype, type, "*"));
}

void optdat_bktostr(int32_t bk, char *buffer) { strenv_strlcpy(3, buffer, at(kBk, bk, "UN")); }

void optdat_sktostr(int32_t sk, char *buffer) { strenv_strlcpy(3, buffer, at(kSk, sk, "@@")); }

int32_t optdat_bkhaslower(int32_t bk) { return bk == OPTDAT_BK_LO || bk == OPTDAT_BK_FX || bk == OPTDAT_BK_RA; }

int32_t optdat_bkhasupper(int32_t bk) { return bk == OPTDAT_BK_UP || bk == OPTDAT_BK_FX || bk == OPTDAT_BK_RA; }

double optdat_boundviolation(int32_t bk, double x, double bl, double bu) {
  double v = 0.0;
  if (optdat_bkhaslower(bk)) v = util_maxreal(0.0, bl - x);
  if (optdat_bkhasupper(bk)) v = util_maxreal(v, x - bu);
  return v;
}

int32_t optdat_boundsatisfied(int32_t bk, double x, double bl, double bu, double tol) {
  switch (bk) {
    case OPTDAT_BK_LO: return bl - tol <= x;
    case OPTDAT_BK_UP: return x <= bu + tol;
    case OPTDAT_BK_FX: return std::fabs(bl - x) <= tol;
    case OPTDAT_BK_FR: return 1;
    case OPTDAT_BK_RA: return bl - tol <= x && x <= bu + tol;
    default: return 0;
  }
}

void optdat_printbound(sysenv *sys, const char *label, uint32_t index, int32_t bk, double x, double bl, double bu) {
  char key[3];
  optdat_bktostr(bk, key);
  printstart(sys, label, index);
  sysenv_printf(sys, "bk: %-2s bl: ", key);
  if (optdat_bkhaslower(bk))
    sysenv_printf(sys, "%-14.6e ", bl);
  else
    sysenv_printf(sys, "%-14s ", "NONE");
  sysenv_printf(sys, "x: %-14.6e ", x);
  sysenv_printf(sys, "bu: ");
  if (optdat_bkhasupper(bk))
    sysenv_printf(sys, "%-14.6e ", bu);
  else
    sysenv_printf(sys, "%-14s ", "NONE");
  sysenv_printf(sys, "\n");
}

namespace {
void printstatuspart(sysenv *sys, const char *label, uint32_t index, int32_t sk, double sl, double su) {
  char key[3];
  optdat_sktostr(sk, key);
  printstart(sys, label, index);
  sysenv_printf(sys, "sk: %-2s sl: ", key);
  sysenv_printf(sys, "%-14.6e ", sl);
  sysenv_printf(sys, "   %-14s ", "");
  sysenv_printf(sys, "su: ");
  sysenv_printf(sys, "%-14.6e ", su);
}
}  // namespace

void optdat_printstatus(sysenv *sys, const char *label, uint32_t index, int32_t sk, double sl, double su) {
  printstatuspart(sys, label, index, sk, sl, su);
  sysenv_printf(sys, "\n");
}

void optdat_printstatusn(sysenv *sys, const char *label, uint32_t index, int32_t sk, double sl, double su, double sn) {
  printstatuspart(sys, label, index, sk, sl, su);
  sysenv_printf(sys, "sn: ");
  sysenv_printf(sys, "%-14.6e ", sn);
  sysenv_printf(sys, "\n");
}

const char *const *optdat_sknames() { return kSkNames; }

int32_t optdat_sknamecount() { return (int32_t)(sizeof kSkNames / sizeof kSkNames[0]); }
