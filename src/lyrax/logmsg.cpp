// The fixed informational log lines, each behind the log parameters of its topic.
#include "lyrax/logmsg.h"

#include <cstdarg>

#include "lyrax.h"
#include "lyrax/lyraxrec.h"
#include "lyrax/lyraxstream.h"

namespace {

// Stands for a line without a topic parameter. It must not reach LRX_getintparam as an index, so
// enabled returns before the topic is read.
enum : int32_t { kNoTopic = -1 };

// Whether a line of a topic prints now: LRX_IPAR_LOG positive and the topic's parameter at least
// the threshold. Parameters are read at every call; a failed read silences the line.
bool enabled(lyraxtask *task, int32_t topic, int32_t threshold) {
  // The general parameter acts as a master switch: at 0 or below it silences a line whatever its
  // topic's level. Without a topic the threshold is not looked at, so the 1 passed by such lines
  // has no effect.
  int32_t level = 0;
  if (LRX_getintparam(task, LRX_IPAR_LOG, &level) != 0 || level <= 0) return false;
  if (topic == kNoTopic) return true;
  int32_t topiclevel = 0;
  if (LRX_getintparam(task, topic, &topiclevel) != 0 || topiclevel < threshold) return false;
  return true;
}

// Prints one fixed text in the message dialect on the message stream, in the environment's message
// language. English is the only language; a language the library does not know prints nothing.
void emit(lyraxtask *task, int32_t topic, int32_t threshold, const char *english, ...) {
  // The arguments after the text are variadic, so the compiler does not convert them to what the
  // text expects. As the calls below show, %i goes with int32_t, %l with int64_t, and each letter
  // in braces takes one int32_t ahead of the value, in the order written: "%{jwp}f" consumes j, w,
  // p and then a double.
  if (!task || !enabled(task, topic, threshold)) return;
  LRXenv_t env = nullptr;
  if (LRX_getenv(task, &env) != 0 || !env) return;
  // The result of the language call is not examined. A definite start value keeps the comparison
  // below from reading an unset variable if nothing is written.
  int32_t language = -1;
  lyrax_getlanguage(env, &language);
  if (language != LRX_LANG_ENG) return;
  // The print call receives two independent walks over the same arguments, since a va_list that a
  // callee has read from cannot be reused. Both are ended here after the call, in this function,
  // as va_start and va_copy require.
  va_list ap, ap2;
  va_start(ap, english);
  va_copy(ap2, ap);
  lyraxstream_vprintf(task, LRX_STREAM_MSG, english, ap, ap2);
  va_end(ap2);
  va_end(ap);
}

}  // namespace

// Files and readers.
void logmsg_openfile(lyraxtask *task, const char *f) { emit(task, LRX_IPAR_LOG_FILE, 1, "Open file '%s'\n", f); }
// This text has no line end, unlike the start and end messages around it, so whatever is printed
// next continues on the same line.
void logmsg_readingfile(lyraxtask *task, const char *f) { emit(task, LRX_IPAR_LOG_FILE, 1, "Reading '%s'.", f); }
void logmsg_readstarted(lyraxtask *task) { emit(task, LRX_IPAR_LOG_FILE, 1, "Reading started.\n"); }
// The format has no w, so only the j and p arguments precede the seconds. Passing a width as the
// other timing lines do would shift every later argument.
void logmsg_readterminated(lyraxtask *task, int32_t j, int32_t p, double s) {
  emit(task, LRX_IPAR_LOG_FILE, 1, "Reading terminated. Time: %{jp}f\n", j, p, s);
}
// Depends on LRX_IPAR_LOG alone, so it still prints when LRX_IPAR_LOG_FILE is 0 and the other
// reader lines are silent.
void logmsg_readdata(lyraxtask *task) { emit(task, kNoTopic, 1, "Read data.\n"); }
// Both positions are 64-bit to match %l, and the line has no topic, so turning off the file log
// does not hide where an error was found.
void logmsg_errorlinepos(lyraxtask *task, int64_t line, int64_t pos) {
  emit(task, kNoTopic, 1, "The error occurred at (#line,pos): %l,%l\n", line, pos);
}

