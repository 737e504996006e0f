// System environment: memory road, fatal path, processor figures, sinks, timers.
#include "cpub/sysenv.h"

#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpub/cpuinfo.h"
#include "cpub/strenv.h"
#include "cpub/unicodeio.h"

// Kept apart from the sysenv, which holds only a pointer to it. The block starts zeroed, so fn
// stays null and sysenv_fatalerror skips the hook until sysenv_setfatalhook stores one.
struct sysenv_fatalhookblock {
  void *handle;
  sysenv_fatalhookfn fn;
};

namespace {

// Extra bytes the default functions add to a request. place moves the caller's pointer forward by
// 9 to 40 bytes, so n usable bytes still fit into n + 40.
constexpr uint64_t kDefaultPad = 40;

// Default memory functions: blocks are 32-byte aligned and keep their raw
// address in the 8 bytes before the caller's block.
unsigned char *place(unsigned char *raw) {
  uintptr_t r = reinterpret_cast<uintptr_t>(raw);
  // Picks the first multiple of 32 above r + 8, which leaves room for the 8 address bytes inside
  // the block. For r = 1000: 1008 % 32 is 16, so p is 1000 + 40 - 16 = 1024 and the address lies
  // at 1016.
  unsigned char *p = raw + kDefaultPad - ((r + 8) % 32);
  memcpy(p - 8, &raw, sizeof raw);
  return p;
}

// Valid only for pointers handed out by the default functions; the 8 bytes before any other
// pointer hold no raw address.
unsigned char *rawof(void *p) {
  unsigned char *raw;
  memcpy(&raw, static_cast<unsigned char *>(p) - 8, sizeof raw);
  return raw;
}

void *default_malloc(void *, size_t n) {
  // The upper limit keeps n + kDefaultPad from wrapping around to a tiny request.
  if (n == 0 || n >= SIZE_MAX - kDefaultPad) return nullptr;
  auto *raw = static_cast<unsigned char *>(malloc(n + kDefaultPad));
  return raw ? place(raw) : nullptr;
}

void *default_calloc(void *, size_t count, size_t size) {
  size_t n;
  // The product must be checked here, because calloc below sees only the finished byte count and
  // cannot notice that count * size wrapped.
  if (__builtin_mul_overflow(count, size, &n) || n == 0 || n >= SIZE_MAX - kDefaultPad) return nullptr;
  auto *raw = static_cast<unsigned char *>(calloc(n + kDefaultPad, 1));
  return raw ? place(raw) : nullptr;
}

void default_free(void *, void *p) {
  if (p) free(rawof(p));
}

void *default_realloc(void *h, void *p, size_t n) {
  // An oversized request fails with the old block untouched, whereas a size of zero below frees
  // the block and also returns null.
  if (n >= SIZE_MAX - kDefaultPad) return nullptr;
  if (n == 0) {
    default_free(h, p);
    return nullptr;
  }
  if (!p) return default_malloc(h, n);
  unsigned char *oldraw = rawof(p);
  // realloc moves the bytes as one piece, so the caller's data sits at this same distance from the
  // new raw address.
  ptrdiff_t off = static_cast<unsigned char *>(p) - oldraw;
  auto *raw = static_cast<unsigned char *>(realloc(oldraw, n + kDefaultPad));
  // The old block is still valid here and stays with the caller.
  if (!raw) return nullptr;
  unsigned char *q = raw + off;
  // The copied address slot still names the old raw block; without this update a later free would
  // release the wrong address.
  memcpy(q - 8, &raw, sizeof raw);
  return q;
}

// The memory manager's fatal hook: reports through the system environment.
void memman_fatal_to_sysenv(void *handle, const char *file, int32_t line, const char *text, int32_t) {
  // The text goes through "%s" so that percent signs in it are not taken as conversions.
  sysenv_fatalerror(static_cast<sysenv *>(handle), file, line, "%s", text);
}

// Indexed by the platform code, so the order is fixed: sysenv_create stores 5, which selects
// "Linux/64-X86". Codes outside 0 to 19 share the name "generic" with entry 12.
const char *const kPlatformNames[] = {
    "AIX/RS6K32",    "AIX/RS6K64",    "HPUX/PARISC32",   "HPUX/PARISC64",   "Linux/32-X86",
    "Linux/64-X86",  "Linux/aarch64", "Linux/Itanium64", "MACOSX/PPC32",    "MACOSX/PPC64",
    "MACOSX/32-X86", "MACOSX/64-X86", "generic",         "Solaris/Intel32", "Solaris/64-X86",
    "Solaris/Sparc32", "Solaris/Sparc64", "Windows/32-X86", "Windows/64-X86", "Windows/Itanium"};

}  // namespace

