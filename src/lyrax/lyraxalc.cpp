// Memory functions for callers. The plain forms tag each block with this
// module and a fixed line; the debug forms with the caller's file and line.
#include "lyrax/lyraxalc.h"

#include <cstring>

#include "cpub/sysenv.h"
#include "lyrax/lyraxdef.h"

namespace {
const char kTag[] = "src/lyrax/lyraxalc";
constexpr int32_t kLine = 1;
}  // namespace

char *lyraxalc_strdupenv(lyraxenv *env, const char *text) {
  if (!text) return nullptr;
  return sysenv_strdup(env->sys, kTag, kLine, text);
}

void *lyraxalc_realloctask(lyraxtask *task, void *block, uint64_t size, const char *file, int32_t line) {
  return sysenv_realloc(task->sys, file, line, block, size);
}

extern "C" {

void *LRX_callocenv(LRXenv_t env, size_t count, size_t size) {
  return sysenv_calloc(env->sys, kTag, kLine, count, size);
}

void *LRX_callocdbgenv(LRXenv_t env, size_t count, size_t size, const char *file, LRXint32t line) {
  return sysenv_calloc(env->sys, file, (int32_t)line, count, size);
}

void LRX_freeenv(LRXenv_t env, void *block) { sysenv_free(env->sys, kTag, kLine, block); }

LRXrescodee LRX_freedbgenv(LRXenv_t env, void *block, const char *file, LRXint32t line) {
  // Without an environment the block cannot be given back: say so rather than
  // end the caller's process.
  int32_t r = lyraxdef_checkenv(env);
  if (r) return r;
  sysenv_free(env->sys, file, line, block);
  return 0;
}

LRXrescodee LRX_checkmemenv(LRXenv_t env, const char *file, LRXint32t line) {
  int32_t r = lyraxdef_checkenv(env);
  if (r) return r;
  sysenv_scanmemory(env->sys, file, line, 1);
  return 0;
}

void *LRX_calloctask(LRXtask_t task, size_t count, size_t size) {
  return sysenv_calloc(task->sys, kTag, kLine, count, size);
}

void *LRX_callocdbgtask(LRXtask_t task, size_t count, size_t size, const char *file, LRXint32t line) {
  return sysenv_calloc(task->sys, file, (int32_t)line, count, size);
}

void LRX_freetask(LRXtask_t task, void *block) { sysenv_free(task->sys, kTag, kLine, block); }

void LRX_freedbgtask(LRXtask_t task, void *block, const char *file, LRXint32t line) {
  sysenv_free(task->sys, file, (int32_t)line, block);
}

char *LRX_strduptask(LRXtask_t task, const char *text) {
  if (!text) return nullptr;
  return sysenv_strdup(task->sys, kTag, kLine, text);
}

char *LRX_strdupdbgtask(LRXtask_t task, const char *text, const char *, LRXint32t) {
  return LRX_strduptask(task, text);
}

LRXrescodee LRX_checkmemtask(LRXtask_t task, const char *file, LRXint32t line) {
  int32_t r = lyraxdef_checktask(task);
  if (r) return r;
  sysenv_scanmemory(task->sys, file, line, 1);
  return 0;
}

}  // extern "C"
