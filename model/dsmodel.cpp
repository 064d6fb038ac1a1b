/*
 * Runs one DSblock call of the beam model, from its entry to its final status. dsmodelDriver puts
 * a DriverCall under the kernel's model-error guard; run() then leads the call through begin, the
 * restart sections and evaluate, and repeats passes until nothing asks for another. The equations
 * come from modelProgram(), and evaluate() calls them again while the homotopy parameter lambda
 * moves from 0 to 1. Whatever must outlive a call, such as phase, iteration, lambda and the
 * parameter marker, is held in ModelInstance, while mode, level, status and run flags travel in
 * the argument blocks.
 */
#include "model/dsmodel.h"

#include <algorithm>

#include "base/text_c.h"
#include "kernel/dsblock/dsblock_settings.h"
#include "kernel/dsblock/model_errors.h"
#include "kernel/files/diagnostics.h"
#include "kernel/messages/messages.h"
#include "model/declarations.h"
#include "modellib/delay.h"
#include "modellib/model_call.h"
#include "numerics/numeric_base.h"

namespace model {
namespace {

// Far beyond ordinary simulation times, so a comparison with it reads as no time event ahead. It
// fills the next-event cell during an event and stands in when a call has no time-event block.
constexpr double kNoTimeEventDuringEvent = 1e100;
// Sums of steps can miss 1 by rounding: ten steps of 0.1 add up to 0.9999999999999999. A lambda
// above this bound becomes exactly 1, which spares an extra tiny step.
constexpr double kLambdaEnd = 0.999999999;
// Only steps below this are doubled, so doubling yields steps under 0.16.
constexpr double kLambdaStepDoublingLimit = 0.08;
// A step at or below this is not halved again after a failure, which ends the retries. From 0.1 it
// takes ten halvings to get there.
constexpr double kLambdaStepSmallest = 1e-4;
constexpr int kHysteresisClearPeriod = 11;

// DSblock settings read at the initial call.
constexpr int kSettingFlagsWord = 2;
constexpr int kSettingMaxIterations = 3;
constexpr int kSettingEventTolerance = 4;
constexpr int kSettingReal5 = 5;

constexpr const char* kHomotopyStart =
    "Trying to solve non-linear system using global homotopy-method.";
constexpr const char* kHomotopySimplifiedFailed =
    "Error: could not solve simplified initialization for homotopy method.";
constexpr const char* kHomotopyStuck =
    "Error: adaptive homotopy method got stuck after starting. Can set the debug flag "
    "DebugHomotopy=true; simulate again, and open continuation.csv to investigate";
constexpr const char* kHomotopyCannotStart =
    "Error: adaptive homotopy method could not start using actual - check that actual and "
    "simplified arguments are similar.";
constexpr const char* kHomotopyReducing = "Error: reducing step size for homotopy.";
constexpr const char* kIterating = "Iterating to find consistent restart conditions.";
constexpr const char* kFinalIteration = "On the final iteration for restart conditions we get:";
constexpr const char* kIterationFailed =
    "ERROR: Finding consistent restart conditions failed at time: ";
constexpr const char* kDuringEvent = "      during event at Time : ";

constexpr ModelProgram beamProgram() {
    ModelProgram p;
    p.equations = &dsmodelEquations;
    p.dimensions = &modelDimensions;
    return p;
}

bool has(int word, int bit) { return (word & bit) != 0; }

// A negative count means none, and a count above the capacity is cut to it, so loops over the
// crossing slots stay bounded whatever the program's dimensions report.
int crossingFunctions(const ModelInstance& m) {
    return std::clamp(m.dimensions[kCountCrossingFunctions], 0, kCrossingFunctionCapacity);
}

void clearHysteresis(ModelInstance& m) {
    for (CrossingSlot& c : m.crossings) c.hysteresis = 0;
}

// The driver's work on one call, between the model-error target and the
// final status. Returns normally also when it stops for the next call.
class DriverCall {
public:
    // a.runFlags must not be null, because the first test of each call reads through rf_.
    // modelDsblockRecordCall turns such calls away beforehand.
    DriverCall(DsblockArgs& a, ModelInstance& m) : a_(a), m_(m), rf_(a.runFlags) {}

