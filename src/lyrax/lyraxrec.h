// The environment record `lyraxenv` and the task record `lyraxtask`, with the
// four message channels each of them owns.
//
// An environment owns the process-wide pieces its tasks share (memory manager,
// buffer pool, math kernels, parameter table, task counters, exit function).
// A task owns its own copies of everything it works with, so that different
// tasks of one environment can be worked on by different threads at once.
#pragma once
#include <pthread.h>

#include <cstdint>

#include "lyrax.h"
#include "lyrax/lyraxinfo.h"
#include "lyrax/lyraxprob.h"

struct sysenv;
struct bufenv;
struct mathenv;
struct dtoaenv;
struct utf8bld;
struct threading;
struct stream;
struct streamfmt;
struct sysfile;
struct lyraxbuf;
struct bsimplex;
struct lyraxacache;

// Sizes of the parameter groups and of the last-message buffer.
enum : int32_t {
  LYRAX_NUM_DPAR = 59,
  LYRAX_NUM_IPAR = 180,
  LYRAX_NUM_SPAR = 24,
  LYRAX_PARNAME_LEN = 128,
  LYRAX_NUM_WARNCOUNT = 1000,
  LYRAX_LASTMSG_SIZE = 1025,
  LYRAX_BANNER_SIZE = 1024,
};

// One message stream: a buffered writer whose sink hands each flushed piece to
// the linked file and the linked function.
struct lrxstreamrec {
  sysfile *file;          // owned from linking until unlinking
  void *fnhandle;         // the caller's, handed back on every call
  LRXstreamfunc fn;       // the caller's function, or NULL
  stream *out;            // 1024-byte line-buffered writer
  streamfmt *fmt;         // formatter on `out`, flushing after each newline
};

// The four streams of an environment or task: 0 log, 1 message, 2 error, 3 warning.
struct lrxchannels {
  sysenv *sys;                       // the owner's; NULL once torn down
  char banner[LYRAX_BANNER_SIZE];    // names the writer in a linked file's opened line
  int32_t locking;                   // never set
  lrxstreamrec rec[4];
};

struct lyraxenv {
  int32_t garcol;     // 1 after LRX_enablegarcolenv
  int32_t deferred;   // 1 when LRX_deleteenv was called with tasks alive and collection on
  int32_t collecting; // 1 once a task deletion has taken on freeing the environment

  // Parameter table: names, defaults, bound kinds and bounds.
  char dparname[LYRAX_NUM_DPAR][LYRAX_PARNAME_LEN];
  char iparname[LYRAX_NUM_IPAR][LYRAX_PARNAME_LEN];
  char sparname[LYRAX_NUM_SPAR][LYRAX_PARNAME_LEN];
  int32_t ipardef[LYRAX_NUM_IPAR];
  int32_t iparkind[LYRAX_NUM_IPAR];
  int32_t iparlo[LYRAX_NUM_IPAR];
  int32_t iparhi[LYRAX_NUM_IPAR];
  double dpardef[LYRAX_NUM_DPAR];
  int32_t dparkind[LYRAX_NUM_DPAR];
  double dparlo[LYRAX_NUM_DPAR];
  double dparhi[LYRAX_NUM_DPAR];
  char *spardef[LYRAX_NUM_SPAR];

  pthread_mutex_t mutex[3];  // 0 task counters, 1 worker count, 2 never locked
  int32_t mutexok[3];        // 1 for each mutex that was initialized
  int32_t indexbase;         // added to indices shown in messages; always 0

  sysenv *sys;
  bufenv *buf;
  mathenv *math;
  int32_t numthreads;        // fixed once by lyraxsys_setupthreads; 0 before
  char *dbgname;             // copy of the debug file name, or NULL

  void *exithandle;
  LRXexitfunc exitfn;

  lrxchannels chan;

  uint64_t tasksmade;        // serial number of the next task
  uint64_t tasksdeleted;
};

struct lyraxtask {
  lyraxenv *env;             // never NULL in a live task
  sysenv *sys;
  mathenv *math;
  dtoaenv *dtoa;
  bufenv *buf;               // plain buffer pool
  bufenv *bufzero;           // buffer pool whose fresh blocks are zeroed
  threading *pool;           // NULL until lyraxsys_setupthreads makes it
  uint64_t serial;
  char *taskname;

  // Dimensions and capacities.
  int32_t maxnumvar, maxnumbarvar, maxnumcon, maxnumcone;
  int32_t numvar, numbarvar, numcon, numcone;
  int32_t numintvar;
  int32_t objsense;          // 0 minimize, 1 maximize
  double cfix;
  double tolaij;             // truncation tolerance of A

  // Current parameter values.
  int32_t ipar[LYRAX_NUM_IPAR];
  double dpar[LYRAX_NUM_DPAR];
  char *spar[LYRAX_NUM_SPAR];
  int32_t relaxmark;         // set on the relaxation tasks of the mixed-integer optimizer

  // Problem data of the linear part, names and stored solutions.
  lyraxdatrec dat;
  lyraxnamrec nam;
  lyraxsolrec sol;
  struct bsimplex *bsimplex;  // the basis manager of the basis solves; NULL until the first set-up
  // Changes of A so far: every call that may change its entries, its shape or
  // the layout of its copies adds one, so that a copy made at one count holds
  // while the count stays.
  int64_t achanges;
  struct lyraxacache *acache;  // the simplex's copies of A by columns and rows; NULL until a solve keeps them

  lyraxbuf *scratch;
  int32_t warncount[LYRAX_NUM_WARNCOUNT];
  lyraxinfoitems info;        // information items, all zero in a new task

  void *cbhandle;
  LRXcallbackfunc cbfn;
  void *resphandle;
  LRXresponsefunc respfn;
  void *hookhandle;          // second registration pair, set and read only by the hook accessors
  void *hookfn;

  utf8bld *msgbld;
  lrxchannels chan;
  char *farhost;             // remote solver host; NULL for local solving
  double optstart;           // wall-clock start of the last optimization (seconds); 0 before any
  double optend;             // wall-clock end of the last optimization (seconds); 0 before any

  // Progress and log state of the current optimization (lyraxlog).
  int32_t trmcode;           // 0, or the termination code (10001, 10007) that stopped it
  int64_t optcount;          // optimizations started on this task; later ones log less
  int32_t summarycount;      // problem block printed (1); simplex "solved problem" lines printed
  int32_t intpntheader;      // 1 once the interior-point header of this solve is printed
  sysenv *readersys;         // the task's own, used by the file readers and writers

  int32_t lastcode;
  int64_t lastmsgcap;
  int64_t lastmsglen;
  char *lastmsg;
};

// The language of log messages: always 0 (English).
int32_t lyrax_getlanguage(lyraxenv *env, int32_t *language);
