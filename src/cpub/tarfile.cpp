// Tar archives over streams: ustar header blocks, member data padded to a
// multiple of 512 bytes, no seeking.
#include "cpub/tarfile.h"

#include <cstring>
#include <ctime>

#include "cpub/stream.h"
#include "cpub/sysenv.h"

namespace {

// Turns members into a forward-only sequence of header, data and padding, with bytesleft and
// padleft recording how much of the current entry is still to pass. For reading, tarfile_nextentry
// parses a header and sets both counters, tarfile_read lowers them, and the skip functions go
// through tarfile_read. For writing, tarfile_putheader sets them, while tarfile_write and
// tarfile_fill lower them. The record's one 512-byte block serves as header buffer, zero source
// and scratch space, so nothing may rely on its contents across calls. A nonzero status stops the
// entry functions before they touch the stream.
constexpr uint64_t kBlock = 512;
// Sizes from 2^29 = 536870912 bytes on are written in binary, smaller ones as eleven octal digits.
// tarfile_nextentry goes by the marker bit and not by this limit.
constexpr uint64_t kBase256From = (uint64_t)1 << 29;

// Header block layout: offset and width of every field.
struct field {
  int32_t offset, width;
};
constexpr field kName = {0, 100}, kMode = {100, 8}, kUid = {108, 8}, kGid = {116, 8}, kSize = {124, 12},
                kMtime = {136, 12}, kChksum = {148, 8}, kType = {156, 1}, kLink = {157, 100}, kMagic = {257, 6},
                kVersion = {263, 2}, kUname = {265, 32}, kGname = {297, 32}, kDevmajor = {329, 8},
                kDevminor = {337, 8}, kPrefix = {345, 155};

// For 1000 bytes the remainder is 488, so 24 bytes of padding follow; for 512 or 0 bytes none do.
uint64_t padfor(uint64_t size) { return size % kBlock ? kBlock - size % kBlock : 0; }

// A text that fills the field is stored without a NUL, and a longer one is cut at the width. NULL
// gives a field of zeros.
void puttext(unsigned char *block, field f, const char *text) {
  size_t n = text ? strnlen(text, (size_t)f.width) : 0;
  memcpy(block + f.offset, text ? text : "", n);
  memset(block + f.offset + n, 0, (size_t)f.width - n);
}

// A full field carries no NUL, so one is added behind it: out needs width + 1 bytes, such as the
// 101 of name for a field of 100.
void gettext(const unsigned char *block, field f, char *out) {
  memcpy(out, block + f.offset, (size_t)f.width);
  out[f.width] = '\0';
}

// digits octal digits of value (most significant first), then a NUL.
void putoctal(unsigned char *block, field f, int32_t digits, uint64_t value) {
  // Fills from the last digit backwards, three bits at a time: 420 with 7 digits becomes
  // "0000644". The NUL takes one more byte, so digits must stay below the field's width.
  for (int32_t i = digits - 1; i >= 0; --i) {
    block[f.offset + i] = (unsigned char)('0' + (value & 7));
    value >>= 3;
  }
  block[f.offset + digits] = 0;
}

// An octal number over at most the field's width, stopping at the first NUL.
uint64_t getoctal(const unsigned char *block, field f) {
  uint64_t v = 0;
  for (int32_t i = 0; i < f.width && block[f.offset + i]; ++i) v = 8 * v + (uint64_t)(block[f.offset + i] - 48);
  return v;
}

// The stored checksum: octal digits after optional blanks, ended by a NUL or
// a blank (writers store six or seven digits and a NUL or a blank). -1 when
// the field holds no digits or anything else.
int64_t getchecksum(const unsigned char *block) {
  int32_t i = 0;
  const unsigned char *p = block + kChksum.offset;
  while (i < kChksum.width && p[i] == ' ') ++i;
  int64_t v = 0;
  int32_t digits = 0;
  // "001234" and a NUL give 668. The digits are counted because a value of 0 alone could not tell
  // an empty field from a stored zero.
  for (; i < kChksum.width && p[i] >= '0' && p[i] <= '7'; ++i, ++digits) v = 8 * v + (p[i] - '0');
  if (digits == 0) return -1;
  // Digits that run to the very end of the field are accepted without a terminator.
  if (i < kChksum.width && p[i] != 0 && p[i] != ' ') return -1;
  return v;
}

// The header sum with the checksum field taken as eight blanks: the sum of
// the bytes taken as signed values and as unsigned values.
void checksums(const unsigned char *block, int64_t *sum_signed, int64_t *sum_unsigned) {
  // Both sums are needed because tar writers differ in the signedness of char: a byte 0xC3 adds
  // -61 to one and 195 to the other. For pure ASCII headers they are equal.
  int64_t s = 0, u = 0;
  for (uint64_t i = 0; i < kBlock; ++i) {
    bool inchk = (int32_t)i >= kChksum.offset && (int32_t)i < kChksum.offset + kChksum.width;
    unsigned char b = inchk ? (unsigned char)' ' : block[i];
    s += (signed char)b;
    u += b;
  }
  *sum_signed = s;
  *sum_unsigned = u;
}

bool allzero(const unsigned char *block) {
  for (uint64_t i = 0; i < kBlock; ++i)
    if (block[i]) return false;
  return true;
}

// Writes count zero bytes of pending padding; returns the number written.
uint64_t writezeros(tarfile *t, uint64_t count) {
  // Clears the shared block, so a header or data held there is gone afterwards.
  memset(t->block, 0, kBlock);
  uint64_t done = 0;
  while (done < count) {
    uint64_t n = count - done < kBlock ? count - done : kBlock;
    uint64_t w = stream_write(t->s, t->block, n);
    done += w;
    if (w < n) break;
  }
  return done;
}

// Skips what is left of the padding after an entry's data.
void skippadding(tarfile *t) {
  // The stream may skip less than asked; the rest stays in padleft and tarfile_nextentry tries
  // again.
  if (t->padleft) t->padleft -= stream_skip(t->s, t->padleft);
}

}  // namespace

