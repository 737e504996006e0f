// The system environment: the only road to memory, the fatal-error path, the
// processor figures, diagnostic sinks, checked narrowing and wall-clock timers.
//
// Allocate through the macros below so that the source file and line travel
// with every request:
//   double *x = SYSENV_CALLOC(sys, double, n);   // zeroed, NULL when short
//   SYSENV_FREE(sys, x);
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "cpub/memman.h"

struct sysenv_fatalhookblock;

// Processor figures, filled once at creation and copied into a task's sysenv.
struct sysenv_cpublock {
  int32_t platform;   // 5: "Linux/64-X86"
  int32_t numcores;   // -1 until sysenv_getnumcores asked once
  int32_t cpuclass;   // 10010 for AMD family 17h-19h, else 10
  int32_t l1size;     // KiB, -1 before identification
  int32_t l2size;     // KiB, -1 before identification
  int32_t zero1[4];
  int32_t sse2;
  int32_t sse3;
  int32_t zero2[3];
  char pathsep;
  char libvar[80];
  char libsuffix[80];
};

typedef void (*sysenv_sinkfn)(void *handle, const char *text);
// Fatal hook installed by the owner: (handle, file, line, message, code).
typedef void (*sysenv_fatalhookfn)(void *handle, const char *file, int32_t line, const char *text, int32_t code);

struct sysenv {
  int32_t cpureport;
  int32_t filled;
  int32_t kind;
  memman *mm;
  sysenv_fatalhookblock *hook;
  sysenv_cpublock cpu;
  int32_t word7;
  int64_t spin;
  void *sinkhandle[10];
  sysenv_sinkfn sinkfn[10];
};

// Status values of the functions of this module.
enum : int32_t {
  SYSENV_OK = 0,
  SYSENV_ERR_SPACE = 1,
  SYSENV_ERR_LEAK = 8,
  SYSENV_ERR_ENCODING = 12,
  SYSENV_ERR_NOVAR = 14,
};

// Processor classes.
enum : int32_t { SYSENV_CPU_GENERIC = 10, SYSENV_CPU_AMDZEN = 10010 };

// Life cycle and settings.
sysenv *sysenv_create(int32_t kind, int32_t debugmode, void *handle, memman_mallocfn fmalloc,
                      memman_callocfn fcalloc, memman_reallocfn frealloc, memman_freefn ffree);
int32_t sysenv_delete(sysenv **psys);
int32_t sysenv_copycpuinfo(const sysenv *src, sysenv *dst);
void sysenv_setfatalhook(sysenv *sys, void *handle, sysenv_fatalhookfn fn);
void sysenv_addsink(sysenv *sys, int32_t flag, void *handle, sysenv_sinkfn fn);
void sysenv_removesink(sysenv *sys, int32_t flag, sysenv_sinkfn fn);
void sysenv_setspin(sysenv *sys, int64_t spin);
int64_t sysenv_getspin(const sysenv *sys);
int32_t sysenv_getmemdebug(const sysenv *sys);
void *sysenv_getmemhandle(const sysenv *sys);
memman_mallocfn sysenv_getmalloc(const sysenv *sys);
memman_callocfn sysenv_getcalloc(const sysenv *sys);
memman_reallocfn sysenv_getrealloc(const sysenv *sys);
memman_freefn sysenv_getfree(const sysenv *sys);
void sysenv_getmemusage(const sysenv *sys, uint64_t *current, uint64_t *maximum);
void sysenv_opendebuglog(sysenv *sys, const char *filename, const char *header);
void sysenv_writedebuglog(sysenv *sys, const char *text);
int32_t sysenv_scanmemory(sysenv *sys, const char *file, int32_t line, int32_t level);
int32_t sysenv_getcpuinfo(const sysenv *sys, const sysenv_cpublock **out);
int32_t sysenv_getnumcores(sysenv *sys);
int32_t sysenv_getplatformname(const sysenv *sys, char *buffer);
const char *sysenv_platformname(int32_t code);

// Allocation.
void *sysenv_alloc(sysenv *sys, const char *file, int32_t line, uint64_t count, uint64_t size);
void *sysenv_calloc(sysenv *sys, const char *file, int32_t line, uint64_t count, uint64_t size);
void *sysenv_realloc(sysenv *sys, const char *file, int32_t line, void *block, uint64_t size);
// Resize to count x size bytes; NULL (block untouched) when the product overflows or memory is short.
void *sysenv_reallocn(sysenv *sys, const char *file, int32_t line, void *block, uint64_t count, uint64_t size);
void sysenv_free(sysenv *sys, const char *file, int32_t line, void *block);
void sysenv_freeandnull(sysenv *sys, void **pblock);
char *sysenv_strdup(sysenv *sys, const char *file, int32_t line, const char *text);
char *sysenv_strndup(sysenv *sys, const char *file, int32_t line, const char *text, uint64_t maximum);
void *sysenv_allocsticky(sysenv *sys, const char *file, int32_t line, uint64_t size, int32_t *status);
void *sysenv_allocaligned(sysenv *sys, const char *file, int32_t line, uint64_t count, uint64_t elemsize,
                          uint64_t alignment, void **raw, void **aligned);
