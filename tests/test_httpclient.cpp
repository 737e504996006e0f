// HTTP/1.1 client: the bytes of requests, the parsing of responses over an
// in-memory transport, limits and refusals, out-of-memory behaviour, and
// exchanges with a real server on 127.0.0.1 (Python's http.server, and small
// servers of the test's own for silent and stalling peers).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cpub/httpclient.h"
#include "cpub/stream.h"
#include "cpub/sysenv.h"
#include "support/testsupport.h"

namespace {

// Holds the sysenv a test's client allocates from. Tests declare it first, so it is destroyed
// last, after the client and the transport are finished with. All the trailing null arguments
// leave the allocator hooks unset; OutOfMemory makes its own sysenv to fill them in.
struct Env {
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  ~Env() { sysenv_delete(&sys); }
};

// An in-memory transport: the peer's bytes in `in` (handed out at most
// `chunk` at a time), what the client sent in `out`.
struct Mem {
  std::string in;
  size_t pos = 0;
  // The default is larger than any input here, so a read is bounded only by the caller's buffer.
  // Small values cut the input at awkward places.
  size_t chunk = 1u << 30;
  std::string out;
  // A count rather than a flag, so that a second close would show up as 2.
  int closed = 0;
};
// Hands out the smallest of the caller's room, the bytes left and the chunk size: with 10 bytes
// in, pos 8, cap 100 and chunk 3 it copies 2. Once everything is consumed it returns 0, which the
// client sees as the end of the connection. pos can't pass the size, so the subtraction doesn't
// wrap.
uint64_t mem_read(void *h, void *buf, uint64_t cap) {
  auto *m = static_cast<Mem *>(h);
  uint64_t n = std::min<uint64_t>({cap, m->in.size() - m->pos, m->chunk});
  memcpy(buf, m->in.data() + m->pos, n);
  m->pos += n;
  return n;
}
// Takes everything in one go; short or failing writes are not simulated by this transport.
uint64_t mem_write(void *h, const void *src, uint64_t n) {
  static_cast<Mem *>(h)->out.append(static_cast<const char *>(src), n);
  return n;
}
void mem_close(void *h) { static_cast<Mem *>(h)->closed++; }

// Drains the body until stream_read gives 0. A missing response or body yields an empty string,
// and a body cut short just yields fewer bytes, so callers ask httpclient_bodyfailed to tell a
// true end from a broken one.
std::string readbody(httpresponse *r) {
  std::string s;
  if (!r || !r->body) return s;
  char buf[1000];
  for (uint64_t n; (n = stream_read(r->body, buf, sizeof buf)) > 0;) s.append(buf, n);
  return s;
}

// Bytes that repeat every 251 positions. Since 251 is prime it does not line up with power-of-two
// buffers: a lost 512-byte block would shift the sequence by 10 and be noticed. The Python
// server's pattern() must yield the same bytes.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = (char)(i % 251);
  return s;
}

TEST(Httpclient, RequestBytes) {
  Env e;
  Mem m;
  httpclient *c = httpclient_create(e.sys, &m, mem_read, mem_write, mem_close, "h", "30080");
  ASSERT_NE(c, nullptr);
  httprequest *q = httpclient_requestcreate(c, "GET", "/x");
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(httpclient_addheader(q, "A", "b"), 0);
  // httpclient_sendhead was not called, so ending the request is what puts the head on the wire.
  EXPECT_EQ(httpclient_requestend(q), 0);
  httpclient_requestfree(q);
  EXPECT_EQ(m.out, "GET /x HTTP/1.1\r\nHost: h:30080\r\nA: b\r\n\r\n");
  EXPECT_TRUE(c->head == 0);

  // A chunked body: one chunk per flush of the body stream, then the last chunk.
  m.out.clear();
  q = httpclient_requestcreate(c, "POST", "/up");
  httpclient_setchunked(q);
  httpclient_setcontentlength(q, 10);  // ignored: the body mode is chosen
  EXPECT_EQ(httpclient_sendhead(q), 0);
  std::string big = pattern(300);
  stream_write(q->body, "hello", 5);
  stream_flush(q->body);
  // Not flushed by hand: httpclient_requestend has to push these 300 bytes out as a chunk of their
  // own, with the size in hex (300 is 12c), before the closing zero chunk.
  stream_write(q->body, big.data(), big.size());
  EXPECT_EQ(httpclient_requestend(q), 0);
  httpclient_requestfree(q);
  EXPECT_EQ(m.out, "POST /up HTTP/1.1\r\nHost: h:30080\r\nTransfer-Encoding: chunked\r\n\r\n"
                   "5\r\nhello\r\n12c\r\n" + big + "\r\n0\r\n\r\n");

  // A declared length: bytes beyond it are dropped; too few is a failure.
  m.out.clear();
  // HEAD also sets c->head, checked below. The client has to remember the method because the
  // answer to a HEAD may declare a length that no body follows.
  q = httpclient_requestcreate(c, "HEAD", "/h");
  httpclient_setcontentlength(q, 4);
  httpclient_sendhead(q);
  // The write itself reports success because the bytes only land in the stream's buffer. The limit
  // of 4 shows when the stream is flushed at the end of the request, hence the -1 on the next line
  // and "abcd" on the wire.
  EXPECT_EQ(stream_write(q->body, "abcdef", 6), 6u);  // buffered
  EXPECT_EQ(httpclient_requestend(q), -1);           // the body stream took only 4
  httpclient_requestfree(q);
  EXPECT_EQ(m.out, "HEAD /h HTTP/1.1\r\nHost: h:30080\r\nContent-Length: 4\r\n\r\nabcd");
  EXPECT_EQ(c->head, 1);
  m.out.clear();
  q = httpclient_requestcreate(c, "PUT", "/p");
  httpclient_setcontentlength(q, 4);
  httpclient_sendhead(q);
  // Two of the four declared bytes. The head is already sent by then, so the shortfall can only be
  // reported, not repaired.
  stream_write(q->body, "ab", 2);
  EXPECT_EQ(httpclient_requestend(q), -1);
  EXPECT_EQ(httpclient_requestend(q), -1);  // once only
  httpclient_requestfree(q);
  EXPECT_EQ(m.out, "PUT /p HTTP/1.1\r\nHost: h:30080\r\nContent-Length: 4\r\n\r\nab");
  httpclient_free(c);
  EXPECT_EQ(m.closed, 1);
}

