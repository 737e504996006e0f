// System services for callers.
#include "lyrax.h"

extern "C" {

LRXrescodee LRX_getversion(LRXint32t *major, LRXint32t *minor, LRXint32t *revision) {
  if (major) *major = LRX_VERSION_MAJOR;
  if (minor) *minor = LRX_VERSION_MINOR;
  if (revision) *revision = LRX_VERSION_REVISION;
  return 0;
}

}  // extern "C"
