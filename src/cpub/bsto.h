// Paged byte store: a growable run of bytes kept in fixed-size pages, so that
// appending never moves what is already stored. Byte i lives in page
// i / pagesize at offset i % pagesize.
#pragma once
#include <cstdint>

struct sysenv;

struct bsto {
  sysenv *sys;
  int64_t tabcap;          // entries of the page table
  int64_t numpages;        // pages allocated
  int64_t pagesize;        // bytes per page, at least 1
  unsigned char **pages;   // page table
  int64_t size;            // bytes stored
};

// NULL when memory is short. A page size of 0 is taken as 1.
bsto *bsto_create(sysenv *sys, int64_t pagesize);
void bsto_delete(bsto **pstore);
// Room for size + extra bytes: 1, or 0 when memory is short (pages made so far are kept).
int32_t bsto_reserve(bsto *store, int64_t extra);
// Appends length bytes: 1, or 0 when memory is short (the store is unchanged).
int32_t bsto_append(bsto *store, int64_t length, const void *data);
// Copies bytes [offset, offset + length) into out; the range must lie within the capacity.
void bsto_read(const bsto *store, int64_t offset, int64_t length, void *out);
int64_t bsto_getsize(const bsto *store);
int64_t bsto_getcapacity(const bsto *store);
void bsto_reset(bsto *store);
// A new store of the same page size holding every page of the source in full
// (its size is the source's capacity); NULL when memory is short.
bsto *bsto_clone(sysenv *sys, const bsto *store);
// Debugging: writes page k to "page<k>.out" in the current directory.
void bsto_dumppages(const bsto *store);
