// The mixed-integer optimizer's entry and its event callback.
#include "cmio/miomain.h"

#include <cstring>
#include <initializer_list>

#include "cmio/buffer.h"
#include "cmio/clique.h"
#include "cmio/lrxisearch.h"
#include "cmio/opti.h"
#include "cmio/separator.h"
#include "cmio/solpool.h"
#include "cmio/tree.h"
#include "lyrax.h"
#include "lyrax/lrxres.h"
#include "lyrax/lyraxq.h"
#include "lyrax/lyraxinfo.h"
#include "lyrax/lyraxlog.h"
#include "lyrax/lyraxrec.h"
#include "lyrax/lyraxsol.h"

namespace {

// Factor between the search, which minimizes, and the task's own sense. In a maximization an
// internal bound of -12 is stored in the task as 12. The sense starts as minimize, so that stands
// if the query does not set it.
double sensefactor(lyraxtask *task) {
  int32_t sense = LRX_OBJECTIVE_SENSE_MINIMIZE;
  LRX_getobjsense(task, &sense);
  return sense == LRX_OBJECTIVE_SENSE_MAXIMIZE ? -1.0 : 1.0;
}

// The items of the problem statistics, plain and presolved.
struct statitems {
  // Each field holds an information item's code, not a count, so putstats can fill either set with
  // the same code. The entries of cones follow the cone type 0 to 5, and anz names a long item
  // that must be written with lyraxinfo_putliinf.
  int32_t numvar, numbin, numint, numcont, numcon, numcone;
  int32_t cones[6];
  int32_t conevar, binconevar, intconevar, contconevar;
  int32_t anz;
};
const statitems kPlain = {LRX_IINF_MIO_NUMVAR,
                          LRX_IINF_MIO_NUMBIN,
                          LRX_IINF_MIO_NUMINT,
                          LRX_IINF_MIO_NUMCONT,
                          LRX_IINF_MIO_NUMCON,
                          LRX_IINF_MIO_NUMCONE,
                          {LRX_IINF_MIO_NUMQCONES, LRX_IINF_MIO_NUMRQCONES, LRX_IINF_MIO_NUMPEXPCONES,
                           LRX_IINF_MIO_NUMDEXPCONES, LRX_IINF_MIO_NUMPPOWCONES, LRX_IINF_MIO_NUMDPOWCONES},
                          LRX_IINF_MIO_NUMCONEVAR,
                          LRX_IINF_MIO_NUMBINCONEVAR,
                          LRX_IINF_MIO_NUMINTCONEVAR,
                          LRX_IINF_MIO_NUMCONTCONEVAR,
                          LRX_LIINF_MIO_ANZ};
const statitems kPresolved = {
    LRX_IINF_MIO_PRESOLVED_NUMVAR,
    LRX_IINF_MIO_PRESOLVED_NUMBIN,
    LRX_IINF_MIO_PRESOLVED_NUMINT,
    LRX_IINF_MIO_PRESOLVED_NUMCONT,
    LRX_IINF_MIO_PRESOLVED_NUMCON,
    LRX_IINF_MIO_PRESOLVED_NUMCONE,
    {LRX_IINF_MIO_PRESOLVED_NUMQCONES, LRX_IINF_MIO_PRESOLVED_NUMRQCONES, LRX_IINF_MIO_PRESOLVED_NUMPEXPCONES,
     LRX_IINF_MIO_PRESOLVED_NUMDEXPCONES, LRX_IINF_MIO_PRESOLVED_NUMPPOWCONES, LRX_IINF_MIO_PRESOLVED_NUMDPOWCONES},
    LRX_IINF_MIO_PRESOLVED_NUMCONEVAR,
    LRX_IINF_MIO_PRESOLVED_NUMBINCONEVAR,
    LRX_IINF_MIO_PRESOLVED_NUMINTCONEVAR,
    LRX_IINF_MIO_PRESOLVED_NUMCONTCONEVAR,
    LRX_LIINF_MIO_PRESOLVED_ANZ};

// Goes by type and bounds together, so an integer variable fixed at 0 or at 1 also counts as
// binary.
bool isbinary(const var *v) { return v->type != 0 && v->lb >= 0 && v->ub <= 1; }

// Counts the problem as it stands at the call; the event callback calls it with kPlain at event 1
// and with kPresolved at event 6. The integer count leaves out the binaries: integer variables
// with bounds [0,1] and [0,5] plus one continuous variable give 1, 1 and 1.
void putstats(lyraxtask *task, const prob *p, const statitems &it) {
  int32_t bin = 0, other = 0, cont = 0, conevar = 0, binc = 0, intc = 0, contc = 0;
  int32_t cones[6] = {0, 0, 0, 0, 0, 0};
  for (int32_t j = 0; j < p->numvar; j++) {
    const var *v = p->vars[j];
    // 0 is binary, 1 any other integer and 2 continuous; the counters of all variables and of cone
    // variables below both go by this number.
    const int32_t kind = v->type == 0 ? 2 : isbinary(v) ? 0 : 1;
    (kind == 0 ? bin : kind == 1 ? other : cont)++;
    if (v->cone) {
      conevar++;
      (kind == 0 ? binc : kind == 1 ? intc : contc)++;
    }
  }
  // A cone of a type outside 0 to 5 is in the total numcone but in none of the six counts by type;
  // the test also keeps the index within the array.
  for (int32_t k = 0; k < p->numcone; k++)
    if (p->cones[k]->type >= 0 && p->cones[k]->type < 6) cones[p->cones[k]->type]++;
  // Summed in 64 bits, since the row lengths together can exceed a 32-bit count.
  int64_t anz = 0;
  for (int32_t i = 0; i < p->numcon; i++) anz += p->cons[i]->len;
  lyraxinfo_putiinf(task, it.numvar, p->numvar);
  lyraxinfo_putiinf(task, it.numbin, bin);
  lyraxinfo_putiinf(task, it.numint, other);
  lyraxinfo_putiinf(task, it.numcont, cont);
  lyraxinfo_putiinf(task, it.numcon, p->numcon);
  lyraxinfo_putiinf(task, it.numcone, p->numcone);
  for (int32_t k = 0; k < 6; k++) lyraxinfo_putiinf(task, it.cones[k], cones[k]);
  lyraxinfo_putiinf(task, it.conevar, conevar);
  lyraxinfo_putiinf(task, it.binconevar, binc);
  lyraxinfo_putiinf(task, it.intconevar, intc);
  lyraxinfo_putiinf(task, it.contconevar, contc);
  lyraxinfo_putliinf(task, it.anz, anz);
}

// Writes -1 to each item that putstats would fill, so that counts nobody can give are not mistaken
// for real zeros. Used when presolve has found the problem infeasible.
void putunknownstats(lyraxtask *task, const statitems &it) {
  for (int32_t item : {it.numvar, it.numbin, it.numint, it.numcont, it.numcon, it.numcone, it.conevar, it.binconevar,
                       it.intconevar, it.contconevar})
    lyraxinfo_putiinf(task, item, -1);
  for (int32_t k = 0; k < 6; k++) lyraxinfo_putiinf(task, it.cones[k], -1);
  lyraxinfo_putliinf(task, it.anz, -1);
}

// After a root cut round: each separator's cut count selected in the round
// and its last separation time, by name and of all of them together.
void addseparators(lyraxtask *task, const lrxi *o) {
  static const struct {
    const char *name;
    int32_t count, time;
  } kinds[] = {
      {"GMI", LRX_IINF_MIO_NUM_GOMORY_CUTS, LRX_DINF_MIO_GMI_SEPARATION_TIME},
      {"CMIR", LRX_IINF_MIO_NUM_CMIR_CUTS, LRX_DINF_MIO_CMIR_SEPARATION_TIME},
      {"CLIQUE", LRX_IINF_MIO_NUM_CLIQUE_CUTS, LRX_DINF_MIO_CLIQUE_SEPARATION_TIME},
      {"KNAPSACK_COVER", LRX_IINF_MIO_NUM_KNAPSACK_COVER_CUTS, LRX_DINF_MIO_KNAPSACK_COVER_SEPARATION_TIME},
      {"Implied Bound", LRX_IINF_MIO_NUM_IMPLIED_BOUND_CUTS, LRX_DINF_MIO_IMPLIED_BOUND_TIME},
  };
  // Adds to the stored value instead of replacing it, so this must run once per cut round. With 5
  // GMI cuts in the first round and 2 in the second, the GMI item ends at 7.
  auto add = [task](int32_t count, int32_t time, int32_t n, double t) {
    lyraxinfo_putiinf(task, count, lyraxinfo_getiinf(task, count) + n);
    lyraxinfo_putdinf(task, time, lyraxinfo_getdinf(task, time) + t);
  };
  for (int32_t k = 0; o->separators && k < o->separators->count; k++) {
    const separator *sp = static_cast<const separator *>(o->separators->entries[k]);
    const int32_t n = sp->selected;
    for (const auto &kind : kinds)
      if (sp->name && std::strcmp(sp->name, kind.name) == 0) add(kind.count, kind.time, n, sp->lasttime);
    // Done for each separator, including one whose name is not in the table, so the total can
    // exceed the sum of the named counts.
    add(LRX_IINF_MIO_TOTAL_NUM_CUTS, LRX_DINF_MIO_ROOT_CUTGEN_TIME, n, sp->lasttime);
  }
}

}  // namespace

