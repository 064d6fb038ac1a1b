#pragma once
// The driver's reading of the integrator's answer IDID: the event kinds when
// TOUT was reached (inline: almost every call ends so), the other positive
// answers, the messages of the negative ones and a fatal result.

#include <cmath>
#include <string>

#include "kernel/driver/integration_driver_impl.h"
#include "kernel/state/kernel_state.h"

namespace kernel {
namespace detail {

inline void noEventKinds(DriverState& d) {
    d.timeEventFlag = 0;
    d.inputEventFlag = 0;
}

// tNext is passed or within 2 teps of T.
inline bool nearOrPast(const KernelState& s, double tNext) {
    const double T = s.experiment.time;
    return tNext - T < 0 || std::abs(tNext - T) < std::abs(T) * 2 * s.experiment.teps;
}

// The event kinds when TOUT was reached, by eventKind. After negative
// IDIDs an event that comes first (kind 2) leaves the output time ahead.
[[gnu::always_inline]] inline void eventKindsAtTout(KernelState& s, bool afterNegative) {
    DriverState& d = s.driver;
    switch (d.eventKind) {
        case 2:
            d.atOutputTime = afterNegative ? 0 : nearOrPast(s, d.tNext) ? 1 : 0;
            d.eventPending = 1;
            applyKindRule(d);
            break;
        case 3:
            d.atOutputTime = 1;
            d.eventPending = 1;
            applyKindRule(d);
            break;
        default:
            d.eventPending = 0;
            d.atOutputTime = 1;
            noEventKinds(d);
            break;
    }
}

[[gnu::always_inline]] inline void reachedTout(KernelState& s) {
    s.driver.stateEventFlag = s.driver.stepEventFlag = 0;
    eventKindsAtTout(s, false);
}

// The IDIDs but TOUT reached; false when the model failed.
bool otherIdid(KernelState& s);

// A negative IDID (k = -IDID) with its message; false when the run fails.
bool negativeIdid(KernelState& s, int k);

// After a negative IDID the run goes on from (k = -IDID): false when the
// calls have stopped moving T. A call of much work (every such IDID but the
// raised tolerances) that leaves T within its resolution |T| teps counts in
// `standing`, one that moves T clears it; kStandingCalls of them in a row
// fail the run with an error naming T and H, since the method's step has
// then shrunk below what T can resolve and no further call gets on.
inline constexpr int kStandingCalls = 10;
bool workMovesT(KernelState& s, int k, double before, int& standing);

// A fatal integrator result: the states unscaled, the error's number into
// IPAR and the error-state hook told.
void fatalIntegratorResult(KernelState& s);

// The name of the run's method.
std::string runMethodName(const KernelState& s);

}  // namespace detail
}  // namespace kernel
