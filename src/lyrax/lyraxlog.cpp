// The progress and log layer: internal progress codes to log lines, callback and time limit;
// begin and end events; the problem block, the optimizer summary and the read statistics.
#include "lyrax/lyraxlog.h"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <utility>

#include "cpub/sysenv.h"
#include "lyrax.h"
#include "lyrax/logmsg.h"
#include "lyrax/lrxres.h"
#include "lyrax/lyraxdef.h"
#include "lyrax/lyraxinfo.h"
#include "prslv/prslv.h"
#include "lyrax/lyraxinfopriv.h"
#include "lyrax/lyraxrec.h"
#include "optimize/optslv.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Internal to public code map.

constexpr int32_t kNumInternal = 100;

// Both ends of a range are inclusive, so a single code is written with first equal to last, as in
// {7, 7}.
struct coderange {
  uint32_t first, last;
  int32_t pub;
};

// The ranges don't overlap, so their order has no effect, and one public code may own several:
// LRX_CALLBACK_IM_BI takes 9, 64 to 75, and 98 to 99. Codes such as 24, 28, 50 and 55 are in no
// range although printcode has lines for them. They are logged, and the user callback then gets
// the no-code value.
constexpr coderange kCodeMap[] = {
    {0, 0, LRX_CALLBACK_BEGIN_INTPNT},
    {1, 1, LRX_CALLBACK_INTPNT},
    {2, 2, LRX_CALLBACK_IM_INTPNT},
    {3, 3, LRX_CALLBACK_END_INTPNT},
    {4, 4, LRX_CALLBACK_BEGIN_CONIC},
    {5, 6, LRX_CALLBACK_CONIC},
    {7, 7, LRX_CALLBACK_END_CONIC},
    {8, 8, LRX_CALLBACK_BEGIN_BI},
    {9, 9, LRX_CALLBACK_IM_BI},
    {64, 75, LRX_CALLBACK_IM_BI},
    {98, 99, LRX_CALLBACK_IM_BI},
    {10, 10, LRX_CALLBACK_BEGIN_PRIMAL_BI},
    {11, 11, LRX_CALLBACK_IM_PRIMAL_BI},
    {12, 12, LRX_CALLBACK_UPDATE_PRIMAL_BI},
    {13, 13, LRX_CALLBACK_END_PRIMAL_BI},
    {14, 14, LRX_CALLBACK_BEGIN_DUAL_BI},
    {15, 15, LRX_CALLBACK_IM_DUAL_BI},
    {16, 16, LRX_CALLBACK_UPDATE_DUAL_BI},
    {17, 17, LRX_CALLBACK_END_DUAL_BI},
    {18, 18, LRX_CALLBACK_BEGIN_SIMPLEX_BI},
    {19, 19, LRX_CALLBACK_BEGIN_PRIMAL_SIMPLEX_BI},
    {21, 21, LRX_CALLBACK_BEGIN_DUAL_SIMPLEX_BI},
    {22, 22, LRX_CALLBACK_IM_SIMPLEX_BI},
    {23, 23, LRX_CALLBACK_UPDATE_PRIMAL_SIMPLEX_BI},
    {25, 25, LRX_CALLBACK_UPDATE_DUAL_SIMPLEX_BI},
    {26, 26, LRX_CALLBACK_END_SIMPLEX_BI},
    {27, 27, LRX_CALLBACK_END_PRIMAL_SIMPLEX_BI},
    {29, 29, LRX_CALLBACK_END_DUAL_SIMPLEX_BI},
    {30, 30, LRX_CALLBACK_END_BI},
    {31, 31, LRX_CALLBACK_BEGIN_PRESOLVE},
    {32, 36, LRX_CALLBACK_IM_PRESOLVE},
    {38, 38, LRX_CALLBACK_IM_PRESOLVE},
    {37, 37, LRX_CALLBACK_UPDATE_PRESOLVE},
    {39, 39, LRX_CALLBACK_END_PRESOLVE},
    {40, 40, LRX_CALLBACK_BEGIN_SIMPLEX},
    {41, 41, LRX_CALLBACK_END_SIMPLEX},
    {44, 44, LRX_CALLBACK_BEGIN_PRIMAL_SIMPLEX},
    {45, 46, LRX_CALLBACK_IM_PRIMAL_SIMPLEX},
    {48, 48, LRX_CALLBACK_IM_PRIMAL_SIMPLEX},
    {47, 47, LRX_CALLBACK_UPDATE_PRIMAL_SIMPLEX},
    {49, 49, LRX_CALLBACK_END_PRIMAL_SIMPLEX},
    {56, 56, LRX_CALLBACK_BEGIN_DUAL_SIMPLEX},
    {57, 58, LRX_CALLBACK_IM_DUAL_SIMPLEX},
    {60, 60, LRX_CALLBACK_IM_DUAL_SIMPLEX},
    {59, 59, LRX_CALLBACK_UPDATE_DUAL_SIMPLEX},
    {61, 61, LRX_CALLBACK_END_DUAL_SIMPLEX},
    {76, 87, LRX_CALLBACK_IM_ORDER},
    {96, 97, LRX_CALLBACK_IM_ORDER},
    {88, 91, LRX_CALLBACK_IM_LU},
    {92, 95, LRX_CALLBACK_IM_SIMPLEX},
};

// The map as one array indexed by internal code; codes in no range keep 93.
constexpr std::array<int32_t, kNumInternal> makecodetable() {
  // The empty braces are needed: before C++20 a constexpr function may not declare an
  // uninitialized variable.
  std::array<int32_t, kNumInternal> t{};
  // The fill has to come before the ranges are written, or it would wipe them out. Code 20, for
  // example, is in no range and keeps this value, while 21 is overwritten by its range.
  for (int32_t &v : t) v = LYRAXLOG_NO_PUBLIC_CODE;
  for (const coderange &r : kCodeMap)
    for (uint32_t c = r.first; c <= r.last; ++c) t[c] = r.pub;
  return t;
}
// The table is built at compile time. A range reaching past kNumInternal - 1 would index outside
// the array during constant evaluation, so the build stops instead of the program writing out of
// bounds.
constexpr std::array<int32_t, kNumInternal> kPublic = makecodetable();

// The end codes: an event with one of them never trips the time limit.
constexpr uint64_t bit(int32_t pub) { return uint64_t{1} << pub; }
// One bit per public code turns the membership test into a shift and a mask. A new end code must
// be added here by hand, otherwise lyraxlog_printcallback may answer its event with the time limit
// status.
constexpr uint64_t kEndCodes =
    bit(LRX_CALLBACK_END_BI) | bit(LRX_CALLBACK_END_CONIC) | bit(LRX_CALLBACK_END_DUAL_BI) |
    bit(LRX_CALLBACK_END_DUAL_SENSITIVITY) | bit(LRX_CALLBACK_END_DUAL_SETUP_BI) |
    bit(LRX_CALLBACK_END_DUAL_SIMPLEX) | bit(LRX_CALLBACK_END_DUAL_SIMPLEX_BI) |
    bit(LRX_CALLBACK_END_FULL_CONVEXITY_CHECK) | bit(LRX_CALLBACK_END_INFEAS_ANA) | bit(LRX_CALLBACK_END_INTPNT) |
    bit(LRX_CALLBACK_END_MIO) | bit(LRX_CALLBACK_END_OPTIMIZER) | bit(LRX_CALLBACK_END_PRESOLVE) |
    bit(LRX_CALLBACK_END_PRIMAL_BI) | bit(LRX_CALLBACK_END_PRIMAL_REPAIR) |
    bit(LRX_CALLBACK_END_PRIMAL_SENSITIVITY) | bit(LRX_CALLBACK_END_PRIMAL_SETUP_BI) |
    bit(LRX_CALLBACK_END_PRIMAL_SIMPLEX) | bit(LRX_CALLBACK_END_PRIMAL_SIMPLEX_BI) |
    bit(LRX_CALLBACK_END_QCQO_REFORMULATE) | bit(LRX_CALLBACK_END_READ) | bit(LRX_CALLBACK_END_SIMPLEX) |
    bit(LRX_CALLBACK_END_SIMPLEX_BI) | bit(LRX_CALLBACK_END_WRITE);
// Shifting a 64-bit one by 64 or more places is undefined, so a code used with bit() must stay
// below 64.
static_assert(LRX_CALLBACK_END_WRITE < 64, "the end codes fit one 64-bit mask");

// The range test comes before the shift because the value for codes without a public counterpart,
// 93, would be an undefined shift count. Such codes simply count as not being end codes.
bool isendcode(int32_t pub) { return pub >= 0 && pub < 64 && ((kEndCodes >> pub) & 1u) != 0; }

// ---------------------------------------------------------------------------------------------
// Item and parameter reads.

int32_t ipar(lyraxtask *t, int32_t p) { return t->ipar[p]; }
// The next six readers come in two families: dinf, iinf and liinf read public double, 32-bit and
// 64-bit items, and the names with a leading p read the private ones. An item index is a plain
// int32_t in both, so the compiler won't notice a private index given to a public reader; the LRX_
// constant has to match the reader.
double dinf(lyraxtask *t, int32_t i) { return lyraxinfo_getdinf(t, i); }
int32_t iinf(lyraxtask *t, int32_t i) { return lyraxinfo_getiinf(t, i); }
int64_t liinf(lyraxtask *t, int32_t i) { return lyraxinfo_getliinf(t, i); }
double pdinf(lyraxtask *t, int32_t i) { return lyraxinfo_getdinfprivate(t, i); }
int32_t piinf(lyraxtask *t, int32_t i) { return lyraxinfo_getiinfprivate(t, i); }
int64_t pliinf(lyraxtask *t, int32_t i) { return lyraxinfo_getliinfprivate(t, i); }

