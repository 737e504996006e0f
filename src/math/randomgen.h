// Mersenne Twister MT19937 generator of 32-bit numbers, seeded by the
// reference program's array initialisation with a four-word key.
#pragma once
#include <cstdint>

struct sysenv;

struct randomgen {
  sysenv *sys;
  uint32_t key[4];       // the key the generator was seeded with
  uint32_t state[624];   // MT19937 state words
  int32_t index;         // next word to hand out; 624 after seeding, 625 when never seeded
};

// Seeded with the reference key (0x123, 0x234, 0x345, 0x456); NULL when out of memory.
randomgen *randomgen_create(sysenv *sys);
// Seeded with the key (k0, k1, k2, k3); NULL when out of memory.
randomgen *randomgen_createkey(sysenv *sys, uint32_t k0, uint32_t k1, uint32_t k2, uint32_t k3);
// Frees the generator and sets the variable to NULL; NULL is accepted.
void randomgen_delete(randomgen **pgen);
// The next number of the stream (genrand_int32 of MT19937).
uint32_t randomgen_next(randomgen *gen);
