// Sets of flags over positions 0 .. count - 1, kept four to a 32-bit word:
// flag i is bit i & 3 of word i >> 2. Only the low four bits of a word carry
// flags; the other bits are left as they are by the flag writes. A flag array
// for n flags has n / 4 + 1 words (none for n = 0). The byte-vector routines
// offer the same services with one byte per flag.
#pragma once
#include <cstdint>

#include "cpub/sysenv.h"

// Number of words of a flag array for n flags.
inline int64_t bitvec_words(int64_t n) { return n > 0 ? n / 4 + 1 : 0; }

// Takes the words for n flags from the front of a caller's pool (fatal when it is too small).
int32_t *bitvec_slice(sysenv *sys, int32_t n, int32_t *used, int32_t size, int32_t *pool);
int32_t *bitvec_slice64(sysenv *sys, int32_t n, int64_t *used, int64_t size, int32_t *pool);
void bitvec_copy(int64_t count, const int32_t *src, int32_t *dst);
void bitvec_setall(uint64_t count, int32_t *words);
void bitvec_zerowords(int32_t first, int32_t end, int32_t *words);
int32_t bitvec_wordsallzero(int32_t first, int32_t end, const int32_t *words);
void bitvec_setlist(int32_t n, int32_t *words, const int32_t *list);
void bitvec_clearlist(int32_t n, int32_t *words, const int32_t *list);
// Appends the set positions of [first, end) in ascending order at out[*count].
void bitvec_getsetindices(const int32_t *words, int32_t first, int32_t end, int32_t *count, int32_t *out);
int32_t bitvec_isallclear(int64_t count, const int32_t *words);
void bitvec_print(sysenv *sys, const char *name, int64_t count, const int32_t *words);
void bitvec_printset(sysenv *sys, const char *name, int64_t count, const int32_t *words);
const char *bitvec_onoff(char flag);

inline int32_t bitvec_test(const int32_t *words, int64_t i) { return (words[i >> 2] >> (i & 3)) & 1; }
inline void bitvec_set(int32_t *words, int64_t i) { words[i >> 2] |= 1 << (i & 3); }
inline void bitvec_clear(int32_t *words, int64_t i) { words[i >> 2] &= ~(1 << (i & 3)); }

// any != 0: 1 when any of the n bytes is nonzero; any == 0: 1 when all are.
int32_t bytevec_test(int32_t n, char any, const char *bytes);
void bytevec_swap(char *bytes, int32_t p, int32_t q);
void bytevec_fill(int32_t n, char value, char *bytes, const int32_t *list);
void bytevec_zero(int32_t n, char *bytes, const int32_t *list);
// Clears a byte vector whose set bytes are listed (through the list when it is short).
void bytevec_clear(int32_t size, char *bytes, int32_t n, const int32_t *list);