// Text from the caller goes into the request head, where a line break would start a new header and
// a space would split the request line. The client refuses such input instead of escaping it. The
// comparison of m.out at the end also proves that none of the refused calls left bytes behind.
TEST(Httpclient, InjectionIsRefused) {
  Env e;
  Mem m;
  EXPECT_EQ(httpclient_create(e.sys, &m, mem_read, mem_write, mem_close, "h\r\nX: y", "80"), nullptr);
  // A bare line feed is refused like CR LF, since the parser of the peer may accept either as the
  // end of a line; the response tests show this client doing so.
  EXPECT_EQ(httpclient_create(e.sys, &m, mem_read, mem_write, mem_close, "h", "80\n"), nullptr);
  EXPECT_EQ(httpclient_connecttcp(e.sys, "127.0.0.1\r\nX: y", "80"), nullptr);
  httpclient *c = httpclient_create(e.sys, &m, mem_read, mem_write, mem_close, "h", "80");
  for (const char *path : {"/a\r\nX: y", "/a b", "", "/a\n"}) EXPECT_EQ(httpclient_requestcreate(c, "GET", path), nullptr);
  for (const char *method : {"GET /x HTTP/1.1\r\n", "G T", ""})
    EXPECT_EQ(httpclient_requestcreate(c, method, "/"), nullptr);
  httprequest *q = httpclient_requestcreate(c, "GET", "/");
  EXPECT_EQ(httpclient_addheader(q, "X", "v\r\nEvil: 1"), -1);
  EXPECT_EQ(httpclient_addheader(q, "X", "v\nEvil: 1"), -1);
  EXPECT_EQ(httpclient_addheader(q, "X\r\nEvil", "1"), -1);
  // A colon ends a header's name, so it is refused there, while the value further down may contain
  // one.
  EXPECT_EQ(httpclient_addheader(q, "X: y", "1"), -1);
  EXPECT_EQ(httpclient_addheader(q, "", "1"), -1);
  EXPECT_EQ(httpclient_addheader(q, "Ok", "a value: with colon"), 0);
  httpclient_requestfree(q);
  EXPECT_EQ(m.out, "GET / HTTP/1.1\r\nHost: h:80\r\nOk: a value: with colon\r\n\r\n");
  httpclient_free(c);
}

