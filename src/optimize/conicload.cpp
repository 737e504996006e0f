// Loading the solution of the canonical problem into the workspace's own
// solution arrays, in the rows, variables, cones and semidefinite variables of
// the normalized workspace. The back-mapping then undoes the change log on
// these arrays.
#include <cmath>
#include <cstring>

#include "cpub/bitvec.h"
#include "cpub/sysenv.h"
#include "math/mathenv.h"
#include "math/mosm.h"
#include "optimize/conic.h"

namespace {

double pos(double v) { return v < 0.0 ? 0.0 : v; }  // NaN passes through
double neg(double v) { return pos(-v); }

bool vflag(const conic_reform *w, int32_t j, int32_t f) { return bitvec_test(w->varflags, 3 * (int64_t)j + f) != 0; }

// A cone member i with canonical column p = s*x_i + t. Its slots in the
// canonical bound-slack vectors start at colbnd[p]; a negative scale turns the
// variable's lower bound into the column's upper one, so the slots of the two
// bounds of x_i swap.
void loadmember(conic_reform *w, const canonical *cn, int32_t i, double I) {
  const int32_t p = cn->conebeg[0] + cn->varmember[i];
  const double s = cn->memscale[i], t = cn->memshift[i];
  SYSENV_ASSERT(w->sys, cn->colmap[i] == w->numvar);
  w->xx[i] = (cn->xx[p] - t * I) / s;
  const double f = -std::fabs(s);
  const bool lo = vflag(w, i, 0), up = vflag(w, i, 1);
  w->slx[i] = w->sux[i] = 0.0;
  if (!lo && !up) {
    w->skx[i] = 2;
    return;
  }
  const int32_t k = cn->colbnd[p];
  // Slot of the lower and of the upper bound of x_i.
  int32_t klo = k, kup = k;
  if (lo && up) {
    if (s >= 0.0)
      kup = k + 1;
    else
      klo = k + 1;
  }
  int32_t key = 2;
  if (lo) {
    if (cn->skbnd[klo] == 3) key = 3;
    w->slx[i] = f * cn->sbnd[klo] + 0.0;
  }
  if (up) {
    if (key == 2 && cn->skbnd[kup] == 3) key = 4;
    w->sux[i] = f * cn->sbnd[kup] + 0.0;
  }
  w->skx[i] = key;
}

void loadlinear(conic_reform *w, const canonical *cn, int32_t i, double I) {
  const int32_t j = cn->colmap[i];
  if (j == w->numvar) {
    w->skx[i] = 5;
    w->xx[i] = w->blx[i] * I;
    w->slx[i] = w->sux[i] = 0.0;
    return;
  }
  SYSENV_ASSERT(w->sys, !vflag(w, i, 2) && j >= 0 && j < cn->numvar);
  const double sigma = cn->varscale[i];
  const int32_t k = cn->colbnd[j];
  const double d = cn->sbnd[k];
  int32_t key = cn->skbnd[k];
  const bool lo = vflag(w, i, 0), up = vflag(w, i, 1);
  w->xx[i] = cn->xx[j] * sigma;
  if (lo && up) {
    if (cn->skbnd[k + 1] == 3) key = 4;
    w->slx[i] = -d / sigma;
    w->sux[i] = -cn->sbnd[k + 1] / sigma;
  } else if (up) {
    SYSENV_ASSERT(w->sys, sigma < 0.0);
    if (key == 3)
      key = 4;
    else if (key == 4)
      key = 3;
    w->slx[i] = 0.0;
    w->sux[i] = d / sigma;
  } else {
    w->slx[i] = -d / sigma;
    w->sux[i] = 0.0;
  }
  w->skx[i] = key;
}

}  // namespace