// Turns the search's event number into the public callback code. Events 8 and 9 share a public
// code but are handled differently by miomain_eventcallback, which therefore tests the event
// number and not the result of this function.
int32_t miomain_eventcode(int32_t code) {
  switch (code) {
    case 1: return LRX_CALLBACK_BEGIN_MIO;
    case 2: return LRX_CALLBACK_NEW_INT_MIO;
    case 3: return LRX_CALLBACK_END_MIO;
    case 4: return LRX_CALLBACK_BEGIN_PRESOLVE;
    case 5: return LRX_CALLBACK_IM_PRESOLVE;
    case 6: return LRX_CALLBACK_END_PRESOLVE;
    case 7: return LRX_CALLBACK_BEGIN_ROOT_CUTGEN;
    case 8:
    case 9: return LRX_CALLBACK_IM_ROOT_CUTGEN;
    case 10: return LRX_CALLBACK_END_ROOT_CUTGEN;
    default: return LRX_CALLBACK_IM_MIO;
  }
}

// Turns the response of the progress call into the status the search ends with; miomain_mapstatus
// later takes that status back to a response. Any response not listed becomes 0, the value for no
// stop.
int32_t miomain_mapanswer(int32_t answer) {
  switch (answer) {
    case LRX_RES_ERR_SPACE: return MIO_STATUS_OUT_OF_SPACE;
    case LRX_RES_TRM_MAX_TIME: return MIO_STATUS_MAX_TIME;
    case LRX_RES_TRM_OBJECTIVE_RANGE: return MIO_STATUS_OBJECTIVE_RANGE;
    case LRX_RES_TRM_USER_CALLBACK: return MIO_STATUS_USER_CALLBACK;
    case LRX_RES_TRM_MIO_NUM_RELAXS: return MIO_STATUS_MAX_NUM_RELAXS;
    case LRX_RES_TRM_MIO_NUM_BRANCHES: return MIO_STATUS_MAX_NUM_BRANCHES;
    case LRX_RES_TRM_NUM_MAX_NUM_INT_SOLUTIONS: return MIO_STATUS_MAX_NUM_SOLUTIONS;
    case LRX_RES_TRM_INTERNAL_STOP: return MIO_STATUS_INTERNAL_STOP;
    default: return 0;
  }
}

