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

// ---------------------------------------------------------------------------------------------
// The internal problem.

#include <cfloat>

#include "cpub/ivector.h"
#include "cpub/rvector.h"
#include "cpub/spmat.h"
#include "optimize/optslv.h"
#include "optimize/opttask.h"

namespace {

constexpr double kMax = DBL_MAX;  // "no bound" for the row duals
constexpr double kTol = 1e-8;     // tolerance of the reductions of the dual

// The stored entries of vector j: none when the matrix has no element arrays.
struct vecrange {
  int64_t b, e;
  const int32_t *sub;
  const double *val;
};
vecrange vecof(const spmat *a, int32_t j) {
  if (!a->sub || !a->val) return {0, 0, nullptr, nullptr};
  return {a->beg[j], a->end[j], a->sub, a->val};
}

void setskc(solview *itr, solview *bas, int32_t i, int32_t sk) {
  if (itr) itr->skc[i] = sk;
  if (bas) bas->skc[i] = sk;
}
void setskx(solview *itr, solview *bas, int32_t j, int32_t sk) {
  if (itr) itr->skx[j] = sk;
  if (bas) bas->skx[j] = sk;
}

// The base factor: 0 for an infeasibility certificate, where no bound is added to a value.
double basefactor(int32_t prosta) {
  return (prosta == LRX_PRO_STA_PRIM_INFEAS || prosta == LRX_PRO_STA_DUAL_INFEAS ||
          prosta == LRX_PRO_STA_PRIM_AND_DUAL_INFEAS)
             ? 0.0
             : 1.0;
}

// A ranged item is mirrored at its upper bound when that bound is the smaller in size.
bool usesupper(double bl, double bu) { return std::fabs(bu) < std::fabs(bl); }

// The status key a nonbasic item takes from its bound key.
int32_t keyfrombound(int32_t bk) {
  switch (bk) {
    case OPTDAT_BK_FX: return OPTDAT_SK_FX;
    case OPTDAT_BK_LO:
    case OPTDAT_BK_RA: return OPTDAT_SK_LO;
    case OPTDAT_BK_UP: return OPTDAT_SK_UP;
    default: return OPTDAT_SK_SB;
  }
}

// Sets sl and su from the net dual v by the status key: basic, superbasic and fixed items split it
// by sign, an item at its lower bound takes it all as sl, one at its upper bound as su.
void dualsbykey(int32_t sk, double v, double *sl, double *su) {
  switch (sk) {
    case OPTDAT_SK_BS:
    case OPTDAT_SK_SB:
    case OPTDAT_SK_FX:
      *sl = util_maxreal(v, 0.0);
      *su = util_maxreal(-v, 0.0);
      break;
    case OPTDAT_SK_LO:
      *sl = v;
      *su = 0.0;
      break;
    case OPTDAT_SK_UP:
      *sl = 0.0;
      *su = -v;
      break;
    default: break;
  }
}

// Row i of A times x, through the row-wise copy when there is one.
double rowdot(const opttask *task, int32_t i, const double *x) {
  if (task->at) return spmat_dotvec(task->at, i, x);
  double v = 0.0;
  for (int32_t j = 0; j < task->numvar; j++) {
    vecrange r = vecof(task->a, j);
    for (int64_t p = r.b; p < r.e; p++)
      if (r.sub[p] == i) v += r.val[p] * x[j];
  }
  return v;
}

// c_j - a_j'y, the reduced cost of column j.
double reducedcost(const opttask *task, int32_t j, double lambda, const double *y) {
  return lambda * task->c[j] - spmat_dotvec(task->a, j, y);
}

// The entry of column j in row i; fatal when there is none.
double entryat(const opttask *task, int32_t j, int32_t i, const char *missing) {
  vecrange r = vecof(task->a, j);
  for (int64_t p = r.b; p < r.e; p++)
    if (r.sub[p] == i) return r.val[p];
  sysenv_fatalerror(task->sys, __FILE__, __LINE__, "%s", missing);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Crossed ranges.

int32_t optdat_checkranges(const optslvpar *par, const opttask *task, solview *itr, solview *bas) {
  const int32_t m = task->numcon, n = task->numvar;
  solview *views[2] = {itr, bas};
  for (solview *v : views) {
    if (!v) continue;
    ivector_zeroi32(m, v->skc);
    ivector_zeroi32(n, v->skx);
  }
  for (solview *v : views) {
    if (!v) continue;
    for (int32_t i = 0; i < m; i++)
      if (task->bkc[i] == OPTDAT_BK_RA && task->blc[i] - par->prstolx > task->buc[i]) {
        v->prosta = LRX_PRO_STA_PRIM_INFEAS;
        v->solsta = LRX_SOL_STA_PRIM_INFEAS_CER;
        v->skc[i] = OPTDAT_SK_IF;
        v->slc[i] = v->suc[i] = 1.0;
      }
    for (int32_t j = 0; j < n; j++)
      if (task->bkx[j] == OPTDAT_BK_RA && task->blx[j] - par->prstolx > task->bux[j]) {
        v->prosta = LRX_PRO_STA_PRIM_INFEAS;
        v->solsta = LRX_SOL_STA_PRIM_INFEAS_CER;
        v->skx[j] = OPTDAT_SK_IF;
        v->slx[j] = v->sux[j] = 1.0;
      }
  }
  // The variables of a certificate rest at their bounds without duals.
  auto completevars = [&](solview *v) {
    for (int32_t j = 0; j < n; j++)
      if (v->skx[j] == OPTDAT_SK_UN) {
        v->skx[j] = keyfrombound(task->bkx[j]);
        v->slx[j] = v->sux[j] = 0.0;
      }
  };
  if (itr && itr->prosta == LRX_PRO_STA_PRIM_INFEAS) {
    for (int32_t i = 0; i < m; i++)
      if (itr->skc[i] == OPTDAT_SK_UN) {
        // A fixed constraint is reported at its lower bound.
        itr->skc[i] = task->bkc[i] == OPTDAT_BK_FX ? OPTDAT_SK_LO : keyfrombound(task->bkc[i]);
        itr->slc[i] = itr->suc[i] = 0.0;
      }
    rvector_zero(m, itr->y);
    completevars(itr);
  }
  if (bas && bas->prosta != LRX_PRO_STA_UNKNOWN) {
    ivector_filli32(m, OPTDAT_SK_BS, bas->skc);
    rvector_zero(m, bas->y);
    completevars(bas);
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The form step: reductions of the dual, the choice of the form and the dual form.

namespace {

// The counts of the dual that the reductions yield.
struct dualcounts {
  int32_t rows;       // columns of the problem that become dual rows
  int32_t ycols;      // row duals that keep a column
  int32_t lower;      // dual columns with a lower bound, ranged ones included
  int32_t ranged;
  int32_t free;
  int32_t singles;    // dual columns with one entry (bound multipliers, copies of ranged rows)
  int64_t nz;         // entries of the y columns
};

// The working state of the reductions over one problem.
struct reducer {
  const opttask *task;
  optdat *od;
  solview *itr;
  solview *bas;
  int32_t m, n, none;  // none = m + n: no bound source
  int32_t rayj = -1;
  double rays = 0.0;

  bool fixedy(int32_t i) const { return od->ylosrc[i] == od->yupsrc[i] && od->ylosrc[i] != none; }
  bool haslo(int32_t i) const { return od->ylosrc[i] != none; }
  bool hasup(int32_t i) const { return od->yupsrc[i] != none; }
  bool infeasible() const { return rayj >= 0; }

  void setinfeasible(int32_t j, double s) {
    rayj = j;
    rays = s;
    itr->prosta = LRX_PRO_STA_DUAL_INFEAS;
    if (bas) bas->prosta = LRX_PRO_STA_DUAL_INFEAS;
  }

  // A bound that is no longer the tightest: its row or column singleton rests at its bound.
  void release(int32_t k) {
    if (k == none) return;
    int32_t bk = k < m ? task->bkc[k] : task->bkx[k - m];
    int32_t sk;
    if (bk == OPTDAT_BK_LO || bk == OPTDAT_BK_RA || bk == OPTDAT_BK_FX)
      sk = OPTDAT_SK_LO;
    else if (bk == OPTDAT_BK_UP)
      sk = OPTDAT_SK_UP;
    else
      return;
    if (k < m)
      setskc(itr, bas, k, sk);
    else
      setskx(itr, bas, k - m, sk);
  }

  void rowbounds();
  void columns(dualcounts *cnt);
  void singleton(int32_t j, int32_t i, double a, double r);
  void rows(dualcounts *cnt);
  void certificate();
};

void reducer::rowbounds() {
  const opttask *t = task;
  for (int32_t i = 0; i < m; i++) {
    setskc(itr, bas, i, OPTDAT_SK_UN);
    od->ylosrc[i] = od->yupsrc[i] = none;
    switch (t->bkc[i]) {
      case OPTDAT_BK_LO:
        od->ylo[i] = -t->cc[i];
        od->yup[i] = kMax;
        od->ylosrc[i] = i;
        break;
      case OPTDAT_BK_UP:
        od->ylo[i] = -kMax;
        od->yup[i] = -t->cc[i];
        od->yupsrc[i] = i;
        break;
      case OPTDAT_BK_FX:
        od->ylo[i] = -kMax;
        od->yup[i] = kMax;
        setskc(itr, bas, i, OPTDAT_SK_FX);
        break;
      case OPTDAT_BK_FR:
        od->ylo[i] = od->yup[i] = -t->cc[i];
        od->ylosrc[i] = od->yupsrc[i] = i;
        break;
      case OPTDAT_BK_RA:
        od->ylo[i] = -kMax;
        od->yup[i] = kMax;
        break;
      default: sysenv_fatalerror(t->sys, __FILE__, __LINE__, "3. Unknown bound type");
    }
  }
}

void reducer::columns(dualcounts *cnt) {
  const opttask *t = task;
  int32_t slot = n;
  for (int32_t j = 0; j < n && itr->prosta == LRX_PRO_STA_UNKNOWN; j++) {
    const int32_t bk = t->bkx[j];
    double r = t->c[j];
    int32_t counted = 0, ci = -1;
    double ca = 0.0;
    vecrange v = vecof(t->a, j);
    for (int64_t p = v.b; p < v.e; p++) {
      int32_t i = v.sub[p];
      if (fixedy(i)) {
        r -= v.val[p] * od->ylo[i];
      } else {
        counted++;
        ci = i;
        ca = v.val[p];
      }
    }
    if (bk == OPTDAT_BK_FX) {
      od->colmap[j] = --slot;
      setskx(itr, bas, j, OPTDAT_SK_FX);
    } else if (counted == 0) {
      // The reduced cost is known: the column rests at the bound its sign asks for.
      od->colmap[j] = --slot;
      int32_t sk = OPTDAT_SK_UN;
      if (r < -kTol) {
        if (bk == OPTDAT_BK_UP || bk == OPTDAT_BK_RA)
          sk = OPTDAT_SK_UP;
        else
          setinfeasible(j, 1.0);
      } else if (r > kTol) {
        if (bk == OPTDAT_BK_LO || bk == OPTDAT_BK_RA)
          sk = OPTDAT_SK_LO;
        else
          setinfeasible(j, -1.0);
      } else {
        sk = bk == OPTDAT_BK_FR ? OPTDAT_SK_SB : bk == OPTDAT_BK_UP ? OPTDAT_SK_UP : OPTDAT_SK_LO;
      }
      if (sk != OPTDAT_SK_UN) setskx(itr, bas, j, sk);
    } else if (bk == OPTDAT_BK_RA) {
      od->colmap[j] = cnt->rows++;
      cnt->lower += 2;
      cnt->singles += 2;
    } else if (od->colcnt[j] > 1 || (od->colcnt[j] == 1 && t->bkc[ci] == OPTDAT_BK_RA)) {
      od->colmap[j] = cnt->rows++;
      if (bk != OPTDAT_BK_FR) {
        cnt->lower++;
        cnt->singles++;
      }
    } else {
      od->colmap[j] = --slot;
      singleton(j, ci, ca, r);
    }
  }
}

// Column singleton j with its entry a in row i and the reduced cost r it has before y_i: it either
// rests at a bound whatever y_i is, proves the dual infeasible, or bounds y_i.
void reducer::singleton(int32_t j, int32_t i, double a, double r) {
  const int32_t bk = task->bkx[j];
  setskx(itr, bas, j, OPTDAT_SK_UN);
  od->rowcnt[i]--;
  // Range of the reduced cost r - a y_i over the current bounds of y_i. An entry of 0 leaves it
  // at r whatever y_i is.
  bool hasmin, hasmax;
  double dmin = r, dmax = r;
  if (a > 0.0) {
    hasmin = hasup(i);
    hasmax = haslo(i);
    if (hasmin) dmin = r - a * od->yup[i];
    if (hasmax) dmax = r - a * od->ylo[i];
  } else if (a < 0.0) {
    hasmin = haslo(i);
    hasmax = hasup(i);
    if (hasmin) dmin = r - a * od->ylo[i];
    if (hasmax) dmax = r - a * od->yup[i];
  } else {
    hasmin = hasmax = true;
  }
  int32_t sk = OPTDAT_SK_UN;
  if (hasmin) {
    if (dmin > kTol && (bk == OPTDAT_BK_UP || bk == OPTDAT_BK_FR))
      setinfeasible(j, -1.0);
    else if (dmin >= -kTol && bk == OPTDAT_BK_LO)
      sk = OPTDAT_SK_LO;
  }
  if (sk == OPTDAT_SK_UN && !infeasible() && hasmax) {
    if (dmax < -kTol && (bk == OPTDAT_BK_LO || bk == OPTDAT_BK_FR))
      setinfeasible(j, 1.0);
    else if (dmax <= kTol && bk == OPTDAT_BK_UP)
      sk = OPTDAT_SK_UP;
  }
  if (sk == OPTDAT_SK_UN && !infeasible() && a == 0.0) sk = OPTDAT_SK_SB;  // free, reduced cost 0
  if (sk != OPTDAT_SK_UN) {
    setskx(itr, bas, j, sk);
    return;
  }
  if (infeasible()) return;

  const double t = r / a;
  const int32_t src = m + j;
  // Conflicts with the bounds y_i has now: a new upper bound below its lower bound, or a new lower
  // bound above its upper bound.
  auto upperconflict = [&] { return haslo(i) && od->ylo[i] - kTol > t; };
  auto lowerconflict = [&] { return hasup(i) && t > od->yup[i] + kTol; };
  auto setupper = [&] {
    release(od->yupsrc[i]);
    od->yup[i] = t;
    od->yupsrc[i] = src;
  };
  auto setlower = [&] {
    release(od->ylosrc[i]);
    od->ylo[i] = t;
    od->ylosrc[i] = src;
  };
  if (bk == OPTDAT_BK_FR) {
    // y_i is fixed at t: both of its current bounds are tested before either is replaced.
    if (upperconflict())
      setinfeasible(j, a > 0.0 ? 1.0 : -1.0);
    else if (lowerconflict())
      setinfeasible(j, a > 0.0 ? -1.0 : 1.0);
    else {
      setupper();
      setlower();
    }
    return;
  }
  const bool upper = (bk == OPTDAT_BK_LO) == (a > 0.0);
  if (upper) {
    if (upperconflict())
      setinfeasible(j, a > 0.0 ? 1.0 : -1.0);
    else if (!hasup(i) || t < od->yup[i] - kTol)
      setupper();
    else
      release(src);  // a bound no tighter than the one y_i has: the column rests at its bound
  } else {
    if (lowerconflict())
      setinfeasible(j, a > 0.0 ? -1.0 : 1.0);
    else if (!haslo(i) || t > od->ylo[i] + kTol)
      setlower();
    else
      release(src);
  }
}

void reducer::rows(dualcounts *cnt) {
  int32_t slot = m;
  for (int32_t i = 0; i < m; i++) {
    if (fixedy(i)) {
      od->rowmap[i] = --slot;
      continue;
    }
    od->rowmap[i] = cnt->ycols++;
    if (task->bkc[i] == OPTDAT_BK_RA) {
      SYSENV_ASSERT(task->sys, itr->skc[i] == OPTDAT_SK_UN && !haslo(i) && !hasup(i));
      cnt->lower += 2;
      cnt->singles++;
      cnt->nz += 2 * (int64_t)od->rowcnt[i];
    } else {
      cnt->nz += od->rowcnt[i];
      int32_t bounds = (haslo(i) ? 1 : 0) + (hasup(i) ? 1 : 0);
      if (bounds == 0)
        cnt->free++;
      else
        cnt->lower++;
      if (bounds == 2) cnt->ranged++;
    }
  }
}

// The primal ray (rayj, rays) as a dual infeasibility certificate: x_rayj moves by rays, and every
// row whose dual bound came from a column singleton keeps its activity by moving that singleton.
void reducer::certificate() {
  const opttask *t = task;
  const int32_t j0 = rayj;
  const double s = rays;
  // The first entry of singleton column jj outside free rows: the one that bounded its row dual.
  auto pivotof = [&](int32_t jj) {
    vecrange v = vecof(t->a, jj);
    for (int64_t p = v.b; p < v.e; p++)
      if (t->bkc[v.sub[p]] != OPTDAT_BK_FR) return v.val[p];
    return 1.0;
  };
  solview *views[2] = {itr, bas};
  for (solview *view : views) {
    if (!view) continue;
    const bool basic = view == bas;
    view->solsta = LRX_SOL_STA_DUAL_INFEAS_CER;
    for (int32_t i = 0; i < m; i++) view->skc[i] = basic ? OPTDAT_SK_BS : keyfrombound(t->bkc[i]);
    for (int32_t j = 0; j < n; j++) view->skx[j] = keyfrombound(t->bkx[j]);
    rvector_zero(m, view->xc);
    rvector_zero(n, view->xx);
    view->xx[j0] = s;
    view->skx[j0] = OPTDAT_SK_SB;
    vecrange v = vecof(t->a, j0);
    for (int64_t p = v.b; p < v.e; p++) {
      const int32_t i = v.sub[p];
      const double a = v.val[p];
      // A zero entry does not move the row: nothing to keep.
      if (t->bkc[i] == OPTDAT_BK_FR || a == 0.0) continue;
      const bool lower = s * a > 0.0;
      const int32_t k = lower ? od->ylosrc[i] : od->yupsrc[i];
      SYSENV_ASSERT(t->sys, k != none);
      if (k < m) {
        view->xc[k] = a * s;
        if (!basic) view->skc[k] = OPTDAT_SK_SB;
        continue;
      }
      const int32_t jj = k - m;
      const double piv = pivotof(jj);
      if (piv == 0.0)
        sysenv_fatalerror(t->sys, __FILE__, __LINE__,
                          lower ? "gly p: %d aip: %e i: %d\n" : "guy p: %d aip: %e i: %d\n", k, piv, i);
      view->xx[jj] = -(a * s) / piv;
      if (basic) {
        const int32_t bk = t->bkc[i];
        view->skc[i] = bk == OPTDAT_BK_FX ? OPTDAT_SK_FX
                       : (bk == OPTDAT_BK_LO || bk == OPTDAT_BK_RA) ? OPTDAT_SK_LO
                                                                    : OPTDAT_SK_UP;
        view->skx[jj] = OPTDAT_SK_BS;
      } else {
        view->skx[jj] = OPTDAT_SK_SB;
      }
    }
  }
}

}  // namespace

int32_t optdat_fillchoice(int64_t rfill, int64_t cfill, int32_t rr, int32_t cr) {
  if (4 * rfill <= 5 * cfill && 5 * cfill <= 6 * rfill && cr < rr + 4) return 0;
  if (4 * cfill <= 5 * rfill && 5 * rfill <= 6 * cfill && rr < cr + 4) return 1;
  return rfill <= cfill ? 1 : 0;
}

// Estimates the fill of both forms' normal equations on the graph of A: rows and columns are
// nodes, entries are edges. The densest nodes are set aside while they are dense against the
// rest; then every remaining row with c entries counts c(c-1) towards the dual's fill (R) and
// every column towards the primal's (C).
int32_t optdat_estimatefill(const opttask *task) {
  sysenv *sys = task->sys;
  const int32_t m = task->numcon, n = task->numvar, nn = m + n;
  spmat *at = nullptr;
  if (!spmat_transpose(task->a, nullptr, 0, 0, &at)) return 0;
  int32_t *work = SYSENV_ALLOC(sys, int32_t, 3 * (int64_t)nn + 1);
  if (!work) {
    spmat_free(&at);
    return 0;
  }
  int32_t *deg = work, *head = work + nn, *next = work + 2 * (int64_t)nn + 1;
  const int32_t nil = nn, maxdeg = m > n ? m : n;
  for (int32_t d = 0; d <= nn; d++) head[d] = nil;
  int64_t sum = 0;
  for (int32_t k = 0; k < nn; k++) {
    int32_t len;
    if (k < m)
      spmat_getveclen(at, k, &len);
    else
      spmat_getveclen(task->a, k - m, &len);
    SYSENV_ASSERT(sys, len >= 0 && len <= maxdeg);
    deg[k] = len;
    sum += len;
    next[k] = head[len];
    head[len] = k;
  }
  int64_t cnt = nn, rfill = 0, cfill = 0;
  int32_t rr = 0, cr = 0;
  for (int32_t d = maxdeg; d >= 2; d--) {
    int32_t k = head[d];
    head[d] = nil;
    bool stop = false;
    while (k != nil) {
      const int32_t succ = next[k];
      if (deg[k] < d) {
        next[k] = head[deg[k]];
        head[deg[k]] = k;
        k = succ;
        continue;
      }
      const int64_t L = ivector_ceillog2i64(cnt);
      if (cnt * d >= 5 * cnt * L + sum) {
        cnt--;
        sum -= 2 * (int64_t)d;
        const spmat *mat = k < m ? at : task->a;
        vecrange v = vecof(mat, k < m ? k : k - m);
        for (int64_t p = v.b; p < v.e; p++) {
          const int32_t nb = k < m ? m + v.sub[p] : v.sub[p];
          if (deg[nb] > 0) deg[nb]--;
        }
        deg[k] = -1;
        if (k < m)
          rr++;
        else
          cr++;
        k = succ;
        continue;
      }
      // Stop: the list of d from k on and the lower lists hold the remaining dense part.
      head[d] = k;
      for (int32_t e = d; e >= 2; e--)
        for (int32_t q = head[e]; q != nil; q = next[q]) {
          const int64_t c = deg[q];
          if (c < 1) continue;
          if (q < m)
            rfill += c * (c - 1);
          else
            cfill += c * (c - 1);
        }
      stop = true;
      break;
    }
    if (stop) break;
  }
  SYSENV_FREE(sys, work);
  spmat_free(&at);
  return optdat_fillchoice(rfill, cfill, rr, cr);
}

namespace {

// Builds the dual of the reduced problem into od. Returns 0, or 1 when its storage cannot be
// allocated (then nothing of it stays in od).
int32_t builddual(opttask *task, solview *itr, solview *bas, optdat *od, const dualcounts &cnt) {
  sysenv *sys = task->sys;
  const int32_t m = task->numcon, n = task->numvar, none = m + n;
  const int32_t M = cnt.rows, N = cnt.ycols + cnt.singles;
  const int32_t nbup = cnt.ranged, nblo = cnt.lower, nbfr = cnt.free;
  const int64_t cap = cnt.nz + cnt.singles;
  const int32_t *bkc = task->bkc, *bkx = task->bkx;
  const double *blc = task->blc, *buc = task->buc, *blx = task->blx, *bux = task->bux, *cc = task->cc;

  // Step 1: storage.
  uint64_t size = 2 * (uint64_t)M + 4 * (uint64_t)nbup + 3 * (uint64_t)N + 8 * (uint64_t)rvector_slicepad();
  double *work = SYSENV_CALLOC(sys, double, size);
  int32_t *colorder = SYSENV_CALLOC(sys, int32_t, N);
  int32_t *skcol = SYSENV_CALLOC(sys, int32_t, N);
  int32_t *skub = SYSENV_CALLOC(sys, int32_t, nbup);
  spmat *a = spmat_alloc(sys, task->menv, N, M);
  bool ok = work && (N == 0 || (colorder && skcol)) && (nbup == 0 || skub) && a;
  if (ok && !spmat_allocnz(a, cap)) ok = false;
  if (!ok) {
    SYSENV_FREE(sys, work);
    SYSENV_FREE(sys, colorder);
    SYSENV_FREE(sys, skcol);
    SYSENV_FREE(sys, skub);
    spmat_free(&a);
    return 1;
  }
  spmat_setnvec(a, N);
  spmat_setvlen(a, M);
  double *c, *x, *s, *xu, *su, *y, *b, *yu, *bu;
  uint64_t used = 0;
  const int32_t upos = nblo - nbup;  // first position of the ranged block
  rvector_getslice(__FILE__, __LINE__, sys, &used, size, work, nullptr, N, &c);
  rvector_getslice(__FILE__, __LINE__, sys, &used, size, work, nullptr, N, &x);
  rvector_getslice(__FILE__, __LINE__, sys, &used, size, work, nullptr, N, &s);
  rvector_getslice(__FILE__, __LINE__, sys, &used, size, work, x + upos, nbup, &xu);
  rvector_getslice(__FILE__, __LINE__, sys, &used, size, work, s + upos, nbup, &su);
  rvector_getslice(__FILE__, __LINE__, sys, &used, size, work, nullptr, M, &y);
  rvector_getslice(__FILE__, __LINE__, sys, &used, size, work, y, M, &b);
  rvector_getslice(__FILE__, __LINE__, sys, &used, size, work, s + upos, nbup, &yu);
  rvector_getslice(__FILE__, __LINE__, sys, &used, size, work, yu, nbup, &bu);
  double cst = task->cfix;
  const int32_t ny = cnt.ycols;
  auto hasycol = [&](int32_t i) { return od->rowmap[i] < ny; };
  auto hascopy = [&](int32_t i) { return hasycol(i) && bkc[i] == OPTDAT_BK_RA && itr->skc[i] == OPTDAT_SK_UN; };

  // Step 2: room in the matrix; row duals that are fixed go straight into the views.
  int32_t col = ny;
  for (int32_t i = 0; i < m; i++) {
    if (hasycol(i)) {
      if (!spmat_reservevec(a, od->rowmap[i], od->rowcnt[i]))
        sysenv_fatalerror(sys, __FILE__, __LINE__, "1. Out of internal space in dacol");
      if (itr->skc[i] == OPTDAT_SK_UN && (bkc[i] == OPTDAT_BK_RA || bkc[i] == OPTDAT_BK_FX)) {
        SYSENV_ASSERT(sys, bkc[i] != OPTDAT_BK_FX);
        if (!spmat_reservevec(a, col++, od->rowcnt[i]))
          sysenv_fatalerror(sys, __FILE__, __LINE__, "2. Out of internal space in dacol");
      }
    } else {
      itr->y[i] = od->ylo[i];
      if (bas) bas->y[i] = od->ylo[i];
    }
    od->rowcnt[i] = 0;
  }
  for (int32_t j = 0; j < n; j++) {
    if (od->colmap[j] >= M) continue;
    if (bkx[j] == OPTDAT_BK_LO || bkx[j] == OPTDAT_BK_RA)
      if (!spmat_reservevec(a, col++, 1))
        sysenv_fatalerror(sys, __FILE__, __LINE__, "4. Out of internal space in dacol");
    if (bkx[j] == OPTDAT_BK_UP || bkx[j] == OPTDAT_BK_RA)
      if (!spmat_reservevec(a, col++, 1))
        sysenv_fatalerror(sys, __FILE__, __LINE__, "5. Out of internal space in dacol");
  }
  SYSENV_ASSERT(sys, col == N);
  int32_t ncopy = 0;
  for (int32_t i = 0; i < m; i++) ncopy += hascopy(i) ? 1 : 0;

  // Step 3: objective terms of the row bounds. A column singleton that bounds y_i adds its bound
  // times its reduced cost.
  auto singletonterm = [&](int32_t i, int32_t k, int32_t jj, bool lowerside) {
    SYSENV_ASSERT(sys, bkx[jj] != OPTDAT_BK_RA && bkx[jj] != OPTDAT_BK_FX);
    if (!lowerside) {
      if (od->colcnt[jj] != 1) sysenv_fatalerror(sys, __FILE__, __LINE__, "Not a singleton");
    } else {
      SYSENV_ASSERT(sys, od->colcnt[jj] == 1);
    }
    double r = task->c[jj], av = 0.0;
    int32_t found = -1;
    vecrange v = vecof(task->a, jj);
    for (int64_t p = v.b; p < v.e; p++) {
      const int32_t ii = v.sub[p];
      if (!hasycol(ii)) {
        r -= v.val[p] * od->ylo[ii];
        continue;
      }
      if (found >= 0) {
        if (lowerside) SYSENV_ASSERT(sys, 0);
        sysenv_fatalerror(sys, __FILE__, __LINE__, "p!=nrow");
      }
      found = ii;
      av = v.val[p];
    }
    if (found < 0) sysenv_fatalerror(sys, __FILE__, __LINE__, lowerside ? "2. Singleton not found" : "3. Singleton not found");
    if (found != i) {
      sysenv_printf(sys, lowerside ? "\ni=%d subj[p]=%d" : "\ni=%d  subj[p]=%d", i, found);
      sysenv_fatalerror(sys, __FILE__, __LINE__, lowerside ? "Singleton error" : "3. Singleton error");
    }
    const double bound = bkx[jj] == OPTDAT_BK_LO ? blx[jj] : bux[jj];
    cst += bound * r;
    c[k] -= av * bound;
  };
  for (int32_t i = 0; i < m; i++) {
    const int32_t lo = od->ylosrc[i], up = od->yupsrc[i];
    if (hasycol(i)) {
      const int32_t k = od->rowmap[i];
      if (lo == i) {
        if (bkc[i] != OPTDAT_BK_LO) sysenv_fatalerror(sys, __FILE__, __LINE__, "A.");
        c[k] += blc[i];
        cst += cc[i] * blc[i];
      } else if (lo != none) {
        singletonterm(i, k, lo - m, true);
      }
      if (up == i) {
        if (bkc[i] != OPTDAT_BK_UP) sysenv_fatalerror(sys, __FILE__, __LINE__, "C.");
        c[k] += buc[i];
        cst += cc[i] * buc[i];
      } else if (up != none) {
        if (bkx[up - m] == OPTDAT_BK_RA || bkx[up - m] == OPTDAT_BK_FX)
          sysenv_fatalerror(sys, __FILE__, __LINE__, "D.");
        singletonterm(i, k, up - m, false);
      }
      const int32_t sk = itr->skc[i];
      if (sk == OPTDAT_SK_LO || sk == OPTDAT_SK_FX) {
        c[k] += blc[i];
        cst += cc[i] * blc[i];
      } else if (sk == OPTDAT_SK_UP) {
        c[k] += buc[i];
        cst += cc[i] * buc[i];
      }
    } else {
      if (lo != up) sysenv_fatalerror(sys, __FILE__, __LINE__, "F.");
      if (lo == i) {
        if (bkc[i] != OPTDAT_BK_FR) sysenv_fatalerror(sys, __FILE__, __LINE__, "Not a memman_free row");
      } else {
        // The row's bound times its multiplier y_i + cc_i.
        const int32_t sk = itr->skc[i];
        if (sk == OPTDAT_SK_LO || sk == OPTDAT_SK_FX)
          cst += (od->ylo[i] + cc[i]) * blc[i];
        else if (sk == OPTDAT_SK_UP)
          cst += (od->ylo[i] + cc[i]) * buc[i];
        else
          sysenv_fatalerror(sys, __FILE__, __LINE__, "Unexpected skc");
      }
    }
  }

  // Step 4: the dual rows, and the columns that rest at a value. Multiplier columns follow the
  // copies of the ranged rows.
  col = ny + ncopy;
  for (int32_t j = 0; j < n; j++) {
    const int32_t d = od->colmap[j];
    const int32_t bk = bkx[j];
    vecrange v = vecof(task->a, j);
    double r = task->c[j];
    if (d < M) {
      double w = 0.0;
      if (bk == OPTDAT_BK_LO || (bk == OPTDAT_BK_RA && !usesupper(blx[j], bux[j])))
        w = blx[j];
      else if (bk == OPTDAT_BK_UP || bk == OPTDAT_BK_RA)
        w = bux[j];
      for (int64_t p = v.b; p < v.e; p++) {
        const int32_t i = v.sub[p];
        const double av = v.val[p];
        if (hasycol(i)) {
          const int32_t k = od->rowmap[i];
          const int64_t pos = a->beg[k] + od->rowcnt[i]++;
          SYSENV_ASSERT(sys, pos < a->end[k]);
          a->sub[pos] = d;
          a->val[pos] = av;
          c[k] -= w * av;
          if (bkc[i] == OPTDAT_BK_RA) r += cc[i] * av;
        } else {
          r -= av * od->ylo[i];
        }
      }
      b[d] = r;
      cst += r * w;
      auto multiplier = [&](double cost, double entry) {
        c[col] = cost;
        a->sub[a->beg[col]] = d;
        a->val[a->beg[col]] = entry;
        col++;
      };
      if (bk == OPTDAT_BK_LO || bk == OPTDAT_BK_RA) multiplier(blx[j] - w, 1.0);
      if (bk == OPTDAT_BK_UP || bk == OPTDAT_BK_RA) multiplier(w - bux[j], -1.0);
    } else if (itr->skx[j] != OPTDAT_SK_UN) {
      const int32_t sk = itr->skx[j];
      double w;
      bool fits;
      if (sk == OPTDAT_SK_LO || sk == OPTDAT_SK_FX) {
        w = blx[j];
        fits = bk == OPTDAT_BK_LO || bk == OPTDAT_BK_RA || bk == OPTDAT_BK_FX;
      } else if (sk == OPTDAT_SK_SB) {
        w = 0.0;
        fits = true;
      } else if (sk == OPTDAT_SK_UP) {
        w = bux[j];
        fits = bk == OPTDAT_BK_UP || bk == OPTDAT_BK_RA || bk == OPTDAT_BK_FX;
      } else {
        w = 0.0;
        fits = false;
      }
      if (!fits || (bk == OPTDAT_BK_FX && std::fabs(bux[j] - blx[j]) >= 1e-6))
        sysenv_fatalerror(sys, __FILE__, __LINE__, "%s", "");
      // As for a dual row: a ranged row's y column stands for y_i + cc_i.
      for (int64_t p = v.b; p < v.e; p++) {
        const int32_t i = v.sub[p];
        if (hasycol(i)) {
          c[od->rowmap[i]] -= v.val[p] * w;
          if (bkc[i] == OPTDAT_BK_RA) r += cc[i] * v.val[p];
        } else {
          r -= v.val[p] * od->ylo[i];
        }
      }
      cst += r * w;
    }
  }

  // Step 5: the copies of the ranged rows stand for their upper-bound multipliers.
  col = ny;
  for (int32_t i = 0; i < m; i++) {
    if (!hasycol(i)) continue;
    const int32_t k = od->rowmap[i];
    int32_t len;
    spmat_getveclen(a, k, &len);
    SYSENV_ASSERT(sys, len == od->rowcnt[i]);
    if (!hascopy(i)) continue;
    const int32_t xcol = col++;
    c[xcol] = -c[k] - buc[i];
    c[k] += blc[i];
    int32_t xlen;
    spmat_getveclen(a, xcol, &xlen);
    SYSENV_ASSERT(sys, xlen == len);
    ivector_copyint(len, a->sub + a->beg[k], a->sub + a->beg[xcol]);
    rvector_negcopy(len, a->val + a->beg[k], a->val + a->beg[xcol]);
  }
  od->dual = 1;

  // Step 6: bounds of the row duals to standard form; the blocks are filled in row order.
  int32_t nlo = 0, nra = 0, nfr = 0;
  int32_t *lower = colorder, *ranged = colorder + upos, *freeb = colorder + nblo;
  auto shift = [&](int32_t k, double t) {  // y = t + y'
    cst += c[k] * t;
    spmat_axpyvec(a, k, b, -t);
  };
  auto mirror = [&](int32_t k, double t) {  // y = t - y'
    cst += c[k] * t;
    spmat_axpyvec(a, k, b, -t);
    c[k] = -c[k];
    spmat_scalevec(a, k, -1.0);
  };
  for (int32_t i = 0; i < m; i++) {
    if (!hasycol(i)) continue;
    const int32_t k = od->rowmap[i];
    const bool lo = od->ylosrc[i] != none, up = od->yupsrc[i] != none;
    if (!lo && !up) {
      if (bkc[i] != OPTDAT_BK_RA) freeb[nfr++] = k;
    } else if (lo && !up) {
      shift(k, od->ylo[i]);
      lower[nlo++] = k;
    } else if (!lo && up) {
      mirror(k, od->yup[i]);
      lower[nlo++] = k;
    } else {
      bu[nra] = od->yup[i] - od->ylo[i];
      if (usesupper(od->ylo[i], od->yup[i]))
        mirror(k, od->yup[i]);
      else
        shift(k, od->ylo[i]);
      ranged[nra++] = k;
    }
  }
  col = ny;
  for (int32_t i = 0; i < m; i++)
    if (hascopy(i)) {
      lower[nlo++] = od->rowmap[i];
      lower[nlo++] = col++;
    }
  for (; col < N; col++) lower[nlo++] = col;

  // Step 7: the dual is a maximisation; it is stored as a minimisation.
  cst = -cst;
  rvector_scale(N, c, -1.0);
  if (nlo != nblo - nbup || nra != nbup || nfr != nbfr) {
    sysenv_printf(sys, "\ndnblo=%d  drnblo=%d", nlo, nblo);
    sysenv_printf(sys, "\ndnbup=%d  drnbup=%d", nra, nbup);
    sysenv_printf(sys, "\ndrnran=%d", 0);
    sysenv_fatalerror(sys, __FILE__, __LINE__, "Counting error");
  }

  // Step 8.
  od->numcon = M;
  od->numvar = N;
  od->a = a;
  od->at = nullptr;
  od->c = c;
  od->cfix = cst;
  od->b = b;
  od->numblo = nblo;
  od->numbup = nbup;
  od->numbfr = nbfr;
  od->colorder = colorder;
  od->bu = bu;
  od->x = x;
  od->xu = xu;
  od->y = y;
  od->yu = yu;
  od->s = s;
  od->su = su;
  od->skcol = skcol;
  od->skub = skub;
  od->work = work;
  od->numy = ny;
  od->numdualrow = M;
  return 0;
}

}  // namespace

int32_t optdat_dualize(const optslvpar *par, opttask *task, solview *itr, solview *bas, optdat *od) {
  if (par->solveform == LRX_SOLVE_PRIMAL) return 0;
  sysenv *sys = task->sys;
  const int32_t m = task->numcon, n = task->numvar;
  od->ylo = SYSENV_ALLOC(sys, double, m);
  od->yup = SYSENV_ALLOC(sys, double, m);
  od->ylosrc = SYSENV_ALLOC(sys, int32_t, m);
  od->yupsrc = SYSENV_ALLOC(sys, int32_t, m);
  auto freebounds = [&] {
    SYSENV_FREE(sys, od->ylo);
    SYSENV_FREE(sys, od->yup);
    SYSENV_FREE(sys, od->ylosrc);
    SYSENV_FREE(sys, od->yupsrc);
  };
  if (m > 0 && !(od->ylo && od->yup && od->ylosrc && od->yupsrc)) {
    freebounds();
    return 0;  // the caller builds the primal form
  }

  // Counts of the primal form.
  int32_t prows = 0;
  for (int32_t i = 0; i < m; i++) {
    switch (task->bkc[i]) {
      case OPTDAT_BK_FR: break;
      case OPTDAT_BK_FX: prows++; break;
      case OPTDAT_BK_LO:
      case OPTDAT_BK_UP:
      case OPTDAT_BK_RA: prows++; break;
      default: sysenv_fatalerror(sys, __FILE__, __LINE__, "1. Unknown bound type");
    }
  }
  ivector_zeroi32(m, od->rowcnt);
  ivector_zeroi32(n, od->colcnt);
  for (int32_t j = 0; j < n; j++) {
    if (task->bkx[j] == OPTDAT_BK_FX) continue;
    vecrange v = vecof(task->a, j);
    for (int64_t p = v.b; p < v.e; p++) {
      const int32_t i = v.sub[p];
      if (i < 0 || i >= m) sysenv_fatalerror(sys, __FILE__, __LINE__, "Index error");
      if (task->bkc[i] == OPTDAT_BK_FR) continue;
      od->colcnt[j]++;
      od->rowcnt[i]++;
    }
  }

  // Reductions of the dual.
  reducer red{task, od, itr, bas, m, n, m + n};
  dualcounts cnt{};
  red.rowbounds();
  red.columns(&cnt);
  int32_t status = 0;
  if (red.infeasible()) {
    red.certificate();
  } else {
    red.rows(&cnt);
    bool dual;
    if (par->solveform == LRX_SOLVE_DUAL || 3 * cnt.rows <= prows)
      dual = true;
    else if (3 * prows <= cnt.rows)
      dual = false;
    else
      dual = optdat_estimatefill(task) != 0;
    if (dual) status = builddual(task, itr, bas, od, cnt);
  }

  sysenv_scanmemory(sys, __FILE__, __LINE__, 5);
  if (!od->dual) freebounds();
  if (od->numbup != 0 && !od->skub) sysenv_fatalerror(sys, __FILE__, __LINE__, "skz");
  return status;
}

// ---------------------------------------------------------------------------------------------
// The primal form.

namespace {

// Carves the nine vectors from the work block (sizes as the record holds them).
void carvework(optdat *od, uint64_t size) {
  sysenv *sys = od->sys;
  const int32_t N = od->numvar, M = od->numcon, nbup = od->numbup, upos = od->numblo - od->numbup;
  uint64_t used = 0;
  double *w = od->work;
  rvector_getslice(__FILE__, __LINE__, sys, &used, size, w, nullptr, N, &od->c);
  rvector_getslice(__FILE__, __LINE__, sys, &used, size, w, nullptr, N, &od->x);
  rvector_getslice(__FILE__, __LINE__, sys, &used, size, w, nullptr, N, &od->s);
  rvector_getslice(__FILE__, __LINE__, sys, &used, size, w, od->x + upos, nbup, &od->xu);
  rvector_getslice(__FILE__, __LINE__, sys, &used, size, w, od->s + upos, nbup, &od->su);
  rvector_getslice(__FILE__, __LINE__, sys, &used, size, w, nullptr, M, &od->y);
  rvector_getslice(__FILE__, __LINE__, sys, &used, size, w, od->y, M, &od->b);
  rvector_getslice(__FILE__, __LINE__, sys, &used, size, w, od->s + upos, nbup, &od->yu);
  rvector_getslice(__FILE__, __LINE__, sys, &used, size, w, od->yu, nbup, &od->bu);
}

// A variable of the primal form is mirrored at its upper bound: always for key UP, for key RA when
// the upper bound is the smaller in size.
bool mirrored(int32_t bk, double bl, double bu) {
  return bk == OPTDAT_BK_UP || (bk == OPTDAT_BK_RA && usesupper(bl, bu));
}

// The base value a column of the primal form is measured from.
double basevalue(int32_t bk, double bl, double bu) {
  switch (bk) {
    case OPTDAT_BK_FX:
    case OPTDAT_BK_LO: return bl;
    case OPTDAT_BK_UP: return bu;
    case OPTDAT_BK_RA: return usesupper(bl, bu) ? bu : bl;
    default: return 0.0;
  }
}

int32_t buildprimal(opttask *task, solview *itr, solview *bas, optdat *od) {
  sysenv *sys = task->sys;
  const int32_t m = task->numcon, n = task->numvar;
  const int32_t *bkc = task->bkc, *bkx = task->bkx;
  const double *blc = task->blc, *buc = task->buc, *blx = task->blx, *bux = task->bux, *cc = task->cc;
  // Constraint and variable passes: counts, and the values already known.
  int32_t rows = 0, slacks = 0, rup = 0;
  for (int32_t i = 0; i < m; i++) {
    switch (bkc[i]) {
      case OPTDAT_BK_FR:
        if (itr) {
          itr->y[i] = -cc[i];
          itr->skc[i] = OPTDAT_SK_SB;
        }
        if (bas) {
          bas->y[i] = -cc[i];
          bas->skc[i] = OPTDAT_SK_BS;
        }
        if (cc[i] != 0.0) od->numfreeobj++;
        break;
      case OPTDAT_BK_FX:
        if (itr) itr->xc[i] = blc[i];
        if (bas) bas->xc[i] = blc[i];
        setskc(itr, bas, i, OPTDAT_SK_FX);
        rows++;
        break;
      case OPTDAT_BK_RA: rup++; [[fallthrough]];
      case OPTDAT_BK_LO:
      case OPTDAT_BK_UP:
        rows++;
        slacks++;
        break;
      default: sysenv_fatalerror(sys, __FILE__, __LINE__, "Unknown row bound key");
    }
  }
  int32_t nstruct = 0, nfree = 0, vup = 0;
  for (int32_t j = 0; j < n; j++) {
    switch (bkx[j]) {
      case OPTDAT_BK_FX:
        if (itr) itr->xx[j] = blx[j];
        if (bas) bas->xx[j] = blx[j];
        setskx(itr, bas, j, OPTDAT_SK_FX);
        continue;
      case OPTDAT_BK_FR: nfree++; break;
      case OPTDAT_BK_RA: vup++; break;
      default: break;
    }
    nstruct++;
    if (mirrored(bkx[j], blx[j], bux[j]))
      od->numflip++;
    else if ((bkx[j] == OPTDAT_BK_LO || bkx[j] == OPTDAT_BK_RA) && blx[j] != 0.0)
      od->numshift++;
  }
  od->numcon = rows;
  od->numstruct = nstruct;
  od->numvar = nstruct + slacks;
  od->numblo = slacks + nstruct - nfree;
  od->numbup = rup + vup;
  od->numbfr = nfree;
  const int32_t N = od->numvar, M = od->numcon;
  const uint64_t size = 2 * (uint64_t)M + 3 * (uint64_t)N + 4 * (uint64_t)od->numbup +
                        8 * (uint64_t)rvector_slicepad();
  od->colorder = SYSENV_CALLOC(sys, int32_t, N);
  od->skcol = SYSENV_CALLOC(sys, int32_t, N);
  od->skub = SYSENV_CALLOC(sys, int32_t, od->numbup);
  od->work = SYSENV_CALLOC(sys, double, size);
  if (!od->work || (N > 0 && (!od->colorder || !od->skcol)) || (od->numbup > 0 && !od->skub)) return 1;
  carvework(od, size);
  od->cfix = task->cfix;

  spmat *a = task->a, *at = task->at;
  SYSENV_ASSERT(sys, a != nullptr && at != nullptr);
  if (spmat_getmaxnvec(a) < N) sysenv_fatalerror(sys, __FILE__, __LINE__, "maxnvec=%d rnumvar: %d", spmat_getmaxnvec(a), N);
  if (spmat_getfree(a) < slacks) sysenv_fatalerror(sys, __FILE__, __LINE__, "A size freespc:");

  // Row map: constraints that are not free first, then the free ones with an activity cost, then
  // the other free ones counted down from m.
  int32_t up = 0, down = m;
  for (int32_t i = 0; i < m; i++)
    if (bkc[i] != OPTDAT_BK_FR) od->rowmap[i] = up++;
  if (up != M) sysenv_fatalerror(sys, __FILE__, __LINE__, "%s", "");
  for (int32_t i = 0; i < m; i++)
    if (bkc[i] == OPTDAT_BK_FR && cc[i] != 0.0) od->rowmap[i] = up++;
  for (int32_t i = 0; i < m; i++)
    if (bkc[i] == OPTDAT_BK_FR && cc[i] == 0.0) od->rowmap[i] = --down;
  if (up != down) sysenv_fatalerror(sys, __FILE__, __LINE__, "ta!=ti");
  for (int32_t i = 0; i < m; i++) od->rowcnt[od->rowmap[i]] = i;
  // Column map: the variables that are not fixed, then the fixed ones.
  int32_t sc = 0, fc = nstruct;
  for (int32_t j = 0; j < n; j++) od->colmap[j] = bkx[j] == OPTDAT_BK_FX ? fc++ : sc++;
  for (int32_t j = 0; j < n; j++) od->colcnt[od->colmap[j]] = j;

  // Objective and shift pass. The three parts of colorder fill in variable order, then slacks.
  int32_t plo = 0, pup = od->numblo - od->numbup, pfr = od->numblo, nbu = 0;
  for (int32_t j = 0; j < n; j++) {
    const int32_t bk = bkx[j];
    const double w = basevalue(bk, blx[j], bux[j]);
    const int32_t col = od->colmap[j];
    const bool structural = bk != OPTDAT_BK_FX;
    if (itr) itr->xx[j] = w;
    if (bk == OPTDAT_BK_LO || bk == OPTDAT_BK_UP) {
      od->colorder[plo++] = col;
    } else if (bk == OPTDAT_BK_RA) {
      od->colorder[pup++] = col;
      od->bu[nbu++] = bux[j] - blx[j];
    } else if (bk == OPTDAT_BK_FR) {
      od->colorder[pfr++] = col;
    }
    od->cfix += task->c[j] * w;
    if (structural) od->c[col] += task->c[j];
    vecrange v = vecof(a, j);
    for (int64_t p = v.b; p < v.e; p++) {
      const int32_t i = v.sub[p];
      const double av = v.val[p];
      if (bkc[i] == OPTDAT_BK_FR) {
        od->cfix += w * cc[i] * av;
        if (structural) od->c[col] += cc[i] * av;
      } else {
        od->b[od->rowmap[i]] -= av * w;
      }
    }
  }

  // Reduce A to the structural columns and the rows that are not free.
  spmat_shrinkrec *rec = nullptr;
  if (!spmat_shrink(a, at, nstruct, M, od->colmap, od->rowmap, &rec)) return 1;
  od->a = a;
  od->at = at;
  od->acompress = rec;
  for (int32_t j = 0; j < n; j++)
    if (bkx[j] != OPTDAT_BK_FX && mirrored(bkx[j], blx[j], bux[j])) {
      od->c[od->colmap[j]] = -od->c[od->colmap[j]];
      spmat_scalevec(a, od->colmap[j], -1.0);
    }
  spmat_setnvec(a, N);

  // Slack pass: a constraint with a lower bound l gets activity l + s (sign -1 in A'), one with an
  // upper bound u gets u - s (sign +1); a ranged one is measured from its smaller bound.
  int32_t t = nstruct;
  for (int32_t i = 0; i < m; i++) {
    const int32_t bk = bkc[i];
    if (bk == OPTDAT_BK_FR) continue;
    double g, e;
    if (bk == OPTDAT_BK_FX || bk == OPTDAT_BK_LO || (bk == OPTDAT_BK_RA && !usesupper(blc[i], buc[i]))) {
      g = -1.0;
      e = blc[i];
    } else {
      g = 1.0;
      e = -buc[i];
    }
    const int32_t r = od->rowmap[i];
    od->cfix += -(cc[i] * g) * e;
    od->b[r] -= e * g;
    if (bk == OPTDAT_BK_FX) continue;
    if (bk == OPTDAT_BK_RA) {
      od->colorder[pup++] = t;
      od->bu[nbu++] = buc[i] - blc[i];
    } else {
      od->colorder[plo++] = t;
    }
    od->c[t] = -(cc[i] * g);
    if (!spmat_reservevec(a, t, 1)) sysenv_fatalerror(sys, __FILE__, __LINE__, "Out of internal space");
    int32_t len;
    spmat_getveclen(a, t, &len);
    if (len != 1) sysenv_fatalerror(sys, __FILE__, __LINE__, "nz!=1");
    a->sub[a->beg[t]] = r;
    a->val[a->beg[t]] = g;
    t++;
  }
  SYSENV_ASSERT(sys, t == N && plo == od->numblo - od->numbup && pup == od->numblo && pfr == N);
  spmat *atp = at;
  spmat_transpose(a, nullptr, 0, 0, &atp);
  return 0;
}

}  // namespace

namespace {

// Gives the problem record its matrix back while the primal form still holds it reduced: mirrored
// columns turned back, slacks dropped, removed columns and rows restored in both copies.
void restorematrix(optdat *od) {
  if (!od->acompress) return;
  for (int32_t j = 0; j < od->orgnumvar; j++) {
    const int32_t bk = od->orgbkx[j];
    if (bk != OPTDAT_BK_FX && mirrored(bk, od->orgblx[j], od->orgbux[j])) {
      od->c[od->colmap[j]] = -od->c[od->colmap[j]];
      spmat_scalevec(od->a, od->colmap[j], -1.0);
    }
  }
  spmat_setnvec(od->a, od->numstruct);
  spmat *at = od->at;
  spmat_transpose(od->a, nullptr, 0, 0, &at);
  if (!spmat_unshrink(od->a, od->at, od->colcnt, od->rowcnt, &od->acompress))
    sysenv_fatalerror(od->sys, __FILE__, __LINE__, "Unsuccesful uncompress");
}

}  // namespace

int32_t optdat_setup(const optslvpar *par, opttask *task, solview *itr, solview *bas, optdat **pod) {
  sysenv *sys = task->sys;
  const int32_t m = task->numcon, n = task->numvar;
  optdat *od = SYSENV_CALLOC(sys, optdat, 1);
  *pod = od;
  if (!od) return 1;
  od->kind = 1;
  od->sys = sys;
  od->rowmap = SYSENV_CALLOC(sys, int32_t, m);
  od->rowcnt = SYSENV_CALLOC(sys, int32_t, m);
  od->colmap = SYSENV_CALLOC(sys, int32_t, n);
  od->colcnt = SYSENV_CALLOC(sys, int32_t, n);
  if ((m > 0 && (!od->rowmap || !od->rowcnt)) || (n > 0 && (!od->colmap || !od->colcnt))) return 1;
  od->orgnumcon = m;
  od->orgnumvar = n;
  od->orgcc = task->cc;
  od->orgbkx = task->bkx;
  od->orgblx = task->blx;
  od->orgbux = task->bux;
  od->itry = itr->y;
  od->itrxx = itr->xx;
  const int32_t status = optdat_dualize(par, task, itr, bas, od);
  // The primal form is built whenever the form step left no problem behind and could run to its
  // end: also under a forced dual form whose working arrays could not be had, so that a record
  // without a problem never reaches the solver.
  if (status != 0 || od->dual || itr->prosta != LRX_PRO_STA_UNKNOWN) return status;
  return buildprimal(task, itr, bas, od);
}

void optdat_free(optdat **pod) {
  optdat *od = *pod;
  if (!od) return;
  sysenv *sys = od->sys;
  // A record released without its mapping back still gives the matrix back.
  if (!od->dual && od->a && od->at) restorematrix(od);
  SYSENV_FREE(sys, od->work);
  SYSENV_FREE(sys, od->colorder);
  SYSENV_FREE(sys, od->slackmap);
  SYSENV_FREE(sys, od->rowmap);
  SYSENV_FREE(sys, od->rowcnt);
  SYSENV_FREE(sys, od->colmap);
  SYSENV_FREE(sys, od->colcnt);
  SYSENV_FREE(sys, od->skcol);
  SYSENV_FREE(sys, od->skub);
  SYSENV_FREE(sys, od->bikeys);
  SYSENV_FREE(sys, od->bix);
  SYSENV_FREE(sys, od->biaux1);
  SYSENV_FREE(sys, od->biaux2);
  SYSENV_FREE(sys, od->biy);
  if (od->dual) {
    spmat_free(&od->at);
    spmat_free(&od->a);
    SYSENV_FREE(sys, od->ylo);
    SYSENV_FREE(sys, od->yup);
    SYSENV_FREE(sys, od->ylosrc);
    SYSENV_FREE(sys, od->yupsrc);
  }
  SYSENV_FREE(sys, od);
  *pod = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Mapping the internal solution back.

namespace {

int32_t swapkeys(int32_t sk) {
  return sk == OPTDAT_SK_LO ? OPTDAT_SK_UP : sk == OPTDAT_SK_UP ? OPTDAT_SK_LO : sk;
}

// One key for an upper-bounded column from the pair (column key, bound key).
void normalizekeys(optdat *od) {
  if (od->numbup == 0 || !od->colorder || !od->skcol || !od->skub || !od->bu || !od->s || !od->su) return;
  const int32_t base = od->numblo - od->numbup;
  for (int32_t k = 0; k < od->numbup; k++) {
    const int32_t c = od->colorder[base + k];
    const int32_t kc = od->skcol[c], ku = od->skub[k];
    int32_t sk;
    if (kc == OPTDAT_SK_UN)
      sk = OPTDAT_SK_UN;
    else if (kc == OPTDAT_SK_SB && ku == OPTDAT_SK_SB)
      sk = OPTDAT_SK_SB;
    else if (kc == OPTDAT_SK_SB && ku == OPTDAT_SK_LO)
      sk = OPTDAT_SK_UP;
    else if (kc == OPTDAT_SK_LO && ku == OPTDAT_SK_SB)
      sk = OPTDAT_SK_LO;
    else if (kc == OPTDAT_SK_LO && ku == OPTDAT_SK_LO)
      sk = od->s[c] >= od->su[k] ? OPTDAT_SK_LO : OPTDAT_SK_UP;
    else
      sysenv_fatalerror(od->sys, __FILE__, __LINE__, "Impossible sk[%d]:  %d", c, kc);
    od->skcol[c] = sk;
  }
}

// A ranged item of the primal form, measured from its smaller bound: its value, its bound duals
// (the upper one from the dual of the upper bound) and its key, exchanged when it is mirrored.
void mapranged(double bl, double bu, double lam, double xv, double sv, double yu, double *value, double *sl,
               double *su, int32_t *sk) {
  if (!usesupper(bl, bu)) {
    *value = lam * bl + xv;
    *sl = sv;
    *su = -yu;
  } else {
    *value = lam * bu - xv;
    *sl = -yu;
    *su = sv;
    *sk = swapkeys(*sk);
  }
}

// The position of every upper-bounded slack column in the middle part of colorder, by slack
// number; structural columns keep theirs in colcnt.
void primalitr(const opttask *task, optdat *od, solview *itr) {
  sysenv *sys = task->sys;
  const int32_t m = task->numcon, n = task->numvar, ns = od->numstruct;
  const int32_t *bkc = task->bkc, *bkx = task->bkx;
  const double *blc = task->blc, *buc = task->buc, *blx = task->blx, *bux = task->bux, *cc = task->cc;
  const double lam = basefactor(itr->prosta);
  const int32_t base = od->numblo - od->numbup;
  for (int32_t k = 0; k < od->numbup; k++) {
    const int32_t c = od->colorder[base + k];
    if (c < ns)
      od->colcnt[c] = k;
    else
      od->rowcnt[c - ns] = k;
  }
  for (int32_t j = 0; j < n; j++) {
    const int32_t c = od->colmap[j];
    if (c >= ns) {
      if (bkx[j] != OPTDAT_BK_FX) {
        itr->skx[j] = OPTDAT_SK_UN;
        sysenv_fatalerror(sys, __FILE__, __LINE__, "Assigning undefined key");
      }
      itr->skx[j] = OPTDAT_SK_FX;
      itr->xx[j] = lam * blx[j];
      continue;
    }
    int32_t sk = od->skcol[c];
    const double xv = od->x[c], sv = od->s[c];
    switch (bkx[j]) {
      case OPTDAT_BK_FR:
        itr->xx[j] = xv;
        itr->slx[j] = itr->sux[j] = 0.0;
        break;
      case OPTDAT_BK_LO:
        itr->xx[j] = lam * blx[j] + xv;
        itr->slx[j] = sv;
        itr->sux[j] = 0.0;
        break;
      case OPTDAT_BK_UP:
        itr->xx[j] = lam * bux[j] - xv;
        itr->slx[j] = 0.0;
        itr->sux[j] = sv;
        sk = swapkeys(sk);
        break;
      case OPTDAT_BK_RA:
        mapranged(blx[j], bux[j], lam, xv, sv, od->yu[od->colcnt[c]], &itr->xx[j], &itr->slx[j], &itr->sux[j], &sk);
        break;
      default: break;
    }
    itr->skx[j] = sk;
  }
  for (int32_t j = 0; j < n; j++) od->colcnt[od->colmap[j]] = j;

  rvector_zero(m, itr->xc);
  int32_t t = ns;
  for (int32_t i = 0; i < m; i++) {
    if (bkc[i] == OPTDAT_BK_FR) {
      itr->skc[i] = OPTDAT_SK_SB;
      itr->xc[i] = rowdot(task, i, itr->xx);
      itr->y[i] = -lam * cc[i];
      itr->slc[i] = itr->suc[i] = 0.0;
      continue;
    }
    const int32_t r = od->rowmap[i];
    SYSENV_ASSERT(sys, r < od->numcon);
    const double yv = od->y[r];
    itr->y[i] = yv;
    const double v = lam * cc[i] + yv;
    if (bkc[i] == OPTDAT_BK_FX) {
      itr->skc[i] = OPTDAT_SK_FX;
      itr->xc[i] = lam * blc[i];
      itr->slc[i] = util_maxreal(v, 0.0);
      itr->suc[i] = util_maxreal(-v, 0.0);
      continue;
    }
    int32_t sk = od->skcol[t];
    const double xv = od->x[t], sv = od->s[t];
    switch (bkc[i]) {
      case OPTDAT_BK_LO:
        itr->xc[i] = lam * blc[i] + xv;
        itr->slc[i] = v;
        itr->suc[i] = 0.0;
        break;
      case OPTDAT_BK_UP:
        itr->xc[i] = lam * buc[i] - xv;
        itr->slc[i] = 0.0;
        itr->suc[i] = -v;
        sk = swapkeys(sk);
        break;
      case OPTDAT_BK_RA:
        mapranged(blc[i], buc[i], lam, xv, sv, od->yu[od->rowcnt[t - ns]], &itr->xc[i], &itr->slc[i], &itr->suc[i], &sk);
        break;
      default: sysenv_fatalerror(sys, __FILE__, __LINE__, "Bound key");
    }
    itr->skc[i] = sk;
    t++;
  }
  for (int32_t i = 0; i < m; i++) od->rowcnt[od->rowmap[i]] = i;
  // Fixed variables take their duals from the reduced cost.
  for (int32_t j = 0; j < n; j++) {
    if (od->colmap[j] < ns) continue;
    const double d = reducedcost(task, j, lam, itr->y);
    itr->slx[j] = util_maxreal(d, 0.0);
    itr->sux[j] = -util_minreal(d, 0.0);
  }
}

void primalbas(const opttask *task, optdat *od, solview *bas, int32_t count, const int32_t *birows) {
  sysenv *sys = task->sys;
  const int32_t m = task->numcon, n = task->numvar, ns = od->numstruct;
  const int32_t *bkc = task->bkc, *bkx = task->bkx;
  const double *blc = task->blc, *buc = task->buc, *blx = task->blx, *bux = task->bux, *cc = task->cc;
  const double lam = basefactor(bas->prosta);
  for (int32_t j = 0; j < n; j++) {
    const int32_t c = od->colmap[j];
    if (c >= ns) {
      if (bkx[j] != OPTDAT_BK_FX) sysenv_fatalerror(sys, __FILE__, __LINE__, "Variable is not fixed as expected");
      bas->skx[j] = OPTDAT_SK_FX;
      bas->xx[j] = lam * blx[j];
      continue;
    }
    int32_t sk = od->bikeys[c];
    const double xv = od->bix[c];
    switch (bkx[j]) {
      case OPTDAT_BK_FR: bas->xx[j] = xv; break;
      case OPTDAT_BK_LO: bas->xx[j] = lam * blx[j] + xv; break;
      case OPTDAT_BK_UP:
        bas->xx[j] = lam * bux[j] - xv;
        sk = swapkeys(sk);
        break;
      case OPTDAT_BK_RA:
        if (!usesupper(blx[j], bux[j])) {
          bas->xx[j] = lam * blx[j] + xv;
        } else {
          bas->xx[j] = lam * bux[j] - xv;
          sk = swapkeys(sk);
        }
        break;
      default: break;
    }
    bas->skx[j] = sk;
  }
  int32_t t = ns;
  for (int32_t i = 0; i < m; i++) {
    const int32_t bk = bkc[i];
    if (bk == OPTDAT_BK_FR) {
      bas->skc[i] = OPTDAT_SK_BS;
      bas->xc[i] = rowdot(task, i, bas->xx);
      bas->y[i] = -lam * cc[i];
      continue;
    }
    if (bk == OPTDAT_BK_FX) {
      bas->skc[i] = OPTDAT_SK_FX;
      bas->xc[i] = lam * blc[i];
      continue;
    }
    int32_t sk = od->bikeys[t];
    const double xv = od->bix[t];
    if (bk == OPTDAT_BK_LO || (bk == OPTDAT_BK_RA && !usesupper(blc[i], buc[i]))) {
      bas->xc[i] = lam * blc[i] + xv;
    } else {
      bas->xc[i] = lam * buc[i] - xv;
      sk = swapkeys(sk);
    }
    bas->skc[i] = sk;
    t++;
  }
  for (int32_t r = 0; r < od->numcon; r++) bas->y[od->rowcnt[r]] = od->biy[r];
  for (int32_t k = 0; k < count; k++) {
    const int32_t i = od->rowcnt[birows[k]];
    SYSENV_ASSERT(sys, i >= 0 && i < m && bas->skc[i] != OPTDAT_SK_BS);
    bas->skc[i] = OPTDAT_SK_BS;
  }
}

// The duals of the basic view from its keys and y.
void basicduals(const opttask *task, solview *bas) {
  const double lam = basefactor(bas->prosta);
  for (int32_t i = 0; i < task->numcon; i++)
    dualsbykey(bas->skc[i], lam * task->cc[i] + bas->y[i], &bas->slc[i], &bas->suc[i]);
  for (int32_t j = 0; j < task->numvar; j++)
    dualsbykey(bas->skx[j], reducedcost(task, j, lam, bas->y), &bas->slx[j], &bas->sux[j]);
}

}  // namespace

int32_t optdat_mapback(opttask *task, optdat *od, solview *itr, solview *bas, int32_t count, const int32_t *birows) {
  if (!od) return 0;
  int32_t status = 0;
  normalizekeys(od);
  if (od->dual) {
    optdat_mapdualitr(task, od, itr);
    if (bas) {
      status = optdat_mapdualbas(task, od, bas, count, birows);
      basicduals(task, bas);
    }
    return status;
  }
  if (od->a && od->at) {
    restorematrix(od);
  } else if (!bas) {
    return 0;
  }
  if (itr && od->a && od->at) primalitr(task, od, itr);
  if (bas && od->kind == 1 && od->a && od->at) primalbas(task, od, bas, count, birows);
  if (bas) basicduals(task, bas);
  return status;
}

// ---------------------------------------------------------------------------------------------
// Mapping the dual form back. The columns of the dual are: the y columns of the row duals that
// were not fixed, one copy per ranged row left UN, then the bound multipliers of each variable that
// became a dual row (slx before sux).

namespace {

int32_t swapprosta(int32_t p) {
  return p == LRX_PRO_STA_PRIM_INFEAS ? LRX_PRO_STA_DUAL_INFEAS : p == LRX_PRO_STA_DUAL_INFEAS ? LRX_PRO_STA_PRIM_INFEAS : p;
}
int32_t swapsolsta(int32_t s) {
  switch (s) {
    case LRX_SOL_STA_PRIM_FEAS: return LRX_SOL_STA_DUAL_FEAS;
    case LRX_SOL_STA_DUAL_FEAS: return LRX_SOL_STA_PRIM_FEAS;
    case LRX_SOL_STA_PRIM_INFEAS_CER: return LRX_SOL_STA_DUAL_INFEAS_CER;
    case LRX_SOL_STA_DUAL_INFEAS_CER: return LRX_SOL_STA_PRIM_INFEAS_CER;
    default: return s;
  }
}
bool basicish(int32_t sk) { return sk == OPTDAT_SK_BS || sk == OPTDAT_SK_SB; }

// What the singleton bounds of row dual i read from the solution of its y column d: the value
// of y_i, the slacks of the lower side (lo) and the upper side (up), and the column's key as seen
// from the lower side.
struct ysides {
  double y, lo, up;
  int32_t key;
  bool fromupper;  // y is read from its upper side
};

ysides readsides(const optdat *od, int32_t none, int32_t i, int32_t d, int32_t *rangedpos, double lam,
                 const double *x, const int32_t *keys, const double *s, const double *su) {
  sysenv *sys = od->sys;
  const int32_t lo = od->ylosrc[i], up = od->yupsrc[i];
  ysides r{0.0, 0.0, 0.0, keys[d], false};
  if (lo != none && lo == up) sysenv_fatalerror(sys, __FILE__, __LINE__, "y is fixed");
  if (lo == none && up == none) {
    r.y = x[d];
  } else if (lo == none) {
    r.y = lam * od->yup[i] - x[d];
    r.up = s[d];
    r.key = swapkeys(r.key);
    r.fromupper = true;
  } else if (up == none) {
    r.y = lam * od->ylo[i] + x[d];
    r.lo = s[d];
  } else {
    const int32_t k = (*rangedpos)++;
    if (k >= od->numbup) sysenv_fatalerror(sys, __FILE__, __LINE__, "iinv[i]>=odat->nbup");
    if (od->colorder[od->numblo - od->numbup + k] != d) sysenv_fatalerror(sys, __FILE__, __LINE__, "%s", "");
    r.lo = s[d];
    r.up = su ? su[k] : 0.0;
    r.y = lam * od->ylo[i] + x[d];
    if (usesupper(od->ylo[i], od->yup[i])) {
      r.y = lam * od->yup[i] - x[d];
      std::swap(r.lo, r.up);
      r.key = swapkeys(r.key);
      r.fromupper = true;
    }
  }
  return r;
}

// The key of a source of a singleton bound when it rests at its bound: a constraint at the side it
// bounds, a column singleton by its bound key.
int32_t sourcekey(const opttask *task, int32_t k, bool lowerside) {
  const int32_t m = task->numcon;
  if (k < m) return lowerside ? OPTDAT_SK_LO : OPTDAT_SK_UP;
  const int32_t bk = task->bkx[k - m];
  return (bk == OPTDAT_BK_LO || bk == OPTDAT_BK_RA || bk == OPTDAT_BK_FX) ? OPTDAT_SK_LO : OPTDAT_SK_UP;
}

// The entry of column singleton j in the row i whose dual it bounds or fixes.
double singletonentry(const opttask *task, int32_t j, int32_t i) { return entryat(task, j, i, "4. t==nzj"); }


// A variable the form step eliminated rests where its key says; a singleton that bounds a row
// dual (key UN) is placed with its row.
void placeresting(const opttask *task, solview *view, int32_t j, double lam, const char *unknown) {
  switch (view->skx[j]) {
    case OPTDAT_SK_SB: view->xx[j] = 0.0; break;
    case OPTDAT_SK_LO:
    case OPTDAT_SK_FX: view->xx[j] = lam * task->blx[j]; break;
    case OPTDAT_SK_UP: view->xx[j] = lam * task->bux[j]; break;
    case OPTDAT_SK_UN: break;
    default: sysenv_fatalerror(task->sys, __FILE__, __LINE__, "%s", unknown);
  }
}

// Constraints whose dual the form step fixed. One fixed by a free column singleton reaches its
// bound through that column, which moves off its bounds; a free one sits at its activity. Both
// are superbasic in an interior solution and basic in a basic one; y is the fixed value.
void placefixedrows(const opttask *task, const optdat *od, solview *view, double lam, bool basic) {
  sysenv *sys = task->sys;
  const int32_t m = task->numcon, none = m + task->numvar;
  const int32_t key = basic ? OPTDAT_SK_BS : OPTDAT_SK_SB;
  for (int32_t i = 0; i < m; i++) {
    if (od->rowmap[i] < od->numy || od->ylosrc[i] == i) continue;
    const int32_t k = od->ylosrc[i];
    if (k == none) sysenv_fatalerror(sys, __FILE__, __LINE__, "gly[i]==nil");
    const int32_t j = k - m;
    view->skx[j] = key;
    const double aij = singletonentry(task, j, i);
    const int32_t sk = view->skc[i];
    double target;
    if (sk == OPTDAT_SK_LO || sk == OPTDAT_SK_FX)
      target = lam * task->blc[i];
    else if (sk == OPTDAT_SK_UP)
      target = lam * task->buc[i];
    else
      sysenv_fatalerror(sys, __FILE__, __LINE__, basic ? "Undetermined statuskey" : "Unexpexted status key");
    view->xx[j] = 0.0;
    view->xx[j] = (target - rowdot(task, i, view->xx)) / aij;
    view->xc[i] = target;
    view->y[i] = lam * od->ylo[i];
  }
  for (int32_t i = 0; i < m; i++) {
    if (od->rowmap[i] < od->numy || od->ylosrc[i] != i) continue;
    if (task->bkc[i] != OPTDAT_BK_FR) sysenv_fatalerror(sys, __FILE__, __LINE__, "Not a free row");
    view->skc[i] = key;
    view->xc[i] = rowdot(task, i, view->xx);
    view->y[i] = lam * od->ylo[i];
    if (!basic) view->slc[i] = view->suc[i] = 0.0;
  }
}
}  // namespace

void optdat_mapdualitr(const opttask *task, optdat *od, solview *itr) {
  sysenv *sys = task->sys;
  SYSENV_ASSERT(sys, od->dual == 1);
  const int32_t m = task->numcon, n = task->numvar, none = m + n, ny = od->numy;
  const int32_t *bkc = task->bkc, *bkx = task->bkx;
  const double *blc = task->blc, *buc = task->buc, *blx = task->blx, *bux = task->bux, *cc = task->cc;
  const double *x = od->x, *s = od->s;
  const int32_t *keys = od->skcol;
  itr->prosta = swapprosta(itr->prosta);
  itr->solsta = swapsolsta(itr->solsta);
  const double lam = basefactor(itr->prosta);
  for (int32_t j = 0; j < n; j++) od->colcnt[od->colmap[j]] = j;
  auto hasycol = [&](int32_t i) { return od->rowmap[i] < ny; };
  for (int32_t i = 0; i < m; i++)
    if (!hasycol(i)) itr->y[i] = lam * od->ylo[i];

  // Constraints with a y column, by the key the form step set.
  int32_t e = ny;
  for (int32_t i = 0; i < m; i++) {
    if (!hasycol(i)) continue;
    const int32_t d = od->rowmap[i];
    const int32_t sk = itr->skc[i];
    if (sk == OPTDAT_SK_SB) {
      itr->xc[i] = 0.0;
    } else if (sk == OPTDAT_SK_LO || sk == OPTDAT_SK_FX) {
      itr->xc[i] = lam * blc[i];
    } else if (sk == OPTDAT_SK_UP) {
      itr->xc[i] = lam * buc[i];
    } else if (bkc[i] == OPTDAT_BK_RA || bkc[i] == OPTDAT_BK_FX) {
      const int32_t ee = e++;
      itr->y[i] = x[d] - x[ee] - (bkc[i] == OPTDAT_BK_RA ? lam * cc[i] : 0.0);
      itr->slc[i] = x[d];
      itr->suc[i] = x[ee];
      itr->xc[i] = lam * blc[i] + s[d];
      const int32_t k1 = keys[d], k2 = keys[ee];
      int32_t key;
      if (basicish(k1) && k2 == OPTDAT_SK_LO)
        key = OPTDAT_SK_LO;
      else if (basicish(k1) && basicish(k2))
        key = itr->slc[i] >= itr->suc[i] ? OPTDAT_SK_LO : OPTDAT_SK_UP;
      else if (k1 == OPTDAT_SK_LO && basicish(k2))
        key = OPTDAT_SK_UP;
      else if (k1 == OPTDAT_SK_LO && k2 == OPTDAT_SK_LO)
        key = OPTDAT_SK_SB;
      else
        sysenv_fatalerror(sys, __FILE__, __LINE__, "Unexpected status keys. i: %d", i);
      itr->skc[i] = key;
    }
  }

  // Variables: the dual rows' values are the duals of the dual; the others rest where the form step
  // put them.
  for (int32_t j = 0; j < n; j++) {
    const int32_t d = od->colmap[j];
    const int32_t bk = bkx[j];
    if (d < od->numdualrow) {
      const double yd = od->y[d];
      if (bk == OPTDAT_BK_FR) {
        itr->skx[j] = OPTDAT_SK_SB;
        itr->xx[j] = -yd;
        itr->slx[j] = itr->sux[j] = 0.0;
      } else if (bk == OPTDAT_BK_RA || bk == OPTDAT_BK_FX) {
        const int32_t ee = e;
        e += 2;
        const double w = usesupper(blx[j], bux[j]) ? lam * bux[j] : lam * blx[j];
        itr->xx[j] = w - yd;
        itr->slx[j] = x[ee];
        itr->sux[j] = x[ee + 1];
        const int32_t k1 = keys[ee], k2 = keys[ee + 1];
        int32_t key;
        if (basicish(k1) && k2 == OPTDAT_SK_LO)
          key = OPTDAT_SK_LO;
        else if (basicish(k1) && basicish(k2))
          key = bk == OPTDAT_BK_FX ? OPTDAT_SK_FX : itr->sux[j] <= itr->slx[j] ? OPTDAT_SK_LO : OPTDAT_SK_UP;
        else if (k1 == OPTDAT_SK_LO && basicish(k2))
          key = OPTDAT_SK_UP;
        else if (k1 == OPTDAT_SK_LO && k2 == OPTDAT_SK_LO)
          key = OPTDAT_SK_SB;
        else {
          sysenv_printf(sys, "\nj=%d", j);
          sysenv_printf(sys, "\ncsk[s]=%d  dskx[s+1]=%d", k1, k2);
          sysenv_printf(sys, "\ncbl[j]=%e  bux[j]=%e", blx[j], bux[j]);
          sysenv_printf(sys, "\ns=%d  dcc[s]=%e  dcc[s+1]=%e  xj=%e", ee, od->c[ee], od->c[ee + 1], itr->xx[j]);
          sysenv_fatalerror(sys, __FILE__, __LINE__, "Unexpected status keys");
        }
        itr->skx[j] = key;
      } else if (bk == OPTDAT_BK_UP) {
        const int32_t ee = e++;
        itr->xx[j] = lam * bux[j] - yd;
        itr->slx[j] = 0.0;
        itr->sux[j] = x[ee];
        if (basicish(keys[ee]))
          itr->skx[j] = OPTDAT_SK_UP;
        else if (keys[ee] == OPTDAT_SK_LO)
          itr->skx[j] = OPTDAT_SK_SB;
      } else {
        const int32_t ee = e++;
        itr->xx[j] = lam * blx[j] - yd;
        itr->slx[j] = x[ee];
        itr->sux[j] = 0.0;
        if (basicish(keys[ee]))
          itr->skx[j] = OPTDAT_SK_LO;
        else if (keys[ee] == OPTDAT_SK_LO)
          itr->skx[j] = OPTDAT_SK_SB;
        else
          sysenv_fatalerror(sys, __FILE__, __LINE__, "1. Unexpected status key dskx[%d]: %d", ee, keys[ee]);
      }
      continue;
    }
    placeresting(task, itr, j, lam, "Unexpected status key skx[j]");
  }

  // Row duals bounded by singletons: their sources receive the primal values.
  int32_t rangedpos = 0;
  for (int32_t i = 0; i < m; i++) {
    if (!hasycol(i) || bkc[i] == OPTDAT_BK_RA) continue;
    const int32_t d = od->rowmap[i];
    const int32_t lo = od->ylosrc[i], up = od->yupsrc[i];
    ysides ys = readsides(od, none, i, d, &rangedpos, lam, x, keys, s, od->su);
    itr->y[i] = ys.y;
    if (lo == i) {
      itr->xc[i] = lam * blc[i] + ys.lo;
    } else if (lo != none) {
      const int32_t j = lo - m;
      const double aij = singletonentry(task, j, i);
      itr->xx[j] = lam * (aij >= 0.0 ? bux[j] : blx[j]) - ys.lo / aij;
    }
    if (up == i) {
      itr->xc[i] = lam * buc[i] - ys.up;
    } else if (up != none) {
      const int32_t j = up - m;
      const double aij = singletonentry(task, j, i);
      itr->xx[j] = lam * (aij >= 0.0 ? blx[j] : bux[j]) + ys.up / aij;
    }
    auto setkey = [&](int32_t k, int32_t sk) {
      if (k < m)
        itr->skc[k] = sk;
      else
        itr->skx[k - m] = sk;
    };
    auto isfreecol = [&](int32_t k) { return k != none && k >= m && bkx[k - m] == OPTDAT_BK_FR; };
    if (basicish(ys.key)) {
      if (lo != none) setkey(lo, sourcekey(task, lo, true));
      if (up != none) setkey(up, sourcekey(task, up, false));
    } else if (ys.key == OPTDAT_SK_LO) {
      if (lo == none) sysenv_fatalerror(sys, __FILE__, __LINE__, "1. k==nil. i: %d", i);
      if (isfreecol(up)) sysenv_fatalerror(sys, __FILE__, __LINE__, "Unexpected free column singleton");
      setkey(lo, OPTDAT_SK_SB);
      if (up != none) setkey(up, sourcekey(task, up, false));
    } else if (ys.key == OPTDAT_SK_UP) {
      if (up == none) sysenv_fatalerror(sys, __FILE__, __LINE__, "2. k==nil");
      if (isfreecol(lo)) sysenv_fatalerror(sys, __FILE__, __LINE__, "Unexpected free column singleton");
      setkey(up, OPTDAT_SK_SB);
      if (lo != none) setkey(lo, sourcekey(task, lo, true));
    } else {
      sysenv_fatalerror(sys, __FILE__, __LINE__, "Unexpected dski");
    }
  }

  placefixedrows(task, od, itr, lam, false);

  // Duals of the constraints.
  for (int32_t i = 0; i < m; i++) od->rowcnt[od->rowmap[i]] = i;
  for (int32_t i = 0; i < m; i++) {
    const double v = lam * cc[i] + itr->y[i];
    const int32_t bk = bkc[i];
    if (!hasycol(i)) {
      if (od->ylosrc[i] == i) continue;  // a free constraint: no duals
      const double v2 = lam * cc[i] + lam * od->ylo[i];
      switch (itr->skc[i]) {
        case OPTDAT_SK_FX:
          itr->xc[i] = lam * blc[i];
          itr->slc[i] = util_maxreal(v2, 0.0);
          itr->suc[i] = util_maxreal(-v2, 0.0);
          break;
        case OPTDAT_SK_LO:
          itr->xc[i] = lam * blc[i];
          itr->slc[i] = v2;
          itr->suc[i] = 0.0;
          break;
        case OPTDAT_SK_UP:
          itr->xc[i] = lam * buc[i];
          itr->slc[i] = 0.0;
          itr->suc[i] = -v2;
          break;
        default: sysenv_fatalerror(sys, __FILE__, __LINE__, "Undetermined statuskey");
      }
      continue;
    }
    if (bk == OPTDAT_BK_RA) continue;  // its two multipliers are its duals
    itr->slc[i] = (bk == OPTDAT_BK_LO || bk == OPTDAT_BK_FX) ? util_maxreal(v, 0.0) : 0.0;
    itr->suc[i] = (bk == OPTDAT_BK_UP || bk == OPTDAT_BK_FX) ? util_maxreal(-v, 0.0) : 0.0;
    const int32_t lo = od->ylosrc[i], up = od->yupsrc[i];
    if (lo == i) {
      itr->slc[i] = v;
      itr->suc[i] = 0.0;
    }
    if (up == i) {
      itr->slc[i] = 0.0;
      itr->suc[i] = -v;
    }
  }
  // Variables outside the dual rows take their duals from the reduced cost.
  for (int32_t j = 0; j < n; j++) {
    if (od->colmap[j] < od->numdualrow) continue;
    const double d = reducedcost(task, j, lam, itr->y);
    const int32_t bk = bkx[j];
    itr->slx[j] = (bk == OPTDAT_BK_LO || bk == OPTDAT_BK_RA || bk == OPTDAT_BK_FX) ? util_maxreal(d, 0.0) : 0.0;
    itr->sux[j] = (bk == OPTDAT_BK_UP || bk == OPTDAT_BK_RA || bk == OPTDAT_BK_FX) ? util_maxreal(-d, 0.0) : 0.0;
  }
}

int32_t optdat_mapdualbas(const opttask *task, optdat *od, solview *bas, int32_t count, const int32_t *birows) {
  sysenv *sys = task->sys;
  SYSENV_ASSERT(sys, od->dual == 1);
  const int32_t m = task->numcon, n = task->numvar, none = m + n, ny = od->numy;
  const int32_t *bkc = task->bkc, *bkx = task->bkx;
  const double *blc = task->blc, *buc = task->buc, *blx = task->blx, *bux = task->bux, *cc = task->cc;
  const double *x = od->bix, *biy = od->biy;
  const int32_t *keys = od->bikeys;
  int32_t status = 0;
  bas->prosta = swapprosta(bas->prosta);
  if (bas->solsta > 6) sysenv_fatalerror(sys, __FILE__, __LINE__, "Invalid solsta: %d", bas->solsta);
  bas->solsta = swapsolsta(bas->solsta);
  const double lam = basefactor(bas->prosta);
  auto hasycol = [&](int32_t i) { return od->rowmap[i] < ny; };
  // The reduced cost of dual column d at the basic solution's y.
  auto dualcost = [&](int32_t d) { return lam * od->c[d] - spmat_dotvec(od->a, d, biy); };
  for (int32_t i = 0; i < m; i++)
    if (!hasycol(i)) bas->y[i] = lam * od->ylo[i];

  int32_t e = ny;
  for (int32_t i = 0; i < m; i++) {
    if (!hasycol(i)) continue;
    const int32_t d = od->rowmap[i];
    const int32_t sk = bas->skc[i];
    if (sk == OPTDAT_SK_LO || sk == OPTDAT_SK_FX) {
      bas->xc[i] = lam * blc[i];
    } else if (sk == OPTDAT_SK_UP) {
      bas->xc[i] = lam * buc[i];
    } else if (bkc[i] == OPTDAT_BK_RA || bkc[i] == OPTDAT_BK_FX) {
      const int32_t ee = e++;
      bas->y[i] = x[d] - x[ee] - (bkc[i] == OPTDAT_BK_RA ? lam * cc[i] : 0.0);
      bas->slc[i] = x[d];
      bas->suc[i] = x[ee];
      const double v = lam * od->c[d] + lam * blc[i] - spmat_dotvec(od->a, d, biy);
      const int32_t k1 = keys[d], k2 = keys[ee];
      if (k1 == OPTDAT_SK_BS && k2 == OPTDAT_SK_LO) {
        bas->skc[i] = OPTDAT_SK_LO;
        bas->xc[i] = lam * blc[i];
      } else if (k1 == OPTDAT_SK_LO && k2 == OPTDAT_SK_BS) {
        bas->skc[i] = OPTDAT_SK_UP;
        bas->xc[i] = lam * buc[i];
      } else {
        bas->skc[i] = OPTDAT_SK_BS;
        bas->xc[i] = v;
      }
    }
  }

  bool stopped = false;
  for (int32_t j = 0; j < n && !stopped; j++) {
    const int32_t d = od->colmap[j];
    const int32_t bk = bkx[j];
    if (d < od->numdualrow) {
      const double yd = biy[d];
      if (bk == OPTDAT_BK_FR) {
        bas->skx[j] = OPTDAT_SK_BS;
        bas->xx[j] = -yd;
      } else if (bk == OPTDAT_BK_RA || bk == OPTDAT_BK_FX) {
        const int32_t ee = e;
        e += 2;
        const int32_t k1 = keys[ee], k2 = keys[ee + 1];
        const double w = usesupper(blx[j], bux[j]) ? lam * bux[j] : lam * blx[j];
        if (k1 == OPTDAT_SK_BS && k2 == OPTDAT_SK_BS) {
          // Both bound multipliers basic: no basic key fits the variable.
          bas->skx[j] = OPTDAT_SK_UN;
          status = 23;
          stopped = true;
        } else if (k1 == OPTDAT_SK_LO && k2 == OPTDAT_SK_BS) {
          bas->skx[j] = OPTDAT_SK_UP;
          bas->xx[j] = lam * bux[j];
        } else if (k1 == OPTDAT_SK_BS && k2 == OPTDAT_SK_LO) {
          bas->skx[j] = OPTDAT_SK_LO;
          bas->xx[j] = lam * blx[j];
        } else {
          bas->skx[j] = OPTDAT_SK_BS;
          bas->xx[j] = w - yd;
        }
      } else if (bk == OPTDAT_BK_LO) {
        const int32_t ee = e++;
        if (keys[ee] == OPTDAT_SK_BS) {
          bas->skx[j] = OPTDAT_SK_LO;
          bas->xx[j] = lam * blx[j];
        } else if (keys[ee] == OPTDAT_SK_SB || keys[ee] == OPTDAT_SK_LO) {
          bas->skx[j] = OPTDAT_SK_BS;
          bas->xx[j] = lam * blx[j] - yd;
        } else {
          sysenv_fatalerror(sys, __FILE__, __LINE__, "LO: Unexpected status key bskx[%d]=%d", ee, keys[ee]);
        }
      } else {
        const int32_t ee = e++;
        if (keys[ee] == OPTDAT_SK_BS) {
          bas->skx[j] = OPTDAT_SK_UP;
          bas->xx[j] = lam * bux[j];
        } else if (keys[ee] == OPTDAT_SK_SB || keys[ee] == OPTDAT_SK_LO) {
          bas->skx[j] = OPTDAT_SK_BS;
          bas->xx[j] = lam * bux[j] - yd;
        } else {
          sysenv_fatalerror(sys, __FILE__, __LINE__, "UP: Unexpected status key bskx[%d]=%d", ee, keys[ee]);
        }
      }
      continue;
    }
    placeresting(task, bas, j, lam, "3. Unexpected status key");
  }

  // Row duals bounded by singletons: a basic y column leaves both sources at their bounds; a y
  // column at a bound makes the source of that side basic.
  int32_t rangedpos = 0;
  auto nonbasicsource = [&](int32_t i, int32_t k, bool lowerside) {
    if (k == none) return;
    if (k < m) {
      if (lowerside) {
        if (!optdat_bkhaslower(bkc[k])) sysenv_fatalerror(sys, __FILE__, __LINE__, "No lower bound");
        bas->skc[k] = OPTDAT_SK_LO;
        bas->xc[k] = lam * blc[k];
      } else {
        if (!optdat_bkhasupper(bkc[k])) sysenv_fatalerror(sys, __FILE__, __LINE__, "Does not has lowwer bound");
        bas->skc[k] = OPTDAT_SK_UP;
        bas->xc[k] = lam * buc[k];
      }
      return;
    }
    const int32_t j = k - m;
    if (bkx[j] == OPTDAT_BK_RA || bkx[j] == OPTDAT_BK_FX)
      sysenv_fatalerror(sys, __FILE__, __LINE__, "opt_isran(bkx[j])");
    if (bkx[j] == OPTDAT_BK_FR)
      sysenv_fatalerror(sys, __FILE__, __LINE__, lowerside ? "4. Unexpected free column singleton" : "Unexpected free column singleton");
    if (bkx[j] == OPTDAT_BK_UP) {
      bas->skx[j] = OPTDAT_SK_UP;
      bas->xx[j] = lam * bux[j];
    } else {
      bas->skx[j] = OPTDAT_SK_LO;
      bas->xx[j] = lam * blx[j];
    }
  };
  auto basicsource = [&](int32_t i, int32_t k, bool lowerside, double h) {
    if (k == none) sysenv_fatalerror(sys, __FILE__, __LINE__, lowerside ? "1. k==nil" : "2. k==nil");
    if (k < m) {
      bas->skc[k] = OPTDAT_SK_BS;
      bas->xc[k] = lam * (lowerside ? blc[k] : buc[k]) - h;
      return;
    }
    const int32_t j = k - m;
    const double aij = singletonentry(task, j, i);
    const int32_t bk = bkx[j];
    bas->skx[j] = OPTDAT_SK_BS;
    bas->xx[j] = h / aij + lam * ((bk == OPTDAT_BK_UP || bk == OPTDAT_BK_RA || bk == OPTDAT_BK_FX) ? bux[j] : blx[j]);
  };
  for (int32_t i = 0; i < m; i++) {
    if (!hasycol(i) || bkc[i] == OPTDAT_BK_RA) continue;
    const int32_t d = od->rowmap[i];
    const int32_t lo = od->ylosrc[i], up = od->yupsrc[i];
    ysides ys = readsides(od, none, i, d, &rangedpos, lam, x, keys, x, nullptr);
    bas->y[i] = ys.y;
    const double g = dualcost(d);
    const double h = ys.fromupper ? g : -g;
    if (basicish(ys.key)) {
      nonbasicsource(i, lo, true);
      nonbasicsource(i, up, false);
    } else if (ys.key == OPTDAT_SK_LO) {
      basicsource(i, lo, true, h);
      nonbasicsource(i, up, false);
    } else if (ys.key == OPTDAT_SK_UP) {
      basicsource(i, up, false, h);
      nonbasicsource(i, lo, true);
    } else {
      sysenv_fatalerror(sys, __FILE__, __LINE__, "Unexpected dski=%d bassol->solsta: %d bassol->prosta: %d", ys.key,
                        bas->solsta, bas->prosta);
    }
  }

  // Rows that basis identification made basic: a dual row names its variable, a later number one of
  // the ranged or fixed constraints with a y column, in constraint order.
  int32_t *rangedrows = nullptr;
  for (int32_t k = 0; k < count && !rangedrows; k++)
    if (birows[k] >= od->numdualrow) {
      rangedrows = SYSENV_ALLOC(sys, int32_t, m);
      if (!rangedrows) return 1;
      int32_t nr = 0;
      for (int32_t i = 0; i < m; i++)
        if (hasycol(i) && (bkc[i] == OPTDAT_BK_RA || bkc[i] == OPTDAT_BK_FX)) rangedrows[nr++] = i;
      for (int32_t i = nr; i < m; i++) rangedrows[i] = -1;
    }
  for (int32_t k = 0; k < count; k++) {
    const int32_t r = birows[k];
    if (r < od->numdualrow) {
      const int32_t j = od->colcnt[r];
      const int32_t bk = bkx[j];
      if (bk == OPTDAT_BK_FX) sysenv_fatalerror(sys, __FILE__, __LINE__, "Unexpected fixed variable");
      if (bk == OPTDAT_BK_FR) {
        bas->skx[j] = OPTDAT_SK_SB;
      } else if (lam == 1.0) {
        const bool atup = bk == OPTDAT_BK_UP || (bk == OPTDAT_BK_RA && usesupper(blx[j], bux[j]));
        bas->skx[j] = atup ? OPTDAT_SK_UP : OPTDAT_SK_LO;
        bas->xx[j] = atup ? bux[j] : blx[j];
      } else {
        const double v = bas->xx[j];
        if (bk == OPTDAT_BK_LO)
          bas->skx[j] = v > 1e-6 ? OPTDAT_SK_SB : OPTDAT_SK_LO;
        else if (bk == OPTDAT_BK_UP)
          bas->skx[j] = v < -1e-6 ? OPTDAT_SK_SB : OPTDAT_SK_UP;
        else
          bas->skx[j] = v < -1e-6 ? OPTDAT_SK_LO : OPTDAT_SK_UP;
        if (bas->skx[j] != OPTDAT_SK_SB) bas->xx[j] = 0.0;
      }
      continue;
    }
    const int32_t q = r - od->numdualrow;
    SYSENV_ASSERT(sys, q < m && rangedrows[q] >= 0);
    const int32_t i = rangedrows[q];
    switch (bkc[i]) {
      case OPTDAT_BK_FX:
        bas->skc[i] = OPTDAT_SK_FX;
        bas->xc[i] = lam * blc[i];
        break;
      case OPTDAT_BK_LO:
        bas->skc[i] = OPTDAT_SK_LO;
        bas->xc[i] = lam * blc[i];
        break;
      case OPTDAT_BK_UP:
        bas->skc[i] = OPTDAT_SK_UP;
        bas->xc[i] = lam * buc[i];
        break;
      case OPTDAT_BK_RA:
        if (usesupper(blc[i], buc[i])) {
          bas->skc[i] = OPTDAT_SK_UP;
          bas->xc[i] = lam * buc[i];
        } else {
          bas->skc[i] = OPTDAT_SK_LO;
          bas->xc[i] = lam * blc[i];
        }
        break;
      default: sysenv_fatalerror(sys, __FILE__, __LINE__, "Expected free row");
    }
  }
  SYSENV_FREE(sys, rangedrows);

  placefixedrows(task, od, bas, lam, true);
  for (int32_t i = 0; i < m; i++)
    if (hasycol(i) && keys[od->rowmap[i]] == OPTDAT_SK_SB && bas->skc[i] != OPTDAT_SK_BS) bas->skc[i] = OPTDAT_SK_BS;
  return status;
}