tarfile *tarfile_create(sysenv *sys, stream *s) {
  tarfile *t = SYSENV_CALLOC(sys, tarfile, 1);
  if (!t) return nullptr;
  t->s = s;
  t->sys = sys;
  t->created = (int64_t)time(nullptr);
  return t;
}

void tarfile_close(tarfile *t) {
  if (!t) return;
  // An archive being read, or one that has failed, is released without touching the stream. The
  // fill can itself set the status, hence the second test before the padding.
  if (t->s && stream_canwrite(t->s) && t->status == 0) {
    tarfile_fill(t, 0);
    if (t->padleft && t->status == 0) {
      uint64_t w = writezeros(t, t->padleft);
      if (w < t->padleft) t->status = TARFILE_EWRITE;
      t->padleft -= w;
    }
  }
  sysenv *sys = t->sys;
  SYSENV_FREE(sys, t);
}

int32_t tarfile_status(const tarfile *t) { return t ? t->status : TARFILE_END; }

// ---------------------------------------------------------------- reading

tarfile_header *tarfile_nextentry(tarfile *t) {
  if (!t || t->status) return nullptr;
  // The header stays current until tarfile_read has used up the data, so a repeated call returns
  // the same record without advancing. An entry of size 0 also needs that read, or
  // tarfile_skipentry, to end it.
  if (t->headervalid) return &t->header;
  if (t->bytesleft) return nullptr;
  if (!t->s || !stream_canread(t->s)) return nullptr;
  // Leftover padding has to go first, or the next 512 bytes would not start at a header. A failure
  // here leaves the status at 0, so the call can be repeated.
  if (t->padleft) {
    skippadding(t);
    if (t->padleft) return nullptr;
  }
  if (stream_readfull(t->s, t->block, kBlock) < kBlock) {
    t->status = TARFILE_END;
    return nullptr;
  }
  const unsigned char *b = t->block;
  if (allzero(b)) {
    // The end-of-archive blocks of other writers: drop the rest of the stream.
    while (stream_skip(t->s, kBlock) == kBlock) {
    }
    t->status = TARFILE_END;
    return nullptr;
  }
  // Compares six bytes, the blank after "ustar" included. This has to follow the zero-block test,
  // since an end block has no magic and would be reported as a bad header.
  if (memcmp(b + kMagic.offset, "ustar ", (size_t)kMagic.width) != 0) {
    t->status = TARFILE_EHEADER;
    return nullptr;
  }
  int64_t stored = getchecksum(b), ssum = 0, usum = 0;
  checksums(b, &ssum, &usum);
  const int64_t mask = 0x1FFFFF;  // the seven digits hold 21 bits
  // Either sum will do. The mask brings a negative signed sum into the same 21-bit form that
  // tarfile_putheader stores.
  if (stored < 0 || (stored != (ssum & mask) && stored != (usum & mask))) {
    t->status = TARFILE_EHEADER;
    return nullptr;
  }
  tarfile_header *h = &t->header;
  memset(h, 0, sizeof *h);
  gettext(b, kName, h->name);
  h->mode = (int32_t)getoctal(b, kMode);
  h->uid = (int32_t)getoctal(b, kUid);
  h->gid = (int32_t)getoctal(b, kGid);
  // The top bit of the first byte marks a binary size, held big-endian in the eleven bytes behind
  // it: final bytes 20 00 00 00 (hex) after zeros give 536870912.
  if (b[kSize.offset] & 0x80) {
    uint64_t v = 0;
    for (int32_t i = 1; i < kSize.width; ++i) v = (v << 8) | b[kSize.offset + i];
    h->size = v;
  } else {
    h->size = getoctal(b, kSize);
  }
  h->typeflag = (char)b[kType.offset];
  gettext(b, kLink, h->linkname);
  gettext(b, kUname, h->uname);
  gettext(b, kGname, h->gname);
  h->devmajor = (int32_t)getoctal(b, kDevmajor);
  h->devminor = (int32_t)getoctal(b, kDevminor);
  gettext(b, kPrefix, h->prefix);
  // Set only after the header has passed its checks, so a refused block offers no data to read.
  t->bytesleft = h->size;
  t->padleft = padfor(h->size);
  t->headervalid = 1;
  return h;
}

