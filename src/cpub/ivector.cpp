// Integer-array kernels.
#include "cpub/ivector.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "cpub/md5.h"
#include "cpub/sysenv.h"

namespace {

// Exclusive running sum: out[j] gets the sum of the elements before j, so x = {3, 1, 4} gives {0,
// 3, 4} and the total 8 is not stored. The two arrays must not overlap, because out[j] is written
// before x[j] is read.
template <typename T, typename O>
void prefixsum(int64_t n, const T *x, O *out) {
  O s = 0;
  for (int64_t j = 0; j < n; j++) {
    out[j] = s;
    // Each element is first brought to the output type, then added as unsigned, so an overflowing
    // sum wraps round instead of being undefined signed arithmetic. With a 32-bit output only the
    // low 32 bits of the sum survive.
    s = (O)((uint64_t)s + (uint64_t)(O)x[j]);
  }
}

// Adds delta once for each entry of idx, not once per distinct position: an index listed twice
// moves its element by twice delta. This is what makes it usable for counting occurrences.
template <typename T, typename N>
void addat(N n, T *x, const int32_t *idx, int delta) {
  for (N k = 0; k < n; k++) x[idx[k]] = (T)(x[idx[k]] + delta);
}

template <typename T>
void addall(int64_t n, T *x, int delta) {
  // The addition is done in at least int width and cast back, so an int16_t element at 32767
  // becomes -32768 after a step of 1. Wider elements must leave room for the step, since their
  // addition is signed.
  for (int64_t j = 0; j < n; j++) x[j] = (T)(x[j] + delta);
}

template <typename T>
void fill(int64_t n, T value, T *x) {
  for (int64_t j = 0; j < n; j++) x[j] = value;
}

// Repeated indices do no harm here, as each one stores the same value again.
template <typename T, typename N>
void setat(N n, T value, T *x, const int32_t *idx) {
  for (N k = 0; k < n; k++) x[idx[k]] = value;
}

// Reads through the index list and writes densely: dst[k] comes from src[idx[k]]. An index may
// occur more than once, but dst must not overlap src, or a later k could read an element already
// replaced.
template <typename T>
void gather(int32_t n, const T *src, T *dst, const int32_t *idx) {
  for (int32_t k = 0; k < n; k++) dst[k] = src[idx[k]];
}

// Linear search for the first match. A result equal to n means the value is absent, so callers
// must compare against n before using the result as an index.
template <typename T>
int32_t find(int32_t n, T value, const T *x) {
  // A negative n must not come back as a position, so an empty or negative range answers 0.
  if (n <= 0) return 0;
  for (int32_t j = 0; j < n; j++)
    if (x[j] == value) return j;
  return n;
}

// MAX is a compile-time choice between the largest and the smallest element. The scan starts from
// x[0] rather than from a limit value, which is why the empty case needs its own answer.
template <bool MAX, typename T>
T extreme(int64_t n, const T *x) {
  // An empty range gives 0, which cannot be told apart from a real extreme of 0; callers who care
  // must test n themselves.
  if (n <= 0) return 0;
  T m = x[0];
  for (int64_t j = 1; j < n; j++)
    if (MAX ? x[j] > m : x[j] < m) m = x[j];
  return m;
}

// The same scan over the elements picked by idx; the result is the element value, not its
// position. An empty index list gives 0.
template <bool MAX, typename T>
T extremeat(int32_t n, const T *x, const int32_t *idx) {
  if (n <= 0) return 0;
  T m = x[idx[0]];
  for (int32_t k = 1; k < n; k++)
    if (MAX ? x[idx[k]] > m : x[idx[k]] < m) m = x[idx[k]];
  return m;
}

// Reorders x so that the new x[k] is the old x[idx[k]]: idx names where each element comes from,
// not where it goes. For x = {10, 20, 30} and idx = {2, 0, 1} the result is {30, 10, 20}.
template <typename T, typename I>
void permute(I n, T *x, const I *idx, T *work) {
  if (n <= 0) return;
  // The reordered copy is built completely in work before x is touched, since writing straight
  // into x would destroy elements that later indices still need. Work must hold n elements and be
  // separate from x.
  for (I k = 0; k < n; k++) work[k] = x[idx[k]];
  memcpy(x, work, (size_t)n * sizeof(T));
}

template <typename T>
void copy(int64_t n, const T *src, T *dst) {
  // The test also keeps a negative n from turning into a huge size_t. As memcpy is used, src and
  // dst must not overlap.
  if (n > 0) memcpy(dst, src, (size_t)n * sizeof(T));
}

// Three-way comparison in the form qsort expects. It compares instead of subtracting, because the
// difference of two far-apart values can overflow and report the wrong sign.
template <typename T>
int compare(const void *a, const void *b) {
  T x, y;
  memcpy(&x, a, sizeof x);
  memcpy(&y, b, sizeof y);
  return x < y ? -1 : (x > y ? 1 : 0);
}

template <typename T>
void sort(int64_t n, T *x) {
  // Ranges of zero or one element are already ordered, and a negative n never reaches the cast to
  // size_t.
  if (n > 1) qsort(x, (size_t)n, sizeof(T), compare<T>);
}

// Sorts x, then packs the distinct values at its front and returns how many there are. {3, 1, 3,
// 2} becomes {1, 2, 3} with result 3; whatever lies beyond the returned count is left over and has
// no meaning.
template <typename T>
int32_t sortunique(int32_t n, T *x) {
  if (n <= 0) return 0;
  sort<T>(n, x);
  int32_t w = 1;
  // After sorting, equal values are neighbours, so comparing with the last kept element x[w - 1]
  // finds every duplicate. The write index w never passes r, so no unread element is lost.
  for (int32_t r = 1; r < n; r++)
    if (x[r] != x[w - 1]) x[w++] = x[r];
  return w;
}

// Sums modulo 2^32 in unsigned arithmetic, so overflow wraps: 2147483647 plus 1 gives -2147483648.
// From a 64-bit element only the low 32 bits count, so 2^32 + 5 adds 5.
template <typename T>
int32_t sum32(int64_t n, const T *x) {
  uint32_t s = 0;
  for (int64_t j = 0; j < n; j++) s += (uint32_t)(uint64_t)x[j];
  return (int32_t)s;
}

template <typename T>
int64_t sum64(int64_t n, const T *x) {
  uint64_t s = 0;
  // The cast to int64_t comes first so that narrow negative elements are sign-extended; the
  // unsigned addition then works modulo 2^64, where adding the image of -1 subtracts 1.
  for (int64_t j = 0; j < n; j++) s += (uint64_t)(int64_t)x[j];
  return (int64_t)s;
}

// Sums the elements picked by idx, modulo 2^32 as in sum32; an index listed twice is counted
// twice.
template <typename T>
int32_t sumat32(int32_t n, const T *x, const int32_t *idx) {
  uint32_t s = 0;
  for (int32_t k = 0; k < n; k++) s += (uint32_t)(uint64_t)x[idx[k]];
  return (int32_t)s;
}

template <typename T>
void zero(int64_t n, T *x) {
  if (n > 0) memset(x, 0, (size_t)n * sizeof(T));
}

template <typename T>
void swap(int64_t p, int64_t q, T *x) {
  T t = x[p];
  x[p] = x[q];
  x[q] = t;
}

// Stops at the first nonzero element. An empty range counts as all zero and gives 1.
template <typename T>
int32_t isallzero(int64_t n, const T *x) {
  for (int64_t j = 0; j < n; j++)
    if (x[j] != 0) return 0;
  return 1;
}

}  // namespace

