// The Netlib LPs with their known optima (../shared/data/netlib/optima.tsv)
// as a GoogleTest parameter table: one entry per LP, or one empty entry
// when the data set is absent, and a test name per LP.
#pragma once
#include <gtest/gtest.h>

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

inline std::vector<NetlibInstance> netlib_instances() {
  std::vector<NetlibInstance> out;
  std::ifstream in(shared_data("netlib/optima.tsv"));
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream ss(line);
    NetlibInstance p;
    if (ss >> p.name >> p.optimum) out.push_back(p);
  }
  if (out.empty()) out.push_back({"", 0.0});
  return out;
}

inline std::string netlib_testname(const ::testing::TestParamInfo<NetlibInstance> &i) {
  std::string s = i.param.name.empty() ? std::string("none") : i.param.name;
  for (char &ch : s)
    if (!std::isalnum((unsigned char)ch)) ch = '_';
  return s;
}

}  // namespace lyraxtest
