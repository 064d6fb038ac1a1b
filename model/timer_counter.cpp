/*
 * Measures model-side elapsed time: a host timer, once set, answers alone; otherwise the monotonic
 * millisecond clock does.
 */
#include "model/timer_counter.h"

#include "base/clock.h"

namespace model {

HostTimerState& hostTimerState() {
    static HostTimerState s;
    return s;
}

double timerCounter(double* start, int elapsed) {
    if (const HostTimer timer = hostTimerState().hostTimer; timer != nullptr)
        return timer(start, elapsed);
    // One reading serves both the stored start and the returned value.
    const double now = static_cast<double>(base::monotonicMs());
    if (elapsed == 0) {
        if (start != nullptr) *start = now;
        return now;
    }
    // Without a recorded start the clock's own origin serves.
    return 0.001 * (now - (start != nullptr ? *start : 0.0));
}

}  // namespace model
