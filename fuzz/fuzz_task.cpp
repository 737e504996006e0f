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

void fixchecksums(std::vector<uint8_t> &b) {
  for (size_t p = 0; p + 512 <= b.size();) {
    uint8_t *h = b.data() + p;
    if (memcmp(h + 257, "ustar ", 6) != 0) break;
    memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (int i = 0; i < 512; i++) sum += h[i];
    snprintf(reinterpret_cast<char *>(h + 148), 8, "%06o", sum & 0777777);
    uint64_t size = 0;
    for (int i = 124; i < 136 && h[i] >= '0' && h[i] <= '7'; i++) size = size * 8 + (uint64_t)(h[i] - '0');
    if (size > b.size()) break;
    p += 512 + (size + 511) / 512 * 512;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  fixchecksums(bytes);
  return lyraxfuzz::readwriteread(bytes.data(), bytes.size(), (size_t)1 << 18, "task", ".task", readtask, writetask);
}
