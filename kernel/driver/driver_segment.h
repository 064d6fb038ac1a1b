#pragma once
// One segment of a run for an owner that moves it in segments (the
// co-simulation's communication steps): the driver called to the segment's
// end, the result rows due written after each point. Inline, so that the
// step takes it in its own frame.

#include "kernel/driver/integration_driver.h"
#include "kernel/files/result_rows.h"
#include "kernel/state/kernel_state.h"
#include "kernel/storage/run_views.h"

namespace kernel {

// The segment, at most maxCalls driver calls. With stopEarly the first point
// before the end ends it; with exactEnd a run that reached the end within its
// limit stands at the end.
struct SegmentRun {
    DriverSegment segment;
    int maxCalls = 0;
    bool stopEarly = false;
    bool exactEnd = false;
};

// Before the first call of a segment: an input the host wrote after the last
// point (the carried cell at 1 there) asks for a new evaluation at T.
inline void aadsBeginSegment() {
    KernelState& s = currentKernelState();
    if (s.gridState.outputStatus == kOutputEnd && s.driver.ACTION >= action::kAfterPoint)
        s.driver.ACTION = action::kEvaluateAtT;
}

// The run stands at the owner's time t, which the owner has found to agree
// with the run's own within its tolerance: an owner that computes its times
// exactly and a run that adds up its segments never drift apart.
inline void aadsStandAt(KernelState& s, double t) { s.experiment.time = t; }

// Results of aadsRunSegment.
inline constexpr int kSegmentFailed = 0;
inline constexpr int kSegmentEndedEarly = 1;    // the run ended before the segment's end
inline constexpr int kSegmentReached = 2;
inline constexpr int kSegmentStoppedEarly = 3;  // stopEarly: a point before the end
inline constexpr int kSegmentTerminated = 4;    // the model asked to terminate
inline constexpr int kSegmentTooManyCalls = 5;  // maxCalls calls did not reach the end

// Runs one segment on the current state; a result above. A failure the
// driver carries to its next call fails the segment that ends with it.
[[gnu::always_inline]] inline int aadsRunSegment(const SegmentRun& run) {
    KernelState& s = currentKernelState();
    const DriverSegment& segment = run.segment;
    aadsBeginSegment();
    int status = kDriverPoint;
    bool reached = false;
    for (int calls = 0;; ++calls) {
        if (calls == run.maxCalls) return kSegmentTooManyCalls;
        const int rows = aadsbs(&status, &segment);
        if (status != kDriverPoint) break;
        // Without a result file (the unit's common case) no rows are made.
        if (rows != 0 && s.experiment.lres != 0 &&
            dsResultRowsWrite(resultRowsOf(runViews(s), rows)) != 0)
            return kSegmentFailed;
        if (s.experiment.time >= segment.endLimit) {
            status = kDriverEnded;
            reached = true;
            break;
        }
        if (run.stopEarly) return kSegmentStoppedEarly;
    }
    switch (status) {
        case kDriverTerminated:
            return kSegmentTerminated;
        case kDriverEnded:
            // A failure the driver carries to its next call must not end the
            // segment as a success.
            if (s.gridState.outputStatus == kOutputFailed) return kSegmentFailed;
            // The driver stops within its limit of the end; the run stands
            // where the owner believes it.
            if (reached && run.exactEnd) s.experiment.time = segment.end;
            return reached ? kSegmentReached : kSegmentEndedEarly;
        default:
            return kSegmentFailed;
    }
}

}  // namespace kernel
