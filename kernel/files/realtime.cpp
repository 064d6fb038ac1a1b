/*
 * Answers realtime requests with fixed results and keeps no state: row data is ignored, closing
 * has no effect, and only the refusal of grid 5 produces a message.
 */
#include "kernel/files/realtime.h"

#include "kernel/messages/messages.h"

namespace kernel {

int realtimeNotAvailable() {
    kernelMessage(kError,
                  "The realtime-part of talsker is not available for the machine\n"
                  "where talsker is running (i.e., grid=5 is not possible).\n");
    return 1;
}

int realtimeRowHook(const double* /*row*/) { return 1; }

int realtimeRowParamHook(const double* /*row*/, const double* /*parameters*/,
                         const double* /*nextClockTime*/) {
    return 1;
}

void extCloseHook() {}

}  // namespace kernel
