// MD5 message digest (RFC 1321) and the text form of array digests.
#pragma once
#include <cstddef>
#include <cstdint>

struct md5_context {
  uint32_t count[2];  // bits appended so far, low word first
  uint32_t state[4];
  unsigned char buffer[64];
};

void md5_init(md5_context *ctx);
void md5_append(md5_context *ctx, const void *bytes, int32_t length);
void md5_finish(md5_context *ctx, unsigned char digest[16]);
void md5_process(md5_context *ctx, const unsigned char *block);

// Digest of count values of elemsize bytes each, fed one value at a time in
// memory order, written as the 47-character text "XX-XX-...-XX" (space-padded
// upper-case hexadecimal). Returns 0 and writes nothing when size <= 48, else 1.
int32_t md5_digestarray(const void *values, int64_t count, int32_t elemsize, int64_t size, char *buffer);
// The 47-character text of a digest (and its terminator) into buffer.
void md5_digesttext(const unsigned char digest[16], char *buffer);
