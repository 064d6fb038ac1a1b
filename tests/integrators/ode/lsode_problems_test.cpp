// Accuracy and work of the Nordsieck integrators on stiff and non-stiff
// problems against their references.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/integrators/ode/nordsieck_problems.h"
#include "tests/support/kernel_fixture.h"

namespace {

using nordsieckproblems::Method;
using NordsieckProblems = testsupport::FreshKernelState;

struct Case {
    const char* name;
    Method method;
    bool stiff;  // the stiff set, else Arenstorf and the oscillator
};

// No negative IDID but -1; at 1e-9 1.5 digits more than at 1e-6 (or than
// the target, where the 1e-6 run happened to do better than that).
TEST_F(NordsieckProblems, ReachTheirDigits) {
    const Case cases[] = {{"LSODE2", Method::Lsode2, true},
                          {"LSODE1", Method::Lsode1, false},
                          {"LSODAR", Method::Lsodar, true},
                          {"LSODAR", Method::Lsodar, false}};
    for (const Case& c : cases) {
        for (const nordsieckproblems::Problem& p : nordsieckproblems::problems()) {
            if (p.stiff != c.stiff) continue;
            SCOPED_TRACE(std::string(c.name) + " " + p.name);
            const nordsieckproblems::Result coarse = nordsieckproblems::solve(p, c.method, 1e-6);
            ASSERT_EQ(coarse.fatal, 0);
            EXPECT_EQ(coarse.negativeIdid, 0);
            const nordsieckproblems::Result fine = nordsieckproblems::solve(p, c.method, 1e-9);
            ASSERT_EQ(fine.fatal, 0);
            EXPECT_EQ(fine.negativeIdid, 0);
            const double base = p.targetScd > 0 ? std::min(coarse.scd, p.targetScd) : coarse.scd;
            EXPECT_GE(fine.scd, base + 1.5);
        }
    }
}

}  // namespace