    // The stage says where the next pass enters: RestartA runs both restart sections, RestartB
    // only the second, Evaluate neither. Only the first pass can enter at Evaluate, either on the
    // quiet path or when the phase is kPhaseResume.
    void run() {
        Stage stage = Stage::Evaluate;
        bool quietPass = quiet();
        if (quietPass) {
            quietBegin();
        } else {
            begin();
            if (m_.phase != kPhaseResume) stage = Stage::RestartA;
        }
        for (;;) {
            if (stage == Stage::RestartA) restartA();
            if (stage != Stage::Evaluate) restartB();
            const int s = evaluate();
            // If the quiet pass raised something, its evaluation is not repeated: the regular
            // checks below judge its result, and later passes go through the restart sections.
            if (quietPass && quietEnd()) {
                level() = mode();
                break;
            }
            quietPass = false;
            // This request goes before the crossing check and the convergence test, so both wait
            // for a pass that no longer asks to be repeated.
            if (m_.iterateAgain != 0) {
                stage = Stage::RestartB;
                continue;
            }
            if (m_.phase == kPhaseLeave) m_.phase = kPhaseNormal;
            // begin() sets the iteration to 1 for a crossing check and restartB raises it to 2, so
            // 2 marks the check's first pass. The event pass that follows has another mode and
            // does not come in here again.
            if (m_.crossingCheck != 0 && mode() == kModeIndicators && m_.iteration == 2) {
                checkCrossingSigns();
                stage = Stage::RestartA;
                continue;
            }
            if (m_.crossingChanged != 0) m_.eventOccurred = 1;
            if (continueIteration()) {
                if (!prepareNextIteration()) break;  // the kernel calls again
                stage = Stage::RestartB;
                continue;
            }
            // With a limit of 25, pass 25 may still ask for another, and pass 26 ends here as a
            // failure.
            if (m_.iteration > m_.maxIterations)
                reportIterationFailure();
            else
                converged(s);
            break;
        }
        // A code the call already carries wins; the instance's status only replaces a zero.
        if (m_.status != 0 && *a_.status == 0) *a_.status = m_.status;
    }

private:
    enum class Stage { RestartA, RestartB, Evaluate };

    int& mode() { return *a_.mode; }
    int& level() { return *a_.level; }
    double time() const { return m_.time; }
    int flags() const { return rf_[kernel::runflag::kFlagsWord]; }
    double* timeEvents() { return a_.timeEvents; }
    double nextTimeEvent() const {
        return a_.timeEvents != nullptr ? a_.timeEvents[kernel::timeevent::kNext]
                                        : kNoTimeEventDuringEvent;
    }

    // An evaluation between events (outputs, derivatives or auxiliaries) with
    // nothing changed and nothing logged: begin and both restart sections then
    // only reset their cells. Tested on every call from the current cells.
    bool quiet() {
        // Each term is zero exactly when its condition holds (a difference, an exclusive or, a
        // masked flag), so the combined word is zero only if all three hold.
        const int changed = (m_.phase - kPhaseNormal) |
                            (rf_[kernel::runflag::kChangeCounter] ^ m_.parameterChangeMarker) |
                            (flags() & kernel::kFlagLogEvents);
        return changed == 0 && mode() >= kModeOutputs && mode() <= kModeAuxiliaries;
    }

