// Conversion of a task's convex quadratic objective and quadratic constraints
// into linear constraints and rotated quadratic cones, in place, through the
// public task functions. Each term 1/2 x'Qx + a'x <= r becomes one cone
// (u, v, w1, ...) with 2 u v >= sum w_i^2 and u, v >= 0.
#include "lyrax/lyraxtoconic.h"

#include <cmath>

#include "lyrax.h"
#include "lyrax/lrxres.h"
#include "lyrax/lyraxdef.h"
#include "lyrax/lyraxinfo.h"
#include "lyrax/lyraxlog.h"
#include "lyrax/lyraxqo.h"
#include "lyrax/lyraxsys.h"

namespace {

// Appends a free variable; its index goes to *j.
int32_t appendfree(lyraxtask *task, int32_t *j) {
  int32_t r = LRX_getnumvar(task, j);
  if (!r) r = LRX_appendvars(task, 1);
  if (!r) r = LRX_putvarbound(task, *j, LRX_BK_FR, 0.0, 0.0);
  return r;
}

// Appends the row sum coef_e x_sub_e fixed at rhs.
int32_t appendfixedrow(lyraxtask *task, int32_t n, const int32_t *sub, const double *val, double rhs) {
  int32_t i = 0;
  int32_t r = LRX_getnumcon(task, &i);
  if (!r) r = LRX_appendcons(task, 1);
  if (!r) r = LRX_putarow(task, i, n, sub, val);
  if (!r) r = LRX_putconbound(task, i, LRX_BK_FX, rhs, rhs);
  return r;
}

// Appends w and the row c x_j - w = 0; w joins the cone members.
int32_t appendscaled(lyraxtask *task, int32_t j, double c, int32_t *members, int32_t *nm) {
  int32_t w = 0;
  int32_t r = appendfree(task, &w);
  const int32_t sub[2] = {j, w};
  const double val[2] = {c, -1.0};
  if (!r) r = appendfixedrow(task, 2, sub, val, 0.0);
  if (!r) members[(*nm)++] = w;
  return r;
}

int32_t notpsd(lyraxtask *task, int32_t k) {
  return k < 0 ? lrxres_report_err_toconic_objective_not_psd(__FILE__, __LINE__, task)
               : lrxres_report_err_toconic_constr_q_not_psd(__FILE__, __LINE__, task, (int64_t)k);
}

// The sign s for which -s x >= 0 holds by the bounds of x (s = -1 for x >= 0,
// +1 for x <= 0); 0 when the bounds allow both signs.
int32_t boundsign(lyraxtask *task, int32_t j, int32_t *s) {
  int32_t bk = 0;
  double bl = 0.0, bu = 0.0;
  const int32_t r = LRX_getvarbound(task, j, &bk, &bl, &bu);
  if (r) return r;
  const bool lo = bk == LRX_BK_LO || bk == LRX_BK_RA || bk == LRX_BK_FX;
  const bool up = bk == LRX_BK_UP || bk == LRX_BK_RA || bk == LRX_BK_FX;
  *s = lo && bl >= 0.0 ? -1 : up && bu <= 0.0 ? 1 : 0;
  return 0;
}

}  // namespace

