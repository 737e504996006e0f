// The simplex road of the optimize call for a linear problem: the task's
// data and parameters handed to the simplex driver, the basic solution and
// its statuses stored back in the task's sense.
#pragma once
#include <cstdint>

struct lyraxtask;
struct simstat;
struct sysenv;

// One simplex solve of the task into its basic solution; 0 or a response
// code (errors and termination codes alike).
int32_t simplex_frontend(lyraxtask *task);
// The driver's start mode for a stored basic solution (stored nonzero) of
// status solsta under the hot-start setting: 0 cold, 4 from the status
// keys, 5 from a dual feasible solution, 6 from whatever the solution holds.
int32_t simplex_frontendstartmode(int32_t stored, int32_t solsta, int32_t hotstart);
// The driver's progress reports as information items, log lines and the
// user's callback; record is the front end's {task, start time} pair.
// 0 to go on, else the stop status of the callback or the time limit.
int32_t simplex_frontendprogress(sysenv *sys, void *record, int32_t code, simstat *stat);