TEST(Httpclient, HeaderLists) {
  Env e;
  httpheaders h;
  ASSERT_EQ(httpclient_headersinit(&h, e.sys), 0);
  // Header i has a value of 10 * i characters, so N0 is empty, N1 has 10 and N49 has 490. Growing
  // lengths make a mix-up between entries visible.
  for (int i = 0; i < 50; ++i)
    ASSERT_EQ(httpclient_headersaddstr(&h, ("N" + std::to_string(i)).c_str(), std::string(i * 10, 'v').c_str()), 0);
  // The count is of strings, not of pairs: 50 names plus 50 values.
  EXPECT_EQ(httpclient_headerscount(&h), 100u);
  const char *n = nullptr, *v = nullptr;
  // The index does count pairs, so 49 is the last valid one and 50 gives 0.
  ASSERT_EQ(httpclient_getheader(&h, 49, &n, &v), 1);
  EXPECT_STREQ(n, "N49");
  EXPECT_EQ(std::string(v), std::string(490, 'v'));
  EXPECT_EQ(httpclient_getheader(&h, 50, &n, &v), 0);
  EXPECT_EQ(httpclient_hasheader(&h, "N7"), 1);
  EXPECT_EQ(httpclient_hasheader(&h, "n7"), 0);  // case counts
  ASSERT_EQ(httpclient_findheader(&h, "N1", &v), 1);
  EXPECT_STREQ(v, "vvvvvvvvvv");
  httpclient_headersclear(&h);
  EXPECT_EQ(httpclient_headerscount(&h), 0u);
  EXPECT_EQ(httpclient_findheader(&h, "N1", &v), 0);
  httpclient_headersfree(&h);
}

// Reads one response from the given bytes; returns what it found.
struct Parsed {
  // Stays false when httpclient_readresponse returned null, and the other fields then keep their
  // defaults.
  bool ok = false;
  int32_t status = 0;
  std::string reason, body;
  bool hasbody = false;
  // Whether the body ended before its declared length or its last chunk, or was malformed. The
  // response itself still counts as ok, because its head was good.
  bool failed = false;
};
// Runs one response through a fresh client and transport, so no state carries over between cases.
// Everything needed is copied into Parsed before the response is freed, and a refused response
// passes null to httpclient_responsefree.
Parsed parse(sysenv *sys, const std::string &bytes, size_t chunk = 1u << 30) {
  Mem m;
  m.in = bytes;
  m.chunk = chunk;
  httpclient *c = httpclient_create(sys, &m, mem_read, mem_write, mem_close, "h", "1");
  Parsed p;
  httpresponse *r = httpclient_readresponse(c);
  if (r) {
    p.ok = true;
    p.status = r->status;
    p.reason = r->reason;
    p.hasbody = r->body != nullptr;
    p.body = readbody(r);
    // Asked only after the body has been read to its end, because a truncated body is not known to
    // be short until the data runs out.
    p.failed = httpclient_bodyfailed(r);
  }
  httpclient_responsefree(r);
  httpclient_free(c);
  return p;
}

TEST(Httpclient, ResponseParsing) {
  Env e;
  struct Case {
    const char *bytes;
    // Rows with false give only the bytes; the remaining members are zero-initialized, so reason
    // and body are null pointers there. Refusals cover other versions than 1.1, status codes
    // outside 100 to 599, repeated or unparsable lengths, a length together with chunking, and
    // transfer codings other than plain chunked.
    bool ok;
    int32_t status;
    const char *reason;
    // False for statuses without a body, such as 204 and 100, and also for a declared length of 0,
    // where the client gives a null body rather than an empty stream.
    bool hasbody;
    // The bytes delivered up to the end or the failure. A chunk of 5 that stops after "hel" still
    // yields "hel", but the chunk size 7fffffff yields nothing, although "hello" follows it.
    const char *body;
    bool failed;
  } cases[] = {
      {"HTTP/1.1 204 No Content\r\n\r\n", true, 204, "No Content", false, "", false},
      {"HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx", false},
      {"HTTP/1.1 99 Low\r\n\r\n", false},
      {"HTTP/1.1 600 High\r\n\r\n", false},
      {"HTTP/1.1 2000 High\r\n\r\n", false},
      {"HTTP/1.1 OK\r\n\r\n", false},
      {"", false},
      {"HTTP/1.1 100 Continue\r\n\r\n", true, 100, "Continue", false, "", false},
      {"HTTP/1.1   599   Odd  one  \r\n\r\n", true, 599, "Odd  one  ", false, "", false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", true, 200, "OK", true, "hello", false},
      {"HTTP/1.1 200 OK\nContent-Length:3\n\nabcdef", true, 200, "OK", true, "abc", false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true, 200, "OK", false, "", false},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", true, 200, "OK", true,
       "hello", false},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\nA\r\n0123456789\r\n0\r\n\r\n", true,
       200, "OK", true, "hello0123456789", false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nx", false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n", false},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 1\r\n\r\n", false},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", false},
      {"HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n", false},
      {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n", false},
      // Bodies that end early are reported.
      {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", true, 200, "OK", true, "short", true},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n", true, 200, "OK", true, "",
       true},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7fffffff\r\nhello", true, 200, "OK", true, "", true},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloXX0\r\n\r\n", true, 200, "OK", true, "hello",
       true},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", true, 200, "OK", true, "hel", true},
  };
  for (const Case &c : cases) {
    // Each case runs with unlimited, 1-byte and 3-byte reads. At 1 byte every CR LF pair, header
    // name and chunk size is split between reads, so the result must not depend on how the bytes
    // arrive.
    for (size_t chunk : {(size_t)1 << 30, (size_t)1, (size_t)3}) {
      Parsed p = parse(e.sys, c.bytes, chunk);
      ASSERT_EQ(p.ok, c.ok) << c.bytes;
      // Needed, not just a shortcut: the expected reason and body are null in refused rows and
      // must not be compared with strings.
      if (!c.ok) continue;
      EXPECT_EQ(p.status, c.status) << c.bytes;
      EXPECT_EQ(p.reason, c.reason) << c.bytes;
      EXPECT_EQ(p.hasbody, c.hasbody) << c.bytes;
      EXPECT_EQ(p.body, c.body) << c.bytes;
      EXPECT_EQ(p.failed, c.failed) << c.bytes;
    }
  }
}

