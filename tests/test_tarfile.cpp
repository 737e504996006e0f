// Tar archives: layout, round trips, the end of an archive, refused headers,
// write failures, and exchange with GNU tar and Python's tarfile.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cpub/stream.h"
#include "cpub/sysenv.h"
#include "cpub/tarfile.h"
#include "support/testsupport.h"

namespace {

// Checks a tar reader and writer over streams whose far ends are plain memory: a Sink collects
// what is written and a Source hands out stored bytes. writearchive turns members into archive
// bytes and readarchive turns bytes back into members, so a test can cut or damage the bytes in
// between. Handles are made in the order environment, stream, tar handle and released in reverse,
// because closing the tar handle can still write to the stream. The last two tests exchange
// archives with installed tools and are skipped where these are missing.
struct Env {
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  ~Env() { sysenv_delete(&sys); }
};

// Output collected in memory; `limit` bytes are taken in all, then none.
struct Sink {
  std::string data;
  uint64_t limit = UINT64_MAX;
};
// Returning less than n tells the stream that the output is full. With limit 1500 and 1400 bytes
// held, a call for 256 takes 100 and later calls take 0. The data never grows past the limit, so
// room cannot wrap around.
uint64_t sink_write(void *h, const void *src, uint64_t n) {
  auto *s = static_cast<Sink *>(h);
  uint64_t room = s->limit - s->data.size();
  uint64_t take = n < room ? n : room;
  s->data.append(static_cast<const char *>(src), take);
  return take;
}

struct Source {
  std::string data;
  size_t pos = 0;
};
// Returns 0 once the data is used up, which is how the stream learns of the end; pos never passes
// the size, so the subtraction cannot wrap.
uint64_t source_read(void *h, void *dst, uint64_t cap) {
  auto *s = static_cast<Source *>(h);
  uint64_t n = std::min<uint64_t>(cap, s->data.size() - s->pos);
  memcpy(dst, s->data.data() + s->pos, n);
  s->pos += n;
  return n;
}

struct Member {
  std::string name;
  std::string data;
  int32_t mode, uid, gid;
  std::string uname, gname;
};

std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  // 131 is odd, so i * 131 alone repeats every 256 bytes and all 512-byte blocks would look alike.
  // Adding i >> 9 shifts each block by one: with seed 1 the first starts with 7 and the second
  // with 8, so a swapped or repeated block is noticed.
  for (size_t i = 0; i < n; ++i) s[i] = (char)((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
  return s;
}

std::string writearchive(sysenv *sys, const std::vector<Member> &members) {
  Sink sink;
  stream *s = stream_create(sys, 1024, &sink, nullptr, sink_write);
  tarfile *t = tarfile_create(sys, s);
  for (const Member &m : members)
    EXPECT_EQ(tarfile_writeentry(t, m.name.c_str(), m.mode, m.uid, m.gid, m.uname.c_str(), m.gname.c_str(),
                                 m.data.size(), m.data.data()),
              0);
  // The close completes the archive and the free empties the stream's buffer; before both,
  // sink.data may lack its last bytes.
  tarfile_close(t);
  stream_free(s);
  return sink.data;
}

std::vector<Member> readarchive(sysenv *sys, const std::string &bytes, int32_t *status) {
  Source src{bytes};
  // 1000 is no multiple of 512, so headers and data blocks fall across the refills of the buffer.
  stream *s = stream_create(sys, 1000, &src, source_read, nullptr);
  tarfile *t = tarfile_create(sys, s);
  std::vector<Member> out;
  // An entry stays current until its data has been read, so it is the read in the body that lets
  // this loop move on, even for an empty member.
  while (tarfile_header *h = tarfile_nextentry(t)) {
    Member m{h->name, "", h->mode, h->uid, h->gid, h->uname, h->gname};
    std::string data(h->size, '\0');
    // The read asks for ten bytes more than the entry holds and must stop at the entry's end by
    // itself. resize then keeps what really came, which is less than h->size when the archive is
    // cut short.
    data.resize(tarfile_read(data.data(), data.size() + 10, t));
    m.data = data;
    out.push_back(m);
  }
  *status = tarfile_status(t);
  tarfile_close(t);
  stream_free(s);
  return out;
}

// The sizes cover the cases of the padding: 700 needs 324 bytes of it, 1024 fills two blocks
// exactly, 0 has no data block, and 70000 needs 144 and is far larger than the stream buffers.
std::vector<Member> sample() {
  return {
      {"a.txt", pattern(700, 1), 0644, 1000, 100, "alice", "staff"},
      {"exact/block.bin", pattern(1024, 2), 0600, 0, 0, "root", "root"},
      {"empty", "", 0444, 7, 8, "u", "g"},
      {"sub/dir/big.bin", pattern(70000, 3), 0755, 123456, 654321, "someone", "group"},
  };
}

using lyraxtest::slurp;

using lyraxtest::spit;

TEST(Tarfile, LayoutOfMembers) {
  Env e;
  // The total is a 512-byte header plus the data rounded up to whole blocks: 700 gives 512 + 1024
  // = 1536. Nothing else is counted, so the writer adds no zero blocks to mark the end of the
  // archive.
  struct Case {
    size_t size, total;
  } cases[] = {{700, 1536}, {1024, 1536}, {0, 512}, {512, 1024}, {1, 1024}};
  for (const Case &c : cases) {
    std::string bytes = writearchive(e.sys, {{"m", std::string(c.size, 'x'), 0644, 1, 2, "u", "g"}});
    ASSERT_EQ(bytes.size(), c.total) << c.size;
    // The magic field starts at offset 257. The blank after "ustar", at offset 262, matters: the
    // reader refuses a header with a NUL in that place.
    EXPECT_EQ(bytes.compare(257, 8, std::string("ustar 00", 8)), 0);
    // The padding after the data is zero.
    for (size_t i = 512 + c.size; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0);
  }
}

TEST(Tarfile, RoundTrip) {
  Env e;
  std::vector<Member> in = sample();
  int32_t status = 0;
  std::vector<Member> out = readarchive(e.sys, writearchive(e.sys, in), &status);
  EXPECT_EQ(status, TARFILE_END);
  ASSERT_EQ(out.size(), in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    EXPECT_EQ(out[i].name, in[i].name);
    EXPECT_EQ(out[i].data, in[i].data) << in[i].name;
    EXPECT_EQ(out[i].mode, in[i].mode);
    EXPECT_EQ(out[i].uid, in[i].uid);
    EXPECT_EQ(out[i].gid, in[i].gid);
    EXPECT_EQ(out[i].uname, in[i].uname);
    EXPECT_EQ(out[i].gname, in[i].gname);
  }
}

TEST(Tarfile, NameRulesAndSizeForms) {
  Env e;
  std::string longname(120, 'n');
  std::string longuser(40, 'u');
  int32_t status = 0;
  std::vector<Member> out =
      readarchive(e.sys, writearchive(e.sys, {{longname, "x", 0644, 0, 0, longuser, "g"}}), &status);
  ASSERT_EQ(out.size(), 1u);
  // Overlong text is cut, not refused. The header gives the name 100 bytes and the user name 32,
  // and one byte of each is kept for the terminator.
  EXPECT_EQ(out[0].name, std::string(99, 'n'));
  EXPECT_EQ(out[0].uname, std::string(31, 'u'));

  // From 2^29 on the size is written in base 256; just below it in octal.
  for (uint64_t size : {(uint64_t)536870911, (uint64_t)536870912, (uint64_t)10000000000ull}) {
    Sink sink;
    stream *s = stream_create(e.sys, 1024, &sink, nullptr, sink_write);
    tarfile *t = tarfile_create(e.sys, s);
    EXPECT_EQ(tarfile_writeheader(t, "huge", 0644, 0, 0, "u", "g", size), 0);
    // The 512 header bytes still sit in the 1024-byte stream buffer; without the flush the sink
    // would be empty.
    stream_flush(s);
    ASSERT_EQ(sink.data.size(), 512u);
    std::string hdr = sink.data;
    if (size < 536870912) {
      // 536870911 is 2^29 - 1, or 3777777777 in octal: ten digits, padded to eleven and followed
      // by a NUL.
      EXPECT_EQ(hdr.compare(124, 12, std::string("03777777777\0", 12)), 0);
    } else {
      EXPECT_EQ((unsigned char)hdr[124], 0x80);
      uint64_t v = 0;
      // The value is stored with its high byte first in the last eight bytes of the field. For
      // 536870912, which is 0x20000000, byte 132 is 0x20 and the other seven are 0.
      for (int i = 128; i < 136; ++i) v = (v << 8) | (unsigned char)hdr[i];
      EXPECT_EQ(v, size);
    }
    // Reading the header alone gives the size back.
    Source src{hdr};
    stream *in = stream_create(e.sys, 512, &src, source_read, nullptr);
    tarfile *r = tarfile_create(e.sys, in);
    tarfile_header *h = tarfile_nextentry(r);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->size, size);
    EXPECT_EQ(tarfile_remaining(r), size);
    tarfile_close(r);
    stream_free(in);
    sysenv_free(e.sys, __FILE__, __LINE__, t);  // not closed: closing would write the missing data
    stream_free(s);
  }
}

TEST(Tarfile, EntryStaysCurrentUntilItsDataIsRead) {
  Env e;
  std::string bytes = writearchive(e.sys, sample());
  Source src{bytes};
  stream *s = stream_create(e.sys, 300, &src, source_read, nullptr);
  tarfile *t = tarfile_create(e.sys, s);
  tarfile_header *h1 = tarfile_nextentry(t);
  ASSERT_NE(h1, nullptr);
  EXPECT_STREQ(h1->name, "a.txt");
  // Asking again while data is unread must return the same entry and not skip ahead.
  EXPECT_EQ(tarfile_nextentry(t), h1);
  char buf[100];
  EXPECT_EQ(tarfile_read(buf, 100, t), 100u);
  EXPECT_EQ(memcmp(buf, pattern(700, 1).data(), 100), 0);
  EXPECT_STREQ(tarfile_nextentry(t)->name, "a.txt");
  EXPECT_EQ(tarfile_skip(t, 50), 50u);
  EXPECT_EQ(tarfile_remaining(t), 550u);
  // 700 - 100 - 50 = 550. The count covers data only, yet the 324 bytes of padding are passed over
  // as well, or the next header would not be found.
  EXPECT_EQ(tarfile_skipentry(t), 550u);
  EXPECT_STREQ(tarfile_nextentry(t)->name, "exact/block.bin");
  EXPECT_EQ(tarfile_skipentry(t), 1024u);
  EXPECT_STREQ(tarfile_nextentry(t)->name, "empty");
  EXPECT_EQ(tarfile_read(buf, 0, t), 0u);  // ends the empty entry
  tarfile_header *h4 = tarfile_nextentry(t);
  ASSERT_NE(h4, nullptr);
  EXPECT_STREQ(h4->name, "sub/dir/big.bin");
  EXPECT_EQ(tarfile_skip(t, 1000), 1000u);
  EXPECT_EQ(tarfile_skipentry(t), 69000u);
  EXPECT_EQ(tarfile_nextentry(t), nullptr);
  EXPECT_EQ(tarfile_status(t), TARFILE_END);
  EXPECT_EQ(tarfile_read(buf, 10, t), 0u);
  tarfile_close(t);
  stream_free(s);
}

TEST(Tarfile, EndsAndRefusedHeaders) {
  Env e;
  std::string one = writearchive(e.sys, {{"f", "hello", 0644, 0, 0, "u", "g"}});
  int32_t status = 0;

  // Two zero blocks and more (as other writers produce) end the archive.
  std::string padded = one + std::string(1024, '\0') + "trailing junk" + std::string(9000, '\0');
  EXPECT_EQ(readarchive(e.sys, padded, &status).size(), 1u);
  EXPECT_EQ(status, TARFILE_END);

  // An archive cut inside a member's data ends early with -1.
  std::vector<Member> out = readarchive(e.sys, writearchive(e.sys, sample()).substr(0, 700), &status);
  EXPECT_EQ(status, TARFILE_END);
  ASSERT_EQ(out.size(), 1u);
  // 700 bytes less the 512 of the header leave 188. The short member is still handed out with an
  // ordinary end status, so only its length against the header's size shows the loss.
  EXPECT_EQ(out[0].data.size(), 188u);

  // A cut header block ends it too.
  EXPECT_EQ(readarchive(e.sys, one + std::string(100, 'x'), &status).size(), 1u);
  EXPECT_EQ(status, TARFILE_END);

  // The "ustar" magic with a NUL is refused.
  std::string posix = one;
  posix[262] = '\0';
  EXPECT_TRUE(readarchive(e.sys, posix, &status).empty());
  EXPECT_EQ(status, TARFILE_EHEADER);

  // A damaged header is caught by its checksum.
  for (size_t pos : {size_t(0), size_t(130), size_t(300), size_t(148)}) {
    std::string bad = one;
    // One flipped bit here moves the sum by 1. The positions lie in the name, the size, the group
    // name and the checksum field itself, so unused bytes and the stored sum are covered too.
    bad[pos] ^= 0x01;
    EXPECT_TRUE(readarchive(e.sys, bad, &status).empty()) << pos;
    EXPECT_EQ(status, TARFILE_EHEADER) << pos;
  }
  // The checksum also holds for names with bytes above 127 (signed sum written,
  // unsigned sum accepted from other writers).
  std::string utf = writearchive(e.sys, {{"caf\xc3\xa9.txt", "x", 0644, 0, 0, "u", "g"}});
  // As signed characters c3 and a9 count as -61 and -87 instead of 195 and 169, so the two ways of
  // summing differ by 512 for this name.
  out = readarchive(e.sys, utf, &status);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].name, "caf\xc3\xa9.txt");
}