void ivector_prefixsumi16toi32(int64_t n, const int16_t *x, int32_t *out) { prefixsum(n, x, out); }
void ivector_prefixsumi32(int64_t n, const int32_t *x, int32_t *out) { prefixsum(n, x, out); }
// The running sum is kept in the 32-bit output type, so the caller must know that the partial sums
// fit.
void ivector_prefixsumi64toi32(int64_t n, const int64_t *x, int32_t *out) { prefixsum(n, x, out); }
void ivector_prefixsumi16toi64(int64_t n, const int16_t *x, int64_t *out) { prefixsum(n, x, out); }
void ivector_prefixsumi32toi64(int64_t n, const int32_t *x, int64_t *out) { prefixsum(n, x, out); }
void ivector_prefixsumi64(int64_t n, const int64_t *x, int64_t *out) { prefixsum(n, x, out); }
void ivector_decati16(int32_t n, int16_t *x, const int32_t *idx) { addat(n, x, idx, -1); }
void ivector_decati32(int32_t n, int32_t *x, const int32_t *idx) { addat(n, x, idx, -1); }
void ivector_decati64(int32_t n, int64_t *x, const int32_t *idx) { addat(n, x, idx, -1); }
void ivector_filli16(int64_t n, int16_t value, int16_t *x) { fill(n, value, x); }
void ivector_filli32(int64_t n, int32_t value, int32_t *x) { fill(n, value, x); }
void ivector_filli64(int64_t n, int64_t value, int64_t *x) { fill(n, value, x); }
void ivector_setati16(int32_t n, int16_t value, int16_t *x, const int32_t *idx) { setat(n, value, x, idx); }
void ivector_setati32(int32_t n, int32_t value, int32_t *x, const int32_t *idx) { setat(n, value, x, idx); }
void ivector_setati64(int32_t n, int64_t value, int64_t *x, const int32_t *idx) { setat(n, value, x, idx); }
void ivector_gatheri16(int32_t n, const int16_t *src, int16_t *dst, const int32_t *idx) { gather(n, src, dst, idx); }
void ivector_gatheri32(int32_t n, const int32_t *src, int32_t *dst, const int32_t *idx) { gather(n, src, dst, idx); }
void ivector_gatheri64(int32_t n, const int64_t *src, int64_t *dst, const int32_t *idx) { gather(n, src, dst, idx); }
void ivector_inci16(int64_t n, int16_t *x) { addall(n, x, 1); }
void ivector_inci32(int64_t n, int32_t *x) { addall(n, x, 1); }
void ivector_inci64(int64_t n, int64_t *x) { addall(n, x, 1); }
void ivector_incati16(int32_t n, int16_t *x, const int32_t *idx) { addat(n, x, idx, 1); }
void ivector_incati32(int32_t n, int32_t *x, const int32_t *idx) { addat(n, x, idx, 1); }
void ivector_incati64(int32_t n, int64_t *x, const int32_t *idx) { addat(n, x, idx, 1); }
// The value is narrowed to the element type before the search, so it should lie within that type's
// range: 65537 would be searched for as 1.
int32_t ivector_findi16(int32_t n, int64_t value, const int16_t *x) { return find(n, (int16_t)value, x); }
int32_t ivector_findi32(int32_t n, int64_t value, const int32_t *x) { return find(n, (int32_t)value, x); }
int32_t ivector_findi64(int32_t n, int64_t value, const int64_t *x) { return find(n, (int64_t)value, x); }
int16_t ivector_maxi16(int64_t n, const int16_t *x) { return extreme<true>(n, x); }
int32_t ivector_maxi32(int64_t n, const int32_t *x) { return extreme<true>(n, x); }
int64_t ivector_maxi64(int64_t n, const int64_t *x) { return extreme<true>(n, x); }
int16_t ivector_maxati16(int32_t n, const int16_t *x, const int32_t *idx) { return extremeat<true>(n, x, idx); }
int32_t ivector_maxati32(int32_t n, const int32_t *x, const int32_t *idx) { return extremeat<true>(n, x, idx); }
int64_t ivector_maxati64(int32_t n, const int64_t *x, const int32_t *idx) { return extremeat<true>(n, x, idx); }
int16_t ivector_mini16(int64_t n, const int16_t *x) { return extreme<false>(n, x); }
int32_t ivector_mini32(int64_t n, const int32_t *x) { return extreme<false>(n, x); }
int64_t ivector_mini64(int64_t n, const int64_t *x) { return extreme<false>(n, x); }
int16_t ivector_minati16(int32_t n, const int16_t *x, const int32_t *idx) { return extremeat<false>(n, x, idx); }
int32_t ivector_minati32(int32_t n, const int32_t *x, const int32_t *idx) { return extremeat<false>(n, x, idx); }
int64_t ivector_minati64(int32_t n, const int64_t *x, const int32_t *idx) { return extremeat<false>(n, x, idx); }
void ivector_permutei16(int32_t n, int16_t *x, const int32_t *idx, int16_t *work) { permute(n, x, idx, work); }
void ivector_permutei32(int32_t n, int32_t *x, const int32_t *idx, int32_t *work) { permute(n, x, idx, work); }
void ivector_permutei64(int32_t n, int64_t *x, const int32_t *idx, int64_t *work) { permute(n, x, idx, work); }
// The long variants take 64-bit indices as well as a 64-bit count, because permute uses one type
// for both.
void ivector_permutelongi16(int64_t n, int16_t *x, const int64_t *idx, int16_t *work) { permute(n, x, idx, work); }
void ivector_permutelongi32(int64_t n, int32_t *x, const int64_t *idx, int32_t *work) { permute(n, x, idx, work); }
void ivector_permutelongi64(int64_t n, int64_t *x, const int64_t *idx, int64_t *work) { permute(n, x, idx, work); }
void ivector_copyi16(int64_t n, const int16_t *src, int16_t *dst) { copy(n, src, dst); }
void ivector_copyi32(int64_t n, const int32_t *src, int32_t *dst) { copy(n, src, dst); }
void ivector_copyi64(int64_t n, const int64_t *src, int64_t *dst) { copy(n, src, dst); }
int ivector_comparei16(const void *a, const void *b) { return compare<int16_t>(a, b); }
int ivector_comparei32(const void *a, const void *b) { return compare<int32_t>(a, b); }
int ivector_comparei64(const void *a, const void *b) { return compare<int64_t>(a, b); }
void ivector_qsortlongi16(int64_t n, int16_t *x) { sort(n, x); }
void ivector_qsortlongi32(int64_t n, int32_t *x) { sort(n, x); }
void ivector_qsortlongi64(int64_t n, int64_t *x) { sort(n, x); }
void ivector_qsorti16(int32_t n, int16_t *x) { sort(n, x); }
void ivector_qsorti32(int32_t n, int32_t *x) { sort(n, x); }
void ivector_qsorti64(int32_t n, int64_t *x) { sort(n, x); }
int32_t ivector_sortuniquei16(int32_t n, int16_t *x) { return sortunique(n, x); }
int32_t ivector_sortuniquei32(int32_t n, int32_t *x) { return sortunique(n, x); }
int32_t ivector_sortuniquei64(int32_t n, int64_t *x) { return sortunique(n, x); }
int32_t ivector_sumi16(int64_t n, const int16_t *x) { return sum32(n, x); }
int32_t ivector_sumi32(int64_t n, const int32_t *x) { return sum32(n, x); }
int32_t ivector_sumi64toi32(int64_t n, const int64_t *x) { return sum32(n, x); }
int64_t ivector_sumi16toi64(int64_t n, const int16_t *x) { return sum64(n, x); }
int64_t ivector_sumi32toi64(int64_t n, const int32_t *x) { return sum64(n, x); }
int64_t ivector_sumi64(int64_t n, const int64_t *x) { return sum64(n, x); }
int32_t ivector_sumati16(int32_t n, const int16_t *x, const int32_t *idx) { return sumat32(n, x, idx); }
int32_t ivector_sumati32(int32_t n, const int32_t *x, const int32_t *idx) { return sumat32(n, x, idx); }
int32_t ivector_sumati64(int32_t n, const int64_t *x, const int32_t *idx) { return sumat32(n, x, idx); }
void ivector_zeroi16(int64_t n, int16_t *x) { zero(n, x); }
void ivector_zeroi32(int64_t n, int32_t *x) { zero(n, x); }
void ivector_zeroi64(int64_t n, int64_t *x) { zero(n, x); }
void ivector_swapi16(int64_t p, int64_t q, int16_t *x) { swap(p, q, x); }
void ivector_swapi32(int64_t p, int64_t q, int32_t *x) { swap(p, q, x); }
void ivector_swapi64(int64_t p, int64_t q, int64_t *x) { swap(p, q, x); }
int32_t ivector_isallzeroi16(int64_t n, const int16_t *x) { return isallzero(n, x); }
int32_t ivector_isallzeroi32(int64_t n, const int32_t *x) { return isallzero(n, x); }
int32_t ivector_isallzeroi64(int64_t n, const int64_t *x) { return isallzero(n, x); }
// The cast on the zero is needed: setat deduces its element type from both the value and the
// array, and a plain 0 would be an int and conflict with int16_t.
void ivector_zeroati16(int64_t n, int16_t *x, const int32_t *idx) { setat(n, (int16_t)0, x, idx); }
void ivector_zeroati32(int64_t n, int32_t *x, const int32_t *idx) { setat(n, (int32_t)0, x, idx); }
void ivector_zeroati64(int64_t n, int64_t *x, const int32_t *idx) { setat(n, (int64_t)0, x, idx); }