TEST(Httpclient, HeadersOfResponses) {
  Env e;
  Mem m;
  // Four header lines: one padded with spaces, one without a colon, one with no value, and the
  // length that frames "ok".
  m.in = "HTTP/1.1 200 OK\r\nX-A:   spaced value   \r\nNoColonLine\r\nEmpty:\r\nContent-Length: 2\r\n\r\nok";
  httpclient *c = httpclient_create(e.sys, &m, mem_read, mem_write, mem_close, "h", "1");
  httpresponse *r = httpclient_readresponse(c);
  ASSERT_NE(r, nullptr);
  const char *v = nullptr;
  ASSERT_EQ(httpclient_findheader(&r->headers, "X-A", &v), 1);
  EXPECT_STREQ(v, "spaced value");
  ASSERT_EQ(httpclient_findheader(&r->headers, "Empty", &v), 1);
  EXPECT_STREQ(v, "");
  // A line without a colon is kept whole as a name, line ending included, so the lookup must
  // contain the CR LF too.
  EXPECT_EQ(httpclient_hasheader(&r->headers, "NoColonLine\r\n"), 1);
  // Four lines with a name and a value each; the line without a colon counts as two strings as
  // well.
  EXPECT_EQ(httpclient_headerscount(&r->headers), 8u);
  EXPECT_EQ(readbody(r), "ok");
  httpclient_responsefree(r);
  httpclient_free(c);
}

TEST(Httpclient, LimitsOnLinesAndHeads) {
  Env e;
  // The value alone is as long as the line limit, so the name and line ending push the line over
  // it.
  std::string longline = "HTTP/1.1 200 OK\r\nX: " + std::string(HTTPCLIENT_MAXLINE, 'a') + "\r\n\r\n";
  EXPECT_FALSE(parse(e.sys, longline).ok);
  std::string longstatus = "HTTP/1.1 200 " + std::string(HTTPCLIENT_MAXLINE, 'a') + "\r\n\r\n";
  EXPECT_FALSE(parse(e.sys, longstatus).ok);
  // Just under the line limit is fine, and the reason is cut to 63 characters.
  std::string fits = "HTTP/1.1 200 " + std::string(100, 'r') + "\r\nX: " + std::string(HTTPCLIENT_MAXLINE - 10, 'a') +
                     "\r\nContent-Length: 1\r\n\r\nz";
  // The X line measures 3 + (HTTPCLIENT_MAXLINE - 10) + 2 bytes, which is 5 below the limit. The
  // 100-character reason is shortened without the response being refused.
  Parsed p = parse(e.sys, fits);
  EXPECT_TRUE(p.ok);
  EXPECT_EQ(p.reason, std::string(63, 'r'));
  EXPECT_EQ(p.body, "z");
  // Here the sum counts, not one line: lines of 1010 bytes are added until the head has reached
  // HTTPCLIENT_MAXHEAD.
  std::string many = "HTTP/1.1 200 OK\r\n";
  while (many.size() < (size_t)HTTPCLIENT_MAXHEAD) many += "X-Many: " + std::string(1000, 'm') + "\r\n";
  many += "\r\n";
  EXPECT_FALSE(parse(e.sys, many).ok);
}