TEST(Tarfile, WriteFailuresAreSticky) {
  Env e;
  // A header written while the previous entry lacks data is refused.
  {
    Sink sink;
    stream *s = stream_create(e.sys, 1024, &sink, nullptr, sink_write);
    tarfile *t = tarfile_create(e.sys, s);
    EXPECT_EQ(tarfile_writeheader(t, "a", 0644, 0, 0, "u", "g", 10), 0);
    EXPECT_EQ(tarfile_write("12345", 1, 5, t), 5u);
    // Only 5 of the 10 declared bytes are there, so a new header would land inside the data of
    // "a". The refusal sticks: the write and the entry that follow fail as well.
    EXPECT_EQ(tarfile_writeheader(t, "b", 0644, 0, 0, "u", "g", 1), TARFILE_EWRITE);
    EXPECT_EQ(tarfile_write("x", 1, 1, t), 0u);
    EXPECT_EQ(tarfile_writeentry(t, "c", 0644, 0, 0, "u", "g", 1, "x"), TARFILE_EWRITE);
    tarfile_close(t);
    stream_free(s);
  }
  // A stream that stops taking bytes.
  {
    Sink sink;
    // The entry needs 512 + 4000 + 96 = 4608 bytes, so the sink fills up in the middle of the
    // data.
    sink.limit = 1500;
    stream *s = stream_create(e.sys, 256, &sink, nullptr, sink_write);
    tarfile *t = tarfile_create(e.sys, s);
    std::string data(4000, 'd');
    EXPECT_EQ(tarfile_writeentry(t, "a", 0644, 0, 0, "u", "g", data.size(), data.data()), TARFILE_EWRITE);
    EXPECT_EQ(tarfile_status(t), TARFILE_EWRITE);
    tarfile_close(t);
    stream_free(s);
  }
  // Items: only whole items count, and bytes beyond the declared size are dropped.
  {
    Sink sink;
    stream *s = stream_create(e.sys, 1024, &sink, nullptr, sink_write);
    tarfile *t = tarfile_create(e.sys, s);
    EXPECT_EQ(tarfile_writeheader(t, "a", 0644, 0, 0, "u", "g", 10), 0);
    int32_t items[4] = {1, 2, 3, 4};
    EXPECT_EQ(tarfile_write(items, 4, 4, t), 2u);  // 10 of 16 bytes fit
    // Nothing remains although only two items were counted: the first two bytes of the third item
    // were written to fill the declared size. With 502 bytes of padding this makes the 1024
    // checked below.
    EXPECT_EQ(tarfile_remaining(t), 0u);
    tarfile_close(t);
    stream_free(s);
    EXPECT_EQ(sink.data.size(), 1024u);
  }
}

