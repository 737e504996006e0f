/*
 * Keeps the records of one problem: variables, rows and cones by position, and variables and rows
 * also by id. Active variables fill positions 0 to numvar - 1 and those taken out follow up to
 * numvarall - 1, so adding or deactivating a variable is a swap across that border. Row entries
 * store variable positions and columns store row positions, so a swap on one side rewrites the
 * links on the other; ids are left alone. The problem owns its variables and cones but shares rows
 * by reference count. The add calls grow their lists first, so a failure registers nothing.
 */
#include "cmio/prob.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "cmio/cone.h"
#include "cmio/lrxicon.h"
#include "cmio/presolve.h"
#include "cmio/var.h"

namespace {

void freeblock(mem *m, void *p) {
  if (p) sysenv_free(m->sys, __FILE__, __LINE__, p);
}

const char *nm(const char *s) { return s ? s : ""; }

// Grows a list of pointers to exactly n slots, zeroing the new ones.
template <typename T>
int32_t growexact(mem *m, T ***plist, int64_t oldcap, int64_t n) {
  auto *p = static_cast<T **>(sysenv_reallocn(m->sys, __FILE__, __LINE__, *plist, (uint64_t)n, sizeof(T *)));
  if (!p) return 1;
  // The new slots must read as null, because prob_getvarbyid returns them for ids not in use. n
  // must be at least oldcap.
  std::memset(p + oldcap, 0, (size_t)(n - oldcap) * sizeof(T *));
  *plist = p;
  return 0;
}

// Grows a list to exactly n slots when its capacity is below n.
template <typename T>
int32_t reserveexact(mem *m, T ***plist, int32_t *cap, int32_t n) {
  if (*cap >= n) return 0;
  if (growexact(m, plist, *cap, n)) return 1;
  *cap = n;
  return 0;
}

// Grows a table by id to max(2 x capacity, need).
template <typename T>
int32_t growbyid(mem *m, T ***ptable, int64_t *cap, int64_t need) {
  if (*cap >= need) return 0;
  // Capacity 4 with need 5 gives 8, while a first growth from 0 gives just the need.
  int64_t n = 2 * *cap > need ? 2 * *cap : need;
  if (growexact(m, ptable, *cap, n)) return 1;
  *cap = n;
  return 0;
}

}  // namespace

int32_t prob_isintegralvalue(double x) {
  double a = std::fabs(x);
  double f = a - std::floor(a);
  // From |x| = 0.5 up, a double that is not an integer lies more than 1e-16 away from one, so the
  // tolerance only matters near 0.
  return (f < 1 - f ? f : 1 - f) <= 1e-16;
}

int32_t prob_create(mem *m, prob **out, set *s) {
  prob *p = static_cast<prob *>(sysenv_calloc(m->sys, __FILE__, __LINE__, 1, sizeof(prob)));
  *out = p;
  if (!p) return 1;
  p->mem = m;
  p->set = s;
  // The caller's pointer is already set, so after a failure here the half-built record can still
  // go to prob_free.
  return eventdispatcher_create(m, &p->events);
}

int32_t prob_free(mem *m, prob **pp) {
  if (!pp || !*pp) return 0;
  prob *p = *pp;
  // Runs to numvarall, not numvar, since deactivated variables are still owned here. The tables by
  // id point to the same records, so only their arrays are freed below.
  for (int32_t i = 0; p->vars && i < p->numvarall; i++) var_free(m, &p->vars[i]);
  for (int32_t i = 0; p->cons && i < p->numcon; i++) lrxicon_release(m, &p->cons[i]);
  for (int32_t i = 0; p->cones && i < p->numcone; i++) cone_free(m, &p->cones[i]);
  lrxicon_release(m, &p->objrow);
  freeblock(m, p->varsbyid);
  freeblock(m, p->consbyid);
  freeblock(m, p->vars);
  freeblock(m, p->cons);
  freeblock(m, p->cones);
  eventdispatcher_free(m, &p->events);
  eventhandler_free(m, &p->prophandler);
  ptrqueue_free(m, &p->propqueue);
  sysenv_free(m->sys, __FILE__, __LINE__, p);
  *pp = nullptr;
  return 0;
}

int32_t prob_reservevars(prob *p, int32_t n) { return reserveexact(p->mem, &p->vars, &p->varscap, n); }

int32_t prob_reservecons(prob *p, int32_t n) { return reserveexact(p->mem, &p->cons, &p->conscap, n); }

int32_t prob_reservecones(prob *p, int32_t n) { return reserveexact(p->mem, &p->cones, &p->conescap, n); }

