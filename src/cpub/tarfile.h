// Tar archives read and written sequentially over one buffered stream.
//
// Writing: tarfile_writeheader (or tarfile_putheader) then tarfile_write of
// exactly the declared size; the padding to 512 bytes follows by itself.
// Reading: tarfile_nextentry, then tarfile_read or tarfile_skipentry until
// the entry's bytes are used up, then the next entry. The archive never seeks.
//
// The status is sticky: the first failure stops every later operation.
//   TARFILE_END      (-1) end of archive, or the stream ended early
//   TARFILE_EWRITE   (-3) the stream took fewer bytes than given, or a header
//                         was written while the previous entry's data was short
//   TARFILE_EHEADER  (-4) a header block without the "ustar " magic or with a
//                         wrong checksum
#pragma once
#include <cstdint>

struct sysenv;
struct stream;

enum : int32_t { TARFILE_OK = 0, TARFILE_END = -1, TARFILE_EWRITE = -3, TARFILE_EHEADER = -4 };

struct tarfile_header {
  char name[101];
  int32_t mode;
  int32_t uid;
  int32_t gid;
  uint64_t size;
  int64_t mtime;  // 0 or below: the archive's creation time is written
  char typeflag;
  char linkname[101];
  char uname[33];
  char gname[33];
  int32_t devmajor;
  int32_t devminor;
  char prefix[156];
};

struct tarfile {
  stream *s;  // borrowed
  sysenv *sys;
  tarfile_header header;
  int64_t created;
  int32_t headervalid;
  uint64_t bytesleft;
  uint64_t padleft;
  int32_t status;
  unsigned char block[512];
};

tarfile *tarfile_create(sysenv *sys, stream *s);
// Completes the current entry on an output stream (zero data, then padding);
// frees the record, never the stream.
void tarfile_close(tarfile *t);
int32_t tarfile_status(const tarfile *t);

// Reading.
tarfile_header *tarfile_nextentry(tarfile *t);
uint64_t tarfile_read(void *buffer, uint64_t n, tarfile *t);
uint64_t tarfile_skip(tarfile *t, uint64_t n);
uint64_t tarfile_skipentry(tarfile *t);
uint64_t tarfile_remaining(const tarfile *t);

// Writing.
int32_t tarfile_writeheader(tarfile *t, const char *name, int32_t mode, int32_t uid, int32_t gid, const char *uname,
                            const char *gname, uint64_t size);
int32_t tarfile_putheader(tarfile *t, const tarfile_header *h);
uint64_t tarfile_write(const void *data, uint64_t itemsize, uint64_t itemcount, tarfile *t);
int32_t tarfile_writeentry(tarfile *t, const char *name, int32_t mode, int32_t uid, int32_t gid, const char *uname,
                           const char *gname, uint64_t size, const void *data);
uint64_t tarfile_fill(tarfile *t, int32_t byte);

// 1 when a member name may be turned into a path below an extraction
// directory: not empty, not absolute, and no ".." component; else 0.
// Every caller that writes members out as files checks names with it first.
int32_t tarfile_issafename(const char *name);