TEST(Tarfile, CloseAndFillCompleteTheEntry) {
  Env e;
  Sink sink;
  stream *s = stream_create(e.sys, 1024, &sink, nullptr, sink_write);
  tarfile *t = tarfile_create(e.sys, s);
  EXPECT_EQ(tarfile_writeheader(t, "f", 0644, 0, 0, "u", "g", 1300), 0);
  EXPECT_EQ(tarfile_write("ab", 1, 2, t), 2u);
  // The fill supplies what is missing, 1300 - 2 = 1298 bytes, and its count leaves out the 236 of
  // padding. The entry is then complete, so the next header is accepted.
  EXPECT_EQ(tarfile_fill(t, '#'), 1298u);
  EXPECT_EQ(tarfile_writeheader(t, "z", 0644, 0, 0, "u", "g", 1000), 0);
  tarfile_close(t);  // 1,000 zero bytes and 24 of padding
  stream_free(s);
  ASSERT_EQ(sink.data.size(), 512u + 1536u + 512u + 1024u);
  EXPECT_EQ(sink.data.substr(512, 2), "ab");
  EXPECT_EQ(sink.data.substr(514, 1298), std::string(1298, '#'));
  EXPECT_EQ(sink.data.substr(2560), std::string(1024, '\0'));
}

