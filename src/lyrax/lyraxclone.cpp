// Cloning of a task. The clone is made with LRX_maketask and filled through
// the same exported functions a caller would use, in a fixed order: capacities,
// stored symmetric matrices, dimensions, parameters, linear data, quadratic
// terms, cones, matrix variables with their coefficients, names and finally
// the solutions (last, so that no later put lowers their statuses).
#include "lyrax/lyraxclone.h"

#include "cpub/sossm.h"
#include "cpub/sysenv.h"
#include "lyrax.h"
#include "lyrax/lrxres.h"
#include "lyrax/lyraxa.h"
#include "lyrax/lyraxbarcnbara.h"
#include "lyrax/lyraxbuf.h"
#include "lyrax/lyraxdat.h"
#include "lyrax/lyraxdef.h"
#include "lyrax/lyraxnam.h"
#include "lyrax/lyraxparam.h"
#include "lyrax/lyraxq.h"
#include "lyrax/lyraxsol.h"

namespace {

// Capacities of the source (besides the item counts, which the record holds).
struct sourcecaps {
  int32_t maxnumcon, maxnumvar, maxnumcone;
  int64_t maxnumanz, maxnumqnz;
};

// Remote host, truncation tolerance and the capacities that LRX_maketask does not set.
int32_t copysettings(lyraxtask *clone, lyraxtask *src, const sourcecaps &caps) {
  clone->optstart = src->optstart;
  int32_t r = LRX_putfarsolverhost(clone, src->farhost);
  if (!r) r = LRX_putatruncatetol(clone, lyraxa_getatruncatetol(src));
  // LRX_putmaxnumanz adds room for the constraints to what it is given, so the
  // clone is asked for the difference between the source's capacity and the
  // one it was made with; it then reads back the source's capacity.
  if (!r) {
    const int64_t made = lyraxa_getmaxnumanz(clone);
    r = LRX_putmaxnumanz(clone, caps.maxnumanz > made ? caps.maxnumanz - made : 0);
  }
  if (!r) r = LRX_putmaxnumcone(clone, caps.maxnumcone);
  if (!r) r = LRX_putmaxnumqnz(clone, caps.maxnumqnz);
  return r;
}

// The registered symmetric matrices, kept under their indices.
int32_t copysymmats(lyraxtask *clone, lyraxtask *src) {
  const sossm *store = lyraxdat_getsymmatstore(src);
  if (!store) return 0;
  sossm *copy = sossm_clone(clone->sys, store);
  if (!copy) return lrxres_report_err_space(__FILE__, __LINE__, clone);
  lyraxdat_setsymmatstore(clone, copy);
  return 0;
}

// Objective, bounds, variable types, the columns of A and the objective sense.
// The bounds go through the slice putters, so they are checked and brought to
// normal form again on the clone.
int32_t copylinear(lyraxtask *clone, lyraxtask *src, int32_t *colsub, double *colval) {
  const int32_t numcon = src->numcon, numvar = src->numvar;
  int32_t r = 0;
  if (numvar > 0) r = LRX_putcslice(clone, 0, numvar, lyraxdat_getc(src));
  if (!r) r = LRX_putcfix(clone, lyraxdat_getcfix(src));
  if (!r && numcon > 0)
    r = LRX_putconboundslice(clone, 0, numcon, lyraxdat_getbkc(src), lyraxdat_getblc(src), lyraxdat_getbuc(src));
  if (!r && numvar > 0)
    r = LRX_putvarboundslice(clone, 0, numvar, lyraxdat_getbkx(src), lyraxdat_getblx(src), lyraxdat_getbux(src));
  for (int32_t j = 0; !r && j < numvar; j++) {
    int32_t type = LRX_VAR_TYPE_CONT;
    r = LRX_getvartype(src, j, &type);
    if (!r) r = LRX_putvartype(clone, j, type);
  }
  for (int32_t j = 0; !r && j < numvar; j++) {
    int32_t nz = 0;
    r = LRX_getacol(src, j, &nz, colsub, colval);
    if (!r && nz > 0) r = LRX_putacol(clone, j, nz, colsub, colval);
  }
  if (!r) {
    int32_t sense = LRX_OBJECTIVE_SENSE_MINIMIZE;
    r = LRX_getobjsense(src, &sense);
    if (!r) r = LRX_putobjsense(clone, sense);
  }
  return r;
}

// Triplet arrays of n entries in the clone's memory; 1051 when they cannot be had.
struct triplets {
  int32_t *subi = nullptr;
  int32_t *subj = nullptr;
  double *val = nullptr;
};

int32_t taketriplets(lyraxtask *clone, int64_t n, triplets *t) {
  t->subi = static_cast<int32_t *>(LRX_calloctask(clone, (size_t)n, sizeof(int32_t)));
  t->subj = static_cast<int32_t *>(LRX_calloctask(clone, (size_t)n, sizeof(int32_t)));
  t->val = static_cast<double *>(LRX_calloctask(clone, (size_t)n, sizeof(double)));
  if (t->subi && t->subj && t->val) return 0;
  return lrxres_report_err_space(__FILE__, __LINE__, clone);
}

void freetriplets(lyraxtask *clone, triplets *t) {
  LRX_freetask(clone, t->subi);
  LRX_freetask(clone, t->subj);
  LRX_freetask(clone, t->val);
  *t = triplets();
}

// The objective's and every constraint's quadratic terms.
int32_t copyquadratic(lyraxtask *clone, lyraxtask *src) {
  triplets t;
  int32_t r = 0;
  const int32_t numqobj = lyraxdat_getnumqobjnz(src);
  if (numqobj > 0) {
    int32_t surp = numqobj, n = 0;
    r = taketriplets(clone, numqobj, &t);
    if (!r) r = LRX_getqobj(src, numqobj, &surp, &n, t.subi, t.subj, t.val);
    if (!r) r = LRX_putqobj(clone, n, t.subi, t.subj, t.val);
    freetriplets(clone, &t);
  }
  int32_t most = 0;
  for (int32_t k = 0; !r && k < src->numcon; k++) {
    int32_t n = 0;
    r = LRX_getnumqconknz(src, k, &n);
    if (n > most) most = n;
  }
  if (!r && most > 0) {
    r = taketriplets(clone, most, &t);
    for (int32_t k = 0; !r && k < src->numcon; k++) {
      int32_t count = 0, surp = most, n = 0;
      r = LRX_getnumqconknz(src, k, &count);
      if (r || count == 0) continue;
      r = LRX_getqconk(src, k, most, &surp, &n, t.subi, t.subj, t.val);
      if (!r) r = LRX_putqconk(clone, k, n, t.subi, t.subj, t.val);
    }
    freetriplets(clone, &t);
  }
  return r;
}

// Cones in order, so that they keep their indices.
int32_t copycones(lyraxtask *clone, lyraxtask *src) {
  if (src->numcone <= 0) return 0;
  auto *members = static_cast<int32_t *>(LRX_calloctask(clone, (size_t)src->numvar, sizeof(int32_t)));
  if (!members) return lrxres_report_err_space(__FILE__, __LINE__, clone);
  int32_t r = 0;
  for (int32_t k = 0; !r && k < src->numcone; k++) {
    int32_t type = 0, count = 0;
    double par = 0.0;
    r = LRX_getcone(src, k, &type, &par, &count, members);
    if (!r) r = LRX_appendcone(clone, type, par, count, members);
  }
  LRX_freetask(clone, members);
  return r;
}

// Matrix variables one by one, so that they keep their indices and orders,
// then copies of the source's barC and barA stores, whose entries refer to the
// symmetric matrices already copied under the same indices.
int32_t copybarvars(lyraxtask *clone, lyraxtask *src) {
  const int32_t num = lyraxdat_getnumbarvar(src);
  if (num <= 0) return 0;
  int32_t r = LRX_putmaxnumbarvar(clone, lyraxdat_getmaxnumbarvar(src));
  for (int32_t j = 0; !r && j < num; j++) {
    int32_t dim = 0;
    r = LRX_getdimbarvarj(src, j, &dim);
    if (!r) r = LRX_appendbarvars(clone, 1, &dim);
  }
  if (!r) r = lyraxbarcnbara_clonebarc(clone, src);
  if (!r) r = lyraxbarcnbara_clonebara(clone, src);
  return r;
}

// The task name, the objective name and every item name.
int32_t copynames(lyraxtask *clone, lyraxtask *src) {
  const char *taskname = lyraxnam_gettaskname(src);
  int32_t r = LRX_puttaskname(clone, taskname ? taskname : "");
  if (!r) r = LRX_putobjname(clone, lyraxnam_getobjname(src));
  for (int32_t i = 0; !r && i < src->numcon; i++) {
    const char *name = lyraxnam_getconname(src, i);
    if (name[0]) r = LRX_putconname(clone, i, name);
  }
  for (int32_t j = 0; !r && j < src->numvar; j++) {
    const char *name = lyraxnam_getvarname(src, j);
    if (name[0]) r = LRX_putvarname(clone, j, name);
  }
  for (int32_t k = 0; !r && k < src->numcone; k++) {
    const char *name = lyraxnam_getconename(src, k);
    if (name[0]) r = LRX_putconename(clone, k, name);
  }
  for (int32_t j = 0; !r && j < src->numbarvar; j++) {
    const char *name = lyraxnam_getbarvarname(src, j);
    if (name[0]) r = LRX_putbarvarname(clone, j, name);
  }
  return r;
}

// Everything after the clone was made, in order; the first error ends it.
int32_t fill(lyraxtask *clone, lyraxtask *src, const sourcecaps &caps) {
  int32_t r = copysettings(clone, src, caps);
  if (!r) r = copysymmats(clone, src);
  if (!r) r = LRX_appendvars(clone, src->numvar);
  if (!r) r = LRX_appendcons(clone, src->numcon);
  if (r) return r;

  // One column of A at a time passes through the clone's scratch.
  const int32_t colcap = caps.maxnumcon > caps.maxnumvar ? caps.maxnumcon : caps.maxnumvar;
  void *colsub = nullptr, *colval = nullptr;
  lyraxbuf_take(__FILE__, __LINE__, clone, (uint64_t)colcap, (int32_t)sizeof(int32_t), 0, &colsub, &r);
  lyraxbuf_take(__FILE__, __LINE__, clone, (uint64_t)colcap, (int32_t)sizeof(double), 0, &colval, &r);
  if (!r) r = lyraxparam_copyparams(clone, src);
  if (!r) r = copylinear(clone, src, static_cast<int32_t *>(colsub), static_cast<double *>(colval));
  lyraxbuf_release(clone, (int32_t)sizeof(int32_t), 0, &colsub);
  lyraxbuf_release(clone, (int32_t)sizeof(double), 0, &colval);

  if (!r) r = copyquadratic(clone, src);
  if (!r) r = copycones(clone, src);
  if (!r) r = copybarvars(clone, src);
  if (!r) r = copynames(clone, src);
  if (!r) r = lyraxsol_copysolutions(clone, src);
  return r;
}

}  // namespace

extern "C" {

LRXrescodee LRX_clonetask(LRXtask_t task, LRXtask_t *clone) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  if (!clone) return lrxres_report_err_null_pointer(__FILE__, __LINE__, task, "clone");
  *clone = nullptr;
  sourcecaps caps;
  caps.maxnumcon = lyraxdat_getmaxnumcon(task);
  caps.maxnumvar = lyraxdat_getmaxnumvar(task);
  caps.maxnumcone = lyraxdat_getmaxnumcone(task);
  caps.maxnumanz = lyraxa_getmaxnumanz(task);
  caps.maxnumqnz = lyraxdat_getmaxnumqnz(task);
  r = LRX_maketask(task->env, caps.maxnumcon, caps.maxnumvar, clone);
  if (r) return r;
  // A partly built clone stays with the caller, who deletes it.
  return fill(*clone, task, caps);
}

}  // extern "C"
