// Mersenne Twister MT19937.
#include "math/randomgen.h"

#include "cpub/sysenv.h"

namespace {
constexpr int32_t N = 624;
constexpr int32_t M = 397;
constexpr uint32_t kMatrix = 0x9908b0dfu;
constexpr uint32_t kUpper = 0x80000000u;
constexpr uint32_t kLower = 0x7fffffffu;

void initgenrand(uint32_t *mt, uint32_t seed) {
  mt[0] = seed;
  // The arithmetic wraps modulo 2^32, which the unsigned types guarantee.
  for (int32_t i = 1; i < N; i++) mt[i] = 1812433253u * (mt[i - 1] ^ (mt[i - 1] >> 30)) + (uint32_t)i;
}

// init_by_array of the reference program with a key of length 4.
void seed(randomgen *g) {
  uint32_t *mt = g->state;
  initgenrand(mt, 19650218u);
  int32_t i = 1, j = 0;
  // N steps starting at word 1 reach word N - 1 and then word 1 once more, so the second pass
  // starts at i = 2. The key words repeat in turn.
  for (int32_t k = N; k > 0; k--) {
    mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1664525u)) + g->key[j] + (uint32_t)j;
    i++;
    j++;
    if (i >= N) {
      // Word 1 is mixed from word 0, so the last word is carried there before wrapping.
      mt[0] = mt[N - 1];
      i = 1;
    }
    if (j >= 4) j = 0;
  }
  for (int32_t k = N - 1; k > 0; k--) {
    mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1566083941u)) - (uint32_t)i;
    i++;
    if (i >= N) {
      mt[0] = mt[N - 1];
      i = 1;
    }
  }
  // The set top bit rules out an all-zero state, from which the recurrence would yield only zeros.
  mt[0] = 0x80000000u;
  // Makes the first draw generate a fresh block of words.
  g->index = N;
}
}  // namespace

randomgen *randomgen_createkey(sysenv *sys, uint32_t k0, uint32_t k1, uint32_t k2, uint32_t k3) {
  randomgen *g = SYSENV_ALLOC(sys, randomgen, 1);
  if (!g) return nullptr;
  g->sys = sys;
  g->key[0] = k0;
  g->key[1] = k1;
  g->key[2] = k2;
  g->key[3] = k3;
  seed(g);
  return g;
}

randomgen *randomgen_create(sysenv *sys) { return randomgen_createkey(sys, 0x123u, 0x234u, 0x345u, 0x456u); }

void randomgen_delete(randomgen **pgen) {
  if (!pgen || !*pgen) return;
  sysenv_free((*pgen)->sys, __FILE__, __LINE__, *pgen);
  *pgen = nullptr;
}

uint32_t randomgen_next(randomgen *g) {
  uint32_t *mt = g->state;
  if (g->index >= N) {
    if (g->index == N + 1) initgenrand(mt, 5489u);
    int32_t k = 0;
    // The state is renewed in place, so the order matters: the first 227 words read old words 397
    // places ahead, the later ones read words already renewed, starting with word 0 for k = 227.
    for (; k < N - M; k++) {
      uint32_t y = (mt[k] & kUpper) | (mt[k + 1] & kLower);
      mt[k] = mt[k + M] ^ (y >> 1) ^ ((y & 1u) ? kMatrix : 0u);
    }
    for (; k < N - 1; k++) {
      uint32_t y = (mt[k] & kUpper) | (mt[k + 1] & kLower);
      mt[k] = mt[k + (M - N)] ^ (y >> 1) ^ ((y & 1u) ? kMatrix : 0u);
    }
    // The last word pairs with word 0, which is already new.
    uint32_t y = (mt[N - 1] & kUpper) | (mt[0] & kLower);
    mt[N - 1] = mt[M - 1] ^ (y >> 1) ^ ((y & 1u) ? kMatrix : 0u);
    g->index = 0;
  }
  uint32_t y = mt[g->index++];
  // Tempering changes only the returned copy; the stored word stays as the recurrence needs it.
  y ^= (y >> 11);
  y ^= (y << 7) & 0x9d2c5680u;
  y ^= (y << 15) & 0xefc60000u;
  y ^= (y >> 18);
  return y;
}