int32_t lyraxtoconic_quadterm(lyraxtask *task, int32_t k, int64_t nq, int32_t *subi, int32_t *subj, double *qval,
                              double rhs, int32_t *members, int32_t nlin, const int32_t *linsub, double *linval,
                              int32_t keepsign, lyraxqofac *rec) {
  int32_t numcon = 0, numvar = 0;
  int32_t r = LRX_getnumcon(task, &numcon);
  if (!r) r = LRX_getnumvar(task, &numvar);
  if (r) return r;
  if (!keepsign) {
    for (int32_t e = 0; e < nlin; e++) linval[e] = -linval[e];
    for (int64_t t = 0; t < nq; t++) qval[t] = -qval[t];
    rhs = -rhs;
  }
  // A Q with a value that is not finite states no convex term; converted, it would give rows of NaN.
  for (int64_t t = 0; t < nq; t++)
    if (!std::isfinite(qval[t])) return notpsd(task, k);
  // Off-diagonal triplets (the last one kept) and negative diagonal ones.
  int64_t o = 0, g = 0;
  int32_t p = -1, q = -1, b = -1;
  double qpq = 0.0, qbb = 0.0;
  for (int64_t t = 0; t < nq; t++) {
    if (subi[t] != subj[t]) {
      o++;
      p = subi[t];
      q = subj[t];
      qpq = qval[t];
    } else if (qval[t] < 0.0) {
      g++;
      b = subi[t];
      qbb = qval[t];
    }
  }
  if (g > 1) return notpsd(task, k);
  bool haslinear = false;
  for (int32_t e = 0; e < nlin; e++) haslinear = haslinear || linval[e] != 0.0;

  // The step for a diagonal Q with one negative entry states 1/2 x'Qx <= 0
  // only: a term with a linear part, a nonzero right-hand side or the
  // objective would be replaced by another constraint. It also needs the
  // sign of x_b fixed by its bounds, since u and v are +-sqrt(-q_bb) x_b >= 0.
  int32_t sb = 0, sp = 0, sq = 0;
  const bool onenegative = o == 0 && g == 1;
  if (onenegative) {
    if (k < 0 || haslinear || rhs != 0.0) return notpsd(task, k);
    r = boundsign(task, b, &sb);
    if (r) return r;
    if (sb == 0) return notpsd(task, k);
  }
  // One nonpositive off-diagonal entry: 2 u v = -2 q_pq x_p x_q needs x_p and
  // x_q of one sign by their bounds, else the cone would cut the task.
  const bool bilinear = !onenegative && o == 1 && g == 0 && qpq <= 0.0 && !haslinear && rhs <= 0.0;
  if (bilinear) {
    r = boundsign(task, p, &sp);
    if (!r) r = boundsign(task, q, &sq);
    if (r) return r;
    if (sp == 0 || sp != sq) return notpsd(task, k);
  }

  // The general form factors Q first, so that a term found not convex leaves
  // nothing appended.
  if (o != 0 && !bilinear) {
    double tol = 0.0, droptol = 0.0;
    r = LRX_getdouparam(task, LRX_DPAR_SEMIDEFINITE_TOL_APPROX, &tol);
    if (!r) r = LRX_getdouparam(task, LRX_DPAR_QCQO_REFORMULATE_REL_DROP_TOL, &droptol);
    int32_t psd = 0;
    double pert = 0.0;
    if (!r) r = lyraxqo_factorize(rec, rec->dim, nq, subi, subj, qval, tol, droptol, &psd, &pert);
    if (r) return r;
    if (!psd) return notpsd(task, k);
  }

  const int32_t u = numvar, v = numvar + 1;
  r = LRX_appendvars(task, 2);
  if (!r) r = LRX_putvarbound(task, u, LRX_BK_LO, 0.0, 0.0);
  if (!r) r = LRX_putvarbound(task, v, LRX_BK_LO, 0.0, 0.0);
  if (r) return r;
  int32_t nm = 0;
  members[nm++] = u;
  members[nm++] = v;

  // u (and v) carry the linear part: a'x + u = r.
  auto closingrow = [&]() -> int32_t {
    int32_t i = 0;
    int32_t s = LRX_getnumcon(task, &i);
    if (!s) s = LRX_appendcons(task, 1);
    if (!s && nlin > 0) s = LRX_putarow(task, i, nlin, linsub, linval);
    if (!s) s = LRX_putaij(task, i, u, 1.0);
    if (!s) s = LRX_putconbound(task, i, LRX_BK_FX, rhs, rhs);
    return s;
  };

  if (o == 0) {
    for (int64_t t = 0; t < nq && !r; t++) r = appendscaled(task, subi[t], std::sqrt(std::fabs(qval[t])), members, &nm);
    if (g == 0) {
      if (!r) r = LRX_putvarbound(task, v, LRX_BK_FX, 1.0, 1.0);
      if (!r) r = closingrow();
    } else {
      // u = v = -s_b sqrt(-q_bb) x_b.
      const double c = std::sqrt(-qbb);
      const int32_t su[2] = {u, b}, sv[2] = {v, b};
      const double val[2] = {1.0, (double)sb * c};
      if (!r) r = appendfixedrow(task, 2, su, val, 0.0);
      if (!r) r = appendfixedrow(task, 2, sv, val, 0.0);
    }
  } else if (bilinear) {
    for (int64_t t = 0; t < nq && !r; t++)
      if (subi[t] == subj[t]) r = appendscaled(task, subi[t], std::sqrt(std::fabs(qval[t])), members, &nm);
    // s u + sqrt(-q_pq) x_p = 0 and s v + sqrt(-q_pq) x_q = 0.
    const double c = std::sqrt(-qpq), s = (double)sp;
    const int32_t su[2] = {u, p}, sv[2] = {v, q};
    const double val[2] = {s, c};
    if (!r) r = appendfixedrow(task, 2, su, val, 0.0);
    if (!r) r = appendfixedrow(task, 2, sv, val, 0.0);
    if (!r && rhs < 0.0) {
      int32_t f = 0;
      r = appendfree(task, &f);
      const double fv = std::sqrt(-2.0 * rhs);
      if (!r) r = LRX_putvarbound(task, f, LRX_BK_FX, fv, fv);
      if (!r) members[nm++] = f;
    }
  } else {
    int32_t ncol = 0;
    const int32_t *colvar = nullptr, *rowidx = nullptr;
    const int64_t *colstart = nullptr;
    const double *values = nullptr;
    lyraxqo_facget(rec, &ncol, &colvar, &colstart, &rowidx, &values);
    for (int32_t c = 0; c < ncol && !r; c++) {
      const int64_t len = colstart[c + 1] - colstart[c];
      if (len == 0) continue;
      int32_t w = 0, i = 0;
      r = appendfree(task, &w);
      if (!r) r = LRX_getnumcon(task, &i);
      if (!r) r = LRX_appendcons(task, 1);
      if (!r) r = LRX_putarow(task, i, (int32_t)len, rowidx + colstart[c], values + colstart[c]);
      if (!r) r = LRX_putaij(task, i, w, -1.0);
      if (!r) r = LRX_putconbound(task, i, LRX_BK_FX, 0.0, 0.0);
      if (!r) members[nm++] = w;
    }
    if (!r) r = LRX_putvarbound(task, u, LRX_BK_FR, 0.0, 0.0);
    if (!r) r = LRX_putvarbound(task, v, LRX_BK_FX, 1.0, 1.0);
    if (!r) r = closingrow();
  }
  if (!r) r = LRX_appendcone(task, LRX_CT_RQUAD, 0.0, nm, members);
  return r;
}

