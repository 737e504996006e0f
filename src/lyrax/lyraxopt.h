// The road of an optimization: LRX_optimize and LRX_optimizetrm, the driver that stamps the
// clocks, emits the begin and end events, resets the information items and picks the optimizer,
// the dispatch with its road table, and the linear interior-point road with its problem view.
//
// The simplex optimizers answer conic and quadratic problems with 1550, and a remote host answers
// 3000 before anything is contacted. The mixed-integer road (after its 1501 and 1503 checks) takes
// linear, conic and quadratic problems.
#pragma once
#include <cstdint>

struct lyraxtask;
struct opttask;
struct spmat;
struct optslvpar;

// The body of a local optimization (no handle check). Returns a response code.
int32_t lyraxopt_driver(lyraxtask *task);
// Chooses and runs the road of a problem without integer treatment. Returns a response code.
int32_t lyraxopt_dispatch(lyraxtask *task);
// The driver split as LRX_optimizetrm splits LRX_optimize: a termination code goes to *trmcode and
// 0 is returned; otherwise *trmcode := 0 and the code is returned. trmcode may be NULL.
int32_t lyraxopt_optimizeinternal(lyraxtask *task, int32_t *trmcode);

// The settings of the linear interior-point driver from the task's parameters, for a solve
// granted `numthreads` threads.
void lyraxopt_fillsettings(lyraxtask *task, int32_t numthreads, optslvpar *par);

// The mark the mixed-integer optimizer puts on its relaxation tasks.
void lyraxopt_setrelaxtask(lyraxtask *task);
int32_t lyraxopt_isrelaxtask(const lyraxtask *task);

// The problem record of the linear road over the task's arrays, with a fresh column copy of A in
// `aview` (sorted when LRX_IPAR_AUTO_SORT_A_BEFORE_OPT is on). Returns 0 or 1051.
int32_t lyraxopt_getproblemview(lyraxtask *task, spmat *aview, opttask *view);
void lyraxopt_freeproblemview(lyraxtask *task, spmat *aview, opttask *view);

// A remote address split into scheme, host and port, each a new text of the task's system
// environment (scheme NULL when none is given; port "30080" when none is given). Returns 0 or 1051
// (nothing is then handed out).
int32_t lyraxopt_splitaddress(lyraxtask *task, const char *address, char **scheme, char **host, char **port);
void lyraxopt_freeaddress(lyraxtask *task, char **scheme, char **host, char **port);

// The factorization's ordering code of an LRX_ORDER_METHOD_ value: 1 local
// fill, 2 try and 3 force graph partitioning, 4 none, 5 experimental, 0 free.
int32_t lyraxopt_ordercode(int32_t v);
