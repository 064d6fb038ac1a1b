/*
 * Checks that each kind of event expression updates its state, crossing value and changed flag,
 * and reports a change in two places: as a text caught by the captured log and as a
 * semicolon-separated record in eventlog.txt. A test sets the flags word through the fixture,
 * calls the functions with state variables it keeps between calls, and empties the captured texts
 * after a step so that the next expectation stands alone. The event log is compared once, at the
 * end of a test, because reading it first closes the diagnostics. Order matters within a test,
 * since offsets and states carry over from call to call.
 */
#include "modellib/event_expressions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>

#include "kernel/codes/dsblock_layout.h"
#include "kernel/files/diagnostics.h"
#include "kernel/state/kernel_state.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/model_services_stub.h"

namespace {

using namespace modellib;
using testsupport::readFile;

constexpr int kLog = kernel::kFlagLogEvents;
// This bit only adds to kLog: alone it writes nothing, and together with kLog it lets changes made
// during initialization be written too.
constexpr int kLogInit = kernel::kFlagLogEventsInitialization;
// Every expected log starts with this text, and records follow as iteration;type;name;result, for
// example "0;4;r;true". A log without any event is not a bare header: the file is then absent.
const std::string kEventLogHead =
    "Event iteration details;;;;Time;Type(s) logged in dslog;Iteration failed\n"
    "Iteration;Event type;Expression;Result\n\n";

// A run whose flags word the event log reads, in a temporary directory; the
// texts written are captured.
class EventExpressions : public testsupport::FreshKernelState {
protected:
    // The directory comes before anything that can write, because eventlog.txt is opened by a
    // relative name. The kernel is given a pointer to runFlags_, so later changes through flags()
    // are seen without registering the array again.
    void SetUp() override {
        FreshKernelState::SetUp();
        dir_ = std::make_unique<testsupport::TempDir>();
        kernel::setModelViews(nullptr, runFlags_);
        log_ = std::make_unique<testsupport::CapturedLog>();
        teststub::setModelTime(2.5);
    }
    // Undoes SetUp in reverse. The diagnostics are freed before the directory goes, because that
    // closes the event log lying in it, and the base fixture comes last.
    void TearDown() override {
        log_.reset();
        kernel::dsDiagnosticsFree();
        dir_.reset();
        teststub::resetModelServices();
        FreshKernelState::TearDown();
    }
    // The flags word both as the argument and in the run flags.
    int flags(int f) {
        // The functions under test take the flags as an argument while the event log reads them
        // from the run flags. Setting both from one value keeps texts and records in step;
        // returning f lets a call set the flags inside its argument list.
        runFlags_[kernel::runflag::kFlagsWord] = f;
        return f;
    }
    // Returns the texts captured since the last call and clears them. A call whose result is
    // dropped, as some tests make, just discards texts that are of no interest to the next check.
    std::string lines() {
        std::string s = log_->all();
        log_->entries.clear();
        return s;
    }
    // The event log as written so far (closed first).
    std::string eventLog() {
        kernel::dsDiagnosticsFree();
        return std::filesystem::exists("eventlog.txt") ? readFile("eventlog.txt") : "<none>";
    }

private:
    int runFlags_[kernel::runflag::kLength] = {};
    std::unique_ptr<testsupport::TempDir> dir_;
    std::unique_ptr<testsupport::CapturedLog> log_;
};

// Walks one expression through zero, positive and negative values. The value 1e-11 counts as zero
// but 2e-10 is already positive, so the zero band is far narrower than eps = 1e-5, which only sets
// the crossing bounds upper and lower.
TEST_F(EventExpressions, ExpressionSignStatesLinesAndRecords) {
    const int f = flags(kLog);
    const double eps = 1e-5;
    int state = 1, changed = 0;
    const int initial = 0;
    double upper = 0, lower = 0;
    struct Step {
        double x;
        int state;
        const char* line;
    } steps[] = {
        {1e-11, 0, "Expression sig became 1E-11 ( == 0).\n"},
        {2e-10, 1, "Expression sig became 2E-10 ( > 0).\n"},
        {3e-10, 1, ""},
        {-1, -1, "Expression sig became -1 ( < 0).\n"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.x);
        changed = 0;
        EXPECT_EQ(expressionSign("sig", &state, &upper, &lower, &s.x, &initial, &f, &eps, nullptr,
                                 &changed, 3),
                  0);
        EXPECT_EQ(state, s.state);
        // A step with an empty line is one without a state change, such as 3e-10 after 2e-10, so
        // the same column gives the expected flag.
        EXPECT_EQ(changed, *s.line != '\0' ? 1 : 0);
        EXPECT_EQ(lines(), s.line);
        EXPECT_EQ(upper, eps);
        EXPECT_EQ(lower, -eps);
    }
    // On the band's edge the edge moves inwards.
    EXPECT_EQ(expressionSign("sig", &state, &upper, &lower, &eps, &initial, &f, &eps, nullptr,
                             &changed, 3),
              0);
    // With x exactly on the bound 1e-5, the bound becomes 9e-6, so x no longer sits on it; the
    // lower bound mirrors this below.
    EXPECT_EQ(upper, 0.9 * eps);
    const double minusEps = -eps;
    expressionSign("sig", &state, &upper, &lower, &minusEps, &initial, &f, &eps, nullptr, &changed,
                   3);
    EXPECT_EQ(lower, -0.9 * eps);
    lines();
    // A blank-padded name: the record's name is trimmed.
    const double x = 0;
    expressionSign("pad  ", &state, &upper, &lower, &x, &initial, &f, &eps, nullptr, &changed, 5);
    EXPECT_EQ(lines(), "Expression pad   became 0 ( == 0).\n");
    // Six records for seven calls: 3e-10 left the state alone. The two calls on the band's edges
    // did change the sign, from -1 to 1 and back, which gives the fourth and fifth records.
    EXPECT_EQ(eventLog(), kEventLogHead + "0;4;sig; == 0\n0;4;sig; > 0\n0;4;sig; < 0\n"
                                          "0;4;sig; > 0\n0;4;sig; < 0\n0;4;pad; == 0\n");
}

TEST_F(EventExpressions, InitializationSetsNoChangedFlag) {
    const int f = flags(0);
    const double eps = 1e-5, x = 1;
    int state = 1, changed = 0;
    double upper = 0, lower = 0;
    const int initial = 1;
    // The state is unknown at the start, so the first evaluation is a change.
    expressionSign("s", &state, &upper, &lower, &x, &initial, &f, &eps, nullptr, &changed, 1);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(changed, 0);

    int relation = 0;
    double offset = 0, z = 0;
    relationHysteresis("r", "x", &relation, &offset, &z, 1e-3, 0.5, 1, f, &changed, 0, 0, 0);
    EXPECT_EQ(relation, 1);
    EXPECT_EQ(changed, 0);
    relation = 0;
    // The same change from 0 to 1 as in the call before, with only the initialization argument
    // turned from 1 to 0. The state moves both times, but just this call raises the changed flag.
    relationHysteresis("r", "x", &relation, &offset, &z, 1e-3, 0.5, 0, f, &changed, 0, 0, 0);
    EXPECT_EQ(relation, 1);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(lines(), "");
    EXPECT_EQ(eventLog(), "<none>");
}

TEST_F(EventExpressions, RelationHysteresis) {
    const int f = flags(kLog);
    int state = 0, changed = 0;
    double offset = 0, z = 0;
    // The value 0.05 lies below 100 * 1e-3 = 0.1, so the offset takes the full eps. It is negative
    // because the relation became true: x must fall below -1e-3, not just below 0, to turn it
    // back.
    relationHysteresis("r", "x", &state, &offset, &z, 1e-3, 0.05, 0, f, &changed, 0, 0, 0);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(z, -1e-3);
    EXPECT_EQ(offset, -1e-3);  // within 100 eps of zero
    EXPECT_EQ(lines(), "Expression r became true ( x = 0.05 )\n");
    // Far from zero the offset shrinks; x < 0 negated is the same relation.
    state = 0;
    relationHysteresis("q", "y", &state, &offset, &z, 1e-3, 2, 0, f, &changed, 1, 1, 0);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(offset, -1e-9);
    EXPECT_EQ(lines(), "Expression q became true ( y = 2 )\n");
    // With the offset 0.1 the value 0.05 stays false for x > 0.
    state = 0;
    changed = 0;
    offset = 0.1;
    // The last argument makes the comparison use the stored offset: 0.05 > 0.1 is false. As
    // nothing changes, the offset keeps its 0.1 instead of being set anew.
    relationHysteresis("r", "x", &state, &offset, &z, 1e-3, 0.05, 0, f, &changed, 0, 0, 1);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(offset, 0.1);
    EXPECT_EQ(lines(), "");
    EXPECT_EQ(eventLog(), kEventLogHead + "0;4;r;true\n0;4;q;true\n");
}

TEST_F(EventExpressions, LoggingNeedsBitTwo) {
    // Neither word contains kLog. The second shows that the initialization bit is no substitute,
    // even for the relationEpsilon call, which runs with its initialization argument set. The null
    // pointers show that the second changed flag is optional.
    for (int f : {0, kLogInit}) {
        SCOPED_TRACE(f);
        flags(f);
        int state = 0, changed = 0;
        double offset = 0, z = 0, stored = 0, crossing = 0;
        relationHysteresis("r", "x", &state, &offset, &z, 1e-3, 1, 0, f, &changed, 0, 0, 0);
        relationEpsilon("r", "x", &state, &offset, &z, 1e-3, -1, 1, f, &changed, nullptr, 0, 0, 0,
                        1, 1);
        roundedExpression("e", std::floor, 1.5, &stored, &crossing, 0, 0, 0, 0, 0, f, &changed,
                          nullptr);
        const double previous = 0, current = 1;
        discreteVariableChange("b", &previous, &current, &f, &changed, 1);
        EXPECT_EQ(changed, 1);
        EXPECT_EQ(lines(), "");
    }
    EXPECT_EQ(eventLog(), "<none>");
}

TEST_F(EventExpressions, RoundedExpressionAndDiscreteVariables) {
    const int f = flags(kLog);
    double stored = 1, crossing = 0;
    int changed = 0, changed2 = 0;
    // floor(1.7) is 1, equal to the stored value, so no event arises. The crossing value is passed
    // through all the same, here 0.3.
    roundedExpression("e", std::floor, 1.7, &stored, &crossing, 0.3, 0, 0, 0, 0, f, &changed,
                      &changed2);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(crossing, 0.3);
    EXPECT_EQ(lines(), "");
    roundedExpression("e", std::floor, 2.25, &stored, &crossing, 0.75, 0, 0, 0, 0, f, &changed,
                      &changed2);
    EXPECT_EQ(stored, 2);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(changed2, 1);
    EXPECT_EQ(lines(), "Expression e became 2 ( unrounded = 2.25 )\n");
    // NaN is always a change; during initialization it is written only with bit 4.
    changed = 0;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN differs from everything, itself included, so a comparison with the stored value reports
    // a change even when that is NaN already.
    roundedExpressionSingle("e", std::floor, nan, &stored, &crossing, 0, 0, 0, 0, 0, f, &changed);
    EXPECT_EQ(changed, 1);
    EXPECT_TRUE(std::isnan(stored));
    EXPECT_EQ(lines(), "Expression e became nan ( unrounded = nan )\n");
    changed = 0;
    roundedExpressionSingle("e", std::floor, nan, &stored, &crossing, 0, 0, 0, 0, 1, f, &changed);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(lines(), "");
    // The flags argument is built in the call, which also updates the run flags; they are set back
    // to kLog below before the discrete variables are tried.
    roundedExpressionSingle("e", std::floor, 4, &stored, &crossing, 0, 0, 0, 0, 1,
                            flags(kLog | kLogInit), &changed);
    EXPECT_EQ(lines(), "Expression e became 4 ( unrounded = 4 )\n");

    const int g = flags(kLog);
    const double off = 0, on = 1;
    changed = 0;
    EXPECT_EQ(discreteVariableChange("b", &off, &off, &g, &changed, 1), 0);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(discreteVariableChange("b  ", &off, &on, &g, &changed, 3), 0);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(discreteVariableChange("b", &on, &off, &g, &changed, 1), 0);
    EXPECT_EQ(lines(), "Variable b   changed to true.\nVariable b changed to false.\n");
    // The NaN evaluated during initialization has no record, matching its missing text, and the
    // name "b  " is trimmed here though the text keeps its blanks.
    EXPECT_EQ(eventLog(), kEventLogHead + "0;4;e;2\n0;4;e;nan\n0;4;e;4\n0;4;b;true\n0;4;b;false\n");
}

TEST_F(EventExpressions, RelationEpsilonGrowsTheOffset) {
    const int f = flags(kLog);
    int state = 0, changed = 0, changed2 = 0;
    double offset = 1e-3, z = 0;
    // Crossing with useOffset inside epsMax: the offset grows tenfold.
    relationEpsilon("r", "x", &state, &offset, &z, 1e-3, 0.005, 0, f, &changed, &changed2, 0, 0, 1,
                    0.05, 1);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(changed2, 1);
    EXPECT_DOUBLE_EQ(offset, -0.01);  // negative on the positive side
    EXPECT_EQ(lines(),
              "Warning: Event epsilon of r increased to 0.01.\n"
              "Expression r became true ( x = 0.005 )\n");
    // Growth stops at epsMax.
    relationEpsilonSingle("r", "x", &state, &offset, &z, 1e-3, -0.04, 0, f, &changed, 0, 0, 1,
                          0.05, 1);
    EXPECT_EQ(state, 0);
    EXPECT_DOUBLE_EQ(offset, 0.05);
    lines();
    // Without growth the magnitude is kept.
    relationEpsilonSingle("r", "x", &state, &offset, &z, 1e-3, 1, 0, f, &changed, 0, 0, 1, 0.05,
                          0);
    EXPECT_EQ(state, 1);
    EXPECT_DOUBLE_EQ(offset, -0.05);
    EXPECT_EQ(lines(), "Expression r became true ( x = 1 )\n");
    // During initialization with bit 4 only a change is written when the
    // offset is used.
    relationEpsilonSingle("r", "x", &state, &offset, &z, 1e-3, 1, 1, flags(kLog | kLogInit),
                          &changed, 0, 0, 1, 0.05, 0);
    EXPECT_EQ(lines(), "");
}

TEST_F(EventExpressions, AdaptiveEpsilonIsBounded) {
    const int f = flags(kLog);
    const double eps = 1e-4, epsMax = 1e-2;
    int state = -1, changed = 0;
    double upper = eps, lower = -eps;
    double previous = eps;
    // x creeps upwards: the band grows by at most 10 per call and never
    // beyond max(eps, epsMax); the sign flips once x has passed epsMax.
    for (double x : {2e-4, 5e-4, 3e-3, 8e-3, 2e-2}) {
        SCOPED_TRACE(x);
        expressionSignAdaptive("a", &state, &upper, &lower, x, 0, f, eps, nullptr, &changed, 1,
                               epsMax, 1);
        EXPECT_LE(std::fabs(upper), std::max(eps, epsMax));
        // The small factor leaves room for rounding when the band grows by exactly ten.
        EXPECT_LE(std::fabs(upper), 10 * previous * (1 + 1e-12));
        previous = std::fabs(upper);
    }
    // Two growth steps, 1e-4 to 1e-3 to 1e-2, cover five values. The sign stays -1 until 0.02, the
    // first value above epsMax = 0.01.
    EXPECT_EQ(lines(),
              "Warning: Event epsilon of a increased to 0.001\n"
              "Warning: Event epsilon of a increased to 0.01\n"
              "Expression a became 0.02 ( > 0).\n");
    EXPECT_EQ(state, 1);
    EXPECT_EQ(changed, 1);
    EXPECT_DOUBLE_EQ(upper, 0.01);
    EXPECT_DOUBLE_EQ(lower, -0.01);
    // Beyond epsMax the plain sign applies.
    expressionSignAdaptive("a", &state, &upper, &lower, -1, 0, f, eps, nullptr, &changed, 1, epsMax,
                           1);
    EXPECT_EQ(state, -1);
}

TEST_F(EventExpressions, RelationTrackedArmsAndFlips) {
    const int f = flags(kLog);
    int mode = 0, started = 0, changed = 0;
    double offset = 0, z = 0, distance[2] = {0, 0};
    // The first call, during initialization, far from zero: true and armed.
    EXPECT_EQ(relationTracked("r", "x", &mode, &offset, &z, 1e-3, 1, distance, 1, 1, 0, f, &changed,
                              0, 0, &started, 1e-2, 0),
              1);
    // Mode combines two things: 2 for armed and 1 for true. The crossing below leaves 2, still
    // armed but false.
    EXPECT_EQ(mode, 3);
    EXPECT_EQ(started, 1);
    EXPECT_EQ(changed, 0);
    EXPECT_DOUBLE_EQ(offset, -1e-9);
    // The distance is measured from the offset, not from zero: |1 - (-1e-9)| here and |-1 - 1e-3|
    // = 1.001 after the crossing.
    EXPECT_DOUBLE_EQ(distance[0], 1 + 1e-9);
    EXPECT_EQ(distance[1], distance[0]);
    EXPECT_EQ(lines(), "");  // initialization without bit 4
    // Then across zero outside initialization.
    EXPECT_EQ(relationTracked("r", "x", &mode, &offset, &z, 1e-3, -1, distance, 0, 1, 0, f,
                              &changed, 0, 0, &started, 1e-2, 0),
              0);
    EXPECT_EQ(mode, 2);
    EXPECT_EQ(changed, 1);
    EXPECT_DOUBLE_EQ(offset, 1e-3);
    EXPECT_DOUBLE_EQ(distance[0], 1.001);
    EXPECT_EQ(lines(), "Expression r became false ( x = -1 )\n");
    EXPECT_EQ(eventLog(), kEventLogHead + "0;4;r;false\n");
}

}  // namespace
