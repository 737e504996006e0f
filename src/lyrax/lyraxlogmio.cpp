// The mixed-integer progress of one event: the gap items kept current, the
// stop rules (gap, objective range, solution count, callback, time, relaxation
// and branch limits), the log lines and the progress table.
#include <cmath>
#include <cstdio>

#include "lyrax.h"
#include "lyrax/lyraxinfo.h"
#include "lyrax/lyraxlog.h"
#include "lyrax/lyraxrec.h"

namespace {

// Sends a printf-style line to the task's message stream. Text that was formatted beforehand goes
// through "%s", so it is not read as a format again.
#define ECHO(t, ...) LRX_echotask((t), LRX_STREAM_MSG, __VA_ARGS__)

double dinf(lyraxtask *t, int32_t i) { return lyraxinfo_getdinf(t, i); }
int32_t iinf(lyraxtask *t, int32_t i) { return lyraxinfo_getiinf(t, i); }
int64_t liinf(lyraxtask *t, int32_t i) { return lyraxinfo_getliinf(t, i); }
// Parameters come straight from the task record with no range check on the index, while the
// information items above go through their getters.
double dpar(lyraxtask *t, int32_t p) { return t->dpar[p]; }
int32_t ipar(lyraxtask *t, int32_t p) { return t->ipar[p]; }

// Ends with the header of the progress table, so the rows printed by tablerow line up beneath it.
void presolveblock(lyraxtask *t) {
  ECHO(t, "Presolve terminated. Time = %.2f\n", dinf(t, LRX_DINF_MIO_ROOT_PRESOLVE_TIME));
  // A negative variable count suppresses both size lines; zero still prints them, as for a problem
  // presolve removed entirely.
  if (iinf(t, LRX_IINF_MIO_PRESOLVED_NUMVAR) >= 0) {
    ECHO(t, "Presolved problem: %d variables, %d constraints, %lld non-zeros\n", iinf(t, LRX_IINF_MIO_PRESOLVED_NUMVAR),
         iinf(t, LRX_IINF_MIO_PRESOLVED_NUMCON), (long long)liinf(t, LRX_LIINF_MIO_PRESOLVED_ANZ));
    ECHO(t, "Presolved problem: %d general integer, %d binary, %d continuous\n", iinf(t, LRX_IINF_MIO_PRESOLVED_NUMINT),
         iinf(t, LRX_IINF_MIO_PRESOLVED_NUMBIN), iinf(t, LRX_IINF_MIO_PRESOLVED_NUMCONT));
  }
  ECHO(t, "Clique table size: %d\n", iinf(t, LRX_IINF_MIO_CLIQUE_TABLE_SIZE));
  // These column widths must stay equal to the ones in tablerow, otherwise the headings and
  // figures drift apart.
  ECHO(t, "%-8s %-8s %-8s %-8s %-20s %-20s %-11s %-6s\n", "BRANCHES", "RELAXS", "ACT_NDS", "DEPTH", "BEST_INT_OBJ",
       "BEST_RELAX_OBJ", "REL_GAP(%)", "TIME");
}

// Depth, incumbent and bound are first turned into text, so that a number and "NA" fill the same
// column width. The event code only decides when the gap counts as known.
void tablerow(lyraxtask *t, int32_t code) {
  char depth[128], best[128], bound[128], line[512];
  const int32_t sols = iinf(t, LRX_IINF_MIO_NUM_INT_SOLUTIONS), relaxs = iinf(t, LRX_IINF_MIO_NUM_RELAX);
  const int32_t defined = iinf(t, LRX_IINF_MIO_OBJ_BOUND_DEFINED);
  if (iinf(t, LRX_IINF_MIO_NODE_DEPTH) < 0)
    snprintf(depth, sizeof depth, "%s", "NA");
  else
    snprintf(depth, sizeof depth, "%d", iinf(t, LRX_IINF_MIO_NODE_DEPTH));
  if (sols != 0)
    snprintf(best, sizeof best, "%-20.10e", dinf(t, LRX_DINF_MIO_OBJ_INT));
  else
    snprintf(best, sizeof best, "%-20s", "NA");
  if (defined != 0)
    snprintf(bound, sizeof bound, "%-20.10e", dinf(t, LRX_DINF_MIO_OBJ_BOUND));
  else
    snprintf(bound, sizeof bound, "%-20s", "NA");
  // The length returned here is the offset for the two appends below. The fields total far less
  // than 512 characters, so the remaining size passed to them cannot wrap around.
  int n = snprintf(line, sizeof line, "%-8d %-8d %-8d %-8s %-20s %-20s", iinf(t, LRX_IINF_MIO_NUM_BRANCH), relaxs,
                   iinf(t, LRX_IINF_MIO_NUM_ACTIVE_NODES), depth, best, bound);
  // At LRX_CALLBACK_IM_MIO the gap needs a defined bound and a solution; at other events it needs
  // a solution and at least one solved relaxation.
  const bool gap = code == LRX_CALLBACK_IM_MIO ? (defined != 0 && sols >= 1) : (sols != 0 && relaxs != 0);
  if (gap) {
    // The gap is shown in percent, and values too small or too large for two decimals switch to
    // exponent form. A stored 0.05 prints as 5.00, while 0.00005 gives 0.005 and prints as
    // 5.00e-03.
    const double p = 100.0 * dinf(t, LRX_DINF_MIO_OBJ_REL_GAP);
    n += snprintf(line + n, sizeof line - n, (p < 0.01 || p > 1000) ? " %-11.2e" : " %-11.2f", p);
  } else {
    n += snprintf(line + n, sizeof line - n, " %-11s", "NA");
  }
  snprintf(line + n, sizeof line - n, " %-6.1f\n", dinf(t, LRX_DINF_OPTIMIZER_TIME));
  ECHO(t, "%s", line);
}

// Each figure that may not exist has its own test and a text in its place: the incumbent depends
// on the solution count, the bound on the relaxation count.
void finalblock(lyraxtask *t) {
  char text[128];
  ECHO(t, "\n");
  ECHO(t, "Objective of best integer solution : ");
  if (iinf(t, LRX_IINF_MIO_NUM_INT_SOLUTIONS) != 0)
    ECHO(t, "%-24.12e\n", dinf(t, LRX_DINF_MIO_OBJ_INT));
  else
    ECHO(t, "%s", "Not available.\n");
  ECHO(t, "Best objective bound               : ");
  if (iinf(t, LRX_IINF_MIO_NUM_RELAX) != 0)
    ECHO(t, "%-24.12e\n", dinf(t, LRX_DINF_MIO_OBJ_BOUND));
  else
    ECHO(t, "%s", "Not available.\n");
  // The sign carries the outcome: negative means the attempt failed, zero that none was made, and
  // positive that the objective item holds a value.
  const int32_t cs = iinf(t, LRX_IINF_MIO_CONSTRUCT_SOLUTION);
  if (cs < 0)
    snprintf(text, sizeof text, "%s", "Unsuccessful");
  else if (cs == 0)
    snprintf(text, sizeof text, "%s", "Not employed");
  else
    snprintf(text, sizeof text, "%-24.12e", dinf(t, LRX_DINF_MIO_CONSTRUCT_SOLUTION_OBJ));
  ECHO(t, "Construct solution objective       : %-s\n", text);
  if (iinf(t, LRX_IINF_MIO_USER_OBJ_CUT) != 0)
    snprintf(text, sizeof text, "%-24.12e", dinf(t, LRX_DINF_MIO_USER_OBJ_CUT));
  else
    snprintf(text, sizeof text, "%s", "Not employed");
  ECHO(t, "User objective cut value           : %-s\n", text);
  ECHO(t, "Number of cuts generated           : %-d\n", iinf(t, LRX_IINF_MIO_TOTAL_NUM_CUTS));
  // Each line is used as the format itself, so an added entry must contain exactly one %d
  // conversion. Cut kinds with a zero count are left out of the block.
  static const struct {
    int32_t item;
    const char *line;
  } cuts[] = {
      {LRX_IINF_MIO_NUM_GOMORY_CUTS, "  Number of Gomory cuts            : %-d\n"},
      {LRX_IINF_MIO_NUM_CMIR_CUTS, "  Number of CMIR cuts              : %-d\n"},
      {LRX_IINF_MIO_NUM_CLIQUE_CUTS, "  Number of clique cuts            : %-d\n"},
      {LRX_IINF_MIO_NUM_IMPLIED_BOUND_CUTS, "  Number of implied bound cuts     : %-d\n"},
      {LRX_IINF_MIO_NUM_KNAPSACK_COVER_CUTS, "  Number of knapsack_cover cuts    : %-d\n"},
  };
  for (const auto &c : cuts)
    if (iinf(t, c.item) != 0) ECHO(t, c.line, iinf(t, c.item));
  ECHO(t, "Number of branches                 : %-d\n", iinf(t, LRX_IINF_MIO_NUM_BRANCH));
  ECHO(t, "Number of relaxations solved       : %-d\n", iinf(t, LRX_IINF_MIO_NUM_RELAX));
  ECHO(t, "Number of interior point iterations: %-lld\n", (long long)liinf(t, LRX_LIINF_MIO_INTPNT_ITER));
  ECHO(t, "Number of simplex iterations       : %-lld\n", (long long)liinf(t, LRX_LIINF_MIO_SIMPLEX_ITER));
  ECHO(t, "Time spend presolving the root     : %-.2f\n", dinf(t, LRX_DINF_MIO_ROOT_PRESOLVE_TIME));
  ECHO(t, "Time spend optimizing the root     : %-.2f\n", dinf(t, LRX_DINF_MIO_ROOT_OPTIMIZER_TIME));
  ECHO(t, "Mixed integer optimizer terminated. Time: %-.2f\n\n", dinf(t, LRX_DINF_MIO_TIME));
}

// Runs only when the log gate is open. It moves the first two counters of the state, and only when
// an LRX_CALLBACK_IM_MIO row is printed, so they describe the last such row.
void loglines(lyraxtask *t, int64_t state[3], int32_t code) {
  switch (code) {
    case LRX_CALLBACK_BEGIN_MIO: {
      int32_t threads = 1;
      LRX_getmionumthreads(t, &threads);
      ECHO(t, "Mixed integer optimizer started.\n");
      ECHO(t, "Threads used: %d\n", threads);
      break;
    }
    case LRX_CALLBACK_BEGIN_PRESOLVE: ECHO(t, "Presolve started.\n"); break;
    case LRX_CALLBACK_BEGIN_ROOT_CUTGEN: ECHO(t, "Cut generation started.\n"); break;
    case LRX_CALLBACK_END_ROOT_CUTGEN:
      ECHO(t, "Cut generation terminated. Time = %.2f\n", dinf(t, LRX_DINF_MIO_ROOT_CUTGEN_TIME));
      break;
    case LRX_CALLBACK_END_PRESOLVE: presolveblock(t); break;
    case LRX_CALLBACK_IM_MIO: {
      const int64_t relaxs = iinf(t, LRX_IINF_MIO_NUM_RELAX), sols = iinf(t, LRX_IINF_MIO_NUM_INT_SOLUTIONS);
      // A row is due at the first solved relaxation, after more than the set number of further
      // relaxations, or on a new solution. With a frequency of 10 and the last row at 20
      // relaxations, 30 prints nothing and 31 prints a row.
      if ((state[0] == 0 && relaxs != 0) || relaxs - state[0] > ipar(t, LRX_IPAR_LOG_MIO_FREQ) || sols > state[1]) {
        tablerow(t, code);
        state[0] = relaxs;
        state[1] = sols;
      }
      break;
    }
    // Rows of root cut generation are printed at every such event and leave the counters alone, so
    // they do not delay the next row of the search.
    case LRX_CALLBACK_IM_ROOT_CUTGEN: tablerow(t, code); break;
    case LRX_CALLBACK_END_MIO: finalblock(t); break;
    default: break;
  }
}

}  // namespace

