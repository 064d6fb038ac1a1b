#pragma once
// The choice of the next event of the integration driver: from the pending
// time event (tTimeEvent, tTimeLimit) and the next input discontinuity tU of
// the current KernelState's driver state into nextEventKind, tEvent,
// tEventLimit and, when nothing is pending, eventKind 0.

namespace kernel {

void aadsNextEvent();

}  // namespace kernel