uint64_t tarfile_read(void *buffer, uint64_t n, tarfile *t) {
  if (!t || t->status || !t->s || !stream_canread(t->s)) return 0;
  // Cutting the request at bytesleft keeps a large read out of the padding and the next header.
  uint64_t want = n < t->bytesleft ? n : t->bytesleft;
  unsigned char *dst = static_cast<unsigned char *>(buffer);
  uint64_t got = 0;
  while (got < want) {
    uint64_t r = stream_read(t->s, dst + got, want - got);
    if (r == 0) break;
    got += r;
  }
  t->bytesleft -= got;
  if (got < want) {
    // The stream ended inside the entry's data: the archive is cut short.
    t->status = TARFILE_END;
    return got;
  }
  // The read that takes the last byte also ends the entry; clearing headervalid lets
  // tarfile_nextentry move on. An entry of size 0 arrives here with nothing read.
  if (t->bytesleft == 0 && t->headervalid) {
    t->headervalid = 0;
    skippadding(t);
  }
  return got;
}

uint64_t tarfile_skip(tarfile *t, uint64_t n) {
  if (!t || t->status) return 0;
  if (n > t->bytesleft) n = t->bytesleft;
  uint64_t done = 0;
  while (done < n) {
    // The data is read into the shared block and dropped, 1200 bytes as 512, 512 and 176. The
    // parsed header is a separate copy and survives this.
    uint64_t step = n - done >= kBlock ? kBlock : n - done;
    uint64_t r = tarfile_read(t->block, step, t);
    done += r;
    if (r < step) break;
  }
  return done;
}

uint64_t tarfile_skipentry(tarfile *t) {
  if (!t) return 0;
  if (t->bytesleft == 0) {
    // An entry of size 0: the empty read ends it.
    tarfile_read(t->block, 0, t);
    return 0;
  }
  return tarfile_skip(t, t->bytesleft);
}

uint64_t tarfile_remaining(const tarfile *t) { return t ? t->bytesleft : 0; }

// ---------------------------------------------------------------- writing

int32_t tarfile_writeheader(tarfile *t, const char *name, int32_t mode, int32_t uid, int32_t gid, const char *uname,
                            const char *gname, uint64_t size) {
  if (!t) return TARFILE_EWRITE;
  tarfile_header h;
  memset(&h, 0, sizeof h);
  // The zeroed record supplies the NUL that strncpy leaves out when the text is longer than the
  // limit.
  if (name) strncpy(h.name, name, 99);
  h.mode = mode;
  h.uid = uid;
  h.gid = gid;
  h.size = size;
  h.mtime = 0;
  h.typeflag = '0';
  if (uname) strncpy(h.uname, uname, 31);
  if (gname) strncpy(h.gname, gname, 31);
  return tarfile_putheader(t, &h);
}