// The log gate: a line of topic parameter p prints when min(p, LRX_IPAR_LOG) exceeds the cut,
// which is LRX_IPAR_LOG_CUT_SECOND_OPT from the second optimization of the task on, else 0. The
// half gate takes p / 2 (truncated) instead of p.
bool gateat(lyraxtask *t, int32_t level) {
  // With LRX_IPAR_LOG at 10 and a topic at 1, the first optimization compares 1 > 0 and prints.
  // From the second one on, a cut of 1 gives 1 > 1 and the topic falls silent, while a topic at 2
  // still prints. LRX_IPAR_LOG at 0 brings the minimum down to 0 or less, which closes the gate
  // for a cut of 0.
  const int32_t log = ipar(t, LRX_IPAR_LOG);
  const int32_t cut = t->optcount > 1 ? ipar(t, LRX_IPAR_LOG_CUT_SECOND_OPT) : 0;
  return (level < log ? level : log) > cut;
}
bool gate(lyraxtask *t, int32_t p) { return gateat(t, ipar(t, p)); }
// Used for detail lines: a topic level of 1 gives 1 / 2 = 0 and stays closed at a cut of 0, so the
// details need at least level 2 where the plain gate opens at 1.
bool gatehalf(lyraxtask *t, int32_t p) { return gateat(t, ipar(t, p) / 2); }

// A printf-style line on the message stream (echoed to the log stream); failures are ignored.
#define ECHO(t, ...) LRX_echotask((t), LRX_STREAM_MSG, __VA_ARGS__)

// ---------------------------------------------------------------------------------------------
// Blocks of the code table.

// A 64-bit count as printed in the factor lines: plain up to 10000 in magnitude, else "%.2e".
void counttext(int64_t v, char buffer[64]) {
  // Testing both bounds avoids negating the value, which would overflow for the smallest 64-bit
  // number. 10000 prints as "10000" and 10001 as "1.00e+04". The size 64 is spelled out because
  // the array parameter is really a pointer, so sizeof would give the pointer's size.
  if (v >= -10000 && v <= 10000)
    snprintf(buffer, 64, "%" PRId64, v);
  else
    snprintf(buffer, 64, "%.2e", (double)v);
}

