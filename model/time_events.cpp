/*
 * Decides when the model has to stop for a time event, when its sample() expressions fire and how
 * far the next fixed step goes. The sample functions count ticks in a SampleSlot, fire in the
 * first iteration of an event and pass their next tick to registerTimeEventOf, which keeps the
 * nearest request in the TimeEventBlock. predictCrossingStep works beside them on the stored
 * generations of the crossing functions. Slots and step length belong to the instance, while the
 * prediction window is shared by the process. An initial call sets the counters and clears the
 * prediction.
 */
#include "model/time_events.h"

#include <algorithm>
#include <cmath>

#include "base/text_c.h"
#include "kernel/dsblock/model_errors.h"
#include "kernel/files/diagnostics.h"
#include "kernel/messages/messages.h"
#include "kernel/state/model_views.h"

namespace model {
namespace {

// Positions in the TimeEventBlock and the RunFlagsBlock are the kernel's.
using kernel::timeevent::kNext;
using kernel::timeevent::kStepFactor;
using kernel::timeevent::kTimeScale;
using kernel::runflag::kFlagsWord;

constexpr double kNoEventRegistered = 1e30;
// Two requests closer than 6 units of round-off (relative to the time and
// the time scale) are one event.
constexpr double kMergeTolerance = 6 * 0x1p-52;
// Ticks within this relative distance of the time have happened.
constexpr double kTickTolerance = 5e-14;
// Safety margins of the crossing prediction, in steps.
constexpr double kLinearMargin = 0.19999999999999996;
constexpr double kQuadraticMargin = 0.040000000000000036;
// Just under one and two steps, so that small rounding does not leave a call at t + h or t + 2h
// short of the bound.
constexpr double kWindowStart = 0.9999999999;
constexpr double kWindowEnd = 1.9999999999;

constexpr const char* kNoPositiveInterval = "Sample did not have positive sample interval";

ModelInstance& orDefault(ModelInstance* instance) {
    return instance != nullptr ? *instance : defaultModelInstance();
}

SampleSlot& sampleSlot(ModelInstance& m, int k) {
    // The generated code passes its own sample numbers; another is a bug.
    if (k < 0 || k >= kSampleCapacity)
        kernel::modelErrorFormat("Sample number %d is outside the model's %d samples.", k,
                                 kSampleCapacity);
    return m.samples[k];
}

int flagsWord() {
    const int* flags = kernel::getRunFlagsBlock();
    return flags != nullptr ? flags[kFlagsWord] : 0;
}

// Ticks are numbered from 1, so tick 1 lies at start.
double tickTime(double start, double interval, double counter) {
    return start + (counter - 1) * interval;
}

// Step 1 of the samples: the tick index of the sample at t.
void startCounting(double* block, double t, double start, double interval, SampleSlot& s,
                   bool set) {
    // A large start time widens the tolerances of passTicks and registerTimeEventOf, which both
    // add the time scale to |t|.
    if (block != nullptr) block[kTimeScale] = std::max(block[kTimeScale], std::fabs(start));
    const double n = sampleTickIndex(std::max(t, start), start, interval);
    // Outside an initial call the count only moves forward, so a tick already passed does not fire
    // again.
    s.counter = set ? n : std::max(s.counter, n);
}

// Counts the ticks up to t on the given counter; true when one was passed.
bool passTicks(const double* block, double t, double start, double interval, double& counter) {
    const double scale = block != nullptr ? block[kTimeScale] : 0;
    const double tol = kTickTolerance * (std::fabs(t) + scale);
    bool fired = false;
    // One call may pass several ticks, which count as a single fire; the counter ends on the first
    // tick still to come.
    while (tickTime(start, interval, counter) <= t + tol) {
        counter += 1;
        fired = true;
    }
    return fired;
}

void logSample(double t, double start, double interval) {
    char expression[100];
    base::sprintfC(expression, sizeof expression, "sample(%g,%g)", start, interval);
    kernel::dsEventLogRecord(kernel::kEventLogCondition, t, 1, expression, 1, 0);
    char line[200];
    base::sprintfC(line, sizeof line, "Sample event (%.60s) at time:", expression);
    kernel::printValue(line, t);
}

// Fired samples are logged when events are, at the initial call only when
// initialization events are logged too (unless the caller's case logs anyway).
bool logWanted(bool fired, bool logAnyway) {
    const int flags = flagsWord();
    return fired && (flags & kernel::kFlagLogEvents) != 0 &&
           (logAnyway || (flags & kernel::kFlagLogEventsInitialization) != 0);
}

// The common part of the positive and the shifted samples, up to the count
// of passed ticks; -1 when the call answers 0 at once.
int countPositive(ModelInstance& m, double t, double start, double interval, int k, int mode,
                  int event, SampleSlot*& slot) {
    // Written as a negation so that a NaN interval is refused too; the loop in passTicks ends only
    // with a positive one.
    if (!(interval > 0)) kernel::modelError(kNoPositiveInterval);
    SampleSlot& s = sampleSlot(m, k);
    slot = &s;
    double* block = modelTimeEventBlock(&m);
    // Tick numbers begin at 1, so a counter of 0 marks a sample not yet started, and its first
    // event starts it.
    if (mode != 0 || (event != 0 && s.counter == 0)) {
        if (block != nullptr) block[kTimeScale] = std::max(block[kTimeScale], std::fabs(start));
        const double n = sampleTickIndex(std::max(t, start), start, interval);
        if (mode != 0 || n > s.counter) s.counter = n;
        if (mode == 2) return -1;
    }
    if (event == 0) return -1;
    // Ticks are passed on nextTick alone; counter keeps the index found at the start and serves as
    // a lower bound.
    s.nextTick = std::max(s.nextTick, s.counter);
    return passTicks(block, t, start, interval, s.nextTick) ? 1 : 0;
}

}  // namespace

CrossingPredictionState& crossingPrediction() {
    static CrossingPredictionState s;
    return s;
}

void resetCrossingPrediction() { crossingPrediction() = CrossingPredictionState{}; }

// block[kNext] holds the registered stop, and earliestTimeEvent the smallest request, because
// merging can move the stop slightly later. With 2.0 registered, a request for 3.0 changes nothing
// and one for 1.5 replaces it. The merge range is measured from the earliest request, so a chain
// of close requests cannot push the stop ever later.
double registerTimeEventOf(double t, ModelInstance* instance) {
    ModelInstance& m = orDefault(instance);
    double* block = modelTimeEventBlock(&m);
    if (block == nullptr) return t;  // no run to tell
    const double tol = kMergeTolerance * (std::fabs(t) + block[kTimeScale]);
    // An empty slot begins a new round, in which the earliest request of the last event must no
    // longer count.
    if (block[kNext] >= kNoEventRegistered) m.earliestTimeEvent = block[kNext];
    if (t >= block[kNext] + tol) return t;
    if (t < m.earliestTimeEvent) {
        m.earliestTimeEvent = t;
        // A request only a tolerance earlier lowers the remembered minimum but leaves the later
        // stop in place.
        if (block[kNext] > t + tol) {
            block[kNext] = t;
            return t;
        }
        return block[kNext];
    }
    if (t <= m.earliestTimeEvent + tol) {
        // Nearly equal requests keep the later one, so both have happened.
        if (t > block[kNext]) block[kNext] = t;
        return t;
    }
    return m.earliestTimeEvent + tol;
}

// Rounds up to the first tick at or after t: with start 0 and interval 0.5, t = 1.25 gives
// ceil(2.5) + 1 = 4, the tick at 1.5, while t = 1.0 gives 3, the tick at 1.0 itself.
double sampleTickIndex(double t, double start, double interval) {
    return std::ceil((t - start) / interval) + 1;
}

// The counter catches up with t only when the sample is first handled at an event, that is while
// active is 0. With start 0 and interval 0.5, an event at t = 1.0 finds tick 3 due, moves the
// counter to 4 and registers 1.5.
int sampleEvent(ModelInstance* instance, double t, double start, double interval, int k,
                int initial, int event) {
    ModelInstance& m = orDefault(instance);
    SampleSlot& s = sampleSlot(m, k);
    double* block = modelTimeEventBlock(&m);
    if (initial != 0 || (event != 0 && s.active == 0))
        startCounting(block, t, start, interval, s, initial != 0);
    // Between events the answer is 0, but an initial call has set its counter by now.
    if (event == 0) return 0;
    bool fired = passTicks(block, t, start, interval, s.counter);
    s.nextTick = s.counter;
    s.active = 1;
    registerTimeEventOf(tickTime(start, interval, s.counter), &m);
    // A sample fires only in the first iteration of its event.
    fired = fired && m.iteration == 1;
    if (logWanted(fired, initial == 0)) logSample(t, start, interval);
    return fired ? 1 : 0;
}

int samplePositive(ModelInstance* instance, double t, double start, double interval, int k,
                   int mode, int event) {
    ModelInstance& m = orDefault(instance);
    SampleSlot* s = nullptr;
    const int passed = countPositive(m, t, start, interval, k, mode, event, s);
    if (passed < 0) return 0;
    s->active = 1;
    // Registered in later iterations as well, although the sample can fire only in the first.
    registerTimeEventOf(tickTime(start, interval, s->nextTick), &m);
    const bool fired = passed == 1 && m.iteration == 1;
    if (logWanted(fired, mode == 0)) logSample(t, start, interval);
    return fired ? 1 : 0;
}

int sampleShifted(ModelInstance* instance, double t, double start, double interval, int shift,
                  int factor, int k, int mode, int event) {
    ModelInstance& m = orDefault(instance);
    if (factor <= 0) kernel::modelError(kNoPositiveInterval);
    SampleSlot* s = nullptr;
    const int passed = countPositive(m, t, start, interval, k, mode, event, s);
    if (passed < 0) return 0;
    s->active = 1;
    const double c = s->nextTick;
    // c - 2 is the last passed tick counted from 0, and l is the latest firing tick not after it.
    // Factor 3 and shift 1 give offset 1, so ticks 1, 4, 7 fire: at c = 3, j is 0 and l is 1,
    // which equals c - 2, and tick 4 is registered next.
    const double offset = factor - shift - 1;
    const double j = std::floor((0.1 + c - 2 - offset) / factor);
    const double l = j * factor + offset;
    registerTimeEventOf(start + (l + factor) * interval, &m);
    const bool fired = passed == 1 && l == c - 2 && j >= 0 && m.iteration == 1;
    if (logWanted(fired, mode == 0)) logSample(t, start, interval);
    return fired ? 1 : 0;
}

// Until this runs, sampleEvent takes the event as already begun and does not recount from t.
void clearSampleFlags(ModelInstance* instance) {
    for (SampleSlot& s : orDefault(instance).samples) s.active = 0;
}

// Works in three stages: it learns the step length and shifts the crossing history, predicts a
// factor once the last window is over, then scales the derivatives by the factor valid at t.
// Factors and ratios are in units of the fixed step h.
void predictCrossingStep(ModelInstance* instance, double t, int initial, int event,
                         const double* c, int n, double* derivatives, int m,
                         double* timeEventBlock) {
    ModelInstance& mi = orDefault(instance);
    CrossingPredictionState& p = crossingPrediction();
    n = std::clamp(n, 0, kCrossingFunctionCapacity);
    if (c == nullptr) n = 0;
    double* block = timeEventBlock;

    if (initial != 0) {
        mi.step = 0;
        mi.lastEventTime = 1e30;
        mi.generations = 0;
        p = CrossingPredictionState{};
        p.previousStepTime = t;
    }
    // The step length is taken once, from the first call later than the last event, and stays
    // until the next initial call; while it is 0 nothing is predicted.
    if (mi.step == 0 && t > mi.lastEventTime) mi.step = t - mi.lastEventTime;
    if (event != 0) mi.lastEventTime = t;
    const double h = mi.step;

    // Only a later time opens a new generation; a repeated call at the same t just overwrites the
    // current values.
    if (t > p.previousCallTime) {
        p.previousStepTime = p.previousCallTime;
        p.previousRatio = p.ratio;
        if (h != 0) {
            const double r = p.windowStart <= t && t < p.windowEnd ? p.windowStart : t;
            p.ratio = (r - p.previousStepTime) / h;
        }
        for (int j = 0; j < n; ++j) {
            CrossingSlot& cs = mi.crossings[j];
            for (int q = 0; q < 2; ++q) {
                cs.older[q] = cs.previous[q];
                cs.previous[q] = cs.current[q];
            }
        }
        if (mi.generations < 3) ++mi.generations;
    }
    for (int j = 0; j < n; ++j) {
        CrossingSlot& cs = mi.crossings[j];
        for (int q = 0; q < 2; ++q) cs.current[q] = cs.hysteresis != 0 ? c[2 * j + q] : 0;
    }

    if (h != 0 && t >= p.windowEnd) {
        double factor = 0;
        if (block != nullptr) {
            const double untilEvent = (block[kNext] - t) / h;
            if (0 < untilEvent && untilEvent < 2) factor = untilEvent;
        }
        for (int j = 0; j < n; ++j) {
            const CrossingSlot& cs = mi.crossings[j];
            const bool sameSign = (c[2 * j] > 0 && c[2 * j + 1] > 0) ||
                                  (c[2 * j] < 0 && c[2 * j + 1] < 0);
            for (int q = 0; q < 2; ++q) {
                const double v = c[2 * j + q];
                const double f = cs.previous[q];
                const double d = (v - f) / p.ratio;
                // Goes on only when the line through the last two values changes sign within 2.4
                // steps. With v = 0.4, a previous value of 1.2 and ratio 1, d is -0.8 and 2.4 * d
                // + v is -1.52, so l becomes 0.5 + 0.2 = 0.7.
                if (!(v * (2.4 * d + v) < 0) || cs.hysteresis == 0 || !sameSign) continue;
                double l = -v / d + kLinearMargin;
                const double o = cs.older[q];
                const bool between = f > 0 ? (f < o) : (f < 0 && f > o);
                if (mi.generations >= 3 && between) {
                    const double g = p.ratio;
                    const double qq = p.previousRatio;
                    const double s = g + qq;
                    // Parabola through three generations, with the present at 0 and the older ones
                    // at -g and -s: w0 is minus its slope at 0 and u is 4 * v times its quadratic
                    // coefficient, so w0 * w0 - u is the discriminant.
                    const double u = 4 * v * ((-s) * (f - v) + g * (o - v)) / (g * s * qq);
                    const double w0 = (s * s * (f - v) - g * g * (o - v)) / (g * s * qq);
                    // The smaller margin when the older value lies further from 0.
                    const double A = std::fabs(o) > std::fabs(f) ? 0.4 : 0.7;
                    // Both cases lower the discriminant, which moves the predicted zero further
                    // out and so the step's end past it.
                    const double w = w0 * w0 - (u > 0 ? u * (1 + A) : u * (1 - A));
                    if (w >= 0) {
                        // Both terms have the same sign, so nothing cancels, and the division
                        // yields the zero nearer to the present.
                        const double root = -w0 - (w0 >= 0 ? 1.0 : -1.0) * std::sqrt(w);
                        const double D = -2 * v / root + kQuadraticMargin;
                        if (-0.5 < D && D < 2.5) l = D;
                    }
                }
                // The largest candidate below two steps wins, so one step can pass several
                // crossings.
                if (0 < l && l < 2 && l > factor) factor = l;
            }
        }
        p.factor = factor;
        // The two factors add up to 2, for example 0.7 and then 1.3, so the pair covers the span
        // of two full steps.
        if (0 < factor && factor < 1) {
            p.secondFactor = 2 - factor;
            p.windowStart = t + kWindowStart * h;
            p.windowEnd = t + kWindowEnd * h;
        } else {
            p.secondFactor = 1;
            p.windowStart = p.windowEnd = t;
        }
    }

    p.previousCallTime = t;
    mi.scaledStep = h;
    // A full step is the default: past the window the call returns with the derivatives unscaled.
    if (block != nullptr) block[kStepFactor] = 1.0;
    double scale = 1;
    if (t < p.windowStart) {
        scale = p.factor;
    } else if (t < p.windowEnd) {
        scale = p.secondFactor;
        p.previousStepTime = p.windowStart;
    } else {
        return;
    }
    if (block != nullptr) block[kStepFactor] = scale;
    mi.scaledStep = scale * h;
    for (int i = 0; i < m && derivatives != nullptr; ++i) derivatives[i] *= scale;
}

}  // namespace model
