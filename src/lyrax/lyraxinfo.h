// Information items of a task: the figures the optimizers record about a run (times, iteration
// counts, objective values, norms, violations, problem statistics), in three public kinds (double,
// 32-bit and 64-bit integer, addressed by the LRX_DINF_, LRX_IINF_ and LRX_LIINF_ indices) and three
// private kinds (lyraxinfopriv.h) that the progress, log and statistics code keeps beside them.
#pragma once
#include <cstdint>

#include "lyrax.h"

enum : int32_t {
  LYRAXINFO_NUMDINF = 90,
  LYRAXINFO_NUMIINF = 101,
  LYRAXINFO_NUMLIINF = 13,
  LYRAXINFO_NUMDINFPRIVATE = 83,
  LYRAXINFO_NUMIINFPRIVATE = 98,
  LYRAXINFO_NUMLIINFPRIVATE = 8,
};

// The items as the task record holds them; all zero in a new task.
struct lyraxinfoitems {
  int32_t iinf[LYRAXINFO_NUMIINF];
  int64_t liinf[LYRAXINFO_NUMLIINF];
  double dinf[LYRAXINFO_NUMDINF];
  int32_t iinfprivate[LYRAXINFO_NUMIINFPRIVATE];
  int64_t liinfprivate[LYRAXINFO_NUMLIINFPRIVATE];
  double dinfprivate[LYRAXINFO_NUMDINFPRIVATE];
};

struct lyraxtask;

// Internal accessors, without checks of the task. An item outside its kind's range is an internal
// error: the task's assertion stops the process (or, with an exit function that returns, the getter
// gives 0 and the setter changes nothing).
double lyraxinfo_getdinf(lyraxtask *task, int32_t item);
void lyraxinfo_putdinf(lyraxtask *task, int32_t item, double value);
void lyraxinfo_adddinf(lyraxtask *task, int32_t item, double increment);
int32_t lyraxinfo_getiinf(lyraxtask *task, int32_t item);
void lyraxinfo_putiinf(lyraxtask *task, int32_t item, int32_t value);
void lyraxinfo_addiinf(lyraxtask *task, int32_t item, int32_t increment);  // wraps around like int32
int64_t lyraxinfo_getliinf(lyraxtask *task, int32_t item);
void lyraxinfo_putliinf(lyraxtask *task, int32_t item, int64_t value);
double lyraxinfo_getdinfprivate(lyraxtask *task, int32_t item);
void lyraxinfo_putdinfprivate(lyraxtask *task, int32_t item, double value);
int32_t lyraxinfo_getiinfprivate(lyraxtask *task, int32_t item);
void lyraxinfo_putiinfprivate(lyraxtask *task, int32_t item, int32_t value);
int64_t lyraxinfo_getliinfprivate(lyraxtask *task, int32_t item);
void lyraxinfo_putliinfprivate(lyraxtask *task, int32_t item, int64_t value);

// Copies all six arrays of one task into another.
void lyraxinfo_copyall(lyraxtask *dst, lyraxtask *src);
