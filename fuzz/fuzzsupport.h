// Helpers shared by the fuzz targets: one system environment per process, an
// in-memory byte source that hands out the input in pieces of a chosen size,
// and the oracle's stop.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cpub/sysenv.h"
#include "lyrax.h"

namespace lyraxfuzz {

// A plain (untracked) system environment, made on first use and kept.
inline sysenv *sys() {
  static sysenv *s = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  return s;
}

// Input bytes handed out at most `chunk` at a time: the parsers must give
// the same result whatever pieces their input arrives in.
struct Bytes {
  const uint8_t *data;
  size_t size;
  size_t pos;
  size_t chunk;
};
inline uint64_t bytesread(void *h, void *dst, uint64_t cap) {
  auto *b = static_cast<Bytes *>(h);
  size_t n = std::min<size_t>({(size_t)cap, b->size - b->pos, b->chunk});
  if (n) memcpy(dst, b->data + b->pos, n);
  b->pos += n;
  return n;
}

// An environment, made on first use and kept, whose memory functions refuse
// any block above 64 MB: a count in the input must end in 1051, not in a huge
// allocation. NULL when it cannot be made.
inline void *capmalloc(void *, size_t n) { return n > ((size_t)64 << 20) ? nullptr : malloc(n ? n : 1); }
inline void *capcalloc(void *, size_t n, size_t s) {
  return (s && n > ((size_t)64 << 20) / s) ? nullptr : calloc(n ? n : 1, s ? s : 1);
}
inline void *caprealloc(void *, void *p, size_t n) { return n > ((size_t)64 << 20) ? nullptr : realloc(p, n ? n : 1); }
inline void capfree(void *, void *p) { free(p); }
inline LRXenv_t cappedenv() {
  static LRXenv_t e = [] {
    LRXenv_t made = nullptr;
    return LRX_makeenvalloc(&made, nullptr, capmalloc, capcalloc, caprealloc, capfree, nullptr) == 0 ? made : nullptr;
  }();
  return e;
}

// A whole file's bytes ("" when it cannot be read).
inline std::string slurp(const char *path) {
  std::string out;
  FILE *f = fopen(path, "rb");
  if (!f) return out;
  char buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  fclose(f);
  return out;
}

// The oracle found a fault: say what and stop so the fuzzer keeps the input.
[[noreturn]] inline void fail(const char *what) {
  fprintf(stderr, "oracle: %s\n", what);
  abort();
}
inline void check(bool ok, const char *what) {
  if (!ok) fail(what);
}

// Makes the checksum of every ustar header that the input's own sizes lead
// to right, so that mutated names, sizes and member bytes of a tar input reach
// the reader instead of stopping at the tar layer.
inline void fixtarchecksums(std::vector<uint8_t> &b) {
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

}  // namespace lyraxfuzz