    // begin, restartA and restartB in the quiet case: no initial call, no
    // event, no parameter change, the iteration at its first pass.
    void quietBegin() {
        m_.time = *a_.time;
        m_.initial = 0;
        m_.eventOccurred = 0;
        std::fill(std::begin(m_.restartFlags), std::end(m_.restartFlags), 0);
        m_.parametersChanged = 0;
        m_.eventFlag = 0;
        rf_[kernel::runflag::kModelEventFlag] = 0;
        m_.status = 0;
        rf_[kernel::runflag::kDasslExtra] = 0;
        m_.homotopyReduced = 0;
        m_.iterateAgain = 0;
        // restartB would have raised the count from 0 to 1; quietEnd() and the regular checks rely
        // on that value.
        m_.iteration = 1;
        m_.crossingChanged = 0;
        m_.secondChange = 0;
    }

    // After the quiet case's first evaluation: converged with nothing the
    // equations raised (no further iteration, crossing, initial section or
    // crossing prediction), so converged() would only set the level.
    // The cells that must be 0 are tested together, without a branch each.
    bool quietEnd() {
        // A difference from the expected value is nonzero in either direction, so phase and
        // iteration can join the flags in one word.
        const int raised = m_.iterateAgain | (m_.phase - kPhaseNormal) | m_.crossingChanged |
                           m_.extraIteration | m_.initial | m_.firstCall | m_.eventFlag |
                           (m_.iteration - 1) | rf_[kernel::runflag::kFixedStepMethod];
        return raised == 0 && m_.maxIterations >= 1 && mode() >= kModeOutputs &&
               mode() <= kModeAuxiliaries;
    }

    // Sorts the call into start, event, parameter change or plain evaluation. The steps depend on
    // each other: the change marker is compared before it is updated, and eventFlag is built from
    // the result of that comparison.
    void begin() {
        m_.time = *a_.time;
        m_.initial = mode() == kModeStart ? 1 : 0;
        m_.eventOccurred = 0;
        // Phase 2 starts afresh like the normal phase.
        const bool freshPhase = m_.phase == kPhaseNormal || m_.phase == 2;
        // In the other phases, flags raised by earlier calls stay, because converged() reads them
        // to choose the event code.
        if (freshPhase) std::fill(std::begin(m_.restartFlags), std::end(m_.restartFlags), 0);
        // A start call counts as a parameter change.
        if (m_.initial != 0 && freshPhase) {
            // Example: marker 0 and counter 0 give a counter of 1, so the comparison below finds a
            // difference.
            m_.parameterChangeMarker = 0;
            rf_[kernel::runflag::kChangeCounter] += 1;
        }
        m_.parametersChanged =
            rf_[kernel::runflag::kChangeCounter] != m_.parameterChangeMarker ? 1 : 0;
        // At level 0 the equations regard none of their sections as computed yet.
        if (m_.parametersChanged != 0) level() = 0;
        m_.parameterChangeMarker = rf_[kernel::runflag::kChangeCounter];

        m_.eventFlag = (m_.initial != 0 || mode() == kModeEvent || mode() == kModeTerminal ||
                        m_.parametersChanged != 0)
                           ? 1
                           : 0;
        rf_[kernel::runflag::kModelEventFlag] = m_.eventFlag;
        // Numbers the start calls; evaluate() compares this with homotopyStartMarker to allow one
        // automatic homotopy per start.
        if (m_.initial != 0) ++m_.initialCalls;
        m_.status = 0;
        rf_[kernel::runflag::kDasslExtra] = 0;

        // Has to come before the crossing loop, since it fills the dimensions that
        // crossingFunctions() reads.
        if (m_.initial != 0) initialize();
        if (m_.eventFlag != 0 && m_.crossingCheck == 0) rf_[kernel::runflag::kPendingEvent] = 0;
        if (m_.initial != 0) {
            for (int j = 0; j < crossingFunctions(m_); ++j) {
                m_.crossings[j].atEvent[0] = m_.crossings[j].atEvent[1] = 1;
                if (a_.z != nullptr) a_.z[2 * j] = a_.z[2 * j + 1] = 1;
            }
            m_.scratch[0] = m_.scratch[1] = 0;
        }
        // kPhaseContinue keeps the count, so the iteration limit spans the kernel's repeated calls
        // for one event.
        if (m_.phase < kPhaseContinue) m_.iteration = 0;
        // An event call before the next time event is first a crossing check.
        if (m_.crossingCheck != 0 && mode() == kModeEvent && time() < nextTimeEvent() &&
            rf_[kernel::runflag::kPendingEvent] == 0) {
            m_.eventFlag = 0;
            mode() = kModeIndicators;
            m_.iteration = 1;
        }
    }

