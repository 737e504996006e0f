// Defaults of the simplex settings and the initial simplex state.
#include "simplex/simplex.h"

#include <cstring>

#include "cpub/sysenv.h"

namespace {

// Brings the settings and the state of a simplex run to their starting values. The settings are
// assigned member by member without clearing the record, whereas the state is zeroed as a whole
// and then given its nonzero values. simplex_initstate also resets the seed, so simplex_setseed
// has to come after it to have an effect.
template <typename T, int N>
void fill(T (&a)[N], T v) {
  for (int k = 0; k < N; k++) a[k] = v;
}

}  // namespace

void simplex_initsettings(simparam *par) {
  par->optimizer = 0;
  par->cleanoptimizer = 0;
  par->hotstart = 0;
  par->degen = 1;
  par->reformulation = 0;
  par->reserved0 = 0;
  par->scaling = 0;
  par->scalingmethod = 0;
  par->compress = 1;
  par->maximize = 0;
  par->savelu = 0;
  par->nonsingular = 1;
  par->solveform = 0;
  par->switchoptimizer = 0;
  par->reserved1 = 0;
  par->primalrestrict = 50;
  par->dualrestrict = 0;
  par->hotstartkeys = 0;
  par->nofactoruse = 0;
  par->exploitdupvec = 0;
  fill(par->crash, 0);
  fill(par->maxiter, 10000000);
  // T is deduced from the array and the value alike, so a double array needs 0.0; a plain 0 would
  // not compile.
  fill(par->maxtime, 0.0);
  fill(par->resetcounters, 0);
  fill(par->tuneA, 5);
  fill(par->tuneB, 1000);
  fill(par->maxsetbacks, 200);
  fill(par->finalchecks, 5);
  fill(par->selectifmethod, 0);
  fill(par->selection, 0);
  fill(par->refactorfreq, 0);
  fill(par->tolx, 1e-6);
  fill(par->tols, 1e-6);
  fill(par->tolpiv, 1e-6);
  // Both cuts start switched off; lowercut and uppercut get no value here, so whoever activates
  // one must set its value as well.
  par->lowercutactive = 0;
  par->uppercutactive = 0;
  par->reserved2 = 0;
  par->presolvelog = 0;
  par->presolveuse = 2;
  par->lindepuse = 0;
  par->lindepabstrh = 0;
  par->lindepreltrh = 0;
  par->elimmaxtries = -1;
  par->maxreductions = -1;
  par->presolvetolx = 1e-6;
  par->presolvetols = 1e-6;
  par->presolvetolaij = 1e-12;
  par->presolvetolabslindep = 1e-6;
  par->presolvetolrellindep = 1e-10;
  par->debuglevel = 0;
  par->reserved3 = 0;
  par->logswitch = 0;
  par->boundresetlog = 0;
  par->timing = 0;
  fill(par->logfreq, 0);
  fill(par->logfreq2, 0);
  par->lutolrelpiv = 0.001;
  par->relaxation = 0;
  par->atrebuilt = 0;
  par->freshpair = 0;
}

double simplex_initstate(sysenv *, simstat *stat) {
  double kindstart[SIMPLEX_NUMKINDS];
  int32_t hotflag[SIMPLEX_NUMKINDS];
  // Saved before the memset, which would wipe them, and copied back right after.
  memcpy(kindstart, stat->kindstart, sizeof kindstart);
  memcpy(hotflag, stat->hotflag, sizeof hotflag);
  memset(static_cast<void *>(stat), 0, sizeof *stat);
  memcpy(stat->kindstart, kindstart, sizeof kindstart);
  memcpy(stat->hotflag, hotflag, sizeof hotflag);
  for (int32_t k = 0; k < SIMPLEX_NUMKINDS; k++) {
    // Timers and big integers also go through their own zeroing calls, so their zero need not be
    // all-zero bytes.
    sysenv_timezero(&stat->kindmark[k]);
    for (int32_t t = 0; t < SIMPLEX_NUMTIMERS; t++) sysenv_timezero(&stat->timers[k][t]);
  }
  for (int32_t w = 0; w < SIMPLEX_NUMWORK; w++) bigint_zero(&stat->work[w]);
  // The nonzero values must follow the memset.
  stat->keepresult = 1;
  stat->dualizecheck = 1;
  stat->dualizechoice = 3;
  fill(stat->optflags, 1);
  stat->seed = 23456;
  return 0.0;
}

void simplex_setseed(simstat *stat, int32_t seed) { stat->seed = seed; }
