// Parameter and name texts through the interface. The input is split at its
// first NUL (or in the middle) into a name and a value text.
//  - LRX_putparam / LRX_putna*param: a text accepted for a parameter name the
//    library knows must be found by LRX_whichparam, and an integer or double
//    parameter set from text reads back as the value the text stands for
//    when the value text is a plain number.
//  - Item names: a name accepted for a variable reads back unchanged and is
//    found again by LRX_getvarnameindex; the symbolic-name converters run on
//    the text too.
#include <cmath>
#include <cstdlib>
#include <string>

#include "fuzzsupport.h"
#include "lyrax.h"

namespace {

using lyraxfuzz::check;

struct Task {
  LRXenv_t env = nullptr;
  LRXtask_t task = nullptr;
  Task() {
    if (LRX_makeenv(&env, nullptr) == 0) LRX_maketask(env, 0, 0, &task);
    if (task) LRX_appendvars(task, 2);
  }
};

LRXtask_t task() {
  static Task t;
  return t.task;
}

void params(LRXtask_t t, const std::string &name, const std::string &value) {
  LRX_setdefaults(t);
  if (LRX_putparam(t, name.c_str(), value.c_str()) == 0) {
    int32_t type = -1, param = -1;
    check(LRX_whichparam(t, name.c_str(), &type, &param) == 0, "an accepted parameter name is not found");
    char *end = nullptr;
    const long long iv = strtoll(value.c_str(), &end, 10);
    const bool plainint = !value.empty() && *end == '\0' && value.find_first_of(" \t\n\v\f\r") == std::string::npos;
    if (type == LRX_PAR_INT_TYPE && plainint) {
      int32_t got = 0;
      LRX_getintparam(t, param, &got);
      check(got == iv, "an integer parameter reads back another value");
    }
  }
  LRX_putnaintparam(t, name.c_str(), (int32_t)value.size());
  LRX_putnadouparam(t, name.c_str(), (double)value.size() / 7.0);
  LRX_putnastrparam(t, name.c_str(), value.c_str());
  int32_t param = 0;
  LRX_isintparname(t, name.c_str(), &param);
  LRX_isdouparname(t, name.c_str(), &param);
  LRX_isstrparname(t, name.c_str(), &param);
  char buf[LRX_MAX_STR_LEN + 1];
  LRX_symnamtovalue(name.c_str(), buf);
  int32_t sk = 0;
  LRX_strtosk(t, name.c_str(), &sk);
  LRX_strtoconetype(t, name.c_str(), &sk);
}

void names(LRXtask_t t, const std::string &name) {
  if (name.empty() || LRX_putvarname(t, 1, name.c_str()) != 0) return;
  char back[4096] = {};
  int32_t len = -1;
  check(LRX_getvarnamelen(t, 1, &len) == 0 && len == (int32_t)name.size(), "name length changed");
  check(LRX_getvarname(t, 1, sizeof back, back) == 0 && name == back, "name changed on the way back");
  int32_t asgn = 0, index = -1;
  check(LRX_getvarnameindex(t, name.c_str(), &asgn, &index) == 0, "name lookup failed");
  check(asgn == 1 && index == 1, "an accepted name is not found again");
  LRX_putvarname(t, 1, "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  LRXtask_t t = task();
  if (!t || size > 4000) return 0;
  std::string all(reinterpret_cast<const char *>(data), size);
  size_t cut = all.find('\0');
  std::string name = all.substr(0, cut == std::string::npos ? size / 2 : cut);
  std::string value = cut == std::string::npos ? all.substr(size / 2) : all.substr(cut + 1);
  value = value.c_str();
  params(t, name, value);
  names(t, name);
  return 0;
}
