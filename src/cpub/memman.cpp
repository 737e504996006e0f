// Memory manager: plain pass-through or tracked blocks with guards.
#include "cpub/memman.h"

#include <pthread.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "cpub/strenv.h"

namespace {

// Hands out memory through allocator functions supplied by the owner. Without debug mode, calls go
// straight to them; with it, each block gets 72 extra bytes for its table index and guard
// patterns, and a table entry records its size and address. Releasing and resizing find the entry
// through the index stored before the block and check the guards, while a scan checks them for all
// live blocks. One mutex covers changes to the table and the usage figures, and a failed check
// ends the process through fatal. memman_create comes first and memman_delete last.
constexpr uint64_t kHeader = 40;    // index word + begin guard
constexpr uint64_t kGuard = 32;
constexpr uint64_t kExtra = kHeader + kGuard;  // 72 bytes around the caller's block
constexpr unsigned char kSeed = 32;

// One slot of the block table. raw is the address the allocator returned, 40 bytes before the
// pointer the caller holds, and size counts only the caller's bytes. A slot with inuse 0 can be
// handed out again.
struct mementry {
  int16_t inuse;
  uint64_t serial;
  uint64_t size;
  unsigned char *raw;
  unsigned char beginseed;
  unsigned char endseed;
};

struct memtable {
  int32_t zero;
  int32_t levelword;
  int32_t cblevel;
  uint64_t nextserial;
  mementry *entries;
  // Head of the free-slot list; a value equal to capacity means the list is empty.
  int64_t freehead;
  // links[i] is the free slot that follows i, or capacity at the end of the list.
  int64_t *links;
  // Slots from this index up have never been handed out, so loops over the blocks stop here.
  int64_t used;
  int64_t capacity;
};

}  // namespace

struct memman {
  char beginguard[9];
  char name[23];
  char zerobyte;
  // Set to 1 only once the mutex is initialised; until then lock() fails and unlock() does
  // nothing.
  int32_t lockusable;
  pthread_mutex_t *mutex;
  void *handle;
  memman_mallocfn fmalloc;
  memman_callocfn fcalloc;
  memman_reallocfn frealloc;
  memman_freefn ffree;
  void *fatalhandle;
  memman_fatalfn fatalfn;
  void *msghandle;
  memman_msgfn msgfn;
  memtable *table;
  uint64_t maxusage;
  uint64_t curusage;
  // Fixed at creation. Plain blocks carry no header, so turning tracking on while such blocks are
  // live would make memman_free look for a header that is not there.
  int32_t debugmode;
  char logname[2048];
  FILE *log;
  char endguard[4];
};

