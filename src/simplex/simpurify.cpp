// Purification of the dual part of an interior solution: from a basis and the interior duals,
// dual steps that take the dual slacks of basic columns to zero while dual feasibility holds; the
// basis factorization and the dual refinement it uses.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "cpub/bufenv.h"
#include "cpub/sysenv.h"
#include "lu/lubslv.h"
#include "lu/ludat.h"
#include "lu/lufac.h"
#include "math/mathenv.h"
#include "simplex/sim.h"

int32_t simutil_nomem(const char *, int32_t, sim *) { return 1; }

int32_t simutil_refactor(const simprob *p, simbasis *B) {
  sim *o = p->owner;
  ludat *lu = B->lu;
  const int32_t m = B->size;
  int32_t fi = 0, fd = 0;
  lufac_worksizes32(m, m, &fi, &fd);
  int32_t *iw = static_cast<int32_t *>(BUFENV_ALLOC(o->buf, sizeof(int32_t) * (uint64_t)std::max(fi, 1)));
  double *dw = static_cast<double *>(BUFENV_ALLOC(o->buf, sizeof(double) * (uint64_t)std::max(fd, 1)));
  if (!iw || !dw) {
    if (iw) BUFENV_FREE(o->buf, &iw);
    if (dw) BUFENV_FREE(o->buf, &dw);
    return simutil_nomem(__FILE__, __LINE__, o);
  }
  int32_t st = LU_NOSTORE;
  bool grow = false;
  for (int32_t attempt = 0; attempt < 8; attempt++) {
    if (grow || ludat_isoutofspace(lu)) {
      int64_t nz = 0;
      for (int32_t k = 0; k < m; k++) nz += p->len[B->head[k]];
      int32_t suggested = 0;
      ludat_getsuggestedcapacity(lu, &suggested);
      int64_t cap = std::max<int64_t>({2 * (int64_t)ludat_getcapacity(lu), 5 * (int64_t)m, (int64_t)suggested,
                                       3 * nz + 1});
      cap = std::min<int64_t>(cap, INT32_MAX);
      if (ludat_resize(__FILE__, __LINE__, lu, (int32_t)cap) != 0) {
        st = LU_NOMEMORY;
        break;
      }
    }
    st = lufac_reset(lu);
    for (int32_t k = 0; k < m && st == LU_OK; k++) {
      const int32_t j = B->head[k];
      st = lufac_addcolumn(lu, k, p->len[j], p->val + p->start[j], p->rowidx + p->start[j]);
    }
    if (st == LU_OK) st = lufac_factor(lu, fi, iw, fd, dw);
    grow = st == LU_NOSTORE;
    if (!grow) break;
  }
  BUFENV_FREE(o->buf, &iw);
  BUFENV_FREE(o->buf, &dw);
  if (st == LU_NOMEMORY) return simutil_nomem(__FILE__, __LINE__, o);
  SYSENV_ASSERT(o->sys, st == LU_OK);
  return st;
}

int32_t simutil_setbasis(const int32_t *list, const simprob *p, simsol *s, simbasis *B) {
  const int32_t k = p->rows;
  for (int32_t j = 0; j < s->n; j++) s->flags[j] &= ~SIM_BASIC;
  for (int32_t t = 0; t < k; t++) s->flags[list[t]] |= SIM_BASIC;
  SYSENV_ASSERT(p->owner->sys, k <= B->capacity);
  std::copy(list, list + k, B->head);
  B->size = k;
  ludat_setnumrow(B->lu, k);
  ludat_setnumcol(B->lu, k);
  return simutil_refactor(p, B);
}

int32_t simutil_residual(sim *o, const simprob *p, const void *, simbasis *B, double *y, double *rc) {
  const int32_t m = p->rows;
  const mathenv *T = o->math;
  double *r = static_cast<double *>(BUFENV_ALLOC(o->buf, sizeof(double) * (uint64_t)std::max(2 * m, 1)));
  if (!r) return simutil_nomem(__FILE__, __LINE__, o);
  double *d = r + m;
  auto dot = [&](int32_t j) { return p->len[j] > 0 ? T->ddoti(p->len[j], p->val + p->start[j], p->rowidx + p->start[j], y) : 0.0; };
  double rmax = 0.0, dmax = 0.0;
  for (int32_t i = 0; i < m; i++) {
    const int32_t j = B->head[i];
    r[i] = p->cost[j] - dot(j);
    rmax = std::max(rmax, std::fabs(r[i]));
  }
  sysenv_printf(o->sys, "res: %e\n", rmax);
  if (m > 0) lubslv_btrandense(B->lu, r, d);
  for (int32_t i = 0; i < m; i++) dmax = std::max(dmax, std::fabs(d[i]));
  sysenv_printf(o->sys, "dy: %e\n", dmax);
  for (int32_t i = 0; i < m; i++) y[i] += d[i];
  for (int32_t j = 0; j < p->cols; j++) rc[j] = p->cost[j] - dot(j);
  BUFENV_FREE(o->buf, &r);
  return 0;
}

