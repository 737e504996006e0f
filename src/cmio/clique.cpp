#include "cmio/clique.h"

#include <cstdio>

void clique_print(const clique *c) {
  for (int32_t i = 0; i < c->count; i++) {
    int32_t j = c->literals[i];
    if (j >= 0)
      std::printf("x%d ", j);
    else
      std::printf("x'%d ", -j - 1);
  }
  std::printf("\n");
}

void cliquelist_print(clique *const *list, int32_t count) {
  for (int32_t i = 0; i < count; i++) clique_print(list[i]);
}
