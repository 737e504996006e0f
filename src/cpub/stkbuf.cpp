// Stack buffer.
#include "cpub/stkbuf.h"

#include <cstring>

#include "cpub/strenv.h"
#include "cpub/sysenv.h"

namespace {
// Hands out scratch blocks in strict last-in-first-out order, either by moving an offset through
// one area or, in separate mode, by allocating each block. Every pop records the block's address,
// requested size and footprint under its stack index, and the matching push uses that entry to
// verify the pointer and undo exactly what the pop added. Size checks form a second stack of
// absolute limits on the requested bytes in use, and each pop is tested against them. Misuse and
// exhaustion during pop and push end in a fatal error rather than a status, so callers get no NULL
// to test.
void freeall(stkbuf *b) {
  sysenv *sys = b->sys;
  if (b->area) sysenv_free(sys, __FILE__, __LINE__, b->area);
  if (b->addr) sysenv_free(sys, __FILE__, __LINE__, b->addr);
  if (b->checklimit) sysenv_free(sys, __FILE__, __LINE__, b->checklimit);
  if (b->checkid) sysenv_free(sys, __FILE__, __LINE__, b->checkid);
  if (b->reqsize) sysenv_free(sys, __FILE__, __LINE__, b->reqsize);
  if (b->footprint) sysenv_free(sys, __FILE__, __LINE__, b->footprint);
  if (b->raw) sysenv_free(sys, __FILE__, __LINE__, b->raw);
  sysenv_free(sys, __FILE__, __LINE__, b);
}
}  // namespace

stkbuf *stkbuf_create(sysenv *sys, int64_t maxbufs, int64_t size, int64_t maxalign, int64_t maxchecks,
                      int32_t setting1, int32_t debuglevel, int32_t setting3, int32_t separate) {
  if (maxbufs < 0 || size < 0 || maxchecks < 0) return nullptr;
  if (maxalign < 1) maxalign = 1;
  int64_t pad, areasize;
  // The area gets maxalign spare bytes per block for padding, plus one: 4 blocks, size 1000 and
  // maxalign 64 give 1000 + 256 + 1 = 1257. Overflow is refused before anything is allocated.
  if (__builtin_mul_overflow(maxbufs, maxalign, &pad) || __builtin_add_overflow(size, pad, &areasize) ||
      __builtin_add_overflow(areasize, (int64_t)1, &areasize))
    return nullptr;
  // The zeroed struct leaves tables not yet allocated at NULL, which lets freeall clean up after a
  // failure at any point below.
  stkbuf *b = SYSENV_CALLOC(sys, stkbuf, 1);
  if (!b) return nullptr;
  b->sys = sys;
  b->maxbufs = maxbufs;
  b->maxalign = maxalign;
  b->maxchecks = maxchecks;
  b->areasize = areasize;
  b->setting1 = setting1;
  b->debuglevel = debuglevel;
  b->setting3 = setting3;
  b->separate = separate;
  bool ok = true;
  if (!separate) ok = (b->area = SYSENV_ALLOC(sys, unsigned char, areasize)) != nullptr;
  ok = ok && (b->addr = SYSENV_CALLOC(sys, void *, maxbufs + 1)) != nullptr;
  ok = ok && (b->checklimit = SYSENV_CALLOC(sys, uint64_t, maxchecks + 1)) != nullptr;
  ok = ok && (b->checkid = SYSENV_CALLOC(sys, int32_t, maxchecks + 1)) != nullptr;
  ok = ok && (b->reqsize = SYSENV_CALLOC(sys, uint64_t, maxbufs + 1)) != nullptr;
  ok = ok && (b->footprint = SYSENV_CALLOC(sys, uint64_t, maxbufs + 1)) != nullptr;
  if (separate) ok = ok && (b->raw = SYSENV_CALLOC(sys, void *, maxbufs + 1)) != nullptr;
  if (!ok) {
    freeall(b);
    return nullptr;
  }
  return b;
}

void stkbuf_delete(stkbuf **pbuf) {
  if (!pbuf || !*pbuf) return;
  stkbuf *b = *pbuf;
  // Blocks still taken would dangle once the area is gone, so this is checked before anything is
  // freed.
  if (b->numbufs > 0) sysenv_fatalerror(b->sys, __FILE__, __LINE__, "Buffers left");
  freeall(b);
  *pbuf = nullptr;
}

