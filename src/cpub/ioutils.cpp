// Text source, scanner, cursors, token buffers, typed vectors, lists and arenas.
#include "cpub/ioutils.h"

#include <cstring>

#include "cpub/dtoaenv.h"
#include "cpub/sysenv.h"
#include "cpub/sysfile.h"

namespace {

// White space and digits as the default locale classifies the values -128 to 255.
inline bool isws(int32_t v) { return v == ' ' || (v >= 9 && v <= 13); }
// Tests the range itself, so negative values (bytes above 127 read as signed char) and any wider
// token value are simply not digits.
inline bool isdig(int32_t v) { return v >= '0' && v <= '9'; }

}  // namespace

// ---------------------------------------------------------------------------
// Source
// ---------------------------------------------------------------------------

ioutils_source *ioutils_sourcecreate(const char *file, int32_t line, sysenv *sys, void *handle, ioutils_readfn read,
                                     ioutils_writefn write, ioutils_atendfn atend) {
  // The record starts zeroed and only borrows handle and sys. file and line are passed on to the
  // allocator, so the allocation is booked under the caller's place in the code.
  auto *s = static_cast<ioutils_source *>(sysenv_calloc(sys, file, line, 1, sizeof(ioutils_source)));
  if (!s) return nullptr;
  s->handle = handle;
  s->sys = sys;
  s->read = read;
  s->write = write;
  s->atend = atend;
  return s;
}

ioutils_source *ioutils_sourcenew(sysenv *sys, void *handle, ioutils_readfn read, ioutils_writefn write,
                                  ioutils_atendfn atend) {
  return ioutils_sourcecreate(__FILE__, __LINE__, sys, handle, read, write, atend);
}

void ioutils_sourcefree(ioutils_source *src) {
  if (!src) return;
  // The environment is taken out first because it lives in the record being freed. The handle is
  // left alone: whoever opened it closes it.
  sysenv *sys = src->sys;
  SYSENV_FREE(sys, src);
}

uint64_t ioutils_stringread(void *handle, void *buffer, uint64_t capacity) {
  auto *h = static_cast<ioutils_stringhandle *>(handle);
  // position must not exceed length, or this unsigned difference wraps. Each call hands out at
  // most the rest of the text, so with length 10, position 8 and capacity 100 it copies 2 bytes,
  // and the next call returns 0, which readers take as the end.
  const uint64_t left = h->length - h->position;
  const uint64_t n = capacity < left ? capacity : left;
  memcpy(buffer, h->text + h->position, (size_t)n);
  h->position += n;
  return n;
}

uint64_t ioutils_fileread(void *handle, void *buffer, uint64_t capacity) {
  auto *h = static_cast<ioutils_filehandle *>(handle);
  const int64_t got = sysfile_readbytes(h->file, buffer, (int64_t)capacity, &h->status);
  // The end-of-file status is let through because the last bytes of a file can arrive together
  // with it. Any other status returns 0, which the scanner cannot tell from the end of the input;
  // the owner of the handle has to look at h->status to know the difference.
  if (h->status && h->status != SYSFILE_ERR_EOF) return 0;
  return got > 0 ? (uint64_t)got : 0;
}

int32_t ioutils_noatend(void *) { return 0; }

uint64_t ioutils_sourceread(ioutils_source *src, void *buffer, uint64_t capacity) {
  return src->read(src->handle, buffer, capacity);
}
int32_t ioutils_sourceatend(ioutils_source *src) { return src->atend(src->handle); }
uint64_t ioutils_sourcewrite(ioutils_source *src, const void *bytes, uint64_t count) {
  return src->write(src->handle, bytes, count);
}

// ---------------------------------------------------------------------------
// Blocks, scanner and cursors
// ---------------------------------------------------------------------------

int32_t ioutils_blockisfull(const ioutils_block *b) { return b->length >= IOUTILS_BLOCKSIZE ? 1 : 0; }
int32_t ioutils_blockisfirst(const ioutils_block *b) { return b->prev == nullptr ? 1 : 0; }