// Copies the pool's best solution into the task's integer solution, first the variables and then
// the constraint activities computed from them. An empty pool leaves the task untouched and
// returns 0.
int32_t miomain_writeintsol(lrxi *o, lyraxtask *task, double sense) {
  int32_t numvar = 0, numcon = 0;
  int32_t st = OPTI_MAPRESPONSE(LRX_getnumvar(task, &numvar));
  if (st) return st;
  const sol *best = nullptr;
  if (solpool_getbestsol(o->pool, &best) <= 0) return 0;
  // The objective constant is added before the sense is applied: a sum of -7 with constant 2 under
  // maximization gives 5.
  lyraxinfo_putdinf(task, LRX_DINF_MIO_OBJ_INT, sense * (best->objsum + best->objconst));
  sol *copy = nullptr;
  if (sol_completedefined(best, o->mem, o->problem, &copy)) return 1;
  const prob *p = o->problem;
  // Runs over numvarall, not the numvar that putstats counts, and writes by id, since a position
  // in this list need not be the task's index. Variables with an id at or above the task's count
  // have no place there and are skipped.
  for (int32_t k = 0; k < p->numvarall && !st; k++) {
    const var *v = p->vars[k];
    if (v->id < numvar)
      st = OPTI_MAPRESPONSE(
          lyraxsol_setvarsolution(task, v->id, LRX_SOL_ITG, LRX_SK_SUPBAS, sol_getvalue(copy, v), 0, 0, 0));
  }
  // Freed before the rows are handled, so the early return below has nothing left to release.
  sol_free(o->mem, &copy);
  if (!st) st = OPTI_MAPRESPONSE(LRX_getnumcon(task, &numcon));
  if (!st && numcon > 0) {
    double *xc = nullptr;
    if (MEM_ALLOCARRAY(o->mem, xc, numcon)) return 1;
    // Evaluates the rows from the integer solution just written to the task, so the variable loop
    // has to come first.
    st = OPTI_MAPRESPONSE(lyraxsol_computeresiduals(task, LRX_SOL_ITG, xc, nullptr, nullptr, nullptr, 1.0));
    for (int32_t i = 0; i < numcon && !st; i++)
      st = OPTI_MAPRESPONSE(lyraxsol_setconsolution(task, i, LRX_SOL_ITG, LRX_SK_SUPBAS, xc[i], 0, 0));
    MEM_FREE(o->mem, xc);
  }
  return st;
}

