// The optimal basis of a Netlib LP as CLP's dual simplex writes it
// (`clp <file> -dualsimplex -basisOut <f>`, coinor-clp), for the LU
// benchmarks: the constraint matrix by columns and the basic items (k < m
// the slack of row k, m + j column j), slacks first.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "lyrax.h"

// The columns of A of a task as (row, value) lists.
inline void benchnetlib_columns(LRXtask_t t, std::vector<std::vector<std::pair<int32_t, double>>> &acols) {
  int32_t m = 0, n = 0;
  LRX_getnumcon(t, &m);
  LRX_getnumvar(t, &n);
  // A column holds at most m entries, so one pair of buffers serves every column; the minimum of
  // one keeps them non-empty for a task without rows.
  std::vector<int32_t> sub(m > 0 ? m : 1);
  std::vector<double> val(m > 0 ? m : 1);
  acols.assign(n, {});
  for (int32_t j = 0; j < n; j++) {
    int32_t nz = 0;
    LRX_getacol(t, j, &nz, sub.data(), val.data());
    for (int32_t q = 0; q < nz; q++) acols[j].push_back({sub[q], val[q]});
  }
}

// Returns true only when the basis has exactly m items. On false the outputs may already be partly
// filled, so callers must not use them.
inline bool benchnetlib_optimalbasis(const std::string &file, int32_t &m,
                                     std::vector<std::vector<std::pair<int32_t, double>>> &acols,
                                     std::vector<int32_t> &head) {
  LRXenv_t env = nullptr;
  LRXtask_t t = nullptr;
  if (LRX_makeenv(&env, nullptr) || LRX_maketask(env, 0, 0, &t)) return false;
  LRX_putintparam(t, LRX_IPAR_READ_MPS_FORMAT, LRX_MPS_FORMAT_STRICT);
  bool ok = LRX_readdata(t, file.c_str()) == 0;
  int32_t n = 0;
  m = 0;
  // The basis file refers to rows and columns by name, so these maps turn names back into indices.
  std::map<std::string, int32_t> rows, vars;
  acols.clear();
  head.clear();
  if (ok) {
    LRX_getnumcon(t, &m);
    LRX_getnumvar(t, &n);
    char name[1024];
    for (int32_t i = 0; i < m; i++)
      if (!LRX_getconname(t, i, sizeof name, name)) rows[name] = i;
    for (int32_t j = 0; j < n; j++)
      if (!LRX_getvarname(t, j, sizeof name, name)) vars[name] = j;
    benchnetlib_columns(t, acols);
  }
  LRX_deletetask(&t);
  LRX_deleteenv(&env);
  // The path is put between single quotes in the shell command below, and a quote inside it would
  // end the argument early.
  if (!ok || m == 0 || file.find('\'') != std::string::npos) return false;
  char tmp[] = "/tmp/lyraxlubench_XXXXXX";
  int fd = mkstemp(tmp);
  if (fd < 0) return false;
  // Only the reserved name is needed, since clp opens the file by itself.
  close(fd);
  std::string cmd = "clp '" + file + "' -dualsimplex -basisOut '" + std::string(tmp) + "' > /dev/null 2>&1";
  if (system(cmd.c_str()) != 0) {
    unlink(tmp);
    return false;
  }
  // Start from the all-slack basis; the lines of the file are applied as changes to it.
  std::vector<char> rowbasic(m, 1), varbasic(n, 0);
  std::ifstream in(tmp);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() < 4 || line[0] != ' ') continue;
    std::istringstream ls(line);
    std::string key, a, c;
    ls >> key >> a;
    // Column a enters the basis and c leaves it. With m = 3, a line pairing column 2 with row 1
    // turns head from 0, 1, 2 into 0, 2, 5.
    if (key == "XU" || key == "XL") {
      ls >> c;
      if (!vars.count(a)) return unlink(tmp), false;
      varbasic[vars[a]] = 1;
      if (rows.count(c)) {
        rowbasic[rows[c]] = 0;
      } else if (vars.count(c)) {
        varbasic[vars[c]] = 0;
      } else {
        return unlink(tmp), false;
      }
    } else if (key == "UL" || key == "LL") {
      if (vars.count(a)) varbasic[vars[a]] = 0;
    }
  }
  unlink(tmp);
  for (int32_t i = 0; i < m; i++)
    if (rowbasic[i]) head.push_back(i);
  for (int32_t j = 0; j < n; j++)
    if (varbasic[j]) head.push_back(m + j);
  // A swap keeps the count at m, but a column entering twice removes two rows and adds one item,
  // which gives m - 1 and a false result.
  return (int32_t)head.size() == m;
}