namespace {

// Product of count and size, or false when it does not fit 64 bits.
bool mulsize(uint64_t count, uint64_t size, uint64_t *out) { return !__builtin_mul_overflow(count, size, out); }

bool lock(memman *mm) { return mm->lockusable && pthread_mutex_lock(mm->mutex) == 0; }
void unlock(memman *mm) {
  if (mm->lockusable) pthread_mutex_unlock(mm->mutex);
}

// Sends a message to the debug log (always) and to the message callback when
// the table's callback level exceeds the message's threshold.
void route(memman *mm, int32_t threshold, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void route(memman *mm, int32_t threshold, const char *fmt, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (mm->log) {
    fputs(buf, mm->log);
    fflush(mm->log);
  }
  // This often runs with the manager's lock held, and the mutex is not recursive, so the callback
  // must not allocate or free through this manager in debug mode. A callback level of 6 lets
  // messages with threshold 5 through; a level of 5 does not.
  if (mm->msgfn && mm->table && mm->table->cblevel > threshold) mm->msgfn(mm->msghandle, buf);
}

// Spares the formatting of a trace line that nobody receives. The 5 must match the threshold the
// trace calls give to route.
bool logging(const memman *mm) { return mm->log || (mm->msgfn && mm->table && mm->table->cblevel > 5); }

void closelog_locked(memman *mm) {
  if (mm->log) {
    time_t now = time(nullptr);
    char tbuf[64];
    struct tm tmv;
    asctime_r(localtime_r(&now, &tmv), tbuf);
    fprintf(mm->log, "\nFile closed: %s\n", tbuf);
    fclose(mm->log);
    mm->log = nullptr;
  }
  mm->logname[0] = '\0';
}

// Reports a fatal error and ends in the owner's fatal hook. "held" says the
// caller holds the manager's lock: it is released before the hook runs,
// because the owner's stop path closes files and frees memory through this
// same manager and would otherwise wait on the lock forever.
[[noreturn]] void fatal(memman *mm, bool held, const char *file, int32_t line, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));
[[noreturn]] void fatal(memman *mm, bool held, const char *file, int32_t line, const char *fmt, ...) {
  char msg[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);
  const int32_t threshold = mm->fatalfn ? 1000 : 0;
  route(mm, threshold, "Fatal error in file '%s(%d)'\n", file ? file : "", line);
  char full[1200];
  snprintf(full, sizeof full, "Message(%s): %s\n", mm->name, msg);
  route(mm, threshold, "%s", full);
  closelog_locked(mm);
  // Copied before the lock is released, as another thread may change the hook from then on.
  memman_fatalfn fn = mm->fatalfn;
  void *handle = mm->fatalhandle;
  if (held) unlock(mm);
  if (fn) fn(handle, file, line, full, -1);
  // Reached when there is no hook or when the hook returns, which keeps the noreturn promise.
  exit(-99);
}

// Lays out a block: for size 100, bytes 0-7 hold the index, 8-39 the begin guard, 40-139 the
// caller's data and 140-171 the end guard. Guard byte i is seed + i, so seed 32 gives the values
// 32 to 63.
void writeguards(unsigned char *raw, uint64_t size, int64_t index, const mementry &e) {
  memcpy(raw, &index, sizeof index);
  for (uint64_t i = 0; i < kGuard; i++) raw[8 + i] = (unsigned char)(e.beginseed + i);
  unsigned char *end = raw + kHeader + size;
  for (uint64_t i = 0; i < kGuard; i++) end[i] = (unsigned char)(e.endseed + i);
}

// Called with the manager's lock held.
void checkguards(memman *mm, const char *file, int32_t line, const mementry &e) {
  const unsigned char *begin = e.raw + 8;
  for (uint32_t i = 0; i < kGuard; i++) {
    unsigned expect = (unsigned char)(e.beginseed + i);
    if (begin[i] != expect)
      fatal(mm, true, file, line, "*** Block begin guard violation. #%llu at %p. pos: %u expected: %u got %u",
            (unsigned long long)e.serial, (void *)e.raw, i, expect, (unsigned)begin[i]);
  }
  const unsigned char *end = e.raw + kHeader + e.size;
  for (uint32_t i = 0; i < kGuard; i++) {
    unsigned expect = (unsigned char)(e.endseed + i);
    if (end[i] != expect)
      fatal(mm, true, file, line, "*** Block end guard violation. #%llu at %p. pos: %u expected: %u got %u",
            (unsigned long long)e.serial, (void *)end, i, expect, (unsigned)end[i]);
  }
}

// Finds the table entry of a caller's block or returns -1.
int64_t findentry(memman *mm, void *block) {
  unsigned char *raw = static_cast<unsigned char *>(block) - kHeader;
  int64_t index;
  memcpy(&index, raw, sizeof index);
  memtable *t = mm->table;
  if (index < 0 || index >= t->used || !t->entries[index].inuse || t->entries[index].raw != raw) return -1;
  return index;
}

// Grows the block table when no entry is free; false when short of memory.
bool growtable(memman *mm) {
  memtable *t = mm->table;
  if (t->used < t->capacity || t->freehead < t->capacity) return true;
  // Capacity starts at 0, so the first growth gives 1024 slots and later ones double the count.
  int64_t newcap = t->capacity * 2 > 1024 ? t->capacity * 2 : 1024;
  // The table's own arrays come straight from the allocator and are not tracked; going through
  // tracked_alloc would wait on the lock that is already held.
  auto *entries = static_cast<mementry *>(mm->fmalloc(mm->handle, (size_t)newcap * sizeof(mementry)));
  auto *links = static_cast<int64_t *>(mm->fmalloc(mm->handle, (size_t)newcap * sizeof(int64_t)));
  // Either both arrays are replaced or neither is, so a failed growth leaves the old table usable.
  if (!entries || !links) {
    if (entries) mm->ffree(mm->handle, entries);
    if (links) mm->ffree(mm->handle, links);
    return false;
  }
  if (t->capacity > 0) memcpy(entries, t->entries, (size_t)t->capacity * sizeof(mementry));
  memset(entries + t->capacity, 0, (size_t)(newcap - t->capacity) * sizeof(mementry));
  if (t->entries) mm->ffree(mm->handle, t->entries);
  if (t->links) mm->ffree(mm->handle, t->links);
  t->entries = entries;
  t->links = links;
  t->capacity = newcap;
  // The table grows only when no entry was free, so the new free list is
  // empty; new entries are handed out through "used".
  t->freehead = newcap;
  for (int64_t i = 0; i < newcap; i++) links[i] = newcap;
  return true;
}

void outofspace(memman *mm, const char *what, uint64_t size, const char *file, int32_t line) {
  char buf[512];
  snprintf(buf, sizeof buf, "Out of space while trying to %s a block of size %llu in file '%s(%d)'\n", what,
           (unsigned long long)size, file ? file : "", line);
  fputs(buf, stdout);
  route(mm, 1, "%s", buf);
}

void *tracked_alloc(const char *file, int32_t line, memman *mm, uint64_t size, bool zeroed) {
  uint64_t total;
  // Adding 72 to a size this close to the top would wrap to a tiny total.
  if (size > UINT64_MAX - kExtra) return nullptr;
  total = size + kExtra;
  // A block that cannot be recorded is refused: an untracked block would be
  // read as tracked when it is released.
  if (!lock(mm)) return nullptr;
  memtable *t = mm->table;
  // A slot is secured before the block is allocated, so once the allocation succeeds no later step
  // can leave it unrecorded.
  if (!growtable(mm)) {
    outofspace(mm, "allocate", size, file, line);
    unlock(mm);
    return nullptr;
  }
  auto *raw = static_cast<unsigned char *>(zeroed ? mm->fcalloc(mm->handle, total, 1)
                                                  : mm->fmalloc(mm->handle, total));
  if (!raw) {
    outofspace(mm, "allocate", size, file, line);
    unlock(mm);
    return nullptr;
  }
  if (logging(mm)) {
    char s1[64], s2[64];
    strenv_fmtcount(1, sizeof s1, s1, size);
    strenv_fmtcount(1, sizeof s2, s2, mm->curusage);
    route(mm, 5, "%-10s #%-12llu at %-32p of size %-16s (%-16s) in file '%s(%d)'.\n", "Alloc",
          (unsigned long long)t->nextserial, (void *)raw, s1, s2, file ? file : "", file ? line : -1);
  }
  int64_t index;
  // The slot freed last is reused first; a fresh one is taken only when the list is empty.
  if (t->freehead < t->capacity) {
    index = t->freehead;
    t->freehead = t->links[index];
  } else {
    index = t->used++;
  }
  mementry &e = t->entries[index];
  e.inuse = 1;
  e.serial = t->nextserial++;
  e.size = size;
  e.raw = raw;
  e.beginseed = kSeed;
  e.endseed = kSeed;
  writeguards(raw, size, index, e);
  mm->curusage += size;
  if (mm->curusage > mm->maxusage) mm->maxusage = mm->curusage;
  unlock(mm);
  return raw + kHeader;
}

}  // namespace

