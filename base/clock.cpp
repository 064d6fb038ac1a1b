#include "base/clock.h"

#include <chrono>

namespace base {
namespace {

// Per process: the start of the millisecond count. Plain cells set at load,
// not a guarded local static: on Windows the guard's lock makes the thread
// library keep a record of the loading thread, which a library freed and
// loaded again would leave behind each time.
constinit std::chrono::steady_clock::time_point clockStart{};
constinit bool clockStarted = false;

void startClock() {
    if (clockStarted) return;
    clockStart = std::chrono::steady_clock::now();
    clockStarted = true;
}

// The count starts when the program is loaded, not at the first reading.
__attribute__((constructor)) void startClockAtLoad() { startClock(); }

}  // namespace

std::int64_t monotonicMs() {
    startClock();  // a reading before the load's start (another library's constructor)
    const auto elapsed = std::chrono::steady_clock::now() - clockStart;
    return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

}  // namespace base