int32_t prob_addvar(prob *p, var *v) {
  if (prob_reservevars(p, p->numvarall + 1)) return 1;
  // A copied record keeps its id: the table must reach it even when the
  // problem's counter was not carried over.
  int64_t need = p->nextvarid > v->id ? p->nextvarid : (int64_t)v->id + 1;
  if (growbyid(p->mem, &p->varsbyid, &p->varsbyidcap, need)) return 1;
  int32_t oldall = p->numvarall, oldact = p->numvar;
  v->index = oldall;
  p->varsbyid[v->id] = v;
  p->vars[oldall] = v;
  p->numvarall++;
  p->numvar++;
  // The new variable takes position numvar and an inactive one there goes to the end. With 3
  // active of 5, it lands at 3 and the variable from 3 moves to 5.
  prob_swapvars(p, oldall, oldact);
  return 0;
}

int32_t prob_addcon(prob *p, lrxicon *r, int32_t *id) {
  if (prob_reservecons(p, p->numcon + 1)) return 1;
  int64_t need = p->nextconid > r->id ? p->nextconid : (int64_t)r->id + 1;
  if (growbyid(p->mem, &p->consbyid, &p->consbyidcap, need)) return 1;
  r->index = p->numcon;
  p->consbyid[r->id] = r;
  // This is the problem's own reference, which prob_free or prob_removerow gives back; the
  // caller's is untouched.
  r->refcount++;
  p->cons[p->numcon++] = r;
  if (id) *id = r->id;
  return 0;
}

int32_t prob_addcone(prob *p, cone *c) {
  if (prob_reservecones(p, p->numcone + 1)) return 1;
  p->cones[p->numcone++] = c;
  cone_attach(c, p);
  return 0;
}

cone *prob_removecone(prob *p, int32_t k) {
  cone *c = p->cones[k];
  int32_t last = p->numcone - 1;
  // The last cone fills the gap, so the order of the cones changes. The removed cone is the
  // caller's afterwards.
  p->cones[k] = p->cones[last];
  p->cones[last] = nullptr;
  p->numcone--;
  if (k != last) p->cones[k]->index = k;
  cone_detach(c);
  return c;
}

void prob_swapvars(prob *p, int32_t i, int32_t j) {
  if (i == j) return;
  var *a = p->vars[i], *b = p->vars[j];
  p->vars[i] = b;
  p->vars[j] = a;
  b->index = i;
  a->index = j;
  // Entries name variables by position, so without this the rows of a and b would read the wrong
  // one of the two.
  for (var *v : {a, b})
    for (int32_t q = 0; q < v->collen; q++) p->cons[v->colcon[q]]->var[v->colpos[q]] = v->index;
}

void prob_deactivatevar(prob *p, int32_t position) {
  // The position must be below numvar. The record stays in vars, with its postsolve data, until
  // prob_free.
  prob_swapvars(p, position, p->numvar - 1);
  p->numvar--;
}

void prob_swapcons(prob *p, int32_t i, int32_t j) {
  if (i == j) return;
  lrxicon *a = p->cons[i], *b = p->cons[j];
  p->cons[i] = b;
  p->cons[j] = a;
  b->index = i;
  a->index = j;
  for (lrxicon *r : {a, b})
    for (int32_t e = 0; e < r->len; e++) p->vars[r->var[e]]->colcon[r->colpos[e]] = r->index;
}

int32_t prob_removerow(prob *p, int32_t position) {
  // Moving the row to the end first leaves no gap; the last row takes its position. The row is
  // taken out even when detaching it returns a failure status.
  prob_swapcons(p, position, p->numcon - 1);
  lrxicon *r = p->cons[p->numcon - 1];
  int32_t st = presolve_detachcon(r);
  p->cons[--p->numcon] = nullptr;
  p->consbyid[r->id] = nullptr;
  lrxicon_release(p->mem, &r);
  return st;
}

void prob_movecutrows(lrxicon *const *rows, int32_t n, prob *p) {
  // Positions are filled from the end. Those above t are final, and a listed row that a swap
  // displaces is found again through its updated index.
  int32_t t = p->numcon - 1;
  for (int32_t c = n - 1; c >= 0; c--, t--)
    if (rows[c]->index != t) prob_swapcons(p, rows[c]->index, t);
}

void prob_countinttypes(prob *p) {
  p->numint = p->numimplint = 0;
  for (int32_t i = 0; i < p->numvar; i++) {
    int32_t t = p->vars[i]->type;
    // The count includes the implied integers, which is why prob_numbinint subtracts numimplint.
    if (t == 1 || t == 2) p->numint++;
    if (t == 2) p->numimplint++;
  }
}

