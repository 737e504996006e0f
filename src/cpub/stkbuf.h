// Stack buffer: last-in-first-out scratch blocks carved from one preallocated
// area (or, in separate-allocation mode, allocated one by one), with nested
// size checks that bound how much scratch a section of code may take.
#pragma once
#include <cstdint>

struct sysenv;

struct stkbuf {
  sysenv *sys;
  int64_t maxbufs;       // blocks that may be taken at once
  int64_t maxalign;      // largest alignment a block may ask for
  int64_t maxchecks;     // size checks that may be open at once
  int64_t areasize;      // size + maxbufs * maxalign + 1
  int32_t setting1;      // kept for the owner, no effect here
  int32_t debuglevel;    // traces above 5
  int32_t setting3;      // kept for the owner, no effect here
  int32_t separate;      // nonzero: each block is its own allocation
  int64_t top;           // bytes of the area in use, padding included
  uint64_t stackuse;     // sum of the sizes asked for
  int64_t numbufs;       // blocks taken
  unsigned char *area;
  void **addr;           // aligned address per block (maxbufs + 1 entries)
  int64_t numchecks;     // open size checks
  int32_t nextid;        // id of the next size check
  uint64_t *checklimit;  // limit per open check (maxchecks + 1 entries)
  int32_t *checkid;      // id per open check
  uint64_t *reqsize;     // requested size per block
  uint64_t *footprint;   // size + padding per block
  void **raw;            // separate mode: raw address per block
};

// NULL when any table or the area cannot be allocated.
stkbuf *stkbuf_create(sysenv *sys, int64_t maxbufs, int64_t size, int64_t maxalign, int64_t maxchecks,
                      int32_t setting1, int32_t debuglevel, int32_t setting3, int32_t separate);
// Fatal when a block is still taken.
void stkbuf_delete(stkbuf **pbuf);
// Takes a block of size bytes aligned to alignment (at least 1).
void *stkbuf_pop(stkbuf *buf, const char *file, int32_t line, uint64_t size, uint64_t alignment);
// Gives the most recently taken block back; *pblock becomes NULL.
void stkbuf_push(stkbuf *buf, const char *file, int32_t line, void **pblock);
void stkbuf_pushsizecheck(stkbuf *buf, const char *file, int32_t line, uint64_t size);
void stkbuf_popsizecheck(stkbuf *buf, const char *file, int32_t line);
void stkbuf_printalive(stkbuf *buf);