    // Sets up the instance for a new run. The flag word, iteration limit and tolerance get their
    // defaults before the settings calls, so a setting that is not written keeps its default. The
    // size counts are taken here only, so a program exchanged in modelProgram() needs a start call
    // before its counts apply.
    void initialize() {
        std::fill(std::begin(m_.undefinedTimes), std::end(m_.undefinedTimes), kUndefinedTime);
        std::fill(std::begin(m_.moreUndefinedTimes), std::end(m_.moreUndefinedTimes),
                  kUndefinedTime);
        m_.sampleFlag = 0;
        m_.initialTime = time();
        m_.firstCall = 1;
        rf_[kernel::runflag::kFlagsWord] = 0;
        m_.maxIterations = 25;
        m_.eventTolerance = 1e-10;
        int e = 0;
        kernel::BLO3SII(&kSettingFlagsWord, &rf_[kernel::runflag::kFlagsWord], &e);
        kernel::BLO3SII(&kSettingMaxIterations, &m_.maxIterations, &e);
        kernel::BLO3SID(&kSettingEventTolerance, &m_.eventTolerance, &e);
        kernel::BLO3SID(&kSettingReal5, &m_.realSetting5, &e);
        numerics::dsModelInitHook();
        zeroNonlinearCounters();
        int* d = m_.dimensions;
        modelProgram().dimensions(&d[0], &d[1], &d[2], &d[3], &d[4], &d[5], &d[6], &d[7], &d[8],
                                  &d[9], &d[10]);
    }

    // Opens an event. It also runs before a crossing check, where eventFlag is 0 and only the
    // hysteresis is cleared.
    void restartA() {
        if (m_.eventFlag != 0) {
            if (timeEvents() != nullptr)
                timeEvents()[kernel::timeevent::kNext] = kNoTimeEventDuringEvent;
            m_.eventOccurred = 1;
        }
        // kPhaseContinue and kPhaseRestart carry on an iteration already under way, so outside a
        // crossing check they keep the hysteresis it has built up.
        if (mode() == kModeIndicators ||
            (m_.eventFlag != 0 && m_.phase != kPhaseContinue && m_.phase != kPhaseRestart))
            clearHysteresis(m_);
        if (m_.eventFlag != 0) clearSampleFlags(&m_);
    }

    // Runs before every pass that does not enter at Evaluate and resets what the equations may
    // raise, so that the checks in run() see only the coming pass.
    void restartB() {
        m_.homotopyReduced = 0;
        if (m_.eventFlag != 0) ++m_.eventCount;
        // The remainder only from the period on (the same test; every call passes here).
        if (m_.iteration >= kHysteresisClearPeriod - 1 &&
            m_.iteration % kHysteresisClearPeriod == kHysteresisClearPeriod - 1)
            clearHysteresis(m_);
        m_.iterateAgain = 0;
        ++m_.iteration;
        if ((m_.initial == 0 && has(flags(), kernel::kFlagLogEvents)) ||
            (m_.initial != 0 && has(flags(), kernel::kFlagLogEventsInitialization)))
            kernel::dsEventLogRecord(m_.iteration, time(), 0, nullptr, 0, 0);
        m_.crossingChanged = 0;
        m_.secondChange = 0;
    }

