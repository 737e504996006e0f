// The Netlib LPs of the shared data with their known optima
// (netlib/optima.tsv), as test parameters.
#pragma once
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/testsupport.h"

namespace lyraxtest {

struct NetlibInstance {
  std::string name;
  double optimum;
};

// The rows of an optima table (a header line, then name and optimum per
// line) in file order; none when the file is missing. The benches pass the
// table of the data directory they were given.
inline std::vector<NetlibInstance> netlib_optima(const std::string &tsv) {
  std::vector<NetlibInstance> out;
  std::ifstream in(tsv);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream ss(line);
    NetlibInstance p;
    if (ss >> p.name >> p.optimum) out.push_back(p);
  }
  return out;
}

// One entry with an empty name when the data are missing.
inline std::vector<NetlibInstance> netlib_instances() {
  std::vector<NetlibInstance> out = netlib_optima(shared_data("netlib/optima.tsv"));
  if (out.empty()) out.push_back({"", 0.0});
  return out;
}

// A test-name form of the instance name.
inline std::string netlib_testname(const NetlibInstance &p) {
  std::string s = p.name.empty() ? std::string("none") : p.name;
  for (char &ch : s)
    if (!std::isalnum((unsigned char)ch)) ch = '_';
  return s;
}

}  // namespace lyraxtest
