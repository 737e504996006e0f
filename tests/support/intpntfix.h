// A conic interior-point state for the tests of its set-up steps and kernels:
// environments (optionally with failing memory functions), cone descriptors
// built from a short list of cones, and semidefinite block starts.
#pragma once
#include <cstdint>
#include <vector>

#include "cpub/bufenv.h"
#include "cpub/sysenv.h"
#include "homo/intpnt.h"
#include "homo/intpntco.h"
#include "math/mathenv.h"
#include "support/mathfixture.h"
#include "support/testsupport.h"

namespace lyraxtest {

struct IpEnv {
  sysenv *sys = nullptr;
  bufenv *pool = nullptr;
  mathenv *T = nullptr;
  explicit IpEnv(FailAlloc *fa = nullptr) {
    if (fa)
      sys = sysenv_create(1, 0, fa, failalloc_malloc, failalloc_calloc, failalloc_realloc, failalloc_free);
    else
      sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    sysenv_setfatalhook(sys, nullptr, mathfatal_tostderr);
    pool = bufenv_create(sys, 64, 0);
    T = mathenv_create(sys, pool);
  }
  ~IpEnv() {
    mathenv_free(&T);
    bufenv_delete(&pool);
    sysenv_delete(&sys);
  }
  IpEnv(const IpEnv &) = delete;
  IpEnv &operator=(const IpEnv &) = delete;
};

// One cone: internal type, members, and its bound classes (head / tail).
// For exponential and power cones fh is the number of fixed members (listed
// in fixed) and the tail counts are 0.
struct ConeLayout {
  int32_t type = INTPNTCO_CT_QUAD;
  int32_t dim = 3;
  int32_t fh = 0, ft = 0, lh = 0, lt = 0, rh = 0, rt = 0, uh = 0;
  std::vector<int32_t> fixed;  // member offsets of the fixed members (exponential and power cones)
};

struct IpState {
  intpntco st{};
  ipstat stat{};
  std::vector<int32_t> conestart, numlocok, numupcok, numracok, numfxcok, coneslackstart, coneaux, coneslackptr,
      coneslacklist, barvardim;
  std::vector<int64_t> dimstart, packstart, squarestart;
  std::vector<double> powalpha;

  explicit IpState(IpEnv &env) {
    st.env = env.sys;
    st.mathenv = env.T;
    st.numtasks = 1;
    intpnt_setdefaults(&st.param);
    st.stat = &stat;
    blocks({});
  }

  // L linear variables (numloli lower-bounded, numrali ranged), then the
  // cones in the given order (types must be sorted), then nfree free ones.
  void cones(int32_t numloli, int32_t numrali, const std::vector<ConeLayout> &list, int32_t nfree = 0,
             int32_t group1quad = -1, int32_t group1rquad = -1) {
    st.numloli = numloli;
    st.numrali = numrali;
    const int32_t K = (int32_t)list.size();
    conestart.assign(K + 1, 0);
    numlocok.assign(2 * K + 1, 0);
    numupcok.assign(2 * K + 1, 0);
    numracok.assign(2 * K + 1, 0);
    numfxcok.assign(2 * K + 1, 0);
    coneslackstart.assign(K + 1, 0);
    coneaux.assign(K + 1, 0);
    coneslackptr.assign(K + 1, 0);
    coneslacklist.clear();
    for (int32_t &c : st.conecount) c = 0;
    int32_t v = numloli + numrali, slack = numloli + 2 * numrali, extra = 0;
    st.numloco = st.numupco = st.numraco = 0;
    for (int32_t k = 0; k < K; k++) {
      const ConeLayout &c = list[k];
      conestart[k] = v;
      st.conecount[c.type] += 1;
      numfxcok[2 * k] = c.fh;
      numfxcok[2 * k + 1] = c.ft;
      numlocok[2 * k] = c.lh;
      numlocok[2 * k + 1] = c.lt;
      numracok[2 * k] = c.rh;
      numracok[2 * k + 1] = c.rt;
      numupcok[2 * k] = c.uh;
      coneslackstart[k] = slack;
      coneaux[k] = extra;
      slack += c.lh + c.lt + c.uh + 2 * (c.rh + c.rt);
      st.numloco += c.lh + c.lt;
      st.numupco += c.uh;
      st.numraco += c.rh + c.rt;
      extra += c.fh + c.ft;
      if (c.type == INTPNTCO_CT_PEXP || c.type == INTPNTCO_CT_PPOW) {
        coneslackptr[k] = (int32_t)coneslacklist.size();
        // fixed, ranged, lower, upper: the members in that order.
        std::vector<int32_t> order = c.fixed;
        for (int32_t i = 0; i < c.dim; i++) {
          bool f = false;
          for (int32_t q : c.fixed) f |= q == i;
          if (!f) order.push_back(i);
        }
        for (int32_t i = 0; i < c.fh + c.rh + c.lh + c.uh; i++) coneslacklist.push_back(v + order[i]);
      }
      v += c.dim;
    }
    conestart[K] = v;
    coneslacklist.push_back(0);
    st.numextra = extra;
    st.numcone = K;
    st.numvar = v + nfree;
    st.conegroup1count[1] = group1quad < 0 ? st.conecount[1] : group1quad;
    st.conegroup1count[2] = group1rquad < 0 ? st.conecount[2] : group1rquad;
    st.conestart = conestart.data();
    st.numlocok = numlocok.data();
    st.numupcok = numupcok.data();
    st.numracok = numracok.data();
    st.numfxcok = numfxcok.data();
    st.coneslackstart = coneslackstart.data();
    st.coneaux = coneaux.data();
    st.coneslackptr = coneslackptr.data();
    st.coneslacklist = coneslacklist.data();
    if (K == 0) conestart.assign(1, v);
    st.conestart = conestart.data();
  }
  int32_t numslack() const {
    return st.numloli + st.numloco + st.numupco + 2 * (st.numrali + st.numraco);
  }

  void blocks(const std::vector<int32_t> &dims) {
    barvardim = dims;
    barvardim.push_back(0);
    const size_t nb = dims.size();
    dimstart.assign(nb + 1, 0);
    packstart.assign(nb + 1, 0);
    squarestart.assign(nb + 1, 0);
    st.numbarvar = (int32_t)nb;
    st.barvardim = barvardim.data();
    st.barvardimstart = dimstart.data();
    st.barvarpackstart = packstart.data();
    st.barvarsquarestart = squarestart.data();
    intpntco_blockstarts(&st);
  }
};

}  // namespace lyraxtest