// Brings solution count, bound and open node count in the task up to date. Without a problem it
// does nothing, which matters when the model load ran out of time and the end event is still
// raised.
int32_t miomain_updateinfo(lyraxtask *task, lrxi *o, miomain_cbdata *) {
  if (!task || !o || !o->problem) return 0;
  double z = 0;
  const int32_t n = solpool_getbest(o->pool, &z);
  // The item doubles as a memory of what was already written: the solution is copied only when the
  // pool's count has grown past it. miomain_resetinfo must have zeroed it, or a count from an
  // earlier run would hold back new solutions.
  if (lyraxinfo_getiinf(task, LRX_IINF_MIO_NUM_INT_SOLUTIONS) < n) {
    lyraxinfo_putiinf(task, LRX_IINF_MIO_NUM_INT_SOLUTIONS, n);
    const int32_t st = miomain_writeintsol(o, task, sensefactor(task));
    if (st) return st;
  }
  double b = 1e30;
  if (lrxi_bestbound(o, &b)) {
    // Open nodes may have bounds worse than the incumbent, yet the optimum is never worse than it.
    // With an incumbent of 10 and a node bound of 12, the bound stored is 10.
    if (n > 0 && z < b) b = z;
    lyraxinfo_putdinf(task, LRX_DINF_MIO_OBJ_BOUND, sensefactor(task) * b);
    lyraxinfo_putiinf(task, LRX_IINF_MIO_OBJ_BOUND_DEFINED, 1);
  } else {
    // Only the flag changes here; the bound item keeps its earlier value, so readers have to check
    // the flag first.
    lyraxinfo_putiinf(task, LRX_IINF_MIO_OBJ_BOUND_DEFINED, 0);
  }
  lyraxinfo_putiinf(task, LRX_IINF_MIO_NUM_ACTIVE_NODES, (int32_t)lrxi_numopennodes(o));
  return 0;
}

