// Problem data of a task.
#include "lyrax/lyraxdat.h"

#include "lyrax/lyraxbuf.h"

int32_t lyraxdat_cleartask(lyraxtask *task) {
  if (!task) return 0;
  // Idle scratch blocks are given back; blocks in use go when released.
  lyraxbuf_flush(task);
  return 0;
}
