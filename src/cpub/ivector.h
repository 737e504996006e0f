// Integer-array kernels: fills, copies, scatter/gather through index lists,
// prefix sums, sums, extremes, searches, sorts, digests, integer logarithms.
// The kernels own no memory. A length of 0 or below does nothing, and a
// reduction then returns 0. Sums to int32 wrap modulo 2^32.
#pragma once
#include <cstdint>

// Declares free functions over integer arrays that the caller supplies, in 16-, 32- and 64-bit
// forms, along with some scalar integer helpers. Data a call only reads comes in through const
// pointers, and arrays without const are the ones it may write. Lengths are int32_t in some calls
// and int64_t in others, so the member chosen limits how long an array can be. Index lists hold
// int32_t positions except in the permutelong group, which takes int64_t. sysenv is named without
// its definition because only pointers to it are passed.
struct sysenv;

// The typed family: int16, int32 and 8-byte entries.
void ivector_prefixsumi16toi32(int64_t n, const int16_t *x, int32_t *out);
void ivector_prefixsumi32(int64_t n, const int32_t *x, int32_t *out);
// Only the low 32 bits of each total survive in the narrower output: a total of 4294967301, which
// is 2^32 + 5, is stored as 5.
void ivector_prefixsumi64toi32(int64_t n, const int64_t *x, int32_t *out);
void ivector_prefixsumi16toi64(int64_t n, const int16_t *x, int64_t *out);
void ivector_prefixsumi32toi64(int64_t n, const int32_t *x, int64_t *out);
void ivector_prefixsumi64(int64_t n, const int64_t *x, int64_t *out);
void ivector_decati16(int32_t n, int16_t *x, const int32_t *idx);
void ivector_decati32(int32_t n, int32_t *x, const int32_t *idx);
void ivector_decati64(int32_t n, int64_t *x, const int32_t *idx);
void ivector_filli16(int64_t n, int16_t value, int16_t *x);
void ivector_filli32(int64_t n, int32_t value, int32_t *x);
void ivector_filli64(int64_t n, int64_t value, int64_t *x);
void ivector_setati16(int32_t n, int16_t value, int16_t *x, const int32_t *idx);
void ivector_setati32(int32_t n, int32_t value, int32_t *x, const int32_t *idx);
void ivector_setati64(int32_t n, int64_t value, int64_t *x, const int32_t *idx);
void ivector_gatheri16(int32_t n, const int16_t *src, int16_t *dst, const int32_t *idx);
void ivector_gatheri32(int32_t n, const int32_t *src, int32_t *dst, const int32_t *idx);
void ivector_gatheri64(int32_t n, const int64_t *src, int64_t *dst, const int32_t *idx);
void ivector_inci16(int64_t n, int16_t *x);
void ivector_inci32(int64_t n, int32_t *x);
void ivector_inci64(int64_t n, int64_t *x);
void ivector_incati16(int32_t n, int16_t *x, const int32_t *idx);
void ivector_incati32(int32_t n, int32_t *x, const int32_t *idx);
void ivector_incati64(int32_t n, int64_t *x, const int32_t *idx);
// value is 64 bits wide for each entry width, so a number outside the entry type reaches the
// search whole. Narrowed to int16 at the call, 65541 would become 5 and could match an entry that
// is not equal to it.
int32_t ivector_findi16(int32_t n, int64_t value, const int16_t *x);
int32_t ivector_findi32(int32_t n, int64_t value, const int32_t *x);
int32_t ivector_findi64(int32_t n, int64_t value, const int64_t *x);
// An empty array gives 0, which cannot be told from a real maximum of 0 and is larger than the
// true maximum of {-3, -7}. Check n first where the difference matters.
int16_t ivector_maxi16(int64_t n, const int16_t *x);
int32_t ivector_maxi32(int64_t n, const int32_t *x);
int64_t ivector_maxi64(int64_t n, const int64_t *x);
int16_t ivector_maxati16(int32_t n, const int16_t *x, const int32_t *idx);
int32_t ivector_maxati32(int32_t n, const int32_t *x, const int32_t *idx);
int64_t ivector_maxati64(int32_t n, const int64_t *x, const int32_t *idx);
int16_t ivector_mini16(int64_t n, const int16_t *x);
int32_t ivector_mini32(int64_t n, const int32_t *x);
int64_t ivector_mini64(int64_t n, const int64_t *x);
int16_t ivector_minati16(int32_t n, const int16_t *x, const int32_t *idx);
int32_t ivector_minati32(int32_t n, const int32_t *x, const int32_t *idx);
int64_t ivector_minati64(int32_t n, const int64_t *x, const int32_t *idx);
// work is a second array of the entry type that the caller supplies, since the kernels own no
// memory. It is not const, so expect its contents to be overwritten.
void ivector_permutei16(int32_t n, int16_t *x, const int32_t *idx, int16_t *work);
void ivector_permutei32(int32_t n, int32_t *x, const int32_t *idx, int32_t *work);
void ivector_permutei64(int32_t n, int64_t *x, const int32_t *idx, int64_t *work);
void ivector_permutelongi16(int64_t n, int16_t *x, const int64_t *idx, int16_t *work);
void ivector_permutelongi32(int64_t n, int32_t *x, const int64_t *idx, int32_t *work);
void ivector_permutelongi64(int64_t n, int64_t *x, const int64_t *idx, int64_t *work);
void ivector_copyi16(int64_t n, const int16_t *src, int16_t *dst);
void ivector_copyi32(int64_t n, const int32_t *src, int32_t *dst);
void ivector_copyi64(int64_t n, const int64_t *src, int64_t *dst);
// The parameter list and int result are those the C library's qsort asks of its comparison
// function, so the arguments are addresses of entries, not the entries themselves.
int ivector_comparei16(const void *a, const void *b);
int ivector_comparei32(const void *a, const void *b);
int ivector_comparei64(const void *a, const void *b);
void ivector_qsortlongi16(int64_t n, int16_t *x);
void ivector_qsortlongi32(int64_t n, int32_t *x);
void ivector_qsortlongi64(int64_t n, int64_t *x);
void ivector_qsorti16(int32_t n, int16_t *x);
void ivector_qsorti32(int32_t n, int32_t *x);
void ivector_qsorti64(int32_t n, int64_t *x);
int32_t ivector_sortuniquei16(int32_t n, int16_t *x);
int32_t ivector_sortuniquei32(int32_t n, int32_t *x);
int32_t ivector_sortuniquei64(int32_t n, int64_t *x);
// 65538 entries of 32767 add up to 2147483646 and still fit; one more wraps the result to
// -2147450883. ivector_sumi16toi64 has room for such totals.
int32_t ivector_sumi16(int64_t n, const int16_t *x);
int32_t ivector_sumi32(int64_t n, const int32_t *x);
int32_t ivector_sumi64toi32(int64_t n, const int64_t *x);
int64_t ivector_sumi16toi64(int64_t n, const int16_t *x);
// It takes 2^32 entries of -2^31 to reach -2^63, the lowest int64 value, so shorter arrays cannot
// overflow the result.
int64_t ivector_sumi32toi64(int64_t n, const int32_t *x);
int64_t ivector_sumi64(int64_t n, const int64_t *x);
int32_t ivector_sumati16(int32_t n, const int16_t *x, const int32_t *idx);
int32_t ivector_sumati32(int32_t n, const int32_t *x, const int32_t *idx);
int32_t ivector_sumati64(int32_t n, const int64_t *x, const int32_t *idx);
void ivector_zeroi16(int64_t n, int16_t *x);
void ivector_zeroi32(int64_t n, int32_t *x);
void ivector_zeroi64(int64_t n, int64_t *x);
void ivector_swapi16(int64_t p, int64_t q, int16_t *x);
void ivector_swapi32(int64_t p, int64_t q, int32_t *x);
void ivector_swapi64(int64_t p, int64_t q, int64_t *x);
int32_t ivector_isallzeroi16(int64_t n, const int16_t *x);
int32_t ivector_isallzeroi32(int64_t n, const int32_t *x);
int32_t ivector_isallzeroi64(int64_t n, const int64_t *x);
// The list length is 64-bit but each index is int32, so positions above 2147483647 stay out of
// reach however long the list is.
void ivector_zeroati16(int64_t n, int16_t *x, const int32_t *idx);
void ivector_zeroati32(int64_t n, int32_t *x, const int32_t *idx);
void ivector_zeroati64(int64_t n, int64_t *x, const int32_t *idx);

