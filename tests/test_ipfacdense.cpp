// The dense part of the interior-point factorization.
#include <gtest/gtest.h>

#include "homo/ipfacdense.h"

TEST(Ipfacdense, Placeholder) {}