    // The equations, with the global homotopy of the initialization around
    // them. Returns the status of the last evaluation.
    int evaluate() {
        // A reference to the call's own status: setting s to 0 clears what the next run of the
        // equations finds there.
        int& s = *a_.status;
        for (;;) {
            modelProgram().equations(a_, m_);
            // Success leaves the homotopy as it is: every case below needs a code.
            if (s == 0) return s;
            // Starts the homotopy unasked when the first pass at the initial time fails with a
            // code from 1 to 4. homotopyBlend must have been used, and the marker prevents a
            // second automatic start within the same start call.
            if (s >= 1 && s <= 4 && time() <= m_.initialTime && m_.iteration <= 1 &&
                m_.useHomotopy != 0 && m_.homotopyRunning == 0 &&
                m_.homotopyStartMarker != m_.initialCalls) {
                m_.homotopyStartMarker = m_.initialCalls;
                if (!has(flags(), kernel::kFlagQuiet)) kernel::messageLine(kHomotopyStart);
                m_.homotopyRunning = 1;
                s = kernel::kModelHomotopyStart;
            }
            if (s == kernel::kModelHomotopyStart) {
                // With lambda already 0 a restart would change nothing, so the code is returned
                // instead of looping.
                if (m_.homotopyRunning == 0 || m_.lambda == 0) return s;
                m_.lambda = 0;
                againFromHere(s);
                continue;
            }
            if (s == kernel::kModelHomotopyStep) {
                if (m_.homotopyRunning == 0) return s;
                m_.status = 0;
                s = 0;
                if (m_.lambda >= 1) {
                    m_.homotopyRunning = 0;
                    return s;
                }
                // Six steps beyond the last setback the step may grow. With lastLambda 0, step
                // 0.05 and lambda 0.35, the bound is 0.3, so the step becomes 0.1 and lambda 0.45.
                // At 0.1 it is past the doubling limit and stays.
                if (m_.lambdaStep < kLambdaStepDoublingLimit &&
                    m_.lambda > m_.lastLambda + 6 * m_.lambdaStep)
                    m_.lambdaStep = 2 * m_.lambdaStep;
                m_.lambda += m_.lambdaStep;
                if (m_.lambda > kLambdaEnd) m_.lambda = 1;
                m_.homotopyReduced = 0;
                setupPointers(m_);
                continue;
            }
            if (s != 0 && m_.homotopyRunning != 0) {
                // At lambda 0 only the simplified form is being solved, so there is no easier
                // point to fall back to.
                if (m_.lambda <= 0) {
                    kernel::messageLine(kHomotopySimplifiedFailed);
                    return s;
                }
                if (m_.lambdaStep <= kLambdaStepSmallest) {
                    kernel::messageLine(m_.lastLambda > 0 ? kHomotopyStuck : kHomotopyCannotStart);
                    return s;
                }
                // Takes back the failed step and tries half of it. A failure at lambda 0.5 with
                // step 0.1 returns to 0.4, records that as lastLambda and retries at 0.45 with
                // step 0.05.
                m_.lambda -= m_.lambdaStep;
                m_.lambdaStep *= 0.5;
                m_.lastLambda = m_.lambda;
                m_.lambda += m_.lambdaStep;
                kernel::messageLine(kHomotopyReducing);
                m_.homotopyReduced = 1;
                againFromHere(s);
                continue;
            }
            return s;
        }
    }

    // Both status cells must be zero before the equations run again: they write the homotopy step
    // code only over a zero status, and they copy a nonzero m_.status into the call's.
    void againFromHere(int& s) {
        setupPointers(m_);
        m_.status = 0;
        s = 0;
    }

    // Compares each z pair with the values kept at the last event; only strictly opposite signs
    // count, so 0.1 against -0.2 does and a zero on either side does not. Afterwards the call goes
    // on as an event, and the zeroed iteration makes restartB number its first pass 1.
    void checkCrossingSigns() {
        for (int j = 0; j < crossingFunctions(m_) && a_.z != nullptr; ++j)
            for (int k = 0; k < 2; ++k)
                if (a_.z[2 * j + k] * m_.crossings[j].atEvent[k] < 0) m_.crossingChanged = 1;
        mode() = kModeEvent;
        m_.eventFlag = 1;
        m_.iteration = 0;
    }