void *stkbuf_pop(stkbuf *b, const char *file, int32_t line, uint64_t size, uint64_t alignment) {
  if (alignment < 1) alignment = 1;
  if (alignment > (uint64_t)b->maxalign) sysenv_fatalerror(b->sys, file, line, "Incorrect alignment");
  // The block tables hold maxbufs + 1 entries; one more block would write past them.
  if (b->numbufs > b->maxbufs)
    sysenv_fatalerror(b->sys, file, line, "Too many buffers %lld", (long long)b->numbufs + 1);
  // Every open check is tested, not just the innermost, because an inner limit may lie above an
  // outer one. With 100 bytes in use, a check of 50 sets the limit 150, and a pop of 60 then fails
  // since 160 > 150. Padding does not count here.
  for (int64_t k = b->numchecks - 1; k >= 0; k--) {
    if (b->stackuse + size > b->checklimit[k])
      sysenv_fatalerror(b->sys, file, line,
                        "Failed size check. numsizechecks: %d k: %d Checking id: %d stackuse: %lu sizechecks: %lu "
                        "size: %lu",
                        (int)b->numchecks, (int)k, b->checkid[k], (unsigned long)b->stackuse,
                        (unsigned long)b->checklimit[k], (unsigned long)size);
  }
  const int64_t n = b->numbufs;
  void *out;
  if (!b->separate) {
    uint64_t room = (uint64_t)(b->areasize - b->top);
    // Testing size alone first keeps the sum from wrapping. Padding is at most alignment - 1,
    // hence below maxalign, so a block that passes also fits once padded.
    if (size > room || size + (uint64_t)b->maxalign > room)
      sysenv_fatalerror(b->sys, file, line, "Out of space in stack buffer %d %d", (int)(size + (uint64_t)b->maxalign),
                        (int)room);
    unsigned char *address = b->area + b->top;
    // The remainder is taken from the real address, not from top, since the area itself need not
    // start on the requested boundary. Remainder 10 with alignment 16 gives 6 bytes of padding.
    uint64_t rem = (uint64_t)sysenv_ptrtouint(address) % alignment;
    uint64_t padding = rem ? alignment - rem : 0;
    b->top += (int64_t)(size + padding);
    b->footprint[n] = size + padding;
    out = address + padding;
  } else {
    void *raw = nullptr, *aligned = nullptr;
    sysenv_allocaligned(b->sys, file, line, size, 1, alignment, &raw, &aligned);
    if (!aligned) sysenv_fatalerror(b->sys, file, line, "Out of space in stack buffer %d %d", (int)size, 0);
    // The raw address is kept because it, not the aligned one handed out, is what push must free.
    b->raw[n] = raw;
    b->footprint[n] = size;
    out = aligned;
  }
  b->stackuse += size;
  b->reqsize[n] = size;
  b->addr[n] = out;
  b->numbufs = n + 1;
  return out;
}

void stkbuf_push(stkbuf *b, const char *file, int32_t line, void **pblock) {
  if (b->numbufs <= 0) sysenv_fatalerror(b->sys, file, line, "numbufs<=0");
  const int64_t n = b->numbufs - 1;
  void *block = *pblock;
  // Only the newest block may be returned; any other pointer means that pops and pushes are not
  // properly nested.
  if (block != b->addr[n])
    sysenv_fatalerror(b->sys, file, line, "buffer error -- expected: %p input: %p", b->addr[n], block);
  if (b->debuglevel > 5)
    sysenv_printf(b->sys, "stkbuf:push:%s(%d): %lu %p stkuse: %lu\n", file, line, (unsigned long)b->numbufs, block,
                  (unsigned long)b->stackuse);
  b->numbufs = n;
  if (!b->separate) {
    // The footprint includes the padding, so top returns exactly to its value before the pop.
    b->top -= (int64_t)b->footprint[n];
  } else {
    sysenv_free(b->sys, file, line, b->raw[n]);
    b->raw[n] = nullptr;
  }
  if (b->stackuse < b->reqsize[n])
    sysenv_fatalerror(b->sys, file, line, "stackuse: %lu %lu", (unsigned long)b->stackuse,
                      (unsigned long)b->footprint[n]);
  b->stackuse -= b->reqsize[n];
  sysenv_assert(b->sys, file, line, b->numbufs > 0 || b->stackuse == 0);
  b->addr[n] = nullptr;
  *pblock = nullptr;
}

void stkbuf_pushsizecheck(stkbuf *b, const char *file, int32_t line, uint64_t size) {
  sysenv_assert(b->sys, file, line, b->numchecks < b->maxchecks);
  if (b->debuglevel > 5)
    sysenv_printf(b->sys, "stkbuf:pushsizecheck:%s(%d):id:%d:size: %d\n", file, line, b->nextid, (int)size);
  // The limit is relative to what is in use now, so blocks taken earlier do not use up the
  // allowance.
  b->checklimit[b->numchecks] = b->stackuse + size;
  b->checkid[b->numchecks] = b->nextid;
  b->numchecks++;
  // Ids keep counting after a check is closed, so an id in a message identifies one particular
  // check rather than a nesting depth.
  b->nextid++;
}

void stkbuf_popsizecheck(stkbuf *b, const char *file, int32_t line) {
  sysenv_assert(b->sys, file, line, b->numchecks > 0);
  b->numchecks--;
}

void stkbuf_printalive(stkbuf *b) {
  char count[32];
  strenv_fmtcount(0, sizeof count, count, (uint64_t)b->numbufs);
  sysenv_printf(b->sys, "stkbuf: Number of buffers alive: %s\n", count);
}