void ivector_fillint(int64_t count, int32_t value, int32_t *x) { fill(count, value, x); }
void ivector_filllong(int64_t count, int64_t value, int64_t *x) { fill(count, value, x); }
void ivector_setatint(int32_t n, int32_t value, int32_t *x, const int32_t *idx) { setat(n, value, x, idx); }
void ivector_incint(int32_t count, int32_t *x) { addall(count, x, 1); }
void ivector_decint(int64_t count, int32_t *x) { addall(count, x, -1); }
void ivector_incatint(int64_t n, int32_t *x, const int32_t *idx) { addat(n, x, idx, 1); }
void ivector_decatint(int64_t n, int32_t *x, const int32_t *idx) { addat(n, x, idx, -1); }
void ivector_incatlong(int64_t n, int64_t *x, const int32_t *idx) { addat(n, x, idx, 1); }
int32_t ivector_findint(int32_t n, int32_t value, const int32_t *x) { return find(n, value, x); }
int32_t ivector_maxint(int32_t count, const int32_t *x) { return extreme<true>(count, x); }
int32_t ivector_minint(int32_t count, const int32_t *x) { return extreme<false>(count, x); }
int64_t ivector_maxlong(int64_t count, const int64_t *x) { return extreme<true>(count, x); }
int32_t ivector_sumint(int32_t count, const int32_t *x) { return sum32(count, x); }
int64_t ivector_sumintlong(int32_t count, const int32_t *x) { return sum64(count, x); }
int32_t ivector_sumatint(int32_t n, const int32_t *x, const int32_t *idx) { return sumat32(n, x, idx); }
int64_t ivector_sumlong(int64_t count, const int64_t *x) { return sum64(count, x); }
void ivector_zerolong(int64_t count, int64_t *x) { zero(count, x); }
void ivector_copyint(int64_t count, const int32_t *src, int32_t *dst) { copy(count, src, dst); }
void ivector_copyintb(int64_t count, const int32_t *src, int32_t *dst) { copy(count, src, dst); }
void ivector_copyintsys(sysenv *, int64_t count, const int32_t *src, int32_t *dst) {
  if (count > 0) memcpy(dst, src, sysenv_int64tosize(count) * sizeof(int32_t));
}