    // An extra iteration is granted whatever the count. A start call with crossing functions gets
    // another pass even when no crossing changed, until prepareNextIteration() clears initial.
    bool continueIteration() const {
        if (m_.extraIteration != 0) return true;
        const bool initialWithCrossings = m_.initial != 0 && crossingFunctions(m_) > 0;
        return (initialWithCrossings || m_.crossingChanged != 0) &&
               m_.iteration <= m_.maxIterations;
    }

    // Returns false when the iteration goes on at the kernel's next call.
    bool prepareNextIteration() {
        if (m_.status == 0) {
            if (has(flags(), kernel::kFlagLogEvents) &&
                (m_.phase == kPhaseNormal || m_.phase == kPhaseRestart)) {
                kernel::messageLine(kIterating);
            } else if (m_.iteration == m_.maxIterations && !has(flags(), kernel::kFlagQuiet)) {
                kernel::messageLine("");
                kernel::messageLine(kFinalIteration);
                // The last iteration is logged.
                rf_[kernel::runflag::kFlagsWord] += kernel::kFlagLogEvents;
            }
        }
        // extraIteration goes from 1 to 2 and then to 0; the equations take 2 as the end of the
        // initial section. Only after that is initial cleared and the passes counted from 1 again.
        if (m_.extraIteration == 1) {
            m_.extraIteration = 2;
        } else {
            if (m_.initial != 0) m_.iteration = 0;
            m_.initial = 0;
            m_.extraIteration = 0;
        }
        // The parameter section is repeated in the next pass only if secondChange was raised
        // during this one.
        m_.parametersChanged = m_.parametersChanged != 0 && m_.secondChange != 0 ? 1 : 0;
        m_.eventFlag = 1;
        level() = 0;
        // kPhaseRestart and kPhaseNormal iterate within this call. Other phases hand over to the
        // kernel, and kPhaseContinue tells begin() on its next call to keep the count and the
        // restart flags.
        if (m_.phase == kPhaseRestart) {
            m_.phase = kPhaseNormal;
            return true;
        }
        if (m_.phase == kPhaseNormal) return true;
        m_.phase = kPhaseContinue;
        return false;
    }

    void reportIterationFailure() {
        kernel::messageLine("");
        kernel::printValue(kIterationFailed, time());
        kernel::messageLine("");
        if (has(flags(), kernel::kFlagLogEvents))
            kernel::dsEventLogRecord(kernel::kEventLogFailure, time(), 0, nullptr, 0, 0);
        *a_.status = kernel::kModelErrorStatus;
        m_.status = kernel::kModelErrorStatus;
    }

