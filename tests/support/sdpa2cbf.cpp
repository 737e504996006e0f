/*
 * Reads the whole input into memory through zlib, skips the leading comment lines and lets one
 * Tokens cursor hand out the header, the block sizes, the vector c and the matrix entries in that
 * fixed order. Each non-zero entry becomes a text line in one of four buffers, chosen by objective
 * or constraint and by matrix or scalar block, with a counter beside each buffer, because a CBF
 * section states its count ahead of its lines. The sections are joined at the end, so *out is
 * touched only once the input has been accepted.
 */
#include "support/sdpa2cbf.h"

#include <zlib.h>

#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace lyraxtest {

namespace {

// The whole (possibly gzip-compressed) file.
bool readall(const std::string &path, std::string *text) {
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) return false;
  char buf[1 << 16];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) text->append(buf, (size_t)n);
  gzclose(f);
  // gzread answers 0 at the end of the data and a negative number on an error, so a broken stream
  // gives false although text may already hold a part.
  return n == 0;
}

// Numbers of the SDPA text after the comment lines, with the punctuation
// characters , ( ) { } read as blanks.
struct Tokens {
  const char *p, *end;
  bool next(std::string *t) {
    while (p < end && (isspace((unsigned char)*p) || strchr(",(){}", *p))) p++;
    if (p >= end) return false;
    const char *s = p;
    while (p < end && !isspace((unsigned char)*p) && !strchr(",(){}", *p)) p++;
    t->assign(s, p);
    return true;
  }
  // The whole token must be a number: "12" is taken, "1.5" is refused. The end of the text also
  // answers false.
  bool integer(long *v) {
    std::string t;
    if (!next(&t)) return false;
    char *e = nullptr;
    *v = strtol(t.c_str(), &e, 10);
    return *e == '\0';
  }
  bool real(double *v) {
    std::string t;
    if (!next(&t)) return false;
    char *e = nullptr;
    *v = strtod(t.c_str(), &e);
    return *e == '\0';
  }
};

void add(std::string *out, const char *format, ...) __attribute__((format(printf, 2, 3)));
void add(std::string *out, const char *format, ...) {
  // Output beyond 255 characters would be cut; the longest line here has four integers and one
  // %.17g.
  char line[256];
  va_list ap;
  va_start(ap, format);
  vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  out->append(line);
}

}  // namespace

bool sdpa2cbf(const std::string &in, std::string *out, std::string *err) {
  std::string text;
  if (!readall(in, &text)) {
    *err = "cannot read " + in;
    return false;
  }
  // Skip the comment lines at the top.
  size_t at = 0;
  while (at < text.size() && (text[at] == '"' || text[at] == '*')) {
    const size_t nl = text.find('\n', at);
    at = nl == std::string::npos ? text.size() : nl + 1;
  }
  Tokens tok{text.data() + at, text.data() + text.size()};
  long m = 0, nblocks = 0;
  if (!tok.integer(&m) || !tok.integer(&nblocks) || m < 0 || nblocks < 1) {
    *err = "bad header";
    return false;
  }
  // Blocks: positive ones are matrix variables, negative ones runs of scalars.
  std::vector<long> size(nblocks), index(nblocks);
  std::vector<long> psd;
  long numvar = 0;
  for (long b = 0; b < nblocks; b++) {
    if (!tok.integer(&size[b]) || size[b] == 0) {
      *err = "bad block size";
      return false;
    }
    // index[b] counts positive blocks and scalars separately: sizes 3, -2, 4 give index 0, 0, 1
    // and numvar 2.
    if (size[b] > 0) {
      index[b] = (long)psd.size();
      psd.push_back(size[b]);
    } else {
      index[b] = numvar;
      numvar -= size[b];
    }
  }
  std::vector<double> c(m);
  for (long i = 0; i < m; i++)
    if (!tok.real(&c[i])) {
      *err = "bad vector c";
      return false;
    }
  std::string objf, obja, f, a;
  long nobjf = 0, nobja = 0, nf = 0, na = 0;
  for (;;) {
    long mat = 0, blk = 0, i = 0, j = 0;
    double v = 0;
    if (!tok.integer(&mat)) break;
    if (!tok.integer(&blk) || !tok.integer(&i) || !tok.integer(&j) || !tok.real(&v) || mat < 0 || mat > m ||
        blk < 1 || blk > nblocks || i < 1 || j < 1) {
      *err = "bad entry";
      return false;
    }
    const long b = blk - 1;
    // CBF wants the lower triangle, so an entry given as (1,3) is written as row 2, column 0.
    const long hi = i > j ? i : j, lo = i > j ? j : i;
    if (v == 0) continue;
    if (size[b] > 0) {
      if (mat == 0) {
        add(&objf, "%ld %ld %ld %.17g\n", index[b], hi - 1, lo - 1, v);
        nobjf++;
      } else {
        add(&f, "%ld %ld %ld %ld %.17g\n", mat - 1, index[b], hi - 1, lo - 1, v);
        nf++;
      }
    } else {
      if (i != j) {
        *err = "off-diagonal entry in a diagonal block";
        return false;
      }
      if (mat == 0) {
        // Scalars are numbered through all diagonal blocks: with index[b] = 5, the entry (3,3) is
        // scalar 7.
        add(&obja, "%ld %.17g\n", index[b] + i - 1, v);
        nobja++;
      } else {
        add(&a, "%ld %ld %.17g\n", mat - 1, index[b] + i - 1, v);
        na++;
      }
    }
  }
  out->clear();
  add(out, "VER\n3\n\nOBJSENSE\nMAX\n\n");
  if (!psd.empty()) {
    add(out, "PSDVAR\n%zu\n", psd.size());
    for (long d : psd) add(out, "%ld\n", d);
    add(out, "\n");
  }
  if (numvar > 0) {
    long runs = 0;
    for (long b = 0; b < nblocks; b++) runs += size[b] < 0;
    add(out, "VAR\n%ld %ld\n", numvar, runs);
    for (long b = 0; b < nblocks; b++)
      if (size[b] < 0) add(out, "L+ %ld\n", -size[b]);
    add(out, "\n");
  }
  add(out, "CON\n%ld 1\nL= %ld\n\n", m, m);
  // Appended directly because add would cut the collected lines at its buffer size.
  if (nobjf) out->append("OBJFCOORD\n" + std::to_string(nobjf) + "\n" + objf + "\n");
  if (nobja) out->append("OBJACOORD\n" + std::to_string(nobja) + "\n" + obja + "\n");
  if (nf) out->append("FCOORD\n" + std::to_string(nf) + "\n" + f + "\n");
  if (na) out->append("ACOORD\n" + std::to_string(na) + "\n" + a + "\n");
  long nb = 0;
  std::string bc;
  for (long i = 0; i < m; i++)
    if (c[i] != 0) {
      // An "L=" row reads A y + b = 0 in CBF, hence b = -c.
      add(&bc, "%ld %.17g\n", i, -c[i]);
      nb++;
    }
  if (nb) out->append("BCOORD\n" + std::to_string(nb) + "\n" + bc + "\n");
  return true;
}

}  // namespace lyraxtest