const char *sysenv_platformname(int32_t code) {
  if (code < 0 || code >= (int32_t)(sizeof kPlatformNames / sizeof *kPlatformNames)) return "generic";
  return kPlatformNames[code];
}

// Builds the memory manager first, because the sysenv and its hook block are themselves allocated
// from it. Returns null when the manager or the sysenv cannot be allocated.
sysenv *sysenv_create(int32_t kind, int32_t debugmode, void *handle, memman_mallocfn fmalloc,
                      memman_callocfn fcalloc, memman_reallocfn frealloc, memman_freefn ffree) {
  memman *mm;
  // The caller's functions are used only as a complete set. If one is missing, all four defaults
  // are taken and the caller's handle is not passed on, since the defaults ignore it.
  if (fmalloc && fcalloc && frealloc && ffree)
    mm = memman_create(__FILE__, __LINE__, 0, debugmode, handle, fmalloc, fcalloc, frealloc, ffree);
  else
    mm = memman_create(__FILE__, __LINE__, 0, debugmode, nullptr, default_malloc, default_calloc, default_realloc,
                       default_free);
  if (!mm) return nullptr;
  auto *sys = static_cast<sysenv *>(memman_calloc(__FILE__, __LINE__, mm, 1, sizeof(sysenv)));
  if (!sys) {
    // Nothing else refers to the manager yet, so it has to be released here.
    memman_delete(__FILE__, __LINE__, &mm);
    return nullptr;
  }
  sys->mm = mm;
  sys->hook = static_cast<sysenv_fatalhookblock *>(memman_calloc(__FILE__, __LINE__, mm, 1, sizeof(sysenv_fatalhookblock)));
  if (!sys->hook) return sys;
  sys->cpureport = 0;
  sys->filled = 0;
  sys->cpu.cpuclass = 0;
  sys->kind = kind;
  sys->word7 = 1;
  // A negative value means not yet known: sysenv_getnumcores counts on its first call, and the
  // cache sizes are filled in below.
  sys->cpu.numcores = -1;
  sys->cpu.l1size = -1;
  sys->cpu.l2size = -1;
  // From here on, a fatal error inside the manager ends in sysenv_fatalerror with this sysenv, and
  // so reaches the owner's hook and the sinks.
  memman_setfatalhook(mm, memman_fatal_to_sysenv, sys);
  sys->cpu.platform = 5;
  sys->cpu.pathsep = ':';
  strcpy(sys->cpu.libvar, "LD_LIBRARY_PATH");
  strcpy(sys->cpu.libsuffix, ".so");
  if (!((sys->cpu.cpuclass == SYSENV_CPU_GENERIC || sys->cpu.cpuclass == SYSENV_CPU_AMDZEN) && sys->cpu.l1size > 0 &&
        sys->cpu.l2size > 0)) {
    cpuinfo_result r;
    cpuinfo_identify(sys->cpureport, &r);
    sys->cpu.cpuclass = r.procid == 19 ? SYSENV_CPU_AMDZEN : SYSENV_CPU_GENERIC;
    // Only a size that is still negative is taken from the identification.
    if (sys->cpu.l1size < 0) sys->cpu.l1size = r.l1;
    if (sys->cpu.l2size < 0) sys->cpu.l2size = r.l2;
    sys->cpu.sse2 = r.sse2;
    sys->cpu.sse3 = r.sse3;
  }
  // Set last, because sysenv_getcpuinfo and sysenv_getplatformname hand out the figures only when
  // this flag is set.
  sys->filled = 1;
  return sys;
}