int32_t conic_loadcanonicalsol(canonical *cn, conic_reform *w) {
  sysenv *sys = w->sys;
  w->prosta = w->solsta = 0;
  const int32_t st = conic_allocsol(w);
  if (st != 0) return st;
  SYSENV_ASSERT(sys, w->numvar == 0 || (w->skx && w->xx && w->slx && w->sux));
  w->prosta = cn->prosta;
  w->solsta = cn->solsta;
  const double I = (cn->solsta == 0 || cn->solsta == 1) ? 1.0 : 0.0;
  const int32_t m = cn->numcon;
  // 2. Rows.
  for (int32_t i = 0; i < w->numcon; i++) {
    const int32_t r = cn->rowmap[i];
    if (r == m) {
      w->skc[i] = 2;
      w->y[i] = w->xc[i] = w->slc[i] = w->suc[i] = 0.0;
    } else {
      const double v = w->rowaux[i] * I + cn->y[r];
      w->skc[i] = 5;
      w->y[i] = cn->y[r];
      w->xc[i] = w->blc[i] * I;
      w->slc[i] = pos(v);
      w->suc[i] = neg(v);
    }
  }
  // 3. Cones.
  const int32_t L = cn->numloli + cn->numrali;
  if (cn->numcone > 0) {
    for (int32_t j = 0; j < w->numcone; j++) {
      const int32_t q = cn->conemap[j];
      if (q == w->numcone) continue;
      SYSENV_ASSERT(sys, q >= 0 && q < cn->numcone && w->skn);
      w->skn[j] = cn->skcone[q];
      const conerec *cone = conic_getcone(w, j);
      SYSENV_ASSERT(sys, cone->size == cn->conebeg[q + 1] - cn->conebeg[q] && cn->conebeg[q] >= L);
      if (cone->size > 0)
        memcpy(w->slotdual + cone->slotbeg, cn->sx + (cn->conebeg[q] - L), sizeof(double) * (size_t)cone->size);
    }
  }
  // 4. Variables.
  const int32_t M = cn->numcone > 0 ? cn->conebeg[cn->numcone] - cn->conebeg[0] : 0;
  auto member = [&](int32_t i) { return cn->numcone > 0 && cn->varmember[i] < M; };
  for (int32_t i = 0; i < w->numvar; i++) {
    if (member(i))
      loadmember(w, cn, i, I);
    else
      loadlinear(w, cn, i, I);
  }
  // 5. Activities of the rows outside the canonical problem, over every
  // variable of the task view (cone members with their mapped values), the
  // added coefficients and the kept semidefinite variables; reduced costs of
  // the fixed variables.
  for (int32_t v = 0; v < w->orgnumvar; v++) {
    const bool fixedcol = !member(v) && cn->colmap[v] == w->numvar;
    double Q = w->c[v] * I;
    for (int32_t t = 0; t < w->acollen[v]; t++) {
      const int64_t e = w->acolbeg[v] + t;
      const int32_t r = w->acolsub[e];
      const double a = w->acolval[e];
      if (cn->rowmap[r] == m) w->xc[r] += a * w->xx[v];
      Q -= w->y[r] * a;
    }
    if (fixedcol) {
      w->slx[v] = pos(Q);
      w->sux[v] = neg(Q);
    }
  }
  for (int64_t t = 0; t < w->numaij; t++) {
    const int32_t r = w->aijsubi[t];
    if (r < w->numcon && cn->rowmap[r] == m) w->xc[r] += w->aijval[t] * w->xx[w->aijsubj[t]];
  }
  // 6. Fixed variables inside cone members take the members' duals.
  for (int32_t k = 0; k < w->numcone; k++) {
    if (bitvec_test(w->coneremoved, k)) continue;
    const conerec *cone = conic_getcone(w, k);
    const int64_t *slots = conic_getslots(w, k);
    for (int32_t p = 0; p < cone->size; p++)
      conic_creditslotdual(w, slots[p], w->varflags, w->slx, w->sux, w->slotdual[cone->slotbeg + p]);
  }
  // 7. Semidefinite variables.
  if (cn->numbarvar > 0) {
    int64_t *off = SYSENV_ALLOC(sys, int64_t, (int64_t)cn->numbarvar + 1);
    if (!off) return 1;
    off[0] = 0;
    for (int32_t q = 0; q < cn->numbarvar; q++) {
      const int64_t d = cn->barvardim[q];
      off[q + 1] = off[q] + d * (d + 1) / 2;
    }
    for (int32_t b = 0; b < w->numbarvar; b++) {
      const int32_t q = cn->barvarmap[b];
      if (q == w->numbarvar) continue;
      const int64_t n = off[q + 1] - off[q];
      memcpy(w->barx + w->barxbeg[b], cn->barx + off[q], sizeof(double) * (size_t)n);
      memcpy(w->bars + w->barxbeg[b], cn->bars + off[q], sizeof(double) * (size_t)n);
      // Rows outside the canonical problem: their semidefinite terms.
      const int32_t ne = w->bara && b < mosm_getnumcols(w->bara) ? mosm_getcolnent(w->bara, b) : 0;
      for (int32_t k = 0; k < ne; k++) {
        int32_t r;
        int64_t nel;
        mosm_getentry(w->bara, b, k, &r, &nel);
        if (cn->rowmap[r] == m) w->xc[r] += mosm_entrydot(w->mathenv, w->bara, b, k, w->barx + w->barxbeg[b]);
      }
    }
    sysenv_free(sys, __FILE__, __LINE__, off);
  }
  return 0;
}
