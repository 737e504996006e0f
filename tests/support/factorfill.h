// Factor size by CXSparse: nnz(L), diagonal included, of the symmetric
// matrix whose upper triangle (by columns) is A, permuted by pinv (pinv[i] =
// new position of i).
#pragma once
#include <cs.h>

#include <cstdint>

namespace lyraxtest {

inline int64_t factorfill(const cs_di *A, const int *pinv) {
  cs_di *C = cs_di_symperm(A, pinv, 0);
  int *parent = cs_di_etree(C, 0);
  int *post = cs_di_post(parent, C->n);
  int *cc = cs_di_counts(C, parent, post, 0);
  int64_t s = 0;
  for (int j = 0; j < C->n; j++) s += cc[j];
  cs_di_free(cc);
  cs_di_free(post);
  cs_di_free(parent);
  cs_di_spfree(C);
  return s;
}

}  // namespace lyraxtest