// Releases the sysenv and then its manager, and sets the caller's pointer to null. A null pointer,
// or a pointer to null, counts as success.
int32_t sysenv_delete(sysenv **psys) {
  if (!psys || !*psys) return 0;
  sysenv *sys = *psys;
  // Kept in a local because the manager is still needed after the record that points to it has
  // been freed.
  memman *mm = sys->mm;
  if (sys->hook) memman_free(__FILE__, __LINE__, mm, sys->hook);
  // The manager must not call back into the record being released.
  memman_setfatalhook(mm, nullptr, nullptr);
  memman_free(__FILE__, __LINE__, mm, sys);
  *psys = nullptr;
  int64_t left = memman_delete(__FILE__, __LINE__, &mm);
  // A positive result from the manager becomes the leak status; zero and negative results count as
  // success.
  return left > 0 ? SYSENV_ERR_LEAK : SYSENV_OK;
}

int32_t sysenv_copycpuinfo(const sysenv *src, sysenv *dst) {
  // The block holds no pointers, so this is an independent copy. A core count already cached in
  // src comes along, and dst then does not count again.
  dst->cpu = src->cpu;
  return 0;
}

// Replaces an earlier hook. Passing a null fn switches the hook off, and fatal errors then go
// straight to the sinks.
void sysenv_setfatalhook(sysenv *sys, void *handle, sysenv_fatalhookfn fn) {
  if (!sys || !sys->hook) return;
  sys->hook->handle = handle;
  sys->hook->fn = fn;
}

// Writes slot 0, so a later call replaces the sink set before it. A nonzero flag leaves everything
// as it was.
void sysenv_addsink(sysenv *sys, int32_t flag, void *handle, sysenv_sinkfn fn) {
  if (flag != 0) return;
  sys->sinkhandle[0] = handle;
  sys->sinkfn[0] = fn;
}

void sysenv_removesink(sysenv *sys, int32_t flag, sysenv_sinkfn fn) {
  if (flag != 0) return;
  for (int i = 0; i < 10; i++) {
    // Sinks are matched by function alone; the handle plays no part. The first match is cleared
    // and the search ends.
    if (sys->sinkfn[i] == fn) {
      sys->sinkfn[i] = nullptr;
      sys->sinkhandle[i] = nullptr;
      return;
    }
  }
}

void sysenv_setspin(sysenv *sys, int64_t spin) { sys->spin = spin; }
int64_t sysenv_getspin(const sysenv *sys) { return sys->spin; }
int32_t sysenv_getmemdebug(const sysenv *sys) { return memman_getdebugmode(sys->mm); }
void *sysenv_getmemhandle(const sysenv *sys) { return memman_gethandle(sys->mm); }
memman_mallocfn sysenv_getmalloc(const sysenv *sys) { return memman_getmalloc(sys->mm); }
memman_callocfn sysenv_getcalloc(const sysenv *sys) { return memman_getcalloc(sys->mm); }
memman_reallocfn sysenv_getrealloc(const sysenv *sys) { return memman_getrealloc(sys->mm); }
memman_freefn sysenv_getfree(const sysenv *sys) { return memman_getfree(sys->mm); }

void sysenv_getmemusage(const sysenv *sys, uint64_t *current, uint64_t *maximum) {
  memman_getusage(sys->mm, current, maximum);
}

void sysenv_opendebuglog(sysenv *sys, const char *filename, const char *header) {
  memman_openlog(sys->mm, filename, header);
}

void sysenv_writedebuglog(sysenv *sys, const char *text) { memman_writelog(sys->mm, text); }

int32_t sysenv_scanmemory(sysenv *sys, const char *file, int32_t line, int32_t level) {
  return memman_scan(file, line, sys->mm, level);
}

int32_t sysenv_getcpuinfo(const sysenv *sys, const sysenv_cpublock **out) {
  if (sys->filled) {
    *out = &sys->cpu;
    return 1;
  }
  *out = nullptr;
  return 0;
}

// Counts once and caches the result in the sysenv, which is why sys is not const here.
int32_t sysenv_getnumcores(sysenv *sys) {
  if (sys->cpu.numcores < 0) {
    int32_t logical = 0, cores = 0, packages = 0;
    cpuinfo_countcores(sys, &logical, &cores, &packages, 0);
    // Physical cores are preferred; the logical count stands in when no cores were reported. With
    // 8 logical and 4 cores the result is 4, with 8 and 0 it is 8.
    sys->cpu.numcores = cores != 0 ? cores : logical;
  }
  return sys->cpu.numcores;
}

