// 20,000 random calls of the exports, null and out-of-range arguments
// included, each status checked against a model of the co-simulation state
// (the error state included), and every value of y read checked against the
// parameters the host wrote.
// Under the sanitizer build this is where a stray pointer or a leak shows.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

#include "tests/fmu/unit_host.h"

extern "C" {
fmi2Status fmi2GetFMUstate(fmi2Component, fmi2FMUstate*);
fmi2Status fmi2GetStatus(fmi2Component, int, fmi2Status*);
fmi2Status fmi2GetRealOutputDerivatives(fmi2Component, const fmi2ValueReference[], std::size_t,
                                        const fmi2Integer[], fmi2Real[]);
}

namespace {

using namespace unittest;

// What the host believes.
struct Model {
    fmi2Component live = nullptr;   // the one instance, or null
    fmi2Component stale = nullptr;  // the last one freed
    int state = 0;
    bool terminated = false;     // fmi2Terminate since the last reset
    bool failed = false;         // a call answered fmi2Error since the last reset
    bool stopUndefined = false;  // the run was set up without a stop time
    double time = 0;             // the unit's time from the initialization on
    // The parameters F, E, L, I as written; y as the host must read it.
    double p[4] = {};
    bool yKnown = false;
    double y = 0;
    // Written in initialization mode, or a parameter between steps, not yet
    // evaluated.
    bool pending = false;

    void newRun() {
        state = 0;
        terminated = failed = stopUndefined = yKnown = pending = false;
        p[0] = 300, p[1] = 3e9, p[2] = 250, p[3] = 4e-6;
    }
    // The beam's deflection, as the model computes it.
    double deflection() const { return (((p[0] * p[2]) * p[2]) * p[2]) / ((3.0 * p[1]) * p[3]); }
    void evaluate() {
        y = deflection();
        yKnown = true;
        pending = false;
    }
    // What a call of the live instance allowed in the error state or after
    // terminate may do; anything else leaves the error state.
    bool open() const { return !failed && !terminated; }
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kStop = 20;  // the stop time of a run that has one

class RandomCalls : public UnitTest {
protected:
    std::mt19937 rng{20261219};
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
    double positive() { return std::uniform_real_distribution<double>(1, 1000)(rng); }

