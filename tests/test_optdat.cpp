// Texts of the optimizers' internal codes, the bound violation measure and the item print lines.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "cpub/sysenv.h"
#include "optimize/optdat.h"

namespace {

TEST(Optdat, InternalCodesHaveTheirTexts) {
  char buf[64];
  optdat_trmcodetostr(7, buf);
  EXPECT_STREQ(buf, "UNKNOWN ERROR [7]");
  optdat_trmcodetostr(33, buf);
  EXPECT_STREQ(buf, "STOPPED BY USER CALLBACK [33]");
  optdat_trmcodetostr(-1, buf);
  EXPECT_STREQ(buf, "UNKNOWN ERROR [-1]");
  optdat_trmcodetostr(15, buf);
  EXPECT_STREQ(buf, "OPTIMAL OBJECTIVE VALUE IS OUTSIDE ITS RANGE [15]");
  EXPECT_EQ(optdat_prostatostr(8, buf), 17);
  EXPECT_STREQ(buf, "UNKNOWN STATUS(8)");
  optdat_prostatostr(6, buf);
  EXPECT_STREQ(buf, "PDINFE");
  optdat_solstatostr(4, buf);
  EXPECT_STREQ(buf, "UNDEFINED");
  optdat_solstatostr(8, buf);
  EXPECT_STREQ(buf, "NEAR_OPTIMAL");
  EXPECT_EQ(optdat_probtypetostr(3, buf), 4);
  EXPECT_STREQ(buf, "QCQP");
  optdat_probtypetostr(6, buf);
  EXPECT_STREQ(buf, "*");
  optdat_sktostr(7, buf);
  EXPECT_STREQ(buf, "@@");
  optdat_sktostr(6, buf);
  EXPECT_STREQ(buf, "IF");
  optdat_bktostr(5, buf);
  EXPECT_STREQ(buf, "UN");
  EXPECT_EQ(optdat_sknamecount(), 7);
  EXPECT_STREQ(optdat_sknames()[5], "ZF");
}

TEST(Optdat, BoundViolationAndSatisfaction) {
  EXPECT_EQ(optdat_boundviolation(OPTDAT_BK_FX, 3, 1, 1), 2);
  EXPECT_EQ(optdat_boundviolation(OPTDAT_BK_FX, -1, 1, 1), 2);
  EXPECT_EQ(optdat_boundviolation(OPTDAT_BK_RA, 0.5, 1, 2), 0.5);
  EXPECT_EQ(optdat_boundviolation(OPTDAT_BK_UP, 5, -100, 2), 3);
  for (double x : {-1e300, 0.0, 1e300}) {
    EXPECT_EQ(optdat_boundviolation(OPTDAT_BK_FR, x, 1, -1), 0);
    EXPECT_EQ(optdat_boundviolation(OPTDAT_BK_LO, 1 + std::fabs(x), 1, -5), 0);
    EXPECT_EQ(optdat_boundviolation(9, x, 1, -1), 0);
  }
  EXPECT_EQ(optdat_boundsatisfied(OPTDAT_BK_LO, 0.95, 1, 0, 0.1), 1);
  EXPECT_EQ(optdat_boundsatisfied(OPTDAT_BK_LO, 0.85, 1, 0, 0.1), 0);
  EXPECT_EQ(optdat_boundsatisfied(OPTDAT_BK_FX, 1.05, 1, 1, 0.1), 1);
  EXPECT_EQ(optdat_boundsatisfied(OPTDAT_BK_RA, 2.2, 1, 2, 0.1), 0);
  EXPECT_EQ(optdat_boundsatisfied(OPTDAT_BK_RA, std::nan(""), 1, 2, 0.1), 0);
  EXPECT_EQ(optdat_boundsatisfied(OPTDAT_BK_FR, std::nan(""), 1, 2, 0.1), 1);
  EXPECT_EQ(optdat_boundsatisfied(7, 0, 0, 0, 1), 0);
}

void collect(void *h, const char *s) { *static_cast<std::string *>(h) += s; }

TEST(Optdat, PrintLines) {
  sysenv *sys = sysenv_create(1, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(sys, nullptr);
  std::string out;
  sysenv_addsink(sys, 0, &out, collect);
  optdat_printbound(sys, "var", 3, OPTDAT_BK_FR, 1.5, 0, 0);
  EXPECT_EQ(out, "var     : 3      bk: FR bl: NONE           x: 1.500000e+00   bu: NONE           \n");
  out.clear();
  optdat_printbound(sys, "con", 12, OPTDAT_BK_RA, 1, -2, 4);
  EXPECT_EQ(out, "con     : 12     bk: RA bl: -2.000000e+00  x: 1.000000e+00   bu: 4.000000e+00   \n");
  out.clear();
  optdat_printbound(sys, "v", 0, 8, 0, 0, 0);
  EXPECT_EQ(out, "v       : 0      bk: UN bl: NONE           x: 0.000000e+00   bu: NONE           \n");
  out.clear();
  optdat_printstatus(sys, "var", 1, 1, 0.5, 2);
  EXPECT_EQ(out, "var     : 1      sk: BS sl: 5.000000e-01                     su: 2.000000e+00   \n");
  out.clear();
  optdat_printstatusn(sys, "var", 1, 9, 0, 0, -1);
  EXPECT_EQ(out, "var     : 1      sk: @@ sl: 0.000000e+00                     su: 0.000000e+00   sn: "
                 "-1.000000e+00  \n");
  sysenv_delete(&sys);
}

}  // namespace
