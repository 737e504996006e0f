// Reading a task through the library interface into the mixed-integer
// problem model.
#include "cmio/prob.h"
#include "cmio/timer.h"
#include "lyrax.h"

namespace {

// Owns the temporary arrays of one read, so that whichever return miomain_readtask takes, the
// destructor frees what was allocated up to then.
struct readarrays {
  sysenv *sys;
  // get does not check for room here. The reader below takes 20 of the 24 slots, so adding more
  // than four arrays needs a larger table.
  void *blocks[24];
  int32_t n = 0;
  int32_t **members = nullptr;
  int32_t numcone = 0;
  // A zeroed array of count entries; null only on failure (count <= 0 gives
  // a one-entry array so that callers need no special case).
  template <typename T>
  T *get(int64_t count) {
    void *b = sysenv_calloc(sys, __FILE__, __LINE__, (uint64_t)(count > 0 ? count : 1), sizeof(T));
    if (b) blocks[n++] = b;
    return static_cast<T *>(b);
  }
  ~readarrays() {
    // The member lists go first because the table that points to them is itself one of the blocks
    // freed below.
    if (members)
      for (int32_t k = 0; k < numcone; k++) sysenv_free(sys, __FILE__, __LINE__, members[k]);
    for (int32_t i = 0; i < n; i++) sysenv_free(sys, __FILE__, __LINE__, blocks[i]);
  }
};

// Turns bound keys into two flags per entry: a key of LRX_BK_FR sets both, LRX_BK_UP only nolo,
// LRX_BK_LO only noup, and any other key neither.
void boundflags(const int32_t *bk, int32_t n, int32_t *nolo, int32_t *noup) {
  for (int32_t i = 0; i < n; i++) {
    nolo[i] = bk[i] == LRX_BK_UP || bk[i] == LRX_BK_FR;
    noup[i] = bk[i] == LRX_BK_LO || bk[i] == LRX_BK_FR;
  }
}

}  // namespace

#define READ(call) OPTI_TRY(call)

// Reads the sizes, allocates by them, fills the arrays and hands them to prob_fromtask. *out is
// null until that call, and a failure there or later frees the problem again.
int32_t miomain_readtask(mem *m, set *s, lyraxtask *task, prob **out, timer_deadline *deadline) {
  *out = nullptr;
  LRXint64t numanz = 0;
  LRXint32t numvar = 0, numcon = 0, numcone = 0, sense = 0;
  double cfix = 0;
  READ(LRX_getnumanz64(task, &numanz));
  READ(LRX_getnumvar(task, &numvar));
  READ(LRX_getnumcon(task, &numcon));
  READ(LRX_getnumcone(task, &numcone));
  READ(LRX_getcfix(task, &cfix));
  readarrays a{m->sys, {}};
  auto *ptrb = a.get<int64_t>(numcon), *ptre = a.get<int64_t>(numcon);
  auto *cbk = a.get<int32_t>(numcon), *cnolo = a.get<int32_t>(numcon), *cnoup = a.get<int32_t>(numcon);
  auto *clo = a.get<double>(numcon), *cup = a.get<double>(numcon);
  auto *sub = a.get<int32_t>(numanz);
  auto *val = a.get<double>(numanz);
  auto *vbk = a.get<int32_t>(numvar), *vnolo = a.get<int32_t>(numvar), *vnoup = a.get<int32_t>(numvar);
  auto *vlo = a.get<double>(numvar), *vup = a.get<double>(numvar), *c = a.get<double>(numvar);
  auto *intflag = a.get<int32_t>(numvar);
  auto *nummem = a.get<int32_t>(numcone), *ctype = a.get<int32_t>(numcone);
  auto *cpar = a.get<double>(numcone);
  a.members = a.get<int32_t *>(numcone);
  // One test covers all allocations, since get has already recorded the successful ones for the
  // destructor.
  if (!ptrb || !ptre || !cbk || !cnolo || !cnoup || !clo || !cup || !sub || !val || !vbk || !vnolo || !vnoup ||
      !vlo || !vup || !c || !intflag || !nummem || !ctype || !cpar || !a.members)
    return MIO_STATUS_OUT_OF_SPACE;
  // Set only now, when members is known to exist, because the destructor walks that many entries
  // of it.
  a.numcone = numcone;
  for (int32_t k = 0; k < numcone; k++) {
    READ(LRX_getconeinfo(task, k, &ctype[k], &cpar[k], &nummem[k]));
    // A cone without members still gets one entry, so a null result can only mean failure.
    int64_t cnt = nummem[k] > 0 ? nummem[k] : 1;
    a.members[k] = static_cast<int32_t *>(sysenv_calloc(m->sys, __FILE__, __LINE__, (uint64_t)cnt, sizeof(int32_t)));
    if (!a.members[k]) return MIO_STATUS_OUT_OF_SPACE;
    LRXint32t t = 0, nm = 0;
    double par = 0;
    READ(LRX_getcone(task, k, &t, &par, &nm, a.members[k]));
    // Cone types outside 1 to 5 are passed on as 0.
    if (ctype[k] < 1 || ctype[k] > 5) ctype[k] = 0;
  }
  if (numcon > 0) {
    LRXint64t surp = numanz;
    READ(LRX_getarowslice64(task, 0, numcon, numanz, &surp, ptrb, ptre, sub, val));
    READ(LRX_getconboundslice(task, 0, numcon, cbk, clo, cup));
  }
  if (numvar > 0) {
    READ(LRX_getvarboundslice(task, 0, numvar, vbk, vlo, vup));
    READ(LRX_getcslice(task, 0, numvar, c));
  }
  boundflags(cbk, numcon, cnolo, cnoup);
  boundflags(vbk, numvar, vnolo, vnoup);
  READ(LRX_getobjsense(task, &sense));
  // A maximization is handed over as a minimization by negating the costs and the constant: max 3x
  // + 2 becomes min -3x - 2.
  if (sense == LRX_OBJECTIVE_SENSE_MAXIMIZE) {
    for (int32_t j = 0; j < numvar; j++) c[j] = -c[j];
    cfix = -cfix;
  }
  for (int32_t j = 0; j < numvar; j++) {
    LRXint32t t = 0;
    READ(LRX_getvartype(task, j, &t));
    intflag[j] = t == LRX_VAR_TYPE_INT;
  }
  int32_t st = prob_fromtask(m, out, s, numcon, numvar, c, cfix, ptrb, ptre, sub, val, clo, cnolo, cup, cnoup, vlo,
                             vnolo, vup, vnoup, numcone, a.members, nummem, ctype, cpar, intflag, deadline);
  // Naming costs about one unit per record.
  if (!st && deadline && timer_pastdeadline(deadline, (uint64_t)numvar + numcon)) st = MIO_STATUS_MAX_TIME;
  // Names are set only on a problem that was built within the deadline.
  if (!st) st = prob_setnames(task, *out);
  if (st) prob_free(m, out);
  return st;
}
