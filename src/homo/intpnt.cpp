// Settings, statistics and the factorization's progress adapter of the conic
// interior-point method.
#include "homo/intpnt.h"

#include <atomic>
#include <cstring>

#include "cpub/strenv.h"
#include "homo/homslv.h"

// Assigns every field except purify, so a caller that reads purify has to set it separately. Call
// this first and then overwrite individual settings, because a later call would discard them.
void intpnt_setdefaults(intpntparam *p) {
  p->maxiter = 200;
  p->loglevel = 0;
  p->multithread = 0;
  p->ordermethod = 0;
  p->gpnumseeds = 0;
  p->offcoltrh = 30;
  p->scaling = 1;
  p->nearrel = 100.0;
  p->tolpfeas = 1e-10;
  p->toldfeas = 1e-10;
  p->tolrelgap = 1e-8;
  p->tolmured = 1e-8;
  p->tolinfeas = 1e-8;
  p->tolpath = 1e-8;
  p->tolstepsize = 1e-10;
  p->hotstartprimal = 0;
  p->hotstartdual = 0;
  p->startpoint = 2;
  p->tolpsafe = 1.0;
  p->toldsafe = 1.0;
  p->tolrelstep = 0.9999;
  p->maxnumcor = -1;
  p->objscale = 1.0;
  p->objfix = 0.0;
  p->maxpivtol = 1e-10;
  p->objerrfactor = 1.0;
  p->densefree = 0;
  p->timinglevel = 0;
}

// The doubles are addressed from 1: k = 1 reads dinf[0] and k = 34 reads dinf[33], so k = 0 would
// fall before the array. The other tables below take their index unshifted.
double ipstat_getdouble(const ipstat *st, int32_t k) { return st->dinf[k - 1]; }
void ipstat_setdouble(ipstat *st, int32_t k, double v) { st->dinf[k - 1] = v; }
int32_t ipstat_getint(const ipstat *st, int32_t i) { return st->ipints[i]; }
void ipstat_setint(ipstat *st, int32_t i, int32_t v) { st->ipints[i] = v; }
int64_t ipstat_getwide(const ipstat *st, int32_t i) { return st->ipwides[i]; }
void ipstat_setwide(ipstat *st, int32_t i, int64_t v) { st->ipwides[i] = v; }
// Returns a pointer into the record, not a copy: writing through it changes the statistics, and it
// is valid only as long as st is.
bigint *ipstat_getcounter(ipstat *st, int32_t i) { return &st->ipcounters[i]; }
void ipstat_setcounter(ipstat *st, int32_t i, const bigint *v) { bigint_copy(&st->ipcounters[i], v); }
double *ipstat_gettimer(ipstat *st, int32_t i) { return &st->iptimers[i]; }
void ipstat_settimer(sysenv *, ipstat *st, int32_t i, const double *t) { sysenv_timecopy(&st->iptimers[i], t); }
void ipstat_setcallcount(ipstat *st, int32_t i, int32_t v) { st->ipcallcounts[i] = v; }

// Counters and timers are cleared through the functions of their own types, the plain integer
// tables by their whole byte size.
void ipstat_resettables(ipstat *st) {
  memset(st->ipints, 0, sizeof st->ipints);
  memset(st->ipwides, 0, sizeof st->ipwides);
  for (int32_t i = 0; i < IPSTAT_NUMCOUNTERS; i++) bigint_zero(&st->ipcounters[i]);
  for (int32_t i = 0; i < IPSTAT_NUMTIMERS; i++) sysenv_timezero(&st->iptimers[i]);
  memset(st->ipcallcounts, 0, sizeof st->ipcallcounts);
}

// Time and count are two separate atomic additions, so a concurrent reader may see the new time
// with the old count. The plain setters and ipstat_resettables are not atomic and must not touch
// the same entry while bodies are adding to it.
void ipstat_timeradd(ipstat *st, int32_t i, double elapsed) {
  std::atomic_ref<double>(st->iptimers[i]).fetch_add(elapsed);
  std::atomic_ref<int32_t>(st->ipcallcounts[i]).fetch_add(1);
}