// No size is passed, so the buffer must hold at least 16 bytes: the longest names, such as
// "Solaris/Sparc64", have 15 characters. Returns 0 and leaves the buffer alone when the figures
// are not filled in.
int32_t sysenv_getplatformname(const sysenv *sys, char *buffer) {
  if (!sys->filled) return 0;
  strcpy(buffer, sysenv_platformname(sys->cpu.platform));
  return 1;
}

void *sysenv_alloc(sysenv *sys, const char *file, int32_t line, uint64_t count, uint64_t size) {
  return memman_alloc(file, line, sys->mm, count, size);
}

void *sysenv_calloc(sysenv *sys, const char *file, int32_t line, uint64_t count, uint64_t size) {
  return memman_calloc(file, line, sys->mm, count, size);
}

void *sysenv_realloc(sysenv *sys, const char *file, int32_t line, void *block, uint64_t size) {
  return memman_realloc(file, line, sys->mm, block, size);
}

void *sysenv_reallocn(sysenv *sys, const char *file, int32_t line, void *block, uint64_t count, uint64_t size) {
  uint64_t n;
  // memman_realloc takes a single byte count, so a product that wrapped would shrink the block
  // without any sign of failure.
  if (__builtin_mul_overflow(count, size, &n)) return nullptr;
  return memman_realloc(file, line, sys->mm, block, n);
}

void sysenv_free(sysenv *sys, const char *file, int32_t line, void *block) {
  if (!block) return;
  // The sysenv comes from the same manager, so it could be passed here by mistake. The fatal call
  // does not return; sysenv_delete is the way to release it.
  if (block == sys)
    sysenv_fatalerror(sys, file, line, "Trying to free the sysenv. sys: %p == buffer: %p", (void *)sys, block);
  memman_free(file, line, sys->mm, block);
}

// The file and line passed on are those of this function, not of the caller; SYSENV_FREE keeps the
// caller's position.
void sysenv_freeandnull(sysenv *sys, void **pblock) {
  if (pblock && *pblock) {
    sysenv_free(sys, __FILE__, __LINE__, *pblock);
    *pblock = nullptr;
  }
}

char *sysenv_strdup(sysenv *sys, const char *file, int32_t line, const char *text) {
  return memman_strdup(file, line, sys->mm, text);
}

char *sysenv_strndup(sysenv *sys, const char *file, int32_t line, const char *text, uint64_t maximum) {
  return memman_strndup(file, line, sys->mm, text, maximum);
}

// Lets a caller make several requests in a row and test status once at the end. After the first
// failure the later calls return null without allocating.
void *sysenv_allocsticky(sysenv *sys, const char *file, int32_t line, uint64_t size, int32_t *status) {
  if (*status != 0) return nullptr;
  void *p = memman_alloc(file, line, sys->mm, size, 1);
  // A null result for zero bytes is not a failure, so status stays 0.
  if (!p && size != 0) *status = 1;
  return p;
}

// The block to free later is *raw; *aligned points into it. Both are null on failure.
void *sysenv_allocaligned(sysenv *sys, const char *file, int32_t line, uint64_t count, uint64_t elemsize,
                          uint64_t alignment, void **raw, void **aligned) {
  *raw = nullptr;
  *aligned = nullptr;
  uint64_t n, step;
  // Asking for alignment extra elements adds exactly step bytes, the most the start can move. A
  // zero element size or alignment gives step 0 and is refused, since it would be a divisor below.
  if (__builtin_add_overflow(count, alignment, &n) || __builtin_mul_overflow(elemsize, alignment, &step) || step == 0)
    return nullptr;
  auto *r = static_cast<unsigned char *>(memman_alloc(file, line, sys->mm, n, elemsize));
  if (!r) return nullptr;
  uintptr_t a = reinterpret_cast<uintptr_t>(r);
  // Moves up to the next multiple of step, by a whole step if already on one. With elemsize 8 and
  // alignment 4, step is 32 and address 4112 becomes 4128. For 10 elements, 14 * 8 = 112 bytes
  // were allocated, so the shift of 16 plus 80 bytes of data fits.
  a = a + step - (a % step);
  sysenv_assert(sys, file, line, (a % alignment) == 0);
  *raw = r;
  *aligned = reinterpret_cast<void *>(a);
  return *aligned;
}

void *sysenv_allocalignedblock(sysenv *sys, const char *file, int32_t line, uint64_t size, uint64_t alignment) {
  return memman_allocaligned(file, line, sys->mm, size, alignment);
}

