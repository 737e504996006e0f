// Companions of the conic front end: the settings of a conic solve from the
// task's parameters, the progress adapter handed to the conic driver, and the
// copy of the conic statistics into the task's information items.
#pragma once
#include <cstdint>

#include "lyrax/lyraxrec.h"

struct conicparam;
struct conicstat;

// The progress record of the conic road: the task, a word, the start time.
struct lyraxcoutil_progressrec {
  lyraxtask *task;
  int32_t word;
  const double *start;
};

// Fills p (given its defaults) from the task's parameters; multithread is 1
// when the interior-point method may run on more than one thread.
void lyraxcoutil_fillconicparam(lyraxtask *task, conicparam *p, int32_t multithread);
// Progress function of the conic driver (handle: a lyraxcoutil_progressrec):
// 0 to go on, or the stop status (5 time limit, 6 the caller's callback).
int32_t lyraxcoutil_progress(void *handle, int32_t code, conicstat *stat);
// The conic statistics into information items; start is the road's start time.
void lyraxcoutil_storeinfo(lyraxtask *task, const conicstat *stat, const double *start);
