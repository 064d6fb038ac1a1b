// The two routines generated model code uses for its small linear systems.

#include "solvers/linear/model_linear_systems.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/kernel_fixture.h"

namespace {

using testsupport::CapturedLog;

class ModelLinearSystems : public testsupport::FreshKernelState {};

using Entries = std::vector<std::pair<int, std::string>>;

// The six captured entries of one refusal, in order: each text is followed by a separate entry
// that holds only the newline. The condition number sits in the fifth entry, index 4.
Entries singularLines(const std::string& condition) {
    return {{1, "--- Error in Korvel model:"},
            {1, "\n"},
            {1, "---    System of equations is singular."},
            {1, "\n"},
            {1, "---   Condition number = " + condition},
            {1, "\n"}};
}

TEST_F(ModelLinearSystems, ClearMatrixZeroesTheSystemOnly) {
    CapturedLog log;
    const int lda = 3, n = 2;
    // With a leading dimension of 3 and n = 2, the system occupies elements 0, 1 and 3, 4 of a.
    // Elements 2 and 5 are padding and 6 to 8 form a column beyond the system, so their 5.0 must
    // survive.
    std::vector<double> a(9, 5.0), b(3, 5.0);
    // Starts nonzero, so the 0 expected below must have been written by the call.
    int ierr = 9;
    solvers::dsClearMatrix(a.data(), &lda, &n, b.data(), &ierr);
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(a, (std::vector<double>{0, 0, 5, 0, 0, 5, 5, 5, 5}));
    EXPECT_EQ(b, (std::vector<double>{0, 0, 5}));
    EXPECT_TRUE(log.entries.empty());
}

TEST_F(ModelLinearSystems, ClearMatrixRefusesASystemLargerThanItsRoom) {
    CapturedLog log;
    const int lda = 3, n = 4;
    // There are 16 elements, enough for n = 4, so the refusal rests on lda = 3 alone and the
    // comparison with the fill value covers the whole system.
    std::vector<double> a(16, 5.0), b(4, 5.0);
    int ierr = 0;
    solvers::dsClearMatrix(a.data(), &lda, &n, b.data(), &ierr);
    EXPECT_EQ(ierr, 1);
    EXPECT_EQ(a, std::vector<double>(16, 5.0));
    EXPECT_EQ(b, std::vector<double>(4, 5.0));
    EXPECT_EQ(log.entries,
              (Entries{{1, "--- Too large matrix. MaxMat in dsmodel needs to be increased."},
                       {1, "\n"}}));
}

TEST_F(ModelLinearSystems, SingularSystemsReportAndLeaveB) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::vector<double> a;  // 2x2, column-major
        const char* condition;
    };
    const Case cases[] = {
        {"zero matrix", {0, 0, 0, 0}, "0"},
        {"tiny pivot", {1, 0, 0, 1e-20}, "1E-20"},
        {"NaN element", {1, 0, nan, 1}, "NAN"},
        {"infinite element", {1, 1, inf, 1}, "NAN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        const int n = 2;
        std::vector<double> a = c.a, b = {3.0, 4.0}, z(2);
        std::vector<int> ipvt(2);
        int ierr = 0;
        solvers::dsSolveChecked(a.data(), &n, &n, b.data(), z.data(), ipvt.data(), &ierr);
        EXPECT_EQ(ierr, 1);
        // A refused system leaves the right-hand side as given, whereas after a solve b carries
        // the solution.
        EXPECT_EQ(b, (std::vector<double>{3.0, 4.0}));
        if (std::string(c.condition) == "NAN") {
            // The sign of a NaN is not ours to fix; its text is "NAN" or "-NAN".
            ASSERT_EQ(log.entries.size(), 6u);
            EXPECT_TRUE(log.entries[4].second == "---   Condition number = NAN" ||
                        log.entries[4].second == "---   Condition number = -NAN")
                << log.entries[4].second;
        } else {
            EXPECT_EQ(log.entries, singularLines(c.condition));
        }
    }
}

TEST_F(ModelLinearSystems, WellConditionedSystemIsSolvedSilently) {
    CapturedLog log;
    const int n = 2;
    // The second pivot is 1e-12 rather than the refused 1e-20, and this one is still accepted. The
    // second unknown is 3 / 1e-12 = 3e12, where neighbouring doubles lie about 5e-4 apart, so the
    // bound of 1e-3 allows roughly two rounding steps.
    std::vector<double> a = {1, 0, 0, 1e-12}, b = {2.0, 3.0}, z(2);
    std::vector<int> ipvt(2);
    int ierr = 7;
    solvers::dsSolveChecked(a.data(), &n, &n, b.data(), z.data(), ipvt.data(), &ierr);
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(b[0], 2.0);
    EXPECT_NEAR(b[1], 3e12, 1e-3);
    EXPECT_TRUE(log.entries.empty());
}
}  // namespace