// The order decides which answer wins: gap, objective range or solution count first, then the
// user's callback, then the time limits, then relaxations and branches. Log lines are written
// before a stop found in the first group is returned.
int32_t lyraxlog_mioprogress(lyraxtask *t, int64_t state[3], int32_t code) {
  // The time must be refreshed first, because the copy below, the table row and the time limits
  // all read this item.
  lyraxlog_updateopttime(t, nullptr);
  lyraxinfo_putdinf(t, LRX_DINF_MIO_TIME, dinf(t, LRX_DINF_OPTIMIZER_TIME));
  const int32_t sols = iinf(t, LRX_IINF_MIO_NUM_INT_SOLUTIONS), relaxs = iinf(t, LRX_IINF_MIO_NUM_RELAX);
  // Without both a solution and a relaxation there is no gap: -1 marks it as unknown. Clearing the
  // flags keeps values left from earlier from printing the "optimal solution" lines further down.
  if (sols == 0 || relaxs == 0) {
    lyraxinfo_putdinf(t, LRX_DINF_MIO_OBJ_REL_GAP, -1.0);
    lyraxinfo_putdinf(t, LRX_DINF_MIO_OBJ_ABS_GAP, -1.0);
    lyraxinfo_putiinf(t, LRX_IINF_MIO_ABSGAP_SATISFIED, 0);
    lyraxinfo_putiinf(t, LRX_IINF_MIO_RELGAP_SATISFIED, 0);
  }
  int32_t result = 0;
  // The begin and end events skip the gap and stop rules; the begin event still passes through the
  // callback and the limits below.
  const bool endpoints = code == LRX_CALLBACK_BEGIN_MIO || code == LRX_CALLBACK_END_MIO;
  if (!endpoints && sols != 0 && relaxs != 0) {
    if (iinf(t, LRX_IINF_MIO_OBJ_BOUND_DEFINED) != 0 && sols > 0) {
      const double best = dinf(t, LRX_DINF_MIO_OBJ_INT);
      double g = best - dinf(t, LRX_DINF_MIO_OBJ_BOUND);
      // The sign is turned so that a positive value means the bound has not yet met the incumbent.
      // Minimizing with 105 against a bound of 100 gives 5, and so does maximizing with 100
      // against 105.
      if (t->objsense == LRX_OBJECTIVE_SENSE_MAXIMIZE) g = -g;
      if (g <= 0) {
        lyraxinfo_putdinf(t, LRX_DINF_MIO_OBJ_REL_GAP, 0.0);
        lyraxinfo_putdinf(t, LRX_DINF_MIO_OBJ_ABS_GAP, 0.0);
        lyraxinfo_putiinf(t, LRX_IINF_MIO_ABSGAP_SATISFIED, 1);
        lyraxinfo_putiinf(t, LRX_IINF_MIO_RELGAP_SATISFIED, 1);
        // The bound has met or passed the incumbent, so it is set to the incumbent to agree with
        // the zero gap just stored.
        lyraxinfo_putdinf(t, LRX_DINF_MIO_OBJ_BOUND, best);
      } else {
        const double abs = std::fabs(g);
        // The constant keeps the divisor away from zero when the incumbent is near zero. With an
        // incumbent of 200, a bound of 190 and a small constant, the result is 10 / 200 = 0.05.
        const double rel = abs / std::fmax(dpar(t, LRX_DPAR_MIO_REL_GAP_CONST), std::fabs(best));
        lyraxinfo_putdinf(t, LRX_DINF_MIO_OBJ_REL_GAP, rel);
        lyraxinfo_putdinf(t, LRX_DINF_MIO_OBJ_ABS_GAP, abs);
        lyraxinfo_putiinf(t, LRX_IINF_MIO_ABSGAP_SATISFIED, abs <= dpar(t, LRX_DPAR_MIO_TOL_ABS_GAP) ? 1 : 0);
        lyraxinfo_putiinf(t, LRX_IINF_MIO_RELGAP_SATISFIED, rel <= dpar(t, LRX_DPAR_MIO_TOL_REL_GAP) ? 1 : 0);
      }
    }
    // Either tolerance alone is enough to end the search.
    if (iinf(t, LRX_IINF_MIO_ABSGAP_SATISFIED) || iinf(t, LRX_IINF_MIO_RELGAP_SATISFIED)) {
      result = LRX_RES_TRM_INTERNAL_STOP;
    } else {
      // The optimum lies outside the cut range only when a value proves it:
      // the incumbent on its own side of the optimum (the lower cut when
      // minimizing, the upper when maximizing), the bound on the other. An
      // incumbent on the far side of a cut proves nothing about the optimum.
      const bool maximize = t->objsense == LRX_OBJECTIVE_SENSE_MAXIMIZE;
      const bool bounded = iinf(t, LRX_IINF_MIO_OBJ_BOUND_DEFINED) != 0;
      const double v = dinf(t, LRX_DINF_MIO_OBJ_INT), b = dinf(t, LRX_DINF_MIO_OBJ_BOUND);
      if (dpar(t, LRX_DPAR_LOWER_OBJ_CUT) >= dpar(t, LRX_DPAR_LOWER_OBJ_CUT_FINITE_TRH)) {
        const double w = maximize ? b : v;
        // Minimizing with a lower cut of 10, an incumbent of 9 proves the optimum is at most 9.
        // Maximizing needs the bound for that proof, hence the test that it is defined.
        if ((!maximize || bounded) && w <= dpar(t, LRX_DPAR_LOWER_OBJ_CUT)) result = LRX_RES_TRM_OBJECTIVE_RANGE;
      } else if (dpar(t, LRX_DPAR_UPPER_OBJ_CUT) <= dpar(t, LRX_DPAR_UPPER_OBJ_CUT_FINITE_TRH)) {
        const double w = maximize ? v : b;
        // The mirror case: minimizing with an upper cut of 10, a bound of 12 proves the optimum is
        // at least 12.
        if ((maximize || bounded) && w >= dpar(t, LRX_DPAR_UPPER_OBJ_CUT)) result = LRX_RES_TRM_OBJECTIVE_RANGE;
      } else if (ipar(t, LRX_IPAR_MIO_MAX_NUM_SOLUTIONS) > 0 && sols >= ipar(t, LRX_IPAR_MIO_MAX_NUM_SOLUTIONS)) {
        // Only a positive limit applies, and it is met at equality: a limit of 3 stops at the
        // third solution.
        result = LRX_RES_TRM_NUM_MAX_NUM_INT_SOLUTIONS;
      }
    }
  }
  // A new solution is announced once per growth of the count, whatever stop
  // follows: the one that closes the gap is announced before the search ends
  // on it. A stop asked for by the user there counts only when no other stop
  // applies.
  const bool fresh = sols > state[2];
  // Stored before the callback runs and whether or not the count grew, so the next event compares
  // with the count seen here.
  state[2] = sols;
  // The test of the result stands last on purpose: placed earlier, it would skip the announcement
  // when another stop applies.
  if (fresh && lyraxlog_usercallback(t, LRX_CALLBACK_NEW_INT_MIO) != 0 && result == 0)
    return LRX_RES_TRM_USER_CALLBACK;
  const bool log = lyraxlog_gate(t, LRX_IPAR_LOG_MIO) != 0;
  if (log) loglines(t, state, code);
  // The end event leaves here, after its summary was logged, so the limits below cannot turn a
  // finished search into a stopped one.
  if (code == LRX_CALLBACK_END_MIO) {
    if (result != 0) return result;
    return lyraxlog_usercallback(t, code) != 0 ? LRX_RES_TRM_USER_CALLBACK : 0;
  }
  if (log) {
    // Both tolerance messages appear when both flags are set. This one prints in percent, so a
    // tolerance of 1e-4 reads 1.00e-02.
    if (iinf(t, LRX_IINF_MIO_RELGAP_SATISFIED)) {
      ECHO(t, "An optimal solution satisfying the relative gap tolerance of %.2e(%%) has been located.\n",
           100.0 * dpar(t, LRX_DPAR_MIO_TOL_REL_GAP));
      ECHO(t, "The relative gap is %.2e(%%).\n", 100.0 * dinf(t, LRX_DINF_MIO_OBJ_REL_GAP));
    }
    if (iinf(t, LRX_IINF_MIO_ABSGAP_SATISFIED)) {
      ECHO(t, "An optimal solution satisfying the absolute gap tolerance of %.2e has been located.\n",
           dpar(t, LRX_DPAR_MIO_TOL_ABS_GAP));
      ECHO(t, "The absolute gap is %.2e.\n", dinf(t, LRX_DINF_MIO_OBJ_ABS_GAP));
    }
  }
  if (result != 0) return result;
  if (lyraxlog_usercallback(t, code) != 0) return LRX_RES_TRM_USER_CALLBACK;
  const double elapsed = dinf(t, LRX_DINF_OPTIMIZER_TIME);
  const double optmax = dpar(t, LRX_DPAR_OPTIMIZER_MAX_TIME), miomax = dpar(t, LRX_DPAR_MIO_MAX_TIME);
  // Zero or less switches this limit off, whereas the mixed-integer limit below is off only when
  // negative, so a zero there stops at once. The limit messages are written even when the log gate
  // is closed.
  if (optmax > 0 && optmax <= elapsed) {
    ECHO(t, "Maximum amount of time %.2f (=dpar_optimizer_max_time) is reached.\n", optmax);
    return LRX_RES_TRM_MAX_TIME;
  }
  if (miomax >= 0 && miomax <= elapsed) {
    ECHO(t, "Maximum amount of time %.2f (=dpar_mio_max_time) is reached.\n", miomax);
    return LRX_RES_TRM_MAX_TIME;
  }
  const int32_t maxrelaxs = ipar(t, LRX_IPAR_MIO_MAX_NUM_RELAXS), maxbranches = ipar(t, LRX_IPAR_MIO_MAX_NUM_BRANCHES);
  // Negative means no limit, and zero already stops at the begin event. The branch limit below
  // follows the same rule.
  if (maxrelaxs >= 0 && relaxs >= maxrelaxs) {
    ECHO(t, "Maximum number of relaxations %d is reached.\n", maxrelaxs);
    return LRX_RES_TRM_MIO_NUM_RELAXS;
  }
  if (maxbranches >= 0 && iinf(t, LRX_IINF_MIO_NUM_BRANCH) >= maxbranches) {
    ECHO(t, "Maximum number of branches %d is reached.\n", maxbranches);
    return LRX_RES_TRM_MIO_NUM_BRANCHES;
  }
  return 0;
}