TEST(Httpclient, SequencesOnOneConnection) {
  Env e;
  Mem m;
  // Five responses back to back with nothing between them. The client must find where each ends,
  // since one byte too many or too few would spoil the next status line.
  m.in = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n"  // answer to HEAD: no body
         "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nunread"
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"
         "HTTP/1.1 201 Created\r\nConnection: close\r\nContent-Length: 3\r\n\r\nbye"
         "HTTP/1.1 200 never read\r\n\r\n";
  httpclient *c = httpclient_create(e.sys, &m, mem_read, mem_write, mem_close, "h", "1");
  httprequest *q = httpclient_requestcreate(c, "HEAD", "/");
  // Freeing a request that was not ended also completes it; the tests against the real server rely
  // on this to get an answer. What matters here is that the client notes the HEAD.
  httpclient_requestfree(q);
  httpresponse *r = httpclient_readresponse(c);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->body, nullptr);
  httpclient_responsefree(r);
  // The GET clears the HEAD mark, so the next response's length is taken to announce a body again.
  httpclient_requestfree(httpclient_requestcreate(c, "GET", "/"));
  r = httpclient_readresponse(c);
  ASSERT_NE(r, nullptr);
  httpclient_responsefree(r);  // the unread body is consumed
  r = httpclient_readresponse(c);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(readbody(r), "abc");
  httpclient_responsefree(r);
  r = httpclient_readresponse(c);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->status, 201);
  httpclient_responsefree(r);  // closes the connection
  EXPECT_EQ(m.closed, 1);
  EXPECT_EQ(c->in, nullptr);
  // A fifth response is still waiting in m.in, but after "Connection: close" the client must
  // neither read it nor accept a new request.
  EXPECT_EQ(httpclient_readresponse(c), nullptr);
  EXPECT_EQ(httpclient_requestcreate(c, "GET", "/"), nullptr);
  // Freeing a client whose connection is already closed must not call mem_close again; the count
  // stays 1.
  httpclient_free(c);
  EXPECT_EQ(m.closed, 1);
}

