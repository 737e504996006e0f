// Flag arrays of four flags per 32-bit word, and byte vectors.
#include "cpub/bitvec.h"

#include <cstring>

#include "cpub/ivector.h"

// Packs flags four to a word and handles them in bulk, with plain byte arrays as a second form.
// The slice functions hand out words from a caller's pool and move its used count forward; they do
// not clear the words, so these have to be set or zeroed before a test means anything.
// bitvec_zerowords and bitvec_wordsallzero take ranges of word indices, while the other flag
// routines work in flag counts or positions.
int32_t *bitvec_slice(sysenv *sys, int32_t n, int32_t *used, int32_t size, int32_t *pool) {
  int64_t w = bitvec_words(n);
  SYSENV_ASSERT(sys, (int64_t)size >= (int64_t)*used + w);
  int32_t *out = pool + *used;
  *used += (int32_t)w;
  return out;
}

int32_t *bitvec_slice64(sysenv *sys, int32_t n, int64_t *used, int64_t size, int32_t *pool) {
  int64_t w = bitvec_words(n);
  SYSENV_ASSERT(sys, size >= *used + w);
  int32_t *out = pool + *used;
  *used += w;
  return out;
}

void bitvec_copy(int64_t count, const int32_t *src, int32_t *dst) {
  // With count 6, word 0 is copied under mask 0xF and word 1 under mask 3, so flags 6 and 7 and
  // the upper bits of dst keep their values.
  int64_t full = count / 4;
  for (int64_t w = 0; w < full; w++) dst[w] = (dst[w] & ~0xF) | (src[w] & 0xF);
  int32_t rest = (int32_t)(count & 3);
  if (rest) {
    int32_t mask = (1 << rest) - 1;
    dst[full] = (dst[full] & ~mask) | (src[full] & mask);
  }
}

void bitvec_setall(uint64_t count, int32_t *words) {
  if (count == 0) return;
  // Fills whole words, as many as bitvec_words gives, so flags past count in the last word turn on
  // too: 5 flags fill two words, positions 0 to 7.
  memset(words, 0xFF, (size_t)(count / 4 + 1) * sizeof(int32_t));
}

void bitvec_zerowords(int32_t first, int32_t end, int32_t *words) {
  if (end > first) ivector_zeroi32(end - first, words + first);
}

int32_t bitvec_wordsallzero(int32_t first, int32_t end, const int32_t *words) {
  if (end <= first) return 1;
  return ivector_isallzeroi32(end - first, words + first);
}

void bitvec_setlist(int32_t n, int32_t *words, const int32_t *list) {
  for (int32_t k = 0; k < n; k++) words[list[k] >> 2] |= 1 << (list[k] & 3);
}

void bitvec_clearlist(int32_t n, int32_t *words, const int32_t *list) {
  for (int32_t k = 0; k < n; k++) words[list[k] >> 2] &= ~(1 << (list[k] & 3));
}

void bitvec_getsetindices(const int32_t *words, int32_t first, int32_t end, int32_t *count, int32_t *out) {
  if (end <= first) return;
  int32_t c = *count;
  // Rounds first up to a word boundary, in 64 bits so that a value near the int32_t limit cannot
  // overflow. For [2, 11) m is 4: positions 2 and 3 are tested singly, word 1 is taken as a whole,
  // and 8 to 10 are tested singly again.
  int64_t m = ((int64_t)first + 3) & ~INT64_C(3);
  if (m < end) {
    for (int64_t i = first; i < m; i++)
      if (bitvec_test(words, i)) out[c++] = (int32_t)i;
    int64_t wend = end / 4;
    for (int64_t w = m / 4; w < wend; w++) {
      int32_t v = words[w] & 0xF;
      if (!v) continue;
      for (int32_t b = 0; b < 4; b++)
        if (v & (1 << b)) out[c++] = (int32_t)(4 * w + b);
    }
    for (int64_t i = wend * 4 > m ? wend * 4 : m; i < end; i++)
      if (bitvec_test(words, i)) out[c++] = (int32_t)i;
  } else {
    for (int64_t i = first; i < end; i++)
      if (bitvec_test(words, i)) out[c++] = (int32_t)i;
  }
  *count = c;
}

int32_t bitvec_isallclear(int64_t count, const int32_t *words) {
  // Testing flag by flag leaves the bits that carry no flag, and flags from count on, out of the
  // answer.
  for (int64_t i = 0; i < count; i++)
    if (bitvec_test(words, i)) return 0;
  return 1;
}

void bitvec_print(sysenv *sys, const char *name, int64_t count, const int32_t *words) {
  sysenv_printf(sys, "%s: ", name);
  for (int64_t i = 0; i < count; i++) sysenv_printf(sys, "%s", bitvec_test(words, i) ? "1" : "0");
  sysenv_printf(sys, "\n");
}

void bitvec_printset(sysenv *sys, const char *name, int64_t count, const int32_t *words) {
  sysenv_printf(sys, "%s: ", name);
  for (int64_t i = 0; i < count; i++)
    if (bitvec_test(words, i)) sysenv_printf(sys, " %d", (int)i);
  sysenv_printf(sys, "\n");
}

const char *bitvec_onoff(char flag) { return flag ? "on" : "off"; }

// For n = 0 the any form gives 0 and the all form 1; a negative n gives 0 in both.
int32_t bytevec_test(int32_t n, char any, const char *bytes) {
  if (any) {
    for (int32_t i = 0; i < n; i++)
      if (bytes[i]) return 1;
    return 0;
  }
  if (n < 0) return 0;
  for (int32_t i = 0; i < n; i++)
    if (!bytes[i]) return 0;
  return 1;
}

void bytevec_swap(char *bytes, int32_t p, int32_t q) {
  char t = bytes[p];
  bytes[p] = bytes[q];
  bytes[q] = t;
}

void bytevec_fill(int32_t n, char value, char *bytes, const int32_t *list) {
  if (n <= 0) return;
  // With a list, n counts the listed positions; without one, it is the first n bytes that are
  // filled.
  if (list) {
    for (int32_t k = 0; k < n; k++) bytes[list[k]] = value;
  } else {
    memset(bytes, (unsigned char)value, (size_t)n);
  }
}

void bytevec_zero(int32_t n, char *bytes, const int32_t *list) { bytevec_fill(n, 0, bytes, list); }

void bytevec_clear(int32_t size, char *bytes, int32_t n, const int32_t *list) {
  // The list has to name every nonzero byte, or some would survive. With size 20, n = 9 goes
  // through the list and n = 10 clears the whole vector.
  if (list && size >= 11 && n < size / 2) bytevec_zero(n, bytes, list);
  else if (size > 0) memset(bytes, 0, (size_t)size);
}
