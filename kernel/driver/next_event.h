#pragma once
// The choice of the next event of the integration driver: from the pending
// time event (tTimeEvent, tTimeLimit) and the next input discontinuity tU of
// the current KernelState's driver state into nextEventKind, tEvent,
// tEventLimit and, when nothing is pending, eventKind 0.

namespace kernel {

void aadsNextEvent();
// The pending time event: its time and the limit up to which it may be taken.
void aadsSetTimeEvent(double time, double limit);

}  // namespace kernel
