/*
 * Drives the impulse handling with a model of one state, x[0], whose contact relation each test
 * chooses. The start and event adapters call the model through the entry table; the model declares
 * its impulses, adds what the Dirac functions return and writes the sum to f[0], and the handling
 * then evaluates it again in mode 2 to find the jump. The tests judge the result by x[0], by the
 * impulse group in the kernel state and by the captured log. That group outlives a single call, so
 * loops that need a fresh declaration reset it, replace the model and size its blocks again, in
 * that order.
 */
#include "kernel/dsblock/impulses.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kernel/codes/dsblock_layout.h"
#include "kernel/dsblock/dsblock.h"
#include "kernel/dsblock/model_adapters.h"
#include "kernel/dsblock/model_errors.h"
#include "kernel/state/kernel_state.h"
#include "kernel/state/model_entry_table.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/model_services_stub.h"

namespace {

using testsupport::CapturedLog;

// What the one-velocity fixture model states about its contact.
enum class Relation {
    Bounce,      // positive impulse: v jumps to -0.8 times the velocity before contact
    Separating,  // positive impulse whose magnitude comes out negative
    Symmetric,   // symmetric impulse that drives v to 1
    Conflicting, // positive v -> 1.6 and symmetric v -> 1 on the same velocity: singular
    NoEffect,    // the condition value does not depend on the state: N1M(1,1) = 0
    Edge,        // an entering edge of size edgeSize + edgeGain * v
    BadNumber,   // an impulse number beyond the declared ones
    None,        // a model without impulses
};

// One object serves as both the script and the record of a test: the fields down to codes steer
// evaluate(), modes collects what was asked, and the two blocks are the memory handed over with
// the declaration. Assigning a new ImpulseModel therefore also empties the blocks, and
// sizeBlocks() has to follow.
struct ImpulseModel {
    Relation relation = Relation::Bounce;
    // Kept apart from x[0] because the handling changes x between evaluations. With the default,
    // the bounce target stays at -0.8 * -2 = 1.6 even when v has already moved.
    double velocityBefore = -2;
    double edgeSize = 0;
    double edgeGain = 0;
    int debug = 0;
    bool nullReal = false;  // declare without the real block
    bool nullInteger = false;
    std::vector<int> codes;  // answers of the start and event evaluations, in order
    std::size_t nextCode = 0;
    std::vector<int> modes;
    std::vector<double> realBlock;
    std::vector<int> integerBlock;

    // The conflicting relation uses the numbers 0 and 1 and so declares two impulses. The others
    // declare one, which makes 0 the sole legal number and lets BadNumber fail with 1.
    int impulses() const {
        return relation == Relation::Conflicting ? 2 : 1;
    }

    int evaluate(int mode, const double* x, double* f) {
        using namespace kernel;
        const double v = x[0];
        // The declaration is repeated in each evaluation and comes before the Dirac calls, whose
        // impulse numbers are checked against the declared count. It also carries the debug level,
        // so a changed model.debug takes effect at the next evaluation.
        if (relation != Relation::None)
            DiracInit(impulses(), debug, nullReal ? nullptr : realBlock.data(),
                      nullInteger ? nullptr : integerBlock.data());
        double jump = 0;
        switch (relation) {
        case Relation::Bounce:
            jump = DiracPositiveImpulse(1, v, -0.8 * velocityBefore, 0);
            break;
        // Seen from v = 2, reaching -1.6 would take a magnitude of -1.6 - 2 = -3.6, which a
        // positive impulse may not have.
        case Relation::Separating:
            jump = DiracPositiveImpulse(1, v, -1.6, 0);
            break;
        case Relation::Symmetric:
            jump = DiracSymmetricImpulse(1, v - 1.0, 0);
            break;
        case Relation::Conflicting:
            jump = DiracPositiveImpulse(1, v, 1.6, 0) + DiracSymmetricImpulse(1, v - 1.0, 1);
            break;
        // The constant -2.0 stands where the other relations pass v, so changing x during the
        // handling changes nothing in the condition.
        case Relation::NoEffect:
            jump = DiracPositiveImpulse(1, -2.0, 1.6, 0);
            break;
        case Relation::Edge:
            jump = DiracEdge(1, edgeSize + edgeGain * v, 0.0, 0);
            break;
        case Relation::BadNumber:
            jump = DiracPositiveImpulse(1, v, 1.6, 1);
            break;
        case Relation::None:
            break;
        }
        f[0] = jump;
        // Scripted answers are used up by start and event evaluations alone. The mode-2
        // evaluations of the handling return 0 and leave the script where it was, so {-998, 0}
        // lines up with the first and second pass.
        if (mode == kModeStart || mode == kModeEvent)
            return nextCode < codes.size() ? codes[nextCode++] : 0;
        return 0;
    }