void *sysenv_allocalignedblock(sysenv *sys, const char *file, int32_t line, uint64_t size, uint64_t alignment);
void sysenv_freealignedblock(sysenv *sys, const char *file, int32_t line, void *address);
int32_t sysenv_concat2(sysenv *sys, char **out, const char *a, const char *b);
int32_t sysenv_concat3(sysenv *sys, char **out, const char *a, const char *b, const char *c);
int32_t sysenv_getenvvar(sysenv *sys, const char *name, char **out);
int32_t sysenv_alloctime(sysenv *sys, double **out);

// Checks and fatal stops.
void sysenv_assert(sysenv *sys, const char *file, int32_t line, int32_t condition);
void sysenv_checkspace(sysenv *sys, const char *file, int32_t line, uint64_t demand, uint64_t supply);
int32_t sysenv_int64toint32(sysenv *sys, int64_t value);
int32_t sysenv_int64toint32at(const char *file, int32_t line, sysenv *sys, int64_t value);
int32_t sysenv_ptrdifftoint32(sysenv *sys, ptrdiff_t value);
[[noreturn]] void sysenv_fatalerror(sysenv *sys, const char *file, int32_t line, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
int32_t sysenv_inint32range(int64_t value);

// Plain conversions (no checks).
inline int64_t sysenv_int32toint64(int32_t v) { return v; }
inline size_t sysenv_int64tosize(int64_t v) { return (size_t)v; }
inline int64_t sysenv_sizetoint64(size_t v) { return (int64_t)v; }
inline double sysenv_int64todouble(int64_t v) { return (double)v; }
inline uintptr_t sysenv_ptrtouint(const void *p) { return (uintptr_t)p; }
uint64_t sysenv_strlen(const char *text);
int32_t *sysenv_int32poolptr(int32_t *pool, int64_t i);
int64_t *sysenv_carveint64(sysenv *sys, int64_t count, int64_t *position, int64_t capacity, int32_t *pool);
int32_t sysenv_sumcheck(uint64_t a, uint64_t b, uint64_t c, uint64_t d);

// Output through the sinks.
void sysenv_printf(sysenv *sys, const char *format, ...) __attribute__((format(printf, 2, 3)));
void sysenv_vprintf(sysenv *sys, const char *format, va_list ap);
void sysenv_debugbegin(sysenv *sys, const char *section, int32_t level, int32_t debuglevel);
void sysenv_debugprintf(sysenv *sys, int32_t level, int32_t debuglevel, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
void sysenv_debugend(sysenv *sys, const char *section, int32_t level, int32_t debuglevel, const double *time);
int sysenv_snprintf(sysenv *sys, char *buffer, size_t size, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
int sysenv_vsnprintf(sysenv *sys, char *buffer, size_t size, const char *format, va_list ap);

// Wall-clock time in seconds.
double sysenv_walltime(sysenv *sys, double *out);
void sysenv_timezero(double *t);
void sysenv_timecopy(double *dst, const double *src);
double sysenv_timetodouble(const double *t);
double sysenv_timediff(sysenv *sys, double *out, const double *end, const double *start);
double sysenv_timeaccum(sysenv *sys, double *acc, const double *end, const double *start);
double sysenv_timeadd(sysenv *sys, double *acc, double delta);
// The same without a sysenv, on calendar seconds.
void systime_zero(double *t);
void systime_copy(double *dst, const double *src);
void systime_now(double *t);
void systime_sub(double *first, const double *second);
void systime_add(double *first, const double *second);
void systime_addsub(double *first, const double *second, const double *third);
double systime_value(const double *t);
void systime_format(const double *t, char *buffer, size_t size);

// Platform helpers.
struct tm *sysenv_localtime(sysenv *sys, const time_t *t, struct tm *out);
void sysenv_libraryname(char *buffer, size_t size, const char *base, int32_t major, int32_t minor);
void *sysenv_memmove(void *dst, const void *src, size_t n);
// Whole-string conversions into a new block (free it with sysenv_free): 0, or
// SYSENV_ERR_ENCODING when the input holds an invalid sequence or a negative
// code point, or SYSENV_ERR_SPACE when memory is short; *out is NULL then.
// *count, when given, receives the code points or bytes before the terminator.
int32_t sysenv_utf8tou32(sysenv *sys, const char *text, int32_t **out, uint64_t *count);
int32_t sysenv_u32toutf8(sysenv *sys, const int32_t *text, char **out, uint64_t *count);

// Allocation macros: the caller's file and line travel with every request.
#define SYSENV_ALLOC(sys, T, n) static_cast<T *>(sysenv_alloc((sys), __FILE__, __LINE__, (uint64_t)(n), sizeof(T)))
#define SYSENV_CALLOC(sys, T, n) static_cast<T *>(sysenv_calloc((sys), __FILE__, __LINE__, (uint64_t)(n), sizeof(T)))
#define SYSENV_REALLOC(sys, T, p, n) \
  static_cast<T *>(sysenv_reallocn((sys), __FILE__, __LINE__, (p), (uint64_t)(n), sizeof(T)))
#define SYSENV_FREE(sys, p) \
  do {                      \
    sysenv_free((sys), __FILE__, __LINE__, (p)); \
    (p) = nullptr;          \
  } while (0)
#define SYSENV_ASSERT(sys, cond) sysenv_assert((sys), __FILE__, __LINE__, (cond) ? 1 : 0)
