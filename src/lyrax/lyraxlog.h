// The progress and log layer under every optimizer: internal progress codes become log lines on
// the task's message stream, one call of the caller's progress callback and the optimizer time
// limit; begin and end events of the interface functions become log lines and a callback call;
// the "Problem" block, the optimizer summary and the read statistics line.
//
// Internal progress codes (0-99, unsigned) are what the optimizers report; the public callback
// codes are the LRX_CALLBACK_ values (0-92), and 93 stands for an internal code without one.
// The answers of the progress entries are internal statuses: 0 go on, 5 the time limit was
// reached, 6 the callback asked to stop; a solver loop returns at once on a nonzero answer.
//
// The per-task state lives in the task record: the recorded termination code (`trmcode`), the
// optimization counter (`optcount`), the summary counter (`summarycount`), the interior-point
// header flag (`intpntheader`) and the optimizer start and end stamps (`optstart`, `optend`).
// The optimize driver resets them when an optimization starts. None of these functions checks
// the task handle.
#pragma once
#include <cstdint>

struct lyraxtask;
struct optslvinf;
struct optslvbiprogress;

// The public callback code of an internal code; 93 for those without one (100 and above too).
enum : int32_t { LYRAXLOG_NO_PUBLIC_CODE = 93 };
int32_t lyraxlog_publiccode(uint32_t code);

// Log lines of the code, the callback, the time limit (steps in the .cpp). `now`, when given, is a
// wall-clock stamp taken by the caller that stands for the current time. Answers 0, 5 or 6.
int32_t lyraxlog_printcallback(lyraxtask *task, uint32_t code, const double *now);
// lyraxlog_printcallback without a stamp: the entry the progress adapters end with.
int32_t lyraxlog_progress(lyraxtask *task, uint32_t code);

// The callback's answer for a public code (the task's live information arrays), or 0 without one.
int32_t lyraxlog_usercallback(lyraxtask *task, int32_t pubcode);
// LRX_DINF_OPTIMIZER_TIME := (now, or the wall clock when null) - optimizer start stamp.
void lyraxlog_updateopttime(lyraxtask *task, const double *now);
// lyraxlog_updateopttime with the stamp, then the primal simplex row when the log gate lets it.
void lyraxlog_printprimalsimline(lyraxtask *task, const double *now);

// A begin or end event given by its public code: its log text, then the callback. Answers 0, or
// 10007 (LRX_RES_TRM_USER_CALLBACK) when the callback asked to stop. Neither the recorded
// termination code nor the time limit is involved.
int32_t lyraxlog_emitcallback(lyraxtask *task, int32_t pubcode);

// The "Problem" block, at most once per optimization (summary counter 0 -> 1), only with LRX_IPAR_LOG.
void lyraxlog_problemsummary(lyraxtask *task);
// "Read <count> number of <item> in <seconds> seconds." with LRX_IPAR_LOG and LRX_IPAR_LOG_FILE.
void lyraxlog_readstats(lyraxtask *task, int64_t count, const char *item, double seconds);

// Progress adapters handed to the linear interior-point driver: each copies the figures of the
// driver's record into the task's information items, then answers lyraxlog_progress. The handle
// is a record whose first member is the task. Objectives are stored in the task's sense.
int32_t lyraxlog_optprogress(void *handle, uint32_t code, optslvinf *inf);
int32_t lyraxlog_biprogress(void *handle, uint32_t code, optslvbiprogress *rec);
// The interior-point figures of the driver's record (nothing for NULL), with `now` the current
// wall-clock stamp; refreshes the optimizer time first.
void lyraxlog_storeintpntinfo(lyraxtask *task, const optslvinf *inf, const double *now);
// The statistics of one presolve run into the task's presolve information items (NULL: nothing).
struct prslvstat;
void lyraxlog_storepresolveinfo(lyraxtask *task, const prslvstat *stat);

// 1 when a line of topic parameter p passes the log gate.
int32_t lyraxlog_gate(lyraxtask *task, int32_t p);
// The mixed-integer progress of one event (a public callback code): the gap items, the stop
// rules, the log lines and the table row. `state` holds three counters the caller keeps at zero
// from the search's start (relaxations and solutions at the last row, solutions at the last
// new-solution check). Answers 0 or the termination code the search must end with.
int32_t lyraxlog_mioprogress(lyraxtask *task, int64_t state[3], int32_t pubcode);