void sysenv_freealignedblock(sysenv *sys, const char *file, int32_t line, void *address) {
  memman_freealigned(file, line, sys->mm, address);
}

// Joins the strings in a new block that the caller frees with sysenv_free. Null parts count as
// empty: "lib", null and "x" need 3 + 0 + 1 + 1 = 5 bytes. *out is null when memory is short.
int32_t sysenv_concat3(sysenv *sys, char **out, const char *a, const char *b, const char *c) {
  size_t la = a ? strlen(a) : 0, lb = b ? strlen(b) : 0, lc = c ? strlen(c) : 0;
  char *p = static_cast<char *>(sysenv_alloc(sys, __FILE__, __LINE__, la + lb + lc + 1, 1));
  *out = p;
  if (!p) return SYSENV_ERR_SPACE;
  // Empty parts are skipped because a null pointer must not reach memcpy.
  if (la) memcpy(p, a, la);
  if (lb) memcpy(p + la, b, lb);
  if (lc) memcpy(p + la + lb, c, lc);
  p[la + lb + lc] = '\0';
  return SYSENV_OK;
}

int32_t sysenv_concat2(sysenv *sys, char **out, const char *a, const char *b) {
  return sysenv_concat3(sys, out, a, b, nullptr);
}

// Hands out a copy, because the string returned by getenv belongs to the environment and may
// change with later setenv or putenv calls. A missing variable and a failed copy have different
// status values.
int32_t sysenv_getenvvar(sysenv *sys, const char *name, char **out) {
  *out = nullptr;
  const char *v = getenv(name);
  if (!v) return SYSENV_ERR_NOVAR;
  *out = sysenv_strdup(sys, __FILE__, __LINE__, v);
  return *out ? SYSENV_OK : SYSENV_ERR_SPACE;
}

int32_t sysenv_alloctime(sysenv *sys, double **out) {
  *out = static_cast<double *>(sysenv_calloc(sys, __FILE__, __LINE__, 1, sizeof(double)));
  return *out ? SYSENV_OK : SYSENV_ERR_SPACE;
}

void sysenv_assert(sysenv *sys, const char *file, int32_t line, int32_t condition) {
  if (!condition) sysenv_fatalerror(sys, file, line, "Assertion failed at %s(%d).", file ? file : "", line);
}

void sysenv_checkspace(sysenv *sys, const char *file, int32_t line, uint64_t demand, uint64_t supply) {
  // An exact fit passes.
  if (supply >= demand) return;
  sysenv_fatalerror(sys, file, line, " %s(%d): Space. demand: %llu supply: %llu.\n", file ? file : "", line,
                    (unsigned long long)demand, (unsigned long long)supply);
}

int32_t sysenv_inint32range(int64_t value) { return value >= INT32_MIN && value <= INT32_MAX; }

// Reports this module's own position on failure; sysenv_int64toint32at does the same check but
// reports the caller's.
int32_t sysenv_int64toint32(sysenv *sys, int64_t value) {
  if (!sysenv_inint32range(value)) sysenv_fatalerror(sys, __FILE__, __LINE__, "integer64 to integer32 conversion");
  return (int32_t)value;
}

int32_t sysenv_int64toint32at(const char *file, int32_t line, sysenv *sys, int64_t value) {
  if (!sysenv_inint32range(value)) sysenv_fatalerror(sys, file, line, "integer64 to integer32 conversion");
  return (int32_t)value;
}

int32_t sysenv_ptrdifftoint32(sysenv *sys, ptrdiff_t value) {
  if (!sysenv_inint32range(value)) sysenv_fatalerror(sys, __FILE__, __LINE__, "ptrdiff to integer32 conversion");
  return (int32_t)value;
}