    // Closes the call. The steps run in order: the initial state is recovered first, then logging
    // and event code, then the step prediction, and the crossings are settled last.
    void converged(int s) {
        m_.phase = kPhaseNormal;
        // prepareNextIteration() may have cleared initial during the iteration; firstCall has kept
        // the fact that this was a start call.
        m_.initial = m_.firstCall;
        m_.firstCall = 0;
        const bool initial = m_.initial != 0;
        const int n = crossingFunctions(m_);
        if (((initial && n > 0) || m_.crossingChanged != 0 || m_.iteration > 1) &&
            has(flags(), kernel::kFlagLogEvents))
            kernel::printValue(kDuringEvent, time());
        if (initial && has(flags(), kernel::kFlagLogEvents | kernel::kFlagLogEventsInitialization))
            kernel::dsEventLogRecord(kernel::kEventLogInitialization, time(), 0, nullptr, 1, 0);
        if (mode() == kModeTerminal && has(flags(), kernel::kFlagLogEvents))
            kernel::dsEventLogRecord(kernel::kEventLogTermination, time(), 0, nullptr, 0, 0);
        // An event code is given only to an event or terminal call that evaluated without error
        // and has its first two restart flags clear. Otherwise the status stays as evaluate() left
        // it.
        if (s == 0 && !initial && m_.eventFlag != 0 && m_.restartFlags[0] == 0 &&
            m_.restartFlags[1] == 0 && (mode() == kModeEvent || mode() == kModeTerminal)) {
            if (m_.restartFlags[2] != 0) {
                *a_.status = kernel::kModelEventRestart;
            } else {
                *a_.status = kernel::kModelEventContinue;
                kernel::dsEventLogRecord(kernel::kEventLogSkipNext, time(), 0, nullptr, 0, 0);
            }
        }
        if (initial) modellib::delayEndAllocation();
        if (rf_[kernel::runflag::kFixedStepMethod] != 0) {
            const int values = std::clamp(m_.dimensions[kCountCrossingValues], 0,
                                          kCrossingFunctionCapacity);
            // Derivatives are handed to the prediction for method 1 only; other methods pass a
            // count of 0.
            const int derivatives = rf_[kernel::runflag::kFixedStepMethod] == 1
                                        ? std::max(0, m_.dimensions[kCountStates])
                                        : 0;
            // Has to precede settleCrossings(), which may overwrite z with 0.1 and would hide the
            // values the equations left.
            predictCrossingStep(&m_, time(), initial ? 1 : 0, m_.eventFlag, a_.z, values,
                                     a_.f, derivatives, timeEvents());
        }
        if (m_.eventFlag != 0) settleCrossings(n);
        level() = mode();
    }

    // Brings each crossing to a defined state after an event. A state word of 7 becomes 3 while
    // hysteresis is set. Without hysteresis it becomes 1, and both z values are set to 0.1.
    void settleCrossings(int n) {
        for (int j = 0; j < n; ++j) {
            CrossingSlot& c = m_.crossings[j];
            double* z = a_.z != nullptr ? a_.z + 2 * j : nullptr;
            if (c.hysteresis != 0) {
                c.stateWord &= 3;
            } else if (has(c.stateWord, 4) || (z != nullptr && z[1] == 0)) {
                if (z != nullptr) z[0] = z[1] = 0.1;
                c.stateWord &= 1;
            }
            // Copied after the adjustment above, so a crossing reset to 0.1 is compared with 0.1
            // at the next crossing check.
            if (m_.crossingCheck != 0 && z != nullptr) {
                c.atEvent[0] = z[0];
                c.atEvent[1] = z[1];
            }
        }
    }

