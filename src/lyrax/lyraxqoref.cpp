// The conic reformulation of quadratic terms. Every quadratic block (the
// objective, then each constrained row) is factored once with one factor
// record sized for the largest block; the factors are parked in a paged byte
// store so that the conic matrix can be sized before it is allocated, and the
// task's columns are copied once with room left for the factor entries.
#include <cmath>
#include <initializer_list>
#include <cstring>

#include "cpub/bsto.h"
#include "cpub/sysenv.h"
#include "lyrax.h"
#include "lyrax/lrxres.h"
#include "lyrax/lyraxa.h"
#include "lyrax/lyraxcoutil.h"
#include "lyrax/lyraxdat.h"
#include "lyrax/lyraxinfo.h"
#include "lyrax/lyraxlog.h"
#include "lyrax/lyraxnam.h"
#include "lyrax/lyraxparam.h"
#include "lyrax/lyraxq.h"
#include "lyrax/lyraxqo.h"
#include "lyrax/lyraxsys.h"
#include "optimize/optconic.h"

namespace {

template <class T>
int32_t zeroed(sysenv *sys, T **p, int64_t n) {
  *p = nullptr;
  if (n <= 0) return 1;
  *p = SYSENV_CALLOC(sys, T, n);
  return *p != nullptr;
}

// One block as parked in the byte store: a header of three int32 (block
// number, norm flag, column count m), then m column variables, m + 1 column
// starts (int64), the row indices and the values.
struct blockhead {
  int32_t block, norm, m;
};

int64_t recordsize(int32_t m, int64_t nnz) {
  return (int64_t)sizeof(blockhead) + 4 * (int64_t)m + 8 * ((int64_t)m + 1) + 12 * nnz;
}

int32_t parkblock(bsto *store, int32_t block, int32_t norm, int32_t m, const int32_t *colvar,
                  const int64_t *colstart, const int32_t *rowidx, const double *values) {
  const blockhead h = {block, norm, m};
  const int64_t nnz = colstart[m];
  return bsto_append(store, sizeof h, &h) && bsto_append(store, 4 * (int64_t)m, colvar) &&
         bsto_append(store, 8 * ((int64_t)m + 1), colstart) && bsto_append(store, 4 * nnz, rowidx) &&
         bsto_append(store, 8 * nnz, values);
}

// Reads the record at *offset; the arrays are located by offsets into the store.
struct blockview {
  blockhead h;
  int64_t nnz, varoff, startoff, rowoff, valoff;
};

blockview readblock(const bsto *store, int64_t *offset) {
  blockview v;
  bsto_read(store, *offset, sizeof v.h, &v.h);
  v.varoff = *offset + (int64_t)sizeof v.h;
  v.startoff = v.varoff + 4 * (int64_t)v.h.m;
  bsto_read(store, v.startoff + 8 * (int64_t)v.h.m, 8, &v.nnz);
  v.rowoff = v.startoff + 8 * ((int64_t)v.h.m + 1);
  v.valoff = v.rowoff + 4 * v.nnz;
  *offset += recordsize(v.h.m, v.nnz);
  return v;
}

template <class T>
T readat(const bsto *store, int64_t offset, int64_t k) {
  T x;
  bsto_read(store, offset + (int64_t)sizeof(T) * k, sizeof(T), &x);
  return x;
}


}  // namespace

void lyraxqo_freeconic(lyraxtask *task, lyraxqoconic *p) {
  sysenv *sys = lyraxsys_getsysenv(task);
  for (double **a : {&p->c, &p->aval, &p->blc, &p->buc, &p->blx, &p->bux, &p->xc, &p->y, &p->slc, &p->suc, &p->xx,
                     &p->slx, &p->sux, &p->snx})
    SYSENV_FREE(sys, *a);
  for (int64_t **a : {&p->aptrb, &p->aptre}) SYSENV_FREE(sys, *a);
  for (int32_t **a : {&p->asub, &p->bkc, &p->bkx, &p->conebeg, &p->coneend, &p->conetype, &p->conesub, &p->conofcon,
                      &p->qrowbeg, &p->qrowcnt, &p->skc, &p->skx, &p->skn})
    SYSENV_FREE(sys, *a);
  *p = lyraxqoconic{};
  p->objscale = 1.0;
}

