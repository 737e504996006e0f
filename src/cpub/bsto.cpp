// Paged byte store.
#include "cpub/bsto.h"

#include <cstdio>
#include <cstring>

#include "cpub/sysenv.h"

namespace {
// The page table never shrinks below this many entries once it exists.
constexpr int64_t kMinTable = 1024;

// Makes the page table hold at least need entries, keeping the pages.
int32_t growtable(bsto *s, int64_t need) {
  if (s->tabcap >= need) return 1;
  // The first table serves up to 1024 pages; beyond that it is sized to the exact need, so 1025
  // pages give 1025 entries.
  int64_t cap = need > kMinTable ? need : kMinTable;
  unsigned char **t = SYSENV_ALLOC(s->sys, unsigned char *, cap);
  if (!t) return 0;
  if (s->numpages > 0) memcpy(t, s->pages, (size_t)s->numpages * sizeof *t);
  if (s->pages) sysenv_free(s->sys, __FILE__, __LINE__, s->pages);
  s->pages = t;
  s->tabcap = cap;
  return 1;
}
}  // namespace

bsto *bsto_create(sysenv *sys, int64_t pagesize) {
  SYSENV_ASSERT(sys, pagesize >= 0);
  bsto *s = SYSENV_ALLOC(sys, bsto, 1);
  if (!s) return nullptr;
  s->sys = sys;
  s->tabcap = 0;
  s->numpages = 0;
  // Positions are divided by the page size, so a size of 0 is raised to 1.
  s->pagesize = pagesize > 0 ? pagesize : 1;
  s->pages = nullptr;
  s->size = 0;
  return s;
}

void bsto_delete(bsto **pstore) {
  if (!pstore || !*pstore) return;
  bsto *s = *pstore;
  sysenv *sys = s->sys;
  // A page is counted only once it is allocated, so this also releases a store whose growth or
  // cloning stopped halfway.
  for (int64_t k = 0; k < s->numpages; k++) sysenv_free(sys, __FILE__, __LINE__, s->pages[k]);
  if (s->pages) sysenv_free(sys, __FILE__, __LINE__, s->pages);
  sysenv_free(sys, __FILE__, __LINE__, s);
  *pstore = nullptr;
}

// Adds pages for extra more bytes without changing the size. After a failure the pages already
// gained stay in the table for later use, and the contents are as before.
int32_t bsto_reserve(bsto *s, int64_t extra) {
  if (extra <= 0) return 1;
  int64_t total;
  if (__builtin_add_overflow(s->size, extra, &total)) return 0;
  // One page more than strictly needed when total is a multiple of the page size.
  int64_t need = total / s->pagesize + 1;
  if (!growtable(s, need)) return 0;
  while (s->numpages < need) {
    unsigned char *p = SYSENV_ALLOC(s->sys, unsigned char, s->pagesize);
    if (!p) return 0;
    s->pages[s->numpages++] = p;
  }
  return 1;
}

// The size marks the next free byte and moves only after the copy, so a failed append leaves the
// stored bytes and their positions as they were.
int32_t bsto_append(bsto *s, int64_t length, const void *data) {
  if (length <= 0) return 1;
  const int64_t ps = s->pagesize;
  int64_t page = s->size / ps, off = s->size % ps;
  const auto *src = static_cast<const unsigned char *>(data);
  // The short way is for data that ends within an existing page; otherwise pages are reserved
  // first and the data is split.
  if (page < s->numpages && off + length <= ps) {
    memcpy(s->pages[page] + off, src, (size_t)length);
  } else {
    if (!bsto_reserve(s, length)) return 0;
    int64_t left = length;
    while (left > 0) {
      // With 128000-byte pages and size 127996, 8 bytes go as 4 to the end of page 0 and 4 to the
      // start of page 1.
      int64_t piece = ps - off < left ? ps - off : left;
      memcpy(s->pages[page] + off, src, (size_t)piece);
      src += piece;
      left -= piece;
      page++;
      off = 0;
    }
  }
  s->size += length;
  return 1;
}

// The caller keeps the range within the appended bytes. It is split at page ends just as
// bsto_append splits it, and a length of 0 touches no page.
void bsto_read(const bsto *s, int64_t offset, int64_t length, void *out) {
  const int64_t ps = s->pagesize;
  int64_t page = offset / ps, off = offset % ps;
  auto *dst = static_cast<unsigned char *>(out);
  while (length > 0) {
    int64_t piece = ps - off < length ? ps - off : length;
    memcpy(dst, s->pages[page] + off, (size_t)piece);
    dst += piece;
    length -= piece;
    page++;
    off = 0;
  }
}

int64_t bsto_getsize(const bsto *s) { return s->size; }

int64_t bsto_getcapacity(const bsto *s) { return s->numpages * s->pagesize; }

// The pages stay allocated, so later appends overwrite them and need new memory only when they run
// out.
void bsto_reset(bsto *s) { s->size = 0; }

// Each page is copied into memory of its own, so either store can be changed or deleted without
// touching the other.
bsto *bsto_clone(sysenv *sys, const bsto *src) {
  bsto *s = bsto_create(sys, src->pagesize);
  if (!s) return nullptr;
  if (src->numpages > 0) {
    // The table gets its full size at once, so the loop can add pages without growing it.
    if (!growtable(s, src->numpages)) {
      bsto_delete(&s);
      return nullptr;
    }
    for (int64_t k = 0; k < src->numpages; k++) {
      unsigned char *p = SYSENV_ALLOC(sys, unsigned char, src->pagesize);
      if (!p) {
        bsto_delete(&s);
        return nullptr;
      }
      memcpy(p, src->pages[k], (size_t)src->pagesize);
      s->pages[s->numpages++] = p;
    }
  }
  s->size = bsto_getcapacity(src);
  return s;
}

// Pages go out whole, one file each in the current directory, including bytes past the store's
// size. A file that cannot be opened is skipped and the rest are still written.
void bsto_dumppages(const bsto *s) {
  for (int64_t k = 0; k < s->numpages; k++) {
    char name[64];
    snprintf(name, sizeof name, "page%d.out", (int)k);
    FILE *f = fopen(name, "wt");
    if (!f) continue;
    fwrite(s->pages[k], 1, (size_t)s->pagesize, f);
    fclose(f);
  }
}