void ivector_copylong(int64_t count, const int64_t *src, int64_t *dst) {
  // The ranges overlap when each one starts before the other ends.
  const bool overlap = src < dst + count && dst < src + count;
  if (count > 12 && !overlap) {
    memcpy(dst, src, (size_t)count * sizeof(int64_t));
  } else {
    // Short or overlapping ranges are copied one element at a time, as memcpy does not allow
    // overlap. Going upwards reads each source element before it is overwritten when dst lies
    // below src.
    for (int64_t i = 0; i < count; i++) dst[i] = src[i];
  }
}

void ivector_swapint(int32_t p, int32_t q, int32_t *x) { swap(p, q, x); }
void ivector_swapptr(int64_t p, int64_t q, void **x) { swap(p, q, x); }
int ivector_compareint(const void *a, const void *b) { return compare<int32_t>(a, b); }
void ivector_qsortint(int32_t n, int32_t *x) { sort(n, x); }
int32_t ivector_isallzeroint(int64_t count, const int32_t *x) { return isallzero(count, x); }

// Counts the entries below bound. With keys given, list holds indices into keys and the looked-up
// values are compared; with keys null, the list entries themselves are.
int32_t ivector_countlessint(int32_t n, int32_t bound, const int32_t *list, const int32_t *keys) {
  int32_t c = 0;
  for (int32_t k = 0; k < n; k++)
    if ((keys ? keys[list[k]] : list[k]) < bound) c++;
  return c;
}

