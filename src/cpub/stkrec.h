// Record stack: variable-size byte records, each written once through a
// staging buffer and read back later by index. The records live in a paged
// byte store, so that adding one never moves the others.
#pragma once
#include <cstdint>

struct sysenv;
struct bsto;

struct stkrec {
  sysenv *sys;
  int64_t numrec;
  int64_t offcap;        // records the offset table can describe
  int64_t *offsets;      // offcap + 1 entries: record i spans [offsets[i], offsets[i + 1])
  int64_t stagecap;
  int64_t pos;           // position within the staging buffer
  unsigned char *stage;
  bsto *store;
  int32_t writing;
  int32_t reading;
};

// NULL when memory is short.
stkrec *stkrec_create(sysenv *sys);
void stkrec_delete(stkrec **pstack);
int64_t stkrec_getnumrec(const stkrec *stack);
// Opens a record of size bytes for writing: 0, or 1 when memory is short
// (nothing is opened then). Once it succeeds, ending the record cannot fail.
int32_t stkrec_beginrec(stkrec *stack, int64_t size);
void stkrec_write(stkrec *stack, int64_t length, const void *data);
int32_t stkrec_endrec(stkrec *stack);
void stkrec_beginread(stkrec *stack, int64_t index);
void stkrec_read(stkrec *stack, int64_t length, void *out);
void stkrec_endread(stkrec *stack);
