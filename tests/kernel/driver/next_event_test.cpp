/*
 * Runs the next-event selection through a table of cases held in one test. Each case loads the
 * pending flags, the two event times and the time limit into the shared driver state, makes one
 * call, then compares five fields of that state. Times are compared exactly, since the selected
 * time must be a copy of an input, not a computed value.
 */
#include "kernel/driver/next_event.h"

#include <gtest/gtest.h>

#include "kernel/state/kernel_state.h"
#include "tests/support/kernel_fixture.h"

namespace {

using NextEventTest = testsupport::FreshKernelState;

TEST_F(NextEventTest, ChoiceOfTheNextEvent) {
    struct Case {
        const char* name;
        int inputPending, timePending;
        double tU, tTime, tLimit;
        // Expected nextKind is 1 for input first, 2 for together, 3 for time event first, and 0
        // unless both are pending.
        int nextKind, eventKind;
        double tEvent, tEventLimit, tLimitAfter;
    };
    // eventKind starts at 2; teps is 1e-12.
    const Case cases[] = {
        {"time event only", 0, 1, 9, 1.0, 1.5, 0, 2, 1.0, 1.5, 1.5},
        {"limit raised to the event", 0, 1, 9, 2.0, 1.5, 0, 2, 2.0, 2.0, 2.0},
        {"nothing pending", 0, 0, 9, 1.0, 1.5, 0, 0, 1.0, 1.5, 1.5},
        {"together, time event first", 1, 1, 1.0 + 1e-13, 1.0, 1.2, 2, 2, 1.0, 1.2, 1.2},
        {"together, input first", 1, 1, 1.0, 1.0 + 1e-13, 1.0 + 1e-13, 2, 2, 1.0, 1.0 + 1e-13,
         1.0 + 1e-13},
        {"together, input first, limit at least tU", 1, 1, 5.0, 5.0 + 1e-12, 4.0, 2, 2, 5.0,
         5.0 + 1e-12, 5.0 + 1e-12},
        {"time event before the input", 1, 1, 3.0, 1.0, 4.0, 3, 2, 1.0, 3.0, 4.0},
        {"time event before the input, limit below it", 1, 1, 3.0, 1.0, 2.0, 3, 2, 1.0, 2.0, 2.0},
        {"input before the time event", 1, 1, 1.0, 3.0, 4.0, 1, 2, 1.0, 1.0, 4.0},
        {"input only", 1, 0, 1.0, 3.0, 4.0, 0, 2, 1.0, 1.0, 4.0},
        {"negative times compare by magnitude", 1, 1, -2.0, -2.0 - 1e-12, -2.0, 2, 2,
         -2.0 - 1e-12, -2.0, -2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& s = state();
        s.experiment.teps = 1e-12;
        auto& d = s.driver;
        d.inputEventPending = c.inputPending;
        d.timeEventPending = c.timePending;
        d.tU = c.tU;
        d.tTimeEvent = c.tTime;
        d.tTimeLimit = c.tLimit;
        d.eventKind = 2;
        // No case expects -1, so a call that leaves this field untouched fails.
        d.nextEventKind = -1;
        kernel::aadsNextEvent();
        EXPECT_EQ(d.nextEventKind, c.nextKind);
        EXPECT_EQ(d.eventKind, c.eventKind);
        EXPECT_EQ(d.tEvent, c.tEvent);
        EXPECT_EQ(d.tEventLimit, c.tEventLimit);
        EXPECT_EQ(d.tTimeLimit, c.tLimitAfter);
    }
}

}  // namespace
