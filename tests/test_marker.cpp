// The marker library answers its one call under its qualified name.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

// The path is built from LYRAX_LIB_DIR and the function is looked up by its mangled name, so a
// change to its namespace or signature makes dlsym return null.
TEST(Marker, AnswersFromAnyThread) {
  std::string path = std::string(LYRAX_LIB_DIR) + "/libbrelt_marker.so";
  void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  auto fn = reinterpret_cast<int (*)()>(dlsym(h, "_ZN5brelt8internal22brelt_marker_lib_checkEv"));
  ASSERT_NE(fn, nullptr);
  std::vector<std::thread> threads;
  std::vector<int> got(8, 0);
  // The three calls cancel to one answer, 1234 + 1234 - 1234 = 1234, only if they agree. Each
  // thread writes its own element, so no lock is needed.
  for (int i = 0; i < 8; i++) threads.emplace_back([&, i] { got[i] = fn() + fn() - fn(); });
  for (auto &t : threads) t.join();
  for (int v : got) EXPECT_EQ(v, 1234);
  dlclose(h);
}

std::string run(const std::string &cmd) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

TEST(Marker, DynamicSection) {
  std::string lib = std::string(LYRAX_LIB_DIR) + "/libbrelt_marker.so";
  std::string dyn = run("readelf -d " + lib);
  EXPECT_NE(dyn.find("RUNPATH"), std::string::npos) << dyn;
  EXPECT_NE(dyn.find("[$ORIGIN/../lib]"), std::string::npos) << dyn;
  EXPECT_EQ(dyn.find("lyrax"), std::string::npos) << dyn;
  // awk keeps only the name column, so the exact match below fails on a second exported symbol
  // too.
  std::string syms = run("nm -D --defined-only " + lib + " | awk '{print $3}'");
  EXPECT_EQ(syms, "_ZN5brelt8internal22brelt_marker_lib_checkEv\n");
}

}  // namespace
