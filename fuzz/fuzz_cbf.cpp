// CBF reader and writer, with the read-write-read oracle of fuzzfile.h: the
// input is read as CBF (a count in the text must end in 1051, not in a huge
// allocation), a read task is written as CBF and reads back with the same
// counts of variables, constraints, cones, matrix variables and coefficients.
#include "fuzzfile.h"

namespace {

int32_t readcbf(LRXtask_t task, const char *path) {
  return LRX_readdataformat(task, path, LRX_DATA_FORMAT_CB, LRX_COMPRESS_NONE);
}
int32_t writecbf(LRXtask_t task, const char *path) { return LRX_writedata(task, path); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return lyraxfuzz::readwriteread(data, size, 8192, "cbf", ".cbf", readcbf, writecbf);
}
