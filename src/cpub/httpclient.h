// A small HTTP/1.1 client: one persistent connection over a transport of
// three callbacks (normally a TCP socket), requests with a declared-length or
// chunked body, responses with a status, a reason, headers and a body stream
// that decodes a declared length or chunks.
//
//   httpclient *c = httpclient_connecttcp(sys, "127.0.0.1", "8080");
//   httprequest *q = httpclient_requestcreate(c, "POST", "/api/x");
//   httpclient_addheader(q, "Content-Type", "text/plain");
//   httpclient_setchunked(q);
//   httpclient_sendhead(q);
//   stream_write(q->body, data, n);
//   httpclient_requestfree(q);            // ends the request
//   httpresponse *r = httpclient_readresponse(c);
//   ... stream_read(r->body, ...) until it gives 0 ...
//   httpclient_responsefree(r);
//   httpclient_free(c);
//
// Safety: the socket transport never waits forever (connect and I/O
// time-outs, HTTPCLIENT_DEFAULT_*); lines from the peer are limited to
// HTTPCLIENT_MAXLINE bytes and a response head to HTTPCLIENT_MAXHEAD bytes;
// a method, path, host, service, header name or value that could break the
// request's framing (a CR or LF, and for names a colon) is refused.
#pragma once
#include <cstdint>

struct sysenv;
struct stream;
struct addrinfo;
struct ioutils_tvector;

enum : int32_t {
  HTTPCLIENT_DEFAULT_CONNECTMS = 30000,   // connect time-out
  HTTPCLIENT_DEFAULT_IOMS = 300000,       // longest wait for the peer on one read or write
  HTTPCLIENT_MAXLINE = 65536,             // longest status or header line accepted
  HTTPCLIENT_MAXHEAD = 1048576,           // longest response head accepted
};

typedef uint64_t (*httpclient_readfn)(void *handle, void *buffer, uint64_t capacity);  // 0: end of input
typedef uint64_t (*httpclient_writefn)(void *handle, const void *bytes, uint64_t count);
typedef void (*httpclient_closefn)(void *handle);

// Socket transport.
struct httpclient_socket {
  sysenv *sys;
  int32_t fd;  // -1 when closed
  addrinfo *addresses;
  int32_t ioms;      // time-out of one wait for the peer, milliseconds (0 or less: none)
  int32_t timedout;  // set once a wait ran out
};

struct httpclient {
  sysenv *sys;
  void *handle;
  httpclient_readfn readfn;
  httpclient_writefn writefn;
  httpclient_closefn closefn;
  uint64_t linecap;
  char *line;
  const char *host;     // borrowed
  const char *service;  // borrowed
  int32_t head;         // the last request ended was a HEAD
  stream *in;
  stream *out;
};

struct httpheaders {
  ioutils_tvector *offsets;  // int32: name offset, value offset, per header
  ioutils_tvector *pool;     // bytes: names and values, each with a NUL
};

enum : int32_t { HTTPCLIENT_BODY_LENGTH = 1, HTTPCLIENT_BODY_CHUNKED = 2 };

struct httprequest {
  httpclient *conn;
  const char *method;  // borrowed
  const char *path;    // borrowed
  httpheaders headers;
  int32_t bodymode;
  int32_t headsent;
  int32_t ended;
  uint64_t declared;
  void *bodystate;
  int32_t (*finish)(httprequest *q);
  stream *body;  // the caller writes the body here after httpclient_sendhead
  int32_t failed;  // a write to the peer failed, or the body missed its declared length
};

enum : int32_t { HTTPCLIENT_RESP_LENGTH = 1, HTTPCLIENT_RESP_CHUNKED = 2, HTTPCLIENT_RESP_CLOSE = 8 };

struct httpresponse {
  httpclient *conn;
  int32_t status;
  char reason[64];
  httpheaders headers;
  int32_t flags;
  uint64_t contentlength;
  void *bodystate;
  int32_t (*finish)(httpresponse *r);
  stream *body;  // NULL when the response has no body
};

// Connections and the socket transport.
httpclient *httpclient_connecttcp(sysenv *sys, const char *host, const char *service);
// The same with explicit time-outs in milliseconds (0 or less: wait without limit).
httpclient *httpclient_connecttcptimed(sysenv *sys, const char *host, const char *service, int32_t connectms,
                                       int32_t ioms);
httpclient *httpclient_create(sysenv *sys, void *handle, httpclient_readfn readfn, httpclient_writefn writefn,
                              httpclient_closefn closefn, const char *host, const char *service);
void httpclient_close(httpclient *c);
void httpclient_free(httpclient *c);
// I/O time-out of a socket connection; 0 for other transports.
int32_t httpclient_settimeout(httpclient *c, int32_t ioms);
// 1 when a socket connection gave up waiting for its peer.
int32_t httpclient_timedout(const httpclient *c);
uint64_t httpclient_sockrecv(void *transport, void *buffer, uint64_t capacity);
uint64_t httpclient_socksendall(void *transport, const void *bytes, uint64_t count);
void httpclient_sockclose(void *transport);

// Requests.
httprequest *httpclient_requestcreate(httpclient *c, const char *method, const char *path);
// 0, or -1 when the name or value is refused or memory is short.
int32_t httpclient_addheader(httprequest *q, const char *name, const char *value);
void httpclient_setchunked(httprequest *q);
void httpclient_setcontentlength(httprequest *q, uint64_t length);
// 0, or -1 when the head could not be sent.
int32_t httpclient_sendhead(httprequest *q);
// 0, or -1 when the request failed on the way (see httprequest::failed).
int32_t httpclient_requestend(httprequest *q);
void httpclient_requestfree(httprequest *q);

// Responses.
httpresponse *httpclient_readresponse(httpclient *c);
// 1 when the body ended early (short body, bad chunk, time-out).
int32_t httpclient_bodyfailed(const httpresponse *r);
void httpclient_responsefree(httpresponse *r);

// Header lists.
int32_t httpclient_headersinit(httpheaders *h, sysenv *sys);  // 0, or 1 when out of memory
void httpclient_headersfree(httpheaders *h);
void httpclient_headersclear(httpheaders *h);
int32_t httpclient_headersadd(httpheaders *h, const char *name, uint64_t namelen, const char *value,
                              uint64_t valuelen);  // 0, or 1 when out of memory
int32_t httpclient_headersaddstr(httpheaders *h, const char *name, const char *value);
int32_t httpclient_getheader(const httpheaders *h, uint64_t i, const char **name, const char **value);
int32_t httpclient_hasheader(const httpheaders *h, const char *name);
int32_t httpclient_findheader(const httpheaders *h, const char *name, const char **value);
uint64_t httpclient_headerscount(const httpheaders *h);
