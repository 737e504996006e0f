// A fixed pool of POSIX worker threads in which the calling thread takes part
// as worker 0. A job is a function called on chunks of an integer range: the
// caller posts it, wakes the workers, runs chunks itself and waits until every
// worker has finished. Waiting threads spin a bounded number of pause rounds
// before they sleep on a condition variable.
//
// The job function is called with chunks until it receives an empty one
// (first == end): every thread makes that last call once per job.
#pragma once
#include <pthread.h>

#include <cstdint>

#include "cpub/sysenv.h"

typedef void (*threading_jobfn)(int32_t worker, int32_t first, int32_t end, void *data);

// Status values of threading_create.
enum : int32_t { THREADING_OK = 0, THREADING_ERR_SPACE = 1, THREADING_ERR_THREAD = 3 };
// Schedule kinds.
enum : int32_t { THREADING_STATIC = 0, THREADING_DYNAMIC = 1 };

struct threading;

struct threading_thread {
  int32_t worker;
  threading *pool;
};

struct threading_schedule {
  int32_t kind;
  int32_t first;
  int32_t end;
  int32_t chunk;
  int32_t stride;
  pthread_mutex_t mutex;  // guards counter 0 in the dynamic kind
  int32_t *counters;      // counter of worker w at counters[w * THREADING_LINEWORDS]
  int32_t numcounters;
  int32_t mutexmade;
};

constexpr int32_t THREADING_LINE = 64;
constexpr int32_t THREADING_LINEWORDS = THREADING_LINE / (int32_t)sizeof(int32_t);

struct threading {
  sysenv *sys;
  threading_thread *threads;
  threading_schedule *schedule;
  int32_t n;  // threads, the caller included
  pthread_mutex_t wakemutex;
  pthread_cond_t wakecond;
  pthread_mutex_t donemutex;
  pthread_cond_t donecond;
  pthread_t *handles;          // handles[i] for threads 1 .. started
  unsigned char *wake;         // wake flag of thread i at wake[i * THREADING_LINE]
  unsigned char shutdown;
  int32_t running;             // workers 1 .. n - 1 still busy with the current job
  int64_t spin;
  int32_t settle;
  int32_t callerworking;
  void *jobdata;
  threading_jobfn jobfn;
  int32_t started;             // threads 1 .. started run
  int32_t syncmade;            // the mutexes and conditions exist
};

void threading_create(sysenv *sys, threading **out, int32_t n, int32_t *status);
void threading_delete(threading **ppool);
int32_t threading_run(threading *pool, threading_jobfn fn, void *data, int32_t first, int32_t end);
void threading_setschedule(threading *pool, int32_t kind, int32_t chunk);
void threading_nextchunk(threading_schedule *schedule, int32_t worker, int32_t *first, int32_t *end);
int32_t threading_getnumthreads(const threading *pool);
void threading_setspin(threading *pool, int64_t spin);
void threading_settle(threading *pool);
void *threading_workermain(void *record);

// An array of 32-bit counters with atomic, sequentially consistent operations.
struct sysatomic {
  sysenv *sys;
  int32_t count;
  int32_t *counters;
  void *alloc;
};

sysatomic *sysatomic_create(sysenv *sys, int32_t count);
void sysatomic_delete(sysatomic **pcounters);
int32_t sysatomic_inc(sysatomic *c, int32_t i);  // returns the new value
int32_t sysatomic_dec(sysatomic *c, int32_t i);  // returns the new value
int32_t sysatomic_get(sysatomic *c, int32_t i);
int32_t sysatomic_cas(sysatomic *c, int32_t i, int32_t expected, int32_t value);  // returns the value found
// Plain stores of values[i] for first <= i < end, before the counters are shared.
void sysatomic_setrange(sysatomic *c, int32_t first, int32_t end, const int32_t *values);
