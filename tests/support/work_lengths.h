#pragma once
// The method catalogue's work arrays for one case of sizes: what the length
// tests of every method family set and check the same way.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "kernel/driver/method_catalogue.h"
#include "kernel/state/kernel_state.h"
#include "kernel/storage/typed_storage.h"

namespace testsupport {

struct WorkCase {
    int method, nx, ng, nz, ordmax;
    int liw, lrw;
};

inline std::string workCaseLabel(const WorkCase& c) {
    return "method " + std::to_string(c.method) + ", N " + std::to_string(c.nx) + ", ordmax " +
           std::to_string(c.ordmax);
}

// Sizes the run as the case says and lets the catalogue allocate; checks the
// lengths and the real block it made.
inline void expectWorkArrays(kernel::KernelState& s, const WorkCase& c) {
    s.experiment.Algorithm = c.method;
    s.experiment.ordmax = c.ordmax;
    s.sizes.nx = s.sizes.NEQ = c.nx;
    s.sizes.NG = c.ng;
    s.sizes.nzMax = c.nz;
    int status = -1;
    kernel::aadsMethodWorkArrays(&status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(s.method.LIW, c.liw);
    EXPECT_EQ(s.method.LRW, c.lrw);
    EXPECT_EQ(kernel::storageDoubles(s.method.RWORK).size(), static_cast<std::size_t>(c.lrw));
}

}  // namespace testsupport
