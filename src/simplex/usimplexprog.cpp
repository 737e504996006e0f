// Progress codes in terms of the posed problem, the progress record of the
// iteration loops, and the debug summaries of a simplex run.
#include <cmath>
#include <cstdio>

#include "cpub/sysenv.h"
#include "optimize/optdat.h"
#include "simplex/simplex.h"
#include "simplex/usimplex.h"

// Turns a run's figures and codes into those of the posed problem, judges whether the iterations
// gain or lose ground, and prints parameters, counters and times. The progress record carries
// state between calls: usimplex_progressinit fills it first, then usimplex_progresscheck compares
// each new point with it and may move it. The printers only read simstat, using the kind as row
// index and the enumerators here as column index into its counters.
enum : int32_t { CNT_ITER = 0, CNT_INFITER = 1, CNT_DEGITER = 2 };

// The order of the steps matters: the code is folded after its shift by 12, and stopobj is stored
// after the primal and dual sides have changed places, so that it lands on the reported side. The
// exchanges undo themselves when repeated, so one set of figures must pass through here once.
void usimplex_mapdualstatus(simstat *st, int32_t *code) {
  if (st->objinfswap) {
    // All four values are read before the first store, since each slot is overwritten with its
    // partner's old value. An objective that lands in an infeasibility slot loses its sign.
    const double po = st->primalobj, pi = st->primalinf, dobj = st->dualobj, di = st->dualinf;
    st->primalobj = pi;
    st->primalinf = std::fabs(po);
    st->dualobj = di;
    st->dualinf = std::fabs(dobj);
  }
  // A simplex on the dual of the posed problem runs in place of the other
  // kind (its counters are that kind's): its figures and codes are reported
  // as the other kind's, or the caller reads the wrong kind's counters.
  if (st->kindswap || st->dualized) {
    double t = st->primalobj;
    st->primalobj = st->dualobj;
    st->dualobj = t;
    t = st->primalinf;
    st->primalinf = st->dualinf;
    st->dualinf = t;
    // The two ranges mirror each other at a distance of 12: 47 becomes 59 and 59 becomes 47. The
    // else is needed, as a code just raised into 56..61 would otherwise be lowered again.
    if (*code >= 44 && *code <= 49)
      *code += 12;
    else if (*code >= 56 && *code <= 61)
      *code -= 12;
  }
  if (st->reducecodes) {
    st->counters[3][CNT_ITER] = st->counters[1][CNT_ITER] + st->counters[2][CNT_ITER];
    st->counters[3][CNT_DEGITER] = st->counters[1][CNT_DEGITER] + st->counters[2][CNT_DEGITER];
    const int32_t c = *code;
    // Partners under the shift by 12 fold to the same value, so 47 and 59 both give 52, and 44 and
    // 56 both give 53. Codes in neither list, such as 50 or 62, stay as they are.
    if (c == 47 || c == 59 || c == 111 || c == 117) {
      *code = 52;
      if (st->dualized)
        st->primalobj = -st->stopobj;
      else
        st->dualobj = st->stopobj;
    } else if ((c >= 42 && c <= 46) || c == 48 || c == 49 || (c >= 56 && c <= 58) || c == 60 || c == 61 ||
               (c >= 100 && c <= 110) || (c >= 112 && c <= 116) || c == 118 || c == 119) {
      *code = 53;
    }
  }
}

void usimplex_progressinit(const void *, usimplex_progress *p, int32_t iteration, double infeasibility,
                           double objective) {
  p->iteration = iteration;
  p->infeasibility = infeasibility;
  p->objective = objective;
  p->setbacks = 0;
}

// Returns 1 for a gain, -1 for a setback and 0 for neither. While the recorded infeasibility is
// below 1e-6 the objective decides, and a larger one is better; otherwise only the infeasibility
// counts. A loss must exceed both 1e-6 and 10 percent: from a recorded 100, an objective of 95
// gives 0 and one of 85 gives -1.
int32_t usimplex_progresscheck(const void *, usimplex_progress *p, int32_t iteration, double f, double z) {
  const double t = 1e-6, F = p->infeasibility, Z = p->objective;
  int32_t r = 0;
  if (F < t) {
    if (f > t)
      r = -1;
    else if (z > Z + t)
      r = 1;
    else if ((std::fabs(Z) > t || std::fabs(z) > t) && Z > z + t &&
             std::fabs(Z - z) / std::fmax(std::fabs(Z), std::fabs(z)) > 0.1)
      r = -1;
  } else {
    if (f < t || f < F - t)
      r = 1;
    else if ((std::fabs(F) > t || std::fabs(f) > t) && f > F + t &&
             std::fabs(F - f) / std::fmax(std::fabs(F), std::fabs(f)) > 0.1)
      r = -1;
  }
  // On a 0 the record stays put, so small losses add up against the old reference: 95 and then 88
  // after a recorded 100 ends in a setback. A setback moves the reference too, so the next call
  // measures from the worse point.
  if (r != 0) {
    p->infeasibility = f;
    p->objective = z;
  }
  // The recorded iteration is that of the last gain, or of the initialisation. A gain leaves the
  // setback count alone.
  if (r == 1) p->iteration = iteration;
  if (r == -1) p->setbacks++;
  return r;
}