// Builds one linked list per key from 0 to maxkey, with n as the end mark. For keys {1, 0, 1} and
// maxkey 1, heads becomes {1, 2} and the list of key 1 runs 2, 0, 3, where 3 is the end. Heads
// needs maxkey + 1 entries, and keys must not be negative.
void ivector_bucketlinkint(int32_t n, int32_t maxkey, const int32_t *keys, int32_t *heads, int32_t *next) {
  for (int32_t k = 0; k <= maxkey; k++) heads[k] = n;
  for (int32_t k = 0; k < n; k++) {
    // Items with a key above maxkey join no list, and their next entry is left as it was.
    if (keys[k] <= maxkey) {
      // Linking at the front means that each list is walked from the highest item number down.
      next[k] = heads[keys[k]];
      heads[keys[k]] = k;
    }
  }
}

// Moves the element at last to first and shifts those between up by one, keeping their order: {10,
// 11, 12, 13} with first 1 and last 3 becomes {10, 13, 11, 12}.
void ivector_rotateint(int32_t first, int32_t last, int32_t *x) {
  if (first >= last) return;
  int32_t t = x[last];
  // Source and destination overlap by all but one element, hence memmove; x[last] is overwritten
  // here, which is why it was saved beforehand.
  memmove(x + first + 1, x + first, (size_t)(last - first) * sizeof(int32_t));
  x[first] = t;
}