int32_t prob_nextvarid(prob *p) { return p->nextvarid++; }
int32_t prob_nextconeid(prob *p) { return p->nextconeid++; }

void prob_getbounds(const prob *p, double *lbs, double *ubs) {
  for (int32_t i = 0; i < p->numvar; i++) {
    lbs[i] = p->vars[i]->lb;
    ubs[i] = p->vars[i]->ub;
  }
}

void prob_getcolumnlengths(const prob *p, int64_t *lens) {
  for (int32_t i = 0; i < p->numvar; i++) lens[i] = p->vars[i]->collen;
}

void prob_getcosts(const prob *p, double *dense, int32_t *flags, int32_t *list, int32_t *count) {
  *count = 0;
  for (int32_t i = 0; i < p->numvar; i++) {
    double c = p->vars[i]->cost;
    dense[i] = c;
    if (c != 0) {
      list[(*count)++] = i;
      // Flags are set here but not cleared, so the caller must pass them zeroed if 0 is to mean no
      // cost.
      flags[i] = 1;
    }
  }
}

double prob_objnorm(const prob *p) {
  double s = 0;
  for (int32_t i = 0; i < p->numvar; i++) s += p->vars[i]->cost * p->vars[i]->cost;
  return std::sqrt(s);
}

void prob_checkobjintegral(prob *p) {
  p->objintegral = prob_isintegralvalue(p->objconst);
  // A variable with zero cost puts no demand on the result, and the loop ends at the first term
  // that fails.
  for (int32_t i = 0; p->objintegral && i < p->numvar; i++) {
    const var *v = p->vars[i];
    if (v->cost != 0 && (!var_isintegral(v) || !prob_isintegralvalue(v->cost))) p->objintegral = 0;
  }
}

double prob_getinfinity(const prob *p) { return p->set->infinity; }
var *prob_getvar(const prob *p, int32_t position) { return p->vars[position]; }
var *prob_getvarbyid(const prob *p, int32_t id) {
  return (id >= 0 && id < p->varsbyidcap) ? p->varsbyid[id] : nullptr;
}
int32_t prob_numbinint(const prob *p) { return p->numint - p->numimplint; }

void prob_sortrowterms(prob *p) {
  for (int32_t k = 0; k < p->numcon; k++) lrxicon_sortterms(p->cons[k]);
}

int32_t prob_maxrowlength(const prob *p, int32_t first, int32_t end) {
  int32_t m = 0;
  for (int32_t k = first; k < end; k++)
    if (p->cons[k]->len > m) m = p->cons[k]->len;
  return m;
}

void prob_getrowbounds(const prob *p, double *lbs, double *ubs) {
  for (int32_t k = 0; k < p->numcon; k++) {
    lbs[k] = p->cons[k]->lb;
    ubs[k] = p->cons[k]->ub;
  }
}

void prob_print(const prob *p, int32_t withrows) {
  std::printf("numvar = %d\nnumcon = %d\n", p->numvar, p->numcon);
  for (int32_t i = 0; i < p->numvar; i++) std::printf("%e %s ", p->vars[i]->cost, nm(p->vars[i]->name));
  std::printf("\n");
  if (withrows) {
    for (int32_t k = 0; k < p->numcon; k++) lrxicon_print(p->cons[k]);
    for (int32_t i = 0; i < p->numvar; i++) {
      std::printf("%d ", i);
      var_printone(p->vars[i]);
      std::printf("\n");
    }
  } else {
    std::printf("printing problem variable\n");
    for (int32_t i = 0; i < p->numvar; i++) var_printcolumn(p->vars[i]);
  }
  for (int32_t c = 0; c < p->numcone; c++) {
    const cone *k = p->cones[c];
    std::printf("cone %s : ", nm(k->name));
    for (int32_t j = 0; j < k->members->count; j++)
      std::printf("x%d ", static_cast<var *>(k->members->entries[j])->id);
    if (k->type == CONE_TYPE_RQUAD) std::printf(" rotated");
    std::printf("\n");
  }
}

void prob_printvars(const prob *p) {
  for (int32_t i = 0; i < p->numvar; i++) var_printone(p->vars[i]);
}

void prob_printinactive(const prob *p) {
  // These are the variables prob_deactivatevar moved behind the active ones.
  for (int32_t i = p->numvar; i < p->numvarall; i++) {
    var_printone(p->vars[i]);
    std::printf("\n");
  }
}

void prob_printcosts(const prob *p) {
  int32_t n = 0;
  for (int32_t i = 0; i < p->numvar; i++)
    if (p->vars[i]->cost != 0) {
      std::printf("%.15e ,\n", p->vars[i]->cost);
      n++;
    }
  std::printf("len = %d\n", n);
}