// Capacities.
void logmsg_expandvar(lyraxtask *task, int64_t a, int64_t b) {
  // The first number is the one expanded from and the second the one expanded to. Both are int64_t
  // for %l, as in the other capacity lines, so a caller's 32-bit count is widened by the prototype
  // before it reaches the variadic call.
  emit(task, LRX_IPAR_LOG_EXPAND, 1, "Expanding the maximum number of variables from %l to %l.\n", a, b);
}
void logmsg_expandbarvar(lyraxtask *task, int64_t a, int64_t b) {
  emit(task, LRX_IPAR_LOG_EXPAND, 1, "Expanding the maximum number of symmetric matrix variables from %l to %l.\n", a,
       b);
}
void logmsg_expandcon(lyraxtask *task, int64_t a, int64_t b) {
  emit(task, LRX_IPAR_LOG_EXPAND, 1, "Expanding the maximum number of constraints from %l to %l.\n", a, b);
}
void logmsg_expandcone(lyraxtask *task, int64_t a, int64_t b) {
  emit(task, LRX_IPAR_LOG_EXPAND, 1, "Expanding the maximum number of cones from %l to %l.\n", a, b);
}
void logmsg_expandanz(lyraxtask *task, int64_t a, int64_t b) {
  emit(task, LRX_IPAR_LOG_EXPAND, 1, "Expanding the maximum number of A nonzeros from %l to %l.\n", a, b);
}

// Optimizer.
void logmsg_optimizerstarted(lyraxtask *task) { emit(task, kNoTopic, 1, "Optimizer started.\n"); }
// The second line end leaves an empty line after the message, setting it apart from what follows.
void logmsg_optimizerterminated(lyraxtask *task, int32_t j, int32_t w, int32_t p, double s) {
  emit(task, kNoTopic, 1, "Optimizer terminated. Time: %{jwp}f\n\n", j, w, p, s);
}
void logmsg_optnumcon(lyraxtask *task, int32_t j, int32_t w, int32_t n) {
  emit(task, kNoTopic, 1, "Optimizer  - Constraints            : %{jw}i\n", j, w, n);
}
void logmsg_optnumcone(lyraxtask *task, int32_t j, int32_t w, int32_t n) {
  emit(task, kNoTopic, 1, "Optimizer  - Cones                  : %{jw}i\n", j, w, n);
}
// Two groups of j, w and number share one line, and the arguments must stay grouped that way: j1,
// w1, n1, then j2, w2, n2.
void logmsg_optnumvar(lyraxtask *task, int32_t j1, int32_t w1, int32_t n1, int32_t j2, int32_t w2, int32_t n2) {
  emit(task, kNoTopic, 1, "Optimizer  - Scalar variables       : %{jw}i  conic                  : %{jw}i\n", j1, w1, n1,
       j2, w2, n2);
}
// The two counts differ in width: n1 is 32-bit and printed with %i, the scalarized count n2 is
// 64-bit and printed with %l. Changing either type means changing its conversion too.
void logmsg_optnumbarvar(lyraxtask *task, int32_t j1, int32_t w1, int32_t n1, int32_t j2, int32_t w2, int64_t n2) {
  emit(task, kNoTopic, 1, "Optimizer  - Semi-definite variables: %{jw}i  scalarized             : %{jw}l\n", j1, w1,
       n1, j2, w2, n2);
}
// This and the two scaling lines below print in exponent form, so very small or very large values
// keep their significant digits.
void logmsg_qcqomaxperturbation(lyraxtask *task, int32_t j, int32_t w, int32_t p, double v) {
  emit(task, kNoTopic, 1, "Maximum diagonal perturbation: %{jwp}e\n", j, w, p, v);
}
void logmsg_qcqoworstdiagscaling(lyraxtask *task, int32_t j, int32_t w, int32_t p, double v) {
  emit(task, kNoTopic, 1, "Worst Cholesky diagonal scaling: %{jwp}e\n", j, w, p, v);
}
void logmsg_qcqoworstcolscaling(lyraxtask *task, int32_t j, int32_t w, int32_t p, double v) {
  emit(task, kNoTopic, 1, "Worst Cholesky column scaling: %{jwp}e\n", j, w, p, v);
}
void logmsg_qcqostarted(lyraxtask *task) { emit(task, kNoTopic, 1, "Quadratic to conic reformulation started.\n"); }
void logmsg_qcqoterminated(lyraxtask *task, int32_t j, int32_t w, int32_t p, double s) {
  emit(task, kNoTopic, 1, "Quadratic to conic reformulation terminated. Time: %{jwp}f\n", j, w, p, s);
}
void logmsg_toconicstarted(lyraxtask *task) { emit(task, kNoTopic, 1, "Conic reformulation started.\n"); }
void logmsg_toconicterminated(lyraxtask *task, int32_t j, int32_t w, int32_t p, double s) {
  emit(task, kNoTopic, 1, "Conic reformulation terminated. Time: %{jwp}f\n", j, w, p, s);
}

