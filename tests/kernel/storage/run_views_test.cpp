// The cached views of the run's vectors follow the storage generation: an
// allocation, a release or a change of the indices (with storageMoved) makes
// the next call take them again.

#include "kernel/storage/run_views.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "kernel/state/kernel_state.h"
#include "kernel/storage/typed_storage.h"
#include "tests/support/kernel_fixture.h"

namespace {

using RunViewsTest = testsupport::FreshKernelState;

std::int64_t allocateDoubles(int length) {
    std::int64_t index = 0;
    const int n = 1, type = kernel::kStorageDouble;
    int ierr = -1;
    kernel::allocateStorage(&index, &length, &n, &type, &ierr);
    EXPECT_EQ(ierr, 0);
    return index;
}

TEST_F(RunViewsTest, TakenAgainWhenTheStorageOrAnIndexMoved) {
    kernel::KernelState& s = state();
    s.experiment.xScale = allocateDoubles(3);
    const kernel::RunViews& first = kernel::runViews(s);
    EXPECT_EQ(first.xScale, kernel::storageDoubles(s.experiment.xScale).data());
    EXPECT_EQ(first.xScaleLength, 3);

    // A second block with the index moved to it, as the set-up does.
    const std::int64_t other = allocateDoubles(5);
    s.experiment.xScale = other;
    EXPECT_EQ(kernel::runViews(s).xScale, kernel::storageDoubles(other).data());
    EXPECT_EQ(kernel::runViews(s).xScaleLength, 5);

    // An index cleared without a release: storageMoved makes it seen.
    s.experiment.xScale = 0;
    kernel::storageMoved();
    EXPECT_EQ(kernel::runViews(s).xScale, nullptr);
    EXPECT_EQ(kernel::runViews(s).xScaleLength, 0);
}

}  // namespace