    // The entry table takes plain function pointers, so the static entries find the model of the
    // running test here. The fixture sets the pointer in SetUp and clears it in TearDown.
    static ImpulseModel*& active() {
        static ImpulseModel* m = nullptr;
        return m;
    }
    static void dsblockCall(int* mode, int*, double*, double* x, double*, double*, double*, int*,
                            int*, double* f, double*, double*, double*, double*, int*, void*,
                            int* ierr) {
        ImpulseModel& m = *active();
        // The mode is noted before the evaluation runs, so a call that an assertion ends early is
        // still recorded. Such a call reports 1 through IERR; otherwise the value evaluate()
        // returns is passed on.
        m.modes.push_back(*mode);
        *ierr = kernel::runModelEvaluation([&] { return m.evaluate(*mode, x, f); });
    }
    static void dimensions(int* nx, int*, int*, int*, int*, int*, int*, int*, int*, int*, int*) {
        *nx = 1;
    }
};

// The model's work blocks (part 1 holds F, the other parts are empty) and
// one state.
class ImpulseTest : public testsupport::FreshKernelState {
protected:
    // The model pointer has to be in place before an adapter runs, since dsblockCall dereferences
    // it unchecked.
    void SetUp() override {
        FreshKernelState::SetUp();
        teststub::resetModelServices();
        ImpulseModel::active() = &model;
        kernel::ModelEntryTable table;
        table.version = 12;
        table.dsblockCall = &ImpulseModel::dsblockCall;
        table.dimensions = &ImpulseModel::dimensions;
        kernel::installModelEntryTable(table);
        // One element for F is followed by the five of the time event block, hence the view at rw
        // + 1. In iw the four part sizes come first and the run flags start at iw + 4.
        rw.assign(1 + 5, 0.0);
        iw.assign(17, 0);
        iw[0] = 1;
        kernel::setModelViews(rw.data() + 1, iw.data() + 4);
        state().dims.definitions.description.dim[0] = 1;
        // Two impulses are the most any relation declares, so these blocks fit each of them. Tests
        // that replace the model size them for one.
        sizeBlocks(2);
    }
    void TearDown() override {
        ImpulseModel::active() = nullptr;
        FreshKernelState::TearDown();
    }
    // Both sizes depend on the number of impulses n, the real one also on the number of states,
    // here 1. An adapter call hands the data pointers to the kernel, so sizing belongs before the
    // call.
    void sizeBlocks(int n) {
        model.realBlock.assign(static_cast<std::size_t>(kernel::impulseRealBlockSize(n, 1)), 0.0);
        model.integerBlock.assign(static_cast<std::size_t>(kernel::impulseIntegerBlockSize(n)), 0);
    }

    // The event adapter's info.
    int event() {
        // Starts at -1 so that an info the adapter failed to set cannot pass for one of its codes.
        int info = -1;
        double tevent[2] = {t, t};
        kernel::modelEvent(request, nullptr, &t, x, xd, u, dp, nullptr, nullptr, nullptr, nullptr,
                           tevent, nullptr, nullptr, nullptr, &info, rw.data(), iw.data(), nullptr,
                           &ierr);
        return info;
    }
    int start() {
        double tevent[2] = {0, 0};
        // Cleared first because ierr is a fixture member and could still hold the failure of an
        // earlier case.
        ierr = 0;
        kernel::modelStart(&t, x, xd, u, dp, nullptr, nullptr, tevent, nullptr, nullptr, rw.data(),
                           iw.data(), nullptr, &ierr);
        return ierr;
    }
    // Mode-2 evaluations the impulse handling made after the start or event call.
    int handlingEvaluations() const {
        // Start and event calls reach the model in modes 5 and 0, so a mode-2 entry in the record
        // can come from the impulse handling alone. A count of 0 means that the handling did not
        // run.
        int n = 0;
        for (int mode : model.modes) n += mode == kernel::kModeDerivatives ? 1 : 0;
        return n;
    }