void logmsg_optimizersummary(lyraxtask *task, const logmsg_summary *m) {
  // A null summary prints nothing; the check has to precede the references below, which bind to
  // its members.
  if (!m) return;
  using L = logmsg_summary::line;
  // The references follow the order of the printed lines, so each letter stands for one row of the
  // text and one row of the argument list.
  const L &a = m->optimizer, &b = m->intpnt, &c = m->bi, &d = m->biprimal, &e = m->bidual, &f = m->bicleanprimal,
          &g = m->bicleandual, &h = m->simplex, &i = m->primalsimplex, &k = m->dualsimplex, &l = m->mio;
  // Each of the eleven rows consumes seven arguments: j, w and a text or count, then tj, tw, tp
  // and the seconds, 77 in total. The interior-point and the two simplex rows use %i, hence the
  // casts of their counts to int32_t; the other counts go to %l uncast. Adding, moving or retyping
  // a row must be done in the text and in the list together, or all later values are misread.
  emit(task, kNoTopic, 1,
       "Optimizer summary\n"
       "  Optimizer                 -              %{jw}s  time: %{jwp}f\n"
       "    Interior-point          - iterations : %{jw}i  time: %{jwp}f\n"
       "      Basis identification  -              %{jw}s  time: %{jwp}f\n"
       "        Primal              - iterations : %{jw}l  time: %{jwp}f\n"
       "        Dual                - iterations : %{jw}l  time: %{jwp}f\n"
       "        Clean primal        - iterations : %{jw}l  time: %{jwp}f\n"
       "        Clean dual          - iterations : %{jw}l  time: %{jwp}f\n"
       "    Simplex                 -              %{jw}s  time: %{jwp}f\n"
       "      Primal simplex        - iterations : %{jw}i  time: %{jwp}f\n"
       "      Dual simplex          - iterations : %{jw}i  time: %{jwp}f\n"
       "    Mixed integer           - relaxations: %{jw}l  time: %{jwp}f\n"
       "\n",
       a.j, a.w, a.text, a.tj, a.tw, a.tp, a.seconds,                 //
       b.j, b.w, (int32_t)b.count, b.tj, b.tw, b.tp, b.seconds,       //
       c.j, c.w, c.text, c.tj, c.tw, c.tp, c.seconds,                 //
       d.j, d.w, d.count, d.tj, d.tw, d.tp, d.seconds,                //
       e.j, e.w, e.count, e.tj, e.tw, e.tp, e.seconds,                //
       f.j, f.w, f.count, f.tj, f.tw, f.tp, f.seconds,                //
       g.j, g.w, g.count, g.tj, g.tw, g.tp, g.seconds,                //
       h.j, h.w, h.text, h.tj, h.tw, h.tp, h.seconds,                 //
       i.j, i.w, (int32_t)i.count, i.tj, i.tw, i.tp, i.seconds,       //
       k.j, k.w, (int32_t)k.count, k.tj, k.tw, k.tp, k.seconds,       //
       l.j, l.w, l.count, l.tj, l.tw, l.tp, l.seconds);
}