namespace {

ioutils_block *newblock(sysenv *sys) {
  // Blocks are not zeroed: only their first length bytes are ever read.
  ioutils_block *b = SYSENV_ALLOC(sys, ioutils_block, 1);
  if (!b) return nullptr;
  // The block comes unzeroed, so length and both links must be set here before it joins a chain. A
  // stray prev would be freed by droppassed, a stray next followed by the scanner.
  b->sys = sys;
  b->length = 0;
  b->next = b->prev = nullptr;
  return b;
}

uint64_t fillblock(ioutils_source *src, ioutils_block *b) {
  uint64_t got = src->read(src->handle, b->data, IOUTILS_BLOCKSIZE);
  // The count comes from a caller's read function. Clamping it keeps length within the data array,
  // on which the position arithmetic of scanner and cursors relies.
  if (got > IOUTILS_BLOCKSIZE) got = IOUTILS_BLOCKSIZE;
  b->length = got;
  return got;
}

// Brings more input behind the last block of the chain: into its free tail
// while it has room, else into a new block linked after it. Bytes already in
// the chain never change, so the scanner and every cursor read the same text.
// Returns the number of bytes brought in; 0 at the end of the source or when
// a new block cannot be had (*nomem set).
uint64_t extendchain(sysenv *sys, ioutils_source *src, ioutils_block *last, bool *nomem) {
  *nomem = false;
  if (!ioutils_blockisfull(last)) {
    // Only the free tail is asked for, so a source that delivers short pieces fills one block over
    // several calls and a new block starts only when this one is full. That keeps every block with
    // a successor at its full length.
    uint64_t room = IOUTILS_BLOCKSIZE - last->length;
    uint64_t got = src->read(src->handle, last->data + last->length, room);
    if (got > room) got = room;
    last->length += got;
    return got;
  }
  ioutils_block *b = newblock(sys);
  if (!b) {
    *nomem = true;
    return 0;
  }
  if (fillblock(src, b) == 0) {
    // The empty block is dropped before it is linked, so reaching the end of the source leaves the
    // chain as it was and a later call can try again.
    SYSENV_FREE(sys, b);
    return 0;
  }
  b->prev = last;
  last->next = b;
  return b->length;
}

// Frees the block the scanner left last. It is kept until the scanner moves
// on once more, because a cursor made at its end stands at the scanner's
// position and continues through its link to the next block.
void droppassed(ioutils_scanner *sc) {
  if (sc->block->prev) {
    // Also clears the link, so a second call without a move in between does nothing. A cursor
    // still standing in the freed block must be reset before its next use.
    SYSENV_FREE(sc->sys, sc->block->prev);
    sc->block->prev = nullptr;
  }
}

// Makes the scanner's position point at a byte when there is one.
void scannerrefill(ioutils_scanner *sc) {
  // Each pass does one thing and tests again: bytes added to the tail of this block end the loop
  // at once, while a newly linked block is entered on the following pass. It is a loop because the
  // entered block may itself have nothing to offer.
  while (sc->pos >= sc->block->length) {
    ioutils_block *b = sc->block;
    if (!b->next) {
      bool nomem;
      if (extendchain(sc->sys, sc->src, b, &nomem) > 0) continue;
      if (nomem) {
        // Without memory for a new block the full block is refilled in
        // place: the scanner goes on, only a cursor at its end loses sight.
        sc->pos = 0;
        if (fillblock(sc->src, b) == 0) sc->end = 1;
      } else {
        sc->end = 1;
      }
      return;
    }
    // Must run before the move. It frees the block before b, and b then becomes the one passed
    // block that is kept through the new block's prev link.
    droppassed(sc);
    sc->block = b->next;
    sc->pos = 0;
  }
}

inline void countbyte(int64_t *count, int64_t *line, int64_t *column, int32_t c) {
  (*count)++;
  if (c == '\n') {
    (*line)++;
    *column = 1;
  } else {
    (*column)++;
  }
}

}  // namespace

ioutils_scanner *ioutils_scannercreate(sysenv *sys, ioutils_source *src) {
  if (!sys || !src) return nullptr;
  ioutils_scanner *sc = SYSENV_CALLOC(sys, ioutils_scanner, 1);
  if (!sc) return nullptr;
  // The block is made before the other fields are set, so a failure has just the zeroed record to
  // undo. Zeroing also supplies pos, count and end.
  sc->block = newblock(sys);
  if (!sc->block) {
    SYSENV_FREE(sys, sc);
    return nullptr;
  }
  sc->sys = sys;
  sc->src = src;
  sc->line = 1;
  sc->column = 1;
  // The first block is read here, so the source must be ready to deliver when the scanner is
  // created. An empty source gives a usable scanner that is already at its end. The source is
  // borrowed and has to outlive the scanner.
  if (fillblock(src, sc->block) == 0) sc->end = 1;
  return sc;
}

void ioutils_scannerfree(ioutils_scanner *sc) {
  if (!sc) return;
  sysenv *sys = sc->sys;
  // The passed block hangs on prev alone, so the forward walk below would miss it. That walk also
  // frees blocks that cursors have read ahead. Cursors of this scanner must not be used
  // afterwards, and the source is not freed.
  droppassed(sc);
  ioutils_block *b = sc->block;
  while (b) {
    ioutils_block *n = b->next;
    SYSENV_FREE(sys, b);
    b = n;
  }
  SYSENV_FREE(sys, sc);
}

int32_t ioutils_scannergetc(ioutils_scanner *sc) {
  // The end flag is not consulted: at the end of the text every call asks the source once more,
  // and -1 comes back only if that brings nothing. The counters stay unchanged in that case.
  if (sc->pos >= sc->block->length) {
    scannerrefill(sc);
    if (sc->pos >= sc->block->length) return -1;
  }
  int32_t c = sc->block->data[sc->pos++];
  countbyte(&sc->count, &sc->line, &sc->column, c);
  return c;
}

// Returns what the next ioutils_scannergetc will return, or -1 at the end. It may bring in input
// and change blocks, but count, line and column stay put.
int32_t ioutils_scannerpeek(ioutils_scanner *sc) {
  if (sc->pos >= sc->block->length) {
    scannerrefill(sc);
    if (sc->pos >= sc->block->length) return -1;
  }
  return sc->block->data[sc->pos];
}

int32_t ioutils_scannerungetc(ioutils_scanner *sc, int32_t byte) {
  // There is no room in front of the first byte, so a fresh block is linked before the current one
  // and filled from its back. The allocation comes first, so that a failure returns 1 with the
  // scanner unchanged. droppassed must precede the relinking, because the prev link is about to be
  // overwritten and the old block would leak.
  if (sc->pos == 0) {
    ioutils_block *b = newblock(sc->sys);
    if (!b) return 1;
    droppassed(sc);
    b->length = IOUTILS_BLOCKSIZE;
    b->next = sc->block;
    sc->block->prev = b;
    sc->block = b;
    // The position starts one past the end and the store below steps it back first, so the first
    // byte lands in the last cell. The cells before pos are never filled in advance; further
    // pushed-back bytes take them one by one.
    sc->pos = IOUTILS_BLOCKSIZE;
  }
  sc->block->data[--sc->pos] = (unsigned char)byte;
  sc->count--;
  // Cursors copy this flag at reset. Left at 1, it would make a cursor stop at the end of a
  // pushed-back block instead of following the link to the next one.
  sc->end = 0;
  if ((unsigned char)byte == '\n') {
    sc->line--;
    sc->column = 1;
  }
  return 0;
}

int32_t ioutils_scannerungets(ioutils_scanner *sc, const char *text) {
  // Runs from the last byte to the first, so the text reads forward again: for "ab", b is put back
  // first, then a, and the next reads give a, b. If it fails part way, the bytes already put back
  // stay.
  for (size_t i = strlen(text); i > 0; i--) {
    int32_t r = ioutils_scannerungetc(sc, (unsigned char)text[i - 1]);
    if (r) return r;
  }
  return 0;
}