    ImpulseModel model;
    std::vector<double> rw;
    std::vector<int> iw;
    double t = 1.0;
    double x[1] = {-2};
    double xd[1] = {0};
    double u[1] = {0};
    double dp[1] = {0};
    int request[3] = {0, 0, 0};
    int ierr = 0;
};

// The velocity goes from -2 to 0.8 * 2 = 1.6. Afterwards the inside flag must be down and no
// impulse left marked as probed, or later evaluations would still count as part of the handling.
TEST_F(ImpulseTest, BounceReversesTheVelocityAtAnEvent) {
    EXPECT_EQ(event(), kernel::kEventInfoRestart);
    EXPECT_NEAR(x[0], 1.6, 0.001);
    EXPECT_EQ(state().impulses.insideStartOrEvent, 0);
    EXPECT_EQ(state().impulses.probedImpulse, -1);
}

TEST_F(ImpulseTest, DebugTracesTheHandling) {
    model.debug = 1;
    CapturedLog log;
    event();
    const std::string out = log.all();
    // The numbers follow from the model: a unit impulse changes v by 1, giving M = N1 = 1, and the
    // magnitude 1.6 - (-2) = 3.6 takes x to 1.6.
    for (const char* line : {"Allocating memory for impulse", "Called Handle 0",
                             "PositiveImpulse v1=-2 v2=1.6",
                             "<<<<<<<<<<<<<<<Starting Calculation of M>>>>>>>>>>>>>>>>>>>",
                             "M[0,0]=1", "N1[0,0]=1", "N2[0,0]=0", "Xnew = {1.6}"}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    }
    // Without debug nothing is written.
    log.entries.clear();
    model.debug = 0;
    // The first event left x at 1.6. Going back to -2 makes the second one handle the same bounce,
    // so the empty log is due to the debug level and not to a missing impulse.
    x[0] = -2;
    event();
    EXPECT_EQ(log.all(), "");
}

TEST_F(ImpulseTest, MagnitudesOfPositiveImpulsesAreClampedAndSymmetricOnesKeepTheirSign) {
    struct Case {
        const char* name;
        Relation relation;
        double v;
        double expected;
    };
    // The second case needs -3.6 and is clamped to 0, so v stays 2. The symmetric ones aim at v =
    // 1 from both sides: 3 needs -2 and -1 needs +2, and neither is clamped.
    const Case cases[] = {
        {"positive, pushes apart", Relation::Bounce, -2, 1.6},
        {"positive, would pull together", Relation::Separating, 2, 2},
        {"symmetric, negative magnitude", Relation::Symmetric, 3, 1},
        {"symmetric, positive magnitude", Relation::Symmetric, -1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.relation = c.relation;
        x[0] = c.v;
        event();
        EXPECT_NEAR(x[0], c.expected, 0.001);
    }
}

TEST_F(ImpulseTest, SingularOrDegenerateSystemsLeaveAFiniteState) {
    struct Case {
        const char* name;
        Relation relation;
        bool reportsFailure;
    };
    // Two impulses acting alike on one velocity give a matrix with equal rows, which cannot be
    // solved and is reported. Zero sensitivity also gives no usable equation but passes without a
    // message; in both cases x must stay finite.
    const Case cases[] = {
        {"two impulses on one velocity", Relation::Conflicting, true},
        {"no sensitivity to the state", Relation::NoEffect, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.relation = c.relation;
        x[0] = -2;
        CapturedLog log;
        event();
        EXPECT_TRUE(std::isfinite(x[0]));
        EXPECT_EQ(log.all().find(" Error solving Impulse-System!") != std::string::npos,
                  c.reportsFailure)
            << log.all();
    }
}

// A failed solve does not throw away the iteration's result: x keeps the value of the last pass,
// and the log line carries the number 2 after its text.
TEST_F(ImpulseTest, ConflictingImpulsesKeepTheGaussSeidelState) {
    model.relation = Relation::Conflicting;
    CapturedLog log;
    event();
    // The passes alternate between the two targets and end on the positive one.
    EXPECT_NEAR(x[0], 1.6, 1e-9);
    EXPECT_NE(log.all().find(" Error solving Impulse-System! 2"), std::string::npos) << log.all();
}

TEST_F(ImpulseTest, EdgesAreIntegratedAtEventsOnly) {
    model.relation = Relation::Edge;
    model.edgeSize = 0.5;
    x[0] = 1;
    // The relation is already true at the start, yet x keeps its value and the edge memory stays
    // 0. That is what lets the following event still see the edge as entering.
    start();
    EXPECT_EQ(x[0], 1);
    EXPECT_EQ(state().impulses.prevCond[0], 0);  // no update of the edge state at the start

    event();
    // The edge of size 0.5 is added once: 1 + 0.5 = 1.5. The fraction is back at 0 afterwards,
    // which is the value at which the blends return an unmixed argument.
    EXPECT_NEAR(x[0], 1.5, 1e-9);
    EXPECT_EQ(state().impulses.prevCond[0], kernel::kEdgeEntering);
    EXPECT_EQ(state().impulses.fraction, 0);

    // The edge has been taken over: the next event leaves x alone.
    event();
    EXPECT_NEAR(x[0], 1.5, 1e-9);
}

TEST_F(ImpulseTest, StepDoublingEndsAtTheFirstSettledSweepOrAfterSixtyFourSubSteps) {
    struct Case {
        const char* name;
        double size;
        double gain;
        const char* line;
        double expected;  // x after the event; NaN: only finite
    };
    // A constant size gives the same result for every step count, so the first comparison settles.
    // With gain 2 the state grows about as exp(2) over the event and doubling stops at the limit
    // of 64.
    const Case cases[] = {
        {"constant size", 0.5, 0, "Handled dirac impulses by 2 steps", 1.5},
        // dx/ds = 0.1 x over the event: x = exp(0.1)
        {"size grows with the state", 0, 0.1, "Handled dirac impulses by 8 steps", std::exp(0.1)},
        {"never settles", 0, 2, "Handled dirac impulses by 64 steps", NAN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The edge memory of the case before would still say entering, and the event would then
        // leave x alone.
        state().impulses = kernel::ImpulseGroup{};  // a fresh declaration
        model = ImpulseModel{};
        sizeBlocks(1);
        model.relation = Relation::Edge;
        model.edgeSize = c.size;
        model.edgeGain = c.gain;
        model.debug = 1;
        x[0] = 1;
        CapturedLog log;
        event();
        EXPECT_NE(log.all().find(c.line), std::string::npos) << log.all();
        EXPECT_TRUE(std::isfinite(x[0]));
        if (!std::isnan(c.expected)) {
            // The tolerance tells the method from plain Euler steps: eight of those would give (1
            // + 0.1/8)^8 = 1.1045, while exp(0.1) is 1.1052.
            EXPECT_NEAR(x[0], c.expected, 1e-4);
        }
    }
}

TEST_F(ImpulseTest, OutsideTheAdaptersOnlyTheBlendsAreNonzero) {
    // Before any declaration the blends need no blocks.
    EXPECT_EQ(kernel::DiracEdgeFraction(1, 2.0, 3.0, 0), 2.0);
    EXPECT_EQ(kernel::DiracEdgeFraction(0, 2.0, 3.0, 0), 3.0);
    EXPECT_EQ(kernel::DiracIntegral(1, 5.0, 7.0, 0), 7.0);
    EXPECT_EQ(kernel::DiracIntegral(0, 5.0, 7.0, 0), 5.0);

    kernel::DiracInit(1, 0, model.realBlock.data(), model.integerBlock.data());
    // With the inside flag down, the functions that create impulses return 0 although the impulse
    // is declared, and the stored condition stays 0 as well. Ordinary evaluations therefore add no
    // jump to f.
    EXPECT_EQ(kernel::DiracPositiveImpulse(1, -2, 1.6, 0), 0);
    EXPECT_EQ(kernel::DiracSymmetricImpulse(1, -2, 0), 0);
    EXPECT_EQ(kernel::DiracEdge(1, 4, 5, 0), 0);
    // Even a bad impulse number raises nothing out here.
    EXPECT_EQ(kernel::DiracPositiveImpulse(1, -2, 1.6, 7), 0);
    EXPECT_EQ(state().impulses.cond[0], 0);
    // Set by hand to reach a point within an edge. The first blend then gives 2.0 * (1 - 0.25) =
    // 1.5 and the second 5.25 + 1.25 = 6.5, a quarter of the way from 7 to 5.
    state().impulses.fraction = 0.25;
    EXPECT_EQ(kernel::DiracEdgeFraction(1, 2.0, 3.0, 0), 1.5);
    EXPECT_EQ(kernel::DiracIntegral(1, 5.0, 7.0, 0), 0.75 * 7.0 + 0.25 * 5.0);
}

TEST_F(ImpulseTest, AssertionsEndTheEvaluationWithAModelError) {
    struct Case {
        const char* name;
        bool nullReal;
        bool nullInteger;
        Relation relation;
        const char* assertion;
        const char* error;
    };
    // Each case breaks one precondition of the declaration or of the impulse number. With one
    // impulse declared, the number 1 is just past the legal range 0 to 0.
    const Case cases[] = {
        {"no real block", true, false, Relation::Bounce, "Assertion failed: Impulsev1!=0",
         "Memory for Impulses"},
        {"no integer block", false, true, Relation::Bounce, "Assertion failed: condv!=0",
         "Memory for Impulses"},
        {"impulse number", false, false, Relation::BadNumber,
         "Assertion failed: impulseNr>=0 && impulseNr<Korvel_totalImpulses", "Legal impulseNr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state().impulses = kernel::ImpulseGroup{};
        model = ImpulseModel{};
        sizeBlocks(1);
        model.nullReal = c.nullReal;
        model.nullInteger = c.nullInteger;
        model.relation = c.relation;
        CapturedLog log;
        // The start answers 1 instead of letting the exception out, and the log holds both the
        // failed condition and its message.
        EXPECT_EQ(start(), 1);
        EXPECT_NE(log.all().find(c.assertion), std::string::npos) << log.all();
        EXPECT_NE(log.all().find(c.error), std::string::npos) << log.all();
    }
}

TEST_F(ImpulseTest, AnAssertionWithNoEvaluationActiveRaisesAndNeverEndsTheProcess) {
    CapturedLog log;
    // Here no adapter stands between the call and the test, so the ModelError reaches the caller.
    // The message is logged before it is thrown.
    EXPECT_THROW(kernel::DiracInit(1, 0, nullptr, nullptr), kernel::ModelError);
    EXPECT_NE(log.all().find("Memory for Impulses"), std::string::npos);
}

TEST_F(ImpulseTest, AdaptersHandleImpulsesOnlyAfterSuccess) {
    struct Case {
        const char* name;
        bool atEvent;
        std::vector<int> codes;
        bool declared;
        bool handled;
    };
    // A start also handles impulses after -995, but an event answering -995 continues without
    // them. After -998 the model is evaluated once more, and a second -998 counts as success, so
    // that case is handled too.
    const std::vector<Case> cases = {
        {"start", false, {0}, true, true},
        {"start answered -995", false, {-995}, true, true},
        {"start terminated", false, {-999}, true, false},
        {"start failed", false, {3}, true, false},
        {"event", true, {0}, true, true},
        {"event evaluated again", true, {-998, 0}, true, true},
        {"event evaluated again twice", true, {-998, -998}, true, true},
        {"event continue", true, {-995}, true, false},
        {"event terminate", true, {-999}, true, false},
        {"event failed", true, {3}, true, false},
        {"no impulses declared", true, {0}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Needed for the undeclared case above all: its model never calls DiracInit, so a
        // declaration left by an earlier case would still stand.
        state().impulses = kernel::ImpulseGroup{};
        model = ImpulseModel{};
        sizeBlocks(1);
        model.codes = c.codes;
        x[0] = -2;
        if (!c.declared) model.relation = Relation::None;
        if (c.atEvent) {
            event();
        } else {
            start();
        }
        // Two independent signs are compared with the table: the handling evaluated the model, and
        // x jumped from -2 to 1.6. Either alone could miss a half-done handling.
        EXPECT_EQ(handlingEvaluations() > 0, c.handled);
        EXPECT_EQ(std::fabs(x[0] - 1.6) < 0.001, c.handled);
        if (!c.atEvent) {
            // A handled start reports 0 even when the model answered -995; otherwise the model's
            // own code comes back unchanged.
            EXPECT_EQ(ierr, c.handled ? 0 : c.codes[0]);
        }
    }
}

}  // namespace