// The manager, its table and its mutex come from fmalloc with the given handle, and a failure
// releases what was already obtained and returns null. Zeroing the manager leaves the hooks, the
// log and the usage counters empty.
memman *memman_create(const char *file, int32_t line, int32_t ignored, int32_t debugmode, void *handle,
                      memman_mallocfn fmalloc, memman_callocfn fcalloc, memman_reallocfn frealloc,
                      memman_freefn ffree) {
  auto *mm = static_cast<memman *>(fmalloc(handle, sizeof(memman)));
  if (!mm) return nullptr;
  memset(mm, 0, sizeof *mm);
  strcpy(mm->beginguard, "begin");
  strcpy(mm->endguard, "end");
  mm->table = static_cast<memtable *>(fmalloc(handle, sizeof(memtable)));
  if (!mm->table) {
    ffree(handle, mm);
    return nullptr;
  }
  memset(mm->table, 0, sizeof *mm->table);
  mm->table->levelword = -1;
  mm->handle = handle;
  mm->fmalloc = fmalloc;
  mm->fcalloc = fcalloc;
  mm->frealloc = frealloc;
  mm->ffree = ffree;
  mm->debugmode = debugmode;
  mm->mutex = static_cast<pthread_mutex_t *>(fmalloc(handle, sizeof(pthread_mutex_t)));
  if (!mm->mutex || pthread_mutex_init(mm->mutex, nullptr) != 0) {
    if (mm->mutex) ffree(handle, mm->mutex);
    mm->mutex = nullptr;
    ffree(handle, mm->table);
    ffree(handle, mm);
    return nullptr;
  }
  mm->lockusable = 1;
  return mm;
}

