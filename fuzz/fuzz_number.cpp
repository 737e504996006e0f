// Number text. The input read as text must give the same double and the same
// end as glibc's strtod (hexadecimal forms and NaN payloads, which this
// reader treats on its own terms, are only checked for sanity). The first 8
// bytes read as a double must come back from its shortest digits, and one
// digit fewer must not be enough. Extreme digit counts and modes run too.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "cpub/dtoaenv.h"
#include "fuzzsupport.h"

namespace {

dtoaenv *conv() {
  static dtoaenv *d = dtoaenv_create(lyraxfuzz::sys());
  return d;
}

uint64_t bitsof(double v) {
  uint64_t b;
  memcpy(&b, &v, sizeof b);
  return b;
}

bool hexornan(const std::string &s) {
  size_t p = 0;
  while (p < s.size() && (s[p] == ' ' || (s[p] >= 9 && s[p] <= 13))) p++;
  if (p < s.size() && (s[p] == '+' || s[p] == '-')) p++;
  if (p + 1 < s.size() && s[p] == '0' && (s[p + 1] == 'x' || s[p + 1] == 'X')) return true;
  return p + 2 < s.size() && (s[p] | 0x20) == 'n' && (s[p + 1] | 0x20) == 'a' && (s[p + 2] | 0x20) == 'n';
}

// The digits and decimal point as a text strtod reads: 0.DIGITSeDECPT.
std::string astext(const char *digits, int decpt, int sign) {
  std::string t = sign ? "-0." : "0.";
  t += digits;
  t += 'e';
  t += std::to_string(decpt);
  return t;
}

void roundtrip(double x) {
  if (!std::isfinite(x)) return;
  int decpt = 0, sign = 0;
  char *end = nullptr;
  std::string digits = dtoaenv_dtoa(conv(), 0, 0, &decpt, &sign, &end, x);
  lyraxfuzz::check(!digits.empty() && digits.size() <= 17, "shortest digits empty or too long");
  lyraxfuzz::check(digits.size() == 1 || digits.back() != '0', "shortest digits end in a zero");
  std::string text = astext(digits.c_str(), decpt, sign);
  char *e = nullptr;
  double back = dtoaenv_strtod(conv(), text.c_str(), &e);
  lyraxfuzz::check(bitsof(back) == bitsof(x), "shortest digits do not read back");
  lyraxfuzz::check(bitsof(strtod(text.c_str(), nullptr)) == bitsof(x), "shortest digits do not read back in glibc");
  if (digits.size() > 1) {
    // One digit fewer, correctly rounded, must read back to another double.
    std::string fewer = dtoaenv_dtoa(conv(), 2, (int)digits.size() - 1, &decpt, &sign, &end, x);
    double other = strtod(astext(fewer.c_str(), decpt, sign).c_str(), nullptr);
    lyraxfuzz::check(bitsof(other) != bitsof(x), "a shorter digit string also reads back");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  text = text.c_str();  // up to the first NUL, as a C text
  char *ours = nullptr, *theirs = nullptr;
  errno = 0;
  double a = dtoaenv_strtod(conv(), text.c_str(), &ours);
  errno = 0;
  double b = strtod(text.c_str(), &theirs);
  lyraxfuzz::check(ours >= text.c_str() && ours <= text.c_str() + text.size(), "end outside the text");
  if (!hexornan(text)) {
    if (std::isnan(b)) {
      lyraxfuzz::check(std::isnan(a), "glibc gives NaN, we do not");
    } else {
      lyraxfuzz::check(bitsof(a) == bitsof(b), "value differs from glibc");
      lyraxfuzz::check(ours == theirs, "end differs from glibc");
    }
  }
  if (size >= 8) {
    double x;
    memcpy(&x, data, sizeof x);
    roundtrip(x);
    // Every mode with a digit count from the input, extreme ones included.
    int32_t nd;
    memcpy(&nd, data + (size >= 12 ? 8 : 0), sizeof nd);
    for (int mode = 0; mode <= 9; mode++) {
      int decpt = 0, sign = 0;
      char *end = nullptr;
      const char *s = dtoaenv_dtoa(conv(), mode, nd, &decpt, &sign, &end, x);
      lyraxfuzz::check(s && end && *end == '\0' && (size_t)(end - s) == strlen(s), "digit string end is wrong");
    }
  }
  if (std::isfinite(a)) roundtrip(a);
  return 0;
}