// Receives the search's events, refreshes the task's information items and then asks the progress
// call whether to go on. A nonzero return is the status to stop with. Items are written before
// that call, so it sees the current values.
int32_t miomain_eventcallback(void *data, int32_t code) {
  miomain_cbdata *d = static_cast<miomain_cbdata *>(data);
  lyraxtask *task = d->task;
  lrxi *o = d->object;
  const int32_t pub = miomain_eventcode(code);
  // These two events only poll the user callback and leave the statistics alone; any nonzero
  // answer becomes a user stop.
  if (code == 9 || code == 11) return lyraxlog_usercallback(task, pub) != 0 ? MIO_STATUS_USER_CALLBACK : 0;
  const double sense = sensefactor(task);
  // The depth comes from the first job's last node alone, with 0 when its tree has none yet.
  if (o->numjobs > 0 && o->jobs[0] && o->jobs[0]->tree) {
    const node *last = o->jobs[0]->tree->last;
    lyraxinfo_putiinf(task, LRX_IINF_MIO_NODE_DEPTH, last ? last->depth : 0);
  }
  // The problem still has its loaded form at this event; event 6 below counts it again after
  // presolve.
  if (code == 1) {
    putstats(task, o->problem, kPlain);
  } else if (code == 6) {
    if (o->stats->counters->presolveinfeasible == 1) {
      putunknownstats(task, kPresolved);
    } else {
      putstats(task, o->problem, kPresolved);
      lyraxinfo_putiinf(task, LRX_IINF_MIO_CLIQUE_TABLE_SIZE, o->cliquetable ? o->cliquetable->count : 0);
    }
    lyraxinfo_putdinf(task, LRX_DINF_MIO_ROOT_PRESOLVE_TIME, o->stats->times->rootpresolve);
  } else if (code == 7) {
    double b = 1e30;
    if (lrxi_bestbound(o, &b)) lyraxinfo_putdinf(task, LRX_DINF_MIO_DUAL_BOUND_AFTER_PRESOLVE, sense * b);
  } else if (code == 8) {
    addseparators(task, o);
  }
  // Events 1, 6, 7 and 10 go straight to the progress call. The others, including numbers without
  // a case of their own, refresh time, counters, incumbent and bound first.
  if (code != 1 && code != 6 && code != 7 && code != 10) {
    // Has to precede the next line, which copies the optimizer time this call updates.
    lyraxlog_updateopttime(task, nullptr);
    lyraxinfo_putdinf(task, LRX_DINF_MIO_TIME, lyraxinfo_getdinf(task, LRX_DINF_OPTIMIZER_TIME));
    const lrxi_counters *c = o->stats->counters;
    lyraxinfo_putiinf(task, LRX_IINF_MIO_NUM_RELAX, (int32_t)c->relaxs);
    lyraxinfo_putiinf(task, LRX_IINF_MIO_NUM_BRANCH, (int32_t)c->nodes);
    lyraxinfo_putliinf(task, LRX_LIINF_MIO_SIMPLEX_ITER, c->dualiters);
    lyraxinfo_putliinf(task, LRX_LIINF_MIO_INTPNT_ITER, c->intpntiters);
    lyraxinfo_putdinf(task, LRX_DINF_MIO_ROOT_OPTIMIZER_TIME, o->stats->times->rootoptimizer);
    if (code == 3) {
      lyraxinfo_putiinf(task, LRX_IINF_MIO_CONSTRUCT_SOLUTION, o->constructed);
      lyraxinfo_putdinf(task, LRX_DINF_MIO_CONSTRUCT_SOLUTION_OBJ, sense * o->constructedobj);
    }
    // Runs after the counters, and a failure to write the incumbent ends the search with that
    // status before progress is asked.
    const int32_t st = miomain_updateinfo(task, o, d);
    if (st) return st;
  }
  int32_t s = miomain_mapanswer(lyraxlog_mioprogress(task, d->progress, pub));
  // An internal stop is narrowed to a gap status when the gap items explain it, provided a
  // solution and a relaxation have been counted; before that the gaps mean nothing. The absolute
  // gap is tried first: with an absolute gap of 0.5 against 0 and a relative gap of 0.00005
  // against 0.0001, the result is the relative gap status. If neither holds, the internal stop
  // stays.
  if (s == MIO_STATUS_INTERNAL_STOP && lyraxinfo_getiinf(task, LRX_IINF_MIO_NUM_INT_SOLUTIONS) != 0 &&
      lyraxinfo_getiinf(task, LRX_IINF_MIO_NUM_RELAX) != 0) {
    if (lyraxinfo_getdinf(task, LRX_DINF_MIO_OBJ_ABS_GAP) <= task->dpar[LRX_DPAR_MIO_TOL_ABS_GAP])
      s = MIO_STATUS_ABS_GAP;
    else if (lyraxinfo_getdinf(task, LRX_DINF_MIO_OBJ_REL_GAP) <= task->dpar[LRX_DPAR_MIO_TOL_REL_GAP])
      s = MIO_STATUS_REL_GAP;
  }
  return s;
}

// Returns 1 when the optimizer can handle the task's relaxations. The free choice always passes; a
// task with quadratic terms, cones or matrix variables takes only the conic optimizer, and a
// linear one takes the simplex kinds or the interior point but not the conic choice.
int32_t miomain_checkoptimizer(lyraxtask *task, int32_t optimizer) {
  if (optimizer == LRX_OPTIMIZER_FREE) return 1;
  const bool nonlinear =
      lyraxdat_getnumqobjnz(task) > 0 || lyraxdat_hasqcon(task) != 0 || task->numcone > 0 || task->numbarvar > 0;
  if (nonlinear) return optimizer == LRX_OPTIMIZER_CONIC;
  return optimizer == LRX_OPTIMIZER_DUAL_SIMPLEX || optimizer == LRX_OPTIMIZER_FREE_SIMPLEX ||
         optimizer == LRX_OPTIMIZER_INTPNT || optimizer == LRX_OPTIMIZER_PRIMAL_SIMPLEX;
}

// Clears what an earlier optimize of the same task left behind. The solution count matters most,
// because miomain_updateinfo compares the pool against it.
void miomain_resetinfo(lyraxtask *task) {
  lyraxinfo_putliinf(task, LRX_LIINF_MIO_SIMPLEX_ITER, 0);
  lyraxinfo_putliinf(task, LRX_LIINF_MIO_INTPNT_ITER, 0);
  for (int32_t item : {LRX_IINF_MIO_NUM_BRANCH, LRX_IINF_MIO_NUM_RELAX, LRX_IINF_MIO_NUM_ACTIVE_NODES,
                       LRX_IINF_MIO_NUM_INT_SOLUTIONS})
    lyraxinfo_putiinf(task, item, 0);
  lyraxinfo_putdinf(task, LRX_DINF_MIO_OBJ_INT, 0);
  lyraxinfo_putdinf(task, LRX_DINF_MIO_OBJ_BOUND, 0);
}