    DsblockArgs& a_;
    ModelInstance& m_;
    int* rf_;
};

}  // namespace

// Returns the one program shared by all instances; assigning to it changes what every later
// evaluation calls.
ModelProgram& modelProgram() {
    // Constant-initialized: no guard on the path of every call.
    static constinit ModelProgram p = beamProgram();
    return p;
}

void restoreBeamProgram() { modelProgram() = beamProgram(); }

void setupPointers(ModelInstance& /*instance*/) {}

NonlinearCounters& nonlinearCounters() {
    static NonlinearCounters c;
    return c;
}

void zeroNonlinearCounters() {
    NonlinearCounters& c = nonlinearCounters();
    std::fill(std::begin(c.residues), std::end(c.residues), 0);
    std::fill(std::begin(c.jacobians), std::end(c.jacobians), 0);
    std::fill(std::begin(c.calls), std::end(c.calls), 0);
}

double homotopyBlend(double actual, double simplified, ModelInstance& instance) {
    instance.useHomotopy = 1;
    return simplified * (1 - instance.lambda) + actual * instance.lambda;
}

// Each text is cut at 400 characters, so the two texts, the fixed words and both numbers fit in
// the buffer. A null text prints as empty.
void dsmodelDivisionByZero(const char* numeratorText, double numerator,
                           const char* denominatorText, double denominator) {
    char text[1000];
    base::sprintfC(text, sizeof text,
                     "\nModel error - division by zero: (%.400s) / (%.400s) = (%g) / (%g)\n",
                     numeratorText != nullptr ? numeratorText : "",
                     denominatorText != nullptr ? denominatorText : "", numerator, denominator);
    kernel::modelError(text);
}

void dsmodelEquations(DsblockArgs& a, ModelInstance& m) {
    int& level = *a.level;
    const int mode = *a.mode;
    // While an extra iteration is pending, the phase alone decides; otherwise it must be a start
    // call whose phase comes before kPhaseContinue.
    const bool initialSection =
        m.extraIteration != 0 ? m.phase <= 2 : m.initial == 1 && m.phase < kPhaseContinue;
    m.sectionGuard = initialSection ? 1 : 0;
    if (initialSection) {
        level = 0;
        if (m.homotopyRunning == 0) setupPointers(m);
    }

    // During a homotopy the parameter section runs at lambda 0 only, as its result does not depend
    // on lambda.
    if (m.parametersChanged != 0 && (m.homotopyRunning == 0 || m.lambda == 0)) {
        // modelError does not return, so both pointers are valid below.
        if (a.dp == nullptr || a.w == nullptr)
            kernel::modelError("The beam model was called without its parameters or its work.");
        const double F = a.dp[0], E = a.dp[1], L = a.dp[2], I = a.dp[3];
        const double denominator = (3.0 * E) * I;
        const double numerator = ((F * L) * L) * L;
        // A NaN denominator divides: the comparison is false.
        if (denominator == 0)
            dsmodelDivisionByZero("F*L*L*L", numerator, "3.0*(E*I)", denominator);
        // Example: F = 3, E = 2, L = 2 and I = 1 give 24 / 6 = 4.
        a.w[0] = numerator / denominator;
    }

    if (initialSection) {
        if (m.phase <= 2 && (m.homotopyRunning == 0 || m.lambda <= 0)) level = 0;
        if (m.homotopyRunning == 0) setupPointers(m);
    }

    const bool endOfInitial = m.extraIteration == 2 || (m.extraIteration == 0 && m.initial == 1);
    if (endOfInitial) {
        level = 0;
        // The pass succeeded at an intermediate lambda: the step code asks evaluate() to advance
        // it. An error already in the status is kept, so evaluate() reduces the step instead.
        if (m.homotopyRunning != 0 && m.lambda < 1) {
            if (*a.status == 0) *a.status = kernel::kModelHomotopyStep;
            return;
        }
        // From here on homotopyBlend returns the actual expression.
        m.homotopyRunning = 0;
        m.lambda = 1;
    }

    // The level climbs one section at a time, up to what the mode asks for: mode 3 at level 1
    // passes through 2 to 3. Events and crossing checks climb to 3 whatever the level was.
    if (m.phase != kPhaseLeave) {
        const bool always = m.eventFlag != 0 || mode == kModeIndicators;
        if ((mode > 0 && level <= 0) || always) level = 1;  // outputs: none
        if ((mode > 1 && level < 2) || always) level = 2;   // derivatives: none
        if ((mode > 2 && level < 3) || always) level = 3;   // auxiliaries: y above
    }

    setupPointers(m);
    modellib::startModelCall();
    if (m.status != 0) *a.status = m.status;
}

// The status is cleared first because evaluate() and the equations act on its value. The marker
// has to be saved before run(), since begin() overwrites it.
void dsmodelDriver(DsblockArgs& args, ModelInstance& instance) {
    kernel::modelCallHook(&instance);
    *args.status = 0;
    const int markerBefore = instance.parameterChangeMarker;
    DriverCall call(args, instance);
    if (kernel::runModelEvaluation([&call] { call.run(); }) != 0) {
        *args.status = kernel::kModelErrorStatus;
        // The failed values count as unseen, so the failure repeats until the
        // host writes a valid value.
        instance.parameterChangeMarker = markerBefore;
    }
}

}  // namespace model