// Formats the message once, offers it to the owner's hook, then prints it and aborts. The message
// is cut to 2047 characters.
void sysenv_fatalerror(sysenv *sys, const char *file, int32_t line, const char *format, ...) {
  char msg[2048];
  va_list ap;
  va_start(ap, format);
  vsnprintf(msg, sizeof msg, format, ap);
  va_end(ap);
  if (sys) {
    // The hook runs before any output and may leave for good, for instance by longjmp. If it
    // returns, the report and the abort still follow.
    if (sys->hook && sys->hook->fn) sys->hook->fn(sys->hook->handle, file, line, msg, -1);
    sysenv_printf(sys, "\n\nFatal error");
    sysenv_printf(sys, "\nFile : %s", file ? file : "");
    sysenv_printf(sys, "\nLine : %d", line);
    sysenv_printf(sys, "\nMsg. : %s\n", msg);
  } else {
    // Without a sysenv there are no sinks, so the report goes to standard output.
    printf("\n\nFatal error");
    printf("\nFile : %s", file ? file : "");
    printf("\nLine : %d", line);
    printf("\nMsg. : %s\n", msg);
    // abort need not flush stdio buffers, so the report could be lost without this.
    fflush(stdout);
  }
  abort();
}

uint64_t sysenv_strlen(const char *text) { return text ? strlen(text) : 0; }

int32_t *sysenv_int32poolptr(int32_t *pool, int64_t i) { return pool + i; }

// Cuts room for count 64-bit integers out of a pool of 32-bit ones. position and capacity count
// 32-bit units, and position moves past the part handed out.
int64_t *sysenv_carveint64(sysenv *sys, int64_t count, int64_t *position, int64_t capacity, int32_t *pool) {
  SYSENV_ASSERT(sys, *position >= 0 && *position <= capacity);
  SYSENV_ASSERT(sys, reinterpret_cast<uintptr_t>(pool) % 4 == 0);
  // The pool is aligned to 4 bytes, so one unit of padding is enough to reach 8. With the pool on
  // a multiple of 8, position 3 and count 2, the padding is 1, the result starts at unit 4 and
  // position becomes 3 + 4 + 1 = 8.
  int64_t pad = (reinterpret_cast<uintptr_t>(pool + *position) % 8) != 0 ? 1 : 0;
  auto *out = reinterpret_cast<int64_t *>(pool + *position + pad);
  *position += 2 * count + pad;
  // Exceeding the pool is a fatal stop, so a pointer beyond its end is not returned.
  SYSENV_ASSERT(sys, *position <= capacity);
  return out;
}

// True when d exceeds b by at most a, and b exceeds d by at most c. With a = 1, b = 2, d = 3 it
// holds for c = 0; with d = 4 it fails. The sums wrap modulo 2^64, so the caller must keep them in
// range.
int32_t sysenv_sumcheck(uint64_t a, uint64_t b, uint64_t c, uint64_t d) { return (a + b >= d && c + d >= b) ? 1 : 0; }

// Formats once into a local buffer and gives the same text to every sink that is set. One call
// delivers at most 1047 characters.
void sysenv_vprintf(sysenv *sys, const char *format, va_list ap) {
  char buf[1048];
  vsnprintf(buf, sizeof buf, format, ap);
  for (int i = 0; i < 10; i++)
    if (sys->sinkfn[i]) sys->sinkfn[i](sys->sinkhandle[i], buf);
}

void sysenv_printf(sysenv *sys, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  sysenv_vprintf(sys, format, ap);
  va_end(ap);
}

// The comparison is strict: level 2 prints when debuglevel is 3 and stays silent when it is 2.
void sysenv_debugbegin(sysenv *sys, const char *section, int32_t level, int32_t debuglevel) {
  if (level < debuglevel) sysenv_printf(sys, "--- BEGIN %s\n", section);
}

void sysenv_debugprintf(sysenv *sys, int32_t level, int32_t debuglevel, const char *format, ...) {
  if (level >= debuglevel) return;
  va_list ap;
  va_start(ap, format);
  sysenv_vprintf(sys, format, ap);
  va_end(ap);
}

void sysenv_debugend(sysenv *sys, const char *section, int32_t level, int32_t debuglevel, const double *time) {
  if (level >= debuglevel) return;
  // A null time prints empty brackets, so sections without a timer still get their end mark.
  if (time)
    sysenv_printf(sys, "--- END %s [%.2f]\n", section, *time);
  else
    sysenv_printf(sys, "--- END %s []\n", section);
}

// Returns the length the full text would have, as vsnprintf does; a result of size or more means
// the text was cut.
int sysenv_vsnprintf(sysenv *, char *buffer, size_t size, const char *format, va_list ap) {
  return vsnprintf(buffer, size, format, ap);
}