namespace {

constexpr double kTolSlack = 1e-6;  // a basic dual slack above it is removed; the ratio test's slack
constexpr double kTolPivot = 1e-8;  // smaller pivots are not taken
constexpr double kTolAlpha = 1e-12;  // smaller tableau entries do not limit a step

struct purifywork {
  sim *owner;
  simprob *prob;
  simsol *sol;
  simbasis *basis;
  int32_t m, n;
  int32_t *flags;  // per column: SIM_ATLOWER, SIM_ATUPPER, SIM_BASIC
  double *ref;     // reference value of each column
  double *s;       // dual slack of each column
  double *y;       // m
  int32_t *rowbeg;  // m + 1
  int32_t *rowcol;  // row-wise copy of A
  double *rowval;
  double *rowwork;  // m: the residual, then the row of B^-1
  double *unit;     // m: the unit vector of a basis position
  double *alpha;    // n
  int32_t *touched;  // n
  int32_t status;
};

void freework(purifywork &w) {
  sim *o = w.owner;
  for (int32_t **p : {&w.flags, &w.rowbeg, &w.rowcol, &w.touched})
    if (*p) SYSENV_FREE(o->sys, *p);
  for (double **p : {&w.ref, &w.s, &w.y, &w.rowval, &w.rowwork, &w.unit, &w.alpha}) o->math->freedbl(o->math, __FILE__, __LINE__, p);
}

bool allocwork(purifywork &w) {
  sim *o = w.owner;
  const simprob *p = w.prob;
  int64_t nnz = 0;
  for (int32_t j = 0; j < w.n; j++) nnz += p->len[j];
  auto dbl = [&](int64_t k) { return o->math->callocdbl(o->math, __FILE__, __LINE__, std::max<int64_t>(k, 1)); };
  w.flags = SYSENV_CALLOC(o->sys, int32_t, std::max(w.n, 1));
  w.touched = SYSENV_CALLOC(o->sys, int32_t, std::max(w.n, 1));
  w.rowbeg = SYSENV_CALLOC(o->sys, int32_t, (int64_t)w.m + 1);
  w.rowcol = SYSENV_CALLOC(o->sys, int32_t, std::max<int64_t>(nnz, 1));
  w.ref = dbl(w.n), w.s = dbl(w.n), w.alpha = dbl(w.n), w.y = dbl(w.m), w.rowwork = dbl(w.m), w.rowval = dbl(nnz);
  w.unit = dbl(w.m);
  return w.flags && w.touched && w.rowbeg && w.rowcol && w.ref && w.s && w.alpha && w.y && w.rowwork && w.rowval &&
         w.unit;
}

// The dual steps: for every basis position whose column has a dual slack above the tolerance,
// a step along the row of B^-1 that takes it to zero or as far as another slack's sign allows;
// the column that limits the step enters the basis.
int32_t simpurify_dual(sim *o, simprob *p, purifywork &w) {
  sysenv_printf(o->sys, "dual purify r: %d\n", w.status);
  simbasis *B = w.basis;
  const int32_t m = w.m;
  double *rho = w.rowwork;
  for (int32_t v = 0; v < m && w.status == 0; v++) {
    const int32_t q0 = B->head[v];
    if (std::fabs(w.s[q0]) <= kTolSlack) continue;
    // Row v of the inverse and the tableau row over the touched columns.
    std::fill(rho, rho + m, 0.0);
    std::fill(w.unit, w.unit + m, 0.0);
    w.unit[v] = 1.0;
    SYSENV_ASSERT(o->sys, lubslv_btrandense(B->lu, w.unit, rho) == 0);
    int32_t nt = 0;
    for (int32_t i = 0; i < m; i++) {
      if (rho[i] == 0.0) continue;
      for (int32_t k = w.rowbeg[i]; k < w.rowbeg[i + 1]; k++) {
        const int32_t j = w.rowcol[k];
        if (w.alpha[j] == 0.0 && !(w.flags[j] & 8)) w.flags[j] |= 8, w.touched[nt++] = j;
        w.alpha[j] += rho[i] * w.rowval[k];
      }
    }
    // The step lowers |s_w|: sign +1 lowers a positive slack, -1 raises a negative one.
    const int32_t fw = w.flags[q0] & (SIM_ATLOWER | SIM_ATUPPER);
    const bool down = fw == (SIM_ATLOWER | SIM_ATUPPER) ? w.s[q0] <= 0.0 : fw != SIM_ATLOWER;
    const double sigma = down ? -1.0 : 1.0;
    const double target = std::fabs(w.s[q0]);
    // Pass 1: the largest step within the tolerance of every sign restriction.
    auto limits = [&](int32_t j, double tol, double *ratio) {
      const double a = sigma * w.alpha[j];  // s_j(t) = s_j - t a
      const int32_t f = w.flags[j] & (SIM_ATLOWER | SIM_ATUPPER);
      if ((f == SIM_ATLOWER || f == 0) && a > 0.0) return *ratio = std::max((w.s[j] + tol) / a, 0.0), true;
      if ((f == SIM_ATUPPER || f == 0) && a < 0.0) return *ratio = std::max((w.s[j] - tol) / a, 0.0), true;
      return false;
    };
    auto candidate = [&](int32_t j) {
      const int32_t f = w.flags[j];
      return j != q0 && !(f & SIM_BASIC) && (f & (SIM_ATLOWER | SIM_ATUPPER)) != (SIM_ATLOWER | SIM_ATUPPER) &&
             std::fabs(w.alpha[j]) >= kTolAlpha;
    };
    double bound = target;
    for (int32_t t = 0; t < nt; t++) {
      double r = 0.0;
      if (candidate(w.touched[t]) && limits(w.touched[t], kTolSlack, &r)) bound = std::min(bound, r);
    }
    // Pass 2: among the columns whose exact ratio is within the step, the largest pivot.
    int32_t q = -1;
    double step = target, best = 0.0;
    if (bound < target) {
      for (int32_t t = 0; t < nt; t++) {
        const int32_t j = w.touched[t];
        double r = 0.0;
        if (candidate(j) && limits(j, 0.0, &r) && r <= bound && std::fabs(w.alpha[j]) > best)
          q = j, best = std::fabs(w.alpha[j]), step = r;
      }
      if (q >= 0 && best < kTolPivot) {
        for (int32_t t = 0; t < nt; t++) {
          const int32_t j = w.touched[t];
          double r = 0.0;
          if (candidate(j) && limits(j, 0.0, &r))
            sysenv_printf(o->sys, "q: %d s: %e ds: %e alpha: %e\n", j, w.s[j], r, w.alpha[j]);
        }
        // Too small a pivot to enter: the step stops at the column, which stays nonbasic.
        q = -2;
      }
    }
    const double theta = sigma * step;
    for (int32_t t = 0; t < nt; t++) w.s[w.touched[t]] -= theta * w.alpha[w.touched[t]];
    for (int32_t i = 0; i < m; i++) w.y[i] += theta * rho[i];
    if (q >= 0) {
      // The leaving column rests at the bound its slack's sign stands for.
      // A fixed column stays at both.
      const int32_t leave = (p->flags[q0] & SIM_FIXED) ? SIM_ATLOWER | SIM_ATUPPER : down ? SIM_ATUPPER : SIM_ATLOWER;
      SYSENV_ASSERT(o->sys, (p->flags[q0] & (down ? SIM_HASUPPER : SIM_HASLOWER)) != 0);
      w.flags[q0] = (w.flags[q0] & ~(SIM_BASIC | SIM_ATLOWER | SIM_ATUPPER)) | leave;
      w.flags[q] = (w.flags[q] & ~(SIM_ATLOWER | SIM_ATUPPER)) | SIM_BASIC;
      w.s[q] = 0.0;
      B->head[v] = q;
      w.status = simutil_refactor(p, B);
    }
    for (int32_t t = 0; t < nt; t++) w.alpha[w.touched[t]] = 0.0, w.flags[w.touched[t]] &= ~8;
  }
  if (w.status == 0) w.status = simutil_refactor(p, B);
  return w.status;
}

}  // namespace

