/* Example: makes an environment and a task, prints the library version, the
   build date and what the processor identification found, and deletes both. */
#include <stdio.h>

#include "lyrax.h"

static void printstr(void *handle, const char *text) {
  (void)handle;
  fputs(text, stdout);
}

int main(void) {
  LRXenv_t env = NULL;
  LRXtask_t task = NULL;
  LRXint32t major = 0, minor = 0, revision = 0, cores = 0;
  char state[32], date[32];
  LRXrescodee r = LRX_makeenv(&env, NULL);
  if (r == LRX_RES_OK) r = LRX_maketask(env, 0, 0, &task);
  if (r == LRX_RES_OK) r = LRX_linkfunctotaskstream(task, LRX_STREAM_LOG, NULL, printstr);
  if (r == LRX_RES_OK) r = LRX_getversion(&major, &minor, &revision);
  if (r == LRX_RES_OK) r = LRX_getbuildinfo(state, date);
  /* With the thread-count parameter at its default of 0 the task reports the
     number of cores the environment's processor identification counted. */
  if (r == LRX_RES_OK) r = LRX_getmionumthreads(task, &cores);
  if (r == LRX_RES_OK) {
    LRX_echotask(task, LRX_STREAM_MSG, "LYRAX version %d.%d.%d (built %s)\n", (int)major, (int)minor,
                 (int)revision, date);
    LRX_echotask(task, LRX_STREAM_MSG, "Processor cores: %d\n", (int)cores);
  }
  LRXrescodee rt = LRX_deletetask(&task);
  LRXrescodee re = LRX_deleteenv(&env);
  if (r == LRX_RES_OK) r = rt;
  if (r == LRX_RES_OK) r = re;
  if (r != LRX_RES_OK) {
    char symbol[LRX_MAX_STR_LEN], desc[LRX_MAX_STR_LEN];
    LRX_getcodedesc(r, symbol, desc);
    fprintf(stderr, "Failed with %s (%d): %s\n", symbol, (int)r, desc);
    return 1;
  }
  return 0;
}