// Presolve.
void logmsg_presolvestarted(lyraxtask *task) { emit(task, LRX_IPAR_LOG_PRESOLVE, 1, "Presolve started.\n"); }
void logmsg_presolveterminated(lyraxtask *task, int32_t j, int32_t w, int32_t p, double s) {
  emit(task, LRX_IPAR_LOG_PRESOLVE, 1, "Presolve terminated. Time: %{jwp}f\n", j, w, p, s);
}
// The number is printed as passed, so the caller has to supply kilobytes.
void logmsg_presolvestacksize(lyraxtask *task, int64_t kb) {
  emit(task, LRX_IPAR_LOG_PRESOLVE, 1, "Presolve   - Stk. size (kb) : %l\n", kb);
}

// Interior-point log.
void logmsg_intpnthead(lyraxtask *task, const int32_t j[9], const int32_t w[9], const char *const h[9]) {
  // Nine headings, each with its own j and w. They stand over the numbers of logmsg_intpntline
  // only if the caller uses matching widths there: w[0] here for its w, and w[k] here for its
  // vw[k-1].
  emit(task, LRX_IPAR_LOG_INTPNT, 1, "%{jw}s %{jw}s %{jw}s %{jw}s %{jw}s %{jw}s %{jw}s %{jw}s %{jw}s\n", j[0], w[0],
       h[0], j[1], w[1], h[1], j[2], w[2], h[2], j[3], w[3], h[3], j[4], w[4], h[4], j[5], w[5], h[5], j[6], w[6], h[6],
       j[7], w[7], h[7], j[8], w[8], h[8]);
}
void logmsg_intpntline(lyraxtask *task, int32_t j, int32_t w, int64_t it, const int32_t vj[8], const int32_t vw[8],
                       const int32_t vp[8], const double v[8]) {
  // The iteration number takes j, w and a 64-bit value; then come eight groups of vj, vw, vp and v
  // with the same index. The first seven values print in exponent form and the last in fixed form.
  emit(task, LRX_IPAR_LOG_INTPNT, 1, "%{jw}l %{jwp}e %{jwp}e %{jwp}e %{jwp}e %{jwp}e %{jwp}e %{jwp}e %{jwp}f\n", j, w,
       it, vj[0], vw[0], vp[0], v[0], vj[1], vw[1], vp[1], v[1], vj[2], vw[2], vp[2], v[2], vj[3], vw[3], vp[3], v[3],
       vj[4], vw[4], vp[4], v[4], vj[5], vw[5], vp[5], v[5], vj[6], vw[6], vp[6], v[6], vj[7], vw[7], vp[7], v[7]);
}

