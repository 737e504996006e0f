// The client of the remote-solve protocol over the HTTP client: submit a task
// archive, wait for or fetch the solver-result archive, copy the service's
// log, stop a job. Every call opens its connections itself and closes them,
// frees every request, reply and buffer before it returns, and sets no I/O
// time-out: a remote solve may take hours.
#include "lyrax/lyraxrmt.h"

#include <errno.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "cpub/httpclient.h"
#include "cpub/ioutils.h"
#include "cpub/stream.h"
#include "cpub/sysenv.h"
#include "cpub/tarfile.h"
#include "lyrax.h"
#include "lyrax/constnames.h"
#include "lyrax/lrxres.h"
#include "lyrax/lyraxdef.h"
#include "lyrax/lyraxinfo.h"
#include "lyrax/lyraxrtask.h"
#include "lyrax/lyraxsol.h"
#include "lyrax/lyraxstream.h"
#include "lyrax/lyraxsys.h"
#include "lyrax/lyraxwtask.h"

static_assert(sizeof(size_t) == sizeof(uint64_t), "the transport types pass sizes as 64-bit counts");

namespace {

constexpr const char *kAccessHeader = "X-Lyrax-Access-Token";
constexpr const char *kTaskType = "application/x-lyrax-task";
constexpr int32_t kTokenLength = 32;
constexpr uint64_t kMaxErrorText = 65536;  // longest error text kept from the service
constexpr useconds_t kPollMicros = 300000;

int32_t nospace(lyraxtask *task) { return lrxres_report_err_space(__FILE__, __LINE__, task); }
int32_t noreply(lyraxtask *task) { return lrxres_report_err_server_protocol(__FILE__, __LINE__, task); }

bool ishex(char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F'); }

// 32 hexadecimal digits and the terminating zero byte.
bool tokenvalid(const char *token) {
  for (int32_t i = 0; i < kTokenLength; i++)
    if (!ishex(token[i])) return false;
  return token[kTokenLength] == '\0';
}

int32_t checktoken(lyraxtask *task, const char *token) {
  return tokenvalid(token) ? 0 : lrxres_report_err_server_token(__FILE__, __LINE__, task, token);
}

// A connection over TCP, without I/O time-outs.
int32_t opentcp(lyraxtask *task, const char *host, const char *port, httpclient **c) {
  *c = httpclient_connecttcptimed(task->sys, host, port, HTTPCLIENT_DEFAULT_CONNECTMS, 0);
  return *c ? 0 : lrxres_report_err_server_connect(__FILE__, __LINE__, task, host, port);
}

// A connection over the caller's transport; host and port serve the "Host" header only.
int32_t opencaller(lyraxtask *task, const char *host, const char *port, void *handle, LRXtransportreadfunc rd,
                   LRXtransportwritefunc wr, httpclient **c) {
  *c = httpclient_create(task->sys, handle, reinterpret_cast<httpclient_readfn>(rd),
                         reinterpret_cast<httpclient_writefn>(wr), nullptr, host, port);
  return *c ? 0 : lrxres_report_err_server_connect(__FILE__, __LINE__, task, host, port);
}

// Openers of the connection of one call, over TCP or the caller's transport.
struct tcpconn {
  lyraxtask *task;
  const char *host, *port;
  int32_t operator()(httpclient **c) const { return opentcp(task, host, port, c); }
};
struct callerconn {
  lyraxtask *task;
  const char *host, *port;
  void *handle;
  LRXtransportreadfunc rd;
  LRXtransportwritefunc wr;
  int32_t operator()(httpclient **c) const { return opencaller(task, host, port, handle, rd, wr, c); }
};

// A request whose extra headers are the access token (when given) and then
// Accept (when given), not yet sent. 1051 when it cannot be made, reported
// unless quiet (the polls of a solve skip such a request silently).
int32_t makerequest(lyraxtask *task, httpclient *c, const char *method, const char *path, const char *access,
                    const char *accept, httprequest **out, bool quiet = false) {
  *out = nullptr;
  httprequest *q = httpclient_requestcreate(c, method, path);
  if (q && ((access && httpclient_addheader(q, kAccessHeader, access) != 0) ||
            (accept && httpclient_addheader(q, "Accept", accept) != 0))) {
    httpclient_requestfree(q);
    q = nullptr;
  }
  if (!q) return quiet ? LRX_RES_ERR_SPACE : nospace(task);
  *out = q;
  return 0;
}

// Sends a request without a body. A failure on the way shows as a missing reply.
int32_t send(lyraxtask *task, httpclient *c, const char *method, const char *path, const char *access,
             const char *accept, bool quiet = false) {
  httprequest *q = nullptr;
  const int32_t r = makerequest(task, c, method, path, access, accept, &q, quiet);
  if (r) return r;
  (void)httpclient_requestend(q);
  httpclient_requestfree(q);
  return 0;
}

void tokenpath(char *buffer, size_t size, const char *format, const char *token) {
  snprintf(buffer, size, format, token);
}

int32_t badstatus(lyraxtask *task, const httpresponse *resp) {
  return lrxres_report_err_server_status(__FILE__, __LINE__, task, resp->status, resp->reason);
}

// Replies on the solve connection, those of status 100 freed, until one of
// another status or none.
httpresponse *finalreply(httpclient *c) {
  httpresponse *resp = httpclient_readresponse(c);
  while (resp && resp->status == 100) {
    httpclient_responsefree(resp);
    resp = httpclient_readresponse(c);
  }
  return resp;
}

// The submit: the task archive as a chunked body, then the job token from
// the reply's body, read until 32 bytes or its end.
int32_t submit(lyraxtask *task, httpclient *c, const char *access, char *token) {
  token[0] = '\0';
  httprequest *q = nullptr;
  int32_t r = makerequest(task, c, "POST", "/api/submit", access, nullptr, &q);
  if (r) return r;
  if (httpclient_addheader(q, "Content-Type", kTaskType) != 0 || httpclient_addheader(q, "Accept", "text/plain") != 0) {
    httpclient_requestfree(q);
    return nospace(task);
  }
  httpclient_setchunked(q);
  (void)httpclient_sendhead(q);  // a head that did not go out shows as a missing reply
  tarfile *tar = tarfile_create(task->sys, q->body);
  r = tar ? lyraxwtask_writedata(task, tar) : nospace(task);
  r = lyraxwtask_endarchive(task, q->body, tar, r);
  httpclient_requestfree(q);
  if (r) return r;
  httpresponse *resp = httpclient_readresponse(c);
  if (!resp) return noreply(task);
  if (resp->status != 200) {
    r = badstatus(task, resp);
  } else {
    uint64_t got = 0;
    while (resp->body && got < (uint64_t)kTokenLength) {
      const uint64_t n = stream_read(resp->body, token + got, (uint64_t)kTokenLength - got);
      if (n == 0) break;
      got += n;
    }
    token[got] = '\0';
    if (!tokenvalid(token)) r = noreply(task);
  }
  httpclient_responsefree(resp);
  return r;
}

// Copies a status-200 reply's body to the task's log stream; the number of
// bytes copied.
uint64_t copylog(lyraxtask *task, httpresponse *resp) {
  if (resp->status != 200 || !resp->body) return 0;
  return stream_copyall(resp->body, task->chan.rec[0].out);
}

bool haslogsink(lyraxtask *task) { return lyraxstream_hassink(&task->chan.rec[0]) != 0; }

// Reads a text body into a buffer, at most kMaxErrorText bytes of it; the
// rest is left unread (the connection is closed after an error). 1 on
// success, 0 when the buffer cannot be had.
int32_t readerrortext(sysenv *sys, stream *body, ioutils_tvector **out) {
  ioutils_tvector *v = ioutils_charveccreate(sys, 512, __FILE__, __LINE__);
  if (!v) return 0;
  char step[512];
  while (ioutils_charveclen(v) < kMaxErrorText) {
    uint64_t want = kMaxErrorText - ioutils_charveclen(v);
    if (want > sizeof step) want = sizeof step;
    const uint64_t n = stream_read(body, step, want);
    if (n == 0) break;
    if (!ioutils_charvecappend(v, n, step)) {
      ioutils_charvecfree(v);
      return 0;
    }
  }
  if (!ioutils_charvecpush(v, '\0')) {
    ioutils_charvecfree(v);
    return 0;
  }
  *out = v;
  return 1;
}

// The outputs of a result reply; the asynchronous readers have the response
// code and the available flag, the synchronous ones do not.
struct resultout {
  bool async;
  LRXrescodee *trmcode;
  LRXrescodee *rescode;  // async only
  LRXint32t *available;  // async only
};

// Reads the result headers of a reply: the first response-code and
// termination-code headers, the last "Content-Type". Answers whether a
// response-code header came.
bool resultheaders(const httpresponse *resp, int32_t badtrm, int32_t *res, int32_t *trm, const char **ctype) {
  bool seenres = false, seentrm = false;
  *res = LRX_RES_ERR_UNKNOWN;
  *trm = 0;
  if (ctype) *ctype = nullptr;
  const uint64_t n = httpclient_headerscount(&resp->headers);
  for (uint64_t i = 0; i < n; i++) {
    const char *name = nullptr, *value = nullptr;
    if (!httpclient_getheader(&resp->headers, i, &name, &value)) continue;
    if (!seenres && strcmp(name, "X-Lyrax-Res-Code") == 0) {
      seenres = true;
      if (!constnames_symnamtores(value, res)) *res = LRX_RES_ERR_UNKNOWN;
    } else if (!seentrm && strcmp(name, "X-Lyrax-Trm-Code") == 0) {
      seentrm = true;
      if (!constnames_symnamtores(value, trm)) *trm = badtrm;
    } else if (ctype && strcmp(name, "Content-Type") == 0) {
      *ctype = value;
    }
  }
  return seenres;
}

int32_t readresult(lyraxtask *task, httpresponse *resp, const resultout &o) {
  if (!resp) return noreply(task);
  if (resp->status != 200 && resp->status != 204) return badstatus(task, resp);
  int32_t res = 0, trm = 0;
  const char *ctype = nullptr;
  const bool seenres = resultheaders(resp, o.async ? 0 : LRX_RES_ERR_UNKNOWN, &res, &trm, &ctype);
  if (o.async) {
    if (!seenres) return 0;  // the result is not there yet
    *o.available = 1;
  }
  if (res != 0) {
    ioutils_tvector *text = nullptr;
    if (ctype && strcmp(ctype, "text/plain") == 0 && resp->body && !readerrortext(task->sys, resp->body, &text))
      return nospace(task);
    lyraxsys_setlasterror(task, res, text ? ioutils_charvecdata(text) : "No message");
    ioutils_charvecfree(text);
    if (o.async) *o.rescode = res;
    return res;
  }
  if (!ctype || strcmp(ctype, kTaskType) != 0 || !resp->body) return noreply(task);
  tarfile *tar = tarfile_create(task->sys, resp->body);
  if (!tar) return nospace(task);
  for (int32_t sol : {LRX_SOL_ITR, LRX_SOL_BAS, LRX_SOL_ITG})
    if (lyraxsol_isdefined(task, sol)) lyraxsol_freesolution(task, sol);
  const int32_t r = lyraxrtask_readsolverresult(task, 0, tar);
  tarfile_close(tar);
  if (r) return r;
  *o.trmcode = trm;
  if (o.async) *o.rescode = 0;
  return 0;
}

// One GET of the log from offset on, on the control connection; a request
// that cannot be made or a missing reply is skipped. flushall: flush the log
// stream for any reply, else only after a copy.
void fetchlog(lyraxtask *task, httpclient *ctl, const char *token, int64_t *offset, bool flushall) {
  char path[128];
  snprintf(path, sizeof path, "/api/log?token=%s&offset=%lli", token, (long long)*offset);
  if (send(task, ctl, "GET", path, nullptr, nullptr, true) != 0) return;
  httpresponse *resp = httpclient_readresponse(ctl);
  if (!resp) return;
  const uint64_t n = copylog(task, resp);
  *offset += (int64_t)n;
  if (n > 0 || flushall) lyraxstream_flushtask(task, 0);
  httpclient_responsefree(resp);
}

// Polls while the waiting thread waits for the solve reply: the caller's
// callback (a stop request when it answers nonzero), else the log.
void pollloop(lyraxtask *task, httpclient *ctl, const char *token, int64_t *offset, std::atomic<int32_t> *done) {
  char breakpath[96];
  tokenpath(breakpath, sizeof breakpath, "/api/break?token=%s", token);
  const bool haslog = haslogsink(task);
  while (!done->load()) {
    if (task->cbfn && task->cbfn(task, task->cbhandle, LRX_CALLBACK_SOLVING_REMOTE, nullptr, nullptr, nullptr) != 0) {
      if (send(task, ctl, "HEAD", breakpath, nullptr, nullptr, true) == 0) {
        httpresponse *resp = httpclient_readresponse(ctl);
        httpclient_responsefree(resp);
      }
    } else if (haslog) {
      fetchlog(task, ctl, token, offset, false);
    }
    usleep(kPollMicros);
  }
}

// Waits for the solve reply; with a callback or a log destination on a
// waiting thread while the caller polls over a control connection.
int32_t awaitsolve(lyraxtask *task, httpclient *c, const char *host, const char *port, const char *token,
                   httpresponse **resp) {
  *resp = nullptr;
  if (!task->cbfn && !haslogsink(task)) {
    *resp = finalreply(c);
    return 0;
  }
  httpclient *ctl = nullptr;
  int32_t r = opentcp(task, host, port, &ctl);
  if (r) return r;
  std::atomic<int32_t> done{0};
  lyraxrmt_waitrec rec{task, c, &done};
  pthread_t thread;
  const int e = pthread_create(&thread, nullptr, lyraxrmt_waitresponse, &rec);
  if (e != 0) {
    httpclient_free(ctl);
    return lrxres_report_err_thread_create(__FILE__, __LINE__, task, e);
  }
  int64_t offset = 0;
  pollloop(task, ctl, token, &offset, &done);
  void *result = nullptr;
  pthread_join(thread, &result);
  *resp = static_cast<httpresponse *>(result);
  fetchlog(task, ctl, token, &offset, true);
  httpclient_free(ctl);
  return 0;
}

// Fetches the whole log once after a synchronous solve over the caller's
// transport, with progress lines on standard output.
void fetchlogonce(lyraxtask *task, httpclient *c, const char *access, const char *token) {
  char path[96];
  tokenpath(path, sizeof path, "/api/log?token=%s", token);
  fputs("Fetching log...\n", stdout);
  if (send(task, c, "GET", path, access, nullptr, true) != 0) {
    fputs("Failed to create request!\n", stdout);
    return;
  }
  httpresponse *resp = httpclient_readresponse(c);
  if (!resp) {
    fputs("Failed to get response!\n", stdout);
    return;
  }
  copylog(task, resp);
  lyraxstream_flushtask(task, 0);
  httpclient_responsefree(resp);
}

// The code to store in LRX_IINF_OPTIMIZE_RESPONSE: the termination code,
// unless the call failed with an error.
int32_t responseitem(int32_t r, int32_t trm) {
  LRXint32t cls = 0;
  LRX_getresponseclass(r, &cls);
  return r != 0 && cls == LRX_RESPONSE_ERR ? r : trm;
}

// One request on a connection of its own: the token check, the connection,
// the request, and its reply (null when none came) handed to answer, which
// gives the call's code; the reply and the connection are freed.
template <class Open, class Answer>
int32_t exchange(lyraxtask *task, const char *token, Open open, const char *method, const char *format,
                 const char *access, const char *accept, Answer answer) {
  int32_t r = checktoken(task, token);
  if (r) return r;
  httpclient *c = nullptr;
  r = open(&c);
  if (r) return r;
  char path[96];
  tokenpath(path, sizeof path, format, token);
  r = send(task, c, method, path, access, accept);
  if (!r) {
    httpresponse *resp = httpclient_readresponse(c);
    r = answer(resp);
    httpclient_responsefree(resp);
  }
  httpclient_free(c);
  return r;
}

// The asynchronous log fetch: nothing is sent without a log destination.
template <class Open>
int32_t getlog(lyraxtask *task, const char *access, const char *token, Open open) {
  int32_t r = checktoken(task, token);
  if (r || !haslogsink(task)) return r;
  return exchange(task, token, open, "GET", "/api/log?token=%s", access, "text/plain", [&](httpresponse *resp) {
    if (!resp) return noreply(task);
    if (copylog(task, resp) > 0 || (resp->status == 200 && resp->body)) lyraxstream_flushtask(task, 0);
    return 0;
  });
}

// The poll: HEAD of the solution; the result headers say whether it is there.
template <class Open>
int32_t poll(lyraxtask *task, const char *token, LRXint32t *available, LRXrescodee *rescode, LRXrescodee *trmcode,
             Open open) {
  *available = 0;
  return exchange(task, token, open, "HEAD", "/api/solution?token=%s", nullptr, nullptr, [&](httpresponse *resp) {
    if (!resp) return noreply(task);
    // An unknown job (404) or a failing service is not "not ready yet".
    if (resp->status != 200 && resp->status != 204) return badstatus(task, resp);
    int32_t res = 0, trm = 0;
    *available = resultheaders(resp, LRX_RES_ERR_UNKNOWN, &res, &trm, nullptr) ? 1 : 0;
    *rescode = res;
    *trmcode = trm;
    return 0;
  });
}

// The result fetch: GET of the solution and its result reply.
template <class Open>
int32_t getresult(lyraxtask *task, const char *access, const char *token, LRXint32t *available,
                  LRXrescodee *rescode, LRXrescodee *trmcode, Open open) {
  *available = 0;
  return exchange(task, token, open, "GET", "/api/solution?token=%s", access, kTaskType, [&](httpresponse *resp) {
    return readresult(task, resp, resultout{true, trmcode, rescode, available});
  });
}

// The submit of a background solve; the solve-background request is sent
// and its reply is not read.
template <class Open>
int32_t asyncsubmit(lyraxtask *task, const char *submitaccess, const char *access, const char *accept,
                    char *token, Open open) {
  token[0] = '\0';
  httpclient *c = nullptr;
  int32_t r = open(&c);
  if (r) return r;
  r = submit(task, c, submitaccess, token);
  if (!r) {
    char path[96];
    tokenpath(path, sizeof path, "/api/solve-background?token=%s", token);
    r = send(task, c, "GET", path, access, accept);
  }
  httpclient_free(c);
  return r;
}

int32_t checkcaller(lyraxtask *task, const char *host, const char *port, LRXtransportreadfunc rd,
                    LRXtransportwritefunc wr) {
  return lyraxdef_checktask(task, {LYRAXDEF_ARRAY(host, 1), LYRAXDEF_ARRAY(port, 1),
                                   lyraxarray{"readfunc", reinterpret_cast<const void *>(rd), 1},
                                   lyraxarray{"writefunc", reinterpret_cast<const void *>(wr), 1}});
}

// The token and the three outputs of the poll and the result fetch.
int32_t checkresultargs(lyraxtask *task, const char *token, LRXint32t *respavailable, LRXrescodee *resp,
                        LRXrescodee *trm) {
  return lyraxdef_checkarrays(task, {LYRAXDEF_ARRAY(token, 1), LYRAXDEF_ARRAY(respavailable, 1),
                                     LYRAXDEF_ARRAY(resp, 1), LYRAXDEF_ARRAY(trm, 1)});
}

}  // namespace

void *lyraxrmt_waitresponse(void *arg) {
  lyraxrmt_waitrec *rec = static_cast<lyraxrmt_waitrec *>(arg);
  httpresponse *resp = finalreply(rec->conn);
  rec->done->store(1);
  return resp;
}

int32_t lyraxrmt_schemeok(const char *scheme) {
  if (!scheme) return 1;
  static const char http[] = "http";
  for (int32_t i = 0; i < 4; i++)
    if ((scheme[i] | 0x20) != http[i]) return 0;
  return scheme[4] == '\0' ? 1 : 0;
}

extern "C" {

LRXrescodee LRX_optimizermt(LRXtask_t task, const char *host, const char *port, LRXrescodee *trmcode) {
  int32_t r = lyraxdef_checktask(task, {LYRAXDEF_ARRAY(host, 1), LYRAXDEF_ARRAY(port, 1), LYRAXDEF_ARRAY(trmcode, 1)});
  if (r) return r;
  *trmcode = 0;
  char token[kTokenLength + 1] = {};
  httpclient *c = nullptr;
  r = opentcp(task, host, port, &c);
  if (!r) r = submit(task, c, nullptr, token);
  if (!r) {
    char path[96];
    tokenpath(path, sizeof path, "/api/solve?token=%s", token);
    r = send(task, c, "GET", path, nullptr, kTaskType);
  }
  httpresponse *resp = nullptr;
  if (!r) r = awaitsolve(task, c, host, port, token, &resp);
  if (!r) r = readresult(task, resp, resultout{false, trmcode, nullptr, nullptr});
  httpclient_responsefree(resp);
  httpclient_free(c);
  lyraxinfo_putiinf(task, LRX_IINF_OPTIMIZE_RESPONSE, responseitem(r, *trmcode));
  return r;
}

LRXrescodee LRX_optimizecb(LRXtask_t task, const char *accesstoken, const char *host, const char *port, void *handle,
                           LRXtransportreadfunc readfunc, LRXtransportwritefunc writefunc, LRXrescodee *trmcode) {
  int32_t r = checkcaller(task, host, port, readfunc, writefunc);
  if (!r) r = lyraxdef_checkarrays(task, {LYRAXDEF_ARRAY(trmcode, 1)});
  if (r) return r;
  *trmcode = 0;
  char token[kTokenLength + 1] = {};
  httpclient *c = nullptr;
  r = opencaller(task, host, port, handle, readfunc, writefunc, &c);
  if (!r) r = submit(task, c, accesstoken, token);
  if (!r) {
    char path[96];
    tokenpath(path, sizeof path, "/api/solve?token=%s", token);
    r = send(task, c, "GET", path, accesstoken, kTaskType);
  }
  if (!r) {
    httpresponse *resp = finalreply(c);
    r = readresult(task, resp, resultout{false, trmcode, nullptr, nullptr});
    httpclient_responsefree(resp);
    if (!r) fetchlogonce(task, c, accesstoken, token);
  }
  httpclient_free(c);
  return r;
}

LRXrescodee LRX_asyncoptimize(LRXtask_t task, const char *host, const char *port, char *token) {
  int32_t r = lyraxdef_checktask(task, {LYRAXDEF_ARRAY(host, 1), LYRAXDEF_ARRAY(port, 1), LYRAXDEF_ARRAY(token, 1)});
  if (r) return r;
  r = asyncsubmit(task, nullptr, nullptr, kTaskType, token,
                  tcpconn{task, host, port});
  lyraxinfo_putiinf(task, LRX_IINF_OPTIMIZE_RESPONSE, r);
  return r;
}

LRXrescodee LRX_asyncoptimizecb(LRXtask_t task, const char *accesstoken, const char *host, const char *port,
                                void *handle, LRXtransportreadfunc readfunc, LRXtransportwritefunc writefunc,
                                char *token) {
  int32_t r = checkcaller(task, host, port, readfunc, writefunc);
  if (!r) r = lyraxdef_checkarrays(task, {LYRAXDEF_ARRAY(token, 1)});
  if (r) return r;
  // The submit carries the access token only in its full 44-character form.
  const char *submitaccess = accesstoken && strlen(accesstoken) == 44 ? accesstoken : nullptr;
  return asyncsubmit(task, submitaccess, accesstoken, nullptr, token, callerconn{task, host, port, handle, readfunc, writefunc});
}

LRXrescodee LRX_asyncpoll(LRXtask_t task, const char *host, const char *port, const char *token,
                          LRXint32t *respavailable, LRXrescodee *resp, LRXrescodee *trm) {
  int32_t r = lyraxdef_checktask(task, {LYRAXDEF_ARRAY(host, 1), LYRAXDEF_ARRAY(port, 1)});
  if (!r) r = checkresultargs(task, token, respavailable, resp, trm);
  if (r) return r;
  return poll(task, token, respavailable, resp, trm, tcpconn{task, host, port});
}

LRXrescodee LRX_asyncpollcb(LRXtask_t task, const char *accesstoken, const char *host, const char *port,
                            void *handle, LRXtransportreadfunc readfunc, LRXtransportwritefunc writefunc,
                            const char *token, LRXint32t *respavailable, LRXrescodee *resp, LRXrescodee *trm) {
  (void)accesstoken;  // the poll never carries the access token
  int32_t r = checkcaller(task, host, port, readfunc, writefunc);
  if (!r) r = checkresultargs(task, token, respavailable, resp, trm);
  if (r) return r;
  return poll(task, token, respavailable, resp, trm, callerconn{task, host, port, handle, readfunc, writefunc});
}

LRXrescodee LRX_asyncgetlog(LRXtask_t task, const char *host, const char *port, const char *token) {
  int32_t r = lyraxdef_checktask(task, {LYRAXDEF_ARRAY(host, 1), LYRAXDEF_ARRAY(port, 1), LYRAXDEF_ARRAY(token, 1)});
  if (r) return r;
  return getlog(task, nullptr, token, tcpconn{task, host, port});
}

LRXrescodee LRX_asyncgetlogcb(LRXtask_t task, const char *accesstoken, const char *host, const char *port,
                              void *handle, LRXtransportreadfunc readfunc, LRXtransportwritefunc writefunc,
                              const char *token) {
  int32_t r = checkcaller(task, host, port, readfunc, writefunc);
  if (!r) r = lyraxdef_checkarrays(task, {LYRAXDEF_ARRAY(token, 1)});
  if (r) return r;
  return getlog(task, accesstoken, token, callerconn{task, host, port, handle, readfunc, writefunc});
}

LRXrescodee LRX_asyncgetresult(LRXtask_t task, const char *host, const char *port, const char *token,
                               LRXint32t *respavailable, LRXrescodee *resp, LRXrescodee *trm) {
  int32_t r = lyraxdef_checktask(task, {LYRAXDEF_ARRAY(host, 1), LYRAXDEF_ARRAY(port, 1)});
  if (!r) r = checkresultargs(task, token, respavailable, resp, trm);
  if (r) return r;
  r = getresult(task, nullptr, token, respavailable, resp, trm,
                tcpconn{task, host, port});
  lyraxinfo_putiinf(task, LRX_IINF_OPTIMIZE_RESPONSE, r != 0 ? r : *trm);
  return r;
}

LRXrescodee LRX_asyncgetresultcb(LRXtask_t task, const char *accesstoken, const char *host, const char *port,
                                 void *handle, LRXtransportreadfunc readfunc, LRXtransportwritefunc writefunc,
                                 const char *token, LRXint32t *respavailable, LRXrescodee *resp, LRXrescodee *trm) {
  int32_t r = checkcaller(task, host, port, readfunc, writefunc);
  if (!r) r = checkresultargs(task, token, respavailable, resp, trm);
  if (r) return r;
  return getresult(task, accesstoken, token, respavailable, resp, trm, callerconn{task, host, port, handle, readfunc, writefunc});
}

LRXrescodee LRX_asyncstop(LRXtask_t task, const char *host, const char *port, const char *token) {
  int32_t r = lyraxdef_checktask(task, {LYRAXDEF_ARRAY(host, 1), LYRAXDEF_ARRAY(port, 1), LYRAXDEF_ARRAY(token, 1)});
  if (!r) r = checktoken(task, token);
  if (r) return r;
  httpclient *c = nullptr;
  r = opentcp(task, host, port, &c);
  if (r) return r;
  char path[96];
  tokenpath(path, sizeof path, "/api/break?token=%s", token);
  r = send(task, c, "GET", path, nullptr, nullptr);
  httpclient_free(c);
  return r;
}

LRXrescodee LRX_asyncstopcb(LRXtask_t task, const char *accesstoken, const char *host, const char *port, void *handle,
                            LRXtransportreadfunc readfunc, LRXtransportwritefunc writefunc, const char *token) {
  int32_t r = checkcaller(task, host, port, readfunc, writefunc);
  if (!r) r = lyraxdef_checkarrays(task, {LYRAXDEF_ARRAY(token, 1)});
  if (r) return r;
  const callerconn open{task, host, port, handle, readfunc, writefunc};
  // The reply's status is not examined; its body is skipped.
  return exchange(task, token, open, "GET", "/api/break?token=%s", accesstoken, nullptr, [&](httpresponse *resp) {
    if (!resp) return noreply(task);
    char skip[4096];
    while (resp->body && stream_read(resp->body, skip, sizeof skip) > 0) {
    }
    return 0;
  });
}

}  // extern "C"
