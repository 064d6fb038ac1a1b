#pragma once
// Shared set-up of the integrator driver tests: work arrays with guard words
// behind them, the fixture that installs the test's model, and the text of
// a numbered message.

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "tests/support/kernel_fixture.h"

namespace testsupport {

// RWORK and IWORK of LRW and LIW words (none when negative) followed by
// guard words, which a driver writing past the lengths it was given spoils.
struct GuardedWork {
    static constexpr int kGuard = 4;
    static constexpr double kGuardReal = -12345.678;
    static constexpr int kGuardInt = -424242;

    int lrw = 0;
    int liw = 0;
    std::vector<double> rwork;
    std::vector<int> iwork;

    // Sizes both arrays from the current LRW and LIW.
    void allocateWork() {
        rwork.assign(static_cast<std::size_t>(std::max(lrw, 0) + kGuard), kGuardReal);
        iwork.assign(static_cast<std::size_t>(std::max(liw, 0) + kGuard), kGuardInt);
    }
    bool guardsIntact() const {
        for (int k = 0; k < kGuard; ++k) {
            if (rwork[static_cast<std::size_t>(lrw + k)] != kGuardReal) return false;
            if (iwork[static_cast<std::size_t>(liw + k)] != kGuardInt) return false;
        }
        return true;
    }
};

// A fresh kernel state with model_ installed in the file's model pointer
// for the length of one test.
template <class Model, Model*& installed>
class WithModel : public FreshKernelState {
protected:
    void SetUp() override {
        FreshKernelState::SetUp();
        installed = &model_;
    }
    void TearDown() override {
        installed = nullptr;
        FreshKernelState::TearDown();
    }
    Model model_;
};

// A numbered message as the log receives it.
inline std::string errorText(const std::string& body) {
    return "\n... Error message from ?????\n" + body + "\n";
}

}  // namespace testsupport