int32_t lyraxqo_balanceobjcone(lyraxqoconic *P, int32_t numvar, double w) {
  if (P->normobj || P->conofcon == nullptr || P->conofcon[0] <= 0 || !(w > 0.0) || !std::isfinite(w)) return 0;
  const int32_t b = P->conofcon[0] - 1;
  const int32_t *mem = P->conesub + P->conebeg[b];
  const int32_t L = P->coneend[b] - P->conebeg[b];
  if (P->conetype[b] != LRX_CT_RQUAD || L < 3) return 0;
  // The power of four nearest w: its square root, and so the factor's scale,
  // is a power of two, and the scaled entries keep their digits.
  const double rho = std::ldexp(1.0, 2 * (int32_t)std::lround(std::log2(w) / 2.0));
  const double old = P->blx[mem[0]];
  const double f = std::sqrt(rho / old);
  if (rho == old || !(f > 0.0) || !std::isfinite(f)) return 0;
  const int32_t y = mem[2];
  const int32_t first = P->asub[P->aptrb[y]], end = first + (L - 2);
  for (int32_t j = 0; j < numvar; j++)
    for (int64_t e = P->aptrb[j]; e < P->aptre[j]; e++)
      if (P->asub[e] >= first && P->asub[e] < end) P->aval[e] *= f;
  P->blx[mem[0]] = P->bux[mem[0]] = rho;
  return 1;
}