void ivector_scatterbelowint(int32_t n, int32_t *dst, const int32_t *src, int32_t limit, const int32_t *idx) {
  // With limit at least n the per-element test is dropped. This relies on the indices being below
  // limit, as they are when idx is a permutation of 0 to n - 1.
  if (limit >= n) {
    for (int32_t k = 0; k < n; k++) dst[idx[k]] = src[k];
    return;
  }
  for (int32_t k = 0; k < n; k++)
    if (idx[k] < limit) dst[idx[k]] = src[k];
}

// Works down from the last position, swapping each with a random one at or below it, after which
// that position is final. The order depends on the shared state of rand(), so the same seed and
// the same earlier calls repeat it.
void ivector_shufflei32(int32_t count, int32_t *x) {
  for (int32_t i = count - 1; i > 0; i--) {
    // rand() covers [0, RAND_MAX]; the modulo bias is negligible for the
    // sizes shuffled here and the result is always a valid permutation.
    int32_t j = (int32_t)((uint32_t)rand() % (uint32_t)(i + 1));
    swap(i, j, x);
  }
}

int32_t ivector_digestint(int64_t count, const int32_t *x, int64_t size, char *buffer) {
  return md5_digestarray(x, count, sizeof(int32_t), size, buffer);
}

int64_t *ivector_alloci64(const char *file, int32_t line, sysenv *sys, int64_t count) {
  // Checked before the cast below, which would turn a negative count into an enormous unsigned
  // one. The assertion reports this place, while the allocation is passed the caller's file and
  // line.
  sysenv_assert(sys, __FILE__, __LINE__, count >= 0);
  return static_cast<int64_t *>(sysenv_calloc(sys, file, line, (uint64_t)count, 8));
}