int32_t simpurify_purify(simprob *p, simsol *sol, simbasis *B, int32_t primal, int32_t dual) {
  sim *o = p->owner;
  sysenv_printf(o->sys, "begin purify %d %d\n", primal, dual);
  SYSENV_ASSERT(o->sys, primal == 0);
  int32_t status = 0;
  if (dual) {
    purifywork w{};
    w.owner = o, w.prob = p, w.sol = sol, w.basis = B, w.m = p->rows, w.n = p->cols;
    if (!allocwork(w)) {
      freework(w);
      return simutil_nomem(__FILE__, __LINE__, o);
    }
    const int32_t m = w.m, n = w.n;
    std::copy(sol->y, sol->y + m, w.y);
    for (int32_t j = 0; j < n; j++) {
      const int32_t f = sol->flags[j];
      w.flags[j] = f & (SIM_ATLOWER | SIM_ATUPPER | SIM_BASIC);
      const double l = p->bounds[2 * j], u = p->bounds[2 * j + 1];
      if ((f & SIM_ATLOWER) && (f & SIM_ATUPPER)) {
        w.ref[j] = 0.5 * l + 0.5 * u, w.s[j] = sol->sl[j] - sol->su[j];
      } else if (f & SIM_ATLOWER) {
        w.ref[j] = l, w.s[j] = std::max(sol->sl[j], 0.0);
      } else if (f & SIM_ATUPPER) {
        w.ref[j] = u, w.s[j] = std::min(-sol->su[j], 0.0);
      } else {
        w.ref[j] = sol->x[j], w.s[j] = 0.0;
      }
    }
    // The row-wise copy of A.
    for (int32_t j = 0; j < n; j++)
      for (int32_t k = 0; k < p->len[j]; k++) w.rowbeg[p->rowidx[p->start[j] + k] + 1]++;
    for (int32_t i = 0; i < m; i++) w.rowbeg[i + 1] += w.rowbeg[i];
    for (int32_t j = 0; j < n; j++)
      for (int32_t k = 0; k < p->len[j]; k++) {
        const int32_t i = p->rowidx[p->start[j] + k];
        const int32_t at = w.rowbeg[i]++;
        w.rowcol[at] = j, w.rowval[at] = p->val[p->start[j] + k];
      }
    for (int32_t i = m; i > 0; i--) w.rowbeg[i] = w.rowbeg[i - 1];
    w.rowbeg[0] = 0;
    // The residual of the reference point over the nonbasic columns.
    double *r = w.rowwork;
    std::copy(p->rhs, p->rhs + m, r);
    for (int32_t j = 0; j < n; j++)
      if (!(w.flags[j] & SIM_BASIC))
        for (int32_t k = 0; k < p->len[j]; k++) r[p->rowidx[p->start[j] + k]] -= w.ref[j] * p->val[p->start[j] + k];
    status = simpurify_dual(o, p, w);
    if (status == 0) status = simutil_residual(o, p, nullptr, B, w.y, w.s);
    if (status == 0) {
      std::copy(w.y, w.y + m, sol->y);
      for (int32_t j = 0; j < n; j++) {
        const int32_t f = w.flags[j];
        const double sj = w.s[j];
        sol->flags[j] = f & (SIM_ATLOWER | SIM_ATUPPER | SIM_BASIC);
        if ((f & SIM_ATLOWER) && (f & SIM_ATUPPER)) {
          sol->sl[j] = std::max(sj, 0.0), sol->su[j] = std::max(-sj, 0.0);
        } else if (f & SIM_ATLOWER) {
          sol->sl[j] = sj, sol->su[j] = 0.0;
        } else if (f & SIM_ATUPPER) {
          sol->sl[j] = 0.0, sol->su[j] = -sj;
        } else {
          sol->sl[j] = sol->su[j] = 0.0;
        }
      }
    }
    freework(w);
  }
  double bi = 0.0, ci = 0.0;
  sim_dualresidual(p, sol, &bi, &ci);
  sysenv_printf(o->sys, "final dual obj: %24.12e bi: %e ci: %e\n", sim_dualobj(p, sol), bi, ci);
  return status;
}