int32_t lyraxqo_reformulate(lyraxtask *task, int32_t multithread, lyraxqoconic *out, conicparam *par,
                            int32_t scaling, int32_t normcone) {
  sysenv *sys = lyraxsys_getsysenv(task);
  double start = 0.0, end = 0.0;
  lyraxsys_walltime(task, &start);
  lyraxlog_emitcallback(task, LRX_CALLBACK_BEGIN_QCQO_REFORMULATE);
  lyraxinfo_putdinf(task, LRX_DINF_QCQO_REFORMULATE_MAX_PERTURBATION, 0.0);
  lyraxinfo_putdinf(task, LRX_DINF_QCQO_REFORMULATE_WORST_CHOLESKY_DIAG_SCALING, 1.0);
  lyraxinfo_putdinf(task, LRX_DINF_QCQO_REFORMULATE_WORST_CHOLESKY_COLUMN_SCALING, 0.0);
  *out = lyraxqoconic{};
  out->objscale = 1.0;
  if (par) {
    // The conic road's settings, with the termination tolerances of quadratic problems.
    lyraxcoutil_fillconicparam(task, par, multithread);
    // A free choice solves the primal form first: the form analysis sends
    // small quadratic problems to the dual (DUALC1, DUALC2, DUALC8, GENHS28,
    // HS51 to HS53, HS76, QPTEST), where the cones that stand for the
    // quadratic terms stall or end short of the duals' accuracy (DUALC1
    // still stalls there, 2.2 above its optimum). The optimize driver solves
    // the dual form after a primal end that is no optimum of the task.
    if (par->solveform == 0) par->solveform = 1;
    par->nearrel = lyraxparam_getdpar(task, LRX_DPAR_INTPNT_QO_TOL_NEAR_REL);
    par->tolrelgap = lyraxparam_getdpar(task, LRX_DPAR_INTPNT_QO_TOL_REL_GAP);
    par->tolpfeas = lyraxparam_getdpar(task, LRX_DPAR_INTPNT_QO_TOL_PFEAS);
    par->toldfeas = lyraxparam_getdpar(task, LRX_DPAR_INTPNT_QO_TOL_DFEAS);
    par->tolmured = lyraxparam_getdpar(task, LRX_DPAR_INTPNT_QO_TOL_MU_RED);
    par->tolinfeas = lyraxparam_getdpar(task, LRX_DPAR_INTPNT_QO_TOL_INFEAS);
    // The factor's pivot tolerance stays at the starting 1e-14. Near the
    // optimum the cone of the objective's factor carries duals of the size
    // of the quadratic term (the dual of its fixed member is the optimal w),
    // and pivots raised to the primal form's cap of 1e-10 left directions
    // that missed the dual rows: QPCSTAIR, QSHARE2B and CVXQP3_M stalled
    // with the dual residual rising while the gap closed.
    par->maxpivtol = 1e-14;
  }

  int32_t numcon = 0, numvar = 0, sense = 0;
  int32_t r = LRX_getnumcon(task, &numcon);
  if (!r) r = LRX_getnumvar(task, &numvar);
  if (!r) r = LRX_getobjsense(task, &sense);
  const int32_t hasqcon = lyraxdat_hasqcon(task);
  int64_t size = 0;
  if (!r) r = LRX_getnumqobjnz64(task, &size);
  if (size < 0) size = 0;
  for (int32_t k = 0; k < numcon && hasqcon && !r; k++) {
    int64_t nq = 0;
    r = LRX_getnumqconknz64(task, k, &nq);
    if (nq > size) size = nq;
  }

  double maxpert = 0.0, worstdiag = 0.0, worstcol = 1.0;
  lyraxqofac *rec = nullptr;
  bsto *store = nullptr;
  int32_t *subi = nullptr, *subj = nullptr;
  double *qval = nullptr, *cobj = nullptr;
  int64_t *counter = nullptr;
  int32_t numblocks = 0, addrows = 0, addvars = 0;
  const double trunc = lyraxa_getatruncatetol(task);
  double psdtol = 0.0;
  if (!r) r = LRX_getdouparam(task, LRX_DPAR_SEMIDEFINITE_TOL_APPROX, &psdtol);

  if (!r && size > 0) {
    r = lyraxqo_faccreate(task, numvar, size, &rec);
    if (!r) {
      store = bsto_create(sys, 4 * (int64_t)numvar + 8);
      const bool ok = store && zeroed(sys, &subi, size) && zeroed(sys, &subj, size) && zeroed(sys, &qval, size) &&
                      (numvar == 0 || (zeroed(sys, &counter, numvar) && zeroed(sys, &cobj, numvar)));
      if (!ok) r = lrxres_report_err_space(__FILE__, __LINE__, task);
    }
    double cnorm = 0.0;
    if (!r && numvar > 0) r = LRX_getcslice(task, 0, numvar, cobj);
    for (int32_t j = 0; j < numvar && !r; j++) cnorm = std::fmax(cnorm, std::fabs(cobj[j]));

    // Stage 1: check, factor and park every block.
    for (int32_t b = 0; b <= (hasqcon ? numcon : 0) && !r; b++) {
      const int32_t k = b - 1;
      int64_t got = 0, surp = size;
      int32_t bk = LRX_BK_FR, negate = 0;
      double bl = 0.0, bu = 0.0;
      if (b == 0) {
        r = LRX_getqobj64(task, size, &surp, &got, subi, subj, qval);
        negate = sense == LRX_OBJECTIVE_SENSE_MAXIMIZE;
      } else {
        r = LRX_getconbound(task, k, &bk, &bl, &bu);
        if (r || bk == LRX_BK_FR) continue;
        r = LRX_getqconk64(task, k, size, &surp, &got, subi, subj, qval);
        negate = bk != LRX_BK_UP;
      }
      if (r || got == 0) continue;
      if (bk == LRX_BK_FX) {
        r = lrxres_report_err_nonlinear_equality(__FILE__, __LINE__, task, lyraxnam_getconname(task, k), k);
        break;
      }
      if (bk == LRX_BK_RA) {
        r = lrxres_report_err_nonlinear_ranged(__FILE__, __LINE__, task, lyraxnam_getconname(task, k), k);
        break;
      }
      double qmax = 0.0;
      for (int64_t t = 0; t < got; t++) {
        if (negate) qval[t] = -qval[t];
        qmax = std::fmax(qmax, std::fabs(qval[t]));
      }
      int32_t psd = 0;
      double pert = 0.0;
      r = lyraxqo_factorize(rec, numvar, got, subi, subj, qval, psdtol, trunc, &psd, &pert);
      if (r) break;
      if (!psd) {
        if (b == 0)
          r = negate ? lrxres_report_err_obj_q_not_nsd(__FILE__, __LINE__, task)
                     : lrxres_report_err_obj_q_not_psd(__FILE__, __LINE__, task);
        else
          r = bk == LRX_BK_UP
                  ? lrxres_report_err_con_q_not_psd(__FILE__, __LINE__, task, lyraxnam_getconname(task, k), k)
                  : lrxres_report_err_con_q_not_nsd(__FILE__, __LINE__, task, lyraxnam_getconname(task, k), k);
        break;
      }
      int32_t m = 0;
      const int32_t *colvar = nullptr, *rowidx = nullptr;
      const int64_t *colstart = nullptr;
      const double *values = nullptr;
      lyraxqo_facget(rec, &m, &colvar, &colstart, &rowidx, &values);
      // Diagonal spread and, per column led by its diagonal, the largest
      // off-diagonal entry relative to it.
      double dmax = 0.0, dmin = HUGE_VAL;
      bool alldiag = true;
      for (int32_t i = 0; i < m; i++) {
        const int64_t s = colstart[i], e = colstart[i + 1];
        if (s == e || rowidx[s] != colvar[i]) {
          alldiag = false;
          continue;
        }
        const double d = std::fabs(values[s]);
        if (d > 0.0) {
          dmax = std::fmax(dmax, d);
          dmin = std::fmin(dmin, d);
          for (int64_t p = s + 1; p < e; p++) worstcol = std::fmax(worstcol, std::fabs(values[p]) / d);
        }
      }
      if (dmax > 0.0) worstdiag = std::fmax(worstdiag, dmax / dmin);
      maxpert = std::fmax(maxpert, pert);
      for (int64_t p = 0; p < colstart[m]; p++) counter[rowidx[p]]++;
      int32_t norm = 0;
      if (b == 0) {
        norm = normcone && alldiag && cnorm == 0.0;
        if (!norm && scaling) out->objscale /= 1.0 + std::fmin(cnorm, qmax);
      }
      if (!parkblock(store, b, norm, m, colvar, colstart, rowidx, values)) {
        r = lrxres_report_err_space(__FILE__, __LINE__, task);
        break;
      }
      numblocks++;
      addrows += m;
      addvars += m + (norm ? 1 : 2);
    }

    // Stage 2: sizes and arrays.
    if (!r) {
      lyraxqoconic &P = *out;
      P.numcon = numcon + addrows;
      P.numvar = numvar + addvars;
      P.numcone = numblocks;
      P.varcap = P.numvar + P.numcon;
      int64_t S = 0;
      for (int32_t j = 0; j < numvar && !r; j++) {
        int32_t nz = 0;
        r = LRX_getacolnumnz(task, j, &nz);
        S += nz + counter[j];
      }
      P.maxnumanz = S + P.numcon + S / 3 + 1;
      const int64_t V = P.varcap, M = P.numcon, K = P.numcone;
      bool ok = true;
      auto need = [&](auto **a, int64_t n) {
        if (n > 0 && !zeroed(sys, a, n)) ok = false;
      };
      need(&P.c, V);
      need(&P.aptrb, V);
      need(&P.aptre, V);
      need(&P.asub, P.maxnumanz);
      need(&P.aval, P.maxnumanz);
      need(&P.bkc, M);
      need(&P.blc, M);
      need(&P.buc, M);
      need(&P.bkx, V);
      need(&P.blx, V);
      need(&P.bux, V);
      need(&P.conebeg, K);
      need(&P.coneend, K);
      need(&P.conetype, K);
      need(&P.conesub, addvars);
      need(&P.conofcon, (int64_t)numcon + 1);
      need(&P.qrowbeg, numcon);
      need(&P.qrowcnt, numcon);
      need(&P.skc, M);
      need(&P.skx, V);
      need(&P.skn, K);
      need(&P.xc, M);
      need(&P.xx, V);
      need(&P.y, M);
      need(&P.slc, M);
      need(&P.suc, M);
      need(&P.slx, V);
      need(&P.sux, V);
      need(&P.snx, V);
      if (!r && !ok) r = lrxres_report_err_space(__FILE__, __LINE__, task);
    }

    // Stage 3: fill.
    if (!r) {
      lyraxqoconic &P = *out;
      int64_t p = 0;
      for (int32_t j = 0; j < numvar && !r; j++) {
        int32_t nz = 0;
        r = LRX_getacol(task, j, &nz, P.asub + p, P.aval + p);
        P.aptrb[j] = p;
        P.aptre[j] = p + nz;
        p += nz + counter[j];
      }
      if (!r && numcon > 0) r = LRX_getconboundslice(task, 0, numcon, P.bkc, P.blc, P.buc);
      if (!r && numvar > 0) r = LRX_getvarboundslice(task, 0, numvar, P.bkx, P.blx, P.bux);
      double cfix = 0.0;
      if (!r) r = LRX_getcfix(task, &cfix);
      const double sign = sense == LRX_OBJECTIVE_SENSE_MAXIMIZE ? -1.0 : 1.0;
      for (int32_t j = 0; j < numvar; j++) P.c[j] = sign * P.objscale * cobj[j];
      P.objfix = sign * cfix * P.objscale;

      int32_t nextvar = numvar, nextrow = numcon, mem = 0;
      auto newvar = [&](int32_t bk, double bound, double cost) {
        const int32_t v = nextvar++;
        P.bkx[v] = bk;
        P.blx[v] = P.bux[v] = bound;
        P.c[v] = cost;
        P.aptrb[v] = P.aptre[v] = p;
        return v;
      };
      auto entry = [&](int32_t v, int32_t row, double val) {
        P.asub[P.aptre[v]] = row;
        P.aval[P.aptre[v]++] = val;
      };
      int64_t offset = 0;
      for (int32_t cb = 0; cb < numblocks && !r; cb++) {
        const blockview B = readblock(store, &offset);
        const int32_t k = B.h.block - 1, m = B.h.m, first = nextrow;
        P.conebeg[cb] = mem;
        const double s = k < 0 ? std::sqrt(std::fabs(P.objscale)) : 1.0;
        for (int32_t i = 0; i < m; i++) {
          const int64_t cs = readat<int64_t>(store, B.startoff, i), ce = readat<int64_t>(store, B.startoff, i + 1);
          for (int64_t e = cs; e < ce; e++) {
            const int32_t u = readat<int32_t>(store, B.rowoff, e);
            const double f = s * readat<double>(store, B.valoff, e);
            if (std::fabs(f) > trunc) entry(u, first + i, f);
          }
          P.bkc[first + i] = LRX_BK_FX;
        }
        nextrow += m;
        if (k >= 0) {
          const int32_t bk = P.bkc[k];
          P.qrowbeg[k] = first;
          P.qrowcnt[k] = m;
          P.conetype[cb] = LRX_CT_RQUAD;
          P.conesub[mem++] = newvar(LRX_BK_FX, 1.0, 0.0);
          const int32_t w = newvar(LRX_BK_FR, 0.0, 0.0);
          entry(w, k, bk == LRX_BK_UP ? 1.0 : -1.0);
          p = P.aptre[w];
          P.conesub[mem++] = w;
          P.conofcon[k + 1] = cb + 1;
          const double rhs = bk == LRX_BK_UP ? P.buc[k] : P.blc[k];
          P.bkc[k] = LRX_BK_FX;
          P.blc[k] = P.buc[k] = rhs;
        } else if (B.h.norm) {
          out->normobj = 1;
          P.conofcon[0] = cb + 1;
          P.conetype[cb] = LRX_CT_QUAD;
          P.conesub[mem++] = newvar(LRX_BK_FR, 0.0, 1.0);
        } else {
          P.conofcon[0] = cb + 1;
          P.conetype[cb] = LRX_CT_RQUAD;
          P.conesub[mem++] = newvar(LRX_BK_FX, 1.0, 0.0);
          P.conesub[mem++] = newvar(LRX_BK_FR, 0.0, 1.0);
        }
        for (int32_t i = 0; i < m; i++) {
          const int32_t yv = newvar(LRX_BK_FR, 0.0, 0.0);
          entry(yv, first + i, -1.0);
          p = P.aptre[yv];
          P.conesub[mem++] = yv;
        }
        P.coneend[cb] = mem;
      }
      SYSENV_ASSERT(sys, r || (p <= P.maxnumanz && nextvar == P.numvar && nextrow == P.numcon));
      // The conic method measures its gap in the task's objective units (a
      // norm-cone objective is half the square of the conic one: unscaled).
      if (par && !P.normobj) {
        par->objscale = 1.0 / P.objscale;
        par->objfix = P.objfix;
      }
    }
  }

  // End steps, also after an error.
  lyraxinfo_putdinf(task, LRX_DINF_QCQO_REFORMULATE_MAX_PERTURBATION, maxpert);
  lyraxinfo_putdinf(task, LRX_DINF_QCQO_REFORMULATE_WORST_CHOLESKY_DIAG_SCALING, worstdiag);
  lyraxinfo_putdinf(task, LRX_DINF_QCQO_REFORMULATE_WORST_CHOLESKY_COLUMN_SCALING, worstcol);
  bsto_delete(&store);
  SYSENV_FREE(sys, subi);
  SYSENV_FREE(sys, subj);
  SYSENV_FREE(sys, qval);
  SYSENV_FREE(sys, cobj);
  SYSENV_FREE(sys, counter);
  lyraxqo_facdestroy(task, &rec);
  lyraxsys_walltime(task, &end);
  lyraxinfo_putdinf(task, LRX_DINF_QCQO_REFORMULATE_TIME, end - start);
  const int32_t e = lyraxlog_emitcallback(task, LRX_CALLBACK_END_QCQO_REFORMULATE);
  return r ? r : e;
}