// Takes the address of the caller's pointer variable, not the pointer itself, so that it can be
// set to null after the release. The void * parameter spares callers of different pointer types a
// cast.
void ivector_free(const char *file, int32_t line, sysenv *sys, void *pptr) {
  void **p = static_cast<void **>(pptr);
  sysenv_free(sys, file, line, *p);
  *p = nullptr;
}

int32_t ivector_negtominus1(int32_t a) { return a < 0 ? -1 : a; }
int64_t ivector_negtominus1i64(int64_t a) { return a < 0 ? -1 : a; }

// From the highest set bit of a - 1: the LU store asks this for every slot
// it sizes.
int32_t ivector_ceillog2(int32_t a) {
  // A negative argument gives -1 as an error mark, while 0 and 1 both give 0. Handling 1
  // separately also matters because __builtin_clz is undefined for 0. For a = 5, a - 1 = 4 has 29
  // leading zeros, so the result is 3, and 2^3 is the first power not below 5.
  if (a < 0) return -1;
  return a <= 1 ? 0 : 32 - __builtin_clz((uint32_t)(a - 1));
}

// Differs from ivector_ceillog2 only at 0, which is rejected with -1 here.
int32_t ivector_ceillog2strict(int32_t a) { return a <= 0 ? -1 : ivector_ceillog2(a); }

int64_t ivector_ceillog2i64(int64_t a) {
  if (a < 0) return -1;
  int64_t k = 0;
  // The power is unsigned because it may have to reach 2^63, which int64_t cannot hold, before it
  // is no longer below a.
  for (uint64_t p = 1; p < (uint64_t)a; p *= 2) k++;
  return k;
}

int64_t ivector_ceillog2u64(uint64_t a) {
  int64_t k = 0;
  // For a above 2^63 no 64-bit power of two is large enough: p wraps to 0 after 2^63, and the
  // bound on k ends the loop with 64.
  for (uint64_t p = 1; p < a && k < 64; p *= 2) k++;
  return k;
}

int64_t ivector_ceillog10i64(int64_t a) {
  if (a < 0) return -1;
  int64_t k = 0;
  // Counts the tenfold steps until p is at least a: 1000 gives 3 and 1001 gives 4. The largest
  // int64_t needs p = 10^19, which still fits in uint64_t, so p does not wrap.
  for (uint64_t p = 1; p < (uint64_t)a && k < 20; p *= 10) k++;
  return k;
}

// Goes through double, so arguments beyond 2^53 may be rounded before the root is taken. The
// argument must not be negative, as the root would be NaN. For 10 the root is about 3.16 and the
// result 4.
int32_t ivector_ceilsqrt(int64_t a) { return (int32_t)std::ceil(std::sqrt((double)a)); }

// Powers from 0 to 31 are exact; a negative exponent gives 1, and one of 32 or more gives 0, the
// value modulo 2^32.
uint32_t ivector_pow2(int32_t a) {
  if (a <= 0) return 1;
  if (a >= 32) return 0;
  uint32_t v = 1;
  // Multiplies by 2^8 for each whole group of eight, leaving a shift of at most 7. For a = 19, two
  // rounds give 65536, and the shift by 3 gives 524288.
  for (int32_t i = 0; i < a / 8; i++) v *= 256u;
  return v << (a % 8);
}
