#include "base/clock.h"

#include <chrono>

namespace base {
namespace {

// Per process: the start of the millisecond count.
struct ClockBase {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

ClockBase& clockBase() {
    static ClockBase base;
    return base;
}

// The count starts when the program is loaded, not at the first reading.
__attribute__((constructor)) void startClockAtLoad() { clockBase(); }

}  // namespace

std::int64_t monotonicMs() {
    const auto elapsed = std::chrono::steady_clock::now() - clockBase().start;
    return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

}  // namespace base