// Sets the solution and problem status of the integer solution from the search status s and from
// whether the pool holds a solution. A nonzero return means a task call failed before the statuses
// were set.
int32_t miomain_writestatus(lrxi *o, lyraxtask *task, int32_t s) {
  int32_t numvar = 0, def = 0;
  int32_t st = OPTI_MAPRESPONSE(LRX_getnumvar(task, &numvar));
  if (!st) st = OPTI_MAPRESPONSE(LRX_solutiondef(task, LRX_SOL_ITG, &def));
  if (st) return st;
  // With no integer solution defined yet, a zero for variable 0 is written ahead of the statuses.
  // A task without variables skips this, having no variable 0.
  if (numvar > 0 && !def && (st = OPTI_MAPRESPONSE(lyraxsol_setvarsolution(task, 0, LRX_SOL_ITG, LRX_SK_SUPBAS, 0, 0,
                                                                           0, 0))))
    return st;
  double z = 0;
  const bool found = solpool_getbest(o->pool, &z) > 0;
  int32_t solsta = LRX_SOL_STA_UNKNOWN, prosta = LRX_PRO_STA_UNKNOWN;
  switch (s) {
    // The search ran to its end, so an empty pool means infeasible. The limit cases below leave
    // the same empty pool as unknown, because nothing was proved.
    case 0:
      if (found) {
        solsta = LRX_SOL_STA_PRIM_FEAS;
        prosta = LRX_PRO_STA_PRIM_FEAS;
      } else {
        prosta = LRX_PRO_STA_PRIM_INFEAS;
      }
      break;
    case MIO_STATUS_NUMERICAL_PROBLEM:
    case MIO_STATUS_USER_CALLBACK:
    case MIO_STATUS_MAX_NUM_SOLUTIONS:
    case MIO_STATUS_MAX_TIME:
    case MIO_STATUS_MAX_NUM_RELAXS:
    case MIO_STATUS_MAX_NUM_BRANCHES:
      if (found) {
        solsta = LRX_SOL_STA_PRIM_FEAS;
        prosta = LRX_PRO_STA_PRIM_FEAS;
      }
      break;
    // The pool is not consulted here: the event callback gives a gap status only once an integer
    // solution has been counted.
    case MIO_STATUS_REL_GAP:
    case MIO_STATUS_ABS_GAP:
      solsta = LRX_SOL_STA_INTEGER_OPTIMAL;
      prosta = LRX_PRO_STA_PRIM_FEAS;
      break;
    case MIO_STATUS_INFEASIBLE: prosta = LRX_PRO_STA_PRIM_INFEAS; break;
    case MIO_STATUS_INFEASIBLE_OR_UNBOUNDED: prosta = LRX_PRO_STA_PRIM_INFEAS_OR_UNBOUNDED; break;
    // Other statuses, such as an internal stop or the objective range, stay unknown on both sides
    // even when a solution was found.
    default: break;
  }
  lyraxsol_setsolsta(task, LRX_SOL_ITG, solsta);
  lyraxsol_setprosta(task, LRX_SOL_ITG, prosta);
  return 0;
}

// Stores the values that are settled once the search is over. The probing time is not among the
// items the event callback writes, so it gets into the task here.
void miomain_writefinalinfo(lyraxtask *task, lrxi *o) {
  lyraxinfo_putiinf(task, LRX_IINF_MIO_CONSTRUCT_SOLUTION, o->constructed);
  lyraxinfo_putdinf(task, LRX_DINF_MIO_CONSTRUCT_SOLUTION_OBJ, sensefactor(task) * o->constructedobj);
  lyraxinfo_putdinf(task, LRX_DINF_MIO_PROBING_TIME, o->stats->times->probing);
  lyraxinfo_putdinf(task, LRX_DINF_MIO_ROOT_PRESOLVE_TIME, o->stats->times->rootpresolve);
}

int32_t miomain_makecbdata(mem *m, miomain_cbdata **out) { return MEM_ALLOCARRAY(m, *out, 1) ? 1 : 0; }

// Sets only the two links; the progress field keeps what the zeroing allocation in
// miomain_makecbdata gave it.
void miomain_initcbdata(miomain_cbdata *d, lyraxtask *task, lrxi *o) {
  d->task = task;
  d->object = o;
}