// Repeats a whole exchange, making the nth allocation fail with n rising by one each round, until
// a round finishes without reaching its failure. By then each allocation of the exchange has
// failed once. The limit of 60 only stops the loop if that never happens, and completed then
// reports it.
TEST(Httpclient, OutOfMemory) {
  bool completed = false;
  for (int64_t n = 1; n < 60; ++n) {
    lyraxtest::FailAlloc fa;
    sysenv *sys = sysenv_create(1, 0, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                                lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
    ASSERT_NE(sys, nullptr);
    // Taken after sysenv_create, so the sysenv's own allocations belong to the baseline and only
    // what the client leaves behind counts as a leak.
    int64_t live = fa.live;
    // Counted from the current total, so n = 1 hits the first allocation made by the client code,
    // not one of the sysenv's.
    fa.fail_at = fa.count + n;
    Mem m;
    m.in = "HTTP/1.1 200 OK\r\nX-Long: " + std::string(2000, 'x') +
           "\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n";
    httpclient *c = httpclient_create(sys, &m, mem_read, mem_write, mem_close, "h", "1");
    bool whole = false;
    if (c) {
      httprequest *q = httpclient_requestcreate(c, "POST", "/");
      // Remains -1 when no request could be made, so such a round can't count as whole.
      int32_t rc = -1;
      if (q) {
        for (int i = 0; i < 40; ++i) httpclient_addheader(q, "H", std::string(100, 'h').c_str());
        httpclient_setchunked(q);
        httpclient_sendhead(q);
        // The body stream may be missing when an earlier step ran out of memory.
        if (q->body) stream_write(q->body, "data", 4);
        rc = httpclient_requestend(q);
        httpclient_requestfree(q);
      }
      // Tried even after a failed request: the answer is already in memory, so the allocations
      // made while reading get their turn as well.
      httpresponse *r = httpclient_readresponse(c);
      whole = rc == 0 && r && readbody(r) == "hello";
      httpclient_responsefree(r);
      httpclient_free(c);
    }
    // Either the exchange was complete or an allocation really failed. Losing data without a
    // failed allocation would be an error.
    EXPECT_TRUE(whole || fa.failed) << n;
    // Checked after the response and client are freed but before the sysenv goes, to match the
    // point where live was recorded.
    EXPECT_EQ(fa.live, live) << n;
    sysenv_delete(&sys);
    if (!fa.failed) {
      EXPECT_TRUE(whole);
      completed = true;
      break;
    }
  }
  EXPECT_TRUE(completed);
}

// ---------------------------------------------------------------- real sockets

// A listening socket on 127.0.0.1 with an ephemeral port.
int listenloopback(int *port) {
  // Close-on-exec keeps the listening socket out of programs the test process starts, such as the
  // Python server.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  if (fd < 0 || bind(fd, (struct sockaddr *)&a, sizeof a) != 0 || listen(fd, 4) != 0) return -1;
  // With port 0 the kernel picks a free port at bind, so the number has to be read back and
  // converted from network byte order.
  socklen_t len = sizeof a;
  getsockname(fd, (struct sockaddr *)&a, &len);
  *port = ntohs(a.sin_port);
  return fd;
}

// Uses the steady clock, which adjustments of the system time do not move.
double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

TEST(HttpclientSocket, SilentAndStallingPeersTimeOut) {
  Env e;
  int port = 0;
  int lfd = listenloopback(&port);
  ASSERT_GE(lfd, 0);
  std::string service = std::to_string(port);
  std::atomic<bool> done{false};
  // The peer accepts two connections: the first it never answers, the second
  // gets a head and part of the body, then nothing more.
  std::thread peer([&] {
    // -1 marks a connection that was not accepted, so the closing loop skips it.
    int fds[2] = {-1, -1};
    for (int k = 0; k < 2; ++k) {
      fds[k] = accept(lfd, nullptr, nullptr);
      if (fds[k] < 0) break;
      if (k == 1) {
        char buf[4096];
        (void)!recv(fds[k], buf, sizeof buf, 0);
        // Promises 100 bytes and sends 3, which leaves the client waiting for 97 that don't come.
        const char *reply = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc";
        (void)!send(fds[k], reply, strlen(reply), MSG_NOSIGNAL);
      }
    }
    // Bounded: the test sets done long before this runs out.
    for (int i = 0; i < 200 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The sockets are closed only here. Closing them earlier would give the client an end of
    // stream instead of silence, and no timeout would be tested.
    for (int fd : fds)
      if (fd >= 0) close(fd);
  });

  httpclient *c = httpclient_connecttcptimed(e.sys, "127.0.0.1", service.c_str(), 2000, 300);
  ASSERT_NE(c, nullptr);
  httpclient_requestfree(httpclient_requestcreate(c, "GET", "/silent"));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(httpclient_readresponse(c), nullptr);
  // Generous for a slow machine, yet well under the 10 seconds (200 * 50 ms) the peer holds on, so
  // a return caused by the peer closing would not pass.
  EXPECT_LT(seconds(t0), 3.0);
  // A null response can also mean malformed input or a closed connection; this tells the timeout
  // apart.
  EXPECT_EQ(httpclient_timedout(c), 1);
  httpclient_free(c);

  c = httpclient_connecttcptimed(e.sys, "127.0.0.1", service.c_str(), 2000, 300);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(httpclient_settimeout(c, 250), 1);
  httpclient_requestfree(httpclient_requestcreate(c, "GET", "/stall"));
  httpresponse *r = httpclient_readresponse(c);
  // The head arrived complete, so there is a response; the stall only hits while its body is read.
  ASSERT_NE(r, nullptr);
  t0 = std::chrono::steady_clock::now();
  // The three bytes that did arrive are handed over before the failure is reported.
  EXPECT_EQ(readbody(r), "abc");
  EXPECT_LT(seconds(t0), 3.0);
  EXPECT_EQ(httpclient_bodyfailed(r), 1);
  EXPECT_EQ(httpclient_timedout(c), 1);
  httpclient_responsefree(r);  // out of step: closes the connection
  EXPECT_EQ(c->in, nullptr);
  httpclient_free(c);
  // Set before the join, which would otherwise last until the peer's own limit runs out.
  done = true;
  peer.join();
  // Closed only after the join, as the peer thread uses this descriptor, and before the last
  // connect, which needs the port to be unused.
  close(lfd);

  // Nobody listens any more: the connection is refused at once.
  EXPECT_EQ(httpclient_connecttcptimed(e.sys, "127.0.0.1", service.c_str(), 2000, 300), nullptr);
}

// The server's script. The path selects the answer: sized or chunked patterns, a bare status, the
// request headers echoed as text, or a closing connection; POST echoes the body. HEAD shares
// do_GET, with plain() leaving out the data but keeping its length. Chunks of 4093 bytes avoid
// ending on round offsets. The port and pid line is flushed because stdout is a pipe and
// PyServer::start waits for it.
const char *kServer = R"PY(
import sys, os, threading, http.server

def pattern(n):
    block = bytes(range(251))
    return (block * (n // 251 + 1))[:n]

class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def readbody(self):
        if self.headers.get("Transfer-Encoding", "") == "chunked":
            out = bytearray()
            while True:
                n = int(self.rfile.readline(100).split(b";")[0], 16)
                if n == 0:
                    self.rfile.readline(100)
                    return bytes(out)
                out += self.rfile.read(n)
                self.rfile.readline(100)
        return self.rfile.read(int(self.headers.get("Content-Length", "0")))
    def plain(self, code, data, extra=()):
        self.send_response(code)
        for k, v in extra:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)
    def chunked(self, data, piece):
        self.send_response(200)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        for i in range(0, len(data), piece):
            part = data[i:i + piece]
            self.wfile.write(b"%x\r\n" % len(part) + part + b"\r\n")
        self.wfile.write(b"0\r\n\r\n")
    def do_GET(self):
        parts = self.path.split("/")
        if parts[1] == "size":
            self.plain(200, pattern(int(parts[2])), [("X-Size", parts[2])])
        elif parts[1] == "chunked":
            self.chunked(pattern(int(parts[2])), 4093)
        elif parts[1] == "status":
            code = int(parts[2])
            if code in (204, 304):
                self.send_response(code)
                self.end_headers()
            else:
                self.plain(code, b"")
        elif parts[1] == "headers":
            text = "".join("%s: %s\n" % (k, v) for k, v in self.headers.items())
            self.plain(200, text.encode())
        elif parts[1] == "close":
            self.plain(200, b"bye", [("Connection", "close")])
            self.close_connection = True
        else:
            self.plain(404, b"no such thing")
    do_HEAD = do_GET
    def do_POST(self):
        data = self.readbody()
        if self.path == "/echochunked":
            self.chunked(data, 1000)
        else:
            self.plain(200, data, [("X-Received", str(len(data)))])

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
server.daemon_threads = True
threading.Timer(120, lambda: os._exit(0)).start()  # never outlive the test
print(server.server_address[1], os.getpid(), flush=True)
server.serve_forever()
)PY";

// Owns the child process, its pipe and a temporary directory. start() can stop at any step, so the
// destructor undoes only what the fields show was reached.
struct PyServer {
  FILE *pipe = nullptr;
  int port = 0;
  int pid = 0;
  std::string dir;
  bool start() {
    if (access("/usr/bin/python3", X_OK) != 0) return false;
    dir = lyraxtest::temp_dir("httpsrv");
    // The temporary stream is closed at the end of this statement, so the script is fully on disk
    // before Python is started.
    std::ofstream(dir + "/server.py") << kServer;
    // exec replaces the shell popen starts, so pclose waits for Python itself.
    pipe = popen(("exec /usr/bin/python3 " + dir + "/server.py").c_str(), "r");
    if (!pipe) return false;
    // Blocks until the script prints its line, which happens after the server socket is bound, so
    // clients can connect as soon as this returns true. If the script dies first, the read hits
    // end of file and the result is false.
    return fscanf(pipe, "%d %d", &port, &pid) == 2 && port > 0 && pid > 0;
  }
  ~PyServer() {
    // Must come before pclose, which waits for a process that serves forever. The check on pid
    // matters: kill with 0 would signal the test's own process group.
    if (pid > 0) kill(pid, SIGTERM);
    if (pipe) pclose(pipe);
    if (!dir.empty()) {
      // rmdir works only on an empty directory, so the script goes first.
      remove((dir + "/server.py").c_str());
      rmdir(dir.c_str());
    }
  }
};

// Shares one server among the tests of the suite, since starting Python is slow, but gives each
// test its own connection, so a test that ends with a closed connection doesn't affect the next.
class HttpclientServer : public testing::Test {
 protected:
  static PyServer *server;
  static void SetUpTestSuite() {
    server = new PyServer;
    // A null server is the sign for SetUp to skip, so a machine without Python skips these tests
    // instead of failing them.
    if (!server->start()) {
      delete server;
      server = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    if (!server) GTEST_SKIP() << "/usr/bin/python3 with http.server is not available";
    service = std::to_string(server->port);
    c = httpclient_connecttcptimed(env.sys, "127.0.0.1", service.c_str(), 5000, 20000);
    ASSERT_NE(c, nullptr);
  }
  // Also runs after a skipped SetUp, when c is still null.
  void TearDown() override { httpclient_free(c); }

  // Sends a request with an optional body (mode 0 none, 1 length, 2 chunked,
  // written in pieces of `piece` bytes) and returns its response.
  httpresponse *exchange(const char *method, const std::string &path, const std::string &body = "", int mode = 0,
                         size_t piece = 777) {
    httprequest *q = httpclient_requestcreate(c, method, path.c_str());
    EXPECT_NE(q, nullptr);
    if (!q) return nullptr;
    if (mode == 1) httpclient_setcontentlength(q, body.size());
    if (mode == 2) httpclient_setchunked(q);
    // The body mode must be chosen before this, because the head announces it, and the body stream
    // is written only after it.
    EXPECT_EQ(httpclient_sendhead(q), 0);
    // Mode 0 writes nothing. Otherwise the last piece is whatever remains: 1025 bytes at 777 go
    // out as 777 and 248. An empty body skips the loop, and with mode 2 only the closing chunk is
    // sent.
    for (size_t i = 0; mode && i < body.size(); i += piece)
      EXPECT_EQ(stream_write(q->body, body.data() + i, std::min(piece, body.size() - i)),
                std::min(piece, body.size() - i));
    EXPECT_EQ(httpclient_requestend(q), 0);
    httpclient_requestfree(q);
    // The caller owns the response and frees it before the next exchange, which also drops any
    // unread body and leaves the connection at the start of the next answer.
    return httpclient_readresponse(c);
  }

  // A member, so it outlives TearDown, where the client using its sysenv is freed.
  Env env;
  std::string service;
  httpclient *c = nullptr;
};
PyServer *HttpclientServer::server = nullptr;

// Empty and single-byte bodies, both sides of 512, one byte past twice 512, and larger ones up to
// 3145745 bytes that need many reads and don't end on a round boundary.
const size_t kSizes[] = {0, 1, 511, 512, 513, 1025, 100000, 3 * 1024 * 1024 + 17};

TEST_F(HttpclientServer, BodiesOfEverySize) {
  for (size_t n : kSizes) {
    httpresponse *r = exchange("GET", "/size/" + std::to_string(n));
    ASSERT_NE(r, nullptr) << n;
    EXPECT_EQ(r->status, 200);
    EXPECT_STREQ(r->reason, "OK");
    const char *v = nullptr;
    ASSERT_EQ(httpclient_findheader(&r->headers, "X-Size", &v), 1);
    EXPECT_EQ(std::string(v), std::to_string(n));
    EXPECT_EQ(r->body != nullptr, n > 0);
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print megabytes of binary data.
    EXPECT_TRUE(readbody(r) == pattern(n)) << n;
    EXPECT_EQ(httpclient_bodyfailed(r), 0);
    httpclient_responsefree(r);

    r = exchange("GET", "/chunked/" + std::to_string(n));
    ASSERT_NE(r, nullptr) << n;
    EXPECT_TRUE(readbody(r) == pattern(n)) << n;
    EXPECT_EQ(httpclient_bodyfailed(r), 0);
    httpclient_responsefree(r);
  }
  EXPECT_NE(c->in, nullptr);  // one connection served them all
}

// Sends every size with a declared length and chunked, and has each echoed back both ways, giving
// 32 exchanges on one connection. Any framing error on either side would upset the exchanges after
// it.
TEST_F(HttpclientServer, RequestBodiesEchoed) {
  for (size_t n : kSizes) {
    std::string body = pattern(n);
    for (int mode : {1, 2}) {
      for (const char *path : {"/echo", "/echochunked"}) {
        // Only the largest size exceeds 100000. Its chunked upload takes 49 writes of up to 65536
        // bytes instead of 4049 of up to 777.
        httpresponse *r = exchange("POST", path, body, mode, mode == 2 && n > 100000 ? 65536 : 777);
        ASSERT_NE(r, nullptr) << n << " " << mode << " " << path;
        EXPECT_EQ(r->status, 200);
        EXPECT_TRUE(readbody(r) == body) << n << " " << mode << " " << path;
        httpclient_responsefree(r);
      }
    }
  }
}

TEST_F(HttpclientServer, StatusCodesHeadAndHeaders) {
  struct Case {
    int code;
    const char *reason;
  } cases[] = {{201, "Created"}, {204, "No Content"}, {404, "Not Found"}, {500, "Internal Server Error"}};
  for (const Case &k : cases) {
    httpresponse *r = exchange("GET", "/status/" + std::to_string(k.code));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->status, k.code);
    EXPECT_STREQ(r->reason, k.reason);
    // The 204 comes without a length and the others with a length of 0; both must give a null
    // body.
    EXPECT_EQ(r->body, nullptr);
    httpclient_responsefree(r);
  }
  // The server declares 1000 bytes but sends none. If the client waited for them, the following
  // exchanges on this connection would fail.
  httpresponse *r = exchange("HEAD", "/size/1000");
  ASSERT_NE(r, nullptr);
  const char *v = nullptr;
  ASSERT_EQ(httpclient_findheader(&r->headers, "Content-Length", &v), 1);
  EXPECT_STREQ(v, "1000");
  EXPECT_EQ(r->body, nullptr);
  httpclient_responsefree(r);

  // An unread body is dropped when its response is freed.
  r = exchange("GET", "/size/200000");
  ASSERT_NE(r, nullptr);
  httpclient_responsefree(r);

  httprequest *q = httpclient_requestcreate(c, "GET", "/headers");
  httpclient_addheader(q, "X-Test", "some value");
  // Sends the head as well, since the request was neither started nor ended explicitly.
  httpclient_requestfree(q);
  r = httpclient_readresponse(c);
  ASSERT_NE(r, nullptr);
  std::string text = readbody(r);
  EXPECT_NE(text.find("X-Test: some value\n"), std::string::npos) << text;
  // The Host header carries the port as given when connecting, in the same form as in
  // RequestBytes.
  EXPECT_NE(text.find("Host: 127.0.0.1:" + service + "\n"), std::string::npos) << text;
  httpclient_responsefree(r);

  r = exchange("GET", "/nothing");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(readbody(r), "no such thing");
  httpclient_responsefree(r);

  // Comes last because the connection can't be used afterwards.
  r = exchange("GET", "/close");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(readbody(r), "bye");
  httpclient_responsefree(r);
  EXPECT_EQ(c->in, nullptr);  // the server asked to close
}

}  // namespace
