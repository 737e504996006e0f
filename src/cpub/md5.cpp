// MD5 (RFC 1321).
#include "cpub/md5.h"

#include <cstdio>
#include <cstring>

namespace {

// Computes MD5 over bytes that arrive in pieces. md5_init sets the start state, md5_append counts
// the bits and runs md5_process on each full 64-byte block while a partial block waits in the
// context's buffer, and md5_finish pads, appends the length and writes the digest. A context must
// go through them in that order and needs md5_init again before another message, because
// md5_finish leaves its state changed. md5_digestarray runs the whole sequence and passes the
// result to md5_digesttext.
inline uint32_t rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

const uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
// The amounts lie between 4 and 23, so rotl never shifts by 0 or 32; shifting a 32-bit value by 32
// is undefined.
const int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 5, 9,  14, 20, 5, 9,
                        14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                        4, 11, 16, 23, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

}  // namespace

void md5_init(md5_context *ctx) {
  ctx->count[0] = ctx->count[1] = 0;
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
}

void md5_process(md5_context *ctx, const unsigned char *block) {
  uint32_t x[16];
  for (int i = 0; i < 16; i++)  // little-endian words; copying also handles unaligned blocks
    x[i] = (uint32_t)block[4 * i] | ((uint32_t)block[4 * i + 1] << 8) | ((uint32_t)block[4 * i + 2] << 16) |
           ((uint32_t)block[4 * i + 3] << 24);
  uint32_t a = ctx->state[0], b = ctx->state[1], c = ctx->state[2], d = ctx->state[3];
  for (int i = 0; i < 64; i++) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (b & d) | (c & ~d);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    uint32_t t = d;
    d = c;
    c = b;
    b = b + rotl(a + f + kT[i] + x[g], kShift[i]);
    a = t;
  }
  ctx->state[0] += a;
  ctx->state[1] += b;
  ctx->state[2] += c;
  ctx->state[3] += d;
}

void md5_append(md5_context *ctx, const void *bytes, int32_t length) {
  if (length <= 0) return;
  const auto *p = static_cast<const unsigned char *>(bytes);
  uint32_t offset = (ctx->count[0] >> 3) & 63;
  uint32_t nbits = (uint32_t)length << 3;
  // Turning bytes into bits shifts the top three bits out of the low word; they belong in the high
  // word.
  ctx->count[1] += (uint32_t)length >> 29;
  ctx->count[0] += nbits;
  // An unsigned sum smaller than what was added means the low word wrapped, so one is carried.
  if (ctx->count[0] < nbits) ctx->count[1]++;
  uint32_t left = (uint32_t)length;
  if (offset) {
    uint32_t copy = offset + left > 64 ? 64 - offset : left;
    memcpy(ctx->buffer + offset, p, copy);
    if (offset + copy < 64) return;
    p += copy;
    left -= copy;
    md5_process(ctx, ctx->buffer);
  }
  for (; left >= 64; p += 64, left -= 64) md5_process(ctx, p);
  if (left) memcpy(ctx->buffer, p, left);
}

void md5_finish(md5_context *ctx, unsigned char digest[16]) {
  static const unsigned char pad[64] = {0x80};
  unsigned char len[8];
  // The length must be captured before padding, since md5_append adds the pad bytes to count too.
  for (int i = 0; i < 8; i++) len[i] = (unsigned char)(ctx->count[i >> 2] >> ((i & 3) << 3));
  uint32_t used = (ctx->count[0] >> 3) & 63;
  // Pads to 56 bytes modulo 64 so that the 8 length bytes end a block. With used = 55 it appends 1
  // byte; with used = 56, (55 - 56) & 63 is 63, so it appends 64.
  md5_append(ctx, pad, (int32_t)(((55 - used) & 63) + 1));
  md5_append(ctx, len, 8);
  for (int i = 0; i < 16; i++) digest[i] = (unsigned char)(ctx->state[i >> 2] >> ((i & 3) << 3));
}

int32_t md5_digestarray(const void *values, int64_t count, int32_t elemsize, int64_t size, char *buffer) {
  if (size <= 48) return 0;
  md5_context ctx;
  md5_init(&ctx);
  const auto *p = static_cast<const unsigned char *>(values);
  for (int64_t i = 0; i < count; i++) md5_append(&ctx, p + i * elemsize, elemsize);
  unsigned char d[16];
  md5_finish(&ctx, d);
  md5_digesttext(d, buffer);
  return 1;
}

void md5_digesttext(const unsigned char digest[16], char *buffer) {
  char *w = buffer;
  // The limit of 4 covers two digits, the dash and the terminator. Each terminator but the last is
  // overwritten by the next group, giving 15 * 3 + 2 = 47 characters.
  for (int i = 0; i < 16; i++) w += snprintf(w, 4, i < 15 ? "%2X-" : "%2X", digest[i]);
}