// Reoptimization log of basis identification.
void logmsg_bihead(lyraxtask *task, const int32_t j[6], const int32_t w[6], const char *const h[6], int32_t lastj,
                   const char *last) {
  // Six columns have a width; the seventh is given only lastj, so it takes two arguments instead
  // of three. Columns are separated by two spaces, the same gap the row functions below print.
  emit(task, LRX_IPAR_LOG_BI, 1, "%{jw}s  %{jw}s  %{jw}s  %{jw}s  %{jw}s  %{jw}s  %{j}s\n", j[0], w[0], h[0], j[1],
       w[1], h[1], j[2], w[2], h[2], j[3], w[3], h[3], j[4], w[4], h[4], j[5], w[5], h[5], lastj, last);
}
void logmsg_biitercol(lyraxtask *task, int32_t j1, int32_t w1, int64_t n, int32_t j2, int32_t w2, int32_t p2,
                      double v) {
  // Opens a row and leaves it unfinished. The column functions below append to it, each starting
  // with its own two-space gap, and logmsg_bitimecol closes it. With two columns here and one
  // there, four calls in between fill the seven headings of logmsg_bihead.
  emit(task, LRX_IPAR_LOG_BI, 1, "%{jw}l  %{jwp}f", j1, w1, n, j2, w2, p2, v);
}
void logmsg_binumcol(lyraxtask *task, int32_t j, int32_t w, int32_t p, double v) {
  emit(task, LRX_IPAR_LOG_BI, 1, "  %{jwp}e", j, w, p, v);
}
// Uses the same text as logmsg_binumcol; the column becomes wider only through the w the caller
// passes. The two text columns below are paired in the same way.
void logmsg_binumcolwide(lyraxtask *task, int32_t j, int32_t w, int32_t p, double v) {
  emit(task, LRX_IPAR_LOG_BI, 1, "  %{jwp}e", j, w, p, v);
}
void logmsg_bitextcol(lyraxtask *task, int32_t j, int32_t w, const char *t) {
  emit(task, LRX_IPAR_LOG_BI, 1, "  %{jw}s", j, w, t);
}
void logmsg_bitextcolwide(lyraxtask *task, int32_t j, int32_t w, const char *t) {
  emit(task, LRX_IPAR_LOG_BI, 1, "  %{jw}s", j, w, t);
}
// The only column function with a line end, so it must come last in a row; without it the next row
// would continue on the same line.
void logmsg_bitimecol(lyraxtask *task, int32_t j, int32_t w, int32_t p, double s) {
  emit(task, LRX_IPAR_LOG_BI, 1, "  %{jwp}f\n", j, w, p, s);
}
// Prints a complete row in one call, line end included, so no column calls may follow it as they
// do after logmsg_biitercol.
void logmsg_biprimalline(lyraxtask *task, int32_t j1, int32_t w1, int64_t n, int32_t j2, int32_t w2, int32_t p2,
                         double s) {
  emit(task, LRX_IPAR_LOG_BI, 1, "%{jw}l  %{jwp}f\n", j1, w1, n, j2, w2, p2, s);
}
void logmsg_bidualline(lyraxtask *task, int32_t j1, int32_t w1, int64_t n, int32_t j2, int32_t w2, int32_t p2,
                       double s) {
  emit(task, LRX_IPAR_LOG_BI, 1, "%{jw}l  %{jwp}f\n", j1, w1, n, j2, w2, p2, s);
}
void logmsg_primalreoptstarted(lyraxtask *task) {
  emit(task, LRX_IPAR_LOG_BI, 1, "Primal simplex reoptimization started.\n");
}
void logmsg_primalreoptterminated(lyraxtask *task, int32_t j, int32_t w, int32_t p, double s) {
  emit(task, LRX_IPAR_LOG_BI, 1, "Primal simplex reoptimization terminated. Time: %{jwp}f\n", j, w, p, s);
}
void logmsg_dualreoptstarted(lyraxtask *task) { emit(task, LRX_IPAR_LOG_BI, 1, "Dual simplex reoptimization started.\n"); }
void logmsg_dualreoptterminated(lyraxtask *task, int32_t j, int32_t w, int32_t p, double s) {
  emit(task, LRX_IPAR_LOG_BI, 1, "Dual simplex reoptimization terminated. Time: %{jwp}f\n", j, w, p, s);
}
void logmsg_reoptstarted(lyraxtask *task) { emit(task, LRX_IPAR_LOG_BI, 1, "Simplex reoptimization started.\n"); }
void logmsg_reoptterminated(lyraxtask *task, int32_t j, int32_t w, int32_t p, double s) {
  emit(task, LRX_IPAR_LOG_BI, 1, "Simplex reoptimization terminated. Time: %{jwp}f\n", j, w, p, s);
}

