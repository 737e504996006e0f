/*
 * Gives the tests counting allocators that can refuse one chosen request, plus small file helpers.
 * The allocator functions find their FailAlloc through the handle; a request for memory passes the
 * counter first, and only a successful one reaches the live count and the block set. A block has
 * to be freed through the handle that made it, or both records go wrong.
 */
#include "support/testsupport.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace lyraxtest {

// Counts every request and refuses the one numbered fail_at.
static bool should_fail(FailAlloc *f) {
  // With fail_at 3, requests 1 and 2 pass, 3 is refused, and 4 passes again because the count has
  // moved on.
  f->count++;
  if (f->fail_at > 0 && f->count == f->fail_at) {
    f->failed = true;
    return true;
  }
  return false;
}

void *failalloc_malloc(void *h, size_t n) {
  auto *f = static_cast<FailAlloc *>(h);
  if (should_fail(f)) return nullptr;
  void *p = std::malloc(n == 0 ? 1 : n);
  if (p) {
    f->live++;
    f->blocks.insert(p);
    if (f->poison) std::memset(p, 0xff, n);
  }
  return p;
}

void *failalloc_calloc(void *h, size_t n, size_t s) {
  auto *f = static_cast<FailAlloc *>(h);
  if (should_fail(f)) return nullptr;
  void *p = std::calloc(n == 0 ? 1 : n, s == 0 ? 1 : s);
  if (p) {
    f->live++;
    f->blocks.insert(p);
  }
  return p;
}

void *failalloc_realloc(void *h, void *p, size_t n) {
  auto *f = static_cast<FailAlloc *>(h);
  if (p == nullptr) return failalloc_malloc(h, n);
  if (n == 0) {
    failalloc_free(h, p);
    return nullptr;
  }
  // A refusal leaves p allocated and recorded, as a failed realloc does.
  if (should_fail(f)) return nullptr;
  void *q = std::realloc(p, n);
  if (q) {
    // Erase comes before insert because q may equal p, and the other order would then lose a live
    // block.
    f->blocks.erase(p);
    f->blocks.insert(q);
  }
  return q;
}

void failalloc_free(void *h, void *p) {
  auto *f = static_cast<FailAlloc *>(h);
  if (p) {
    f->live--;
    f->blocks.erase(p);
    std::free(p);
  }
}

void FailAlloc::release_all() {
  for (void *p : blocks) std::free(p);
  blocks.clear();
  live = 0;
}

std::string temp_dir(const char *tag) {
  std::string tmpl = std::string("/tmp/lyraxtest_") + tag + "_XXXXXX";
  // mkdtemp overwrites the X's in place, so it needs a writable copy.
  char *buf = strdup(tmpl.c_str());
  char *d = mkdtemp(buf);
  std::string out = d ? d : "";
  free(buf);
  return out;
}

std::string shared_data(const char *rel) { return std::string(LYRAX_SHARED_DATA_DIR) + "/" + rel; }

bool file_exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool in_sanitized_scope(const std::string &path) {
  if (!kSanitized) return true;
  struct stat st;
  return stat(path.c_str(), &st) == 0 && st.st_size <= kSanitizedFileBytes;
}

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void spit(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

}  // namespace lyraxtest
