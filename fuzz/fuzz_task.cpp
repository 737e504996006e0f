// Task archive reader and writer, with the read-write-read oracle of
// fuzzfile.h over LRX_readtask and LRX_writetask: a failed read answers a
// known code (2560, 2561, 1051 or a putter's), a read archive is written and
// reads back with the same counts. Before the read, the checksum of every
// ustar header that the input's own sizes lead to is made right, so that
// mutated names, sizes and member bytes reach the reader instead of stopping
// at the tar layer.
#include <vector>

#include "fuzzfile.h"

namespace {

int32_t readtask(LRXtask_t task, const char *path) { return LRX_readtask(task, path); }
int32_t writetask(LRXtask_t task, const char *path) { return LRX_writetask(task, path); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  lyraxfuzz::fixtarchecksums(bytes);
  return lyraxfuzz::readwriteread(bytes.data(), bytes.size(), (size_t)1 << 18, "task", ".task", readtask, writetask);
}
