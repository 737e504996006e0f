// Helpers shared by the fuzz targets: one system environment per process, an
// in-memory byte source that hands out the input in pieces of a chosen size,
// and the oracle's stop.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpub/sysenv.h"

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

// The oracle found a fault: say what and stop so the fuzzer keeps the input.
[[noreturn]] inline void fail(const char *what) {
  fprintf(stderr, "oracle: %s\n", what);
  abort();
}
inline void check(bool ok, const char *what) {
  if (!ok) fail(what);
}

}  // namespace lyraxfuzz