namespace {

struct statname {
  int32_t index;
  const char *name;
};

const statname kIntNames[] = {
    {1, "# con"}, {2, "# var"}, {29, "# iter ref. steps"}, {31, "# mul. cor. computed"}, {32, "# mul. cor. employed"},
};

// The index is stored with each name because the numbering has gaps. Timer 7, for instance, is
// filled from the factorization but has no entry here, so it is displayed as "7".
const statname kTimerNames[] = {
    {1, "Scaling"},
    {2, "Setup W"},
    {3, "Factor setup"},
    {4, "Solver"},
    {5, "Unscaling"},
    {6, "Total"},
    {8, "Order"},
    {10, "Order GP"},
    {12, "Solver loging"},
    {13, "Solver init. iter."},
    {14, "Solver init. scaling"},
    {15, "Check termination"},
    {16, "Solver factor"},
    {17, "Solver init. dir."},
    {18, "Solver aff. step size"},
    {19, "Solver init. cor."},
    {20, "Solver Search dir."},
    {21, "Solver update sol."},
    {23, "Schur"},
    {24, "hat Schur"},
    {25, "Schur push"},
    {26, "Schur pull"},
    {27, "bar Schur"},
    {30, "Sparse L factor"},
    {31, ". update last"},
    {32, ". factor last"},
    {33, "Factor dense L factor"},
    {43, "Solve"},
    {46, "EVD"},
    {47, "SVD"},
    {48, "A*x"},
    {49, "barA*barx"},
    {50, "y*A"},
    {51, "y*barA"},
    {52, "Multiply W"},
    {53, "BARW"},
    {54, "Step to boundary"},
    {55, "Solve skew symmetric"},
    {56, "Solve augmented sys."},
    {57, "Validated update"},
    {58, "Update NT Scaling"},
    {59, "SDP OPROD"},
    {60, "BARPROJ"},
    {61, "Compute feas"},
    {62, "Update feas"},
    {63, "Iterative refinement"},
    {64, "mul. cor."},
};

// Linear search for the index, with N deduced from the array so that a table can grow without a
// separate length. In kIntNames, index 2 gives "# var" and index 3, which is absent, gives "3".
template <size_t N>
int32_t writename(const statname (&table)[N], int32_t i, size_t size, char *buffer) {
  for (const statname &e : table)
    if (e.index == i) return strenv_snprintf(size, buffer, "%s", e.name);
  return strenv_snprintf(size, buffer, "%d", i);
}

// Target <- source pairs of the factorization's statistics.
struct pair {
  // to indexes the table in ipstat, from the array delivered by the factorization; the two
  // numberings are unrelated.
  int32_t to, from;
};
// Targets 1 to 23 occur once each, though not in order. The highest source is 37, so the counters
// passed in need at least 38 entries.
const pair kCounterPairs[] = {{1, 1},   {2, 4},   {3, 2},   {4, 5},   {5, 6},   {6, 7},   {7, 8},   {8, 12},
                              {9, 16},  {10, 18}, {11, 19}, {12, 20}, {13, 21}, {22, 36}, {23, 37}, {14, 24},
                              {15, 22}, {16, 23}, {17, 25}, {18, 28}, {19, 29}, {20, 30}, {21, 31}};
const pair kWidePairs[] = {{2, 14}, {3, 15}, {4, 2}, {5, 3}, {6, 6}, {7, 7}};
// The highest source is 139, so at least 140 timers must be passed in. Targets missing here, such
// as 38, 40 and 41, keep their values.
const pair kTimerPairs[] = {{3, 67},  {7, 97},  {8, 101}, {9, 102}, {10, 105}, {23, 3},  {24, 4},  {25, 11},
                            {26, 9},  {27, 16}, {28, 21}, {29, 22}, {30, 26},  {31, 27}, {32, 28}, {33, 56},
                            {43, 2},  {44, 136}, {45, 139}, {34, 48}, {35, 49}, {36, 51}, {37, 53}, {39, 58},
                            {42, 60}};

}  // namespace

int32_t ipstat_intname(int32_t i, size_t size, char *buffer) { return writename(kIntNames, i, size, buffer); }
int32_t ipstat_timername(int32_t i, size_t size, char *buffer) { return writename(kTimerNames, i, size, buffer); }

// Values are overwritten, not accumulated, so calling this at each progress event does not count
// anything twice. Anything ipstat_timeradd had put into one of the target timers would be lost.
void intpnt_storefacstat(sysenv *env, ipstat *st, const bigint *counters, const int32_t *ints,
                         const int64_t *wides, const int32_t *callcounts, const double *timers) {
  st->ipints[24] = ints[2];
  st->ipints[26] = callcounts[1];
  st->ipints[27] = callcounts[2];
  // Moves ints[3] to ints[8] into positions 18 to 23.
  for (int32_t k = 0; k < 6; k++) st->ipints[18 + k] = ints[3 + k];
  for (const pair &p : kCounterPairs) ipstat_setcounter(st, p.to, &counters[p.from]);
  for (const pair &p : kWidePairs) st->ipwides[p.to] = wides[p.from];
  for (const pair &p : kTimerPairs) {
    ipstat_settimer(env, st, p.to, &timers[p.from]);
    // Timer 24 is the only one whose call count is copied along; the other entries of ipcallcounts
    // stay as they were.
    if (p.to == 24) st->ipcallcounts[24] = callcounts[4];
  }
}

// The ordering events map as in the linear method; the set-up start and end
// (types 0 and 1) have codes of their own here.
int32_t intpnt_progresscode(int32_t type) {
  // Types 0 and 1 must be caught before the shared mapping, which would turn both into its general
  // code 2. Type 2 passes through and becomes 76.
  if (type == 0) return 96;
  if (type == 1) return 97;
  return homslv_mapevent(type);
}

void intpnt_factorprogress(void *data, int32_t type, bigint *counters, int32_t *ints, int64_t *wides,
                           int32_t *callcounts, double *timers, int32_t *stop) {
  intpnt_factorprogressdata *d = static_cast<intpnt_factorprogressdata *>(data);
  *stop = 0;
  // Without a progress function the statistics are not stored either, and the factorization goes
  // on.
  if (!d->func) return;
  const int32_t code = intpnt_progresscode(type);
  // The statistics are stored before the call, so that the progress function sees the values of
  // this event.
  intpnt_storefacstat(d->env, d->stat, counters, ints, wides, callcounts, timers);
  const int32_t r = d->func(d->handle, code, d->stat);
  if (r != 0) {
    // The factorization is told only 2, so the function's own code is kept here for the caller to
    // pick up. A zero answer leaves stopcode unchanged, so it needs a starting value before the
    // first event.
    d->stopcode = r;
    *stop = 2;
  }
}
