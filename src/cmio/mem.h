// The mixed-integer optimizer's memory context: the system environment that
// serves every allocation of the search, the scratch block stacks, and small
// helpers for callers that keep plain arrays.
#pragma once
#include <cstdint>

#include "cpub/sysenv.h"

struct buffer;

struct mem {
  sysenv *sys;     // the task's system environment; not owned
  buffer *scratch; // scratch stacks; owned
};

int32_t mem_create(mem **out, sysenv *sys);
void mem_free(mem **pm);

int32_t mem_allocarray(mem *m, void **out, uint64_t n, uint64_t size, const char *file, int32_t line);
int32_t mem_allocblock(mem *m, void **out, uint64_t n, uint64_t size, const char *file, int32_t line);
int32_t mem_duparray(mem *m, void **out, const void *src, uint64_t n, uint64_t size, const char *file, int32_t line);
int32_t mem_copyarray(void *dst, const void *src, uint64_t n, uint64_t size);
int32_t mem_resizearray(mem *m, void **pblock, uint64_t n, uint64_t size, const char *file, int32_t line);
int32_t mem_growarray(mem *m, void **pblock, uint64_t size, uint64_t need, uint64_t *capacity, int32_t zero,
                      const char *file, int32_t line);
void mem_freeblock(mem *m, void *block, const char *file, int32_t line);
// Replaces an owned name by a copy of text (null text frees it); 1 when out
// of memory, the old name then kept.
int32_t mem_setname(mem *m, char **name, const char *text);

// Typed forms with the caller's file and line.
#define MEM_ALLOCARRAY(m, p, n) mem_allocarray((m), (void **)&(p), (uint64_t)(n), sizeof(*(p)), __FILE__, __LINE__)
#define MEM_ALLOCBLOCK(m, p, n) mem_allocblock((m), (void **)&(p), (uint64_t)(n), sizeof(*(p)), __FILE__, __LINE__)
#define MEM_DUPARRAY(m, p, src, n) \
  mem_duparray((m), (void **)&(p), (src), (uint64_t)(n), sizeof(*(p)), __FILE__, __LINE__)
#define MEM_RESIZEARRAY(m, p, n) mem_resizearray((m), (void **)&(p), (uint64_t)(n), sizeof(*(p)), __FILE__, __LINE__)
#define MEM_GROWARRAY(m, p, need, pcap, zero) \
  mem_growarray((m), (void **)&(p), sizeof(*(p)), (uint64_t)(need), (pcap), (zero), __FILE__, __LINE__)
#define MEM_FREE(m, p)                          \
  do {                                          \
    mem_freeblock((m), (p), __FILE__, __LINE__); \
    (p) = nullptr;                              \
  } while (0)
