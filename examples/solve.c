/* Example: prints the library version. */
#include <stdio.h>

#include "lyrax.h"

int main(void) {
  LRXint32t major = 0, minor = 0, revision = 0;
  LRXrescodee r = LRX_getversion(&major, &minor, &revision);
  if (r != 0) {
    fprintf(stderr, "LRX_getversion failed: %d\n", (int)r);
    return 1;
  }
  printf("LYRAX version %d.%d.%d\n", (int)major, (int)minor, (int)revision);
  return 0;
}