int32_t ioutils_scannermatch(ioutils_scanner *sc, const char *text) {
  // Compares through a temporary cursor, so the scanner does not move; the caller has to consume
  // the text after a match. The lookahead may extend the shared chain, and those blocks stay for
  // the scanner. An empty text matches, and the -1 at the end of input equals no byte, so a text
  // cut short does not match.
  ioutils_cursor c;
  memset(&c, 0, sizeof c);
  c.sys = sc->sys;
  c.scanner = sc;
  ioutils_cursorreset(&c);
  for (const char *p = text; *p; p++)
    if (ioutils_cursorgetc(&c) != (unsigned char)*p) return 0;
  return 1;
}

void ioutils_scannerskip(ioutils_scanner *sc, uint64_t n) {
  while (n > 0) {
    if (sc->pos >= sc->block->length) {
      scannerrefill(sc);
      if (sc->pos >= sc->block->length) return;
    }
    // Jumps over as much of the current block as possible and lets scannerrefill supply the next
    // one. If 100 bytes are left in the block and n is 250, the first pass takes 100 and 150
    // remain. Running out of input ends the skip early without a report.
    uint64_t avail = sc->block->length - sc->pos;
    uint64_t k = n < avail ? n : avail;
    sc->pos += k;
    n -= k;
  }
}

void ioutils_scannerpos(const ioutils_scanner *sc, int64_t *count, int64_t *line) {
  if (count) *count = sc->count;
  if (line) *line = sc->line;
}

void ioutils_scannercolumn(const ioutils_scanner *sc, int64_t *column) { *column = sc->column; }

void ioutils_scannercommit(ioutils_scanner *sc, const ioutils_cursor *cur) {
  // cur must stand on the scanner's block or a later one of the same chain. The blocks in front of
  // it are freed on the way, so other cursors on them need a reset, whereas cur stays usable
  // because its block is now the scanner's.
  droppassed(sc);
  while (sc->block != cur->block && sc->block->next) {
    ioutils_block *b = sc->block;
    sc->block = b->next;
    SYSENV_FREE(sc->sys, b);
  }
  // The block that prev named has just been freed, or was dropped at the start. Without clearing
  // it the next droppassed would free it a second time.
  sc->block->prev = nullptr;
  sc->pos = cur->pos;
  sc->count = cur->count;
  sc->line = cur->line;
  sc->column = cur->column;
  sc->end = cur->end;
}

ioutils_cursor *ioutils_cursorcreate(sysenv *sys, ioutils_scanner *sc) {
  if (!sys || !sc) return nullptr;
  ioutils_cursor *c = SYSENV_CALLOC(sys, ioutils_cursor, 1);
  if (!c) return nullptr;
  c->sys = sys;
  c->scanner = sc;
  // Takes over the scanner's present position. The cursor is a separate record that owns no
  // blocks, so it is freed on its own, and several can read the same chain.
  ioutils_cursorreset(c);
  return c;
}

void ioutils_cursorfree(ioutils_cursor *c) {
  if (!c) return;
  sysenv *sys = c->sys;
  SYSENV_FREE(sys, c);
}

int32_t ioutils_cursorgetc(ioutils_cursor *c) {
  while (c->pos >= c->block->length) {
    // Once a cursor has met the end it stays there until it is reset, unlike the scanner, which
    // asks the source again. Failure to get a new block counts as the end here too.
    if (c->end) return -1;
    if (!c->block->next) {
      // Read ahead into the chain that the scanner keeps until it passes it.
      bool nomem;
      if (extendchain(c->sys, c->scanner->src, c->block, &nomem) == 0) {
        c->end = 1;
        return -1;
      }
    } else {
      c->block = c->block->next;
      c->pos = 0;
    }
  }
  int32_t ch = c->block->data[c->pos++];
  countbyte(&c->count, &c->line, &c->column, ch);
  return ch;
}

void ioutils_cursorreset(ioutils_cursor *c) {
  const ioutils_scanner *sc = c->scanner;
  c->block = sc->block;
  c->pos = sc->pos;
  c->count = sc->count;
  c->line = sc->line;
  c->column = sc->column;
  c->end = sc->end;
}

void ioutils_cursorcopy(ioutils_cursor *dst, const ioutils_cursor *src) {
  dst->block = src->block;
  dst->pos = src->pos;
  dst->line = src->line;
  dst->column = src->column;
}

int32_t ioutils_cursorequal(const ioutils_cursor *a, const ioutils_cursor *b) {
  return a->block == b->block && a->pos == b->pos ? 1 : 0;
}

void ioutils_cursorback(ioutils_cursor *c, uint64_t n) {
  const ioutils_scanner *sc = c->scanner;
  for (;;) {
    if (c->block == sc->block) {
      // Going back is bounded by the scanner's position, since earlier text may be gone. With the
      // scanner at 10 and the cursor at 15 in the same block, n = 3 leads to 12, while n = 5 or
      // more lands on the scanner by a reset.
      if (c->pos <= sc->pos || c->pos - sc->pos <= n) {
        ioutils_cursorreset(c);
      } else {
        c->pos -= n;
      }
      return;
    }
    if (c->pos >= n) {
      c->pos -= n;
      return;
    }
    // The bytes before the cursor in this block are used up and the rest is taken from the end of
    // the previous one: at position 2 with n = 5, 3 remain and the cursor ends 3 bytes before the
    // end of that block.
    n -= c->pos;
    if (!c->block->prev) {  // not on the scanner's chain: nothing to go back to
      ioutils_cursorreset(c);
      return;
    }
    c->block = c->block->prev;
    c->pos = c->block->length;
  }
}