// Prints the block above the first interior-point row and ends with the column titles. It computes
// nothing but the saved nonzeros: the figures are read from the information items, which
// lyraxlog_storeintpntinfo has to fill before the code reaches the log.
void intpntheader(lyraxtask *t) {
  // A negative width passed for a * in printf means left-justify in the absolute width, so -10
  // pads "Optimizer" on the right to 10 characters. The whole block relies on this, with or
  // without the extra minus in the format.
  ECHO(t, "%*s - %*s : %-*d\n", -10, "Optimizer", -22, "threads", -16, iinf(t, LRX_IINF_INTPNT_NUM_THREADS));
  ECHO(t, "%*s - %*s : ", -10, "Optimizer", -22, "solved problem");
  ECHO(t, "%*s", -16, iinf(t, LRX_IINF_INTPNT_SOLVE_DUAL) ? "the dual" : "the primal");
  ECHO(t, "\n");
  logmsg_optnumcon(t, 0, -16, piinf(t, LRX_IINF_PRIVATE_INTPNT_NUMCON));
  logmsg_optnumcone(t, 0, -16, piinf(t, LRX_IINF_PRIVATE_INTPNT_NUMCONE));
  logmsg_optnumvar(t, 0, 16, piinf(t, LRX_IINF_PRIVATE_INTPNT_NUMVAR), 0, 16,
                   piinf(t, LRX_IINF_PRIVATE_INTPNT_NUMCONEVAR));
  logmsg_optnumbarvar(t, 0, 16, piinf(t, LRX_IINF_PRIVATE_INTPNT_NUMBARVAR), 0, 16,
                      pliinf(t, LRX_LIINF_PRIVATE_INTPNT_LENBARVAR));
  // Two label and value pairs on one line; the arguments must follow the order width, text, width,
  // text, width, value, then width, text, width, value.
  const char *twotimes = "%*s - %*s : %-*.2f  %*s : %-*.2f\n";
  ECHO(t, twotimes, -10, "Factor", -22, "setup time", -16, pdinf(t, LRX_DINF_PRIVATE_INTPNT_FACTOR_SETUP_TIME), -22,
       "dense det. time", -16, pdinf(t, LRX_DINF_PRIVATE_INTPNT_FACTOR_SETUP_DETECT_DENSE_TIME));
  ECHO(t, twotimes, -10, "Factor", -22, "ML order time", -16,
       pdinf(t, LRX_DINF_PRIVATE_INTPNT_FACTOR_SETUP_ML_ORDER_TIME), -22, "GP order time", -16,
       pdinf(t, LRX_DINF_PRIVATE_INTPNT_FACTOR_SETUP_GP_ORDER_TIME));
  // Two buffers are needed because both texts are arguments of the same ECHO call. The count after
  // the factorization is read from the public item, which is filled from the same solver entry as
  // the private "after" item.
  char before[64], after[64];
  counttext(pliinf(t, LRX_LIINF_PRIVATE_INTPNT_FACTOR_NUM_NZ_BEFORE), before);
  counttext(liinf(t, LRX_LIINF_INTPNT_FACTOR_NUM_NZ), after);
  ECHO(t, "%*s - %*s : %-*s  %*s : %-*s\n", -10, "Factor", -22, "nonzeros before factor", -16, before, -22,
       "after factor", -16, after);
  ECHO(t, "%*s - %*s : %-*d  %*s : %-*.2e\n", -10, "Factor", -22, "dense dim.", -16,
       iinf(t, LRX_IINF_INTPNT_FACTOR_DIM_DENSE), -22, "flops", -16, dinf(t, LRX_DINF_INTPNT_FACTOR_NUM_FLOPS));
  // The saving is the nonzero count of the ML ordering minus that of the GP ordering, so 12000
  // against 9000 prints 3000. It turns negative if the GP ordering gives more, which counttext
  // handles because its plain range covers both signs.
  if (piinf(t, LRX_IINF_PRIVATE_INTPNT_GP_ORDER_EMPLOYED)) {
    char saved[64];
    counttext(pliinf(t, LRX_LIINF_PRIVATE_INTPNT_FACTOR_ML_ORDER_SPARSE_L_NZ) -
                  pliinf(t, LRX_LIINF_PRIVATE_INTPNT_FACTOR_GP_ORDER_SPARSE_L_NZ),
              saved);
    ECHO(t, "%*s - %*s : %-*s  %*s : %-*.2e\n", -10, "Factor", -22, "GP saved nzs", -16, saved, -22,
         "GP saved flops", -16, pdinf(t, LRX_DINF_PRIVATE_INTPNT_GP_ORDER_SAVED_FLOPS));
  }
  static const int32_t j[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  // These widths must agree with intpntrow: 3 is the iteration column there, and the other eight
  // are its vw array in the same order. Changing one without the other shifts the rows against
  // their titles.
  static const int32_t w[9] = {3, 8, 8, 8, 10, 17, 17, 8, 6};
  static const char *const head[9] = {"ITE", "PFEAS", "DFEAS", "GFEAS", "PRSTATUS", "POBJ", "DOBJ", "MU", "TIME"};
  logmsg_intpnthead(t, j, w, head);
}

// One row of the interior-point log. The iteration count is a 32-bit item printed by a 64-bit
// conversion: it is widened here.
void intpntrow(lyraxtask *t) {
  // The three arrays run in parallel with v below: entry k of each belongs to value k. They have
  // eight entries, not nine, since the iteration count is passed separately with its own width of
  // 3.
  static const int32_t vj[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  static const int32_t vw[8] = {8, 8, 8, 10, 17, 17, 8, 6};
  static const int32_t vp[8] = {1, 1, 1, 2, 9, 9, 1, 2};
  // The order is that of the titles from PFEAS to TIME. GFEAS and MU are private items and need
  // pdinf; the other six are public.
  const double v[8] = {dinf(t, LRX_DINF_INTPNT_PRIMAL_FEAS),  dinf(t, LRX_DINF_INTPNT_DUAL_FEAS),
                       pdinf(t, LRX_DINF_PRIVATE_INTPNT_GFEAS), dinf(t, LRX_DINF_INTPNT_OPT_STATUS),
                       dinf(t, LRX_DINF_INTPNT_PRIMAL_OBJ),   dinf(t, LRX_DINF_INTPNT_DUAL_OBJ),
                       pdinf(t, LRX_DINF_PRIVATE_INTPNT_MU),  dinf(t, LRX_DINF_INTPNT_TIME)};
  logmsg_intpntline(t, 0, 3, (int64_t)iinf(t, LRX_IINF_INTPNT_ITER), vj, vw, vp, v);
}

// The figures of one basis-identification phase.
struct biphase {
  // The fields from info to time hold item indices, not values, so one constant record can
  // describe a phase for whatever task is being logged.
  int32_t info;   // private int: the phase reports feasibility and objective
  int32_t iter;   // 64-bit public item
  int32_t feas;   // private double
  int32_t obj;    // private double
  int32_t time;   // public double
  const char *feasname, *objname;
  // Selects the logmsg row writer in biphaserow when the phase reports no feasibility and
  // objective.
  bool dual;
};
// The initializer is positional, and the first five members are all int32_t, so swapped entries
// would compile and read the wrong items.
constexpr biphase kBiPrimal = {LRX_IINF_PRIVATE_BI_PRIMAL_INFO, LRX_LIINF_BI_PRIMAL_ITER,
                               LRX_DINF_PRIVATE_BI_PRIMAL_FEAS, LRX_DINF_PRIVATE_BI_PRIMAL_OBJ,
                               LRX_DINF_BI_PRIMAL_TIME,         "PFEAS",
                               "POBJ",                          false};
constexpr biphase kBiDual = {LRX_IINF_PRIVATE_BI_DUAL_INFO, LRX_LIINF_BI_DUAL_ITER,
                             LRX_DINF_PRIVATE_BI_DUAL_FEAS, LRX_DINF_PRIVATE_BI_DUAL_OBJ,
                             LRX_DINF_BI_DUAL_TIME,         "DFEAS",
                             "DOBJ",                        true};

// The titles have four columns when the phase's info flag is set and two when it isn't. biphaserow
// reads the same flag again for each row, so titles and rows agree as long as the flag doesn't
// change within a phase.
void biphasehead(lyraxtask *t, const biphase &ph) {
  if (piinf(t, ph.info))
    ECHO(t, "%-8s  %-10s  %-20s  %-s\n", "ITER", ph.feasname, ph.objname, "TIME");
  else
    ECHO(t, "%-8s  %-s\n", "ITER", "TIME");
}

// The count and the time are read for both layouts; feasibility and objective only when the flag
// says they were reported, because otherwise lyraxlog_biprogress leaves older values in those
// items. The cast to long long matches %lld on platforms where int64_t is long.
void biphaserow(lyraxtask *t, const biphase &ph) {
  const int64_t it = liinf(t, ph.iter);
  const double time = dinf(t, ph.time);
  if (piinf(t, ph.info))
    ECHO(t, "%-8lld  %-10.2e  %-20.10e  %-.2f\n", (long long)it, pdinf(t, ph.feas), pdinf(t, ph.obj), time);
  else if (ph.dual)
    logmsg_bidualline(t, 0, 8, it, 0, 8, 2, time);
  else
    logmsg_biprimalline(t, 0, 8, it, 0, 8, 2, time);
}

void cleanuphead(lyraxtask *t) {
  static const int32_t j[6] = {0, 0, 0, 0, 0, 0};
  // cleanuprow writes its cells one by one with these same widths, 8, 10, 10, 10, 20 and 20, and
  // then the time, so the two functions must be changed together.
  static const int32_t w[6] = {8, 10, 10, 10, 20, 20};
  static const char *const head[6] = {"ITER", "DEGITER(%)", "PFEAS", "DFEAS", "POBJ", "DOBJ"};
  logmsg_bihead(t, j, w, head, 0, "TIME");
}

// One row of the simplex clean-up: iterations, degenerate share, feasibilities and objectives of
// both sides (or "NA" where the phase has none), time.
void cleanuprow(lyraxtask *t, bool dual) {
  // The row is put together cell by cell, so the order of the calls below is the order of the
  // columns: iterations with the degenerate share, PFEAS, DFEAS, POBJ, DOBJ, TIME. The argument
  // dual picks the counters and the time; both sides' figures are shown in either case.
  const int64_t it = liinf(t, dual ? LRX_LIINF_BI_CLEAN_DUAL_ITER : LRX_LIINF_BI_CLEAN_PRIMAL_ITER);
  const int64_t deg = liinf(t, dual ? LRX_LIINF_BI_CLEAN_DUAL_DEG_ITER : LRX_LIINF_BI_CLEAN_PRIMAL_DEG_ITER);
  const double time = dinf(t, dual ? LRX_DINF_BI_CLEAN_DUAL_TIME : LRX_DINF_BI_CLEAN_PRIMAL_TIME);
  // The added 1 keeps the division defined before the first iteration. It also lowers the share a
  // little: 25 degenerate steps in 99 iterations give 25.00, and 10 in 10 give 90.91 instead of
  // 100.
  logmsg_biitercol(t, 0, 8, it, 0, 10, 2, 100.0 * (double)deg / ((double)it + 1.0));
  // The flags are those of the two identification phases, and each controls two cells that aren't
  // next to each other, so they are read once here and tested twice.
  const bool pinfo = piinf(t, LRX_IINF_PRIVATE_BI_PRIMAL_INFO) != 0;
  const bool dinfo = piinf(t, LRX_IINF_PRIVATE_BI_DUAL_INFO) != 0;
  if (pinfo)
    logmsg_binumcol(t, 0, 10, 2, pdinf(t, LRX_DINF_PRIVATE_BI_PRIMAL_FEAS));
  else
    logmsg_bitextcol(t, 0, 10, "NA");
  if (dinfo)
    logmsg_binumcol(t, 0, 10, 2, pdinf(t, LRX_DINF_PRIVATE_BI_DUAL_FEAS));
  else
    logmsg_bitextcol(t, 0, 10, "NA");
  if (pinfo)
    logmsg_binumcolwide(t, 0, 20, 12, pdinf(t, LRX_DINF_PRIVATE_BI_PRIMAL_OBJ));
  else
    logmsg_bitextcolwide(t, 0, 20, "NA");
  if (dinfo)
    logmsg_binumcolwide(t, 0, 20, 12, pdinf(t, LRX_DINF_PRIVATE_BI_DUAL_OBJ));
  else
    logmsg_bitextcolwide(t, 0, 20, "NA");
  logmsg_bitimecol(t, 0, 8, 2, time);
}

// Prints the figures that lyraxlog_storepresolveinfo copied into the items. It is called for code
// 39 behind the presolve gate, so the warnings at its end are also reported only when that gate is
// open.
void presolvestats(lyraxtask *t) {
  const char *tries = "%*s - %*s : %-*d  %*s : %-*.2f\n";
  ECHO(t, tries, -10, "Eliminator", -22, "tries", -16, piinf(t, LRX_IINF_PRIVATE_PRESOLVE_ELI_NUM_TRIES), -22,
       "time", -16, dinf(t, LRX_DINF_PRESOLVE_ELI_TIME));
  ECHO(t, tries, -10, "Lin. dep.", -22, "tries", -16, piinf(t, LRX_IINF_PRIVATE_PRESOLVE_LINDEP_NUM_TRIES), -22,
       "time", -16, dinf(t, LRX_DINF_PRESOLVE_LINDEP_TIME));
  ECHO(t, "%*s - %*s : %-*d\n", -10, "Lin. dep.", -22, "number", -16,
       piinf(t, LRX_IINF_PRIVATE_PRESOLVE_LINDEP_NUM));
  if (piinf(t, LRX_IINF_PRIVATE_PRESOLVE_LINDEP_SKIPPED))
    lrxres_report_wrn_incomplete_linear_dependency_check(__FILE__, __LINE__, t);
  if (piinf(t, LRX_IINF_PRIVATE_PRESOLVE_OUTOFSPACE)) lrxres_report_wrn_presolve_outofspace(__FILE__, __LINE__, t);
}

// The head of a simplex run (codes 46 and 58): the solved problem once or twice per optimization,
// the hot start, the column titles.
void simplexhead(lyraxtask *t, bool dual) {
  // The counter is shared with lyraxlog_problemsummary, which raises it from 0 to 1. After a
  // summary, one simplex run prints this part and moves it to 2. Without a summary, two runs print
  // it, and the first of them moves the counter off 0, so a later problem summary is suppressed.
  if (t->summarycount < 2) {
    t->summarycount += 1;
    ECHO(t, "%*s - %*s : ", -10, "Optimizer", -22, "solved problem");
    ECHO(t, "%*s", -16, iinf(t, LRX_IINF_SIM_SOLVE_DUAL) ? "the dual" : "the primal");
    ECHO(t, "\n");
    logmsg_optnumcon(t, 0, 16, iinf(t, LRX_IINF_SIM_NUMCON));
    // The last argument is the place where intpntheader passes the number of cone variables; for
    // the simplex it is 0.
    logmsg_optnumvar(t, 0, 16, iinf(t, LRX_IINF_SIM_NUMVAR), 0, 16, 0);
  }
  // The hot start items exist once per simplex variant, so this value and the three further ones
  // below are each chosen by dual.
  const int32_t hot = iinf(t, dual ? LRX_IINF_SIM_DUAL_HOTSTART : LRX_IINF_SIM_PRIMAL_HOTSTART);
  ECHO(t, "%*s - %*s : %*s\n", -10, "Optimizer", -22, "hotstart", -16, hot ? "yes" : "no");
  // The basis figures and the state of the factorization describe the starting basis, so they are
  // printed only for a hot start.
  if (hot) {
    ECHO(t, "%*s - %*s : %*d  %*s : %*d\n", -10, "Optimizer", -22, "Num. basic", -16,
         piinf(t, dual ? LRX_IINF_PRIVATE_SIM_DUAL_HOTSTART_NUM_BASICS : LRX_IINF_PRIVATE_SIM_PRIMAL_HOTSTART_NUM_BASICS),
         -22, "Basis rank", -16,
         piinf(t, dual ? LRX_IINF_PRIVATE_SIM_DUAL_HOTSTART_BASIS_RANK : LRX_IINF_PRIVATE_SIM_PRIMAL_HOTSTART_BASIS_RANK));
    const int32_t lu = iinf(t, dual ? LRX_IINF_SIM_DUAL_HOTSTART_LU : LRX_IINF_SIM_PRIMAL_HOTSTART_LU);
    ECHO(t, "%*s - %*s : %*s\n", -10, "Optimizer", -22, "Valid bas. fac.", -16, lu ? "yes" : "no");
  }
  // The field widths 8, 10, 10, 10, 20, 20, 8 and 8 are repeated in both formats of simplexrow and
  // must be kept equal there.
  ECHO(t, "%-8s  %-10s  %-10s  %-10s  %-20s  %-20s  %-8s  %-8s\n", "ITER", "DEGITER(%)", "PFEAS", "DFEAS", "POBJ",
       "DOBJ", "TIME", "TOTTIME");
}

// One simplex row. The columns show the side the simplex works on: the primal simplex of the
// primal problem and the dual simplex of the dual problem show the primal figures.
void simplexrow(lyraxtask *t, bool dualsimplex) {
  const int32_t it = iinf(t, dualsimplex ? LRX_IINF_SIM_DUAL_ITER : LRX_IINF_SIM_PRIMAL_ITER);
  const int32_t deg = iinf(t, dualsimplex ? LRX_IINF_SIM_DUAL_DEG_ITER : LRX_IINF_SIM_PRIMAL_DEG_ITER);
  // As in cleanuprow, the 1 in the divisor avoids dividing by zero at iteration 0: with 3
  // degenerate steps in 11 iterations the share is 300 / 12 = 25.00.
  const double share = 100.0 * (double)deg / ((double)it + 1.0);
  const double time = dinf(t, dualsimplex ? LRX_DINF_SIM_DUAL_TIME : LRX_DINF_SIM_PRIMAL_TIME);
  // TOTTIME is taken from the item as it stands, which is why the callers run
  // lyraxlog_updateopttime just before asking for a row.
  const double total = dinf(t, LRX_DINF_OPTIMIZER_TIME);
  const bool solvedual = iinf(t, LRX_IINF_SIM_SOLVE_DUAL) != 0;
  // Equal flags mean either the primal simplex on the primal (false, false) or the dual simplex on
  // the dual (true, true), and the primal columns are filled. Unequal flags fill the dual columns.
  // The other side shows "NA", so a row always has eight cells.
  if (solvedual == dualsimplex)
    ECHO(t, "%-8d  %-10.2f  %-10.2e  %-10.2s  %-20.10e  %-20s  %-8.2f  %-8.2f\n", it, share,
         pdinf(t, LRX_DINF_PRIVATE_SIM_PRIMAL_FEAS), "NA", pdinf(t, LRX_DINF_PRIVATE_SIM_PRIMAL_OBJ), "NA", time,
         total);
  else
    ECHO(t, "%-8d  %-10.2f  %-10s  %-10.2e  %-20s  %-20.10e  %-8.2f  %-8.2f\n", it, share, "NA",
         pdinf(t, LRX_DINF_PRIVATE_SIM_DUAL_FEAS), "NA", pdinf(t, LRX_DINF_PRIVATE_SIM_DUAL_OBJ), time, total);
}

// The counterpart of lyraxlog_printprimalsimline for the dual simplex. The time is refreshed
// before the gate is tested, so the item moves on even with simplex logging off; the time limit
// test reads it afterwards.
void dualsimline(lyraxtask *t, const double *now) {
  lyraxlog_updateopttime(t, now);
  if (gate(t, LRX_IPAR_LOG_SIM)) simplexrow(t, true);
}

// Step 2 of lyraxlog_printcallback: the lines of one internal code.
void printcode(lyraxtask *t, uint32_t code, const double *now) {
  // The cases are internal codes, not public ones, so codes without a public counterpart can have
  // lines too. A code without a case prints nothing but still goes on to the callback and the time
  // limit in lyraxlog_printcallback.
  switch (code) {
    case 1:
    case 5:
      if (gate(t, LRX_IPAR_LOG_INTPNT)) {
        // Called on each iteration; it returns at once when the summary counter is no longer 0, so
        // the problem block appears before the first header and isn't repeated.
        lyraxlog_problemsummary(t);
        // The flag lives in the task and is set after the header, so later iterations add rows
        // only.
        if (!t->intpntheader) {
          intpntheader(t);
          t->intpntheader = 1;
        }
        intpntrow(t);
      }
      break;
    case 8:
      if (gate(t, LRX_IPAR_LOG_BI)) ECHO(t, "Basis identification started.\n");
      break;
    case 10:
    case 14: {
      // Both phases share this branch through their record. With LRX_IPAR_LOG_BI at 1 on a first
      // optimization, the start message passes the gate but the titles need the half gate, so
      // messages appear without a table; from 2 on both appear.
      const biphase &ph = code == 10 ? kBiPrimal : kBiDual;
      if (gate(t, LRX_IPAR_LOG_BI))
        ECHO(t, code == 10 ? "Primal basis identification phase started.\n"
                           : "Dual basis identification phase started.\n");
      if (gatehalf(t, LRX_IPAR_LOG_BI)) biphasehead(t, ph);
      break;
    }
    case 12:
      if (gatehalf(t, LRX_IPAR_LOG_BI)) biphaserow(t, kBiPrimal);
      break;
    case 16:
      if (gatehalf(t, LRX_IPAR_LOG_BI)) biphaserow(t, kBiDual);
      break;
    case 13:
      // The final row is written before the closing message, so the table is complete when the
      // message ends it. lyraxlog_biprogress has by then stored the whole phase time for code 13,
      // so row and message show the same figure.
      if (gatehalf(t, LRX_IPAR_LOG_BI)) biphaserow(t, kBiPrimal);
      if (gate(t, LRX_IPAR_LOG_BI))
        ECHO(t, "Primal basis identification phase terminated. Time: %-.2f\n", dinf(t, LRX_DINF_BI_PRIMAL_TIME));
      break;
    case 17:
      if (gatehalf(t, LRX_IPAR_LOG_BI)) biphaserow(t, kBiDual);
      if (gate(t, LRX_IPAR_LOG_BI))
        ECHO(t, "Dual basis identification phase terminated. Time: %-.2f\n", dinf(t, LRX_DINF_BI_DUAL_TIME));
      break;
    case 18:
      logmsg_reoptstarted(t);
      break;
    case 19:
      logmsg_primalreoptstarted(t);
      cleanuphead(t);
      break;
    case 21:
      logmsg_dualreoptstarted(t);
      cleanuphead(t);
      break;
    case 23:
    case 27:
      // Codes 23 and 27 both add a row; the closing code 27 then reports the time from the same
      // item that the row has just shown.
      cleanuprow(t, false);
      if (code == 27) logmsg_primalreoptterminated(t, 0, 8, 2, dinf(t, LRX_DINF_BI_CLEAN_PRIMAL_TIME));
      break;
    case 24:
    case 25:
    case 28:
    case 29:
      // 24 and 28 get the same dual row as 25 and 29, although the code map gives them no public
      // code.
      cleanuprow(t, true);
      if (code == 29) logmsg_dualreoptterminated(t, 0, 8, 2, dinf(t, LRX_DINF_BI_CLEAN_DUAL_TIME));
      break;
    case 26:
      logmsg_reoptterminated(t, 0, 8, 2, dinf(t, LRX_DINF_BI_CLEAN_TIME));
      break;
    case 30:
      if (gate(t, LRX_IPAR_LOG_BI))
        ECHO(t, "Basis identification terminated. Time: %-.2f\n", dinf(t, LRX_DINF_BI_TIME));
      break;
    case 31:
      // In this and the next presolve branches the refresh stands outside the gate, so the
      // optimizer time is updated even when nothing is printed. lyraxlog_printcallback compares
      // that item with the time limit right after printcode returns.
      lyraxlog_updateopttime(t, nullptr);
      if (gate(t, LRX_IPAR_LOG_PRESOLVE)) logmsg_presolvestarted(t);
      break;
    case 32:
      lyraxlog_updateopttime(t, nullptr);
      if (gate(t, LRX_IPAR_LOG_PRESOLVE)) ECHO(t, "Eliminator started.\n");
      break;
    case 33:
      lyraxlog_updateopttime(t, nullptr);
      // The freed constraint count is already current here: lyraxlog_optprogress stores the
      // presolve statistics for code 33 before it passes the code on.
      if (gate(t, LRX_IPAR_LOG_PRESOLVE)) {
        ECHO(t, "%-s : %-d\n", "Freed constraints in eliminator",
             piinf(t, LRX_IINF_PRIVATE_PRESOLVE_ELI_NUM_FREED_CON));
        ECHO(t, "Eliminator terminated.\n");
      }
      break;
    case 34:
      lyraxlog_updateopttime(t, nullptr);
      if (gate(t, LRX_IPAR_LOG_PRESOLVE)) ECHO(t, "Linear dependency checker started.\n");
      break;
    case 36:
      lyraxlog_updateopttime(t, nullptr);
      if (gate(t, LRX_IPAR_LOG_PRESOLVE)) ECHO(t, "Linear dependency checker terminated.\n");
      break;
    case 39:
      // One gate covers the statistics and the closing line, so they appear together or not at
      // all.
      if (gate(t, LRX_IPAR_LOG_PRESOLVE)) {
        presolvestats(t);
        logmsg_presolveterminated(t, 0, 8, 2, dinf(t, LRX_DINF_PRESOLVE_TIME));
      }
      break;
    case 40:
      if (gate(t, LRX_IPAR_LOG_SIM)) ECHO(t, "Simplex optimizer started.\n");
      break;
    case 41:
      if (gate(t, LRX_IPAR_LOG_SIM))
        ECHO(t, "Simplex optimizer terminated. Time: %-.2f. %s\n\n", dinf(t, LRX_DINF_SIM_TIME), "");
      break;
    case 44:
      if (gatehalf(t, LRX_IPAR_LOG_SIM)) ECHO(t, "Primal simplex optimizer started.\n");
      break;
    case 45:
      if (gatehalf(t, LRX_IPAR_LOG_SIM)) ECHO(t, "Primal simplex optimizer setup started.\n");
      break;
    case 46:
    case 58:
      // The setup message sits behind the half gate and the table head behind the plain one. At
      // LRX_IPAR_LOG_SIM 1 on a first optimization, the log therefore shows head and rows without
      // the start, setup and end messages of the primal and dual simplex.
      if (gatehalf(t, LRX_IPAR_LOG_SIM))
        ECHO(t, code == 46 ? "Primal simplex optimizer setup terminated.\n"
                           : "Dual simplex optimizer setup terminated.\n");
      if (gate(t, LRX_IPAR_LOG_SIM)) simplexhead(t, code == 58);
      break;
    case 47:
      // No gate is needed here because the called function tests it itself, after refreshing the
      // time. Code 49 below uses it too, so the last row comes before the closing message.
      lyraxlog_printprimalsimline(t, now);
      break;
    case 49:
      lyraxlog_printprimalsimline(t, now);
      if (gatehalf(t, LRX_IPAR_LOG_SIM)) ECHO(t, "Primal simplex optimizer terminated.\n");
      break;
    case 50:
      if (gatehalf(t, LRX_IPAR_LOG_SIM)) ECHO(t, "Primal-dual simplex optimizer setup started.\n");
      break;
    case 55:
      if (gatehalf(t, LRX_IPAR_LOG_SIM)) ECHO(t, "Primal-dual simplex optimizer started.\n");
      break;
    case 56:
      if (gatehalf(t, LRX_IPAR_LOG_SIM)) ECHO(t, "Dual simplex optimizer started.\n");
      break;
    case 57:
      if (gatehalf(t, LRX_IPAR_LOG_SIM)) ECHO(t, "Dual simplex optimizer setup started.\n");
      break;
    case 59:
      dualsimline(t, now);
      break;
    case 61:
      dualsimline(t, now);
      if (gatehalf(t, LRX_IPAR_LOG_SIM)) ECHO(t, "Dual simplex optimizer terminated.\n");
      break;
    case 76:
      if (gate(t, LRX_IPAR_LOG_ORDER)) ECHO(t, "Matrix reordering started.\n");
      break;
    case 79:
      if (gate(t, LRX_IPAR_LOG_ORDER)) ECHO(t, "Matrix reordering terminated.\n");
      break;
    case 80:
      if (gate(t, LRX_IPAR_LOG_ORDER)) ECHO(t, "Local matrix reordering started.\n");
      break;
    case 83:
      if (gate(t, LRX_IPAR_LOG_ORDER)) ECHO(t, "Local matrix reordering terminated.\n");
      break;
    case 84:
      if (gate(t, LRX_IPAR_LOG_ORDER)) ECHO(t, "GP based matrix reordering started.\n");
      break;
    case 87:
      // As in the presolve branches, the time is refreshed whether or not the ordering lines are
      // printed.
      lyraxlog_updateopttime(t, nullptr);
      if (gate(t, LRX_IPAR_LOG_ORDER)) ECHO(t, "GP based matrix reordering terminated.\n");
      break;
    case 98:
      if (gatehalf(t, LRX_IPAR_LOG_BI)) ECHO(t, "Basis crash started.\n");
      break;
    case 99:
      // The crash time is private and is written by lyraxlog_biprogress for code 99 before this
      // line reads it.
      if (gatehalf(t, LRX_IPAR_LOG_BI))
        ECHO(t, "Basis crash terminated. Time: %-.2f\n", pdinf(t, LRX_DINF_PRIVATE_BI_CRASH_TIME));
      break;
    default:
      break;
  }
}

// A simpler test than gate: it takes any nonzero levels and ignores the cut. With both levels at 1
// and a cut of 1, a second optimization silences lines behind gate but not those behind this test.
bool lognonzero(lyraxtask *t, int32_t topic) { return ipar(t, LRX_IPAR_LOG) != 0 && ipar(t, topic) != 0; }

// The log text of a begin or end event.
void printevent(lyraxtask *t, int32_t pub) {
  // Here the cases are public codes, unlike in printcode. The function is reached through
  // lyraxlog_emitcallback, not through the internal progress codes.
  switch (pub) {
    case LRX_CALLBACK_BEGIN_DUAL_SENSITIVITY:
      if (lognonzero(t, LRX_IPAR_LOG_SENSITIVITY)) ECHO(t, "Dual sensitivity analysis is started.\n");
      break;
    case LRX_CALLBACK_BEGIN_FULL_CONVEXITY_CHECK:
      logmsg_convexitystarted(t);
      break;
    case LRX_CALLBACK_BEGIN_INFEAS_ANA:
      if (lognonzero(t, LRX_IPAR_LOG_INFEAS_ANA)) ECHO(t, "Infeasibility analyzer is started.\n");
      break;
    case LRX_CALLBACK_BEGIN_OPTIMIZER:
      // The problem block comes before the start message; if an earlier event has already printed
      // it, the call does nothing.
      lyraxlog_problemsummary(t);
      logmsg_optimizerstarted(t);
      break;
    case LRX_CALLBACK_BEGIN_PRIMAL_REPAIR:
      lyraxlog_problemsummary(t);
      logmsg_repairstarted(t);
      break;
    case LRX_CALLBACK_BEGIN_PRIMAL_SENSITIVITY:
      if (lognonzero(t, LRX_IPAR_LOG_SENSITIVITY)) ECHO(t, "Primal sensitivity analysis is started.\n");
      break;
    case LRX_CALLBACK_BEGIN_QCQO_REFORMULATE:
      logmsg_qcqostarted(t);
      break;
    case LRX_CALLBACK_BEGIN_READ:
      logmsg_readstarted(t);
      break;
    case LRX_CALLBACK_BEGIN_TO_CONIC:
      logmsg_toconicstarted(t);
      break;
    case LRX_CALLBACK_END_DUAL_SENSITIVITY:
      if (lognonzero(t, LRX_IPAR_LOG_SENSITIVITY))
        ECHO(t, "Dual sensitivity analysis is terminated. Time: %-.2f.\n\n",
             pdinf(t, LRX_DINF_PRIVATE_SENSITIVITY_DUAL_TIME));
      break;
    case LRX_CALLBACK_END_FULL_CONVEXITY_CHECK:
      logmsg_convexityterminated(t);
      break;
    case LRX_CALLBACK_END_INFEAS_ANA:
      if (lognonzero(t, LRX_IPAR_LOG_INFEAS_ANA)) ECHO(t, "Infeasibility analyzer ended.\n");
      break;
    case LRX_CALLBACK_END_OPTIMIZER: {
      // The final time is measured between the two stamps in the task, so optend must be set
      // before this event is emitted. It replaces the running value that the progress calls kept
      // in the same item, and the closing line prints exactly what was stored.
      double elapsed = 0.0;
      sysenv_timediff(t->sys, &elapsed, &t->optend, &t->optstart);
      lyraxinfo_putdinf(t, LRX_DINF_OPTIMIZER_TIME, elapsed);
      logmsg_optimizerterminated(t, 0, 8, 2, elapsed);
      break;
    }
    case LRX_CALLBACK_END_PRIMAL_REPAIR:
      logmsg_repairterminated(t);
      break;
    case LRX_CALLBACK_END_PRIMAL_SENSITIVITY:
      if (lognonzero(t, LRX_IPAR_LOG_SENSITIVITY))
        ECHO(t, "Primal sensitivity analysis is terminated. Time: %-.2f.\n\n",
             pdinf(t, LRX_DINF_PRIVATE_SENSITIVITY_PRIMAL_TIME));
      break;
    case LRX_CALLBACK_END_QCQO_REFORMULATE:
      logmsg_qcqoterminated(t, 0, 8, 2, dinf(t, LRX_DINF_QCQO_REFORMULATE_TIME));
      break;
    case LRX_CALLBACK_END_READ:
      logmsg_readterminated(t, 0, 2, dinf(t, LRX_DINF_RD_TIME));
      break;
    case LRX_CALLBACK_END_TO_CONIC:
      logmsg_toconicterminated(t, 0, 8, 2, dinf(t, LRX_DINF_TO_CONIC_TIME));
      break;
    default:
      break;
  }
}

}  // namespace

// The parameter is unsigned, so one comparison covers both ends: a negative value converted by a
// caller becomes a very large code and gets the no-code value.
int32_t lyraxlog_publiccode(uint32_t code) { return code < (uint32_t)kNumInternal ? kPublic[code] : LYRAXLOG_NO_PUBLIC_CODE; }

int32_t lyraxlog_usercallback(lyraxtask *task, int32_t pubcode) {
  // Without a registered callback the answer is 0, which the callers take as permission to go on.
  if (!task->cbfn) return 0;
  // The callback receives the task's own item arrays, so the adapters must store their figures
  // before they report a code, or the user sees those of the previous event.
  return task->cbfn(task, task->cbhandle, pubcode, task->info.dinf, task->info.iinf, task->info.liinf);
}

void lyraxlog_updateopttime(lyraxtask *task, const double *now) {
  // The argument order is result, end, start. The value is the time since optstart, so that stamp
  // must have been taken when the optimization began.
  double elapsed = 0.0;
  sysenv_timediff(task->sys, &elapsed, now, &task->optstart);
  lyraxinfo_putdinf(task, LRX_DINF_OPTIMIZER_TIME, elapsed);
}

void lyraxlog_printprimalsimline(lyraxtask *task, const double *now) {
  // The row's TOTTIME cell reads the item written here, so this has to come first. A null stamp,
  // which is what lyraxlog_progress supplies, is handed on as it is.
  lyraxlog_updateopttime(task, now);
  if (gate(task, LRX_IPAR_LOG_SIM)) simplexrow(task, false);
}

// 1. refresh the optimizer time from the caller's stamp; 2. the code's lines; 3. the public code;
// 4. the callback (nonzero: recorded code 10007, status 6); 5. end codes stop here; 6. a time
// limit once hit answers 5 again; 7. the limit test, strict, disabled by a negative limit.
int32_t lyraxlog_printcallback(lyraxtask *task, uint32_t code, const double *now) {
  // Done before the lines are printed so that they show the caller's time. Without a stamp this
  // step is skipped and the item keeps its last value, unless the branch for the code refreshes
  // it.
  if (now) lyraxlog_updateopttime(task, now);
  printcode(task, code, now);
  const int32_t pub = lyraxlog_publiccode(code);
  // The callback is asked for every code, also after the time limit was hit, and a nonzero answer
  // replaces whatever termination code was recorded before.
  if (lyraxlog_usercallback(task, pub) != 0) {
    task->trmcode = LRX_RES_TRM_USER_CALLBACK;
    return 6;
  }
  // Returning 0 here lets an ending phase finish normally even when the limit has passed; the next
  // event that isn't an end code gets the 5.
  if (isendcode(pub)) return 0;
  // Repeating the answer makes sure that a solver loop which missed the first 5 still stops. The
  // message isn't printed again, because this return comes before it.
  if (task->trmcode == LRX_RES_TRM_MAX_TIME) return 5;
  const double limit = task->dpar[LRX_DPAR_OPTIMIZER_MAX_TIME];
  // A limit of 10.0 lets a time of exactly 10.0 pass and stops at 10.01; 0.0 stops as soon as any
  // time has elapsed, and -1.0 never does. Requiring trmcode to be 0 keeps an already recorded
  // reason from being replaced by the time limit.
  if (task->trmcode == 0 && limit >= 0.0 && limit < dinf(task, LRX_DINF_OPTIMIZER_TIME)) {
    task->trmcode = LRX_RES_TRM_MAX_TIME;
    // Like every line of this layer, silenced by LRX_IPAR_LOG = 0; the stop itself is not.
    if (ipar(task, LRX_IPAR_LOG) > 0) ECHO(task, "Maximum amount of time %.2f is reached.\n", limit);
    return 5;
  }
  return 0;
}

// For callers without a time stamp: step 1 of lyraxlog_printcallback is skipped, and the limit is
// tested against the optimizer time stored last.
int32_t lyraxlog_progress(lyraxtask *task, uint32_t code) { return lyraxlog_printcallback(task, code, nullptr); }

int32_t lyraxlog_emitcallback(lyraxtask *task, int32_t pubcode) {
  // The log line comes first, because for the end of the optimizer printevent also stores the
  // final time, which the callback should see.
  printevent(task, pubcode);
  // Unlike lyraxlog_printcallback, this returns the termination code itself and not the status 6.
  // It neither records the code in the task nor tests the time limit, so acting on the result is
  // left to the caller.
  return lyraxlog_usercallback(task, pubcode) != 0 ? LRX_RES_TRM_USER_CALLBACK : 0;
}

void lyraxlog_problemsummary(lyraxtask *task) {
  // With logging off the function returns without touching the counter, so the block can still be
  // printed by a later call once logging is on.
  if (task->summarycount != 0 || ipar(task, LRX_IPAR_LOG) == 0) return;
  // Setting the counter also tells simplexhead that one of its two allowed prints is used up.
  task->summarycount = 1;
  int32_t probtype = 0;
  char type[1024] = "";
  LRX_getprobtype(task, &probtype);
  LRX_probtypetostr(task, probtype, type);
  const char *text = "  %*s : %*s\n";
  const char *count = "  %*s : %-*d\n";
  ECHO(task, "Problem\n");
  // The name pointer may be null, and passing null to %s is undefined, hence the empty text for an
  // unnamed task.
  ECHO(task, text, -22, "Name", -16, task->taskname ? task->taskname : "");
  ECHO(task, text, -22, "Objective sense", -16, task->objsense == LRX_OBJECTIVE_SENSE_MINIMIZE ? "min" : "max");
  ECHO(task, text, -22, "Type", -16, type);
  ECHO(task, count, -22, "Constraints", -16, task->numcon);
  ECHO(task, count, -22, "Cones", -16, task->numcone);
  ECHO(task, count, -22, "Scalar variables", -16, task->numvar);
  ECHO(task, count, -22, "Matrix variables", -16, task->numbarvar);
  ECHO(task, count, -22, "Integer variables", -16, task->numintvar);
  ECHO(task, "\n");
}

void lyraxlog_readstats(lyraxtask *task, int64_t count, const char *item, double seconds) {
  // Uses the nonzero test and not the gate, so the cut for repeated optimizations doesn't affect
  // read messages.
  if (!lognonzero(task, LRX_IPAR_LOG_FILE)) return;
  ECHO(task, "Read %lld number of %s in %.2f seconds.\n", (long long)count, item, seconds);
}

// ---------------------------------------------------------------------------------------------
// Progress adapters of the linear interior-point driver.

namespace {

// The objective sign of the internal minimization: -1 for a maximization.
double objsign(lyraxtask *t) { return t->objsense == LRX_OBJECTIVE_SENSE_MAXIMIZE ? -1.0 : 1.0; }

// Gives end minus start; the order of the arguments is the same as in sysenv_timediff. The two
// stamps are passed by pointer and aren't changed.
double seconds(lyraxtask *t, const double *end, const double *start) {
  double d = 0.0;
  sysenv_timediff(t->sys, &d, end, start);
  return d;
}

// Short names for the private setters. The public ones are called by their full names below, which
// shows at each line which family an item belongs to.
void putpd(lyraxtask *t, int32_t item, double v) { lyraxinfo_putdinfprivate(t, item, v); }
void putpi(lyraxtask *t, int32_t item, int32_t v) { lyraxinfo_putiinfprivate(t, item, v); }
void putpl(lyraxtask *t, int32_t item, int64_t v) { lyraxinfo_putliinfprivate(t, item, v); }

}  // namespace

void lyraxlog_storeintpntinfo(lyraxtask *task, const optslvinf *inf, const double *now) {
  // With no record nothing is stored, not even the optimizer time, and the items keep their
  // previous values.
  if (!inf) return;
  lyraxtask *t = task;
  lyraxlog_updateopttime(t, now);
  // The solver keeps its operation counters in a wide integer type; they are converted to double
  // because the items that take them are doubles.
  auto counter = [inf](int32_t k) { return bigint_todouble(&inf->counters[k]); };
  // The sign is applied to the two objectives only. For a maximization an internal -12.5 is stored
  // as 12.5, while feasibilities and mu don't depend on the direction and are copied unchanged.
  const double s = objsign(t);
  putpd(t, LRX_DINF_PRIVATE_INTPNT_GP_ORDER_SAVED_FLOPS, counter(8));
  putpi(t, LRX_IINF_PRIVATE_INTPNT_GP_ORDER_EMPLOYED, inf->gporder);
  // Uses the same stamp as the optimizer time above but a different start, so the two times differ
  // exactly by when each clock began.
  lyraxinfo_putdinf(t, LRX_DINF_INTPNT_TIME, seconds(t, now, &inf->starttime));
  lyraxinfo_putiinf(t, LRX_IINF_INTPNT_SOLVE_DUAL, inf->solvedual);
  putpi(t, LRX_IINF_PRIVATE_INTPNT_NUMCON, inf->numcon);
  putpi(t, LRX_IINF_PRIVATE_INTPNT_NUMVAR, inf->numvar);
  putpi(t, LRX_IINF_PRIVATE_INTPNT_NUMBLO, inf->numblo);
  putpi(t, LRX_IINF_PRIVATE_INTPNT_NUMBUP, inf->numbup);
  putpi(t, LRX_IINF_PRIVATE_INTPNT_NUMBFR, inf->numbfr);
  putpi(t, LRX_IINF_PRIVATE_INTPNT_NUMCONE, inf->numcone);
  putpi(t, LRX_IINF_PRIVATE_INTPNT_NUMCONEVAR, inf->numconevar);
  // Entry 2 is stored twice, in this public item and in the private "after" item of the table
  // below, so both views agree.
  lyraxinfo_putliinf(t, LRX_LIINF_INTPNT_FACTOR_NUM_NZ, inf->nzcounts[2]);
  lyraxinfo_putiinf(t, LRX_IINF_INTPNT_FACTOR_DIM_DENSE, inf->factordimdense);
  putpi(t, LRX_IINF_PRIVATE_INTPNT_FACTOR_DIM, inf->factordim);
  // Each row ties an item to its position in the solver's count array. Entries 6 and 7 are the two
  // ordering results that intpntheader subtracts.
  static const struct {
    int32_t item, entry;
  } nz[] = {
      {LRX_LIINF_PRIVATE_INTPNT_FACTOR_NUM_NZ_BEFORE, 1},         {LRX_LIINF_PRIVATE_INTPNT_FACTOR_NUM_NZ_AFTER, 2},
      {LRX_LIINF_PRIVATE_INTPNT_FACTOR_ML_ORDER_SPARSE_L_NZ, 6}, {LRX_LIINF_PRIVATE_INTPNT_FACTOR_GP_ORDER_SPARSE_L_NZ, 7},
      {LRX_LIINF_PRIVATE_INTPNT_FACTOR_V_NZ, 9},                 {LRX_LIINF_PRIVATE_INTPNT_FACTOR_UPDATED_V_NZ, 10},
  };
  for (const auto &e : nz) putpl(t, e.item, inf->nzcounts[e.entry]);
  lyraxinfo_putdinf(t, LRX_DINF_INTPNT_FACTOR_NUM_FLOPS, counter(1));
  putpd(t, LRX_DINF_PRIVATE_INTPNT_FACTOR_SCHUR_FLOPS, counter(2));
  putpd(t, LRX_DINF_PRIVATE_INTPNT_FACTOR_HAT_SCHUR_FLOPS, counter(2));
  // The entries missing from this table, 1, 2 and 8, are stored by the separate calls above.
  static const struct {
    int32_t item, entry;
  } flops[] = {
      {LRX_DINF_PRIVATE_INTPNT_FACTOR_HAT_SCHUR_PUSH_FLOPS, 3},    {LRX_DINF_PRIVATE_INTPNT_FACTOR_HAT_SCHUR_PULL_FLOPS, 4},
      {LRX_DINF_PRIVATE_INTPNT_FACTOR_SPARSE_L_FLOPS, 5},          {LRX_DINF_PRIVATE_INTPNT_FACTOR_ML_ORDER_SPARSE_L_FLOPS, 6},
      {LRX_DINF_PRIVATE_INTPNT_FACTOR_GP_ORDER_SPARSE_L_FLOPS, 7}, {LRX_DINF_PRIVATE_INTPNT_FACTOR_DENSE_L_FLOPS, 9},
      {LRX_DINF_PRIVATE_INTPNT_FACTOR_DENSE_DOTA_FLOPS, 10},       {LRX_DINF_PRIVATE_INTPNT_FACTOR_DENSE_DOTATDOTA_FLOPS, 11},
  };
  for (const auto &e : flops) putpd(t, e.item, counter(e.entry));
  putpi(t, LRX_IINF_PRIVATE_INTPNT_FACTOR_NUM, inf->factornum);
  putpi(t, LRX_IINF_PRIVATE_INTPNT_FACTOR_NUM_SOLVE, inf->factornumsolve);
  // The entry numbers are positions in the timers array and follow no order here. The ordering
  // time, entry 14, isn't in the table because its item is public and needs the other setter.
  static const struct {
    int32_t item, entry;
  } times[] = {
      {LRX_DINF_PRIVATE_INTPNT_FACTOR_SETUP_TIME, 12},
      {LRX_DINF_PRIVATE_INTPNT_FACTOR_SETUP_DETECT_DENSE_TIME, 13},
      {LRX_DINF_PRIVATE_INTPNT_INIT_ITER_TIME, 2},
      {LRX_DINF_PRIVATE_INTPNT_FACTOR_TIME, 1},
      {LRX_DINF_PRIVATE_INTPNT_INIT_SEARCH_TIME, 5},
      {LRX_DINF_PRIVATE_INTPNT_FORM_SEARCH_TIME, 6},
      {LRX_DINF_PRIVATE_INTPNT_UPDATE_TIME, 9},
      {LRX_DINF_PRIVATE_INTPNT_FACTOR_SETUP_ML_ORDER_TIME, 17},
      {LRX_DINF_PRIVATE_INTPNT_FACTOR_SETUP_GP_ORDER_TIME, 18},
      {LRX_DINF_PRIVATE_INTPNT_FACTOR_SCHUR_TIME, 20},
      {LRX_DINF_PRIVATE_INTPNT_FACTOR_HAT_SCHUR_PUSH_TIME, 21},
      {LRX_DINF_PRIVATE_INTPNT_FACTOR_HAT_SCHUR_PULL_TIME, 22},
      {LRX_DINF_PRIVATE_INTPNT_FACTOR_SPARSE_L_TIME, 23},
      {LRX_DINF_PRIVATE_INTPNT_FACTOR_DENSE_L_TIME, 24},
      {LRX_DINF_PRIVATE_INTPNT_FACTOR_DENSE_DOTA_TIME, 25},
      {LRX_DINF_PRIVATE_INTPNT_FACTOR_DENSE_DOTATDOTA_TIME, 26},
      {LRX_DINF_PRIVATE_INTPNT_SOLVE_TIME, 27},
  };
  for (const auto &e : times) putpd(t, e.item, inf->timers[e.entry]);
  lyraxinfo_putdinf(t, LRX_DINF_INTPNT_ORDER_TIME, inf->timers[14]);
  lyraxinfo_putiinf(t, LRX_IINF_INTPNT_ITER, inf->iter);
  lyraxinfo_putdinf(t, LRX_DINF_INTPNT_PRIMAL_OBJ, s * inf->pobj);
  lyraxinfo_putdinf(t, LRX_DINF_INTPNT_DUAL_OBJ, s * inf->dobj);
  lyraxinfo_putdinf(t, LRX_DINF_INTPNT_PRIMAL_FEAS, inf->pfeas);
  lyraxinfo_putdinf(t, LRX_DINF_INTPNT_DUAL_FEAS, inf->dfeas);
  putpd(t, LRX_DINF_PRIVATE_INTPNT_GFEAS, inf->gfeas);
  lyraxinfo_putdinf(t, LRX_DINF_INTPNT_OPT_STATUS, inf->status);
  putpd(t, LRX_DINF_PRIVATE_INTPNT_MU, inf->mu);
  putpi(t, LRX_IINF_PRIVATE_INTPNT_FIR_REF_ITER, inf->refaux1);
  putpi(t, LRX_IINF_PRIVATE_INTPNT_NUM_REF_STEPS, inf->refaux2);
}

void lyraxlog_storepresolveinfo(lyraxtask *t, const prslvstat *st) {
  // The statistics are optional; without them the items keep what an earlier call stored.
  if (!st) return;
  putpd(t, LRX_DINF_PRIVATE_PRESOLVE_ACOLT_TIME, st->time[0]);
  putpd(t, LRX_DINF_PRIVATE_PRESOLVE_SETUP_TIME, st->time[1]);
  putpd(t, LRX_DINF_PRIVATE_PRESOLVE_CHECKPRO_TIME, st->time[3]);
  putpd(t, LRX_DINF_PRIVATE_PRESOLVE_DUPCON_TIME, st->time[25]);
  // The eliminator, dependency check and total times are public items, so they go through the
  // public setter; the other times here are private. presolvestats and the closing line of code 39
  // print these three.
  lyraxinfo_putdinf(t, LRX_DINF_PRESOLVE_ELI_TIME, st->time[30]);
  lyraxinfo_putdinf(t, LRX_DINF_PRESOLVE_LINDEP_TIME, st->time[4]);
  putpd(t, LRX_DINF_PRIVATE_PRESOLVE_FINAL_TIME, st->time[5]);
  lyraxinfo_putdinf(t, LRX_DINF_PRESOLVE_TIME, st->time[7]);
  putpd(t, LRX_DINF_PRIVATE_PRESOLVE_SUB_DOMVAR_TIME, st->time[15]);
  putpd(t, LRX_DINF_PRIVATE_PRESOLVE_SUB_RELAX_TIME, st->time[14]);
  // Not static, unlike the tables above, because it holds values of this call's record and not
  // positions in it. The out-of-space entry is reduced to 0 or 1 before it is stored.
  const std::pair<int32_t, int32_t> counts[] = {
      {LRX_IINF_PRIVATE_PRESOLVE_NUM_ELIMNS, st->numelim},
      {LRX_IINF_PRIVATE_PRESOLVE_ELI_NUM_TRIES, st->numelimrun},
      {LRX_IINF_PRIVATE_PRESOLVE_ELI_NUM_FREED_CON, st->numelimlast},
      {LRX_IINF_PRIVATE_PRESOLVE_ELI_NUM_FREED_CON_TOTAL, st->numelimfreed},
      {LRX_IINF_PRIVATE_PRESOLVE_LINDEP_NUM_TRIES, st->numlindeprun},
      {LRX_IINF_PRIVATE_PRESOLVE_LINDEP_NUM, st->numlindep},
      {LRX_IINF_PRIVATE_PRESOLVE_FORCE_CON_NUM, st->numforcing},
      {LRX_IINF_PRIVATE_PRESOLVE_FORCE_CON_NUM_VAR, st->numforcingvar},
      {LRX_IINF_PRIVATE_PRESOLVE_FORCE_VAR_NUM, st->numforcevar},
      {LRX_IINF_PRIVATE_PRESOLVE_FORCE_VAR_NUM_CON, st->numforcevarcon},
      {LRX_IINF_PRIVATE_PRESOLVE_PIV_ON_CON_NUM, st->numaddcon},
      {LRX_IINF_PRIVATE_PRESOLVE_NUM_DOU_BLOCKS, st->numdoublock},
      {LRX_IINF_PRIVATE_PRESOLVE_NUM_SIMPLIFIED_DOU_BLOCKS, st->numdousimp},
      {LRX_IINF_PRIVATE_PRESOLVE_SIZE_SIMPLIFIED_DOU_BLOCKS, st->numdousimpcon},
      {LRX_IINF_PRIVATE_PRESOLVE_NUM_QUAD_CONE_ORTHO_TRANS, st->numconerot},
      {LRX_IINF_PRIVATE_PRESOLVE_OUTOFSPACE, st->outofspace != 0},
  };
  for (const auto &[item, v] : counts) putpi(t, item, v);
  // The reduced problem's sizes, and the final ones (the same here: nothing runs after "Reduce").
  const prslvcount &a = st->after;
  // Position k here, in reduced and in final must mean the same quantity. The zeros at 6 and 13
  // stand for the NUMCNL and NUMVNL items, which have no count in the record; dropping them would
  // shift each later size into the wrong item.
  const int32_t sizes[15] = {a.numcon,    a.numconfr, a.numconfx, a.numconlo, a.numconup,
                             a.numconra,  0,          a.numvar,   a.numvarfr, a.numvarfx,
                             a.numvarlo,  a.numvarup, a.numvarra, 0,          a.numanz};
  static const int32_t reduced[15] = {
      LRX_IINF_PRIVATE_PRESOLVE_NUMCON, LRX_IINF_PRIVATE_PRESOLVE_NUMCFR, LRX_IINF_PRIVATE_PRESOLVE_NUMCFX,
      LRX_IINF_PRIVATE_PRESOLVE_NUMCLO, LRX_IINF_PRIVATE_PRESOLVE_NUMCUP, LRX_IINF_PRIVATE_PRESOLVE_NUMCRA,
      LRX_IINF_PRIVATE_PRESOLVE_NUMCNL, LRX_IINF_PRIVATE_PRESOLVE_NUMVAR, LRX_IINF_PRIVATE_PRESOLVE_NUMVFR,
      LRX_IINF_PRIVATE_PRESOLVE_NUMVFX, LRX_IINF_PRIVATE_PRESOLVE_NUMVLO, LRX_IINF_PRIVATE_PRESOLVE_NUMVUP,
      LRX_IINF_PRIVATE_PRESOLVE_NUMVRA, LRX_IINF_PRIVATE_PRESOLVE_NUMVNL, LRX_IINF_PRIVATE_PRESOLVE_NUMNZA};
  static const int32_t final[15] = {
      LRX_IINF_PRIVATE_PRESOLVE_FNUMCON, LRX_IINF_PRIVATE_PRESOLVE_FNUMCFR, LRX_IINF_PRIVATE_PRESOLVE_FNUMCFX,
      LRX_IINF_PRIVATE_PRESOLVE_FNUMCLO, LRX_IINF_PRIVATE_PRESOLVE_FNUMCUP, LRX_IINF_PRIVATE_PRESOLVE_FNUMCRA,
      LRX_IINF_PRIVATE_PRESOLVE_FNUMCNL, LRX_IINF_PRIVATE_PRESOLVE_FNUMVAR, LRX_IINF_PRIVATE_PRESOLVE_FNUMVFR,
      LRX_IINF_PRIVATE_PRESOLVE_FNUMVFX, LRX_IINF_PRIVATE_PRESOLVE_FNUMVLO, LRX_IINF_PRIVATE_PRESOLVE_FNUMVUP,
      LRX_IINF_PRIVATE_PRESOLVE_FNUMVRA, LRX_IINF_PRIVATE_PRESOLVE_FNUMVNL, LRX_IINF_PRIVATE_PRESOLVE_FNUMNZA};
  // The comma operator makes both calls one statement, so both belong to the loop body without
  // braces.
  for (int32_t k = 0; k < 15; k++) putpi(t, reduced[k], sizes[k]), putpi(t, final[k], sizes[k]);
  putpl(t, LRX_LIINF_PRIVATE_PRESOLVE_STACK_SIZE, st->stkbytes);
}

// The presolve codes (33, 36, 37, 39) carry the presolve statistics into the items before the log
// and the user callback see them.
int32_t lyraxlog_optprogress(void *handle, uint32_t code, optslvinf *inf) {
  // The handle is the address of a task pointer and not the task itself, so it needs one more
  // dereference. Passing the task directly would compile, since the parameter is void *, and would
  // read its first bytes as a pointer.
  lyraxtask *task = *static_cast<lyraxtask **>(handle);
  // The test of inf is needed here because the statistics are a member of the record: their
  // address can't be formed from a null record, so the null test in the called function wouldn't
  // help.
  if ((code == 33 || code == 36 || code == 37 || code == 39) && inf) lyraxlog_storepresolveinfo(task, &inf->prsstat);
  // Code 3 prints nothing, but the figures are stored for it as well, so the callback sees the
  // final state. A null record is caught inside lyraxlog_storeintpntinfo.
  if (code == 1 || code == 3) {
    double now = 0.0;
    sysenv_walltime(task->sys, &now);
    lyraxlog_storeintpntinfo(task, inf, &now);
  }
  // The end of the ordering already settles whether the GP ordering is used, so these two items
  // are stored now, ahead of the full copy that the iterations make.
  if (code == 79 && inf) {
    putpd(task, LRX_DINF_PRIVATE_INTPNT_GP_ORDER_SAVED_FLOPS, bigint_todouble(&inf->counters[8]));
    putpi(task, LRX_IINF_PRIVATE_INTPNT_GP_ORDER_EMPLOYED, inf->gporder);
  }
  // The storing above has to be complete at this point, because this call prints the lines, runs
  // the callback and may return a stop status, which is passed on unchanged.
  return lyraxlog_progress(task, code);
}

int32_t lyraxlog_biprogress(void *handle, uint32_t code, optslvbiprogress *rec) {
  lyraxtask *t = *static_cast<lyraxtask **>(handle);
  // The intermediate codes of the phases carry nothing to copy.
  if (code == 11 || code == 15 || code == 22 || !rec) return lyraxlog_progress(t, code);
  const double s = objsign(t);
  // Both flags are rewritten on each call, since they decide which columns the phase tables and
  // the clean-up rows show. They are reduced to 0 or 1 first.
  putpi(t, LRX_IINF_PRIVATE_BI_PRIMAL_INFO, rec->primalinfo != 0);
  putpi(t, LRX_IINF_PRIVATE_BI_DUAL_INFO, rec->dualinfo != 0);
  static const int32_t iters[6] = {LRX_LIINF_BI_PRIMAL_ITER,       LRX_LIINF_BI_DUAL_ITER,
                                   LRX_LIINF_BI_CLEAN_PRIMAL_ITER, LRX_LIINF_BI_CLEAN_PRIMAL_DEG_ITER,
                                   LRX_LIINF_BI_CLEAN_DUAL_ITER,   LRX_LIINF_BI_CLEAN_DUAL_DEG_ITER};
  // The order of iters is the order of rec->iter: entry 3, for example, is the degenerate count of
  // the primal clean-up. All six are stored at each call, whichever phase is running.
  for (int32_t k = 0; k < 6; ++k) lyraxinfo_putliinf(t, iters[k], rec->iter[k]);
  // Figures are copied only if the phase reported them. Otherwise the items hold older values,
  // which the row functions don't print because they test the same flags.
  if (rec->primalinfo) {
    putpd(t, LRX_DINF_PRIVATE_BI_PRIMAL_OBJ, s * rec->primalobj);
    putpd(t, LRX_DINF_PRIVATE_BI_PRIMAL_FEAS, rec->primalinfeas);
  }
  if (rec->dualinfo) {
    putpd(t, LRX_DINF_PRIVATE_BI_DUAL_OBJ, s * rec->dualobj);
    putpd(t, LRX_DINF_PRIVATE_BI_DUAL_FEAS, rec->dualinfeas);
  }
  // One stamp serves the total, the optimizer time and the phase time, so the times shown for one
  // event fit together.
  double now = 0.0;
  sysenv_walltime(t->sys, &now);
  // This is the running total up to now; for code 30 it is replaced below by the time up to the
  // recorded end stamp.
  lyraxinfo_putdinf(t, LRX_DINF_BI_TIME, seconds(t, &now, &rec->start[OPTSLV_BIPHASE_ALL]));
  lyraxlog_updateopttime(t, &now);
  // Phase time so far (until now) or whole (until the phase's end stamp).
  auto phase = [&](int32_t item, int32_t ph, bool whole) {
    // The end stamp is read only when whole is true, so a phase that is still running needs only
    // its start stamp.
    lyraxinfo_putdinf(t, item, seconds(t, whole ? &rec->end[ph] : &now, &rec->start[ph]));
  };
  switch (code) {
    case 12:
    case 13:
      // The same call serves the intermediate and the closing code: for 12 the third argument is
      // false and the time runs up to now, for 13 it is true and the end stamp is used.
      phase(LRX_DINF_BI_PRIMAL_TIME, OPTSLV_BIPHASE_PRIMAL, code == 13);
      break;
    case 16:
    case 17:
      phase(LRX_DINF_BI_DUAL_TIME, OPTSLV_BIPHASE_DUAL, code == 17);
      break;
    case 23:
    case 27:
      // Measured up to now for both codes, including the closing 27; code 30 later stores the
      // value between the two stamps.
      phase(LRX_DINF_BI_CLEAN_PRIMAL_TIME, OPTSLV_BIPHASE_CLEAN_PRIMAL, false);
      break;
    case 25:
    case 29:
      phase(LRX_DINF_BI_CLEAN_DUAL_TIME, OPTSLV_BIPHASE_CLEAN_DUAL, false);
      break;
    case 26:
      phase(LRX_DINF_BI_CLEAN_TIME, OPTSLV_BIPHASE_CLEAN, true);
      break;
    case 30:
      // At the end of the identification all six times are written again from their end stamps, so
      // the values that remain for LRX_optimizersummary don't depend on when the last event of a
      // phase arrived.
      phase(LRX_DINF_BI_TIME, OPTSLV_BIPHASE_ALL, true);
      phase(LRX_DINF_BI_PRIMAL_TIME, OPTSLV_BIPHASE_PRIMAL, true);
      phase(LRX_DINF_BI_DUAL_TIME, OPTSLV_BIPHASE_DUAL, true);
      phase(LRX_DINF_BI_CLEAN_TIME, OPTSLV_BIPHASE_CLEAN, true);
      phase(LRX_DINF_BI_CLEAN_PRIMAL_TIME, OPTSLV_BIPHASE_CLEAN_PRIMAL, true);
      phase(LRX_DINF_BI_CLEAN_DUAL_TIME, OPTSLV_BIPHASE_CLEAN_DUAL, true);
      break;
    case 99:
      // The crash times come ready-made in the record, so no stamps are subtracted. They are
      // private items, which is why putpd is used and not phase.
      putpd(t, LRX_DINF_PRIVATE_BI_CRASH_TIME, rec->crashtime);
      putpd(t, LRX_DINF_PRIVATE_BI_CRASH_LU_TIME, rec->crashlutime);
      break;
    default:
      break;
  }
  return lyraxlog_progress(t, code);
}

extern "C" {

LRXrescodee LRX_optimizersummary(LRXtask_t task) {
  // The task is checked before any item is read, and a failure code goes back to the caller
  // unchanged.
  const int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  // Every count is printed with width 8 and every time with width 8 and two decimals.
  auto line = [](const char *text, int64_t count, double seconds) {
    // The braces zero any member that isn't assigned below. The parameter called seconds hides the
    // function of that name inside this lambda.
    logmsg_summary::line l{};
    l.j = 0;
    l.w = 8;
    l.text = text;
    l.count = count;
    l.tj = 0;
    l.tw = 8;
    l.tp = 2;
    l.seconds = seconds;
    return l;
  };
  lyraxtask *t = task;
  logmsg_summary s{};
  // The summary reads stored items and measures nothing, so it shows the state left by the last
  // event. Lines that have no iteration count of their own pass 0.
  s.optimizer = line("", 0, dinf(t, LRX_DINF_OPTIMIZER_TIME));
  s.intpnt = line(nullptr, iinf(t, LRX_IINF_INTPNT_ITER), dinf(t, LRX_DINF_INTPNT_TIME));
  s.bi = line("", 0, dinf(t, LRX_DINF_BI_TIME));
  s.biprimal = line(nullptr, liinf(t, LRX_LIINF_BI_PRIMAL_ITER), dinf(t, LRX_DINF_BI_PRIMAL_TIME));
  s.bidual = line(nullptr, liinf(t, LRX_LIINF_BI_DUAL_ITER), dinf(t, LRX_DINF_BI_DUAL_TIME));
  s.bicleanprimal = line(nullptr, liinf(t, LRX_LIINF_BI_CLEAN_PRIMAL_ITER), dinf(t, LRX_DINF_BI_CLEAN_PRIMAL_TIME));
  s.bicleandual = line(nullptr, liinf(t, LRX_LIINF_BI_CLEAN_DUAL_ITER), dinf(t, LRX_DINF_BI_CLEAN_DUAL_TIME));
  s.simplex = line("", 0, dinf(t, LRX_DINF_SIM_TIME));
  s.primalsimplex = line(nullptr, iinf(t, LRX_IINF_SIM_PRIMAL_ITER), dinf(t, LRX_DINF_SIM_PRIMAL_TIME));
  s.dualsimplex = line(nullptr, iinf(t, LRX_IINF_SIM_DUAL_ITER), dinf(t, LRX_DINF_SIM_DUAL_TIME));
  // The count here is the number of relaxations and not of iterations.
  s.mio = line(nullptr, (int64_t)iinf(t, LRX_IINF_MIO_NUM_RELAX), dinf(t, LRX_DINF_MIO_TIME));
  logmsg_optimizersummary(t, &s);
  return 0;
}

}  // extern "C"

// Gives the same answer as the gate used in this layer, including the cut from the second
// optimization on, as 1 or 0.
int32_t lyraxlog_gate(lyraxtask *task, int32_t p) { return gate(task, p) ? 1 : 0; }