LRXrescodee LRX_toconic(LRXtask_t task) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  double start = 0.0, end = 0.0;
  lyraxsys_walltime(task, &start);
  int32_t fail = lyraxlog_emitcallback(task, LRX_CALLBACK_BEGIN_TO_CONIC);
  int32_t numcon = 0, numvar = 0, numqcon = 0, maxrow = 1;
  int64_t nqobj = 0, maxq = 0, totrow = 0;
  int32_t *subi = nullptr, *subj = nullptr, *members = nullptr, *converted = nullptr, *asub = nullptr;
  double *qval = nullptr, *aval = nullptr;
  int64_t *ptrb = nullptr, *ptre = nullptr;
  lyraxqofac *rec = nullptr;
  int32_t nconv = 0;

  if (!fail) fail = LRX_getnumcon(task, &numcon);
  if (!fail) fail = LRX_getnumvar(task, &numvar);
  if (!fail) fail = LRX_getnumqobjnz64(task, &nqobj);
  maxq = nqobj;
  for (int32_t k = 0; k < numcon && !fail; k++) {
    int64_t nq = 0;
    int32_t len = 0;
    fail = LRX_getnumqconknz64(task, k, &nq);
    if (!fail) fail = LRX_getarownumnz(task, k, &len);
    if (fail) break;
    totrow += len;
    if (nq == 0) continue;
    int32_t bk = 0;
    double bl = 0.0, bu = 0.0;
    fail = LRX_getconbound(task, k, &bk, &bl, &bu);
    if (!fail && bk == LRX_BK_RA) fail = lrxres_report_err_toconic_constraint_ra(__FILE__, __LINE__, task, k);
    if (!fail && bk == LRX_BK_FX) fail = lrxres_report_err_toconic_constraint_fx(__FILE__, __LINE__, task, k);
    numqcon++;
    maxq = nq > maxq ? nq : maxq;
    maxrow = len > maxrow ? len : maxrow;
  }
  if (!fail && (nqobj > 0 || numqcon > 0)) {
    const size_t mq = (size_t)(maxq > 0 ? maxq : 1), mc = (size_t)(numcon > 0 ? numcon : 1);
    const size_t tr = (size_t)(totrow > 0 ? totrow : 1);
    subi = static_cast<int32_t *>(LRX_callocdbgtask(task, mq, sizeof(int32_t), __FILE__, __LINE__));
    subj = static_cast<int32_t *>(LRX_callocdbgtask(task, mq, sizeof(int32_t), __FILE__, __LINE__));
    qval = static_cast<double *>(LRX_callocdbgtask(task, mq, sizeof(double), __FILE__, __LINE__));
    members = static_cast<int32_t *>(LRX_callocdbgtask(task, mq + 3, sizeof(int32_t), __FILE__, __LINE__));
    ptrb = static_cast<int64_t *>(LRX_callocdbgtask(task, mc, sizeof(int64_t), __FILE__, __LINE__));
    ptre = static_cast<int64_t *>(LRX_callocdbgtask(task, mc, sizeof(int64_t), __FILE__, __LINE__));
    asub = static_cast<int32_t *>(LRX_callocdbgtask(task, tr, sizeof(int32_t), __FILE__, __LINE__));
    aval = static_cast<double *>(LRX_callocdbgtask(task, tr, sizeof(double), __FILE__, __LINE__));
    converted = static_cast<int32_t *>(
        LRX_callocdbgtask(task, (size_t)(numqcon > 0 ? numqcon : 1), sizeof(int32_t), __FILE__, __LINE__));
    if (!subi || !subj || !qval || !members || !ptrb || !ptre || !asub || !aval || !converted)
      fail = lrxres_report_err_space(__FILE__, __LINE__, task);
    if (!fail) fail = lyraxqo_faccreate(task, numvar, maxq, &rec);

    // The objective: min 1/2 x'Qx + c'x becomes min c'x + t with 1/2 x'Qx - t <= 0.
    if (!fail && nqobj > 0) {
      int32_t sense = 0, t = 0;
      int64_t surp = maxq, got = 0;
      fail = LRX_getobjsense(task, &sense);
      if (!fail) fail = appendfree(task, &t);
      if (!fail) fail = LRX_putcj(task, t, 1.0);
      if (!fail) fail = LRX_getqobj64(task, maxq, &surp, &got, subi, subj, qval);
      double minusone = -1.0;
      if (!fail)
        fail = lyraxtoconic_quadterm(task, -1, got, subi, subj, qval, 0.0, members, 1, &t, &minusone,
                                     sense == LRX_OBJECTIVE_SENSE_MINIMIZE ? 1 : 0, rec);
      if (!fail) fail = LRX_putqobj(task, 0, nullptr, nullptr, nullptr);
    }
    // The constraints, with their linear rows read before the first one changes.
    if (!fail && numqcon > 0 && numcon > 0) {
      int64_t surp = totrow;
      fail = LRX_getarowslice64(task, 0, numcon, totrow, &surp, ptrb, ptre, asub, aval);
    }
    for (int32_t k = 0; k < numcon && !fail && numqcon > 0; k++) {
      int64_t nq = 0;
      fail = LRX_getnumqconknz64(task, k, &nq);
      if (fail || nq == 0) continue;
      int32_t bk = 0, keep = 1;
      double bl = 0.0, bu = 0.0, rhs = 0.0;
      fail = LRX_getconbound(task, k, &bk, &bl, &bu);
      if (fail) break;
      switch (bk) {
        case LRX_BK_LO: rhs = bl; keep = 0; break;
        case LRX_BK_UP: rhs = bu; keep = 1; break;
        case LRX_BK_FR: continue;
        case LRX_BK_FX: fail = lrxres_report_err_toconic_constraint_fx(__FILE__, __LINE__, task, k); break;
        case LRX_BK_RA: fail = lrxres_report_err_toconic_constraint_ra(__FILE__, __LINE__, task, k); break;
        default: fail = lrxres_report_err_api_fatal_error(__FILE__, __LINE__, task, "", ""); break;
      }
      if (fail) break;
      int64_t surp = maxq, got = 0;
      fail = LRX_getqconk64(task, k, maxq, &surp, &got, subi, subj, qval);
      if (!fail)
        fail = lyraxtoconic_quadterm(task, k, got, subi, subj, qval, rhs, members, (int32_t)(ptre[k] - ptrb[k]),
                                     asub + ptrb[k], aval + ptrb[k], keep, rec);
      if (!fail) converted[nconv++] = k;
    }
    lyraxqo_facdestroy(task, &rec);
  }
  // Only a complete conversion empties the converted rows.
  for (int32_t e = nconv - 1; e >= 0 && !fail; e--) {
    const int32_t k = converted[e];
    fail = LRX_putconbound(task, k, LRX_BK_FR, 0.0, 0.0);
    if (!fail) fail = LRX_putqconk(task, k, 0, nullptr, nullptr, nullptr);
    if (!fail) fail = LRX_putarow(task, k, 0, nullptr, nullptr);
  }
  for (void *p : {(void *)subi, (void *)subj, (void *)qval, (void *)members, (void *)ptrb, (void *)ptre,
                  (void *)asub, (void *)aval, (void *)converted})
    if (p) LRX_freedbgtask(task, p, __FILE__, __LINE__);
  lyraxsys_walltime(task, &end);
  lyraxinfo_putdinf(task, LRX_DINF_TO_CONIC_TIME, end - start);
  const int32_t endcode = lyraxlog_emitcallback(task, LRX_CALLBACK_END_TO_CONIC);
  return fail ? fail : endcode;
}