int32_t lyraxqo_conictask(lyraxtask *task, lyraxtask **newtask) {
  sysenv *sys = lyraxsys_getsysenv(task);
  SYSENV_ASSERT(sys, lyraxdat_hasconicdata(task) == 0);
  int32_t multi = 0, count = 1;
  int32_t r = LRX_getintparam(task, LRX_IPAR_INTPNT_MULTI_THREAD, &multi);
  if (!r && multi) r = LRX_getintparam(task, LRX_IPAR_NUM_THREADS, &count);
  if (!r) r = lyraxsys_setupthreads(lyraxsys_getenv(task), task, &count, 1, 0);
  if (r) return r;
  lyraxinfo_putiinf(task, LRX_IINF_INTPNT_NUM_THREADS, count);

  // The settings the reformulation fills are not used here.
  conicparam par;
  optconic_setdefaults(&par);
  lyraxqoconic P;
  r = lyraxqo_reformulate(task, count > 1 && multi, &P, &par, 0, 0);
  lyraxtask *t = nullptr;
  if (!r) r = LRX_maketask(lyraxsys_getenv(task), 0, 0, &t);
  if (!r) {
    *newtask = t;
    r = LRX_inputdata64(t, P.numcon, P.numvar, P.numcon, P.numvar, P.c, P.objfix, P.aptrb, P.aptre, P.asub, P.aval,
                        P.bkc, P.blc, P.buc, P.bkx, P.blx, P.bux);
  }
  for (int32_t b = 0; b < P.numcone && !r; b++)
    r = LRX_appendcone(t, P.conetype[b], 0.0, P.coneend[b] - P.conebeg[b], P.conesub + P.conebeg[b]);
  int32_t numvar = 0;
  if (!r) r = LRX_getnumvar(task, &numvar);
  for (int32_t j = 0; j < numvar && !r; j++) r = LRX_putvartype(t, j, lyraxdat_getvartype(task, j));
  lyraxqo_freeconic(task, &P);
  return r;
}