TEST(Tarfile, OutOfMemory) {
  bool completed = false;
  // Round n lets the n-th allocation after the environment's creation fail. The sweep is done when
  // a round passes without a failure; completed catches the case that nine rounds were not enough.
  for (int64_t n = 1; n < 10; ++n) {
    lyraxtest::FailAlloc fa;
    sysenv *sys = sysenv_create(1, 0, &fa, lyraxtest::failalloc_malloc, lyraxtest::failalloc_calloc,
                                lyraxtest::failalloc_realloc, lyraxtest::failalloc_free);
    ASSERT_NE(sys, nullptr);
    // The environment holds memory of its own, so the leak check compares with this count and has
    // to run before sysenv_delete.
    int64_t live = fa.live;
    fa.fail_at = fa.count + n;
    Sink sink;
    stream *s = stream_create(sys, 1024, &sink, nullptr, sink_write);
    tarfile *t = s ? tarfile_create(sys, s) : nullptr;
    // Once both handles exist, writing must succeed, so it may not depend on an allocation that
    // can fail.
    if (t) EXPECT_EQ(tarfile_writeentry(t, "f", 0644, 0, 0, "u", "g", 3, "abc"), 0);
    if (!s || !t) EXPECT_TRUE(fa.failed);
    tarfile_close(t);
    stream_free(s);
    EXPECT_EQ(fa.live, live) << n;
    sysenv_delete(&sys);
    if (!fa.failed) {
      completed = true;
      break;
    }
  }
  EXPECT_TRUE(completed);
}