int32_t tarfile_putheader(tarfile *t, const tarfile_header *h) {
  if (!t) return TARFILE_EWRITE;
  if (t->status) return t->status;
  // With data of the previous entry still due, a new header would land inside that data, so the
  // call fails for good.
  if (!h || !t->s || !stream_canwrite(t->s) || t->bytesleft) {
    t->status = TARFILE_EWRITE;
    return t->status;
  }
  if (t->padleft) {
    // Padding that tarfile_write or tarfile_fill could not finish is tried once more before the
    // header.
    uint64_t w = writezeros(t, t->padleft);
    t->padleft -= w;
    if (t->padleft) {
      t->status = TARFILE_EWRITE;
      return t->status;
    }
  }
  unsigned char *b = t->block;
  memset(b, 0, kBlock);
  puttext(b, kName, h->name);
  putoctal(b, kMode, 7, (uint64_t)(uint32_t)h->mode & 0x1FFFFF);
  putoctal(b, kUid, 7, (uint64_t)(uint32_t)h->uid & 0x1FFFFF);
  putoctal(b, kGid, 7, (uint64_t)(uint32_t)h->gid & 0x1FFFFF);
  if (h->size < kBase256From) {
    putoctal(b, kSize, 11, h->size);
  } else {
    // The size goes into the last eight of the twelve bytes, highest first; bytes 1 to 3 keep the
    // zeros of the memset.
    b[kSize.offset] = 0x80;
    for (int32_t i = 0; i < 8; ++i) b[kSize.offset + 4 + i] = (unsigned char)(h->size >> (56 - 8 * i));
  }
  int64_t mtime = h->mtime > 0 ? h->mtime : t->created;
  putoctal(b, kMtime, 11, (uint64_t)mtime & 0x1FFFFFFFFull);
  b[kType.offset] = (unsigned char)h->typeflag;
  puttext(b, kLink, h->linkname);
  memcpy(b + kMagic.offset, "ustar ", 6);
  memcpy(b + kVersion.offset, "00", 2);
  puttext(b, kUname, h->uname);
  puttext(b, kGname, h->gname);
  putoctal(b, kDevmajor, 7, (uint64_t)(uint32_t)h->devmajor & 0x1FFFFF);
  putoctal(b, kDevminor, 7, (uint64_t)(uint32_t)h->devminor & 0x1FFFFF);
  puttext(b, kPrefix, h->prefix);
  // The sum counts its own field as blanks, so this comes after the other fields are filled and
  // before the digits are stored.
  memset(b + kChksum.offset, ' ', (size_t)kChksum.width);
  int64_t sum = 0;
  // The prefix field ends at 345 + 155 = 500 and the last 12 bytes are zero, so this equals the
  // signed sum over the whole block.
  for (int32_t i = 0; i < 500; ++i) sum += (signed char)b[i];
  putoctal(b, kChksum, 7, (uint64_t)sum & 0x1FFFFF);
  t->bytesleft = h->size;
  t->padleft = padfor(h->size);
  if (stream_write(t->s, b, kBlock) < kBlock) t->status = TARFILE_EWRITE;
  return t->status;
}

uint64_t tarfile_write(const void *data, uint64_t itemsize, uint64_t itemcount, tarfile *t) {
  if (!t || t->status || !t->s || !stream_canwrite(t->s) || itemsize == 0) return 0;
  // An overflowing product becomes the largest value and is then cut to bytesleft; data beyond the
  // declared size is ignored.
  uint64_t total = itemcount > UINT64_MAX / itemsize ? UINT64_MAX : itemsize * itemcount;
  uint64_t n = total < t->bytesleft ? total : t->bytesleft;
  if (n && !data) return 0;
  uint64_t w = n ? stream_write(t->s, data, n) : 0;
  t->bytesleft -= w;
  if (w < n) {
    t->status = TARFILE_EWRITE;
    // Counts complete items only: 10 bytes taken with an itemsize of 4 give 2, although bytesleft
    // fell by 10.
    return w / itemsize;
  }
  // Padding follows the last data byte at once. A shortfall sets no status here but stays in
  // padleft for tarfile_putheader or tarfile_close.
  if (t->bytesleft == 0 && t->padleft && n) t->padleft -= writezeros(t, t->padleft);
  return w / itemsize;
}

int32_t tarfile_writeentry(tarfile *t, const char *name, int32_t mode, int32_t uid, int32_t gid, const char *uname,
                           const char *gname, uint64_t size, const void *data) {
  if (!t) return TARFILE_EWRITE;
  if (t->status) return t->status;
  if (tarfile_writeheader(t, name, mode, uid, gid, uname, gname, size) == 0 && size) tarfile_write(data, 1, size, t);
  if (t->status == 0 && t->bytesleft) t->status = TARFILE_EWRITE;  // data missing
  return t->status;
}

uint64_t tarfile_fill(tarfile *t, int32_t byte) {
  if (!t || t->status || !t->s || !stream_canwrite(t->s)) return 0;
  uint64_t done = 0;
  while (t->bytesleft && t->status == 0) {
    uint64_t n = t->bytesleft < kBlock ? t->bytesleft : kBlock;
    // Refilled on each round because tarfile_write may clear this same block for padding. A short
    // write sets the status and so ends the loop.
    memset(t->block, byte & 0xFF, kBlock);
    done += tarfile_write(t->block, 1, n, t);
  }
  if (t->status == 0 && t->padleft) t->padleft -= writezeros(t, t->padleft);
  return done;
}

int32_t tarfile_issafename(const char *name) {
  if (!name || !name[0] || name[0] == '/') return 0;
  for (const char *p = name; *p;) {
    const char *e = strchr(p, '/');
    size_t len = e ? (size_t)(e - p) : strlen(p);
    // Whole components are compared: "a/../b" is refused at its second one, while "a..b" passes.
    if (len == 2 && p[0] == '.' && p[1] == '.') return 0;
    if (!e) break;
    p = e + 1;
  }
  return 1;
}
