// The client of the remote-solve protocol: a task is sent to a remote solver
// service as a task archive over HTTP/1.1, solved there, and its solutions,
// information items and codes come back as a solver-result archive. The
// exported functions are declared in lyrax.h (LRX_optimizermt, LRX_optimizecb
// and the LRX_async family with their cb twins).
//
// Only plain HTTP is spoken. An access token given to a cb function travels
// only in the "X-Lyrax-Access-Token" header over the caller's own transport;
// it is never reported, logged or stored.
#pragma once
#include <atomic>
#include <cstdint>

#include "lyrax/lyraxrec.h"

struct httpclient;

// What the waiting thread is given: the task, the solve connection and the
// completion flag, which only the thread writes (once).
struct lyraxrmt_waitrec {
  lyraxtask *task;
  httpclient *conn;
  std::atomic<int32_t> *done;
};

// The waiting thread of a synchronous remote solve: arg is a
// lyraxrmt_waitrec. Reads replies on the solve connection, freeing those of
// status 100, until one of another status or none arrives; then raises the
// completion flag and ends with that reply (or null) as its result.
void *lyraxrmt_waitresponse(void *arg);

// 1 when scheme is null (no scheme in the address) or "http" in any case:
// the client speaks plain HTTP only and refuses to downgrade a secure address.
int32_t lyraxrmt_schemeok(const char *scheme);