void ioutils_cursorpos(const ioutils_cursor *c, int64_t *count, int64_t *line) {
  if (count) *count = c->count;
  if (line) *line = c->line;
}

void ioutils_cursorcolumn(const ioutils_cursor *c, int64_t *column) { *column = c->column; }

// ---------------------------------------------------------------------------
// Token buffer
// ---------------------------------------------------------------------------

ioutils_token *ioutils_tokencreate(sysenv *sys) {
  ioutils_token *t = SYSENV_CALLOC(sys, ioutils_token, 1);
  if (!t) return nullptr;
  t->sys = sys;
  t->cpcap = 512;
  t->cp = SYSENV_CALLOC(sys, int32_t, t->cpcap);
  // The converter is tried only once the array exists, so the single test on conv covers both
  // failures. text stays null until ioutils_tokentext first needs it.
  t->conv = t->cp ? dtoaenv_create(sys) : nullptr;
  if (!t->conv) {
    if (t->cp) SYSENV_FREE(sys, t->cp);
    SYSENV_FREE(sys, t);
    return nullptr;
  }
  return t;
}

void ioutils_tokenfree(ioutils_token *t) {
  if (!t) return;
  sysenv *sys = t->sys;
  dtoaenv_free(&t->conv);
  if (t->text) SYSENV_FREE(sys, t->text);
  SYSENV_FREE(sys, t->cp);
  SYSENV_FREE(sys, t);
}

int32_t ioutils_tokenclear(ioutils_token *t) {
  // Cells from len on are zero at all times, and clearing only the used ones is enough to keep
  // that. Growing, popping and trimming hold to the same rule. The capacity is kept for reuse.
  memset(t->cp, 0, t->len * sizeof(int32_t));
  t->len = 0;
  return 0;
}

int32_t ioutils_tokengrow(ioutils_token *t) {
  uint64_t cap = t->cpcap * 2;
  int32_t *cp = SYSENV_REALLOC(t->sys, int32_t, t->cp, cap);
  // The token is touched only after success, so on failure it still holds its old array, contents
  // and capacity.
  if (!cp) return 1;
  memset(cp + t->cpcap, 0, (cap - t->cpcap) * sizeof(int32_t));
  t->cp = cp;
  t->cpcap = cap;
  return 0;
}

int32_t ioutils_tokenaddchar(ioutils_token *t, int32_t value) {
  // Grows one cell early so that a zero always follows the last value: with capacity 512 the array
  // doubles when len is 511, although one cell is still free.
  if (t->len + 1 >= t->cpcap && ioutils_tokengrow(t) != 0) return 1;
  t->cp[t->len++] = value;
  return 0;
}

int32_t ioutils_tokenaddstring(ioutils_token *t, const char *text) {
  for (; *text; text++) {
    // Bytes above 127 are stored as negative values, 0xE9 as -23. ioutils_tokentext masks them
    // back to the same byte, and the white space and digit tests accept the negative range.
    int32_t r = ioutils_tokenaddchar(t, (signed char)*text);
    if (r) return r;
  }
  return 0;
}

int32_t ioutils_tokenpop(ioutils_token *t) {
  if (t->len == 0) return -1;
  int32_t v = t->cp[--t->len];
  // Zeroes the freed cell to keep everything past len zero. An empty token gives -1, which could
  // also be a stored value; the length tells them apart.
  t->cp[t->len] = 0;
  return v;
}

uint64_t ioutils_tokenlen(const ioutils_token *t) { return t->len; }

const char *ioutils_tokentext(ioutils_token *t) {
  // The text is rebuilt on every call and the buffer belongs to the token, so the pointer holds
  // only until the next call or the token's end. The size is the largest of 256, twice the old
  // size and len + 1: from 256, a length of 300 gives 512 and a length of 1000 gives 1001.
  if (t->textcap < t->len + 1) {
    uint64_t cap = 256;
    if (2 * t->textcap > cap) cap = 2 * t->textcap;
    if (t->len + 1 > cap) cap = t->len + 1;
    char *p = t->text ? SYSENV_REALLOC(t->sys, char, t->text, cap) : SYSENV_ALLOC(t->sys, char, cap);
    if (!p) return nullptr;
    t->text = p;
    t->textcap = cap;
  }
  // Keeps the low byte of each value, so a value above 255 is cut: 0x141 comes out as 0x41, the
  // letter A.
  for (uint64_t i = 0; i < t->len; i++) t->text[i] = (char)(t->cp[i] & 0xFF);
  t->text[t->len] = '\0';
  return t->text;
}

// Returns 0, with nothing written, only when the text cannot be built. An infinity is reported
// through isinf, and *value then carries just its sign as 1 or -1, so a caller that can meet one
// must pass isinf.
int32_t ioutils_tokentodouble(ioutils_token *t, double *value, int32_t *isinf) {
  const char *s = ioutils_tokentext(t);
  if (!s) return 0;
  while (isws((signed char)*s)) s++;
  auto infword = [](const char *p) {
    // Setting bit 32 maps capital letters to small ones. The tests stop at the first mismatch, and
    // a terminator becomes a space, which matches no letter, so a short text is not read past its
    // end. Three letters decide, so "Infinity" counts as well.
    return (p[0] | 32) == 'i' && (p[1] | 32) == 'n' && (p[2] | 32) == 'f';
  };
  if (infword(s) || (s[0] == '-' && infword(s + 1))) {
    *value = s[0] == '-' ? -1.0 : 1.0;
    if (isinf) *isinf = 1;
    return 1;
  }
  if (isinf) *isinf = 0;
  *value = dtoaenv_strtod(t->conv, s, nullptr);
  return 1;
}