    // A value reference: mostly the beam's, sometimes anything.
    fmi2ValueReference reference() {
        const fmi2ValueReference known[] = {kF, kE, kL, kI, kY, kTime};
        if (pick(4) != 0) return known[pick(6)];
        if (pick(2) == 0) return known[pick(6)] | 0x10000000u << pick(4);  // bits above
        return static_cast<fmi2ValueReference>(rng());
    }
    // The component passed: the live one, null, the stale one or a foreign one.
    fmi2Component component(const Model& m) {
        static int foreign = 0;
        switch (pick(10)) {
            case 0: return nullptr;
            case 1: return m.stale;
            case 2: return &foreign;
            default: return m.live;
        }
    }
};

// A write the unit accepts: a parameter of the beam.
int parameterOf(fmi2ValueReference vr) {
    for (int k = 0; k < 4; ++k)
        if (vr == kF + static_cast<fmi2ValueReference>(k)) return k;
    return -1;
}

// A reference of the model description: the parameters, y and the time.
bool readable(fmi2ValueReference vr) { return parameterOf(vr) >= 0 || vr == kY || vr == kTime; }

// Counts of what the walk got to, so that its reach is checked too.
struct Reach {
    int steps = 0, instances = 0, refusedAfterError = 0, initReadsAfterWrite = 0,
        stepReadsAfterWrite = 0;
};

TEST_F(RandomCalls, StatusesFollowTheStateModel) {
    Model m;
    Reach reach;
    int calls = 0;
    while (calls < 20000) {
        ++calls;
        // Half of the calls are the ones a careful host makes next: a reset
        // after an error or terminate, else the next step of the sequence
        // (in initialization mode a read or a write as well); the others are
        // anything.
        const bool careful = m.live != nullptr && pick(2) == 0;
        const bool restart = careful && !m.open();
        const int proper[] = {2, 3, pick(6) == 0 ? 4 : 7 + pick(2), pick(2) == 0 ? 5 : 7 + pick(2)};
        const fmi2Component c = careful ? m.live : component(m);
        const bool live = c != nullptr && c == m.live;
        const int kind = restart ? 6 : careful ? proper[m.state] : pick(12);
        SCOPED_TRACE(testing::Message() << "call " << calls << " kind " << kind << " state "
                                        << m.state << (m.failed ? " failed" : "")
                                        << (live ? " live" : " not live"));
        // The answer of a call of the live instance that needs an open run
        // in the given states; a refusal leaves the error state.
        const auto expectOpen = [&](fmi2Status s, bool allowed, fmi2Status ok = fmi2OK) {
            if (!live) {
                EXPECT_EQ(s, fmi2Error);
                return false;
            }
            const bool admitted = m.open() && allowed;
            if (m.failed && allowed) ++reach.refusedAfterError;
            EXPECT_EQ(s, admitted ? ok : fmi2Error) << lastText();
            if (!admitted || s != ok) m.failed = true;
            return admitted && s == ok;
        };
        switch (kind) {
            case 0: {  // instantiate: refused while one lives, or for a wrong type or GUID
                const int how = pick(20);
                fmi2Component made = nullptr;
                if (how == 0) {
                    made = fmi2Instantiate("beam", fmi2ModelExchange, fmu::kModelGuid, "",
                                           &callbacks_, 0, 0);
                } else if (how == 1) {
                    made = fmi2Instantiate("beam", fmi2CoSimulation, "{guid}", "", &callbacks_,
                                           0, 0);
                } else {
                    made = instantiate(how == 2 ? nullptr : "beam");
                }
                if (m.live != nullptr || how <= 2) {
                    EXPECT_EQ(made, nullptr);
                    break;
                }
                m.live = made;
                if (m.live != nullptr) {
                    ++reach.instances;
                    m.newRun();
                }
                break;
            }
            case 1: {  // free, now and then
                if (pick(6) != 0) break;
                fmi2FreeInstance(c);
                if (live) {
                    m.stale = m.live;
                    m.live = nullptr;
                }
                break;
            }
            case 2: {  // set up
                const bool stopDefined = pick(2) == 0;
                const fmi2Status s = fmi2SetupExperiment(c, pick(2), 1e-6, 0, stopDefined, kStop);
                if (expectOpen(s, m.state == 0)) {
                    m.state = 1;
                    m.stopUndefined = !stopDefined;
                }
                break;
            }
            case 3: {  // enter
                if (expectOpen(fmi2EnterInitializationMode(c), m.state == 1)) {
                    m.state = 2;
                    m.time = 0;
                    m.evaluate();
                }
                break;
            }
            case 4: {  // exit
                if (expectOpen(fmi2ExitInitializationMode(c), m.state == 2)) m.state = 3;
                break;
            }
            case 5: {  // step, now and then from a point the unit is not at
                const double sizes[] = {0.01, 0.1, 0, 1e-7, -0.1, kNaN, kInf, 2.0, 1e-300};
                const double h = sizes[pick(9)];
                const int where = pick(16);
                const double point = where == 0 ? m.time + 0.5 : where == 1 ? kInf : m.time;
                const fmi2Status s = fmi2DoStep(c, point, h, pick(2));
                const double end = m.time + h;
                const bool pastStop = !m.stopUndefined && end > kStop * (1 + 1e-9);
                const bool fine = std::isfinite(h) && h >= 0 && where > 1 && !pastStop;
                if (expectOpen(s, m.state == 3 && fine)) {
                    m.time = m.stopUndefined ? end : std::min(end, kStop);
                    m.evaluate();
                    EXPECT_EQ(get(c, kTime), m.time);
                    double last = -1;
                    EXPECT_EQ(fmi2GetRealStatus(c, fmi2LastSuccessfulTime, &last), fmi2OK);
                    EXPECT_EQ(last, m.time);
                    ++reach.steps;
                }
                break;
            }
            case 6: {  // reset or, less often (it ends the stepping), terminate
                const int which = restart ? 1 : pick(16);
                if (which > 4) break;
                const bool reset = which != 0;
                const fmi2Status s = reset ? fmi2Reset(c) : fmi2Terminate(c);
                if (reset) {
                    EXPECT_EQ(s, live ? fmi2OK : fmi2Error);
                    if (live) m.newRun();
                } else if (live) {
                    // Terminate again is no error; after an error it is.
                    EXPECT_EQ(s, m.failed ? fmi2Error : fmi2OK);
                    m.terminated = !m.failed;
                } else {
                    EXPECT_EQ(s, fmi2Error);
                }
                break;
            }
            case 7: {  // reads
                const int n = pick(4);
                std::vector<fmi2ValueReference> refs(static_cast<std::size_t>(n));
                for (auto& r : refs) r = reference();
                if (careful) refs.push_back(kY);  // what a careful host reads
                std::vector<double> reals(refs.size(), -1);
                std::vector<int> ints(refs.size());
                std::vector<fmi2String> texts(refs.size());
                const bool nullArray = n > 0 && pick(8) == 0;
                fmi2Status s = fmi2OK;
                const int which = pick(4);  // 3: strings, of which the beam has none
                const bool afterWrite = m.pending && m.state == 2;
                const bool afterStepWrite = m.pending && m.state == 3;
                switch (which) {
                    case 0: s = fmi2GetReal(c, refs.data(), refs.size(), nullArray ? nullptr : reals.data()); break;
                    case 1: s = fmi2GetInteger(c, refs.data(), refs.size(), nullArray ? nullptr : ints.data()); break;
                    case 2: s = fmi2GetBoolean(c, refs.data(), refs.size(), nullArray ? nullptr : ints.data()); break;
                    default: s = fmi2GetString(c, refs.data(), refs.size(), nullArray ? nullptr : texts.data()); break;
                }
                bool known = true;
                for (const auto r : refs) known = known && readable(r) && which != 3;
                // The getters stay for diagnosis in the error state and
                // after terminate; a read computes what was written in
                // initialization mode or between steps, in those too.
                const bool admitted = live && m.state >= 2;
                if (admitted && !nullArray && m.pending) m.evaluate();
                const bool ok = admitted && !nullArray && known;
                EXPECT_EQ(s, ok ? fmi2OK : fmi2Error) << lastText();
                if (live && !ok) m.failed = true;
                if (!ok || which != 0) break;
                for (std::size_t i = 0; i < refs.size(); ++i) {
                    if (refs[i] == kY && m.yKnown) {
                        EXPECT_EQ(reals[i], m.y) << "stale y";
                    }
                    if (parameterOf(refs[i]) >= 0) {
                        EXPECT_EQ(reals[i], m.p[parameterOf(refs[i])]);
                    }
                    if (refs[i] == kY && afterWrite) ++reach.initReadsAfterWrite;
                    if (refs[i] == kY && afterStepWrite) ++reach.stepReadsAfterWrite;
                }
                break;
            }
            case 8: {  // writes of positive values
                const fmi2ValueReference vr =
                    careful ? kF + static_cast<fmi2ValueReference>(pick(4)) : reference();
                const double v = positive();
                const int iv = static_cast<int>(v);
                fmi2Status s = fmi2OK;
                const int how = pick(3);
                switch (how) {
                    case 0: s = fmi2SetReal(c, &vr, 1, &v); break;
                    case 1: s = fmi2SetInteger(c, &vr, 1, &iv); break;
                    default: s = fmi2SetBoolean(c, &vr, 1, &iv); break;
                }
                if (expectOpen(s, parameterOf(vr) >= 0)) {
                    m.p[parameterOf(vr)] = how == 0 ? v : static_cast<double>(iv);
                    // Before the initialization the start value; in it and
                    // between steps a value the next read computes with.
                    if (m.state >= 2) m.pending = true;
                }
                break;
            }
            case 9: {  // strings and input derivatives: the beam has neither
                const fmi2ValueReference vr = reference();
                if (pick(2) == 0) {
                    const fmi2String text = pick(2) == 0 ? "text" : nullptr;
                    EXPECT_EQ(fmi2SetString(c, &vr, 1, &text), fmi2Error);
                } else {
                    const int order = 1 + pick(3);
                    const double v = positive();
                    EXPECT_EQ(fmi2SetRealInputDerivatives(c, &vr, 1, &order, &v), fmi2Error);
                }
                if (live) m.failed = true;
                break;
            }
            case 10: {  // status queries, now and then an unsupported function
                int value = -1;
                // Kinds outside the enumeration as well.
                const int kinds[] = {fmi2DoStepStatus, fmi2PendingStatus, fmi2LastSuccessfulTime,
                                     fmi2Terminated, 4, 100, -1};
                const int k = kinds[pick(7)];
                const bool nullValue = pick(6) == 0;
                const fmi2Status s = fmi2GetBooleanStatus(c, k, nullValue ? nullptr : &value);
                const fmi2Status expected = !live || nullValue ? fmi2Error
                                            : k == fmi2Terminated ? fmi2OK
                                                                  : fmi2Discard;
                EXPECT_EQ(s, expected);
                if (s == fmi2OK) {
                    EXPECT_EQ(value, 0);
                }
                if (live && expected == fmi2Error) m.failed = true;
                fmi2Status st = fmi2OK;
                EXPECT_EQ(fmi2GetStatus(c, k, &st), live ? fmi2Discard : fmi2Error);
                if (pick(8) != 0) break;
                fmi2FMUstate fs = nullptr;
                EXPECT_EQ(pick(2) == 0 ? fmi2GetFMUstate(c, &fs) : fmi2CancelStep(c), fmi2Error);
                if (live) m.failed = true;
                break;
            }
            default: {  // debug logging: allowed in every state
                const fmi2Status s = fmi2SetDebugLogging(c, pick(2), 0, nullptr);
                EXPECT_EQ(s, live ? fmi2OK : fmi2Error);
                break;
            }
        }
        if (m.live != nullptr) {
            ASSERT_EQ(state(), m.state);
            ASSERT_EQ(fmu::exportLayerState().failed != 0, m.failed);
        }
        logged().clear();
        if (HasFailure()) break;
    }
    if (m.live != nullptr) fmi2FreeInstance(m.live);
    EXPECT_EQ(fmu::exportLayerState().liveComponent, nullptr);
    EXPECT_EQ(calls, 20000);
    // The walk reached every state, not only the refusals.
    EXPECT_GT(reach.instances, 50);
    EXPECT_GT(reach.steps, 150);
    EXPECT_GT(reach.refusedAfterError, 100);
    EXPECT_GT(reach.initReadsAfterWrite, 20);
    EXPECT_GT(reach.stepReadsAfterWrite, 5);
}

// Short host sessions, each from an instantiation to its free, with the
// values careful hosts' probes use: steps far too small or large, points
// beside the unit's time, parameters that make the model fail, status kinds
// outside the enumeration, second instances, reset and terminate anywhere.
// Whatever comes, every status is one the unit may give, a step that
// succeeds ends where the host believes it, and nothing outlives its free
// (the sanitizer build checks memory).
TEST_F(RandomCalls, ShortSessionsWithHostileValues) {
    constexpr int kSessions = 500;
    const double steps[] = {0.1, 1e-300, 5e-324, 1e-12, 0, 3.0, 1e300, -0.0, kNaN};
    const double values[] = {0, -1, 1e-300, 1e300, kNaN, kInf, 600, 2.5};
    const fmi2ValueReference refs[] = {kF, kE, kL, kI, kY, kTime, 0x02000000u, 0x0F000000u};
    int okSteps = 0;
    for (int session = 0; session < kSessions; ++session) {
        SCOPED_TRACE(testing::Message() << "session " << session);
        fmi2Component c = instantiate();
        ASSERT_NE(c, nullptr);
        // Most sessions go the proper way into stepping first.
        if (pick(4) != 0) {
            EXPECT_EQ(fmi2SetupExperiment(c, fmi2False, 0, 0, pick(2), 1.0), fmi2OK);
            EXPECT_EQ(fmi2EnterInitializationMode(c), fmi2OK);
            EXPECT_EQ(fmi2ExitInitializationMode(c), fmi2OK);
        }
        const int calls = 5 + pick(40);
        for (int k = 0; k < calls; ++k) {
            fmi2Status st = fmi2OK;
            switch (pick(10)) {
                case 0:
                    st = fmi2SetupExperiment(c, pick(2), pick(2) ? 1e-6 : 0.0, 0, pick(2),
                                             pick(2) ? 1.0 : 1e-9);
                    break;
                case 1: st = fmi2EnterInitializationMode(c); break;
                case 2: st = fmi2ExitInitializationMode(c); break;
                case 3:
                case 4: {
                    double t = 0;
                    fmi2Status read = fmi2GetReal(c, &kTime, 1, &t);
                    if (read != fmi2OK) t = 0;
                    const double h = steps[pick(9)];
                    const double point = pick(10) == 0 ? t + 1e-6 : t;
                    st = fmi2DoStep(c, point, h, pick(2));
                    if (st == fmi2OK) {
                        ++okSteps;
                        double after = -1;
                        EXPECT_EQ(fmi2GetReal(c, &kTime, 1, &after), fmi2OK);
                        // Where the host believes, or on the stop time a
                        // rounding before.
                        const double end = t + h;
                        EXPECT_TRUE(after == end ||
                                    (after < end && end - after <= 1e-9 * std::max(1.0, after)))
                            << t << " " << h << " " << after;
                    }
                    break;
                }
                case 5: {
                    const fmi2ValueReference r = refs[pick(8)];
                    const double v = values[pick(8)];
                    st = fmi2SetReal(c, &r, 1, &v);
                    break;
                }
                case 6: {
                    const fmi2ValueReference r = refs[pick(8)];
                    double v = 0;
                    st = fmi2GetReal(c, &r, 1, &v);
                    break;
                }
                case 7: st = pick(3) == 0 ? fmi2Terminate(c) : fmi2Reset(c); break;
                case 8: {
                    const int kind = static_cast<int>(rng());
                    int value = 0;
                    st = fmi2GetBooleanStatus(c, kind, &value);
                    if (kind != fmi2Terminated) {
                        EXPECT_EQ(st, fmi2Discard);
                    }
                    break;
                }
                default: {
                    EXPECT_EQ(instantiate("second"), nullptr);
                    const fmi2ValueReference r = refs[pick(8)];
                    const int order = pick(4);
                    double v = 1;
                    st = pick(2) ? fmi2SetRealInputDerivatives(c, &r, 1, &order, &v)
                                 : fmi2GetRealOutputDerivatives(c, &r, 1, &order, &v);
                    break;
                }
            }
            EXPECT_TRUE(st == fmi2OK || st == fmi2Discard || st == fmi2Error) << st;
            // After an error a careful host resets, now and then.
            if (fmu::exportLayerState().failed != 0 && pick(2) == 0) {
                EXPECT_EQ(fmi2Reset(c), fmi2OK);
                if (pick(4) != 0) {
                    EXPECT_EQ(fmi2SetupExperiment(c, fmi2False, 0, 0, pick(2), 1.0), fmi2OK);
                    EXPECT_EQ(fmi2EnterInitializationMode(c), fmi2OK);
                    EXPECT_EQ(fmi2ExitInitializationMode(c), fmi2OK);
                }
            }
            ASSERT_NE(fmu::exportLayerState().liveComponent, nullptr);
            logged().clear();
        }
        fmi2FreeInstance(c);
        ASSERT_EQ(fmu::exportLayerState().liveComponent, nullptr);
        if (HasFailure()) break;
    }
    EXPECT_GT(okSteps, 200);  // the sessions got to stepping
}

}  // namespace