// Returns the number of blocks still live in debug mode, and 0 otherwise. Those blocks are
// reported but not released. No other thread may be using the manager, since its mutex and table
// are freed here.
int64_t memman_delete(const char *file, int32_t line, memman **pmm) {
  if (!pmm || !*pmm) return 0;
  memman *mm = *pmm;
  route(mm, 1, "Deleting mem manager. Scanning memory\n");
  memman_scan(file, line, mm, 1);
  int64_t left = 0;
  memtable *t = mm->table;
  if (t) {
    route(mm, 0, "Checking leaks\n");
    if (mm->debugmode) {
      for (int64_t i = 0; i < t->used; i++) {
        if (!t->entries[i].inuse) continue;
        if (left == 0) route(mm, 0, "**** ALLOCATED  BLOCKS LEFT\n");
        route(mm, 0, "#%-llu at %p (%p) is allocated\n", (unsigned long long)t->entries[i].serial,
              (void *)t->entries[i].raw, (void *)(t->entries[i].raw + kHeader));
        left++;
      }
    }
    route(mm, 0, "Done checking leaks\n");
  }
  if (mm->lockusable) pthread_mutex_lock(mm->mutex);
  closelog_locked(mm);
  if (mm->lockusable) pthread_mutex_unlock(mm->mutex);
  memman_freefn ffree = mm->ffree;
  void *handle = mm->handle;
  if (t) {
    if (t->entries) ffree(handle, t->entries);
    if (t->links) ffree(handle, t->links);
    ffree(handle, t);
  }
  if (mm->mutex) {
    pthread_mutex_destroy(mm->mutex);
    ffree(handle, mm->mutex);
  }
  ffree(handle, mm);
  *pmm = nullptr;
  return left;
}

// Null can mean a zero product, a product past 64 bits or a lack of memory. For example, count
// 2^33 and size 2^31 multiply to 2^64 and are refused instead of wrapping to 0.
void *memman_alloc(const char *file, int32_t line, memman *mm, uint64_t count, uint64_t size) {
  uint64_t n;
  if (!mulsize(count, size, &n) || n == 0) return nullptr;
  if (!mm->debugmode) return mm->fmalloc(mm->handle, (size_t)n);
  return tracked_alloc(file, line, mm, n, false);
}

void *memman_calloc(const char *file, int32_t line, memman *mm, uint64_t count, uint64_t size) {
  uint64_t n;
  if (!mulsize(count, size, &n) || n == 0) return nullptr;
  if (!mm->debugmode) return mm->fcalloc(mm->handle, (size_t)count, (size_t)size);
  return tracked_alloc(file, line, mm, n, true);
}

void *memman_allocex(const char *file, int32_t line, memman *mm, uint64_t count, uint64_t size, int32_t zeroed) {
  return zeroed ? memman_calloc(file, line, mm, count, size) : memman_alloc(file, line, mm, count, size);
}

char *memman_strdup(const char *file, int32_t line, memman *mm, const char *text) {
  // A null text is copied as an empty string, so the caller gets a one-byte block holding just the
  // terminator.
  if (!text) text = "";
  size_t n = strlen(text);
  auto *p = static_cast<char *>(memman_alloc(file, line, mm, n + 1, 1));
  if (p) memcpy(p, text, n + 1);
  return p;
}

char *memman_strndup(const char *file, int32_t line, memman *mm, const char *text, uint64_t maximum) {
  if (!text) text = "";
  // Looks at no more than maximum bytes, so text needs no terminator within that length.
  size_t n = strnlen(text, maximum);
  auto *p = static_cast<char *>(memman_alloc(file, line, mm, n + 1, 1));
  if (p) {
    memcpy(p, text, n);
    p[n] = '\0';
  }
  return p;
}

