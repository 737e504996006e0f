// Memory manager under every system environment: plain mode hands requests to
// the four memory functions; tracked mode keeps a block table with guards,
// usage figures, an optional debug log and a leak report at deletion.
#pragma once
#include <cstddef>
#include <cstdint>

// Every call works through an opaque memman pointer: memman_create returns it, the other calls
// take it, and memman_delete takes the address of the caller's pointer. The caller supplies the
// four memory functions and a handle at creation, and the getters give them back. Calls that
// request, release or check memory also carry a source file and line, so a call can be tied to its
// place in the program.
struct memman;

// Each of the four memory functions gets a handle as first argument, so an allocator can reach its
// own state without globals.
typedef void *(*memman_mallocfn)(void *handle, size_t bytes);
typedef void *(*memman_callocfn)(void *handle, size_t count, size_t size);
typedef void *(*memman_reallocfn)(void *handle, void *block, size_t bytes);
typedef void (*memman_freefn)(void *handle, void *block);
// Fatal hook: (handle, file, line, text, code); the system environment's does not return.
typedef void (*memman_fatalfn)(void *handle, const char *file, int32_t line, const char *text, int32_t code);
typedef void (*memman_msgfn)(void *handle, const char *text);

memman *memman_create(const char *file, int32_t line, int32_t ignored, int32_t debugmode, void *handle,
                      memman_mallocfn fmalloc, memman_callocfn fcalloc, memman_reallocfn frealloc,
                      memman_freefn ffree);
int64_t memman_delete(const char *file, int32_t line, memman **pmm);

// Count and size travel as separate 64-bit values, so the caller does not have to form the
// product, which could overflow.
void *memman_alloc(const char *file, int32_t line, memman *mm, uint64_t count, uint64_t size);
void *memman_calloc(const char *file, int32_t line, memman *mm, uint64_t count, uint64_t size);
void *memman_allocex(const char *file, int32_t line, memman *mm, uint64_t count, uint64_t size, int32_t zeroed);
char *memman_strdup(const char *file, int32_t line, memman *mm, const char *text);
char *memman_strndup(const char *file, int32_t line, memman *mm, const char *text, uint64_t maximum);
void *memman_realloc(const char *file, int32_t line, memman *mm, void *block, uint64_t size);
void memman_free(const char *file, int32_t line, memman *mm, void *block);
void *memman_allocaligned(const char *file, int32_t line, memman *mm, uint64_t size, uint64_t alignment);
// Takes the address alone: the caller need not keep the size or alignment that was passed to
// memman_allocaligned.
void memman_freealigned(const char *file, int32_t line, memman *mm, void *address);

int32_t memman_scan(const char *file, int32_t line, memman *mm, int32_t level);
void memman_openlog(memman *mm, const char *filename, const char *header);
void memman_closelog(memman *mm);
void memman_writelog(memman *mm, const char *text);
void memman_setfatalhook(memman *mm, memman_fatalfn fn, void *handle);
void memman_setmsgcallback(memman *mm, memman_msgfn fn, void *handle);
void memman_setlevels(memman *mm, int32_t levelword, int32_t callbacklevel);

int32_t memman_getdebugmode(const memman *mm);
void *memman_gethandle(const memman *mm);
memman_mallocfn memman_getmalloc(const memman *mm);
memman_callocfn memman_getcalloc(const memman *mm);
memman_reallocfn memman_getrealloc(const memman *mm);
memman_freefn memman_getfree(const memman *mm);
// The manager is const here; both figures come back through the two pointers.
void memman_getusage(const memman *mm, uint64_t *current, uint64_t *maximum);
