// Helpers shared by the tests: a memory-function set that fails on request,
// and paths to test data.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>

namespace lyraxtest {

// Memory functions in the caller's form (handle first) that count allocations
// and make the N-th one (1-based) fail; fail_at = 0 never fails.
struct FailAlloc {
  int64_t fail_at = 0;
  int64_t count = 0;
  int64_t live = 0;  // blocks handed out and not yet released
  bool failed = false;
  bool poison = false;  // new blocks are filled with 0xFF bytes (NaN as doubles), not left as they come
  std::unordered_set<void *> blocks;  // the live blocks themselves
  // Releases blocks a test leaked on purpose (the leak report's blocks).
  void release_all();
};
void *failalloc_malloc(void *h, size_t n);
void *failalloc_calloc(void *h, size_t n, size_t s);
void *failalloc_realloc(void *h, void *p, size_t n);
void failalloc_free(void *h, void *p);

// A fresh empty directory under the build's temporary area, removed by the caller.
std::string temp_dir(const char *tag);
std::string shared_data(const char *rel);  // path under ../shared/data
bool file_exists(const std::string &path);
std::string slurp(const std::string &path);                    // a whole file's bytes ("" if absent)
void spit(const std::string &path, const std::string &bytes);  // writes (replaces) a file

// The loops over whole shared data sets take every file in builds without the sanitizers (the
// Release test build that ./test.sh runs under the CTest label "release"); a sanitized build keeps
// the files up to this compressed size, which reach the same code paths at a fraction of the time.
#if defined(LYRAX_TEST_ASAN) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
constexpr int64_t kSanitizedFileBytes = 20000;
bool in_sanitized_scope(const std::string &path);

}  // namespace lyraxtest