namespace {

// Optional sign and decimal digits after white space; the magnitude saturates
// at limit (the value is then out of range).
int32_t parseinteger(ioutils_token *t, uint64_t poslimit, uint64_t neglimit, bool *neg, uint64_t *mag) {
  *neg = false;
  *mag = 0;
  const char *s = ioutils_tokentext(t);
  if (!s) return IOUTILS_TOKEN_NOMEM;
  while (isws((signed char)*s)) s++;
  // The sign is settled before the limit is chosen, because the negative range reaches one further
  // than the positive one. A text without digits gives 0 with IOUTILS_TOKEN_OK.
  if (*s == '+' || *s == '-') *neg = *s++ == '-';
  uint64_t limit = *neg ? neglimit : poslimit;
  bool over = false;
  uint64_t m = 0;
  for (; isdig(*s); s++) {
    uint64_t d = (uint64_t)(*s - '0');
    // Tests before multiplying, so 10 * m + d cannot wrap even at the 64-bit limits. For the limit
    // 2147483647 and m = 214748364, the digit 7 gives (limit - 7) / 10 = 214748364 and passes,
    // while 8 gives 214748363 and is out of range. Once over, the remaining digits are consumed
    // without effect.
    if (over || m > (limit - d) / 10) {
      over = true;
      m = limit;
    } else {
      m = 10 * m + d;
    }
  }
  *mag = m;
  return over ? IOUTILS_TOKEN_RANGE : IOUTILS_TOKEN_OK;
}

}  // namespace

int32_t ioutils_tokentoint32(ioutils_token *t, int32_t *value) {
  bool neg;
  uint64_t mag;
  // The magnitude of the smallest value, 2147483648, does not fit a positive int32, hence the
  // separate limit and the negation in unsigned arithmetic below. Out of range input gives the
  // nearest end of the range together with IOUTILS_TOKEN_RANGE; lack of memory gives 0 with
  // IOUTILS_TOKEN_NOMEM.
  int32_t r = parseinteger(t, 2147483647ull, 2147483648ull, &neg, &mag);
  *value = neg ? (int32_t)(0 - (uint32_t)mag) : (int32_t)mag;
  return r;
}

int32_t ioutils_tokentoint64(ioutils_token *t, int64_t *value) {
  bool neg;
  uint64_t mag;
  int32_t r = parseinteger(t, 9223372036854775807ull, 9223372036854775808ull, &neg, &mag);
  *value = neg ? (int64_t)(0 - mag) : (int64_t)mag;
  return r;
}

int32_t ioutils_tokenisinteger(const ioutils_token *t) {
  // Works on the stored values rather than on the text, so it needs no buffer and cannot fail for
  // lack of memory. It checks the form alone; whether the number fits is found out by the
  // conversions.
  uint64_t i = 0, n = t->len;
  const int32_t *c = t->cp;
  while (i < n && isws(c[i])) i++;
  if (i < n && (c[i] == '+' || c[i] == '-')) i++;
  while (i < n && isdig(c[i])) i++;
  while (i < n && isws(c[i])) i++;
  return i == n ? 1 : 0;
}

int32_t ioutils_tokenupper(ioutils_token *t) {
  // Changes the 26 ASCII letters only; other values, negative ones included, stay as they are.
  for (uint64_t i = 0; i < t->len; i++)
    if (t->cp[i] >= 'a' && t->cp[i] <= 'z') t->cp[i] -= 32;
  return 0;
}

int32_t ioutils_tokenlower(ioutils_token *t) {
  for (uint64_t i = 0; i < t->len; i++)
    if (t->cp[i] >= 'A' && t->cp[i] <= 'Z') t->cp[i] += 32;
  return 0;
}

int32_t ioutils_tokentrim(ioutils_token *t) {
  uint64_t a = 0, b = t->len;
  while (a < b && isws(t->cp[a])) a++;
  while (b > a && isws(t->cp[b - 1])) b--;
  // For two spaces, "ab" and one space, a = 2 and b = 4, so n = 2: the letters move to the front
  // and the three cells behind them are zeroed. A token of white space alone ends with a = b and
  // becomes empty.
  uint64_t n = b - a;
  if (a) memmove(t->cp, t->cp + a, n * sizeof(int32_t));
  memset(t->cp + n, 0, (t->len - n) * sizeof(int32_t));
  t->len = n;
  return 0;
}

// ---------------------------------------------------------------------------
// Token list
// ---------------------------------------------------------------------------

ioutils_tokenlist *ioutils_tokenlistcreate(sysenv *sys) {
  ioutils_tokenlist *l = SYSENV_CALLOC(sys, ioutils_tokenlist, 1);
  if (!l) return nullptr;
  l->slots = SYSENV_CALLOC(sys, ioutils_token *, 10);
  if (!l->slots) {
    SYSENV_FREE(sys, l);
    return nullptr;
  }
  l->sys = sys;
  l->capacity = 10;
  return l;
}

void ioutils_tokenlistfree(ioutils_tokenlist *l) {
  if (!l) return;
  sysenv *sys = l->sys;
  // Runs over the slots, not over count, because released tokens stay in their slots for reuse.
  // Slots are filled from the front, so the first null one ends the walk.
  for (int64_t i = 0; i < l->capacity && l->slots[i]; i++) ioutils_tokenfree(l->slots[i]);
  SYSENV_FREE(sys, l->slots);
  SYSENV_FREE(sys, l);
}

int32_t ioutils_tokenlistnext(ioutils_tokenlist *l, ioutils_token **out) {
  *out = nullptr;
  if (l->count >= l->capacity) {
    int64_t cap = 2 * l->capacity;
    ioutils_token **s = SYSENV_REALLOC(l->sys, ioutils_token *, l->slots, cap);
    if (!s) return 1;
    // The new slots must be null: a null slot means that no token was made for it yet, here and in
    // ioutils_tokenlistfree.
    for (int64_t i = l->capacity; i < cap; i++) s[i] = nullptr;
    l->slots = s;
    l->capacity = cap;
  }
  // A token left from an earlier use is emptied and handed out again with its buffers. count rises
  // only once a token is at hand, so a failure leaves the list's use unchanged and *out null.
  ioutils_token *t = l->slots[l->count];
  if (t) {
    ioutils_tokenclear(t);
  } else {
    t = ioutils_tokencreate(l->sys);
    if (!t) return 1;
    l->slots[l->count] = t;
  }
  l->count++;
  *out = t;
  return 0;
}

