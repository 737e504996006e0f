// The remote-solve client against a server that this test program runs on
// 127.0.0.1 (a port the system chooses), in two modes: a solving server that
// reads the submitted archive with the library, solves it locally and sends
// the solver-result archive back (the oracle for whole solves), and scripted
// replies for the protocol's cases and faults. No other address is contacted;
// every wait is bounded.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lyrax.h"
#include "lyrax/lyraxopt.h"
#include "lyrax/lyraxrec.h"
#include "support/infodump.h"
#include "support/taskarchive.h"
#include "support/testsupport.h"
#include "support/testtask.h"

namespace {

using Clock = std::chrono::steady_clock;
// In milliseconds. It limits the server's wait for more bytes and, turned into seconds, the
// receive timeout of the caller's transport.
constexpr int kWaitMs = 20000;  // longest wait for a peer anywhere in this test

// The job token has 32 hexadecimal digits. Lower and upper case are mixed so that both must be
// accepted.
const std::string kJob = "0123456789abcdefABCDEF0123456789";
// The length decides where the token is sent: with 44 characters it also goes with the submit,
// with one character less the submit leaves it out.
const std::string kAccess = "Acc3ss-T0ken-abcdefghijklmnopqrstuvwxyz01234";  // 44 characters
const std::string kAccessShort = "Sh0rt-T0ken-abcdefghijklmnopqrstuvwxyz01234";  // 43 characters

// A parsed request as the tests inspect it. The headers stay in a vector, in the order received
// and with duplicates, because the tests check that order. The time is taken once the whole body
// has arrived.
struct Request {
  int conn = 0;  // connection number, from 1
  std::string method, path, body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool chunked = false;
  Clock::time_point at;
  // Names are compared with their case, and the first match wins. A missing header and an empty
  // one both give the empty string; position tells them apart.
  std::string header(const std::string &name) const {
    for (const auto &h : headers)
      if (h.first == name) return h.second;
    return "";
  }
  int position(const std::string &name) const {
    for (size_t i = 0; i < headers.size(); i++)
      if (headers[i].first == name) return (int)i;
    return -1;
  }
};

// One accepted connection: what came in, and replies written to it.
struct Conn {
  // Opened by the acceptor and closed by the worker thread once serve returns; Conn itself does
  // not close it.
  int fd = -1;
  // Counts from 1, so the bytes of this connection are in raws_ at number - 1.
  int number = 0;
  int peerport = 0;
  std::string raw;  // every byte received
  // Repeats because a socket may take only part of the bytes at a time. MSG_NOSIGNAL turns a write
  // to a closed connection into an error return; otherwise the signal could end the whole test
  // program.
  bool send(const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += (size_t)n;
    }
    return true;
  }
};

// A reply with a body of a declared length.
std::string reply(int status, const std::string &reason, const std::vector<std::string> &headers,
                  const std::string &body, bool withlength = true) {
  std::string s = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  for (const auto &h : headers) s += h + "\r\n";
  // Left out for replies that have no body by definition, such as 100 and 204, and there the empty
  // line alone ends the reply.
  if (withlength) s += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return s + "\r\n" + body;
}

