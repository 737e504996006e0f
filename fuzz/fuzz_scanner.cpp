// Scanner, look-ahead cursors and the UTF-8 reader. The input arrives in
// pieces of a size taken from its first byte. The scanner must hand out the
// input exactly (peek agreeing with the next read, pushed-back bytes read
// again, counters matching), and cursors made at its position must read what
// it reads. The UTF-8 reader must decode the same code points and stop in the
// same states whatever the piece size, and every code point it gives must
// encode and decode back to itself.
#include <string>
#include <vector>

#include "cpub/ioutils.h"
#include "cpub/unicodeio.h"
#include "fuzzsupport.h"

namespace {

using lyraxfuzz::check;

void scanner(const uint8_t *data, size_t size, size_t chunk) {
  lyraxfuzz::Bytes in{data, size, 0, chunk};
  sysenv *sys = lyraxfuzz::sys();
  ioutils_source *src = ioutils_sourcenew(sys, &in, lyraxfuzz::bytesread, nullptr, nullptr);
  ioutils_scanner *sc = src ? ioutils_scannercreate(sys, src) : nullptr;
  if (!sc) {
    ioutils_sourcefree(src);
    return;
  }
  int64_t lines = 1;
  for (size_t p = 0; p <= size; p++) {
    const int32_t want = p < size ? data[p] : -1;
    // Now and then a cursor at the scanner reads ahead: the same bytes.
    if (p % 5 == (size_t)(data[0] % 5)) {
      ioutils_cursor *c = ioutils_cursorcreate(sys, sc);
      if (c) {
        const size_t ahead = 1 + data[p % size] % 40;
        for (size_t k = 0; k < ahead; k++) {
          const int32_t got = ioutils_cursorgetc(c);
          check(got == (p + k < size ? data[p + k] : -1), "cursor reads other bytes than the input");
          if (got < 0) break;
        }
        ioutils_cursorfree(c);
      }
    }
    check(ioutils_scannerpeek(sc) == want, "peek differs from the input");
    const int32_t got = ioutils_scannergetc(sc);
    check(got == want, "scanner reads other bytes than the input");
    if (got < 0) break;
    if (got == '\n') lines++;
    if (data[p] % 11 == 3) {  // push the byte back and read it again
      if (ioutils_scannerungetc(sc, got) == 0) check(ioutils_scannergetc(sc) == got, "pushed-back byte lost");
    }
    int64_t count = 0, line = 0;
    ioutils_scannerpos(sc, &count, &line);
    check(count == (int64_t)p + 1 && line == lines, "scanner counters wrong");
  }
  ioutils_scannerfree(sc);
  ioutils_sourcefree(src);
}

// Code points and the states the reader stopped in, recovering after each.
std::vector<int64_t> utf8(const uint8_t *data, size_t size, size_t chunk) {
  lyraxfuzz::Bytes in{data, size, 0, chunk};
  sysenv *sys = lyraxfuzz::sys();
  std::vector<int64_t> out;
  ioutils_source *src = ioutils_sourcenew(sys, &in, lyraxfuzz::bytesread, nullptr, nullptr);
  unicodeio *u = src ? unicodeio_create(sys, src) : nullptr;
  if (!u) {
    ioutils_sourcefree(src);
    return out;
  }
  int32_t cp[64];
  for (size_t guard = 0; guard <= 4 * size + 8; guard++) {
    const uint64_t n = unicodeio_read(u, cp, 1 + data[guard % size] % 64);
    for (uint64_t k = 0; k < n; k++) out.push_back(cp[k]);
    if (u->state == UTF8STATE_OK) continue;
    out.push_back(-1 - (int64_t)u->state);
    if (u->state == UTF8STATE_EOF) break;
    unicodeio_recover(u);
  }
  unicodeio_free(u);
  ioutils_sourcefree(src);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const size_t chunk = 1 + data[0] % 17;
  scanner(data, size, chunk);
  scanner(data, size, size);
  std::vector<int64_t> whole = utf8(data, size, size);
  check(utf8(data, size, chunk) == whole, "decoded text depends on the read sizes");
  for (int64_t v : whole) {
    if (v < 0) continue;
    unsigned char b[8] = {};
    const int32_t len = unicodeio_encode((uint32_t)v, b);
    check(len >= 1 && len <= 6, "encoded length wrong");
    int32_t back[2] = {0, 0};
    uint64_t consumed = 0, invalid = 0;
    const uint64_t n = unicodeio_utf8tou32(reinterpret_cast<const char *>(b), back, &consumed, 2, &invalid);
    check(v == 0 || (n == 1 && back[0] == v && invalid == 0), "a code point does not encode and decode back");
  }
  return 0;
}