// Gives the response that miomain_optimize returns. Infeasible outcomes and reached gaps count as
// success, as the caller reads them from the solution status. Limits become termination responses,
// while lack of memory and internal errors are also reported on the task.
int32_t miomain_mapstatus(lyraxtask *task, int32_t s) {
  switch (s) {
    case 0:
    case MIO_STATUS_REL_GAP:
    case MIO_STATUS_ABS_GAP:
    case MIO_STATUS_INFEASIBLE:
    case MIO_STATUS_INFEASIBLE_OR_UNBOUNDED: return 0;
    case MIO_STATUS_OUT_OF_SPACE: return lrxres_report_err_space(__FILE__, __LINE__, task);
    case MIO_STATUS_LIBRARY_ERROR: return lrxres_report_err_mio_internal(__FILE__, __LINE__, task);
    case MIO_STATUS_NUMERICAL_PROBLEM: return LRX_RES_TRM_NUMERICAL_PROBLEM;
    case MIO_STATUS_CON_Q_NOT_PSD: return LRX_RES_ERR_CON_Q_NOT_PSD;
    case MIO_STATUS_CON_Q_NOT_NSD: return LRX_RES_ERR_CON_Q_NOT_NSD;
    case MIO_STATUS_OBJ_Q_NOT_PSD: return LRX_RES_ERR_OBJ_Q_NOT_PSD;
    case MIO_STATUS_OBJ_Q_NOT_NSD: return LRX_RES_ERR_OBJ_Q_NOT_NSD;
    case MIO_STATUS_NONLINEAR_EQUALITY: return LRX_RES_ERR_NONLINEAR_EQUALITY;
    case MIO_STATUS_NONLINEAR_RANGED: return LRX_RES_ERR_NONLINEAR_RANGED;
    case MIO_STATUS_USER_CALLBACK: return LRX_RES_TRM_USER_CALLBACK;
    case MIO_STATUS_OBJECTIVE_RANGE: return LRX_RES_TRM_OBJECTIVE_RANGE;
    case MIO_STATUS_MAX_NUM_SOLUTIONS: return LRX_RES_TRM_NUM_MAX_NUM_INT_SOLUTIONS;
    case MIO_STATUS_INTERNAL_STOP: return LRX_RES_TRM_INTERNAL_STOP;
    case MIO_STATUS_MAX_TIME: return LRX_RES_TRM_MAX_TIME;
    case MIO_STATUS_MAX_NUM_RELAXS: return LRX_RES_TRM_MIO_NUM_RELAXS;
    case MIO_STATUS_MAX_NUM_BRANCHES: return LRX_RES_TRM_MIO_NUM_BRANCHES;
    default: return lrxres_report_err_mio_internal(__FILE__, __LINE__, task);
  }
}