// A small HTTP server with one acceptor thread and one worker thread for each connection. A worker
// parses a request, records it, and only then calls the handler, so handlers of different
// connections can run at the same time. The mutex guards the three record vectors, and the
// accessors return copies, so a test may look while the server still runs. Only the acceptor adds
// workers, which is why stop joins it first.
class Server {
 public:
  // The handler answers one request on its connection; false closes it.
  using Handler = std::function<bool(Conn &, const Request &)>;
  explicit Server(Handler h) : handler_(std::move(h)) {
    lfd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port; getsockname below finds out which one it was.
    a.sin_port = 0;
    EXPECT_EQ(bind(lfd_, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    EXPECT_EQ(listen(lfd_, 16), 0);
    socklen_t len = sizeof a;
    getsockname(lfd_, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = std::to_string(ntohs(a.sin_port));
    // Started last, when the socket already listens and every member is built. A client may
    // connect as soon as the constructor returns, even before the first accept.
    acceptor_ = std::thread([this] { acceptloop(); });
  }
  ~Server() { stop(); }
  void stop() {
    // The exchange makes a second call return at once, so a test can stop the server early and the
    // destructor can still call stop.
    if (stopped_.exchange(true)) return;
    // The acceptor goes first, as it may still be adding to workers_. The listening socket is
    // closed only after no thread uses it any more.
    acceptor_.join();
    for (auto &w : workers_) w.join();
    close(lfd_);
  }
  const std::string &port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + port_; }
  std::vector<Request> requests() {
    std::lock_guard<std::mutex> g(mu_);
    return requests_;
  }
  std::vector<std::string> raws() {
    std::lock_guard<std::mutex> g(mu_);
    return raws_;
  }
  std::vector<int> peerports() {
    std::lock_guard<std::mutex> g(mu_);
    return peerports_;
  }
  int connections() {
    std::lock_guard<std::mutex> g(mu_);
    // Every accepted connection gets an entry before its worker starts, so one that never sent a
    // byte is counted too.
    return (int)raws_.size();
  }

 private:
  void acceptloop() {
    while (!stopped_) {
      pollfd p{lfd_, POLLIN, 0};
      // The short timeout lets the loop look at stopped_ about every 50 ms, where a blocking
      // accept would keep stop waiting.
      if (poll(&p, 1, 50) <= 0) continue;
      sockaddr_in a{};
      socklen_t len = sizeof a;
      const int fd = accept(lfd_, reinterpret_cast<sockaddr *>(&a), &len);
      if (fd < 0) continue;
      int number;
      {
        std::lock_guard<std::mutex> g(mu_);
        // The entry must exist before the worker starts, because need appends to it by the
        // connection's number.
        raws_.emplace_back();
        peerports_.push_back(ntohs(a.sin_port));
        number = (int)raws_.size();
      }
      // The descriptor, number and address are captured by value, since these locals are gone on
      // the next turn of the loop while the worker still runs.
      workers_.emplace_back([this, fd, number, a] {
        Conn c;
        c.fd = fd;
        c.number = number;
        c.peerport = ntohs(a.sin_port);
        serve(c);
        close(fd);
      });
    }
  }
  // Reads until the buffer holds n bytes from pos; false at the end, on a
  // closing server or after the longest wait.
  bool need(Conn &c, std::string &buf, size_t n) {
    // The count n is the total size the buffer must reach, measured from its start, so callers
    // pass pos plus the length they want.
    const auto end = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (buf.size() < n) {
      if (Clock::now() > end) return false;
      pollfd p{c.fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) {
        // Looked at only when no input is waiting, so bytes that have already arrived are still
        // read while the server is closing.
        if (stopped_) return false;
        continue;
      }
      char tmp[65536];
      const ssize_t k = recv(c.fd, tmp, sizeof tmp, 0);
      // Zero means that the client closed the connection, a negative value an error; both end the
      // worker.
      if (k <= 0) return false;
      buf.append(tmp, (size_t)k);
      std::lock_guard<std::mutex> g(mu_);
      // The untouched bytes are kept next to the parsed request, so a test can search everything
      // that was sent.
      raws_[c.number - 1].append(tmp, (size_t)k);
    }
    return true;
  }
  // Takes one line ending in CR LF from pos on, without its ending, and moves pos behind it. Bytes
  // after the line stay in the buffer for the next call.
  bool line(Conn &c, std::string &buf, size_t &pos, std::string &out) {
    for (;;) {
      const size_t e = buf.find("\r\n", pos);
      if (e != std::string::npos) {
        out = buf.substr(pos, e - pos);
        pos = e + 2;
        return true;
      }
      // Asks for a single byte more than there is, which means waiting for whatever comes next;
      // the search then starts again from pos and also finds a line end split over two reads.
      if (!need(c, buf, buf.size() + 1)) return false;
    }
  }
  void serve(Conn &c) {
    // The buffer and the position outlive a single request, because one read may already bring the
    // beginning of the next request on the same connection.
    std::string buf;
    size_t pos = 0;
    for (;;) {
      Request q;
      q.conn = c.number;
      std::string l;
      if (!line(c, buf, pos, l)) return;
      // The path is what stands between the first and the last blank. In GET /api/log HTTP/1.1 the
      // blanks are at 3 and 12, which gives the path /api/log.
      const size_t s1 = l.find(' '), s2 = l.rfind(' ');
      if (s1 == std::string::npos || s2 == s1) return;
      q.method = l.substr(0, s1);
      q.path = l.substr(s1 + 1, s2 - s1 - 1);
      size_t length = 0;
      for (;;) {
        if (!line(c, buf, pos, l)) return;
        // The empty line ends the headers.
        if (l.empty()) break;
        const size_t colon = l.find(':');
        std::string name = l.substr(0, colon), value = l.substr(colon + 1);
        while (!value.empty() && value[0] == ' ') value.erase(0, 1);
        if (name == "Content-Length") length = std::stoul(value);
        if (name == "Transfer-Encoding" && value == "chunked") q.chunked = true;
        q.headers.push_back({name, value});
      }
      if (q.chunked) {
        for (;;) {
          if (!line(c, buf, pos, l)) return;
          // Each chunk starts with its size in hexadecimal.
          const size_t n = std::stoul(l, nullptr, 16);
          // The 2 covers the line end behind the chunk's data. For the last chunk, of size 0, it
          // takes the empty line that closes the body, so pos then stands at the next request.
          if (!need(c, buf, pos + n + 2)) return;
          q.body += buf.substr(pos, n);
          pos += n + 2;
          if (n == 0) break;
        }
      } else if (length) {
        if (!need(c, buf, pos + length)) return;
        q.body = buf.substr(pos, length);
        pos += length;
      }
      q.at = Clock::now();
      {
        std::lock_guard<std::mutex> g(mu_);
        // Recorded before the handler replies, so a client call that has returned finds its
        // request in the list.
        requests_.push_back(q);
      }
      if (!handler_(c, q)) return;
    }
  }

  Handler handler_;
  int lfd_ = -1;
  std::string port_;
  std::thread acceptor_;
  std::vector<std::thread> workers_;
  std::atomic<bool> stopped_{false};
  std::mutex mu_;
  std::vector<Request> requests_;
  std::vector<std::string> raws_;
  std::vector<int> peerports_;
};

std::string tokenof(const std::string &path) {
  const size_t p = path.find("token=");
  if (p == std::string::npos) return "";
  const size_t e = path.find('&', p);
  return path.substr(p + 6, e == std::string::npos ? std::string::npos : e - p - 6);
}
// If s is shorter than the prefix, compare sees fewer characters and reports a difference, so no
// length check is needed.
bool starts(const std::string &s, const std::string &prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Gives the symbolic name of a code, the form in which the result headers carry codes.
std::string codename(int code) {
  char sym[LRX_MAX_STR_LEN + 1] = {}, desc[LRX_MAX_STR_LEN + 1] = {};
  LRX_getcodedesc(code, sym, desc);
  return sym;
}

// The solving server: the submitted archive is read with the library and
// solved locally, and the result goes back as a solver-result archive. The
// log is handed out from the offset asked for, at most a third at a time.
struct Solving {
  std::string dir = lyraxtest::temp_dir("rmtsolve");
  std::string log = "remote log: first line\nremote log: second line\nremote log: last line\n";
  int delayms = 0;        // before the solve reply
  // Any negative value keeps the termination code of the local solve.
  int forcetrm = -1;      // a termination code to answer instead of the solve's own
  std::mutex mu;
  std::string archive;    // the last submitted body
  // Counts the attempts, including those that end in an error reply.
  int solved = 0;
  int threadsatsolve = 0; // the process's threads when the solve request came
  // Declared last so that its threads start only after the members they use are built, and are the
  // first to go on destruction.
  Server server{[this](Conn &c, const Request &q) { return handle(c, q); }};
  ~Solving() {
    // Stopping joins the workers, so none of them can still be reading or writing files in the
    // directory that is removed next.
    server.stop();
    std::filesystem::remove_all(dir);
  }
  // Counts the entries of /proc/self/task, of which Linux keeps one for each thread of the
  // process. Names that begin with a dot are the directory's own entries and do not count.
  static int threads() {
    int n = 0;
    DIR *d = opendir("/proc/self/task");
    if (!d) return -1;
    while (dirent *e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    return n;
  }
  bool handle(Conn &c, const Request &q) {
    if (q.method == "POST" && q.path == "/api/submit") {
      std::lock_guard<std::mutex> g(mu);
      archive = q.body;
      return c.send(reply(200, "OK", {"Content-Type: text/plain"}, kJob));
    }
    if (q.method == "GET" && starts(q.path, "/api/solve?")) {
      // Taken before the delay and the solve, so threads that the local solve may start are not
      // counted.
      threadsatsolve = threads();
      if (delayms) std::this_thread::sleep_for(std::chrono::milliseconds(delayms));
      return c.send(solve());
    }
    if (q.method == "GET" && starts(q.path, "/api/log?")) {
      const size_t o = q.path.find("&offset=");
      size_t from = o == std::string::npos ? 0 : std::stoul(q.path.substr(o + 8));
      if (from > log.size()) from = log.size();
      // With an offset at most a third plus one byte is handed out. The log has 69 bytes, so a
      // piece has at most 69 / 3 + 1 = 24 bytes and the offsets run 0, 24, 48, 69. From 69 on the
      // reply is empty. Without an offset the whole log goes out in one reply.
      const size_t n = o == std::string::npos ? log.size() : std::min(log.size() - from, log.size() / 3 + 1);
      return c.send(reply(200, "OK", {"Content-Type: text/plain"}, log.substr(from, n)));
    }
    if (q.method == "HEAD" && starts(q.path, "/api/break?")) return c.send(reply(200, "OK", {}, ""));
    return c.send(reply(404, "Not Found", {}, ""));
  }
  std::string solve() {
    std::string body;
    {
      std::lock_guard<std::mutex> g(mu);
      // Copied under the lock, which is then released, so that a long solve does not hold up
      // another submit.
      body = archive;
    }
    // The file names are fixed, so two solves on one server must not overlap.
    const std::string in = dir + "/in.task", out = dir + "/out.trs";
    lyraxtest::spit(in, body);
    LRXenv_t env = nullptr;
    LRXtask_t t = nullptr;
    LRX_makeenv(&env, nullptr);
    LRX_maketask(env, 0, 0, &t);
    // Each step runs only if the one before returned 0, and the first error code is the one that
    // gets reported. The task and the environment are deleted either way.
    int r = LRX_readtask(t, in.c_str());
    int trm = 0;
    if (!r) r = LRX_optimizetrm(t, &trm);
    if (!r) r = LRX_writetasksolverresult_file(t, out.c_str());
    LRX_deletetask(&t);
    LRX_deleteenv(&env);
    solved++;
    // A failed solve still answers with status 200: the error travels in the result header and its
    // text in the body.
    if (r) return reply(200, "OK", {"X-Lyrax-Res-Code: " + codename(r), "Content-Type: text/plain"}, "failed");
    // Replaces only the header's code; the archive still holds what the solve really produced.
    if (forcetrm >= 0) trm = forcetrm;
    return reply(200, "OK",
                 {"X-Lyrax-Res-Code: LRX_RES_OK", "X-Lyrax-Trm-Code: " + codename(trm),
                  "Content-Type: application/x-lyrax-task"},
                 lyraxtest::slurp(out));
  }
};

// A task whose four streams are captured.
struct Task : lyraxtest::TestTask {
  // Indexed by the stream's number, with the log in place 0.
  std::string streams[4];
  std::mutex mu;
  // The log stream stays unlinked unless asked for, because a log destination changes what the
  // client does: it then fetches the remote log, which some tests must rule out.
  explicit Task(bool logsink = false) {
    for (int s = 1; s < 4; s++) LRX_linkfunctotaskstream(task, s, &streams[s], capture);
    if (logsink) LRX_linkfunctotaskstream(task, LRX_STREAM_LOG, &streams[0], capture);
  }
  // Deletes the task while the strings are still alive. Left to the base class, that would happen
  // after they are destroyed, and a late message would be appended to a dead string.
  ~Task() { deletetask(); }
  static void capture(void *h, const char *text) { *static_cast<std::string *>(h) += text; }
  std::string lastmessage() {
    LRXrescodee code = 0;
    int len = 0;
    // Larger than 64 KiB, the most that is kept of an error text from the server.
    std::vector<char> msg(70000, 0);
    LRX_getlasterror(task, &code, (int)msg.size(), &len, msg.data());
    return msg.data();
  }
  int lastcode() {
    LRXrescodee code = 0;
    int len = 0;
    // Only the code is wanted, so a short buffer for the text is enough.
    char msg[8];
    LRX_getlasterror(task, &code, sizeof msg, &len, msg);
    return code;
  }
};

bool readmps(LRXtask_t t, const std::string &name) {
  const std::string path = lyraxtest::shared_data(("netlib/" + name + ".mps.gz").c_str());
  // Returning false lets the caller skip the test when the data is not installed. A file that
  // exists but cannot be read fails an expectation.
  if (!lyraxtest::file_exists(path)) return false;
  // Fixed columns read every Netlib file as meant; one thread gives the same
  // arithmetic in both solves (the parameters travel with the task).
  EXPECT_EQ(LRX_putintparam(t, LRX_IPAR_READ_MPS_FORMAT, LRX_MPS_FORMAT_STRICT), 0);
  EXPECT_EQ(LRX_putintparam(t, LRX_IPAR_NUM_THREADS, 1), 0);
  EXPECT_EQ(LRX_readdata(t, path.c_str()), 0);
  return true;
}

// Everything a solve leaves in the task, but the times and the items that
// describe how the task was read and stored (the service read an archive,
// the local task a Netlib file).
std::string outcome(LRXtask_t t) {
  std::string kept;
  const std::string items = lyraxtest::infodump(t, true);
  // Walks the dump line by line; e is the position of the line end and is set in the loop's
  // condition, so a last piece without a line end is not taken.
  for (size_t p = 0, e; (e = items.find('\n', p)) != std::string::npos; p = e + 1) {
    const std::string line = items.substr(p, e - p + 1);
    // The item names start at the third character of a line, hence the offset 2.
    if (line.compare(2, 3, "RD_") != 0 && line.compare(2, 4, "STO_") != 0) kept += line;
  }
  return kept + lyraxtest::dumptask(t, false, true);
}

// The same problem is solved twice, once in the process and once through the server, and
// everything the two solves leave behind is compared as text. One server handles all five problems
// in turn.
TEST(LyraxRmt, NetlibSolvesEqualLocalSolves) {
  Solving s;
  for (const char *name : {"afiro", "sc50a", "adlittle", "blend", "share2b"}) {
    SCOPED_TRACE(name);
    Task local, remote;
    if (!readmps(local, name) || !readmps(remote, name)) GTEST_SKIP() << "Netlib data not found";
    LRXrescodee localtrm = -1, remotetrm = -1;
    ASSERT_EQ(LRX_optimizetrm(local, &localtrm), 0);
    // Only the host is set; the ordinary optimize call below then solves remotely.
    ASSERT_EQ(LRX_putfarsolverhost(remote, s.server.address().c_str()), 0);
    ASSERT_EQ(LRX_optimizetrm(remote, &remotetrm), 0);
    EXPECT_EQ(remotetrm, 0);
    EXPECT_EQ(remotetrm, localtrm);
    // Covers the information items and the dumped task together, so a difference anywhere shows up
    // as a text difference.
    EXPECT_EQ(outcome(remote), outcome(local));
    int prosta = -1, solsta = -1;
    ASSERT_EQ(LRX_getprosta(remote, LRX_SOL_ITR, &prosta), 0);
    ASSERT_EQ(LRX_getsolsta(remote, LRX_SOL_ITR, &solsta), 0);
    EXPECT_EQ(prosta, LRX_PRO_STA_PRIM_AND_DUAL_FEAS);
    EXPECT_EQ(solsta, LRX_SOL_STA_OPTIMAL);
  }
  // The body went out chunked and is a task archive that Python's tarfile lists.
  const std::vector<Request> qs = s.server.requests();
  ASSERT_FALSE(qs.empty());
  // The first request recorded is the submit of the first problem.
  EXPECT_TRUE(qs[0].chunked);
  EXPECT_EQ(qs[0].header("Content-Type"), "application/x-lyrax-task");
  const std::string path = s.dir + "/sent.tar";
  // Here archive holds the last problem's body. No solve is under way any more, so it is read
  // without the lock.
  lyraxtest::spit(path, s.archive);
  const auto members = lyraxtest::pyuntar(path);
  ASSERT_FALSE(members.empty());
  EXPECT_EQ(members[0].name, "Task/INFO");
}

// A small LP that the remote service solves.
void smalllp(LRXtask_t t) {
  // Costs 1 and 2, both variables at least 0, and x0 + x1 >= 1. The cheapest way to reach 1 is to
  // use x0 alone, so the optimum is (1, 0) with the value 1.
  ASSERT_EQ(LRX_appendcons(t, 1), 0);
  ASSERT_EQ(LRX_appendvars(t, 2), 0);
  const int sub[2] = {0, 1};
  const double val[2] = {1, 1};
  for (int j = 0; j < 2; j++) {
    ASSERT_EQ(LRX_putcj(t, j, j + 1.0), 0);
    ASSERT_EQ(LRX_putvarbound(t, j, LRX_BK_LO, 0, 1e30), 0);
  }
  ASSERT_EQ(LRX_putarow(t, 0, 2, sub, val), 0);
  ASSERT_EQ(LRX_putconbound(t, 0, LRX_BK_LO, 1, 1e30), 0);
}

TEST(LyraxRmt, TerminationCodeAndOneConnection) {
  Solving s;
  s.forcetrm = LRX_RES_TRM_MAX_TIME;
  Task t;
  smalllp(t);
  ASSERT_EQ(LRX_putfarsolverhost(t, s.server.address().c_str()), 0);
  // Taken after the server has started, so its acceptor thread is already in the count.
  const int before = Solving::threads();
  // This call has no output for the termination code and returns it as its result. The information
  // item below must hold the same code.
  EXPECT_EQ(LRX_optimize(t), LRX_RES_TRM_MAX_TIME);
  int item = 0;
  LRX_getintinf(t, LRX_IINF_OPTIMIZE_RESPONSE, &item);
  EXPECT_EQ(item, LRX_RES_TRM_MAX_TIME);
  // Neither a callback nor a log destination: one connection and no extra thread
  // (the one more is the server's own thread for that connection).
  EXPECT_EQ(s.server.connections(), 1);
  EXPECT_EQ(s.threadsatsolve, before + 1);
  double x[2] = {-1, -1};
  ASSERT_EQ(LRX_getxx(t, LRX_SOL_ITR, x), 0);
  // The solution must arrive although the reply announces a time limit: the termination code does
  // not discard the result.
  EXPECT_NEAR(x[0], 1.0, 1e-6);
  EXPECT_NEAR(x[1], 0.0, 1e-6);
}

// Asks for a stop at each call, and counts only the calls made while the remote solve runs. The
// handle must point to an int that outlives the solve.
int32_t stopalways(LRXtask_t, void *h, LRXint32t code, const double *, const int32_t *, const int64_t *) {
  if (code == LRX_CALLBACK_SOLVING_REMOTE) ++*static_cast<int *>(h);
  return 1;
}

TEST(LyraxRmt, CallbackSendsBreaksEvery300ms) {
  Solving s;
  // Long enough for about five breaks at 300 ms each, while the test demands only three, which
  // leaves room for a slow machine.
  s.delayms = 1500;
  Task t;
  smalllp(t);
  int calls = 0;
  ASSERT_EQ(LRX_putcallbackfunc(t, stopalways, &calls), 0);
  LRXrescodee trm = -1;
  // The server answers the breaks but finishes its solve anyway, so the call still ends with 0.
  ASSERT_EQ(LRX_optimizermt(t, "127.0.0.1", s.server.port().c_str(), &trm), 0);
  EXPECT_EQ(s.server.connections(), 2);  // the solve connection and the control connection
  std::vector<Request> breaks;
  for (const Request &q : s.server.requests())
    if (q.method == "HEAD" && starts(q.path, "/api/break?token=" + kJob)) breaks.push_back(q);
  ASSERT_GE(breaks.size(), 3u);
  EXPECT_GE(calls, (int)breaks.size());
  for (size_t i = 1; i < breaks.size(); i++) {
    EXPECT_EQ(breaks[i].conn, 2);
    // Measured from the arrival times at the server. The lower limit of 280 ms allows some jitter
    // below the nominal 300, and the wide upper one a busy machine.
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(breaks[i].at - breaks[i - 1].at).count();
    EXPECT_GE(gap, 280);
    EXPECT_LE(gap, 2000);
  }
}

TEST(LyraxRmt, LogReachesTheLogStreamOnce) {
  Solving s;
  s.delayms = 1500;
  // Linking a log destination is what makes the client ask for the log during the solve.
  Task t(true);
  smalllp(t);
  LRXrescodee trm = -1;
  ASSERT_EQ(LRX_optimizermt(t, "127.0.0.1", s.server.port().c_str(), &trm), 0);
  const std::string &got = t.streams[0];
  const size_t first = got.find(s.log);
  ASSERT_NE(first, std::string::npos) << got;
  // The whole log must stand in one piece, and no part of it may follow. Together with the next
  // check, which rules out an earlier part, this shows that no piece was delivered twice.
  EXPECT_EQ(got.find("remote log", first + s.log.size()), std::string::npos);
  EXPECT_EQ(got.find("remote log"), first);
  // The offsets grow by what was copied.
  size_t expect = 0;
  int logs = 0;
  for (const Request &q : s.server.requests()) {
    if (!starts(q.path, "/api/log?")) continue;
    logs++;
    EXPECT_EQ(q.conn, 2);
    const size_t o = q.path.find("&offset=");
    ASSERT_NE(o, std::string::npos);
    const size_t offset = std::stoul(q.path.substr(o + 8));
    EXPECT_EQ(offset, expect);
    // Repeats the server's own rule for the size of a piece, so the next request must ask for
    // exactly the first byte not yet received.
    expect = std::min(s.log.size(), offset + s.log.size() / 3 + 1);
  }
  EXPECT_GE(logs, 3);
}

TEST(LyraxRmt, HttpsIsRefusedBeforeAnyConnection) {
  Solving s;
  for (const std::string scheme : {"https", "ftp", ""}) {
    SCOPED_TRACE(scheme);
    Task t;
    smalllp(t);
    ASSERT_EQ(LRX_putfarsolverhost(t, (scheme + "://127.0.0.1:" + s.server.port()).c_str()), 0);
    EXPECT_EQ(LRX_optimize(t), LRX_RES_ERR_SERVER_CONNECT);
  }
  // Gives the acceptor, which wakes every 50 ms, time to notice a connection made by mistake
  // before the count is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(s.server.connections(), 0);
  // Plain http with its scheme is taken.
  Task t;
  smalllp(t);
  // The scheme is in upper case, so it must be compared without regard to case.
  ASSERT_EQ(LRX_putfarsolverhost(t, ("HTTP://127.0.0.1:" + s.server.port()).c_str()), 0);
  EXPECT_EQ(LRX_optimize(t), 0);
}

// ---------------------------------------------------------------------------
// Scripted replies.

// A server that answers the submit with the job token and every other
// request with the script's reply for it.
struct Scripted {
  // May be left unset, and every request but the submit then gets a 404. An empty string from the
  // script closes the connection without a reply.
  std::function<std::string(const Request &)> script;
  std::string submitreply = reply(200, "OK", {"Content-Type: text/plain"}, kJob);
  int splitms = 0;  // the submit's token in two writes, this far apart
  Server server{[this](Conn &c, const Request &q) {
    if (q.method == "POST") {
      if (splitms) {
        const std::string r = submitreply;
        // The submit reply ends with the token, so the cut leaves its last 10 digits for the
        // second write.
        const size_t cut = r.size() - 10;
        c.send(r.substr(0, cut));
        std::this_thread::sleep_for(std::chrono::milliseconds(splitms));
        return c.send(r.substr(cut));
      }
      return c.send(submitreply);
    }
    const std::string r = script ? script(q) : reply(404, "Not Found", {}, "");
    if (r.empty()) return false;
    return c.send(r);
  }};
};

// Builds a reply from the parts a case wants: an empty argument leaves its header out altogether.
// Status 204 gets no length header.
std::string resultreply(const std::string &res, const std::string &trm, const std::string &ctype = "",
                        const std::string &body = "", int status = 200) {
  std::vector<std::string> h;
  if (!res.empty()) h.push_back("X-Lyrax-Res-Code: " + res);
  if (!trm.empty()) h.push_back("X-Lyrax-Trm-Code: " + trm);
  if (!ctype.empty()) h.push_back("Content-Type: " + ctype);
  return reply(status, status == 204 ? "No Content" : "OK", h, body, status != 204);
}

// A global counter, which each case sets back to 0 before its solve.
int responsecalls = 0;
LRXrescodee countresponse(void *, LRXrescodee, const char *) {
  responsecalls++;
  return 0;
}

// Each case replaces the reply to the submit, to the solve, or both, and states the code, the
// termination code and, where given, a part of the last message that must follow.
TEST(LyraxRmt, ScriptedOptimize) {
  struct Case {
    const char *what;
    std::string submit;  // empty: the job token
    // If empty, the server closes the connection instead of answering.
    std::string solve;
    int code;
    int trm;
    const char *lastmessage;  // null: not checked
  };
  const std::string ok = "LRX_RES_OK";
  // In all these cases the termination code ends as 0. An error name from the service becomes the
  // call's result when it is a full name with LRX_RES_ in front; a bare number or a shortened name
  // becomes the unknown code. If a body is missing or is not plain text, the message falls back to
  // a fixed text.
  const std::vector<Case> cases = {
      {"token with a line end", reply(200, "OK", {}, kJob + "\r\n"), resultreply("LRX_RES_ERR_SPACE", "", "text/plain", "out"),
       LRX_RES_ERR_SPACE, 0, "out"},
      {"31 digits", reply(200, "OK", {}, kJob.substr(1)), "", LRX_RES_ERR_SERVER_PROTOCOL, 0, nullptr},
      {"a token with a non-digit", reply(200, "OK", {}, kJob.substr(1) + "g"), "", LRX_RES_ERR_SERVER_PROTOCOL, 0,
       nullptr},
      {"submit answered 201", reply(201, "Created", {}, kJob), "", LRX_RES_ERR_SERVER_STATUS, 0, "201 Created"},
      {"100 replies before the solve reply", "",
       reply(100, "Continue", {}, "", false) + reply(100, "Continue", {}, "", false) +
           resultreply("LRX_RES_ERR_SPACE", "", "text/plain", "after continues"),
       LRX_RES_ERR_SPACE, 0, "after continues"},
      {"204 with LRX_RES_OK and no body", "", resultreply(ok, "LRX_RES_OK", "", "", 204), LRX_RES_ERR_SERVER_PROTOCOL, 0,
       nullptr},
      {"an error without a body", "", resultreply("LRX_RES_ERR_SPACE", "", "text/plain"), LRX_RES_ERR_SPACE, 0,
       "No message"},
      {"an error with another content type", "", resultreply("LRX_RES_ERR_SPACE", "", "text/html", "<b>"),
       LRX_RES_ERR_SPACE, 0, "No message"},
      {"Res-Code twice", "",
       reply(200, "OK", {"X-Lyrax-Res-Code: LRX_RES_ERR_LIVING_TASKS", "X-Lyrax-Res-Code: LRX_RES_ERR_SPACE",
                         "Content-Type: text/plain"},
             "first"),
       LRX_RES_ERR_LIVING_TASKS, 0, "first"},
      {"a bare number", "", resultreply("1051", "", "text/plain", "n"), LRX_RES_ERR_UNKNOWN, 0, "n"},
      {"a name without LRX_", "", resultreply("RES_ERR_SPACE", "", "text/plain", "n"), LRX_RES_ERR_UNKNOWN, 0, "n"},
      {"a name without RES_", "", resultreply("LRX_ERR_SPACE", "", "text/plain", "n"), LRX_RES_ERR_UNKNOWN, 0, "n"},
      {"no result headers", "", resultreply("", "", "text/plain", "why"), LRX_RES_ERR_UNKNOWN, 0, "why"},
      {"solve answered 500", "", reply(500, "Internal Server Error", {}, ""), LRX_RES_ERR_SERVER_STATUS, 0,
       "500 Internal Server Error"},
      {"no solve reply", "", "", LRX_RES_ERR_SERVER_PROTOCOL, 0, nullptr},
      {"OK with a text body", "", resultreply(ok, "LRX_RES_OK", "text/plain", "x"), LRX_RES_ERR_SERVER_PROTOCOL, 0,
       nullptr},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Scripted s;
    if (!k.submit.empty()) s.submitreply = k.submit;
    // Anything but the solve request gets the empty string, which closes its connection.
    s.script = [&](const Request &q) { return starts(q.path, "/api/solve?") ? k.solve : std::string(); };
    Task t;
    smalllp(t);
    responsecalls = 0;
    LRX_putresponsefunc(t, countresponse, nullptr);
    // Starts at -1, so the expected 0 shows that the call wrote it.
    LRXrescodee trm = -1;
    EXPECT_EQ(LRX_optimizermt(t, "127.0.0.1", s.server.port().c_str(), &trm), k.code);
    EXPECT_EQ(trm, k.trm);
    if (k.lastmessage) EXPECT_NE(t.lastmessage().find(k.lastmessage), std::string::npos) << t.lastmessage();
    if (k.code < 8000 && k.code != 0) {
      EXPECT_EQ(responsecalls, 0);  // service codes are recorded, never reported
      EXPECT_EQ(t.lastcode(), k.code);
    }
    int item = 0;
    LRX_getintinf(t, LRX_IINF_OPTIMIZE_RESPONSE, &item);
    // The information item must agree with the returned code, for failures as well.
    EXPECT_EQ(item, k.code);
  }
}

TEST(LyraxRmt, TerminationValueThatIsNoName) {
  // The result must be a real solver result: the solving server's, with its code replaced.
  Solving solving;
  Task src;
  smalllp(src);
  ASSERT_EQ(LRX_optimize(src), 0);
  const std::string path = solving.dir + "/r.trs";
  ASSERT_EQ(LRX_writetasksolverresult_file(src, path.c_str()), 0);
  const std::string archive = lyraxtest::slurp(path);
  Scripted s;
  s.script = [&](const Request &q) {
    if (starts(q.path, "/api/solve?") || (q.method == "GET" && starts(q.path, "/api/solution?")))
      return resultreply("LRX_RES_OK", "MAX_TIME", "application/x-lyrax-task", archive);
    return std::string();
  };
  Task t;
  smalllp(t);
  LRXrescodee trm = -1;
  EXPECT_EQ(LRX_optimizermt(t, "127.0.0.1", s.server.port().c_str(), &trm), 0);
  // The two calls treat the unreadable value differently: the synchronous solve passes on the
  // unknown code, whereas the fetch below gives 0. Both still return 0 and take the result.
  EXPECT_EQ(trm, LRX_RES_ERR_UNKNOWN);
  Task a;
  // The fetched result belongs to this small LP, so the receiving task needs the same shape.
  smalllp(a);
  LRXint32t avail = -1;
  LRXrescodee res = -1;
  trm = -1;
  // No submit comes before this fetch; the scripted server does not look at the token.
  EXPECT_EQ(LRX_asyncgetresult(a, "127.0.0.1", s.server.port().c_str(), kJob.c_str(), &avail, &res, &trm), 0);
  EXPECT_EQ(trm, 0);
  EXPECT_EQ(res, 0);
  EXPECT_EQ(avail, 1);  // a fetched result raises the flag
  int d = 0;
  LRX_solutiondef(a, LRX_SOL_ITR, &d);
  EXPECT_EQ(d, 1);
}

TEST(LyraxRmt, TokenSplitAcrossWrites) {
  Scripted s;
  // The pause falls inside the token, so the client must go on reading until the declared length
  // is there and not take the first read as the whole.
  s.splitms = 50;
  s.script = [](const Request &q) {
    return starts(q.path, "/api/solve?") ? resultreply("LRX_RES_ERR_SPACE", "", "text/plain", "split") : "";
  };
  Task t;
  smalllp(t);
  LRXrescodee trm = -1;
  EXPECT_EQ(LRX_optimizermt(t, "127.0.0.1", s.server.port().c_str(), &trm), LRX_RES_ERR_SPACE);
  // Room for 32 digits and the closing zero.
  char token[33] = {};
  EXPECT_EQ(LRX_asyncoptimize(t, "127.0.0.1", s.server.port().c_str(), token), 0);
  EXPECT_EQ(std::string(token), kJob);
}

// Memory functions that remember the largest block asked for.
std::atomic<size_t> largestblock{0};
void note(size_t n) {
  // Raises the maximum without a lock. A failed exchange loads the current value into seen, so the
  // loop ends either when n is stored or when another thread has stored something at least as
  // large.
  for (size_t seen = largestblock.load(); n > seen && !largestblock.compare_exchange_weak(seen, n);) {
  }
}
void *bigmalloc(void *, size_t n) {
  note(n);
  // A request for 0 bytes is raised to 1, so that a null return can only mean that memory ran out.
  return malloc(n ? n : 1);
}
void *bigcalloc(void *, size_t n, size_t k) {
  note(n * k);
  return calloc(n ? n : 1, k ? k : 1);
}
void *bigrealloc(void *, void *p, size_t n) {
  note(n);
  return realloc(p, n ? n : 1);
}
void bigfree(void *, void *p) { free(p); }

TEST(LyraxRmt, LongErrorTextIsCut) {
  // 10 << 20 bytes are 10 MiB, far beyond what may be kept.
  const std::string big(10 << 20, 'e');
  Scripted s;
  s.script = [&](const Request &q) {
    return starts(q.path, "/api/solve?") ? resultreply("LRX_RES_ERR_SPACE", "", "text/plain", big) : "";
  };
  LRXenv_t env = nullptr;
  LRXtask_t t = nullptr;
  ASSERT_EQ(LRX_makeenvalloc(&env, nullptr, bigmalloc, bigcalloc, bigrealloc, bigfree, nullptr), 0);
  ASSERT_EQ(LRX_maketask(env, 0, 0, &t), 0);
  smalllp(t);
  // Reset after the problem has been built, so that only blocks of the remote solve count.
  largestblock = 0;
  LRXrescodee trm = -1;
  EXPECT_EQ(LRX_optimizermt(t, "127.0.0.1", s.server.port().c_str(), &trm), LRX_RES_ERR_SPACE);
  // The text is kept up to 64 KiB, not read whole into memory.
  EXPECT_LT(largestblock.load(), (size_t)(1 << 20));
  LRXrescodee code = 0;
  int len = 0;
  char msg[64] = {};
  LRX_getlasterror(t, &code, sizeof msg, &len, msg);
  EXPECT_EQ(code, LRX_RES_ERR_SPACE);
  EXPECT_EQ(std::string(msg).substr(0, 8), "eeeeeeee");
  LRX_deletetask(&t);
  LRX_deleteenv(&env);
}

TEST(LyraxRmt, TokenChecks) {
  Scripted s;
  const std::string port = s.server.port();
  // One digit short, one too many, a letter that is no hexadecimal digit, a blank at the end, and
  // an empty token.
  const std::vector<std::string> bad = {kJob.substr(1), kJob + "0", kJob.substr(1) + "g", kJob.substr(1) + " ", ""};
  for (const std::string &tok : bad) {
    SCOPED_TRACE(tok);
    Task t;
    LRXint32t avail = -1;
    LRXrescodee res = -1, trm = -1;
    EXPECT_EQ(LRX_asyncpoll(t, "127.0.0.1", port.c_str(), tok.c_str(), &avail, &res, &trm), LRX_RES_ERR_SERVER_TOKEN);
    EXPECT_EQ(LRX_asyncgetresult(t, "127.0.0.1", port.c_str(), tok.c_str(), &avail, &res, &trm),
              LRX_RES_ERR_SERVER_TOKEN);
    EXPECT_EQ(LRX_asyncstop(t, "127.0.0.1", port.c_str(), tok.c_str()), LRX_RES_ERR_SERVER_TOKEN);
    // A task without a log destination would send nothing in any case, so a linked log stream is
    // needed to show that the token check itself stops the call.
    Task logged(true);
    EXPECT_EQ(LRX_asyncgetlog(logged, "127.0.0.1", port.c_str(), tok.c_str()), LRX_RES_ERR_SERVER_TOKEN);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // A malformed token must be refused before the client connects at all.
  EXPECT_EQ(s.server.connections(), 0);
  // Upper-case digits are accepted.
  Task t;
  EXPECT_EQ(LRX_asyncstop(t, "127.0.0.1", port.c_str(), "ABCDEF0123456789ABCDEF0123456789"), 0);
}

TEST(LyraxRmt, AsyncFamily) {
  // Captured by reference in the script, so assigning to it between two calls changes the next
  // answer.
  std::string solution = resultreply("", "", "", "");
  Scripted s;
  s.script = [&](const Request &q) -> std::string {
    if (q.method == "HEAD" && starts(q.path, "/api/solution?")) return solution;
    if (q.method == "GET" && starts(q.path, "/api/log?")) return reply(200, "OK", {}, "the log\n");
    return reply(404, "Not Found", {}, "");
  };
  const std::string port = s.server.port();
  Task t;
  LRXint32t avail = -1;
  LRXrescodee res = -1, trm = -1;
  // A poll without result headers: not there yet.
  EXPECT_EQ(LRX_asyncpoll(t, "127.0.0.1", port.c_str(), kJob.c_str(), &avail, &res, &trm), 0);
  EXPECT_EQ(avail, 0);
  // The poll itself succeeds, but with no result header the service's code is unknown and the
  // availability flag stays down.
  EXPECT_EQ(res, LRX_RES_ERR_UNKNOWN);
  EXPECT_EQ(trm, 0);
  solution = resultreply("LRX_RES_OK", "LRX_RES_TRM_STALL");
  EXPECT_EQ(LRX_asyncpoll(t, "127.0.0.1", port.c_str(), kJob.c_str(), &avail, &res, &trm), 0);
  EXPECT_EQ(avail, 1);
  EXPECT_EQ(res, 0);
  EXPECT_EQ(trm, LRX_RES_TRM_STALL);
  // An unknown job is not "not ready".
  solution = reply(404, "Not Found", {}, "");
  EXPECT_EQ(LRX_asyncpoll(t, "127.0.0.1", port.c_str(), kJob.c_str(), &avail, &res, &trm), LRX_RES_ERR_SERVER_STATUS);
  // The flag was 1 from the poll before, so the failing call must have lowered it.
  EXPECT_EQ(avail, 0);
  // A result not yet there leaves the outputs.
  res = trm = -5;
  EXPECT_EQ(LRX_asyncgetresult(t, "127.0.0.1", port.c_str(), kJob.c_str(), &avail, &res, &trm),
            LRX_RES_ERR_SERVER_STATUS);  // the script's 404
  const int before = s.server.connections();
  // Without a log destination nothing is sent.
  EXPECT_EQ(LRX_asyncgetlog(t, "127.0.0.1", port.c_str(), kJob.c_str()), 0);
  // Compared with the count from just before, as the earlier calls of this test made connections
  // of their own.
  EXPECT_EQ(s.server.connections(), before);
  Task logged(true);
  EXPECT_EQ(LRX_asyncgetlog(logged, "127.0.0.1", port.c_str(), kJob.c_str()), 0);
  EXPECT_NE(logged.streams[0].find("the log\n"), std::string::npos);
  EXPECT_EQ(s.server.requests().back().header("Accept"), "text/plain");
  EXPECT_EQ(LRX_asyncstop(t, "127.0.0.1", port.c_str(), kJob.c_str()), 0);
  // A closed port.
  Task c;
  EXPECT_EQ(LRX_asyncstop(c, "127.0.0.1", "1", kJob.c_str()), LRX_RES_ERR_SERVER_CONNECT);
}

// ---------------------------------------------------------------------------
// The caller's transport: a TCP socket of the test's own.

struct Transport {
  int fd = -1;
  int localport = 0;
  explicit Transport(const std::string &port) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)std::stoi(port));
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    // Without it, a reply that never comes would block the read for good.
    timeval tv{kWaitMs / 1000, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    socklen_t len = sizeof a;
    // The local port is the same number that the server records as the peer's port, which lets the
    // test match connections from both ends.
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    localport = ntohs(a.sin_port);
  }
  ~Transport() { close(fd); }
  // End of stream, an error and a timeout all give 0, so the caller cannot tell them apart.
  static size_t rd(void *h, void *buf, size_t n) {
    const ssize_t k = recv(static_cast<Transport *>(h)->fd, buf, n, 0);
    return k > 0 ? (size_t)k : 0;
  }
  // May report fewer bytes than were asked for, as the socket did, or 0 on an error.
  static size_t wr(void *h, const void *b, size_t n) {
    const ssize_t k = send(static_cast<Transport *>(h)->fd, b, n, MSG_NOSIGNAL);
    return k > 0 ? (size_t)k : 0;
  }
};

TEST(LyraxRmt, CallerTransportKeepsTheAccessToken) {
  Solving s;
  const std::string port = s.server.port();
  std::vector<int> transports;
  Task t(true);
  smalllp(t);
  LRXrescodee trm = -1;
  {
    // The block limits the transport's life to this one call; its port is noted first, since the
    // comparison comes after it is gone.
    Transport tr(port);
    transports.push_back(tr.localport);
    EXPECT_EQ(LRX_optimizecb(t, kAccess.c_str(), "127.0.0.1", port.c_str(), &tr, Transport::rd, Transport::wr, &trm), 0);
  }
  int d = 0;
  LRX_solutiondef(t, LRX_SOL_ITR, &d);
  EXPECT_EQ(d, 1);
  EXPECT_NE(t.streams[0].find(s.log), std::string::npos);  // the log fetched once after the solve
  LRXint32t avail = -1;
  LRXrescodee res = -1;
  std::string tokens[2];
  // The first pass uses the token of 44 characters, the second the one of 43, and both go through
  // the same five operations.
  for (int i = 0; i < 2; i++) {
    const std::string access = i == 0 ? kAccess : kAccessShort;
    char token[33] = {};
    // Each call gets a transport of its own, so no call depends on an earlier one having left its
    // connection usable.
    Transport a(port), b(port), c(port), e(port), f(port);
    for (Transport *x : {&a, &b, &c, &e, &f}) transports.push_back(x->localport);
    EXPECT_EQ(LRX_asyncoptimizecb(t, access.c_str(), "127.0.0.1", port.c_str(), &a, Transport::rd, Transport::wr, token),
              0);
    EXPECT_EQ(std::string(token), kJob);
    EXPECT_EQ(LRX_asyncpollcb(t, access.c_str(), "127.0.0.1", port.c_str(), &b, Transport::rd, Transport::wr,
                              token, &avail, &res, &trm),
              LRX_RES_ERR_SERVER_STATUS);  // the solving server knows no HEAD of a solution
    EXPECT_EQ(LRX_asyncgetresultcb(t, access.c_str(), "127.0.0.1", port.c_str(), &c, Transport::rd, Transport::wr,
                                   token, &avail, &res, &trm),
              LRX_RES_ERR_SERVER_STATUS);
    EXPECT_EQ(LRX_asyncgetlogcb(t, access.c_str(), "127.0.0.1", port.c_str(), &e, Transport::rd, Transport::wr, token),
              0);
    EXPECT_EQ(LRX_asyncstopcb(t, access.c_str(), "127.0.0.1", port.c_str(), &f, Transport::rd, Transport::wr, token),
              0);
  }
  // Joins all workers, after which the recorded bytes, ports and requests are complete.
  s.server.stop();
  // Every connection the server saw came over a caller's transport.
  const std::vector<int> peers = s.server.peerports();
  const std::vector<std::string> raws = s.server.raws();
  // A connection that the library had opened by itself would show a port missing from the list.
  for (int p : peers) EXPECT_NE(std::find(transports.begin(), transports.end(), p), transports.end()) << p;
  // The token is only ever in access-token headers.
  for (const std::string &short_or_full : {kAccess, kAccessShort}) {
    for (const std::string &raw : raws) {
      // Visits each occurrence of the token and goes back to the start of its line. What stands
      // between the two must be exactly the header's name, so a token in a path, a body or another
      // header fails.
      for (size_t p = raw.find(short_or_full); p != std::string::npos; p = raw.find(short_or_full, p + 1)) {
        const size_t ls = raw.rfind("\r\n", p);
        EXPECT_EQ(raw.substr(ls + 2, p - ls - 2), "X-Lyrax-Access-Token: ");
      }
    }
  }
  for (const std::string &token : {kAccess, kAccessShort}) {
    // Searching for the first 20 characters also finds a token that was printed only in part.
    for (int i = 0; i < 4; i++) EXPECT_EQ(t.streams[i].find(token.substr(0, 20)), std::string::npos) << i;
    EXPECT_EQ(t.lastmessage().find(token.substr(0, 20)), std::string::npos);
  }
  // Header order and where the token goes.
  std::vector<Request> qs = s.server.requests();
  int withtoken = 0;
  for (const Request &q : qs) {
    SCOPED_TRACE(q.method + " " + q.path);
    const int at = q.position("X-Lyrax-Access-Token");
    if (q.method == "HEAD") {
      EXPECT_EQ(at, -1);  // the poll never carries it
      continue;
    }
    if (at < 0) {
      // Only the submit of the short token goes without it.
      EXPECT_EQ(q.path, "/api/submit");
      continue;
    }
    withtoken++;
    // The submit carries the token only in its full length, so any submit that reaches this line
    // must show the long one.
    if (q.path == "/api/submit") EXPECT_EQ(q.header("X-Lyrax-Access-Token"), kAccess);
    // The 1000 stands for a missing header and is larger than any position that occurs here.
    EXPECT_LT(at, q.position("Accept") < 0 ? 1000 : q.position("Accept"));
    if (q.position("Content-Type") >= 0) EXPECT_LT(at, q.position("Content-Type"));
    EXPECT_EQ(q.position("Host"), 0);
    // Host comes first and the access token directly after it.
    EXPECT_EQ(at, 1);
  }
  // Keeps the loop from passing merely because hardly any request carried the token.
  EXPECT_GE(withtoken, 10);
}

}  // namespace

namespace {

// The first part of each case is the argument's name, which the error message must contain. Null
// is passed for one required argument at a time, and the call must be refused before anything is
// sent.
TEST(LyraxRmt, HostileArguments) {
  Task t;
  char token[33] = {};
  LRXint32t avail = 0;
  LRXrescodee res = 0, trm = 0;
  // The transport functions would read through this null handle, so a call that got as far as
  // using them would crash the test.
  Transport *none = nullptr;
  const char *job = kJob.c_str();
  const std::vector<std::pair<const char *, std::function<int()>>> cases = {
      {"host", [&] { return LRX_optimizermt(t, nullptr, "1", &trm); }},
      {"port", [&] { return LRX_optimizermt(t, "127.0.0.1", nullptr, &trm); }},
      {"trmcode", [&] { return LRX_optimizermt(t, "127.0.0.1", "1", nullptr); }},
      {"token", [&] { return LRX_asyncoptimize(t, "127.0.0.1", "1", nullptr); }},
      {"token", [&] { return LRX_asyncpoll(t, "127.0.0.1", "1", nullptr, &avail, &res, &trm); }},
      {"respavailable", [&] { return LRX_asyncpoll(t, "127.0.0.1", "1", job, nullptr, &res, &trm); }},
      {"resp", [&] { return LRX_asyncgetresult(t, "127.0.0.1", "1", job, &avail, nullptr, &trm); }},
      {"trm", [&] { return LRX_asyncgetresult(t, "127.0.0.1", "1", job, &avail, &res, nullptr); }},
      {"token", [&] { return LRX_asyncgetlog(t, "127.0.0.1", "1", nullptr); }},
      {"token", [&] { return LRX_asyncstop(t, "127.0.0.1", "1", nullptr); }},
      {"readfunc", [&] { return LRX_optimizecb(t, nullptr, "h", "1", none, nullptr, Transport::wr, &trm); }},
      {"writefunc", [&] { return LRX_asyncoptimizecb(t, nullptr, "h", "1", none, Transport::rd, nullptr, token); }},
      {"host", [&] { return LRX_asyncpollcb(t, nullptr, nullptr, "1", none, Transport::rd, Transport::wr, job, &avail, &res, &trm); }},
      {"trm", [&] { return LRX_asyncgetresultcb(t, nullptr, "h", "1", none, Transport::rd, Transport::wr, job, &avail, &res, nullptr); }},
      {"token", [&] { return LRX_asyncgetlogcb(t, nullptr, "h", "1", none, Transport::rd, Transport::wr, nullptr); }},
      {"port", [&] { return LRX_asyncstopcb(t, nullptr, "h", nullptr, none, Transport::rd, Transport::wr, job); }},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.first);
    EXPECT_EQ(k.second(), LRX_RES_ERR_NULL_POINTER);
    EXPECT_NE(t.lasttext().find(k.first), std::string::npos) << t.lasttext();
  }
  EXPECT_EQ(LRX_optimizermt(nullptr, "127.0.0.1", "1", &trm), LRX_RES_ERR_NULL_TASK);
  // Addresses no service can have: an error code, no connection made to anything else, no crash.
  const std::string longhost(100000, 'h');
  // The ports include 65536, one more than a port number can be, and a number too large for 32
  // bits. Where the host is the point of the case, the port is a plain 1.
  for (const std::pair<std::string, std::string> &a : std::vector<std::pair<std::string, std::string>>{
           {"", "1"}, {"127.0.0.1", ""}, {"127.0.0.1", "-1"}, {"127.0.0.1", "65536"}, {"127.0.0.1", "99999999999"},
           {"127.0.0.1", "abc"}, {longhost, "1"}}) {
    SCOPED_TRACE(a.first.substr(0, 20) + ":" + a.second);
    // Only failure is demanded here, not a particular code, and the same task goes through all the
    // calls one after the other.
    EXPECT_NE(LRX_optimizermt(t, a.first.c_str(), a.second.c_str(), &trm), 0);
    EXPECT_NE(LRX_asyncoptimize(t, a.first.c_str(), a.second.c_str(), token), 0);
    EXPECT_NE(LRX_asyncpoll(t, a.first.c_str(), a.second.c_str(), job, &avail, &res, &trm), 0);
    EXPECT_NE(LRX_asyncstop(t, a.first.c_str(), a.second.c_str(), job), 0);
  }
}

// Out of memory at every allocation of a remote solve and of a result fetch:
// a clean code and no block left.
TEST(LyraxRmt, OutOfMemory) {
  Task src;
  smalllp(src);
  ASSERT_EQ(LRX_optimize(src), 0);
  const std::string dir = lyraxtest::temp_dir("rmtoom");
  // The result is made beforehand with the ordinary memory functions, so that the failures below
  // hit only the client.
  ASSERT_EQ(LRX_writetasksolverresult_file(src, (dir + "/r.trs").c_str()), 0);
  const std::string archive = lyraxtest::slurp(dir + "/r.trs");
  std::filesystem::remove_all(dir);
  Scripted s;
  s.script = [&](const Request &q) {
    // The same finished result answers the solve and the fetch; the submit gets its job token from
    // the server's default.
    return resultreply("LRX_RES_OK", "LRX_RES_OK", "application/x-lyrax-task", archive);
  };
  const std::string port = s.server.port();
  // Operation 0 is the whole remote solve, operation 1 the fetch of a result. Each has its own
  // sweep over all its allocations.
  for (int op = 0; op < 2; op++) {
    bool done = false;
    for (int64_t n = 1; n < 5000 && !done; n++) {
      lyraxtest::FailAlloc fa;
      LRXenv_t env = nullptr;
      LRXtask_t t = nullptr;
      ASSERT_EQ(lyraxtest::makeenvfailing(&env, &fa), 0);
      ASSERT_EQ(LRX_maketask(env, 0, 0, &t), 0);
      LRX_putintparam(t, LRX_IPAR_LOG, 0);
      smalllp(t);
      // Set only after the problem has been built, so n counts allocations of the operation under
      // test.
      fa.fail_at = fa.count + n;
      LRXrescodee trm = -1, res = -1;
      LRXint32t avail = -1;
      const int r = op == 0 ? LRX_optimizermt(t, "127.0.0.1", port.c_str(), &trm)
                            : LRX_asyncgetresult(t, "127.0.0.1", port.c_str(), kJob.c_str(), &avail, &res, &trm);
      // The first run in which no allocation failed has gone past the last one, and it must
      // succeed.
      done = !fa.failed;
      if (done) EXPECT_EQ(r, 0);
      // A failed allocation may surface as the failure of the step that it broke, such as
      // connecting, reading the reply or writing the task, so those codes are accepted next to the
      // one for memory. A return of 0 is allowed as well.
      const std::vector<int> clean = {0, LRX_RES_ERR_SPACE, LRX_RES_ERR_SERVER_CONNECT, LRX_RES_ERR_SERVER_PROTOCOL,
                                      LRX_RES_ERR_TASK_WRITE};
      EXPECT_NE(std::find(clean.begin(), clean.end(), r), clean.end()) << op << " " << n << " " << r;
      LRX_deletetask(&t);
      LRX_deleteenv(&env);
      // The live count is read after both deletes, so a block lost on any of the error paths is
      // reported with the operation and the position.
      EXPECT_EQ(fa.live, 0) << op << " " << n;
    }
    // Fails if the sweep reached its limit before a run went through without a failed allocation.
    EXPECT_TRUE(done);
  }
}

}  // namespace
