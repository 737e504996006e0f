// HTTP/1.1 client over a callback transport, with a TCP socket transport.
#include "cpub/httpclient.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "cpub/ioutils.h"
#include "cpub/stream.h"
#include "cpub/sysenv.h"

namespace {

// The connection's two streams use the first size, the body streams and the drain loop the second.
// The head line buffer starts at kInitialLine and doubles on demand.
constexpr uint64_t kStreamBuffer = 1024;
constexpr uint64_t kBodyBuffer = 512;
constexpr uint64_t kInitialLine = 512;
constexpr uint64_t kMaxChunkLine = 4096;  // a chunk-size line with its extensions

// ---------------------------------------------------------------- checks

// Text that may stand in the request line or a header value: no CR or LF.
bool framingsafe(const char *text) { return text && !strpbrk(text, "\r\n"); }

// A request-line token (method or path): not empty, no blank, CR, LF or
// other control character.
bool tokensafe(const char *text) {
  if (!text || !*text) return false;
  // Unsigned bytes matter here: with a signed char, bytes from 0x80 up would be negative and fail
  // the comparison with the blank, so UTF-8 text would be refused.
  for (const unsigned char *p = (const unsigned char *)text; *p; ++p)
    if (*p <= ' ' || *p == 0x7F) return false;
  return true;
}

// A header name: not empty, no colon, blank or control character.
bool namesafe(const char *name) { return tokensafe(name) && !strchr(name, ':'); }

// ---------------------------------------------------------------- time

int64_t nowms() {
  // The monotonic clock keeps deadlines right when the wall clock is set while a wait is running.
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Waits until fd is ready for events; 1 ready, 0 timed out, -1 error.
int32_t waitfor(int fd, short events, int32_t ms) {
  // A fixed deadline, not a restarted period, keeps repeated signals from stretching the wait:
  // after EINTR the loop polls again with just the time left. With ms of zero or less there is no
  // deadline and poll waits without limit.
  int64_t deadline = ms > 0 ? nowms() + ms : 0;
  for (;;) {
    struct pollfd p;
    p.fd = fd;
    p.events = events;
    p.revents = 0;
    int wait = -1;
    if (ms > 0) {
      int64_t left = deadline - nowms();
      if (left <= 0) return 0;
      wait = left > 1000000000 ? 1000000000 : (int)left;
    }
    int r = poll(&p, 1, wait);
    // An error or hang-up on the descriptor also counts as ready, since poll reports those
    // unasked; the caller's next recv, send or getsockopt then shows what happened.
    if (r > 0) return 1;
    if (r == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

// Connects a socket with a time-out; the socket is blocking again afterwards.
bool connectwithin(int fd, const struct sockaddr *addr, socklen_t len, int32_t ms) {
  // Non-blocking mode makes connect return at once, so that the time limit can be applied by
  // waitfor. The old flags are kept to be put back at the end, on success and on failure.
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return false;
  bool ok = false;
  if (connect(fd, addr, len) == 0) {
    ok = true;
  } else if (errno == EINPROGRESS || errno == EINTR) {
    // After EINPROGRESS or EINTR the connection attempt goes on in the background, so connect is
    // not called again. The socket turns writable when the attempt ends either way, and SO_ERROR
    // then tells success (0) from failure.
    if (waitfor(fd, POLLOUT, ms) == 1) {
      int err = 0;
      socklen_t elen = sizeof err;
      ok = getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &elen) == 0 && err == 0;
    }
  }
  if (fcntl(fd, F_SETFL, flags) < 0) ok = false;
  return ok;
}

// ---------------------------------------------------------------- body states

struct lengthstate {
  // One type serves both directions: lengthwrite counts remaining down for a request, lengthread
  // for a response. The bytes themselves pass through s, which the connection owns and this state
  // merely borrows.
  sysenv *sys;
  stream *s;  // the connection's stream
  uint64_t remaining;
  int32_t failed;
  int32_t excess;  // the caller offered more than the declared length
};

// chunkleft and done are used by chunkread alone, where chunkleft carries a partly read chunk over
// to the next call. chunkwrite needs just s and failed.
struct chunkstate {
  sysenv *sys;
  stream *s;
  uint64_t chunkleft;
  int32_t done;    // the last chunk was read, or the body failed
  int32_t failed;
};

// Request body with a declared length: passes at most the declared bytes on.
uint64_t lengthwrite(void *h, const void *bytes, uint64_t count) {
  auto *st = static_cast<lengthstate *>(h);
  // With 10 bytes remaining and 15 offered, 10 are written, excess is set and 10 is returned. The
  // excess is reported later by finishlength, so the peer does not receive bytes beyond the
  // declared length.
  uint64_t take = count < st->remaining ? count : st->remaining;
  if (take < count) st->excess = 1;
  if (!take) return 0;
  uint64_t w = stream_write(st->s, bytes, take);
  st->remaining -= w;
  if (w < take) st->failed = 1;
  return w;
}

// Request body in chunks: one chunk per call, flushed at once.
uint64_t chunkwrite(void *h, const void *bytes, uint64_t count) {
  auto *st = static_cast<chunkstate *>(h);
  if (st->failed) return 0;
  // A chunk of size zero would mark the end of the body, so an empty write must send nothing.
  if (!count) return 0;
  char size[24];
  int32_t n = 0;
  char tmp[24];
  uint64_t v = count;
  // The hex digits come out lowest first and are then reversed: a count of 300 puts "c21" in tmp
  // and sends "12c" as the size line.
  do {
    tmp[n++] = "0123456789abcdef"[v & 15];
    v >>= 4;
  } while (v);
  for (int32_t i = 0; i < n; ++i) size[i] = tmp[n - 1 - i];
  size[n++] = '\r';
  size[n++] = '\n';
  // Size line, data and closing CR LF must all get through; after a partial chunk the peer can no
  // longer find the next size line, so failed is set for good and later writes are turned away.
  if (stream_write(st->s, size, (uint64_t)n) != (uint64_t)n || stream_write(st->s, bytes, count) != count ||
      stream_write(st->s, "\r\n", 2) != 2 || stream_flush(st->s) != 0) {
    st->failed = 1;
    return 0;
  }
  return count;
}

// Response body with a declared length.
uint64_t lengthread(void *h, void *buffer, uint64_t capacity) {
  auto *st = static_cast<lengthstate *>(h);
  if (st->failed || !st->remaining || !capacity) return 0;
  // Reading stops at the declared length even if the caller has more room, because the bytes
  // behind it in the connection's stream belong to the next response.
  uint64_t want = capacity < st->remaining ? capacity : st->remaining;
  uint64_t got = stream_read(st->s, buffer, want);
  if (!got) st->failed = 1;  // the peer ended, failed or fell silent inside the body
  st->remaining -= got;
  return got;
}

// Reads one line (with its line end) of at most max bytes into buf; the
// rest of a longer line is consumed. Returns the length, or -1 when the line
// was longer than max or the input ended before a line feed.
int64_t readshortline(stream *s, char *buf, uint64_t max, bool needlf) {
  uint64_t n = stream_getline(s, buf, max + 1);
  // A line feed decides success. Without one, a count below max is taken as the end of input and a
  // count of max as a line that goes on. For max 2 this accepts "\n" and "\r\n" but not "ab".
  if (n && buf[n - 1] == '\n') return (int64_t)n;
  if (n < max) return needlf ? -1 : (int64_t)n;  // the input ended
  return -1;
}

bool ishex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Response body in chunks.
uint64_t chunkread(void *h, void *buffer, uint64_t capacity) {
  auto *st = static_cast<chunkstate *>(h);
  if (st->done || !capacity) return 0;
  unsigned char *dst = static_cast<unsigned char *>(buffer);
  uint64_t total = 0;
  char line[kMaxChunkLine + 1];
  // Fills the caller's buffer across chunk borders. A failure part way still returns the bytes
  // already copied; it is recorded in failed, and since done is set too, the next call returns 0.
  // A caller must therefore check httpclient_bodyfailed to tell a cut body from a complete one.
  while (total < capacity) {
    if (st->chunkleft == 0) {
      int64_t n = readshortline(st->s, line, kMaxChunkLine, true);
      uint64_t size = 0;
      int32_t digits = 0;
      // Parsing stops at the first character that is no hex digit, so a chunk extension is
      // skipped: "1A;x=1" gives 16 * 1 + 10 = 26. Setting bit 0x20 folds the letters to lower
      // case.
      for (int64_t i = 0; n > 0 && i < n && ishex(line[i]); ++i, ++digits) {
        char c = line[i];
        size = 16 * size + (uint64_t)(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        // Leaving the loop as soon as the limit is reached keeps size far below 64-bit overflow
        // however many digits follow; the test after the loop then fails the body.
        if (size >= 0x7FFFFFFF) break;
      }
      if (n <= 0 || digits == 0 || size >= 0x7FFFFFFF) {
        st->failed = 1;
        st->done = 1;
        break;
      }
      // A size of zero ends the body. The line end after it has to be consumed as well, or it
      // would stand in front of the next status line.
      if (size == 0) {
        // The last chunk: its empty line ends the body.
        if (stream_getc(st->s) == '\r') stream_getc(st->s);
        st->done = 1;
        break;
      }
      st->chunkleft = size;
    }
    uint64_t want = capacity - total < st->chunkleft ? capacity - total : st->chunkleft;
    uint64_t got = stream_read(st->s, dst + total, want);
    if (!got) {
      st->failed = 1;
      st->done = 1;
      break;
    }
    total += got;
    st->chunkleft -= got;
    if (st->chunkleft == 0) {
      // Each chunk's data is followed by a line end that does not count towards its size. Anything
      // else there means that the sizes and the data disagree, and no later chunk border could be
      // relied on.
      int64_t n = readshortline(st->s, line, 2, true);
      if (n < 0 || !(n == 1 || (n == 2 && line[0] == '\r'))) {
        st->failed = 1;
        st->done = 1;
        break;
      }
    }
  }
  return total;
}

// ---------------------------------------------------------------- lines

// Reads one line of the response head into the connection's line buffer,
// growing it up to the line limit. Returns the length (0 at the end of
// input), or -1 when the line is too long or memory is short.
int64_t readheadline(httpclient *c) {
  // n counts what the line holds so far, and each round appends at that offset. A 700-byte line
  // first fills 511 bytes of the 512-byte buffer, which then grows to 1024 and takes the rest.
  // Growth may move c->line, so callers must fetch the pointer again after each call.
  uint64_t n = 0;
  for (;;) {
    n += stream_getline(c->in, c->line + n, c->linecap - n);
    // A buffer that is not full and has no line feed at its end means that the input stopped
    // there; the partial line is returned with its length.
    if (n == 0 || c->line[n - 1] == '\n' || n < c->linecap - 1) return (int64_t)n;
    if (c->linecap >= HTTPCLIENT_MAXLINE) return -1;
    uint64_t cap = 2 * c->linecap;
    char *grown = SYSENV_REALLOC(c->sys, char, c->line, cap);
    if (!grown) return -1;
    c->line = grown;
    c->linecap = cap;
  }
}

bool startswith(const char *text, const char *prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

// The stream goes before its state, because flushing it writes through lengthwrite or chunkwrite,
// which use that state.
void freerequestbody(httprequest *q) {
  sysenv *sys = q->conn->sys;
  if (q->body) {
    if (stream_flush(q->body) != 0) q->failed = 1;
    stream_free(q->body);
    q->body = nullptr;
  }
  if (q->bodystate) SYSENV_FREE(sys, q->bodystate);
}

// Sends the zero-size chunk and the empty line that closes the trailer section. Data still held in
// the request's body stream must be flushed first, or it would land behind the end mark.
int32_t finishchunked(httprequest *q) {
  stream *out = q->conn->out;
  if (stream_write(out, "0\r\n\r\n", 5) != 5 || stream_flush(out) != 0) return -1;
  return 0;
}

int32_t finishlength(httprequest *q) {
  if (stream_flush(q->conn->out) != 0) return -1;
  auto *st = static_cast<lengthstate *>(q->bodystate);
  // Too few bytes are as bad as too many: the peer would take the start of the next request for
  // the missing part of this body.
  if (st && (st->failed || st->excess || st->remaining)) return -1;  // the body missed its declared length
  return 0;
}

int32_t finishresponse(httpresponse *r) {
  if (!r->bodystate) return 0;
  // bodystate is untyped and the flag picks the cast, so it must match what
  // httpclient_readresponse allocated. That holds because a head with both a length and chunked
  // coding is refused there. Without a state there was no body to fail.
  if (r->flags & HTTPCLIENT_RESP_CHUNKED) return static_cast<chunkstate *>(r->bodystate)->failed ? -1 : 0;
  return static_cast<lengthstate *>(r->bodystate)->failed ? -1 : 0;
}

}  // namespace

// ---------------------------------------------------------------- socket transport

uint64_t httpclient_sockrecv(void *transport, void *buffer, uint64_t capacity) {
  // End of stream, error and time-out all come back as 0; timedout is what tells the last apart.
  // Signals and spurious readiness lead to another wait, with a fresh ioms period.
  auto *t = static_cast<httpclient_socket *>(transport);
  if (!t || t->fd < 0 || !capacity) return 0;
  for (;;) {
    int32_t w = waitfor(t->fd, POLLIN, t->ioms);
    if (w == 0) t->timedout = 1;
    if (w != 1) return 0;
    ssize_t r = recv(t->fd, buffer, (size_t)capacity, 0);
    if (r > 0) return (uint64_t)r;
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return 0;
  }
}

uint64_t httpclient_socksendall(void *transport, const void *bytes, uint64_t count) {
  auto *t = static_cast<httpclient_socket *>(transport);
  if (!t || t->fd < 0) return 0;
  const char *p = static_cast<const char *>(bytes);
  uint64_t sent = 0;
  // ioms limits each wait for room in the socket buffer, not the whole transfer, so a slow peer
  // that keeps reading does not time out. A result below count means that the rest was not sent.
  while (sent < count) {
    int32_t w = waitfor(t->fd, POLLOUT, t->ioms);
    if (w == 0) t->timedout = 1;
    if (w != 1) break;
    // MSG_NOSIGNAL: a peer that went away gives an error, not SIGPIPE.
    ssize_t r = send(t->fd, p + sent, (size_t)(count - sent), MSG_NOSIGNAL);
    if (r > 0) {
      sent += (uint64_t)r;
    } else if (r < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    } else {
      break;
    }
  }
  return sent;
}

// Also cleans up a half-built transport from httpclient_connecttcptimed, hence the tests for a
// descriptor of -1 and a missing address list.
void httpclient_sockclose(void *transport) {
  auto *t = static_cast<httpclient_socket *>(transport);
  if (!t) return;
  if (t->fd >= 0) close(t->fd);
  if (t->addresses) freeaddrinfo(t->addresses);
  sysenv *sys = t->sys;
  SYSENV_FREE(sys, t);
}

httpclient *httpclient_connecttcp(sysenv *sys, const char *host, const char *service) {
  return httpclient_connecttcptimed(sys, host, service, HTTPCLIENT_DEFAULT_CONNECTMS, HTTPCLIENT_DEFAULT_IOMS);
}

httpclient *httpclient_connecttcptimed(sysenv *sys, const char *host, const char *service, int32_t connectms,
                                       int32_t ioms) {
  // The host and service also go into the Host header, where a line break would start a new header
  // line. The null test inside framingsafe has to come before *host is read.
  if (!framingsafe(host) || !framingsafe(service) || !*host) return nullptr;
  httpclient_socket *t = SYSENV_CALLOC(sys, httpclient_socket, 1);
  if (!t) return nullptr;
  t->sys = sys;
  // The zeroed struct would hold descriptor 0, a valid one, which httpclient_sockclose would close
  // on an early failure.
  t->fd = -1;
  t->ioms = ioms;
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  if (getaddrinfo(host, service, &hints, &t->addresses) != 0) {
    // After a failed getaddrinfo the result pointer is not defined, so it is cleared to keep
    // httpclient_sockclose from freeing it.
    t->addresses = nullptr;
    httpclient_sockclose(t);
    return nullptr;
  }
  // Addresses are tried in the resolver's order until one connects. connectms applies to each
  // attempt: three silent addresses at 5000 ms take about 15 seconds.
  for (struct addrinfo *a = t->addresses; a && t->fd < 0; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (connectwithin(fd, a->ai_addr, a->ai_addrlen, connectms)) {
      int one = 1;
      // Heads and chunks are flushed as they are complete: send them at once.
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      t->fd = fd;
    } else {
      close(fd);
    }
  }
  if (t->fd < 0) {
    httpclient_sockclose(t);
    return nullptr;
  }
  httpclient *c = httpclient_create(sys, t, httpclient_sockrecv, httpclient_socksendall, httpclient_sockclose, host,
                                    service);
  // httpclient_create leaves the handle alone when it fails, so the socket is still owned here. On
  // success it belongs to the connection, and httpclient_close releases it.
  if (!c) httpclient_sockclose(t);
  return c;
}

int32_t httpclient_settimeout(httpclient *c, int32_t ioms) {
  // The read callback identifies the transport: the handle may be cast to httpclient_socket just
  // when it is the socket reader. A new value takes effect from the next wait, and zero or less
  // waits without limit.
  if (!c || !c->handle || c->readfn != httpclient_sockrecv) return 0;
  static_cast<httpclient_socket *>(c->handle)->ioms = ioms;
  return 1;
}

int32_t httpclient_timedout(const httpclient *c) {
  if (!c || !c->handle || c->readfn != httpclient_sockrecv) return 0;
  return static_cast<const httpclient_socket *>(c->handle)->timedout;
}

// ---------------------------------------------------------------- connections

httpclient *httpclient_create(sysenv *sys, void *handle, httpclient_readfn readfn, httpclient_writefn writefn,
                              httpclient_closefn closefn, const char *host, const char *service) {
  if (!readfn || !writefn || !framingsafe(host) || !framingsafe(service)) return nullptr;
  httpclient *c = SYSENV_CALLOC(sys, httpclient, 1);
  if (!c) return nullptr;
  c->sys = sys;
  c->handle = handle;
  c->readfn = readfn;
  c->writefn = writefn;
  c->closefn = closefn;
  // The pointers are kept, not the text, so both strings must outlive the connection;
  // httpclient_sendhead reads them for every request.
  c->host = host;
  c->service = service;
  c->linecap = kInitialLine;
  c->line = SYSENV_ALLOC(sys, char, kInitialLine);
  c->in = stream_create(sys, kStreamBuffer, handle, readfn, nullptr);
  c->out = stream_create(sys, kStreamBuffer, handle, nullptr, writefn);
  if (!c->line || !c->in || !c->out) {
    stream_free(c->in);
    stream_free(c->out);
    if (c->line) SYSENV_FREE(sys, c->line);
    SYSENV_FREE(sys, c);
    return nullptr;
  }
  return c;
}

void httpclient_close(httpclient *c) {
  if (!c) return;
  // The streams work on the handle and so go before it is closed. The cleared pointers make a
  // second close harmless and make new requests and responses return null, while the struct itself
  // stays valid for objects that still refer to it.
  stream_free(c->out);
  stream_free(c->in);
  c->out = nullptr;
  c->in = nullptr;
  if (c->handle && c->closefn) c->closefn(c->handle);
  c->handle = nullptr;
}

void httpclient_free(httpclient *c) {
  if (!c) return;
  // Requests and responses reach the allocator through their conn pointer, so they must be freed
  // before the connection is.
  httpclient_close(c);
  sysenv *sys = c->sys;
  if (c->line) SYSENV_FREE(sys, c->line);
  SYSENV_FREE(sys, c);
}

// ---------------------------------------------------------------- header lists

int32_t httpclient_headersinit(httpheaders *h, sysenv *sys) {
  // A header takes two entries in offsets, name then value, each the position of a NUL-terminated
  // text in pool.
  h->offsets = ioutils_i32veccreate(sys, 20);
  h->pool = ioutils_charveccreate(sys, 1024, __FILE__, __LINE__);
  if (!h->offsets || !h->pool) {
    httpclient_headersfree(h);
    return 1;
  }
  return 0;
}

void httpclient_headersfree(httpheaders *h) {
  if (!h) return;
  ioutils_i32vecfree(h->offsets);
  ioutils_charvecfree(h->pool);
  h->offsets = nullptr;
  h->pool = nullptr;
}

void httpclient_headersclear(httpheaders *h) {
  ioutils_i32vecclear(h->offsets);
  ioutils_charvecclear(h->pool);
}

int32_t httpclient_headersadd(httpheaders *h, const char *name, uint64_t namelen, const char *value,
                              uint64_t valuelen) {
  uint64_t npos = ioutils_charveclen(h->pool), nlen = ioutils_i32veclen(h->offsets);
  // For an empty list, adding "Host" and "a" stores offsets 0 and 5 and the pool bytes "Host",
  // NUL, "a", NUL; the next name starts at 7.
  uint64_t vpos = npos + namelen + 1;
  if (vpos + valuelen + 1 > 0x7FFFFFFF) return 1;  // offsets are 32-bit
  bool ok = ioutils_i32vecpush(h->offsets, (int32_t)npos) && ioutils_charvecappend(h->pool, namelen, name) &&
            ioutils_charvecpush(h->pool, '\0') && ioutils_i32vecpush(h->offsets, (int32_t)vpos) &&
            ioutils_charvecappend(h->pool, valuelen, value) && ioutils_charvecpush(h->pool, '\0');
  if (!ok) {
    // Leave the list as it was.
    ioutils_i32vecresize(h->offsets, nlen);
    ioutils_charvecresize(h->pool, npos);
    return 1;
  }
  return 0;
}

int32_t httpclient_headersaddstr(httpheaders *h, const char *name, const char *value) {
  return httpclient_headersadd(h, name, strlen(name), value, strlen(value));
}

int32_t httpclient_getheader(const httpheaders *h, uint64_t i, const char **name, const char **value) {
  // Entry i needs offsets 2i and 2i + 1, so the test asks for the second. A list already freed
  // yields 0, which ends loops over it. The returned pointers lead into the pool and last no
  // longer than it.
  if (!h || !h->offsets || 2 * i + 1 >= ioutils_i32veclen(h->offsets)) return 0;
  const char *pool = ioutils_charvecdata(h->pool);
  if (name) *name = pool + ioutils_i32vecget(h->offsets, (int64_t)(2 * i));
  if (value) *value = pool + ioutils_i32vecget(h->offsets, (int64_t)(2 * i + 1));
  return 1;
}

int32_t httpclient_findheader(const httpheaders *h, const char *name, const char **value) {
  const char *n = nullptr, *v = nullptr;
  // The comparison is exact, including case, and the first match wins when a name occurs more than
  // once.
  for (uint64_t i = 0; httpclient_getheader(h, i, &n, &v); ++i)
    if (strcmp(n, name) == 0) {
      if (value) *value = v;
      return 1;
    }
  return 0;
}

int32_t httpclient_hasheader(const httpheaders *h, const char *name) { return httpclient_findheader(h, name, nullptr); }

uint64_t httpclient_headerscount(const httpheaders *h) { return h ? ioutils_i32veclen(h->offsets) : 0; }

// ---------------------------------------------------------------- requests

httprequest *httpclient_requestcreate(httpclient *c, const char *method, const char *path) {
  if (!c || !c->out || !tokensafe(method) || !tokensafe(path)) return nullptr;
  httprequest *q = SYSENV_CALLOC(c->sys, httprequest, 1);
  if (!q) return nullptr;
  if (httpclient_headersinit(&q->headers, c->sys)) {
    SYSENV_FREE(c->sys, q);
    return nullptr;
  }
  q->conn = c;
  // Method and path are borrowed too: the path is read when the head is sent, and the method once
  // more in httpclient_requestend.
  q->method = method;
  q->path = path;
  return q;
}

int32_t httpclient_addheader(httprequest *q, const char *name, const char *value) {
  if (!q || q->headsent || !namesafe(name) || !framingsafe(value)) return -1;
  return httpclient_headersaddstr(&q->headers, name, value) ? -1 : 0;
}

void httpclient_setchunked(httprequest *q) {
  // The first body mode chosen stays; later calls to either setter do nothing. The mode is set
  // after its header was stored, so the head and the way the body is written agree.
  if (!q || q->bodymode || q->headsent) return;
  if (httpclient_headersaddstr(&q->headers, "Transfer-Encoding", "chunked") == 0) q->bodymode = HTTPCLIENT_BODY_CHUNKED;
  else
    q->failed = 1;
}

void httpclient_setcontentlength(httprequest *q, uint64_t length) {
  if (!q || q->bodymode || q->headsent) return;
  char text[24];
  uint64_t v = length;
  int32_t n = 0;
  char tmp[24];
  // Digits are produced from the right and reversed below: 305 gives "503" in tmp and "305" in
  // text. The largest 64-bit value has 20 digits, so 24 bytes hold it with its NUL.
  do {
    tmp[n++] = (char)('0' + v % 10);
    v /= 10;
  } while (v);
  for (int32_t i = 0; i < n; ++i) text[i] = tmp[n - 1 - i];
  text[n] = '\0';
  if (httpclient_headersaddstr(&q->headers, "Content-Length", text) == 0) {
    q->bodymode = HTTPCLIENT_BODY_LENGTH;
    q->declared = length;
  } else {
    q->failed = 1;
  }
}

int32_t httpclient_sendhead(httprequest *q) {
  if (!q) return -1;
  if (q->headsent) return q->failed ? -1 : 0;
  // Set before anything is written, so that a repeated call reports the earlier result instead of
  // sending a second head, even after a failure.
  q->headsent = 1;
  httpclient *c = q->conn;
  stream *out = c->out;
  if (!out) {
    q->failed = 1;
    return -1;
  }
  stream_puts(out, q->method);
  stream_puts(out, " ");
  stream_puts(out, q->path);
  stream_puts(out, " HTTP/1.1\r\nHost: ");
  stream_puts(out, c->host);
  stream_puts(out, ":");
  stream_puts(out, c->service);
  stream_puts(out, "\r\n");
  const char *name = nullptr, *value = nullptr;
  for (uint64_t i = 0; httpclient_getheader(&q->headers, i, &name, &value); ++i) {
    stream_puts(out, name);
    stream_puts(out, ": ");
    stream_puts(out, value);
    stream_puts(out, "\r\n");
  }
  stream_puts(out, "\r\n");
  if (stream_flush(out) != 0) q->failed = 1;

  sysenv *sys = c->sys;
  // The body is a second stream on top of the connection's: the caller's bytes collect in q->body,
  // pass through lengthwrite or chunkwrite and go on to out. If creating the stream fails, the
  // state stays in the request and httpclient_requestend frees it.
  if (q->bodymode == HTTPCLIENT_BODY_LENGTH) {
    lengthstate *st = SYSENV_CALLOC(sys, lengthstate, 1);
    if (st) {
      st->sys = sys;
      st->s = out;
      st->remaining = q->declared;
      q->bodystate = st;
      q->finish = finishlength;
      q->body = stream_create(sys, kBodyBuffer, st, nullptr, lengthwrite);
    }
  } else if (q->bodymode == HTTPCLIENT_BODY_CHUNKED) {
    chunkstate *st = SYSENV_CALLOC(sys, chunkstate, 1);
    if (st) {
      st->sys = sys;
      st->s = out;
      q->bodystate = st;
      q->finish = finishchunked;
      q->body = stream_create(sys, kBodyBuffer, st, nullptr, chunkwrite);
    }
  }
  if (q->bodymode && !q->body) q->failed = 1;  // out of memory: the body cannot be written
  return q->failed ? -1 : 0;
}

int32_t httpclient_requestend(httprequest *q) {
  if (!q) return -1;
  if (q->ended) return q->failed ? -1 : 0;
  // Sends the head if the caller has not done so; otherwise it just repeats the result. The
  // headers are no longer needed after that.
  httpclient_sendhead(q);
  httpclient_headersfree(&q->headers);
  // Must come before q->finish: buffered bytes have to precede the last chunk, and with a declared
  // length they have to be counted before remaining is checked.
  if (q->body && stream_flush(q->body) != 0) q->failed = 1;
  if (q->body) {
    stream_free(q->body);
    q->body = nullptr;
  }
  // Noted on the connection because a response to HEAD may declare a length without sending a
  // body, and httpclient_readresponse must know that. The flag describes the request ended last,
  // so its response should be read before another request is ended.
  q->conn->head = strcmp(q->method, "HEAD") == 0 ? 1 : 0;
  if (q->bodystate) {
    if (q->bodymode == HTTPCLIENT_BODY_CHUNKED && static_cast<chunkstate *>(q->bodystate)->failed) q->failed = 1;
    if (q->finish && q->conn->out && q->finish(q) != 0) q->failed = 1;
  } else if (q->bodymode == HTTPCLIENT_BODY_CHUNKED && q->conn->out) {
    // No body state (out of memory): still end the chunked body properly.
    if (finishchunked(q) != 0) q->failed = 1;
  }
  freerequestbody(q);
  q->ended = 1;
  return q->failed ? -1 : 0;
}

void httpclient_requestfree(httprequest *q) {
  if (!q) return;
  // Freeing a request that was not ended still sends it, head and end of body included.
  httpclient_requestend(q);
  sysenv *sys = q->conn->sys;
  SYSENV_FREE(sys, q);
}

// ---------------------------------------------------------------- responses

int32_t httpclient_bodyfailed(const httpresponse *r) {
  if (!r) return 1;
  return finishresponse(const_cast<httpresponse *>(r)) ? 1 : 0;
}

// Releases memory and nothing else: unread body bytes stay in the connection's stream, so the
// callers decide whether to drain it or close the connection.
static void freeresponse(httpresponse *r) {
  sysenv *sys = r->conn->sys;
  httpclient_headersfree(&r->headers);
  stream_free(r->body);
  r->body = nullptr;
  if (r->bodystate) SYSENV_FREE(sys, r->bodystate);
  SYSENV_FREE(sys, r);
}

httpresponse *httpclient_readresponse(httpclient *c) {
  if (!c || !c->in) return nullptr;
  sysenv *sys = c->sys;
  int64_t n = readheadline(c);
  if (n <= 0) return nullptr;
  const char *line = c->line;
  if (!startswith(line, "HTTP/1.1 ")) return nullptr;
  const char *p = line + 9;
  while (*p == ' ') ++p;
  int32_t code = 0, digits = 0;
  // At most four digits are read, which keeps code small, and a fifth is refused below: "2000"
  // fails the range test, while "02000" stops at 200 with a digit left over.
  while (*p >= '0' && *p <= '9' && digits < 4) {
    code = 10 * code + (*p++ - '0');
    ++digits;
  }
  if (digits == 0 || code < 100 || code > 599 || (*p >= '0' && *p <= '9')) return nullptr;
  while (*p == ' ') ++p;

  httpresponse *r = SYSENV_CALLOC(sys, httpresponse, 1);
  if (!r) return nullptr;
  r->conn = c;
  r->status = code;
  // The reason is copied now, cut to 63 bytes, because the next readheadline call overwrites the
  // line that p points into.
  size_t rl = strcspn(p, "\r\n");
  if (rl > 63) rl = 63;
  memcpy(r->reason, p, rl);
  r->reason[rl] = '\0';
  if (httpclient_headersinit(&r->headers, sys)) {
    SYSENV_FREE(sys, r);
    return nullptr;
  }

  bool refused = false;
  uint64_t headbytes = (uint64_t)n;
  for (;;) {
    n = readheadline(c);
    if (n < 0) {
      refused = true;
      break;
    }
    headbytes += (uint64_t)n;
    // The line limit alone would not bound the number of lines; this total, status line included,
    // stops an endless head.
    if (headbytes > HTTPCLIENT_MAXHEAD) {
      refused = true;
      break;
    }
    // Fetched again each time, since readheadline may have moved the buffer.
    line = c->line;
    if (n == 0 || strcmp(line, "\n") == 0 || strcmp(line, "\r\n") == 0) break;
    const char *colon = (const char *)memchr(line, ':', (size_t)n);
    if (!colon) {
      if (httpclient_headersadd(&r->headers, line, (uint64_t)n, "", 0)) refused = true;
    } else {
      const char *v = colon + 1;
      while (*v == ' ') ++v;
      // Blanks around the value are dropped but inner ones stay: ":  a b " followed by CR LF is
      // stored as "a b".
      size_t vl = strcspn(v, "\r\n");
      while (vl > 0 && v[vl - 1] == ' ') --vl;
      if (httpclient_headersadd(&r->headers, line, (uint64_t)(colon - line), v, vl)) refused = true;
      if (startswith(line, "Content-Length:")) {
        // Two lengths, or a length together with chunked coding, leave it unclear where the body
        // ends and the next response begins, so the response is refused.
        if (r->flags & (HTTPCLIENT_RESP_LENGTH | HTTPCLIENT_RESP_CHUNKED)) refused = true;
        uint64_t len = 0;
        size_t k = 0;
        for (; k < vl && v[k] >= '0' && v[k] <= '9'; ++k) {
          uint64_t d = (uint64_t)(v[k] - '0');
          // Tests before multiplying. The largest value, 18446744073709551615, passes; with a last
          // digit of 6 the limit drops to 1844674407370955160, one below len, and the header is
          // refused.
          if (len > (UINT64_MAX - d) / 10) {
            refused = true;  // does not fit 64 bits
            break;
          }
          len = 10 * len + d;
        }
        if (k == 0) refused = true;
        r->flags |= HTTPCLIENT_RESP_LENGTH;
        r->contentlength = len;
      } else if (startswith(line, "Transfer-Encoding:")) {
        if (r->flags & (HTTPCLIENT_RESP_LENGTH | HTTPCLIENT_RESP_CHUNKED)) refused = true;
        if (!startswith(v, "chunked")) refused = true;
        r->flags |= HTTPCLIENT_RESP_CHUNKED;
      } else if (startswith(line, "Connection:")) {
        if (startswith(v, "close")) r->flags |= HTTPCLIENT_RESP_CLOSE;
      }
    }
    if (refused) break;
  }
  if (refused) {
    freeresponse(r);
    return nullptr;
  }

  if (!c->head) {
    // A declared length of zero creates no stream, so body stays null, as it does after HEAD.
    // Callers must expect a response without a body.
    if (r->contentlength > 0) {
      lengthstate *st = SYSENV_CALLOC(sys, lengthstate, 1);
      if (st) {
        st->sys = sys;
        st->s = c->in;
        st->remaining = r->contentlength;
        r->bodystate = st;
        r->body = stream_create(sys, kBodyBuffer, st, lengthread, nullptr);
      }
      if (!r->body) refused = true;
    } else if (r->flags & HTTPCLIENT_RESP_CHUNKED) {
      chunkstate *st = SYSENV_CALLOC(sys, chunkstate, 1);
      if (st) {
        st->sys = sys;
        st->s = c->in;
        r->bodystate = st;
        r->body = stream_create(sys, kBodyBuffer, st, chunkread, nullptr);
      }
      if (!r->body) refused = true;
    }
    r->finish = finishresponse;
  }
  if (refused) {
    // Out of memory: the body cannot be read, so the connection is out of step.
    freeresponse(r);
    httpclient_close(c);
    return nullptr;
  }
  return r;
}

void httpclient_responsefree(httpresponse *r) {
  if (!r) return;
  // The connection pointer and the close flag are taken out first, since the response is gone by
  // the time they are used.
  httpclient *c = r->conn;
  bool closeit = (r->flags & HTTPCLIENT_RESP_CLOSE) != 0;
  if (r->body && !closeit) {
    // Drop the rest of the body so that the next response starts in step.
    char buf[kBodyBuffer];
    // Reads up to the end of the body however long it is, and also stops on a failure, which the
    // check below picks up. When the connection is to be closed anyway this work is skipped.
    while (stream_read(r->body, buf, sizeof buf) > 0) {
    }
  }
  if (httpclient_bodyfailed(r)) closeit = true;  // the connection is out of step
  freeresponse(r);
  // Closing comes last because the body stream reads from the connection's input stream. The
  // struct remains for the caller to pass to httpclient_free.
  if (closeit) httpclient_close(c);
}
