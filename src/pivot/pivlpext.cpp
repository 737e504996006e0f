// Basis head helpers of basis identification.
#include "pivot/pivlpext.h"

void pivlpext_swaphead(int32_t a, int32_t b, purifhead *head) {
  const purifhead t = head[a];
  head[a] = head[b];
  head[b] = t;
}