// Primal feasibility repair: the bound-change texts take the bound first, then the name and index.
void logmsg_repairstarted(lyraxtask *task) {
  emit(task, LRX_IPAR_LOG_FEAS_REPAIR, 1, "Primal feasibility repair started.\n");
}
void logmsg_repairterminated(lyraxtask *task) {
  emit(task, LRX_IPAR_LOG_FEAS_REPAIR, 1, "Primal feasibility repair terminated.\n");
}
// The leading line end separates the list of changed bounds from the lines before it. This heading
// needs only level 1, so at that level it appears without the changes, which need level 2.
void logmsg_repairingbounds(lyraxtask *task) { emit(task, LRX_IPAR_LOG_FEAS_REPAIR, 1, "\nRepairing bounds.\n"); }
// The parameter order differs from the print order: callers pass name and index first, while the
// text takes p1 and the bound, then name and index, then p2 and the change. Every text given to
// this macro must keep the sequence %{p}e, '%s', %i, %{p}e.
#define LOGMSG_REPAIR(fn, text)                                                                                  \
  void fn(lyraxtask *task, const char *name, int32_t index, int32_t p1, int32_t p2, double bound, double change) { \
    emit(task, LRX_IPAR_LOG_FEAS_REPAIR, 2, text, p1, bound, name, index, p2, change);                          \
  }
// Only the wording tells lower from upper bounds and decrease from increase. The change is printed
// exactly as passed, so its sign is up to the caller.
LOGMSG_REPAIR(logmsg_repaireqcon, "Changing the bound %{p}e on equality constraint '%s' (%i) with %{p}e.\n")
LOGMSG_REPAIR(logmsg_repairconlower, "Decreasing the lower bound %{p}e on constraint '%s' (%i) with %{p}e.\n")
LOGMSG_REPAIR(logmsg_repairconupper, "Increasing the upper bound %{p}e on constraint '%s' (%i) with %{p}e.\n")
LOGMSG_REPAIR(logmsg_repairfixedvar, "Changing the bound %{p}e on the fixed variable '%s' (%i) with %{p}e.\n")
LOGMSG_REPAIR(logmsg_repairvarlower, "Decreasing the lower bound %{p}e on variable '%s' (%i) with %{p}e.\n")
LOGMSG_REPAIR(logmsg_repairvarupper, "Increasing the upper bound %{p}e on variable '%s' (%i) with %{p}e.\n")
#undef LOGMSG_REPAIR
void logmsg_repairpenaltyobj(lyraxtask *task, int32_t p, double v) {
  // Shares threshold 2 with the bound changes, so with LRX_IPAR_LOG_FEAS_REPAIR at 1 only the
  // start, heading and end lines of the repair appear.
  emit(task, LRX_IPAR_LOG_FEAS_REPAIR, 2, "Optimal objective value of the penalty problem: %{p}e\n", p, v);
}

// Convexity check.
void logmsg_convexitystarted(lyraxtask *task) {
  // Both convexity lines read the same parameter, but each reads it afresh, so a level changed
  // between the two calls can leave a start without its end.
  emit(task, LRX_IPAR_LOG_CHECK_CONVEXITY, 1, "Convexity check started.\n");
}
void logmsg_convexityterminated(lyraxtask *task) {
  emit(task, LRX_IPAR_LOG_CHECK_CONVEXITY, 1, "Convexity check terminated.\n");
}

// Prints only the number of the code, and has no topic, so LRX_IPAR_LOG alone decides whether it
// appears.
void logmsg_warningdisabled(lyraxtask *task, int32_t code) {
  emit(task, kNoTopic, 1, "Warning number %i is disabled.\n", code);
}