int sysenv_snprintf(sysenv *sys, char *buffer, size_t size, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = sysenv_vsnprintf(sys, buffer, size, format, ap);
  va_end(ap);
  return r;
}

double sysenv_walltime(sysenv *, double *out) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  // 5 seconds and 250000 microseconds give 5.25.
  double t = (double)tv.tv_sec + (double)tv.tv_usec / 1000000.0;
  if (out) *out = t;
  return t;
}

void sysenv_timezero(double *t) { *t = 0.0; }
void sysenv_timecopy(double *dst, const double *src) { *dst = *src; }
double sysenv_timetodouble(const double *t) { return *t; }

// A null end means now, so a running timer can be read without taking the time first. start must
// not be null.
double sysenv_timediff(sysenv *sys, double *out, const double *end, const double *start) {
  double e = end ? *end : sysenv_walltime(sys, nullptr);
  *out = e - *start;
  return *out;
}

// Adds the interval to *acc instead of replacing it, so one total can collect several runs; it
// must be zeroed before the first.
double sysenv_timeaccum(sysenv *sys, double *acc, const double *end, const double *start) {
  double e = end ? *end : sysenv_walltime(sys, nullptr);
  *acc += e - *start;
  return *acc;
}

double sysenv_timeadd(sysenv *, double *acc, double delta) {
  *acc += delta;
  return *acc;
}

void systime_zero(double *t) { *t = 0.0; }
void systime_copy(double *dst, const double *src) { *dst = *src; }
// Whole seconds only, unlike sysenv_walltime, which has microseconds.
void systime_now(double *t) { *t = (double)time(nullptr); }
// The first value is subtracted from the second: a start of 3 in first and an end of 10 in second
// leave 7 in first.
void systime_sub(double *first, const double *second) { *first = *second - *first; }
void systime_add(double *first, const double *second) { *first += *second; }
void systime_addsub(double *first, const double *second, const double *third) { *first += *second - *third; }
double systime_value(const double *t) { return *t; }
void systime_format(const double *t, char *buffer, size_t size) { snprintf(buffer, size, "%.2f", *t); }

// localtime_r writes to the caller's record instead of a shared static one.
struct tm *sysenv_localtime(sysenv *, const time_t *t, struct tm *out) { return localtime_r(t, out); }

// Base "abc" with version 2.1 gives "libabc64.so.2.1"; longer results are cut to size.
void sysenv_libraryname(char *buffer, size_t size, const char *base, int32_t major, int32_t minor) {
  snprintf(buffer, size, "lib%s64%s.%d.%d", base, ".so", major, minor);
}

void *sysenv_memmove(void *dst, const void *src, size_t n) { return memmove(dst, src, n); }

int32_t sysenv_utf8tou32(sysenv *sys, const char *text, int32_t **out, uint64_t *count) {
  *out = nullptr;
  if (count) *count = 0;
  uint64_t invalid = 0;
  // The first pass writes nothing: it counts the code points and finds invalid input, so the block
  // is allocated once at the right size and never for bad text.
  uint64_t n = unicodeio_utf8tou32(text, nullptr, nullptr, 0, &invalid);
  if (invalid) return SYSENV_ERR_ENCODING;
  // One more element than counted, for the terminator.
  int32_t *w = SYSENV_ALLOC(sys, int32_t, n + 1);
  if (!w) return SYSENV_ERR_SPACE;
  unicodeio_utf8tou32(text, w, nullptr, n + 1, nullptr);
  *out = w;
  if (count) *count = n;
  return SYSENV_OK;
}

int32_t sysenv_u32toutf8(sysenv *sys, const int32_t *text, char **out, uint64_t *count) {
  *out = nullptr;
  if (count) *count = 0;
  uint64_t invalid = 0;
  // Same two passes as in sysenv_utf8tou32: measure and check first, then convert into a block of
  // n + 1 bytes.
  uint64_t n = unicodeio_u32toutf8(text, nullptr, nullptr, 0, &invalid);
  if (invalid) return SYSENV_ERR_ENCODING;
  char *t = SYSENV_ALLOC(sys, char, n + 1);
  if (!t) return SYSENV_ERR_SPACE;
  unicodeio_u32toutf8(text, t, nullptr, n + 1, nullptr);
  *out = t;
  if (count) *count = n;
  return SYSENV_OK;
}