void ioutils_tokenlistrelease(ioutils_tokenlist *l, ioutils_token **ptoken) {
  if (!*ptoken) return;
  *ptoken = nullptr;
  // The token itself stays in its slot. Releases must run newest first: with two tokens out,
  // releasing the older one lowers count to 1, and the next request would hand out the second
  // slot, which is still in use.
  if (l->count > 0) l->count--;
}

// ---------------------------------------------------------------------------
// Typed vectors
// ---------------------------------------------------------------------------

namespace {

ioutils_tvector *tvcreate(sysenv *sys, uint64_t capacity, uint64_t elsize, const char *file, int32_t line) {
  auto *v = static_cast<ioutils_tvector *>(sysenv_calloc(sys, file, line, 1, sizeof(ioutils_tvector)));
  if (!v) return nullptr;
  // At least one element is allocated so that data is non-null even for capacity 0, since the
  // other functions take null data as an invalid vector. The recorded capacity stays 0, so the
  // first push still goes through tvreserve.
  v->data = sysenv_calloc(sys, __FILE__, __LINE__, capacity ? capacity : 1, elsize);
  if (!v->data) {
    sysenv_free(sys, file, line, v);
    return nullptr;
  }
  v->sys = sys;
  v->capacity = capacity;
  v->elsize = elsize;
  return v;
}

void tvfree(ioutils_tvector *v) {
  if (!v) return;
  sysenv *sys = v->sys;
  if (v->data) SYSENV_FREE(sys, v->data);
  SYSENV_FREE(sys, v);
}

// Capacity doubled until it reaches at least need (from at least one element).
bool tvreserve(ioutils_tvector *v, uint64_t need, uint64_t target) {
  // need decides whether to grow and target how far. With capacity 10, count 9 and 3 elements to
  // append, need is 12 and target 13, so the capacity becomes 20. If the allocation fails, data
  // and capacity keep their old values.
  if (need <= v->capacity) return true;
  uint64_t cap = v->capacity ? v->capacity : 1;
  while (cap < target) {
    if (cap > UINT64_MAX / 2) return false;
    cap *= 2;
  }
  void *p = sysenv_reallocn(v->sys, __FILE__, __LINE__, v->data, cap, v->elsize);
  if (!p) return false;
  v->data = p;
  v->capacity = cap;
  return true;
}

// Returns 1 for success and 0 for failure, the reverse of the token and list functions here. value
// must point to elsize bytes.
int32_t tvpush(ioutils_tvector *v, const void *value) {
  if (!v || !v->data) return 0;
  if (!tvreserve(v, v->count + 1, 2 * v->capacity)) return 0;
  memcpy(static_cast<char *>(v->data) + v->count * v->elsize, value, v->elsize);
  v->count++;
  return 1;
}

int32_t tvappend(ioutils_tvector *v, uint64_t n, const void *src) {
  if (!v || !v->data) return 0;
  // The first test catches a count that wraps around. src must not point into this vector, because
  // growing may move its data; it may be null when n is 0.
  if (v->count + n < v->count || !tvreserve(v, v->count + n, n + v->capacity)) return 0;
  if (n) memcpy(static_cast<char *>(v->data) + v->count * v->elsize, src, n * v->elsize);
  v->count += n;
  return 1;
}

int32_t tvresize(ioutils_tvector *v, uint64_t n) {
  if (!v || !v->data) return 0;
  if (n <= v->count) {
    v->count = n;
    return 0;
  }
  if (!tvreserve(v, n, n + v->capacity)) return 0;
  // Cells past count can hold old values after a clear or a shrink, so they are zeroed when they
  // come into use again. The result is 1 only if the count rose; a shrink or an unchanged length
  // gives 0.
  memset(static_cast<char *>(v->data) + v->count * v->elsize, 0, (n - v->count) * v->elsize);
  v->count = n;
  return 1;
}

inline bool tvin(const ioutils_tvector *v, int64_t i) {
  return v && v->data && i >= 0 && (uint64_t)i < v->count;
}

}  // namespace

// Defines the typed functions for one element type on top of the shared ones. The typed code
// indexes by T and the shared code by elsize, so both must agree in size. Reading outside the
// count gives 0 and writing there does nothing. A data pointer is good only until the vector next
// grows.
#define IOUTILS_TVECTOR_DEF(prefix, T)                                                                   \
  void prefix##free(ioutils_tvector *v) { tvfree(v); }                                                   \
  int32_t prefix##push(ioutils_tvector *v, T value) {                                                   \
    /* The common case, room left, stores the element directly: readers push one value at a time. */   \
    if (v && v->data && v->count < v->capacity) {                                                      \
      static_cast<T *>(v->data)[v->count++] = value;                                                   \
      return 1;                                                                                        \
    }                                                                                                  \
    return tvpush(v, &value);                                                                          \
  }                                                                                                    \
  int32_t prefix##append(ioutils_tvector *v, uint64_t n, const T *src) { return tvappend(v, n, src); }   \
  int32_t prefix##resize(ioutils_tvector *v, uint64_t n) { return tvresize(v, n); }                      \
  void prefix##clear(ioutils_tvector *v) {                                                               \
    if (v) v->count = 0;                                                                                 \
  }                                                                                                      \
  T prefix##get(const ioutils_tvector *v, int64_t index) {                                               \
    return tvin(v, index) ? static_cast<const T *>(v->data)[index] : (T)0;                               \
  }                                                                                                      \
  T *prefix##data(ioutils_tvector *v) { return v ? static_cast<T *>(v->data) : nullptr; }                \
  void prefix##set(ioutils_tvector *v, int64_t index, T value) {                                         \
    if (tvin(v, index)) static_cast<T *>(v->data)[index] = value;                                        \
  }                                                                                                      \
  uint64_t prefix##len(const ioutils_tvector *v) { return v ? v->count : 0; }