// Resizes a block. Size 0 releases it and returns null, and in debug mode a null block becomes a
// new allocation. When the allocator fails in debug mode, the entry is left unchanged and still
// describes the old block.
void *memman_realloc(const char *file, int32_t line, memman *mm, void *block, uint64_t size) {
  if (!mm->debugmode) {
    if (size == 0) {
      if (block) mm->ffree(mm->handle, block);
      return nullptr;
    }
    return mm->frealloc(mm->handle, block, (size_t)size);
  }
  if (size == 0) {
    memman_free(file, line, mm, block);
    return nullptr;
  }
  if (!block) return memman_allocex(file, line, mm, size, 1, 0);
  if (size > UINT64_MAX - kExtra) return nullptr;
  if (!lock(mm)) fatal(mm, false, file, line, "Could not lock mutex");
  memtable *t = mm->table;
  int64_t index = findentry(mm, block);
  if (index < 0)
    fatal(mm, true, file, line, "Block at adr. %p is not allocated.\n", (void *)(static_cast<unsigned char *>(block) - kHeader));
  mementry &e = t->entries[index];
  // Checked before the move, while the old size still tells where the end guard lies.
  checkguards(mm, file, line, e);
  auto *raw = static_cast<unsigned char *>(mm->frealloc(mm->handle, e.raw, (size_t)(size + kExtra)));
  if (!raw) {
    outofspace(mm, "reallocate", size, file, line);
    unlock(mm);
    return nullptr;
  }
  if (logging(mm)) {
    char s1[64], s2[64];
    strenv_fmtcount(1, sizeof s1, s1, size);
    strenv_fmtcount(1, sizeof s2, s2, mm->curusage);
    route(mm, 5, "Rellocated(%s)   #%-6llu at %-10p of size %-s (%-s) in file '%s(%d)'.\n", mm->name,
          (unsigned long long)e.serial, (void *)raw, s1, s2, file ? file : "", file ? line : -1);
  }
  // Shrinking works too, despite the unsigned types: usage 1000, old size 300 and new size 100
  // give 800.
  mm->curusage = mm->curusage + size - e.size;
  e.size = size;
  e.raw = raw;
  e.beginseed = kSeed;
  e.endseed = kSeed;
  // The end guard moves with the size. After growth the old guard bytes lie inside the caller's
  // data, so the added part must not be taken as zeroed.
  writeguards(raw, size, index, e);
  unlock(mm);
  return raw + kHeader;
}

void memman_free(const char *file, int32_t line, memman *mm, void *block) {
  if (!mm->debugmode) {
    if (block) mm->ffree(mm->handle, block);
    return;
  }
  if (!lock(mm)) exit(-1);
  memtable *t = mm->table;
  if (!block || !t) {
    unlock(mm);
    return;
  }
  int64_t index = findentry(mm, block);
  if (index < 0)
    fatal(mm, true, file, line, "Invalid block %p to deallocate.\n", (void *)(static_cast<unsigned char *>(block) - kHeader));
  mementry &e = t->entries[index];
  checkguards(mm, file, line, e);
  mm->curusage -= e.size;
  if (logging(mm)) {
    char s1[64], s2[64];
    strenv_fmtcount(1, sizeof s1, s1, e.size);
    strenv_fmtcount(1, sizeof s2, s2, mm->curusage);
    route(mm, 5, "%-10s #%-12llu at %-32p of size %-s (%-s) in file '%s(%d)'\n", "Free",
          (unsigned long long)e.serial, (void *)e.raw, s1, s2, file ? file : "", line);
  }
  mm->ffree(mm->handle, e.raw);
  e.inuse = 0;
  e.raw = nullptr;
  // Pushes the slot on the free list. With capacity 1024 and an empty list, freeing slots 5 and
  // then 9 sets links[5] = 1024 and links[9] = 5, and the next allocation takes 9.
  t->links[index] = t->freehead;
  t->freehead = index;
  unlock(mm);
}

// Allocates extra room and stores the original address just before the returned pointer, so the
// result must go to memman_freealigned and not to memman_free.
void *memman_allocaligned(const char *file, int32_t line, memman *mm, uint64_t size, uint64_t alignment) {
  if (alignment < 8) alignment = 8;
  uint64_t total;
  if (__builtin_add_overflow(size, alignment, &total)) return nullptr;
  auto *start = static_cast<unsigned char *>(memman_alloc(file, line, mm, total, 1));
  if (!start) return nullptr;
  uintptr_t a = reinterpret_cast<uintptr_t>(start) + sizeof(void *);
  // Rounds up to a multiple of alignment: with 8-byte pointers, start 1000 and alignment 64 give
  // 1008 and then 1024, leaving 24 bytes in front for the saved address.
  a = (a + alignment - 1) / alignment * alignment;
  auto *out = reinterpret_cast<unsigned char *>(a);
  memcpy(out - sizeof(void *), &start, sizeof start);
  return out;
}

