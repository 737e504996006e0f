// The entry of the conic interior-point optimizer: the state in its frame,
// the cone column structure, the problem scaling, the normal-equation
// factorization's set-up, the main loop, the division by tau and the
// teardown on every path.
#include <cstring>

#include "cpub/bigint.h"
#include "cpub/parallel.h"
#include "cpub/spmat.h"
#include "homo/intpnt.h"
#include "homo/intpntco.h"
#include "homo/ipfac.h"
#include "math/mathenv.h"

void intpnt(sysenv *env, bufenv *pool, bufenv *zpool, mathenv *math, const char *taskname, const intpntparam *param,
            double cfix, int32_t numcon, int32_t numcone, int32_t numvar, int32_t numbarvar, int32_t numloli,
            int32_t numrali, int32_t numloco, int32_t numupco, int32_t numraco, int32_t numextra,
            const int32_t *conecount, const int32_t *conegroup1count, const int32_t *conestart,
            const int32_t *numlocok, const int32_t *numupcok, const int32_t *numracok, const int32_t *numfxcok,
            const int32_t *coneslackstart, const int32_t *coneaux, const int32_t *extraindex,
            const int32_t *coneslackptr, const int32_t *coneslacklist, const double *powalpha,
            const int32_t *barvardim, double *c, mosm *barc, spmat *a, spmat *at, mosm *bara, double *b, double *bnd,
            const double *extra, int32_t *prosta, int32_t *solsta, int32_t *slackflag, int32_t *coneflag, double *x,
            double *barx, double *slack, double *y, double *slackdual, double *extradual, double *s, double *bars,
            double *slackdual2, ipstat *stat, void *cbhandle, intpnt_progressfn cbfunc) {
  SYSENV_ASSERT(env, numcone >= 0);
  if (numcone > 0) {
    SYSENV_ASSERT(env, conestart && coneslackptr && coneslacklist);
    SYSENV_ASSERT(env, conecount[5] == 0 || powalpha);
  }
  *prosta = *solsta = 0;
  ipstat_resettables(stat);
  const int32_t sum = numcone > 0 ? conecount[1] + conecount[2] + conecount[3] + conecount[5] : 0;
  if (sum != numcone) sysenv_fatalerror(env, __FILE__, __LINE__, "numcone: %d != numcones: %d", numcone, sum);

  intpntco st{};
  int32_t status = 0;
  // Without cones the cone part starts after the bounded variables.
  const int32_t nocones = numloli + numrali;
  st.env = env;
  st.mathenv = math;
  st.numcon = numcon;
  st.numcone = numcone;
  st.numvar = numvar;
  st.numbarvar = numbarvar;
  st.numloli = numloli;
  st.numrali = numrali;
  st.numloco = numloco;
  st.numupco = numupco;
  st.numraco = numraco;
  st.numextra = numextra;
  for (int32_t t = 0; t < 6; t++) {
    st.conecount[t] = numcone > 0 ? conecount[t] : 0;
    st.conegroup1count[t] = numcone > 0 && conegroup1count ? conegroup1count[t] : 0;
  }
  st.conestart = conestart ? conestart : &nocones;
  st.numlocok = numlocok;
  st.numupcok = numupcok;
  st.numracok = numracok;
  st.numfxcok = numfxcok;
  st.coneslackstart = coneslackstart;
  st.coneaux = coneaux;
  st.extraindex = extraindex;
  st.coneslackptr = coneslackptr;
  st.coneslacklist = coneslacklist;
  st.powalpha = powalpha;
  st.barvardim = barvardim;
  st.c = c;
  st.barc = barc;
  st.cfix = cfix;
  st.a = a;
  st.at = at;
  st.bara = bara;
  st.b = b;
  st.bnd = bnd;
  st.extra = extra;
  st.param = *param;
  st.stat = stat;
  st.slackflag = slackflag;
  st.coneflag = coneflag;
  st.x = x;
  st.barx = barx;
  st.slack = slack;
  st.y = y;
  st.slackdual = slackdual;
  st.extradual = extradual;
  st.s = s;
  st.bars = bars;
  st.slackdual2 = slackdual2;

  // Problem statistics.
  int32_t dmax = 0;
  for (int32_t j = 0; j < numbarvar; j++)
    if (barvardim[j] > dmax) dmax = barvardim[j];
  const int32_t stats[][2] = {{1, numcon}, {2, numvar}, {3, numbarvar}, {4, numloli}, {5, numloli + numrali},
                              {7, numextra}, {8, numcone}, {9, numcone > 0 ? conestart[numcone] - conestart[0] : 0},
                              {10, numloco + numraco}, {11, st.conecount[1]}, {12, st.conecount[2]},
                              {13, st.conecount[3]}, {14, st.conecount[5]}, {17, dmax}};
  for (const auto &e : stats) ipstat_setint(stat, e[0], e[1]);

  // Block starts, cone columns, the semidefinite index counts.
  int64_t *starts = SYSENV_CALLOC(env, int64_t, 3 * ((int64_t)numbarvar + 1));
  int32_t *cols = SYSENV_ALLOC(env, int32_t, 3 * (int64_t)numvar + 1);
  int64_t *sdpcount = numbarvar > 0 ? SYSENV_CALLOC(env, int64_t, (int64_t)numbarvar + 1) : nullptr;
  int32_t *wcolflag = nullptr;
  intpnt_scaling sc{};
  bool conecols = false;
  if (!starts || !cols || (numbarvar > 0 && !sdpcount)) status = 1;
  if (status == 0) {
    st.barvardimstart = starts;
    st.barvarpackstart = starts + numbarvar + 1;
    st.barvarsquarestart = starts + 2 * ((int64_t)numbarvar + 1);
    intpntco_blockstarts(&st);
    st.numtasks = 1;
    if (st.param.multithread) {
      const int32_t w = parallel_getnumworkers();
      st.numtasks = w == 1 ? 1 : 2 * w;
    }
    math->statusinit(math, st.numtasks > 1, &st.kernelstatus);
    int32_t *colinclude = cols, *colgroup = cols + numvar;
    for (int32_t j = 0; j < numvar; j++) {
      colinclude[j] = 1;
      colgroup[j] = j;
    }
    const double t = intpntco_clockstart(&st);
    if (intpnt_conecolumns(&st, &wcolflag, colinclude, colgroup) != 0)
      status = 1;
    else
      conecols = true;
    if (st.param.timinglevel > 0) {
      double now = 0.0;
      sysenv_walltime(env, &now);
      *ipstat_gettimer(stat, 2) += now - t;
    }
    if (status == 0 && numbarvar > 0 && intpnt_sdpcount(&st, sdpcount) != 0) status = 1;
  }
  // A quadratic cone whose head has no entries and no cost only bounds free
  // variables (the cone that the canonical form gathers them in). Its scaling
  // grows without limit as the method converges and swamps the normal
  // matrix on every row its members touch, so that the remaining pivots
  // there drown in rounding; with densefree its members are kept out of the
  // sparse factor and enter through the dense low-rank stage, as long as
  // that stage stays cheap (its work grows with the square of their number).
  // A larger such cone stays in the sparse factor with its weight capped
  // there (intpntco::capcone): at kFreeCapReg (in the scaled problem) the
  // capped factor still takes its pivots where the true weight, 1e10 and
  // more near the end, makes the factor fail, and the refinement of the
  // directions recovers what the cap takes.
  constexpr int32_t kMaxDenseFree = 1500;
  constexpr double kFreeCapReg = 1e-5;
  int32_t *forced = cols + 2 * (int64_t)numvar;
  bool anyforced = false;
  if (status == 0 && st.param.densefree) {
    for (int32_t j = 0; j < numvar; j++) forced[j] = 0;
    for (int32_t k = 0; k < st.conegroup1count[1]; k++) {
      const int32_t head = st.conestart[k];
      if (a->end[head] > a->beg[head] || st.c[head] != 0.0) continue;
      if (st.conestart[k + 1] - head - 1 > kMaxDenseFree) {
        if (!(st.capreg > 0.0)) st.capcone = k, st.capreg = kFreeCapReg;
        continue;
      }
      for (int32_t j = head + 1; j < st.conestart[k + 1]; j++) forced[j] = 1, anyforced = true;
    }
  }
  if (status == 0 && st.param.scaling) {
    double t = 0.0;
    if (st.param.timinglevel > 1) sysenv_walltime(env, &t);
    if (intpnt_scale(&st, sdpcount, &sc) != 0) status = 1;
    if (st.param.timinglevel > 1) {
      double now = 0.0;
      sysenv_walltime(env, &now);
      *ipstat_gettimer(stat, 1) += now - t;
      ipstat_setcallcount(stat, 1, 1);
    }
  }

  intpnt_factorprogressdata progress{cbhandle, cbfunc, 0, env, stat};
  int32_t r = 0;
  if (status == 0) {
    int32_t nc1 = 0, nc2 = 0;
    int64_t nz1 = 0, nz2 = 0;
    intpnt_conecolcount(&st, &nc1, &nz1, &nc2, &nz2);
    st.ipfac = ipfac_create(env, pool, zpool, math, nullptr, st.param.multithread, numcon, numvar, numbarvar, nc1,
                            nc2, 0);
    if (!st.ipfac) status = 1;
  }
  if (status == 0) {
    ipfac *F = st.ipfac;
    ipfac_setname(F, taskname ? taskname : "");
    ipfac_setiparam(F, 5, st.param.offcoltrh != 0 ? 1 : 0);
    ipfac_setiparam(F, 7, 0);
    ipfac_setiparam(F, 8, 0);
    ipfac_setiparam(F, 2, 0);
    ipfac_setcallback(F, &progress, intpnt_factorprogress);
    ipfac_setiparam(F, 3, st.param.gpnumseeds);
    ipfac_setiparam(F, 2, st.param.timinglevel);
    ipfac_setordermethod(F, st.param.ordermethod >= 1 && st.param.ordermethod <= 5 ? st.param.ordermethod : 0);
    if (anyforced) ipfac_setforcedense(F, forced);
    r = F->op.setup(F, cols, cols + numvar, wcolflag, st.wcols, st.wcols2, st.wcols3, a, at, bara, barc);
    intpnt_storefacstat(env, stat, ipfac_getbiinf(F), ipfac_getiinf(F), ipfac_getlinf(F), ipfac_gettimercounts(F),
                        ipfac_gettimers(F));
    // A stop during the set-up answers with what the progress function said:
    // the time limit or the caller's stop.
    if (r == 1)
      status = 1;
    else if (r == 2)
      status = progress.stopcode != 0 ? progress.stopcode : 6;
    else if (r != 0)
      status = 12;
  }
  if (status == 0) {
    st.cbhandle = cbhandle;
    st.cbfunc = cbfunc;
    for (int32_t k = 0; k < numcone; k++) coneflag[k] = -1;
    intpntco_solve(&st);
    *prosta = st.prosta;
    *solsta = st.solsta;
    status = progress.stopcode != 0 ? progress.stopcode : st.resp;
    const double f = st.prosta >= 4 && st.prosta <= 7 ? 1.0 : 1.0 / st.tau;
    const int64_t P = numbarvar > 0 ? st.barvarsize : 0;
    const int32_t nb = intpntco_numslack(&st), nf = numvar - numloli - numrali;
    auto scale = [f](int64_t len, double *v) {
      for (int64_t i = 0; i < len; i++) v[i] *= f;
    };
    scale(numvar, x);
    scale(P, barx);
    scale(nb, slack);
    scale(numcon, y);
    scale(nb, slackdual);
    scale(numextra, extradual);
    scale(nf, s);
    scale(P, bars);
    scale(nb, slackdual2);
  }
  if (sc.active) {
    double t = 0.0;
    if (st.param.timinglevel > 1) sysenv_walltime(env, &t);
    intpnt_unscale(&st, &sc);
    if (st.param.timinglevel > 1) {
      double now = 0.0;
      sysenv_walltime(env, &now);
      *ipstat_gettimer(stat, 5) += now - t;
      ipstat_setcallcount(stat, 5, 1);
    }
  } else {
    intpnt_freescaling(&st, &sc);
  }
  if (st.ipfac) ipfac_destroy(&st.ipfac);
  if (conecols) intpnt_freeconecolumns(&st, &wcolflag);
  if (starts) sysenv_free(env, __FILE__, __LINE__, starts);
  if (cols) sysenv_free(env, __FILE__, __LINE__, cols);
  if (sdpcount) sysenv_free(env, __FILE__, __LINE__, sdpcount);
  stat->resp = status;
}
