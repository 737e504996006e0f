// Cliques of binary literals: j >= 0 is variable j at 1, j < 0 variable -j - 1 at 0.
#pragma once
#include <cstdint>

struct clique {
  int32_t *literals;
  int32_t count;
};

void clique_print(const clique *c);
void cliquelist_print(clique *const *list, int32_t count);
