// Parallel loops, range splitters and fork-join over the process-wide worker
// set (oneTBB underneath).
//
// Every routine returns only when all the work it started has finished, so the
// caller's data may be read or released right after the call. Routines nest:
// a body, leaf or task may call any of them again. Bodies, leaves and tasks run
// concurrently and must touch disjoint data or synchronize themselves.
//
// The worker count is one for the whole process. It is set by its owner under
// the environment's thread lock and read back with parallel_getnumworkers.
// Inside a parallel region parallel_getworkerid numbers the running worker
// from 0 to count - 1; outside any region it is 0.
#pragma once
#include <cstdint>

typedef void (*parallel_bodyint)(int32_t index, void *data);
typedef void (*parallel_bodylong)(int64_t index, void *data);
typedef void (*parallel_leafint)(int32_t depth, int32_t first, int32_t end, void *data);
typedef void (*parallel_leaflong)(int64_t first, int64_t end, void *data);
typedef void (*parallel_taskfn)(void *data);
typedef int64_t (*parallel_calltaskfn)(void *data);

// Largest worker count the routines accept (the buffer pools have one row per worker).
constexpr int32_t PARALLEL_MAXWORKERS = 512;

// body(i, data) for i = first, first + step, ... while i < end. With the flag 0,
// or a single index, the loop runs in order in the calling thread. step < 1
// calls nothing.
void parallel_forint(int32_t parallel, int32_t first, int32_t end, int32_t step, parallel_bodyint body, void *data);
void parallel_forlong(int32_t parallel, int64_t first, int64_t end, int64_t step, parallel_bodylong body,
                      void *data);

// Recursive halving of [first, end) to at most 2^depth leaves; a range below
// 2 x grain is not split. The leaf receives the depth that was left.
void parallel_splitrange(int32_t first, int32_t end, int32_t grain, int32_t depth, parallel_leafint leaf,
                         void *data);
// The same with 64-bit bounds; the midpoint is first / 2 + end / 2. A grain
// below 1 counts as 1, so an empty range is never split.
void parallel_splitrangelong(int64_t first, int64_t end, int64_t grain, int32_t depth, parallel_leaflong leaf,
                             void *data);
// 0 with one worker, else the smallest k with 2^k >= 2 x workers.
int32_t parallel_splitdepth();

// task[k](data[k]) for k = 0 .. n - 1, concurrently; n = 1 runs in the caller.
void parallel_invoke(int32_t n, const parallel_taskfn *task, void *const *data);

int32_t parallel_getnumworkers();
// 1 when the count (1 to PARALLEL_MAXWORKERS) was accepted, else 0.
int32_t parallel_setnumworkers(int32_t count);
int32_t parallel_getworkerid();

// Calls task(data) with every loop, split and fork-join that it starts, at any depth, run in the
// calling thread: the loops in order, the splits into the same pieces as in a parallel run, the
// forked tasks one after the other. Bodies that touch disjoint data give the results of the
// parallel run; for work too small to pay for waking the workers.
void parallel_runinline(parallel_taskfn task, void *data);

// Calls task(data) in the calling thread; the first argument is not read.
int64_t parallel_calltask(void *unused, parallel_calltaskfn task, void *data);
