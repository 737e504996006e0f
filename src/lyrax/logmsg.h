// The fixed informational log lines. Each emitter prints its line on the task's message stream
// when LRX_IPAR_LOG and its topic's log parameter are positive (2 or more for the bound-change and
// penalty lines of feasibility repair); it reports nothing and changes nothing else. The arguments
// j, w and p are the justification, width and precision of the value that follows them.
#pragma once
#include <cstdint>

struct lyraxtask;

// Files and readers.
void logmsg_openfile(lyraxtask *task, const char *filename);
void logmsg_readingfile(lyraxtask *task, const char *filename);  // leaves the line open
void logmsg_readstarted(lyraxtask *task);
void logmsg_readterminated(lyraxtask *task, int32_t j, int32_t p, double seconds);
void logmsg_readdata(lyraxtask *task);
void logmsg_errorlinepos(lyraxtask *task, int64_t line, int64_t pos);

// Capacities.
void logmsg_expandvar(lyraxtask *task, int64_t from, int64_t to);
void logmsg_expandbarvar(lyraxtask *task, int64_t from, int64_t to);
void logmsg_expandcon(lyraxtask *task, int64_t from, int64_t to);
void logmsg_expandcone(lyraxtask *task, int64_t from, int64_t to);
void logmsg_expandanz(lyraxtask *task, int64_t from, int64_t to);

// Optimizer.
void logmsg_optimizerstarted(lyraxtask *task);
void logmsg_optimizerterminated(lyraxtask *task, int32_t j, int32_t w, int32_t p, double seconds);
void logmsg_optnumcon(lyraxtask *task, int32_t j, int32_t w, int32_t numcon);
void logmsg_optnumcone(lyraxtask *task, int32_t j, int32_t w, int32_t numcone);
void logmsg_optnumvar(lyraxtask *task, int32_t j1, int32_t w1, int32_t numvar, int32_t j2, int32_t w2,
                      int32_t numconicvar);
void logmsg_optnumbarvar(lyraxtask *task, int32_t j1, int32_t w1, int32_t numbarvar, int32_t j2, int32_t w2,
                         int64_t numscalarized);
void logmsg_qcqomaxperturbation(lyraxtask *task, int32_t j, int32_t w, int32_t p, double value);
void logmsg_qcqoworstdiagscaling(lyraxtask *task, int32_t j, int32_t w, int32_t p, double value);
void logmsg_qcqoworstcolscaling(lyraxtask *task, int32_t j, int32_t w, int32_t p, double value);
void logmsg_qcqostarted(lyraxtask *task);
void logmsg_qcqoterminated(lyraxtask *task, int32_t j, int32_t w, int32_t p, double seconds);
void logmsg_toconicstarted(lyraxtask *task);
void logmsg_toconicterminated(lyraxtask *task, int32_t j, int32_t w, int32_t p, double seconds);

// The optimizer summary: per line j, w and the line's first value (text, 32-bit or 64-bit integer),
// then j, w, p and the time.
struct logmsg_summary {
  struct line {
    int32_t j, w;
    const char *text;  // the lines with a text value
    int64_t count;     // the lines with an iteration count
    int32_t tj, tw, tp;
    double seconds;
  } optimizer, intpnt, bi, biprimal, bidual, bicleanprimal, bicleandual, simplex, primalsimplex, dualsimplex, mio;
};
void logmsg_optimizersummary(lyraxtask *task, const logmsg_summary *summary);

// Presolve.
void logmsg_presolvestarted(lyraxtask *task);
void logmsg_presolveterminated(lyraxtask *task, int32_t j, int32_t w, int32_t p, double seconds);
void logmsg_presolvestacksize(lyraxtask *task, int64_t kilobytes);

// Interior-point log: nine headings; an iteration count and eight values.
void logmsg_intpnthead(lyraxtask *task, const int32_t j[9], const int32_t w[9], const char *const heading[9]);
void logmsg_intpntline(lyraxtask *task, int32_t j, int32_t w, int64_t iteration, const int32_t vj[8],
                       const int32_t vw[8], const int32_t vp[8], const double value[8]);

// Reoptimization log of basis identification; the row pieces print one line together.
void logmsg_bihead(lyraxtask *task, const int32_t j[6], const int32_t w[6], const char *const heading[6], int32_t lastj,
                   const char *last);
void logmsg_biitercol(lyraxtask *task, int32_t j1, int32_t w1, int64_t iterations, int32_t j2, int32_t w2, int32_t p2,
                      double value);
void logmsg_binumcol(lyraxtask *task, int32_t j, int32_t w, int32_t p, double value);
void logmsg_binumcolwide(lyraxtask *task, int32_t j, int32_t w, int32_t p, double value);
void logmsg_bitextcol(lyraxtask *task, int32_t j, int32_t w, const char *text);
void logmsg_bitextcolwide(lyraxtask *task, int32_t j, int32_t w, const char *text);
void logmsg_bitimecol(lyraxtask *task, int32_t j, int32_t w, int32_t p, double seconds);
void logmsg_biprimalline(lyraxtask *task, int32_t j1, int32_t w1, int64_t iterations, int32_t j2, int32_t w2,
                         int32_t p2, double seconds);
void logmsg_bidualline(lyraxtask *task, int32_t j1, int32_t w1, int64_t iterations, int32_t j2, int32_t w2,
                       int32_t p2, double seconds);
void logmsg_primalreoptstarted(lyraxtask *task);
void logmsg_primalreoptterminated(lyraxtask *task, int32_t j, int32_t w, int32_t p, double seconds);
void logmsg_dualreoptstarted(lyraxtask *task);
void logmsg_dualreoptterminated(lyraxtask *task, int32_t j, int32_t w, int32_t p, double seconds);
void logmsg_reoptstarted(lyraxtask *task);
void logmsg_reoptterminated(lyraxtask *task, int32_t j, int32_t w, int32_t p, double seconds);

// Primal feasibility repair. The bound-change lines take the item's name and index, the precisions
// of the bound and of the change, the bound and the change.
void logmsg_repairstarted(lyraxtask *task);
void logmsg_repairterminated(lyraxtask *task);
void logmsg_repairingbounds(lyraxtask *task);
void logmsg_repaireqcon(lyraxtask *task, const char *name, int32_t index, int32_t p1, int32_t p2, double bound,
                        double change);
void logmsg_repairconlower(lyraxtask *task, const char *name, int32_t index, int32_t p1, int32_t p2, double bound,
                           double change);
void logmsg_repairconupper(lyraxtask *task, const char *name, int32_t index, int32_t p1, int32_t p2, double bound,
                           double change);
void logmsg_repairfixedvar(lyraxtask *task, const char *name, int32_t index, int32_t p1, int32_t p2, double bound,
                           double change);
void logmsg_repairvarlower(lyraxtask *task, const char *name, int32_t index, int32_t p1, int32_t p2, double bound,
                           double change);
void logmsg_repairvarupper(lyraxtask *task, const char *name, int32_t index, int32_t p1, int32_t p2, double bound,
                           double change);
void logmsg_repairpenaltyobj(lyraxtask *task, int32_t p, double value);

// Convexity check.
void logmsg_convexitystarted(lyraxtask *task);
void logmsg_convexityterminated(lyraxtask *task);

// A warning code silenced from now on by its report limit.
void logmsg_warningdisabled(lyraxtask *task, int32_t code);