// Indexed by timer number, so the order must agree with the timer constants of the other sources:
// 6, 19 and 21 in usimplexrow.cpp, 27 in usimplexscale.cpp.
static const char *const TIMERLABELS[SIMPLEX_NUMTIMERS] = {
    "Time for stepsize",    "Stepsize in uprow",  "Time for selection", "Time for que search",
    "Time for que upd.",    "Time for weight upd.", "Time forming s",   "Time v'Acolt",
    "LU factor",            "LU update",          "Sparse LU ftran LU", "Sparse LU ftran L",
    "Sparse LU ftran U",    "Sparse LU btran",    "Dense LU ftran",     "Dense LU btran",
    "Updating sol. infeas", "Updating sol. fea",  "Solves in updating", "Forming XB",
    "Pertubation",          "Building acolt",     "Mixed set up",       "Other (mixed)",
    "Cleaning",             "Crash",              "Crash LU",           "Scaling",
    "Dual obj",             "Primal obj",         "Boundswap",          "Update col",
    "Setup",                "Dualizer getprimal", "Dualizer getdual"};

// The result is either a static string or buf itself, so it may not outlive buf, which needs room
// for 24 characters.
const char *usimplex_timerlabel(int32_t t, char *buf) {
  if (t >= 0 && t < SIMPLEX_NUMTIMERS) return TIMERLABELS[t];
  snprintf(buf, 24, "# %d #", t);
  return buf;
}

void usimplex_printparams(sysenv *sys, const simparam *par, int32_t kind, int32_t threshold) {
  if (par->debuglevel < threshold) return;
  sysenv_printf(sys, "%-20s: %d\n", "optimizer", kind);
  sysenv_printf(sys, "%-20s: %d\n", "deblev", par->debuglevel);
  sysenv_printf(sys, "%-20s: %d\n", "log freq", par->logfreq[kind]);
  sysenv_printf(sys, "%-20s: %d\n", "select_method", par->selection[kind]);
  sysenv_printf(sys, "%-20s: %d\n", "selectifmethod", par->selectifmethod[kind]);
  sysenv_printf(sys, "%-20s: %d\n", "max iterations", par->maxiter[kind]);
  sysenv_printf(sys, "%-20s: %d\n", "hotstart", par->hotstart);
  sysenv_printf(sys, "%-20s: %e\n", "tolx", par->tolx[kind]);
  sysenv_printf(sys, "%-20s: %e\n", "tols", par->tols[kind]);
}

void usimplex_printtimers(sysenv *sys, const simparam *par, const simstat *stat, int32_t kind, int32_t threshold) {
  if (!par->timing || par->debuglevel < threshold) return;
  double total;
  sysenv_timediff(sys, &total, &stat->kindmark[kind], &stat->kindstart[kind]);
  double sum = 0.0;
  char buf[24];
  for (int32_t t = 0; t < SIMPLEX_NUMTIMERS; t++) {
    const double s = stat->timers[kind][t];
    sum += s;
    // A zero total would make the percentage a division by zero, so the brackets stay empty.
    if (total != 0.0)
      sysenv_printf(sys, "%-20s: %-9.4f (%.2f%%)\n", usimplex_timerlabel(t, buf), s, 100.0 * s / total);
    else
      sysenv_printf(sys, "%-20s: %-9.4f ()\n", usimplex_timerlabel(t, buf), s);
  }
  if (total != 0.0)
    sysenv_printf(sys, "%-20s: %-9.4f (%.2f%%)\n", "Accounted for", sum, 100.0 * sum / total);
  else
    sysenv_printf(sys, "%-20s: %-9s ()\n", "Accounted for", "");
}

void usimplex_printsummary(sysenv *sys, const simparam *par, const simstat *stat, int32_t m, int32_t n,
                           int32_t prosta, int32_t solsta, int32_t kind, int32_t threshold) {
  if (par->debuglevel < threshold) return;
  char buf[96];
  optdat_trmcodetostr(stat->status, buf);
  sysenv_printf(sys, "%-20s: %-s\n", "Solver status", buf);
  optdat_prostatostr(prosta, buf);
  sysenv_printf(sys, "%-20s: %-s\n", "Problem status", buf);
  optdat_solstatostr(solsta, buf);
  sysenv_printf(sys, "%-20s: %-s\n", "Solution status", buf);
  sysenv_printf(sys, "%-20s: %-d\n", "Init. bas. number", stat->hotbasics[kind]);
  sysenv_printf(sys, "%-20s: %-d\n", "Init. bas rank", stat->hotrank[kind]);
  sysenv_printf(sys, "%-20s: %-d\n", "Init. LU is factored", stat->hotlu[kind]);
  sysenv_printf(sys, "%-20s: %-d\n", "Iterations", stat->counters[kind][CNT_ITER]);
  sysenv_printf(sys, "%-20s: %-d\n", "Deg. iterations", stat->counters[kind][CNT_DEGITER]);
  sysenv_printf(sys, "%-20s: %-d\n", "Inf. iterations", stat->counters[kind][CNT_INFITER]);
  // The timers have their own threshold of 1, whatever threshold let this summary through.
  usimplex_printtimers(sys, par, stat, kind, 1);
  if (stat->quesearches[kind] >= 1) {
    const double avg = (double)stat->quesearched[kind] / (double)stat->quesearches[kind];
    sysenv_printf(sys, "%-20s: %-.0f\n", "Avg. que search", avg);
    // The average is set against m + n + 1 for kind 1 and m + 1 for kind 2. With m = 100, n = 299
    // and an average of 20, kind 1 gives 5 percent. Another kind prints 0.
    const double rel = kind == 1 ? 100.0 * avg / (m + n + 1.0) : kind == 2 ? 100.0 * avg / (m + 1.0) : 0.0;
    sysenv_printf(sys, "%-20s: %-.2f pct.\n", "Rel. avg. que search", rel);
  }
}
