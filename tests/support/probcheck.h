// Invariant checker of the mixed-integer problem model: recomputes positions,
// ids, cross links, locks, activities and integer counts from scratch and
// compares them with what the model keeps.
#pragma once
#include <string>

struct prob;

namespace lyraxtest {
// "" when every invariant holds, else a description of the first breach.
std::string prob_check(const prob *p);
}  // namespace lyraxtest
