// The reference MIP solver's optimal solutions of the shared MIPLIB instances
// of the CI set, as oracles for bounds and cuts.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/testsupport.h"

namespace lyraxtest {

// The names of the catalogue's `ci` rows.
inline std::vector<std::string> cinames() {
  std::vector<std::string> out;
  std::ifstream tsv(shared_data("miplib3/optima.tsv"));
  std::string line;
  while (std::getline(tsv, line)) {
    std::istringstream in(line);
    std::string name, opt, set;
    in >> name >> opt >> set;
    if (set == "ci") out.push_back(name);
  }
  return out;
}

inline bool cbc_installed() { return file_exists("/usr/bin/cbc"); }

// The solver's optimal column values (index, name, value per line), by
// column. The solution file is kept under /tmp by the instance's name and
// size, so that the test programs that use one instance solve it once.
inline bool referencesolution(const std::string &path, int32_t n, std::vector<double> &x) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  const std::string base = path.substr(path.find_last_of('/') + 1);
  const std::string cache = "/tmp/lyraxtest_cbcref";
  mkdir(cache.c_str(), 0777);
  const std::string sol = cache + "/" + base + "-" + std::to_string((long long)st.st_size) + ".sol";
  if (!file_exists(sol)) {
    const std::string dir = temp_dir("cbcref");
    const std::string part = dir + "/sol.txt";
    const std::string cmd = "cbc '" + path + "' -sec 120 -solve -solution '" + part + "' > /dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0) std::rename(part.c_str(), sol.c_str());
    std::remove(part.c_str());
    std::remove(dir.c_str());
  }
  std::ifstream in(sol);
  std::string line;
  if (!std::getline(in, line) || line.find("Optimal") == std::string::npos) return false;
  x.assign(n, 0.0);
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    int32_t j = -1;
    std::string name;
    double v = 0;
    if (ls >> j >> name >> v && j >= 0 && j < n) x[j] = v;
  }
  return true;
}

}  // namespace lyraxtest
