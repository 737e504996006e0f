// Task scratch memory: a pool of reusable work arrays by element size (0 to 8
// bytes) and kind (0 or 1), and forwarding functions to the task's two buffer
// pools. Requests take the address of a status: they do nothing while it is
// nonzero and store the reported code on failure, so that several requests
// can be chained and tested once.
#pragma once
#include <cstdint>

#include "lyrax/lyraxrec.h"

int32_t lyraxbuf_create(lyraxtask *task);
int32_t lyraxbuf_delete(lyraxtask *task);
int32_t lyraxbuf_flush(lyraxtask *task);
void lyraxbuf_take(const char *file, int32_t line, lyraxtask *task, uint64_t count, int32_t elemsize, int32_t kind,
                   void **out, int32_t *status);
void lyraxbuf_takedims(const char *file, int32_t line, lyraxtask *task, int32_t m, int32_t n, int32_t elemsize,
                       int32_t kind, void **out, int32_t *status);
int32_t lyraxbuf_release(lyraxtask *task, int32_t elemsize, int32_t kind, void **block);
void *lyraxbuf_alloc(const char *file, int32_t line, lyraxtask *task, uint64_t count, uint64_t elemsize,
                     int32_t *status);
void *lyraxbuf_alloczeroed(const char *file, int32_t line, lyraxtask *task, uint64_t count, uint64_t elemsize,
                           int32_t *status);
void lyraxbuf_free(const char *file, int32_t line, lyraxtask *task, void **block);
void lyraxbuf_freezeroed(const char *file, int32_t line, lyraxtask *task, void **block);