void memman_freealigned(const char *file, int32_t line, memman *mm, void *address) {
  if (!address) return;
  void *start;
  memcpy(&start, static_cast<unsigned char *>(address) - sizeof(void *), sizeof start);
  memman_free(file, line, mm, start);
}

// Checks the guards of each live block and reports totals. The result is 0 on each path that
// returns; damage shows only as the process ending in fatal. level is the threshold that the
// callback level must exceed to receive the report.
int32_t memman_scan(const char *file, int32_t line, memman *mm, int32_t level) {
  if (!mm->debugmode) return 0;
  if (!lock(mm)) return 0;
  memtable *t = mm->table;
  if (t) {
    if (strcmp(mm->beginguard, "begin") != 0) fatal(mm, true, file, line, "begin guard of mman: %p", (void *)mm);
    route(mm, level, "Scanning memory at '%s'(%d)\n", file ? file : "", line);
    uint64_t blocks = 0, bytes = 0;
    for (int64_t i = 0; i < t->used; i++) {
      if (!t->entries[i].inuse) continue;
      blocks++;
      bytes += t->entries[i].size;
      checkguards(mm, file, line, t->entries[i]);
    }
    char sb[64], sc[64], sm[64];
    strenv_fmtcount(0, sizeof sb, sb, blocks);
    strenv_fmtcount(1, sizeof sc, sc, bytes);
    strenv_fmtcount(1, sizeof sm, sm, mm->maxusage);
    route(mm, level, "Space usage. Number of blocks: %s  Current usage: %s Maximum usage: %s\n", sb, sc, sm);
  }
  unlock(mm);
  return 0;
}

void memman_openlog(memman *mm, const char *filename, const char *header) {
  if (!lock(mm)) return;
  // Closing clears logname, so it has to come before the new name is copied in.
  closelog_locked(mm);
  strenv_strlcpy(sizeof mm->logname, mm->logname, filename);
  mm->log = fopen(mm->logname, "w");
  if (mm->log) {
    time_t now = time(nullptr);
    char tbuf[64];
    struct tm tmv;
    asctime_r(localtime_r(&now, &tmv), tbuf);
    fprintf(mm->log, "Header: %s\n", header ? header : "");
    fprintf(mm->log, "\nFile opened: %s\n", tbuf);
    fflush(mm->log);
  }
  unlock(mm);
}

void memman_closelog(memman *mm) {
  if (!lock(mm)) return;
  closelog_locked(mm);
  unlock(mm);
}

void memman_writelog(memman *mm, const char *text) {
  if (mm->log && text) {
    fputs(text, mm->log);
    fflush(mm->log);
  }
}

void memman_setfatalhook(memman *mm, memman_fatalfn fn, void *handle) {
  // The hook and its handle change together under the lock. If the lock cannot be taken they are
  // stored anyway, and locked keeps the code from unlocking what it does not hold.
  bool locked = lock(mm);
  mm->fatalfn = fn;
  mm->fatalhandle = handle;
  if (locked) unlock(mm);
}

void memman_setmsgcallback(memman *mm, memman_msgfn fn, void *handle) {
  bool locked = lock(mm);
  mm->msgfn = fn;
  mm->msghandle = handle;
  if (locked) unlock(mm);
}

void memman_setlevels(memman *mm, int32_t levelword, int32_t callbacklevel) {
  bool locked = lock(mm);
  if (mm->table) {
    mm->table->levelword = levelword;
    mm->table->cblevel = callbacklevel;
  }
  if (locked) unlock(mm);
}

int32_t memman_getdebugmode(const memman *mm) { return mm->debugmode; }
void *memman_gethandle(const memman *mm) { return mm->handle; }
memman_mallocfn memman_getmalloc(const memman *mm) { return mm->fmalloc; }
memman_callocfn memman_getcalloc(const memman *mm) { return mm->fcalloc; }
memman_reallocfn memman_getrealloc(const memman *mm) { return mm->frealloc; }
memman_freefn memman_getfree(const memman *mm) { return mm->ffree; }

// The figures count only the callers' bytes, without the 72 added per block, and stay 0 outside
// debug mode. Either pointer may be null to skip that figure.
void memman_getusage(const memman *mm, uint64_t *current, uint64_t *maximum) {
  if (current) *current = mm->curusage;
  if (maximum) *maximum = mm->maxusage;
}
