// Tar reader. Every entry is read to its end; an entry that reads without
// error gives exactly its declared size. The entries read are then written to
// a new archive and read back: names, sizes and contents must survive.
#include <string>
#include <vector>

#include "cpub/stream.h"
#include "cpub/tarfile.h"
#include "fuzzsupport.h"

namespace {

struct Entry {
  std::string name;
  std::string data;
};

uint64_t readsource(void *h, void *dst, uint64_t cap) { return lyraxfuzz::bytesread(h, dst, cap); }

struct Sink {
  std::string bytes;
};
uint64_t sinkwrite(void *h, const void *src, uint64_t n) {
  static_cast<Sink *>(h)->bytes.append(static_cast<const char *>(src), n);
  return n;
}

// Reads entries until the end or the first error; false on an error.
bool readall(const uint8_t *data, size_t size, size_t chunk, std::vector<Entry> *out) {
  lyraxfuzz::Bytes in{data, size, 0, chunk};
  stream *s = stream_create(lyraxfuzz::sys(), 512, &in, readsource, nullptr);
  if (!s) return false;
  tarfile *t = tarfile_create(lyraxfuzz::sys(), s);
  bool ok = t != nullptr;
  for (int32_t guard = 0; ok && guard < 64; guard++) {
    tarfile_header *h = tarfile_nextentry(t);
    if (!h) break;
    lyraxfuzz::check(memchr(h->name, 0, sizeof h->name) != nullptr, "entry name not terminated");
    tarfile_issafename(h->name);
    Entry e;
    e.name = h->name;
    const uint64_t declared = h->size;
    char buf[4096];
    for (uint64_t n; (n = tarfile_read(buf, sizeof buf, t)) > 0;) {
      e.data.append(buf, n);
      lyraxfuzz::check(e.data.size() <= declared, "entry gave more than its size");
    }
    if (tarfile_status(t) != TARFILE_OK) {
      ok = false;
      break;
    }
    lyraxfuzz::check(e.data.size() == declared, "entry read without error but short");
    out->push_back(e);
  }
  if (t && tarfile_status(t) != TARFILE_OK && tarfile_status(t) != TARFILE_END) ok = false;
  if (t) tarfile_close(t);
  stream_free(s);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<Entry> entries;
  readall(data, size, size + 1, &entries);
  // The same entries whatever the pieces the stream reads in.
  std::vector<Entry> again;
  readall(data, size, 7, &again);
  lyraxfuzz::check(again.size() == entries.size(), "entry count depends on read sizes");
  for (size_t k = 0; k < entries.size(); k++)
    lyraxfuzz::check(again[k].name == entries[k].name && again[k].data == entries[k].data,
                     "entries depend on read sizes");
  // Write the entries out and read them back.
  Sink sink;
  stream *s = stream_create(lyraxfuzz::sys(), 1024, &sink, nullptr, sinkwrite);
  tarfile *t = s ? tarfile_create(lyraxfuzz::sys(), s) : nullptr;
  if (!t) {
    if (s) stream_free(s);
    return 0;
  }
  std::vector<Entry> written;
  for (const Entry &e : entries) {
    if (e.name.empty()) break;
    // A refused entry (a name the writer cannot store) ends the archive.
    if (tarfile_writeentry(t, e.name.c_str(), 0644, 0, 0, "u", "g", e.data.size(), e.data.data()) != TARFILE_OK)
      break;
    written.push_back(e);
  }
  tarfile_close(t);
  stream_free(s);
  std::vector<Entry> back;
  lyraxfuzz::check(readall(reinterpret_cast<const uint8_t *>(sink.bytes.data()), sink.bytes.size(),
                           sink.bytes.size() + 1, &back),
                   "an archive written here does not read back");
  lyraxfuzz::check(back.size() == written.size(), "written entries lost");
  for (size_t k = 0; k < back.size(); k++)
    lyraxfuzz::check(back[k].name == written[k].name && back[k].data == written[k].data,
                     "written entry changed on the way back");
  return 0;
}