// Each of these types has its own create function below, which passes the matching element size:
// 4, 8, 1 and 8 bytes.
IOUTILS_TVECTOR_DEF(ioutils_i32vec, int32_t)
IOUTILS_TVECTOR_DEF(ioutils_i64vec, int64_t)
IOUTILS_TVECTOR_DEF(ioutils_charvec, char)
IOUTILS_TVECTOR_DEF(ioutils_dblvec, double)
#undef IOUTILS_TVECTOR_DEF

ioutils_tvector *ioutils_i32veccreate(sysenv *sys, uint64_t capacity) {
  return tvcreate(sys, capacity, 4, __FILE__, __LINE__);
}
ioutils_tvector *ioutils_i64veccreate(sysenv *sys, uint64_t capacity, const char *file, int32_t line) {
  return tvcreate(sys, capacity, 8, file, line);
}
ioutils_tvector *ioutils_charveccreate(sysenv *sys, uint64_t capacity, const char *file, int32_t line) {
  return tvcreate(sys, capacity, 1, file, line);
}
ioutils_tvector *ioutils_dblveccreate(sysenv *sys, uint64_t capacity) {
  return tvcreate(sys, capacity, 8, __FILE__, __LINE__);
}

// ---------------------------------------------------------------------------
// Integer list and list of doubles
// ---------------------------------------------------------------------------

namespace {

// L is the list record and T its item type; the record needs the fields sys, items, count and
// capacity. A negative capacity is refused, and 0 still allocates one item so that items is
// non-null.
template <class L, class T>
L *listcreate(sysenv *sys, int64_t capacity) {
  if (capacity < 0) return nullptr;
  L *l = SYSENV_CALLOC(sys, L, 1);
  if (!l) return nullptr;
  l->items = SYSENV_CALLOC(sys, T, capacity ? capacity : 1);
  if (!l->items) {
    SYSENV_FREE(sys, l);
    return nullptr;
  }
  l->sys = sys;
  l->capacity = capacity;
  return l;
}

template <class L>
void listfree(L *l) {
  if (!l) return;
  sysenv *sys = l->sys;
  SYSENV_FREE(sys, l->items);
  SYSENV_FREE(sys, l);
}

template <class L, class T>
int32_t listresize(L *l, int64_t cap) {
  T *p = SYSENV_REALLOC(l->sys, T, l->items, cap ? cap : 1);
  if (!p) return 1;
  l->items = p;
  l->capacity = cap;
  return 0;
}

template <class L, class T>
int32_t listpush(L *l, T value) {
  // Capacity goes 0, 1, 2, 4 and so on. Returns 0 on success and 1 on failure, with the list
  // unchanged.
  if (l->count >= l->capacity && listresize<L, T>(l, l->capacity ? 2 * l->capacity : 1) != 0) return 1;
  l->items[l->count++] = value;
  return 0;
}

template <class L, class T>
int32_t listgrow(L *l, int64_t n) {
  if (n < 0) return 1;
  if (l->count + n >= l->capacity) {
    // Adds the larger of capacity and n, so the new count fits: from capacity 10 and count 8, n =
    // 5 gives 20 and n = 50 gives 60. The items added to the count are not set here; the caller
    // has to fill them.
    int64_t cap = l->capacity + (l->capacity > n ? l->capacity : n);
    if (listresize<L, T>(l, cap) != 0) return 1;
  }
  l->count += n;
  return 0;
}

}  // namespace

ioutils_intlist *ioutils_intlistcreate(sysenv *sys, int64_t capacity) {
  return listcreate<ioutils_intlist, int32_t>(sys, capacity);
}
void ioutils_intlistfree(ioutils_intlist *l) { listfree(l); }
int32_t ioutils_intlistpush(ioutils_intlist *l, int32_t value) { return listpush<ioutils_intlist, int32_t>(l, value); }
int32_t ioutils_intlistgrow(ioutils_intlist *l, int64_t n) { return listgrow<ioutils_intlist, int32_t>(l, n); }
int32_t ioutils_intlistclear(ioutils_intlist *l) {
  l->count = 0;
  return 0;
}
// The list accessors do not check the index, unlike those of the typed vectors: it must lie in [0,
// count). Pointers from the data functions end with the next push or grow that reallocates.
int32_t ioutils_intlistget(const ioutils_intlist *l, int64_t index) { return l->items[index]; }
int32_t *ioutils_intlistdata(ioutils_intlist *l) { return l->items; }
void ioutils_intlistset(ioutils_intlist *l, int64_t index, int32_t value) { l->items[index] = value; }
int64_t ioutils_intlistlen(const ioutils_intlist *l) { return l->count; }

ioutils_dbllist *ioutils_dbllistcreate(sysenv *sys, int64_t capacity) {
  return listcreate<ioutils_dbllist, double>(sys, capacity);
}
void ioutils_dbllistfree(ioutils_dbllist *l) { listfree(l); }
int32_t ioutils_dbllistpush(ioutils_dbllist *l, double value) { return listpush<ioutils_dbllist, double>(l, value); }
int32_t ioutils_dbllistgrow(ioutils_dbllist *l, int64_t n) { return listgrow<ioutils_dbllist, double>(l, n); }
int32_t ioutils_dbllistclear(ioutils_dbllist *l) {
  l->count = 0;
  return 0;
}
double ioutils_dbllistget(const ioutils_dbllist *l, int64_t index) { return l->items[index]; }
double *ioutils_dbllistdata(ioutils_dbllist *l) { return l->items; }
void ioutils_dbllistset(ioutils_dbllist *l, int64_t index, double value) { l->items[index] = value; }
int64_t ioutils_dbllistlen(const ioutils_dbllist *l) { return l->count; }

