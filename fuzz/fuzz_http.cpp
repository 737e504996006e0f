// HTTP response parser. The peer's bytes arrive whole and then one byte at a
// time; both readings must agree on everything the parser reports (status,
// reason, headers, body and its failure flag), and a body of a declared
// length that did not fail has that length.
#include <string>
#include <vector>

#include "cpub/httpclient.h"
#include "cpub/stream.h"
#include "fuzzsupport.h"

namespace {

struct Result {
  bool parsed = false;
  int32_t status = 0;
  std::string reason, headers, body;
  bool hasbody = false, failed = false;
  int32_t flags = 0;
  uint64_t length = 0;
};

uint64_t nowrite(void *, const void *, uint64_t n) { return n; }

Result parse(const uint8_t *data, size_t size, size_t chunk) {
  lyraxfuzz::Bytes in{data, size, 0, chunk};
  Result res;
  httpclient *c = httpclient_create(lyraxfuzz::sys(), &in, lyraxfuzz::bytesread, nowrite, nullptr, "h", "1");
  if (!c) return res;
  httpresponse *r = httpclient_readresponse(c);
  if (r) {
    res.parsed = true;
    res.status = r->status;
    res.reason = r->reason;
    res.flags = r->flags;
    res.length = r->contentlength;
    // The count is of offsets, two per header.
    const uint64_t n = httpclient_headerscount(&r->headers);
    lyraxfuzz::check(n % 2 == 0, "an odd number of header offsets");
    const char *name = nullptr, *value = nullptr;
    for (uint64_t k = 0; httpclient_getheader(&r->headers, k, &name, &value); k++) {
      lyraxfuzz::check(2 * k < n, "more headers than counted");
      res.headers += name;
      res.headers += '\n';
      res.headers += value;
      res.headers += '\n';
    }
    res.hasbody = r->body != nullptr;
    if (r->body) {
      char buf[4096];
      for (uint64_t got; (got = stream_read(r->body, buf, sizeof buf)) > 0;) res.body.append(buf, got);
    }
    res.failed = httpclient_bodyfailed(r) != 0;
  }
  httpclient_responsefree(r);
  httpclient_free(c);
  return res;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Result whole = parse(data, size, size + 1);
  Result bytewise = parse(data, size, 1);
  using lyraxfuzz::check;
  check(whole.parsed == bytewise.parsed, "parsed or not depends on the read sizes");
  if (!whole.parsed) return 0;
  check(whole.status == bytewise.status && whole.reason == bytewise.reason, "status line depends on read sizes");
  check(whole.headers == bytewise.headers, "headers depend on the read sizes");
  check(whole.hasbody == bytewise.hasbody && whole.body == bytewise.body && whole.failed == bytewise.failed,
        "body depends on the read sizes");
  check(whole.status >= 100 && whole.status <= 999, "status outside three digits");
  check(whole.reason.size() < 64, "reason longer than its buffer");
  check(whole.body.size() <= size, "body longer than the input");
  if (whole.hasbody && (whole.flags & HTTPCLIENT_RESP_LENGTH) && !whole.failed)
    check(whole.body.size() == whole.length, "a complete body misses its declared length");
  return 0;
}
