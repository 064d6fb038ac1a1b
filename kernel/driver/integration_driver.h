#pragma once
// The integration driver: aadsbs moves a run from one output point to the
// next through events, calling the integrator of the run's Algorithm
// through its record in kernel/driver/method_table.h; aadsOutputPoint
// evaluates the model at an output point, aadsEventStep handles one event
// instant and aadsTerminal makes the model's terminal call. All work on the
// current KernelState; the owner (the stand-alone main or the co-simulation
// step) calls aadsSetupGrid first, then aadsbs in a loop while it answers 0,
// writing the result rows each 0 returns.
//
// The carried cell GridState::outputStatus: 0 continue, 1 end the run at
// the next call (also: the host changed an input, which aadsBeginSegment
// turns into an evaluation at T), 2 a failure deferred to the next call. A
// failure found at a point whose row is still written (a failed auxiliary
// evaluation, a failed event) answers status 0 with the cell at 2; the cell
// keeps 2 until the next aadsbs call turns it into status 2, so an owner
// that stops at its step end with the cell at 2 must report a failure.

namespace kernel {

// Statuses of aadsbs.
inline constexpr int kDriverPoint = 0;       // an output point or an event: write a row, call again
inline constexpr int kDriverEnded = 1;       // the run ended normally
inline constexpr int kDriverFailed = 2;
inline constexpr int kDriverTerminated = 3;  // the model asked to terminate
inline constexpr int kDriverBadAction = 4;   // ACTION was invalid (dserrs_ 46)

// Values of the carried outputStatus.
inline constexpr int kOutputContinue = 0;
inline constexpr int kOutputEnd = 1;
inline constexpr int kOutputFailed = 2;

// Modes of aadsOutputPoint.
inline constexpr int kOutputPointAfterEvent = 1;  // no derivative evaluation
inline constexpr int kOutputPointFull = 2;

// One call's end for an owner that moves the run in segments (the
// co-simulation's communication steps), in place of the grid's end and its
// stop limit: the call ends at `end`, and a time at or past `endLimit` counts
// as reached. A fixed-step method (11..14) steps by `fixedStep` in this call
// when it is positive, else by the run's own step. The record is read, never
// kept: the next call without one sees the run's own values.
struct DriverSegment {
    double end = 0;
    double endLimit = 0;
    double fixedStep = 0;
};

// One driver call, to the grid's end or (segment not null) to the segment's;
// status as above. With status 1 or 2 the run status (DriverState::runStatus)
// takes the same value, except that failures of the first output point leave
// it 0. Returns the result rows the point asks for with status 0 (0 none, 1
// one, 2 the values before an event and after it; ResultRows of
// kernel/files/result_rows.h), else 0.
[[nodiscard]] int aadsbs(int* status, const DriverSegment* segment = nullptr);
// A whole segment, and what comes before its first call:
// kernel/driver/driver_segment.h.

// The model at the current T: derivatives (mode 2, when stored or asked for),
// outputs and auxiliaries; counts the point, whose one result row is due
// when status is 0. status 0 (outputStatus 2 after a failed auxiliary evaluation), 1 the point
// was skipped after a failed evaluation the model allows to skip, 2 failure
// (outputStatus 2), 3 the model asked to terminate (outputStatus 2, so that
// a further call fails rather than integrates on).
void aadsOutputPoint(const int* mode, int* status, int* outputStatus);
// The model's terminal routine with the given vector; frees the method work
// after a run that has a run status. Returns 1 when the model accepted the
// call, else 0.
int aadsTerminal(double* vector);
// Everything at one event instant T. status: -1 no row, integrate on; 0 a row
// is due (with outputStatus 2: the event failed, the row repeats the last
// good values and the failure surfaces at the next call); 1 the run ends; 2
// failure; 3 the model asked to terminate. outputStatus 0, 1 or 2. gridEnd is
// the end of the driver's call, where a run outside the co-simulation ends.
// Returns the result rows due with status 0 (0, 1 or 2, as aadsbs).
[[nodiscard]] int aadsEventStep(int* status, int* outputStatus, int restartForced, int fmuMode,
                   double gridEnd);

}  // namespace kernel
