/*
 * Serves allocations through a context that holds the system environment and the scratch stacks,
 * with 0 for success and 1 for out of memory. A zero count or size is a success that yields a null
 * block, so callers must test the return code and not the pointer. The context goes last at
 * teardown, as blocks are returned through its environment.
 */
#include "cmio/mem.h"

#include <cstring>

#include "cmio/buffer.h"

int32_t mem_create(mem **out, sysenv *sys) {
  mem *m = static_cast<mem *>(sysenv_calloc(sys, __FILE__, __LINE__, 1, sizeof(mem)));
  *out = m;
  if (!m) return 1;
  m->sys = sys;
  // When this fails, *out already holds the context, so the caller still has to pass it to
  // mem_free.
  return buffer_create(m, &m->scratch);
}

void mem_free(mem **pm) {
  if (!pm || !*pm) return;
  mem *m = *pm;
  buffer_free(m, &m->scratch);
  sysenv_free(m->sys, __FILE__, __LINE__, m);
  *pm = nullptr;
}

int32_t mem_allocarray(mem *m, void **out, uint64_t n, uint64_t size, const char *file, int32_t line) {
  *out = nullptr;
  if (n == 0 || size == 0) return 0;
  *out = sysenv_calloc(m->sys, file, line, n, size);
  return *out ? 0 : 1;
}

int32_t mem_allocblock(mem *m, void **out, uint64_t n, uint64_t size, const char *file, int32_t line) {
  *out = nullptr;
  if (n == 0 || size == 0) return 0;
  *out = sysenv_alloc(m->sys, file, line, n, size);
  return *out ? 0 : 1;
}

int32_t mem_duparray(mem *m, void **out, const void *src, uint64_t n, uint64_t size, const char *file,
                     int32_t line) {
  int32_t st = mem_allocblock(m, out, n, size, file, line);
  if (st == 0 && *out) std::memcpy(*out, src, n * size);
  return st;
}

int32_t mem_copyarray(void *dst, const void *src, uint64_t n, uint64_t size) {
  if (n != 0 && size != 0) std::memmove(dst, src, n * size);
  return 0;
}

int32_t mem_resizearray(mem *m, void **pblock, uint64_t n, uint64_t size, const char *file, int32_t line) {
  if (n == 0 || size == 0) {
    if (*pblock) sysenv_free(m->sys, file, line, *pblock);
    *pblock = nullptr;
    return 0;
  }
  void *p = sysenv_reallocn(m->sys, file, line, *pblock, n, size);
  // The caller's pointer and old block stay as they were on failure.
  if (!p) return 1;
  *pblock = p;
  return 0;
}

int32_t mem_growarray(mem *m, void **pblock, uint64_t size, uint64_t need, uint64_t *capacity, int32_t zero,
                      const char *file, int32_t line) {
  uint64_t old = *capacity;
  if (old >= need) return 0;
  // Doubling keeps repeated growth cheap: capacity 8 with need 9 gives 16, while need 40 gives
  // exactly 40.
  uint64_t cap = 2 * old > need ? 2 * old : need;
  if (mem_resizearray(m, pblock, cap, size, file, line)) return 1;
  // Only the new tail is cleared; the first old entries keep their contents.
  if (zero) std::memset(static_cast<char *>(*pblock) + old * size, 0, (cap - old) * size);
  *capacity = cap;
  return 0;
}

void mem_freeblock(mem *m, void *block, const char *file, int32_t line) {
  if (block) sysenv_free(m->sys, file, line, block);
}

int32_t mem_setname(mem *m, char **name, const char *text) {
  if (!text) {
    if (*name) sysenv_free(m->sys, __FILE__, __LINE__, *name);
    *name = nullptr;
    return 0;
  }
  size_t n = std::strlen(text) + 1;
  char *s = static_cast<char *>(sysenv_realloc(m->sys, __FILE__, __LINE__, *name, n));
  if (!s) return 1;
  std::memcpy(s, text, n);
  *name = s;
  return 0;
}