namespace {

// The search's results by its status st; st, or 1 when they cannot be written.
int32_t results(lrxi *o, lyraxtask *task, int32_t st) {
  // A status from 1 to 10 falls through both branches: it is returned with no solution status
  // written and no end event raised.
  if (st >= 11) {
    const int32_t w = miomain_writestatus(o, task, st);
    if (w == 1) return 1;
    miomain_writefinalinfo(task, o);
    // Raised last, so that a callback at the end event already finds the statuses and final items
    // in the task.
    lrxi_raiseevent(o, 3);
  } else if (st == 0) {
    if (miomain_writestatus(o, task, 0) == 1) return 1;
  }
  return st;
}

// Steps 5 to 14 of the optimize, on the made settings; *o is torn down by the caller.
int32_t runsearch(lyraxtask *task, mem *m, set *s, miomain_cbdata *cb, lrxi **out, opti_relaxenv **env) {
  // The integer solution is not dropped with these two, because it may serve as the start solution
  // further down.
  if (task->ipar[LRX_IPAR_REMOVE_UNUSED_SOLUTIONS] != 0) {
    lyraxsol_freesolution(task, LRX_SOL_BAS);
    lyraxsol_freesolution(task, LRX_SOL_ITR);
  }
  int32_t len = 0;
  int32_t st = OPTI_MAPRESPONSE(LRX_getstrparam(task, LRX_SPAR_MIO_DEBUG_STRING, 512, &len, nullptr));
  if (st) return st;
  // Stays at 1 if the query does not set it, and the clamp below keeps the job count from falling
  // under 1.
  int32_t threads = 1;
  LRX_getmionumthreads(task, &threads);
  s->numthreads = threads < 1 ? 1 : threads;
  // The math environment serves the cone projections of the conic separator.
  if ((st = lrxi_create(m, task->sys, task->math, nullptr, s, out))) return st;
  // The object is already in *out, and the environment goes out the same way, so the caller can
  // tear both down after any early return below.
  lrxi *o = *out;
  LRXenv_t e = nullptr;
  if ((st = OPTI_MAPRESPONSE(LRX_getenv(task, &e)))) return st;
  if ((st = opti_makerelaxenv(m, s, e, env))) return st;
  o->relaxenv = *env;
  miomain_initcbdata(cb, task, o);
  // Must be in place before the model load, since running out of time there already leads to
  // results, which raises the end event.
  lrxi_setcallback(o, cb, miomain_eventcallback);
  // The model load reads the time limit too: past it the search ends at once
  // with the time-limit status and no model.
  timer_deadline deadline = timer_deadlinefrom(o->relaxenv->start, s->timelimit);
  st = miomain_loadproblem(m, s, task, &o->problem, &deadline);
  // The pool is still empty here, so the task gets the time-limit outcome with unknown statuses.
  if (st == MIO_STATUS_MAX_TIME) return results(o, task, st);
  if (st) return st;
  int32_t def = 0;
  if ((st = OPTI_MAPRESPONSE(LRX_solutiondef(task, LRX_SOL_ITG, &def)))) return st;
  // An integer solution already in the task becomes the start point of the search.
  if (def) {
    int32_t numvar = 0;
    double *xx = nullptr;
    if ((st = OPTI_MAPRESPONSE(LRX_getnumvar(task, &numvar)))) return st;
    if ((st = OPTI_MAPRESPONSE(lyraxsol_getsolarrays(__FILE__, __LINE__, task, LRX_SOL_ITG, nullptr, nullptr, nullptr,
                                                      nullptr, nullptr, nullptr, &xx, nullptr, nullptr, nullptr,
                                                      nullptr, nullptr, nullptr))))
      return st;
    prob *p = o->problem;
    // Relies on the freshly loaded problem holding the task's variable j at position j, so it has
    // to happen before lrxi_solve. Both counts bound the loop, as the two need not agree.
    for (int32_t j = 0; j < numvar && j < p->numvar; j++) p->vars[j]->solval = xx[j];
    s->startsolution = 1;
  }
  return results(o, task, lrxi_solve(o));
}

}  // namespace

// Entry of the mixed-integer optimize: builds the memory context and settings, checks the chosen
// optimizers, runs the search and tears everything down. Failures inside the search come back as a
// status, so there is one teardown path for success and failure alike, and the status turns into a
// response only at the end.
int32_t miomain_optimize(lyraxtask *task) {
  mem *m = nullptr;
  set *s = nullptr;
  int32_t st = mem_create(&m, task->sys) ? 1 : 0;
  if (!st) st = set_create(m, &s);
  if (st) {
    // Accepts a null context, so this covers both a failed mem_create and a failed set_create.
    mem_free(&m);
    return miomain_mapstatus(task, MIO_STATUS_OUT_OF_SPACE);
  }
  opti_readparams(task, s);
  // Comes before the optimizer checks, so a rejected choice also leaves zeroed items and no counts
  // from an earlier run.
  miomain_resetinfo(task);
  int32_t r = 0;
  // The node optimizer is checked first; when both choices are invalid, only that one is reported.
  if (!miomain_checkoptimizer(task, task->ipar[LRX_IPAR_MIO_NODE_OPTIMIZER]))
    r = lrxres_report_err_mio_invalid_node_optimizer(__FILE__, __LINE__, task);
  else if (!miomain_checkoptimizer(task, task->ipar[LRX_IPAR_MIO_ROOT_OPTIMIZER]))
    r = lrxres_report_err_mio_invalid_root_optimizer(__FILE__, __LINE__, task);
  if (r) {
    set_free(m, &s);
    mem_free(&m);
    return r;
  }
  miomain_cbdata *cb = nullptr;
  lrxi *o = nullptr;
  opti_relaxenv *env = nullptr;
  st = miomain_makecbdata(m, &cb);
  if (!st) st = runsearch(task, m, s, cb, &o, &env);
  // The order matters: the problem is reached through the search object and so goes before it, the
  // settings outlive the object made with them, and the memory context goes last because the
  // earlier calls free through it.
  if (o) prob_free(m, &o->problem);
  opti_freerelaxenv(m, &env);
  lrxi_free(&o);
  // A statistics file that cannot be opened gives the open's own response.
  const int32_t statresponse = s->statresponse;
  set_free(m, &s);
  MEM_FREE(m, cb);
  mem_free(&m);
  // Replaces only the internal status; with any other outcome the stored response is ignored.
  if (st == MIO_STATUS_INTERNAL && statresponse != 0) return statresponse;
  return miomain_mapstatus(task, st);
}

extern "C" int32_t LRX_unittestmain() { return 0; }