TEST(Tarfile, SafeNames) {
  // A ".." is refused as a whole component, wherever it stands, even in "a/..", which would not
  // leave the directory. Dots inside a longer component, as in "..a/b..", are accepted. A leading
  // slash, an empty name and null are refused.
  struct Case {
    const char *name;
    int32_t safe;
  } cases[] = {
      {"a.txt", 1},   {"dir/sub/f", 1}, {"..a/b..", 1}, {"./x", 1},     {"/etc/passwd", 0},
      {"../x", 0},    {"a/../../x", 0}, {"a/..", 0},    {"..", 0},      {"", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(tarfile_issafename(c.name), c.safe) << c.name;
  EXPECT_EQ(tarfile_issafename(nullptr), 0);
}

// ---------------------------------------------------------------- other tools

const char *kPython = "/usr/bin/python3";

bool have(const char *path) { return access(path, X_OK) == 0; }

int run(const std::string &cmd) { return system(cmd.c_str()); }

TEST(TarfileInterop, GnuTarAndPythonReadOurArchives) {
  if (!have("/usr/bin/tar") || !have(kPython)) GTEST_SKIP() << "GNU tar or /usr/bin/python3 missing";
  Env e;
  std::string dir = lyraxtest::temp_dir("tarout");
  std::string archive = dir + "/ours.tar";
  std::vector<Member> members = sample();
  spit(archive, writearchive(e.sys, members));

  // Error output goes into the same file, so it appears in the failure message, and even a warning
  // would break the comparison with the expected list.
  std::string listing = dir + "/list.txt";
  ASSERT_EQ(run("/usr/bin/tar -tf " + archive + " > " + listing + " 2>&1"), 0) << slurp(listing);
  EXPECT_EQ(slurp(listing), "a.txt\nexact/block.bin\nempty\nsub/dir/big.bin\n");
  std::string x = dir + "/x";
  mkdir(x.c_str(), 0755);
  ASSERT_EQ(run("/usr/bin/tar -xf " + archive + " -C " + x + " > " + listing + " 2>&1"), 0) << slurp(listing);
  for (const Member &m : members) EXPECT_EQ(slurp(x + "/" + m.name), m.data) << m.name;
  struct stat st;
  ASSERT_EQ(stat((x + "/sub/dir/big.bin").c_str(), &st), 0);
  // Mode 0755 is a good probe because the usual umask of 022 takes nothing away from it.
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  // Python checks every header's checksum and prints what it found.
  std::string py = dir + "/py.txt";
  std::string script =
      "import tarfile,sys,hashlib\n"
      "with tarfile.open(sys.argv[1]) as t:\n"
      "  for m in t.getmembers():\n"
      "    d=t.extractfile(m).read()\n"
      "    print(m.name,m.size,oct(m.mode),m.uid,m.gid,m.uname,m.gname,hashlib.md5(d).hexdigest(),len(d))\n";
  spit(dir + "/read.py", script);
  ASSERT_EQ(run(std::string(kPython) + " " + dir + "/read.py " + archive + " > " + py + " 2>&1"), 0) << slurp(py);
  std::istringstream lines(slurp(py));
  for (const Member &m : members) {
    // The script prints nine columns separated by blanks. md5 is not compared, but it has to be
    // read so that len gets the right column.
    std::string name, mode, uname, gname, md5;
    uint64_t size = 0, len = 0;
    int32_t uid = -1, gid = -1;
    lines >> name >> size >> mode >> uid >> gid >> uname >> gname >> md5 >> len;
    EXPECT_EQ(name, m.name);
    EXPECT_EQ(size, m.data.size());
    EXPECT_EQ(len, m.data.size());
    EXPECT_EQ(uid, m.uid);
    EXPECT_EQ(gid, m.gid);
    EXPECT_EQ(uname, m.uname);
    EXPECT_EQ(gname, m.gname);
    char octmode[16];
    snprintf(octmode, sizeof octmode, "0o%o", m.mode);
    EXPECT_EQ(mode, octmode);
  }
  run("rm -rf " + dir);
}

TEST(TarfileInterop, WeReadGnuTarArchives) {
  if (!have("/usr/bin/tar") || !have(kPython)) GTEST_SKIP() << "GNU tar or /usr/bin/python3 missing";
  Env e;
  std::string dir = lyraxtest::temp_dir("tarin");
  std::string src = dir + "/src";
  mkdir(src.c_str(), 0755);
  mkdir((src + "/d").c_str(), 0755);
  std::vector<std::pair<std::string, std::string>> files = {
      {"one.txt", "hello tar\n"}, {"d/blk", pattern(512 * 3, 9)}, {"d/z", ""}, {"d/big", pattern(123457, 4)}};
  for (auto &f : files) spit(src + "/" + f.first, f.second);

  // GNU tar's own formats carry the "ustar " magic.
  for (const char *format : {"gnu", "oldgnu"}) {
    std::string archive = dir + "/" + format + ".tar";
    // Naming the files one by one keeps the order of the list above and keeps the directory "d"
    // out of the archive, so members and files match by index.
    std::string cmd = std::string("/usr/bin/tar --format=") + format + " -cf " + archive + " -C " + src +
                      " one.txt d/blk d/z d/big";
    ASSERT_EQ(run(cmd), 0);
    int32_t status = 0;
    std::vector<Member> out = readarchive(e.sys, slurp(archive), &status);
    EXPECT_EQ(status, TARFILE_END) << format;
    ASSERT_EQ(out.size(), files.size()) << format;
    for (size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(out[i].name, files[i].first);
      EXPECT_EQ(out[i].data, files[i].second) << files[i].first;
    }
  }
  // Python in its GNU format too.
  std::string archive = dir + "/py.tar";
  ASSERT_EQ(run(std::string(kPython) + " -c 'import tarfile,sys\n"
                                       "with tarfile.open(sys.argv[1],\"w\",format=tarfile.GNU_FORMAT) as t:\n"
                                       "  t.add(sys.argv[2]+\"/one.txt\",arcname=\"one.txt\")\n"
                                       "  t.add(sys.argv[2]+\"/d/big\",arcname=\"d/big\")' " +
                archive + " " + src),
            0);
  int32_t status = 0;
  std::vector<Member> out = readarchive(e.sys, slurp(archive), &status);
  EXPECT_EQ(status, TARFILE_END);
  ASSERT_EQ(out.size(), 2u);
  // Only "one.txt" and "d/big" were added, so the second member belongs to the fourth file.
  EXPECT_EQ(out[1].data, files[3].second);

  // POSIX ustar ("ustar" and a NUL) is refused, as is a damaged GNU archive.
  archive = dir + "/posix.tar";
  ASSERT_EQ(run("/usr/bin/tar --format=ustar -cf " + archive + " -C " + src + " one.txt"), 0);
  EXPECT_TRUE(readarchive(e.sys, slurp(archive), &status).empty());
  EXPECT_EQ(status, TARFILE_EHEADER);
  std::string bad = slurp(dir + "/gnu.tar");
  // Byte 5 lies in the name, and the flipped bit turns "one.txt" into "one.tXt". The header still
  // looks well formed; only the checksum, now off by 32, gives the change away.
  bad[5] ^= 0x20;
  EXPECT_TRUE(readarchive(e.sys, bad, &status).empty());
  EXPECT_EQ(status, TARFILE_EHEADER);
  run("rm -rf " + dir);
}

}  // namespace
