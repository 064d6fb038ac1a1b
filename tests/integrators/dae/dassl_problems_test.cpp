// Accuracy and work of the DASSL driver on stiff problems against references.

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/integrators/dae/stiff_problems.h"
#include "tests/support/kernel_fixture.h"

namespace {

using DasslProblems = testsupport::FreshKernelState;

// At 1e-6 within one digit of the targets in at most twice their steps; at
// 1e-9 1.5 digits more than the 1e-6 result (or than the target, where the
// 1e-6 run happened to do better than that).
TEST_F(DasslProblems, StiffProblemsReachTheirDigits) {
    for (const stiffproblems::Problem& p : stiffproblems::problems()) {
        SCOPED_TRACE(p.name);
        const stiffproblems::Result coarse = stiffproblems::solve(p, 1e-6);
        ASSERT_EQ(coarse.fatal, 0);
        EXPECT_EQ(coarse.negativeIdid, 0);
        EXPECT_GE(coarse.scd, p.targetScd - 1.0);
        EXPECT_LE(coarse.steps, 2 * p.targetSteps);
        const stiffproblems::Result fine = stiffproblems::solve(p, 1e-9);
        ASSERT_EQ(fine.fatal, 0);
        EXPECT_EQ(fine.negativeIdid, 0);
        if (p.targetScd > 0) {
            EXPECT_GE(fine.scd, std::min(coarse.scd, p.targetScd) + 1.5);
        } else {
            EXPECT_EQ(fine.y, p.reference);  // y' = 0 keeps y exactly
        }
    }
}

// Robertson's conservation law as written, y1 + y2 + y3 - 1: at 1e-9 and
// 1e-10 the difference increment of y3 = 0 is lost against 1 and leaves a
// zero matrix column. DASSL (dense and banded), with and without roots, and
// ODASSL run to the end.
TEST_F(DasslProblems, ConservationLawAsWrittenAtTightTolerances) {
    const stiffproblems::Problem p = stiffproblems::robertsonDaeAsWrittenProblem();
    for (const double tol : {1e-9, 1e-10}) {
        SCOPED_TRACE(tol);
        const stiffproblems::Result runs[] = {
            stiffproblems::solve(p, tol),
            stiffproblems::solve(p, tol, stiffproblems::Driver::kDasslBand),
            stiffproblems::solve(p, tol, stiffproblems::Driver::kOdassl),
            stiffproblems::solveWithRoots(p, tol, &stiffproblems::neverVanishing, 1, {0}).result,
        };
        for (const stiffproblems::Result& r : runs) {
            EXPECT_EQ(r.fatal, 0);
            EXPECT_EQ(r.negativeIdid, 0);
            EXPECT_GE(r.scd, 6.0);
        }
    }
}

}  // namespace