// ---------------------------------------------------------------------------
// Word arena
// ---------------------------------------------------------------------------

int32_t ioutils_arenainit(ioutils_arena *a, sysenv *sys, uint64_t items, uint64_t itemsize) {
  if (itemsize && items > UINT64_MAX / itemsize) return 1;
  uint64_t bytes = items * itemsize;
  // One word more than the full words in bytes covers a remainder and keeps the allocation
  // non-empty: 10 bytes give 3 words, so capacity is 12 while remaining is 10. The record is the
  // caller's and the data is a separate allocation, so this pairs with ioutils_arenarelease, not
  // ioutils_arenafree.
  uint64_t words = bytes / 4 + 1;
  void *p = sysenv_calloc(sys, __FILE__, __LINE__, words, 4);
  if (!p) return 1;
  a->data = p;
  a->capacity = 4 * words;
  a->remaining = bytes;
  a->used = 0;
  a->sys = sys;
  return 0;
}

int32_t ioutils_arenarelease(ioutils_arena *a) {
  if (a->data) sysenv_free(a->sys, __FILE__, __LINE__, a->data);
  // Zeroing the record makes a second release harmless, as data is then null.
  memset(a, 0, sizeof *a);
  return 0;
}

ioutils_arena *ioutils_arenacreate(sysenv *sys, uint64_t items, uint64_t itemsize) {
  // The margin keeps head + bytes from wrapping when the record's space is added below.
  if (itemsize && items > (UINT64_MAX - 64) / itemsize) return nullptr;
  uint64_t bytes = items * itemsize;
  // The items start after the record, aligned to the item size (at most 64).
  uint64_t align = itemsize && itemsize <= 64 && (itemsize & (itemsize - 1)) == 0 ? itemsize : 8;
  // Rounds the record's size up to a multiple of align: a 40-byte record with 16-byte items would
  // give 48. An item size of 12 is no power of two and uses 8. Record and items form one
  // allocation, so it must go back through ioutils_arenafree; releasing data alone would pass a
  // pointer into its middle.
  uint64_t head = (sizeof(ioutils_arena) + align - 1) / align * align;
  auto *a = static_cast<ioutils_arena *>(sysenv_calloc(sys, __FILE__, __LINE__, 1, head + bytes));
  if (!a) return nullptr;
  a->data = reinterpret_cast<char *>(a) + head;
  a->capacity = bytes;
  a->remaining = bytes;
  a->used = 0;
  a->sys = sys;
  return a;
}

void ioutils_arenafree(ioutils_arena **pa) {
  if (!pa || !*pa) return;
  ioutils_arena *a = *pa;
  // Saved before the record is wiped, since the free below still needs it.
  sysenv *sys = a->sys;
  memset(a, 0, sizeof *a);
  sysenv_free(sys, __FILE__, __LINE__, a);
  *pa = nullptr;
}

uint64_t ioutils_arenaremaining(const ioutils_arena *a) { return a->remaining; }

namespace {
void *arenatake(ioutils_arena *a, uint64_t bytes) {
  // Pieces are handed out end to end with no padding, and single pieces cannot be given back. A
  // request that does not fit returns null and takes nothing, so a smaller one may still succeed.
  if (a->remaining < bytes) return nullptr;
  void *p = static_cast<char *>(a->data) + a->used;
  a->remaining -= bytes;
  a->used += bytes;
  return p;
}
void *arenaat(const ioutils_arenareader *r, uint64_t offset, uint64_t bytes) {
  // Comparing with used - offset avoids a sum that could wrap. With 16 bytes used, offset 8 allows
  // 8 bytes but not 12. Only bytes already taken from the arena can be read.
  if (offset > r->arena->used || bytes > r->arena->used - offset) return nullptr;
  return static_cast<char *>(r->arena->data) + offset;
}
}  // namespace

int32_t *ioutils_arenatake32(ioutils_arena *a, uint64_t n) {
  // Without this bound 4 * n could wrap to a small number, and the caller would get far less room
  // than it asked for.
  return n > UINT64_MAX / 4 ? nullptr : static_cast<int32_t *>(arenatake(a, 4 * n));
}
int64_t *ioutils_arenatake64(ioutils_arena *a, uint64_t n) {
  return n > UINT64_MAX / 8 ? nullptr : static_cast<int64_t *>(arenatake(a, 8 * n));
}

void ioutils_arenareaderinit(ioutils_arenareader *r, const ioutils_arena *a) {
  // The arena is borrowed and its used count is looked up at each read, so pieces taken after this
  // call can be read as well.
  r->arena = a;
  r->offset = 0;
}

int32_t *ioutils_arenaread32(ioutils_arenareader *r, uint64_t n) {
  if (n > UINT64_MAX / 4) return nullptr;
  auto *p = static_cast<int32_t *>(arenaat(r, r->offset, 4 * n));
  // The offset moves only on success. The reads must follow the sizes and order of the takes,
  // since nothing in the arena marks where a piece begins.
  if (p) r->offset += 4 * n;
  return p;
}
int64_t *ioutils_arenaread64(ioutils_arenareader *r, uint64_t n) {
  if (n > UINT64_MAX / 8) return nullptr;
  auto *p = static_cast<int64_t *>(arenaat(r, r->offset, 8 * n));
  if (p) r->offset += 8 * n;
  return p;
}
// offset counts bytes, not items, from the start of the data. The reader's own offset is neither
// used nor moved, so such lookups can be mixed with sequential reads.
int32_t *ioutils_arenaat32(const ioutils_arenareader *r, uint64_t offset, uint64_t n) {
  return n > UINT64_MAX / 4 ? nullptr : static_cast<int32_t *>(arenaat(r, offset, 4 * n));
}
int64_t *ioutils_arenaat64(const ioutils_arenareader *r, uint64_t offset, uint64_t n) {
  return n > UINT64_MAX / 8 ? nullptr : static_cast<int64_t *>(arenaat(r, offset, 8 * n));
}