// Further int32 and 8-byte members.
void ivector_fillint(int64_t count, int32_t value, int32_t *x);
void ivector_filllong(int64_t count, int64_t value, int64_t *x);
void ivector_setatint(int32_t n, int32_t value, int32_t *x, const int32_t *idx);
// count is 32-bit here and 64-bit in ivector_decint. A count of 3000000000 passed here converts to
// -1294967296, and a negative length does nothing.
void ivector_incint(int32_t count, int32_t *x);
void ivector_decint(int64_t count, int32_t *x);
void ivector_incatint(int64_t n, int32_t *x, const int32_t *idx);
void ivector_decatint(int64_t n, int32_t *x, const int32_t *idx);
void ivector_incatlong(int64_t n, int64_t *x, const int32_t *idx);
int32_t ivector_findint(int32_t n, int32_t value, const int32_t *x);
int32_t ivector_maxint(int32_t count, const int32_t *x);
int32_t ivector_minint(int32_t count, const int32_t *x);
int64_t ivector_maxlong(int64_t count, const int64_t *x);
int32_t ivector_sumint(int32_t count, const int32_t *x);
int64_t ivector_sumintlong(int32_t count, const int32_t *x);
int32_t ivector_sumatint(int32_t n, const int32_t *x, const int32_t *idx);
int64_t ivector_sumlong(int64_t count, const int64_t *x);
void ivector_zerolong(int64_t count, int64_t *x);
void ivector_copyint(int64_t count, const int32_t *src, int32_t *dst);
void ivector_copyintb(int64_t count, const int32_t *src, int32_t *dst);
void ivector_copyintsys(sysenv *sys, int64_t count, const int32_t *src, int32_t *dst);
void ivector_copylong(int64_t count, const int64_t *src, int64_t *dst);
void ivector_swapint(int32_t p, int32_t q, int32_t *x);
void ivector_swapptr(int64_t p, int64_t q, void **x);
int ivector_compareint(const void *a, const void *b);
void ivector_qsortint(int32_t n, int32_t *x);
int32_t ivector_isallzeroint(int64_t count, const int32_t *x);
int32_t ivector_countlessint(int32_t n, int32_t bound, const int32_t *list, const int32_t *keys);
void ivector_bucketlinkint(int32_t n, int32_t maxkey, const int32_t *keys, int32_t *heads, int32_t *next);
void ivector_rotateint(int32_t first, int32_t last, int32_t *x);
void ivector_scatterbelowint(int32_t n, int32_t *dst, const int32_t *src, int32_t limit, const int32_t *idx);
// Uniform random permutation of the entries (Fisher-Yates over the process's rand()).
void ivector_shufflei32(int32_t count, int32_t *x);
int32_t ivector_digestint(int64_t count, const int32_t *x, int64_t size, char *buffer);
int64_t *ivector_alloci64(const char *file, int32_t line, sysenv *sys, int64_t count);
void ivector_free(const char *file, int32_t line, sysenv *sys, void *pptr);

// Integer helpers.
int32_t ivector_negtominus1(int32_t a);
int64_t ivector_negtominus1i64(int64_t a);
int32_t ivector_ceillog2(int32_t a);
int32_t ivector_ceillog2strict(int32_t a);
int64_t ivector_ceillog2i64(int64_t a);
// The argument is unsigned, so values from 2^63 up keep their meaning; as int64 they would be
// negative.
int64_t ivector_ceillog2u64(uint64_t a);
int64_t ivector_ceillog10i64(int64_t a);
// An int32 result can hold roots up to 2147483647, whose square is 4611686014132420609, so larger
// arguments are outside the usable range.
int32_t ivector_ceilsqrt(int64_t a);
// An unsigned result has room for 2^31, which is 2147483648, but not for 2^32. That leaves 31 as
// the largest exponent with a representable result.
uint32_t ivector_pow2(int32_t a);
