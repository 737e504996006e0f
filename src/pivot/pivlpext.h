// Basis heads of basis identification: one purifhead entry per basis
// position naming the column that covers it.
#pragma once
#include <cstdint>

enum : int32_t {
  PURIF_CON = 0,  // the activity of constraint index (column -e_index)
  PURIF_VAR = 1,  // variable index (column index of A)
  PURIF_ART = 2   // the artificial of row index (column +e_index)
};

struct purifhead {
  int32_t kind;
  int32_t index;
};

// Exchanges the entries at positions a and b.
void pivlpext_swaphead(int32_t a, int32_t b, purifhead *head);
