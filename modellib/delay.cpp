/*
 * Keeps sampled histories of signals in ring buffers and reads back a value, a slope or a pending
 * change at an earlier time. The buffers live in three tables of the shared DelayGroup, and an id
 * is a row index, mostly passed as a double. A row must be created before it is used; a store then
 * drops samples at or after its own time, so time may step back, and a read moves the row's cursor
 * to the wanted place. Stores normally precede reads at the same time, so that the newest sample
 * bounds the search.
 */
#include "modellib/delay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <utility>

#include "kernel/codes/dsblock_layout.h"
#include "kernel/dsblock/model_errors.h"
#include "kernel/messages/messages.h"
#include "kernel/state/entry_table.h"
#include "kernel/state/instance.h"
#include "kernel/state/model_views.h"
#include "kernel/state/owned_slot.h"

namespace modellib {
namespace {

constexpr double kPastReach = 1000000.0;  // seconds of constant history of a new buffer
constexpr double kUnusedTime = -1e300;    // time of ring slots never written
constexpr int kMinVariableRing = 5;       // thinning frees a slot only from 5 on
constexpr int kMinRing = 2;               // a buffer starts with two samples
constexpr int kDerivativeRing = 5;
constexpr double kMaxRing = 67108864.0;   // larger rings are refused as unallocatable
// Derivative samples closer in time than this count as the same sample, which keeps tiny time
// differences out of the slope's divisor.
constexpr double kDerivativeEps = 1e-11;
// Leaves room for rounding: a maximum delay of 2 accepts delay times up to 2.00002.
constexpr double kMaxDelayFactor = 1.00001;

constexpr const char* kAllocationFailed =
    "Failed to allocate memory for delay.\n You might decrease the number of delays\n  or the "
    "'double Buffersize=%d;' in korvel/source/dsblock5.c\n";

DelayGroup& group() { return delayGroup(); }

int next(const DelayBuffer& b, int i) { return i + 1 > b.size - 1 ? 0 : i + 1; }
int prev(const DelayBuffer& b, int i) { return i - 1 < 0 ? b.size - 1 : i - 1; }

// True when i lies in the used part first..last (ring order).
bool inUse(const DelayBuffer& b, int i) {
    // The used part may wrap: with size 5, first 3 and last 1, slots 3, 4, 0 and 1 are in use and
    // slot 2 is not.
    if (i < 0 || i >= b.size) return false;
    return b.first <= b.last ? (i >= b.first && i <= b.last) : (i >= b.first || i <= b.last);
}

// A cursor left behind by discarded or thinned samples starts again at the newest.
void checkCursor(DelayBuffer& b) {
    if (!inUse(b, b.current)) b.current = b.last;
}

// Ring size from the caller's buffer size, at least minSize; -1 when too large.
int ringSize(double bufferSize, int minSize) {
    // The 0.1 absorbs rounding before the cast cuts off the fraction, so 99.99999 still gives 100.
    // NaN and oversized values are sorted out first because they have no valid int conversion.
    const double s = bufferSize + 0.1;
    if (std::isnan(s) || s < minSize) return minSize;
    if (!(s < kMaxRing)) return -1;
    return static_cast<int>(s);
}

// Allocates the ring of a row: times then values, unused times far in the past.
// size -1 (too large) reports the requested size.
void allocateRing(DelayBuffer& b, int size, double requested) {
    if (size < 0)
        kernel::modelErrorFormat(kAllocationFailed,
                                 static_cast<int>(std::min(requested, 2147483647.0)));
    // The nothrow form lets a failed allocation end in a model error instead of an exception from
    // new. The row takes the block only after it is filled, so a failure leaves the row as it was.
    auto block = std::unique_ptr<double[]>(new (std::nothrow) double[2 * static_cast<std::size_t>(size)]);
    if (!block) kernel::modelErrorFormat(kAllocationFailed, size);
    std::fill(block.get(), block.get() + size, kUnusedTime);
    std::fill(block.get() + size, block.get() + 2 * static_cast<std::size_t>(size), 0.0);
    b.block = std::move(block);
    b.times = b.block.get();
    b.values = b.block.get() + size;
    b.size = size;
}

void releaseRing(DelayBuffer& b) {
    // An empty block is what marks a row as released: tableRow and findDelayRow test it before
    // handing out the row.
    b.block.reset();
    b.times = nullptr;
    b.values = nullptr;
    b.size = 0;
    b.first = b.current = b.last = 0;
    b.maxDelay = 0;
}

// Two samples: u at oldTime and at time; the cursor at the newest.
void startRing(DelayBuffer& b, double oldTime, double time, double u) {
    b.first = 0;
    b.last = 1;
    b.current = 1;
    b.times[0] = oldTime;
    b.times[1] = time;
    b.values[0] = b.values[1] = u;
}

// Takes the next row of a table (lastRow is its highest row in use) with a
// ring of the given size starting as the constant u from oldTime to time.
int appendRow(DelayBuffer (&table)[kDelayRows], int& lastRow, const char* fullText, int size,
              double requestedSize, double maxDelay, double oldTime, double time, double u) {
    // lastRow is an index, so the row taken is lastRow + 1 and may be at most kDelayRows - 1.
    if (lastRow > kDelayRows - 2) kernel::modelErrorFormat(fullText, kDelayRows);
    DelayBuffer& b = table[lastRow + 1];
    allocateRing(b, size, requestedSize);
    // Counted only after the allocation succeeded, so a failure does not leave a row in use
    // without a ring.
    ++lastRow;
    b.maxDelay = maxDelay;
    startRing(b, oldTime, time, u);
    return lastRow;
}

// Reserves a row whose history is the constant u. With time 0 and maxDelay 2 the oldest sample
// lies at -1000002, so early reads find two samples to interpolate between.
int createDelayRow(double maxDelay, double bufferSize, double time, double u, int minSize) {
    DelayGroup& g = group();
    return appendRow(g.delays, g.lastDelay,
                     "The maximum number of delays (= %d) is reached.\nNo more delay memory is "
                     "available\n",
                     ringSize(bufferSize, minSize), bufferSize, maxDelay,
                     time - std::fabs(maxDelay) - kPastReach, time, u);
}

// The row of an id in a table whose rows 0..lastInUse are in use; an id
// (plus the caller's rounding) outside them or on a released row raises a
// model error with the text, which takes the id and lastInUse.
DelayBuffer& tableRow(DelayBuffer* table, int lastInUse, double id, double round,
                      const char* badIdText) {
    // The rounding lets an id of 2.99999 find row 3. NaN fails both comparisons below, and an
    // empty table has lastInUse = -1, which no r can satisfy, so both end in the error.
    const double r = id + round;
    if (r >= 0 && r < lastInUse + 1.0) {
        DelayBuffer& b = table[static_cast<int>(r)];
        if (b.block) return b;
    }
    // This call must not return, as there is no row to hand back after it.
    kernel::modelErrorFormat(badIdText, id, lastInUse);
}

DelayBuffer& delayRow(double id, double round = 0.1) {
    DelayGroup& g = group();
    return tableRow(g.delays, g.lastDelay, id, round,
                    "Delay id %g does not name a delay buffer (rows in use: 0..%d)\n");
}

DelayBuffer& derivativeRow(double id) {
    DelayGroup& g = group();
    return tableRow(g.derivativeDelays, g.lastDerivativeDelay, id, 0.2,
                    "Derivative id %g does not name a derivative buffer (rows in use: 0..%d)\n");
}

DelayBuffer& maxidRow(double id) {
    DelayGroup& g = group();
    return tableRow(g.maxidDelays, g.maxidCount - 1, id, 0.1,
                    "maxid delay id %g does not name a buffer (ids in use: 0..%d)\n");
}

// Moves last back over the samples at or after time. Returns false when every
// sample lies there: the walk stops at the oldest sample instead of circling.
bool discardFrom(DelayBuffer& b, double time) {
    // Equality counts as later, so storing again at the same time replaces the sample. With times
    // 1, 2, 3 and a store at 2, last ends on 1 and the caller writes behind it. On false, last has
    // reached first and the caller must restart the ring.
    while (b.times[b.last] >= time) {
        if (b.last == b.first) return false;
        b.last = prev(b, b.last);
    }
    return true;
}

// A store before every stored sample starts the history again from u.
void restartRing(DelayBuffer& b, double time, double u) {
    std::fill(b.times, b.times + b.size, kUnusedTime);
    startRing(b, time - std::fabs(b.maxDelay) - kPastReach, time, u);
}

// Compacts the oldest 70 percent of a full ring, dropping every fourth sample.
void thin(DelayBuffer& b) {
    // Called when last has just advanced onto first, so one slot must be freed before the new
    // sample is written. With size 5 and first 0, d is 3 and the walk visits slots 2, 1 and 0.
    // Slot 2 stays, slot 0 is copied over slot 1, and first becomes 1, which leaves slot 0 for the
    // new sample. The oldest sample survives, so the history keeps its reach and loses resolution
    // instead.
    const int d = (b.first + static_cast<int>(0.7 * b.size)) % b.size;
    if (d == b.first) {
        b.first = next(b, b.first);
        return;
    }
    int j = d, k = d, p = 0;
    do {
        // j reads and k writes, both going back in time. On the third step of each four k stands
        // still, so that copy overwrites the one before it; k never overtakes j, so no sample is
        // overwritten before it was read.
        j = prev(b, j);
        if (++p == 4) {
            p = 0;
            k = prev(b, k);
        } else if (p < 3) {
            k = prev(b, k);
        }
        b.times[k] = b.times[j];
        b.values[k] = b.values[j];
    } while (j != b.first);
    b.first = k;
}

// Thinning keeps the oldest time reachable at the cost of detail in the older part; dropping the
// oldest keeps the remaining samples exact but shortens the reach.
enum class WhenFull { thin, dropOldest };

// Stores a sample of a continuous signal after the samples before its time.
void storeSample(DelayBuffer& b, double time, double u, WhenFull whenFull) {
    if (!discardFrom(b, time)) {
        restartRing(b, time, u);
        return;
    }
    b.last = next(b, b.last);
    // Meeting first after the advance means the ring is full and this slot still holds the oldest
    // sample, so room is made before the write below.
    if (b.last == b.first) {
        if (whenFull == WhenFull::thin)
            thin(b);
        else
            b.first = next(b, b.first);
    }
    b.times[b.last] = time;
    b.values[b.last] = u;
}

// Linear through sample k and the one before it, so k must not be the oldest sample. An x past
// sample k continues the line: samples (1, 10) and (2, 20) give 15 at 1.5 and 25 at 2.5.
double interpolate(const DelayBuffer& b, int k, double x) {
    const int k0 = prev(b, k);
    return b.values[k0] +
           (b.values[k] - b.values[k0]) * (x - b.times[k0]) / (b.times[k] - b.times[k0]);
}

void checkLinearization() {
    int* flags = kernel::getRunFlagsBlock();
    if (flags == nullptr) return;
    int& state = flags[kernel::runflag::kEvaluationState];
    if (state != kernel::kEvaluationLinearizing) return;
    if (std::getenv("XOL_ENABLE_DELAY_LIN") == nullptr)
        kernel::modelError(
            "A model using delay is linearized; the results would not be correct.\nIf you "
            "really want to get some results you can set the environment variable, "
            "XOL_ENABLE_DELAY_LIN, please contact support for more information.");
    // Leaving the linearizing state means that later delay reads pass the test above without
    // looking up the environment variable again.
    state = kernel::kEvaluationJacobian;
}

double delayedValue(DelayBuffer& b, int row, double delayTime, double time) {
    // Remembered because restartRing uses it to decide how far back a new constant history must
    // begin.
    b.maxDelay = delayTime;
    const double x = time - delayTime;
    checkLinearization();
    // Must precede the comparisons, which would otherwise use the time of a slot that no longer
    // belongs to the history.
    checkCursor(b);
    if (x > b.times[b.last]) {
        b.current = b.last;
    } else if (x < b.times[b.first]) {
        kernel::modelErrorFormat(
            "Extrapolation to past occured in Delay-Block No. %d: \nBuffersize(=%g) too small "
            "or DelayTime(=%g sec) too big\nfor chosen simulation settings\nYou might increase "
            "the double Buffersize=... in korvel/source/dsblock5.c",
            row, static_cast<double>(b.size), delayTime);
    } else if (x > b.times[b.current]) {
        while (x > b.times[b.current]) b.current = next(b, b.current);
    } else {
        // Steps back to a sample before x, then one forward, so x lies between the cursor's sample
        // and its predecessor. With times 0, 1, 2, 3, the cursor on 3 and x = 1.5, it goes to 2,
        // then 1, and returns to 2. Stopping at first still leaves a predecessor after the step
        // forward.
        for (;;) {
            if (b.current == b.first) break;
            b.current = prev(b, b.current);
            if (b.times[b.current] < x) break;
        }
        b.current = next(b, b.current);
    }
    return interpolate(b, b.current, x);
}

DelayBuffer& discreteRow(int row) { return delayRow(static_cast<double>(row), 0.0); }

// Derivative rings wrap without moving first; a walk back is bounded by the ring.
void storeDerivative(DelayBuffer& b, double time, double u) {
    // A new sample takes the next slot, overwriting what is there. An earlier time walks back
    // first: with times 1, 2, 3 and a store at 2.5, last returns to 2 and the slot of 3 is
    // overwritten. A time within the tolerance of the newest sample leaves the stored value
    // unchanged.
    if (time > b.times[b.last] + kDerivativeEps) {
        b.last = next(b, b.last);
    } else if (time < b.times[b.last] - kDerivativeEps) {
        int steps = 0;
        while (b.times[b.last] - kDerivativeEps >= time) {
            if (++steps >= b.size) {
                restartRing(b, time, u);
                return;
            }
            b.last = prev(b, b.last);
        }
        b.last = next(b, b.last);
        // The cursor may rest on a discarded newer sample, which the ring still holds
        // beyond last: the slope would come from it.
        b.current = b.last;
    } else {
        return;
    }
    b.times[b.last] = time;
    b.values[b.last] = u;
}

double slope(DelayBuffer& b, double time) {
    // Only the range is tested, because storeDerivative does not advance first and inUse would
    // misjudge the used part.
    if (b.current < 0 || b.current >= b.size) b.current = b.last;
    double c = b.times[b.current];
    for (int steps = 0; time > c && steps < b.size; ++steps) {
        const double before = b.times[b.current];
        b.current = next(b, b.current);
        c = b.times[b.current];
        // A smaller time means the cursor has passed the newest sample, as unused slots also lie
        // far in the past. It goes back to the newest one, and c = time both ends the loop and
        // makes the divisor reach up to the requested time.
        if (c < before) {  // wrapped into older samples
            b.current = prev(b, b.current);
            c = time;
        }
    }
    // Backward difference: samples (0, 0) and (1, 2) give 2 at time 1.
    const int k0 = prev(b, b.current);
    return (b.values[b.current] - b.values[k0]) / (c - b.times[k0]);
}

// Places the cursor on the sample in force at x, the latest one not after it. With samples at 0, 5
// and 8 and x = 6 the cursor rests on 5, nextTime becomes 8 and the result is 1. At or past the
// newest sample the result is 0 and nextTime is left untouched.
int searchDiscrete(DelayBuffer& b, int row, double x, double* nextTime) {
    checkCursor(b);
    if (x >= b.times[b.last]) {
        b.current = b.last;
        return 0;
    }
    if (x < b.times[b.first])
        kernel::modelErrorFormat(
            "Extrapolation to past occured in Delay-Block No. %d: \nBuffersize(=%g) too small "
            "or too many changes for discrete variable\nfor chosen simulation settings\nYou "
            "might increase the double Buffersize=... in korvel/source/dsblock5.c",
            row, static_cast<double>(b.size));
    // Both walks end at the used part's ends: a NaN sample time must not let them circle.
    if (x >= b.times[b.current]) {
        while (b.current != b.last) {
            const int i = next(b, b.current);
            if (x < b.times[i]) break;
            b.current = i;
        }
    } else {
        do {
            b.current = prev(b, b.current);
        } while (b.current != b.first && x < b.times[b.current]);
    }
    // The next change is the sample after the one in force.
    if (nextTime != nullptr) *nextTime = b.times[next(b, b.current)];
    return 1;
}

void storeDiscrete(DelayBuffer& b, double u, double time) {
    // If all samples are discarded, a single one far in the past remains, so u counts as having
    // always been in force.
    if (!discardFrom(b, time)) {
        std::fill(b.times, b.times + b.size, kUnusedTime);
        b.first = b.last = b.current = 0;
        b.times[0] = time - std::fabs(b.maxDelay) - kPastReach;
        b.values[0] = u;
        return;
    }
    // Only changes are stored, so the ring size limits the number of changes within the delay, not
    // the number of calls.
    if (b.values[b.last] == u) return;
    b.last = next(b, b.last);
    if (b.last == b.first) b.first = next(b, b.first);
    b.times[b.last] = time;
    b.values[b.last] = u;
}

// The row of a discrete delay, created on the first call.
int discreteHolderRow(double delayTime, double* idHolder, int bufferSize, double time, double u) {
    // The holder keeps row + 1, so that 0 can mean no row yet; row 0 is held as 1 and comes back
    // as trunc(0.1) = 0 below.
    if (*idHolder == 0) {
        const int row = createDelayRow(delayTime, bufferSize, time, u, kMinRing);
        *idHolder = row + 1;
        DelayBuffer& b = group().delays[row];
        // createDelayRow leaves two equal samples. Falling back to the first drops the one at the
        // current time, which is not a change.
        b.current = b.last = 0;
    }
    const double r = *idHolder + 0.1 - 1.0;
    if (!(r >= 0 && r < kDelayRows))
        kernel::modelErrorFormat("Delay id holder %g does not name a delay buffer\n", *idHolder);
    return static_cast<int>(r);
}

}  // namespace

double delayCreate(double maxDelay, double bufferSize, double time, double u) {
    return createDelayRow(maxDelay, bufferSize, time, u, kMinVariableRing);
}

double variableDelayStore(const double* id, const double* time, const double* u) {
    storeSample(delayRow(*id), *time, *u, WhenFull::thin);
    return *u;
}

double variableDelayValue(const double* id, const double* delayTime, const double* time) {
    DelayBuffer& b = delayRow(*id);
    return delayedValue(b, static_cast<int>(*id + 0.1), *delayTime, *time);
}

double variableDelay(double id, double delayTime, double maxDelay, double time, double u,
                     const char* name) {
    if (delayTime > maxDelay * kMaxDelayFactor)
        kernel::modelErrorFormat("Delay time %g exceeded maximum delay time %g in \"%.400s\"\n",
                                 delayTime, maxDelay, name != nullptr ? name : "");
    // Stored before it is read, so a delay time of 0 finds the new sample and returns u.
    variableDelayStore(&id, &time, &u);
    return variableDelayValue(&id, &delayTime, &time);
}

double delayStore(const double* id, const double* time, const double* u) {
    storeSample(delayRow(*id), *time, *u, WhenFull::dropOldest);
    return *u;
}

void discreteDelayStore(int row, double u, double time) { storeDiscrete(discreteRow(row), u, time); }

int discreteDelaySearch(int row, double x, double* nextTime) {
    return searchDiscrete(discreteRow(row), row, x, nextTime);
}

double discreteDelayTimeEvents(double u, double delayTime, double* idHolder, int bufferSize,
                               double time, int accept, int* eventFlag) {
    const int row = discreteHolderRow(delayTime, idHolder, bufferSize, time, u);
    DelayBuffer& b = discreteRow(row);
    int flag = 0;
    // Without accept neither ring nor cursor moves and the value in force is returned again; only
    // the creation of the row above happens either way.
    if (accept != 0) {
        storeDiscrete(b, u, time);
        double nextChange = 0;
        if (searchDiscrete(b, row, time - delayTime, &nextChange) != 0) {
            flag = 1;
            const double* timeEvents = kernel::getTimeEventBlock();
            const auto registerTimeEvent =
                kernel::currentGroup<kernel::EntryTableGroup>().table.registerTimeEvent;
            // A change stored at 3 with delay 2 is due at 5. At time 4 it is registered as a time
            // event and the flag drops to 0; if it cannot be registered or is not clearly later
            // than time, the flag stays 1 for the caller.
            const double due = nextChange + delayTime;
            if (timeEvents != nullptr && registerTimeEvent != nullptr) {
                const double tol =
                    (std::fabs(time) + timeEvents[kernel::timeevent::kTimeScale]) * 4e-14;
                if (due > time + tol) {
                    registerTimeEvent(due);
                    flag = 0;
                }
            }
        }
    }
    if (eventFlag != nullptr) *eventFlag = flag;
    return b.values[b.current];
}

double discreteDelayCrossings(double u, double delayTime, double* idHolder, int bufferSize,
                              double time, int accept, double* distance, double, double, double,
                              double* crossing, int* changed) {
    const int row = discreteHolderRow(delayTime, idHolder, bufferSize, time, u);
    DelayBuffer& b = discreteRow(row);
    const double x = time - delayTime;
    if (accept != 0) {
        storeDiscrete(b, u, time);
        const int before = b.current;
        searchDiscrete(b, row, x, nullptr);
        if (b.current != before && changed != nullptr) *changed = 1;
    }
    const double d = x - b.times[b.current];
    if (distance != nullptr) *distance = d;
    if (crossing != nullptr) {
        // Both values change sign when x leaves the interval of the sample in force. With samples
        // at 3 and 5 and x = 4 they are -1 and 1; once x is 5.5 and the cursor has not moved, the
        // second is -0.5. The 1e-16 biases it to the positive side when x meets the next change,
        // and a constant 1 stands for no later change.
        crossing[0] = -d;
        crossing[1] = b.current == b.last ? 1.0 : 1e-16 - (x - b.times[next(b, b.current)]);
    }
    return b.values[b.current];
}

// Starts with two equal samples, so the slope is 0 until a different value is stored.
double derivativeBufferCreate(double time, double u) {
    DelayGroup& g = group();
    return appendRow(g.derivativeDelays, g.lastDerivativeDelay,
                     "The maximum number of derivatives (= %d) is reached.\nNo more delay memory "
                     "is available\n",
                     kDerivativeRing, kDerivativeRing, 0, time - kPastReach, time, u);
}

double derivativeStore(const double* id, const double* time, const double* u) {
    storeDerivative(derivativeRow(*id), *time, *u);
    return *u;
}

double derivativeSlope(const double* id, const double* time) {
    return slope(derivativeRow(*id), *time);
}

double derivativeFromSamples(double id, double time, double u) {
    derivativeStore(&id, &time, &u);
    return derivativeSlope(&id, &time);
}

// Runs the derivative scheme on a row of the delay table. Such a row should not also serve
// variableDelayValue, which relies on first, because storeDerivative does not advance it.
double delayTableDerivativeStore(const double* id, const double* time, const double* u) {
    storeDerivative(delayRow(*id, 0.2), *time, *u);
    return *u;
}

double delayTableDerivativeSlope(const double* id, const double* time) {
    return slope(delayRow(*id, 0.2), *time);
}

// While allocation is open, each call creates a row and returns its id. Afterwards the ids are
// dealt out in turn: with three rows 0, 1, 2, then 0 again. A call site therefore gets its own
// history back only if the calls come in the same order and number in each round.
double maxidDelayId(double delayTime, double bufferSize, double u) {
    DelayGroup& g = group();
    if (g.maxidMode != 0 && g.maxidCount < kMaxidRows) {
        const int id = g.maxidCount;
        if (delayTime < -100) {
            kernel::messageLine("Extrapolation limit into future exeeded; DelayTime < -100s");
            delayTime = -100;
        }
        DelayBuffer& b = g.maxidDelays[id];
        allocateRing(b, ringSize(bufferSize, kMinRing), bufferSize);
        b.maxDelay = delayTime;
        startRing(b, -1, 0, u);
        ++g.maxidCount;
        g.nextMaxid = g.maxidCount;
        // Allocation stops at the last row; later call sites share the rows cyclically.
        if (g.nextMaxid >= kMaxidRows) {
            kernel::messageLine("Maximum number of delays (maxid) exeeded");
            g.nextMaxid = 0;
        }
        return id;
    }
    if (g.maxidCount == 0)
        kernel::modelError("A maxid delay is evaluated but none was allocated.\n");
    if (g.nextMaxid >= g.maxidCount) g.nextMaxid = 0;
    const int id = g.nextMaxid;
    g.maxidDelays[id].maxDelay = delayTime;
    if (++g.nextMaxid >= g.maxidCount) g.nextMaxid = 0;
    return id;
}

double maxidDelayValue(const double* id, const double* time, const void*, const void*) {
    DelayBuffer& b = maxidRow(*id);
    const double t = *time;
    const double x = t - b.maxDelay;
    checkCursor(b);
    if (x > b.times[b.last]) {
        std::printf("Warning: Extrapolation to future %g at time %g \n", x, t);
        b.current = b.last;
    } else if (x < b.times[b.first]) {
        if (x > 0) std::printf("Warning: Extrapolation to past %g at %g \n", x, t);
        // The second sample is chosen so that the interpolation has the oldest one as its
        // predecessor.
        b.current = next(b, b.first);
    } else if (x > b.times[b.current]) {
        while (x > b.times[b.current]) b.current = next(b, b.current);
    } else {
        while (b.current != b.first && b.times[b.current] >= x) b.current = prev(b, b.current);
        b.current = next(b, b.current);
    }
    const int k0 = prev(b, b.current);
    const double lo = std::min(b.values[k0], b.values[b.current]);
    const double hi = std::max(b.values[k0], b.values[b.current]);
    // The clamp turns extrapolation into holding the end value: samples (1, 10) and (2, 20) give
    // 20 at 2.5 and 10 at 0.5.
    return std::clamp(interpolate(b, b.current, x), lo, hi);
}

double maxidDelay(double delayTime, double time, double u, double bufferSize) {
    const double id = maxidDelayId(delayTime, bufferSize, u);
    storeSample(maxidRow(id), time, u, WhenFull::dropOldest);
    return maxidDelayValue(&id, &time);
}

double maxidDerivative(double time, double u) {
    // Takes its row from the same round of ids as maxidDelay, so it counts as a call site in that
    // order too.
    const double id = maxidDelayId(0, kDerivativeRing, u);
    DelayBuffer& b = maxidRow(id);
    storeDerivative(b, time, u);
    return slope(b, time);
}

void delayFreeAll() {
    DelayGroup& g = group();
    for (int i = 0; i <= g.lastDelay && i < kDelayRows; ++i) releaseRing(g.delays[i]);
    for (int i = 0; i <= g.lastDerivativeDelay && i < kDelayRows; ++i)
        releaseRing(g.derivativeDelays[i]);
    // With -1 no id passes tableRow, so ids handed out before are refused until rows are created
    // again.
    g.lastDelay = -1;
    g.lastDerivativeDelay = -1;
    maxidDelayFreeAll();
}

void delayEndAllocation() { group().endMaxidAllocation(); }

DelayGroup& delayGroup(kernel::KernelState& s) {
    DelayGroup& g = kernel::ownedSlot(s, kernel::SlotOwner::kDelays).get<DelayGroup>();
    // The start adapter counts the model's starts; the first use after one
    // closes the maxid allocation.
    const int starts = kernel::groupOf<kernel::EntryTableGroup>(s).adapters.modelStarts;
    // Every access through group() passes here, so a new start is noticed before a row is looked
    // up or created.
    if (g.startsSeen != starts) {
        g.startsSeen = starts;
        g.endMaxidAllocation();
    }
    return g;
}

void maxidDelayFreeAll() {
    DelayGroup& g = group();
    for (int i = 0; i < g.maxidCount && i < kMaxidRows; ++i) releaseRing(g.maxidDelays[i]);
    g.nextMaxid = 0;
    g.maxidCount = 0;
    // Reopens allocation, so the next maxid calls create rows again from id 0.
    g.maxidMode = 1;
}

// Returns null for a row out of range or released, where delayRow would raise a model error.
DelayBuffer* findDelayRow(int row) {
    DelayGroup& g = group();
    if (row < 0 || row > g.lastDelay || row >= kDelayRows) return nullptr;
    DelayBuffer& b = g.delays[row];
    return b.block ? &b : nullptr;
}

}  // namespace modellib
