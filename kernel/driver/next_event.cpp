/*
 * Compares the pending time event with the next input discontinuity and stores the earlier one's
 * kind, time and limit in the driver state. The time limit is first raised to at least the event
 * time, because the later branches copy it.
 */
#include "kernel/driver/next_event.h"

#include <algorithm>
#include <cmath>

#include "kernel/state/experiment.h"
#include "kernel/state/instance.h"
#include "kernel/state/run.h"

namespace kernel {

void aadsNextEvent() {
    KernelState& s = currentKernelState();
    DriverState& d = groupOf<DriverState>(s);
    if (d.tTimeEvent > d.tTimeLimit) d.tTimeLimit = d.tTimeEvent;
    if (d.inputEventPending == 0) {
        d.nextEventKind = 0;
        d.tEvent = d.tTimeEvent;
        d.tEventLimit = d.tTimeLimit;
        if (d.timeEventPending == 0) d.eventKind = 0;
        return;
    }
    if (d.timeEventPending != 0) {
        const double teps = groupOf<ExperimentGroup>(s).teps;
        // The tolerance is relative to the smaller time, so at time 0 only equal times coincide.
        if (std::abs(d.tU - d.tTimeEvent) <= std::abs(std::min(d.tTimeEvent, d.tU)) * teps) {
            d.nextEventKind = 2;  // together
            if (d.tTimeEvent <= d.tU) {
                d.tEvent = d.tTimeEvent;
                d.tEventLimit = d.tTimeLimit;
            } else {
                d.tEvent = d.tU;
                d.tEventLimit = std::max(d.tU, d.tTimeLimit);
            }
            return;
        }
        if (d.tTimeEvent < d.tU) {
            d.nextEventKind = 3;  // the time event first
            d.tEvent = d.tTimeEvent;
            // The limit stops at tU, so the time event cannot be taken past the input
            // discontinuity.
            d.tEventLimit = std::min(d.tU, d.tTimeLimit);
            return;
        }
    }
    d.nextEventKind = d.timeEventPending != 0 ? 1 : 0;  // the input first
    d.tEvent = d.tEventLimit = d.tU;
}

}  // namespace kernel
